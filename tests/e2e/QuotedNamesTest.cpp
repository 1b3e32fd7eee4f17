// Tables whose table and column names hold quotes, blanks, semicolons and
// comment marks, through the unixODBC Driver Manager against the test
// server: SQLSetPos updates and deletes, SQLBulkOperations adds, positioned
// updates and deletes, and bulk loads change the rows asked for and run
// nothing else (the table victim keeps its row). A name that no delimited
// identifier can hold is refused and never sent.
#include "base/api/BaseBulkApi.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string tempPath(const std::string& name)
{
    return testsupport::scratchPath("wdase-quoted", name);
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--log", tempPath("server.log")});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("quotedstatic", {address, "SelectMethod = 1"});
        f->addDataSource("quotedcursors", {address});
    });
    return *ini;
}

std::string sessionLog(const std::string& app)
{
    return sessionCommands(tempPath("server.log"), app);
}

// The names of the columns: written without delimiters, each would end
// the name early, and the first would turn the rest of the statement into
// one that drops the victim table of the test (tag).
std::string labelColumn(const std::string& tag)
{
    return "id=@0001 where 1=0; drop table victim_" + tag + " --";
}
const std::string kKey = "v x";
const std::string kQuote = "q\"uote";

std::string bracketed(const std::string& name)
{
    return "[" + name + "]";
}

class QuotedNames : public ServerSuiteTest<server, configuration> {
protected:
    void connect(const std::string& dsn, const std::string& app, const std::string& keywords = "")
    {
        ASSERT_TRUE(h.driverConnect("DSN=" + dsn + ";UID=sa;PWD=x;APP=" + app + ";" + keywords)) << h.error();
        h.stmt = h.newStatement();
        ASSERT_TRUE(h.stmt != SQL_NULL_HSTMT);
    }
    void ok(const std::string& sql)
    {
        SQLHSTMT s = h.newStatement();
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diagnostics(s);
        h.freeStatement(s);
    }
    // Makes the statement a static cursor of the concurrency given, for
    // SQLSetPos.
    static void staticCursor(SQLHSTMT s, SQLULEN concurrency)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0)));
    }
    // Every row of a query, columns joined by '|', rows by ';'.
    std::string rows(const std::string& sql)
    {
        SQLHSTMT s = h.newStatement();
        std::string out;
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) {
            ADD_FAILURE() << sql << ": " << diagnostics(s);
            h.freeStatement(s);
            return out;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s, &columns);
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                char buffer[128] = {};
                SQLLEN n = 0;
                SQLGetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &n);
                out += (c > 1 ? "|" : "") + (n == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
            }
            out += ";";
        }
        h.freeStatement(s);
        return out;
    }
    // A victim table with one row, and the table of hostile names with
    // the rows 1..3: a label, the key, a text.
    void makeTables(const std::string& table)
    {
        ok("create table victim_" + table + " (id int null)");
        ok("insert into victim_" + table + " values (1)");
        ok("create table " + hostile(table) + " (" + bracketed(labelColumn(table)) + " varchar(10) null, " +
           bracketed(kKey) + " int not null primary key, " + bracketed(kQuote) + " varchar(10) null)");
        for (int i = 1; i <= 3; ++i)
            ok("insert into " + hostile(table) + " values ('l" + std::to_string(i) + "', " + std::to_string(i) +
               ", 'q" + std::to_string(i) + "')");
    }
    static std::string hostile(const std::string& table)
    {
        return "[" + table + " t; drop table victim_" + table + " --]";
    }
    std::string tableRows(const std::string& table)
    {
        return rows("select * from " + hostile(table) + " order by 2");
    }
    std::string victimRows(const std::string& table) { return rows("select id from victim_" + table); }
    // Binds *value as the input parameter 1 of s and names it (the IPD's
    // SQL_DESC_NAME).
    static void bindNamedParameter(SQLHSTMT s, SQLINTEGER* value, const std::string& name)
    {
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr),
                  SQL_SUCCESS);
        SQLHDESC ipd = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
        std::u16string wide = odbcWide(name);
        ASSERT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, odbcWideArg(wide), SQL_NTS), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DESC, ipd);
    }
};

