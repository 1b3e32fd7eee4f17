// Data tokens: the shape of a format's columns as the row readers see it,
// the per-column state of the current row, the block of buffered rows and
// the values of an outgoing PARAMS token.
#include "tds/token/TDSDataToken.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSNameToken.h"

#include <cstdio>
#include <cstring>

namespace {

// Size of the row state stored in front of each buffered row. A slot's row start points just past
// it, so the state of a row sits at its start minus STATE_WORD.
constexpr uint32_t STATE_WORD = TDSDataToken::kRowStateWord;
// Room an outgoing PARAMS token is first given beyond its first value.
constexpr uint32_t PARAMS_SLACK = 250;

bool isDataByte(uint8_t b)
{
    return b == TDS_TOKEN_ROW || b == TDS_TOKEN_ALTROW || b == TDS_TOKEN_PARAMS || b == TDS_TOKEN_KEY;
}

// The value layout of a datatype; false for a type no row carries.
bool shapeOf(uint8_t type, TDSColumnShape* out)
{
    // The fields are filled before the verdict, so a false answer can leave out partly set;
    // callers go by the return value.
    out->datatype = type;
    out->prefix = tdsLengthPrefixSize(type);
    out->fixedSize = static_cast<uint32_t>(tdsFixedTypeLength(type));
    out->textPointer = tdsIsTextPointerType(type);
    if (type == TDS_VOID)
        return false;
    // A type with neither a length prefix nor a fixed size gives a reader no way to find where its
    // value ends, so it is refused.
    return out->prefix != 0 || out->fixedSize != 0;
}

} // namespace

bool tdsIsTextPointerType(uint8_t datatype)
{
    return datatype == TDS_IMAGE || datatype == TDS_TEXT || datatype == TDS_UNITEXT;
}

// The functions below cast a format by its token byte after this test: ALTFMT to TDSAltFmtToken,
// the other five to TDSDataFmtToken. A byte added here must belong to one of those two classes.
bool tdsIsFormatByte(uint8_t b)
{
    return b == TDS_TOKEN_PARAMFMT || b == TDS_TOKEN_PARAMFMT2 || b == TDS_TOKEN_ROWFMT || b == TDS_TOKEN_ROWFMT2 ||
           b == TDS_TOKEN_COLFMT || b == TDS_TOKEN_ALTFMT;
}

namespace {

using ShapeCache = TDSShapeTable;

uint32_t uncachedColumnCount(const TDSDataFmtToken* f)
{
    // A COLFMT answers with its COLNAME's count; its data has one value per
    // parsed column, so the shorter of the two counts.
    uint32_t n = f->getColumnCount();
    // With a COLNAME of 5 names and 3 parsed columns, column(4) and column(3) are null and the
    // answer is 3.
    while (n > 0 && f->column(n - 1) == nullptr)
        --n;
    return n;
}

// Declared ahead because shapesOf fills its entries with it. It reads the format's records
// directly and does not ask for the cache, so building the cache cannot recurse.
bool uncachedShape(const TDSToken* format, uint32_t index, TDSColumnShape* out);

// The cache of a format, made on first use; null when it cannot be made
// (the callers then derive each answer).
const ShapeCache* shapesOf(const TDSToken* format)
{
    const uint8_t b = format->tokenByte();
    if (b == TDS_TOKEN_ALTFMT || b == TDS_TOKEN_COLFMT)
        return nullptr; // compute formats and name-linked formats are derived each time
    auto* f = static_cast<const TDSDataFmtToken*>(format);
    if (void* cached = f->shapeCache())
        return static_cast<const ShapeCache*>(cached);
    // Counts the records that really exist by probing until column() answers null; the announced
    // count may be larger while a format is still being built.
    uint32_t parsed = 0;
    while (f->column(parsed) != nullptr)
        ++parsed;
    // The entries, then room for the bounded walk's codes.
    const std::size_t entryBytes = sizeof(ShapeCache) + (parsed != 0 ? parsed - 1 : 0) * sizeof(ShapeCache::Entry);
    // The struct already holds one entry, so 3 columns add 2 entries and then 3 two-byte codes.
    // The test for zero columns in entryBytes keeps parsed - 1 from wrapping around.
    const std::size_t bytes = entryBytes + static_cast<std::size_t>(parsed) * sizeof(uint16_t);
    std::size_t room = 0;
    auto* cache = static_cast<ShapeCache*>(f->shapeCacheMemory(bytes, &room));
    if (cache == nullptr)
        return nullptr;
    cache->count = uncachedColumnCount(f);
    cache->parsed = parsed;
    cache->allValid = true;
    cache->hasText = false;
    for (uint32_t i = 0; i < parsed; ++i) {
        cache->entries[i].valid = uncachedShape(format, i, &cache->entries[i].shape);
        const TDSColumnShape& shape = cache->entries[i].shape;
        // Text pointer types are sorted out first, whatever their prefix, because their values
        // carry a pointer and timestamp as well. Four-byte prefixes also fall to TDS_WALK_OTHER.
        // An invalid entry may be classed as fixed with size 0, which does no harm as allValid
        // then makes the cache unusable for walking.
        cache->entries[i].walk = shape.textPointer ? TDS_WALK_OTHER
                                 : shape.prefix == 1 ? TDS_WALK_PREFIX1
                                 : shape.prefix == 0 ? TDS_WALK_FIXED
                                                     : TDS_WALK_OTHER;
        cache->allValid = cache->allValid && cache->entries[i].valid;
        cache->hasText = cache->hasText || cache->entries[i].shape.textPointer;
    }
    cache->usable = cache->allValid && cache->count <= cache->parsed;
    // The bound of a row's size, for the walk of a row held in memory.
    uint64_t bound = 0;
    // Adds up the most bytes a row can take: a 4-byte fixed column and a 1-byte-prefixed one
    // declared 30 give 4 + 31 = 35. UINT64_MAX means a column has no small bound, and it ends the
    // loop before a further addition could wrap it.
    for (uint32_t i = 0; cache->usable && i < cache->count && bound != UINT64_MAX; ++i) {
        const ShapeCache::Entry& e = cache->entries[i];
        if (e.walk == TDS_WALK_PREFIX1)
            bound += 1u + (e.shape.declaredLength < 255u ? e.shape.declaredLength : 255u);
        else if (e.walk == TDS_WALK_FIXED && e.shape.fixedSize <= e.shape.declaredLength && e.shape.fixedSize <= 255u)
            bound += e.shape.fixedSize;
        else
            bound = UINT64_MAX;
    }
    // Zero stands for no bound: an unusable cache, a format without columns, an unbounded column
    // or a sum above 65535. The codes below are written just for a nonzero bound.
    cache->boundedRowBytes = cache->usable && bound != 0 && bound <= 0xFFFFu ? static_cast<uint32_t>(bound) : 0;
    cache->boundedCodes = nullptr;
    if (cache->boundedRowBytes != 0) {
        // The codes lie straight after the last entry in the same block, so they are freed with
        // the cache and must not be freed on their own.
        auto* codes = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(cache) + entryBytes);
        for (uint32_t i = 0; i < cache->count; ++i) {
            const ShapeCache::Entry& e = cache->entries[i];
            // Both kinds of size fit the low byte here, since the bound loop gave up on fixed
            // sizes above 255 and the declared length is capped at 255.
            codes[i] = e.walk == TDS_WALK_FIXED
                           ? static_cast<uint16_t>(TDS_WALK_FIXED_CODE + e.shape.fixedSize)
                           : static_cast<uint16_t>(e.shape.declaredLength < 255u ? e.shape.declaredLength : 255u);
        }
        cache->boundedCodes = codes;
    }
    // The cache is handed over once it is completely filled. From here the format owns the block,
    // and its size goes along so that the memory can be used again for the next cache.
    f->setShapeCache(cache, room);
    return cache;
}

} // namespace

