// TDSClientAPI: one TDS session with a server. It embeds the packet layer
// and the session's error list, and holds the login values, what the server
// announced, and the per-session state every protocol operation consults.
#pragma once

#include "tds/TDSCommunication.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"
#include "vo/net/BaseSocket.h"
#include "vo/containers/VoArray.h"
#include "vo/VoObject.h"
#include "vo/os/VoThread.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bits of the session state word.
enum : uint32_t {
    TDS_STATE_DEAD = 0x01,
    TDS_STATE_LOGGED_IN = 0x02,
    TDS_STATE_RESULTS_PENDING = 0x04,
};

// Bits of the failover state.
enum : uint32_t {
    TDS_FAILOVER_CONNECTED = 0x01,      // the last connect went through the failover list
    TDS_FAILOVER_SIZE_BY_DEFAULT = 0x02, // the login replaced a negative packet-size setting
};

// Room of the HA session id.
constexpr std::size_t TDS_HA_SESSION_ID_SIZE = 6;
// Words of server capability flags kept after each login.
constexpr int TDS_SERVER_CAPABILITY_WORDS = 13;

// The query time-out watchdog of a session, as the reader sees it. The
// worker thread derives from it; the reader hands it the command, posts it a
// request before a timed socket read and tells it when the read finished.
class TDSReadWatch : public VoObject {
public:
    virtual void setCommand(TDSCommandBase* command) = 0;
    virtual bool isRunning() const = 0;
    // 0 started, -1 otherwise.
    virtual int start() = 0;
    // Request 0 with its argument words (time-out in seconds, the session).
    virtual int post(uint32_t request, uint32_t wordCount, const uintptr_t* words) = 0;
    // The watched read finished in time.
    virtual void readDone() = 0;
    virtual void stop() = 0;
};

// The asynchronous call of a statement, as the packet layer sees it: the
// packet layer waits until its lock is free before each read while draining.
// The command layer reads its flags (each after a pass through the call's
// lock) and clears the sent-pending flag under it.
class TDSAsyncCall : public VoObject {
public:
    virtual void waitUntilFree() = 0;
    // The command was already sent when the asynchronous call started: an
    // execution resumes by reading the reply.
    virtual int sentPending() { return 0; }
    virtual void clearSentPending() {}
    // A send is to leave the reply unread: the call returns at once.
    virtual int leaveReplyPending() { return 0; }
    // An attention of this call was sent and acknowledged.
    virtual int cancelled() { return 0; }
    virtual void setCancelled() {}
    // Where a dynamic command left unread resumes (0 none).
    virtual uint8_t resumePhase() { return 0; }
    virtual void setResumePhase(uint8_t) {}
};

// --- Zero-copy column read (TDS row path) ---
// Answer of tdsPeekColumn when the value is not whole in memory: nothing
// was consumed and the caller reads the column with tdsGetData.
constexpr int32_t TDS_PEEK_USE_GETDATA = 6;
// One column of a row read whole by tdsPeekRow: the value's bytes as on
// the wire (null when length is 0), their count, and whether it is NULL.
struct TDSColumnView {
    const uint8_t* data;
    uint32_t length;
    bool isNull;
};
// Where the caller keeps one column's value of a row handed out by
// tdsNextBufferedRow: *data its first byte (null for a NULL or empty
// value), *length its byte count (0 for NULL).
struct TDSValueTarget {
    const uint8_t** data;
    uint32_t* length;
};
// --- end zero-copy column read ---

// What a cursor operation (tdsCursor) sends besides the cursor's name:
// the named fields of a call site say what each value means.
struct TDSCursorArgs {
    // The declared statement (or, on a dynamic statement, its name), a
    // delete's table name, or an update's SET text; length 0 takes the
    // length of its NUL-terminated text.
    const char* statement = nullptr;
    uint32_t statementLength = 0;
    // Parameters follow the token (TDS_CURSTATUS_HAS_ARGS): the command's
    // parameter tokens are queued after it.
    bool hasArgs = false;
    // A declaration's options (TDS_CURDECLARE_*) or a close's
    // (TDS_CURCLOSE_*).
    uint8_t options = 0;
    // Only queued, for a later call's send; otherwise the command is sent
    // and its first results read.
    bool queueOnly = false;
};

