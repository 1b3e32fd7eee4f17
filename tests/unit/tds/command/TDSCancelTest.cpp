// Cancelling a command with an attention over a socket pair: the attention
// packet, the reply drained to the acknowledgement, a second cancel of an
// asynchronous call that was cancelled already, and broken replies.
#include "tests/unit/tds/TDSCommandTestUtil.h"
#include "tests/support/TimeBounds.h"

#include "tds/token/TDSCursorToken.h"
#include "vo/file/VoBlkTmpFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace cmdtest;
using tdstest::cat;
using tdstest::countErrors;

struct CancelAsync : TDSAsyncCall {
    void waitUntilFree() override {}
    int cancelled() override { return isCancelled; }
    void setCancelled() override { isCancelled = 1; }
    int isCancelled = 0;
};

class CancelTest : public CommandFixture {
protected:
    // Nothing more was sent to the peer.
    bool peerQuiet()
    {
        pollfd p{peer, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void expectAttention()
    {
        Request r = readRequest(peer);
        ASSERT_EQ(r.types.size(), 1u);
        EXPECT_EQ(r.types[0], TDS_PKT_ATTENTION);
        EXPECT_EQ(r.lengths[0], 8u);
        EXPECT_TRUE(r.payload.empty());
    }
    // Sends a request of the command and takes it off the wire: its reply
    // is what the session reads next.
    void sendOut(const char* sql)
    {
        ASSERT_EQ(session.tdsCommand(command, sql, 33, 0, 0), 0);
        ASSERT_EQ(session.sendCommand(command), 0);
        readRequest(peer);
    }
};

TEST_F(CancelTest, TheAttentionIsAcknowledgedByDoneWithTheAttentionBit)
{
    sendOut("select 1");
    ASSERT_EQ(session.tdsCommand(command, "select 2", 33, 0, 0), 0);
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_EQ(command->queuedCount(), 0u); // the queued LANGUAGE is dropped
    EXPECT_EQ(command->formatChanged, 1);
    expectAttention();
    EXPECT_TRUE(peerQuiet());
}

TEST_F(CancelTest, RepliesBeforeTheAcknowledgementAreDropped)
{
    sendOut("select 1");
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    serve(done(TDS_DONE_ATTN));
    session.timedOut = 1;
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_EQ(session.timedOut, 0);
    expectAttention();
    // The next command starts on a clean stream.
    serve(done(TDS_DONE_COUNT, 4));
    EXPECT_EQ(execute("update t"), TDS_END);
    EXPECT_EQ(command->rowCount, 4);
}

TEST_F(CancelTest, CancellingTwiceSendsOneAttention)
{
    sendOut("select 1");
    CancelAsync async;
    session.asyncCall = &async;
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_EQ(async.isCancelled, 1);
    expectAttention();
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_TRUE(peerQuiet());
    session.asyncCall = nullptr;
}

TEST_F(CancelTest, FromAnotherThreadOnlyTheAttentionIsSentAndTheReaderReadsTheAcknowledgement)
{
    // This thread reads the session; a cancel from another thread must not
    // read it too: it sends the attention alone, once.
    // The first packet of a reply still under way (no end of message).
    tdstest::writeAll(peer, tdstest::packet(TDS_PKT_REPLY, 0, cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)})})));
    ASSERT_EQ(session.tdsCommand(command, "select 1", 33, 0, 0), 0);
    ASSERT_EQ(session.sendCommand(command), 0);
    readRequest(peer);
    ASSERT_EQ(session.tdsResults(command, 0), TDS_ROW);
    int first = 1;
    int second = 1;
    std::thread other([&] {
        first = session.tdsCancel(command);
        second = session.tdsCancel(command);
    });
    other.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    expectAttention();
    EXPECT_TRUE(peerQuiet()); // the second found the first one pending
    {
        VoLockGuard hold(session.timeoutLock);
        EXPECT_EQ(session.attentionPending, 1);
    }
    // The server stops the row result and acknowledges; the reader gets it:
    // the rows end there and the acknowledgement is the next result.
    tdstest::writeAll(peer, tdstest::packet(TDS_PKT_REPLY, 1, done(TDS_DONE_ATTN), 2));
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 1);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_MORE_RESULTS);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_MORE_RESULTS);
    EXPECT_NE(command->doneStatus & TDS_DONE_ATTN, 0);
    VoLockGuard hold(session.timeoutLock);
    EXPECT_EQ(session.attentionPending, 0);
}

