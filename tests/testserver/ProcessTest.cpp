// The server process: several sessions at once, a clean stop on SIGTERM
// with clients still connected, the command log and the start-up script.
#include "tests/support/TestServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace tt;

namespace {

// Scratch names share one prefix, and a test that creates files here also removes them at its end.
std::string tempPath(const std::string& name)
{
    return testsupport::scratchPath("tstest", name);
}

// Six sessions insert 20 rows each into one table, and each then counts its own rows by who. An
// insert lost or stored under another session's number makes that count differ from 20.
TEST(Process, ServesSeveralSessionsAtOnceAndStopsOnSigterm)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    {
        // The table is made before any thread starts, since the threads only insert. The scope
        // ends this session before the others log in.
        Client setup;
        std::vector<Token> t;
        ASSERT_NO_FATAL_FAILURE(logIn(setup, s.port()));
        setup.query("create table shared (who int, n int)");
    }
    const int kSessions = 6;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; i++) {
        // i is copied because the loop changes it while the thread runs. The server and the
        // counter are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            Client c;
            std::vector<Token> t;
            // A session that cannot log in leaves without raising good, so the failure shows in
            // the final comparison with kSessions.
            if (!c.connect(s.port()) || !c.login(t)) return;
            bool ok = true;
            for (int k = 0; k < 20 && ok; k++) {
                t = c.query("insert shared values (" + std::to_string(i) + ", " + std::to_string(k) + ")");
                // Each insert must report one row and have the error bit 0x02 clear; the first
                // that does not ends the loop.
                ok = lastDone(t) && lastDone(t)->doneCount == 1 && !(lastDone(t)->doneStatus & 0x02);
            }
            t = c.query("select count(*) from shared where who = " + std::to_string(i));
            // The count arrives as a four-byte integer with its low byte first, so 20 is 14 00 00
            // 00 in hex.
            if (ok && countTokens(t, 0xD1) == 1 && findToken(t, 0xD1)->values[0] == Bytes{20, 0, 0, 0}) good++;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(good.load(), kSessions);
    // An idle client does not hold the stop up.
    Client idle;
    ASSERT_NO_FATAL_FAILURE(logIn(idle, s.port()));
    // The idle client is still logged in here: the stop must return 0 all the same, and the client
    // must then find its connection closed.
    EXPECT_EQ(s.stop(), 0);
    EXPECT_TRUE(idle.closedByPeer());
}

TEST(Process, LogHasOneLinePerCommandAndInitRunsFirst)
{
    std::string log = tempPath("log.txt"), init = tempPath("init.sql"), db = tempPath("db.sqlite");
    {
        // The inner scope closes the stream, so the whole script is on disk before the server
        // reads it.
        std::ofstream f(init);
        f << "create database appdb\ngo\ncreate table seeded (v varchar(10))\n"
             "insert seeded values ('from init')\ngo\n";
    }
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--log", log, "--init", init, "--db", db}, &err)) << err;
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
    t = c.query("select v from seeded");
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    t = c.query("use appdb");
    // A change of database is answered with message 5701 in a 0xE5 token, so that token does not
    // by itself mean an error.
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 5701);
    c.rpc("sp_server_info");
    ASSERT_TRUE(c.sendMessage(15, optionToken(1, 34, {1})));
    // The reply is read to its end before the next query, which would otherwise take it for its
    // own.
    c.readReply();
    c.query("select 1\nselect 2");
    EXPECT_EQ(s.stop(), 0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    // The first field is cut off at the first blank. In a line without a blank, npos + 1 wraps to
    // 0 and the whole line is kept.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("LOGIN user=sa app=tstest", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
    EXPECT_EQ(lines[1], "LANGUAGE select v from seeded");
    EXPECT_EQ(lines[2], "LANGUAGE use appdb");
    EXPECT_EQ(lines[3], "RPC sp_server_info");
    EXPECT_EQ(lines[4], "OPTION cmd=1 opt=34 arg=01");
    // A newline inside a command is logged as a backslash and an n, which keeps each command on
    // one line.
    EXPECT_EQ(lines[5], "LANGUAGE select 1\\nselect 2");
    // The database file keeps the table for the next start.
    ASSERT_TRUE(s.start({"--db", db}, &err)) << err;
    Client d;
    ASSERT_NO_FATAL_FAILURE(logIn(d, s.port()));
    EXPECT_EQ(countTokens(d.query("select v from seeded"), 0xD1), 1);
    EXPECT_EQ(s.stop(), 0);
    // SQLite may keep -wal and -shm files beside the database, so they are removed with it.
    for (const std::string& f : {log, init, db, db + "-wal", db + "-shm"}) std::remove(f.c_str());
}

