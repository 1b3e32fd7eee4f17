// TDSXaConn's branch operations (start, end, prepare, commit, rollback,
// forget), the completion wait and the recovery scan over sp_transactions.
#include "tds/xa/TDSXa.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSDBRPCToken.h"
#include "vo/os/VoThread.h"

#include <cstring>

namespace {

// The status each operation passes.
enum : int32_t {
    STATUS_QUERY = 0,
    STATUS_ATTACH = 1,
    STATUS_END = 2,
    STATUS_SUSPEND = 3,
    STATUS_SUSPEND_MIGRATE = 4,
    STATUS_PREPARE = 7,
    STATUS_COMMIT = 100,
    STATUS_ROLLBACK = 101,
    STATUS_FORGET = 102,
};

// The server's "completion under way".
constexpr int32_t kCompletionBusy = -9;
// Status polls of one completion wait, 1 ms apart: a completion that has not
// ended by then is left to the transaction manager's retry.
constexpr int kCompletionPolls = 10000;
// The longest row of the recovery list read.
constexpr uint32_t kRowTextMax = 255;

uint32_t flagsOf(long flags)
{
    return static_cast<uint32_t>(flags) & ~TDS_TMASYNC;
}

// The rollback-only branches, by text form: the oldest goes when a
// transaction manager leaves more than the room without xa_rollback.
constexpr int kRollbackOnlyRoom = 256;
constexpr uint32_t kNameRoom = 256;
VoCriticalSection g_rollbackOnlyLock;
char g_rollbackOnly[kRollbackOnlyRoom][kNameRoom];
int g_rollbackOnlyNext = 0;

int rollbackOnlyIndex(const char* name)
{
    for (int i = 0; i < kRollbackOnlyRoom; ++i)
        if (g_rollbackOnly[i][0] != 0 && std::strcmp(g_rollbackOnly[i], name) == 0)
            return i;
    return -1;
}

} // namespace

bool xaRollbackOnly(const char* name)
{
    VoLockGuard hold(g_rollbackOnlyLock);
    return rollbackOnlyIndex(name) >= 0;
}

void xaMarkRollbackOnly(const char* name)
{
    if (std::strlen(name) >= kNameRoom)
        return;
    VoLockGuard hold(g_rollbackOnlyLock);
    if (rollbackOnlyIndex(name) >= 0)
        return;
    std::strcpy(g_rollbackOnly[g_rollbackOnlyNext], name);
    g_rollbackOnlyNext = (g_rollbackOnlyNext + 1) % kRollbackOnlyRoom;
}

void xaClearRollbackOnly(const char* name)
{
    VoLockGuard hold(g_rollbackOnlyLock);
    const int i = rollbackOnlyIndex(name);
    if (i >= 0)
        g_rollbackOnly[i][0] = 0;
}

namespace {

// The branch's text form, by which the server and the rollback-only list
// know it; empty when the XID does not fit one.
struct BranchName {
    BranchName(const TDSXid* xid, const char* connectionName)
    {
        if (TDSXaConn::formatXid(xid, connectionName, text, sizeof text) < 0)
            text[0] = 0;
    }
    bool rollbackOnly() const { return text[0] != 0 && xaRollbackOnly(text); }
    char text[kNameRoom];
};

} // namespace

