// The results loop against canned replies: counts, row results, procedure
// results with return status and return values, server messages, errors in
// the middle of a batch, a dead connection, attention acknowledgements,
// messages with parameters, compute rows and malformed replies.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/command/TDSCancelWorker.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmdtest;
using tdstest::cat;
using tdstest::countErrors;

class ResultsTest : public CommandFixture {
protected:
    int next() { return session.tdsResults(command, 0); }
    // Sends a command whose reply is queued, without reading the reply.
    void sendWith(const Bytes& payload)
    {
        serve(payload);
        ASSERT_EQ(session.tdsCommand(command, "batch", 33, 0, 0), 0);
        ASSERT_EQ(session.sendCommand(command), 0);
        readRequest(peer);
    }
};

TEST_F(ResultsTest, CountsOfABatchAreResultsAndTheLastEndsTheReply)
{
    sendWith(cat({done(TDS_DONE_MORE | TDS_DONE_COUNT, 3), done(TDS_DONE_COUNT, 7)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 3);
    EXPECT_EQ(command->moreSeen, 1);
    EXPECT_NE(session.state & TDS_STATE_RESULTS_PENDING, 0u);
    // The final count closes the reply at once (no row result stands open).
    EXPECT_EQ(next(), TDS_END);
    EXPECT_EQ(command->rowCount, 7);
    EXPECT_EQ(session.state & TDS_STATE_RESULTS_PENDING, 0u);
    // Later calls answer the end without reading.
    EXPECT_EQ(next(), TDS_END);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ACountAfterAnotherResultIsAResultOfItsOwn)
{
    sendWith(cat({returnStatus(0), done(TDS_DONE_COUNT, 4)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);   // the return status
    command->currentToken = TDS_TOKEN_RETURNSTATUS;
    EXPECT_EQ(next(), TDS_MORE_RESULTS);   // the count, standing alone
    EXPECT_EQ(command->rowCount, 4);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ARowResultStopsAtTheFirstRowAndEndsWithItsDone)
{
    session.rowsPerBlock = 0; // rows straight from the wire
    sendWith(cat({rowFormat({{"a", TDS_INT4}}), row({int4(11)}), row({int4(12)}), done(TDS_DONE_COUNT, 2)}));
    EXPECT_EQ(next(), TDS_ROW);
    EXPECT_EQ(command->currentToken, TDS_TOKEN_ROW);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 11);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 12);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 2);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, AProcedureReplyStopsAtItsReturnStatus)
{
    sendWith(cat({done(TDS_TOKEN_DONEINPROC, TDS_DONE_MORE, 0, 0), returnStatus(-4),
                  done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->hasReturnStatus, 1);
    EXPECT_EQ(command->lastResultToken, TDS_TOKEN_RETURNSTATUS);
    ASSERT_NE(command->returnStatusToken(), nullptr);
    EXPECT_EQ(static_cast<TDSReturnStatusToken*>(command->returnStatusToken())->value(), -4);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ARunOfReturnValuesIsCollectedByOneCallInOrder)
{
    sendWith(cat({returnStatus(0), returnValueInt("@a", 1), returnValueInt("@b", 2), returnValueInt("@c", 3),
                  done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->hasReturnValues, 1);
    ASSERT_EQ(command->returnValues().count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        auto* v = static_cast<TDSReturnValueToken*>(command->returnValues().at(i));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v->value())), static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, DatabaseAndLanguageChangeNoticesLeaveNoRecord)
{
    sendWith(cat({eed(5701, 10, "changed db", TDS_TOKEN_INFO), eed(5703, 10, "changed language"),
                  eed(50000, 16, "real"), done(TDS_DONE_MORE), done(0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(countErrors(session, TDS_ERR_SERVER_MESSAGE), 1);
    EXPECT_EQ(command->getLastMessageNumber(), 50000);
    TDSErrorRecord* r = tdstest::findError(session, TDS_ERR_SERVER_MESSAGE);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->token(), nullptr);
    EXPECT_STREQ(r->getMessageText(), "real");
    EXPECT_EQ(next(), TDS_END);
}

// A statement that sent a message ends at its own completion: the counts of
// the statements after it are results of their own, each in turn, and the
// message does not make their completions pass unseen.
TEST_F(ResultsTest, AMessageDoesNotHideTheCountsAfterIt)
{
    sendWith(cat({eed(50000, 10, "note"), done(TDS_DONE_MORE), done(TDS_DONE_MORE | TDS_DONE_COUNT, 1),
                  done(TDS_DONE_MORE | TDS_DONE_COUNT, 2), done(TDS_DONE_COUNT, 3)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, -1);
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 1);
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 2);
    EXPECT_EQ(next(), TDS_END);
    EXPECT_EQ(command->rowCount, 3);
}

TEST_F(ResultsTest, AnErrorInTheMiddleOfABatchFailsThatResultAndTheNextStillCome)
{
    sendWith(cat({eed(207, 16, "bad column"), done(TDS_DONE_ERROR | TDS_DONE_MORE),
                  rowFormat({{"a", TDS_INT4}}), row({int4(5)}), done(TDS_DONE_COUNT, 1)}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_SERVER_MESSAGE), 1);
    EXPECT_EQ(next(), TDS_ROW);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 5);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(ResultsTest, AFinalErrorEndsTheReply)
{
    sendWith(cat({eed(208, 16, "no table"), done(TDS_DONE_ERROR)}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_EQ(session.state & TDS_STATE_RESULTS_PENDING, 0u);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, AMessageNumberedZeroEndsTheCallWithAFailure)
{
    sendWith(cat({eed(0, 16, "zero"), done(0)}));
    EXPECT_EQ(next(), TDS_FAIL);
}

TEST_F(ResultsTest, ConnectionEndedByTheServerMarksTheSessionDeadWithoutFailover)
{
    sendWith(cat({eed(5702, 18, "ended"), done(TDS_DONE_ERROR)}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_DEAD_SESSION), 1);
}

TEST_F(ResultsTest, AParamsRowAfterDoneInProcIsAResultOfItsOwn)
{
    sendWith(cat({paramFormat({{"@o", TDS_INTN, 4}}), done(TDS_TOKEN_DONEINPROC, TDS_DONE_MORE, 0, 0),
                  row({Bytes{4, 9, 0, 0, 0}}, TDS_TOKEN_PARAMS), done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS); // stopped before the PARAMS
    EXPECT_NE(command->currentToken, TDS_TOKEN_PARAMS);
    EXPECT_EQ(next(), TDS_END);
    EXPECT_EQ(command->currentToken, TDS_TOKEN_PARAMS);
}

TEST_F(ResultsTest, OutputParametersAfterTheReturnStatusAreFetchedAsARow)
{
    sendWith(cat({returnStatus(0), paramFormat({{"@o", TDS_INTN, 4}, {"@s", TDS_VARCHAR, 20}}),
                  row({Bytes{4, 42, 0, 0, 0}, var1("out")}, TDS_TOKEN_PARAMS), done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS); // the return status
    EXPECT_EQ(next(), TDS_MORE_RESULTS); // the parameters
    EXPECT_EQ(command->currentToken, TDS_TOKEN_PARAMS);
    EXPECT_EQ(command->paramsAfterReturnStatus, 1);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 42);
    std::string s;
    EXPECT_EQ(column(2, &s), TDS_LAST_COLUMN);
    EXPECT_EQ(s, "out");
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_MORE_RESULTS);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ParameterRowsAreSizedFromWhatArrivesNotFromTheFormat)
{
    // A format declaring 100 MB per value (far above any single token) with
    // values of 5000 bytes: the row body grows with the values, for the
    // parameters of a procedure and for those of a message alike.
    const std::string big(5000, 'v');
    Bytes value;
    put32(value, static_cast<uint32_t>(big.size()));
    value.insert(value.end(), big.begin(), big.end());
    const Bytes format = paramFormat({{"@b", TDS_LONGBINARY, 100000000}, {"@i", TDS_INTN, 4}});
    const Bytes values = row({value, Bytes{4, 9, 0, 0, 0}}, TDS_TOKEN_PARAMS);
    struct Case {
        const char* what;
        Bytes reply;
        int results; // results calls answering 5 before the values are there
    };
    const Case cases[] = {
        {"output parameters", cat({returnStatus(0), format, values, done(TDS_TOKEN_DONEPROC, 0, 0, 0)}), 2},
        {"message parameters", cat({Bytes{TDS_TOKEN_MSG, 3, 1, 0x22, 0x00}, format, values, done(0)}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sendWith(c.reply);
        for (int i = 0; i < c.results; ++i)
            ASSERT_EQ(next(), TDS_MORE_RESULTS);
        EXPECT_EQ(countErrors(session, TDS_ERR_NO_MEMORY), 0);
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
        std::string s;
        EXPECT_EQ(column(1, &s, 8000), TDS_MORE_COLUMNS);
        EXPECT_EQ(s, big);
        EXPECT_EQ(intColumn(2), 9);
        EXPECT_EQ(next(), TDS_END);
    }
}

TEST_F(ResultsTest, AMessageWithParametersCarriesItsFormatAndValues)
{
    Bytes msg{TDS_TOKEN_MSG, 3, 1, 0x22, 0x00};
    sendWith(cat({msg, paramFormat({{"@v", TDS_INTN, 4}}), row({Bytes{4, 7, 0, 0, 0}}, TDS_TOKEN_PARAMS), done(0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->currentToken, TDS_TOKEN_MSG);
    auto* m = static_cast<TDSMSGToken*>(command->msgToken());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->messageId(), 0x22);
    ASSERT_NE(m->paramFormat(), nullptr);
    ASSERT_NE(m->paramData(), nullptr);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 7);
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ComputeRowsAreFiledByTheirComputeId)
{
    session.rowsPerBlock = 0;
    Bytes altName{0xA7};
    {
        Bytes body;
        put16(body, 1);      // compute id
        putText8(body, "sum");
        put16(altName, static_cast<uint32_t>(body.size()));
        altName.insert(altName.end(), body.begin(), body.end());
    }
    Bytes altFmt{0xA8};
    {
        Bytes body;
        put16(body, 1);      // compute id
        body.push_back(1);   // one column
        body.push_back(0x4D); // operator
        body.push_back(1);   // operand
        put32(body, 0);
        body.push_back(TDS_INTN);
        body.push_back(4);
        body.push_back(0);   // locale
        body.push_back(0);   // no by-list
        put16(altFmt, static_cast<uint32_t>(body.size()));
        altFmt.insert(altFmt.end(), body.begin(), body.end());
    }
    Bytes altRow{TDS_TOKEN_ALTROW, 1, 0, 4, 30, 0, 0, 0};
    // The display formats of the compute columns: kept in the CONTROL slot.
    Bytes altControl{TDS_TOKEN_ALTCONTROL, 2, 0, 1, 'x'};
    sendWith(cat({rowFormat({{"a", TDS_INT4}}), altName, altFmt, altControl, row({int4(10)}), row({int4(20)}),
                  altRow, done(TDS_DONE_COUNT, 2)}));
    EXPECT_EQ(next(), TDS_ROW);
    ASSERT_NE(command->controlToken(), nullptr);
    EXPECT_EQ(command->controlToken()->tokenByte(), TDS_TOKEN_ALTCONTROL);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 10);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 20);
    // The compute row comes up as a row of its own.
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(command->currentToken, TDS_TOKEN_ALTROW);
    EXPECT_EQ(command->currentComputeId, 1);
    ASSERT_NE(command->findComputeContainer(1), nullptr);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 30);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(ResultsTest, AComputeFormatWithoutItsNameListIsAProtocolError)
{
    Bytes body;
    put16(body, 5);         // compute id no ALTNAME announced
    body.push_back(1);
    body.push_back(0x4D);
    body.push_back(1);
    put32(body, 0);
    body.push_back(TDS_INT4);
    body.push_back(0);      // locale
    body.push_back(0);      // by-list
    Bytes altFmt{0xA8};
    put16(altFmt, static_cast<uint32_t>(body.size()));
    altFmt.insert(altFmt.end(), body.begin(), body.end());
    sendWith(cat({altFmt, done(0)}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
    // The protocol fault ends the session.
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
    EXPECT_LT(next(), 0);
}

TEST_F(ResultsTest, AnUnknownTokenByteEndsTheSession)
{
    sendWith(cat({Bytes{0x40, 1, 2, 3}, done(0)}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
    // Nothing more is read from that reply, nor sent or read on the session:
    // the next command fails at once.
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
    session.errors().clear();
    EXPECT_LT(execute("select 1"), 0);
    EXPECT_EQ(countErrors(session, TDS_ERR_DEAD_SESSION), 1);
}

TEST_F(ResultsTest, AReplyEndingWithoutItsDoneFailsInsteadOfWaiting)
{
    sendWith(rowFormat({{"a", TDS_INT4}}));
    EXPECT_EQ(next(), TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
}

TEST_F(ResultsTest, AnAttentionAcknowledgementEndsTheReply)
{
    // The attention goes out after the request.
    sendWith(done(TDS_DONE_ATTN));
    session.markAttentionSent();
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(next(), TDS_END);
    // An acknowledgement still outstanding (the attention went after the
    // reply had come) is read apart, before the next request.
    session.markAttentionSent();
    serve(done(TDS_DONE_ATTN));
    EXPECT_EQ(tdsReadPendingAcknowledgement(session), 0);
    EXPECT_EQ(session.attentionPending, 0);
    EXPECT_EQ(session.state & TDS_STATE_DEAD, 0u);
}

// Bytes that answer no request: an acknowledgement of an attention never
// sent, or tokens behind the DONE that ends a reply in its message. The
// session is lost with 1350, never a cancel nor an answer for the next
// request.
class NoRequestReplyTest : public ResultsTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoRequestReplyTest, IsAProtocolFault)
{
    const Bytes cases[] = {
        done(TDS_DONE_ATTN),
        cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT | TDS_DONE_ATTN, 1)}),
        cat({done(TDS_DONE_COUNT, 1), done(0)}),
        cat({done(0), rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}),
    };
    serve(cases[GetParam()]);
    int rc = execute("select 1");
    while (rc == TDS_ROW || rc == TDS_MORE_RESULTS)
        rc = rc == TDS_ROW ? session.tdsFetch(command, 0, 0) : next();
    EXPECT_EQ(rc, TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_UNREQUESTED_DATA), 1);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, NoRequestReplyTest, ::testing::Range(0, 4));

TEST_F(ResultsTest, AnAcknowledgementAfterABlockOfRowsIsAResultAndNotTheirEnd)
{
    // An attention cut the rows short: the block ends at the acknowledgement
    // and the next results call reads it, quietly after a cancel and with
    // the time-out's failure after a time-out; the rows never read as ended.
    for (const bool expired : {false, true}) {
        SCOPED_TRACE(expired);
        session.rowsPerBlock = 10;
        sendWith(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), row({int4(2)}), done(TDS_DONE_ATTN)}));
        session.markAttentionSent();
        ASSERT_EQ(next(), TDS_ROW);
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
        EXPECT_EQ(intColumn(1), 1);
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
        EXPECT_EQ(intColumn(1), 2);
        session.timedOut = expired ? 1 : 0;
        EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_MORE_RESULTS);
        EXPECT_EQ(next(), expired ? TDS_FAIL : TDS_MORE_RESULTS);
        EXPECT_NE(command->doneStatus & TDS_DONE_ATTN, 0);
        EXPECT_EQ(command->lastResultToken, 0);
        EXPECT_EQ(command->replyEnded, 1);
        EXPECT_EQ(session.timedOut, 0);
    }
}

TEST_F(ResultsTest, AnAbortedTransactionIsReported)
{
    session.transactionOpen = 1;
    sendWith(done(TDS_TOKEN_DONE, 0, 3, 0));
    EXPECT_EQ(next(), TDS_END);
    EXPECT_EQ(countErrors(session, TDS_ERR_TRANSACTION_ABORTED), 1);
    EXPECT_EQ(session.transactionOpen, 0);
}

// A failed statement after which the server's completion says no
// transaction is open any more ended the transaction that was open before
// it: 1340 is posted once, with the statement's messages, and counted.
// Without a failure (a commit), with the transaction still open, without
// one open before, or during the driver's own rollback, nothing is.
TEST_F(ResultsTest, TheServersRollbackOfAnOpenTransactionIsReported)
{
    struct Case {
        const char* name;
        int32_t openBefore;  // the server's last completion said a transaction is open
        int32_t rollingBack;
        uint8_t token;
        uint16_t status;
        bool reported;
    } const cases[] = {
        {"failed, none open after", 1, 0, TDS_TOKEN_DONE, TDS_DONE_ERROR, true},
        {"failed in a procedure", 1, 0, TDS_TOKEN_DONEPROC, TDS_DONE_ERROR, true},
        {"failed inside a procedure", 1, 0, TDS_TOKEN_DONEINPROC, TDS_DONE_ERROR | TDS_DONE_MORE, true},
        {"failed, still open", 1, 0, TDS_TOKEN_DONE, TDS_DONE_ERROR | TDS_DONE_INXACT, false},
        {"committed", 1, 0, TDS_TOKEN_DONE, 0, false},
        {"failed, none open before", 0, 0, TDS_TOKEN_DONE, TDS_DONE_ERROR, false},
        {"the driver's rollback", 1, 1, TDS_TOKEN_DONE, TDS_DONE_ERROR, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        session.errors().clear();
        session.serverTransactionOpen = k.openBefore;
        session.rollbackUnderWay = k.rollingBack;
        const uint32_t endedBefore = session.transactionsEnded;
        Bytes reply = done(k.token, k.status, 0, 0);
        if ((k.status & TDS_DONE_MORE) != 0)
            reply = cat({reply, done(TDS_TOKEN_DONEPROC, TDS_DONE_ERROR, 0, 0)});
        sendWith(reply);
        while (next() == TDS_MORE_RESULTS) {
        }
        EXPECT_EQ(countErrors(session, TDS_ERR_TRANSACTION_ABORTED), k.reported ? 1 : 0);
        EXPECT_EQ(session.transactionsEnded - endedBefore, k.reported ? 1u : 0u);
        EXPECT_EQ(session.serverTransactionOpen, (k.status & TDS_DONE_INXACT) != 0 ? 1 : 0);
    }
    session.rollbackUnderWay = 0;
}

TEST_F(ResultsTest, AnEnvironmentChangeInsideTheReplyIsApplied)
{
    Bytes env{0xE3};
    Bytes body{1};
    putText8(body, "pubs");
    putText8(body, "master");
    put16(env, static_cast<uint32_t>(body.size()));
    env.insert(env.end(), body.begin(), body.end());
    sendWith(cat({env, done(0)}));
    EXPECT_EQ(next(), TDS_END);
    ASSERT_NE(session.databaseName, nullptr);
    EXPECT_STREQ(session.databaseName, "pubs");
}

TEST_F(ResultsTest, ACountPerStatementInsideAProcedureIsAResult)
{
    command->countPerStatement = 1;
    sendWith(cat({done(TDS_TOKEN_DONEINPROC, TDS_DONE_MORE | TDS_DONE_COUNT, 0, 2),
                  done(TDS_TOKEN_DONEINPROC, TDS_DONE_MORE | TDS_DONE_COUNT, 0, 5), returnStatus(0),
                  done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 2);
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 5);
    EXPECT_EQ(next(), TDS_MORE_RESULTS); // return status
    EXPECT_EQ(next(), TDS_END);
}

TEST_F(ResultsTest, ColumnFormatsTakeTheirNamesFromTheNameList)
{
    session.rowsPerBlock = 0;
    Bytes names{0xA0};
    {
        Bytes body;
        putText8(body, "first");
        putText8(body, "second");
        put16(names, static_cast<uint32_t>(body.size()));
        names.insert(names.end(), body.begin(), body.end());
    }
    Bytes colfmt{0xA1};
    {
        Bytes body;
        put16(body, 0);          // user type
        put16(body, 0);          // status
        body.push_back(TDS_INT4);
        put16(body, 0);
        put16(body, 0);
        body.push_back(TDS_VARCHAR);
        body.push_back(10);
        put16(colfmt, static_cast<uint32_t>(body.size()));
        colfmt.insert(colfmt.end(), body.begin(), body.end());
    }
    sendWith(cat({names, colfmt, row({int4(4), var1("four")}), done(TDS_DONE_COUNT, 1)}));
    EXPECT_EQ(next(), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    auto* f = static_cast<TDSDataFmtToken*>(command->getFormatToken(2, 0));
    ASSERT_NE(f, nullptr);
    uint32_t len = 0;
    const uint8_t* name = f->getColumnName(&len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), len), "second");
    EXPECT_EQ(intColumn(1), 4);
    std::string v;
    EXPECT_EQ(column(2, &v), TDS_LAST_COLUMN);
    EXPECT_EQ(v, "four");
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(ResultsTest, TheConnectionEndedWithFailoverOnIsRetriedAndTheRequestLost)
{
    // No server answers at the failover address: the session ends dead,
    // and the command learns that its request was lost.
    ASSERT_EQ(session.addFailoverAddress("127.0.0.1,1"), VO_OK);
    sendWith(cat({eed(5702, 18, "ended"), done(TDS_DONE_ERROR)}));
    EXPECT_EQ(next(), TDS_FAILOVER);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
}

// An asynchronous call as the command layer sees it.
struct FakeAsync : TDSAsyncCall {
    void waitUntilFree() override {}
    int sentPending() override { return pending; }
    void clearSentPending() override { pending = 0; }
    int leaveReplyPending() override { return leave; }
    int pending = 0;
    int leave = 0;
};

TEST_F(ResultsTest, AnAsynchronousCallSendsFirstAndReadsTheReplyWhenItResumes)
{
    FakeAsync async;
    session.asyncCall = &async;
    serve(done(TDS_DONE_COUNT, 6));
    ASSERT_EQ(session.tdsCommand(command, "update", 33, 0, 0), 0);
    async.leave = 1;
    EXPECT_EQ(session.tdsExecuteCommands(command, 0), 0); // sent, the reply left unread
    readRequest(peer);
    EXPECT_EQ(command->rowCount, -1);
    async.leave = 0;
    async.pending = 1;
    EXPECT_EQ(session.tdsExecuteCommands(command, 0), TDS_END); // resumed: no second send
    EXPECT_EQ(command->rowCount, 6);
    EXPECT_EQ(async.pending, 0);
    pollfd pfd{peer, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 20), 0);
    session.asyncCall = nullptr;
}

TEST_F(ResultsTest, ASendLostToAReconnectFailsTheCommandWithTheFailoverCode)
{
    ASSERT_EQ(session.addFailoverAddress("127.0.0.1,1"), VO_OK);
    closePeer();
    EXPECT_EQ(execute("select 1"), TDS_FAIL);
    EXPECT_EQ(command->lastResultCode, TDS_FAILOVER);
    EXPECT_EQ(command->state, TDS_CMD_FAILED);
}

TEST_F(ResultsTest, ACommandSentAgainDoesNotSeeTheRowsOfItsLastReply)
{
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    // Sent again without a reset: a count, then a row result.
    sendWith(cat({done(TDS_DONE_MORE | TDS_DONE_COUNT, 2), rowFormat({{"b", TDS_INT4}}), row({int4(9)}),
                  done(TDS_DONE_COUNT, 1)}));
    EXPECT_EQ(next(), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 2);
    ASSERT_EQ(next(), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 9);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(ResultsTest, TokensOfTheReplyGoBackToThePools)
{
    session.rowsPerBlock = 0;
    sendWith(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    EXPECT_EQ(next(), TDS_ROW);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    command->reset();
    EXPECT_GE(comm().poolCount(TDS_CLASS_ROW), 1u);
    EXPECT_GE(comm().poolCount(TDS_CLASS_ROWFMT), 1u);
    EXPECT_GE(comm().poolCount(TDS_CLASS_DONE), 1u);
    EXPECT_GE(comm().poolCount(TDS_CLASS_LANGUAGE), 1u);
}

} // namespace
