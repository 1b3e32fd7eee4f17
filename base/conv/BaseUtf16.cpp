// Text into UTF-16LE without the code-page converters: ASCII widened a
// vector at a time, well-formed UTF-8 checked 16 or 32 bytes at a time and
// decoded up to eight characters a step by a table of byte shuffles
// (four-byte characters up to eight a step, checking themselves; runs of
// three- or two-byte characters sixteen a step; with the 128-bit unit, runs
// and text of one- and two-byte characters check themselves as they are
// decoded), with a scalar loop for what the vectors leave (the first
// ill-formed sequence, the last bytes of the text).
#include "base/conv/BaseUtf16.h"

#include <algorithm>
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
// A decoding step over sixteen bytes, by which of bytes 1-16 continue a
// character (bit k: byte k + 1): the first characters of one to three
// bytes the window holds whole (each told whole by the start after it), up
// to eight. The patterns that give the same lengths share one shape: which
// bytes make each UTF-16 unit (a unit's 16-bit lane takes the character's
// last byte low and, for two or three bytes, the byte before it high:
// low[]; a three-byte character's first byte goes apart: lead[]; 0x80
// picks nothing), the bytes taken and the units written.
//
// How many shapes there are: every run of up to eight lengths of one to
// three bytes within the sixteen.
constexpr unsigned countShapes(unsigned units = 0, unsigned bytes = 0)
{
    unsigned shapes = 1;
    for (unsigned length = 1; units < 8 && length <= 3 && bytes + length <= 16; ++length)
        shapes += countShapes(units + 1, bytes + length);
    return shapes;
}

constexpr unsigned kUtf8Shapes = countShapes();

struct Utf8Shuffles {
    alignas(32) uint8_t low[16];
    uint8_t lead[16];
};

struct Utf8Sizes {
    uint8_t taken;   // or a mark (below)
    uint8_t units;
    uint8_t unused[2];
};

// A shape is found by four times its number (its sizes' offset, and an
// eighth of its shuffles'), so that a step finds both without a shift.
struct Utf8Steps {
    Utf8Shuffles shuffles[kUtf8Shapes];
    uint16_t shape[65536];   // by bit k set where byte k + 1 continues a character
    Utf8Sizes sizes[kUtf8Shapes];
};
static_assert(sizeof(Utf8Sizes) == 4 && sizeof(Utf8Shuffles) == 32 && 4 * kUtf8Shapes <= 0xFFFF);

// Five three-byte or eight two-byte characters may open a run of them,
// which steps of their own take faster: their taken carries this mark. A
// four-byte character first (decoded by itself) takes none.
constexpr uint8_t kRunMark = 0x80;

// Adds the shape of the characters of lengths[0, units) (bytes in all), the
// step stopping after them, and the shapes that go on from them; marks
// every pattern of continuation bytes that gives each.
constexpr void addShapes(Utf8Steps& t, unsigned& shapes, unsigned (&lengths)[8], unsigned units, unsigned bytes)
{
    const unsigned shape = shapes++;
    Utf8Shuffles& shuffle = t.shuffles[shape];
    for (unsigned k = 0; k < 16; ++k) {
        shuffle.low[k] = 0x80;
        shuffle.lead[k] = 0x80;
    }
    unsigned starts = 0;
    unsigned at = 0;
    for (unsigned u = 0; u < units; ++u) {
        const unsigned end = at + lengths[u] - 1;
        shuffle.low[2 * u] = static_cast<uint8_t>(end);
        if (lengths[u] >= 2)
            shuffle.low[2 * u + 1] = static_cast<uint8_t>(end - 1);
        if (lengths[u] == 3)
            shuffle.lead[2 * u] = static_cast<uint8_t>(at);
        starts |= 1u << end;   // the next character starts at byte end + 1
        at += lengths[u];
    }
    // (Five characters in fifteen bytes are all three-byte ones; eight in
    // sixteen may mix lengths, which open no run.)
    bool allTwo = units == 8;
    for (unsigned u = 0; u < units; ++u)
        allTwo = allTwo && lengths[u] == 2;
    const bool run = (units == 5 && bytes == 15) || allTwo;
    t.sizes[shape].taken = static_cast<uint8_t>(bytes | (run ? kRunMark : 0));
    t.sizes[shape].units = static_cast<uint8_t>(units);
    // Stopping here: eight characters, or no start in the next three bytes
    // (a four-byte character, or one past the window); the bits above are
    // free.
    const unsigned fixed = units == 8 ? bytes : std::min(bytes + 3, 16u);
    for (unsigned free = 0; free < 1u << (16 - fixed); ++free)
        t.shape[~(starts | free << fixed) & 0xFFFFu] = static_cast<uint16_t>(4 * shape);
    for (unsigned length = 1; units < 8 && length <= 3 && bytes + length <= 16; ++length) {
        lengths[units] = length;
        addShapes(t, shapes, lengths, units + 1, bytes + length);
    }
}

constexpr Utf8Steps makeUtf8Steps()
{
    Utf8Steps t{};
    unsigned shapes = 0;
    unsigned lengths[8] = {};
    addShapes(t, shapes, lengths, 0, 0);
    return t;
}

constexpr Utf8Steps kUtf8Steps = makeUtf8Steps();

