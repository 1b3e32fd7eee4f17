// Dates, times and timestamps to and from text and among their classes,
// date validity and leap years, GUID text, interval literals and interval
// kinds.
#include "base/conv/BaseDateTime.h"
#include "tests/unit/base/BaseConvTestUtil.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/file/VoFile.h"
#include "vo/text/VoNumber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using convtest::ConvTest;

// The flags pair an ODBC behaviour with a direction, and both change results. "2001-02-03
// 10:20:30.123" into a date in BASE_MODE_FROM_APP is refused with BASE_CONV_ERR_DT_OVERFLOW under
// kFromApp3, but succeeds with BASE_CONV_ERR_FRACTION under kFromApp2.
constexpr uint32_t kToApp3 = BASE_CONV_ODBC3 | BASE_CONV_TO_APP;
constexpr uint32_t kToApp2 = BASE_CONV_ODBC2 | BASE_CONV_TO_APP;
constexpr uint32_t kFromApp3 = BASE_CONV_ODBC3 | BASE_CONV_FROM_APP;
constexpr uint32_t kFromApp2 = BASE_CONV_ODBC2 | BASE_CONV_FROM_APP;

// The three helpers funnel into baseConvertDateTime with one side fixed and leave the reported
// length in m_length, which they reset first, so a test must check it before the next helper call.
// Diagnostics are checked separately, and tests call clear() before a check that would otherwise
// see an earlier report.
class BaseDateTime : public ConvTest {
protected:
    // Nothing here checks the size of out: the caller must pass a struct at least as large as the
    // one targetClass writes. The target capacity goes in as 0, so a fixed-size target depends on
    // its class alone.
    VoStatus fromText(const std::string& text, uint16_t targetClass, void* out, int mode = BASE_MODE_WARN,
                      uint32_t flags = kToApp3, int32_t codePage = 106)
    {
        m_length = 0;
        return baseConvertDateTime(BASE_VC_CHAR, codePage, text.data(), text.size(), targetClass, 0, out, &m_length,
                                   0, 0, mode, BASE_LARGEST_SECOND, false, flags);
    }
    // A date or time value as UTF-8 text; "!" on failure.
    std::string toText(uint16_t sourceClass, const void* value, std::size_t capacity, int16_t fractionDigits,
                       int mode = BASE_MODE_WARN, uint32_t flags = kToApp3)
    {
        // The buffer is filled with '#' so that a write past the text can be seen. Since
        // out[shown] is read below, capacity must stay under 64; the largest used here is 40.
        char out[64];
        std::memset(out, '#', sizeof(out));
        m_length = 0;
        if (baseConvertDateTime(sourceClass, 0, value, 0, BASE_VC_CHAR, 106, out, &m_length, capacity,
                                fractionDigits, mode, BASE_LARGEST_SECOND, false, flags) != VO_OK)
            return "!";
        // A silently cut text reports its whole length, so m_length can exceed what was written:
        // 29 for a timestamp cut to 22 bytes. The smaller of the two is the part really in the
        // buffer.
        std::size_t shown = std::min(m_length, capacity);
        // This also proves that the converter adds no terminating NUL, since one would replace the
        // '#' right after the text.
        EXPECT_EQ(out[shown], '#') << "nothing written past the text";
        return std::string(out, shown);
    }
    // The source length is passed as 0 even for an int32 source, so the converter has to know the
    // size of both values from their classes.
    VoStatus between(uint16_t sourceClass, const void* source, uint16_t targetClass, void* target,
                     int mode = BASE_MODE_WARN, uint32_t flags = kToApp3)
    {
        m_length = 0;
        return baseConvertDateTime(sourceClass, 0, source, 0, targetClass, 0, target, &m_length, 0, 0, mode,
                                   BASE_LARGEST_SECOND, false, flags);
    }

    std::size_t m_length = 0;
};

// Packs a date into one decimal number, 2001-02-03 becoming 20010203, so that one comparison
// covers three fields and a failure prints readably. The 10000L keeps the arithmetic in long.
long dateOf(const SQL_TIMESTAMP_STRUCT& ts)
{
    return ts.year * 10000L + ts.month * 100 + ts.day;
}

// Packs the time the same way, so 04:05:06 becomes 40506 with its leading zero gone. The fraction
// is left out and has to be compared on its own.
long timeOf(const SQL_TIMESTAMP_STRUCT& ts)
{
    return ts.hour * 10000L + ts.minute * 100 + ts.second;
}

// Gives the current local day in the form of dateOf. The clock array starts with day, month, year,
// hence the reversed indexes.
long today()
{
    uint16_t now[7];
    bosGetLocalTime(now);
    return now[2] * 10000L + now[1] * 100 + now[0];
}

// A clock that always answers 2024-02-29.
void leapDayClock(uint16_t* now)
{
    // Same layout as bosGetLocalTime fills: day, month, year, then the time parts. All seven
    // entries are copied, so the caller's array must have room for seven.
    const uint16_t fixed[7] = {29, 2, 2024, 0, 0, 0, 0};
    std::memcpy(now, fixed, sizeof fixed);
}

// ---------------------------------------------------------------------------
// Dates.

TEST_F(BaseDateTime, DateValidityAndLeapYears)
{
    // Without negativeYears the years run from 1 to 9999. With it, -5 is accepted but 0 and -10000
    // are still refused. As there is no year 0, leap years before year 1 are shifted by one: -1
    // counts as 0 and has a February 29, -2 counts as -1 and has none. 1900 fails and 2000 passes
    // by the rule of 100 and 400.
    const struct {
        int32_t year, month, day;
        bool negativeYears;
        bool valid;
    } cases[] = {
        {2000, 2, 29, false, true},  {1900, 2, 29, false, false}, {2001, 2, 29, false, false},
        {2004, 2, 29, false, true},  {2000, 2, 30, false, false}, {2001, 4, 31, false, false},
        {2001, 5, 31, false, true},  {2001, 11, 31, false, false}, {2001, 12, 31, false, true},
        {0, 1, 1, false, false},     {1, 1, 1, false, true},       {9999, 12, 31, false, true},
        {10000, 1, 1, false, false}, {2001, 13, 1, false, false},  {2001, 0, 1, false, false},
        {2001, 1, 0, false, false},  {2001, 1, 32, false, false},  {-5, 1, 1, false, false},
        {-5, 1, 1, true, true},      {0, 1, 1, true, false},       {-10000, 1, 1, true, false},
        {-1, 2, 29, true, true},     {-2, 2, 29, true, false},
    };
    for (const auto& c : cases) {
        clear();
        EXPECT_EQ(validateDate(c.year, c.month, c.day, c.negativeYears), c.valid ? VO_OK : VO_FAIL)
            << c.year << "-" << c.month << "-" << c.day;
        // An expected index of 0 stands for no report, so a valid date must also leave the
        // diagnostics empty.
        EXPECT_EQ(onlyIndex(), c.valid ? 0 : BASE_CONV_ERR_DATETIME);
    }
}

