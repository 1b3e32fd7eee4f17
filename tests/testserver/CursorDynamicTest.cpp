// Server cursors over the cursor tokens and in their language forms, and
// dynamic statements: prepare with its parameter and row formats, execute
// with parameters, deallocate.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace tt;

namespace {

// Drives a test server with hand-built cursor and dynamic tokens, and with SQL text, and checks
// the tokens that come back. One server with its own log file serves the whole suite, and each
// test gets a fresh table ct of six rows, which the expected rows are counted from. A token cursor
// is declared first, and the id in that reply must go into its later open, fetch, update and close
// requests. Dynamic statements are instead addressed by the name given at prepare. Some tests also
// read the server's log to see how it understood a request.
struct CurInfo {
    uint32_t id = 0;
    uint8_t command = 0;
    uint16_t status = 0;
};

// Decodes the nth 0x83 token: four bytes of id, one of command, then the status with its low byte
// first, so 0x02 0x01 reads as 0x0102. A missing or short token gives all zeros, which is why a
// test checks that the id is not 0.
CurInfo curInfo(const std::vector<Token>& t, int nth = 0)
{
    CurInfo ci;
    const Token* k = findToken(t, 0x83, nth);
    if (!k || k->body.size() < 7) return ci;
    ci.id = static_cast<uint32_t>(intValue(Bytes(k->body.begin(), k->body.begin() + 4)));
    ci.command = k->body[4];
    ci.status = static_cast<uint16_t>(k->body[5] | (k->body[6] << 8));
    return ci;
}

// Gives number and text of the first 0xE5 token, or an empty string when there is none, so
// comparing with "" shows the server's message when a test fails. PRINT output also arrives as
// 0xE5 and would count here.
std::string firstError(const std::vector<Token>& t)
{
    const Token* e = findToken(t, 0xE5);
    return e ? std::to_string(e->msgNumber) + " " + e->msgText : "";
}

class Cursors : public ServerSuite<Cursors> {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test programs running side by side from sharing a log. The path
        // must be set before startServer, which passes it on.
        logPath = "/tmp/tstest-cursor-" + std::to_string(getpid()) + ".log";
        startServer({"--log", logPath});
    }
    static void TearDownTestSuite()
    {
        ServerSuite::TearDownTestSuite();
        std::remove(logPath.c_str());
    }
    void SetUp() override
    {
        ServerSuite::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be checked
        // here before the client is used.
        if (HasFatalFailure()) return;
        c.query("create table ct (k int, v varchar(10) null) "
                "insert ct values (1, 'a') insert ct values (2, 'b') insert ct values (3, 'c') "
                "insert ct values (4, 'd') insert ct values (5, 'e') insert ct values (6, 'f')");
    }
    // Runs even when the test body failed, so the next SetUp can create ct again on the shared
    // server.
    void TearDown() override { c.query("drop table ct"); }
    // Reads the file anew at each call, so a test takes it after the requests it wants to find
    // there.
    static std::string log()
    {
        std::ifstream in(logPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static inline std::string logPath;
};

TEST_F(Cursors, TokenCursorRoundTripWithEveryFetchType)
{
    std::vector<Token> t = c.request(curDeclareToken("c1", 0x02, 0, "select k, v from ct order by k"));
    ASSERT_EQ(firstError(t), "");
    CurInfo declared = curInfo(t);
    ASSERT_NE(declared.id, 0u);
    EXPECT_EQ(declared.status & 0x01, 0x01);  // declared
    uint32_t id = declared.id;

    t = c.request(cursorToken(0x84, id, {0}));
    ASSERT_EQ(firstError(t), "");
    EXPECT_EQ(curInfo(t).status & 0x02, 0x02);  // open
    ASSERT_NE(findToken(t, 0x61), nullptr);     // the cursor's row format
    // Opening sends the format only; rows come with the fetches.
    EXPECT_EQ(countTokens(t, 0xD1), 0);

    // The steps depend on their order, since each starts where the last one left the cursor. Types
    // 1 to 6 act as next, previous, first, last, absolute and relative: after absolute 4, relative
    // -2 gives row 2 and relative 3 then gives row 5. Absolute -1 counts from the end and gives
    // row 6. The last three steps find no row, which is an empty result and not an error.
    struct Step {
        uint8_t type;
        int32_t row;
        const char* rows;
    } steps[] = {
        {1, 0, "1|a\n"}, {1, 0, "2|b\n"}, {2, 0, "1|a\n"}, {4, 0, "6|f\n"}, {3, 0, "1|a\n"},
        {5, 4, "4|d\n"}, {6, -2, "2|b\n"}, {6, 3, "5|e\n"}, {5, -1, "6|f\n"}, {1, 0, ""}, {6, 10, ""},
        {0, 0, ""},
    };
    // The cursor's format comes with the open and with every fetch.
    std::vector<Token> fmt = t;
    for (const Step& s : steps) {
        t = c.request(curFetchToken(id, s.type, s.row));
        ASSERT_EQ(firstError(t), "") << int(s.type);
        std::vector<Token> withFormat = fmt;
        withFormat.insert(withFormat.end(), t.begin(), t.end());
        EXPECT_EQ(rowsText(withFormat), s.rows) << "fetch type " << int(s.type) << " row " << s.row;
        EXPECT_NE(findToken(t, 0x61), nullptr);
    }
    // Two rows a fetch from here on.
    t = c.request(curInfoToken(id, 1, 0x20, 2));
    EXPECT_EQ(curInfo(t).status & 0x20, 0x20);
    // Type 3 goes back to the first row, so the pair is known to be rows 1 and 2 wherever the
    // steps above ended.
    t = c.request(curFetchToken(id, 3));
    std::vector<Token> withFormat = fmt;
    withFormat.insert(withFormat.end(), t.begin(), t.end());
    EXPECT_EQ(rowsText(withFormat), "1|a\n2|b\n");
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneCount, 2);

    // Positioned delete and update of the row the cursor stands on.
    Bytes del = {0, 2, 'c', 't'};
    // With two rows fetched, the delete takes the first of them: row 1 is gone at the end and row
    // 2 remains.
    t = c.request(cursorToken(0x81, id, del));
    ASSERT_EQ(firstError(t), "");
    // The next pair starts at row 3, so that is the row the update below changes to 'zz'.
    t = c.request(curFetchToken(id, 1));
    Bytes upd = {0, 2, 'c', 't'};
    std::string stmt = "update ct set v = 'zz'";
    // The statement's length takes two bytes, low byte first; the high byte is fixed at 0, so the
    // text must stay under 256 bytes. It has no where clause, as the cursor's position picks the
    // row.
    upd.push_back(static_cast<uint8_t>(stmt.size()));
    upd.push_back(0);
    upd.insert(upd.end(), stmt.begin(), stmt.end());
    t = c.request(cursorToken(0x85, id, upd));
    ASSERT_EQ(firstError(t), "");

    t = c.request(cursorToken(0x80, id, {1}));
    ASSERT_EQ(firstError(t), "");
    // Comparing with the whole mask requires both bits; a cursor that was closed but kept would
    // fail.
    EXPECT_EQ(curInfo(t).status & 0x44, 0x44);  // closed and deallocated
    t = c.request(curFetchToken(id, 1));
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 557);

