// Dates, times and timestamps to and from text and among their classes,
// GUID text, interval literals and interval kinds.
#include "base/conv/BaseDateTime.h"
#include "base/conv/BaseConvMatrix.h"
#include "vo/text/VoChar.h"
#include "vo/charset/VoCodePage.h"
#include "vo/text/VoDate.h"
#include "vo/file/VoFile.h"
#include "vo/text/VoNumber.h"

#include <cstring>

namespace {

// Text of a negative code page is converted to this code page. The characters of dates and times
// take one byte each there, so the parsers can index them by position.
constexpr int32_t kUtf8 = 106;
// UTF-16 date and time text is read up to this many characters.
constexpr std::size_t kNarrowedUnits = 32;
// Text of a negative code page is read through a buffer of this size.
constexpr std::size_t kHookTextBytes = 256;

bool odbc2(uint32_t flags)
{
    return (flags & BASE_CONV_ODBC2) != 0;
}

bool fromApp(uint32_t flags)
{
    return (flags & BASE_CONV_FROM_APP) != 0;
}

// Malformed date or time text: 22008 under ODBC 2 behaviour, else 22018.
VoStatus badText(uint32_t flags)
{
    // The flags pick only the diagnostic that is posted. The result is VO_FAIL under both
    // behaviours.
    baseConvPost(odbc2(flags) ? BASE_CONV_ERR_DT_OVERFLOW : BASE_CONV_ERR_CHARACTER);
    return VO_FAIL;
}

// Answers class pairs that have no conversion, such as a date to a time, as opposed to a value
// that does not fit its target.
VoStatus unsupported()
{
    baseConvPost(BASE_CONV_ERR_RESTRICTED);
    return VO_FAIL;
}

// A dropped time, fraction or cut text, reported by mode.
VoStatus truncated(int mode, uint32_t flags, bool textTarget)
{
    // Silent mode posts nothing and succeeds. A caller that has to signal a cut must then do it
    // another way, as dateTimeToText does through the length it returns.
    if (mode == BASE_MODE_SILENT)
        return VO_OK;
    // Only here does lost data fail the conversion: a value from the application under ODBC 3
    // behaviour. Text targets report right truncation, structure targets a datetime overflow.
    if (mode == BASE_MODE_FROM_APP && !odbc2(flags)) {
        // ODBC: time fields a date or time parameter cannot hold are a
        // datetime field overflow.
        baseConvPost(textTarget ? BASE_CONV_ERR_RIGHT_TRUNC : BASE_CONV_ERR_DT_OVERFLOW);
        return VO_FAIL;
    }
    // In the remaining cases the loss is posted and the conversion still succeeds, so callers must
    // leave a usable shortened value behind.
    baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
    return VO_OK;
}

// Reads exactly n characters, all of which must be digits, and leaves *value alone when one is
// not. It makes no overflow check; the calls here pass at most four digits.
bool readDigits(const char* text, std::size_t n, uint32_t* value)
{
    uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(text[k] - '0');
    }
    *value = v;
    return true;
}

// Tests the four ASCII punctuation ranges and the blank. parseTimeText uses it for the character
// between the seconds and the fraction, so "12:34:56,5" parses there as well as the form with a
// point.
bool isPunctuationOrSpace(char c)
{
    return c == ' ' || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// A fixed ASCII set rather than a locale-dependent test, so bytes above 127 are never trimmed.
bool isNarrowSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// baseConvertDateTime uses this to keep other classes away from readDateTime and
// writeDateTimeClass, whose default branches treat whatever they get as a timestamp.
bool isDateTimeClass(uint16_t c)
{
    return c == BASE_VC_DATE || c == BASE_VC_TIME || c == BASE_VC_TIMESTAMP || c == BASE_VC_TIME_FRACTION;
}

// ---------------------------------------------------------------------------
// A date and time value of any of the four classes.
struct DateTime {
    // The zero defaults carry meaning: a date turned into a timestamp keeps them as its clock
    // fields and so becomes midnight. Year, month and day stay 0 for a time-only value until
    // setToday fills them.
    int16_t year = 0;
    uint16_t month = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0;
};

// The clock that dates time-only values; tests fix it.
void (*g_dateClock)(uint16_t* now) = nullptr;

void setToday(DateTime& v)
{
    // The clock delivers day, month and year in the first three elements, in that order. The other
    // elements are not used, but a replacement clock gets the same seven-element array.
    uint16_t now[7];
    if (g_dateClock != nullptr)
        g_dateClock(now);
    else
        bosGetLocalTime(now);
    v.day = now[0];
    v.month = now[1];
    v.year = static_cast<int16_t>(now[2]);
}

// Copies the date or the clock fields of any of the ODBC structures.
template <class D>
void setDate(DateTime& v, const D& d)
{
    v.year = d.year;
    v.month = d.month;
    v.day = d.day;
}

// Leaves the fraction alone, because not all of the structures have one. Callers that have a
// fraction copy it separately.
template <class T>
void setClock(DateTime& v, const T& t)
{
    v.hour = t.hour;
    v.minute = t.minute;
    v.second = t.second;
}

DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts)
{
    DateTime v;
    setDate(v, ts);
    setClock(v, ts);
    v.fraction = ts.fraction;
    return v;
}

// Widens a structure of one of the four classes into the common value; fields the class lacks stay
// 0. The source is copied with memcpy because an application or row buffer need not be aligned for
// the structure.
DateTime readDateTime(uint16_t sourceClass, const void* source)
{
    DateTime v;
    switch (sourceClass) {
    case BASE_VC_DATE: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, source, sizeof(d));
        setDate(v, d);
        break;
    }
    case BASE_VC_TIME: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, source, sizeof(t));
        setClock(v, t);
        break;
    }
    case BASE_VC_TIME_FRACTION: {
        BaseTimeFraction t;
        std::memcpy(&t, source, sizeof(t));
        setClock(v, t);
        v.fraction = t.fraction;
        break;
    }
    default: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, source, sizeof(ts));
        v = fromTimestamp(ts);
        break;
    }
    }
    return v;
}

