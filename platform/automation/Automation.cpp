#include "Automation.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace nendaro::automation {

// --- Errors ------------------------------------------------------------------------------

std::string messageFor(ErrorCode code) {
    switch (code) {
        case ErrorCode::Failed:
            return "Unspecified error";
        case ErrorCode::InvalidPointer:
            return "Invalid pointer";
        case ErrorCode::OutOfMemory:
            return "Not enough memory resources are available to complete this operation.";
        case ErrorCode::MemberNotFound:
            return "Member not found.";
        case ErrorCode::TypeMismatch:
            return "Type mismatch.";
        case ErrorCode::UnknownName:
            return "Unknown name.";
        case ErrorCode::Exception:
            return "Exception occurred.";
        case ErrorCode::BadParamCount:
            return "Invalid number of parameters.";
        case ErrorCode::InvalidClassString:
            return "Invalid class string";
        case ErrorCode::ServerExecFailure:
            return "Server execution failed";
    }
    char text[40];
    std::snprintf(text, sizeof text, "Automation error 0x%08X", static_cast<unsigned>(code));
    return text;
}

Error::Error(ErrorCode code, std::string description)
    : std::runtime_error(messageFor(code)), code_(code), description_(std::move(description)) {}

// --- Objects -----------------------------------------------------------------------------

MemberId Object::idOf(std::string_view name) const {
    if (!dispatch_) throw Error(ErrorCode::InvalidPointer);
    auto& ids = dispatch_->type().ids_;
    if (const auto known = ids.find(name); known != ids.end()) return known->second;
    MemberId id = 0;
    try {
        id = dispatch_->memberId(name);
    } catch (const Error&) {
        throw;
    } catch (...) {
        throw Error(ErrorCode::UnknownName);
    }
    ids.emplace(name, id);
    return id;
}

void Object::invoke(std::string_view name, CallKind kind, std::span<const Variant> args,
                    Variant* result) const {
    if (kind == CallKind::PropertyPut && args.size() != 1) throw Error(ErrorCode::BadParamCount);
    const MemberId id = idOf(name);
    if (result) *result = Variant();
    // A server's own exceptions stop here: the caller learns only that the call failed.
    try {
        dispatch_->invoke(id, kind, args, result);
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::OutOfMemory);
    } catch (...) {
        throw Error(ErrorCode::Exception);
    }
}

// --- Values ------------------------------------------------------------------------------

namespace {

// The locale whose encoding byte strings are in: the one the environment names, fixed for the
// life of the program like a system code page, whatever the program does with setlocale().
locale_t byteLocale() {
    static const locale_t locale = [] {
        if (locale_t named = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
            // The C locale's encoding is plain ASCII, which would turn every other character
            // into U+FFFD; read such bytes as UTF-8, as everything else on the system does.
            if (std::strcmp(nl_langinfo_l(CODESET, named), "ANSI_X3.4-1968") != 0) return named;
            freelocale(named);
        }
        if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) return utf8;
        return LC_GLOBAL_LOCALE;
    }();
    return locale;
}

// Makes byteLocale() the calling thread's locale for the life of the object.
class ByteLocaleScope {
public:
    ByteLocaleScope() : previous_(uselocale(byteLocale())) {}
    ~ByteLocaleScope() { uselocale(previous_); }
    ByteLocaleScope(const ByteLocaleScope&) = delete;
    ByteLocaleScope& operator=(const ByteLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The encoding byte strings are in when none is named: the locale's.
std::string systemEncoding() {
    const locale_t locale = byteLocale();
    return locale == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, locale);
}

// iconv descriptors that decode to UTF-16 in this machine's byte order, opened once per thread
// and encoding: tables name one encoding, so this holds one or two.
class Decoders {
public:
    ~Decoders() {
        for (iconv_t cd : owned_) iconv_close(cd);
    }
    // The decoder of encoding (empty: the system's); the system's for a name iconv does not know.
    iconv_t get(std::string_view encoding) {
        if (auto found = open_.find(encoding); found != open_.end()) return found->second;
        const std::string name = encoding.empty() ? systemEncoding() : std::string(encoding);
        constexpr const char* kUtf16 =
            std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
        iconv_t cd = iconv_open(kUtf16, name.c_str());
        if (cd == kNone && encoding.empty()) cd = iconv_open(kUtf16, "UTF-8");
        if (cd != kNone)
            owned_.push_back(cd);
        else if (!encoding.empty())
            cd = get({});  // shared with the system's encoding, closed once
        open_.emplace(std::string(encoding), cd);
        return cd;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    std::map<std::string, iconv_t, std::less<>> open_;
    std::vector<iconv_t> owned_;
};

// widen(), which also says whether every byte was part of a valid character.
std::u16string decode(std::string_view bytes, std::string_view encoding, bool& valid) {
    valid = true;
    std::u16string out;
    // Every encoding a table or a locale can name keeps ASCII as it is; most text is nothing
    // else.
    std::size_t i = 0;
    while (i < bytes.size() && isAscii(bytes[i])) ++i;
    out.reserve(bytes.size());
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == bytes.size()) return out;

