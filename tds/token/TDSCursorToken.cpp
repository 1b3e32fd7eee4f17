// Cursor tokens: the body of each, built field by field after its length was
// computed and checked against the token's length field, and the CURINFO
// parse.
#include "tds/token/TDSCursorToken.h"
#include "tds/command/TDSBodyWriter.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"

namespace {

// Fixed body lengths: what every token of the class carries.
constexpr uint32_t CURCLOSE_BODY = 5;   // id, option
constexpr uint32_t CURDELETE_BODY = 6;  // id, status, table-name length
constexpr uint32_t CURFETCH_BODY = 5;   // id, fetch type
constexpr uint32_t CURINFO_BODY = 7;    // id, command, status
constexpr uint32_t CUROPEN_BODY = 5;    // id, status
constexpr uint32_t CURUPDATE_BODY = 6;  // id, status, table-name length
constexpr uint32_t CURDECLARE_BODY = 6; // name length, options, status, statement length (2), column count
constexpr uint32_t CURDECLARE2_BODY = 9; // the same with a 4-byte statement length and 2-byte count

// Longest body of a 2-byte length field, and of a 4-byte one (the buffer's
// capacity is 32-bit and holds the header too).
constexpr uint64_t NARROW_BODY_MAX = 0xFFFF;
constexpr uint64_t WIDE_BODY_MAX = 0xFFFFFFFFull - 8;

uint64_t bodyLimit(uint8_t tokenByte)
{
    return tdsLengthFieldWidth(tokenByte) == 4 ? WIDE_BODY_MAX : NARROW_BODY_MAX;
}

} // namespace

TDSCURBaseToken::TDSCURBaseToken(uint8_t tokenByte, uint32_t fixedBodyLength)
    : TDSToken(tokenByte), m_baseFixedLength(fixedBodyLength)
{
    setFixedBodyLength(fixedBodyLength);
}

void TDSCURBaseToken::reinit()
{
    TDSToken::reinit();
    setFixedBodyLength(m_baseFixedLength);
    resetReference();
}

void TDSCURBaseToken::resetReference()
{
    m_lengthField = m_cursorId = m_nameLength = m_name = nullptr;
}

uint32_t TDSCURBaseToken::cursorId() const
{
    return m_cursorId != nullptr ? tdsGetInt4(m_cursorId) : 0;
}

bool TDSCURBaseToken::referenceSize(uint32_t cursorId, const char* name, uint32_t nameLength, uint32_t* nameOut,
                                    uint32_t* bytes)
{
    *nameOut = 0;
    *bytes = 4;
    if (cursorId != 0)
        return true;
    if (!tdsTextLength(name, nameLength, TDS_MAX_NAME_LENGTH, nameOut))
        return false;
    if (*nameOut != 0 && name == nullptr)
        return false;
    *bytes = 4 + 1 + *nameOut;
    return true;
}

template <typename Fill>
int TDSCURBaseToken::build(uint64_t length, Fill fill)
{
    if (length > bodyLimit(tokenByte()))
        return -10;
    resetReference();
    setTokenByte(tokenByte());
    int rc = setBodyLength(static_cast<uint32_t>(length));
    if (rc != 0)
        return rc;
    TDSBodyWriter w(bodyStart(), static_cast<uint32_t>(length));
    if (!fill(w) || !w.full())
        return -10;
    return 0;
}

bool TDSCURBaseToken::parseReference(TDSCursor& c)
{
    resetReference();
    const uint8_t* id = c.take(4);
    if (id == nullptr)
        return false;
    const uint8_t* nameLength = nullptr;
    const uint8_t* name = nullptr;
    if (tdsGetInt4(id) == 0) {
        nameLength = c.position();
        uint8_t n = 0;
        if (!c.readCountedU8(&name, &n))
            return false;
    }
    if (headerSize() >= 3)
        m_lengthField = buffer() + 1;
    m_cursorId = id;
    m_nameLength = nameLength;
    m_name = name;
    return true;
}

// The reference as written: the id and, for id 0, the name.
static bool putReference(TDSBodyWriter& w, uint32_t cursorId, const char* name, uint32_t nameLength)
{
    return w.putU32(cursorId) && (cursorId != 0 ? true : w.putCounted8(name, nameLength));
}

// ---------------------------------------------------------------------------

TDSCURCloseToken::TDSCURCloseToken() : TDSCURBaseToken(TDS_TOKEN_CURCLOSE, CURCLOSE_BODY) {}

