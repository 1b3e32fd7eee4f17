// The bounds-checked read position over token bodies.
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>

// Reads funnel through take, which checks the count against the bytes left and advances only on
// success. The typed readers decode from the pointer it returns and leave their outputs untouched
// on failure.
bool TDSCursor::readU8(uint8_t* out)
{
    const uint8_t* p = take(1);
    if (p == nullptr)
        return false;
    *out = p[0];
    return true;
}

bool TDSCursor::readU16(uint16_t* out)
{
    const uint8_t* p = take(2);
    if (p == nullptr)
        return false;
    *out = tdsGetInt2(p);
    return true;
}

bool TDSCursor::readU32(uint32_t* out)
{
    const uint8_t* p = take(4);
    if (p == nullptr)
        return false;
    *out = tdsGetInt4(p);
    return true;
}

bool TDSCursor::readI32(int32_t* out)
{
    uint32_t v = 0;
    if (!readU32(&v))
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// On a cursor over null data, a count of 0 answers false without marking the cursor failed.
bool TDSCursor::skip(std::size_t count)
{
    return take(count) != nullptr;
}

const uint8_t* TDSCursor::take(std::size_t count)
{
    if (m_pos == nullptr) {
        if (count == 0)
            return nullptr;
        fail();
        return nullptr;
    }
    // Comparing counts avoids forming a pointer past the end: with 3 bytes left, a count of 4
    // fails and m_pos stays.
    if (count > remaining()) {
        fail();
        return nullptr;
    }
    const uint8_t* p = m_pos;
    m_pos += count;
    return p;
}

bool TDSCursor::readCountedU8(const uint8_t** text, uint8_t* length)
{
    const uint8_t* start = m_pos;
    uint8_t n = 0;
    if (!readU8(&n))
        return false;
    const uint8_t* p = take(n);
    if (p == nullptr) {
        // The length byte is already consumed, so step back to it: for 05 41 42 the cursor stands
        // on 05 again, marked failed.
        m_pos = start;
        return false;
    }
    *length = n;
    *text = n != 0 ? p : nullptr;
    return true;
}

bool TDSCursor::readCountedU16(const uint8_t** text, uint16_t* length)
{
    const uint8_t* start = m_pos;
    uint16_t n = 0;
    if (!readU16(&n))
        return false;
    const uint8_t* p = take(n);
    if (p == nullptr) {
        // Undoes the two length bytes too.
        m_pos = start;
        return false;
    }
    *length = n;
    *text = n != 0 ? p : nullptr;
    return true;
}

bool TDSCursor::copyOut(void* destination, std::size_t count)
{
    const uint8_t* p = take(count);
    if (p == nullptr)
        return count == 0 && m_pos != nullptr;
    // With nothing to copy, destination may be null, which memcpy does not allow even for size 0.
    if (count != 0)
        std::memcpy(destination, p, count);
    return true;
}
