// CREATE / INSERT / SELECT round trips: the row format and row bytes the
// test server sends for each declared datatype.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// Runs SQL against a live test server over client connections and compares the reply tokens with
// expected bytes. The parameterized test walks a table of declared types, giving each row its own
// database table and checking the create, the insert, the column format and the value in turn. The
// tests that follow cover what one row can't: refused capabilities, long values, parameters, login
// bits, and table shapes that change between runs of one query. Tests built on the fixture share a
// running server, so tables made by one stay visible to later ones and their names must not clash.
// Token pointers refer to the latest reply, so they are looked up again after each new request.
struct TypeCase {
    const char* declared;
    const char* literal;
    // Nullability changes the type byte and the user type: int is 0x38 with user type 7, int null
    // is 0x26 with 13. Where one nullable type byte serves several widths, the length tells them
    // apart, as 0x44 does with 04 for unsigned int and 08 for unsigned bigint.
    uint8_t type;
    uint32_t userType;
    const char* lengthInfo;  // "text" for the text-pointer form naming the table
    const char* data;        // value bytes without the length prefix; null for NULL
};

// Integers are little-endian. Numeric and decimal are a sign byte and then a big-endian magnitude:
// 12.5 as numeric(10,2) is 1250, or 04 e2, and -3.5 as decimal(5,1) is sign 01 and 35, or 23.
// Money counts ten-thousandths, high half first: 1.25 is 12500, or 0x30d4, in the second four
// bytes. Datetime is days since 1900 and then 1/300 seconds: one second is 300, or 2c 01. Unicode
// lengths count bytes, so univarchar(4) has length 8. The row index becomes part of the table
// name.
const TypeCase kCases[] = {
    {"int", "42", 0x38, 7, "", "2a 00 00 00"},
    {"int null", "-2", 0x26, 13, "04", "fe ff ff ff"},
    {"int null", "null", 0x26, 13, "04", nullptr},
    {"smallint", "-3", 0x34, 6, "", "fd ff"},
    {"tinyint", "200", 0x30, 5, "", "c8"},
    {"bigint", "5000000000", 0xBF, 43, "", "00 f2 05 2a 01 00 00 00"},
    {"unsigned smallint", "65535", 0x41, 44, "", "ff ff"},
    {"unsigned int null", "4000000000", 0x44, 68, "04", "00 28 6b ee"},
    {"unsigned bigint", "1", 0x43, 46, "", "01 00 00 00 00 00 00 00"},
    {"unsigned bigint", "18446744073709551615", 0x43, 46, "", "ff ff ff ff ff ff ff ff"},
    {"unsigned bigint null", "9223372036854775808", 0x44, 68, "08", "00 00 00 00 00 00 00 80"},
    {"real", "1.5", 0x3B, 23, "", "00 00 c0 3f"},
    {"float null", "2.5", 0x6D, 14, "08", "00 00 00 00 00 00 04 40"},
    {"bit", "1", 0x32, 16, "", "01"},
    {"char(5)", "'ab'", 0x2F, 1, "05", "61 62 20 20 20"},
    {"varchar(10) null", "'xyz'", 0x27, 2, "0a", "78 79 7a"},
    {"varchar(10) null", "null", 0x27, 2, "0a", nullptr},
    {"varchar(300)", "'abc'", 0xAF, 2, "2c 01 00 00", "61 62 63"},
    {"binary(3)", "0x0102", 0x2D, 3, "03", "01 02 00"},
    {"varbinary(8) null", "0xabcd", 0x25, 4, "08", "ab cd"},
    {"varbinary(1000)", "0x01", 0xE1, 4, "e8 03 00 00", "01"},
    {"numeric(10,2)", "12.5", 0x6C, 10, "06 0a 02", "00 00 00 00 04 e2"},
    {"decimal(5,1) null", "-3.5", 0x6A, 27, "04 05 01", "01 00 00 23"},
    {"money", "1.25", 0x3C, 11, "", "00 00 00 00 d4 30 00 00"},
    {"smallmoney null", "-1", 0x6E, 17, "04", "f0 d8 ff ff"},
    {"datetime", "'1900-01-02 00:00:01'", 0x3D, 12, "", "01 00 00 00 2c 01 00 00"},
    {"datetime null", "'2000-01-01 12:00:00.5'", 0x6F, 15, "08", "ac 8e 00 00 96 c1 c5 00"},
    {"datetime null", "null", 0x6F, 15, "08", nullptr},
    {"smalldatetime", "'1900-01-03 01:02'", 0x3A, 22, "", "02 00 3e 00"},
    {"date", "'1900-02-01'", 0x31, 37, "", "1f 00 00 00"},
    {"time null", "'00:00:02'", 0x93, 40, "04", "58 02 00 00"},
    {"text null", "'hello'", 0x23, 19, "text", "68 65 6c 6c 6f"},
    {"text null", "null", 0x23, 19, "text", nullptr},
    {"image null", "0x0102", 0x22, 20, "text", "01 02"},
    {"unitext null", "'h\xc3\xa9'", 0xAE, 36, "text", "68 00 e9 00"},
    {"unichar(2)", "'a'", 0xE1, 34, "04 00 00 00", "61 00 20 00"},
    {"univarchar(4) null", "'ab'", 0xE1, 35, "08 00 00 00", "61 00 62 00"},
};

