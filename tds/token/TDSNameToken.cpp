// Name-list tokens: COLNAME, TABNAME and ALTNAME. The list is stepped name by
// name through the cursor, so a length byte that reaches past the body fails
// the parse instead of leading the next step outside it.
#include "tds/token/TDSNameToken.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>

namespace {

constexpr uint32_t ALTNAME_FIXED_BODY = 2; // the compute id

} // namespace

TDSCOLNameToken::TDSCOLNameToken() : TDSCOLNameToken(0xA0, 0) {}

TDSCOLNameToken::TDSCOLNameToken(uint8_t tokenByte, uint32_t listOffset)
    : TDSToken(tokenByte), m_listOffset(listOffset)
{
}

TDSCOLNameToken::~TDSCOLNameToken()
{
    freeNames();
}

void TDSCOLNameToken::freeNames()
{
    ramFree(m_names);
    m_names = nullptr;
    m_nameCount = 0;
    m_selectedLength = nullptr;
    m_selectedText = nullptr;
}

int TDSCOLNameToken::parse()
{
    freeNames();
    TDSCursor c = bodyCursor();
    if (!c.skip(m_listOffset) && m_listOffset != 0)
        return -1;
    const std::size_t listStart = c.offset();
    // First pass: count the names, each step checked against the body.
    uint32_t count = 0;
    while (!c.atEnd()) {
        const uint8_t* text = nullptr;
        uint8_t length = 0;
        if (!c.readCountedU8(&text, &length) || count == UINT16_MAX)
            return -1;
        ++count;
    }
    m_names = static_cast<const uint8_t**>(ramAlloc(count * sizeof(const uint8_t*)));
    if (m_names == nullptr)
        return -2;
    // Second pass over the checked list: the position of each length byte.
    const uint8_t* p = bodyStart() + listStart;
    for (uint32_t i = 0; i < count; ++i) {
        m_names[i] = p;
        p += 1 + *p;
    }
    m_nameCount = static_cast<uint16_t>(count);
    return 0;
}

void TDSCOLNameToken::clear()
{
    freeNames();
}

void TDSCOLNameToken::reinit()
{
    TDSToken::reinit();
    freeNames();
}

int TDSCOLNameToken::selectName(uint32_t n)
{
    if (n == 0 || n > m_nameCount) {
        m_selectedLength = nullptr;
        m_selectedText = nullptr;
        return 0;
    }
    m_selectedLength = m_names[n - 1];
    m_selectedText = *m_selectedLength != 0 ? m_selectedLength + 1 : nullptr;
    return 1;
}

const uint8_t* TDSCOLNameToken::name(uint32_t n, uint8_t* length) const
{
    if (n == 0 || n > m_nameCount) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    const uint8_t* p = m_names[n - 1];
    if (length != nullptr)
        *length = *p;
    return *p != 0 ? p + 1 : nullptr;
}

// ---------------------------------------------------------------------------

TDSTabNameToken::TDSTabNameToken() : TDSCOLNameToken(0xA4, 0) {}

TDSALTNameToken::TDSALTNameToken() : TDSCOLNameToken(0xA7, ALTNAME_FIXED_BODY)
{
    setFixedBodyLength(ALTNAME_FIXED_BODY);
}

int TDSALTNameToken::parse()
{
    m_computeId = 0;
    TDSCursor c = bodyCursor();
    uint16_t id = 0;
    if (!c.readU16(&id)) {
        freeNames();
        return -1;
    }
    int rc = TDSCOLNameToken::parse();
    if (rc == 0)
        m_computeId = id;
    return rc;
}

void TDSALTNameToken::reinit()
{
    TDSCOLNameToken::reinit();
    setFixedBodyLength(ALTNAME_FIXED_BODY);
    m_computeId = 0;
}
