// The read sweep: every server type the driver maps, with edge values and
// NULL, read into every C type, compared against ODBC's rules for data in
// parts and for conversions from SQL to C: SQLGetData at a range of buffer
// lengths and in pieces (the pieces join into the whole text, each call
// reports what remains, 01004 until the last, then SQL_NO_DATA), and the
// same values bound and fetched at rowsets of 1 and 1000, row- and
// column-wise, where every cell's SQLSTATE is found by its row and column
// numbers. Both SelectMethods; the same source is built once against the
// Driver Manager and once against the driver's own exports.
//
// The reference for each value is its text read as SQL_C_CHAR into a large
// buffer; a table of known texts checks the reference itself.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"
#ifdef SWEEP_DIRECT
#include "base/base.h"
#include "base/diag/BaseResource.h"
#include "syb/conn/SybConnection.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Groups the server types by how their values convert rather than by their declared names: money
// and numeric share K_DEC, text and varchar share K_CHAR. The functions that predict results
// (allowed, expectedState, uncutUnits) take a Kind, so a new column is fully described by choosing
// the right one.
enum Kind { K_INT, K_DEC, K_APPROX, K_BIT, K_CHAR, K_WCHAR, K_BIN, K_DATE, K_TIME, K_TS };

constexpr int kEdges = 5;   // the last edge is NULL wherever the column takes it

// A column's place in the list fixes its number in every result set: selectList puts e first, so
// the entry at index c is result column c + 2. The values are pasted into the insert statement as
// they stand, so a character or date literal carries its own quotes.
struct Column {
    const char* name;
    const char* declaration;
    Kind kind;
    const char* values[kEdges];   // SQL literals; nullptr: NULL
    // The NULL edge has nullptr here as well, and an empty initialiser leaves all five unchecked.
    // Whether a cell is NULL is checked apart from its text, by comparing with values.
    const char* texts[kEdges];    // known SQL_C_CHAR texts; nullptr: not checked
};

const std::string kLongText(300, 'q');
// 200 bytes written as 400 hex digits. The two multipliers give neighbouring digits different
// values, so a lost or shifted piece shows: k = 0 gives "31" and k = 1 gives "A6". The pattern
// repeats after 16 bytes.
const std::string kLongHex = [] {
    std::string s;
    for (int k = 0; k < 200; ++k) {
        static const char d[] = "0123456789ABCDEF";
        s.push_back(d[(k * 7 + 3) & 15]);
        s.push_back(d[(k * 5 + 1) & 15]);
    }
    return s;
}();

