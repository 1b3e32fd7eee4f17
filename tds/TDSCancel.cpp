// Cancelling a command with an attention: the queued tokens are dropped,
// the attention goes out and the reply is read and dropped up to the
// server's acknowledgement.
#include "tds/TDSCMDStatement.h"
#include "tds/TDSCancelWorker.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSCommandInternal.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoThread.h"

namespace {

// Reads and drops reply messages until one acknowledges the attention.
// 0 at the acknowledgement; -1 when a read fails.
int drainToAcknowledgement(TDSCommunication& comm)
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

} // namespace

int TDSClientAPI::tdsCancel(TDSCMDStatement* command)
{
    TDSAsyncCall* async = asyncCall;
    if (async != nullptr) {
        async->waitUntilFree();
        if (async->cancelled() != 0)
            return 0;
    }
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
    bool readerBusy = false;
    {
        VoLockGuard guard(timeoutLock);
        readerBusy = reading != 0;
    }
    if (readerBusy) {
        // Another thread waits in a read of this session: only the send side
        // is used; that reader reads the rest and the acknowledgement.
        rc = tdsSendAttention(*this);
        finishCall();
        return rc;
    }
    VoLockGuard serialise(cancelLock);
    command->clearOutgoing();
    command->formatChanged = 1;
    tdscmd::dropPushedBack(*this);
    // What is left of the current message goes first; when it already ends
    // with an acknowledgement (of an attention sent before) no other is sent.
    rc = m_comm.skipToEndOfMessage();
    if (rc == 0) {
        rc = tdsSendAttention(*this);
        if (rc == 0)
            rc = drainToAcknowledgement(m_comm);
    } else if (rc == TDS_CANCELLED) {
        rc = 0;
    }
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
