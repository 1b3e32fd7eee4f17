// What applications and conformance tools meet through the unixODBC Driver
// Manager against the project's test server: query time-outs, parameter
// arrays with ignored sets, parameter descriptions, results across a
// commit, SQLGetInfo and SQLGetTypeInfo answers, lengths of the date types,
// messages after the last result, wide pieces of SQLGetData and the texts of
// failed connects.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The server's command log, in a folder of this run.
std::string logPath()
{
    static const std::string path = testsupport::scratchDirectory("wdase-conform") + "/server.log";
    return path;
}

// The log lines that hold a text.
std::vector<std::string> logLinesWith(const std::string& text)
{
    std::ifstream in(logPath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--log", logPath()});
    return *s;
}

// A server that answers logins 30 s late, and one that answers every request
// after the login 30 s late: far past the login time-outs' limits.
TestServer& slowLoginServer()
{
    static TestServer* s = startSuiteServer({"--login-delay-ms", "30000"});
    return *s;
}

TestServer& slowServer()
{
    static TestServer* s = startSuiteServer({"--delay-ms", "30000"});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("conform", {address, "SelectMethod = 1"});
        f->addDataSource("conformcursor", {address, "SelectMethod = 0"});
        f->addDataSource("conformdescribe", {address, "SelectMethod = 1", "EnableDescribeParam = 1"});
        f->addDataSource("conformdecimalprec", {address, "SelectMethod = 1", "ReportBinaryPrecision = 0"});
        f->addDataSource("conformunknown", {address, "SelectMethod = 1", "ReportUnknownForUpdatable = 1"});
        f->addDataSource("conformslowlogin",
                         {"NetworkAddress = 127.0.0.1," + std::to_string(slowLoginServer().port()), "LoginTimeout = 1"});
        f->addDataSource("conformslow",
                         {"NetworkAddress = 127.0.0.1," + std::to_string(slowServer().port()), "LoginTimeout = 1"});
        f->addDataSource("conformnobatch", {address, "SelectMethod = 1", "MaximumParametersAllowedInBatches = -1"});
    });
    return *ini;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The servers and data sources serve every suite of the program (the
// parameterised suites derive from the first): they go when the program ends.
bool fixturesMade = false;
class SharedFixtures : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!fixturesMade)
            return;
        delete &configuration();
        delete &server();
        delete &slowServer();
        delete &slowLoginServer();
    }
};
[[maybe_unused]] ::testing::Environment* const sharedFixtures =
    ::testing::AddGlobalTestEnvironment(new SharedFixtures);

class SybConformance : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixturesMade = true;
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
    }
    void TearDown() override { h.close(); }

    void open(const std::string& dsn = "conform")
    {
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
        h.stmt = h.newStatement();
        ASSERT_TRUE(h.stmt != SQL_NULL_HSTMT);
    }
    void ok(const std::string& sql, SQLHSTMT s = SQL_NULL_HSTMT)
    {
        if (s == SQL_NULL_HSTMT)
            s = h.stmt;
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    // The integer of the first column of a one-row query.
    long scalar(const std::string& sql)
    {
        long out = -99;
        SQLHSTMT s = h.newStatement();
        if (SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql)) && SQL_SUCCEEDED(SQLFetch(s))) {
            SQLINTEGER v = 0;
            SQLLEN len = 0;
            if (SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &len)))
                out = len == SQL_NULL_DATA ? -1 : v;
        }
        h.freeStatement(s);
        return out;
    }

    OdbcHandles h;
};

// --- Query time-outs --------------------------------------------------------

// The server's stalls run far past each time-out's limit, so a time-out that
// did not fire shows as a call past the limit.

TEST_F(SybConformance, AQueryTimeOutAnswersHYT00AtItsLimitAndTheSessionGoesOn)
{
    open();
    ok("exec sp_testserver 'fault', 'delay_ms', 10000");
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "select 1"), SQL_ERROR);
    double took = secondsSince(start);
    EXPECT_EQ(h.stmtState(), "HYT00");
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, timebounds::upperLimit(1.0));
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    ok("exec sp_testserver 'fault', 'clear'");
    EXPECT_EQ(scalar("select 7"), 7);
}

TEST_F(SybConformance, AStalledFetchTimesOutAndTheSessionGoesOn)
{
    open();
    ok("create table stall (k int)");
    ok("insert stall values (1) insert stall values (2) insert stall values (3)");
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ok("exec sp_testserver 'fault', 'row_delay_ms', 30000");
    auto start = std::chrono::steady_clock::now();
    SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select k from stall");
    while (SQL_SUCCEEDED(rc))
        rc = SQLFetch(h.stmt);
    double took = secondsSince(start);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(h.stmtState(), "HYT00");
    EXPECT_LT(took, timebounds::upperLimit(1.0));
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    SQLHSTMT other = h.newStatement();
    ok("exec sp_testserver 'fault', 'clear'", other);
    EXPECT_EQ(scalar("select count(*) from stall"), 3);
    ok("drop table stall", other);
}

TEST_F(SybConformance, TheQueryTimeoutKeywordAppliesToEveryStatement)
{
    ASSERT_TRUE(h.openEnvironment()) << h.error();
    ASSERT_TRUE(h.driverConnect("DSN=conform;UID=sa;QueryTimeout=1")) << h.error();
    h.stmt = h.newStatement();
    ok("exec sp_testserver 'fault', 'delay_ms', 10000");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "select 1"), SQL_ERROR);
    EXPECT_EQ(h.stmtState(), "HYT00");
    EXPECT_LT(secondsSince(start), timebounds::upperLimit(1.0));
}

// --- Connection settings -----------------------------------------------------

