// The statement object: construction and destruction, the implicit
// descriptors, resetting and closing, the states and their replay events,
// the saved statement text and the saved-argument stack.
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/sql/BaseSqlText.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/file/VoBlkTmpFile.h"
#include "vo/VoError.h"

#include <cstring>
#include <string>

namespace {

// Caches of the statement's own converter context.
constexpr uint32_t kConverterCapacity = 31;
// Second flag word: converters use fallback mappings.
constexpr uint32_t kFlag2Fallback = 1u << 25;

// Event kind recorded for a statement state; 0 for none.
uint32_t eventKindOf(uint32_t state)
{
    switch (state) {
    case BASE_STMT_ALLOCATED: return 1;
    case BASE_STMT_PREPARED: return 2;
    case BASE_STMT_EXECUTED: return 3;
    case BASE_STMT_CURSOR_OPEN: return 4;
    default: return 0;
    }
}

// Data objects of the driver's own kinds come from the connection.
VoDataSink* driverSink(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataSink(kind);
}

VoDataSource* driverSource(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataSource(kind);
}

BaseDataStream* driverStream(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataStream(kind);
}

} // namespace

BaseStatement::BaseStatement(BaseConnection* owner) : connection(owner), currentErrors(&errors)
{
    if (const BaseStatementOptions* defaults = baseStatementDefaults(connection))
        options = *defaults;
    options.pendingConcurrency = 0;
    if (!baseApplicationUsesThreads(connection)) {
        statementLock.setNoLock(true);
        exitLock.setNoLock(true);
    }
    baseConversionOptions(connection, conversionOptions);
    // Every conversion of the statement reports what the target set lacks
    // as ReportCodepageConversionErrors says, whatever the thread model.
    converterCache.setCallbackMode(baseReportConversionErrors(connection));
    asyncArgs.setGrowthStep(16);
    dataPool.setDriverMakers(connection, driverSink, driverSource, driverStream);
    dataPool.setTmpFileBufferSize(connection->tempFileBufferSize);
    connection->linkStatement(this);
    if (baseFailoverMode(connection) != 0)
        recordEvent(1);
    replayable = 1;
}

BaseStatement::~BaseStatement()
{
    abandonSetPos();
    freeBindPlan();
    dropAuxiliaryStatement();
    resetExecutionState(2);
    // Positioned statements prepared against this cursor lose it.
    {
        VoLockGuard guard(connection->listLock);
        for (BaseStatement* s = baseFirstStatement(connection); s != nullptr; s = baseNextStatement(s))
            if (s->cursorStatement == this)
                s->cursorStatement = nullptr;
    }
    delete parsedText;
    connection->unlinkStatement(this);
    ramFree(cursorNameText);
    ramFree(execDirectText);
    ramFree(savedSqlText);
    ramFree(spareSqlText);
    delete implicitArd;
    delete implicitApd;
    delete ird;
    delete ipd;
    delete describedIpd;
    freeDescribedParams();
    dropKeySource();
    delete cofc;
    delete catalogInfo;
    if (pendingStream != nullptr)
        returnDataStream(pendingStream, pendingStreamKind);
    dropEventsFrom(1);
    // No event of the log may name a statement that is gone (its
    // attribute settings included).
    baseDropEventsFor(connection, this);
    delete rowChecksums;
    ramFree(checksumBuffer);
    if (ownsConverterContext)
        delete converterContext;
}

// ---------------------------------------------------------------------------
// Implicit descriptors.

