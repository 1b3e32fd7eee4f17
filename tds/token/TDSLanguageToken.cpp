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

} // namespace

TDSLanguageToken::TDSLanguageToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

void TDSLanguageToken::reinit()
{
    TDSToken::reinit();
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
