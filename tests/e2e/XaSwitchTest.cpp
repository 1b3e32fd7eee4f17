// Distributed transactions end to end against the project's test server: a
// transaction manager's harness loads the driver module and calls its XA
// switch (open with its trace file, start, end, prepare, commit, rollback,
// recovery), a connection of the Driver Manager enlists in the harness's XA
// branches with SQL_ATTR_ENLIST_IN_XA, and two connections enlist in the
// in-process coordinator's transactions with SQL_ATTR_ENLIST_IN_DTC, one
// committed and one aborted. What the server kept is read back through
// another connection.
#include "dtc/DtcInterfaces.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TextCount.h"
#include "tests/support/XaSwitch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process's ANSI code page is ISO-8859-1 (read when the module loads):
// the client code page differs from UTF-8, so a text converted with the
// wrong one shows in the bytes.
const bool kLatin1 = setenv("LC_ALL", "en_US.ISO-8859-1", 1) == 0;

// The program run again as a transaction manager's process that prepares a
// branch and dies without ending it: WDASE_XA_CHILD holds the open string,
// WDASE_XA_CHILD_MODULE the driver module. It exits with 0 once the branch
// is prepared, else with the number of the step that failed.
int preparedBranchChild(const char* openString, const char* modulePath)
{
    void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return 10;
    auto get = reinterpret_cast<int (*)(unsigned long, xa_switch_t**)>(dlsym(module, "GetXaSwitch"));
    xa_switch_t* xa = nullptr;
    if (get == nullptr || get(0, &xa) != 0)
        return 11;
    std::string open = openString;
    if (xa->xa_open_entry(open.data(), 5, TMNOFLAGS) != XA_OK)
        return 12;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)"xadsn", SQL_NTS, (SQLCHAR*)"sa", SQL_NTS, (SQLCHAR*)"", SQL_NTS)))
        return 13;
    if (SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER) != SQL_SUCCESS)
        return 14;
    XID x{};
    x.formatID = 0x5854;
    x.gtrid_length = 8;
    x.bqual_length = 1;
    std::memcpy(x.data, "survivor1", 9);
    if (xa->xa_start_entry(&x, 5, TMNOFLAGS) != XA_OK)
        return 15;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"insert into xa_survive values (1)", SQL_NTS)))
        return 16;
    if (xa->xa_end_entry(&x, 5, TMSUCCESS) != XA_OK)
        return 17;
    if (xa->xa_prepare_entry(&x, 5, TMNOFLAGS) != XA_OK)
        return 18;
    return 0;
}

// Before the test program starts: the child's part, then its death.
const int kChildRun = [] {
    const char* open = std::getenv("WDASE_XA_CHILD");
    const char* module = std::getenv("WDASE_XA_CHILD_MODULE");
    if (open != nullptr && module != nullptr)
        _exit(preparedBranchChild(open, module));
    return 0;
}();

// The program's files, in a scratch directory whose path holds no '-': an
// -L option's file name ends at the first one.
std::string scratchPath(const std::string& name)
{
    return testsupport::scratchDirectory("wdasexa_") + "/" + name;
}

// The driver's XA trace of the xadtcinfo data source goes to this path with
// ".driver" appended.
std::string dtcTracePath()
{
    return scratchPath("dtc");
}

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

std::string address()
{
    return "127.0.0.1," + std::to_string(server().port());
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("xadsn", {"NetworkAddress = " + address()});
        // The coordinator's xa_info from a data source whose parameters
        // carry a -K of their own and the driver's XA trace.
        f->addDataSource("xadtcinfo", {"NetworkAddress = " + address(),
                                       "XAOpenStringParameters = -K2 -L" + dtcTracePath()});
        return f;
    }();
    return *ini;
}

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

using testsupport::countOf;

XID xidOf(const std::string& gtrid, const std::string& bqual, long format = 0x5854)
{
    XID x{};
    x.formatID = format;
    x.gtrid_length = static_cast<long>(gtrid.size());
    x.bqual_length = static_cast<long>(bqual.size());
    std::memcpy(x.data, gtrid.data(), gtrid.size());
    std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

class XaSwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(configuration().ready());
        if (module != nullptr)
            return;
        // The module the Driver Manager loads: one registry of connections.
        module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        using GetSwitch = int (*)(unsigned long, xa_switch_t**);
        auto get = reinterpret_cast<GetSwitch>(dlsym(module, "GetXaSwitch"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(0, &xa), 0);
        auto mq = reinterpret_cast<xa_switch_t* (*)()>(dlsym(module, "MQStart_"));
        ASSERT_NE(mq, nullptr);
        EXPECT_EQ(mq(), xa);
        tracePath = scratchPath("switch.trc");
    }
    void SetUp() override { ASSERT_TRUE(server().running()); }

    std::string openString(const std::string& extra)
    {
        return "-L" + tracePath + " -A" + address() + " -Usa -Pse cret -Nxadsn " + extra;
    }
    int open(const std::string& text, int rmid)
    {
        std::string copy = text;
        return xa->xa_open_entry(copy.data(), rmid, TMNOFLAGS);
    }
    // A connection of the Driver Manager to the data source, with a statement.
    static bool connect(OdbcHandles& h)
    {
        if (!h.openEnvironment() || !h.connectDsn("xadsn", "sa", ""))
            return false;
        h.stmt = h.newStatement();
        return h.stmt != SQL_NULL_HSTMT;
    }
    // Rows of a table through a connection of its own.
    long rowsOf(const std::string& table)
    {
        OdbcHandles h;
        if (!connect(h))
            return -1;
        SQLINTEGER n = -1;
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select count(*) from " + table)) ||
            SQLFetch(h.stmt) != SQL_SUCCESS || SQLGetData(h.stmt, 1, SQL_C_SLONG, &n, 0, nullptr) != SQL_SUCCESS)
            return -1;
        return static_cast<long>(n);
    }
    // A reader of another session that does not wait is refused: the
    // table's rows are locked by uncommitted work (12205).
    bool lockedAgainstReaders(const std::string& table)
    {
        OdbcHandles h;
        if (!connect(h) || !SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "set lock nowait")))
            return false;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        if (SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select count(*) from " + table)))
            return false;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
            if (d.native == 12205) return true;
        return false;
    }
    void exec(SQLHSTMT s, const std::string& sql)
    {
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
    }

