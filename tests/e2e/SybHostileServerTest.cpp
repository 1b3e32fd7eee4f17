// A hostile server, through the unixODBC Driver Manager: the login and the
// set-up are the test server's, then a scripted peer answers a query with
// crafted tokens (lengths at and past their limits, tokens out of place,
// formats no server sends, oversized messages and column counts, broken
// packet headers). The driver refuses each with a diagnostic of its own,
// never a crash or a hang, and the next connection works.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TdsProxy.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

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

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(proxy(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("hostile", {address, "SelectMethod = 1", "LoginTimeout = 5", "QueryTimeout = 5"});
        f->addDataSource("hostilecursor",
                         {address, "SelectMethod = 0", "ArraySize = 3", "LoginTimeout = 5", "QueryTimeout = 5"});
        f->addDataSource("hostilebulk", {address, "SelectMethod = 1", "EnableBulkLoad = 1", "LoginTimeout = 5"});
        f->addDataSource("hostilecursor5",
                         {address, "SelectMethod = 0", "ArraySize = 5", "LoginTimeout = 5", "QueryTimeout = 5"});
    });
    return *ini;
}

// --- Reply builders: tokens as a server writes them, little-endian.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
// A token with a 2-byte length field over its body.
Bytes token16(uint8_t byte, const Bytes& body, long length = -1)
{
    Bytes t{byte};
    put16(t, length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}
Bytes done(uint16_t status, uint32_t count = 0)
{
    Bytes t{0xFD};
    put16(t, status);
    put16(t, 0);
    put32(t, count);
    return t;
}
// A ROWFMT column: name, status, user type, datatype and length information.
Bytes column(const std::string& name, const Bytes& typeInfo, uint8_t status = 0x20)
{
    Bytes c{static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    c.push_back(status);
    put32(c, 0);
    c.insert(c.end(), typeInfo.begin(), typeInfo.end());
    c.push_back(0); // locale
    return c;
}
Bytes rowFormat(uint32_t count, const Bytes& columns)
{
    Bytes body;
    put16(body, count);
    body.insert(body.end(), columns.begin(), columns.end());
    return token16(0xEE, body);
}
Bytes eed(uint32_t number, uint8_t severity, const std::string& text)
{
    Bytes body;
    put32(body, number);
    body.push_back(1);
    body.push_back(severity);
    body.push_back(5);
    body.insert(body.end(), {'Z', 'Z', 'Z', 'Z', 'Z'});
    body.push_back(0);
    put16(body, 0);
    put16(body, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    body.insert(body.end(), {3, 's', 'r', 'v', 0});
    put16(body, 1);
    return token16(0xE5, body);
}
// The payload as reply packets of at most 512 bytes (the last one ends the
// message unless open is set).
Bytes reply(const Bytes& payload, bool open = false)
{
    Bytes all;
    std::size_t at = 0;
    uint8_t number = 1;
    do {
        std::size_t n = std::min<std::size_t>(payload.size() - at, 504);
        bool last = at + n == payload.size();
        all.insert(all.end(), {4, static_cast<uint8_t>(last && !open ? 1 : 0), static_cast<uint8_t>((n + 8) >> 8),
                               static_cast<uint8_t>(n + 8), 0, 0, number++, 0});
        all.insert(all.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < payload.size());
    return all;
}

const Bytes kInt4{0x38};
Bytes varchar(uint8_t max) { return Bytes{0x27, max}; }

struct Case {
    const char* name;
    Bytes wire;            // the reply to the marked query, packets included
    bool closeAfter;       // the peer closes the connection after it
    const char* state;     // the SQLSTATE the driver reports (null: a result or any diagnostic)
    bool alive;            // the connection serves the next statement (else it answers 08S01 at once)
};

class SybHostileServer : public ServerSuiteTest<server, configuration> {
protected:
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &proxy();
        delete &server();
    }
    // After a lost session every later call of the statement answers 08S01.
    static void expectSessionLost(SQLHSTMT stmt)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(OdbcHandles::execDirect(stmt, "select 1"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "08S01");
    }
    // A test that stops at a failed assertion leaves no fault of the proxy
    // on for the tests after it.
    void TearDown() override
    {
        proxy().setCrafted("", {});
        proxy().setDropAttentions(false);
        proxy().setTrickle("", {}, 0, 0);
        proxy().setCut(-1, 0);
        proxy().setAppend("", {});
        proxy().setAttentionAnswer({}, 0);
        proxy().setCursorIdRewrite("", 0, 0);
        proxy().setStopReading("", false);
    }
    static bool open(OdbcHandles& h) { return openAsSa(h, "hostile"); }

    // Runs the marked query against the crafted reply and reads all it
    // gives; answers the SQLSTATEs of the first failing call ("" when none
    // failed) and checks the call came back within the time-outs.
    struct Result {
        std::string states;
        std::vector<OdbcDiag> records;
        int rows = 0;
        bool alive = false;    // a statement on the same connection works after it
        std::string nextState; // else the SQLSTATE that statement fails with
        double nextSeconds = 0;
    };
    Result run(const Case& c)
    {
        proxy().setCrafted("hostile-reply", c.wire, c.closeAfter);
        Result r;
        OdbcHandles h;
        EXPECT_TRUE(open(h)) << h.error();
        if (h.stmt == SQL_NULL_HSTMT)
            return r;
        auto started = std::chrono::steady_clock::now();
        SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select a from t /* hostile-reply */");
        while (SQL_SUCCEEDED(rc)) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(h.stmt, &columns);
            while (SQL_SUCCEEDED(rc = SQLFetch(h.stmt))) {
                ++r.rows;
                for (SQLUSMALLINT i = 1; i <= columns && i <= 8 && SQL_SUCCEEDED(rc); ++i) {
                    char buffer[256];
                    SQLLEN got = 0;
                    rc = SQLGetData(h.stmt, i, SQL_C_CHAR, buffer, sizeof buffer, &got);
                }
                if (!SQL_SUCCEEDED(rc))
                    break;
            }
            if (rc != SQL_NO_DATA)
                break;
            rc = SQLMoreResults(h.stmt);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 4.0) << c.name << ": the driver waited on a hostile reply";
        if (rc != SQL_NO_DATA) {
            r.states = OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            r.records = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
        }
        proxy().setCrafted("", {});
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        started = std::chrono::steady_clock::now();
        r.alive = SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select 1"));
        r.nextSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!r.alive)
            r.nextState = OdbcHandles::state(SQL_HANDLE_STMT, h.stmt);
        h.close();
        // A fresh connection is never harmed.
        OdbcHandles next;
        EXPECT_TRUE(open(next)) << c.name << ": " << next.error();
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(next.stmt, "select 1"))) << c.name;
        return r;
    }
};