// The TEST_F cases further down use this class too, though they have no parameter, so they must
// not call GetParam. gtest treats them and the parameterized cases as two suites, and the static
// setup and teardown run once for each.
class Datatypes : public ::testing::TestWithParam<std::size_t> {
protected:
    // Starts one server for the whole suite rather than one per test. The pointer is simply
    // overwritten, which works because the teardown of the previous suite has already deleted the
    // server it pointed to.
    static void SetUpTestSuite()
    {
        server = new TestServer;
        std::string err;
        ASSERT_TRUE(server->start({}, &err)) << err;
    }
    static void TearDownTestSuite()
    {
        // The server is stopped before the object goes, and a nonzero result from the stop fails
        // the suite even when its tests all passed.
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    static TestServer* server;
};
TestServer* Datatypes::server = nullptr;

TEST_P(Datatypes, RowFormatAndValueBytes)
{
    const TypeCase& tc = kCases[GetParam()];
    // The index keeps cases with the same declaration apart on the shared server: the three
    // nullable datetime and int style repeats would otherwise collide on create.
    std::string table = "dt" + std::to_string(GetParam());
    Client c;
    std::vector<Token> t;
    // An ASSERT inside logIn only leaves logIn itself, so this wrapper is needed to end the test
    // when the login fails.
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query("create table " + table + " (c " + tc.declared + ")");
    ASSERT_NE(lastDone(t), nullptr);
    // Bit 0x02 of the DONE status marks an error. Stopping here keeps a refused declaration from
    // showing up as confusing insert and select failures.
    ASSERT_EQ(lastDone(t)->doneStatus & 0x02, 0) << tc.declared;
    t = c.query(std::string("insert ") + table + " values (" + tc.literal + ")");
    ASSERT_NE(lastDone(t), nullptr);
    // The exact value 0x10 means that the row count is valid and that no error, further result or
    // open transaction is flagged.
    EXPECT_EQ(lastDone(t)->doneStatus, 0x10) << tc.declared;
    EXPECT_EQ(lastDone(t)->doneCount, 1);
    t = c.query("select c from " + table);
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr) << tc.declared;
    ASSERT_EQ(fmt->columns.size(), 1u);
    const Column& col = fmt->columns[0];
    EXPECT_EQ(col.type, tc.type) << tc.declared;
    EXPECT_EQ(col.userType, tc.userType) << tc.declared;
    EXPECT_EQ(col.name, "c");
    EXPECT_EQ(col.label, "c");
    EXPECT_EQ(col.table, table);
    // Nullability is read from the declaration text, so a new row must spell out null to be
    // expected as nullable. A declaration that says nothing is expected to be not null, with bit
    // 0x20 clear.
    bool nullable = std::string(tc.declared).find("null") != std::string::npos;
    EXPECT_EQ(col.status & 0x20, nullable ? 0x20u : 0u) << tc.declared;
    // The text-pointer types send a maximum length of 0x7fffffff, then a two-byte table name
    // length and the name. For case 31, table dt31, that gives ff ff ff 7f 04 00 64 74 33 31. The
    // high length byte is a fixed zero, so the name must stay below 256 bytes.
    Bytes info = std::string(tc.lengthInfo) == "text" ? hex("ff ff ff 7f") : hex(tc.lengthInfo);
    if (std::string(tc.lengthInfo) == "text") {
        info.push_back(static_cast<uint8_t>(table.size()));
        info.push_back(0);
        info.insert(info.end(), table.begin(), table.end());
    }
    EXPECT_EQ(toHex(col.lengthInfo), toHex(info)) << tc.declared;
    const Token* row = findToken(t, 0xD1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->values.size(), 1u);
    const Bytes& v = row->values[0];
    if (!tc.data) {
        // NULL: a zero length (or a zero text-pointer length).
        EXPECT_EQ(toHex(v), col.prefix == 4 ? "00 00 00 00" : "00") << tc.declared;
    } else {
        EXPECT_EQ(toHex(valueData(col, v)), toHex(hex(tc.data))) << tc.declared;
        // With a one-byte prefix, the first byte must count exactly the bytes after it: 'xyz'
        // arrives as 03 78 79 7a, so v[0] is 3 and the size is 4.
        if (col.prefix == 1) {
            EXPECT_EQ(v[0], v.size() - 1);
        }
        // A prefix of -1 marks the text-pointer form, whose first byte is the length of the
        // pointer, not of the value.
        if (col.prefix == -1) {
            EXPECT_EQ(v[0], 16);
        }
    }
    const Token* done = lastDone(t);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->doneStatus, 0x10);
    EXPECT_EQ(done->doneCount, 1);
}

