// The physical connection (BaseConnection): the framework's half of the
// driver's connection class. Its connection functions, the hooks the
// server-specific driver overrides, and the fields other parts read.
#pragma once

#include "base/base.h"
#include "base/BaseWorkarounds.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/stmt/BaseDataPool.h"
#include "base/conn/BaseKeywords.h"
#include "base/conn/BaseStubConnection.h"
#include "base/conn/BaseTranslator.h"
#include "dtc/DtcInterfaces.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/containers/VoList.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"

#include <atomic>

class VoValueParserW;
class VoValueParser;
class VoReplaceStringW;
struct BaseEscapeWrap;
class VoReplaceString;
class VoDataSink;
class VoDataSource;
class BaseDataStream;
class BaseITransactionResourceAsync;
class BaseStatementOptions;
class VoCharConv;
class BaseSqlStringW;
class VoScannerW;
class VoTokenW;

// Bits of the first flag word; the keyword reader's bits (BaseKeywords.h)
// lie between them.
enum : uint32_t {
    BASE_CONN_CONNECTED = 1u << 0,
    BASE_CONN_ANSI_APP = 1u << 1,
    BASE_CONN_NOT_CONNECTED = 1u << 7,        // since construction or the last disconnect
    // -- Statement text and escape clauses.
    BASE_CONN_DRIVER_RETURN_VALUE = 1u << 24, // ? = CALL: the driver handles the return value
    BASE_CONN_FULL_OUTER_JOIN = 1u << 27,     // FULL OUTER JOIN may be rewritten
};

// Bits of the second flag word besides the keyword reader's: states and the
// driver's capabilities.
enum : uint32_t {
    BASE_CONN2_LOCK_WHILE_ENLISTED = 1u << 0,
    BASE_CONN2_IN_TRANSACTION = 1u << 2,
    // The application's last end of the open transaction was a rollback
    // that failed (a time-out with the session alive): SQLDisconnect then
    // ends the session, which the server takes as that rollback.
    BASE_CONN2_ROLLBACK_FAILED = 1u << 1,
    // A failover replaced the connection while its manual-commit
    // transaction was open: that work is gone, and the next commit fails.
    BASE_CONN2_TRANSACTION_LOST = 1u << 3,
    BASE_CONN2_STATIC_MASK_DEFAULT = 1u << 22,
    BASE_CONN2_LONG_DATA_LENGTH = 1u << 24,
    BASE_CONN2_TRUNCATE_OVERSIZED = 1u << 26,
    BASE_CONN2_WORKS_IN_UTF16 = 1u << 28,
};

// Attribute capabilities a driver grants at construction.
enum : uint32_t {
    BASE_ATTRCAP_LOGIN_TIMEOUT = 1u << 0,
    BASE_ATTRCAP_CONNECTION_TIMEOUT = 1u << 1,
    BASE_ATTRCAP_WIDE_FORM = 1u << 2,           // attributes 1061 and 1062
    BASE_ATTRCAP_QUERY_TIMEOUT = 1u << 3,       // query timeout at connection level
    BASE_ATTRCAP_ASYNC = 1u << 4,
    BASE_ATTRCAP_NATIVE_DTC = 1u << 5,          // the driver enlists in DTC itself
    BASE_ATTRCAP_XA = 1u << 6,
    BASE_ATTRCAP_NO_SIMULATE_CURSOR = 1u << 7,
    BASE_ATTRCAP_KEYSET_FOR_STATIC = 1u << 8,
    BASE_ATTRCAP_DTC_OVER_XA = 1u << 9,         // DTC enlistment through the XA protocol
};

// The connection's distributed-transaction state (BaseConnection::dtcState):
// not enlisted, enlisted in a coordinator's transaction
// (SQL_ATTR_ENLIST_IN_DTC, natively or over XA), or in an XA transaction the
// application drives (the XA-enlist attribute).
enum : uint32_t {
    BASE_DTC_NONE = 0,
    BASE_DTC_ENLISTED = 1,
    BASE_DTC_XA = 2,
};

// One row of the driver's browse keyword table (SQLBrowseConnect).
struct BaseBrowseKeyword {
    const char16_t* keyword;        // as listed to the application
    const char16_t* shortKeyword;   // another name the string may use, or null
    const char16_t* prompt;
    uint16_t kind;                  // BASE_BROWSE_LIST: values below
    uint16_t optional;              // listed with "*"
    const char16_t* values;         // "a,b,c" for a value list, else null
};
constexpr uint16_t BASE_BROWSE_TEXT = 0;
constexpr uint16_t BASE_BROWSE_LIST = 4;

