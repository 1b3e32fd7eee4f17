// The native bulk insert's load loop: the probe and the layout reply of
// "insert bulk", rows read from the source and encoded into the store,
// batches sent as BULK packets, tolerances and the discard copy; and
// LoadTableFromFile on top of it.
#include "syb/bulk/SybBulk.h"

#include "base/BaseTypes.h"
#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlQuote.h"
#include "syb/conn/SybConnection.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/VoError.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/file/VoBlkTmpFile.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr uint32_t kGatherLimit = 61440;
constexpr uint64_t kTextLimit = 0x7FFFFFFF;
constexpr uint16_t MSG_BAD_TABLE_NAME = BULK_MSG_BAD_TABLE_NAME;
constexpr uint16_t MSG_SERVER_STORED_FEWER = 6184;
constexpr uint32_t kMaxColumns = 1024;

// Reads what is left of a command's reply; its last DONE status and count
// stay on the command. 0, or a negative code.
int drainReply(TDSClientAPI* session, TDSCMDStatement* command, int rc)
{
    for (int rounds = 0; rc >= 0 && rc != TDS_END && rounds < 1000000; ++rounds) {
        if (rc == TDS_ROW) {
            while ((rc = session->tdsFetch(command, 0, 0)) == TDS_ROW) {
            }
            if (rc < 0)
                break;
        }
        rc = session->tdsResults(command, 0);
    }
    return rc < 0 ? rc : 0;
}

uint64_t readUnsigned(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n && i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

int32_t serverCodePageOf(SybConnection* c)
{
    uint32_t cp = c->sybSettings().serverCodePage;
    return cp != 0 ? static_cast<int32_t>(cp) : c->applicationCodePage;
}

// The owner of the load's commands: the statement's query time-out, one
// deadline for the whole execute (its sends and its reads), and a time-out
// ends the load's own request on the server.
class SybBulkOwner : public TDSCommandOwner {
public:
    // command: where the load keeps its current command.
    SybBulkOwner(SybStatement* statement, TDSCMDStatement* const* command) : m_statement(statement), m_command(command)
    {
    }
    uint32_t queryTimeoutSeconds() const override { return m_statement->commandOwner.queryTimeoutSeconds(); }
    uint64_t queryDeadlineMs() override { return m_statement->commandOwner.queryDeadlineMs(); }
    void queryTimedOut() override
    {
        if (*m_command != nullptr && m_statement->session() != nullptr)
            m_statement->session()->tdsCancel(*m_command);
    }

private:
    SybStatement* m_statement;
    TDSCMDStatement* const* m_command;
};

// One run of the load loop.
class SybBulkLoad {
public:
    SybBulkLoad(SybStatement* statement, SybStatement* conversion, BulkLoadFile* source, bool params)
        : m_statement(statement), m_session(statement->session()), m_source(source), m_params(params),
          m_encoder(conversion, &m_converters, serverCodePageOf(statement->sybConnection())), m_owner(statement, &m_command)
    {
        m_encoder.truncateTimeFractions = statement->sybConnection()->sybSettings().truncateTimeTypeFractions != 0;
        // A parameter set's value goes where an INSERT's would, and the
        // server cuts an INSERT's over-long character or byte string to its
        // column: so is it cut here, so both roads store the same row.
        m_encoder.cutOversized = params;
    }
    ~SybBulkLoad()
    {
        delete m_command;
        delete m_store;
    }

    VoStatus run(const std::string& table, uint64_t* rowsLoaded, int32_t errorTolerance, int32_t warningTolerance,
                 int32_t loadCount, uint32_t bufferSize);

private:
    VoStatus beginInsertBulk(const std::string& table, bool first);
    // A new private command for the next statement.
    VoStatus newCommand();
    VoStatus probeColumns(const std::string& table);
    // The statement's kept columns when they are this table's.
    SybBulkShape* keptShape(const std::string& table) const;
    void keepShape(const std::string& table);
    VoStatus readLayout();
    // The layout reply's rows into m_layout and m_layoutReply; then whether
    // they match the probe's columns.
    VoStatus readLayoutCells();
    VoStatus checkLayout();
    // Ends the open command before any row (the kept columns were not the
    // table's): the sets stay untried.
    void abandonCommand();
    VoStatus startBatch();
    // Sends the store; with last the reply is read and the command ends.
    VoStatus sendBatch(bool last, uint64_t* rowsLoaded);
    void abortCommand();
    // One row from the source into the store's row buffers. *failed is set
    // for a row the table refuses (its diagnostic posted), the status is
    // VO_FAIL when reading the source failed.
    VoStatus encodeRow(bool* failed, uint32_t* failedColumn);
    VoStatus readValue(BulkValue& value, int* more, int* isNull);
    VoStatus finishFailedRow(int more);

    SybStatement* m_statement;
    SybTDSClientAPI* m_session;
    BulkLoadFile* m_source;
    bool m_params;
    VoCharConv m_converters;
    SybBulkEncoder m_encoder;
    SybBulkOwner m_owner;
    BlkTmpFile* m_store = nullptr;
    TDSCMDStatement* m_command = nullptr;
    std::vector<BulkProbeColumn> m_probe;
    std::vector<BulkLayoutColumn> m_layout;
    // The layout reply's cells as read (each cell's length, then its bytes).
    std::string m_layoutReply;
    std::vector<uint8_t> m_gather;
    uint32_t m_blockSize = 16384;
    uint32_t m_rowsInBatch = 0;
    uint32_t m_rowsInCommand = 0;
    uint32_t m_firstSetOfCommand = 0;
    // The next row's first value, already read.
    bool m_inHand = false;
    BulkValue m_first;
    int m_firstMore = 0;
    int m_firstNull = 0;
};

VoStatus SybBulkLoad::readValue(BulkValue& value, int* more, int* isNull)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t cp = 0;
    if (m_source->readField(&data, &length, more, isNull, &cp) != VO_OK)
        return VO_FAIL;
    value.data = data;
    value.length = length;
    value.codePage = cp;
    value.quoted = m_source->quoted != 0;
    if (m_params)
        value.valueClass = static_cast<BulkLoadParams*>(m_source)->valueClass;
    else
        value.valueClass = cp == 0 ? BASE_VC_BINARY : BASE_VC_CHAR;
    return VO_OK;
}

