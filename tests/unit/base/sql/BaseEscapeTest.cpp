// Escape clauses through a recording escape hook: both forms, nesting,
// quotes, markers, several statements, the scalar-function ids, interval
// kinds, literals, argument copying and the outer-join rewrite.
#include "base/sql/BaseEscape.h"
#include "base/sql/BaseSqlText.h"
#include "base/base.h"
#include "tests/support/BaseFakeDriver.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds statement texts to BaseConnection::translateEscapes and compares the resulting text, the
// marker count, the call flags and the first error number. For a clause it recognises, the
// framework calls the convertEscapeW hook of EscapeConnection, which records the clause and writes
// a replacement; that replacement is then scanned again, which is how nested clauses are reached.
// run() empties the record before each text, but flags set on the connection last until the end of
// the test, so a test resets them before a case that must not see them. This helper widens byte by
// byte and therefore suits ASCII text.
std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Records what each clause hands over and writes "[kind/id]" followed by
// the content, so that the output shows what the framework kept.
class EscapeConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    struct Call {
        uint16_t kind;
        uint16_t id;
        std::u16string content;
    };
    // Called with the editor standing at the content of the clause, n units long. The content is
    // recorded before anything is edited, so a clause whose conversion fails still appears in
    // calls. Without the two switches below, the hook writes its tag and keeps the content.
    VoStatus convertEscapeW(VoReplaceStringW* editor, uint32_t n, uint16_t kind, uint16_t id) override
    {
        calls.push_back({kind, id, std::u16string(editor->text(), n)});
        if (kind == BASE_ESC_OUTER_JOIN && outerJoins)
            return translateOuterJoins(editor, n, 1);
        if (kind == BASE_ESC_FUNCTION && id == BASE_FN_LOCATE2 && reorderLocate) {
            // LOCATE(needle, haystack) as INSTR(haystack,needle).
            uint32_t rest = n;
            // For "('a', s)" the second argument goes first: OPEN writes "(" before " s", then
            // COMMA and CLOSE put "," before and ")" after 'a', which gives "INSTR( s,'a')". The
            // chain stops at the first step that fails. rest carries the unread length from one
            // call to the next, so both calls must share it.
            return editor->appendString(u"INSTR") != VO_OK ||
                           copyScalarFunctionArgument(editor, &rest, 2, BASE_ARG_OPEN) != VO_OK ||
                           copyScalarFunctionArgument(editor, &rest, 1, BASE_ARG_COMMA | BASE_ARG_CLOSE |
                                                                            BASE_ARG_LAST) != VO_OK
                       ? VO_FAIL
                       : VO_OK;
        }
        if (kind == BASE_ESC_FUNCTION && id == 9 && reorderLocate) {
            // LENGTH with an argument that is not there.
            uint32_t rest = n;
            // The test passes two arguments, so asking for the third has to fail with
            // BASE_MSG_ESC_NO_ARGUMENT.
            return copyScalarFunctionArgument(editor, &rest, 3, 0);
        }
        if (kind == BASE_ESC_FUNCTION && id == 6 && reorderLocate) {
            // LCASE(a, b): the first argument only.
            uint32_t rest = n;
            // LAST ends the argument list. With "(a, b)" the b has not been taken by then, and the
            // call fails with BASE_MSG_ESC_EXTRA_ARGUMENTS; in the LOCATE case above both
            // arguments were used, so LAST succeeds.
            return copyScalarFunctionArgument(editor, &rest, 1, BASE_ARG_OPEN | BASE_ARG_CLOSE | BASE_ARG_LAST);
        }
        std::u16string tag = u"[" + u16(std::to_string(kind)) + u"/" + u16(std::to_string(id)) + u"]";
        if (editor->append(tag.data(), tag.size()) != VO_OK)
            return VO_FAIL;
        // The content stays in the statement behind the tag, where the framework reads it again
        // and finds clauses and markers inside it.
        return editor->keep(n);
    }
    std::vector<Call> calls;
    // Both switches start off, and each test gets a new fixture, so a test that sets one does not
    // affect the others.
    bool outerJoins = false;
    bool reorderLocate = false;
};

