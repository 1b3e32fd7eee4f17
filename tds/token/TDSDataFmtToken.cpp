// Column and parameter formats: the per-column wire layout, read and written
// side by side, the row-size estimate, the builder of parameter formats and
// the accessors of the current column.
#include "tds/token/TDSDataFmtToken.h"
#include "tds/command/TDSBodyWriter.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSNameToken.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Row size a text or image column adds beyond its maximum length: the
// text-pointer length, the text pointer, the timestamp and the value length.
constexpr uint64_t TEXT_ROW_OVERHEAD = 29;
// Room reserved per column while a parameter format is built.
constexpr uint32_t BUILD_COLUMN_ROOM = 158;
// Longest body a 2-byte length field holds.
constexpr uint32_t NARROW_BODY_MAX = 0xFFFF;

// The smallest column of a format: what a count must at least be backed by.
uint32_t minimumColumnBytes(uint8_t tokenByte)
{
    switch (tokenByte) {
    case TDS_TOKEN_ROWFMT2: return 4 + 1 + 4 + 4 + 1 + 1; // four names, name, status, user type, type, locale
    case TDS_TOKEN_PARAMFMT2: return 1 + 4 + 4 + 1 + 1;
    case TDS_TOKEN_COLFMT: return 2 + 2 + 1;
    default: return 1 + 1 + 4 + 1 + 1;
    }
}

const uint8_t kDefaultName[] = {'N', 'U', 'L', 'L'};

const uint8_t* defaultName(uint32_t* length)
{
    if (length != nullptr)
        *length = sizeof kDefaultName;
    return kDefaultName;
}

// A counted text of a record: its text, else the default name.
const uint8_t* countedOrDefault(const uint8_t* lengthByte, const uint8_t* text, uint32_t* length)
{
    if (lengthByte != nullptr && *lengthByte != 0 && text != nullptr) {
        if (length != nullptr)
            *length = *lengthByte;
        return text;
    }
    return defaultName(length);
}

// A length byte and its text, recording both positions.
bool readCounted(TDSCursor& c, const uint8_t** lengthByte, const uint8_t** text)
{
    *lengthByte = c.position();
    uint8_t n = 0;
    return c.readCountedU8(text, &n);
}

// Declared length of a column from its class and length information.
uint32_t declaredLength(uint8_t datatype, const uint8_t* lengthInfo)
{
    switch (tdsFormatClass(datatype)) {
    case TDS_FMT_FIXED: return static_cast<uint32_t>(tdsFixedTypeLength(datatype));
    case TDS_FMT_VAR1:
    case TDS_FMT_DECIMAL: return lengthInfo != nullptr ? *lengthInfo : 0;
    case TDS_FMT_TEXT:
    case TDS_FMT_LONG: return lengthInfo != nullptr ? tdsGetInt4(lengthInfo) : 0;
    default: return 0;
    }
}

// The most digits a numeric or decimal column holds.
constexpr uint8_t DECIMAL_PRECISION_MAX = 38;

// A numeric or decimal column's precision and scale as a server can send
// them: 1 to 38 digits, the scale within them. Values of any other shape
// cannot be converted soundly, so such a format is malformed.
bool decimalShapeValid(const uint8_t* precision, const uint8_t* scale)
{
    return precision != nullptr && scale != nullptr && *precision >= 1 && *precision <= DECIMAL_PRECISION_MAX &&
           *scale <= *precision;
}

} // namespace

TDSFormatClass tdsFormatClass(uint8_t datatype)
{
    if (datatype < TDS_IMAGE || datatype > TDS_LONGBINARY)
        return TDS_FMT_REFUSED;
    switch (tdsLengthPrefixSize(datatype)) {
    case 4: return datatype == TDS_LONGCHAR || datatype == TDS_LONGBINARY ? TDS_FMT_LONG : TDS_FMT_TEXT;
    case 1: return datatype == TDS_DECN || datatype == TDS_NUMN ? TDS_FMT_DECIMAL : TDS_FMT_VAR1;
    default: return tdsFixedTypeLength(datatype) != 0 ? TDS_FMT_FIXED : TDS_FMT_REFUSED;
    }
}

// ---------------------------------------------------------------------------

TDSDataFmtToken::TDSDataFmtToken(uint8_t tokenByte) : TDSToken(tokenByte)
{
    setFixedBodyLength(hasWideStatus() ? 4 : 2);
}

TDSDataFmtToken::~TDSDataFmtToken()
{
    freeRecords();
    linkColumnNames(nullptr);
    ramFree(m_spareColumns);
    ramFree(m_spareShapeCache);
}

