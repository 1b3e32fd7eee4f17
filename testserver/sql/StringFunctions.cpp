// The server's string functions str_replace(), str(), charindex(), stuff(),
// and upper() and lower() of every letter the server's character set maps.
#include "testserver/sql/Commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ts {

namespace {

std::string textOf(sqlite3_value* v)
{
    return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// str_replace(s, pattern, replacement): every pattern in s replaced; a
// NULL replacement removes them; a NULL s or pattern, or nothing left,
// gives NULL.
void fnStrReplace(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]), pattern = textOf(v[1]);
    std::string with = sqlite3_value_type(v[2]) == SQLITE_NULL ? std::string() : textOf(v[2]);
    std::string out;
    if (pattern.empty()) {
        out = s;
    } else {
        std::size_t at = 0;
        for (std::size_t hit; (hit = s.find(pattern, at)) != std::string::npos; at = hit + pattern.size())
            out.append(s, at, hit - at).append(with);
        out.append(s, at, std::string::npos);
    }
    if (out.empty()) return sqlite3_result_null(ctx);  // no empty character values
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// str(number [, length [, decimals]]): the number rounded to the decimals
// (default 0) and right-aligned in length characters (default 10); fewer
// decimals when the whole part needs the room, and asterisks when even
// the whole part does not fit.
void fnStr(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    for (int i = 0; i < argc; i++)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    double x = sqlite3_value_double(v[0]);
    long length = argc > 1 ? static_cast<long>(sqlite3_value_int64(v[1])) : 10;
    long decimals = argc > 2 ? static_cast<long>(sqlite3_value_int64(v[2])) : 0;
    if (length <= 0 || length > 1024 || decimals < 0 || !std::isfinite(x)) return sqlite3_result_null(ctx);
    if (decimals > 16) decimals = 16;
    std::string text;
    for (long d = decimals; d >= 0; d--) {
        char buf[1100];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d), x);
        text = buf;
        if (static_cast<long>(text.size()) <= length) break;
    }
    if (static_cast<long>(text.size()) > length) text.assign(static_cast<std::size_t>(length), '*');
    else text.insert(0, static_cast<std::size_t>(length) - text.size(), ' ');
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// charindex(pattern, s): where pattern first starts in s, from 1; 0 when
// it is not there.
void fnCharIndex(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string pattern = textOf(v[0]), s = textOf(v[1]);
    std::size_t at = pattern.empty() ? std::string::npos : s.find(pattern);
    if (at == std::string::npos) return sqlite3_result_int(ctx, 0);
    // In characters, not bytes.
    int n = 1;
    for (std::size_t i = 0; i < at; i++)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) n++;
    sqlite3_result_int(ctx, n);
}

// The byte offsets of a UTF-8 text's characters, and its length last.
std::vector<std::size_t> characterStarts(const std::string& s)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size(); i++)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
    at.push_back(s.size());
    return at;
}

// stuff(s, start, length, with): length characters of s from start (from
// 1) replaced by with; a NULL with deletes them. NULL for a NULL s, a start
// outside s, or a negative start or length; a length beyond the end
// deletes to the end.
void fnStuff(sqlite3_context* ctx, int, sqlite3_value** v)
{
    for (int i = 0; i < 3; i++)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]);
    int64_t start = sqlite3_value_int64(v[1]), length = sqlite3_value_int64(v[2]);
    std::vector<std::size_t> at = characterStarts(s);
    const int64_t chars = static_cast<int64_t>(at.size()) - 1;
    if (start < 1 || length < 0 || start > chars) return sqlite3_result_null(ctx);
    const std::size_t b = at[static_cast<std::size_t>(start - 1)];
    const std::size_t e = at[static_cast<std::size_t>(std::min(chars, start - 1 + length))];
    std::string out = s.substr(0, b);
    if (sqlite3_value_type(v[3]) != SQLITE_NULL) out += textOf(v[3]);
    out.append(s, e, std::string::npos);
    if (out.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The capital of a letter, or the letter itself: Latin-1, Latin
// Extended-A, Greek and Cyrillic, as the server's UTF-8 character set maps
// them (one character to one; a letter without a capital of its own, as
// the German sharp s, stays).
char32_t upperLetter(char32_t c)
{
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c == 0x131) return 'I';
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs, capital first: on even code points up to U+0137 and from
        // U+014A to U+0177, on odd ones from U+0139 and from U+0179.
        bool evenPairs = c <= 0x137 || (c >= 0x14A && c <= 0x177);
        bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (evenPairs && (c & 1)) return c - 1;
        if (oddPairs && !(c & 1)) return c - 1;
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && (c & 1)) return c - 1;
    return c;
}

