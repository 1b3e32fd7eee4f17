// Column values and parameters through the unixODBC Driver Manager against
// the project's test server, where a conversion meets ODBC's rules at its
// edges: long binary values as wide hex text, non-character values read in
// pieces, the numeric structure at the ARD's (for an output parameter the
// APD's) precision and scale, a time parameter with more fraction digits
// than the server's time holds, procedure output and input/output
// parameters of every type against the column read, wide text read as
// SQL_C_DEFAULT in pieces, and numbers read as interval C types.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer({});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybconv", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
    });
    return *ini;
}

// A server without the microsecond datatypes.
TestServer& plainServer()
{
    static TestServer* s = startSuiteServer({"--refuse-cap", "bigtime,bigdatetime"});
    return *s;
}

OdbcIniFixture& plainConfiguration()
{
    static OdbcIniFixture* ini = suiteConfiguration(plainServer(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybconvplain", {address, "DescribeUTF8AsUnicode = 0"});
    });
    return *ini;
}

// The same server for the suite that keeps time fractions (each suite stops
// its own server at its end).
TestServer& fractionsServer()
{
    static TestServer* s = startSuiteServer({"--refuse-cap", "bigtime,bigdatetime"});
    return *s;
}

OdbcIniFixture& fractionsConfiguration()
{
    static OdbcIniFixture* ini = suiteConfiguration(fractionsServer(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybconvfractions", {address, "DescribeUTF8AsUnicode = 0", "TruncateTimeTypeFractions = 0"});
    });
    return *ini;
}

std::string firstState(SQLHSTMT s)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR message[512];
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, message, sizeof message, &length)))
        return "";
    return reinterpret_cast<char*>(state);
}

// UTF-16 units of ASCII text as narrow text.
std::string narrowed(const char* bytes, std::size_t units)
{
    std::string s;
    for (std::size_t k = 0; k < units; ++k) {
        char16_t u;
        std::memcpy(&u, bytes + 2 * k, 2);
        s.push_back(static_cast<char>(u));
    }
    return s;
}

// One column of the current row read in pieces of a buffer of `size` bytes
// until SQL_SUCCESS: the pieces joined, each call's return code, first
// SQLSTATE and length, and what the call after the last answers.
struct Pieces {
    std::string text;
    std::string trace;   // "rc/state/length " per call
    SQLRETURN after = SQL_ERROR;
    bool ended = false;
};
Pieces readPieces(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN size)
{
    Pieces p;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 8);
    const std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    for (int call = 0; call < 200; ++call) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(s, column, cType, buffer.data(), size, &length);
        p.trace += std::to_string(rc) + "/" + firstState(s) + "/" + std::to_string(length) + " ";
        if (!SQL_SUCCEEDED(rc))
            return p;
        // The piece ends at its terminator (a piece of hex text may stop
        // short of the buffer's room).
        std::size_t room = static_cast<std::size_t>(size) / unit - 1;
        std::size_t units = 0;
        while (units < room && (buffer[unit * units] != 0 || (unit == 2 && buffer[unit * units + 1] != 0)))
            ++units;
        p.text += unit == 2 ? narrowed(buffer.data(), units) : std::string(buffer.data(), units);
        if (rc == SQL_SUCCESS) {
            SQLLEN after = -7;
            p.after = SQLGetData(s, column, cType, buffer.data(), size, &after);
            p.ended = true;
            return p;
        }
    }
    return p;
}

class SybConversion : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override
    {
        openSuite("sybconv");
    }
    // Runs a query and fetches its first row on stmt.
    void firstRow(const std::string& sql)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << sql << ": " << diagnostics();
    }
};

// A varbinary value of more than 32 bytes as SQL_C_WCHAR: every digit right
// (the sanitizer build also checks the conversion's own buffers), whole and
// in pieces.
TEST_F(SybConversion, LongBinaryValuesAsWideHexText)
{
    ok("create table hexw (v varbinary(120) not null)");
    std::string hex;
    for (int k = 0; k < 100; ++k) {
        static const char digits[] = "0123456789ABCDEF";
        const int b = (k * 37 + 11) & 255;
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    ok("insert into hexw values (0x" + hex + ")");
    firstRow("select v from hexw");
    std::vector<char> wide(1024);
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, wide.data(), static_cast<SQLLEN>(wide.size()), &length), SQL_SUCCESS)
        << diagnostics();
    EXPECT_EQ(length, 400);
    EXPECT_EQ(narrowed(wide.data(), 200), hex);
    firstRow("select v from hexw");
    Pieces p = readPieces(stmt, 1, SQL_C_WCHAR, 2 * 37 + 2);
    EXPECT_TRUE(p.ended) << p.trace;
    EXPECT_EQ(p.text, hex) << p.trace;
    EXPECT_EQ(p.after, SQL_NO_DATA);
}

