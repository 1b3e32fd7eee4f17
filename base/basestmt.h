// The statement object behind an ODBC statement handle: its fields, its
// virtual operations in slot order (the ODBC functions in the alphabetical
// order of their names, the bulk operations, then the hooks the driver
// overrides and the framework operations), the call bracket, the pools of
// data objects and the implicit descriptors.
#pragma once

#include "base/base.h"
#include "base/basedesc.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/stmt/BaseDataPool.h"
#include "base/BaseString.h"
#include "base/sql/BaseBindPlan.h"
#include "base/conv/BaseConvToC.h"
#include "vo/containers/VoArray.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/containers/VoList.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"
#include "vo/file/VoTmpFile.h"

#include <atomic>
#include <memory>
#include <vector>

class BaseBufferedEvent;
class BaseSqlStringW;
struct BaseParamState;
class VoReplaceStringW;
class BlkTmpFile;
class VoThreadInfo;
struct BaseCallFrame;
class BaseCatalogRow;  // (CAT)
// (CURSOR) The client-side cursor cache of a statement (base/sql/BaseClientCursor.h),
// freed through its deleter so that this header needs only its name.
class BaseClientCursor;
struct BaseClientCursorDeleter {
    void operator()(BaseClientCursor* cache) const;
};

// Statement states.
enum : uint32_t {
    BASE_STMT_ALLOCATED = 0,
    BASE_STMT_PREPARED = 1,
    BASE_STMT_NEED_DATA = 2,
    BASE_STMT_MUST_PUT = 3,
    BASE_STMT_CAN_PUT = 4,
    BASE_STMT_EXECUTED = 5,
    BASE_STMT_CURSOR_OPEN = 6,
};

// Failover states of a statement, acted on by the entry and exit while the
// connection's failover mode is not 0.
enum : uint32_t {
    BASE_FO_NORMAL = 0,
    BASE_FO_REPLAYING = 1,
    BASE_FO_REPLAY_DUE = 2,
    BASE_FO_REPLAY_RUNNING = 3,
    BASE_FO_WARNING_DUE = 4,
    BASE_FO_RESTORED = 5,
    BASE_FO_ERROR_DUE = 6,
    BASE_FO_ERROR_GIVEN = 7,
    BASE_FO_LOST = 8,
    BASE_FO_GIVEN_UP = 9,
    BASE_FO_REPLAY_FAILED = 10,
};

// Classification of the statement text.
enum : uint32_t {
    BASE_SQL_ALTER = 1,
    BASE_SQL_CREATE = 2,
    BASE_SQL_DELETE = 3,
    BASE_SQL_DROP = 4,
    BASE_SQL_GRANT = 5,
    BASE_SQL_INSERT = 6,
    BASE_SQL_REVOKE = 7,
    BASE_SQL_SELECT = 8,
    BASE_SQL_UPDATE = 9,
};

// How the current statement text came.
enum : uint32_t { BASE_TEXT_NONE = 0, BASE_TEXT_PREPARE = 1, BASE_TEXT_EXEC_DIRECT = 2, BASE_TEXT_CATALOG = 3 };

// Error and message numbers of the statement's failover notices.
constexpr uint16_t BASE_ERR_FAILOVER_STATE = 50;
constexpr uint32_t BASE_MSG_NOT_RESTORED = 6174;
constexpr uint32_t BASE_MSG_CONNECTION_LOST = 6175;
// A child's poll of an asynchronous execution its parent started.
constexpr uint32_t BASE_MSG_PARENTS_ASYNC_CALL = 7100;
// A child's call on a statement a thread of its parent was inside at the fork.
constexpr uint32_t BASE_MSG_PARENTS_CALL_INSIDE = 7310;

// The statement attributes kept on the statement: its share of the block
// that the statement attributes fill, copied from the connection's defaults.
class BaseStatementOptions : public VoObject {
public:
    BaseStatementOptions() = default;
    BaseStatementOptions(const BaseStatementOptions&) = default;
    BaseStatementOptions& operator=(const BaseStatementOptions&) = default;

    // SQL_ATTR_CURSOR_TYPE: 0 forward-only, 1 keyset-driven, 2 dynamic,
    // 3 static.
    uint32_t cursorType = SQL_CURSOR_FORWARD_ONLY;
    uint32_t concurrency = SQL_CONCUR_READ_ONLY;
    // A concurrency to take over at the next reset; 0 when none.
    uint32_t pendingConcurrency = 0;
    uint32_t asyncEnable = SQL_ASYNC_ENABLE_OFF;
    SQLULEN maxLength = 0;

    // -- Statement attributes (FW): the rest of the block, kept at the
    // width ODBC gives each attribute. Descriptor-held attributes (array
    // sizes, bind types and offsets, status and processed pointers) live in
    // the descriptors in force, not here.
    SQLULEN queryTimeout = 0;                   // SQL_ATTR_QUERY_TIMEOUT, seconds
    SQLULEN maxRows = 0;                        // SQL_ATTR_MAX_ROWS; 0 no limit
    uint32_t requestedConcurrency = SQL_CONCUR_READ_ONLY;  // before a downgrade
    SQLULEN rowsetSize = 1;                     // SQL_ROWSET_SIZE (SQLExtendedFetch)
    SQLULEN keysetSize = 0;                     // SQL_ATTR_KEYSET_SIZE
    uint32_t useBookmarks = SQL_UB_OFF;         // SQL_ATTR_USE_BOOKMARKS
    uint32_t sensitivity = SQL_UNSPECIFIED;     // SQL_ATTR_CURSOR_SENSITIVITY
    SQLPOINTER fetchBookmarkPtr = nullptr;      // SQL_ATTR_FETCH_BOOKMARK_PTR
    uint32_t optionFlags = OPT_RETRIEVE_DATA;
    // Bits of optionFlags.
    enum : uint32_t {
        OPT_NOSCAN = 0x2,            // SQL_ATTR_NOSCAN on: escapes are not scanned
        OPT_RETRIEVE_DATA = 0x4,     // SQL_ATTR_RETRIEVE_DATA on
        OPT_CHANGED = 0x8,           // a cursor attribute was set after the last prepare
        OPT_METADATA_ID = 0x10,      // SQL_ATTR_METADATA_ID on
    };
    bool noScan() const { return (optionFlags & OPT_NOSCAN) != 0; }
    bool retrieveData() const { return (optionFlags & OPT_RETRIEVE_DATA) != 0; }
    bool metadataId() const { return (optionFlags & OPT_METADATA_ID) != 0; }

    // The value of a statement attribute as the block and the statement's
    // descriptors hold it (statement null: the block alone, as for the
    // connection's defaults); 0 for an attribute kept nowhere.
    SQLULEN getOption(const BaseStatement* statement, SQLINTEGER attribute) const;
    // Stores a checked value into the block or the statement's descriptors.
    void setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length, BaseStatement* statement);
};

// The row interface of a catalog result set that a statement reads instead
// of the server's rows. Kinds: 0 SQLGetTypeInfo, 1 SQLColumnPrivileges,
// 2 SQLColumns, 3 SQLForeignKeys, 4 SQLPrimaryKeys, 5 SQLProcedureColumns,
// 6 SQLProcedures, 7 SQLSpecialColumns, 8 SQLStatistics,
// 9 SQLTablePrivileges, 10 SQLTables.
class BaseCatalogInfoW : public VoObject {
public:
    explicit BaseCatalogInfoW(uint32_t catalogKind) : kind(catalogKind) {}
    ~BaseCatalogInfoW() override;

    // Next row: status 0 on a row, 1 when there are no more.
    virtual VoStatus nextRow(uint16_t* status);
    // Row number from 1: status 0, or 3 past the end.
    virtual VoStatus setRow(SQLULEN row, uint16_t* status);
    // One column of the current row converted to a C type.
    virtual VoStatus getData(uint16_t column, int16_t cType, BaseOutString& target);

    uint32_t kind;
};

// The state of executeParamSets' walk and what its steps return
// (base/sql/BaseExecute.cpp).
struct BaseParamWalk;
enum class BaseWalkStep : uint8_t;

class BaseStatement : public VoNode {
public:
    explicit BaseStatement(BaseConnection* connection);
    ~BaseStatement() override;
    BaseStatement(const BaseStatement&) = delete;
    BaseStatement& operator=(const BaseStatement&) = delete;

    // -- ODBC statement functions, in the alphabetical order of their names.
    // Each runs inside the call bracket (baseStatementCall, which the
    // exports call) and answers its status; none enters or leaves itself.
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

