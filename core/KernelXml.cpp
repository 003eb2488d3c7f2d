// The load as standard XML: libxml2's SAX2 parser reads the file and the events it reports
// build the table by the same rules as the tag scanner's load. References are decoded, CDATA
// is text, comments, processing instructions and the DOCTYPE are skipped, text made only of
// blanks is not a value, and each attribute is a field of its element, as if it were a child
// element holding that text.
//
// libxml2 rather than expat: its SAX2 parse is the faster of the two here, it reads every
// encoding iconv knows without help, and it reports the line and column of an error.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "ByteScan.h"
#include "Kernel.h"

namespace nendaro {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Character data, kept with the slack that the 16-byte scans read past its end.
class TextBuffer {
public:
    void append(const char* bytes, std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        std::memcpy(bytes_.get() + size_, bytes, n);
        size_ += n;
    }
    void clear() noexcept { size_ = 0; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {bytes_.get(), size_}; }

private:
    void grow(std::size_t n) {
        const std::size_t capacity = std::max({n, 2 * capacity_, std::size_t{256}});
        auto grown = std::make_unique_for_overwrite<char[]>(capacity + scan::kSlack);
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
        std::memset(grown.get() + capacity, 0, scan::kSlack);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One load: the parser's callbacks and what they share.
class XmlLoad {
public:
    XmlLoad(OSTREL& kernel, ResultTable& view, TextInput& input, ProgressSink& progress)
        : kernel_(kernel), view_(view), input_(input), progress_(progress) {}

    // Parses the whole file; false when it stopped early, with the reason in error().
    bool run();
    // Why the parse stopped: "line L, column C: reason", or a refused entity's message.
    const std::string& error() const { return error_; }

private:
    // The load of a parser context: libxml2's own handlers, kept for the DTD, take the
    // context as their user data, so the load rides in its _private field.
    static XmlLoad* of(void* context) {
        return static_cast<XmlLoad*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }
    static int read(void* context, char* buffer, int length);
    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                             const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                             int attributeCount, int defaultedCount, const xmlChar** attributes);
    static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri);
    static void characters(void* context, const xmlChar* text, int length);
    void startElementGuarded(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount,
                             int defaultedCount, const xmlChar** attributes);
    // Runs work, a callback's body, unless an earlier one failed.
    template <typename Work>
    void guarded(Work&& work);
    static void onError(void* context, xmlErrorPtr error);
    static void keepGenericError(void* context, const char* format, ...);
    static xmlParserInputPtr refuseExternal(const char* url, const char* id,
                                            xmlParserCtxtPtr parser);

    // The markup before the next event has been read: store the text met since the last one
    // in the innermost open element, then end the record if one closed just before it.
    void markup();
    // Stores value in the column named after tag unless it is only blanks; slack says that
    // 15 readable bytes follow it.
    void store(std::string_view tag, std::string_view value, bool slack);
    void stop(std::string message);

