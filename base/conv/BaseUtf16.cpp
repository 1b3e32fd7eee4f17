// Text into UTF-16LE without the code-page converters: ASCII widened a
// vector at a time, well-formed UTF-8 checked 16 or 32 bytes at a time and
// decoded up to eight characters a step by a table of byte shuffles (a
// four-byte character by itself), with a scalar loop for what the vectors
// leave (the first ill-formed sequence, the last bytes of the text).
#include "base/conv/BaseUtf16.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

#if defined(__SSE2__) && defined(__GNUC__)
// Widens the 32 * blocks bytes at text if they are all ASCII.
template <int blocks>
[[gnu::target("avx2"), gnu::always_inline]] inline bool widenAsciiBlocks(const uint8_t* text, uint8_t* out)
{
    const auto* from = reinterpret_cast<const __m256i*>(text);
    __m256i any = _mm256_loadu_si256(from);
    for (int k = 1; k < blocks; ++k)
        any = _mm256_or_si256(any, _mm256_loadu_si256(from + k));
    if (_mm256_testz_si256(any, _mm256_set1_epi8(static_cast<char>(0x80))) == 0)
        return false;
    auto* to = reinterpret_cast<__m256i*>(out);
    for (int k = 0; k < 2 * blocks; ++k)
        _mm256_storeu_si256(to + k,
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k))));
    return true;
}

// ASCII widened 256 bytes a step with the 256-bit vector unit (then 128);
// baseWidenAscii goes on sixteen bytes a step with the unit every x86-64
// processor has, then eight, then one.
[[gnu::target("avx2")]] std::size_t widenAsciiWide(const uint8_t* text, std::size_t length, uint8_t* out)
{
    std::size_t i = 0;
    while (i + 256 <= length && widenAsciiBlocks<8>(text + i, out + 2 * i))
        i += 256;
    while (i + 128 <= length && widenAsciiBlocks<4>(text + i, out + 2 * i))
        i += 128;
    return i;
}

bool hasWideVectors()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

bool hasByteShuffles()
{
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}
#endif

void putUnit(uint8_t* out, uint32_t unit)
{
    const auto u = static_cast<uint16_t>(unit);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &u, 2);
    } else {
        out[0] = static_cast<uint8_t>(u);
        out[1] = static_cast<uint8_t>(u >> 8);
    }
}

// Whether the sixteen bytes at text are all ASCII.
bool asciiBlock(const uint8_t* text)
{
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, text, 8);
    std::memcpy(&b, text + 8, 8);
    return ((a | b) & 0x8080808080808080ULL) == 0;
}

// Decodes characters from i on until i reaches until (the last one may run
// past it) or the text ends: blocks of sixteen ASCII bytes widened at once,
// any other character by itself, its bounds per the Unicode table (no
// overlong forms, no surrogates, nothing past U+10FFFF). False at a
// sequence that is not well formed or is cut by the end, i at its start.
bool decodeScalar(const uint8_t* text, std::size_t length, uint8_t* out, std::size_t& i, std::size_t& o,
                  std::size_t until)
{
    auto follows = [&](std::size_t at, uint32_t low, uint32_t high) {
        return at < length && text[at] >= low && text[at] <= high;
    };
    if (until > length)
        until = length;
    while (i < until) {
        if (i + 16 <= length && asciiBlock(text + i)) {
            const std::size_t ascii = baseWidenAscii(text + i, length - i, out + o);
            i += ascii;
            o += 2 * ascii;
            continue;
        }
        const std::size_t blockEnd = i + 16 < until ? i + 16 : until;
        while (i < blockEnd) {
            const uint32_t b0 = text[i];
            if (b0 < 0x80) {
                putUnit(out + o, b0);
                i += 1;
                o += 2;
            } else if (b0 >= 0xC2 && b0 <= 0xDF && follows(i + 1, 0x80, 0xBF)) {
                putUnit(out + o, (b0 & 0x1F) << 6 | (text[i + 1] & 0x3Fu));
                i += 2;
                o += 2;
            } else if (b0 >= 0xE0 && b0 <= 0xEF && follows(i + 1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) &&
                       follows(i + 2, 0x80, 0xBF)) {
                putUnit(out + o, (b0 & 0x0F) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu));
                i += 3;
                o += 2;
            } else if (b0 >= 0xF0 && b0 <= 0xF4 &&
                       follows(i + 1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) &&
                       follows(i + 2, 0x80, 0xBF) && follows(i + 3, 0x80, 0xBF)) {
                const uint32_t cp = (b0 & 0x07) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 |
                                    (text[i + 3] & 0x3Fu);
                putUnit(out + o, 0xD800 + ((cp - 0x10000) >> 10));
                putUnit(out + o + 2, 0xDC00 + (cp & 0x3FF));
                i += 4;
                o += 4;
            } else {
                return false;
            }
        }
    }
    return true;
}

