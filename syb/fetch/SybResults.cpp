// The result loop of the server-specific statement: row counts, result
// formats, return status and output parameters, and the print and raiserror
// settings applied to the server messages read on the way.
#include "syb/fetch/SybDescriptor.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "base/conv/BaseConvToC.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>

namespace {

// The message numbers that say the session cannot go on: the session is
// dead, it is a parent's (in a child after fork), or a socket failed.
bool sessionLost(const VoErrorList* list, uint32_t from = 0)
{
    if (list == nullptr)
        return false;
    for (uint32_t i = from; i < list->count(); ++i) {
        const VoError* e = list->element(i);
        if (e == nullptr)
            continue;
        uint16_t n = e->messageNumber();
        if (n == 1302 || n == 1348 || (n >= 7500 && n <= 7565))
            return true;
    }
    return false;
}

// sessionLost over a list that grows while a reply is read: each record is
// looked at once, so that a reply of many messages costs no more than their
// number (a list that shrinks is looked at anew).
struct LostWatch {
    uint32_t scanned = 0;
    bool lost = false;
    bool operator()(const VoErrorList* list)
    {
        if (list == nullptr)
            return false;
        if (list->count() < scanned) {
            scanned = 0;
            lost = false;
        }
        lost = lost || sessionLost(list, scanned);
        scanned = list->count();
        return lost;
    }
};

// Moves the held messages on to the thread's list, in their order, and frees
// the held list.
void deliverHeldMessages(VoErrorList*& held)
{
    VoErrorList* current = VoErrorList::current();
    while (held->count() != 0) {
        VoError* e = held->takeFirst();
        if (e == nullptr)
            break;
        // Read at the end of a fetch's rows, they belong to no row of it.
        e->setRow(-1);
        e->setColumn(-1);
        if (current == nullptr || current->add(e) != VO_OK) {
            if (!e->isStatic())
                delete e;
        }
    }
    delete held;
    held = nullptr;
}

// ODBC's rule for batches: a call that reaches a result after a statement
// that failed answers SQL_SUCCESS_WITH_INFO, the failure's records (read
// from index first on) coming with the result; SQL_ERROR is for a failure
// that nothing follows. A lost session is never a result's note.
void failuresBeforeAResult(VoErrorList* list, uint32_t first)
{
    if (list == nullptr || !list->hasErrors() || sessionLost(list))
        return;
    for (uint32_t i = first; i < list->count(); ++i)
        if (VoError* e = list->element(i); e != nullptr)
            e->demoteToWarning();
}

} // namespace

void SybStatement::markNoColumns()
{
    markDescribed();
    resultColumnCount = 0;
}

// Moves the messages of the thread's list from index first on to the held
// list, each graded by the settings: an error is held, demoted to a warning
// or dropped; a warning is held, promoted to an error or dropped.
static void holdMessages(SybStatement* s, VoErrorList* current, uint32_t first)
{
    while (current->count() > first) {
        VoError* e = current->take(first);
        if (e == nullptr)
            break;
        bool drop = false;
        if (!e->isWarning()) {
            if (s->settings.raiserrorStatus == SYB_HELD_SWAPPED)
                e->demoteToWarning();
            else if (s->settings.raiserrorStatus == SYB_HELD_DROPPED)
                drop = true;
        } else {
            if (s->settings.printStatus == SYB_HELD_SWAPPED)
                e->promoteToError();
            else if (s->settings.printStatus == SYB_HELD_DROPPED)
                drop = true;
        }
        if (drop || s->pendingMessages->add(e) != VO_OK) {
            if (!e->isStatic())
                delete e;
        }
    }
}

