// The load as standard XML: libxml2's SAX2 parser reads the file and the events it reports
// build the table by the same rules as the tag scanner's load. References are decoded, CDATA
// is text, comments, processing instructions and the DOCTYPE are skipped, text made only of
// blanks is not a value, and each attribute is a field of its element, as if it were a child
// element holding that text.
//
// libxml2 rather than expat: its SAX2 parse is the faster of the two here, it reads every
// encoding iconv knows without help, and it reports the line and column of an error.
//
// The parse and the building of the table take about as long as each other, so they run on
// two threads: the parser's callbacks record compact events (a name is sent once, then by
// number) in blocks that the loading thread builds into the table, a few blocks behind.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ByteScan.h"
#include "HelperThread.h"
#include "Kernel.h"

namespace nendaro {

namespace {

constexpr std::size_t kEventBlock = std::size_t{256} << 10;
// Blocks of events parsed and not yet built into the table, at most: this bounds the memory
// the parser can run ahead by.
constexpr std::size_t kQueuedBlocks = 8;
// libxml2 parses nested elements without recursion and bounds the nesting of entities, so its
// stack stays small.
constexpr std::size_t kParserStack = std::size_t{2} << 20;

// What the parser reports, as recorded for the table builder: a name's tag text '<name>' the
// first time the name is met, an element opened and an attribute (the id of its tag text; an
// attribute's value follows), an element closed, character data, and bytes read from the file
// (for progress).
enum EventKind : char {
    kName = 'n',
    kOpen = 'o',
    kAttribute = 'a',
    kClose = 'c',
    kText = 't',
    kRead = 'r'
};

// Events end to end: a kind byte each, then its numbers and texts (a 32-bit length and the
// bytes). The buffer keeps the slack that the 16-byte scans read past the last text.
class EventBlock {
public:
    bool empty() const noexcept { return out_ == bytes_.get(); }
    const char* begin() const noexcept { return bytes_.get(); }
    const char* end() const noexcept { return out_; }
    bool fits(std::size_t n) const noexcept { return n <= static_cast<std::size_t>(limit_ - out_); }
    void clear() noexcept { out_ = bytes_.get(); }
    // Makes room for n bytes in an empty block.
    void reserve(std::size_t n) {
        if (bytes_ && n <= static_cast<std::size_t>(limit_ - bytes_.get())) return;
        const std::size_t capacity = n;
        bytes_ = std::make_unique_for_overwrite<char[]>(capacity + scan::kSlack);
        std::memset(bytes_.get() + capacity, 0, scan::kSlack);
        out_ = bytes_.get();
        limit_ = out_ + capacity;
    }
    // The put functions append; there must be room.
    void put(char c) noexcept { *out_++ = c; }
    void put(std::uint32_t n) noexcept {
        std::memcpy(out_, &n, sizeof n);
        out_ += sizeof n;
    }
    void put(const void* bytes, std::size_t n) noexcept {
        std::memcpy(out_, bytes, n);
        out_ += n;
    }
    void putText(const void* bytes, std::size_t n) noexcept {
        put(static_cast<std::uint32_t>(n));
        put(bytes, n);
    }

private:
    std::unique_ptr<char[]> bytes_;
    char* out_ = nullptr;
    char* limit_ = nullptr;
};

std::uint32_t takeNumber(const char*& p) noexcept {
    std::uint32_t n;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
}

// Reads back what EventBlock::putText wrote.
std::string_view takeText(const char*& p) noexcept {
    const std::uint32_t length = takeNumber(p);
    const std::string_view text(p, length);
    p += length;
    return text;
}

// Ids of the names the parser has met. libxml2 interns names in its dictionary for the whole
// parse, so a name is told by its pointers (local name and prefix) without reading it.
class NameIds {
public:
    // The id of the name; isNew tells that it was not met before.
    std::uint32_t find(const xmlChar* local, const xmlChar* prefix, bool& isNew) {
        std::size_t i = hash(local, prefix) & (slots_.size() - 1);
        for (;; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.local == local && slot.prefix == prefix) {
                isNew = false;
                return slot.id;
            }
            if (!slot.local) break;
        }
        isNew = true;
        const auto id = static_cast<std::uint32_t>(count_++);
        slots_[i] = {local, prefix, id};
        if (2 * count_ > slots_.size()) grow();
        return id;
    }

private:
    struct Slot {
        const xmlChar* local = nullptr;
        const xmlChar* prefix = nullptr;
        std::uint32_t id = 0;
    };
    static std::size_t hash(const xmlChar* local, const xmlChar* prefix) noexcept {
        const auto h = (reinterpret_cast<std::uintptr_t>(local) ^
                        reinterpret_cast<std::uintptr_t>(prefix) * 31) *
                       std::uint64_t{0x9E3779B97F4A7C15};
        return static_cast<std::size_t>(h >> 32);
    }
    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (!slot.local) continue;
            std::size_t i = hash(slot.local, slot.prefix) & (slots_.size() - 1);
            while (slots_[i].local) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::size_t count_ = 0;
};

// Full blocks passed from the parser's thread to the builder's, and empty ones back.
class Handoff {
public:
    // The parser's side: hands over a full block and gets an empty one; false (and the block
    // kept) once the builder has given up.
    bool exchange(EventBlock& block) {
        std::unique_lock lock(mutex_);
        spaceFreed_.wait(lock, [this] { return full_.size() < kQueuedBlocks || abandoned_; });
        if (abandoned_) return false;
        full_.push_back(std::move(block));
        if (!empty_.empty()) {
            block = std::move(empty_.back());
            empty_.pop_back();
        } else {
            block = EventBlock();
        }
        blockReady_.notify_one();
        return true;
    }
    // The parser's side: nothing more comes.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        blockReady_.notify_one();
    }
    // The builder's side: gives back the block it has built and waits for the next; false
    // when the parser has finished and every block is built.
    bool next(EventBlock& block) {
        std::unique_lock lock(mutex_);
        block.clear();
        empty_.push_back(std::move(block));
        blockReady_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (full_.empty()) return false;
        block = std::move(full_.front());
        full_.pop_front();
        spaceFreed_.notify_one();
        return true;
    }
    // The builder's side: it has failed, and the parser is to stop.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        spaceFreed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable blockReady_, spaceFreed_;
    std::deque<EventBlock> full_;
    std::vector<EventBlock> empty_;
    bool finished_ = false;
    bool abandoned_ = false;
};