// The counterpart of readDateTime: writes just the fields the target class has and answers the
// structure's size. Fields left out vanish without a report, so the callers check for a loss
// beforehand. The target must have room for the whole structure, but it need not be aligned.
std::size_t writeDateTimeClass(uint16_t targetClass, const DateTime& v, void* target)
{
    switch (targetClass) {
    case BASE_VC_DATE: {
        SQL_DATE_STRUCT d{v.year, v.month, v.day};
        std::memcpy(target, &d, sizeof(d));
        return sizeof(d);
    }
    case BASE_VC_TIME: {
        SQL_TIME_STRUCT t{v.hour, v.minute, v.second};
        std::memcpy(target, &t, sizeof(t));
        return sizeof(t);
    }
    case BASE_VC_TIME_FRACTION: {
        BaseTimeFraction t{v.hour, v.minute, v.second, v.fraction};
        std::memcpy(target, &t, sizeof(t));
        return sizeof(t);
    }
    default: {
        SQL_TIMESTAMP_STRUCT ts{v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction};
        std::memcpy(target, &ts, sizeof(ts));
        return sizeof(ts);
    }
    }
}

// ---------------------------------------------------------------------------
// Date and time text.

// Text trimmed of white space, in narrow ASCII: UTF-16 narrowed (at most 32
// characters), a negative code page converted through the hook.
VoStatus narrowText(int32_t codePage, const void* source, std::size_t length, BaseCodePageHook* hook, char* buffer,
                    const char** text, std::size_t* n)
{
    // A null source counts as empty text. The date and time parsers then reject it as malformed,
    // since each needs at least eight or ten characters.
    if (source == nullptr)
        length = 0;
    // This branch falls through to the narrow trimming below with source and length now describing
    // the converted text, whereas the UTF-16 branch trims and returns by itself.
    if (codePage < 0) {
        if (hook == nullptr) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        bool cut = false;
        std::size_t written = 0;
        if (hook->convertText(codePage, source, length, kUtf8, buffer, kHookTextBytes, &written, &cut) != VO_OK)
            return VO_FAIL;
        source = buffer;
        length = written;
    } else if (baseIsUtf16CodePage(codePage)) {
        const uint8_t* bytes = static_cast<const uint8_t*>(source);
        bool bigEndian = codePage == VO_CP_UTF16BE;
        // Counts whole two-byte units, so an odd last byte is ignored.
        std::size_t b = 0, e = length / 2;
        auto unit = [&](std::size_t k) {
            return bigEndian ? (bytes[2 * k] << 8 | bytes[2 * k + 1]) : (bytes[2 * k] | bytes[2 * k + 1] << 8);
        };
        // wcsIsSpace takes a terminated string, hence the one-character array with a zero after
        // it.
        auto space = [&](std::size_t k) {
            const char16_t one[2] = {static_cast<char16_t>(unit(k)), 0};
            return wcsIsSpace(one) != 0;
        };
        // Blanks go before narrowing, so that padding of a wide character column does not use up
        // the 32-character limit.
        while (b < e && space(b))
            ++b;
        while (e > b && space(e - 1))
            --e;
        std::size_t count = e - b;
        *n = bigEndian ? narrowUtf16BE(buffer, kNarrowedUnits, bytes + 2 * b, count)
                       : narrowUtf16LE(buffer, kNarrowedUnits, bytes + 2 * b, count);
        *text = buffer;
        return VO_OK;
    }
    const char* t = static_cast<const char*>(source);
    // A zero byte ends narrow text early, and this comes before trimming so that blanks in front
    // of the terminator are removed as well.
    const void* nul = length != 0 ? std::memchr(t, 0, length) : nullptr;
    if (nul != nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - t);
    // The result points into the source, or into buffer after a conversion, without a copy and
    // without a terminator. Both must outlive the use of *text.
    std::size_t b = 0, e = length;
    while (b < e && isNarrowSpace(t[b]))
        ++b;
    while (e > b && isNarrowSpace(t[e - 1]))
        --e;
    *text = t + b;
    *n = e - b;
    return VO_OK;
}

// Picks the parser by target class and by the shape of the trimmed text. v must arrive with its
// default zeros, since the date and time branches set only their own fields. Fields the target
// cannot hold are reported through truncated, which may turn the loss into a failure.
VoStatus dateTimeFromText(uint16_t targetClass, const char* t, std::size_t n, int mode, uint16_t largestSecond,
                          uint32_t flags, DateTime& v)
{
    SQL_TIMESTAMP_STRUCT ts{};
    BaseTimeFraction time{};
    switch (targetClass) {
    case BASE_VC_DATE:
        // Ten characters can only be a bare date here. Other lengths go to the timestamp parser,
        // which rejects shorter text and supplies a missing time.
        if (n == 10) {
            SQL_DATE_STRUCT d;
            if (parseDateText(t, n, flags, &d) != VO_OK)
                return VO_FAIL;
            setDate(v, d);
            return VO_OK;
        }
        if (parseTimestampText(t, n, largestSecond, mode, flags, &ts) != VO_OK)
            return VO_FAIL;
        v = fromTimestamp(ts);
        // A time of exactly midnight is dropped without a report, since nothing is lost:
        // "2024-05-01 00:00:00" becomes a date cleanly, while "2024-05-01 00:00:01" counts as
        // truncated.
        if (v.hour != 0 || v.minute != 0 || v.second != 0 || v.fraction != 0)
            return truncated(mode, flags, false);
        return VO_OK;
    case BASE_VC_TIME:
    case BASE_VC_TIME_FRACTION:
        // The class passed on lets parseTimeText decide about the fraction: it keeps it for a time
        // with fraction and reports a nonzero one as lost for a plain time.
        if (isTimeText(t, n)) {
            if (parseTimeText(t, n, largestSecond, targetClass, mode, flags, &time) != VO_OK)
                return VO_FAIL;
            setClock(v, time);
            v.fraction = time.fraction;
            return VO_OK;
        }
        // ODBC: text read as a time is a time literal, or a timestamp
        // literal whose time part is taken; a date alone (or a time cut
        // short) holds no time to take.
        if (n < 19 || !isTimestampText(t, n))
            return badText(flags);
        if (parseTimestampText(t, n, largestSecond, mode, flags, &ts) != VO_OK)
            return VO_FAIL;
        v = fromTimestamp(ts);
        // parseTimestampText always keeps the fraction, so the loss for a plain time has to be
        // found and reported here.
        if (targetClass == BASE_VC_TIME && v.fraction != 0) {
            v.fraction = 0;
            return truncated(mode, flags, false);
        }
        return VO_OK;
    default:
        // A time of day goes on today's date. It is tried before the
        // ten-character date, which a time with a fraction can also be long.
        if (isTimeText(t, n)) {
            if (parseTimeText(t, n, largestSecond, BASE_VC_TIME_FRACTION, mode, flags, &time) != VO_OK)
                return VO_FAIL;
            // setToday must run only after the parse has succeeded, and it leaves the clock fields
            // alone; setClock then adds the time read from the text.
            setToday(v);
            setClock(v, time);
            v.fraction = time.fraction;
            return VO_OK;
        }
        if (n == 10) {
            SQL_DATE_STRUCT d;
            if (parseDateText(t, n, flags, &d) != VO_OK)
                return VO_FAIL;
            setDate(v, d);
            return VO_OK;
        }
        if (parseTimestampText(t, n, largestSecond, mode, flags, &ts) != VO_OK)
            return VO_FAIL;
        v = fromTimestamp(ts);
        return VO_OK;
    }
}

