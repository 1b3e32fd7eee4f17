// Cursor commands over a socket pair: the exact bytes of declare (narrow
// and wide, with its options), open, close, fetch and CURINFO, the trailing-comment fix of a
// declared statement, refused operations and a malformed reply.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/token/TDSCursorToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmdtest;
using tdstest::cat;
using tdstest::countErrors;

class CursorCommandTest : public CommandFixture {
protected:
    // Gives the command a CURINFO answer for an open cursor of the id.
    void holdCursorId(uint32_t id, uint16_t status = TDS_CURSOR_OPEN)
    {
        auto* info = new TDSCURInfoToken();
        info->addRef();
        ASSERT_EQ(info->setInfo(id, nullptr, 0, 2, status, 0), 0);
        command->setCursorInfoToken(info);
    }
    void TearDown() override
    {
        // Deallocated at the end, so that deleting the command sends no close.
        if (command != nullptr && command->cursorInfoToken() != nullptr)
            holdCursorId(1, TDS_CURSOR_DEALLOCATED);
        CommandFixture::TearDown();
    }
    // The request the command sent, after serving a plain final DONE.
    Bytes sent() { return readRequest(peer).payload; }
};

TEST_F(CursorCommandTest, CursorTokensGoOutByteForByte)
{
    holdCursorId(258);
    serve(done(0));
    ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CUROPEN, nullptr, 0, {}), 0);
    EXPECT_EQ(sent(), (Bytes{0x84, 0x05, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00}));

    holdCursorId(7);
    serve(done(0));
    ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CURCLOSE, nullptr, 0, {.options = TDS_CURCLOSE_DEALLOCATE}), 0);
    EXPECT_EQ(sent(), (Bytes{0x80, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01}));

    serve(done(0));
    ASSERT_GE(session.tdsCursorFetch(command, nullptr, 0, {.fetchType = TDS_FETCH_ABSOLUTE, .rowNumber = 10}), 0);
    EXPECT_EQ(sent(), (Bytes{0x82, 0x09, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x0A, 0x00, 0x00, 0x00}));
}

// A cursor whose close waits for the session's next request gives up its
// id at once: another cursor the server gives that id is no clash, and the
// close goes out at the front of the next request that queues it.
TEST_F(CursorCommandTest, ACloseKeptBackFreesTheCursorsIdAndGoesWithTheNextRequest)
{
    int other = 0;
    holdCursorId(9);
    ASSERT_TRUE(command->noteHeldCursor());
    EXPECT_FALSE(session.noteCursorId(&other, &other, 9)) << "an open cursor's id taken by another";

    session.tdsDeferCursorClose(command);
    EXPECT_TRUE(session.cursorCloseDeferred());
    EXPECT_EQ(command->cursorInfoToken(), nullptr);
    EXPECT_TRUE(session.noteCursorId(&other, &other, 9)) << "the closed cursor still holds its id";
    EXPECT_TRUE(session.noteCursorId(&other, &other, 0));

    ASSERT_EQ(session.tdsQueueDeferredClose(command), 0);
    EXPECT_FALSE(session.cursorCloseDeferred());
    serve(done(0));
    ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CUROPEN, "c", 1, {}), 0);
    const Bytes request = sent();
    const Bytes close{0x80, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01};
    ASSERT_GE(request.size(), close.size());
    EXPECT_EQ(Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(close.size())), close);
    EXPECT_EQ(request[close.size()], 0x84) << "the open follows the close";
}

TEST_F(CursorCommandTest, DeleteAndUpdateCarryTheTableName)
{
    holdCursorId(7);
    serve(done(0));
    ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CURDELETE, nullptr, 0, {.statement = "t", .statementLength = 1}),
              0);
    EXPECT_EQ(sent(), (Bytes{0x81, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 't'}));

    // For an update the name arguments carry the table name.
    serve(done(0));
    ASSERT_GE(
        session.tdsCursor(command, TDS_TOKEN_CURUPDATE, "t", 1, {.statement = "set a=1", .statementLength = 7}), 0);
    Bytes expected{0x85, 16, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 't', 0x07, 0x00};
    for (char ch : std::string("set a=1"))
        expected.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(sent(), expected);
}

TEST_F(CursorCommandTest, DeclareWithQueuedRowCountGoesOutInOneRequest)
{
    ASSERT_EQ(session.tdsCursor(command, TDS_TOKEN_CURDECLARE, "c1", 0, {.statement = "select 1", .queueOnly = true}),
              0);
    ASSERT_EQ(session.tdsCursorInfo(command, "c1", 2, tdstest::queuedSetRows(50)), 0);
    EXPECT_EQ(command->queuedCount(), 2u);
    serve(done(0));
    ASSERT_GE(session.tdsExecuteCommands(command, TDS_RESULTS_FRESH), 0);
    Bytes expected{0x86, 16, 0, 2, 'c', '1', 0, 0, 8, 0};
    for (char ch : std::string("select 1"))
        expected.push_back(static_cast<uint8_t>(ch));
    expected.push_back(0); // no update columns
    Bytes info{0x83, 14, 0, 0, 0, 0, 0, 2, 'c', '1', 1, 0x20, 0, 50, 0, 0, 0};
    expected.insert(expected.end(), info.begin(), info.end());
    EXPECT_EQ(sent(), expected);
}