// Binary values read as hex text in pieces, into buffers of every size from
// one digit's room up, odd byte counts for UTF-16 among them: each piece
// is whole characters ended by a whole terminator, fills its room but for
// a byte's first digit left for the next piece, reports with 01004 the
// digits that remain, and the pieces join into the whole text: no digit
// lost or doubled. A long image of several megabytes goes whole through
// large pieces.
TEST_F(SybConversion, BinaryReadAsHexInPiecesOfEveryBufferSize)
{
    ok("create table hexpieces (k int not null, v image null, b varbinary(255) null)");
    auto bytesOf = [](std::size_t n) {
        std::vector<unsigned char> b(n);
        for (std::size_t k = 0; k < n; ++k)
            b[k] = static_cast<unsigned char>((k * 37 + 11) ^ (k >> 8));
        return b;
    };
    const std::vector<std::size_t> sizes = {1, 37, 3000, 3 * 1024 * 1024 + 7};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<unsigned char> b = bytesOf(sizes[i]);
        SQLINTEGER key = static_cast<SQLINTEGER>(i);
        SQLLEN length = static_cast<SQLLEN>(b.size());
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, b.size(), 0, b.data(), length,
                         &length);
        // The short values in a varbinary as well (read apart from image).
        SQLLEN shortLength = b.size() <= 255 ? length : SQL_NULL_DATA;
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 255, 0, b.data(), length,
                         &shortLength);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("insert into hexpieces values (?, ?, ?)"))) << diagnostics();
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string hex;
        hex.reserve(2 * sizes[i]);
        for (unsigned char c : bytesOf(sizes[i])) {
            static const char digits[] = "0123456789ABCDEF";
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        const bool large = sizes[i] > 100000;
        std::vector<SQLLEN> buffers = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 77, 1001};
        if (large)
            buffers = {65535, 65536 + 3, 1000001};
        for (const char* column : {"v", "b"}) {
            if (sizes[i] > 255 && column[0] == 'b')
                continue;
            for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
                const std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
                for (SQLLEN size : buffers) {
                    // Whole units of the buffer, the terminator's among them.
                    const std::size_t room = static_cast<std::size_t>(size) / unit;
                    if (room < 2)
                        continue;
                    SCOPED_TRACE(std::string(column) + ": " + std::to_string(sizes[i]) + " bytes as " +
                                 (unit == 2 ? "wide" : "narrow") + " hex in buffers of " + std::to_string(size));
                    firstRow(std::string("select ") + column + " from hexpieces where k = " + std::to_string(i));
                    std::vector<char> buffer(static_cast<std::size_t>(size) + 8);
                    std::string joined;
                    joined.reserve(hex.size());
                    bool ended = false;
                    for (std::size_t call = 0; call <= hex.size() && !ended; ++call) {
                        std::fill(buffer.begin(), buffer.end(), '#');
                        SQLLEN got = -7;
                        const SQLRETURN rc = SQLGetData(stmt, 1, cType, buffer.data(), size, &got);
                        const std::size_t left = hex.size() - joined.size();
                        ASSERT_EQ(got, static_cast<SQLLEN>(left * unit)) << "call " << call;
                        const std::size_t fits = room - 1;
                        // The digits a piece holds: all that fit, less a byte's
                        // first digit when more than one fits.
                        std::size_t want = std::min(left, fits);
                        if (want < left && want > 1 && (joined.size() + want) % 2 != 0)
                            --want;
                        if (want < left) {
                            ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << "call " << call;
                            EXPECT_EQ(firstState(stmt), "01004");
                        } else {
                            ASSERT_EQ(rc, SQL_SUCCESS) << "call " << call << " " << firstState(stmt);
                            ended = true;
                        }
                        const std::string piece =
                            unit == 2 ? narrowed(buffer.data(), want) : std::string(buffer.data(), want);
                        ASSERT_EQ(piece, hex.substr(joined.size(), want)) << "call " << call;
                        ASSERT_EQ(std::string(buffer.data() + want * unit, unit), std::string(unit, '\0'))
                            << "call " << call << ": no whole terminator after the piece";
                        // Nothing is written past the last whole unit.
                        for (std::size_t k = room * unit; k < buffer.size(); ++k)
                            ASSERT_EQ(buffer[k], '#') << "call " << call << " byte " << k;
                        joined += piece;
                    }
                    EXPECT_TRUE(ended);
                    EXPECT_EQ(joined.size(), hex.size());
                    EXPECT_TRUE(joined == hex);
                    SQLLEN after = -7;
                    EXPECT_EQ(SQLGetData(stmt, 1, cType, buffer.data(), size, &after), SQL_NO_DATA);
                }
            }
        }
    }
}