// Between the date and time classes.
VoStatus dateTimeBetween(uint16_t sourceClass, uint16_t targetClass, DateTime& v, int mode, uint32_t flags)
{
    // Nothing is lost or supplied between equal classes. The caller still writes the value out
    // through writeDateTimeClass.
    if (sourceClass == targetClass)
        return VO_OK;
    bool sourceHasDate = sourceClass == BASE_VC_DATE || sourceClass == BASE_VC_TIMESTAMP;
    bool sourceHasTime = sourceClass != BASE_VC_DATE;
    switch (targetClass) {
    case BASE_VC_TIMESTAMP:
        // Of the sources that can reach this point, both time classes lack a date and get today's.
        // A date source keeps its zero clock fields and becomes midnight.
        if (!sourceHasDate)
            setToday(v);
        if (sourceClass == BASE_VC_TIME)
            v.fraction = 0;
        return VO_OK;
    case BASE_VC_DATE:
        // A time holds no date to take, so a date target accepts only a timestamp here.
        if (sourceClass != BASE_VC_TIMESTAMP)
            return unsupported();
        // The clock fields need no clearing, because writing a date ignores them. Only their loss
        // is reported.
        if (v.hour != 0 || v.minute != 0 || v.second != 0 || v.fraction != 0)
            return truncated(mode, flags, false);
        return VO_OK;
    case BASE_VC_TIME:
        if (!sourceHasTime)
            return unsupported();
        if (v.fraction != 0) {
            v.fraction = 0;
            return truncated(mode, flags, false);
        }
        return VO_OK;
    // The target is a time with fraction. A timestamp's fraction passes through unchanged, so this
    // direction loses nothing but the date, which is not reported.
    default:
        if (!sourceHasTime)
            return unsupported();
        if (sourceClass == BASE_VC_TIME)
            v.fraction = 0;
        return VO_OK;
    }
}

