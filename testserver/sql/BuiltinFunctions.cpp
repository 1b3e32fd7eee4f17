// Built-in functions of the server that the storage engine lacks or has
// with another meaning, among them every function the driver's escape
// translation writes: datepart, datename, dateadd and datediff with the
// server's date parts, replicate, right, space, ascii, soundex,
// difference, atn2, cot, rand, and log as the natural logarithm.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Messages.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace ts {

namespace {

// Hands a string to SQLite as the function's result. SQLITE_TRANSIENT makes SQLite copy the bytes
// before the call returns, so callers may pass locals and temporaries, and the explicit length
// means that no terminator is looked for.
void resultText(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string textOf(sqlite3_value* v)
{
    // The text is fetched before its length, because the fetch may convert the value (a number,
    // say) and sqlite3_value_bytes must count the converted form. A null pointer becomes an empty
    // string, so callers that must tell NULL from empty test the type first.
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_value_bytes(v))) : "";
}

// The usual first step of the functions below: one NULL argument makes the result NULL. It runs
// before the other arguments are checked, so an unknown date part beside a NULL date gives NULL
// and no error.
bool anyNull(int argc, sqlite3_value** v)
{
    for (int i = 0; i < argc; i++)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return true;
    return false;
}

// The date parts by their names and abbreviations.
enum Part {
    // P_NONE is partOf's answer for an unknown name. The SQL functions turn it into an error
    // before they take a date apart, so the switches on a part need no case for it.
    P_YEAR, P_QUARTER, P_MONTH, P_WEEK, P_DAY, P_DAYOFYEAR, P_WEEKDAY, P_HOUR, P_MINUTE, P_SECOND, P_MS, P_US,
    P_CALWEEK, P_CALYEAR, P_CALDAY, P_NONE
};

// Looks a name up by a plain scan of the table, after putting it in lower case; the table's names
// must therefore be lower case too. Several spellings lead to one part, and "m" is the month while
// the minute is "mi" or "n".
Part partOf(sqlite3_value* v)
{
    static const struct {
        const char* name;
        Part part;
    } kParts[] = {{"year", P_YEAR},       {"yy", P_YEAR},         {"yyyy", P_YEAR},     {"quarter", P_QUARTER},
                  {"qq", P_QUARTER},      {"q", P_QUARTER},       {"month", P_MONTH},   {"mm", P_MONTH},
                  {"m", P_MONTH},         {"week", P_WEEK},       {"wk", P_WEEK},       {"ww", P_WEEK},
                  {"day", P_DAY},         {"dd", P_DAY},          {"d", P_DAY},         {"dayofyear", P_DAYOFYEAR},
                  {"dy", P_DAYOFYEAR},    {"y", P_DAYOFYEAR},     {"weekday", P_WEEKDAY}, {"dw", P_WEEKDAY},
                  {"hour", P_HOUR},       {"hh", P_HOUR},         {"minute", P_MINUTE}, {"mi", P_MINUTE},
                  {"n", P_MINUTE},        {"second", P_SECOND},   {"ss", P_SECOND},     {"s", P_SECOND},
                  {"millisecond", P_MS},  {"ms", P_MS},         {"microsecond", P_US}, {"us", P_US},
                  {"calweekofyear", P_CALWEEK}, {"cwk", P_CALWEEK}, {"calyearofweek", P_CALYEAR},
                  {"cyr", P_CALYEAR},     {"caldayofweek", P_CALDAY}, {"cdw", P_CALDAY}};
    std::string n = textOf(v);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F would give where char is signed.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& p : kParts)
        if (n == p.name) return p.part;
    return P_NONE;
}

// A datetime value taken apart.
struct Stamp {
    // The pair the arithmetic works on. A day has 300 * 86400 = 25920000 ticks, and days before
    // 1900 are negative, which is why the divisions below take care to round down.
    int32_t days = 0, ticks = 0;  // since 1900-01-01, 1/300 seconds
    // The calendar form of the same moment, filled by stampOfText. The defaults spell out day 0,
    // so an untouched Stamp agrees with itself.
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, ms = 0;
    int us = 0;  // microseconds of the second, as the text gives them
};

// Parses a date text into days and ticks, then prints those again and reads the calendar fields
// from the print. The fields therefore match the value after its rounding to 1/300 second, and not
// the digits first typed. False when the text is no date, and t may then be partly filled.
bool stampOfText(const std::string& text, Stamp& t)
{
    if (!parseDateTimeText(text, t.days, t.ticks)) return false;
    std::string f = formatDateTime(t.days, t.ticks);  // YYYY-MM-DD HH:MM:SS.mmm
    if (std::sscanf(f.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.y, &t.mo, &t.d, &t.h, &t.mi, &t.s, &t.ms) != 7) return false;
    // The microseconds as the text writes them ("SS.ffffff" ends the
    // microsecond form), unless the 1/300 seconds rounded up to the next
    // second: a bigdatetime or bigtime keeps all six digits.
    std::string micro;
    // The milliseconds are the fallback. For 12:00:07.123456 the last nine characters are
    // 07.123456; 7 equals t.s, so the last six digits replace 123000 by 123456.
    t.us = t.ms * 1000;
    if (microsecondText(text, false, micro) && micro.size() >= 9 &&
        std::atoi(micro.c_str() + micro.size() - 9) == t.s)
        t.us = std::atoi(micro.c_str() + micro.size() - 6);
    return true;
}

bool stampOf(sqlite3_value* v, Stamp& t) { return stampOfText(textOf(v), t); }

// 1 for Sunday to 7 for Saturday, whatever the first day of the week.
int sundayWeekdayOf(int32_t days) { return ((days + 1) % 7 + 7) % 7 + 1; }
// 1 for Monday to 7 for Sunday (ISO 8601).
int isoWeekdayOf(int32_t days) { return ((days % 7) + 7) % 7 + 1; }
// The weekday number of the session's first day of the week ("set
// datefirst"; 7, Sunday, unless set).
int weekdayOf(int32_t days) { return (isoWeekdayOf(days) - valueOptions().firstDay + 7) % 7 + 1; }

// Counts from 1 for January 1st, as the distance in days from that date of the same year. It reads
// nothing but t.y and t.days, which isoWeekOf relies on when it passes a Stamp with only these two
// set.
int dayOfYear(const Stamp& t)
{
    int32_t jan1 = 0, ticks = 0;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-01-01", t.y);
    parseDateTimeText(buf, jan1, ticks);
    return t.days - jan1 + 1;
}

// The week of the year with weeks that start on Sunday, whatever "set datefirst" says; January 1st
// is always in week 1, however short that week is. In 1900 January 1st was a Monday (2): day 1
// gives (1 + 2 - 2) / 7 + 1 = 1, and Sunday the 7th gives (7 + 2 - 2) / 7 + 1 = 2.
int weekOf(const Stamp& t)
{
    int doy = dayOfYear(t);
    int jan1Weekday = sundayWeekdayOf(t.days - doy + 1);
    return (doy + jan1Weekday - 2) / 7 + 1;
}

