// The query time-out worker: its life cycle, reads that end in time, a read
// that outlasts its time-out (one attention from the worker, the reader gets
// the acknowledgement), the hand-offs around the end of the wait, and a
// timed-out query against the test server.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCancelWorker.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSLogin.h"
#include "tests/support/TestServer.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace tdstest;
using Clock = std::chrono::steady_clock;

// A command without an owning statement: the read is watched, nothing else.
class WatchedCommand : public TDSCommandBase {};

long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// DONE token bytes.
Bytes done(uint16_t status)
{
    return {TDS_TOKEN_DONE, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), 0, 0, 0, 0, 0, 0};
}

const Bytes kAttention = {TDS_PKT_ATTENTION, TDS_ATTENTION_STATUS, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00};

class CancelWorkerTest : public PairFixture {
protected:
    bool peerHasData(int ms = 0)
    {
        pollfd pfd{peer, POLLIN, 0};
        return ::poll(&pfd, 1, ms) > 0;
    }
    int flag(int32_t TDSClientAPI::*field)
    {
        VoLockGuard hold(session.timeoutLock);
        return session.*field;
    }
    // The reader's side of a watched read, without a socket read: post,
    // then the reading flag.
    void beginRead(TDSCancelWorkerThread& w, TDSCommandBase* command, uintptr_t seconds = 1)
    {
        w.setCommand(command);
        uintptr_t words[2] = {seconds, reinterpret_cast<uintptr_t>(&session)};
        ASSERT_EQ(w.post(TDSCancelWorkerThread::REQUEST_WATCH_READ, 2, words), 0);
        VoLockGuard hold(session.timeoutLock);
        session.reading = 1;
    }
    // The read ended: the reading flag cleared and, unless the worker gave
    // up already, the worker told.
    void endRead(TDSCancelWorkerThread& w)
    {
        VoLockGuard hold(session.timeoutLock);
        session.reading = 0;
        if (session.workerWaitExpired == 0)
            w.readDone();
    }
    // Waits for the worker's attention on the peer; the elapsed milliseconds,
    // or -1 when none came.
    long awaitAttention(Clock::time_point start)
    {
        Bytes got = readExactly(peer, kAttention.size());
        EXPECT_EQ(got, kAttention);
        return got == kAttention ? msSince(start) : -1;
    }
    WatchedCommand command;
};

TEST_F(CancelWorkerTest, StartsOnceStopsAndJoinsAndRefusesWhatCannotBeServed)
{
    TDSCancelWorkerThread w(&session);
    w.stop(); // never started: nothing
    EXPECT_EQ(w.state(), TDSCancelWorkerThread::NOT_STARTED);
    uintptr_t words[33] = {1, reinterpret_cast<uintptr_t>(&session)};
    EXPECT_EQ(w.post(0, 2, words), -1); // no thread would take it
    ASSERT_EQ(w.start(), 0);
    EXPECT_TRUE(w.isRunning());
    EXPECT_EQ(w.start(), -1);
    EXPECT_TRUE(w.isRunning());
    EXPECT_EQ(w.post(0, 33, words), -1);
    EXPECT_EQ(w.post(0, 32, words), 0); // no command: taken, nothing watched
    w.stop();
    EXPECT_EQ(w.state(), TDSCancelWorkerThread::NOT_STARTED);
    EXPECT_FALSE(w.isRunning());
    ASSERT_EQ(w.start(), 0); // a stopped worker starts again
    EXPECT_TRUE(w.isRunning());
    EXPECT_FALSE(peerHasData());
}

TEST_F(CancelWorkerTest, ReadsThatEndInTimeSendNothingAndSetNoFlag)
{
    for (int i = 0; i < 3; ++i) {
        writeAll(peer, packet(TDS_PKT_REPLY, TDS_STATUS_EOM, done(0)));
        const Clock::time_point start = Clock::now();
        TDSToken* t = nullptr;
        ASSERT_EQ(comm().readToken(2, t, &command), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->tokenByte(), TDS_TOKEN_DONE);
        t->release();
        EXPECT_LT(msSince(start), 1000);
        EXPECT_EQ(comm().skipToEndOfMessage(), 0);
    }
    ASSERT_NE(session.cancelWorker, nullptr);
    EXPECT_TRUE(session.cancelWorker->isRunning());
    EXPECT_EQ(flag(&TDSClientAPI::timedOut), 0);
    EXPECT_EQ(flag(&TDSClientAPI::attentionSent), 0);
    EXPECT_FALSE(peerHasData());
}

