// Commands against the project's test server: a table of every datatype
// filled through parameters and read back (values and NULLs, streamed and
// buffered), batches with several results, an error in the middle of a
// batch, row counts, procedure calls with output parameters, and option
// commands.
#include "tests/unit/tds/TdsServerFixture.h"
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDBRPCToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSLogin.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tdstest;

// One test server for the whole program.
class CommandServerTest : public ServerSessionTest<::testing::TestWithParam<int>> {
protected:
    CommandServerTest() : ServerSessionTest("cmdhost", "cmdtest") {}
    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        connect(s, *server);
        // A failed ASSERT inside connect only returns from that helper, so the fatal failure has
        // to be checked here to keep the rest of the set-up from running on a session that never
        // connected.
        if (HasFatalFailure())
            return;
        // GetParam() is 0 or 50, from the list at the end of the file; each test body therefore
        // runs once per setting.
        s.rowsPerBlock = GetParam();
        openCommand();
    }

    // Runs a batch whose results are counts only; answers the last code.
    int run(const std::string& sql)
    {
        // A negative code is recorded with the SQL text but does not stop the test; callers that
        // need a particular outcome compare the returned code themselves, normally with TDS_END.
        int rc = s.tdsExecute(c, sql.c_str());
        EXPECT_GE(rc, 0) << sql;
        return rc;
    }
    // The bytes of a column of the current row; null is "length 0 with
    // nothing delivered" and reported through isNull.
    std::string value(uint32_t n, bool* isNull = nullptr)
    {
        uint8_t probe = 0;
        uint32_t total = 0;
        // The first call offers a buffer of length 0 and only learns the total; the second fetches
        // the bytes into a string of that size. For "hello" the first answers total 5 and the
        // second fills 5 bytes.
        EXPECT_EQ(s.tdsGetData(c, n, &probe, 0, &total), 0) << "column " << n;
        std::string out(total, '\0');
        uint32_t got = 0;
        // With a total of 0 there is no room in the string, so the probe byte stands in as a valid
        // one-byte destination and the second call is still made.
        int rc = s.tdsGetData(c, n, total != 0 ? out.data() : reinterpret_cast<char*>(&probe),
                              total != 0 ? total : 1, &got);
        EXPECT_GE(rc, 0) << "column " << n;
        out.resize(got);
        if (isNull != nullptr)
            *isNull = total == 0;
        return out;
    }
    // Answers 0 when the column has no format token, so a missing format shows up as a type
    // mismatch in the caller instead of a null dereference.
    uint8_t columnType(uint32_t n)
    {
        auto* f = static_cast<TDSDataFmtToken*>(c->getFormatToken(n, 0));
        return f != nullptr ? f->getColumnType() : 0;
    }
    // Builds the number from the column's bytes, lowest byte first, whatever the width. A NULL has
    // no bytes and therefore reads as 0; use value() where the two must be told apart.
    int64_t integer(uint32_t n)
    {
        std::string v = value(n);
        int64_t x = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            x |= static_cast<int64_t>(static_cast<uint8_t>(v[i])) << (8 * i);
        // Sign extension for values shorter than 8 bytes. The bytes 48 F4 give 0xF448; the top bit
        // of F4 is set, so the bits from 16 upwards are filled and the result is -3000. A full
        // 8-byte value is skipped because it needs no filling and a shift by 64 is undefined.
        // Every width counts as signed, so a tinyint of 200 would come out as -56.
        if (!v.empty() && v.size() < 8 && (static_cast<uint8_t>(v.back()) & 0x80) != 0)
            x |= ~0LL << (8 * v.size());
        return x;
    }
    // Describes one parameter and binds its value in a single call. The count is the total number
    // of parameters and stays the same for each call of a set, while number is the 1-based
    // position. The length is the declared maximum and vlen the bytes really supplied, as in 20
    // and 5 for "hello". The type goes both into the format and alongside the value.
    int addParam(int count, int number, const char* name, uint8_t type, uint32_t length, const void* v,
                 uint32_t vlen, uint8_t precision = 0, uint8_t scale = 0, uint32_t status = 0,
                 uint32_t userType = 0)
    {
        TDSParamFormat f;
        f.userType = userType;
        f.name = name;
        f.datatype = type;
        f.length = length;
        f.precision = precision;
        f.scale = scale;
        f.status = status;
        return s.tdsParam(count, number, c, &f, type, v, vlen, 0);
    }

};

