// Datatype tables, exact-numeric lengths, and the date and time encodings.
#include "tds/token/TDSDatatypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace {

// Checks the datatype tables and value conversions against literal expectations and, for numeric
// lengths and leap years, against a separate calculation. The date and time tests write a wire
// value into a small byte buffer with the put helpers, convert it and compare the calendar or
// clock fields. The tests share no state, so they can run in any order. The table test walks all
// 256 byte values, so a code listed in no set is checked too, with 0 expected.
TEST(TDSDatatypes, LengthPrefixAndFixedSizeTables)
{
    const std::set<int> prefix4 = {0x22, 0x23, 0xAE, 0xAF, 0xE1};
    const std::set<int> prefix1 = {0x25, 0x26, 0x27, 0x2B, 0x2D, 0x2F, 0x44, 0x67,
                                   0x68, 0x6A, 0x6C, 0x6D, 0x6E, 0x6F, 0x7B, 0x93, 0xBB, 0xBC};
    const std::set<int> fixed1 = {0x30, 0x32, 0x40, 0xB0};
    const std::set<int> fixed2 = {0x34, 0x41, 0xB7};
    const std::set<int> fixed4 = {0x31, 0x33, 0x38, 0x3A, 0x3B, 0x42, 0x7A};
    const std::set<int> fixed8 = {0x39, 0x3C, 0x3D, 0x3E, 0x43, 0xBE, 0xBF};
    for (int t = 0; t < 256; ++t) {
        uint8_t b = static_cast<uint8_t>(t);
        int prefix = prefix4.count(t) ? 4 : prefix1.count(t) ? 1 : 0;
        int fixed = fixed1.count(t) ? 1 : fixed2.count(t) ? 2 : fixed4.count(t) ? 4 : fixed8.count(t) ? 8 : 0;
        EXPECT_EQ(tdsLengthPrefixSize(b), prefix) << std::hex << t;
        EXPECT_EQ(tdsFixedTypeLength(b), fixed) << std::hex << t;
        // 0x2D and 0x2F are the exceptions: they carry a 1-byte prefix and have no table size, yet
        // must still be reported as fixed-length.
        EXPECT_EQ(tdsIsFixedLengthType(b), (fixed != 0 || t == 0x2D || t == 0x2F) ? 1 : 0) << std::hex << t;
    }
    // VOID is refused by readers: it has neither a prefix nor a size.
    EXPECT_EQ(tdsLengthPrefixSize(TDS_VOID), 0);
    EXPECT_EQ(tdsFixedTypeLength(TDS_VOID), 0);
}

TEST(TDSDatatypes, NumericLengthByPrecision)
{
    struct Case { int precision; int length; };
    // Both ends matter: precision 0 still takes 2 bytes, 77 is the last one accepted, and 78 or a
    // negative value gives 0. For 38 digits, 38 * ln 10 / ln 256 is about 15.8, so 16 magnitude
    // bytes plus the sign make 17.
    const Case cases[] = {{0, 2},  {1, 2},  {2, 2},  {3, 3},  {4, 3},  {5, 4},  {9, 5},
                          {10, 6}, {19, 9}, {20, 10}, {38, 17}, {39, 18}, {76, 33}, {77, 33},
                          {78, 0}, {-1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(tdsNumericLength(c.precision), c.length) << c.precision;
    // Every precision agrees with one sign byte plus the magnitude bytes.
    for (int p = 1; p <= 77; ++p)
        EXPECT_EQ(tdsNumericLength(p), 1 + static_cast<int>(std::ceil(p * std::log(10.0) / std::log(256.0))))
            << p;
}

// Returns the position after the four bytes written, so calls can be nested to lay out consecutive
// fields.
uint8_t* le4(uint8_t* p, uint32_t v)
{
    tdsPutInt4(p, v);
    return p + 4;
}

// Builds the 8-byte form: the signed day count from 1900-01-01 in bytes 0 to 3, then ticks of
// 1/300 second in bytes 4 to 7. The inner le4 call must be the one that writes the day. A failed
// conversion is recorded but does not stop the test, and ts is still returned.
TDSTimestamp dateTime(int32_t day, uint32_t ticks)
{
    uint8_t v[8];
    le4(le4(v, static_cast<uint32_t>(day)), ticks);
    TDSTimestamp ts{};
    EXPECT_EQ(tdsDateTimeToTimestamp(8, v, &ts), 0);
    return ts;
}

TEST(TDSDatatypes, DateTimeEdges)
{
    TDSTimestamp t = dateTime(0, 0);
    EXPECT_EQ(t.year, 1900);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.fraction, 0u);

    t = dateTime(0, 300 * 86400 - 1); // the last tick of the day
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    // 299 ticks are 996.67 ms; the fraction is cut to whole milliseconds and given in nanoseconds.
    EXPECT_EQ(t.fraction, 996000000u);

    t = dateTime(-1, 0);
    EXPECT_EQ(t.year, 1899);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);

    EXPECT_EQ(dateTime(0, 1).fraction, 3000000u);
    // Two ticks are 6.67 ms, so 6 ms here shows truncation where rounding would give 7.
    EXPECT_EQ(dateTime(0, 2).fraction, 6000000u);
    // 1753-01-01 and 9999-12-31, the ends of the server's range.
    t = dateTime(-53690, 0);
    EXPECT_EQ(t.year, 1753);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    t = dateTime(2958463, 0);
    EXPECT_EQ(t.year, 9999);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    // 2000-02-29 exists (divisible by 400).
    t = dateTime(36583, 0);
    // 36524 days lead from 1900 to 2000 (100 * 365 + 24, as 1900 has no leap day); 59 more pass
    // January and 28 days of February.
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
}