TEST_F(SybHostileServer, CraftedRepliesAreRefusedWithADiagnostic)
{
    const Bytes oneIntColumn = rowFormat(1, column("a", kInt4));
    const Case cases[] = {
        {"a token length past the end of the reply", reply(cat({token16(0xEE, Bytes(10, 0), 60000)})), true, "HY000", false},
        {"an unknown token byte", reply(cat({Bytes{0x05, 1, 2, 3}, done(0)})), false, "HY000", false},
        {"a row without a row format", reply(cat({Bytes{0xD1, 1, 0, 0, 0}, done(0x10, 1)})), false, "HY000", false},
        {"a row format of zero columns and a row", reply(cat({rowFormat(0, {}), Bytes{0xD1}, done(0x10, 1)})), false, "HY000", false},
        {"a column count above the columns given", reply(cat({rowFormat(5, column("a", kInt4)), done(0)})), false, "HY000", false},
        {"a value longer than its column's maximum",
         reply(cat({rowFormat(1, column("v", varchar(4))), Bytes{0xD1, 200}, Bytes(200, 'x'), done(0x10, 1)})), false, "HY000", false},
        {"a value running past the message",
         reply(cat({rowFormat(1, column("v", varchar(255))), Bytes{0xD1, 250}, Bytes(20, 'x')})), true, "HY000", false},
        {"a text value with a length past the message",
         reply(cat({rowFormat(1, column("t", cat({Bytes{0x23}, Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Bytes{0, 0}}))),
                    Bytes{0xD1, 16}, Bytes(16, 1), Bytes(8, 2), Bytes{0, 0, 0x10, 0}, Bytes(30, 'y')})),
         true, "HY000", false},
        {"a text value of 4 GB - 1 bytes declared and announced",
         reply(cat({rowFormat(1, column("t", cat({Bytes{0x23}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0, 0}}))),
                    Bytes{0xD1, 16}, Bytes(16, 1), Bytes(8, 2), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(30, 'y')})),
         true, "HY000", false},
        {"a numeric of precision 0 and scale 99",
         reply(cat({rowFormat(1, column("n", Bytes{0x6C, 17, 0, 99})), Bytes{0xD1, 2, 0, 1}, done(0x10, 1)})),
         false, "HY000", false},
        {"a numeric of precision 39",
         reply(cat({rowFormat(1, column("n", Bytes{0x6C, 17, 39, 0})), Bytes{0xD1, 2, 0, 1}, done(0x10, 1)})),
         false, "HY000", false},
        {"a decimal of scale over its precision",
         reply(cat({rowFormat(1, column("n", Bytes{0x6A, 17, 5, 6})), Bytes{0xD1, 2, 0, 1}, done(0x10, 1)})),
         false, "HY000", false},
        {"a packet size change to 1 byte",
         reply(cat({token16(0xE3, Bytes{4, 1, '1', 4, '4', '0', '9', '6'}), oneIntColumn, Bytes{0xD1, 1, 0, 0, 0},
                    done(0x10, 1)})),
         false, "HY000", true},
        {"a packet size change to 2 GB",
         reply(cat({token16(0xE3, Bytes{4, 10, '2', '1', '4', '7', '4', '8', '3', '6', '4', '7', 4, '4', '0', '9',
                                       '6'}),
                    oneIntColumn, Bytes{0xD1, 1, 0, 0, 0}, done(0x10, 1)})),
         false, "HY000", true},
        {"a packet header shorter than a header", Bytes{4, 1, 0, 3, 0, 0, 1, 0}, true, "HY000", false},
        {"a packet longer than the packet size",
         cat({Bytes{4, 1, 0xFF, 0xFF, 0, 0, 1, 0}, oneIntColumn, Bytes(65000, 0)}), true, "HY000", false},
        {"a reply that ends without its DONE", reply(cat({oneIntColumn, Bytes{0xD1, 1, 0, 0, 0}})), false, "HY000", false},
        {"a DONE that announces more results as the reply's last token",
         reply(cat({oneIntColumn, Bytes{0xD1, 1, 0, 0, 0}, done(0x11, 1)})), false, "HY000", false},
        {"a packet length shorter than its header, the link left open", Bytes{4, 1, 0, 3, 0, 0, 1, 0}, false, "HY000",
         false},
        {"a message with a text length past its token",
         reply(cat({token16(0xE5, cat({Bytes(9, 0), Bytes{0, 0, 0xFF, 0xFF}}))})), false, "HY000", false},
        {"a server message of 40000 characters", reply(cat({eed(50000, 16, std::string(40000, 'm')), done(2)})),
         false, "HY000", true},
        {"a row format of 40000 columns",
         [] {
             // Each column: empty label, catalog, schema, table and name,
             // status, user type, INT4, locale.
             Bytes cols;
             for (int i = 0; i < 40000; ++i)
                 cols.insert(cols.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0});
             Bytes body;
             put16(body, 40000);
             body.insert(body.end(), cols.begin(), cols.end());
             Bytes t{0x61};   // ROWFMT2 has a 4-byte length
             put32(t, static_cast<uint32_t>(body.size()));
             t.insert(t.end(), body.begin(), body.end());
             return reply(cat({t, done(0x10, 0)}));
         }(),
         false, "HY000", true},
    };
    for (const Case& c : cases) {
        Result r = run(c);
        if (c.state != nullptr) {
            ASSERT_FALSE(r.records.empty()) << c.name << ": no diagnostic";
            EXPECT_EQ(r.records[0].state, c.state) << c.name << ": " << r.states;
            EXPECT_FALSE(r.records[0].message.empty()) << c.name;
        }
        EXPECT_EQ(r.alive, c.alive) << c.name;
        if (!c.alive) {
            // A protocol fault ends the session: the next call says so at
            // once, without a read.
            EXPECT_EQ(r.nextState, "08S01") << c.name;
            EXPECT_LT(r.nextSeconds, 1.0) << c.name;
        }
    }
}

// What one statement answers, read whole: its rows ("v,v;" each), a
// "|" between results, or the SQLSTATE of the first call that failed.
std::string answerOf(SQLHSTMT stmt, const std::string& sql)
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::string all;
    SQLRETURN rc = OdbcHandles::execDirect(stmt, sql);
    while (SQL_SUCCEEDED(rc)) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        while (columns > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
            for (SQLUSMALLINT i = 1; i <= columns && SQL_SUCCEEDED(rc); ++i) {
                char value[64] = {};
                SQLLEN got = 0;
                rc = SQLGetData(stmt, i, SQL_C_CHAR, value, sizeof value, &got);
                all += std::string(value) + (i < columns ? "," : ";");
            }
        }
        if (columns > 0 && rc != SQL_NO_DATA)
            break;
        rc = SQLMoreResults(stmt);
        if (rc != SQL_NO_DATA)
            all += "|";
    }
    if (rc == SQL_NO_DATA)
        return all;
    const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, stmt);
    return state.empty() ? "no record" : state;
}

