// Enlistment of a connection in a coordinator's transaction through the XA
// protocol, and the resource object that answers the coordinator's prepare,
// commit and abort requests through the XA switch on threads of their own.
#include "base/conn/BaseDtc.h"

#include "base/baseconn.h"
#include "base/basestmt.h"
#include "base/diag/BaseError.h"
#include "vo/os/VoLibrary.h"
#include "vo/os/VoThread.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The coordinator's library, in the driver's folder.
constexpr const char* kDtcLibrary = "libwdasedtc.so";

// Messages (error index 60).
enum : uint16_t {
    MSG_DTC_FAILED = 900,
    MSG_XA_LIBRARY = 901,
    MSG_DTC_LIBRARY = 902,
    MSG_RM_CREATE = 903,
    MSG_XA_OPEN = 904,
    MSG_CONVERT_TRID = 905,
    MSG_ENLIST_WITH_RM = 906,
    MSG_XA_START = 907,
    MSG_XA_CLOSE = 909,
};
// Error indexes: the previous outcome did not come; no xa_info.
constexpr uint16_t kIndexTransactionState = 45;

VoCriticalSection g_dtcLock;
VoModule g_dtcModule = nullptr;
DtcGetTransactionManagerFn g_getManager = nullptr;
VoModule g_xaModule = nullptr;
std::atomic<BaseXaSwitch*> g_switch{nullptr};
uint32_t g_rmIdCounter = 0;

// Request kinds of the resource object.
enum : int { REQUEST_PREPARE = 0, REQUEST_COMMIT = 1, REQUEST_ABORT = 2 };

void freeTexts(char*& info, char*& library)
{
    if (info != nullptr)
        std::memset(info, 0, std::strlen(info));
    std::free(info);
    std::free(library);
    info = library = nullptr;
}

bool loadDtcLibrary()
{
    VoLockGuard hold(g_dtcLock);
    if (g_getManager != nullptr)
        return true;
    if (g_dtcModule == nullptr)
        g_dtcModule = bosLoadLibraryA(kDtcLibrary, 1);
    if (g_dtcModule == nullptr)
        g_dtcModule = bosLoadLibraryA(kDtcLibrary, 0);
    if (g_dtcModule != nullptr)
        g_getManager = reinterpret_cast<DtcGetTransactionManagerFn>(bosGetProcAddress(g_dtcModule, "DtcGetTransactionManager"));
    return g_getManager != nullptr;
}

// Loads the XA library once and reads its switch; false after posting 901
// (a library without GetXaSwitch fails with no message of its own).
bool loadXaSwitch(const char* library)
{
    if (g_switch.load() != nullptr)
        return true;
    if (g_xaModule == nullptr)
        g_xaModule = bosLoadLibraryA(library, 1);
    if (g_xaModule == nullptr)
        g_xaModule = bosLoadLibraryA(library, 0);
    if (g_xaModule == nullptr) {
        baseConnPostError(BASE_ERR_GENERAL, MSG_XA_LIBRARY);
        return false;
    }
    using GetSwitch = int (*)(unsigned long, BaseXaSwitch**);
    auto get = reinterpret_cast<GetSwitch>(bosGetProcAddress(g_xaModule, "GetXaSwitch"));
    BaseXaSwitch* s = nullptr;
    if (get == nullptr || get(0, &s) != 0 || s == nullptr)
        return false;
    g_switch.store(s);
    return true;
}

} // namespace

BaseXaSwitch* baseXaSwitch()
{
    return g_switch.load();
}

uint32_t baseXaRmIdCounter()
{
    return g_rmIdCounter;
}

DtcResult baseXaResultToHresult(int xaCode)
{
    switch (xaCode) {
    case 0:
    case 9:  // XA_NOMIGRATE: the branch ended where it was
        return DTC_S_OK;
    case 3:
        return XACT_S_READONLY;
    case 5:
        return XACT_E_HEURISTICDAMAGE;
    case 6:
        return XACT_E_HEURISTICABORT;
    case 7:
        return XACT_E_HEURISTICCOMMIT;
    case 8:
        return XACT_E_HEURISTICDANGER;
    case -4:
        return XACT_E_NOTRANSACTION;
    case -3:
    case -7:
        return XACT_E_XA_RMERR;
    case -6:
        return XACT_E_XA_PROTO;
    case -8:
        return XACT_E_XA_DUPID;
    default:
        // XA_RB*: the branch was rolled back; XA_RETRY, XAER_INVAL,
        // XAER_OUTSIDE and any other code: the request did not succeed.
        if (xaCode >= 100 && xaCode <= 107)
            return XACT_E_ABORTED;
        return DTC_E_FAIL;
    }
}

