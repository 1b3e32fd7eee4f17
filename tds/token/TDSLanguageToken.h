// The language command token LANGUAGE 0x21: its buffer holds the token
// byte, the 4-byte length (text length + 1), the status byte and the address
// of the text, which the packet writer copies straight into the packets.
// The token keeps its own copy of the text, so the caller's text may go as
// soon as setText returns; or it takes a long text over without a copy.
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

// LANGUAGE status: parameters (PARAMFMT and PARAMS) follow the text.
constexpr uint8_t TDS_LANGUAGE_HAS_PARAMS = 0x01;

class TDSLanguageToken : public TDSToken {
public:
    explicit TDSLanguageToken(uint8_t tokenByte = TDS_TOKEN_LANGUAGE);

    void reinit() override;

    // Fills the buffer for the text (length bytes; 0 with a text means its
    // NUL-terminated length). 0, -2 when the buffer cannot be made, -10 for
    // a missing text or one too long for the 4-byte length.
    int setText(uint8_t status, const char* text, uint32_t length);
    // The same for a text the token takes over (ramAlloc'd, length bytes):
    // it is sent from where it stands, without a copy, and freed when the
    // token goes back to its pool or is deleted, or on a failure here.
    int adoptText(uint8_t status, char* text, uint32_t length);
    void clear() override;
    ~TDSLanguageToken() override;

    uint8_t status() const;
    // The token's copy of the text and its length (the wire length less 1).
    const char* text() const;
    uint32_t textLength() const;

private:
    // A text taken over by adoptText.
    char* m_adopted = nullptr;
};