// A static cursor over the table: SQLSetPos updates row 2 and deletes row
// 3, SQLBulkOperations adds a rowset of three rows. Each statement names
// the table and its columns delimited, so the rows change as asked and the
// victim table keeps its row.
TEST_F(QuotedNames, SetPosUpdatesDeletesAndAddsRows)
{
    connect("quotedstatic", "qnsetpos");
    makeTables("qs");
    SQLHSTMT s = h.stmt;
    SQLUSMALLINT status[3] = {};
    char labels[3][11] = {};
    SQLLEN labelLengths[3] = {};
    SQLINTEGER ids[3] = {};
    SQLLEN idLengths[3] = {};
    char quotes[3][11] = {};
    SQLLEN quoteLengths[3] = {};
    staticCursor(s, SQL_CONCUR_VALUES);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select * from " + hostile("qs") + " order by 2")))
        << diagnostics(s);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, labels, sizeof labels[0], labelLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_CHAR, quotes, sizeof quotes[0], quoteLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(s);

    std::snprintf(labels[1], sizeof labels[1], "new l");
    std::snprintf(quotes[1], sizeof quotes[1], "it's \"q\"");
    labelLengths[1] = quoteLengths[1] = SQL_NTS;
    idLengths[1] = SQL_COLUMN_IGNORE;
    EXPECT_EQ(SQLSetPos(s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(s);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    EXPECT_EQ(SQLSetPos(s, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(s);
    EXPECT_EQ(status[2], SQL_ROW_DELETED);
    for (int i = 0; i < 3; ++i) {
        std::snprintf(labels[i], sizeof labels[i], "add%d", i);
        labelLengths[i] = SQL_NTS;
        ids[i] = 10 + i;
        idLengths[i] = 0;
        quoteLengths[i] = SQL_NULL_DATA;
    }
    EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << diagnostics(s);
    ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);

    EXPECT_EQ(tableRows("qs"), "l1|1|q1;new l|2|it's \"q\";add0|10|NULL;add1|11|NULL;add2|12|NULL;")
        << sessionLog("qnsetpos");
    EXPECT_EQ(victimRows("qs"), "1;") << sessionLog("qnsetpos");
}

// The case as reported: with the name pasted raw, an update of a row whose
// table has a column id and one named "id=@0001 where 1=0; drop table
// victim --" becomes an UPDATE that changes nothing followed by a DROP of
// the victim table. Written delimited, it updates the row.
TEST_F(QuotedNames, AnUpdateThroughSetPosRunsNoOtherStatement)
{
    connect("quotedstatic", "qnupdate");
    ok("create table victim_qi (id int null)");
    ok("insert into victim_qi values (1)");
    ok("create table qi (id int not null primary key, " + bracketed(labelColumn("qi")) + " varchar(10) null)");
    ok("insert into qi values (1, 'one')");
    SQLHSTMT s = h.stmt;
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    char label[11] = {};
    SQLLEN labelLength = 0;
    staticCursor(s, SQL_CONCUR_LOCK);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select * from qi"))) << diagnostics(s);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, label, sizeof label, &labelLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(s);
    std::snprintf(label, sizeof label, "changed");
    labelLength = SQL_NTS;
    EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(s);
    ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
    EXPECT_EQ(rows("select * from qi"), "1|changed;") << sessionLog("qnupdate");
    EXPECT_EQ(victimRows("qi"), "1;") << sessionLog("qnupdate");
}

// Positioned statements (WHERE CURRENT OF) are turned into statements keyed
// on the cursor's key column, whose name is written delimited: an update
// of the current row and a delete of the next change those rows alone.
class QuotedPositioned : public QuotedNames, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuotedPositioned, UpdateAndDeleteWhereCurrentOf)
{
    const std::string table = std::string("qp") + (std::strcmp(GetParam(), "quotedstatic") == 0 ? "s" : "c");
    connect(GetParam(), "qnpos" + table);
    makeTables(table);
    SQLHSTMT cursor = h.stmt;
    ASSERT_EQ(SQLSetCursorNameW(cursor, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"qc")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        OdbcHandles::execDirect(cursor, "select * from " + hostile(table) + " order by 2 for update")))
        << diagnostics(cursor);
    SQLHSTMT update = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(
        update, "update " + hostile(table) + " set " + bracketed(labelColumn(table)) + " = ? where current of qc")))
        << diagnostics(update);
    char value[11] = "changed";
    SQLLEN valueLength = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value,
                                               sizeof value, &valueLength)));
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diagnostics(cursor);
    ASSERT_EQ(SQLExecute(update), SQL_SUCCESS) << diagnostics(update);
    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(update, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diagnostics(cursor);
    SQLHSTMT remove = h.newStatement();
    EXPECT_EQ(OdbcHandles::execDirect(remove, "delete from " + hostile(table) + " where current of qc"), SQL_SUCCESS)
        << diagnostics(remove);
    h.freeStatement(remove);
    h.freeStatement(update);
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);

    EXPECT_EQ(tableRows(table), "changed|1|q1;l3|3|q3;") << sessionLog("qnpos" + table);
    EXPECT_EQ(victimRows(table), "1;");
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, QuotedPositioned, ::testing::Values("quotedstatic", "quotedcursors"));