VoStatus SybBulkLoad::probeColumns(const std::string& table)
{
    std::string text = "SELECT * FROM " + table + " WHERE 0=1";
    int rc = m_session->tdsExecute(m_command, text.c_str());
    // A result without rows ends at once; its row format stays.
    auto* format = rc >= 0 ? static_cast<TDSDataFmtToken*>(m_command->rowFormatToken()) : nullptr;
    const int32_t serverCodePage = serverCodePageOf(m_statement->sybConnection());
    if (format != nullptr) {
        uint32_t n = format->getColumnCount();
        if (n > kMaxColumns) {
            drainReply(m_session, m_command, rc);
            basePostError(60, BULK_MSG_TOO_MANY_COLUMNS)
                ->addParam(table.c_str())
                ->addParamUnsigned(n)
                ->addParamUnsigned(kMaxColumns);
            return VO_FAIL;
        }
        if (n == 0) {
            format = nullptr;
        } else {
            m_probe.assign(n, BulkProbeColumn());
            for (uint32_t i = 0; i < n; ++i) {
                format->setCurrentColumn(i + 1);
                BulkProbeColumn& p = m_probe[i];
                p.userType = format->getUserType();
                p.tdsType = format->getColumnType();
                p.length = format->getColumnLength();
                p.precision = format->getColumnPrecision();
                p.scale = format->getColumnScale();
                p.nullable = (format->getColumnStatus() & TDS_COLUMN_NULLABLE) != 0 ? 1 : 0;
                p.isVariable = tdsIsFixedLengthType(p.tdsType) == 0;
                bool wide = p.tdsType == TDS_UNITEXT || p.userType == 34 || p.userType == 35;
                p.codePage = wide ? VO_CP_UTF16LE : serverCodePage;
                p.singleByte = !wide && m_converters.maxCharSize(p.codePage) == 1;
                p.sqlType = p.tdsType == TDS_TIME || p.tdsType == TDS_TIMEN ? SQL_TYPE_TIME : 0;
            }
        }
    }
    int drained = rc < 0 ? rc : drainReply(m_session, m_command, rc);
    if (format == nullptr || drained < 0 || rc < 0) {
        if (VoErrorList* list = VoErrorList::current(); list != nullptr && !list->hasErrors())
            basePostError(60, MSG_BAD_TABLE_NAME)->addParam(table.c_str());
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus SybBulkLoad::readLayout()
{
    return readLayoutCells() == VO_OK ? checkLayout() : VO_FAIL;
}

VoStatus SybBulkLoad::checkLayout()
{
    if (m_layout.size() != m_probe.size()) {
        basePostError(60, BULK_MSG_ROW_SHORT);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus SybBulkLoad::readLayoutCells()
{
    m_layout.clear();
    m_layoutReply.clear();
    int rc;
    while ((rc = m_session->tdsFetch(m_command, 0, 0)) == TDS_ROW) {
        BulkLayoutColumn col;
        uint8_t buffer[256];
        uint64_t values[12] = {};
        for (uint32_t c = 1; c <= 12; ++c) {
            uint32_t got = 0;
            std::memset(buffer, 0, sizeof buffer);
            int r = m_session->tdsGetData(m_command, c, buffer, sizeof buffer - 1, &got);
            if (r < 0)
                return VO_FAIL;
            const uint32_t kept = std::min<uint32_t>(got, sizeof buffer - 1);
            m_layoutReply.push_back(static_cast<char>(kept));
            m_layoutReply.append(reinterpret_cast<const char*>(buffer), kept);
            if (c == 4)
                col.name.assign(reinterpret_cast<const char*>(buffer), std::min<uint32_t>(got, 255));
            else
                values[c - 1] = readUnsigned(buffer, std::min<uint32_t>(got, 8));
            if (r == TDS_LAST_COLUMN)
                break;
        }
        col.conversionCapacity = static_cast<uint16_t>(values[1]);
        col.tdsType = static_cast<uint8_t>(values[5]);
        col.length = static_cast<uint32_t>(values[6]);
        col.offset = static_cast<int16_t>(static_cast<uint16_t>(values[8]));
        col.precision = static_cast<uint8_t>(values[10]);
        col.scale = col.tdsType == 61 ? 3 : col.tdsType == 111 ? (col.length == 4 ? 0 : 3)
                                                               : static_cast<uint8_t>(values[11]);
        try {
            m_layout.push_back(std::move(col));
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
    }
    if (rc < 0 || drainReply(m_session, m_command, m_session->tdsResults(m_command, 0)) < 0)
        return VO_FAIL;
    return VO_OK;
}

SybBulkShape* SybBulkLoad::keptShape(const std::string& table) const
{
    SybBulkShape* shape = m_params ? m_statement->bulkShape : nullptr;
    return shape != nullptr && shape->table == table ? shape : nullptr;
}

void SybBulkLoad::keepShape(const std::string& table)
{
    if (!m_params)
        return;
    try {
        if (m_statement->bulkShape == nullptr)
            m_statement->bulkShape = new SybBulkShape;
        SybBulkShape& shape = *m_statement->bulkShape;
        shape.table = table;
        shape.probe = m_probe;
        shape.layoutReply = m_layoutReply;
    } catch (const std::bad_alloc&) {
        // Nothing kept: the next execute probes again.
        sybFreeBulkShape(m_statement->bulkShape);
        m_statement->bulkShape = nullptr;
    }
}

VoStatus SybBulkLoad::newCommand()
{
    delete m_command;
    m_command = nullptr;
    if (m_session == nullptr || m_session->createCommand(&m_command) != 0 || m_command == nullptr) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    m_command->attach(m_session);
    m_command->fetchMode = TDS_FETCH_INLINE;
    m_command->setOwner(&m_owner);
    return VO_OK;
}

VoStatus SybBulkLoad::beginInsertBulk(const std::string& table, bool first)
{
    if (newCommand() != VO_OK)
        return VO_FAIL;
    // An execute of the same statement into the same table takes the
    // columns the last one found; the layout reply below tells whether the
    // table is still the one they describe.
    SybBulkShape* kept = first ? keptShape(table) : nullptr;
    if (first && kept == nullptr) {
        if (probeColumns(table) != VO_OK)
            return VO_FAIL;
        // The name is the operand of object_id: a string literal.
        std::string text = "SELECT sysstat2 FROM sysobjects WHERE id = object_id(";
        if (baseAppendLiteral(text, table.data(), table.size()) != VO_OK)
            return VO_FAIL;
        text += ')';
        int rc = m_session->tdsExecute(m_command, text.c_str());
        if (rc == TDS_FAIL || (rc >= 0 && drainReply(m_session, m_command, rc) < 0))
            return VO_FAIL;
    } else if (kept != nullptr) {
        m_probe = kept->probe;
    }
    std::string text = "insert bulk " + table;
    int rc = m_session->tdsExecute(m_command, text.c_str());
    if (rc < 0)
        return VO_FAIL;
    if (!first)
        return drainReply(m_session, m_command, rc) < 0 ? VO_FAIL : VO_OK;
    if (rc != TDS_ROW) {
        drainReply(m_session, m_command, rc);
        if (kept != nullptr) {
            // The table may have gone: its probes say what became of it.
            sybFreeBulkShape(m_statement->bulkShape);
            m_statement->bulkShape = nullptr;
            if (VoErrorList* list = VoErrorList::current(); list != nullptr && !list->hasErrors())
                return beginInsertBulk(table, true);
        }
        if (VoErrorList* list = VoErrorList::current(); list != nullptr && !list->hasErrors())
            basePostError(60, MSG_BAD_TABLE_NAME)->addParam(table.c_str());
        return VO_FAIL;
    }
    if (kept != nullptr) {
        // The layout read as it comes; another layout than the kept one is
        // another table under the name (dropped and made again, altered):
        // this command ends empty and the probes run again.
        if (readLayoutCells() != VO_OK)
            return VO_FAIL;
        if (m_layoutReply != kept->layoutReply) {
            sybFreeBulkShape(m_statement->bulkShape);
            m_statement->bulkShape = nullptr;
            abandonCommand();
            VoErrorList* list = VoErrorList::current();
            if (list != nullptr && list->hasErrors())
                return VO_FAIL;
            return beginInsertBulk(table, true);
        }
        if (checkLayout() != VO_OK)
            return VO_FAIL;
    } else if (readLayout() != VO_OK) {
        return VO_FAIL;
    }
    if (m_encoder.setColumns(m_probe, m_layout) != VO_OK)
        return VO_FAIL;
    if (kept == nullptr)
        keepShape(table);
    return VO_OK;
}

VoStatus SybBulkLoad::startBatch()
{
    m_store->reset();
    m_rowsInBatch = 0;
    static const uint8_t room[8] = {};
    return m_store->append(room, sizeof room);
}

VoStatus SybBulkLoad::sendBatch(bool last, uint64_t* rowsLoaded)
{
    // The command object ran the probe and the insert bulk before: only a
    // count of this reply's own DONE may stand for the rows stored.
    if (last)
        m_command->rowCount = -1;
    int rc = m_session->tdsSendBulk(m_command, m_store, last ? 1 : 0);
    if (rc < 0)
        return VO_FAIL;
    if (!last)
        return startBatch();
    rc = drainReply(m_session, m_command, m_session->tdsResults(m_command, 0));
    // What the server says it stored counts, not what was sent: a command
    // the server aborted or cut short is reported.
    bool refused = rc < 0 || (m_command->doneStatus & 0x02) != 0;
    const int64_t count = m_command->rowCount;
    uint32_t stored = refused ? 0
                    : count < 0 || count > static_cast<int64_t>(m_rowsInCommand) ? m_rowsInCommand
                                                                               : static_cast<uint32_t>(count);
    const bool short_ = stored != m_rowsInCommand;
    if (short_ && rc >= 0)
        basePostError(60, MSG_SERVER_STORED_FEWER)
            ->addParamUnsigned(stored)
            ->addParamUnsigned(m_rowsInCommand)
            ->setRow(-1)
            ->setColumn(-1);
    *rowsLoaded += stored;
    if (m_params) {
        // The sets of this command: loaded, failed with it, or (when the
        // server stored only some) not known one by one.
        auto* params = static_cast<BulkLoadParams*>(m_source);
        const uint8_t state = !short_ ? 1 : stored == 0 ? 2 : 3;
        for (uint32_t s = m_firstSetOfCommand; s < params->rowIndex && s < params->setState.size(); ++s)
            if (params->setState[s] == 0)
                params->setState[s] = state;
        m_firstSetOfCommand = params->rowIndex;
    }
    m_rowsInCommand = 0;
    delete m_command;
    m_command = nullptr;
    return rc < 0 || short_ ? VO_FAIL : VO_OK;
}

void SybBulkLoad::abortCommand()
{
    // An empty last BULK packet ends the command with nothing stored; the
    // rows of the command then count as not stored (their sets failed). A
    // session already lost (a time-out that could not end the command) takes
    // nothing more: what ended it is the call's error.
    if ((m_session->state & TDS_STATE_DEAD) != 0)
        return;
    m_store->reset();
    static const uint8_t room[8] = {};
    uint64_t ignored = 0;
    VoErrorList* list = VoErrorList::current();
    uint32_t before = list != nullptr ? list->count() : 0;
    if (m_store->append(room, sizeof room) == VO_OK) {
        if (sendBatch(true, &ignored) != VO_OK && list != nullptr && list->count() > before &&
            (m_session->state & TDS_STATE_DEAD) != 0) {
            voDropLastError();
            basePostStdError(VO_ERR_TIMED_OUT);
        }
    }
}

void SybBulkLoad::abandonCommand()
{
    const uint32_t firstSet = m_firstSetOfCommand;
    const uint32_t rows = m_rowsInCommand;
    m_rowsInCommand = 0;
    abortCommand();
    m_rowsInCommand = rows;
    if (m_params) {
        auto* params = static_cast<BulkLoadParams*>(m_source);
        for (uint32_t s = firstSet; s < params->rowIndex && s < params->setState.size(); ++s)
            if (params->setState[s] != BULK_SET_IGNORED)
                params->setState[s] = 0;
    }
    m_firstSetOfCommand = firstSet;
}

VoStatus SybBulkLoad::finishFailedRow(int more)
{
    if (more != 0 || (!m_inHand && !m_source->rowEnded && !m_source->atEnd))
        return m_source->skipThroughRowEnd(more);
    return VO_OK;
}

VoStatus SybBulkLoad::encodeRow(bool* failed, uint32_t* failedColumn)
{
    *failed = false;
    m_encoder.beginRow();
    const uint32_t n = m_encoder.columnCount();
    // Warnings of a value (a replaced character) name its row and column.
    VoErrorList* list = VoErrorList::current();
    const auto rowNumber = static_cast<int32_t>(m_source->rowsCounted);
    auto placeWarnings = [&](uint32_t from, uint32_t column) {
        for (uint32_t i = from; list != nullptr && i < list->count(); ++i)
            if (VoError* e = list->element(i); e != nullptr && e->isWarning() && e->row() < 0)
                e->setRow(rowNumber)->setColumn(static_cast<int32_t>(column));
    };
    for (uint32_t col = 0; col < n; ++col) {
        const uint32_t mark = list != nullptr ? list->count() : 0;
        BulkValue value;
        int more = 0, isNull = 0;
        if (col == 0) {
            value = m_first;
            more = m_firstMore;
            isNull = m_firstNull;
            m_inHand = false;
        } else {
            if (readValue(value, &more, &isNull) != VO_OK)
                return VO_FAIL;
            bool ended = value.data == nullptr && isNull == 0 && m_source->atEnd;
            if (ended || m_source->fieldIndex == 1) {
                // A short row: what is missing counts as NULL, which the
                // fixed and NOT NULL columns refuse.
                if (!ended) {
                    m_inHand = true;
                    m_first = value;
                    m_firstMore = more;
                    m_firstNull = isNull;
                }
                for (uint32_t rest = col; rest < n; ++rest) {
                    if (m_encoder.addNull(rest) != VO_OK) {
                        *failed = true;
                        *failedColumn = rest + 1;
                        return VO_OK;
                    }
                }
                return VO_OK;
            }
        }
        VoStatus st;
        if (m_encoder.layout(col).text()) {
            if (isNull != 0) {
                st = m_encoder.addNull(col);
            } else {
                // A text value takes at most what the row's text record can
                // say: past that the rest of the value is not read.
                uint64_t total = value.length;
                st = m_encoder.addTextPiece(col, value, true, more == 0);
                while (st == VO_OK && more != 0) {
                    if (readValue(value, &more, &isNull) != VO_OK)
                        return VO_FAIL;
                    total += value.length;
                    if (total > kTextLimit) {
                        basePostStdError(32);
                        *failed = true;
                        *failedColumn = col + 1;
                        return m_source->skipThroughRowEnd(more) == VO_OK ? VO_OK : VO_FAIL;
                    }
                    st = m_encoder.addTextPiece(col, value, false, more == 0);
                }
            }
        } else if (isNull != 0) {
            st = m_encoder.addNull(col);
        } else {
            if (more != 0) {
                // Pieces of one value gathered, up to the limit.
                m_gather.assign(value.data, value.data + value.length);
                while (more != 0) {
                    if (readValue(value, &more, &isNull) != VO_OK)
                        return VO_FAIL;
                    if (m_gather.size() + value.length > kGatherLimit) {
                        basePostStdError(32);
                        *failed = true;
                        *failedColumn = col + 1;
                        return m_source->skipThroughRowEnd(more) == VO_OK ? VO_OK : VO_FAIL;
                    }
                    m_gather.insert(m_gather.end(), value.data, value.data + value.length);
                }
                value.data = m_gather.data();
                value.length = static_cast<uint32_t>(m_gather.size());
            }
            st = m_encoder.addValue(col, value);
        }
        placeWarnings(mark, col + 1);
        if (st != VO_OK) {
            *failed = true;
            *failedColumn = col + 1;
            return finishFailedRow(more);
        }
    }
    // Values past the table's columns are passed over.
    if (!m_source->rowEnded && !m_source->atEnd)
        return m_source->skipThroughRowEnd(0);
    return VO_OK;
}

VoStatus SybBulkLoad::run(const std::string& table, uint64_t* rowsLoaded, int32_t errorTolerance,
                          int32_t warningTolerance, int32_t loadCount, uint32_t bufferSize)
{
    *rowsLoaded = 0;
    const uint32_t errorLimit = errorTolerance < 0 ? 2147483647u : static_cast<uint32_t>(errorTolerance);
    const uint32_t warningLimit = warningTolerance < 0 ? 2147483647u : static_cast<uint32_t>(warningTolerance);
    const uint32_t countLimit = static_cast<uint32_t>(loadCount);
    uint32_t block = (bufferSize / 2 + 4095) / 4096 * 4096;
    m_blockSize = block < 16384 ? 16384 : block;
    m_store = new BlkTmpFile(m_blockSize);
    if (m_store == nullptr || m_converters.initialize(31) != VO_OK || m_store->allocate(0) != VO_OK) {
        if (m_store == nullptr)
            voPostOutOfMemory();
        return VO_FAIL;
    }
    // Characters the server's code page lacks are replaced and reported.
    m_converters.setCallbackMode(VO_CONV_MODE_WARN);
    VoErrorList* list = VoErrorList::current();
    const uint32_t errorsBefore = list != nullptr ? list->errorCount() : 0;
    const uint32_t warningsBefore = list != nullptr ? list->warningCount() : 0;
    const uint32_t sendRowSize = m_statement->sybConnection()->sybSettings().bulkLoadSendRowSize;
    bool first = true;
    bool open = false;
    uint32_t attempted = 0;
    VoStatus status = VO_OK;
    for (;;) {
        if (!m_inHand) {
            if (readValue(m_first, &m_firstMore, &m_firstNull) != VO_OK) {
                status = VO_FAIL;
                break;
            }
        }
        m_inHand = false;
        if (m_first.data == nullptr && m_firstNull == 0 && m_source->atEnd)
            break;
        if (++attempted > countLimit) {
            // Only the row's first value was looked at: the row is not read.
            if (m_source->rowsCounted > 0)
                --m_source->rowsCounted;
            break;
        }
        if (!open) {
            if (beginInsertBulk(table, first) != VO_OK) {
                status = VO_FAIL;
                break;
            }
            if (first && m_source->columnCount == 0)
                m_source->columnCount = m_encoder.columnCount();
            if (m_params && m_source->columnCount != m_encoder.columnCount()) {
                // The parameters must fill the table's columns one to one.
                basePostError(60, BULK_MSG_ROW_SHORT);
                status = VO_FAIL;
                break;
            }
            m_source->serverColumnCount = m_encoder.columnCount();
            if (m_params)
                static_cast<BulkLoadParams*>(m_source)->encoder = &m_encoder;
            first = false;
            open = true;
            m_rowsInCommand = 0;
            if (startBatch() != VO_OK) {
                status = VO_FAIL;
                break;
            }
        }
        const uint32_t rowNumber = m_source->rowsCounted;
        const uint64_t rowStart = m_source->rowStart;
        const auto setIndex = static_cast<uint32_t>(m_source->rowStart);
        bool failed = false;
        uint32_t failedColumn = 0;
        if (encodeRow(&failed, &failedColumn) != VO_OK) {
            status = VO_FAIL;
            break;
        }
        // A row the bulk format cannot hold fails whole, in no column.
        int32_t rowColumn = -1;
        if (!failed && m_encoder.buildRow() != VO_OK)
            failed = true;
        else if (failed)
            rowColumn = static_cast<int32_t>(failedColumn);
        if (!failed && m_rowsInBatch != 0 &&
            (m_store->length() + m_encoder.maxRowSize() > 2ull * m_blockSize ||
             (m_encoder.hasTextColumns() &&
              m_store->length() / m_rowsInBatch * (m_rowsInBatch + 1) > 2ull * m_blockSize))) {
            // The row might not fit the two blocks: the batch goes first. A
            // batch is sent only once a row for the next one is in hand, so
            // the command never ends with an empty batch, which the server
            // takes as the client's abort of the whole command.
            if (sendBatch(false, rowsLoaded) != VO_OK) {
                status = VO_FAIL;
                open = false;
                break;
            }
        }
        if (failed) {
            voLastError()->setRow(static_cast<int32_t>(rowNumber))->setColumn(rowColumn);
            if (m_params) {
                auto* params = static_cast<BulkLoadParams*>(m_source);
                if (setIndex < params->setState.size())
                    params->setState[setIndex] = 2;
            }
            uint64_t end = m_inHand ? m_source->rowStart : m_source->nextRowStart;
            if (m_source->copyRangeToDiscardFile(rowStart, end) != VO_OK)
                status = VO_FAIL;
        } else if (m_encoder.appendRow(*m_store) != VO_OK) {
            abortCommand();
            open = false;
            status = VO_FAIL;
            break;
        } else {
            ++m_rowsInBatch;
            ++m_rowsInCommand;
        }
        if (list != nullptr && list->errorCount() - errorsBefore > errorLimit) {
            basePostError(60, BULK_MSG_LOAD_ERRORS)->setRow(-1)->setColumn(-1);
            status = VO_FAIL;
            break;
        }
        if (list != nullptr && list->warningCount() - warningsBefore > warningLimit) {
            basePostError(60, BULK_MSG_LOAD_WARNINGS)->setRow(-1)->setColumn(-1);
            status = VO_FAIL;
            break;
        }
        if (!failed && sendRowSize != 0 && m_rowsInCommand >= sendRowSize) {
            open = false;
            if (sendBatch(true, rowsLoaded) != VO_OK) {
                status = VO_FAIL;
                break;
            }
        }
    }
    if (open && sendBatch(true, rowsLoaded) != VO_OK)
        status = VO_FAIL;
    return status;
}

} // namespace

void sybFreeBulkShape(SybBulkShape* shape)
{
    delete shape;
}

VoStatus SybStatement::bulkInsertRows(const std::string& table, BulkLoadFile* source,
                                      SybStatement* conversionStatement, uint64_t* rowsLoaded,
                                      int32_t errorTolerance, int32_t warningTolerance, int32_t loadCount,
                                      uint32_t bufferSize, int parameterMode)
{
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    SybBulkLoad load(this, conversionStatement, source, parameterMode != 0);
    const VoStatus status = load.run(table, rowsLoaded, errorTolerance, warningTolerance, loadCount, bufferSize);
    if (status != VO_OK) {
        // A failed load may have met another table than the kept columns'
        // (or none): the next execute probes again.
        sybFreeBulkShape(bulkShape);
        bulkShape = nullptr;
    }
    return status;
}

VoStatus SybConnection::loadTableFromFile(const char16_t* table, const char16_t* dataFile, SQLINTEGER errorTolerance,
                                          SQLINTEGER warningTolerance, const char16_t* configFile,
                                          const char16_t* logFile, const char16_t* discardFile, SQLINTEGER loadStart,
                                          SQLINTEGER loadCount, SQLINTEGER readBufferKB)
{
    VoErrorList* list = VoErrorList::current();
    const uint32_t firstNew = list != nullptr ? list->count() : 0;
    uint32_t tableLength = table != nullptr ? static_cast<uint32_t>(std::char_traits<char16_t>::length(table)) : 0;
    if (!bulkIsValidTableName(table, tableLength)) {
        basePostError(60, MSG_BAD_TABLE_NAME)->addParamW(table != nullptr ? table : u"");
        return VO_FAIL;
    }
    // The name as the statements write it: its delimited parts delimited
    // again by the quoting helper.
    VoStringW written;
    std::size_t writtenEnd = 0;
    if (baseAppendWrittenName(written, table, tableLength, &writtenEnd, baseSessionQuotesIdentifiers(this)) != VO_OK)
        return VO_FAIL;
    if (writtenEnd != tableLength) {
        basePostError(60, MSG_BAD_TABLE_NAME)->addParamW(table);
        return VO_FAIL;
    }
    BulkLoadFile reader;
    VoStatus status = reader.openForLoad(dataFile, configFile, logFile, discardFile,
                                         readBufferKB > 0 ? static_cast<uint32_t>(readBufferKB) : 2048);
    uint64_t loaded = 0;
    if (status == VO_OK) {
        std::size_t bytes = 0;
        char* narrow = toServerText(written.text(), written.length(), &bytes);
        if (narrow == nullptr)
            return VO_FAIL;
        std::string name(narrow, bytes);
        ramFree(narrow);
        auto* statement = static_cast<SybStatement*>(sybCreateStatement(this));
        if (statement == nullptr) {
            status = VO_FAIL;
        } else {
            if (loadStart > 1 && reader.skipRows(static_cast<uint32_t>(loadStart - 1)) != VO_OK)
                status = VO_FAIL;
            if (status == VO_OK)
                status = statement->bulkInsertRows(name, &reader, statement, &loaded, errorTolerance,
                                                   warningTolerance, loadCount, settings.bulkLoadBufferSize, 0);
            statement->resetExecution(1);
            // Row failures reach the caller as warnings; the load's own
            // stops (6166, 6167) stay errors.
            if (list != nullptr)
                for (uint32_t i = firstNew; i < list->count(); ++i) {
                    VoError* e = list->element(i);
                    if (e != nullptr && !e->isWarning() && e->messageNumber() != BULK_MSG_LOAD_ERRORS &&
                        e->messageNumber() != BULK_MSG_LOAD_WARNINGS && e->row() > 0)
                        e->demoteToWarning();
                }
            delete statement;
        }
    }
    if (reader.logFile != 0) {
        if (list != nullptr && list->count() > firstNew)
            writeBulkRowErrors(reader.logFile, firstNew, list);
        if (reader.writeLoadTotals(static_cast<int64_t>(reader.rowsCounted) - reader.rowsSkipped,
                                   static_cast<int64_t>(loaded)) != VO_OK)
            status = VO_FAIL;
    }
    return status;
}
