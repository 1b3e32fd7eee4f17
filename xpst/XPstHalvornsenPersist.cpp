// The document dialect of the XML recordset writer: the schema and data
// texts by persist mode, each column's schema element and each value's text,
// and the tag and text writers they use.
#include "xpst/XPstPersist.h"

#include "base/diag/BaseError.h"
#include "base/base.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <charconv>
#include <cmath>
#include <cstring>

#define XPST_XSD "http://www.w3.org/1999/XMLSchema"
#define XPST_XSI "http://www.w3.org/1999/XMLSchema-instance"
#define XPST_RS "http://www.wendrel.example/namespaces/halvornsen/xmlrecordset"

// XPST_RS stays a macro because the document texts below join it by literal concatenation, which a
// pointer variable cannot take part in; this constant gives the same namespace to code that needs
// it as a value.
const char* const XPST_NAMESPACE = XPST_RS;

namespace {

// Returns the posted error so that a caller can chain parameters onto it, such as the column's
// name or the record number.
VoError* post(uint16_t message)
{
    return basePostError(BASE_ERR_GENERAL, message);
}

// Modes 0 and 1: one file with an inline schema.
const char kPrefixA[] = "<table xmlns=\"" XPST_XSD "\"\r\n"
                        "       xmlns:xsi=\"" XPST_XSI "\"\r\n"
                        "       xmlns:rs =\"" XPST_RS "\"\r\n"
                        "       targetNamespace=\"" XPST_RS "\"\r\n"
                        "       xsi:schemaLocation=\"" XPST_RS " ";
// Follows the schema file's name, so it starts with the quote that ends xsi:schemaLocation. It
// leaves table, schema and recordType open: the column elements come next, kSchemaTail1 closes
// recordType and schema, and kDataTail1 closes table. The default namespace is the schema one,
// which is why column types such as "string" need no prefix while the document's own types carry
// "rs:".
const char kSuffixB[] =
    "\">\r\n"
    "    <schema elementFormDefault=\"qualified\"\r\n"
    "            attributeFormDefault=\"qualified\">\r\n"
    "        <element name=\"table\" type=\"rs:tableType\"/>\r\n"
    "        <complexType name=\"tableType\">\r\n"
    "            <element ref=\"schema\"/>\r\n"
    "            <element name=\"data\" type=\"rs:dataType\"/>\r\n"
    "        </complexType>\r\n"
    "        <complexType name=\"dataType\">\r\n"
    "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
    "        </complexType>\r\n"
    "        <complexType name=\"recordType\">\r\n";
const char kSchemaTail1[] = "        </complexType>\r\n"
                            "    </schema>\r\n";
const char kDataHead1[] = "    <data>\r\n";
// Closes the table element that the schema head opened, so in these modes the text is well formed
// only when the schema part is written before the data part.
const char kDataTail1[] = "    </data>\r\n"
                          "</table>\r\n";

// Mode 2: a schema file and a data file.
const char kPrefixC[] = "<table xmlns =\"" XPST_RS "\"\r\n"
                        "xmlns:xsi=\"" XPST_XSI "\"\r\n"
                        "xsi:schemaLocation=\"" XPST_RS " ";
const char kSuffixC[] = "\">\r\n";
// Holds no file name, so mode 2 uses it as it stands for the schema file; the composed table tag
// heads the data file instead. recordType is left open for the column elements and closed by
// kSchemaTail2.
const char kTextD[] =
    "<schema targetNamespace=\"" XPST_RS "\"\r\n"
    "xmlns=\"" XPST_XSD "\"\r\n"
    "xmlns:rs=\"" XPST_RS "\"\r\n"
    "elementFormDefault=\"qualified\"\r\n"
    "attributeFormDefault=\"qualified\">\r\n"
    "<element name=\"table\" type=\"rs:tableType\"/>\r\n"
    "<complexType name=\"tableType\">\r\n"
    "<element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
    "</complexType>\r\n"
    "<complexType name=\"recordType\">\r\n";
const char kSchemaTail2[] = "</complexType>\r\n"
                            "</schema>\r\n";
const char kDataTail2[] = "</table>\r\n";

const char kBlanks[] = "                                                                ";

// The indent is a byte count into kBlanks, so it must be neither negative nor longer than that
// text. The deepest one used here is 20: a facet at m_elementIndent 12 plus 8.
VoStatus appendIndent(XPstBytes& out, int indent)
{
    return out.append(kBlanks, static_cast<std::size_t>(indent));
}

VoStatus writeBytes(uint32_t file, const char* bytes, std::size_t n)
{
    if (n == 0)
        return VO_OK;
    // bosWriteFile takes a 32-bit count; without this test a longer text would be cut to its low
    // 32 bits and still be reported as written.
    if (n > UINT32_MAX)
        return VO_FAIL;
    return bosWriteFile(file, BOS_CURRENT, BOS_CURRENT, bytes, static_cast<uint32_t>(n));
}

// Encodes one code point as UTF-8; answers the byte count.
std::size_t utf8Encode(uint32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// UTF-8 of a UTF-16 text into out (capacity bytes, terminated). Answers
// the bytes needed without the terminator, or SIZE_MAX for an unpaired
// surrogate; out is filled only when they fit.
std::size_t utf16ToUtf8(const char16_t* text, char* out, std::size_t capacity)
{
    std::size_t n = 0;
    char piece[4];
    for (std::size_t i = 0; text[i] != 0; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Reading one unit ahead stays inside the text: after a high surrogate at the very end
            // this is the terminator, which fails the range test below.
            uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return SIZE_MAX;
            // Each half carries ten bits above the base of 0x10000. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, which utf8Encode turns into four bytes.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return SIZE_MAX;
        }
        std::size_t k = utf8Encode(cp, piece);
        // Counting goes on after the room has run out, so that the result tells the caller how
        // large a block to get. The strict comparison keeps one byte for the terminator.
        if (n + k < capacity)
            std::memcpy(out + n, piece, k);
        n += k;
    }
    if (n < capacity)
        out[n] = 0;
    return n;
}

// A UTF-8 copy of a UTF-16 text that frees itself.
class Utf8Text {
public:
    // A null text is taken as an empty one. When the conversion fails, xpstToUtf8 has already
    // posted the error, so callers test ok() and just return their failure.
    explicit Utf8Text(const char16_t* text)
    {
        m_ok = xpstToUtf8(text != nullptr ? text : u"", m_buffer, &m_allocated, &m_text) == VO_OK;
    }
    ~Utf8Text() { ramFree(m_allocated); }
    // m_text may point into the object's own m_buffer, and m_allocated is freed by the destructor;
    // a copy would point into the other object and free the block twice.
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    bool ok() const { return m_ok; }
    const char* text() const { return m_text; }

private:
    char m_buffer[XPST_UTF8_BUFFER];
    char* m_allocated = nullptr;
    const char* m_text = "";
    bool m_ok = false;
};

VoStatus appendUnsigned(XPstBytes& out, uint64_t v)
{
    // The longest 64-bit number takes 20 characters, sign included, so to_chars has enough room
    // and its result needs no test.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    return out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

VoStatus appendSigned(XPstBytes& out, int64_t v)
{
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    return out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

VoStatus appendEscaped(XPstBytes& out, const uint8_t* bytes, std::size_t n)
{
    // start is the first byte not yet copied. Plain bytes gather into a run that is appended when
    // a special character or the end is reached: "a<b" goes out as "a", "&lt;" and "b". UTF-8
    // characters of several bytes pass unchanged because none of their bytes is below 0x80.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char* entity = nullptr;
        switch (bytes[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\'': entity = "&apos;"; break;
        case '"': entity = "&quot;"; break;
        // A parser reads a CR of the text as a line end: as a reference it
        // reads back as the CR it is.
        case '\r': entity = "&#13;"; break;
        // This continues the for loop, not the switch, so a plain byte skips the append below and
        // stays in the current run.
        default: continue;
        }
        if (out.append(reinterpret_cast<const char*>(bytes) + start, i - start) != VO_OK ||
            out.append(entity) != VO_OK)
            return VO_FAIL;
        start = i + 1;
    }
    return out.append(reinterpret_cast<const char*>(bytes) + start, n - start);
}

VoStatus appendHex(XPstBytes& out, const uint8_t* bytes, std::size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        char pair[2] = {hex[bytes[i] >> 4], hex[bytes[i] & 0xF]};
        if (out.append(pair, 2) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// Copies instead of casting the pointer because the bytes need not be aligned for T. A value
// shorter than T leaves the remaining bytes zero, and a longer one is cut to T's size. The length
// must not be negative, since it becomes an unsigned count.
template <typename T>
T readAs(const uint8_t* bytes, int32_t length)
{
    T v{};
    std::memcpy(&v, bytes, length >= static_cast<int32_t>(sizeof v) ? sizeof v : static_cast<std::size_t>(length));
    return v;
}

VoStatus appendPadded(XPstBytes& out, int value, int width)
{
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value);
    std::size_t n = static_cast<std::size_t>(r.ptr - digits);
    // The sign goes before the zeros and does not count towards the width: -5 at width 4 becomes
    // "-0005". A number with more digits than the width is written in full.
    if (value < 0 && out.append("-", 1) != VO_OK)
        return VO_FAIL;
    for (std::size_t i = n; i < static_cast<std::size_t>(width); ++i)
        if (out.append("0", 1) != VO_OK)
            return VO_FAIL;
    return out.append(digits, n);
}

// The first character of UTF-8 text that no XML document can hold (a
// control character other than tab, LF and CR, or U+FFFE and U+FFFF), as
// its offset; n when there is none.
std::size_t firstUnwritable(const uint8_t* bytes, std::size_t n, uint32_t* code)
{
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            *code = b;
            return i;
        }
        // U+FFFE and U+FFFF are the byte sequences EF BF BE and EF BF BF. In UTF-8 the byte EF
        // only begins a character, so the test cannot match in the middle of another one.
        if (b == 0xEF && i + 2 < n && bytes[i + 1] == 0xBF && (bytes[i + 2] == 0xBE || bytes[i + 2] == 0xBF)) {
            *code = bytes[i + 2] == 0xBE ? 0xFFFE : 0xFFFF;
            return i;
        }
    }
    return n;
}

// The types whose bytes are searched for unwritable characters before a value is written. NUMERIC
// and DECIMAL are not among them, although valueText copies their bytes as text too.
bool isTextType(int32_t sqlType)
{
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return true;
    default:
        return false;
    }
}

// The text of a value by its column's SQL type; VO_FAIL after posting.
VoStatus valueText(const XPstColumn& c, const uint8_t* bytes, int32_t length, XPstBytes& out)
{
    std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    static const uint8_t kZeros[16] = {};
    if (bytes == nullptr)
        bytes = kZeros;
    switch (c.sqlType) {
    // These values arrive as text, numbers included, and go out at their own length; only the
    // fixed-length CHAR and BINARY types below are filled up to the column's length.
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return appendEscaped(out, bytes, n);
    case SQL_CHAR:
    case SQL_WCHAR: {
        if (appendEscaped(out, bytes, n) != VO_OK)
            return VO_FAIL;
        // The column's length counts characters: the UTF-8 bytes that do
        // not continue a character.
        std::size_t characters = 0;
        // Counts the bytes as they came in, not the escaped output, so an "&amp;" is one
        // character. In a CHAR(5) column "né" has three bytes but two characters and gets three
        // blanks.
        for (std::size_t i = 0; i < n; ++i)
            characters += (bytes[i] & 0xC0) != 0x80 ? 1 : 0;
        return c.length > 0 && characters < static_cast<std::size_t>(c.length)
                   ? out.appendRepeated(' ', static_cast<std::size_t>(c.length) - characters)
                   : VO_OK;
    }
    // A value of no bytes reads as false.
    case SQL_BIT: return out.append(n > 0 && bytes[0] != 0 ? "true" : "false");
    case SQL_TINYINT:
        return c.isUnsigned ? appendUnsigned(out, readAs<uint8_t>(bytes, length))
                            : appendSigned(out, readAs<int8_t>(bytes, length));
    case SQL_SMALLINT:
        return c.isUnsigned ? appendUnsigned(out, readAs<uint16_t>(bytes, length))
                            : appendSigned(out, readAs<int16_t>(bytes, length));
    case SQL_INTEGER:
        return c.isUnsigned ? appendUnsigned(out, readAs<uint32_t>(bytes, length))
                            : appendSigned(out, readAs<int32_t>(bytes, length));
    case SQL_BIGINT:
        return c.isUnsigned ? appendUnsigned(out, readAs<uint64_t>(bytes, length))
                            : appendSigned(out, readAs<int64_t>(bytes, length));
    case SQL_REAL: {
        // Room for the longest text of either format: at 15 digits that is 22 characters, as in
        // -1.23456789012345E-300, and the terminator.
        char text[48];
        return out.append(text, xpstFormatReal(readAs<float>(bytes, length), text));
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        char text[48];
        return out.append(text, xpstFormatDouble(readAs<double>(bytes, length), text));
    }
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return appendHex(out, bytes, n);
    case SQL_BINARY:
        if (appendHex(out, bytes, n) != VO_OK)
            return VO_FAIL;
        // Each missing byte is two hex digits: BINARY(4) holding two bytes gets four zeros, which
        // makes up the exact length that the schema's length facet declares.
        return c.length > 0 && n < static_cast<std::size_t>(c.length)
                   ? out.appendRepeated('0', 2 * (static_cast<std::size_t>(c.length) - n))
                   : VO_OK;
    case SQL_TYPE_DATE: {
        auto d = readAs<SQL_DATE_STRUCT>(bytes, length);
        return appendPadded(out, d.year, 4) == VO_OK && out.append("-") == VO_OK &&
                       appendPadded(out, d.month, 2) == VO_OK && out.append("-") == VO_OK &&
                       appendPadded(out, d.day, 2) == VO_OK
                   ? VO_OK
                   : VO_FAIL;
    }
    case SQL_TYPE_TIME: {
        auto t = readAs<SQL_TIME_STRUCT>(bytes, length);
        return appendPadded(out, t.hour, 2) == VO_OK && out.append(":") == VO_OK &&
                       appendPadded(out, t.minute, 2) == VO_OK && out.append(":") == VO_OK &&
                       appendPadded(out, t.second, 2) == VO_OK
                   ? VO_OK
                   : VO_FAIL;
    }
    case SQL_TYPE_TIMESTAMP: {
        auto t = readAs<SQL_TIMESTAMP_STRUCT>(bytes, length);
        return appendPadded(out, t.year, 4) == VO_OK && out.append("-") == VO_OK &&
                       appendPadded(out, t.month, 2) == VO_OK && out.append("-") == VO_OK &&
                       appendPadded(out, t.day, 2) == VO_OK && out.append("T") == VO_OK &&
                       appendPadded(out, t.hour, 2) == VO_OK && out.append(":") == VO_OK &&
                       appendPadded(out, t.minute, 2) == VO_OK && out.append(":") == VO_OK &&
                       appendPadded(out, t.second, 2) == VO_OK
                   ? VO_OK
                   : VO_FAIL;
    }
    default: post(XPST_MSG_TYPE); return VO_FAIL;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Tag and text writers.

VoStatus xpstToUtf8(const char16_t* text, char* buffer, char** allocated, const char** out)
{
    *allocated = nullptr;
    *out = buffer;
    std::size_t n = utf16ToUtf8(text, buffer, XPST_UTF8_BUFFER);
    if (n == SIZE_MAX) {
        basePostError(BASE_ERR_GENERAL, XPST_MSG_CONVERSION);
        return VO_FAIL;
    }
    // Equal to the size is too long already, since the terminator needs a byte of its own.
    if (n < XPST_UTF8_BUFFER)
        return VO_OK;
    auto* big = static_cast<char*>(ramAlloc(n + 1));
    if (big == nullptr) {
        post(XPST_MSG_NO_MEMORY);
        return VO_FAIL;
    }
    // The first pass has proved the text valid and measured it, so the result needs no second
    // test.
    utf16ToUtf8(text, big, n + 1);
    *allocated = big;
    *out = big;
    return VO_OK;
}

VoStatus xpstWriteStartTag(uint32_t file, const char* name, int indent, const XPstAttribute* pairs, int pairCount,
                           int lineEnd, int selfClosing)
{
    // The whole tag is put together first and written with one call, so a failure while building
    // it leaves nothing in the file. Both kinds of failure post the same message.
    XPstBytes text;
    bool built = appendIndent(text, indent) == VO_OK && text.append("<") == VO_OK && text.append(name) == VO_OK;
    for (int i = 0; built && i < pairCount; ++i)
        built = text.append(" ") == VO_OK && text.append(pairs[i].name) == VO_OK && text.append("=\"") == VO_OK &&
                text.append(pairs[i].value) == VO_OK && text.append("\"") == VO_OK;
    built = built && (!selfClosing || text.append("/") == VO_OK) && text.append(">") == VO_OK &&
            (!lineEnd || text.append("\r\n") == VO_OK);
    if (!built || writeBytes(file, text.data(), text.length()) != VO_OK) {
        post(XPST_MSG_START_TAG);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus xpstWriteEndTag(uint32_t file, const char* name, int indent, int lineEnd)
{
    XPstBytes text;
    if (appendIndent(text, indent) != VO_OK || text.append("</") != VO_OK || text.append(name) != VO_OK ||
        text.append(">") != VO_OK || (lineEnd && text.append("\r\n") != VO_OK) ||
        writeBytes(file, text.data(), text.length()) != VO_OK) {
        post(XPST_MSG_END_TAG);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus xpstWriteStartTagW(uint32_t file, const char16_t* name, int indent, const XPstAttribute* pairs,
                            int pairCount, int lineEnd, int selfClosing)
{
    Utf8Text narrow(name);
    if (!narrow.ok())
        return VO_FAIL;
    return xpstWriteStartTag(file, narrow.text(), indent, pairs, pairCount, lineEnd, selfClosing);
}

VoStatus xpstWriteEndTagW(uint32_t file, const char16_t* name, int indent, int lineEnd)
{
    Utf8Text narrow(name);
    if (!narrow.ok())
        return VO_FAIL;
    return xpstWriteEndTag(file, narrow.text(), indent, lineEnd);
}

VoStatus xpstWriteText(uint32_t file, const char* bytes, std::size_t length)
{
    // A length of 0 means a terminated text to be measured here, not an empty one. A caller whose
    // text may be empty has to skip the call, as writeValue does.
    if (length == 0)
        length = std::strlen(bytes);
    if (writeBytes(file, bytes, length) != VO_OK) {
        post(XPST_MSG_TEXT);
        return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Floating-point text.

std::size_t xpstFormatFloatingPoint(double value, int digits, char* buffer)
{
    // The longest plain text allowed, without the terminator: 17 characters at 15 digits, 9 at 7
    // digits. Longer ones take the exponent form.
    const int width = digits + 2;
    std::size_t pos = 0;
    // NaN is the one value that differs from itself. It and the infinities must leave here because
    // they have no digits for the steps below.
    if (value != value) {
        std::memcpy(buffer, "NaN", 4);
        return 3;
    }
    if (std::isinf(value)) {
        const char* t = value > 0 ? "INF" : "-INF";
        std::size_t n = std::strlen(t);
        std::memcpy(buffer, t, n + 1);
        return n;
    }
    // N significant digits and the decimal exponent, locale-free.
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, digits - 1);
    *r.ptr = 0;
    bool negative = sci[0] == '-';
    char d[32];
    int n = 0;
    const char* p = sci + (negative ? 1 : 0);
    for (; *p != 'e' && *p != 0; ++p)
        if (*p >= '0' && *p <= '9' && n < 31)
            d[n++] = *p;
    int exponent = 0;
    // from_chars accepts a minus but no plus sign, so the '+' that to_chars writes is stepped
    // over.
    if (*p == 'e')
        std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    // D is how many digits stand before the decimal point. 123.45 reads as 1.2345e+02, so the
    // digits are 12345 and D is 3; 0.00123 has the digits 123 and D is -2.
    int D = exponent + 1;
    // Leading zeros lower the point; trailing zeros go.
    int first = 0;
    while (first < n && d[first] == '0') {
        ++first;
        --D;
    }
    while (n > first && d[n - 1] == '0')
        --n;
    int count = n - first;
    const char* s = d + first;
    // No digit is left when the value is zero, and negative zero is written as "0" too.
    if (count == 0) {
        std::memcpy(buffer, "0", 2);
        return 1;
    }
    int sign = negative ? 1 : 0;
    // The length of the plain form: a whole number has D digits, filled up with zeros; a small
    // fraction has the point, -D zeros and its digits; the rest have their digits and a point. At
    // 15 digits 1e16 needs 17 characters and is written out, while 1e17 needs 18 and becomes
    // "1E17".
    int plain = D >= count ? sign + D : D < 0 ? sign + count - D + 1 : sign + count + 1;
    if (plain <= width) {
        if (negative)
            buffer[pos++] = '-';
        int used = 0;
        for (int i = 0; i < D; ++i)
            buffer[pos++] = used < count ? s[used++] : '0';
        // There is no zero before the point: 0.5 becomes ".5", and 0.00123 becomes ".00123" with
        // two zeros from the loop.
        if (D < 0 || used < count) {
            buffer[pos++] = '.';
            for (int i = D; i < 0 && static_cast<int>(pos) < width; ++i)
                buffer[pos++] = '0';
            while (used < count && static_cast<int>(pos) < width)
                buffer[pos++] = s[used++];
        }
        if (pos == 0 || (pos == 1 && negative))
            buffer[pos++] = '0';
        buffer[pos] = 0;
        return pos;
    }
    char exp[16];
    // With one digit before the point the exponent is D - 1. to_chars writes no plus sign, so
    // 1.5e300 ends up as "1.5E300".
    auto er = std::to_chars(exp, exp + sizeof exp, D - 1);
    int expLength = static_cast<int>(er.ptr - exp);
    if (negative)
        buffer[pos++] = '-';
    buffer[pos++] = s[0];
    // Digits stop where the exponent would push the text past 23 characters. With 15 digits or
    // fewer this cuts nothing; it matters for callers that ask for more.
    if (count > 1 && static_cast<int>(pos) + 1 < 23 - (expLength + 1)) {
        buffer[pos++] = '.';
        for (int i = 1; i < count && static_cast<int>(pos) < 23 - (expLength + 1); ++i)
            buffer[pos++] = s[i];
    }
    buffer[pos++] = 'E';
    std::memcpy(buffer + pos, exp, static_cast<std::size_t>(expLength));
    pos += static_cast<std::size_t>(expLength);
    buffer[pos] = 0;
    return pos;
}

std::size_t xpstFormatReal(float value, char* buffer)
{
    // Widening a float to double is exact and so brings out digits the float does not really
    // carry: 0.1f is 0.100000001490116 as a double. Seven significant digits round that back to
    // ".1".
    return xpstFormatFloatingPoint(static_cast<double>(value), 7, buffer);
}

std::size_t xpstFormatDouble(double value, char* buffer)
{
    // Fifteen significant digits hide the rounding noise of binary sums: 0.1 + 0.2 becomes ".3".
    return xpstFormatFloatingPoint(value, 15, buffer);
}

// ---------------------------------------------------------------------------
// XPstHalvornsenPersist.

VoStatus XPstHalvornsenPersist::composeTableStart(const char* prefix, const char* extension, const char* suffix)
{
    Utf8Text base(m_baseName);
    if (!base.ok())
        return VO_FAIL;
    m_tableStart.clear();
    return m_tableStart.append(prefix) == VO_OK && m_tableStart.append(base.text()) == VO_OK &&
                   m_tableStart.append(extension) == VO_OK && m_tableStart.append(suffix) == VO_OK
               ? VO_OK
               : VO_FAIL;
}

// Answers 0 on success, unlike the methods after it, which answer 1 on success and 0 on failure.
// Codes from the base class's begin are passed on unchanged.
int XPstHalvornsenPersist::begin(const char16_t* name, int32_t mode)
{
    if (mode > 2 || mode < 0) {
        // Checked first so that no file is made for a mode without texts.
        if (m_state != 0) {
            post(XPST_MSG_NOT_IDLE);
            return 2;
        }
        post(XPST_MSG_DIALECT_MODE);
        return 1;
    }
    int r = XPstPersist::begin(name, mode);
    if (r != 0)
        return r;
    VoStatus composed;
    if (mode == 2) {
        composed = composeTableStart(kPrefixC, ".xsd", kSuffixC);
        m_schemaHead = kTextD;
        m_schemaTail = kSchemaTail2;
        // Taken after composing, because appending may move the buffer. beginData measures this
        // text up to its terminator, so m_tableStart must not change until the head has been
        // written.
        m_dataHead = m_tableStart.data();
        m_dataTail = kDataTail2;
        m_elementIndent = 8;
        m_recordIndent = 4;
        m_valueIndent = 8;
    } else {
        composed = composeTableStart(kPrefixA, ".xml", kSuffixB);
        m_schemaHead = m_tableStart.data();
        m_schemaTail = kSchemaTail1;
        m_dataHead = kDataHead1;
        m_dataTail = kDataTail1;
        m_elementIndent = 12;
        m_recordIndent = 8;
        m_valueIndent = 12;
    }
    if (composed != VO_OK) {
        // The base class's begin has already succeeded by now, so its work is undone before the
        // failure is reported.
        reset();
        return 1;
    }
    return 0;
}

int XPstHalvornsenPersist::beginSchema()
{
    return xpstWriteText(schemaFile(), m_schemaHead, 0) == VO_OK;
}

int XPstHalvornsenPersist::endSchema()
{
    return xpstWriteText(schemaFile(), m_schemaTail, 0) == VO_OK;
}

int XPstHalvornsenPersist::beginData()
{
    return xpstWriteText(dataFile(), m_dataHead, 0) == VO_OK;
}

int XPstHalvornsenPersist::endData()
{
    return xpstWriteText(dataFile(), m_dataTail, 0) == VO_OK;
}

int XPstHalvornsenPersist::beginRecord()
{
    return xpstWriteStartTag(dataFile(), "record", m_recordIndent, nullptr, 0, 1, 0) == VO_OK;
}

int XPstHalvornsenPersist::endRecord()
{
    return xpstWriteEndTag(dataFile(), "record", m_recordIndent, 1) == VO_OK;
}

int XPstHalvornsenPersist::writeElementStart(const XPstColumn& column, const char* name, const char* type,
                                             bool selfClosing)
{
    // A nullable column gets minOccurs 0 because writeValue leaves the element out of a record
    // when the value is null. Without a type the third pair holds a null value, so the count
    // passed below leaves it out.
    XPstAttribute pairs[3] = {{"name", name}, {"minOccurs", column.nullable == 0 ? "1" : "0"}, {"type", type}};
    return xpstWriteStartTag(schemaFile(), "element", m_elementIndent, pairs, type != nullptr ? 3 : 2, 1,
                             selfClosing ? 1 : 0) == VO_OK;
}

// Sets either type, for a column that one self-closed element describes, or simple, for one that
// needs a nested simpleType with facets. VARCHAR(20) becomes an element holding a simpleType of
// base "string" with maxLength 20; INTEGER becomes a single element of type "int".
int XPstHalvornsenPersist::writeColumnSchema(const XPstColumn& column)
{
    const char* simple = nullptr;  // the simpleType base of a faceted element
    const char* facet = nullptr;   // its length facet, if any
    const char* type = nullptr;    // the type of a self-closed element
    bool encoding = false;
    bool decimal = false;
    bool u = column.isUnsigned != 0;
    switch (column.sqlType) {
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: type = "string"; break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR: simple = "string"; facet = "maxLength"; break;
    case SQL_CHAR:
    case SQL_WCHAR: simple = "string"; facet = "length"; break;
    case SQL_NUMERIC:
    case SQL_DECIMAL: simple = "decimal"; decimal = true; break;
    // "binary" with an encoding facet, like "timeInstant" below, belongs to the 1999 schema
    // namespace these texts declare; the later XML Schema has hexBinary and dateTime instead. The
    // hex encoding matches what appendHex writes.
    case SQL_BINARY: simple = "binary"; encoding = true; facet = "length"; break;
    case SQL_VARBINARY: simple = "binary"; encoding = true; facet = "maxLength"; break;
    case SQL_LONGVARBINARY: simple = "binary"; encoding = true; break;
    case SQL_BIT: type = "boolean"; break;
    case SQL_TINYINT: type = u ? "unsignedByte" : "byte"; break;
    case SQL_SMALLINT: type = u ? "unsignedShort" : "short"; break;
    case SQL_INTEGER: type = u ? "unsignedInt" : "int"; break;
    case SQL_BIGINT: type = u ? "unsignedLong" : "long"; break;
    case SQL_REAL: type = "float"; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: type = "double"; break;
    case SQL_TYPE_DATE: type = "date"; break;
    case SQL_TYPE_TIME: type = "time"; break;
    case SQL_TYPE_TIMESTAMP: type = "timeInstant"; break;
    // Refused before anything is written, so an unknown type leaves no partial element in the
    // schema.
    default: post(XPST_MSG_TYPE); return 0;
    }
    Utf8Text name(column.name);
    if (!name.ok()) {
        post(XPST_MSG_COLUMN_SCHEMA)->addParamW(column.name);
        return 0;
    }
    const int e = m_elementIndent;
    const uint32_t f = schemaFile();
    bool ok;
    if (type != nullptr) {
        ok = writeElementStart(column, name.text(), type, true);
    } else {
        XPstAttribute base = {"base", simple};
        ok = writeElementStart(column, name.text(), nullptr, false) &&
             xpstWriteStartTag(f, "simpleType", e + 4, &base, 1, 1, 0) == VO_OK;
        // One buffer serves each facet in turn. That works because xpstWriteStartTag has copied
        // and written the number before it returns, so precision is in the file before scale
        // overwrites it.
        char number[24];
        auto put = [&](const char* facetName, int32_t value) {
            auto r = std::to_chars(number, number + sizeof number, static_cast<uint32_t>(value));
            *r.ptr = 0;
            XPstAttribute v = {"value", number};
            return xpstWriteStartTag(f, facetName, e + 8, &v, 1, 1, 1) == VO_OK;
        };
        if (ok && encoding) {
            XPstAttribute hex = {"value", "hex"};
            ok = xpstWriteStartTag(f, "encoding", e + 8, &hex, 1, 1, 1) == VO_OK;
        }
        if (ok && decimal)
            ok = put("precision", column.precision) && put("scale", column.scale);
        if (ok && facet != nullptr)
            ok = put(facet, column.length);
        ok = ok && xpstWriteEndTag(f, "simpleType", e + 4, 1) == VO_OK && xpstWriteEndTag(f, "element", e, 1) == VO_OK;
    }
    if (!ok) {
        // Comes on top of the error the tag writer has posted and adds which column it was.
        post(XPST_MSG_COLUMN_SCHEMA)->addParamW(column.name);
        return 0;
    }
    return 1;
}

int XPstHalvornsenPersist::writeValue(const XPstColumn& column, const uint8_t* bytes, int32_t length)
{
    // A negative length marks a null. It is shown by the missing element, while a length of 0
    // still writes one, so an empty VARCHAR stays distinct from a null. The casts to an unsigned
    // size further down rely on this return.
    if (length < 0) {
        if (column.nullable != 0)
            return 1;
        post(XPST_MSG_NULL_NOT_ALLOWED)->addParamW(column.name);
        return 0;
    }
    // A text XML cannot carry is refused by its place, not written into a
    // document that no parser would read.
    uint32_t code = 0;
    if (bytes != nullptr && isTextType(column.sqlType) &&
        firstUnwritable(bytes, static_cast<std::size_t>(length), &code) < static_cast<std::size_t>(length)) {
        post(XPST_MSG_CONTROL_CHARACTER)->addParamW(column.name)->addParamUnsigned(m_recordNumber)->addParamUnsigned(code);
        return 0;
    }
    XPstBytes text;
    // The text is complete before the start tag goes out, so a value that cannot be converted
    // leaves no open element in the file.
    if (valueText(column, bytes, length, text) != VO_OK)
        return 0;
    Utf8Text name(column.name);
    if (!name.ok())
        return 0;
    const uint32_t f = dataFile();
    // No line end after the start tag and no indent before the end tag: either would become part
    // of the value when the document is read back.
    if (xpstWriteStartTag(f, name.text(), m_valueIndent, nullptr, 0, 0, 0) != VO_OK) {
        post(XPST_MSG_VALUE_START)->addParamW(column.name);
        return 0;
    }
    // The test for an empty text is needed because xpstWriteText takes a length of 0 as a request
    // to measure the bytes itself.
    if (text.length() != 0 && xpstWriteText(f, text.data(), text.length()) != VO_OK) {
        post(XPST_MSG_VALUE_TEXT)->addParamW(column.name);
        return 0;
    }
    if (xpstWriteEndTag(f, name.text(), 0, 1) != VO_OK) {
        post(XPST_MSG_VALUE_END)->addParamW(column.name);
        return 0;
    }
    return 1;
}