TEST_F(BaseDateTime, DateText)
{
    // Month and day need two digits, '-' and '/' both separate, and blanks around the text are
    // ignored. A timestamp whose time is all zeros becomes a date without a report, because
    // nothing is lost. A bad date is BASE_CONV_ERR_CHARACTER under ODBC 3 and
    // BASE_CONV_ERR_DT_OVERFLOW under ODBC 2.
    const struct {
        const char* text;
        uint32_t flags;
        long date;          // 0: refused
        uint16_t index;
    } cases[] = {
        {"2001-02-03", kToApp3, 20010203, 0}, {"2001/02/03", kToApp3, 20010203, 0},
        {"  2000-02-29 ", kToApp3, 20000229, 0}, {"2001-02-29", kToApp3, 0, BASE_CONV_ERR_CHARACTER},
        {"2001-02-29", kToApp2, 0, BASE_CONV_ERR_DT_OVERFLOW}, {"20x1-02-03", kToApp3, 0, BASE_CONV_ERR_CHARACTER},
        {"2001-2-3", kToApp3, 0, BASE_CONV_ERR_CHARACTER}, {"", kToApp3, 0, BASE_CONV_ERR_CHARACTER},
        {"2001-02-03 00:00:00", kToApp3, 20010203, 0}, {"2001-02-03 00:00:00.000", kToApp3, 20010203, 0},
        {"10:20:30", kToApp3, 0, BASE_CONV_ERR_CHARACTER},
    };
    for (const auto& c : cases) {
        clear();
        SQL_DATE_STRUCT d{};
        VoStatus st = fromText(c.text, BASE_VC_DATE, &d, BASE_MODE_WARN, c.flags);
        EXPECT_EQ(st, c.date != 0 ? VO_OK : VO_FAIL) << c.text;
        EXPECT_EQ(onlyIndex(), c.index) << c.text << ": the invalid date's own 22007 is replaced";
        if (c.date != 0) {
            EXPECT_EQ(d.year * 10000L + d.month * 100 + d.day, c.date) << c.text;
            // A date is three 16-bit fields, so 6 bytes are reported whatever the length of the
            // text.
            EXPECT_EQ(m_length, 6u);
        }
    }
}

// A time or fraction dropped on the way to a date or time, by mode.
TEST_F(BaseDateTime, DroppedPartsAreTruncations)
{
    // What counts is the value of the dropped part, not its presence: ".5" is reported on the way
    // to a time, ".0" is not. BASE_MODE_WARN succeeds with a report and BASE_MODE_SILENT succeeds
    // without one. In BASE_MODE_FROM_APP the ODBC version decides between refusal and a warning.
    const struct {
        const char* text;
        uint16_t targetClass;
        int mode;
        uint32_t flags;
        VoStatus st;
        uint16_t index;
    } cases[] = {
        {"2001-02-03 10:20:30.123", BASE_VC_DATE, BASE_MODE_WARN, kToApp3, VO_OK, BASE_CONV_ERR_FRACTION},
        {"2001-02-03 10:20:30.123", BASE_VC_DATE, BASE_MODE_SILENT, kToApp3, VO_OK, 0},
        {"2001-02-03 10:20:30.123", BASE_VC_DATE, BASE_MODE_FROM_APP, kFromApp3, VO_FAIL, BASE_CONV_ERR_DT_OVERFLOW},
        {"2001-02-03 10:20:30.123", BASE_VC_DATE, BASE_MODE_FROM_APP, kFromApp2, VO_OK, BASE_CONV_ERR_FRACTION},
        {"10:20:30.5", BASE_VC_TIME, BASE_MODE_WARN, kToApp3, VO_OK, BASE_CONV_ERR_FRACTION},
        {"10:20:30.0", BASE_VC_TIME, BASE_MODE_WARN, kToApp3, VO_OK, 0},
        {"10:20:30.5x", BASE_VC_TIME, BASE_MODE_WARN, kToApp3, VO_OK, 0},
        {"2001-02-03 10:20:30.5", BASE_VC_TIME, BASE_MODE_WARN, kToApp3, VO_OK, BASE_CONV_ERR_FRACTION},
    };
    for (const auto& c : cases) {
        clear();
        // A timestamp struct is larger than a date or a time struct, so one variable can take
        // either target class.
        SQL_TIMESTAMP_STRUCT out{};
        EXPECT_EQ(fromText(c.text, c.targetClass, &out, c.mode, c.flags), c.st) << c.text << " mode " << c.mode;
        EXPECT_EQ(onlyIndex(), c.index) << c.text << " mode " << c.mode;
    }
    // A warning must still deliver the value: the fraction is gone, but hour, minute and second
    // are stored.
    SQL_TIME_STRUCT t{};
    ASSERT_EQ(fromText("10:20:30.5", BASE_VC_TIME, &t), VO_OK);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 102030);
}