// The parse, on a thread of its own: libxml2's SAX2 callbacks record their events in blocks,
// handed to deliver as they fill.
class XmlParse {
public:
    using Deliver = std::function<bool(EventBlock&)>;
    // Records events in blocks of at least eventBytes.
    XmlParse(TextInput& input, std::size_t eventBytes, Deliver deliver)
        : input_(input), eventBytes_(eventBytes), deliver_(std::move(deliver)) {}

    // Parses the whole file and delivers its last events; the reason it stopped early, if it
    // did, is then in error(), and an exception met on the way in pending().
    void run() noexcept;
    // Why the parse stopped: "line L, column C: reason", or a refused entity's message.
    const std::string& error() const { return error_; }
    std::exception_ptr pending() const { return pending_; }

private:
    // The parse of a parser context: libxml2's own handlers, kept for the DTD, take the
    // context as their user data, so the parse rides in its _private field.
    static XmlParse* of(void* context) {
        return static_cast<XmlParse*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }
    static int read(void* context, char* buffer, int length);
    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                             const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                             int attributeCount, int defaultedCount, const xmlChar** attributes);
    static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri);
    static void characters(void* context, const xmlChar* text, int length);
    // Runs work, a callback's body, unless an earlier one failed.
    template <typename Work>
    void guarded(Work&& work);
    static void onError(void* context, xmlErrorPtr error);
    static void keepGenericError(void* context, const char* format, ...);
    static xmlParserInputPtr refuseExternal(const char* url, const char* id,
                                            xmlParserCtxtPtr parser);

    // Makes room for an event of n bytes, delivering the block when it is full.
    void room(std::size_t n) {
        if (!block_.fits(n)) [[unlikely]]
            makeRoom(n);
    }
    void makeRoom(std::size_t n);
    void deliver();
    // The id of a name's tag text; the text is recorded the first time.
    std::uint32_t nameId(const xmlChar* local, const xmlChar* prefix);
    void putText(const void* text, std::size_t n);
    // An element event ends the text before it: blanks held back are dropped.
    void textEnded() noexcept {
        textStarted_ = false;
        heldLength_ = 0;
    }
    void stop(std::string message);

    TextInput& input_;
    std::size_t eventBytes_;
    Deliver deliver_;
    EventBlock block_;
    NameIds names_;
    bool textStarted_ = false;  // text has come since the last element event
    char held_[64];             // that text, while it is blanks alone
    std::size_t heldLength_ = 0;
    xmlParserCtxtPtr parser_ = nullptr;
    const char* next_ = nullptr;  // unread part of the input's block
    const char* end_ = nullptr;
    bool stopped_ = false;
    bool abandoned_ = false;  // the builder gave up
    std::string error_;
    std::string detail_;          // the first error libxml2 reported without a context
    std::exception_ptr pending_;  // what a callback raised, for the caller to raise again
};