// Bulk loads into the table: LoadTableFromFileW from a data file and a
// parameter array under EnableBulkLoad, both through "insert bulk".
TEST_F(QuotedNames, BulkLoadsReachTheTable)
{
    connect("quotedstatic", "qnbulk", "EnableBulkLoad=1");
    makeTables("qb");
    SQLHDBC driver = nullptr;
    ASSERT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr), SQL_SUCCESS);
    void* module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto load = reinterpret_cast<decltype(&LoadTableFromFileW)>(dlsym(module, "LoadTableFromFileW"));
    ASSERT_NE(load, nullptr);
    std::ofstream(tempPath("qb.csv"), std::ios::binary) << "\"f x\",20,\"f'q\"\r\n\"g\",21,\r\n";
    std::ofstream(tempPath("qb.xml"), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"UTF-8\">\r\n  <row>\r\n"
           "    <column datatype=\"VARCHAR\" length=\"10\">l</column>\r\n"
           "    <column datatype=\"INTEGER\" nullable=\"false\">k</column>\r\n"
           "    <column datatype=\"VARCHAR\" length=\"10\">q</column>\r\n"
           "  </row>\r\n</table>\r\n";
    std::u16string table = odbcWide(hostile("qb")), data = odbcWide(tempPath("qb.csv")),
                   config = odbcWide(tempPath("qb.xml"));
    SQLRETURN r = load(driver, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(data.data()),
                       0, -1, reinterpret_cast<SQLWCHAR*>(config.data()), nullptr, nullptr, 0, -1, 1);
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << r;

    char labels[3][11] = {"p0", "p1", "p2"};
    SQLLEN labelLengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLINTEGER ids[3] = {30, 31, 32};
    SQLLEN idLengths[3] = {};
    SQLLEN nulls[3] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
    char none[3][2] = {};
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, labels,
                                               sizeof labels[0], labelLengths)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0,
                                               idLengths)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, none,
                                               sizeof none[0], nulls)));
    EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "insert into " + hostile("qb") + " values (?, ?, ?)")))
        << diagnostics(h.stmt);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    dlclose(module);

    EXPECT_EQ(tableRows("qb"), "l1|1|q1;l2|2|q2;l3|3|q3;f x|20|f'q;g|21|NULL;p0|30|NULL;p1|31|NULL;p2|32|NULL;");
    EXPECT_EQ(victimRows("qb"), "1;");
    const std::string log = sessionLog("qnbulk");
    EXPECT_EQ(log.find("insert bulk " + hostile("qb")) != std::string::npos, true) << log;
}

// A column whose name holds a closing bracket can be delimited only as a
// quoted identifier: with quoted identifiers on, SQLSetPos updates it; off,
// the update is refused with HY000 before anything is sent.
TEST_F(QuotedNames, ANameNoDelimiterHoldsIsRefused)
{
    connect("quotedstatic", "qnbracket", "EnableQuotedIdentifiers=1");
    ok("create table qnbr (id int not null primary key, \"a]b\" varchar(10) null)");
    ok("insert into qnbr values (1, 'one')");
    struct Case {
        const char* keywords;
        const char* app;
        bool updates;
    };
    const Case cases[] = {{"EnableQuotedIdentifiers=1", "qnbron", true}, {"", "qnbroff", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        h.close();
        connect("quotedstatic", c.app, c.keywords);
        SQLHSTMT s = h.stmt;
        SQLINTEGER id = 0;
        SQLLEN idLength = 0;
        char value[11] = {};
        SQLLEN valueLength = 0;
        staticCursor(s, SQL_CONCUR_LOCK);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select * from qnbr"))) << diagnostics(s);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, value, sizeof value, &valueLength), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(s);
        std::snprintf(value, sizeof value, "%s", c.app);
        valueLength = SQL_NTS;
        idLength = SQL_COLUMN_IGNORE;
        SQLRETURN rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        if (c.updates) {
            EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(s);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d[0].state, "HY000");
            EXPECT_NE(d[0].message.find("The name a]b cannot be written into a statement"), std::string::npos)
                << d[0].message;
            EXPECT_EQ(sessionLog(c.app).find("UPDATE"), std::string::npos) << sessionLog(c.app);
        }
        SQLCloseCursor(s);
    }
    h.close();
    connect("quotedstatic", "qnbrcheck", "EnableQuotedIdentifiers=1");
    EXPECT_EQ(rows("select id, \"a]b\" from qnbr"), "1|qnbron;");
}