public:
    static void* module;
    static xa_switch_t* xa;
    static std::string tracePath;
};

// The server and the ini files go when every suite has run (the trace
// files with the scratch directory, when the program ends).
class Cleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete &configuration();
        delete &server();
    }
};

void* XaSwitchTest::module = nullptr;
xa_switch_t* XaSwitchTest::xa = nullptr;
std::string XaSwitchTest::tracePath;
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

TEST_F(XaSwitchTest, SwitchRecordAndTraceFileWithThePasswordMasked)
{
    const char name[32] = "Halvornsen Sybase Server";
    EXPECT_EQ(std::memcmp(xa->name, name, sizeof name), 0);
    ASSERT_EQ(open(openString("-KMSDTC"), 11), 0);
    ASSERT_EQ(open(openString("-KMSDTC"), 12), 0);
    const std::string trace = readFile(tracePath);
    // The header once per process, the password never.
    EXPECT_EQ(countOf(trace, "PID:TID\t\tTime\t\t\tMessage\r\n"), 1) << trace;
    EXPECT_EQ(countOf(trace, "Trace File Opened."), 1);
    EXPECT_EQ(countOf(trace, "xa_open: Entering with xa_info = '"), 2);
    EXPECT_NE(trace.find("-Usa -P**** -Nxadsn"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("cret"), std::string::npos) << trace;
    EXPECT_EQ(xa->xa_close_entry(nullptr, 11, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_close_entry(nullptr, 12, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_close_entry(nullptr, 12, TMNOFLAGS), -3);  // no connection any more
    EXPECT_NE(readFile(tracePath).find("xa_close: No Connection Object Found!"), std::string::npos);
}

TEST_F(XaSwitchTest, BranchOperationsOnTheLibrarysOwnSession)
{
    ASSERT_EQ(open(openString("-KMSDTC"), 21), 0);
    // A branch without work prepares read-only and is gone.
    XID a = xidOf("ga", "1");
    EXPECT_EQ(xa->xa_start_entry(&a, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_start_entry(&a, 21, TMNOFLAGS), -8);  // XAER_DUPID
    EXPECT_EQ(xa->xa_end_entry(&a, 21, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_prepare_entry(&a, 21, TMNOFLAGS), 3);  // XA_RDONLY
    EXPECT_EQ(xa->xa_commit_entry(&a, 21, TMNOFLAGS), -4);  // XAER_NOTA
    // Join after an end, one-phase commit, rollback.
    XID b = xidOf("gb", "1");
    EXPECT_EQ(xa->xa_start_entry(&b, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_end_entry(&b, 21, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_start_entry(&b, 21, TMJOIN | TMNOWAIT), 0);
    EXPECT_EQ(xa->xa_end_entry(&b, 21, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_commit_entry(&b, 21, TMONEPHASE), 0);
    XID c = xidOf("gc", "1");
    EXPECT_EQ(xa->xa_start_entry(&c, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_end_entry(&c, 21, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_rollback_entry(&c, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_rollback_entry(&c, 21, TMNOFLAGS), -4);
    // Flags a branch operation refuses, without a server call.
    EXPECT_EQ(xa->xa_commit_entry(&c, 21, TMONEPHASE | TMJOIN), -5);
    EXPECT_EQ(xa->xa_end_entry(&c, 21, TMNOFLAGS), -5);
    // A commit of a branch that is still active is a protocol error.
    XID d = xidOf("gd", "1");
    EXPECT_EQ(xa->xa_start_entry(&d, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_commit_entry(&d, 21, TMNOFLAGS), -6);
    EXPECT_EQ(xa->xa_end_entry(&d, 21, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_rollback_entry(&d, 21, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_close_entry(nullptr, 21, TMNOFLAGS), 0);
}

TEST_F(XaSwitchTest, EnlistedConnectionWorksInBranchesThatPrepareRecoverAndCommit)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_rows (id int, note varchar(20))");
    setup.close();
    const int rmid = 31;
    ASSERT_EQ(open(openString("-K1"), rmid), 0);
    XID none = xidOf("gx", "0");
    EXPECT_EQ(xa->xa_start_entry(&none, rmid, TMNOFLAGS), -6);  // not enlisted yet

    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    SQLUINTEGER enlisted = 0;
    EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, &enlisted, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(enlisted, 1u);
    // Three branches of one transaction, each with a row, prepared.
    std::vector<XID> branches = {xidOf("g1", "1"), xidOf("g1", "2"), xidOf("g1", "3")};
    for (std::size_t i = 0; i < branches.size(); ++i) {
        ASSERT_EQ(xa->xa_start_entry(&branches[i], rmid, TMNOFLAGS), 0);
        exec(h.stmt, "insert into xa_rows values (" + std::to_string(i) + ", 'prepared')");
        ASSERT_EQ(xa->xa_end_entry(&branches[i], rmid, TMSUCCESS), 0);
        ASSERT_EQ(xa->xa_prepare_entry(&branches[i], rmid, TMNOFLAGS), 0);
    }
    // Prepared work stays pending and keeps its locks against readers.
    EXPECT_TRUE(lockedAgainstReaders("xa_rows"));

    // Recovery: rows of another data source and a hostile name whose gtrid
    // would not fit an XID are skipped; two come now, the third next.
    exec(h.stmt, "exec sp_testserver 'fault', 'recover_row', '5854_00_00_:otherdsn'");
    exec(h.stmt, "exec sp_testserver 'fault', 'recover_row', '5854_" + std::string(200, 'a') + "_00_:xadsn'");
    XID found[4] = {};
    EXPECT_EQ(xa->xa_recover_entry(found, 2, rmid, TMSTARTRSCAN), 2);
    EXPECT_EQ(xa->xa_recover_entry(found + 2, 2, rmid, TMNOFLAGS), 1);
    exec(h.stmt, "exec sp_testserver 'fault', 'recover_row', ''");
    int matched = 0;
    for (int i = 0; i < 3; ++i)
        for (const XID& b : branches)
            matched += found[i].formatID == b.formatID && found[i].gtrid_length == 2 && found[i].bqual_length == 1 &&
                               std::memcmp(found[i].data, b.data, 3) == 0
                           ? 1
                           : 0;
    EXPECT_EQ(matched, 3);
    EXPECT_EQ(xa->xa_recover_entry(found, 2, rmid, TMNOFLAGS), -6);  // no scan open

    for (XID& b : branches)
        EXPECT_EQ(xa->xa_commit_entry(&b, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(rowsOf("xa_rows"), 3);

    // A rolled-back branch leaves nothing.
    XID gone = xidOf("g2", "1");
    ASSERT_EQ(xa->xa_start_entry(&gone, rmid, TMNOFLAGS), 0);
    exec(h.stmt, "insert into xa_rows values (9, 'rolled back')");
    ASSERT_EQ(xa->xa_end_entry(&gone, rmid, TMSUCCESS), 0);
    ASSERT_EQ(xa->xa_prepare_entry(&gone, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_rollback_entry(&gone, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(rowsOf("xa_rows"), 3);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), 0);
}

TEST_F(XaSwitchTest, EnlistInXaWithoutAnOpenOnThisThreadFailsAndTheSettingsComeBackLater)
{
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    auto activities = [&] {
        SQLUSMALLINT n = 99;
        EXPECT_EQ(SQLGetInfo(h.dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &n, sizeof n, nullptr), SQL_SUCCESS);
        return n;
    };
    EXPECT_EQ(activities(), 0);  // server cursors: no limit
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_ERROR);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_DBC, h.dbc);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "HY000");
    EXPECT_NE(d[0].message.find("xa_open"), std::string::npos) << d[0].message;
    // The failed enlistment left the direct-select settings; the next one
    // must not take them for the connection's own.
    EXPECT_EQ(activities(), 1);
    ASSERT_EQ(open(openString("-K1"), 41), 0);
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    EXPECT_EQ(activities(), 0);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, 41, TMNOFLAGS), 0);
}

TEST_F(XaSwitchTest, DelayedStartRunsAtTheEnlistmentOrOnARecoverySessionAtTheEnd)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_delayed (id int)");
    setup.close();
    const int rmid = 61;
    ASSERT_EQ(open(openString("-K2"), rmid), 0);
    // A second unenlisted open of the thread for the same rmid is refused.
    EXPECT_EQ(open(openString("-K2"), rmid), -3);
    XID x = xidOf("gk", "1");
    EXPECT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), 0);  // recorded only
    OdbcHandles h, other;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_TRUE(connect(other)) << other.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    // One connection of the environment per data source takes the branch.
    EXPECT_EQ(SQLSetConnectAttr(other.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_ERROR);
    exec(h.stmt, "insert into xa_delayed values (1)");
    EXPECT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_prepare_entry(&x, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    EXPECT_EQ(rowsOf("xa_delayed"), 1);
    // Without an enlistment the end starts the branch on a session of its
    // own, ends it and logs out: a branch without work.
    XID y = xidOf("gk", "2");
    EXPECT_EQ(xa->xa_start_entry(&y, rmid, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_end_entry(&y, rmid, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_prepare_entry(&y, rmid, TMNOFLAGS), 3);
    h.close();
    other.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), 0);
}

TEST_F(XaSwitchTest, AFailedOpenLeavesTheOtherConnectionsWorking)
{
    ASSERT_EQ(open(openString("-KMSDTC"), 51), 0);
    // Nothing listens on port 1: the login fails and nothing is registered.
    std::string refused = "-A127.0.0.1,1 -Usa -Px -Nxadsn -KMSDTC";
    EXPECT_EQ(xa->xa_open_entry(refused.data(), 52, TMNOFLAGS), -3);
    XID x = xidOf("gf", "1");
    EXPECT_EQ(xa->xa_start_entry(&x, 52, TMNOFLAGS), -3);
    EXPECT_EQ(xa->xa_start_entry(&x, 51, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_end_entry(&x, 51, TMSUCCESS), 0);
    EXPECT_EQ(xa->xa_rollback_entry(&x, 51, TMNOFLAGS), 0);
    EXPECT_EQ(xa->xa_close_entry(nullptr, 51, TMNOFLAGS), 0);
}

// The switch as a transaction manager compiled against the X/Open
// declarations reads it: each entry in its slot, the flags and version 0,
// and two different XIDs kept apart from start to commit.
TEST_F(XaSwitchTest, ATransactionManagersDeclarationsReachEveryEntryAndKeepXidsApart)
{
    static_assert(sizeof(XID) == 3 * sizeof(long) + XIDDATASIZE);
    EXPECT_EQ(xa->flags, 0L);
    EXPECT_EQ(xa->version, 0L);
    const std::pair<const char*, void*> entries[] = {
        {"xa_open", reinterpret_cast<void*>(xa->xa_open_entry)},
        {"xa_close", reinterpret_cast<void*>(xa->xa_close_entry)},
        {"xa_start", reinterpret_cast<void*>(xa->xa_start_entry)},
        {"xa_end", reinterpret_cast<void*>(xa->xa_end_entry)},
        {"xa_rollback", reinterpret_cast<void*>(xa->xa_rollback_entry)},
        {"xa_prepare", reinterpret_cast<void*>(xa->xa_prepare_entry)},
        {"xa_commit", reinterpret_cast<void*>(xa->xa_commit_entry)},
        {"xa_recover", reinterpret_cast<void*>(xa->xa_recover_entry)},
        {"xa_forget", reinterpret_cast<void*>(xa->xa_forget_entry)},
    };
    for (const auto& [name, entry] : entries)
        EXPECT_EQ(entry, dlsym(module, name)) << name;
    EXPECT_NE(xa->xa_complete_entry, nullptr);

    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_pair (id int)");
    setup.close();
    const int rmid = 71;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    // Two XIDs of one format with gtrids of one length: told apart while
    // both are open. The server keeps one writing transaction at a time, so
    // the second branch's work waits for the first one's commit.
    XID alpha = xidOf("alpha", "1", 0x4D31);
    XID gamma = xidOf("gamma", "9", 0x4D31);
    ASSERT_EQ(xa->xa_start_entry(&alpha, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_pair values (1)");
    ASSERT_EQ(xa->xa_end_entry(&alpha, rmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(xa->xa_start_entry(&gamma, rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa->xa_end_entry(&gamma, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_prepare_entry(&gamma, rmid, TMNOFLAGS), XA_RDONLY);
    ASSERT_EQ(xa->xa_prepare_entry(&alpha, rmid, TMNOFLAGS), XA_OK);
    EXPECT_TRUE(lockedAgainstReaders("xa_pair"));
    // Recovery hands back the prepared XID as it was given, in the same layout.
    auto recovered = [&](const XID& want) {
        XID found[8] = {};
        const int n = xa->xa_recover_entry(found, 8, rmid, TMSTARTRSCAN | TMENDRSCAN);
        int same = 0;
        for (int i = 0; i < n; ++i)
            same += found[i].formatID == want.formatID && found[i].gtrid_length == want.gtrid_length &&
                            found[i].bqual_length == want.bqual_length &&
                            std::memcmp(found[i].data, want.data, want.gtrid_length + want.bqual_length) == 0
                        ? 1
                        : 0;
        return same;
    };
    EXPECT_EQ(recovered(alpha), 1);
    EXPECT_EQ(recovered(gamma), 0);
    EXPECT_EQ(xa->xa_commit_entry(&alpha, rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa->xa_start_entry(&gamma, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_pair values (9)");
    ASSERT_EQ(xa->xa_end_entry(&gamma, rmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(xa->xa_prepare_entry(&gamma, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(recovered(gamma), 1);
    EXPECT_EQ(recovered(alpha), 0);
    EXPECT_EQ(xa->xa_commit_entry(&gamma, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(rowsOf("xa_pair"), 2);

    // XIDs no branch can have: refused before anything reaches the server.
    XID null = xidOf("n", "1", -1);
    XID noGtrid = xidOf("", "1");
    XID longGtrid = xidOf(std::string(65, 'g'), "1");
    XID longBqual = xidOf("g", std::string(65, 'b'));
    XID hugeLength = xidOf("g", "1");
    hugeLength.gtrid_length = 1L << 40;
    for (XID* bad : {&null, &noGtrid, &longGtrid, &longBqual, &hugeLength}) {
        EXPECT_EQ(xa->xa_start_entry(bad, rmid, TMNOFLAGS), XAER_INVAL) << bad->gtrid_length;
        EXPECT_EQ(xa->xa_end_entry(bad, rmid, TMSUCCESS), XAER_INVAL);
        EXPECT_EQ(xa->xa_prepare_entry(bad, rmid, TMNOFLAGS), XAER_INVAL);
        EXPECT_EQ(xa->xa_commit_entry(bad, rmid, TMONEPHASE), XAER_INVAL);
        EXPECT_EQ(xa->xa_rollback_entry(bad, rmid, TMNOFLAGS), XAER_INVAL);
    }
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// A branch prepared by a process that then dies stays prepared on the
// server; another process finds it by recovery and commits it.
TEST_F(XaSwitchTest, APreparedBranchOutlivesItsProcessAndCommitsFromAnother)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_survive (id int)");
    setup.close();
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.push_back("WDASE_XA_CHILD=" + openString("-K1"));
    environment.push_back("WDASE_XA_CHILD_MODULE=" + OdbcIniFixture::defaultDriverPath());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self, argv, envp.data());
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed at its step " << WEXITSTATUS(status);
    EXPECT_TRUE(lockedAgainstReaders("xa_survive"));  // prepared, not committed

    const int rmid = 81;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    const XID survivor = xidOf("survivor", "1");
    XID found[8] = {};
    const int n = xa->xa_recover_entry(found, 8, rmid, TMSTARTRSCAN | TMENDRSCAN);
    XID* mine = nullptr;
    for (int i = 0; i < n; ++i)
        if (found[i].gtrid_length == 8 && std::memcmp(found[i].data, survivor.data, 9) == 0)
            mine = &found[i];
    ASSERT_NE(mine, nullptr) << n;
    EXPECT_EQ(mine->formatID, survivor.formatID);
    EXPECT_EQ(xa->xa_commit_entry(mine, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(rowsOf("xa_survive"), 1);
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// -K1: the session a recovery logs in is the library's own; a branch
// started before the application enlists would run there, outside the
// application's statements, so the start is refused until it enlists.
TEST_F(XaSwitchTest, RecoveryBeforeTheEnlistmentLeavesNoSessionForABranch)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_after_recover (id int)");
    setup.close();
    const int rmid = 91;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    XID found[4] = {};
    EXPECT_GE(xa->xa_recover_entry(found, 4, rmid, TMSTARTRSCAN | TMENDRSCAN), 0);
    XID gone = xidOf("nobranch", "1");
    EXPECT_EQ(xa->xa_rollback_entry(&gone, rmid, TMNOFLAGS), XAER_NOTA);
    XID x = xidOf("afterrecover", "1");
    EXPECT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XAER_PROTO);

    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    ASSERT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_after_recover values (1)");
    ASSERT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_OK);  // the work is in the branch
    EXPECT_TRUE(lockedAgainstReaders("xa_after_recover"));
    EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(rowsOf("xa_after_recover"), 1);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// The branch states as the server's DTM keeps them: ended and suspended
// branches told apart, prepared branches neither joined nor committed in
// one phase, and a branch ended with TMFAIL never made durable.
TEST_F(XaSwitchTest, BranchStatesRefuseWhatTheirStateDoesNotAllow)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_states (id int)");
    setup.close();
    const int rmid = 101;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS);

    // One branch with work at a time: the server keeps one writing
    // transaction, so each ends before the next one writes.
    // Ended: a join takes it, a resume does not (and leaves it ended).
    XID ended = xidOf("ended", "1");
    ASSERT_EQ(xa->xa_start_entry(&ended, rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa->xa_end_entry(&ended, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_start_entry(&ended, rmid, TMRESUME), XAER_PROTO);
    EXPECT_EQ(xa->xa_start_entry(&ended, rmid, TMJOIN), XA_OK);
    exec(h.stmt, "insert into xa_states values (1)");
    ASSERT_EQ(xa->xa_end_entry(&ended, rmid, TMSUCCESS), XA_OK);
    // Prepared: no join, no one-phase commit; the two-phase commit keeps it.
    ASSERT_EQ(xa->xa_prepare_entry(&ended, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa->xa_start_entry(&ended, rmid, TMJOIN), XAER_PROTO);
    EXPECT_EQ(xa->xa_commit_entry(&ended, rmid, TMONEPHASE), XAER_PROTO);
    EXPECT_EQ(xa->xa_commit_entry(&ended, rmid, TMNOFLAGS), XA_OK);
    // Suspended: a resume takes it, a join does not; a prepare waits for its end.
    XID suspended = xidOf("suspended", "1");
    ASSERT_EQ(xa->xa_start_entry(&suspended, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_states values (2)");
    ASSERT_EQ(xa->xa_end_entry(&suspended, rmid, TMSUSPEND), XA_OK);
    EXPECT_EQ(xa->xa_prepare_entry(&suspended, rmid, TMNOFLAGS), XAER_PROTO);
    EXPECT_EQ(xa->xa_start_entry(&suspended, rmid, TMJOIN), XAER_PROTO);
    EXPECT_EQ(xa->xa_start_entry(&suspended, rmid, TMRESUME), XA_OK);
    ASSERT_EQ(xa->xa_end_entry(&suspended, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_rollback_entry(&suspended, rmid, TMNOFLAGS), XA_OK);
    // TMFAIL: the work is rolled back at the end; nothing prepares it.
    XID failed = xidOf("failed", "1");
    ASSERT_EQ(xa->xa_start_entry(&failed, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_states values (3)");
    EXPECT_EQ(xa->xa_end_entry(&failed, rmid, TMFAIL), XA_RBROLLBACK);
    EXPECT_NE(xa->xa_prepare_entry(&failed, rmid, TMNOFLAGS), XA_OK);
    EXPECT_NE(xa->xa_commit_entry(&failed, rmid, TMONEPHASE), XA_OK);

    EXPECT_EQ(rowsOf("xa_states"), 1);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// The data source's parameters reach the open string in the client code
// page (ISO-8859-1 here): the trace file they name is created under that
// name's bytes.
TEST_F(XaSwitchTest, OpenStringParametersAreInTheClientCodePage)
{
    ASSERT_TRUE(kLatin1);
    const std::string dir = scratchPath("codepage");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const int rmid = 111;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles h;
    // The name in UTF-8 here; the driver gets it as UTF-16.
    ASSERT_TRUE(h.driverConnect("DSN=xadsn;UID=sa;PWD=;XAOpenStringParameters=-L" + dir + "/trac\xC3\xA9;"))
        << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
    struct stat st {};
    const std::string latin1 = dir + "/trac\xE9.driver";
    const std::string utf8 = dir + "/trac\xC3\xA9.driver";
    EXPECT_EQ(stat(latin1.c_str(), &st), 0) << "no " << latin1;
    EXPECT_NE(stat(utf8.c_str(), &st), 0);
}

// -TL2 with -TF and -TD3: each call writes its entry, its XID and its exit
// through the trace library named, the password masked.
TEST_F(XaSwitchTest, TraceOptionsSendEachCallThroughTheTraceLibrary)
{
    const std::string log = scratchPath("tracelib.log");
    const std::string library = OdbcIniFixture::buildDir() + "/tests/support/tracelib/libwdase_test_trace1000.so";
    const int rmid = 121;
    ASSERT_EQ(open(openString("-KMSDTC -TL2 -TF" + log + " -TD3" + library), rmid), XA_OK);
    XID x = xidOf("traced", "1");
    EXPECT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
    const std::string lines = readFile(log);
    for (const char* want :
         {"entry xa_open: rmid: 121  flags: 0x00000000  connstr: ", "exit xa_open: rc = 0",
          "entry xa_start: rmid: 121 flags: 0x00000000", "data xa_start: xid->gtrid_length: 6",
          "data xa_start: xid->data: 74 72 61 63 65 64 31 ", "exit xa_start: rc = 0",
          "entry xa_end: rmid: 121 flags: 0x04000000", "exit xa_end: rc = 0", "exit xa_rollback: rc = 0",
          "entry xa_close: rmid: 121", "exit xa_close: rc = 0"})
        EXPECT_NE(lines.find(want), std::string::npos) << want << " not in:\n" << lines;
    EXPECT_NE(lines.find("-Usa -P**** -Nxadsn"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("cret"), std::string::npos) << lines;
}

// WorkStationID (WSID) wins over WKID and HostName; the pair read once
// more for the keys it used leaves HostName unused, and the connect says so.
TEST_F(XaSwitchTest, AnUnusedHostNameIsReportedWhenTheWorkStationComesFromAnotherKey)
{
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect("DSN=xadsn;UID=sa;PWD=;WSID=station;HostName=elsewhere;")) << h.error();
    bool reported = false;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_DBC, h.dbc))
        reported = reported || (d.state == "01S00" && d.message.find("HostName") != std::string::npos);
    EXPECT_TRUE(reported) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
}

// An X/Open transaction manager's threads of control share one rmid: each
// thread opens it and runs its own branches at the same time as the others
// (start, work, end, one-phase commit). Kind 0 ("MSDTC", the default):
// each thread works on the library's session of its own, so that no
// thread's branch meets another's; -K1: each thread enlists its own
// connection of the Driver Manager and writes one row per branch.
TEST_F(XaSwitchTest, ThreadsOfControlSharingAnRmidEachRunTheirOwnBranches)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    struct Case {
        const char* kind;
        int rmid;
        bool rows;
    };
    for (const Case& k : {Case{"-KMSDTC", 131, false}, Case{"-K1", 132, true}}) {
        SCOPED_TRACE(k.kind);
        if (k.rows) {
            OdbcHandles setup;
            ASSERT_TRUE(connect(setup)) << setup.error();
            for (int t = 0; t < kThreads; ++t)
                exec(setup.stmt, "create table xa_thread" + std::to_string(t) + " (id int)");
        }
        std::atomic<int> failures{0};
        std::vector<std::string> first(kThreads);
        auto run = [&](int t) {
            auto fail = [&](const std::string& what) {
                if (failures++ == 0 || first[t].empty())
                    first[t] = what;
            };
            // Each thread asks for the switch, as a transaction manager's
            // threads do, while the others call through it.
            auto get = reinterpret_cast<int (*)(unsigned long, xa_switch_t**)>(dlsym(module, "GetXaSwitch"));
            xa_switch_t* mine = nullptr;
            if (get == nullptr || get(0, &mine) != 0 || mine != xa)
                return fail("GetXaSwitch");
            if (open(openString(k.kind), k.rmid) != XA_OK)
                return fail("xa_open");
            OdbcHandles h;
            if (k.rows && (!connect(h) || SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA,
                                                            reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER) != SQL_SUCCESS))
                return fail("enlist");
            for (int round = 0; round < kRounds; ++round) {
                XID x = xidOf("thread" + std::to_string(t) + "_" + std::to_string(round), std::string(k.kind + 2));
                int rc = xa->xa_start_entry(&x, k.rmid, TMNOFLAGS);
                if (rc != XA_OK) {
                    fail("xa_start " + std::to_string(rc));
                    continue;
                }
                if (k.rows &&
                    !SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "insert into xa_thread" + std::to_string(t) +
                                                                       " values (" + std::to_string(round) + ")")))
                    fail("insert " + OdbcHandles::states(SQL_HANDLE_STMT, h.stmt));
                SQLFreeStmt(h.stmt, SQL_CLOSE);
                if ((rc = xa->xa_end_entry(&x, k.rmid, TMSUCCESS)) != XA_OK)
                    fail("xa_end " + std::to_string(rc));
                if ((rc = xa->xa_commit_entry(&x, k.rmid, TMONEPHASE)) != XA_OK)
                    fail("xa_commit " + std::to_string(rc));
            }
            if (k.rows)
                SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER);
            h.close();
            // Each thread closes its own association.
            if (xa->xa_close_entry(nullptr, k.rmid, TMNOFLAGS) != XA_OK)
                fail("xa_close");
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(run, t);
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_TRUE(first[t].empty()) << "thread " << t << ": " << first[t];
        if (k.rows) {
            for (int t = 0; t < kThreads; ++t)
                EXPECT_EQ(rowsOf("xa_thread" + std::to_string(t)), kRounds) << "thread " << t;
        }
        // Every association was closed: the rmid is gone.
        XID none = xidOf("closed", "1");
        EXPECT_EQ(xa->xa_start_entry(&none, k.rmid, TMNOFLAGS), XAER_RMERR);
    }
}

// A commit whose link goes before its answer has an outcome the resource
// manager does not know: XAER_RMFAIL, never XAER_RMERR (which tells the
// transaction manager that the work was rolled back). The manager's
// recovery then finds a branch that is still prepared and commits it. A
// one-phase branch still on the server was not committed: the library
// rolls it back on a new session (it holds no locks) and says so.
TEST_F(XaSwitchTest, ACommitCutByANetworkFaultIsRecoveredNotReportedRolledBack)
{
    const int rmid = 141;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    struct Case {
        const char* name;
        long commitFlags;
        int cut;  // 1 the link goes before the commit runs, 2 after
        int answer;
        bool recovered;  // still prepared, found by recovery
        long rows;
    };
    const Case cases[] = {
        {"two-phase, cut before the commit", TMNOFLAGS, 1, XAER_RMFAIL, true, 1},
        {"two-phase, cut after the commit", TMNOFLAGS, 2, XAER_RMFAIL, false, 1},
        {"one-phase, cut before the commit", TMONEPHASE, 1, XA_RBROLLBACK, false, 0},
        {"one-phase, cut after the commit", TMONEPHASE, 2, XAER_RMFAIL, false, 1},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string table = "xa_cut" + std::to_string(n);
        XID x = xidOf("cut" + std::to_string(n++), "1");
        OdbcHandles setup, h;
        ASSERT_TRUE(connect(setup)) << setup.error();
        exec(setup.stmt, "create table " + table + " (id int)");
        ASSERT_TRUE(connect(h)) << h.error();
        ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
                  SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        ASSERT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
        exec(h.stmt, "insert into " + table + " values (1)");
        ASSERT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
        if (k.commitFlags == TMNOFLAGS) {
            ASSERT_EQ(xa->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_OK);
        }
        exec(setup.stmt, "exec sp_testserver 'fault', 'dtm_cut_commit', " + std::to_string(k.cut));
        EXPECT_EQ(xa->xa_commit_entry(&x, rmid, k.commitFlags), k.answer);
        // The enlisted connection's session went with the link.
        EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
        h.close();
        XID found[8] = {};
        const int count = xa->xa_recover_entry(found, 8, rmid, TMSTARTRSCAN | TMENDRSCAN);
        ASSERT_GE(count, 0);
        int matched = 0;
        for (int i = 0; i < count; ++i)
            if (found[i].gtrid_length == x.gtrid_length &&
                std::memcmp(found[i].data, x.data, x.gtrid_length + x.bqual_length) == 0) {
                ++matched;
                EXPECT_EQ(xa->xa_commit_entry(&found[i], rmid, TMNOFLAGS), XA_OK);
            }
        EXPECT_EQ(matched, k.recovered ? 1 : 0);
        EXPECT_FALSE(lockedAgainstReaders(table));
        EXPECT_EQ(rowsOf(table), k.rows);
    }
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// After a commit cut by a network fault (its outcome unknown, XAER_RMFAIL),
// the transaction manager goes on without closing: a new branch's start
// meets the session that went with the link and answers XAER_RMFAIL (a
// resource manager that failed, never a protocol error), and once the
// enlisted connection has a session again the next start takes it; a
// retried commit of the branch the server did commit answers XAER_NOTA (it
// is no branch any more); and an XID whose format id does not fit the 32
// bits X/Open and the server hold is refused (XAER_INVAL), so that no two
// XIDs alias.
TEST_F(XaSwitchTest, CallsAfterACutCommitAnswerTheFailedResourceManagerAndTheResolvedBranch)
{
    const int rmid = 143;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles setup, h;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_after_cut (id int)");
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    XID wide = xidOf("wideformat", "1", 0x100000000L);
    EXPECT_EQ(xa->xa_start_entry(&wide, rmid, TMNOFLAGS), XAER_INVAL);
    XID x = xidOf("aftercut", "1");
    ASSERT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_after_cut values (1)");
    ASSERT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(xa->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_OK);
    exec(setup.stmt, "exec sp_testserver 'fault', 'dtm_cut_commit', 2");
    EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(rowsOf("xa_after_cut"), 1);
    EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMNOFLAGS), XAER_NOTA);
    XID next = xidOf("aftercut", "2");
    EXPECT_EQ(xa->xa_start_entry(&next, rmid, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMNOFLAGS), XAER_NOTA);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// X/Open's states of a thread's association and of a branch ended with
// TMFAIL: the failed branch's work is rolled back at its end and the branch
// stays rollback-only until xa_rollback (prepare and one-phase commit meet
// its rollback, a join too, a new start of its XID is a duplicate); a
// thread closes its association only when no branch is active or
// suspended in it.
TEST_F(XaSwitchTest, ABranchEndedWithTmfailStaysRollbackOnlyAndCloseWaitsForTheEnd)
{
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table xa_failed (id int)");
    setup.close();
    const int rmid = 151;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    XID failed = xidOf("tmfail", "1");
    ASSERT_EQ(xa->xa_start_entry(&failed, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_failed values (1)");
    EXPECT_EQ(xa->xa_end_entry(&failed, rmid, TMFAIL), XA_RBROLLBACK);
    EXPECT_FALSE(lockedAgainstReaders("xa_failed"));  // its work went at the end
    EXPECT_EQ(rowsOf("xa_failed"), 0);
    EXPECT_EQ(xa->xa_prepare_entry(&failed, rmid, TMNOFLAGS), XA_RBROLLBACK);
    EXPECT_EQ(xa->xa_start_entry(&failed, rmid, TMJOIN), XA_RBROLLBACK);
    EXPECT_EQ(xa->xa_start_entry(&failed, rmid, TMNOFLAGS), XAER_DUPID);
    EXPECT_EQ(xa->xa_commit_entry(&failed, rmid, TMONEPHASE), XA_RBROLLBACK);
    EXPECT_EQ(xa->xa_rollback_entry(&failed, rmid, TMNOFLAGS), XA_OK);
    // Rolled back, the XID is free for a new branch.
    ASSERT_EQ(xa->xa_start_entry(&failed, rmid, TMNOFLAGS), XA_OK);
    exec(h.stmt, "insert into xa_failed values (2)");
    // Active, then suspended: the thread's association cannot be closed.
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XAER_PROTO);
    ASSERT_EQ(xa->xa_end_entry(&failed, rmid, TMSUSPEND), XA_OK);
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XAER_PROTO);
    ASSERT_EQ(xa->xa_start_entry(&failed, rmid, TMRESUME), XA_OK);
    ASSERT_EQ(xa->xa_end_entry(&failed, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa->xa_commit_entry(&failed, rmid, TMONEPHASE), XA_OK);
    EXPECT_EQ(rowsOf("xa_failed"), 1);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

// Inside a branch, a statement's lock wait runs out (12205, "Aborting the
// transaction"): the server rolled the branch's work back, and the branch
// says so to the transaction manager: its end, its prepare and a one-phase
// commit answer the rolled-back outcome, and nothing is stored.
TEST_F(XaSwitchTest, ABranchTheServerAbortedAnswersTheRolledBackOutcome)
{
    OdbcHandles holder;
    ASSERT_TRUE(connect(holder)) << holder.error();
    exec(holder.stmt, "create table xa_aborted (id int)");
    exec(holder.stmt, "create table xa_held (id int)");
    exec(holder.stmt, "begin tran insert into xa_held values (1)");
    const int rmid = 161;
    ASSERT_EQ(open(openString("-K1"), rmid), XA_OK);
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    exec(h.stmt, "set lock wait 1");
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    for (const long commit : {TMNOFLAGS, TMONEPHASE}) {
        SCOPED_TRACE(commit == TMONEPHASE ? "one-phase" : "two-phase");
        XID x = xidOf(commit == TMONEPHASE ? "aborted1" : "aborted2", "1");
        ASSERT_EQ(xa->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
        exec(h.stmt, "insert into xa_aborted values (1)");
        EXPECT_FALSE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "insert into xa_held values (2)")));
        bool aborted = false;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
            aborted = aborted || d.native == 12205;
        EXPECT_TRUE(aborted) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        EXPECT_EQ(xa->xa_end_entry(&x, rmid, TMSUCCESS), XA_RBROLLBACK);
        if (commit == TMONEPHASE) {
            EXPECT_EQ(xa->xa_commit_entry(&x, rmid, TMONEPHASE), XA_RBROLLBACK);
        } else {
            EXPECT_EQ(xa->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_RBROLLBACK);
            EXPECT_EQ(xa->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
        }
        EXPECT_EQ(xa->xa_rollback_entry(&x, rmid, TMNOFLAGS), XAER_NOTA);  // gone
        EXPECT_EQ(rowsOf("xa_aborted"), 0);
    }
    exec(holder.stmt, "rollback");
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_XA, nullptr, SQL_IS_UINTEGER), SQL_SUCCESS);
    h.close();
    EXPECT_EQ(xa->xa_close_entry(nullptr, rmid, TMNOFLAGS), XA_OK);
}

class DtcTest : public XaSwitchTest {
protected:
    ITransactionDispenser* dispenser()
    {
        static ITransactionDispenser* d = [] {
            void* lib = dlopen((OdbcIniFixture::buildDir() + "/libwdasedtc.so").c_str(), RTLD_NOW);
            if (lib == nullptr)
                return static_cast<ITransactionDispenser*>(nullptr);
            auto get = reinterpret_cast<DtcGetTransactionManagerFn>(dlsym(lib, "DtcGetTransactionManager"));
            void* out = nullptr;
            if (get == nullptr || get(nullptr, nullptr, IID_ITransactionDispenser, 0, 0, nullptr, &out) != DTC_S_OK)
                return static_cast<ITransactionDispenser*>(nullptr);
            return static_cast<ITransactionDispenser*>(out);
        }();
        return d;
    }
    void enlist(OdbcHandles& h, ITransaction* t)
    {
        ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_DTC, t, SQL_IS_POINTER), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    }
    void leave(OdbcHandles& h)
    {
        EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ENLIST_IN_DTC, nullptr, SQL_IS_POINTER), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    }
};

TEST_F(DtcTest, TransactionOverTwoConnectionsCommitsAndAnotherAborts)
{
    ASSERT_NE(dispenser(), nullptr);
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table dtc_a (id int)");
    exec(setup.stmt, "create table dtc_b (id int)");
    setup.close();

    OdbcHandles one, two;
    ASSERT_TRUE(connect(one)) << one.error();
    ASSERT_TRUE(connect(two)) << two.error();
    ITransaction* t = nullptr;
    ASSERT_EQ(dispenser()->BeginTransaction(nullptr, 0, 0, nullptr, &t), DTC_S_OK);
    enlist(one, t);
    enlist(two, t);
    exec(one.stmt, "insert into dtc_a values (1)");
    exec(two.stmt, "insert into dtc_b values (2)");
    EXPECT_TRUE(lockedAgainstReaders("dtc_a"));
    EXPECT_EQ(t->Commit(0, 0, 0), DTC_S_OK);
    t->Release();
    leave(one);
    leave(two);
    EXPECT_EQ(rowsOf("dtc_a"), 1);
    EXPECT_EQ(rowsOf("dtc_b"), 1);

    // The next transaction on the same connections aborts.
    ASSERT_EQ(dispenser()->BeginTransaction(nullptr, 0, 0, nullptr, &t), DTC_S_OK);
    enlist(one, t);
    enlist(two, t);
    exec(one.stmt, "insert into dtc_a values (3)");
    exec(two.stmt, "insert into dtc_b values (4)");
    EXPECT_EQ(t->Abort(nullptr, 0, 0), DTC_S_OK);
    t->Release();
    leave(one);
    leave(two);
    EXPECT_EQ(rowsOf("dtc_a"), 1);
    EXPECT_EQ(rowsOf("dtc_b"), 1);
    // The connections work on their own again.
    exec(one.stmt, "insert into dtc_a values (5)");
    EXPECT_EQ(rowsOf("dtc_a"), 2);
}

// A -K of the data source's own parameters is rewritten for the coordinator
// like the driver's, and the text it gets is whole.
TEST_F(DtcTest, TheCoordinatorGetsTheWholeRewrittenOpenString)
{
    ASSERT_NE(dispenser(), nullptr);
    OdbcHandles h;
    ASSERT_TRUE(h.openEnvironment() && h.connectDsn("xadtcinfo", "sa", "")) << h.error();
    h.stmt = h.newStatement();
    ITransaction* t = nullptr;
    ASSERT_EQ(dispenser()->BeginTransaction(nullptr, 0, 0, nullptr, &t), DTC_S_OK);
    enlist(h, t);
    EXPECT_EQ(t->Commit(0, 0, 0), DTC_S_OK);
    t->Release();
    leave(h);
    h.close();
    const std::string trace = readFile(dtcTracePath() + ".driver");
    const std::string line = "Passing this xa_info string to DTC: '";
    const std::size_t at = trace.find(line);
    ASSERT_NE(at, std::string::npos) << trace;
    const std::string passed = trace.substr(at + line.size(), trace.find('\'', at + line.size()) - at - line.size());
    EXPECT_NE(passed.find(" -KMSDTC -L" + dtcTracePath() + " -Nxadtcinfo -KMSDTC"), std::string::npos) << passed;
    EXPECT_EQ(passed.substr(passed.size() - 7), "-KMSDTC") << passed;
}

TEST_F(DtcTest, OneConnectionCommitsSinglePhaseAndDisconnectsWhileEnlisted)
{
    ASSERT_NE(dispenser(), nullptr);
    OdbcHandles setup;
    ASSERT_TRUE(connect(setup)) << setup.error();
    exec(setup.stmt, "create table dtc_one (id int)");
    setup.close();
    {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        ITransaction* t = nullptr;
        ASSERT_EQ(dispenser()->BeginTransaction(nullptr, 0, 0, nullptr, &t), DTC_S_OK);
        enlist(h, t);
        exec(h.stmt, "insert into dtc_one values (1)");
        EXPECT_EQ(t->Commit(0, 0, 0), DTC_S_OK);
        t->Release();
        // Disconnecting leaves the transaction and closes the resource manager.
        h.close();
    }
    EXPECT_EQ(rowsOf("dtc_one"), 1);
}

} // namespace
