// The driver module loaded by the unixODBC Driver Manager through temporary
// ini files: the real module answers a connect with its diagnostic, and the
// test build with the fake driver connects, so every handle kind is
// allocated and freed through the Driver Manager and the bulk exports are
// called on the driver's own connection handle.
#include "base/api/BaseBulkApi.h"
#include "base/baseconn.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

std::string diag(SQLSMALLINT type, SQLHANDLE h, std::string* text = nullptr)
{
    return firstNarrowDiagnostic(type, h, text);
}

// One configuration for the whole program: the real module under the
// data source "ds", the test module under "fake".
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDriver("Wendrel ASE fake", OdbcIniFixture::fakeDriverPath());
        f->addDataSource("ds");
        f->addDataSource("fake", {}, "Wendrel ASE fake");
        return f;
    }();
    return *ini;
}

class DriverManager : public ::testing::Test {
protected:
    static void TearDownTestSuite() { delete &configuration(); }
    void open(const char* dataSource)
    {
        ASSERT_TRUE(configuration().ready());
        ds = dataSource;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        if (dbc != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        if (env != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }
    SQLRETURN connect()
    {
        return SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(ds)), SQL_NTS, nullptr, 0, nullptr, 0);
    }
    const char* ds = nullptr;
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(DriverManager, DriverIsLoadedAndAnswersTheConnect)
{
    open("ds");
    // The data source names no server, so the real driver refuses the
    // connect with its own prefixed diagnostic through the Driver Manager.
    EXPECT_EQ(connect(), SQL_ERROR);
    std::string text;
    EXPECT_EQ(diag(SQL_HANDLE_DBC, dbc, &text), "HY000");
    EXPECT_NE(text.find("[Wendrel][ODBC Adaptive Server Enterprise driver]"), std::string::npos) << text;
}

TEST_F(DriverManager, EveryHandleKindThroughTheDriverManager)
{
    open("fake");
    ASSERT_EQ(connect(), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    SQLCHAR text[64] = {};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_NAME, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "libwdase.so");
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Adaptive Server Enterprise");

    SQLHANDLE stmt = nullptr;
    SQLHANDLE desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    // The framework alone has no server to send to: the driver answers
    // (not the Driver Manager) with an error of its own.
    EXPECT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")), SQL_NTS), SQL_ERROR);
    std::string state = diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(state.size(), 5u) << state;
    EXPECT_NE(state.substr(0, 2), "IM") << state;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(DriverManager, BulkExportsOnTheDriversHandle)
{
    std::string path = OdbcIniFixture::fakeDriverPath();
    open("fake");
    ASSERT_EQ(connect(), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    SQLHDBC driverDbc = nullptr;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr), SQL_SUCCESS);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto load = reinterpret_cast<decltype(&LoadTableFromFile)>(dlsym(module, "LoadTableFromFile"));
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    auto bulkDiag = reinterpret_cast<decltype(&GetBulkDiagRec)>(dlsym(module, "GetBulkDiagRec"));
    ASSERT_TRUE(load && exportW && bulkDiag);

    // The tag words sit at the start of the handle object after its base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    auto* tag = reinterpret_cast<uint32_t*>(static_cast<char*>(driverDbc) + offsetof(BaseStubConnection, handleTag));
#pragma GCC diagnostic pop
    ASSERT_EQ(tag[0], BASE_HANDLE_TAG_1);
    uint32_t saved = tag[0];
    tag[0] = 0x12345678;
    EXPECT_EQ(load(driverDbc, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(exportW(driverDbc, nullptr, nullptr, 0, 0, 0, nullptr), SQL_INVALID_HANDLE);
    tag[0] = saved;

    EXPECT_EQ(load(driverDbc, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0), SQL_ERROR);
    SQLCHAR state[6] = {};
    EXPECT_EQ(bulkDiag(SQL_HANDLE_DBC, driverDbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HYC00");
    EXPECT_EQ(bulkDiag(SQL_HANDLE_STMT, driverDbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    dlclose(module);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

} // namespace