int baseCheckDtcResult(DtcResult result, const char*, uint16_t messageNumber)
{
    if (result == DTC_S_OK)
        return 0;
    baseConnPostError(BASE_ERR_GENERAL, messageNumber);
    return 1;
}

// ---------------------------------------------------------------------------
// Enlistment.

VoStatus BaseConnection::enlistInDtc(void* transactionArgument)
{
    auto* transaction = static_cast<ITransaction*>(transactionArgument);
    // 1. A previous branch's outcome comes first; the call holds the
    // connection's lock, which the outcome's request needs.
    const uint32_t limit = static_cast<uint32_t>(keywords.number(BASE_KW_ENLISTRETRYTIMEOUT));
    for (uint32_t waited = 0; dtcState == BASE_DTC_ENLISTED && dtcActive != 0;) {
        if (waited >= limit) {
            basePostStdError(kIndexTransactionState);
            return VO_FAIL;
        }
        unlockConnection();
        bosSleep(100);
        lockConnection();
        waited += 100;
    }
    // 2. Nothing to leave.
    if (transaction == nullptr && dtcState == BASE_DTC_NONE && xaRmId == 0)
        return VO_OK;
    if (transaction == nullptr && dtcState == BASE_DTC_NONE && closingMark == 0)
        return VO_OK;
    BaseXaSwitch* xa = g_switch.load();
    char* info = nullptr;
    char* library = nullptr;
    std::size_t infoSize = 0;
    bool locked = false;
    auto fail = [&]() {
        if (locked)
            g_dtcLock.leave();
        baseConnPostError(BASE_ERR_GENERAL, MSG_DTC_FAILED);
        if (xaPipe != nullptr)
            xaPipe->Release();
        xaPipe = nullptr;
        freeTexts(info, library);
        dtcState = BASE_DTC_NONE;
        dtcActive = 0;
        pendingXaRmId = 0;
        return VO_FAIL;
    };
    auto closeRm = [&]() {
        if (xa != nullptr && info != nullptr)
            xa->xaClose(info, xaRmId != 0 ? xaRmId : pendingXaRmId, BASE_TMNOFLAGS);
        if (rmCookie != 0 && xaPipe != nullptr)
            xaPipe->ReleaseRMCookie(rmCookie, 1);
        rmCookie = 0;
        xaRmId = 0;
    };
    // 3. The coordinator's library.
    if (!loadDtcLibrary()) {
        baseConnPostError(BASE_ERR_GENERAL, MSG_DTC_LIBRARY);
        return fail();
    }
    // 4. The id this enlistment opens a resource manager with, when it
    // opens one: taken under the DTC lock with the xa_info built from it.
    if (transaction != nullptr) {
        dtcTransaction = transaction;
        locked = g_dtcLock.enter();
        if (xaRmId == 0)
            pendingXaRmId = static_cast<int32_t>(++g_rmIdCounter);
    }
    // 5. The open string and the library.
    if (GetXAStr(&info, &library, &infoSize) != VO_OK || info == nullptr || library == nullptr) {
        if (locked)
            g_dtcLock.leave();
        freeTexts(info, library);
        basePostStdError(BASE_ERR_NOT_IMPLEMENTED);
        dtcState = BASE_DTC_NONE;
        pendingXaRmId = 0;
        return VO_FAIL;
    }
    // 6. The resource manager, opened once per connection.
    if (xaRmId == 0 && dtcState == BASE_DTC_NONE && transaction != nullptr) {
        if (xaPipe == nullptr &&
            (g_getManager(nullptr, nullptr, IID_IDtcToXaHelperSinglePipe, 0, 0, nullptr,
                          reinterpret_cast<void**>(&xaPipe)) != DTC_S_OK ||
             xaPipe == nullptr)) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_DTC_LIBRARY);
            return fail();
        }
        if (!loadXaSwitch(library))
            return fail();
        xa = g_switch.load();
        if (xaEnlist() != VO_OK)
            return fail();
        if (xa->xaOpen(info, pendingXaRmId, BASE_TMNOFLAGS) != 0) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_XA_OPEN);
            return fail();
        }
        xaRmId = pendingXaRmId;
        pendingXaRmId = 0;
        if (locked) {
            g_dtcLock.leave();
            locked = false;
        }
        if (passXaInfoToDtc(info, infoSize) != VO_OK) {
            closeRm();
            return fail();
        }
        if (baseCheckDtcResult(xaPipe->XARMCreate(info, library, &rmCookie), "XARMCreate", MSG_RM_CREATE) != 0) {
            rmCookie = 0;
            closeRm();
            return fail();
        }
    } else if (locked) {
        // 7. The resource manager is open: enlisting goes on.
        g_dtcLock.leave();
        locked = false;
        pendingXaRmId = 0;
    }
    if (transaction != nullptr) {
        // 8. Statements start afresh in the branch.
        {
            VoLockGuard hold(listLock);
            for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement)
                if (s->resetStatement(1, 0) != VO_OK) {
                    closeRm();
                    return fail();
                }
        }
        std::memset(&xaBranchId, 0, sizeof xaBranchId);
        if (baseCheckDtcResult(xaPipe->ConvertTridToXID(transaction, rmCookie, &xaBranchId), "ConvertTridToXID",
                               MSG_CONVERT_TRID) != 0) {
            closeRm();
            return fail();
        }
        // 9. The branch starts on the connection's session.
        if (xa->xaStart(&xaBranchId, xaRmId, BASE_TMNOFLAGS) != 0) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_XA_START);
            closeRm();
            return fail();
        }
        if (transactionResource == nullptr)
            transactionResource = createTransactionResource();
        ITransactionEnlistmentAsync* enlistment = nullptr;
        if (transactionResource == nullptr ||
            xaPipe->EnlistWithRM(rmCookie, transaction, transactionResource, &enlistment) != DTC_S_OK ||
            enlistment == nullptr) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_ENLIST_WITH_RM);
            xa->xaEnd(&xaBranchId, xaRmId, BASE_TMSUCCESS);
            closeRm();
            return fail();
        }
        dtcEnlistment = enlistment;
        transactionResource->setEnlistment(enlistment);
        if (closeXaAfterEnlist() != VO_OK) {
            closeRm();
            return fail();
        }
        dtcActive = 1;
        dtcState = BASE_DTC_ENLISTED;
        freeTexts(info, library);
        return VO_OK;
    }
    // 10. Leave the transaction.
    if (dtcEnlistment != nullptr) {
        dtcEnlistment->Release();
        dtcEnlistment = nullptr;
    }
    if (xaUnEnlist() != VO_OK)
        return fail();
    if (closingMark != 0 && xaRmId != 0) {
        if (xa != nullptr && xa->xaClose(info, xaRmId, BASE_TMNOFLAGS) != 0) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_XA_CLOSE);
            closeRm();
            return fail();
        }
        if (xaPipe != nullptr && rmCookie != 0)
            xaPipe->ReleaseRMCookie(rmCookie, 1);
    }
    dtcState = BASE_DTC_NONE;
    dtcActive = 0;
    std::memset(&xaBranchId, 0, sizeof xaBranchId);
    if (closingMark != 0) {
        closingMark = 0;
        xaRmId = 0;
        rmCookie = 0;
        if (xaPipe != nullptr)
            xaPipe->Release();
        xaPipe = nullptr;
    }
    freeTexts(info, library);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The resource object.

