// The ODBC statement functions of the framework's statement: the
// descriptor attributes, freeing, the catalog functions' calls of their
// workers, and SQLGetTypeInfo.
#include "base/basestmt.h"
#include "base/baseconn.h"

#include <cstring>

namespace {

// Views of the catalog functions' name arguments.
struct CatalogNames {
    // The views only measure the caller's texts and copy nothing, so they must not outlive the
    // application's call. A function with three names leaves d and dl at their defaults, and the
    // fourth view is then a null text of length 0.
    CatalogNames(SQLWCHAR* a, SQLSMALLINT al, SQLWCHAR* b, SQLSMALLINT bl, SQLWCHAR* c, SQLSMALLINT cl,
                 SQLWCHAR* d = nullptr, SQLSMALLINT dl = 0)
        : first(a, al), second(b, bl), third(c, cl), fourth(d, dl)
    {
    }
    // The slots are filled by position: catalog, schema, then table or procedure. The lambdas
    // below hand them to the workers in that same order.
    BaseInStringW first;
    BaseInStringW second;
    BaseInStringW third;
    // Holds a column name, or the table type list for tables(). The workers that take three names
    // are never handed it.
    BaseInStringW fourth;
};

// A catalog function's call: its worker inside the call bracket.
template <typename Worker>
SQLRETURN runCatalog(BaseStatement& s, uint16_t functionNumber, Worker&& worker)
{
    // When entering fails the worker is not run, but the call still goes out through
    // leaveStatementCall, so every path through the bracket ends the same way.
    if (s.enterStatementCall(functionNumber) != VO_OK)
        return s.leaveStatementCall(SQL_ERROR);
    // The worker runs before leaveStatementCall is called, so whatever it posts falls inside the
    // bracket. Any status other than VO_OK becomes SQL_ERROR, and the value returned to the
    // application is the one leaveStatementCall gives back.
    return s.leaveStatementCall(worker() == VO_OK ? SQL_SUCCESS : SQL_ERROR);
}

} // namespace

// The catalog functions build their result set through their worker.
SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                          SQLWCHAR* column, SQLSMALLINT columnLength)
{
    // The views are built before the bracket is entered and destroyed after it is left. The lambda
    // captures them by reference, which holds because runCatalog calls it before returning and
    // does not keep it.
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, column, columnLength);
    return runCatalog(*this, SQL_API_SQLCOLUMNPRIVILEGES,
                      [&] { return fillColumnPrivileges(n.first, n.second, n.third, n.fourth); });
}

// Same path as columnPrivileges, with the column name in the fourth slot. A null argument reaches
// the worker as a view of length 0, whose appText() is still null, so the worker can tell it from
// an empty string.
SQLRETURN BaseStatement::columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                 SQLWCHAR* column, SQLSMALLINT columnLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, column, columnLength);
    return runCatalog(*this, SQL_API_SQLCOLUMNS, [&] { return fillColumns(n.first, n.second, n.third, n.fourth); });
}

// Six names do not fit one CatalogNames, so the primary key side and the foreign key side each get
// their own, with the fourth slot of both left empty.
SQLRETURN BaseStatement::foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                     SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                     SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                     SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength)
{
    CatalogNames pk(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable, pkTableLength);
    CatalogNames fk(fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength, fkTable, fkTableLength);
    // The worker takes the three primary key names first and the three foreign key names after
    // them. All six have the same type, so the compiler would not notice a swap.
    return runCatalog(*this, SQL_API_SQLFOREIGNKEYS,
                      [&] { return fillForeignKeys(pk.first, pk.second, pk.third, fk.first, fk.second, fk.third); });
}

SQLRETURN BaseStatement::primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, SQL_API_SQLPRIMARYKEYS, [&] { return fillPrimaryKeys(n.first, n.second, n.third); });
}

// The procedure name takes the third slot, where the table functions have the table name, and the
// column name takes the fourth.
SQLRETURN BaseStatement::procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                          SQLSMALLINT procedureLength, SQLWCHAR* column, SQLSMALLINT columnLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, procedure, procedureLength, column, columnLength);
    return runCatalog(*this, SQL_API_SQLPROCEDURECOLUMNS,
                      [&] { return fillProcedureColumns(n.first, n.second, n.third, n.fourth); });
}

SQLRETURN BaseStatement::procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
    return runCatalog(*this, SQL_API_SQLPROCEDURES, [&] { return fillProcedures(n.first, n.second, n.third); });
}

