// XA over TDS: the X/Open XID and codes, the resource-manager connection
// TDSXaConn with its own session TDSXaClientAPI, the state map that turns a
// DTM procedure's answer into an XA code, the registry of connections the
// exported XA functions search, and the XA trace file.
#pragma once

#include "tds/TDSClientAPI.h"
#include "vo/containers/VoArray.h"
#include "vo/os/VoThread.h"
#include "vo/VoObject.h"

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The X/Open XID as transaction managers on this platform declare it (LP64:
// `long` fields): format id (-1 the null XID), gtrid and bqual lengths, and
// the gtrid bytes followed by the bqual bytes.
constexpr int TDS_XID_DATA_SIZE = 128;
constexpr int TDS_XID_PART_MAX = 64;
struct TDSXid {
    long formatID;
    long gtridLength;
    long bqualLength;
    char data[TDS_XID_DATA_SIZE];
};
static_assert(sizeof(TDSXid) == 3 * sizeof(long) + TDS_XID_DATA_SIZE, "the X/Open XID has no padding");

// X/Open XA return codes and flags.
enum : int {
    TDS_XA_OK = 0,
    TDS_XA_RDONLY = 3,
    TDS_XA_RETRY = 4,
    TDS_XA_HEURMIX = 5,
    TDS_XA_HEURRB = 6,
    TDS_XA_HEURCOM = 7,
    TDS_XA_HEURHAZ = 8,
    TDS_XA_NOMIGRATE = 9,
    TDS_XA_RBROLLBACK = 100,
    TDS_XA_RBOTHER = 104,
    TDS_XA_RBPROTO = 105,
    TDS_XA_RBTIMEOUT = 106,
    TDS_XA_RBTRANSIENT = 107,
    TDS_XAER_ASYNC = -2,
    TDS_XAER_RMERR = -3,
    TDS_XAER_NOTA = -4,
    TDS_XAER_INVAL = -5,
    TDS_XAER_PROTO = -6,
    TDS_XAER_RMFAIL = -7,
    TDS_XAER_DUPID = -8,
    TDS_XAER_OUTSIDE = -9,
};
constexpr uint32_t TDS_TMNOFLAGS = 0;
constexpr uint32_t TDS_TMASYNC = 0x80000000u;
constexpr uint32_t TDS_TMONEPHASE = 0x40000000u;
constexpr uint32_t TDS_TMFAIL = 0x20000000u;
constexpr uint32_t TDS_TMNOWAIT = 0x10000000u;
constexpr uint32_t TDS_TMRESUME = 0x08000000u;
constexpr uint32_t TDS_TMSUCCESS = 0x04000000u;
constexpr uint32_t TDS_TMSUSPEND = 0x02000000u;
constexpr uint32_t TDS_TMSTARTRSCAN = 0x01000000u;
constexpr uint32_t TDS_TMENDRSCAN = 0x00800000u;
constexpr uint32_t TDS_TMJOIN = 0x00200000u;
constexpr uint32_t TDS_TMMIGRATE = 0x00100000u;

// The X/Open switch record, in the platform's layout (`long` flags and
// version).
struct TDSXaSwitch {
    char name[32];
    long flags;
    long version;
    int (*xa_open_entry)(char*, int, long);
    int (*xa_close_entry)(char*, int, long);
    int (*xa_start_entry)(TDSXid*, int, long);
    int (*xa_end_entry)(TDSXid*, int, long);
    int (*xa_rollback_entry)(TDSXid*, int, long);
    int (*xa_prepare_entry)(TDSXid*, int, long);
    int (*xa_commit_entry)(TDSXid*, int, long);
    int (*xa_recover_entry)(TDSXid*, long, int, long);
    int (*xa_forget_entry)(TDSXid*, int, long);
    int (*xa_complete_entry)(int*, int*, int, long);
};

// Branch operations, each one DTM procedure call.
enum class TDSDtmOp { Begin, Attach, AttachNoWait, Detach, Status, Forget, Prepare, Commit, CommitOnePhase,
                      Rollback, Abort };

// The lists of the state map, one per use.
enum class TDSXaList { Begin, Join, Resume, End, Suspend, Prepare, Commit, CommitOnePhase, Rollback, Abort,
                       Forget, ConnectionCheck, CompletionWait };

// Transaction-manager kinds.
enum : int32_t {
    TDS_XA_TM_SHARED = 0,   // MSDTC and the default: one connection for every thread, a session of its own
    TDS_XA_TM_ENLIST = 1,   // -K1: the branch runs on a driver connection enlisted first
    TDS_XA_TM_DELAYED = 2,  // -K2: the start waits for an enlistment or xa_end
    TDS_XA_TM_BOUND = 3,    // a -K2 connection bound to a driver connection's session
};

// The outcome of one procedure call.
struct TDSXaOutcome {
    int32_t rpcret;
    int32_t rpcstat;
    int32_t transtat;
};
// The state map lookup of a list: the call outcome (0 sent and understood,
// else the negative failure) and the three numbers.
int xaStateCheck(const TDSXaOutcome& outcome, TDSXaList list, bool tightlyCoupled, int32_t callOutcome);

class TDSXaConn;
class TDSCMDStatement;

// The driver's trace library as this layer reaches it: the driver module
// sets the calls when it loads (this layer sits below the framework that
// loads trace libraries). Without them tracing stays off.
struct TDSXaTraceHooks {
    // A trace context with the library loaded and its log open (its init
    // and level entries called with the options); null when it cannot be.
    void* (*open)(const char* file, const char* library, uint16_t options);
    void (*close)(void* context);
    // kind 0 an entry line, 1 an exit line, 2 a data line.
    void (*line)(void* context, int kind, const char* function, const char* text);
    // The ODBC trace settings: level (0, 1 or 2), file, library, options.
    void (*odbcSettings)(int32_t* level, char* file, std::size_t fileRoom, char* library, std::size_t libraryRoom,
                         uint16_t* options);
};
void xaSetTraceHooks(const TDSXaTraceHooks* hooks);
const TDSXaTraceHooks* xaTraceHooks();
// Set once an open string of the process named a trace file (-TF): from
// then on opens keep their own trace settings instead of the ODBC ones.
bool xaTraceSettingsGiven();
void xaMarkTraceSettingsGiven();

// The session this layer logs in itself. Server messages on it are dropped.
class TDSXaClientAPI : public TDSClientAPI {
public:
    explicit TDSXaClientAPI(TDSXaConn* owner);
    ~TDSXaClientAPI() override;
    int onConnectionDead() override { return 0; }
    void handleServerMessages(int kind) override;
    // Copies the login settings into the session: 0, or -1 without an
    // address or for a named-pipes network library.
    int prepareSession();

private:
    TDSXaConn* m_owner;
};

class TDSXaConn : public VoObject {
public:
    TDSXaConn();
    ~TDSXaConn() override;
    TDSXaConn(const TDSXaConn&) = delete;
    TDSXaConn& operator=(const TDSXaConn&) = delete;

    int parseOpenString(const char* text);
    int tdsXaDtmOpen(const char* text, int rmid, long flags);
    int tdsXaDtmClose(const char* text, int rmid, long flags);
    int tdsXaDtmStart(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmEnd(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmPrepare(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmCommit(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmRollback(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmForget(const TDSXid* xid, int rmid, long flags);
    int tdsXaDtmRecover(TDSXid* xids, long count, int rmid, long flags);
    int tdsCheckDtmConnection();

    int tdsXaConnect();
    int closeConnection();
    int createRecoveryConnection();
    int setClientAPI(int rmid, TDSClientAPI* session);

    int getRmId() const { return m_rmid; }
    long getStartFlags() const { return m_startFlags; }
    uint32_t getThreadId() const { return m_threadId; }
    const char* getName() const { return m_name; }
    void getXid(TDSXid* out) const;
    void setPendingXid(const TDSXid* xid);
    int32_t kind() const { return m_kind; }
    void setKind(int32_t k) { m_kind = k; }
    bool opened() const { return m_opened != 0; }
    // The driver connection's session was let go as lost, and no session
    // has been given since (a start then meets a failed resource manager).
    bool driverSessionLost() const { return m_driverSessionLost; }
    void clearOpened() { m_opened = 0; }
    TDSClientAPI* session() const { return m_session; }
    const char* userName() const { return m_user; }
    const char* password() const { return m_password; }
    const char* serverAddress() const { return m_address; }
    const char* networkLibrary() const { return m_networkLibrary; }
    const TDSXaOutcome& lastOutcome() const { return m_outcome; }
    void setTraceFile(std::FILE* file) { m_traceFile = file; }
    void traceLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Tracing through the trace library (-TL2 with -TF and -TD3, or the ODBC
    // trace settings): on once setupTrace loaded it.
    bool tracing() const { return m_traceContext != nullptr; }
    int setupTrace();
    void traceEntry(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void traceData(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void traceExit(const char* function, int rc);
    void traceXid(const char* function, const TDSXid* xid);
    // The session's oldest error and warning and the call's diagnostics.
    void traceErrors(const char* function);
    int32_t traceLevel() const { return m_traceLevel; }

    // The XID text form of a DTM procedure's @name: "fmt_gtrid_bqual_:name".
    static int formatXid(const TDSXid* xid, const char* name, char* out, uint32_t room);
    static int encodeXidBytes(const uint8_t* bytes, int count, char* out, uint32_t room);
    // The bytes of an encoded part, at most room: the count, or -1 for a
    // character outside the alphabet or a part longer than room.
    static int parseXid(const char* text, uint32_t length, uint8_t* out, uint32_t room);
    // Splits a row of the recovery list into its XID and name; false when
    // the row is not a well-formed name of this encoding or its parts do
    // not fit an XID.
    static bool splitXidText(const char* text, uint32_t length, TDSXid* xid, const char** name);

    int tdsExecuteDtmRpc(TDSDtmOp op, const TDSXid* xid, int32_t status);
    int checkRpcReturn();
    // One operation: the call, then the lookup in its list. A call whose
    // session was lost on the way (the request may or may not have reached
    // the server) answers XAER_RMFAIL: its outcome is not known.
    int callDtm(TDSDtmOp op, const TDSXid* xid, int32_t status, TDSXaList list);
    int waitForCompletion(const TDSXid* xid);

    // The session's link is gone (a network fault or a protocol fault).
    bool sessionLost() const;
    // Before an operation: a lost session this layer logged in is logged in
    // anew; a lost driver session is let go (the driver's connection is
    // dead), so that the operations that need no branch association run
    // on a session of this layer. 0, or -1 when no login succeeded.
    int replaceLostSession();

    // Every XA entry point works on a connection under its operation lock:
    // threads of control that share one (a connection of the driver, or an
    // rmid a thread did not open itself) are served one at a time.
    VoCriticalSection& operationLock() { return m_operationLock; }
    // Threads inside an entry point with this connection (under the
    // registry lock), and whether xa_close retired it (set under the lock;
    // it is deleted when the last user leaves).
    int32_t uses = 0;
    std::atomic<bool> retired{false};

    // The branches associated with this connection by xa_start and not yet
    // ended by xa_end (active or suspended): xa_close refuses while any is.
    void noteAssociated(const TDSXid* xid);
    void noteSuspended(const TDSXid* xid);
    void noteDissociated(const TDSXid* xid);
    bool hasAssociations() const { return m_associationCount != 0; }

private:
    friend class TDSXaClientAPI;
    // A connection with copies of this one's settings and a session of its
    // own (a recovery scan, the resolution of a cut commit); null when it
    // cannot be made (login failure in loginResult).
    TDSXaConn* newSideConnection(int* loginResult);
    // After a one-phase commit whose session was lost: a branch still on the
    // server was not committed; it is rolled back at once (so that it holds
    // no locks) and the commit answers XA_RBROLLBACK. Otherwise the outcome
    // stays unknown: XAER_RMFAIL.
    int resolveCutOnePhase(const TDSXid* xid);
    int tdsStartDtmRecovScan();
    int readScanStart();
    int fetchScanColumn(char* text, uint32_t room, uint32_t* length);
    int endDtmRecovScan();
    int runLanguage(const char* text);
    int readSingleValue(int32_t* value);
    int ensureCommand();
    static char* copyText(const char* text, uint32_t length);

    char* m_name = nullptr;
    char* m_tmText = nullptr;
    char* m_user = nullptr;
    char* m_password = nullptr;
    char* m_address = nullptr;
    char* m_networkLibrary = nullptr;
    // Read by the registry's searches of every thread (under the registry
    // lock), written by the connection's own operations.
    std::atomic<int> m_rmid{0};
    long m_startFlags = 0;
    std::atomic<uint32_t> m_threadId{0};
    TDSXid m_pendingXid{};
    std::FILE* m_traceFile = nullptr;
    std::atomic<int32_t> m_kind{TDS_XA_TM_SHARED};
    int32_t m_opened = 0;
    bool m_driverSessionLost = false;
    int32_t m_checked = 0;
    int32_t m_optionFlag = 0;
    char* m_traceLibrary = nullptr;
    char* m_traceFileName = nullptr;
    int32_t m_traceLevel = 0;
    uint16_t m_traceOptions = 0;
    void* m_traceContext = nullptr;
    TDSClientAPI* m_session = nullptr;
    TDSCMDStatement* m_command = nullptr;
    TDSXaConn* m_scan = nullptr;
    TDSXaOutcome m_outcome{0, 0, 0};
    VoCriticalSection m_operationLock;
    // The associated branches (a thread of control has one active branch
    // and a few suspended ones): beyond the room, none is recorded.
    static constexpr int kAssociationRoom = 16;
    struct Association {
        TDSXid xid;
        bool suspended;
    };
    Association m_associations[kAssociationRoom]{};
    int m_associationCount = 0;
};

// The registry of connections and its lock.
VoArrayPVoid& xaRegistry();
VoCriticalSection& xaRegistryLock();
// The connection of an rmid for the calling thread of control: the one the
// thread opened, else one nobody opened (a driver connection's, registered
// at its enlistment), else any shared one of the rmid (another thread's
// open: the operations on it are serialised). Null when none.
TDSXaConn* xaFindConnection(int rmid, uint32_t threadId);
// The same without taking the lock, and without the last choice: the
// connection a thread's xa_open reopens and its xa_close closes. The index,
// or -1.
int xaFindConnectionIndex(int rmid, uint32_t threadId);
// xaFindConnection with the connection's use count raised (under the
// lock); xaReleaseConnection lowers it and deletes a retired connection
// that the last user leaves.
TDSXaConn* xaUseConnection(int rmid, uint32_t threadId);
void xaReleaseConnection(TDSXaConn* connection);
// Appends a connection not registered yet (under the lock); false when out
// of memory.
bool xaRegisterConnection(TDSXaConn* connection);
// Removes a connection from the registry and waits until no entry point
// uses it any more: its owner may delete it then.
void xaUnregisterConnection(TDSXaConn* connection);

// Branches ended with TMFAIL: their work was rolled back on the server at
// the end, and they stay rollback-only here (by their text form) until
// xa_rollback, as X/Open keeps them.
bool xaRollbackOnly(const char* name);
void xaMarkRollbackOnly(const char* name);
void xaClearRollbackOnly(const char* name);

// The XA trace file: opened by the first xa_open whose string names one.
int xaOpenTraceFile(const char* openString);
std::FILE* xaTraceFile();
void xaTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void xaTraceXid(const TDSXid* xid);
// Writes the trace header and the opening line to a file just opened.
void xaWriteTraceHeader(std::FILE* file);
// One "PID:TID<tab>time<tab>text" line, written with one call and flushed.
void xaWriteTraceLine(std::FILE* file, const char* text);
void xaWriteTraceLineV(std::FILE* file, const char* format, va_list args);
// The open string with the value of every -P option as "****", each option
// found as the parser finds it. out gets at most room - 1 characters.
void xaMaskOpenString(const char* text, char* out, std::size_t room);
// Where an option value that starts at text ends: the first blank that a
// '-' follows, or the end.
const char* xaOptionValueEnd(const char* text);

// The switch record, filled on each request.
TDSXaSwitch* xaFillSwitch();

// The exported XA entry points.
#define TDS_XA_EXPORT extern "C" __attribute__((visibility("default")))
TDS_XA_EXPORT int xa_open(char* openString, int rmid, long flags);
TDS_XA_EXPORT int xa_close(char* closeString, int rmid, long flags);
TDS_XA_EXPORT int xa_start(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_end(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_rollback(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_prepare(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_commit(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_recover(TDSXid* xids, long count, int rmid, long flags);
TDS_XA_EXPORT int xa_forget(TDSXid* xid, int rmid, long flags);
TDS_XA_EXPORT int xa_complete(int* handle, int* result, int rmid, long flags);
TDS_XA_EXPORT int GetXaSwitch(unsigned long flags, TDSXaSwitch** out);
TDS_XA_EXPORT TDSXaSwitch* MQStart_();