int TDSXaConn::tdsXaDtmStart(const TDSXid* xid, int, long flags)
{
    const uint32_t f = flagsOf(flags);
    int rc;
    // A rollback-only branch is known until its rollback: a new start of
    // its XID is a duplicate, a join or a resume meets its rollback.
    if (BranchName(xid, m_name).rollbackOnly() && (f & ~(TDS_TMNOWAIT | TDS_TMJOIN | TDS_TMRESUME)) == 0) {
        rc = (f & (TDS_TMJOIN | TDS_TMRESUME)) != 0 ? TDS_XA_RBROLLBACK : TDS_XAER_DUPID;
        traceLine("tdsXaDtmStart: the branch is rollback-only, rc=%d", rc);
        return rc;
    }
    if (f == 0 || f == TDS_TMNOWAIT) {
        rc = callDtm(TDSDtmOp::Begin, xid, STATUS_ATTACH, TDSXaList::Begin);
    } else if ((f & ~TDS_TMNOWAIT) == TDS_TMJOIN || (f & ~TDS_TMNOWAIT) == TDS_TMRESUME) {
        const bool noWait = (f & TDS_TMNOWAIT) != 0;
        rc = callDtm(noWait ? TDSDtmOp::AttachNoWait : TDSDtmOp::Attach, xid, STATUS_ATTACH,
                     (f & TDS_TMJOIN) != 0 ? TDSXaList::Join : TDSXaList::Resume);
        if (rc == TDS_XA_RETRY && !noWait) {
            traceLine("tdsXaDtmStart: Unexpected DTM BUSY indication");
            rc = TDS_XAER_RMERR;
        }
        // The server attached the branch and answered the state it was in:
        // 0 a suspended branch that only a resume takes, 3 an ended one
        // that only a join takes. A refused attach is undone so that the
        // branch stays as it was.
        if (rc == TDS_XAER_PROTO && m_outcome.rpcret == 0 && (m_outcome.transtat == 0 || m_outcome.transtat == 3)) {
            traceLine("tdsXaDtmStart: the branch's state refuses this start, detaching it again");
            const bool suspended = m_outcome.transtat == 0;
            // Left attached, the application's next statements would run in
            // the branch: the session cannot be used for it.
            if (callDtm(TDSDtmOp::Detach, xid, suspended ? STATUS_SUSPEND : STATUS_END,
                        suspended ? TDSXaList::Suspend : TDSXaList::End) != TDS_XA_OK) {
                traceLine("tdsXaDtmStart: the branch could not be detached again");
                rc = TDS_XAER_RMERR;
            }
        }
    } else {
        traceLine("tdsXaDtmStart: Invalid flags %ld", flags);
        rc = TDS_XAER_INVAL;
    }
    traceLine("Exiting tdsXaDtmStart rc=%d", rc);
    return rc;
}

int TDSXaConn::tdsXaDtmEnd(const TDSXid* xid, int rmid, long flags)
{
    traceLine("Entering tdsXaDtmEnd: rmid: %d, flags: 0x%08lx", rmid, flags);
    const uint32_t f = flagsOf(flags);
    int rc;
    if (f == TDS_TMSUSPEND || f == (TDS_TMSUSPEND | TDS_TMMIGRATE))
        rc = callDtm(TDSDtmOp::Detach, xid, f == TDS_TMSUSPEND ? STATUS_SUSPEND : STATUS_SUSPEND_MIGRATE,
                     TDSXaList::Suspend);
    else if (f == TDS_TMSUCCESS || f == TDS_TMFAIL) {
        rc = callDtm(TDSDtmOp::Detach, xid, STATUS_END, TDSXaList::End);
        // The detach is the same for success and failure: the failed
        // branch's work is rolled back now (its locks go with it), so that
        // no later prepare or commit can make it durable, and the branch
        // stays known here as rollback-only until the transaction manager
        // rolls it back.
        if (rc == TDS_XA_OK && f == TDS_TMFAIL) {
            traceLine("tdsXaDtmEnd: TMFAIL, rolling the branch back");
            const int rolled = tdsXaDtmRollback(xid, rmid, 0);
            if (rolled == TDS_XA_OK) {
                const BranchName name(xid, m_name);
                if (name.text[0] != 0)
                    xaMarkRollbackOnly(name.text);
                rc = TDS_XA_RBROLLBACK;
            } else {
                rc = rolled == TDS_XAER_RMFAIL ? TDS_XAER_RMFAIL : TDS_XAER_RMERR;
            }
        }
    } else {
        traceLine("tdsXaDtmEnd: Invalid flags %ld", flags);
        rc = TDS_XAER_INVAL;
    }
    traceLine("Exiting tdsXaDtmEnd: rc = %d", rc);
    return rc;
}