// Three statements, one after the other at once, each answering exactly
// its own rows, or the session is lost (08S01) from one of them on.
void expectOwnAnswersOrLostSession(SQLHSTMT stmt, const std::string& first, const std::string& firstRows)
{
    const std::string answers[] = {answerOf(stmt, first), answerOf(stmt, "select 'second', 7"),
                                   answerOf(stmt, "select 3")};
    const std::string own[] = {firstRows, "second,7;", "3;"};
    bool lost = false;
    for (int i = 0; i < 3; ++i) {
        if (lost) {
            EXPECT_EQ(answers[i], "08S01") << "statement " << i;
        } else if (answers[i] != own[i]) {
            EXPECT_EQ(answers[i], "08S01") << "statement " << i << " got another's answer";
        }
        lost = lost || answers[i] == "08S01";
    }
}

// Bytes of the server that belong to no request: one more DONE, or a
// second whole reply, behind a reply (in its message, in the same send,
// or right behind it); a DONE acknowledging an attention that was never
// sent. None is ever read as the answer of a later statement: the reply
// it follows is read to its final DONE before the next request goes out,
// what follows that DONE is a protocol fault, and the session is lost.
TEST_F(SybHostileServer, RepliesThatBelongToNoRequestAreNeverTheNextStatementsAnswer)
{
    Watchdog watchdog("replies of no request", 120);
    const Bytes row42 = cat({rowFormat(1, column("a", kInt4)), Bytes{0xD1, 42, 0, 0, 0}});
    struct Stray {
        const char* name;
        Bytes crafted;   // the marked query's whole answer, else the server's own
        Bytes append;    // bytes sent behind the server's answer
        bool together;
        bool lostAtOnce; // the marked query itself fails with 08S01
    };
    const Stray strays[] = {
        {"a DONE behind the final DONE, in its message", reply(cat({row42, done(0x10, 1), done(0)})), {}, false,
         true},
        {"rows behind the final DONE, in its message", reply(cat({row42, done(0x10, 1), row42, done(0x10, 1)})), {},
         false, true},
        {"a DONE acknowledging no attention", reply(done(0x20)), {}, false, true},
        {"rows and a DONE acknowledging no attention", reply(cat({row42, done(0x30, 1)})), {}, false, true},
        {"an extra DONE message in the same send", {}, reply(done(0)), true, false},
        {"a second whole reply in the same send", {}, reply(cat({row42, done(0x10, 1)})), true, false},
        {"an extra DONE message right behind", {}, reply(done(0)), false, false},
        {"a second whole reply right behind", {}, reply(cat({row42, done(0x10, 1)})), false, false},
    };
    for (const char* dsn : {"hostile", "hostilecursor"}) {
        for (const Stray& c : strays) {
            if (!c.crafted.empty() && std::string(dsn) == "hostilecursor")
                continue;
            // A cursor's statement sends requests of its own within one
            // answer (the fetch that finds the end): bytes the server sends
            // apart, right behind a reply, may come after such a request went
            // out, where no client can tell them from its answer. Those
            // strays are checked where the application's own pause puts them
            // on the wire first; the cursor path meets them in the same send.
            if (c.crafted.empty() && !c.together && std::string(dsn) == "hostilecursor")
                continue;
            SCOPED_TRACE(std::string(dsn) + ": " + c.name);
            if (!c.crafted.empty())
                proxy().setCrafted("stray-reply", c.crafted);
            else
                proxy().setAppend("stray-reply", c.append, c.together);
            OdbcHandles h;
            ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
            SQLHSTMT stmt = h.newStatement();
            const std::string first = answerOf(stmt, "select 42 /* stray-reply */");
            if (c.lostAtOnce) {
                EXPECT_EQ(first, "08S01");
            }
            EXPECT_TRUE(first == "42;" || first == "08S01") << first;
            // Bytes sent apart, right behind the reply, are on the wire before
            // the next request only when the application does not call at
            // once: bytes that come after a request went out cannot be told
            // from its answer.
            if (c.crafted.empty() && !c.together)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            expectOwnAnswersOrLostSession(stmt, "select 42", first == "08S01" ? "08S01" : "42;");
            proxy().setCrafted("", {});
            proxy().setAppend("", {});
            h.close();
        }
    }
}

// A query time-out's attention acknowledged twice: the second
// acknowledgement answers no attention, and is never taken for the cancel
// of the statement after it.
TEST_F(SybHostileServer, AnAttentionAcknowledgedTwiceIsAProtocolFault)
{
    Watchdog watchdog("an attention acknowledged twice", 60);
    struct When {
        const char* name;
        bool together;
        int delayMs;   // after the next request went out
    };
    for (const When& w : {When{"in the same send", true, 0}, When{"right behind", false, 0},
                          When{"after the next request", false, 300}}) {
        SCOPED_TRACE(w.name);
        proxy().setAppend("", reply(done(0x20)), w.together, w.delayMs);
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "exec sp_testserver 'fault', 'delay_ms', 3000"), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        EXPECT_EQ(answerOf(h.stmt, "select 1"), "HYT00");
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
        // The server delays every answer of the session: a second
        // acknowledgement sent after the next request is the first thing
        // read for it.
        expectOwnAnswersOrLostSession(h.stmt, "select 42", "42;");
        proxy().setAppend("", {});
        h.close();
    }
}

// A query time-out whose attention the server acknowledges late (within
// the attention's wait, or past it): the call that timed out fails with
// HYT00, and every call after it that fails (SQLMoreResults above all)
// has its diagnostic; none answers SQL_ERROR without a record.
TEST_F(SybHostileServer, ATimeOutAcknowledgedLateLeavesNoErrorWithoutARecord)
{
    Watchdog watchdog("a time-out acknowledged late", 120);
    const Bytes firstResult =
        reply(cat({rowFormat(1, column("a", kInt4)), Bytes{0xD1, 1, 0, 0, 0}, done(0x11, 1)}), true);
    // The rest of the reply, then the acknowledgement, as a server sends
    // them that ends the batch before it reads the attention.
    const Bytes restThenAck = cat({reply(cat({rowFormat(1, column("b", kInt4)), Bytes{0xD1, 2, 0, 0, 0}, done(0x10, 1)})),
                                   reply(done(0x20))});
    struct Late {
        int ackMs;
        bool rest;
    };
    for (const Late& c : {Late{300, false}, Late{3000, false}, Late{7000, false}, Late{300, true}, Late{3000, true}}) {
        const int ackMs = c.ackMs;
        SCOPED_TRACE("acknowledged after " + std::to_string(ackMs) + " ms" + (c.rest ? ", the reply's rest first" : ""));
        // The first result comes, the rest of the reply only with the
        // acknowledgement.
        proxy().setTrickle("late-ack", Bytes{4, 0, 0, 8, 0, 0, 1, 0}, 60000, 1, firstResult);
        proxy().setAttentionAnswer(c.rest ? restThenAck : reply(done(0x20)), ackMs);
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        std::vector<std::string> seen;
        auto noteCall = [&](const char* call, SQLRETURN rc) {
            std::string state;
            if (rc == SQL_ERROR) {
                state = OdbcHandles::state(SQL_HANDLE_STMT, h.stmt);
                EXPECT_FALSE(state.empty()) << call << " answered SQL_ERROR without a record";
            }
            seen.push_back(std::string(call) + ":" + std::to_string(rc) + ":" + state);
            return rc;
        };
        SQLRETURN rc = noteCall("exec", OdbcHandles::execDirect(h.stmt, "select 1 select 2 /* late-ack */"));
        while (SQL_SUCCEEDED(rc))
            rc = noteCall("fetch", SQLFetch(h.stmt));
        for (int i = 0; i < 3; ++i)
            noteCall("more", SQLMoreResults(h.stmt));
        noteCall("fetch", SQLFetch(h.stmt));
        proxy().setTrickle("", {}, 0, 0);
        proxy().setAttentionAnswer({}, 0);
        std::string all;
        for (const std::string& s : seen)
            all += s + " ";
        EXPECT_NE(all.find("HYT00"), std::string::npos) << all;
        h.close();
    }
}