    // -- Bulk operations.
    virtual VoStatus exportTableToFiles(const char* dataFile, const char16_t* dataFileW,
                                        SQLINTEGER codePage, SQLINTEGER errorTolerance,
                                        SQLINTEGER warningTolerance, const char* logFile,
                                        const char16_t* logFileW);
    virtual int16_t bulkColumnCType(const BaseRecord* record);
    virtual int32_t bulkColumnCodePage(int32_t exportCodePage, int32_t columnCodePage,
                                       int32_t characterThreshold, const BaseRecord* record);
    virtual int bulkCheck(const void* first, const void* second);
    // The code page of a result column's character data; base: the
    // connection's application code page.
    virtual int32_t resultColumnCodePage(const BaseRecord* record);

    // -- Hooks and framework operations. Unless noted a hook returns 0 on
    // success and 1 after posting.
    virtual int32_t limitParamSets();
    // The current user name.
    virtual VoStatus getUserName(VoStringW& name);
    virtual VoStatus releaseRowItem(void* item);
    // Copies a range of a value held by a result source.
    virtual VoStatus readResultPiece(uint16_t column, SQLLEN offset, void* target, SQLLEN length,
                                     SQLLEN* copied);
    // Prepare with narrow text in the client character set.
    virtual VoStatus driverPrepare(const char* text, int32_t length);
    virtual VoStatus driverPrepareW(BaseSqlStringW& text);
    virtual VoStatus driverExecute();
    virtual VoStatus driverDescribeParams(uint16_t parameter, int16_t* sqlType, SQLULEN* size,
                                          int16_t* digits, int16_t* nullable);
    virtual VoStatus driverMoreResults(uint16_t* noMore);
    // Whether the reply of the execution holds more results after the one
    // the statement stands on (the framework's answers no).
    virtual bool driverResultsPending();
    virtual VoStatus rewritePositionedStatement(BaseStatement* cursorStatement, BaseSqlStringW& text);