// Answers 0 for null or a token that is not a format, so a caller cannot tell these from a format
// without columns.
uint32_t tdsFormatColumnCount(const TDSToken* format)
{
    if (format == nullptr || !tdsIsFormatByte(format->tokenByte()))
        return 0;
    if (const ShapeCache* cache = shapesOf(format))
        return cache->count;
    if (format->tokenByte() == TDS_TOKEN_ALTFMT)
        return static_cast<const TDSAltFmtToken*>(format)->columnCount();
    return uncachedColumnCount(static_cast<const TDSDataFmtToken*>(format));
}

// Gives the shapes in place, without copying. They are embedded in larger entries, so a caller
// steps stride bytes from one to the next instead of indexing an array. Null, with count and
// stride untouched, for ALTFMT, COLFMT, a column of invalid shape or a cache that could not be
// made; the caller then asks tdsFormatColumnShape for each column.
const TDSColumnShape* tdsFormatShapes(const TDSToken* format, uint32_t* count, uint32_t* stride)
{
    if (format == nullptr || !tdsIsFormatByte(format->tokenByte()))
        return nullptr;
    const ShapeCache* cache = shapesOf(format);
    if (cache == nullptr || !cache->allValid || cache->count > cache->parsed)
        return nullptr;
    *count = cache->count;
    *stride = static_cast<uint32_t>(sizeof(ShapeCache::Entry));
    return &cache->entries[0].shape;
}

// The lookup for a single column (index from 0), which also works where tdsFormatShapes answers
// null: one bad column fails here alone and the others still get their shape.
bool tdsFormatColumnShape(const TDSToken* format, uint32_t index, TDSColumnShape* out)
{
    if (format == nullptr || !tdsIsFormatByte(format->tokenByte())) {
        *out = TDSColumnShape{};
        return false;
    }
    if (const ShapeCache* cache = shapesOf(format)) {
        if (index >= cache->parsed || !cache->entries[index].valid) {
            *out = TDSColumnShape{};
            return false;
        }
        *out = cache->entries[index].shape;
        return true;
    }
    // Reached for ALTFMT and COLFMT, and for other formats when there was no memory for the cache;
    // the result is the same, derived again at each call.
    return uncachedShape(format, index, out);
}