// A cursor declared while another of the session is open is answered
// with the open one's id: the reply is broken (HY000) and the session is
// lost (08S01 after), so that the new cursor never hands out the other's
// rows, nor the other one loses them.
TEST_F(SybHostileServer, ACursorIdAnotherOpenCursorHoldsIsABrokenReply)
{
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        std::string sql = "create table cursorids (n int not null)\n";
        for (int i = 1; i <= 40; ++i)
            sql += "insert into cursorids values (" + std::to_string(i) + ")\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        h.close();
    }
    // The session's second cursor is answered as its first.
    proxy().setCursorIdRewrite("cursor-b", 2, 1);
    OdbcHandles h;
    ASSERT_TRUE(h.connectDsn("hostilecursor5", "sa", "")) << h.error();
    SQLHSTMT a = h.newStatement();
    SQLHSTMT b = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(a, "select n from cursorids order by n"), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, a);
    SQLINTEGER v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(a, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    std::string seen;
    SQLRETURN rc = OdbcHandles::execDirect(b, "select n + 1000 from cursorids order by n /* cursor-b */");
    while (rc == SQL_SUCCESS && (rc = SQLFetch(b)) == SQL_SUCCESS) {
        ASSERT_EQ(SQLGetData(b, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
        seen += std::to_string(v) + ",";
    }
    proxy().setCursorIdRewrite("", 0, 0);
    EXPECT_EQ(rc, SQL_ERROR) << "the second cursor read " << seen;
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HY000") << OdbcHandles::states(SQL_HANDLE_STMT, b);
    EXPECT_EQ(seen, "") << "the second cursor handed out rows of a cursor it shares with the first";
    // The first cursor never hands out rows that are not its own, and the
    // session is lost.
    int next = 2;
    while ((rc = SQLFetch(a)) == SQL_SUCCESS) {
        ASSERT_EQ(SQLGetData(a, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(v, next++);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, a), "08S01") << OdbcHandles::states(SQL_HANDLE_STMT, a);
    h.close();
}

// The query time-out is one deadline for the whole call, its sends
// included: a native bulk insert (EnableBulkLoad) whose server takes the
// rows and never answers, or stops reading, and a 20 MB language batch to
// a server that has stopped reading, end with HYT00 at the deadline (the
// attention's wait after it at most, when it cannot go), and the session is
// lost.
TEST_F(SybHostileServer, SendsAndTheBulkRoadEndAtTheQueryDeadline)
{
    Watchdog watchdog("sends and bulk loads at their deadline", 180);
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_TRUE(SQL_SUCCEEDED(
            OdbcHandles::execDirect(h.stmt, "create table bulkwait (n int not null, s varchar(1000) null)")))
            << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        h.close();
    }
    struct Wait {
        const char* name;
        bool bulk;
        int rows;           // bulk: the parameter sets
        bool swallow;       // the server takes the rows and never answers
        int timeout;
    };
    const Wait waits[] = {
        {"bulk rows taken and never answered", true, 2000, true, 2},
        {"bulk rows to a server that stopped reading", true, 20000, false, 2},
        {"a 20 MB batch to a server that stopped reading, time-out 2", false, 0, false, 2},
        {"a 20 MB batch to a server that stopped reading, time-out 5", false, 0, false, 5},
    };
    constexpr int kWidth = 1000;
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        proxy().setDropAttentions(true);
        if (w.bulk)
            proxy().setStopReading("insert bulk", true, w.swallow);
        else
            proxy().setStopReading("stop-reading", false);
        OdbcHandles h;
        ASSERT_TRUE(h.connectDsn("hostilebulk", "sa", "")) << h.error();
        SQLHSTMT stmt = h.newStatement();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(w.timeout)), 0),
                  SQL_SUCCESS);
        std::vector<SQLINTEGER> numbers;
        std::vector<char> texts;
        std::vector<SQLLEN> lengths;
        std::string batch;
        SQLRETURN rc = SQL_ERROR;
        auto started = std::chrono::steady_clock::now();
        if (w.bulk) {
            numbers.resize(static_cast<std::size_t>(w.rows));
            texts.assign(static_cast<std::size_t>(w.rows) * kWidth, 'b');
            lengths.assign(static_cast<std::size_t>(w.rows), kWidth);
            for (int i = 0; i < w.rows; ++i)
                numbers[static_cast<std::size_t>(i)] = i;
            ASSERT_EQ(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert into bulkwait values (?, ?)")),
                                 SQL_NTS),
                      SQL_SUCCESS)
                << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(w.rows)), 0),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, numbers.data(), 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kWidth, 0, texts.data(), kWidth,
                                       lengths.data()),
                      SQL_SUCCESS);
            started = std::chrono::steady_clock::now();
            rc = SQLExecute(stmt);
        } else {
            batch = "select 1 /* stop-reading */ -- " + std::string(20u << 20, 'x');
            started = std::chrono::steady_clock::now();
            rc = OdbcHandles::execDirect(stmt, batch);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        proxy().setDropAttentions(false);
        proxy().setStopReading("", false);
        EXPECT_EQ(rc, SQL_ERROR);
        std::string diagnostics;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
            diagnostics += d.state + " " + std::to_string(d.native) + " " + d.message + "; ";
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HYT00") << diagnostics << " after " << seconds;
        EXPECT_GE(seconds, w.timeout - 0.1);
        // A send ends at the deadline itself; a read's attention, never
        // answered here, waits its bound after it. Both within the bounds a
        // busy machine allows (the 20 MB text's own processing under the
        // sanitizers counts against the deadline too); before, a send to a
        // peer that stopped reading never ended.
        if (w.swallow) {
            EXPECT_LT(seconds, timebounds::upperLimit(w.timeout + 5.0)) << "the call went on past its deadline";
        } else {
            EXPECT_LT(seconds, timebounds::upperLimit(w.timeout)) << "the send went on past the call's deadline";
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(OdbcHandles::execDirect(stmt, "select 1"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "08S01");
        h.close();
    }
}

// A DONE's count is unsigned 32-bit on the wire: counts of 2^31 and more
// read back whole through SQLRowCount, not as negative numbers.
TEST_F(SybHostileServer, DoneCountsOfTwoToTheThirtyFirstAndMoreReadBackWhole)
{
    for (const uint32_t count : {0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        proxy().setCrafted("hostile-reply", reply(done(0x10, count)));
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "update t set a = 1 /* hostile-reply */"), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        SQLLEN rows = 0;
        ASSERT_EQ(SQLRowCount(h.stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, static_cast<SQLLEN>(count));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
        proxy().setCrafted("", {});
        h.close();
    }
    // The same counts in a batch: each statement's count, the first read at
    // the execution and the next ones at SQLMoreResults.
    for (const uint32_t count : {0x80000000u, 0xFF000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        proxy().setCrafted("hostile-reply", reply(cat({done(0x11, count), done(0x11, count - 1), done(0x10, 3)})));
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "update t set a = 1 update t set a = 2 delete t /* hostile-reply */"),
                  SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        std::vector<SQLLEN> counts;
        SQLRETURN rc = SQL_SUCCESS;
        for (int i = 0; i < 5 && SQL_SUCCEEDED(rc); ++i, rc = SQLMoreResults(h.stmt)) {
            SQLLEN rows = 0;
            ASSERT_EQ(SQLRowCount(h.stmt, &rows), SQL_SUCCESS);
            counts.push_back(rows);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        EXPECT_EQ(counts, (std::vector<SQLLEN>{static_cast<SQLLEN>(count), static_cast<SQLLEN>(count - 1), 3}));
        proxy().setCrafted("", {});
        h.close();
    }
}

// A query time-out sends an attention; a server that never acknowledges it
// (it drops attentions and answers the request only much later, it never
// answers at all, or it trickles packets of a reply it never ends) does not
// hold the call: after the time-out and the attention's wait, one bound for
// the whole drain however the packets are spaced, the call fails with
// HYT00, the session is lost (the connection reads as dead, the next call
// answers 08S01 at once).
TEST_F(SybHostileServer, AnAttentionNeverAcknowledgedLosesTheSessionWithinItsBound)
{
    Watchdog watchdog("the never-acknowledged attention", 240);
    enum Peer { SILENT, LATE, TRICKLING };
    struct Silence {
        const char* name;
        Peer peer;
    };
    // A packet of a reply that never ends (no end-of-message bit), every 3 s
    // for 90 s: each read of the drain gets bytes well within the attention's
    // wait, and a drain without one bound runs far past the test's limit.
    const Bytes trickle{4, 0, 0, 16, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Silence& c : {Silence{"a silent server", SILENT}, Silence{"a late reply, the attention dropped", LATE},
                             Silence{"a reply trickled without end", TRICKLING}}) {
        SCOPED_TRACE(c.name);
        proxy().setDropAttentions(true);
        if (c.peer == SILENT)
            proxy().setCrafted("hostile-reply", {});
        if (c.peer == TRICKLING)
            proxy().setTrickle("hostile-reply", trickle, 3000, 30);
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        if (c.peer == LATE) {
            ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "exec sp_testserver 'fault', 'delay_ms', 60000"), SQL_SUCCESS)
                << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
        auto started = std::chrono::steady_clock::now();
        const SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select 1 /* hostile-reply */");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        proxy().setDropAttentions(false);
        proxy().setCrafted("", {});
        proxy().setTrickle("", {}, 0, 0);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HYT00") << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        EXPECT_GE(seconds, 1.9);
        EXPECT_LT(seconds, timebounds::upperLimit(2.0 + 5.0)) << "the wait for the acknowledgement had no bound";
        SQLUINTEGER dead = SQL_CD_FALSE;
        EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        started = std::chrono::steady_clock::now();
        EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "select 1"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "08S01");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);
        h.close();
    }
}