// The ISO 8601 week of the year and the year it belongs to: weeks start
// on Monday, and week 1 holds the year's first Thursday.
void isoWeekOf(const Stamp& t, int& week, int& year)
{
    // The Thursday of the date's own week decides both answers. Sunday 1899-12-31 is day -1 with
    // ISO weekday 7, so its Thursday is day -4, 1899-12-28, the 362nd day of its year: (362 - 1) /
    // 7 + 1 = week 52 of 1899.
    const int32_t thursday = t.days - isoWeekdayOf(t.days) + 4;
    Stamp th;
    th.days = thursday;
    std::string f = formatDateTime(thursday, 0);
    // atoi stops at the first hyphen of the printed date, which leaves the year. It can differ
    // from t.y in the days around New Year.
    year = std::atoi(f.c_str());
    th.y = year;
    week = (dayOfYear(th) - 1) / 7 + 1;
}

// The number of one part of a date, shared by datepart and datename. False is left for P_NONE,
// which both callers refuse earlier.
bool partValue(Part p, const Stamp& t, int64_t& out)
{
    switch (p) {
    case P_YEAR: out = t.y; return true;
    // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
    case P_QUARTER: out = (t.mo - 1) / 3 + 1; return true;
    case P_MONTH: out = t.mo; return true;
    case P_WEEK: out = weekOf(t); return true;
    case P_DAY: out = t.d; return true;
    case P_DAYOFYEAR: out = dayOfYear(t); return true;
    // This is the weekday that follows the session's first day of the week; P_CALDAY below stays
    // with Monday as 1.
    case P_WEEKDAY: out = weekdayOf(t.days); return true;
    case P_HOUR: out = t.h; return true;
    case P_MINUTE: out = t.mi; return true;
    case P_SECOND: out = t.s; return true;
    case P_MS: out = t.ms; return true;
    case P_US: out = t.us; return true;
    case P_CALDAY: out = isoWeekdayOf(t.days); return true;
    case P_CALWEEK: case P_CALYEAR: {
        int week = 0, year = 0;
        isoWeekOf(t, week, year);
        out = p == P_CALWEEK ? week : year;
        return true;
    }
    default: return false;
    }
}

// An unknown part is an error that fails the statement, while a text that is no date gives NULL.
// The part is checked first, so a wrong part is reported even beside a bad date.
void fnDatePart(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    Stamp t;
    int64_t n = 0;
    Part p = partOf(v[0]);
    if (p == P_NONE) return sqlite3_result_error(ctx, "datepart: unknown date part", -1);
    if (!stampOf(v[1], t) || !partValue(p, t, n)) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, n);
}

// Months and weekdays come back as English names, the other parts as the decimal text of the
// number datepart gives.
void fnDateName(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    Stamp t;
    Part p = partOf(v[0]);
    if (p == P_NONE) return sqlite3_result_error(ctx, "datename: unknown date part", -1);
    if (!stampOf(v[1], t)) return sqlite3_result_null(ctx);
    if (p == P_MONTH) return resultText(ctx, kMonths[t.mo - 1]);
    // The names are indexed by the weekday counted from Sunday, and not by weekdayOf, so that "set
    // datefirst" cannot shift them. 1900-01-01 gives 2, and kDays[1] is Monday.
    if (p == P_WEEKDAY) return resultText(ctx, kDays[sundayWeekdayOf(t.days) - 1]);
    int64_t n = 0;
    // The result needs no check: P_NONE has been refused above, and partValue answers true for the
    // other parts.
    partValue(p, t, n);
    resultText(ctx, std::to_string(n));
}

// Months and ticks counted from a fixed origin, for the differences.
int64_t monthsOf(const Stamp& t) { return static_cast<int64_t>(t.y) * 12 + t.mo - 1; }
// The cast comes before the multiplication because 32 bits would overflow after some 82 days. The
// time of day is included, so two stamps compare as moments.
int64_t ticksOf(const Stamp& t) { return static_cast<int64_t>(t.days) * 300 * 86400 + t.ticks; }