TEST_F(BaseDateTime, TimeText)
{
    // Refusal is marked by -1 because 0 is a real time, 00:00:00. Fractions are billionths of a
    // second, so ".5" becomes 500000000, and of the ten digits in ".1234567891" the first nine are
    // kept. A timestamp text gives up its time part, 04:05:06.7 here.
    const struct {
        const char* text;
        uint16_t targetClass;
        long time;          // -1: refused
        uint32_t fraction;
    } cases[] = {
        {"10:20:30", BASE_VC_TIME_FRACTION, 102030, 0}, {"23:59:59.5", BASE_VC_TIME_FRACTION, 235959, 500000000},
        // Time text has its fraction after a '.'; other separators make it no time text.
        {"00:00:00,000000001", BASE_VC_TIME_FRACTION, -1, 0}, {"10:20:30 25", BASE_VC_TIME_FRACTION, -1, 0},
        {"10:20:30.1234567891", BASE_VC_TIME_FRACTION, 102030, 123456789},
        {"10:20:30.5x", BASE_VC_TIME_FRACTION, -1, 0}, {"10:20:30x5", BASE_VC_TIME, -1, 0},
        {"24:00:00", BASE_VC_TIME, -1, 0}, {"10:60:00", BASE_VC_TIME, -1, 0}, {"10:20:60", BASE_VC_TIME, -1, 0},
        {"1:2:3", BASE_VC_TIME, -1, 0}, {"2001-02-03 04:05:06.7", BASE_VC_TIME_FRACTION, 40506, 700000000},
    };
    for (const auto& c : cases) {
        clear();
        // The larger of the two time structs is used for both target classes, so a plain time fits
        // in it too.
        BaseTimeFraction t{};
        VoStatus st = fromText(c.text, c.targetClass, &t);
        ASSERT_EQ(st, c.time >= 0 ? VO_OK : VO_FAIL) << c.text;
        if (c.time < 0) {
            EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER) << c.text;
            continue;
        }
        EXPECT_EQ(t.hour * 10000L + t.minute * 100 + t.second, c.time) << c.text;
        // A fraction and the 12-byte length (three 16-bit fields, padding and a 32-bit fraction)
        // belong to BASE_VC_TIME_FRACTION. The BASE_VC_TIME rows of this table are refusals and
        // have already left through the continue above.
        if (c.targetClass == BASE_VC_TIME_FRACTION) {
            EXPECT_EQ(t.fraction, c.fraction) << c.text;
            EXPECT_EQ(m_length, 12u);
        }
    }
    // The time parser itself takes any punctuation or a space before the fraction.
    BaseTimeFraction parsed{};
    // fromText refuses this same text in the table above, so the check for the '.' lies outside
    // parseTimeText. Digits are scaled by their position: ",000000001" gives 1, and " 25" below
    // gives 250000000.
    ASSERT_EQ(parseTimeText("00:00:00,000000001", 18, 59, BASE_VC_TIME_FRACTION, BASE_MODE_WARN, kToApp3, &parsed),
              VO_OK);
    EXPECT_EQ(parsed.fraction, 1u);
    ASSERT_EQ(parseTimeText("10:20:30 25", 11, 59, BASE_VC_TIME_FRACTION, BASE_MODE_WARN, kToApp3, &parsed), VO_OK);
    EXPECT_EQ(parsed.fraction, 250000000u);
    // With 60 as the limit the text passes, while the table above has it refused under
    // BASE_LARGEST_SECOND.
    EXPECT_EQ(parseTimeText("10:20:60", 8, 60, BASE_VC_TIME, BASE_MODE_WARN, kToApp3, &parsed), VO_OK)
        << "the largest second is the caller's";
    // Under ODBC 2 behaviour malformed time text is 22008.
    BaseTimeFraction t{};
    EXPECT_EQ(fromText("25:00:00", BASE_VC_TIME, &t, BASE_MODE_WARN, kToApp2), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_DT_OVERFLOW);
}

TEST_F(BaseDateTime, TimestampText)
{
    // Missing time parts become zero, so "2001-02-03 04" is 04:00:00, but a part that is present
    // needs both digits, so "2001-02-03 4" is refused. Text with a time and no date takes its date
    // from the clock, which is what 0 in the date column means.
    const struct {
        const char* text;
        long date, time;    // date -1: refused; 0: the clock's day
        uint32_t fraction;
    } cases[] = {
        {"2001-02-03", 20010203, 0, 0}, {"2001-02-03 04", 20010203, 40000, 0},
        {"2001-02-03 04:05", 20010203, 40500, 0}, {"2001-02-03 04:05:06.123", 20010203, 40506, 123000000},
        {"2001-02-03T04:05:06", 20010203, 40506, 0}, {" 2001-02-03 04:05:06 ", 20010203, 40506, 0},
        {"10:20:30", 0, 102030, 0}, {"10:20:30.5", 0, 102030, 500000000},
        {"2001-02-30 04:05:06", -1, 0, 0}, {"2001-02-03 4", -1, 0, 0}, {"2001-02-03 04:05:06.5x", -1, 0, 0},
        {"200", -1, 0, 0},
    };
    // The clock is replaced for the whole process, not for this fixture. With a fixed day the
    // time-only rows have an exact expected date, 20240229, whenever the test runs.
    baseSetDateClock(leapDayClock);
    for (const auto& c : cases) {
        clear();
        SQL_TIMESTAMP_STRUCT ts{};
        VoStatus st = fromText(c.text, BASE_VC_TIMESTAMP, &ts);
        ASSERT_EQ(st, c.date >= 0 ? VO_OK : VO_FAIL) << c.text;
        // An impossible date such as 2001-02-30 gets the same BASE_CONV_ERR_CHARACTER as malformed
        // text under these flags.
        if (c.date < 0) {
            EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER) << c.text;
            continue;
        }
        EXPECT_TRUE(diags().empty()) << c.text;
        EXPECT_EQ(dateOf(ts), c.date == 0 ? 20240229 : c.date) << c.text;
        EXPECT_EQ(timeOf(ts), c.time) << c.text;
        EXPECT_EQ(ts.fraction, c.fraction) << c.text;
        // Six 16-bit fields and a 32-bit fraction make 16 bytes.
        EXPECT_EQ(m_length, 16u);
    }
    // The system clock has to be back before other tests run: BetweenClasses compares a filled-in
    // date with today(), which reads the local time directly and does not see the replaced clock.
    baseSetDateClock(nullptr);
}

TEST_F(BaseDateTime, LongTimestampText)
{
    // Ten fraction digits are one more than the timestamp can hold. The tenth is a zero, so no
    // value is lost, yet three of the four flag combinations report it: the report depends on the
    // length of the text, not on the lost digit. kFromApp3 alone turns it into a refusal.
    const std::string text = "2001-02-03 04:05:06.1234567890";   // 30 characters
    const struct {
        uint32_t flags;
        VoStatus st;
        uint16_t index;
    } cases[] = {
        {kFromApp3, VO_FAIL, BASE_CONV_ERR_DT_OVERFLOW},
        {kToApp3, VO_OK, BASE_CONV_ERR_FRACTION},
        {kFromApp2, VO_OK, BASE_CONV_ERR_FRACTION},
        {kToApp2, VO_OK, 0},
    };
    for (const auto& c : cases) {
        clear();
        SQL_TIMESTAMP_STRUCT ts{};
        EXPECT_EQ(fromText(text, BASE_VC_TIMESTAMP, &ts, BASE_MODE_WARN, c.flags), c.st) << c.flags;
        EXPECT_EQ(onlyIndex(), c.index) << c.flags;
        if (c.st == VO_OK) {
            EXPECT_EQ(ts.fraction, 123456789u);
        }
    }
}

