// Exact numbers held to their declared precision and scale: more fraction
// digits than the scale are rounded (half away from zero), more integer
// digits than the precision leaves are an arithmetic overflow, as the
// server answers on insert, update, assignment and conversion. The check
// runs inside the storage engine as the SQL function tds_numfit, which the
// tables' triggers and convert() call.
#include "testserver/sql/DataTypes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sqlite3.h>
#include <string_view>
#include <vector>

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

// A number in exponent form ("-1.5e-10") written out plainly
// ("-0.00000000015"), its digits as they stand.
std::string plainDecimal(const char* g)
{
    std::string sign, digits;
    const char* c = g;
    if (*c == '-' || *c == '+') sign = *c++ == '-' ? "-" : "";
    int point = -1;
    for (; *c != '\0' && *c != 'e' && *c != 'E'; c++) {
        if (*c == '.') point = static_cast<int>(digits.size());
        else digits += *c;
    }
    if (point < 0) point = static_cast<int>(digits.size());
    point += *c != '\0' ? std::atoi(c + 1) : 0;
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= static_cast<int>(digits.size()))
        return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// The decimal text of a cell, or false when it holds no number.
bool decimalTextOf(const Cell& v, int, std::string& out)
{
    char buf[512];
    switch (v.kind) {
    case Cell::Int: out = std::to_string(v.i); return true;
    case Cell::Real:
        if (!(v.d == v.d) || v.d > 1e300 || v.d < -1e300) return false;
        // Its fifteen significant digits, however small or large it is.
        std::snprintf(buf, sizeof buf, "%.15g", v.d);
        out = std::strchr(buf, 'e') ? plainDecimal(buf) : buf;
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

std::string truncatedDecimal(std::string_view text, int scale)
{
    bool neg;
    std::string ip, fp;
    if (!splitDecimal(text, neg, ip, fp)) return std::string(text);
    if (static_cast<int>(fp.size()) > scale) fp.resize(static_cast<std::size_t>(scale));
    return (neg ? "-" : "") + (ip.empty() ? std::string("0") : ip) + (fp.empty() ? "" : "." + fp);
}

bool losesScaleDigits(const Cell& v, int scale, std::string& text)
{
    return decimalTextOf(v, scale, text) && losesScale(text, scale);
}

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
    case Family::DateTime: case Family::SmallDateTime: case Family::Date: case Family::Int: case Family::UInt: {
        std::string n = t.name;
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    }
    case Family::Money: return "MONEY";
    case Family::SmallMoney: return "SMALLMONEY";
    case Family::Decimal: return "DECIMAL";
    default: return "NUMERIC";
    }
}

std::string overflowSourceName(const Cell& v)
{
    if (v.kind == Cell::Int) return "INT";
    bool neg;
    std::string ip, fp;
    return v.kind == Cell::Text && !splitDecimal(v.s, neg, ip, fp) ? "VARCHAR" : "NUMERIC";
}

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
    bool truncated = false;
    if (!isMoneyFamily(t.family) && kindText && std::strcmp(reinterpret_cast<const char*>(kindText), "implicit") == 0 &&
        decimalTextOf(in, t.scale, text) && losesScale(text, t.scale)) {
        // A value losing fraction digits on its way into a column: the
        // server's default (arithabort numeric_truncation on) refuses the
        // statement; off, the digits are cut. Explicit conversions round.
        if (valueOptions().truncationFails) {
            std::string e = std::string(kScaleErrorPrefix) + text;
            sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
            return;
        }
        in = exactNumberCell(truncatedDecimal(text, t.scale));
        truncated = true;
    }
    switch (fitExactNumber(in, t, out)) {
    case FitResult::Same:
        if (!truncated) {
            sqlite3_result_value(ctx, argv[0]);
            return;
        }
        out = in;
        break;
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
    if (zero) {
        // "set arithignore on" beside "set arithabort arith_overflow off":
        // the quotient is NULL and nothing is said.
        const ValueOptions& o = valueOptions();
        if (!o.overflowAborts && o.overflowIgnored) return sqlite3_result_null(ctx);
        return sqlite3_result_error(ctx, kDivideErrorText, -1);
    }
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

// Exact decimal arithmetic on digit strings: a value is its sign, its
// digits without leading zeros ("" for zero) and its scale.
struct Decimal {
    bool neg = false;
    std::string digits;
    int scale = 0;
};

std::string stripZeros(std::string d)
{
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
    return d;
}

int compareDigits(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string addDigits(const std::string& a, const std::string& b)
{
    std::string r;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; i++) {
        int x = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) + (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        r.push_back(static_cast<char>('0' + x % 10));
        carry = x / 10;
    }
    std::reverse(r.begin(), r.end());
    return stripZeros(r);
}

// a - b for a >= b.
std::string subDigits(const std::string& a, const std::string& b)
{
    std::string r;
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); i++) {
        int x = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = x < 0;
        r.push_back(static_cast<char>('0' + (x + 10) % 10));
    }
    std::reverse(r.begin(), r.end());
    return stripZeros(r);
}