// PacketSize: 1 to 511 count 512-byte units, a larger value is a byte count
// cut down to a multiple of 512, and no size goes past 65024 (the largest
// multiple of 512 a packet's 2-byte length carries).
TEST_F(SybConformance, PacketSizeAsksForWhatTheSettingSays)
{
    const struct {
        const char* setting;
        const char* asked;
    } cases[] = {{"4", "2048"}, {"100", "51200"}, {"40000", "39936"}, {"65535", "65024"}, {"200000", "65024"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        OdbcHandles one;
        const std::string app = std::string("packet") + c.setting;
        ASSERT_TRUE(one.driverConnect(std::string("DSN=conform;UID=sa;PacketSize=") + c.setting +
                                      ";ApplicationName=" + app))
            << one.error();
        SQLHSTMT s = one.newStatement();
        EXPECT_EQ(OdbcHandles::execDirect(s, "select 'packet'"), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
        one.close();
        std::vector<std::string> logins = logLinesWith("app=" + app + " ");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_NE(logins[0].find(std::string("packetsize=") + c.asked + " "), std::string::npos) << logins[0];
    }
}

// SQLGetInfo rows against the server driver's and the framework's tables.
TEST_F(SybConformance, GetInfoAnswersTheTablesRows)
{
    open();
    SQLWCHAR text[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfoW(h.dbc, SQL_DRIVER_VER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(odbcNarrow(reinterpret_cast<char16_t*>(text)), "01.00.0000 (B0001, U0001)");
    const struct {
        SQLUSMALLINT info;
        SQLUINTEGER value;
    } words[] = {{SQL_DROP_TABLE, SQL_DT_DROP_TABLE},
                 {SQL_DROP_VIEW, SQL_DV_DROP_VIEW},
                 {SQL_SQL92_GRANT, 0x3E01},
                 {SQL_SQL92_REVOKE, 0x30A0},
                 {SQL_CREATE_TABLE, 0x3E01}};
    for (const auto& w : words) {
        SQLUINTEGER v = 0xDEAD;
        EXPECT_EQ(SQLGetInfoW(h.dbc, w.info, &v, sizeof v, nullptr), SQL_SUCCESS) << w.info;
        EXPECT_EQ(v, w.value) << "info " << w.info;
    }
    SQLUSMALLINT userName = 0;
    EXPECT_EQ(SQLGetInfoW(h.dbc, SQL_MAX_USER_NAME_LEN, &userName, sizeof userName, nullptr), SQL_SUCCESS);
    EXPECT_EQ(userName, 30);
}

// A string attribute or information value that does not fit its buffer is
// cut on a whole character and answers SQL_SUCCESS_WITH_INFO with 01004 and
// the whole length, whatever the item (through the wide calls, whose
// answers the Driver Manager hands over as they are; it answers
// SQL_DATA_SOURCE_NAME and SQL_XOPEN_CLI_YEAR itself).
TEST_F(SybConformance, StringAnswersThatDoNotFitSayTheyWereCut)
{
    open();
    // Answers a wide string item into a buffer of room bytes: the call's
    // result, the reported length, the first record's SQLSTATE, the text.
    struct Answer {
        SQLRETURN rc = SQL_ERROR;
        SQLINTEGER length = -1;
        std::string state, text;
    };
    auto ask = [&](bool attribute, SQLINTEGER item, SQLINTEGER room) {
        Answer a;
        // Filled past the room, with a terminator at its very end.
        std::vector<SQLWCHAR> buffer(static_cast<std::size_t>(room / 2 + 2), 0x2A);
        buffer.back() = 0;
        if (attribute) {
            a.rc = SQLGetConnectAttrW(h.dbc, item, buffer.data(), room, &a.length);
        } else {
            SQLSMALLINT length = -1;
            a.rc = SQLGetInfoW(h.dbc, static_cast<SQLUSMALLINT>(item), buffer.data(), static_cast<SQLSMALLINT>(room),
                               &length);
            a.length = length;
        }
        a.state = OdbcHandles::state(SQL_HANDLE_DBC, h.dbc);
        a.text = odbcNarrow(reinterpret_cast<char16_t*>(buffer.data()));
        return a;
    };
    struct Item {
        bool attribute;
        SQLINTEGER item;
        const char* name;
    };
    const Item items[] = {
        {true, SQL_ATTR_CURRENT_CATALOG, "SQL_ATTR_CURRENT_CATALOG"},
        {false, SQL_DRIVER_NAME, "SQL_DRIVER_NAME"},
        {false, SQL_DRIVER_VER, "SQL_DRIVER_VER"},
        {false, SQL_SERVER_NAME, "SQL_SERVER_NAME"},
        {false, SQL_DBMS_NAME, "SQL_DBMS_NAME"},
        {false, SQL_DBMS_VER, "SQL_DBMS_VER"},
        {false, SQL_DATABASE_NAME, "SQL_DATABASE_NAME"},
        {false, SQL_USER_NAME, "SQL_USER_NAME"},
        {false, SQL_DRIVER_ODBC_VER, "SQL_DRIVER_ODBC_VER"},
        {false, SQL_SEARCH_PATTERN_ESCAPE, "SQL_SEARCH_PATTERN_ESCAPE"},
        {false, SQL_CATALOG_TERM, "SQL_CATALOG_TERM"},
        {false, SQL_SCHEMA_TERM, "SQL_SCHEMA_TERM"},
        {false, SQL_TABLE_TERM, "SQL_TABLE_TERM"},
        {false, SQL_PROCEDURE_TERM, "SQL_PROCEDURE_TERM"},
        {false, SQL_KEYWORDS, "SQL_KEYWORDS"},
        {false, SQL_SPECIAL_CHARACTERS, "SQL_SPECIAL_CHARACTERS"},
        {false, SQL_COLLATION_SEQ, "SQL_COLLATION_SEQ"},
        {false, SQL_MULT_RESULT_SETS, "SQL_MULT_RESULT_SETS"},
        {false, SQL_NEED_LONG_DATA_LEN, "SQL_NEED_LONG_DATA_LEN"},
        {false, SQL_DESCRIBE_PARAMETER, "SQL_DESCRIBE_PARAMETER"},
        {false, SQL_CATALOG_NAME, "SQL_CATALOG_NAME"},
        {false, SQL_IDENTIFIER_QUOTE_CHAR, "SQL_IDENTIFIER_QUOTE_CHAR"},
    };
    int cut = 0;
    for (const Item& it : items) {
        SCOPED_TRACE(it.name);
        const Answer whole = ask(it.attribute, it.item, 4096);
        ASSERT_EQ(whole.rc, SQL_SUCCESS) << whole.state;
        ASSERT_EQ(whole.length, static_cast<SQLINTEGER>(2 * whole.text.size()));
        if (whole.text.empty())
            continue;
        ++cut;
        // One character short of the whole, then room for the terminator
        // alone.
        for (SQLINTEGER room : {whole.length, SQLINTEGER{2}}) {
            const Answer part = ask(it.attribute, it.item, room);
            EXPECT_EQ(part.rc, SQL_SUCCESS_WITH_INFO) << "room " << room;
            EXPECT_EQ(part.state, "01004") << "room " << room;
            EXPECT_EQ(part.length, whole.length) << "room " << room;
            EXPECT_EQ(part.text, whole.text.substr(0, static_cast<std::size_t>(room / 2 - 1))) << "room " << room;
        }
    }
    EXPECT_GT(cut, 15);

    // The string fields of a result column, and the cursor name.
    ok("create table cutcols (a_rather_long_column_name varchar(20) null)");
    ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select a_rather_long_column_name from cutcols"), SQL_SUCCESS);
    const struct {
        SQLUSMALLINT field;
        const char* name;
    } fields[] = {{SQL_DESC_NAME, "SQL_DESC_NAME"},
                  {SQL_DESC_LABEL, "SQL_DESC_LABEL"},
                  {SQL_DESC_BASE_COLUMN_NAME, "SQL_DESC_BASE_COLUMN_NAME"},
                  {SQL_DESC_BASE_TABLE_NAME, "SQL_DESC_BASE_TABLE_NAME"},
                  {SQL_DESC_TYPE_NAME, "SQL_DESC_TYPE_NAME"},
                  {SQL_DESC_LOCAL_TYPE_NAME, "SQL_DESC_LOCAL_TYPE_NAME"},
                  {SQL_DESC_LITERAL_PREFIX, "SQL_DESC_LITERAL_PREFIX"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        SQLWCHAR whole[128] = {};
        SQLSMALLINT length = -1;
        ASSERT_EQ(SQLColAttributeW(h.stmt, 1, f.field, whole, sizeof whole, &length, nullptr), SQL_SUCCESS);
        const std::string text = odbcNarrow(reinterpret_cast<char16_t*>(whole));
        ASSERT_EQ(length, static_cast<SQLSMALLINT>(2 * text.size()));
        if (text.empty())
            continue;
        SQLWCHAR part[128];
        std::fill(std::begin(part), std::end(part), SQLWCHAR{0x2A});
        part[127] = 0;
        SQLSMALLINT partLength = -1;
        EXPECT_EQ(SQLColAttributeW(h.stmt, 1, f.field, part, length, &partLength, nullptr), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "01004");
        EXPECT_EQ(partLength, length);
        EXPECT_EQ(odbcNarrow(reinterpret_cast<char16_t*>(part)), text.substr(0, text.size() - 1));
    }
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_EQ(SQLSetCursorName(h.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("cut_cursor")), SQL_NTS),
              SQL_SUCCESS);
    SQLWCHAR cursor[8];
    std::fill(std::begin(cursor), std::end(cursor), SQLWCHAR{0x2A});
    SQLSMALLINT cursorLength = -1;
    EXPECT_EQ(SQLGetCursorNameW(h.stmt, cursor, 5, &cursorLength), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "01004");
    EXPECT_EQ(cursorLength, 10);
    cursor[7] = 0;
    EXPECT_EQ(odbcNarrow(reinterpret_cast<char16_t*>(cursor)), "cut_");
}

// An information type that no table holds is an optional feature the
// driver lacks (HYC00), in ODBC's own ranges as in the driver-specific ones;
// the Driver Manager hands every number to the driver.
TEST_F(SybConformance, AnInformationTypeNoTableHoldsIsAnOptionalFeature)
{
    open();
    for (SQLUSMALLINT item : {SQLUSMALLINT{500}, SQLUSMALLINT{4242}, SQLUSMALLINT{20000}}) {
        SQLWCHAR wide[16];
        char narrow[16];
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetInfoW(h.dbc, item, wide, sizeof wide, &length), SQL_ERROR) << item;
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HYC00") << item;
        EXPECT_EQ(SQLGetInfo(h.dbc, item, narrow, sizeof narrow, &length), SQL_ERROR) << item;
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HYC00") << item;
    }
}

// A failed connect names the address and the system's reason.
TEST_F(SybConformance, ConnectErrorsNameTheAddressAndTheReason)
{
    // A port nothing listens on: bound, then closed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string closed = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
    ::close(fd);
    const struct {
        std::string address;
        std::vector<std::string> texts;
    } cases[] = {
        {closed, {closed, "Connection refused"}},
        {"no-such-host.invalid,5000", {"no-such-host.invalid,5000", "cannot be resolved"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        OdbcHandles one;
        ASSERT_TRUE(one.openEnvironment());
        EXPECT_FALSE(one.driverConnect("Driver={" + std::string(OdbcIniFixture::kDriverName) +
                                       "};UID=sa;LoginTimeout=5;NetworkAddress=" + c.address));
        std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_DBC, one.dbc);
        ASSERT_FALSE(d.empty());
        std::string all;
        for (const OdbcDiag& r : d)
            all += "[" + r.state + "] " + r.message + "\n";
        EXPECT_EQ(d.front().state, "08001") << all;
        for (const std::string& t : c.texts)
            EXPECT_NE(all.find(t), std::string::npos) << all;
        EXPECT_EQ(all.find("Socket error"), std::string::npos) << all;
    }
}

// --- Catalog answers ---------------------------------------------------------

// The text of a column of the current row; "NULL" for NULL.
std::string textColumn(SQLHSTMT s, SQLUSMALLINT column)
{
    SQLWCHAR text[256] = {};
    SQLLEN len = 0;
    if (!SQL_SUCCEEDED(SQLGetData(s, column, SQL_C_WCHAR, text, sizeof text, &len)))
        return "error";
    return len == SQL_NULL_DATA ? "NULL" : odbcNarrow(reinterpret_cast<char16_t*>(text));
}

TEST_F(SybConformance, TypeInfoRowsCarryCreateParametersAndLocalNames)
{
    open();
    ASSERT_EQ(SQLGetTypeInfoW(h.stmt, SQL_ALL_TYPES), SQL_SUCCESS);
    struct Expected {
        const char* name;
        const char* createParams;
    };
    const Expected cases[] = {
        {"char", "length"},         {"varchar", "max length"}, {"binary", "length"},
        {"varbinary", "max length"}, {"numeric", "precision,scale"}, {"decimal", "precision,scale"},
        {"int", "NULL"},            {"datetime", "NULL"},      {"text", "NULL"},
        {"sysname", "max length"},
    };
    int found = 0, rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
        ++rows;
        const std::string name = textColumn(h.stmt, 1);
        const std::string local = textColumn(h.stmt, 13);
        EXPECT_EQ(local, name) << "LOCAL_TYPE_NAME of " << name;
        for (const Expected& e : cases)
            if (name == e.name) {
                ++found;
                EXPECT_EQ(textColumn(h.stmt, 6), e.createParams) << "CREATE_PARAMS of " << name;
            }
    }
    EXPECT_GT(rows, 15);
    // Some types come twice (as narrow and as wide types).
    EXPECT_GE(found, static_cast<int>(sizeof cases / sizeof cases[0]));
}

// The floating types' precision follows ReportBinaryPrecision in
// SQLGetTypeInfo as in the description of a result column: bits with radix 2
// while it is on (the default), decimal digits with radix 10 while it is off.
TEST_F(SybConformance, FloatingPrecisionFollowsReportBinaryPrecisionEverywhere)
{
    struct Case {
        const char* dsn;
        SQLINTEGER floatSize, realSize, radix;
    };
    const Case cases[] = {{"conform", 53, 24, 2}, {"conformdecimalprec", 15, 7, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        open(c.dsn);
        // SQL_FLOAT: float and double precision.
        const struct {
            SQLSMALLINT type;
            SQLINTEGER size;
            int rows;
        } types[] = {{SQL_FLOAT, c.floatSize, 2}, {SQL_REAL, c.realSize, 1}};
        for (const auto& t : types) {
            ASSERT_EQ(SQLGetTypeInfo(h.stmt, t.type), SQL_SUCCESS) << h.stmtState();
            int rows = 0;
            while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
                ++rows;
                SQLINTEGER size = 0, radix = 0;
                SQLLEN len = 0;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h.stmt, 3, SQL_C_SLONG, &size, 0, &len)));
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h.stmt, 18, SQL_C_SLONG, &radix, 0, &len)));
                EXPECT_EQ(size, t.size) << "type " << t.type;
                EXPECT_EQ(radix, c.radix) << "type " << t.type;
            }
            SQLFreeStmt(h.stmt, SQL_CLOSE);
            EXPECT_EQ(rows, t.rows) << "type " << t.type;
        }
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select convert(float, 1.5), convert(real, 1.5)"), SQL_SUCCESS);
        const SQLINTEGER sizes[] = {c.floatSize, c.realSize};
        for (SQLUSMALLINT col = 1; col <= 2; ++col) {
            SQLCHAR name[32];
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(h.stmt, col, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                      SQL_SUCCESS);
            EXPECT_EQ(size, static_cast<SQLULEN>(sizes[col - 1])) << "column " << col;
            SQLLEN radix = 0;
            ASSERT_EQ(SQLColAttribute(h.stmt, col, SQL_DESC_NUM_PREC_RADIX, nullptr, 0, nullptr, &radix), SQL_SUCCESS);
            EXPECT_EQ(radix, c.radix) << "column " << col;
        }
        h.close();
    }
}

