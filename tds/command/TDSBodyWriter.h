// TDSBodyWriter: the bounds-checked write position through which the token
// builders fill a body whose length they computed first; a write that would
// pass the end fails and writes nothing. Also the length rule of the texts
// the builders take (0 means "NUL-terminated").
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class TDSBodyWriter : public VoObject {
public:
    TDSBodyWriter(uint8_t* data, std::size_t length)
        : m_pos(data), m_end(data != nullptr ? data + length : nullptr)
    {
    }

    bool putU8(uint8_t v) { return putBytes(&v, 1); }
    bool putU16(uint16_t v)
    {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        return putBytes(b, 2);
    }
    bool putU32(uint32_t v)
    {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        return putBytes(b, 4);
    }
    // Count bytes of data (count 0 writes nothing and succeeds).
    bool putBytes(const void* data, std::size_t count)
    {
        if (count == 0)
            return !m_failed;
        if (m_pos == nullptr || data == nullptr || count > static_cast<std::size_t>(m_end - m_pos)) {
            m_failed = true;
            return false;
        }
        std::memcpy(m_pos, data, count);
        m_pos += count;
        return !m_failed;
    }
    // A length byte and the text.
    bool putCounted8(const void* text, uint32_t length)
    {
        if (length > 0xFF) {
            m_failed = true;
            return false;
        }
        return putU8(static_cast<uint8_t>(length)) && putBytes(text, length);
    }
    bool failed() const { return m_failed; }
    // Every byte of the body was written.
    bool full() const { return !m_failed && m_pos == m_end; }

private:
    uint8_t* m_pos;
    uint8_t* m_end;
    bool m_failed = false;
};

// Longest name (cursor, table, parameter, dynamic id) a 1-byte length holds.
constexpr uint32_t TDS_MAX_NAME_LENGTH = 255;

// The length of a text handed to a builder: the given length, or for 0 the
// length of the NUL-terminated text (0 for none). False when the result is
// above max: the builders refuse such a text rather than cut it.
inline bool tdsTextLength(const char* text, uint32_t given, uint32_t max, uint32_t* out)
{
    std::size_t n = given;
    if (n == 0 && text != nullptr)
        n = std::strlen(text);
    if (n > max)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}
