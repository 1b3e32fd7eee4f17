// Replies that do not fit the request, from a scripted peer through the
// unixODBC Driver Manager (the login and set-up are the test server's): a
// second reply to one request and data no request asked for end the
// session (08S01) and hand no rows to the next statement; a DONE with its
// error bit and no message is an error; date and time values out of range
// are 22008; a change notice of an unknown kind is passed over while a
// malformed one ends the session; a value or a row, compute or parameter
// format of a length its datatype never has names the column and what was
// wrong. Built twice: through the Driver Manager, and with REPLYFIT_DIRECT
// against the driver's exports called directly.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TdsProxy.h"
#include "tests/support/TdsReplyBuilder.h"
#include "tests/support/TimeBounds.h"

#ifdef REPLYFIT_DIRECT
#include "base/base.h"
#include "base/diag/BaseResource.h"
#include "syb/conn/SybConnection.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tdsreply;

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

TdsProxy& proxy()
{
    static TdsProxy* p = startSuiteProxy(server().port());
    return *p;
}

#ifndef REPLYFIT_DIRECT
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(proxy(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("replyfit", {address, "SelectMethod = 1", "LoginTimeout = 5", "QueryTimeout = 5"});
        f->addDataSource("replyfitcursor", {address, "SelectMethod = 0", "LoginTimeout = 5", "QueryTimeout = 5"});
    });
    return *ini;
}
#endif

const Bytes kInt4{0x38};
Bytes intRow(int32_t v)
{
    Bytes r{0xD1};
    put32(r, static_cast<uint32_t>(v));
    return r;
}
// One INT4 column "a" with one row of the value.
Bytes oneRow(int32_t v)
{
    return cat({rowFormat(1, column("a", kInt4)), intRow(v), done(0x10, 1)});
}

