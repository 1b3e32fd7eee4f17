// The LANGUAGE token: a header of token byte, length and status, and the
// address of the text, which the token keeps as its own copy behind the
// header (the caller's text may be gone before an asynchronous send).
#include "tds/token/TDSLanguageToken.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>

namespace {

// After the token byte: length (4), status (1), the text's address.
constexpr uint32_t LENGTH_AT = 1;
constexpr uint32_t STATUS_AT = 5;
constexpr uint32_t ADDRESS_AT = 6;
constexpr uint32_t BODY_LENGTH = 4 + 1 + sizeof(const char*);
// The largest buffer a token keeps in its pool.
constexpr uint32_t kKeptCapacity = 64 * 1024;

} // namespace

TDSLanguageToken::TDSLanguageToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

TDSLanguageToken::~TDSLanguageToken()
{
    ramFree(m_adopted);
}

void TDSLanguageToken::reinit()
{
    TDSToken::reinit();
}

void TDSLanguageToken::clear()
{
    // A taken-over text is let go as soon as the token has been sent.
    ramFree(m_adopted);
    m_adopted = nullptr;
    // So is a copy of a long text: a pooled token keeps only a short one.
    if (m_capacity > kKeptCapacity) {
        ramFree(m_buffer);
        m_buffer = nullptr;
        m_capacity = 0;
        m_cursor = nullptr;
    }
    m_bodyLength = 0;
    m_used = 0;
}

int TDSLanguageToken::adoptText(uint8_t status, char* text, uint32_t length)
{
    ramFree(m_adopted);
    m_adopted = nullptr;
    if (text == nullptr || length >= UINT32_MAX - 1) {
        ramFree(text);
        return -10;
    }
    setTokenByte(TDS_TOKEN_LANGUAGE);
    m_bodyLength = BODY_LENGTH;
    if (writeHeader(static_cast<uint32_t>(m_headerLength) + BODY_LENGTH) != 0) {
        ramFree(text);
        return -2;
    }
    m_adopted = text;
    const char* address = text;
    tdsPutInt4(m_buffer + LENGTH_AT, length + 1);
    m_buffer[STATUS_AT] = status;
    std::memcpy(m_buffer + ADDRESS_AT, &address, sizeof address);
    m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
    return 0;
}

int TDSLanguageToken::setText(uint8_t status, const char* text, uint32_t length)
{
    if (text == nullptr)
        return -10;
    std::size_t n = length != 0 ? length : std::strlen(text);
    if (n >= UINT32_MAX)
        return -10;
    if (n + BODY_LENGTH + 16 >= UINT32_MAX)
        return -10;
    setTokenByte(TDS_TOKEN_LANGUAGE);
    // The copy sits behind the address field; only the header and the
    // address count as the body the packet writer reads.
    const uint32_t room = static_cast<uint32_t>(m_headerLength) + BODY_LENGTH + static_cast<uint32_t>(n);
    m_bodyLength = BODY_LENGTH;
    if (writeHeader(room) != 0)
        return -2;
    char* copy = reinterpret_cast<char*>(m_buffer + m_headerLength + BODY_LENGTH);
    if (n != 0)
        std::memcpy(copy, text, n);
    const char* address = copy;
    tdsPutInt4(m_buffer + LENGTH_AT, static_cast<uint32_t>(n + 1));
    m_buffer[STATUS_AT] = status;
    std::memcpy(m_buffer + ADDRESS_AT, &address, sizeof address);
    m_used = static_cast<uint32_t>(m_headerLength) + m_bodyLength;
    return 0;
}

uint8_t TDSLanguageToken::status() const
{
    return m_buffer != nullptr && m_bodyLength == BODY_LENGTH ? m_buffer[STATUS_AT] : 0;
}

const char* TDSLanguageToken::text() const
{
    const char* text = nullptr;
    if (m_buffer != nullptr && m_bodyLength == BODY_LENGTH)
        std::memcpy(&text, m_buffer + ADDRESS_AT, sizeof text);
    return text;
}

uint32_t TDSLanguageToken::textLength() const
{
    if (m_buffer == nullptr || m_bodyLength != BODY_LENGTH)
        return 0;
    uint32_t n = tdsGetInt4(m_buffer + LENGTH_AT);
    return n != 0 ? n - 1 : 0;
}
