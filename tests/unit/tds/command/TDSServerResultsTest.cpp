// The results loop, fetch, get-data, cancel and the query time-out against
// the project's test server: notices that stay silent, a PRINT, blocks of
// rows, values read in pieces, an attention during a delayed query, a query
// time-out, dynamic statements and cursors, and a reconnect after the server
// ended the connection.
#include "tests/unit/tds/TdsServerFixture.h"
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSLogin.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace tdstest;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A driver statement as the packet layer sees it: its query time-out.
class Owner : public TDSCommandOwner {
public:
    uint32_t queryTimeoutSeconds() const override { return seconds; }
    void queryTimedOut() override { ++timeouts; }
    uint32_t seconds = 0;
    int timeouts = 0;
};

class ServerResultsTest : public ServerSessionTest<> {
protected:
    ServerResultsTest() : ServerSessionTest("reshost", "restest") {}
};

TEST_F(ServerResultsTest, ASelectAnswersARowThenTheEndAndAnUpdateItsCount)
{
    run("create table r1 (a int)");
    run("insert into r1 values (1)");
    ASSERT_EQ(send("select a from r1"), 0);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_ROW);
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 1);
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    // A lone DONE with the count: the end at once, with its count.
    ASSERT_EQ(send("update r1 set a = 2"), 0);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    EXPECT_EQ(c->rowCount, 1);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
}

TEST_F(ServerResultsTest, ADatabaseChangeIsSilentAndAPrintEndsTheCallAndReadingResumes)
{
    s.errors().clear();
    run("use master");
    EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE), 0);
    EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE, 1), 0);
    // A PRINT is message number 0: that call answers -1, the next goes on.
    ASSERT_EQ(send("print 'hello'\nselect 5"), 0);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_FAIL);
    EXPECT_GE(countErrors(s, TDS_ERR_SERVER_MESSAGE) + countErrors(s, TDS_ERR_SERVER_MESSAGE, 1), 1);
    int rc = s.tdsResults(c, 0);
    while (rc == TDS_MORE_RESULTS)
        rc = s.tdsResults(c, 0);
    ASSERT_EQ(rc, TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 5);
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
}

TEST_F(ServerResultsTest, TwentyFiveRowsComeInBlocksOfTen)
{
    run("create table r25 (n int)");
    std::string batch;
    for (int i = 1; i <= 25; ++i)
        batch += "insert into r25 values (" + std::to_string(i) + ")\n";
    run(batch);
    s.rowsPerBlock = 10;
    ASSERT_EQ(send("select n from r25 order by n"), 0);
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    for (int i = 1; i <= 25; ++i) {
        ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW) << i;
        auto* row = c->getDataToken(0);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isBlock());
        // A block holds ten rows: rows 1, 11 and 21 start one.
        EXPECT_EQ(row->rowsInBlock(), i <= 20 ? 10u : 5u) << i;
        EXPECT_EQ(intColumn(1), i);
    }
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
    EXPECT_EQ(c->rowsFetched, 25);
}

TEST_F(ServerResultsTest, LongValuesAreCutOrReadInPieces)
{
    run("create table rv (v varchar(300), i image)");
    const std::string text(300, 'q');
    std::string hex;
    for (int i = 0; i < 200; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[(i >> 4) & 15];
        hex += digits[i & 15];
    }
    run("insert into rv values ('" + text + "', 0x" + hex + ")");
    for (int32_t perBlock : {0, 50}) {
        SCOPED_TRACE(perBlock);
        s.rowsPerBlock = perBlock;
        ASSERT_EQ(send("select v, i from rv"), 0);
        ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
        ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
        char buf[100];
        uint32_t got = 0;
        EXPECT_EQ(s.tdsGetData(c, 1, buf, sizeof buf, &got), TDS_MORE_COLUMNS);
        EXPECT_EQ(got, 100u);
        EXPECT_EQ(std::string(buf, got), text.substr(0, 100));
        // The image in pieces of 64 bytes: 64, 64, 64, 8.
        uint8_t piece[64];
        std::string image;
        EXPECT_EQ(s.tdsGetData(c, 2, piece, sizeof piece, &got), TDS_LAST_COLUMN);
        image.append(reinterpret_cast<char*>(piece), got);
        for (int i = 0; i < 3; ++i) {
            got = 0;
            EXPECT_EQ(s.tdsGetData(c, 2, piece, sizeof piece, &got), 0);
            uint32_t n = i < 2 ? 64 : 8;
            image.append(reinterpret_cast<char*>(piece), n);
        }
        ASSERT_EQ(image.size(), 200u);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(static_cast<uint8_t>(image[static_cast<std::size_t>(i)]), static_cast<uint8_t>(i)) << i;
        EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
        EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    }
}

