// Environment, connection and statement handles for tests, set up and torn
// down through whichever ODBC entry points the test program links: the
// framework's own exports in unit tests (install a connection factory
// first), the unixODBC Driver Manager in end-to-end tests. Only the W forms
// of the string functions are called, since the driver exports no others.
// The handle operations are inline so that they bind to the entry points of
// the program that uses them.
#pragma once

#include "tests/support/OdbcDiagRecords.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <string>
#include <vector>

class OdbcHandles {
public:
    OdbcHandles() = default;
    ~OdbcHandles();
    OdbcHandles(const OdbcHandles&) = delete;
    OdbcHandles& operator=(const OdbcHandles&) = delete;

    // An environment with the given ODBC version and a connection handle.
    bool openEnvironment(SQLINTEGER odbcVersion = SQL_OV_ODBC3);
    // Connects the connection handle (openEnvironment first when needed).
    bool connectDsn(const std::string& dsn, const std::string& user = "", const std::string& password = "");
    bool driverConnect(const std::string& connectString);
    // Environment, connection to a data source and one statement (stmt).
    bool open(const std::string& dsn, SQLINTEGER odbcVersion = SQL_OV_ODBC3);

    // A further statement; freed by close() unless freed before.
    SQLHSTMT newStatement();
    void freeStatement(SQLHSTMT statement);
    // Frees the statements, disconnects, frees the connection and the
    // environment. Safe to call more than once.
    void close();
    // Frees the statements made by newStatement (SQLDisconnect frees them
    // in the Driver Manager: free them first when disconnecting by hand).
    void freeStatements();

    // Why the last open step failed (SQLSTATE and message).
    const std::string& error() const { return m_error; }

    // The diagnostic records of a handle, in order.
    static std::vector<OdbcDiag> diagnostics(SQLSMALLINT type, SQLHANDLE handle);
    // The first record's SQLSTATE, "none" without records.
    static std::string state(SQLSMALLINT type, SQLHANDLE handle);
    // Every SQLSTATE, comma separated.
    static std::string states(SQLSMALLINT type, SQLHANDLE handle);
    std::string stmtState(SQLHSTMT s = nullptr) const { return state(SQL_HANDLE_STMT, s != nullptr ? s : stmt); }

    // Statement text calls with narrow text.
    static SQLRETURN execDirect(SQLHSTMT statement, const std::string& sql);
    static SQLRETURN prepare(SQLHSTMT statement, const std::string& sql);

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

private:
    bool fail(SQLSMALLINT type, SQLHANDLE handle, const char* step);

    std::vector<SQLHSTMT> m_statements;
    std::string m_error;
};

inline SQLWCHAR* odbcWideArg(std::u16string& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

inline OdbcHandles::~OdbcHandles()
{
    close();
}

inline bool OdbcHandles::fail(SQLSMALLINT type, SQLHANDLE handle, const char* step)
{
    m_error = step;
    for (const OdbcDiag& d : diagnostics(type, handle))
        m_error += " [" + d.state + "] " + d.message;
    return false;
}

inline bool OdbcHandles::openEnvironment(SQLINTEGER odbcVersion)
{
    if (env == SQL_NULL_HENV) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
            env = SQL_NULL_HENV;
            m_error = "SQLAllocHandle(ENV)";
            return false;
        }
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(odbcVersion)), 0)))
            return fail(SQL_HANDLE_ENV, env, "SQLSetEnvAttr(ODBC_VERSION)");
    }
    if (dbc == SQL_NULL_HDBC && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        dbc = SQL_NULL_HDBC;
        return fail(SQL_HANDLE_ENV, env, "SQLAllocHandle(DBC)");
    }
    return true;
}

inline bool OdbcHandles::connectDsn(const std::string& dsn, const std::string& user, const std::string& password)
{
    if (!openEnvironment())
        return false;
    std::u16string d = odbcWide(dsn), u = odbcWide(user), p = odbcWide(password);
    SQLRETURN r = SQLConnectW(dbc, odbcWideArg(d), SQL_NTS, user.empty() ? nullptr : odbcWideArg(u), SQL_NTS,
                              password.empty() ? nullptr : odbcWideArg(p), SQL_NTS);
    if (!SQL_SUCCEEDED(r))
        return fail(SQL_HANDLE_DBC, dbc, "SQLConnectW");
    connected = true;
    return true;
}

inline bool OdbcHandles::driverConnect(const std::string& connectString)
{
    if (!openEnvironment())
        return false;
    std::u16string in = odbcWide(connectString);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    SQLRETURN r = SQLDriverConnectW(dbc, nullptr, odbcWideArg(in), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r))
        return fail(SQL_HANDLE_DBC, dbc, "SQLDriverConnectW");
    connected = true;
    return true;
}

inline bool OdbcHandles::open(const std::string& dsn, SQLINTEGER odbcVersion)
{
    if (!openEnvironment(odbcVersion) || !connectDsn(dsn))
        return false;
    stmt = newStatement();
    return stmt != SQL_NULL_HSTMT;
}

inline SQLHSTMT OdbcHandles::newStatement()
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) {
        fail(SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
        return SQL_NULL_HSTMT;
    }
    m_statements.push_back(s);
    return s;
}

inline void OdbcHandles::freeStatement(SQLHSTMT statement)
{
    auto it = std::find(m_statements.begin(), m_statements.end(), statement);
    if (it == m_statements.end())
        return;
    m_statements.erase(it);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    if (statement == stmt)
        stmt = SQL_NULL_HSTMT;
}

inline void OdbcHandles::freeStatements()
{
    for (SQLHSTMT s : m_statements)
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    m_statements.clear();
    stmt = SQL_NULL_HSTMT;
}

inline void OdbcHandles::close()
{
    freeStatements();
    if (connected)
        SQLDisconnect(dbc);
    connected = false;
    if (dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    if (env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HENV;
}

inline std::vector<OdbcDiag> OdbcHandles::diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<OdbcDiag> out = odbcDiagRecords(SQLGetDiagRecW, type, handle);
    if (type == SQL_HANDLE_STMT) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto record = static_cast<SQLSMALLINT>(i + 1);
            SQLGetDiagFieldW(type, handle, record, SQL_DIAG_ROW_NUMBER, &out[i].row, SQL_IS_INTEGER, nullptr);
            SQLGetDiagFieldW(type, handle, record, SQL_DIAG_COLUMN_NUMBER, &out[i].column, SQL_IS_INTEGER, nullptr);
        }
    }
    return out;
}

inline std::string OdbcHandles::state(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<OdbcDiag> d = diagnostics(type, handle);
    return d.empty() ? "none" : d.front().state;
}

inline std::string OdbcHandles::states(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string out;
    for (const OdbcDiag& d : diagnostics(type, handle))
        out += (out.empty() ? "" : ",") + d.state;
    return out;
}

inline SQLRETURN OdbcHandles::execDirect(SQLHSTMT statement, const std::string& sql)
{
    std::u16string text = odbcWide(sql);
    return SQLExecDirectW(statement, odbcWideArg(text), SQL_NTS);
}

inline SQLRETURN OdbcHandles::prepare(SQLHSTMT statement, const std::string& sql)
{
    std::u16string text = odbcWide(sql);
    return SQLPrepareW(statement, odbcWideArg(text), SQL_NTS);
}