TEST_F(CancelWorkerTest, AReadPastItsTimeOutGetsOneAttentionAndReadsTheAcknowledgement)
{
    const Clock::time_point start = Clock::now();
    long attentionAt = -1;
    std::thread server([&] {
        attentionAt = awaitAttention(start);
        writeAll(peer, packet(TDS_PKT_REPLY, TDS_STATUS_EOM, done(TDS_DONE_ATTN)));
    });
    TDSToken* t = nullptr;
    int rc = comm().readToken(1, t, &command);
    server.join();
    ASSERT_EQ(rc, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tokenByte(), TDS_TOKEN_DONE);
    EXPECT_EQ(tdsGetInt2(t->bodyStart()) & TDS_DONE_ATTN, TDS_DONE_ATTN);
    t->release();
    EXPECT_EQ(comm().skipToEndOfMessage(), -11);
    EXPECT_GE(attentionAt, 950);
    EXPECT_LT(attentionAt, 5000);
    EXPECT_EQ(flag(&TDSClientAPI::attentionSent), 1);
    EXPECT_EQ(flag(&TDSClientAPI::timedOut), 1); // until the results loop reads the acknowledgement
    EXPECT_EQ(flag(&TDSClientAPI::workerWaitExpired), 1);
    EXPECT_EQ(flag(&TDSClientAPI::reading), 0);
    EXPECT_FALSE(peerHasData()); // one attention only
    EXPECT_EQ(session.errors().count(0), 0u);
    session.reset(); // stops and joins the worker
    EXPECT_EQ(session.cancelWorker, nullptr);
}

