// The in-process transaction coordinator: a dispenser of transactions and
// the XA helper pipe through which resource managers enlist. Committing a
// transaction asks each enlisted resource to prepare, then to commit (or,
// when one refused, to abort), each request made on a short-lived thread of
// the coordinator's own, and waits for the answers. A transaction with one
// resource is prepared single-phase and then committed.
#include "dtc/DtcInterfaces.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs two-phase commit within one process. A caller gets the one Manager through
// DtcGetTransactionManager, begins a Transaction and registers a resource manager, which yields a
// cookie. With that cookie it builds an XID and enlists a resource, which adds an Enlistment to
// the transaction. Commit and Abort take the list out of the transaction, send requests to the
// resources, and block until each answer comes back through the enlistment or the wait runs out.
// Enlisting has to come before Commit or Abort, since they work on the list as it stands at that
// moment.
#define DTC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// How long the coordinator waits for one answer of a resource.
constexpr auto kAnswerWait = std::chrono::seconds(60);
// The format id of the XIDs this coordinator hands out.
constexpr int32_t kFormatId = 0x57445443;

// Carries a resource's answers from whatever thread reports them to the thread that waits. The
// index is the kind of request: 0 prepare, 1 commit, 2 abort. Nothing resets a kind, so one
// enlistment serves one round of requests.
class Enlistment final : public DtcRefCounted<ITransactionEnlistmentAsync> {
public:
    explicit Enlistment(ITransactionResourceAsync* resource, uint32_t cookie) : resource(resource), cookie(cookie)
    {
        // Keeps the resource alive until the destructor gives this reference back, even if the
        // caller drops its own first.
        resource->AddRef();
    }
    DtcResult PrepareRequestDone(DtcResult result, void*, void*) override { return answer(0, result); }
    DtcResult CommitRequestDone(DtcResult result) override { return answer(1, result); }
    DtcResult AbortRequestDone(DtcResult result) override { return answer(2, result); }

    // Waits for the answer of a request kind; false when none came in time.
    bool wait(int kind, DtcResult* result)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate reads the stored flag, so an answer given before the wait began, for
        // instance from inside the request call, is still seen.
        if (!m_done.wait_for(hold, kAnswerWait, [&] { return m_answered[kind]; }))
            return false;
        *result = m_result[kind];
        return true;
    }

    ITransactionResourceAsync* resource;
    uint32_t cookie;

private:
    ~Enlistment() override { resource->Release(); }
    DtcResult answer(int kind, DtcResult result)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answered[kind] = true;
        m_result[kind] = result;
        m_done.notify_all();
        return DTC_S_OK;
    }
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_answered[3] = {};
    DtcResult m_result[3] = {};
};

// Runs one request on a thread of the coordinator's own.
template <typename F>
void onOwnThread(F request)
{
    std::thread t(request);
    // The join keeps the lambdas' by-reference captures valid. It also means the request call has
    // returned before the time limit for its answer starts to run.
    t.join();
}

class Transaction final : public DtcRefCounted<ITransaction> {
public:
    Transaction()
    {
        static std::atomic<uint32_t> counter{0};
        const uint32_t n = ++counter;
        const uint32_t pid = static_cast<uint32_t>(getpid());
        const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // Bytes 0-3 hold the process id, 4-7 the counter and 8-15 the clock, in the machine's byte
        // order. The counter keeps transactions of one process apart even on the same clock tick.
        std::memcpy(m_uow, &pid, 4);
        std::memcpy(m_uow + 4, &n, 4);
        std::memcpy(m_uow + 8, &now, 8);
    }
    DtcResult GetTransactionInfo(uint8_t uow[16]) override
    {
        std::memcpy(uow, m_uow, 16);
        return DTC_S_OK;
    }
    DtcResult Commit(int, uint32_t, uint32_t) override
    {
        // Taking the list empties the transaction, so a second Commit or a later Abort finds
        // nobody to ask and returns DTC_S_OK.
        std::vector<Enlistment*> list = take();
        if (list.empty())
            return DTC_S_OK;
        const int singlePhase = list.size() == 1 ? 1 : 0;
        std::vector<DtcResult> prepared(list.size(), DTC_E_FAIL);
        bool all = true;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Enlistment* e = list[i];
            onOwnThread([&] { e->resource->PrepareRequest(0, 0, 0, singlePhase); });
            // A missing answer leaves DTC_E_FAIL in place and counts as a refusal. With answers
            // DTC_S_OK, DTC_E_FAIL and XACT_S_READONLY, the first two resources get AbortRequest,
            // the third gets nothing, and Commit returns XACT_E_ABORTED.
            if (!e->wait(0, &prepared[i]) || dtcFailed(prepared[i]))
                all = false;
        }
        DtcResult outcome = DTC_S_OK;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Enlistment* e = list[i];
            if (prepared[i] == XACT_S_READONLY)
                continue;
            DtcResult r = DTC_E_FAIL;
            if (all) {
                onOwnThread([&] { e->resource->CommitRequest(0, nullptr); });
                // Other resources may have committed already, so there is no way back to an abort:
                // the loop still commits the rest and reports the mixed result.
                if (!e->wait(1, &r) || dtcFailed(r))
                    outcome = XACT_E_HEURISTICDAMAGE;
            } else {
                onOwnThread([&] { e->resource->AbortRequest(nullptr, 0, nullptr); });
                e->wait(2, &r);
                outcome = XACT_E_ABORTED;
            }
        }
        release(list);
        return outcome;
    }
    DtcResult Abort(void*, int, int) override
    {
        std::vector<Enlistment*> list = take();
        for (Enlistment* e : list) {
            DtcResult r = DTC_E_FAIL;
            onOwnThread([&] { e->resource->AbortRequest(nullptr, 0, nullptr); });
            e->wait(2, &r);
        }
        release(list);
        return DTC_S_OK;
    }
    void enlist(Enlistment* e)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // This reference belongs to the transaction; release() gives it back.
        e->AddRef();
        m_enlisted.push_back(e);
    }

