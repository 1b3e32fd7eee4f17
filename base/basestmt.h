// The statement object behind an ODBC statement handle. Its ODBC operations
// come in the alphabetical order of the functions' names, then the bulk
// operations.
#pragma once

#include "base/base.h"

class BaseRecord;
class BaseAXDWR;

class BaseStatement : public VoObject {
public:
    explicit BaseStatement(BaseConnection* connection);
    ~BaseStatement() override;

    virtual SQLRETURN bindCol(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                              SQLLEN bufferLength, SQLLEN* indicator);
    virtual SQLRETURN bindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                    SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                    SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator);
    virtual SQLRETURN bulkOperations(SQLSMALLINT operation);
    virtual SQLRETURN cancel();
    virtual SQLRETURN sqlCloseCursor();
    virtual SQLRETURN colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue,
                                   SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numValue);
    virtual SQLRETURN columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                       SQLWCHAR* column, SQLSMALLINT columnLength);
    virtual SQLRETURN columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                              SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                              SQLWCHAR* column, SQLSMALLINT columnLength);
    virtual SQLRETURN describeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                  SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                  SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN describeParameter(SQLUSMALLINT parameter, SQLSMALLINT* sqlType, SQLULEN* size,
                                        SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN execDirect(SQLWCHAR* text, SQLINTEGER textLength);
    virtual SQLRETURN executeStatement();
    virtual SQLRETURN extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                    SQLUSMALLINT* rowStatus);
    virtual SQLRETURN fetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN fetch();
    virtual SQLRETURN foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                  SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                  SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                  SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
    virtual SQLRETURN freeStmt(SQLUSMALLINT option);
    virtual SQLRETURN getData(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                              SQLLEN bufferLength, SQLLEN* indicator);
    virtual SQLRETURN getCursorName(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
    virtual SQLRETURN getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength);
    virtual SQLRETURN getTypeInfo(SQLSMALLINT dataType);
    virtual SQLRETURN moreResults();
    virtual SQLRETURN numParams(SQLSMALLINT* count);
    virtual SQLRETURN numResultCols(SQLSMALLINT* count);
    virtual SQLRETURN paramData(SQLPOINTER* value);
    virtual SQLRETURN prepare(SQLWCHAR* text, SQLINTEGER textLength);
    virtual SQLRETURN primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                  SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
    virtual SQLRETURN procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                       SQLSMALLINT procedureLength, SQLWCHAR* column,
                                       SQLSMALLINT columnLength);
    virtual SQLRETURN procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength);
    virtual SQLRETURN putData(SQLPOINTER data, SQLLEN length);
    virtual SQLRETURN rowCount(SQLLEN* count);
    virtual SQLRETURN setCursorName(SQLWCHAR* name, SQLSMALLINT nameLength);
    virtual SQLRETURN setPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    virtual SQLRETURN setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
    virtual SQLRETURN setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    virtual SQLRETURN specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog,
                                     SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                     SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable);
    virtual SQLRETURN statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                 SQLUSMALLINT unique, SQLUSMALLINT reserved);
    virtual SQLRETURN tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                      SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
    virtual SQLRETURN tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                             SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                             SQLWCHAR* tableType, SQLSMALLINT tableTypeLength);

    // Bulk operations.
    virtual VoStatus exportTableToFiles(const char* dataFile, const char16_t* dataFileW,
                                        SQLINTEGER codePage, SQLINTEGER errorTolerance,
                                        SQLINTEGER warningTolerance, const char* logFile,
                                        const char16_t* logFileW);
    virtual int16_t bulkColumnCType(const BaseRecord* record);
    virtual int32_t bulkColumnCodePage(int32_t exportCodePage, int32_t columnCodePage,
                                       int32_t characterThreshold, const BaseRecord* record);
    virtual VoStatus formatBulkDiagnostic(SQLLEN row, SQLSMALLINT column);
    virtual VoStatus validateColumnMapping(const BaseRecord* tableColumn, const void* fileColumn);
    virtual int bulkCheck(const void* first, const void* second);

    // Makes the implicit descriptors after construction; 0 or 1.
    virtual VoStatus createDescriptors();

    // Call bracket of statement operations. Entry returns 0 to go on.
    VoStatus enterStatementCall(uint16_t functionNumber);
    SQLRETURN leaveStatementCall(SQLRETURN result);

    BaseConnection* connection;
    BaseStatement* nextStatement = nullptr;
    BaseStatement* previousStatement = nullptr;
    BaseDiagStore errors;
    BaseDiagStore* currentErrors;
    uint16_t apiFunction = 0xFFFF;
    BaseDescriptor* ard = nullptr;
    BaseDescriptor* apd = nullptr;
    BaseDescriptor* ird = nullptr;
    BaseDescriptor* ipd = nullptr;
    BaseAXDWR* implicitArd = nullptr;
    BaseAXDWR* implicitApd = nullptr;

protected:
    SQLRETURN notImplemented(uint16_t functionNumber);
};