// Numbers, money and dates read as text into buffers that cut them: the
// rest of the text on each next call with the length that remains, 01004
// until the last piece, then SQL_NO_DATA; the pieces join into the whole
// text. A first piece too short for the whole digits is 22003.
TEST_F(SybConversion, NonCharacterValuesReadInPiecesEnd)
{
    ok("create table pieces (n numeric(38,19) not null, m money not null, f float not null, r real not null,"
       " d datetime not null, bd bigdatetime not null, bt bigtime not null)");
    ok("insert into pieces values (12345.6789012345678901234, 922337203685477.5807, 0.333333333333333, 0.5,"
       " '2026-12-19 18:30:00.500', '2026-12-19 18:30:00.123456', '18:30:00.654321')");
    struct Case {
        SQLUSMALLINT column;
        const char* whole;
    } cases[] = {
        {1, "12345.6789012345678901234"},
        {2, "922337203685477.5807"},
        {3, ".333333333333333"},
        {4, ".5"},
        {5, "2026-12-19 18:30:00.500"},
        {6, "2026-12-19 18:30:00.123456"},
        {7, "18:30:00.654321"},
    };
    for (const Case& c : cases) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
            const SQLLEN whole = static_cast<SQLLEN>(std::strlen(c.whole));
            // Room for the part before the fraction and one more character,
            // then for the whole text.
            const SQLLEN uncut = static_cast<SQLLEN>(std::strcspn(c.whole, "."));
            for (SQLLEN chars : {uncut + 2, uncut + 3, whole + 1}) {
                SCOPED_TRACE(std::string(c.whole) + " as " + (unit == 2 ? "wide" : "narrow") + " in " +
                             std::to_string(chars));
                firstRow("select n, m, f, r, d, bd, bt from pieces");
                for (SQLUSMALLINT before = 1; before < c.column; ++before) {
                    char skip[128];
                    SQLLEN skipped = 0;
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, before, SQL_C_CHAR, skip, sizeof skip, &skipped)));
                }
                Pieces p = readPieces(stmt, c.column, cType, chars * unit);
                EXPECT_TRUE(p.ended) << p.trace;
                EXPECT_EQ(p.text, c.whole) << p.trace;
                EXPECT_EQ(p.after, SQL_NO_DATA) << p.trace;
                // The first call reports the whole length, each next one
                // what remains.
                const std::string first = (chars > whole ? "0//" : "1/01004/") + std::to_string(whole * unit);
                EXPECT_EQ(p.trace.substr(0, first.size()), first) << p.trace;
            }
        }
    }
    // Too short for the whole digits: out of range, nothing delivered.
    firstRow("select n from pieces");
    char small[5];
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, small, sizeof small, &length), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "22003");
}