bool TDSDataFmtToken::isRowFormat() const
{
    return tokenByte() == TDS_TOKEN_ROWFMT || tokenByte() == TDS_TOKEN_ROWFMT2 || tokenByte() == TDS_TOKEN_COLFMT;
}

bool TDSDataFmtToken::hasWideStatus() const
{
    return tokenByte() == TDS_TOKEN_ROWFMT2 || tokenByte() == TDS_TOKEN_PARAMFMT2;
}

int TDSDataFmtToken::lengthFieldWidth() const
{
    return tokenByte() == TDS_TOKEN_PARAMFMT2 || tokenByte() == TDS_TOKEN_ROWFMT2 ? 4 : 2;
}

void TDSDataFmtToken::dropShapeCache()
{
    // A cache of a size not known (room 0) is freed.
    ramToSpare(m_shapeCache, m_shapeCacheRoom, m_shapeCacheRoom, m_spareShapeCache, m_spareShapeRoom,
               m_shapeCacheRoom != 0);
}

void* TDSDataFmtToken::shapeCacheMemory(std::size_t bytes, std::size_t* room) const
{
    return ramFromSpare(m_spareShapeCache, m_spareShapeRoom, bytes, bytes, *room);
}

void TDSDataFmtToken::freeRecords()
{
    dropShapeCache();
    ramToSpare(m_columns, m_recordRoom, static_cast<std::size_t>(m_recordRoom) * sizeof(TDSColumnFormat),
               m_spareColumns, m_spareRecordRoom, true);
    m_parsedCount = 0;
    m_recordRoom = 0;
    m_builtComplete = false;
    m_matching = false;
}

void TDSDataFmtToken::setBodyStart()
{
    TDSToken::setBodyStart();
    if (m_cursor != nullptr && tokenByte() != TDS_TOKEN_COLFMT && m_bodyLength >= 2)
        m_cursor += 2;
}

void TDSDataFmtToken::clear()
{
    freeRecords();
    linkColumnNames(nullptr);
}

void TDSDataFmtToken::reinit()
{
    TDSToken::reinit();
    freeRecords();
    linkColumnNames(nullptr);
    m_rowSize = 0;
    m_textColumns = 0;
    m_current = 0;
    m_lastTextMax = 0;
    m_columnCount = 0;
    m_builtCount = 0;
    m_buildOffset = 0;
    m_recordsLost = false;
    setFixedBodyLength(hasWideStatus() ? 4 : 2);
}

int TDSDataFmtToken::allocateColumnRecords(uint32_t count)
{
    freeRecords();
    std::size_t bytes = static_cast<std::size_t>(count) * sizeof(TDSColumnFormat);
    uint32_t room = 0;
    m_columns = ramFromSpare(m_spareColumns, m_spareRecordRoom, count, bytes, room);
    if (m_columns == nullptr)
        return -2;
    std::memset(m_columns, 0, bytes != 0 ? bytes : 1);
    m_recordRoom = room;
    return 0;
}

int TDSDataFmtToken::parseColumn(TDSCursor& c, TDSColumnFormat* f)
{
    *f = TDSColumnFormat{};
    const uint8_t b = tokenByte();
    if (b == TDS_TOKEN_ROWFMT2) {
        // The label comes first, then catalog, schema and table; the column
        // name follows as in every row format.
        if (!readCounted(c, &f->labelLength, &f->label) || !readCounted(c, &f->catalogLength, &f->catalog) ||
            !readCounted(c, &f->schemaLength, &f->schema) || !readCounted(c, &f->tableLength, &f->table))
            return -1;
    }
    if (b == TDS_TOKEN_COLFMT) {
        f->userType = c.take(2);
        f->status = c.take(2);
    } else {
        if (!readCounted(c, &f->nameLength, &f->name))
            return -1;
        f->status = c.take(hasWideStatus() ? 4 : 1);
        f->userType = c.take(4);
    }
    f->datatype = c.take(1);
    if (c.failed())
        return -1;
    const uint8_t type = *f->datatype;
    switch (tdsFormatClass(type)) {
    case TDS_FMT_FIXED:
        m_rowSize += static_cast<uint64_t>(tdsFixedTypeLength(type));
        break;
    case TDS_FMT_VAR1:
        f->lengthInfo = c.take(1);
        // A received format is checked, a row format or a parameter format
        // of the server's values; one this library built holds what the
        // caller described.
        if (f->lengthInfo != nullptr && (isRowFormat() || m_builtCount == 0) &&
            !tdsDeclaredLengthAllowed(type, *f->lengthInfo)) {
            noteBadLength(*f, type, *f->lengthInfo);
            return -1;
        }
        if (f->lengthInfo != nullptr)
            m_rowSize += *f->lengthInfo + 1u;
        break;
    case TDS_FMT_DECIMAL:
        f->lengthInfo = c.take(1);
        f->precision = c.take(1);
        f->scale = c.take(1);
        // A received format is checked; one this library built (read again
        // after its records were lost) holds what the caller described.
        if (m_builtCount == 0 && !c.failed() && !decimalShapeValid(f->precision, f->scale))
            return -1;
        if (f->lengthInfo != nullptr)
            m_rowSize += *f->lengthInfo + 1u;
        break;
    case TDS_FMT_TEXT: {
        f->lengthInfo = c.take(4);
        if (f->lengthInfo == nullptr)
            return -1;
        // Row formats name the table of a text column; parameter formats
        // carry the maximum length alone, as the builder writes them.
        if (isRowFormat()) {
            f->textTableLength = c.position();
            uint16_t n = 0;
            if (!c.readCountedU16(&f->textTable, &n))
                return -1;
        }
        uint32_t max = tdsGetInt4(f->lengthInfo);
        m_rowSize += max + TEXT_ROW_OVERHEAD;
        m_lastTextMax = max;
        ++m_textColumns;
        break;
    }
    case TDS_FMT_LONG:
        f->lengthInfo = c.take(4);
        if (f->lengthInfo != nullptr)
            m_rowSize += tdsGetInt4(f->lengthInfo) + 4ull;
        break;
    default:
        return -1;
    }
    if (b != TDS_TOKEN_COLFMT && !readCounted(c, &f->localeLength, &f->locale))
        return -1;
    return c.failed() ? -1 : 0;
}