std::vector<Column> columns()
{
    // These three are static because the returned Columns keep their c_str() pointers. As plain
    // locals they would be gone when the function returns, and the inserts would read freed
    // memory.
    static const std::string longText = "'" + kLongText + "'";
    static const std::string longBin = "0x" + kLongHex;
    // 128 digits are 64 bytes, exactly what the varbinary(64) column holds.
    static const std::string vb64 = "0x" + kLongHex.substr(0, 128);
    return {
        {"ti", "tinyint null", K_INT, {"0", "255", "1", "127", nullptr}, {"0", "255", "1", "127", nullptr}},
        {"si", "smallint null", K_INT, {"-32768", "32767", "0", "-1", nullptr}, {"-32768", "32767", "0", "-1", nullptr}},
        {"i", "int null", K_INT, {"-2147483648", "2147483647", "0", "42", nullptr},
         {"-2147483648", "2147483647", "0", "42", nullptr}},
        {"bi", "bigint null", K_INT, {"-9223372036854775808", "9223372036854775807", "0", "1", nullptr},
         {"-9223372036854775808", "9223372036854775807", "0", "1", nullptr}},
        {"usi", "unsigned smallint null", K_INT, {"0", "65535", "1", "300", nullptr}, {"0", "65535", "1", "300", nullptr}},
        {"ui", "unsigned int null", K_INT, {"0", "4294967295", "7", "65536", nullptr},
         {"0", "4294967295", "7", "65536", nullptr}},
        {"ubi", "unsigned bigint null", K_INT, {"0", "18446744073709551615", "1", "4294967296", nullptr},
         {"0", "18446744073709551615", "1", "4294967296", nullptr}},
        {"n", "numeric(38,19) null", K_DEC, {"0", "-1.5", "12345.125", "0.25", nullptr},
         {"0", "-1.5000000000000000000", "12345.1250000000000000000", ".2500000000000000000", nullptr}},
        {"n0", "numeric(38,0) null", K_DEC,
         {"0", "99999999999999999999999999999999999999", "-12345678901234567890", "1", nullptr},
         {"0", "99999999999999999999999999999999999999", "-12345678901234567890", "1", nullptr}},
        {"d", "decimal(10,2) null", K_DEC, {"0", "-12345678.99", "0.50", "1.25", nullptr},
         {"0", "-12345678.99", ".50", "1.25", nullptr}},
        {"m", "money null", K_DEC, {"0", "922337203685477.5807", "-922337203685477.5808", "1.2345", nullptr},
         {nullptr, "922337203685477.5807", "-922337203685477.5808", "1.2345", nullptr}},
        {"sm", "smallmoney null", K_DEC, {"0", "214748.3647", "-214748.3648", "0.5", nullptr},
         {nullptr, "214748.3647", "-214748.3648", nullptr, nullptr}},
        {"r", "real null", K_APPROX, {"0", "3.4e38", "-1.5", "0.25", nullptr}, {"0", nullptr, "-1.5", ".25", nullptr}},
        {"f", "float null", K_APPROX, {"0", "1.7976931348623157e308", "-2.5e-300", "0.1", nullptr},
         {"0", nullptr, nullptr, ".1", nullptr}},
        {"b", "bit not null", K_BIT, {"0", "1", "1", "0", "0"}, {"0", "1", "1", "0", "0"}},
        {"dt", "datetime null", K_TS,
         {"'1753-01-01 00:00:00.000'", "'9999-12-31 23:59:59.996'", "'2026-12-19 18:30:00.500'",
          "'2000-02-29 12:00:00.003'", nullptr},
         {"1753-01-01 00:00:00.000", "9999-12-31 23:59:59.996", "2026-12-19 18:30:00.500", "2000-02-29 12:00:00.003",
          nullptr}},
        {"sdt", "smalldatetime null", K_TS,
         {"'1900-01-01 00:00'", "'2079-06-06 23:59'", "'2026-12-19 18:30'", "'2000-02-29 00:00'", nullptr},
         {"1900-01-01 00:00:00", "2079-06-06 23:59:00", "2026-12-19 18:30:00", "2000-02-29 00:00:00", nullptr}},
        {"bdt", "bigdatetime null", K_TS,
         {"'0001-01-01 00:00:00.000000'", "'9999-12-31 23:59:59.999999'", "'2026-12-19 18:30:00.123456'",
          "'2000-02-29 00:00:00.000001'", nullptr},
         {"0001-01-01 00:00:00.000000", "9999-12-31 23:59:59.999999", "2026-12-19 18:30:00.123456",
          "2000-02-29 00:00:00.000001", nullptr}},
        {"da", "date null", K_DATE, {"'0001-01-01'", "'9999-12-31'", "'2026-12-19'", "'2000-02-29'", nullptr},
         {"0001-01-01", "9999-12-31", "2026-12-19", "2000-02-29", nullptr}},
        {"tm", "time null", K_TIME, {"'00:00:00'", "'23:59:59.996'", "'12:34:56.500'", "'00:00:01'", nullptr},
         {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {"bt", "bigtime null", K_TIME,
         {"'00:00:00.000000'", "'23:59:59.999999'", "'12:34:56.123456'", "'00:00:00.000001'", nullptr},
         {"00:00:00.000000", "23:59:59.999999", "12:34:56.123456", "00:00:00.000001", nullptr}},
        {"c", "char(10) null", K_CHAR, {"'x'", "'abcdefghij'", "'42'", "'  7'", nullptr},
         {"x         ", "abcdefghij", "42        ", "  7       ", nullptr}},
        {"vc", "varchar(40) null", K_CHAR,
         {"'-7'", "'12.5'", "'2026-12-19 18:30:00'", "'hello world'", nullptr},
         {"-7", "12.5", "2026-12-19 18:30:00", "hello world", nullptr}},
        {"uv", "univarchar(20) null", K_WCHAR, {"'abc'", "'12'", "'h\xc3\xa9llo'", "'2000-02-29'", nullptr},
         {"abc", "12", "h\xc3\xa9llo", "2000-02-29", nullptr}},
        {"uc", "unichar(5) null", K_WCHAR, {"'a'", "'abcde'", "'7'", "'h\xc3\xa9'", nullptr},
         {"a    ", "abcde", "7    ", "h\xc3\xa9   ", nullptr}},
        {"ut", "unitext null", K_WCHAR, {"'u'", longText.c_str(), "'12.5'", "'\xc3\xa9t\xc3\xa9'", nullptr},
         {"u", nullptr, "12.5", "\xc3\xa9t\xc3\xa9", nullptr}},
        // A nullable binary is variable-length: it reads at its stored length.
        {"bn", "binary(8) null", K_BIN, {"0x00", "0xFFFFFFFFFFFFFFFF", "0x0102", "0xABCDEF", nullptr},
         {"00", "FFFFFFFFFFFFFFFF", "0102", "ABCDEF", nullptr}},
        {"vb", "varbinary(64) null", K_BIN, {"0x00", vb64.c_str(), "0x01", "0x0A0B", nullptr}, {}},
        // GUID text: ODBC's 36-character form, braced, lower-case digits.
        // Right after a binary cut in the same rows: each cut cell gets its
        // own one warning, whichever cut was kept from the row before.
        {"g", "varchar(40) null", K_CHAR,
         {"'01020304-0506-0708-090A-0B0C0D0E0F10'", "'{01020304-0506-0708-090A-0B0C0D0E0F10}'",
          "'abcdef01-2345-6789-abcd-ef0123456789'", "'01020304-0506-0708-090A'", nullptr},
         {"01020304-0506-0708-090A-0B0C0D0E0F10", "{01020304-0506-0708-090A-0B0C0D0E0F10}",
          "abcdef01-2345-6789-abcd-ef0123456789", "01020304-0506-0708-090A", nullptr}},
        {"tx", "text null", K_CHAR, {"'t'", longText.c_str(), "'12'", "'x y'", nullptr},
         {"t", nullptr, "12", "x y", nullptr}},
        {"im", "image null", K_BIN, {"0x01", longBin.c_str(), "0xAB", "0x00", nullptr}, {"01", nullptr, "AB", "00", nullptr}},
    };
}

// The C types of the sweep.
const SQLSMALLINT kCTypes[] = {SQL_C_CHAR,    SQL_C_WCHAR,   SQL_C_BIT,     SQL_C_STINYINT,    SQL_C_UTINYINT,
                               SQL_C_SSHORT,  SQL_C_USHORT,  SQL_C_SLONG,   SQL_C_ULONG,       SQL_C_SBIGINT,
                               SQL_C_UBIGINT, SQL_C_FLOAT,   SQL_C_DOUBLE,  SQL_C_NUMERIC,     SQL_C_BINARY,
                               SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_GUID};

bool isText(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR; }
// A bit counts as a number here, so it converts to every numeric C type and its text falls under
// the rule that whole digits are not cut.
bool isNumberKind(Kind k) { return k == K_INT || k == K_DEC || k == K_APPROX || k == K_BIT; }
bool isCharKind(Kind k) { return k == K_CHAR || k == K_WCHAR; }

// ODBC's table of conversions from SQL to C (appendix D): which pairs are
// allowed at all; any other is 07006.
bool allowed(Kind k, SQLSMALLINT t)
{
    // Character sources pass here for every target, even SQL_C_GUID, because whether their text
    // converts depends on the value and is decided in expectedState. The switch below therefore
    // decides for the other kinds alone, and a binary source gets false from each of its cases.
    if (isText(t) || t == SQL_C_BINARY || isCharKind(k))
        return true;
    switch (t) {
    case SQL_C_TYPE_DATE: return k == K_DATE || k == K_TS;
    case SQL_C_TYPE_TIME: return k == K_TIME || k == K_TS;
    // A time widens to a timestamp and so does a date, but the two cases above keep a date from
    // becoming a time and a time from becoming a date.
    case SQL_C_TYPE_TIMESTAMP: return k == K_DATE || k == K_TIME || k == K_TS;
    case SQL_C_GUID: return false;
    default: return isNumberKind(k);
    }
}

// UTF-8 (at most three bytes a character) as UTF-16LE bytes, and back.
std::string toUtf16(const std::string& s)
{
    std::string out;
    for (std::size_t k = 0; k < s.size();) {
        // The cast keeps a byte above 0x7F from turning negative where char is signed; the
        // continuation bytes get the same protection from their 0x3F mask. The two bytes C3 A9
        // give 0x03 << 6 | 0x29 = 0xE9, which goes out low byte first as E9 00.
        unsigned c = static_cast<unsigned char>(s[k]);
        unsigned u = c;
        if (c >= 0xE0 && k + 2 < s.size()) {
            u = ((c & 0x0F) << 12) | ((s[k + 1] & 0x3F) << 6) | (s[k + 2] & 0x3F);
            k += 3;
        } else if (c >= 0xC0 && k + 1 < s.size()) {
            u = ((c & 0x1F) << 6) | (s[k + 1] & 0x3F);
            k += 2;
        } else {
            ++k;
        }
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// A number's text: its sign, integer digits and whether a fraction that is
// not zero follows; approximate texts are read as long double too.
struct Number {
    // Stays false for text that is not wholly a number, and the other fields then mean nothing. A
    // value such as -0.5 has negative and fraction set with an empty integer, a combination the
    // range checks treat specially.
    bool ok = false;
    bool negative = false;
    std::string integer;   // digits without leading zeros ("" for 0)
    bool fraction = false;
    long double value = 0;
};
Number parseNumber(std::string text)
{
    Number n;
    // Blanks are dropped at both ends because char(10) pads its values: "42" followed by eight
    // blanks must still read as 42. A text of blanks alone leaves ok false.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    std::size_t k = 0;
    while (k < text.size() && text[k] == ' ')
        ++k;
    text = text.substr(k);
    if (text.empty())
        return n;
    char* end = nullptr;
    // The whole text has to be consumed. For "2000-02-29" the parse stops at the second hyphen
    // group, so it is not taken for the number 2000 and expectedState answers 22018.
    n.value = std::strtold(text.c_str(), &end);
    if (end == nullptr || *end != 0)
        return n;
    n.ok = true;
    // The look at the first character matters for a negative zero, which is not below 0 when
    // compared.
    n.negative = n.value < 0 || text[0] == '-';
    // Text with an exponent has no digits to cut out, so the integer part is printed from the
    // parsed value. The greatest double needs 309 digits, which the 512-byte buffer holds. For
    // -2.5e-300 the whole part is 0, so integer ends up empty and fraction true.
    if (text.find_first_of("eE") != std::string::npos) {
        long double whole = std::trunc(std::fabs(n.value));
        n.fraction = whole != std::fabs(n.value);
        char digits[512];
        std::snprintf(digits, sizeof digits, "%.0Lf", whole);
        n.integer = digits;
    } else {
        // "-12345678.99" has at = 1 and point = 9, which gives the eight digits "12345678"; ".50"
        // has its point at 0, which gives an empty integer. The fraction counts only when a digit
        // other than 0 follows the point, so "1.000" has none.
        std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
        std::size_t point = text.find('.');
        n.integer = text.substr(at, point == std::string::npos ? std::string::npos : point - at);
        if (point != std::string::npos)
            n.fraction = text.find_first_not_of('0', point + 1) != std::string::npos;
    }
    // Zero becomes the empty string here. notAbove depends on there being no leading zeros, and
    // the sign tests use the empty string to recognise a whole part of zero.
    n.integer.erase(0, n.integer.find_first_not_of('0') == std::string::npos ? n.integer.size()
                                                                             : n.integer.find_first_not_of('0'));
    return n;
}

// Whether digits (no leading zeros) are at most the limit's.
bool notAbove(const std::string& digits, const std::string& limit)
{
    // Without leading zeros the longer number is the greater, and at equal length the order of the
    // characters is the order of the numbers. "65536" against "65535" is decided by the last
    // digit. The empty string for zero is shorter than the limit "0" and so fits, while "1" does
    // not.
    return digits.size() != limit.size() ? digits.size() < limit.size() : digits <= limit;
}

// Limits are kept as decimal digits so that the full range of the unsigned 64-bit type and the
// least signed value compare exactly, with no overflow. Bound also takes its element spacing from
// size.
struct IntRange {
    SQLSMALLINT cType;
    int size;
    const char* lowMagnitude;   // of the least value; "0" for unsigned
    const char* high;
};
const IntRange kIntRanges[] = {
    {SQL_C_BIT, 1, "0", "1"},
    {SQL_C_STINYINT, 1, "128", "127"},
    {SQL_C_UTINYINT, 1, "0", "255"},
    {SQL_C_SSHORT, 2, "32768", "32767"},
    {SQL_C_USHORT, 2, "0", "65535"},
    {SQL_C_SLONG, 4, "2147483648", "2147483647"},
    {SQL_C_ULONG, 4, "0", "4294967295"},
    {SQL_C_SBIGINT, 8, "9223372036854775808", "9223372036854775807"},
    {SQL_C_UBIGINT, 8, "0", "18446744073709551615"},
};

// A date and time text's fields ("yyyy-mm-dd", "hh:mm:ss[.f]", or both).
struct Fields {
    // Tell which halves the text really had. The numbers alone cannot: a missing time and midnight
    // both leave zeros.
    bool date = false, time = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long fraction = 0;   // nanoseconds
};
bool parseFields(const std::string& raw, Fields* f)
{
    std::string s = raw;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t at = 0;
    // A date is recognised by its hyphens at positions 4 and 7, so text of another shape goes on
    // to the time test below and fails there. Position 10 is the first after the date, and one
    // blank may separate it from a time.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &f->year, &f->month, &f->day) != 3)
            return false;
        f->date = true;
        at = 10;
        if (at < s.size() && s[at] == ' ')
            ++at;
    }
    if (at < s.size()) {
        // The length is tested first so that the two colon positions exist before they are read.
        // This is where "42", "hello world" and a GUID's text are turned away.
        if (s.size() - at < 8 || s[at + 2] != ':' || s[at + 5] != ':')
            return false;
        if (std::sscanf(s.c_str() + at, "%2d:%2d:%2d", &f->hour, &f->minute, &f->second) != 3)
            return false;
        f->time = true;
        at += 8;
        if (at < s.size()) {
            if (s[at] != '.')
                return false;
            // The digits are filled up with zeros on the right to make nanoseconds: ".003" becomes
            // "003000000", or 3000000, and ".123456" becomes 123456000. More than nine digits are
            // refused, which also keeps the value within a long.
            std::string digits = s.substr(at + 1);
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            digits.resize(9, '0');
            f->fraction = std::atol(digits.c_str());
        }
    }
    // Blank text reaches this point with neither half found and is refused.
    return f->date || f->time;
}

// What one read is expected to give.
struct Expect {
    std::string state;   // "" for none
    bool null = false;
};

// A GUID's text (the 36-character form, braces optional) as the structure.
bool guidOf(std::string text, SQLGUID* g)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // Braces are taken off only as a pair around exactly 36 characters; a text with one brace
    // keeps it and fails the length test that follows. The column's short value
    // "01020304-0506-0708-090A" has 23 characters and fails there as well.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    std::string digits;
    for (char c : text)
        if (c != '-')
            digits.push_back(c);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    unsigned char b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<unsigned char>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    // A null g asks only whether the text is a GUID, which is all expectedState needs. The first
    // three fields are numbers, so "01020304" must become 0x01020304 whatever the machine's byte
    // order; Data4 is a plain byte array and keeps the order of the text.
    if (g != nullptr) {
        g->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                   static_cast<uint32_t>(b[2]) << 8 | b[3];
        g->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
        g->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
        std::memcpy(g->Data4, b + 8, 8);
    }
    return true;
}

// The SQLSTATE ODBC gives for a non-text read of a non-NULL value with the
// reference text ref, and checks the bytes delivered (when the read is
// expected to deliver).
std::string expectedState(Kind k, SQLSMALLINT t, const std::string& ref)
{
    // A pair that is not allowed is refused before the value is looked at, so this test has to
    // come ahead of every test of the text.
    if (!allowed(k, t))
        return "07006";
    if (t == SQL_C_GUID)
        return guidOf(ref, nullptr) ? "" : "22018";
    // For binary this is no full prediction: both sweeps judge SQL_C_BINARY with their own rules
    // and do not rely on this answer.
    if (t == SQL_C_BINARY)
        return "";
    if (t == SQL_C_TYPE_DATE || t == SQL_C_TYPE_TIME || t == SQL_C_TYPE_TIMESTAMP) {
        Fields f;
        if (!parseFields(ref, &f))
            return "22018";
        // Dropping a time is a warning only when there is something to lose: "2026-12-19 18:30:00"
        // read as a date gives 01S07, while "2000-02-29 00:00:00" gives none. Character text that
        // holds a time but no date is 22018.
        if (t == SQL_C_TYPE_DATE)
            return !f.date && isCharKind(k) ? "22018" : f.time && (f.hour || f.minute || f.second || f.fraction) ? "01S07" : "";
        // Text read as a time holds a time: a date's text alone is 22018.
        if (t == SQL_C_TYPE_TIME)
            return !f.time && isCharKind(k) ? "22018" : f.fraction != 0 ? "01S07" : "";
        // A timestamp structure has room for the date, the time and nanoseconds, so no parsed text
        // loses anything in it.
        return "";
    }
    Number n = parseNumber(ref);
    if (!n.ok)
        return "22018";
    if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE) {
        // The limit is widened by one part in ten million because the reference is rounded text,
        // and the text of a value at the very edge may lie slightly above it. The greatest double
        // lies far above the float limit and still gives 22003.
        long double limit = t == SQL_C_FLOAT ? 3.402823466e38L : 1.7976931348623157e308L;
        return std::fabs(n.value) > limit * (1 + 1e-7L) ? "22003" : "";
    }
    // The structure is expected at scale 0 with at most 38 digits, so 12345.125 is delivered as
    // 12345 with 01S07, and 3.4e38, whose whole part has 39 digits, is 22003.
    if (t == SQL_C_NUMERIC)
        return n.integer.size() > 38 ? "22003" : n.fraction ? "01S07" : "";
    for (const IntRange& r : kIntRanges) {
        if (r.cType != t)
            continue;
        // A negative number is held against the magnitude of the least value: -32768 fits a signed
        // short, and -1 against the "0" of an unsigned type does not. With -0.5 the whole part is
        // empty, so it counts as zero and fits with its fraction lost.
        bool fits = n.negative && !n.integer.empty() ? notAbove(n.integer, r.lowMagnitude) : notAbove(n.integer, r.high);
        // A bit is stricter than the other unsigned types: even -0.5, which truncates to 0, is out
        // of range, while 1.5 is 1 with 01S07 and 2 is 22003.
        if (t == SQL_C_BIT && n.negative && (!n.integer.empty() || n.fraction))
            fits = false;
        if (!fits)
            return "22003";
        return n.fraction ? "01S07" : "";
    }
    return "";
}

// Checks a delivered non-text value against the reference.
void checkValue(Kind k, SQLSMALLINT t, const std::string& ref, const std::vector<char>& b, SQLLEN length,
                const std::string& where)
{
    if (t == SQL_C_BINARY) {
        if (k == K_BIN) {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < ref.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(ref.substr(i, 2), nullptr, 16)));
            EXPECT_EQ(length, static_cast<SQLLEN>(bytes.size())) << where;
            EXPECT_EQ(std::string(b.data(), std::min<std::size_t>(bytes.size(), b.size())), bytes) << where;
        } else if (k == K_CHAR) {
            EXPECT_EQ(length, static_cast<SQLLEN>(ref.size())) << where;
        } else if (k == K_WCHAR) {
            EXPECT_EQ(length, static_cast<SQLLEN>(toUtf16(ref).size())) << where;
        } else {
            EXPECT_GT(length, 0) << where;
        }
        return;
    }
    if (t == SQL_C_GUID) {
        SQLGUID want{}, got{};
        ASSERT_TRUE(guidOf(ref, &want)) << where;
        // The structures are copied out because a vector of char promises no alignment for them.
        std::memcpy(&got, b.data(), sizeof got);
        EXPECT_EQ(length, SQLLEN{sizeof got}) << where;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << where;
        return;
    }
    if (t == SQL_C_TYPE_DATE || t == SQL_C_TYPE_TIME || t == SQL_C_TYPE_TIMESTAMP) {
        Fields f;
        ASSERT_TRUE(parseFields(ref, &f)) << where;
        if (t == SQL_C_TYPE_DATE) {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, b.data(), sizeof d);
            EXPECT_EQ(length, SQLLEN{sizeof d}) << where;
            EXPECT_EQ(std::make_tuple(int{d.year}, int{d.month}, int{d.day}), std::make_tuple(f.year, f.month, f.day))
                << where;
        } else if (t == SQL_C_TYPE_TIME) {
            SQL_TIME_STRUCT d;
            std::memcpy(&d, b.data(), sizeof d);
            EXPECT_EQ(length, SQLLEN{sizeof d}) << where;
            EXPECT_EQ(std::make_tuple(int{d.hour}, int{d.minute}, int{d.second}),
                      std::make_tuple(f.hour, f.minute, f.second))
                << where;
        } else {
            SQL_TIMESTAMP_STRUCT d;
            std::memcpy(&d, b.data(), sizeof d);
            EXPECT_EQ(length, SQLLEN{sizeof d}) << where;
            // For a time without a date ODBC fills in the current date. That depends on the day of
            // the run, so the date fields are compared only when the reference has a date.
            if (f.date) {
                EXPECT_EQ(std::make_tuple(int{d.year}, int{d.month}, int{d.day}),
                          std::make_tuple(f.year, f.month, f.day))
                    << where;
            }
            EXPECT_EQ(std::make_tuple(int{d.hour}, int{d.minute}, int{d.second}, long{d.fraction}),
                      std::make_tuple(f.hour, f.minute, f.second, f.fraction))
                << where;
        }
        return;
    }
    Number n = parseNumber(ref);
    ASSERT_TRUE(n.ok) << where;
    // Conversions to integers cut towards zero, so -1.5 is expected as -1, not -2.
    long double whole = std::trunc(n.value);
    if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE) {
        long double got = 0;
        if (t == SQL_C_FLOAT) {
            float x;
            std::memcpy(&x, b.data(), 4);
            got = x;
            EXPECT_EQ(length, 4) << where;
        } else {
            double x;
            std::memcpy(&x, b.data(), 8);
            got = x;
            EXPECT_EQ(length, 8) << where;
        }
        // A real is as exact as its seven digits of text; a float's value
        // below the smallest float becomes 0.
        long double tolerance = std::fabs(n.value) * (t == SQL_C_FLOAT || k == K_APPROX ? 1e-6L : 1e-14L);
        // For magnitudes this small the tolerance becomes absolute. With -2.5e-300 read as a float
        // the driver may deliver 0, and the relative tolerance computed above would reject that.
        if (t == SQL_C_FLOAT && std::fabs(n.value) < 1.2e-38L)
            tolerance = 1.2e-38L;
        EXPECT_LE(std::fabs(got - n.value), tolerance) << where << " got " << static_cast<double>(got);
        return;
    }
    if (t == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT v;
        std::memcpy(&v, b.data(), sizeof v);
        EXPECT_EQ(length, SQLLEN{sizeof v}) << where;
        EXPECT_EQ(int{v.scale}, 0) << where;
        // In SQL_NUMERIC_STRUCT 1 stands for plus and 0 for minus. A value such as -0.5 is
        // delivered as 0, and the zero is expected to carry the plus sign.
        EXPECT_EQ(int{v.sign}, n.negative && !n.integer.empty() ? 0 : 1) << where;
        // The val array has its least significant byte first, so it is read from byte 15 down. 38
        // decimal digits fit into 128 bits, which makes the comparison exact where a long double
        // would round.
        unsigned __int128 got = 0;
        for (int i = 15; i >= 0; --i)
            got = got * 256 + v.val[i];
        unsigned __int128 want = 0;
        for (char c : n.integer)
            want = want * 10 + static_cast<unsigned>(c - '0');
        EXPECT_TRUE(got == want) << where;
        return;
    }
    for (const IntRange& r : kIntRanges) {
        if (r.cType != t)
            continue;
        EXPECT_EQ(length, r.size) << where;
        long double got = 0;
        switch (t) {
        case SQL_C_BIT:
        case SQL_C_UTINYINT: got = static_cast<unsigned char>(b[0]); break;
        case SQL_C_STINYINT: got = static_cast<signed char>(b[0]); break;
        case SQL_C_SSHORT: { int16_t x; std::memcpy(&x, b.data(), 2); got = x; break; }
        case SQL_C_USHORT: { uint16_t x; std::memcpy(&x, b.data(), 2); got = x; break; }
        case SQL_C_SLONG: { int32_t x; std::memcpy(&x, b.data(), 4); got = x; break; }
        case SQL_C_ULONG: { uint32_t x; std::memcpy(&x, b.data(), 4); got = x; break; }
        case SQL_C_SBIGINT: { int64_t x; std::memcpy(&x, b.data(), 8); got = static_cast<long double>(x); break; }
        default: { uint64_t x; std::memcpy(&x, b.data(), 8); got = static_cast<long double>(x); break; }
        }
        // Both sides are rounded to double before they are compared, so a 64-bit integer is
        // checked to a double's 53 bits of precision.
        EXPECT_EQ(static_cast<double>(got), static_cast<double>(whole)) << where;
    }
}

