// Execution over parameter sets through the exported API with the recording
// fake driver: statuses, processed counts and summed row counts, failing and
// ignored sets, the checks of each value, asynchronous re-entry, row counts
// and more results, SQLCancel and SQLFreeStmt.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs statements through the exported ODBC calls and compares what the application sees with what
// the fake driver recorded. A test first sets the fake's switches (row counts, refusals,
// blocking), then binds, then runs text through exec or prepare, and last reads the statuses, the
// diagnostics and the fake's lists of sent values and executions. The status array, the processed
// count and the bound arrays are handed over by address and used when the statement runs, so they
// are fixture members or locals that outlive the call. ExecuteOdbc2 changes the ODBC version the
// application declares, and Literals has values written into the statement text instead of sent.
class Execute : public RecordingDriverTest {
protected:
    // Binds parameter n as an SQL_C_LONG array of three values.
    void bindLongs(SQLUSMALLINT n, SQLINTEGER* values, SQLLEN* lengths, SQLSMALLINT sqlType = SQL_INTEGER)
    {
        // The column size of 10 and the buffer length of 0 do not matter for a fixed-size C type:
        // each element is four bytes. The lengths entry of 0 only says that the value is not NULL.
        // A test that runs a single set may pass the address of one variable instead of an array.
        ASSERT_EQ(SQLBindParameter(h.stmt, n, SQL_PARAM_INPUT, SQL_C_LONG, sqlType, 10, 0, values, 0, lengths),
                  SQL_SUCCESS)
            << states();
    }
    void arrayOf(SQLULEN sets)
    {
        // This attribute is an integer, so the number itself travels in the pointer argument. The
        // two calls after it pass real addresses, which the execution writes through.
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0),
                  SQL_SUCCESS)
            << states();
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    }
    // 99 is none of the SQL_PARAM_ status values, so an entry that the execution failed to write
    // cannot pass for a valid status.
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    SQLINTEGER values[3] = {10, 20, 30};
    SQLLEN lengths[3] = {0, 0, 0};
};

TEST_F(Execute, ThreeInsertSetsGiveStatusesProcessedAndSummedCount)
{
    // The counts differ so that the sum can be told from its parts: 1 + 2 + 3 gives 6, while the
    // last count alone, or the number of sets, would give 3.
    fake->rowCounts = {1, 2, 3};
    arrayOf(3);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 3u);
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(h.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(fake->executions.size(), 3u);
    ASSERT_EQ(fake->sent.size(), 3u);
    // With the default column-wise binding, set i takes element i of the array. The recorded bytes
    // are copied back into an integer, so the loop checks both the four-byte size and the pairing
    // of value and set.
    for (int i = 0; i < 3; ++i) {
        int32_t v = 0;
        ASSERT_EQ(fake->sent[i].bytes.size(), 4u);
        std::memcpy(&v, fake->sent[i].bytes.data(), 4);
        EXPECT_EQ(v, values[i]);
        EXPECT_EQ(fake->sent[i].set, static_cast<SQLULEN>(i));
    }
}

// A set refused on its own fails alone: the sets after it run, the call
// succeeds with the refusal (on its row) as its diagnostic, and the row
// count sums the sets that ran. Every set refused: the call fails.
TEST_F(Execute, AFailingSetFailsAloneWithItsErrorsOnItsRow)
{
    // The fake numbers sets from 0 but diagnostics number rows from 1. Refusing set 1 therefore
    // marks statuses[1] and puts the error on row 2.
    fake->failExecutionOfSet = 1;
    // Two counts are enough for three sets, because the refused set contributes none: 1 + 1 gives
    // the 2 expected from SQLRowCount.
    fake->rowCounts = {1, 1};
    arrayOf(3);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    // The processed count includes the set that failed, so it is 3 although only two executions
    // are recorded.
    EXPECT_EQ(processed, 3u);
    std::vector<OdbcDiag> d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.front().state, "23000");
    EXPECT_EQ(d.front().row, 2);
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(h.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(fake->executions.size(), 2u);
    // The second recorded execution is set 2, which shows that the run went on past the refused
    // set 1 rather than repeating it.
    EXPECT_EQ(fake->executions[1].set, 2u);
}

