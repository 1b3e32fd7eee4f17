// The client-side scrollable cursor cache. After an execution that opens a
// static cursor which the driver cannot serve itself, every row is read
// through the driver's forward-only fetch and every column through its
// get-data hook, in the column's default C type, into the statement's work
// files: the value bytes in one stream, and for each entry (row, column)
// its length, offset, value class and cut mark at fixed places. Positioning
// answers from the row count; column reads convert the kept bytes into the
// C type the application asks for.
#include "base/sql/BaseClientCursor.h"

#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "vo/VoError.h"

#include <cstring>
#include <new>

using namespace basesql;

namespace {

constexpr uint16_t kWarnCachedCut = 60;
constexpr uint32_t kMinColumnBuffer = 80;
constexpr uint32_t kSlack = 8;
// Text keeps the column buffer size in characters: up to four bytes each
// (UTF-8, or a UTF-16 surrogate pair).
constexpr uint32_t kBytesPerCharacter = 4;

// Bytes a cached value may take for a column buffer size.
uint32_t valueBytes(uint32_t size)
{
    return size * kBytesPerCharacter + kSlack;
}

// The bytes of the first `characters` characters of text of n bytes in
// units of unit bytes (2: UTF-16, low surrogates continue a character; 1:
// UTF-8 when utf8, continuation bytes continue one, else a byte each); n
// when it holds fewer.
uint32_t prefixOfCharacters(const uint8_t* t, uint32_t n, uint32_t unit, bool utf8, uint32_t characters)
{
    uint32_t seen = 0;
    for (uint32_t at = 0; at + unit <= n; at += unit) {
        bool continues = unit == 2 ? (t[at + 1] >= 0xDC && t[at + 1] <= 0xDF) : (utf8 && (t[at] & 0xC0) == 0x80);
        if (!continues) {
            if (seen == characters)
                return at;
            ++seen;
        }
    }
    return n;
}

// Terminator width of text read in a C type, as SQLGetData uses it.
int terminatorFor(const BaseStatement* s, int16_t cType)
{
    if (cType != SQL_C_WCHAR)
        return 1;
    return s->connection->wideCodePage == 106 ? 3 : 2;
}

// Bytes of one character unit of the text a C type reads.
uint32_t unitFor(const BaseStatement* s, int16_t cType)
{
    return cType == SQL_C_WCHAR && s->connection->wideCodePage != 106 ? 2 : 1;
}

uint32_t columnBufferSize(const BaseStatement* s)
{
    int64_t n = s->connection->keywords.number(BASE_KW_STATICCURSORLONGCOLBUFFLEN);
    if (n < kMinColumnBuffer)
        return kMinColumnBuffer;
    // The values are kept with 32-bit lengths and read into one buffer.
    return n > (1 << 30) ? (1u << 30) : static_cast<uint32_t>(n);
}

// Drops the diagnostics posted from index on.
void dropErrorsFrom(BaseErrorList& list, uint32_t index)
{
    while (list.count() > index) {
        VoError* e = list.takeLast();
        if (e != nullptr && !e->isStatic())
            delete e;
    }
}

// Byte offset of entry e in a file of width-byte slots; false when it does
// not fit the work files' 32-bit offsets.
bool slotOffset(uint64_t entry, uint32_t width, uint32_t* offset)
{
    uint64_t at = entry * width;
    if (at > UINT32_MAX - width)
        return false;
    *offset = static_cast<uint32_t>(at);
    return true;
}

VoStatus tooLarge()
{
    baseStmtNoMemory();
    return VO_FAIL;
}

} // namespace

void BaseClientCursorDeleter::operator()(BaseClientCursor* cache) const
{
    delete cache;
}

BaseClientCursor::~BaseClientCursor()
{
    ramFree(m_buffer);
}

