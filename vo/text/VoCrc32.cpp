// CRC-32 by the reflected table of the polynomial 0xEDB88320.
#include "vo/text/VoCrc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Eight rounds shift out one bit each, and a set bit folds the polynomial in: entry 128
        // only shifts for seven rounds, then its last bit gives 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

} // namespace

uint32_t voCrc32(uint32_t initial, const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t crc = initial;
    // With count 0 the initial value comes back.
    for (std::size_t i = 0; i < count; ++i)
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
