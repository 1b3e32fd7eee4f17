// Day numbers of dates: each month is counted as 30 days plus a correction
// taken from the leap-year calendar, and a common year gives back one day
// from March on.
#include "vo/text/VoDate.h"

namespace {

// Days the months before month m (0-based) have beyond m * 30, in a leap
// year; the thirteenth entry closes December.
constexpr int32_t kMonthCorrection[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

constexpr int32_t kDayOfYearOne = 1721426;   // 0001-01-01
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPerCentury = 36524;
constexpr int32_t kDaysPer4Years = 1461;

bool isLeapYear(int32_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Quotient rounded towards minus infinity, so that dates before year 1 split
// into whole cycles as well.
int32_t floorDiv(int32_t a, int32_t b)
{
    int32_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

int32_t voDateToDayNumber(int32_t year, int32_t month, int32_t day)
{
    if (month < 1 || month > 12)
        return 0;
    int32_t y = year - 1;
    int32_t n = day + y * 365 + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + (month - 1) * 30 +
                kMonthCorrection[month - 1];
    bool shorter = month >= 3 && !isLeapYear(year);
    return n + (shorter ? kDayOfYearOne - 2 : kDayOfYearOne - 1);
}

void voDayNumberToDate(int32_t dayNumber, int16_t* year, int16_t* month, int16_t* day)
{
    int32_t d = dayNumber - kDayOfYearOne;
    int32_t cycles = floorDiv(d, kDaysPer400Years);
    d -= cycles * kDaysPer400Years;
    int32_t centuries = d / kDaysPerCentury;
    if (centuries > 3)
        centuries = 3;
    d -= centuries * kDaysPerCentury;
    int32_t groups = d / kDaysPer4Years;
    d -= groups * kDaysPer4Years;
    int32_t years = d / 365;
    if (years > 3)
        years = 3;
    d -= years * 365;
    int32_t y = cycles * 400 + centuries * 100 + groups * 4 + years + 1;
    if (!isLeapYear(y) && d >= 59)
        ++d;
    int32_t m = d / 30;
    if (d - m * 30 < kMonthCorrection[m])
        --m;
    *year = static_cast<int16_t>(y);
    *month = static_cast<int16_t>(m + 1);
    *day = static_cast<int16_t>(d - m * 30 - kMonthCorrection[m] + 1);
}