TEST_F(BaseDateTime, TextInUtf16AndOtherCodePages)
{
    // Code page 1014 is UTF-16 with the low byte first, which this array has on a little-endian
    // host. The length is in bytes, and the 2 taken off is the terminating char16_t. Blanks are
    // trimmed in this encoding as well, and the length pointer may be null.
    const char16_t le[] = u"  2001-02-03 04:05:06  ";
    SQL_TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(baseConvertDateTime(BASE_VC_CHAR, 1014, le, sizeof(le) - 2, BASE_VC_TIMESTAMP, 0, &ts, nullptr, 0, 0,
                                  BASE_MODE_WARN, 59, false, kToApp3),
              VO_OK);
    EXPECT_EQ(timeOf(ts), 40506);
    // Code page 1013 has the high byte first. Spelling out the bytes keeps the case independent of
    // the host's byte order.
    const uint8_t be[] = {0, '1', 0, '0', 0, ':', 0, '2', 0, '0', 0, ':', 0, '3', 0, '0'};
    SQL_TIME_STRUCT t{};
    ASSERT_EQ(baseConvertDateTime(BASE_VC_CHAR, 1013, be, sizeof(be), BASE_VC_TIME, 0, &t, nullptr, 0, 0,
                                  BASE_MODE_WARN, 59, false, kToApp3),
              VO_OK);
    EXPECT_EQ(t.minute, 20);
    // U+0663 is the Arabic-Indic digit three: a decimal digit in Unicode, but not one the
    // converter may read as '3'. The 20 bytes passed below are ten characters without the
    // terminator.
    const char16_t foreign[] = u"2001-02-0\u0663";
    SQL_DATE_STRUCT d{};
    EXPECT_EQ(baseConvertDateTime(BASE_VC_CHAR, 1014, foreign, 20, BASE_VC_DATE, 0, &d, nullptr, 0, 0,
                                  BASE_MODE_WARN, 59, false, kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
    clear();
    // Text in EBCDIC (a negative code page) goes through the hook.
    const uint8_t ebcdic[] = {0xF2, 0xF0, 0xF0, 0xF1, 0x60, 0xF0, 0xF2, 0x60, 0xF0, 0xF3};   // 2001-02-03
    // The hook holds a pointer to the cache, so the cache is declared first and is destroyed after
    // it.
    VoConverterCache cache;
    BaseCacheCodePageHook hook(&cache);
    ASSERT_EQ(baseConvertDateTime(BASE_VC_CHAR, -2028, ebcdic, sizeof(ebcdic), BASE_VC_DATE, 0, &d, nullptr, 0, 0,
                                  BASE_MODE_WARN, 59, false, kToApp3, &hook),
              VO_OK);
    EXPECT_EQ(d.year * 10000L + d.month * 100 + d.day, 20010203);
}

// ---------------------------------------------------------------------------
// Text output.

TEST_F(BaseDateTime, TextOutput)
{
    // A positive digit count sets the length of the fraction, with 12 held to the nine digits that
    // exist. A negative count cuts from the right of the time: -2 drops the seconds, -4 the
    // minutes too. Leaving digits out by count, as 3 or 0 do, is not reported; losing them to a
    // small capacity is. The 19 characters up to the seconds must fit, so 18 is refused, while 22
    // leaves room for '.' and two digits.
    SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 10, 20, 30, 123456789};
    SQL_DATE_STRUCT date{2001, 2, 3};
    SQL_TIME_STRUCT time{4, 5, 6};
    BaseTimeFraction withFraction{4, 5, 6, 500000000};
    // Output does not apply the year limit of validateDate: year 10000 is refused there but
    // written here with five digits.
    SQL_TIMESTAMP_STRUCT late{10000, 1, 1, 0, 0, 0, 0};
    const struct {
        uint16_t sourceClass;
        const void* value;
        std::size_t capacity;
        int16_t fractionDigits;
        const char* text;
        uint16_t index;
    } cases[] = {
        {BASE_VC_TIMESTAMP, &ts, 40, 3, "2001-02-03 10:20:30.123", 0},
        {BASE_VC_TIMESTAMP, &ts, 40, 0, "2001-02-03 10:20:30", 0},
        {BASE_VC_TIMESTAMP, &ts, 40, 12, "2001-02-03 10:20:30.123456789", 0},
        {BASE_VC_TIMESTAMP, &ts, 19, 9, "2001-02-03 10:20:30", BASE_CONV_ERR_FRACTION},
        {BASE_VC_TIMESTAMP, &ts, 22, 9, "2001-02-03 10:20:30.12", BASE_CONV_ERR_FRACTION},
        {BASE_VC_TIMESTAMP, &ts, 18, 0, "!", BASE_CONV_ERR_RANGE},
        {BASE_VC_TIMESTAMP, &ts, 40, -2, "2001-02-03 10:20", BASE_CONV_ERR_FRACTION},
        {BASE_VC_TIMESTAMP, &ts, 40, -4, "2001-02-03 10", BASE_CONV_ERR_FRACTION},
        {BASE_VC_TIMESTAMP, &late, 40, 0, "10000-01-01 00:00:00", 0},
        {BASE_VC_DATE, &date, 10, 0, "2001-02-03", 0}, {BASE_VC_DATE, &date, 9, 0, "!", BASE_CONV_ERR_RANGE},
        {BASE_VC_TIME, &time, 8, 3, "04:05:06", 0}, {BASE_VC_TIME, &time, 7, 0, "!", BASE_CONV_ERR_RANGE},
        {BASE_VC_TIME_FRACTION, &withFraction, 20, 2, "04:05:06.50", 0},
    };
    for (const auto& c : cases) {
        clear();
        // Refused rows expect "!", which toText returns on failure, so one comparison serves both
        // outcomes.
        EXPECT_EQ(toText(c.sourceClass, c.value, c.capacity, c.fractionDigits), c.text)
            << c.text << " in " << c.capacity;
        EXPECT_EQ(onlyIndex(), c.index) << c.text << " in " << c.capacity;
    }
    // Seconds at zero end a minute-precision timestamp without a report.
    SQL_TIMESTAMP_STRUCT onTheMinute{2001, 2, 3, 10, 20, 0, 0};
    clear();
    EXPECT_EQ(toText(BASE_VC_TIMESTAMP, &onTheMinute, 16, -2), "2001-02-03 10:20");
    EXPECT_TRUE(diags().empty());
    // Mode 0 is silent and reports the whole length; from the application a cut is 22001.
    EXPECT_EQ(toText(BASE_VC_TIMESTAMP, &ts, 22, 9, BASE_MODE_SILENT), "2001-02-03 10:20:30.12");
    // The whole text is 19 characters, a '.' and nine digits, 29 in all, although 22 were written.
    // With no diagnostic in this mode, the length is how a caller learns of the cut.
    EXPECT_EQ(m_length, 29u);
    EXPECT_TRUE(diags().empty());
    EXPECT_EQ(toText(BASE_VC_TIMESTAMP, &ts, 22, 9, BASE_MODE_FROM_APP, kFromApp3), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    clear();
    EXPECT_EQ(toText(BASE_VC_TIMESTAMP, &ts, 18, 0, BASE_MODE_FROM_APP, kFromApp3), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    clear();
    // UTF-16 targets count bytes: a date needs 20.
    uint8_t wide[32];
    std::size_t n = 0;
    ASSERT_EQ(baseConvertDateTime(BASE_VC_DATE, 0, &date, 6, BASE_VC_CHAR, 1014, wide, &n, 20, 0, BASE_MODE_WARN,
                                  59, false, kToApp3),
              VO_OK);
    EXPECT_EQ(n, 20u);
    // The low byte comes first, as code page 1014 requires.
    EXPECT_EQ(wide[0], '2');
    EXPECT_EQ(wide[1], 0);
    // At 19 bytes the last character would lose a byte. A date is not shortened to fit, unlike the
    // fraction of a timestamp, so the call fails.
    EXPECT_EQ(baseConvertDateTime(BASE_VC_DATE, 0, &date, 6, BASE_VC_CHAR, 1014, wide, &n, 19, 0, BASE_MODE_WARN,
                                  59, false, kToApp3),
              VO_FAIL);
}

TEST_F(BaseDateTime, BetweenClasses)
{
    // Parts the source lacks are filled in: a date gets midnight, a time gets the current day.
    // Parts the target lacks are dropped, with a report if a nonzero time or fraction goes.
    SQL_DATE_STRUCT date{2001, 2, 3};
    SQL_TIME_STRUCT time{4, 5, 6};
    BaseTimeFraction withFraction{4, 5, 6, 700};
    SQL_TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(between(BASE_VC_DATE, &date, BASE_VC_TIMESTAMP, &ts), VO_OK);
    EXPECT_EQ(dateOf(ts), 20010203);
    EXPECT_EQ(timeOf(ts), 0);
    EXPECT_EQ(m_length, 16u);
    // The day is read before and after the conversion and either is accepted, so the test does not
    // fail when midnight passes in between.
    long before = today();
    ASSERT_EQ(between(BASE_VC_TIME, &time, BASE_VC_TIMESTAMP, &ts), VO_OK);
    EXPECT_TRUE(dateOf(ts) == before || dateOf(ts) == today());
    EXPECT_EQ(timeOf(ts), 40506);
    EXPECT_EQ(ts.fraction, 0u);
    ASSERT_EQ(between(BASE_VC_TIME_FRACTION, &withFraction, BASE_VC_TIMESTAMP, &ts), VO_OK);
    EXPECT_EQ(ts.fraction, 700u);
    EXPECT_TRUE(diags().empty());

    SQL_TIMESTAMP_STRUCT full{2001, 2, 3, 4, 5, 6, 700};
    SQL_DATE_STRUCT d{};
    ASSERT_EQ(between(BASE_VC_TIMESTAMP, &full, BASE_VC_DATE, &d), VO_OK);
    EXPECT_EQ(d.day, 3);
    // The status is VO_OK although a diagnostic exists: in this mode a dropped time is a warning,
    // and the date is stored.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    clear();
    SQL_TIME_STRUCT t{};
    ASSERT_EQ(between(BASE_VC_TIMESTAMP, &full, BASE_VC_TIME, &t), VO_OK);
    EXPECT_EQ(t.second, 6);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    clear();
    EXPECT_EQ(between(BASE_VC_TIMESTAMP, &full, BASE_VC_TIME, &t, BASE_MODE_SILENT), VO_OK);
    EXPECT_TRUE(diags().empty());
    BaseTimeFraction tf{};
    // Here the date is dropped but time and fraction survive, and the empty diagnostics checked
    // below show that losing the date alone is not reported.
    ASSERT_EQ(between(BASE_VC_TIMESTAMP, &full, BASE_VC_TIME_FRACTION, &tf), VO_OK);
    EXPECT_EQ(tf.fraction, 700u);
    EXPECT_EQ(m_length, 12u);
    ASSERT_EQ(between(BASE_VC_TIME, &time, BASE_VC_TIME_FRACTION, &tf), VO_OK);
    EXPECT_EQ(tf.fraction, 0u);
    EXPECT_TRUE(diags().empty());
    // A date and a time have no part in common, so the conversion is refused outright instead of
    // yielding midnight.
    EXPECT_EQ(between(BASE_VC_DATE, &date, BASE_VC_TIME, &t), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RESTRICTED);
    clear();
    // A number on either side goes to the numeric converter.
    int32_t day = 0;
    ASSERT_EQ(between(BASE_VC_DATE, &date, BASE_VC_INT32, &day), VO_OK);
    // The number is the Julian day: 2000-01-01 is 2451545, and 2001-02-03 lies 366 + 31 + 2 = 399
    // days later. The conversion back has to land on the same date.
    EXPECT_EQ(day, 2451944);
    ASSERT_EQ(between(BASE_VC_INT32, &day, BASE_VC_DATE, &d), VO_OK);
    EXPECT_EQ(d.year * 10000L + d.month * 100 + d.day, 20010203);
}

// ---------------------------------------------------------------------------
// GUIDs.

TEST_F(BaseDateTime, GuidText)
{
    // Hex digits are read in either case. The first three groups become integers, while the last
    // two fill Data4 byte by byte in the order of the text.
    const char text[] = "{12345678-9abc-DEF0-1234-56789ABCDEF0}";
    SQLGUID g{};
    ASSERT_EQ(parseGuidText(text, 38, &g), VO_OK);
    EXPECT_EQ(g.Data1, 0x12345678u);
    EXPECT_EQ(g.Data2, 0x9ABC);
    EXPECT_EQ(g.Data3, 0xDEF0);
    const uint8_t data4[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(std::memcmp(g.Data4, data4, 8), 0);
    char out[40];
    // formatGuidText takes no capacity, so its caller must provide 37 bytes: 36 characters and the
    // terminating NUL. The '#' still at index 37 shows that nothing is written beyond them. The
    // output is in upper case and without braces.
    std::memset(out, '#', sizeof(out));
    ASSERT_EQ(formatGuidText(&g, out), VO_OK);
    EXPECT_STREQ(out, "12345678-9ABC-DEF0-1234-56789ABCDEF0");
    EXPECT_EQ(out[37], '#');

    // ODBC's form without braces, and either form padded with blanks.
    for (const char* plain : {"12345678-9abc-DEF0-1234-56789ABCDEF0", "12345678-9abc-DEF0-1234-56789ABCDEF0   ",
                              "{12345678-9abc-DEF0-1234-56789ABCDEF0}  "}) {
        SQLGUID p{};
        ASSERT_EQ(parseGuidText(plain, std::strlen(plain), &p), VO_OK) << plain;
        EXPECT_EQ(std::memcmp(&p, &g, sizeof(g)), 0) << plain;
    }

    const char16_t wide[] = u"{12345678-9abc-DEF0-1234-56789ABCDEF0}";
    SQLGUID w{};
    // The length counts characters, 38 and not 76, unlike baseConvertDateTime, where UTF-16
    // lengths are in bytes.
    ASSERT_EQ(parseGuidTextUtf16LE(wide, 38, &w), VO_OK);
    EXPECT_EQ(std::memcmp(&w, &g, sizeof(g)), 0);
    const char16_t wide36[] = u"12345678-9abc-DEF0-1234-56789ABCDEF0";
    ASSERT_EQ(parseGuidTextUtf16LE(wide36, 36, &w), VO_OK);
    EXPECT_EQ(std::memcmp(&w, &g, sizeof(g)), 0);

    // Braces must come as a pair, and what follows the GUID may be blanks but not other
    // characters. Faults of shape give an index; a wrong digit in a well-shaped text, the 'G' in
    // the last row, gives a message instead and leaves the index at 0.
    const struct {
        const char* text;
        std::size_t length;
        uint16_t message;
        uint16_t index;
    } bad[] = {
        {"12345678-9abc-DEF0-1234-56789ABCDEF0}}", 38, 0, BASE_CONV_ERR_CHARACTER},
        {"{12345678-9abc-DEF0-1234-56789ABCDEF0", 37, 0, BASE_CONV_ERR_CHARACTER},
        {"12345678-9abc-DEF0-1234-56789ABCDEF0x", 37, 0, BASE_CONV_ERR_CHARACTER},
        {"12345678+9abc-DEF0-1234-56789ABCDEF0", 36, 0, BASE_CONV_ERR_CHARACTER},
        {"{12345678-9abc-DEF0-1234-56789ABCDEFG}", 38, VO_MSG_BAD_HEX_DIGIT, 0},
    };
    for (const auto& c : bad) {
        clear();
        EXPECT_EQ(parseGuidText(c.text, c.length, &g), VO_FAIL) << c.text;
        // The diagnostics are read directly because index 0 would look like no report in the row
        // that sets a message.
        std::vector<convtest::Diag> d = diags();
        ASSERT_EQ(d.size(), 1u) << c.text;
        EXPECT_EQ(d[0].message, c.message) << c.text;
        EXPECT_EQ(d[0].index, c.index) << c.text;
    }
    clear();
    EXPECT_EQ(formatGuidText(&g, nullptr), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_GENERAL);
}

// ---------------------------------------------------------------------------
// Intervals.

TEST_F(BaseDateTime, IntervalLiteralReading)
{
    // The kind argument decides which fields are expected, and the INTERVAL wording around the
    // quotes may be missing. The leading field may use the full 32 bits; later ones are bounded,
    // so month 12, hour 25 and minute 60 are out of range. A value out of range is
    // BASE_CONV_ERR_INTERVAL, a fault of form is BASE_CONV_ERR_CHARACTER. Signs outside and inside
    // the quotes multiply, so - '-5' is positive. A tenth fraction digit is refused here, not cut
    // as in timestamp text.
    const struct {
        const char* text;
        int kind;
        uint16_t index;
        int sign;
        uint32_t fields[5];    // year, month or day, hour, minute, second, fraction
    } cases[] = {
        {"INTERVAL '-1-2' YEAR TO MONTH", SQL_IS_YEAR_TO_MONTH, 0, 1, {1, 2}},
        {"'1-11'", SQL_IS_YEAR_TO_MONTH, 0, 0, {1, 11}},
        {"'1-12'", SQL_IS_YEAR_TO_MONTH, BASE_CONV_ERR_INTERVAL, 0, {}},
        {"INTERVAL '3 23:59:59.5' DAY TO SECOND", SQL_IS_DAY_TO_SECOND, 0, 0, {3, 23, 59, 59, 500000000}},
        {"'3 25:00:00'", SQL_IS_DAY_TO_SECOND, BASE_CONV_ERR_INTERVAL, 0, {}},
        {"' +3   4 '", SQL_IS_DAY_TO_HOUR, 0, 0, {3, 4}},
        {"'3:4'", SQL_IS_DAY_TO_HOUR, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"'4294967295'", SQL_IS_DAY, 0, 0, {4294967295u}},
        {"'4294967296'", SQL_IS_DAY, BASE_CONV_ERR_INTERVAL, 0, {}},
        {"INTERVAL -'5' DAY", SQL_IS_DAY, 0, 1, {5}},
        {"INTERVAL - '-5' DAY", SQL_IS_DAY, 0, 0, {5}},
        {"'.25'", SQL_IS_SECOND, 0, 0, {0, 0, 0, 0, 250000000}},
        {"'7.123456789'", SQL_IS_SECOND, 0, 0, {0, 0, 0, 7, 123456789}},
        {"'7.1234567891'", SQL_IS_SECOND, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"'7.'", SQL_IS_SECOND, 0, 0, {0, 0, 0, 7, 0}},
        {"'.'", SQL_IS_SECOND, 0, 0, {0, 0, 0, 0, 0}},
        {"'12:30'", SQL_IS_HOUR_TO_MINUTE, 0, 0, {0, 12, 30}},
        {"'12:60'", SQL_IS_HOUR_TO_MINUTE, BASE_CONV_ERR_INTERVAL, 0, {}},
        {"'1.5'", SQL_IS_MINUTE, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"'5 6'", SQL_IS_DAY, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"'5", SQL_IS_DAY, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"5", SQL_IS_DAY, BASE_CONV_ERR_CHARACTER, 0, {}},
        {"''", SQL_IS_DAY, BASE_CONV_ERR_CHARACTER, 0, {}},
    };
    for (const auto& c : cases) {
        clear();
        SQL_INTERVAL_STRUCT iv;
        // Filling the struct with 0xEE exposes fields the parser leaves alone: '5' as SQL_IS_DAY
        // must come back with hour, minute, second and fraction set to 0.
        std::memset(&iv, 0xEE, sizeof(iv));
        VoStatus st = parseIntervalLiteral(c.text, std::strlen(c.text), c.kind, &iv);
        EXPECT_EQ(st, c.index == 0 ? VO_OK : VO_FAIL) << c.text;
        EXPECT_EQ(onlyIndex(), c.index) << c.text;
        if (c.index != 0)
            continue;
        EXPECT_EQ(iv.interval_type, c.kind) << c.text;
        EXPECT_EQ(iv.interval_sign, c.sign) << c.text;
        // The interval's value is a union, so the kind's type has to pick the member before any
        // field is read.
        if (intervalFields(c.kind).type == BASE_IV_YEAR_MONTH) {
            EXPECT_EQ(iv.intval.year_month.year, c.fields[0]) << c.text;
            EXPECT_EQ(iv.intval.year_month.month, c.fields[1]) << c.text;
        } else {
            const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
            EXPECT_EQ((std::vector<uint32_t>{ds.day, ds.hour, ds.minute, ds.second, ds.fraction}),
                      (std::vector<uint32_t>(c.fields, c.fields + 5)))
                << c.text;
        }
    }
    // Text is read within its length only.
    SQL_INTERVAL_STRUCT iv;
    // Length 3 ends before the closing quote, so the text counts as unterminated although the
    // quote is there in memory.
    EXPECT_EQ(parseIntervalLiteral("'12'", 3, SQL_IS_DAY, &iv), VO_FAIL);
    clear();
    // 14 is one past the last ODBC interval kind, and intervalFields gives it type 0. The text
    // itself is well formed, so the refusal comes from the kind.
    EXPECT_EQ(parseIntervalLiteral("'1'", 3, 14, &iv), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_GENERAL);
}

// Builds a day-time interval without checking ranges, so that tests can also make invalid ones
// such as hour 24. The table rows pass the numeric kind, for example 10 for SQL_IS_DAY_TO_SECOND.
SQL_INTERVAL_STRUCT dayTime(int kind, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                            uint32_t fraction, bool negative = false)
{
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(kind);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    iv.intval.day_second = {day, hour, minute, second, fraction};
    return iv;
}

// The year-month counterpart, equally unchecked. The sign is kept apart from the fields, which
// stay unsigned.
SQL_INTERVAL_STRUCT yearMonth(int kind, uint32_t year, uint32_t month, bool negative = false)
{
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(kind);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    iv.intval.year_month = {year, month};
    return iv;
}

TEST_F(BaseDateTime, IntervalLiteralWriting)
{
    // For kinds with several fields p is the whole width, and the leading precision is what
    // remains. For DAY TO SECOND, " HH:MM:SS" takes 9: 12 - 9 = 3, and with s = 2 also '.' and two
    // digits, 15 - 9 - 3 = 3. For YEAR TO MONTH 5 - 3 = 2. Kinds with one field use p directly.
    // Year 100 does not fit two digits, and a fraction of .25 does not fit scale 1; both are
    // refused, not cut.
    const struct {
        int kind;
        SQL_INTERVAL_STRUCT iv;
        int32_t p, s;
        const char* text;    // null: refused with index
        uint16_t index;
    } cases[] = {
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 3, 4, 5, 6, 0), 12, 0, "INTERVAL '3 4:5:6.' DAY(3) TO SECOND(0)", 0},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 3, 4, 5, 6, 250000000), 15, 2,
         "INTERVAL '3 4:5:6.25' DAY(3) TO SECOND(2)", 0},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 3, 4, 5, 6, 250000000), 15, 1, nullptr, BASE_CONV_ERR_INTERVAL},
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 1, 2, true), 5, 0, "INTERVAL '-1-2' YEAR(2) TO MONTH", 0},
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 1, 12), 5, 0, nullptr, BASE_CONV_ERR_INTERVAL},
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 100, 1), 5, 0, nullptr, BASE_CONV_ERR_INTERVAL},
        {SQL_IS_MONTH, yearMonth(2, 0, 18), 2, 0, "INTERVAL '18' MONTH(2)", 0},
        {SQL_IS_SECOND, dayTime(6, 0, 0, 0, 5, 250000000), 2, 2, "INTERVAL '5.25' SECOND(2,2)", 0},
        {SQL_IS_HOUR_TO_MINUTE, dayTime(11, 0, 48, 30, 0, 0), 5, 0, "INTERVAL '48:30' HOUR(2) TO MINUTE", 0},
        {SQL_IS_HOUR_TO_MINUTE, dayTime(11, 0, 1, 60, 0, 0), 5, 0, nullptr, BASE_CONV_ERR_INTERVAL},
        {SQL_IS_DAY_TO_HOUR, dayTime(8, 1, 24, 0, 0, 0), 5, 0, nullptr, BASE_CONV_ERR_INTERVAL},
        {SQL_IS_MINUTE_TO_SECOND, dayTime(13, 0, 0, 1, 2, 0), 8, 3, "INTERVAL '1:2.000' MINUTE(1) TO SECOND(3)", 0},
        {SQL_IS_DAY, dayTime(3, 7, 0, 0, 0, 0), 2, -1, nullptr, BASE_CONV_ERR_INTERVAL},
        {0, dayTime(3, 7, 0, 0, 0, 0), 2, 0, nullptr, BASE_CONV_ERR_GENERAL},
    };
    for (const auto& c : cases) {
        clear();
        char out[BASE_INTERVAL_TEXT_MAX];
        std::size_t n = 0;
        // The kind argument governs, not interval_type in the struct: the last row holds a valid
        // day interval and is still refused because kind 0 is passed.
        VoStatus st = formatIntervalLiteral(c.kind, &c.iv, out, sizeof(out), &n, c.p, c.s);
        EXPECT_EQ(onlyIndex(), c.index) << (c.text ? c.text : "refused");
        if (c.text == nullptr) {
            EXPECT_EQ(st, VO_FAIL);
            continue;
        }
        ASSERT_EQ(st, VO_OK) << c.text;
        EXPECT_STREQ(out, c.text);
        // The reported length leaves out the terminating NUL, which the string comparison above
        // needs to be there.
        EXPECT_EQ(n, std::strlen(c.text));
        // The literal reads back as the same interval.
        SQL_INTERVAL_STRUCT back;
        ASSERT_EQ(parseIntervalLiteral(out, n, c.kind, &back), VO_OK) << c.text;
        EXPECT_EQ(back.interval_sign, c.iv.interval_sign);
        // The comparison spans the whole union, including fields the kind does not use, and back
        // starts uninitialised. The parser must therefore clear what it does not read.
        EXPECT_EQ(std::memcmp(&back.intval, &c.iv.intval, sizeof(back.intval)), 0) << c.text;
    }
    // A target that is too small is refused, never overrun.
    SQL_INTERVAL_STRUCT iv = dayTime(10, 3, 4, 5, 6, 0);
    // Ten bytes hold just the opening "INTERVAL '", with no room for a field or the NUL. The
    // length pointer may be null.
    char small[10];
    clear();
    EXPECT_EQ(formatIntervalLiteral(SQL_IS_DAY_TO_SECOND, &iv, small, sizeof(small), nullptr, 12, 0), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    // Extreme precisions fit the largest text.
    clear();
    // The longest fields together: a sign, a ten-digit day and nine fraction digits. With p at
    // INT32_MAX the leading precision, 2147483647 - 9 - 10 = 2147483628, has ten digits too. The
    // two calls after it show that precision arithmetic at the int32 limits ends in a refusal:
    // taking 9 from INT32_MIN would leave the range.
    iv = dayTime(10, 4294967295u, 23, 59, 59, 999999999, true);
    char out[BASE_INTERVAL_TEXT_MAX];
    EXPECT_EQ(formatIntervalLiteral(SQL_IS_DAY_TO_SECOND, &iv, out, sizeof(out), nullptr, INT32_MAX, 9), VO_OK);
    EXPECT_EQ(formatIntervalLiteral(SQL_IS_DAY_TO_SECOND, &iv, out, sizeof(out), nullptr, INT32_MAX, INT32_MAX),
              VO_FAIL);
    EXPECT_EQ(formatIntervalLiteral(SQL_IS_DAY_TO_SECOND, &iv, out, sizeof(out), nullptr, INT32_MIN, 0), VO_FAIL);
}

