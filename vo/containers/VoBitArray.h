// A set of bits in a byte buffer: bit i is bit (i mod 8) of byte i / 8.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

class VoBitArray : public VoObject {
public:
    VoBitArray() = default;
    ~VoBitArray() override;
    VoBitArray(const VoBitArray&) = delete;
    VoBitArray& operator=(const VoBitArray&) = delete;

    // A new buffer of (n >> 3) + 1 bytes with every bit of the n cleared; the
    // old buffer is freed. On failure the old buffer and count stay.
    VoStatus resize(uint32_t bits);
    // More bits, the set ones kept and the new ones clear: in the buffer
    // when it has room, else in a new one. On failure nothing changes.
    VoStatus grow(uint32_t bits);

    uint8_t* buffer() const { return m_buffer; }
    uint32_t bitCount() const { return m_bitCount; }
    // Bits past the count read as clear and are not written.
    bool test(uint32_t bit) const
    {
        return bit < m_bitCount && (m_buffer[bit >> 3] & (1u << (bit & 7))) != 0;
    }
    void set(uint32_t bit)
    {
        if (bit < m_bitCount)
            m_buffer[bit >> 3] = static_cast<uint8_t>(m_buffer[bit >> 3] | (1u << (bit & 7)));
    }
    void clear(uint32_t bit)
    {
        if (bit < m_bitCount)
            m_buffer[bit >> 3] = static_cast<uint8_t>(m_buffer[bit >> 3] & ~(1u << (bit & 7)));
    }

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_bitCount = 0;
};