TEST(TDSDatatypes, DateTime4Limits)
{
    // The 4-byte form holds an unsigned 16-bit day count, here the maximum 65535, then minutes
    // since midnight. Read as signed, the day would fall before 1900.
    uint8_t v[4] = {0xFF, 0xFF, 0, 0};
    tdsPutInt2(v + 2, 1439);
    TDSTimestamp t{};
    ASSERT_EQ(tdsDateTimeToTimestamp(4, v, &t), 0);
    EXPECT_EQ(t.year, 2079);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.fraction, 0u);
    uint8_t zero[4] = {};
    ASSERT_EQ(tdsDateTimeToTimestamp(4, zero, &t), 0);
    EXPECT_EQ(t.year, 1900);
    EXPECT_EQ(t.hour, 0);
}

TEST(TDSDatatypes, DateAndTime)
{
    uint8_t v[4];
    // The cast keeps the bit pattern of -1, which must be read back as a signed day count: one day
    // before 1900-01-01.
    tdsPutInt4(v, static_cast<uint32_t>(-1));
    TDSDate d{};
    tdsDateToDate(v, &d);
    EXPECT_EQ(d.year, 1899);
    EXPECT_EQ(d.day, 31);

    // 3723 seconds are 3600 + 2 * 60 + 3, and 150 of 300 ticks make the half second.
    tdsPutInt4(v, 300 * 3723 + 150); // 01:02:03.5
    TDSTimeWithFraction tm{};
    tdsTimeToTime(v, &tm);
    EXPECT_EQ(tm.hour, 1);
    EXPECT_EQ(tm.minute, 2);
    EXPECT_EQ(tm.second, 3);
    EXPECT_EQ(tm.fraction, 500000000u);
}