class Escapes : public ::testing::Test {
protected:
    Escapes() : env(17), connection(&env) {}

    struct Result {
        VoStatus status;
        std::u16string text;
        uint16_t markers;
        uint32_t returnValue;
        uint32_t callFlag;
        uint32_t several;
        uint32_t message;   // of the first error, 0 when none
    };

    // Translates one text on the shared connection. The error scope is opened first, so that it
    // collects what this translation reports and the first element belongs to this text. Result
    // starts zeroed, which leaves message at 0 when nothing was reported.
    Result run(const std::u16string& in, int display = 0)
    {
        VoErrorListScope scope;
        connection.calls.clear();
        BaseSqlStringW t(in.data(), static_cast<int32_t>(in.size()));
        Result r{};
        // The qualified name calls the BaseConnection version directly, whatever a derived class
        // declares under that name. The hook called inside it is still virtual and reaches
        // convertEscapeW above.
        r.status = connection.BaseConnection::translateEscapes(t, display, &r.markers, &r.returnValue, &r.callFlag);
        r.text = std::u16string(t.text() != nullptr ? t.text() : u"", t.length());
        r.several = t.severalStatements();
        if (scope.list().count() > 0)
            r.message = scope.list().element(0)->messageNumber();
        return r;
    }

    // Declared before connection, which is constructed with its address: members are built in this
    // order and destroyed in the reverse one.
    DummyEnv env;
    EscapeConnection connection;
};