// A ROWFMT2 column: label (the name again), no catalog, schema or table,
// the name, a 4-byte status, user type, datatype and length information.
Bytes column2(const std::string& name, const Bytes& typeInfo)
{
    Bytes c{static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    c.insert(c.end(), {0, 0, 0, static_cast<uint8_t>(name.size())});
    c.insert(c.end(), name.begin(), name.end());
    put32(c, 0x20);
    put32(c, 0);
    c.insert(c.end(), typeInfo.begin(), typeInfo.end());
    c.push_back(0); // locale
    return c;
}
// ROWFMT2 has a 4-byte length field.
Bytes rowFormat2(uint32_t count, const Bytes& columns)
{
    Bytes t{0x61};
    put32(t, static_cast<uint32_t>(columns.size() + 2));
    put16(t, count);
    t.insert(t.end(), columns.begin(), columns.end());
    return t;
}

// A compute row's names (ALTNAME): the compute id, then each name.
Bytes altName(uint16_t id, std::initializer_list<std::string> names)
{
    Bytes body;
    put16(body, id);
    for (const std::string& n : names) {
        body.push_back(static_cast<uint8_t>(n.size()));
        body.insert(body.end(), n.begin(), n.end());
    }
    return token16(0xA7, body);
}
// A compute column (ALTFMT): operator, operand column, user type, datatype
// and length information, locale.
Bytes altColumn(const Bytes& typeInfo)
{
    Bytes c{0x4D, 1}; // sum of column 1
    put32(c, 0);
    c.insert(c.end(), typeInfo.begin(), typeInfo.end());
    c.push_back(0);
    return c;
}
// ALTFMT: compute id, a one-byte count, the columns, an empty by-list.
Bytes altFormat(uint16_t id, uint8_t count, const Bytes& columns)
{
    Bytes body;
    put16(body, id);
    body.push_back(count);
    body.insert(body.end(), columns.begin(), columns.end());
    body.push_back(0);
    return token16(0xA8, body);
}
// PARAMFMT has a ROWFMT's column layout; PARAMFMT2 a 4-byte length field
// and a 4-byte status, without the ROWFMT2 names.
Bytes paramFormat(uint32_t count, const Bytes& columns)
{
    Bytes body;
    put16(body, count);
    body.insert(body.end(), columns.begin(), columns.end());
    return token16(0xEC, body);
}
Bytes paramFormat2(uint32_t count, const std::string& name, const Bytes& typeInfo)
{
    Bytes t{0x20};
    Bytes c{static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    put32(c, 1); // an output parameter
    put32(c, 0);
    c.insert(c.end(), typeInfo.begin(), typeInfo.end());
    c.push_back(0);
    put32(t, static_cast<uint32_t>(c.size() + 2));
    put16(t, count);
    t.insert(t.end(), c.begin(), c.end());
    return t;
}

#ifdef REPLYFIT_DIRECT
using SuiteBase = ::testing::Test;
#else
using SuiteBase = ServerSuiteTest<server, configuration>;
#endif

class SybReplyFit : public SuiteBase {
protected:
#ifdef REPLYFIT_DIRECT
    static void SetUpTestSuite()
    {
        baseSetConnectionFactory(sybCreateConnection);
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(baseResourceAcquire(), VO_OK);
        ASSERT_TRUE(server().running());
        ASSERT_NE(proxy().port(), 0);
    }
    static void TearDownTestSuite()
    {
        baseResourceRelease();
        delete &proxy();
        delete &server();
    }
    // The driver's own connection string to the proxy: the data source's
    // settings.
    static bool openAsSa(OdbcHandles& h, const std::string& dsn)
    {
        const char* method = dsn == "replyfitcursor" ? "0" : "1";
        if (!h.openEnvironment() ||
            !h.driverConnect("NetworkAddress=127.0.0.1," + std::to_string(proxy().port()) +
                             ";UID=sa;PWD=;SelectMethod=" + method + ";LoginTimeout=5;QueryTimeout=5"))
            return false;
        h.stmt = h.newStatement();
        return h.stmt != SQL_NULL_HSTMT;
    }
#else
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &proxy();
        delete &server();
    }
#endif
    void TearDown() override
    {
        proxy().setCrafted("", {});
        proxy().setCutAtAttention("", 0, 0);
    }

    // What a statement reads: its integers and how it ended (NO_DATA or the
    // SQLSTATEs of the failing call), with the diagnostics' texts.
    struct Read {
        std::string values;
        std::string end;
        std::string messages;
    };
    static Read readAll(SQLHSTMT s, SQLRETURN rc)
    {
        Read r;
        while (SQL_SUCCEEDED(rc)) {
            while (SQL_SUCCEEDED(rc = SQLFetch(s))) {
                char buffer[64] = {};
                SQLLEN got = 0;
                rc = SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &got);
                if (!SQL_SUCCEEDED(rc))
                    break;
                r.values += std::string(buffer) + ",";
            }
            if (rc != SQL_NO_DATA)
                break;
            rc = SQLMoreResults(s);
        }
        r.end = rc == SQL_NO_DATA ? "NO_DATA" : OdbcHandles::states(SQL_HANDLE_STMT, s);
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
            r.messages += d.state + " " + d.message + "|";
        return r;
    }
    // Runs the marked query against the crafted reply on a new connection,
    // then "select 'after'" on the same one.
    struct Outcome {
        Read marked;
        Read after;
    };
    Outcome run(const Bytes& wire)
    {
        proxy().setCrafted("crafted-reply", wire);
        Outcome o;
        OdbcHandles h;
        EXPECT_TRUE(openAsSa(h, "replyfit")) << h.error();
        if (h.stmt == SQL_NULL_HSTMT)
            return o;
        o.marked = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select a from t /* crafted-reply */"));
        proxy().setCrafted("", {});
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        // The stray bytes have all come by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        o.after = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select 'after'"));
        h.close();
        return o;
    }
};

