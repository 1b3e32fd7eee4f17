// User procedures called by language and by RPC: parameters with defaults
// and output, a body of several statements with local variables, return
// status, output parameters with their declared formats, DONEINPROC and the
// more bit; language commands with parameters.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace tt;

namespace {

class Procedures : public ServerSuite<Procedures> {
protected:
    static void SetUpTestSuite()
    {
        logPath = "/tmp/tstest-proc-" + std::to_string(getpid()) + ".log";
        startServer({"--log", logPath});
        if (::testing::Test::HasFatalFailure()) return;
        Client c;
        std::vector<Token> t;
        ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
        t = c.query("create table pt (k int, v varchar(10) null, n numeric(10,2) null) "
                    "insert pt values (1, 'one', 1.25) insert pt values (2, 'two', 2.50) "
                    "insert pt values (3, 'three', 3.75)");
        ASSERT_EQ(countTokens(t, 0xE5), 0);
        // Several statements, a default, two output parameters and a status.
        t = c.query("create procedure p_sum @lo int, @hi int = 10, @total numeric(10,2) output, "
                    "@names varchar(40) = null output as\n"
                    "declare @n int\n"
                    "select @n = count(*) from pt where k between @lo and @hi\n"
                    "select @total = sum(n) from pt where k between @lo and @hi\n"
                    "select k, v from pt where k between @lo and @hi order by k\n"
                    "select @names = 'rows ' + convert(varchar(10), @n)\n"
                    "return @n + 100");
        ASSERT_EQ(countTokens(t, 0xE5), 0) << (t.empty() ? "" : t[0].msgText);
    }
    static void TearDownTestSuite()
    {
        ServerSuite::TearDownTestSuite();
        std::remove(logPath.c_str());
    }
    static inline std::string logPath;
};

TEST_F(Procedures, LanguageExecWithOutputVariablesAndReturnStatus)
{
    std::vector<Token> t = c.query("declare @t numeric(10,2), @s varchar(40), @r int\n"
                                   "exec @r = p_sum 2, @total = @t output, @names = @s output\n"
                                   "select @t, @s, @r");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << (findToken(t, 0xE5) ? findToken(t, 0xE5)->msgText : "");
    const Token* rs = findToken(t, 0x79);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->returnStatus, 102);
    // The procedure's rows, its output parameters, then the batch's select.
    EXPECT_EQ(rowsText(t), "2|two\n3|three\nparams:6.25|rows 2\n6.25|rows 2|102\n");
    // The output formats come from the declared types of the parameters.
    const Token* pf = findToken(t, 0x20) ? findToken(t, 0x20) : findToken(t, 0xEC);
    ASSERT_NE(pf, nullptr);
    ASSERT_EQ(pf->columns.size(), 2u);
    EXPECT_EQ(pf->columns[0].name, "@total");
    EXPECT_EQ(pf->columns[0].type, 0x6C);
    EXPECT_EQ(toHex(pf->columns[0].lengthInfo), "06 0a 02");
    EXPECT_EQ(pf->columns[1].type, 0x27);
    // Statements inside the procedure end with DONEINPROC and the more bit,
    // the call with DONEPROC, the batch with a final DONE.
    std::string trail = doneTrail(t);
    EXPECT_EQ(trail, "FF:0011:1 FF:0011:1 FF:0011:2 FF:0011:1 FE:0001:0 FD:0010:1") << trail;
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
}

TEST_F(Procedures, RpcWithNamedAndPositionalParametersAndOutputs)
{
    Bytes req = rpcToken("p_sum", true);
    Bytes params = paramTokens({intParam("", 1), intParam("@hi", 2),
                                numericParam("@total", "0", false, 10, 2, 1)},
                               true);
    req.insert(req.end(), params.begin(), params.end());
    std::vector<Token> t = c.request(req);
    ASSERT_EQ(countTokens(t, 0xE5), 0) << (findToken(t, 0xE5) ? findToken(t, 0xE5)->msgText : "");
    ASSERT_NE(findToken(t, 0x79), nullptr);
    EXPECT_EQ(findToken(t, 0x79)->returnStatus, 102);
    // Only the parameter sent as output comes back.
    EXPECT_EQ(rowsText(t), "1|one\n2|two\nparams:3.75\n");
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->byte, 0xFE);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x01, 0);

    std::ifstream in(logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("RPC p_sum 1 @hi=2 @total=0"), std::string::npos) << ss.str();
}

TEST_F(Procedures, ArgumentErrorsAreTheServersMessages)
{
    struct Case {
        const char* sql;
        int32_t number;
    } cases[] = {
        {"exec p_sum", 201},                       // @lo not supplied
        {"exec p_sum 1, @nosuch = 2", 8145},       // not a parameter
        {"exec p_sum 1, 2, 3, 'x', 5", 8144},      // too many
        {"exec p_sum @lo = @undeclared", 137},     // undeclared variable
        {"exec p_none", 2812},
    };
    for (const Case& k : cases) {
        std::vector<Token> t = c.query(k.sql);
        const Token* e = findToken(t, 0xE5);
        ASSERT_NE(e, nullptr) << k.sql;
        EXPECT_EQ(e->msgNumber, k.number) << k.sql;
        ASSERT_NE(lastDone(t), nullptr) << k.sql;
        EXPECT_EQ(lastDone(t)->doneStatus & 0x01, 0) << k.sql;
    }
}

TEST_F(Procedures, MultipleResultSetsCarryTheMoreBitAndCreateDropRoundTrip)
{
    std::vector<Token> t = c.query("create proc p_two as select 1 select 'a', 2");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("exec p_two select 3");
    EXPECT_EQ(rowsText(t), "1\na|2\n3\n");
    EXPECT_EQ(doneTrail(t), "FF:0011:1 FF:0011:1 FE:0001:0 FD:0010:1");
    t = c.query("create proc p_two as select 1");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 2714);
    t = c.query("drop procedure p_two");
    EXPECT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("exec p_two");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 2812);
}