// What a CURINFO request (tdsCursorInfo) carries.
struct TDSCursorInfoArgs {
    uint8_t infoCommand = 0;  // TDS_CURINFO_SET_ROWS, ...
    uint16_t status = 0;      // TDS_CURINFO_ROW_COUNT when rowCount travels
    int32_t rowCount = 0;
    bool queueOnly = false;   // as TDSCursorArgs::queueOnly
};

// What a cursor fetch (tdsCursorFetch) asks for.
struct TDSCursorFetchArgs {
    uint8_t fetchType = 0;    // TDS_FETCH_NEXT, ...
    int32_t rowNumber = 0;    // for TDS_FETCH_ABSOLUTE and TDS_FETCH_RELATIVE
    int resultsMode = 0;      // TDS_RESULTS_FRESH, ...
    bool queueOnly = false;   // as TDSCursorArgs::queueOnly
};

class TDSCMDStatement;
class TDSCommandOwner;
class TDSDataToken;
class BlkTmpFile;
struct TDSParamFormat;

class TDSClientAPI : public VoObject {
public:
    explicit TDSClientAPI(BaseSocketOwner* connection);
    ~TDSClientAPI() override;
    TDSClientAPI(const TDSClientAPI&) = delete;
    TDSClientAPI& operator=(const TDSClientAPI&) = delete;

    // Derived sessions point the packet layer at the session and allocate its
    // buffers here; nothing can be sent before. The base answers 0.
    virtual int initialize();
    // Called after an automatic reconnect succeeded. The base answers 0.
    virtual int onConnectionDead();
    // Takes the collected errors, warnings and server messages out of the
    // error list and reports them.
    virtual void handleServerMessages(int argument) = 0;
    // Called after the login when the packet size was chosen by default.
    virtual int savePacketSize(int32_t setting);
    // The watchdog of timed reads, made on first need; null when the session
    // has none (reads then run unwatched).
    virtual TDSReadWatch* newCancelWorker();

    // Connects and logs in (the login code). 0 or -1.
    virtual int tdsConnect(int announce, int useFailoverList);
    // A new command (not yet attached) into out: 0, or -2 out of memory
    // (out set to null).
    virtual int createCommand(TDSCMDStatement** out);
    // The server aborted the open transaction: the driver marks its
    // connection's transaction closed. The base does nothing.
    virtual void onTransactionAborted();

    // Commands (TDSCommand.cpp). Each answers 0 (or the results code), or a
    // negative code with the error posted on the session.
    int tdsParam(int32_t parameterCount, int32_t parameterNumber, TDSCMDStatement* command,
                 const TDSParamFormat* format, uint8_t datatype, const void* value, uint32_t valueLength,
                 int32_t unused);
    // Kind 33 LANGUAGE (text; options unused) or 230 DBRPC (procedure name,
    // options 0x0002 when parameters follow). The text is referenced until
    // the command is sent. With execute 1 the command runs at once.
    int tdsCommand(TDSCMDStatement* command, const char* text, uint32_t length, uint8_t kind,
                   uint16_t options, int execute);
    int tdsCommand(TDSCMDStatement* command, const char* text, uint8_t kind, uint16_t options, int execute);
    int tdsExecute(TDSCMDStatement* command, const char* text);
    // A LANGUAGE command queued (not run) with a text the command takes over
    // (ramAlloc'd, length bytes; freed once sent, or here on a failure): a
    // long text is not copied once more.
    int tdsLanguageAdopt(TDSCMDStatement* command, char* text, uint32_t length);
    int tdsSetOption(TDSCMDStatement* command, uint8_t optionCommand, uint8_t option, uint32_t argumentLength,
                     const uint8_t* argument);
    int sendCommand(TDSCMDStatement* command);
    int tdsExecuteCommands(TDSCMDStatement* command, int resultsMode);
    // Packet size in bytes of the packet-size setting (0: 512; capped at
    // 32767).
    uint32_t packetSizeBytes() const;

