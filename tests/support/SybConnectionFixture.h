// A fixture for unit tests of the server-specific connection: an ODBC 3
// environment of the framework and a connection of the driver on it, never
// connected.
#pragma once

#include "base/api/BaseApi.h"
#include "base/baseconn.h"
#include "syb/conn/SybConnection.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

class SybConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseSetConnectionFactory(sybCreateConnection);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        conn = static_cast<SybConnection*>(sybCreateConnection(baseEnvOf(env)));
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override
    {
        delete conn;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }

    SQLHANDLE env = nullptr;
    SybConnection* conn = nullptr;
};