// A streamed row whose reply a later request of another command read apart
// is lost: reading on in it fails with the lost-rows error, never reads the
// other reply's bytes as its values (a malformed token that lost the
// session), and the session serves on.
TEST_F(ServerResultsTest, AStreamedRowReadApartByAnotherRequestFailsAndTheSessionServesOn)
{
    run("create table ra (id int, t text)");
    run("insert into ra values (1, '" + std::string(5000, 'r') + "')");
    run("insert into ra values (2, 'two')");
    TDSCMDStatement* other = nullptr;
    ASSERT_EQ(s.createCommand(&other), 0);
    other->attach(&s);
    char piece[16];
    uint32_t got = 0;
    for (bool partRead : {true, false}) {
        SCOPED_TRACE(partRead ? "a value read in part" : "no column read");
        ASSERT_EQ(send("select id, t from ra order by id"), 0);
        ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
        ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
        if (partRead) {
            EXPECT_EQ(intColumn(1), 1);
            EXPECT_GE(s.tdsGetData(c, 2, piece, sizeof piece, &got), 0);
        }
        ASSERT_EQ(s.tdsExecute(other, "select 42"), TDS_ROW);
        ASSERT_EQ(s.tdsFetch(other, 0, 0), TDS_ROW);
        uint8_t v[4] = {};
        EXPECT_GE(s.tdsGetData(other, 1, v, sizeof v, &got), 0);
        EXPECT_EQ(v[0], 42);
        while (s.tdsResults(other, 0) == TDS_MORE_RESULTS) {
        }
        s.errors().clear();
        EXPECT_LT(s.tdsGetData(c, partRead ? 2 : 1, piece, sizeof piece, &got), 0);
        EXPECT_EQ(countErrors(s, TDS_ERR_REPLY_READ_AWAY), 1);
        EXPECT_EQ(countErrors(s, TDS_ERR_UNEXPECTED_FETCH), 0);
        EXPECT_EQ(countErrors(s, TDS_ERR_MALFORMED_TOKEN), 0);
        EXPECT_EQ(s.state & TDS_STATE_DEAD, 0u);
        s.errors().clear();
        EXPECT_EQ(run("select id from ra"), TDS_END);
    }
    delete other;
}

TEST_F(ServerResultsTest, AnAttentionDuringADelayedQueryIsAcknowledgedAndTheCancelAnswers0)
{
    run("exec sp_testserver 'fault', 'delay_ms', 5000");
    ASSERT_EQ(send("select 1"), 0);
    const Clock::time_point start = Clock::now();
    int cancelled = 1;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled = s.tdsCancel(c);
    });
    int rc = s.tdsResults(c, 0);
    other.join();
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(rc, TDS_MORE_RESULTS);
    EXPECT_NE(c->doneStatus & TDS_DONE_ATTN, 0);
    EXPECT_LT(msSince(start), 3000);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    // The owner's own cancel: the attention first, then the acknowledgement.
    ASSERT_EQ(send("select 1"), 0);
    EXPECT_EQ(s.tdsCancel(c), 0);
    EXPECT_LT(msSince(start), 6000);
    run("exec sp_testserver 'fault', 'clear'");
    ASSERT_EQ(send("select 7"), 0);
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 7);
}

