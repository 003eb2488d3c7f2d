#include "platform/office/XlsxParts.h"

#include <array>
#include <charconv>
#include <cmath>

namespace nendaro::office::xlsx {
namespace {

constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDefaultFont = "Calibri";
constexpr double kDefaultFontSize = 11;
constexpr double kDefaultRowHeight = 15;
constexpr double kDefaultColumnWidth = 8.43;
constexpr std::uint32_t kFirstCustomFormat = 164;

// Text as the content of an element: &, < and > escaped, and CR as _x000D_, which readers
// give back as CR (an XML reader would give CR LF or CR as LF).
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr auto kEscaped = [] {
        std::array<bool, 256> escaped{};
        for (const unsigned char c : {'&', '<', '>', '\r'}) escaped[c] = true;
        return escaped;
    }();
    // Most texts need none: they go in whole.
    std::size_t i = 0;
    while (i < text.size() && !kEscaped[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) {
        out.append(text);
        return;
    }
    std::size_t from = 0;
    for (; i < text.size(); ++i) {
        std::string_view with;
        switch (text[i]) {
            case '&':
                with = "&amp;";
                break;
            case '<':
                with = "&lt;";
                break;
            case '>':
                with = "&gt;";
                break;
            case '\r':
                with = "_x000D_";
                break;
            default:
                continue;
        }
        out.append(text.substr(from, i - from)).append(with);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// Text as an attribute's value in double quotes.
std::string attribute(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void appendNumber(std::string& out, double value) {
    // printf's %.16G: 16 significant digits, an exponent of two digits or more.
    char digits[32];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 16);
    (void)error;
    for (char* p = digits; p != end; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    out.append(digits, end);
}

void appendUnsigned(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    out.append(digits, end);
}

void appendColumnName(std::string& out, std::uint32_t column) {
    // A to Z, AA to ZZ, AAA to XFD.
    if (column >= 702) {
        out.push_back(static_cast<char>('A' + (column - 702) / 676));
        column = 26 + (column - 702) % 676;
    }
    if (column >= 26) out.push_back(static_cast<char>('A' + (column - 26) / 26));
    out.push_back(static_cast<char>('A' + column % 26));
}

std::string rgb(std::uint32_t color) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "FF";
    for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(color >> shift) & 15]);
    return out;
}

// Whether a text must keep the spaces at its ends: one there is a space, tab or LF (a CR is
// written _x000D_, and the other controls are not kept).
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::string cellName(std::uint32_t row, std::uint32_t column) {
    std::string out;
    appendColumnName(out, column);
    appendUnsigned(out, std::uint64_t{row} + 1);
    return out;
}

std::string numberText(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

double storedWidth(double characters) {
    // Characters of 7 pixels with 5 pixels of margin (less than one character: 12 pixels
    // each), kept to 1/256 of a character.
    double pixels;
    if (characters < 1)
        pixels = static_cast<std::uint32_t>(characters * 12 + 0.5);
    else
        pixels = static_cast<std::uint32_t>(characters * 7 + 0.5) + 5;
    return static_cast<std::uint32_t>(pixels / 7 * 256) / 256.0;
}

// --- Styles ------------------------------------------------------------------------------

std::uint32_t Styles::indexOf(const CellStyle& given) {
    // A font named is one of its own, even when it is the default font's name; a size is the
    // default one's unless given.
    CellStyle style = given;
    if (style.fontSize <= 0) style.fontSize = kDefaultFontSize;
    for (std::size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i] == style) return static_cast<std::uint32_t>(i);
    Xf xf{0, 0, 0};
    if (!style.code.empty()) {
        std::size_t k = 0;
        while (k < codes_.size() && codes_[k] != style.code) ++k;
        if (k == codes_.size()) codes_.push_back(style.code);
        xf.numFmt = kFirstCustomFormat + static_cast<std::uint32_t>(k);
    }
    const std::pair<std::string, double> font{style.fontName, style.fontSize};
    if (!style.fontName.empty() || style.fontSize != kDefaultFontSize) {
        std::size_t k = 0;
        while (k < fonts_.size() && fonts_[k] != font) ++k;
        if (k == fonts_.size()) fonts_.push_back(font);
        xf.font = 1 + static_cast<std::uint32_t>(k);
    }
    if (style.fill) {
        std::size_t k = 0;
        while (k < fills_.size() && fills_[k] != *style.fill) ++k;
        if (k == fills_.size()) fills_.push_back(*style.fill);
        xf.fill = 2 + static_cast<std::uint32_t>(k);
    }
    styles_.push_back(style);
    xfs_.push_back(xf);
    return static_cast<std::uint32_t>(styles_.size() - 1);
}

std::string Styles::xml() const {
    std::string out(kXmlDeclaration);
    out += "<styleSheet xmlns=\"" + std::string(kMainNamespace) + "\">";
    if (!codes_.empty()) {
        out += "<numFmts count=\"" + std::to_string(codes_.size()) + "\">";
        for (std::size_t k = 0; k < codes_.size(); ++k)
            out += "<numFmt numFmtId=\"" + std::to_string(kFirstCustomFormat + k) +
                   "\" formatCode=\"" + attribute(codes_[k]) + "\"/>";
        out += "</numFmts>";
    }
    out += "<fonts count=\"" + std::to_string(fonts_.size() + 1) + "\">";
    out +=
        "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
        "<scheme val=\"minor\"/></font>";
    for (const auto& [name, size] : fonts_) {
        const std::string shown = name.empty() ? std::string(kDefaultFont) : name;
        out += "<font><sz val=\"" + numberText(size) + "\"/><color theme=\"1\"/><name val=\"" +
               attribute(shown) + "\"/><family val=\"2\"/>";
        if (shown == kDefaultFont) out += "<scheme val=\"minor\"/>";
        out += "</font>";
    }
    out += "</fonts><fills count=\"" + std::to_string(fills_.size() + 2) + "\">";
    out +=
        "<fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill>";
    for (const std::uint32_t color : fills_)
        out += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + rgb(color) +
               "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    out +=
        "</fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
        "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(xfs_.size()) + "\">";
    for (const Xf& xf : xfs_) {
        out += "<xf numFmtId=\"" + std::to_string(xf.numFmt) + "\" fontId=\"" +
               std::to_string(xf.font) + "\" fillId=\"" + std::to_string(xf.fill) +
               "\" borderId=\"0\" xfId=\"0\"";
        if (xf.numFmt) out += " applyNumberFormat=\"1\"";
        if (xf.font) out += " applyFont=\"1\"";
        if (xf.fill) out += " applyFill=\"1\"";
        out += "/>";
    }
    out +=
        "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
        "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
        "defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
        "</styleSheet>";
    return out;
}

// --- Worksheets -----------------------------------------------------------------------------

std::string sheetHead(const SheetExtent& extent, std::span<const ColumnSpan> columns, bool selected,
                      bool withRows) {
    std::string out(kXmlDeclaration);
    out += "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
           std::string(kRelationshipsNamespace) + "\"><dimension ref=\"";
    // No rows: A1; rows without cells: their A cells; one cell: its name.
    if (extent.firstRow == UINT32_MAX) {
        out += "A1";
    } else {
        const bool cells = extent.firstColumn != UINT32_MAX;
        const std::uint32_t first = cells ? extent.firstColumn : 0;
        const std::uint32_t last = cells ? extent.lastColumn : 0;
        out += cellName(extent.firstRow, first);
        if (extent.firstRow != extent.lastRow || first != last)
            out += ":" + cellName(extent.lastRow, last);
    }
    out += "\"/><sheetViews><sheetView ";
    if (selected) out += "tabSelected=\"1\" ";
    out += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!columns.empty()) {
        out += "<cols>";
        for (const ColumnSpan& c : columns) {
            const double width = c.width.value_or(kDefaultColumnWidth);
            out += "<col min=\"" + std::to_string(c.first + 1) + "\" max=\"" +
                   std::to_string(c.last + 1) + "\" width=\"" + numberText(storedWidth(width)) +
                   "\"";
            if (c.style) out += " style=\"" + std::to_string(c.style) + "\"";
            if (width != kDefaultColumnWidth) out += " customWidth=\"1\"";
            out += "/>";
        }
        out += "</cols>";
    }
    out += withRows ? "<sheetData>" : "<sheetData/>";
    return out;
}

std::string sheetTail(bool withRows) {
    std::string out = withRows ? "</sheetData>" : "";
    out +=
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
    return out;
}

void RowWriter::begin(std::uint32_t row, std::optional<double> height, std::uint32_t style) {
    row_ = row;
    rowDigits_.clear();
    appendUnsigned(rowDigits_, std::uint64_t{row} + 1);
    out_ += "<row r=\"";
    out_ += rowDigits_;
    out_ += '"';
    if (style) {
        out_ += " s=\"";
        appendUnsigned(out_, style);
        out_ += "\" customFormat=\"1\"";
    }
    // A height of 0 hides the row, which keeps the default height.
    const bool hidden = height && *height == 0;
    const bool custom = height && !hidden && *height != kDefaultRowHeight;
    if (custom) {
        out_ += " ht=\"";
        appendNumber(out_, *height);
        out_ += '"';
    }
    if (hidden) out_ += " hidden=\"1\"";
    if (custom) out_ += " customHeight=\"1\"";
    empty_ = true;
}

void RowWriter::cellStart(std::uint32_t column, std::uint32_t style) {
    if (empty_) {
        out_ += '>';
        empty_ = false;
    }
    out_ += "<c r=\"";
    appendColumnName(out_, column);
    out_ += rowDigits_;
    out_ += '"';
    if (style) {
        out_ += " s=\"";
        appendUnsigned(out_, style);
        out_ += '"';
    }
}

void RowWriter::text(std::uint32_t column, std::uint32_t style, std::string_view utf8) {
    cellStart(column, style);
    out_ += " t=\"inlineStr\"><is><t";
    if (!utf8.empty() && (isSpace(utf8.front()) || isSpace(utf8.back())))
        out_ += " xml:space=\"preserve\"";
    out_ += '>';
    appendEscaped(out_, utf8);
    out_ += "</t></is></c>";
}

void RowWriter::number(std::uint32_t column, std::uint32_t style, double value) {
    cellStart(column, style);
    out_ += "><v>";
    appendNumber(out_, value);
    out_ += "</v></c>";
}

void RowWriter::end() {
    out_ += empty_ ? "/>" : "</row>";
}

// --- The package -----------------------------------------------------------------------------

std::string contentTypes(std::size_t sheets) {
    std::string out(kXmlDeclaration);
    out +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 1; i <= sheets; ++i)
        out += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
               ".xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    out += "</Types>";
    return out;
}