    // Results loop (TDSResults.cpp): 1 end, 2 a row, 5 another result, or
    // a negative code.
    int tdsResults(TDSCMDStatement* command, int resultsMode);
    int readParamsRow(TDSCMDStatement* command);
    int readComputeRow(TDSCMDStatement* command, uint16_t computeId);

    // Rows and values (TDSFetch.cpp, TDSGetData.cpp).
    int tdsFetch(TDSCMDStatement* command, int32_t offset, int32_t rowNumber);
    // The cursor's next `rows` fetches need a request of their own: the
    // rows already read (the first fetch's answer read with the open, the
    // block, an answer read ahead) do not reach that far, nor the cursor's
    // row limit.
    bool tdsFetchNeedsRequest(const TDSCMDStatement* command, uint32_t rows) const;
    int tdsGetData(TDSCMDStatement* command, uint32_t column, void* buffer, uint32_t bufferLength,
                   uint32_t* lengthOut);
    int tdsSkipColumns(TDSCMDStatement* command, uint32_t column, int toEnd);
    // --- Zero-copy column read (TDS row path) ---
    // Column (1-based) of the current row, parameter set or compute row,
    // without a copy: *data receives the address of the value's bytes as on
    // the wire (no length prefix, no text pointer), *length their count and
    // *isNull whether the value is NULL (a length-prefixed value of length
    // 0, or a text value without a text pointer; *data may then be null).
    // Answers TDS_MORE_COLUMNS or TDS_LAST_COLUMN as tdsGetData does when
    // the value was given; TDS_PEEK_USE_GETDATA when it is not whole in
    // memory (a streamed value, or a column before it, running past the
    // current packet; a column tdsGetData already started or read), with
    // nothing consumed; a negative code (posted) as tdsGetData. A column
    // beyond the row answers TDS_LAST_COLUMN with null data. The bytes stay
    // valid until the next library call on the session other than a peek of
    // the same row (a peek never reads the socket or moves what is
    // buffered); buffered rows (blocks) keep them until the next fetch. The
    // column counts as read: in a streamed row the columns before it are
    // dropped; a buffered value may be read again.
    int tdsPeekColumn(TDSCMDStatement* command, uint32_t column, const uint8_t** data, uint32_t* length,
                      bool* isNull);
    // Columns 1 to count (at most the row's) of the current ROW at once, as
    // tdsPeekColumn of each in turn: views[k - 1] receives column k. Only
    // for a row none of whose columns was read yet, without text or image
    // columns, whole in memory (a buffered row, or a streamed row whose
    // columns lie in the current packet): otherwise TDS_PEEK_USE_GETDATA
    // with nothing consumed (read the columns one by one as before). On
    // success TDS_LAST_COLUMN when the last column of the row was given,
    // else TDS_MORE_COLUMNS; the columns count as read, the bytes live as
    // tdsPeekColumn's. A dead session or a failed command answers -1.
    int tdsPeekRow(TDSCMDStatement* command, TDSColumnView* views, uint32_t count);
    // tdsFetch and tdsPeekRow in one call for the commonest row: the next
    // row of the block already read, walked by its reader, made current as
    // tdsFetch makes it, and its columns 1 to count given as tdsPeekRow
    // gives them. 1 when done; 0, with nothing done, for any other row (no
    // buffered row left, a text or image column, a failed command, a dead
    // session): fetch and peek it the usual way then. Posts nothing.
    int tdsNextBufferedRow(TDSCMDStatement* command, TDSColumnView* views, uint32_t count);
    // tdsNextBufferedRow with each of the columns 1 to count written
    // straight where the caller keeps it (targets[k - 1] for column k), in
    // place of a view the caller would copy.
    int tdsNextBufferedRow(TDSCMDStatement* command, const TDSValueTarget* targets, uint32_t count);
    // --- end zero-copy column read ---
    int tdsSkipRows(TDSCMDStatement* command, int32_t count);
    int tdsSendBulk(TDSCMDStatement* command, BlkTmpFile* bulk, int lastBatch);
    int readRowData(TDSToken* format, TDSDataToken* data, uint32_t slot, TDSCMDStatement* command);
    int readRowBlock(TDSCMDStatement* command, TDSToken* format, TDSDataToken* data);
    int readColumnValue(TDSCMDStatement* command, uint32_t column, void* buffer, uint32_t bufferLength,
                        uint32_t* lengthOut);