TEST_F(ServerResultsTest, AQueryTimeOutSendsTheAttentionAtItsTimeAndTheReaderGetsTheAcknowledgement)
{
    Owner owner;
    c->setOwner(&owner);
    run("exec sp_testserver 'fault', 'delay_ms', 5000");
    owner.seconds = 2;
    ASSERT_EQ(send("select 1"), 0);
    const Clock::time_point start = Clock::now();
    int rc = s.tdsResults(c, 0);
    const long elapsed = msSince(start);
    // The acknowledgement of the worker's attention ends the request with
    // the time-out error, not as a result.
    EXPECT_EQ(rc, TDS_FAIL);
    EXPECT_NE(c->doneStatus & TDS_DONE_ATTN, 0);
    VoErrorList* errors = VoErrorList::current();
    ASSERT_TRUE(errors != nullptr && errors->count() != 0);
    EXPECT_EQ(errors->element(errors->count() - 1)->sqlStateId(), 103);
    errors->clear();
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 4500);
    {
        VoLockGuard hold(s.timeoutLock);
        EXPECT_EQ(s.attentionSent, 1);
        EXPECT_EQ(s.attentionPending, 0);
        EXPECT_EQ(s.timedOut, 0); // cleared by the acknowledgement
    }
    EXPECT_EQ(c->replyEnded, 1);
    owner.seconds = 0;
    run("exec sp_testserver 'fault', 'clear'");
    owner.seconds = 2;
    ASSERT_EQ(send("select 8"), 0);
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 8);
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
    c->setOwner(nullptr);
}

TEST_F(ServerResultsTest, ACursorRoundTripWithEachFetchType)
{
    run("create table rc (n int)");
    std::string batch;
    for (int i = 1; i <= 10; ++i)
        batch += "insert into rc values (" + std::to_string(i) + ")\n";
    run(batch);
    struct Step {
        int32_t offset;
        int32_t row;
        int32_t expect; // the value of the row fetched
    };
    // Scrollable: FIRST, ABSOLUTE, RELATIVE forward and back.
    c->fetchMode = TDS_FETCH_SCROLL;
    const char* sql = "select n from rc order by n";
    ASSERT_EQ(s.tdsCursor(c, TDS_TOKEN_CURDECLARE, "cs", 2, {.statement = sql, .queueOnly = true}), 0);
    ASSERT_EQ(s.tdsCursorInfo(c, "cs", 2, queuedSetRows(1)), 0);
    int rc = s.tdsCursor(c, TDS_TOKEN_CUROPEN, "cs", 2, {});
    ASSERT_GE(rc, 0);
    EXPECT_NE(c->getCursorId(), 0u);
    EXPECT_NE(c->getCursorStatus() & TDS_CURSOR_OPEN, 0);
    const Step steps[] = {{0, 0, 1}, {0, 5, 5}, {2, 0, 7}, {-3, 0, 4}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.expect);
        if (st.row != 0)
            c->formatChanged = 1; // an absolute position starts over
        ASSERT_EQ(s.tdsFetch(c, st.offset, st.row), TDS_ROW);
        EXPECT_EQ(intColumn(1), st.expect);
    }
    // Reset closes the open cursor on the server, with deallocation: the
    // name can be declared again (the server refuses a name in use).
    c->reset();
    c->attach(&s);
    s.errors().clear();
    ASSERT_GE(s.tdsCursor(c, TDS_TOKEN_CURDECLARE, "cs", 2, {.statement = sql}), 0);
    EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE), 0);
    EXPECT_GE(s.tdsCursor(c, TDS_TOKEN_CURCLOSE, nullptr, 0, {.options = TDS_CURCLOSE_DEALLOCATE}), 0);
    c->reset();
    c->attach(&s);

    // Forward-only: NEXT until the end, three rows per fetch (each answer
    // brings the row format again), streamed and buffered.
    for (int32_t perBlock : {0, 50}) {
        SCOPED_TRACE(perBlock);
        s.rowsPerBlock = perBlock;
        c->reset();
        c->attach(&s);
        c->fetchMode = TDS_FETCH_CURSOR;
        ASSERT_EQ(s.tdsCursor(c, TDS_TOKEN_CURDECLARE, "cf", 2, {.statement = sql, .queueOnly = true}), 0);
        ASSERT_EQ(s.tdsCursorInfo(c, "cf", 2, queuedSetRows(3)), 0);
        ASSERT_GE(s.tdsCursor(c, TDS_TOKEN_CUROPEN, "cf", 2, {}), 0);
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW) << i;
            EXPECT_EQ(intColumn(1), i);
        }
        EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
        EXPECT_GE(s.tdsCursor(c, TDS_TOKEN_CURCLOSE, nullptr, 0, {.options = TDS_CURCLOSE_DEALLOCATE}), 0);
    }
}