// Browse state of SQLBrowseConnect between its levels: the pairs given so
// far and the level counter.
class BaseBrowseState : public VoObject {
public:
    BaseBrowseState();
    ~BaseBrowseState() override;
    VoValueParserW* accumulated = nullptr;
    uint32_t level = 0;
};

class BaseConnection : public VoNode {
public:
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // ---- ODBC connection functions, in slot order.
    virtual SQLRETURN browseConnect(SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLength);
    virtual SQLRETURN connect(SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                              SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength);
    virtual SQLRETURN driverConnect(SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
    virtual SQLRETURN disconnect();
    virtual SQLRETURN getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength);
    virtual SQLRETURN getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
    virtual SQLRETURN getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength);
    virtual SQLRETURN nativeSql(SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                SQLINTEGER* outLength);
    virtual SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    virtual SQLRETURN endTran(SQLSMALLINT completionType);
    // Bulk cores; each string comes as a narrow and a wide pointer, the
    // form not given being null.
    virtual SQLRETURN exportTable(const char* table, const char16_t* tableW, const char* file,
                                  const char16_t* fileW, SQLINTEGER codePage, SQLINTEGER number1,
                                  SQLINTEGER number2, const char* log, const char16_t* logW);
    virtual SQLRETURN validateTableFromFile(const char* table, const char16_t* tableW,
                                            const char* config, const char16_t* configW,
                                            SQLPOINTER messages, SQLINTEGER messagesSize,
                                            SQLINTEGER* messageCount);

    // ---- Hooks of the server-specific driver. Each base body is what the
    // framework does when the driver leaves the hook alone.

    // Makes the driver's statement for this connection; null after posting.
    virtual BaseStatement* allocStatement();
    // File name of the driver module, without its folder.
    virtual const char* getDriverFileName();
    // The driver's own keywords from the parsed string (null: data source
    // and defaults only); base posts error index 60 and fails.
    virtual VoStatus readDriverAttributes(VoValueParser* parsed);
    virtual VoStatus readDriverAttributesW(VoValueParserW* parsed);
    // Opens the physical connection and logs in; closes it.
    virtual VoStatus connectToServer();
    virtual VoStatus disconnectFromServer();
    // Connect with prompting; the driver writes the values it used back into
    // the parsed string. Base posts error index 60.
    virtual VoStatus promptConnect(SQLHWND window, SQLUSMALLINT completion, VoValueParser* parsed);
    virtual VoStatus promptConnectW(SQLHWND window, SQLUSMALLINT completion, VoValueParserW* parsed);
    // Text of a driver message number; the buffers hold 512 bytes.
    virtual VoStatus getDriverResourceStr(uint32_t messageNumber, char* buffer);
    virtual VoStatus getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer);
    // Escape clauses of a statement text translated in place.
    virtual VoStatus translateEscapes(VoStringW& text);
    // The server's text for one escape clause (the editor's unread rest
    // begins at the clause content); base posts error index 60.
    virtual VoStatus convertEscapeW(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind,
                                    uint16_t functionId);
    // Whether the driver writes a clause of this kind by its ends alone
    // (BaseEscapeWrap); content points at the clause's content, with
    // available units up to the end of the text. Base: never.
    virtual bool escapeWrap(uint16_t kind, uint16_t functionId, const char16_t* content, uint32_t available,
                            BaseEscapeWrap* wrap);
    virtual VoStatus convertEscape(VoReplaceString* editor, uint32_t contentLength, uint16_t kind,
                                   uint16_t functionId);
    // Transactions: base begins nothing; ending one posts error index 60.
    virtual VoStatus beginTransaction();
    virtual VoStatus endTransaction(SQLSMALLINT completionType);
    // Information items the driver answers; base posts error index 60.
    virtual VoStatus driverGetInfo(SQLUSMALLINT infoType, void* value, uint32_t* kind);
    // Attribute hooks of the framework; the driver handles its own first.
    virtual VoStatus driverGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                          SQLINTEGER* stringLength);
    virtual VoStatus driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    // Whether a buffered attribute applies before (connected 0) or after the login.
    virtual bool shouldApplyBufferedAttr(int connected, SQLINTEGER attribute);
    // A numeric SQLGetInfo answer the attribute rules read (SQL_TXN_CAPABLE,
    // SQL_TXN_ISOLATION_OPTION, SQL_SCROLL_*); 1 after posting.
    virtual VoStatus attributeInfoNumber(SQLUSMALLINT infoType, SQLUINTEGER* value);
    virtual int handlesSqlType(SQLSMALLINT sqlType);
    // *supported 1 or 0 for an ODBC function number; 0 or 1.
    virtual VoStatus isFunctionSupported(uint16_t functionNumber, uint16_t* supported);
    // Called right after construction; 0 or 1.
    virtual VoStatus initialize();
    // The driver's browse keywords, and the values offered for one of them
    // (empty: none, "?" is asked for).
    virtual const BaseBrowseKeyword* browseKeywords(uint32_t* count);
    virtual VoStatus browseValueList(const BaseBrowseKeyword& row, VoStringW& values);
    // Reads the driver's keywords from the parsed string and connects.
    virtual VoStatus connectWithAttributesW(VoValueParserW* parsed);
    virtual VoStatus connectWithAttributes(VoValueParser* parsed);
    // The logon dialog before a connect; base asks nothing.
    virtual VoStatus promptDialogW(SQLHWND window, SQLUSMALLINT completion, uint16_t* cancelled,
                                   VoValueParserW* parsed);
    virtual VoStatus promptDialog(SQLHWND window, SQLUSMALLINT completion, uint16_t* cancelled,
                                  VoValueParser* parsed);
    // A keyword set of the driver searched after the data source; base none.
    virtual VoValueParserW* driverAttributeSetW();
    virtual VoValueParser* driverAttributeSet();
    // Distributed transactions.
    // The xa_info open string and the XA library's file name, both new
    // (std::malloc) texts the caller frees, and the bytes allocated for the
    // xa_info (the room passXaInfoToDtc may rewrite it in); base gives none
    // and posts 102.
    virtual VoStatus GetXAStr(char** xaInfo, char** xaLibrary, std::size_t* xaInfoSize);
    virtual VoStatus nativeOleEnlist(void* transaction);
    virtual VoStatus xaEnlist();
    virtual VoStatus onDtcTransactionEnd(int32_t outcome);
    // Rewrites the xa_info in place for the coordinator, within the
    // xaInfoSize bytes of its buffer.
    virtual VoStatus passXaInfoToDtc(char* xaInfo, std::size_t xaInfoSize);
    virtual VoStatus closeXaAfterEnlist();
    virtual VoStatus xaUnEnlist();
    // Called at every connection call's entry and exit; nonzero fails it.
    virtual VoStatus onEnterCall();
    virtual VoStatus onLeaveCall();
    // The connection's own lock, held during calls while enlisted when the
    // driver asks for it; another thread may release it. Both return 0.
    virtual VoStatus lockConnection();
    virtual VoStatus unlockConnection();
    virtual VoStatus beforeDtcWorkerStart();
    virtual VoStatus afterDtcWorkerEnlist();
    virtual VoStatus beforeDtcAbort();
    virtual VoStatus dtcWorker();
    virtual VoStatus enlistInXa();
    virtual VoStatus unEnlistInXa();
    // Keyword lists of an alternate-server entry: UTF-16 strings one after
    // another ended by an empty one; base: empty lists.
    virtual const char16_t* alternateServerKeys();
    virtual const char16_t* alternateServerShortKeys();
    virtual const char16_t* alternateServerKeyDefaults();
    // Data objects of driver-defined kinds; base posts error index 60.
    virtual VoDataSink* createDriverDataSink(uint32_t kind);
    virtual VoDataSource* createDriverDataSource(uint32_t kind);
    virtual BaseDataStream* createDriverDataStream(uint32_t kind);
    // Before a pooled connection is reused; 0 or 1.
    virtual VoStatus resetForReuse();
    // When a pooled connection goes back to its pool: ends on the server
    // whatever transaction its user left open, the driver's or one begun
    // in SQL text; 0 or 1. Base: nothing to end.
    virtual VoStatus rollbackOpenWork();
    virtual int32_t defaultSendBufferSize();
    virtual int32_t defaultReceiveBufferSize();
    // Before a failover reconnect.
    virtual VoStatus abandonSessions();
    // The requests the connection's own session has sent: a count that moves
    // once the server has been talked to. Base: none.
    virtual uint32_t sessionRequestCount();
    // LoadTableFromFile core with UTF-16 strings; 0 or 1.
    virtual VoStatus loadTableFromFile(const char16_t* table, const char16_t* dataFile,
                                       SQLINTEGER number1, SQLINTEGER number2,
                                       const char16_t* configFile, const char16_t* logFile,
                                       const char16_t* discardFile, SQLINTEGER number3,
                                       SQLINTEGER number4, SQLINTEGER number5);
    virtual BaseITransactionResourceAsync* createTransactionResource();

    // ---- Call bracket (every connection function runs inside it): the
    // thread model's lock, the handle's list as the thread's current list,
    // the driver's call hooks and, while enlisted, the connection's own
    // lock. Entry returns 0 to go on; the caller always ends in the exit,
    // which releases what the entry took. The exit never returns -5. Run
    // only by baseConnectionCall (base/conn/BaseConnectionCall.h).
    VoStatus enterConnectionCall(uint16_t functionNumber);
    SQLRETURN leaveConnectionCall(SQLRETURN result);
    // The connection's calls in flight, counted by baseConnectionCall, so
    // that SQLFreeHandle never frees it under a call that has entered it.
    BaseCallGate callGate;
    // Closes the call gates of every statement for SQLDisconnect: false,
    // with every gate open again, when a call of another thread has entered
    // one of them, or a statement's asynchronous execution still executes.
    bool closeStatementGates();
    // A statement's asynchronous execution still executes (or was cancelled
    // and not yet called again): the calls that would end or change its
    // work (SQLDisconnect, SQLEndTran, SQLSetConnectAttr, the handle's free)
    // answer HY010.
    bool statementExecutesAsynchronously();
    // That refusal, posted on the connection's list: SQL_SUCCESS when no
    // statement executes asynchronously.
    SQLRETURN refuseBesideAsyncStatement();
    // A statement of the connection waits for data at execution.
    bool statementNeedsData();
    // The refusal of a call that would end or change the work of a
    // statement waiting for data at execution (SQLDisconnect, SQLEndTran,
    // SQLSetConnectAttr), posted on the connection's list with the message
    // given (0: the standard text): SQL_SUCCESS when none waits.
    SQLRETURN refuseBesideStatementWaitingForData(uint16_t message = 0);
    // Deletes every statement and descriptor of the connection.
    void deleteStatementsAndDescriptors();

    // The lock a call of this connection takes under its thread model
    // (statementLock is the statement's own lock, for model 0); null when
    // none is to be taken.
    VoCriticalSection* threadModelLock(VoCriticalSection* statementLock);
    // The handle lock, whatever the model, under the owner check (nothing
    // once locking is off); true when it was entered (the caller then
    // leaves it).
    bool enterHandleLock();
    void leaveHandleLock(bool entered);
    // THREADCAPABILITY's model (BASE_THREAD_*); other values are ignored.
    void setThreadModel(uint32_t model);
    // APPLICATIONUSINGTHREADS 0: this connection's calls and its
    // statements' calls take no thread-model lock and no handle lock from
    // now on; the lock objects themselves, which other connections may
    // share, stay on.
    void switchLockingOff();
    bool lockingOff() const { return m_lockingOff; }
    // The call states (BASE_CALL_*) of the fields below that statement
    // calls look at; declared before them, as they keep it.
    std::atomic<uint32_t> callStates{0};
    // Marked by a driver whose statements share the connection's one
    // session: under THREADSAFE their calls then take turns on the
    // connection's lock, so that one statement's request never lands inside
    // another's reply.
    void shareSessionAmongStatements() { callStates.fetch_or(BASE_CALL_SHARED_SESSION, std::memory_order_relaxed); }
    bool statementsShareSession() const
    {
        return (callStates.load(std::memory_order_relaxed) & BASE_CALL_SHARED_SESSION) != 0;
    }

    // The list that connection-level calls post on: the handle's, or the
    // environment's for a connection without handle.
    decltype(BaseStubConnection::diagnostics)& diagnostics();

    // ---- Connect path.
    // Copies the name (dropped when the data source has no "Driver" key;
    // "Default" when none is left); 1 only when out of memory.
    VoStatus setDataSourceName(const char16_t* name, std::size_t length);
    // Narrow forms of the data source name and the user id, cached.
    const char* dataSourceNameA();
    const char* userIdA();
    VoStatus setUserIdA(const char* text, std::size_t length);
    // Text of a driver message as UTF-16 (512-byte buffer).
    VoStatus driverMessageW(uint32_t messageNumber, char16_t* buffer);
    // The keyword lookup and readers (BaseConnKeywords) on this
    // connection: the data source, the driver's capability bits, keyword set
    // and translation library go in; the values, flag bits, thread model and
    // locking decision come back into the connection.
    VoStatus readKeyword(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                         const char16_t* defaultValue, char16_t** value, int* source, int scrambled);
    // Gives the keyword reader (keywords) this connection's data source,
    // capability bits and keyword set, as each lookup above does: a driver
    // that reads many keywords in a row does it once and asks the reader
    // directly (BaseConnKeywords::findKeyword).
    VoStatus prepareKeywords();
    // The generic keywords of a connect from the connection string and its
    // parsed form (null: the data source and defaults); readUser also reads
    // the user id and password.
    VoStatus readGenericKeywords(const char16_t* connectString, std::ptrdiff_t length, VoValueParserW* parsed,
                                 int readUser);
    // The failover list keywords.
    VoStatus readFailoverKeywords(VoValueParserW* parsed, VoStringW* alternateServers,
                                  uint32_t* retryCount, uint32_t* retryDelay, uint32_t* loadBalancing);
    // The physical connect over the servers the keywords name; 0 connected.
    VoStatus connectWithFailover(const VoStringW* alternateServers, uint32_t retryCount,
                                 uint32_t retryDelay, uint32_t loadBalancing, const char16_t* connectString,
                                 std::size_t connectLength, SQLHWND window, SQLUSMALLINT completion,
                                 VoValueParserW* parsed, VoValueParser* narrow = nullptr);
    // Buffered attributes, connectToServer, cacheConnectionInfo.
    VoStatus finishConnect();
    // The SQLGetInfo facts read right after a physical connect.
    VoStatus cacheConnectionInfo();
    // The disconnect core; 0 or 1.
    VoStatus closeConnection();
    // Back to the settings of a fresh connection.
    void resetSettings();
    // The isolation of a fresh connection (SQLGetInfo's default) when the
    // connection's is another; 0 or 1.
    VoStatus restoreDefaultIsolation();
    // A narrow copy of a parsed string in the client character set; null
    // after posting.
    VoValueParser* toNarrowParser(VoValueParserW* parsed, VoString& text);
    // Whether the client character-set mode is UTF-16LE (2) or UTF-8 (3).
    int hasUnicodeCharset() const { return clientCharsetMode == 2 || clientCharsetMode == 3 ? 1 : 0; }
    // Runs the handle's failover check after a call (it acts only on a
    // communication link failure, with failover on).
    void failoverCheck(SQLRETURN result);

    bool worksInUtf16() const { return (flags2 & BASE_CONN2_WORKS_IN_UTF16) != 0; }
    bool isConnected() const { return (flags & BASE_CONN_CONNECTED) != 0; }

    // Narrow text in the application code page to a new UTF-16 copy
    // (ramFree); null after posting.
    char16_t* convertToWide(const char* text, SQLINTEGER bytes);

    // Statements and application-allocated descriptors of the connection.
    void linkStatement(BaseStatement* statement);
    void unlinkStatement(BaseStatement* statement);
    void linkDescriptor(BaseDescriptor* descriptor);
    void unlinkDescriptor(BaseDescriptor* descriptor);

    // ---- Fields.
    // Every code-page conversion of the connection.
    VoConverterCache converterCache;
    BaseEnv* env;
    // Keeps the call states' bits of the handle (BaseCallHandle).
    BaseCallHandle handle{callStates};
    BaseConnection* nextInHandle = nullptr;
    BaseStatement* firstStatement = nullptr;
    BaseDescriptor* firstDescriptor = nullptr;
    // Statement attributes set on the connection: the defaults each new
    // statement copies (null only when it could not be made).
    BaseStatementOptions* statementDefaults = nullptr;
    // Idle data sinks, sources and streams of the connection's statements
    // under thread models 1 and 2; the driver's own kinds come from its
    // createDriverData* hooks.
    BaseDataPool dataPool;
    // The converter context of the connection, made on first use; owned.
    VoCharConv* converterContext = nullptr;
    uint32_t asyncSupport = 1;
    // The WorkArounds, WorkArounds2 and WorkArounds3 settings, a word each
    // (their bits: base/BaseWorkarounds.h).
    uint32_t workarounds = 0;
    uint32_t workarounds2 = 0;
    uint32_t workarounds3 = 0;
    uint32_t tempFileBufferSize = 65535;
    // The connection's own lock (distributed transactions).
    BaseConnectionLock connectionLock;
    BaseCallState<BaseCallStateKind::dtc> dtcState{callStates, BASE_DTC_NONE};  // BASE_DTC_*
    // The enlistment of state BASE_DTC_ENLISTED still waits for its outcome
    // (set by the coordinator's request threads).
    std::atomic<uint32_t> dtcActive{0};
    // Connect calls running on the connection (BaseConnectUnderWay), changed
    // and read under the environment's connectionsLock.
    uint32_t connectsUnderWay = 0;
    uint32_t pooledMark = 0;
    int32_t poolIndex = -1;
    int32_t slotIndex = -1;
    // Set while a connection the pool gave again has made no call that went
    // through to its server: a first call that finds it dead reconnects
    // (failover mode 1). The session's request count when the pool gave it:
    // a call that succeeds once the count moved has found the session alive.
    // Atomic: a statement call reads the mark after it left its thread
    // model's lock, while a call of another thread on the same connection
    // may end it.
    std::atomic<uint32_t> poolReuseRetry{0};
    uint32_t poolReuseRequests = 0;
    BaseCallState<BaseCallStateKind::failover> failoverMode{callStates, 0};
    uint32_t configuredFailoverMode = 0;
    // The pool's reconnect for a reused connection is spent: the connection
    // keeps the failover its data source asks for. Calls of several threads
    // may end it at once; each sets the same mode.
    void endPoolReuseRetry()
    {
        poolReuseRetry.store(0, std::memory_order_relaxed);
        failoverMode = configuredFailoverMode;
    }
    uint32_t failoverPreconnect = 0;
    VoStringW dataSourceName;
    // Set by the driver's prompted connect when the user cancelled its
    // dialog: SQLDriverConnect then answers SQL_NO_DATA.
    uint16_t promptCancelled = 0;
    VoStringW userId;
    VoStringW password;
    VoStringW alternateServerText;
    char* serverDescription = nullptr;
    // The same, as the text failover messages name the server by.
    VoStringW serverAddressText;
    // The parsed string of the last connect and the text it views.
    VoValueParserW* parsedString = nullptr;
    VoStringW parsedText;
    BaseBrowseState* browseState = nullptr;
    uint32_t autocommit = 1;
    int32_t loginTimeout = 15;
    uint32_t txnIsolation = 0;
    int32_t wideCodePage = 1014;
    int32_t applicationCodePage = 106;
    uint8_t maxCharSize = 4;
    uint8_t minCharSize = 1;
    uint8_t wideCharSize = 2;
    uint8_t ansiApplication = 0;
    uint32_t clientCharsetMode = 1;
    // The connection's states (BASE_CONN_*), and a second word of them
    // (BASE_CONN2_*) for those that did not fit in the first.
    uint32_t flags = BASE_CONN_NOT_CONNECTED;
    uint32_t flags2 = BASE_CONN2_TRUNCATE_OVERSIZED;
    uint32_t driverCompatibility = 0;
    VoStringW dbmsName;
    VoStringW initializationString;
    BaseCallState<BaseCallStateKind::threadModel> threadModel{callStates, BASE_THREAD_PER_CONNECTION};
    // The settings of the last connect's keywords.
    BaseConnKeywords keywords;
    BaseTranslator translator;
    uint32_t cursorMasks[4] = {};

    // ---- Statement text and escape clauses (base/sql/BaseEscape*.cpp).
    // Translates the escape clauses of a statement text in place. display is
    // 1 for SQLNativeSql; the markers found are added to *markerCount;
    // *returnValue (given whenever display is 0) becomes 1 for a ? = CALL
    // whose return value the framework handles; *callFlag 3 for ? = CALL,
    // 1 for CALL, else 0.
    VoStatus translateEscapes(BaseSqlStringW& text, int display, uint16_t* markerCount, uint32_t* returnValue,
                              uint32_t* callFlag);
    // With *form 0 finds the next clause from *position (form 1 vendor,
    // 2 brace, 0 none); with form 1 or 2 finds that clause's end.
    void findEscapeClause(VoReplaceStringW* editor, uint16_t* markerCount, uint32_t* position, uint32_t* form,
                          uint32_t* severalStatements);
    // Rewrites the LEFT, RIGHT and FULL OUTER JOINs of an {oj} content that
    // starts the editor's unread rest into the older *= form (mode 1).
    VoStatus translateOuterJoins(VoReplaceStringW* editor, uint32_t contentLength, int mode = 1);
    VoStatus rewriteOuterJoin(VoScannerW& scanner, VoTokenW& phrase, VoReplaceStringW* editor,
                              uint32_t* remaining, int mode, int joinKind, const char16_t* before,
                              uint32_t beforeLength);
    // The statement whose cursor name equals the name ignoring case; null
    // when none. Walks the statement list under the handle's lock.
    BaseStatement* findStatementByCursorName(const VoSubStringW& name);
    // Characters that open quoted text while clauses are sought (0: none).
    char16_t escapeQuoteChars[3] = {u'\'', u'"', 0};
    // A clause keyword before which an outer-join condition goes, besides
    // GROUP BY; empty for none.
    VoStringW outerJoinStopKeyword;

    // ---- Connection attributes (BaseConnAttr.cpp).
    // The checks that autocommit and isolation carry, then driverSetConnectAttr.
    VoStatus setConnectAttrInternal(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    // Whether a statement attribute may be set on the connection; *limit
    // its maximum (0 none).
    bool getStmtAttrDefault(SQLINTEGER attribute, SQLULEN* limit);
    // The cursor capability mask of a cursor type (0 to 3), else 0.
    uint32_t cursorAttributes(uint32_t cursorType) const { return cursorType < 4 ? cursorMasks[cursorType] : 0; }
    // The handle's buffered attributes of the current phase; the second
    // form also replays the connection's recorded attribute events.
    void applyBufferedAttrs();
    void applyBufferedAttrsAndEvents();

    uint32_t accessMode = SQL_MODE_READ_WRITE;
    uint32_t packetSize = 0;
    uint32_t connectionTimeout = 0;
    SQLHWND quietWindow = nullptr;
    bool noQuietWindow = false;
    VoStringW translateLibraryName;
    // Wide-character form: 1 application code page, 2 UTF-16LE, 3 UTF-8.
    uint32_t wideForm = 1;
    uint32_t conversionOption2 = 1;
    uint32_t prepareFlag1043 = 0;
    void* dtcTransaction = nullptr;

    // ---- Distributed transactions through the XA protocol (BaseDtc.cpp).
    // SQL_ATTR_ENLIST_IN_DTC with a transaction, or null to leave it (also
    // at disconnect, with the closing mark set). 0, or 1 after posting.
    VoStatus enlistInDtc(void* transaction);
    // The resource-manager id of the connection's xa_info and registration:
    // the open one, else the one an enlistment is opening.
    int32_t xaResourceManagerId() const { return xaRmId != 0 ? xaRmId : pendingXaRmId; }
    int32_t xaRmId = 0;          // 0 when no resource manager is open
    int32_t pendingXaRmId = 0;
    DtcXid xaBranchId{};
    ITransactionEnlistmentAsync* dtcEnlistment = nullptr;
    uint32_t closingMark = 0;    // 9 while the connection is being disconnected
    IDtcToXaHelperSinglePipe* xaPipe = nullptr;
    uint32_t rmCookie = 0;
    BaseITransactionResourceAsync* transactionResource = nullptr;
    // Maxima of statement attributes set on the connection (0 no limit).
    SQLULEN maxQueryTimeout = 0;
    SQLULEN maxRowsLimit = 0;
    SQLULEN maxLengthLimit = 0;
    SQLULEN maxRowsetSize = 0;
    // BASE_ATTRCAP_* bits: which attributes the driver lets through.
    uint32_t attrCapabilities = 0x0Fu;

    // ---- Guarded lists and statement attributes (FW).
    // Held while the statement and descriptor lists are changed or walked,
    // whatever the thread model: statements of one connection may be made
    // and freed on several threads at once.
    VoCriticalSection listLock;
    // Whether a statement of the connection other than except has this
    // cursor name.
    bool cursorNameInUse(const char16_t* name, const BaseStatement* except);
    // Whether the descriptor is one the application allocated on this
    // connection; and the statement whose implicit descriptor it is (null
    // when none).
    bool ownsExplicitDescriptor(const BaseDescriptor* descriptor);
    BaseStatement* implicitDescriptorOwner(const BaseDescriptor* descriptor);
    // Whether a statement whose ARD or APD is this allocated descriptor has
    // an asynchronous execution that still executes.
    bool explicitDescriptorUsedAsynchronously(const BaseDescriptor* descriptor);
    // Whether a statement whose ARD or APD is this allocated descriptor
    // waits for data at execution.
    bool explicitDescriptorUsedByDataAtExecution(const BaseDescriptor* descriptor);
    // The statements of the connection whose asynchronous execution is
    // marked (BaseStatement::asyncCall set): while none is, no statement
    // executes asynchronously, and a descriptor call walks no list.
    std::atomic<uint32_t> asyncMarks{0};

    // ---- Transactions (FW, BaseTransaction.cpp).
    // Begins the local transaction through beginTransaction when manual
    // commit is on and none is open; called by the statement operations
    // about to reach the server. VO_FAIL after the hook posted.
    VoStatus beginImplicitTransaction();
    // Ends the open transaction through endTransaction and applies the
    // cursor commit or rollback behaviour to the statements; nothing when
    // autocommit is on or no transaction is open. VO_FAIL when the hook or
    // any statement's reset failed (every statement is still tried).
    VoStatus endTransactionAndCursors(SQLSMALLINT completionType);

    // ---- Connection attribute hooks and state (FW).
    // SQL_ATTR_CURRENT_CATALOG set on a connected connection: the driver
    // makes the database current; base posts HYC00 and fails.
    virtual VoStatus changeDatabase(const char16_t* name);
    // A communication link failure was seen since the last connect
    // (SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE).
    uint32_t sessionLost = 0;
    // The current database as the driver last learnt it from the server;
    // SQL_DATABASE_NAME and SQL_ATTR_CURRENT_CATALOG answer it when the
    // driver's table holds no answer.
    VoStringW databaseName;

    // ---- Connection pool (POOL, BaseConnect.cpp).
    // The connection string of the connect that opened this connection,
    // with its data source, user and password: the output string of a
    // handle that takes it from the pool, and the text of that handle's
    // failover reconnect.
    VoStatus connectStringForReuse(VoStringW& out);
    // The disconnect of a pooled connection (closeConnection's first steps).
    VoStatus closePooledUse();

private:
    // The framework's own connection, made when no driver is installed: it
    // has nothing to connect to.
    bool withoutDriver() const;
    void freeConnectStrings();
    VoStatus saveFileDataSource(SQLHWND window, VoValueParserW& parsed, SQLWCHAR* out, SQLSMALLINT outMax,
                                SQLSMALLINT* outLength);
    VoStatus buildOutputString(VoValueParserW& parsed, VoStringW& out);
    VoStatus readKeywordsForConnect(VoValueParserW* parsed, VoValueParser** narrow, VoString* narrowText);
    VoStatus browseMissing(VoValueParserW& accumulated, VoStringW& out, bool* missing);
    VoStatus copyNarrowValues(VoValueParser& narrow, VoValueParserW& parsed);
    void saveConnectStringOnHandle(const VoStringW& text);

    char* m_dataSourceNameA = nullptr;
    char* m_userIdA = nullptr;
    bool m_lockingOff = false;
};