namespace {

// Where a step of the result loop leaves readResults: round the loop again,
// or out of it with a status.
enum class ReadStep : uint8_t { Again, Ok, Fail };

// The state one readResults call shares between its steps.
struct ResultRead {
    SybStatement& st;
    SybTDSClientAPI* s;
    uint16_t* flag;
    uint16_t continueCurrent;
    uint32_t caller;
    bool dynamicPrepared;
    VoErrorList* current;
    uint32_t firstMessage;
    LostWatch lostWatch;
    // The statement the server prepared has its first result described
    // by the prepare; a text whose prepare described none (it does not
    // begin with a SELECT) is described by the execution's own format.
    bool describedAtPrepare() const { return dynamicPrepared && st.resultColumnCount != 0; }
};

// Gives the failures read on the way to the result the first results after
// an execution stand on to that result, when the read ends.
struct FirstResult {
    const uint16_t* flag;
    uint32_t caller;
    VoErrorList* list;
    uint32_t first;
    ~FirstResult()
    {
        if (caller == SybStatement::READ_AFTER_EXECUTE && *flag == 0)
            failuresBeforeAResult(list, first);
    }
};

// Applies the skip rule: a result without columns is skipped by the
// SkipDMLInBatches setting.
void skipRule(ResultRead& r)
{
    SybStatement& st = r.st;
    if (st.resultColumnCount >= 1) {
        *r.flag = 0;
        return;
    }
    *r.flag = st.settings.skipDmlInBatches == 1 || (st.settings.skipDmlInBatches == 2 && st.affectedRows < 1) ? 1 : 0;
}

// The acknowledgement of an attention: ends the results with HY008.
VoStatus endCancelledReply(SybStatement& st, VoErrorList* current)
{
    if (current == nullptr || !baseListHasErrorIndex(*current, BASE_ERR_CANCELLED))
        baseStmtPost(BASE_ERR_CANCELLED);
    st.markNoColumns();
    st.command->rowCount = -1;
    st.discardReply();
    st.endCutTransactionOnOwnSession();
    // Reported once: the next call meets the end of the reply.
    st.command->doneStatus &= static_cast<uint16_t>(~TDS_DONE_ATTN);
    st.resultsEnded = 0;
    st.lastResult = TDS_END;
    return st.hasErrors() != 0 ? VO_FAIL : VO_OK;
}

// Holds back the messages read at the end of a result's rows for the
// SQLMoreResults that moves on.
VoStatus holdFetchMessages(ResultRead& r)
{
    SybStatement& st = r.st;
    VoErrorList* current = r.current;
    if (st.pendingMessages == nullptr) {
        st.pendingMessages = new VoErrorList(nullptr, 1);
        if (st.pendingMessages == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    bool anyError = false;
    for (uint32_t i = r.firstMessage; i < current->count(); ++i) {
        const VoError* e = current->element(i);
        anyError = anyError || (e != nullptr && !e->isWarning());
    }
    holdMessages(&st, current, r.firstMessage);
    r.lostWatch = LostWatch{}; // the list shrank: looked at anew
    if (st.pendingMessages->count() == 0) {
        delete st.pendingMessages;
        st.pendingMessages = nullptr;
    } else if ((anyError ? st.settings.raiserrorPosition : st.settings.printPosition) == SYB_HELD_END_ROWS) {
        // The setting makes held messages end the rows: the fetch
        // after them answers no row. The result keeps its
        // description (a rowset may stand half filled) until the
        // SQLMoreResults that moves on.
        st.resultsEnded = 1;
    }
    return VO_OK;
}

// A failure the results loop stopped at: goes on to the next result, or ends.
ReadStep afterFailure(ResultRead& r, bool several, bool lost, bool ended)
{
    SybStatement& st = r.st;
    const uint32_t caller = r.caller;
    VoErrorList* current = r.current;
    // A failure that ended the reply at an acknowledgement (the
    // query time-out) has reported it: a later call meets the end
    // of the reply, not a cancel.
    if (st.command->replyEnded != 0) {
        const bool cut = st.replyEndedAtAttention();
        st.command->doneStatus &= static_cast<uint16_t>(~TDS_DONE_ATTN);
        st.timeOutCutRequest = 0;
        // A transaction the cut text began goes with it, as at a cancel.
        if (cut)
            st.endCutTransactionOnOwnSession();
    }
    // A statement of a batch or a procedure that failed: the server
    // goes on with the next one, and so does this loop, to the next
    // result; the failure's messages come with it. Its count and
    // the format it may have sent before failing are no result of
    // their own.
    if (several && !lost && !ended && st.lastResult == TDS_FAIL) {
        st.command->rowCount = -1;
        st.command->lastResultToken = 0;
        return ReadStep::Again;
    }
    if (caller == SybStatement::READ_FOR_FETCH && several && st.pendingMessages != nullptr)
        return ReadStep::Ok; // the held failure comes with SQLMoreResults
    // A print's message (number 0) stops the results loop as a
    // failure does, with nothing but its warning: the reply goes on.
    const bool onlyNotes = current == nullptr || !current->hasErrors();
    if (onlyNotes && !lost && !ended && st.lastResult == TDS_FAIL)
        return ReadStep::Again;
    if (caller != SybStatement::READ_AFTER_EXECUTE) {
        // A failure ends the results.
        st.markNoColumns();
        return ReadStep::Fail;
    }
    // The first results after an execution read on to the end of
    // the reply, unless the session is gone.
    if (lost || ended || st.lastResult != TDS_FAIL)
        return ReadStep::Ok;
    return ReadStep::Again;
}

// The results loop ended at the token: a count, a result format, or the end.
ReadStep atResultsEnd(ResultRead& r, uint8_t token)
{
    SybStatement& st = r.st;
    const uint32_t caller = r.caller;
    uint16_t* flag = r.flag;
    if (st.resultsEnded != 0)
        return ReadStep::Ok;
    if (token == 0x00 || token == TDS_TOKEN_CURINFO) {
        if (!st.runningCatalog() && caller != SybStatement::READ_FOR_FETCH) {
            int64_t c = st.command->rowCount;
            bool changed = false;
            if (st.batchCounts == 0) {
                st.affectedRows = c;
                changed = true;
            } else if (c > 0) {
                st.affectedRows += c;
                changed = true;
            } else if (st.affectedRows == 0) {
                st.affectedRows = c;
                changed = true;
            }
            if (changed)
                st.command->rowCount = -1;
            st.markNoColumns();
            if (st.affectedRows < 0) {
                *flag = 1;
                return ReadStep::Ok;
            }
            skipRule(r);
        }
        return ReadStep::Ok;
    }
    if (token == TDS_TOKEN_ROWFMT2 || token == TDS_TOKEN_ALTFMT || token == TDS_TOKEN_ROWFMT) {
        if (r.describedAtPrepare()) {
            skipRule(r);
            return ReadStep::Ok;
        }
        if ((token == TDS_TOKEN_ALTFMT ? st.describeComputeRow() : st.describeColumns()) != VO_OK)
            return ReadStep::Fail;
        *flag = caller != SybStatement::READ_MORE_RESULTS ? 1 : 0;
        return ReadStep::Ok;
    }
    *flag = 1;
    return ReadStep::Ok;
}

// The results loop stopped at a row: the result set it belongs to stands.
ReadStep atRow(ResultRead& r, uint8_t token)
{
    SybStatement& st = r.st;
    if (st.resultsEnded != 0)
        return ReadStep::Ok;
    if (!r.describedAtPrepare()) {
        if (token == TDS_TOKEN_ALTROW) {
            if (st.describeComputeRow() != VO_OK)
                return ReadStep::Fail;
        } else if (st.describeColumns() != VO_OK) {
            return ReadStep::Fail;
        }
    }
    *r.flag = 0;
    return ReadStep::Ok;
}

// A statement's DONE with more results to come: its count is a result, or
// the loop reads on.
ReadStep atStatementDone(ResultRead& r)
{
    SybStatement& st = r.st;
    const uint32_t caller = r.caller;
    if (caller == SybStatement::READ_FOR_FETCH) {
        // The rows of the current result ended and a count
        // follows: it is left for SQLMoreResults, which goes on
        // from here.
        return ReadStep::Ok;
    }
    // The end of a statement that gave neither rows nor a count (print,
    // raiserror, set): no result of its own. The columns described before
    // this reply (the previous execution's result, closed before its
    // rows were read, or the prepare's description) are not this
    // statement's: a result set of this reply stops the loop at its
    // format, before any DONE of its own.
    const bool describedHere = caller != SybStatement::READ_AFTER_EXECUTE && st.resultColumnCount != 0;
    if (st.command->rowCount < 0 && (st.sybFlags & SybStatement::SF_RPC) == 0 && st.batchCounts == 0 &&
        (st.command->doneStatus & TDS_DONE_ATTN) == 0 && !describedHere)
        return ReadStep::Again;
    int64_t previous = st.affectedRows;
    st.affectedRows = st.command->rowCount;
    st.command->rowCount = -1;
    if (caller != SybStatement::READ_FOR_FETCH) {
        if (!st.runningCatalog())
            st.markNoColumns();
        *r.flag = 0;
    }
    bool attention = (st.command->doneStatus & TDS_DONE_ATTN) != 0;
    if (attention && st.sybConnection()->serverVersion <= SYB_SERVER_11_5_1) {
        st.lastResult = r.s->tdsResults(st.command, TDS_RESULTS_REUSE_ROW);
        r.continueCurrent = 1;
    }
    if ((st.sybFlags & SybStatement::SF_RPC) != 0 && !attention)
        return ReadStep::Again;
    if (st.batchCounts != 0) {
        st.affectedRows += previous;
        return ReadStep::Again;
    }
    if (st.runningCatalog())
        return ReadStep::Again;
    if (attention)
        return ReadStep::Again;
    return ReadStep::Ok;
}

// The results loop stopped at the token with more of the reply to come: a
// count, a result format, a return status or output parameters.
ReadStep atMoreResults(ResultRead& r, uint8_t token)
{
    SybStatement& st = r.st;
    if (st.resultsEnded != 0)
        return ReadStep::Ok;
    switch (token) {
    case 0x00:
        return atStatementDone(r);
    case TDS_TOKEN_ROWFMT2:
    case TDS_TOKEN_ALTFMT:
    case TDS_TOKEN_ROWFMT:
        if (r.describedAtPrepare()) {
            *r.flag = 0;
            return ReadStep::Ok;
        }
        if ((token == TDS_TOKEN_ALTFMT ? st.describeComputeRow() : st.describeColumns()) != VO_OK)
            return ReadStep::Fail;
        *r.flag = 0;
        return ReadStep::Ok;
    case TDS_TOKEN_RETURNSTATUS:
        if (st.command->hasReturnStatus != 0)
            st.storeReturnStatus();
        if ((st.flags & SybStatement::FLAG_DESCRIBED) == 0 && st.command->rowFormatToken() != nullptr &&
            st.describeColumns() != VO_OK)
            return ReadStep::Fail;
        return ReadStep::Again;
    case TDS_TOKEN_RETURNVALUE:
    case TDS_TOKEN_PARAMS:
        if (token == TDS_TOKEN_RETURNVALUE ? st.command->hasReturnValues != 0
                                           : st.command->receivedParamsToken() != nullptr) {
            if (st.storeOutputParams(token == TDS_TOKEN_PARAMS ? 1 : 0) != VO_OK && st.hasErrors() != 0)
                return ReadStep::Fail;
        }
        if ((st.flags & SybStatement::FLAG_DESCRIBED) == 0 && st.command->rowFormatToken() != nullptr) {
            if (st.describeColumns() != VO_OK)
                return ReadStep::Fail;
            return ReadStep::Ok;
        }
        return ReadStep::Again;
    default:
        *r.flag = 1;
        return ReadStep::Ok;
    }
}

} // namespace

VoStatus SybStatement::readResults(uint16_t* noResult, uint16_t continueCurrent, uint32_t caller)
{
    uint16_t ignored = 0;
    uint16_t* flag = noResult != nullptr ? noResult : &ignored;
    *flag = 1;
    SybTDSClientAPI* s = session();
    if (command == nullptr || s == nullptr)
        return VO_OK;
    if (continueCurrent == 0) {
        command->setRowFormatToken(nullptr);
        command->rowCount = -1;
    }
    const bool dynamicPrepared = textOrigin == BASE_TEXT_PREPARE && (sybFlags & SF_AS_TEXT) == 0 &&
                                 (flags2 & SYB_F2_PREPARE_REFUSED) == 0 && command->dynamicAnswerToken() != nullptr;
    VoErrorList* current = VoErrorList::current();
    // Messages already on the list (held ones given back) are not read
    // again; those the execution read before its first result are its own.
    uint32_t firstMessage = current != nullptr ? current->count() : 0;
    if (continueCurrent != 0 && firstResultMessages < firstMessage)
        firstMessage = firstResultMessages;
    firstResultMessages = UINT32_MAX;
    ResultRead r{*this, s, flag, continueCurrent, caller, dynamicPrepared, current, firstMessage, LostWatch{}};
    // The first results after an execution: failures read on the way to
    // the result it stands on come with that result.
    FirstResult firstResult{flag, caller, current, firstMessage};
    // A DONE with its more bit marks a reply of several results; the one
    // that ended rows skipped or fetched before this call counts too (the
    // results loop forgets it when it moves on to the next result).
    auto noteSeveral = [&]() {
        if (command->moreSeen != 0 && batchCounts == 0 && (sybFlags & SF_RPC) == 0)
            sybFlags |= SF_MULTI_RESULTS;
    };
    // Guards against a reply that answers errors without end.
    for (uint32_t pass = 0; pass < 1000000; ++pass) {
        noteSeveral();
        if (r.continueCurrent == 0)
            lastResult = s->tdsResults(command, TDS_RESULTS_REUSE_ROW);
        r.continueCurrent = 0;
        noteSeveral();
        *flag = 1;
        // The token the results loop stopped at: 0 after a DONE.
        const uint8_t token = command->lastResultToken;
        // The acknowledgement of an attention: a cancel ended the reply,
        // and its results end with HY008 whichever call meets it (a cancel
        // from another thread may land in the call after the one it was
        // made in, and the rows it cut must not read as complete). A query
        // time-out has posted its own error and never comes here; an
        // acknowledgement after a reply that came whole is read with it.
        if (lastResult == TDS_CANCELLED ||
            ((lastResult == TDS_MORE_RESULTS || lastResult == TDS_END) && token == 0x00 &&
             (command->doneStatus & TDS_DONE_ATTN) != 0))
            return endCancelledReply(*this, current);
        // Server messages read at the end of a result's rows (the fetch
        // hook reads on to the next boundary) belong to what follows: they
        // are held back, graded by the print and raiserror settings, for
        // the SQLMoreResults that moves on. The other calls deliver the
        // messages they read themselves.
        const bool several = (sybFlags & (SF_RPC | SF_MULTI_RESULTS)) != 0;
        const bool fresh = current != nullptr && current->count() > firstMessage;
        const bool lost = r.lostWatch(current);
        if (caller == READ_FOR_FETCH && several && fresh && holdFetchMessages(r) != VO_OK)
            return VO_FAIL;
        const bool ended = command->replyEnded != 0 && command->rowPending == 0;
        if (lastResult < 0) {
            const ReadStep failed = afterFailure(r, several, lost, ended);
            if (failed == ReadStep::Again)
                continue;
            return failed == ReadStep::Fail ? VO_FAIL : VO_OK;
        }
        // The fetch hook stops at the next result set: it stays for the
        // SQLMoreResults that moves on to it, and the result the
        // application reads keeps its description until then.
        const bool rowResult = lastResult == TDS_ROW || token == TDS_TOKEN_ROWFMT2 || token == TDS_TOKEN_ALTFMT ||
                               token == TDS_TOKEN_ROWFMT;
        if (caller == READ_FOR_FETCH && rowResult)
            return VO_OK;
        // A result set reached after a failed statement: the failure is its
        // note (and its description is no failure of its own).
        if (rowResult)
            failuresBeforeAResult(current, caller == READ_MORE_RESULTS ? 0 : firstMessage);
        ReadStep step = ReadStep::Ok;
        switch (lastResult) {
        case TDS_END:
            step = atResultsEnd(r, token);
            break;
        case TDS_ROW:
            step = atRow(r, token);
            break;
        case TDS_MORE_RESULTS:
            step = atMoreResults(r, token);
            break;
        default:
            return VO_OK;
        }
        if (step == ReadStep::Again)
            continue;
        return step == ReadStep::Fail ? VO_FAIL : VO_OK;
    }
    return VO_OK;
}

VoStatus SybStatement::driverMoreResults(uint16_t* noMore)
{
    SybTDSClientAPI* s = session();
    for (int round = 0; round < 1000000; ++round) {
        const uint16_t describedCount = resultColumnCount;
        const bool rowNotFetched = (sessionFlags & SS_NO_ROW_YET) != 0;
        *noMore = 1;
        sessionFlags |= SS_NO_ROW_YET;
        rowsExhausted = 0;
        if (ird != nullptr)
            ird->resizeToRecord(0);
        flags &= ~FLAG_DESCRIBED;
        resultColumnCount = 0;
        toCContext.resetCache();
        // The messages held at the end of the last rows come first, with
        // the next result (or the end) this call reaches.
        if (pendingMessages != nullptr) {
            deliverHeldMessages(pendingMessages);
            markNoColumns();
        }
        if (command == nullptr || s == nullptr)
            return hasErrors() != 0 ? VO_FAIL : VO_OK;
        if ((command->getCursorStatus() & TDS_CURSOR_OPEN) != 0 && sybConnection()->wireHeldByOther(s, this)) {
            // A cursor is declared over one SELECT: its rows are all it
            // gives. Skipping the rest would fetch, a request of its own
            // inside another statement's reply; the cursor closes as a
            // close does there (parked until the session is free).
            *noMore = 1;
            return closeResults();
        }
        if (resultsEnded == 0) {
            // A fetched row's unread columns go first. A row announced
            // but never fetched has no columns laid out yet: skipping
            // the rows fetches and consumes it.
            if (!rowNotFetched && wireColumn < describedCount && command->paramFormatReceived == 0 &&
                command->rowPending == 0 && command->getResultStatus() == TDS_ROW)
                s->tdsSkipColumns(command, static_cast<uint32_t>(wireColumn) + 1, 1);
            if (command->getResultStatus() == TDS_ROW || command->rowPending != 0)
                s->tdsSkipRows(command, 2147483647);
        }
        affectedRows = (sybFlags & SF_RPC) != 0 ? -1 : 0;
        uint16_t continueCurrent = resultsEnded;
        resultsEnded = 0;
        wireColumn = 0;
        if (readResults(noMore, continueCurrent, READ_MORE_RESULTS) != VO_OK)
            return VO_FAIL;
        if (pendingMessages != nullptr)
            deliverHeldMessages(pendingMessages);
        VoErrorList* current = VoErrorList::current();
        if (*noMore == 0)
            failuresBeforeAResult(current, 0);
        // Warnings (a print after the last result included) make this call
        // answer SQL_SUCCESS_WITH_INFO; the next one reaches the end.
        if (current != nullptr && current->warningCount() != 0 && !current->hasErrors())
            *noMore = 0;
        if (resultColumnCount != 0)
            break;
        if (*noMore == 0 &&
            (settings.skipDmlInBatches == 1 || (settings.skipDmlInBatches == 2 && affectedRows < 1)) &&
            command != nullptr && command->getResultStatus() != TDS_END && lastResult != TDS_END)
            continue;
        break;
    }
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}

bool SybStatement::driverResultsPending()
{
    return pendingMessages != nullptr || (command != nullptr && command->replyEnded == 0);
}

VoStatus SybStatement::driverRowCount(SQLLEN* count)
{
    *count = affectedRows;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Return status and output parameters.

namespace {

// Where an output parameter goes: the application's buffer of parameter n
// for the current parameter set.
struct ParamTarget {
    void* buffer = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* octetLengthPtr = nullptr;
    SQLLEN* indicatorPtr = nullptr;
    int16_t cType = SQL_C_DEFAULT;
    int16_t sqlType = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t parameterType = SQL_PARAM_INPUT;
};

bool paramTarget(SybStatement* s, uint16_t n, ParamTarget* t)
{
    BaseRecord* app = s->apd != nullptr && n <= s->apd->count() ? s->apd->record(n) : nullptr;
    BaseRecord* imp = s->ipd != nullptr && n <= s->ipd->count() ? s->ipd->record(n) : nullptr;
    if (app == nullptr)
        return false;
    SQLLEN offset = s->apd->bindOffsetPtr != nullptr ? *s->apd->bindOffsetPtr : 0;
    auto move = [offset](void* p) -> void* {
        return p != nullptr ? static_cast<char*>(p) + offset : nullptr;
    };
    t->buffer = move(app->dataPtr);
    t->bufferLength = app->octetLength;
    t->octetLengthPtr = static_cast<SQLLEN*>(move(app->octetLengthPtr));
    t->indicatorPtr = static_cast<SQLLEN*>(move(app->indicatorPtr));
    t->cType = app->applicationType != 0 ? app->applicationType : app->conciseType;
    if (const auto* p = dynamic_cast<const BaseIPDRecord*>(imp)) {
        t->sqlType = p->conciseType;
        t->precision = p->ipdPrecision != 0 ? p->ipdPrecision : p->precision;
        t->scale = p->ipdScale != 0 ? p->ipdScale : p->scale;
        t->parameterType = p->parameterType;
    }
    if (t->cType == SQL_C_DEFAULT)
        t->cType = baseDefaultCType(t->sqlType != 0 ? t->sqlType : SQL_INTEGER);
    return true;
}

} // namespace

VoStatus SybStatement::storeReturnStatus()
{
    auto* status = dynamic_cast<TDSReturnStatusToken*>(command != nullptr ? command->returnStatusToken() : nullptr);
    if (status == nullptr)
        return VO_FAIL;
    if (!hasReturnValueMarker())
        return VO_OK;
    int32_t value = status->value();
    ParamTarget t;
    if (!paramTarget(this, 1, &t))
        return VO_OK;
    BaseToCSource source;
    source.sqlType = SQL_INTEGER;
    source.lengthOrPrecision = 10;
    source.dataCodePage = sybConnection()->applicationCodePage;
    toCContext.getDataOffset = 0;
    return baseConvertOutputParam(toCContext, source, t.cType, t.buffer, t.bufferLength, t.octetLengthPtr,
                                  t.indicatorPtr, &value, 4, BASE_VC_INT32, nullptr);
}

VoStatus SybStatement::storeOutputParams(int fromParamsRow)
{
    SybTDSClientAPI* s = session();
    if (command == nullptr || s == nullptr)
        return VO_OK;
    const uint16_t r = hasReturnValueMarker() ? 1 : 0;
    uint16_t k = parameterCount;
    if (k == 0 && ipd != nullptr)
        k = static_cast<uint16_t>(ipd->count());
    if (k <= r)
        return VO_OK;
    uint16_t skipped = 0;
    bool fetched = false;
    for (uint16_t i = 1; i <= k - r; ++i) {
        uint16_t number = static_cast<uint16_t>(r + i);
        ParamTarget t;
        if (!paramTarget(this, number, &t) ||
            (t.parameterType != SQL_PARAM_OUTPUT && t.parameterType != SQL_PARAM_INPUT_OUTPUT)) {
            ++skipped;
            continue;
        }
        const uint32_t j = i - skipped;
        outputValues = 1;
        toCContext.getDataOffset = 0;
        toCContext.resetCache();
        uint8_t datatype = 0;
        uint32_t userType = 0;
        uint8_t precision = 0;
        uint8_t scale = 0;
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        if (fromParamsRow != 0) {
            if (!fetched) {
                if (s->tdsFetch(command, 0, 0) != TDS_ROW)
                    return VO_FAIL;
                fetched = true;
            }
            auto* format = dynamic_cast<TDSDataFmtToken*>(command->getFormatToken(j, 0));
            if (format == nullptr)
                break;
            datatype = format->getColumnType();
            userType = format->getUserType();
            precision = format->getColumnPrecision();
            scale = format->getColumnScale();
            uint32_t room = datatype == TDS_NUMN || datatype == TDS_DECN
                                ? static_cast<uint32_t>(tdsNumericLength(precision))
                                : format->getColumnLength();
            if (room < 1)
                room = 1;
            if (room > outputScratchCapacity) {
                auto* grown = static_cast<uint8_t*>(ramAlloc(room));
                if (grown == nullptr) {
                    baseStmtNoMemory();
                    return VO_FAIL;
                }
                ramFree(outputScratch);
                outputScratch = grown;
                outputScratchCapacity = room;
            }
            uint32_t got = 0;
            if (s->tdsGetData(command, j, outputScratch, room, &got) < 0)
                return hasErrors() != 0 ? VO_FAIL : VO_OK;
            value = outputScratch;
            length = got;
        } else {
            auto* rv = dynamic_cast<TDSReturnValueToken*>(command->returnValues().at(j - 1));
            if (rv == nullptr)
                break;
            datatype = rv->datatype();
            userType = rv->userType();
            precision = rv->precision();
            scale = rv->scale();
            // The value is the token's own data, a NUMN zero included.
            value = rv->value();
            length = value != nullptr ? rv->getDataLength() : 0;
        }
        if (readParameter(number, t.cType, datatype, userType, precision, scale, value, length, t.buffer,
                          t.bufferLength, t.octetLengthPtr, t.indicatorPtr) != VO_OK)
            return hasErrors() != 0 ? VO_FAIL : VO_OK;
    }
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}
