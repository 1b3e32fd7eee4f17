// Information tokens of a TDS 5.0 reply: server messages (EED 0xE5 and the
// shorter ERROR 0xAA and INFO 0xAB form) and environment changes
// (ENVCHANGE 0xE3). Parses read through the bounds-checked cursor and keep
// pointers into the body: 0, or -1 for a malformed body.
#pragma once

#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// EED, ERROR, INFO. The layout follows the byte the token was read with
// (a pooled object serves all three).

class TDSEEDToken : public TDSToken {
public:
    explicit TDSEEDToken(uint8_t tokenByte = TDS_TOKEN_EED);

    int parse() override;
    void reinit() override;

    // 0 for the EED form, 1 for ERROR and INFO.
    int form() const { return tokenByte() == TDS_TOKEN_EED ? 0 : 1; }
    // The fields as parsed: texts point into the body, a missing or empty
    // text is null with length 0 (the SQLSTATE, status and transaction state
    // stay 0 in the ERROR/INFO form).
    const TDSServerMessage& message() const { return m_message; }
    int32_t messageNumber() const { return m_message.number; }
    uint8_t state() const { return m_message.state; }
    uint8_t messageClass() const { return m_message.messageClass; }
    const uint8_t* text() const { return m_message.text; }
    uint16_t textLength() const { return m_message.textLength; }
    bool parsed() const { return m_parsed; }

private:
    TDSServerMessage m_message;
    bool m_parsed = false;
};

// ---------------------------------------------------------------------------
// ENVCHANGE: entries up to the end of the body, each a type byte, the new
// value (1 + n) and the old value (1 + n).

enum : uint8_t {
    TDS_ENV_DATABASE = 1,
    TDS_ENV_LANGUAGE = 2,
    TDS_ENV_CHARSET = 3,
    TDS_ENV_PACKET_SIZE = 4, // decimal text of bytes
};

class TDSENVChangeToken : public TDSToken {
public:
    TDSENVChangeToken();

    // Checks every entry against the body; the next entry becomes the first.
    int parse() override;
    void reinit() override;

    // Makes the next entry current: 1, or 0 when there is none. moreEntries
    // then tells whether another follows.
    int nextEntry();
    // 1 while an entry is left for nextEntry.
    int moreEntries() const { return m_more; }
    // Entries in the body (counted by parse).
    uint32_t entryCount() const { return m_entryCount; }

    // The current entry; null (0) before the first nextEntry.
    const uint8_t* currentEntry() const { return m_current; }
    uint8_t entryType() const { return m_current != nullptr ? m_current[0] : 0; }
    uint8_t newValueLength() const { return m_current != nullptr ? m_current[1] : 0; }
    // Null when the value is empty.
    const uint8_t* newValue() const;
    uint8_t oldValueLength() const { return m_oldLength != nullptr ? *m_oldLength : 0; }
    const uint8_t* oldValue() const;

private:
    const uint8_t* m_current = nullptr;
    const uint8_t* m_oldLength = nullptr;
    const uint8_t* m_next = nullptr;
    int m_more = 1;
    uint32_t m_entryCount = 0;
};