// SQL_C_NUMERIC by SQLGetData and by SQLBindCol takes the ARD's precision
// and scale: ODBC's defaults (scale 0) unless the application set others on
// the record, with 01S07 where fraction digits are cut and 22003 where the
// whole digits do not fit.
TEST_F(SybConversion, NumericStructureTakesTheArdPrecisionAndScale)
{
    ok("create table nums (k int not null, v numeric(38,19) not null)");
    ok("insert into nums values (1, 10)");
    ok("insert into nums values (2, 2.50)");
    ok("insert into nums values (3, -123.125)");
    struct Case {
        int key;
        SQLSMALLINT precision, scale;   // the ARD's; 0/0: not set
        SQLRETURN rc;
        const char* state;
        int sign, outScale;
        long long val;
    } cases[] = {
        {1, 0, 0, SQL_SUCCESS, "", 1, 0, 10},
        {2, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", 1, 0, 2},
        {3, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", 0, 0, 123},
        {1, 10, 2, SQL_SUCCESS, "", 1, 2, 1000},
        {2, 10, 2, SQL_SUCCESS, "", 1, 2, 250},
        {3, 10, 2, SQL_SUCCESS_WITH_INFO, "01S07", 0, 2, 12312},
        {3, 20, 5, SQL_SUCCESS, "", 0, 5, 12312500},
        {3, 3, 1, SQL_ERROR, "22003", 0, 0, 0},
    };
    auto valOf = [](const SQL_NUMERIC_STRUCT& n) {
        long long v = 0;
        for (int k = 7; k >= 0; --k)
            v = v * 256 + n.val[k];
        return v;
    };
    for (const Case& c : cases) {
        for (int path = 0; path < 3; ++path) {
            SCOPED_TRACE("row " + std::to_string(c.key) + " precision " + std::to_string(c.precision) + " scale " +
                         std::to_string(c.scale) + (path == 0 ? " get-data" : path == 1 ? " ARD type" : " bound"));
            if (path == 0 && c.precision != 0)
                continue;   // SQLGetData's own SQL_C_NUMERIC has the defaults
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
            SQL_NUMERIC_STRUCT n{};
            SQLLEN length = 0;
            SQLHDESC ard = SQL_NULL_HDESC;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr)));
            if (path == 2) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_NUMERIC, &n, sizeof n, &length)));
            } else if (path == 1) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE,
                                                          reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0)));
            }
            if (c.precision != 0) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ard, 1, SQL_DESC_PRECISION,
                                                          reinterpret_cast<SQLPOINTER>(SQLLEN{c.precision}), 0)));
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ard, 1, SQL_DESC_SCALE,
                                                          reinterpret_cast<SQLPOINTER>(SQLLEN{c.scale}), 0)));
                if (path == 2) {
                    ASSERT_TRUE(SQL_SUCCEEDED(
                        SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, static_cast<SQLPOINTER>(&n), 0)));
                }
            }
            ASSERT_TRUE(SQL_SUCCEEDED(exec("select v from nums where k = " + std::to_string(c.key))))
                << diagnostics();
            SQLRETURN rc = SQLFetch(stmt);
            if (path != 2) {
                ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
                rc = SQLGetData(stmt, 1, path == 0 ? SQL_C_NUMERIC : SQL_ARD_TYPE, &n, sizeof n, &length);
            }
            EXPECT_EQ(rc, c.rc) << diagnostics();
            EXPECT_EQ(firstState(stmt), c.state) << diagnostics();
            if (c.rc == SQL_ERROR)
                continue;
            EXPECT_EQ(n.precision, c.precision != 0 ? c.precision : 38);
            EXPECT_EQ(n.scale, c.outScale);
            EXPECT_EQ(n.sign, c.sign);
            EXPECT_EQ(valOf(n), c.val);
        }
    }
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// An output parameter into SQL_C_NUMERIC takes the APD record's precision
// and scale: SQLBindParameter's DecimalDigits (ODBC's default precision),
// or what SQLSetDescField set on the record; 01S07 where fraction digits
// are cut, 22003 where the whole digits do not fit.
TEST_F(SybConversion, NumericOutputParameterTakesTheApdPrecisionAndScale)
{
    ok("create table numo (k int not null, v numeric(38,19) not null)");
    ok("insert into numo values (1, 10)");
    ok("insert into numo values (2, 2.50)");
    ok("insert into numo values (3, -123.125)");
    ok("create procedure numo_get @k int, @v numeric(38,19) output as select @v = v from numo where k = @k");
    struct Case {
        int key;
        SQLSMALLINT digits;             // SQLBindParameter's DecimalDigits
        SQLSMALLINT precision, scale;   // set on the APD record; 0/0: not set
        SQLRETURN rc;
        const char* state;
        int sign, outPrecision, outScale;
        long long val;
    } cases[] = {
        {1, 0, 0, 0, SQL_SUCCESS, "", 1, 38, 0, 10},
        {2, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", 1, 38, 0, 2},
        {2, 2, 0, 0, SQL_SUCCESS, "", 1, 38, 2, 250},
        {3, 2, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", 0, 38, 2, 12312},
        {1, 5, 0, 0, SQL_SUCCESS, "", 1, 38, 5, 1000000},
        {3, 0, 20, 5, SQL_SUCCESS, "", 0, 20, 5, 12312500},
        {3, 0, 3, 1, SQL_ERROR, "22003", 0, 0, 0, 0},
    };
    auto valOf = [](const SQL_NUMERIC_STRUCT& n) {
        long long v = 0;
        for (int k = 7; k >= 0; --k)
            v = v * 256 + n.val[k];
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.key) + " digits " + std::to_string(c.digits) + " precision " +
                     std::to_string(c.precision) + " scale " + std::to_string(c.scale));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLINTEGER key = c.key;
        SQL_NUMERIC_STRUCT n{};
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38,
                                                   c.digits, &n, sizeof n, &length)));
        if (c.precision != 0) {
            SQLHDESC apd = SQL_NULL_HDESC;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr)));
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLSetDescField(apd, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(SQLLEN{c.precision}), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLSetDescField(apd, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(SQLLEN{c.scale}), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, static_cast<SQLPOINTER>(&n), 0)));
        }
        SQLRETURN rc = exec("{call numo_get(?, ?)}");
        while (rc == SQL_SUCCESS && SQLMoreResults(stmt) == SQL_SUCCESS) {
        }
        EXPECT_EQ(rc, c.rc) << diagnostics();
        EXPECT_EQ(firstState(stmt), c.state) << diagnostics();
        if (c.rc == SQL_ERROR)
            continue;
        EXPECT_EQ(length, static_cast<SQLLEN>(sizeof n));
        EXPECT_EQ(n.precision, c.outPrecision);
        EXPECT_EQ(n.scale, c.outScale);
        EXPECT_EQ(n.sign, c.sign);
        EXPECT_EQ(valOf(n), c.val);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// Text read as SQL_C_TYPE_TIME: a time literal, or a timestamp literal
