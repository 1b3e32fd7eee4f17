// The UTF-8 decoder, each of its ways, against the converter it stands in
// front of: every sequence length and ill-formed form at every offset
// around the vector blocks, a seeded sweep of random text, and the
// converted text read back in pieces.
#include "base/conv/BaseConvToC.h"
#include "base/conv/BaseNumeric.h"
#include "base/conv/BaseUtf16.h"
#include "tests/unit/base/BaseConvTestUtil.h"
#include "vo/charset/VoCodePage.h"
#include "vo/charset/VoConverterCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Decoded {
    std::size_t taken = 0;
    std::string units;  // UTF-16LE bytes
};

Decoded decode(const std::string& text, BaseUtf8Way way)
{
    // Room for two bytes a byte, and a guard behind it that must stay; the
    // text in a buffer of its own size, so that a read past it is caught.
    std::vector<uint8_t> out(2 * text.size() + 16, 0xA5);
    std::size_t written = 0;
    const std::vector<uint8_t> t(text.begin(), text.end());
    Decoded d;
    d.taken = baseDecodeUtf8(t.data(), t.size(), out.data(), &written, way);
    d.units.assign(reinterpret_cast<const char*>(out.data()), written);
    for (std::size_t k = 2 * text.size(); k < out.size(); ++k)
        EXPECT_EQ(out[k], 0xA5) << "written past the room at " << k;
    return d;
}

// The text decoded by the scalar loop, after checking that each vector way
// takes the same bytes and gives the same units.
Decoded decodeEveryWay(const std::string& text)
{
    const Decoded s = decode(text, BaseUtf8Way::scalar);
    for (BaseUtf8Way way : {BaseUtf8Way::shuffles, BaseUtf8Way::wideShuffles, BaseUtf8Way::best}) {
        const Decoded v = decode(text, way);
        EXPECT_EQ(v.taken, s.taken) << "way " << static_cast<int>(way);
        EXPECT_EQ(v.units, s.units) << "way " << static_cast<int>(way);
    }
    return s;
}

class BaseUtf16 : public convtest::ConvTest {
protected:
    // The converter's UTF-16LE for the whole text (substitutions included).
    std::string converted(const std::string& text)
    {
        std::vector<char> whole(4 * text.size() + 4);
        std::size_t n = 0;
        bool cut = false;
        EXPECT_EQ(VO_OK, hook.convertText(VO_CP_UTF8, text.data(), text.size(), VO_CP_UTF16LE, whole.data(),
                                          whole.size(), &n, &cut));
        EXPECT_FALSE(cut);
        return std::string(whole.data(), n);
    }

    // The text as SQL_C_WCHAR in pieces of a buffer of room bytes (the
    // offset moving by the data each piece gave, as SQLGetData moves it),
    // the pieces joined; the first piece decodes, the rest come from the
    // converted text it kept.
    std::string inPieces(const std::string& text, SQLLEN room)
    {
        ctx.resetCache();
        ctx.getDataOffset = 0;
        ctx.hook = &hook;
        ctx.wideCodePage = VO_CP_UTF16LE;
        std::string got;
        for (int guard = 0; guard < 100000; ++guard) {
            std::vector<char> buf(static_cast<std::size_t>(room) + 2, '#');
            SQLLEN len = -99;
            BaseOutString out(buf.data(), room, &len, nullptr);
            out.setTerminatorWidth(2);
            EXPECT_EQ(VO_OK, baseConvertToC(ctx, SQL_VARCHAR, 0, 0, false, SQL_C_WCHAR, out, text.data(), text.size(),
                                            BASE_VC_CHAR, VO_CP_UTF8, nullptr));
            const SQLLEN data = (room - 2) & ~SQLLEN{1};
            const SQLLEN piece = len < data ? len : data;
            got.append(buf.data(), static_cast<std::size_t>(piece));
            EXPECT_EQ(buf[static_cast<std::size_t>(piece)], 0);
            EXPECT_EQ(buf[static_cast<std::size_t>(piece) + 1], 0);
            ctx.getDataOffset += piece;
            if (len <= data)
                break;
        }
        return got;
    }

    BaseToCContext ctx;
    VoConverterCache cache;
    BaseCacheCodePageHook hook{&cache};
};

// Whole characters of one to three bytes filling exactly n bytes: ASCII
// alone (random null), or characters of every length drawn at random.
std::string filler(std::size_t n, std::mt19937* random)
{
    static const char* const kChars[] = {"a", "\xc3\xa9", "b", "\xe2\x82\xac", "\xd0\xb6", "c", "\xe4\xb8\xad"};
    std::string s;
    while (random != nullptr && s.size() < n) {
        const std::string c = kChars[(*random)() % 7];
        s += s.size() + c.size() <= n ? c : "x";
    }
    s.resize(n, 'x');
    return s;
}

