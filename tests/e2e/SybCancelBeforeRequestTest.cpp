// A SQLCancel from another thread that meets a statement's execution
// before its request has gone out: while the call waits for the
// connection's lock, at the check of the wire, after it took a session of
// its own beside another statement's reply, after it made its command
// there. The driver's exports are called directly (the hook that holds a
// call is the driver's own), and the hook holds the executing thread at
// the point until the cancel has returned. The call answers HY008 and
// sends nothing (the server's log is the witness); the other statement's
// reply stays whole and the next call runs. And one that meets the
// execution as it ends, its first result read: what the connection does
// before the rest is read leaves the cut text's transaction to go.
#include "base/basestmt.h"
#include "syb/stmt/SybStatement.h"
#include "tests/e2e/ResultLifecycleSweep.h"
#include "tests/support/LoggedServerSuite.h"
#include "tests/support/ServerLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using resultsweep::outcome;
using resultsweep::traceFrom;

// Where the hook holds a statement's call: its statement, its point, and
// the two marks of the meeting (arrived there; may go on).
struct Hold {
    std::atomic<BaseStatement*> statement{nullptr};
    std::atomic<int> point{0};
    std::atomic<int> arrived{0};
    std::atomic<int> go{0};
};
Hold g_holds[2];

// Waits (10 s at most) for a mark to be set.
bool waitFor(const std::atomic<int>& mark)
{
    for (int i = 0; i < 10000 && mark.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return mark.load() != 0;
}

void holdAtPoint(BaseStatement* statement, int point)
{
    for (Hold& h : g_holds) {
        if (h.statement.load() != statement || h.point.load() != point || h.arrived.load() != 0)
            continue;
        h.arrived.store(1);
        waitFor(h.go);
    }
}

void arm(Hold& h, SQLHSTMT s, int point)
{
    h.arrived = 0;
    h.go = 0;
    h.point = point;
    h.statement = static_cast<BaseStatement*>(s);
}

void disarm()
{
    for (Hold& h : g_holds) {
        h.go = 1;
        h.statement = nullptr;
    }
}

// The lines of a server log tail that are requests of the text
// "select id, v from t ..." or its prepared form (a dynamic statement's or
// a cursor's operations): logins and a new session's settings are not.
std::string requestsIn(const std::string& tail)
{
    std::string out;
    std::size_t at = 0;
    while (at < tail.size()) {
        std::size_t end = tail.find('\n', at);
        if (end == std::string::npos)
            end = tail.size();
        const std::string line = tail.substr(at, end - at);
        const std::size_t blank = line.find(' ');
        const std::string rest = blank == std::string::npos ? line : line.substr(blank + 1);
        if (rest.rfind("DYNAMIC", 0) == 0 || rest.rfind("CUR", 0) == 0 ||
            rest.find("from t order") != std::string::npos)
            out += rest + "\n";
        at = end + 1;
    }
    return out;
}

constexpr const char* kText = "select id, v from t order by id";
constexpr const char* kRows = "ok rows(1,10;2,20;3,30)\nend";

// 0, 1: SelectMethod 0 (a server cursor) directly and prepared; 2, 3:
// SelectMethod 1.
class CancelBeforeRequest : public LoggedServerSuite, public ::testing::WithParamInterface<int> {
protected:
    static void SetUpTestSuite()
    {
        if (!startLoggedServer("wdase-cancelfirst"))
            return;
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(loggedString())) << h.error();
        resultlife::makeTables(h.newStatement());
    }
    static void TearDownTestSuite() { stopLoggedServer(); }
    void SetUp() override { baseSetCallPointHook(holdAtPoint); }
    void TearDown() override
    {
        disarm();
        baseSetCallPointHook(nullptr);
    }
    bool prepared() const { return GetParam() % 2 != 0; }
    void connect(OdbcHandles& h)
    {
        ASSERT_TRUE(h.driverConnect(loggedString(std::string(";SelectMethod=") + (GetParam() / 2 == 0 ? "0" : "1"))))
            << h.error();
    }
    void prepareIfAsked(SQLHSTMT x) const
    {
        if (prepared()) {
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(x, kText))) << OdbcHandles::states(SQL_HANDLE_STMT, x);
        }
    }
    // The connection of the test's path and the statement cancelled,
    // prepared on the prepared paths.
    SQLHSTMT connectTarget(OdbcHandles& h)
    {
        connect(h);
        SQLHSTMT x = h.newStatement();
        prepareIfAsked(x);
        return x;
    }
    SQLRETURN execute(SQLHSTMT x) const { return prepared() ? SQLExecute(x) : OdbcHandles::execDirect(x, kText); }
    // x's execution on a thread of its own, held by the hook at the point
    // until SQLCancel(x) from this thread has returned: the outcome of both
    // calls, and what the server received meanwhile into *sent (when
    // asked).
    std::string cancelAtPoint(SQLHSTMT x, int point, std::string* sent = nullptr)
    {
        arm(g_holds[0], x, point);
        const std::size_t logAt = readWholeFile(logPath()).size();
        SQLRETURN rc = SQL_SUCCESS;
        std::thread running([&] { rc = execute(x); });
        std::string out;
        if (!waitFor(g_holds[0].arrived))
            out += "never held; ";
        const SQLRETURN cancelled = SQLCancel(x);
        g_holds[0].go = 1;
        running.join();
        g_holds[0].statement = nullptr;
        out += "cancel " + resultsweep::codeOf(cancelled) + ", " + outcome(x, rc);
        if (sent != nullptr)
            *sent = requestsIn(readWholeFile(logPath()).substr(logAt));
        SQLFreeStmt(x, SQL_CLOSE);
        return out;
    }
};