TEST_F(Procedures, LanguageParametersAreTypedVariables)
{
    Bytes req = languageToken("select @a + 1, @b, @n where @a = 41", 1);
    Bytes params = paramTokens({intParam("@a", 41), varcharParam("@b", "text"),
                                numericParam("@n", "12345678901234567891", true, 20, 4)});
    req.insert(req.end(), params.begin(), params.end());
    std::vector<Token> t = c.request(req);
    ASSERT_EQ(countTokens(t, 0xE5), 0) << (findToken(t, 0xE5) ? findToken(t, 0xE5)->msgText : "");
    EXPECT_EQ(rowsText(t), "42|text|-1234567890123456.7891\n");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 3u);
    EXPECT_EQ(fmt->columns[2].type, 0x6C);  // a numeric parameter stays numeric
    EXPECT_EQ(toHex(fmt->columns[2].lengthInfo), "0a 14 04");
}

// A variable's name holds letters, digits, '_', '$', '#' and '@' after its
// first: each name is its own variable, in the server's statements and in
// those the store runs, and a language parameter's name holds them too.
TEST_F(Procedures, VariableNamesHoldDollarHashAndAt)
{
    std::vector<Token> t = c.query("declare @v#1 int, @a@b int, @a$1 int, @a# int, @a$01 int\n"
                                   "select @v#1 = 1, @a@b = 2, @a$1 = 3, @a# = 4, @a$01 = 5\n"
                                   "select @v#1, @a@b, @a$1, @a#, @a$01, @a@b + @v#1 where @a# = 4\n"
                                   "if @a@b = 2 select @a$1 * 10");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(rowsText(t), "1|2|3|4|5|3\n30\n");
    t = c.query("declare @v#1 int, @a@b int select @v#1 = 7, @a@b = 8\n"
                "create table vn (k int not null, v int null) insert vn values (@v#1, @a@b)\n"
                "update vn set v = v + @a@b where k = @v#1 select k, v from vn where k = @v#1");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(rowsText(t), "7|16\n");
    t = c.query("create procedure p_vn @p#1 int, @p@2 int as select @p#1 * 10 + @p@2");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    t = c.query("exec p_vn @p@2 = 2, @p#1 = 1");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(rowsText(t), "12\n");
    Bytes req = languageToken("select @p#q + 1, @p@q where @p#q = 41", 1);
    Bytes params = paramTokens({intParam("@p#q", 41), varcharParam("@p@q", "text")});
    req.insert(req.end(), params.begin(), params.end());
    t = c.request(req);
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(rowsText(t), "42|text\n");
    // One not declared is named whole.
    t = c.query("select @x#y@z");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 137);
    EXPECT_NE(findToken(t, 0xE5)->msgText.find("'@x#y@z'"), std::string::npos) << findToken(t, 0xE5)->msgText;
}

} // namespace

namespace {

// if/else, while with break and continue, and begin/end blocks, in a
// procedure body and in a batch; a CASE's ELSE and END stay expressions.
TEST_F(Procedures, ControlFlowChoosesTheStatementsThatRun)
{
    std::vector<Token> t = c.query(
        "create procedure p_flow @n int as\n"
        "declare @i int, @acc varchar(40)\n"
        "select @i = 0, @acc = ''\n"
        "if @n < 0\n"
        "    return 1\n"
        "else if @n = 0\n"
        "begin\n"
        "    select 'zero'\n"
        "    return 2\n"
        "end\n"
        "while @i < @n\n"
        "begin\n"
        "    select @i = @i + 1\n"
        "    if @i = 2 continue\n"
        "    if @i > 4 break\n"
        "    select @acc = @acc + convert(varchar(5), @i) + ','\n"
        "end\n"
        "select @acc, case when @i > 4 then 'cut' else 'all' end\n"
        "return 3");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    struct Case {
        const char* sql;
        const char* rows;
        int status;
    } cases[] = {
        {"exec p_flow -1", "", 1},
        {"exec p_flow 0", "zero\n", 2},
        // @acc starts as '', which the server reads as one blank.
        {"exec p_flow 3", " 1,3,|all\n", 3},
        {"exec p_flow 9", " 1,3,4,|cut\n", 3},
    };
    for (const Case& k : cases) {
        t = c.query(k.sql);
        EXPECT_EQ(findToken(t, 0xE5), nullptr) << k.sql;
        EXPECT_EQ(rowsText(t), k.rows) << k.sql;
        const Token* st = findToken(t, 0x79);
        ASSERT_NE(st, nullptr) << k.sql;
        EXPECT_EQ(st->returnStatus, k.status) << k.sql;
    }
    // The same forms in a batch; the branch not taken sends nothing.
    t = c.query("if exists (select 1 from pt where k = 2) select 'yes' else select 'no'\n"
                "if 1 = 0 begin select 'never' end\n"
                "declare @k int select @k = 3 while @k > 0 begin select @k select @k = @k - 1 end\n"
                "declare @u int if @u = null select 'unset'");
    EXPECT_EQ(rowsText(t), "yes\n3\n2\n1\nunset\n");
    EXPECT_EQ(findToken(t, 0xE5), nullptr);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x01, 0);  // the reply ends
    // An END without BEGIN, or an ELSE without IF, is a syntax error at
    // the keyword.
    for (const char* bad : {"select 1 end", "else select 1", "begin select 1"}) {
        t = c.query(bad);
        ASSERT_NE(findToken(t, 0xE5), nullptr) << bad;
        EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 156) << bad;
    }
}

} // namespace