// A run of one character (two, three or four bytes) filling n bytes, ASCII
// first for the bytes a whole character leaves.
std::string run(std::size_t n, const std::string& character)
{
    std::string s(n % character.size(), 'x');
    while (s.size() < n)
        s += character;
    return s;
}

constexpr std::size_t all = std::string::npos;

// Every sequence length at its bounds and every ill-formed form.
struct Probe {
    const char* bytes;
    std::size_t good;   // its bytes before the first ill-formed one (all: none)
    bool atEnd;         // a sequence the end cuts: nothing after it
};
const Probe kProbes[] = {
    // The bounds of every length: U+0080, U+07FF, U+0800, U+D7FF,
    // U+E000, U+FFFF, U+10000, U+10FFFF.
    {"\xc2\x80", all, false}, {"\xdf\xbf", all, false}, {"\xe0\xa0\x80", all, false},
    {"\xed\x9f\xbf", all, false}, {"\xee\x80\x80", all, false}, {"\xef\xbf\xbf", all, false},
    {"\xf0\x90\x80\x80", all, false}, {"\xf4\x8f\xbf\xbf", all, false},
    // Overlong forms, encoded surrogates, past U+10FFFF, bytes no
    // sequence has, stray and missing continuation bytes.
    {"\xc0\x80", 0, false}, {"\xc1\xbf", 0, false}, {"\xc0" "a", 0, false}, {"\xc1" "a", 0, false},
    {"\xe0\x80\x80", 0, false},
    {"\xe0\x9f\xbf", 0, false}, {"\xf0\x8f\xbf\xbf", 0, false}, {"\xed\xa0\x80", 0, false},
    {"\xed\xbf\xbf", 0, false}, {"\xf4\x90\x80\x80", 0, false}, {"\xf5\x80\x80\x80", 0, false},
    {"\xf8\x88\x80\x80\x80", 0, false}, {"\xfe", 0, false}, {"\xff", 0, false},
    {"\x80", 0, false}, {"\xbf\xbf", 0, false}, {"\xc3\xa9\xa9", 2, false},
    {"\xe4\xb8" "a", 0, false}, {"\xc3\xc3\xa9", 0, false}, {"\xf0\x9f\x98" "a", 0, false},
    {"\xe4\xb8\xad\x80", 3, false},
    // A two-byte lead before a byte that is neither a continuation nor a
    // lead; the lowest three-byte lead cut after one continuation byte.
    {"\xc3\xc0" "a", 0, false}, {"\xe0\xa0" "a", 0, false},
    // A four-byte character cut by the first byte of another character
    // after one or three of its bytes.
    {"\xf0\xe4\xb8\xad", 0, false}, {"\xf0\x9f\x98\xc3\xa9", 0, false},
    // Cut by the end of the value.
    {"\xc3", 0, true}, {"\xe4\xb8", 0, true}, {"\xf0\x9f\x98", 0, true}, {"\xf0", 0, true},
};

// A sequence put at every offset from 0 to 40 (the vector blocks are 16
// and 32 bytes, the decoding window 16) after ASCII and after random text
// of other characters (so that the decoding steps fall at every place
// around it), with such text after it, and at every offset to 100 inside
// runs of one character: the vectors and the scalar loop take the same
// bytes and give the same units, the decoder stops exactly where the text
// stops being well formed, and the text converted through the decoder and
// the converter behind it is the converter's own conversion of the whole.
TEST_F(BaseUtf16, EverySequenceAtEveryOffsetAroundTheVectorBlocks)
{
    // Runs of three-, two- and four-byte characters before and after the
    // probe, their steps (48, 32 and 32 bytes) ending at every place around
    // it, and with ASCII of random length before them, at every place
    // around the blocks of the check.
    const std::string runs[] = {"\xe4\xb8\xad", "\xd0\xb6", "\xf0\x9f\x98\x80"};
    for (const Probe& p : kProbes) {
        const std::string probe = p.bytes;
        std::mt19937 random(79000);
        for (int variant = 0; variant < 14; ++variant) {
            const bool inRun = variant >= 8;
            for (std::size_t at = 0; at <= (inRun ? 100 : 40); ++at) {
                const std::string& character = runs[inRun ? (variant - 8) % 3 : 0];
                const std::string before =
                    inRun ? (variant >= 11 ? filler(random() % 16, nullptr) : "") + run(at, character)
                          : filler(at, variant == 0 ? nullptr : &random);
                const std::string after = inRun ? run(100, character) : filler(40, &random);
                const std::string text = before + probe + (p.atEnd ? "" : after);
                SCOPED_TRACE(testing::PrintToString(text) + " probe at " + std::to_string(at));
                EXPECT_EQ(decodeEveryWay(text).taken, p.good == all ? text.size() : before.size() + p.good);
                const std::string whole = converted(text);
                EXPECT_EQ(inPieces(text, 4096), whole);
                // Pieces that end one unit into the probe's characters (a
                // surrogate pair cut between two pieces).
                const auto cut = static_cast<SQLLEN>(decodeEveryWay(before).units.size()) + 2;
                EXPECT_EQ(inPieces(text, cut + 2), whole);
            }
        }
    }
}