VoStatus BaseStatement::createDescriptors()
{
    uint32_t model = baseThreadModel(connection);
    if (model == 1) {
        converterContext = baseConnectionConverter(connection);
    } else {
        auto* own = new VoCharConv();
        if (own == nullptr || own->initialize(kConverterCapacity) != VO_OK) {
            delete own;
            baseStmtNoMemory();
            return VO_FAIL;
        }
        own->setCallbackMode(baseReportConversionErrors(connection));
        own->setFallback((baseSecondFlags(connection) & kFlag2Fallback) != 0 ? 1 : 0);
        converterContext = own;
        ownsConverterContext = true;
    }
    implicitArd = new BaseAXDWR(connection, this, 1);
    implicitApd = new BaseAXDWR(connection, this, 1);
    if (implicitArd == nullptr || implicitApd == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    implicitApd->parameterDescriptor = 1;
    if (createIPD(&ipd) != VO_OK || createIRD(&ird) != VO_OK)
        return VO_FAIL;
    ard = implicitArd;
    apd = implicitApd;
    return createIPD(&describedIpd);
}

VoStatus BaseStatement::createIRD(BaseDescriptor** descriptor)
{
    *descriptor = new BaseIRDWR(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseStatement::createIPD(BaseDescriptor** descriptor)
{
    *descriptor = new BaseIPDWR(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseStatement::createCofC(BaseDescriptor** descriptor)
{
    *descriptor = new BaseCofC(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseStatement::ensureDescriptorRecords(uint16_t n, uint32_t mask)
{
    BaseDescriptor* chosen[4] = {(mask & 1) != 0 ? ird : nullptr, (mask & 2) != 0 ? ard : nullptr,
                                 (mask & 4) != 0 ? apd : nullptr, (mask & 4) != 0 ? ipd : nullptr};
    for (BaseDescriptor* d : chosen)
        if (d != nullptr && d->count() < n && d->resizeToRecord(n) != VO_OK)
            return VO_FAIL;
    return VO_OK;
}

VoStatus BaseStatement::ensureCofCRecords(uint16_t n)
{
    if (cofc == nullptr && createCofC(&cofc) != VO_OK)
        return VO_FAIL;
    return cofc->count() < n ? cofc->resizeToRecord(n) : VO_OK;
}

// The driver's description may share records with another descriptor;
// those are detached rather than deleted.
void BaseStatement::freeDescribedParams()
{
    BaseDescriptor* d = describedParams;
    describedParams = nullptr;
    flags &= ~FLAG_DESCRIBED_PARAMS;
    if (d == nullptr || d == describedParamsSaved)
        return;
    for (uint32_t i = 0; i < d->records.count(); ++i) {
        auto* r = static_cast<BaseRecord*>(d->records.at(i));
        if (r != nullptr && r->borrowed)
            d->records.setAt(i, nullptr);
    }
    delete d;
}

void BaseStatement::deleteOwnedDescriptor(BaseDescriptor* d)
{
    if (d == nullptr)
        return;
    for (uint32_t i = 1; i < d->records.count(); ++i) {
        auto* r = static_cast<BaseRecord*>(d->records.at(i));
        if (r == nullptr)
            continue;
        ramFree(r->dataPtr);
        ramFree(r->indicatorPtr);
        if (r->octetLengthPtr != r->indicatorPtr)
            ramFree(r->octetLengthPtr);
        r->dataPtr = nullptr;
        r->indicatorPtr = nullptr;
        r->octetLengthPtr = nullptr;
    }
    if ((flags & FLAG_PARAMS_BY_COPY) == 0)
        ramFree(d->arrayStatusPtr);
    d->arrayStatusPtr = nullptr;
    if (describedParamsSaved == d)
        describedParamsSaved = nullptr;
    delete d;
}

SQLLEN BaseStatement::resultRowCount()
{
    bool caching = (flags & FLAG_NO_ROW_COUNT_CACHE) == 0;
    if (caching && cachedRowCount >= 0)
        return cachedRowCount;
    SQLLEN last = -1;
    if (findLastRow(&last) != VO_OK)
        last = -1;
    if (caching)
        cachedRowCount = last;
    return last;
}

VoStatus BaseStatement::describeIfNeeded()
{
    if ((flags & FLAG_DESCRIBED) != 0)
        return VO_OK;
    markRunningRequest();
    return describeResult();
}

// ---------------------------------------------------------------------------
// States, closing and resetting.

// Errors posted through the runtime's list during the call count too until
// the exit gathers them onto the statement's list.
int BaseStatement::hasErrors() const
{
    if (errors.hasErrors())
        return 1;
    VoErrorList* pending = VoErrorList::current();
    return pending != nullptr && pending->owner() == &errors && pending->hasErrors() ? 1 : 0;
}

void BaseStatement::setState(uint32_t newState)
{
    if (baseFailoverMode(connection) != 0)
        setStateRecorded(newState);
    else
        state = newState;
}

void BaseStatement::setStateRecorded(uint32_t newState)
{
    if (newState == BASE_STMT_NEED_DATA)
        replayable = 0;
    uint32_t kind = eventKindOf(newState);
    if (kind != 0) {
        dropEventsFrom(kind + 1);
        bool replaying = failoverState != BASE_FO_NORMAL;
        bool skip = replaying && newState == BASE_STMT_ALLOCATED &&
                    (textOrigin == BASE_TEXT_PREPARE || textOrigin == BASE_TEXT_EXEC_DIRECT);
        if (!skip)
            recordEvent(kind);
    }
    state = newState;
}

void BaseStatement::clearFailoverState()
{
    rowsToSkip = 0;
    replayPosition = nullptr;
    replayLog = nullptr;
    failoverState = BASE_FO_NORMAL;
    retryGiven = 0;
    repositionLostUnder = UINT32_MAX;
    ramFree(checksumBuffer);
    checksumBuffer = nullptr;
    checksumBufferSize = 0;
    replayable = 1;
}

void BaseStatement::resetWorkFiles()
{
    for (VoTmpFile& f : tempFiles)
        f.reset(0);
    forgetClientCursor();   // (CURSOR) the cache lived in the work files
}

void BaseStatement::givePendingStreamBack()
{
    BaseDataStream* stream = pendingStream;
    if (stream == nullptr || stream->notPoolable)
        return;
    pendingStream = nullptr;
    returnDataStream(stream, pendingStreamKind);
}

BaseStatement* baseNewAuxiliaryStatement(BaseConnection* connection, const BaseStatement* like)
{
    BaseStatement* a = connection->allocStatement();
    if (a == nullptr) {
        baseStmtNoMemory();
        return nullptr;
    }
    if (a->createDescriptors() != VO_OK) {
        baseDropAuxiliaryStatement(a);
        return nullptr;
    }
    a->errors.setConnection(connection);
    if (like != nullptr) {
        a->conversionOptions[0] = like->conversionOptions[0];
        a->conversionOptions[1] = like->conversionOptions[1];
    }
    a->options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
    return a;
}

void baseDropAuxiliaryStatement(BaseStatement* statement)
{
    if (statement == nullptr)
        return;
    statement->resetStatement(1, 0);
    delete statement;
}

void BaseStatement::dropAuxiliaryStatement()
{
    BaseStatement* aux = auxiliaryStatement;
    auxiliaryStatement = nullptr;
    baseDropAuxiliaryStatement(aux);
    ramFree(auxiliaryKeys);
    auxiliaryKeys = nullptr;
}

VoStatus BaseStatement::closeCursor()
{
    // A statement with no text (a direct text whose results ended, or one
    // never executed) has nothing to close and stays without a text: a
    // close must not make it a prepared statement, which a describe would
    // run.
    const bool allocated = state == BASE_STMT_ALLOCATED && pausedParamSet == 0;
    finishParamSets();
    abandonSetPos();
    if (pendingRow != 0) {
        SQLULEN row = pendingRow;
        pendingRow = 0;
        if (finishPendingRow(row) != VO_OK)
            return VO_FAIL;
    }
    if (closeResults() != VO_OK) {
        // A session that is gone has no cursor left to close on the server:
        // the statement closes locally, so that its next statement meets
        // the link failure and not an open cursor (24000).
        if (!baseListHasErrorIndex(errors, BASE_ERR_LINK_FAILURE) && connection->sessionLost == 0)
            return VO_FAIL;
        connection->sessionLost = 1;
    }
    resetExecutionState(0);
    resetWorkFiles();
    if (baseFailoverMode(connection) != 0 && !allocated) {
        dropEventsFrom(3);
        recordEvent(2);
    }
    if (!allocated)
        state = BASE_STMT_PREPARED;
    // A closed prepared statement is described as its prepare described it,
    // until it is prepared again: the next describe describes the text anew
    // (the driver from what its prepare kept, else as before the first
    // execution) where the description is not the first result's of a
    // SELECT. Results read past their last one describe none; a later
    // result's columns are not the statement's; the first result of a text
    // that is no SELECT was described by the execution, where the prepare
    // described none.
    if (textOrigin == BASE_TEXT_PREPARE && (flags & FLAG_DESCRIBED) != 0 &&
        ((flags & FLAG_LATER_RESULT) != 0 || statementType != BASE_SQL_SELECT || resultColumnCount == 0))
        forgetDescription();
    flags &= ~FLAG_LATER_RESULT;
    if ((flags & FLAG_RELEASE_PENDING) != 0) {
        releaseHook();
        flags &= ~FLAG_RELEASE_PENDING;
    }
    dropAuxiliaryStatement();
    givePendingStreamBack();
    if (baseFailoverMode(connection) == 2 && failoverState == BASE_FO_NORMAL) {
        if (rowChecksums != nullptr)
            rowChecksums->reset();
        checksumsStored = 0;
        rowsDelivered = 0;
        if (describedParamsSaved != nullptr)
            deleteOwnedDescriptor(static_cast<BaseDescriptor*>(describedParamsSaved));
    }
    // The closed results of a text executed directly (or of a catalog
    // function), by SQLFreeStmt(SQL_CLOSE) or the end of a transaction,
    // leave no statement behind, as the end of those results does: the
    // next describe finds no columns rather than those of the closed
    // result. (A failover's replay keeps its text.)
    if (!allocated && textOrigin != BASE_TEXT_PREPARE && failoverState == BASE_FO_NORMAL)
        return resetStatement(0, 0);
    return VO_OK;
}

// The close of a statement's results by the end of a transaction (or by
// the switch into chained transactions, which ends the cursors as an end
// would): a text executed directly is left with none, and says so.
VoStatus BaseStatement::closeCursorEndedByTransaction()
{
    const bool direct = state >= BASE_STMT_EXECUTED && textOrigin != BASE_TEXT_PREPARE;
    const VoStatus status = closeCursor();
    if (direct && state == BASE_STMT_ALLOCATED)
        flags |= FLAG_ENDED_BY_TRANSACTION;
    return status;
}

void BaseStatement::forgetDescription()
{
    // The records are set aside: a description from the same row format
    // takes them back.
    if (ird != nullptr)
        ird->parkRecords();
    flags &= ~FLAG_DESCRIBED;
    resultColumnCount = 0;
}

VoStatus BaseStatement::discardPrepared()
{
    resetParamData(0);
    resetExecution(0);
    if (ird != nullptr)
        ird->resizeToRecord(0);
    flags &= ~FLAG_DESCRIBED;
    resultColumnCount = 0;
    hiddenColumnCount = 0;
    delete parsedText;
    parsedText = nullptr;
    cursorStatement = nullptr;
    sqlText.freeBuffer();
    if (baseFailoverMode(connection) != 0) {
        dropEventsFrom(2);
        bool replaying = failoverState != BASE_FO_NORMAL;
        bool skip = replaying && (textOrigin == BASE_TEXT_PREPARE || textOrigin == BASE_TEXT_EXEC_DIRECT);
        if (!skip)
            recordEvent(1);
    }
    state = BASE_STMT_ALLOCATED;
    return VO_OK;
}

void BaseStatement::countAsyncMark(int change)
{
    if (change > 0)
        connection->asyncMarks.fetch_add(1, std::memory_order_relaxed);
    else
        connection->asyncMarks.fetch_sub(1, std::memory_order_relaxed);
}

char16_t* BaseStatement::saveSqlText(const char16_t* text, std::size_t n)
{
    std::size_t room = 0;
    char16_t* copy = ramFromSpare(spareSqlText, spareSqlRoom, n + 1, (n + 1) * sizeof(char16_t), room);
    return copy != nullptr ? ramCopyWcsN(copy, text, n) : nullptr;
}

void BaseStatement::spareSavedSqlText()
{
    if (savedSqlText == nullptr)
        return;
    std::size_t room = std::char_traits<char16_t>::length(savedSqlText) + 1;
    ramToSpare(savedSqlText, room, room * sizeof(char16_t), spareSqlText, spareSqlRoom, true);
}

VoStatus BaseStatement::resetStatement(int fullReset, int parameterFlag)
{
    finishParamSets();
    abandonSetPos();
    if (pendingRow != 0) {
        SQLULEN row = pendingRow;
        pendingRow = 0;
        if (finishPendingRow(row) != VO_OK)
            return VO_FAIL;
    }
    resetParamData(parameterFlag);
    resetExecutionState(1);
    bool releasePending = (flags & FLAG_RELEASE_PENDING) != 0;
    flags = 0;
    parameterCount = 0;
    cachedRowCount = -1;
    rowsAffected = 0;
    freeDescribedParams();
    dropKeySource();
    delete cofc;
    cofc = nullptr;
    delete catalogInfo;
    catalogInfo = nullptr;
    resetExecution(fullReset);
    resetWorkFiles();
    // The result's records are set aside: the statement's next result, when
    // described from the same row format, takes them back.
    if (ird != nullptr)
        ird->parkRecords();
    resultColumnCount = 0;
    sqlText.freeBuffer();
    spareSavedSqlText();
    textOrigin = BASE_TEXT_NONE;
    if (baseFailoverMode(connection) != 0) {
        dropEventsFrom(2);
        if (replayEvents[0] == nullptr || failoverState != BASE_FO_NORMAL)
            recordEvent(1);
    }
    state = BASE_STMT_ALLOCATED;
    if (releasePending)
        releaseHook();
    dropAuxiliaryStatement();
    if (options.pendingConcurrency != 0) {
        options.concurrency = options.pendingConcurrency;
        options.pendingConcurrency = 0;
    }
    if (fullReset != 0 && baseThreadModel(connection) != 1 && ownsConverterContext) {
        delete converterContext;
        converterContext = nullptr;
        ownsConverterContext = false;
    }
    givePendingStreamBack();
    if (baseFailoverMode(connection) == 0) {
        rowsToSkip = 0;
    } else {
        if (baseFailoverMode(connection) == 2) {
            delete rowChecksums;
            rowChecksums = nullptr;
            checksumsStored = 0;
            rowsDelivered = 0;
            if (describedParamsSaved != nullptr)
                deleteOwnedDescriptor(static_cast<BaseDescriptor*>(describedParamsSaved));
        }
        clearFailoverState();
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Replay events. The statement keeps its entries of the connection's replay
// log, one per kind 1 to 5.

void BaseStatement::dropEventsFrom(uint32_t kind)
{
    for (uint32_t k = kind; k <= 5; ++k) {
        if (k >= 1 && replayEvents[k - 1] != nullptr) {
            baseDropReplayEvent(connection, this, replayEvents[k - 1], failoverState == BASE_FO_NORMAL);
            replayEvents[k - 1] = nullptr;
        }
    }
}

void BaseStatement::recordEvent(uint32_t kind)
{
    if (kind < 1 || kind > 5)
        return;
    BaseBufferedEvent*& slot = replayEvents[kind - 1];
    if (slot != nullptr && failoverState == BASE_FO_NORMAL) {
        if (kind != 1)
            baseMoveReplayEventToEnd(connection, slot);
        return;
    }
    slot = baseRecordReplayEvent(connection, this, kind);
}

// ---------------------------------------------------------------------------
// Text.

// An application that reuses its buffer for a new text must not run the old
// copy: the contents decide, not the pointer.
VoStatus BaseStatement::saveSqlText(const char16_t* text, SQLINTEGER* length)
{
    SQLINTEGER n = *length;
    if (n == SQL_NTS) {
        n = 0;
        if (text != nullptr)
            while (text[n] != 0)
                ++n;
        *length = n;
    } else if (n < 0) {
        baseStmtPost(BASE_ERR_BAD_LENGTH);
        return VO_FAIL;
    }
    if (text == nullptr)
        n = 0;
    if (execDirectText != nullptr && execDirectLength == n &&
        (n == 0 || std::memcmp(execDirectText, text, static_cast<std::size_t>(n) * sizeof(char16_t)) == 0))
        return VO_OK;
    char16_t* copy = ramDupWcsN(text != nullptr ? text : u"", static_cast<std::size_t>(n));
    if (copy == nullptr)
        return VO_FAIL;
    ramFree(execDirectText);
    execDirectText = copy;
    execDirectLength = n;
    return VO_OK;
}

VoStatus BaseStatement::callPrepareHook(BaseSqlStringW& text)
{
    // The driver declares UTF-16 statement texts: its prepare takes them wide.
    return driverPrepareW(text);
}

// ---------------------------------------------------------------------------
// Saved-argument stack.

VoStatus BaseStatement::pushAsyncArg(uintptr_t word)
{
    if (asyncArgs.append(reinterpret_cast<void*>(word)) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

uintptr_t BaseStatement::popAsyncArg()
{
    uint32_t n = asyncArgs.count();
    if (n == 0)
        return 0;
    auto word = reinterpret_cast<uintptr_t>(asyncArgs.at(n - 1));
    asyncArgs.removeAt(n - 1);
    return word;
}

VoStatus BaseStatement::pushAsyncStringArg(const char16_t* text, SQLINTEGER length)
{
    if (length == SQL_NTS && text != nullptr) {
        length = 0;
        while (text[length] != 0)
            ++length;
    }
    if (text == nullptr || length <= 0)
        return pushAsyncArg(0);
    uint32_t words = (static_cast<uint32_t>(length) + 1) / 2;
    for (uint32_t w = words; w-- > 0;) {
        uintptr_t low = text[2 * w];
        uintptr_t high = 2 * w + 1 < static_cast<uint32_t>(length) ? text[2 * w + 1] : 0;
        if (pushAsyncArg(low | (high << 16)) != VO_OK)
            return VO_FAIL;
    }
    return pushAsyncArg(static_cast<uintptr_t>(length));
}

VoStatus BaseStatement::popAsyncStringArg(void* length, int width, char16_t** text)
{
    auto n = static_cast<uint32_t>(popAsyncArg());
    switch (width) {
    case 1: *static_cast<uint8_t*>(length) = static_cast<uint8_t>(n); break;
    case 2: *static_cast<uint16_t*>(length) = static_cast<uint16_t>(n); break;
    case 8: *static_cast<uint64_t*>(length) = n; break;
    default: *static_cast<uint32_t*>(length) = n; break;
    }
    *text = nullptr;
    if (n == 0)
        return VO_OK;
    uint32_t words = (n + 1) / 2;
    // One word more than the units need keeps the text terminated.
    auto* units = static_cast<char16_t*>(ramAlloc((static_cast<std::size_t>(words) + 1) * 4));
    if (units == nullptr) {
        for (uint32_t w = 0; w < words; ++w)
            popAsyncArg();
        return VO_FAIL;
    }
    for (uint32_t w = 0; w < words; ++w) {
        uintptr_t word = popAsyncArg();
        units[2 * w] = static_cast<char16_t>(word & 0xFFFF);
        units[2 * w + 1] = static_cast<char16_t>((word >> 16) & 0xFFFF);
    }
    units[2 * words] = 0;
    units[n] = 0;
    *text = units;
    return VO_OK;
}