// The shape of a step by its sixteen bytes' continuation bytes (bit k: byte
// k + 1), as four times its number; its sizes and shuffles. (The steps'
// loops read kUtf8Steps through a pointer of their own, from which each
// table is one offset away.)
inline unsigned utf8Shape(const Utf8Steps* steps, unsigned continuations)
{
    return steps->shape[continuations];
}

inline const Utf8Sizes& utf8Sizes(const Utf8Steps* steps, unsigned shape)
{
    return *reinterpret_cast<const Utf8Sizes*>(reinterpret_cast<const uint8_t*>(steps->sizes) + shape);
}

inline const Utf8Shuffles& utf8Shuffles(const Utf8Steps* steps, unsigned shape)
{
    return *reinterpret_cast<const Utf8Shuffles*>(reinterpret_cast<const uint8_t*>(steps->shuffles) +
                                                  8 * std::size_t{shape});
}

// The faults of a byte with the byte before it: each a bit that three
// tables, by the byte before's high and low four bits and the byte's own
// high four bits, all give.
constexpr uint8_t kTooShort = 0x01;    // a lead byte before a byte that continues nothing
constexpr uint8_t kTooLong = 0x02;     // ASCII before a continuation byte
constexpr uint8_t kOverlong2 = 0x04;   // C0 or C1 before a continuation byte
constexpr uint8_t kOverlong3 = 0x08;   // E0 before 80-9F
constexpr uint8_t kSurrogate = 0x10;   // ED before A0-BF
constexpr uint8_t kOverlong4 = 0x20;   // F0 before 80-8F (and F5-FF)
constexpr uint8_t kTooLarge = 0x40;    // F4 before 90-BF (and F5-FF)
// A continuation byte before another: a fault unless a lead two or three
// bytes back asks for the second (the sign bit, matched against that).
constexpr uint8_t kTwoConts = 0x80;

// The check's and the steps' constants, for either width of vector.
enum {
    BELOW_C0,      // bytes below it (as signed) continue a character: 0x80-0xBF
    NIBBLE,        // the low four bits
    THIRD,         // E0 and above keep the sign bit after subtracting it (saturated)
    FOURTH,        // F0 and above likewise
    SIGN,
    BEFORE_HIGH,   // the fault tables
    BEFORE_LOW,
    NEXT_HIGH,
    LOW_BITS,      // a unit's lane: the last byte's seven (or six) bits, the byte before it six
    LOW_PLACES,    // the byte before it six bits up
    PAIR_BITS,     // a two-byte character's lane, its lead byte first
    PAIR_PLACES,
    TWO_KIND,      // a two-byte character's lane: the lead byte's high three bits, the other's two
    TWO_LEADS,     // what they are: C0-DF, then a continuation byte
    THREE_KIND,    // a three-byte lead's lane: the high four bits
    THREE_LEADS,   // what they are: E0-EF, then zero
    THREE_LOW_1,   // four three-byte characters of twelve bytes into units 0-3,
    THREE_LOW_2,   // the next four into units 4-7, as in the steps' table
    THREE_LEAD_1,
    THREE_LEAD_2,
    FOUR_BITS,     // a four-byte character's bits, two bytes a lane, then the lanes
    FOUR_PLACES,
    FOUR_LANES,
    // What the 128-bit unit's steps check themselves: two-byte leads
    // (C2-DF) become the bytes below LEAD_BELOW by subtracting LEAD_OFFSET
    // (as signed); a two-byte character's lane likewise, its continuation
    // byte as is; a three-byte character's unit neither below U+0800 nor a
    // surrogate.
    LEAD_OFFSET,
    LEAD_BELOW,
    PAIR_OFFSET,
    PAIR_BELOW,
    UNIT_BELOW_800,
    SURROGATE_BITS,
    SURROGATES,
    // Four-byte characters four (or eight) a step, each in a 32-bit lane:
    // what their bytes are (F0-F7, then three continuation bytes), the
    // code point less U+10000 (below 2^20 where the character is well
    // formed), the low ten bits, the surrogates' bases (high unit first).
    FOUR_KIND,
    FOUR_LEADS,
    PLANE_ONE,
    TEN_BITS,
    PAIR_BASES,
    CONSTS
};
struct alignas(32) Utf8Consts {
    uint8_t v[CONSTS][32];
};