// --- Column descriptions -------------------------------------------------------

// SQLDescribeCol's column size and SQL_DESC_LENGTH agree for the date types:
// the characters of the value's text (smalldatetime has no seconds).
TEST_F(SybConformance, DateColumnsHaveOneLengthInEveryDescription)
{
    open();
    ok("create table dl (sd smalldatetime, d datetime)");
    ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select sd, d from dl"), SQL_SUCCESS);
    const SQLULEN sizes[] = {16, 23};
    for (SQLUSMALLINT i = 1; i <= 2; ++i) {
        SQLWCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(h.stmt, i, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        SQLLEN length = 0, octets = 0;
        ASSERT_EQ(SQLColAttributeW(h.stmt, i, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS);
        ASSERT_EQ(SQLColAttributeW(h.stmt, i, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(size, sizes[i - 1]) << "column " << i;
        EXPECT_EQ(static_cast<SQLULEN>(length), size) << "column " << i;
        EXPECT_EQ(octets, static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT))) << "column " << i;
    }
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ok("drop table dl");
}

// SQLGetData into SQL_C_WCHAR with an odd BufferLength uses the whole
// UTF-16 units of the buffer, ends with a 2-byte terminator and leaves the
// last byte alone; the next piece goes on at the next character.
TEST_F(SybConformance, WidePiecesWithAnOddBufferLengthKeepWholeUnits)
{
    open();
    ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select 'abcdefgh'"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    std::u16string all;
    for (int piece = 0; piece < 10; ++piece) {
        unsigned char buffer[8];
        std::memset(buffer, 0xAA, sizeof buffer);
        SQLLEN len = 0;
        SQLRETURN rc = SQLGetData(h.stmt, 1, SQL_C_WCHAR, buffer, 7, &len);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << h.stmtState();
        EXPECT_EQ(buffer[6], 0xAA) << "piece " << piece;
        char16_t units[3];
        std::memcpy(units, buffer, sizeof units);
        std::size_t n = 0;
        while (n < 3 && units[n] != 0)
            ++n;
        ASSERT_LT(n, 3u) << "no terminator in piece " << piece;
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(n, 2u) << "piece " << piece;
            EXPECT_EQ(h.stmtState(), "01004");
        }
        all.append(units, n);
    }
    EXPECT_EQ(odbcNarrow(all), "abcdefgh");
}

// SQL_DESC_UPDATABLE of a procedure's result columns: read-only unless
// ReportUnknownForUpdatable asks for SQL_ATTR_READWRITE_UNKNOWN.
TEST_F(SybConformance, ReportUnknownForUpdatableDecidesForProcedureResults)
{
    open();
    ok("create procedure rufu_p as select 1 as a");
    for (const char* dsn : {"conform", "conformcursor", "conformunknown"}) {
        SCOPED_TRACE(dsn);
        OdbcHandles one;
        ASSERT_TRUE(one.connectDsn(dsn, "sa", "")) << one.error();
        const SQLLEN expected = std::string(dsn) != "conformunknown" ? SQL_ATTR_READONLY : SQL_ATTR_READWRITE_UNKNOWN;
        for (bool prepared : {false, true}) {
            SQLHSTMT s = one.newStatement();
            if (prepared) {
                ASSERT_EQ(OdbcHandles::prepare(s, "{call rufu_p}"), SQL_SUCCESS);
                SQLLEN before = -1;
                if (SQL_SUCCEEDED(SQLColAttributeW(s, 1, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &before))) {
                    EXPECT_EQ(before, expected) << "prepared, before the execute";
                }
                ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
            } else {
                ASSERT_EQ(OdbcHandles::execDirect(s, "{call rufu_p}"), SQL_SUCCESS)
                    << OdbcHandles::states(SQL_HANDLE_STMT, s);
            }
            SQLLEN updatable = -1;
            ASSERT_EQ(SQLColAttributeW(s, 1, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable), SQL_SUCCESS);
            EXPECT_EQ(updatable, expected) << (prepared ? "prepared" : "direct");
            SQLHDESC ird = nullptr;
            SQLSMALLINT fromDescriptor = -1;
            SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
            ASSERT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_UPDATABLE, &fromDescriptor, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(fromDescriptor, expected) << (prepared ? "prepared" : "direct");
            one.freeStatement(s);
        }
        one.close();
    }
    ok("drop procedure rufu_p");
}

// Column and parameter numbers that name no descriptor record are 07009:
// the bookmark column while bookmarks are off, and numbers past the most a
// descriptor counts. With bookmarks on, the bookmark column binds.
TEST_F(SybConformance, NumbersThatNameNoRecordAreInvalidDescriptorIndexes)
{
    open();
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    unsigned char bookmark[8];
    EXPECT_EQ(SQLBindCol(h.stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &length), SQL_ERROR);
    EXPECT_EQ(h.stmtState(), "07009");
    EXPECT_EQ(SQLBindCol(h.stmt, 40000, SQL_C_SLONG, &value, 0, &length), SQL_ERROR);
    EXPECT_EQ(h.stmtState(), "07009");
    for (SQLUSMALLINT n : {SQLUSMALLINT{32768}, SQLUSMALLINT{65535}}) {
        EXPECT_EQ(SQLBindParameter(h.stmt, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 0, nullptr),
                  SQL_ERROR)
            << n;
        EXPECT_EQ(h.stmtState(), "07009") << n;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(h.stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(h.stmt, SQL_ATTR_USE_BOOKMARKS,
                                             reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0)));
    EXPECT_EQ(SQLBindCol(h.stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &length), SQL_SUCCESS)
        << h.stmtState();
    EXPECT_EQ(SQLBindParameter(h.stmt, 32767, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 0, nullptr),
              SQL_SUCCESS)
        << h.stmtState();
}

// --- Parameter descriptions ------------------------------------------------

// SQLDescribeParam gives the column sizes and digits of the result-column
// table (not byte lengths), and a binding with what it described runs.
TEST_F(SybConformance, DescribedParametersHaveColumnSizesThatTheirBindingsAccept)
{
    open("conformdescribe");
    ok("create table dp (i int, d datetime, sd smalldatetime, m money, n numeric(10,2), v varchar(20))");
    ASSERT_EQ(OdbcHandles::prepare(h.stmt, "insert dp values (?, ?, ?, ?, ?, ?)"), SQL_SUCCESS)
        << h.stmtState();
    struct Expected {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    const Expected cases[] = {{SQL_INTEGER, 10, 0},       {SQL_TYPE_TIMESTAMP, 23, 3}, {SQL_TYPE_TIMESTAMP, 16, 0},
                              {SQL_DECIMAL, 19, 4},       {SQL_NUMERIC, 10, 2},        {SQL_VARCHAR, 20, 0}};
    Expected got[6] = {};
    for (SQLUSMALLINT i = 1; i <= 6; ++i) {
        SQLSMALLINT nullable = 0;
        Expected& g = got[i - 1];
        ASSERT_EQ(SQLDescribeParam(h.stmt, i, &g.type, &g.size, &g.digits, &nullable), SQL_SUCCESS)
            << h.stmtState();
        EXPECT_EQ(g.type, cases[i - 1].type) << "parameter " << i;
        EXPECT_EQ(g.size, cases[i - 1].size) << "parameter " << i;
        EXPECT_EQ(g.digits, cases[i - 1].digits) << "parameter " << i;
    }
    SQLINTEGER i = 5;
    SQL_TIMESTAMP_STRUCT d = {2024, 2, 29, 13, 14, 15, 500000000};
    SQL_TIMESTAMP_STRUCT sd = {2024, 3, 1, 8, 30, 0, 0};
    char m[] = "12.3456", n[] = "99.25", v[] = "described";
    SQLLEN nts = SQL_NTS;
    SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, got[0].type, got[0].size, got[0].digits, &i, 0, nullptr);
    SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, got[1].type, got[1].size, got[1].digits, &d, 0,
                     nullptr);
    SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, got[2].type, got[2].size, got[2].digits, &sd,
                     0, nullptr);
    SQLBindParameter(h.stmt, 4, SQL_PARAM_INPUT, SQL_C_CHAR, got[3].type, got[3].size, got[3].digits, m, 0, &nts);
    SQLBindParameter(h.stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, got[4].type, got[4].size, got[4].digits, n, 0, &nts);
    SQLBindParameter(h.stmt, 6, SQL_PARAM_INPUT, SQL_C_CHAR, got[5].type, got[5].size, got[5].digits, v, 0, &nts);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(h.stmt))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    EXPECT_EQ(scalar("select count(*) from dp where i = 5 and v = 'described'"), 1);
    EXPECT_EQ(scalar("select count(*) from dp where d = '2024-02-29 13:14:15.500'"), 1);
    SQLHSTMT q = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(q, "select sd from dp"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(q), SQL_SUCCESS);
    EXPECT_EQ(textColumn(q, 1), "2024-03-01 08:30:00");
    h.freeStatement(q);
    EXPECT_EQ(scalar("select count(*) from dp where m = 12.3456 and n = 99.25"), 1);
}