    // Cursor, dynamic and attention commands, used by the command code:
    // close (0x80 with the option) and the other cursor operations, a
    // cursor fetch, a dynamic operation and the attention. tdsCursor's name
    // arguments name the cursor (an update's carry its table name).
    int tdsCursor(TDSCMDStatement* command, uint8_t operation, const char* name, uint32_t nameLength,
                  const TDSCursorArgs& args);
    int tdsCursorFetch(TDSCMDStatement* command, const char* name, uint32_t nameLength,
                       const TDSCursorFetchArgs& args);
    int tdsDynamic(TDSCMDStatement* command, uint8_t operation, const char* statement, int execute);
    // Ends the command's request: the attention, then the rest read away up
    // to its acknowledgement. Called from a thread other than the session's
    // last reader, it only sends the attention (as from another thread),
    // unless ownCall says the caller's call holds the session: then no other
    // thread reads it, and the last reader may be another thread only
    // because the application moved its calls between threads (the polls of
    // an asynchronous execution, a cancel between two polls).
    int tdsCancel(TDSCMDStatement* command, bool ownCall = false);
    // A close (with deallocation) of a cursor whose rows have all been read
    // is kept back and travels with the session's next request: at the
    // front of the next cursor declaration's request (which queues it), or
    // alone just before any other request. The command must own the idle
    // wire; it lets go of the cursor (its next one is numbered anew).
    void tdsDeferCursorClose(TDSCMDStatement* command);
    bool cursorCloseDeferred() const { return deferredCloseId != 0; }
    // Closes go ahead of the session's next request: the kept-back one, or
    // those of cursors a cut close left.
    bool closesWaiting() const { return deferredCloseId != 0 || orphanCursorCount != 0; }
    // Queues the kept-back close on command, ahead of what it queues next.
    int tdsQueueDeferredClose(TDSCMDStatement* command);
    // SQLCancel from a thread other than the one running the command's
    // call: sends an attention only while the command's own request is the
    // session's last one out and its reply has not come in whole, touching
    // nothing but the flags under the time-out lock (the running call reads
    // the acknowledgement). With keep, the command's owner may keep the
    // cancel for a request of its call not yet out (keepCancel). 0, or -1
    // when the send failed.
    int tdsCancelFromOtherThread(TDSCMDStatement* command, bool keep = false);
    // Queues a CURINFO (command byte, status, row count with status
    // TDS_CURINFO_ROW_COUNT) for the command's cursor, and sends it unless
    // args.queueOnly.
    int tdsCursorInfo(TDSCMDStatement* command, const char* name, uint32_t nameLength,
                      const TDSCursorInfoArgs& args);

