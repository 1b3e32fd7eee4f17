// A set of bits in a byte buffer.
#include "vo/containers/VoBitArray.h"

#include <cstring>

VoBitArray::~VoBitArray()
{
    ramFree(m_buffer);
}

VoStatus VoBitArray::grow(uint32_t bits)
{
    if (bits <= m_bitCount)
        return VO_OK;
    // A buffer holds (count >> 3) + 1 bytes.
    const std::size_t have = m_buffer != nullptr ? (std::size_t{m_bitCount} >> 3) + 1 : 0;
    const std::size_t need = (std::size_t{bits} >> 3) + 1;
    if (need > have) {
        auto* fresh = static_cast<uint8_t*>(ramAlloc(need));
        if (fresh == nullptr)
            return VO_FAIL;
        std::memset(fresh, 0, need);
        if (have != 0)
            std::memcpy(fresh, m_buffer, have);
        ramFree(m_buffer);
        m_buffer = fresh;
    }
    // The bits from the old count on may hold anything: cleared.
    for (uint32_t bit = m_bitCount; bit < bits; ++bit)
        m_buffer[bit >> 3] = static_cast<uint8_t>(m_buffer[bit >> 3] & ~(1u << (bit & 7)));
    m_bitCount = bits;
    return VO_OK;
}

VoStatus VoBitArray::resize(uint32_t bits)
{
    std::size_t bytes = (std::size_t{bits} >> 3) + 1;
    auto* fresh = static_cast<uint8_t*>(ramAlloc(bytes));
    if (fresh == nullptr)
        return VO_FAIL;
    std::memset(fresh, 0, (std::size_t{bits} + 7) >> 3);
    ramFree(m_buffer);
    m_buffer = fresh;
    m_bitCount = bits;
    return VO_OK;
}