// The text of a date or time value, by its class. fractionDigits above 9
// count as 9; -2 and -4 end a timestamp at the minute and at the hour.
VoStatus dateTimeToText(uint16_t sourceClass, const DateTime& v, int32_t targetCodePage, void* target,
                        std::size_t capacity, int16_t fractionDigits, int mode, uint32_t flags,
                        BaseCodePageHook* hook, std::size_t* length)
{
    // The longest text built here has a sign, a date, a time and nine fraction digits, about 30
    // characters, so the buffer needs no checks along the way.
    char text[48];
    std::size_t n = 0;
    std::size_t required = 0;
    bool dropped = false;
    if (sourceClass == BASE_VC_DATE || sourceClass == BASE_VC_TIMESTAMP) {
        int32_t year = v.year;
        if (year < 0) {
            text[n++] = '-';
            year = -year;
        }
        if (year == 10000 && sourceClass == BASE_VC_TIMESTAMP) {
            std::memcpy(text + n, "10000", 5);
            n += 5;
        } else {
            formatFourDigits(text + n, static_cast<uint32_t>(year));
            n += 4;
        }
        // required counts the characters that may not be cut, which is everything but the
        // fraction. A full timestamp needs 19, one ending at the minute 16, one ending at the hour
        // 13, a date 10 and a time 8.
        required = (v.year < 0 ? 1 : 0) + 10;
        text[n++] = '-';
        formatTwoDigits(text + n, v.month);
        n += 2;
        text[n++] = '-';
        formatTwoDigits(text + n, v.day);
        n += 2;
        if (sourceClass == BASE_VC_TIMESTAMP)
            text[n++] = ' ';
    }
    if (sourceClass != BASE_VC_DATE) {
        formatTwoDigits(text + n, v.hour);
        n += 2;
        required += 2;
        // The two special values apply to timestamps only. For a time class, a negative
        // fractionDigits just means that no fraction is written.
        bool toMinute = sourceClass == BASE_VC_TIMESTAMP && fractionDigits == -2;
        bool toHour = sourceClass == BASE_VC_TIMESTAMP && fractionDigits == -4;
        if (!toHour) {
            text[n++] = ':';
            formatTwoDigits(text + n, v.minute);
            n += 2;
            required += 3;
        }
        if (!toHour && !toMinute) {
            text[n++] = ':';
            formatTwoDigits(text + n, v.second);
            n += 2;
            required += 3;
        }
        if (sourceClass == BASE_VC_TIMESTAMP)
            required += 1;
        // Fields left out by the hour or minute form count as dropped only when they are not zero.
        // A fraction shortened by fractionDigits alone is not counted, so .123456 written with
        // three digits gives .123 without a report.
        dropped = (toHour && v.minute != 0) || ((toHour || toMinute) && (v.second != 0 || v.fraction != 0));
        if (sourceClass != BASE_VC_TIME && fractionDigits > 0) {
            char nine[9];
            // All nine digits are formatted first and then a prefix is copied, which cuts rather
            // than rounds: a fraction of 999999999 with two digits gives ".99".
            formatFraction9(nine, v.fraction);
            std::size_t digits = fractionDigits > 9 ? 9 : static_cast<std::size_t>(fractionDigits);
            text[n++] = '.';
            std::memcpy(text + n, nine, digits);
            n += digits;
        }
    }
    // Capacity is given in bytes, so UTF-16 halves the room: 40 bytes hold 20 characters.
    std::size_t unit = baseIsUtf16CodePage(targetCodePage) ? 2 : 1;
    std::size_t room = capacity / unit;
    // A target that cannot hold the part before the fraction is an error in every mode, checked
    // before anything is written to it.
    if (room < required) {
        baseConvPost(mode == BASE_MODE_FROM_APP && !odbc2(flags) ? BASE_CONV_ERR_RIGHT_TRUNC : BASE_CONV_ERR_RANGE);
        return VO_FAIL;
    }
    // Keeps the length from before the cut. With 22 narrow bytes for "2024-05-01 12:34:56.123456",
    // the target gets the text up to ".12"; silent mode then answers 26, the size needed, while
    // the other modes answer the bytes written.
    std::size_t full = n;
    bool cut = n > room;
    if (cut)
        n = room;
    std::size_t bytes = 0;
    if (baseWriteAsciiText(text, n, targetCodePage, target, capacity, &bytes, hook) != VO_OK)
        return VO_FAIL;
    // The text is written before the loss is reported, so the target already holds the shortened
    // value even when this fails.
    if ((cut || dropped) && truncated(mode, flags, true) != VO_OK)
        return VO_FAIL;
    *length = cut && mode == BASE_MODE_SILENT ? full * unit : bytes;
    return VO_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The converter.

VoStatus baseConvertDateTime(uint16_t sourceClass, int32_t sourceCodePage, const void* source,
                             std::size_t sourceLength, uint16_t targetClass, int32_t targetCodePage,
                             void* target, std::size_t* targetLengthOut, std::size_t capacity,
                             int16_t fractionDigits, int mode, uint16_t largestSecond, bool allowNegativeYear,
                             uint32_t flags, BaseCodePageHook* hook)
{
    (void)allowNegativeYear;   // text never carries a year sign; no check here reads it
    // Only conversions between text and the four date and time classes are done here. As soon as
    // one side is of another class, the whole call is passed on to baseConvertScalar.
    bool sourceHere = sourceClass == BASE_VC_CHAR || isDateTimeClass(sourceClass);
    bool targetHere = targetClass == BASE_VC_CHAR || isDateTimeClass(targetClass);
    if (!sourceHere || !targetHere) {
        return baseConvertScalar(sourceClass, sourceCodePage, source, sourceLength, targetClass, targetCodePage,
                                 target, targetLengthOut, capacity, fractionDigits, mode, flags, hook);
    }
    if (sourceClass == BASE_VC_CHAR && targetClass == BASE_VC_CHAR)
        return unsupported();
    // A null source is let through for text alone, where narrowText takes it as empty. The
    // structure paths would read from it.
    if (target == nullptr || (source == nullptr && sourceClass != BASE_VC_CHAR)) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    DateTime v;
    std::size_t length = 0;
    if (sourceClass == BASE_VC_CHAR) {
        // The buffer is declared in this block because text may point into it until
        // dateTimeFromText has finished.
        char buffer[kHookTextBytes];
        const char* text = nullptr;
        std::size_t n = 0;
        if (narrowText(sourceCodePage, source, sourceLength, hook, buffer, &text, &n) != VO_OK ||
            dateTimeFromText(targetClass, text, n, mode, largestSecond, flags, v) != VO_OK)
            return VO_FAIL;
        // Structure targets are written only after parsing and loss checks have succeeded, so a
        // failure leaves them untouched.
        length = writeDateTimeClass(targetClass, v, target);
    } else {
        v = readDateTime(sourceClass, source);
        if (targetClass == BASE_VC_CHAR) {
            if (dateTimeToText(sourceClass, v, targetCodePage, target, capacity, fractionDigits, mode, flags, hook,
                               &length) != VO_OK)
                return VO_FAIL;
        } else {
            if (dateTimeBetween(sourceClass, targetClass, v, mode, flags) != VO_OK)
                return VO_FAIL;
            length = writeDateTimeClass(targetClass, v, target);
        }
    }
    // Set on success only; after a failure the caller's length keeps its old value.
    if (targetLengthOut != nullptr)
        *targetLengthOut = length;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Date and time primitives.

VoStatus validateDate(int32_t year, int32_t month, int32_t day, bool allowNegativeYear)
{
    // There is no year 0 when negative years are allowed: year -1 comes directly before year 1.
    bool yearOk = allowNegativeYear ? year != 0 && year >= -9999 && year <= 9999 : year >= 1 && year <= 9999;
    bool valid = yearOk && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    if (valid && day == 31 && (month == 4 || month == 6 || month == 9 || month == 11))
        valid = false;
    if (valid && month == 2) {
        // Shifts a negative year into a positive one with the same place in the 400-year leap
        // cycle, allowing for the missing year 0. Year -1 gives 400 and is a leap year, year -5
        // gives 404 and is one too, year -2 gives 401 and is not.
        int32_t y = year < 0 ? 399 - year : year;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        valid = day < 29 || (day == 29 && leap);
    }
    if (valid)
        return VO_OK;
    baseConvPost(BASE_CONV_ERR_DATETIME);
    return VO_FAIL;
}

// Reads a date from fixed positions in the first ten characters and ignores what follows, which
// lets the timestamp parser use it. The characters at positions 4 and 7 are not examined, so
// "2024/05/01" is accepted too. *date is set only on success.
VoStatus parseDateText(const char* text, std::size_t length, uint32_t flags, SQL_DATE_STRUCT* date)
{
    uint32_t y = 0, m = 0, d = 0;
    if (length < 10 || !readDigits(text, 4, &y) || !readDigits(text + 5, 2, &m) || !readDigits(text + 8, 2, &d))
        return badText(flags);
    if (validateDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d), false) != VO_OK) {
        // validateDate has posted its own diagnostic. It is removed first, so that malformed text
        // leaves a single diagnostic, chosen by the ODBC version.
        voDropLastError();
        return badText(flags);
    }
    date->year = static_cast<SQLSMALLINT>(y);
    date->month = static_cast<SQLUSMALLINT>(m);
    date->day = static_cast<SQLUSMALLINT>(d);
    return VO_OK;
}