namespace {

// Derives a shape from the column's record: the datatype byte picks the layout, then the user type
// and the declared length are read from the body. False for a missing record, a type no row
// carries, or a prefixed type without length information.
bool uncachedShape(const TDSToken* format, uint32_t index, TDSColumnShape* out)
{
    *out = TDSColumnShape{};
    const uint8_t* type = nullptr;
    const uint8_t* lengthInfo = nullptr;
    const uint8_t* userType = nullptr;
    bool narrowUserType = false;
    if (format->tokenByte() == TDS_TOKEN_ALTFMT) {
        const TDSAltColumnFormat* c = static_cast<const TDSAltFmtToken*>(format)->column(index);
        if (c == nullptr)
            return false;
        type = c->datatype;
        lengthInfo = c->length;
        userType = c->userType;
    } else {
        const TDSColumnFormat* c = static_cast<const TDSDataFmtToken*>(format)->column(index);
        if (c == nullptr)
            return false;
        type = c->datatype;
        lengthInfo = c->lengthInfo;
        userType = c->userType;
        // COLFMT sends the user type in 2 bytes; reading 4 would take in the bytes of the next
        // field.
        narrowUserType = format->tokenByte() == TDS_TOKEN_COLFMT;
    }
    if (type == nullptr || !shapeOf(*type, out))
        return false;
    if (userType != nullptr)
        out->userType = narrowUserType ? tdsGetInt2(userType) : tdsGetInt4(userType);
    // Fixed types have no length field, so their size serves as the declared length. Otherwise the
    // width of the field follows the prefix: a 1-byte prefix goes with a 1-byte maximum, a 4-byte
    // prefix with a 4-byte one.
    if (out->prefix == 0)
        out->declaredLength = out->fixedSize;
    else if (lengthInfo == nullptr)
        return false;
    else
        out->declaredLength = out->prefix == 1 ? lengthInfo[0] : tdsGetInt4(lengthInfo);
    return true;
}

} // namespace

// Writes a short description of a column for messages, such as "parameter" or "column" with its
// name. Without a name, index 2 becomes "column number 3". ALTFMT and COLFMT columns have no names
// of their own, so these come from the linked name token when there is one.
void tdsFormatColumnLabel(const TDSToken* format, uint32_t index, char* out, std::size_t size)
{
    if (size == 0)
        return;
    const char* what = "column";
    const uint8_t* name = nullptr;
    uint8_t length = 0;
    bool compute = false;
    uint16_t computeId = 0;
    if (format != nullptr && format->tokenByte() == TDS_TOKEN_ALTFMT) {
        const auto* f = static_cast<const TDSAltFmtToken*>(format);
        what = "compute column";
        compute = true;
        computeId = f->computeId();
        if (f->altName() != nullptr)
            name = f->altName()->name(index + 1, &length);
    } else if (format != nullptr && tdsIsFormatByte(format->tokenByte())) {
        const auto* f = static_cast<const TDSDataFmtToken*>(format);
        what = f->isRowFormat() ? "column" : "parameter";
        if (format->tokenByte() == TDS_TOKEN_COLFMT) {
            if (f->columnNames() != nullptr)
                name = f->columnNames()->name(index + 1, &length);
        } else if (const TDSColumnFormat* c = f->column(index); c != nullptr && c->nameLength != nullptr) {
            name = c->name;
            length = *c->nameLength;
        }
    }
    int n = 0;
    // Names in the body are not terminated, hence the explicit precision, which also cuts a name
    // to 47 bytes.
    if (name != nullptr && length != 0)
        n = std::snprintf(out, size, "%s %.*s", what, length > 47 ? 47 : static_cast<int>(length),
                          reinterpret_cast<const char*>(name));
    else
        n = std::snprintf(out, size, "%s number %u", what, static_cast<unsigned>(index) + 1);
    // snprintf returns the length it wanted, not what it wrote. Testing it against size skips the
    // suffix when the first part was cut and keeps size - n from wrapping around.
    if (compute && n > 0 && static_cast<std::size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<std::size_t>(n), " of compute %u", static_cast<unsigned>(computeId));
}

uint64_t tdsFormatRowSize(const TDSToken* format)
{
    if (format == nullptr || !tdsIsFormatByte(format->tokenByte()))
        return 0;
    if (format->tokenByte() == TDS_TOKEN_ALTFMT)
        return static_cast<const TDSAltFmtToken*>(format)->estimatedRowSize();
    return static_cast<const TDSDataFmtToken*>(format)->estimatedRowSize();
}

// An ALTFMT is answered without a look at its columns, since its parse refuses text and image
// types.
bool tdsFormatHasTextColumns(const TDSToken* format)
{
    if (format == nullptr || !tdsIsFormatByte(format->tokenByte()) || format->tokenByte() == TDS_TOKEN_ALTFMT)
        return false;
    return static_cast<const TDSDataFmtToken*>(format)->textColumnCount() != 0;
}

// ---------------------------------------------------------------------------

TDSDataToken::TDSDataToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

namespace {

// For 10 columns: 11 starts, 10 totals and 10 delivered counts make 31 words or 124 bytes, then 20
// flag bytes and 8 spare bytes, 152 in all. setColumnCount divides the block in this same order,
// so the two must change together.
std::size_t columnArrayBytes(std::size_t count)
{
    // Starts (count + 1), totals and delivered as words, two flag bytes.
    // The flags are followed by room for clearing them a word at a time.
    return (3u * count + 1u) * sizeof(uint32_t) + 2u * count + sizeof(uint64_t);
}

} // namespace

TDSDataToken::~TDSDataToken()
{
    // The live arrays are released without being kept as spares; the spares from earlier uses are
    // then freed separately.
    freeArrays(false);
    ramFree(m_spareColumns);
    ramFree(m_spareRowStarts);
    ramFree(m_spareSlotStarts);
}

