// The DBRPC token: name and options, built and read side by side.
#include "tds/token/TDSDBRPCToken.h"
#include "tds/command/TDSBodyWriter.h"
#include "tds/command/TDSCursor.h"

TDSDBRPCToken::TDSDBRPCToken() : TDSToken(TDS_TOKEN_DBRPC) {}

int TDSDBRPCToken::parse()
{
    m_name = nullptr;
    m_nameLength = 0;
    m_options = 0;
    TDSCursor c = bodyCursor();
    const uint8_t* name = nullptr;
    uint8_t length = 0;
    uint16_t options = 0;
    if (!c.readCountedU8(&name, &length) || !c.readU16(&options))
        return -1;
    m_name = length != 0 ? name : nullptr;
    m_nameLength = length;
    m_options = options;
    return 0;
}

void TDSDBRPCToken::reinit()
{
    TDSToken::reinit();
    m_name = nullptr;
    m_nameLength = 0;
    m_options = 0;
}

int TDSDBRPCToken::setProcedure(const char* name, uint32_t nameLength, uint16_t options)
{
    uint32_t n = 0;
    if (name == nullptr || !tdsTextLength(name, nameLength, TDS_MAX_NAME_LENGTH, &n) || n == 0)
        return -10;
    const uint32_t body = 1 + n + 2;
    if (setBodyLength(body) != 0)
        return -2;
    TDSBodyWriter w(bodyStart(), body);
    if (!w.putCounted8(name, n) || !w.putU16(options) || !w.full())
        return -10;
    m_used = static_cast<uint32_t>(m_headerLength) + body;
    setBodyStart();
    return parse();
}