std::string mulDigits(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return {};
    std::vector<int> acc(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    for (std::size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string r;
    for (int d : acc) r.push_back(static_cast<char>('0' + d));
    return stripZeros(r);
}

// floor(a / b), b not zero: long division digit by digit.
std::string divDigits(const std::string& a, const std::string& b)
{
    std::string q, rem;
    for (char c : a) {
        rem = stripZeros(rem + c);
        int d = 0;
        while (compareDigits(rem, b) >= 0) {
            rem = subDigits(rem, b);
            d++;
        }
        q.push_back(static_cast<char>('0' + d));
    }
    return stripZeros(q);
}

bool decimalOf(const Cell& v, Decimal& out)
{
    std::string text, ip, fp;
    if (!decimalTextOf(v, 0, text) || !splitDecimal(text, out.neg, ip, fp)) return false;
    out.digits = stripZeros(ip + fp);
    out.scale = static_cast<int>(fp.size());
    if (out.digits.empty()) out.neg = false;
    return true;
}

// The value at another scale: more digits are zeros, fewer are rounded
// half away from zero.
Decimal rescale(const Decimal& v, int scale)
{
    Decimal r = v;
    r.scale = scale;
    if (scale >= v.scale) {
        if (!r.digits.empty()) r.digits += std::string(static_cast<std::size_t>(scale - v.scale), '0');
        return r;
    }
    std::size_t cut = static_cast<std::size_t>(v.scale - scale);
    std::string d = std::string(cut + 1 > v.digits.size() ? cut + 1 - v.digits.size() : 0, '0') + v.digits;
    bool up = d[d.size() - cut] >= '5';
    r.digits = stripZeros(d.substr(0, d.size() - cut));
    if (up) r.digits = addDigits(r.digits, "1");
    if (r.digits.empty()) r.neg = false;
    return r;
}

Decimal addDecimal(Decimal a, Decimal b, bool subtract)
{
    if (subtract) b.neg = !b.neg && !b.digits.empty();
    int scale = std::max(a.scale, b.scale);
    a = rescale(a, scale);
    b = rescale(b, scale);
    Decimal r;
    r.scale = scale;
    if (a.neg == b.neg) {
        r.digits = addDigits(a.digits, b.digits);
        r.neg = a.neg;
    } else if (compareDigits(a.digits, b.digits) >= 0) {
        r.digits = subDigits(a.digits, b.digits);
        r.neg = a.neg;
    } else {
        r.digits = subDigits(b.digits, a.digits);
        r.neg = b.neg;
    }
    if (r.digits.empty()) r.neg = false;
    return r;
}

// The exact number r at the scale as the statement's result.
void resultDecimal(sqlite3_context* ctx, const Decimal& r, int scale)
{
    std::string d = std::string(r.digits.size() <= static_cast<std::size_t>(scale)
                                    ? static_cast<std::size_t>(scale) + 1 - r.digits.size()
                                    : 0,
                                '0') +
                    r.digits;
    std::string text = (r.neg ? "-" : "") + d.substr(0, d.size() - static_cast<std::size_t>(scale)) +
                       (scale > 0 ? "." + d.substr(d.size() - static_cast<std::size_t>(scale)) : "");
    Cell out = exactNumberCell(text);
    switch (out.kind) {
    case Cell::Int: sqlite3_result_int64(ctx, out.i); break;
    case Cell::Real: sqlite3_result_double(ctx, out.d); break;
    default: sqlite3_result_text(ctx, out.s.data(), static_cast<int>(out.s.size()), SQLITE_TRANSIENT); break;
    }
}

// tds_exact(op, l, r, precision, scale): l op r of exact numbers computed
// exactly and held at the result type's scale; more integer digits than
// its precision leaves is an arithmetic overflow.
void fnExact(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const unsigned char* opText = sqlite3_value_text(argv[0]);
    char op = opText ? static_cast<char>(opText[0]) : '+';
    int precision = sqlite3_value_int(argv[3]), scale = sqlite3_value_int(argv[4]);
    Decimal a, b, r;
    if (!decimalOf(cellOfValue(argv[1]), a) || !decimalOf(cellOfValue(argv[2]), b)) {
        // Not an exact number (a float beyond range): the engine's own.
        return sqlite3_result_null(ctx);
    }
    switch (op) {
    case '+': case '-': r = addDecimal(a, b, op == '-'); break;
    case '*':
        r.digits = mulDigits(a.digits, b.digits);
        r.scale = a.scale + b.scale;
        r.neg = !r.digits.empty() && a.neg != b.neg;
        break;
    case '/': {
        if (b.digits.empty()) return sqlite3_result_error(ctx, kDivideErrorText, -1);
        // a / b at the result's scale and one digit more, then rounded:
        // (a.d * 10^(scale + 1 + b.scale - a.scale)) / b.d.
        int shift = scale + 1 + b.scale - a.scale;
        std::string num = a.digits, den = b.digits;
        if (shift >= 0) num += std::string(static_cast<std::size_t>(shift), '0');
        else den += std::string(static_cast<std::size_t>(-shift), '0');
        r.digits = num.empty() ? std::string() : divDigits(num, den);
        r.scale = scale + 1;
        r.neg = !r.digits.empty() && a.neg != b.neg;
        break;
    }
    default: return sqlite3_result_error(ctx, "tds_exact: unknown operator", -1);
    }
    r = rescale(r, scale);
    if (static_cast<int>(r.digits.size()) > precision) {
        std::string e = std::string(kMessageErrorPrefix) + "3606";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    resultDecimal(ctx, r, scale);
}

// tds_intfit(x, length, unsigned): the result of integer arithmetic, or
// the arithmetic overflow when it is beyond its type's range (the storage
// engine turns a 64-bit overflow into a float).
void fnIntFit(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    int length = sqlite3_value_int(argv[1]);
    bool isUnsigned = sqlite3_value_int(argv[2]) != 0;
    if (type == SQLITE_TEXT && isUnsigned && length == 8) {
        // Exact arithmetic on an unsigned bigint: 0 to 2^64 - 1.
        Decimal d;
        if (decimalOf(cellOfValue(argv[0]), d) &&
            ((d.neg && !d.digits.empty()) || compareDigits(d.digits, "18446744073709551615") > 0)) {
            std::string e = std::string(kMessageErrorPrefix) + "3606";
            return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
        }
        return sqlite3_result_value(ctx, argv[0]);
    }
    if (type == SQLITE_NULL || type == SQLITE_TEXT || type == SQLITE_BLOB) return sqlite3_result_value(ctx, argv[0]);
    bool over = type == SQLITE_FLOAT;
    if (over && isUnsigned && length == 8) {
        double d = sqlite3_value_double(argv[0]);
        over = !(d >= 0 && d < 1.8446744073709552e19);
    } else if (!over) {
        int64_t v = sqlite3_value_int64(argv[0]);
        if (length == 1) over = v < 0 || v > 255;
        else if (length == 2) over = isUnsigned ? v < 0 || v > 65535 : v < -32768 || v > 32767;
        else if (length == 4) over = isUnsigned ? v < 0 || v > 4294967295LL : v < INT32_MIN || v > INT32_MAX;
        else over = isUnsigned && v < 0;
    }
    if (!over) return sqlite3_result_value(ctx, argv[0]);
    std::string e = std::string(kMessageErrorPrefix) + "3606";
    sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
}

// The sign of l - r of two exact numbers.
int compareDecimal(Decimal a, Decimal b)
{
    bool aZero = a.digits.empty(), bZero = b.digits.empty();
    if (aZero && bZero) return 0;
    if (aZero) return b.neg ? 1 : -1;
    if (bZero) return a.neg ? -1 : 1;
    if (a.neg != b.neg) return a.neg ? -1 : 1;
    int scale = std::max(a.scale, b.scale);
    a = rescale(a, scale);
    b = rescale(b, scale);
    int c = compareDigits(a.digits, b.digits);
    return a.neg ? -c : c;
}

bool decimalOfValue(sqlite3_value* v, Decimal& out) { return decimalOf(cellOfValue(v), out); }


// tds_numcmp(l, r): -1, 0 or 1 as l is below, equal to or above r, exact
// numbers compared by their digits (the storage engine compares a number
// held as text with one held as a number by their kinds, and floats to
// 15 digits); NULL when either is NULL.
void fnNumCmp(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    Decimal a, b;
    if (decimalOfValue(argv[0], a) && decimalOfValue(argv[1], b)) return sqlite3_result_int(ctx, compareDecimal(a, b));
    double x = sqlite3_value_double(argv[0]), y = sqlite3_value_double(argv[1]);
    sqlite3_result_int(ctx, (x > y) - (x < y));
}

// tds_numkey(x): a sort key of an exact number whose bytes order as the
// numbers do: the sign (0 negative, 1 zero, 2 positive), the position of
// the first digit (two bytes, biased) and the digits; a negative number's
// position and digits complemented and ended by 0xFF, so that a longer
// magnitude sorts first.
void fnNumKey(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    Decimal d;
    if (!decimalOfValue(argv[0], d)) return sqlite3_result_value(ctx, argv[0]);
    std::string digits = d.digits;
    if (digits.empty()) return sqlite3_result_blob(ctx, "\1", 1, SQLITE_TRANSIENT);
    int position = static_cast<int>(digits.size()) - d.scale + 32768;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    std::string key;
    key.reserve(digits.size() + 4);
    key.push_back(d.neg ? '\0' : '\2');
    auto pos = static_cast<uint16_t>(d.neg ? 65535 - position : position);
    key.push_back(static_cast<char>(pos >> 8));
    key.push_back(static_cast<char>(pos & 0xFF));
    for (char c : digits) key.push_back(d.neg ? static_cast<char>('9' - c + '0') : c);
    if (d.neg) key.push_back(static_cast<char>(0xFF));
    sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// tds_xsum(x, scale) and tds_xavg(x, scale): sum and average of exact
// numbers computed exactly and held at the result's scale (the average
// rounded half away from zero); also windows (inverse steps subtract).
struct ExactAggregate {
    Decimal sum;
    int64_t count = 0;
    int scale = 0;
};

ExactAggregate* aggregateOf(sqlite3_context* ctx, bool create)
{
    auto** slot = static_cast<ExactAggregate**>(sqlite3_aggregate_context(ctx, create ? sizeof(ExactAggregate*) : 0));
    if (!slot) return nullptr;
    if (!*slot && create) *slot = new (std::nothrow) ExactAggregate();
    return *slot;
}

void aggregateStep(sqlite3_context* ctx, sqlite3_value** argv, bool inverse)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    ExactAggregate* a = aggregateOf(ctx, true);
    if (!a) return sqlite3_result_error_nomem(ctx);
    a->scale = sqlite3_value_int(argv[1]);
    Decimal v;
    if (!decimalOfValue(argv[0], v)) return;
    a->sum = addDecimal(a->sum, v, inverse);
    a->count += inverse ? -1 : 1;
}

void fnAggStep(sqlite3_context* ctx, int, sqlite3_value** argv) { aggregateStep(ctx, argv, false); }
void fnAggInverse(sqlite3_context* ctx, int, sqlite3_value** argv) { aggregateStep(ctx, argv, true); }

void aggregateResult(sqlite3_context* ctx, bool average)
{
    ExactAggregate* a = aggregateOf(ctx, false);
    if (!a || a->count <= 0) return sqlite3_result_null(ctx);
    Decimal r = a->sum;
    if (average && !r.digits.empty()) {
        // sum / count at the scale and one digit more, then rounded.
        int shift = a->scale + 1 - r.scale;
        std::string num = r.digits, den = std::to_string(a->count);
        if (shift >= 0) num += std::string(static_cast<std::size_t>(shift), '0');
        else den += std::string(static_cast<std::size_t>(-shift), '0');
        r.digits = divDigits(num, den);
        r.scale = a->scale + 1;
        if (r.digits.empty()) r.neg = false;
    }
    r = rescale(r, a->scale);
    if (r.digits.size() > 38) {
        std::string e = std::string(kMessageErrorPrefix) + "3606";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    resultDecimal(ctx, r, a->scale);
}

void fnSumValue(sqlite3_context* ctx) { aggregateResult(ctx, false); }
void fnAvgValue(sqlite3_context* ctx) { aggregateResult(ctx, true); }
void fnSumFinal(sqlite3_context* ctx)
{
    aggregateResult(ctx, false);
    if (ExactAggregate* a = aggregateOf(ctx, false)) delete a;
}
void fnAvgFinal(sqlite3_context* ctx)
{
    aggregateResult(ctx, true);
    if (ExactAggregate* a = aggregateOf(ctx, false)) delete a;
}

// tds_ubig(x): an unsigned bigint's value without the zeros in front that
// its held text form of 20 digits has.
void fnUBig(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_bytes(argv[0]) != 20)
        return sqlite3_result_value(ctx, argv[0]);
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int skip = 0;
    while (skip < 19 && p[skip] == '0') skip++;
    sqlite3_result_text(ctx, p + skip, 20 - skip, SQLITE_TRANSIENT);
}

int registerFunctions(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_create_function(db, "tds_intfit", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnIntFit, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_exact", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnExact, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_divisor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDivisor, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_numtext", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumText, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_numfit", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumFit, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_numcmp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumCmp, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_ubig", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnUBig, nullptr, nullptr);
    sqlite3_create_function(db, "tds_numkey", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnNumKey, nullptr,
                            nullptr);
    sqlite3_create_window_function(db, "tds_xsum", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnAggStep,
                                   fnSumFinal, fnSumValue, fnAggInverse, nullptr);
    sqlite3_create_window_function(db, "tds_xavg", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnAggStep,
                                   fnAvgFinal, fnAvgValue, fnAggInverse, nullptr);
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
