// The procedure call token DBRPC 0xE6 (2-byte length): the procedure name
// (1 + n bytes) and the options (2 bytes; 0x0002 parameters follow). Built
// by the command code, parsed back so that name and options can be read.
// Constructed directly and deleted when released (no pool).
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

// DBRPC options: parameters (PARAMFMT and PARAMS) follow.
constexpr uint16_t TDS_RPC_HAS_PARAMS = 0x0002;

class TDSDBRPCToken : public TDSToken {
public:
    TDSDBRPCToken();

    // 0, or -1 for a body cut short.
    int parse() override;
    void reinit() override;

    // Builds the body for the name (length 0: NUL-terminated) and parses
    // it. 0, -2, or -10 for a missing name or one above 255 bytes (refused,
    // never cut).
    int setProcedure(const char* name, uint32_t nameLength, uint16_t options);

    // Null when empty.
    const uint8_t* name() const { return m_name; }
    uint8_t nameLength() const { return m_nameLength; }
    uint16_t options() const { return m_options; }

private:
    const uint8_t* m_name = nullptr;
    uint8_t m_nameLength = 0;
    uint16_t m_options = 0;
};