TEST_F(CancelTest, ACallThatHoldsTheSessionReadsTheRestWhicheverThreadReadLast)
{
    // The reply came in whole and another thread read its first result (an
    // asynchronous execution polled there); a cancel of a call that holds
    // the session (SQLCancel between two polls) must end the request here:
    // the attention, then the rest read to its acknowledgement, so that no
    // reply is left on the session for the next request to read away.
    sendOut("select a");
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    int first = 0;
    std::thread([&] { first = session.tdsResults(command, 0); }).join();
    ASSERT_EQ(first, TDS_ROW);
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsCancel(command, true), 0);
    expectAttention();
    EXPECT_EQ(command->replyEnded, 1);
    // The next command starts on a clean stream.
    serve(done(TDS_DONE_COUNT, 4));
    EXPECT_EQ(execute("update t"), TDS_END);
    EXPECT_EQ(command->rowCount, 4);
}

TEST_F(CancelTest, AnAcknowledgementInALaterMessageIsReadBeforeTheNextReply)
{
    // The reply ended in full before the server saw the attention: the
    // acknowledgement comes as a message of its own. It is read at the end
    // of the reply, and never taken for the next command's reply.
    ASSERT_EQ(session.tdsCommand(command, "update t", 33, 0, 0), 0);
    ASSERT_EQ(session.sendCommand(command), 0);
    readRequest(peer);
    {
        VoLockGuard hold(session.timeoutLock);
        ASSERT_EQ(session.communication().sendAttention(), 0);
        session.attentionPending = 1;
    }
    expectAttention();
    serve(done(TDS_DONE_COUNT, 3));
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsResults(command, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 3);
    serve(done(TDS_DONE_COUNT, 4));
    EXPECT_EQ(execute("update u"), TDS_END);
    EXPECT_EQ(command->rowCount, 4);
    readRequest(peer);

    // Pending at the next send (the last reply was never read to its end
    // by a results call): the send reads on to it first.
    {
        VoLockGuard hold(session.timeoutLock);
        ASSERT_EQ(session.communication().sendAttention(), 0);
        session.attentionPending = 1;
    }
    expectAttention();
    serve(done(TDS_DONE_ATTN));
    serve(done(TDS_DONE_COUNT, 5));
    EXPECT_EQ(execute("update v"), TDS_END);
    EXPECT_EQ(command->rowCount, 5);
}

TEST_F(CancelTest, TheAttentionGoesOutBeforeTheRestOfTheReplyIsRead)
{
    // A long reply is under way: the attention is sent before anything of
    // it is read, and the rest is dropped up to the acknowledgement.
    ASSERT_EQ(session.tdsCommand(command, "select", 33, 0, 0), 0);
    ASSERT_EQ(session.sendCommand(command), 0);
    readRequest(peer);
    tdstest::writeAll(peer, tdstest::packet(TDS_PKT_REPLY, 0, cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)})})));
    ASSERT_EQ(session.tdsResults(command, 0), TDS_ROW);
    int rc = 1;
    std::thread server([&] {
        expectAttention(); // before any further reply byte was served
        tdstest::writeAll(peer, tdstest::packet(TDS_PKT_REPLY, 1, cat({row({int4(2)}), done(TDS_DONE_ATTN)}), 2));
    });
    rc = session.tdsCancel(command);
    server.join();
    EXPECT_EQ(rc, 0);
    serve(done(TDS_DONE_COUNT, 6));
    EXPECT_EQ(execute("update w"), TDS_END);
    EXPECT_EQ(command->rowCount, 6);
}