void TDSDataFmtToken::noteBadLength(const TDSColumnFormat& f, uint8_t datatype, uint32_t length)
{
    // The name as sent, cut to what the note holds; the number of the
    // column where it has none. A parameter format names a parameter.
    const char* what = isRowFormat() ? "column" : "parameter";
    char name[48] = {};
    if (f.nameLength != nullptr && *f.nameLength != 0 && f.name != nullptr) {
        const std::size_t n = std::min<std::size_t>(*f.nameLength, sizeof name - 1);
        std::memcpy(name, f.name, n);
    } else if (m_columns != nullptr && &f >= m_columns && &f < m_columns + m_recordRoom) {
        std::snprintf(name, sizeof name, "number %u", static_cast<unsigned>(&f - m_columns) + 1);
    } else {
        std::snprintf(name, sizeof name, "without a name");
    }
    std::snprintf(m_fault, sizeof m_fault, "%s %s (datatype %u, length %u)", what, name,
                  static_cast<unsigned>(datatype), static_cast<unsigned>(length));
}

int TDSDataFmtToken::parseColumnFormats(uint32_t count)
{
    m_rowSize = 0;
    m_textColumns = 0;
    m_lastTextMax = 0;
    m_parsedCount = 0;
    if (count != 0 && m_columns == nullptr)
        return -1;
    TDSCursor c = bodyCursor();
    if (tokenByte() != TDS_TOKEN_COLFMT && !c.skip(2))
        return -1;
    uint32_t i = 0;
    for (; i < count; ++i) {
        if (parseColumn(c, &m_columns[i]) != 0)
            return -1;
    }
    m_parsedCount = i;
    return 0;
}

int TDSDataFmtToken::parse()
{
    m_fault[0] = 0;
    freeRecords();
    m_current = 0;
    m_columnCount = 0;
    TDSCursor c = bodyCursor();
    uint32_t count = 0;
    if (tokenByte() == TDS_TOKEN_COLFMT) {
        // COLFMT carries no count: its columns run to the end of the body.
        TDSColumnFormat scratch;
        while (!c.atEnd()) {
            if (parseColumn(c, &scratch) != 0)
                return -1;
            if (++count > UINT16_MAX)
                return -1;
        }
    } else {
        uint16_t n = 0;
        if (!c.readU16(&n))
            return -1;
        count = n;
        // A count the body cannot hold fails before anything is allocated.
        if (static_cast<uint64_t>(count) * minimumColumnBytes(tokenByte()) > c.remaining())
            return -1;
    }
    int rc = allocateColumnRecords(count);
    if (rc != 0)
        return rc;
    rc = parseColumnFormats(count);
    if (rc != 0) {
        freeRecords();
        return rc;
    }
    m_columnCount = static_cast<uint16_t>(count);
    return 0;
}

int TDSDataFmtToken::setCurrentColumn(uint32_t n)
{
    if (n > getColumnCount())
        return 0;
    if (n != 0)
        m_current = n - 1;
    if (tokenByte() == TDS_TOKEN_COLFMT && m_columnNames != nullptr)
        m_columnNames->selectName(m_current + 1);
    return 1;
}

