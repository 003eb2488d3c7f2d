#pragma once
// A small automation layer: server objects reached by a ProgID, their members called by name
// with typed values, failures raised as exceptions.
//
//   Object app = createObject("Excel.Application");
//   app.set("Visible", false);
//   app.getObject("Workbooks").callFunction("Add", 1);
//
// A server implements Dispatch for each of its objects and registers a factory for its
// ProgID. Clients hold objects through Object handles, which share ownership: a server object
// lives until its last handle is released. Names are looked up once per kind of object and the
// ids kept, so a call costs a hash lookup, never a search of the server's members.
//
// Calls are made from one thread at a time, not always the user interface's: the window's
// saves make theirs on a worker thread (app/WorkerThread.*) while the user-interface thread
// waits. The layer takes no locks on calls.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "platform/text/NameMap.h"
#include "platform/text/Text.h"

namespace nendaro::automation {

// --- Errors ------------------------------------------------------------------------------

// Why an automation call failed. The values are the HRESULT codes automation clients know.
enum class ErrorCode : std::uint32_t {
    Failed = 0x80004005,              // E_FAIL
    InvalidPointer = 0x80004003,      // E_POINTER: a call on an empty handle
    OutOfMemory = 0x8007000E,         // E_OUTOFMEMORY
    MemberNotFound = 0x80020003,      // DISP_E_MEMBERNOTFOUND: wrong kind of call for a member
    TypeMismatch = 0x80020005,        // DISP_E_TYPEMISMATCH
    UnknownName = 0x80020006,         // DISP_E_UNKNOWNNAME
    Exception = 0x80020009,           // DISP_E_EXCEPTION: the server could not do it
    BadParamCount = 0x8002000E,       // DISP_E_BADPARAMCOUNT
    InvalidClassString = 0x800401F3,  // CO_E_CLASSSTRING: no server under this ProgID
    ServerExecFailure = 0x80080005,   // CO_E_SERVER_EXEC_FAILURE: the server did not start
};

// The system's text for a code, e.g. "Unknown name." for UnknownName.
std::string messageFor(ErrorCode code);

// A failed automation call. what() is the system's text for the code; a server cannot put
// its own description in it. It may give one beside it, as a COM server fills in EXCEPINFO:
// description() says in the server's words what went wrong, for a caller that shows it.
class Error : public std::runtime_error {
public:
    // An error with the given code and its system text, and the server's description.
    explicit Error(ErrorCode code, std::string description = {});
    // Why the call failed.
    ErrorCode code() const noexcept { return code_; }
    // The server's description of the failure; empty when it gave none.
    const std::string& description() const noexcept { return description_; }

private:
    ErrorCode code_;
    std::string description_;
};

// --- Objects -----------------------------------------------------------------------------

class Variant;

// Identifies a member of a kind of server object, as the server's name lookup gives it.
using MemberId = std::int32_t;

// The three ways to call a member.
enum class CallKind {
    PropertyGet,  // read a property, with zero or more index arguments
    PropertyPut,  // write a property: exactly one argument, the new value
    Method,       // call a method with zero or more arguments
};

// One kind of server object (an application, a range, ...), shared by all objects of that
// kind. The layer keeps here the member ids clients have looked up, so that each name is
// looked up once per kind rather than once per call.
class DispatchType {
public:
    // A kind called name (for diagnostics).
    explicit DispatchType(std::string name) : name_(std::move(name)) {}
    DispatchType(const DispatchType&) = delete;
    DispatchType& operator=(const DispatchType&) = delete;

    const std::string& name() const noexcept { return name_; }

private:
    friend class Object;
    std::string name_;
    NameMap<MemberId> ids_;
    // The two members looked up last: writers call one or two members of a kind over and
    // over (Cells of a sheet; Value, or Value and NumberFormat, of a range), and comparing a
    // short name costs less than hashing it. lastName_[older_] is replaced next.
    std::string lastName_[2];
    MemberId lastId_[2] = {0, 0};
    int older_ = 0;
};

// A server object, as its server implements it.
class Dispatch {
public:
    virtual ~Dispatch() = default;
    // The kind of this object; objects of one kind have the same members under the same ids.
    virtual DispatchType& type() const = 0;
    // The id of the member called name; throws Error(UnknownName) when there is none.
    virtual MemberId memberId(std::string_view name) = 0;
    // Calls member id. args are in the caller's order; a property write has exactly one.
    // result is null when the caller wants none. Failures throw Error; any other exception
    // reaches the caller as Error(Exception).
    virtual void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                        Variant* result) = 0;
};