// A value refused while its set is sent: that set is not executed, the
// others are.
TEST_F(Execute, ASetWhoseValueIsRefusedFailsAlone)
{
    // Parameters are numbered from 1 and sets from 0 here: the value refused is the one for the
    // first marker of the first set, so its error lands on row 1.
    fake->failSendOfParameter = 1;
    fake->failSendOfSet = 0;
    arrayOf(3);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS_WITH_INFO) << states();
    EXPECT_EQ(statuses[0], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    ASSERT_EQ(fake->executions.size(), 2u);
    // No execution is recorded for set 0, so the first entry in the list already belongs to set 1.
    EXPECT_EQ(fake->executions[0].set, 1u);
    std::vector<OdbcDiag> d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.front().row, 1);
}

TEST_F(Execute, EverySetFailingFailsTheCall)
{
    fake->failEveryExecution = true;
    arrayOf(3);
    bindLongs(1, values, lengths);
    // With no set left that ran, the result is SQL_ERROR. One success among the three would have
    // made it SQL_SUCCESS_WITH_INFO, as in the tests above.
    ASSERT_EQ(exec("insert into t values (?)"), SQL_ERROR);
    for (SQLUSMALLINT s : statuses)
        EXPECT_EQ(s, SQL_PARAM_ERROR);
    std::vector<OdbcDiag> d = diags();
    // Each set keeps its own diagnostic, in set order, so the three records carry rows 1, 2 and 3.
    ASSERT_EQ(d.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d[i].row, i + 1);
}

TEST_F(Execute, SelectWithThreeSetsRunsTheFirstOnly)
{
    // A statement that returns rows can leave only one result open here, so the sets after the
    // first are not run.
    fake->columns = {{u"a", SQL_INTEGER}};
    fake->rows = {{FakeValue::of(1)}};
    arrayOf(3);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("select a from t where a = ?"), SQL_SUCCESS) << states();
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    // Sets that were not reached are written as unused rather than left at 99, and the processed
    // count stops at 1.
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_UNUSED);
    EXPECT_EQ(processed, 1u);
    EXPECT_EQ(fake->executions.size(), 1u);
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(h.stmt, &count), SQL_SUCCESS);
    // The number of rows a select will return is not known after execution, which SQLRowCount
    // reports as -1.
    EXPECT_EQ(count, -1);
}

TEST_F(Execute, IgnoredSetIsNeitherSentNorExecuted)
{
    // The operation array is read when the statement executes, so it must stay alive until exec
    // returns. Only the middle set is marked to be skipped.
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    arrayOf(3);
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    // An ignored set still counts as processed: 3 sets are walked, 2 are executed, and the skipped
    // one is reported as SQL_PARAM_UNUSED rather than as an error.
    EXPECT_EQ(processed, 3u);
    ASSERT_EQ(fake->executions.size(), 2u);
    EXPECT_TRUE(fake->sentForSet(1).empty());
    EXPECT_EQ(fake->sentForSet(2).size(), 1u);
}

TEST_F(Execute, BatchModeSendsEverySetBeforeOneExecute)
{
    // In this mode the values of all three sets go out first and a single execute follows. That
    // one execute has one row count, 3, which is reported as it stands, with nothing to sum per
    // set.
    fake->batch = true;
    fake->rowCounts = {3};
    arrayOf(3);
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    EXPECT_EQ(fake->sent.size(), 3u);
    EXPECT_EQ(fake->executions.size(), 1u);
    SQLLEN count = 0;
    SQLRowCount(h.stmt, &count);
    EXPECT_EQ(count, 3);
}

