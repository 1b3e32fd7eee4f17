// The execution driver: the walk over the application's parameter sets with
// the checks of each value, the driver's execute hook per set or per batch,
// parameter statuses and summed counts; with the executed state, the
// concurrency downgrade, tagging of parameter errors and replay copies.
#include "base/sql/BaseParam.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"

#include <cstring>

using namespace basesql;

namespace {

// The framework's general warning (01000), and the close's message when the
// parameter sets it runs stop before the last.
constexpr uint16_t kWarnGeneral = 2;
constexpr uint16_t kMsgSetsLeftUnrun = 6820;

// Resume point of the walk on the saved-argument stack.
constexpr uintptr_t kResumeExecute = 1;
// Marks a resume point of the walk (the callers push their own above it).
constexpr uintptr_t kWalkMark = 0x57414C4Bu;
// How many parameters' types the walk reads once for every set.
constexpr uint16_t kKnownTypes = 64;

// Types whose column size, and whose decimal digits, the description check
// compares.
bool sizeCompared(int16_t s)
{
    switch (s) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case 101: case 102: case 103: case 104: case 105: case 107: case 108: case 109: case 111: return true;
    default: return false;
    }
}

bool digitsCompared(int16_t s)
{
    switch (s) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case 106: case 110: case 112: case 113: return true;
    default: return false;
    }
}

// What one walk keeps across its steps.
struct Walk {
    bool window = false;        // the autocommit window is open
    bool offsets = false;       // row offsets are in use for the APD records
    uint32_t setIndex = 0;      // the row source of the error list
    // The application's parameter status array (SQL_ATTR_PARAM_STATUS_PTR),
    // and whether the current set's entry has been written.
    SQLUSMALLINT* statuses = nullptr;
    bool statusWritten = false;
    // Sets executed by this walk that succeeded, and that failed alone.
    SQLULEN succeeded = 0;
    SQLULEN failed = 0;
    // The stored sets whose work is held in the transaction still open:
    // from the first of them (held), how many and their rows (-1 when a
    // count is unknown). A failure that makes the server roll that
    // transaction back undoes them.
    bool held = false;
    SQLULEN heldFrom = 0;
    SQLULEN heldSets = 0;
    SQLLEN heldRows = 0;
};

