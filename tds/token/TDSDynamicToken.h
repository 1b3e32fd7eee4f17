// Dynamic-statement tokens: DYNAMIC 0xE7 (2-byte length) and DYNAMIC2 0x62
// (4-byte length, for servers that grant the wide forms). The same body both
// ways: type (1), status (1), id (1 + n), statement length (2 or 4) and the
// statement; built by the dynamic command and parsed from the server's
// answer.
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

// Dynamic operations (the type byte).
enum : uint8_t {
    TDS_DYN_PREPARE = 0x01,
    TDS_DYN_EXECUTE = 0x02,
    TDS_DYN_DEALLOCATE = 0x04,
    TDS_DYN_EXEC_IMMEDIATE = 0x08,
};

class TDSDynamicToken : public TDSToken {
public:
    TDSDynamicToken();

    // 0; -1 for a body cut short or without a buffer. The statement fields
    // are read for the types with bit 0x01 or 0x08.
    int parse() override;
    void reinit() override;

    // Builds the body and parses it. Execute-immediate (8) writes no id; the
    // other types need one. Prepare (1) and execute-immediate write the
    // statement, which they need; the other types send length 0. Texts
    // given with length 0 are NUL-terminated. Answers parse's result; -1
    // for a missing id or statement; -2 out of memory; -10 for an id above
    // 255 bytes or a statement the length field cannot carry (DYNAMIC
    // refuses what only DYNAMIC2 can hold, never cuts it).
    int setDynamic(uint8_t type, uint8_t status, const char* id, const char* statement);
    int setDynamic(uint8_t type, uint8_t status, const char* id, uint32_t idLength, const char* statement,
                   uint32_t statementLength);
    // Longest statement this form carries with an id of the given length.
    uint32_t maxStatementLength(uint32_t idLength) const;

    bool wide() const { return tokenByte() == TDS_TOKEN_DYNAMIC2; }
    uint8_t type() const { return m_type != nullptr ? *m_type : 0; }
    uint8_t status() const { return m_status != nullptr ? *m_status : 0; }
    uint8_t idLength() const { return m_idLength != nullptr ? *m_idLength : 0; }
    // Null when empty.
    const uint8_t* id() const { return m_id; }
    uint32_t statementLength() const;
    // Null when empty or not carried.
    const uint8_t* statement() const { return m_statement; }
    const uint8_t* statementLengthPointer() const { return m_statementLength; }

protected:
    TDSDynamicToken(uint8_t tokenByte, uint32_t fixedBodyLength);

private:
    void resetFields();

    uint32_t m_baseFixedLength;
    const uint8_t* m_type = nullptr;
    const uint8_t* m_status = nullptr;
    const uint8_t* m_idLength = nullptr;
    const uint8_t* m_id = nullptr;
    const uint8_t* m_statementLength = nullptr;
    const uint8_t* m_statement = nullptr;
};

class TDSDynamic2Token : public TDSDynamicToken {
public:
    TDSDynamic2Token();
};