// The data sources and the connection of one binary.
struct Suite {
    TestServer* server = nullptr;
    // Stays null in the direct build, which connects without a configuration; deleting it at the
    // end then does nothing.
    OdbcIniFixture* ini = nullptr;
    // Filled once in SetUpTestSuite by reading the rows with k below kEdges, and then the
    // yardstick for every sweep. The column half of the key is the index into columns(), not the
    // result column's number.
    std::map<std::pair<int, int>, std::pair<bool, std::string>> reference;   // (edge, column) -> (null, text)
    int rows = 0;
};
Suite& suite()
{
    // The Suite itself is allocated once and not freed, so no destructor runs for it at program
    // exit. TearDownTestSuite releases the server and the configuration it points to.
    static Suite* s = new Suite;
    return *s;
}

// The direct build hands the driver a connection string with the running server's port; the other
// build names one of the two data sources that SetUpTestSuite configured. Both set the same
// options, so the expectations hold for either build.
bool connect(OdbcHandles& h, int selectMethod)
{
#ifdef SWEEP_DIRECT
    return h.driverConnect("NetworkAddress=127.0.0.1," + std::to_string(suite().server->port()) +
                           ";UID=sa;PWD=;DescribeUTF8AsUnicode=0;SelectMethod=" + std::to_string(selectMethod));
#else
    return h.connectDsn(selectMethod == 0 ? "sweep0" : "sweep1", "sa", "");
#endif
}