    OSTREL& kernel_;
    ResultTable& view_;
    TextInput& input_;
    ProgressSink& progress_;
    xmlParserCtxtPtr parser_ = nullptr;
    TagStack open_;             // tag texts of the open elements
    TextBuffer text_;           // character data since the last element event
    std::string name_;          // a prefixed name, put together
    std::string kept_;          // a value without its tabs, CRs and LFs
    bool lastWasEnd_ = false;   // the last element event ended an element (or attributes)
    bool recordEnded_ = false;  // an element that enclosed elements has just closed
    std::unique_ptr<char[]> block_;
    const char* next_ = nullptr;  // unread part of block_
    const char* end_ = nullptr;
    bool stopped_ = false;
    std::string error_;
    std::string detail_;          // the first error libxml2 reported without a context
    std::exception_ptr pending_;  // what a callback raised, for run() to raise again
};

// Bytes that make up XML whitespace; the table drops the tab, CR and LF from any value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Classes of the bytes of a text: anything but XML whitespace, and the blanks a value drops.
enum : unsigned char { kText = 1, kLineBlank = 2 };
constexpr std::array<unsigned char, 256> makeCharClasses() {
    std::array<unsigned char, 256> c{};
    for (auto& k : c) k = kText;
    c[' '] = 0;
    c['\t'] = c['\r'] = c['\n'] = kLineBlank;
    return c;
}
constexpr auto kCharClass = makeCharClasses();

int XmlLoad::read(void* context, char* buffer, int length) {
    auto* load = static_cast<XmlLoad*>(context);
    if (load->next_ == load->end_) {
        // The parser asks for a few kilobytes at a time; the file is read in large blocks.
        const long got = load->input_.readRaw(load->block_.get(), kBlockSize);
        if (got < 0) return -1;
        load->next_ = load->block_.get();
        load->end_ = load->next_ + got;
        load->progress_.advance(got);
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                         static_cast<std::size_t>(load->end_ - load->next_));
    std::memcpy(buffer, load->next_, n);
    load->next_ += n;
    return static_cast<int>(n);
}

void XmlLoad::store(std::string_view tag, std::string_view value, bool slack) {
    // One pass: is there anything but blanks, and is there a tab, CR or LF to drop?
    bool text = false, drop = false;
    const char* p = value.data();
    const char* end = p + value.size();
    if (slack) {
        // Sixteen bytes at a time; the buffer has the slack to read past the end.
        for (; p < end; p += 16) {
            const unsigned valid = scan::inRange(p, end);
            const unsigned lineBlank = scan::matches<'\t', '\r', '\n'>(p) & valid;
            text |= (valid & ~(lineBlank | scan::matches<' '>(p))) != 0;
            drop |= lineBlank != 0;
        }
    } else {
        unsigned seen = 0;
        for (; p < end; ++p) seen |= kCharClass[static_cast<unsigned char>(*p)];
        text = (seen & kText) != 0;
        drop = (seen & kLineBlank) != 0;
    }
    if (!text) return;  // only blanks: indentation, not a value
    if (!drop) {
        kernel_.AddValue(view_, tag, value);
        return;
    }
    kept_.clear();
    for (const char c : value)
        if ((kCharClass[static_cast<unsigned char>(c)] & kLineBlank) == 0) kept_.push_back(c);
    kernel_.AddValue(view_, tag, kept_);
}

void XmlLoad::markup() {
    if (!text_.empty()) {
        if (open_.size() > 0) store(open_.top(), text_.view(), true);
        text_.clear();
    }
    if (recordEnded_) kernel_.NewRowPending = true;
    recordEnded_ = false;
}

template <typename Work>
void XmlLoad::guarded(Work&& work) {
    if (pending_) return;
    // An exception (memory running out) must not unwind through libxml2's frames: the parse
    // is stopped, and run() raises it once the parser has returned.
    try {
        work();
    } catch (...) {
        pending_ = std::current_exception();
        xmlStopParser(parser_);
    }
}

void XmlLoad::startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int attributeCount, int defaultedCount, const xmlChar** attributes) {
    auto* load = of(context);
    load->guarded([&] {
        load->startElementGuarded(localName, prefix, uri, namespaceCount, namespaces,
                                  attributeCount, defaultedCount, attributes);
    });
}

void XmlLoad::startElementGuarded(const xmlChar* localName, const xmlChar* prefix, const xmlChar*,
                                  int, const xmlChar**, int attributeCount, int,
                                  const xmlChar** attributes) {
    XmlLoad* load = this;
    load->markup();
    auto name = [load](const xmlChar* local, const xmlChar* ns) -> std::string_view {
        if (!ns) return reinterpret_cast<const char*>(local);
        // Prefixes stay as written.
        load->name_.assign(reinterpret_cast<const char*>(ns));
        load->name_ += ':';
        load->name_ += reinterpret_cast<const char*>(local);
        return load->name_;
    };
    load->open_.pushTag(name(localName, prefix));
    // Each attribute is a child element holding its value: localname, prefix, URI, value
    // and value end, five pointers each.
    std::string tag;
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** a = attributes + 5 * i;
        tag.assign(1, '<');
        tag += name(a[0], a[1]);
        tag += '>';
        load->store(tag,
                    std::string_view(reinterpret_cast<const char*>(a[3]),
                                     static_cast<std::size_t>(a[4] - a[3])),
                    false);
    }
    load->lastWasEnd_ = attributeCount > 0;
}

void XmlLoad::endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* load = of(context);
    load->guarded([load] {
        load->markup();
        // An element whose last child (element or attribute) has just closed ends a record;
        // the text that follows still belongs to it.
        load->recordEnded_ = load->lastWasEnd_;
        load->lastWasEnd_ = true;
        if (load->open_.size() > 0) load->open_.pop(1);
    });
}