// Reads hh, mm and ss from fixed positions, then an optional fraction. The separators at positions
// 2 and 5 are not examined; a caller that needs colons checks with isTimeText or isTimestampText
// first. largestSecond is the highest second accepted, so the caller decides whether values above
// 59 pass.
VoStatus parseTimeText(const char* text, std::size_t length, uint16_t largestSecond, uint16_t targetClass,
                       int mode, uint32_t flags, BaseTimeFraction* time)
{
    uint32_t h = 0, m = 0, s = 0;
    if (length < 8 || !readDigits(text, 2, &h) || !readDigits(text + 3, 2, &m) || !readDigits(text + 6, 2, &s) ||
        h > 23 || m > 59 || s > largestSecond)
        return badText(flags);
    uint32_t fraction = 0;
    bool malformed = false;
    if (length > 8) {
        if (!isPunctuationOrSpace(text[8]))
            return badText(flags);
        std::size_t digits = 0;
        for (std::size_t k = 9; k < length; ++k) {
            char c = text[k];
            if (c < '0' || c > '9') {
                malformed = true;
                break;
            }
            // Digits beyond nanoseconds are not kept.
            if (digits < 9) {
                fraction = fraction * 10 + static_cast<uint32_t>(c - '0');
                ++digits;
            }
        }
        // Scales a short fraction to nanoseconds: ".5" has read one digit and is multiplied by ten
        // eight times, giving 500000000. With nine digits at most, the result always fits 32 bits.
        for (std::size_t k = digits; k < 9; ++k)
            fraction *= 10;
    }
    // The fields are stored before the fraction is judged, so that a plain time is complete even
    // when its lost fraction is posted as a warning.
    time->hour = static_cast<uint16_t>(h);
    time->minute = static_cast<uint16_t>(m);
    time->second = static_cast<uint16_t>(s);
    time->fraction = 0;
    if (targetClass == BASE_VC_TIME_FRACTION) {
        if (malformed)
            return badText(flags);
        time->fraction = fraction;
        return VO_OK;
    }
    return !malformed && fraction != 0 ? truncated(mode, flags, false) : VO_OK;
}

// Takes a date, optionally followed by a time that may stop after the hour, the minute or a
// separator, and fills the rest with midnight. The fraction is always kept; callers whose target
// cannot hold it report the loss themselves.
VoStatus parseTimestampText(const char* text, std::size_t length, uint16_t largestSecond, int mode,
                            uint32_t flags, SQL_TIMESTAMP_STRUCT* timestamp)
{
    if (length < 10)
        return badText(flags);
    if (length > 29 && !odbc2(flags) && fromApp(flags)) {
        baseConvPost(BASE_CONV_ERR_DT_OVERFLOW);
        return VO_FAIL;
    }
    SQL_DATE_STRUCT date;
    if (parseDateText(text, 10, flags, &date) != VO_OK)
        return VO_FAIL;
    static const char kMidnight[] = "0000-00-00 00:00:00";
    char whole[20];
    const char* t = text;
    std::size_t n = length;
    if (length < 19) {
        // A text cut inside a two-digit field ("... 1", "... 12:3",
        // "... 12:34:5") is no timestamp: filling it from the midnight
        // pattern would make another time of it.
        if (length == 12 || length == 15 || length == 18)
            return badText(flags);
        // The pattern is copied from the same position at which the text ends: "2024-05-01 12:34"
        // has 16 characters and gets ":00", a bare date gets " 00:00:00". No terminator is
        // written, as the parsers go by n.
        std::memcpy(whole, text, length);
        std::memcpy(whole + length, kMidnight + length, 19 - length);
        t = whole;
        n = 19;
    }
    BaseTimeFraction time;
    // Position 10, between date and time, is skipped without a check, so both a blank and a "T"
    // are accepted. Asking for the class with a fraction keeps parseTimeText from reporting a loss
    // here.
    if (parseTimeText(t + 11, n - 11, largestSecond, BASE_VC_TIME_FRACTION, mode, flags, &time) != VO_OK)
        return VO_FAIL;
    timestamp->year = date.year;
    timestamp->month = date.month;
    timestamp->day = date.day;
    timestamp->hour = time.hour;
    timestamp->minute = time.minute;
    timestamp->second = time.second;
    timestamp->fraction = time.fraction;
    // Decided by length alone, so surplus digits that are zeros warn as well. Under ODBC 2
    // behaviour, text on its way to the application passes without a warning.
    if (length >= 30 && (!odbc2(flags) || fromApp(flags)))
        baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
    return VO_OK;
}

// Tests only the shape, not the digits. The length comes first so that no position is read beyond
// the text, and a ninth character must be a point.
bool isTimeText(const char* text, std::size_t length)
{
    return length >= 8 && text[2] == ':' && text[5] == ':' && (length == 8 || text[8] == '.');
}

// Accepts text of 17 characters or more with colons at the time's positions. Text shorter than 19
// can pass, so a caller that needs complete seconds must check the length itself.
bool isTimestampText(const char* text, std::size_t length)
{
    return length > 16 && text[13] == ':' && text[16] == ':' && (length < 20 || text[19] == '.');
}

// ---------------------------------------------------------------------------
// GUIDs.

VoStatus parseGuidText(const char* text, std::size_t length, SQLGUID* guid)
{
    // ODBC's GUID text is the 36-character form; braces around it are
    // taken too, and blanks after it (a character column's padding).
    while (text != nullptr && length > 0 && text[length - 1] == ' ')
        --length;
    if (text != nullptr && length >= BASE_GUID_TEXT + 2 && text[0] == '{' && text[BASE_GUID_TEXT + 1] == '}') {
        ++text;
        length = BASE_GUID_TEXT;
    }
    // The null test has to come first, before the dashes are read. The length must match exactly
    // here, after blanks and braces have been taken off.
    if (text == nullptr || length != BASE_GUID_TEXT || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        baseConvPost(BASE_CONV_ERR_CHARACTER);
        return VO_FAIL;
    }
    // Digit positions and byte counts of the fixed form.
    static const struct {
        uint8_t position;
        uint8_t bytes;
    } kParts[] = {{0, 4}, {9, 2}, {14, 2}, {19, 1}, {21, 1}, {24, 6}};
    // The 16 bytes are collected in the order of the text, and the caller's GUID is filled only
    // when all six parts have decoded.
    uint8_t b[16];
    std::size_t at = 0;
    for (const auto& part : kParts) {
        if (hexDecode(b + at, text + part.position, 2u * part.bytes) != VO_OK)
            return VO_FAIL;
        at += part.bytes;
    }
    // The first three members are numbers, so they are put together by shifts, most significant
    // byte first. Text starting "01020304" gives Data1 the value 0x01020304 on any byte order.
    // Data4 is a byte array and is copied as it stands.
    guid->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                  static_cast<uint32_t>(b[2]) << 8 | b[3];
    guid->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    guid->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    std::memcpy(guid->Data4, b + 8, 8);
    return VO_OK;
}