// Values the walk refuses, each with its SQLSTATE.
TEST_F(Execute, RefusedValues)
{
    // Each case binds marker 1 again on the same statement, so the binding of the case before is
    // replaced. The name only labels a failure in the trace.
    struct Case {
        const char* name;
        SQLSMALLINT cType;
        SQLLEN length;
        const char* state;
    } cases[] = {
        {"default param", SQL_C_LONG, SQL_DEFAULT_PARAM, "07S01"},
        {"negative char length", SQL_C_CHAR, -4, "HY090"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share this text buffer, the SQL_C_LONG one included. It is the length entry
        // that gets the value refused, not the contents: -4 is none of the special lengths an
        // input value may carry, such as SQL_NTS or SQL_NULL_DATA.
        char text[8] = "abc";
        SQLLEN length = c.length;
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, c.cType, SQL_VARCHAR, 10, 0, text, 8, &length),
                  SQL_SUCCESS);
        EXPECT_EQ(exec("insert into t values (?)"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), c.state);
        // The refusal comes before the driver's execute, so nothing may have been recorded as run.
        EXPECT_TRUE(fake->executions.empty());
    }
}

TEST_F(Execute, NtsCharValueIsMeasuredToItsTerminator)
{
    char text[16] = "hello";
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, 16, &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    ASSERT_EQ(fake->sent.size(), 1u);
    // The buffer holds 16 bytes, but only the five before the terminator are the value. Neither
    // the terminator nor the zeros behind it are sent.
    EXPECT_EQ(fake->sent[0].length, 5);
    EXPECT_EQ(fake->sent[0].bytes, "hello");
}

TEST_F(Execute, UnboundMarkerIsRefused)
{
    // Nothing is bound on this statement, so the markers have no value source and the call must
    // fail with 07002 before anything runs.
    ASSERT_EQ(exec("insert into t values (?, ?)"), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "07002");
}

TEST_F(Execute, RebindingTheTypeOfAPreparedParameterFailsUnlessBit29)
{
    // Both rounds do the same work: prepare, execute with an integer, bind the marker again as
    // VARCHAR and execute without preparing again. Only the workaround bit differs, so it alone
    // decides whether the changed type is accepted.
    for (bool bit29 : {false, true}) {
        SCOPED_TRACE(bit29);
        connection()->workarounds = bit29 ? BASE_WA_NO_PARAM_CHECK : 0;
        SQLINTEGER v = 5;
        SQLLEN len = 0;
        ASSERT_EQ(prepare("insert into t values (?)"), SQL_SUCCESS) << states();
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &v, 0, &len),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(h.stmt), SQL_SUCCESS) << states();
        char text[8] = "5";
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, 8, &nts),
                  SQL_SUCCESS);
        if (bit29) {
            EXPECT_EQ(SQLExecute(h.stmt), SQL_SUCCESS) << states();
        } else {
            EXPECT_EQ(SQLExecute(h.stmt), SQL_ERROR);
            std::vector<OdbcDiag> d = diags();
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d.front().state, "HY000");
        }
        // The bindings point at variables local to this loop body. Dropping them keeps the
        // statement from holding addresses of variables that have gone out of scope when the next
        // round prepares.
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    }
}

TEST_F(Execute, AsynchronousExecutionResumesWithTheSameResults)
{
    // The first call sends the value and then finds the driver's execute unfinished, so one value
    // is recorded and no execution. The application polls by making the same call again with the
    // same text.
    fake->asyncOnce = true;
    fake->rowCounts = {4};
    bindLongs(1, values, lengths);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_STILL_EXECUTING);
    EXPECT_EQ(fake->sent.size(), 1u);
    EXPECT_TRUE(fake->executions.empty());
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    // The execute was entered twice but the value was sent once: the second call resumes at the
    // execute and does not walk the parameters again.
    EXPECT_EQ(fake->executeCalls, 2);
    EXPECT_EQ(fake->sent.size(), 1u);
    ASSERT_EQ(fake->executions.size(), 1u);
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(h.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 4);
    // Once the call has finished, no argument kept for a resumed call may remain.
    EXPECT_EQ(fake->asyncArgCount(), 0u);
}

