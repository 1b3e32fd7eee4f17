// The catalog functions through the unixODBC Driver Manager against the
// project's test server, for what pyodbc cannot reach: ODBC 2 applications
// (type codes and foreign-key rules), privileges with their "ALL" expansion
// and the "_SYSTEM" grantor, argument normalisation and its errors, unknown
// catalogs, SQLGetTypeInfo errors, and the state rules of a catalog call.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string tempPath(const std::string& name)
{
    return testsupport::scratchPath("wdase-cat", name);
}

TestServer* startServer(const std::vector<std::string>& args)
{
    return startSuiteServer(args);
}

TestServer& server()
{
    static TestServer* s = startServer({"--log", tempPath("server.log")});
    return *s;
}

// A server before 12.0: table privileges as flags.
TestServer& oldServer()
{
    static TestServer* s = startServer({"--version", "11.9"});
    return *s;
}

// The commands of the session that logged in with the application name.
std::vector<std::string> sessionLog(const std::string& app)
{
    return sessionCommandLines(tempPath("server.log"), app);
}

// The log lines that begin with prefix.
std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybcat", {address, "SelectMethod = 1"});
        f->addDataSource("sybcatold", {"NetworkAddress = 127.0.0.1," + std::to_string(oldServer().port())});
    });
    return *ini;
}

std::u16string w(const std::string& s)
{
    return odbcWide(s);
}

class SybCatalog : public ServerSuiteTest<server, configuration> {
protected:
    static void TearDownTestSuite()
    {
        ServerSuiteTest::TearDownTestSuite();
        delete &oldServer();
    }
    // Connects to the data source dsn with the application name app (the
    // server log tells its session by it) and further keywords.
    void open(SQLINTEGER version, const std::string& app = "", const std::string& keywords = "",
              const std::string& dsn = "sybcat")
    {
        checkSuite();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(h.openEnvironment(version)) << h.error();
        if (app.empty())
            ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
        else
            ASSERT_TRUE(h.driverConnect("DSN=" + dsn + ";UID=sa;PWD=x;APP=" + app + ";" + keywords)) << h.error();
        stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
        static bool made = false;
        if (!made) {
            made = true;
            for (const char* sql :
                 {"create table cat_a (id int not null primary key, v varchar(10) null)",
                  "create table cat_b (bid int not null primary key, aid int null references cat_a (id))",
                  "create table cat_t (t time null, u unichar(10) null, n numeric(10,2) null, x text null)",
                  "create procedure cat_dir @a int, @b decimal(10,2) output, @c varchar(10) out as select @a"}) {
                ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << sql << h.stmtState(stmt);
                SQLFreeStmt(stmt, SQL_CLOSE);
            }
        }
    }

    // Every row's columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(SQLSMALLINT columns)
    {
        std::vector<std::vector<std::string>> out;
        // The result set's columns, as SQLNumResultCols and the IRD's count
        // give them (not the columns of the driver's own query under it).
        SQLSMALLINT described = -1, counted = -1;
        SQLHDESC ird = nullptr;
        EXPECT_EQ(SQLNumResultCols(stmt, &described), SQL_SUCCESS) << h.stmtState(stmt);
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &counted, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
        EXPECT_EQ(described, columns);
        EXPECT_EQ(counted, columns) << "the IRD's count";
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::vector<std::string> row;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLWCHAR buffer[300] = {};
                SQLLEN length = 0;
                SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_WCHAR, buffer, sizeof buffer, &length);
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << c << ": " << h.stmtState(stmt);
                row.push_back(length == SQL_NULL_DATA ? "NULL"
                                                      : odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(buffer))));
            }
            out.push_back(row);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_F(SybCatalog, ForeignKeyRulesAndDateCodesByOdbcVersion)
{
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        open(version);
        std::u16string pk = w("cat_a");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(pk), SQL_NTS, nullptr, 0,
                                                  nullptr, 0, nullptr, 0)))
            << h.stmtState(stmt);
        auto fk = rows(14);
        ASSERT_EQ(fk.size(), 1u);
        EXPECT_EQ(fk[0][6], "cat_b");
        // The server's SQL_RESTRICT is SQL_NO_ACTION in ODBC 3 and SQL_RESTRICT
        // in ODBC 2, for both rules alike.
        const char* rule = version == SQL_OV_ODBC2 ? "1" : "3";
        EXPECT_EQ(fk[0][9], rule);
        EXPECT_EQ(fk[0][10], rule);
        // The constraint's name and the referenced key's; not deferrable.
        EXPECT_EQ(fk[0][11].rfind("cat_b_aid_", 0), 0u) << fk[0][11];
        EXPECT_NE(fk[0][12], "NULL");
        EXPECT_EQ(fk[0][13], "7");

        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfoW(stmt, version == SQL_OV_ODBC2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP)))
            << h.stmtState(stmt);
        auto types = rows(19);
        ASSERT_FALSE(types.empty());
        for (const auto& t : types) {
            EXPECT_EQ(t[1], version == SQL_OV_ODBC2 ? "11" : "93");
            EXPECT_EQ(t[15], "9");
            EXPECT_EQ(t[16], "3");
        }
        std::u16string table = w("cat_a");
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0)));
        EXPECT_EQ(rows(18).size(), 2u);
        h.close();
    }
}

TEST_F(SybCatalog, PrivilegesExpandAllAndNameTheSystemGrantor)
{
    open(SQL_OV_ODBC3);
    std::u16string table = w("cat_a");
    std::u16string column = w("v");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS,
                                                   odbcWideArg(column), SQL_NTS)))
        << h.stmtState(stmt);
    auto cp = rows(8);
    ASSERT_EQ(cp.size(), 4u);
    const char* expected[] = {"INSERT", "REFERENCES", "SELECT", "UPDATE"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cp[i][3], "v");
        EXPECT_EQ(cp[i][4], "_SYSTEM");
        EXPECT_EQ(cp[i][6], expected[i]);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS)));
    auto tp = rows(7);
    ASSERT_EQ(tp.size(), 5u);
    const char* tableExpected[] = {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(tp[i][3], "dbo");  // no grantor fix for table privileges
        EXPECT_EQ(tp[i][5], tableExpected[i]);
    }
    // A column privilege call needs a table name.
    EXPECT_EQ(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "HY009");
}

