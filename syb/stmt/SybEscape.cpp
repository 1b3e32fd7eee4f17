// The server's forms of ODBC escape clauses. Each clause's content is taken
// out of the editor whole, checked, and the server's text is written in its
// place; literal contents are validated so that nothing but the literal's
// own digits reaches the statement.
#include "syb/stmt/SybEscape.h"

#include "base/baseconn.h"
#include "base/sql/BaseEscape.h"
#include "base/diag/BaseError.h"
#include "vo/text/VoString.h"

#include <cstring>

namespace {

// How a scalar function is written.
enum FnForm : uint8_t {
    FN_NONE = 0,     // not supported
    FN_RENAME,       // the server's name, the argument list unchanged
    FN_PART,         // "(" dropped, the text written, the rest of the list kept
    FN_CONCAT,
    FN_MOD,
    FN_LEFT,
    FN_TSADD,
    FN_TSDIFF,
    FN_CONVERT,
    FN_SECONDS,
    FN_JULIAN,
};

struct FnEntry {
    FnForm form;
    const char16_t* text;
};

// By the framework's function number (index 0 unused).
const FnEntry kFunctions[] = {
    {FN_NONE, nullptr},                     // 0
    {FN_RENAME, u"ASCII"},                  // 1 ASCII
    {FN_RENAME, u"CHAR"},                   // 2 CHAR
    {FN_CONCAT, nullptr},                   // 3 CONCAT
    {FN_RENAME, u"DIFFERENCE"},             // 4 DIFFERENCE
    {FN_NONE, nullptr},                     // 5 INSERT
    {FN_RENAME, u"LOWER"},                  // 6 LCASE
    {FN_LEFT, nullptr},                     // 7 LEFT
    {FN_RENAME, u"LTRIM"},                  // 8 LTRIM
    {FN_RENAME, u"CHAR_LENGTH"},            // 9 LENGTH
    {FN_NONE, nullptr},                     // 10 LOCATE
    {FN_RENAME, u"REPLICATE"},              // 11 REPEAT
    {FN_NONE, nullptr},                     // 12 REPLACE
    {FN_RENAME, u"RIGHT"},                  // 13 RIGHT
    {FN_RENAME, u"RTRIM"},                  // 14 RTRIM
    {FN_RENAME, u"SOUNDEX"},                // 15 SOUNDEX
    {FN_RENAME, u"SPACE"},                  // 16 SPACE
    {FN_RENAME, u"SUBSTRING"},              // 17 SUBSTRING
    {FN_RENAME, u"UPPER"},                  // 18 UCASE
    {FN_RENAME, u"ABS"},                    // 19
    {FN_RENAME, u"ACOS"},                   // 20
    {FN_RENAME, u"ASIN"},                   // 21
    {FN_RENAME, u"ATAN"},                   // 22
    {FN_RENAME, u"ATN2"},                   // 23 ATAN2
    {FN_RENAME, u"CEILING"},                // 24
    {FN_RENAME, u"COS"},                    // 25
    {FN_RENAME, u"COT"},                    // 26
    {FN_RENAME, u"DEGREES"},                // 27
    {FN_RENAME, u"EXP"},                    // 28
    {FN_RENAME, u"FLOOR"},                  // 29
    {FN_RENAME, u"LOG"},                    // 30
    {FN_RENAME, u"LOG10"},                  // 31
    {FN_MOD, nullptr},                      // 32 MOD
    {FN_RENAME, u"PI"},                     // 33
    {FN_RENAME, u"POWER"},                  // 34
    {FN_RENAME, u"RADIANS"},                // 35
    {FN_RENAME, u"RAND"},                   // 36
    {FN_RENAME, u"ROUND"},                  // 37
    {FN_RENAME, u"SIGN"},                   // 38
    {FN_RENAME, u"SIN"},                    // 39
    {FN_RENAME, u"SQRT"},                   // 40
    {FN_RENAME, u"TAN"},                    // 41
    {FN_NONE, nullptr},                     // 42 TRUNCATE
    {FN_NONE, nullptr},                     // 43 CURDATE
    {FN_NONE, nullptr},                     // 44 CURTIME
    {FN_PART, u"DATENAME(weekday,"},        // 45 DAYNAME
    {FN_PART, u"DATEPART(day,"},            // 46 DAYOFMONTH
    {FN_PART, u"DATEPART(weekday,"},        // 47 DAYOFWEEK
    {FN_PART, u"DATEPART(dy,"},             // 48 DAYOFYEAR
    {FN_PART, u"DATEPART(hour,"},           // 49 HOUR
    {FN_PART, u"DATEPART(minute,"},         // 50 MINUTE
    {FN_PART, u"DATEPART(month,"},          // 51 MONTH
    {FN_PART, u"DATENAME(month,"},          // 52 MONTHNAME
    {FN_RENAME, u"GETDATE"},                // 53 NOW
    {FN_PART, u"DATEPART(quarter,"},        // 54 QUARTER
    {FN_PART, u"DATEPART(second,"},         // 55 SECOND
    {FN_TSADD, nullptr},                    // 56 TIMESTAMPADD
    {FN_TSDIFF, nullptr},                   // 57 TIMESTAMPDIFF
    {FN_PART, u"DATEPART(week,"},           // 58 WEEK
    {FN_PART, u"DATEPART(year,"},           // 59 YEAR
    {FN_NONE, nullptr},                     // 60 EXTRACT
    {FN_RENAME, u"SUSER_NAME"},             // 61 USER
    {FN_RENAME, u"DB_NAME"},                // 62 DATABASE
    {FN_RENAME, u"ISNULL"},                 // 63 IFNULL
    {FN_CONVERT, nullptr},                  // 64 CONVERT
    {FN_SECONDS, nullptr},                  // 65 SECONDS_SINCE_MIDNIGHT
    {FN_JULIAN, nullptr},                   // 66 JULIAN_DAY
};
constexpr uint16_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

struct TokenText {
    const char16_t* token;
    const char16_t* text;
};

const TokenText kIntervals[] = {
    {u"SQL_TSI_FRAC_SECOND", u"ms,"}, {u"SQL_TSI_SECOND", u"ss,"}, {u"SQL_TSI_MINUTE", u"mi,"},
    {u"SQL_TSI_HOUR", u"hh,"},        {u"SQL_TSI_DAY", u"dd,"},    {u"SQL_TSI_WEEK", u"wk,"},
    {u"SQL_TSI_MONTH", u"mm,"},       {u"SQL_TSI_QUARTER", u"qq,"}, {u"SQL_TSI_YEAR", u"yy,"},
};

const TokenText kConvertTypes[] = {
    {u"SQL_CHAR", u"char,"},
    {u"SQL_WCHAR", u"char,"},
    {u"SQL_NUMERIC", u"numeric(38,4),"},
    {u"SQL_DECIMAL", u"decimal(38,4),"},
    {u"SQL_INTEGER", u"int,"},
    {u"SQL_SMALLINT", u"smallint,"},
    {u"SQL_FLOAT", u"float,"},
    {u"SQL_DOUBLE", u"float,"},
    {u"SQL_REAL", u"real,"},
    {u"SQL_VARCHAR", u"varchar,"},
    {u"SQL_WVARCHAR", u"varchar,"},
    {u"SQL_TYPE_TIMESTAMP", u"datetime,"},
    {u"SQL_TIMESTAMP", u"datetime,"},
    {u"SQL_TYPE_TIME", u"time,"},
    {u"SQL_TYPE_DATE", u"date,"},
    {u"SQL_LONGVARCHAR", u"text,"},
    {u"SQL_WLONGVARCHAR", u"text,"},
    {u"SQL_BINARY", u"binary,"},
    {u"SQL_VARBINARY", u"varbinary,"},
    {u"SQL_LONGVARBINARY", u"image,"},
    {u"SQL_TINYINT", u"tinyint,"},
    {u"SQL_BIT", u"bit,"},
};

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

VoStatus postSyntax(uint16_t message)
{
    basePostError(SYB_ERR_ESCAPE, message);
    return VO_FAIL;
}

VoStatus postUnknownToken(const char16_t* text, uint32_t length)
{
    VoStringW token;
    if (token.assign(text, length) != VO_OK)
        return VO_FAIL;
    basePostError(SYB_ERR_ESCAPE, SYB_MSG_ESCAPE_UNKNOWN_TOKEN)->addParamW(token.terminated());
    return VO_FAIL;
}

// The content of a clause, taken out of the editor.
class Content {
public:
    VoStatus take(VoReplaceStringW* editor, uint32_t length)
    {
        if (length > editor->length())
            length = editor->length();
        if (m_text.assign(editor->text(), length) != VO_OK)
            return VO_FAIL;
        editor->advance(length);
        return VO_OK;
    }
    const char16_t* text() const { return m_text.text(); }
    uint32_t length() const { return m_text.length(); }
    char16_t at(uint32_t i) const { return i < m_text.length() ? m_text.text()[i] : u'\0'; }

private:
    VoStringW m_text;
};

class Writer {
public:
    explicit Writer(VoReplaceStringW* editor) : m_editor(editor) {}
    Writer& put(const char16_t* text)
    {
        if (m_ok && m_editor->appendString(text) != VO_OK)
            m_ok = false;
        return *this;
    }
    Writer& put(const char16_t* text, uint32_t length)
    {
        if (m_ok && m_editor->append(text, length) != VO_OK)
            m_ok = false;
        return *this;
    }
    Writer& put(char16_t unit) { return put(&unit, 1); }
    VoStatus status() const { return m_ok ? VO_OK : VO_FAIL; }

private:
    VoReplaceStringW* m_editor;
    bool m_ok = true;
};

// Two digits at offset i of the content as a number; -1 when they are not
// digits.
int twoDigits(const Content& c, uint32_t i)
{
    if (!isDigit(c.at(i)) || !isDigit(c.at(i + 1)))
        return -1;
    return (c.at(i) - u'0') * 10 + (c.at(i + 1) - u'0');
}

// The hour as the 12-hour clock writes it, and whether it is after noon.
void writeHour12(Writer& w, int hour)
{
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    w.put(static_cast<char16_t>(u'0' + h12 / 10)).put(static_cast<char16_t>(u'0' + h12 % 10));
}

// "HH:MM" or "HH:MM:SS" at offset i: digits and colons only, hours below
// 24, minutes and seconds below 60.
bool validTime(const Content& c, uint32_t i, bool withSeconds)
{
    int h = twoDigits(c, i);
    int m = twoDigits(c, i + 3);
    if (h < 0 || h > 23 || c.at(i + 2) != u':' || m < 0 || m > 59)
        return false;
    if (!withSeconds)
        return true;
    int s = twoDigits(c, i + 6);
    return c.at(i + 5) == u':' && s >= 0 && s <= 59;
}

// "YYYY-MM-DD": digits at the digit positions, one separator each between.
bool validDate(const Content& c)
{
    for (uint32_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (!isDigit(c.at(i)))
            return false;
    }
    return !isDigit(c.at(4)) && !isDigit(c.at(7)) && c.at(4) != u'\0' && c.at(7) != u'\0' && c.at(4) != u'\'' &&
           c.at(7) != u'\'';
}

void writeDateDigits(Writer& w, const Content& c)
{
    w.put(c.text(), 4).put(c.text() + 5, 2).put(c.text() + 8, 2);
}

// {t 'HH:MM:SS'} -> 'hh:MM:SSAM'
VoStatus timeLiteral(Writer& w, const Content& c)
{
    if (c.length() != 8 || !validTime(c, 0, true))
        return postSyntax(SYB_MSG_ESCAPE_BAD_TIME);
    int hour = twoDigits(c, 0);
    w.put(u'\'');
    writeHour12(w, hour);
    w.put(c.text() + 2, 6).put(hour < 12 ? u"AM'" : u"PM'");
    return w.status();
}

// {d 'YYYY-MM-DD'} -> 'YYYYMMDD'
VoStatus dateLiteral(Writer& w, const Content& c)
{
    if (c.length() != 10 || !validDate(c))
        return postSyntax(SYB_MSG_ESCAPE_BAD_DATE);
    w.put(u'\'');
    writeDateDigits(w, c);
    w.put(u'\'');
    return w.status();
}

// {ts 'YYYY-MM-DD HH:MM[:SS[.fff]]'} -> 'YYYYMMDD hh:MM[:SS][:fff]AM'. A
// fraction of one or two digits counts in tenths or hundredths of a second
// (.1 is 100 milliseconds); the units digits 3 and 6 become 4 and 7, the
// server's steps of a three-hundredth of a second.
VoStatus timestampLiteral(Writer& w, const Content& c)
{
    uint32_t length = c.length();
    bool withSeconds = length >= 19;
    bool shapeOk = length == 16 || length >= 19;
    if (!shapeOk || !validDate(c) || !isBlank(c.at(10)) || !validTime(c, 11, withSeconds))
        return postSyntax(SYB_MSG_ESCAPE_BAD_TIMESTAMP);
    int fraction = 0;
    if (length > 19) {
        if (c.at(19) != u'.')
            return postSyntax(SYB_MSG_ESCAPE_BAD_TIMESTAMP);
        for (uint32_t i = 20; i < length; ++i) {
            if (!isDigit(c.at(i)))
                return postSyntax(SYB_MSG_ESCAPE_BAD_TIMESTAMP);
        }
        uint32_t digits = 0;
        for (uint32_t i = 20; i < length && digits < 3; ++i, ++digits)
            fraction = fraction * 10 + (c.at(i) - u'0');
        for (; digits < 3 && digits > 0; ++digits)
            fraction *= 10;
    }
    int hour = twoDigits(c, 11);
    w.put(u'\'');
    writeDateDigits(w, c);
    w.put(u' ');
    writeHour12(w, hour);
    w.put(c.text() + 13, withSeconds ? 6 : 3);
    if (fraction != 0) {
        int units = fraction % 10;
        if (units == 3 || units == 6)
            ++units;
        w.put(u':')
            .put(static_cast<char16_t>(u'0' + fraction / 100))
            .put(static_cast<char16_t>(u'0' + fraction / 10 % 10))
            .put(static_cast<char16_t>(u'0' + units));
    }
    w.put(hour < 12 ? u"AM'" : u"PM'");
    return w.status();
}

// {b 'hex'} and {l 'hex'}: NULL when empty, else 0x and the digits.
VoStatus binaryLiteral(Writer& w, const Content& c)
{
    if (c.length() == 0)
        return w.put(u"NULL").status();
    for (uint32_t i = 0; i < c.length(); ++i) {
        if (!isHexDigit(c.at(i)))
            return postSyntax(SYB_MSG_ESCAPE_UNSUPPORTED);
    }
    return w.put(u"0x").put(c.text(), c.length()).status();
}

// The table's text for a token, matched without case; null when none.
const char16_t* lookUpText(const TokenText* table, std::size_t n, const char16_t* text, uint32_t length)
{
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t tokenLength = std::char_traits<char16_t>::length(table[k].token);
        if (tokenLength != length)
            continue;
        bool same = true;
        for (uint32_t j = 0; j < length && same; ++j) {
            char16_t a = text[j];
            if (a >= u'a' && a <= u'z')
                a = static_cast<char16_t>(a - u'a' + u'A');
            same = a == table[k].token[j];
        }
        if (same)
            return table[k].text;
    }
    return nullptr;
}

} // namespace