TEST_F(Execute, DataAtExecutionInPiecesWithALengthOverTheCap)
{
    // The driver asks for long data lengths; the cap is DEFAULTLONGDATABUFFLEN
    // x 1024 bytes (1024 KiB by default).
    connection()->flags2 |= BASE_CONN2_LONG_DATA_LENGTH;
    const SQLLEN announced = 2 * 1024 * 1024;
    // The macro encodes a length as a negative number, -(n) - 100. The announced 2097152 bytes
    // thus become -2097252, from which the execution has to get the length back.
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(announced);
    char token[4] = "tok";
    // For a value supplied at execution the data pointer is only a token. SQLParamData hands it
    // back so that the application can tell which parameter is wanted, and its bytes are never the
    // value.
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, token, 0, &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA) << states();
    const BaseRecord* r = fake->ipd->record(1);
    EXPECT_EQ(r->length, announced);
    // The record keeps the full announced length of 2097152, while the length given to the driver
    // is held at the cap of 1048576.
    EXPECT_EQ(baseParamState(fake, 1)->sendLength, 1024 * 1024);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    EXPECT_EQ(asked, static_cast<SQLPOINTER>(token));
    // Asking for the next parameter before any piece of this one has been put is out of sequence.
    // The error does not end the exchange: the pieces that follow are still accepted.
    EXPECT_EQ(SQLParamData(h.stmt, &asked), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY010");
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>("abc"), 3), SQL_SUCCESS) << states();
    // A piece may also be given as SQL_NTS and is then measured to its terminator. The pieces of 3
    // and 4 bytes are joined into one value of 7.
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>("defg"), SQL_NTS), SQL_SUCCESS) << states();
    // No further parameter is waiting, so this call completes the value, sends it and runs the
    // statement. Its return code is that of the execution.
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_SUCCESS) << states();
    ASSERT_EQ(fake->sent.size(), 1u);
    EXPECT_EQ(fake->sent[0].bytes, "abcdefg");
    EXPECT_EQ(fake->executions.size(), 1u);
}

TEST_F(Execute, AnnouncedLengthIsDroppedWhenTheDriverDoesNotAskForIt)
{
    connection()->flags2 &= ~BASE_CONN2_LONG_DATA_LENGTH;
    // This is encoded as -5100. Because the driver's flag is cleared above, the 5000 is ignored
    // and the column size of 300 from the binding stands, both in the record and as the length to
    // send.
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(5000);
    char token[4] = "tok";
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 300, 0, token, 0,
                               &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    EXPECT_EQ(fake->ipd->record(1)->length, 300);
    EXPECT_EQ(baseParamState(fake, 1)->sendLength, 300);
}

TEST_F(Execute, PutDataRules)
{
    // The rules are checked over three executions of one statement. The first is ended by
    // SQLCancel, the second is abandoned after a refused piece, and the third is used for a bad
    // length. Each must answer SQL_NEED_DATA again, which shows that the one before left nothing
    // open.
    SQLLEN length = SQL_DATA_AT_EXEC;
    char token[4] = "tok";
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, token, 0, &length),
              SQL_SUCCESS);
    // SQLPutData before SQLParamData is out of sequence.
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    // The execution is waiting for data, but no parameter has been chosen until SQLParamData names
    // one, so the piece has nowhere to go.
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>("a"), 1), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY010");
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    // A NULL first piece then data: HY020.
    ASSERT_EQ(SQLPutData(h.stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    // A NULL piece is the whole value, so nothing can be appended to it.
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>("a"), 1), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY020");
    // Pieces over the column size: 22001 for an ODBC 3 application.
    EXPECT_EQ(SQLCancel(h.stmt), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    // The column size is 5. The first piece brings the value to 3 bytes and fits; the second would
    // bring it to 6 and is refused.
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>("abc"), 3), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>("abc"), 3), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "22001");
    // The value lost a piece: the execution is abandoned, never completed
    // with what is left.
    EXPECT_EQ(SQLParamData(h.stmt, &asked), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY010");
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    // -7 is neither a byte count nor one of the special lengths such as SQL_NTS or SQL_NULL_DATA,
    // so the piece is refused before its bytes matter.
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>("ab"), -7), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY090");
}

// Oversized pieces are treated by the declared version: an ODBC 2 application gets a cut value and
// the warning 01004, where the ODBC 3 application in PutDataRules gets the error 22001.
class ExecuteOdbc2 : public Execute {
protected:
    SQLINTEGER odbcVersion() const override { return SQL_OV_ODBC2; }
};

