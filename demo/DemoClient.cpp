// Demo client: goes through the unixODBC Driver Manager to the driver of a
// data source, connects, prints what the driver answers, and runs a query and
// a parameterised insert and select.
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

// Prints the rows of an executed statement, every column as text.
void printRows(SQLHSTMT stmt)
{
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    if (columns == 0)
        return;  // a statement without a result set
    SQLRETURN r;
    while (SQL_SUCCEEDED(r = SQLFetch(stmt))) {
        std::printf(" ");
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLCHAR value[512];
            SQLLEN length = 0;
            if (SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &length)))
                std::printf(" %s", length == SQL_NULL_DATA ? "NULL" : reinterpret_cast<char*>(value));
        }
        std::printf("\n");
    }
    if (r != SQL_NO_DATA)
        printDiagnostics(SQL_HANDLE_STMT, stmt);
}

// Runs one statement and prints its rows, or what the driver says about it.
bool runQuery(SQLHDBC dbc, const char* sql)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return false;
    std::printf("Query: %s\n", sql);
    bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
    if (ok)
        printRows(stmt);
    else
        printDiagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
}

// Inserts a few rows through one prepared statement with bound parameters,
// then selects them back with a parameter in the WHERE clause.
void runParameterised(SQLHDBC dbc)
{
    if (!runQuery(dbc, "create table demo_people (id int, name varchar(30))"))
        return;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return;
    const char* insert = "insert into demo_people (id, name) values (?, ?)";
    std::printf("Prepared: %s\n", insert);
    SQLINTEGER id = 0;
    SQLCHAR name[31];
    SQLLEN nameLength = SQL_NTS;
    bool ok = SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert)), SQL_NTS)) &&
              SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0,
                                             nullptr)) &&
              SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name,
                                             sizeof name, &nameLength));
    const char* names[] = {"Ada", "Grace", "O'Brien"};
    for (int k = 0; ok && k < 3; ++k) {
        id = k + 1;
        std::snprintf(reinterpret_cast<char*>(name), sizeof name, "%s", names[k]);
        ok = SQL_SUCCEEDED(SQLExecute(stmt));
        if (ok)
            std::printf("  inserted %d, %s\n", static_cast<int>(id), names[k]);
    }
    if (!ok) {
        printDiagnostics(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return;
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    const char* select = "select id, name from demo_people where id >= ? order by id";
    std::printf("Query: %s  (parameter 2)\n", select);
    SQLINTEGER from = 2;
    if (SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0,
                                       nullptr)) &&
        SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(select)), SQL_NTS)))
        printRows(stmt);
    else
        printDiagnostics(SQL_HANDLE_STMT, stmt);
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
        runParameterised(dbc);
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
