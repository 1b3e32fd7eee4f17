// Batches of INSERT copies with their parameters, as a driver sends a
// parameter array: each copy stores its own values, a copy that differs
// from the others in anything but its variables' names runs as written,
// and a failing copy fails alone, as statement by statement.
#include "tests/testserver/ServerSuite.h"

namespace {

using namespace tt;

class ParamBatch : public ServerSuite<ParamBatch> {};

std::vector<Token> batch(Client& c, const std::string& text, const std::vector<ParamSpec>& params)
{
    Bytes req = languageToken(text, 1);
    Bytes p = paramTokens(params);
    req.insert(req.end(), p.begin(), p.end());
    return c.request(req);
}

TEST_F(ParamBatch, EachCopyStoresItsOwnValues)
{
    c.query("create table pb (k int, v varchar(10) null, n numeric(6,2) null, w varchar(10) null)");
    // Copies 1 and 2 are alike, 3 holds a literal of its own, 4 and 5 are
    // alike again, 6 names one variable twice.
    const std::string text =
        "insert into pb values (@k1, @v1, @n1, @w1) insert into pb values (@k2, @v2, @n2, @w2) "
        "insert into pb values (@k3, 'lit', @n3, @w3) insert into pb values (@k4, @v4, @n4, @w4) "
        "insert into pb values (@k5, @v5, @n5, @w5) insert into pb values (@k6, @v6, @n6, @v6)";
    std::vector<ParamSpec> params;
    for (int i = 1; i <= 6; i++) {
        std::string s = std::to_string(i);
        params.push_back(intParam("@k" + s, i * 10));
        params.push_back(varcharParam("@v" + s, i == 2 ? "" : "v" + s));
        params.push_back(numericParam("@n" + s, std::to_string(i * 111), i == 4, 6, 2));
        params.push_back(varcharParam("@w" + s, "w" + s));
    }
    params[5] = ParamSpec{"@v2", 0, 0x27, 10, 0, 0, 0, {0}};  // NULL varchar
    std::vector<Token> t = batch(c, text, params);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(doneTrail(t), "FD:0011:1 FD:0011:1 FD:0011:1 FD:0011:1 FD:0011:1 FD:0010:1");
    t = c.query("select k, v, convert(varchar(10), n), w from pb order by k");
    EXPECT_EQ(rowsText(t),
              "10|v1|1.11|w1\n20|NULL|2.22|w2\n30|lit|3.33|w3\n40|v4|-4.44|w4\n50|v5|5.55|w5\n60|v6|6.66|v6\n");
}

TEST_F(ParamBatch, AFailingCopyFailsAloneAndTheNextCopiesRun)
{
    c.query("create table pbk (k int primary key, v varchar(10))");
    std::string text;
    std::vector<ParamSpec> params;
    const int keys[] = {1, 2, 2, 3, 1, 4};
    for (int i = 1; i <= 6; i++) {
        std::string s = std::to_string(i);
        text += "insert into pbk values (@k" + s + ", @v" + s + ") ";
        params.push_back(intParam("@k" + s, keys[i - 1]));
        params.push_back(varcharParam("@v" + s, "v" + s));
    }
    std::vector<Token> t = batch(c, text, params);
    ASSERT_EQ(countTokens(t, 0xE5), 2);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 2601);
    EXPECT_EQ(doneTrail(t), "FD:0011:1 FD:0011:1 FD:0003:0 FD:0011:1 FD:0003:0 FD:0010:1");
    t = c.query("select k, v from pbk order by k");
    EXPECT_EQ(rowsText(t), "1|v1\n2|v2\n3|v4\n4|v6\n");
}

TEST_F(ParamBatch, CopiesAmongOtherStatementsAreCutAsWritten)
{
    // Runs of copies broken by other statements, by semicolons, by a CASE
    // and by an INSERT ... SELECT of the same table: every statement runs
    // once, in order.
    c.query("create table pc (k int, v varchar(10) null)");
    const std::string text =
        "insert into pc values (@k1, @v1) insert into pc values (@k2, @v2) "
        "update pc set v = case when k = @k1 then 'one' else v end "
        "insert into pc values (@k3, @v3); insert into pc values (@k4, @v4);"
        "insert into pc values (@k5, @v5) select count(*) from pc insert into pc values (@k6, @v6) "
        "insert into pc (k, v) select @k7, @v7 insert into pc values (@k8, @v8)";
    std::vector<ParamSpec> params;
    for (int i = 1; i <= 8; i++) {
        std::string s = std::to_string(i);
        params.push_back(intParam("@k" + s, i));
        params.push_back(varcharParam("@v" + s, "v" + s));
    }
    std::vector<Token> t = batch(c, text, params);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(doneTrail(t), "FD:0011:1 FD:0011:1 FD:0011:2 FD:0011:1 FD:0011:1 FD:0011:1 FD:0011:1 FD:0011:1 "
                            "FD:0011:1 FD:0010:1");
    EXPECT_EQ(rowsText(t), "5\n");
    t = c.query("select k, v from pc order by k");
    EXPECT_EQ(rowsText(t), "1|one\n2|v2\n3|v3\n4|v4\n5|v5\n6|v6\n7|v7\n8|v8\n");
}

} // namespace