uint8_t* BaseClientCursor::buffer(uint32_t n)
{
    if (n <= m_capacity && m_buffer != nullptr)
        return m_buffer;
    auto* grown = static_cast<uint8_t*>(ramAlloc(n));
    if (grown == nullptr) {
        baseStmtNoMemory();
        return nullptr;
    }
    ramFree(m_buffer);
    m_buffer = grown;
    m_capacity = n;
    return m_buffer;
}

BaseCacheForm baseCacheFormFor(int16_t t, bool isUnsigned)
{
    switch (t) {
    case SQL_C_CHAR: return {SQL_C_CHAR, BASE_VC_CHAR, 1};
    case SQL_C_WCHAR: return {SQL_C_WCHAR, BASE_VC_CHAR, 2};
    case SQL_C_BIT: return {SQL_C_BIT, BASE_VC_BIT, 0};
    case SQL_C_TINYINT:
        return isUnsigned ? BaseCacheForm{SQL_C_UTINYINT, BASE_VC_UINT8, 0}
                          : BaseCacheForm{SQL_C_STINYINT, BASE_VC_INT8, 0};
    case SQL_C_STINYINT: return {SQL_C_STINYINT, BASE_VC_INT8, 0};
    case SQL_C_UTINYINT: return {SQL_C_UTINYINT, BASE_VC_UINT8, 0};
    case SQL_C_SHORT:
        return isUnsigned ? BaseCacheForm{SQL_C_USHORT, BASE_VC_UINT16, 0}
                          : BaseCacheForm{SQL_C_SSHORT, BASE_VC_INT16, 0};
    case SQL_C_SSHORT: return {SQL_C_SSHORT, BASE_VC_INT16, 0};
    case SQL_C_USHORT: return {SQL_C_USHORT, BASE_VC_UINT16, 0};
    case SQL_C_LONG:
        return isUnsigned ? BaseCacheForm{SQL_C_ULONG, BASE_VC_UINT32, 0}
                          : BaseCacheForm{SQL_C_SLONG, BASE_VC_INT32, 0};
    case SQL_C_SLONG: return {SQL_C_SLONG, BASE_VC_INT32, 0};
    case SQL_C_ULONG: return {SQL_C_ULONG, BASE_VC_UINT32, 0};
    case SQL_C_SBIGINT: return {SQL_C_SBIGINT, BASE_VC_INT64, 0};
    case SQL_C_UBIGINT: return {SQL_C_UBIGINT, BASE_VC_UINT64, 0};
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: return {SQL_C_DOUBLE, BASE_VC_DOUBLE, 0};
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return {SQL_C_TYPE_DATE, BASE_VC_DATE, 0};
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return {SQL_C_TYPE_TIME, BASE_VC_TIME, 0};
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return {SQL_C_TYPE_TIMESTAMP, BASE_VC_TIMESTAMP, 0};
    case SQL_C_GUID: return {SQL_C_GUID, BASE_VC_GUID, 0};
    case SQL_C_BINARY: return {SQL_C_BINARY, BASE_VC_BINARY, 0};
    default:
        // Exact numerics and intervals keep their text: every digit stays.
        return {SQL_C_CHAR, BASE_VC_CHAR, 1};
    }
}