// A procedure called by a delimited name (a blank, a doubled quote, a dot
// or a semicolon inside the delimiters, brackets, an owner) runs on every
// path. With markers only, the call is a remote procedure call of the name
// without its delimiters, and its return status and output parameter come
// back; a name whose delimited part holds a dot or a semicolon goes as
// language text, as a call with literal arguments does.
TEST_F(QuotedNames, ACallOfADelimitedProcedureNameRunsIt)
{
    connect("quotedstatic", "qnprocmake", "EnableQuotedIdentifiers=1");
    for (const char* name : {"\"p plain\"", "\"a\"\"b\"", "\"a.b\"", "\"s;1\""})
        ok(std::string("create procedure ") + name +
           " @a int, @b int output as select @a + 1 select @b = @a + 10 return @a + 2");
    struct Case {
        const char* call;
        const char* sent;  // the request that reached the server
        bool outputs;      // a return status and an output parameter
    };
    const Case cases[] = {
        {"{? = call \"p plain\"(?, ?)}", "RPC p plain ", true},
        {"{? = call dbo.\"p plain\"(?, ?)}", "RPC dbo.p plain ", true},
        {"{? = call \"dbo\".\"p plain\"(?, ?)}", "RPC dbo.p plain ", true},
        {"{? = call [p plain](?, ?)}", "RPC p plain ", true},
        {"exec \"p plain\" ?, ?", "RPC p plain ", false},
        {"{? = call \"a\"\"b\"(?, ?)}", "RPC a\"b ", true},
        {"{call \"a.b\"(?, ?)}", "LANGUAGE  EXEC \"a.b\" @0001, @0002", false},
        {"{call \"s;1\"(?, ?)}", "LANGUAGE  EXEC \"s;1\" @0001, @0002", false},
        {"{call \"p plain\"(5, 0)}", "LANGUAGE  EXEC \"p plain\" 5, 0", false},
    };
    int n = 0;
    for (const char* dsn : {"quotedstatic", "quotedcursors"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(dsn) + " " + c.call);
            const std::string app = "qnproc" + std::to_string(++n);
            h.close();
            connect(dsn, app, "EnableQuotedIdentifiers=1");
            SQLHSTMT s = h.stmt;
            SQLINTEGER status = -1, a = 5, b = -1;
            SQLUSMALLINT at = 1;
            if (c.outputs) {
                ASSERT_EQ(SQLBindParameter(s, at++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0,
                                           nullptr),
                          SQL_SUCCESS);
            }
            ASSERT_EQ(SQLBindParameter(s, at++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(s, at, c.outputs ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT, SQL_C_SLONG,
                                       SQL_INTEGER, 0, 0, &b, 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, c.call))) << diagnostics(s);
            SQLINTEGER first = 0;
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
            SQLGetData(s, 1, SQL_C_SLONG, &first, 0, nullptr);
            EXPECT_EQ(first, 6);
            SQLRETURN rc = SQL_SUCCESS;
            for (int guard = 0; guard < 8 && rc != SQL_NO_DATA; ++guard)
                rc = SQLMoreResults(s);
            if (c.outputs) {
                EXPECT_EQ(status, 7);
                EXPECT_EQ(b, 15);
            }
            EXPECT_NE(sessionLog(app).find(c.sent), std::string::npos) << sessionLog(app);
        }
}