// A marker takes the type of the column it stands for, wherever the
// statement names that column: a #table's, an owner-qualified table's, the
// items of IN, both bounds of BETWEEN, a DELETE's condition.
TEST_F(SybConformance, DescribedParametersTakeTheirColumnsTypes)
{
    open("conformdescribe");
    ok("create table dpo (a int, d datetime, n numeric(10,2))");
    ok("create table #dpt (a smallint)");
    struct Case {
        const char* sql;
        std::vector<SQLSMALLINT> types;
    } cases[] = {
        {"insert into dbo.dpo (n) values (?)", {SQL_NUMERIC}},
        {"insert #dpt values (?)", {SQL_SMALLINT}},
        {"select a from dpo where a in (?, ?)", {SQL_INTEGER, SQL_INTEGER}},
        {"select a from dpo where d between ? and ?", {SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP}},
        {"delete dpo where n = ?", {SQL_NUMERIC}},
        {"select a from #dpt where a = ?", {SQL_SMALLINT}},
    };
    for (const Case& c : cases) {
        SQLHSTMT s = h.newStatement();
        ASSERT_EQ(OdbcHandles::prepare(s, c.sql), SQL_SUCCESS) << c.sql;
        for (std::size_t i = 0; i < c.types.size(); i++) {
            SQLSMALLINT type = 0;
            ASSERT_EQ(SQLDescribeParam(s, static_cast<SQLUSMALLINT>(i + 1), &type, nullptr, nullptr, nullptr),
                      SQL_SUCCESS)
                << c.sql << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
            EXPECT_EQ(type, c.types[i]) << c.sql << " parameter " << i + 1;
        }
        h.freeStatement(s);
    }
}