// An ODBC 2 application's UTF-8 piece over a wide column's size is cut with
// a warning: stray continuation bytes (no character of their own) never
// take the value past the room its column size gives.
TEST_F(ExecuteOdbc2, CutPieceOfStrayContinuationBytesStaysInItsRoom)
{
    connection()->applicationCodePage = 106;
    // A server that needs no long data length up front.
    connection()->flags2 &= ~BASE_CONN2_LONG_DATA_LENGTH;
    SQLLEN length = SQL_DATA_AT_EXEC;
    char token[4] = "tok";
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 1, 0, token, 0, &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    // The piece is 41 bytes: one letter and 40 bytes of 0x80, none of which starts a character. A
    // limit that counted only characters would see one here and let all 41 bytes in.
    std::string piece = "a" + std::string(40, '\x80');
    ASSERT_EQ(SQLPutData(h.stmt, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS_WITH_INFO)
        << states();
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "01004");
    // For a column size of 1 the value stops at 4, although 41 bytes were offered. This is the
    // bound that must hold whatever the bytes are.
    EXPECT_EQ(baseParamState(fake, 1)->collected, 4);
    // A further piece finds the value full.
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>("b"), 1), SQL_SUCCESS_WITH_INFO);
    // The value is full, so the further piece is dropped whole with the same kind of warning, and
    // the collected size does not move.
    EXPECT_EQ(baseParamState(fake, 1)->collected, 4);
}

TEST_F(Execute, DriverErrorsWhileSendingNameTheParameterOnce)
{
    SQLINTEGER v = 1;
    SQLLEN len = 0;
    // Both markers are bound to the same single variable. That is enough because the statement
    // runs one parameter set.
    bindLongs(1, &v, &len);
    bindLongs(2, &v, &len);
    fake->failSendOfParameter = 2;
    ASSERT_EQ(exec("insert into t values (?, ?)"), SQL_ERROR);
    std::vector<OdbcDiag> d = diags();
    ASSERT_EQ(d.size(), 1u);
    // The driver's own text does not say which marker failed, so the suffix is added while the
    // parameter being sent is still known.
    EXPECT_NE(d[0].message.find("(parameter 2)"), std::string::npos) << d[0].message;
    // A text that names a parameter already is left alone.
    fake->failSendText = u" (parameter 7)";
    // The refusal of parameter 2 is still switched on, but the driver's text now names 7. The
    // different number shows whether a second suffix was added after the first.
    ASSERT_EQ(exec("insert into t values (?, ?)"), SQL_ERROR);
    d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message.find("(parameter 2)"), std::string::npos) << d[0].message;
    EXPECT_NE(d[0].message.find("(parameter 7)"), std::string::npos) << d[0].message;
}