TEST_F(Escapes, TableOfClauses)
{
    // A translated clause gets a space in front: "SELECT {d ...}" has one space of its own and
    // ends up with two before the tag. A kind of 0xFFFF marks a text that must come back unchanged
    // without a call of the hook. For failing rows just the status and the message number are
    // compared.
    struct Case {
        const char16_t* text;
        const char16_t* expected;   // null: fails with message
        uint32_t message;
        uint16_t kind;
        uint16_t id;
        const char16_t* content;
        uint16_t markers;
    } cases[] = {
        {u"SELECT {d '2024-01-31'}", u"SELECT  [1/0]2024-01-31", 0, 1, 0, u"2024-01-31", 0},
        {u"SELECT {d 2024-01-31}", u"SELECT  [1/0]2024-01-31", 0, 1, 0, u"2024-01-31", 0},
        {u"{D '2024-1-31'}", nullptr, 6029, 0, 0, nullptr, 0},
        {u"{d}", nullptr, 6029, 0, 0, nullptr, 0},
        {u"{t '10:11:12'}", u" [0/0]10:11:12", 0, 0, 0, u"10:11:12", 0},
        {u"{t '1:2:3'}", nullptr, 6030, 0, 0, nullptr, 0},
        {u"{ts '2024-01-31 10:11:12'}", u" [2/0]2024-01-31 10:11:12", 0, 2, 0, u"2024-01-31 10:11:12", 0},
        {u"{ts '2024-01-31 10:11:12.1234567'}", u" [2/0]2024-01-31 10:11:12.1234567", 0, 2, 0,
         u"2024-01-31 10:11:12.1234567", 0},
        {u"{ts '2024-01-31 10:11:12.'}", nullptr, 6031, 0, 0, nullptr, 0},
        {u"{ts '2024-01-31 1x:11:12'}", nullptr, 6031, 0, 0, nullptr, 0},
        {u"SELECT {fn ucase(x)}", u"SELECT  [3/18](x)", 0, 3, 18, u"(x)", 0},
        {u"SELECT {fn UCase (x) }", u"SELECT  [3/18](x)", 0, 3, 18, u"(x)", 0},
        {u"{fn locate('a', s)}", u" [3/67]('a', s)", 0, 3, 67, u"('a', s)", 0},
        {u"{fn locate('a', s, 2)}", u" [3/10]('a', s, 2)", 0, 3, 10, u"('a', s, 2)", 0},
        {u"{fn locate('a,b', s)}", u" [3/10]('a,b', s)", 0, 3, 10, u"('a,b', s)", 0},
        {u"{fn nosuch(x)}", u" [3/0](x)", 0, 3, 0, u"(x)", 0},
        {u"{fn zebra(x)}", u" [3/0](x)", 0, 3, 0, u"(x)", 0},
        {u"{fn}", nullptr, 6049, 0, 0, nullptr, 0},
        {u"{fn ucase(?)} = ?", u" [3/18](?) = ?", 0, 3, 18, u"(?)", 2},
        {u"{call p(?, ?)}", u" [6/0]p(?, ?)", 0, 6, 0, u"p(?, ?)", 2},
        {u"{escape '\\'}", u" [5/0]'\\'", 0, 5, 0, u"'\\'", 0},
        {u"{b '0A1B'}", u" [21/0]0A1B", 0, 21, 0, u"0A1B", 0},
        {u"{l '1'}", u" [22/0]'1'", 0, 22, 0, u"'1'", 0},
        {u"{oj a LEFT OUTER JOIN b ON a.x = b.y}", u" [4/0]a LEFT OUTER JOIN b ON a.x = b.y", 0, 4, 0,
         u"a LEFT OUTER JOIN b ON a.x = b.y", 0},
        // An unknown keyword stays as it is, and its marker does not count.
        {u"SELECT {x abc ?} FROM t", u"SELECT {x abc ?} FROM t", 0, 0xFFFF, 0, nullptr, 0},
        {u"--(*vendor(Microsoft),product(ODBC) x abc*)--", nullptr, 6005, 0, 0, nullptr, 0},
        {u"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)-- FROM t", u"SELECT  [3/18](x) FROM t", 0, 3,
         18, u"(x)", 0},
        {u"SELECT --(*vendor(Other),product(ODBC) fn ucase(x)*)--", u"SELECT --(*vendor(Other),product(ODBC) fn "
                                                                   u"ucase(x)*)--",
         0, 0xFFFF, 0, nullptr, 0},
        {u"--(*vendor Microsoft),product(ODBC) fn ucase(x)*)--", nullptr, 6028, 0, 0, nullptr, 0},
        {u"--(*vendor(Microsoft);product(ODBC) fn ucase(x)*)--", nullptr, 6028, 0, 0, nullptr, 0},
        // Quoted braces and markers are text.
        {u"SELECT '{fn x}', \"?\" FROM t", u"SELECT '{fn x}', \"?\" FROM t", 0, 0xFFFF, 0, nullptr, 0},
        {u"SELECT {fn ucase(x)", nullptr, 6021, 0, 0, nullptr, 0},
        {u"{? x call p}", nullptr, 6005, 0, 0, nullptr, 0},
        {u"{interval '1' fortnight}", nullptr, 6005, 0, 0, nullptr, 0},
        // Markers in literals are not counted: their text is not read again.
        {u"? {d '2024-01-31'} ?", u"?  [1/0]2024-01-31 ?", 0, 1, 0, u"2024-01-31", 2},
    };
    for (const Case& c : cases) {
        std::u16string text = c.text;
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        Result r = run(text);
        if (c.expected == nullptr) {
            EXPECT_EQ(r.status, VO_FAIL);
            EXPECT_EQ(r.message, c.message);
            continue;
        }
        ASSERT_EQ(r.status, VO_OK);
        EXPECT_EQ(r.text, std::u16string(c.expected));
        EXPECT_EQ(r.markers, c.markers);
        if (c.kind == 0xFFFF) {
            EXPECT_TRUE(connection.calls.empty());
            continue;
        }
        // The exact count also shows that the text written by the hook, when read again, was not
        // taken for another clause.
        ASSERT_EQ(connection.calls.size(), 1u);
        EXPECT_EQ(connection.calls[0].kind, c.kind);
        EXPECT_EQ(connection.calls[0].id, c.id);
        EXPECT_EQ(connection.calls[0].content, std::u16string(c.content));
    }
}