// BIGDATETIMEN and BIGTIMEN: 8-byte counts of microseconds since
// 0000-01-01 and since midnight, every microsecond kept as nanoseconds.
TEST(TDSDatatypes, MicrosecondCounts)
{
    // Writes the low half first, giving the little-endian order that tdsGetInt8 reads back.
    auto put8 = [](uint8_t* p, uint64_t v) {
        tdsPutInt4(p, static_cast<uint32_t>(v));
        tdsPutInt4(p + 4, static_cast<uint32_t>(v >> 32));
    };
    constexpr uint64_t kDay = 86400ull * 1000000ull;
    struct Case {
        // Year 0 counts as a leap year of 366 days, so day 366 is 0001-01-01. Day 693961 is
        // 1900-01-01, and taking one microsecond off it must borrow through every field back to
        // 1899.
        uint64_t micros;
        TDSTimestamp want;
    } cases[] = {
        {366 * kDay, {1, 1, 1, 0, 0, 0, 0}},
        {366 * kDay + 1, {1, 1, 1, 0, 0, 0, 1000}},
        {693961 * kDay, {1900, 1, 1, 0, 0, 0, 0}},
        {693961 * kDay - 1, {1899, 12, 31, 23, 59, 59, 999999000}},
        {(693961 + 36524) * kDay + 123456, {2000, 1, 1, 0, 0, 0, 123456000}},
        {(693961 + 36524 + 59) * kDay + 3723000001ull, {2000, 2, 29, 1, 2, 3, 1000}},
        {3652425 * kDay - 1, {9999, 12, 31, 23, 59, 59, 999999000}},
    };
    uint8_t v[8];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        put8(v, c.micros);
        EXPECT_EQ(tdsGetInt8(v), c.micros);
        TDSTimestamp ts{};
        ASSERT_EQ(tdsBigDateTimeToTimestamp(v, &ts), 0);
        // Compares all fields at once, byte by byte, so any padding in TDSTimestamp would be
        // compared as well.
        EXPECT_EQ(std::memcmp(&ts, &c.want, sizeof ts), 0)
            << ts.year << "-" << ts.month << "-" << ts.day << " " << ts.hour << ":" << ts.minute << ":" << ts.second
            << "." << ts.fraction;
    }
    // Past 9999-12-31 23:59:59.999999: refused, out untouched.
    put8(v, 3652425 * kDay);
    TDSTimestamp ts{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(tdsBigDateTimeToTimestamp(v, &ts), -1);
    EXPECT_EQ(ts.year, 7);
    // The largest count must be refused too, not narrowed into a plausible date.
    put8(v, UINT64_MAX);
    EXPECT_EQ(tdsBigDateTimeToTimestamp(v, &ts), -1);

    TDSTimeWithFraction tm{};
    put8(v, kDay - 1);
    ASSERT_EQ(tdsBigTimeToTime(v, &tm), 0);
    EXPECT_EQ(tm.hour, 23);
    EXPECT_EQ(tm.minute, 59);
    EXPECT_EQ(tm.second, 59);
    EXPECT_EQ(tm.fraction, 999999000u);
    put8(v, 0);
    ASSERT_EQ(tdsBigTimeToTime(v, &tm), 0);
    EXPECT_EQ(tm.hour + tm.minute + tm.second + tm.fraction, 0u);
    // A full day is already out of range: it is refused, not wrapped to midnight.
    put8(v, kDay);
    EXPECT_EQ(tdsBigTimeToTime(v, &tm), -1);
}

TEST(TDSDatatypes, LeapYears)
{
    EXPECT_EQ(tdsLeapYearsFrom1753(-5), 0);
    EXPECT_EQ(tdsLeapYearsFrom1753(0), 0);
    // The argument n covers the years 1753 to 1753 + n - 1, so 47 stops at 1799 and 48 takes in
    // 1800. For 248 the range ends with 2000: 62 multiples of four, less 1800 and 1900, leave 60.
    EXPECT_EQ(tdsLeapYearsFrom1753(47), 11);  // 1756 .. 1796
    EXPECT_EQ(tdsLeapYearsFrom1753(48), 11);  // 1800 is not a leap year
    EXPECT_EQ(tdsLeapYearsFrom1753(248), 60);
    // Against a direct count over the whole server range.
    int count = 0;
    for (int n = 0; n <= 8247; ++n) {
        // Compared before year 1753 + n is added, because the function leaves that year out.
        // Adding the result of tdsIsLeapYear directly needs it to be exactly 0 or 1.
        EXPECT_EQ(tdsLeapYearsFrom1753(n), count) << n;
        count += tdsIsLeapYear(1753 + n);
    }
    EXPECT_EQ(tdsIsLeapYear(1900), 0);
    EXPECT_EQ(tdsIsLeapYear(2000), 1);
    EXPECT_EQ(tdsIsLeapYear(2024), 1);
    EXPECT_EQ(tdsIsLeapYear(2023), 0);
}

TEST(TDSDatatypes, LittleEndianHelpers)
{
    uint8_t b[4];
    tdsPutInt4(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(tdsGetInt4(b), 0x11223344u);
    // Reading two bytes from the same address yields the low half, since the least significant
    // byte comes first.
    EXPECT_EQ(tdsGetInt2(b), 0x3344);
    EXPECT_EQ(tdsStatusToResult(0), 0);
    EXPECT_EQ(tdsStatusToResult(7), -1);
}

} // namespace
