// Building and sending the plain commands of a session: parameters (PARAMFMT
// or PARAMFMT2 and PARAMS), LANGUAGE and DBRPC, option commands, the send of
// a command's queued tokens and the execute loop.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/TDSCapability.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDBRPCToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/TDSErrorHandler.h"
#include "tds/token/TDSLanguageToken.h"

#include <cstring>

namespace {

constexpr uint8_t KIND_LANGUAGE = TDS_TOKEN_LANGUAGE; // 33
constexpr uint8_t KIND_DBRPC = TDS_TOKEN_DBRPC;       // 230

bool usesWideFormats(const TDSClientAPI& s)
{
    return s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] != 0;
}

// The parameter format and PARAMS of a command queued behind its command
// token. False (1321 posted) when either is missing.
bool queueParameters(TDSClientAPI& s, TDSCMDStatement* command)
{
    TDSToken* format = command->paramFormatToken();
    TDSToken* params = command->paramsToken();
    if (format == nullptr || params == nullptr) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return false;
    }
    command->appendToken(format);
    command->appendToken(params);
    return true;
}

// Posts the failure of a builder.
void postFill(TDSClientAPI& s, int rc)
{
    if (rc == TDS_BAD_ARGUMENT || rc == TDS_FAIL)
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
}

// A request of cursor closes alone, or a dynamic statement's deallocation
// (its last token tells): clean-up that a cancelled call still makes.
bool cleanUpRequest(const TDSCMDStatement& command, const TDSToken& last)
{
    const uint8_t token = last.tokenByte();
    return token == TDS_TOKEN_CURCLOSE || ((token == TDS_TOKEN_DYNAMIC || token == TDS_TOKEN_DYNAMIC2) &&
                                           command.lastDynamicOperation == TDS_DYN_DEALLOCATE);
}

} // namespace

uint32_t TDSClientAPI::packetSizeBytes() const
{
    return TDSCommunication::packetSizeOfSetting(packetSizeSetting < 0 ? 1 : packetSizeSetting);
}

// ---------------------------------------------------------------------------
// Parameters

