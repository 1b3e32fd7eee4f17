// Cancelling a command with an attention: the queued tokens are dropped,
// the attention goes out first and the reply is read and dropped up to the
// server's acknowledgement; an acknowledgement still outstanding is read
// before anything else.
#include "tds/command/TDSCMDStatement.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/TDSErrorHandler.h"
#include "vo/net/VoSock.h"
#include "vo/os/VoThread.h"

#include <pthread.h>

namespace {

// Reads and drops reply messages until one acknowledges the attention.
// 0 at the acknowledgement; -1 when a read fails, or when the drain's
// deadline passed: a server that stopped answering, or one that goes on
// sending without ever acknowledging, does not hold the call.
int drainOnce(TDSCommunication& comm)
{
    for (;;) {
        if (comm.packetLength() == 0) {
            // Nothing of the next message is in yet: read its first byte.
            uint32_t got = 0;
            if (comm.readBytes(TDS_TIMEOUT_DEFAULT, 1, nullptr, &got, nullptr) != 0 || comm.packetLength() == 0)
                return TDS_FAIL;
        }
        const int rc = comm.skipToEndOfMessage();
        if (rc == TDS_CANCELLED)
            return 0;
        if (rc != 0)
            return TDS_FAIL;
    }
}

int drainToAcknowledgement(TDSCommunication& comm)
{
    if (comm.socket() == nullptr)
        return TDS_FAIL;
    // One deadline for the whole drain: each read waits for what is left
    // of it, so a server that trickles packets cannot stretch it.
    comm.setDrainDeadline(baseSocketClockMs() + TDS_ATTENTION_WAIT_SECONDS * 1000u);
    const int rc = drainOnce(comm);
    comm.setDrainDeadline(0);
    return rc;
}

} // namespace

int tdsReadPendingAcknowledgement(TDSClientAPI& s)
{
    {
        VoLockGuard guard(s.timeoutLock);
        if (s.attentionPending == 0)
            return 0;
    }
    tdscmd::dropPushedBack(s);
    int rc = drainToAcknowledgement(s.communication());
    // Without its acknowledgement the session cannot tell where the next
    // reply starts: it is lost.
    if (rc != 0)
        s.loseSession();
    s.attentionAcknowledged();
    VoLockGuard guard(s.timeoutLock);
    s.attentionPending = 0;
    s.timedOut = 0;
    return rc;
}

bool tdsCommandOwnsWire(TDSClientAPI& s, const TDSCMDStatement* command)
{
    const uint32_t mine = command->requestSerial.load(std::memory_order_acquire);
    return mine != 0 && mine == s.communication().requestSerial() &&
           mine != s.lastCutRequest.load(std::memory_order_relaxed);
}

int tdsAcknowledgeAfterReply(TDSClientAPI& s, TDSCMDStatement* command, int rc)
{
    if (rc != TDS_END || command == nullptr || command->replyEnded == 0)
        return rc;
    // A pending attention always belongs to the session's last request (a
    // send reads the one before it first): when that request is another
    // command's, the wire holds that command's reply, and its acknowledgement
    // is its reader's to read.
    if (!tdsCommandOwnsWire(s, command))
        return rc;
    {
        VoLockGuard guard(s.timeoutLock);
        if (s.attentionPending == 0)
            return rc;
    }
    return tdsReadPendingAcknowledgement(s) == 0 ? rc : TDS_FAIL;
}

int tdsEndOtherReply(TDSClientAPI& s, TDSCMDStatement* command)
{
    TDSCommunication& comm = s.communication();
    const uint32_t last = comm.requestSerial();
    if ((s.state & TDS_STATE_DEAD) != 0 || last == 0 || (comm.replyDrained() && comm.pushedBackToken() == nullptr))
        return 0;
    bool cancelled = false;
    {
        VoLockGuard guard(s.timeoutLock);
        cancelled = s.attentionPending != 0;
        s.wireWaiter = command;
        s.waitCancelled = 0;
    }
    tdscmd::dropPushedBack(s);
    // The wait for that reply is the new call's: its deadline bounds it (a
    // pending attention bounds it already), so that a server that stays
    // silent does not hold the call. Without a deadline it waits, and a
    // cancel of the waiting command ends it.
    const uint64_t deadline = cancelled ? 0 : command->queryDeadlineMs();
    comm.setDrainDeadline(deadline);
    int rc = comm.skipAwaitedReply();
    comm.setDrainDeadline(0);
    bool expired = false;
    if (rc == TDS_FAIL && deadline != 0 && (s.state & TDS_STATE_DEAD) == 0 && baseSocketClockMs() >= deadline) {
        // The deadline passed: the request waited on gets its attention as
        // a time-out would send it, and what is left of its reply is read
        // up to the acknowledgement (the session is lost when none comes:
        // the call still ends with the time-out error).
        expired = true;
        {
            VoLockGuard guard(s.timeoutLock);
            if (s.attentionPending == 0 && comm.sendAttention() == 0)
                s.markAttentionSent();
            s.timedOut = 1;
        }
        rc = tdsReadPendingAcknowledgement(s) == 0 ? TDS_CANCELLED : TDS_FAIL;
    }
    bool waiterCancelled = false;
    {
        VoLockGuard guard(s.timeoutLock);
        s.wireWaiter = nullptr;
        waiterCancelled = s.waitCancelled != 0;
        s.waitCancelled = 0;
    }
    // The command of that request reads none of it from the wire now (a
    // command's own earlier reply is simply over).
    if (command->requestSerial.load(std::memory_order_relaxed) != last)
        s.noteCutReply(last, cancelled || expired || rc == TDS_CANCELLED ? TDS_CANCELLED : TDS_FAIL);
    if (expired) {
        tdsPostTimeoutError();
        return TDS_FAIL;
    }
    if (rc == TDS_FAIL) {
        s.loseSession();
        return TDS_FAIL;
    }
    // The waiting command was cancelled: its request does not go.
    return waiterCancelled ? TDS_CANCELLED : 0;
}

