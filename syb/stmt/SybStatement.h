// The server-specific statement (SybStatement): the statement object behind
// every ODBC statement handle of the driver. It owns its TDS command, works
// on the connection's session (or an extra session of its own), reads the
// server's replies into row counts, result descriptions, output parameters
// and rows, and runs asynchronous calls without a thread (CAsync,
// CAsyncSyb): a hook sends its command, leaves the reply unread and returns;
// each repeated call polls the socket and resumes where it stopped.
#pragma once

#include <atomic>
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/conv/BaseConvToC.h"
#include "syb/conn/SybConnection.h"
#include "syb/fetch/SybDescriptor.h"
#include "syb/stmt/SybExecute.h"
#include "syb/stmt/SybParam.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"

#include <cstdint>
#include <string>
#include <vector>

class SybStatement;
class SybTDSClientAPI;
class SybIRDRecord;
class TDSCMDStatement;
class TDSToken;
class TDSDataFmtToken;
class BulkLoadFile;
struct SybBulkShape;
// Frees a statement's kept bulk insert columns (null: nothing).
void sybFreeBulkShape(SybBulkShape* shape);

// The connection settings a statement reads, copied at each execution from
// the connection (defaults until the connection reads them from keywords).
// The RaiserrorBehavior and PrintStatusBehavior settings: what becomes of a
// held message.
enum : uint16_t {
    SYB_HELD_KEPT = 0,      // an error stays an error, a warning a warning
    SYB_HELD_SWAPPED = 1,   // an error becomes a warning, a warning an error
    SYB_HELD_DROPPED = 2,
};
// The RaiserrorPositionBehavior and PrintPositionBehavior settings: when
// held messages are released.
enum : uint16_t {
    SYB_HELD_AT_MORE_RESULTS = 1,   // at the next SQLMoreResults
    SYB_HELD_END_ROWS = 2,          // they end the rows of the current result
};

struct SybStatementSettings {
    // 0 every row count is a result; 1 results without columns are skipped;
    // 2 those whose count is below 1 are skipped.
    uint16_t skipDmlInBatches = 0;
    // What becomes of a held error: 0 error, 1 warning, 2 dropped; and when
    // held messages are released (1 at the next SQLMoreResults, 2 ends the
    // rows of the current result).
    uint16_t raiserrorStatus = 0;
    uint16_t raiserrorPosition = 0;
    // What becomes of a held warning (print output): 0 warning, 1 error,
    // 2 dropped; and when held warnings are released.
    uint16_t printStatus = 0;
    uint16_t printPosition = 0;
    bool describeUtf8AsUnicode = false;
    bool columnSizeAsCharacter = false;
    bool truncateTimeFractions = false;
    bool reportUnknownForUpdatable = false;
    // 0 SELECTs through a server cursor, 1 direct.
    uint16_t selectMethod = 1;
    uint16_t driverCompatibility = 0;
    bool disableChainedMode = false;
    int32_t maxParamsInBatches = 0;
};

// The asynchronous state of a statement. Every access to the words takes the
// lock. The second context word holds one-byte resume markers: byte 0 the
// execute hook's, byte 1 the send step's, byte 2 the prepare hook's, byte 3
// the command layer's.
class CAsync : public TDSAsyncCall {
public:
    CAsync() = default;
    ~CAsync() override = default;
    CAsync(const CAsync&) = delete;
    CAsync& operator=(const CAsync&) = delete;

    // 0 nothing yet, 1 error, 2 data ready.
    virtual int pollReply() = 0;
    // Drains an abandoned call: 0 or 1.
    virtual int readReply() = 0;
    virtual int startOperation() = 0;
    // 0 still executing, 1 error (posted), 2 the reply arrived.
    virtual int checkComplete() = 0;

    // Sets the operation state and clears the context words and flags.
    void resetState(uint32_t newState);

    uint32_t get(const uint32_t& word);
    void set(uint32_t& word, uint32_t value);
    uint8_t marker(int level);
    void setMarker(int level, uint8_t value);

    // The TDS library's view.
    void waitUntilFree() override;
    int sentPending() override;
    void clearSentPending() override;
    int leaveReplyPending() override;
    int cancelled() override;
    void setCancelled() override;
    uint8_t resumePhase() override;
    void setResumePhase(uint8_t phase) override;

    VoCriticalSection lock;
    uint32_t context[3] = {};
    uint32_t operationState = 0;
    uint32_t started = 0;
    uint32_t resumePending = 0;
    uint32_t armed = 0;
    uint32_t cancelRequested = 0;
};