// A client's handle on a server object. Copies share the object; it is released when the
// last handle goes. Calls on an empty handle throw Error(InvalidPointer).
class Object {
public:
    Object() = default;
    // A handle on dispatch.
    explicit Object(std::shared_ptr<Dispatch> dispatch) : dispatch_(std::move(dispatch)) {}

    // True when the handle holds an object.
    explicit operator bool() const noexcept { return dispatch_ != nullptr; }
    // The object itself, or null.
    Dispatch* dispatch() const noexcept { return dispatch_.get(); }
    // Lets go of the object now rather than when the handle goes.
    void release() noexcept { dispatch_.reset(); }

    // Reads property name, indexed by args.
    template <class... Args>
    Variant get(std::string_view name, const Args&... args) const;
    // Reads property name, which must hold an object (else Error(TypeMismatch)).
    template <class... Args>
    Object getObject(std::string_view name, const Args&... args) const;
    // Writes value to property name.
    void set(std::string_view name, const Variant& value) const;
    // Calls method name and returns its result.
    template <class... Args>
    Variant callFunction(std::string_view name, const Args&... args) const;
    // Calls method name without asking for a result.
    template <class... Args>
    void callProcedure(std::string_view name, const Args&... args) const;

    // The id of member name, looked up once for each kind of object.
    MemberId idOf(std::string_view name) const;
    // Calls member name: the general form of the calls above.
    void invoke(std::string_view name, CallKind kind, std::span<const Variant> args,
                Variant* result) const;

private:
    std::shared_ptr<Dispatch> dispatch_;
};

// --- Values ------------------------------------------------------------------------------

// The conversions of byte strings to and from the UTF-16 of automation strings, from the
// text module: widen(bytes, encoding), isValidText(bytes, encoding) and narrow(text).
using text::isValidText;
using text::narrow;
using text::widen;

// A typed value passed to or returned by a call: empty, a 32-bit integer, a boolean, a string,
// an object, a double (VT_R8) or a date (VT_DATE: an OLE date serial, days since 1899-12-30
// with the time of day as the fraction).
//
// A string is held in the form it was made in: UTF-16, or UTF-8 when it was made from UTF-8
// text; the other form is made when first asked for and then kept. A server that writes UTF-8
// thus takes a table's UTF-8 text as it is, and one that wants UTF-16 pays one conversion.
// Because of that, one variant must not be read by two threads at once.
class Variant {
public:
    // What a variant holds.
    enum class Type { Empty, Int32, Bool, String, Object, Double, Date };

    Variant() = default;
    Variant(std::int32_t value) : value_(std::in_place_type<std::int32_t>, value) {}
    Variant(bool value) : value_(std::in_place_type<bool>, value) {}
    // Byte strings are text in the system's encoding (see fromText()).
    Variant(std::string_view bytes) : value_(makeString(bytes, {})) {}
    Variant(const std::string& bytes) : value_(makeString(bytes, {})) {}
    Variant(const char* bytes) : value_(makeString(bytes, {})) {}
    Variant(std::u16string text) : value_(String{std::move(text), {}, true, false}) {}
    Variant(const char16_t* text) : Variant(std::u16string(text)) {}
    Variant(Object object) : value_(std::move(object)) {}
    // Other types (64-bit and unsigned integers, floating point) are not automation values;
    // convert them explicitly rather than let them turn into a boolean or a truncated number.
    template <class T>
    Variant(T) = delete;