// The range follows the size of kCases, so a row added there becomes a test of its own without a
// change here.
INSTANTIATE_TEST_SUITE_P(AllTypes, Datatypes, ::testing::Range<std::size_t>(0, std::size(kCases)));

TEST(DatatypeFormats, IdentityKeyNullabilityAndNarrowFormat)
{
    TestServer s;
    std::string err;
    // This test needs its own server because the refused capabilities change the replies: formats
    // come as 0xEE instead of 0x61, and bigint is replaced by another type.
    ASSERT_TRUE(s.start({"--refuse-cap", "wide,bigint"}, &err)) << err;
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
    c.query("create table ik (id numeric(10,0) identity, k int, v varchar(5) null, b bigint null, primary key (k))");
    t = c.query("insert ik (k, v) values (7, 'a') insert ik (k, v) values (8, null)");
    ASSERT_EQ(countTokens(t, 0xFD), 2);
    // The first insert has 0x01 set beside the count bit because another result follows; the
    // second ends the reply. Neither insert names id or b, so id is generated and b is null.
    EXPECT_EQ(findToken(t, 0xFD, 0)->doneStatus, 0x11);
    EXPECT_EQ(findToken(t, 0xFD, 1)->doneStatus, 0x10);
    t = c.query("select id, k, v as label, b from ik order by k");
    const Token* fmt = findToken(t, 0xEE);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 4u);
    // The column status carries one bit per property here: 0x40 for the identity column, 0x02 for
    // the primary key column and 0x20 for a nullable one.
    EXPECT_EQ(fmt->columns[0].status, 0x40u);
    EXPECT_EQ(fmt->columns[1].status, 0x02u);
    EXPECT_EQ(fmt->columns[2].status, 0x20u);
    EXPECT_EQ(fmt->columns[2].name, "label");
    // Without the bigint capability a bigint goes out as numeric(19).
    EXPECT_EQ(fmt->columns[3].type, 0x6C);
    // Nine bytes long, precision 19 (0x13), scale 0.
    EXPECT_EQ(toHex(fmt->columns[3].lengthInfo), "09 13 00");
    ASSERT_EQ(countTokens(t, 0xD1), 2);
    // Generated identity values start at 1 and rise by one. A numeric(10,0) takes six bytes: the
    // sign, then five bytes of big-endian magnitude.
    EXPECT_EQ(toHex(valueData(fmt->columns[0], findToken(t, 0xD1, 0)->values[0])), "00 00 00 00 00 01");
    EXPECT_EQ(toHex(valueData(fmt->columns[0], findToken(t, 0xD1, 1)->values[0])), "00 00 00 00 00 02");
    // Computed columns are unnamed; a decimal literal is an exact numeric
    // of its digits.
    t = c.query("select count(*), 'abc', 1.5 from ik");
    // The format is looked up again because t now holds a new reply and the earlier pointer
    // belonged to the old one.
    fmt = findToken(t, 0xEE);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 3u);
    EXPECT_EQ(fmt->columns[0].name, "");
    EXPECT_EQ(fmt->columns[0].type, 0x38);
    EXPECT_EQ(fmt->columns[1].type, 0x27);
    EXPECT_EQ(toHex(fmt->columns[1].lengthInfo), "03");
    EXPECT_EQ(fmt->columns[2].type, 0x6C);
    // 1.5 has two digits, one of them after the point: length 2 (sign and one magnitude byte),
    // precision 2, scale 1.
    EXPECT_EQ(toHex(fmt->columns[2].lengthInfo), "02 02 01");
    EXPECT_EQ(s.stop(), 0);
}

