// Text in the session's character set through the unixODBC Driver Manager
// from a narrow application (UTF-8 text through the A functions): against
// test servers whose default character set is iso_1 and utf8, with and
// without Charset, the server holds the characters the application sent
// (char_length, and the bytes of convert to varbinary in its own character
// set), and a second connection reads them equal. A data source with its
// own application code page keeps it.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

TestServer& latinServer()
{
    static TestServer* s = startSuiteServer({"--charset", "iso_1"});
    return *s;
}

TestServer& utf8Server()
{
    static TestServer* s = startSuiteServer({"--charset", "utf8"});
    return *s;
}

// The words of a translation: the resource library's text of the name of
// the statement's text, and what a German one says there (as long).
constexpr char16_t kEnglishName[] = u" (statement text)";
constexpr char16_t kGermanName[] = u" (Anweisungstext)";
static_assert(sizeof kEnglishName == sizeof kGermanName);

// A copy of the driver beside a copy of its resource library whose text for
// the statement's text is translated; its path, or "" when the library
// holds no such text.
std::string translatedDriver(const std::string& dir)
{
    const std::string built = OdbcIniFixture::buildDir();
    std::ifstream in(built + "/libwdaseR.so", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string english(reinterpret_cast<const char*>(kEnglishName), sizeof kEnglishName - 2);
    const std::size_t at = bytes.find(english);
    if (at == std::string::npos)
        return "";
    bytes.replace(at, english.size(), reinterpret_cast<const char*>(kGermanName), sizeof kGermanName - 2);
    std::ofstream(dir + "/libwdaseR.so", std::ios::binary) << bytes;
    std::filesystem::copy_file(OdbcIniFixture::defaultDriverPath(), dir + "/libwdase.so",
                               std::filesystem::copy_options::overwrite_existing);
    return dir + "/libwdase.so";
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        const std::string latin = "NetworkAddress = 127.0.0.1," + std::to_string(latinServer().port());
        const std::string utf8 = "NetworkAddress = 127.0.0.1," + std::to_string(utf8Server().port());
        f->addDataSource("latin", {latin});
        f->addDataSource("latin_iso", {latin, "Charset = iso_1"});
        f->addDataSource("latin_utf8", {latin, "Charset = utf8"});
        f->addDataSource("latin_acp", {latin, "IANAAppCodePage = 4"});
        f->addDataSource("utf8", {utf8});
        f->addDataSource("utf8_iso", {utf8, "Charset = iso_1"});
        for (int mode = 0; mode <= 2; ++mode)
        {
            f->addDataSource("latin_rcce" + std::to_string(mode),
                             {latin, "ReportCodepageConversionErrors = " + std::to_string(mode)});
            f->addDataSource("latin_rcce_bulk" + std::to_string(mode),
                             {latin, "EnableBulkLoad = 1", "ReportCodepageConversionErrors = " + std::to_string(mode)});
            f->addDataSource("utf8_acp_rcce" + std::to_string(mode),
                             {utf8, "IANAAppCodePage = 4", "ReportCodepageConversionErrors = " + std::to_string(mode)});
        }
        const std::string translated = translatedDriver(f->directory());
        if (!translated.empty()) {
            f->addDriver("Wendrel ASE translated", translated);
            f->addDataSource("latin_rcce2_translated", {latin, "ReportCodepageConversionErrors = 2"},
                             "Wendrel ASE translated");
        }
        return f;
    }();
    return *ini;
}

// One narrow connection with one statement.
struct Narrow {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string why;

