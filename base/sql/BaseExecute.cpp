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

// Resume point of the walk on the saved-argument stack.
constexpr uintptr_t kResumeExecute = 1;
// Marks a resume point of the walk (the callers push their own above it).
constexpr uintptr_t kWalkMark = 0x57414C4Bu;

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

VoStatus BaseStatement::executeParamSets(uint16_t firstParameter, uint16_t* needData, uint16_t* rowsAffectedFlag)
{
    Walk w;
    uint16_t f = firstParameter;
    *needData = 0;
    if (rowsAffectedFlag != nullptr)
        *rowsAffectedFlag = 0;
    BaseDescriptor* ad = apd;
    BaseDescriptor* id = ipd;
    SQLULEN sets = ad->arraySize == 0 ? 1 : ad->arraySize;
    const bool keyed = (flags & FLAG_KEYED_REWRITE) != 0;
    const bool returnValue = (flags & FLAG_RETURN_VALUE) != 0;
    bool resumeExecute = false;
    bool keepReplayCopy = false;
    if ((flags & FLAG_ASYNC) != 0) {
        uint32_t n = asyncArgs.count();
        if (n >= 2 && reinterpret_cast<uintptr_t>(asyncArgs.at(n - 1)) == kWalkMark) {
            popAsyncArg();
            resumeExecute = popAsyncArg() == kResumeExecute;
        }
    }
    if (!resumeExecute) {
        if (currentParamSet == 0 && f == 0) {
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
        }
        if (sets > 1)
            replayable = 0;
        keepReplayCopy = !keyed && baseFailoverMode(connection) == 2 && statementType == BASE_SQL_SELECT &&
                         replayable == 1 && (failoverState == BASE_FO_NORMAL || failoverState == BASE_FO_RESTORED);
        if (keepReplayCopy && makeReplayCopy(this, ad) != VO_OK)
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
            w.window = connection->dtcState != 1 && connection->dtcState != 2;
        }
    }
    const SQLUSMALLINT* operations = ad->arrayStatusPtr;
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
    SQLLEN* bindOffset = ad->bindOffsetPtr;
    // Sets fail alone only in a walk this call runs whole from its first
    // set (the counts of a walk resumed after data at execution are gone).
    const bool wholeWalk = currentParamSet == 0 && f == 0 && !resumeExecute;
    // A batch's set whose value is refused fails alone too: the batch goes
    // without it (the sets the server could take are sent).
    const bool batchSetsAlone = wholeWalk && sets > 1 && (execFlags & EXEC_BATCH) != 0 && !keyed &&
                                options.asyncEnable == SQL_ASYNC_ENABLE_OFF;
    if (wholeWalk)
        refusedParamSets.clear();
    SQLULEN refusedCount = 0;
    w.setIndex = static_cast<uint32_t>(currentParamSet);
    w.statuses = id->arrayStatusPtr;
    errors.rowSource = &w.setIndex;
    // The parameter types of the first parameters, read once for every set
    // (the walk does not change the records).
    constexpr uint16_t kKnownTypes = 64;
    int16_t ioTypes[kKnownTypes];
    for (uint16_t i = 0; i < parameterCount && i < kKnownTypes; ++i) {
        const auto* ir = dynamic_cast<const BaseIPDRecord*>(id->record(i + 1));
        ioTypes[i] = ir != nullptr ? ir->parameterType : SQL_PARAM_INPUT;
    }
    // A whole batch of plain input sets may be staged by the driver in one
    // pass: the walk then goes straight to the execution at its last set.
    if (wholeWalk && sets > 1 && (execFlags & EXEC_BATCH) != 0 && !keyed && !keepReplayCopy &&
        (flags & FLAG_ASYNC) == 0 && operations == nullptr && !returnValue && literalEditor == nullptr &&
        paramsCheckedForDriverStaging(this, ioTypes, kKnownTypes) && stageParamSets() != 0) {
        recordParamTypes(this);
        currentParamSet = sets - 1;
        w.setIndex = static_cast<uint32_t>(sets - 1);
        if (id->rowsProcessedPtr != nullptr)
            *id->rowsProcessedPtr = sets;
        resumeExecute = true;
    }

    for (SQLULEN set = currentParamSet; set < sets; ++set, f = 0) {
        currentParamSet = set;
        w.setIndex = static_cast<uint32_t>(set);
        w.statusWritten = false;
        w.offsets = !keyed && (bindOffset != nullptr || set != 0);
        bool executed = false;
        bool failedExecute = false;
        bool valueRefused = false;
        uint32_t noted = 0;
        const uint32_t setStart = errors.count();
        // Executed one at a time, a set whose value is refused fails alone.
        const bool setsAlone = wholeWalk && sets > 1 && (execFlags & EXEC_BATCH) == 0 && !keyed &&
                               options.asyncEnable == SQL_ASYNC_ENABLE_OFF;
        if (!resumeExecute) {
            if (operations != nullptr && sets > 1 && operations[set] == SQL_PARAM_IGNORE) {
                // An ignored set is neither sent nor executed; its status
                // stays SQL_PARAM_UNUSED.
                if (id->rowsProcessedPtr != nullptr)
                    *id->rowsProcessedPtr = set + 1;
                continue;
            }
            if (id->rowsProcessedPtr != nullptr)
                *id->rowsProcessedPtr = set + 1;
            if (keyed && f == 0 && refreshPositionedKeys() != VO_OK)
                return endWithError(this, w);
            for (uint16_t i = f; i < parameterCount; ++i) {
                BaseRecord* r = id->record(i + 1);
                BaseRecord* a = keyed ? nullptr : ad->record(i + 1);
                BaseParamState* ps = baseParamState(this, static_cast<uint16_t>(i + 1));
                int16_t T = SQL_PARAM_INPUT;
                if (i < kKnownTypes) {
                    T = ioTypes[i];
                } else if (const auto* ir = dynamic_cast<const BaseIPDRecord*>(r)) {
                    T = ir->parameterType;
                }
                int16_t S = r->conciseType;
                int16_t cType;
                SQLLEN* indicator;
                SQLLEN* octetLength;
                SQLLEN bufferLength;
                void* data;
                if (!keyed) {
                    if (w.offsets)
                        a->offsetToRow(set, ad->bindType);
                    cType = a->conciseType;
                    indicator = a->indicatorPtr;
                    octetLength = a->octetLengthPtr;
                    bufferLength = a->octetLength;
                    data = a->dataPtr;
                } else {
                    cType = r->appCType();
                    indicator = r->appIndicatorPtr();
                    octetLength = r->appOctetLengthPtr();
                    bufferLength = r->appBufferLength();
                    data = r->appDataPtr();
                }
                auto undo = [&] {
                    if (!keyed && w.offsets)
                        a->undoRowOffset(set, ad->bindType);
                };
                if (cType == SQL_C_DEFAULT)
                    cType = defaultCTypeForSqlType(S, ansiApp(connection));
                SQLLEN L;
                if (indicator != nullptr && readAppLength(indicator) == SQL_NULL_DATA) {
                    L = SQL_NULL_DATA;
                } else if (octetLength != nullptr) {
                    L = readAppLength(octetLength);
                    if (L == SQL_DEFAULT_PARAM) {
                        postNumbered(BASE_ERR_DEFAULT_PARAM, BASE_MSG_DEFAULT_PARAM, i + 1);
                        undo();
                        return endWithError(this, w);
                    }
                } else {
                    L = SQL_NTS;
                }
                if (ps->validated == 0 && T == SQL_PARAM_INPUT) {
                    if (validateParamBinding(static_cast<uint16_t>(i + 1), keyed ? r : a, r, 1) != VO_OK) {
                        undo();
                        return endWithError(this, w);
                    }
                    if (!keyed)
                        cType = a->conciseType;
                }
                if (T != SQL_PARAM_OUTPUT && (L == SQL_DATA_AT_EXEC || L <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
                    // Data at execution: the walk stops here.
                    if ((connection->flags2 & BASE_CONN2_LONG_DATA_LENGTH) == 0 &&
                        L <= SQL_LEN_DATA_AT_EXEC_OFFSET)
                        L = SQL_DATA_AT_EXEC;
                    if (isLongType(S)) {
                        ps->declaredLength = bufferLength != -1 && L <= SQL_LEN_DATA_AT_EXEC_OFFSET;
                        if (ps->declaredLength)
                            r->length = SQL_LEN_DATA_AT_EXEC_OFFSET - L;
                        const SQLLEN cap = baseLongDataCap(connection);
                        ps->sendLength = r->length >= 0 && r->length < cap ? r->length : cap;
                    }
                    setState(BASE_STMT_NEED_DATA);
                    needDataParameter = static_cast<uint16_t>(i + 1);
                    *needData = 1;
                    undo();
                    errors.rowSource = nullptr;
                    if (w.window) {
                        w.window = false;
                        if (setAutocommit(connection, true) != VO_OK)
                            return VO_FAIL;
                    }
                    return VO_OK;
                }
                if (T != SQL_PARAM_OUTPUT && L != SQL_NULL_DATA) {
                    if (data == nullptr) {
                        postNumbered(BASE_ERR_PARAM_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND, i + 1);
                        undo();
                        return endWithError(this, w);
                    }
                    if (L < 0 && isPieceCType(cType)) {
                        if (L != SQL_NTS) {
                            postNumbered(BASE_ERR_BAD_LENGTH, BASE_MSG_BAD_LENGTH, i + 1);
                            undo();
                            return endWithError(this, w);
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
                    ps->sendLength = bufferLength;
                else if (T == SQL_PARAM_INPUT_OUTPUT && L > bufferLength)
                    ps->sendLength = bufferLength;
                else if (!isPieceCType(cType))
                    ps->sendLength = 100;
                else
                    ps->sendLength = L;
                if (!(i == 0 && returnValue)) {
                    uint32_t before = errors.count();
                    VoStatus sent = sendParamData(static_cast<uint16_t>(returnValue ? i : i + 1), data, L, 0);
                    if (errors.count() > before)
                        tagParamErrors(before, &errors, static_cast<uint16_t>(i + 1));
                    if (sent != VO_OK) {
                        undo();
                        if (!(setsAlone || batchSetsAlone) || !failedAlone(this, before))
                            return endWithError(this, w);
                        valueRefused = true;
                        break;
                    }
                }
                if ((connection->workarounds & BASE_WA_NO_PARAM_CHECK) == 0) {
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
                            undo();
                            return endWithError(this, w);
                        }
                    }
                }
                if (keepReplayCopy) {
                    auto* copy = static_cast<BaseDescriptor*>(describedParamsSaved);
                    BaseRecord* cr = copy->record(i + 1);
                    if (cr != nullptr && baseCopyParamForReplay(this, cr, a, L) != VO_OK) {
                        undo();
                        return endWithError(this, w);
                    }
                }
                undo();
            }
            if (valueRefused) {
                // Not executed: the set failed, its errors stay on its row,
                // and the next set goes on.
                if (w.statuses != nullptr)
                    w.statuses[set] = SQL_PARAM_ERROR;
                w.statusWritten = true;
                ++w.failed;
                for (uint32_t i = setStart; i < errors.count(); ++i)
                    errors.element(i)->demoteToWarning();
                delete literalEditor;
                literalEditor = nullptr;
                if (!batchSetsAlone) {
                    baseReleaseParamValues(this);
                    continue;
                }
                // The batch keeps the other sets' values; it runs at its
                // last set unless every set was refused.
                refusedParamSets.resize(sets, 0);
                refusedParamSets[set] = 1;
                ++refusedCount;
                if (set < lastLive || refusedCount == sets)
                    continue;
                if (operations != nullptr) {
                    SQLULEN ignored = 0;
                    for (SQLULEN q = 0; q < sets; ++q)
                        ignored += operations[q] == SQL_PARAM_IGNORE ? 1 : 0;
                    if (refusedCount + ignored >= sets)
                        continue;
                }
            }
            if (keyed && sendPositionedKeys() != VO_OK)
                return endWithError(this, w);
            if (literalEditor != nullptr) {
                delete literalEditor;
                literalEditor = nullptr;
            }
            if ((execFlags & EXEC_BATCH) != 0 && set < lastLive)
                continue;
        }
        resumeExecute = false;
        noted = errors.count();
        if ((connection->flags2 & BASE_CONN2_TRUNCATE_OVERSIZED) == 0 &&
            options.asyncEnable == SQL_ASYNC_ENABLE_OFF && checkLiteralLengths() != VO_OK)
            return endWithError(this, w);
        executed = true;
        execFlags &= ~(EXEC_HELD_IN_TRANSACTION | EXEC_TRANSACTION_ENDED);
        VoStatus ran = driverExecute();
        if ((flags & FLAG_ASYNC) != 0 && ran == VO_OK) {
            pushAsyncArg(kResumeExecute);
            pushAsyncArg(kWalkMark);
            errors.rowSource = nullptr;
            return VO_OK;
        }
        failedExecute = ran != VO_OK;
        baseReleaseParamValues(this);
        delete literalEditor;
        literalEditor = nullptr;
        if (executed) {
            // Every set's status is written, a single set's too; the sets of a
            // batch have theirs from the driver.
            if (id->arrayStatusPtr != nullptr && ((execFlags & EXEC_BATCH) == 0 || sets == 1))
                id->arrayStatusPtr[set] = failedExecute ? SQL_PARAM_ERROR
                                                        : (errors.count() > noted ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                                  : SQL_PARAM_SUCCESS);
            w.statusWritten = true;
            const bool held = connection->autocommit == 0 || (execFlags & EXEC_HELD_IN_TRANSACTION) != 0;
            if (failedExecute && (execFlags & EXEC_TRANSACTION_ENDED) != 0 && (w.held || connection->autocommit == 0)) {
                // The set's failure made the server roll the transaction
                // back: the sets before it held there are gone too, and no
                // later set runs (it would run outside the transaction the
                // application began). The rows left are the sets' that stay.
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
                if (w.succeeded == 0 || !setsAlone)
                    return endWithError(this, w);
                ++w.failed;
                for (uint32_t i = noted; i < errors.count(); ++i)
                    errors.element(i)->demoteToWarning();
                break;
            }
            if (!held)
                w.held = false;
            // A set refused on its own fails alone: its errors stay (with
            // its row) as the diagnostics of the call, and the next set
            // runs. The call fails when no set succeeds.
            auto failsAlone = [&]() {
                if (!setsAlone || !failedAlone(this, noted))
                    return false;
                ++w.failed;
                for (uint32_t i = noted; i < errors.count(); ++i)
                    errors.element(i)->demoteToWarning();
                return true;
            };
            if (failedExecute) {
                if (!failsAlone())
                    return endWithError(this, w);
                continue;
            }
            ++w.succeeded;
            normalizeColumnSizes();
            setExecutedState();
            // Of several sets, each one's results run on to their end or to
            // its first result set: the counts before add up (and the
            // messages stay with its row); a result set stops the walk
            // there, and the sets after it run when its results end
            // (SQLMoreResults). No set is skipped and no result lost.
            SQLLEN count = -1;
            bool drainFailed = false;
            for (bool firstResult = true; resultColumnCount == 0; firstResult = false) {
                SQLLEN c = -1;
                if (driverRowCount(&c) != VO_OK)
                    return endWithError(this, w);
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
            if (id->arrayStatusPtr != nullptr && (execFlags & EXEC_BATCH) == 0 && sets > 1) {
                // A statement of the set that failed before its later
                // results (its error came with them) failed the set too.
                const bool erred = drainFailed || recordsHoldFailure(noted);
                id->arrayStatusPtr[set] = erred                    ? SQL_PARAM_ERROR
                                          : errors.count() > noted ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                   : SQL_PARAM_SUCCESS;
            }
            if (drainFailed) {
                // A later statement of the set failed: so did the set.
                --w.succeeded;
                if (!failsAlone())
                    return endWithError(this, w);
                continue;
            }
            if (resultColumnCount > 0) {
                if (cursorName() == nullptr && generateCursorName() != VO_OK)
                    return endWithError(this, w);
                if (set + 1 < sets)
                    pausedParamSet = set + 1;
                break;
            }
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
            if (count != 0 && rowsAffectedFlag != nullptr)
                *rowsAffectedFlag = 1;
            if (keyed) {
                bool two = odbc2(connection);
                if (count > 1)
                    basePostWarning(two ? 11 : 117, 6034);
                else if (count == 0)
                    basePostWarning(two ? 10 : 117, 6052);
            }
        }
    }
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
    *needData = 0;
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
    for (SQLULEN guard = 0; pausedParamSet != 0 && guard < apd->arraySize && connection->sessionLost == 0; ++guard) {
        uint16_t noMore = 1;
        if (continueParamSets(&noMore) != VO_OK)
            break;
    }
    options.asyncEnable = async;
    pausedParamSet = 0;
    if (connection->sessionLost == 0)
        while (errors.count() > before)
            if (VoError* e = errors.takeLast(); e != nullptr && !e->isStatic())
                delete e;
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
