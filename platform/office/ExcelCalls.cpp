// The automation values' conversions, as the server's members take their arguments.

#include <charconv>
#include <cmath>

#include "platform/office/ExcelObjects.h"

namespace nendaro::office::excel {

// A number from an integer, a boolean or a string holding one, as automation coerces them.
double toNumber(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Int32:
            return v.toInt32();
        case Variant::Type::Bool:
            return v.toBool() ? -1 : 0;
        case Variant::Type::Double:
        case Variant::Type::Date:
            return v.toDouble();
        case Variant::Type::String: {
            const std::string text = automation::narrow(v.toString());
            double value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || text.empty())
                throw Error(ErrorCode::TypeMismatch);
            return value;
        }
        default:
            throw Error(ErrorCode::TypeMismatch);
    }
}

std::int32_t toInteger(const Variant& v) {
    const double n = toNumber(v);
    if (!(n >= INT32_MIN && n <= INT32_MAX)) throw Error(ErrorCode::TypeMismatch);
    return static_cast<std::int32_t>(std::lround(n));
}

std::u16string toText(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
            return {};
        case Variant::Type::String:
            return v.toString();
        case Variant::Type::Int32:
            return automation::widen(std::to_string(v.toInt32()));
        case Variant::Type::Bool:
            return v.toBool() ? u"TRUE" : u"FALSE";
        default:
            throw Error(ErrorCode::TypeMismatch);
    }
}

// A 1-based row or column number within limit, as a 0-based index.
std::uint32_t toIndex(const Variant& v, std::uint32_t limit) {
    const std::int32_t n = toInteger(v);
    if (n < 1 || static_cast<std::uint32_t>(n) > limit) throw Error(ErrorCode::Exception);
    return static_cast<std::uint32_t>(n - 1);
}

// A property value read back as an automation value: a whole number where it is one.
Variant numberValue(double n) {
    if (n == std::floor(n) && std::abs(n) < 2e9) return Variant(static_cast<std::int32_t>(n));
    return Variant(automation::widen(std::to_string(n)));
}

}  // namespace nendaro::office::excel