void TDSDataFmtToken::linkColumnNames(TDSCOLNameToken* names)
{
    if (names == m_columnNames)
        return;
    dropShapeCache();
    if (names != nullptr)
        names->addRef();
    if (m_columnNames != nullptr)
        m_columnNames->release();
    m_columnNames = names;
}

uint16_t TDSDataFmtToken::getColumnCount() const
{
    if (tokenByte() == TDS_TOKEN_COLFMT && m_columnNames != nullptr)
        return m_columnNames->nameCount();
    return m_columnCount;
}

const TDSColumnFormat* TDSDataFmtToken::column(uint32_t index) const
{
    return m_columns != nullptr && index < m_parsedCount ? &m_columns[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Building PARAMFMT and PARAMFMT2

int TDSDataFmtToken::growForColumns(uint32_t n)
{
    return reserve(static_cast<uint64_t>(m_headerLength) + 2 + static_cast<uint64_t>(BUILD_COLUMN_ROOM) * n);
}

int TDSDataFmtToken::reserve(uint64_t total)
{
    if (total <= m_capacity)
        return 0;
    if (total > UINT32_MAX)
        return -2;
    auto* grown = static_cast<uint8_t*>(ramAlloc(static_cast<std::size_t>(total)));
    if (grown == nullptr)
        return -2;
    // Only the bytes written so far are kept; the rest is written before
    // it is sent, so it is not cleared.
    if (m_buffer != nullptr)
        std::memcpy(grown, m_buffer, m_used < m_capacity ? m_used : m_capacity);
    // The records point into the old buffer: they move with the bytes.
    static_assert(sizeof(TDSColumnFormat) % sizeof(const uint8_t*) == 0);
    if (m_columns != nullptr && m_buffer != nullptr) {
        const std::uintptr_t oldStart = reinterpret_cast<std::uintptr_t>(m_buffer);
        const std::uintptr_t oldEnd = oldStart + m_capacity;
        auto** fields = reinterpret_cast<const uint8_t**>(m_columns);
        // Records beyond those filled are not written yet.
        uint32_t filled = m_parsedCount > m_builtCount ? m_parsedCount : m_builtCount;
        if (filled > m_recordRoom)
            filled = m_recordRoom;
        const std::size_t count =
            static_cast<std::size_t>(filled) * (sizeof(TDSColumnFormat) / sizeof(const uint8_t*));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(fields[i]);
            if (fields[i] != nullptr && at >= oldStart && at < oldEnd)
                fields[i] = grown + (at - oldStart);
        }
    }
    dropShapeCache();
    ramFree(m_buffer);
    m_buffer = grown;
    m_capacity = static_cast<uint32_t>(total);
    m_cursor = m_buffer + m_headerLength;
    return 0;
}

int TDSDataFmtToken::reserveRecords(uint32_t n)
{
    if (n <= m_recordRoom && m_columns != nullptr)
        return 0;
    uint32_t room = m_recordRoom * 2u > n ? m_recordRoom * 2u : n;
    if (room > UINT16_MAX)
        room = n;
    std::size_t bytes = static_cast<std::size_t>(room) * sizeof(TDSColumnFormat);
    auto* grown = static_cast<TDSColumnFormat*>(ramAlloc(bytes));
    if (grown == nullptr)
        return -2;
    // Each record is written whole when its column is added; those of
    // columns added while the records were gone are cleared.
    if (m_columns == nullptr && m_builtCount != 0)
        std::memset(grown, 0, static_cast<std::size_t>(m_builtCount < room ? m_builtCount : room) * sizeof(TDSColumnFormat));
    if (m_columns != nullptr)
        std::memcpy(grown, m_columns, static_cast<std::size_t>(m_recordRoom) * sizeof(TDSColumnFormat));
    ramFree(m_columns);
    m_columns = grown;
    m_recordRoom = room;
    return 0;
}

void TDSDataFmtToken::accountColumn(const TDSColumnFormat& f)
{
    const uint8_t type = *f.datatype;
    switch (tdsFormatClass(type)) {
    case TDS_FMT_FIXED:
        m_rowSize += static_cast<uint64_t>(tdsFixedTypeLength(type));
        break;
    case TDS_FMT_VAR1:
    case TDS_FMT_DECIMAL:
        m_rowSize += *f.lengthInfo + 1u;
        break;
    case TDS_FMT_TEXT: {
        uint32_t max = tdsGetInt4(f.lengthInfo);
        m_rowSize += max + TEXT_ROW_OVERHEAD;
        m_lastTextMax = max;
        ++m_textColumns;
        break;
    }
    case TDS_FMT_LONG:
        m_rowSize += tdsGetInt4(f.lengthInfo) + 4ull;
        break;
    default:
        break;
    }
}

int TDSDataFmtToken::setColumnCount(uint32_t count)
{
    if (count == 0 || count > UINT16_MAX)
        return -10;
    m_columnCount = static_cast<uint16_t>(count);
    if (count < m_builtCount)
        m_builtCount = 0; // fewer columns than built: a new format starts at column 1
    else if (m_builtCount != 0 && m_buffer != nullptr)
        tdsPutInt2(m_buffer + m_headerLength, m_columnCount);
    return 0;
}

void TDSDataFmtToken::writeLengthField()
{
    m_buffer[0] = tokenByte();
    if (lengthFieldWidth() == 4)
        tdsPutInt4(m_buffer + 1, m_bodyLength);
    else
        tdsPutInt2(m_buffer + 1, static_cast<uint16_t>(m_bodyLength));
}

namespace {

// Serials are unique across tokens: a token made where a freed one stood
// cannot pass for it.
uint32_t nextBuildSerial()
{
    static std::atomic<uint32_t> serials{0};
    uint32_t s = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    return s != 0 ? s : serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

bool TDSDataFmtToken::keepFirstColumns(uint32_t n)
{
    if (!m_builtComplete || m_columns == nullptr || m_buffer == nullptr || n == 0 || n >= m_columnCount ||
        n > m_parsedCount)
        return false;
    const TDSColumnFormat& last = m_columns[n - 1];
    const uint8_t* end = last.localeLength + 1 + *last.localeLength;
    dropShapeCache();
    m_bodyLength = static_cast<uint32_t>(end - (m_buffer + m_headerLength));
    m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
    m_buildOffset = m_bodyLength;
    m_columnCount = static_cast<uint16_t>(n);
    m_builtCount = n;
    m_parsedCount = n;
    tdsPutInt2(m_buffer + m_headerLength, m_columnCount);
    writeLengthField();
    m_rowSize = 0;
    m_textColumns = 0;
    m_lastTextMax = 0;
    for (uint32_t i = 0; i < n; ++i)
        accountColumn(m_columns[i]);
    m_current = 0;
    m_cursor = m_buffer + m_headerLength;
    m_buildSerial = nextBuildSerial();
    return true;
}

int TDSDataFmtToken::addColumn(uint32_t n, const TDSParamFormat& format)
{
    if ((tokenByte() != TDS_TOKEN_PARAMFMT && tokenByte() != TDS_TOKEN_PARAMFMT2) || n == 0 || n > UINT16_MAX)
        return -10;
    setSendFlags(0);
    if (n == 1) {
        m_builtCount = 0;
        m_buildSerial = nextBuildSerial();
    }
    if (n != m_builtCount + 1) {
        m_matching = false;
        return -10; // columns go in order
    }
    if (n != 1 && m_builtComplete) {
        // Columns added to a whole build: a new build until the last is in.
        m_builtComplete = false;
        m_buildSerial = nextBuildSerial();
    }
    // The wire layout of one parameter column, checked before anything is
    // written: a value its field cannot carry is refused, never cut.
    const TDSFormatClass cls = tdsFormatClass(format.datatype);
    uint32_t nameLength = 0;
    uint32_t localeLength = 0;
    if (cls == TDS_FMT_REFUSED ||
        !tdsTextLength(format.name, format.nameLength, TDS_MAX_NAME_LENGTH, &nameLength) ||
        !tdsTextLength(format.locale, format.localeLength, TDS_MAX_NAME_LENGTH, &localeLength) ||
        (nameLength != 0 && format.name == nullptr) || (localeLength != 0 && format.locale == nullptr))
        return -10;
    if ((cls == TDS_FMT_VAR1 || cls == TDS_FMT_DECIMAL) && format.length > 0xFF)
        return -10;
    const bool wide = tokenByte() == TDS_TOKEN_PARAMFMT2;
    uint32_t infoBytes = cls == TDS_FMT_VAR1 ? 1 : cls == TDS_FMT_DECIMAL ? 3 : cls == TDS_FMT_FIXED ? 0 : 4;
    uint32_t columnBytes = 1 + nameLength + (wide ? 4 : 1) + 4 + 1 + infoBytes + 1 + localeLength;
    // Longest column: two 255-byte texts and their fields.
    uint8_t scratch[1 + 255 + 4 + 4 + 1 + 4 + 1 + 255];
    auto writeColumn = [&](uint8_t* at) {
        TDSBodyWriter w(at, columnBytes);
        bool ok = w.putCounted8(format.name, nameLength) &&
                  (wide ? w.putU32(format.status) : w.putU8(static_cast<uint8_t>(format.status))) &&
                  w.putU32(format.userType) && w.putU8(format.datatype);
        if (ok && (cls == TDS_FMT_VAR1 || cls == TDS_FMT_DECIMAL))
            ok = w.putU8(static_cast<uint8_t>(format.length));
        if (ok && cls == TDS_FMT_DECIMAL)
            ok = w.putU8(format.precision) && w.putU8(format.scale);
        if (ok && (cls == TDS_FMT_TEXT || cls == TDS_FMT_LONG))
            ok = w.putU32(format.length);
        return ok && w.putCounted8(format.locale, localeLength) && w.full();
    };

    if (n == 1) {
        // A format of the same count built before is kept while the new
        // columns equal its columns byte for byte.
        m_matching = m_builtComplete && m_columns != nullptr && m_buffer != nullptr && m_columnCount != 0 &&
                     m_parsedCount == m_columnCount;
        m_builtComplete = false;
        m_buildOffset = 2;
    }
    if (m_matching) {
        if (!writeColumn(scratch))
            return -10;
        if (n <= m_parsedCount && static_cast<uint64_t>(m_buildOffset) + columnBytes <= m_bodyLength &&
            std::memcmp(m_buffer + m_headerLength + m_buildOffset, scratch, columnBytes) == 0) {
            m_buildOffset += columnBytes;
            m_builtCount = n;
            if (n != m_columnCount)
                return 0;
            m_matching = false;
            if (m_buildOffset != m_bodyLength) {
                // Bytes past the last column: the body ends at it.
                dropShapeCache();
                m_bodyLength = m_buildOffset;
                m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
                writeLengthField();
            }
            m_cursor = m_buffer + m_headerLength;
            m_builtComplete = true;
            m_current = 0;
            return 0;
        }
        // The columns differ from here: the columns before this one stay,
        // their row-size share is counted again, the rest is rebuilt.
        m_matching = false;
        dropShapeCache();
        m_bodyLength = m_buildOffset;
        m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
        m_rowSize = 0;
        m_textColumns = 0;
        m_lastTextMax = 0;
        for (uint32_t i = 0; i + 1 < n; ++i)
            accountColumn(m_columns[i]);
        m_parsedCount = 0;
    } else if (n == 1) {
        // A new format: the count, then the columns.
        setTokenByte(tokenByte());
        freeRecords();
        m_recordsLost = false;
        m_buildOffset = 2;
        m_rowSize = 0;
        m_textColumns = 0;
        m_lastTextMax = 0;
        uint32_t count = m_columnCount != 0 ? m_columnCount : 1;
        if (growForColumns(count) != 0 || reserveRecords(count) != 0)
            return -2;
        m_cursor = m_buffer + m_headerLength;
        m_bodyLength = 2;
        m_used = static_cast<uint32_t>(m_headerLength) + 2;
    } else {
        dropShapeCache();
        // Records dropped in the middle of a build (clear) are read again
        // from the body once the last column is in.
        if (m_columns == nullptr)
            m_recordsLost = true;
    }
    const uint64_t body = static_cast<uint64_t>(m_bodyLength) + columnBytes;
    if (!wide && body > NARROW_BODY_MAX)
        return -10;
    if (body + m_headerLength > UINT32_MAX)
        return -10;
    if (body + m_headerLength > m_capacity) {
        const uint64_t doubled = 2ull * m_capacity;
        const uint64_t need = body + m_headerLength;
        if (reserve(need > doubled || doubled > UINT32_MAX ? need : doubled) != 0)
            return -2;
    }
    if (reserveRecords(n) != 0)
        return -2;
    uint8_t* at = m_buffer + m_headerLength + m_bodyLength;
    if (!writeColumn(at))
        return -10;
    // The column's record, read off the layout just written.
    TDSColumnFormat& f = m_columns[n - 1];
    f = TDSColumnFormat{};
    const uint8_t* p = at;
    f.nameLength = p;
    f.name = nameLength != 0 ? p + 1 : nullptr;
    p += 1 + nameLength;
    f.status = p;
    p += wide ? 4 : 1;
    f.userType = p;
    p += 4;
    f.datatype = p++;
    if (cls != TDS_FMT_FIXED) {
        f.lengthInfo = p;
        p += cls == TDS_FMT_VAR1 || cls == TDS_FMT_DECIMAL ? 1 : 4;
    }
    if (cls == TDS_FMT_DECIMAL) {
        f.precision = p++;
        f.scale = p++;
    }
    f.localeLength = p;
    f.locale = localeLength != 0 ? p + 1 : nullptr;
    accountColumn(f);

    m_bodyLength = static_cast<uint32_t>(body);
    m_buildOffset = m_bodyLength;
    m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
    m_builtCount = n;
    m_parsedCount = 0; // the records read like a received format once complete
    if (n > m_columnCount)
        m_columnCount = static_cast<uint16_t>(n);
    tdsPutInt2(m_buffer + m_headerLength, m_columnCount);
    writeLengthField();
    if (n != m_columnCount)
        return 0;
    if (m_recordsLost) {
        m_recordsLost = false;
        uint16_t count = m_columnCount;
        int rc = parse();
        m_columnCount = count;
        return rc;
    }
    m_parsedCount = n;
    m_current = 0;
    m_builtComplete = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Accessors of the current column

const uint8_t* TDSDataFmtToken::getColumnName(uint32_t* length) const
{
    if (tokenByte() == TDS_TOKEN_COLFMT) {
        uint8_t n = 0;
        const uint8_t* text = m_columnNames != nullptr ? m_columnNames->name(m_current + 1, &n) : nullptr;
        if (text == nullptr)
            return defaultName(length);
        if (length != nullptr)
            *length = n;
        return text;
    }
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr ? countedOrDefault(f->nameLength, f->name, length) : defaultName(length);
}

const uint8_t* TDSDataFmtToken::getColumnLabel(uint32_t* length) const
{
    const TDSColumnFormat* f = currentColumnFormat();
    if (f != nullptr && f->labelLength != nullptr && *f->labelLength != 0)
        return countedOrDefault(f->labelLength, f->label, length);
    return getColumnName(length);
}

uint32_t TDSDataFmtToken::getColumnLabelLength() const
{
    uint32_t length = 0;
    getColumnLabel(&length);
    return length;
}

const uint8_t* TDSDataFmtToken::getTableName(uint32_t* length) const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr ? countedOrDefault(f->tableLength, f->table, length) : defaultName(length);
}

const uint8_t* TDSDataFmtToken::getCatalogName(uint32_t* length) const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr ? countedOrDefault(f->catalogLength, f->catalog, length) : defaultName(length);
}

const uint8_t* TDSDataFmtToken::getSchemaName(uint32_t* length) const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr ? countedOrDefault(f->schemaLength, f->schema, length) : defaultName(length);
}

uint32_t TDSDataFmtToken::getColumnStatus() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    if (f == nullptr || f->status == nullptr)
        return 0;
    if (hasWideStatus())
        return tdsGetInt4(f->status);
    if (tokenByte() == TDS_TOKEN_COLFMT)
        return tdsGetInt2(f->status);
    return *f->status;
}