    // Drops the connection state; the address lists, settings and the name
    // counter stay.
    void reset();
    // Drops the connection state as reset does but keeps the login texts
    // (user, password, names, language, charset, database) and the failover
    // state, so that the session can log in again at once (a reconnect
    // after the server ended the connection).
    void resetConnection();
    // Opens every operation: -1 after posting 1302 on a dead session, or
    // 1348 in a process other than the one that opened the session (a child
    // after fork: its copy of the link is the parent's, and a request or a
    // read from here would mix the two processes' replies), else 0.
    int checkAlive();
    // The session belongs to this process: opened here, not inherited
    // through fork().
    bool ownedByThisProcess() const;
    // Records that the session's link was opened by this process.
    void markOwnedByThisProcess();
    // A reply that breaks the protocol (a packet header or type, a token
    // that is malformed or cut short by the end of its message) leaves
    // nothing on the wire that can be trusted: the sites that find one post
    // its error here, and the session is lost with it.
    TDSErrorRecord* postProtocolFault(int32_t code);
    // The session is lost (a protocol fault, an attention never
    // acknowledged): marked dead and its link closed, so that nothing more is
    // read from it or sent on it and every later call fails at once.
    void loseSession();
    // Closes every operation: reports the collected errors (the report
    // slot runs only when the error list holds a record). Answers 0.
    int finishCall();
    // Queues a command's token made with answer rc (its fill's failure is
    // posted and the token dropped), then its parameters, and with execute
    // 1 sends the command; closes the operation either way.
    int queueCommandToken(TDSCMDStatement* command, TDSToken* token, int rc, bool withParams, int execute);
    TDSErrorRecord* postError(int32_t code, int32_t warning, TDSToken* token, int32_t kind);
    // Applies every entry of an ENVCHANGE token. 0; -2 when a copy or buffer
    // cannot be allocated; -1 for an entry that is malformed or of a type
    // other than 1 to 4, or a packet size the session refuses (the entries
    // before it stay applied).
    int handleEnvChange(TDSToken* envChange);
    // Server version text (room bytes at least 32) and number from the
    // program version of the login acknowledgement. Answers 0.
    int getServerVersion(char* text, std::size_t room, double* number);
    // The next generated name: "S" and the counter's four bytes in hex,
    // least significant first, into 10 bytes.
    void makeName(char name[10]);
    // Creates the cancel worker on first need: 0, or -1 when out of memory.
    int ensureCancelWorker();

    // Replaces the server capability token (its reference is taken over).
    void setServerCapability(TDSToken* token);

    // Embedded parts.
    TDSCommunication& communication() { return m_comm; }
    // Bytes of the server that arrive with no request out end the session
    // at the next request (cleared only by tests whose scripted peer
    // queues each reply before its request).
    uint8_t strayInputIsFault = 1;
    TDSErrorHandler& errors() { return m_errors; }
    BaseSocketOwner* connection() const { return m_connection; }

    // Address texts ("host,port"), owned; a non-empty failover list turns
    // reconnecting and failover on.
    VoArrayPVoid& primaryAddresses() { return m_primary; }
    VoArrayPVoid& failoverAddresses() { return m_failover; }
    // Appends a copy of an address text. VO_OK or VO_FAIL (posted).
    VoStatus addPrimaryAddress(const char* address);
    VoStatus addFailoverAddress(const char* address);

    // Login texts: owned copies, null when absent. setText replaces one.
    VoStatus setText(char** field, const char* text);

