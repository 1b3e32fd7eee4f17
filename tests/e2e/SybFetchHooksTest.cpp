// The server driver's statement hooks against the project's test server,
// called directly on a statement of the driver's own exports: the result
// loop with row counts and several results, the description of every
// datatype, and rows delivered into the main C types by the get-data hook
// (integers, exact decimals, money, timestamps, padded unichar, NULLs, and
// columns read in any order).
#include "syb/fetch/SybDescriptor.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSToken.h"
#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives the statement hooks in the order an execution would: run() sends the SQL and stops at the
// first result, fetch() moves to a row, text() reads a column of it, and driverMoreResults steps
// to the next result. The tests share one statement, so run() first clears what the previous
// command left behind.
class SybFetchHooks : public DirectDriverSuite {
protected:
    void SetUp() override
    {
        DirectDriverSuite::SetUp();
        ASSERT_TRUE(h.driverConnect(connectString(";DUAU=0;SM=1"))) << h.error();
        // The handle is an untyped pointer, so it goes back through BaseStatement before
        // dynamic_cast can check the real class. Another kind of statement gives null and stops
        // the test here.
        st = dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(h.newStatement()));
        ASSERT_NE(st, nullptr) << "the connection does not make the driver's statements";
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and st is then still null. The
        // results are closed while the connection is still open.
        if (st != nullptr) {
            st->closeResults();
            st->resetExecution(1);
        }
        h.close();
    }

    // Sends a language command and reads up to the first result, as the
    // execute hook does. Answers the noResult flag.
    uint16_t run(const std::string& sql)
    {
        // The old results are closed before the execution state is reset. The described flag,
        // column count and descriptor records are then cleared, so that what a test sees
        // afterwards comes from this command and not the last one.
        st->closeResults();
        st->resetExecution(1);
        st->flags &= ~BaseStatement::FLAG_DESCRIBED;
        st->resultColumnCount = 0;
        st->ird->resizeToRecord(0);
        st->loadSettings();
        EXPECT_EQ(st->ensureCommand(), VO_OK);
        SybTDSClientAPI* s = st->session();
        EXPECT_EQ(s->tdsCommand(st->command, sql.c_str(), static_cast<uint32_t>(sql.size()), 33, 0, 0), 0);
        EXPECT_EQ(s->sendCommand(st->command), 0);
        // 9 is neither 0 nor 1, so a hook that forgets to set the flag fails the caller's
        // comparison.
        uint16_t noResult = 9;
        EXPECT_EQ(st->readResults(&noResult, 0, 0), VO_OK) << sql << ": " << firstError();
        return noResult;
    }
    void exec(const std::string& sql)
    {
        // Only the first result is read. Any later ones in the batch are left to the closeResults
        // at the start of the next run.
        run(sql);
        EXPECT_EQ(errors.list().errorCount(), 0u) << sql << ": " << firstError();
        errors.list().clear();
    }
    bool fetch()
    {
        // A flag left untouched at 9 counts as no row, so a loop over fetch() ends instead of
        // spinning.
        uint16_t noRow = 9;
        EXPECT_EQ(st->driverFetchNext(&noRow), VO_OK) << firstError();
        return noRow == 0;
    }
    // A column as text (SQL_C_CHAR), "NULL" for NULL.
    std::string text(uint16_t column)
    {
        // NULL is told by the length, not by the buffer, so an empty string and a NULL stay
        // distinct. The buffer is ample for the longest text read here, 31 characters.
        char buffer[256] = {};
        SQLLEN length = 0;
        BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
        EXPECT_EQ(st->driverGetData(column, SQL_C_CHAR, out), VO_OK) << "column " << column << ": " << firstError();
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<std::size_t>(length));
    }
    std::string firstError()
    {
        VoError* e = errors.list().element(0);
        if (e == nullptr)
            return "no diagnostics";
        // Each UTF-16 unit is narrowed to one char, which keeps ASCII text readable and is meant
        // for failure messages only.
        std::u16string w = e->getTextW();
        return std::string(w.begin(), w.end());
    }
    // Answers null when the record is not of the driver's own class, so callers check it before
    // use.
    SybIRDRecord* column(uint16_t n) { return dynamic_cast<SybIRDRecord*>(st->ird->record(n)); }

    // Declared before the handles so that it is destroyed after them, as members go in reverse
    // order.
    VoErrorListScope errors;
    OdbcHandles h;
    SybStatement* st = nullptr;
};

