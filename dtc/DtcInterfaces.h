// The transaction coordinator's interfaces, as C++ abstract classes with
// the operations of the coordinator's own (IUnknown, ITransaction,
// ITransactionDispenser, IDtcToXaHelperSinglePipe, ITransactionResourceAsync,
// ITransactionEnlistmentAsync), and the entry point of the coordinator's
// library, DtcGetTransactionManager. The project's in-process coordinator
// (libwdasedtc.so) implements them; the driver and applications call them.
#pragma once

#include <atomic>
#include <cstdint>

using DtcResult = int32_t;

constexpr DtcResult DTC_S_OK = 0;
constexpr DtcResult DTC_E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr DtcResult DTC_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr DtcResult DTC_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr DtcResult DTC_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr DtcResult XACT_S_READONLY = 0x0004D002;
constexpr DtcResult XACT_E_ABORTED = static_cast<int32_t>(0x8004D019u);
constexpr DtcResult XACT_E_HEURISTICABORT = static_cast<int32_t>(0x8004D004u);
constexpr DtcResult XACT_E_HEURISTICCOMMIT = static_cast<int32_t>(0x8004D005u);
constexpr DtcResult XACT_E_HEURISTICDAMAGE = static_cast<int32_t>(0x8004D006u);
constexpr DtcResult XACT_E_HEURISTICDANGER = static_cast<int32_t>(0x8004D007u);
constexpr DtcResult XACT_E_NOTRANSACTION = static_cast<int32_t>(0x8004D00Eu);
constexpr DtcResult XACT_E_XA_RMERR = static_cast<int32_t>(0x8004D106u);
constexpr DtcResult XACT_E_XA_PROTO = static_cast<int32_t>(0x8004D105u);
constexpr DtcResult XACT_E_XA_DUPID = static_cast<int32_t>(0x8004D10Bu);
constexpr DtcResult XACT_E_TIMEOUT = static_cast<int32_t>(0x8004D01Cu);

inline bool dtcFailed(DtcResult r) { return r < 0; }

struct DtcGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
inline bool operator==(const DtcGuid& a, const DtcGuid& b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

constexpr DtcGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr DtcGuid IID_ITransactionDispenser = {0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
constexpr DtcGuid IID_IDtcToXaHelperSinglePipe = {0x47ED4971, 0x53B3, 0x11D1, {0xBB, 0xB9, 0x00, 0xC0, 0x4F, 0xD6, 0x58, 0xF6}};

// The X/Open XID as the coordinator hands it out, in the platform's layout
// (`long` fields, as the XA switch takes it).
struct DtcXid {
    long formatID;
    long gtridLength;
    long bqualLength;
    char data[128];
};
// The switch's entries hand this XID to the driver's, which reads it in the
// X/Open layout: three longs and 128 bytes, no padding.
static_assert(sizeof(DtcXid) == 3 * sizeof(long) + 128, "the X/Open XID has no padding");

class IDtcUnknown {
public:
    virtual DtcResult QueryInterface(const DtcGuid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IDtcUnknown() = default;
};

class ITransaction : public IDtcUnknown {
public:
    virtual DtcResult Commit(int retaining, uint32_t commitFlags, uint32_t rmFlags) = 0;
    virtual DtcResult Abort(void* reason, int retaining, int async) = 0;
    // The transaction's unit-of-work id (16 bytes).
    virtual DtcResult GetTransactionInfo(uint8_t uow[16]) = 0;

protected:
    ~ITransaction() = default;
};

class ITransactionDispenser : public IDtcUnknown {
public:
    virtual DtcResult GetOptionsObject(void** options) = 0;
    virtual DtcResult BeginTransaction(IDtcUnknown* outer, int32_t isolation, uint32_t isolationFlags, void* options,
                                       ITransaction** out) = 0;

protected:
    ~ITransactionDispenser() = default;
};

class ITransactionEnlistmentAsync : public IDtcUnknown {
public:
    virtual DtcResult PrepareRequestDone(DtcResult result, void* moniker, void* reason) = 0;
    virtual DtcResult CommitRequestDone(DtcResult result) = 0;
    virtual DtcResult AbortRequestDone(DtcResult result) = 0;

protected:
    ~ITransactionEnlistmentAsync() = default;
};

class ITransactionResourceAsync : public IDtcUnknown {
public:
    virtual DtcResult PrepareRequest(int retaining, uint32_t rmFlags, int wantMoniker, int singlePhase) = 0;
    virtual DtcResult CommitRequest(uint32_t rmFlags, void* newUnitOfWork) = 0;
    virtual DtcResult AbortRequest(void* reason, int retaining, void* newUnitOfWork) = 0;
    virtual DtcResult TMDown() = 0;

protected:
    ~ITransactionResourceAsync() = default;
};

class IDtcToXaHelperSinglePipe : public IDtcUnknown {
public:
    virtual DtcResult XARMCreate(const char* xaInfo, const char* xaLibrary, uint32_t* rmCookie) = 0;
    virtual DtcResult ConvertTridToXID(ITransaction* transaction, uint32_t rmCookie, DtcXid* xid) = 0;
    virtual DtcResult EnlistWithRM(uint32_t rmCookie, ITransaction* transaction, ITransactionResourceAsync* resource,
                                   ITransactionEnlistmentAsync** enlistment) = 0;
    virtual void ReleaseRMCookie(uint32_t rmCookie, int normal) = 0;

protected:
    ~IDtcToXaHelperSinglePipe() = default;
};

// A reference-counted object that answers IUnknown only and deletes itself
// with its last reference; Base is one of the interfaces above.
template <typename Base>
class DtcRefCounted : public Base {
public:
    DtcResult QueryInterface(const DtcGuid& iid, void** out) override
    {
        if (out == nullptr)
            return DTC_E_INVALIDARG;
        *out = nullptr;
        if (!(iid == IID_IUnknown))
            return DTC_E_NOINTERFACE;
        *out = static_cast<Base*>(this);
        this->AddRef();
        return DTC_S_OK;
    }
    uint32_t AddRef() override { return m_count.fetch_add(1) + 1; }
    uint32_t Release() override
    {
        const uint32_t n = m_count.fetch_sub(1) - 1;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~DtcRefCounted() = default;

private:
    std::atomic<uint32_t> m_count{1};
};

// The coordinator library's entry point (host and manager names unused).
using DtcGetTransactionManagerFn = DtcResult (*)(const char* host, const char* managerName, const DtcGuid& iid,
                                                 uint32_t reserved1, uint16_t reserved2, void* reserved3, void** out);
extern "C" DtcResult DtcGetTransactionManager(const char* host, const char* managerName, const DtcGuid& iid,
                                              uint32_t reserved1, uint16_t reserved2, void* reserved3, void** out);
