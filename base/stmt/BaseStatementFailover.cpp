// Failover of a statement: after the connection handle reconnected, the
// statement is moved onto the new connection, prepared and executed again
// when it was a SELECT, and an open forward-only cursor is brought back to
// the row the application had reached, each row read again checked against
// the checksum kept when it was first delivered.
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/conn/BaseBufferedEvent.h"
#include "base/conn/BaseStubConnection.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/file/VoBlkTmpFile.h"
#include "vo/text/VoCrc32.h"

#include <cstring>

namespace {

constexpr uint16_t kErrLinkFailure = 27;          // 08S01
constexpr uint16_t kErrCursorLost = 120;
constexpr uint32_t kMsgNotRepositioned = 6176;
constexpr uint32_t kMsgRowsChanged = 6177;
constexpr uint32_t kGranularityAtomic = 1;
constexpr uint32_t kGranularityWithRepositioning = 2;
constexpr uint32_t kGranularityNoIntegrityCheck = 3;
// A row whose checksum could not be computed; it matches any row.
constexpr uint32_t kChecksumUnknown = 0xFFFFFFFEu;
constexpr uint32_t kChecksumBlock = 4096;
constexpr int64_t kMinColumnBuffer = 80;

uint32_t granularity(const BaseConnection* c)
{
    return static_cast<uint32_t>(c->keywords.number(BASE_KW_FAILOVERGRANULARITY));
}

uint32_t checksumColumnBuffer(const BaseConnection* c)
{
    int64_t n = c->keywords.number(BASE_KW_STATICCURSORLONGCOLBUFFLEN);
    if (n < kMinColumnBuffer)
        n = kMinColumnBuffer;
    return n > (1 << 30) ? (1u << 30) : static_cast<uint32_t>(n);
}

// The handle lets the calling thread through its lock while the replay runs
// calls on its behalf.
class OwnerScope {
public:
    explicit OwnerScope(BaseConnection* c) : m_handle(c != nullptr ? c->handle.get() : nullptr)
    {
        if (m_handle != nullptr)
            m_handle->setOwnerToCallingThread();
    }
    ~OwnerScope()
    {
        if (m_handle != nullptr)
            m_handle->clearOwner();
    }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    BaseStubConnection* m_handle;
};

// The row event of statement s in a replay log: the rowset its cursor
// stood on; null when it has none.
const BaseBufferedEvent* rowEventOf(BaseEventList* log, const BaseStatement* s)
{
    if (log == nullptr)
        return nullptr;
    const BaseBufferedEvent* found = nullptr;
    // The list is circular: walk it by its count.
    VoDNode* node = log->head();
    for (uint32_t i = 0, n = log->count(); i < n && node != nullptr; ++i, node = node->next()) {
        const auto* e = static_cast<const BaseBufferedEvent*>(node);
        if (e->kind == BaseBufferedEvent::KIND_STMT_STATE && e->target == s && e->attributeOrLevel == 5)
            found = e;
    }
    return found;
}

} // namespace