class CAsyncSyb : public CAsync {
public:
    CAsyncSyb() = default;
    int pollReply() override;
    int readReply() override;
    int startOperation() override;
    int checkComplete() override;

    SybStatement* statement = nullptr;
};

// Resume markers of the context's second word, by level.
enum : int { SYB_MARK_EXECUTE = 0, SYB_MARK_SEND = 1, SYB_MARK_PREPARE = 2, SYB_MARK_COMMAND = 3 };

// The statement's framework flag of an asynchronous call under way: while
// it is set the framework answers SQL_STILL_EXECUTING.
constexpr uint32_t SYB_STMT_ASYNC_RUNNING = BaseStatement::FLAG_ASYNC;

// (CAT) Catalog fix-ups that depend on nothing but their inputs.
// CHAR_OCTET_LENGTH of an SQLColumns row by its delivered DATA_TYPE, from the
// server's COLUMN_SIZE and BUFFER_LENGTH and TYPE_NAME; *isNull for a type
// without one.
int32_t sybCatalogOctetLength(int16_t dataType, int32_t serverSize, int32_t serverLength, const char16_t* typeName,
                              uint32_t wideForm, int32_t wideCodePage, uint8_t wideCharSize, bool* isNull);
// The direction of a procedure parameter worked out from the procedure's
// source text (upper-cased and trimmed in place for the following rows):
// SQL_PARAM_INPUT, SQL_PARAM_OUTPUT (SQL_PARAM_INPUT_OUTPUT with inOut),
// SQL_RETURN_VALUE or SQL_PARAM_TYPE_UNKNOWN. procedure is the procedure
// name argument (empty when none); texts in the server code page.
int16_t sybParamDirectionFromText(std::string& text, const std::string& procedure, std::string column, bool inOut);

// Points of an execution between the check of the wire and its request
// where a test holds the calling thread (baseAtCallPoint): the wire found
// free for the statement; a session of its own taken while another
// statement's reply holds the connection's, its old command not yet let go;
// the new command made on that session; a request of the statement about
// to be numbered and sent, no cancel kept for it; the execution's first
// results read, the call about to return. And, in a call of another
// statement, the statement's described reply about to be read away for the
// begin of a transaction (the statement is the one whose reply goes), and
// its unread rest about to be read away for the end of one. And a poll of
// an asynchronous execution, its arguments taken off the statement, before
// it looks at the reply. And a walk of another call over the connection's
// statements that has reached the statement and counted it in, before it
// looks at its command (sybFindStatementCountedIn).
enum SybCallPoint : int {
    SYB_POINT_WIRE_FREE = BASE_POINT_DRIVER,
    SYB_POINT_OWN_SESSION,
    SYB_POINT_OWN_COMMAND,
    SYB_POINT_REQUEST_GOING,
    SYB_POINT_EXECUTED,
    SYB_POINT_DESCRIBED_DROP,
    SYB_POINT_REST_READ_AWAY,
    SYB_POINT_ASYNC_POLL,
    SYB_POINT_WALKED,
    SYB_POINT_ASYNC_STARTED,
};

// The statement as the owner of its TDS commands: the packet layer reads the
// statement's query time-out through it and tells it when a read outlasted
// that time-out, so that the statement cancels the request.
class SybCommandOwner : public TDSCommandOwner {
public:
    explicit SybCommandOwner(SybStatement& statement) : m_statement(statement) {}
    uint32_t queryTimeoutSeconds() const override;
    uint64_t queryDeadlineMs() override;
    void queryTimedOut() override;
    // An asynchronous execution's deadline: set when its request goes out
    // (startDeadline), carried into the later call that reads its reply
    // (carryDeadline), so that the time-out bounds the execution as a
    // whole, across its polls; deadlinePassed tells a poll that it is over.
    void startDeadline();
    void carryDeadline();
    bool deadlinePassed() const;
    // A SQLCancel that met the running call before its first request of
    // the statement's command went out is kept for that request: taken
    // before it is numbered (it does not go), or, when the cancel came
    // while it went out, once it is out (the attention goes at once). Only
    // the call's first request: the clean-up after a cut is never cancelled.
    void keepCancel() override;
    bool cancelBeforeRequest(const TDSCMDStatement* command) override;
    bool requestOut(const TDSCMDStatement* command, const std::atomic<uint32_t>& cancelsUnderWay) override;
    bool cancelAfterRequest(const TDSCMDStatement* command) override;

private:
    // The number of the running call, 0 when none runs or the request is
    // not the statement's command's (a cursor's closes, a fetch sent ahead).
    uint32_t callOf(const TDSCMDStatement* command) const;