TEST_F(SybCatalog, ArgumentNormalisationAndItsErrors)
{
    open(SQL_OV_ODBC3);
    // A catalog name longer than the data source allows.
    std::u16string longCatalog = w(std::string(31, 'c'));
    std::u16string table = w("cat_a");
    EXPECT_EQ(SQLTablesW(stmt, odbcWideArg(longCatalog), SQL_NTS, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0),
              SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "HY090");
    // An unknown catalog: an empty result and no diagnostic.
    std::u16string unknown = w("nosuchdb");
    ASSERT_EQ(SQLTablesW(stmt, odbcWideArg(unknown), SQL_NTS, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_TRUE(rows(5).empty());
    // The next call without a catalog is back in the connection's database.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0)))
        << OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt).front().message;
    EXPECT_EQ(rows(5).size(), 1u);
    // An escaped underscore matches only an underscore: the server sees the
    // pattern without the escape, the rows are filtered with it.
    std::u16string escaped = w("cat\\_a");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(escaped), SQL_NTS, nullptr, 0)));
    auto e = rows(5);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0][2], "cat_a");
    // SQL_ATTR_METADATA_ID: blanks dropped, the name taken as an identifier.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    std::u16string padded = w("  cat_a  ");
    std::u16string none = w("");
    std::u16string owner = w("dbo");
    std::u16string all = w("%");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS,
                                          odbcWideArg(padded), SQL_NTS, odbcWideArg(all), SQL_NTS)))
        << h.stmtState(stmt);
    // "%" is an identifier here, not a pattern: no column is named so.
    EXPECT_EQ(rows(18).size(), 0u);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS,
                                         odbcWideArg(padded), SQL_NTS, nullptr, 0)))
        << h.stmtState(stmt);
    auto t = rows(5);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0][2], "cat_a");
    // A NULL name is refused under SQL_ATTR_METADATA_ID.
    EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "HY009");
}

TEST_F(SybCatalog, TypeInfoErrorsAndCallStateRules)
{
    open(SQL_OV_ODBC3);
    EXPECT_EQ(SQLGetTypeInfoW(stmt, 200), SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "HY004");
    EXPECT_EQ(SQLGetTypeInfoW(stmt, -150), SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "HYC00");
    // A known type the server lacks: an empty result.
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_INTERVAL_DAY), SQL_SUCCESS);
    EXPECT_TRUE(rows(19).empty());
    // A catalog call on an open cursor is a cursor-state error.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES)));
    std::u16string table = w("cat_a");
    EXPECT_EQ(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(h.stmtState(stmt), "24000");
    SQLFreeStmt(stmt, SQL_CLOSE);
    // SQL_NO_NULLS: the row identifier from the unique index over NOT NULL
    // columns, without the server's special-columns procedure.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, odbcWideArg(table),
                                                 SQL_NTS, SQL_SCOPE_SESSION, SQL_NO_NULLS)))
        << h.stmtState(stmt);
    auto derived = rows(8);
    ASSERT_EQ(derived.size(), 1u);
    EXPECT_EQ(derived[0][0], "2");
    EXPECT_EQ(derived[0][1], "id");
    EXPECT_EQ(derived[0][2], "4");
    EXPECT_EQ(derived[0][3], "int");
    EXPECT_EQ(derived[0][7], "1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, odbcWideArg(table),
                                                 SQL_NTS, SQL_SCOPE_SESSION, SQL_NO_NULLS)));
    EXPECT_TRUE(rows(8).empty());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, odbcWideArg(table),
                                                 SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)));
    auto sc = rows(8);
    ASSERT_EQ(sc.size(), 1u);
    EXPECT_EQ(sc[0][1], "id");
    // Statistics turn ANSINULL off for the call only; later statements run.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS,
                                             SQL_INDEX_ALL, SQL_QUICK)))
        << h.stmtState(stmt);
    auto st = rows(13);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0][6], "0");
    EXPECT_EQ(st[0][5], "NULL");
    EXPECT_EQ(st[1][8], "id");
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select count(*) from cat_a")));
    EXPECT_EQ(rows(1).size(), 1u);
}

} // namespace

