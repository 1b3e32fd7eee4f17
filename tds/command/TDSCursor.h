// TDSCursor: the bounds-checked read position over a token body through
// which every parse reads. A read that would pass the end fails, leaves the
// position where it was and marks the cursor failed; nothing is read past the
// end of the bytes it was given.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class TDSCursor : public VoObject {
public:
    TDSCursor() = default;
    TDSCursor(const uint8_t* data, std::size_t length) { reset(data, length); }

    void reset(const uint8_t* data, std::size_t length)
    {
        m_begin = data;
        m_pos = data;
        m_end = data != nullptr ? data + length : nullptr;
        m_failed = false;
    }

    // Null when the cursor was given no bytes.
    const uint8_t* begin() const { return m_begin; }
    const uint8_t* position() const { return m_pos; }
    std::size_t offset() const { return static_cast<std::size_t>(m_pos - m_begin); }
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_pos); }
    bool atEnd() const { return m_pos == m_end; }
    // A read failed since the last reset.
    bool failed() const { return m_failed; }

    // Each answers false (and fails the cursor) when the bytes are not there.
    bool readU8(uint8_t* out);
    bool readU16(uint16_t* out);   // little-endian
    bool readU32(uint32_t* out);   // little-endian
    bool readI32(int32_t* out);    // little-endian
    bool skip(std::size_t count);
    // The address of the next count bytes, and the position moves past them;
    // null when they are not all there. A count of 0 answers the position.
    const uint8_t* take(std::size_t count);
    // A length byte followed by that many bytes: the text's address (null
    // for length 0) and its length.
    bool readCountedU8(const uint8_t** text, uint8_t* length);
    // The same with a 2-byte little-endian length.
    bool readCountedU16(const uint8_t** text, uint16_t* length);
    // Copies count bytes out; false when they are not all there.
    bool copyOut(void* destination, std::size_t count);

private:
    bool fail()
    {
        m_failed = true;
        return false;
    }

    const uint8_t* m_begin = nullptr;
    const uint8_t* m_pos = nullptr;
    const uint8_t* m_end = nullptr;
    bool m_failed = false;
};