#if defined(__SSE2__) && defined(__GNUC__)
// One decoding step per pattern of character ends in a window of twelve
// bytes (bit k: byte k ends a character, the next byte being no
// continuation byte): which bytes make each of up to eight UTF-16 units.
// A unit's 16-bit lane takes the character's last byte low and, for two or
// three bytes, the byte before it high (low[]); a three-byte character's
// first byte goes apart (lead[]). 0x80 picks nothing.
struct Utf8Steps {
    alignas(16) uint8_t low[4096][16];
    alignas(16) uint8_t lead[4096][16];
    uint8_t taken[4096];   // bytes of the whole characters used
    uint8_t units[4096];   // units written
};

constexpr Utf8Steps makeUtf8Steps()
{
    Utf8Steps t{};
    for (unsigned m = 0; m < 4096; ++m) {
        for (unsigned k = 0; k < 16; ++k) {
            t.low[m][k] = 0x80;
            t.lead[m][k] = 0x80;
        }
        unsigned start = 0;
        unsigned units = 0;
        while (units < 8 && start < 12) {
            unsigned end = start;
            while (end < 12 && ((m >> end) & 1) == 0)
                ++end;
            // A character that runs past the window waits for another step;
            // one of four bytes first in the window is decoded by itself.
            if (end >= 12 || end - start > 2)
                break;
            t.low[m][2 * units] = static_cast<uint8_t>(end);
            if (end > start)
                t.low[m][2 * units + 1] = static_cast<uint8_t>(end - 1);
            if (end - start == 2)
                t.lead[m][2 * units] = static_cast<uint8_t>(start);
            ++units;
            start = end + 1;
        }
        t.taken[m] = static_cast<uint8_t>(start);
        t.units[m] = static_cast<uint8_t>(units);
    }
    return t;
}

constexpr Utf8Steps kUtf8Steps = makeUtf8Steps();

// The check's and the steps' constants. The three tables, by a byte's
// high and low four bits and the high four bits of the byte after it, each
// give the bits of the faults a lead byte and the byte after it may make;
// a fault is a bit all three give: (1) E0 before 80-9F (overlong), (2) ED
// before A0-BF (a surrogate), (4) F0 before 80-8F (overlong), (8) F4
// before 90-BF (past U+10FFFF), (16) C0 or C1 before anything (overlong),
// (32) F5 and above before anything.
enum { BIAS, BELOW_C0, ABOVE_C1, ABOVE_DF, ABOVE_EF, NIBBLE, LEAD_HIGH, LEAD_LOW, NEXT_HIGH, LOW7, MID6, CONSTS };
struct alignas(32) Utf8Consts {
    uint8_t v[CONSTS][32];   // for either width of vector
};

constexpr Utf8Consts makeUtf8Consts()
{
    Utf8Consts c{};
    const uint8_t bytes[CONSTS] = {0x80, 0xC0, 0x41, 0x5F, 0x6F, 0x0F};
    for (int n = 0; n < CONSTS; ++n)
        for (int b = 0; b < 32; ++b)
            c.v[n][b] = bytes[n];
    const uint8_t leadHigh[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 1 | 2, 4 | 8 | 32};
    const uint8_t leadLow[16] = {1 | 4 | 16, 16, 0, 0, 8, 32, 32, 32, 32, 32, 32, 32, 32, 2 | 32, 32, 32};
    const uint8_t nextHigh[16] = {16 | 32, 16 | 32, 16 | 32, 16 | 32, 16 | 32, 16 | 32, 16 | 32, 16 | 32,
                                  1 | 4 | 16 | 32, 1 | 8 | 16 | 32, 2 | 8 | 16 | 32, 2 | 8 | 16 | 32,
                                  16 | 32, 16 | 32, 16 | 32, 16 | 32};
    for (int b = 0; b < 32; ++b) {
        c.v[LEAD_HIGH][b] = leadHigh[b % 16];
        c.v[LEAD_LOW][b] = leadLow[b % 16];
        c.v[NEXT_HIGH][b] = nextHigh[b % 16];
    }
    for (int b = 0; b < 32; b += 2) {
        c.v[LOW7][b] = 0x7F;   // 0x007F a 16-bit lane
        c.v[MID6][b] = 0xC0;   // 0x0FC0
        c.v[MID6][b + 1] = 0x0F;
    }
    return c;
}