    SybStatement& m_statement;
    // The call whose deadline was set (the statement's call number), and
    // that deadline.
    uint32_t m_call = 0;
    uint64_t m_deadlineMs = 0;
    // The call a cancel is kept for (0: none), and the last call that sent
    // a request of the statement's command. A kept cancel of a call that
    // has ended is never taken.
    std::atomic<uint32_t> m_keptCancel{0};
    std::atomic<uint32_t> m_requestCall{0};
};

class SybStatement : public BaseStatement {
public:
    explicit SybStatement(SybConnection* connection);
    ~SybStatement() override;

    // -- Prepare, execute and parameter data (SybPrepare*, SybExecute*,
    // SybParam*).
    VoStatus driverPrepareW(BaseSqlStringW& text) override;
    VoStatus driverExecute() override;
    VoStatus driverDescribeParams(uint16_t parameter, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                                  int16_t* nullable) override;
    VoStatus sendParamData(uint16_t parameter, void* data, SQLLEN length, int mode) override;
    VoStatus resetParamData(int flag) override;
    int stageParamSets() override;

    // -- Result loop (SybResults.cpp).
    VoStatus driverMoreResults(uint16_t* noMore) override;
    bool driverResultsPending() override;
    VoStatus driverRowCount(SQLLEN* count) override;
    // Reads the reply up to what the application must see, for a caller
    // (SybReadCaller). noResult (may be null) is 1 when no (further) result
    // stands.
    enum SybReadCaller : uint32_t {
        READ_AFTER_EXECUTE = 0,   // the first results after an execution
        READ_MORE_RESULTS = 1,    // SQLMoreResults
        READ_FOR_FETCH = 2,       // the fetch hook
    };
    VoStatus readResults(uint16_t* noResult, uint16_t continueCurrent, uint32_t caller);
    VoStatus storeOutputParams(int fromParamsRow);
    VoStatus storeReturnStatus();
    // Marks the statement described with no columns (a row count).
    void markNoColumns();
    // The first parameter is the procedure's return value: the framework's
    // {? = call} or the driver's own "? =" in the text.
    bool hasReturnValueMarker() const
    {
        return (sybFlags & SF_RETURN_VALUE) != 0 || (flags & FLAG_RETURN_VALUE) != 0;
    }

    // -- Fetch and get-data (SybFetch.cpp).
    VoStatus driverFetchNext(uint16_t* noRow) override;
    VoStatus driverScroll(int16_t orientation, SQLLEN offset, SQLULEN rows) override;
    VoStatus driverGetData(uint16_t column, int16_t cType, BaseOutString& target) override;
    VoStatus driverLongValueStart(uint16_t column, SQLLEN* total, int32_t* codePage, bool* offered) override;
    VoStatus driverLongValueRead(uint16_t column, void* buffer, uint32_t room, uint32_t* got) override;
    VoStatus readColumnsTo(uint16_t column, const uint8_t** value, uint32_t* length);
    // Converts one raw TDS value into the application's C type.
    VoStatus readColumn(uint16_t column, int16_t cType, const uint8_t* value, uint32_t length,
                        BaseOutString& target);
    // The same for an output parameter into the application's buffer.
    VoStatus readParameter(uint16_t number, int16_t cType, uint8_t datatype, uint32_t userType, uint8_t precision,
                           uint8_t scale, const uint8_t* value, uint32_t length, void* buffer, SQLLEN bufferLength,
                           SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr);
    // Fills the conversion context from the connection.
    void loadConversionContext();
    // The bind plan's routines (SybBindPlan.cpp).
    uint64_t driverBindPlanKey() override;
    void driverPlanColumn(BaseBindPlanColumn& column) override;
    VoStatus driverMovePlannedRow(SQLULEN row) override;
    SQLULEN driverFetchPlannedRun(SQLULEN from, SQLULEN to, bool* taken) override;

