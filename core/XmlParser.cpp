// The XML reading's parser driver: libxml2's SAX2 callbacks, its errors, and the refusal of
// anything outside the file.

#include "core/XmlParser.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace nendaro::xml {

namespace {

// Raised on the parser's side when the builder has given up.
struct Abandoned {};

// Bytes that make up XML whitespace; the table drops the tab, CR and LF from any value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void XmlParse::makeRoom(std::size_t n) {
    deliver();
    block_.reserve(std::max(n, eventBytes_));
}

void XmlParse::deliver() {
    if (block_.empty()) return;
    // The builder gave up: nothing more is wanted. The callback under way unwinds to guarded()
    // before the parser is stopped, since stopping frees the text it may still be reading.
    if (!deliver_(block_)) throw Abandoned{};
}

std::uint32_t XmlParse::nameId(const xmlChar* local, const xmlChar* prefix) {
    bool isNew;
    const std::uint32_t id = names_.find(local, prefix, isNew);
    if (isNew) {
        const std::size_t localLength = std::strlen(reinterpret_cast<const char*>(local));
        const std::size_t prefixLength =
            prefix ? std::strlen(reinterpret_cast<const char*>(prefix)) : 0;
        const std::size_t length = localLength + (prefix ? prefixLength + 1 : 0) + 2;
        room(1 + 4 + length);
        block_.put(kName);
        block_.put(static_cast<std::uint32_t>(length));
        block_.put('<');
        if (prefix) {
            // Prefixes stay as written.
            block_.put(prefix, prefixLength);
            block_.put(':');
        }
        block_.put(local, localLength);
        block_.put('>');
    }
    return id;
}

void XmlParse::setEncoding(const text::WebEncoding& encoding) {
    ignoreDeclaredEncoding_ = true;
    if (encoding.family != text::Family::Utf8) decoder_.emplace(encoding);
}

int XmlParse::read(void* context, char* buffer, int length) {
    auto* parse = static_cast<XmlParse*>(context);
    // The parser asks for a few kilobytes at a time; the file is read in large blocks, the
    // next one ahead while this one is parsed. The request is filled across blocks: the parser
    // looks for the XML declaration in what the first read gives.
    std::size_t filled = 0;
    while (filled < static_cast<std::size_t>(length)) {
        if (parse->next_ == parse->end_) {
            if (parse->flushed_) break;
            const char* block;
            const long got = parse->input_.readBlock(block);
            if (got < 0) return -1;
            if (!parse->checkAttributes(block, block + got)) return -1;
            parse->bytesRead_ += static_cast<std::uint64_t>(got);
            parse->next_ = block;
            parse->end_ = block + got;
            parse->flushed_ = got == 0;
            try {
                parse->room(1 + 4);
                parse->block_.put(kRead);
                parse->block_.put(static_cast<std::uint32_t>(got));
                if (parse->decoder_)
                    parse->convert(std::string_view(block, static_cast<std::size_t>(got)));
            } catch (const Abandoned&) {
                parse->abandoned_ = true;
                return -1;
            } catch (...) {
                parse->pending_ = std::current_exception();
                return -1;
            }
            continue;
        }
        const auto n = std::min(static_cast<std::size_t>(length) - filled,
                                static_cast<std::size_t>(parse->end_ - parse->next_));
        std::memcpy(buffer + filled, parse->next_, n);
        parse->next_ += n;
        filled += n;
    }
    return static_cast<int>(filled);
}

void XmlParse::convert(std::string_view block) {
    std::int64_t& converted = convertedBytes_;
    // A character cut by the block's end is completed by the next, and one cut by the file's
    // end is not valid. What is not valid reaches the parser as a byte UTF-8 never has, so
    // that it stops right there, with its line and column.
    converted_.resize(text::Decoder::kUtf8PerByte * block.size() + text::Decoder::kUtf8Extra);
    next_ = converted_.data();
    end_ = decoder_->toUtf8(block, converted_.data(), block.empty(), true);
    if (invalidAt_ < 0 && !decoder_->firstInvalid().empty()) {
        const auto* mark = static_cast<const char*>(std::memchr(
            next_, text::Decoder::kInvalidUtf8, static_cast<std::size_t>(end_ - next_)));
        if (mark) invalidAt_ = converted + (mark - next_);
    }
    converted += end_ - next_;
}

