// Code-page conversion of character data: copies and cuts by whole
// characters, UTF-16 byte orders, terminators, the full-length report,
// substitution warnings, long texts through the chunked path, and the
// connection-level buffers.
#include "base/conv/BaseCodePage.h"
#include "tests/unit/base/BaseConvTestUtil.h"

#include "vo/charset/VoCodePage.h"
#include "vo/VoObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using convtest::ConvTest;

// Runs the conversions through one converter cache per test. Both helpers overwrite buf, len and
// cut, so results have to be checked before the next call.
class BaseCodePage : public ConvTest {
protected:
    VoConverterCache cache;
    // Larger than any capacity the tests pass through the helpers; a bigger one would let a
    // conversion write past the end.
    char buf[64];
    std::size_t len = 0;
    bool cut = false;

    // Converts without a terminator, so the whole of cap is there for text.
    VoStatus plain(int32_t from, const std::string& s, int32_t to, std::size_t cap)
    {
        // Fills the buffer with a non-zero byte, so a terminator found later must have been
        // written by this call and not left by an earlier one.
        std::memset(buf, '#', sizeof buf);
        return baseConvertBetweenCodePages(from, s.data(), s.size(), to, buf, cap, &len, &cut, &cache);
    }
    // Here cap includes the terminator. With full set, len reports what the whole text needs;
    // otherwise it counts the bytes kept.
    VoStatus terminated(int32_t from, const std::string& s, int32_t to, std::size_t cap, bool full = false)
    {
        std::memset(buf, '#', sizeof buf);
        return baseConvertBetweenCodePagesTerminated(from, s.data(), s.size(), to, buf, cap, full, &len, &cut,
                                                     &cache);
    }
    // Spells out the bytes low half first whatever the host's own order: U+4E2D becomes 2D 4E.
    static std::string le(const std::u16string& s)
    {
        std::string out;
        for (char16_t u : s) {
            out.push_back(static_cast<char>(u & 0xff));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    }
    // The mirror of le(), high half first: U+4E2D becomes 4E 2D.
    static std::string be(const std::u16string& s)
    {
        std::string out;
        for (char16_t u : s) {
            out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xff));
        }
        return out;
    }
    // Goes by len, so zero bytes inside UTF-16 text are kept. It is valid only when len counts
    // bytes written, not after a cut conversion with full set, where len can exceed them.
    std::string got() const { return std::string(buf, len); }
};

