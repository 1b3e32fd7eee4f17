// Day numbers of dates and back, across leap rules and century years.
#include "vo/text/VoDate.h"

#include <gtest/gtest.h>

namespace {

// Checks day numbers against fixed dates and then against a running count over more than nine
// centuries. The fixed dates anchor the numbering, which the running count alone could not do
// because it takes its start from the function under test. Both tests convert each number back as
// well.
TEST(DayNumber, KnownDates)
{
    struct Case {
        int32_t year, month, day, number;
    } cases[] = {
        {1, 1, 1, 1721426},      {1970, 1, 1, 2440588},  {2000, 2, 29, 2451604}, {2000, 3, 1, 2451605},
        {1900, 2, 28, 2415079},  {1900, 3, 1, 2415080},  {2000, 1, 1, 2451545},  {1999, 12, 31, 2451544},
        {2024, 12, 31, 2460676}, {1600, 2, 29, 2305507}, {9999, 12, 31, 5373484},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voDateToDayNumber(c.year, c.month, c.day), c.number) << c.year << "-" << c.month << "-" << c.day;
        int16_t y = 0, m = 0, d = 0;
        voDayNumberToDate(c.number, &y, &m, &d);
        EXPECT_EQ(y, c.year) << c.number;
        EXPECT_EQ(m, c.month) << c.number;
        EXPECT_EQ(d, c.day) << c.number;
    }
}

// Every day from 1583 to 2500 follows the one before, and converts back.
TEST(DayNumber, ConsecutiveDaysRoundTrip)
{
    const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t expected = voDateToDayNumber(1583, 1, 1);
    for (int32_t y = 1583; y <= 2500; ++y) {
        // Century years are leap years only when divisible by 400: 1900 has no 29 February, 2000
        // has one.
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        for (int32_t m = 1; m <= 12; ++m) {
            int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
            // expected moves only here, once per day, so a gap or repeat at the end of a month or
            // year fails on the next date.
            for (int32_t d = 1; d <= last; ++d, ++expected) {
                // ASSERT stops at the first wrong day; every later one would probably fail too.
                ASSERT_EQ(voDateToDayNumber(y, m, d), expected) << y << "-" << m << "-" << d;
                int16_t yy = 0, mm = 0, dd = 0;
                voDayNumberToDate(expected, &yy, &mm, &dd);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << expected;
            }
        }
    }
}

} // namespace