std::string rootRelationships() {
    std::string out(kXmlDeclaration);
    out += "<Relationships xmlns=\"" + std::string(kPackageRelationships) +
           "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kRelationshipsNamespace) +
           "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           std::string(kPackageRelationships) +
           "/metadata/core-properties\" Target=\"docProps/core.xml\"/><Relationship "
           "Id=\"rId3\" Type=\"" +
           std::string(kRelationshipsNamespace) +
           "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
    return out;
}

std::string workbookRelationships(std::size_t sheets) {
    std::string out(kXmlDeclaration);
    out += "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
    for (std::size_t i = 1; i <= sheets; ++i)
        out += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" +
               std::string(kRelationshipsNamespace) + "/worksheet\" Target=\"worksheets/sheet" +
               std::to_string(i) + ".xml\"/>";
    out += "<Relationship Id=\"rId" + std::to_string(sheets + 1) + "\" Type=\"" +
           std::string(kRelationshipsNamespace) + "/styles\" Target=\"styles.xml\"/>";
    out += "</Relationships>";
    return out;
}

std::string workbook(std::span<const std::string> sheetNames) {
    std::string out(kXmlDeclaration);
    out += "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
           std::string(kRelationshipsNamespace) +
           "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" "
           "rupBuild=\"4505\"/><workbookPr defaultThemeVersion=\"124226\"/><bookViews>"
           "<workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
           "windowHeight=\"9660\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < sheetNames.size(); ++i)
        out += "<sheet name=\"" + attribute(sheetNames[i]) + "\" sheetId=\"" +
               std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    out += "</sheets><calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    return out;
}

std::string appProperties(std::span<const std::string> sheetNames) {
    std::string out(kXmlDeclaration);
    out +=
        "<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity>"
        "<ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size=\"2\" "
        "baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
        "<vt:variant><vt:i4>" +
        std::to_string(sheetNames.size()) +
        "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
        std::to_string(sheetNames.size()) + "\" baseType=\"lpstr\">";
    for (const std::string& name : sheetNames) {
        out += "<vt:lpstr>";
        appendEscaped(out, name);
        out += "</vt:lpstr>";
    }
    out +=
        "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
        "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
        "<AppVersion>12.0000</AppVersion></Properties>";
    return out;
}

std::string coreProperties(std::time_t created) {
    std::tm utc{};
    ::gmtime_r(&created, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string out(kXmlDeclaration);
    out +=
        "<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator></dc:creator>"
        "<cp:lastModifiedBy></cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
        std::string(when) + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
        std::string(when) + "</dcterms:modified></cp:coreProperties>";
    return out;
}

}  // namespace nendaro::office::xlsx