VoStatus BaseStatement::rowChecksum(uint32_t* checksum)
{
    *checksum = 0xFFFFFFFFu;
    const uint32_t size = checksumColumnBuffer(connection) + 8;
    if (checksumBuffer == nullptr || checksumBufferSize < size) {
        void* grown = ramAlloc(size);
        if (grown == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        ramFree(checksumBuffer);
        checksumBuffer = grown;
        checksumBufferSize = size;
    }
    uint32_t crc = 0;
    const bool cached = options.cursorType == SQL_CURSOR_STATIC &&
                        (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & 0x800000u) != 0;
    for (uint16_t c = 1; c <= resultColumnCount; ++c) {
        resetGetDataState();
        SQLLEN length = 0;
        BaseOutString out(checksumBuffer, static_cast<SQLLEN>(checksumBufferSize), &length, nullptr);
        VoStatus read = textOrigin == BASE_TEXT_CATALOG ? getCatalogColumn(c, SQL_C_BINARY, out)
                        : cached                         ? clientCursorColumn(c, SQL_C_BINARY, out)
                                                         : driverGetData(c, SQL_C_BINARY, out);
        if (read != VO_OK) {
            resetGetDataState();
            return VO_FAIL;
        }
        if (length == SQL_NO_TOTAL || length > static_cast<SQLLEN>(checksumBufferSize))
            length = static_cast<SQLLEN>(checksumBufferSize);
        auto word = static_cast<int32_t>(length);
        crc = voCrc32(crc, &word, sizeof word);
        if (length != SQL_NULL_DATA && length > 0)
            crc = voCrc32(crc, checksumBuffer, static_cast<std::size_t>(length));
    }
    resetGetDataState();
    *checksum = crc;
    return VO_OK;
}

void BaseStatement::noteDeliveredRow(SQLULEN rowIndex)
{
    if (baseFailoverMode(connection) != 2 || failoverState != BASE_FO_NORMAL || replayable != 1)
        return;
    if (rowChecksums == nullptr) {
        rowChecksums = new BlkTmpFile(kChecksumBlock);
        if (rowChecksums == nullptr || rowChecksums->allocate(0) != VO_OK) {
            delete rowChecksums;
            rowChecksums = nullptr;
            replayable = 0;
            return;
        }
    }
    // A scrollable cursor keeps the checksums of its current rowset, and
    // where that rowset starts.
    const bool scrollable = options.cursorType != SQL_CURSOR_FORWARD_ONLY;
    if (scrollable && rowIndex == 0) {
        rowChecksums->reset();
        checksumsStored = 0;
    }
    // Reading the columns again must not disturb the application's reads,
    // nor its diagnostics.
    const uint32_t before = errors.count();
    uint32_t sum = 0;
    if (rowChecksum(&sum) != VO_OK)
        sum = kChecksumUnknown;
    while (errors.count() > before) {
        VoError* e = errors.takeLast();
        if (e != nullptr && !e->isStatic())
            delete e;
    }
    if (rowChecksums->appendUInt32(sum) != VO_OK) {
        replayable = 0;
        return;
    }
    ++checksumsStored;
    if (!scrollable) {
        ++rowsDelivered;
        return;
    }
    notePosition(rowsetStart, static_cast<uint32_t>(rowIndex + 1));
}

// The rowset a scrollable cursor stands on, as the statement's row event
// of the replay log: its first row and its rows.
void BaseStatement::notePosition(SQLLEN start, uint32_t rows)
{
    recordEvent(5);
    if (BaseBufferedEvent* e = replayEvents[4]) {
        e->replayData = static_cast<uintptr_t>(start);
        e->length = static_cast<SQLINTEGER>(rows);
    }
}

VoStatus BaseStatement::replayStatement(BaseConnection* c, void* log, uint32_t target)
{
    VoStatus replayed = replayOnto(c, log, target);
    if (replayed != VO_OK && failoverState != BASE_FO_GIVEN_UP)
        failoverState = BASE_FO_REPLAY_FAILED;
    return replayed;
}

VoStatus BaseStatement::replayOnto(BaseConnection* c, void* log, uint32_t target)
{
    BaseErrorListScope scope(errors);
    BaseStubConnection* handle = c->handle;
    if (failoverState == BASE_FO_NORMAL) {
        savedState = state;
        failoverState = BASE_FO_REPLAYING;
        const uint32_t delivered = rowsDelivered;
        discardPrepared();
        if (connection != c) {
            connection->unlinkStatement(this);
            c->linkStatement(this);
        }
        errors.clear();
        errors.setConnection(c);
        const BaseStatementOptions* defaults = baseStatementDefaults(handle != nullptr && handle->currentConnection != nullptr
                                                                        ? handle->currentConnection
                                                                        : c);
        if (defaults != nullptr) {
            // The statement's own cursor attributes stay: they chose the
            // result that is being brought back.
            BaseStatementOptions kept = options;
            options = *defaults;
            options.cursorType = kept.cursorType;
            options.concurrency = kept.concurrency;
            options.rowsetSize = kept.rowsetSize;
            options.maxRows = kept.maxRows;
            options.maxLength = kept.maxLength;
            options.queryTimeout = kept.queryTimeout;
            options.optionFlags = kept.optionFlags;
        }
        setStreamConverter(c);
        connection = c;
        for (BaseBufferedEvent*& e : replayEvents)
            e = nullptr;
        replayLog = log;
        rowsToSkip = handle != nullptr && handle->statementInReconnect == this ? delivered : 0;
        rowsDelivered = delivered;
    }
    if (target >= BASE_STMT_PREPARED && state == BASE_STMT_ALLOCATED && textOrigin != BASE_TEXT_EXEC_DIRECT &&
        savedSqlText != nullptr) {
        BaseSqlStringW sql(savedSqlText, SQL_NTS);
        if (preparseSql(sql) != VO_OK) {
            if (granularity(connection) == kGranularityAtomic) {
                VoError* e = basePostError(kErrLinkFailure, BASE_MSG_CONNECTION_LOST);
                if (e != nullptr)
                    e->addParamW(baseServerText(connection));
                failoverState = BASE_FO_GIVEN_UP;
                // Atomic: the connection is lost as a whole, not left on the
                // alternate server with this statement missing.
                connection->abandonSessions();
                if (handle != nullptr)
                    handle->failoverStopped = 1;
            }
            return VO_FAIL;
        }
    }
    const bool runAgain = target == BASE_STMT_EXECUTED || (target == BASE_STMT_CURSOR_OPEN && state < BASE_STMT_EXECUTED);
    if (runAgain) {
        // A direct text is classified again by its prepare (the type of the
        // last execution is not kept past its call).
        if (textOrigin == BASE_TEXT_EXEC_DIRECT && savedSqlText != nullptr) {
            BaseSqlStringW sql(savedSqlText, SQL_NTS);
            if (preparseSql(sql) != VO_OK)
                return VO_FAIL;
        }
        const bool selectAgain = statementType == BASE_SQL_SELECT && replayable == 1 && connection->autocommit != 0 &&
                                 savedSqlText != nullptr;
        if (!selectAgain) {
            if (handle != nullptr && handle->statementInReconnect == this) {
                baseStmtPost(BASE_ERR_FAILOVER_STATE, BASE_MSG_NOT_RESTORED, false, baseServerAddressText(connection));
                failoverState = BASE_FO_ERROR_GIVEN;
            } else {
                failoverState = BASE_FO_ERROR_DUE;
            }
            return VO_OK;
        }
        OwnerScope owner(connection);
        BaseDescriptor* ownApd = apd;
        if (describedParamsSaved != nullptr)
            apd = static_cast<BaseDescriptor*>(describedParamsSaved);
        currentParamSet = 0;
        uint16_t needData = 0;
        VoStatus ran = executeParamSets(0, &needData, nullptr);
        apd = ownApd;
        if (ran != VO_OK || needData != 0)
            return VO_FAIL;
    }
    if (target == BASE_STMT_CURSOR_OPEN && replayable == 1) {
        if (repositionAfterReplay() != VO_OK)
            return VO_FAIL;
        failoverState = BASE_FO_RESTORED;
    }
    return VO_OK;
}

VoStatus BaseStatement::continueReplay()
{
    auto* log = static_cast<BaseEventList*>(replayLog);
    if (log == nullptr)
        return VO_OK;
    bool started = replayPosition == nullptr;
    // The list is circular: walk it by its count.
    VoDNode* node = log->head();
    for (uint32_t i = 0, n = log->count(); i < n && node != nullptr; ++i, node = node->next()) {
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (!started) {
            started = e == replayPosition;
            continue;
        }
        if (e->kind != BaseBufferedEvent::KIND_STMT_STATE || e->target != this || e->attributeOrLevel == 5)
            continue;
        uint32_t target = e->attributeOrLevel == BaseBufferedEvent::LEVEL_EXECUTED ? BASE_STMT_EXECUTED
                                                                                    : BASE_STMT_CURSOR_OPEN;
        replayPosition = e;
        if (replayStatement(connection, log, target) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseStatement::repositionAfterReplay()
{
    const uint32_t g = granularity(connection);
    const uint32_t rows = rowsDelivered;
    OwnerScope owner(connection);
    bool failed = false;
    if (options.cursorType != SQL_CURSOR_FORWARD_ONLY) {
        // The rowset the application stood on (the statement's row event in
        // the log), each of its rows reached again and compared.
        const BaseBufferedEvent* at = rowEventOf(static_cast<BaseEventList*>(replayLog), this);
        const SQLLEN start = at != nullptr ? static_cast<SQLLEN>(at->replayData) : 0;
        const uint32_t count = at != nullptr && at->length > 0 ? static_cast<uint32_t>(at->length) : 0;
        // The rows are read as the fetch core reads a rowset: the rowset's
        // start, and the row index within it.
        if (count > 0) {
            rowsetStart = start;
            lastRowsetSize = count;
        }
        for (uint32_t r = 0; r < count && !failed; ++r) {
            uint16_t status = SQL_ROW_SUCCESS;
            currentRowIndex = r;
            if (positionOnRow(start + static_cast<SQLLEN>(r), &status, 0) != VO_OK || status == SQL_ROW_NOROW) {
                failed = true;
                break;
            }
            if (g == kGranularityNoIntegrityCheck || rowChecksums == nullptr || r >= checksumsStored)
                continue;
            uint32_t stored = 0;
            uint32_t now = 0;
            if (rowChecksums->readAt(static_cast<uint64_t>(r) * 4, &stored, 4) != VO_OK || rowChecksum(&now) != VO_OK)
                failed = true;
            else if (stored != kChecksumUnknown && stored != now)
                failed = true;
        }
        if (!failed && count > 0) {
            // On the first row of that rowset; the next fetch moves from it.
            uint16_t status = SQL_ROW_SUCCESS;
            currentRowIndex = 0;
            if (positionOnRow(start, &status, 0) != VO_OK) {
                failed = true;
            } else {
                previousRowsetSize = count;
                notePosition(start, count);
            }
        }
    } else {
        for (uint32_t r = 0; r < rows && !failed; ++r) {
            uint16_t noMore = 0;
            if (driverFetchNext(&noMore) != VO_OK || noMore != 0) {
                failed = true;
                break;
            }
            if (g == kGranularityNoIntegrityCheck || rowChecksums == nullptr)
                continue;
            uint32_t stored = 0;
            if (rowChecksums->readAt(static_cast<uint64_t>(r) * 4, &stored, 4) != VO_OK) {
                failed = true;
                break;
            }
            uint32_t now = 0;
            if (rowChecksum(&now) != VO_OK) {
                failed = true;
                break;
            }
            if (stored != kChecksumUnknown && stored != now)
                failed = true;
        }
        if (!failed && rows > 0) {
            // The cursor stands after the last row the application had.
            rowsetStart = static_cast<SQLLEN>(rows);
            lastRowsetSize = 1;
        }
    }
    if (!failed)
        return VO_OK;
    if (g != kGranularityNoIntegrityCheck && rowChecksums != nullptr) {
        rowChecksums->reset();
        checksumsStored = 0;
    }
    // The cursor is closed in every case: its position on the new server is
    // not the one the application had, and rows read from it would be
    // others than it expects.
    closeCursor();
    if (g == kGranularityWithRepositioning) {
        // Atomic including the repositioning: the connection is lost as a
        // whole, not left on the alternate server with this cursor gone.
        connection->abandonSessions();
        if (connection->handle != nullptr)
            connection->handle->failoverStopped = 1;
    }
    postRepositionFailure(g);
    // A replay run by another statement's call: the application hears of
    // it at this statement's next call.
    if (connection->handle != nullptr && connection->handle->statementInReconnect != this)
        repositionLostUnder = g;
    return VO_FAIL;
}

void BaseStatement::postRepositionFailure(uint32_t g)
{
    if (g == kGranularityWithRepositioning) {
        VoError* e = basePostError(kErrLinkFailure, static_cast<uint16_t>(kMsgRowsChanged));
        if (e != nullptr)
            e->addParamW(baseServerText(connection));
    } else {
        VoError* e = basePostError(kErrCursorLost, static_cast<uint16_t>(kMsgNotRepositioned));
        if (e != nullptr) {
            e->addParamW(baseServerAddressText(connection));
            e->setSqlState(u"40003");
        }
    }
}