// whose time part is taken (01S07 for a fraction the structure drops); a
// date alone, or a timestamp cut short, holds no time: 22018.
TEST_F(SybConversion, TextReadAsATimeHoldsATime)
{
    struct Case {
        const char* text;
        SQLRETURN rc;
        const char* state;
        SQLUSMALLINT hour, minute, second;
    } cases[] = {
        {"12:34:56", SQL_SUCCESS, "", 12, 34, 56},
        {"2020-01-02 12:34:56", SQL_SUCCESS, "", 12, 34, 56},
        {" 2020-01-02 12:34:56.5 ", SQL_SUCCESS_WITH_INFO, "01S07", 12, 34, 56},
        {"2020-01-02", SQL_ERROR, "22018", 0, 0, 0},
        {"2020-01-02 12:34", SQL_ERROR, "22018", 0, 0, 0},
        {"2020-01-02 1", SQL_ERROR, "22018", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        firstRow(std::string("select convert(varchar(30), '") + c.text + "')");
        SQL_TIME_STRUCT t{99, 99, 99};
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_TYPE_TIME, &t, sizeof t, &length), c.rc) << diagnostics();
        EXPECT_EQ(firstState(stmt), c.state);
        if (c.rc != SQL_ERROR) {
            EXPECT_EQ(t.hour, c.hour);
            EXPECT_EQ(t.minute, c.minute);
            EXPECT_EQ(t.second, c.second);
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Text read as a timestamp: a date alone is midnight, a text that ends at a
// field's end takes zeros for the rest, and a text cut inside a field is
// refused (22018), never filled into another time.
TEST_F(SybConversion, TextReadAsATimestampIsCutOnlyAtAFieldsEnd)
{
    struct Case {
        const char* text;
        SQLRETURN rc;
        SQLUSMALLINT hour, minute, second;
    } cases[] = {
        {"2020-01-02", SQL_SUCCESS, 0, 0, 0},           {"2020-01-02 12", SQL_SUCCESS, 12, 0, 0},
        {"2020-01-02 12:34", SQL_SUCCESS, 12, 34, 0},   {"2020-01-02 12:34:56", SQL_SUCCESS, 12, 34, 56},
        {"2020-01-02 1", SQL_ERROR, 0, 0, 0},           {"2020-01-02 12:3", SQL_ERROR, 0, 0, 0},
        {"2020-01-02 12:34:5", SQL_ERROR, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        firstRow(std::string("select convert(varchar(30), '") + c.text + "')");
        SQL_TIMESTAMP_STRUCT t{};
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &length), c.rc) << diagnostics();
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(firstState(stmt), "22018");
        } else {
            EXPECT_EQ(t.year, 2020);
            EXPECT_EQ(t.hour, c.hour);
            EXPECT_EQ(t.minute, c.minute);
            EXPECT_EQ(t.second, c.second);
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
}

class SybConversionPlain : public ServerSuiteTest<plainServer, plainConfiguration> {
protected:
    void SetUp() override { openSuite("sybconvplain"); }
};

// Against a server without the microsecond types, a time parameter of six
// fraction digits is cut to what the time holds, with 01S07, as a
// timestamp's fraction is: under the default TruncateTimeTypeFractions the
// driver's time has no fraction, and the row keeps the whole seconds.
TEST_F(SybConversionPlain, TimeParameterFractionIsCutToTheServersTime)
{
    ok("create table tp (k int not null, t time null)");
    SQL_TIME_STRUCT time{12, 34, 56};
    SQLLEN timeLength = sizeof time;
    char timeText[] = "12:34:56.123456";
    SQLLEN textLength = SQL_NTS;
    struct Case {
        int key;
        SQLSMALLINT cType;
        void* value;
        SQLLEN* length;
        const char* stored;
        const char* state;
    } cases[] = {
        {1, SQL_C_CHAR, timeText, &textLength, "12:34:56.0", "01S07"},
        {2, SQL_C_CHAR, timeText, &textLength, "12:34:56.0", "01S07"},
        {3, SQL_C_TYPE_TIME, &time, &timeLength, "12:34:56.0", ""},
        {4, SQL_C_TYPE_TIME, &time, &timeLength, "12:34:56.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string insert = "insert into tp values (" + std::to_string(c.key) + ", ?)";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, SQL_TYPE_TIME, 15, 6, c.value,
                                                   0, c.length)));
        // Prepared, and executed directly.
        SQLRETURN rc = c.key % 2 != 0 ? (OdbcHandles::prepare(stmt, insert) == SQL_SUCCESS ? SQLExecute(stmt) : SQL_ERROR)
                                      : exec(insert);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
        EXPECT_EQ(firstState(stmt), c.state) << diagnostics();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select k, convert(varchar(8), t, 108), datepart(ms, t) from tp order by k"))) << diagnostics();
    for (const Case& c : cases) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(2) + "." + text(3), c.stored) << c.key;
    }
}