// A cursor closed with deallocation leaves its id behind: the next cursor
// of the same command is declared by name, not with the stale id.
TEST_F(ServerResultsTest, ADeallocatedCursorHasNoIdAndTheCommandDeclaresAnother)
{
    run("create table rdc (n int)");
    run("insert into rdc values (1)\ninsert into rdc values (2)");
    c->fetchMode = TDS_FETCH_CURSOR;
    const char* sql = "select n from rdc order by n";
    uint32_t firstId = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        s.errors().clear();
        EXPECT_EQ(c->getCursorId(), 0u);
        ASSERT_EQ(s.tdsCursor(c, TDS_TOKEN_CURDECLARE, "cd", 2, {.statement = sql, .queueOnly = true}), 0);
        ASSERT_GE(s.tdsCursor(c, TDS_TOKEN_CUROPEN, "cd", 2, {}), 0);
        EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE), 0);
        const uint32_t id = c->getCursorId();
        EXPECT_NE(id, 0u);
        if (round == 0)
            firstId = id;
        ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
        EXPECT_EQ(intColumn(1), 1);
        EXPECT_GE(s.tdsCursor(c, TDS_TOKEN_CURCLOSE, nullptr, 0, {.options = TDS_CURCLOSE_DEALLOCATE}), 0);
        EXPECT_NE(c->getCursorStatus() & TDS_CURSOR_DEALLOCATED, 0);
        EXPECT_EQ(c->getCursorId(), 0u);
    }
    EXPECT_NE(firstId, 0u);
}

TEST_F(ServerResultsTest, PrepareInModesZeroAndTwoAndExecuteWithParameters)
{
    run("create table rd (n int, t varchar(10))");
    run("insert into rd values (1, 'one')");
    run("insert into rd values (2, 'two')");
    for (int32_t mode : {0, 2}) {
        SCOPED_TRACE(mode);
        s.prepareOption = mode;
        c->reset();
        c->attach(&s);
        c->makeName();
        c->parameterCount = 1;
        ASSERT_GE(s.tdsDynamic(c, TDS_DYN_PREPARE, "select t from rd where n = ?", 1), 0);
        EXPECT_EQ(c->state, TDS_CMD_DYNAMIC_READY);
        ASSERT_NE(c->getDynamicToken(), nullptr);
        int32_t two = 2;
        TDSParamFormat f;
        f.datatype = TDS_INTN;
        f.length = 4;
        ASSERT_EQ(s.tdsParam(1, 1, c, &f, TDS_INTN, &two, 4, 0), 0);
        int rc = s.tdsDynamic(c, TDS_DYN_EXECUTE, nullptr, 1);
        while (rc == TDS_MORE_RESULTS)
            rc = s.tdsResults(c, 0);
        ASSERT_EQ(rc, TDS_ROW);
        ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
        char buf[16];
        uint32_t got = 0;
        EXPECT_GE(s.tdsGetData(c, 1, buf, sizeof buf, &got), 0);
        EXPECT_EQ(std::string(buf, got), "two");
        EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
        rc = s.tdsResults(c, 0);
        while (rc == TDS_MORE_RESULTS)
            rc = s.tdsResults(c, 0);
        EXPECT_EQ(rc, TDS_END);
        EXPECT_GE(s.tdsDynamic(c, TDS_DYN_DEALLOCATE, nullptr, 1), 0);
        EXPECT_EQ(c->state, TDS_CMD_READY);
    }
}

