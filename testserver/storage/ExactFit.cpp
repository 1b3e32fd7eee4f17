// Exact numbers held to their declared precision and scale: more fraction
// digits than the scale are rounded (half away from zero), more integer
// digits than the precision leaves are an arithmetic overflow, as the
// server answers on insert, update, assignment and conversion. The check
// runs inside the storage engine as the SQL function tds_numfit, which the
// tables' triggers and convert() call.
#include "testserver/sql/DataTypes.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string_view>

namespace ts {

namespace {

// Sign and digits of a plain decimal text; false when it is not one.
bool splitDecimal(std::string_view t, bool& neg, std::string& ip, std::string& fp)
{
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') i++;
    neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    ip.clear();
    fp.clear();
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ip += t[i++];
    if (i < t.size() && t[i] == '.') {
        i++;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) fp += t[i++];
    }
    while (i < t.size() && t[i] == ' ') i++;
    return i == t.size() && !(ip.empty() && fp.empty());
}

// The decimal text of a cell, or false when it holds no number.
bool decimalTextOf(const Cell& v, int scale, std::string& out)
{
    char buf[512];
    switch (v.kind) {
    case Cell::Int: out = std::to_string(v.i); return true;
    case Cell::Real:
        if (!(v.d == v.d) || v.d > 1e300 || v.d < -1e300) return false;
        std::snprintf(buf, sizeof buf, "%.15g", v.d);
        if (std::strchr(buf, 'e')) std::snprintf(buf, sizeof buf, "%.*f", scale + 3, v.d);
        out = buf;
        return true;
    case Cell::Text: out = v.s; return true;
    default: return false;
    }
}

bool isMoneyFamily(Family f) { return f == Family::Money || f == Family::SmallMoney; }

// Whether a decimal text has a non-zero digit beyond the scale.
bool losesScale(std::string_view text, int scale)
{
    bool neg;
    std::string ip, fp;
    if (!splitDecimal(text, neg, ip, fp) || static_cast<int>(fp.size()) <= scale) return false;
    return fp.find_first_not_of('0', static_cast<std::size_t>(scale)) != std::string::npos;
}

// a <= b for digit strings without leading zeros.
bool digitsAtMost(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

} // namespace

FitResult fitExactNumber(const Cell& v, const DeclaredType& t, Cell& out)
{
    out = v;
    bool money = t.family == Family::Money || t.family == Family::SmallMoney;
    int scale = money ? 4 : t.scale;
    int precision = money ? (t.family == Family::Money ? 19 : 10) : t.precision;
    if (precision <= 0) precision = 18;
    if (v.kind == Cell::Int && !money) {
        // Integers need no text: only their digit count matters.
        uint64_t m = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
        int digits = 0;
        for (; m > 0; m /= 10) digits++;
        return digits > precision - scale ? FitResult::Overflow : FitResult::Same;
    }
    std::string text;
    if (v.kind == Cell::Null || !decimalTextOf(v, scale, text)) return FitResult::Same;
    bool neg;
    std::string ip, fp;
    if (!splitDecimal(text, neg, ip, fp)) return FitResult::Same;
    ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
    bool changed = false;
    if (static_cast<int>(fp.size()) > scale) {
        bool up = fp[static_cast<std::size_t>(scale)] >= '5';
        changed = fp.find_first_not_of('0', static_cast<std::size_t>(scale)) != std::string::npos;
        fp.resize(static_cast<std::size_t>(scale));
        if (up) {
            std::string digits = ip + fp;
            int k = static_cast<int>(digits.size()) - 1;
            while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') digits[static_cast<std::size_t>(k--)] = '0';
            if (k < 0) digits.insert(digits.begin(), '1');
            else digits[static_cast<std::size_t>(k)]++;
            ip = digits.substr(0, digits.size() - fp.size());
            fp = digits.substr(ip.size());
        }
    }
    if (static_cast<int>(ip.size()) > precision - scale) return FitResult::Overflow;
    if (money) {
        std::string scaled = ip + fp + std::string(static_cast<std::size_t>(scale) - fp.size(), '0');
        scaled.erase(0, std::min(scaled.find_first_not_of('0'), scaled.size()));
        const char* limit = t.family == Family::Money ? (neg ? "9223372036854775808" : "9223372036854775807")
                                                      : (neg ? "2147483648" : "2147483647");
        if (!digitsAtMost(scaled, limit)) return FitResult::Overflow;
    }
    if (!changed) return FitResult::Same;
    out = exactNumberCell((neg ? "-" : "") + (ip.empty() ? std::string("0") : ip) + (fp.empty() ? "" : "." + fp));
    return FitResult::Rounded;
}

std::string overflowTypeName(const DeclaredType& t)
{
    switch (t.family) {
    case Family::Money: return "MONEY";
    case Family::SmallMoney: return "SMALLMONEY";
    case Family::Decimal: return "DECIMAL";
    default: return "NUMERIC";
    }
}

std::string overflowSourceName(const Cell& v) { return v.kind == Cell::Int ? "INT" : "NUMERIC"; }

std::string overflowValueText(const Cell& v)
{
    std::string s;
    if (!decimalTextOf(v, 0, s)) return {};
    return s;
}

namespace {

Cell cellOfValue(sqlite3_value* v)
{
    Cell c;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: c.kind = Cell::Int; c.i = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: c.kind = Cell::Real; c.d = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
        c.kind = Cell::Text;
        c.s.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v)));
        break;
    case SQLITE_BLOB: c.kind = Cell::Blob; break;
    default: break;
    }
    return c;
}