// Long TEXT and IMAGE values both ways: as the driver sends them (inline
// literals in the language text, TEXT and IMAGE parameters with 4-byte
// lengths) and back in rows with their 16-byte text pointer and 8-byte
// timestamp before the 4-byte length, beyond the default text size once
// "set textsize" allows it.
TEST_F(Datatypes, LongTextAndImageBothWays)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    const std::size_t n = 100000;
    std::string text(n, 'x'), hexDigits;
    // Two hex digits make one byte, so n / 2 rounds give 50000 image bytes from a literal of
    // 100000 digits.
    for (std::size_t i = 0; i < n / 2; i++) hexDigits += "a5";
    t = c.query("create table lt (k int, t text null, i image null)");
    t = c.query("insert lt values (1, '" + text + "', 0x" + hexDigits + ")");
    // The message text is evaluated only when the assertion fails, which is when the token exists,
    // so the null pointer is not followed on success.
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    Bytes req = languageToken("insert lt values (2, @t, @i)", 1);
    // The third number is the declared maximum, set above the real size: 300000 for a text of
    // 100000 bytes, and 100000 for an image of 50000. The real length goes in front of the value
    // bytes.
    ParamSpec pt{"@t", 0, 0x23, static_cast<uint32_t>(3 * n), 0, 0, 0, {}};
    ParamSpec pi{"@i", 0, 0x22, static_cast<uint32_t>(2 * n), 0, 0, 0, {}};
    // The loop runs once, to write both lengths low byte first: 100000 becomes a0 86 01 00 and
    // 50000 becomes 50 c3 00 00. They must be pushed before the data is appended.
    for (uint32_t v : {static_cast<uint32_t>(n)}) {
        for (int k = 0; k < 4; k++) pt.value.push_back(static_cast<uint8_t>(v >> (8 * k)));
        for (int k = 0; k < 4; k++) pi.value.push_back(static_cast<uint8_t>((v / 2) >> (8 * k)));
    }
    pt.value.insert(pt.value.end(), text.begin(), text.end());
    pi.value.insert(pi.value.end(), n / 2, 0xA5);
    Bytes p = paramTokens({pt, pi});
    // The parameter tokens follow the language token in the same request, so the statement and its
    // values arrive together.
    req.insert(req.end(), p.begin(), p.end());
    t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    t = c.query("set textsize 1000000 select t, i from lt order by k");
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    int rows = 0;
    for (const Token& r : t) {
        if (r.byte != 0xD1) continue;
        rows++;
        ASSERT_EQ(r.values.size(), 2u);
        for (std::size_t col = 0; col < 2; col++) {
            const Bytes& v = r.values[col];
            std::size_t want = col == 0 ? n : n / 2;
            // Pointer length byte, pointer, timestamp and data length take 29 bytes in front of
            // the data, so the text value is 100029 bytes and the image 50029. This check comes
            // first because the fixed offsets below rely on it.
            ASSERT_EQ(v.size(), 1 + 16 + 8 + 4 + want);
            EXPECT_EQ(v[0], 16);  // text pointer length
            // The length starts at offset 25, after 1 + 16 + 8 bytes. The top byte is widened to
            // unsigned before its shift, so a high bit can't overflow a signed int.
            uint32_t len = v[25] | (v[26] << 8) | (v[27] << 16) | (static_cast<uint32_t>(v[28]) << 24);
            EXPECT_EQ(len, want);
            EXPECT_EQ(v[29], col == 0 ? 'x' : 0xA5);
            EXPECT_EQ(v.back(), col == 0 ? 'x' : 0xA5);
        }
    }
    // One row came from inline literals and the other from parameters, so both ways of sending
    // must yield identical values.
    EXPECT_EQ(rows, 2);
    // The default text size cuts what goes out.
    t = c.query("set textsize 0 select t from lt where k = 1");
    const Token* row = findToken(t, 0xD1);
    ASSERT_NE(row, nullptr);
    // Setting the size to 0 brings back the default of 32768 instead of sending nothing, so the
    // value is 32797 bytes long although 100000 are stored.
    EXPECT_EQ(row->values[0].size(), 1 + 16 + 8 + 4 + 32768u);
}

