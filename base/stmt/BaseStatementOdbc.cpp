// The ODBC statement functions of the framework's statement: the
// descriptor attributes, freeing, the catalog functions' calls of their
// workers, and SQLGetTypeInfo.
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/sql/BaseParam.h"
#include "base/catalog/BaseCatalog.h"

#include <cstring>

namespace {

// Views of the catalog functions' name arguments.
struct CatalogNames {
    CatalogNames(SQLWCHAR* a, SQLSMALLINT al, SQLWCHAR* b, SQLSMALLINT bl, SQLWCHAR* c, SQLSMALLINT cl,
                 SQLWCHAR* d = nullptr, SQLSMALLINT dl = 0)
        : first(a, al), second(b, bl), third(c, cl), fourth(d, dl)
    {
    }
    BaseInStringW first;
    BaseInStringW second;
    BaseInStringW third;
    BaseInStringW fourth;
};

// A catalog function's answer from its worker, which builds its result set.
template <typename Worker>
SQLRETURN runCatalog(BaseStatement& s, Worker&& worker)
{
    if (worker() != VO_OK) {
        // A call that failed once begun (refused beside another statement's
        // reply, or its query failed) leaves no result: the columns it
        // declared for its result set go with it, and nothing is read from
        // the session (another statement's reply may hold it). Refused over
        // an open cursor, it never began, and the cursor stays.
        if (s.state == BASE_STMT_ALLOCATED && s.textOrigin == BASE_TEXT_CATALOG) {
            s.markDescribed();
            s.resultColumnCount = 0;
            s.hiddenColumnCount = 0;
            s.textOrigin = BASE_TEXT_NONE;
        }
        return SQL_ERROR;
    }
    // (CAT) The driver's catalog query still executes asynchronously.
    if ((s.flags & BaseStatement::FLAG_ASYNC) != 0)
        return SQL_STILL_EXECUTING;
    return SQL_SUCCESS;
}

} // namespace

// The catalog functions build their result set through their worker.
SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                          SQLWCHAR* column, SQLSMALLINT columnLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, column, columnLength);
    return runCatalog(*this, [&] { return fillColumnPrivileges(n.first, n.second, n.third, n.fourth); });
}

SQLRETURN BaseStatement::columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                 SQLWCHAR* column, SQLSMALLINT columnLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, column, columnLength);
    return runCatalog(*this, [&] { return fillColumns(n.first, n.second, n.third, n.fourth); });
}

SQLRETURN BaseStatement::foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                     SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                     SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                     SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength)
{
    CatalogNames pk(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable, pkTableLength);
    CatalogNames fk(fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength, fkTable, fkTableLength);
    return runCatalog(*this, [&] { return fillForeignKeys(pk.first, pk.second, pk.third, fk.first, fk.second, fk.third); });
}

SQLRETURN BaseStatement::primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, [&] { return fillPrimaryKeys(n.first, n.second, n.third); });
}

SQLRETURN BaseStatement::procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                          SQLSMALLINT procedureLength, SQLWCHAR* column, SQLSMALLINT columnLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, procedure, procedureLength, column, columnLength);
    return runCatalog(*this, [&] { return fillProcedureColumns(n.first, n.second, n.third, n.fourth); });
}

SQLRETURN BaseStatement::procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
    return runCatalog(*this, [&] { return fillProcedures(n.first, n.second, n.third); });
}

SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, [&] { return fillSpecialColumns(identifierType, n.first, n.second, n.third, scope, nullable); });
}

SQLRETURN BaseStatement::statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                    SQLUSMALLINT unique, SQLUSMALLINT reserved)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, [&] { return fillStatistics(n.first, n.second, n.third, unique, reserved); });
}

SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, [&] { return fillTablePrivileges(n.first, n.second, n.third); });
}

SQLRETURN BaseStatement::tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                SQLWCHAR* tableType, SQLSMALLINT tableTypeLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, tableType, tableTypeLength);
    return runCatalog(*this, [&] { return fillTables(n.first, n.second, n.third, n.fourth); });
}

// SQL_DROP frees the statement after a full reset; SQL_CLOSE closes the
// cursor; SQL_UNBIND and SQL_RESET_PARAMS unbind the columns and reset the
// parameters.
SQLRETURN BaseStatement::freeStmt(SQLUSMALLINT option)
{
    switch (option) {
    case SQL_DROP:
        // A call of another thread that has entered the statement (running,
        // or waiting for its lock) finishes first: the free is refused.
        // Else the gate stays closed, and the statement goes once this call
        // is out of its bracket (baseFreeStatement).
        if (!callGate.close(1)) {
            baseStmtPost(BASE_ERR_SEQUENCE);
            return SQL_ERROR;
        }
        resetStatement(1, 0);
        return SQL_SUCCESS;
    case SQL_CLOSE: {
        VoStatus st = closeCursor();
        if (st == VO_OK && (connection->workarounds & BASE_WA_UNBIND_ON_CLOSE) != 0)
            st = unbindColumns();
        return st == VO_OK ? SQL_SUCCESS : SQL_ERROR;
    }
    case SQL_UNBIND:
        return unbindColumns() == VO_OK ? SQL_SUCCESS : SQL_ERROR;
    case SQL_RESET_PARAMS:
        return baseResetParams(this) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
    default:
        baseStmtPost(BASE_ERR_BAD_OPTION);
        return SQL_ERROR;
    }
}

SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT dataType)
{
    return runCatalog(*this, [&] { return baseCatalogGetTypeInfo(this, dataType); });
}