    bool open(const std::string& dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = SQLConnect(dbc, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(dsn.c_str())), SQL_NTS,
                                  const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>("sa")), SQL_NTS, nullptr, 0);
        if (!SQL_SUCCEEDED(rc)) {
            why = diagnostics(SQL_HANDLE_DBC, dbc);
            return false;
        }
        return SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    ~Narrow()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    static std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle)
    {
        std::string out;
        SQLCHAR state[6] = {}, text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, 512, &length)); ++i)
            out += std::string(reinterpret_cast<char*>(state)) + ":" + reinterpret_cast<char*>(text) + "|";
        return out;
    }
    bool run(const std::string& sql)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(sql.c_str())),
                                     SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            why = sql + ": " + diagnostics(SQL_HANDLE_STMT, stmt);
            return false;
        }
        return true;
    }
    // Inserts (k, v) with v as a SQL_C_CHAR parameter.
    bool insertParameter(const std::string& table, int k, const std::string& value)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLINTEGER key = k;
        SQLLEN length = static_cast<SQLLEN>(value.size());
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0,
                         const_cast<char*>(value.data()), length, &length);
        const std::string sql = "insert into " + table + " values (?, 'param', ?)";
        SQLRETURN rc = SQLExecDirect(stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(sql.c_str())),
                                     SQL_NTS);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        if (!SQL_SUCCEEDED(rc))
            why = sql + ": " + diagnostics(SQL_HANDLE_STMT, stmt);
        return SQL_SUCCEEDED(rc);
    }
    // Column of the current row as SQL_C_CHAR or SQL_C_BINARY bytes.
    std::string column(SQLUSMALLINT n, SQLSMALLINT cType = SQL_C_CHAR)
    {
        char buffer[128] = {};
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, n, cType, buffer, sizeof buffer, &length)) || length < 0)
            return "?";
        return std::string(buffer, static_cast<std::size_t>(length));
    }
};

// Latin-1 text written as UTF-8, and as its Latin-1 bytes.
struct Word {
    const char* utf8;
    const char* latin1;
    int characters;
};
const Word kWords[] = {
    {"\xc3\xa9t\xc3\xa9", "\xe9t\xe9", 3},
    {"M\xc3\xbcller", "M\xfcller", 6},
    {"Stra\xc3\x9f" "e", "Stra\xdf" "e", 6},
    {"plain", "plain", 5},
};

struct Case {
    const char* dsn;
    bool latinServer;
    bool applicationLatin1;  // the data source's own code page is ISO 8859-1
};
const Case kCases[] = {
    {"latin", true, false},     {"latin_iso", true, false}, {"latin_utf8", true, false},
    {"latin_acp", true, true},  {"utf8", false, false},     {"utf8_iso", false, false},
};

class SybCharset : public ::testing::Test {
protected:
    // A narrow application of a UTF-8 locale: the Driver Manager converts
    // its SQL text to UTF-16 by the locale's character set.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &latinServer();
        delete &utf8Server();
    }
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(latinServer().running());
        ASSERT_TRUE(utf8Server().running());
    }
};

TEST_F(SybCharset, NarrowTextStoredInTheServersCharacterSet)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dsn);
        Narrow a;
        ASSERT_TRUE(a.open(c.dsn)) << a.why;
        const std::string table = std::string("narrow_") + c.dsn;
        ASSERT_TRUE(a.run("create table " + table + " (k int not null, how varchar(8) not null, v varchar(30) null)"))
            << a.why;
        int k = 0;
        for (const Word& w : kWords) {
            const std::string sent = c.applicationLatin1 ? w.latin1 : w.utf8;
            ASSERT_TRUE(a.insertParameter(table, k, sent)) << a.why;
            ASSERT_TRUE(a.run("insert into " + table + " values (" + std::to_string(k) + ", 'literal', '" + sent + "')"))
                << a.why;
            ++k;
        }
        ASSERT_TRUE(a.run("select k, how, v, char_length(v), convert(varbinary(40), v) from " + table +
                          " order by k, how"))
            << a.why;
        for (const Word& w : kWords) {
            for (const char* how : {"literal", "param"}) {
                SCOPED_TRACE(std::string(w.utf8) + " " + how);
                ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS);
                const std::string sent = c.applicationLatin1 ? w.latin1 : w.utf8;
                EXPECT_EQ(a.column(3), sent);
                EXPECT_EQ(a.column(4), std::to_string(w.characters));
                EXPECT_EQ(a.column(5, SQL_C_BINARY), c.latinServer ? w.latin1 : w.utf8);
            }
        }
        // A second connection reads the text equal.
        Narrow b;
        ASSERT_TRUE(b.open(c.dsn)) << b.why;
        ASSERT_TRUE(b.run("select v from " + table + " where how = 'param' order by k")) << b.why;
        for (const Word& w : kWords) {
            ASSERT_EQ(SQLFetch(b.stmt), SQL_SUCCESS);
            EXPECT_EQ(b.column(1), c.applicationLatin1 ? w.latin1 : w.utf8);
        }
    }
}