private:
    ~Transaction() override
    {
        release(m_enlisted);
    }
    std::vector<Enlistment*> take()
    {
        // The swap under the lock hands each enlistment to a single caller if Commit and Abort
        // race, and the requests then run without the lock held.
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<Enlistment*> list;
        list.swap(m_enlisted);
        return list;
    }
    static void release(std::vector<Enlistment*>& list)
    {
        for (Enlistment* e : list)
            e->Release();
        list.clear();
    }
    std::mutex m_mutex;
    std::vector<Enlistment*> m_enlisted;
    uint8_t m_uow[16] = {};
};

// The coordinator: one per process, never freed.
class Manager final : public ITransactionDispenser, public IDtcToXaHelperSinglePipe {
public:
    DtcResult QueryInterface(const DtcGuid& iid, void** out) override
    {
        if (out == nullptr)
            return DTC_E_INVALIDARG;
        *out = nullptr;
        // The two interfaces are separate base subobjects, so each cast must select the matching
        // one. IUnknown shares the dispenser's pointer.
        if (iid == IID_ITransactionDispenser || iid == IID_IUnknown)
            *out = static_cast<ITransactionDispenser*>(this);
        else if (iid == IID_IDtcToXaHelperSinglePipe)
            *out = static_cast<IDtcToXaHelperSinglePipe*>(this);
        else
            return DTC_E_NOINTERFACE;
        return DTC_S_OK;
    }
    // The counts are fixed because the object is never deleted, which is also why QueryInterface
    // adds no reference.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    DtcResult GetOptionsObject(void** options) override
    {
        if (options != nullptr)
            *options = nullptr;
        return DTC_E_NOINTERFACE;
    }
    DtcResult BeginTransaction(IDtcUnknown*, int32_t, uint32_t, void*, ITransaction** out) override
    {
        if (out == nullptr)
            return DTC_E_INVALIDARG;
        *out = new Transaction();
        return DTC_S_OK;
    }

    DtcResult XARMCreate(const char* xaInfo, const char* xaLibrary, uint32_t* rmCookie) override
    {
        if (xaInfo == nullptr || xaLibrary == nullptr || rmCookie == nullptr)
            return DTC_E_INVALIDARG;
        std::lock_guard<std::mutex> hold(m_mutex);
        *rmCookie = ++m_lastCookie;
        m_live.push_back(*rmCookie);
        return DTC_S_OK;
    }
    DtcResult ConvertTridToXID(ITransaction* transaction, uint32_t rmCookie, DtcXid* xid) override
    {
        if (transaction == nullptr || xid == nullptr || !live(rmCookie))
            return DTC_E_INVALIDARG;
        // The gtrid is the transaction's unit of work; each resource
        // manager gets a branch of its own.
        std::memset(xid, 0, sizeof *xid);
        xid->formatID = kFormatId;
        xid->gtridLength = 16;
        xid->bqualLength = 4;
        uint8_t uow[16];
        transaction->GetTransactionInfo(uow);
        std::memcpy(xid->data, uow, 16);
        // The branch part is the cookie, high byte first: cookie 0x00000102 puts 0, 0, 1, 2 into
        // data[16] to data[19].
        for (int i = 0; i < 4; ++i)
            xid->data[16 + i] = static_cast<char>(rmCookie >> (24 - 8 * i));
        return DTC_S_OK;
    }
    DtcResult EnlistWithRM(uint32_t rmCookie, ITransaction* transaction, ITransactionResourceAsync* resource,
                           ITransactionEnlistmentAsync** enlistment) override
    {
        if (transaction == nullptr || resource == nullptr || enlistment == nullptr || !live(rmCookie))
            return DTC_E_INVALIDARG;
        // Only this coordinator's transactions can be enlisted in.
        auto* t = static_cast<Transaction*>(transaction);
        // The initial reference goes to the caller through *enlistment, and the caller has to
        // release it.
        auto* e = new Enlistment(resource, rmCookie);
        t->enlist(e);
        *enlistment = e;
        return DTC_S_OK;
    }
    void ReleaseRMCookie(uint32_t rmCookie, int) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // An unknown cookie is ignored. Once removed, a cookie is refused by ConvertTridToXID and
        // EnlistWithRM, while enlistments already made stay.
        for (std::size_t i = 0; i < m_live.size(); ++i)
            if (m_live[i] == rmCookie) {
                m_live.erase(m_live.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }

private:
    bool live(uint32_t cookie)
    {
        // The mutex is not recursive, so a caller must not hold it here.
        std::lock_guard<std::mutex> hold(m_mutex);
        for (uint32_t c : m_live)
            if (c == cookie)
                return true;
        return false;
    }
    std::mutex m_mutex;
    uint32_t m_lastCookie = 0;
    std::vector<uint32_t> m_live;
};

Manager& manager()
{
    static Manager* m = new Manager();
    return *m;
}

} // namespace

DTC_EXPORT DtcResult DtcGetTransactionManager(const char*, const char*, const DtcGuid& iid, uint32_t, uint16_t, void*,
                                              void** out)
{
    return manager().QueryInterface(iid, out);
}