// SQLDescribeParam on a procedure call asks the server for the procedure's
// columns: each marker of {call ...}, {? = call ...} and exec takes the type,
// size, digits and nullability of its parameter, the return value's marker
// those of the return status. The statement stays prepared as it was: it
// then executes with what it described, and its output parameter comes back.
TEST_F(SybConformance, DescribedProcedureCallParametersComeFromTheServer)
{
    open("conformdescribe");
    ok("create procedure dpc @a int, @b varchar(20), @c numeric(10,2) output, @d datetime as "
       "select @c = @a + 0.25 return 7");
    struct Described {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    const Described returned = {SQL_INTEGER, 10, 0, SQL_NO_NULLS};
    const Described params[] = {{SQL_INTEGER, 10, 0, SQL_NULLABLE},
                                {SQL_WVARCHAR, 20, 0, SQL_NULLABLE},
                                {SQL_NUMERIC, 10, 2, SQL_NULLABLE},
                                {SQL_TYPE_TIMESTAMP, 23, 3, SQL_NULLABLE}};
    struct Case {
        const char* text;
        bool returnValue;
    };
    const Case cases[] = {{"{call dpc(?, ?, ?, ?)}", false},
                          {"{? = call dpc(?, ?, ?, ?)}", true},
                          {"exec dpc ?, ?, ?, ?", false},
                          {"EXEC dbo.dpc ?, ?, ?, ?", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SQLHSTMT s = h.newStatement();
        ASSERT_EQ(OdbcHandles::prepare(s, c.text), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        std::vector<Described> expected;
        if (c.returnValue)
            expected.push_back(returned);
        expected.insert(expected.end(), std::begin(params), std::end(params));
        for (SQLUSMALLINT i = 1; i <= expected.size(); ++i) {
            Described got = {};
            ASSERT_EQ(SQLDescribeParam(s, i, &got.type, &got.size, &got.digits, &got.nullable), SQL_SUCCESS)
                << i << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
            EXPECT_EQ(got.type, expected[i - 1].type) << "marker " << i;
            EXPECT_EQ(got.size, expected[i - 1].size) << "marker " << i;
            EXPECT_EQ(got.digits, expected[i - 1].digits) << "marker " << i;
            EXPECT_EQ(got.nullable, expected[i - 1].nullable) << "marker " << i;
        }
        SQLSMALLINT type = 0;
        EXPECT_EQ(SQLDescribeParam(s, static_cast<SQLUSMALLINT>(expected.size() + 1), &type, nullptr, nullptr,
                                   nullptr),
                  SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "07009");

        // The prepared call runs with the described bindings.
        SQLINTEGER status = -1, a = 5;
        char b[] = "described", out[16] = {};
        SQL_TIMESTAMP_STRUCT d = {2024, 2, 29, 13, 14, 15, 0};
        SQLLEN nts = SQL_NTS, outLength = 0, statusLength = 0;
        SQLUSMALLINT n = 1;
        if (c.returnValue)
            SQLBindParameter(s, n++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &statusLength);
        SQLBindParameter(s, n++, SQL_PARAM_INPUT, SQL_C_SLONG, params[0].type, params[0].size, 0, &a, 0, nullptr);
        SQLBindParameter(s, n++, SQL_PARAM_INPUT, SQL_C_CHAR, params[1].type, params[1].size, 0, b, 0, &nts);
        SQLBindParameter(s, n++, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, params[2].type, params[2].size,
                         params[2].digits, out, sizeof out, &outLength);
        std::strcpy(out, "0");
        outLength = SQL_NTS;
        SQLBindParameter(s, n++, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, params[3].type, params[3].size,
                         params[3].digits, &d, 0, nullptr);
        SQLRETURN rc = SQLExecute(s);
        std::string why;
        for (const OdbcDiag& g : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
            why += g.state + " " + g.message + "; ";
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << why;
        while (SQLMoreResults(s) == SQL_SUCCESS) {
        }
        EXPECT_STREQ(out, "5.25");
        if (c.returnValue) {
            EXPECT_EQ(status, 7);
        }
        h.freeStatement(s);
    }

    // Described while its result is still open: the description leaves the
    // result's rows to be read.
    ok("create table dpr (k int)");
    ok("insert dpr values (1) insert dpr values (2) insert dpr values (3)");
    ok("create procedure dpcr @from int as select k from dpr where k >= @from order by k");
    {
        SQLHSTMT s = h.newStatement();
        SQLINTEGER from = 2;
        ASSERT_EQ(OdbcHandles::prepare(s, "{call dpcr(?)}"), SQL_SUCCESS);
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &from, 0, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLINTEGER k = 0;
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        SQLGetData(s, 1, SQL_C_SLONG, &k, 0, nullptr);
        EXPECT_EQ(k, 2);
        SQLSMALLINT type = 0;
        ASSERT_EQ(SQLDescribeParam(s, 1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(type, SQL_INTEGER);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLGetData(s, 1, SQL_C_SLONG, &k, 0, nullptr);
        EXPECT_EQ(k, 3);
        EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
        h.freeStatement(s);
    }
    ok("drop procedure dpcr");

    // Another user calls the database owner's procedure by its plain name:
    // not the user's own, so the database owner's is described.
    {
        OdbcHandles other;
        ASSERT_TRUE(other.openEnvironment()) << other.error();
        ASSERT_TRUE(other.connectDsn("conformdescribe", "joe", "")) << other.error();
        SQLHSTMT s = other.newStatement();
        ASSERT_EQ(OdbcHandles::prepare(s, "{call dpc(?, ?, ?, ?)}"), SQL_SUCCESS);
        SQLSMALLINT type = 0, digits = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(s, 3, &type, &size, &digits, nullptr), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(type, SQL_NUMERIC);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(digits, 2);
        other.close();
    }

    // A procedure the server does not have cannot be described.
    SQLHSTMT s = h.newStatement();
    ASSERT_EQ(OdbcHandles::prepare(s, "{call dpc_missing(?)}"), SQL_SUCCESS);
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLDescribeParam(s, 1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "HY000") << OdbcHandles::states(SQL_HANDLE_STMT, s);
    h.freeStatement(s);
    ok("drop procedure dpc");
}

// --- Results across a commit --------------------------------------------------

// A result open across the end of a transaction does what
// SQL_CURSOR_COMMIT_BEHAVIOR answers: closed (later calls fail with an
// invalid cursor state), or preserved with its position; never another row's
// value, never an early end reported as success.
bool closedState(const std::string& state)
{
    return state == "24000" || state == "HY010";
}

TEST_F(SybConformance, AResultAcrossACommitDoesWhatTheCommitBehaviourSays)
{
    open();
    ok("create table across (k int)");
    ok("declare @i int select @i = 1 while @i <= 400 begin insert across values (@i) select @i = @i + 1 end");
    ASSERT_EQ(scalar("select count(*) from across"), 400);
    for (const char* dsn : {"conform", "conformcursor"}) {
        for (bool viaAutocommit : {false, true}) {
            SCOPED_TRACE(std::string(dsn) + (viaAutocommit ? " autocommit on" : " SQLEndTran"));
            OdbcHandles one;
            ASSERT_TRUE(one.connectDsn(dsn, "sa", "")) << one.error();
            SQLUSMALLINT behaviour = 99;
            ASSERT_EQ(SQLGetInfoW(one.dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLSetConnectAttr(one.dbc, SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                      SQL_SUCCESS);
            SQLHSTMT s = one.newStatement();
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select k from across order by k")))
                << OdbcHandles::states(SQL_HANDLE_STMT, s);
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
            SQLRETURN ended = viaAutocommit ? SQLSetConnectAttr(one.dbc, SQL_ATTR_AUTOCOMMIT,
                                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)
                                            : SQLEndTran(SQL_HANDLE_DBC, one.dbc, SQL_COMMIT);
            ASSERT_TRUE(SQL_SUCCEEDED(ended)) << OdbcHandles::states(SQL_HANDLE_DBC, one.dbc);
            SQLINTEGER v = -1;
            SQLLEN len = 0;
            SQLRETURN rc = SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &len);
            if (behaviour == SQL_CB_PRESERVE) {
                ASSERT_EQ(rc, SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
                EXPECT_EQ(v, 1);
                int next = 2;
                while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
                    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &len), SQL_SUCCESS);
                    ASSERT_EQ(v, next);
                    ++next;
                }
                EXPECT_EQ(rc, SQL_NO_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, s);
                EXPECT_EQ(next, 401);
            } else {
                EXPECT_EQ(behaviour, SQL_CB_CLOSE);
                // The statement has no open cursor any more: an invalid
                // cursor state (24000), or the sequence error (HY010) ODBC
                // gives a statement that was not prepared.
                EXPECT_EQ(rc, SQL_ERROR) << "value " << v;
                EXPECT_TRUE(closedState(OdbcHandles::state(SQL_HANDLE_STMT, s)));
                EXPECT_EQ(SQLFetch(s), SQL_ERROR);
                EXPECT_TRUE(closedState(OdbcHandles::state(SQL_HANDLE_STMT, s)));
            }
            SQLFreeStmt(s, SQL_CLOSE);
            // The connection goes on.
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from across")));
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
            ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &len), SQL_SUCCESS);
            EXPECT_EQ(v, 400);
            SQLFreeStmt(s, SQL_CLOSE);
            one.close();
        }
    }
    ok("drop table across");
}

// --- Messages and batches ----------------------------------------------------

// A message the server sends after the last result comes with the
// SQLMoreResults that reaches the end; the next one answers SQL_NO_DATA. A
// SELECT followed by other statements is no server cursor under either
// SelectMethod.
TEST_F(SybConformance, AMessageAfterTheLastResultIsDelivered)
{
    for (const char* dsn : {"conform", "conformcursor"}) {
        SCOPED_TRACE(dsn);
        OdbcHandles one;
        ASSERT_TRUE(one.connectDsn(dsn, "sa", "")) << one.error();
        SQLHSTMT s = one.newStatement();
        for (const char* batch : {"print 'START' select 42 print 'END'", "select 42 print 'END'"}) {
            SCOPED_TRACE(batch);
            SQLRETURN rc = OdbcHandles::execDirect(s, batch);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_STMT, s);
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
            SQLINTEGER v = 0;
            SQLLEN len = 0;
            ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &len), SQL_SUCCESS);
            EXPECT_EQ(v, 42);
            EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
            std::string seen;
            for (int i = 0; i < 5; ++i) {
                rc = SQLMoreResults(s);
                if (rc == SQL_NO_DATA)
                    break;
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_STMT, s);
                for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
                    seen += d.message + "\n";
            }
            EXPECT_EQ(rc, SQL_NO_DATA);
            EXPECT_NE(seen.find("END"), std::string::npos) << seen;
            SQLFreeStmt(s, SQL_CLOSE);
        }
    }
}