char32_t lowerLetter(char32_t c)
{
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if (c == 0x130) return 'i';
    if (c >= 0x100 && c <= 0x17F) {
        bool evenPairs = c <= 0x137 || (c >= 0x14A && c <= 0x177);
        bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (evenPairs && !(c & 1)) return c + 1;
        if (oddPairs && (c & 1)) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && !(c & 1)) return c + 1;
    return c;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// upper(s) and lower(s) letter by letter; bytes that are no UTF-8
// character are kept as they are.
void mapLetters(sqlite3_context* ctx, sqlite3_value* v, char32_t (*map)(char32_t))
{
    if (sqlite3_value_type(v) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const std::string s = textOf(v);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = n > 0 && i + n <= s.size();
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; whole && k < n; k++) {
            const unsigned char x = static_cast<unsigned char>(s[i + k]);
            whole = (x & 0xC0) == 0x80;
            c = (c << 6) | (x & 0x3F);
        }
        if (!whole) {
            out += s[i++];
            continue;
        }
        appendUtf8(out, map(c));
        i += n;
    }
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// tds_charpad(s, n, units): s padded with blanks to n bytes (to n UTF-16
// units when units is 1), as char(n) and unichar(n) hold it.
void fnCharPad(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]);
    const int64_t n = sqlite3_value_int64(v[1]);
    int64_t have = static_cast<int64_t>(s.size());
    if (sqlite3_value_int(v[2]) == 1) {
        have = 0;
        for (unsigned char b : s)
            if ((b & 0xC0) != 0x80) have += b >= 0xF0 ? 2 : 1;
    }
    if (have < n && n <= 65535) s.append(static_cast<std::size_t>(n - have), ' ');
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A character result that holds nothing is NULL: the server has no empty
// character value (ltrim and rtrim of blanks, a substring beyond the end).
void resultOrNull(sqlite3_context* ctx, const std::string& s)
{
    if (s.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fnLtrim(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const std::string s = textOf(v[0]);
    const std::size_t b = s.find_first_not_of(' ');
    resultOrNull(ctx, b == std::string::npos ? std::string() : s.substr(b));
}

void fnRtrim(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const std::string s = textOf(v[0]);
    const std::size_t e = s.find_last_not_of(' ');
    resultOrNull(ctx, e == std::string::npos ? std::string() : s.substr(0, e + 1));
}

// substring(s, start, length): length characters from start (from 1; the
// part before 1 counts against the length), bytes of binary data; NULL
// when that holds nothing or the length is negative.
void fnSubstring(sqlite3_context* ctx, int, sqlite3_value** v)
{
    for (int i = 0; i < 3; i++)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const int64_t start = sqlite3_value_int64(v[1]), length = sqlite3_value_int64(v[2]);
    if (length < 0) return sqlite3_result_null(ctx);
    const int64_t first = std::max<int64_t>(start, 1);
    const int64_t last = start > INT64_MAX - length ? INT64_MAX : start + length;  // one past, from 1
    if (sqlite3_value_type(v[0]) == SQLITE_BLOB) {
        const auto n = static_cast<int64_t>(sqlite3_value_bytes(v[0]));
        const int64_t b = std::min(first, n + 1), e = std::min(last, n + 1);
        if (e <= b) return sqlite3_result_null(ctx);
        const char* p = static_cast<const char*>(sqlite3_value_blob(v[0]));
        return sqlite3_result_blob(ctx, p + b - 1, static_cast<int>(e - b), SQLITE_TRANSIENT);
    }
    const std::string s = textOf(v[0]);
    std::vector<std::size_t> at = characterStarts(s);
    const auto chars = static_cast<int64_t>(at.size()) - 1;
    const int64_t b = std::min(first, chars + 1), e = std::min(last, chars + 1);
    if (e <= b) return sqlite3_result_null(ctx);
    resultOrNull(ctx, s.substr(at[static_cast<std::size_t>(b - 1)], at[static_cast<std::size_t>(e - 1)] - at[static_cast<std::size_t>(b - 1)]));
}

// substring with two arguments, which the storage engine's own function of
// that name takes: refused as every call with a wrong count is.
void fnSubstringShort(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_error(ctx, "wrong number of arguments to function substring()", -1);
}

void fnUpper(sqlite3_context* ctx, int, sqlite3_value** v) { mapLetters(ctx, v[0], upperLetter); }
void fnLower(sqlite3_context* ctx, int, sqlite3_value** v) { mapLetters(ctx, v[0], lowerLetter); }

} // namespace

void registerStringFunctions(sqlite3* db)
{
    sqlite3_create_function(db, "tds_charpad", 3, SQLITE_UTF8, nullptr, fnCharPad, nullptr, nullptr);
    sqlite3_create_function(db, "ltrim", 1, SQLITE_UTF8, nullptr, fnLtrim, nullptr, nullptr);
    sqlite3_create_function(db, "rtrim", 1, SQLITE_UTF8, nullptr, fnRtrim, nullptr, nullptr);
    sqlite3_create_function(db, "substring", 3, SQLITE_UTF8, nullptr, fnSubstring, nullptr, nullptr);
    sqlite3_create_function(db, "substring", 2, SQLITE_UTF8, nullptr, fnSubstringShort, nullptr, nullptr);
    sqlite3_create_function(db, "stuff", 4, SQLITE_UTF8, nullptr, fnStuff, nullptr, nullptr);
    sqlite3_create_function(db, "upper", 1, SQLITE_UTF8, nullptr, fnUpper, nullptr, nullptr);
    sqlite3_create_function(db, "lower", 1, SQLITE_UTF8, nullptr, fnLower, nullptr, nullptr);
    sqlite3_create_function(db, "charindex", 2, SQLITE_UTF8, nullptr, fnCharIndex, nullptr, nullptr);
    sqlite3_create_function(db, "str_replace", 3, SQLITE_UTF8, nullptr, fnStrReplace, nullptr, nullptr);
    for (int n = 1; n <= 3; n++) sqlite3_create_function(db, "str", n, SQLITE_UTF8, nullptr, fnStr, nullptr, nullptr);
}

} // namespace ts