// Counts the boundaries of a part crossed between two dates, not the full units elapsed: from
// 10:59 to 11:01 is one hour, and from December 31st to January 1st is one year. The result is
// negative when the second date is the earlier one.
void fnDateDiff(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    Stamp a, b;
    Part p = partOf(v[0]);
    if (p == P_NONE) return sqlite3_result_error(ctx, "datediff: unknown date part", -1);
    if (!stampOf(v[1], a) || !stampOf(v[2], b)) return sqlite3_result_null(ctx);
    int64_t n = 0;
    // Division that rounds down for negative numbers too. C++ rounds toward zero, which would put
    // the units just before and just after 1900 into one: -1 / 7 is 0 there, while floorDiv(-1, 7)
    // is -1. The divisor must be positive.
    auto floorDiv = [](int64_t x, int64_t m) { return x >= 0 ? x / m : -((-x + m - 1) / m); };
    switch (p) {
    case P_YEAR: n = b.y - a.y; break;
    case P_QUARTER: n = (b.y * 4 + (b.mo - 1) / 3) - (a.y * 4 + (a.mo - 1) / 3); break;
    case P_MONTH: n = monthsOf(b) - monthsOf(a); break;
    // Day 0 is a Monday, so adding 1 puts the Sundays on multiples of 7. Saturday, day 5, gives 6
    // / 7 = 0 and Sunday, day 6, gives 7 / 7 = 1, one week further.
    case P_WEEK: n = floorDiv(b.days + 1, 7) - floorDiv(a.days + 1, 7); break;  // weeks from Sunday
    case P_DAY: case P_DAYOFYEAR: case P_WEEKDAY: n = b.days - a.days; break;
    case P_HOUR: n = floorDiv(ticksOf(b), 300 * 3600) - floorDiv(ticksOf(a), 300 * 3600); break;
    case P_MINUTE: n = floorDiv(ticksOf(b), 300 * 60) - floorDiv(ticksOf(a), 300 * 60); break;
    case P_SECOND: n = floorDiv(ticksOf(b), 300) - floorDiv(ticksOf(a), 300); break;
    // Three ticks are ten milliseconds. The multiplication goes first to keep the precision, and
    // the remainder is cut toward zero: one tick counts as 3.
    case P_MS: n = (ticksOf(b) - ticksOf(a)) * 10 / 3; break;
    case P_US: {
        // Built from the clock fields and not from the ticks, since a tick is over 3333
        // microseconds and would lose the six digits that t.us keeps.
        auto micros = [](const Stamp& x) {
            return (static_cast<int64_t>(x.days) * 86400 + x.h * 3600 + x.mi * 60 + x.s) * 1000000 + x.us;
        };
        n = micros(b) - micros(a);
        break;
    }
    default: break;
    }
    // The differences are taken in 64 bits, so this test sees the true value. Microseconds reach
    // the limit soonest, after a little under 36 minutes.
    if (n < INT32_MIN || n > INT32_MAX) {
        // A difference no int holds (milliseconds over some 24 days).
        const std::string e = std::string(kMessageErrorPrefix) + "535";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    sqlite3_result_int64(ctx, n);
}

// Whether a stored date or time text is a bigdatetime's or a bigtime's:
// its fraction of the second has six digits.
bool microsecondForm(const std::string& text)
{
    // The point and six digits make seven characters, as in 10:00:00.123456. The colon is required
    // so that a plain decimal number with six places is not taken for a time.
    const std::size_t dot = text.rfind('.');
    return dot != std::string::npos && text.size() - dot == 7 && text.find(':') != std::string::npos &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// dateadd on a bigdatetime or bigtime: counted in microseconds, the result
// of the same type (a bigtime wraps at midnight).
void dateAddMicroseconds(sqlite3_context* ctx, Part p, int64_t n, const std::string& text, const Stamp& t,
                         int64_t days)
{
    // A date form has hyphens, a time alone has none. The flag selects how the text is counted,
    // whether the sum wraps, and how the result is written.
    const bool timeOnly = text.find('-') == std::string::npos;
    uint64_t micros = 0;
    if (!microsecondCount(text, timeOnly, micros)) return sqlite3_result_null(ctx);
    constexpr int64_t kSecond = 1000000, kDay = 86400 * kSecond;
    int64_t at = static_cast<int64_t>(micros);
    switch (p) {
    case P_YEAR: case P_QUARTER: case P_MONTH: case P_WEEK: case P_DAY: case P_DAYOFYEAR: case P_WEEKDAY:
        // fnDateAdd has already worked out the target day, with month ends and leap years. Adding
        // only the difference in days leaves the time of day exact to the microsecond.
        at += (days - t.days) * kDay;  // the calendar's move, reckoned as datetime's
        break;
    case P_HOUR: at += n * 3600 * kSecond; break;
    case P_MINUTE: at += n * 60 * kSecond; break;
    case P_SECOND: at += n * kSecond; break;
    case P_MS: at += n * 1000; break;
    case P_US: at += n; break;
    default: break;
    }
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again. 23:00 plus two hours gives 01:00, and 01:00 minus two hours gives 23:00; whole
    // days vanish.
    if (timeOnly) at = ((at % kDay) + kDay) % kDay;
    std::string out;
    // The sign is tested before the cast, since a negative count would become a huge unsigned one.
    // What the formatter refuses counts as an overflow as well.
    if (at < 0 || !microsecondCountText(static_cast<uint64_t>(at), timeOnly, out)) {
        std::string e = std::string(kMessageErrorPrefix) + "517|bigdatetime";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    resultText(ctx, out);
}

// Moves a date in two ways: calendar parts change the day number, clock parts change the ticks,
// and the overflow of ticks is carried into days at the end. Values with six digits of fraction
// leave for dateAddMicroseconds before the carry.
void fnDateAdd(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    Stamp t;
    Part p = partOf(v[0]);
    if (p == P_NONE) return sqlite3_result_error(ctx, "dateadd: unknown date part", -1);
    // SQLite's conversion to an integer drops a fraction, so 1.9 adds 1.
    int64_t n = sqlite3_value_int64(v[1]);
    if (!stampOf(v[2], t)) return sqlite3_result_null(ctx);
    const std::string text = textOf(v[2]);
    const bool micro = microsecondForm(text);
    int64_t days = t.days, ticks = t.ticks;
    bool beyond = false;
    // Moves the date by whole months and keeps the day where the target month has it. It always
    // starts from t and replaces days, so it suits a single call per addition. It reports a year
    // outside 1 to 9999 through beyond.
    auto addMonths = [&](int64_t months) {
        int64_t m = monthsOf(t) + months;
        // Months are counted as year * 12 + month - 1, so 12 is January of year 1 and 120000 would
        // be January of year 10000. Stopping here also keeps the year within the four digits
        // printed below.
        if (m < 12 || m >= 10000LL * 12) {
            beyond = true;
            return;
        }
        int y = static_cast<int>(m >= 0 ? m / 12 : -((-m + 11) / 12)), mo = static_cast<int>(m - y * 12LL) + 1;
        static const int kLast[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        int last = mo == 2 && leap ? 29 : kLast[mo - 1];
        char buf[40];
        // The day is cut to the last one of the target month: 2023-01-31 plus one month is month
        // count 24277, which is February 2023, and the 31st becomes the 28th.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, std::min(t.d, last));
        int32_t d = 0, unused = 0;
        if (parseDateTimeText(buf, d, unused)) days = d;
    };
    switch (p) {
    case P_YEAR: addMonths(n * 12); break;
    case P_QUARTER: addMonths(n * 3); break;
    case P_MONTH: addMonths(n); break;
    case P_WEEK: days += n * 7; break;
    case P_DAY: case P_DAYOFYEAR: case P_WEEKDAY: days += n; break;
    case P_HOUR: ticks += n * 300 * 3600; break;
    case P_MINUTE: ticks += n * 300 * 60; break;
    case P_SECOND: ticks += n * 300; break;
    // Ten milliseconds are three ticks and the rest is cut off, so adding 3 milliseconds changes
    // nothing here and 4 move the value by one tick.
    case P_MS: ticks += n * 3 / 10; break;
    // The same in microseconds: 3333 give no tick, 3334 give one.
    case P_US: ticks += n * 3 / 10000; break;
    default: break;
    }
    // This must follow the switch, whose calendar cases supply the new day. With beyond set the
    // day is not valid, so such a value goes on to the overflow error below.
    if (micro && !beyond) return dateAddMicroseconds(ctx, p, n, text, t, days);
    const int64_t perDay = 300LL * 86400;
    // Carries whole days out of the ticks, rounding down so that the rest is never negative. One
    // tick before midnight of day 0 gives day -1 here, and the next line makes the ticks 25919999.
    // The days must be carried first, because that line discards them.
    days += ticks >= 0 ? ticks / perDay : -((-ticks + perDay - 1) / perDay);
    ticks = ((ticks % perDay) + perDay) % perDay;
    // The limits are 1753-01-01 and 9999-12-31, the range of datetime. The test runs on 64 bits,
    // before the casts below narrow the values.
    if (beyond || days < -53690 || days > 2958463) {
        // Beyond the datetime range: the addition overflows.
        std::string e = std::string(kMessageErrorPrefix) + "517|datetime";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    resultText(ctx, formatDateTime(static_cast<int32_t>(days), static_cast<int32_t>(ticks)));
}

void fnReplicate(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]), out;
    int64_t n = sqlite3_value_int64(v[1]);
    // A count of zero or less gives NULL and no empty string, as space, left and right also do
    // below.
    if (n <= 0 || s.empty()) return sqlite3_result_null(ctx);
    // A result is at most 16384 bytes, as the server's varchar results are.
    for (int64_t k = 0; k < n && out.size() + s.size() <= 16384; k++) out += s;
    resultText(ctx, out);
}

void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    int64_t n = sqlite3_value_int64(v[0]);
    if (n <= 0) return sqlite3_result_null(ctx);
    // The count is limited before the string is made, so a huge argument allocates no more than
    // 16384 bytes.
    resultText(ctx, std::string(static_cast<std::size_t>(std::min<int64_t>(n, 16384)), ' '));
}

// right(s, n): the last n characters.
void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]);
    int64_t n = sqlite3_value_int64(v[1]);
    if (n < 0) return sqlite3_result_null(ctx);
    // The index walks back from the end, one character per turn. A byte of the form 10xxxxxx
    // continues a UTF-8 character, so the inner loop goes on to its first byte; cutting between
    // them would leave broken text. A count beyond the length stops at 0 and returns the whole
    // string.
    std::size_t i = s.size();
    for (int64_t k = 0; k < n && i > 0; k++) {
        i--;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
    }
    if (i == s.size()) return sqlite3_result_null(ctx);  // no empty character values
    resultText(ctx, s.substr(i));
}

