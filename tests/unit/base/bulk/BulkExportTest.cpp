// The bulk export over the recording fake driver: the rows written are the
// rows the driver holds, and a memory failure in the driver's execution or
// in the writer's get-data ends the export with HY001, its own statement
// freed and the connection's wide code page given back.
#include "base/api/BaseApi.h"
#include "base/api/BaseBulkApi.h"
#include "base/baseconn.h"
#include "tests/support/FakeStatementDriver.h"
#include "tests/support/ServerLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

namespace {

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

enum class ThrowIn { nothing, execute, getData };

std::atomic<int> g_liveStatements{0};
ThrowIn g_throwIn = ThrowIn::nothing;

// A recording statement whose hooks can fail as a driver's allocation does.
class ThrowingStatement : public RecordingStatement {
public:
    explicit ThrowingStatement(BaseConnection* c) : RecordingStatement(c)
    {
        ++g_liveStatements;
        columns = {{u"c", SQL_VARCHAR, 30, 0}, {u"n", SQL_INTEGER, 10, 0}};
        rows = {{FakeValue::of("x"), FakeValue::of(1)},
                {FakeValue::of("say \"hi\", bye"), FakeValue::of(-2)},
                {FakeValue::null(), FakeValue::of(3)}};
    }
    ~ThrowingStatement() override { --g_liveStatements; }
    VoStatus driverExecute() override
    {
        if (g_throwIn == ThrowIn::execute)
            throw std::bad_alloc();
        return RecordingStatement::driverExecute();
    }
    VoStatus driverGetData(uint16_t column, int16_t cType, BaseOutString& out) override
    {
        if (g_throwIn == ThrowIn::getData)
            throw std::bad_alloc();
        return RecordingStatement::driverGetData(column, cType, out);
    }
};

class ThrowingConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    BaseStatement* allocStatement() override { return new ThrowingStatement(this); }
};

BaseConnection* throwingFactory(BaseEnv* env) { return new ThrowingConnection(env); }

class BulkExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(throwingFactory);
        ASSERT_TRUE(h.open("dsn")) << h.error();
        g_throwIn = ThrowIn::nothing;
    }
    void TearDown() override
    {
        g_throwIn = ThrowIn::nothing;
        h.close();
        baseSetConnectionFactory(nullptr);
    }
    BaseConnection* connection() const { return static_cast<BaseStatement*>(h.stmt)->connection; }
    OdbcHandles h;
};

TEST_F(BulkExport, TheRowsAreWrittenAndAMemoryFailureEndsTheExportWithItsStatementFreed)
{
    const std::string base = ::testing::TempDir() + "bulkexport_oom";
    struct Case {
        ThrowIn where;
        SQLRETURN result;
        const char* state;
    };
    for (const Case c : {Case{ThrowIn::nothing, SQL_SUCCESS, "none"}, Case{ThrowIn::execute, SQL_ERROR, "HY001"},
                         Case{ThrowIn::getData, SQL_ERROR, "HY001"}}) {
        const int scenario = static_cast<int>(c.where);
        for (const char* ext : {".csv", ".xml"})
            std::remove((base + ext).c_str());
        const int before = g_liveStatements.load();
        connection()->wideCodePage = 1014;
        g_throwIn = c.where;
        std::u16string table = u"t", file(base.begin(), base.end());
        file += u".csv";
        const SQLRETURN r = ExportTableToFileW(h.dbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                                               reinterpret_cast<SQLWCHAR*>(file.data()), 106, -1, -1, nullptr);
        g_throwIn = ThrowIn::nothing;
        EXPECT_EQ(r, c.result) << scenario;
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), c.state) << scenario;
        EXPECT_EQ(g_liveStatements.load(), before) << scenario;
        EXPECT_EQ(connection()->wideCodePage, 1014) << scenario;
        if (c.where == ThrowIn::nothing) {
            // The file holds the table's rows as the driver gave them, after
            // the byte order mark and the two comment lines (when, and what).
            const std::string text = readFile(base + ".csv");
            const std::string query = "\r\n// SELECT * FROM t\r\n";
            const std::size_t second = text.find(query);
            EXPECT_EQ(text.compare(0, 6, "\xEF\xBB\xBF// "), 0) << text;
            ASSERT_NE(second, std::string::npos) << text;
            EXPECT_EQ(text.substr(second + query.size()), "\"x\",1\r\n\"say \"\"hi\"\", bye\",-2\r\n,3\r\n") << text;
        }
    }
    for (const char* ext : {".csv", ".xml"})
        std::remove((base + ext).c_str());
}

} // namespace