class SybConversionFractions : public ServerSuiteTest<fractionsServer, fractionsConfiguration> {
protected:
    void SetUp() override { openSuite("sybconvfractions"); }
};

// With TruncateTimeTypeFractions 0 the server's time keeps the fraction to
// its 1/300 s: six digits are rounded to it with 01S07, milliseconds go as
// they are.
TEST_F(SybConversionFractions, TimeParameterFractionIsRoundedToTheServersTicks)
{
    ok("create table tpf (k int not null, t time null)");
    struct Case {
        int key;
        const char* value;
        const char* state;
        const char* stored;
    } cases[] = {
        {1, "12:34:56.123456", "01S07", "12:34:56.123"},
        {2, "12:34:56.5", "", "12:34:56.500"},
    };
    for (const Case& c : cases) {
        char value[32];
        std::strcpy(value, c.value);
        SQLLEN length = SQL_NTS;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIME, 15, 6, value, 0, &length)));
        EXPECT_TRUE(SQL_SUCCEEDED(exec("insert into tpf values (" + std::to_string(c.key) + ", ?)"))) << diagnostics();
        EXPECT_EQ(firstState(stmt), c.state) << c.value;
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select convert(varchar(8), t, 108), datepart(ms, t) from tpf order by k")));
    for (const Case& c : cases) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        EXPECT_EQ(text(1) + "." + text(2), c.stored) << c.value;
    }
}

} // namespace

