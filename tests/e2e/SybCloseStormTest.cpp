// Statements of one connection under SQLCancel and SQLFreeStmt(SQL_CLOSE)
// from other threads, against the project's test server through the
// driver's own exports (the Driver Manager has races of its own around a
// concurrent SQLCancel), and a statement's diagnostics read while another
// thread closes it. Built with ThreadSanitizer too (build/tsan).
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

class SybCloseStorm : public DirectDriverSuite {};

int setting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

constexpr int kTableRows = 500;

std::string allMessages(SQLHSTMT s)
{
    std::string all;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
        all += d.state + " " + d.message + "; ";
    return all;
}

// What one reading of "n <= limit" ends with: "" when the rows came whole
// and in order, or when they came in order up to an error a cancel or a
// close explains; else what went wrong.
std::string readLimited(SQLHSTMT s, int limit, std::atomic<int>& interrupted)
{
    int expected = 1;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        rc = SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length);
        if (rc != SQL_SUCCESS)
            break;
        if (v != expected)
            return "row " + std::to_string(v) + " where " + std::to_string(expected) + " was due";
        ++expected;
    }
    if (rc == SQL_NO_DATA) {
        if (expected != limit + 1)
            return "no data after " + std::to_string(expected - 1) + " of " + std::to_string(limit) + " rows";
        return "";
    }
    // A cancel (HY008) or a close from another thread (the statement has
    // no cursor then: HY010 or 24000) ends the reading; nothing else may.
    // A close that came after the failing call has cleared its
    // diagnostics: no record is left to read then.
    const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, s);
    if (rc == SQL_ERROR && (state == "HY008" || state == "HY010" || state == "24000" || state == "none")) {
        interrupted.fetch_add(1);
        return "";
    }
    return "after " + std::to_string(expected - 1) + " rows: " + std::to_string(rc) + " " + state + " " +
           allMessages(s);
}