bool XmlParse::checkAttributes(const char* p, const char* end) {
    // Every attribute has its '=' outside quotes within its tag; the bytes are looked at as
    // they stand, which is exact for ASCII-based encodings and close enough for UTF-16 and
    // UTF-32 (the limit is far above any real element). Comments, CDATA and declarations
    // count as tags, which can only count too much in one that holds thousands of '='.
    while (p < end) {
        if (!inTag_) {
            p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            if (!p) return true;
            ++p;
            inTag_ = true;
            equals_ = 0;
            continue;
        }
        const char c = *p++;
        if (quote_) {
            if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '=') {
            if (++equals_ > kMaxAttributes) {
                // Not stopped here: libxml2 is within its read, and stopping frees the input
                // it reads into. The failed read ends the parse, and its error is not shown.
                stopped_ = true;
                failure_ = attributesFailure();
                return false;
            }
        } else if (c == '>') {
            inTag_ = false;
        }
    }
    return true;
}

Failure XmlParse::attributesFailure() {
    return {FailureKind::Other, "an element has more than " + std::to_string(kMaxAttributes) +
                                    " attributes, the most an element may have"};
}

void XmlParse::countText(std::size_t n) {
    textBytes_ += n;
    // Without entities the text is never much larger than the file; the file read so far
    // bounds it when the file's size is not known (a pipe).
    const auto size = std::max<std::uint64_t>(
        bytesRead_, input_.size() > 0 ? static_cast<std::uint64_t>(input_.size()) : 0);
    const std::uint64_t limit = std::max(kExpansionFactor * size, kMinExpansionLimit);
    if (textBytes_ <= limit) [[likely]]
        return;
    stop({FailureKind::Other,
          "entity references expand to more than " + std::to_string(limit >> 20) +
              " MB of text (ten times the file's size, at least 64 MB), the most a file may "
              "make"});
}

template <typename Work>
void XmlParse::guarded(Work&& work) {
    if (pending_ || abandoned_) return;
    // An exception (memory running out) must not unwind through libxml2's frames: the parse
    // is stopped, and the caller raises it once the parser has returned.
    try {
        work();
    } catch (const Abandoned&) {
        abandoned_ = true;
        xmlStopParser(parser_);
    } catch (...) {
        pending_ = std::current_exception();
        xmlStopParser(parser_);
    }
}

void XmlParse::startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                            const xmlChar*, int, const xmlChar**, int attributeCount, int,
                            const xmlChar** attributes) {
    auto* parse = of(context);
    parse->guarded([&] {
        parse->textEnded();
        const std::uint32_t id = parse->nameId(localName, prefix);
        if (static_cast<std::size_t>(attributeCount) > kMaxAttributes) {
            parse->stop(attributesFailure());
            return;
        }
        parse->room(1 + 4);
        parse->block_.put(kOpen);
        parse->block_.put(id);
        // Each attribute is a child element holding its value: localname, prefix, URI, value
        // and value end, five pointers each.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const std::uint32_t attribute = parse->nameId(a[0], a[1]);
            const auto length = static_cast<std::size_t>(a[4] - a[3]);
            parse->countText(length);
            parse->room(1 + 4 + 4 + length);
            parse->block_.put(kAttribute);
            parse->block_.put(attribute);
            parse->block_.putText(a[3], length);
        }
    });
}

void XmlParse::endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parse = of(context);
    parse->guarded([parse] {
        parse->textEnded();
        parse->room(1);
        parse->block_.put(kClose);
    });
}

void XmlParse::putText(const void* text, std::size_t n) {
    room(1 + 4 + n);
    block_.put(kText);
    block_.putText(text, n);
}

void XmlParse::characters(void* context, const xmlChar* text, int length) {
    auto* parse = of(context);
    parse->guarded([&] {
        const auto n = static_cast<std::size_t>(length);
        parse->countText(n);
        if (parse->stopped_) return;
        // Most texts are indentation: blanks alone between two element events, which make no
        // value. Such a text is held back, and recorded only if more of the text follows it.
        if (!parse->textStarted_) {
            parse->textStarted_ = true;
            if (n <= sizeof parse->held_ &&
                std::all_of(text, text + n, [](xmlChar c) { return isBlank(c); })) {
                std::memcpy(parse->held_, text, n);
                parse->heldLength_ = n;
                return;
            }
        } else if (parse->heldLength_ > 0) {
            parse->putText(parse->held_, parse->heldLength_);
            parse->heldLength_ = 0;
        }
        parse->putText(text, n);
    });
}

