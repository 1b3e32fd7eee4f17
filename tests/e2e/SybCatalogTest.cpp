// The catalog functions through the unixODBC Driver Manager against the
// project's test server, for what pyodbc cannot reach: ODBC 2 applications
// (type codes and foreign-key rules), privileges with their "ALL" expansion
// and the "_SYSTEM" grantor, argument normalisation and its errors, unknown
// catalogs, SQLGetTypeInfo errors, and the state rules of a catalog call.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = [] {
        auto* t = new TestServer;
        std::string why;
        if (!t->start({}, &why))
            ADD_FAILURE() << why << " (" << TestServer::binaryPath() << ")";
        return t;
    }();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        const std::string address = "NetworkAddress = 127.0.0.1," + std::to_string(server().port());
        f->addDataSource("sybcat", {address, "SelectMethod = 1"});
        return f;
    }();
    return *ini;
}

std::u16string w(const std::string& s)
{
    return odbcWide(s);
}

class SybCatalog : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &server();
    }
    void open(SQLINTEGER version)
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
        ASSERT_TRUE(h.openEnvironment(version)) << h.error();
        ASSERT_TRUE(h.connectDsn("sybcat", "sa", "")) << h.error();
        stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
        static bool made = false;
        if (!made) {
            made = true;
            for (const char* sql :
                 {"create table cat_a (id int not null primary key, v varchar(10) null)",
                  "create table cat_b (bid int not null primary key, aid int null)",
                  "create table tds_foreign_keys (pk_table varchar(30), pk_column varchar(30), "
                  "fk_table varchar(30), fk_column varchar(30), key_seq int)",
                  "insert into tds_foreign_keys values ('cat_a', 'id', 'cat_b', 'aid', 1)"}) {
                ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << sql << h.stmtState(stmt);
                SQLFreeStmt(stmt, SQL_CLOSE);
            }
        }
    }
    void TearDown() override { h.close(); }

    // Every row's columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(SQLSMALLINT columns)
    {
        std::vector<std::vector<std::string>> out;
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

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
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
        EXPECT_EQ(fk[0][11], "NULL");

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