namespace {

// A value of every server type as a procedure's output parameter, and as
// its input/output parameter given back what was read, into every C type:
// each gives what reading the same value as a column gives (the return
// code's kind, the SQLSTATE, the length and the bytes). A numeric
// structure is read at the precision and scale the parameter's binding
// gives it. An approximate C type goes back into an exact column only
// approximately, so it is read back from real and float alone. (bigdatetime
// is left out: the test server holds a procedure's bigdatetime variables
// to datetime's ticks.)
struct ProcType {
    const char* name;   // also the procedure's suffix
    const char* type;
    const char* literal;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
};
const ProcType kProcTypes[] = {
    {"bit", "bit", "1", SQL_BIT, 1, 0},
    {"ti", "tinyint", "255", SQL_TINYINT, 3, 0},
    {"si", "smallint", "-32768", SQL_SMALLINT, 5, 0},
    {"i", "int", "-2147483648", SQL_INTEGER, 10, 0},
    {"bi", "bigint", "-9223372036854775808", SQL_BIGINT, 19, 0},
    {"usi", "unsigned smallint", "65535", SQL_SMALLINT, 5, 0},
    {"ui", "unsigned int", "4294967295", SQL_INTEGER, 10, 0},
    {"ubi", "unsigned bigint", "18446744073709551615", SQL_BIGINT, 20, 0},
    {"n", "numeric(38,10)", "-1234567890123456789012345678.0123456789", SQL_NUMERIC, 38, 10},
    {"d", "decimal(10,2)", "12345678.99", SQL_DECIMAL, 10, 2},
    {"m", "money", "922337203685477.5807", SQL_DECIMAL, 19, 4},
    {"sm", "smallmoney", "-214748.3648", SQL_DECIMAL, 10, 4},
    {"r", "real", "3.5", SQL_REAL, 24, 0},
    {"f", "float", "-1.5e300", SQL_DOUBLE, 53, 0},
    {"dt", "datetime", "'9999-12-31 23:59:59.996'", SQL_TYPE_TIMESTAMP, 23, 3},
    {"sdt", "smalldatetime", "'2079-06-06 23:59'", SQL_TYPE_TIMESTAMP, 16, 0},
    {"da", "date", "'9999-12-31'", SQL_TYPE_DATE, 10, 0},
    {"tm", "time", "'23:59:59'", SQL_TYPE_TIME, 8, 0},
    {"c", "char(10)", "'abcdefghij'", SQL_CHAR, 10, 0},
    {"vc", "varchar(20)", "'12.5'", SQL_VARCHAR, 20, 0},
    {"uc", "unichar(5)", "'h\xc3\xa9'", SQL_WCHAR, 5, 0},
    {"uv", "univarchar(20)", "'2000-02-29'", SQL_WVARCHAR, 20, 0},
    {"vb", "varbinary(8)", "0x0102", SQL_VARBINARY, 8, 0},
};
const SQLSMALLINT kProcCTypes[] = {SQL_C_CHAR,   SQL_C_WCHAR,   SQL_C_BIT,     SQL_C_STINYINT,  SQL_C_UTINYINT,
                                   SQL_C_SSHORT, SQL_C_USHORT,  SQL_C_SLONG,   SQL_C_ULONG,     SQL_C_SBIGINT,
                                   SQL_C_UBIGINT, SQL_C_FLOAT,  SQL_C_DOUBLE,  SQL_C_NUMERIC,   SQL_C_BINARY,
                                   SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_DEFAULT};

// What one read gave.
struct Read {
    int kind = 0;   // 0 success, 1 with information, 2 error
    std::string state;
    SQLLEN length = 0;
    std::string bytes;
};
std::string describe(const Read& r)
{
    std::string hex;
    for (unsigned char b : r.bytes) {
        static const char d[] = "0123456789abcdef";
        hex.push_back(d[b >> 4]);
        hex.push_back(d[b & 15]);
    }
    return std::to_string(r.kind) + "/" + r.state + "/" + std::to_string(r.length) + "/" + hex;
}
Read readOf(SQLRETURN rc, SQLHSTMT s, SQLLEN length, const char* buffer)
{
    Read r;
    r.kind = rc == SQL_SUCCESS ? 0 : rc == SQL_SUCCESS_WITH_INFO ? 1 : 2;
    r.state = r.kind == 0 ? "" : firstState(s);
    r.length = r.kind == 2 ? 0 : length;
    if (r.kind != 2 && length > 0)
        r.bytes.assign(buffer, static_cast<std::size_t>(std::min<SQLLEN>(length, 64)));
    return r;
}

TEST_F(SybConversion, ProcedureParametersOfEveryTypeGiveWhatAColumnReadGives)
{
    for (const ProcType& t : kProcTypes) {
        ok(std::string("create procedure pout_") + t.name + " @o " + t.type + " output as select @o = convert(" +
           t.type + ", " + t.literal + ")");
        ok(std::string("create procedure pio_") + t.name + " @io " + t.type + " output as select @io = @io");
        for (SQLSMALLINT c : kProcCTypes) {
            SCOPED_TRACE(std::string(t.type) + " C type " + std::to_string(c));
            // The reference: the value read as a column.
            char buffer[72] = {};
            SQLLEN length = 0;
            firstRow(std::string("select convert(") + t.type + ", " + t.literal + ")");
            SQLSMALLINT named = c;
            if (c == SQL_C_NUMERIC) {
                SQLHDESC ard = SQL_NULL_HDESC;
                SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
                SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQLLEN{SQL_C_NUMERIC}), 0);
                SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(SQLLEN{38}), 0);
                SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(SQLLEN{t.digits}), 0);
                named = SQL_ARD_TYPE;
            }
            const SQLRETURN got = SQLGetData(stmt, 1, named, buffer, 64, &length);
            const Read column = readOf(got, stmt, length, buffer);
            SQLFreeStmt(stmt, SQL_CLOSE);
            if (column.state == "07006")
                continue;   // no conversion between the two
            // The procedure called with the parameter bound to value (and
            // its length), as the column's read gave them.
            auto call = [&](SQLSMALLINT io, const std::string& procedure, char* value, SQLLEN* valueLength) {
                SQLFreeStmt(stmt, SQL_RESET_PARAMS);
                SQLRETURN rc =
                    SQLBindParameter(stmt, 1, io, c, t.sqlType, t.size, t.digits, value, 64, valueLength);
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
                rc = exec("{call " + procedure + t.name + "(?)}");
                while (rc == SQL_SUCCESS && SQLMoreResults(stmt) == SQL_SUCCESS) {
                }
                const Read got = readOf(rc, stmt, *valueLength, value);
                EXPECT_EQ(describe(got), describe(column)) << procedure << " " << diagnostics();
                SQLFreeStmt(stmt, SQL_CLOSE);
            };
            // Output only.
            char out[72] = {};
            SQLLEN outLength = 0;
            call(SQL_PARAM_OUTPUT, "pout_", out, &outLength);
            // Input/output: what was read whole goes in and comes back.
            const bool approximate = c == SQL_C_FLOAT || c == SQL_C_DOUBLE;
            if (column.kind != 0 || (approximate && t.sqlType != SQL_REAL && t.sqlType != SQL_DOUBLE))
                continue;
            // Bytes bound as binary or as the default C type are the signed
            // C type of the parameter's SQL type: an unsigned value past its
            // range goes as a negative number, which the unsigned parameter
            // refuses as the server does (247).
            if ((c == SQL_C_BINARY || c == SQL_C_DEFAULT) && std::strncmp(t.type, "unsigned", 8) == 0 && length > 0 &&
                static_cast<signed char>(buffer[length - 1]) < 0)
                continue;
            char io[72] = {};
            std::memcpy(io, buffer, sizeof io);
            SQLLEN ioLength = length;
            call(SQL_PARAM_INPUT_OUTPUT, "pio_", io, &ioLength);
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

} // namespace

