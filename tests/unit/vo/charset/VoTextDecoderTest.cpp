// The piece-by-piece text decoder: characters cut between pieces (UTF-8
// sequences, UTF-16 bytes and surrogate pairs), sequences the code page
// cannot read replaced with the text around them kept and one warning per
// value, a converter that stops instead of replacing, and the failures.
#include "vo/charset/VoTextDecoder.h"

#include "vo/VoError.h"
#include "vo/charset/VoCodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t kShiftJis = 17;

// What a value's pieces became: the text, and whether a unit the sink got
// ended on a high surrogate before the value's end (a pair cut in two).
struct Decoded {
    VoStatus status = VO_OK;
    std::u16string text;
    bool pairCut = false;
};

Decoded decodePieces(VoTextDecoder& decoder, const std::vector<std::string>& pieces)
{
    Decoded out;
    decoder.beginValue();
    for (std::size_t i = 0; i < pieces.size() && out.status == VO_OK; ++i) {
        const bool last = i + 1 == pieces.size();
        out.status = decoder.decode(reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size(), last,
                                    [&](const char16_t* units, std::size_t n) {
                                        EXPECT_GT(n, 0u);
                                        out.text.append(units, n);
                                        const char16_t end = units[n - 1];
                                        if (end >= 0xD800 && end < 0xDC00 && !last)
                                            out.pairCut = true;
                                        return VO_OK;
                                    });
    }
    return out;
}

class TextDecoder : public ::testing::Test {
protected:
    // The warnings 2736 posted, and whether anything else was.
    int replacedWarnings()
    {
        int n = 0;
        for (uint32_t i = 0; i < list.list().count(); ++i) {
            VoError* e = list.list().element(i);
            EXPECT_TRUE(e->isWarning() && e->messageNumber() == 2736) << e->messageNumber();
            n += e->isWarning() && e->messageNumber() == 2736 && e->sqlStateId() == 2 ? 1 : 0;
        }
        return n;
    }

    VoErrorListScope list{8};
};