constexpr Utf8Consts makeUtf8Consts()
{
    Utf8Consts c{};
    constexpr uint8_t base = kTooShort | kTooLong | kTwoConts;
    constexpr uint8_t onCont = kTooLong | kTwoConts | kOverlong2;
    const uint8_t bytes[SIGN + 1] = {0xC0, 0x0F, 0x60, 0x70, 0x80};
    const uint8_t beforeHigh[16] = {kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
                                    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kOverlong4 | kTooLarge};
    const uint8_t beforeLow[16] = {base | kOverlong2 | kOverlong3 | kOverlong4, base | kOverlong2, base, base,
                                   base | kTooLarge, base | kTooLarge | kOverlong4, base | kTooLarge | kOverlong4,
                                   base | kTooLarge | kOverlong4, base | kTooLarge | kOverlong4,
                                   base | kTooLarge | kOverlong4, base | kTooLarge | kOverlong4,
                                   base | kTooLarge | kOverlong4, base | kTooLarge | kOverlong4,
                                   base | kSurrogate | kTooLarge | kOverlong4, base | kTooLarge | kOverlong4,
                                   base | kTooLarge | kOverlong4};
    const uint8_t nextHigh[16] = {kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                  kTooShort, onCont | kOverlong3 | kOverlong4, onCont | kOverlong3 | kTooLarge,
                                  onCont | kSurrogate | kTooLarge, onCont | kSurrogate | kTooLarge, kTooShort,
                                  kTooShort, kTooShort, kTooShort};
    uint8_t threeLow1[16];
    uint8_t threeLead1[16];
    for (int k = 0; k < 16; ++k) {
        threeLow1[k] = 0x80;
        threeLead1[k] = 0x80;
    }
    for (int u = 0; u < 4; ++u) {
        threeLow1[2 * u] = static_cast<uint8_t>(3 * u + 2);
        threeLow1[2 * u + 1] = static_cast<uint8_t>(3 * u + 1);
        threeLead1[2 * u] = static_cast<uint8_t>(3 * u);
    }
    for (int b = 0; b < 32; ++b) {
        for (int n = 0; n <= SIGN; ++n)
            c.v[n][b] = bytes[n];
        c.v[BEFORE_HIGH][b] = beforeHigh[b % 16];
        c.v[BEFORE_LOW][b] = beforeLow[b % 16];
        c.v[NEXT_HIGH][b] = nextHigh[b % 16];
        const bool high = b % 2 == 1;
        c.v[LOW_BITS][b] = high ? 0x3F : 0x7F;
        c.v[LOW_PLACES][b] = high ? 64 : 1;
        c.v[PAIR_BITS][b] = high ? 0x3F : 0x1F;
        c.v[PAIR_PLACES][b] = high ? 1 : 64;
        c.v[TWO_KIND][b] = high ? 0xC0 : 0xE0;
        c.v[THREE_KIND][b] = 0xF0;
        c.v[TWO_LEADS][b] = high ? 0x80 : 0xC0;
        c.v[THREE_LEADS][b] = high ? 0x00 : 0xE0;
        c.v[THREE_LOW_1][b] = threeLow1[b % 16];
        c.v[THREE_LOW_2][b] = threeLow1[(b + 8) % 16];
        c.v[THREE_LEAD_1][b] = threeLead1[b % 16];
        c.v[THREE_LEAD_2][b] = threeLead1[(b + 8) % 16];
        c.v[FOUR_BITS][b] = b % 4 == 0 ? 0x07 : 0x3F;
        c.v[FOUR_PLACES][b] = high ? 1 : 64;
        c.v[FOUR_LANES][b] = b % 4 == 1 ? 0x10 : b % 4 == 2 ? 1 : 0;   // 4096 and 1
        c.v[LEAD_OFFSET][b] = 0x42;
        c.v[LEAD_BELOW][b] = 0x9E;
        c.v[PAIR_OFFSET][b] = high ? 0x00 : 0x42;
        c.v[PAIR_BELOW][b] = high ? 0xC0 : 0x9E;
        c.v[UNIT_BELOW_800][b] = high ? 0x07 : 0xFF;
        c.v[SURROGATE_BITS][b] = high ? 0xF8 : 0x00;
        c.v[SURROGATES][b] = high ? 0xD8 : 0x00;
        c.v[FOUR_KIND][b] = b % 4 == 0 ? 0xF8 : 0xC0;
        c.v[FOUR_LEADS][b] = b % 4 == 0 ? 0xF0 : 0x80;
        c.v[PLANE_ONE][b] = b % 4 == 2 ? 0x01 : 0x00;
        c.v[TEN_BITS][b] = b % 4 == 0 ? 0xFF : b % 4 == 1 ? 0x03 : 0x00;
        c.v[PAIR_BASES][b] = b % 4 == 1 ? 0xD8 : b % 4 == 3 ? 0xDC : 0x00;
    }
    return c;
}

constexpr Utf8Consts kUtf8Consts = makeUtf8Consts();

// The constants are read from memory as operands where they are used: the
// pointer to them hidden from the compiler at each turn of a loop, which
// would otherwise build them in registers before the loop, more than there
// are, and keep them on the stack.
template <typename T>
inline void hideFromCompiler(const T*& pointer)
{
    asm("" : "+r"(pointer));
}

[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i narrowConst(const Utf8Consts* consts, int n)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(consts->v[n]));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideConst(const Utf8Consts* consts, int n)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(consts->v[n]));
}

[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i load16(const uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Bit k set where byte k continues a character.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned continuationsOf(__m128i x, const Utf8Consts* consts)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(narrowConst(consts, BELOW_C0), x)));
}

// What the check of the next block needs of the bytes before it: their
// last sixteen (nothing at a character's start).
struct Utf8Checked {
    __m128i last;
};