namespace {

TEST_F(SybCatalog, EachFunctionSendsItsProcedureAndNamedParameters)
{
    open(SQL_OV_ODBC3, "catrpc");
    std::u16string table = w("cat_a"), owner = w("dbo"), column = w("v"), proc = w("cat_dir");
    auto args = [&] { return odbcWideArg(table); };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, odbcWideArg(owner), SQL_NTS, args(), SQL_NTS,
                                          odbcWideArg(column), SQL_NTS)));
    rows(18);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS, nullptr, 0)));
    rows(5);
    std::u16string types = w("TABLE,'VIEW'");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS, odbcWideArg(types), SQL_NTS)));
    rows(5);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS, SQL_INDEX_UNIQUE, 0)));
    rows(13);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, args(), SQL_NTS,
                                                 SQL_SCOPE_SESSION, SQL_NULLABLE)));
    rows(8);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS, nullptr, 0)));
    rows(8);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS)));
    rows(7);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProceduresW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(proc), SQL_NTS)));
    rows(8);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(proc), SQL_NTS,
                                                   nullptr, 0)));
    rows(19);
    // The alternate procedures, with the key names.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS))) << h.stmtState(stmt);
        EXPECT_EQ(rows(6).size(), 1u);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, args(), SQL_NTS, nullptr, 0, nullptr, 0,
                                                  nullptr, 0)));
        EXPECT_EQ(rows(14).size(), 1u);
    }
    // The enumerations: catalogs, schemas, and the table types without a call.
    std::u16string all = w("%"), none = w("");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, odbcWideArg(all), SQL_NTS, odbcWideArg(none), SQL_NTS,
                                         odbcWideArg(none), SQL_NTS, nullptr, 0)));
    auto catalogs = rows(5);
    ASSERT_FALSE(catalogs.empty());
    EXPECT_EQ(catalogs[0][1], "NULL");
    EXPECT_TRUE(std::is_sorted(catalogs.begin(), catalogs.end()));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(all), SQL_NTS,
                                         odbcWideArg(none), SQL_NTS, nullptr, 0)));
    auto schemas = rows(5);
    ASSERT_EQ(schemas.size(), 1u);
    EXPECT_EQ(schemas[0], (std::vector<std::string>{"NULL", "dbo", "NULL", "NULL", "NULL"}));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(none), SQL_NTS,
                                         odbcWideArg(none), SQL_NTS, odbcWideArg(all), SQL_NTS)));
    auto kinds = rows(5);
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0][3], "SYSTEM TABLE");
    EXPECT_EQ(kinds[1][3], "TABLE");
    EXPECT_EQ(kinds[2][3], "VIEW");
    h.close();

    auto rpcs = linesStarting(sessionLog("catrpc"), "RPC sp_");
    rpcs.erase(std::remove(rpcs.begin(), rpcs.end(), "RPC sp_server_info"), rpcs.end());
    const std::vector<std::string> expected = {
        "RPC sp_columns @table_name='cat_a' @table_owner='dbo' @table_qualifier=NULL @column_name='v'",
        "RPC sp_tables @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL",
        "RPC sp_tables @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL @table_type=''TABLE','VIEW''",
        "RPC sp_statistics @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL @is_unique='Y'",
        "RPC sp_special_columns @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL @col_type='V'",
        "RPC sp_column_privileges @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL",
        "RPC sp_table_privileges @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL",
        "RPC sp_stored_procedures @sp_name='cat_dir' @sp_owner=NULL @sp_qualifier=NULL",
        "RPC sp_sproc_columns @procedure_name='cat_dir' @procedure_owner=NULL @procedure_qualifier=NULL",
        "RPC sp_odbc_primarykey @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL",
        "RPC sp_odbc_fkeys @pktable_name='cat_a' @pktable_owner=NULL @pktable_qualifier=NULL @fktable_name=NULL "
        "@fktable_owner=NULL @fktable_qualifier=NULL",
        "RPC sp_odbc_primarykey @table_name='cat_a' @table_owner=NULL @table_qualifier=NULL",
        "RPC sp_odbc_fkeys @pktable_name='cat_a' @pktable_owner=NULL @pktable_qualifier=NULL @fktable_name=NULL "
        "@fktable_owner=NULL @fktable_qualifier=NULL",
        "RPC sp_databases",
    };
    EXPECT_EQ(rpcs, expected);
    auto log = sessionLog("catrpc");
    std::string all_;
    for (const std::string& l : log)
        all_ += l + "\n";
    // Statistics turn ANSINULL off around their call; the schema list is a
    // fixed language text; the table types need no server call at all.
    EXPECT_NE(all_.find("set ANSINULL off"), std::string::npos) << all_;
    EXPECT_EQ(linesStarting(log, "LANGUAGE sp_tables '', '%', '', ''").size(), 1u) << all_;
    EXPECT_EQ(rpcs.size() + linesStarting(log, "LANGUAGE sp_tables").size(), expected.size() + 1);
}

// A text executed on the handle after a catalog function is described by
// its own result: the IRD counts its columns (none for a count), as
// SQLNumResultCols says.
TEST_F(SybCatalog, TheNextTextOnTheHandleIsDescribedByItsOwnColumns)
{
    open(SQL_OV_ODBC3);
    SQLHDESC ird = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    std::u16string table = w("cat_a");
    const struct {
        const char* sql;
        SQLSMALLINT columns;
    } cases[] = {{"update cat_a set v = v where id < 0", 0}, {"select id, v from cat_a", 2}};
    for (const auto& c : cases) {
        for (bool closed : {true, false}) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0)));
            if (closed)
                ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
            else
                rows(5);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, c.sql)) || !c.columns) << c.sql << h.stmtState(stmt);
            SQLSMALLINT described = -1, counted = -1;
            EXPECT_EQ(SQLNumResultCols(stmt, &described), SQL_SUCCESS);
            EXPECT_EQ(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &counted, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS)
                << h.stmtState(stmt);
            EXPECT_EQ(described, c.columns) << c.sql;
            EXPECT_EQ(counted, c.columns) << c.sql << (closed ? " after a close" : " after its rows");
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
}

// SQLProcedureColumns: numbering (the return value 0, the parameters from 1)
// and the direction of each parameter, from the procedure's source text
// (EnableSPColumnTypes 1), from the server's direction column (2), or as the
// server reports it (0).
TEST_F(SybCatalog, ProcedureColumnDirectionsAndNumbering)
{
    struct Case {
        const char* keywords;
        const char* directions[4];
    } cases[] = {
        {"", {"5", "1", "2", "2"}},
        {"DescribeOutputParamsAsInOut=0", {"5", "1", "4", "4"}},
        {"EnableSPColumnTypes=2", {"5", "1", "2", "2"}},
        {"EnableSPColumnTypes=2;DescribeOutputParamsAsInOut=0", {"5", "1", "4", "4"}},
        {"EnableSPColumnTypes=0", {"5", "0", "0", "0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string app = "catdir" + std::to_string(n++);
        open(SQL_OV_ODBC3, app, c.keywords);
        std::u16string proc = w("cat_dir");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(proc), SQL_NTS,
                                                       nullptr, 0)))
            << h.stmtState(stmt);
        auto r = rows(19);
        ASSERT_EQ(r.size(), 4u) << c.keywords;
        const char* names[] = {"RETURN_VALUE", "@a", "@b", "@c"};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r[i][3], names[i]) << c.keywords;
            EXPECT_EQ(r[i][4], c.directions[i]) << c.keywords << " " << names[i];
            EXPECT_EQ(r[i][17], std::to_string(i)) << c.keywords;  // ORDINAL_POSITION
        }
        EXPECT_EQ(r[2][5], "3");   // DATA_TYPE decimal
        EXPECT_EQ(r[2][9], "2");   // DECIMAL_DIGITS
        EXPECT_EQ(r[3][16], "20"); // CHAR_OCTET_LENGTH of varchar(10) in UTF-16
        EXPECT_EQ(r[1][16], "NULL");
        // A pattern in the name: no source-text query.
        std::u16string pattern = w("cat_di%");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(pattern), SQL_NTS,
                                                       nullptr, 0)));
        EXPECT_EQ(rows(19).size(), 4u);
        // A catalog name reaches the query only as a delimited identifier.
        std::u16string odd = w("my-db"), bad = w("x]; drop table cat_a --");
        EXPECT_EQ(SQLProcedureColumnsW(stmt, odbcWideArg(odd), SQL_NTS, nullptr, 0, odbcWideArg(proc), SQL_NTS,
                                       nullptr, 0),
                  SQL_SUCCESS);
        EXPECT_TRUE(rows(19).empty());
        SQLProcedureColumnsW(stmt, odbcWideArg(bad), SQL_NTS, nullptr, 0, odbcWideArg(proc), SQL_NTS, nullptr, 0);
        rows(19);
        h.close();
        auto queries = linesStarting(sessionLog(app), "LANGUAGE select c.text");
        bool fromText = std::string(c.keywords).find("EnableSPColumnTypes") == std::string::npos;
        ASSERT_EQ(queries.size(), fromText ? 2u : 0u) << c.keywords;
        if (fromText) {
            EXPECT_EQ(queries[0], "LANGUAGE select c.text from syscomments c, sysobjects o where o.id = c.id and "
                                  "o.name = 'cat_dir' and o.uid = user_id() order by c.colid");
            EXPECT_NE(queries[1].find("from [my-db]..syscomments c, [my-db]..sysobjects o"), std::string::npos)
                << queries[1];
        }
    }
    // The table still stands.
    open(SQL_OV_ODBC3);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select count(*) from cat_a")));
    EXPECT_EQ(rows(1).size(), 1u);
}

