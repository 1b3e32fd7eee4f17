// The server's string functions str_replace(), str() and charindex().
#include "testserver/sql/Commands.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace ts {

namespace {

std::string textOf(sqlite3_value* v)
{
    return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// str_replace(s, pattern, replacement): every pattern in s replaced; a
// NULL replacement removes them; a NULL s or pattern gives NULL.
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

} // namespace

void registerStringFunctions(sqlite3* db)
{
    sqlite3_create_function(db, "charindex", 2, SQLITE_UTF8, nullptr, fnCharIndex, nullptr, nullptr);
    sqlite3_create_function(db, "str_replace", 3, SQLITE_UTF8, nullptr, fnStrReplace, nullptr, nullptr);
    for (int n = 1; n <= 3; n++) sqlite3_create_function(db, "str", n, SQLITE_UTF8, nullptr, fnStr, nullptr, nullptr);
}

} // namespace ts