// --- Login time-out ------------------------------------------------------------

// The whole connect (TCP, login and set-up) is bounded by one login time-out
// and answers HYT00 at about its limit, against a server that stalls the
// login's answer and one that stalls every set-up query.
TEST_F(SybConformance, TheLoginTimeOutBoundsTheWholeConnect)
{
    const struct {
        const char* what;
        std::string connect;
    } cases[] = {
        {"login stalled", "DSN=conformslowlogin;UID=sa"},
        {"set-up stalled", "DSN=conformslow;UID=sa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OdbcHandles one;
        ASSERT_TRUE(one.openEnvironment());
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(one.driverConnect(c.connect));
        double took = secondsSince(start);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, one.dbc), "HYT00") << one.error();
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, timebounds::upperLimit(1.0));
    }
}

// A value sent at execution that outgrows DefaultLongDataBuffLen fails with
// 22001 and a message that names the setting.
TEST_F(SybConformance, ALongValueOverTheBufferLimitNamesTheSetting)
{
    ASSERT_TRUE(h.openEnvironment()) << h.error();
    ASSERT_TRUE(h.driverConnect("DSN=conform;UID=sa;DefaultLongDataBuffLen=1")) << h.error();
    h.stmt = h.newStatement();
    ok("create table longlimit (t text null)");
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                               reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "insert longlimit values (?)"), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &token), SQL_NEED_DATA);
    std::string piece(2000, 'x');
    EXPECT_EQ(SQLPutData(h.stmt, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_ERROR);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front().state, "22001");
    EXPECT_NE(d.front().message.find("DefaultLongDataBuffLen"), std::string::npos) << d.front().message;
    SQLCancel(h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ok("drop table longlimit");
}