TEST_F(Escapes, ProcedureCalls)
{
    Result r = run(u"{? = call p(?)}");
    ASSERT_EQ(r.status, VO_OK);
    // callFlag is 1 for a plain call and 3 for one with a return value. The "?" before "=" is
    // reported through returnValue and is not part of markers, which counts the single "?" inside
    // p(?).
    EXPECT_EQ(r.callFlag, 3u);
    EXPECT_EQ(r.returnValue, 1u);
    EXPECT_EQ(connection.calls.at(0).kind, BASE_ESC_CALL);
    EXPECT_EQ(connection.calls.at(0).content, u"p(?)");
    EXPECT_EQ(r.markers, 1);
    // The driver handles the return value itself.
    connection.flags |= BASE_CONN_DRIVER_RETURN_VALUE;
    r = run(u"{?=call p(?)}");
    EXPECT_EQ(r.callFlag, 3u);
    EXPECT_EQ(r.returnValue, 0u);
    EXPECT_EQ(connection.calls.at(0).kind, BASE_ESC_CALL_RETURN);
    // The connection is shared by the cases of this test. If the flag stayed set, the next case
    // would get BASE_ESC_CALL_RETURN because of it, and would prove nothing about the display
    // argument.
    connection.flags &= ~BASE_CONN_DRIVER_RETURN_VALUE;
    // SQLNativeSql shows the call as the driver writes it.
    r = run(u"{?=call p}", 1);
    EXPECT_EQ(connection.calls.at(0).kind, BASE_ESC_CALL_RETURN);
    EXPECT_EQ(r.returnValue, 0u);
    r = run(u"{call p(?, ?)}");
    EXPECT_EQ(r.callFlag, 1u);
    EXPECT_EQ(r.markers, 2);
}

// The outer clause ends at the last brace; the inner one is translated when
// the driver's text is read again.
TEST_F(Escapes, NestedClauses)
{
    Result r = run(u"SELECT {fn ucase({fn lcase(x)})} FROM t");
    ASSERT_EQ(r.status, VO_OK);
    // The outer clause comes first, with the inner one still untranslated in its content. Its
    // replacement makes the text "SELECT  [3/18]({fn lcase(x)}) FROM t"; reading on from there
    // finds lcase, which becomes " [3/6](x)" inside the parentheses.
    ASSERT_EQ(connection.calls.size(), 2u);
    EXPECT_EQ(connection.calls[0].id, 18);
    EXPECT_EQ(connection.calls[0].content, u"({fn lcase(x)})");
    EXPECT_EQ(connection.calls[1].id, 6);
    EXPECT_EQ(connection.calls[1].content, u"(x)");
    EXPECT_EQ(r.text, u"SELECT  [3/18]( [3/6](x)) FROM t");
}

TEST_F(Escapes, IntervalKinds)
{
    struct {
        const char16_t* text;
        uint16_t kind;
    } cases[] = {
        {u"{interval '1' year}", 8},
        {u"{interval '1' month}", 9},
        {u"{interval '1' day}", 10},
        {u"{interval '1' hour}", 11},
        {u"{interval '1' minute}", 12},
        {u"{interval '1' second}", 13},
        {u"{interval '1-2' year to month}", 14},
        {u"{interval '1 2' day to hour}", 15},
        {u"{interval '1 2:3' day to minute}", 16},
        {u"{interval '1 2:3:4' day to second}", 17},
        {u"{interval '1:2' hour to minute}", 18},
        {u"{interval '1:2:3' hour to second}", 19},
        {u"{interval '1:2' minute to second}", 20},
    };
    for (const auto& c : cases) {
        Result r = run(c.text);
        ASSERT_EQ(r.status, VO_OK);
        // One call for each text: "year to month" is a single clause with a kind of its own, not a
        // year clause and a month clause.
        ASSERT_EQ(connection.calls.size(), 1u);
        EXPECT_EQ(connection.calls[0].kind, c.kind);
    }
    // An unnamed field does not take the kind of the clause before it.
    Result r = run(u"{interval '1' day} {interval '2' to minute}");
    EXPECT_EQ(r.status, VO_FAIL);
    EXPECT_EQ(r.message, BASE_MSG_ESC_SYNTAX);
    // The one call is the day clause, translated before the scan reached the second. The faulty
    // clause is refused before the hook sees it.
    EXPECT_EQ(connection.calls.size(), 1u);
}

TEST_F(Escapes, EveryScalarFunctionId)
{
    uint32_t count = 0;
    const BaseScalarFunction* table = baseScalarFunctions(&count);
    ASSERT_EQ(count, 75u);
    // Ids run from 1 to 75 and index 0 stays unused. at() throws for a larger id instead of
    // writing past the end.
    std::vector<bool> seen(76, false);
    for (uint32_t i = 0; i < count; ++i) {
        seen.at(table[i].id) = true;
        // The rows must be in ascending order of name. Equal neighbours are allowed, so one name
        // may fill two rows with different ids.
        if (i > 0) {
            EXPECT_LE(std::u16string(table[i - 1].name), std::u16string(table[i].name));
        }
        std::u16string name = table[i].name;
        // Lower case finds the same row.
        for (char16_t& ch : name)
            if (ch >= u'A' && ch <= u'Z')
                ch = static_cast<char16_t>(ch + 32);
        Result r = run(u"{fn " + name + u"(x)}");
        ASSERT_EQ(r.status, VO_OK);
        // The id depends on the arguments as well as the name. "(x)" holds a single argument, so
        // the BASE_FN_LOCATE2 row is reported as BASE_FN_LOCATE; the two-argument form, as in
        // locate('a', s), gives BASE_FN_LOCATE2.
        uint16_t expected = table[i].id == BASE_FN_LOCATE2 ? BASE_FN_LOCATE : static_cast<uint16_t>(table[i].id);
        EXPECT_EQ(connection.calls.at(0).id, expected) << std::string(name.begin(), name.end());
    }
    // With 75 rows, finding all 75 ids also proves that no id occurs twice.
    for (uint32_t id = 1; id <= 75; ++id)
        EXPECT_TRUE(seen[id]) << id;
    EXPECT_EQ(run(u"{fn seconds_since_midnight()}").status, VO_OK);
    EXPECT_EQ(connection.calls.at(0).id, 65);
    // A name that is not in the table is no error: the hook gets it with id 0 and can decide for
    // itself.
    EXPECT_EQ(run(u"{fn current_timestamp_extra()}").status, VO_OK);
    EXPECT_EQ(connection.calls.at(0).id, 0);
}

TEST_F(Escapes, SeveralStatements)
{
    // A semicolon counts when another statement follows it. It does not count inside a procedure
    // body, at the end of the text or in quotes. The last case shows that the scan goes on behind
    // a translated clause.
    EXPECT_EQ(run(u"SELECT 1; SELECT 2").several, 1u);
    EXPECT_EQ(run(u"CREATE PROCEDURE p AS SELECT 1; SELECT 2").several, 0u);
    EXPECT_EQ(run(u"SELECT 1;").several, 0u);
    EXPECT_EQ(run(u"SELECT ';' FROM t").several, 0u);
    EXPECT_EQ(run(u"SELECT {fn ucase(x)}; SELECT 2").several, 1u);
}

// With "[" among the quote characters a bracketed identifier hides what it
// holds: a quote in a name does not hide the markers after it.
TEST_F(Escapes, BracketedNamesHoldQuotes)
{
    connection.escapeQuoteChars[2] = u'[';
    // Three markers stand outside the brackets; the "?" in [x?] belongs to the name and is not
    // counted.
    EXPECT_EQ(run(u"UPDATE t SET [q\"uote]=? WHERE [it's]=? AND [x?]=?").markers, 3);
    connection.escapeQuoteChars[2] = 0;
    // Without the bracket, the double quote in q"uote opens a quoted text that is never closed, so
    // both markers after it are hidden.
    EXPECT_EQ(run(u"UPDATE t SET [q\"uote]=? WHERE [it's]=?").markers, 0);
}