VoStatus parseGuidTextUtf16LE(const void* units, std::size_t count, SQLGUID* guid)
{
    // Room for the braced form and its padding; anything longer is no GUID.
    char text[64];
    if (count > sizeof text) {
        baseConvPost(BASE_CONV_ERR_CHARACTER);
        return VO_FAIL;
    }
    // A null pointer gives a length of 0, which parseGuidText rejects with its usual diagnostic.
    std::size_t n = units != nullptr ? narrowUtf16LE(text, sizeof(text), units, count) : 0;
    return parseGuidText(text, n, guid);
}

// Writes the 36-character form without braces, plus a terminator, so out needs 37 bytes.
VoStatus formatGuidText(const SQLGUID* guid, char* out)
{
    if (out == nullptr || guid == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    // Undoes parseGuidText's shifts, so that both directions work on bytes in text order. The last
    // eight elements start as 0 and are filled from Data4 next.
    uint8_t b[16] = {
        static_cast<uint8_t>(guid->Data1 >> 24), static_cast<uint8_t>(guid->Data1 >> 16),
        static_cast<uint8_t>(guid->Data1 >> 8),  static_cast<uint8_t>(guid->Data1),
        static_cast<uint8_t>(guid->Data2 >> 8),  static_cast<uint8_t>(guid->Data2),
        static_cast<uint8_t>(guid->Data3 >> 8),  static_cast<uint8_t>(guid->Data3),
    };
    std::memcpy(b + 8, guid->Data4, 8);
    hexEncode(out, b, 4);
    out[8] = '-';
    hexEncode(out + 9, b + 4, 2);
    out[13] = '-';
    hexEncode(out + 14, b + 6, 2);
    out[18] = '-';
    hexEncode(out + 19, b + 8, 2);
    out[23] = '-';
    hexEncode(out + 24, b + 10, 6);
    out[36] = 0;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Intervals.

namespace {

// Indexed by ODBC's interval codes 1 to 13, so the order of the rows must not change. Row 0 stands
// for no interval.
constexpr BaseIntervalFields kIntervalKinds[14] = {
    {0, 0},
    {BASE_IV_YEAR_MONTH, BASE_IVF_YEAR},
    {BASE_IV_YEAR_MONTH, BASE_IVF_MONTH},
    {BASE_IV_DAY_TIME, BASE_IVF_DAY},
    {BASE_IV_DAY_TIME, BASE_IVF_HOUR},
    {BASE_IV_DAY_TIME, BASE_IVF_MINUTE},
    {BASE_IV_DAY_TIME, BASE_IVF_SECOND},
    {BASE_IV_YEAR_MONTH, BASE_IVF_YEAR | BASE_IVF_MONTH},
    {BASE_IV_DAY_TIME, BASE_IVF_DAY | BASE_IVF_HOUR},
    {BASE_IV_DAY_TIME, BASE_IVF_DAY | BASE_IVF_HOUR | BASE_IVF_MINUTE},
    {BASE_IV_DAY_TIME, BASE_IVF_DAY | BASE_IVF_HOUR | BASE_IVF_MINUTE | BASE_IVF_SECOND},
    {BASE_IV_DAY_TIME, BASE_IVF_HOUR | BASE_IVF_MINUTE},
    {BASE_IV_DAY_TIME, BASE_IVF_HOUR | BASE_IVF_MINUTE | BASE_IVF_SECOND},
    {BASE_IV_DAY_TIME, BASE_IVF_MINUTE | BASE_IVF_SECOND},
};

// The fields from the largest down: its bit, the separator before it when it
// is not the leading field (' ' stands for one or more spaces), its largest
// value when it is not leading, its qualifier name and its size in the unit
// of its type (months, seconds).
struct FieldRow {
    // The bit both selects the row against a kind's mask and tells fieldOf which member to use.
    uint8_t bit;
    char separator;
    uint32_t bound;
    const char* name;
    uint32_t unit;
};
// The order from large to small is relied on by the parser, the writer and the kind conversion.
// Year and day can only be leading fields, so they have no separator and no bound.
constexpr FieldRow kFieldRows[] = {
    {BASE_IVF_YEAR, 0, 0, "YEAR", 12},
    {BASE_IVF_MONTH, '-', 11, "MONTH", 1},
    {BASE_IVF_DAY, 0, 0, "DAY", 86400},
    {BASE_IVF_HOUR, ' ', 23, "HOUR", 3600},
    {BASE_IVF_MINUTE, ':', 59, "MINUTE", 60},
    {BASE_IVF_SECOND, ':', 59, "SECOND", 1},
};

// year_month and day_second share a union, so the bit must belong to the interval's own type. The
// bits come from a kind's mask, which never mixes the two types.
SQLUINTEGER* fieldOf(SQL_INTERVAL_STRUCT* iv, uint8_t bit)
{
    switch (bit) {
    case BASE_IVF_YEAR: return &iv->intval.year_month.year;
    case BASE_IVF_MONTH: return &iv->intval.year_month.month;
    case BASE_IVF_DAY: return &iv->intval.day_second.day;
    case BASE_IVF_HOUR: return &iv->intval.day_second.hour;
    case BASE_IVF_MINUTE: return &iv->intval.day_second.minute;
    default: return &iv->intval.day_second.second;
    }
}

SQLUINTEGER fieldValue(const SQL_INTERVAL_STRUCT* iv, uint8_t bit)
{
    // The const is cast away only to reuse fieldOf; the value is just read.
    return *fieldOf(const_cast<SQL_INTERVAL_STRUCT*>(iv), bit);
}

// For text that does not have the shape of a literal. Well-formed numbers that are too large go to
// intervalOverflow instead.
VoStatus badInterval()
{
    baseConvPost(BASE_CONV_ERR_CHARACTER);
    return VO_FAIL;
}

VoStatus intervalOverflow()
{
    baseConvPost(BASE_CONV_ERR_INTERVAL);
    return VO_FAIL;
}

std::size_t skipBlanks(const char* text, std::size_t length, std::size_t i)
{
    while (i < length && text[i] == ' ')
        ++i;
    return i;
}

// The leading precision the qualifier shows, from the column size.
int64_t qualifierPrecision(int kind, int64_t p, int64_t s)
{
    // The column size also counts the characters behind the leading field, including the decimal
    // point when there are fraction digits. DAY TO SECOND of size 18 with 6 fraction digits loses
    // 9 for " hh:mm:ss" and 7 for the point and digits, which leaves a leading precision of 2.
    int64_t seconds = s > 0 ? s + 1 : 0;
    switch (kind) {
    case SQL_IS_YEAR_TO_MONTH:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_HOUR_TO_MINUTE: return p - 3;
    case SQL_IS_DAY_TO_MINUTE: return p - 6;
    case SQL_IS_DAY_TO_SECOND: return p - 9 - seconds;
    case SQL_IS_HOUR_TO_SECOND: return p - 6 - seconds;
    case SQL_IS_MINUTE_TO_SECOND: return p - 3 - seconds;
    default: return p;
    }
}

// Adds no terminator and checks no room; the buffer must be large enough. Answers the new end for
// the next append.
std::size_t appendText(char* out, std::size_t n, const char* text)
{
    std::size_t k = std::strlen(text);
    std::memcpy(out + n, text, k);
    return n + k;
}

std::size_t appendNumber(char* out, std::size_t n, int64_t value)
{
    char digits[VO_NUMBER_BUFFER];
    std::size_t k = strFromI64(digits, value);
    std::memcpy(out + n, digits, k);
    return n + k;
}

} // namespace

BaseIntervalFields intervalFields(int kind)
{
    // A kind out of range gives type 0, which the callers test before they use the mask.
    return kind >= 1 && kind <= 13 ? kIntervalKinds[kind] : BaseIntervalFields{0, 0};
}

// Reads one unsigned number after optional blanks and answers the position behind it. 0 means
// failure, which cannot be confused with success because at least one digit has been passed by
// then. overflow tells a number too large from a missing one, and *value is set only on success.
std::size_t parseIntervalField(const char* text, std::size_t length, std::size_t position, uint32_t* value,
                               std::size_t* digits, bool* overflow)
{
    if (overflow != nullptr)
        *overflow = false;
    std::size_t i = skipBlanks(text, length, position);
    std::size_t first = i;
    uint64_t v = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after every digit, so the 64-bit value never grows far enough to wrap, however
        // long the run of digits is.
        if (v > 4294967295ull) {
            if (overflow != nullptr)
                *overflow = true;
            return 0;
        }
    }
    if (i == first)
        return 0;
    *value = static_cast<uint32_t>(v);
    if (digits != nullptr)
        *digits = i - first;
    return i;
}

VoStatus parseIntervalLiteral(const char* text, std::size_t length, int kind, SQL_INTERVAL_STRUCT* interval)
{
    BaseIntervalFields f = intervalFields(kind);
    if (f.type == 0) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    if (text == nullptr)
        return badInterval();
    // Whatever precedes the first quote is not checked, apart from a sign directly before it or
    // before blanks in front of it.
    const void* quote = length != 0 ? std::memchr(text, '\'', length) : nullptr;
    if (quote == nullptr)
        return badInterval();
    std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - text);
    // A sign written before the quoted string (INTERVAL -'1' DAY) counts too.
    std::size_t back = q;
    while (back > 0 && text[back - 1] == ' ')
        --back;
    bool negative = back > 0 && text[back - 1] == '-';
    std::size_t i = skipBlanks(text, length, q + 1);
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        // Two minus signs cancel out: -'-1' is positive, while -'+1' stays negative.
        negative = negative != (text[i] == '-');
        ++i;
    }
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof(iv));
    iv.interval_type = static_cast<SQLINTERVAL>(kind);
    // True until the first field of the kind has been read. That field needs no separator and may
    // have any 32-bit value; the later ones are held to their bounds.
    bool leading = true;
    for (const FieldRow& row : kFieldRows) {
        if ((f.mask & row.bit) == 0)
            continue;
        uint32_t value = 0;
        if (leading && row.bit == BASE_IVF_SECOND && skipBlanks(text, length, i) < length &&
            text[skipBlanks(text, length, i)] == '.') {
            // i is left on the point, so that the fraction step below picks it up: '.5' gives 0
            // seconds and a fraction of 500000000.
            i = skipBlanks(text, length, i);   // a leading second may be left out before its fraction
        } else {
            if (!leading) {
                // The separator must stand directly behind the previous number. Blanks after it
                // are skipped by parseIntervalField, which is how several spaces between day and
                // hour are accepted.
                if (i >= length || text[i] != row.separator)
                    return badInterval();
                ++i;
            }
            bool overflow = false;
            std::size_t next = parseIntervalField(text, length, i, &value, nullptr, &overflow);
            if (next == 0)
                return overflow ? intervalOverflow() : badInterval();
            // For example, '3 24' read as DAY TO HOUR overflows, because an hour behind a day may
            // be at most 23.
            if (!leading && value > row.bound)
                return intervalOverflow();
            i = next;
        }
        *fieldOf(&iv, row.bit) = value;
        leading = false;
    }
    if ((f.mask & BASE_IVF_SECOND) != 0 && i < length && text[i] == '.') {
        std::size_t first = ++i;
        uint32_t fraction = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            // A tenth fraction digit is refused rather than dropped, so the literal loses nothing
            // and the value stays within 32 bits.
            if (i - first == 9)
                return badInterval();
            fraction = fraction * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        // No digit after the point is a fraction of 0: the writer below ends
        // the seconds with a bare point when the seconds precision is 0.
        for (std::size_t k = i - first; k < 9; ++k)
            fraction *= 10;
        iv.intval.day_second.fraction = fraction;
    }
    i = skipBlanks(text, length, i);
    // Reading stops at the closing quote. A qualifier behind it is not compared with kind, which
    // alone decides the fields.
    if (i >= length || text[i] != '\'')
        return badInterval();
    // The result is built locally and handed over only now, so the caller's interval is unchanged
    // after an error.
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    *interval = iv;
    return VO_OK;
}

