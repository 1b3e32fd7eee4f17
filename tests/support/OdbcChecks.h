// Small reads and checks of statements shared by the tests, through
// whichever ODBC entry points the test program links (they are inline, as
// in OdbcHandles.h).
#pragma once

#include "tests/support/OdbcHandles.h"

#include <gtest/gtest.h>

#include <string>

// The diagnostic records of a statement as "SQLSTATE:message|" each.
inline std::string statementDiagnostics(SQLHSTMT s)
{
    std::string out;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
        out += d.state + ":" + d.message + "|";
    return out;
}

// Environment, connection to the data source as sa and one statement
// (h.stmt); false when a step failed (h.error() says which).
inline bool openAsSa(OdbcHandles& h, const std::string& dsn)
{
    if (!h.openEnvironment() || !h.connectDsn(dsn, "sa", ""))
        return false;
    h.stmt = h.newStatement();
    return h.stmt != SQL_NULL_HSTMT;
}

// SQLSTATE, native code and message of a diagnostic record read through the
// narrow SQLGetDiagRec; the state "none" without one.
struct NarrowDiag {
    std::string state = "none";
    SQLINTEGER native = 0;
    std::string text;
    // "SQLSTATE native message", for a failed check's output.
    std::string summary() const { return state + " " + std::to_string(native) + " " + text; }
};

inline NarrowDiag narrowDiagnostic(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record = 1)
{
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLSMALLINT len = 0;
    NarrowDiag d;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, record, state, &d.native, message, sizeof message, &len))) {
        d.state = reinterpret_cast<char*>(state);
        d.text = reinterpret_cast<char*>(message);
    }
    return d;
}

// The SQLSTATE of a handle's first diagnostic record read through the
// narrow SQLGetDiagRec ("none" without one), its message into *text.
inline std::string firstNarrowDiagnostic(SQLSMALLINT type, SQLHANDLE h, std::string* text = nullptr)
{
    NarrowDiag d = narrowDiagnostic(type, h);
    if (text != nullptr && d.state != "none")
        *text = d.text;
    return d.state;
}

// A raw environment of ODBC 3 and a connection handle on it.
inline void allocateConnection(SQLHANDLE& env, SQLHANDLE& dbc)
{
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
}

// Disconnects the connection handle and frees it and its environment.
inline void freeConnection(SQLHANDLE env, SQLHANDLE dbc)
{
    SQLDisconnect(dbc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Fetches the statement's next row and answers the integer of a column
// (-1 when it cannot be read; each failing call is a test failure).
inline SQLLEN firstInteger(SQLHSTMT s, SQLUSMALLINT column = 1)
{
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetData(s, column, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, s);
    return v;
}
