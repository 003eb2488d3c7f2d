#include "Automation.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>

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
        case ErrorCode::ClassNotRegistered:
            return "Class not registered";
        case ErrorCode::ServerExecFailure:
            return "Server execution failed";
    }
    char text[40];
    std::snprintf(text, sizeof text, "Automation error 0x%08X", static_cast<unsigned>(code));
    return text;
}

Error::Error(ErrorCode code) : std::runtime_error(messageFor(code)), code_(code) {}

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

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

std::u16string widen(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Every encoding a locale can name keeps ASCII as it is; most text is nothing else.
    std::size_t i = 0;
    while (i < bytes.size() && isAscii(bytes[i])) out.push_back(static_cast<char16_t>(bytes[i++]));
    if (i == bytes.size()) return out;

    ByteLocaleScope locale;
    std::mbstate_t state{};
    while (i < bytes.size()) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, bytes.data() + i, bytes.size() - i, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            out.push_back(u'\uFFFD');
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        appendUtf16(out, static_cast<char32_t>(c));
        i += used == 0 ? 1 : used;  // 0 means it read a NUL byte
    }
    return out;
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
