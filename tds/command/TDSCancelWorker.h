// The query time-out worker of a session: one thread that watches each timed
// socket read and, when the read outlasts its time-out, sends an attention
// while the reading thread waits in its read.
#pragma once

#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "vo/VoObject.h"
#include "vo/os/VoThread.h"

#include <atomic>
#include <cstdint>

// Status bits of an attention packet: end of message and the attention
// flags.
constexpr uint8_t TDS_ATTENTION_STATUS = 0x07;

// Sends an attention on the session: a packet of type 6 without payload,
// from a buffer of its own under the packet layer's send lock, so it may run
// while another thread waits in a read of the same session; a broken
// connection found here is left to that reader (no reconnect from this
// call). While an attention is pending (sent, not yet acknowledged) none is
// sent again. 0, or -1 (dead session: 1302 posted; or the send failed).
int tdsSendAttention(TDSClientAPI& session);
// Reads and drops the reply up to the acknowledgement of a pending attention
// (the reading thread only), within TDS_ATTENTION_WAIT_SECONDS all told. 0 when none is pending or it was read; -1 when a read failed or
// timed out, the session then lost. The pending and timed-out flags are
// cleared either way.
int tdsReadPendingAcknowledgement(TDSClientAPI& session);
// A results or fetch answer of 1 whose reply has ended while an attention is
// pending: the acknowledgement, in a later message, is read before the
// answer is given. Answers rc, or -1 when that read failed.
class TDSCMDStatement;
int tdsAcknowledgeAfterReply(TDSClientAPI& session, TDSCMDStatement* command, int rc);
// The session's last request is the command's: its reply (or what is left
// of it) is what the wire holds. A reply read away for a request that then
// did not go (its wait ended by a deadline or a cancel) is not on the wire.
bool tdsCommandOwnsWire(TDSClientAPI& session, const TDSCMDStatement* command);
// Before a request of command: when the reply on the wire is another
// command's and has not ended (its rows cut by an attention, or more of it
// than the rows its block took), it is read to its end and dropped, and the
// session notes how it ended for that command's next read (which then reads
// nothing of it from the wire). The wait is bounded by the command's call
// deadline (its query time-out; the login's for login-time work): when it
// passes, that request gets its attention and its reply is read up to the
// acknowledgement, and the call fails with the time-out error (the session
// lost when no acknowledgement comes). A cancel of the waiting command from
// another thread sends that attention too. 0; -11 when the waiting command
// was cancelled (its request must not go); -1 when a read failed (the
// session is then lost) or the deadline passed.
int tdsEndOtherReply(TDSClientAPI& session, TDSCMDStatement* command);
// Before a read of the command's reply: a reply that a later request of the
// session has superseded is over, and nothing of it is read from the wire.
// Answers the command's replyCut (0 when the reply may be read), cleared,
// once the rows its block holds are taken; a reply lost with rows posts
// the unexpected-fetch error.
int tdsReplyCut(TDSClientAPI& session, TDSCMDStatement* command);

class TDSCancelWorkerThread : public TDSReadWatch {
public:
    enum State : int32_t { NOT_STARTED = 0, RUNNING = 1, UNUSABLE = 3 };
    static constexpr uint32_t MAX_WORDS = 32;
    // The only request: watch one read (word 0 the time-out in seconds,
    // word 1 the session, word 2 when given the wait in milliseconds: what
    // is left of the call's deadline).
    static constexpr uint32_t REQUEST_WATCH_READ = 0;

    explicit TDSCancelWorkerThread(TDSClientAPI* session);
    ~TDSCancelWorkerThread() override;
    TDSCancelWorkerThread(const TDSCancelWorkerThread&) = delete;
    TDSCancelWorkerThread& operator=(const TDSCancelWorkerThread&) = delete;

    // The command of the next watched read (not owned); without one the
    // worker does not wait.
    void setCommand(TDSCommandBase* command) override { m_command = command; }
    bool isRunning() const override { return m_state.load() == RUNNING; }
    // 0; -1 when unusable, already running or the thread cannot start.
    int start() override;
    // Hands the worker a request and waits until it took it. 0; -1 for more
    // than 32 words or when the worker does not run.
    int post(uint32_t request, uint32_t wordCount, const uintptr_t* words) override;
    // The reader's read finished in time (called under the time-out lock).
    void readDone() override;
    // Ends the thread and joins it; nothing when it is not running.
    void stop() override;

    State state() const { return m_state.load(); }

protected:
    // Cuts the timed-out read short. Runs on the worker thread, under the
    // session's time-out lock, while the reader waits in its socket read:
    // it may use the send side of the session only. The reader reads the
    // rest of the reply and its acknowledgement.
    virtual int cancelRead(TDSClientAPI& session, TDSCommandBase* command);

private:
    static uint32_t run(void* self);
    void watchRead(uint32_t seconds, TDSClientAPI* session, uint64_t waitMs);

    VoThread m_thread;
    VoCriticalSection m_lock;                 // held by the thread for each request, and by post
    VoBinarySemaphore* m_readDone = nullptr;  // reader to worker: the read finished in time
    uintptr_t m_words[MAX_WORDS] = {};
    uint32_t m_wordCount = 0;
    TDSCommandBase* m_command = nullptr;      // the reader's side
    TDSCommandBase* m_watched = nullptr;      // the request's, copied under the lock
    uint32_t m_request = REQUEST_WATCH_READ;
    std::atomic<State> m_state{NOT_STARTED};
    VoBinarySemaphore* m_work = nullptr;      // a request or the stop
    VoBinarySemaphore* m_started = nullptr;   // the thread runs
    VoBinarySemaphore* m_accepted = nullptr;  // the request was taken
    TDSClientAPI* m_session;
};