// The faults of the bytes x after the bytes before them, given as each
// byte's one, two and three bytes back (a lead byte at the end of the
// checked bytes is told by the byte after it, which the steps never take a
// character without): a byte is nonzero where one of the faults of the
// tables holds, or where a continuation byte is not exactly where a lead
// byte two or three back asks for a second or third one.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i faultsOf(__m128i x, __m128i back1, __m128i back2,
                                                                     __m128i back3, const Utf8Consts* consts,
                                                                     __m128i nibble)
{
    const __m128i faults = _mm_and_si128(
        _mm_and_si128(
            _mm_shuffle_epi8(narrowConst(consts, BEFORE_HIGH), _mm_and_si128(_mm_srli_epi16(back1, 4), nibble)),
            _mm_shuffle_epi8(narrowConst(consts, BEFORE_LOW), _mm_and_si128(back1, nibble))),
        _mm_shuffle_epi8(narrowConst(consts, NEXT_HIGH), _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
    const __m128i asked = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(back2, narrowConst(consts, THIRD)),
                                                     _mm_subs_epu8(back3, narrowConst(consts, FOURTH))),
                                        narrowConst(consts, SIGN));
    return _mm_xor_si128(faults, asked);
}

// The same for the sixteen bytes at `at`, the bytes before them read from
// the text itself (at least three of them there).
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i faultsAt(const uint8_t* at, const Utf8Consts* consts,
                                                                     __m128i nibble)
{
    return faultsOf(load16(at), load16(at - 1), load16(at - 2), load16(at - 3), consts, nibble);
}

[[gnu::target("ssse3"), gnu::always_inline]] inline bool noFaults(__m128i bad)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

[[gnu::target("avx2"), gnu::always_inline]] inline bool wideWellFormed(__m256i x, __m256i back1, __m256i back2,
                                                                       __m256i back3, const Utf8Consts* consts)
{
    const __m256i nibble = wideConst(consts, NIBBLE);
    const __m256i faults = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(wideConst(consts, BEFORE_HIGH), _mm256_and_si256(_mm256_srli_epi16(back1, 4), nibble)),
            _mm256_shuffle_epi8(wideConst(consts, BEFORE_LOW), _mm256_and_si256(back1, nibble))),
        _mm256_shuffle_epi8(wideConst(consts, NEXT_HIGH), _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    const __m256i asked = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(back2, wideConst(consts, THIRD)),
                                                           _mm256_subs_epu8(back3, wideConst(consts, FOURTH))),
                                           wideConst(consts, SIGN));
    const __m256i bad = _mm256_xor_si256(faults, asked);
    return _mm256_testz_si256(bad, bad) != 0;
}

// Checks the sixteen-byte blocks from `from` on that lie in the text and
// start before goal; answers where the checked bytes end, and sets
// *refused (the block there is not taken) at the first block that fails.
// Past the text's first bytes each block reads the bytes before it from the
// text (the same as c's, or at a character's start as good as its zeros),
// and eight blocks are tested at once, the first that fails found again by
// itself. Called for up to 1 KB at a time, not inlined.
[[gnu::target("ssse3"), gnu::noinline]] std::size_t checkUtf8(const uint8_t* text, std::size_t length,
                                                              std::size_t from, std::size_t goal, Utf8Checked& c,
                                                              const Utf8Consts* consts, bool* refused)
{
    const std::size_t end = std::min(goal, length >= 16 ? length - 15 : 0);
    if (from >= end)
        return from;
    // (The other constants are read from memory where they are used: the
    // tables are copied to be shuffled anyway.)
    const __m128i nibble = narrowConst(consts, NIBBLE);
    if (from < 3) {
        const __m128i x = load16(text + from);
        if (!noFaults(faultsOf(x, _mm_alignr_epi8(x, c.last, 15), _mm_alignr_epi8(x, c.last, 14),
                               _mm_alignr_epi8(x, c.last, 13), consts, nibble))) {
            *refused = true;
            return from;
        }
        c.last = x;
        from += 16;
    }
    const uint8_t* at = text + from;
    const uint8_t* const blocksEnd = text + end;
    const uint8_t* const groupsEnd = end - from > 112 ? blocksEnd - 112 : at;
    for (; at < groupsEnd; at += 128) {
        __m128i bad = _mm_setzero_si128();
        for (int k = 0; k < 128; k += 16) {
            hideFromCompiler(consts);
            bad = _mm_or_si128(bad, faultsAt(at + k, consts, nibble));
        }
        if (!noFaults(bad))
            break;
    }
    for (; at < blocksEnd; at += 16) {
        if (!noFaults(faultsAt(at, consts, nibble))) {
            *refused = true;
            break;
        }
    }
    from = static_cast<std::size_t>(at - text);
    if (from >= 16)
        c.last = load16(at - 16);
    return from;
}

// The same 32 bytes at a time with the 256-bit unit, then 16.
[[gnu::target("avx2"), gnu::noinline]] std::size_t checkUtf8Wide(const uint8_t* text, std::size_t length,
                                                                 std::size_t from, std::size_t goal,
                                                                 Utf8Checked& c, const Utf8Consts* consts,
                                                                 bool* refused)
{
    __m256i before = _mm256_inserti128_si256(_mm256_setzero_si256(), c.last, 1);
    const std::size_t end = std::min(goal, length >= 32 ? length - 31 : 0);
    for (; from < end; from += 32) {
        const __m256i x = load32(text + from);
        // Each lane's bytes before it: the lane below, or the bytes before x.
        const __m256i seam = _mm256_permute2x128_si256(before, x, 0x21);
        if (!wideWellFormed(x, _mm256_alignr_epi8(x, seam, 15), _mm256_alignr_epi8(x, seam, 14),
                            _mm256_alignr_epi8(x, seam, 13), consts)) {
            *refused = true;
            return from;
        }
        before = x;
    }
    c.last = _mm256_extracti128_si256(before, 1);
    return from < goal && from + 16 <= length ? checkUtf8(text, length, from, goal, c, consts, refused) : from;
}