constexpr const char* kCancelled = "cancel ok, error{HY008 0 Operation canceled;}";

// At each point before the request: HY008, nothing sent, and the next
// execution reads its rows. Beside another statement's unread reply the
// execution takes a session of its own; that reply stays whole.
TEST_P(CancelBeforeRequest, AtEachPointBeforeTheRequestNothingGoes)
{
    struct Case {
        const char* where;
        int point;
        bool freshHandle;
        bool besideReply;
    };
    const Case cases[] = {
        {"a new handle at the wire's check", SYB_POINT_WIRE_FREE, true, false},
        {"the wire found free", SYB_POINT_WIRE_FREE, false, false},
        {"a session of its own taken", SYB_POINT_OWN_SESSION, false, true},
        {"its command made on that session", SYB_POINT_OWN_COMMAND, false, true},
    };
    OdbcHandles h;
    connect(h);
    SQLHSTMT b = h.newStatement();
    SQLHSTMT x = h.newStatement();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        if (k.freshHandle)
            x = h.newStatement();
        prepareIfAsked(x);
        if (k.besideReply) {
            const SQLRETURN rc = OdbcHandles::execDirect(b, "select id from lc_big where id < 5 select count(*) from t");
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
            ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
        }
        std::string sent;
        EXPECT_EQ(cancelAtPoint(x, k.point, &sent), kCancelled);
        EXPECT_EQ(sent, "");
        if (k.besideReply) {
            EXPECT_EQ(resultlife::readIds(b), "2,3,4,|end");
            EXPECT_EQ(traceFrom(b, SQLMoreResults(b), 1), "ok rows(3)\nend");
        }
        EXPECT_EQ(traceFrom(x, execute(x), 1), kRows);
    }
}

// A cancel that lands after the call's look for one, while its request
// goes out: the attention goes as soon as the request is out whole (the
// server, told to wait before it runs a request, meets it first), and the
// call answers HY008.
TEST_P(CancelBeforeRequest, WhileTheRequestGoesOutTheAttentionFollowsIt)
{
    OdbcHandles h;
    SQLHSTMT x = connectTarget(h);
    const auto delay = [&](const char* ms) {
        SQLHSTMT other = h.newStatement();
        const std::string text = std::string("exec sp_testserver 'fault', 'delay_ms', ") + ms;
        const SQLRETURN rc = OdbcHandles::execDirect(other, text);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << outcome(other, rc);
        SQLFreeStmt(other, SQL_CLOSE);
    };
    delay("1500");
    const std::size_t logAt = readWholeFile(logPath()).size();
    EXPECT_EQ(cancelAtPoint(x, SYB_POINT_REQUEST_GOING), kCancelled);
    EXPECT_NE(readWholeFile(logPath()).find("ATTENTION", logAt), std::string::npos);
    delay("0");
    EXPECT_EQ(traceFrom(x, execute(x), 1), kRows);
}

// A cancel that lands while the call waits for the connection's lock
// (another statement's call holds it): the call, once in, answers HY008
// and sends nothing; the call that held the lock runs whole.
TEST_P(CancelBeforeRequest, WhileTheCallWaitsForTheConnectionsLock)
{
    OdbcHandles h;
    SQLHSTMT x = connectTarget(h);
    SQLHSTMT y = h.newStatement();
    arm(g_holds[1], y, SYB_POINT_WIRE_FREE);
    SQLRETURN yrc = SQL_SUCCESS;
    std::thread holder([&] { yrc = OdbcHandles::execDirect(y, "select count(*) from lc_big select 1"); });
    ASSERT_TRUE(waitFor(g_holds[1].arrived));
    arm(g_holds[0], x, BASE_POINT_LOCK_WAIT);
    const std::size_t logAt = readWholeFile(logPath()).size();
    SQLRETURN rc = SQL_SUCCESS;
    std::thread running([&] { rc = execute(x); });
    const bool waited = waitFor(g_holds[0].arrived);
    g_holds[0].go = 1;
    const SQLRETURN cancelled = SQLCancel(x);
    g_holds[1].go = 1;
    holder.join();
    running.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(resultsweep::codeOf(cancelled), "ok");
    EXPECT_EQ(traceFrom(x, rc, 1), "error{HY008 0 Operation canceled;}\nend");
    EXPECT_EQ(requestsIn(readWholeFile(logPath()).substr(logAt)), "");
    EXPECT_EQ(traceFrom(y, yrc, 1), "ok rows(30)\nok rows(1)\nend");
    EXPECT_EQ(traceFrom(x, execute(x), 1), kRows);
}

