// The calls ODBC refuses while a statement waits for data at execution,
// shared by the test through the Driver Manager and the one with the
// driver called directly: each call of the table at each point of the
// exchange (after SQL_NEED_DATA, after SQLParamData gave the token, after a
// piece), then the exchange goes on and the row it writes is read back. A
// refused call sends nothing and leaves the statement waiting for data; a
// call let through would describe, close or end the execution under the
// application. The ODBC calls bind to the entry points of the program that
// includes it.
#pragma once

#include "tests/support/OdbcHandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace needdata {

// How the statement comes to wait for data.
enum class Shape { execDirect, execute, bulkAdd, setPosUpdate };

inline const char* shapeName(Shape shape)
{
    switch (shape) {
    case Shape::execDirect:
        return "SQLExecDirect";
    case Shape::execute:
        return "SQLExecute";
    case Shape::bulkAdd:
        return "SQLBulkOperations(SQL_ADD)";
    default:
        return "SQLSetPos(SQL_UPDATE)";
    }
}

struct Handles {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    // The statement's own descriptors, read before the execution.
    SQLHDESC apd, ipd, ard;
};

struct Case {
    const char* name;
    std::function<SQLRETURN(const Handles&)> run;
    // The handle whose record the answer is read from.
    SQLSMALLINT on;
    // "HY010", or "ok" for a call ODBC lets through.
    const char* want;
    // A call that, let through, frees the handle or ends the connection:
    // nothing more of the case runs then.
    bool ends = false;
};