    // Catalog result sets: each fill builds the result set of one catalog
    // function and runs its driver query (the catalog slot after it).
    virtual VoStatus fillColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                 BaseInStringW& column);
    virtual VoStatus catalogColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                    BaseInStringW& column);
    virtual VoStatus fillSpecialColumns(uint16_t identifierType, BaseInStringW& catalog, BaseInStringW& schema,
                                        BaseInStringW& table, uint16_t scope, uint16_t nullable);
    // flag is set to 1 by the framework's body.
    virtual VoStatus catalogSpecialColumns(uint16_t identifierType, BaseInStringW& catalog,
                                           BaseInStringW& schema, BaseInStringW& table, uint16_t scope,
                                           uint16_t nullable, uint16_t* flag);
    virtual VoStatus fillStatistics(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                    uint16_t unique, uint16_t reserved);
    virtual VoStatus catalogStatistics(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                       uint16_t option);
    virtual VoStatus fillTables(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                BaseInStringW& tableType);
    virtual VoStatus catalogTablesExtra(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                        BaseInStringW& tableType);
    virtual VoStatus catalogTables(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                   BaseInStringW& tableType);
    virtual VoStatus fillColumnPrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                          BaseInStringW& column);
    virtual VoStatus catalogColumnPrivileges(BaseInStringW& catalog, BaseInStringW& schema,
                                             BaseInStringW& table, BaseInStringW& column);
    virtual VoStatus fillForeignKeys(BaseInStringW& pkCatalog, BaseInStringW& pkSchema, BaseInStringW& pkTable,
                                     BaseInStringW& fkCatalog, BaseInStringW& fkSchema, BaseInStringW& fkTable);
    virtual VoStatus catalogForeignKeys(BaseInStringW& pkCatalog, BaseInStringW& pkSchema,
                                        BaseInStringW& pkTable, BaseInStringW& fkCatalog,
                                        BaseInStringW& fkSchema, BaseInStringW& fkTable);
    virtual VoStatus fillPrimaryKeys(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table);
    virtual VoStatus catalogPrimaryKeys(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table);
    virtual VoStatus fillProcedureColumns(BaseInStringW& catalog, BaseInStringW& schema,
                                          BaseInStringW& procedure, BaseInStringW& column);
    virtual VoStatus catalogProcedureColumns(BaseInStringW& catalog, BaseInStringW& schema,
                                             BaseInStringW& procedure, BaseInStringW& column);
    virtual VoStatus fillProcedures(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure);
    virtual VoStatus catalogProcedures(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure);
    virtual VoStatus fillTablePrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table);
    virtual VoStatus catalogTablePrivileges(BaseInStringW& catalog, BaseInStringW& schema,
                                            BaseInStringW& table);
    // Asked while SQLGetTypeInfo builds its rows; the framework answers 1.
    virtual VoStatus typeInfoHook(int16_t dataType);
    // (CAT) Called when a catalog call ends, on success and on failure: the
    // driver undoes what it set for the call. The framework answers 0.
    virtual VoStatus catalogCallEnded();
    // (CAT) The driver's fix-ups of one row of its catalog query, called
    // while the server's row is current so that further server columns may
    // be read; serverColumns is the server result's column count. The
    // framework answers 0.
    virtual VoStatus fixCatalogRow(BaseCatalogRow& row, uint16_t serverColumns);
    // (CAT) SQLColumns runs SQLTables for further tables (every table type).
    bool catalogNestedTables = false;

    // A fetch's rowset is about to be read (rows: the rows it asks for); a
    // failure refuses the fetch with nothing read and the cursor where it
    // stood.
    virtual VoStatus driverScroll(int16_t orientation, SQLLEN offset, SQLULEN rows);
    // 2: not handled, the framework emulates the operation.
    virtual int32_t driverSetPos(SQLSETPOSIROW row, uint16_t operation, uint16_t lockType);
    virtual VoStatus driverFetchNext(uint16_t* noMore);
    virtual VoStatus driverRowStatus(SQLULEN row, uint16_t* status, int lock);
    virtual VoStatus clientCursorRowStatus(SQLULEN row, uint16_t* status, int lock);
    virtual VoStatus fillClientCursor();
    virtual VoStatus clientCursorColumn(uint16_t column, int16_t cType, BaseOutString& target);
    virtual VoStatus cacheColumnValue(uint16_t column, BaseOutString& target, void* buffer, uint32_t size,
                                      SQLLEN* length, uint16_t* valueClass, uint16_t* cut);
    virtual VoStatus driverGetData(uint16_t column, int16_t cType, BaseOutString& target);
    // Long values straight from the driver piece by piece in their stored
    // form (a binary value's bytes, a character value's bytes in *codePage),
    // for the bulk export, which writes each piece to its files as it comes
    // and never holds a value whole. driverLongValueStart begins column's
    // value of the current row: *total receives its length in bytes
    // (SQL_NULL_DATA for NULL). *offered false (the framework's answer)
    // leaves the column untouched for driverGetData. driverLongValueRead
    // then gives the next bytes (*got 0 once the value is read whole).
    virtual VoStatus driverLongValueStart(uint16_t column, SQLLEN* total, int32_t* codePage, bool* offered);
    virtual VoStatus driverLongValueRead(uint16_t column, void* buffer, uint32_t room, uint32_t* got);
    // The bind plan's hooks: a key of the driver's settings that its
    // routines depend on (a change makes the plan again), the routine for
    // one bound column (the framework leaves the general conversion), and
    // the move of the current row's bound columns into row `row` of the
    // arrays (the framework's converts each through driverGetData).
    virtual uint64_t driverBindPlanKey();
    virtual void driverPlanColumn(BaseBindPlanColumn& column);
    virtual VoStatus driverMovePlannedRow(SQLULEN row);
    // A run of rows from..to-1 of a forward-only rowset, each fetched and
    // moved through the bind plan in this one call, for as long as the
    // driver can write every bound value itself with no diagnostic: answers
    // the rows done (each wholly written). *taken tells that the row after
    // them is fetched too, made current for driverMovePlannedRow (a value
    // of it needs the general conversion). The framework's answers 0.
    virtual SQLULEN driverFetchPlannedRun(SQLULEN from, SQLULEN to, bool* taken);
    // -1 when the count is unknown.
    virtual VoStatus driverRowCount(SQLLEN* count);
    virtual SQLRETURN driverColAttribute(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                         SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual VoStatus describeResult();
    virtual VoStatus validateBoundColumn(uint16_t column);
    virtual VoStatus unbindHook();
    virtual VoStatus sendParamData(uint16_t parameter, void* data, SQLLEN length, int mode);
    virtual VoStatus bindParameterHook(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator);
    virtual int32_t reserved95();
    virtual VoStatus resetParamData(int flag);
    virtual VoStatus createIRD(BaseDescriptor** descriptor);
    virtual VoStatus createIPD(BaseDescriptor** descriptor);
    virtual VoStatus createCofC(BaseDescriptor** descriptor);
    virtual VoStatus closeResults();
    virtual VoStatus resetExecution(int fullReset);
    // The cursor name, set or generated; null when none.
    virtual const char16_t* cursorName();
    virtual VoStatus driverSendAndWait();
    virtual VoStatus driverCancel();
    virtual SQLRETURN getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                      SQLINTEGER* stringLength);
    virtual SQLRETURN setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    virtual SQLRETURN setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize,
                                           SQLUSMALLINT rowsetSize);
    virtual VoStatus findLastRow(SQLLEN* row);
    virtual void releaseHook();
    virtual VoStatus deleteRowHook(SQLULEN row);
    virtual VoStatus finishInsertHook(SQLULEN row);
    virtual VoStatus beginUpdateHook(SQLULEN row);
    virtual VoStatus beginInsertHook(SQLULEN row);
    virtual VoStatus finishPendingRow(SQLULEN row);
    virtual VoStatus setRowColumnHook(uint16_t column, const void* data, SQLLEN length, int isNull);
    virtual VoStatus finishUpdateHook(SQLULEN row);
    // Makes the implicit descriptors after construction; VO_FAIL after
    // posting, and the statement is then not handed out.
    virtual VoStatus createDescriptors();
    // Bit value 1 of the answer asks for one batch of all parameter sets.
    virtual int32_t preExecute();
    // Stages every set of a batch in one pass of the driver's own, straight
    // from the application's buffers, before anything goes to the server.
    // 1 when it did; 0 when the framework's walk is to stage them (the
    // driver leaves any value it cannot take that way, and any it would
    // refuse, to the walk, which reports it as always). The framework's
    // answers 0.
    virtual int stageParamSets();
    // Called on entry and exit while the connection is enlisted in a
    // distributed transaction; the entry's answer is ignored.
    virtual int32_t enterHook();
    virtual int32_t leaveHook();
    // A second pair of call hooks, beside the enlistment's pair above.
    // Called on entry and exit of every call while callHooksArmed is set (a
    // statement that overrides them sets it, so that the others' calls skip
    // them): non-zero fails the entry, and makes the exit return
    // SQL_SUCCESS_WITH_INFO.
    virtual int32_t enterHook2();
    virtual int32_t leaveHook2();
    bool callHooksArmed = false;
    virtual VoStatus openLongDataSource(uint16_t column, VoDataSource** source);
    virtual VoStatus setStreamConverter(BaseConnection* newConnection);
    virtual VoStatus columnsHook(void* row);
    virtual VoStatus executeParamSets(uint16_t firstParameter, uint16_t* needData, uint16_t* rowsAffected);

    // -- Call bracket of every statement operation, the pieces of
    // baseStatementTry (base/stmt/BaseStatementEntry.h), through which every
    // operation runs: the entry answers 0 to go on; on 1 the operation is
    // skipped and the exit gets SQL_ERROR; the exit releases what the entry
    // took. Their short paths are inline, the rest out of line.
    // SQLGetData names its column (pieceColumn): a list that holds only
    // the truncation warning of that column's last piece is then left as it
    // is, for the next piece to post again (pieceWarningHeld set), and
    // pieceWarning tells the exit that the list holds just that warning.
    VoStatus enterStatementCall(uint16_t functionNumber, uint16_t pieceColumn = 0);
    SQLRETURN leaveStatementCall(SQLRETURN result, bool pieceWarning = false);
    // The exit's last step: the level's lock left (checked: by leave(),
    // else leaveEntered()).
    void leaveCallLock(VoCriticalSection* lock, bool checked);
    // The lock this statement's calls run under (null: none), which the
    // reading of its diagnostics takes too: a call's entry clears the list.
    VoCriticalSection* callModelLock();
    // Functions whose exit sets row counts in the diagnostics header (and
    // may answer SQL_NO_DATA for a statement that touched no rows).
    static constexpr bool keepsHeaderCounts(uint16_t f)
    {
        return f == SQL_API_SQLEXECDIRECT || f == SQL_API_SQLEXECUTE || f == SQL_API_SQLBULKOPERATIONS ||
               f == SQL_API_SQLPARAMDATA || f == SQL_API_SQLMORERESULTS || f == SQL_API_SQLSETPOS;
    }

    // -- The call bracket's record of the statement's running calls
    // (base/stmt/BaseStatementEntry.cpp), innermost last: what each entry
    // took, so that every exit releases exactly that. Read and written
    // under the lock the call's entry took (calls nested in a call on the
    // statement come from the thread that holds it).
    struct CallLevel {
        VoCriticalSection* lock = nullptr;  // entered by the call's entry, or null
        VoThreadInfo* thread = nullptr;     // the calling thread's record
        bool listPushed = false;            // the diagnostics made current on it
        // The exit goes the whole way: the entry did, or the function keeps
        // counts in the header. Clear only for a call that entered the short
        // way (no rare state, no hooks, a lock entered and a record at hand)
        // and keeps no counts, so that the exit too may go the short way. Set
        // by the entry alone, so that what the exit has to look at is this,
        // the diagnostics, the header and a cancel.
        bool wholeExit = true;
    };
    static constexpr uint32_t FIXED_CALL_LEVELS = 8;
    CallLevel callLevels[FIXED_CALL_LEVELS];
    // Levels of calls nested deeper, made on demand and freed once the
    // calls climb back out of them.
    std::unique_ptr<std::vector<CallLevel>> deepCallLevels;
    // Calls of the statement under way (0 between calls).
    uint32_t callDepth = 0;
    // In a child after fork, on a statement made in its parent: the process
    // generation whose first call looked at whether a thread of the parent
    // was inside a call on it at the fork, and the answer.
    uint32_t forkLookGeneration = 0;
    bool parentsCallInside = false;
    // The thread that made the last call and its record, reused while the
    // thread's token and the threads' epoch are as they were then (no
    // thread's token is 0: no record is kept before the first call).
    uintptr_t callerToken = 0;
    uint64_t callerEpoch = 0;
    VoThreadInfo* callerRecord = nullptr;
    // The diagnostics header may hold row counts or a dynamic function
    // (set by whatever writes them): only then has the exit of a function
    // that keeps none anything to clear there.
    bool headerWritten = false;

    // -- State changes.
    VoStatus resetStatement(int fullReset, int parameterFlag);
    // A copy of n characters of text with a terminator, in the spare's
    // memory when it fits; null when out of memory.
    char16_t* saveSqlText(const char16_t* text, std::size_t n);
    // The saved text goes (its memory kept as the spare when short).
    void spareSavedSqlText();
    VoStatus closeCursor();
    VoStatus discardPrepared();
    // Drops the description of the current result: the next describe
    // describes the statement anew.
    void forgetDescription();
    void setStateRecorded(uint32_t newState);
    void setState(uint32_t newState);
    void clearFailoverState();
    // 1 when the statement's diagnostics hold at least one error.
    int hasErrors() const;

    // -- Failover of the statement; the replay itself is the connection's.
    // 1 when the exit must ask the export to repeat the call.
    virtual int failoverAfterCall(SQLRETURN* result);
    virtual VoStatus replayStatement(BaseConnection* newConnection, void* replayLog, uint32_t targetState);
    virtual VoStatus continueReplay();
    virtual VoStatus repositionAfterReplay();
    virtual VoStatus rowChecksum(uint32_t* checksum);
    // Under failover mode 2, the fetch core notes each row it delivered
    // (rowIndex: its index in the rowset): its checksum is kept for the
    // repositioning; a scrollable cursor keeps those of its current rowset
    // and where it starts.
    void noteDeliveredRow(SQLULEN rowIndex);
    void notePosition(SQLLEN start, uint32_t rows);
    // The body of replayStatement; a failure marks the statement's failover
    // state as failed (unless failover was given up).
    VoStatus replayOnto(BaseConnection* newConnection, void* replayLog, uint32_t targetState);

    // -- Data sinks, sources and streams by kind. The factories and pools
    // below are the statement's own; acquire and release choose the
    // statement's pools under thread model 0 and the connection's otherwise.
    VoDataSink* createDataSink(uint32_t kind);
    VoDataSource* createDataSource(uint32_t kind);
    VoMemorySink* getMemorySink(void* buffer, uint32_t size);
    void poolDataSink(VoDataSink* sink, uint32_t kind);
    void poolDataSource(VoDataSource* source, uint32_t kind);
    void releaseDataSinkOf(VoDataSink* sink);
    void releaseDataSourceOf(VoDataSource* source);
    void releaseDataStream(BaseDataStream* stream, uint32_t kind);
    VoDataSink* acquireDataSink(uint32_t kind);
    VoDataSource* acquireDataSource(uint32_t kind);
    VoMemorySink* acquireMemorySink(void* buffer, uint32_t size);
    void releaseDataSink(VoDataSink* sink);
    void returnDataStream(BaseDataStream* stream, uint32_t kind);
    // The pools that acquire and release use now.
    BaseDataPool& activePool();

    // -- Descriptors.
    // Grows the chosen descriptors (mask: 1 IRD, 2 ARD, 4 APD and IPD) so
    // that record n exists.
    VoStatus ensureDescriptorRecords(uint16_t n, uint32_t mask);
    VoStatus ensureCofCRecords(uint16_t n);
    void freeDescribedParams();
    void deleteOwnedDescriptor(BaseDescriptor* descriptor);
    // Rows of the result set, -1 when unknown.
    SQLLEN resultRowCount();
    bool usesDescribedParams() const { return (flags & FLAG_DESCRIBED_PARAMS) != 0; }
    // Describes the result columns into the IRD when that has not been done.
    VoStatus describeIfNeeded();

    // -- Text.
    // Keeps a private copy of the text given to SQLExecDirect; the length
    // is in characters, SQL_NTS measured and written back.
    VoStatus saveSqlText(const char16_t* text, SQLINTEGER* length);
    // The driver prepare step shared by the prepare core and SQLColumns.
    VoStatus callPrepareHook(BaseSqlStringW& text);
    // Writes the current result set as an XML recordset to a file.
    virtual VoStatus persistResultSet(const char16_t* fileName, SQLINTEGER length);

    // -- Saved-argument stack of asynchronous re-entry: pointer-sized words
    // pushed at the end and taken back from the end.
    VoStatus pushAsyncArg(uintptr_t word);
    uintptr_t popAsyncArg();
    uint32_t asyncArgCount() const { return asyncArgs.count(); }
    // A UTF-16 text: its words (two units a word, the first unit in the low
    // half) from the last to the first, then its length in units; a null or
    // empty text is the single word 0.
    VoStatus pushAsyncStringArg(const char16_t* text, SQLINTEGER length);
    // Takes such a text back: the length into an integer of width 1, 2, 4
    // or 8 bytes, the units into a new buffer (ramFree) of 2 x length bytes
    // rounded up to a multiple of 4; no buffer for length 0.
    VoStatus popAsyncStringArg(void* length, int width, char16_t** text);

    // Bits of flags.
    enum : uint32_t {
        FLAG_DESCRIBED = 0x1,
        FLAG_ASYNC = 0x2,
        FLAG_BINDINGS_CHANGED = 0x4,
        FLAG_EXTENDED_FETCH = 0x8,
        FLAG_DESCRIBED_PARAMS = 0x10,
        FLAG_NO_ROW_COUNT_CACHE = 0x20,
        // The statement takes its parameters by copy.
        FLAG_PARAMS_BY_COPY = 0x800,
        // The driver keeps state that releaseHook drops.
        FLAG_RELEASE_PENDING = 0x1000,
        // SQLMoreResults moved past the execution's first result: the
        // description is a later result's, not the prepared statement's.
        FLAG_LATER_RESULT = 0x2000,
        // The end of a transaction closed the results of a text executed
        // directly: the statement has no text, and under the Driver Manager
        // its describe calls say so (HY010), which did not see the end when
        // autocommit switched or another thread ended it.
        FLAG_ENDED_BY_TRANSACTION = 0x4000,
    };
    static constexpr uint32_t NO_THREAD = 0xFEDCBA89u;
    static constexpr uint16_t NO_CALL = 0xFFFF;
    static constexpr uint32_t WORK_FILES = 5;
    static constexpr uint32_t WORK_FILE_BYTES = 32768;

    // -- Fields.
    BaseBufferedEvent* replayEvents[5] = {};
    BlkTmpFile* rowChecksums = nullptr;
    uint32_t checksumsStored = 0;
    uint32_t rowsDelivered = 0;
    uint32_t rowsToSkip = 0;
    uint16_t lastFunction = 0;
    void* describedParamsSaved = nullptr;
    void* checksumBuffer = nullptr;
    uint32_t checksumBufferSize = 0;
    void* replayPosition = nullptr;
    void* replayLog = nullptr;
    uint32_t failoverState = BASE_FO_NORMAL;
    uint32_t retryGiven = 0;
    uint32_t savedState = 0;
    uint32_t replayable = 1;
    // A replay that another call ran could not bring this cursor back: the
    // error is given at this statement's next call (the granularity then).
    uint32_t repositionLostUnder = UINT32_MAX;
    // Posts the error of a cursor not brought back under granularity g.
    void postRepositionFailure(uint32_t g);
    BaseOutString outString;
    VoConverterCache converterCache;
    BaseStatementOptions options;
    BaseConnection* connection;
    BaseStatement* nextStatement = nullptr;
    BaseStatement* previousStatement = nullptr;
    BaseHandleList errors;
    BaseHandleList* currentErrors;
    uint32_t textOrigin = BASE_TEXT_NONE;
    // Atomic: SQLCancel from another thread reads it to tell an idle
    // statement from one waiting for data while the next call may begin.
    std::atomic<uint32_t> state{BASE_STMT_ALLOCATED};
    VoStringW sqlText;
    // Connection's attribute 1062 (second conversion option) and 1061
    // (wide-character form), copied at construction. The first is fixed;
    // the wide form follows the connection, so whatever needs it now asks
    // baseConversionOptions(connection, ...) rather than this copy.
    uint32_t conversionOptions[2] = {};
    uint16_t resultColumnCount = 0;
    uint32_t statementType = 0;
    uint32_t statementSubtype = 0;
    uint32_t positioned = 0;
    uint32_t isCall = 0;
    uint16_t apiFunction = NO_CALL;
    VoCharConv* converterContext = nullptr;
    BaseDataStream* pendingStream = nullptr;
    uint32_t pendingStreamKind = 0;
    VoCriticalSection statementLock;
    // The statement's calls in flight, counted by the call bracket, so that
    // SQLFreeHandle and SQLDisconnect never free it under a call that has
    // entered it.
    BaseCallGate callGate;
    // Taken by a cancel from another thread for its work on the running
    // call, and by that call's exit only while such a cancel is at work.
    VoCriticalSection exitLock;
    std::atomic<uint32_t> cancelRequested{0};
    // Set by a cancel under the Driver Manager, which takes every cancel as
    // a close and may end the statement's state so even where the cancel
    // met a running call: the next execution closes a cursor still open
    // (see closesOpenCursorBeforeExecution).
    std::atomic<bool> cancelledUnderDriverManager{false};
    // Set during the end of a transaction on a text executed directly that
    // holds results, which the end closes (FLAG_ENDED_BY_TRANSACTION).
    bool resultsAtEnd = false;
    // The running call's function as other threads see it (NO_CALL between
    // calls; RUNNING_ASYNC added for the call of an asynchronous execution
    // under way; RUNNING_REQUEST added once a call that sends a request only
    // at times, a describe on demand, is about to send one), and the
    // cancels at work on it.
    static constexpr uint32_t RUNNING_ASYNC = 0x10000;
    static constexpr uint32_t RUNNING_REQUEST = 0x20000;
    std::atomic<uint32_t> runningCall{NO_CALL};
    // Marks the running call as one with a request of its own about to go
    // (a describe on demand), so that a cancel from another thread cuts it.
    void markRunningRequest()
    {
        const uint32_t c = runningCall.load(std::memory_order_relaxed);
        if (c != NO_CALL)
            runningCall.store(c | RUNNING_REQUEST);
    }
    // Counts the statement's calls that begin with none of its calls under
    // way, so that what holds for one call (a query time-out's deadline)
    // knows when the next begins. Written by the call's own thread, read by
    // a cancel from another while the call runs.
    std::atomic<uint32_t> callSerial{0};
    uint32_t callNumber() const { return callSerial.load(std::memory_order_relaxed); }
    // The call that delivered the last piece by readNextPiece after all its
    // checks (0: none): a piece asked for in the very next call of the
    // statement finds the statement as that piece left it, and only what
    // the call names and the application's row status are looked at again.
    uint32_t pieceCall = 0;
    std::atomic<uint32_t> cancelsAtWork{0};
    // The statement's calls waiting for the lock of their thread model (a
    // call of another statement holds it): a SQLCancel then is theirs.
    std::atomic<uint32_t> callsWaiting{0};
    // The function whose asynchronous execution still executes: it
    // answered SQL_STILL_EXECUTING and has not been polled to its end (0:
    // none), with ASYNC_CANCELLED once SQLCancel ended it (its next call
    // answers HY008). Meanwhile every other call of the statement, and the
    // connection's calls that would end or change its work, answer HY010.
    // Written by the statement's calls; a connection call reads it.
    static constexpr uint32_t ASYNC_CANCELLED = 0x10000;
    std::atomic<uint32_t> asyncCall{0};
    // An asynchronous execution of the statement still executes, or was
    // cancelled and not yet called again. (In a child after fork, one its
    // parent started is the parent's: nothing the child does waits for it.)
    bool executesAsynchronously() const
    {
        const uint32_t a = asyncCall.load(std::memory_order_relaxed);
        return a != 0 && ((a & ASYNC_CANCELLED) != 0 || (flags.load(std::memory_order_relaxed) & FLAG_ASYNC) != 0) &&
               callGate.madeInThisProcess();
    }
    // The statement waits for data at execution: SQLExecute, SQLExecDirect,
    // SQLSetPos or SQLBulkOperations answered SQL_NEED_DATA and the last
    // SQLParamData has not yet come. Written under the statement's call
    // lock; a connection call reads it.
    bool waitsForData() const
    {
        const uint32_t s = state.load(std::memory_order_relaxed);
        return s >= BASE_STMT_NEED_DATA && s <= BASE_STMT_CAN_PUT;
    }
    // The functions ODBC lets an application call on a statement that waits
    // for data: the exchange's own, and SQLCancel, which ends it. Every
    // other one is refused with HY010 at its entry before it looks at the
    // statement, so nothing it would send meets the unfinished execution,
    // and the statement goes on waiting.
    static constexpr bool refusedWhileWaitingForData(uint16_t f)
    {
        return f != SQL_API_SQLPARAMDATA && f != SQL_API_SQLPUTDATA && f != SQL_API_SQLCANCEL;
    }
    // What a call's answer at the top level does to the mark: a function
    // that answers SQL_STILL_EXECUTING is the one executing; its last poll
    // ends it.
    // (Exchanges: a SQLCancel of another thread may mark it meanwhile; a
    // mark of the same function is kept while it still executes.)
    void noteAsyncAnswer(uint16_t f, SQLRETURN r)
    {
        uint32_t a = asyncCall.load(std::memory_order_relaxed);
        if (r == SQL_STILL_EXECUTING) {
            while ((a & 0xFFFF) != f) {
                if (asyncCall.compare_exchange_weak(a, f, std::memory_order_relaxed)) {
                    if (a == 0)
                        countAsyncMark(1);
                    return;
                }
            }
        } else {
            while ((a & 0xFFFF) == f) {
                if (asyncCall.compare_exchange_weak(a, 0, std::memory_order_relaxed)) {
                    countAsyncMark(-1);
                    return;
                }
            }
        }
    }
    // The mark cleared (a function's first call after SQLCancel ended it,
    // or an execution no longer asynchronous).
    void clearAsyncMark()
    {
        if (asyncCall.exchange(0, std::memory_order_relaxed) != 0)
            countAsyncMark(-1);
    }
    // The connection's count of its statements whose mark is set, moved
    // when the mark is set or cleared.
    [[gnu::cold, gnu::noinline]] void countAsyncMark(int change);
    // SQLRowCount's count (a server's counts are unsigned 32-bit, and sums
    // of them go past that); -1 when none is known.
    int64_t rowsAffected = 0;
    char16_t* savedSqlText = nullptr;
    // The memory of the last saved text, room for spareSqlRoom characters
    // with the terminator: the next execution's text is saved there when it
    // fits (no heap allocation for each execution of a short text).
    char16_t* spareSqlText = nullptr;
    std::size_t spareSqlRoom = 0;
    BaseDescriptor* ard = nullptr;
    BaseDescriptor* apd = nullptr;
    BaseDescriptor* ipd = nullptr;
    BaseDescriptor* ird = nullptr;
    BaseAXDWR* implicitApd = nullptr;
    BaseAXDWR* implicitArd = nullptr;
    BaseDescriptor* describedIpd = nullptr;
    VoTmpFile tempFiles[WORK_FILES]{{WORK_FILE_BYTES, 1}, {WORK_FILE_BYTES, 1}, {WORK_FILE_BYTES, 1},
                                    {WORK_FILE_BYTES, 1}, {WORK_FILE_BYTES, 1}};
    char16_t* execDirectText = nullptr;
    SQLINTEGER execDirectLength = 0;
    BaseDataPool dataPool;

    // Working state of the framework's own operations. Atomic: SQLCancel
    // from another thread reads the asynchronous-call bit while the running
    // call sets and clears the others.
    std::atomic<uint32_t> flags{0};
    uint16_t parameterCount = 0;
    // The column descriptor of catalog results, and the driver's description
    // of the parameters.
    BaseDescriptor* cofc = nullptr;
    BaseDescriptor* describedParams = nullptr;
    BaseCatalogInfoW* catalogInfo = nullptr;
    // The statement a positioned operation made for itself.
    BaseStatement* auxiliaryStatement = nullptr;
    // The auxiliary statement whose request a SetPos or bulk operation of
    // this statement has on the wire, set and cleared under exitLock: a
    // SQLCancel from another thread sends its attention for that request.
    BaseStatement* runningAuxiliary = nullptr;
    // The statement's long values stream from the wire piece by piece (the
    // bulk export, whose statement no other request meets while it reads);
    // otherwise a server cursor reads each row with long values whole.
    bool streamsLongValues = false;
    // The statement's own converter context under thread models 0 and 2.
    bool ownsConverterContext = false;
    SQLLEN cachedRowCount = -1;
    // A row positioned with a lock whose completion is due; 0 when none.
    SQLULEN pendingRow = 0;
    char16_t* cursorNameText = nullptr;
    // The application set the cursor's name or asked for it: a positioned
    // statement may name the cursor.
    bool cursorNameKnown = false;
    // Where SQLExtendedFetch returns the row statuses.
    SQLUSMALLINT* extendedFetchRowStatus = nullptr;
    // Offsets of the parameter markers in the text.
    VoArray markerOffsets;
    VoArray asyncArgs;
    // The diagnostics header that the exit sets: the row count and the
    // cursor row count.
    SQLLEN headerRowCount = 0;
    SQLLEN headerCursorRowCount = 0;

    // -- Cursor names and private attributes (FW).
    // Gives the statement a name of the form SQL_CURxxxxxxxx when it has
    // none; VO_FAIL after posting.
    VoStatus generateCursorName();
    // Describes the bookmark column, record 0 of the IRD, when bookmarks
    // are on.
    void describeBookmarkColumn();
    // Attribute 1056 (export options block, by pointer) and 1054
    // (persistence options, by pointer).
    void* exportOptions = nullptr;
    void* persistOptions = nullptr;
    // -- XML recordset (XPST): the persist mode that attribute 1054 sets
    // (1 one file with inline schema, 2 data and schema files).
    int32_t persistMode = 1;
    // -- end XPST

    // -- Statement text, prepare, positioned statements, describe and bind
    // (base/sql/BasePrepare.cpp, BasePositioned.cpp, BaseStatementDescribe.cpp).
    // The shared prepare step of every text: escapes, classification and
    // clause scan, implicit transaction, positioned rewrite, driver prepare.
    VoStatus preparseSql(BaseSqlStringW& text);
    // The WHERE CURRENT OF step of the prepare core.
    VoStatus preparePositionedStatement(BaseSqlStringW& text);
    // The framework's keyed rewrite of a positioned statement against the
    // cursor statement's current row (the base body of the hook).
    VoStatus rewritePositionedKeyed(BaseStatement* cursorStatement, BaseSqlStringW& text);
    // The narrow prepare hook path: text in the client character set.
    VoStatus callNarrowPrepareHook(BaseSqlStringW& text);
    // The number of result columns the application sees, describing on
    // demand; with the asynchronous flag left set, *count is 0 and the
    // caller returns SQL_STILL_EXECUTING.
    VoStatus visibleResultColumns(uint16_t* count);
    bool refusedAfterEndedResults();
    VoStatus closeCursorEndedByTransaction();
    // Column sizes and scales of the described columns by their SQL types;
    // once per description, so that describing column after column stays
    // linear in the column count.
    void normalizeColumnSizes();
    // The result is described: its records are new and their sizes still
    // to be normalised.
    void markDescribed()
    {
        flags |= FLAG_DESCRIBED;
        sizesNormalized = false;
        ++resultGeneration;
    }
    // Counts descriptions and executions: a bind plan made for another
    // result is made again.
    uint32_t resultGeneration = 0;
    bool sizesNormalized = false;
    // SQLFreeStmt SQL_UNBIND.
    VoStatus unbindColumns();
    // Bits of flags kept by prepare.
    enum : uint32_t {
        FLAG_RETURN_VALUE = 0x40,      // the text has a return-value marker {?=call}
        FLAG_FOR_UPDATE = 0x80,        // the text had a FOR UPDATE clause
        FLAG_KEYED_REWRITE = 0x100,    // positioned text rewritten into a keyed search
        FLAG_PARSED_COPY = 0x200,      // execution needs the parsed-text copy
        FLAG_PREPARED = 0x400,         // set by a successful prepare
    };
    // Clause flags of the text's scan.
    uint32_t hasGroupBy = 0;
    uint32_t hasUnion = 0;
    uint32_t hasIntersect = 0;
    uint32_t hasHaving = 0;
    uint32_t hasCommaAfterFrom = 0;
    // Result columns the ORDER BY rewrite appended to the select list.
    uint16_t hiddenColumnCount = 0;
    // Highest ARD record with a data pointer (SQLBindCol); 0 when none.
    uint16_t lastBoundColumn = 0;
    // Deep copy of the parsed text for the execution (owned).
    BaseSqlStringW* parsedText = nullptr;
    // The other cursor of a positioned statement.
    BaseStatement* cursorStatement = nullptr;
    // The key records whose values a keyed rewrite sends: the key
    // descriptor (cofc) itself, or a copy of its records whose value is not
    // NULL (owned); null before the first refresh.
    BaseDescriptor* keySource = nullptr;
    // Before each execution of a keyed rewrite: reads the key values of the
    // cursor's current row, switches NULL keys to IS NULL (and back) in the
    // text and prepares it again when that pattern changed.
    VoStatus refreshPositionedKeys();
    // Sends the key values after the application's parameters.
    VoStatus sendPositionedKeys();
    void followPositionedDelete();
    // With TruncateOversizedColumnValues=0: refuses (22001) an INSERT ...
    // VALUES or UPDATE ... SET whose quoted literal is longer than its
    // character or binary column, described by a probe.
    VoStatus checkLiteralLengths();
    void dropKeySource();

    // -- Parameters, execution over parameter sets, fetch and SQLGetData
    // (base/sql/BaseParam*, BaseExecute*, BaseFetch*, BaseGetData*,
    // BaseStatementExecute.cpp, BaseStatementFetch.cpp).
    // Parameter records. paramImplRecord and describedParamRecord count from
    // 1, or from 0 (the return value) with a return-value marker, as
    // sendParamData does; paramRecord counts from 1 regardless. Null when
    // the record does not exist.
    BaseRecord* paramImplRecord(uint16_t n) const;
    BaseRecord* describedParamRecord(uint16_t n) const;
    BaseRecord* paramRecord(uint16_t n) const;
    // Parameters the driver sends: markers less the return value, plus the
    // key records of a keyed rewrite.
    uint16_t totalParamCount() const;
    // One-time check of a binding before its first execution.
    VoStatus validateParamBinding(uint16_t n, BaseRecord* apdRecord, BaseRecord* ipdRecord, int currentSet);
    // Writes parameter n's value as a literal in place of its marker into
    // sqlText; the driver calls it for n = 1, 2, ... in turn.
    VoStatus substituteParameterLiterals(uint16_t n, const void* data, SQLLEN length);
    // After an execution: state 5, or 6 with result columns.
    VoStatus setExecutedState();
    void downgradeConcurrency();
    // Names parameter n in the errors from index first on (message 6073).
    void tagParamErrors(uint32_t first, VoErrorList* list, uint16_t n);
    // 1 when the cursor statement's current row is not deleted, missing or
    // in error. Inline: every SQLGetData asks.
    int cursorRowUsable(const BaseStatement* cursor) const
    {
        if (cursor == nullptr || cursor->rowStatusBuffer == nullptr ||
            cursor->currentRowIndex >= cursor->rowStatusValid)
            return 1;
        const uint16_t status = cursor->rowStatusBuffer[cursor->currentRowIndex];
        // SQL_ROW_DELETED, SQL_ROW_NOROW and SQL_ROW_ERROR as bits of one mask.
        constexpr uint32_t unusable = 1u << SQL_ROW_DELETED | 1u << SQL_ROW_NOROW | 1u << SQL_ROW_ERROR;
        return status < 32 && ((unusable >> status) & 1u) != 0 ? 0 : 1;
    }
    // The fetch core. mode 1 SQLFetch, 2 SQLFetchScroll, 3 SQLExtendedFetch.
    VoStatus fetchRowset(int16_t orientation, SQLLEN offset, SQLULEN rowsetSize, int mode, SQLULEN* rowsFetched,
                         uint16_t* noData);
    VoStatus checkBindings();
    VoStatus fetchNextRow(uint16_t* noMore);
    // -- SQLFetch of one row (base/sql/BaseFetch.cpp).
    // Whether SQLFetch's rowset is one row of a forward-only, synchronous
    // cursor with nothing bound, bindings checked and nothing pending: the
    // rowset fetchOneRow reads as fetchRowset would.
    bool oneRowFetchApplies() const;
    // fetchRowset(SQL_FETCH_NEXT, 0, 1, 1, ...) for such a rowset.
    VoStatus fetchOneRow(SQLULEN* rowsFetched, uint16_t* noData);
    VoStatus positionOnRow(SQLLEN row, uint16_t* status, int lock);
    VoStatus completePendingRow();
    // Writes a row status into the application's array in force and the
    // statement's own row-status buffer.
    void setRowStatus(SQLULEN rowIndex, uint16_t status);
    // Writes a row status into the application's array alone: the outcome
    // of an update, delete or add that failed (or changed nothing), which
    // leaves the row as the cursor holds it usable by the next SQLSetPos,
    // SQLGetData or positioned statement.
    void reportRowStatus(SQLULEN rowIndex, uint16_t status);
    // Absolute number of the row being processed (rowset start + index).
    SQLLEN currentRowNumber() const;
    VoStatus cancelAsClose();
    bool closesOpenCursorBeforeExecution();
    // Functions that send a request of their own, or read the reply of the
    // statement's request: a cancel from another thread during one cuts it
    // (a describe on demand marks itself, RUNNING_REQUEST). A cancel during
    // any other call (an attribute, a binding, a count of rows) is a cancel
    // between calls.
    static bool sendsRequests(uint16_t functionNumber);
    // Functions a cancel met at their entry fails with HY008: the above and
    // those that may describe on demand.
    static bool cancelledWithTheCall(uint16_t functionNumber);
    // The column move of one row, and the two column paths.
    VoStatus moveBoundColumns(SQLULEN rowIndex);
    // The bind plan (base/sql/BaseBindPlan.cpp): whether it serves the
    // rowset being fetched, made or checked once a fetch; the move of one
    // row through it; one column of a row by the general conversion; the
    // plan's memory freed.
    bool bindPlanReady();
    VoStatus movePlannedRow(SQLULEN row);
    // The state every planned move of a row leaves for SQLGetData.
    void resetPlannedMoveState();
    VoStatus movePlanColumnGeneral(const BaseBindPlanColumn& column, SQLULEN row);
    void freeBindPlan();
    BaseBindPlan bindPlan;
    // The column whose diagnostics the planned move is posting.
    int16_t planColumn = 0;
    VoStatus transferColumn(uint16_t column, int16_t cType, BaseOutString& out, int continuation, int reserved);
    VoStatus readColumnDirect(uint16_t column, int16_t cType, BaseOutString& out, int continuation, int reserved);
    VoStatus getCatalogColumn(uint16_t column, int16_t cType, BaseOutString& out);
    // For the driver's driverGetData: converts a value of the current row,
    // given in a value class (data code page for text: negative through the
    // converters), into the C type, continuing a value read in pieces from
    // the get-data offset. The IRD record of the column gives the SQL type.
    VoStatus convertColumnToC(uint16_t column, int16_t cType, BaseOutString& out, const void* data,
                              std::size_t length, uint16_t valueClass, int32_t dataCodePage);
    // Forgets the get-data state (every fetch and column move).
    void resetGetDataState();
    // After a piece of a value that filled out (01004): moves the get-data
    // offset past it and counts it delivered, so that the next read goes on
    // where it ended.
    void notePieceDelivered(int16_t sqlType, int16_t cType, const BaseOutString& out);
    // -- SQLGetData's read of the next column (base/sql/BaseGetData.cpp).
    // Column c into C type t is the next column of the current row of a
    // forward-only cursor that a fetch of one row positioned, not read
    // before and not bound, into a C type named as it stands (no default,
    // no record's type, no ODBC 2 date code), with no stream pending and no
    // transfer rules: every rule of SQLGetData but the conversion matrix's
    // pair then holds, read from the state as it stands (nothing cached).
    // Anything else takes the general path. Inline: every call asks.
    bool nextColumnReadable(uint16_t c, int16_t t) const
    {
        return t != SQL_C_DEFAULT && t != SQL_ARD_TYPE && (t < SQL_DATE || t > SQL_TIMESTAMP) &&
               nextColumnStateReadable(c);
    }
    // The same of the statement's state alone, whatever the C type.
    [[gnu::always_inline]] bool nextColumnStateReadable(uint16_t c) const
    {
        return state.load(std::memory_order_relaxed) == BASE_STMT_CURSOR_OPEN && rowsetStart > 0 &&
               lastRowsetSize <= 1 && options.cursorType == SQL_CURSOR_FORWARD_ONLY && c > getDataColumn &&
               c > lastBoundColumn && c <= resultColumnCount - hiddenColumnCount &&
               (execFlags & EXEC_COLUMN_TRANSFER) == 0 && pendingStream == nullptr && cursorRowUsable(this) != 0;
    }
    // The next piece of the value the last call cut, into the same C type
    // (SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY), from the bytes the
    // driver's general read would copy: true when a piece was cut again as
    // the general path cuts it, with its length written, the get-data
    // offset moved on and the kept warning posted again; false, with
    // nothing written, leaves the read to the general path (the last piece
    // among others). Every rule the general path checks holds as the last
    // piece left it: nothing but this call has run on the statement since,
    // or the list would not hold that piece's warning alone.
    [[gnu::always_inline]] inline bool readNextPiece(uint16_t c, int16_t t, void* target, SQLLEN bufferLength,
                                                     SQLLEN* indicator);
    // The bytes the driver's general read of column's next piece into C
    // type cType copies from, whole (the get-data offset counts into them):
    // text in the application's code page for SQL_C_CHAR, the UTF-16 text
    // its conversion left in toCContext's cache for SQL_C_WCHAR, the raw
    // bytes for SQL_C_BINARY. False, with nothing set, when its general
    // read goes another way (a conversion at each piece, padding, a stream).
    // The base answers false.
    virtual bool driverPieceSource(uint16_t column, int16_t cType, const uint8_t** data, std::size_t* length);
    // Whether the driver's prepare of a SELECT asks whether its text holds
    // several statements: the clause scan then finds the answer on its own
    // pass (asked without, the question scans the text once more).
    virtual bool driverAsksSeveralStatements() { return false; }
    // SQLGetData past the driver's routine: every rule, the read and what
    // it posts, without the call's bracket.
    [[gnu::noinline]] SQLRETURN readData(SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER target, SQLLEN bufferLength,
                                         SQLLEN* indicator);
    // The driver's read of such a next column's whole value into the
    // application's buffer by a routine it keeps for the column: true when
    // the value was written whole (with its length) and nothing is to be
    // posted, which ends the column; false, with nothing written, leaves
    // the read to driverGetData. Routines are kept only for C types named
    // as they stand (none for SQL_C_DEFAULT, SQL_ARD_TYPE or an ODBC 2 date
    // code). The base answers false.
    virtual bool driverReadNextColumn(uint16_t column, int16_t cType, void* target, SQLLEN bufferLength,
                                      SQLLEN* indicator);
    // After a read that posted from errorsBefore on: a piece (01004 alone)
    // moves the get-data offset, anything else ends the column.
    SQLRETURN finishGetDataRead(int16_t sqlType, int16_t cType, const BaseOutString& out, uint32_t errorsBefore);
    // -- end SQLGetData's read of the next column
    // Drops the positions, per-execution parameter buffers and get-data
    // state: a close (full 0) or a reset (full 1).
    void resetExecutionState(int full);

    // Bits of execFlags.
    enum : uint32_t {
        EXEC_END_OF_DATA = 0x1,       // the driver reported the end of a forward-only result
        EXEC_NO_MORE_DATA = 0x2,      // SQLGetData returned the whole value of its column
        EXEC_COLUMN_TRANSFER = 0x4,   // SQLGetData reads through transferColumn
        EXEC_BATCH = 0x8,             // preExecute asked for one batch of every set
        EXEC_REPREPARE = 0x10,        // prepare again before the next SQLExecute
        EXEC_OFFSET_APPLIED = 0x20,   // the fetch moved the bound records by the bind offset
        // Written by the driver's execution of one set: its work is held in
        // a transaction still open (not committed on its own); it failed and
        // the server rolled back the transaction open before it, with the
        // work of the sets held in it.
        EXEC_HELD_IN_TRANSACTION = 0x40,
        EXEC_TRANSACTION_ENDED = 0x80,
    };
    uint32_t execFlags = 0;
    // The sets of a batch whose values the walk refused (1 each), by set:
    // the driver leaves them out of the batch it sends.
    std::vector<uint8_t> refusedParamSets;
    // Rowset start: 0 before the first row, -1 after the last, else the
    // number of the rowset's first row.
    SQLLEN rowsetStart = 0;
    SQLULEN previousRowsetSize = 0;
    SQLULEN currentRowIndex = 0;
    // Statuses of the last rowset (16 bits a row), owned.
    SQLUSMALLINT* rowStatusBuffer = nullptr;
    SQLULEN rowStatusCapacity = 0;
    SQLULEN rowStatusValid = 0;
    // Rowset size of the last fetch; SQLGetData on a forward-only cursor
    // needs it to be 1.
    SQLULEN lastRowsetSize = 0;
    // SQLGetData: the column last read, its C type, and the bytes delivered.
    uint16_t getDataColumn = 0;
    int16_t getDataCType = 0;
    // Set by SQLGetData's entry when it left the last piece's warning on
    // the list; the call reads it once and clears it.
    bool pieceWarningHeld = false;
    int64_t getDataDelivered = 0;
    // The conversion state of column moves and SQLGetData (offset, consumed
    // count, converted-text cache).
    BaseToCContext toCContext;
    // Data at execution: the parameter waiting for data and the set.
    uint16_t needDataParameter = 0;
    SQLULEN currentParamSet = 0;
    // A parameter array whose set gave a result set stopped there: the
    // next set to run once that set's results end (SQLMoreResults goes on
    // with it); 0 when none waits.
    SQLULEN pausedParamSet = 0;
    // While the stopped set's results close and the sets after it run:
    // they are the same execution's as the first set.
    bool continuingParamSets = false;
    // The sets of the walk under way that ran (their execution succeeded).
    SQLULEN paramSetsRun = 0;
    // Goes on with the sets of a stopped parameter array: the next set's
    // first result set, or the count of the sets that gave none (noMore 0),
    // or nothing left (noMore 1).
    VoStatus continueParamSets(uint16_t* noMore);
    // A close or reset of a stopped parameter array: the sets after it run
    // all the same (their results read away), so that none is skipped.
    void finishParamSets();
    // Per-parameter execution state (validated marks, collected values,
    // recorded descriptions), owned; see base/sql/BaseParam.h.
    BaseParamState* paramStates = nullptr;
    uint16_t paramStateCount = 0;
    // The editor of literal substitution over sqlText (owned), released
    // after each execution.
    VoReplaceStringW* literalEditor = nullptr;

    // -- (CURSOR) Client-side cursor cache and SQLSetPos/SQLBulkOperations
    // (base/sql/BaseClientCursor.cpp, BaseSetPos.cpp).
    // The cache: cached row count, column buffer size and the delivery
    // buffer; made at the first filling.
    std::unique_ptr<BaseClientCursor, BaseClientCursorDeleter> clientCursor;
    // The pending SetPos row (0: every row of the rowset) and operation.
    SQLULEN setPosRow = 0;
    uint16_t setPosOperation = 0;
    // Rows changed by the last SQLSetPos or SQLBulkOperations, which
    // SQLRowCount answers until the next execution; -2 when none ran.
    SQLLEN setPosRowCount = -2;
    // Where a SQLSetPos or SQLBulkOperations call goes on when one of its
    // rows waits for data at execution or still executes asynchronously on
    // the auxiliary statement: the row index being worked on, the rowset
    // limit and what the engine keeps across the rows.
    struct SetPosRun {
        SQLULEN row = 0;
        SQLULEN limit = 0;
        SQLULEN savedIndex = 0;
        uint32_t priorState = 0;
        uint16_t savedStatus = 0;
        bool active = false;
        bool single = false;
        bool anyFailed = false;
        bool allFailed = true;
        // Rows after the one whose data came through SQLParamData run
        // synchronously.
        bool synchronous = false;
        // A row failed before the call returned to wait (for data at
        // execution, or while still executing): its records went out with
        // that return.
        bool failedBeforeWait = false;
        // Where the records of the row whose data came through SQLParamData
        // begin in the statement's list (UINT32_MAX: none).
        uint32_t keptRecords = UINT32_MAX;
        // Values given by SQLPutData for the row being updated, by column
        // (owned), kept for the cursor cache.
        struct PutValue {
            uint8_t* data = nullptr;
            SQLLEN length = 0;
            int16_t cType = 0;
            bool given = false;
        };
        PutValue* putValues = nullptr;
        uint16_t putValueCount = 0;
    };
    SetPosRun setPosRun;
    // The key values bound into the auxiliary statement while it waits
    // (owned, freed with it).
    void* auxiliaryKeys = nullptr;
    // The auxiliary statement of a SetPos row waits for data at execution:
    // SQLParamData and SQLPutData work on it.
    bool setPosWaitsForData() const
    {
        return setPosRun.active && auxiliaryStatement != nullptr && (flags & FLAG_ASYNC) == 0;
    }
    // SQLParamData's continuation of a SetPos row whose data is complete
    // (failed: its auxiliary statement failed): the row's status, then the
    // next rows. *needData is 1 when a later row waits for data.
    VoStatus continueSetPos(bool failed, uint16_t* needData);
    // Keeps a piece given by SQLPutData for parameter p of the waiting
    // auxiliary statement as the value of its column for the cursor cache.
    void keepSetPosValue(uint16_t p, int16_t cType, const void* data, SQLLEN length);
    // The column of the SetPos row that parameter p of the waiting
    // auxiliary statement writes (0: none).
    uint16_t setPosParameterColumn(uint16_t p);
    // Drops a SetPos call that waits (SQLCancel, a close or reset).
    void abandonSetPos();
    // Resets and deletes the auxiliary statement and its key values.
    void dropAuxiliaryStatement();
    // Keeps a value of the application (C type, data, length or
    // SQL_NULL_DATA or SQL_NTS) as the cached value of a row's column.
    VoStatus storeCachedValue(SQLLEN row, uint16_t column, int16_t cType, const void* data, SQLLEN length);
    // Drops the cached rows (the work files are being emptied).
    void forgetClientCursor();
    // The SetPos engine; *needData is 1 when an emulation waits for data
    // at execution.
    VoStatus setPosEngine(int reserved, uint16_t* needData);
    VoStatus emulateInsert(SQLULEN rowIndex, uint16_t* needData);
    VoStatus emulateUpdateDelete(SQLULEN rowIndex, uint16_t* needData, uint16_t* done);