// Posting on the calling thread's current list (during a call, the list of
// the call's handle); param, when given, is the message's first parameter.
void baseConnPostError(uint16_t errorIndex, uint16_t messageNumber = 0, const char16_t* param = nullptr);
void baseConnPostWarning(uint16_t errorIndex, uint16_t messageNumber = 0, const char16_t* param = nullptr);

// Whether the unixODBC Driver Manager is loaded in the process: the driver
// is then called through it, and what it does on its own side (a text it
// narrows, a cancel it takes as a close) is matched here.
bool baseDriverManagerLoaded();

// Copies UTF-16 text into an application buffer of max units with a
// terminator, never splitting a surrogate pair; the full length goes to the
// length target; a cut posts warning 01004.
void basePutConnectText(const char16_t* text, std::size_t n, SQLWCHAR* out, int32_t max, SQLSMALLINT* length);
void basePutConnectText(const char16_t* text, std::size_t n, SQLWCHAR* out, int32_t max, SQLINTEGER* length);

// A string attribute's answer: UTF-16 text into a buffer of bufferLength
// bytes with a terminator, never splitting a surrogate pair; the whole
// length in bytes goes to the length target; a cut posts warning 01004.
void basePutAttributeText(const char16_t* text, std::size_t n, SQLPOINTER value, SQLINTEGER bufferLength,
                          SQLINTEGER* stringLength);

// Appends key=value to a connection string, the value brace-quoted ("}"
// doubled) when it holds ";", a brace or blanks at either end, so that it
// reads back unchanged; a ";" goes before it when the text is not empty.
VoStatus baseAppendConnectPair(VoStringW& out, const char16_t* key, const char16_t* value, std::size_t length);

// The two conversion options (attributes 1062 and 1061) that a statement
// copies at every call's entry. The wide-character form follows the
// connection's wide code page: 2 for UTF-16LE, 3 for UTF-8, else 1 (the
// application code page).
inline void baseConversionOptions(const BaseConnection* c, uint32_t options[2])
{
    options[0] = 1;
    options[1] = 2;
    if (c == nullptr)
        return;
    if (c->wideCodePage == 106)
        options[1] = 3;
    else if (c->wideCodePage != 1014)
        options[1] = 1;
}