int TDSXaConn::waitForCompletion(const TDSXid* xid)
{
    int rc = TDS_XA_RETRY;
    for (int i = 0; i < kCompletionPolls && rc == TDS_XA_RETRY; ++i) {
        bosSleep(1);
        rc = callDtm(TDSDtmOp::Status, xid, STATUS_QUERY, TDSXaList::CompletionWait);
    }
    if (rc == TDS_XA_RETRY)
        traceLine("waitForCompletion: the completion did not end; the transaction manager retries");
    return rc;
}

int TDSXaConn::tdsXaDtmPrepare(const TDSXid* xid, int, long)
{
    if (BranchName(xid, m_name).rollbackOnly()) {
        traceLine("tdsXaDtmPrepare: the branch is rollback-only");
        return TDS_XA_RBROLLBACK;
    }
    int rc = callDtm(TDSDtmOp::Prepare, xid, STATUS_PREPARE, TDSXaList::Prepare);
    if (rc == TDS_XA_RETRY && m_outcome.rpcstat == kCompletionBusy) {
        traceLine("tdsXaDtmPrepare: a completion is under way, waiting for it");
        rc = waitForCompletion(xid);
    }
    return rc;
}

int TDSXaConn::tdsXaDtmCommit(const TDSXid* xid, int, long flags)
{
    const uint32_t f = flagsOf(flags);
    const bool onePhase = f == TDS_TMONEPHASE || f == (TDS_TMONEPHASE | TDS_TMNOWAIT);
    if (!onePhase && f != 0 && f != TDS_TMNOWAIT) {
        traceLine("tdsXaDtmCommit: Invalid flags %ld", flags);
        return TDS_XAER_INVAL;
    }
    // A rollback-only branch was never prepared: the one-phase commit
    // meets its rollback, a two-phase one is out of order.
    if (BranchName(xid, m_name).rollbackOnly()) {
        traceLine("tdsXaDtmCommit: the branch is rollback-only");
        return onePhase ? TDS_XA_RBROLLBACK : TDS_XAER_PROTO;
    }
    int rc;
    if (!onePhase) {
        rc = callDtm(TDSDtmOp::Commit, xid, STATUS_COMMIT, TDSXaList::Commit);
    } else {
        rc = callDtm(TDSDtmOp::CommitOnePhase, xid, STATUS_COMMIT, TDSXaList::CommitOnePhase);
        if (rc == TDS_XAER_RMFAIL && sessionLost())
            rc = resolveCutOnePhase(xid);
    }
    if (rc == TDS_XA_RETRY && m_outcome.rpcstat == kCompletionBusy) {
        traceLine("tdsXaDtmCommit: a completion is under way, waiting for it");
        rc = waitForCompletion(xid);
    }
    return rc;
}

int TDSXaConn::tdsXaDtmRollback(const TDSXid* xid, int, long)
{
    const BranchName name(xid, m_name);
    if (name.rollbackOnly()) {
        // Its work went at its end: the rollback completes it.
        traceLine("tdsXaDtmRollback: the rollback-only branch is rolled back");
        xaClearRollbackOnly(name.text);
        return TDS_XA_OK;
    }
    int rc = callDtm(TDSDtmOp::Rollback, xid, STATUS_ROLLBACK, TDSXaList::Rollback);
    if (rc == TDS_XA_RBOTHER) {
        traceLine("tdsXaDtmRollback: Performing asyncronous abort");
        rc = callDtm(TDSDtmOp::Abort, xid, STATUS_ROLLBACK, TDSXaList::Abort);
        if (rc == TDS_XA_RBOTHER)
            rc = TDS_XAER_RMERR;
    }
    if (rc == TDS_XA_RETRY && m_outcome.rpcstat == kCompletionBusy)
        rc = waitForCompletion(xid);
    return rc;
}