BaseITransactionResourceAsync::BaseITransactionResourceAsync(BaseConnection* connection) : m_connection(connection) {}

BaseITransactionResourceAsync::~BaseITransactionResourceAsync()
{
    if (m_enlistment != nullptr)
        m_enlistment->Release();
}

void BaseITransactionResourceAsync::setEnlistment(ITransactionEnlistmentAsync* enlistment)
{
    std::lock_guard<std::mutex> hold(m_attach);
    if (enlistment != nullptr)
        enlistment->AddRef();
    if (m_enlistment != nullptr)
        m_enlistment->Release();
    m_enlistment = enlistment;
}

DtcResult BaseITransactionResourceAsync::QueryInterface(const DtcGuid& iid, void** out)
{
    if (out == nullptr)
        return DTC_E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown))
        return DTC_E_NOINTERFACE;
    *out = static_cast<ITransactionResourceAsync*>(this);
    AddRef();
    return DTC_S_OK;
}

uint32_t BaseITransactionResourceAsync::AddRef()
{
    return ++m_count;
}

uint32_t BaseITransactionResourceAsync::Release()
{
    const uint32_t n = --m_count;
    if (n == 0)
        delete this;
    return n;
}

void BaseITransactionResourceAsync::detach()
{
    std::lock_guard<std::mutex> hold(m_attach);
    m_connection = nullptr;
}

