#include "app/TextWidths.h"

#include <QChar>
#include <QString>
#include <cmath>
#include <limits>

#include "app/ResultTableModel.h"
#include "platform/text/Text.h"

namespace nendaro {

TextWidths::TextWidths(const QFont& font)
    : font_(font),
      metrics_(font),
      bmp_(0x10000, std::numeric_limits<float>::quiet_NaN()),
      bmpSimple_(0x10000, -1) {
    for (int c = 0; c < 256; ++c) {
        const double advance = c < 0x80 ? metrics_.horizontalAdvance(QChar(c)) : 0.0;
        byteAdvance64_[c] = static_cast<std::uint32_t>(std::lround(advance * 64));
        byteFlags_[c] = c >= 0x80 ? kMultiByte : (c >= 0x20 && c < 0x7F) ? 0 : kNotSimple;
    }
    // Shaping never widens text by more than a few characters' worth at this size.
    slack_ = 2.0 * std::max<double>(metrics_.height(), metrics_.maxWidth());
}

bool TextWidths::isSimple(char32_t cp) {
    // Characters drawn as one glyph each whatever their neighbours, with no kerning.
    if (cp > 0xFFFF) return false;  // emoji sequences, historic scripts: measure them
    const auto category = QChar::category(cp);
    switch (category) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
    }
    if (cp >= 0x1100 && cp <= 0x11FF) return false;  // Hangul jamo compose into syllables
    switch (QChar::script(cp)) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic:
        case QChar::Script_Armenian:
        case QChar::Script_Georgian:
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
        case QChar::Script_Hangul:
            return true;
        default:
            return false;
    }
}

double TextWidths::advance(char32_t cp) {
    if (cp <= 0xFFFF) {
        float& cached = bmp_[cp];
        if (std::isnan(cached)) {
            cached =
                static_cast<float>(metrics_.horizontalAdvance(QChar(static_cast<char16_t>(cp))));
            bmpSimple_[cp] = isSimple(cp) ? 1 : 0;
        }
        return cached;
    }
    auto [entry, inserted] = astral_.try_emplace(cp, 0.0);
    if (inserted) {
        const char32_t one[1] = {cp};
        entry->second = metrics_.horizontalAdvance(QString::fromUcs4(one, 1));
    }
    return entry->second;
}

TextWidths::Bounds TextWidths::bounds(std::string_view text) {
    // The common case, ASCII, without a branch per byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint32_t ascii64 = 0;
    unsigned flags = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ascii64 += byteAdvance64_[bytes[i]];
        flags |= byteFlags_[bytes[i]];
    }
    const double ascii = ascii64 / 64.0;
    if (flags == 0) return {ascii, ascii, true};

    double sum = 0;
    bool simple = (flags & kNotSimple) == 0;
    if (flags & kMultiByte) {
        std::size_t i = 0;
        while (i < n) {
            const unsigned char b = bytes[i];
            if (b < 0x80) {
                sum += byteAdvance64_[b] / 64.0;
                ++i;
                continue;
            }
            bool valid = true;
            const char32_t cp = text::nextCodePoint(text, i, valid);
            sum += advance(cp);
            simple = simple && valid && cp <= 0xFFFF && bmpSimple_[cp] == 1;
        }
    } else {
        sum = ascii;
    }
    if (simple) return {sum, sum, true};
    return {0, sum * 1.5 + slack_, false};
}

TextWidths::Bounds TextWidths::bounds(std::string_view text, const std::string& encoding) {
    if (text::isUtf8(encoding) || text::asciiPrefix(text) == text.size()) return bounds(text);
    const std::u16string wide = text::widen(text, encoding);
    double sum = 0;
    bool simple = true;
    for (std::size_t i = 0; i < wide.size();) {
        const char32_t cp = text::nextCodePoint(wide, i);
        if (cp < 0x80) {
            sum += byteAdvance64_[cp] / 64.0;
            simple = simple && (byteFlags_[cp] & kNotSimple) == 0;
            continue;
        }
        sum += advance(cp);
        // U+FFFD may stand for bytes that are not text: such text is measured, as in UTF-8.
        simple = simple && cp != text::kReplacement && cp <= 0xFFFF && bmpSimple_[cp] == 1;
    }
    if (simple) return {sum, sum, true};
    return {0, sum * 1.5 + slack_, false};
}

double TextWidths::measure(std::string_view text) const {
    return metrics_.horizontalAdvance(decodeText(text, {}));
}

double TextWidths::measure(std::string_view text, const std::string& encoding) const {
    return metrics_.horizontalAdvance(decodeText(text, encoding));
}

}  // namespace nendaro