    // -- SQLGetData's routines by column (SybFetchDirect.cpp).
    bool driverReadNextColumn(uint16_t column, int16_t cType, void* target, SQLLEN bufferLength,
                              SQLLEN* indicator) override;
    // The bytes the next piece of a value read in pieces is cut from, as
    // the general read cuts it.
    bool driverPieceSource(uint16_t column, int16_t cType, const uint8_t** data, std::size_t* length) override;
    // A SELECT goes as a cursor on SelectMethod 0, if it is one statement.
    bool driverAsksSeveralStatements() override;
    // The value the last piece of a character or binary C type was cut from
    // as it stood in its record, and the call that cut it: the piece of the
    // very next call on the same record, column and C type, its value
    // still there, is cut from it without the tests of its kind again.
    struct PieceSourceKept {
        const void* record = nullptr;
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        uint32_t call = 0;
        uint16_t column = 0;
        int16_t cType = 0;
    };
    PieceSourceKept pieceSourceKept;
    // driverPieceSource for a value not kept from the last piece: its
    // kind's tests, and the value kept for the next piece.
    bool firstPieceSource(const SybIRDRecord* r, const uint8_t* v, uint32_t n, uint16_t column, int16_t cType,
                          const uint8_t** data, std::size_t* length);
    // A column's routine for the C type last asked of it, with what it
    // reads of the column's record.
    struct GetDataRoutine {
        const SybIRDRecord* record = nullptr;
        uint32_t padTo = 0;       // a shorter value is padded by the general path
        int16_t cType = 0;        // 0: none chosen
        int16_t scale = 0;
        uint8_t routine = 0;      // SYB_GD_*
    };
    // The routines of columns 1 to kGetDataColumnsMax (owned array, index 0
    // unused), and what they were chosen under: the result (its
    // generation; 0, which no open cursor has, for none) and every
    // conversion setting a choice reads. Any of them changed, every routine
    // is chosen again.
    struct GetDataPlan {
        GetDataRoutine* columns = nullptr;
        uint32_t result = 0;
        int32_t appCodePage = 0;
        int32_t wideCodePage = 0;
        int appCharWidth = 0;
        uint32_t workarounds = 0;
    };
    GetDataPlan getDataPlan;
    // Columns SQLGetData's routines are kept for: a plan is cleared whole
    // for every result, so it stays small.
    static constexpr uint16_t kGetDataColumnsMax = 64;
    bool getDataPlanCurrent() const
    {
        const GetDataPlan& p = getDataPlan;
        const BaseToCContext& x = toCContext;
        return p.result == resultGeneration && p.appCodePage == x.appCodePage && p.wideCodePage == x.wideCodePage &&
               p.appCharWidth == x.appCharWidth && p.workarounds == x.workarounds;
    }
    // Forgets every routine and keys the plan to the settings as they are;
    // false without the plan's memory.
    bool renewGetDataPlan();
    void chooseGetDataRoutine(GetDataRoutine& e, uint16_t column, int16_t cType);
    // driverReadNextColumn once a routine is to be chosen (or the plan made
    // again), or off the main session.
    [[gnu::noinline]] bool readNextColumnChoosing(uint16_t column, int16_t cType, void* target, SQLLEN bufferLength,
                                                  SQLLEN* indicator);
    // -- end SQLGetData's routines by column

    // -- Describe (SybDescriptor.cpp, SybTypeMap.cpp).
    VoStatus describeResult() override;
    VoStatus createIRD(BaseDescriptor** descriptor) override;
    VoStatus createIPD(BaseDescriptor** descriptor) override;
    VoStatus createCofC(BaseDescriptor** descriptor) override;
    // Describes the current result from the reply's row format.
    VoStatus describeColumns() { return describeColumnsFrom(command != nullptr ? command->rowFormatToken() : nullptr); }
    // Describes the result by a row format token (none: no columns).
    VoStatus describeColumnsFrom(TDSToken* token);
    VoStatus describeComputeRow();
    // Holds a reference to the row format the prepare described the first
    // result by (nullptr: lets the one held go).
    void keepPreparedFormat(TDSToken* token);