    t = c.query("select k, v from ct order by k");
    EXPECT_EQ(rowsText(t), "2|b\n3|zz\n4|d\n5|e\n6|f\n");
    std::string l = log();
    EXPECT_NE(l.find("CURDECLARE name=c1 options=0x02 select k, v from ct order by k"), std::string::npos) << l;
    // The server chooses the id, so the expected log line is built from the one it returned.
    EXPECT_NE(l.find("CURFETCH id=" + std::to_string(id) + " absolute 4"), std::string::npos) << l;
    EXPECT_NE(l.find("CURCLOSE id=" + std::to_string(id) + " deallocate"), std::string::npos) << l;
}

TEST_F(Cursors, CursorWithParametersAndTheLanguageForms)
{
    Bytes open = cursorToken(0x84, 0, {});
    std::vector<Token> t = c.request(curDeclareToken("c2", 0x01, 1, "select v from ct where k >= @lo order by k"));
    ASSERT_EQ(firstError(t), "");
    uint32_t id = curInfo(t).id;
    // The parameter tokens follow the open token in the same request. With @lo = 5 only rows 5 and
    // 6 qualify, so the first fetch gives e.
    Bytes req = cursorToken(0x84, id, {1});
    Bytes params = paramTokens({intParam("@lo", 5)});
    req.insert(req.end(), params.begin(), params.end());
    t = c.request(req);
    ASSERT_EQ(firstError(t), "");
    std::vector<Token> all = t;
    t = c.request(curFetchToken(id, 1));
    all.insert(all.end(), t.begin(), t.end());
    EXPECT_EQ(rowsText(all), "e\n");

    t = c.query("declare lc cursor for select k, v from ct where k > 3 order by k for update");
    ASSERT_EQ(firstError(t), "");
    t = c.query("open lc fetch lc fetch lc");
    EXPECT_EQ(rowsText(t), "4|d\n5|e\n");
    // The two fetches above left the cursor on row 5 of 4, 5 and 6. The update must come before
    // fetch last, which moves the cursor to row 6.
    t = c.query("update ct set v = 'five' where current of lc fetch last lc close lc deallocate cursor lc");
    ASSERT_EQ(firstError(t), "");
    EXPECT_EQ(rowsText(t), "6|f\n");
    t = c.query("select v from ct where k = 5");
    EXPECT_EQ(rowsText(t), "five\n");
    // A name no longer known gives the same error 557 as a deallocated id does over the tokens.
    t = c.query("fetch lc");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 557);
}