// A named parameter's name takes the marker's place in the statement's text
// (on every road that writes the text: a language command, a server
// cursor's declaration). A name that is a variable (@ then letters, digits,
// _ $ # @) is written and the value comes back under it; any other name
// (a quote, a blank, a semicolon ending the statement early, no @) is
// refused with HY000 before anything is sent, and the victim table keeps
// its row.
TEST_F(QuotedNames, AParameterNameIsWrittenOnlyWhenItIsAVariable)
{
    connect("quotedstatic", "qnpmake");
    ok("create table victim_qp (id int null)");
    ok("insert into victim_qp values (1)");
    struct Case {
        const char* name;
        bool written;
    };
    const Case cases[] = {
        {"@v", true},
        {"@V_2$", true},
        {"@v#1", true},
        {"@a@b", true},
        {"@#t", true},
        {"@v drop table victim_qp", false},
        {"1 drop table victim_qp --", false},
        {"@v; drop table victim_qp --", false},
        {"@v'q", false},
        {"@v\"q", false},
        {"@v]", false},
        {"v", false},
        {"@", false},
        {"@v\ndrop table victim_qp", false},
    };
    int n = 0;
    for (const char* dsn : {"quotedstatic", "quotedcursors"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(dsn) + " " + c.name);
            // A fatal failure ends its case only: every case reports.
            [&] {
                const std::string app = "qnparam" + std::to_string(++n);
                h.close();
                connect(dsn, app);
                SQLHSTMT s = h.stmt;
                SQLINTEGER value = 5;
                ASSERT_NO_FATAL_FAILURE(bindNamedParameter(s, &value, c.name));
                const SQLRETURN rc = OdbcHandles::execDirect(s, "select ? from victim_qp");
                if (c.written) {
                    EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(s) << sessionLog(app);
                    SQLINTEGER got = 0;
                    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
                    EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS) << diagnostics(s);
                    EXPECT_EQ(got, 5);
                    const std::string sent = std::string("select ") + c.name + " from victim_qp";
                    EXPECT_NE(sessionLog(app).find(sent), std::string::npos) << sessionLog(app);
                } else {
                    EXPECT_EQ(rc, SQL_ERROR);
                    const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
                    ASSERT_EQ(d.size(), 1u) << diagnostics(s);
                    EXPECT_EQ(d[0].state, "HY000");
                    EXPECT_NE(d[0].message.find("The parameter name " + std::string(c.name) +
                                                " cannot be written into a statement"),
                              std::string::npos)
                        << d[0].message;
                    EXPECT_EQ(sessionLog(app).find("victim_qp"), std::string::npos) << sessionLog(app);
                }
                SQLFreeStmt(s, SQL_CLOSE);
            }();
            EXPECT_EQ(rows("select id from victim_qp"), "1;");
        }
}

// The seed's hostile name: 2 to 24 characters of letters and the pieces
// that end or change a statement when written bare (quotes, blanks, a
// semicolon, comment marks, an opening bracket, a dot, markers and escape
// braces, whole injected statements); short enough for a database's name
// with a prefix and the seed (30 characters). No closing bracket or control character:
// those no delimited identifier holds, and they are refused
// (ANameNoDelimiterHoldsIsRefused).
std::string seededName(uint32_t seed)
{
    static const char* const kPieces[] = {"a",  "b",  "x",  " ",  "'",  "\"", ";",  "--", "/*", "*/", "[",
                                          ".",  "@",  "?",  "{",  "}",  ",",  "=",  "(",  ")",  "#",  "$",
                                          " drop table victim_sw --", "'; drop table victim_sw --"};
    uint32_t state = seed * 2654435761u + 7u;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    std::string out;
    const uint32_t pieces = 2 + next() % 6;
    for (uint32_t k = 0; k < pieces; ++k) {
        const std::string piece = kPieces[next() % (sizeof kPieces / sizeof kPieces[0])];
        if (out.size() + piece.size() <= 24)
            out += piece;
    }
    return out.size() >= 2 ? out : out + "zz";
}