std::string selectList()
{
    // SetUpTestSuite cuts off exactly these eight characters, "select e", with substr(8) and puts
    // its own key expression in their place. A change to this opening has to be made there too.
    std::string s = "select e";
    for (const Column& c : columns())
        s += std::string(", ") + c.name;
    return s + " from sweep";
}

// The first SQLSTATE of a statement, "" without one.
std::string state(SQLHSTMT s)
{
    // The helper's "none" is turned into an empty string so that the result compares directly with
    // what expectedState returns.
    std::string st = OdbcHandles::state(SQL_HANDLE_STMT, s);
    return st == "none" ? "" : st;
}

// Every diagnostic record of a statement (however many) by its SQLSTATE,
// row and column.
struct Cell {
    std::string state;
    // The width of each number follows ODBC: the row number field is written as a SQLLEN and the
    // column number as a SQLINTEGER, so the two types must not be exchanged.
    SQLLEN row = 0;
    SQLINTEGER column = 0;
};
std::vector<Cell> cellDiagnostics(SQLHSTMT st)
{
    std::vector<Cell> out;
    SQLINTEGER count = 0;
    // Record 0 is the header, which holds the number of records. The loop below also stops at
    // 32767 because a record number is a SQLSMALLINT and would wrap beyond it.
    SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 0, SQL_DIAG_NUMBER, &count, SQL_IS_INTEGER, nullptr);
    for (SQLINTEGER i = 1; i <= count && i <= 32767; ++i) {
        SQLWCHAR state[6] = {};
        // Eight units will cut most messages short, which is harmless here: the text is not used,
        // and a call that reports truncation still fills in the state. Only SQL_NO_DATA ends the
        // loop.
        SQLWCHAR text[8];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const auto k = static_cast<SQLSMALLINT>(i);
        if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, k, state, &native, text, 8, &length) == SQL_NO_DATA)
            break;
        Cell c;
        c.state = odbcNarrow(reinterpret_cast<char16_t*>(state));
        SQLGetDiagFieldW(SQL_HANDLE_STMT, st, k, SQL_DIAG_ROW_NUMBER, &c.row, SQL_IS_INTEGER, nullptr);
        SQLGetDiagFieldW(SQL_HANDLE_STMT, st, k, SQL_DIAG_COLUMN_NUMBER, &c.column, SQL_IS_INTEGER, nullptr);
        out.push_back(c);
    }
    return out;
}

