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
#include "tests/support/SuiteServer.h"
#include "tests/support/XaSwitch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
        return f;
    }();
    return *ini;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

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
        // The option's file name ends at a "-": the path has none.
        tracePath = "/tmp/wdasexa" + std::to_string(getpid()) + ".trc";
        std::remove(tracePath.c_str());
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

// The server and the ini files go when every suite has run.
class Cleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!XaSwitchTestPath().empty())
            std::remove(XaSwitchTestPath().c_str());
        delete &configuration();
        delete &server();
    }
    static std::string& XaSwitchTestPath();
};

void* XaSwitchTest::module = nullptr;
xa_switch_t* XaSwitchTest::xa = nullptr;
std::string XaSwitchTest::tracePath;
std::string& Cleanup::XaSwitchTestPath()
{
    return XaSwitchTest::tracePath;
}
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