int TDSClientAPI::tdsParam(int32_t parameterCount, int32_t parameterNumber, TDSCMDStatement* command,
                           const TDSParamFormat* format, uint8_t datatype, const void* value, uint32_t valueLength,
                           int32_t)
{
    int rc = checkAlive();
    if (rc != 0) {
        finishCall();
        return rc;
    }
    if (command == nullptr || (format == nullptr && value == nullptr && valueLength != 0) || parameterNumber < 1) {
        postError(TDS_ERR_INVALID_PARAM, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    if (format != nullptr) {
        auto* fmt = static_cast<TDSDataFmtToken*>(command->paramFormatToken());
        if (fmt == nullptr || command->paramFormatReceived != 0) {
            const bool wide = usesWideFormats(*this);
            TDSToken* t = m_comm.createToken(wide ? TDS_CLASS_PARAMFMT2 : TDS_CLASS_PARAMFMT, wide ? 0x20 : 0xEC);
            if (t == nullptr) {
                finishCall();
                return TDS_NO_MEMORY;
            }
            t->addRef();
            t->setHeld(1);
            command->setParamFormatToken(t);
            command->paramFormatReceived = 0;
            fmt = static_cast<TDSDataFmtToken*>(t);
            rc = fmt->setColumnCount(static_cast<uint32_t>(parameterCount > 0 ? parameterCount : 1));
        } else if (parameterNumber == 1) {
            // A new set of parameters starts the format over.
            rc = fmt->setColumnCount(static_cast<uint32_t>(parameterCount > 0 ? parameterCount : 1));
        }
        if (rc == 0)
            rc = fmt->addColumn(static_cast<uint32_t>(parameterNumber), *format);
        if (rc != 0) {
            postError(TDS_ERR_INVALID_PARAM, 0, nullptr, 0);
            finishCall();
            return rc;
        }
    }
    auto* params = static_cast<TDSDataToken*>(command->paramsToken());
    if (params == nullptr) {
        TDSToken* t = m_comm.createToken(TDS_CLASS_PARAMS, TDS_TOKEN_PARAMS);
        if (t == nullptr) {
            finishCall();
            return TDS_NO_MEMORY;
        }
        t->addRef();
        t->setHeld(1);
        command->setParamsToken(t, 0);
        params = static_cast<TDSDataToken*>(t);
        params->clearValues();
    } else if (parameterNumber == 1) {
        params->clearValues();
    }
    rc = params->writeValue(datatype, valueLength, value);
    if (rc != 0)
        postError(TDS_ERR_INVALID_PARAM, 0, nullptr, 0);
    finishCall();
    return rc;
}

// ---------------------------------------------------------------------------
// LANGUAGE, DBRPC, OPTIONCMD

int TDSClientAPI::tdsCommand(TDSCMDStatement* command, const char* text, uint32_t length, uint8_t kind,
                             uint16_t options, int execute)
{
    int rc = checkAlive();
    if (rc != 0) {
        finishCall();
        return rc;
    }
    if (command == nullptr || text == nullptr || (kind != KIND_LANGUAGE && kind != KIND_DBRPC)) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    TDSToken* token = nullptr;
    bool withParams = false;
    if (kind == KIND_LANGUAGE) {
        token = m_comm.createToken(TDS_CLASS_LANGUAGE, TDS_TOKEN_LANGUAGE);
        if (token == nullptr) {
            finishCall();
            return TDS_NO_MEMORY;
        }
        token->addRef();
        withParams = command->parameterCount != 0;
        rc = static_cast<TDSLanguageToken*>(token)->setText(withParams ? TDS_LANGUAGE_HAS_PARAMS : 0, text, length);
    } else {
        auto* rpc = new TDSDBRPCToken();
        if (rpc == nullptr) {
            finishCall();
            return TDS_NO_MEMORY;
        }
        token = rpc;
        token->addRef();
        withParams = (options & TDS_RPC_HAS_PARAMS) != 0;
        rc = rpc->setProcedure(text, length, options);
    }
    return queueCommandToken(command, token, rc, withParams, execute);
}

int TDSClientAPI::queueCommandToken(TDSCMDStatement* command, TDSToken* token, int rc, bool withParams, int execute)
{
    if (rc != 0) {
        postFill(*this, rc);
        token->release();
        finishCall();
        return rc;
    }
    command->appendToken(token);
    token->release(); // the list keeps its own reference
    if (withParams && !queueParameters(*this, command)) {
        command->clearOutgoing();
        finishCall();
        return TDS_FAIL;
    }
    if (execute == 1)
        rc = tdsExecuteCommands(command, TDS_RESULTS_FRESH);
    finishCall();
    return rc;
}

int TDSClientAPI::tdsCommand(TDSCMDStatement* command, const char* text, uint8_t kind, uint16_t options,
                             int execute)
{
    return tdsCommand(command, text, 0, kind, options, execute);
}

int TDSClientAPI::tdsLanguageAdopt(TDSCMDStatement* command, char* text, uint32_t length)
{
    int rc = checkAlive();
    if (rc == 0 && (command == nullptr || text == nullptr)) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        rc = TDS_FAIL;
    }
    TDSToken* token = nullptr;
    if (rc == 0) {
        token = m_comm.createToken(TDS_CLASS_LANGUAGE, TDS_TOKEN_LANGUAGE);
        rc = token == nullptr ? TDS_NO_MEMORY : 0;
    }
    if (rc != 0) {
        ramFree(text);
        finishCall();
        return rc;
    }
    token->addRef();
    const bool withParams = command->parameterCount != 0;
    rc = static_cast<TDSLanguageToken*>(token)->adoptText(withParams ? TDS_LANGUAGE_HAS_PARAMS : 0, text, length);
    return queueCommandToken(command, token, rc, withParams, 0);
}

int TDSClientAPI::tdsExecute(TDSCMDStatement* command, const char* text)
{
    int rc = checkAlive();
    if (rc != 0) {
        finishCall();
        return rc;
    }
    // What is left of an earlier reply is the send's to read (a cursor's
    // fetch answer collected for it, any other reply read to its end under
    // this call's deadline).
    rc = tdsCommand(command, text, 0, KIND_LANGUAGE, 0, 1);
    finishCall();
    return rc;
}

int TDSClientAPI::tdsSetOption(TDSCMDStatement* command, uint8_t optionCommand, uint8_t option,
                               uint32_t argumentLength, const uint8_t* argument)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    TDSToken* token = m_comm.createToken(TDS_CLASS_OPTIONCMD, TDS_TOKEN_OPTIONCMD);
    if (token == nullptr) {
        finishCall();
        return TDS_NO_MEMORY;
    }
    token->addRef();
    rc = static_cast<TDSOptionCMDToken*>(token)->setOption(optionCommand, option, argumentLength, argument);
    if (rc != 0) {
        postFill(*this, rc);
        token->release();
        finishCall();
        return rc;
    }
    command->appendToken(token);
    token->release();
    rc = tdsExecuteCommands(command, TDS_RESULTS_FRESH);
    finishCall();
    return rc;
}

