// Compute results against the project's test server.
#include "tests/unit/tds/TdsServerFixture.h"
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSLogin.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tdstest;

class ServerComputeTest : public ServerSessionTest<> {
protected:
    ServerComputeTest() : ServerSessionTest("cmphost", "cmptest") {}
};

// Reads every result of the batch: each row result as "r:" and its first
// column's values, each compute row as "c:" and its value. With dropFormat
// the row format is dropped before each call, as the driver does when it
// starts a new result.
std::string readAll(TDSClientAPI& s, TDSCMDStatement* c, bool dropFormat, int (*column)(TDSClientAPI&, TDSCMDStatement*))
{
    std::string out;
    for (int i = 0; i < 50; ++i) {
        if (dropFormat)
            c->setRowFormatToken(nullptr);
        int rc = s.tdsResults(c, 0);
        if (rc == TDS_END)
            return out;
        if (rc < 0)
            return out + "fail";
        if (rc != TDS_ROW)
            continue;
        out += c->currentToken == TDS_TOKEN_ALTROW ? " c:" : " r:";
        int f;
        while ((f = s.tdsFetch(c, 0, 0)) == TDS_ROW)
            out += std::to_string(column(s, c)) + ",";
        if (f < 0)
            return out + "fail";
    }
    return out + "endless";
}

int firstColumn(TDSClientAPI& s, TDSCMDStatement* c)
{
    uint8_t v[4] = {};
    uint32_t got = 0;
    if (s.tdsGetData(c, 1, v, sizeof v, &got) < 0 || got != 4)
        return -1;
    return static_cast<int>(v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24);
}

// Every group's rows follow the compute row of the group before: they are
// read with the row format sent before the first group, also when the
// caller dropped the format with the compute row's result.
TEST_F(ServerComputeTest, TheRowsOfEachGroupAfterAComputeRowKeepTheirFormat)
{
    run("create table cb (g int, x int)");
    run("insert into cb values (1, 10)\ninsert into cb values (1, 20)\ninsert into cb values (2, 5)\n"
        "insert into cb values (3, 7)");
    const std::string sql = "select g, x from cb order by g compute sum(x) by g";
    const std::string groups = " r:1,1, c:30, r:2, c:5, r:3, c:7,";
    // In blocks, as the driver reads rows (streamed, a compute row comes up
    // within the fetches of the rows before it).
    for (bool drop : {false, true}) {
        for (uint32_t block : {1u, 50u}) {
            s.rowsPerBlock = block;
            ASSERT_EQ(send(sql), 0);
            EXPECT_EQ(readAll(s, c, drop, firstColumn), groups) << drop << " " << block;
        }
    }
    // Compute without by: the rows, then one compute row; a later select of
    // the same batch is described by its own format.
    s.rowsPerBlock = 50;
    ASSERT_EQ(send("select g from cb order by g compute count(g)\nselect x from cb where g = 2"), 0);
    EXPECT_EQ(readAll(s, c, true, firstColumn), " r:1,1,2,3, c:4, r:5,");
    // A second compute select in one batch: its groups use its own format.
    ASSERT_EQ(send(sql + "\nselect x, g from cb where g > 1 order by g compute max(x) by g"), 0);
    EXPECT_EQ(readAll(s, c, true, firstColumn), groups + " r:5, c:5, r:7, c:7,");
}

} // namespace
