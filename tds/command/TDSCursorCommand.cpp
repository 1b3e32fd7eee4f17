// Server cursor commands of a session: declare, open, close, delete and
// update (one cursor token each), the CURINFO request and the cursor fetch.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoObject.h"

#include <cstring>

namespace {

bool usesWideFormats(const TDSClientAPI& s)
{
    return s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] != 0;
}

void postFill(TDSClientAPI& s, int rc)
{
    if (rc == TDS_BAD_ARGUMENT || rc == TDS_FAIL)
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
}

// Fills a new token through fill, queues it on the command and, when asked,
// sends the command; the library call is finished here in every case.
template <typename Fill>
int queueFilledToken(TDSClientAPI& s, TDSToken* token, TDSCMDStatement* command, Fill fill, bool send,
                     int resultsMode)
{
    if (token == nullptr) {
        s.finishCall();
        return TDS_NO_MEMORY;
    }
    token->addRef();
    int rc = fill(token);
    if (rc != 0) {
        postFill(s, rc);
        token->release();
        s.finishCall();
        return rc;
    }
    command->appendToken(token);
    token->release();
    if (send)
        rc = s.tdsExecuteCommands(command, resultsMode);
    s.finishCall();
    return rc;
}

// Queues one of the command's outgoing parameter tokens; false (1321
// posted) when it has none.
bool queueSlot(TDSClientAPI& s, TDSCMDStatement* command, TDSToken* token)
{
    if (token == nullptr) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return false;
    }
    command->appendToken(token);
    return true;
}

// A declared statement that ends inside a "--" comment would swallow what
// the server appends to it: such a statement gets a CR LF. Answers the copy
// to send (ramFree it) or null when the statement goes as it is; length
// receives the length to send.
char* commentSafeCopy(const char* statement, uint32_t* length, bool* outOfMemory)
{
    *outOfMemory = false;
    if (statement == nullptr)
        return nullptr;
    const uint32_t n = *length != 0 ? *length : static_cast<uint32_t>(std::strlen(statement));
    bool comment = false;
    for (uint32_t i = 0; i + 1 < n && !comment; ++i)
        comment = statement[i] == '-' && statement[i + 1] == '-';
    if (!comment)
        return nullptr;
    if (statement[n - 1] == '\n' || (n >= 2 && statement[n - 2] == '\n'))
        return nullptr;
    auto* copy = static_cast<char*>(ramAlloc(static_cast<std::size_t>(n) + 3));
    if (copy == nullptr) {
        *outOfMemory = true;
        return nullptr;
    }
    std::memcpy(copy, statement, n);
    copy[n] = '\r';
    copy[n + 1] = '\n';
    copy[n + 2] = '\0';
    *length = n + 2;
    return copy;
}

// Builds the token of one cursor operation and queues it (with the
// parameter tokens its status asks for). 0 or a negative code (posted).
int queueCursorToken(TDSClientAPI& s, TDSCMDStatement* command, uint8_t operation, const char* name,
                     uint32_t nameLength, const TDSCursorArgs& args)
{
    const char* statement = args.statement;
    const uint32_t statementLength = args.statementLength;
    const uint8_t status = args.hasArgs ? TDS_CURSTATUS_HAS_ARGS : 0;
    const uint8_t option = args.options;
    const uint32_t id = command->getCursorId();
    TDSToken* token = nullptr;
    int rc = 0;
    char* copy = nullptr;
    switch (operation) {
    case TDS_TOKEN_CURCLOSE: {
        auto* t = new TDSCURCloseToken();
        if (t == nullptr)
            return TDS_NO_MEMORY;
        token = t;
        token->addRef();
        rc = t->setClose(id, name, nameLength, option);
        break;
    }
    case TDS_TOKEN_CUROPEN: {
        auto* t = new TDSCUROpenToken();
        if (t == nullptr)
            return TDS_NO_MEMORY;
        token = t;
        token->addRef();
        rc = t->setOpen(id, name, nameLength, status);
        break;
    }
    case TDS_TOKEN_CURDELETE: {
        auto* t = new TDSCURDeleteToken();
        if (t == nullptr)
            return TDS_NO_MEMORY;
        token = t;
        token->addRef();
        rc = t->setDelete(id, name, nameLength, status, statement, statementLength);
        break;
    }
    case TDS_TOKEN_CURUPDATE: {
        auto* t = new TDSCURUpdateToken();
        if (t == nullptr)
            return TDS_NO_MEMORY;
        token = t;
        token->addRef();
        // The name arguments carry the table name here.
        rc = t->setUpdate(id, nullptr, 0, status, name, nameLength, statement, statementLength);
        break;
    }
    case TDS_TOKEN_CURDECLARE: {
        TDSCURDeclareToken* t = usesWideFormats(s) ? new TDSCURDeclare2Token() : new TDSCURDeclareToken();
        if (t == nullptr)
            return TDS_NO_MEMORY;
        token = t;
        token->addRef();
        uint32_t length = statementLength;
        bool outOfMemory = false;
        if (s.cursorCommentFix == 0)
            copy = commentSafeCopy(statement, &length, &outOfMemory);
        if (outOfMemory) {
            token->release();
            return TDS_NO_MEMORY;
        }
        rc = t->setDeclare(name, nameLength, option, status, copy != nullptr ? copy : statement, length, 0, nullptr,
                           0);
        break;
    }
    default:
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    if (copy != nullptr)
        ramFree(copy);
    if (rc != 0) {
        postFill(s, rc);
        token->release();
        return rc;
    }
    command->appendToken(token);
    token->release(); // the list keeps its own reference
    bool ok = true;
    if (args.hasArgs) {
        if (operation == TDS_TOKEN_CUROPEN || operation == TDS_TOKEN_CURUPDATE)
            ok = queueSlot(s, command, command->paramFormatToken()) && queueSlot(s, command, command->paramsToken());
        else if (operation == TDS_TOKEN_CURDECLARE && (option & TDS_CURDECLARE_ON_DYNAMIC) == 0)
            ok = queueSlot(s, command, command->paramFormatToken());
    }
    if (!ok) {
        command->clearOutgoing();
        return TDS_FAIL;
    }
    return 0;
}

} // namespace