// The storage file's log index lives in the server's memory: while one
// server has the file open, another process is refused it (a second
// server does not start), and once the first has stopped the second
// starts and finds what the first stored.
TEST(Process, ASecondServerOnTheSameFileIsRefusedWhileTheFirstRuns)
{
    const std::string db = tempPath("db-shared.sqlite");
    // Leftovers of an earlier run would make the create table below fail.
    for (const std::string& f : {db, db + "-wal", db + "-shm"}) std::remove(f.c_str());
    TestServer first, second;
    std::string err;
    ASSERT_TRUE(first.start({"--db", db}, &err)) << err;
    Client c;
    ASSERT_NO_FATAL_FAILURE(logIn(c, first.port()));
    EXPECT_EQ(findToken(c.query("create table kept (v int) insert kept values (1)"), 0xE5), nullptr);
    EXPECT_FALSE(second.start({"--db", db}, &err)) << "a second server started on the file in use";
    // The refused start must not disturb the first server: it still stores a row and reads back
    // both.
    EXPECT_EQ(countTokens(c.query("insert kept values (2) select v from kept"), 0xD1), 2);
    c.close();
    EXPECT_EQ(first.stop(), 0);
    ASSERT_TRUE(second.start({"--db", db}, &err)) << err;
    Client d;
    ASSERT_NO_FATAL_FAILURE(logIn(d, second.port()));
    EXPECT_EQ(countTokens(d.query("select v from kept"), 0xD1), 2);
    EXPECT_EQ(second.stop(), 0);
    for (const std::string& f : {db, db + "-wal", db + "-shm"}) std::remove(f.c_str());
}

// Readers in several sessions beside a writer whose transactions each add
// ten rows: every read sees whole transactions (a count of tens, never
// less than the reader's last), and the end holds every row.
TEST(Process, ReadersBesideAWriterSeeOnlyWholeTransactions)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client writer;
    ASSERT_NO_FATAL_FAILURE(logIn(writer, s.port()));
    writer.query("create table whole (k int)");
    const int kReaders = 6, kTransactions = 60;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, backwards{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; i++) {
        // Readers loop until the writer is done and only count what they see; the checks run on
        // the main thread after the join.
        readers.emplace_back([&] {
            Client c;
            std::vector<Token> t;
            if (!c.connect(s.port()) || !c.login(t)) return;
            long last = 0;
            while (writing.load()) {
                const std::string n = rowsText(c.query("select count(*) from whole"));
                // strtol stops at the newline, so "30\n" gives 30.
                const long v = std::strtol(n.c_str(), nullptr, 10);
                // Transaction k leaves (k + 1) * 10 rows, so a count such as 37 shows part of a
                // transaction.
                torn += v % 10 != 0 ? 1 : 0;
                backwards += v < last ? 1 : 0;
                last = v;
                reads++;
            }
        });
    }
    for (int k = 0; k < kTransactions; k++) {
        std::string batch = "begin tran";
        // Keys do not repeat: transaction 3 inserts 30 to 39.
        for (int r = 0; r < 10; r++) batch += " insert whole values (" + std::to_string(k * 10 + r) + ")";
        batch += " commit tran";
        writer.query(batch);
    }
    // This must come before the joins, as the readers loop until the flag is cleared.
    writing = false;
    for (std::thread& th : readers) th.join();
    // Without enough reads, the two zero counts below would prove little.
    EXPECT_GT(reads.load(), kReaders);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(rowsText(writer.query("select count(*) from whole")), std::to_string(kTransactions * 10) + "\n");
    EXPECT_EQ(s.stop(), 0);
}