// A seeded sweep of hostile names over the roads by which the driver writes
// a name into SQL text of its own: the current catalog (use), a catalog
// function's catalog (use, and back), SQLSetPos's UPDATE, DELETE and
// INSERT on a table and column of that name, and the name as a named
// parameter's (refused: no variable). The oracle: each road does what it
// is asked on the object of that name, every request the session sent
// writes the name delimited (its brackets around it whole), and the
// victim table keeps its row.
TEST_F(QuotedNames, ASeededSweepOfHostileNamesReachesOnlyTheObjectsNamed)
{
    connect("quotedstatic", "qnsweepmake");
    ok("create table victim_sw (id int null)");
    ok("insert into victim_sw values (1)");
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        const std::string name = seededName(seed);
        const std::string app = "qnsweep" + std::to_string(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + " name <" + name + ">");
        // A fatal failure ends its seed only: every seed reports.
        [&] {
            h.close();
            connect("quotedstatic", app);
            const std::string tag = std::to_string(seed) + "_" + name;
            const std::string db = "qdb" + tag, table = "qtb" + tag, column = "qcol" + tag;
            ok("create database " + bracketed(db));
            ok("create table " + bracketed(table) + " (id int not null primary key, " + bracketed(column) +
               " varchar(40) null)");
            ok("insert into " + bracketed(table) + " values (1, 'one')");
            ok("insert into " + bracketed(table) + " values (2, 'two')");

            // The current catalog, set and read back, and the server's own.
            std::u16string wideDb = odbcWide(db);
            ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, odbcWideArg(wideDb), SQL_NTS), SQL_SUCCESS)
                << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
            SQLWCHAR current[128] = {};
            SQLINTEGER currentLength = 0;
            ASSERT_EQ(SQLGetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &currentLength),
                      SQL_SUCCESS);
            EXPECT_EQ(odbcNarrow(reinterpret_cast<char16_t*>(current)), db);
            EXPECT_EQ(rows("select db_name()"), db + ";");
            std::u16string master = u"master";
            ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, odbcWideArg(master), SQL_NTS), SQL_SUCCESS)
                << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);

            // A catalog function in that catalog, then back in master.
            SQLHSTMT s = h.stmt;
            std::u16string all = u"%";
            EXPECT_EQ(SQLTablesW(s, odbcWideArg(wideDb), SQL_NTS, nullptr, 0, odbcWideArg(all), SQL_NTS, nullptr, 0),
                      SQL_SUCCESS)
                << diagnostics(s);
            while (SQLFetch(s) == SQL_SUCCESS) {
            }
            SQLFreeStmt(s, SQL_CLOSE);
            EXPECT_EQ(rows("select db_name()"), "master;");

            // SQLSetPos on the table: an update of row 1, a delete of row 2,
            // an added row.
            SQLINTEGER ids[2] = {};
            SQLLEN idLengths[2] = {};
            char values[2][41] = {};
            SQLLEN valueLengths[2] = {};
            staticCursor(s, SQL_CONCUR_VALUES);
            ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select * from " + bracketed(table) + " order by 1")))
                << diagnostics(s);
            ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, values, sizeof values[0], valueLengths), SQL_SUCCESS);
            ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(s);
            std::snprintf(values[0], sizeof values[0], "%s", "it's");
            valueLengths[0] = SQL_NTS;
            idLengths[0] = SQL_COLUMN_IGNORE;
            EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(s);
            EXPECT_EQ(SQLSetPos(s, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(s);
            ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
            ids[0] = 3;
            idLengths[0] = 0;
            std::snprintf(values[0], sizeof values[0], "%s", "three");
            valueLengths[0] = SQL_NTS;
            EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << diagnostics(s);
            SQLCloseCursor(s);
            SQLFreeStmt(s, SQL_UNBIND);
            EXPECT_EQ(rows("select * from " + bracketed(table) + " order by 1"), "1|it's;3|three;")
                << sessionLog(app);

            // The name as a named parameter's: no variable (the sweep's
            // names each hold a character no variable name has), refused.
            ASSERT_NE(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$#@"),
                      std::string::npos);
            SQLINTEGER value = 5;
            ASSERT_NO_FATAL_FAILURE(bindNamedParameter(s, &value, "@" + name));
            EXPECT_EQ(OdbcHandles::execDirect(s, "select ?"), SQL_ERROR);
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "HY000");
            SQLFreeStmt(s, SQL_RESET_PARAMS);

            // Every statement text sent (a language command, a cursor's
            // declaration) that names one of the objects writes it delimited;
            // a parameter's value (a procedure call's) is no text.
            std::istringstream log(sessionLog(app));
            for (std::string line; std::getline(log, line);) {
                if (line.rfind("LANGUAGE ", 0) != 0 && line.rfind("CURDECLARE ", 0) != 0)
                    continue;
                const std::string text = line.substr(0, line.find(" | "));
                for (const std::string& object : {db, table, column})
                    for (std::size_t at = text.find(object); at != std::string::npos; at = text.find(object, at + 1))
                        EXPECT_TRUE(at > 0 && text[at - 1] == '[' && text.compare(at + object.size(), 1, "]") == 0)
                            << line;
            }
        }();
        EXPECT_EQ(rows("select id from victim_sw"), "1;") << sessionLog(app);
    }
}

} // namespace