// A statement without a query time-out, cancelled from another thread while
// it waits for a server that never acknowledges the attention (silent, or
// answering the request only after 60 s): once the attention is out the
// wait has the attention's bound, past which the session is lost; the call
// ends with 08S01, the connection reads as dead.
TEST_F(SybHostileServer, ACancelNeverAcknowledgedEndsAnUntimedWaitWithinItsBound)
{
    Watchdog watchdog("the never-acknowledged cancel", 160);
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "a silent server" : "a late reply, the attention dropped");
        proxy().setDropAttentions(true);
        if (silent)
            proxy().setCrafted("hostile-reply", {});
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        if (!silent) {
            ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "exec sp_testserver 'fault', 'delay_ms', 60000"), SQL_SUCCESS)
                << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            SQLCancel(h.stmt);
        });
        auto started = std::chrono::steady_clock::now();
        const SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select 1 /* hostile-reply */");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        canceller.join();
        proxy().setDropAttentions(false);
        proxy().setCrafted("", {});
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "08S01") << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        EXPECT_GE(seconds, 1.0 + 4.9);
        EXPECT_LT(seconds, timebounds::upperLimit(1.0 + 5.0)) << "the wait after the attention had no bound";
        SQLUINTEGER dead = SQL_CD_FALSE;
        EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        h.close();
    }
}

// A reply packet that does not end its message.
Bytes openPacket(const Bytes& payload)
{
    return reply(payload, true);
}

// QueryTimeout is one deadline for the call, however the server spaces what
// it sends: a good reply dribbled a byte every 250 ms, ENVCHANGE or
// informational EED tokens that never end, empty packets that never end
// the message (each well within the time-out of the one before). When the
// deadline passes the attention goes out; the server here never
// acknowledges it, so its wait follows: the call fails with HYT00 within
// the time-out and that wait, and the session is lost (08S01 after).
TEST_F(SybHostileServer, AQueryTimeOutIsOneDeadlineWhateverTheServerTrickles)
{
    Watchdog watchdog("the query time-out over trickling servers", 120);
    const Bytes goodReply = reply(cat({rowFormat(1, column("a", kInt4)), Bytes{0xD1, 7, 0, 0, 0}, done(0x10, 1)}));
    struct Trickle {
        const char* name;
        Bytes packet;
        std::size_t chunk;
        int count;
    };
    const Trickle trickles[] = {
        {"a good reply a byte every 250 ms", goodReply, 1, static_cast<int>(goodReply.size())},
        {"ENVCHANGE tokens without end",
         openPacket(token16(0xE3, Bytes{1, 6, 'm', 'a', 's', 't', 'e', 'r', 6, 'm', 'a', 's', 't', 'e', 'r'})), 0, 240},
        {"informational EED tokens without end", openPacket(eed(12345, 10, "still working")), 0, 240},
        {"empty packets that never end the message", Bytes{4, 0, 0, 8, 0, 0, 1, 0}, 0, 240},
    };
    for (const Trickle& t : trickles) {
        SCOPED_TRACE(t.name);
        proxy().setDropAttentions(true);
        proxy().setTrickle("hostile-reply", t.packet, 250, t.count, {}, t.chunk);
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        auto started = std::chrono::steady_clock::now();
        SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select a from t /* hostile-reply */");
        // A reply that came whole in time is read to its end: the time-out
        // may cut the rows as well.
        while (SQL_SUCCEEDED(rc))
            rc = SQLFetch(h.stmt);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        proxy().setDropAttentions(false);
        proxy().setTrickle("", {}, 0, 0);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HYT00") << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, timebounds::upperLimit(1.0 + 5.0)) << "the time-out was a wait per read, not a deadline";
        expectSessionLost(h.stmt);
        h.close();
    }
}