// Runs one sweep for each pair of SelectMethod and mode. The server, the table and the reference
// texts are made once for the whole suite and are only read afterwards, while each test opens its
// own connection and statement, so cursors and bindings do not carry over from one test to the
// next.
class ReadSweep : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    static void SetUpTestSuite()
    {
        Suite& s = suite();
        // A server that is already running means the table and the references exist, so they are
        // not built a second time.
        if (s.server != nullptr)
            return;
        s.server = startSuiteServer({});
#ifdef SWEEP_DIRECT
        baseSetConnectionFactory(sybCreateConnection);
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(baseResourceAcquire(), VO_OK);
#else
        s.ini = suiteConfiguration(*s.server, [](OdbcIniFixture* f, const std::string& address) {
            f->addDataSource("sweep0", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 0"});
            f->addDataSource("sweep1", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
        });
#endif
        OdbcHandles h;
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(connect(h, 1)) << h.error();
        SQLHSTMT st = h.newStatement();
        // e is the number of the edge a row shows and k is its unique place in the table. Sorting
        // by k yields the edges in the order 0 to 4 over and over, and e lets a fetched row say
        // which reference it belongs to.
        std::string create = "create table sweep (e int not null, k int not null";
        for (const Column& c : columns())
            create += std::string(", ") + c.name + " " + c.declaration;
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, create + ")"))) << OdbcHandles::states(SQL_HANDLE_STMT, st);
        // These five rows have k equal to e. The insert-selects after this loop double the table,
        // adding the rows so far to every k: 5, 10, 20 and so on to 640 and then 1280, where it
        // stops. k thus stays unique and without gaps, and a rowset of 1000 is followed by a
        // partial one of 280.
        for (int e = 0; e < kEdges; ++e) {
            std::string insert = "insert into sweep values (" + std::to_string(e) + ", " + std::to_string(e);
            for (const Column& c : columns())
                insert += std::string(", ") + (c.values[e] != nullptr ? c.values[e] : "null");
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, insert + ")")))
                << insert << ": " << OdbcHandles::states(SQL_HANDLE_STMT, st);
        }
        // Rows enough for a second rowset of 1000: the edges again and again.
        for (int round = 1, have = kEdges; have < 1100; ++round, have *= 2)
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
                st, "insert into sweep select e, k + " + std::to_string(have) + selectList().substr(8) + "")))
                << OdbcHandles::states(SQL_HANDLE_STMT, st);
        // The reference texts.
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, selectList() + " where k < " + std::to_string(kEdges) +
                                                                  " order by k")));
        const std::vector<Column> cols = columns();
        for (int e = 0; e < kEdges; ++e) {
            ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
            for (std::size_t c = 0; c < cols.size(); ++c) {
                // The longest value is the image's 400 hex digits, so 2048 bytes take every text
                // whole. The read below demands plain SQL_SUCCESS, which means a reference that
                // was cut would stop the setup instead of being stored.
                std::vector<char> b(2048);
                SQLLEN length = 0;
                ASSERT_EQ(SQLGetData(st, static_cast<SQLUSMALLINT>(c + 2), SQL_C_CHAR, b.data(), 2048, &length),
                          SQL_SUCCESS)
                    << cols[c].name;
                bool null = length == SQL_NULL_DATA;
                std::string text = null ? "" : std::string(b.data(), static_cast<std::size_t>(length));
                // Stored before it is compared with the known text, so one wrong text is reported
                // and the remaining references are still collected.
                s.reference[{e, static_cast<int>(c)}] = {null, text};
                if (cols[c].texts[e] != nullptr) {
                    EXPECT_EQ(text, cols[c].texts[e]) << cols[c].name << " edge " << e;
                }
                EXPECT_EQ(null, cols[c].values[e] == nullptr) << cols[c].name << " edge " << e;
            }
        }
        // The cursor has to be closed before the same statement can execute another query.
        SQLFreeStmt(st, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, "select count(*) from sweep")));
        ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
        SQLINTEGER count = 0;
        SQLGetData(st, 1, SQL_C_SLONG, &count, 0, nullptr);
        // The count is read back from the server and tells the large bound sweeps how many rows
        // they must see.
        s.rows = count;
        h.close();
    }
    static void TearDownTestSuite()
    {
        Suite& s = suite();
#ifdef SWEEP_DIRECT
        baseResourceRelease();
#endif
        delete s.ini;
        delete s.server;
        // Setting the pointers back to null makes the test at the top of SetUpTestSuite start
        // afresh if it is called again.
        s.ini = nullptr;
        s.server = nullptr;
    }
    void SetUp() override
    {
        // Without a server and references there is nothing to compare with, so the test ends here
        // with one clear failure instead of failing in cell after cell.
        ASSERT_NE(suite().server, nullptr);
        ASSERT_FALSE(suite().reference.empty());
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(connect(h, std::get<0>(GetParam()))) << h.error();
        st = h.newStatement();
    }
    void TearDown() override { h.close(); }

    const std::pair<bool, std::string>& ref(int edge, std::size_t column)
    {
        // The returned reference stays valid while other entries are looked up, because a std::map
        // does not move its elements. A pair with no recorded text would be added as a non-NULL
        // empty text.
        return suite().reference[{edge, static_cast<int>(column)}];
    }

    void getDataSweep(bool ardType);
    void boundSweep(SQLULEN rowset, bool columnWise);
    // Writing struct before Bound, and before Snapshot below, declares the two types in the
    // enclosing namespace, where their definitions follow after this class.
    void expectRefusedBindings(SQLSMALLINT t, struct Bound& b);
    void checkRowset(SQLSMALLINT t, SQLLEN len, struct Bound& b, SQLRETURN rc, SQLULEN seen,
                     std::map<std::pair<int, std::size_t>, struct Snapshot>& snapshots);

    OdbcHandles h;
    SQLHSTMT st = SQL_NULL_HSTMT;
};

// The text of a number or date up to the fraction or exponent, which ODBC
// never cuts (22003 when it does not fit); 0 for text and binary.
std::size_t uncutUnits(Kind k, const std::string& text)
{
    // "-12345678.99" gives 9 units and "2026-12-19 18:30:00.500" gives 19. The varchar "12.5"
    // gives 0, because text in a character column may be cut anywhere. The result counts
    // characters, so callers multiply it by the size of a unit.
    if (!isNumberKind(k) && k != K_DATE && k != K_TIME && k != K_TS)
        return 0;
    std::size_t at = text.find_first_of(".eE");
    return at == std::string::npos ? text.size() : at;
}

// The reference as the C type's text: hex of binary stays, wide is UTF-16.
std::string textFor(SQLSMALLINT t, const std::string& ref)
{
    return t == SQL_C_WCHAR ? toUtf16(ref) : ref;
}