TEST_F(CancelTest, TheAcknowledgementOfACursorFetchLeavesTheCloseToTheStatement)
{
    // The acknowledgement ends the fetch's reply and the call; the open
    // cursor is closed by a request of its own afterwards, never from
    // inside that reply (which would then be read on past its end).
    auto cursorInfo = [this](uint16_t status) {
        auto* info = new TDSCURInfoToken();
        info->addRef();
        ASSERT_EQ(info->setInfo(7, nullptr, 0, 2, status, 0), 0);
        command->setCursorInfoToken(info);
    };
    cursorInfo(TDS_CURSOR_OPEN);
    command->fetchMode = TDS_FETCH_CURSOR;
    sock()->setReadTimeout(0, 200000); // a read past the reply fails, never waits
    // The attention goes out once the fetch is on the wire, and the server
    // acknowledges it in place of the fetch's answer.
    uint8_t sent = 0;
    std::thread server([&] {
        sent = readRequest(peer).payload.at(0);
        {
            VoLockGuard guard(session.timeoutLock);
            session.markAttentionSent();
        }
        serve(done(TDS_DONE_ATTN));
    });
    EXPECT_EQ(session.tdsCursorFetch(command, nullptr, 0, {.fetchType = TDS_FETCH_NEXT}), TDS_CANCELLED);
    server.join();
    EXPECT_EQ(sent, TDS_TOKEN_CURFETCH);
    EXPECT_TRUE(peerQuiet());
    EXPECT_EQ(command->replyEnded, 1);
    EXPECT_NE(command->getCursorStatus() & TDS_CURSOR_OPEN, 0);
    serve(done(0));
    EXPECT_GE(session.tdsCursor(command, TDS_TOKEN_CURCLOSE, nullptr, 0, {.options = TDS_CURCLOSE_DEALLOCATE}), 0);
    EXPECT_EQ(readRequest(peer).payload.at(0), TDS_TOKEN_CURCLOSE);
    EXPECT_TRUE(peerQuiet());
    cursorInfo(TDS_CURSOR_DEALLOCATED); // deleting the command sends nothing
}

// A statement that cancels itself when told that its read timed out.
struct CancellingOwner : TDSCommandOwner {
    uint32_t queryTimeoutSeconds() const override { return 0; }
    void queryTimedOut() override
    {
        ++calls;
        answer = session->tdsCancel(command);
    }
    TDSClientAPI* session = nullptr;
    TDSCMDStatement* command = nullptr;
    int calls = 0;
    int answer = 1;
};

TEST_F(CancelTest, AStatementToldOfATimedOutReadCancelsOnceTheReadHasReturned)
{
    // The socket read times out; the statement's cancel (which reads the
    // session itself) runs after the packet reader has returned, and the
    // session serves the next command.
    CancellingOwner owner;
    owner.session = &session;
    owner.command = command;
    command->setOwner(&owner);
    ASSERT_EQ(session.tdsCommand(command, "waitfor delay", 33, 0, 0), 0);
    ASSERT_EQ(session.sendCommand(command), 0);
    readRequest(peer);
    // The first bytes of the reply packet arrive before the time-out, the
    // rest after the attention: the cancel must find them where the timed-out
    // read left them.
    const Bytes ack = reply(done(TDS_DONE_ATTN));
    tdstest::writeAll(peer, Bytes(ack.begin(), ack.begin() + 4));
    std::thread server([&] {
        expectAttention();
        tdstest::writeAll(peer, Bytes(ack.begin() + 4, ack.end()));
    });
    sock()->setReadTimeout(0, 100000);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_FAIL);
    server.join();
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.answer, 0);
    command->setOwner(nullptr);
    command->state = TDS_CMD_READY;
    serve(done(TDS_DONE_COUNT, 9));
    EXPECT_EQ(execute("update t"), TDS_END);
    EXPECT_EQ(command->rowCount, 9);
}

TEST_F(CancelTest, ABrokenReplyIsAProtocolErrorAndNoCancel)
{
    sendOut("select 1");
    CancelAsync async;
    session.asyncCall = &async;
    tdstest::writeAll(peer, tdstest::packet(9, 1, done(TDS_DONE_ATTN)));
    EXPECT_EQ(session.tdsCancel(command), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_PACKET_TYPE), 1);
    EXPECT_EQ(async.isCancelled, 0);
    session.asyncCall = nullptr;
}

TEST_F(CancelTest, APeerThatGoesAwayBeforeAcknowledgingFailsTheCancel)
{
    sendOut("select 1");
    serve(done(0));
    closePeer();
    EXPECT_EQ(session.tdsCancel(command), TDS_FAIL);
}