// The column fix-ups the connection's settings ask for.
TEST_F(SybCatalog, ColumnFixUpsBySettings)
{
    struct Case {
        const char* keywords;
        const char* timeSize;
        const char* timeDigits;
        const char* uniSize;
    } cases[] = {
        {"TruncateTimeTypeFractions=0", "12", "3", "10"},
        {"ColumnSizeAsCharacter=0", "8", "0", "20"},
    };
    int n = 0;
    for (const Case& c : cases) {
        open(SQL_OV_ODBC3, "catfix" + std::to_string(n++), c.keywords);
        std::u16string table = w("cat_t");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0)));
        auto r = rows(18);
        ASSERT_EQ(r.size(), 4u);
        // t time
        EXPECT_EQ(r[0][4], "92");
        EXPECT_EQ(r[0][6], c.timeSize) << c.keywords;
        EXPECT_EQ(r[0][8], c.timeDigits) << c.keywords;
        EXPECT_EQ(r[0][15], "NULL");
        // u unichar(10): the server measures it in bytes, the driver in
        // characters unless ColumnSizeAsCharacter=0 asks for bytes
        EXPECT_EQ(r[1][4], "-8");
        EXPECT_EQ(r[1][6], c.uniSize) << c.keywords;
        EXPECT_EQ(r[1][15], "20");
        // n numeric(10,2): BUFFER_LENGTH is COLUMN_SIZE + 2
        EXPECT_EQ(r[2][6], "10");
        EXPECT_EQ(r[2][7], "12");
        EXPECT_EQ(r[2][15], "NULL");
        // x text (wide when the client character set is Unicode):
        // BUFFER_LENGTH and CHAR_OCTET_LENGTH are COLUMN_SIZE
        EXPECT_TRUE(r[3][4] == "-1" || r[3][4] == "-10") << r[3][4];
        EXPECT_EQ(r[3][7], r[3][6]);
        EXPECT_EQ(r[3][15], r[3][6]);
        h.close();
    }
}