// SQLCancel from another thread while rows keep coming (a row every 500 ms)
// from a server that never acknowledges the attention: the cancel answers
// SQL_SUCCESS, and the rows that come after it count against the
// attention's wait, so the reading (the execution filling its first block
// of rows, or the fetches after it) ends within that wait of the cancel,
// not when the server stops; the attention never acknowledged, the session
// is lost (08S01 after).
TEST_F(SybHostileServer, ACancelWhileRowsTrickleEndsTheFetchWithinTheAttentionsBound)
{
    Watchdog watchdog("the cancel while rows trickle", 90);
    proxy().setDropAttentions(true);
    proxy().setTrickle("hostile-reply", openPacket(Bytes{0xD1, 7, 0, 0, 0}), 500, 120,
                       openPacket(rowFormat(1, column("a", kInt4))));
    OdbcHandles h;
    ASSERT_TRUE(open(h)) << h.error();
    ASSERT_EQ(SQLSetStmtAttr(h.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    auto started = std::chrono::steady_clock::now();
    SQLRETURN cancelled = SQL_ERROR;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cancelled = SQLCancel(h.stmt);
    });
    SQLRETURN rc = OdbcHandles::execDirect(h.stmt, "select a from t /* hostile-reply */");
    while (SQL_SUCCEEDED(rc))
        rc = SQLFetch(h.stmt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    canceller.join();
    proxy().setDropAttentions(false);
    proxy().setTrickle("", {}, 0, 0);
    EXPECT_EQ(cancelled, SQL_SUCCESS);
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, h.stmt);
    EXPECT_TRUE(state == "08S01" || state == "HY008") << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, timebounds::upperLimit(2.0 + 5.0)) << "rows kept the cancelled fetch going";
    expectSessionLost(h.stmt);
    h.close();
}

// A cursor's fetch answer (2000 rows, read three at a time: the cursor not
// read ahead) whose last packet the server never sends; another statement
// of the connection sends its request, which must first read that answer
// to its end. Its wait ends at its deadline (or at its cancel): the fetch
// gets its attention, never answered here (the server is silent), so the
// call fails within the time-out and the attention's wait, and the session
// is lost: the cursor's reading ends with an error, not with rows that never
// came.
TEST_F(SybHostileServer, ARequestWaitingForACursorAnswerTheServerNeverEndsEndsAtItsDeadline)
{
    Watchdog watchdog("the wait for another statement's unended cursor answer", 90);
    constexpr int kRows = 2000;
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        std::string sql = "create table frozen (n int not null)\n";
        for (int i = 1; i <= kRows; ++i)
            sql += "insert into frozen values (" + std::to_string(i) + ")\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        h.close();
    }
    // The cursor's answer is in flight whole after its first row is read.
    auto readFirstRow = [](SQLHSTMT s) {
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(100000), 0), SQL_SUCCESS);
        ASSERT_EQ(OdbcHandles::execDirect(s, "select n from frozen order by n /* frozen-cursor */"), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        SQLINTEGER v = 0;
        SQLLEN length = 0;
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(v, 1);
    };
    // How many server packets the cursor's execution and its first fetch
    // answer take; the last is the one the server keeps to itself below.
    proxy().setCut(1L << 30, 0, "frozen-cursor");
    long packets = 0;
    {
        OdbcHandles h;
        ASSERT_TRUE(h.connectDsn("hostilecursor", "sa", "")) << h.error();
        SQLHSTMT cursor = h.newStatement();
        readFirstRow(cursor);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        packets = proxy().packetsAfterArming();
        h.close();
    }
    ASSERT_GE(packets, 3) << "the fetch answer fits one packet";
    // With QueryTimeout=1 the wait ends at the deadline (HYT00); without a
    // time-out it waits, and a SQLCancel of the waiting statement from
    // another thread ends it the same way: the attention never answered,
    // the link is lost (08S01).
    for (bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "QueryTimeout=1" : "QueryTimeout=0 and SQLCancel at 1 s");
        proxy().setCut(packets - 1, 0, "frozen-cursor", true);
        OdbcHandles h;
        ASSERT_TRUE(h.connectDsn("hostilecursor", "sa", "")) << h.error();
        SQLHSTMT cursor = h.newStatement();
        SQLHSTMT other = h.newStatement();
        readFirstRow(cursor);
        ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timed ? 1 : 0), 0),
                  SQL_SUCCESS);
        SQLRETURN cancelled = SQL_SUCCESS;
        std::thread canceller;
        if (!timed)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                cancelled = SQLCancel(other);
            });
        const auto started = std::chrono::steady_clock::now();
        const SQLRETURN rc = OdbcHandles::execDirect(other, "select 1");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (canceller.joinable())
            canceller.join();
        EXPECT_TRUE(proxy().cutHappened());
        proxy().setCut(-1, 0);
        EXPECT_EQ(cancelled, SQL_SUCCESS);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, other), timed ? "HYT00" : "08S01")
            << OdbcHandles::states(SQL_HANDLE_STMT, other);
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, timebounds::upperLimit(1.0 + 5.0)) << "the wait for the other reply had no bound";
        // The cursor hands out its rows in order, with no gap, then fails.
        SQLRETURN fetched = SQL_SUCCESS;
        int rows = 1;
        while ((fetched = SQLFetch(cursor)) == SQL_SUCCESS) {
            ++rows;
            SQLINTEGER v = 0;
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(cursor, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
            ASSERT_EQ(v, rows);
        }
        EXPECT_EQ(fetched, SQL_ERROR);
        EXPECT_LT(rows, kRows);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, cursor), "08S01")
            << OdbcHandles::states(SQL_HANDLE_STMT, cursor);
        h.close();
    }
}

// The process's peak resident memory in KB.
long peakResidentKb()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    if (f != nullptr)
        std::fclose(f);
    return kb;
}

// Bytes of column i of the current row, read whole by SQLGetData in pieces.
Bytes readWhole(SQLHSTMT stmt, SQLUSMALLINT i, std::string* failure)
{
    Bytes all;
    std::vector<uint8_t> piece(70000);
    for (;;) {
        SQLLEN got = 0;
        SQLRETURN rc = SQLGetData(stmt, i, SQL_C_BINARY, piece.data(), static_cast<SQLLEN>(piece.size()), &got);
        if (rc == SQL_NO_DATA)
            return all;
        if (!SQL_SUCCEEDED(rc)) {
            *failure = OdbcHandles::states(SQL_HANDLE_STMT, stmt);
            return all;
        }
        if (got == SQL_NULL_DATA)
            return all;
        const std::size_t n = got == SQL_NO_TOTAL || got > static_cast<SQLLEN>(piece.size()) ? piece.size()
                                                                                            : static_cast<std::size_t>(got);
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(n));
        if (rc == SQL_SUCCESS)
            return all;
    }
}

