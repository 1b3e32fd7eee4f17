// The framework's distributed-transaction pieces: the XA code to coordinator
// result map, the resource object's interface answers, and a request that
// arrives after its connection was freed.
#include "base/api/BaseApi.h"
#include "base/conn/BaseDtc.h"
#include "base/baseconn.h"
#include "base/conn/BaseStubConnection.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Checks the XA result map by table, then follows the reference counts of a connection's
// transaction resource. The resource answers its requests through an enlistment, from another
// thread, so RecordingEnlistment stores the answer under a mutex and the test blocks in wait until
// it arrives. In the last test the resource outlives its connection because the test holds a
// second reference, standing in for the coordinator.
TEST(BaseDtc, XaCodesMapToTheCoordinatorsResults)
{
    const struct {
        int xa;
        DtcResult result;
    } cases[] = {
        {0, DTC_S_OK},
        {9, DTC_S_OK},                       // XA_NOMIGRATE
        {3, XACT_S_READONLY},
        {6, XACT_E_HEURISTICABORT},
        {7, XACT_E_HEURISTICCOMMIT},
        {5, XACT_E_HEURISTICDAMAGE},         // mixed
        {8, XACT_E_HEURISTICDANGER},         // hazard
        {100, XACT_E_ABORTED},               // XA_RBROLLBACK
        {104, XACT_E_ABORTED},
        {107, XACT_E_ABORTED},               // XA_RBTRANSIENT
        {4, DTC_E_FAIL},                     // XA_RETRY: not done
        {-4, XACT_E_NOTRANSACTION},
        {-3, XACT_E_XA_RMERR},
        {-7, XACT_E_XA_RMERR},
        {-6, XACT_E_XA_PROTO},
        {-8, XACT_E_XA_DUPID},
        {-5, DTC_E_FAIL},                    // XAER_INVAL
        {-9, DTC_E_FAIL},                    // XAER_OUTSIDE
        {-2, DTC_E_FAIL},
        {42, DTC_E_FAIL},                    // unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(baseXaResultToHresult(c.xa), c.result) << c.xa;
}

// An enlistment that records the coordinator's answers.
class RecordingEnlistment : public ITransactionEnlistmentAsync {
public:
    // The tests keep this object on the stack, so Release only lowers the count and does not
    // delete. The count starts at 1 for the test's own reference.
    DtcResult QueryInterface(const DtcGuid&, void**) override { return DTC_E_NOINTERFACE; }
    uint32_t AddRef() override { return ++count; }
    uint32_t Release() override { return --count; }
    DtcResult PrepareRequestDone(DtcResult r, void*, void*) override { return answer(r); }
    DtcResult CommitRequestDone(DtcResult r) override { return answer(r); }
    DtcResult AbortRequestDone(DtcResult r) override { return answer(r); }
    bool wait(DtcResult* r)
    {
        std::unique_lock<std::mutex> hold(m);
        // The predicate covers an answer that came before the wait began as well as spurious
        // wakeups. After ten seconds without one, wait returns false and leaves the caller's value
        // untouched.
        if (!done.wait_for(hold, std::chrono::seconds(10), [&] { return answered; }))
            return false;
        *r = result;
        return true;
    }
    uint32_t count = 1;

private:
    DtcResult answer(DtcResult r)
    {
        std::lock_guard<std::mutex> hold(m);
        result = r;
        answered = true;
        done.notify_all();
        return DTC_S_OK;
    }
    std::mutex m;
    std::condition_variable done;
    bool answered = false;
    DtcResult result = 0;
};

class BaseDtcResource : public FakeStatementTest {};

TEST_F(BaseDtcResource, AnswersOnlyIUnknown)
{
    BaseConnection* c = baseStubOf(dbc)->currentConnection;
    BaseITransactionResourceAsync* r = c->createTransactionResource();
    ASSERT_NE(r, nullptr);
    // Starts non-null so that the null seen after the refused interface proves the call cleared
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(r->QueryInterface(IID_IUnknown, nullptr), DTC_E_INVALIDARG);
    EXPECT_EQ(r->QueryInterface(IID_ITransactionDispenser, &out), DTC_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(r->QueryInterface(IID_IUnknown, &out), DTC_S_OK);
    EXPECT_EQ(out, static_cast<ITransactionResourceAsync*>(r));
    // The successful QueryInterface added a reference, so this release leaves the creator's one.
    // TMDown takes none away, and the release after it ends the object.
    EXPECT_EQ(r->Release(), 1u);
    EXPECT_EQ(r->TMDown(), DTC_S_OK);
    EXPECT_EQ(r->Release(), 0u);
}

TEST_F(BaseDtcResource, ARequestAfterTheConnectionWasFreedIsAnsweredAsFailed)
{
    BaseConnection* c = baseStubOf(dbc)->currentConnection;
    BaseITransactionResourceAsync* r = c->createTransactionResource();
    ASSERT_NE(r, nullptr);
    // The connection now owns the creation reference, and the AddRef below keeps the object alive
    // once the connection gives its own up.
    c->transactionResource = r;
    r->AddRef();  // the coordinator's reference
    RecordingEnlistment enlistment;
    r->setEnlistment(&enlistment);
    EXPECT_EQ(enlistment.count, 2u);
    // The application frees its connection while the coordinator still
    // holds the resource object.
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    // Gives the fixture a live handle again in place of the freed one.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // This success only says the request was accepted; its outcome reaches the enlistment later.
    EXPECT_EQ(r->AbortRequest(nullptr, 0, nullptr), DTC_S_OK);
    DtcResult answer = DTC_S_OK;
    ASSERT_TRUE(enlistment.wait(&answer));
    EXPECT_EQ(answer, DTC_E_UNEXPECTED);
    // The request thread lets go of its reference after answering.
    for (int i = 0; i < 200 && r->AddRef() > 2; ++i) {
        // AddRef serves as a probe of the count: 2 is the test's reference plus the probe, and 3
        // means the request thread still holds one. The probe is returned before each sleep, and
        // the polling lasts about one second at most.
        r->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Returns the probe left over when the loop ended on a count of 2; the next release is the
    // test's own.
    r->Release();
    EXPECT_EQ(r->Release(), 0u);
    // The dying resource gave back the reference that setEnlistment took.
    EXPECT_EQ(enlistment.count, 1u);
}

} // namespace