// The low n bytes of v, lowest first: le(1, 4) is 01 00 00 00. n must not exceed 8, since a larger
// shift of a 64-bit value is undefined.
std::string le(uint64_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// Correct for ASCII input only, where each character becomes its own byte followed by a zero byte:
// "uni" turns into the six bytes 75 00 6E 00 69 00.
std::string utf16(const std::string& ascii)
{
    std::string s;
    for (char ch : ascii) {
        s.push_back(ch);
        s.push_back('\0');
    }
    return s;
}

TEST_P(CommandServerTest, EveryDatatypeGoesInThroughParametersAndComesBack)
{
    // Both parameter settings run against the same server, so the setting is part of the table
    // name (every0, every50); with one fixed name the second run would collide with the first
    // one's table.
    const std::string table = "every" + std::to_string(GetParam());
    ASSERT_EQ(run("create table " + table +
                  " (k int not null, ti tinyint null, si smallint null, i int null, bi bigint null,"
                  " r real null, f float null, b bit not null, c char(5) null, vc varchar(20) null,"
                  " bn binary(4) null, vb varbinary(8) null, n numeric(10,2) null, m money null,"
                  " sm smallmoney null, dt datetime null, da date null, tm time null, tx text null,"
                  " im image null, uv univarchar(10) null)"),
              TDS_END);

    // Row 1 through parameters @0001 ... @0020, row 2 with NULLs.
    const uint8_t ti = 200;
    const int16_t si = -3000;
    const int32_t i4 = 123456;
    // Larger than 32 bits can hold, so a bigint cut to four bytes anywhere on the way would be
    // noticed.
    const int64_t bi = 9000000000LL;
    // 1.5 and -2.25 are exact in binary floating point, which lets the test compare raw bytes
    // instead of allowing a tolerance.
    const float r = 1.5f;
    const double f = -2.25;
    const uint8_t bit = 1;
    const uint8_t bn[4] = {1, 2, 3, 4};
    const uint8_t vb[2] = {0xCA, 0xFE};
    // 1234.56 at scale 2 (123456): a sign byte and 5 magnitude bytes, the
    // width of precision 10.
    const uint8_t num[6] = {0, 0x00, 0x00, 0x01, 0xE2, 0x40};
    const uint8_t money[8] = {0, 0, 0, 0, 0x40, 0xE2, 0x01, 0}; // 12.3456: high 0, low 123456
    const uint8_t smallMoney[4] = {0x68, 0xC5, 0xFF, 0xFF};     // -1.5: -15000
    // Two 4-byte halves: days since 1900-01-01, then the time of day in 1/300 second. One hour is
    // 300 * 3600 = 1080000 ticks. The date and time values below use the same two units on their
    // own.
    uint8_t dt[8];
    tdsPutInt4(dt, 45349);           // 2024-02-29
    tdsPutInt4(dt + 4, 300 * 3600);  // 01:00:00
    uint8_t da[4];
    tdsPutInt4(da, 36523);           // 1999-12-31
    uint8_t tm[4];
    tdsPutInt4(tm, 300 * 60);        // 00:01:00
    const std::string text(5000, 't');
    std::string image;
    // Keeping the low byte of k * 7 steps through all 256 byte values before repeating, because 7
    // is odd. The image thus contains zero bytes and bytes above 0x7F, which text handling would
    // damage.
    for (int k = 0; k < 3000; ++k)
        image.push_back(static_cast<char>(k * 7));
    const std::string uv = utf16("uni");

    const int n = 20;
    // k is incremented in each call, so the calls must stay in the order of the names @0001 to
    // @0020.
    int k = 1;
    ASSERT_EQ(addParam(n, k++, "@0001", TDS_INTN, 1, &ti, 1), 0);
    ASSERT_EQ(addParam(n, k++, "@0002", TDS_INTN, 2, &si, 2), 0);
    ASSERT_EQ(addParam(n, k++, "@0003", TDS_INTN, 4, &i4, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0004", TDS_INTN, 8, &bi, 8), 0);
    ASSERT_EQ(addParam(n, k++, "@0005", TDS_FLTN, 4, &r, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0006", TDS_FLTN, 8, &f, 8), 0);
    ASSERT_EQ(addParam(n, k++, "@0007", TDS_BIT, 1, &bit, 1), 0);
    // Only two bytes are sent for the char(5) column; the trailing blanks expected in the row read
    // back come from the column, not from the parameter.
    ASSERT_EQ(addParam(n, k++, "@0008", TDS_VARCHAR, 5, "ab", 2), 0);
    ASSERT_EQ(addParam(n, k++, "@0009", TDS_VARCHAR, 20, "hello", 5), 0);
    ASSERT_EQ(addParam(n, k++, "@0010", TDS_VARBINARY, 4, bn, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0011", TDS_VARBINARY, 8, vb, 2), 0);
    ASSERT_EQ(addParam(n, k++, "@0012", TDS_NUMN, 6, num, 6, 10, 2), 0);
    ASSERT_EQ(addParam(n, k++, "@0013", TDS_MONEYN, 8, money, 8), 0);
    ASSERT_EQ(addParam(n, k++, "@0014", TDS_MONEYN, 4, smallMoney, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0015", TDS_DATETIMN, 8, dt, 8), 0);
    ASSERT_EQ(addParam(n, k++, "@0016", TDS_DATEN, 4, da, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0017", TDS_TIMEN, 4, tm, 4), 0);
    ASSERT_EQ(addParam(n, k++, "@0018", TDS_LONGCHAR, 8000, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(addParam(n, k++, "@0019", TDS_LONGBINARY, 8000, image.data(), static_cast<uint32_t>(image.size())), 0);
    // User type 35: the bytes are UTF-16 text (univarchar).
    ASSERT_EQ(addParam(n, k++, "@0020", 0xE1, 20, uv.data(), static_cast<uint32_t>(uv.size()), 0, 0, 0, 35), 0);
    // The number of bound parameters has to be on the command before it is run. It is set back to
    // 0 after the insert, because the statements that follow on the same command have no
    // parameters.
    c->parameterCount = n;
    const std::string insert = "insert into " + table +
                               " values (1, @0001, @0002, @0003, @0004, @0005, @0006, @0007, @0008, @0009,"
                               " @0010, @0011, @0012, @0013, @0014, @0015, @0016, @0017, @0018, @0019, @0020)";
    ASSERT_EQ(s.tdsCommand(c, insert.c_str(), 33, 0, 1), TDS_END);
    EXPECT_EQ(c->rowCount, 1);
    c->parameterCount = 0;
    // Column b is declared not null and needs a value; the 19 columns left out become the NULLs
    // checked in the second row.
    ASSERT_EQ(run("insert into " + table + " (k, b) values (2, 0)"), TDS_END);
    EXPECT_EQ(c->rowCount, 1);

    // The order by fixes which row comes first. TDS_ROW here says that a row result is waiting;
    // the first row becomes current only with the fetch that follows.
    ASSERT_EQ(s.tdsExecute(c, ("select * from " + table + " order by k").c_str()), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    struct Expect {
        uint8_t type;
        std::string bytes;
    };
    // The types are those of the reply, not those sent. The not-null k arrives as the fixed
    // TDS_INT4 while the nullable integers arrive as TDS_INTN, and the value sent as TDS_LONGCHAR
    // returns as TDS_TEXT. The order must match the create table statement, since the loop below
    // pairs entry col - 1 with column col.
    const std::vector<Expect> row1 = {
        {TDS_INT4, le(1, 4)},
        {TDS_INTN, std::string(1, static_cast<char>(ti))},
        {TDS_INTN, le(static_cast<uint16_t>(si), 2)},
        {TDS_INTN, le(static_cast<uint32_t>(i4), 4)},
        {TDS_INTN, le(static_cast<uint64_t>(bi), 8)},
        {TDS_FLTN, std::string(reinterpret_cast<const char*>(&r), 4)},
        {TDS_FLTN, std::string(reinterpret_cast<const char*>(&f), 8)},
        {TDS_BIT, std::string(1, '\1')},
        {TDS_CHAR, "ab   "},
        {TDS_VARCHAR, "hello"},
        {TDS_BINARY, std::string(reinterpret_cast<const char*>(bn), 4)},
        {TDS_VARBINARY, std::string(reinterpret_cast<const char*>(vb), 2)},
        {TDS_NUMN, std::string(reinterpret_cast<const char*>(num), 6)}, // 6 bytes at precision 10
        {TDS_MONEYN, std::string(reinterpret_cast<const char*>(money), 8)},
        {TDS_MONEYN, std::string(reinterpret_cast<const char*>(smallMoney), 4)},
        {TDS_DATETIMN, std::string(reinterpret_cast<const char*>(dt), 8)},
        {TDS_DATEN, std::string(reinterpret_cast<const char*>(da), 4)},
        {TDS_TIMEN, std::string(reinterpret_cast<const char*>(tm), 4)},
        {TDS_TEXT, text},
        {TDS_IMAGE, image},
        {TDS_LONGBINARY, uv},
    };
    for (uint32_t col = 1; col <= row1.size(); ++col) {
        SCOPED_TRACE("column " + std::to_string(col));
        EXPECT_EQ(columnType(col), row1[col - 1].type);
        EXPECT_EQ(value(col), row1[col - 1].bytes);
    }
    // The text pointer of the last text value read is kept.
    ASSERT_NE(c->textPointer(), nullptr);
    // Column 20 is the image, read after the text in column 19. Column 21 is not a text or image
    // column, so reading it leaves the pointer in place.
    EXPECT_EQ(c->textPointer()->column, 20u);
    EXPECT_EQ(c->textPointer()->pointerLength, 16);

    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(integer(1), 2);
    for (uint32_t col = 2; col <= row1.size(); ++col) {
        SCOPED_TRACE("column " + std::to_string(col));
        bool isNull = false;
        std::string v = value(col, &isNull);
        // Column 8 is b, the one column after k that was given a value in this row.
        if (col == 8) {
            EXPECT_EQ(v, std::string(1, '\0')); // bit is never NULL
        } else {
            EXPECT_TRUE(isNull);
            EXPECT_TRUE(v.empty());
        }
    }
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
    EXPECT_EQ(c->rowCount, 2);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    EXPECT_EQ(s.errors().count(0), 0u);
}

TEST_P(CommandServerTest, ABatchWithSeveralResultsGivesEachInTurn)
{
    const std::string t = "multi" + std::to_string(GetParam());
    ASSERT_EQ(run("create table " + t + " (a int not null, s varchar(10) null)"), TDS_END);
    ASSERT_EQ(run("insert into " + t + " values (1, 'one')\ninsert into " + t + " values (2, 'two')\n"
                  "insert into " + t + " values (3, null)"),
              TDS_END);
    // The batch inserted three rows, but the count is that of its last insert alone, not a sum.
    EXPECT_EQ(c->rowCount, 1);
    // Two row results and a count between them.
    ASSERT_EQ(s.tdsExecute(c, ("select a from " + t + " where a < 3 order by a\nupdate " + t +
                               " set a = a + 10 where a > 1\nselect s from " + t + " order by a")
                                  .c_str()),
              TDS_ROW);
    std::vector<int64_t> first;
    while (s.tdsFetch(c, 0, 0) == TDS_ROW)
        first.push_back(integer(1));
    EXPECT_EQ(first, (std::vector<int64_t>{1, 2}));
    // The fetch loop has used up the first select; this call moves on to the next result of the
    // batch. The update matches 2 and 3 and makes them 12 and 13, so the final select still yields
    // the rows in the order one, two, NULL.
    int rc = s.tdsResults(c, 0);
    EXPECT_EQ(rc, TDS_MORE_RESULTS); // the update's count
    EXPECT_EQ(c->rowCount, 2);
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    std::vector<std::string> second;
    while (s.tdsFetch(c, 0, 0) == TDS_ROW) {
        bool isNull = false;
        std::string v = value(1, &isNull);
        second.push_back(isNull ? "NULL" : v);
    }
    EXPECT_EQ(second, (std::vector<std::string>{"one", "two", "NULL"}));
    EXPECT_EQ(c->rowCount, 3);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
}

TEST_P(CommandServerTest, AnErrorInTheMiddleOfABatchIsReportedAndTheRestIsRead)
{
    const std::string t = "keyed" + std::to_string(GetParam());
    ASSERT_EQ(run("create table " + t + " (k int not null primary key)"), TDS_END);
    ASSERT_EQ(run("insert into " + t + " values (1)"), TDS_END);
    // Drops earlier messages so that the record found below can only come from this batch.
    s.errors().clear();
    int rc = s.tdsExecute(c, ("insert into " + t + " values (1)\nselect count(*) from " + t).c_str());
    EXPECT_EQ(rc, TDS_FAIL);
    TDSErrorRecord* e = findError(s, TDS_ERR_SERVER_MESSAGE);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->getMessageText(), nullptr);
    EXPECT_NE(std::string(e->getMessageText()).find("duplicate"), std::string::npos) << e->getMessageText();
    // The failed insert does not end the batch: the select behind it still has to be read, and its
    // count of 1 shows that the duplicate row was not stored.
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(integer(1), 1);
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
    // An unknown table ends the batch with the error.
    rc = s.tdsExecute(c, "select * from nosuchtable");
    EXPECT_EQ(rc, TDS_FAIL);
    // Even after a failure the results are read until TDS_END, which shows that nothing of the
    // failed batch is left over.
    EXPECT_EQ(s.tdsResults(c, 0), TDS_END);
}

TEST_P(CommandServerTest, RowCountsOfUpdatesAndDeletes)
{
    const std::string t = "counts" + std::to_string(GetParam());
    ASSERT_EQ(run("create table " + t + " (a int not null)"), TDS_END);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(run("insert into " + t + " values (" + std::to_string(i) + ")"), TDS_END);
    // The rows are 0 to 4, so a >= 2 matches 2, 3 and 4 and the count is 3.
    EXPECT_EQ(run("update " + t + " set a = a * 2 where a >= 2"), TDS_END);
    EXPECT_EQ(c->rowCount, 3);
    EXPECT_EQ(run("delete from " + t + " where a = 0"), TDS_END);
    EXPECT_EQ(c->rowCount, 1);
    EXPECT_EQ(run("delete from " + t + " where a = 999"), TDS_END);
    // A delete that matches nothing must report 0; the 1 from the previous delete must not linger
    // in rowCount.
    EXPECT_EQ(c->rowCount, 0);
}

TEST_P(CommandServerTest, AProcedureCallReturnsItsRowsStatusAndOutputParameters)
{
    int32_t in = 41;
    int32_t inOut = 99;
    ASSERT_EQ(addParam(3, 1, "@in", TDS_INTN, 4, &in, 4), 0);
    // The status of 1 marks a parameter whose value is to be returned. @in keeps status 0 and is
    // absent from the output row, which is why @io is column 1 and @text column 2 further down.
    ASSERT_EQ(addParam(3, 2, "@io", TDS_INTN, 4, &inOut, 4, 0, 0, 1), 0);
    ASSERT_EQ(addParam(3, 3, "@text", TDS_VARCHAR, 30, "echo me", 7, 0, 0, 1), 0);
    c->parameterCount = 3;
    // Here tdsCommand only prepares the call and answers 0; sendCommand sends it and tdsResults
    // then reads as far as the first row result.
    ASSERT_EQ(s.tdsCommand(c, "sp_testoutput", 230, TDS_RPC_HAS_PARAMS, 0), 0);
    ASSERT_EQ(s.sendCommand(c), 0);
    ASSERT_EQ(s.tdsResults(c, 0), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(integer(1), 3);
    int rc = s.tdsFetch(c, 0, 0);
    EXPECT_TRUE(rc == TDS_MORE_RESULTS || rc == TDS_END) << rc;
    // The return status, then the output parameters as a row.
    bool sawStatus = false;
    bool sawParams = false;
    // The limit keeps a reply that never finishes from hanging the test. If all ten passes answer
    // TDS_MORE_RESULTS, rc still holds that code and the check for TDS_END after the loop fails.
    for (int guard = 0; guard < 10; ++guard) {
        rc = s.tdsResults(c, 0);
        if (rc != TDS_MORE_RESULTS)
            break;
        if (c->hasReturnStatus && c->returnStatusToken() != nullptr)
            sawStatus = true;
        if (c->currentToken == TDS_TOKEN_PARAMS) {
            sawParams = true;
            // Output parameters are fetched and read like an ordinary row. @io went out as 99 and
            // must come back as 100, so the value read cannot be the one that was sent.
            ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
            EXPECT_EQ(integer(1), 100);
            EXPECT_EQ(value(2), "echo me");
            auto* fmt = static_cast<TDSDataFmtToken*>(c->getFormatToken(1, 0));
            ASSERT_NE(fmt, nullptr);
            uint32_t len = 0;
            const uint8_t* name = fmt->getColumnName(&len);
            // The name is taken with its explicit length, so nothing here depends on a terminating
            // zero.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), len), "@io");
        }
    }
    EXPECT_EQ(rc, TDS_END);
    EXPECT_TRUE(sawStatus);
    EXPECT_TRUE(sawParams);
    EXPECT_EQ(static_cast<TDSReturnStatusToken*>(c->returnStatusToken())->value(), 3);
}

TEST_P(CommandServerTest, AnOptionCommandIsAcceptedAndLimitsText)
{
    // The number 10 as four bytes, lowest first. The option is set by a command of its own and
    // must still hold for the later select, which returns 10 of the 26 letters.
    const uint8_t size[4] = {10, 0, 0, 0};
    EXPECT_EQ(s.tdsSetOption(c, 1, 2, 4, size), TDS_END); // text size 10
    const std::string t = "opt" + std::to_string(GetParam());
    ASSERT_EQ(run("create table " + t + " (tx text null)"), TDS_END);
    ASSERT_EQ(run("insert into " + t + " values ('abcdefghijklmnopqrstuvwxyz')"), TDS_END);
    ASSERT_EQ(s.tdsExecute(c, ("select tx from " + t).c_str()), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(value(1), "abcdefghij");
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
}

TEST_P(CommandServerTest, ACommandReusedAfterResetRunsAgain)
{
    ASSERT_EQ(s.tdsExecute(c, "select 1 as one"), TDS_ROW);
    // The first select is dropped with its row still unfetched. Reading "again" afterwards shows
    // that nothing of the old reply reaches the next command.
    c->reset();
    ASSERT_EQ(s.tdsExecute(c, "select 'again'"), TDS_ROW);
    ASSERT_EQ(s.tdsFetch(c, 0, 0), TDS_ROW);
    EXPECT_EQ(value(1), "again");
    EXPECT_EQ(s.tdsFetch(c, 0, 0), TDS_END);
}

// The lambda supplies the last part of each test's name. Any value other than 0 is named
// "Buffered", so a third value needs a name of its own, because GoogleTest requires the names to
// be unique.
INSTANTIATE_TEST_SUITE_P(StreamedAndBuffered, CommandServerTest, ::testing::Values(0, 50),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Streamed" : "Buffered"; });

} // namespace