// A second reply to one request, or bytes after the reply the request
// ended with, are never taken for the next statement's answer.
TEST_F(SybReplyFit, ARepliesBeyondTheRequestsEndTheSession)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    const Case cases[] = {
        {"a second whole reply", cat({reply(oneRow(1)), reply(oneRow(666))})},
        {"a DONE packet after the reply", cat({reply(oneRow(1)), reply(done(0))})},
        {"a second reply to a request answered by a count", cat({reply(done(0x10, 3)), reply(oneRow(666))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.wire);
        EXPECT_EQ(o.after.values.find("666"), std::string::npos) << o.after.values;
        EXPECT_NE(o.after.values, "after,") << "the stray reply was passed over";
        // Either the marked statement or the next one meets the fault; the
        // next one fails as a lost session.
        EXPECT_EQ(o.after.end, "08S01") << o.after.messages;
    }
}

// An unexpected byte stream in the pause between two requests (a server's
// DONE nobody asked for) is found before the next request goes out.
TEST_F(SybReplyFit, DataWithNoRequestPendingEndsTheSession)
{
    proxy().setCrafted("crafted-reply", cat({reply(oneRow(5)), reply(oneRow(666))}));
    OdbcHandles h;
    ASSERT_TRUE(openAsSa(h, "replyfit")) << h.error();
    const Read first = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select a from t /* crafted-reply */"));
    proxy().setCrafted("", {});
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Read next = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select 2"));
    EXPECT_EQ(next.values.find("666"), std::string::npos);
    EXPECT_EQ(next.end, "08S01") << first.messages << " / " << next.messages;
}

// A DONE whose error bit is set is a failure, with a diagnostic, even when
// the server sent no message with it.
TEST_F(SybReplyFit, ADoneWithItsErrorBitAndNoMessageIsAnError)
{
    for (const Bytes& wire : {reply(done(0x02)), reply(cat({rowFormat(1, column("a", kInt4)), intRow(1),
                                                             done(0x12, 1)}))}) {
        const Outcome o = run(wire);
        EXPECT_NE(o.marked.end, "NO_DATA");
        EXPECT_NE(o.marked.messages.find("HY000"), std::string::npos) << o.marked.messages;
        EXPECT_NE(o.marked.messages.find("without a message"), std::string::npos) << o.marked.messages;
        // The session goes on.
        EXPECT_EQ(o.after.values, "after,") << o.after.messages;
    }
}

// Date and time values outside their types' ranges are refused with 22008,
// as text and as structures, and the row's other values still read.
TEST_F(SybReplyFit, DateAndTimeValuesOutOfRangeAre22008)
{
    auto datetime = [](int32_t days, uint32_t ticks) {
        Bytes r{0xD1};
        put32(r, static_cast<uint32_t>(days));
        put32(r, ticks);
        return r;
    };
    struct Case {
        const char* name;
        Bytes format;
        Bytes row;
    };
    const Case cases[] = {
        // 9999-12-31 is day 2958463 after 1900-01-01; a day has 25920000 ticks.
        {"a datetime past 9999-12-31", column("d", Bytes{0x3D}), datetime(2958464 + 1000, 0)},
        {"a datetime past the end of its day", column("d", Bytes{0x3D}), datetime(100, 25920000 + 300 * 3600)},
        {"a time past the end of its day", column("t", Bytes{0x33}),
         [] {
             Bytes r{0xD1};
             put32(r, 25920000u * 2);
             return r;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_TYPE_TIMESTAMP}) {
            SCOPED_TRACE(cType);
            proxy().setCrafted("crafted-reply", reply(cat({rowFormat(1, c.format), c.row, done(0x10, 1)})));
            OdbcHandles h;
            ASSERT_TRUE(openAsSa(h, "replyfit")) << h.error();
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select d from t /* crafted-reply */")))
                << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            proxy().setCrafted("", {});
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h.stmt))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            char text[64] = {};
            SQL_TIMESTAMP_STRUCT ts{};
            SQLLEN got = 0;
            const SQLRETURN rc = cType == SQL_C_CHAR ? SQLGetData(h.stmt, 1, cType, text, sizeof text, &got)
                                                     : SQLGetData(h.stmt, 1, cType, &ts, sizeof ts, &got);
            EXPECT_EQ(rc, SQL_ERROR) << text << " " << ts.year << "-" << ts.month << "-" << ts.day << " " << ts.hour;
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "22008");
            SQLFreeStmt(h.stmt, SQL_CLOSE);
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select 1")));
        }
    }
}

// A change notice of a kind this driver does not know is passed over by its
// length; one whose lengths run past the token ends the session.
TEST_F(SybReplyFit, ChangeNoticesOfUnknownKindsArePassedOver)
{
    const Outcome known = run(reply(cat({token16(0xE3, Bytes{9, 3, 'a', 'b', 'c', 0}), oneRow(7)})));
    EXPECT_EQ(known.marked.values, "7,") << known.marked.messages;
    EXPECT_EQ(known.marked.end, "NO_DATA");
    EXPECT_EQ(known.after.values, "after,") << known.after.messages;
    const Outcome bad = run(reply(cat({token16(0xE3, Bytes{9, 7, 'a', 'b'}), oneRow(7)})));
    EXPECT_NE(bad.marked.end, "NO_DATA");
    EXPECT_EQ(bad.after.end, "08S01");
}