TEST_F(CancelTest, ACommandWhoseRequestIsNotTheLastOutCutsAndReadsNothing)
{
    // Another command's request went out after this command's reply ended:
    // the wire holds that command's reply. Cancelling the first, from the
    // reading thread or another, sends no attention and reads none of it,
    // and its reader gets all of it.
    sendOut("select 1");
    serve(done(TDS_DONE_COUNT, 1));
    ASSERT_EQ(session.tdsResults(command, 0), TDS_END);
    TDSCMDStatement* other = nullptr;
    ASSERT_EQ(session.createCommand(&other), 0);
    other->attach(&session);
    ASSERT_EQ(session.tdsCommand(other, "select 2", 33, 0, 0), 0);
    ASSERT_EQ(session.sendCommand(other), 0);
    readRequest(peer);
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(2)}), done(TDS_DONE_COUNT, 1)}));
    std::thread canceller([&] { EXPECT_EQ(session.tdsCancelFromOtherThread(command), 0); });
    canceller.join();
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_TRUE(peerQuiet());
    // A pending attention (sent for the other command) is not this
    // command's to read either: its fetch at the end reads nothing.
    {
        VoLockGuard hold(session.timeoutLock);
        session.attentionPending = 1;
    }
    sock()->setReadTimeout(0, 200000); // a read past the reply fails, never waits
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    {
        VoLockGuard hold(session.timeoutLock);
        session.attentionPending = 0;
    }
    ASSERT_EQ(session.tdsResults(other, 0), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(other, 0, 0), TDS_ROW);
    int32_t v = 0;
    uint32_t got = 0;
    EXPECT_GE(session.tdsGetData(other, 1, &v, 4, &got), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(session.tdsFetch(other, 0, 0), TDS_END);
    delete other;
}

TEST_F(CancelTest, FromAnotherThreadTheAttentionGoesOnlyForTheCommandsOwnRequest)
{
    // The command's request is out: the attention goes, once. Before its
    // request went out (or after another's), nothing goes.
    ASSERT_EQ(session.tdsCommand(command, "select 1", 33, 0, 0), 0);
    std::thread before([&] { EXPECT_EQ(session.tdsCancelFromOtherThread(command), 0); });
    before.join();
    EXPECT_TRUE(peerQuiet());
    ASSERT_EQ(session.sendCommand(command), 0);
    readRequest(peer);
    std::thread during([&] { EXPECT_EQ(session.tdsCancelFromOtherThread(command), 0); });
    during.join();
    expectAttention();
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsResults(command, 0), TDS_MORE_RESULTS);
    EXPECT_NE(command->doneStatus & TDS_DONE_ATTN, 0);
    VoLockGuard hold(session.timeoutLock);
    EXPECT_EQ(session.attentionPending, 0);
}

// A statement with a query time-out of one second.
struct TimedOwner : TDSCommandOwner {
    uint32_t queryTimeoutSeconds() const override { return 1; }
    void queryTimedOut() override {}
};