// One text read into a buffer of `units` units, in pieces to the end:
// each call's length, state and piece checked against the rules. The C
// type t is named in the calls as `named` (t itself, or SQL_ARD_TYPE).
void readTextInPieces(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT t, SQLSMALLINT named, SQLLEN units, Kind kind,
                      const std::string& reference, const std::string& where)
{
    // The caller gives the buffer in units while ODBC counts bytes, so everything from here on is
    // in bytes. One unit is kept for the terminator: with units = 1 the room is 0 and no character
    // can be delivered.
    const SQLLEN unit = t == SQL_C_WCHAR ? 2 : 1;
    const std::string whole = textFor(t, reference);
    const SQLLEN room = (units - 1) * unit;
    std::vector<char> b(static_cast<std::size_t>(units * unit) + 16, '#');
    std::size_t offset = 0;
    // "-1.5000000000000000000" must keep its first two characters. With 3 units the room is 2 and
    // "-1" is a proper cut with 01004; with 2 units the room is 1 and the read is an error that
    // delivers nothing.
    if (whole.size() > static_cast<std::size_t>(room) && uncutUnits(kind, reference) * unit > static_cast<std::size_t>(room)) {
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(st, column, named, b.data(), units * unit, &length), SQL_ERROR) << where;
        EXPECT_EQ(state(st), "22003") << where;
        return;
    }
    // The limit only guards against a read that makes no progress. The longest reference has 400
    // characters, and even a buffer of two units, one character a piece, is through after 400
    // calls.
    for (int call = 0; call < 2000; ++call) {
        // A value that is neither a possible length nor SQL_NULL_DATA, so a call that does not
        // write the length is noticed.
        SQLLEN length = -7;
        SQLRETURN rc = SQLGetData(st, column, named, b.data(), units * unit, &length);
        const std::size_t left = whole.size() - offset;
        if (left == 0 && call > 0) {
            EXPECT_EQ(rc, SQL_NO_DATA) << where << " after the last piece";
            return;
        }
        // Each call must report what was left before it, its own piece included. Ten characters
        // read with a room of 4 report 10, then 6, then 2.
        EXPECT_EQ(length, static_cast<SQLLEN>(left)) << where << " call " << call;
        if (left > static_cast<std::size_t>(room)) {
            ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << where << " call " << call;
            EXPECT_EQ(state(st), "01004") << where;
            // For hex text with 4 units the room is 3 digits and the piece is cut back to 2, while
            // 2 units leave room for a single digit, which is then accepted so that the read can
            // go on.
            std::size_t piece = static_cast<std::size_t>(room);
            // Hex text ends a piece after a byte's second digit where it
            // can: on an odd digit only when the room holds one digit.
            if (kind == K_BIN && piece / unit > 1 && ((offset + piece) / unit) % 2 != 0)
                piece -= static_cast<std::size_t>(unit);
            if (room == 0)
                return;   // nothing can be delivered: one call shows the rule
            EXPECT_EQ(std::string(b.data(), piece), whole.substr(offset, piece)) << where << " call " << call;
            offset += piece;
        } else {
            ASSERT_EQ(rc, SQL_SUCCESS) << where << " call " << call << " " << state(st);
            EXPECT_EQ(std::string(b.data(), left), whole.substr(offset)) << where;
            // The terminator is expected directly behind the last piece, two zero bytes for wide
            // text. It fits because what is left is no more than the room, which already excludes
            // one unit.
            EXPECT_EQ(std::string(b.data() + left, static_cast<std::size_t>(unit)), std::string(unit, '\0')) << where;
            offset = whole.size();
            // One more call after the full value has to say SQL_NO_DATA rather than deliver the
            // text again.
            SQLLEN after = -7;
            EXPECT_EQ(SQLGetData(st, column, named, b.data(), units * unit, &after), SQL_NO_DATA) << where;
            return;
        }
    }
    ADD_FAILURE() << where << ": the pieces never end";
}

// With ardType, each C type is set in the ARD records with
// SQLSetDescField and named SQL_ARD_TYPE in the calls: the same table of
// conversions holds.
void ReadSweep::getDataSweep(bool ardType)
{
    const std::vector<Column> cols = columns();
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttrW(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr)));
    for (SQLSMALLINT t : kCTypes) {
        // With SQL_ARD_TYPE the call leaves the choice of type to the column's descriptor record,
        // so the loop below must set all records anew for each C type before anything is read.
        const SQLSMALLINT named = ardType ? SQL_ARD_TYPE : t;
        if (ardType) {
            for (std::size_t c = 0; c < cols.size(); ++c)
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescFieldW(ard, static_cast<SQLSMALLINT>(c + 2), SQL_DESC_CONCISE_TYPE,
                                                          reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(t)), 0)))
                    << "C type " << t;
        }
        // For the fixed-length C types one ample length will do. The text lengths lie closely
        // around the sizes of the references: a date's 10 characters need 11 units, a datetime's
        // 23 need 24 and a bigdatetime's 26 need 27, so both the exact fit and one unit too few
        // are met. 600 takes the longest text whole.
        std::vector<SQLLEN> lengths = {64};
        if (isText(t))
            lengths = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 24, 26, 27, 28, 40, 41, 600};
        else if (t == SQL_C_BINARY)
            lengths = {1, 2, 4, 8, 9, 16, 600};
        for (SQLLEN len : lengths) {
            // The query is run again for each length because a value that has been read to its end
            // answers SQL_NO_DATA for the rest of its row.
            SQLFreeStmt(st, SQL_CLOSE);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, selectList() + " where k < " +
                                                                      std::to_string(kEdges) + " order by k")));
            for (int e = 0; e < kEdges; ++e) {
                ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << state(st);
                // The columns are read in rising order, as SQLGetData demands of a driver without
                // extensions. The edge is known from the row's place, so column 1 is not read.
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    const auto& [null, text] = ref(e, c);
                    const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(c + 2);
                    const std::string where = std::string(cols[c].name) + " edge " + std::to_string(e) + " C type " +
                                              std::to_string(t) + " length " + std::to_string(len);
                    const Kind k = cols[c].kind;
                    // This comes before the test for NULL on purpose: a pair without a conversion
                    // is 07006 even when the value is NULL.
                    if (!allowed(k, t)) {
                        std::vector<char> b(64);
                        SQLLEN length = 0;
                        EXPECT_EQ(SQLGetData(st, column, named, b.data(), 64, &length), SQL_ERROR) << where;
                        EXPECT_EQ(state(st), "07006") << where;
                        continue;
                    }
                    // A NULL counts as delivered by the first call, whatever the buffer length, so
                    // the second call finds nothing left.
                    if (null) {
                        std::vector<char> b(64);
                        SQLLEN length = 0;
                        EXPECT_EQ(SQLGetData(st, column, named, b.data(), len, &length), SQL_SUCCESS) << where;
                        EXPECT_EQ(length, SQL_NULL_DATA) << where;
                        EXPECT_EQ(SQLGetData(st, column, named, b.data(), len, &length), SQL_NO_DATA) << where;
                        continue;
                    }
                    if (isText(t)) {
                        readTextInPieces(st, column, t, named, len, k, text, where);
                        continue;
                    }
                    std::vector<char> b(static_cast<std::size_t>(len) + 16);
                    SQLLEN length = -7;
                    SQLRETURN rc = SQLGetData(st, column, named, b.data(), len, &length);
                    if (t == SQL_C_BINARY && (k == K_CHAR || k == K_WCHAR || k == K_BIN)) {
                        // Raw bytes in pieces, as text is.
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << " " << state(st);
                        EXPECT_GT(length, 0) << where;
                        continue;
                    }
                    if (t == SQL_C_BINARY) {
                        // A C structure: a buffer that cannot hold it is 22003.
                        // A time's fraction that the structure has no room
                        // for is 01S07.
                        if (rc == SQL_ERROR)
                            EXPECT_EQ(state(st), "22003") << where;
                        else if (rc == SQL_SUCCESS_WITH_INFO)
                            EXPECT_TRUE(k == K_TIME && state(st) == "01S07") << where << " " << state(st);
                        else
                            EXPECT_EQ(rc, SQL_SUCCESS) << where << " " << state(st);
                        continue;
                    }
                    const std::string want = expectedState(k, t, text);
                    // The class of the expected state sets the return code: none is success, 01 is
                    // success with information, and anything else is an error. A value with 01S07
                    // is still delivered, so it is checked below like one without a warning.
                    EXPECT_EQ(rc, want.empty()               ? SQL_SUCCESS
                                  : want.substr(0, 2) == "01" ? SQL_SUCCESS_WITH_INFO
                                                              : SQL_ERROR)
                        << where << " " << text << " " << state(st);
                    EXPECT_EQ(state(st), want) << where << " " << text;
                    if (SQL_SUCCEEDED(rc) && want == state(st))
                        checkValue(k, t, text, b, length, where + " " + text);
                    if (SQL_SUCCEEDED(rc)) {
                        EXPECT_EQ(SQLGetData(st, column, named, b.data(), len, &length), SQL_NO_DATA) << where;
                    }
                }
            }
        }
    }
}