// A value of a length its datatype never has is refused with the
// column's name and its length, not a bare general error.
TEST_F(SybReplyFit, BadColumnLengthsNameTheColumn)
{
    struct Case {
        const char* name;
        Bytes typeInfo;
        Bytes value;  // the row's value, its length first
        const char* columnName;
    };
    const Case cases[] = {
        {"a bigdatetime value of length 7", Bytes{0xBB, 8}, cat({Bytes{7}, Bytes(7, 1)}), "big_at"},
        {"an INTN value of length 3", Bytes{0x26, 8}, cat({Bytes{3}, Bytes(3, 1)}), "int_n"},
        {"a MONEYN value of length 3", Bytes{0x6E, 8}, cat({Bytes{3}, Bytes(3, 1)}), "money_n"},
        {"a DATETIMN value of length 5", Bytes{0x6F, 8}, cat({Bytes{5}, Bytes(5, 1)}), "date_n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o =
            run(reply(cat({rowFormat(1, column(c.columnName, c.typeInfo)), Bytes{0xD1}, c.value, done(0x10, 1)})));
        EXPECT_NE(o.marked.end, "NO_DATA") << o.marked.values;
        EXPECT_NE(o.marked.messages.find(c.columnName), std::string::npos) << o.marked.messages;
        EXPECT_NE(o.marked.messages.find("length"), std::string::npos) << o.marked.messages;
    }
}

// A row format that declares a length its column's datatype never has is
// a protocol fault: the statement fails with the column's name and what was
// wrong, and the session ends. The lengths each family does have still read.
TEST_F(SybReplyFit, FormatLengthsTheirDatatypesNeverHaveEndTheSession)
{
    struct Case {
        const char* name;
        Bytes typeInfo;
    };
    const Case bad[] = {
        {"int_16", Bytes{0x26, 16}},   {"int_3", Bytes{0x26, 3}},      {"uint_5", Bytes{0x44, 5}},
        {"money_3", Bytes{0x6E, 3}},   {"float_5", Bytes{0x6D, 5}},    {"datetime_6", Bytes{0x6F, 6}},
        {"date_8", Bytes{0x7B, 8}},    {"time_2", Bytes{0x93, 2}},     {"big_at_7", Bytes{0xBB, 7}},
        {"big_time_4", Bytes{0xBC, 4}}, {"int_0", Bytes{0x26, 0}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        for (uint8_t token : {uint8_t{0xEE}, uint8_t{0x61}}) {
            SCOPED_TRACE(token == 0xEE ? "ROWFMT" : "ROWFMT2");
            const Bytes format = token == 0xEE ? rowFormat(1, column(c.name, c.typeInfo))
                                               : rowFormat2(1, column2(c.name, c.typeInfo));
            const Outcome o = run(reply(cat({format, Bytes{0xD1, 0}, done(0x10, 1)})));
            EXPECT_NE(o.marked.end, "NO_DATA") << o.marked.values;
            EXPECT_NE(o.marked.messages.find(std::string(c.name) + " (datatype"), std::string::npos)
                << o.marked.messages;
            EXPECT_NE(o.marked.messages.find("length"), std::string::npos) << o.marked.messages;
            EXPECT_EQ(o.after.end, "08S01") << o.after.messages;
        }
    }
    const Case good[] = {
        {"int_1", Bytes{0x26, 1}},     {"int_2", Bytes{0x26, 2}},      {"int_4", Bytes{0x26, 4}},
        {"int_8", Bytes{0x26, 8}},     {"uint_8", Bytes{0x44, 8}},     {"money_4", Bytes{0x6E, 4}},
        {"money_8", Bytes{0x6E, 8}},   {"float_4", Bytes{0x6D, 4}},    {"float_8", Bytes{0x6D, 8}},
        {"datetime_4", Bytes{0x6F, 4}}, {"datetime_8", Bytes{0x6F, 8}}, {"date_4", Bytes{0x7B, 4}},
        {"time_4", Bytes{0x93, 4}},    {"big_at_8", Bytes{0xBB, 8}},   {"big_time_8", Bytes{0xBC, 8}},
        {"varchar_16", Bytes{0x27, 16}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.name);
        const Outcome o =
            run(reply(cat({rowFormat(1, column(c.name, c.typeInfo)), Bytes{0xD1, 0}, done(0x10, 1)})));
        EXPECT_EQ(o.marked.values, ",") << o.marked.messages;
        EXPECT_EQ(o.marked.end, "NO_DATA") << o.marked.messages;
        EXPECT_EQ(o.after.values, "after,") << o.after.messages;
    }
}

// A compute format or a parameter format the server sent that declares a
// length its column's datatype never has is a protocol fault as a row
// format is: the statement fails naming the compute column or the
// parameter, its datatype and the length, and the session ends. The lengths
// each family does have still read.
TEST_F(SybReplyFit, ComputeAndParameterFormatLengthsTheirDatatypesNeverHaveEndTheSession)
{
    struct Case {
        const char* name;
        Bytes typeInfo;
    };
    const Case bad[] = {
        {"int_16", Bytes{0x26, 16}},  {"money_3", Bytes{0x6E, 3}},   {"big_at_7", Bytes{0xBB, 7}},
        {"float_5", Bytes{0x6D, 5}},  {"date_8", Bytes{0x7B, 8}},    {"datetime_6", Bytes{0x6F, 6}},
    };
    const Bytes rows = cat({rowFormat(1, column("a", kInt4)), intRow(1)});
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        const std::string parameter = std::string("@") + c.name;
        struct Form {
            const char* name;
            Bytes wire;
            std::string named;
        };
        const Form forms[] = {
            {"ALTFMT",
             cat({rowFormat(1, column("a", kInt4)), altName(1, {c.name}), altFormat(1, 1, altColumn(c.typeInfo)),
                  intRow(1), done(0x10, 1)}),
             "compute column number 1 of compute 1 (datatype"},
            {"ALTFMT, second column",
             cat({rowFormat(1, column("a", kInt4)), altName(3, {"s", c.name}),
                  altFormat(3, 2, cat({altColumn(kInt4), altColumn(c.typeInfo)})), done(0x10, 0)}),
             "compute column number 2 of compute 3 (datatype"},
            {"PARAMFMT", cat({paramFormat(1, column(parameter, c.typeInfo, 1)), Bytes{0xD7, 0}, done(0x10, 0)}),
             "parameter " + parameter + " (datatype"},
            {"PARAMFMT2", cat({paramFormat2(1, parameter, c.typeInfo), Bytes{0xD7, 0}, done(0x10, 0)}),
             "parameter " + parameter + " (datatype"},
            {"PARAMFMT after rows", cat({rows, done(0x11, 1), paramFormat(1, column(parameter, c.typeInfo, 1)),
                                         Bytes{0xD7, 0}, done(0x10, 0)}),
             "parameter " + parameter + " (datatype"},
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(f.name);
            const Outcome o = run(reply(f.wire));
            EXPECT_NE(o.marked.end, "NO_DATA") << o.marked.values;
            EXPECT_NE(o.marked.messages.find(f.named), std::string::npos) << o.marked.messages;
            EXPECT_NE(o.marked.messages.find("length"), std::string::npos) << o.marked.messages;
            EXPECT_EQ(o.after.end, "08S01") << o.after.messages;
        }
    }
    const Case good[] = {
        {"int_4", Bytes{0x26, 4}},     {"int_8", Bytes{0x26, 8}},       {"money_8", Bytes{0x6E, 8}},
        {"float_8", Bytes{0x6D, 8}},   {"datetime_4", Bytes{0x6F, 4}},  {"big_at_8", Bytes{0xBB, 8}},
        {"varchar_16", Bytes{0x27, 16}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.name);
        const std::string parameter = std::string("@") + c.name;
        for (const Bytes& wire :
             {cat({rowFormat(1, column("a", kInt4)), altName(1, {c.name}), altFormat(1, 1, altColumn(c.typeInfo)),
                   intRow(1), done(0x10, 1)}),
              cat({paramFormat(1, column(parameter, c.typeInfo, 1)), Bytes{0xD7, 0}, done(0x10, 0)}),
              cat({paramFormat2(1, parameter, c.typeInfo), Bytes{0xD7, 0}, done(0x10, 0)})}) {
            const Outcome o = run(reply(wire));
            EXPECT_EQ(o.marked.messages.find("datatype"), std::string::npos) << o.marked.messages;
            EXPECT_EQ(o.after.values, "after,") << o.after.messages;
        }
    }
}

// A value longer than its format declared, in a row, a compute row or the
// values of output parameters, is a protocol fault that names the column,
// the compute column or the parameter, its datatype, the length found and
// the most its format allows; the session ends.
TEST_F(SybReplyFit, ValuesLongerThanTheirFormatsNameTheColumn)
{
    const Bytes longInt = cat({Bytes{8}, Bytes(8, 1)});
    const Bytes longText = cat({Bytes{9}, Bytes(9, 'x')});
    auto altRow = [](uint16_t id, const Bytes& value) {
        Bytes r{0xD3};
        put16(r, id);
        r.insert(r.end(), value.begin(), value.end());
        return r;
    };
    struct Case {
        const char* name;
        Bytes wire;
        const char* named;
    };
    const Case cases[] = {
        {"a row", cat({rowFormat(1, column("a", Bytes{0x26, 4})), Bytes{0xD1}, longInt, done(0x10, 1)}),
         "column a (datatype 38, length 8, at most 4)"},
        // A row with a text column is read from the wire one value at a
        // time, not as a block.
        {"a row read value by value",
         cat({rowFormat(2, cat({column("a", Bytes{0x27, 5}), column("t", Bytes{0x23, 0, 0, 0, 0x7F, 0, 0})})),
              Bytes{0xD1}, longText, Bytes{16}, Bytes(24, 0), Bytes{1, 0, 0, 0, 'y'}, done(0x10, 1)}),
         "column a (datatype 39, length 9, at most 5)"},
        {"a compute row",
         cat({rowFormat(1, column("a", kInt4)), altName(1, {"total"}), altFormat(1, 1, altColumn(Bytes{0x26, 4})),
              intRow(1), altRow(1, longInt), done(0x10, 1)}),
         "compute column total of compute 1 (datatype 38, length 8, at most 4)"},
        {"a compute row without names",
         cat({rowFormat(1, column("a", kInt4)), altName(2, {""}), altFormat(2, 1, altColumn(Bytes{0x27, 5})),
              intRow(1), altRow(2, longText), done(0x10, 1)}),
         "compute column number 1 of compute 2 (datatype 39, length 9, at most 5)"},
        {"output parameters",
         cat({paramFormat(2, cat({column("@n", Bytes{0x26, 4}, 1), column("@o", Bytes{0x26, 4}, 1)})), Bytes{0xD7, 0},
              longInt, done(0x10, 0)}),
         "parameter @o (datatype 38, length 8, at most 4)"},
        {"output parameters in PARAMFMT2",
         cat({paramFormat2(1, "@v", Bytes{0x27, 5}), Bytes{0xD7}, longText, done(0x10, 0)}),
         "parameter @v (datatype 39, length 9, at most 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(reply(c.wire));
        EXPECT_NE(o.marked.end, "NO_DATA") << o.marked.values;
        EXPECT_NE(o.marked.messages.find(c.named), std::string::npos) << o.marked.messages;
        EXPECT_EQ(o.after.end.substr(0, 5), "08S01") << o.after.messages;
        // The lost session is said once, however many operations the call
        // opened on it.
        EXPECT_EQ(o.after.messages.find("08S01", 1), std::string::npos) << o.after.messages;
    }
}

// An output parameter's value of a length its datatype never has is
// refused naming the parameter by its number, its datatype and the length;
// the session goes on.
TEST_F(SybReplyFit, AnOutputParameterOfALengthItsDatatypeNeverHasNamesTheParameter)
{
    Bytes status{0x79};
    put32(status, 0);
    Bytes doneProc = done(0x10);
    doneProc[0] = 0xFE;
    const Bytes wire = cat({status, paramFormat(1, column("@o", Bytes{0x26, 8}, 1)), Bytes{0xD7, 3, 1, 2, 3}, doneProc});
    proxy().setCrafted("p_crafted", reply(wire));
    OdbcHandles h;
    ASSERT_TRUE(openAsSa(h, "replyfit")) << h.error();
    SQLINTEGER out = 0;
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(h.stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0,
                                               &length)));
    const SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "{call p_crafted(?)}");
    proxy().setCrafted("", {});
    std::string messages;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
        messages += d.state + " " + d.message + "|";
    EXPECT_EQ(rc, SQL_ERROR) << messages;
    EXPECT_NE(messages.find("output parameter 1 (datatype 38, 3 bytes)"), std::string::npos) << messages;
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select 'after'")).values, "after,");
}