TEST_F(Cursors, RefusedOnDemandByMessageNumber)
{
    // The fault is set in the server, which the other tests of the suite share, so it is cleared
    // at the end.
    c.query("exec sp_testserver 'fault', 'refuse_cursor', 30003");
    std::vector<Token> t = c.request(curDeclareToken("c3", 0, 0, "select k from ct"));
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 30003);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    c.query("exec sp_testserver 'fault', 'clear'");
}

// A cursor is declared on one SELECT: a text of two is refused with the
// syntax error at the second, and no cursor is left behind.
TEST_F(Cursors, DeclaredOnTwoStatementsIsRefused)
{
    std::vector<Token> t = c.request(curDeclareToken("c4", 0x02, 0, "select k from ct select v from ct"));
    const Token* e = findToken(t, 0xE5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->msgNumber, 156);
    EXPECT_EQ(e->msgText, "Incorrect syntax near the keyword 'select'.");
    EXPECT_EQ(findToken(t, 0x83), nullptr);  // no CURINFO
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    // Declaring c4 again shows that the refused declare did not take the name.
    t = c.request(curDeclareToken("c4", 0x02, 0, "select k from ct"));
    EXPECT_EQ(findToken(t, 0xE5), nullptr);
}

TEST_F(Cursors, DynamicPrepareExecuteDeallocate)
{
    // The first argument picks the operation: 1 prepares, 2 executes, 4 deallocates and 8 runs a
    // text at once without a name.
    std::vector<Token> t = c.request(dynamicToken(1, 0, "S1", "select k, v from ct where k > ? order by k", true));
    ASSERT_EQ(firstError(t), "");
    const Token* ack = findToken(t, 0x62);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body[0], 0x20);  // acknowledged
    EXPECT_EQ(std::string(ack->body.begin() + 3, ack->body.begin() + 5), "S1");
    // The parameter takes the type of the column it is compared with; the
    // row format describes the result before any execution.
    const Token* pf = findToken(t, 0x20);
    ASSERT_NE(pf, nullptr);
    ASSERT_EQ(pf->columns.size(), 1u);
    // 0x26 is the TDS nullable integer type, which fits the int column k.
    EXPECT_EQ(pf->columns[0].type, 0x26);
    const Token* rf = findToken(t, 0x61);
    ASSERT_NE(rf, nullptr);
    ASSERT_EQ(rf->columns.size(), 2u);
    EXPECT_EQ(rf->columns[1].name, "v");
    EXPECT_EQ(countTokens(t, 0xD1), 0);

    // The second argument is 1 when parameter tokens follow, as here, and 0 in the executes
    // without any.
    Bytes exec = dynamicToken(2, 1, "S1", "", true);
    Bytes params = paramTokens({intParam("", 4)}, true);
    exec.insert(exec.end(), params.begin(), params.end());
    t = c.request(exec);
    ASSERT_EQ(firstError(t), "");
    EXPECT_EQ(rowsText(t), "5|e\n6|f\n");

    // The create proc form is addressed by the same name, S2. Its execution adds row 7 to ct,
    // which the count further down relies on.
    t = c.request(dynamicToken(1, 0, "S2", "create proc S2 as insert ct values (?, ?)", true));
    ASSERT_EQ(firstError(t), "");
    exec = dynamicToken(2, 1, "S2", "", true);
    params = paramTokens({intParam("", 7), varcharParam("", "g")}, true);
    exec.insert(exec.end(), params.begin(), params.end());
    t = c.request(exec);
    ASSERT_EQ(firstError(t), "");
    EXPECT_EQ(lastDone(t)->doneCount, 1);

    t = c.request(dynamicToken(4, 0, "S1", "", true));
    ASSERT_EQ(firstError(t), "");
    ASSERT_NE(findToken(t, 0x62), nullptr);
    t = c.request(exec.size() ? dynamicToken(2, 0, "S1", "", true) : Bytes());
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 30005);
    t = c.request(dynamicToken(8, 0, "", "select count(*) from ct"));
    // Six rows from SetUp and the one inserted through S2.
    EXPECT_EQ(rowsText(t), "7\n");

    // A prepare the server cannot compile is refused with its message.
    t = c.request(dynamicToken(1, 0, "S3", "select nosuch from ct"));
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 207);
    // This prepare leaves out the final true, so the acknowledgement to rule out is 0xE7, the TDS
    // counterpart of the 0x62 seen above.
    EXPECT_EQ(findToken(t, 0xE7), nullptr);
    std::string l = log();
    EXPECT_NE(l.find("DYNAMIC PREPARE id=S1 select k, v from ct where k > ? order by k"), std::string::npos) << l;
    EXPECT_NE(l.find("DYNAMIC EXECUTE id=S1 | 4"), std::string::npos) << l;
    EXPECT_NE(l.find("DYNAMIC DEALLOCATE id=S1"), std::string::npos) << l;
}

