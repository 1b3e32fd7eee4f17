// Datatype classes of TDS 5.0 values as tables, and the conversions of the
// server's date and time encodings.
#include "tds/token/TDSDatatypes.h"

#include <array>
#include <initializer_list>

namespace {

// Datatypes by the size of their length prefix.
constexpr uint8_t kPrefix4[] = {TDS_IMAGE, TDS_TEXT, TDS_UNITEXT, TDS_LONGCHAR, TDS_LONGBINARY};
// The two prefix lists share no datatype, so the order in which they are filled does not matter. A
// datatype in neither list keeps 0, which means no length prefix.
constexpr uint8_t kPrefix1[] = {TDS_VARBINARY, TDS_INTN, TDS_VARCHAR, TDS_UINTN_ALT, TDS_BINARY,
                                TDS_CHAR, TDS_UINTN, TDS_SENSITIVITY, TDS_BOUNDARY, TDS_DECN,
                                TDS_NUMN, TDS_FLTN, TDS_MONEYN, TDS_DATETIMN, TDS_DATEN,
                                TDS_TIMEN, TDS_BIGDATETIMEN, TDS_BIGTIMEN};

// Datatypes by the size of their fixed-size value.
constexpr uint8_t kFixed1[] = {TDS_INT1, TDS_BIT, TDS_UINT1, TDS_UINT1_ALT};
constexpr uint8_t kFixed2[] = {TDS_INT2, TDS_UINT2, TDS_UINT2_ALT};
constexpr uint8_t kFixed4[] = {TDS_DATE, TDS_TIME, TDS_INT4, TDS_DATETIME4, TDS_FLT4,
                               TDS_UINT4, TDS_MONEY4};
constexpr uint8_t kFixed8[] = {TDS_INT8_ALT, TDS_MONEY, TDS_DATETIME, TDS_FLT8, TDS_UINT8, TDS_UINT8_ALT, TDS_INT8};

// The lengths a format may declare for a nullable fixed-size family, as a
// mask of bit n for length n; a datatype with no entry takes any length.
struct DeclaredLengths {
    // Index into the declared table.
    uint8_t datatype;
    // Sixteen bits leave room for lengths 0 to 15; the largest used here is 8.
    uint16_t lengths;
};
// Builds the mask at compile time by setting one bit per size: len({4, 8}) gives 0x10 | 0x100 =
// 0x110. A size of 16 or more would be lost in the cast to 16 bits.
constexpr uint16_t len(std::initializer_list<int> sizes)
{
    uint16_t mask = 0;
    for (int n : sizes)
        mask = static_cast<uint16_t>(mask | (1u << n));
    return mask;
}
constexpr DeclaredLengths kDeclaredLengths[] = {
    {TDS_INTN, len({1, 2, 4, 8})},   {TDS_UINTN, len({1, 2, 4, 8})}, {TDS_FLTN, len({4, 8})},
    {TDS_MONEYN, len({4, 8})},       {TDS_DATETIMN, len({4, 8})},    {TDS_DATEN, len({4})},
    {TDS_TIMEN, len({4})},           {TDS_BIGDATETIMEN, len({8})},   {TDS_BIGTIMEN, len({8})},
};

// Highest precision of each storage length, from length 2 upwards.
constexpr int kNumericLimits[] = {2,  4,  7,  9,  12, 14, 16, 19, 21, 24, 26,
                                  28, 31, 33, 36, 38, 40, 43, 45, 48, 50, 52,
                                  55, 57, 60, 62, 65, 67, 69, 72, 74, 77};

// Lookup by datatype byte. With 256 entries a uint8_t index cannot leave an array, so the lookups
// need no range check. The empty braces zero each entry, and 0 is the answer for a datatype that
// no list names.
struct TypeTables {
    std::array<uint8_t, 256> prefix{};
    std::array<uint8_t, 256> fixed{};
    std::array<uint16_t, 256> declared{}; // 0: any length
};

// N is deduced from the array, so a list can grow without a count to keep in step.
template <std::size_t N>
void fill(std::array<uint8_t, 256>& table, const uint8_t (&types)[N], uint8_t value)
{
    for (uint8_t t : types)
        table[t] = value;
}

// The tables are built on the first call and only read after that. A function-local static is
// initialised once even when several threads arrive together, and it is ready for callers that run
// during static initialisation.
const TypeTables& tables()
{
    static const TypeTables t = [] {
        TypeTables r;
        fill(r.prefix, kPrefix4, 4);
        fill(r.prefix, kPrefix1, 1);
        fill(r.fixed, kFixed1, 1);
        fill(r.fixed, kFixed2, 2);
        fill(r.fixed, kFixed4, 4);
        fill(r.fixed, kFixed8, 8);
        for (const DeclaredLengths& d : kDeclaredLengths)
            r.declared[d.datatype] = d.lengths;
        return r;
    }();
    return t;
}

// Julian day number of 1900-01-01.
constexpr int64_t JULIAN_1900 = 2415021;

// 1/300-second ticks to hours, minutes, seconds and nanoseconds.
void ticksToClock(uint32_t ticks, uint16_t* hour, uint16_t* minute, uint16_t* second,
                  uint32_t* fraction)
{
    // Whole seconds come out first, and the 0 to 299 ticks left over become whole milliseconds,
    // rounded down, then nanoseconds. Tick 25919999, the last of a day, gives 86399 seconds, so
    // 23:59:59, and 299 * 10 / 3 = 996 ms, stored as 996000000.
    uint32_t seconds = ticks / 300;
    *hour = static_cast<uint16_t>(seconds / 3600);
    *minute = static_cast<uint16_t>((seconds - (seconds / 3600) * 3600) / 60);
    *second = static_cast<uint16_t>(seconds % 60);
    *fraction = ((ticks - seconds * 300) * 10 / 3) * 1000000u;
}

} // namespace