// left(s, n): the first n characters.
void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]);
    int64_t n = sqlite3_value_int64(v[1]);
    if (n < 0) return sqlite3_result_null(ctx);
    // The mirror of fnRight: after the first byte of a character its continuation bytes are taken
    // along, so i always rests on a character boundary.
    std::size_t i = 0;
    for (int64_t k = 0; k < n && i < s.size(); k++) {
        i++;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
    }
    if (i == 0) return sqlite3_result_null(ctx);
    resultText(ctx, s.substr(0, i));
}

void fnAscii(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string s = textOf(v[0]);
    if (s.empty()) return sqlite3_result_null(ctx);
    // Read as unsigned so that bytes above 0x7F come out as 128 to 255, not as negative numbers.
    const auto lead = static_cast<unsigned char>(s[0]);
    if (valueOptions().singleByteChars && (lead & 0xE0) == 0xC0 && s.size() > 1) {
        // The session's byte of a character held as two UTF-8 bytes (the
        // storage holds iso_1 text so: every code is below 256).
        return sqlite3_result_int(ctx, ((lead & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F));
    }
    sqlite3_result_int(ctx, lead);
}

// One letter and three digits. Other characters are skipped, a short code is filled with zeros,
// and a text without letters gives 0000, so the result has four characters in every case, which
// fnDifference counts on.
std::string soundexOf(const std::string& s)
{
    static const char kCodes[] = "01230120022455012623010202";  // A..Z
    std::string out;
    char last = 0;
    for (char c : s) {
        if (!std::isalpha(static_cast<unsigned char>(c))) continue;
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        char code = kCodes[u - 'A'];
        // The first letter is kept as it is, but its code still goes into last, so a following
        // letter of the same code is dropped: Pfister gives P236, with no 1 for the f.
        if (out.empty()) out += u;
        else if (code != '0' && code != last) out += code;
        // H and W leave last alone, so equal codes on both sides of them count once: Ashcraft
        // gives A261. A vowel sets last to 0, and the same code after it is written again.
        if (u != 'H' && u != 'W') last = code;
        if (out.size() == 4) break;
    }
    if (out.empty()) return "0000";
    while (out.size() < 4) out += '0';
    return out;
}

void fnSoundex(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    resultText(ctx, soundexOf(textOf(v[0])));
}

void fnDifference(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string a = soundexOf(textOf(v[0])), b = soundexOf(textOf(v[1]));
    int same = 0;
    // Counts the places at which the two codes agree, from 0 to 4. Smith and Smyth are both S530
    // and give 4.
    for (int k = 0; k < 4; k++) same += a[static_cast<std::size_t>(k)] == b[static_cast<std::size_t>(k)];
    sqlite3_result_int(ctx, same);
}

void fnAtn2(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    // The first argument is the y of atan2 and the second the x. The signs of both choose the
    // quadrant, so the order matters.
    sqlite3_result_double(ctx, std::atan2(sqlite3_value_double(v[0]), sqlite3_value_double(v[1])));
}

void fnCot(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    // The angle is in radians, as std::tan takes it.
    sqlite3_result_double(ctx, 1.0 / std::tan(sqlite3_value_double(v[0])));
}

// sqrt(x): the square root; of a negative number a domain error (3622),
// which fails the statement.
void fnSqrt(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    const double x = sqlite3_value_double(v[0]);
    // Without this test std::sqrt would return a NaN, which SQLite turns into NULL, and the
    // statement would go on.
    if (x < 0) {
        const std::string e = std::string(kMessageErrorPrefix) + "3622";
        return sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
    }
    sqlite3_result_double(ctx, std::sqrt(x));
}

// char(n): the character of code n, 0 to 255; NULL for any other number.
void fnChar(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(v[0]);
    if (n < 0 || n > 255) return sqlite3_result_null(ctx);
    char b[2];
    int len = 1;
    if (n < 0x80) {
        b[0] = static_cast<char>(n);
    } else {
        // Held as UTF-8, as the storage holds all character data.
        b[0] = static_cast<char>(0xC0 | (n >> 6));
        b[1] = static_cast<char>(0x80 | (n & 0x3F));
        len = 2;
    }
    sqlite3_result_text(ctx, b, len, SQLITE_TRANSIENT);
}

// inttohex(n): the int's four bytes as eight hexadecimal digits.
void fnIntToHex(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    char buf[16];
    // The cast keeps the low 32 bits, which makes a negative int its two's complement: -1 gives
    // FFFFFFFF, and 255 gives 000000FF. The text is therefore always the eight characters passed
    // as its length.
    std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(sqlite3_value_int64(v[0])));
    sqlite3_result_text(ctx, buf, 8, SQLITE_TRANSIENT);
}

// hextoint('0x...'): hexadecimal digits (with or without 0x) as an int,
// the last eight digits counting.
void fnHexToInt(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    std::string t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
    if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
    // Tested after the prefix is gone, so "0x" alone is empty and gives NULL, as does a text with
    // any other character.
    if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return sqlite3_result_null(ctx);
    if (t.size() > 8) t.erase(0, t.size() - 8);
    // Eight digits fit in 32 bits, and the step through int32_t brings the sign back: FFFFFFFF
    // gives -1, the reverse of inttohex.
    sqlite3_result_int64(ctx, static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16))));
}

// valid_name(s): 1 when s may name an object (a letter, _, @ or # first,
// then letters, digits, _, @, # and $, at most 255 bytes, no reserved
// word), else 0.
void fnValidName(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    const std::string t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
    bool ok = !t.empty() && t.size() <= 255 && !isReservedWord(t) &&
              (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_' || t[0] == '@' || t[0] == '#');
    // The first character has passed a stricter test above, so a digit or $ is good only from the
    // second one on. strchr would also find a NUL, but a string made from a C string holds none.
    for (char c : t) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_@#$", c) != nullptr);
    sqlite3_result_int(ctx, ok ? 1 : 0);
}

// tds_xor(a, b): the bits of two integers set in one of them alone.
void fnXor(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    // SQLite has operators for the bits' and, or and complement but none for exclusive or, hence a
    // function.
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, sqlite3_value_int64(v[0]) ^ sqlite3_value_int64(v[1]));
}

// The database's timestamp: each row written with a timestamp column takes
// the next value (tds_next_timestamp), @@dbts reads the last one given.
std::atomic<uint64_t> gTimestamp{0x1000};

void fnNextTimestamp(sqlite3_context* ctx, int, sqlite3_value**)
{
    // The atomic increment gives two threads different values. The counter belongs to the process
    // and is shared by its connections; the first value given is 0x1001.
    const uint64_t v = ++gTimestamp;
    unsigned char b[8];
    // The highest byte goes first because SQLite compares blobs byte by byte from the left; in
    // this order a later timestamp also compares as the greater one.
    for (int k = 0; k < 8; k++) b[k] = static_cast<unsigned char>(v >> (8 * (7 - k)));
    sqlite3_result_blob(ctx, b, 8, SQLITE_TRANSIENT);
}