// An ill-formed sequence at every place in runs of three-, two- and four-byte
// characters and in random text of one- to three-byte ones, long enough
// that the check stops ahead of them at its own pace, not only at a
// refused block, shifted against the check's blocks by other characters
// before them: every way stops exactly at the sequence (no step takes a
// byte the check has not seen).
TEST(BaseUtf16Runs, IllFormedSequenceAtEveryPlaceInLongRuns)
{
    const std::string three = "\xe4\xb8\xad";
    const std::string two = "\xd0\xb6";
    const std::string four = "\xf0\x9f\x98\x80";
    std::mt19937 random(79002);
    // (No character: random text of one to three bytes.)
    const std::pair<std::string, std::string> kinds[] = {
        {three, two}, {two, three}, {"", three}, {four, three}, {four, two}};
    for (const auto& [character, other] : kinds) {
        // The character cut short, and a stray continuation byte.
        const std::string cut = character.empty() ? three : character;
        const std::string probes[] = {cut.substr(0, cut.size() - 1) + "a", "\x80"};
        for (const std::string& probe : probes) {
            for (std::size_t shift = 0; shift < 32; ++shift) {
                const std::string before = run(shift, other);
                for (std::size_t at = 0; at < 320; ++at) {
                    const std::string text = before + (character.empty() ? filler(at, &random) : run(at, character)) +
                                             probe + run(30, cut);
                    SCOPED_TRACE(std::to_string(shift) + " bytes before a run of " + std::to_string(at));
                    ASSERT_EQ(decodeEveryWay(text).taken, shift + at);
                }
            }
        }
    }
}

