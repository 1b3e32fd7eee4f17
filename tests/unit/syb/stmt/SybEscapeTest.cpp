// The server's forms of escape clauses: literals (with their validation),
// scalar functions of every form and procedure calls (through the
// connection's translation, which writes them by their ends), outer joins,
// and the errors of unsupported clauses and unknown tokens.
#include "base/base.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybConnection.h"
#include "syb/stmt/SybEscape.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <gtest/gtest.h>

#include <string>

namespace {

// Translates one escape clause at a time and compares its text or its error with a table. Function
// and call clauses are wrapped in a whole statement and sent through a connection, while the other
// kinds go straight to sybTranslateEscape on an editable string. Both ways put " TAIL" behind the
// clause, check that it survived and cut it off, so the tables hold the clause's own text. After a
// failure the text stays uncut and the tests look at the status and the last error.
struct Result {
    VoStatus status;
    std::u16string text;
    uint16_t message;
};

// The names of the scalar functions the cases use, by number.
const char16_t* functionName(uint16_t id)
{
    // A number without an entry gives null, which translateClause reports as a failed expectation;
    // a table row for another function needs its name added here first.
    switch (id) {
    case 1: return u"ascii";
    case 3: return u"concat";
    case 5: return u"insert";
    case 6: return u"lcase";
    case 7: return u"left";
    case 9: return u"length";
    case 10:
    case 67: return u"locate";  // the one name of both numbers
    case 11: return u"repeat";
    case 18: return u"ucase";
    case 23: return u"atan2";
    case 32: return u"mod";
    case 43: return u"curdate";
    case 45: return u"dayname";
    case 48: return u"dayofyear";
    case 53: return u"now";
    case 56: return u"timestampadd";
    case 57: return u"timestampdiff";
    case 61: return u"user";
    case 62: return u"database";
    case 63: return u"ifnull";
    case 64: return u"convert";
    case 65: return u"seconds_since_midnight";
    case 66: return u"julian_day";
    default: return nullptr;
    }
}

// Functions and calls are written by their ends as the connection's
// translation reads on: the clause goes through it whole, in a statement
// whose head and tail the translation must leave alone.
Result translateClause(const std::u16string& content, uint16_t kind, uint16_t function, uint32_t version)
{
    Result r{VO_OK, {}, 0};
    std::u16string clause;
    if (kind == SYB_ESC_FUNCTION) {
        // The statement carries the function's name, not its number. A null name fails the
        // expectation and is then replaced by an empty one, so that no null pointer is appended to
        // the string.
        const char16_t* name = functionName(function);
        EXPECT_NE(name, nullptr) << function;
        // The content brings its own parentheses: function 7 with "(s, 3)" becomes "{fn left(s,
        // 3)}". Leaving them out of a row tests a clause without an argument list.
        clause = std::u16string(u"{fn ") + (name != nullptr ? name : u"") + content + u"}";
    } else {
        clause = std::u16string(kind == SYB_ESC_CALL_RETURN ? u"{? = call " : u"{call ") + content + u"}";
    }
    // Opened before the translation so that the errors read at the end are those of this clause.
    VoErrorListScope scope;
    DummyEnv env(17);
    SybConnection connection(&env);
    connection.serverVersion = version;
    // Added to the flags the connection already has, so its other settings stay as they are.
    if (kind == SYB_ESC_CALL_RETURN)
        connection.flags |= BASE_CONN_DRIVER_RETURN_VALUE;
    const std::u16string in = u"select " + clause + u" TAIL";
    BaseSqlStringW t(in.data(), static_cast<int32_t>(in.size()));
    uint16_t markers = 0;
    uint32_t returnValue = 0, callFlag = 0;
    r.status = connection.BaseConnection::translateEscapes(t, 0, &markers, &returnValue, &callFlag);
    r.text.assign(t.text() != nullptr ? t.text() : u"", t.length());
    // Only a successful translation has the known head and tail; the text of a failed one is
    // returned as it stands.
    if (r.status == VO_OK) {
        // The clause's place: "select ", the blank the translation writes
        // for it, its text, " TAIL".
        EXPECT_EQ(r.text.substr(0, 8), u"select  ");
        // The size is tested first because size() - 5 is unsigned: on a shorter text it would wrap
        // around and substr would throw instead of the expectation failing.
        EXPECT_EQ(r.text.size() >= 5 ? r.text.substr(r.text.size() - 5) : u"", u" TAIL");
        // 13 is the 8 characters of head plus the 5 of tail. "select  SUBSTRING(s,1,3) TAIL" has
        // 29 characters, which leaves the 16 of the clause.
        r.text = r.text.size() >= 13 ? r.text.substr(8, r.text.size() - 13) : u"";
    }
    // Takes the last error, so where a clause raises several, a table row must name the final one.
    if (scope.list().count() != 0)
        r.message = scope.list().element(scope.list().count() - 1)->messageNumber();
    return r;
}

// Runs one clause whose content is followed by a tail the translation must
// leave alone.
Result translate(const std::u16string& content, uint16_t kind, uint16_t function = 0, uint32_t version = 1570)
{
    // These three kinds need the surrounding statement, since their text is completed as the
    // translation reads on to the end of the clause. For the two kinds of call the function number
    // is not used.
    if (kind == SYB_ESC_FUNCTION || kind == SYB_ESC_CALL || kind == SYB_ESC_CALL_RETURN)
        return translateClause(content, kind, function, version);
    VoErrorListScope scope;
    VoStringW target;
    std::u16string all = content + u" TAIL";
    EXPECT_EQ(target.assign(all.data(), all.size()), VO_OK);
    Result r{VO_OK, {}, 0};
    {
        // The inner block ends the editor's life before target is read below, so whatever it does
        // to the string on destruction is done by then.
        VoReplaceStringW editor(&target);
        // The length passed is that of the content alone, which tells the translation where the
        // clause ends and the tail begins.
        r.status = sybTranslateEscape(&editor, static_cast<uint32_t>(content.size()), kind, function, version,
                                      nullptr);
        editor.keep(editor.length());
    }
    r.text.assign(target.text(), target.length());
    if (r.status == VO_OK) {
        EXPECT_EQ(r.text.size() >= 5 ? r.text.substr(r.text.size() - 5) : u"", u" TAIL");
        r.text.resize(r.text.size() - 5);
    }
    if (scope.list().count() != 0)
        r.message = scope.list().element(scope.list().count() - 1)->messageNumber();
    return r;
}

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII texts of these tables and
// makes a failed comparison readable.
std::string narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

// An escape's content, its kind and the text it must translate to.
struct TextCase {
    // There is no field for a function number, so function clauses cannot use this table:
    // translate() would get its default 0, for which functionName has no entry.
    uint16_t kind;
    const char16_t* content;
    const char16_t* want;
};

// Taking the array by reference keeps its size in N, which the range-based loop needs; as a
// pointer parameter the length would be lost.
template <std::size_t N>
void expectTranslations(const TextCase (&cases)[N])
{
    for (const TextCase& c : cases) {
        Result r = translate(c.content, c.kind);
        EXPECT_EQ(r.status, VO_OK) << narrow(c.content);
        EXPECT_EQ(narrow(r.text), narrow(c.want)) << narrow(c.content);
    }
}

// Times change to a 12-hour clock: 14 becomes 02 PM, while hour 0 and hour 12 are both written as
// 12, told apart by AM and PM. Empty binary content becomes NULL instead of a bare 0x.
TEST(SybEscapeTest, Literals)
{
    // The expected milliseconds fit whole ticks of 1/300 second, taken up to the next millisecond.
    // .123 is 36.9 ticks, so 37, which is 123.33 ms and is written 124; .996 is 298.8, so 299, or
    // 996.67 ms, written 997. .250 is exactly 75 ticks and stays. A fraction of zero is left out
    // altogether.
    const TextCase cases[] = {
        {SYB_ESC_TIME, u"14:30:05", u"'02:30:05PM'"},
        {SYB_ESC_TIME, u"00:10:00", u"'12:10:00AM'"},
        {SYB_ESC_TIME, u"00:00:00", u"'12:00:00AM'"},
        {SYB_ESC_TIME, u"12:00:00", u"'12:00:00PM'"},
        {SYB_ESC_DATE, u"2024-01-15", u"'20240115'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.123", u"'20240115 02:30:05:124PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-02-29 23:59:59.996", u"'20240229 11:59:59:997PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-02-29 08:15", u"'20240229 08:15AM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.456", u"'20240115 02:30:05:457PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.250", u"'20240115 02:30:05:250PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05", u"'20240115 02:30:05PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.000", u"'20240115 02:30:05PM'"},
        // Short fractions are tenths and hundredths, not milliseconds.
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.1", u"'20240115 02:30:05:100PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.12", u"'20240115 02:30:05:120PM'"},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 00:30:05.05", u"'20240115 12:30:05:050AM'"},
        // Digits past the third are dropped.
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.1234567", u"'20240115 02:30:05:124PM'"},
        {SYB_ESC_BINARY, u"", u"NULL"},
        {SYB_ESC_BINARY, u"0AFf", u"0x0AFf"},
        {SYB_ESC_LONG, u"", u"NULL"},
        {SYB_ESC_LONG, u"1234", u"0x1234"},
    };
    expectTranslations(cases);
}

// A date or time is written between quotes, so a quote in the content would end the literal and
// turn the rest into SQL. The whole content must therefore match the form, not just its beginning:
// "12:00:00" passes and "12:00:00' or 1=1 --" does not. Single digits and hour 24 are refused too,
// and a timestamp needs its time part, though the seconds may be missing.
TEST(SybEscapeTest, MalformedLiteralsAreRefusedNotPassedOn)
{
    struct Case {
        uint16_t kind;
        const char16_t* content;
        uint16_t message;
    } cases[] = {
        {SYB_ESC_TIME, u"1:30:05", SYB_MSG_ESCAPE_BAD_TIME},
        {SYB_ESC_TIME, u"24:00:00", SYB_MSG_ESCAPE_BAD_TIME},
        {SYB_ESC_TIME, u"12:00:00' or 1=1 --", SYB_MSG_ESCAPE_BAD_TIME},
        {SYB_ESC_DATE, u"2024-1-15", SYB_MSG_ESCAPE_BAD_DATE},
        {SYB_ESC_DATE, u"2024-01-15'; drop table t --", SYB_MSG_ESCAPE_BAD_DATE},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05.1x", SYB_MSG_ESCAPE_BAD_TIMESTAMP},
        {SYB_ESC_TIMESTAMP, u"2024-01-15 14:30:05'+'x", SYB_MSG_ESCAPE_BAD_TIMESTAMP},
        {SYB_ESC_TIMESTAMP, u"2024-01-15", SYB_MSG_ESCAPE_BAD_TIMESTAMP},
        {SYB_ESC_BINARY, u"0A' or 1=1", SYB_MSG_ESCAPE_UNSUPPORTED},
        {SYB_ESC_LONG, u"zz", SYB_MSG_ESCAPE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        Result r = translate(c.content, c.kind);
        EXPECT_EQ(r.status, VO_FAIL) << narrow(c.content);
        EXPECT_EQ(r.message, c.message) << narrow(c.content);
    }
}

// concat and mod wrap each argument in parentheses so that an operator inside it keeps its
// meaning: a+1 and 7 give ((a+1)%(7)), where a+1%7 would take 1%7 first. The comma in f(a, b)
// stands inside parentheses and does not separate arguments. Functions that are merely renamed
// keep the blanks of their list, as in REPLICATE('a', 3), while those that rearrange it, such as
// left, drop the blanks around the arguments.
TEST(SybEscapeTest, ScalarFunctions)
{
    struct Case {
        uint16_t function;
        const char16_t* content;
        const char16_t* want;
    } cases[] = {
        {1, u"(c)", u"ASCII(c)"},
        {3, u"(a, 'x,y')", u"((a)+('x,y'))"},
        {6, u"(name)", u"LOWER(name)"},
        {7, u"(s, 3)", u"SUBSTRING(s,1,3)"},
        {9, u"(s)", u"CHAR_LENGTH(s)"},
        {11, u"('a', 3)", u"REPLICATE('a', 3)"},
        {18, u"(s)", u"UPPER(s)"},
        {23, u"(y, x)", u"ATN2(y, x)"},
        {32, u"(f(a, b), 7)", u"((f(a, b))%(7))"},
        {45, u"(d)", u"DATENAME(weekday,d)"},
        {48, u"( d )", u"DATEPART(dy, d )"},
        {53, u"()", u"GETDATE()"},
        {56, u"(SQL_TSI_DAY, 2, d)", u"DATEADD(dd,2,d)"},
        {57, u"(sql_tsi_frac_second, a, b)", u"DATEDIFF(ms,a,b)"},
        {61, u"()", u"SUSER_NAME()"},
        {62, u"()", u"DB_NAME()"},
        {63, u"(a, 0)", u"ISNULL(a, 0)"},
        {64, u"(v, SQL_CHAR)", u"CONVERT(char,v)"},
        {64, u"(v, sql_type_date)", u"CONVERT(date,v)"},
        {64, u"(1.5, SQL_NUMERIC)", u"CONVERT(numeric(38,4),1.5)"},
        {65, u"(t)", u"((DATEPART(HOUR,t)*60+DATEPART(MINUTE,t))*60+DATEPART(SECOND,t))"},
        {66, u"(d)", u"(DATEDIFF(DAY,'1753-1-1',d)+2361331)"},
    };
    for (const Case& c : cases) {
        // The contents are translated at the default version 1570.
        Result r = translate(c.content, SYB_ESC_FUNCTION, c.function);
        EXPECT_EQ(r.status, VO_OK) << c.function;
        EXPECT_EQ(narrow(r.text), narrow(c.want)) << c.function;
    }
}

// The message tells which check stopped the clause. "(s, 1" has both arguments but no closing
// parenthesis and still counts as a missing argument. convert with no type at all is an unknown
// token, as is SQL_DATE, although sql_type_date is accepted.
TEST(SybEscapeTest, FunctionErrors)
{
    struct Case {
        // Varies here because the last three rows are not functions; they go directly to
        // sybTranslateEscape, with function 0.
        uint16_t kind;
        uint16_t function;
        const char16_t* content;
        uint16_t message;
    } cases[] = {
        {SYB_ESC_FUNCTION, 10, u"('a', s)", SYB_MSG_ESCAPE_UNSUPPORTED},   // LOCATE
        {SYB_ESC_FUNCTION, 5, u"(a, 1, 2, b)", SYB_MSG_ESCAPE_UNSUPPORTED},
        {SYB_ESC_FUNCTION, 43, u"()", SYB_MSG_ESCAPE_UNSUPPORTED},         // CURDATE
        {SYB_ESC_FUNCTION, 67, u"(a, b, 1)", SYB_MSG_ESCAPE_UNSUPPORTED},
        {SYB_ESC_FUNCTION, 64, u"(x, SQL_DATE)", SYB_MSG_ESCAPE_UNKNOWN_TOKEN},
        {SYB_ESC_FUNCTION, 64, u"(x)", SYB_MSG_ESCAPE_UNKNOWN_TOKEN},
        {SYB_ESC_FUNCTION, 56, u"(SQL_TSI_CENTURY, 1, d)", SYB_MSG_ESCAPE_UNKNOWN_TOKEN},
        {SYB_ESC_FUNCTION, 3, u"(a)", SYB_MSG_ESCAPE_MISSING_ARGUMENT},
        {SYB_ESC_FUNCTION, 3, u"(a, b, c)", SYB_MSG_ESCAPE_SURPLUS_ARGUMENT},
        {SYB_ESC_FUNCTION, 7, u"(s, 1", SYB_MSG_ESCAPE_MISSING_ARGUMENT},
        {SYB_ESC_LIKE, 0, u"'\\'", SYB_MSG_ESCAPE_UNSUPPORTED},
        {8, 0, u"'1' YEAR", SYB_MSG_ESCAPE_UNSUPPORTED},
        {20, 0, u"'1' SECOND", SYB_MSG_ESCAPE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        Result r = translate(c.content, c.kind, c.function);
        EXPECT_EQ(r.status, VO_FAIL) << c.function;
        EXPECT_EQ(r.message, c.message) << c.function;
    }
}

// The parentheses around a call's arguments disappear. The opening one leaves a blank unless one
// is there already, so "p()" ends in a blank and "p" does not, and "p (?,?)" gets no second one.
// The return marker moves behind EXEC. The outer join stays as written because the version is
// 1570; the rewrite applies to servers before 12.0.
TEST(SybEscapeTest, CallsAndOuterJoins)
{
    const TextCase cases[] = {
        {SYB_ESC_CALL, u"p(?, 5)", u"EXEC p ?, 5"},
        {SYB_ESC_CALL, u"db.dbo.p (?,?) ", u"EXEC db.dbo.p ?,?"},
        {SYB_ESC_CALL, u"p", u"EXEC p"},
        {SYB_ESC_CALL, u"p()", u"EXEC p "},
        {SYB_ESC_CALL_RETURN, u"p(?)", u"EXEC ? = p ?"},
        {SYB_ESC_OUTER_JOIN, u"a LEFT OUTER JOIN b ON a.x = b.x", u"a LEFT OUTER JOIN b ON a.x = b.x"},
    };
    expectTranslations(cases);
}

} // namespace