private:
    // The call bracket's paths for whatever its short path leaves aside:
    // out of line and cold, so that the operations keep only the short
    // paths in line.
    [[gnu::cold, gnu::noinline]] VoStatus enterStatementCallRare(uint16_t functionNumber);
    [[gnu::cold, gnu::noinline]] VoStatus enterStatementCallLocked(uint16_t functionNumber, VoCriticalSection* taken);
    [[gnu::cold, gnu::noinline]] VoStatus cancelledAtEntry(uint16_t functionNumber);
    [[gnu::cold, gnu::noinline]] VoStatus besideAsyncAtEntry(uint16_t functionNumber);
    [[gnu::cold, gnu::noinline]] VoStatus refuseWhileWaitingForData();
    VoStatus parentsAsyncAtEntry(uint16_t functionNumber, uint32_t marked);
    bool parentsCallWasInside(uint32_t depth);
    [[gnu::cold, gnu::noinline]] void waitForCallLock(VoCriticalSection* lock, uint16_t functionNumber);
    [[gnu::cold, gnu::noinline]] SQLRETURN leaveStatementCallRare(SQLRETURN result);
    [[gnu::cold, gnu::noinline]] SQLRETURN finishStatementCall(SQLRETURN result, uint16_t functionNumber,
                                                              bool waitForCancels);
    [[gnu::cold, gnu::noinline]] void clearHeader();
    CallLevel* callLevelAt(uint32_t index);
    CallLevel* growCallLevels(uint32_t index);
    VoThreadInfo* callerThread(bool locked);
    VoStatus failoverAtEntry(uint16_t functionNumber);
    // The exit's meeting with a cancel from another thread.
    void endRunningCall();
    void setDiagnosticsHeader(uint16_t functionNumber);
    bool noDataRuleApplies(uint16_t functionNumber, SQLRETURN result) const;
    // Whether a record from index from on tells of a failure (a SQLSTATE
    // not of a warning), though the call went on.
    bool recordsHoldFailure(uint32_t from) const;
    void resetWorkFiles();
    void dropEventsFrom(uint32_t kind);
    void recordEvent(uint32_t kind);
    void givePendingStreamBack();
    // The steps of executeParamSets, in their order.
    VoStatus checkParamsBound();
    VoStatus startParamWalk(BaseParamWalk& p, uint16_t f);
    void planParamSets(BaseParamWalk& p, uint16_t f);
    BaseWalkStep runParamSet(BaseParamWalk& p, SQLULEN set, uint16_t f);
    BaseWalkStep sendParamSet(BaseParamWalk& p, SQLULEN set, uint16_t f);
    BaseWalkStep sendParameter(BaseParamWalk& p, SQLULEN set, uint16_t i);
    bool readParamValue(BaseParamWalk& p, SQLULEN set, uint16_t i);
    BaseWalkStep stopForData(BaseParamWalk& p, SQLULEN set, uint16_t i);
    bool recordParamType(BaseParamWalk& p, uint16_t i);
    BaseWalkStep noteRefusedSet(BaseParamWalk& p, SQLULEN set);
    BaseWalkStep executeParamSet(BaseParamWalk& p, SQLULEN set);
    BaseWalkStep rollBackHeldSets(BaseParamWalk& p, SQLULEN set);
    BaseWalkStep countSetResults(BaseParamWalk& p, SQLULEN set, bool held);
    void addSetCount(BaseParamWalk& p, SQLULEN set, bool held, SQLLEN count);
    VoStatus finishParamWalk(BaseParamWalk& p);
};