// Gives up the three blocks, as spares for the next use when keep is set. The pointers into them
// go too: m_starts and m_valueStarts may point into the slot table rather than the column arrays,
// so none may outlive either block.
void TDSDataToken::freeArrays(bool keep)
{
    ramToSpare(m_columnArrays, m_columnCapacity, columnArrayBytes(m_columnCapacity), m_spareColumns,
               m_spareColumnCapacity, keep);
    m_ownStarts = m_starts = m_totals = m_delivered = m_valueStarts = nullptr;
    m_valuesKnown = false;
    m_wholeThrough = 0;
    m_started = m_finished = nullptr;
    m_columnCount = 0;
    ramToSpare(m_rowStarts, m_rowStartCapacity, m_rowStartCapacity * sizeof(uint32_t), m_spareRowStarts,
               m_spareRowStartCapacity, keep);
    ramToSpare(m_slotStarts, m_slotStartCapacity, m_slotStartCapacity * sizeof(uint32_t), m_spareSlotStarts,
               m_spareSlotStartCapacity, keep);
    m_slotRecorded = nullptr;
    m_startsFormat = nullptr;
    m_slotCount = 0;
    m_slotStride = 0;
}

int TDSDataToken::parse()
{
    // No value is read here, as the layout of a row depends on its format; the columns are found
    // later by the row code or by layoutRow.
    setBodyStart();
    return isDataByte(tokenByte()) ? 0 : -1;
}

void TDSDataToken::resetBody()
{
    // The old lengths are noted before clearValues sets them to zero.
    m_savedBodyLength = m_bodyLength;
    m_savedUsed = m_used;
    clearValues();
}

void TDSDataToken::clearValues()
{
    // The token becomes an empty body behind its header. The buffer and its capacity stay, so
    // writeValue can append again without allocating.
    m_bodyLength = 0;
    m_used = static_cast<uint32_t>(m_headerLength);
    m_cursor = bodyStart();
    m_fill = 0;
}

void TDSDataToken::clear()
{
    freeArrays(true);
}

void TDSDataToken::reinit()
{
    TDSToken::reinit();
    // The arrays are kept as spares, so a token used again with a similar format need not go to
    // the heap. setColumnCount has to be called again before columns can be marked.
    freeArrays(true);
    m_growLimit = 0;
    m_rowStateOffset = m_lastStateOffset = TDS_NO_OFFSET;
    m_streamState = TDS_ROW_STATE_ROW;
    m_currentColumn = 1;
    m_rowsInBlock = 0;
    m_currentRow = 0;
    m_rowSlots = 0;
    m_nextBuffered = 0;
    m_currentSlot = TDS_NO_OFFSET;
    m_block = false;
    m_blockPrepared = false;
    m_fill = 0;
    m_savedBodyLength = 0;
    m_savedUsed = 0;
    m_computeId = 0;
}

int TDSDataToken::restartRow()
{
    setBodyStart();
    m_streamState = TDS_ROW_STATE_ROW;
    resetColumns();
    // In block mode the buffered rows are dropped as well, so that new ones are written from the
    // start of the body.
    if (m_block)
        prepareReread();
    return 0;
}

// ---------------------------------------------------------------------------
// Columns

int TDSDataToken::setColumnCount(uint32_t count)
{
    // The count is held in 16 bits; a larger one would be cut silently on the cast below.
    if (count > UINT16_MAX)
        return -1;
    if (count > m_columnCapacity || m_columnArrays == nullptr) {
        uint16_t capacity = 0;
        // The new block is obtained before the old one is freed, so -2 leaves the token with its
        // former arrays and count.
        void* block = ramFromSpare(m_spareColumns, m_spareColumnCapacity, count, columnArrayBytes(count), capacity);
        if (block == nullptr)
            return -2;
        ramFree(m_columnArrays);
        m_columnArrays = block;
        m_columnCapacity = capacity;
    }
    auto* words = static_cast<uint32_t*>(m_columnArrays);
    const uint32_t cap = m_columnCapacity;
    // The parts are spaced by capacity, not count, so a later smaller count fits the same block.
    // With a capacity of 10, totals begin at word 11, delivered at word 21, the started flags at
    // byte 124 and the finished flags at byte 134.
    m_ownStarts = m_starts = words;
    m_totals = words + cap + 1;
    m_delivered = m_totals + cap;
    m_valueStarts = nullptr;
    m_started = reinterpret_cast<uint8_t*>(m_delivered + cap);
    m_finished = m_started + cap;
    m_columnCount = static_cast<uint16_t>(count);
    resetColumns();
    return 0;
}

void TDSDataToken::resetColumns()
{
    m_currentColumn = 1;
    if (m_columnArrays == nullptr)
        return;
    // The starts are the token's own again, each TDS_NO_OFFSET (every byte
    // 0xFF), then the read state goes.
    static_assert(TDS_NO_OFFSET == 0xFFFFFFFFu, "starts are reset bytewise");
    // A row taken from the slot table may have left m_starts pointing there. It must be turned
    // back before the memset, which would otherwise wipe the recorded starts.
    m_starts = m_ownStarts;
    m_valueStarts = nullptr;
    // One more than the column count, since the last entry holds the end of the row.
    std::memset(m_starts, 0xFF, (static_cast<std::size_t>(m_columnCount) + 1) * sizeof(uint32_t));
    m_valuesKnown = false;
    resetColumnReads();
}

void TDSDataToken::resetColumnReads()
{
    // Totals and delivered counts can stay stale, because columnTotal and columnDelivered answer 0
    // while the started flag is clear.
    clearColumnFlags();
}

// Moves on from a finished column (from 1). With 3 columns, column 2 makes 3 current and returns
// 0; column 3 returns 1 for the end of the row and wraps back to 1.
int TDSDataToken::advanceColumn(uint32_t column)
{
    if (column >= m_columnCount) {
        m_currentColumn = 1;
        return 1;
    }
    m_currentColumn = static_cast<uint16_t>(column + 1);
    return 0;
}

