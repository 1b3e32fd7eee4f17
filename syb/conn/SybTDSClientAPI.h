// The driver's TDS session (SybTDSClientAPI): the protocol session of a
// SybConnection, which copies the connection's login values into it and
// reports its errors and server messages on the calling thread's list.
#pragma once

#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"

class SybConnection;

// The bound of a connection call's requests (a transaction's end): one
// deadline for the whole call, from the connection's time-out
// (SQL_ATTR_CONNECTION_TIMEOUT; 0: none), met as a statement's query
// time-out is met: the attention, its acknowledgement, HYT00.
class SybCallBound : public TDSCommandOwner {
public:
    SybCallBound(TDSClientAPI* session, uint32_t seconds)
        : m_session(session), m_seconds(seconds),
          m_deadlineMs(seconds != 0 ? baseSocketClockMs() + static_cast<uint64_t>(seconds) * 1000u : 0)
    {
    }
    uint32_t queryTimeoutSeconds() const override { return m_seconds; }
    uint64_t queryDeadlineMs() override { return m_deadlineMs; }
    // A read that outlived the bound has returned: the request is ended on
    // the server, so that the session serves the next call.
    void queryTimedOut() override
    {
        if (command != nullptr)
            m_session->tdsCancel(command);
    }
    // The command the call's request runs on, while it runs.
    TDSCMDStatement* command = nullptr;

private:
    TDSClientAPI* m_session;
    uint32_t m_seconds;
    uint64_t m_deadlineMs;
};

// Puts a bound over every request of the session for its scope (a call
// that makes requests on statements' commands too).
class SybCallBoundScope {
public:
    SybCallBoundScope(TDSClientAPI* session, SybCallBound* bound) : m_session(session)
    {
        if (m_session != nullptr && bound->queryTimeoutSeconds() != 0)
            m_session->callBound.store(bound, std::memory_order_release);
        else
            m_session = nullptr;
    }
    ~SybCallBoundScope()
    {
        if (m_session != nullptr)
            m_session->callBound.store(nullptr, std::memory_order_release);
    }
    SybCallBoundScope(const SybCallBoundScope&) = delete;
    SybCallBoundScope& operator=(const SybCallBoundScope&) = delete;

private:
    TDSClientAPI* m_session;
};

class SybTDSClientAPI : public TDSClientAPI {
public:
    explicit SybTDSClientAPI(SybConnection* owner);
    ~SybTDSClientAPI() override;

    int initialize() override;
    // After an automatic reconnect: the statements lose their pending
    // results and the framework's failover sees a communication failure.
    int onConnectionDead() override;
    // Maps every record of the list (0 errors, 1 warnings) to a diagnostic.
    void handleServerMessages(int argument) override;
    // The server rolled back the open transaction: the connection's
    // transaction is closed.
    void onTransactionAborted() override;
    // Writes a packet size chosen by default back to the data source.
    int savePacketSize(int32_t setting) override;

    // Copies the connection's login values and addresses in; 0 or 1
    // (posted).
    int copyLoginSettings();

    SybConnection* owner;
    // The ODBC isolation level the session runs at: a fresh login's is the
    // server's default, read committed (SQL_TXN_READ_COMMITTED).
    uint32_t isolationInForce = 2;
};