// ---------------------------------------------------------------------------
// Sending and executing

int TDSClientAPI::sendCommand(TDSCMDStatement* command)
{
    if (command == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    // Until its first packet goes out the command has no reply to read: a
    // send that stops before (a dead session, nothing queued after a
    // cancel) leaves nothing for a close to wait for.
    command->replyEnded = 1;
    int rc = checkAlive();
    if (rc != 0) {
        command->clearOutgoing();
        return rc;
    }
    // A cursor fetch sent ahead is read apart first (or dropped when it is
    // this command's own); the rest of the previous reply is read and
    // dropped, its pushed-back token belongs to it.
    if (readAheadOwner != nullptr || openFetchAnswer != nullptr || command->aheadState != 0) {
        // The read is this request's wait: its cancel ends it unsent.
        rc = tdscmd::readAheadBeforeRequest(*this, command);
        if (rc != 0) {
            command->clearOutgoing();
            return rc == TDS_CANCELLED ? TDS_CANCELLED : TDS_FAIL;
        }
    }
    // A cursor close kept back for this request, and those of cursors a cut
    // close left, go first.
    if (closesWaiting()) {
        rc = tdscmd::sendDeferredClose(*this, command);
        if (rc != 0) {
            command->clearOutgoing();
            return TDS_FAIL;
        }
    }
    // One request at a time on the wire, whoever sends it: the reply to
    // another command's request still coming in is read to its end (or to
    // the acknowledgement of an attention that cut it) before this one goes.
    // A wait for it that the call's deadline or a cancel ended sends nothing.
    rc = tdsEndOtherReply(*this, command);
    if (rc != 0) {
        command->clearOutgoing();
        return rc == TDS_CANCELLED ? TDS_CANCELLED : TDS_FAIL;
    }
    tdscmd::dropPushedBack(*this);
    if (m_comm.skipToEndOfMessage() == -1) {
        command->clearOutgoing();
        return TDS_FAIL;
    }
    // An attention still unacknowledged is answered in a message of its
    // own: it is read now, or the new reply would be taken for it.
    if (tdsReadPendingAcknowledgement(*this) != 0) {
        command->clearOutgoing();
        return TDS_FAIL;
    }
    command->heldFetchResult = 0;
    command->prepareForResults();
    // A new reply has no current token: what the last one left is stale.
    command->currentToken = 0;
    command->rowPending = 0;
    command->blockTokenUnread = 0;
    command->paramFormatReceived = 0;
    TDSToken* newest = command->newestToken();
    if (newest == nullptr)
        return TDS_CANCELLED;
    // A SQLCancel from another thread that came before this request of the
    // call went is kept by the command's owner: the request does not go.
    TDSCommandOwner* const owner = command->owner();
    const bool callsOwn = owner != nullptr && !cleanUpRequest(*command, *newest);
    if (callsOwn && owner->cancelBeforeRequest(command)) {
        command->clearOutgoing();
        command->requestWithheld = 1;
        return TDS_CANCELLED;
    }
    command->requestWithheld = 0;
    command->replyEnded = 0;
    command->replyCut = 0;
    std::memcpy(carriedCloseName, command->carriedClose, sizeof carriedCloseName);
    command->carriedClose[0] = 0;
    // Numbered before it goes, so that a cancel from another thread can
    // send its attention from the moment the request is out.
    command->requestSerial.store(m_comm.requestSerial() + 1, std::memory_order_release);
    // The last token sent closes the request with an end-of-message packet.
    newest->setSendFlags(TDS_STATUS_EOM);
    // The sends are the call's as its reads are: its deadline bounds them.
    m_comm.setSendDeadline(command->queryDeadlineMs());
    rc = 0;
    while (rc >= 0) {
        TDSToken* t = command->dropOldestToken();
        if (t == nullptr)
            break;
        // The list's reference comes with it; sendToken drops it for a
        // token that is not held, a held token stays with its slot.
        const bool held = t->held() != 0;
        TDSToken* sending = t;
        rc = m_comm.sendToken(sending);
        if (held)
            t->release();
    }
    m_comm.setSendDeadline(0);
    // A request whose end never went out took no number: its command owns
    // no reply, and the next request may take the same number.
    if (rc < 0 && m_comm.requestSerial() != command->requestSerial.load(std::memory_order_relaxed))
        command->requestSerial.store(0, std::memory_order_release);
    // A cancel that came while the request went out (it found none of the
    // call's requests out whole) sends its attention now. The lock is taken
    // only when a cancel is under way or kept: one that begins after the
    // owner marked the request out finds it out and sends its own.
    if (callsOwn && owner->requestOut(command, cancelsUnderWay)) {
        VoLockGuard guard(timeoutLock);
        if (owner->cancelAfterRequest(command) && rc >= 0 && attentionPending == 0 &&
            m_comm.sendAttentionIfAwaiting(command->requestSerial.load(std::memory_order_relaxed)) == 0)
            markAttentionSent();
    }
    if (rc == TDS_FAILOVER) {
        command->lastResultCode = TDS_FAILOVER;
        command->state = TDS_CMD_FAILED;
        return TDS_FAIL;
    }
    // What the failed send collected (a protocol fault found before the
    // request went) reaches the caller's diagnostics whichever caller it is.
    if (rc < 0)
        finishCall();
    return rc < 0 ? rc : 0;
}

int TDSClientAPI::tdsExecuteCommands(TDSCMDStatement* command, int resultsMode)
{
    int rc = checkAlive();
    if (rc != 0) {
        if (command != nullptr)
            command->clearOutgoing();
        finishCall();
        return rc;
    }
    if (command == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    TDSAsyncCall* async = asyncCall;
    if (async == nullptr || async->sentPending() == 0) {
        rc = sendCommand(command);
        if (rc < 0) {
            finishCall();
            return rc;
        }
        if (async != nullptr && async->leaveReplyPending() != 0) {
            // The reply is read when the asynchronous call resumes.
            finishCall();
            return 0;
        }
    }
    for (;;) {
        rc = tdsResults(command, resultsMode);
        if (rc != TDS_MORE_RESULTS)
            break;
        if (command->lastResultToken == 0 && (command->doneStatus & TDS_DONE_ATTN) != 0) {
            rc = TDS_CANCELLED;
            break;
        }
    }
    if (rc >= 0 && async != nullptr && async->sentPending() != 0)
        async->clearSentPending();
    finishCall();
    return rc;
}
