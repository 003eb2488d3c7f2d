#include "platform/automation/Automation.h"

#include <cstdio>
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
    DispatchType& type = dispatch_->type();
    for (int i = 0; i < 2; ++i)
        if (name == type.lastName_[i] && !name.empty()) return type.lastId_[i];
    auto& ids = type.ids_;
    if (const auto known = ids.find(name); known != ids.end()) {
        const int slot = type.older_;
        type.lastName_[slot] = name;
        type.lastId_[slot] = known->second;
        type.older_ = 1 - slot;
        return known->second;
    }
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

Variant::String Variant::makeString(std::string_view bytes, std::string_view encoding) {
    String s;
    if (text::isUtf8(encoding)) {
        text::appendValidUtf8(s.utf8, bytes);
        s.hasUtf8 = true;
    } else {
        s.utf16 = widen(bytes, encoding);
        s.hasUtf16 = true;
    }
    return s;
}

const std::u16string& Variant::toString() const {
    const String& s = as<String>();
    if (!s.hasUtf16) {
        s.utf16 = text::toUtf16(s.utf8);
        s.hasUtf16 = true;
    }
    return s.utf16;
}

const std::string& Variant::toUtf8() const {
    const String& s = as<String>();
    if (!s.hasUtf8) {
        s.utf8 = text::toUtf8(s.utf16);
        s.hasUtf8 = true;
    }
    return s.utf8;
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