// A prepare compiles its text and runs none of it: a batch that begins with
// a SELECT says nothing of its print and raiserror and does not wait for its
// waitfor until it is executed; its execution gives them.
TEST_F(Cursors, APrepareRunsNoneOfItsText)
{
    const auto began = std::chrono::steady_clock::now();
    std::vector<Token> t = c.request(dynamicToken(
        1, 0, "S4", "select k from ct where k > ? print 'p' raiserror 20001 'r' waitfor delay '00:00:30' select 2", true));
    // The limit is half of the 30 second waitfor: a slow machine still passes, but a prepare that
    // ran the delay cannot.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_EQ(countTokens(t, 0xE5), 0) << firstError(t);
    ASSERT_NE(findToken(t, 0x62), nullptr);
    ASSERT_NE(findToken(t, 0x61), nullptr);
    // Only the first SELECT is described; its single column is k.
    EXPECT_EQ(findToken(t, 0x61)->columns.size(), 1u);
    ASSERT_EQ(lastDone(t)->doneStatus & 0x02, 0);

    // The same batch without the waitfor, so that it can be executed quickly.
    t = c.request(dynamicToken(1, 0, "S5", "select k from ct where k > ? print 'p' raiserror 20001 'r' select 2", true));
    ASSERT_EQ(countTokens(t, 0xE5), 0) << firstError(t);
    Bytes exec = dynamicToken(2, 1, "S5", "", true);
    Bytes params = paramTokens({intParam("", 4)}, true);
    exec.insert(exec.end(), params.begin(), params.end());
    t = c.request(exec);
    // Rows of both SELECTs in one text: 5 and 6 are above the parameter 4, and 2 is the second
    // SELECT's constant.
    EXPECT_EQ(rowsText(t), "5\n6\n2\n");
    // The print and the raiserror each bring one 0xE5 token, in the order of the batch.
    ASSERT_EQ(countTokens(t, 0xE5), 2);
    EXPECT_EQ(findToken(t, 0xE5, 0)->msgText, "p");
    EXPECT_EQ(findToken(t, 0xE5, 1)->msgNumber, 20001);
    c.request(dynamicToken(4, 0, "S4", "", true));
    c.request(dynamicToken(4, 0, "S5", "", true));
}

} // namespace

// A SELECT ... INTO declared as a cursor or prepared that fails (a value
// that does not convert) leaves no table behind: a failed statement leaves
// nothing, and describing one makes nothing.
TEST_F(Cursors, AFailedSelectIntoDeclaredAsACursorMakesNoTable)
{
    c.query("insert ct values (7, 'x')");
    std::vector<Token> t = c.request(curDeclareToken("c9", 0x02, 0, "select k, convert(int, v) n into ctn from ct"));
    // The conversion error may come at the declare or only at the open, and either is accepted.
    // The reply to the close is not kept, so t still holds the open's reply for the check below.
    if (firstError(t).empty()) {
        const CurInfo declared = curInfo(t);
        t = c.request(cursorToken(0x84, declared.id, {0}));
        c.request(cursorToken(0x80, declared.id, {1}));
    }
    EXPECT_NE(firstError(t), "");
    t = c.query("select count(*) from sysobjects where name = 'ctn'");
    EXPECT_EQ(rowsText(t), "0\n");
    t = c.request(dynamicToken(1, 0, "S9", "select k, convert(int, v) n into ctp from ct", true));
    t = c.query("select count(*) from sysobjects where name = 'ctp'");
    EXPECT_EQ(rowsText(t), "0\n");  // described, not run
    t = c.request(dynamicToken(2, 0, "S9", "", true));
    EXPECT_NE(firstError(t), "");
    t = c.query("select count(*) from sysobjects where name = 'ctp'");
    EXPECT_EQ(rowsText(t), "0\n");
    t = c.query("set fmtonly on select k into ctf from ct set fmtonly off select count(*) from sysobjects where name = 'ctf'");
    EXPECT_EQ(rowsText(t), "0\n");
    // A plain SELECT INTO does make its table, which shows that the sysobjects query can find one
    // and that the zeros above mean something.
    t = c.query("select k into ctm from ct where k = 1");
    EXPECT_EQ(firstError(t), "");
    t = c.query("select count(*) from sysobjects where name = 'ctm'");
    EXPECT_EQ(rowsText(t), "1\n");
}