// Each sequence at every place from 1,000 to 1,100 bytes into runs of
// three-, two- and four-byte characters and into words of two-, three-
// and four-byte ones between blanks: past the bytes the vectors check
// ahead of the decoding, where runs of four-byte characters check the text
// themselves, and runs and steps of one- and two-byte characters do with
// the 128-bit unit. Every way stops exactly where the text stops being
// well formed, with the scalar loop's units.
TEST(BaseUtf16Runs, EverySequencePastTheCheckedBytes)
{
    const std::string three = "\xe4\xb8\xad";
    const std::string two = "\xd0\xb6";
    const std::string four = "\xf0\x9f\x98\x80";
    // A run from the start, or after a character of the other length (the
    // check taking the text first), and words that never make a run.
    const std::pair<std::string, std::string> kinds[] = {
        {"", three}, {"", two}, {three, two}, {two, three}, {"", four}, {two, four},
        {"", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "},
        {"", "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94 \xec\x84\xb8\xea\xb3\x84 "},
        {"", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 "
             "\xe0\xa4\xa6\xe0\xa5\x81\xe0\xa4\xa8\xe0\xa4\xbf\xe0\xa4\xaf\xe0\xa4\xbe "},
        {"", "\xf0\x9f\x98\x80\xf0\x9f\x8e\x89\xf0\x9f\x91\x8d "},
        {"", "ok \xf0\x9f\x98\x80 see you \xf4\x8f\xbf\xbd at nine "}};
    for (const Probe& p : kProbes) {
        for (const auto& [first, character] : kinds) {
            for (std::size_t at = 1000; at < 1100; ++at) {
                const std::string before = first + run(at - first.size(), character);
                const std::string text = before + p.bytes + (p.atEnd ? "" : run(200, character));
                SCOPED_TRACE(testing::PrintToString(p.bytes) + " after " + std::to_string(at) + " bytes");
                ASSERT_EQ(decodeEveryWay(text).taken, p.good == all ? text.size() : before.size() + p.good);
            }
        }
    }
}

// ASCII runs around the widening's steps (16, 128 and 256 bytes), whole
// and with another character at their end or just inside it.
TEST_F(BaseUtf16, AsciiRunsAroundEveryWideningStep)
{
    for (std::size_t n : {15u, 16u, 17u, 127u, 128u, 129u, 255u, 256u, 257u, 383u, 384u, 511u, 512u, 513u, 700u}) {
        for (std::size_t other : {n, n - 1, n - 3, n / 2}) {
            std::string text;
            for (std::size_t k = 0; k < n; ++k)
                text += static_cast<char>('a' + k % 26);
            if (other < n)
                text.replace(other, 1, "\xc3\xa9");
            SCOPED_TRACE(std::to_string(n) + " bytes, another character at " + std::to_string(other));
            EXPECT_EQ(decodeEveryWay(text).taken, text.size());
            EXPECT_EQ(inPieces(text, 1 << 16), converted(text));
        }
    }
}

// Random text of every kind of character, now and then an ill-formed
// sequence, from a fixed seed: decoded alike by the vectors and the scalar
// loop, converted as the converter converts it, and the same when read in
// pieces of random sizes (surrogate pairs and characters cut between
// pieces).
TEST_F(BaseUtf16, SeededSweepAgreesWithTheConverter)
{
    std::mt19937 random(79001);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto encode = [](uint32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | cp >> 12);
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | cp >> 18);
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    };
    // Each round draws from one mix: everything (ill-formed sequences
    // included), no ill-formed ones, characters of one to three bytes only
    // (the vectors' whole way), and those with one ill-formed sequence
    // among them.
    int mix = 0;
    auto character = [&]() -> std::string {
        uint32_t kind = pick(10);
        while ((mix >= 1 && kind == 9) || (mix >= 2 && kind == 7))
            kind = pick(10);
        switch (kind) {
        case 0: case 1: case 2: return encode(0x20 + pick(0x5F));
        case 3: return std::string(pick(40), 'a' + static_cast<char>(pick(26)));
        case 4: case 5: return encode(0x80 + pick(0x780));
        case 6: {
            uint32_t cp = 0x800 + pick(0xF800);
            if (cp >= 0xD800 && cp < 0xE000)
                cp -= 0x800;
            return encode(cp);
        }
        case 7: return encode(0x10000 + pick(0x100000));
        case 8: {
            static const uint32_t kBounds[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFFFF,
                                               0x10000, 0x3FFFF, 0x40000, 0x10FFFF};
            return encode(kBounds[pick(13)]);
        }
        case 9: {
            if (pick(4) != 0)
                return encode(0x4E00 + pick(0x5000));
            // Ill-formed: a random byte from 0x80 up, or a well-formed
            // sequence cut short.
            if (pick(2) == 0)
                return std::string(1, static_cast<char>(0x80 + pick(0x80)));
            const std::string c = encode(0x80 + pick(0x10FF00));
            return c.substr(0, c.size() > 1 ? 1 + pick(static_cast<uint32_t>(c.size() - 1)) : 1);
        }
        default:
            return std::string();
        }
    };
    // Decoded alike every way, converted as the converter does, and read in
    // pieces of random sizes now and then.
    auto agrees = [&](const std::string& text, bool inSmallPieces) {
        SCOPED_TRACE(testing::PrintToString(text));
        decodeEveryWay(text);
        ASSERT_FALSE(HasFailure());
        const std::string whole = converted(text);
        ASSERT_EQ(inPieces(text, 1 << 20), whole);
        if (inSmallPieces) {
            ASSERT_EQ(inPieces(text, 4 + 2 * static_cast<SQLLEN>(pick(20))), whole);
        }
    };
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        mix = round % 4;
        std::string text;
        const uint32_t chars = pick(120);
        const uint32_t bad = mix == 3 ? pick(chars + 1) : chars + 1;
        for (uint32_t k = 0; k <= chars; ++k) {
            if (k == bad) {
                mix = 0;
                std::string c;
                while (c.empty() || (static_cast<uint8_t>(c[0]) < 0x80 && c.size() < 5))
                    c = character();
                text += c;
                mix = 3;
            }
            if (k < chars)
                text += character();
        }
        agrees(text, round % 10 == 0);
    }
    // Runs of up to 60 characters of one length between ASCII of every
    // length up to five (so that the runs fall at every alignment): three-
    // byte characters, two-byte ones, and four-byte ones among three-byte
    // ones; every second text with an ill-formed sequence after a run.
    static const char* const kIllFormed[] = {"\x80", "\xe4\xb8", "\xe0\x80\x80", "\xed\xa0\x80",
                                             "\xc3" "a", "\xf4\x90\x80\x80", "\xf0\x9f\x98"};
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        const int length = 3 - round % 3;
        std::string text;
        const uint32_t runs = 1 + pick(8);
        const uint32_t bad = round % 2 == 0 ? pick(runs) : runs;
        for (uint32_t k = 0; k < runs; ++k) {
            text += std::string(pick(6), static_cast<char>('a' + pick(26)));
            for (uint32_t n = pick(61); n > 0; --n) {
                if (length == 3)
                    text += encode(pick(2) == 0 ? 0x800 + pick(0xD000) : 0xE000 + pick(0x2000));
                else if (length == 2)
                    text += encode(0x80 + pick(0x780));
                else
                    text += encode(pick(3) == 0 ? 0x4E00 + pick(0x5000) : 0x10000 + pick(0x100000));
            }
            if (k == bad)
                text += kIllFormed[pick(7)];
        }
        agrees(text, round % 10 == 0);
    }
}

} // namespace