TEST_F(Execute, MoreResultsAndRowCount)
{
    // One more result follows the first, so SQLMoreResults succeeds once and then answers
    // SQL_NO_DATA. Before it is called, SQLRowCount reports the first result only: 2, not the sum
    // of 7.
    fake->moreResults = 1;
    fake->rowCounts = {2, 5};
    ASSERT_EQ(exec("delete from t"), SQL_SUCCESS) << states();
    SQLLEN count = 0;
    SQLRowCount(h.stmt, &count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(SQLMoreResults(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(h.stmt), SQL_NO_DATA);
    // An unknown count answers -1, or 1 under WORKAROUNDS bit value 8.
    fake->rowCounts = {-1, -1, -1};
    fake->executions.clear();
    ASSERT_EQ(exec("delete from t"), SQL_SUCCESS);
    SQLRowCount(h.stmt, &count);
    EXPECT_EQ(count, -1);
    // The bit is set after the execution and the statement is not run again. The same unknown
    // count is answered as -1 and then as 1, so the choice is made when the count is read.
    connection()->workarounds = BASE_WA_ROWCOUNT_ONE;
    SQLRowCount(h.stmt, &count);
    EXPECT_EQ(count, 1);
}

TEST_F(Execute, FreeStmtOptions)
{
    // 7 is none of the options SQL_CLOSE, SQL_DROP, SQL_UNBIND and SQL_RESET_PARAMS.
    EXPECT_EQ(SQLFreeStmt(h.stmt, 7), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY092");
    bindLongs(1, values, lengths);
    ASSERT_EQ(SQLFreeStmt(h.stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Resetting empties the application parameter descriptor. The insert after it therefore fails
    // with 07002, just as if nothing had ever been bound.
    EXPECT_EQ(fake->apd->count(), 0);
    EXPECT_EQ(exec("insert into t values (?)"), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "07002");
}

TEST_F(Execute, CancelFromAnotherThreadLeavesTheRunningCallAlone)
{
    fake->blockInExecute = true;
    // The running call stays inside the driver until the checks below are
    // made, so its exit cannot overtake them.
    fake->holdAfterCancel = true;
    SQLRETURN executed = SQL_SUCCESS;
    // The result variable is written by the runner thread and read only after join, so it needs no
    // lock.
    std::thread runner([&] { executed = exec("delete from t"); });
    // The cancel must not start before the other thread is inside the driver. Earlier it would
    // find an idle statement and change nothing, and the runner would then block with no cancel to
    // end it.
    ASSERT_TRUE(fake->waitInsideExecute());
    EXPECT_EQ(SQLCancel(h.stmt), SQL_SUCCESS);
    // The running call still owns the statement; its exit ends the call.
    EXPECT_EQ(fake->apiFunction, SQL_API_SQLEXECDIRECT);
    // Only now may the runner leave the driver. Joining before this would wait forever, because
    // the fake holds the execute even after the cancel has arrived.
    fake->releaseExecute();
    runner.join();
    // The two calls report separately: SQLCancel succeeded, while the call it interrupted fails
    // with HY008 on the same statement.
    EXPECT_EQ(executed, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY008");
    EXPECT_EQ(fake->cancels.load(), 1);
    EXPECT_EQ(fake->apiFunction, BaseStatement::NO_CALL);
}

// The running call's exit meets a cancel still at work on its command: the
// call does not return (and so its statement cannot be freed or used again)
// until the cancel is done.
TEST_F(Execute, RunningCallWaitsForACancelStillAtWork)
{
    fake->blockInExecute = true;
    fake->holdInCancel = true;
    SQLRETURN executed = SQL_SUCCESS;
    // This flag is read while the runner may still be writing it, so it is atomic. The return
    // codes are plain variables because they are read only after the joins.
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        executed = exec("delete from t");
        returned = true;
    });
    ASSERT_TRUE(fake->waitInsideExecute());
    // It starts as an error, and the other code as a success, so that a thread which never stored
    // its result could not satisfy the checks at the end.
    SQLRETURN cancelled = SQL_ERROR;
    std::thread canceller([&] { cancelled = SQLCancel(h.stmt); });
    ASSERT_TRUE(fake->waitInsideCancel());
    // The driver's execute has returned by now; the exit must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Before this check the runner had 100 ms in which to return too early. A slow machine can
    // only hide a missing wait, never cause a false failure, since a correct exit cannot return
    // until the cancel is released.
    EXPECT_FALSE(returned.load());
    // The cancel has to be released before either join: the canceller is held inside it, and the
    // runner in turn waits for the canceller.
    fake->releaseCancel();
    canceller.join();
    runner.join();
    EXPECT_EQ(cancelled, SQL_SUCCESS);
    EXPECT_EQ(executed, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY008");
    EXPECT_EQ(fake->apiFunction, BaseStatement::NO_CALL);
}

TEST_F(Execute, CancelWithNoCallRunningCancelsDataAtExecution)
{
    SQLLEN length = SQL_DATA_AT_EXEC;
    char token[4] = "tok";
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, token, 0, &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_NEED_DATA);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &asked), SQL_NEED_DATA);
    // The statement is waiting for the application, not for the driver. The cancel therefore only
    // ends the exchange of data and says so with 01S05.
    EXPECT_EQ(SQLCancel(h.stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "01S05");
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>("a"), 1), SQL_ERROR);
    // No call was running in the driver, so its cancel must not have been invoked.
    EXPECT_EQ(fake->cancels.load(), 0);
}

// ODBC 3: SQLCancel of a statement that runs nothing has no effect at all:
// no call into the driver, the last call's diagnostics kept, nothing posted.
TEST_F(Execute, CancelOfAnIdleStatementChangesNothing)
{
    // An invalid option is used on purpose, to leave a known diagnostic on the statement for the
    // cancel to preserve.
    EXPECT_EQ(SQLFreeStmt(h.stmt, 7), SQL_ERROR);
    ASSERT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY092");
    EXPECT_EQ(SQLCancel(h.stmt), SQL_SUCCESS);
    // The whole list of states is compared here, not just the first, so a record added by the
    // cancel would show as well.
    EXPECT_EQ(OdbcHandles::states(SQL_HANDLE_STMT, h.stmt), "HY092");
    ASSERT_EQ(exec("delete from t"), SQL_SUCCESS) << states();
    EXPECT_EQ(SQLCancel(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "none");
    EXPECT_EQ(fake->cancels.load(), 0);
    EXPECT_EQ(exec("delete from t"), SQL_SUCCESS) << states();
}

TEST_F(Execute, DescribeParamOfACallReadsTheColumnSizeAtFullWidth)
{
    // DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NULLABLE, ORDINAL
    FakeStatementSettings& shared = fakeStatementSettings();
    // These settings are shared rather than owned by this test, so they are emptied before use and
    // again at the end. Otherwise other tests could see these procedure columns.
    shared.procedureNames.clear();
    // The row with ordinal 0 describes the procedure's return value, which has no marker in the
    // text below. Markers 1 and 2 must match ordinals 1 and 2, not the first two rows. The size
    // 40000 does not fit a signed 16-bit integer, where it would read as -25536.
    shared.procedureColumns = {{SQL_INTEGER, 0, 4, 0, SQL_NO_NULLS, 0},
                              {SQL_VARCHAR, 40000, 40000, 0, SQL_NULLABLE, 1},
                              {SQL_DECIMAL, 18, 20, 4, SQL_NULLABLE, 2}};
    ASSERT_EQ(prepare("exec dbo.myproc;2 ?, ?"), SQL_SUCCESS) << states();
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(h.stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << states();
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    ASSERT_EQ(SQLDescribeParam(h.stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS) << states();
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(digits, 4);
    // Both markers were described with a single lookup: the second call reuses the columns fetched
    // for the first.
    ASSERT_EQ(shared.procedureNames.size(), 1u);
    // The comparison starts at the first dot, so whatever precedes the schema is left out of it.
    // The group number after the semicolon must still be part of the name.
    EXPECT_EQ(shared.procedureNames[0].substr(shared.procedureNames[0].find(u'.')), u".dbo.myproc;2");
    // The text has two markers, so number 3 is out of range and answers 07009.
    EXPECT_EQ(SQLDescribeParam(h.stmt, 3, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "07009");
    shared.procedureColumns.clear();
    shared.procedureNames.clear();
}

TEST_F(Execute, ReplayCopyKeepsWholeFixedValuesAndTheWideTerminator)
{
    connection()->failoverMode = 2;
    fake->columns = {{u"a", SQL_INTEGER}};
    fake->rows = {{FakeValue::of(1)}};
    // The four bytes all differ, so a copy that kept only part of the value could not compare
    // equal.
    SQLINTEGER v = 0x11223344;
    // The length entry is 0, which means nothing for a fixed-size type. A copy that took it as a
    // byte count would keep no bytes at all, so the size has to come from the C type.
    SQLLEN zero = 0;
    char16_t wide[8] = u"ab";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &v, 0, &zero),
              SQL_SUCCESS);
    // The buffer length is given in bytes: eight two-byte characters make 16.
    ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, wide, 16, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(exec("select a from t where a = ? and b = ?"), SQL_SUCCESS) << states();
    auto* copy = static_cast<BaseDescriptor*>(fake->describedParamsSaved);
    ASSERT_NE(copy, nullptr);
    const BaseRecord* r1 = copy->record(1);
    const BaseRecord* r2 = copy->record(2);
    ASSERT_NE(r1->dataPtr, nullptr);
    EXPECT_EQ(std::memcmp(r1->dataPtr, &v, sizeof v), 0);
    // The copy must have storage of its own, so that it still holds the value after the
    // application changes or frees its variable.
    EXPECT_NE(r1->dataPtr, static_cast<SQLPOINTER>(&v));
    ASSERT_NE(r2->dataPtr, nullptr);
    // Four bytes of text and the two-byte terminator.
    EXPECT_EQ(std::memcmp(r2->dataPtr, u"ab", 6), 0);
    ASSERT_NE(r2->indicatorPtr, nullptr);
    // The copied indicator still says SQL_NTS, so whoever reads the copy measures the text to its
    // terminator. That is why the terminator has to be copied along with the text.
    EXPECT_EQ(*r2->indicatorPtr, SQL_NTS);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    connection()->failoverMode = 0;
}

// Literal substitution: values written into the text by their SQL types.
class Literals : public Execute {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, because the next line already uses the fake.
        Execute::SetUp();
        fake->substitute = true;
    }
    std::string lastText() const
    {
        // If nothing was executed this gives an empty text, so a comparison fails normally.
        // Calling back() on an empty list would be undefined.
        return fake->executedTexts.empty() ? "" : odbcNarrow(fake->executedTexts.back());
    }
};

TEST_F(Literals, NumbersAreReformattedAndTextIsQuoted)
{
    char number[32] = "-12.50";
    char text[32] = "it's";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, number, 32, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, 32, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?, ?)"), SQL_SUCCESS) << states();
    // The decimal text is written bare, as a number with a space on each side. The character value
    // is quoted, and the quote inside it is doubled so that it cannot end the literal.
    EXPECT_EQ(lastText(), "insert into t values ( -12.50 , 'it''s')");
}

TEST_F(Literals, NumericTextThatIsNoNumberNeverReachesTheStatement)
{
    // The text begins with a valid digit, so a conversion that stopped at the first non-digit
    // would accept it as 1. The whole text has to be a number, otherwise the call fails and no
    // statement runs.
    char hostile[32] = "1; drop table t";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, hostile, 32, &nts),
              SQL_SUCCESS);
    EXPECT_EQ(exec("insert into t values (?)"), SQL_ERROR);
    EXPECT_TRUE(fake->executions.empty());
    // Only the digits 22 are looked for, the class of data exceptions, so the exact state is left
    // open.
    EXPECT_NE(states().find("22"), std::string::npos) << states();
}