uint32_t TDSDataFmtToken::getUserType() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    if (f == nullptr || f->userType == nullptr)
        return 0;
    return tokenByte() == TDS_TOKEN_COLFMT ? tdsGetInt2(f->userType) : tdsGetInt4(f->userType);
}

uint8_t TDSDataFmtToken::getColumnType() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr && f->datatype != nullptr ? *f->datatype : 0;
}

uint32_t TDSDataFmtToken::getColumnLength() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr && f->datatype != nullptr ? declaredLength(*f->datatype, f->lengthInfo) : 0;
}

uint8_t TDSDataFmtToken::getColumnPrecision() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr && f->precision != nullptr ? *f->precision : 0;
}

uint8_t TDSDataFmtToken::getColumnScale() const
{
    const TDSColumnFormat* f = currentColumnFormat();
    return f != nullptr && f->scale != nullptr ? *f->scale : 0;
}

// ---------------------------------------------------------------------------
// ALTFMT: compute id (2), column count (1), per column operator (1),
// operand (1), user type (4), datatype (1), length information, locale
// (1 + n); then the by-list count (1) and its column numbers.

TDSAltFmtToken::TDSAltFmtToken() : TDSToken(TDS_TOKEN_ALTFMT)
{
    setFixedBodyLength(2);
}