using Utf8Check = std::size_t (*)(const uint8_t*, std::size_t, std::size_t, std::size_t, Utf8Checked&,
                                  const Utf8Consts*, bool*);

// The units of a step's lanes: the last byte's bits, the byte before it six
// places up, a three-byte lead's four bits at the top.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i unitsOf(__m128i low, __m128i lead,
                                                                    const Utf8Consts* consts)
{
    return _mm_or_si128(
        _mm_maddubs_epi16(_mm_and_si128(low, narrowConst(consts, LOW_BITS)), narrowConst(consts, LOW_PLACES)),
        _mm_slli_epi16(lead, 12));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideUnitsOf(__m256i low, __m256i lead,
                                                                       const Utf8Consts* consts)
{
    return _mm256_or_si256(_mm256_maddubs_epi16(_mm256_and_si256(low, wideConst(consts, LOW_BITS)),
                                                wideConst(consts, LOW_PLACES)),
                           _mm256_slli_epi16(lead, 12));
}

// The code point of the four-byte character that x starts with.
[[gnu::target("ssse3"), gnu::always_inline]] inline uint32_t codePointOfFour(__m128i x, const Utf8Consts* consts)
{
    const __m128i pairs =
        _mm_maddubs_epi16(_mm_and_si128(x, narrowConst(consts, FOUR_BITS)), narrowConst(consts, FOUR_PLACES));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_madd_epi16(pairs, narrowConst(consts, FOUR_LANES))));
}

// Four-byte characters from the sixteen bytes x, one a 32-bit lane: writes
// the surrogate pairs of the four lanes at to and answers how many lanes
// from the first are well-formed four-byte characters (their first byte
// F0-F4, three continuation bytes, U+10000 to U+10FFFF), so that a step
// checks its own characters; the units past them are left to be written
// over.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned decodeFours(__m128i x, uint8_t* to,
                                                                         const Utf8Consts* consts)
{
    const __m128i pairs =
        _mm_maddubs_epi16(_mm_and_si128(x, narrowConst(consts, FOUR_BITS)), narrowConst(consts, FOUR_PLACES));
    const __m128i above =
        _mm_sub_epi32(_mm_madd_epi16(pairs, narrowConst(consts, FOUR_LANES)), narrowConst(consts, PLANE_ONE));
    const __m128i bad = _mm_or_si128(
        _mm_xor_si128(_mm_and_si128(x, narrowConst(consts, FOUR_KIND)), narrowConst(consts, FOUR_LEADS)),
        _mm_srli_epi32(above, 20));
    const __m128i units = _mm_or_si128(_mm_srli_epi32(above, 10),
                                       _mm_slli_epi32(_mm_and_si128(above, narrowConst(consts, TEN_BITS)), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi32(units, narrowConst(consts, PAIR_BASES)));
    const auto good = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())));
    return static_cast<unsigned>(std::countr_one(good)) / 4;
}

[[gnu::target("avx2"), gnu::always_inline]] inline unsigned decodeFoursWide(__m256i x, uint8_t* to,
                                                                            const Utf8Consts* consts)
{
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_and_si256(x, wideConst(consts, FOUR_BITS)),
                                               wideConst(consts, FOUR_PLACES));
    const __m256i above = _mm256_sub_epi32(_mm256_madd_epi16(pairs, wideConst(consts, FOUR_LANES)),
                                           wideConst(consts, PLANE_ONE));
    const __m256i bad = _mm256_or_si256(
        _mm256_xor_si256(_mm256_and_si256(x, wideConst(consts, FOUR_KIND)), wideConst(consts, FOUR_LEADS)),
        _mm256_srli_epi32(above, 20));
    const __m256i units = _mm256_or_si256(_mm256_srli_epi32(above, 10),
                                          _mm256_slli_epi32(_mm256_and_si256(above, wideConst(consts, TEN_BITS)), 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_add_epi32(units, wideConst(consts, PAIR_BASES)));
    const auto good =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
    return static_cast<unsigned>(std::countr_one(good)) / 4;
}

// One ASCII byte at p between a step's four-byte characters and another
// one's first byte (a blank between emoji): its unit, so that the run goes
// on. (Both bytes lie in the step's bytes.)
inline bool asciiBetweenFours(const uint8_t* text, uint8_t* out, std::size_t& p, std::size_t& q)
{
    if (text[p] >= 0x80 || text[p + 1] < 0xF0)
        return false;
    putUnit(out + q, text[p]);
    p += 1;
    q += 2;
    return true;
}

// Four-byte characters from p on (p at one), as long as they follow each
// other or one ASCII byte lies between them, and the text (to bound) holds
// sixteen more bytes: four a step, a step checking its own characters, so
// that the run may go past the checked bytes; the step that finds fewer
// takes those and ends the run unless a blank and another such character
// follow. (Where the check has seen the character at p, the first step
// takes it.)
[[gnu::target("ssse3"), gnu::always_inline]] inline void decodeFourByteRun(const uint8_t* text, std::size_t bound,
                                                                           uint8_t* out, std::size_t& p,
                                                                           std::size_t& q, const Utf8Consts* consts)
{
    while (p + 16 <= bound) {
        hideFromCompiler(consts);
        const unsigned n = decodeFours(load16(text + p), out + q, consts);
        p += 4 * n;
        q += 4 * n;
        // (Marked unlikely, and inlined whole: the step loops that take the
        // run in keep their registers so.)
        if (n < 4) [[unlikely]] {
            if (!asciiBetweenFours(text, out, p, q))
                return;
        }
    }
}