// Eight statements of one connection read 200 to 500 rows each through
// SQLFetch, half of them prepared once with a parameter and executed again
// and again, half run directly, while four other threads call SQLCancel or
// SQLFreeStmt(SQL_CLOSE) on statements picked at random. Both paths, several
// storms each: every fetch gives the result's next row or an error that the
// cancel or the close explains (never SQL_NO_DATA early, a row skipped or a
// protocol error), every close succeeds, and after each storm every
// statement reads its rows whole. WDASE_STORM_ROUNDS sets the storms a path
// (default 3), WDASE_STORM_STATEMENTS the readings a thread and storm
// (default 12).
TEST_F(SybCloseStorm, PreparedAndDirectStatementsUnderCancelsAndCloses)
{
    constexpr int kWorkers = 8;
    constexpr int kDisturbers = 4;
    const int rounds = setting("WDASE_STORM_ROUNDS", 3);
    const int perWorker = setting("WDASE_STORM_STATEMENTS", 12);
    Watchdog watchdog("the storm of cancels and closes", 90 + rounds * 2 * (20 + perWorker * 4));
    makeRows(connectString(), "closestorm", kTableRows);
    int interruptedTotal = 0;
    for (const char* method : {";SM=0", ";SM=1"}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(method) + " storm " + std::to_string(round));
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            std::vector<SQLHSTMT> statements;
            std::vector<SQLINTEGER> limits(kWorkers, 0);
            for (int w = 0; w < kWorkers; ++w) {
                statements.push_back(h.newStatement());
                if (w % 2 == 0) {
                    ASSERT_EQ(OdbcHandles::prepare(statements[w], "select n from closestorm where n <= ? order by n"),
                              SQL_SUCCESS)
                        << messages(statements[w]);
                    ASSERT_EQ(SQLBindParameter(statements[w], 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &limits[w], 0, nullptr),
                              SQL_SUCCESS);
                }
            }
            std::atomic<bool> stop{false};
            std::vector<std::thread> disturbers;
            for (int d = 0; d < kDisturbers; ++d) {
                disturbers.emplace_back([&, d] {
                    std::minstd_rand pick(static_cast<unsigned>(round * 97 + d + 1));
                    while (!stop.load()) {
                        SQLHSTMT s = statements[pick() % statements.size()];
                        if (pick() % 2 == 0)
                            SQLCancel(s);
                        else
                            SQLFreeStmt(s, SQL_CLOSE);
                        std::this_thread::sleep_for(std::chrono::microseconds(300 + pick() % 3000));
                    }
                });
            }
            std::atomic<int> interrupted{0};
            std::vector<std::string> faults(kWorkers);
            std::vector<std::thread> workers;
            for (int w = 0; w < kWorkers; ++w) {
                workers.emplace_back([&, w] {
                    SQLHSTMT s = statements[w];
                    for (int i = 0; i < perWorker && faults[w].empty(); ++i) {
                        const int limit = 200 + (w * 37 + i * 53 + round * 11) % 301;
                        SQLRETURN rc;
                        if (w % 2 == 0) {
                            limits[w] = limit;
                            rc = SQLExecute(s);
                        } else {
                            rc = OdbcHandles::execDirect(s, "select n from closestorm where n <= " +
                                                                std::to_string(limit) + " order by n");
                        }
                        std::string fault;
                        if (SQL_SUCCEEDED(rc)) {
                            fault = readLimited(s, limit, interrupted);
                        } else if (rc == SQL_ERROR && (OdbcHandles::state(SQL_HANDLE_STMT, s) == "HY008" ||
                                                       OdbcHandles::state(SQL_HANDLE_STMT, s) == "none")) {
                            interrupted.fetch_add(1);
                        } else {
                            fault = "execute: " + messages(s);
                        }
                        if (!fault.empty())
                            faults[w] = "reading " + std::to_string(i) + " of " + std::to_string(limit) + " " + fault;
                        if (SQLFreeStmt(s, SQL_CLOSE) != SQL_SUCCESS)
                            faults[w] = "close " + std::to_string(i) + " " + messages(s);
                    }
                });
            }
            for (std::thread& t : workers)
                t.join();
            stop.store(true);
            for (std::thread& t : disturbers)
                t.join();
            for (int w = 0; w < kWorkers; ++w)
                EXPECT_EQ(faults[w], "") << "worker " << w << (w % 2 == 0 ? " (prepared)" : " (direct)");
            interruptedTotal += interrupted.load();
            for (int w = 0; w < kWorkers; ++w) {
                std::atomic<int> none{0};
                SQLRETURN rc;
                if (w % 2 == 0) {
                    limits[w] = kTableRows;
                    rc = SQLExecute(statements[w]);
                } else {
                    rc = OdbcHandles::execDirect(statements[w], "select n from closestorm order by n");
                }
                ASSERT_EQ(rc, SQL_SUCCESS) << w << " " << messages(statements[w]);
                EXPECT_EQ(readLimited(statements[w], kTableRows, none), "") << w;
                EXPECT_EQ(none.load(), 0) << w;
                EXPECT_EQ(SQLFreeStmt(statements[w], SQL_CLOSE), SQL_SUCCESS) << messages(statements[w]);
            }
            h.close();
            if (HasFailure())
                return;
        }
    }
    RecordProperty("interrupted", interruptedTotal);
    EXPECT_GT(interruptedTotal, 0) << "no reading was cut by the storms";
}

