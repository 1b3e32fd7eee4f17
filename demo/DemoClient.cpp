// Demo client: goes through the unixODBC Driver Manager to the driver of a
// data source, allocates an environment and a connection, and prints what
// the driver answers.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Prints every diagnostic of a handle; true when one came from the driver
// rather than from the Driver Manager (whose states begin with "IM").
bool printDiagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    bool fromDriver = false;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[1024] = {};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len)))
            break;
        std::printf("  SQLSTATE %s: %s\n", reinterpret_cast<char*>(state), reinterpret_cast<char*>(text));
        if (std::strncmp(reinterpret_cast<char*>(state), "IM", 2) != 0)
            fromDriver = true;
    }
    return fromDriver;
}

void printInfo(SQLHDBC dbc, SQLUSMALLINT item, const char* label)
{
    SQLCHAR text[256] = {};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, item, text, sizeof text, &len)))
        std::printf("  %s: %s\n", label, reinterpret_cast<char*>(text));
}

} // namespace

// Runs one query and prints its rows, or what the driver says about it.
void runQuery(SQLHDBC dbc, const char* sql)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return;
    std::printf("Query: %s\n", sql);
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
        SQLCHAR value[512];
        SQLLEN length = 0;
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length)))
                std::printf("  %s\n", length == SQL_NULL_DATA ? "NULL" : reinterpret_cast<char*>(value));
    } else {
        printDiagnostics(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int main(int argc, char** argv)
{
    const char* dsn = argc > 1 ? argv[1] : "demo";
    const char* user = argc > 2 ? argv[2] : nullptr;
    // The password comes from the environment, never from the command line.
    const char* password = std::getenv("WDASE_DEMO_PWD");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        std::fprintf(stderr, "demo-client: the Driver Manager could not allocate the handles\n");
        return 1;
    }
    std::printf("Environment and connection allocated; connecting to data source \"%s\"\n", dsn);
    SQLRETURN r = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(user)), user != nullptr ? SQL_NTS : 0,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)),
                             password != nullptr ? SQL_NTS : 0);
    bool fromDriver = true;
    if (SQL_SUCCEEDED(r)) {
        std::printf("Connected. The driver answers:\n");
        printInfo(dbc, SQL_DRIVER_NAME, "driver");
        printInfo(dbc, SQL_DRIVER_VER, "driver version");
        printInfo(dbc, SQL_DBMS_NAME, "server");
        runQuery(dbc, "select @@version");
        SQLDisconnect(dbc);
    } else {
        std::printf("The driver answers the connect with:\n");
        fromDriver = printDiagnostics(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (!fromDriver)
        std::fprintf(stderr, "demo-client: the driver was not reached\n");
    return fromDriver ? 0 : 1;
}
