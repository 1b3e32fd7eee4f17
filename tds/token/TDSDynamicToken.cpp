// Dynamic-statement tokens: the body built with its length checked against
// the length field, and the parse of the server's answer.
#include "tds/token/TDSDynamicToken.h"
#include "tds/command/TDSBodyWriter.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"

namespace {

// Bytes of the body besides the id and statement texts.
constexpr uint32_t DYNAMIC_BODY = 5;  // type, status, id length, statement length (2)
constexpr uint32_t DYNAMIC2_BODY = 7; // the same with a 4-byte statement length
constexpr uint64_t NARROW_BODY_MAX = 0xFFFF;
// Keeps the 64-bit length computed in setDynamic within the 32 bits it is cast to.
constexpr uint64_t WIDE_BODY_MAX = 0xFFFFFFFFull - 8;

// Tests bits, so a combined type byte from the server counts too; setDynamic compares whole values
// instead.
bool carriesStatement(uint8_t type)
{
    return (type & (TDS_DYN_PREPARE | TDS_DYN_EXEC_IMMEDIATE)) != 0;
}

} // namespace

TDSDynamicToken::TDSDynamicToken() : TDSDynamicToken(TDS_TOKEN_DYNAMIC, DYNAMIC_BODY) {}

TDSDynamicToken::TDSDynamicToken(uint8_t tokenByte, uint32_t fixedBodyLength)
    : TDSToken(tokenByte), m_baseFixedLength(fixedBodyLength)
{
    // The form's own length is also kept in m_baseFixedLength, so that reinit can set it again.
    setFixedBodyLength(fixedBodyLength);
}

TDSDynamic2Token::TDSDynamic2Token() : TDSDynamicToken(TDS_TOKEN_DYNAMIC2, DYNAMIC2_BODY) {}

void TDSDynamicToken::resetFields()
{
    // These point into the token's body, so they must not outlive its content. Once null, the
    // accessors answer 0 or null.
    m_type = m_status = m_idLength = m_id = m_statementLength = m_statement = nullptr;
}

void TDSDynamicToken::reinit()
{
    TDSToken::reinit();
    setFixedBodyLength(m_baseFixedLength);
    resetFields();
}

int TDSDynamicToken::parse()
{
    // Fields are cleared first and set together only at the end, so a failed parse leaves none of
    // them pointing at a half-read or earlier body.
    resetFields();
    if (buffer() == nullptr)
        return -1;
    TDSCursor c = bodyCursor();
    const uint8_t* type = c.take(1);
    const uint8_t* status = c.take(1);
    // Taken before the counted read, so it points at the length byte itself, which idLength()
    // reads.
    const uint8_t* idLength = c.position();
    const uint8_t* id = nullptr;
    uint8_t n = 0;
    // failed() covers both takes above and must be tested before type is dereferenced below.
    if (c.failed() || !c.readCountedU8(&id, &n))
        return -1;
    const uint8_t* statementLength = nullptr;
    const uint8_t* statement = nullptr;
    // For the other types parsing stops after the id, and the statement length that setDynamic
    // writes for them stays unread.
    if (carriesStatement(*type)) {
        statementLength = c.position();
        uint32_t length = 0;
        if (wide()) {
            if (!c.readU32(&length))
                return -1;
        } else {
            uint16_t narrow = 0;
            if (!c.readU16(&narrow))
                return -1;
            length = narrow;
        }
        statement = c.take(length);
        if (statement == nullptr)
            return -1;
        if (length == 0)
            statement = nullptr;
    }
    m_type = type;
    m_status = status;
    m_idLength = idLength;
    m_id = id;
    m_statementLength = statementLength;
    m_statement = statement;
    return 0;
}

uint32_t TDSDynamicToken::statementLength() const
{
    // Null for a type without a statement, and before a successful parse.
    if (m_statementLength == nullptr)
        return 0;
    return wide() ? tdsGetInt4(m_statementLength) : tdsGetInt2(m_statementLength);
}

uint32_t TDSDynamicToken::maxStatementLength(uint32_t idLength) const
{
    // Added in 64 bits, so a large id length cannot wrap to a small sum.
    const uint64_t fixed = (wide() ? DYNAMIC2_BODY : DYNAMIC_BODY) + static_cast<uint64_t>(idLength);
    const uint64_t limit = wide() ? WIDE_BODY_MAX : NARROW_BODY_MAX;
    // DYNAMIC with a 10-byte id leaves 65535 - 15 = 65520 bytes. An id that fills the body gives 0
    // instead of wrapping below zero.
    return fixed >= limit ? 0 : static_cast<uint32_t>(limit - fixed);
}

int TDSDynamicToken::setDynamic(uint8_t type, uint8_t status, const char* id, const char* statement)
{
    return setDynamic(type, status, id, 0, statement, 0);
}

int TDSDynamicToken::setDynamic(uint8_t type, uint8_t status, const char* id, uint32_t idLength,
                                const char* statement, uint32_t statementLength)
{
    resetFields();
    uint32_t idBytes = 0;
    uint32_t statementBytes = 0;
    const bool immediate = type == TDS_DYN_EXEC_IMMEDIATE;
    const bool withStatement = type == TDS_DYN_PREPARE || immediate;
    // For execute-immediate idBytes stays 0 whatever id is passed, so the body carries an empty
    // id.
    if (!immediate) {
        if (!tdsTextLength(id, idLength, TDS_MAX_NAME_LENGTH, &idBytes))
            return -10;
        if (id == nullptr || idBytes == 0)
            return -1;
    }
    if (withStatement) {
        // No limit of its own here; the limit depends on the id and the token form, and is applied
        // below.
        if (!tdsTextLength(statement, statementLength, UINT32_MAX, &statementBytes))
            return -10;
        if (statement == nullptr || statementBytes == 0)
            return -1;
        // A statement the length field cannot carry is refused, never cut.
        if (statementBytes > maxStatementLength(idBytes))
            return -10;
    }
    setTokenByte(tokenByte());
    // A prepare with a 2-byte id and an 8-byte statement takes 5 + 2 + 8 = 15 bytes as DYNAMIC and
    // 17 as DYNAMIC2.
    const uint64_t length = (wide() ? DYNAMIC2_BODY : DYNAMIC_BODY) + static_cast<uint64_t>(idBytes) + statementBytes;
    int rc = setBodyLength(static_cast<uint32_t>(length));
    if (rc != 0)
        return rc;
    // The body must have its length set before its start is taken for the writer.
    TDSBodyWriter w(bodyStart(), static_cast<uint32_t>(length));
    bool ok = w.putU8(type) && w.putU8(status) && w.putCounted8(id, idBytes);
    // The length is written for every type, as 0 when there is no statement. The narrowing cast
    // loses nothing, because maxStatementLength has bounded the value.
    ok = ok && (wide() ? w.putU32(statementBytes) : w.putU16(static_cast<uint16_t>(statementBytes)));
    // full() confirms that the fields add up to the length declared above.
    ok = ok && w.putBytes(statement, statementBytes) && w.full();
    if (!ok)
        return -10;
    // Points the fields at the body just written, so the accessors serve a built token like a
    // received one.
    return parse();
}