TEST_F(BaseCodePage, CopiesAndCutsByWholeCharacters)
{
    struct Case {
        const char* what;
        int32_t from;
        std::string text;
        int32_t to;
        std::size_t cap;
        bool term;
        std::string expect;  // the bytes kept (terminator not included)
        bool truncated;
    };
    const std::string aE = "a\xc3\xa9";                   // a, e with acute: 3 bytes
    const std::string twoThree = "\xe2\x82\xac\xe2\x82\xac";  // two euro signs
    // The terminator comes off the capacity first, then only whole characters are kept. Two euro
    // signs into 6 leave 5 bytes, room for one sign of 3. In the surrogate case 6 less 2 leaves 4
    // bytes: "a" takes 2, and the pair needs 4, so both halves go although one would fit.
    const Case cases[] = {
        {"1252 abc into 2", VO_CP_WINDOWS_1252, "abc", VO_CP_WINDOWS_1252, 2, false, "ab", true},
        {"1252 abc terminated into 3", VO_CP_WINDOWS_1252, "abc", VO_CP_WINDOWS_1252, 3, true, "ab", true},
        {"utf-8 a+e-acute into 3", VO_CP_UTF8, aE, VO_CP_UTF8, 3, true, "a", true},
        {"utf-8 two 3-byte chars into 6", VO_CP_UTF8, twoThree, VO_CP_UTF8, 6, true, "\xe2\x82\xac", true},
        {"utf-8 whole fits", VO_CP_UTF8, aE, VO_CP_UTF8, 4, true, aE, false},
        {"surrogate pair dropped whole", VO_CP_UTF16LE, le(u"a\U0001F600"), VO_CP_UTF16LE, 6, true, le(u"a"), true},
        {"BE into LE terminated", VO_CP_UTF16BE, be(u"ab"), VO_CP_UTF16LE, 6, true, le(u"ab"), false},
        {"LE into BE cut", VO_CP_UTF16LE, le(u"abc"), VO_CP_UTF16BE, 4, false, be(u"ab"), true},
        {"utf-8 into LE", VO_CP_UTF8, aE, VO_CP_UTF16LE, 10, true, le(u"a\u00e9"), false},
        {"LE into utf-8", VO_CP_UTF16LE, le(u"a\u00e9\u4e2d"), VO_CP_UTF8, 10, true, "a\xc3\xa9\xe4\xb8\xad", false},
        {"LE into utf-8 cut before a 3-byte char", VO_CP_UTF16LE, le(u"a\u4e2d"), VO_CP_UTF8, 3, true, "a", true},
        {"utf-8 emoji into LE keeps the pair", VO_CP_UTF8, "\xf0\x9f\x98\x80", VO_CP_UTF16LE, 6, true,
         le(u"\U0001F600"), false},
        {"utf-8 emoji into LE room 1 unit", VO_CP_UTF8, "\xf0\x9f\x98\x80", VO_CP_UTF16LE, 4, true, "", true},
        {"1252 into utf-8", VO_CP_WINDOWS_1252, "caf\xe9", VO_CP_UTF8, 10, false, "caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        VoStatus st = c.term ? terminated(c.from, c.text, c.to, c.cap) : plain(c.from, c.text, c.to, c.cap);
        // Running out of room is not an error: the status stays VO_OK and only cut tells of the
        // loss.
        ASSERT_EQ(st, VO_OK) << c.what;
        EXPECT_EQ(got(), c.expect) << c.what;
        EXPECT_EQ(cut, c.truncated) << c.what;
        if (c.term) {
            // The terminator is as wide as one unit of the target code page, two bytes for UTF-16
            // and one otherwise.
            std::size_t w = (c.to == VO_CP_UTF16LE || c.to == VO_CP_UTF16BE) ? 2 : 1;
            for (std::size_t k = 0; k < w; ++k)
                EXPECT_EQ(buf[len + k], 0) << c.what << ": terminator";
        }
    }
}

TEST_F(BaseCodePage, FullLengthReportsWhatTheWholeTextNeeds)
{
    std::string src = le(u"0123456789");
    // Of the 4 bytes, 3 hold text and 1 the terminator, yet len is 10, the size of the whole text
    // in the target page without its terminator.
    ASSERT_EQ(terminated(VO_CP_UTF16LE, src, VO_CP_WINDOWS_1252, 4, true), VO_OK);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(len, 10u);
    EXPECT_TRUE(cut);
    // A capacity below the terminator writes what zeros fit and still measures.
    ASSERT_EQ(terminated(VO_CP_UTF16LE, src, VO_CP_UTF8, 0, true), VO_OK);
    EXPECT_EQ(len, 10u);
    // One byte cannot hold a UTF-16 terminator, so a single zero is written. The measure is
    // unaffected: 10 characters of 2 bytes make 20.
    ASSERT_EQ(terminated(VO_CP_UTF16LE, src, VO_CP_UTF16BE, 1, true), VO_OK);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(len, 20u);
    // Without the full report len falls back to the bytes kept: the only byte goes to the
    // terminator, which leaves 0.
    ASSERT_EQ(terminated(VO_CP_UTF16LE, src, VO_CP_UTF8, 1, false), VO_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(cut);
}

TEST_F(BaseCodePage, SubstitutionWarnsOnceAndUnknownCodePageFails)
{
    cache.setCallbackMode(VO_CONV_MODE_WARN);
    // U+4E2D has no place in Latin-1. Both occurrences are replaced by one byte each, so 4 bytes
    // come out, but the conversion posts a single warning.
    ASSERT_EQ(plain(VO_CP_UTF16LE, le(u"a\u4e2d\u4e2db"), VO_CP_ISO_8859_1, 10), VO_OK);
    EXPECT_EQ(len, 4u);
    auto d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, VO_MSG_CONV_CHANGED);
    EXPECT_TRUE(d[0].warning);

    EXPECT_EQ(plain(VO_CP_UTF16LE, le(u"abc"), 1999999, 10), VO_FAIL);
    d = diags();
    ASSERT_FALSE(d.empty());
    // Looks at the last entry, so the check holds whether or not the earlier warning is still
    // listed.
    EXPECT_EQ(d.back().message, VO_MSG_CONV_UNAVAILABLE);
}

// Texts longer than one pass through the converters arrive whole, and a pair
// split across two passes stays a pair.
TEST_F(BaseCodePage, LongTextsPassInChunks)
{
    std::u16string wide;
    // Mixes characters of 4, 2 and 1 UTF-8 bytes: 834 pairs, 833 accented letters and 833 plain
    // ones, 3334 UTF-16 units in all.
    for (int k = 0; k < 2500; ++k)
        wide += (k % 3 == 0) ? u"\U0001F600" : (k % 3 == 1 ? u"\u00e9" : u"z");
    std::string src = le(wide);
    // Three bytes per unit is the most UTF-8 can need, as a pair takes 4 bytes for its two units;
    // nothing may be cut here.
    std::vector<char> narrow(wide.size() * 3 + 1);
    std::size_t n = 0;
    bool c = false;
    ASSERT_EQ(baseConvertBetweenCodePages(VO_CP_UTF16LE, src.data(), src.size(), VO_CP_UTF8, narrow.data(),
                                          narrow.size(), &n, &c, &cache),
              VO_OK);
    EXPECT_FALSE(c);
    // Exactly the size of the source: a text that fills an unterminated buffer to the last byte
    // must not count as cut.
    std::vector<char> back(src.size());
    std::size_t m = 0;
    ASSERT_EQ(baseConvertBetweenCodePages(VO_CP_UTF8, narrow.data(), n, VO_CP_UTF16LE, back.data(), back.size(), &m,
                                          &c, &cache),
              VO_OK);
    EXPECT_FALSE(c);
    EXPECT_EQ(std::string(back.data(), m), src);
    std::size_t measured = 0;
    // Measuring has to agree with the real conversion, 5835 bytes for this text, or buffers sized
    // from it would be wrong.
    ASSERT_EQ(baseMeasureConversion(VO_CP_UTF16LE, src.data(), src.size(), VO_CP_UTF8, &measured, &cache), VO_OK);
    EXPECT_EQ(measured, n);
}

TEST_F(BaseCodePage, ConnectionBuffersEndInTheirTerminators)
{
    char16_t* wide = nullptr;
    std::size_t units = 0;
    // The 6 bytes are characters of 1, 2 and 3 bytes, hence 3 units; the count leaves out the
    // terminator at wide[3]. The buffer belongs to the caller and is released with ramFree.
    ASSERT_EQ(baseConvertToWide(VO_CP_UTF8, "a\xc3\xa9\xe2\x82\xac", 6, &wide, &units, &cache), VO_OK);
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[2], u'\u20ac');
    EXPECT_EQ(wide[3], 0);

    char* narrow = nullptr;
    std::size_t bytes = 0;
    // Length -1 reads up to the terminator, so this call relies on the zero checked just above.
    // The UTF-8 charset decides the output, not the code page beside it: in 1252 the text would be
    // 3 bytes, not 6.
    ASSERT_EQ(baseWideToClientCharset(BASE_CLIENT_CHARSET_UTF8, VO_CP_WINDOWS_1252, wide, -1, &narrow, &bytes,
                                      &cache),
              VO_OK);
    EXPECT_EQ(std::string(narrow, bytes), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(narrow[bytes], 0);
    ramFree(narrow);
    // With an explicit count of 3 units the text takes 6 bytes, and the terminator is two zero
    // bytes, at 6 and 7.
    ASSERT_EQ(baseWideToClientCharset(BASE_CLIENT_CHARSET_UTF16, 0, wide, 3, &narrow, &bytes, &cache), VO_OK);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(narrow[6], 0);
    EXPECT_EQ(narrow[7], 0);
    ramFree(narrow);
    ramFree(wide);

    // wide still holds the address freed above, so finding it null shows that a failed call resets
    // the output pointer and leaves the caller nothing to free.
    EXPECT_EQ(baseConvertToWide(1999999, "abc", 3, &wide, &units, &cache), VO_FAIL);
    EXPECT_EQ(wide, nullptr);
}

} // namespace