// A return value (RETURNVALUE) carries its format with its value: a
// declared length its datatype never has, or a value longer than the
// declared length, is a protocol fault naming the parameter; a sound one
// reaches the bound buffer.
TEST_F(SybReplyFit, ReturnValuesOfBadLengthsNameTheParameterAndEndTheSession)
{
    auto returnValue = [](const Bytes& typeAndValue) {
        Bytes body{2, '@', 'o', 1};
        put32(body, 0);
        body.insert(body.end(), typeAndValue.begin(), typeAndValue.end());
        return token16(0xAC, body);
    };
    Bytes status{0x79};
    put32(status, 0);
    Bytes doneProc = done(0x10);
    doneProc[0] = 0xFE;
    struct Case {
        const char* name;
        Bytes typeAndValue;
        const char* named; // null: the value reads
    };
    const Case cases[] = {
        {"an INTN declared of 16 bytes", Bytes{0x26, 16, 4, 42, 0, 0, 0}, "parameter @o (datatype 38, length 16)"},
        {"a value longer than declared", cat({Bytes{0x26, 4, 8}, Bytes(8, 1)}),
         "parameter @o (datatype 38, length 8, at most 4)"},
        {"a sound value", Bytes{0x26, 4, 4, 42, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy().setCrafted("p_crafted", reply(cat({status, returnValue(c.typeAndValue), doneProc})));
        OdbcHandles h;
        ASSERT_TRUE(openAsSa(h, "replyfit")) << h.error();
        SQLINTEGER out = 0;
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(h.stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out,
                                                   0, &length)));
        const SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "{call p_crafted(?)}");
        proxy().setCrafted("", {});
        std::string messages;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
            messages += d.state + " " + d.message + "|";
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        const Read after = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select 'after'"));
        if (c.named == nullptr) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << messages;
            EXPECT_EQ(out, 42);
            EXPECT_EQ(after.values, "after,") << after.messages;
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR) << messages;
        EXPECT_NE(messages.find(c.named), std::string::npos) << messages;
        EXPECT_EQ(after.end.substr(0, 5), "08S01") << after.messages;
    }
}