TEST_F(CancelWorkerTest, AReadEndingJustAfterTheWaitIsNotCancelledAndTheNextWatchStillWaits)
{
    TDSCancelWorkerThread w(&session);
    ASSERT_EQ(w.start(), 0);
    beginRead(w, &command);
    {
        // The worker's wait runs out while the read ends under the lock.
        VoLockGuard hold(session.timeoutLock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        session.reading = 0;
        ASSERT_EQ(session.workerWaitExpired, 0);
        w.readDone();
    }
    const Clock::time_point start = Clock::now();
    beginRead(w, &command); // taken once the worker finished the first watch
    EXPECT_EQ(flag(&TDSClientAPI::attentionSent), 0);
    EXPECT_EQ(flag(&TDSClientAPI::timedOut), 0);
    // The late release was taken: the second watch waits its full second.
    EXPECT_GE(awaitAttention(start), 950);
    EXPECT_EQ(flag(&TDSClientAPI::attentionSent), 1);
    endRead(w);
    EXPECT_FALSE(peerHasData());
}

TEST_F(CancelWorkerTest, AWatchWithoutACommandOrTimeOutLeavesNoReleaseForTheNextWatch)
{
    TDSCancelWorkerThread w(&session);
    ASSERT_EQ(w.start(), 0);
    beginRead(w, nullptr);
    endRead(w); // tells a worker that did not wait
    beginRead(w, &command, 0);
    EXPECT_FALSE(peerHasData(100)); // a zero time-out cancels nothing
    endRead(w);
    const Clock::time_point start = Clock::now();
    beginRead(w, &command);
    EXPECT_GE(awaitAttention(start), 950);
    endRead(w);
}

TEST_F(CancelWorkerTest, AnAttentionOnADeadSessionIsNotSent)
{
    session.state |= TDS_STATE_DEAD;
    EXPECT_EQ(tdsSendAttention(session), -1);
    EXPECT_EQ(countErrors(session, TDS_ERR_DEAD_SESSION), 1);
    EXPECT_FALSE(peerHasData());
}

// ---------------------------------------------------------------------------
// Against the test server

int sendLanguage(TDSClientAPI& s, const std::string& sql)
{
    const char* text = sql.c_str();
    uint8_t language[6 + sizeof(const char*)] = {TDS_TOKEN_LANGUAGE};
    tdsPutInt4(language + 1, static_cast<uint32_t>(sql.size() + 1));
    std::memcpy(language + 6, &text, sizeof text);
    TDSCommunication& comm = s.communication();
    return comm.writeBytes(language, sizeof language, TDS_PKT_NORMAL) == 0 && comm.sendPacket(TDS_STATUS_EOM) > 0
               ? 0
               : -1;
}

// Reads the reply to its first row or its last DONE: the DONE status, 0x100
// for a row, or -1.
int readReply(TDSClientAPI& s, uint32_t timeoutCode, TDSCommandBase* command)
{
    TDSCommunication& comm = s.communication();
    for (;;) {
        TDSToken* t = nullptr;
        if (comm.readToken(timeoutCode, t, command) != 0 || t == nullptr)
            return -1;
        const uint8_t b = t->tokenByte();
        const bool isDone = b == TDS_TOKEN_DONE || b == TDS_TOKEN_DONEPROC || b == TDS_TOKEN_DONEINPROC;
        const int status = isDone ? tdsGetInt2(t->bodyStart()) : 0;
        t->release();
        if (b == TDS_TOKEN_ROW)
            return comm.skipToEndOfMessage() == 0 ? 0x100 : -1;
        // The last DONE of the reply, or any DONE that ends its message.
        const bool messageEnded =
            (comm.currentPacketStatus() & TDS_STATUS_EOM) != 0 && comm.readPosition() >= comm.payloadPresent();
        if (isDone && ((status & TDS_DONE_MORE) == 0 || messageEnded))
            return status;
    }
}

TEST(CancelWorkerServerTest, ATimedOutQueryIsCancelledAndTheSessionServesTheNext)
{
    VoErrorListScope errors;
    const std::string log = "/tmp/tdscancel-" + std::to_string(getpid()) + ".log";
    TestServer server;
    std::string why;
    ASSERT_TRUE(server.start({"--log", log}, &why)) << why;
    WatchedCommand command;
    {
        TestSession s;
        s.setText(&s.userName, "sa");
        s.setText(&s.password, "");
        std::string address = "127.0.0.1," + std::to_string(server.port());
        ASSERT_EQ(s.addPrimaryAddress(address.c_str()), VO_OK);
        ASSERT_EQ(s.initialize(), 0);
        ASSERT_EQ(s.tdsConnect(1, 0), 0);

        // Rows stalled far past the time-out's limit below.
        ASSERT_EQ(sendLanguage(s, "exec sp_testserver 'fault', 'row_delay_ms', 30000"), 0);
        ASSERT_EQ(readReply(s, TDS_TIMEOUT_DEFAULT, nullptr) & TDS_DONE_ERROR, 0);
        ASSERT_EQ(sendLanguage(s, "select 1"), 0);
        const Clock::time_point start = Clock::now();
        const int status = readReply(s, 1, &command);
        const long elapsed = msSince(start);
        ASSERT_GE(status, 0);
        EXPECT_EQ(status & TDS_DONE_ATTN, TDS_DONE_ATTN);
        EXPECT_EQ(s.communication().skipToEndOfMessage(), -11);
        EXPECT_GE(elapsed, 950);
        EXPECT_LT(elapsed, timebounds::upperLimit(1.0) * 1000);
        {
            VoLockGuard hold(s.timeoutLock);
            EXPECT_EQ(s.attentionSent, 1);
        }

        ASSERT_EQ(sendLanguage(s, "exec sp_testserver 'fault', 'clear'"), 0);
        ASSERT_EQ(readReply(s, 1, &command) & TDS_DONE_ERROR, 0);
        ASSERT_EQ(sendLanguage(s, "select 1"), 0);
        EXPECT_EQ(readReply(s, 1, &command), 0x100);
        EXPECT_EQ(tdsLogout(s), 0);
    } // the session's end joins its worker
    EXPECT_EQ(server.stop(), 0);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    int attentions = 0;
    for (std::size_t p = text.find("ATTENTION"); p != std::string::npos; p = text.find("ATTENTION", p + 1))
        ++attentions;
    EXPECT_EQ(attentions, 1) << text;
    std::remove(log.c_str());
}

} // namespace