VoStatus sybTranslateEscape(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind, uint16_t functionId,
                            uint32_t serverVersion, BaseConnection* connection)
{
    if (kind == SYB_ESC_OUTER_JOIN) {
        // From 12.0 the server reads ANSI outer joins as they stand.
        if (serverVersion >= 1200 || connection == nullptr)
            return editor->keep(contentLength);
        // Servers before 12.0 read the older *= form: the framework's
        // rewrite.
        return connection->translateOuterJoins(editor, contentLength);
    }
    if (kind == SYB_ESC_LIKE || (kind >= SYB_ESC_INTERVAL_FIRST && kind <= SYB_ESC_INTERVAL_LAST) ||
        kind > SYB_ESC_LONG)
        return postSyntax(SYB_MSG_ESCAPE_UNSUPPORTED);
    Content c;
    if (c.take(editor, contentLength) != VO_OK)
        return VO_FAIL;
    Writer w(editor);
    switch (kind) {
    case SYB_ESC_TIME:
        return timeLiteral(w, c);
    case SYB_ESC_DATE:
        return dateLiteral(w, c);
    case SYB_ESC_TIMESTAMP:
        return timestampLiteral(w, c);
    case SYB_ESC_FUNCTION:
    case SYB_ESC_CALL:
    case SYB_ESC_CALL_RETURN:
        (void)functionId;
        // The functions the server has and every call are written by their
        // ends as the translation reads on (sybEscapeWrap): a function that
        // comes here is one the server lacks.
        return postSyntax(SYB_MSG_ESCAPE_UNSUPPORTED);
    default:
        return binaryLiteral(w, c);
    }
}