uint32_t TDSDataToken::columnStart(uint32_t column) const
{
    // One past the last column is accepted: its start is the end of the row, so a column's extent
    // is columnStart(n + 1) minus columnStart(n).
    if (m_starts == nullptr || column == 0 || column > static_cast<uint32_t>(m_columnCount) + 1)
        return TDS_NO_OFFSET;
    return m_starts[column - 1];
}

// The first m_wholeThrough columns count as read in full without marks in the arrays. This writes
// those marks out, and has to run before a single column is changed, as the queries below would
// otherwise go on answering from m_wholeThrough. A length is the next column's start less the
// value's own start: 15 - 5 = 10 bytes for a value at 5 whose neighbour starts at 15.
void TDSDataToken::writeWholeMarks()
{
    const uint32_t m = m_wholeThrough;
    m_wholeThrough = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t n = m_starts[i + 1] - m_valueStarts[i];
        m_started[i] = 1;
        m_finished[i] = 1;
        m_totals[i] = n;
        m_delivered[i] = n;
    }
}

// Begins the reading of a column: its total is known, nothing is delivered yet. Columns outside 1
// to the count are ignored, here and in the other marking methods.
void TDSDataToken::markColumn(uint32_t column, uint32_t totalLength)
{
    if (column == 0 || column > m_columnCount)
        return;
    if (m_wholeThrough != 0)
        writeWholeMarks();
    m_started[column - 1] = 1;
    m_finished[column - 1] = 0;
    m_totals[column - 1] = totalLength;
    m_delivered[column - 1] = 0;
}

void TDSDataToken::markColumnFinished(uint32_t column)
{
    if (column == 0 || column > m_columnCount)
        return;
    if (m_wholeThrough != 0)
        writeWholeMarks();
    // Finished implies started, so both flags are set; the total and the delivered count stay as
    // markColumn and addDelivered left them.
    m_started[column - 1] = 1;
    m_finished[column - 1] = 1;
}

void TDSDataToken::unmarkColumn(uint32_t column)
{
    if (column == 0 || column > m_columnCount)
        return;
    if (m_wholeThrough != 0)
        writeWholeMarks();
    m_started[column - 1] = 0;
    m_finished[column - 1] = 0;
    m_totals[column - 1] = 0;
    m_delivered[column - 1] = 0;
}

bool TDSDataToken::isColumnStarted(uint32_t column) const
{
    if (column != 0 && column <= m_wholeThrough)
        return true;
    return column != 0 && column <= m_columnCount && m_started[column - 1] != 0;
}

bool TDSDataToken::isColumnFinished(uint32_t column) const
{
    if (column != 0 && column <= m_wholeThrough)
        return true;
    return column != 0 && column <= m_columnCount && m_finished[column - 1] != 0;
}

uint32_t TDSDataToken::columnTotal(uint32_t column) const
{
    // Columns covered by m_wholeThrough have no valid entry in the arrays, so their length is
    // worked out from the starts. It serves as total and as delivered count alike, since the value
    // was taken whole.
    if (column != 0 && column <= m_wholeThrough)
        return wholeLength(column);
    return column != 0 && column <= m_columnCount && m_started[column - 1] != 0 ? m_totals[column - 1] : 0;
}

uint32_t TDSDataToken::columnDelivered(uint32_t column) const
{
    if (column != 0 && column <= m_wholeThrough)
        return wholeLength(column);
    return column != 0 && column <= m_columnCount && m_started[column - 1] != 0 ? m_delivered[column - 1] : 0;
}

void TDSDataToken::addDelivered(uint32_t column, uint32_t count)
{
    if (column == 0 || column > m_columnCount)
        return;
    if (m_wholeThrough != 0)
        writeWholeMarks();
    m_delivered[column - 1] += count;
}