// An unsigned bigint parameter above 2^63 - 1 is stored and read back
// whole, and compared by its value.
TEST_F(Datatypes, UnsignedBigintParameterAboveTheSignedRange)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query("create table ubp (u unsigned bigint not null)");
    Bytes req = languageToken("insert ubp values (@u) select count(*) from ubp where u = @u", 1);
    // The bytes are 2^64 - 2, low byte first. Read as a signed number they would be -2, so a lost
    // unsigned type would show in the comparison or the value.
    ParamSpec pu{"@u", 0, 0x43, 8, 0, 0, 0, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    Bytes p = paramTokens({pu});
    req.insert(req.end(), p.begin(), p.end());
    t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    // The insert sends no rows, so the first row token in the reply is the count. It must be 1,
    // which shows that the where clause matched the stored value.
    const Token* count = findToken(t, 0xD1);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->values[0], (Bytes{1, 0, 0, 0}));
    t = c.query("select u from ubp");
    const Token* row = findToken(t, 0xD1);
    ASSERT_NE(row, nullptr);
    // The column is not null, so the value is the bare eight bytes with no length in front.
    EXPECT_EQ(row->values[0], (Bytes{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

} // namespace

namespace {

// bigdatetime and bigtime go as BIGDATETIMEN (0xBB) and BIGTIMEN (0xBC), a
// length byte and an 8-byte count of microseconds, to a client whose login
// asks for them (request bits 93 and 94); to any other as datetime and time.
TEST_F(Datatypes, MicrosecondTypesGoAsThemselvesOnlyToAClientThatAsksForThem)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "secret";
    // The highest bits come first: the leading byte holds bits 88 to 95, and its 0x60 sets the
    // fifth and sixth above 88, which are 93 and 94.
    o.requestBitmap = "60 09 01 87 E9 08 01 BE 49 0C 22 16";
    std::vector<Token> t;
    ASSERT_TRUE(c.login(o, t));
    t = c.query("create table dtmicro (k int, a bigdatetime not null, b bigtime null) "
                "insert dtmicro values (1, '9999-12-31 23:59:59.999999', '23:59:59.999999') "
                "insert dtmicro values (2, '0001-01-01 00:00:00.000001', null) "
                "insert dtmicro values (3, '2000-01-01 00:00:00.123456', '00:00:00')");
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    // Bigdatetime counts from the start of year 0, so 0001-01-01 already stands at 366 days, or
    // 31622400000000 microseconds, and the extra microsecond makes the low byte 01. Bigtime counts
    // from midnight. A null is the single length byte 00, while midnight is 08 and eight zero
    // bytes.
    const char* const kWant[][2] = {
        {"08 ff 5f 8a 75 ce 20 61 04", "08 ff 5f d7 1d 14 00 00 00"},
        {"08 01 40 eb a9 c2 1c 00 00", "00"},
        {"08 40 c2 50 e4 c2 39 e0 00", "08 00 00 00 00 00 00 00 00"},
    };
    t = c.query("select a, b from dtmicro order by k");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 2u);
    EXPECT_EQ(fmt->columns[0].type, 0xBB);
    EXPECT_EQ(fmt->columns[0].userType, 189u);
    // The column is not null, yet its type still has a length byte, unlike datetime, whose type
    // changes with nullability.
    EXPECT_EQ(fmt->columns[0].status & 0x20, 0u);
    EXPECT_EQ(toHex(fmt->columns[0].lengthInfo), "08");
    EXPECT_EQ(fmt->columns[1].type, 0xBC);
    EXPECT_EQ(fmt->columns[1].userType, 190u);
    EXPECT_EQ(toHex(fmt->columns[1].lengthInfo), "08");
    std::size_t row = 0;
    for (const Token& k : t) {
        if (k.byte != 0xD1)
            continue;
        // Stops before an unexpected extra row would index past the end of kWant; the count after
        // the loop catches missing rows.
        ASSERT_LT(row, std::size(kWant));
        ASSERT_EQ(k.values.size(), 2u);
        EXPECT_EQ(toHex(k.values[0]), kWant[row][0]) << row;
        EXPECT_EQ(toHex(k.values[1]), kWant[row][1]) << row;
        ++row;
    }
    EXPECT_EQ(row, std::size(kWant));

    // A login without the bits: datetime (rounded to 1/300 s) and time.
    Client d;
    ASSERT_NO_FATAL_FAILURE(logIn(d, server->port()));
    t = d.query("select a, b from dtmicro where k = 3");
    fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 2u);
    EXPECT_EQ(fmt->columns[0].type, 0x3D);
    EXPECT_EQ(fmt->columns[1].type, 0x93);
    const Token* r = findToken(t, 0xD1);
    ASSERT_NE(r, nullptr);
    // The fraction .123456 times 300 is 37.04, so 37 (0x25) is sent after the day number 36524 (ac
    // 8e 00 00).
    EXPECT_EQ(toHex(r->values[0]), "ac 8e 00 00 25 00 00 00");
}

} // namespace