namespace {

// A wide column read as SQL_C_DEFAULT (SQL_C_WCHAR) in pieces into an odd
// buffer length: each piece holds whole UTF-16 units, as SQL_C_WCHAR
// named itself does, and the pieces join into the text.
TEST_F(SybConversion, WideTextReadAsDefaultInPiecesCutsWholeUnits)
{
    ok("create table wdef (v univarchar(10) not null)");
    ok("insert into wdef values ('abcd')");
    const std::string whole("a\0b\0c\0d\0", 8);
    for (SQLSMALLINT named : {SQL_C_DEFAULT, SQL_C_WCHAR}) {
        SCOPED_TRACE("C type " + std::to_string(named));
        firstRow("select v from wdef");
        std::string joined;
        for (int call = 0; call < 10; ++call) {
            char b[8] = {};
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 1, named, b, 5, &length);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
            EXPECT_EQ(length, static_cast<SQLLEN>(whole.size() - joined.size()));
            // Room for one unit and the terminator: never half a unit.
            const std::size_t piece = rc == SQL_SUCCESS ? whole.size() - joined.size() : 2;
            EXPECT_EQ(std::string(b + piece, 2), std::string(2, '\0'));
            joined += std::string(b, piece);
            if (rc == SQL_SUCCESS)
                break;
        }
        EXPECT_EQ(joined, whole);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace

namespace {

// Numbers read into the single-field interval C types: the whole number of
// days (a fraction cut with 01S07), or of seconds with their fraction (in
// nanoseconds, as the driver's intervals hold it); the extremes of
// smallint and int among them.
TEST_F(SybConversion, NumbersReadAsSingleFieldIntervals)
{
    struct Case {
        const char* expression;
        SQLSMALLINT cType;
        const char* state;
        bool negative;
        SQLUINTEGER value, fraction;
    } cases[] = {
        {"convert(smallint, -32768)", SQL_C_INTERVAL_DAY, "", true, 32768, 0},
        {"convert(smallint, -32768)", SQL_C_INTERVAL_SECOND, "", true, 32768, 0},
        {"convert(int, -2147483648)", SQL_C_INTERVAL_DAY, "", true, 2147483648u, 0},
        {"convert(int, -2147483648)", SQL_C_INTERVAL_SECOND, "", true, 2147483648u, 0},
        {"convert(bigint, -1)", SQL_C_INTERVAL_DAY, "", true, 1, 0},
        {"convert(numeric(9,4), 12345.6789)", SQL_C_INTERVAL_DAY, "01S07", false, 12345, 0},
        {"convert(decimal(5,2), 999.99)", SQL_C_INTERVAL_SECOND, "", false, 999, 990000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " C type " + std::to_string(c.cType));
        firstRow(std::string("select ") + c.expression);
        SQL_INTERVAL_STRUCT iv{};
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, 1, c.cType, &iv, sizeof iv, &length);
        EXPECT_EQ(rc, c.state[0] == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << diagnostics();
        EXPECT_EQ(firstState(stmt), c.state);
        EXPECT_EQ(iv.interval_type, c.cType - 100);
        EXPECT_EQ(iv.interval_sign, c.negative ? SQL_TRUE : SQL_FALSE);
        if (c.cType == SQL_C_INTERVAL_DAY) {
            EXPECT_EQ(iv.intval.day_second.day, c.value);
        } else {
            EXPECT_EQ(iv.intval.day_second.second, c.value);
            EXPECT_EQ(iv.intval.day_second.fraction, c.fraction);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace
