// Nested escape clauses through the unixODBC Driver Manager: a deep nest
// of scalar functions, calls and outer joins translates up to the depth the
// driver takes, in time that grows with the text, not its square; one level
// deeper is refused with a syntax error that says how deep clauses may go.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("escapes", {address});
    });
    return *ini;
}

class SybEscapeDepth : public ServerSuiteTest<server, configuration> {
protected:
    // SQLNativeSqlW of the text: the translation, or "" with the state.
    std::string native(const std::string& sql, std::string* state)
    {
        std::u16string in = odbcWide(sql);
        std::u16string out(in.size() * 2 + 64, u'\0');
        SQLINTEGER length = 0;
        SQLRETURN rc = SQLNativeSqlW(h.dbc, odbcWideArg(in), SQL_NTS, reinterpret_cast<SQLWCHAR*>(out.data()),
                                     static_cast<SQLINTEGER>(out.size()), &length);
        *state = SQL_SUCCEEDED(rc) ? "" : OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        if (!SQL_SUCCEEDED(rc))
            return "";
        out.resize(static_cast<std::size_t>(length));
        return odbcNarrow(out);
    }
    static std::string nest(const std::string& open, const std::string& inner, const std::string& close, int depth)
    {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        s += inner;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    }
};

TEST_F(SybEscapeDepth, NestsUpToTheDepthTranslateAndDeeperOnesAreRefused)
{
    connectSa("escapes");
    struct Case {
        const char* name;
        std::string open, inner, close;
        std::string translatedOpen;  // what one level becomes
    };
    const Case cases[] = {
        {"scalar functions", "{fn ucase(", "'a'", ")}", "UPPER("},
        {"function calls in a call's argument", "{fn lcase(", "x", ")}", "LOWER("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string state;
        const std::string deepest = native("select " + nest(c.open, c.inner, c.close, 1024), &state);
        ASSERT_EQ(state, "");
        EXPECT_EQ(deepest.find('{'), std::string::npos);
        std::size_t levels = 0;
        for (std::size_t at = deepest.find(c.translatedOpen); at != std::string::npos;
             at = deepest.find(c.translatedOpen, at + 1))
            ++levels;
        EXPECT_EQ(levels, 1024u);
        EXPECT_EQ(native("select " + nest(c.open, c.inner, c.close, 1025), &state), "");
        EXPECT_EQ(state, "42000");
        const std::vector<OdbcDiag> records = OdbcHandles::diagnostics(SQL_HANDLE_DBC, h.dbc);
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records[0].message.find("1024"), std::string::npos) << records[0].message;
    }
    // Deep nests of other forms are bounded the same: a call in braces
    // inside braces, and the vendor form.
    std::string state;
    native("{call p(" + nest("{fn ucase(", "1", ")}", 2000) + ")}", &state);
    EXPECT_EQ(state, "42000");
    native("select " + nest("--(*vendor(Microsoft),product(ODBC) fn ucase(", "'a'", ")*)--", 1025), &state);
    EXPECT_EQ(state, "42000");
    // The statement path refuses it the same way, and the connection goes on.
    stmt = h.newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
    EXPECT_EQ(exec("select " + nest("{fn ucase(", "'a'", ")}", 5000)), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "42000");
    ok("select " + nest("{fn ucase(", "'a'", ")}", 20));
}