// A text without clauses is only read: it stays in the caller's buffer.
TEST_F(Escapes, TextWithoutClausesIsNotCopied)
{
    VoErrorListScope scope;
    std::u16string app = u"SELECT ? FROM t WHERE a = ?";
    BaseSqlStringW t(app.data(), static_cast<int32_t>(app.size()));
    uint16_t markers = 0;
    uint32_t rv = 0, call = 0;
    // Called directly rather than through run(), whose string object is gone when it returns:
    // viewsAppText() has to be asked of the object that was translated.
    ASSERT_EQ(connection.BaseConnection::translateEscapes(t, 0, &markers, &rv, &call), VO_OK);
    EXPECT_TRUE(t.viewsAppText());
    EXPECT_EQ(markers, 2);
}

TEST_F(Escapes, ScalarFunctionArguments)
{
    connection.reorderLocate = true;
    Result r = run(u"SELECT {fn locate('a', s)} FROM t");
    ASSERT_EQ(r.status, VO_OK);
    // The space before s belongs to the argument and is copied with it: what follows the comma in
    // "('a', s)" is " s".
    EXPECT_EQ(r.text, u"SELECT  INSTR( s,'a') FROM t");
    r = run(u"{fn length(a, b)}");
    EXPECT_EQ(r.status, VO_FAIL);
    EXPECT_EQ(r.message, BASE_MSG_ESC_NO_ARGUMENT);
    r = run(u"{fn lcase(a, b)}");
    EXPECT_EQ(r.status, VO_FAIL);
    EXPECT_EQ(r.message, BASE_MSG_ESC_EXTRA_ARGUMENTS);

    // Wrapping, peeking and skipping, on an editor of its own.
    VoErrorListScope scope;
    VoStringW text;
    ASSERT_EQ(text.assign(u"(a, (b,c), d)"), VO_OK);
    {
        // The editor changes text through the pointer it is given. Its block ends before the
        // result is compared.
        VoReplaceStringW editor(&text);
        uint32_t rest = text.length();
        // WRAP puts the argument in parentheses, giving "( (b,c))"; the comma inside (b,c) does
        // not separate arguments. PEEK leaves rest at the full 13 units, so the arguments can be
        // asked for again.
        ASSERT_EQ(copyScalarFunctionArgument(&editor, &rest, 2, BASE_ARG_WRAP | BASE_ARG_PEEK), VO_OK);
        EXPECT_EQ(rest, 13u);
        // Adds ", d". The next call skips the first argument and writes just ")".
        ASSERT_EQ(copyScalarFunctionArgument(&editor, &rest, 3, BASE_ARG_COMMA), VO_OK);
        ASSERT_EQ(copyScalarFunctionArgument(&editor, &rest, 1, BASE_ARG_SKIP | BASE_ARG_CLOSE), VO_OK);
        // This failure writes nothing and does not spoil the editor: the two calls after it still
        // append "a" and " (b,c)", and LAST then brings rest to 0.
        EXPECT_EQ(copyScalarFunctionArgument(&editor, &rest, 0, BASE_ARG_SKIP | BASE_ARG_LAST), VO_FAIL);
        ASSERT_EQ(copyScalarFunctionArgument(&editor, &rest, 1, 0), VO_OK);
        ASSERT_EQ(copyScalarFunctionArgument(&editor, &rest, 2, BASE_ARG_LAST), VO_OK);
        EXPECT_EQ(rest, 0u);
    }
    EXPECT_EQ(std::u16string(text.text(), text.length()), u"( (b,c)), d)a (b,c)");
}