// One rule for a column's type, whichever function reports it:
// SQLDescribeCol and SQLColAttribute on a query of the table, SQLColumns,
// SQLProcedureColumns of a procedure with a parameter of each type, and the
// SQLGetTypeInfo row of the type SQLColumns names.
TEST_F(SybCatalog, MetadataAgreesWhicheverFunctionReportsIt)
{
    open(SQL_OV_ODBC3);
    struct Kind {
        const char* name;
        const char* declared;
        SQLSMALLINT type;  // 0: as the connection's character set makes it
        SQLULEN size;
        SQLLEN radix;      // 0: none
        SQLLEN display;    // 0: not checked
        bool inProcedure;
    } kinds[] = {
        {"f", "float", SQL_FLOAT, 53, 2, 24, true},
        {"r", "real", SQL_REAL, 24, 2, 14, true},
        {"dp", "double precision", SQL_FLOAT, 53, 2, 24, true},
        {"uc", "unichar(6)", SQL_WCHAR, 6, 0, 6, true},
        {"uv", "univarchar(30)", SQL_WVARCHAR, 30, 0, 30, true},
        {"sn", "sysname", 0, 30, 0, 30, true},
        {"ls", "longsysname", 0, 255, 0, 255, false},
        {"ub", "unsigned bigint", SQL_BIGINT, 20, 10, 20, true},
        {"ts", "timestamp", SQL_VARBINARY, 8, 0, 16, false},
        {"n38", "numeric(38,0)", SQL_NUMERIC, 38, 10, 40, true},
        {"nc", "nchar(5)", 0, 5, 0, 5, true},
        {"nv", "nvarchar(7)", 0, 7, 0, 7, true},
    };
    std::string table = "create table cat_kinds (", proc = "create procedure cat_kinds_p ";
    for (const Kind& k : kinds) {
        table += std::string(k.name) + " " + k.declared + " null" + (&k == &kinds[std::size(kinds) - 1] ? ")" : ", ");
        if (k.inProcedure)
            proc += std::string(proc.back() == ' ' ? "" : ", ") + "@" + k.name + " " + k.declared;
    }
    proc += " as select 1";
    for (const std::string& sql : {table, proc}) {
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << sql << h.stmtState(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    std::u16string tableName = w("cat_kinds"), procName = w("cat_kinds_p");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(tableName), SQL_NTS, nullptr, 0)));
    auto columns = rows(18);
    ASSERT_EQ(columns.size(), std::size(kinds));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(procName), SQL_NTS, nullptr, 0)));
    auto parameters = rows(19);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select * from cat_kinds")));
    auto number = [&](SQLUSMALLINT column, SQLUSMALLINT field) {
        SQLLEN n = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLColAttributeW(stmt, column, field, nullptr, 0, nullptr, &n)));
        return n;
    };
    struct Described {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLLEN octet = 0, transfer = 0, radix = 0, display = 0;
    };
    std::vector<Described> described;
    for (SQLUSMALLINT c = 1; c <= std::size(kinds); ++c) {
        Described d;
        SQLWCHAR name[64];
        SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
        EXPECT_EQ(SQLDescribeColW(stmt, c, name, 64, &nameLength, &d.type, &d.size, &digits, &nullable), SQL_SUCCESS);
        d.octet = number(c, SQL_DESC_OCTET_LENGTH);
        d.transfer = number(c, SQL_COLUMN_LENGTH);
        d.radix = number(c, SQL_DESC_NUM_PREC_RADIX);
        d.display = number(c, SQL_DESC_DISPLAY_SIZE);
        described.push_back(d);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    auto text = [](SQLLEN n) { return n == 0 ? std::string("NULL") : std::to_string(n); };
    std::size_t p = 1;  // parameters[0] is the return value
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        const Described& d = described[i];
        const auto& col = columns[i];
        SCOPED_TRACE(k.declared);
        if (k.type != 0) {
            EXPECT_EQ(d.type, k.type);
        }
        EXPECT_EQ(d.size, k.size);
        EXPECT_EQ(d.radix, k.radix);
        if (k.display != 0) {
            EXPECT_EQ(d.display, k.display);
        }
        // SQLColumns: DATA_TYPE, COLUMN_SIZE, NUM_PREC_RADIX as described;
        // BUFFER_LENGTH what a default read transfers; CHAR_OCTET_LENGTH the
        // bytes of a character value.
        EXPECT_EQ(col[4], std::to_string(d.type));
        EXPECT_EQ(col[6], std::to_string(d.size));
        EXPECT_EQ(col[9], text(d.radix));
        bool character = d.type == SQL_WCHAR || d.type == SQL_WVARCHAR || d.type == SQL_CHAR || d.type == SQL_VARCHAR;
        bool binary = d.type == SQL_BINARY || d.type == SQL_VARBINARY;
        EXPECT_EQ(col[7], std::to_string(character || binary ? d.octet : d.transfer));
        EXPECT_EQ(col[15], character || binary ? std::to_string(d.octet) : std::string("NULL"));
        if (k.inProcedure) {
            ASSERT_LT(p, parameters.size());
            const auto& par = parameters[p++];
            EXPECT_EQ(par[3], std::string("@") + k.name);
            EXPECT_EQ(par[5], col[4]);   // DATA_TYPE
            EXPECT_EQ(par[6], col[5]);   // TYPE_NAME
            EXPECT_EQ(par[7], col[6]);   // COLUMN_SIZE
            EXPECT_EQ(par[8], col[7]);   // BUFFER_LENGTH
            EXPECT_EQ(par[10], col[9]);  // NUM_PREC_RADIX
            EXPECT_EQ(par[16], col[15]); // CHAR_OCTET_LENGTH
        }
        // The type SQLColumns names has its type-info row, of the same radix.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfoW(stmt, d.type)));
        auto info = rows(19);
        auto row = std::find_if(info.begin(), info.end(), [&](const auto& r) { return r[0] == col[5]; });
        ASSERT_NE(row, info.end()) << col[5];
        EXPECT_EQ((*row)[17], text(d.radix));
    }
    // SQLSpecialColumns describes a key column as SQLColumns does.
    ASSERT_TRUE(SQL_SUCCEEDED(
        OdbcHandles::execDirect(stmt, "create table cat_kinds_key (uc unichar(6) not null primary key, f float null)")));
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::u16string keyTable = w("cat_kinds_key");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(keyTable), SQL_NTS, nullptr, 0)));
    auto keyColumns = rows(18);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, odbcWideArg(keyTable),
                                                 SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)));
    auto special = rows(8);
    ASSERT_EQ(special.size(), 1u);
    ASSERT_FALSE(keyColumns.empty());
    EXPECT_EQ(special[0][1], "uc");
    EXPECT_EQ(special[0][2], keyColumns[0][4]);  // DATA_TYPE
    EXPECT_EQ(special[0][4], keyColumns[0][6]);  // COLUMN_SIZE
    EXPECT_EQ(special[0][5], keyColumns[0][7]);  // BUFFER_LENGTH
    EXPECT_EQ(special[0][4], "6");
}

// The catalog's name arguments as ODBC reads them: under
// SQL_ATTR_METADATA_ID a quoted name is literal, its '%' and '_' too; a
// name of length 0 matches the empty name only, in every function; the
// table-statistic row sorts where SQL_NULL_COLLATION says NULLs sort.
TEST_F(SybCatalog, NameArgumentsMatchAsOdbcSays)
{
    open(SQL_OV_ODBC3, "catargs", "EnableQuotedIdentifiers=1");
    for (const char* sql : {"create table pct_100 (a int not null primary key)", "create table pctx100 (a int not null primary key)",
                            "grant select on pct_100 to public", "grant select on pctx100 to public",
                            "create procedure pp_1 @a int as select @a", "create procedure ppx1 @a int as select @a"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << sql << h.stmtState(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    // Under SQL_ATTR_METADATA_ID no name may be NULL.
    std::u16string table = w("\"pct_100\""), percent = w("\"%\""), proc = w("\"pp_1\""), none = w(""),
                   owner = w("dbo"), column = w("a"), parameter = w("@a");
    // Each function with its name column and row width: every row names
    // the quoted name, and "%" names nothing.
    struct Call {
        const char* what;
        SQLSMALLINT width, nameColumn;
        const char* name;
        std::function<SQLRETURN(std::u16string)> run;
    } calls[] = {
        {"tables", 5, 3, "pct_100",
         [&](std::u16string n) { return SQLTablesW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS, odbcWideArg(n), SQL_NTS, nullptr, 0); }},
        {"columns", 18, 3, "pct_100",
         [&](std::u16string n) { return SQLColumnsW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS, odbcWideArg(n), SQL_NTS, odbcWideArg(column), SQL_NTS); }},
        {"table privileges", 7, 3, "pct_100",
         [&](std::u16string n) { return SQLTablePrivilegesW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS, odbcWideArg(n), SQL_NTS); }},
        {"procedures", 8, 3, "pp_1",
         [&](std::u16string n) { return SQLProceduresW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS, odbcWideArg(n), SQL_NTS); }},
        {"procedure columns", 19, 3, "pp_1",
         [&](std::u16string n) {
             return SQLProcedureColumnsW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS, odbcWideArg(n),
                                         SQL_NTS, odbcWideArg(parameter), SQL_NTS);
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SQL_SUCCEEDED(c.run(std::string(c.name) == "pp_1" ? proc : table))) << h.stmtState(stmt);
        auto named = rows(c.width);
        EXPECT_FALSE(named.empty());
        for (const auto& r : named)
            EXPECT_EQ(r[c.nameColumn - 1], c.name);
        ASSERT_TRUE(SQL_SUCCEEDED(c.run(percent))) << h.stmtState(stmt);
        auto none = rows(c.width);
        EXPECT_TRUE(none.empty()) << none.size() << " " << (none.empty() ? "" : none[0][c.nameColumn - 1]);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0)));
    // A zero-length table name, never sent as NULL (every table).
    SQLWCHAR empty[1] = {0};
    struct Empty {
        const char* what;
        SQLSMALLINT width;
        std::function<SQLRETURN()> run;
    } empties[] = {
        {"statistics", 13, [&] { return SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, empty, 0, SQL_INDEX_ALL, SQL_QUICK); }},
        {"primary keys", 6, [&] { return SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, empty, 0); }},
        {"special columns", 8,
         [&] {
             return SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, empty, 0, SQL_SCOPE_SESSION,
                                       SQL_NULLABLE);
         }},
        {"column privileges", 8,
         [&] { return SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, empty, 0, nullptr, 0); }},
        {"foreign keys", 14,
         [&] { return SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, empty, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"columns", 18, [&] { return SQLColumnsW(stmt, nullptr, 0, nullptr, 0, empty, 0, nullptr, 0); }},
        {"procedures", 8, [&] { return SQLProceduresW(stmt, nullptr, 0, nullptr, 0, empty, 0); }},
    };
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.what);
        ASSERT_TRUE(SQL_SUCCEEDED(e.run())) << h.stmtState(stmt);
        EXPECT_TRUE(rows(e.width).empty());
    }
    // The server's NULLs sort low, and the table-statistic row comes first.
    SQLUSMALLINT collation = 99;
    ASSERT_EQ(SQLGetInfoW(h.dbc, SQL_NULL_COLLATION, &collation, sizeof collation, nullptr), SQL_SUCCESS);
    EXPECT_EQ(collation, SQL_NC_LOW);
    std::u16string plain = w("pct_100");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(plain), SQL_NTS, SQL_INDEX_ALL,
                                             SQL_QUICK)));
    auto st = rows(13);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0][6], "0");
    EXPECT_EQ(st[1][8], "a");
    h.close();
}