constexpr Utf8Consts kUtf8Consts = makeUtf8Consts();

// The constants are read from memory as operands where they are used: the
// pointer to them hidden from the compiler at each turn of a loop, which
// would otherwise build them in registers before the loop, more than there
// are, and keep them on the stack.
inline void hideFromCompiler(const Utf8Consts*& consts)
{
    asm("" : "+r"(consts));
}

// What the check of the next block needs of the bytes before it: their
// last sixteen and which of them lead two, three or four bytes (nothing at
// a character's start).
struct Utf8Checked {
    __m128i bytes;
    __m128i lead2;
    __m128i lead3;
    __m128i lead4;
};

// Whether the sixteen bytes x are well formed after those of c (which then
// become x): every continuation byte where a lead byte asks for one and
// nowhere else (lead bytes compared as unsigned through the bias), and none
// of the faults of the tables above (a lead byte at the end of the text or
// of the checked bytes is told by the byte after it, which the steps never
// take a character without).
[[gnu::target("ssse3"), gnu::always_inline]] inline bool checkBlock(__m128i x, Utf8Checked& c, const Utf8Consts* consts)
{
    hideFromCompiler(consts);
    auto k = [consts](int n) { return _mm_load_si128(reinterpret_cast<const __m128i*>(consts->v[n])); };
    const __m128i biased = _mm_xor_si128(x, k(BIAS));
    const __m128i cont = _mm_cmpgt_epi8(k(BELOW_C0), x);
    const __m128i lead2 = _mm_cmpgt_epi8(biased, k(ABOVE_C1));
    const __m128i lead3 = _mm_cmpgt_epi8(biased, k(ABOVE_DF));
    const __m128i lead4 = _mm_cmpgt_epi8(biased, k(ABOVE_EF));
    const __m128i needed =
        _mm_or_si128(_mm_or_si128(_mm_alignr_epi8(lead2, c.lead2, 15), _mm_alignr_epi8(lead3, c.lead3, 14)),
                     _mm_alignr_epi8(lead4, c.lead4, 13));
    const __m128i before = _mm_alignr_epi8(x, c.bytes, 15);
    const __m128i nibble = k(NIBBLE);
    const __m128i faults = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(k(LEAD_HIGH), _mm_and_si128(_mm_srli_epi16(before, 4), nibble)),
                      _mm_shuffle_epi8(k(LEAD_LOW), _mm_and_si128(before, nibble))),
        _mm_shuffle_epi8(k(NEXT_HIGH), _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
    // (Every byte's sign bit set where it is wrong, for the byte mask.)
    const __m128i bad = _mm_or_si128(_mm_xor_si128(needed, cont), _mm_cmpgt_epi8(faults, _mm_setzero_si128()));
    c = {x, lead2, lead3, lead4};
    return _mm_movemask_epi8(bad) == 0;
}

// Checks the blocks from `from` on that lie in the text and start before
// goal; answers where the checked bytes end, and sets *refused (the block
// there is not taken) at the first block that fails.
[[gnu::target("ssse3")]] std::size_t checkUtf8(const uint8_t* text, std::size_t length, std::size_t from,
                                               std::size_t goal, Utf8Checked& c, const Utf8Consts* consts,
                                               bool* refused)
{
    for (; from < goal && from + 16 <= length; from += 16) {
        if (!checkBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from)), c, consts)) {
            *refused = true;
            break;
        }
    }
    return from;
}

