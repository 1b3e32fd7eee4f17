// A server cursor whose open (its declaration, open and first fetch, one
// request) a cancel from another thread or the query time-out cut, through
// the unixODBC Driver Manager on SelectMethod 0: the cursor the server may
// have declared is deallocated with the session's next request, quietly
// where the server never declared it, and the statement's next cursors,
// and another statement's, read their rows. The test server's list of the
// session's cursors shows what stays there.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybcutopen", {address, "SelectMethod = 0"});
    });
    return *ini;
}

class SybCursorOpenCut : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { checkSuite(); }

    // The cursors the server holds for the connection's session: "name:open"
    // each, oldest first.
    static std::vector<std::string> serverCursors(SQLHSTMT s)
    {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'cursors'"))) {
            out.push_back("listing failed: " + statementDiagnostics(s));
            return out;
        }
        while (SQLFetch(s) == SQL_SUCCESS) {
            char name[64] = {};
            SQLINTEGER open = 0;
            SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, nullptr);
            SQLGetData(s, 2, SQL_C_SLONG, &open, 0, nullptr);
            out.push_back(std::string(name) + ":" + std::to_string(open));
        }
        SQLFreeStmt(s, SQL_CLOSE);
        return out;
    }
    // The first row's second column of a cursor just opened on s.
    static std::string firstName(SQLHSTMT s)
    {
        char name[32] = {};
        SQLLEN length = 0;
        if (SQLFetch(s) != SQL_SUCCESS)
            return "no row: " + statementDiagnostics(s);
        SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length);
        return name;
    }
};

// Each case on a connection of its own. The fault decides where the cut
// lands: delay_ms holds the request before it runs (the server never
// declares the cursor), reply_delay_ms runs it and holds the answer (the
// cursor is declared and open, nothing of it came back), row_delay_ms paces
// the answer's rows (the cut lands among them). The cut is the query
// time-out (1 s) or SQLCancel from another thread.
TEST_F(SybCursorOpenCut, ACursorWhoseOpenWasCutIsNotLeftOnTheServer)
{
    {
        OdbcHandles setup;
        ASSERT_TRUE(setup.openEnvironment()) << setup.error();
        ASSERT_TRUE(setup.connectDsn("sybcutopen", "sa", "")) << setup.error();
        SQLHSTMT s = setup.newStatement();
        for (const char* text : {"create table keyed (id int not null, name varchar(20) not null)",
                                 "insert into keyed values (1, 'one')\ninsert into keyed values (2, 'two')\n"
                                 "insert into keyed values (3, 'three')"})
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, text))) << statementDiagnostics(s);
        setup.close();
    }
    struct Cut {
        const char* fault;
        int faultMs;
        int cancelAfterMs; // 0: the time-out cuts
    };
    const Cut cuts[] = {
        {"delay_ms", 1500, 0},       {"delay_ms", 1500, 300},       {"reply_delay_ms", 1500, 0},
        {"reply_delay_ms", 1500, 300}, {"row_delay_ms", 400, 0},    {"row_delay_ms", 400, 600},
    };
    const std::string text = "select id, name from keyed where id >= 1";
    for (const Cut& k : cuts) {
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(k.fault) + (k.cancelAfterMs != 0 ? " cancel" : " time-out") +
                         (prepared ? " prepared" : " direct"));
            OdbcHandles h;
            ASSERT_TRUE(h.openEnvironment()) << h.error();
            ASSERT_TRUE(h.connectDsn("sybcutopen", "sa", "")) << h.error();
            SQLHSTMT s = h.newStatement();
            SQLHSTMT other = h.newStatement();
            SQLHSTMT control = h.newStatement();
            SQLINTEGER from = 1;
            if (prepared) {
                ASSERT_EQ(OdbcHandles::prepare(s, "select id, name from keyed where id >= ?"), SQL_SUCCESS)
                    << statementDiagnostics(s);
                SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, nullptr);
            }
            auto open = [&] { return prepared ? SQLExecute(s) : OdbcHandles::execDirect(s, text); };
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(control, std::string("exec sp_testserver 'fault', '") +
                                                                           k.fault + "', " +
                                                                           std::to_string(k.faultMs))))
                << statementDiagnostics(control);
            SQLFreeStmt(control, SQL_CLOSE);
            SQLRETURN rc = SQL_SUCCESS;
            // Where the rows are paced, the open's answer holds three, so
            // that the cut lands among them.
            const bool paced = std::string(k.fault) == "row_delay_ms";
            if (paced)
                SQLSetStmtAttr(s, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
            auto started = std::chrono::steady_clock::now();
            if (k.cancelAfterMs == 0) {
                SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
                rc = open();
            } else {
                std::thread canceller([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(k.cancelAfterMs));
                    SQLCancel(s);
                });
                rc = open();
                canceller.join();
            }
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string cut = statementDiagnostics(s);
            EXPECT_EQ(rc, SQL_ERROR) << cut << " " << took;
            EXPECT_NE(cut.find(k.cancelAfterMs == 0 ? "HYT00" : "HY008"), std::string::npos) << cut;
            SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
            SQLFreeStmt(s, SQL_CLOSE);
            if (paced)
                SQLSetStmtAttr(s, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            // The session's next request: what the server answers to the
            // deallocation that goes ahead of it (where the server never
            // declared the cursor, that it has none of that name) reaches
            // no one.
            EXPECT_EQ(OdbcHandles::execDirect(control, "exec sp_testserver 'fault', 'clear'"), SQL_SUCCESS)
                << statementDiagnostics(control);
            EXPECT_EQ(statementDiagnostics(control), "");
            SQLFreeStmt(control, SQL_CLOSE);
            // The statement's next cursor and another statement's read
            // their rows; the server holds those two and no other.
            ASSERT_TRUE(SQL_SUCCEEDED(open())) << statementDiagnostics(s);
            EXPECT_EQ(firstName(s), "one");
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(other, text))) << statementDiagnostics(other);
            EXPECT_EQ(firstName(other), "one");
            const std::vector<std::string> held = serverCursors(control);
            EXPECT_EQ(held.size(), 2u) << ::testing::PrintToString(held);
            for (const std::string& c : held)
                EXPECT_EQ(c.substr(c.size() - 2), ":1") << c;
            SQLFreeStmt(s, SQL_CLOSE);
            SQLFreeStmt(other, SQL_CLOSE);
            EXPECT_EQ(serverCursors(control), std::vector<std::string>{});
            h.close();
        }
    }
}

} // namespace