// An older server lists table privileges as flags, the owner's and those
// granted to public: one row per privilege.
TEST_F(SybCatalog, TablePrivilegeFlagsGiveOneRowPerPrivilege)
{
    open(SQL_OV_ODBC3, "catold", "", "sybcatold");
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "create table cat_old (id int not null)")));
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "grant select, update on cat_old to public")));
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::u16string table = w("cat_old");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS)))
        << h.stmtState(stmt);
    auto r = rows(7);
    std::vector<std::string> seen;
    for (const auto& row : r) {
        seen.push_back(row[4] + ":" + row[5]);
        EXPECT_EQ(row[6], "NULL");
        EXPECT_EQ(row[2], "cat_old");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"dbo:DELETE", "dbo:INSERT", "dbo:SELECT", "public:SELECT", "dbo:UPDATE",
                                              "public:UPDATE"}));
    // Its statistics come as text: " 3" is 3, null (any case) is NULL.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "create table cat_oldk (id int not null, constraint cat_oldk_pk primary key nonclustered (id))")));
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::u16string keyed = w("cat_oldk");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(keyed), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
        << h.stmtState(stmt);
    auto st = rows(13);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0][6], "0");      // TYPE: the table statistic
    EXPECT_EQ(st[0][7], "NULL");   // ORDINAL_POSITION
    EXPECT_EQ(st[1][3], "0");      // NON_UNIQUE
    EXPECT_EQ(st[1][6], "3");
    EXPECT_EQ(st[1][7], "1");
    EXPECT_EQ(st[1][10], "NULL");  // CARDINALITY
    // This server lacks the alternate key procedures (2812): the call falls
    // back to sp_pkeys, whose rows name no key, and so do the later ones.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(keyed), SQL_NTS)))
            << h.stmtState(stmt);
        auto pk = rows(6);
        ASSERT_EQ(pk.size(), 1u);
        EXPECT_EQ(pk[0][3], "id");
        EXPECT_EQ(pk[0][5], "NULL");
    }
}

// With SQL_ATTR_ASYNC_ENABLE the call answers SQL_STILL_EXECUTING while the
// procedure runs and the rows once it has answered.
TEST_F(SybCatalog, AsynchronousCatalogCalls)
{
    open(SQL_OV_ODBC3, "catasync");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    std::u16string table = w("cat_a");
    auto poll = [&](auto call) {
        SQLRETURN rc = call();
        int still = 0;
        while (rc == SQL_STILL_EXECUTING && still < 100000) {
            ++still;
            rc = call();
        }
        EXPECT_GT(still, 0);
        return rc;
    };
    ASSERT_EQ(poll([&] { return SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0); }),
              SQL_SUCCESS)
        << h.stmtState(stmt);
    auto t = rows(5);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0][2], "cat_a");
    ASSERT_EQ(poll([&] {
                  return SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0);
              }),
              SQL_SUCCESS);
    EXPECT_EQ(rows(18).size(), 2u);
    ASSERT_EQ(poll([&] {
                  return SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, SQL_INDEX_ALL, 0);
              }),
              SQL_SUCCESS);
    EXPECT_EQ(rows(13).size(), 2u);
    // The alternate primary-key procedure fails asynchronously too and the
    // standard one answers.
    ASSERT_EQ(poll([&] { return SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS); }),
              SQL_SUCCESS)
        << h.stmtState(stmt);
    EXPECT_EQ(rows(6).size(), 1u);
    // Back to synchronous statements: ANSINULL is on again.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select count(*) from cat_a")));
    EXPECT_EQ(rows(1).size(), 1u);
    h.close();
    auto log = sessionLog("catasync");
    EXPECT_EQ(linesStarting(log, "LANGUAGE set ANSINULL off").size(), 1u);
    EXPECT_EQ(linesStarting(log, "LANGUAGE set ANSINULL on").size(), 1u);
}

} // namespace

