// The post-login set-up a driver runs: page size, character set, database
// and user names, version, chained mode, options, transactions and the
// server information procedure.
#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// The data of the first row's first column as text.
std::string firstValue(const std::vector<Token>& t)
{
    // A row format comes as either of two tokens, so both are tried.
    const Token* fmt = findToken(t, 0x61);
    if (!fmt) fmt = findToken(t, 0xEE);
    const Token* row = findToken(t, 0xD1);
    // A missing format or row gives a text that no test expects, so the comparison fails with a
    // message instead of a null dereference.
    if (!fmt || !row || row->values.empty()) return "<none>";
    Bytes d = valueData(fmt->columns[0], row->values[0]);
    if (fmt->columns[0].type == 0x38 || fmt->columns[0].type == 0x26) {
        int32_t v = 0;
        // Bytes are little-endian: 00 20 00 00 gives 0x20 << 8 = 8192. Shorter values are
        // zero-extended, and bytes past the fourth are ignored.
        for (std::size_t i = 0; i < d.size() && i < 4; i++) v |= d[i] << (8 * i);
        return std::to_string(v);
    }
    return std::string(d.begin(), d.end());
}

// The server is shared by the suite, so tables and databases made by one test remain for the next
// and need distinct names. The client is new for each test, so session options such as chained
// mode or the text size do not carry over.
class Setup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new TestServer;
        std::string err;
        // The page size given here is the answer expected for @@maxpagesize.
        ASSERT_TRUE(server->start({"--page-size", "8192"}, &err)) << err;
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    void SetUp() override
    {
        ASSERT_TRUE(c.connect(server->port()));
        std::vector<Token> t;
        ASSERT_TRUE(c.login(t));
    }
    static TestServer* server;
    Client c;
};
TestServer* Setup::server = nullptr;

TEST_F(Setup, QueriesOfTheConnectAnswerAsExpected)
{
    struct Q { const char* sql; const char* answer; } qs[] = {
        {"select @@maxpagesize", "8192"},
        {"sp_default_charset", "UTF8"},
        {"select DB_NAME()", "master"},
        {"select USER_NAME (-1)", "dbo"},
        {"select @@tranchained", "0"},
        {"select @@spid > 0", "1"},
    };
    for (const Q& q : qs) EXPECT_EQ(firstValue(c.query(q.sql)), q.answer) << q.sql;
    EXPECT_EQ(firstValue(c.query("select @@version")).find("/15.7/") != std::string::npos, true);
}

TEST_F(Setup, DefaultCharsetIsAProcedureReply)
{
    std::vector<Token> t = c.query("sp_default_charset");
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    ASSERT_NE(findToken(t, 0xFF), nullptr);
    // 0x11 is the more-results bit 0x01 with the count-valid bit 0x10: the return status and the
    // procedure's own completion still follow.
    EXPECT_EQ(findToken(t, 0xFF)->doneStatus, 0x11);
    ASSERT_NE(findToken(t, 0x79), nullptr);
    EXPECT_EQ(toHex(findToken(t, 0x79)->body), "00 00 00 00");
    EXPECT_EQ(t.back().byte, 0xFE);
    EXPECT_EQ(t.back().doneStatus, 0);
}

TEST_F(Setup, ServerInfoRpcHasThreeColumnsAndTheDriversRows)
{
    std::vector<Token> t = c.rpc("sp_server_info");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 3u);
    EXPECT_EQ(fmt->columns[0].type, 0x38);
    EXPECT_EQ(fmt->columns[1].type, 0x27);
    EXPECT_EQ(fmt->columns[2].type, 0x27);
    std::map<std::string, std::string> attrs;
    for (const Token& k : t) {
        if (k.byte != 0xD1) continue;
        Bytes n = valueData(fmt->columns[1], k.values[1]), v = valueData(fmt->columns[2], k.values[2]);
        attrs[std::string(n.begin(), n.end())] = std::string(v.begin(), v.end());
    }
    const char* names[] = {"DBMS_NAME", "ACCESSIBLE_TABLES", "ACCESSIBLE_SPROC", "TX_ISOLATION", "IDENTIFIER_CASE",
                           "COLUMN_LENGTH", "MAX_OWNER_NAME_LENGTH", "MAX_QUAL_LENGTH", "TABLE_LENGTH",
                           "MULTI_RESULT_SETS", "OWNER_TERM", "QUALIFIER_TERM", "TABLE_TERM"};
    // Equal sizes together with each name being present make the two sets equal. The map would
    // hide a repeated name, which the row count of 13 below catches.
    EXPECT_EQ(attrs.size(), std::size(names));
    for (const char* n : names) EXPECT_EQ(attrs.count(n), 1u) << n;
    EXPECT_EQ(attrs["IDENTIFIER_CASE"], "MIXED");
    EXPECT_EQ(attrs["TX_ISOLATION"], "2");
    EXPECT_EQ(attrs["MAX_QUAL_LENGTH"], "30");  // a database name is a sysname
    ASSERT_NE(findToken(t, 0xFF), nullptr);
    EXPECT_EQ(findToken(t, 0xFF)->doneCount, 13);
    EXPECT_NE(findToken(t, 0x79), nullptr);
    EXPECT_EQ(t.back().byte, 0xFE);
}