// log(x): the natural logarithm (the storage engine's log is base 10).
void fnLog(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    double x = sqlite3_value_double(v[0]);
    // Written as a negated comparison so that a NaN is caught along with zero and negative
    // numbers.
    if (!(x > 0)) return sqlite3_result_null(ctx);
    sqlite3_result_double(ctx, std::log(x));
}

void fnRand(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    // One generator per thread, seeded at random on its first use and shared by both forms of
    // rand. A seed given to rand(n) therefore also fixes the values of later rand() calls on the
    // same thread.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The same seed gives the same value again; a NULL seed is ignored and the sequence goes on.
    if (argc == 1 && sqlite3_value_type(v[0]) != SQLITE_NULL)
        engine.seed(static_cast<uint64_t>(sqlite3_value_int64(v[0])));
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(engine));
}


// LIKE as the server matches: '%' any run of characters, '_' one, and
// '[...]' one character of a class (ranges "a-c", "^" for the ones outside
// it), an ESCAPE character taking the next one as itself. A character
// value's trailing blanks need not match.
struct LikeItem {
    // Char is the default kind, so likeItems needs to set only c for a plain or an escaped
    // character.
    enum Kind { Any, One, Char, Class } kind = Char;
    char32_t c = 0;
    bool negate = false;
    // Pairs of first and last code point, both included; a single character is a pair of itself.
    // Used with Class alone.
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Decodes UTF-8 so that the matching below handles characters and not bytes. With a length of 0
// the pointer is never read, so an empty value may come with a null one.
std::u32string codePoints(const unsigned char* p, std::size_t n)
{
    std::u32string out;
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        // The first byte tells how many bytes follow, and the next line masks its marker bits
        // away. C3 A9 has one more byte and gives (3 << 6) | 0x29 = 0xE9.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
        i++;
        // The test of i against n ends a character that is cut off at the end of the text, so
        // nothing is read beyond it.
        for (int k = 0; k < extra && i < n; k++, i++) c = (c << 6) | (p[i] & 0x3F);
        out.push_back(c);
    }
    return out;
}

// Turns the pattern into items once, so that likeMatch can go back and forth without parsing
// again. patindex uses the same items, with no escape character.
std::vector<LikeItem> likeItems(const std::u32string& pat, bool hasEscape, char32_t escape)
{
    std::vector<LikeItem> items;
    for (std::size_t i = 0; i < pat.size(); i++) {
        LikeItem it;
        char32_t c = pat[i];
        // An escape character at the very end has nothing to protect and falls through to the
        // other cases. This test comes first, so an escaped %, _ or [ becomes a plain character.
        if (hasEscape && c == escape && i + 1 < pat.size()) {
            it.c = pat[++i];
        } else if (c == '%') {
            // A run of % means the same as one, and merging them saves the matcher useless steps
            // back.
            if (!items.empty() && items.back().kind == LikeItem::Any) continue;
            it.kind = LikeItem::Any;
        } else if (c == '_') {
            it.kind = LikeItem::One;
        } else if (c == '[' && pat.find(']', i + 2) != std::u32string::npos) {
            // The search starts two places on, so a class has at least one member and a ] right
            // after the [ is one: "[]a]" is a class of ] and a. A [ that is never closed is an
            // ordinary character.
            std::size_t close = pat.find(']', i + 2);
            std::size_t k = i + 1;
            it.kind = LikeItem::Class;
            // A ^ negates only when something follows it in the class; "[^]" is the class of ^
            // itself.
            if (pat[k] == '^' && k + 1 < close) {
                it.negate = true;
                k++;
            }
            for (; k < close; k++) {
                // A range needs a character after the hyphen and before the bracket: "[a-c]" is
                // one range, while "[a-]" is a and the hyphen, each on its own.
                if (k + 2 < close && pat[k + 1] == '-') {
                    it.ranges.emplace_back(pat[k], pat[k + 2]);
                    k += 2;
                } else {
                    it.ranges.emplace_back(pat[k], pat[k]);
                }
            }
            // The loop's own increment then steps past the closing bracket.
            i = close;
        } else {
            it.c = c;
        }
        items.push_back(std::move(it));
    }
    return items;
}

// Tests one item against one character, by code point and with regard to case. % is no match here
// because likeMatch deals with it before it asks.
bool likeMatchOne(const LikeItem& it, char32_t c)
{
    switch (it.kind) {
    case LikeItem::One: return true;
    case LikeItem::Char: return it.c == c;
    case LikeItem::Class: {
        bool in = false;
        for (const auto& r : it.ranges) in = in || (c >= r.first && c <= r.second);
        // For a negated class the answer is turned round: the character matches when it is in none
        // of the ranges.
        return in != it.negate;
    }
    default: return false;
    }
}

