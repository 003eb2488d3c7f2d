#pragma once
// The XML reading's parser driver: libxml2's SAX2 parser reads the file, and its callbacks
// record what it reports as events in blocks, handed on as they fill. References are
// decoded, CDATA is text, comments, processing instructions and the DOCTYPE are skipped, and
// nothing outside the file is read.
//
// libxml2 rather than expat: its SAX2 parse is the faster of the two here, and it reports the
// line and column of an error. A file in a legacy encoding reaches it in UTF-8, decoded here as
// the tag reading decodes it (the Encoding Standard's decoders), its declared encoding ignored.

#include <libxml/parser.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/TextInput.h"
#include "core/XmlEvents.h"
#include "platform/files/Failure.h"
#include "platform/text/WebEncoding.h"

namespace nendaro::xml {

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

// The parse, on a thread of its own: libxml2's SAX2 callbacks record their events in blocks,
// handed to deliver as they fill.
class XmlParse {
public:
    using Deliver = std::function<bool(EventBlock&)>;
    // The most attributes an element may have: libxml2 checks each new attribute against
    // every one before it, so an element of a million takes minutes.
    static constexpr std::size_t kMaxAttributes = 10000;
    // The most text (values and attribute values) that entity references may make of a file:
    // ten times its size, and at least 64 MB. libxml2 bounds the nesting of entities ("billion
    // laughs"), not one large entity referenced many times.
    static constexpr std::uint64_t kExpansionFactor = 10;
    static constexpr std::uint64_t kMinExpansionLimit = std::uint64_t{64} << 20;
    // Records events in blocks of at least eventBytes.
    XmlParse(TextInput& input, std::size_t eventBytes, Deliver deliver)
        : input_(input), eventBytes_(eventBytes), deliver_(std::move(deliver)) {}

    // Reads the file as encoding, converted to UTF-8 before the parser, whatever its
    // declaration says; UTF-8 needs no conversion. Call before run().
    void setEncoding(const text::WebEncoding& encoding);

    // Parses the whole file and delivers its last events; why it stopped early, if it did, is
    // then in failure(), and an exception met on the way in pending().
    void run() noexcept;
    // Why the parse stopped early: malformed input at a line and column, a refused entity, a
    // failed read; nothing when it did not.
    const std::optional<Failure>& failure() const { return failure_; }
    std::exception_ptr pending() const { return pending_; }

private:
    // The parse of a parser context: libxml2's own handlers, kept for the DTD, take the
    // context as their user data, so the parse rides in its _private field.
    static XmlParse* of(void* context) {
        return static_cast<XmlParse*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }
    static int read(void* context, char* buffer, int length);
    // Converts a block of the file (empty: its end) to UTF-8, for the parser to read.
    void convert(std::string_view block);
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
    void stop(Failure failure);
    // Counts the text delivered, and stops the parse once entities have made too much of it.
    void countText(std::size_t n);
    // Looks ahead in a block read for a start tag of more attributes than kMaxAttributes,
    // before libxml2 spends minutes on it; false, after stopping the parse, when it finds one.
    bool checkAttributes(const char* begin, const char* end);
    static Failure attributesFailure();

    TextInput& input_;
    std::size_t eventBytes_;
    Deliver deliver_;
    EventBlock block_;
    NameIds names_;
    bool textStarted_ = false;  // text has come since the last element event
    char held_[64];             // that text, while it is blanks alone
    std::size_t heldLength_ = 0;
    xmlParserCtxtPtr parser_ = nullptr;
    const char* next_ = nullptr;  // unread part of the input's block (or of its conversion)
    const char* end_ = nullptr;
    bool ignoreDeclaredEncoding_ = false;
    std::optional<text::Decoder> decoder_;  // a legacy encoding's, converting to UTF-8
    std::vector<char> converted_;           // its output for the current block
    bool flushed_ = false;                  // the end of the file has been read
    std::int64_t convertedBytes_ = 0;       // UTF-8 handed to the parser so far
    std::int64_t invalidAt_ = -1;           // where in it the first invalid sequence is marked
    bool stopped_ = false;
    bool abandoned_ = false;       // the builder gave up
    std::uint64_t bytesRead_ = 0;  // of the file, so far
    std::uint64_t textBytes_ = 0;  // of values and attribute values delivered
    // Where the look-ahead for attributes is: in a tag (after '<'), inside quotes (the quote),
    // and the '=' met in the tag so far.
    bool inTag_ = false;
    char quote_ = 0;
    std::size_t equals_ = 0;
    std::optional<Failure> failure_;
    std::string detail_;          // the first error libxml2 reported without a context
    std::exception_ptr pending_;  // what a callback raised, for the caller to raise again
};

}  // namespace nendaro::xml