// Two statements of one connection on both paths, one reading rows with a
// text and an image column, the other opening and closing results between
// its fetches (and, in the second pass, an image read as an integer first,
// which the driver refuses with 07006): the long-column statement reads
// every row whole, in order, with its values; the other statement reads its
// own rows; and the connection serves on.
TEST_F(SybCloseStorm, StatementsInterleavedWithOneReadingLongColumns)
{
    Watchdog watchdog("statements interleaved with long columns", 120);
    constexpr int kRows = 12;
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
        SQLHSTMT s = h.newStatement();
        std::string sql = "create table longcols (id int not null, t text null, i image null)\n";
        for (int r = 1; r <= kRows; ++r)
            sql += "insert into longcols values (" + std::to_string(r) + ", '" + std::string(300 + r, 'a' + r % 26) +
                   "', 0x" + std::string(2 * (100 + r), 'a') + ")\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << messages(s);
        h.close();
    }
    makeRows(connectString(), "longother", 5);
    for (const char* method : {";SM=0", ";SM=1"}) {
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(std::string(method) + (pass == 0 ? " plain" : " after 07006"));
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            SQLHSTMT a = h.newStatement();
            SQLHSTMT b = h.newStatement();
            ASSERT_EQ(OdbcHandles::execDirect(a, "select id, t, i from longcols order by id"), SQL_SUCCESS)
                << messages(a);
            int expected = 1;
            SQLRETURN rc;
            while ((rc = SQLFetch(a)) == SQL_SUCCESS) {
                SQLINTEGER id = -1;
                SQLLEN length = 0;
                if (pass == 1) {
                    SQLINTEGER wrong = 0;
                    EXPECT_EQ(SQLGetData(a, 3, SQL_C_SLONG, &wrong, 0, &length), SQL_ERROR);
                    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, a), "07006") << messages(a);
                }
                ASSERT_EQ(SQLGetData(a, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << expected << messages(a);
                EXPECT_EQ(id, expected);
                if (pass == 0) {
                    char text[512];
                    ASSERT_EQ(SQLGetData(a, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS)
                        << expected << messages(a);
                    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)),
                              std::string(300 + id, 'a' + id % 26));
                    unsigned char image[256];
                    ASSERT_EQ(SQLGetData(a, 3, SQL_C_BINARY, image, sizeof image, &length), SQL_SUCCESS)
                        << expected << messages(a);
                    EXPECT_EQ(length, 100 + id);
                }
                ++expected;
                // The other statement opens a result, reads it, and closes
                // it between the long-column statement's fetches.
                std::string seen;
                ASSERT_EQ(OdbcHandles::execDirect(b, "select n from longother order by n"), SQL_SUCCESS)
                    << messages(b);
                EXPECT_EQ(readRows(b, &seen), "NO_DATA") << messages(b);
                EXPECT_EQ(seen, numbers(1, 5));
                ASSERT_EQ(SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS) << messages(b);
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << messages(a);
            EXPECT_EQ(expected, kRows + 1);
            EXPECT_EQ(SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS) << messages(a);
            ASSERT_EQ(OdbcHandles::execDirect(a, "select 42"), SQL_SUCCESS) << messages(a);
            EXPECT_EQ(firstInteger(a), 42);
            h.close();
        }
    }
}

// SQLGetDiagRecW and SQLGetDiagFieldW on a statement while another thread
// runs it into an error and closes it again and again: the records read are
// whole (the missing table's SQLSTATE and message, or no record at all),
// and nothing reads a record a close has freed (ThreadSanitizer and
// AddressSanitizer see that).
TEST_F(SybCloseStorm, DiagnosticsReadWhileAnotherThreadClosesTheStatement)
{
    Watchdog watchdog("diagnostics read under closes", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
    SQLHSTMT s = h.newStatement();
    std::atomic<bool> stop{false};
    std::atomic<int> failing{0};
    std::thread runner([&] {
        for (int i = 0; i < 300; ++i) {
            if (OdbcHandles::execDirect(s, "select * from no_such_table_here") == SQL_ERROR)
                failing.fetch_add(1);
            SQLFreeStmt(s, SQL_CLOSE);
        }
        stop.store(true);
    });
    int read = 0;
    std::string fault;
    while (!stop.load() && fault.empty()) {
        SQLWCHAR state[6] = {0};
        SQLWCHAR text[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, s, 1, state, &native, text, 512, &length);
        if (rc == SQL_SUCCESS) {
            ++read;
            const std::string st = odbcNarrow(reinterpret_cast<const char16_t*>(state));
            const std::string message = odbcNarrow(reinterpret_cast<const char16_t*>(text));
            if (st != "42S02" || message.find("no_such_table_here") == std::string::npos ||
                length != static_cast<SQLSMALLINT>(std::char_traits<char16_t>::length(
                              reinterpret_cast<const char16_t*>(text))))
                fault = "record " + st + " " + message;
        } else if (rc != SQL_NO_DATA) {
            fault = "SQLGetDiagRecW answered " + std::to_string(rc);
        }
        SQLSMALLINT fieldLength = 0;
        SQLWCHAR field[512];
        const SQLRETURN frc =
            SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 1, SQL_DIAG_MESSAGE_TEXT, field, sizeof field, &fieldLength);
        if (frc != SQL_SUCCESS && frc != SQL_NO_DATA && fault.empty())
            fault = "SQLGetDiagFieldW answered " + std::to_string(frc);
    }
    runner.join();
    EXPECT_EQ(fault, "");
    EXPECT_EQ(failing.load(), 300);
    RecordProperty("records", read);
    h.close();
}

} // namespace