void XmlLoad::characters(void* context, const xmlChar* text, int length) {
    auto* load = of(context);
    load->guarded([&] {
        load->text_.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    });
}

void XmlLoad::stop(std::string message) {
    if (stopped_) return;
    stopped_ = true;
    error_ = std::move(message);
    xmlStopParser(parser_);
}

void XmlLoad::onError(void* context, xmlErrorPtr error) {
    // Namespace errors (an undeclared prefix) do not stop the reading: names are kept as
    // written. Warnings do not either.
    if (error->level == XML_ERR_WARNING ||
        (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE))
        return;
    XmlLoad* load = of(context);
    // An error without a context (the encoding converter's) explains the one that follows.
    std::string reason = !load->detail_.empty() ? load->detail_
                         : error->message       ? error->message
                                                : "unknown error";
    while (!reason.empty() && isBlank(reason.back())) reason.pop_back();
    load->stop("line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) +
               ": " + reason);
}

void XmlLoad::keepGenericError(void* context, const char* format, ...) {
    auto* load = static_cast<XmlLoad*>(context);
    if (!load->detail_.empty()) return;  // the first says what went wrong
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    load->detail_ = text;
    while (!load->detail_.empty() && isBlank(load->detail_.back())) load->detail_.pop_back();
}

// The load on this thread whose parser may ask for an external entity: loads on two threads
// (a batch) each get their own message.
thread_local XmlLoad* activeLoad = nullptr;

xmlParserInputPtr XmlLoad::refuseExternal(const char* url, const char* id, xmlParserCtxtPtr) {
    // Nothing outside the file is read: no DTD, no external entity, no network.
    if (activeLoad) {
        const char* what = url ? url : id ? id : "";
        activeLoad->stop(std::string("the file refers to an external entity or DTD (\"") + what +
                         "\"), which is not loaded");
    }
    return nullptr;
}

bool XmlLoad::run() {
    xmlInitParser();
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

    block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    next_ = end_ = block_.get();
    parser_ = xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, this, XML_CHAR_ENCODING_NONE);
    if (!parser_) {
        error_ = "out of memory";
        return false;
    }
    parser_->_private = this;
    // References to entities of the internal subset are replaced by their text; libxml2 bounds
    // their expansion (without XML_PARSE_HUGE). External ones are refused above.
    xmlCtxtUseOptions(parser_, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA);
    // The handler of the errors libxml2 reports without a context (of the encoding converter;
    // it is per thread) keeps them for the message instead of standard error; it is put
    // back, and the context freed, however the parse ends.
    struct Parsing {
        XmlLoad& load;
        xmlGenericErrorFunc previousHandler = xmlGenericError;
        void* previousContext = xmlGenericErrorContext;
        explicit Parsing(XmlLoad& l) : load(l) {
            // The loader is global to the process, so it is set once and never given back:
            // restoring it at the end of one load would let a parse on another thread load
            // what it should refuse.
            static const bool refusing = (xmlSetExternalEntityLoader(refuseExternal), true);
            (void)refusing;
            xmlSetGenericErrorFunc(&load, keepGenericError);
            activeLoad = &load;
        }
        ~Parsing() {
            activeLoad = nullptr;
            xmlSetGenericErrorFunc(previousContext, previousHandler);
            if (load.parser_->myDoc) xmlFreeDoc(load.parser_->myDoc);  // the DTD's entities
            load.parser_->myDoc = nullptr;
            xmlFreeParserCtxt(load.parser_);
            load.parser_ = nullptr;
        }
    };
    {
        Parsing parsing(*this);
        xmlParseDocument(parser_);
    }
    if (pending_) std::rethrow_exception(pending_);
    if (input_.error() != 0 && error_.empty()) error_ = std::strerror(input_.error());
    return error_.empty();
}

}  // namespace

bool OSTREL::loadXml(ResultTable& view, const std::string& path) {
    view.setEncoding("UTF-8");  // the parser hands over every text in UTF-8
    ProgressScope progress(*ProgressForm, InFile.size());
    XmlLoad load(*this, view, InFile, *ProgressForm);
    if (load.run()) return true;
    // The table keeps what was read before the error.
    messages_.showMessage(
        "Warning",
        "Unable to read the file as XML: " + std::string(baseName(path)) + ", " + load.error(),
        MessageIcon::Warning);
    return false;
}

}  // namespace nendaro