// A cancel that lands as the execution ends, its first result read: the
// attention cuts the rest of the text inside the transaction the text
// began. The connection's own work meanwhile (each operation that may send
// a query of its own) is refused with its record while that rest holds
// the session, or sends nothing: it never runs inside the cut text's
// transaction, nor reads the rest away and leaves that transaction
// behind. The statement's close reads the rest and rolls the transaction
// back: its insert is gone, and none is open.
TEST_P(CancelBeforeRequest, AsTheExecutionEndsTheConnectionsQueriesLeaveTheCutAlone)
{
    // (Rows of more than a packet: the first result comes before the wait.)
    const char* text =
        "begin tran insert into lc_log values (71) select id, pad from lc_big waitfor delay '00:00:05' rollback tran";
    auto setAttr = [](SQLINTEGER attribute, SQLULEN value) {
        return [attribute, value](SQLHDBC c) {
            return SQLSetConnectAttrW(c, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        };
    };
    auto info = [](SQLUSMALLINT type) {
        return [type](SQLHDBC c) {
            SQLWCHAR buffer[128];
            SQLSMALLINT length = 0;
            return SQLGetInfoW(c, type, buffer, sizeof buffer, &length);
        };
    };
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHDBC)> run;
    };
    const Case cases[] = {
        {"autocommit off", setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)},
        {"autocommit off, then a commit",
         [](SQLHDBC c) {
             SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
             return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT);
         }},
        {"isolation", setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE)},
        {"packet size", setAttr(SQL_ATTR_PACKET_SIZE, 4096)},
        {"current catalog",
         [](SQLHDBC c) {
             std::u16string name = odbcWide("master");
             return SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS);
         }},
        {"database name", info(SQL_DATABASE_NAME)},
        {"user name", info(SQL_USER_NAME)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OdbcHandles h;
        connect(h);
        SQLHSTMT x = h.newStatement();
        SQLHSTMT check = h.newStatement();
        if (prepared()) {
            ASSERT_EQ(OdbcHandles::prepare(x, text), SQL_SUCCESS) << outcome(x, SQL_ERROR);
        }
        arm(g_holds[0], x, SYB_POINT_EXECUTED);
        const std::size_t logAt = readWholeFile(logPath()).size();
        SQLRETURN rc = SQL_SUCCESS;
        std::thread running([&] { rc = prepared() ? SQLExecute(x) : OdbcHandles::execDirect(x, text); });
        const bool held = waitFor(g_holds[0].arrived);
        const SQLRETURN cancelled = SQLCancel(x);
        g_holds[0].go = 1;
        running.join();
        g_holds[0].statement = nullptr;
        ASSERT_TRUE(held);
        EXPECT_EQ(resultsweep::codeOf(cancelled), "ok");
        EXPECT_EQ(resultsweep::codeOf(rc), "ok") << outcome(x, rc);
        const SQLRETURN done = k.run(h.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(done) || OdbcHandles::states(SQL_HANDLE_DBC, h.dbc) != "") << done;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(x, SQL_CLOSE))) << outcome(x, SQL_ERROR);
        // The attention cut the text (its acknowledgement is read now).
        EXPECT_NE(readWholeFile(logPath()).find("ATTENTION", logAt), std::string::npos);
        SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        EXPECT_EQ(traceFrom(check, OdbcHandles::execDirect(check, "select @@trancount"), 1), "ok rows(0)\nend");
        EXPECT_EQ(traceFrom(check, OdbcHandles::execDirect(check, "select count(*) from lc_log where n = 71"), 1),
                  "ok rows(0)\nend");
    }
}

// SQLCancel with no call running does nothing (ODBC 3): the next call is
// not cancelled.
TEST_P(CancelBeforeRequest, ACancelWithNoCallRunningCancelsNoLaterCall)
{
    OdbcHandles h;
    SQLHSTMT x = connectTarget(h);
    EXPECT_EQ(SQLCancel(x), SQL_SUCCESS);
    EXPECT_EQ(traceFrom(x, execute(x), 1), kRows);
    EXPECT_EQ(SQLCancel(x), SQL_SUCCESS);
    EXPECT_EQ(traceFrom(x, execute(x), 1), kRows);
}

INSTANTIATE_TEST_SUITE_P(Paths, CancelBeforeRequest, ::testing::Values(0, 1, 2, 3));

} // namespace
