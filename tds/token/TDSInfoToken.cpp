// Server messages and environment changes: their parse, every length of the
// body checked through the cursor.
#include "tds/token/TDSInfoToken.h"
#include "tds/command/TDSCursor.h"

// ---------------------------------------------------------------------------
// EED, ERROR, INFO

TDSEEDToken::TDSEEDToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

int TDSEEDToken::parse()
{
    // Cleared first, so a message from an earlier parse cannot pass for this one.
    m_message = TDSServerMessage();
    m_parsed = false;
    if (tdsParseServerMessage(tokenByte(), bodyStart(), bodyLength(), &m_message) != 0) {
        // Drops anything written before the failure.
        m_message = TDSServerMessage();
        return -1;
    }
    m_parsed = true;
    return 0;
}

void TDSEEDToken::reinit()
{
    TDSToken::reinit();
    m_message = TDSServerMessage();
    m_parsed = false;
}

// ---------------------------------------------------------------------------
// ENVCHANGE

TDSENVChangeToken::TDSENVChangeToken() : TDSToken(TDS_TOKEN_ENVCHANGE) {}

int TDSENVChangeToken::parse()
{
    m_current = m_oldLength = m_next = nullptr;
    m_more = 0;
    m_entryCount = 0;
    TDSCursor c = bodyCursor();
    uint32_t count = 0;
    // Walks the entries only to check and count them: a type byte, then the counted new value and
    // the counted old value. A failure returns with the count at 0 and m_next null, so nextEntry
    // offers nothing.
    while (!c.atEnd()) {
        uint8_t type = 0;
        const uint8_t* text = nullptr;
        uint8_t length = 0;
        if (!c.readU8(&type) || !c.readCountedU8(&text, &length) || !c.readCountedU8(&text, &length))
            return -1;
        ++count;
    }
    m_entryCount = count;
    m_next = count != 0 ? bodyStart() : nullptr;
    m_more = count != 0 ? 1 : 0;
    return 0;
}

void TDSENVChangeToken::reinit()
{
    TDSToken::reinit();
    m_current = m_oldLength = m_next = nullptr;
    // Differs from the 0 set by parse, but nextEntry still answers 0 while m_next is null.
    m_more = 1;
    m_entryCount = 0;
}

int TDSENVChangeToken::nextEntry()
{
    if (m_more == 0 || m_next == nullptr)
        return 0;
    // The parse checked every entry, so each step stays inside the body.
    const uint8_t* end = bodyStart() + bodyLength();
    // With a 3-byte new and a 2-byte old value, the entry starts at 0, its old length is at 2 + 3
    // = 5 and the next entry at 5 + 1 + 2 = 8. After the last entry, further calls answer 0 and
    // the current entry stays readable.
    m_current = m_next;
    m_oldLength = m_current + 2 + m_current[1];
    m_next = m_oldLength + 1 + *m_oldLength;
    m_more = m_next < end ? 1 : 0;
    return 1;
}

const uint8_t* TDSENVChangeToken::newValue() const
{
    // Null both before the first nextEntry and for an empty value.
    return m_current != nullptr && m_current[1] != 0 ? m_current + 2 : nullptr;
}

const uint8_t* TDSENVChangeToken::oldValue() const
{
    return m_oldLength != nullptr && *m_oldLength != 0 ? m_oldLength + 1 : nullptr;
}