// A server may stop its reply at an attention where the attention met it:
// inside a row, the message ended in the middle of a long value, the
// acknowledgement behind it. A call reading that row (SQLGetData of the
// value, SQLFetch with the value bound) while the cancel's or the time-out's
// attention is out ends as that cancel (HY008) or time-out (HYT00), nothing
// read as a broken token, and the session serves the next statements.
TEST_F(SybReplyFit, AReplyStoppedInsideARowAtTheAttentionEndsAsTheCancelOrTimeOut)
{
    constexpr std::size_t kValue = 60000;
    {
        OdbcHandles h;
        ASSERT_TRUE(openAsSa(h, "replyfit")) << h.error();
        static const char kHex[] = "0123456789abcdef";
        std::string image = "0x";
        std::string text;
        for (std::size_t i = 0; i < kValue; ++i) {
            image += kHex[(i * 7 / 16) % 16];
            image += kHex[(i * 7) % 16];
            text += static_cast<char>('a' + i % 23);
        }
        const std::string sql = "create table cut_rows (id int not null, t text null, i image null)\n"
                                "insert into cut_rows values (1, '" + text + "', " + image + ")\n"
                                "insert into cut_rows values (2, 'two', 0x02)";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    }
    enum Call { GET_DATA, FETCH_BOUND };
    struct Case {
        const char* name;
        Call call;
        bool image;          // the image column, else the text
        bool cancel;         // SQLCancel from another thread, else the query time-out
        const char* dsn;     // SelectMethod 1, or 0 (a cursor's fetch reads the row)
    };
    const Case cases[] = {
        {"SQLGetData of an image, cancelled", GET_DATA, true, true, "replyfit"},
        {"SQLGetData of a text, cancelled", GET_DATA, false, true, "replyfit"},
        {"SQLFetch of a bound image, cancelled", FETCH_BOUND, true, true, "replyfit"},
        {"SQLGetData of an image, timed out", GET_DATA, true, false, "replyfit"},
        {"SQLFetch of a bound text, timed out", FETCH_BOUND, false, false, "replyfit"},
        {"a cursor's SQLFetch of an image, cancelled", FETCH_BOUND, true, true, "replyfitcursor"},
        {"a cursor's SQLFetch of a text, timed out", FETCH_BOUND, false, false, "replyfitcursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two packets pass (the format and the start of row 1), then the
        // server stalls inside the long value until the attention.
        proxy().setCutAtAttention("cut-at-attention", 2, 100);
        OdbcHandles h;
        ASSERT_TRUE(openAsSa(h, c.dsn)) << h.error();
        SQLSetStmtAttrW(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.cancel ? 0 : 2)), 0);
        if (std::string(c.dsn) == "replyfitcursor") {
            // A cursor read ahead sends its first fetch with its open (the
            // execution would read the row): with a row limit it fetches on
            // demand, so the SQLFetch below reads the stopped reply.
            SQLSetStmtAttrW(h.stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1000)), 0);
        }
        std::vector<char> value(kValue + 16);
        SQLLEN got = 0;
        const SQLSMALLINT cType = c.image ? SQL_C_BINARY : SQL_C_CHAR;
        if (c.call == FETCH_BOUND) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(h.stmt, 2, cType, value.data(), static_cast<SQLLEN>(value.size()), &got)));
        }
        const std::string sql = std::string("select id, ") + (c.image ? "i" : "t") +
                                " from cut_rows order by id /* cut-at-attention */";
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, sql), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        if (c.call == GET_DATA) {
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        }
        std::thread canceller;
        if (c.cancel)
            canceller = std::thread([&h] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                SQLCancel(h.stmt);
            });
        const auto started = std::chrono::steady_clock::now();
        const SQLRETURN rc = c.call == GET_DATA ? SQLGetData(h.stmt, 2, cType, value.data(),
                                                             static_cast<SQLLEN>(value.size()), &got)
                                                : SQLFetch(h.stmt);
        const double seconds = timebounds::secondsSince(started);
        if (canceller.joinable())
            canceller.join();
        std::string messages;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
            messages += d.state + " " + d.message + "|";
        EXPECT_EQ(rc, SQL_ERROR) << messages;
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), c.cancel ? "HY008" : "HYT00") << messages;
        EXPECT_EQ(messages.find("malformed"), std::string::npos) << messages;
        EXPECT_LT(seconds, timebounds::upperLimit(2.0));
        // What the stop cut is over, and the session serves on: the same
        // statement and another one read the server's rows.
        const SQLRETURN fetched = SQLFetch(h.stmt);
        EXPECT_TRUE(fetched == SQL_ERROR || fetched == SQL_NO_DATA) << fetched;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLFreeStmt(h.stmt, SQL_UNBIND);
        SQLSetStmtAttrW(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(0)), 0);
        const Read again = readAll(h.stmt, OdbcHandles::execDirect(h.stmt, "select id from cut_rows order by id"));
        EXPECT_EQ(again.values, "1,2,") << again.messages;
        EXPECT_EQ(again.end, "NO_DATA");
        SQLHSTMT other = h.newStatement();
        const Read next = readAll(other, OdbcHandles::execDirect(other, "select 42"));
        EXPECT_EQ(next.values, "42,") << next.messages;
        h.close();
    }
}

// The same end of a message inside a value with no attention out is a
// broken reply: the statement fails with the malformed token and the
// session ends (08S01 after), though the link stays open.
TEST_F(SybReplyFit, AReplyEndingInsideARowWithNoAttentionOutEndsTheSession)
{
    const Bytes image = column("i", cat({Bytes{0x22}, Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Bytes{0, 0}}));
    Bytes row = cat({intRow(1), Bytes{16}, Bytes(16, 1), Bytes(8, 2)});
    put32(row, 5000);
    const Outcome o = run(reply(cat({rowFormat(2, cat({column("a", kInt4), image})), row, Bytes(1200, 'v')})));
    EXPECT_NE(o.marked.end, "NO_DATA");
    EXPECT_NE(o.marked.messages.find("malformed"), std::string::npos) << o.marked.messages;
    EXPECT_EQ(o.after.end.substr(0, 5), "08S01") << o.after.messages;
}

} // namespace