// Clauses written by their ends alone give the text the whole-clause form
// gave: blanks before a closing brace, calls without parentheses or with a
// "?" return, clauses of other kinds inside and around them, quotes and
// comments holding braces, and the markers counted.
TEST_F(SybEscapeDepth, ClausesWrittenByTheirEndsReadAsBefore)
{
    connectSa("escapes");
    struct Case {
        const char* sql;
        const char* translated;
        const char* state;
        int markers;  // -1: not prepared (no such table)
    };
    const Case cases[] = {
        {"select {fn ucase( {fn lcase('a') } ) }",
         "select  UPPER(  LOWER('a') )", "", 0},
        {"select {fn ucase({fn concat('a', {fn lcase(x)})})}, {fn ucase}, {fn ucase }",
         "select  UPPER( (('a')+( LOWER(x)))),  UPPER,  UPPER", "", 0},
        {"select {fn ucase('}' /* } */ + {d '2024-01-31'})} -- {fn ucase(",
         "select  UPPER('}' /* } */ +  '20240131') -- {fn ucase(", "", 0},
        {"{call p}",
         " EXEC p", "", 0},
        {"{call p( )}",
         " EXEC p ", "", 0},
        {"{call p(?, {fn ucase(?)} )}",
         " EXEC p ?,  UPPER(?) ", "", 2},
        {"{? = call p(?)}",
         " EXEC ? = p ?", "", 2},
        {"{ call  dbo.p  ( 1 , 'a)' ) }",
         " EXEC dbo.p 1 , 'a)' ", "", 0},
        {"{call p({fn mod({fn abs(1)}, 2)})}",
         " EXEC p  (( ABS(1))%(2))", "", 0},
        {"select * from {oj a LEFT OUTER JOIN b ON a.x = {fn ucase(b.y)}} where c = ?",
         "select * from  a LEFT OUTER JOIN b ON a.x =  UPPER(b.y) where c = ?", "", -1},
        {"select {fn ucase({x abc {fn lcase(y)}})}",
         "select  UPPER({x abc {fn lcase(y)}})", "", 0},
        {"select {fn ucase(--(*vendor(Microsoft),product(ODBC) fn lcase(x)*)--)}",
         "select  UPPER( LOWER(x))", "", 0},
        {"select {fn ucase(x); select 2",
         "", "42000", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string state;
        EXPECT_EQ(native(c.sql, &state), c.translated);
        EXPECT_EQ(state, c.state);
        if (c.markers < 0)
            continue;
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)c.sql, SQL_NTS)));
        SQLSMALLINT count = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLNumParams(s, &count)));
        EXPECT_EQ(count, c.markers);
        h.freeStatement(s);
    }
}

// A nest four times as deep takes about four times the work, not sixteen:
// each level costs its own ends, never a pass over the levels inside it.
TEST_F(SybEscapeDepth, TranslationGrowsWithTheNestsDepthNotItsSquare)
{
    connectSa("escapes");
    struct Case {
        const char* name;
        std::string open, inner, close;
    };
    const Case cases[] = {
        {"scalar functions", "{fn ucase(", "'a'", ")}"},
        {"calls", "{call p(", "1", ")}"},
        {"outer joins", "{oj ", "a LEFT OUTER JOIN b ON a.x = b.x", "}"},
        // Clauses that reorder or check their arguments, in their last and
        // their first argument.
        {"concat", "{fn concat('x', ", "'a'", ")}"},
        {"concat's first argument", "{fn concat(", "'a'", ", 'x')}"},
        {"mod", "{fn mod(", "1", ", 7)}"},
        {"left", "{fn left(", "'abc'", ", 2)}"},
        {"convert", "{fn convert(", "x", ", SQL_CHAR)}"},
        {"timestampadd", "{fn timestampadd(SQL_TSI_DAY, 1, ", "d", ")}"},
        {"timestampdiff", "{fn timestampdiff(SQL_TSI_DAY, ", "d", ", e)}"},
        {"a date part", "{fn quarter(", "d", ")}"},
        {"julian_day", "{fn julian_day(", "d", ")}"},
        {"the vendor form", "--(*vendor(Microsoft),product(ODBC) fn ucase(", "'a'", ")*)--"},
        {"concat in the vendor form", "--(*vendor(Microsoft),product(ODBC) fn concat('x', ", "'a'", ")*)--"},
        {"calls of a quoted name", "{call \"p\"(", "1", ")}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cost = [&](int depth) {
            const std::string sql = "select " + nest(c.open, c.inner, c.close, depth);
            std::string state;
            EXPECT_NE(native(sql, &state), "");
            EXPECT_EQ(state, "");
            return timebounds::bestCpuSeconds([&] {
                for (int i = 0; i < 10; ++i)
                    native(sql, &state);
            });
        };
        const double small = cost(256);
        const double large = cost(1024);
        // Linear work gives a ratio of about 4 and the square 16; the wide
        // margin is for the calls' fixed costs and a busy machine.
        EXPECT_LT(large, 9 * small) << "256 deep: " << small << " s, 1024 deep: " << large << " s";
    }
}

} // namespace
