// Cancelling a command with an attention over a socket pair: the attention
// packet, the reply drained to the acknowledgement, a second cancel of an
// asynchronous call that was cancelled already, and broken replies.
#include "TDSCommandTestUtil.h"

#include <gtest/gtest.h>

#include <poll.h>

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
};

TEST_F(CancelTest, TheAttentionIsAcknowledgedByDoneWithTheAttentionBit)
{
    ASSERT_EQ(session.tdsCommand(command, "select 1", 33, 0, 0), 0);
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsCancel(command), 0);
    EXPECT_EQ(command->queuedCount(), 0u); // the queued LANGUAGE is dropped
    EXPECT_EQ(command->formatChanged, 1);
    expectAttention();
    EXPECT_TRUE(peerQuiet());
}

TEST_F(CancelTest, RepliesBeforeTheAcknowledgementAreDropped)
{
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

TEST_F(CancelTest, WhileAnotherThreadReadsOnlyTheAttentionIsSent)
{
    // The reading thread reads the acknowledgement; the cancel must not.
    session.reading = 1;
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(session.tdsCancel(command), 0);
    session.reading = 0;
    expectAttention();
    EXPECT_EQ(comm().packetLength(), 0u);
    EXPECT_EQ(comm().skipToEndOfMessage(), 0); // nothing of the reply was read yet
    uint32_t got = 0;
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 1, nullptr, &got, nullptr), 0);
    EXPECT_EQ(comm().skipToEndOfMessage(), TDS_CANCELLED);
}

TEST_F(CancelTest, ABrokenReplyIsAProtocolErrorAndNoCancel)
{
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
    serve(done(0));
    closePeer();
    EXPECT_EQ(session.tdsCancel(command), TDS_FAIL);
}

} // namespace
