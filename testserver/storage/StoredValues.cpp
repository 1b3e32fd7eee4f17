// Values held as the server stores them in a column of each declared type:
// integers in their type's range, floats finite and real values within a
// real's range, character values without their trailing blanks (an empty
// one as one blank) and at most their declared length, datetimes as
// 1/300-second ticks in the type's range; a char column that allows no
// NULL holds its values blank-padded to its length (a nullable one is held
// as a varchar, as the server holds it), unichar and univarchar likewise
// in UTF-16 code units, and binary values are cut to their
// length, a binary column without NULLs padding them with zeros. A value that does not fit fails
// the statement with the server's message. Every INSERT and UPDATE
// calls tds_store(value, code, length) on each value it writes
// (StoredWrites.cpp).
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ts {

namespace {

// The type codes of tds_store.
enum StoreCode {
    SC_INT = 1, SC_UINT, SC_CHAR, SC_FLOAT, SC_DATETIME, SC_SMALLDATETIME, SC_DATE, SC_FIXEDCHAR, SC_BINARY,
    SC_FIXEDBINARY, SC_BIGDATETIME, SC_BIGTIME, SC_UNICHAR, SC_FIXEDUNICHAR, SC_BIT,
};

const char* typeNameOf(int code, int length)
{
    switch (code) {
    case SC_INT: return length == 1 ? "TINYINT" : length == 2 ? "SMALLINT" : length == 8 ? "BIGINT" : "INT";
    case SC_UINT: return length == 1 ? "TINYINT" : length == 2 ? "UNSIGNED SMALLINT" : length == 8 ? "UNSIGNED BIGINT" : "UNSIGNED INT";
    case SC_FLOAT: return length == 4 ? "REAL" : "FLOAT";
    case SC_DATETIME: return "DATETIME";
    case SC_SMALLDATETIME: return "SMALLDATETIME";
    case SC_DATE: return "DATE";
    case SC_BIGDATETIME: return "BIGDATETIME";
    case SC_BIGTIME: return "BIGTIME";
    default: return "VARCHAR";
    }
}

void raise(sqlite3_context* ctx, int32_t number, std::initializer_list<std::string> args)
{
    std::string e = std::string(kMessageErrorPrefix) + std::to_string(number);
    for (const std::string& a : args) e += "|" + a;
    sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
}

std::string valueText(sqlite3_value* v)
{
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_value_bytes(v))) : "";
}

const char* sourceName(sqlite3_value* v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return "INT";
    case SQLITE_FLOAT: return "FLOAT";
    case SQLITE_BLOB: return "VARBINARY";
    default: return "VARCHAR";
    }
}

// A value a column of text affinity holds as text: text, and numbers (the
// column's affinity writes them as text before the value is stored).
bool heldAsText(sqlite3_value* v)
{
    int t = sqlite3_value_type(v);
    return t == SQLITE_TEXT || t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

// A whole number written as text ("42", " -7 "); false for anything else.
bool integerText(const std::string& s, int64_t& out)
{
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno != 0) return false;
    while (*end == ' ') end++;
    if (*end != 0) return false;
    out = v;
    return true;
}

// An unsigned bigint above the storage engine's signed 64-bit integers is
// held as text of 20 digits (zeros in front): such texts order among
// themselves as their values do, and after every integer, as the values
// above 2^63 - 1 do. The rest are held as integers.
void resultUnsigned(sqlite3_context* ctx, uint64_t x)
{
    if (x <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return sqlite3_result_int64(ctx, static_cast<int64_t>(x));
    char buf[24];
    std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(x));
    sqlite3_result_text(ctx, buf, 20, SQLITE_TRANSIENT);
}

// A whole number of 0 to 2^64 - 1 written as text; false for another text
// and for a negative or larger number (overflow set for those).
bool unsignedText(const std::string& s, uint64_t& out, bool& overflow)
{
    overflow = false;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') i++;
    bool neg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    std::size_t b = i;
    uint64_t x = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); i++) {
        auto d = static_cast<uint64_t>(s[i] - '0');
        if (x > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        else x = x * 10 + d;
    }
    if (i == b) return false;
    while (i < s.size() && s[i] == ' ') i++;
    if (i != s.size()) return false;
    if (neg && x != 0) overflow = true;
    out = x;
    return true;
}