    // -- Object, async and cancel (SybStatement.cpp).
    VoStatus closeResults() override;
    // The open cursor's rows have all been read and nothing of its reply
    // is pending: its close may wait for the session's next request.
    bool closeMayWait(SybTDSClientAPI* s) const;
    VoStatus declareAndOpen(SybTDSClientAPI* s, const char* name, uint32_t nameLength, bool hasArgs,
                            SybCursorColumns expected, bool onDynamic);
    // Keeps the open cursor's close back for the next request when it may
    // wait (the command then holds no cursor); false when it may not.
    bool deferCloseWhenEnded();
    VoStatus resetExecution(int fullReset) override;
    VoStatus driverSendAndWait() override;
    VoStatus driverCancel() override;
    int32_t preExecute() override;
    VoStatus setStreamConverter(BaseConnection* newConnection) override;
    int32_t resultColumnCodePage(const BaseRecord* record) override;
    // The session the statement works on.
    SybTDSClientAPI* session();
    // Whether session() answers one, without choosing it: the connection's
    // main session, or a session of the statement's own that it uses.
    bool hasSession() const
    {
        const SybConnection* c = sybConnection();
        return (c != nullptr && c->mainSession() != nullptr) || (ownSession != nullptr && usesOwnSession());
    }
    // Whether a session of its own would be used: with DRIVERCOMPATIBILITY
    // 1, chained mode allowed and SelectMethod 0, a statement other than a
    // catalog call stays on the main session even when it has one.
    bool usesOwnSession() const;
    // Whether the execution under way runs a parameter set after one that
    // ran already (the walk going on after a set's result set, or after data
    // at execution): that set runs where the first ran.
    bool runningLaterSet() const { return continuingParamSets || (paramSetsRun != 0 && currentParamSet != 0); }
    // The statement's text: the parsed copy of the prepare, else the text
    // given (length in units).
    const char16_t* statementText(uint32_t* length) const;
    SybConnection* sybConnection() const { return static_cast<SybConnection*>(connection); }
    // Reads and discards the rest of the current reply.
    VoStatus discardReply();
    // Rows of a result set were among what discardReply threw away (set
    // there, cleared by the caller that asks).
    uint8_t restRowsDropped = 0;
    // Whether a reply a describe left for the execution (a prepared SELECT
    // runs at its describe) holds the session given.
    bool holdsDescribedReply(const TDSClientAPI* on) const;
    // Whether the execution would take a describe's run, read or not.
    bool holdsDescribedRun() const;
    // Reads that reply away as a close would: the execution runs the text
    // again.
    void dropDescribedReply();
    // The records the describe's run of the text posted (a failed first
    // statement, its messages) belong to the execution that takes its
    // reply: kept from `before` on in the thread's list, given back to the
    // execution's, dropped with the reply.
    void keepDescribedRecords(VoErrorList* list, uint32_t before);
    void giveDescribedRecords();
    void forgetDescribedRun();
    // After a close's discardReply: a rest cut by the query time-out, its
    // attention acknowledged, leaves a warning in place of the time-out's
    // record (the records from `before` on are the rest's); after its
    // cursor's close, the warning that the close was cut (message).
    void warnOfRestTimedOut(VoErrorList* list, uint32_t before, uint16_t message = SYB_MSG_REST_TIMED_OUT);
    // Reads away the rest of a reply the close throws away (see the
    // definition).
    void discardClosedRest();
    // After a cancel's acknowledgement: a transaction the cut text left open
    // (run under autocommit) is rolled back, on the statement's own session,
    // and on the connection's session when none was open there before the
    // text's request went.
    void endCutTransactionOnOwnSession();
    // The connection's session had no transaction open when this
    // statement's last execution was let onto it.
    uint8_t noTransactionBeforeRequest = 0;
    // The connection was in autocommit mode then: a transaction the cut
    // text began is the text's own, to go with the cut, even when the
    // application has switched autocommit off before the rest is read.
    uint8_t autocommitAtRequest = 0;
    // The request whose reply the query time-out cut and whose
    // acknowledgement the time-out's own cancel read away (0: none): the
    // results meet no acknowledgement of it, yet the reply ended there.
    uint32_t timeOutCutRequest = 0;
    // This statement's last reply ended at an attention's acknowledgement:
    // the one the results read, or the one the time-out's cancel read.
    bool replyEndedAtAttention() const;
    // Arms the asynchronous state when the call runs asynchronously.
    void armAsync();
    // The asynchronous protocol of a hook that sends (execute, prepare):
    //   at entry:  switch (asyncResume()) { ASYNC_STILL_EXECUTING: return
    //              VO_OK; ASYNC_FAILED: return VO_FAIL; ASYNC_REPLY_ARRIVED:
    //              go on reading it; ASYNC_NOT_RESUMING: go on as usual }
    //   send:      armAsync() first; right after sendCommand, when
    //              asyncSent() answers 1 return VO_OK: the reply is left
    //              unread and the framework answers SQL_STILL_EXECUTING.
    enum SybAsyncResume : int {
        ASYNC_NOT_RESUMING = 0,
        ASYNC_STILL_EXECUTING = 1,
        ASYNC_FAILED = 2,
        ASYNC_REPLY_ARRIVED = 3,
    };
    int asyncResume();
    int asyncSent();
    // Reads the first results of an execution whose reply arrived.
    VoStatus asyncFinishExecute();
    // Clears both asynchronous pointers.
    void disarmAsync();
    // The framework runs a catalog function on the statement.
    bool runningCatalog() const { return textOrigin == BASE_TEXT_CATALOG; }
    // A new command attached to the session, owned by the statement.
    VoStatus ensureCommand();
    // The command and the own session change only through these, under the
    // exit lock: a SQLCancel from another thread reads them under that lock
    // while this statement's call runs. setCommand answers the command it
    // replaces (the caller deletes or parks it); deleteCommand deletes it.
    TDSCMDStatement* setCommand(TDSCMDStatement* next);
    void deleteCommand() { delete setCommand(nullptr); }
    void setOwnSession(SybTDSClientAPI* next);
    // The settings copied from the connection.
    void loadSettings();