namespace {

// The text a list-read function writes before its first argument, and the
// number of arguments it takes.
struct ListForm {
    FnForm form;
    const char16_t* lead;
    uint8_t arguments;
};

const ListForm kListForms[] = {
    {FN_CONCAT, u"((", 2},
    {FN_MOD, u"((", 2},
    {FN_LEFT, u"SUBSTRING(", 2},
    {FN_TSADD, u"DATEADD(", 3},
    {FN_TSDIFF, u"DATEDIFF(", 3},
    {FN_CONVERT, u"CONVERT(", 2},
    {FN_SECONDS, u"((DATEPART(HOUR,", 1},
    {FN_JULIAN, u"(DATEDIFF(DAY,'1753-1-1',", 1},
};

// The note of a clause whose first (TIMESTAMPADD, TIMESTAMPDIFF) or second
// (CONVERT) argument is not in its table: posted once the list has shown
// the right number of arguments, as the whole-clause form does.
constexpr uint32_t kUnknownToken = 1;

const char16_t* lookUpArgument(const TokenText* table, std::size_t n, const BaseEscapeArguments& a, uint32_t k)
{
    return lookUpText(table, n, a.text(k), a.length(k));
}

// The argument hook of the functions read as lists: the server's text
// between and around the arguments, written as each one ends.
VoStatus sybEscapeArgument(BaseEscapeArguments& a)
{
    const FnForm form = kFunctions[a.functionId()].form;
    if (a.done()) {
        if (a.note() != kUnknownToken)
            return VO_OK;
        const uint32_t k = form == FN_CONVERT ? 1 : 0;
        return postUnknownToken(a.text(k), a.length(k));
    }
    const uint32_t k = a.index();
    switch (form) {
    case FN_CONCAT:
        return a.write(k == 0 ? u")+(" : u"))");
    case FN_MOD:
        return a.write(k == 0 ? u")%(" : u"))");
    case FN_LEFT:
        return a.write(k == 0 ? u",1," : u")");
    case FN_TSADD:
    case FN_TSDIFF: {
        if (k != 0)
            return a.write(k == 1 ? u"," : u")");
        const char16_t* interval = lookUpArgument(kIntervals, sizeof kIntervals / sizeof kIntervals[0], a, 0);
        if (interval == nullptr) {
            a.note() = kUnknownToken;
            return VO_OK;
        }
        a.dropArgument();
        return a.write(interval);
    }
    case FN_CONVERT: {
        // A value without a type names an empty type.
        if (k == 0)
            return a.last() && a.length(0) != 0 ? postUnknownToken(u"", 0) : VO_OK;
        if (a.length(0) != 0 && a.length(1) == 0)
            return postUnknownToken(u"", 0);
        const char16_t* type = lookUpArgument(kConvertTypes, sizeof kConvertTypes / sizeof kConvertTypes[0], a, 1);
        if (type == nullptr) {
            a.note() = kUnknownToken;
            return VO_OK;
        }
        a.dropArgument();
        if (a.insertBefore(0, type) != VO_OK)
            return VO_FAIL;
        return a.write(u")");
    }
    case FN_SECONDS:
        if (a.write(u")*60+DATEPART(MINUTE,") != VO_OK || a.writeArgument(0) != VO_OK ||
            a.write(u"))*60+DATEPART(SECOND,") != VO_OK || a.writeArgument(0) != VO_OK)
            return VO_FAIL;
        return a.write(u"))");
    case FN_JULIAN:
        return a.write(u")+2361331)");
    default:
        return postSyntax(SYB_MSG_ESCAPE_UNSUPPORTED);
    }
}

} // namespace