// Lengths a format declares and a text header announces cost no memory until
// the bytes come: four long binary columns declared at 512 MB each and a text
// value announced at 512 MB of which a few bytes come, then values far longer
// than the packet (read piece by piece, the buffer growing as they arrive)
// come back whole.
// The set-up asks for the page size and the character set in one batch. A
// server whose character-set procedure fails (it answers the batch and the
// procedure alone with an error) gets each command alone: the connect
// succeeds with the diagnostics of a plain connect and the page size of the
// server, as when the commands run one by one.
TEST_F(SybHostileServer, AFailingCharacterSetQueryOfTheSetUpBatchIsRunAloneAndDropped)
{
    auto integer = [](SQLHSTMT stmt, const std::string& sql) {
        SQLINTEGER value = -1;
        SQLLEN got = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << sql;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sql;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &got))) << sql;
        SQLFreeStmt(stmt, SQL_CLOSE);
        return value;
    };
    auto rowSize = [](SQLHDBC dbc) {
        SQLUINTEGER size = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_MAX_ROW_SIZE, &size, sizeof size, nullptr)));
        return size;
    };
    OdbcHandles plain;
    ASSERT_TRUE(open(plain)) << plain.error();
    const std::vector<OdbcDiag> plainDiagnostics = OdbcHandles::diagnostics(SQL_HANDLE_DBC, plain.dbc);
    const SQLINTEGER pages = integer(plain.stmt, "select @@maxpagesize");
    ASSERT_GT(pages, 88);
    EXPECT_EQ(rowSize(plain.dbc), static_cast<SQLUINTEGER>(pages - 86));
    plain.close();

    proxy().setCrafted("sp_default_charset",
                       reply(cat({eed(2812, 16, "Stored procedure 'sp_default_charset' not found."), done(2)})));
    OdbcHandles h;
    ASSERT_TRUE(open(h)) << h.error();
    proxy().setCrafted("", {});
    const std::vector<OdbcDiag> seen = OdbcHandles::diagnostics(SQL_HANDLE_DBC, h.dbc);
    ASSERT_EQ(seen.size(), plainDiagnostics.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].state, plainDiagnostics[i].state) << i;
        EXPECT_EQ(seen[i].native, plainDiagnostics[i].native) << i;
    }
    EXPECT_EQ(rowSize(h.dbc), static_cast<SQLUINTEGER>(pages - 86));
    EXPECT_EQ(integer(h.stmt, "select 7"), 7);
}

TEST_F(SybHostileServer, AnnouncedLengthsCostNoMemoryUntilTheBytesCome)
{
    const uint32_t huge = 0x20000000;
    Bytes hugeLength;
    put32(hugeLength, huge);
    Bytes formats;
    for (int i = 0; i < 4; ++i)
        formats = cat({formats, column("b" + std::to_string(i), cat({Bytes{0xE1}, hugeLength}))});
    formats = cat({formats, column("t", cat({Bytes{0x23}, hugeLength, Bytes{0, 0}}))});
    Bytes longValue(3000);
    for (std::size_t i = 0; i < longValue.size(); ++i)
        longValue[i] = static_cast<uint8_t>(i * 7);
    Bytes longText(200000);
    for (std::size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<uint8_t>('a' + i % 23);
    Bytes row{0xD1};
    Bytes rowTwo{0xD1};
    for (int i = 0; i < 4; ++i) {
        put32(row, 2);
        row.insert(row.end(), {0xAB, static_cast<uint8_t>(i)});
        put32(rowTwo, static_cast<uint32_t>(longValue.size()));
        rowTwo.insert(rowTwo.end(), longValue.begin(), longValue.end());
    }
    Bytes textHead = cat({Bytes{16}, Bytes(16, 1), Bytes(8, 2)});
    row = cat({row, textHead});
    put32(row, 5);
    row.insert(row.end(), {'h', 'e', 'l', 'l', 'o'});
    rowTwo = cat({rowTwo, textHead});
    put32(rowTwo, static_cast<uint32_t>(longText.size()));
    rowTwo.insert(rowTwo.end(), longText.begin(), longText.end());
    Bytes rowThree = cat({Bytes{0xD1}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0},
                          textHead});
    put32(rowThree, huge);
    rowThree.insert(rowThree.end(), {'x', 'y', 'z'});

    struct Step {
        const char* name;
        Bytes wire;
        bool closeAfter;
    };
    const Step steps[] = {
        {"declared lengths", reply(cat({rowFormat(5, formats), row, rowTwo, done(0x10, 2)})), false},
        {"an announced text length", reply(cat({rowFormat(5, formats), rowThree})), true},
    };
    const long before = peakResidentKb();
    ASSERT_GT(before, 0);
    for (const Step& step : steps) {
        proxy().setCrafted("hostile-reply", step.wire, step.closeAfter);
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select a from t /* hostile-reply */")))
            << step.name << ": " << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        std::string failure;
        if (!step.closeAfter) {
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            for (SQLUSMALLINT i = 1; i <= 4; ++i)
                EXPECT_EQ(readWhole(h.stmt, i, &failure), (Bytes{0xAB, static_cast<uint8_t>(i - 1)})) << failure;
            EXPECT_EQ(readWhole(h.stmt, 5, &failure), (Bytes{'h', 'e', 'l', 'l', 'o'})) << failure;
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            for (SQLUSMALLINT i = 1; i <= 4; ++i)
                EXPECT_TRUE(readWhole(h.stmt, i, &failure) == longValue) << "column " << i << " " << failure;
            EXPECT_TRUE(readWhole(h.stmt, 5, &failure) == longText) << failure;
            EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA);
        } else {
            // The value's bytes never all come: the read fails when the
            // link closes.
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
            readWhole(h.stmt, 5, &failure);
            EXPECT_EQ(failure.substr(0, 5), "HY000") << step.name;
        }
        proxy().setCrafted("", {});
        h.close();
    }
    // Far below one declared length (the old describe and read reserved and
    // zeroed them all, 2.5 GB).
    EXPECT_LT(peakResidentKb() - before, 256L * 1024) << "the driver reserved memory for announced lengths";
}

} // namespace