TEST_F(Escapes, OuterJoins)
{
    connection.outerJoins = true;
    // Needed for the FULL OUTER JOIN case in the table; the end of the test clears it and expects
    // the same kind of join to be refused.
    connection.flags |= BASE_CONN_FULL_OUTER_JOIN;
    // A further word before which the moved condition must stop, besides the ones the framework
    // knows. The COMPUTE case depends on it.
    ASSERT_EQ(connection.outerJoinStopKeyword.assign(u"COMPUTE"), VO_OK);
    // The ON condition leaves the clause and becomes part of WHERE, with "=" turned into "*=" for
    // a left join and "=*" for a right one, while ">=" stays. An existing condition follows in
    // parentheses, "WHERE a.x *= b.y AND ( c = 1)", so that an OR in it could not split the
    // combined condition.
    struct {
        const char16_t* text;
        const char16_t* expected;
        uint32_t message;
    } cases[] = {
        // The Part's example.
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE c = 1",
         u"SELECT * FROM  a , b  WHERE a.x *= b.y AND ( c = 1)", 0},
        {u"SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj a LEFT OUTER JOIN b ON a.x = b.y*)-- WHERE c = 1",
         u"SELECT * FROM  a , b  WHERE a.x *= b.y AND ( c = 1)", 0},
        {u"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y}", u"SELECT * FROM  a , b  WHERE a.x =* b.y ", 0},
        {u"SELECT * FROM {oj a FULL OUTER JOIN b ON a.x=b.y AND a.z >= 2}",
         u"SELECT * FROM  a , b  WHERE a.x*=b.y AND a.z >= 2 ", 0},
        {u"SELECT k, count(*) FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} GROUP BY k",
         u"SELECT k, count(*) FROM  a , b   WHERE a.x *= b.y GROUP BY k", 0},
        // Without a WHERE the condition stops before ORDER BY, HAVING, UNION.
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} ORDER BY a.x",
         u"SELECT * FROM  a , b   WHERE a.x *= b.y ORDER BY a.x", 0},
        {u"SELECT k FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} GROUP BY k HAVING k > 1",
         u"SELECT k FROM  a , b   WHERE a.x *= b.y GROUP BY k HAVING k > 1", 0},
        {u"SELECT a.x FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} UNION SELECT z FROM c WHERE z > 0",
         u"SELECT a.x FROM  a , b   WHERE a.x *= b.y UNION SELECT z FROM c WHERE z > 0", 0},
        // With a WHERE, the old condition is closed before ORDER BY.
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE c = 1 ORDER BY c",
         u"SELECT * FROM  a , b  WHERE a.x *= b.y AND ( c = 1 )ORDER BY c", 0},
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} COMPUTE count(a.x)",
         u"SELECT * FROM  a , b   WHERE a.x *= b.y COMPUTE count(a.x)", 0},
        // Inside a subquery the condition stays inside it.
        {u"SELECT * FROM t WHERE k IN (SELECT a.k FROM {oj a LEFT OUTER JOIN b ON a.x = b.y})",
         u"SELECT * FROM t WHERE k IN (SELECT a.k FROM  a , b  WHERE a.x *= b.y )", 0},
        // Comments hold no ON, no "=" to rewrite, no WHERE and no stop; the
        // condition goes before a comment that ends the text.
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b /* ON */ ON a.x = b.y /* a = b */}",
         u"SELECT * FROM  a , b /* ON */  WHERE a.x *= b.y /* a = b */ ", 0},
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} /* WHERE ) */ ORDER BY a.x",
         u"SELECT * FROM  a , b  /* WHERE ) */  WHERE a.x *= b.y ORDER BY a.x", 0},
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} -- WHERE c = 1",
         u"SELECT * FROM  a , b   WHERE a.x *= b.y -- WHERE c = 1", 0},
        {u"SELECT * FROM {oj a INNER JOIN b ON a.x = b.y}", nullptr, 6046},
        {u"SELECT * FROM {oj a LEFT OUTER JOIN b}", nullptr, 6047},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        Result r = run(text);
        if (c.expected == nullptr) {
            EXPECT_EQ(r.status, VO_FAIL);
            EXPECT_EQ(r.message, c.message);
            continue;
        }
        ASSERT_EQ(r.status, VO_OK);
        EXPECT_EQ(r.text, std::u16string(c.expected));
    }
    connection.flags &= ~BASE_CONN_FULL_OUTER_JOIN;
    Result r = run(u"SELECT * FROM {oj a FULL OUTER JOIN b ON a.x = b.y}");
    EXPECT_EQ(r.status, VO_FAIL);
    EXPECT_EQ(r.message, BASE_MSG_ESC_FULL_JOIN);
}