// x's bytes each one (two, three) places on, the last bytes before it coming
// in: from the lane below, or from the bytes before x.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i onePlaceOn(__m256i x, __m128i last)
{
    return _mm256_alignr_epi8(x, _mm256_inserti128_si256(_mm256_castsi128_si256(last), _mm256_castsi256_si128(x), 1),
                              15);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i twoPlacesOn(__m256i x, __m128i last)
{
    return _mm256_alignr_epi8(x, _mm256_inserti128_si256(_mm256_castsi128_si256(last), _mm256_castsi256_si128(x), 1),
                              14);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i threePlacesOn(__m256i x, __m128i last)
{
    return _mm256_alignr_epi8(x, _mm256_inserti128_si256(_mm256_castsi128_si256(last), _mm256_castsi256_si128(x), 1),
                              13);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideConst(const Utf8Consts* consts, int n)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(consts->v[n]));
}

// The same 32 bytes at a time with the 256-bit unit, then 16.
[[gnu::target("avx2")]] std::size_t checkUtf8Wide(const uint8_t* text, std::size_t length, std::size_t from,
                                                  std::size_t goal, Utf8Checked& c, const Utf8Consts* consts,
                                                  bool* refused)
{
    for (; from < goal && from + 32 <= length; from += 32) {
        hideFromCompiler(consts);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from));
        const __m256i biased = _mm256_xor_si256(x, wideConst(consts, BIAS));
        const __m256i cont = _mm256_cmpgt_epi8(wideConst(consts, BELOW_C0), x);
        const __m256i lead2 = _mm256_cmpgt_epi8(biased, wideConst(consts, ABOVE_C1));
        const __m256i lead3 = _mm256_cmpgt_epi8(biased, wideConst(consts, ABOVE_DF));
        const __m256i lead4 = _mm256_cmpgt_epi8(biased, wideConst(consts, ABOVE_EF));
        const __m256i needed = _mm256_or_si256(_mm256_or_si256(onePlaceOn(lead2, c.lead2), twoPlacesOn(lead3, c.lead3)),
                                               threePlacesOn(lead4, c.lead4));
        const __m256i previous = onePlaceOn(x, c.bytes);
        const __m256i nibble = wideConst(consts, NIBBLE);
        const __m256i faults = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(wideConst(consts, LEAD_HIGH),
                                                 _mm256_and_si256(_mm256_srli_epi16(previous, 4), nibble)),
                             _mm256_shuffle_epi8(wideConst(consts, LEAD_LOW), _mm256_and_si256(previous, nibble))),
            _mm256_shuffle_epi8(wideConst(consts, NEXT_HIGH), _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
        const __m256i bad = _mm256_or_si256(_mm256_xor_si256(needed, cont), faults);
        if (_mm256_testz_si256(bad, bad) == 0) {
            *refused = true;
            return from;
        }
        c = {_mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(lead2, 1), _mm256_extracti128_si256(lead3, 1),
             _mm256_extracti128_si256(lead4, 1)};
    }
    for (; from < goal && from + 16 <= length; from += 16) {
        if (!checkBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from)), c, consts)) {
            *refused = true;
            break;
        }
    }
    return from;
}

using Utf8Check = std::size_t (*)(const uint8_t*, std::size_t, std::size_t, std::size_t, Utf8Checked&,
                                  const Utf8Consts*, bool*);