void storeUnsignedBig(sqlite3_context* ctx, sqlite3_value* v)
{
    const char* type = "UNSIGNED BIGINT";
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        int64_t x = sqlite3_value_int64(v);
        if (x < 0) return raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", "INT", std::to_string(x), type});
        return sqlite3_result_int64(ctx, x);
    }
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        if (!(d > -1.0 && d < 18446744073709551616.0))
            return raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", "FLOAT", valueText(v), type});
        return resultUnsigned(ctx, d <= 0 ? 0 : static_cast<uint64_t>(d));
    }
    case SQLITE_TEXT: {
        std::string s = valueText(v);
        uint64_t x = 0;
        bool overflow = false;
        if (!unsignedText(s, x, overflow)) return raise(ctx, MSG_IMPLICIT_CONVERSION, {"VARCHAR", type});
        if (overflow) return raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", "NUMERIC", s, type});
        if (s.size() == 20 && x > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return sqlite3_result_value(ctx, v);  // already in its held form
        return resultUnsigned(ctx, x);
    }
    default: sqlite3_result_value(ctx, v); return;
    }
}

void storeInteger(sqlite3_context* ctx, sqlite3_value* v, int code, int length)
{
    if (code == SC_UINT && length == 8) return storeUnsignedBig(ctx, v);
    int64_t x = 0;
    const char* type = typeNameOf(code, length);
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: x = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        if (!(std::fabs(d) < 9.2e18)) {
            raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", "FLOAT", valueText(v), type});
            return;
        }
        x = static_cast<int64_t>(d);  // the fraction is dropped
        break;
    }
    case SQLITE_TEXT:
        if (!integerText(valueText(v), x)) {
            raise(ctx, MSG_IMPLICIT_CONVERSION, {"VARCHAR", type});
            return;
        }
        break;
    default: sqlite3_result_value(ctx, v); return;
    }
    int64_t lo, hi;
    if (code == SC_UINT) {
        lo = 0;
        hi = length == 1 ? 255 : length == 2 ? 65535 : length == 4 ? 4294967295LL : std::numeric_limits<int64_t>::max();
    } else {
        lo = length == 1 ? 0 : length == 2 ? -32768 : length == 4 ? INT32_MIN : INT64_MIN;
        hi = length == 1 ? 255 : length == 2 ? 32767 : length == 4 ? INT32_MAX : INT64_MAX;
    }
    if (x < lo || x > hi) {
        raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", sourceName(v), std::to_string(x), type});
        return;
    }
    sqlite3_result_int64(ctx, x);
}

void storeFloat(sqlite3_context* ctx, sqlite3_value* v, int length)
{
    int t = sqlite3_value_type(v);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
        if (t == SQLITE_TEXT) {
            std::string s = valueText(v);
            char* end = nullptr;
            double d = std::strtod(s.c_str(), &end);
            while (end && *end == ' ') end++;
            if (!std::isfinite(d) && end != s.c_str()) {
                raise(ctx, MSG_ARITH_OVERFLOW_OCCURRED, {});
                return;
            }
            if (end == s.c_str() || (end && *end)) {
                raise(ctx, MSG_IMPLICIT_CONVERSION, {"VARCHAR", typeNameOf(SC_FLOAT, length)});
                return;
            }
            sqlite3_result_double(ctx, length == 4 ? static_cast<double>(static_cast<float>(d)) : d);
            return;
        }
        sqlite3_result_value(ctx, v);
        return;
    }
    double d = sqlite3_value_double(v);
    if (std::isnan(d) || std::isinf(d) || (length == 4 && std::fabs(d) > std::numeric_limits<float>::max())) {
        raise(ctx, MSG_ARITH_OVERFLOW_OCCURRED, {});
        return;
    }
    // A real holds a 4-byte float: its value is the float's, so that it
    // compares equal with that float sent back.
    if (length == 4)
        sqlite3_result_double(ctx, static_cast<double>(static_cast<float>(d)));
    else
        sqlite3_result_value(ctx, v);
}

std::size_t charCount(std::string_view s)
{
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
    return n;
}