// The bound buffers of one pass: row-wise, one block per row (the key and
// its length, then each column's value and length, every field on an 8-byte
// boundary); column-wise, an array of values and one of lengths per column,
// a fixed-length C type's elements its size apart whatever the buffer
// length (ODBC).
struct Bound {
    // The initialisers build on one another. With bytes = 32, padded is 32, cell is 40 with the
    // length behind the value, and a row is 16 + 40 for each column. Status starts as 0xFFFF,
    // which is no row status, so an entry the fetch has not written does not pass for success.
    Bound(SQLSMALLINT t, SQLLEN bytes, SQLULEN rowset, std::size_t n, bool columnWise)
        : bytes(bytes), columnWise(columnWise), padded((bytes + 7) / 8 * 8), cell(padded + 8),
          rowSize(16 + cell * static_cast<SQLLEN>(n)), block(static_cast<std::size_t>(rowSize) * rowset / 8 + 8),
          values(n), lengths(n), keys(rowset), keyLengths(rowset), status(rowset, 0xFFFF)
    {
        for (std::size_t c = 0; c < n; ++c) {
            values[c].assign(static_cast<std::size_t>(padded) * rowset / 8 + 1, 0);
            lengths[c].assign(rowset, 0);
        }
        // Text and binary elements are the full buffer length apart; the assignments below replace
        // this for the fixed-length types. A column of SQL_C_SLONG is read 4 bytes apart although
        // 32 were given as its length. The arrays are sized from padded, which is at least as
        // large.
        element = bytes;
        for (const IntRange& ir : kIntRanges)
            if (ir.cType == t)
                element = ir.size;
        if (t == SQL_C_FLOAT)
            element = 4;
        else if (t == SQL_C_DOUBLE)
            element = 8;
        else if (t == SQL_C_NUMERIC)
            element = sizeof(SQL_NUMERIC_STRUCT);
        else if (t == SQL_C_TYPE_DATE || t == SQL_C_TYPE_TIME)
            element = 6;
        else if (t == SQL_C_TYPE_TIMESTAMP)
            element = sizeof(SQL_TIMESTAMP_STRUCT);
        else if (t == SQL_C_GUID)
            element = sizeof(SQLGUID);
    }
    char* base() { return reinterpret_cast<char*>(block.data()); }
    // The accessors hide the layout from the checks. Those for row 0 also supply the addresses to
    // bind, from which the driver finds row r by the row size or by the element size.
    SQLINTEGER* key(SQLULEN r) { return columnWise ? &keys[r] : reinterpret_cast<SQLINTEGER*>(base() + r * rowSize); }
    SQLLEN* keyLength(SQLULEN r)
    {
        return columnWise ? &keyLengths[r] : reinterpret_cast<SQLLEN*>(base() + r * rowSize + 8);
    }
    char* value(SQLULEN r, std::size_t c)
    {
        // Row-wise with bytes = 32 and a row size of 1256, row 2 and column 3 lie at 2 * 1256 + 16
        // + 3 * 40 = 2648.
        return columnWise ? reinterpret_cast<char*>(values[c].data()) + r * element : base() + r * rowSize + 16 + c * cell;
    }
    SQLLEN* length(SQLULEN r, std::size_t c)
    {
        return columnWise ? reinterpret_cast<SQLLEN*>(lengths[c].data()) + r
                          : reinterpret_cast<SQLLEN*>(value(r, c) + padded);
    }
    // Fills the values with '#' before a fetch, so that data left from the rowset before cannot
    // pass for newly delivered data. In the row-wise layout the keys and lengths lie in the same
    // block and are overwritten too.
    void scrub()
    {
        std::fill(block.begin(), block.end(), 0x2323232323232323ull);
        for (auto& v : values)
            std::fill(v.begin(), v.end(), 0x2323232323232323ull);
    }

    SQLLEN bytes;
    bool columnWise;
    // Members are initialised in the order they are declared, and cell needs padded, rowSize needs
    // cell, and block needs rowSize. Reordering these declarations would compute sizes from values
    // not yet set.
    SQLLEN padded, cell, rowSize, element = 0;
    // Elements of eight bytes give the storage the alignment that the keys, lengths and structures
    // placed in it need.
    std::vector<uint64_t> block;
    std::vector<std::vector<uint64_t>> values, lengths;
    std::vector<SQLINTEGER> keys;
    std::vector<SQLLEN> keyLengths;
    std::vector<SQLUSMALLINT> status;
    // The statement keeps the address of this field and of the buffers, so a Bound must stay where
    // it is for as long as it is bound.
    SQLULEN fetched = 0;
};

// What a cell of an edge gave the first time, for the rows that repeat it.
struct Snapshot {
    std::string state;
    SQLLEN length;
    // Holds just the bytes that count: none for NULL, and no more than the buffer when the
    // reported length is greater.
    std::string bytes;
};

using CellMap = std::map<std::pair<SQLLEN, SQLINTEGER>, std::string>;

// The SQLSTATE a bound cell is due (or, for SQL_C_BINARY, the one it got if
// that is one ODBC allows), checking what the cell holds.
std::string boundCellState(Kind k, SQLSMALLINT t, const std::pair<bool, std::string>& reference, Bound& b,
                           SQLULEN r, std::size_t c, const std::string& got, const std::function<std::string()>& where)
{
    const auto& [null, text] = reference;
    const SQLLEN length = *b.length(r, c);
    if (null) {
        EXPECT_EQ(length, SQL_NULL_DATA) << where();
        return "";
    }
    if (isText(t)) {
        const std::string whole = textFor(t, text);
        const std::size_t unit = t == SQL_C_WCHAR ? 2 : 1;
        const std::size_t room = static_cast<std::size_t>(b.bytes) - unit;
        // The same rule as for SQLGetData: a text that fits has no state, one whose uncuttable
        // part does not fit is 22003, and any other cut is 01004. For 22003 the cell's content is
        // not looked at.
        const std::string s = whole.size() <= room ? "" : uncutUnits(k, text) * unit > room ? "22003" : "01004";
        if (s != "22003") {
            // A bound hex text is cut at whole bytes too: a buffer of 64 leaves room for 63
            // digits, of which 62 are expected.
            std::size_t piece = std::min(room, whole.size());
            if (k == K_BIN && piece / unit > 1 && (piece / unit) % 2 != 0)
                piece -= unit;
            // The length reported is that of the whole text, not of the piece in the buffer.
            EXPECT_EQ(length, static_cast<SQLLEN>(whole.size())) << where();
            EXPECT_EQ(std::string(b.value(r, c), piece), whole.substr(0, piece)) << where();
        }
        return s;
    }
    if (t == SQL_C_BINARY) {
        if (got != "" && got != "22003" && !(k == K_TIME && got == "01S07") &&
            !((k == K_CHAR || k == K_WCHAR || k == K_BIN) && got == "01004"))
            ADD_FAILURE() << where() << " " << got;
        // Returning the state the cell got makes it match itself in checkRowset's comparison, so
        // for binary the test above is the one that can fail.
        return got;
    }
    // A state beginning with 0 can only be the warning 01S07 at this point, because checkRowset
    // passes over the pairs that would give 07006. The value is then delivered and is checked;
    // with 22003 or 22018 it is not.
    const std::string s = expectedState(k, t, text);
    if (s.empty() || s[0] == '0')
        checkValue(k, t, text, std::vector<char>(b.value(r, c), b.value(r, c) + b.bytes), length, where() + " " + text);
    return s;
}

// A column bound to a C type it cannot be converted into fails the fetch
// (07006) before a row is read: each refused pair once.
void ReadSweep::expectRefusedBindings(SQLSMALLINT t, Bound& b)
{
    const std::vector<Column> cols = columns();
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (allowed(cols[c].kind, t))
            continue;
        SQLFreeStmt(st, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 2), t, b.value(0, c), b.bytes, b.length(0, c))));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, selectList() + " where k = 0")));
        EXPECT_EQ(SQLFetch(st), SQL_ERROR) << cols[c].name << " C type " << t;
        EXPECT_EQ(state(st), "07006") << cols[c].name << " C type " << t;
        // A null address unbinds this column alone. Freeing all bindings would also drop the key
        // column that boundSweep has bound, and leaving this one in place would make the next
        // pair's failure ambiguous.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 2), t, nullptr, 0, nullptr)));
    }
    SQLFreeStmt(st, SQL_CLOSE);
}