// Whether a float already holds a decimal of at most the scale's fraction
// digits and fits the precision: the common case of a parameter, answered
// without printing the value. The float must be the nearest one to a
// decimal of at most 15 significant digits, which prints back as exactly
// that decimal, so the printed path would find nothing to round either.
bool floatFitsAsIs(double d, int precision, int scale)
{
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (scale > 15 || !(d == d)) return false;
    const double a = d < 0 ? -d : d;
    if (a != 0 && (a < 1e-4 || a >= 1e15)) return false;  // printed with an exponent
    const double p = kPowers[scale];
    const double r = std::nearbyint(a * p);
    if (!(r < 1e15) || r / p != a) return false;
    const auto units = static_cast<uint64_t>(r) / static_cast<uint64_t>(p);
    int digits = 0;
    for (uint64_t m = units; m > 0; m /= 10) digits++;
    return digits <= precision - scale;
}

// tds_numfit(value, family code, precision, scale, conversion kind): the
// value held in the declared type, or the overflow error whose text the
// statement's error mapping turns into the server's message.
void fnNumFit(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    DeclaredType t;
    switch (sqlite3_value_int(argv[1])) {
    case 1: t.family = Family::Decimal; break;
    case 2: t.family = Family::Money; break;
    case 3: t.family = Family::SmallMoney; break;
    default: t.family = Family::Numeric; break;
    }
    t.precision = sqlite3_value_int(argv[2]);
    t.scale = sqlite3_value_int(argv[3]);
    if (t.precision < 1 || t.precision > 38 || t.scale < 0 || t.scale > t.precision)
        return sqlite3_result_value(ctx, argv[0]);
    if (!isMoneyFamily(t.family) && sqlite3_value_type(argv[0]) == SQLITE_FLOAT &&
        floatFitsAsIs(sqlite3_value_double(argv[0]), t.precision, t.scale))
        return sqlite3_result_value(ctx, argv[0]);
    const unsigned char* kindText = sqlite3_value_text(argv[4]);
    Cell in = cellOfValue(argv[0]), out;
    std::string text;
    if (!isMoneyFamily(t.family) && kindText && std::strcmp(reinterpret_cast<const char*>(kindText), "implicit") == 0 &&
        decimalTextOf(in, t.scale, text) && losesScale(text, t.scale)) {
        // A value losing fraction digits on its way into a column: the
        // server's default (numeric truncation aborts) refuses the
        // statement. Explicit conversions round.
        std::string e = std::string(kScaleErrorPrefix) + text;
        sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
        return;
    }
    switch (fitExactNumber(in, t, out)) {
    case FitResult::Same: sqlite3_result_value(ctx, argv[0]); return;
    case FitResult::Overflow: {
        std::string e = overflowErrorText(kindText ? reinterpret_cast<const char*>(kindText) : "implicit", in, t);
        sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
        return;
    }
    case FitResult::Rounded: break;
    }
    switch (out.kind) {
    case Cell::Int: sqlite3_result_int64(ctx, out.i); break;
    case Cell::Real: sqlite3_result_double(ctx, out.d); break;
    case Cell::Text: sqlite3_result_text(ctx, out.s.data(), static_cast<int>(out.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_result_value(ctx, argv[0]); break;
    }
}

// tds_divisor(x): x, or the division-by-zero error when x is zero; the
// storage engine's own division answers NULL there.
void fnDivisor(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    bool zero = false;
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER: zero = sqlite3_value_int64(argv[0]) == 0; break;
    case SQLITE_FLOAT: zero = sqlite3_value_double(argv[0]) == 0.0; break;
    case SQLITE_TEXT: {
        bool neg;
        std::string ip, fp;
        std::string_view t(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                           static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        zero = splitDecimal(t, neg, ip, fp) && (ip + fp).find_first_not_of('0') == std::string::npos;
        break;
    }
    default: break;
    }
    if (zero) return sqlite3_result_error(ctx, kDivideErrorText, -1);
    sqlite3_result_value(ctx, argv[0]);
}

// tds_numtext(type name, x): x, or the conversion's syntax error when x is
// a text that is no number of the named type (INT and the other integer
// types take digits only; FLOAT and REAL an exponent too). Blank text
// converts as the server does (to zero), so it passes.
void fnNumText(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) return sqlite3_result_value(ctx, argv[1]);
    std::string type = sqlite3_value_text(argv[0]) ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : "";
    std::string_view t(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])),
                       static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
    if (t.find_first_not_of(' ') == std::string_view::npos) return sqlite3_result_value(ctx, argv[1]);
    bool integer = type == "INT" || type == "SMALLINT" || type == "TINYINT" || type == "BIGINT" ||
                   type == "UNSIGNED INT" || type == "UNSIGNED SMALLINT" || type == "UNSIGNED BIGINT";
    bool approximate = type == "FLOAT" || type == "REAL";
    bool neg, good;
    std::string ip, fp;
    if (approximate) {
        std::string s(t);
        char* end = nullptr;
        std::strtod(s.c_str(), &end);
        while (end && *end == ' ') end++;
        good = end && end != s.c_str() && *end == '\0' && s.find_first_of("xXnNiI") == std::string::npos;
    } else {
        good = splitDecimal(t, neg, ip, fp) && (!integer || t.find('.') == std::string_view::npos);
    }
    if (good) return sqlite3_result_value(ctx, argv[1]);
    std::string e = std::string(kConvertErrorPrefix) + std::string(t) + "|" + type;
    sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
}

int registerFunctions(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_create_function(db, "tds_divisor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDivisor, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_numtext", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumText, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_numfit", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumFit, nullptr,
                            nullptr);
    return SQLITE_OK;
}

} // namespace

std::string overflowErrorText(const std::string& kind, const Cell& v, const DeclaredType& t)
{
    return std::string(kOverflowErrorPrefix) + kind + "|" + overflowSourceName(v) + "|" + overflowValueText(v) + "|" +
           overflowTypeName(t);
}

bool isExactFamily(Family f)
{
    return f == Family::Numeric || f == Family::Decimal || f == Family::Money || f == Family::SmallMoney;
}

std::string numFitCall(const std::string& value, const DeclaredType& t, const char* kind)
{
    int code = t.family == Family::Decimal ? 1 : t.family == Family::Money ? 2 : t.family == Family::SmallMoney ? 3 : 0;
    bool money = code >= 2;
    int precision = money ? (code == 2 ? 19 : 10) : t.precision;
    int scale = money ? 4 : t.scale;
    return "tds_numfit(" + value + ", " + std::to_string(code) + ", " + std::to_string(precision) + ", " +
           std::to_string(scale) + ", '" + kind + "')";
}

void registerExactFitFunction()
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerFunctions));
}

} // namespace ts