void XmlParse::stop(Failure failure) {
    if (stopped_) return;
    stopped_ = true;
    failure_ = std::move(failure);
    xmlStopParser(parser_);
}

namespace {

// What an error of libxml2's means, in a sentence of ours; empty for codes said best by
// libxml2's own text.
std::string_view meaningOf(int code) {
    switch (code) {
        case XML_ERR_DOCUMENT_START:
        case XML_ERR_DOCUMENT_EMPTY:
            return "the file does not begin with an element: it may not be XML";
        case XML_ERR_DOCUMENT_END:
        case XML_ERR_EXTRA_CONTENT:
            return "more follows the end of the file's outermost element";
        case XML_ERR_INVALID_CHAR:
            return "a character that XML does not allow";
        case XML_ERR_INVALID_ENCODING:
            return "the text is not valid UTF-8, and the file declares no other encoding";
        case XML_ERR_UNSUPPORTED_ENCODING:
            return "the file declares an encoding that cannot be read";
        case XML_ERR_INVALID_CHARREF:
        case XML_ERR_CHARREF_AT_EOF:
            return "a character reference (&#...;) names no character XML allows";
        case XML_ERR_ENTITYREF_SEMICOL_MISSING:
        case XML_ERR_NAME_REQUIRED:
            return "an '&' or '<' that begins nothing XML knows (write &amp; and &lt; in text)";
        case XML_ERR_UNDECLARED_ENTITY:
        case XML_WAR_UNDECLARED_ENTITY:
            return "a reference to an entity the file does not declare";
        case XML_ERR_ENTITY_LOOP:
            return "an entity refers to itself";
        case XML_ERR_LT_IN_ATTRIBUTE:
        case XML_ERR_ATTRIBUTE_NOT_STARTED:
        case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
        case XML_ERR_STRING_NOT_STARTED:
        case XML_ERR_STRING_NOT_CLOSED:
            return "an attribute is not written as name=\"value\"";
        case XML_ERR_ATTRIBUTE_REDEFINED:
            return "an element has the same attribute twice";
        case XML_ERR_TAG_NAME_MISMATCH:
        case XML_ERR_LTSLASH_REQUIRED:
            return "a closing tag does not match the element it closes";
        case XML_ERR_TAG_NOT_FINISHED:
        case XML_ERR_GT_REQUIRED:
            return "the file ends, or a tag is broken, before an element is closed";
        case XML_ERR_COMMENT_NOT_FINISHED:
        case XML_ERR_HYPHEN_IN_COMMENT:
            return "a comment is not closed by -->, or holds --";
        case XML_ERR_CDATA_NOT_FINISHED:
            return "a CDATA section is not closed by ]]>";
        case XML_ERR_PI_NOT_STARTED:
        case XML_ERR_PI_NOT_FINISHED:
        case XML_ERR_RESERVED_XML_NAME:
            return "a processing instruction or XML declaration is broken or out of place";
        case XML_ERR_DOCTYPE_NOT_FINISHED:
            return "the document type declaration (<!DOCTYPE ...>) is broken";
        default:
            return {};
    }
}

// libxml2's text on one line: its line breaks and runs of blanks one space, none at the ends.
std::string oneLine(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

void XmlParse::onError(void* context, xmlErrorPtr error) {
    // Namespace errors (an undeclared prefix) do not stop the reading: names are kept as
    // written. Warnings do not either.
    if (error->level == XML_ERR_WARNING ||
        (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE))
        return;
    XmlParse* parse = of(context);
    // An error without a context (the encoding converter's) explains the one that follows.
    // libxml2's own words follow ours, which say what it means.
    const std::string said = oneLine(!parse->detail_.empty() ? parse->detail_
                                     : error->message        ? error->message
                                                             : "unknown error");
    // Bytes that are not UTF-8 are an invalid character to libxml2, its text says which.
    const int code = error->code == XML_ERR_INVALID_CHAR && said.starts_with("Input is not proper")
                         ? XML_ERR_INVALID_ENCODING
                         : error->code;
    const std::string_view meaning = parse->detail_.empty() ? meaningOf(code) : "";
    std::string reason = meaning.empty() ? said : std::string(meaning) + " (libxml2: " + said + ")";
    if (parse->invalidAt_ >= 0 && parse->parser_ &&
        xmlByteConsumed(parse->parser_) >= parse->invalidAt_) {
        // The parser has reached the bytes the decoder could not read, marked for it to stop
        // at; whatever it calls that, the bytes are the reason.
        const std::string& bytes = parse->decoder_->firstInvalid();
        reason = bytes.size() == 1 ? "the byte" : "the bytes";
        for (const char b : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned char>(b));
            reason += hex;
        }
        reason += (bytes.size() == 1 ? " is not valid in " : " are not valid in ") +
                  std::string(parse->decoder_->encoding().name);
    }
    parse->stop({FailureKind::MalformedInput, std::move(reason), {}, error->line, error->int2});
}

void XmlParse::keepGenericError(void* context, const char* format, ...) {
    auto* parse = static_cast<XmlParse*>(context);
    if (!parse->detail_.empty()) return;  // the first says what went wrong
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    parse->detail_ = text;
    while (!parse->detail_.empty() && isBlank(parse->detail_.back())) parse->detail_.pop_back();
}

// The parse on this thread whose parser may ask for an external entity: parses on several
// threads (a batch) each get their own message.
thread_local XmlParse* activeParse = nullptr;

xmlParserInputPtr XmlParse::refuseExternal(const char* url, const char* id, xmlParserCtxtPtr) {
    // Nothing outside the file is read: no DTD, no external entity, no network.
    if (activeParse) {
        const char* what = url ? url : id ? id : "";
        activeParse->stop(
            {FailureKind::Other, std::string("the file refers to an external entity or DTD (\"") +
                                     what + "\"), which is not loaded"});
    }
    return nullptr;
}

void XmlParse::run() noexcept {
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);  // keeps the handlers that record the DTD's entities
    sax.startElementNs = startElement;
    sax.endElementNs = endElement;
    sax.characters = characters;
    sax.cdataBlock = characters;
    sax.ignorableWhitespace = characters;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    sax.serror = onError;