    uint16_t optionWord = 0;
    uint32_t nameCounter = 1;
    uint32_t primaryIndex = 0;
    uint32_t failoverIndex = 0;
    char* userName = nullptr;
    char* password = nullptr;
    char* applicationName = nullptr;
    char* hostName = nullptr;
    char* language = nullptr;
    char* charset = nullptr;
    char* databaseName = nullptr;
    int32_t rowsPerBlock = 50;
    int32_t fetchModeDefault = 1;
    int32_t prepareOption = 1;      // dynamic-prepare mode
    // Set: a cursor statement ending in a "--" comment is sent as it is.
    int32_t cursorCommentFix = 0;
    int32_t packetSizeSetting = 1;    // 512-byte units; 0 is 512 bytes, negative leaves it to the server
    int32_t encryptPassword = 0;
    int32_t socketTrace = 0;
    uint32_t state = 0;
    TDSToken* serverCapability = nullptr;
    TDSToken* negotiationMessage = nullptr;
    uint8_t haSessionId[TDS_HA_SESSION_ID_SIZE] = {};
    int32_t requestedTdsVersion = 5100;
    uint32_t failoverState = 0;
    uint32_t serverCapabilityFlags[TDS_SERVER_CAPABILITY_WORDS] = {};
    int32_t securitySession = 0;
    const char* servicePrincipalName = nullptr; // owned by the driver
    const char* logonId = nullptr;              // owned by the driver
    const char* securityLibraryName = nullptr;  // owned by the driver
    uint8_t serverProgramVersion[4] = {};
    uint8_t tdsVersion[4] = {};               // byte 0 is the TDS major version
    // Query time-out state, guarded by timeoutLock.
    int32_t attentionSent = 0;
    int32_t timedOut = 0;
    int32_t workerWaitExpired = 0;
    int32_t reading = 0;
    VoCriticalSection timeoutLock;
    // --- Attention (TDS commands) ---
    // An attention was sent and its acknowledgement not read yet (guarded
    // by timeoutLock): a second one is not sent, and the next send and the
    // end of the reply being read read on to the acknowledgement first.
    int32_t attentionPending = 0;
    // When the pending attention went out (baseSocketClockMs): a read that
    // waits on after it waits TDS_ATTENTION_WAIT_SECONDS at most.
    uint64_t attentionSentMs = 0;
    // Of that wait, the time the session's reads have spent waiting for the
    // server since the attention went out (guarded by timeoutLock).
    uint64_t attentionSpentMs = 0;
    // Marks an attention as sent; the caller holds timeoutLock.
    void markAttentionSent();
    // The command whose request waits, before it goes out, for the end of
    // the reply to the request before it (not owned; guarded by
    // timeoutLock): a cancel of that command from another thread sends the
    // attention for the request it waits on, and the waiting request is
    // then not sent (waitCancelled set).
    const TDSCMDStatement* wireWaiter = nullptr;
    int32_t waitCancelled = 0;
    // Cancels from other threads under way (tdsCancelFromOtherThread, from
    // before it takes timeoutLock to after it leaves it): a send whose
    // request went out looks for a cancel kept meanwhile under that lock
    // only when one is under way or kept.
    std::atomic<uint32_t> cancelsUnderWay{0};
    TDSReadWatch* cancelWorker = nullptr;
    VoCriticalSection cancelLock;
    int32_t loginRecordBuilt = 0;
    TDSAsyncCall* asyncCall = nullptr;          // not owned
    // The command whose cursor fetch went out ahead of the application and
    // whose answer is still on the wire (not owned; at most one): every
    // other request on the session reads that answer apart first.
    TDSCMDStatement* readAheadOwner = nullptr;
    // The cursor command whose fetch answer has rows on the wire beyond its
    // block (not owned; at most one, checked before use): another request
    // collects them for it first, so that none is lost.
    TDSCMDStatement* openFetchAnswer = nullptr;
    // The id of the cursor whose close waits for the next request (0:
    // none; see tdsDeferCursorClose).
    uint32_t deferredCloseId = 0;
    // The command whose cursor that is, while the id is set (compared,
    // never followed).
    const void* deferredCloseOwner = nullptr;
    // That cursor's name, while the id is set.
    char deferredCloseName[10] = {};
    // Cursors that a cut close (an attention met it: a cancel or the query
    // time-out) may have left on the server, by name, oldest first: a close
    // with deallocation of each goes ahead of the session's next request,
    // its answers (the server's "no such cursor" where the cut close had in
    // fact run) reported to no one. When the list is full the oldest is
    // dropped and left to the session's end.
    static constexpr uint32_t ORPHAN_CURSOR_ROOM = 8;
    char orphanCursors[ORPHAN_CURSOR_ROOM][10] = {};
    uint32_t orphanCursorCount = 0;
    // Adds a cursor name to that list (once).
    void noteOrphanCursor(const char* name);
    // The kept-back close that the last request carried at its front
    // (empty: none): an attention acknowledged for that request lists its
    // cursor (attentionAcknowledged).
    char carriedCloseName[10] = {};
    // The acknowledgement of an attention was read.
    void attentionAcknowledged();
    // While set, the records a call collects stay in the session's error
    // list (see finishCall): the closes above sort out their own.
    int32_t reportHeld = 0;
    // The bound of a connection call that makes several requests (the end
    // of a transaction: its cursor closes, then the commit), set for the
    // call's length: every command's reads meet its deadline as their own.
    std::atomic<TDSCommandOwner*> callBound{nullptr};
    // Replies that a later request read to their end and dropped before it
    // went out, by request number, and how each ended (TDS_CANCELLED: an
    // attention cut it; TDS_FAIL: rows were lost), for their commands'
    // next reads; the oldest are overwritten.
    static constexpr uint32_t CUT_REPLY_ROOM = 64;
    struct CutReply {
        uint32_t request;
        int32_t code;
    };
    CutReply cutReplies[CUT_REPLY_ROOM] = {};
    uint32_t cutReplyNext = 0;
    // The last request whose reply was read away so: when no request went
    // out after it (the waiting one was not sent), its command does not own
    // the wire any more all the same.
    std::atomic<uint32_t> lastCutRequest{0};
    void noteCutReply(uint32_t request, int32_t code)
    {
        lastCutRequest.store(request, std::memory_order_relaxed);
        cutReplies[cutReplyNext] = CutReply{request, code};
        cutReplyNext = (cutReplyNext + 1) % CUT_REPLY_ROOM;
    }
    // 0 when the request's reply was not cut.
    int32_t cutReplyCode(uint32_t request) const
    {
        for (const CutReply& c : cutReplies)
            if (c.request == request && request != 0)
                return c.code;
        return 0;
    }
    // The ids the server gave the session's open cursors: each with the
    // cursor it names (key: the command's owner, else the command, as a
    // statement's commands share one cursor) and the command that read it.
    // A cursor answered with an id that another cursor holds is a broken
    // reply. Pointers are compared, never followed.
    struct HeldCursor {
        uint32_t id;
        const void* key;
        const void* holder;
    };
    std::vector<HeldCursor> heldCursors;
    // Notes the id the holder's cursor has now; 0 (the cursor deallocated)
    // drops every note of the cursor. False, with nothing noted, when another
    // cursor holds that id. Notes go with their cursor's deallocation and
    // with the connection (a cursor's commands may outlive the session, so
    // nothing here is left to them).
    bool noteCursorId(const void* holder, const void* key, uint32_t id);
    // Transaction state the driver keeps on the session: a transaction is
    // open; a rollback is under way.
    int32_t transactionOpen = 0;
    int32_t rollbackUnderWay = 0;
    // What the server's last completion said: a transaction is open after
    // its statement (DONE status 0x04), begun by the driver, by chained
    // mode or by the application's own text.
    int32_t serverTransactionOpen = 0;
    // Transactions the server rolled back with a failed statement (1340
    // posted for each), counted so that a caller can tell its request's.
    uint32_t transactionsEnded = 0;
    uint32_t driverWorkarounds = 0;

    uint8_t tdsMajorVersion() const { return tdsVersion[0]; }

private:
    static void freeText(char** field);

    // The packet layer is declared before the error list so that records
    // (which release their tokens to the pools) go first.
    TDSCommunication m_comm;
    TDSErrorHandler m_errors;
    uint32_t m_processGeneration = 0;
    // The process the error list and the held report were last this
    // process's in: a child's first look at its parent's session lets go
    // of what the parent's call left there (checkAlive).
    uint32_t m_errorsGeneration = 0;
    void letGoOfParentsErrors();
    BaseSocketOwner* m_connection;
    VoArrayPVoid m_primary;
    VoArrayPVoid m_failover;
};