int TDSXaConn::tdsXaDtmForget(const TDSXid* xid, int, long)
{
    int rc = callDtm(TDSDtmOp::Forget, xid, STATUS_FORGET, TDSXaList::Forget);
    if (rc == TDS_XAER_PROTO) {
        traceLine("XID exists but is not heuristically completed.");
        rc = TDS_XAER_NOTA;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Recovery.

TDSXaConn* TDSXaConn::newSideConnection(int* loginResult)
{
    *loginResult = 0;
    auto* side = new TDSXaConn();
    if (side == nullptr)
        return nullptr;
    auto copy = [](char** to, const char* from) {
        if (from == nullptr)
            return true;
        *to = copyText(from, static_cast<uint32_t>(std::strlen(from)));
        return *to != nullptr;
    };
    if (!copy(&side->m_name, m_name) || !copy(&side->m_tmText, m_tmText) || !copy(&side->m_user, m_user) ||
        !copy(&side->m_password, m_password) || !copy(&side->m_address, m_address) ||
        !copy(&side->m_networkLibrary, m_networkLibrary)) {
        delete side;
        return nullptr;
    }
    side->m_traceFile = m_traceFile;
    side->m_optionFlag = m_optionFlag;
    const int rc = side->tdsXaConnect();
    if (rc < 0) {
        *loginResult = rc;
        delete side;
        return nullptr;
    }
    side->m_opened = 1;
    return side;
}

int TDSXaConn::resolveCutOnePhase(const TDSXid* xid)
{
    // A branch the server still holds was not committed: rolled back now
    // it holds no locks, and the outcome is known. A branch the server no
    // longer knows was committed, or rolled back by the server when the
    // session went: that is not known.
    traceLine("resolveCutOnePhase: the one-phase commit was cut, asking the server on a new session");
    int login = 0;
    TDSXaConn* side = newSideConnection(&login);
    if (side == nullptr) {
        traceLine("resolveCutOnePhase: no session, the outcome is not known");
        return TDS_XAER_RMFAIL;
    }
    const int rolled = side->callDtm(TDSDtmOp::Rollback, xid, STATUS_ROLLBACK, TDSXaList::Rollback);
    delete side;
    traceLine("resolveCutOnePhase: the rollback answered %d", rolled);
    return rolled == TDS_XA_OK ? TDS_XA_RBROLLBACK : TDS_XAER_RMFAIL;
}

int TDSXaConn::tdsStartDtmRecovScan()
{
    if (m_scan == nullptr) {
        int login = 0;
        // The scan's session is its own: it is logged out when the scan ends.
        m_scan = newSideConnection(&login);
        if (m_scan == nullptr)
            return login;
    }
    if (m_scan->ensureCommand() != 0)
        return -1;
    TDSCMDStatement* c = m_scan->m_command;
    TDSClientAPI* s = m_scan->m_session;
    c->reset();
    c->parameterCount = 1;
    TDSParamFormat f;
    f.name = "@query_type";
    f.length = 255;
    f.datatype = TDS_VARCHAR;
    static const char kQuery[] = "xa_recover";
    if (s->tdsParam(1, 1, c, &f, TDS_VARCHAR, kQuery, sizeof kQuery - 1, 0) != 0)
        return -1;
    c->fetchMode = TDS_FETCH_INLINE;
    if (s->tdsCommand(c, "sp_transactions", TDS_TOKEN_DBRPC, TDS_RPC_HAS_PARAMS, 0) < 0)
        return -1;
    const int rc = s->sendCommand(c);
    return rc < 0 ? rc : 1;
}

int TDSXaConn::readScanStart()
{
    TDSCMDStatement* c = m_scan->m_command;
    for (;;) {
        const int rc = m_scan->m_session->tdsResults(c, TDS_RESULTS_FRESH);
        if (rc == TDS_END || rc == TDS_ROW)
            return rc;
        if (rc < 0)
            return -1;
        if (rc == TDS_MORE_RESULTS && c->lastResultToken == TDS_TOKEN_RETURNSTATUS) {
            if (auto* t = dynamic_cast<TDSReturnStatusToken*>(c->returnStatusToken()))
                m_outcome.rpcret = t->value();
        }
    }
}

int TDSXaConn::fetchScanColumn(char* text, uint32_t room, uint32_t* length)
{
    TDSCMDStatement* c = m_scan->m_command;
    const int f = m_scan->m_session->tdsFetch(c, 0, 0);
    if (f != TDS_ROW)
        return f;
    if (m_scan->m_session->tdsGetData(c, 1, text, room, length) < 0)
        return -1;
    return TDS_ROW;
}

int TDSXaConn::endDtmRecovScan()
{
    m_outcome.rpcret = 0;
    if (m_scan == nullptr) {
        m_outcome.rpcret = -1;
        return -1;
    }
    int result = 1;
    if (m_scan->m_command != nullptr && m_scan->m_session != nullptr) {
        for (;;) {
            const int rc = m_scan->m_session->tdsResults(m_scan->m_command, TDS_RESULTS_FRESH);
            if (rc == TDS_END)
                break;
            if (rc < 0) {
                m_outcome.rpcret = -1;
                result = -1;
                break;
            }
            if (rc == TDS_ROW)
                while (m_scan->m_session->tdsFetch(m_scan->m_command, 0, 0) == TDS_ROW) {
                }
        }
        m_scan->m_command->reset();
    }
    delete m_scan->m_command;
    m_scan->m_command = nullptr;
    m_scan->closeConnection();
    delete m_scan;
    m_scan = nullptr;
    return result;
}

int TDSXaConn::tdsXaDtmRecover(TDSXid* xids, long count, int, long flags)
{
    const uint32_t f = flagsOf(flags);
    if (xids == nullptr || count <= 0) {
        if ((f & TDS_TMSTARTRSCAN) != 0 && m_scan != nullptr)
            endDtmRecovScan();
        return count == 0 && xids == nullptr ? 0 : TDS_XAER_INVAL;
    }
    if ((f & TDS_TMSTARTRSCAN) != 0) {
        if (m_scan != nullptr) {
            traceLine("Command already present, end previous scan");
            endDtmRecovScan();
        }
        if (tdsStartDtmRecovScan() < 1) {
            if (m_scan != nullptr)
                endDtmRecovScan();
            return TDS_XAER_RMERR;
        }
        const int start = readScanStart();
        if (start == TDS_END) {
            endDtmRecovScan();
            return 0;
        }
        if (start != TDS_ROW) {
            traceLine("tdsDtmRecover: Unexpected start scan result %d", start);
            endDtmRecovScan();
            return TDS_XAER_RMFAIL;
        }
    } else if (m_scan == nullptr) {
        // No scan was started: the transaction manager must start one.
        return TDS_XAER_PROTO;
    }
    traceLine("tdsXaDtmRecover: Returned XIDs:");
    long stored = 0;
    bool rowsEnded = false;
    while (stored < count) {
        char text[kRowTextMax + 1];
        uint32_t length = 0;
        const int rc = fetchScanColumn(text, kRowTextMax, &length);
        if (rc == TDS_END || rc == TDS_MORE_RESULTS) {
            rowsEnded = true;
            break;
        }
        if (rc != TDS_ROW) {
            traceLine("Error fetching XIDs");
            endDtmRecovScan();
            return TDS_XAER_RMERR;
        }
        text[length] = 0;
        TDSXid xid{};
        const char* name = nullptr;
        if (!splitXidText(text, length, &xid, &name)) {
            traceLine("tdsXaDtmRecover: skipped a transaction name that is no XID of this resource manager");
            continue;
        }
        traceLine("LRM name %s , xa_conn lrm %s", name, m_name != nullptr ? m_name : "");
        if (std::strcmp(name, m_name != nullptr ? m_name : "") != 0)
            continue;
        xids[stored++] = xid;
    }
    if ((f & TDS_TMENDRSCAN) != 0 || stored < count || rowsEnded) {
        traceLine("tdsDtmRecover: TMENDSCAN or receive count %ld not requested count %ld", stored, count);
        if (endDtmRecovScan() < 0) {
            traceLine("tdsDtmRecover: Scan termination failed (%d)", m_outcome.rpcret);
            return TDS_XAER_RMERR;
        }
    }
    return static_cast<int>(stored);
}