// With the 256-bit unit, eight a step while they follow each other, then
// four a step.
[[gnu::target("avx2")]] inline void decodeFourByteRunWide(const uint8_t* text, std::size_t bound, uint8_t* out,
                                                          std::size_t& p, std::size_t& q, const Utf8Consts* consts)
{
    while (p + 32 <= bound) {
        hideFromCompiler(consts);
        const unsigned n = decodeFoursWide(load32(text + p), out + q, consts);
        p += 4 * n;
        q += 4 * n;
        if (n < 8)
            break;
    }
    decodeFourByteRun(text, bound, out, p, q, consts);
}

// The last p from which a run's step may read `reads` bytes of the text and
// take `takes` checked ones; false where the text or the checked bytes are
// shorter.
inline bool runBound(std::size_t length, std::size_t checked, std::size_t reads, std::size_t takes,
                     std::size_t* last)
{
    if (length < reads || checked < takes)
        return false;
    *last = std::min(length - reads, checked - takes);
    return true;
}

// Runs of three-byte characters from p on, while the checked bytes (to
// checked) and the text hold them: sixteen a step with the 256-bit unit
// (48 bytes, whose bytes 12, 24 and 36 on are each a lane's own), eight
// with the 128-bit one. The text being well formed, the characters are
// three-byte ones where their first bytes are E0-EF.
[[gnu::target("avx2")]] inline void decodeThreeByteRunWide(const uint8_t* text, std::size_t length,
                                                           std::size_t checked, uint8_t* out, std::size_t& p,
                                                           std::size_t& q, const Utf8Consts* consts)
{
    std::size_t last = 0;
    if (!runBound(length, checked, 52, 48, &last))
        return;
    for (; p <= last; p += 48, q += 32) {
        hideFromCompiler(consts);
        const __m256i first =
            _mm256_inserti128_si256(_mm256_castsi128_si256(load16(text + p)), load16(text + p + 24), 1);
        const __m256i second =
            _mm256_inserti128_si256(_mm256_castsi128_si256(load16(text + p + 12)), load16(text + p + 36), 1);
        const __m256i lead = _mm256_or_si256(_mm256_shuffle_epi8(first, wideConst(consts, THREE_LEAD_1)),
                                             _mm256_shuffle_epi8(second, wideConst(consts, THREE_LEAD_2)));
        const __m256i kind = _mm256_and_si256(lead, wideConst(consts, THREE_KIND));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(kind, wideConst(consts, THREE_LEADS))) != -1)
            break;
        const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(first, wideConst(consts, THREE_LOW_1)),
                                            _mm256_shuffle_epi8(second, wideConst(consts, THREE_LOW_2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q), wideUnitsOf(low, lead, consts));
    }
}

// The 128-bit form checks the characters itself (their first bytes E0-EF,
// the others continuation bytes, no overlong form or surrogate), so that it
// may go on past the checked bytes: checked is the text's length there.
[[gnu::target("ssse3")]] inline void decodeThreeByteRun(const uint8_t* text, std::size_t length, std::size_t checked,
                                                        uint8_t* out, std::size_t& p, std::size_t& q,
                                                        const Utf8Consts* consts)
{
    std::size_t last = 0;
    if (!runBound(length, checked, 28, 24, &last))
        return;
    for (; p <= last; p += 24, q += 16) {
        hideFromCompiler(consts);
        const __m128i first = load16(text + p);
        const __m128i second = load16(text + p + 12);
        const __m128i lead = _mm_or_si128(_mm_shuffle_epi8(first, narrowConst(consts, THREE_LEAD_1)),
                                          _mm_shuffle_epi8(second, narrowConst(consts, THREE_LEAD_2)));
        const __m128i low = _mm_or_si128(_mm_shuffle_epi8(first, narrowConst(consts, THREE_LOW_1)),
                                         _mm_shuffle_epi8(second, narrowConst(consts, THREE_LOW_2)));
        const __m128i units = unitsOf(low, lead, consts);
        const __m128i kind = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_and_si128(lead, narrowConst(consts, THREE_KIND)), narrowConst(consts, THREE_LEADS)),
            _mm_cmpgt_epi8(narrowConst(consts, BELOW_C0), low));
        const __m128i bad =
            _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(units, narrowConst(consts, UNIT_BELOW_800)),
                                         _mm_setzero_si128()),
                         _mm_cmpeq_epi16(_mm_and_si128(units, narrowConst(consts, SURROGATE_BITS)),
                                         narrowConst(consts, SURROGATES)));
        if (_mm_movemask_epi8(_mm_andnot_si128(bad, kind)) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), units);
    }
}