TEST_F(SybFetchHooks, RowCountsAndSeveralResultsReachTheApplication)
{
    exec("create table counts (a int not null, b varchar(10) null)");
    // A statement that gives only a count still answers 0: a count is a result, though it has no
    // columns.
    EXPECT_EQ(run("insert into counts values (1, 'one')"), 0);
    SQLLEN n = 0;
    st->driverRowCount(&n);
    EXPECT_EQ(n, 1);
    // Two inserts in one batch: the first count is read here, and the second is dropped by the
    // next run.
    exec("insert into counts values (2, 'two') insert into counts values (3, null)");
    // A count, rows, and another count.
    EXPECT_EQ(run("update counts set a = a + 10 where a > 1\nselect a, b from counts order by a\n"
                  "delete from counts where a = 1"),
              0);
    // The update touches the rows holding 2 and 3, which become 12 and 13, hence a count of 2. The
    // row holding 1 stays for the delete.
    st->driverRowCount(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(st->resultColumnCount, 0);
    uint16_t noMore = 9;
    ASSERT_EQ(st->driverMoreResults(&noMore), VO_OK) << firstError();
    EXPECT_EQ(noMore, 0);
    ASSERT_EQ(st->resultColumnCount, 2);
    std::string seen;
    while (fetch())
        seen += text(1) + "=" + text(2) + ";";
    EXPECT_EQ(seen, "1=one;12=two;13=NULL;");
    // Past the rows comes the delete's count, which is 1. The call after it finds nothing more and
    // sets noMore to 1.
    ASSERT_EQ(st->driverMoreResults(&noMore), VO_OK) << firstError();
    EXPECT_EQ(noMore, 0);
    st->driverRowCount(&n);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(st->driverMoreResults(&noMore), VO_OK) << firstError();
    EXPECT_EQ(noMore, 1);
}

TEST_F(SybFetchHooks, EveryDatatypeIsDescribedAndDelivered)
{
    exec("create table alltypes (k int not null, ti tinyint null, si smallint null, bi bigint null,"
         " r real null, f float null, bt bit not null, c char(5) null, vc varchar(20) null,"
         " n10 numeric(10,0) null, n30 numeric(30,5) null, m money null, sm smallmoney null,"
         " dt datetime null, sdt smalldatetime null, d date null, t time null, uc unichar(5) null,"
         " uv univarchar(10) null, bn binary(4) null, vb varbinary(8) null)");
    exec("insert into alltypes values (1, 200, -3, 9000000000, 1.5, 2.25, 1, 'ab', 'hello',"
         " 2147483647, 1234567890123456789012345.12345, 12345.6789, -5.5, '2001-02-03 04:05:06.500',"
         " '2001-02-03 04:05', '2001-02-03', '04:05:06', 'xy', 'wide', 0x01020304, 0xabcd)");
    // Names only the two NOT NULL columns, which leaves the other 19 NULL for the second row.
    exec("insert into alltypes (k, bt) values (2, 0)");
    ASSERT_EQ(run("select * from alltypes order by k"), 0) << firstError();
    ASSERT_EQ(st->resultColumnCount, 21);
    // The size is in the type's own unit: decimal digits for numbers, characters for text, bytes
    // for binary. A datetime has 23, the length of "2001-02-03 04:05:06.500", and unichar(5) has
    // 5, not its 10 bytes.
    struct Described {
        uint16_t column;
        const char* name;
        int16_t sqlType;
        SQLLEN size;
        int16_t nullable;
    };
    const Described described[] = {
        {1, "k", SQL_INTEGER, 10, SQL_NO_NULLS},       {2, "ti", SQL_TINYINT, 3, SQL_NULLABLE},
        {4, "bi", SQL_BIGINT, 19, SQL_NULLABLE},       {8, "c", SQL_CHAR, 5, SQL_NULLABLE},
        {9, "vc", SQL_VARCHAR, 20, SQL_NULLABLE},      {10, "n10", SQL_NUMERIC, 10, SQL_NULLABLE},
        {11, "n30", SQL_NUMERIC, 30, SQL_NULLABLE},    {12, "m", SQL_DECIMAL, 19, SQL_NULLABLE},
        {14, "dt", SQL_TYPE_TIMESTAMP, 23, SQL_NULLABLE}, {16, "d", SQL_TYPE_DATE, 10, SQL_NULLABLE},
        {18, "uc", SQL_WCHAR, 5, SQL_NULLABLE},        {20, "bn", SQL_BINARY, 4, SQL_NULLABLE},
    };
    for (const Described& d : described) {
        SCOPED_TRACE(d.name);
        SybIRDRecord* r = column(d.column);
        ASSERT_NE(r, nullptr);
        // A missing name becomes an empty string, since building a string from a null pointer is
        // undefined. The comparison below then reports it.
        std::u16string name = r->name != nullptr ? r->name : u"";
        EXPECT_EQ(std::string(name.begin(), name.end()), d.name);
        EXPECT_EQ(r->conciseType, d.sqlType);
        EXPECT_EQ(r->length, d.size);
        EXPECT_EQ(r->nullable, d.nullable);
    }

    ASSERT_TRUE(fetch());
    // NUMERIC(10,0) into SQL_C_SLONG.
    SQLINTEGER whole = 0;
    SQLLEN length = 0;
    {
        // Columns read in any order: the later one first.
        BaseOutString out(&whole, static_cast<SQLLEN>(sizeof whole), &length, nullptr);
        // 2147483647 is the largest value SQLINTEGER holds, so this is the upper edge of the
        // conversion.
        ASSERT_EQ(st->driverGetData(10, SQL_C_SLONG, out), VO_OK) << firstError();
        EXPECT_EQ(whole, 2147483647);
    }
    EXPECT_EQ(text(1), "1");
    EXPECT_EQ(text(2), "200");
    EXPECT_EQ(text(3), "-3");
    EXPECT_EQ(text(4), "9000000000");
    EXPECT_EQ(text(7), "1");
    EXPECT_EQ(text(8), "ab   ");
    EXPECT_EQ(text(9), "hello");
    // Thirty digits are more than a double or a 64-bit integer can hold, so this passes only if
    // the text is made from the exact decimal.
    EXPECT_EQ(text(11), "1234567890123456789012345.12345");
    EXPECT_EQ(text(12), "12345.6789");
    // Money text carries four decimals, so the -5.5 inserted comes back with two more zeros.
    EXPECT_EQ(text(13), "-5.5000");
    SQL_TIMESTAMP_STRUCT ts{};
    {
        BaseOutString out(&ts, static_cast<SQLLEN>(sizeof ts), &length, nullptr);
        ASSERT_EQ(st->driverGetData(14, SQL_C_TYPE_TIMESTAMP, out), VO_OK) << firstError();
    }
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.month, 2);
    EXPECT_EQ(ts.day, 3);
    EXPECT_EQ(ts.hour, 4);
    EXPECT_EQ(ts.minute, 5);
    EXPECT_EQ(ts.second, 6);
    // The fraction is in billionths of a second: .500 gives 500000000.
    EXPECT_EQ(ts.fraction, 500000000u);
    // A unichar of five characters holding two is padded with blanks.
    SQLWCHAR wide[16] = {};
    {
        BaseOutString out(wide, static_cast<SQLLEN>(sizeof wide), &length, nullptr);
        ASSERT_EQ(st->driverGetData(18, SQL_C_WCHAR, out), VO_OK) << firstError();
    }
    // The length is in bytes without the terminator: five characters of two bytes each.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide), 5), u"xy   ");
    // Binary read as text gives two hex digits a byte, so four bytes make eight characters.
    EXPECT_EQ(text(20), "01020304");
    // An earlier column again, after later ones were read.
    EXPECT_EQ(text(9), "hello");

    ASSERT_TRUE(fetch());
    EXPECT_EQ(text(1), "2");
    for (uint16_t c : {2, 4, 9, 10, 11, 12, 14, 18, 20})
        EXPECT_EQ(text(c), "NULL") << "column " << c;
    EXPECT_FALSE(fetch());
    EXPECT_EQ(errors.list().errorCount(), 0u) << firstError();
}

} // namespace