// What a call that converted a character the target set lacks answers under
// each mode of ReportCodepageConversionErrors: 0 success, 2 the warning,
// 1 the failure with its record.
void expectModesAnswer(int mode, SQLRETURN rc, const std::string& said)
{
    if (mode == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS) << said;
    } else if (mode == 2) {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << said;
        EXPECT_EQ(said.substr(0, 6), "01000:") << said;
    } else {
        EXPECT_EQ(rc, SQL_ERROR) << said;
        EXPECT_FALSE(said.empty());
    }
}

// A character the session's set lacks (U+4E2D, the euro, U+0416 in an
// iso_1 session), sent as a SQL_C_WCHAR parameter, as data at execution or
// in the statement's text: ReportCodepageConversionErrors 0 (the default) stores the
// substitute silently, 2 stores it with the substitution warning (01000)
// naming what was converted (the parameter, given at execution too), 1
// fails the call with its error, naming it, and stores nothing.
TEST_F(SybCharset, ReportCodepageConversionErrorsHoldsOnParametersAndText)
{
    const char16_t* const lacking[] = {u"a\u4E2Db", u"a\u20ACb", u"a\u0416b"};
    for (int mode = 0; mode <= 2; ++mode) {
        const std::string dsn = "latin_rcce" + std::to_string(mode);
        SCOPED_TRACE(dsn);
        Narrow a;
        ASSERT_TRUE(a.open(dsn)) << a.why;
        const std::string table = "rcce" + std::to_string(mode);
        ASSERT_TRUE(a.run("create table " + table + " (k int not null, v varchar(30) null)")) << a.why;
        int k = 0;
        for (const char16_t* text : lacking) {
            for (const int how : {0, 1, 2}) {
                const bool inText = how == 1;
                const bool atExecution = how == 2;
                SCOPED_TRACE(inText ? "in the text" : atExecution ? "as data at execution" : "as a parameter");
                ++k;
                SQLFreeStmt(a.stmt, SQL_CLOSE);
                SQLFreeStmt(a.stmt, SQL_RESET_PARAMS);
                std::u16string sql = u"insert into " + std::u16string(table.begin(), table.end()) + u" values (" +
                                     std::u16string(1, static_cast<char16_t>(u'0' + k % 10)) + u", ";
                std::u16string value = text;
                SQLLEN length = static_cast<SQLLEN>(value.size() * sizeof(char16_t));
                if (inText) {
                    sql += u"'" + value + u"')";
                } else {
                    sql += u"?)";
                    const SQLLEN room = length;
                    if (atExecution)
                        length = SQL_LEN_DATA_AT_EXEC(0);
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(a.stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 30, 0,
                                                               value.data(), room, &length)));
                }
                SQLRETURN rc = SQLExecDirectW(a.stmt, reinterpret_cast<SQLWCHAR*>(sql.data()),
                                              static_cast<SQLINTEGER>(sql.size()));
                if (atExecution && rc == SQL_NEED_DATA) {
                    SQLPOINTER token = nullptr;
                    rc = SQLParamData(a.stmt, &token);
                    if (rc == SQL_NEED_DATA) {
                        SQLPutData(a.stmt, value.data(), static_cast<SQLLEN>(value.size() * sizeof(char16_t)));
                        rc = SQLParamData(a.stmt, &token);
                    }
                }
                const std::string said = Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt);
                expectModesAnswer(mode, rc, said);
                if (mode != 0) {
                    EXPECT_NE(said.find(inText ? "statement text" : "parameter 1"), std::string::npos) << said;
                }
                SQLFreeStmt(a.stmt, SQL_RESET_PARAMS);
                ASSERT_TRUE(a.run("select count(*) from " + table + " where k = " + std::to_string(k % 10))) << a.why;
                ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS);
                EXPECT_EQ(a.column(1), mode == 1 ? "0" : "1");
                SQLFreeStmt(a.stmt, SQL_CLOSE);
                ASSERT_TRUE(a.run("delete from " + table)) << a.why;
            }
        }
    }
}