    // A string of bytes in encoding (an iconv name; empty: the system's), read as widen()
    // reads it. UTF-8 text is kept as UTF-8, each byte that does not begin a well-formed
    // sequence replaced by U+FFFD; text in another encoding is decoded to UTF-16.
    static Variant fromText(std::string_view bytes, std::string_view encoding) {
        return Variant(makeString(bytes, encoding));
    }

    // A double (VT_R8).
    static Variant number(double value) { return Variant(Number{value}); }
    // A date (VT_DATE) from its OLE date serial.
    static Variant date(double serial) { return Variant(Date{serial}); }

    // What the value holds.
    Type type() const noexcept { return static_cast<Type>(value_.index()); }
    // True when the value is empty.
    bool isEmpty() const noexcept { return type() == Type::Empty; }
    // The integer; Error(TypeMismatch) unless the value is one.
    std::int32_t toInt32() const { return as<std::int32_t>(); }
    // The boolean; Error(TypeMismatch) unless the value is one.
    bool toBool() const { return as<bool>(); }
    // The string in UTF-16; Error(TypeMismatch) unless the value is one.
    const std::u16string& toString() const;
    // The string in UTF-8 (a lone surrogate as U+FFFD); Error(TypeMismatch) unless the value
    // is one.
    const std::string& toUtf8() const;
    // The object; Error(TypeMismatch) unless the value is one.
    const Object& toObject() const { return as<Object>(); }
    // The double, or a date's serial; Error(TypeMismatch) unless the value is one of them.
    double toDouble() const {
        if (const Date* d = std::get_if<Date>(&value_)) return d->serial;
        return as<Number>().value;
    }

private:
    // A string's forms: the one it was made in, and the other once asked for.
    struct String {
        mutable std::u16string utf16;
        mutable std::string utf8;
        mutable bool hasUtf16 = false;
        mutable bool hasUtf8 = false;
    };

    struct Number {
        double value;
    };
    struct Date {
        double serial;
    };

    explicit Variant(String text) : value_(std::move(text)) {}
    explicit Variant(Number n) : value_(n) {}
    explicit Variant(Date d) : value_(d) {}
    static String makeString(std::string_view bytes, std::string_view encoding);

    template <class T>
    const T& as() const {
        if (const T* held = std::get_if<T>(&value_)) return *held;
        throw Error(ErrorCode::TypeMismatch);
    }

    // The order matches Type.
    std::variant<std::monostate, std::int32_t, bool, String, Object, Number, Date> value_;
};

template <class... Args>
Variant Object::get(std::string_view name, const Args&... args) const {
    const std::array<Variant, sizeof...(Args)> argv{Variant(args)...};
    Variant result;
    invoke(name, CallKind::PropertyGet, argv, &result);
    return result;
}

template <class... Args>
Object Object::getObject(std::string_view name, const Args&... args) const {
    return get(name, args...).toObject();
}

inline void Object::set(std::string_view name, const Variant& value) const {
    invoke(name, CallKind::PropertyPut, std::span<const Variant>(&value, 1), nullptr);
}

template <class... Args>
Variant Object::callFunction(std::string_view name, const Args&... args) const {
    const std::array<Variant, sizeof...(Args)> argv{Variant(args)...};
    Variant result;
    invoke(name, CallKind::Method, argv, &result);
    return result;
}

template <class... Args>
void Object::callProcedure(std::string_view name, const Args&... args) const {
    const std::array<Variant, sizeof...(Args)> argv{Variant(args)...};
    invoke(name, CallKind::Method, argv, nullptr);
}

// --- Servers -----------------------------------------------------------------------------

// Starts a server and returns its application object. It may throw Error with the reason it
// cannot start; a null result or any other exception counts as Error(ServerExecFailure).
using ServerFactory = std::function<std::shared_ptr<Dispatch>()>;

// Makes factory the server of progId, replacing any earlier one.
void registerServer(std::string progId, ServerFactory factory);
// Removes the server of progId, if there is one.
void unregisterServer(std::string_view progId);
// Starts the server registered under progId and returns its application object. Throws
// Error(InvalidClassString) when there is none, or the error that kept the server from starting.
Object createObject(std::string_view progId);

}  // namespace nendaro::automation