// A query the server keeps prepared answers with its table's shape as it is
// at each run: after its own session altered the table, and after another
// session made the table anew with other columns.
TEST_F(Datatypes, ARepeatedQueryAnswersWithTheTablesShapeOfTheMoment)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    // The query text is the same on each call, which is what lets a kept form be reused. Without a
    // format token the list stays empty, so a failed query shows up as a mismatch rather than a
    // null access.
    auto columnsOf = [](Client& client) {
        std::vector<Token> t = client.query("select * from shp");
        const Token* fmt = findToken(t, 0x61);  // ROWFMT2
        if (fmt == nullptr) fmt = findToken(t, 0xEE);
        std::vector<std::string> names;
        if (fmt != nullptr)
            for (const auto& col : fmt->columns) names.push_back(col.name);
        return names;
    };
    c.query("create table shp (a int)");
    c.query("insert shp values (1)");
    EXPECT_EQ(columnsOf(c), std::vector<std::string>{"a"});
    // The second run repeats the query with nothing changed, so a form kept from the first run is
    // in place before the table is altered.
    EXPECT_EQ(columnsOf(c), std::vector<std::string>{"a"});
    c.query("alter table shp add b int null");
    EXPECT_EQ(columnsOf(c), (std::vector<std::string>{"a", "b"}));
    Client other;
    ASSERT_NO_FATAL_FAILURE(logIn(other, server->port()));
    t = other.query("drop table shp");
    EXPECT_EQ(findToken(t, 0xE5), nullptr) << "drop refused";
    other.query("create table shp (x varchar(3), y int, z int)");
    other.query("insert shp values ('q', 2, 3)");
    // The first session did nothing between its runs, so the new names can only come from noticing
    // the other session's change.
    EXPECT_EQ(columnsOf(c), (std::vector<std::string>{"x", "y", "z"}));
    t = c.query("select * from shp");
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    c.query("drop table shp");
}