int TDSCURCloseToken::setClose(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t option)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    if (option != TDS_CURCLOSE_CLOSE && option != TDS_CURCLOSE_DEALLOCATE)
        return -10;
    if (!referenceSize(cursorId, name, nameLength, &n, &ref))
        return -10;
    return build(ref + 1u, [&](TDSBodyWriter& w) { return putReference(w, cursorId, name, n) && w.putU8(option); });
}

// ---------------------------------------------------------------------------

TDSCURDeleteToken::TDSCURDeleteToken() : TDSCURBaseToken(TDS_TOKEN_CURDELETE, CURDELETE_BODY) {}

int TDSCURDeleteToken::setDelete(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status,
                                 const char* tableName, uint32_t tableNameLength)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    uint32_t table = 0;
    if (!referenceSize(cursorId, name, nameLength, &n, &ref) ||
        !tdsTextLength(tableName, tableNameLength, TDS_MAX_NAME_LENGTH, &table) ||
        (table != 0 && tableName == nullptr))
        return -10;
    return build(static_cast<uint64_t>(ref) + 2 + table, [&](TDSBodyWriter& w) {
        return putReference(w, cursorId, name, n) && w.putU8(status) && w.putCounted8(tableName, table);
    });
}

// ---------------------------------------------------------------------------

TDSCURFetchToken::TDSCURFetchToken() : TDSCURBaseToken(TDS_TOKEN_CURFETCH, CURFETCH_BODY) {}

void TDSCURFetchToken::reinit()
{
    TDSCURBaseToken::reinit();
    setFixedBodyLength(CURFETCH_BODY);
}

int TDSCURFetchToken::setFetch(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t fetchType,
                               int32_t rowNumber)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    if (!referenceSize(cursorId, name, nameLength, &n, &ref))
        return -10;
    // 0 is no fetch type on the wire: a fetch that continues is a NEXT.
    if (fetchType == 0)
        fetchType = TDS_FETCH_NEXT;
    const bool withRow = fetchType == TDS_FETCH_ABSOLUTE || fetchType == TDS_FETCH_RELATIVE;
    return build(ref + 1u + (withRow ? 4u : 0u), [&](TDSBodyWriter& w) {
        return putReference(w, cursorId, name, n) && w.putU8(fetchType) &&
               (!withRow || w.putU32(static_cast<uint32_t>(rowNumber)));
    });
}

// ---------------------------------------------------------------------------

TDSCURInfoToken::TDSCURInfoToken() : TDSCURBaseToken(TDS_TOKEN_CURINFO, CURINFO_BODY) {}

void TDSCURInfoToken::reinit()
{
    TDSCURBaseToken::reinit();
    m_command = m_status = m_rowCount = nullptr;
}

int TDSCURInfoToken::parse()
{
    m_command = m_status = m_rowCount = nullptr;
    resetReference();
    if (buffer() == nullptr)
        return -1;
    TDSCursor c = bodyCursor();
    if (!parseReference(c)) {
        resetReference();
        return -1;
    }
    const uint8_t* command = c.take(1);
    const uint8_t* status = c.take(2);
    if (c.failed()) {
        resetReference();
        return -1;
    }
    // The row count is there exactly when the status says so.
    const uint8_t* rowCount = nullptr;
    if ((tdsGetInt2(status) & TDS_CURINFO_ROW_COUNT) != 0)
        rowCount = c.take(4);
    if (c.failed() || c.remaining() != 0) {
        resetReference();
        return -1;
    }
    m_command = command;
    m_status = status;
    m_rowCount = rowCount;
    return 0;
}

int TDSCURInfoToken::setInfo(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t command,
                             uint16_t status, int32_t rowCount)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    if (!referenceSize(cursorId, name, nameLength, &n, &ref))
        return -10;
    const bool withCount = (status & TDS_CURINFO_ROW_COUNT) != 0;
    int rc = build(ref + 3u + (withCount ? 4u : 0u), [&](TDSBodyWriter& w) {
        return putReference(w, cursorId, name, n) && w.putU8(command) && w.putU16(status) &&
               (!withCount || w.putU32(static_cast<uint32_t>(rowCount)));
    });
    return rc != 0 ? rc : parse();
}

uint16_t TDSCURInfoToken::status() const
{
    return m_status != nullptr ? tdsGetInt2(m_status) : 0;
}

// ---------------------------------------------------------------------------

TDSCUROpenToken::TDSCUROpenToken() : TDSCURBaseToken(TDS_TOKEN_CUROPEN, CUROPEN_BODY) {}