    // -- Catalog procedure calls (CAT, SybCatalog.cpp).
    VoStatus catalogTables(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                           BaseInStringW& tableType) override;
    VoStatus catalogColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                            BaseInStringW& column) override;
    VoStatus catalogPrimaryKeys(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table) override;
    VoStatus catalogForeignKeys(BaseInStringW& pkCatalog, BaseInStringW& pkSchema, BaseInStringW& pkTable,
                                BaseInStringW& fkCatalog, BaseInStringW& fkSchema, BaseInStringW& fkTable) override;
    VoStatus catalogStatistics(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                               uint16_t option) override;
    VoStatus catalogSpecialColumns(uint16_t identifierType, BaseInStringW& catalog, BaseInStringW& schema,
                                   BaseInStringW& table, uint16_t scope, uint16_t nullable, uint16_t* flag) override;
    VoStatus catalogProcedures(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure) override;
    VoStatus catalogProcedureColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure,
                                     BaseInStringW& column) override;
    VoStatus catalogTablePrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table) override;
    VoStatus catalogColumnPrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                     BaseInStringW& column) override;
    VoStatus typeInfoHook(int16_t dataType) override;
    VoStatus catalogCallEnded() override;
    // "set ANSINULL off" was sent for the call under way.
    bool catalogAnsiNullOff = false;
    // The driver's fix-ups of a catalog row (the server's row current).
    VoStatus fixCatalogRow(BaseCatalogRow& row, uint16_t serverColumns) override;
    // Runs a language query on a private command and appends column 1 of
    // every row to out (server code page); 0 or 1.
    VoStatus collectQueryText(const char16_t* query, std::string& out);
    // The source text of the procedure of an SQLProcedureColumns call, from
    // which the parameter directions are worked out (server code page), and
    // the current row's COLUMN_NAME.
    std::string procedureText;
    std::string procedureColumnName;
    // -- end of the catalog block (CAT).

    // Bits of sybFlags.
    enum : uint32_t {
        SF_CURSOR = 0x001,
        SF_AS_TEXT = 0x002,
        SF_FMTONLY = 0x004,
        SF_PROC_MARKERS = 0x008,
        SF_RPC = 0x010,
        SF_MULTI_RESULTS = 0x020,
        SF_RETURN_VALUE = 0x040,
        SF_CANCELLED = 0x080,
    };
    // Bits of sessionFlags.
    enum : uint32_t { SS_LOGOUT_OWN = 0x1, SS_NO_ROW_YET = 0x2 };

    // -- Members.
    // Read by a cancel from another thread while the running call arms
    // and disarms it.
    std::atomic<CAsync*> activeAsync{nullptr};
    CAsyncSyb asyncState;
    char16_t* insertTableName = nullptr;
    // The columns the last native bulk insert of this statement found (its
    // probe and the server's layout), reused by the next execute while the
    // layout the server sends again is the same (owned; SybBulk.cpp).
    SybBulkShape* bulkShape = nullptr;
    uint32_t insertTableLength = 0;
    int32_t insertValueCount = -1;
    int32_t bulkDecision = -3;
    char commandName[10] = {};
    // The id of the dynamic statement the last prepare made (empty: none).
    char dynamicName[10] = {};
    // The last column read from the wire of the current row.
    uint16_t wireColumn = 0;
    // Bytes of the long value driverLongValueRead has still to give.
    uint32_t longValueLeft = 0;
    // The bind plan's leading columns read in one pass (0: by column) and
    // their records (owned array).
    uint16_t planPeekCount = 0;
    SybIRDRecord** planRecords = nullptr;
    // The views of the current row's leading columns as the one-pass read
    // gave them (owned array), and whether they are the current row's
    // still to be moved (a row a run fetched and left to the planned move).
    TDSColumnView* planViews = nullptr;
    bool planViewsFresh = false;
    // The first count views of planViews into their records: each value
    // stays where the library holds it, in its record as the read by
    // column leaves it, for the general conversion and SQLGetData (a NULL
    // or empty value has length 0 and no data).
    void keepPlanViews(SybIRDRecord* const* records, uint16_t count)
    {
        for (uint16_t k = 0; k < count; ++k) {
            records[k]->valueLength = planViews[k].length;
            records[k]->peekedValue = planViews[k].data;
        }
    }
    // Columns read in one pass at most: the server's most columns of a
    // result. planViews, planRecords, rowPeekRecords and rowPeekTargets are
    // made for the widest result read so far (peekCapacity entries each),
    // by reservePeekArrays, once per result that is wider.
    static constexpr uint16_t kPeekColumnsMax = 1024;
    uint16_t peekCapacity = 0;
    bool reservePeekArrays(uint16_t columns);
    // The leading columns of the current result that a fetch reads in one
    // pass with the row (none below two), their records (owned array), and
    // the result they were counted for (its generation + 1; 0: not yet).
    uint16_t rowPeekCount = 0;
    SybIRDRecord** rowPeekRecords = nullptr;
    uint32_t rowPeekResult = 0;
    // --- fetch path, row values into the records (FETCH) ---
    // Where those records keep their values (peekedValue and valueLength),
    // for the fetch that writes a buffered row's views straight into them
    // (owned array, made with rowPeekRecords' entries).
    TDSValueTarget* rowPeekTargets = nullptr;
    // --- end fetch path ---
    // rowPeekCount of the current result, counted once a result.
    uint16_t freshRowPeekCount();
    uint16_t catalogColumnCount = 0;
    int64_t affectedRows = 0;
    uint32_t sybFlags = 0;
    VoErrorList* pendingMessages = nullptr;
    // The records of a describe's run, for the execution that takes its reply.
    VoErrorList* describedRecords = nullptr;
    uint16_t resultsEnded = 0;
    uint16_t rowsExhausted = 0;
    // The driver's own statement states (SYB_F2_*), beside the framework's
    // flags.
    uint32_t flags2 = 0;
    TDSCMDStatement* command = nullptr;
    SybCommandOwner commandOwner{*this};
    SybTDSClientAPI* ownSession = nullptr;
    uint32_t sessionFlags = SS_NO_ROW_YET;
    int32_t lastResult = 0;
    // Where on the thread's list the messages of an execution's first
    // results begin, when the execution read some of them itself (a
    // dynamic statement's message before its first result); UINT32_MAX:
    // the reading of the results begins them.
    uint32_t firstResultMessages = UINT32_MAX;
    // DONE counts add up (a batch of parameter sets sent as one command).
    uint16_t batchCounts = 0;
    int32_t doneSets = 0;
    int32_t batchSets = 0;
    // The parameter sets a batch carries (those not ignored), by number;
    // kept between executions so that its room is reused.
    std::vector<uint32_t> liveSets;
    // The completions of the statements of the batch being read, one a
    // statement (room kept between executions).
    std::vector<TDSDoneNote> batchDones;
    // Output parameter values have arrived.
    uint16_t outputValues = 0;
    // Where output parameter values of a PARAMS row are read (grown, never
    // per value).
    uint8_t* outputScratch = nullptr;
    uint32_t outputScratchCapacity = 0;
    VoStringW procedureName;
    // The command text in the server code page.
    char* serverText = nullptr;
    uint32_t serverTextLength = 0;
    uint32_t serverTextCapacity = 0;
    // A copy of a SELECT text kept for the describe before execution.
    char16_t* describeText = nullptr;
    // The row format the prepare described the first result by: a closed
    // statement whose description went (a later result's stood in its
    // place) is described by it again, as its prepare had it, with nothing
    // sent.
    TDSToken* preparedFormat = nullptr;
    // What the IRD's records were last described from: the row format's
    // bytes (its names' too) and the settings the description read. A
    // result that comes with the same takes its records back.
    SybDescribeKey describedFrom;
    SybStatementSettings settings;

    // -- Parameter data, prepare and execute (SybParam*, SybPrepare*,
    // SybExecute*).
    // Sends one command for the statement text; 0 or 1.
    VoStatus sendStatement(BaseSqlStringW& text);
    // One row a fetch for an open cursor whose rows hold long columns.
    VoStatus fetchRowAtATime(SybTDSClientAPI* s, const char* name, uint32_t nameLength);
    // The statement text with named markers and inline long values into
    // batchTexts.rebuilt; 0 or 1.
    // With spots, a long value that is not NULL or empty is left out and
    // its place noted there.
    VoStatus buildLanguageText(BaseSqlStringW& text, std::vector<SybLongSpot>* spots = nullptr);
    // The language text in the server's code page with its long values
    // written in once, in their final form, into *built (ramAlloc'd,
    // *builtLength bytes); *built stays null (VO_OK) when the text has no
    // such value or the server's code page does not write ASCII as it is.
    VoStatus buildServerLanguageText(BaseSqlStringW& text, char** built, uint32_t* builtLength);
    // 0 when the statement may use the wire, 1 with an error posted.
    VoStatus checkConnectionBusy();
    // A cursor's next fetches of `rows` rows need a request of their own
    // while another statement's reply holds the session: posts the refusal
    // and answers true (that request would end the other reply and lose its
    // rows).
    bool refuseCursorFetchWhileHeld(SQLULEN rows);
    VoStatus parseProcedureCall(BaseSqlStringW& text);
    // Fills the described-parameter records from the command's parameter
    // format (source 0) or its return values (source 1).
    VoStatus describeParamsFromServer(int source);
    // A UTF-16 text into serverText (the server code page); 0 or 1.
    VoStatus setServerText(const char16_t* text, std::size_t length);
    // The execute hook's body (driverExecute retries it once without a
    // cursor).
    VoStatus executeOnce(int retry);
    SybParamStaging paramStaging;
    SybBatchTexts batchTexts;
    // The parameter format of the last send of a batch text, sent again as
    // it stands while the next send's formats are the same ones (the
    // copies of a batch of parameter sets, execution after execution).
    struct SentParamFormat {
        static constexpr uint32_t kStages = 32;
        struct Stage {
            uint32_t status, userType, maxLength;
            uint8_t datatype, precision, scale;
        };
        const void* token = nullptr;  // the command's format token, whole
        uint32_t serial = 0;          // its build then
        uint32_t perSet = 0, wire = 0, stages = 0;
        // What the send was, as bits: an RPC, a dynamic statement's
        // execution, a cursor declared on a dynamic statement.
        enum : uint8_t { kRpc = 1, kDynamic = 2, kOnDynamic = 4 };
        uint8_t mode = 0;
        Stage stage[kStages];
    } sentFormat;
    // The count of leading columns of the command's parameter format that
    // this send keeps (the format cut or made ready for more columns to
    // match); 0 to build it whole. keepParamFormat records it after a send.
    uint32_t paramFormatKept(uint32_t perSet, uint32_t wire, uint8_t mode);
    void keepParamFormat(uint32_t perSet, uint32_t wire, uint8_t mode);

    // -- Native bulk insert (SybBulk*.cpp).
    // Loads the source's rows into the table (its name in the server code
    // page) by "insert bulk" on the statement's session; rowsLoaded counts
    // the rows the server took. 0, or 1 after a read, send or reply failure,
    // a set-up failure or a tolerance stop; row failures alone are posted.
    VoStatus bulkInsertRows(const std::string& table, BulkLoadFile* source, SybStatement* conversionStatement,
                            uint64_t* rowsLoaded, int32_t errorTolerance, int32_t warningTolerance,
                            int32_t loadCount, uint32_t bufferSize, int parameterMode);
    // An INSERT with a parameter array through native bulk insert when
    // EnableBulkLoad allows it: 1 taken (*result holds the outcome), 0 the
    // statement runs the usual way.
    int tryBulkParamArray(BaseSqlStringW& text, VoStatus* result);

private:
    // Converts text between code pages for the conversions of get-data.
    BaseCacheCodePageHook m_codePageHook{&converterCache};
    // Frees the own session: pooled or logged out and deleted, never both.
    void releaseOwnSession();
    void releaseOwnSessionAfterWalk();
    // A session of its own serves autocommit only: once the connection is
    // in manual-commit mode or enlisted, the statement's next command goes
    // on the main session, inside the transaction.
    void leaveOwnSessionOutsideAutocommit();
    // Whether the described result records are those of the row format.
    bool recordsMatchFormat(TDSDataFmtToken* format);
    // Deletes or parks the command.
    void dropCommand(bool keepPrepared);
};

// Bits of flags2.
enum : uint32_t {
    SYB_F2_PARAMS_STAGED = 0x1,
    SYB_F2_PARAMS_DESCRIBED = 0x2,
    SYB_F2_PREPARE_REFUSED = 0x4,
    SYB_F2_REDESCRIBE = 0x8,
    SYB_F2_REDESCRIBED = 0x10,
};

// The factory the connection installs.
BaseStatement* sybCreateStatement(SybConnection* connection);
