// Dynamic (prepared) statements of a session: prepare, execute,
// deallocate and execute-immediate, each one DYNAMIC (or DYNAMIC2) token,
// with the command's state after the operation.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoObject.h"

#include <cstring>

namespace {

// Where an asynchronous dynamic command resumes: execute on DYNAMIC2 or
// DYNAMIC reads the reply; the other operations run the execute loop.
constexpr uint8_t RESUME_EXECUTE_WIDE = 0x6F;
constexpr uint8_t RESUME_EXECUTE = 0x72;
constexpr uint8_t RESUME_OTHER_WIDE = 0x70;
constexpr uint8_t RESUME_OTHER = 0x73;

// Dynamic-prepare modes: 0 always, 1 with parameters, wraps the statement
// in a procedure; 2 and 3 (and 1 without parameters) send it as it is.
constexpr int32_t PREPARE_AS_PROC = 0;
constexpr int32_t PREPARE_AS_PROC_WITH_PARAMS = 1;
constexpr int32_t PREPARE_PLAIN = 2;
constexpr int32_t PREPARE_PLAIN_ALT = 3;

bool usesWideFormats(const TDSClientAPI& s)
{
    return s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] != 0;
}

bool knownOperation(uint8_t op)
{
    return op == TDS_DYN_PREPARE || op == TDS_DYN_EXECUTE || op == TDS_DYN_DEALLOCATE || op == TDS_DYN_EXEC_IMMEDIATE;
}

// The command's state after the operation, and the answer.
int settle(TDSCMDStatement* command, uint8_t operation, int rc)
{
    if (rc >= 0) {
        if (operation == TDS_DYN_DEALLOCATE) {
            command->state = TDS_CMD_READY;
        } else if (operation == TDS_DYN_PREPARE || operation == TDS_DYN_EXECUTE ||
                   operation == TDS_DYN_EXEC_IMMEDIATE) {
            command->state = TDS_CMD_DYNAMIC_READY;
        } else {
            command->state = TDS_CMD_FAILED;
            return TDS_FAIL;
        }
        return rc;
    }
    command->state = rc == TDS_CANCELLED ? TDS_CMD_DYNAMIC_CANCELLED : TDS_CMD_FAILED;
    return rc;
}

// An execution the server ran and refused (its completion says error, the
// session goes on) leaves the statement prepared on the server: the command
// stays ready for the next execution instead of failed. So does one whose
// reading stopped at a message before its first result (a print, a failed
// statement of the text): the rest of its reply is read as its results.
int keepPrepared(const TDSClientAPI& s, TDSCMDStatement* command, uint8_t operation, int rc)
{
    if (operation == TDS_DYN_EXECUTE && rc == TDS_FAIL && (s.state & TDS_STATE_DEAD) == 0 &&
        ((command->doneStatus & TDS_DONE_ERROR) != 0 || command->replyEnded == 0) &&
        (command->doneStatus & TDS_DONE_ATTN) == 0)
        command->state = TDS_CMD_DYNAMIC_READY;
    return rc;
}

// A message numbered 0 (a print, a notice of the compilation) stops the
// results loop where it stands, with no error, as in any reply. A prepare's
// reply goes on behind it to the acknowledgement that says whether the
// statement was prepared: the rest is read, so that a statement the server
// prepared is known (and deallocated with its command) and never taken for
// a refusal.
int readPastNotices(TDSClientAPI& s, TDSCMDStatement* command, uint8_t operation, int rc)
{
    for (int guard = 0; operation == TDS_DYN_PREPARE && rc == TDS_FAIL && guard < 1024 && command->replyEnded == 0 &&
                        (s.state & TDS_STATE_DEAD) == 0 && command->getLastMessageNumber() == 0 &&
                        (command->doneStatus & TDS_DONE_ATTN) == 0;
         ++guard) {
        do
            rc = s.tdsResults(command, TDS_RESULTS_FRESH);
        while (rc == TDS_MORE_RESULTS && (command->doneStatus & TDS_DONE_ATTN) == 0);
    }
    return rc;
}

// "create Proc <name> as <sql>" in a block to ramFree; null out of memory.
char* procedureText(const char* name, const char* sql)
{
    static const char head[] = "create Proc ";
    static const char middle[] = " as ";
    const std::size_t n = std::strlen(name);
    const std::size_t m = std::strlen(sql);
    auto* text = static_cast<char*>(ramAlloc(sizeof head - 1 + n + sizeof middle - 1 + m + 1));
    if (text == nullptr)
        return nullptr;
    char* p = text;
    std::memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    std::memcpy(p, name, n);
    p += n;
    std::memcpy(p, middle, sizeof middle - 1);
    p += sizeof middle - 1;
    std::memcpy(p, sql, m + 1);
    return text;
}