int tdsReplyCut(TDSClientAPI& s, TDSCMDStatement* command)
{
    if (command->replyEnded == 0 && !tdsCommandOwnsWire(s, command)) {
        // Read apart or dropped when the later request went out.
        command->replyEnded = 1;
        command->rowPending = 0;
        if (command->replyCut == 0)
            command->replyCut = s.cutReplyCode(command->requestSerial.load(std::memory_order_relaxed));
    }
    if (command->replyCut == 0)
        return 0;
    const TDSDataToken* rows = command->rowData();
    if (rows != nullptr && rows->isBlock() && rows->hasBufferedRows())
        return 0;
    const int rc = command->replyCut;
    command->replyCut = 0;
    // The reply was read to its end and dropped by the request that went
    // after it: its rows and results are gone, and the record says so
    // rather than that the wire held something unexpected.
    if (rc == TDS_FAIL)
        s.postError(TDS_ERR_REPLY_READ_AWAY, 0, nullptr, 0);
    return rc;
}

int TDSClientAPI::tdsCancelFromOtherThread(TDSCMDStatement* command, bool keep)
{
    if (command == nullptr)
        return 0;
    // Counted from before the lock to after it (the guards go in reverse
    // order), so that a send that finds none under way and none kept skips
    // its own look under the lock.
    struct UnderWay {
        std::atomic<uint32_t>& count;
        explicit UnderWay(std::atomic<uint32_t>& c) : count(c) { count.fetch_add(1); }
        ~UnderWay() { count.fetch_sub(1); }
    } underWay(cancelsUnderWay);
    // The session's state word is the reader's: it is not read here.
    VoLockGuard guard(timeoutLock);
    // Whatever the attention below cuts (a close the call sends first, the
    // reply its request waits for), a request of the call not yet out is
    // the owner's to stop: the send asks it under this lock.
    TDSCommandOwner* owner = keep ? command->owner() : nullptr;
    if (owner != nullptr)
        owner->keepCancel();
    uint32_t request = command->requestSerial.load(std::memory_order_acquire);
    if (wireWaiter == command) {
        // The command's request waits for the reply before it: the
        // attention goes for that request, and the waiting one is not sent.
        waitCancelled = 1;
        request = m_comm.requestSerial();
    }
    if (attentionPending != 0)
        return 0;
    const int sent = m_comm.sendAttentionIfAwaiting(request);
    if (sent < 0)
        return TDS_FAIL;
    if (sent == 0)
        markAttentionSent();
    return 0;
}

int TDSClientAPI::tdsCancel(TDSCMDStatement* command, bool ownCall)
{
    TDSAsyncCall* async = asyncCall;
    if (async != nullptr) {
        async->waitUntilFree();
        if (async->cancelled() != 0)
            return 0;
    }
    // One reader at a time: a thread other than the one that reads this
    // session only sends the attention, touching nothing of the session but
    // the flags under the time-out lock; the reader reads the rest and the
    // acknowledgement (at the latest before its next send). A call that
    // holds the session is its reader, whichever thread read last.
    const uintptr_t reader = m_comm.lastReaderThread();
    if (!ownCall && reader != 0 && reader != static_cast<uintptr_t>(pthread_self()))
        return tdsCancelFromOtherThread(command);
    int rc = checkAlive();
    if (rc != 0) {
        VoLockGuard guard(timeoutLock);
        timedOut = 0;
        finishCall();
        return rc;
    }
    if (command == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    VoLockGuard serialise(cancelLock);
    command->clearOutgoing();
    command->formatChanged = 1;
    if (!tdsCommandOwnsWire(*this, command)) {
        // Another request went out after this command's: what the wire
        // holds is that request's reply, which is not this command's to cut
        // or read. Nothing of this command's reply is left to read.
        command->replyEnded = 1;
        command->rowPending = 0;
        finishCall();
        return 0;
    }
    if (readAheadOwner == command) {
        // The request cut is the fetch sent ahead: its answer ends at the
        // acknowledgement, and the fetch that would take it is cancelled.
        readAheadOwner = nullptr;
        command->aheadState = 2;
        command->aheadResult = TDS_CANCELLED;
        command->aheadCut = 0;
        // Its answer is read away up to the acknowledgement below: the
        // command that carried it has nothing of it left on the wire.
        if (command->aheadCommand != nullptr) {
            command->aheadCommand->replyEnded = 1;
            command->aheadCommand->rowPending = 0;
        }
    }
    tdscmd::dropPushedBack(*this);
    // The attention goes first, so that the server stops what it is doing;
    // then everything up to its acknowledgement is read and dropped.
    rc = tdsSendAttention(*this);
    if (rc == 0)
        rc = tdsReadPendingAcknowledgement(*this);
    command->replyEnded = 1;
    command->rowPending = 0;
    {
        VoLockGuard guard(timeoutLock);
        timedOut = 0;
    }
    if (rc == 0 && async != nullptr)
        async->setCancelled();
    finishCall();
    return rc;
}