TDSAltFmtToken::~TDSAltFmtToken()
{
    freeRecords();
    linkAltName(nullptr);
}

void TDSAltFmtToken::freeRecords()
{
    ramFree(m_columns);
    m_columns = nullptr;
    m_columnCount = 0;
    m_byListCount = 0;
    m_byList = nullptr;
}

void TDSAltFmtToken::clear()
{
    freeRecords();
    linkAltName(nullptr);
}

void TDSAltFmtToken::reinit()
{
    TDSToken::reinit();
    freeRecords();
    linkAltName(nullptr);
    m_rowSize = 0;
    m_current = 0;
    m_computeId = 0;
    setFixedBodyLength(2);
}

int TDSAltFmtToken::parse()
{
    m_fault[0] = 0;
    freeRecords();
    m_current = 0;
    TDSCursor c = bodyCursor();
    uint16_t id = 0;
    uint8_t count = 0;
    if (!c.readU16(&id) || !c.readU8(&count))
        return -1;
    std::size_t bytes = static_cast<std::size_t>(count) * sizeof(TDSAltColumnFormat);
    auto* columns = static_cast<TDSAltColumnFormat*>(ramAlloc(bytes));
    if (columns == nullptr)
        return -2;
    uint32_t rowSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TDSAltColumnFormat& f = columns[i];
        f = TDSAltColumnFormat{};
        f.op = c.take(1);
        f.operand = c.take(1);
        f.userType = c.take(4);
        f.datatype = c.take(1);
        if (c.failed())
            break;
        const uint8_t type = *f.datatype;
        switch (tdsFormatClass(type)) {
        case TDS_FMT_FIXED:
            rowSize += static_cast<uint32_t>(tdsFixedTypeLength(type));
            break;
        case TDS_FMT_DECIMAL:
            f.length = c.take(1);
            f.precision = c.take(1);
            f.scale = c.take(1);
            if (!c.failed() && !decimalShapeValid(f.precision, f.scale)) {
                ramFree(columns);
                return -1;
            }
            if (f.length != nullptr)
                rowSize += *f.length + 1u;
            break;
        case TDS_FMT_VAR1:
            f.length = c.take(1);
            if (f.length != nullptr && !tdsDeclaredLengthAllowed(type, *f.length)) {
                // Compute columns have their names in the ALTNAME before,
                // not linked yet: the column goes by its number.
                std::snprintf(m_fault, sizeof m_fault,
                              "compute column number %u of compute %u (datatype %u, length %u)", i + 1,
                              static_cast<unsigned>(id), static_cast<unsigned>(type),
                              static_cast<unsigned>(*f.length));
                ramFree(columns);
                return -1;
            }
            if (f.length != nullptr)
                rowSize += *f.length + 1u;
            break;
        default:
            // Compute columns of text, image and the long types are refused.
            ramFree(columns);
            return -1;
        }
        if (!readCounted(c, &f.localeLength, &f.locale))
            break;
    }
    uint8_t byCount = 0;
    const uint8_t* byList = nullptr;
    if (c.failed() || !c.readCountedU8(&byList, &byCount)) {
        ramFree(columns);
        return -1;
    }
    m_columns = columns;
    m_columnCount = count;
    m_computeId = id;
    m_byListCount = byCount;
    m_byList = byList;
    if (m_rowSize == 0)
        m_rowSize = rowSize;
    return 0;
}