// Fills the token for the operation. 0 or the builder's code (-1 bad
// argument, -2 out of memory, -10 too long).
int fillToken(TDSClientAPI& s, TDSCMDStatement* command, TDSDynamicToken* token, uint8_t operation, uint8_t status,
              const char* statement)
{
    if (operation != TDS_DYN_PREPARE) {
        // A statement prepared on the server is named as it was prepared
        // (the server's answer carries that id): the command may have taken
        // a new name since, for a cursor whose close a cancel cut.
        const auto* prepared = static_cast<const TDSDynamicToken*>(command->getDynamicToken());
        if (operation != TDS_DYN_EXEC_IMMEDIATE && prepared != nullptr && prepared->id() != nullptr &&
            prepared->idLength() != 0)
            return token->setDynamic(operation, status, reinterpret_cast<const char*>(prepared->id()),
                                     prepared->idLength(), statement, 0);
        return token->setDynamic(operation, status, command->name(), statement);
    }
    const int32_t mode = s.prepareOption;
    // Mode 1 without parameters has no procedure form: the statement goes
    // as it is, as in modes 2 and 3.
    if (mode == PREPARE_PLAIN || mode == PREPARE_PLAIN_ALT ||
        (mode == PREPARE_AS_PROC_WITH_PARAMS && command->parameterCount == 0))
        return token->setDynamic(operation, status, command->name(), statement);
    if (mode == PREPARE_AS_PROC || (mode == PREPARE_AS_PROC_WITH_PARAMS && command->parameterCount != 0)) {
        char* text = procedureText(command->name(), statement);
        if (text == nullptr)
            return TDS_NO_MEMORY;
        int rc = token->setDynamic(operation, status, command->name(), text);
        ramFree(text);
        return rc;
    }
    // No statement form is defined for this mode: refused rather than
    // sending a token without a body.
    return TDS_FAIL;
}

} // namespace

int TDSClientAPI::tdsDynamic(TDSCMDStatement* command, uint8_t operation, const char* statement, int execute)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    TDSAsyncCall* async = asyncCall;
    if (async != nullptr && async->sentPending() != 0) {
        // Started by an earlier call: continue where it left the reply.
        const uint8_t phase = async->resumePhase();
        rc = phase == RESUME_OTHER_WIDE || phase == RESUME_OTHER ? tdsExecuteCommands(command, TDS_RESULTS_FRESH)
                                                                 : tdsResults(command, TDS_RESULTS_FRESH);
        rc = readPastNotices(*this, command, operation, rc);
        rc = keepPrepared(*this, command, operation, settle(command, operation, rc));
        finishCall();
        return rc;
    }
    tdscmd::dropPushedBack(*this);
    if (m_comm.skipToEndOfMessage() == -1) {
        finishCall();
        return TDS_FAIL;
    }
    if (operation == TDS_DYN_EXEC_IMMEDIATE)
        command->makeName();
    if (!knownOperation(operation) ||
        ((operation == TDS_DYN_PREPARE || operation == TDS_DYN_EXEC_IMMEDIATE) && statement == nullptr)) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        rc = settle(command, operation, TDS_FAIL);
        finishCall();
        return rc;
    }
    if (operation == TDS_DYN_EXEC_IMMEDIATE && command->parameterCount != 0) {
        postError(TDS_ERR_EXEC_IMMEDIATE, 0, nullptr, 0);
        rc = settle(command, operation, TDS_FAIL);
        finishCall();
        return rc;
    }
    const bool wide = usesWideFormats(*this);
    TDSToken* token = m_comm.createToken(wide ? TDS_CLASS_DYNAMIC2 : TDS_CLASS_DYNAMIC,
                                         wide ? TDS_TOKEN_DYNAMIC2 : TDS_TOKEN_DYNAMIC);
    if (token == nullptr) {
        command->state = TDS_CMD_FAILED;
        finishCall();
        return TDS_NO_MEMORY;
    }
    token->addRef();
    const uint8_t status = operation == TDS_DYN_EXECUTE && command->parameterCount != 0 ? 1 : 0;
    rc = fillToken(*this, command, static_cast<TDSDynamicToken*>(token), operation, status, statement);
    if (rc != 0) {
        if (rc != TDS_NO_MEMORY)
            postError(TDS_ERR_INVALID, 0, nullptr, 0);
        token->release();
        rc = settle(command, operation, rc);
        finishCall();
        return rc;
    }
    command->appendToken(token);
    token->release(); // the list keeps its own reference
    command->lastDynamicOperation = operation;
    if (execute != 1) {
        finishCall();
        return 0;
    }
    if (status == 1) {
        TDSToken* format = command->paramFormatToken();
        TDSToken* params = command->paramsToken();
        if (format == nullptr || params == nullptr) {
            postError(TDS_ERR_INVALID, 0, nullptr, 0);
            command->clearOutgoing();
            rc = settle(command, operation, TDS_FAIL);
            finishCall();
            return rc;
        }
        command->appendToken(format);
        command->appendToken(params);
    }
    if (operation == TDS_DYN_EXECUTE) {
        rc = sendCommand(command);
        if (rc == 0 && async != nullptr && async->leaveReplyPending() != 0) {
            async->setResumePhase(wide ? RESUME_EXECUTE_WIDE : RESUME_EXECUTE);
            finishCall();
            return 0;
        }
        if (rc == 0)
            rc = tdsResults(command, TDS_RESULTS_FRESH);
    } else {
        rc = tdsExecuteCommands(command, TDS_RESULTS_FRESH);
        if (rc == 0 && async != nullptr && async->leaveReplyPending() != 0) {
            async->setResumePhase(wide ? RESUME_OTHER_WIDE : RESUME_OTHER);
            finishCall();
            return 0;
        }
        rc = readPastNotices(*this, command, operation, rc);
    }
    rc = keepPrepared(*this, command, operation, settle(command, operation, rc));
    finishCall();
    return rc;
}
