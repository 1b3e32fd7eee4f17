// The query time-out worker: its thread, the hand-offs with the reading
// thread, and the attention it sends when a read outlasts its time-out.
#include "tds/command/TDSCancelWorker.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"

#include <cstdint>

int tdsSendAttention(TDSClientAPI& session)
{
    if (session.checkAlive() != 0)
        return -1;
    VoLockGuard hold(session.timeoutLock);
    // One attention until its acknowledgement has been read.
    if (session.attentionPending != 0)
        return 0;
    if (session.communication().sendAttention() != 0)
        return -1;
    session.markAttentionSent();
    return 0;
}

TDSCancelWorkerThread::TDSCancelWorkerThread(TDSClientAPI* session) : m_session(session)
{
    m_readDone = new VoBinarySemaphore(false);
    m_work = new VoBinarySemaphore(false);
    m_started = new VoBinarySemaphore(false);
    m_accepted = new VoBinarySemaphore(false);
    if (m_readDone == nullptr || m_work == nullptr || m_started == nullptr || m_accepted == nullptr)
        m_state = UNUSABLE;
}

TDSCancelWorkerThread::~TDSCancelWorkerThread()
{
    if (m_state.load() != UNUSABLE)
        stop();
    delete m_readDone;
    delete m_work;
    delete m_started;
    delete m_accepted;
}

int TDSCancelWorkerThread::start()
{
    State s = m_state.load();
    if (s == UNUSABLE || s == RUNNING)
        return -1;
    if (m_thread.start(&TDSCancelWorkerThread::run, this) != 0)
        return -1;
    m_started->acquire();
    m_state = RUNNING;
    return 0;
}

int TDSCancelWorkerThread::post(uint32_t request, uint32_t wordCount, const uintptr_t* words)
{
    if (wordCount > MAX_WORDS || (wordCount != 0 && words == nullptr))
        return -1;
    // A request to a thread that does not run would never be taken.
    if (m_state.load() != RUNNING)
        return -1;
    {
        VoLockGuard hold(m_lock);
        for (uint32_t i = 0; i < wordCount; ++i)
            m_words[i] = words[i];
        m_wordCount = wordCount;
        m_request = request;
        m_watched = m_command;
        m_work->release();
    }
    m_accepted->acquire();
    return 0;
}

void TDSCancelWorkerThread::readDone()
{
    m_readDone->release();
}

void TDSCancelWorkerThread::stop()
{
    State s = m_state.load();
    if (s == NOT_STARTED || s == UNUSABLE)
        return;
    m_state = NOT_STARTED;
    m_thread.requestExit();
    m_readDone->release(); // a watch under way ends at once
    m_work->release();
    m_thread.join();
}

uint32_t TDSCancelWorkerThread::run(void* self)
{
    auto* w = static_cast<TDSCancelWorkerThread*>(self);
    w->m_started->release();
    for (;;) {
        w->m_work->acquire();
        w->m_lock.enter();
        if (w->m_thread.exitRequested()) {
            w->m_lock.leave();
            return 0;
        }
        if (w->m_request == REQUEST_WATCH_READ)
            w->watchRead(static_cast<uint32_t>(w->m_words[0]), reinterpret_cast<TDSClientAPI*>(w->m_words[1]),
                         w->m_wordCount > 2 ? static_cast<uint64_t>(w->m_words[2]) : 0);
        w->m_lock.leave();
    }
}

void TDSCancelWorkerThread::watchRead(uint32_t seconds, TDSClientAPI* session, uint64_t waitMs)
{
    if (session == nullptr)
        session = m_session;
    {
        VoLockGuard hold(session->timeoutLock);
        session->workerWaitExpired = 0;
        // A release left by an earlier read (one that was not waited for)
        // must not end this watch: the reader of this one is still in post.
        m_readDone->tryAcquire();
    }
    TDSCommandBase* command = m_watched;
    m_accepted->release();
    // No command, or no time-out (a zero wait would cancel every read).
    if (command == nullptr || seconds == 0)
        return;
    // What is left of the call's deadline when the reader gave it, else the
    // time-out whole.
    const uint64_t ms = waitMs != 0 ? waitMs : static_cast<uint64_t>(seconds) * 1000u;
    if (m_readDone->tryAcquireFor(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms)))
        return;
    VoLockGuard hold(session->timeoutLock);
    session->workerWaitExpired = 1;
    if (session->reading != 0 && !m_thread.exitRequested()) {
        // The reader is inside its socket read and stays there while this
        // lock is held: the socket and the state word are not changing.
        session->timedOut = 1;
        if (cancelRead(*session, command) == 0)
            session->attentionSent = 1;
    } else {
        // The read ended between the wait and the lock and released the
        // semaphore: take that release now.
        m_readDone->tryAcquire();
    }
}

int TDSCancelWorkerThread::cancelRead(TDSClientAPI& session, TDSCommandBase*)
{
    // Only the attention is sent (the reader reads the acknowledgement);
    // nothing of the session is written but the flags under the time-out
    // lock, which the caller holds. A dead session or a pending attention
    // sends nothing.
    if ((session.state & TDS_STATE_DEAD) != 0)
        return -1;
    if (session.attentionPending != 0)
        return 0;
    if (session.communication().sendAttention() != 0)
        return -1;
    session.markAttentionSent();
    return 0;
}