TEST_F(BaseDateTime, IntervalKinds)
{
    // The value is carried over, not the fields: 1 day 2:03:04 becomes 86400 + 7200 + 180 + 4 =
    // 93784 seconds, and 90 minutes become 1:30. A remainder the target cannot show is dropped
    // with a warning, as in 18 months to 1 year. 4294967295 days overflow as hours and are
    // refused. Year-month and day-time kinds do not convert into each other.
    const struct {
        int from;
        SQL_INTERVAL_STRUCT iv;
        int to;
        uint32_t fields[5];
        uint16_t index;
        bool warning;
    } cases[] = {
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 1, 6), SQL_IS_MONTH, {0, 18}, 0, false},
        {SQL_IS_MONTH, yearMonth(2, 0, 18), SQL_IS_YEAR, {1, 0}, BASE_CONV_ERR_FRACTION, true},
        {SQL_IS_MONTH, yearMonth(2, 0, 18), SQL_IS_YEAR_TO_MONTH, {1, 6}, 0, false},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 0, 0, 30, 0), SQL_IS_DAY_TO_MINUTE, {1, 0, 0, 0, 0},
         BASE_CONV_ERR_FRACTION, true},
        {SQL_IS_MINUTE, dayTime(5, 0, 0, 90, 0, 0), SQL_IS_HOUR_TO_MINUTE, {0, 1, 30, 0, 0}, 0, false},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4, 5), SQL_IS_SECOND, {0, 0, 0, 93784, 5}, 0, false},
        {SQL_IS_SECOND, dayTime(6, 0, 0, 0, 59, 5), SQL_IS_MINUTE, {0, 0, 0, 0, 0}, BASE_CONV_ERR_FRACTION, true},
        {SQL_IS_DAY, dayTime(3, 4294967295u, 0, 0, 0, 0), SQL_IS_HOUR, {}, BASE_CONV_ERR_INTERVAL, false},
        {SQL_IS_HOUR, dayTime(4, 0, 5, 0, 0, 0), SQL_IS_YEAR, {}, BASE_CONV_ERR_RESTRICTED, false},
    };
    for (const auto& c : cases) {
        clear();
        SQL_INTERVAL_STRUCT out{};
        VoStatus st = convertIntervalKind(c.from, &c.iv, c.to, &out);
        EXPECT_EQ(onlyIndex(), c.index) << c.from << " to " << c.to;
        // An index does not by itself mean failure: BASE_CONV_ERR_FRACTION comes with VO_OK and a
        // usable result, which the warning column marks.
        if (c.index != 0 && !c.warning) {
            EXPECT_EQ(st, VO_FAIL);
            continue;
        }
        ASSERT_EQ(st, VO_OK);
        EXPECT_EQ(out.interval_type, c.to);
        if (intervalFields(c.to).type == BASE_IV_YEAR_MONTH) {
            EXPECT_EQ(out.intval.year_month.year, c.fields[0]);
            EXPECT_EQ(out.intval.year_month.month, c.fields[1]);
        } else {
            const SQL_DAY_SECOND_STRUCT& ds = out.intval.day_second;
            EXPECT_EQ((std::vector<uint32_t>{ds.day, ds.hour, ds.minute, ds.second, ds.fraction}),
                      (std::vector<uint32_t>(c.fields, c.fields + 5)))
                << c.from << " to " << c.to;
        }
    }
    // The sign is copied and the magnitude computed without it: 2 * 12 + 3 = 27 months.
    SQL_INTERVAL_STRUCT negative = yearMonth(7, 2, 3, true);
    SQL_INTERVAL_STRUCT out{};
    ASSERT_EQ(convertIntervalKind(SQL_IS_YEAR_TO_MONTH, &negative, SQL_IS_MONTH, &out), VO_OK);
    EXPECT_EQ(out.interval_sign, SQL_TRUE);
    EXPECT_EQ(out.intval.year_month.month, 27u);
}