int tdsLengthPrefixSize(uint8_t datatype)
{
    return tables().prefix[datatype];
}

int tdsFixedTypeLength(uint8_t datatype)
{
    return tables().fixed[datatype];
}

int tdsIsFixedLengthType(uint8_t datatype)
{
    // BINARY and CHAR need naming here because they carry a 1-byte prefix and have no entry in the
    // fixed table, which would answer 0 for them.
    return datatype == TDS_BINARY || datatype == TDS_CHAR || tdsFixedTypeLength(datatype) != 0;
}

bool tdsDeclaredLengthAllowed(uint8_t datatype, uint32_t length)
{
    const uint16_t mask = tables().declared[datatype];
    // The length test comes before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. Length 0 is refused for the listed families, as no mask has bit 0 set.
    return mask == 0 || (length < 16 && (mask & (1u << length)) != 0);
}

// Gregorian calendar from a Julian day number (Fliegel and Van Flandern),
// in 64-bit arithmetic so that no day number of the wire can overflow it.
void tdsDayNumberToDate(int64_t dayNumber, TDSDate* out)
{
    // Day 0 traced through the steps: l starts at 2483590, n is 67 and l becomes 36465; i is 99
    // and l becomes 337; j is 11, day is 1, month is 1 and year is 100 * 18 + 99 + 1 = 1900. Each
    // division must truncate, so the terms cannot be regrouped.
    int64_t l = dayNumber + JULIAN_1900 + 68569;
    int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t j = 80 * l / 2447;
    int64_t day = l - 2447 * j / 80;
    // The months are counted from March, j = 1, so January and February come out as 11 and 12. For
    // these l is 1, which takes 12 off the month and adds one to the year.
    l = j / 11;
    int64_t month = j + 2 - 12 * l;
    int64_t year = 100 * (n - 49) + i + l;
    // The day number is not range-checked here, and a year outside 0 to 65535 would be cut by the
    // cast. The conversions below bound the day before they call.
    out->year = static_cast<uint16_t>(year);
    out->month = static_cast<uint16_t>(month);
    out->day = static_cast<uint16_t>(day);
}

int tdsDateTimeToTimestamp(uint32_t length, const uint8_t* value, TDSTimestamp* out)
{
    TDSDate date{};
    // DATETIME4 holds an unsigned 2-byte day and a 2-byte minute of the day. The day cannot
    // precede 1900-01-01 and ends at 65535, 2079-06-06, so only the minutes need a check. Any
    // other length is read as the 8-byte form.
    if (length == 4) {
        uint16_t minutes = tdsGetInt2(value + 2);
        if (minutes >= 24 * 60)
            return -1;
        tdsDayNumberToDate(tdsGetInt2(value), &date);
        out->hour = static_cast<uint16_t>(minutes / 60);
        out->minute = static_cast<uint16_t>(minutes % 60);
        out->second = 0;
        out->fraction = 0;
    } else {
        // The cast restores the sign, as days before 1900 are negative. The ticks stay unsigned,
        // so one upper bound is enough for them. Both checks come before the first write, so a
        // refused value leaves out untouched.
        const auto days = static_cast<int32_t>(tdsGetInt4(value));
        if (days < TDS_FIRST_DATETIME_DAY || days > TDS_LAST_DAY || tdsGetInt4(value + 4) >= TDS_TICKS_PER_DAY)
            return -1;
        tdsDayNumberToDate(days, &date);
        ticksToClock(tdsGetInt4(value + 4), &out->hour, &out->minute, &out->second,
                     &out->fraction);
    }
    out->year = date.year;
    out->month = date.month;
    out->day = date.day;
    return 0;
}