// The name of the statement's text in a conversion's diagnostic is a text
// of the resource library: a translated library gives it translated.
TEST_F(SybCharset, TheStatementTextIsNamedInTheResourceLibrarysLanguage)
{
    Narrow a;
    ASSERT_TRUE(a.open("latin_rcce2_translated")) << a.why << " (the resource library holds no such text)";
    std::u16string sql = u"select 'a\u4E2Db'";
    ASSERT_EQ(SQLExecDirectW(a.stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
              SQL_SUCCESS_WITH_INFO);
    const std::string said = Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt);
    EXPECT_NE(said.find(" (Anweisungstext)"), std::string::npos) << said;
    EXPECT_EQ(said.find("statement text"), std::string::npos) << said;
}

// A parameter array whose second set holds a character the session's set
// lacks: under ReportCodepageConversionErrors 2 that set is
// SQL_PARAM_SUCCESS_WITH_INFO with its warning on its row, the others
// SQL_PARAM_SUCCESS, and the call SQL_SUCCESS_WITH_INFO; under 1 that set
// alone fails; under 0 every set succeeds. Sent as statements or as native
// bulk rows alike.
TEST_F(SybCharset, ReportCodepageConversionErrorsGivesEachParameterSetItsStatus)
{
    for (int run = 0; run < 6; ++run) {
        const int mode = run % 3;
        const std::string dsn = (run < 3 ? "latin_rcce" : "latin_rcce_bulk") + std::to_string(mode);
        SCOPED_TRACE(dsn);
        Narrow a;
        ASSERT_TRUE(a.open(dsn)) << a.why;
        const std::string table = "rcceset" + std::to_string(run);
        ASSERT_TRUE(a.run("create table " + table + " (k int not null, v varchar(30) null)")) << a.why;
        SQLFreeStmt(a.stmt, SQL_CLOSE);
        SQLINTEGER keys[3] = {1, 2, 3};
        char16_t values[3][4] = {u"abc", u"a中b", u"xyz"};
        SQLLEN lengths[3] = {6, 6, 6};
        SQLUSMALLINT statuses[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        SQLSetStmtAttr(a.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(a.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        SQLBindParameter(a.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr);
        SQLBindParameter(a.stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 30, 0, values, sizeof values[0],
                         lengths);
        const std::string sql = "insert into " + table + " values (?, ?)";
        const SQLRETURN rc =
            SQLExecDirect(a.stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(sql.c_str())), SQL_NTS);
        const std::string said = Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt);
        const SQLUSMALLINT second = mode == 0 ? SQL_PARAM_SUCCESS
                                    : mode == 2 ? SQL_PARAM_SUCCESS_WITH_INFO
                                                : SQL_PARAM_ERROR;
        EXPECT_EQ(rc, mode == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << said;
        EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS) << said;
        EXPECT_EQ(statuses[1], second) << said;
        EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS) << said;
        if (mode != 0) {
            SQLLEN row = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(
                SQLGetDiagField(SQL_HANDLE_STMT, a.stmt, 1, SQL_DIAG_ROW_NUMBER, &row, SQL_IS_INTEGER, nullptr)));
            EXPECT_EQ(row, 2) << said;
        }
        SQLSetStmtAttr(a.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(a.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLFreeStmt(a.stmt, SQL_RESET_PARAMS);
        ASSERT_TRUE(a.run("select count(*) from " + table)) << a.why;
        ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS);
        EXPECT_EQ(a.column(1), mode == 1 ? "2" : "3");
    }
}

// Results read into the application's narrow code page (ISO 8859-1 here)
// that lacks a character of the value: 0 substitutes silently, 2 warns
// (01000), 1 fails the read with the conversion error.
TEST_F(SybCharset, ReportCodepageConversionErrorsHoldsOnResults)
{
    for (int mode = 0; mode <= 2; ++mode) {
        const std::string dsn = "utf8_acp_rcce" + std::to_string(mode);
        SCOPED_TRACE(dsn);
        Narrow a;
        ASSERT_TRUE(a.open(dsn)) << a.why;
        std::u16string sql = u"select 'a\u4E2Db'";
        ASSERT_EQ(SQLExecDirectW(a.stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
                  SQL_SUCCESS)
            << Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt);
        ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS) << Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt);
        char buffer[32] = {};
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(a.stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
        expectModesAnswer(mode, rc, Narrow::diagnostics(SQL_HANDLE_STMT, a.stmt));
        if (mode != 1) {
            EXPECT_EQ(std::string(buffer, 1), "a");
            EXPECT_EQ(length, 3);
        }
    }
}

} // namespace