// A database's name is at most 30 bytes: one of 30 is created, used and
// answered whole by db_name(); a longer one is refused where it is to be
// created or used, and its batch does not run.
TEST_F(Setup, DatabaseNamesAreHeldToThirtyBytes)
{
    // The prefix has 3 bytes and the filler 27, so the first name is exactly at the limit and the
    // other one byte over.
    const std::string thirty = "db_" + std::string(27, 'x'), longer = thirty + "y";
    std::vector<Token> t = c.query("create database " + thirty + " use [" + thirty + "] select db_name()");
    // Message 5701, the notice of a changed database, arrives as the same token as an error and is
    // allowed. The streamed text is evaluated only on failure, when the token can't be null.
    EXPECT_EQ(findToken(t, 0xE5) == nullptr || findToken(t, 0xE5)->msgNumber == 5701, true)
        << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(firstValue(t), thirty);
    // Back in master, so that the check after the loop can show that no refused use moved the
    // session.
    c.query("use master");
    // The last text starts with a valid select: its row must not appear either, which shows that
    // the batch is refused before it runs any statement.
    for (const std::string& sql : {"create database " + longer, "use " + longer, "use [" + longer + "]",
                                   "select 1 create database [" + longer + "]"}) {
        t = c.query(sql);
        const Token* e = nullptr;
        for (const Token& k : t)
            if (k.byte == 0xE5 && k.msgNumber != 5701) e = &k;
        ASSERT_NE(e, nullptr) << sql;
        EXPECT_EQ(e->msgNumber, 103) << sql;
        // The message quotes only the first 30 bytes of the name, which are exactly the permitted
        // name.
        EXPECT_EQ(e->msgText, "The identifier that starts with '" + thirty + "' is too long. Maximum length is 30.")
            << sql;
        EXPECT_EQ(countTokens(t, 0xD1), 0) << sql;
    }
    EXPECT_EQ(firstValue(c.query("select db_name()")), "master");
    // The count of 1 is the database created above; a refused create that still took effect under
    // a cut or full name would alter it or fail earlier.
    EXPECT_EQ(firstValue(c.query("select count(*) from master..sysdatabases where name like 'db_x%'")), "1");
}

TEST_F(Setup, OptionCommandsAreAnsweredWithDone)
{
    // Arguments are raw bytes: 00 80 00 00 is little-endian 0x8000 = 32768, read back below
    // through @@textsize, and option 8 with 3 is read back through @@isolation.
    struct O { uint8_t option; Bytes arg; } opts[] = {{35, {1}}, {2, {0x00, 0x80, 0, 0}}, {34, {1}}, {8, {3}}};
    for (const O& o : opts) {
        ASSERT_TRUE(c.sendMessage(15, optionToken(1, o.option, o.arg)));
        Reply r = c.readReply();
        std::vector<Token> t;
        ASSERT_TRUE(parseTokens(r.payload, t));
        // The completion must be the whole reply, with no message beside it.
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].byte, 0xFD);
        EXPECT_EQ(t[0].doneStatus, 0);
    }
    EXPECT_EQ(firstValue(c.query("select @@textsize")), "32768");
    EXPECT_EQ(firstValue(c.query("select @@isolation")), "3");
    // Quoted identifiers now name columns: "x" is no longer a string.
    c.query("create table qi (x int) insert qi values (4)");
    EXPECT_EQ(firstValue(c.query("select \"x\" from qi")), "4");
}

TEST_F(Setup, TextValuesAreCutAtTheTextSize)
{
    c.query("create table ts1 (x text null) insert ts1 values ('abcdefgh')");
    // Set after the insert, so the limit applies to what the select returns: of the eight letters
    // only abc, 61 62 63, is sent.
    c.query("set textsize 3");
    std::vector<Token> t = c.query("select x from ts1");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    EXPECT_EQ(toHex(valueData(fmt->columns[0], findToken(t, 0xD1)->values[0])), "61 62 63");
}