bool sybEscapeWrap(uint16_t kind, uint16_t functionId, const char16_t* content, uint32_t available,
                   uint32_t serverVersion, BaseEscapeWrap* wrap)
{
    (void)content;
    (void)available;
    if (kind == SYB_ESC_OUTER_JOIN)
        return serverVersion >= 1200;
    if (kind == SYB_ESC_FUNCTION) {
        if (functionId >= kFunctionCount)
            return false;
        const FnEntry& fn = kFunctions[functionId];
        if (fn.form == FN_RENAME) {
            wrap->lead = fn.text;
            return true;
        }
        if (fn.form == FN_PART) {
            // The list is written as it stands after the server's text.
            wrap->lead = fn.text;
            wrap->list = BASE_WRAP_CHECKED;
            wrap->arguments = 1;
            return true;
        }
        for (const ListForm& f : kListForms) {
            if (f.form != fn.form)
                continue;
            wrap->lead = f.lead;
            wrap->list = BASE_WRAP_ARGUMENTS;
            wrap->arguments = f.arguments;
            wrap->argument = sybEscapeArgument;
            return true;
        }
        return false;
    }
    if (kind != SYB_ESC_CALL && kind != SYB_ESC_CALL_RETURN)
        return false;
    // EXEC, the name, a blank, the arguments without their parentheses.
    wrap->lead = kind == SYB_ESC_CALL_RETURN ? u"EXEC ? = " : u"EXEC ";
    wrap->list = BASE_WRAP_CALL;
    wrap->afterKeep = u" ";
    wrap->dropClosingParen = true;
    return true;
}