int TDSClientAPI::tdsCursor(TDSCMDStatement* command, uint8_t operation, const char* name, uint32_t nameLength,
                            const TDSCursorArgs& args)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    // A command already sent by an asynchronous call is not built again.
    TDSAsyncCall* async = asyncCall;
    if (async == nullptr || async->sentPending() == 0)
        rc = queueCursorToken(*this, command, operation, name, nameLength, args);
    if (rc == 0 && operation == TDS_TOKEN_CURDECLARE)
        command->cursorNameHeld = 1;
    if (rc == 0 && !args.queueOnly)
        rc = tdsExecuteCommands(command, TDS_RESULTS_FRESH);
    // The server's answer to a close with deallocation says the cursor is
    // gone: its name is free again. A close an attention cut may have left
    // the cursor: it is closed again ahead of the session's next request.
    if (operation == TDS_TOKEN_CURCLOSE && (args.options & TDS_CURCLOSE_DEALLOCATE) != 0 && !args.queueOnly) {
        if (rc >= 0 && command->cursorInfoToken() != nullptr &&
            (command->getCursorStatus() & TDS_CURSOR_DEALLOCATED) != 0)
            command->cursorNameHeld = 0;
        else if (rc == TDS_CANCELLED || (command->doneStatus & TDS_DONE_ATTN) != 0)
            noteOrphanCursor(name != nullptr && nameLength != 0 ? name : command->name());
    }
    finishCall();
    return rc;
}

int TDSClientAPI::tdsCursorInfo(TDSCMDStatement* command, const char* name, uint32_t nameLength,
                                const TDSCursorInfoArgs& args)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    const uint32_t id = args.infoCommand == TDS_CURINFO_LIST_ALL ? 0 : command->getCursorId();
    return queueFilledToken(
        *this, m_comm.createToken(TDS_CLASS_CURINFO, TDS_TOKEN_CURINFO), command,
        [&](TDSToken* token) {
            return static_cast<TDSCURInfoToken*>(token)->setInfo(id, name, nameLength, args.infoCommand, args.status,
                                                                  args.rowCount);
        },
        !args.queueOnly, TDS_RESULTS_FRESH);
}

int TDSClientAPI::tdsCursorFetch(TDSCMDStatement* command, const char* name, uint32_t nameLength,
                                 const TDSCursorFetchArgs& args)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    return queueFilledToken(
        *this, m_comm.createToken(TDS_CLASS_CURFETCH, TDS_TOKEN_CURFETCH), command,
        [&](TDSToken* token) {
            return static_cast<TDSCURFetchToken*>(token)->setFetch(command->getCursorId(), name, nameLength,
                                                                   args.fetchType, args.rowNumber);
        },
        !args.queueOnly, args.resultsMode);
}

void TDSClientAPI::noteOrphanCursor(const char* name)
{
    if (name == nullptr || name[0] == 0 || (state & TDS_STATE_DEAD) != 0)
        return;
    for (uint32_t i = 0; i < orphanCursorCount; ++i)
        if (std::strncmp(orphanCursors[i], name, sizeof orphanCursors[i]) == 0)
            return;
    if (orphanCursorCount == ORPHAN_CURSOR_ROOM) {
        std::memmove(orphanCursors[0], orphanCursors[1], sizeof orphanCursors[0] * (ORPHAN_CURSOR_ROOM - 1));
        --orphanCursorCount;
    }
    const std::size_t length = strnlen(name, sizeof orphanCursors[0] - 1);
    std::memcpy(orphanCursors[orphanCursorCount], name, length);
    orphanCursors[orphanCursorCount][length] = 0;
    ++orphanCursorCount;
}