TEST_F(Setup, TransactionsFollowChainedMode)
{
    Client other;
    std::vector<Token> t;
    ASSERT_TRUE(other.connect(server->port()));
    ASSERT_TRUE(other.login(t));
    c.query("create table tx (v int)");
    t = c.query("begin transaction insert tx values (1)");
    // The batch ends with its transaction still open, and the completion reports this in its
    // transaction field.
    EXPECT_EQ(lastDone(t)->doneTran, 1);
    // The uncommitted row is locked: a reader that does not wait is refused.
    other.query("set lock nowait");
    // Without nowait this query could wait for a lock that the same thread releases only
    // afterwards, by the rollback on c, and the test would hang.
    EXPECT_EQ(findToken(other.query("select count(*) from tx"), 0xE5)->msgNumber, 12205);
    c.query("rollback transaction");
    EXPECT_EQ(firstValue(c.query("select count(*) from tx")), "0");

    // Chained mode opens a transaction with the first statement.
    t = c.query("set chained on");
    EXPECT_EQ(lastDone(t)->doneStatus, 0);
    EXPECT_EQ(firstValue(c.query("select @@tranchained")), "1");
    // No begin transaction is sent; the insert opens the transaction itself, hence the count of 1
    // below.
    c.query("insert tx values (2)");
    EXPECT_EQ(firstValue(c.query("select @@trancount")), "1");
    // The mode can't change inside a transaction, so this is refused until the commit.
    EXPECT_EQ(findToken(c.query("set chained off"), 0xE5)->msgNumber, 226);
    c.query("commit transaction");
    // The other session still has nowait set, so an answer of 1 shows both that the lock is gone
    // and that only the second insert was kept.
    EXPECT_EQ(firstValue(other.query("select count(*) from tx")), "1");
    c.query("commit");  // no transaction: allowed in chained mode
    EXPECT_EQ(lastDone(c.query("set chained off"))->doneStatus & 0x02, 0);
}

// Needs a server of its own, since version and character set are start arguments.
TEST(SetupVersions, OldServerHasNoPageSizeAndReportsItsVersion)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--version", "12.0", "--charset", "iso_1"}, &err)) << err;
    Client c;
    std::vector<Token> t;
    ASSERT_TRUE(c.connect(s.port()));
    // A login without options asks for utf8, as the second client below does, so iso_1 must be
    // named.
    LoginOptions latin1;
    latin1.charset = "iso_1";
    ASSERT_TRUE(c.login(latin1, t));
    const Token* ack = findToken(t, 0xAD);
    ASSERT_NE(ack, nullptr);
    // Byte 5 of the acknowledgement is the length of the program name, which starts at byte 6; the
    // four version bytes follow it, and 0c is 12.
    std::size_t n = ack->body[5];
    EXPECT_EQ(toHex(Bytes(ack->body.begin() + 6 + static_cast<long>(n), ack->body.end())), "0c 00 00 00");
    // The older version does not know the variable, so the query gets an error rather than a
    // value.
    EXPECT_EQ(findToken(c.query("select @@maxpagesize"), 0xE5)->msgNumber, 137);
    EXPECT_EQ(firstValue(c.query("sp_default_charset")), "iso_1");
    // Character data travels in ISO 8859-1.
    c.query("create table l1 (s varchar(5)) insert l1 values ('\xe9')");
    t = c.query("select s from l1");
    // The first byte is the length: one byte, e9, for the one letter.
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), "01 e9");
    // A name outside ASCII keeps its letters both ways.
    c.query("create table l2 (pr\xe9nom varchar(5) null)");
    t = c.query("select pr\xe9nom from l2");
    const Token* fmt = findToken(t, 0x61);  // the wide row format
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->columns[0].name, "pr\xe9nom");
    // A login asking for utf8 speaks it on this server too.
    Client u;
    ASSERT_TRUE(u.connect(s.port()));
    ASSERT_TRUE(u.login(t));
    const Token* cs = nullptr;
    for (const Token& k : t)
        if (k.byte == 0xE3 && !k.body.empty() && k.body[0] == 3) cs = &k;
    // The loop above looks for the environment change of type 3, the character set; its body holds
    // the type, a length and then the new value.
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(std::string(cs->body.begin() + 2, cs->body.begin() + 2 + cs->body[1]), "utf8");
    t = u.query("select s from l1");
    // The same stored letter now takes two bytes, c3 a9, so conversion follows each session's
    // character set and not the server's.
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), "02 c3 a9");
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