// Decodes from i on while the text is well formed, checked ahead of the
// steps that decode it; ASCII blocks widened at once. Leaves i and o at a
// character's start; answers how far the scalar loop should take the text
// before the vectors try again (past the start of a block the check
// refused), or i when the text's last bytes are left to it. Compiled for
// each vector unit it runs on (the wider one's encoding saves the register
// copies).
template <Utf8Check check>
[[gnu::target("ssse3"), gnu::always_inline]] inline std::size_t decodeVectorBody(const uint8_t* text,
                                                                                 std::size_t length, uint8_t* out,
                                                                                 std::size_t& i, std::size_t& o)
{
    const Utf8Consts* consts = &kUtf8Consts;
    auto k = [consts](int n) { return _mm_load_si128(reinterpret_cast<const __m128i*>(consts->v[n])); };
    const __m128i zero = _mm_setzero_si128();
    std::size_t p = i;
    std::size_t q = o;
    // Bytes [p, checked) are well formed; c holds what the next block's
    // check needs of them.
    std::size_t checked = p;
    Utf8Checked c = {zero, zero, zero, zero};
    bool refused = false;
    while (p + 16 <= length) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p))) == 0) {
            const std::size_t ascii = baseWidenAscii(text + p, length - p, out + q);
            p += ascii;
            q += 2 * ascii;
            checked = p;
            c = {zero, zero, zero, zero};
            continue;
        }
        // Checked some blocks ahead of the steps.
        if (!refused && checked < p + 29)
            checked = check(text, length, checked, p + 128, c, consts, &refused);
        // A step takes whole characters of its twelve bytes, each with the
        // byte after it checked, and reads sixteen.
        if (p + 13 > checked)
            break;
        const std::size_t limit = checked - 13 < length - 16 ? checked - 13 : length - 16;
        do {
            hideFromCompiler(consts);
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
            const auto conts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(k(BELOW_C0), b)));
            const unsigned ends = (~conts >> 1) & 0xFFFu;
            const unsigned taken = kUtf8Steps.taken[ends];
            if (taken == 0) {
                // A four-byte character first (the only one a step leaves
                // whole in its window): its surrogate pair.
                const uint32_t cp = (text[p] & 0x07u) << 18 | (text[p + 1] & 0x3Fu) << 12 |
                                    (text[p + 2] & 0x3Fu) << 6 | (text[p + 3] & 0x3Fu);
                putUnit(out + q, 0xD800 + ((cp - 0x10000) >> 10));
                putUnit(out + q + 2, 0xDC00 + (cp & 0x3FF));
                p += 4;
                q += 4;
                continue;
            }
            const __m128i low =
                _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Steps.low[ends])));
            const __m128i lead =
                _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Steps.lead[ends])));
            // Last byte's seven (ASCII) or six bits, the byte before it six
            // bits up, a three-byte lead's four bits at the top.
            const __m128i units =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(low, k(LOW7)),
                                          _mm_and_si128(_mm_srli_epi16(low, 2), k(MID6))),
                             _mm_slli_epi16(lead, 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), units);
            p += taken;
            q += 2 * std::size_t{kUtf8Steps.units[ends]};
        } while (p <= limit);
    }
    i = p;
    o = q;
    // A refused block: the scalar loop takes the text into it.
    const std::size_t resume = refused ? checked + 16 : p;
    return resume > p ? resume : p;
}

[[gnu::target("ssse3")]] std::size_t decodeVector(const uint8_t* text, std::size_t length, uint8_t* out,
                                                  std::size_t& i, std::size_t& o)
{
    return decodeVectorBody<checkUtf8>(text, length, out, i, o);
}

[[gnu::target("avx2")]] std::size_t decodeVectorWide(const uint8_t* text, std::size_t length, uint8_t* out,
                                                     std::size_t& i, std::size_t& o)
{
    return decodeVectorBody<checkUtf8Wide>(text, length, out, i, o);
}
#endif

} // namespace

std::size_t baseWidenAscii(const uint8_t* text, std::size_t length, uint8_t* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
#if defined(__GNUC__)
    if (length >= 128 && hasWideVectors())
        i = widenAsciiWide(text, length, out);
#endif
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(sixteen) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(sixteen, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(sixteen, zero));
    }
#endif
    for (; i + 8 <= length; i += 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, text + i, 8);
        if ((eight & 0x8080808080808080ULL) != 0)
            break;
        for (std::size_t k = 0; k < 8; ++k) {
            out[2 * (i + k)] = text[i + k];
            out[2 * (i + k) + 1] = 0;
        }
    }
    for (; i < length && text[i] < 0x80; ++i) {
        out[2 * i] = text[i];
        out[2 * i + 1] = 0;
    }
    return i;
}

std::size_t baseDecodeUtf8(const uint8_t* text, std::size_t length, uint8_t* out, std::size_t* written,
                           BaseUtf8Way way)
{
    std::size_t i = 0;
    std::size_t o = 0;
#if defined(__SSE2__) && defined(__GNUC__)
    if (way == BaseUtf8Way::best)
        way = BaseUtf8Way::wideShuffles;
    if (way == BaseUtf8Way::wideShuffles && !hasWideVectors())
        way = BaseUtf8Way::shuffles;
    if (way == BaseUtf8Way::shuffles && !hasByteShuffles())
        way = BaseUtf8Way::scalar;
    if (way != BaseUtf8Way::scalar) {
        // The vectors while they take the text, the scalar loop over what
        // they refuse (at least a block, so that each turn moves on).
        while (i < length) {
            std::size_t until = i;
            if (length - i >= 16)
                until = way == BaseUtf8Way::wideShuffles ? decodeVectorWide(text, length, out, i, o)
                                                          : decodeVector(text, length, out, i, o);
            if (until < i + 16)
                until = i + 16;
            if (!decodeScalar(text, length, out, i, o, until))
                break;
        }
        *written = o;
        return i;
    }
#endif
    (void)way;
    decodeScalar(text, length, out, i, o, length);
    *written = o;
    return i;
}