// Runs of two-byte characters likewise: sixteen a step with the 256-bit
// unit, eight with the 128-bit one, each 16-bit lane a character (its lead
// byte low, C0-DF).
[[gnu::target("avx2")]] inline void decodeTwoByteRunWide(const uint8_t* text, std::size_t length, std::size_t checked,
                                                         uint8_t* out, std::size_t& p, std::size_t& q,
                                                         const Utf8Consts* consts)
{
    std::size_t last = 0;
    if (!runBound(length, checked, 32, 32, &last))
        return;
    for (; p <= last; p += 32, q += 32) {
        hideFromCompiler(consts);
        const __m256i x = load32(text + p);
        const __m256i kind = _mm256_and_si256(x, wideConst(consts, TWO_KIND));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(kind, wideConst(consts, TWO_LEADS))) != -1)
            break;
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + q),
            _mm256_maddubs_epi16(_mm256_and_si256(x, wideConst(consts, PAIR_BITS)), wideConst(consts, PAIR_PLACES)));
    }
}

// The 128-bit form checks the characters itself (their first bytes C2-DF,
// the others continuation bytes), as the three-byte one does.
[[gnu::target("ssse3")]] inline void decodeTwoByteRun(const uint8_t* text, std::size_t length, std::size_t checked,
                                                      uint8_t* out, std::size_t& p, std::size_t& q,
                                                      const Utf8Consts* consts)
{
    std::size_t last = 0;
    if (!runBound(length, checked, 16, 16, &last))
        return;
    for (; p <= last; p += 16, q += 16) {
        hideFromCompiler(consts);
        const __m128i x = load16(text + p);
        const __m128i kind = _mm_cmpgt_epi8(narrowConst(consts, PAIR_BELOW),
                                            _mm_sub_epi8(x, narrowConst(consts, PAIR_OFFSET)));
        if (_mm_movemask_epi8(kind) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q),
                         _mm_maddubs_epi16(_mm_and_si128(x, narrowConst(consts, PAIR_BITS)),
                                           narrowConst(consts, PAIR_PLACES)));
    }
}

// Decodes the characters of a step's shape (taken: its bytes, the mark
// cleared) from the step's sixteen bytes b, and moves p and q past them.
[[gnu::target("ssse3"), gnu::always_inline]] inline void decodeShape(__m128i b, unsigned shape, std::size_t taken,
                                                                     uint8_t* out, std::size_t& p, std::size_t& q,
                                                                     const Utf8Consts* consts,
                                                                     const Utf8Steps* steps)
{
    const Utf8Shuffles& shuffle = utf8Shuffles(steps, shape);
    const __m128i low = _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.low)));
    const __m128i lead = _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.lead)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), unitsOf(low, lead, consts));
    p += taken;
    q += 2 * std::size_t{utf8Sizes(steps, shape).units};
}

// Steps over characters of one or two bytes while each step's sixteen
// bytes and the one after them hold only those, not all ASCII (which the
// widening takes): the bytes checked by the step itself, ahead of the
// check (each lead byte C2-DF with a continuation byte after it, each
// continuation byte after such a lead), runs of two-byte characters by
// their own steps. Leaves p at a character's start.
[[gnu::target("ssse3"), gnu::always_inline]] inline void decodeShortCharacters(const uint8_t* text,
                                                                               std::size_t length, uint8_t* out,
                                                                               std::size_t& p, std::size_t& q,
                                                                               const Utf8Consts* consts,
                                                                               const Utf8Steps* steps)
{
    if (length < 17)
        return;
    const std::size_t last = length - 17;
    while (p <= last) {
        const __m128i b = load16(text + p);
        const unsigned conts = continuationsOf(load16(text + p + 1), consts);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(b));
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpgt_epi8(narrowConst(consts, LEAD_BELOW), _mm_sub_epi8(b, narrowConst(consts, LEAD_OFFSET)))));
        // Where each lead is followed by a continuation byte and only there,
        // leads and the bytes after them are apart, and they must make every
        // byte from 80 up.
        if (high == 0 || conts != leads || ((3 * leads ^ high) & 0xFFFF) != 0)
            break;
        const unsigned shape = utf8Shape(steps, conts);
        std::size_t taken = utf8Sizes(steps, shape).taken;
        if ((taken & kRunMark) != 0) {
            const std::size_t before = p;
            decodeTwoByteRun(text, length, length, out, p, q, consts);
            if (p != before)
                continue;
            taken &= ~std::size_t{kRunMark};
        }
        decodeShape(b, shape, taken, out, p, q, consts, steps);
    }
}

using Utf8Run = void (*)(const uint8_t*, std::size_t, std::size_t, uint8_t*, std::size_t&, std::size_t&,
                         const Utf8Consts*);
using Utf8FourRun = void (*)(const uint8_t*, std::size_t, uint8_t*, std::size_t&, std::size_t&, const Utf8Consts*);