inline std::vector<Case> cases()
{
    static SQLINTEGER bound = 0;
    static SQLLEN boundLength = 0;
    static SQLWCHAR text[128];
    static SQLSMALLINT textLength = 0;
    const auto onStmt = [](SQLRETURN (*call)(SQLHSTMT)) {
        return [call](const Handles& h) { return call(h.stmt); };
    };
    const auto setAttr = [](SQLINTEGER attribute, SQLULEN value) {
        return [attribute, value](const Handles& h) {
            return SQLSetConnectAttrW(h.dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        };
    };
    const auto catalog = [](SQLRETURN (*call)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                              SQLSMALLINT)) {
        return [call](const Handles& h) {
            std::u16string table = odbcWide("nd_rows");
            return call(h.stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS);
        };
    };
    const auto descriptorCount = [](SQLHDESC Handles::*which) {
        return [which](const Handles& h) {
            SQLSMALLINT count = 0;
            return SQLGetDescFieldW(h.*which, 0, SQL_DESC_COUNT, &count, 0, nullptr);
        };
    };
    return {
        // The statement's own calls.
        {"SQLFetch", onStmt(SQLFetch), SQL_HANDLE_STMT, "HY010"},
        {"SQLFetchScroll", [](const Handles& h) { return SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetData", [](const Handles& h) { return SQLGetData(h.stmt, 1, SQL_C_SLONG, &bound, 0, &boundLength); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLMoreResults", onStmt(SQLMoreResults), SQL_HANDLE_STMT, "HY010"},
        {"SQLRowCount",
         [](const Handles& h) {
             SQLLEN n = 0;
             return SQLRowCount(h.stmt, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLNumResultCols",
         [](const Handles& h) {
             SQLSMALLINT n = 0;
             return SQLNumResultCols(h.stmt, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLDescribeCol",
         [](const Handles& h) {
             SQLSMALLINT type = 0, scale = 0, nullable = 0;
             SQLULEN size = 0;
             return SQLDescribeColW(h.stmt, 1, text, 128, &textLength, &type, &size, &scale, &nullable);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLColAttribute",
         [](const Handles& h) {
             SQLLEN n = 0;
             return SQLColAttributeW(h.stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLBindCol", [](const Handles& h) { return SQLBindCol(h.stmt, 3, SQL_C_SLONG, &bound, 0, &boundLength); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLBindParameter",
         [](const Handles& h) {
             return SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &bound, 0, nullptr);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLNumParams",
         [](const Handles& h) {
             SQLSMALLINT n = 0;
             return SQLNumParams(h.stmt, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLDescribeParam",
         [](const Handles& h) {
             SQLSMALLINT type = 0, scale = 0, nullable = 0;
             SQLULEN size = 0;
             return SQLDescribeParam(h.stmt, 1, &type, &size, &scale, &nullable);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLFreeStmt(SQL_CLOSE)", [](const Handles& h) { return SQLFreeStmt(h.stmt, SQL_CLOSE); }, SQL_HANDLE_STMT,
         "HY010"},
        {"SQLFreeStmt(SQL_UNBIND)", [](const Handles& h) { return SQLFreeStmt(h.stmt, SQL_UNBIND); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLFreeStmt(SQL_RESET_PARAMS)", [](const Handles& h) { return SQLFreeStmt(h.stmt, SQL_RESET_PARAMS); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLFreeHandle of the statement", [](const Handles& h) { return SQLFreeHandle(SQL_HANDLE_STMT, h.stmt); },
         SQL_HANDLE_STMT, "HY010", true},
        {"SQLCloseCursor", onStmt(SQLCloseCursor), SQL_HANDLE_STMT, "HY010"},
        {"SQLSetCursorName",
         [](const Handles& h) {
             std::u16string name = odbcWide("nd_cursor");
             return SQLSetCursorNameW(h.stmt, odbcWideArg(name), SQL_NTS);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetCursorName", [](const Handles& h) { return SQLGetCursorNameW(h.stmt, text, 128, &textLength); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLSetStmtAttr",
         [](const Handles& h) {
             return SQLSetStmtAttrW(h.stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetStmtAttr",
         [](const Handles& h) {
             SQLULEN v = 0;
             return SQLGetStmtAttrW(h.stmt, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLSetPos", [](const Handles& h) { return SQLSetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLBulkOperations", [](const Handles& h) { return SQLBulkOperations(h.stmt, SQL_ADD); }, SQL_HANDLE_STMT,
         "HY010"},
        {"SQLPrepare", [](const Handles& h) { return OdbcHandles::prepare(h.stmt, "select 91"); }, SQL_HANDLE_STMT,
         "HY010"},
        {"SQLExecDirect", [](const Handles& h) { return OdbcHandles::execDirect(h.stmt, "select 92"); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLExecute", onStmt(SQLExecute), SQL_HANDLE_STMT, "HY010"},
        {"SQLTables",
         [](const Handles& h) {
             std::u16string table = odbcWide("nd_rows");
             return SQLTablesW(h.stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLColumns",
         [](const Handles& h) {
             std::u16string table = odbcWide("nd_rows");
             return SQLColumnsW(h.stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLPrimaryKeys", catalog(SQLPrimaryKeysW), SQL_HANDLE_STMT, "HY010"},
        {"SQLTablePrivileges", catalog(SQLTablePrivilegesW), SQL_HANDLE_STMT, "HY010"},
        {"SQLStatistics",
         [](const Handles& h) {
             std::u16string table = odbcWide("nd_rows");
             return SQLStatisticsW(h.stmt, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS, SQL_INDEX_ALL,
                                   SQL_QUICK);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLSpecialColumns",
         [](const Handles& h) {
             std::u16string table = odbcWide("nd_rows");
             return SQLSpecialColumnsW(h.stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, odbcWideArg(table), SQL_NTS,
                                       SQL_SCOPE_CURROW, SQL_NULLABLE);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLProcedures", catalog(SQLProceduresW), SQL_HANDLE_STMT, "HY010"},
        {"SQLGetTypeInfo", [](const Handles& h) { return SQLGetTypeInfoW(h.stmt, SQL_ALL_TYPES); }, SQL_HANDLE_STMT,
         "HY010"},
        // The statement's descriptors: the exchange reads the APD and IPD.
        {"SQLGetDescField of the APD", descriptorCount(&Handles::apd), SQL_HANDLE_DESC, "HY010"},
        {"SQLGetDescField of the ARD", descriptorCount(&Handles::ard), SQL_HANDLE_DESC, "HY010"},
        {"SQLSetDescField of the APD",
         [](const Handles& h) {
             return SQLSetDescFieldW(h.apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
         },
         SQL_HANDLE_DESC, "HY010"},
        // The connection's calls.
        {"SQLEndTran", [](const Handles& h) { return SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT); },
         SQL_HANDLE_DBC, "HY010"},
        {"SQLEndTran of the environment",
         [](const Handles& h) { return SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_ROLLBACK); }, SQL_HANDLE_ENV, "HY010"},
        {"SQLDisconnect", [](const Handles& h) { return SQLDisconnect(h.dbc); }, SQL_HANDLE_DBC, "HY010", true},
        {"SQLFreeHandle of the connection", [](const Handles& h) { return SQLFreeHandle(SQL_HANDLE_DBC, h.dbc); },
         SQL_HANDLE_DBC, "HY010", true},
        {"autocommit off", setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, "HY010"},
        {"isolation", setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_HANDLE_DBC, "HY010"},
        {"current catalog",
         [](const Handles& h) {
             std::u16string name = odbcWide("master");
             return SQLSetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, odbcWideArg(name), SQL_NTS);
         },
         SQL_HANDLE_DBC, "HY010"},
        {"read autocommit",
         [](const Handles& h) {
             SQLULEN v = 0;
             return SQLGetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr);
         },
         SQL_HANDLE_DBC, "ok"},
        {"SQLGetInfo",
         [](const Handles& h) { return SQLGetInfoW(h.dbc, SQL_DATABASE_NAME, text, sizeof text, &textLength); },
         SQL_HANDLE_DBC, "ok"},
        {"SQLNativeSql",
         [](const Handles& h) {
             std::u16string in = odbcWide("select {fn ucase('a')}");
             SQLINTEGER length = 0;
             return SQLNativeSqlW(h.dbc, odbcWideArg(in), SQL_NTS, text, 128, &length);
         },
         SQL_HANDLE_DBC, "ok"},
        {"SQLAllocHandle of another statement",
         [](const Handles& h) {
             SQLHSTMT other = SQL_NULL_HSTMT;
             SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &other);
             if (SQL_SUCCEEDED(rc))
                 SQLFreeHandle(SQL_HANDLE_STMT, other);
             return rc;
         },
         SQL_HANDLE_DBC, "ok"},
    };
}

// The values of the row the exchange writes, and the table it goes into.
struct Row {
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    char value[41] = {};
    SQLLEN valueLength = 0;
};

inline std::string answerOf(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc)
{
    if (SQL_SUCCEEDED(rc))
        return "ok";
    const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(type, handle);
    if (rc != SQL_ERROR)
        return "rc" + std::to_string(rc) + (d.empty() ? "" : " " + d.front().state);
    return d.empty() ? "error without a record" : d.front().state;
}

// The value the table holds for the id, "-" when no row.
inline std::string storedValue(SQLHDBC dbc, int id)
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)))
        return "no statement";
    std::string out = "-";
    if (SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select v from nd_rows where id = " + std::to_string(id))) &&
        SQL_SUCCEEDED(SQLFetch(s))) {
        char v[64] = {};
        SQLLEN length = 0;
        SQLGetData(s, 1, SQL_C_CHAR, v, sizeof v, &length);
        out = length == SQL_NULL_DATA ? "NULL" : v;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
}

// One case on one shape, on a connection of its own: the answers at the
// three points, then the rest of the exchange, its answer and the row.
inline void sweepCase(const std::function<bool(OdbcHandles&)>& connect, const Case& k, Shape shape, int id)
{
    SCOPED_TRACE(std::string(k.name) + " while " + shapeName(shape) + " waits for data");
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    // Allocated here, not kept by the handles: a free let through frees it.
    SQLHSTMT b = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &b), SQL_SUCCESS);
    // A call let through to the server meets the unfinished exchange: it
    // fails by this bound at the latest instead of hanging the test.
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0);
    Handles handles{h.env, h.dbc, b, SQL_NULL_HDESC, SQL_NULL_HDESC, SQL_NULL_HDESC};
    ASSERT_EQ(SQLGetStmtAttrW(b, SQL_ATTR_APP_PARAM_DESC, &handles.apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttrW(b, SQL_ATTR_IMP_PARAM_DESC, &handles.ipd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttrW(b, SQL_ATTR_APP_ROW_DESC, &handles.ard, 0, nullptr), SQL_SUCCESS);
    Row row;
    row.id = id;
    row.valueLength = SQL_DATA_AT_EXEC;
    SQLRETURN rc;
    if (shape == Shape::execDirect || shape == Shape::execute) {
        const std::string sql = "insert into nd_rows (id, v) values (?, ?)";
        ASSERT_EQ(SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(b, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, row.value, 0,
                                   &row.valueLength),
                  SQL_SUCCESS);
        if (shape == Shape::execute) {
            ASSERT_EQ(OdbcHandles::prepare(b, sql), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, b);
            rc = SQLExecute(b);
        } else {
            rc = OdbcHandles::execDirect(b, sql);
        }
    } else {
        // A static cursor over the keyed table, positioned on its first row.
        SQLSetStmtAttrW(b, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
        SQLSetStmtAttrW(b, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0);
        const std::string where = shape == Shape::setPosUpdate ? " where id = " + std::to_string(id) : "";
        if (shape == Shape::setPosUpdate) {
            SQLHSTMT writer = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &writer), SQL_SUCCESS);
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
                writer, "insert into nd_rows (id, v) values (" + std::to_string(id) + ", 'before')")));
            SQLFreeHandle(SQL_HANDLE_STMT, writer);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, "select id, v from nd_rows" + where + " order by id")))
            << OdbcHandles::states(SQL_HANDLE_STMT, b);
        ASSERT_EQ(SQLBindCol(b, 1, SQL_C_SLONG, &row.id, 0, &row.idLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(b, 2, SQL_C_CHAR, row.value, sizeof row.value, &row.valueLength), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(b, SQL_FETCH_FIRST, 0))) << OdbcHandles::states(SQL_HANDLE_STMT, b);
        row.id = id;
        row.idLength = shape == Shape::setPosUpdate ? SQL_COLUMN_IGNORE : 0;
        row.valueLength = SQL_DATA_AT_EXEC;
        rc = shape == Shape::bulkAdd ? SQLBulkOperations(b, SQL_ADD) : SQLSetPos(b, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    }
    ASSERT_EQ(rc, SQL_NEED_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, b);
    const SQLHANDLE on = k.on == SQL_HANDLE_ENV    ? SQLHANDLE(h.env)
                         : k.on == SQL_HANDLE_DBC  ? SQLHANDLE(h.dbc)
                         : k.on == SQL_HANDLE_DESC ? SQLHANDLE(nullptr)
                                                   : SQLHANDLE(b);
    const std::string want = std::string(k.want);
    // The descriptor case names its own handle through the call: the
    // record is read from the descriptor the call was given.
    const auto answer = [&](SQLRETURN r) {
        if (k.on != SQL_HANDLE_DESC)
            return answerOf(k.on, on, r);
        for (SQLHDESC d : {handles.apd, handles.ard})
            if (std::string a = answerOf(SQL_HANDLE_DESC, d, r); a != "error without a record")
                return a;
        return answerOf(SQL_HANDLE_DESC, handles.apd, r);
    };
    std::string got, expected;
    const auto at = [&](const char* point) {
        const SQLRETURN r = k.run(handles);
        got += std::string(point) + " " + answer(r) + "; ";
        expected += std::string(point) + " " + want + "; ";
        return !(k.ends && SQL_SUCCEEDED(r));
    };
    bool alive = at("after SQL_NEED_DATA");
    SQLPOINTER token = nullptr;
    if (alive) {
        rc = SQLParamData(b, &token);
        got += "SQLParamData " + answerOf(SQL_HANDLE_STMT, b, rc == SQL_NEED_DATA ? SQL_SUCCESS : rc) + "; ";
        expected += "SQLParamData ok; ";
        EXPECT_EQ(token, static_cast<SQLPOINTER>(row.value));
        alive = at("with the token");
    }
    if (alive) {
        rc = SQLPutData(b, const_cast<char*>("abc"), 3);
        got += "SQLPutData " + answerOf(SQL_HANDLE_STMT, b, rc) + "; ";
        expected += "SQLPutData ok; ";
        alive = at("after a piece");
    }
    if (alive) {
        rc = SQLPutData(b, const_cast<char*>("def"), 3);
        got += "SQLPutData " + answerOf(SQL_HANDLE_STMT, b, rc) + "; ";
        rc = SQLParamData(b, &token);
        got += "the last SQLParamData " + answerOf(SQL_HANDLE_STMT, b, rc) + "; ";
        expected += "SQLPutData ok; the last SQLParamData ok; ";
    }
    EXPECT_EQ(got, expected);
    if (!alive && k.on == SQL_HANDLE_DBC && std::strcmp(k.name, "SQLFreeHandle of the connection") == 0) {
        // Freed under the handles: nothing of it is touched again.
        h.dbc = SQL_NULL_HDBC;
        h.connected = false;
    }
    if (alive) {
        EXPECT_EQ(storedValue(h.dbc, id), "abcdef");
        if (shape == Shape::bulkAdd || shape == Shape::setPosUpdate) {
            EXPECT_EQ(SQLCloseCursor(b), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, b);
        }
        // The statement serves on.
        SQLFreeStmt(b, SQL_RESET_PARAMS);
        SQLFreeStmt(b, SQL_UNBIND);
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, "select 7")))
            << OdbcHandles::states(SQL_HANDLE_STMT, b);
        SQLFreeStmt(b, SQL_CLOSE);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
    }
}

// How the last SQLParamData of an execution fails once its data is in.
enum class LastFailure { busy, timeOut, serverError, pieceRefused };

inline const char* failureName(LastFailure f)
{
    switch (f) {
    case LastFailure::busy:
        return "the last SQLParamData refused as busy";
    case LastFailure::timeOut:
        return "the last SQLParamData cut by its time-out";
    case LastFailure::serverError:
        return "the last SQLParamData failed at the server";
    default:
        return "a piece beyond the column size refused";
    }
}

// The execution is given up: the statement waits for no data after it, so
// the end of the transaction and the statement's next execution go
// through, and the next execution writes its row. Manual commit, each
// failure on a connection of its own.
inline void afterAFailedExchange(const std::function<bool(OdbcHandles&)>& connect)
{
    {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        OdbcHandles::execDirect(h.newStatement(), "drop table nd_given");
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            h.newStatement(), "create table nd_given (id int not null primary key, v varchar(40) null)")));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.newStatement(), "insert into nd_given values (1, 'one')")));
    }
    for (bool prepared : {false, true})
    for (LastFailure failure :
         {LastFailure::busy, LastFailure::timeOut, LastFailure::serverError, LastFailure::pieceRefused}) {
        SCOPED_TRACE(std::string(failureName(failure)) + (prepared ? ", prepared" : ""));
        // Keys of the case's own: the failed row's, and the next one's.
        const int failedId = 10 + static_cast<int>(failure) + (prepared ? 100 : 0), keptId = failedId + 10;
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        SQLHSTMT a = h.newStatement(), b = h.newStatement();
        Row row;
        // The row that fails repeats key 1; the others take keys of their own.
        row.id = failure == LastFailure::serverError ? 1 : failedId;
        row.valueLength = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLBindParameter(a, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(a, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, row.value, 0,
                                   &row.valueLength),
                  SQL_SUCCESS);
        std::string sql = "insert into nd_given (id, v) values (?, ?)";
        if (failure == LastFailure::timeOut) {
            sql = "waitfor delay '00:00:03' " + sql;
            SQLSetStmtAttrW(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        }
        if (prepared) {
            ASSERT_EQ(OdbcHandles::prepare(a, sql), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        }
        SQLRETURN rc = prepared ? SQLExecute(a) : OdbcHandles::execDirect(a, sql);
        ASSERT_EQ(rc, SQL_NEED_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(a, &token), SQL_NEED_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        ASSERT_EQ(SQLPutData(a, const_cast<char*>("lost"), 4), SQL_SUCCESS);
        if (failure == LastFailure::busy) {
            // Another statement's reply holds the session, unread.
            rc = OdbcHandles::execDirect(b, "select id from nd_given select id from nd_given");
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_STMT, b);
        }
        if (failure == LastFailure::pieceRefused) {
            // Past the parameter's 40 characters: the value lost the piece.
            const std::string tooLong(40, 'z');
            rc = SQLPutData(a, const_cast<char*>(tooLong.data()), static_cast<SQLLEN>(tooLong.size()));
        } else {
            rc = SQLParamData(a, &token);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::vector<OdbcDiag> records = OdbcHandles::diagnostics(SQL_HANDLE_STMT, a);
        ASSERT_FALSE(records.empty()) << "SQL_ERROR without a record";
        const char* want = failure == LastFailure::timeOut       ? "HYT00"
                           : failure == LastFailure::serverError  ? "23000"
                           : failure == LastFailure::pieceRefused ? "22001"
                                                                  : "HY000";
        EXPECT_EQ(records.front().state, want) << records.front().message;
        if (failure == LastFailure::busy) {
            EXPECT_NE(records.front().message.find("Another statement of the connection holds results"),
                      std::string::npos)
                << records.front().message;
        }
        // The exchange is over: no more data is taken.
        EXPECT_EQ(SQLPutData(a, const_cast<char*>("more"), 4), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, a), "HY010");
        if (failure == LastFailure::busy) {
            EXPECT_EQ(SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, b);
        }
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        // The next execution on the statement runs and writes its row.
        SQLSetStmtAttrW(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
        // (Prepared, the same text runs again, its wait now not cut.)
        row.id = keptId;
        row.valueLength = SQL_DATA_AT_EXEC;
        rc = prepared ? SQLExecute(a) : OdbcHandles::execDirect(a, "insert into nd_given (id, v) values (?, ?)");
        ASSERT_EQ(rc, SQL_NEED_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        EXPECT_EQ(SQLParamData(a, &token), SQL_NEED_DATA) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        EXPECT_EQ(SQLPutData(a, const_cast<char*>("kept"), 4), SQL_SUCCESS);
        EXPECT_EQ(SQLParamData(a, &token), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, a);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        // Key 1 keeps its first value; the failed row is not there (its key
        // is 1 when it repeats it); the next one is.
        std::string stored;
        for (int id : {1, failedId, keptId}) {
            SQLHSTMT check = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &check), SQL_SUCCESS);
            char v[64] = {};
            SQLLEN length = 0;
            const bool found =
                SQL_SUCCEEDED(OdbcHandles::execDirect(check, "select v from nd_given where id = " + std::to_string(id))) &&
                SQL_SUCCEEDED(SQLFetch(check)) && SQL_SUCCEEDED(SQLGetData(check, 1, SQL_C_CHAR, v, sizeof v, &length));
            stored += std::to_string(id) + "=" + (found ? std::string(v) : "-") + ";";
            SQLFreeHandle(SQL_HANDLE_STMT, check);
        }
        EXPECT_EQ(stored, "1=one;" + std::to_string(failedId) + "=-;" + std::to_string(keptId) + "=kept;");
    }
}

// A prepared array of two sets, each value given at execution, whose sets
// go as one batch once the last value is in, refused as busy: neither set
// ran, and the next execution of the statement runs both, with their
// statuses.
inline void afterAFailedSetOfAnArray(const std::function<bool(OdbcHandles&)>& connect)
{
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    SQLHSTMT a = h.newStatement(), b = h.newStatement();
    OdbcHandles::execDirect(a, "drop table nd_sets");
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, "create table nd_sets (id int not null, v varchar(40) null)")));
    // In a transaction another statement's unread reply is not set aside:
    // a request beside it is refused as busy.
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLINTEGER ids[2] = {1, 2};
    char values[2][41] = {};
    SQLLEN lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLUSMALLINT statuses[2] = {99, 99};
    SQLULEN processed = 0;
    SQLSetStmtAttrW(a, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
    SQLSetStmtAttrW(a, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    SQLSetStmtAttrW(a, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(SQLBindParameter(a, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(a, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, values, sizeof values[0],
                               lengths),
              SQL_SUCCESS);
    ASSERT_EQ(OdbcHandles::prepare(a, "insert into nd_sets (id, v) values (?, ?)"), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, a);
    // Gives each set's value; beside another statement's unread reply for
    // the last one when asked.
    const auto run = [&](bool busyAtTheEnd) {
        SQLRETURN rc = SQLExecute(a);
        SQLPOINTER token = nullptr;
        for (const char* v : {"first", "second"}) {
            if (rc != SQL_NEED_DATA)
                return rc;
            rc = SQLParamData(a, &token);
            if (rc != SQL_NEED_DATA)
                return rc;
            SQLPutData(a, const_cast<char*>(v), static_cast<SQLLEN>(std::strlen(v)));
        }
        if (busyAtTheEnd) {
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, "select id from nd_sets select id from nd_sets")));
        }
        return SQLParamData(a, &token);
    };
    EXPECT_EQ(run(true), SQL_ERROR) << OdbcHandles::states(SQL_HANDLE_STMT, a);
    EXPECT_EQ(statuses[0], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    ids[0] = 3;
    ids[1] = 4;
    statuses[0] = statuses[1] = 99;
    processed = 0;
    EXPECT_EQ(run(false), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, a);
    EXPECT_EQ(processed, 2u);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    SQLSetStmtAttrW(a, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(a, SQL_RESET_PARAMS);
    std::string rows;
    EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, "select id, v from nd_sets order by id")));
    while (SQL_SUCCEEDED(SQLFetch(b))) {
        SQLINTEGER id = 0;
        char v[41] = {};
        SQLLEN length = 0;
        SQLGetData(b, 1, SQL_C_SLONG, &id, 0, &length);
        SQLGetData(b, 2, SQL_C_CHAR, v, sizeof v, &length);
        rows += std::to_string(id) + "=" + v + ";";
    }
    EXPECT_EQ(rows, "3=first;4=second;");
    SQLFreeStmt(b, SQL_CLOSE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS);
}

// Every case on every shape; ids from the base given, each case's own.
inline void sweep(const std::function<bool(OdbcHandles&)>& connect, int base)
{
    {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        OdbcHandles::execDirect(h.newStatement(), "drop table nd_rows");
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            h.newStatement(), "create table nd_rows (id int not null primary key, v varchar(40) null)")));
    }
    int id = base;
    for (Shape shape : {Shape::execDirect, Shape::execute, Shape::bulkAdd, Shape::setPosUpdate})
        for (const Case& k : cases())
            sweepCase(connect, k, shape, ++id);
}

} // namespace needdata
