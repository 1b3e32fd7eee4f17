// Name-list tokens: COLNAME 0xA0 and TABNAME 0xA4 (names up to the end of
// the body, each a length byte and the name) and ALTNAME 0xA7 (a 2-byte
// compute id, then the names). Every step through the list is checked against
// the body; a length that jumps past the end fails the parse (-1).
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

class TDSCOLNameToken : public TDSToken {
public:
    TDSCOLNameToken();
    ~TDSCOLNameToken() override;

    // 0; -1 malformed (or more than 65535 names); -2 when the name array
    // cannot be allocated (out of memory posted).
    int parse() override;
    void clear() override;
    void reinit() override;

    uint16_t nameCount() const { return m_nameCount; }
    // Selects name n (from 1): 1, or 0 when there is no such name.
    int selectName(uint32_t n);
    // The selected name: its length byte's position, the text (null for an
    // empty name) and its length.
    const uint8_t* selectedNameLengthPointer() const { return m_selectedLength; }
    const uint8_t* selectedName() const { return m_selectedText; }
    uint8_t selectedNameLength() const { return m_selectedLength != nullptr ? *m_selectedLength : 0; }
    // Name n (from 1) without selecting it; null for an empty or missing one.
    const uint8_t* name(uint32_t n, uint8_t* length) const;

protected:
    TDSCOLNameToken(uint8_t tokenByte, uint32_t listOffset);
    void freeNames();
    // Where the list starts in the body.
    uint32_t m_listOffset = 0;

private:
    uint16_t m_nameCount = 0;
    const uint8_t* m_selectedLength = nullptr;
    const uint8_t* m_selectedText = nullptr;
    const uint8_t** m_names = nullptr;
};

class TDSTabNameToken : public TDSCOLNameToken {
public:
    TDSTabNameToken();
};

class TDSALTNameToken : public TDSCOLNameToken {
public:
    TDSALTNameToken();

    int parse() override;
    void reinit() override;

    uint16_t computeId() const { return m_computeId; }

private:
    uint16_t m_computeId = 0;
};
