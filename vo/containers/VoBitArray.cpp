// A set of bits in a byte buffer.
#include "vo/containers/VoBitArray.h"

#include <cstring>

VoBitArray::~VoBitArray()
{
    ramFree(m_buffer);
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