// The running SQLSetStmtAttrW call of this thread gives its driver
// attribute's text narrow (it came through the Driver Manager's narrow
// entry); set and cleared by the export.
void baseSetNarrowAttributeCall(bool narrow);

// -- What statements and descriptors read from their connection. One place
// so that the connection's own fields are read in one way.
uint32_t baseThreadModel(const BaseConnection* connection);
// The connection handle records an owner thread (a replay is running).
bool baseHandleRecordsOwner(const BaseConnection* connection);
// The application asked for ODBC 2 behaviour.
bool baseOdbc2Behaviour(const BaseConnection* connection);
uint32_t baseFailoverMode(const BaseConnection* connection);
// The handle gave up failover.
bool baseFailoverGivenUp(const BaseConnection* connection);
// A transaction is open on the connection.
bool baseInTransaction(const BaseConnection* connection);
// Runs the handle's reconnect for a statement that met a connection
// failure; VO_FAIL when it could not reconnect.
VoStatus baseReconnectForStatement(BaseConnection* connection, BaseStatement* statement);
// Enlisted in a distributed transaction.
bool baseDtcEnlisted(const BaseConnection* connection);
// APPLICATIONUSINGTHREADS: locks are real.
bool baseApplicationUsesThreads(const BaseConnection* connection);
// The two conversion options (attributes 1062 and 1061): baseconn.h.
// Cursor capability mask of a cursor type (0 to 3).
uint32_t baseCursorCapabilities(const BaseConnection* connection, uint32_t cursorType);
uint32_t baseWorkarounds(const BaseConnection* connection);
uint32_t baseSecondFlags(const BaseConnection* connection);
// ReportCodepageConversionErrors.
int32_t baseReportConversionErrors(const BaseConnection* connection);
// The texts of the failover notices: the server's address and name.
const char16_t* baseServerAddressText(const BaseConnection* connection);
const char16_t* baseServerText(const BaseConnection* connection);
// The statement-attribute defaults of the connection.
const BaseStatementOptions* baseStatementDefaults(const BaseConnection* connection);
// The pools of the connection under thread models 1 and 2.
BaseDataPool* baseConnectionPool(BaseConnection* connection);
// The converter context of the connection under thread model 1.
VoCharConv* baseConnectionConverter(BaseConnection* connection);
// A driver message of the connection into a buffer of units.
void baseDriverMessage(BaseConnection* connection, uint32_t messageNumber, char16_t* buffer,
                       std::size_t units);