// One rowset fetched into b: every cell's value and SQLSTATE (found by the
// diagnostics' row and column numbers), every row's status and the call's
// return code.
void ReadSweep::checkRowset(SQLSMALLINT t, SQLLEN len, Bound& b, SQLRETURN rc, SQLULEN seen,
                            std::map<std::pair<int, std::size_t>, Snapshot>& snapshots)
{
    const std::vector<Column> cols = columns();
    CellMap got, want;
    for (const Cell& d : cellDiagnostics(st)) {
        // Several records for one cell are joined with commas. "01004,01004" equals no single
        // expected state, so a warning given twice is reported as a difference.
        got[{d.row, d.column}] = got[{d.row, d.column}].empty() ? d.state : got[{d.row, d.column}] + "," + d.state;
    }
    // The loop in boundSweep moves on by this number, so a fetch that returned no rows has to end
    // the test.
    ASSERT_GT(b.fetched, 0u) << "C type " << t << " rc " << rc << " " << state(st);
    bool anyError = false, anyRow = false;
    for (SQLULEN r = 0; r < b.fetched; ++r) {
        // The edge is taken from the row's own first column instead of its position, so the right
        // reference is used even in a rowset that begins in the middle of the five edges.
        const int e = *b.key(r);
        bool rowError = false, rowInfo = false;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const Kind k = cols[c].kind;
            if (!allowed(k, t))
                continue;
            // ODBC counts rows from 1 within the rowset, not within the result, and e is column 1,
            // hence r + 1 and c + 2.
            const std::pair<SQLLEN, SQLINTEGER> cellAt{static_cast<SQLLEN>(r + 1), static_cast<SQLINTEGER>(c + 2)};
            const SQLLEN length = *b.length(r, c);
            const std::size_t shown = length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length),
                                                                              static_cast<std::size_t>(b.bytes));
            auto where = [&] {
                return std::string(cols[c].name) + " edge " + std::to_string(e) + " C type " + std::to_string(t) +
                       " length " + std::to_string(len) + " row " + std::to_string(seen + r + 1);
            };
            std::string s;
            // The first row of an edge is checked against the rules, and later rows need only
            // repeat its state, length and bytes. This keeps a table of 1280 rows affordable, and
            // it catches a fetch that treats the rows of a rowset differently.
            auto known = snapshots.find({e, c});
            if (known != snapshots.end()) {
                s = known->second.state;
                if (s.empty() || s[0] == '0') {
                    EXPECT_EQ(length, known->second.length) << where();
                    if (length == known->second.length &&
                        std::memcmp(b.value(r, c), known->second.bytes.data(), shown) != 0)
                        ADD_FAILURE() << where() << ": not the bytes of the edge's first row";
                }
            } else {
                s = boundCellState(k, t, ref(e, c), b, r, c, got.count(cellAt) != 0 ? got[cellAt] : "", where);
                snapshots[{e, c}] = Snapshot{s, length, std::string(b.value(r, c), shown)};
            }
            if (!s.empty()) {
                want[cellAt] = s;
                (s[0] == '0' && s[1] == '1' ? rowInfo : rowError) = true;
            }
        }
        // An error outranks a warning: a row with one failed cell is an error row even when other
        // cells were merely cut.
        const SQLUSMALLINT wantStatus = rowError ? SQL_ROW_ERROR : rowInfo ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
        EXPECT_EQ(b.status[r], wantStatus) << "row " << seen + r + 1 << " edge " << e << " C type " << t;
        anyError = anyError || rowError;
        anyRow = anyRow || !rowError;
    }
    if (got != want) {
        std::string diff;
        for (const auto& [cellAt, s] : got)
            if (want.count(cellAt) == 0)
                diff += " unexpected (" + std::to_string(cellAt.first) + "," + std::to_string(cellAt.second) + ") " + s + ";";
        for (const auto& [cellAt, s] : want)
            if (got.count(cellAt) == 0 || got[cellAt] != s)
                diff += " want (" + std::to_string(cellAt.first) + "," + std::to_string(cellAt.second) + ") " + s +
                        " got " + (got.count(cellAt) != 0 ? got[cellAt] : "none") + ";";
        ADD_FAILURE() << "C type " << t << " length " << len << " rowset at " << seen + 1 << ":" << diff.substr(0, 2000);
    }
    // Errors in all rows make the call fail, while a single row without one turns it into success
    // with information. With a rowset of 1 a failed cell therefore always means SQL_ERROR.
    EXPECT_EQ(rc, !anyError && want.empty() ? SQL_SUCCESS : anyRow ? SQL_SUCCESS_WITH_INFO : SQL_ERROR) << "C type " << t;
}

void ReadSweep::boundSweep(SQLULEN rowset, bool columnWise)
{
    const std::vector<Column> cols = columns();
    // Ten rows show each edge twice, so the single-row sweep also compares a repeated row with its
    // snapshot. The large sweeps read the whole table.
    const SQLULEN rows = rowset == 1 ? 2 * kEdges : static_cast<SQLULEN>(suite().rows);
    const std::string scope = " where k < " + std::to_string(rows) + " order by k";
    // The large rowsets take the C types whose moves of many rows differ
    // from the single row's (the fetch's own routines for them). Through
    // the Driver Manager, whose diagnostics cost more the more a statement
    // holds, the integer ones (a diagnostic in most cells) are left to the
    // driver's own exports.
#ifdef SWEEP_DIRECT
    static const std::set<SQLSMALLINT> kBatch = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_SBIGINT,
                                                 SQL_C_TYPE_TIMESTAMP};
#else
    static const std::set<SQLSMALLINT> kBatch = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_TIMESTAMP};
#endif
    for (SQLSMALLINT t : kCTypes) {
        if (rowset > 1 && kBatch.count(t) == 0)
            continue;
        // Text cut short in every column of the small rowsets; in the
        // large ones, cut in the long columns only.
        std::vector<SQLLEN> lengths = {32};
        if (isText(t))
            lengths = rowset == 1 ? std::vector<SQLLEN>{8, 64} : std::vector<SQLLEN>{64};
        for (SQLLEN len : lengths) {
            SQLFreeStmt(st, SQL_CLOSE);
            // The previous pass's Bound has already been destroyed, so the columns still bound to
            // it are released before new buffers are made.
            SQLFreeStmt(st, SQL_UNBIND);
            Bound b(t, len * (t == SQL_C_WCHAR ? 2 : 1), rowset, cols.size(), columnWise);
            // For row-wise binding the attribute holds the distance from one row to the next,
            // which must equal the row size that the accessors of Bound use.
            const SQLULEN bindType = columnWise ? SQL_BIND_BY_COLUMN : static_cast<SQLULEN>(b.rowSize);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(bindType), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, b.status.data(), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0)));
            // The key is bound for every C type, because checkRowset reads the edge number from
            // it.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_SLONG, b.key(0), 4, b.keyLength(0))));
            expectRefusedBindings(t, b);
            for (std::size_t c = 0; c < cols.size(); ++c)
                if (allowed(cols[c].kind, t)) {
                    ASSERT_TRUE(SQL_SUCCEEDED(
                        SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 2), t, b.value(0, c), b.bytes, b.length(0, c))));
                }
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(st, selectList() + scope)));
            // The snapshots belong to one C type and one length. Another length cuts the texts
            // elsewhere, so they are not carried over.
            std::map<std::pair<int, std::size_t>, Snapshot> snapshots;
            SQLULEN seen = 0;
            while (seen < rows) {
                b.scrub();
                SQLRETURN rc = SQLFetch(st);
                if (rc == SQL_NO_DATA)
                    break;
                ASSERT_NE(rc, SQL_INVALID_HANDLE);
                checkRowset(t, len, b, rc, seen, snapshots);
                // A failed ASSERT leaves checkRowset but not this loop. Without this test a fetch
                // that reports no rows would not advance seen, and the loop could run on without
                // end.
                if (HasFatalFailure())
                    return;
                seen += b.fetched;
            }
            EXPECT_EQ(seen, rows) << "C type " << t;
        }
    }
    SQLFreeStmt(st, SQL_UNBIND);
}

TEST_P(ReadSweep, Run)
{
    // The numbers are the second test parameter and also the index into the names in sweepName, so
    // a new mode needs an entry in both places and in the list of values at the end.
    switch (std::get<1>(GetParam())) {
    case 0: getDataSweep(false); break;
    case 4: getDataSweep(true); break;
    case 1: boundSweep(1, false); break;
    case 2: boundSweep(1000, false); break;
    case 3: boundSweep(1000, true); break;
    }
}

std::string sweepName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    // Indexed by the mode number, so the order must follow the cases in Run. The names keep to
    // letters, digits and the underscore, as GoogleTest demands of a parameterised test's name.
    static const char* const modes[] = {"GetDataInPieces", "BoundRowset1", "BoundRowset1000RowWise",
                                        "BoundRowset1000ColumnWise", "GetDataArdTypeInPieces"};
    return std::string(modes[std::get<1>(info.param)]) + "_SelectMethod" + std::to_string(std::get<0>(info.param));
}

// Two SelectMethods times five modes make ten tests, which all share the one server and table.
INSTANTIATE_TEST_SUITE_P(Sweep, ReadSweep, ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2, 3, 4)),
                         sweepName);

} // namespace