void storeChar(sqlite3_context* ctx, sqlite3_value* v, int length, bool padded)
{
    if (!heldAsText(v)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(v));
    while (n > 0 && p[n - 1] == ' ') n--;
    // The length counts the session's bytes: a character each under a
    // single-byte character set, else the UTF-8 the storage holds.
    const bool singleByte = valueOptions().singleByteChars;
    std::size_t keep = n == 0                ? 0
                       : singleByte ? utf8CutChars(std::string_view(p, n), static_cast<std::size_t>(length))
                                    : utf8Cut(std::string_view(p, n), static_cast<std::size_t>(length));
    // "set string_rtruncation on": what does not fit (but blanks) fails
    // the write.
    if (keep < n && valueOptions().stringTruncationFails) return raise(ctx, MSG_STRING_TRUNCATED, {});
    while (keep < n && keep > 0 && p[keep - 1] == ' ') keep--;
    if (padded) {
        // Blank-padded to the column's length in bytes.
        std::string s(p, keep);
        std::size_t held = singleByte ? charCount(s) : s.size();
        if (held < static_cast<std::size_t>(length)) s.append(static_cast<std::size_t>(length) - held, ' ');
        sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    if (keep == 0) {
        sqlite3_result_text(ctx, " ", 1, SQLITE_STATIC);
        return;
    }
    if (keep == static_cast<std::size_t>(sqlite3_value_bytes(v))) sqlite3_result_value(ctx, v);
    else sqlite3_result_text(ctx, p, static_cast<int>(keep), SQLITE_TRANSIENT);
}

// unichar and univarchar lengths count UTF-16 code units (a character
// outside the Basic Multilingual Plane takes two); the text is held as
// UTF-8, cut on a whole character to the column's units without trailing
// blanks (an empty one as one blank), a unichar that allows no NULL
// blank-padded to its units.
void storeUniChar(sqlite3_context* ctx, sqlite3_value* v, int length, bool padded)
{
    if (!heldAsText(v)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
    std::size_t keep = utf8CutUnits(std::string_view(p, n), static_cast<std::size_t>(length));
    if (keep < n && valueOptions().stringTruncationFails) {
        std::size_t used = n;
        while (used > keep && p[used - 1] == ' ') used--;
        if (used > keep) return raise(ctx, MSG_STRING_TRUNCATED, {});
    }
    while (keep > 0 && p[keep - 1] == ' ') keep--;
    if (padded) {
        std::size_t units = 0;
        for (std::size_t i = 0; i < keep; i++) {
            auto b = static_cast<unsigned char>(p[i]);
            if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
        }
        std::string s(p, keep);
        if (units < static_cast<std::size_t>(length)) s.append(static_cast<std::size_t>(length) - units, ' ');
        if (s.size() == n && std::memcmp(s.data(), p, n) == 0) sqlite3_result_value(ctx, v);
        else sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
    }
    if (keep == 0) sqlite3_result_text(ctx, " ", 1, SQLITE_STATIC);
    else if (keep == n) sqlite3_result_value(ctx, v);
    else sqlite3_result_text(ctx, p, static_cast<int>(keep), SQLITE_TRANSIENT);
}

void storeBinary(sqlite3_context* ctx, sqlite3_value* v, int length, bool padded)
{
    if (sqlite3_value_type(v) != SQLITE_BLOB) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
    auto want = static_cast<std::size_t>(length);
    if (n == want || (n < want && !padded)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    std::string b(p ? reinterpret_cast<const char*>(p) : "", std::min(n, want));
    if (padded) b.resize(want, '\0');
    sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// source: the type the value came as, for the overflow's message.
void storeDateTime(sqlite3_context* ctx, sqlite3_value* v, int code, const char* source)
{
    if (!heldAsText(v)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    // Read in place and written on the stack: every datetime a row stores
    // passes here.
    const unsigned char* text = sqlite3_value_text(v);
    std::string_view s(text ? reinterpret_cast<const char*>(text) : "",
                       text ? static_cast<std::size_t>(sqlite3_value_bytes(v)) : 0);
    int32_t days = 0, ticks = 0;
    const char* type = typeNameOf(code, 0);
    if (!parseDateTimeText(s, days, ticks)) {
        raise(ctx, MSG_CONVERT_SYNTAX, {"implicit", "VARCHAR", std::string(s), type});
        return;
    }
    // datetime: 1753-01-01 to 9999-12-31; smalldatetime: 1900-01-01 to
    // 2079-06-06, to the minute.
    bool small = code == SC_SMALLDATETIME;
    int32_t lo = small ? 0 : code == SC_DATE ? -693595 : -53690, hi = small ? 65535 : 2958463;
    if (small) {
        int32_t minute = 300 * 60;
        ticks = (ticks + minute / 2) / minute * minute;
        if (ticks >= 300 * 86400) {
            ticks = 0;
            days++;
        }
    }
    if (days < lo || days > hi) {
        raise(ctx, MSG_ARITH_OVERFLOW, {"implicit", source, std::string(s), type});
        return;
    }
    char buf[kDateTimeTextMax];
    std::size_t n = formatDateTimeTo(buf, days, ticks);
    if (code == SC_DATE) n = std::min<std::size_t>(n, 10);
    if (std::string_view(buf, n) == s) sqlite3_result_value(ctx, v);
    else sqlite3_result_text(ctx, buf, static_cast<int>(n), SQLITE_TRANSIENT);
}

void storeMicroseconds(sqlite3_context* ctx, sqlite3_value* v, int code)
{
    if (!heldAsText(v)) {
        sqlite3_result_value(ctx, v);
        return;
    }
    std::string s = valueText(v), held;
    if (!microsecondText(s, code == SC_BIGTIME, held)) {
        raise(ctx, MSG_CONVERT_SYNTAX, {"implicit", "VARCHAR", s, typeNameOf(code, 0)});
        return;
    }
    if (held == s) sqlite3_result_value(ctx, v);
    else sqlite3_result_text(ctx, held.data(), static_cast<int>(held.size()), SQLITE_TRANSIENT);
}

} // namespace

void storeValueFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    if (sqlite3_value_type(v) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int code = sqlite3_value_int(argv[1]), length = sqlite3_value_int(argv[2]);
    // A number column's affinity makes a text that reads as a number that
    // number before the value is held (the call sees a statement's value
    // before the column does). An unsigned bigint column has none: its
    // values above 2^63 - 1 are texts (a float would lose their digits).
    if ((code == SC_INT || code == SC_UINT || code == SC_FLOAT || code == SC_BIT) && !(code == SC_UINT && length == 8))
        sqlite3_value_numeric_type(v);
    switch (code) {
    case SC_INT: case SC_UINT: storeInteger(ctx, v, code, length); return;
    case SC_FLOAT: storeFloat(ctx, v, length); return;
    case SC_CHAR: case SC_FIXEDCHAR: storeChar(ctx, v, length, code == SC_FIXEDCHAR); return;
    case SC_UNICHAR: case SC_FIXEDUNICHAR: storeUniChar(ctx, v, length, code == SC_FIXEDUNICHAR); return;
    case SC_BINARY: case SC_FIXEDBINARY: storeBinary(ctx, v, length, code == SC_FIXEDBINARY); return;
    case SC_DATETIME: case SC_SMALLDATETIME: case SC_DATE: {
        const unsigned char* source = argc > 3 ? sqlite3_value_text(argv[3]) : nullptr;
        storeDateTime(ctx, v, code, source != nullptr ? reinterpret_cast<const char*>(source) : "VARCHAR");
        return;
    }
    case SC_BIGDATETIME: case SC_BIGTIME: storeMicroseconds(ctx, v, code); return;
    case SC_BIT:
        // A bit holds 0 or 1: any other number is held as 1.
        if (sqlite3_value_type(v) == SQLITE_INTEGER) return sqlite3_result_int(ctx, sqlite3_value_int64(v) != 0);
        if (sqlite3_value_type(v) == SQLITE_FLOAT) return sqlite3_result_int(ctx, sqlite3_value_double(v) != 0);
        sqlite3_result_value(ctx, v);
        return;
    default: sqlite3_result_value(ctx, v); return;
    }
}

std::string storeCall(const std::string& value, const DeclaredType& t, const std::string& sourceType)
{
    int code = 0;
    switch (t.family) {
    case Family::Int: code = SC_INT; break;
    case Family::UInt: code = SC_UINT; break;
    case Family::Float: code = SC_FLOAT; break;
    case Family::Bit: code = SC_BIT; break;
    case Family::Char: code = t.nullable ? SC_CHAR : SC_FIXEDCHAR; break;
    case Family::VarChar: code = SC_CHAR; break;
    case Family::UniChar: code = t.nullable ? SC_UNICHAR : SC_FIXEDUNICHAR; break;
    case Family::UniVarChar: code = SC_UNICHAR; break;
    case Family::Binary: code = t.nullable ? SC_BINARY : SC_FIXEDBINARY; break;
    case Family::VarBinary: code = SC_BINARY; break;
    case Family::DateTime: code = t.name == "bigdatetime" ? SC_BIGDATETIME : SC_DATETIME; break;
    case Family::Time: if (t.name != "bigtime") return {}; code = SC_BIGTIME; break;
    case Family::SmallDateTime: code = SC_SMALLDATETIME; break;
    case Family::Date: code = SC_DATE; break;
    default: return {};
    }
    std::string call = "tds_store(" + value + ", " + std::to_string(code) + ", " + std::to_string(t.length);
    if (!sourceType.empty() && (code == SC_DATETIME || code == SC_SMALLDATETIME || code == SC_DATE))
        call += ", " + storageLiteral(sourceType);
    return call + ")";
}

} // namespace ts