// On a dynamic statement the declaration names the statement and queues no
// parameter format of its own, its arguments' status set all the same.
TEST_F(CursorCommandTest, ADeclarationCarriesItsOptionsAndItsArgumentsStatus)
{
    serve(done(0));
    ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CURDECLARE, "c", 1,
                                {.statement = "d1",
                                 .statementLength = 2,
                                 .hasArgs = true,
                                 .options = TDS_CURDECLARE_READ_ONLY | TDS_CURDECLARE_ON_DYNAMIC}),
              0);
    // token, length, name (1 + 1), options, status, statement (2 + 2), no update columns
    EXPECT_EQ(sent(), (Bytes{0x86, 9, 0, 1, 'c', 0x09, 0x01, 2, 0, 'd', '1', 0}));
}

TEST_F(CursorCommandTest, WideSessionsDeclareWithCurDeclare2)
{
    session.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] = 1;
    serve(done(0));
    ASSERT_GE(
        session.tdsCursor(command, TDS_TOKEN_CURDECLARE, "c", 1, {.statement = "select 1", .statementLength = 8}), 0);
    Bytes expected{0x23, 18, 0, 0, 0, 1, 'c', 0, 0, 8, 0, 0, 0};
    for (char ch : std::string("select 1"))
        expected.push_back(static_cast<uint8_t>(ch));
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(sent(), expected);
}

TEST_F(CursorCommandTest, AStatementEndingInACommentGetsALineEnd)
{
    struct Case {
        const char* statement;
        uint32_t length;
        int32_t fix;
        std::string sentText;
    } cases[] = {
        {"select 1 -- tail", 0, 0, "select 1 -- tail\r\n"},
        {"select 1 -- tail", 16, 0, "select 1 -- tail\r\n"},
        {"select 1 -- tail\n", 0, 0, "select 1 -- tail\n"},
        {"select 1 -- tail\n ", 0, 0, "select 1 -- tail\n "},
        {"select 1 -- tail", 0, 1, "select 1 -- tail"},
        {"select 1 - 2", 0, 0, "select 1 - 2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statement);
        session.cursorCommentFix = k.fix;
        serve(done(0));
        ASSERT_GE(session.tdsCursor(command, TDS_TOKEN_CURDECLARE, "c", 1,
                                    {.statement = k.statement, .statementLength = k.length}),
                  0);
        Bytes got = sent();
        // token, length (2), name (1 + 1), options, status, statement length (2)
        ASSERT_GE(got.size(), 9u);
        const uint32_t n = got[7] | (got[8] << 8);
        ASSERT_EQ(got.size(), 9u + n + 1);
        EXPECT_EQ(std::string(got.begin() + 9, got.begin() + 9 + n), k.sentText);
    }
}

TEST_F(CursorCommandTest, OpenWithParametersNeedsTheCommandsParameterTokens)
{
    holdCursorId(5);
    EXPECT_EQ(session.tdsCursor(command, TDS_TOKEN_CUROPEN, nullptr, 0, {.hasArgs = true, .queueOnly = true}),
              TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 1);
    EXPECT_EQ(command->queuedCount(), 0u);
}

TEST_F(CursorCommandTest, BadOperationsAndOptionsAreRefusedAndNothingIsQueued)
{
    EXPECT_EQ(session.tdsCursor(command, 0x99, "c", 1, {}), TDS_FAIL);
    EXPECT_EQ(session.tdsCursor(command, TDS_TOKEN_CURCLOSE, "c", 1, {.options = 2}), TDS_BAD_ARGUMENT);
    EXPECT_EQ(session.tdsCursor(nullptr, TDS_TOKEN_CUROPEN, "c", 1, {}), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 3);
    EXPECT_EQ(command->queuedCount(), 0u);
}

TEST_F(CursorCommandTest, AMalformedCursorReplyIsAProtocolError)
{
    holdCursorId(7);
    // A CURINFO whose length promises more than its body carries.
    Bytes bad{0x83, 0x03, 0x00, 0x07, 0x00, 0x00};
    serve(cat({bad, done(0)}));
    EXPECT_LT(session.tdsCursorFetch(command, nullptr, 0, {.fetchType = TDS_FETCH_NEXT}), 0);
    EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
}

} // namespace