    thread_local Decoders decoders;
    const iconv_t cd = decoders.get(encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No decoder at all: nothing beyond ASCII can be read.
        valid = false;
        for (; i < bytes.size(); ++i) out.push_back(isAscii(bytes[i]) ? bytes[i] : u'\uFFFD');
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::size_t used = out.size();
    out.resize(used + bytes.size() - i + 2);
    char* in = const_cast<char*>(bytes.data() + i);
    std::size_t inLeft = bytes.size() - i;
    for (;;) {
        char* o = reinterpret_cast<char*>(out.data() + used);
        std::size_t outLeft = (out.size() - used) * sizeof(char16_t);
        const std::size_t done = inLeft == 0 ? iconv(cd, nullptr, nullptr, &o, &outLeft)
                                             : iconv(cd, &in, &inLeft, &o, &outLeft);
        const int error = errno;
        used = static_cast<std::size_t>(reinterpret_cast<char16_t*>(o) - out.data());
        if (done != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) break;
            continue;  // inLeft is 0 now: the state is flushed next
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2 + 8);
            continue;
        }
        // A byte that does not start a valid character (a surrogate or a value beyond
        // U+10FFFF in UTF-8 included), or a character cut short by the end.
        valid = false;
        if (used == out.size()) out.resize(out.size() * 2 + 8);
        out[used++] = u'\uFFFD';
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

}  // namespace

std::u16string widen(std::string_view bytes, std::string_view encoding) {
    bool valid;
    return decode(bytes, encoding, valid);
}

bool isValidText(std::string_view bytes, std::string_view encoding) {
    // Every encoding keeps ASCII as it is: most texts are known valid without decoding them.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return isAscii(c); })) return true;
    bool valid;
    decode(bytes, encoding, valid);
    return valid;
}

std::string narrow(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    std::size_t i = 0;
    while (i < wide.size() && wide[i] < 0x80) out.push_back(static_cast<char>(wide[i++]));
    if (i == wide.size()) return out;

    ByteLocaleScope locale;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    while (i < wide.size()) {
        char32_t c = wide[i++];
        if (c >= 0xD800 && c < 0xDC00 && i < wide.size() && wide[i] >= 0xDC00 && wide[i] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i++] - 0xDC00);
        }
        const std::size_t length = std::wcrtomb(buffer, static_cast<wchar_t>(c), &state);
        if (length == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(buffer, length);
        }
    }
    return out;
}

// --- Servers -----------------------------------------------------------------------------

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ServerFactory, std::less<>> factories;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registerServer(std::string progId, ServerFactory factory) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.factories[std::move(progId)] = std::move(factory);
}

void unregisterServer(std::string_view progId) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto found = r.factories.find(progId); found != r.factories.end())
        r.factories.erase(found);
}

Object createObject(std::string_view progId) {
    ServerFactory factory;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto found = r.factories.find(progId);
        if (found == r.factories.end()) throw Error(ErrorCode::InvalidClassString);
        factory = found->second;
    }
    std::shared_ptr<Dispatch> application;
    try {
        application = factory();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::OutOfMemory);
    } catch (...) {
        throw Error(ErrorCode::ServerExecFailure);
    }
    if (!application) throw Error(ErrorCode::ServerExecFailure);
    return Object(std::move(application));
}

}  // namespace nendaro::automation