TEST_F(TextDecoder, PiecesDecodeAsOneStream)
{
    const std::string a2046(2046, 'a');
    const struct Case {
        const char* name;
        int32_t codePage;
        std::vector<std::string> pieces;
        std::u16string text;
        bool replaced;
    } cases[] = {
        {"utf-8 sequence cut between pieces", VO_CP_UTF8, {"caf\xC3", "\xA9 ok"}, u"caf\u00E9 ok", false},
        {"utf-8 four bytes over three pieces", VO_CP_UTF8, {"\xF0\x9F", "\x98", "\x80!"}, u"\U0001F600!", false},
        {"surrogate pair at the edge of a full buffer", VO_CP_UTF8, {a2046 + "\xF0\x9F\x98\x80" + "z"},
         std::u16string(2046, u'a') + u"\U0001F600z", false},
        {"invalid byte in the middle of a piece", VO_CP_UTF8, {"ab\xFF" "cd", "ef"}, u"ab\uFFFDcdef", true},
        {"two bad bytes, one warning", VO_CP_UTF8, {"a\xFF", "b\x80" "c"}, u"a\uFFFDb\uFFFDc", true},
        {"sequence broken by the next piece", VO_CP_UTF8, {"ab\xE3\x81", "Acd"}, u"ab\uFFFDAcd", true},
        {"sequence cut at the value's end", VO_CP_UTF8, {"ab", "\xE2\x82"}, u"ab\uFFFD", true},
        {"the code page's own substitute", kShiftJis, {"ab\x81\x20" "cd"}, u"ab\u001A cd", true},
        {"long piece with a bad byte", VO_CP_UTF8, {std::string(3000, 'x') + "\xFF" + std::string(3000, 'y')},
         std::u16string(3000, u'x') + u"\uFFFD" + std::u16string(3000, u'y'), true},
        {"utf-16le odd byte across pieces", VO_CP_UTF16LE, {"a", std::string("\0b", 2), std::string("\0", 1)},
         u"ab", false},
        {"utf-16le pair across pieces", VO_CP_UTF16LE, {"\x3D\xD8", std::string("\x00\xDE!\0", 4)},
         u"\U0001F600!", false},
        {"utf-16be odd byte across pieces", VO_CP_UTF16BE, {std::string("\0", 1), std::string("a\0b", 3)}, u"ab",
         false},
        {"utf-16 taken as little-endian", VO_CP_UTF16, {std::string("a\0", 2)}, u"a", false},
        {"utf-16le odd byte at the value's end", VO_CP_UTF16LE, {std::string("a\0", 2), "b"}, u"a", true},
        {"lone high surrogate at the value's end", VO_CP_UTF16LE, {"a", std::string("\0\x3D\xD8", 3)},
         u"a\xD83D", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.list().clear();
        VoTextDecoder decoder;
        ASSERT_EQ(decoder.open(c.codePage), VO_OK);
        const Decoded d = decodePieces(decoder, c.pieces);
        EXPECT_EQ(d.status, VO_OK);
        EXPECT_TRUE(d.text == c.text);
        EXPECT_FALSE(d.pairCut);
        EXPECT_EQ(decoder.replaced(), c.replaced);
        EXPECT_EQ(replacedWarnings(), c.replaced ? 1 : 0);
    }
}

// A converter whose callback stops at what it cannot read (as another
// owner might set one up) leaves the replacement to the decoder, which goes
// on with the rest of the piece; the outcome is the replacing callback's.
TEST_F(TextDecoder, AStoppingConverterLosesNothingAfterTheSequence)
{
    const struct Case {
        std::vector<std::string> pieces;
        std::u16string text;
    } cases[] = {
        {{"ab\xFF" "cd", "ef"}, u"ab\uFFFDcdef"},
        {{"a\xFF\xFF" "b"}, u"a\uFFFD\uFFFDb"},
        {{"ab\xE3\x81", "Acd"}, u"ab\uFFFDAcd"},
        {{std::string(3000, 'x') + "\xFF" + std::string(3000, 'y')},
         std::u16string(3000, u'x') + u"\uFFFD" + std::u16string(3000, u'y')},
    };
    VoTextDecoder decoder;
    ASSERT_EQ(decoder.open(VO_CP_UTF8), VO_OK);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(decoder.converter(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    for (const Case& c : cases) {
        list.list().clear();
        const Decoded d = decodePieces(decoder, c.pieces);
        EXPECT_EQ(d.status, VO_OK);
        EXPECT_TRUE(d.text == c.text) << c.pieces[0].size();
        EXPECT_EQ(replacedWarnings(), 1);
    }
    // What it cannot take as a replacement fails the value: a sequence cut
    // at the value's end is no character it could name.
    list.list().clear();
    const Decoded cut = decodePieces(decoder, {"ab\xE2\x82"});
    EXPECT_EQ(cut.status, VO_FAIL);
    ASSERT_EQ(list.list().count(), 1u);
    EXPECT_FALSE(list.list().element(0)->isWarning());
    EXPECT_EQ(list.list().element(0)->messageNumber(), 2737);
}

TEST_F(TextDecoder, AValueStartsCleanAfterOneLeftUnfinished)
{
    VoTextDecoder decoder;
    ASSERT_EQ(decoder.open(VO_CP_UTF8), VO_OK);
    std::u16string text;
    auto sink = [&](const char16_t* u, std::size_t n) {
        text.append(u, n);
        return VO_OK;
    };
    // The value before ended on a lead byte (its reader gave up on it): the
    // next value's first byte does not complete that character.
    const uint8_t cut[] = {'a', 0xC3};
    ASSERT_EQ(decoder.decode(cut, sizeof cut, false, sink), VO_OK);
    decoder.beginValue();
    text.clear();
    const uint8_t next[] = {0xA9, 'b'};
    ASSERT_EQ(decoder.decode(next, sizeof next, true, sink), VO_OK);
    EXPECT_TRUE(text == u"\uFFFDb");
    EXPECT_EQ(replacedWarnings(), 1);

    // A UTF-16 odd byte or high surrogate does not carry into the next value.
    VoTextDecoder wide;
    ASSERT_EQ(wide.open(VO_CP_UTF16LE), VO_OK);
    const uint8_t half[] = {'x', 0, 0x3D, 0xD8, 'y'};
    text.clear();
    ASSERT_EQ(wide.decode(half, sizeof half, false, sink), VO_OK);
    wide.beginValue();
    const uint8_t z[] = {'z', 0};
    ASSERT_EQ(wide.decode(z, sizeof z, true, sink), VO_OK);
    EXPECT_TRUE(text == u"xz");
}

// The export learns that a value ended after its last piece: an end with no
// bytes finishes what the pieces left.
TEST_F(TextDecoder, AnEndWithoutBytesFinishesTheValue)
{
    const struct Case {
        int32_t codePage;
        std::string piece;
        std::u16string text;
        bool replaced;
    } cases[] = {
        {VO_CP_UTF8, "ab\xE2\x82", u"ab\uFFFD", true},
        {VO_CP_UTF16LE, std::string("a\0\x3D\xD8", 4), u"a\xD83D", false},
        {VO_CP_UTF16BE, std::string("\0a\0", 3), u"a", true},
    };
    for (const Case& c : cases) {
        list.list().clear();
        VoTextDecoder decoder;
        ASSERT_EQ(decoder.open(c.codePage), VO_OK);
        std::u16string text;
        auto sink = [&](const char16_t* u, std::size_t n) {
            text.append(u, n);
            return VO_OK;
        };
        ASSERT_EQ(decoder.decode(reinterpret_cast<const uint8_t*>(c.piece.data()), c.piece.size(), false, sink),
                  VO_OK);
        ASSERT_EQ(decoder.decode(nullptr, 0, true, sink), VO_OK);
        EXPECT_TRUE(text == c.text) << c.codePage;
        EXPECT_EQ(replacedWarnings(), c.replaced ? 1 : 0) << c.codePage;
    }
}

TEST_F(TextDecoder, FailuresAreReported)
{
    // A sink that fails ends the decoding at once.
    VoTextDecoder decoder;
    ASSERT_EQ(decoder.open(VO_CP_UTF8), VO_OK);
    const std::string many(5000, 'q');
    int calls = 0;
    EXPECT_EQ(decoder.decode(reinterpret_cast<const uint8_t*>(many.data()), many.size(), true,
                             [&](const char16_t*, std::size_t) {
                                 ++calls;
                                 return VO_FAIL;
                             }),
              VO_FAIL);
    EXPECT_EQ(calls, 1);

    // A code page without a converter: error 2739 and a closed decoder,
    // which refuses to decode.
    VoTextDecoder none;
    EXPECT_EQ(none.open(VO_CP_UNKNOWN), VO_FAIL);
    EXPECT_FALSE(none.isOpen());
    ASSERT_GE(list.list().count(), 1u);
    EXPECT_EQ(list.list().element(list.list().count() - 1)->messageNumber(), 2739);
    list.list().clear();
    const uint8_t b = 'a';
    EXPECT_EQ(none.decode(&b, 1, true, [](const char16_t*, std::size_t) { return VO_OK; }), VO_FAIL);
    ASSERT_EQ(list.list().count(), 1u);
    EXPECT_FALSE(list.list().element(0)->isWarning());
}

} // namespace