VoStatus BaseClientCursor::markDeleted(SQLULEN row)
{
    if (row < 1 || row > rows || row > UINT32_MAX)
        return VO_OK;
    if (m_deleted.bitCount() < rows && m_deleted.grow(static_cast<uint32_t>(rows)) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    m_deleted.set(static_cast<uint32_t>(row - 1));
    return VO_OK;
}

void BaseClientCursor::forgetDeletions()
{
    if (m_deleted.bitCount() != 0)
        std::memset(m_deleted.buffer(), 0, (m_deleted.bitCount() >> 3) + 1);
}

void BaseStatement::forgetClientCursor()
{
    if (clientCursor) {
        clientCursor->filled = false;
        clientCursor->rows = 0;
        clientCursor->forgetDeletions();
    }
}

// Reads column c of the driver's current row in the column's cache form.
// target is an out string over buffer (size bytes of data room and 8 more)
// whose length target is *length.
VoStatus BaseStatement::cacheColumnValue(uint16_t c, BaseOutString& target, void* buffer, uint32_t size,
                                         SQLLEN* length, uint16_t* valueClass, uint16_t* cut)
{
    BaseRecord* r = ird != nullptr && c <= ird->count() ? ird->record(c) : nullptr;
    int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
    bool isUnsigned = r != nullptr && (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    BaseCacheForm form = baseCacheFormFor(defaultCTypeForSqlType(s, ansiApp(connection)), isUnsigned);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const bool text = form.textKind != 0;
    const int term = text ? terminatorFor(this, form.readCType) : 0;
    const uint32_t unit = unitFor(this, form.readCType);
    const bool utf8 = form.readCType == SQL_C_WCHAR ? connection->wideCodePage == 106
                                                     : connection->applicationCodePage == 106;
    // Text keeps size characters; the buffer has room for them and one more
    // character, so that a longer value is seen to be longer.
    const uint32_t room = text ? (size + 1) * kBytesPerCharacter : size;
    // Text and binary values fill at most room bytes; the terminator goes
    // after them.
    if (text) {
        target.setBufferLength(static_cast<int32_t>(room) + term);
        target.setTerminatorWidth(term);
        // Marks the tail so that the end of a cut text can be found.
        uint32_t lo = room > 16 ? room - 16 : 0;
        std::memset(bytes + lo, 0xFF, room + static_cast<uint32_t>(term) - lo);
    } else {
        target.setBufferLength(static_cast<int32_t>(form.readCType == SQL_C_BINARY ? size : size + kSlack));
        target.setTerminatorWidth(1);
    }
    *length = 0;
    uint32_t before = errors.count();
    if (driverGetData(c, form.readCType, target) != VO_OK)
        return VO_FAIL;
    dropErrorsFrom(errors, before);
    *valueClass = form.valueClass;
    *cut = 0;
    if (*length == SQL_NULL_DATA || *length == SQL_DATA_AT_EXEC) {
        *length = -1;
        return VO_OK;
    }
    SQLLEN fixed = fixedCTypeSize(form.readCType);
    if (fixed != 0 && !text) {
        *length = fixed;
        return VO_OK;
    }
    if (!text) {
        if (*length == SQL_NO_TOTAL || *length > static_cast<SQLLEN>(size) || *length < 0) {
            *cut = 1;
            *length = size;
        }
        return VO_OK;
    }
    uint32_t got = static_cast<uint32_t>(*length);
    if (*length == SQL_NO_TOTAL || *length > static_cast<SQLLEN>(room) || *length < 0) {
        // The converter cut on a whole character and wrote the terminator
        // right after it.
        *cut = 1;
        got = room;
        uint32_t lo = room > 16 ? room - 16 : 0;
        lo -= lo % unit;
        for (uint32_t p = lo; p + unit <= room + static_cast<uint32_t>(term); p += unit) {
            bool zero = bytes[p] == 0 && (unit == 1 || bytes[p + 1] == 0);
            if (zero) {
                got = p;
                break;
            }
        }
    }
    uint32_t kept = prefixOfCharacters(bytes, got, unit, utf8, size);
    if (kept < got)
        *cut = 1;
    *length = kept;
    return VO_OK;
}

VoStatus BaseStatement::fillClientCursor()
{
    if (!clientCursor) {
        clientCursor.reset(new (std::nothrow) BaseClientCursor);
        if (!clientCursor) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    // Its bookmarks are the cache's: the result just described gets its
    // bookmark column too.
    describeBookmarkColumn();
    BaseClientCursor& cache = *clientCursor;
    cache.filled = false;
    cache.rows = 0;
    cache.forgetDeletions();
    for (VoTmpFile& f : tempFiles)
        f.reset(1);
    const uint32_t size = columnBufferSize(this);
    const uint16_t n = resultColumnCount;
    cache.columnBufferSize = size;
    cache.columns = n;
    uint8_t* read = cache.buffer(valueBytes(size + 1));
    if (read == nullptr)
        return VO_FAIL;
    uint32_t running = 0;
    uint64_t entry = 0;
    SQLULEN rows = 0;
    for (;;) {
        uint16_t noMore = 0;
        if (driverFetchNext(&noMore) != VO_OK)
            return VO_FAIL;
        if (noMore != 0)
            break;
        for (uint16_t c = 1; c <= n; ++c, ++entry) {
            resetGetDataState();
            SQLLEN length = 0;
            uint16_t valueClass = 0;
            uint16_t cut = 0;
            BaseOutString out(read, static_cast<SQLLEN>(valueBytes(size + 1)), &length, nullptr);
            if (cacheColumnValue(c, out, read, size, &length, &valueClass, &cut) != VO_OK)
                return VO_FAIL;
            uint32_t at4 = 0;
            uint32_t at1 = 0;
            if (!slotOffset(entry, 4, &at4) || !slotOffset(entry, 1, &at1))
                return tooLarge();
            auto stored = static_cast<int32_t>(length);
            uint32_t klass = valueClass;
            uint8_t mark = cut != 0 ? 1 : 0;
            if (stored > 0 && running > UINT32_MAX - static_cast<uint32_t>(stored))
                return tooLarge();
            if (tempFiles[BASE_CC_LENGTHS].write(at4, &stored, 4) != VO_OK ||
                (stored > 0 && tempFiles[BASE_CC_VALUES].write(running, read, static_cast<uint32_t>(stored)) != VO_OK) ||
                tempFiles[BASE_CC_OFFSETS].write(at4, &running, 4) != VO_OK ||
                tempFiles[BASE_CC_CLASSES].write(at4, &klass, 4) != VO_OK ||
                tempFiles[BASE_CC_CUTS].write(at1, &mark, 1) != VO_OK)
                return VO_FAIL;
            if (stored > 0)
                running += static_cast<uint32_t>(stored);
        }
        ++rows;
    }
    resetGetDataState();
    cache.rows = rows;
    cache.valuesEnd = running;
    cache.filled = true;
    headerCursorRowCount = static_cast<SQLLEN>(rows);
    headerWritten = true;
    cachedRowCount = static_cast<SQLLEN>(rows);
    return VO_OK;
}

VoStatus BaseStatement::clientCursorRowStatus(SQLULEN row, uint16_t* status, int)
{
    *status = SQL_ROW_NOROW;
    if ((!clientCursor || !clientCursor->filled) && fillClientCursor() != VO_OK)
        return VO_FAIL;
    if (row >= 1 && row <= clientCursor->rows)
        *status = clientCursor->isDeleted(row) ? SQL_ROW_DELETED : SQL_ROW_SUCCESS;
    return VO_OK;
}

VoStatus BaseStatement::clientCursorColumn(uint16_t c, int16_t cType, BaseOutString& target)
{
    if (!clientCursor || !clientCursor->filled) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return VO_FAIL;
    }
    BaseClientCursor& cache = *clientCursor;
    SQLLEN row = currentRowNumber();
    if (row < 1 || static_cast<SQLULEN>(row) > cache.rows || c == 0 || c > cache.columns) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return VO_FAIL;
    }
    uint64_t entry = static_cast<uint64_t>(row - 1) * cache.columns + (c - 1);
    uint32_t at4 = 0;
    uint32_t at1 = 0;
    if (!slotOffset(entry, 4, &at4) || !slotOffset(entry, 1, &at1))
        return tooLarge();
    int32_t length = 0;
    if (tempFiles[BASE_CC_LENGTHS].read(at4, &length, 4) != VO_OK)
        return VO_FAIL;
    if (length < 0)
        return convertColumnToC(c, cType, target, nullptr, 0, BASE_VC_CHAR, 0);
    uint32_t offset = 0;
    uint32_t klass = 0;
    uint8_t mark = 0;
    if (tempFiles[BASE_CC_OFFSETS].read(at4, &offset, 4) != VO_OK ||
        tempFiles[BASE_CC_CLASSES].read(at4, &klass, 4) != VO_OK ||
        tempFiles[BASE_CC_CUTS].read(at1, &mark, 1) != VO_OK)
        return VO_FAIL;
    if (static_cast<uint32_t>(length) > valueBytes(cache.columnBufferSize)) {
        baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    uint8_t* bytes = cache.buffer(valueBytes(cache.columnBufferSize + 1));
    if (bytes == nullptr)
        return VO_FAIL;
    if (length > 0 && tempFiles[BASE_CC_VALUES].read(offset, bytes, static_cast<uint32_t>(length)) != VO_OK)
        return VO_FAIL;
    BaseRecord* r = ird != nullptr && c <= ird->count() ? ird->record(c) : nullptr;
    int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
    bool isUnsigned = r != nullptr && (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    BaseCacheForm form = baseCacheFormFor(defaultCTypeForSqlType(s, ansiApp(connection)), isUnsigned);
    int32_t codePage = form.textKind == 1   ? connection->applicationCodePage
                       : form.textKind == 2 ? connection->wideCodePage
                                            : 0;
    uint32_t before = errors.count();
    if (convertColumnToC(c, cType, target, bytes, static_cast<std::size_t>(length), static_cast<uint16_t>(klass),
                         codePage) != VO_OK)
        return VO_FAIL;
    if (mark == 0)
        return VO_OK;
    for (uint32_t i = before; i < errors.count(); ++i) {
        VoError* e = errors.element(i);
        if (e != nullptr && (!e->isWarning() || e->sqlStateId() == BASE_WARN_TRUNCATED))
            return VO_OK;
    }
    // The value was shortened when it was cached.
    postNumbered(kWarnCachedCut, BASE_MSG_CACHED_VALUE_CUT, c, true);
    return VO_OK;
}

VoStatus BaseStatement::storeCachedValue(SQLLEN row, uint16_t c, int16_t cType, const void* data, SQLLEN length)
{
    if (!clientCursor || !clientCursor->filled)
        return VO_OK;
    BaseClientCursor& cache = *clientCursor;
    if (row < 1 || static_cast<SQLULEN>(row) > cache.rows || c == 0 || c > cache.columns)
        return VO_OK;
    BaseRecord* r = ird != nullptr && c <= ird->count() ? ird->record(c) : nullptr;
    int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
    bool isUnsigned = r != nullptr && (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    BaseCacheForm form = baseCacheFormFor(defaultCTypeForSqlType(s, ansiApp(connection)), isUnsigned);
    // The application's value in the value class of its C type.
    uint16_t sourceClass = 0;
    int32_t sourceCodePage = 0;
    SQLLEN sourceLength = length;
    switch (cType) {
    case SQL_C_CHAR: sourceClass = BASE_VC_CHAR; sourceCodePage = connection->applicationCodePage; break;
    case SQL_C_WCHAR: sourceClass = BASE_VC_CHAR; sourceCodePage = connection->wideCodePage; break;
    case SQL_C_FLOAT: sourceClass = BASE_VC_FLOAT; sourceLength = 4; break;
    case SQL_C_BINARY: sourceClass = BASE_VC_BINARY; break;
    default: {
        BaseCacheForm own = baseCacheFormFor(cType, isUnsigned);
        if (own.readCType != cType && !(cType == SQL_C_LONG || cType == SQL_C_SHORT || cType == SQL_C_TINYINT))
            return VO_OK;  // a form the cache cannot take over as it stands
        sourceClass = own.valueClass;
        sourceLength = fixedCTypeSize(cType);
        break;
    }
    }
    uint64_t entry = static_cast<uint64_t>(row - 1) * cache.columns + (c - 1);
    uint32_t at4 = 0;
    uint32_t at1 = 0;
    if (!slotOffset(entry, 4, &at4) || !slotOffset(entry, 1, &at1))
        return tooLarge();
    int32_t stored = -1;
    uint8_t mark = 0;
    uint32_t klass = form.valueClass;
    uint32_t offset = cache.valuesEnd;
    // An empty value given by SQLPutData has no bytes: it is empty, not NULL.
    static const char16_t kEmpty[1] = {0};
    if (data == nullptr && length == 0)
        data = kEmpty;
    if (length != SQL_NULL_DATA && data != nullptr) {
        if (sourceLength == SQL_NTS)
            sourceLength = terminatedLength(data, cType, connection->wideCodePage);
        if (sourceLength < 0)
            return VO_OK;
        const uint32_t size = cache.columnBufferSize;
        uint8_t* bytes = cache.buffer(valueBytes(size + 1));
        if (bytes == nullptr)
            return VO_FAIL;
        const bool text = form.textKind != 0;
        const int term = text ? terminatorFor(this, form.readCType) : 0;
        const uint32_t room = text ? (size + 1) * kBytesPerCharacter : size;
        SQLLEN got = 0;
        BaseOutString out(bytes, static_cast<SQLLEN>(text ? room + static_cast<uint32_t>(term) : size + kSlack), &got,
                          nullptr);
        out.setTerminatorWidth(text ? term : 1);
        uint32_t before = errors.count();
        resetGetDataState();
        VoStatus converted = convertColumnToC(c, form.readCType, out, data, static_cast<std::size_t>(sourceLength),
                                              sourceClass, sourceCodePage);
        resetGetDataState();
        dropErrorsFrom(errors, before);
        if (converted != VO_OK)
            return VO_OK;  // the server took the value; the cache keeps the old one
        if (SQLLEN fixed = fixedCTypeSize(form.readCType); fixed != 0 && !text)
            got = fixed;
        // The server keeps no more of a character or binary value than
        // its column holds (it cuts the rest, or refuses the value and
        // nothing is cached): neither does the cache, so that the row reads
        // as the server has it and a later update's comparison finds it.
        const SQLLEN declared = r != nullptr && (isCharType(s) || isBinaryType(s)) ? r->length : 0;
        if (text) {
            const bool utf8 = form.readCType == SQL_C_WCHAR ? connection->wideCodePage == 106
                                                             : connection->applicationCodePage == 106;
            uint32_t n = got == SQL_NO_TOTAL || got > static_cast<SQLLEN>(room) ? room : static_cast<uint32_t>(got);
            const uint32_t unit = unitFor(this, form.readCType);
            uint32_t kept = prefixOfCharacters(bytes, n, unit, utf8, size);
            mark = kept < n || n == room ? 1 : 0;
            if (declared > 0 && static_cast<uint64_t>(declared) < size)
                kept = prefixOfCharacters(bytes, kept, unit, utf8, static_cast<uint32_t>(declared));
            got = kept;
        } else if (got == SQL_NO_TOTAL || got > static_cast<SQLLEN>(size)) {
            got = size;
            mark = 1;
        }
        if (!text && declared > 0 && got > declared)
            got = declared;
        stored = static_cast<int32_t>(got);
        if (stored > 0 && offset > UINT32_MAX - static_cast<uint32_t>(stored))
            return tooLarge();
        if (stored > 0 && tempFiles[BASE_CC_VALUES].write(offset, bytes, static_cast<uint32_t>(stored)) != VO_OK)
            return VO_FAIL;
        if (stored > 0)
            cache.valuesEnd += static_cast<uint32_t>(stored);
    }
    if (tempFiles[BASE_CC_LENGTHS].write(at4, &stored, 4) != VO_OK ||
        tempFiles[BASE_CC_OFFSETS].write(at4, &offset, 4) != VO_OK ||
        tempFiles[BASE_CC_CLASSES].write(at4, &klass, 4) != VO_OK ||
        tempFiles[BASE_CC_CUTS].write(at1, &mark, 1) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}