// Waits up to ms for the attention on the peer and takes it; without one
// the peer's side is shut, so that a reader waiting for ever fails instead.
bool awaitAttention(int peer, int ms)
{
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) {
        ::shutdown(peer, SHUT_RDWR);
        return false;
    }
    Request r = readRequest(peer);
    return r.types.size() == 1 && r.types[0] == TDS_PKT_ATTENTION && r.payload.empty();
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(CancelTest, ARequestWaitingForAReplyThatNeverComesEndsAtItsDeadline)
{
    // The server says nothing to the first command's request. The next
    // request (another command's, whose call has a time-out of 1 s) waits
    // for that reply no longer than its deadline: then the first request
    // gets its attention, and the call fails with HYT00 without sending.
    // Acknowledged, the session serves on and the first command learns that
    // its reply was cut; never acknowledged, the session is lost.
    for (bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
        sendOut("waitfor delay");
        TDSCMDStatement* other = nullptr;
        ASSERT_EQ(session.createCommand(&other), 0);
        other->attach(&session);
        TimedOwner owner;
        other->setOwner(&owner);
        ASSERT_EQ(session.tdsCommand(other, "select 2", 33, 0, 0), 0);
        bool attention = false;
        std::thread server([&] {
            attention = awaitAttention(peer, static_cast<int>(timebounds::upperLimit(1.0) * 1000));
            if (attention && acknowledged)
                serve(done(TDS_DONE_ATTN));
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(session.sendCommand(other), TDS_FAIL);
        const double seconds = secondsSince(started);
        server.join();
        EXPECT_TRUE(attention) << "the wait had no bound";
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, timebounds::upperLimit(acknowledged ? 1.0 : 1.0 + TDS_ATTENTION_WAIT_SECONDS));
        ASSERT_GE(errors.list().count(), 1u);
        EXPECT_EQ(errors.list().element(errors.list().count() - 1)->sqlStateId(), 103);
        if (acknowledged) {
            EXPECT_TRUE(peerQuiet()); // the waiting request never went
            EXPECT_EQ(session.state & TDS_STATE_DEAD, 0u);
            EXPECT_EQ(session.tdsResults(command, 0), TDS_CANCELLED);
            errors.list().clear();
            other->setOwner(nullptr);
            serve(done(TDS_DONE_COUNT, 5));
            EXPECT_EQ(session.tdsExecute(other, "update t"), TDS_END);
            EXPECT_EQ(other->rowCount, 5);
            readRequest(peer);
        } else {
            // The session is lost: the link closed, the waiting request
            // never went.
            EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
            char b = 0;
            EXPECT_EQ(::recv(peer, &b, 1, 0), 0);
        }
        other->setOwner(nullptr);
        delete other;
    }
}

TEST_F(CancelTest, WithoutATimeOutTheWaitForTheReplyBeforeEndsWithACancelOfTheWaitingCommand)
{
    // No time-out: the request waits for the reply before it. A cancel of
    // the waiting command from another thread sends the attention for the
    // request it waits on; at the acknowledgement the waiting request is
    // not sent, and the session serves on.
    sendOut("waitfor delay");
    TDSCMDStatement* other = nullptr;
    ASSERT_EQ(session.createCommand(&other), 0);
    other->attach(&session);
    ASSERT_EQ(session.tdsCommand(other, "select 2", 33, 0, 0), 0);
    int sent = 0;
    std::thread waiter([&] { sent = session.sendCommand(other); });
    for (int i = 0; i < 200; ++i) {
        {
            VoLockGuard hold(session.timeoutLock);
            if (session.wireWaiter == other)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(session.tdsCancelFromOtherThread(other), 0);
    const bool attention = awaitAttention(peer, 3000);
    if (attention)
        serve(done(TDS_DONE_ATTN));
    waiter.join();
    EXPECT_TRUE(attention) << "the cancel did not reach the waiting request";
    EXPECT_EQ(sent, TDS_CANCELLED);
    EXPECT_TRUE(peerQuiet());
    EXPECT_EQ(session.state & TDS_STATE_DEAD, 0u);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_CANCELLED);
    serve(done(TDS_DONE_COUNT, 2));
    EXPECT_EQ(session.tdsExecute(other, "update t"), TDS_END);
    EXPECT_EQ(other->rowCount, 2);
    delete other;
}

TEST_F(CancelTest, ABulkSendReadsAnotherCommandsReplyFirstAndItsOwnBatchesNeedNone)
{
    // Another command's reply is on the wire, unread: the bulk rows go only
    // once it is read away, so the bulk command's reply is its own, and the
    // other command learns its reply was lost.
    sendOut("select a");
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    TDSCMDStatement* bulkCommand = nullptr;
    ASSERT_EQ(session.createCommand(&bulkCommand), 0);
    bulkCommand->attach(&session);
    BlkTmpFile bulk(4096);
    ASSERT_EQ(bulk.allocate(0), VO_OK);
    const Bytes content(8 + 20, 0x5A);
    ASSERT_EQ(bulk.append(content.data(), content.size()), VO_OK);
    ASSERT_EQ(session.tdsSendBulk(bulkCommand, &bulk, 1), 0);
    Request r = readRequest(peer);
    ASSERT_FALSE(r.types.empty());
    EXPECT_EQ(r.types[0], TDS_PKT_BULK);
    // Its own next batch waits for no reply.
    ASSERT_EQ(session.tdsSendBulk(bulkCommand, &bulk, 1), 0);
    readRequest(peer);
    serve(done(TDS_DONE_COUNT, 3));
    serve(done(TDS_DONE_COUNT, 4));
    EXPECT_EQ(session.tdsResults(bulkCommand, 0), TDS_END);
    EXPECT_EQ(bulkCommand->rowCount, 3);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_REPLY_READ_AWAY), 1);
    EXPECT_EQ(countErrors(session, TDS_ERR_UNEXPECTED_FETCH), 0);
    delete bulkCommand;
}

} // namespace