// identifierType, scope and nullable are not examined here. They go to the worker as the
// application gave them, so any check of their values belongs in the worker.
SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, SQL_API_SQLSPECIALCOLUMNS,
                      [&] { return fillSpecialColumns(identifierType, n.first, n.second, n.third, scope, nullable); });
}

// unique and reserved are passed through unexamined, like the numeric arguments of specialColumns.
SQLRETURN BaseStatement::statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                    SQLUSMALLINT unique, SQLUSMALLINT reserved)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, SQL_API_SQLSTATISTICS,
                      [&] { return fillStatistics(n.first, n.second, n.third, unique, reserved); });
}

SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength)
{
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return runCatalog(*this, SQL_API_SQLTABLEPRIVILEGES,
                      [&] { return fillTablePrivileges(n.first, n.second, n.third); });
}

SQLRETURN BaseStatement::tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                SQLWCHAR* tableType, SQLSMALLINT tableTypeLength)
{
    // The table type text is viewed whole in the fourth slot. Splitting a list such as TABLE,VIEW
    // is left to the worker.
    CatalogNames n(catalog, catalogLength, schema, schemaLength, table, tableLength, tableType, tableTypeLength);
    return runCatalog(*this, SQL_API_SQLTABLES, [&] { return fillTables(n.first, n.second, n.third, n.fourth); });
}

// SQL_DROP frees the statement after a full reset; SQL_CLOSE closes the
// cursor; unbinding and resetting parameters come with their Parts.
SQLRETURN BaseStatement::freeStmt(SQLUSMALLINT option)
{
    // The option is looked at only after the call has been entered, so a bad option is posted
    // inside the bracket too.
    if (enterStatementCall(SQL_API_SQLFREESTMT) != VO_OK)
        return leaveStatementCall(SQL_ERROR);
    switch (option) {
    case SQL_DROP:
        resetStatement(1, 0);
        // The bracket must be left while the object still exists, so this comes before the delete.
        // The value it returns is dropped, and the application gets plain SQL_SUCCESS.
        leaveStatementCall(SQL_SUCCESS);
        // The statement must have been created with new. After this line no member may be touched,
        // which is why the return value is a constant and does not go through leaveStatementCall.
        delete this;
        return SQL_SUCCESS;
    case SQL_CLOSE:
        // A failing closeCursor turns into SQL_ERROR, and the statement itself stays allocated.
        return leaveStatementCall(closeCursor() == VO_OK ? SQL_SUCCESS : SQL_ERROR);
    case SQL_UNBIND:
    case SQL_RESET_PARAMS:
        return leaveStatementCall(SQL_SUCCESS);
    default:
        baseStmtPost(BASE_ERR_BAD_OPTION);
        return leaveStatementCall(SQL_ERROR);
    }
}

// The four descriptors in force are answered here; the other attributes
// come with the statement attributes.
SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength)
{
    if (enterStatementCall(SQL_API_SQLGETSTMTATTR) != VO_OK)
        return leaveStatementCall(SQL_ERROR);
    // Set by the four descriptor cases only. The default case returns from inside the switch, so
    // answer has a value wherever it is read below.
    BaseDescriptor* answer;
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC: answer = ard; break;
    case SQL_ATTR_APP_PARAM_DESC: answer = apd; break;
    case SQL_ATTR_IMP_ROW_DESC: answer = ird; break;
    case SQL_ATTR_IMP_PARAM_DESC: answer = ipd; break;
    default:
        // The null check below is not reached for these attributes, so getStmtAttrCore receives
        // value as the application passed it.
        return leaveStatementCall(getStmtAttrCore(attribute, value, 0, stringLength));
    }
    if (value == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return leaveStatementCall(SQL_ERROR);
    }
    // The handle given out is the descriptor's own address. Converting to SQLHDESC first makes the
    // copied bytes those of a handle.
    SQLHDESC h = answer;
    // Copying bytes instead of assigning through a cast pointer sets no alignment demand on the
    // application's buffer. It must have room for one handle, 8 bytes on a 64-bit build.
    std::memcpy(value, &h, sizeof h);
    // The length target is optional and receives the size of the handle in bytes.
    if (stringLength != nullptr)
        *stringLength = sizeof h;
    return leaveStatementCall(SQL_SUCCESS);
}

SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLGETTYPEINFO);
}