// Whether the errors posted since a count are a set's own failure, after
// which the next set may run: none says the session is gone, the call was
// cancelled or timed out.
bool failedAlone(const BaseStatement* s, uint32_t from)
{
    if (s->connection->sessionLost != 0)
        return false;
    for (uint32_t i = from; i < s->errors.count(); ++i) {
        const VoError* e = s->errors.element(i);
        if (e == nullptr || e->isWarning())
            continue;
        const uint16_t index = e->sqlStateId();
        if (index == BASE_ERR_LINK_FAILURE || index == BASE_ERR_CANCELLED || index == VO_ERR_TIMED_OUT)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Small operations around execution.

VoStatus BaseStatement::setExecutedState()
{
    flags &= ~FLAG_EXTENDED_FETCH;
    setPosRowCount = -2;
    setState(BASE_STMT_EXECUTED);
    flags &= ~FLAG_PREPARED;
    execFlags &= ~(EXEC_END_OF_DATA | EXEC_COLUMN_TRANSFER | EXEC_NO_MORE_DATA);
    rowsetStart = 0;
    currentRowIndex = 0;
    previousRowsetSize = 0;
    lastRowsetSize = 0;
    ++resultGeneration;
    resetGetDataState();
    if (resultColumnCount > 0) {
        setState(BASE_STMT_CURSOR_OPEN);
        pendingRow = 0;
        bool staticCache = options.cursorType == SQL_CURSOR_STATIC &&
                           (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & CAP_CLIENT_STATIC) != 0;
        if (options.maxLength != 0 || textOrigin == BASE_TEXT_CATALOG || staticCache ||
            (connection->workarounds2 & (BASE_WA2_LONG_EMPTY_BUFFER | BASE_WA2_EMPTY_AS_BYTE)) != 0 ||
            (connection->workarounds & BASE_WA_EMPTY_AS_NULL) != 0)
            execFlags |= EXEC_COLUMN_TRANSFER;
    }
    return VO_OK;
}

void BaseStatement::downgradeConcurrency()
{
    if (odbc2(connection))
        return;
    if ((flags & FLAG_DESCRIBED) == 0 || resultColumnCount == 0 || options.concurrency == SQL_CONCUR_READ_ONLY)
        return;
    bool updatable = false;
    if (hasGroupBy == 0 && hasUnion == 0 && hasIntersect == 0 && hasCommaAfterFrom == 0 && ird != nullptr) {
        for (int32_t c = 1; c <= ird->count() && !updatable; ++c) {
            const auto* r = dynamic_cast<const BaseIRDRecord*>(ird->record(c));
            updatable = r != nullptr && (r->updatable == SQL_ATTR_WRITE || r->updatable == SQL_ATTR_READWRITE_UNKNOWN);
        }
    }
    if (updatable)
        return;
    options.requestedConcurrency = options.concurrency;
    options.concurrency = SQL_CONCUR_READ_ONLY;
    baseStmtWarn(BASE_WARN_DOWNGRADED);
}

void BaseStatement::tagParamErrors(uint32_t first, VoErrorList* list, uint16_t n)
{
    if (list == nullptr)
        return;
    // Message 6073 filled in with a number no parameter has shows which part
    // of a text the tag adds: the text before the number and after it.
    char16_t pattern[VO_MESSAGE_MAX + 1];
    messageWithNumber(BASE_MSG_PARAM_TAG, 2154398760u, pattern);
    VoStringW prefix, suffix;
    bool patternOk;
    const char16_t* at = findText(pattern, u"2154398760");
    if (at == nullptr)
        patternOk = prefix.assign(pattern) == VO_OK;
    else if (at == pattern)
        patternOk = prefix.assign(at + 10) == VO_OK;
    else
        patternOk = prefix.assign(pattern, static_cast<std::size_t>(at - pattern)) == VO_OK &&
                    suffix.assign(at + 10) == VO_OK;
    if (prefix.length() == 0)
        patternOk = false;
    char16_t tag[VO_MESSAGE_MAX + 1];
    messageWithNumber(BASE_MSG_PARAM_TAG, n, tag);
    for (uint32_t i = first; i < list->count(); ++i) {
        VoError* e = list->element(i);
        if (e == nullptr || e->isStatic())
            continue;
        if (patternOk) {
            const char16_t* text = e->getTextW();
            const char16_t* hit = text != nullptr ? findText(text, prefix.text()) : nullptr;
            if (hit != nullptr && (suffix.length() == 0 || findText(hit + prefix.length(), suffix.text()) != nullptr))
                continue;
        }
        e->setNativeCode(0);
        e->appendTextW(tag);
    }
}

// A copy of the parameter's value, indicator and length for a replay after
// failover. Fixed-size C types copy their whole value, and a terminated
// wide text its two-byte terminator.
VoStatus baseCopyParamForReplay(BaseStatement* st, BaseRecord* c, BaseRecord* a, SQLLEN L)
{
    (void)st;
    if (a->dataPtr != nullptr) {
        SQLLEN n;
        SQLLEN fixed = fixedCTypeSize(a->conciseType);
        if (fixed != 0)
            n = fixed;
        else if (L == SQL_NULL_DATA)
            n = 0;
        else
            n = L == 0 || L == SQL_NTS ? a->octetLength : L;
        bool nts = a->indicatorPtr != nullptr && *a->indicatorPtr == SQL_NTS;
        if (fixed == 0 && nts)
            n += a->conciseType == SQL_C_WCHAR ? 2 : 1;
        if (n >= 1) {
            void* copy = ramAlloc(static_cast<std::size_t>(n));
            if (copy == nullptr) {
                baseStmtNoMemory();
                return VO_FAIL;
            }
            std::memcpy(copy, a->dataPtr, static_cast<std::size_t>(n));
            c->dataPtr = copy;
        }
    }
    if (a->indicatorPtr != nullptr) {
        auto* cell = static_cast<SQLLEN*>(ramAlloc(sizeof(SQLLEN)));
        if (cell == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        *cell = *a->indicatorPtr;
        c->indicatorPtr = cell;
    }
    if (a->octetLengthPtr != nullptr) {
        auto* cell = static_cast<SQLLEN*>(ramAlloc(sizeof(SQLLEN)));
        if (cell == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        *cell = *a->octetLengthPtr;
        c->octetLengthPtr = cell;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The walk.

namespace {

// Closes an autocommit window without committing (a failure on the way).
void abandonWindow(BaseStatement* s, Walk& w)
{
    if (w.window) {
        w.window = false;
        setAutocommit(s->connection, true);
    }
}

// A private copy of the APD for a replay after failover; the records'
// value pointers are filled by the walk with copies of the values.
VoStatus makeReplayCopy(BaseStatement* s, BaseDescriptor* apd)
{
    if (s->describedParamsSaved != nullptr)
        s->deleteOwnedDescriptor(static_cast<BaseDescriptor*>(s->describedParamsSaved));
    s->describedParamsSaved = nullptr;
    auto* copy = new BaseAXD(s->connection, s);
    if (copy == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    copy->internalCall = 1;
    if (copy->copyFrom(apd) != VO_OK) {
        delete copy;
        return VO_FAIL;
    }
    for (int32_t i = 0; i <= copy->count(); ++i) {
        if (BaseRecord* r = copy->record(i)) {
            r->dataPtr = nullptr;
            r->indicatorPtr = nullptr;
            r->octetLengthPtr = nullptr;
        }
    }
    copy->arrayStatusPtr = nullptr;
    copy->bindOffsetPtr = nullptr;
    if (copy->arraySize != 0 && apd->arrayStatusPtr != nullptr) {
        std::size_t bytes = static_cast<std::size_t>(copy->arraySize) * sizeof(SQLUSMALLINT);
        auto* operations = static_cast<SQLUSMALLINT*>(ramAlloc(bytes));
        if (operations == nullptr) {
            delete copy;
            baseStmtNoMemory();
            return VO_FAIL;
        }
        std::memcpy(operations, apd->arrayStatusPtr, bytes);
        copy->arrayStatusPtr = operations;
    }
    s->describedParamsSaved = copy;
    return VO_OK;
}

VoStatus endWithError(BaseStatement* s, Walk& w)
{
    // The note that the positioned statement failed follows the cause.
    if ((s->flags & BaseStatement::FLAG_KEYED_REWRITE) != 0) {
        VoError* first = s->errors.count() > 0 ? s->errors.element(0) : nullptr;
        if (first != nullptr && !first->isStatic()) {
            char16_t note[VO_MESSAGE_MAX + 1];
            voLoadMessageW(6081, note, VO_MESSAGE_MAX + 1);
            first->appendTextW(u" (");
            first->appendTextW(note);
            first->appendTextW(u")");
        }
    }
    // A set that fails before its status was written failed as a whole.
    if (w.statuses != nullptr && !w.statusWritten)
        w.statuses[w.setIndex] = SQL_PARAM_ERROR;
    s->errors.rowSource = nullptr;
    abandonWindow(s, w);
    return VO_FAIL;
}

// Whether the driver may stage every set of a batch itself: each
// parameter an input one, bound, of a checked binding and of the types it
// was recorded with (the checks the walk makes at its first set). A check
// that fails leaves nothing behind: the walk then makes it again and
// reports it where it always does.
bool paramsCheckedForDriverStaging(BaseStatement* s, const int16_t* ioTypes, uint16_t known)
{
    BaseDescriptor* ad = s->apd;
    BaseDescriptor* id = s->ipd;
    VoErrorList* list = VoErrorList::current();
    for (uint16_t i = 0; i < s->parameterCount; ++i) {
        if (i >= known || ioTypes[i] != SQL_PARAM_INPUT)
            return false;
        BaseRecord* a = ad->record(i + 1);
        BaseRecord* r = id->record(i + 1);
        BaseParamState* ps = baseParamState(s, static_cast<uint16_t>(i + 1));
        if (a == nullptr || r == nullptr || ps == nullptr || a->dataPtr == nullptr)
            return false;
        if (ps->validated == 0) {
            const uint32_t before = list != nullptr ? list->count() : 0;
            a->offsetToRow(0, ad->bindType);
            const VoStatus checked = s->validateParamBinding(static_cast<uint16_t>(i + 1), a, r, 1);
            a->undoRowOffset(0, ad->bindType);
            if (checked != VO_OK) {
                while (list != nullptr && list->count() > before)
                    voDropLastError();
                ps->validated = 0;
                return false;
            }
        }
        const int16_t S = r->conciseType;
        if (isLongType(S))
            return false;
        if ((s->connection->workarounds & BASE_WA_NO_PARAM_CHECK) == 0 && (s->flags & BaseStatement::FLAG_PREPARED) == 0 &&
            ps->recorded != 0) {
            SQLLEN size = isCharType(S) || isBinaryType(S) ? r->length : r->precision;
            if (SQL_PARAM_INPUT != ps->recordedIoType || S != ps->recordedSqlType ||
                (sizeCompared(S) && size != ps->recordedSize) || (digitsCompared(S) && r->scale != ps->recordedDigits))
                return false;
        }
    }
    return true;
}

// The parameters as the walk records them once their values are staged.
void recordParamTypes(BaseStatement* s)
{
    if ((s->connection->workarounds & BASE_WA_NO_PARAM_CHECK) != 0)
        return;
    for (uint16_t i = 0; i < s->parameterCount; ++i) {
        BaseRecord* r = s->ipd->record(i + 1);
        BaseParamState* ps = baseParamState(s, static_cast<uint16_t>(i + 1));
        const int16_t S = r->conciseType;
        if ((s->flags & BaseStatement::FLAG_PREPARED) != 0 || ps->recorded == 0) {
            ps->recorded = 1;
            ps->recordedIoType = SQL_PARAM_INPUT;
            ps->recordedSqlType = S;
            ps->recordedSize = isCharType(S) || isBinaryType(S) ? r->length : r->precision;
            ps->recordedDigits = r->scale;
        }
        ps->sendLength = 0;
    }
}

} // namespace

// The state one walk over the parameter sets shares between its steps: the
// call's own values, the current set's and the current parameter's.
struct BaseParamWalk {
    Walk w;
    VoStatus result = VO_OK; // what the call returns when a step ends it
    uint16_t* needData = nullptr;
    uint16_t* rowsAffectedFlag = nullptr;
    BaseDescriptor* ad = nullptr;
    BaseDescriptor* id = nullptr;
    SQLULEN sets = 1;
    bool keyed = false;
    bool returnValue = false;
    bool resumeExecute = false;
    bool keepReplayCopy = false;
    const SQLUSMALLINT* operations = nullptr;
    SQLULEN lastLive = 0;
    SQLLEN* bindOffset = nullptr;
    bool wholeWalk = false;
    bool batchSetsAlone = false;
    SQLULEN refusedCount = 0;
    int16_t ioTypes[kKnownTypes];
    // The current set.
    bool setsAlone = false;
    uint32_t noted = 0;
    uint32_t setStart = 0;
    // The current parameter.
    BaseRecord* r = nullptr;
    BaseRecord* a = nullptr;
    BaseParamState* ps = nullptr;
    int16_t T = SQL_PARAM_INPUT;
    int16_t S = 0;
    int16_t cType = 0;
    SQLLEN* indicator = nullptr;
    SQLLEN* octetLength = nullptr;
    SQLLEN bufferLength = 0;
    void* data = nullptr;
    SQLLEN L = 0;
};

// What a step of the walk tells the walk to do next.
enum class BaseWalkStep : uint8_t {
    Go,     // go on with this set
    Next,   // go on with the next set
    Stop,   // leave the loop (of the sets, or of a set's parameters)
    Return, // the call returns p.result
};

namespace {

// Ends the call from a step with the status given.
BaseWalkStep endWalk(BaseParamWalk& p, VoStatus result)
{
    p.result = result;
    return BaseWalkStep::Return;
}

// Takes back the row offset applied to the current parameter's APD record.
void undoRowOffset(const BaseParamWalk& p, SQLULEN set)
{
    if (!p.keyed && p.w.offsets)
        p.a->undoRowOffset(set, p.ad->bindType);
}

// A set refused on its own fails alone: its errors stay (with
// its row) as the diagnostics of the call, and the next set
// runs. The call fails when no set succeeds.
bool failsAlone(BaseStatement* s, BaseParamWalk& p)
{
    if (!p.setsAlone || !failedAlone(s, p.noted))
        return false;
    ++p.w.failed;
    for (uint32_t i = p.noted; i < s->errors.count(); ++i)
        s->errors.element(i)->demoteToWarning();
    return true;
}

} // namespace

VoStatus BaseStatement::executeParamSets(uint16_t firstParameter, uint16_t* needData, uint16_t* rowsAffectedFlag)
{
    BaseParamWalk p;
    uint16_t f = firstParameter;
    p.needData = needData;
    p.rowsAffectedFlag = rowsAffectedFlag;
    *needData = 0;
    if (rowsAffectedFlag != nullptr)
        *rowsAffectedFlag = 0;
    p.ad = apd;
    p.id = ipd;
    p.sets = p.ad->arraySize == 0 ? 1 : p.ad->arraySize;
    p.keyed = (flags & FLAG_KEYED_REWRITE) != 0;
    p.returnValue = (flags & FLAG_RETURN_VALUE) != 0;
    if ((flags & FLAG_ASYNC) != 0) {
        uint32_t n = asyncArgs.count();
        if (n >= 2 && reinterpret_cast<uintptr_t>(asyncArgs.at(n - 1)) == kWalkMark) {
            popAsyncArg();
            p.resumeExecute = popAsyncArg() == kResumeExecute;
        }
    }
    if (!p.resumeExecute && startParamWalk(p, f) != VO_OK)
        return VO_FAIL;
    // The execution's results start at its first.
    flags &= ~FLAG_LATER_RESULT;
    planParamSets(p, f);
    for (SQLULEN set = currentParamSet; set < p.sets; ++set, f = 0) {
        const BaseWalkStep step = runParamSet(p, set, f);
        if (step == BaseWalkStep::Stop)
            break;
        if (step == BaseWalkStep::Return)
            return p.result;
    }
    return finishParamWalk(p);
}

// The checks of a walk's first call: every parameter bound and typed, the
// positioned statement's cursor on a usable row; the implicit transaction.
VoStatus BaseStatement::checkParamsBound()
{
    BaseDescriptor* ad = apd;
    BaseDescriptor* id = ipd;
    bool failed = false;
    for (uint16_t n = 1; n <= parameterCount; ++n) {
        BaseRecord* a = n <= ad->count() ? ad->record(n) : nullptr;
        BaseRecord* r = n <= id->count() ? id->record(n) : nullptr;
        if (a == nullptr || r == nullptr) {
            postNumbered(BASE_ERR_PARAM_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND, n);
            failed = true;
            continue;
        }
        if (!r->hasType()) {
            baseStmtPost(BASE_ERR_INCONSISTENT);
            failed = true;
        }
        const auto* ir = dynamic_cast<const BaseIPDRecord*>(r);
        bool bound = a->dataPtr != nullptr || a->octetLengthPtr != nullptr ||
                     (ir != nullptr && ir->parameterType == SQL_PARAM_OUTPUT);
        if (!bound) {
            postNumbered(BASE_ERR_PARAM_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND, n);
            failed = true;
        }
    }
    if (failed)
        return VO_FAIL;
    if (cursorStatement != nullptr) {
        SQLLEN row = cursorStatement->currentRowNumber();
        if (cursorStatement->state != BASE_STMT_CURSOR_OPEN || row == 0 || row == -1 ||
            cursorStatement->rowsetStart <= 0) {
            baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE, 6038);
            return VO_FAIL;
        }
        if (cursorRowUsable(cursorStatement) == 0) {
            baseStmtPost(BASE_ERR_CURSOR_POSITION);
            return VO_FAIL;
        }
    }
    if (beginImplicit(connection) != VO_OK)
        return VO_FAIL;
    rowsAffected = 0;
    return VO_OK;
}

// The start of a walk not resumed after an execution: the first call's
// checks, the replay copy, the parameter states, batch or not, the unused
// statuses and the autocommit window.
VoStatus BaseStatement::startParamWalk(BaseParamWalk& p, uint16_t f)
{
    Walk& w = p.w;
    BaseDescriptor* ad = p.ad;
    BaseDescriptor* id = p.id;
    const SQLULEN sets = p.sets;
    if (currentParamSet == 0 && f == 0 && checkParamsBound() != VO_OK)
        return VO_FAIL;
    if (sets > 1)
        replayable = 0;
    p.keepReplayCopy = !p.keyed && baseFailoverMode(connection) == 2 && statementType == BASE_SQL_SELECT &&
                       replayable == 1 && (failoverState == BASE_FO_NORMAL || failoverState == BASE_FO_RESTORED);
    if (p.keepReplayCopy && makeReplayCopy(this, ad) != VO_OK)
        return VO_FAIL;
    if (baseEnsureParamStates(this, parameterCount) != VO_OK)
        return VO_FAIL;
    // Only several sets make a batch: a single set asks the driver
    // nothing (its answer would read the text for no use).
    if (sets > 1 && (preExecute() & 1) != 0)
        execFlags |= EXEC_BATCH;
    else
        execFlags &= ~EXEC_BATCH;
    if (sets > 1 && (flags & FLAG_ASYNC) == 0 && id->arrayStatusPtr != nullptr && currentParamSet == 0 && f == 0)
        for (SQLULEN i = 0; i < sets; ++i)
            id->arrayStatusPtr[i] = SQL_PARAM_UNUSED;
    if (resultColumnCount == 0 && sets > 1 && connection->autocommit != 0 && (flags & FLAG_ASYNC) == 0 &&
        (execFlags & EXEC_BATCH) == 0 && infoNumber(connection, SQL_CURSOR_COMMIT_BEHAVIOR, 2) == SQL_CB_DELETE) {
        if (setAutocommit(connection, false) != VO_OK || beginImplicit(connection) != VO_OK)
            return VO_FAIL;
        w.window = connection->dtcState != BASE_DTC_ENLISTED && connection->dtcState != BASE_DTC_XA;
    }
    return VO_OK;
}

// The plan of the sets: the last one that runs, which sets fail alone, the
// parameter types, and a batch the driver stages in one pass.
void BaseStatement::planParamSets(BaseParamWalk& p, uint16_t f)
{
    Walk& w = p.w;
    BaseDescriptor* ad = p.ad;
    BaseDescriptor* id = p.id;
    const SQLULEN sets = p.sets;
    const SQLUSMALLINT* operations = ad->arrayStatusPtr;
    p.operations = operations;
    // A batch runs at its last set that is not ignored; when every set is
    // ignored nothing runs.
    SQLULEN lastLive = sets - 1;
    if (operations != nullptr && sets > 1) {
        lastLive = sets;
        for (SQLULEN i = sets; i-- > 0;)
            if (operations[i] != SQL_PARAM_IGNORE) {
                lastLive = i;
                break;
            }
    }
    p.lastLive = lastLive;
    p.bindOffset = ad->bindOffsetPtr;
    // Sets fail alone only in a walk this call runs whole from its first
    // set (the counts of a walk resumed after data at execution are gone).
    const bool wholeWalk = currentParamSet == 0 && f == 0 && !p.resumeExecute;
    p.wholeWalk = wholeWalk;
    // A batch's set whose value is refused fails alone too: the batch goes
    // without it (the sets the server could take are sent).
    p.batchSetsAlone = wholeWalk && sets > 1 && (execFlags & EXEC_BATCH) != 0 && !p.keyed &&
                       options.asyncEnable == SQL_ASYNC_ENABLE_OFF;
    if (wholeWalk) {
        refusedParamSets.clear();
        paramSetsRun = 0;
    }
    p.refusedCount = 0;
    w.setIndex = static_cast<uint32_t>(currentParamSet);
    w.statuses = id->arrayStatusPtr;
    errors.rowSource = &w.setIndex;
    // The parameter types of the first parameters, read once for every set
    // (the walk does not change the records).
    int16_t* ioTypes = p.ioTypes;
    for (uint16_t i = 0; i < parameterCount && i < kKnownTypes; ++i) {
        const auto* ir = dynamic_cast<const BaseIPDRecord*>(id->record(i + 1));
        ioTypes[i] = ir != nullptr ? ir->parameterType : SQL_PARAM_INPUT;
    }
    // A whole batch of plain input sets may be staged by the driver in one
    // pass: the walk then goes straight to the execution at its last set.
    if (wholeWalk && sets > 1 && (execFlags & EXEC_BATCH) != 0 && !p.keyed && !p.keepReplayCopy &&
        (flags & FLAG_ASYNC) == 0 && operations == nullptr && !p.returnValue && literalEditor == nullptr &&
        paramsCheckedForDriverStaging(this, ioTypes, kKnownTypes) && stageParamSets() != 0) {
        recordParamTypes(this);
        currentParamSet = sets - 1;
        w.setIndex = static_cast<uint32_t>(sets - 1);
        if (id->rowsProcessedPtr != nullptr)
            *id->rowsProcessedPtr = sets;
        p.resumeExecute = true;
    }
}

// One set of the walk: its values sent (unless the walk resumes at its
// execution), then its execution.
BaseWalkStep BaseStatement::runParamSet(BaseParamWalk& p, SQLULEN set, uint16_t f)
{
    Walk& w = p.w;
    currentParamSet = set;
    w.setIndex = static_cast<uint32_t>(set);
    w.statusWritten = false;
    w.offsets = !p.keyed && (p.bindOffset != nullptr || set != 0);
    p.noted = 0;
    p.setStart = errors.count();
    // Executed one at a time, a set whose value is refused fails alone; so
    // does a set after one that stopped the walk at its result set (its
    // failure is no reason to leave the sets after it unrun).
    p.setsAlone = (p.wholeWalk || continuingParamSets) && p.sets > 1 && (execFlags & EXEC_BATCH) == 0 && !p.keyed &&
                  options.asyncEnable == SQL_ASYNC_ENABLE_OFF;
    if (!p.resumeExecute) {
        const BaseWalkStep sent = sendParamSet(p, set, f);
        if (sent != BaseWalkStep::Go)
            return sent;
    }
    p.resumeExecute = false;
    return executeParamSet(p, set);
}

// The values of a set sent, parameter by parameter from f; Go when the set
// is to be executed now.
BaseWalkStep BaseStatement::sendParamSet(BaseParamWalk& p, SQLULEN set, uint16_t f)
{
    Walk& w = p.w;
    BaseDescriptor* id = p.id;
    if (p.operations != nullptr && p.sets > 1 && p.operations[set] == SQL_PARAM_IGNORE) {
        // An ignored set is neither sent nor executed; its status
        // stays SQL_PARAM_UNUSED.
        if (id->rowsProcessedPtr != nullptr)
            *id->rowsProcessedPtr = set + 1;
        return BaseWalkStep::Next;
    }
    if (id->rowsProcessedPtr != nullptr)
        *id->rowsProcessedPtr = set + 1;
    if (p.keyed && f == 0 && refreshPositionedKeys() != VO_OK)
        return endWalk(p, endWithError(this, w));
    bool valueRefused = false;
    for (uint16_t i = f; i < parameterCount; ++i) {
        const BaseWalkStep step = sendParameter(p, set, i);
        if (step == BaseWalkStep::Return)
            return step;
        if (step == BaseWalkStep::Stop) {
            valueRefused = true;
            break;
        }
    }
    if (valueRefused) {
        const BaseWalkStep refused = noteRefusedSet(p, set);
        if (refused != BaseWalkStep::Go)
            return refused;
    }
    if (p.keyed && sendPositionedKeys() != VO_OK)
        return endWalk(p, endWithError(this, w));
    if (literalEditor != nullptr) {
        delete literalEditor;
        literalEditor = nullptr;
    }
    if ((execFlags & EXEC_BATCH) != 0 && set < p.lastLive)
        return BaseWalkStep::Next;
    return BaseWalkStep::Go;
}

// A parameter's value read from its bindings: its types, buffers and
// length, its binding checked; false when the call ends with an error.
bool BaseStatement::readParamValue(BaseParamWalk& p, SQLULEN set, uint16_t i)
{
    BaseDescriptor* ad = p.ad;
    const bool keyed = p.keyed;
    BaseRecord* r = p.r = p.id->record(i + 1);
    BaseRecord* a = p.a = keyed ? nullptr : ad->record(i + 1);
    p.ps = baseParamState(this, static_cast<uint16_t>(i + 1));
    int16_t& T = p.T;
    T = SQL_PARAM_INPUT;
    if (i < kKnownTypes) {
        T = p.ioTypes[i];
    } else if (const auto* ir = dynamic_cast<const BaseIPDRecord*>(r)) {
        T = ir->parameterType;
    }
    p.S = r->conciseType;
    int16_t& cType = p.cType;
    SQLLEN*& indicator = p.indicator;
    SQLLEN*& octetLength = p.octetLength;
    if (!keyed) {
        if (p.w.offsets)
            a->offsetToRow(set, ad->bindType);
        cType = a->conciseType;
        indicator = a->indicatorPtr;
        octetLength = a->octetLengthPtr;
        p.bufferLength = a->octetLength;
        p.data = a->dataPtr;
    } else {
        cType = r->appCType();
        indicator = r->appIndicatorPtr();
        octetLength = r->appOctetLengthPtr();
        p.bufferLength = r->appBufferLength();
        p.data = r->appDataPtr();
    }
    if (cType == SQL_C_DEFAULT)
        cType = defaultCTypeForSqlType(p.S, ansiApp(connection));
    SQLLEN& L = p.L;
    if (indicator != nullptr && readAppLength(indicator) == SQL_NULL_DATA) {
        L = SQL_NULL_DATA;
    } else if (octetLength != nullptr) {
        L = readAppLength(octetLength);
        if (L == SQL_DEFAULT_PARAM) {
            postNumbered(BASE_ERR_DEFAULT_PARAM, BASE_MSG_DEFAULT_PARAM, i + 1);
            undoRowOffset(p, set);
            return false;
        }
    } else {
        L = SQL_NTS;
    }
    if (p.ps->validated == 0 && T == SQL_PARAM_INPUT) {
        if (validateParamBinding(static_cast<uint16_t>(i + 1), keyed ? r : a, r, 1) != VO_OK) {
            undoRowOffset(p, set);
            return false;
        }
        if (!keyed)
            cType = a->conciseType;
    }
    return true;
}

// Data at execution: the walk stops at this parameter until its value
// comes (SQLParamData, SQLPutData).
BaseWalkStep BaseStatement::stopForData(BaseParamWalk& p, SQLULEN set, uint16_t i)
{
    Walk& w = p.w;
    BaseRecord* r = p.r;
    BaseParamState* ps = p.ps;
    SQLLEN& L = p.L;
    if ((connection->flags2 & BASE_CONN2_LONG_DATA_LENGTH) == 0 && L <= SQL_LEN_DATA_AT_EXEC_OFFSET)
        L = SQL_DATA_AT_EXEC;
    if (isLongType(p.S)) {
        ps->declaredLength = p.bufferLength != -1 && L <= SQL_LEN_DATA_AT_EXEC_OFFSET;
        if (ps->declaredLength)
            r->length = SQL_LEN_DATA_AT_EXEC_OFFSET - L;
        const SQLLEN cap = baseLongDataCap(connection);
        ps->sendLength = r->length >= 0 && r->length < cap ? r->length : cap;
    }
    setState(BASE_STMT_NEED_DATA);
    needDataParameter = static_cast<uint16_t>(i + 1);
    *p.needData = 1;
    undoRowOffset(p, set);
    errors.rowSource = nullptr;
    if (w.window) {
        w.window = false;
        if (setAutocommit(connection, true) != VO_OK)
            return endWalk(p, VO_FAIL);
    }
    return endWalk(p, VO_OK);
}

// One parameter of a set: its value read, checked and sent, its types
// recorded, its replay copy made. Stop when the set's value is refused
// and the set fails alone.
BaseWalkStep BaseStatement::sendParameter(BaseParamWalk& p, SQLULEN set, uint16_t i)
{
    Walk& w = p.w;
    if (!readParamValue(p, set, i))
        return endWalk(p, endWithError(this, w));
    const int16_t T = p.T;
    const int16_t S = p.S;
    const int16_t cType = p.cType;
    BaseParamState* ps = p.ps;
    void* data = p.data;
    SQLLEN& L = p.L;
    if (T != SQL_PARAM_OUTPUT && (L == SQL_DATA_AT_EXEC || L <= SQL_LEN_DATA_AT_EXEC_OFFSET))
        return stopForData(p, set, i);
    if (T != SQL_PARAM_OUTPUT && L != SQL_NULL_DATA) {
        if (data == nullptr) {
            postNumbered(BASE_ERR_PARAM_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND, i + 1);
            undoRowOffset(p, set);
            return endWalk(p, endWithError(this, w));
        }
        if (L < 0 && isPieceCType(cType)) {
            if (L != SQL_NTS) {
                postNumbered(BASE_ERR_BAD_LENGTH, BASE_MSG_BAD_LENGTH, i + 1);
                undoRowOffset(p, set);
                return endWalk(p, endWithError(this, w));
            }
            L = terminatedLength(data, cType, connection->wideCodePage);
        }
        // A fixed-size value has the size of its C type, whatever
        // the application's length says (ODBC ignores it).
        if (SQLLEN fixed = fixedCTypeSize(cType); fixed != 0)
            L = fixed;
    }
    if (!isLongType(S))
        ps->sendLength = 0;
    else if (T == SQL_PARAM_OUTPUT)
        ps->sendLength = p.bufferLength;
    else if (T == SQL_PARAM_INPUT_OUTPUT && L > p.bufferLength)
        ps->sendLength = p.bufferLength;
    else if (!isPieceCType(cType))
        ps->sendLength = 100;
    else
        ps->sendLength = L;
    if (!(i == 0 && p.returnValue)) {
        uint32_t before = errors.count();
        VoStatus sent = sendParamData(static_cast<uint16_t>(p.returnValue ? i : i + 1), data, L, 0);
        if (errors.count() > before)
            tagParamErrors(before, &errors, static_cast<uint16_t>(i + 1));
        if (sent != VO_OK) {
            undoRowOffset(p, set);
            if (!(p.setsAlone || p.batchSetsAlone) || !failedAlone(this, before))
                return endWalk(p, endWithError(this, w));
            return BaseWalkStep::Stop;
        }
    }
    if (!recordParamType(p, i)) {
        undoRowOffset(p, set);
        return endWalk(p, endWithError(this, w));
    }
    if (p.keepReplayCopy) {
        auto* copy = static_cast<BaseDescriptor*>(describedParamsSaved);
        BaseRecord* cr = copy->record(i + 1);
        if (cr != nullptr && baseCopyParamForReplay(this, cr, p.a, L) != VO_OK) {
            undoRowOffset(p, set);
            return endWalk(p, endWithError(this, w));
        }
    }
    undoRowOffset(p, set);
    return BaseWalkStep::Go;
}

// The parameter's types recorded at its first execution, or compared with
// those recorded; false (with the error posted) when they changed.
bool BaseStatement::recordParamType(BaseParamWalk& p, uint16_t i)
{
    if ((connection->workarounds & BASE_WA_NO_PARAM_CHECK) != 0)
        return true;
    BaseRecord* r = p.r;
    BaseParamState* ps = p.ps;
    const int16_t T = p.T;
    const int16_t S = p.S;
    SQLLEN size = isCharType(S) || isBinaryType(S) ? r->length : r->precision;
    if ((flags & FLAG_PREPARED) != 0 || ps->recorded == 0) {
        ps->recorded = 1;
        ps->recordedIoType = T;
        ps->recordedSqlType = S;
        ps->recordedSize = size;
        ps->recordedDigits = r->scale;
    } else {
        bool changed = T != ps->recordedIoType || S != ps->recordedSqlType ||
                       (sizeCompared(S) && size != ps->recordedSize) ||
                       (digitsCompared(S) && r->scale != ps->recordedDigits);
        if (changed) {
            postNumbered(BASE_ERR_GENERAL, BASE_MSG_PARAM_CHANGED, i + 1);
            return false;
        }
    }
    return true;
}

// A set whose value was refused: not executed, it failed, its errors stay
// on its row; Go when the batch runs at this set all the same.
BaseWalkStep BaseStatement::noteRefusedSet(BaseParamWalk& p, SQLULEN set)
{
    Walk& w = p.w;
    const SQLULEN sets = p.sets;
    // Not executed: the set failed, its errors stay on its row,
    // and the next set goes on.
    if (w.statuses != nullptr)
        w.statuses[set] = SQL_PARAM_ERROR;
    w.statusWritten = true;
    ++w.failed;
    for (uint32_t i = p.setStart; i < errors.count(); ++i)
        errors.element(i)->demoteToWarning();
    delete literalEditor;
    literalEditor = nullptr;
    if (!p.batchSetsAlone) {
        baseReleaseParamValues(this);
        return BaseWalkStep::Next;
    }
    // The batch keeps the other sets' values; it runs at its
    // last set unless every set was refused.
    refusedParamSets.resize(sets, 0);
    refusedParamSets[set] = 1;
    ++p.refusedCount;
    if (set < p.lastLive || p.refusedCount == sets)
        return BaseWalkStep::Next;
    if (p.operations != nullptr) {
        SQLULEN ignored = 0;
        for (SQLULEN q = 0; q < sets; ++q)
            ignored += p.operations[q] == SQL_PARAM_IGNORE ? 1 : 0;
        if (p.refusedCount + ignored >= sets)
            return BaseWalkStep::Next;
    }
    return BaseWalkStep::Go;
}

// The set (or the batch) executed: its status, a rolled back transaction,
// a failure alone; then its results.
BaseWalkStep BaseStatement::executeParamSet(BaseParamWalk& p, SQLULEN set)
{
    Walk& w = p.w;
    bool executed = false;
    bool failedExecute = false;
    uint32_t& noted = p.noted;
    noted = errors.count();
    if ((connection->flags2 & BASE_CONN2_TRUNCATE_OVERSIZED) == 0 &&
        options.asyncEnable == SQL_ASYNC_ENABLE_OFF && checkLiteralLengths() != VO_OK)
        return endWalk(p, endWithError(this, w));
    executed = true;
    execFlags &= ~(EXEC_HELD_IN_TRANSACTION | EXEC_TRANSACTION_ENDED);
    VoStatus ran = driverExecute();
    if ((flags & FLAG_ASYNC) != 0 && ran == VO_OK) {
        pushAsyncArg(kResumeExecute);
        pushAsyncArg(kWalkMark);
        errors.rowSource = nullptr;
        return endWalk(p, VO_OK);
    }
    failedExecute = ran != VO_OK;
    baseReleaseParamValues(this);
    delete literalEditor;
    literalEditor = nullptr;
    if (!executed)
        return BaseWalkStep::Go;
    // Every set's status is written, a single set's too; the sets of a
    // batch have theirs from the driver.
    if (p.id->arrayStatusPtr != nullptr && ((execFlags & EXEC_BATCH) == 0 || p.sets == 1))
        p.id->arrayStatusPtr[set] = failedExecute ? SQL_PARAM_ERROR
                                                  : (errors.count() > noted ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                            : SQL_PARAM_SUCCESS);
    w.statusWritten = true;
    const bool held = connection->autocommit == 0 || (execFlags & EXEC_HELD_IN_TRANSACTION) != 0;
    if (failedExecute && (execFlags & EXEC_TRANSACTION_ENDED) != 0 && (w.held || connection->autocommit == 0))
        return rollBackHeldSets(p, set);
    if (!held)
        w.held = false;
    if (failedExecute) {
        if (!failsAlone(this, p))
            return endWalk(p, endWithError(this, w));
        return BaseWalkStep::Next;
    }
    ++w.succeeded;
    ++paramSetsRun;
    normalizeColumnSizes();
    setExecutedState();
    return countSetResults(p, set, held);
}

// The set's failure made the server roll the transaction
// back: the sets before it held there are gone too, and no
// later set runs (it would run outside the transaction the
// application began). The rows left are the sets' that stay.
BaseWalkStep BaseStatement::rollBackHeldSets(BaseParamWalk& p, SQLULEN set)
{
    Walk& w = p.w;
    if (w.held) {
        for (SQLULEN q = w.heldFrom; w.statuses != nullptr && q < set; ++q)
            if (w.statuses[q] == SQL_PARAM_SUCCESS || w.statuses[q] == SQL_PARAM_SUCCESS_WITH_INFO)
                w.statuses[q] = SQL_PARAM_ERROR;
        w.succeeded -= w.heldSets;
        w.failed += w.heldSets;
        if (w.succeeded == 0)
            rowsAffected = 0;
        else if (w.heldRows < 0 || rowsAffected < 0)
            rowsAffected = -1;
        else
            rowsAffected -= w.heldRows;
        w.held = false;
    }
    if (w.succeeded == 0 || !p.setsAlone)
        return endWalk(p, endWithError(this, w));
    ++w.failed;
    for (uint32_t i = p.noted; i < errors.count(); ++i)
        errors.element(i)->demoteToWarning();
    return BaseWalkStep::Stop;
}

// Of several sets, each one's results run on to their end or to
// its first result set: the counts before add up (and the
// messages stay with its row); a result set stops the walk
// there, and the sets after it run when its results end
// (SQLMoreResults). No set is skipped and no result lost.
BaseWalkStep BaseStatement::countSetResults(BaseParamWalk& p, SQLULEN set, bool held)
{
    Walk& w = p.w;
    const SQLULEN sets = p.sets;
    const uint32_t noted = p.noted;
    SQLLEN count = -1;
    bool drainFailed = false;
    for (bool firstResult = true; resultColumnCount == 0; firstResult = false) {
        SQLLEN c = -1;
        if (driverRowCount(&c) != VO_OK)
            return endWalk(p, endWithError(this, w));
        if (firstResult)
            count = c;
        else if (c >= 0)
            count = count < 0 ? c : count + c;
        if (sets == 1 || !driverResultsPending())
            break;
        uint16_t noMore = 1;
        if (driverMoreResults(&noMore) != VO_OK) {
            drainFailed = true;
            break;
        }
        if (noMore != 0)
            break;
        normalizeColumnSizes();
        setExecutedState();
    }
    if (p.id->arrayStatusPtr != nullptr && (execFlags & EXEC_BATCH) == 0 && sets > 1) {
        // A statement of the set that failed before its later
        // results (its error came with them) failed the set too.
        const bool erred = drainFailed || recordsHoldFailure(noted);
        p.id->arrayStatusPtr[set] = erred                    ? SQL_PARAM_ERROR
                                    : errors.count() > noted ? SQL_PARAM_SUCCESS_WITH_INFO
                                                             : SQL_PARAM_SUCCESS;
    }
    if (drainFailed) {
        // A later statement of the set failed: so did the set.
        --w.succeeded;
        if (!failsAlone(this, p))
            return endWalk(p, endWithError(this, w));
        return BaseWalkStep::Next;
    }
    if (resultColumnCount > 0) {
        if (cursorName() == nullptr && generateCursorName() != VO_OK)
            return endWalk(p, endWithError(this, w));
        if (set + 1 < sets)
            pausedParamSet = set + 1;
        return BaseWalkStep::Stop;
    }
    addSetCount(p, set, held, count);
    return BaseWalkStep::Go;
}

// The set's count added to the statement's and to the held sets'; the
// positioned statement's warning when it touched no row or several.
void BaseStatement::addSetCount(BaseParamWalk& p, SQLULEN set, bool held, SQLLEN count)
{
    Walk& w = p.w;
    if (count < 0 || rowsAffected < 0 || count > INT64_MAX - rowsAffected)
        rowsAffected = -1;
    else
        rowsAffected += count;
    if (held) {
        if (!w.held) {
            w.held = true;
            w.heldFrom = set;
            w.heldSets = 0;
            w.heldRows = 0;
        }
        ++w.heldSets;
        w.heldRows = count < 0 || w.heldRows < 0 ? -1 : w.heldRows + count;
    }
    if (count != 0 && p.rowsAffectedFlag != nullptr)
        *p.rowsAffectedFlag = 1;
    if (p.keyed) {
        bool two = odbc2(connection);
        if (count > 1)
            basePostWarning(two ? 11 : 117, 6034);
        else if (count == 0)
            basePostWarning(two ? 10 : 117, 6052);
        else if (count == 1 && statementType == BASE_SQL_DELETE)
            followPositionedDelete();
    }
}

// The end of a walk over every set: the call's result, the statuses of
// sets with warnings, the autocommit window closed, the prepared
// statements to prepare again, the client cursor filled.
VoStatus BaseStatement::finishParamWalk(BaseParamWalk& p)
{
    Walk& w = p.w;
    const SQLULEN sets = p.sets;
    if (w.failed != 0 && w.succeeded == 0)
        return endWithError(this, w);
    // Ending normally. A set that succeeded with a warning on its row (one
    // posted while its values were sent, such as a replaced character,
    // comes before its execution) succeeded with information.
    if (w.statuses != nullptr) {
        for (uint32_t i = 0; i < errors.count(); ++i) {
            const VoError* e = errors.element(i);
            const int32_t row = e != nullptr && e->isWarning() ? e->row() : 0;
            if (row >= 1 && static_cast<SQLULEN>(row) <= sets && w.statuses[row - 1] == SQL_PARAM_SUCCESS)
                w.statuses[row - 1] = SQL_PARAM_SUCCESS_WITH_INFO;
        }
    }
    errors.rowSource = nullptr;
    if (w.window) {
        w.window = false;
        if (connection->endTransaction(SQL_COMMIT) != VO_OK) {
            setAutocommit(connection, true);
            return VO_FAIL;
        }
        connection->flags2 &= ~BASE_CONN2_IN_TRANSACTION;
        if (setAutocommit(connection, true) != VO_OK)
            return VO_FAIL;
    }
    if ((connection->workarounds & BASE_WA_KEEP_PREPARED) != 0 && resultColumnCount == 0 && connection->autocommit != 0 &&
        infoNumber(connection, SQL_CURSOR_COMMIT_BEHAVIOR, 2) == SQL_CB_DELETE) {
        for (BaseStatement* s = baseFirstStatement(connection); s != nullptr; s = baseNextStatement(s))
            if (s->textOrigin == BASE_TEXT_PREPARE)
                s->execFlags |= EXEC_REPREPARE;
    }
    *p.needData = 0;
    if ((flags & FLAG_DESCRIBED) != 0 && resultColumnCount > 0 && options.cursorType == SQL_CURSOR_STATIC &&
        (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & CAP_CLIENT_STATIC) != 0 &&
        fillClientCursor() != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

VoStatus BaseStatement::continueParamSets(uint16_t* noMore)
{
    *noMore = 1;
    const SQLULEN next = pausedParamSet;
    pausedParamSet = 0;
    if (next == 0)
        return VO_OK;
    // The sets after the stopped one belong to the execution the first set
    // began: the driver keeps what they run on (the session the first set
    // took) until they have run.
    struct Continuing {
        bool& flag;
        explicit Continuing(bool& f) : flag(f) { flag = true; }
        ~Continuing() { flag = false; }
        Continuing(const Continuing&) = delete;
        Continuing& operator=(const Continuing&) = delete;
    } continuing(continuingParamSets);
    // The stopped set's results are over: what it holds (a cursor) closes,
    // and the next set runs the same text from its first result.
    const uint32_t before = errors.count();
    closeResults();
    if (connection->sessionLost != 0)
        return VO_FAIL;
    while (errors.count() > before)
        if (VoError* e = errors.takeLast(); e != nullptr && !e->isStatic())
            delete e;
    abandonSetPos();
    rowsetStart = 0;
    previousRowsetSize = 0;
    currentRowIndex = 0;
    lastRowsetSize = 0;
    rowStatusValid = 0;
    resetGetDataState();
    flags &= ~FLAG_DESCRIBED;
    execFlags &= ~EXEC_END_OF_DATA;
    resultColumnCount = 0;
    rowsAffected = 0;
    currentParamSet = next;
    uint16_t needData = 0;
    if (executeParamSets(0, &needData, nullptr) != VO_OK)
        return VO_FAIL;
    *noMore = 0;
    return VO_OK;
}

void BaseStatement::finishParamSets()
{
    if (pausedParamSet == 0 || (flags & FLAG_ASYNC) != 0)
        return;
    // Their statuses tell how each set went; their messages go with the
    // results that the application closed. The close is no asynchronous
    // call: the sets run to their end within it, whatever
    // SQL_ATTR_ASYNC_ENABLE says.
    const uint32_t before = errors.count();
    const uint32_t async = options.asyncEnable;
    options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
    bool stopped = false;
    for (SQLULEN guard = 0; pausedParamSet != 0 && guard < apd->arraySize && connection->sessionLost == 0; ++guard) {
        uint16_t noMore = 1;
        if (continueParamSets(&noMore) != VO_OK) {
            stopped = true;
            break;
        }
    }
    options.asyncEnable = async;
    pausedParamSet = 0;
    if (connection->sessionLost == 0)
        while (errors.count() > before)
            if (VoError* e = errors.takeLast(); e != nullptr && !e->isStatic())
                delete e;
    // A set that could not run (its request refused beside another
    // statement's reply, say) is no success of the close: the close closes
    // all the same, and says that sets were left unrun.
    if (stopped && connection->sessionLost == 0)
        basePostWarning(kWarnGeneral, kMsgSetsLeftUnrun);
}

// ---------------------------------------------------------------------------
// Working state between executions.

void BaseStatement::resetExecutionState(int full)
{
    baseReleaseParamValues(this);
    delete literalEditor;
    literalEditor = nullptr;
    rowsetStart = 0;
    previousRowsetSize = 0;
    currentRowIndex = 0;
    lastRowsetSize = 0;
    rowStatusValid = 0;
    needDataParameter = 0;
    currentParamSet = 0;
    pausedParamSet = 0;
    execFlags &= full != 0 ? 0u : static_cast<uint32_t>(EXEC_REPREPARE);
    resetGetDataState();
    if (full != 0) {
        // A new text is validated and described afresh.
        for (uint16_t i = 0; i < paramStateCount; ++i) {
            paramStates[i].recorded = 0;
            paramStates[i].describedSize = -1;
        }
    }
    if (full == 2) {
        baseFreeParamStates(this);
        ramFree(rowStatusBuffer);
        rowStatusBuffer = nullptr;
        rowStatusCapacity = 0;
    }
}