// The statement's entries in the connection's replay log: made for a kind
// (null when none can be made), moved to the end, and taken out (deleted
// when deleteIt, else only forgotten).
BaseBufferedEvent* baseRecordReplayEvent(BaseConnection* connection, BaseStatement* statement, uint32_t kind);
void baseMoveReplayEventToEnd(BaseConnection* connection, BaseBufferedEvent* event);
void baseDropReplayEvent(BaseConnection* connection, BaseStatement* statement, BaseBufferedEvent* event,
                         bool deleteIt);
// Statements of the connection, for walks over them.
BaseStatement* baseFirstStatement(BaseConnection* connection);
BaseStatement* baseNextStatement(BaseStatement* statement);

// A statement of the driver's own on a connection, for work that a call
// does inside itself (SQLSetPos's row statements, parameter descriptions
// from the procedure's columns, the literal check's probe, the bulk
// export): its descriptors made, its diagnostics on the connection,
// synchronous whatever the connection's default, and with the conversion
// options of `like` when given. Null after posting the failure.
BaseStatement* baseNewAuxiliaryStatement(BaseConnection* connection, const BaseStatement* like);
// Ends such a statement: its state reset, then deleted (null: nothing).
void baseDropAuxiliaryStatement(BaseStatement* statement);
struct BaseAuxiliaryDrop {
    void operator()(BaseStatement* statement) const { baseDropAuxiliaryStatement(statement); }
};
using BaseAuxiliaryStatement = std::unique_ptr<BaseStatement, BaseAuxiliaryDrop>;

// The call bracket's short paths, inline at every statement operation.
#include "base/stmt/BaseStatementEntry.h"