void TDSClientAPI::tdsDeferCursorClose(TDSCMDStatement* command)
{
    deferredCloseId = command->getCursorId();
    deferredCloseOwner = command;
    std::memcpy(deferredCloseName, command->name(), sizeof deferredCloseName);
    command->setCursorInfoToken(nullptr);
    // The cursor is the server's no longer as far as the session's other
    // cursors go: its note goes now, or a later cursor given its id would
    // read as a clash.
    command->noteHeldCursor();
}

void TDSClientAPI::attentionAcknowledged()
{
    // The request the attention cut carried a kept-back close that the
    // server may not have run.
    if (carriedCloseName[0] != 0) {
        noteOrphanCursor(carriedCloseName);
        carriedCloseName[0] = 0;
    }
}

namespace {

// Appends a close with deallocation of the cursor named by id, or by name
// when id is 0, to command's request. 0 or a negative code.
int appendDeallocatingClose(TDSCMDStatement* command, uint32_t id, const char* name, uint32_t nameLength)
{
    auto* token = new TDSCURCloseToken();
    if (token == nullptr)
        return TDS_NO_MEMORY;
    token->addRef();
    const int rc = token->setClose(id, name, nameLength, TDS_CURCLOSE_DEALLOCATE);
    if (rc == 0)
        command->appendToken(token);
    token->release();
    return rc;
}

} // namespace

int TDSClientAPI::tdsQueueDeferredClose(TDSCMDStatement* command)
{
    const uint32_t id = deferredCloseId;
    deferredCloseId = 0;
    deferredCloseOwner = nullptr;
    if (id == 0)
        return 0;
    const int rc = appendDeallocatingClose(command, id, nullptr, 0);
    if (rc == 0) {
        // Another cursor's close: if the request is cut, that cursor is
        // listed. The command's own old cursor is not: its name is the one
        // the request declares again, and a later close by that name could
        // meet the new cursor; the command takes a new name next instead.
        if (std::strncmp(deferredCloseName, command->name(), sizeof deferredCloseName) != 0)
            std::memcpy(command->carriedClose, deferredCloseName, sizeof command->carriedClose);
    }
    return rc;
}

namespace tdscmd {

int sendDeferredClose(TDSClientAPI& s, TDSCMDStatement* command)
{
    // The closes go alone on a command of their own, so that their answers
    // touch nothing of the requesting command's cursor; the requester's
    // deadline bounds them.
    auto* closer = new TDSCMDStatement();
    if (closer == nullptr) {
        s.deferredCloseId = 0;
        return 0;
    }
    closer->attach(&s);
    if (command != nullptr)
        closer->setOwner(command->owner());
    const bool kept = s.deferredCloseId != 0;
    char keptName[sizeof s.deferredCloseName];
    std::memcpy(keptName, s.deferredCloseName, sizeof keptName);
    int rc = s.tdsQueueDeferredClose(closer);
    // Each cursor a cut close may have left is closed by its name. The list
    // is taken whole (this request is the session's next one).
    char orphans[TDSClientAPI::ORPHAN_CURSOR_ROOM][sizeof s.orphanCursors[0]];
    const uint32_t orphanCount = s.orphanCursorCount;
    std::memcpy(orphans, s.orphanCursors, sizeof orphans[0] * orphanCount);
    s.orphanCursorCount = 0;
    for (uint32_t i = 0; i < orphanCount && rc == 0; ++i)
        rc = appendDeallocatingClose(closer, 0, orphans[i], static_cast<uint32_t>(std::strlen(orphans[i])));
    // What the server answers to these closes (above all "no such cursor",
    // where a cut close had run after all) is no call's of the
    // application: its messages are dropped.
    TDSErrorHandler& errors = s.errors();
    const TDSErrorRecord* const lastError = errors.newestRecord(0);
    const TDSErrorRecord* const lastWarning = errors.newestRecord(1);
    const int32_t held = s.reportHeld;
    s.reportHeld = 1;
    if (rc == 0)
        rc = s.sendCommand(closer);
    const bool sent = rc == 0;
    while (rc >= 0) {
        rc = s.tdsResults(closer, TDS_RESULTS_FRESH);
        if (rc != TDS_MORE_RESULTS)
            break;
    }
    // An attention (the requester's cancel or deadline) that met the closes
    // leaves their cursors listed, the kept-back one among them; answered,
    // every listed cursor is gone (closed, or never there). A cut or a lost
    // session keeps the driver's own records (the time-out's, the link's).
    const bool cut = !sent || rc == TDS_CANCELLED || (closer->doneStatus & TDS_DONE_ATTN) != 0;
    errors.dropPostedAfter(lastError, lastWarning, cut || (s.state & TDS_STATE_DEAD) != 0);
    s.reportHeld = held;
    if (cut) {
        if (kept)
            s.noteOrphanCursor(keptName);
        for (uint32_t i = 0; i < orphanCount; ++i)
            s.noteOrphanCursor(orphans[i]);
    }
    closer->clearOutgoing();
    closer->setCursorInfoToken(nullptr);
    closer->attach(nullptr);
    delete closer;
    return (s.state & TDS_STATE_DEAD) != 0 ? TDS_FAIL : 0;
}

} // namespace tdscmd