int tdsDateToDate(const uint8_t* value, TDSDate* out)
{
    // Signed like the day of DATETIME, but with a lower bound that reaches back to year 1.
    const auto days = static_cast<int32_t>(tdsGetInt4(value));
    if (days < TDS_FIRST_DATE_DAY || days > TDS_LAST_DAY)
        return -1;
    tdsDayNumberToDate(days, out);
    return 0;
}

int tdsTimeToTime(const uint8_t* value, TDSTimeWithFraction* out)
{
    if (tdsGetInt4(value) >= TDS_TICKS_PER_DAY)
        return -1;
    ticksToClock(tdsGetInt4(value), &out->hour, &out->minute, &out->second, &out->fraction);
    return 0;
}

int tdsBigDateTimeToTimestamp(const uint8_t* value, TDSTimestamp* out)
{
    // The last microsecond of 9999-12-31 is day 3652424 of the count.
    constexpr uint64_t kLast = 3652425ull * TDS_MICROSECONDS_PER_DAY - 1;
    const uint64_t micros = tdsGetInt8(value);
    // The count is unsigned and starts at 0, so this single test bounds it, and it keeps the day
    // count small enough for the signed cast below.
    if (micros > kLast)
        return -1;
    TDSDate date{};
    // Moves the origin from year 0 to 1900: a count of 0 becomes day -693961, which is 0000-01-01.
    tdsDayNumberToDate(static_cast<int64_t>(micros / TDS_MICROSECONDS_PER_DAY) - TDS_DAYS_TO_1900, &date);
    const uint64_t ofDay = micros % TDS_MICROSECONDS_PER_DAY;
    // At most 86399, so 32 bits are enough from here on.
    const uint32_t seconds = static_cast<uint32_t>(ofDay / 1000000);
    out->year = date.year;
    out->month = date.month;
    out->day = date.day;
    out->hour = static_cast<uint16_t>(seconds / 3600);
    out->minute = static_cast<uint16_t>(seconds / 60 % 60);
    out->second = static_cast<uint16_t>(seconds % 60);
    out->fraction = static_cast<uint32_t>(ofDay % 1000000) * 1000u;
    return 0;
}

int tdsBigTimeToTime(const uint8_t* value, TDSTimeWithFraction* out)
{
    const uint64_t micros = tdsGetInt8(value);
    if (micros >= TDS_MICROSECONDS_PER_DAY)
        return -1;
    // The check above keeps this below 86400, so the hour cannot pass 23.
    const uint32_t seconds = static_cast<uint32_t>(micros / 1000000);
    out->hour = static_cast<uint16_t>(seconds / 3600);
    out->minute = static_cast<uint16_t>(seconds / 60 % 60);
    out->second = static_cast<uint16_t>(seconds % 60);
    out->fraction = static_cast<uint32_t>(micros % 1000000) * 1000u;
    return 0;
}

int32_t tdsLeapYearsFrom1753(int32_t n)
{
    if (n < 0)
        return 0;
    // c counts the century years in the range; 1800 is the 48th year, hence the 52. The sum is
    // made in 64 bits because n + 52 could overflow near the top of int32_t.
    int64_t c = (static_cast<int64_t>(n) + 52) / 100;
    // Each fourth year counts, century years are taken off, and those divisible by 400 are put
    // back. For n = 48, 12 + 0 - 1 = 11; for n = 248, which ends at 2000, 62 + 1 - 3 = 60.
    return static_cast<int32_t>(n / 4 + (c + 1) / 4 - c);
}

int tdsIsLeapYear(int32_t year)
{
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

int tdsNumericLength(int precision)
{
    // Every numeric value of a row asks: a table by precision, made once.
    static const auto kLengths = [] {
        std::array<uint8_t, TDS_MAX_NUMERIC_PRECISION + 1> t{};
        for (int p = 0; p <= TDS_MAX_NUMERIC_PRECISION; ++p) {
            // The position in kNumericLimits gives the length: precision 10 passes 2, 4, 7 and 9
            // and stops at 12, so it takes 6 bytes. The last limit equals
            // TDS_MAX_NUMERIC_PRECISION, so each precision finds an entry, the longest being 33
            // bytes.
            int length = 2;
            for (int limit : kNumericLimits) {
                if (p <= limit) {
                    t[static_cast<std::size_t>(p)] = static_cast<uint8_t>(length);
                    break;
                }
                ++length;
            }
        }
        return t;
    }();
    // Must come before the lookup, as the table ends at the highest precision.
    if (precision < 0 || precision > TDS_MAX_NUMERIC_PRECISION)
        return 0;
    return kLengths[static_cast<std::size_t>(precision)];
}