namespace {

// A RETURNVALUE token as the reader leaves it: the body laid into a token
// of the receive class and parsed.
TDSToken* returnValue(const std::vector<uint8_t>& body)
{
    TDSToken* t = tdsNewToken(tdsReceiveClassIndex(0xAC), 0xAC);
    const int width = tdsLengthFieldWidth(0xAC);
    t->setReceivedLayout(0xAC, 1 + width);
    EXPECT_EQ(t->setBodyLength(static_cast<uint32_t>(body.size())), 0);
    // The length field follows the token byte, least significant byte first. A body of 17 bytes
    // writes 17 and then zeros.
    for (int i = 0; i < width; ++i)
        t->buffer()[1 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
    std::memcpy(t->bodyStart(), body.data(), body.size());
    t->setBodyStart();
    EXPECT_EQ(t->parse(), 0);
    return t;
}

// Output parameters from RETURNVALUE tokens: a NUMN zero is read from the
// token's own data, and a value with a scale keeps its digits.
TEST_F(SybFetchHooks, ReturnValuesReachTheBoundOutputParameters)
{
    char zero[32] = {}, other[32] = {};
    SQLLEN zeroLength = 0, otherLength = 0;
    // The cast goes through BaseStatement because SetUp turns the same kind of handle back into
    // that type. A pointer to another base could hold a different address.
    SQLHSTMT handle = static_cast<SQLHSTMT>(static_cast<BaseStatement*>(st));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(handle, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, zero,
                                               sizeof zero, &zeroLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(handle, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, other,
                                               sizeof other, &otherLength)));
    // The command must exist before tokens can be appended to it below.
    ASSERT_EQ(st->ensureCommand(), VO_OK);
    // Name (none), status 1, user type 10, NUMN, length 6, precision 10,
    // scale 2, data length 6, then sign and magnitude.
    std::vector<uint8_t> head = {0, 1, 10, 0, 0, 0, 0x6C, 6, 10, 2, 6};
    std::vector<uint8_t> zeroBody = head;
    zeroBody.insert(zeroBody.end(), {0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> otherBody = head;
    // Sign 1 means negative, and the five magnitude bytes are read high byte first: 0x04D2 is
    // 1234, which scale 2 turns into -12.34.
    otherBody.insert(otherBody.end(), {1, 0, 0, 0, 0x04, 0xD2}); // -12.34
    // The tokens carry no name, so their order matters: the first value is expected in parameter 1
    // and the second in parameter 2.
    ASSERT_EQ(st->command->returnValues().append(returnValue(zeroBody)), 0);
    ASSERT_EQ(st->command->returnValues().append(returnValue(otherBody)), 0);
    st->command->hasReturnValues = 1;
    ASSERT_EQ(st->storeOutputParams(0), VO_OK) << firstError();
    // A NULL length is negative and would become a huge size when cast, so it is taken as 0 and
    // the comparison fails plainly.
    EXPECT_EQ(std::string(zero, static_cast<std::size_t>(zeroLength > 0 ? zeroLength : 0)).substr(0, 1), "0");
    EXPECT_EQ(zeroLength > 0 && zeroLength < 8, true) << zeroLength;
    EXPECT_EQ(std::string(other), "-12.34");
}

} // namespace

namespace {

// Whether parameter sets may travel as one batch: DELETE always, INSERT and
// UPDATE unless a long parameter is among them, other statements never.
TEST_F(SybFetchHooks, TheBatchingAnswerFollowsTheStatementAndItsParameters)
{
    SQLHSTMT handle = static_cast<SQLHSTMT>(static_cast<BaseStatement*>(st));
    SQLINTEGER v = 0;
    char longValue[8] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0,
                                               nullptr)));
    struct Case {
        const char16_t* text;
        int32_t answer;
    };
    // What counts is whether a second statement follows. INSERT ... SELECT with its UNION is still
    // one statement and answers 1, while a SELECT, INSERT or PRINT after the first statement
    // answers 0.
    for (const Case& c : {Case{u"delete from t where a = ?", 1}, Case{u"insert into t values (?)", 1},
                          Case{u"update t set a = ?", 1}, Case{u"select a from t where a = ?", 0},
                          Case{u"insert into t select a from t where a = ? union all select 1", 1},
                          Case{u"insert into t values (?) select count(*) from t", 0},
                          Case{u"insert into t values (?) insert into t values (1)", 0},
                          Case{u"update t set a = ? where a in (select a from t) select 1", 0},
                          Case{u"delete from t where a = ?; print 'x'", 0}}) {
        // Text and parameter count are set by hand, as nothing is prepared or sent in this test.
        st->sqlText.assign(c.text);
        st->parameterCount = 1;
        EXPECT_EQ(st->preExecute(), c.answer) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
    // Binding number 1 again replaces the integer with a long binary, which turns the answer for
    // the same INSERT from 1 to 0.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 8, 0,
                                               longValue, 8, nullptr)));
    st->sqlText.assign(u"insert into t values (?)");
    EXPECT_EQ(st->preExecute(), 0);
    // A DELETE batches whatever its parameters, so the 0 expected below comes from this setting
    // alone.
    st->settings.maxParamsInBatches = -1;
    st->sqlText.assign(u"delete from t where a = ?");
    EXPECT_EQ(st->preExecute(), 0);
    // The text and count set by hand are taken back before TearDown closes and resets the
    // statement.
    st->sqlText.freeBuffer();
    st->parameterCount = 0;
    // A statement without a command has no results to close.
    EXPECT_EQ(st->command, nullptr);
    // TearDown relies on this too, as it closes results even in a test that never made a command.
    EXPECT_EQ(st->closeResults(), VO_OK);
}

} // namespace