// A server that sends its reply slowly (100 bytes a second, a piece every
// 100 ms) and stops when the attention comes, acknowledging it at once.
// Under a query time-out of 2 s each call that reads the reply (the
// execution, a fetch, SQLGetData of a long value, SQLMoreResults or
// SQLCloseCursor over the rows) ends about 2 s after it began: the time-out is
// one deadline for the call, not a wait per read (that would run for
// minutes here). What came after the attention is not read as rows (a row
// cut short by the server's stop); a fetch after the time-out fails with a
// record, SQLMoreResults answers the end, and the session serves the next
// statement. The calls before the one timed run without a time-out.
TEST_F(SybHostileServer, EachCallEndsAtItsDeadlineOverASlowServerAndTheSessionServesOn)
{
    Watchdog watchdog("calls over a slow server", 600);
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        std::string sql = "create table slow_rows (id int not null, wide varchar(255) null, body text null)\n";
        const std::string wide(255, 'w');
        const std::string body(3000, 'b');
        for (int i = 1; i <= 60; ++i)
            sql += "insert into slow_rows values (" + std::to_string(i) + ", '" + wide + "', '" + body + "')\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        h.close();
    }
    // A row format of 40 long column names takes far longer than the
    // time-out to come.
    std::string manyColumns = "select ";
    for (int i = 0; i < 40; ++i)
        manyColumns += std::string(i != 0 ? ", " : "") + "id as a_rather_long_column_name_number_" + std::to_string(i);
    manyColumns += " from slow_rows /* slow-reply */";
    enum Call { EXECUTE, FETCH, GET_DATA, MORE_RESULTS, CLOSE_CURSOR };
    struct Timed {
        const char* name;
        Call call;
        std::string sql;
        bool cursorToo; // also on SelectMethod 0 (whose fetch reads a long value with its row)
    };
    const Timed cases[] = {
        {"SQLExecDirect", EXECUTE, manyColumns, true},
        {"SQLFetch", FETCH, "select wide from slow_rows /* slow-reply */", true},
        {"SQLGetData", GET_DATA, "select id, body from slow_rows /* slow-reply */", false},
        {"SQLMoreResults", MORE_RESULTS, "select wide from slow_rows /* slow-reply */", true},
        {"SQLCloseCursor", CLOSE_CURSOR, "select wide from slow_rows /* slow-reply */", true},
    };
    auto timeout = [](SQLHSTMT s, SQLULEN seconds) {
        SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    };
    for (const char* dsn : {"hostile", "hostilecursor"}) {
        for (const Timed& c : cases) {
            if (!c.cursorToo && std::string(dsn) == "hostilecursor")
                continue;
            SCOPED_TRACE(std::string(dsn) + ": " + c.name);
            proxy().setSlowReply("slow-reply", 100, true);
            OdbcHandles h;
            ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
            SQLHSTMT s = h.newStatement();
            timeout(s, c.call == EXECUTE ? 2 : 0);
            if (c.call == FETCH) {
                // A cursor read ahead sends its first fetch with its open
                // (the execution would read the rows): with a row limit it
                // fetches on demand, so the fetch timed reads the reply.
                SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(1000), 0);
            }
            auto started = std::chrono::steady_clock::now();
            SQLRETURN rc = OdbcHandles::execDirect(s, c.sql);
            if (c.call != EXECUTE) {
                ASSERT_EQ(rc, SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
                if (c.call == GET_DATA) {
                    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
                }
                timeout(s, 2);
                started = std::chrono::steady_clock::now();
                std::vector<char> value(4000);
                SQLLEN got = 0;
                switch (c.call) {
                case FETCH: rc = SQLFetch(s); break;
                case GET_DATA: rc = SQLGetData(s, 2, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &got); break;
                case MORE_RESULTS: rc = SQLMoreResults(s); break;
                default: rc = SQLCloseCursor(s); break;
                }
            }
            const double seconds = timebounds::secondsSince(started);
            proxy().setSlowReply("", 0, false);
            // A close (SQLMoreResults closes a cursor too) may end quietly:
            // the cursor is closed whichever way its reply ended. A close
            // whose rest the time-out cut, the attention acknowledged, says
            // so with a warning.
            const bool closes = c.call == CLOSE_CURSOR || c.call == MORE_RESULTS;
            if (closes && rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "01000") << OdbcHandles::states(SQL_HANDLE_STMT, s);
                EXPECT_GE(seconds, 1.9);
            } else if (!closes || (rc != SQL_SUCCESS && rc != SQL_NO_DATA)) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "HYT00") << OdbcHandles::states(SQL_HANDLE_STMT, s);
                EXPECT_GE(seconds, 1.9);
            }
            EXPECT_LT(seconds, timebounds::upperLimit(2.0)) << "the time-out was a wait per read, not a deadline";
            // What the time-out cut is over: no row reads as if nothing was
            // lost, a failure says why, and there are no more results.
            const SQLRETURN fetched = SQLFetch(s);
            EXPECT_TRUE(fetched == SQL_ERROR || fetched == SQL_NO_DATA) << fetched;
            if (fetched == SQL_ERROR) {
                EXPECT_NE(OdbcHandles::state(SQL_HANDLE_STMT, s), "none") << "an error without a record";
            }
            EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, s);
            SQLFreeStmt(s, SQL_CLOSE);
            timeout(s, 0);
            started = std::chrono::steady_clock::now();
            EXPECT_EQ(answerOf(s, "select 42"), "42;");
            EXPECT_LT(timebounds::secondsSince(started), timebounds::kPromptSeconds);
            h.close();
        }
    }
}

// A cursor read ahead over a slow server: the fetch sent when the first
// answer came is still being read when a later fetch's time-out ends it.
// That fetch fails with the time-out; every fetch after it fails with a
// record that says the rows read ahead were lost to the time-out (never an
// error without one, nor rows skipped), until the cursor is closed.
TEST_F(SybHostileServer, AFetchAfterATimeOutCutTheAnswerReadAheadSaysWhy)
{
    Watchdog watchdog("a fetch after a cut read-ahead", 300);
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h)) << h.error();
        std::string sql = "create table slow_ahead (id int not null, wide varchar(255) null)\n";
        const std::string wide(255, 'w');
        for (int i = 1; i <= 12; ++i)
            sql += "insert into slow_ahead values (" + std::to_string(i) + ", '" + wide + "')\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
        h.close();
    }
    proxy().setSlowReply("slow-reply", 100, true);
    OdbcHandles h;
    ASSERT_TRUE(h.connectDsn("hostilecursor", "sa", "")) << h.error();
    SQLHSTMT s = h.newStatement();
    SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    ASSERT_EQ(OdbcHandles::execDirect(s, "select wide from slow_ahead /* slow-reply */"), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, s);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << "row " << i + 1 << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
    SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SQLFetch(s), SQL_ERROR);
    const double seconds = timebounds::secondsSince(started);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "HYT00") << OdbcHandles::states(SQL_HANDLE_STMT, s);
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, timebounds::upperLimit(2.0));
    proxy().setSlowReply("", 0, false);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(SQLFetch(s), SQL_ERROR) << i;
        const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
        ASSERT_EQ(d.size(), 1u) << i << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(d[0].state, "HY000") << i;
        EXPECT_NE(d[0].message.find("The query time-out cut the rows read ahead for this cursor"), std::string::npos)
            << i << ": " << d[0].message;
    }
    SQLFreeStmt(s, SQL_CLOSE);
    SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    EXPECT_EQ(answerOf(s, "select 42"), "42;");
    h.close();
}