// Raised on the parser's side when the builder has given up.
struct Abandoned {};

// Bytes that make up XML whitespace; the table drops the tab, CR and LF from any value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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

int XmlParse::read(void* context, char* buffer, int length) {
    auto* parse = static_cast<XmlParse*>(context);
    if (parse->next_ == parse->end_) {
        // The parser asks for a few kilobytes at a time; the file is read in large blocks,
        // the next one ahead while this one is parsed.
        const char* block;
        const long got = parse->input_.readBlock(block);
        if (got < 0) return -1;
        parse->next_ = block;
        parse->end_ = block + got;
        try {
            parse->room(1 + 4);
            parse->block_.put(kRead);
            parse->block_.put(static_cast<std::uint32_t>(got));
        } catch (const Abandoned&) {
            parse->abandoned_ = true;
            return -1;
        } catch (...) {
            parse->pending_ = std::current_exception();
            return -1;
        }
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                         static_cast<std::size_t>(parse->end_ - parse->next_));
    std::memcpy(buffer, parse->next_, n);
    parse->next_ += n;
    return static_cast<int>(n);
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
        parse->room(1 + 4);
        parse->block_.put(kOpen);
        parse->block_.put(id);
        // Each attribute is a child element holding its value: localname, prefix, URI, value
        // and value end, five pointers each.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const std::uint32_t attribute = parse->nameId(a[0], a[1]);
            const auto length = static_cast<std::size_t>(a[4] - a[3]);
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

void XmlParse::stop(std::string message) {
    if (stopped_) return;
    stopped_ = true;
    error_ = std::move(message);
    xmlStopParser(parser_);
}

void XmlParse::onError(void* context, xmlErrorPtr error) {
    // Namespace errors (an undeclared prefix) do not stop the reading: names are kept as
    // written. Warnings do not either.
    if (error->level == XML_ERR_WARNING ||
        (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE))
        return;
    XmlParse* parse = of(context);
    // An error without a context (the encoding converter's) explains the one that follows.
    std::string reason = !parse->detail_.empty() ? parse->detail_
                         : error->message        ? error->message
                                                 : "unknown error";
    while (!reason.empty() && isBlank(reason.back())) reason.pop_back();
    parse->stop("line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) +
                ": " + reason);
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
        activeParse->stop(std::string("the file refers to an external entity or DTD (\"") + what +
                          "\"), which is not loaded");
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
    if (!parser_) {
        error_ = "out of memory";
        return;
    }
    parser_->_private = this;
    // References to entities of the internal subset are replaced by their text; libxml2 bounds
    // their expansion (without XML_PARSE_HUGE). External ones are refused above.
    xmlCtxtUseOptions(parser_, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA);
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
    if (input_.error() != 0 && error_.empty()) error_ = std::strerror(input_.error());
}

// Character data, kept with the slack that the 16-byte scans read past its end.
class TextBuffer {
public:
    void append(const char* bytes, std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        std::memcpy(bytes_.get() + size_, bytes, n);
        size_ += n;
    }
    void clear() noexcept { size_ = 0; }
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

// The table side: events replayed into the table by the same rules as the tag scanner's load.
class XmlBuilder {
public:
    XmlBuilder(OSTREL& kernel, ResultTable& view, ProgressSink& progress)
        : kernel_(kernel), view_(view), progress_(progress) {}

    // Builds the events of a block into the table; the block may be reused after.
    void build(const EventBlock& block);

private:
    // The markup before the next event has been read: store the text met since the last one
    // in the innermost open element, then end the record if one closed just before it.
    void markup();
    // Stores value in the column named after tag unless it is only blanks; 15 readable bytes
    // follow the value.
    void store(std::string_view tag, std::string_view value);

    OSTREL& kernel_;
    ResultTable& view_;
    ProgressSink& progress_;
    std::vector<std::string> tags_;  // tag texts by name id
    TagStack open_;                  // tag texts of the open elements
    std::string_view text_;          // character data since the last element event ...
    TextBuffer joined_;              // ... kept here once it came in pieces or outlived its block
    bool joinedText_ = false;        // text_ is in joined_
    std::string kept_;               // a value without its tabs, CRs and LFs
    bool lastWasEnd_ = false;        // the last element event ended an element (or attributes)
    bool recordEnded_ = false;       // an element that enclosed elements has just closed
};

void XmlBuilder::store(std::string_view tag, std::string_view value) {
    // One pass, sixteen bytes at a time: is there anything but blanks, and is there a tab,
    // CR or LF to drop? The buffer has the slack to read past the end.
    bool text = false, drop = false;
    for (const char *p = value.data(), *end = p + value.size(); p < end; p += 16) {
        const unsigned valid = scan::inRange(p, end);
        const unsigned lineBlank = scan::matches<'\t', '\r', '\n'>(p) & valid;
        text |= (valid & ~(lineBlank | scan::matches<' '>(p))) != 0;
        drop |= lineBlank != 0;
    }
    if (!text) return;  // only blanks: indentation, not a value
    if (!drop) {
        kernel_.AddValue(view_, tag, value);
        return;
    }
    kept_.clear();
    for (const char c : value)
        if (c != '\t' && c != '\r' && c != '\n') kept_.push_back(c);
    kernel_.AddValue(view_, tag, kept_);
}

void XmlBuilder::markup() {
    if (!text_.empty()) {
        if (open_.size() > 0) store(open_.top(), text_);
        text_ = {};
        joinedText_ = false;
        joined_.clear();
    }
    if (recordEnded_) kernel_.NewRowPending = true;
    recordEnded_ = false;
}

void XmlBuilder::build(const EventBlock& block) {
    for (const char* p = block.begin(); p < block.end();) {
        switch (*p++) {
            case kName:
                tags_.emplace_back(takeText(p));
                break;
            case kOpen:
                markup();
                open_.push(tags_[takeNumber(p)]);
                lastWasEnd_ = false;
                break;
            case kAttribute: {
                const std::string& tag = tags_[takeNumber(p)];
                store(tag, takeText(p));
                lastWasEnd_ = true;
                break;
            }
            case kClose:
                markup();
                // An element whose last child (element or attribute) has just closed ends a
                // record; the text that follows still belongs to it.
                recordEnded_ = lastWasEnd_;
                lastWasEnd_ = true;
                if (open_.size() > 0) open_.pop(1);
                break;
            case kText: {
                const std::string_view piece = takeText(p);
                if (text_.empty()) {
                    text_ = piece;  // the usual case: the text comes whole
                } else {
                    if (!joinedText_) joined_.append(text_.data(), text_.size());
                    joined_.append(piece.data(), piece.size());
                    text_ = joined_.view();
                    joinedText_ = true;
                }
                break;
            }
            case kRead:
                progress_.advance(takeNumber(p));
                break;
        }
    }
    // The block is about to be reused: text still waiting for its element moves out of it.
    if (!text_.empty() && !joinedText_) {
        joined_.append(text_.data(), text_.size());
        text_ = joined_.view();
        joinedText_ = true;
    }
}

}  // namespace

bool OSTREL::loadXml(ResultTable& view, const std::string& path) {
    view.setEncoding("UTF-8");  // the parser hands over every text in UTF-8
    ProgressScope progress(*ProgressForm, InFile.size());
    XmlBuilder builder(*this, view, *ProgressForm);
    xmlInitParser();  // once, before any parse on another thread
    // The parser runs on a thread of its own, a few blocks of events ahead of the table: the
    // two halves of the work take about as long as each other.
    Handoff handoff;
    // A small file's events get a block of about its size.
    const std::size_t eventBytes = static_cast<std::size_t>(
        std::clamp<std::int64_t>(InFile.size() + 1, 4096, static_cast<std::int64_t>(kEventBlock)));
    XmlParse parse(InFile, eventBytes,
                   [&handoff](EventBlock& block) { return handoff.exchange(block); });
    HelperThread parser;
    std::string error;
    std::exception_ptr pending;
    // A file of one block is parsed in less time than a thread takes to start.
    if (InFile.size() > static_cast<std::int64_t>(TextInput::kBlockSize) &&
        parser.start(
            [&parse, &handoff] {
                parse.run();
                handoff.finish();
            },
            kParserStack)) {
        try {
            EventBlock block;
            while (handoff.next(block)) builder.build(block);
        } catch (...) {
            handoff.abandon();
            parser.join();
            throw;
        }
        parser.join();
        error = parse.error();
        pending = parse.pending();
    } else {
        // A small file, or no thread to be had: the blocks are built as they fill.
        XmlParse here(InFile, eventBytes, [&builder](EventBlock& block) {
            builder.build(block);
            block.clear();
            return true;
        });
        here.run();
        error = here.error();
        pending = here.pending();
    }
    if (pending) std::rethrow_exception(pending);
    if (error.empty()) return true;
    // The table keeps what was read before the error.
    messages_.showMessage(
        "Warning", "Unable to read the file as XML: " + std::string(baseName(path)) + ", " + error,
        MessageIcon::Warning);
    return false;
}

}  // namespace nendaro
