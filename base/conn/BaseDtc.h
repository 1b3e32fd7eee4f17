// Distributed transactions of the framework: enlistment of a connection in
// a coordinator's transaction through the XA protocol, the resource object
// through which the coordinator asks the connection to prepare, commit or
// abort, and the XA switch those requests call.
#pragma once

#include "dtc/DtcInterfaces.h"
#include "vo/VoObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class BaseConnection;

// The X/Open switch record of the XA library, as its GetXaSwitch fills it
// (the platform's layout: `long` flags and version).
struct BaseXaSwitch {
    char name[32];
    long flags;
    long version;
    int (*xaOpen)(char*, int, long);
    int (*xaClose)(char*, int, long);
    int (*xaStart)(DtcXid*, int, long);
    int (*xaEnd)(DtcXid*, int, long);
    int (*xaRollback)(DtcXid*, int, long);
    int (*xaPrepare)(DtcXid*, int, long);
    int (*xaCommit)(DtcXid*, int, long);
    int (*xaRecover)(DtcXid*, long, int, long);
    int (*xaForget)(DtcXid*, int, long);
    int (*xaComplete)(int*, int*, int, long);
};

constexpr long BASE_TMNOFLAGS = 0;
constexpr long BASE_TMSUCCESS = 0x04000000L;
constexpr long BASE_TMONEPHASE = 0x40000000L;
constexpr int BASE_XA_RDONLY = 3;

// The process's XA switch (null until the first enlistment loaded it) and
// the counter of resource-manager ids.
BaseXaSwitch* baseXaSwitch();
uint32_t baseXaRmIdCounter();

// An XA return code as the coordinator's result.
DtcResult baseXaResultToHresult(int xaCode);
// A failed coordinator result posts error index 60 with the message: 1.
int baseCheckDtcResult(DtcResult result, const char* text, uint16_t messageNumber);

// The resource object of one connection. The connection holds one
// reference and the coordinator its own; it lives until the last goes, and
// the connection detaches it before it goes itself, so a late request
// answers a failure instead of touching a freed connection.
class BaseITransactionResourceAsync : public ITransactionResourceAsync, public VoObject {
public:
    explicit BaseITransactionResourceAsync(BaseConnection* connection);

    DtcResult QueryInterface(const DtcGuid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    DtcResult PrepareRequest(int retaining, uint32_t rmFlags, int wantMoniker, int singlePhase) override;
    DtcResult CommitRequest(uint32_t rmFlags, void* newUnitOfWork) override;
    DtcResult AbortRequest(void* reason, int retaining, void* newUnitOfWork) override;
    DtcResult TMDown() override;

    // Carries one request out (on the request thread).
    void runRequest(int kind);
    // The connection goes: waits for a running request, then forgets it.
    void detach();
    // The coordinator's enlistment of the current branch (a reference is
    // kept, so a late request can still be answered).
    void setEnlistment(ITransactionEnlistmentAsync* enlistment);
    // Whether the branch holds the connection's own lock (from its prepare
    // or abort until the outcome).
    bool holdsConnectionLock() const { return m_lockHeld.load(); }
    int16_t lastXaCode() const { return m_lastXaCode; }

private:
    ~BaseITransactionResourceAsync() override;
    DtcResult startRequest(int kind);
    void takeLock();
    void releaseLock(BaseConnection* c);
    void endBranch(BaseConnection* c);

    BaseConnection* m_connection;
    ITransactionEnlistmentAsync* m_enlistment = nullptr;
    std::atomic<uint32_t> m_count{1};
    int16_t m_lastXaCode = 0;
    int m_singlePhase = 0;
    std::atomic<bool> m_lockHeld{false};
    // Held while a request uses the connection; detach waits for it.
    std::mutex m_attach;
};