// Builds the whole literal in a local buffer and copies it only when it fits. DAY TO SECOND with
// size 15 and seconds precision 3 gives, for example, INTERVAL '3 4:5:6.500' DAY(2) TO SECOND(3).
// Numbers are not padded with zeros. leadingPrecision is the column size, from which the precision
// shown is derived.
VoStatus formatIntervalLiteral(int kind, const SQL_INTERVAL_STRUCT* interval, char* target, std::size_t capacity,
                               std::size_t* lengthOut, int32_t leadingPrecision, int32_t secondsPrecision)
{
    BaseIntervalFields f = intervalFields(kind);
    if (f.type == 0 || interval == nullptr || target == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    if (secondsPrecision < 0)
        return intervalOverflow();
    int64_t qualifier = qualifierPrecision(kind, leadingPrecision, secondsPrecision);
    char text[BASE_INTERVAL_TEXT_MAX];
    std::size_t n = appendText(text, 0, "INTERVAL '");
    if (interval->interval_sign == SQL_TRUE)
        text[n++] = '-';
    bool leading = true;
    const char* first = nullptr;
    const char* last = nullptr;
    for (const FieldRow& row : kFieldRows) {
        if ((f.mask & row.bit) == 0)
            continue;
        SQLUINTEGER value = fieldValue(interval, row.bit);
        char digits[VO_NUMBER_BUFFER];
        std::size_t k = strFromU64(digits, value);
        if (leading) {
            // A value with more digits than the qualifier allows is an overflow: 123 days do not
            // fit DAY(2). A size too small for its kind gives a precision below 1 and fails here
            // as well, since each number has at least one digit.
            if (static_cast<int64_t>(k) > qualifier)
                return intervalOverflow();
            first = row.name;
        } else {
            if (value > row.bound)
                return intervalOverflow();
            text[n++] = row.separator;
        }
        std::memcpy(text + n, digits, k);
        n += k;
        last = row.name;
        leading = false;
    }
    if ((f.mask & BASE_IVF_SECOND) != 0) {
        SQLUINTEGER fraction = interval->intval.day_second.fraction;
        if (fraction > 999999999u)
            return intervalOverflow();
        char nine[9];
        formatFraction9(nine, fraction);
        std::size_t kept = secondsPrecision > 9 ? 9 : static_cast<std::size_t>(secondsPrecision);
        // Digits that the seconds precision cannot show must be zero. A fraction of 123456000
        // passes with precision 6 but overflows with 3, so nothing is cut silently.
        for (std::size_t k = kept; k < 9; ++k)
            if (nine[k] != '0')
                return intervalOverflow();
        // The point is written even with a precision of 0, giving a text such as '5.', which
        // parseIntervalLiteral reads back as a fraction of 0.
        text[n++] = '.';
        std::memcpy(text + n, nine, kept);
        n += kept;
    }
    n = appendText(text, n, "' ");
    n = appendText(text, n, first);
    text[n++] = '(';
    n = appendNumber(text, n, qualifier);
    // A lone SECOND has both precisions in one pair of parentheses, as in SECOND(2,6). In a range,
    // the seconds precision follows the last field's name instead.
    if (kind == SQL_IS_SECOND) {
        text[n++] = ',';
        n = appendNumber(text, n, secondsPrecision);
    }
    text[n++] = ')';
    // Comparing pointers is enough, because both come from the same table rows. They are equal
    // exactly when the kind has a single field.
    if (first != last) {
        n = appendText(text, n, " TO ");
        n = appendText(text, n, last);
        if ((f.mask & BASE_IVF_SECOND) != 0) {
            text[n++] = '(';
            n = appendNumber(text, n, secondsPrecision);
            text[n++] = ')';
        }
    }
    // One more byte is needed for the terminator. A literal is never delivered in part, and the
    // length answered leaves the terminator out.
    if (n + 1 > capacity) {
        baseConvPost(BASE_CONV_ERR_RIGHT_TRUNC);
        return VO_FAIL;
    }
    std::memcpy(target, text, n);
    target[n] = 0;
    if (lengthOut != nullptr)
        *lengthOut = n;
    return VO_OK;
}

VoStatus convertIntervalKind(int sourceKind, const SQL_INTERVAL_STRUCT* source, int targetKind,
                             SQL_INTERVAL_STRUCT* target)
{
    BaseIntervalFields from = intervalFields(sourceKind);
    BaseIntervalFields to = intervalFields(targetKind);
    // Year-month and day-time intervals do not convert into each other, as a month has no fixed
    // number of days. An unknown target kind has type 0 and is refused by the same test.
    if (from.type == 0 || from.type != to.type)
        return unsupported();
    // The value becomes one count of the type's smallest unit, months or seconds. Even the largest
    // 32-bit number of days, times 86400, stays far below the 64-bit limit.
    uint64_t total = 0;
    for (const FieldRow& row : kFieldRows)
        if ((from.mask & row.bit) != 0)
            total += static_cast<uint64_t>(fieldValue(source, row.bit)) * row.unit;
    uint32_t fraction = (from.mask & BASE_IVF_SECOND) != 0 ? source->intval.day_second.fraction : 0;
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof(iv));
    iv.interval_type = static_cast<SQLINTERVAL>(targetKind);
    iv.interval_sign = source->interval_sign;
    for (const FieldRow& row : kFieldRows) {
        if ((to.mask & row.bit) == 0)
            continue;
        // Each field takes what it can and leaves the remainder to the next. 49 hours 30 minutes
        // are 178200 seconds; as DAY TO HOUR that gives 2 days, then 1 hour, and 1800 seconds
        // remain as a loss.
        uint64_t value = total / row.unit;
        total %= row.unit;
        // Only the leading field can get this large, for example when a great number of days is
        // converted to seconds. The later ones are limited by the remainder.
        if (value > 4294967295ull)
            return intervalOverflow();
        *fieldOf(&iv, row.bit) = static_cast<SQLUINTEGER>(value);
    }
    // What no target field could take is cut, not rounded, and leads to a warning while the
    // conversion succeeds. A fraction counts as lost only when it is not zero and the target has
    // no seconds.
    bool lost = total != 0;
    if ((to.mask & BASE_IVF_SECOND) != 0)
        iv.intval.day_second.fraction = fraction;
    else
        lost = lost || fraction != 0;
    *target = iv;
    if (lost)
        baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
    return VO_OK;
}

// Replaces the clock for every later conversion that needs today's date; a null pointer returns to
// the system's local time.
void baseSetDateClock(void (*clock)(uint16_t* now))
{
    g_dateClock = clock;
}