// Sessions logging at once share the log's writes: still every command's
// line is in the file, whole and once, by the time its reply arrives.
TEST(Process, LogHoldsEachLineWholeBeforeItsReplyWithManySessions)
{
    std::string log = tempPath("log-many.txt");
    std::remove(log.c_str());
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--log", log}, &err)) << err;
    const int kSessions = 8, kQueries = 25;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; i++) {
        threads.emplace_back([&, i] {
            Client c;
            std::vector<Token> t;
            if (!c.connect(s.port()) || !c.login(t)) {
                // A session that cannot log in counts all its queries as missing, so the test
                // cannot pass without it.
                missing += kQueries;
                return;
            }
            for (int k = 0; k < kQueries; k++) {
                // Each text is unique: session 3, query 7 selects 3007, and k stays well below
                // 1000.
                const std::string sql = "select " + std::to_string(i * 1000 + k) + " as session_query";
                c.query(sql);
                // The file is opened anew after each reply, so the line must already have been
                // written by then.
                std::ifstream in(log);
                bool seen = false;
                for (std::string l; !seen && std::getline(in, l);)
                    seen = l.size() > sql.size() && l.compare(l.size() - sql.size(), sql.size(), sql) == 0 &&
                           l.find(" LANGUAGE " + sql) != std::string::npos;
                if (!seen) missing++;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(s.stop(), 0);
    std::ifstream in(log);
    std::map<std::string, int> seen;
    int logins = 0;
    for (std::string l; std::getline(in, l);) {
        const std::size_t blank = l.find(' ');
        ASSERT_NE(blank, std::string::npos) << l;
        // atoi gives 0 for text that is not a number, so a line that starts in the middle of
        // another fails here.
        ASSERT_GT(std::atoi(l.substr(0, blank).c_str()), 0) << l;
        const std::string rest = l.substr(blank + 1);
        if (rest.rfind("LOGIN ", 0) == 0) {
            logins++;
            continue;
        }
        ASSERT_EQ(rest.rfind("LANGUAGE select ", 0), 0u) << l;
        ASSERT_NE(rest.find(" as session_query"), std::string::npos) << l;
        // The key leaves out the first field, so a command logged twice counts as 2 even if that
        // field differs.
        seen[rest]++;
    }
    EXPECT_EQ(logins, kSessions);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSessions * kQueries));
    for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
    std::remove(log.c_str());
}

// The in-memory database's files go with the server, even when it is
// killed outright.
TEST(Process, MemoryDatabaseLeavesNothingAfterAKill)
{
    std::string dirPattern = tempPath("memdir-XXXXXX");
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> buf(dirPattern.begin(), dirPattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    std::string dir = buf.data();
    // Names that begin with a dot are skipped, which leaves out the directory's own two entries.
    auto entries = [&dir]() {
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    TestServer s;
    std::string err;
    bool started = s.start({"--db", ":memory:"}, &err);
    // The variable is restored before the assertion, so a failed start does not leave it changed
    // for later tests.
    old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    ASSERT_TRUE(started) << err;
    Client c;
    ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
    c.query("create table kept (v int) insert kept values (1)");
    // The server must have files here while it runs, or finding none after the kill would prove
    // nothing.
    EXPECT_GE(entries(), 1);
    // SIGKILL cannot be caught, so no handler in the server gets to clean up.
    kill(s.pid(), SIGKILL);
    s.stop();
    // The files may go a little after the kill, so this waits up to 200 times 10 ms, two seconds
    // in all.
    for (int i = 0; i < 200 && entries() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(entries(), 0);
    rmdir(dir.c_str());
}

// An unknown charset and a script that selects from a missing table must each make start() return
// false.
TEST(Process, BadArgumentsAndAFailingInitStopTheStart)
{
    TestServer s;
    std::string err;
    EXPECT_FALSE(s.start({"--charset", "klingon"}, &err));
    std::string init = tempPath("badinit.sql");
    {
        std::ofstream f(init);
        f << "select * from no_such_table\n";
    }
    EXPECT_FALSE(s.start({"--init", init}, &err));
    std::remove(init.c_str());
}

} // namespace