void BaseITransactionResourceAsync::takeLock()
{
    // The branch holds the lock once, from its first request to its
    // outcome. The wait for it runs outside the attach lock: the call that
    // holds the connection's lock may be the disconnect that detaches.
    BaseConnection* c = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_attach);
        if (m_lockHeld.load())
            return;
        c = m_connection;
    }
    if (c == nullptr)
        return;
    c->lockConnection();
    m_lockHeld.store(true);
}

void BaseITransactionResourceAsync::releaseLock(BaseConnection* c)
{
    if (m_lockHeld.exchange(false))
        c->unlockConnection();
}

void BaseITransactionResourceAsync::endBranch(BaseConnection* c)
{
    c->dtcActive = 0;
    c->onDtcTransactionEnd(m_lastXaCode);
    releaseLock(c);
}

DtcResult BaseITransactionResourceAsync::startRequest(int kind)
{
    // The request thread keeps the object alive until it is done.
    AddRef();
    std::thread t;
    try {
        t = std::thread([this, kind] {
            runRequest(kind);
            Release();
        });
    } catch (...) {
        // No thread: the request is answered as failed and the lock given back.
        Release();
        std::lock_guard<std::mutex> hold(m_attach);
        if (m_connection != nullptr)
            releaseLock(m_connection);
        return DTC_E_UNEXPECTED;
    }
    t.detach();
    return DTC_S_OK;
}

DtcResult BaseITransactionResourceAsync::PrepareRequest(int, uint32_t, int, int singlePhase)
{
    takeLock();
    m_singlePhase = singlePhase;
    return startRequest(REQUEST_PREPARE);
}

DtcResult BaseITransactionResourceAsync::CommitRequest(uint32_t, void*)
{
    return startRequest(REQUEST_COMMIT);
}

DtcResult BaseITransactionResourceAsync::AbortRequest(void*, int, void*)
{
    takeLock();
    return startRequest(REQUEST_ABORT);
}

DtcResult BaseITransactionResourceAsync::TMDown()
{
    return DTC_S_OK;
}

void BaseITransactionResourceAsync::runRequest(int kind)
{
    std::lock_guard<std::mutex> hold(m_attach);
    BaseConnection* c = m_connection;
    BaseXaSwitch* xa = g_switch.load();
    ITransactionEnlistmentAsync* enlistment = m_enlistment;
    if (c == nullptr || xa == nullptr || enlistment == nullptr) {
        // The connection is gone or never enlisted: nothing can be done.
        if (enlistment != nullptr) {
            if (kind == REQUEST_PREPARE)
                enlistment->PrepareRequestDone(DTC_E_UNEXPECTED, nullptr, nullptr);
            else if (kind == REQUEST_COMMIT)
                enlistment->CommitRequestDone(DTC_E_UNEXPECTED);
            else
                enlistment->AbortRequestDone(DTC_E_UNEXPECTED);
        }
        return;
    }
    DtcXid xid = c->xaBranchId;
    const int rmid = c->xaRmId;
    int code = 0;
    switch (kind) {
    case REQUEST_PREPARE:
        code = xa->xaEnd(&xid, rmid, BASE_TMSUCCESS);
        // A branch that could not be ended is not prepared.
        if (code == 0 && m_singlePhase == 0)
            code = xa->xaPrepare(&xid, rmid, BASE_TMNOFLAGS);
        m_lastXaCode = static_cast<int16_t>(code);
        enlistment->PrepareRequestDone(baseXaResultToHresult(code), nullptr, nullptr);
        // A read-only branch has ended; any other keeps the lock until its
        // commit or abort (a refused prepare ends in an abort).
        if (code == BASE_XA_RDONLY)
            endBranch(c);
        return;
    case REQUEST_COMMIT: {
        DtcResult r = DTC_S_OK;
        if (m_lastXaCode != BASE_XA_RDONLY) {
            code = xa->xaCommit(&xid, rmid, m_singlePhase != 0 ? BASE_TMONEPHASE : BASE_TMNOFLAGS);
            m_lastXaCode = static_cast<int16_t>(code);
            r = baseXaResultToHresult(code);
        }
        enlistment->CommitRequestDone(r);
        endBranch(c);
        return;
    }
    default: {
        c->beforeDtcAbort();
        xa->xaEnd(&xid, rmid, BASE_TMSUCCESS);
        code = xa->xaRollback(&xid, rmid, BASE_TMNOFLAGS);
        m_lastXaCode = static_cast<int16_t>(code);
        enlistment->AbortRequestDone(baseXaResultToHresult(code));
        endBranch(c);
        return;
    }
    }
}