TEST_F(Escapes, NativeSqlShowsTheTranslation)
{
    VoErrorListScope scope;
    VoStringW text;
    ASSERT_EQ(text.assign(u"SELECT {fn ucase(x)} FROM t"), VO_OK);
    // This overload takes the string itself and leaves the translation in it, with no marker count
    // or call flags to return.
    ASSERT_EQ(connection.BaseConnection::translateEscapes(text), VO_OK);
    EXPECT_EQ(std::u16string(text.text(), text.length()), u"SELECT  [3/18](x) FROM t");
}

} // namespace

namespace {

// Runs f on a thread with a 256 KB stack, as applications' worker threads
// often have: deep nesting in a statement text must not exhaust it.
template <typename F>
void onSmallStack(F f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    // A lambda without captures converts to the plain function pointer pthread_create needs; the
    // type F is known inside it, so the void pointer can be cast back.
    auto run = [](void* p) -> void* {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

std::u16string repeated(const char16_t* piece, int n)
{
    std::u16string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

} // namespace

// Thousands of unmatched or nested clause openings: an error for the
// unclosed clause, a translation for the closed ones, never a stack overflow.
TEST_F(Escapes, DeepNestingOnASmallStack)
{
    // The closed nest of 300 must be translated, while 5000 and more unclosed openings must be
    // refused. The depth bound therefore has to lie between these numbers, and a change of it must
    // keep the 300 working on 256 KB.
    struct {
        std::u16string text;
        VoStatus status;
    } cases[] = {
        {u"SELECT " + repeated(u"{", 65000), VO_FAIL},
        {u"SELECT " + repeated(u"{fn abs(", 20000) + u"1", VO_FAIL},
        {u"SELECT " + repeated(u"--(*vendor(Microsoft),product(ODBC) {", 5000), VO_FAIL},
        {u"SELECT " + repeated(u"{fn abs(", 300) + u"1" + repeated(u")}", 300), VO_OK},
    };
    for (auto& c : cases) {
        Result r{};
        // All of run() happens on the small stack, including its error scope, so errors are
        // collected on the thread that reports them. Only the finished Result comes back.
        onSmallStack([&] { r = run(c.text); });
        EXPECT_EQ(r.status, c.status) << c.text.size();
        // Unclosed nests deeper than the bound are refused at the bound.
        if (c.status == VO_FAIL) {
            EXPECT_EQ(r.message, BASE_MSG_ESC_TOO_DEEP);
        }
    }
}

// Keyword tests of the statement scanners: case-blind, whole words only, and
// letters outside ASCII that upper-case to the keyword's letters still match.
TEST(EscapeWords, KeywordTestIsCaseBlindOnWholeWords)
{
    struct Case {
        const char16_t* text;
        const char16_t* word;
        bool match;
    };
    // A shared beginning is not enough in either direction: "selects" and "sel" both fail against
    // SELECT. U+017F, the long s, has S as its upper case and matches, while U+00E9 becomes an
    // accented E and does not. The words to compare with are given in upper case.
    const Case cases[] = {
        {u"select", u"SELECT", true},   {u"SeLeCt", u"SELECT", true},  {u"SELECT", u"SELECT", true},
        {u"selects", u"SELECT", false}, {u"sel", u"SELECT", false},    {u"from", u"FOR", false},
        {u"for", u"FROM", false},       {u"\u017Felect", u"SELECT", true}, {u"s\u00E9lect", u"SELECT", false},
        {u"x1", u"X1", true},           {u"order", u"ORDER", true},     {u"#t", u"#T", true},
    };
    for (const Case& c : cases) {
        VoScannerW scanner(c.text);
        VoTokenW t;
        scanner.nextToken(t, 2);
        EXPECT_EQ(tokenIsWord(t, c.word), c.match) << std::u16string(c.text).size();
    }
    // A token that is not a word never matches.
    VoScannerW scanner(u"'select'");
    VoTokenW t;
    scanner.nextToken(t, 2);
    EXPECT_FALSE(tokenIsWord(t, u"SELECT"));
}
