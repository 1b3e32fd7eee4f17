// Dynamic statements over a socket pair: the exact DYNAMIC bytes of prepare
// (both prepare modes), execute, deallocate and execute-immediate, the
// command's state after each, refused calls and a cancelled operation.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/token/TDSDynamicToken.h"

#include <gtest/gtest.h>

#include <thread>

#include <string>

namespace {

using namespace cmdtest;
using tdstest::countErrors;

// Drives `tdsDynamic` on the fixture's command and compares the request read at the peer end, byte
// for byte, with a token built independently here. In the plain cases the canned reply is queued
// first, because a call whose last argument is 1 sends and reads its answer before returning; only
// then does `sent()` collect the request. The attention test needs a second thread, since its
// server side acts between request and reply. The statement name generated in `SetUp` links the
// expected bytes to the command.
class DynamicCommandTest : public CommandFixture {
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        command->makeName();
        name = command->name();
        // The wide-token test adds this length into its expected size, and a fatal failure here
        // keeps the test body from running.
        ASSERT_EQ(name.size(), 9u);
    }
    // The DYNAMIC token the tests expect: operation, status, id, statement.
    static Bytes dynamic(uint8_t op, uint8_t status, const std::string& id, const std::string& text)
    {
        // The token length counts everything after itself: an execute with a 9-byte id and no text
        // gives 1 + 1 + (1 + 9) + 2 = 14.
        Bytes body{op, status};
        putText8(body, id);
        put16(body, static_cast<uint32_t>(text.size()));
        body.insert(body.end(), text.begin(), text.end());
        Bytes t{TDS_TOKEN_DYNAMIC};
        put16(t, static_cast<uint32_t>(body.size()));
        t.insert(t.end(), body.begin(), body.end());
        return t;
    }
    // Consumes one request from the peer socket, so each send needs its own call before the next
    // request is compared.
    Bytes sent() { return readRequest(peer).payload; }

    // A copy, so it still holds the first name after the command generates another.
    std::string name;
};

TEST_F(DynamicCommandTest, PrepareWrapsTheStatementInAProcedureInModeZeroOnly)
{
    session.prepareOption = 0;
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_PREPARE, "select 1", 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_PREPARE, 0, name, "create Proc " + name + " as select 1"));
    EXPECT_EQ(command->state, TDS_CMD_DYNAMIC_READY);
    EXPECT_EQ(command->lastDynamicOperation, TDS_DYN_PREPARE);

    session.prepareOption = 2;
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_PREPARE, "select 1", 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_PREPARE, 0, name, "select 1"));

    // Mode 1 wraps only a statement with parameters; without them the SQL
    // text goes as it is (never a DYNAMIC without a statement).
    session.prepareOption = 1;
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_PREPARE, "select 2", 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_PREPARE, 0, name, "select 2"));
    // The count alone switches mode 1 to wrapping; a prepare needs no parameter tokens queued.
    command->parameterCount = 1;
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_PREPARE, "select @p", 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_PREPARE, 0, name, "create Proc " + name + " as select @p"));
    command->parameterCount = 0;
}

TEST_F(DynamicCommandTest, ExecuteAndDeallocateSendTheIdAloneAndSetTheState)
{
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_EXECUTE, 0, name, ""));
    EXPECT_EQ(command->state, TDS_CMD_DYNAMIC_READY);

    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_DEALLOCATE, nullptr, 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_DEALLOCATE, 0, name, ""));
    EXPECT_EQ(command->state, TDS_CMD_READY);
}

TEST_F(DynamicCommandTest, ExecuteImmediateTakesAFreshNameAndWritesNoId)
{
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_EXEC_IMMEDIATE, "delete t", 1), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_EXEC_IMMEDIATE, 0, "", "delete t"));
    // The old name is compared with the command's current one, which changed although the request
    // carried an empty id.
    EXPECT_NE(std::string(command->name()), name);
    EXPECT_EQ(command->state, TDS_CMD_DYNAMIC_READY);
}