// Each item but '%' matches one character: the last '%' is the only
// point to go back to.
bool likeMatch(const std::vector<LikeItem>& items, const std::u32string& v)
{
    // starP is the last % seen and starS the place up to which it has swallowed text. With "a%bc"
    // and abxbc, the first b matches but x is no c; the % takes one more character, and one more
    // again, until bc fits at the end.
    std::size_t p = 0, s = 0, starP = std::string::npos, starS = 0;
    while (s < v.size()) {
        if (p < items.size() && items[p].kind == LikeItem::Any) {
            starP = p++;
            starS = s;
        } else if (p < items.size() && likeMatchOne(items[p], v[s])) {
            p++;
            s++;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            // The % takes one more character and the items after it start again. starS only grows,
            // so the search comes to an end.
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < items.size() && items[p].kind == LikeItem::Any) p++;
    // The text is used up here; the match holds only if no item but a % is left over.
    return p == items.size();
}

// Registered as "like", this is what SQLite calls for the LIKE operator: the pattern is the first
// argument and the value the second, so "x LIKE y" arrives as like(y, x).
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::u32string pat = codePoints(sqlite3_value_text(v[0]), static_cast<std::size_t>(sqlite3_value_bytes(v[0])));
    std::u32string val = codePoints(sqlite3_value_text(v[1]), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
    bool hasEscape = false;
    char32_t escape = 0;
    // A NULL escape is the same as none. It is not among the arguments that make the result NULL.
    if (argc == 3 && sqlite3_value_type(v[2]) != SQLITE_NULL) {
        std::u32string e = codePoints(sqlite3_value_text(v[2]), static_cast<std::size_t>(sqlite3_value_bytes(v[2])));
        if (e.size() != 1) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        hasEscape = true;
        escape = e[0];
    }
    std::vector<LikeItem> items = likeItems(pat, hasEscape, escape);
    bool m = likeMatch(items, val);
    // The value is tried as it stands first, because the pattern may ask for the blanks itself.
    // Only after a failure are they cut off, so 'abc  ' matches both 'abc  ' and 'abc'; a value of
    // blanks alone is tried as an empty one.
    if (!m && !val.empty() && val.back() == ' ') {
        std::size_t n = val.find_last_not_of(U' ');
        m = likeMatch(items, val.substr(0, n == std::u32string::npos ? 0 : n + 1));
    }
    sqlite3_result_int(ctx, m ? 1 : 0);
}

// patindex(pattern, s [, 'bytes']): where the first text that matches the
// LIKE pattern starts in s, from 1, in characters (in bytes with "using
// bytes"); 0 when none does. A pattern that does not start with '%' must
// match at the start of s, one that does not end with '%' at its end.
void fnPatIndex(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::u32string pat = codePoints(sqlite3_value_text(v[0]), static_cast<std::size_t>(sqlite3_value_bytes(v[0])));
    std::u32string val = codePoints(sqlite3_value_text(v[1]), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
    bool bytes = argc == 3 && textOf(v[2]) == "bytes";
    std::vector<LikeItem> items = likeItems(pat, false, 0);
    // A leading % is taken off and the loop over the starting places does its work. Left in, it
    // would match from the first place and hide where the text really begins.
    bool anywhere = !items.empty() && items[0].kind == LikeItem::Any;
    if (anywhere) items.erase(items.begin());
    std::size_t found = std::string::npos;
    for (std::size_t p = 0; p < val.size() && found == std::string::npos; p++) {
        std::u32string rest = val.substr(p);
        bool m = likeMatch(items, rest);
        // The same second try without trailing blanks as in fnLike, for the rest of the text from
        // this place on.
        if (!m && !rest.empty() && rest.back() == U' ') {
            std::size_t n = rest.find_last_not_of(U' ');
            m = likeMatch(items, rest.substr(0, n == std::u32string::npos ? 0 : n + 1));
        }
        if (m) found = p;
        // Without a leading % the pattern must fit at the start, so only the first place is tried.
        if (!anywhere) break;
    }
    if (found == std::string::npos) return sqlite3_result_int(ctx, 0);
    int64_t at = static_cast<int64_t>(found) + 1;
    if (bytes) {
        at = 1;
        // Adds the UTF-8 lengths of the characters before the match. The b in éab is at character
        // 3, and at byte 1 + 2 + 1 = 4.
        for (std::size_t k = 0; k < found; k++) at += val[k] < 0x80 ? 1 : val[k] < 0x800 ? 2 : val[k] < 0x10000 ? 3 : 4;
    }
    sqlite3_result_int64(ctx, at);
}

// A decimal text (an optional sign, digits, an optional fraction) rounded
// half away from zero at `places` digits after the point (before it when
// negative); the fraction keeps its length, the digits rounded away
// become zeros. False for a text of another form.
bool roundDecimalText(const std::string& in, int64_t places, std::string& out)
{
    std::size_t k = 0;
    bool negative = false;
    if (k < in.size() && (in[k] == '-' || in[k] == '+')) negative = in[k++] == '-';
    std::string whole, frac;
    while (k < in.size() && std::isdigit(static_cast<unsigned char>(in[k]))) whole += in[k++];
    if (k < in.size() && in[k] == '.')
        for (k++; k < in.size() && std::isdigit(static_cast<unsigned char>(in[k]));) frac += in[k++];
    // The whole text must have been read, so a number with an exponent such as 1e+20 is refused
    // and the caller takes another way.
    if (k != in.size() || (whole.empty() && frac.empty())) return false;
    if (whole.empty()) whole = "0";
    std::string digits = whole + frac;
    const int64_t point = static_cast<int64_t>(whole.size());
    // Point and digits are handled as one row. For 55.55 at -1 the row is 5555 and keep is 1: the
    // second 5 rounds up, the rest becomes zeros, the first 5 becomes 6, and 6000 is written as
    // 60.00.
    const int64_t keep = point + places;  // digits kept from the left
    if (keep < static_cast<int64_t>(digits.size())) {
        // With keep below 0 the number is less than a tenth of the unit asked for, so it becomes
        // zero. With keep at 0 the first digit still decides.
        bool up = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
        for (int64_t i = std::max<int64_t>(keep, 0); i < static_cast<int64_t>(digits.size()); i++)
            digits[static_cast<std::size_t>(i)] = '0';
        // The carry runs left through the nines and ends at the first other digit, where up is
        // cleared.
        for (int64_t i = keep - 1; up && i >= 0; i--) {
            char& d = digits[static_cast<std::size_t>(i)];
            if (d == '9') {
                d = '0';
            } else {
                d++;
                up = false;
            }
        }
        // The carry has left the row, so it grows by a digit: 9.96 at 1 goes from 996 to 1000.
        // From here on only the length of whole counts, and the extra 0 makes it 2, which gives
        // 10.00.
        if (up) {
            digits.insert(digits.begin(), '1');
            whole.insert(whole.begin(), '0');
        }
    }
    std::string w = digits.substr(0, whole.size()), f = digits.substr(whole.size());
    std::size_t lead = w.find_first_not_of('0');
    w = lead == std::string::npos ? "0" : w.substr(lead);
    // A result of zero loses its sign, so that -0.04 at 1 gives 0.00 and not -0.00.
    bool zero = w == "0" && f.find_first_not_of('0') == std::string::npos;
    out = (negative && !zero ? "-" : "") + w + (f.empty() ? "" : "." + f);
    return true;
}

// round(x, places): an integer stays an integer, an exact number (held as
// a float or, beyond a float's digits, as text) is rounded on its decimal
// digits, a float as a float; places may be negative (round(55.55, -1) is
// 60.00).
void fnRound(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (anyNull(argc, v)) return sqlite3_result_null(ctx);
    int64_t places = argc > 1 ? sqlite3_value_int64(v[1]) : 0;
    // Bounds the power of ten below and the digit positions in roundDecimalText, whatever number
    // the caller passes.
    places = std::clamp<int64_t>(places, -40, 40);
    switch (sqlite3_value_type(v[0])) {
    case SQLITE_INTEGER: {
        int64_t x = sqlite3_value_int64(v[0]);
        if (places >= 0) return sqlite3_result_int64(ctx, x);
        // The unit would be at least ten to the 19th, which 64 bits with a sign cannot hold.
        if (places < -18) return sqlite3_result_int64(ctx, 0);
        int64_t unit = 1;
        for (int64_t k = 0; k < -places; k++) unit *= 10;
        // The remainder has the sign of x, so both directions need a branch. 155 at -1 has rest 5
        // and base 150; 5 reaches (10 + 1) / 2 = 5, and the result is 160. -155 gives -160. Where
        // the step would leave the 64 bits, base stays as it is.
        int64_t rest = x % unit, base = x - rest;
        if (rest >= (unit + 1) / 2 && base <= INT64_MAX - unit) base += unit;
        else if (-rest >= (unit + 1) / 2 && base >= INT64_MIN + unit) base -= unit;
        return sqlite3_result_int64(ctx, base);
    }
    case SQLITE_FLOAT: {
        double x = sqlite3_value_double(v[0]);
        char buf[64];
        // Fifteen significant digits give back the decimal number that was meant and drop the
        // noise of the binary form. 1.005 is stored slightly below its value; rounded on its
        // digits at 2 it gives 1.01, where a product with 100 would give 1.
        std::snprintf(buf, sizeof buf, "%.15g", x);
        std::string r;
        if (std::isfinite(x) && roundDecimalText(buf, places, r)) return sqlite3_result_double(ctx, std::strtod(r.c_str(), nullptr));
        // Reached by values that print with an exponent, such as 1e+20, and by infinities; these
        // are rounded as binary numbers.
        double unit = std::pow(10.0, static_cast<double>(places));
        return sqlite3_result_double(ctx, std::round(x * unit) / unit);
    }
    default: {
        // An exact number held as text is answered as text too, so digits beyond a float's
        // precision survive.
        std::string r;
        if (roundDecimalText(textOf(v[0]), places, r)) return resultText(ctx, r);
        return sqlite3_result_null(ctx);
    }
    }
}

// The time now, local or UTC, to the microsecond.
struct Now {
    std::tm tm{};
    long us = 0;
};

Now nowAt(bool utc)
{
    // Seconds and microseconds come from one reading of the clock; two readings could fall on both
    // sides of a full second.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    Now n;
    n.us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000);
    // The _r forms write into the caller's structure, where gmtime and localtime share a static
    // one between threads.
    if (utc) gmtime_r(&t, &n.tm);
    else localtime_r(&t, &n.tm);
    return n;
}

// current_date(), current_time(), current_bigdatetime(),
// current_bigtime() and getutcdate(): the kind is the function's data.
void fnNow(sqlite3_context* ctx, int, sqlite3_value**)
{
    const char* kind = static_cast<const char*>(sqlite3_user_data(ctx));
    // Only "utc" asks for UTC; the other kinds give local time. It has no branch of its own below
    // and takes the last one, a date and time with milliseconds. Milliseconds are cut and not
    // rounded, so .999999 gives .999 and never a fourth digit.
    Now n = nowAt(std::strcmp(kind, "utc") == 0);
    char buf[64];
    const std::tm& tm = n.tm;
    if (std::strcmp(kind, "date") == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else if (std::strcmp(kind, "time") == 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, n.us / 1000);
    else if (std::strcmp(kind, "bigtime") == 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", tm.tm_hour, tm.tm_min, tm.tm_sec, n.us);
    else if (std::strcmp(kind, "bigdatetime") == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, n.us);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, n.us / 1000);
    resultText(ctx, buf);
}

// day(d), month(d), year(d): datepart of that part.
void fnDayMonthYear(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    Stamp t;
    // A text that is no date fails the statement here, where datepart returns NULL.
    if (!stampOf(v[0], t)) return sqlite3_result_error(ctx, "tds-msg|249|implicit|VARCHAR||DATETIME", -1);
    const char* part = static_cast<const char*>(sqlite3_user_data(ctx));
    // The first letter of the registered data selects the part, and anything but d or m means the
    // year. The table in registerBuiltinFunctions must keep to these letters.
    sqlite3_result_int(ctx, part[0] == 'd' ? t.d : part[0] == 'm' ? t.mo : t.y);
}

// reverse(s): its characters in the other order.
void fnReverse(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // Binary data is turned round byte by byte. It must not go the way of text below, which would
    // hold certain bytes together as characters.
    if (sqlite3_value_type(v[0]) == SQLITE_BLOB) {
        std::string b(static_cast<const char*>(sqlite3_value_blob(v[0])), static_cast<std::size_t>(sqlite3_value_bytes(v[0])));
        std::reverse(b.begin(), b.end());
        return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    std::string s = textOf(v[0]), out;
    out.reserve(s.size());
    // Takes one whole character from the end per turn: b steps back to its first byte, and the
    // bytes from b to e are added in their own order. Reversing them singly would break the UTF-8.
    for (std::size_t e = s.size(); e > 0;) {
        std::size_t b = e - 1;
        while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) b--;
        out.append(s, b, e - b);
        e = b;
    }
    resultText(ctx, out);
}

// uscalar(s): the Unicode code point of its first character;
// to_unichar(n): the character of a code point.
void fnUscalar(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::u32string c = codePoints(sqlite3_value_text(v[0]), static_cast<std::size_t>(sqlite3_value_bytes(v[0])));
    // An empty text has no first character, so the result is NULL and not 0.
    if (c.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, static_cast<int64_t>(c[0]));
}

void fnToUnichar(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int64_t c = sqlite3_value_int64(v[0]);
    // Zero, the surrogates (halves of UTF-16 pairs, not characters) and numbers beyond the last
    // code point give NULL; the encoding below can then rely on a valid code point.
    if (c < 1 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return sqlite3_result_null(ctx);
    std::string out;
    auto u = static_cast<uint32_t>(c);
    // The shortest UTF-8 form is chosen by size. 0x20AC takes three bytes: 0xE0 | 2, 0x80 | 2 and
    // 0x80 | 0x2C, which is E2 82 AC.
    if (u < 0x80) out += static_cast<char>(u);
    else if (u < 0x800) out += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
    else if (u < 0x10000)
        out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
    else
        out += {static_cast<char>(0xF0 | (u >> 18)), static_cast<char>(0x80 | ((u >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((u >> 6) & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
    resultText(ctx, out);
}

} // namespace

// Writes a date text in one of the numbered layouts. False for a blank text, a text that is no
// date or an unknown style, and out is then left untouched.
bool styledDateText(const std::string& value, int style, std::string& out)
{
    static const char* const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Stamp t;
    if (style < 0 || value.find_first_not_of(' ') == std::string::npos || !stampOfText(value, t)) return false;
    // Styles 100 and above write the year with its century; below, those
    // that have a form of both write two digits.
    bool century = style >= 100;
    // yy is the year as the style asks for it, already printed; layouts that use %04d with t.y
    // have four digits under both numbers.
    char ybuf[8], buf[80];
    std::snprintf(ybuf, sizeof ybuf, century ? "%04d" : "%02d", century ? t.y : t.y % 100);
    const char* yy = ybuf;
    const char* mon = kMon[t.mo - 1];
    // The clock of twelve hours has no 0: midnight and noon are both 12, and 13 is 1.
    int h12 = t.h % 12 == 0 ? 12 : t.h % 12;
    const char* ampm = t.h < 12 ? "AM" : "PM";
    // A style and the one a hundred above it share a layout and differ in yy at most: March 7th
    // 2024 is 03/07/24 in style 1 and 03/07/2024 in style 101.
    switch (style % 100) {
    case 0: std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", mon, t.d, t.y, h12, t.mi, ampm); break;
    case 1: std::snprintf(buf, sizeof buf, "%02d/%02d/%s", t.mo, t.d, yy); break;
    case 2: std::snprintf(buf, sizeof buf, "%s.%02d.%02d", yy, t.mo, t.d); break;
    case 3: std::snprintf(buf, sizeof buf, "%02d/%02d/%s", t.d, t.mo, yy); break;
    case 4: std::snprintf(buf, sizeof buf, "%02d.%02d.%s", t.d, t.mo, yy); break;
    case 5: std::snprintf(buf, sizeof buf, "%02d-%02d-%s", t.d, t.mo, yy); break;
    case 6: std::snprintf(buf, sizeof buf, "%02d %s %s", t.d, mon, yy); break;
    case 7: std::snprintf(buf, sizeof buf, "%s %02d, %s", mon, t.d, yy); break;
    case 8: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.h, t.mi, t.s); break;
    case 9:
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d:%03d%s", mon, t.d, t.y, h12, t.mi, t.s, t.ms, ampm);
        break;
    case 10: std::snprintf(buf, sizeof buf, "%02d-%02d-%s", t.mo, t.d, yy); break;
    case 11: std::snprintf(buf, sizeof buf, "%s/%02d/%02d", yy, t.mo, t.d); break;
    case 12: std::snprintf(buf, sizeof buf, "%s%02d%02d", yy, t.mo, t.d); break;
    case 13: std::snprintf(buf, sizeof buf, "%s/%02d/%02d", yy, t.d, t.mo); break;
    case 14: std::snprintf(buf, sizeof buf, "%02d/%s/%02d", t.mo, yy, t.d); break;
    case 15: std::snprintf(buf, sizeof buf, "%02d/%s/%02d", t.d, yy, t.mo); break;
    case 16: std::snprintf(buf, sizeof buf, "%s %2d %04d %02d:%02d:%02d", mon, t.d, t.y, t.h, t.mi, t.s); break;
    case 17: std::snprintf(buf, sizeof buf, "%2d:%02d%s", h12, t.mi, ampm); break;
    case 18: std::snprintf(buf, sizeof buf, "%02d:%02d", t.h, t.mi); break;
    case 19: std::snprintf(buf, sizeof buf, "%2d:%02d:%02d:%03d%s", h12, t.mi, t.s, t.ms, ampm); break;
    case 20: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", t.h, t.mi, t.s, t.ms); break;
    case 21: std::snprintf(buf, sizeof buf, "%s/%02d/%02d %02d:%02d:%02d", yy, t.mo, t.d, t.h, t.mi, t.s); break;
    case 22: std::snprintf(buf, sizeof buf, "%s/%02d/%02d %2d:%02d %s", yy, t.mo, t.d, h12, t.mi, ampm); break;
    case 23:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.y, t.mo, t.d, t.h, t.mi, t.s);
        break;
    // Microseconds (of a bigdatetime or bigtime; the others' milliseconds
    // followed by zeros).
    case 36: std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%06d%s", h12, t.mi, t.s, t.us, ampm); break;
    case 37: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.h, t.mi, t.s, t.us); break;
    case 38:
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d.%06d%s", mon, t.d, t.y, h12, t.mi, t.s, t.us, ampm);
        break;
    case 39:
        std::snprintf(buf, sizeof buf, "%s %2d %04d %02d:%02d:%02d.%06d", mon, t.d, t.y, t.h, t.mi, t.s, t.us);
        break;
    case 40:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.y, t.mo, t.d, t.h, t.mi, t.s, t.us);
        break;
    default: return false;
    }
    // The remainder above would let 201 pass as style 1; styles from 200 on are refused here,
    // before out is set.
    if (style >= 200) return false;
    out = buf;
    return true;
}

namespace {

// tds_unibytes(x): datalength of unichar, univarchar and unitext data,
// which the server holds in UTF-16: two bytes a character, four for one
// outside the Basic Multilingual Plane (a surrogate pair).
void fnUniBytes(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const unsigned char* p = sqlite3_value_text(v[0]);
    const int n = sqlite3_value_bytes(v[0]);
    int64_t bytes = 0;
    // Counts the bytes that begin a character and skips the continuation bytes. A first byte of
    // 0xF0 or more marks a character outside the basic plane. An é followed by an emoji gives 2 +
    // 4 = 6. The test of p covers a null pointer.
    for (int i = 0; p && i < n; i++)
        if ((p[i] & 0xC0) != 0x80) bytes += p[i] >= 0xF0 ? 4 : 2;
    sqlite3_result_int64(ctx, bytes);
}

} // namespace

// The last timestamp given, as an SQL blob literal to be put into a statement. It reads the
// counter without moving it, and its sixteen digits are the same eight bytes that fnNextTimestamp
// returns. Before the first call it is X'0000000000001000'.
std::string databaseTimestampLiteral()
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "X'%016llX'", static_cast<unsigned long long>(gTimestamp.load()));
    return buf;
}

// SQLite keeps functions per connection, so this must run for each connection before a statement
// that uses them is prepared.
void registerBuiltinFunctions(sqlite3* db)
{
    struct Row {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    // SQLite tells functions apart by name and number of arguments, so rand, like and patindex
    // have two rows each. A row with the name and count of one of SQLite's own functions, such as
    // like or round with two arguments, replaces it on this connection.
    static const Row kRows[] = {
        {"datepart", 2, fnDatePart}, {"datename", 2, fnDateName},   {"datediff", 3, fnDateDiff},
        {"dateadd", 3, fnDateAdd},   {"replicate", 2, fnReplicate}, {"space", 1, fnSpace},
        {"tds_right", 2, fnRight},   {"tds_left", 2, fnLeft},       {"ascii", 1, fnAscii},         {"soundex", 1, fnSoundex},
        {"difference", 2, fnDifference}, {"atn2", 2, fnAtn2},       {"cot", 1, fnCot},
        {"log", 1, fnLog},           {"rand", 0, fnRand},           {"rand", 1, fnRand},
        {"like", 2, fnLike},         {"like", 3, fnLike},           {"tds_unibytes", 1, fnUniBytes},
        {"patindex", 2, fnPatIndex}, {"patindex", 3, fnPatIndex},   {"round", 2, fnRound},
        {"sqrt", 1, fnSqrt},         {"char", 1, fnChar},           {"inttohex", 1, fnIntToHex},
        {"hextoint", 1, fnHexToInt}, {"valid_name", 1, fnValidName}, {"tds_next_timestamp", 0, fnNextTimestamp},
        {"tds_xor", 2, fnXor},
    };
    // None is marked SQLITE_DETERMINISTIC. For tds_next_timestamp and rand that matters: with the
    // flag SQLite could call them once and use the value for several rows. The price is that
    // SQLite refuses these functions in an index expression.
    for (const Row& r : kRows) sqlite3_create_function(db, r.name, r.args, SQLITE_UTF8, nullptr, r.fn, nullptr, nullptr);
    // The functions of one body told apart by their data.
    static const struct {
        const char* name;
        int args;
        // Passed as a bare pointer and read on every call, so it must outlive the connection, as
        // string literals do. The cast below removes const only because SQLite takes a void
        // pointer; the functions just read it.
        const char* data;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    } kKinds[] = {
        {"tds_current_date", 0, "date", fnNow},      {"tds_current_time", 0, "time", fnNow},
        {"current_bigdatetime", 0, "bigdatetime", fnNow}, {"current_bigtime", 0, "bigtime", fnNow},
        {"getutcdate", 0, "utc", fnNow},             {"day", 1, "d", fnDayMonthYear},
        {"month", 1, "m", fnDayMonthYear},           {"year", 1, "y", fnDayMonthYear},
    };
    for (const auto& k : kKinds)
        sqlite3_create_function(db, k.name, k.args, SQLITE_UTF8, const_cast<char*>(k.data), k.fn, nullptr, nullptr);
    sqlite3_create_function(db, "reverse", 1, SQLITE_UTF8, nullptr, fnReverse, nullptr, nullptr);
    sqlite3_create_function(db, "uscalar", 1, SQLITE_UTF8, nullptr, fnUscalar, nullptr, nullptr);
    sqlite3_create_function(db, "to_unichar", 1, SQLITE_UTF8, nullptr, fnToUnichar, nullptr, nullptr);
    registerTextPointerFunctions(db);
}

} // namespace ts