namespace {

// Name arguments: quoted identifiers, "%" that restricts nothing, and the
// length limits of the data source.
TEST_F(SybCatalog, QuotedNamesPercentAndLengthLimits)
{
    open(SQL_OV_ODBC3, "catnames");
    // "%" alone restricts nothing: the server gets "%" for the table name.
    std::u16string all = w("%"), table = w("cat_a");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(all), SQL_NTS, nullptr, 0)));
    auto every = rows(5);
    EXPECT_GE(every.size(), 3u);
    // Under SQL_ATTR_METADATA_ID the server's names keep their case
    // (IDENTIFIER_CASE "MIXED"): an unquoted name is sent as it stands,
    // blanks around it removed, and with a blank quote character a '"' is
    // part of the name.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    std::u16string quoted = w("\"cat_a\""), plain = w(" cat_a "), owner = w("dbo"), upper = w("CAT_A"),
                   none = w("");
    struct KeyCase {
        std::u16string* table;
        std::size_t rows;
    } keyCases[] = {{&plain, 1}, {&upper, 0}, {&quoted, 0}};
    for (const KeyCase& k : keyCases) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeysW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS,
                                                  odbcWideArg(*k.table), SQL_NTS)))
            << h.stmtState(stmt);
        auto keys = rows(6);
        ASSERT_EQ(keys.size(), k.rows);
        if (k.rows) {
            EXPECT_EQ(keys[0][3], "id");
        }
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0)));
    // Names longer than the data source allows: HY090 with the kind's text.
    struct Case {
        std::size_t catalog, schema, table;
    } cases[] = {{31, 0, 1}, {0, 256, 1}, {0, 0, 256}};
    for (const Case& c : cases) {
        std::u16string cat = w(std::string(c.catalog, 'c')), sch = w(std::string(c.schema, 's')),
                       tab = w(std::string(c.table, 't'));
        EXPECT_EQ(SQLColumnsW(stmt, c.catalog ? odbcWideArg(cat) : nullptr, SQL_NTS,
                              c.schema ? odbcWideArg(sch) : nullptr, SQL_NTS, odbcWideArg(tab), SQL_NTS, nullptr, 0),
                  SQL_ERROR);
        EXPECT_EQ(h.stmtState(stmt), "HY090");
    }
    h.close();
    auto rpcs = linesStarting(sessionLog("catnames"), "RPC sp_tables");
    ASSERT_FALSE(rpcs.empty());
    EXPECT_EQ(rpcs[0], "RPC sp_tables @table_name='%' @table_owner=NULL @table_qualifier=NULL");
    // (An empty text travels as a zero-length VARCHAR, which TDS reads as NULL.)
    auto pk = linesStarting(sessionLog("catnames"), "RPC sp_odbc_primarykey");
    ASSERT_EQ(pk.size(), 3u);
    EXPECT_EQ(pk[0], "RPC sp_odbc_primarykey @table_name='cat_a' @table_owner='dbo' @table_qualifier=NULL");
    EXPECT_EQ(pk[1], "RPC sp_odbc_primarykey @table_name='CAT_A' @table_owner='dbo' @table_qualifier=NULL");
    EXPECT_EQ(pk[2], "RPC sp_odbc_primarykey @table_name='\"cat_a\"' @table_owner='dbo' @table_qualifier=NULL");
    // With quoted identifiers the quote character is '"': a quoted name
    // loses its quotes and keeps its case.
    open(SQL_OV_ODBC3, "catquoted", "EnableQuotedIdentifiers=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeysW(stmt, odbcWideArg(none), SQL_NTS, odbcWideArg(owner), SQL_NTS,
                                              odbcWideArg(quoted), SQL_NTS)))
        << h.stmtState(stmt);
    auto keys = rows(6);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][3], "id");
    h.close();
}

} // namespace