// --- Parameter arrays --------------------------------------------------------

// An INSERT of four sets with the given ones ignored, in batch or set by
// set: the server holds the others with their own values, the ignored keep
// SQL_PARAM_UNUSED. The integers are bound column-wise with BufferLength 0
// (ODBC ignores it for fixed-size types).
struct IgnoredCase {
    const char* name;
    std::vector<SQLUSMALLINT> operations;
};

// A single parameter set has its status written as every set of an array
// does: success, success with a warning, a failure of the server, and a
// failure of the set's own values before anything was sent.
TEST_F(SybConformance, ASingleParameterSetHasItsStatusWritten)
{
    open();
    ok("create table pst (k int not null primary key, v varchar(10) null)");
    ok("create procedure pstw @k int as print 'noted' insert pst values (@k, 'warned')");
    struct Case {
        const char* name;
        const char* sql;
        const char* key;   // bound as text to an integer parameter
        SQLRETURN rc;
        SQLUSMALLINT status;
    };
    const Case cases[] = {
        {"success", "insert pst values (?, 'one')", "1", SQL_SUCCESS, SQL_PARAM_SUCCESS},
        {"warning", "{call pstw(?)}", "2", SQL_SUCCESS_WITH_INFO, SQL_PARAM_SUCCESS_WITH_INFO},
        {"server error", "insert pst values (?, 'again')", "1", SQL_ERROR, SQL_PARAM_ERROR},
        {"bad value", "insert pst values (?, 'bad')", "x3", SQL_ERROR, SQL_PARAM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLHSTMT s = h.newStatement();
        SQLUSMALLINT statuses[2] = {0xBEEF, 0xBEEF};
        SQLULEN processed = 0;
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        char key[8];
        std::strcpy(key, c.key);
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, key, sizeof key, &nts),
                  SQL_SUCCESS);
        EXPECT_EQ(OdbcHandles::execDirect(s, c.sql), c.rc) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(statuses[0], c.status);
        EXPECT_EQ(statuses[1], 0xBEEF) << "written past the one set";
        EXPECT_EQ(processed, 1u);
        h.freeStatement(s);
    }
    EXPECT_EQ(scalar("select count(*) from pst"), 2);
    ok("drop procedure pstw");
}