TEST_F(DynamicCommandTest, WideSessionsUseDynamic2)
{
    session.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] = 1;
    session.prepareOption = 2;
    serve(done(0));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_PREPARE, "select 1", 1), 0);
    Bytes expected{TDS_TOKEN_DYNAMIC2};
    // Operation, status and the id's length byte take 3 bytes and the four-byte statement length
    // 4, hence 7; the id adds 9 and the text 8, 24 in all.
    put32(expected, 7 + 9 + 8);
    expected.push_back(TDS_DYN_PREPARE);
    expected.push_back(0);
    putText8(expected, name);
    put32(expected, 8);
    for (char ch : std::string("select 1"))
        expected.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(sent(), expected);
}

TEST_F(DynamicCommandTest, RefusedCallsSendNothingAndLeaveTheCommandFailed)
{
    command->parameterCount = 2;
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_EXEC_IMMEDIATE, "delete t", 1), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_EXEC_IMMEDIATE), 1);
    EXPECT_EQ(command->state, TDS_CMD_FAILED);
    // Execute with parameters but without their tokens.
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 1), TDS_FAIL);
    // With no parameters left, the missing statement is the only reason for the next refusal.
    command->parameterCount = 0;
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_PREPARE, nullptr, 1), TDS_FAIL);
    EXPECT_EQ(session.tdsDynamic(command, 3, "x", 1), TDS_FAIL);
    // Errors accumulate across calls: the execute, the prepare without text and the unknown
    // operation 3 add one each.
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 3);
    EXPECT_EQ(command->queuedCount(), 0u);
    EXPECT_EQ(command->state, TDS_CMD_FAILED);
}

TEST_F(DynamicCommandTest, AnOperationEndedByAnAttentionLeavesTheCommandCancelled)
{
    // The attention goes out once the request is on the wire, and the
    // server acknowledges it in place of the answer.
    std::thread server([&] {
        readRequest(peer);
        {
            // The attention is marked under the lock and before the acknowledgement is served,
            // because an acknowledgement of an attention never sent counts as a protocol fault.
            VoLockGuard guard(session.timeoutLock);
            session.markAttentionSent();
        }
        serve(done(TDS_DONE_ATTN));
    });
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_DEALLOCATE, nullptr, 1), TDS_CANCELLED);
    // Joined before the fixture's objects go away, as the thread uses them by reference.
    server.join();
    EXPECT_EQ(command->state, TDS_CMD_DYNAMIC_CANCELLED);
}

// An asynchronous call as the dynamic command sees it.
struct ResumeAsync : TDSAsyncCall {
    void waitUntilFree() override {}
    int sentPending() override { return pending; }
    void clearSentPending() override { pending = 0; }
    int leaveReplyPending() override { return leave; }
    uint8_t resumePhase() override { return phase; }
    void setResumePhase(uint8_t p) override { phase = p; }
    int pending = 0;
    int leave = 0;
    uint8_t phase = 0;
};

TEST_F(DynamicCommandTest, AnAsynchronousExecuteResumesByReadingTheReply)
{
    ResumeAsync async;
    session.asyncCall = &async;
    // No reply is served yet: with `leave` set the call returns 0 once the request is out, having
    // stored its resume phase.
    async.leave = 1;
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 1), 0);
    EXPECT_EQ(async.phase, 0x72);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_EXECUTE, 0, name, ""));
    async.leave = 0;
    // Marks the request as already sent, so the same call made again goes on to the reply and
    // picks up its count of 3.
    async.pending = 1;
    serve(done(TDS_DONE_COUNT, 3));
    EXPECT_GE(session.tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 1), 0);
    EXPECT_EQ(command->rowCount, 3);
    EXPECT_EQ(command->state, TDS_CMD_DYNAMIC_READY);
    EXPECT_TRUE(command->queuedCount() == 0u);
    // `async` is a local, so the session must not keep pointing to it after the test body ends.
    session.asyncCall = nullptr;
}

TEST_F(DynamicCommandTest, QueuedWithoutExecuteGoesOutWithTheNextSend)
{
    // A last argument of 0 only queues the token; the later execute call sends it.
    EXPECT_EQ(session.tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 0), 0);
    EXPECT_EQ(command->queuedCount(), 1u);
    serve(done(0));
    EXPECT_GE(session.tdsExecuteCommands(command, TDS_RESULTS_FRESH), 0);
    EXPECT_EQ(sent(), dynamic(TDS_DYN_EXECUTE, 0, name, ""));
}

} // namespace