TEST(BaseDateTimePrimitives, IntervalFieldsAndTextShapes)
{
    // The result is the position after the digits, with leading blanks skipped: two blanks and
    // three digits give 5, while the digit count stays 3. A result of 0 means no number was read,
    // and the overflow flag tells a value above 4294967295 from missing digits. That flag may be
    // left out.
    uint32_t v = 0;
    std::size_t digits = 0;
    bool overflow = false;
    EXPECT_EQ(parseIntervalField("  123x", 6, 0, &v, &digits, &overflow), 5u);
    EXPECT_EQ(v, 123u);
    EXPECT_EQ(digits, 3u);
    EXPECT_EQ(parseIntervalField("  ", 2, 0, &v, &digits, &overflow), 0u);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(parseIntervalField("4294967296", 10, 0, &v, &digits, &overflow), 0u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(parseIntervalField("4294967295", 10, 0, &v, &digits), 10u);
    EXPECT_EQ(intervalFields(10).mask, 15);
    EXPECT_EQ(intervalFields(7).type, BASE_IV_YEAR_MONTH);
    EXPECT_EQ(intervalFields(14).type, 0);

    // A time text needs its seconds, and a fraction has to follow a '.', which is stricter than
    // parseTimeText.
    EXPECT_TRUE(isTimeText("10:20:30", 8));
    EXPECT_TRUE(isTimeText("10:20:30.5", 10));
    EXPECT_FALSE(isTimeText("10:20:30 5", 10));
    EXPECT_FALSE(isTimeText("10:20", 5));
    // The same rules hold after a date. This is narrower than what converts to a timestamp:
    // "2001-02-03 04:05" fails here, yet TimestampText shows it being accepted.
    EXPECT_TRUE(isTimestampText("2001-02-03 04:05:06", 19));
    EXPECT_TRUE(isTimestampText("2001-02-03 04:05:06.1", 21));
    EXPECT_FALSE(isTimestampText("2001-02-03 04:05:06 1", 21));
    EXPECT_FALSE(isTimestampText("2001-02-03 04:05", 16));
}

} // namespace