class SybIgnoredSets : public SybConformance, public ::testing::WithParamInterface<const char*> {};

TEST_P(SybIgnoredSets, IgnoredSetsAreNeitherSentNorExecuted)
{
    open(GetParam());
    const IgnoredCase cases[] = {
        {"none", {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}},
        {"first", {SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}},
        {"last", {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE}},
        {"alternate", {SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED}},
        {"all", {SQL_PARAM_IGNORE, SQL_PARAM_IGNORE, SQL_PARAM_IGNORE, SQL_PARAM_IGNORE}},
    };
    ok("create table ign (k int, v varchar(10) null)");
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        ok("delete ign");
        SQLHSTMT s = h.newStatement();
        SQLINTEGER keys[4] = {10, 20, 30, 40};
        char texts[4][11] = {"ten", "twenty", "thirty", "forty"};
        SQLLEN textLengths[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
        SQLUSMALLINT operations[4];
        std::memcpy(operations, c.operations.data(), sizeof operations);
        SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
        SQLULEN processed = 0;
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts, 11, textLengths),
                  SQL_SUCCESS);
        ASSERT_EQ(OdbcHandles::prepare(s, "insert ign values (?, ?)"), SQL_SUCCESS);
        // Twice: the second run reads the application's arrays from where
        // the first left the pointers.
        for (int run = 0; run < 2; ++run) {
            SQLRETURN rc = SQLExecute(s);
            // With every set ignored nothing runs, as for a statement that
            // touched no rows.
            if (std::string(c.name) == "all")
                EXPECT_TRUE(rc == SQL_NO_DATA || rc == SQL_SUCCESS) << rc;
            else
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(statuses[i], operations[i] == SQL_PARAM_IGNORE ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS)
                    << "set " << i;
            SQLFreeStmt(s, SQL_CLOSE);
        }
        h.freeStatement(s);
        long expected = 0, count = 0;
        for (int i = 0; i < 4; ++i) {
            if (operations[i] == SQL_PARAM_IGNORE)
                continue;
            count += 2;
            expected += 2 * keys[i];
            EXPECT_EQ(scalar("select count(*) from ign where k = " + std::to_string(keys[i]) + " and v = '" +
                             texts[i] + "'"),
                      2)
                << "set " << i;
        }
        EXPECT_EQ(scalar("select count(*) from ign"), count);
        EXPECT_EQ(scalar("select isnull(sum(k), 0) from ign"), expected);
    }
    ok("drop table ign");
}

// An array of more than 65,535 sets runs whole: every row reaches the server
// and the attribute is taken as given.
TEST_F(SybConformance, AParameterArrayAbove65535SetsRunsWhole)
{
    open();
    ok("create table big (k int)");
    constexpr SQLULEN kSets = 70000;
    std::vector<SQLINTEGER> keys(kSets);
    for (SQLULEN i = 0; i < kSets; ++i)
        keys[i] = static_cast<SQLINTEGER>(i + 1);
    std::vector<SQLUSMALLINT> statuses(kSets, 99);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0), SQL_SUCCESS)
        << h.stmtState();
    SQLULEN size = 0;
    ASSERT_EQ(SQLGetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, kSets);
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys.data(), 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "insert big values (?)"), SQL_SUCCESS) << h.stmtState();
    EXPECT_EQ(processed, kSets);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SQL_PARAM_SUCCESS), static_cast<long>(kSets));
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(scalar("select count(*) from big"), static_cast<long>(kSets));
    EXPECT_EQ(scalar("select max(k) from big"), static_cast<long>(kSets));
    ok("drop table big");
}

INSTANTIATE_TEST_SUITE_P(Modes, SybIgnoredSets, ::testing::Values("conform", "conformnobatch"));

} // namespace