TEST_F(Literals, GuidIsQuotedAndIntervalWithoutDriverSupportFails)
{
    // The first three fields are numbers and are written as hexadecimal numbers, while the last
    // eight are single bytes written in order: 1, 2 become 0102 and the remaining six
    // 030405060708.
    SQLGUID guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    SQLLEN len = 0;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 16, 0, &guid, 0, &len),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    std::string t = lastText();
    // The text is lowered before comparing, so the test does not depend on the case of the
    // hexadecimal digits.
    for (char& ch : t)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(t, "insert into t values ('12345678-9abc-def0-0102-030405060708')");
    SQL_INTERVAL_STRUCT interval = {};
    interval.interval_type = SQL_IS_DAY;
    interval.intval.day_second.day = 3;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 2, 0, &interval, 0,
                               &len),
              SQL_SUCCESS);
    // The GUID insert above was recorded, so the list is emptied first. The check for no
    // executions then speaks only of the interval.
    fake->executions.clear();
    EXPECT_EQ(exec("insert into t values (?)"), SQL_ERROR);
    EXPECT_TRUE(fake->executions.empty());
}

TEST_F(Literals, NullIsWrittenAsNull)
{
    // The variable holds a valid 0, but the indicator decides: the text gets the bare word NULL,
    // not 0 and not a quoted string.
    SQLINTEGER v = 0;
    SQLLEN isNull = SQL_NULL_DATA;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &v, 0, &isNull),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    EXPECT_EQ(lastText(), "insert into t values (NULL)");
}

} // namespace