    try {
        block_.reserve(eventBytes_);
    } catch (...) {
        pending_ = std::current_exception();
        return;
    }
    parser_ = xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, this, XML_CHAR_ENCODING_NONE);
    if (!parser_ || stopped_) {
        if (parser_) xmlFreeParserCtxt(parser_);
        parser_ = nullptr;
        if (!failure_) failure_ = Failure{FailureKind::OutOfMemory, "out of memory"};
        return;
    }
    parser_->_private = this;
    // References to entities of the internal subset are replaced by their text; libxml2 bounds
    // their nesting (without XML_PARSE_HUGE), countText() the text they make in all. External
    // ones are refused above. A file decoded here reaches the parser in UTF-8, whatever its
    // declaration says.
    xmlCtxtUseOptions(parser_, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA |
                                   (ignoreDeclaredEncoding_ ? XML_PARSE_IGNORE_ENC : 0));
    // The handler of the errors libxml2 reports without a context (of the encoding converter;
    // it is per thread) keeps them for the message instead of standard error; it is put
    // back, and the context freed, however the parse ends.
    struct Parsing {
        XmlParse& parse;
        xmlGenericErrorFunc previousHandler = xmlGenericError;
        void* previousContext = xmlGenericErrorContext;
        explicit Parsing(XmlParse& p) : parse(p) {
            // The loader is global to the process, so it is set once and never given back:
            // restoring it at the end of one parse would let a parse on another thread load
            // what it should refuse.
            static const bool refusing = (xmlSetExternalEntityLoader(refuseExternal), true);
            (void)refusing;
            xmlSetGenericErrorFunc(&parse, keepGenericError);
            activeParse = &parse;
        }
        ~Parsing() {
            activeParse = nullptr;
            xmlSetGenericErrorFunc(previousContext, previousHandler);
            if (parse.parser_->myDoc) xmlFreeDoc(parse.parser_->myDoc);  // the DTD's entities
            parse.parser_->myDoc = nullptr;
            xmlFreeParserCtxt(parse.parser_);
            parse.parser_ = nullptr;
        }
    };
    {
        Parsing parsing(*this);
        xmlParseDocument(parser_);
        // What was parsed before an error is built too.
        guarded([this] { deliver(); });
    }
    if (const Status read = input_.status(); !read && !failure_) failure_ = read.failure();
}

}  // namespace nendaro::xml