// Decodes from i on while the text is well formed, checked ahead of the
// steps that decode it; ASCII blocks widened at once, runs of three- or
// two-byte characters by steps of their own. Leaves i and o at a
// character's start; answers how far the scalar loop should take the text
// before the vectors try again (past the start of a block the check
// refused), or i when the text's last bytes are left to it. Compiled for
// each vector unit it runs on (the wider one's encoding saves the register
// copies); selfChecked where the runs check their own characters and text
// of one- and two-byte characters is taken before the check, whose blocks
// cost twice as much with the narrower unit.
template <Utf8Check check, Utf8Run threeByteRun, Utf8Run twoByteRun, Utf8FourRun fourByteRun, bool selfChecked>
[[gnu::target("ssse3"), gnu::always_inline]] inline std::size_t decodeVectorBody(const uint8_t* text,
                                                                                 std::size_t length, uint8_t* out,
                                                                                 std::size_t& i, std::size_t& o)
{
    // (Read through a pointer the compiler does not see into, which would
    // otherwise build the constants in the loops instead of loading them.)
    const Utf8Consts* consts = &kUtf8Consts;
    hideFromCompiler(consts);
    const Utf8Steps* steps = &kUtf8Steps;
    hideFromCompiler(steps);
    std::size_t p = i;
    std::size_t q = o;
    // Bytes [p, checked) are well formed; c holds what the next block's
    // check needs of them.
    std::size_t checked = p;
    Utf8Checked c = {_mm_setzero_si128()};
    bool refused = false;
    // Past bytes that checked themselves (or were widened), the check goes
    // on where they end: a character's start, as good as the check's zeros.
    auto passChecked = [&]() {
        if (checked < p) {
            checked = p;
            c = {_mm_setzero_si128()};
        }
    };
    while (p + 16 <= length) {
        if (_mm_movemask_epi8(load16(text + p)) == 0) {
            const std::size_t ascii = baseWidenAscii(text + p, length - p, out + q);
            p += ascii;
            q += 2 * ascii;
            // (The check goes on where it stopped, if ahead.)
            passChecked();
            continue;
        }
        // With the 128-bit unit, text of one- and two-byte characters
        // checks itself as it is decoded, which costs less than the check
        // (not tried at a longer character's first byte).
        if constexpr (selfChecked) {
            if (!refused && checked < p + 64 && text[p] < 0xE0) {
                const std::size_t before = p;
                decodeShortCharacters(text, length, out, p, q, consts, steps);
                if (p != before) {
                    passChecked();
                    continue;
                }
            }
        }
        // Checked well ahead of the steps, so that they go on long between
        // the check's turns (a run's step takes up to 48 bytes).
        if (!refused && checked < p + 64)
            checked = check(text, length, checked, p + 1024, c, consts, &refused);
        // A step takes whole characters of its sixteen bytes, each with the
        // byte after it checked, and reads seventeen.
        if (p + 17 > checked)
            break;
        const std::size_t limit = checked - 17 < length - 17 ? checked - 17 : length - 17;
        do {
            const __m128i b = load16(text + p);
            const unsigned shape = utf8Shape(steps, continuationsOf(load16(text + p + 1), consts));
            std::size_t taken = utf8Sizes(steps, shape).taken;
            if (static_cast<int8_t>(taken) <= 0) {
                if (taken == 0) {
                    // A four-byte character first: its surrogate pair, or,
                    // where another follows, it and those after it (beyond
                    // the checked bytes where the check has refused
                    // nothing), then the check further on if the run went
                    // past the steps' bytes.
                    if (text[p + 4] < 0xF0) {
                        const uint32_t cp = codePointOfFour(b, consts);
                        putUnit(out + q, 0xD7C0 + (cp >> 10));
                        putUnit(out + q + 2, 0xDC00 | (cp & 0x3FF));
                        p += 4;
                        q += 4;
                        continue;
                    }
                    const std::size_t before = p;
                    fourByteRun(text, refused ? checked : length, out, p, q, consts);
                    if (p > limit) {
                        passChecked();
                        break;
                    }
                    if (p == before) [[unlikely]] {
                        // (Nothing taken: the run refuses what the check
                        // let through, which the scalar loop decides.)
                        refused = true;
                        checked = p;
                        break;
                    }
                    continue;
                }
                // The start of a run of three- or two-byte characters, then
                // the check further on (past the run where it checks itself
                // beyond the checked bytes).
                const std::size_t before = p;
                const std::size_t runChecked = selfChecked && !refused ? length : checked;
                // (A three-byte run's step takes eight characters with the
                // 128-bit unit, sixteen with the 256-bit one: tried where
                // the last of them starts as a three-byte one, so that words
                // of fewer characters cost no step that fails.)
                constexpr std::size_t threeRunBytes = selfChecked ? 24 : 48;
                if (utf8Sizes(steps, shape).units != 5)
                    twoByteRun(text, length, runChecked, out, p, q, consts);
                else if (length - p > threeRunBytes && (text[p + threeRunBytes - 3] & 0xF0) == 0xE0)
                    threeByteRun(text, length, runChecked, out, p, q, consts);
                if (p != before) {
                    passChecked();
                    break;
                }
                taken &= ~std::size_t{kRunMark};
            }
            decodeShape(b, shape, taken, out, p, q, consts, steps);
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
    return decodeVectorBody<checkUtf8, decodeThreeByteRun, decodeTwoByteRun, decodeFourByteRun, true>(text, length,
                                                                                                     out, i, o);
}

[[gnu::target("avx2")]] std::size_t decodeVectorWide(const uint8_t* text, std::size_t length, uint8_t* out,
                                                     std::size_t& i, std::size_t& o)
{
    return decodeVectorBody<checkUtf8Wide, decodeThreeByteRunWide, decodeTwoByteRunWide, decodeFourByteRunWide,
                            false>(text, length, out, i, o);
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
        // they refuse (at least a block, so that each turn moves on) and
        // over the last bytes (a step needs two blocks checked).
        while (i < length) {
            std::size_t until = i;
            if (length - i >= 32)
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