int TDSAltFmtToken::setCurrentColumn(uint32_t n)
{
    if (n > m_columnCount)
        return 0;
    if (n != 0)
        m_current = n - 1;
    if (m_altName != nullptr)
        m_altName->selectName(m_current + 1);
    return 1;
}

void TDSAltFmtToken::linkAltName(TDSALTNameToken* names)
{
    if (names == m_altName)
        return;
    if (names != nullptr)
        names->addRef();
    if (m_altName != nullptr)
        m_altName->release();
    m_altName = names;
}

const TDSAltColumnFormat* TDSAltFmtToken::column(uint32_t index) const
{
    return m_columns != nullptr && index < m_columnCount ? &m_columns[index] : nullptr;
}

uint8_t TDSAltFmtToken::currentColumnType() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr ? *f->datatype : 0;
}

uint8_t TDSAltFmtToken::getOperator() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr ? *f->op : 0;
}

uint8_t TDSAltFmtToken::getOperand() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr ? *f->operand : 0;
}

uint32_t TDSAltFmtToken::getUserType() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr ? tdsGetInt4(f->userType) : 0;
}

uint32_t TDSAltFmtToken::getColumnLength() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr ? declaredLength(*f->datatype, f->length) : 0;
}

uint8_t TDSAltFmtToken::getColumnPrecision() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr && f->precision != nullptr ? *f->precision : 0;
}

uint8_t TDSAltFmtToken::getColumnScale() const
{
    const TDSAltColumnFormat* f = column(m_current);
    return f != nullptr && f->scale != nullptr ? *f->scale : 0;
}

const uint8_t* TDSAltFmtToken::getColumnName(uint32_t* length) const
{
    uint8_t n = 0;
    const uint8_t* text = m_altName != nullptr ? m_altName->name(m_current + 1, &n) : nullptr;
    if (text == nullptr)
        return defaultName(length);
    if (length != nullptr)
        *length = n;
    return text;
}
