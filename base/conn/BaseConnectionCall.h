// The call bracket of a connection operation, the one way the exports (and
// the pool and failover, when they connect or disconnect themselves) run it.
#pragma once

#include "base/baseconn.h"
#include "base/basestmt.h"

// An exception met inside an operation, posted on the calling thread's
// current list (the list of the call the operation runs in): no exception
// leaves a call bracket. Answers SQL_ERROR.
[[gnu::cold, gnu::noinline]] SQLRETURN baseCallThrew();

// An operation run so that no exception leaves it (baseCallThrew).
template <typename Operation>
SQLRETURN baseCaught(Operation&& operation)
{
    try {
        return operation();
    } catch (...) {
        return baseCallThrew();
    }
}

// Rule R: an operation that asks for a retry is called once more.
template <typename Call>
SQLRETURN baseRepeatR(Call&& call)
{
    SQLRETURN r = call();
    if (r == BASE_RETRY)
        r = call();
    return r;
}

// One try of a connection operation inside the call bracket: the entry
// (the lock of the thread model, the diagnostics, the driver's entry hook),
// the operation, which answers its status and has no exit of its own, and
// the exit.
template <typename Operation>
SQLRETURN baseConnectionTry(BaseConnection* c, uint16_t f, Operation& operation)
{
    if (c->enterConnectionCall(f) != VO_OK) [[unlikely]]
        return c->leaveConnectionCall(SQL_ERROR);
    return c->leaveConnectionCall(baseCaught([&] { return operation(c); }));
}

// A connect call counted on its connection, under the environment's list
// lock, from before its entry takes a lock until after its exit has left it.
// SQLEndTran on the environment holds that lock while it walks the list and
// passes a connection whose connect is under way: such a connection has no
// transaction to end yet, and its connect may switch the thread model (so the
// lock its calls take) while it runs, so the end's lock would not keep it out.
class BaseConnectUnderWay {
public:
    BaseConnectUnderWay(BaseConnection* c, uint16_t f)
    {
        if (f == SQL_API_SQLCONNECT || f == SQL_API_SQLDRIVERCONNECT || f == SQL_API_SQLBROWSECONNECT) [[unlikely]]
            begin(c);
    }
    ~BaseConnectUnderWay()
    {
        if (m_connection != nullptr) [[unlikely]]
            end();
    }
    BaseConnectUnderWay(const BaseConnectUnderWay&) = delete;
    BaseConnectUnderWay& operator=(const BaseConnectUnderWay&) = delete;

private:
    void begin(BaseConnection* c);
    void end();
    BaseConnection* m_connection = nullptr;
    BaseEnv* m_env = nullptr;
};

// The call counted in on the connection's gate for its whole span, so that
// a free from another thread waits for it or is refused (a call arriving
// while the connection is freed answers SQL_INVALID_HANDLE and touches
// nothing else), and one try. Under BaseRepeat::onRetryOrPoolNotice, an
// SQL_ERROR holding the failover notice on a connection just handed out by
// the pool is tried once more, after the pool's settings are undone, on the
// handle's current connection (after a failover, the replacement). The
// operation is called with the connection it runs on. A connection exit
// never asks for a retry (leaveConnectionCall). Counting out is the last
// thing the call does with the connection.
template <BaseRepeat Repeat = BaseRepeat::onRetry, typename Operation>
SQLRETURN baseConnectionCall(BaseConnection* c, uint16_t f, Operation&& operation)
{
    BaseCallGatePass pass(c->callGate);
    if (!pass.passed()) [[unlikely]]
        return SQL_INVALID_HANDLE;
    BaseConnectUnderWay connecting(c, f);
    SQLRETURN r = baseConnectionTry(c, f, operation);
    if constexpr (Repeat == BaseRepeat::onRetryOrPoolNotice) {
        if (r == SQL_ERROR && c->poolReuseRetry.load(std::memory_order_relaxed) == 1) [[unlikely]] {
            BaseStubConnection* stub = c->handle;
            if (stub == nullptr || !stub->diagnostics.hasErrorIndex(BASE_ERR_FAILOVER_NOTICE))
                return r;
            c->endPoolReuseRetry();
            BaseConnection* live = stub->currentConnection != nullptr ? stub->currentConnection : c;
            if (live == c)
                return baseConnectionTry(c, f, operation);
            BaseCallGatePass livePass(live->callGate);
            if (!livePass.passed())
                return SQL_INVALID_HANDLE;
            return baseConnectionTry(live, f, operation);
        }
    }
    return r;
}

// SQLDisconnect's operation in its bracket. A connection its workaround
// keeps connected answers at once, its diagnostics untouched.
inline SQLRETURN baseDisconnectCall(BaseConnection* c)
{
    if ((c->workarounds & BASE_WA_KEEP_CONNECTED) != 0)
        return SQL_SUCCESS;
    return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLDISCONNECT, [](BaseConnection* k) { return k->disconnect(); });
}