namespace {
// The workaround bits of the catalog results, each off and on, as the
// application sees them: the names a catalog call finds, the order of
// SQLGetTypeInfo's rows within one DATA_TYPE, its literal prefixes, and
// ASC_OR_DESC read into a UTF-16 buffer of two bytes.
TEST_F(SybCatalog, CatalogWorkaroundBitsOffAndOn)
{
    std::u16string a = w("cat_a"), up = w("cat_up"), upEscaped = w("cat\\_up"), quotedA = w("\"cat_a\""),
                   idPattern = w("i%");
    // TABLE_NAME of every row SQLTables finds for a table name.
    auto tablesNamed = [&](std::u16string name) {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLTablesW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(name), SQL_NTS, nullptr, 0)))
            << h.stmtState(stmt);
        for (const auto& r : rows(5))
            out.push_back(r[2]);
        return out;
    };
    // (DATA_TYPE, TYPE_NAME) of every SQLGetTypeInfo row, in order.
    auto typeRows = [&](SQLSMALLINT type) {
        std::vector<std::pair<std::string, std::string>> out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfoW(stmt, type))) << h.stmtState(stmt);
        for (const auto& r : rows(19))
            out.emplace_back(r[1], r[0]);
        return out;
    };
    auto namesOfType = [](const std::vector<std::pair<std::string, std::string>>& all, const std::string& type) {
        std::vector<std::string> out;
        for (const auto& [t, name] : all)
            if (t == type)
                out.push_back(name);
        return out;
    };
    // ASC_OR_DESC of cat_a's index row as cType (SQL_C_WCHAR, or SQL_C_CHAR
    // under a UTF-16 application code page) into a buffer of the given size
    // (bytes filled with 0xEE first): return code, SQLSTATE, bytes and
    // length indicator.
    struct Read {
        SQLRETURN rc;
        std::string state;
        std::vector<unsigned char> bytes;
        SQLLEN length;
    };
    auto ascOrDesc = [&](SQLSMALLINT cType, SQLLEN size) {
        Read out{SQL_ERROR, "", std::vector<unsigned char>(static_cast<std::size_t>(size), 0xEE), 0};
        EXPECT_TRUE(SQL_SUCCEEDED(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(a), SQL_NTS,
                                                 SQL_INDEX_ALL, SQL_QUICK)))
            << h.stmtState(stmt);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            SQLSMALLINT type = -1;
            SQLLEN typeLength = 0;
            SQLGetData(stmt, 7, SQL_C_SSHORT, &type, 0, &typeLength);
            if (type == SQL_TABLE_STAT)
                continue;
            out.rc = SQLGetData(stmt, 10, cType, out.bytes.data(), size, &out.length);
            out.state = out.rc == SQL_SUCCESS ? "" : h.stmtState(stmt);
            break;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    };
    // The sort-order workaround as cType: the one byte with the bit, a
    // truncated UTF-16 text without it; four bytes take the character whole.
    // A SQL_C_CHAR text ends with one zero byte, whatever its code page.
    auto sortOrderInTwoBytes = [&](SQLSMALLINT cType) {
        return [&, cType](bool on) {
            const bool narrow = cType == SQL_C_CHAR;
            Read two = ascOrDesc(cType, 2);
            if (on) {
                EXPECT_EQ(two.rc, SQL_SUCCESS) << two.state;
                EXPECT_EQ(two.bytes, (std::vector<unsigned char>{'A', 0}));
                EXPECT_EQ(two.length, 1);
            } else {
                // No room for the UTF-16 character beside its terminator:
                // the wide text is the terminator alone, the narrow one the
                // character's first byte and its terminator.
                EXPECT_EQ(two.rc, SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(two.state, "01004");
                EXPECT_EQ(two.bytes, narrow ? (std::vector<unsigned char>{'A', 0}) : (std::vector<unsigned char>{0, 0}));
                EXPECT_EQ(two.length, 2);
            }
            // A larger buffer takes the ordinary conversion either way.
            Read four = ascOrDesc(cType, 4);
            EXPECT_EQ(four.rc, SQL_SUCCESS) << four.state;
            EXPECT_EQ(four.bytes, (std::vector<unsigned char>{'A', 0, 0, static_cast<unsigned char>(narrow ? 0xEE : 0)}));
            EXPECT_EQ(four.length, 2);
        };
    };
    std::vector<std::pair<std::string, std::string>> defaultTypes;
    struct Case {
        const char* name;
        const char* keywordsOn;  // the bit set; off: the same without it
        const char* common;
        std::function<void(bool on)> check;
    } cases[] = {
        {"unquoted names in upper case", "WorkArounds=4194304", "EnableQuotedIdentifiers=1",
         [&](bool on) {
             // The server keeps the case of names: folded, a lower-case
             // name finds the upper-case table and no longer its own; a
             // quoted name keeps its case.
             EXPECT_EQ(tablesNamed(up), on ? std::vector<std::string>{"CAT_UP"} : std::vector<std::string>{});
             EXPECT_EQ(tablesNamed(upEscaped), on ? std::vector<std::string>{"CAT_UP"} : std::vector<std::string>{});
             EXPECT_EQ(tablesNamed(a), on ? std::vector<std::string>{} : std::vector<std::string>{"cat_a"});
             EXPECT_EQ(tablesNamed(quotedA), std::vector<std::string>{"cat_a"});
             // The column pattern is folded too.
             ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, odbcWideArg(up), SQL_NTS,
                                                   odbcWideArg(idPattern), SQL_NTS)))
                 << h.stmtState(stmt);
             auto columns = rows(18);
             EXPECT_EQ(columns.size(), on ? 1u : 0u);
             if (on && columns.size() == 1) {
                 EXPECT_EQ(columns[0][3], "ID");
             }
         }},
        {"type rows of one DATA_TYPE reversed", "WorkArounds2=4", "",
         [&](bool on) {
             auto all = typeRows(SQL_ALL_TYPES);
             // DATA_TYPE ascending whatever the bit.
             for (std::size_t i = 1; i < all.size(); ++i)
                 EXPECT_LE(std::stoi(all[i - 1].first), std::stoi(all[i].first)) << all[i].second;
             std::vector<std::string> varchars = {"varchar", "nvarchar", "sysname", "longsysname"};
             std::vector<std::string> timestamps = {"bigdatetime", "datetime", "smalldatetime"};
             if (on) {
                 std::reverse(varchars.begin(), varchars.end());
                 std::reverse(timestamps.begin(), timestamps.end());
             }
             EXPECT_EQ(namesOfType(all, "12"), varchars);
             EXPECT_EQ(namesOfType(all, "93"), timestamps);
             std::vector<std::string> one;
             for (const auto& r : typeRows(SQL_TYPE_TIMESTAMP))
                 one.push_back(r.second);
             EXPECT_EQ(one, timestamps);
             if (!on) {
                 defaultTypes = all;
                 return;
             }
             // Every type is listed, each DATA_TYPE's rows in the reverse
             // of their default order.
             ASSERT_EQ(all.size(), defaultTypes.size());
             for (std::size_t i = 0; i < all.size();) {
                 std::size_t end = i;
                 while (end < all.size() && all[end].first == all[i].first)
                     ++end;
                 for (std::size_t k = i; k < end; ++k)
                     EXPECT_EQ(all[k], defaultTypes[end - 1 - (k - i)]) << all[k].second;
                 i = end;
             }
         }},
        {"escape-clause literal prefixes", "WorkArounds2=512", "",
         [&](bool) {
             // This server's date and time types are written as quoted
             // strings, not escape clauses: the bit leaves their prefixes.
             for (SQLSMALLINT type : {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}) {
                 ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfoW(stmt, type))) << h.stmtState(stmt);
                 auto r = rows(19);
                 ASSERT_FALSE(r.empty()) << type;
                 for (const auto& row : r) {
                     EXPECT_EQ(row[3], "'") << row[0];
                     EXPECT_EQ(row[4], "'") << row[0];
                 }
             }
         }},
        {"one-character ASC_OR_DESC into two bytes", "WorkArounds2=8192", "", sortOrderInTwoBytes(SQL_C_WCHAR)},
        {"one-character ASC_OR_DESC into two bytes as SQL_C_CHAR in UTF-16", "WorkArounds2=8192",
         "IANAAppCodePage=1014", sortOrderInTwoBytes(SQL_C_CHAR)},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (on ? ", on" : ", off"));
            open(SQL_OV_ODBC3, "catwa" + std::to_string(n++),
                 std::string(c.common) + ";" + (on ? c.keywordsOn : ""));
            if (HasFatalFailure())
                return;
            static bool made = false;
            if (!made) {
                made = true;
                ASSERT_TRUE(SQL_SUCCEEDED(
                    OdbcHandles::execDirect(stmt, "create table CAT_UP (ID int not null primary key)")))
                    << h.stmtState(stmt);
                SQLFreeStmt(stmt, SQL_CLOSE);
            }
            c.check(on);
            h.close();
        }
    }
}
} // namespace
