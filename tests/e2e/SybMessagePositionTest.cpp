// Where a print or a raiserror between two results of a batch arrives under
// the position and status settings of the messages, through the unixODBC
// Driver Manager against the project's test server: the rows before it come
// whole at every rowset size, the message comes with the SQLMoreResults that
// moves on (graded by the setting), and the next result follows.
#include "tests/e2e/ResultStreamSweep.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace resultsweep;

// A setting of the connection and what a print and a raiserror between two
// selects give under it.
struct Setting {
    const char* name;
    const char* keywords;
    const char* printGives;     // the records of the SQLMoreResults after the rows
    const char* raiserrorGives; // likewise
};

const Setting kSettings[] = {
    {"default", "", "info{01000 0 x;}", "info{HY000 20001 r;}"},
    {"repb1", "RaiserrorPositionBehavior = 1", "info{01000 0 x;}", "info{HY000 20001 r;}"},
    {"repb2", "RaiserrorPositionBehavior = 2", "info{01000 0 x;}", "ok"},
    {"ppb1", "PrintPositionBehavior = 1", "info{01000 0 x;}", "info{HY000 20001 r;}"},
    {"ppb2", "PrintPositionBehavior = 2", "info{01000 0 x;}", "info{HY000 20001 r;}"},
    {"both2", "RaiserrorPositionBehavior = 2\nPrintPositionBehavior = 2", "info{01000 0 x;}", "ok"},
};

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        for (const Setting& s : kSettings)
            for (const char* method : {"0", "1"}) {
                std::vector<std::string> lines = {address, std::string("SelectMethod = ") + method};
                if (*s.keywords != '\0')
                    lines.push_back(s.keywords);
                f->addDataSource(std::string("mp") + s.name + method, lines);
            }
    });
    return *ini;
}

struct PositionCase {
    const Setting* setting;
    const char* method;
};

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.setting->name << " SelectMethod " << c.method;
}

std::string caseName(const ::testing::TestParamInfo<PositionCase>& info)
{
    return std::string(info.param.setting->name) + "Method" + info.param.method;
}

class MessagePosition
    : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<PositionCase>> {
protected:
    void SetUp() override
    {
        openSuite(std::string("mp") + GetParam().setting->name + GetParam().method);
        if (!HasFatalFailure())
            makeTables(stmt);
    }
};

// The three rows of t come whole on a rowset of one row and of a hundred,
// the message between the selects comes with the SQLMoreResults that moves
// on to the second select, and that select's row follows; without a
// message the second select follows the first as well.
TEST_P(MessagePosition, RowsComeWholeAndTheMessageComesWithTheNextResult)
{
    const Setting& s = *GetParam().setting;
    const std::string rows = "ok rows(1,10;2,20;3,30)\n";
    for (SQLULEN rowset : {1, 100}) {
        for (bool prepared : {false, true}) {
            EXPECT_EQ(traceBatch(stmt, "select id, v from t order by id print 'x' select 5", prepared, rowset),
                      rows + s.printGives + " rows(5)\nend")
                << "print, rowset " << rowset << (prepared ? " prepared" : " direct");
            EXPECT_EQ(
                traceBatch(stmt, "select id, v from t order by id raiserror 20001 'r' select 5", prepared, rowset),
                rows + s.raiserrorGives + " rows(5)\nend")
                << "raiserror, rowset " << rowset << (prepared ? " prepared" : " direct");
            EXPECT_EQ(traceBatch(stmt, "select id, v from t order by id select 5", prepared, rowset),
                      rows + "ok rows(5)\nend")
                << "no message, rowset " << rowset << (prepared ? " prepared" : " direct");
        }
    }
}

std::vector<PositionCase> cases()
{
    std::vector<PositionCase> all;
    for (const Setting& s : kSettings)
        for (const char* method : {"0", "1"})
            all.push_back(PositionCase{&s, method});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Settings, MessagePosition, ::testing::ValuesIn(cases()), caseName);

} // namespace