TEST_F(ServerResultsTest, ExecuteImmediateWithParametersIsRefusedWith1322)
{
    c->parameterCount = 2;
    EXPECT_EQ(s.tdsDynamic(c, TDS_DYN_EXEC_IMMEDIATE, "select 1", 1), TDS_FAIL);
    EXPECT_EQ(countErrors(s, TDS_ERR_EXEC_IMMEDIATE), 1);
    c->parameterCount = 0;
}

// After the server ended the connection (message 5702 and an error DONE),
// the session logs in again at the failover address with the same login
// texts; the request is lost (-6) and the next one runs there.
TEST(ServerFailoverTest, AConnectionEndedByTheServerFailsOverWithTheSameLogin)
{
    VoErrorListScope errors;
    TestServer second;
    std::string why;
    ASSERT_TRUE(second.start({}, &why)) << why;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ServerSession s("reshost", "restest");
    ASSERT_EQ(s.addPrimaryAddress("127.0.0.1,1"), VO_OK); // nobody listens there
    std::string failover = "127.0.0.1," + std::to_string(second.port());
    ASSERT_EQ(s.addFailoverAddress(failover.c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    s.tdsVersion[0] = 5;
    auto* holder = new BaseSocket(nullptr);
    ASSERT_EQ(holder->createSocket(), VO_OK);
    static_cast<VoTCPIP*>(holder->socket())->attachDescriptor(fds[0]);
    s.communication().adoptSocketHolder(holder);
    TDSCMDStatement* c = nullptr;
    ASSERT_EQ(s.createCommand(&c), 0);
    c->attach(&s);
    // The server's last words: EED 5702, DONE with the error bit.
    Bytes eed = {TDS_TOKEN_EED, 0, 0};
    Bytes body = {0x46, 0x16, 0, 0, 1, 18, 5, 'Z', 'Z', 'Z', 'Z', 'Z', 0, 0, 0, 5, 0, 'e', 'n', 'd', 'e', 'd',
                  3, 's', 'r', 'v', 0, 1, 0};
    eed[1] = static_cast<uint8_t>(body.size());
    eed.insert(eed.end(), body.begin(), body.end());
    Bytes done = {TDS_TOKEN_DONE, 0x02, 0, 0, 0, 0, 0, 0, 0};
    writeAll(fds[1], packet(TDS_PKT_REPLY, 1, cat({eed, done})));
    ASSERT_EQ(s.tdsCommand(c, "select 1", TDS_TOKEN_LANGUAGE, 0, 0), 0);
    ASSERT_EQ(s.sendCommand(c), 0);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_FAILOVER);
    ::close(fds[1]);
    EXPECT_EQ(s.state & TDS_STATE_DEAD, 0u);
    EXPECT_EQ(countErrors(s, TDS_ERR_INVALID), 0); // the login texts were there
    ASSERT_NE(s.userName, nullptr);
    EXPECT_STREQ(s.userName, "sa");
    c->reset();
    c->attach(&s);
    EXPECT_EQ(s.tdsExecute(c, "select 3"), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    uint8_t v[4] = {};
    uint32_t got = 0;
    EXPECT_GE(s.tdsGetData(c, 1, v, sizeof v, &got), 0);
    EXPECT_EQ(v[0], 3);
    delete c;
    tdsLogout(s);
    EXPECT_EQ(second.stop(), 0);
}

} // namespace