bool TDSDataToken::allColumnsFinished() const
{
    // Columns below m_wholeThrough are finished by definition and are passed over. A row without
    // columns counts as finished.
    for (uint32_t i = m_wholeThrough; i < m_columnCount; ++i) {
        if (m_finished[i] == 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffered rows

int TDSDataToken::allocRowSlots(uint32_t rowSlots)
{
    // A larger table of row starts is obtained before the old one goes, so -2 leaves the old slots
    // usable.
    if (rowSlots > m_rowStartCapacity || m_rowStarts == nullptr) {
        uint32_t capacity = 0;
        uint32_t* starts = ramFromSpare(m_spareRowStarts, m_spareRowStartCapacity, rowSlots,
                                        static_cast<std::size_t>(rowSlots) * sizeof(uint32_t), capacity);
        if (starts == nullptr)
            return -2;
        ramFree(m_rowStarts);
        m_rowStarts = starts;
        m_rowStartCapacity = capacity;
    }
    m_rowSlots = rowSlots;
    // The table of recorded column starts with one flag byte per slot after
    // it; without it (out of memory) rows are laid out by walking them.
    const std::size_t words = static_cast<std::size_t>(rowSlots) * (2u * m_columnCount + 1u);
    const std::size_t need = words + (rowSlots + 3u) / 4u;
    if (need > m_slotStartCapacity || m_slotStarts == nullptr) {
        // No row's starts are read from the old table any more.
        if (m_wholeThrough != 0)
            writeWholeMarks();
        if (m_ownStarts != nullptr)
            m_starts = m_ownStarts;
        m_valueStarts = nullptr;
        m_valuesKnown = false;
        ramFree(m_slotStarts);
        m_slotStarts = ramFromSpare(m_spareSlotStarts, m_spareSlotStartCapacity, need, need * sizeof(uint32_t),
                                    m_slotStartCapacity);
    }
    m_slotRecorded = m_slotStarts != nullptr ? reinterpret_cast<uint8_t*>(m_slotStarts + words) : nullptr;
    // Failing to get the table is not an error. A slot count of 0 and null flags switch recording
    // off, and nextRowInBlock falls back to layoutRow.
    m_slotCount = m_slotStarts != nullptr ? rowSlots : 0;
    m_slotStride = 2u * m_columnCount + 1u;
    if (m_slotRecorded != nullptr)
        std::memset(m_slotRecorded, 0, rowSlots);
    m_startsFormat = nullptr;
    return 0;
}

// Makes format the one the recorded starts belong to. This clears the flags of all slots, so
// callers do it before they set a slot's own flag.
void TDSDataToken::recordFor(const TDSToken* format)
{
    // Rows recorded for another format do not count.
    std::memset(m_slotRecorded, 0, m_slotCount);
    m_startsFormat = format;
    uint32_t count = 0;
    uint32_t stride = 0;
    const TDSColumnShape* shapes = tdsFormatShapes(format, &count, &stride);
    uint32_t plain = 0;
    // Counts the columns before the first text pointer column, stepping by stride bytes. It stays
    // 0 when the format offers no shapes.
    while (shapes != nullptr && plain < count &&
           !reinterpret_cast<const TDSColumnShape*>(reinterpret_cast<const uint8_t*>(shapes) + plain * stride)->textPointer)
        ++plain;
    m_startsPlainLead = plain;
}

// Copies a row whose column starts the caller has already worked out into the buffer, as beginRow,
// the value bytes and markRowWalked would together. False, with nothing written, when the slot,
// the table or the room is missing or the body is one that grows; the caller then takes the
// ordinary way.
bool TDSDataToken::appendWalkedRowFirst(uint32_t slot, const TDSToken* format, const uint8_t* row, uint32_t length)
{
    // The order of the tests matters: m_fill is checked against the body first, and the room
    // against the state word, so that neither unsigned subtraction can wrap around.
    if (slot >= m_rowSlots || m_rowStarts == nullptr || startsToRecord(slot) == nullptr || m_slotRecorded == nullptr ||
        m_growLimit != 0 || bodyStart() == nullptr || m_fill > m_bodyLength ||
        m_bodyLength - m_fill < STATE_WORD || length > m_bodyLength - m_fill - STATE_WORD)
        return false;
    if (m_startsFormat != format)
        recordFor(format);
    uint8_t* at = bodyStart() + m_fill;
    tdsPutInt4(at, static_cast<uint32_t>(TDS_ROW_STATE_ROW));
    m_lastStateOffset = m_fill;
    m_rowStarts[slot] = m_fill + STATE_WORD;
    std::memcpy(at + STATE_WORD, row, length);
    m_fill += STATE_WORD + length;
    m_slotRecorded[slot] = 1;
    return true;
}

int TDSDataToken::setupBlock(uint32_t rowSlots, int blockFlag)
{
    // Slots are allocated first, so a failure leaves the block mode as it was. prepareReread then
    // empties the block, so rows buffered earlier are gone after this call.
    int rc = allocRowSlots(rowSlots);
    if (rc != 0)
        return rc;
    m_block = blockFlag != 0;
    m_blockPrepared = true;
    prepareReread();
    return 0;
}

// Leaves block mode: the body is empty and there are no slots, so beginRow refuses until
// setupBlock is called again, and rowState answers from m_streamState.
void TDSDataToken::setStreaming()
{
    m_growLimit = 0;
    m_bodyLength = 0;
    m_used = static_cast<uint32_t>(m_headerLength);
    m_fill = 0;
    m_block = false;
    m_blockPrepared = false;
    m_rowSlots = 0;
    m_rowsInBlock = 0;
    m_nextBuffered = 0;
    m_currentSlot = TDS_NO_OFFSET;
    m_rowStateOffset = m_lastStateOffset = TDS_NO_OFFSET;
    m_streamState = TDS_ROW_STATE_ROW;
    resetColumns();
}


void TDSDataToken::prepareReread()
{
    // The rows are forgotten by resetting offsets and counts; the body's size, the slots and their
    // memory stay for the next fill.
    m_fill = 0;
    m_rowsInBlock = 0;
    m_nextBuffered = 0;
    m_currentSlot = TDS_NO_OFFSET;
    m_rowStateOffset = m_lastStateOffset = TDS_NO_OFFSET;
    m_streamState = TDS_ROW_STATE_ROW;
    resetColumns();
}

// Opens a row in a slot: writes its state word and notes where its columns will begin. The caller
// appends the values with further reservations. -1 for a slot out of range or a body with no room
// left.
int TDSDataToken::beginRow(uint32_t slot)
{
    if (slot >= m_rowSlots || m_rowStarts == nullptr)
        return -1;
    uint8_t* word = reserveBytes(STATE_WORD);
    if (word == nullptr)
        return -1;
    tdsPutInt4(word, static_cast<uint32_t>(TDS_ROW_STATE_ROW));
    // The reservation has already moved m_fill past the word, so the state lies STATE_WORD back
    // and the row starts at m_fill. Offsets are kept rather than pointers because the buffer may
    // move when it grows.
    m_lastStateOffset = m_fill - STATE_WORD;
    m_rowStarts[slot] = m_fill;
    // Starts recorded for the slot's previous row do not fit the new one; markRowWalked sets the
    // flag again once this row has been walked.
    if (m_slotRecorded != nullptr && slot < m_slotCount)
        m_slotRecorded[slot] = 0;
    return 0;
}

// Takes count bytes at the fill mark, enlarging the body first if a growth limit is set. The
// pointer holds until the next reservation that grows, which may move the buffer. Null, with
// m_fill unmoved, when the bytes do not fit.
uint8_t* TDSDataToken::reserveBytesGrowing(uint32_t count)
{
    uint8_t* body = bodyStart();
    if (body != nullptr && (count > m_bodyLength || m_fill > m_bodyLength - count) && m_growLimit != 0) {
        // A body sized from what arrives: doubled, never past its limit.
        const uint64_t need = static_cast<uint64_t>(m_fill) + count;
        // With a body of 1000, 900 filled, 300 wanted and a limit of 1800: need is 1200, doubling
        // gives 2000, the limit cuts it to 1800, and the bytes fit. At a limit of 1100 the request
        // is refused.
        uint64_t length = 2ull * m_bodyLength;
        if (length < need)
            length = need;
        if (length > m_growLimit)
            length = m_growLimit;
        if (need > length)
            return nullptr;
        const std::size_t header = static_cast<std::size_t>(m_headerLength);
        if (header + length > m_capacity) {
            uint8_t* grown = m_buffer;
            if (ramRealloc(&grown, header + static_cast<std::size_t>(length)) != VO_OK)
                return nullptr;
            // The cursor is carried over by its distance from the buffer's start, as the
            // reallocation may have moved the memory.
            m_cursor = grown + (m_cursor != nullptr ? m_cursor - m_buffer : static_cast<std::ptrdiff_t>(header));
            m_buffer = grown;
            m_capacity = static_cast<uint32_t>(header + length);
        }
        m_bodyLength = static_cast<uint32_t>(length);
        body = bodyStart();
    }
    // Tested again because a body without a growth limit comes here unchanged. Comparing count
    // with m_bodyLength first keeps the subtraction from wrapping around.
    if (body == nullptr || count > m_bodyLength || m_fill > m_bodyLength - count)
        return nullptr;
    uint8_t* p = body + m_fill;
    m_fill += count;
    return p;
}

int32_t TDSDataToken::rowState() const
{
    // Without a buffered row the state is the one kept for the stream. In a block it is read from
    // the current row's state word, where 0 counts as an ordinary row.
    if (m_rowStateOffset == TDS_NO_OFFSET || bodyStart() == nullptr)
        return m_streamState;
    int32_t s = static_cast<int32_t>(tdsGetInt4(bodyStart() + m_rowStateOffset));
    return s == 0 ? TDS_ROW_STATE_ROW : s;
}


int32_t TDSDataToken::blockEndState() const
{
    // Looks at the state word written last, not at the current row's, so the end of the block is
    // known before its rows have been read.
    if (m_lastStateOffset == TDS_NO_OFFSET || bodyStart() == nullptr)
        return TDS_ROW_STATE_ROW;
    int32_t s = static_cast<int32_t>(tdsGetInt4(bodyStart() + m_lastStateOffset));
    return s == 0 ? TDS_ROW_STATE_ROW : s;
}

// Finds the start of every column of the buffered row in a slot, checking
// each length against the row's bytes.
int TDSDataToken::layoutRow(const TDSToken* format, uint32_t slot)
{
    const uint32_t count = tdsFormatColumnCount(format);
    // The rows were buffered under the column count set in the token; with another count the
    // starts array could be too short for the format.
    if (count != m_columnCount || (m_starts == nullptr && count != 0))
        return -1;
    const uint32_t begin = m_rowStarts[slot];
    // A row ends where the next one's state word begins, the last one at the fill mark. With a
    // 4-byte state word and rows starting at 4 and 30, the first covers bytes 4 to 26.
    const uint32_t end = slot + 1 < m_rowsInBlock ? m_rowStarts[slot + 1] - STATE_WORD : m_fill;
    if (begin > end || end > m_bodyLength)
        return -1;
    // The cursor is confined to this row, so a wrong length fails the walk instead of running into
    // the next row.
    TDSCursor c(bodyStart() + begin, end - begin);
    resetColumns();
    uint32_t cached = 0;
    uint32_t stride = 0;
    const TDSColumnShape* shapes = tdsFormatShapes(format, &cached, &stride);
    for (uint32_t i = 0; i < count; ++i) {
        TDSColumnShape shape;
        if (shapes != nullptr)
            shape = *reinterpret_cast<const TDSColumnShape*>(reinterpret_cast<const uint8_t*>(shapes) + i * stride);
        else if (!tdsFormatColumnShape(format, i, &shape))
            return -1;
        // The start recorded is that of the column including its length prefix, as an offset from
        // the body's start rather than the row's.
        m_starts[i] = begin + static_cast<uint32_t>(c.offset());
        bool ok = true;
        if (shape.textPointer) {
            uint8_t pointerLength = 0;
            ok = c.readU8(&pointerLength);
            // A pointer length of 0 is a column without a value and takes that one byte. Otherwise
            // pointer, timestamp, a 4-byte length and the data follow: a 16-byte pointer with 100
            // bytes of text takes 1 + 16 + TDS_TIMESTAMP_SIZE + 4 + 100 bytes.
            if (ok && pointerLength != 0) {
                uint32_t length = 0;
                ok = c.skip(pointerLength + TDS_TIMESTAMP_SIZE) && c.readU32(&length) && c.skip(length);
            }
        } else if (shape.prefix == 1) {
            uint8_t length = 0;
            ok = c.readU8(&length) && c.skip(length);
        } else if (shape.prefix == 4) {
            uint32_t length = 0;
            ok = c.readU32(&length) && c.skip(length);
        } else {
            ok = c.skip(shape.fixedSize);
        }
        if (!ok)
            return -1;
    }
    // The extra entry closes the last column, so its length can be found like the others.
    m_starts[count] = begin + static_cast<uint32_t>(c.offset());
    return 0;
}

bool TDSDataToken::takeWalkedRow(const TDSToken* format)
{
    // The slot's recorded starts are taken over in place of a walk; the marks left by the previous
    // row are then cleared so that each column reads as not started.
    if (!takeWalkedSlot(format))
        return false;
    resetColumnReads();
    return true;
}

// Declares that the column starts in startsToRecord(slot) are filled in for this format. It has to
// come after beginRow, which clears the flag. Without a slot table, or in a growing body, it does
// nothing and the row is walked when it is read.
void TDSDataToken::markRowWalked(uint32_t slot, const TDSToken* format)
{
    if (m_slotRecorded == nullptr || slot >= m_slotCount || slot >= m_rowSlots || m_growLimit != 0 ||
        startsToRecord(slot) == nullptr)
        return;
    if (m_startsFormat != format)
        recordFor(format);
    m_slotRecorded[slot] = 1;
}

// Makes the next buffered row current: 1 for a row, 0 when the block is used up or there is none,
// -1 when the row does not match the format.
int TDSDataToken::nextRowInBlock(const TDSToken* format)
{
    if (!m_block || m_nextBuffered >= m_rowsInBlock)
        return 0;
    if (takeWalkedRow(format))
        return 1;
    // The slot is passed before its layout is checked, so a row that fails with -1 is not met
    // again by the next call.
    const uint32_t slot = m_nextBuffered++;
    m_currentSlot = slot;
    m_rowStateOffset = m_rowStarts[slot] - STATE_WORD;
    return layoutRow(format, slot) == 0 ? 1 : -1;
}

int TDSDataToken::skipToLastBufferedRow(const TDSToken* format)
{
    if (!m_block || m_rowsInBlock == 0)
        return 0;
    // The rows in between are skipped without being laid out, so errors in them go unnoticed; just
    // the last row is checked.
    m_nextBuffered = m_rowsInBlock - 1;
    return nextRowInBlock(format);
}

// ---------------------------------------------------------------------------
// Outgoing PARAMS

int TDSDataToken::writeValue(uint8_t datatype, uint32_t valueLength, const void* value)
{
    // Checks run before anything is written, so -10 leaves the values already appended as they
    // were.
    const int prefix = tdsLengthPrefixSize(datatype);
    const uint32_t fixed = static_cast<uint32_t>(tdsFixedTypeLength(datatype));
    if (datatype == TDS_VOID || (prefix == 0 && fixed == 0))
        return -10;
    uint32_t length = valueLength;
    if (prefix == 0) {
        // A fixed-size value always carries exactly its size.
        if (length == 0)
            length = fixed;
        if (length != fixed)
            return -10;
    } else if (prefix == 1 && length > 0xFF) {
        return -10;
    }
    // A null value is accepted with length 0 alone, and for a fixed type that 0 has by now become
    // its size, so such a type needs a value.
    if (length != 0 && value == nullptr)
        return -10;
    const uint64_t header = static_cast<uint64_t>(m_headerLength);
    // Summed in 64 bits, as the 32-bit lengths could wrap around and pass the capacity test below.
    const uint64_t need = header + m_bodyLength + static_cast<uint64_t>(prefix) + length;
    if (need > UINT32_MAX)
        return -10;
    if (m_buffer == nullptr || need > m_capacity) {
        // The first buffer gets PARAMS_SLACK bytes beyond the need; later ones double, so many
        // small values cause few reallocations. From a capacity of 260 and a need of 300 the new
        // size is 520. Where doubling would pass 32 bits, the exact need is taken.
        uint64_t size = m_buffer == nullptr ? need + PARAMS_SLACK : 2ull * m_capacity;
        if (size < need)
            size = need;
        if (size > UINT32_MAX)
            size = need;
        uint8_t* grown = m_buffer;
        if (ramRealloc(&grown, static_cast<std::size_t>(size)) != VO_OK)
            return -2;
        m_buffer = grown;
        m_capacity = static_cast<uint32_t>(size);
        // A fresh buffer has no token byte yet; for a grown one this writes the same byte again.
        m_buffer[0] = m_tokenByte;
    }
    // Worked out after the growth above, since the buffer may have moved.
    uint8_t* p = m_buffer + header + m_bodyLength;
    if (prefix == 1)
        *p++ = static_cast<uint8_t>(length);
    else if (prefix == 4) {
        tdsPutInt4(p, length);
        p += 4;
    }
    if (length != 0)
        std::memcpy(p, value, length);
    // The lengths move once the value is completely in place. m_used counts the header too, and
    // the cursor is set anew because it may still point into the old buffer.
    m_bodyLength += static_cast<uint32_t>(prefix) + length;
    m_used = static_cast<uint32_t>(header) + m_bodyLength;
    m_cursor = bodyStart();
    return 0;
}