int TDSCUROpenToken::setOpen(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    if (!referenceSize(cursorId, name, nameLength, &n, &ref))
        return -10;
    return build(ref + 1u, [&](TDSBodyWriter& w) { return putReference(w, cursorId, name, n) && w.putU8(status); });
}

// ---------------------------------------------------------------------------

TDSCURUpdateToken::TDSCURUpdateToken() : TDSCURBaseToken(TDS_TOKEN_CURUPDATE, CURUPDATE_BODY) {}

int TDSCURUpdateToken::setUpdate(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status,
                                 const char* tableName, uint32_t tableNameLength, const char* statement,
                                 uint32_t statementLength)
{
    uint32_t n = 0;
    uint32_t ref = 0;
    // Table name and statement: written only when their length is given.
    if (!referenceSize(cursorId, name, nameLength, &n, &ref) || tableNameLength > TDS_MAX_NAME_LENGTH ||
        (tableNameLength != 0 && tableName == nullptr) || (statementLength != 0 && statement == nullptr) ||
        statementLength > NARROW_BODY_MAX)
        return -10;
    uint64_t length = static_cast<uint64_t>(ref) + 2 + tableNameLength;
    if (statementLength != 0)
        length += 2 + static_cast<uint64_t>(statementLength);
    return build(length, [&](TDSBodyWriter& w) {
        bool ok = putReference(w, cursorId, name, n) && w.putU8(status) && w.putCounted8(tableName, tableNameLength);
        if (ok && statementLength != 0)
            ok = w.putU16(static_cast<uint16_t>(statementLength)) && w.putBytes(statement, statementLength);
        return ok;
    });
}

// ---------------------------------------------------------------------------

TDSCURDeclareToken::TDSCURDeclareToken() : TDSCURDeclareToken(TDS_TOKEN_CURDECLARE, CURDECLARE_BODY) {}

TDSCURDeclareToken::TDSCURDeclareToken(uint8_t tokenByte, uint32_t fixedBodyLength)
    : TDSCURBaseToken(tokenByte, fixedBodyLength)
{
}

uint32_t TDSCURDeclareToken::maxStatementLength(uint32_t nameLength, uint32_t columnListLength) const
{
    const uint64_t fixed = (wide() ? CURDECLARE2_BODY : CURDECLARE_BODY) + static_cast<uint64_t>(nameLength) +
                           columnListLength;
    const uint64_t limit = bodyLimit(tokenByte());
    const uint64_t field = wide() ? 0xFFFFFFFFull : 0xFFFFull;
    uint64_t room = fixed >= limit ? 0 : limit - fixed;
    return static_cast<uint32_t>(room < field ? room : field);
}

int TDSCURDeclareToken::setDeclare(const char* name, uint32_t nameLength, uint8_t options, uint8_t status,
                                   const char* statement, uint32_t statementLength, uint32_t columnCount,
                                   const uint8_t* columnList, uint32_t columnListLength)
{
    uint32_t n = 0;
    uint32_t s = 0;
    if (!tdsTextLength(name, nameLength, TDS_MAX_NAME_LENGTH, &n) || (n != 0 && name == nullptr) ||
        !tdsTextLength(statement, statementLength, UINT32_MAX, &s) || (s != 0 && statement == nullptr) ||
        (columnListLength != 0 && columnList == nullptr) || columnCount > (wide() ? 0xFFFFu : 0xFFu))
        return -10;
    // A statement the length field cannot carry is refused, never cut.
    if (s > maxStatementLength(n, columnListLength))
        return -10;
    const uint64_t length = (wide() ? CURDECLARE2_BODY : CURDECLARE_BODY) + static_cast<uint64_t>(n) + s +
                            columnListLength;
    return build(length, [&](TDSBodyWriter& w) {
        bool ok = w.putCounted8(name, n) && w.putU8(options) && w.putU8(status);
        ok = ok && (wide() ? w.putU32(s) : w.putU16(static_cast<uint16_t>(s))) && w.putBytes(statement, s);
        ok = ok && (wide() ? w.putU16(static_cast<uint16_t>(columnCount)) : w.putU8(static_cast<uint8_t>(columnCount)));
        return ok && w.putBytes(columnList, columnListLength);
    });
}

TDSCURDeclare2Token::TDSCURDeclare2Token() : TDSCURDeclareToken(TDS_TOKEN_CURDECLARE2, CURDECLARE2_BODY) {}