// The same after another session's changes made inside a condition and
// inside a procedure, not as statements of their own.
TEST_F(Datatypes, ARepeatedQueryFollowsTableChangesMadeInsideOtherStatements)
{
    Client c, other;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    ASSERT_NO_FATAL_FAILURE(logIn(other, server->port()));
    auto columnsOf = [&c]() {
        std::vector<Token> t = c.query("select * from shp_inner");
        const Token* fmt = findToken(t, 0x61) ? findToken(t, 0x61) : findToken(t, 0xEE);
        std::vector<std::string> names;
        if (fmt != nullptr)
            for (const auto& col : fmt->columns) names.push_back(col.name);
        return names;
    };
    other.query("create table shp_inner (a int)");
    EXPECT_EQ(columnsOf(), std::vector<std::string>{"a"});
    EXPECT_EQ(columnsOf(), std::vector<std::string>{"a"});
    // The condition is always true; it is there to make the drop a nested statement instead of one
    // at the top of the batch.
    t = other.query("if 1 = 1 drop table shp_inner");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << "drop refused";
    t = other.query("if 1 = 1 create table shp_inner (b int, c int)");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << "create refused";
    EXPECT_EQ(columnsOf(), (std::vector<std::string>{"b", "c"}));
    // Running it again gives the server a chance to keep the new shape, so the procedure below has
    // something to make stale.
    EXPECT_EQ(columnsOf(), (std::vector<std::string>{"b", "c"}));
    t = other.query("create procedure remake_inner as drop table shp_inner create table shp_inner (d int, e int, f int)");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << "procedure refused";
    // Creating the procedure changes no table; the drop and the create inside it happen here.
    t = other.query("exec remake_inner");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << "procedure failed";
    EXPECT_EQ(columnsOf(), (std::vector<std::string>{"d", "e", "f"}));
    other.query("drop procedure remake_inner");
    other.query("drop table shp_inner");
}

// What the server keeps of a table's columns between statements (their
// types, and the types of a column name met as an operand) follows another
// session's new table of the same name: its column types, and a comparison
// with a string that the int column refused and the varchar column takes.
TEST_F(Datatypes, KeptColumnTypesFollowAnotherSessionsNewTable)
{
    Client c, other;
    std::vector<Token> t;
    ASSERT_TRUE(c.connect(server->port()));
    ASSERT_TRUE(c.login(t));
    ASSERT_TRUE(other.connect(server->port()));
    ASSERT_TRUE(other.login(t));
    // Returns -1 when there is no column format, a value that can't equal an expected type byte.
    auto typeOf = [&c]() {
        std::vector<Token> t = c.query("select v from kept_types");
        const Token* fmt = findToken(t, 0x61) ? findToken(t, 0x61) : findToken(t, 0xEE);
        return fmt != nullptr && !fmt->columns.empty() ? static_cast<int>(fmt->columns[0].type) : -1;
    };
    other.query("create table kept_types (v int)");
    other.query("insert kept_types values (7)");
    // The second round meets whatever the server kept from the first, so both the type and the
    // refusal must hold on repeat.
    for (int run = 0; run < 2; run++) {
        EXPECT_EQ(typeOf(), 0x38) << run;  // int
        t = c.query("select v from kept_types where v = 'abc'");
        const Token* m = findToken(t, 0xE5);
        ASSERT_NE(m, nullptr) << run;
        EXPECT_EQ(m->msgNumber, 257) << run;
    }
    t = other.query("drop table kept_types");
    EXPECT_EQ(findToken(t, 0xE5), nullptr);
    other.query("create table kept_types (v varchar(10))");
    other.query("insert kept_types values ('abc')");
    EXPECT_EQ(typeOf(), 0x27);  // varchar
    // The same text that gave message 257 must now run and find the row, so the operand's type has
    // to be worked out afresh, not just the result column's.
    t = c.query("select v from kept_types where v = 'abc'");
    EXPECT_EQ(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(countTokens(t, 0xD1), 1);
    other.query("drop table kept_types");
}
