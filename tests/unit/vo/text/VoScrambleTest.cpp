// The password scrambler: round trips of every mode and length, key texts,
// the one-unit and odd-length cases, the stored hexadecimal form, and
// stored passwords under the built-in key and under a key text.
#include "vo/text/VoScramble.h"
#include "vo/VoError.h"
#include "vo/text/VoNumber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string sample(std::size_t n)
{
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(u'a' + i * 7 % 26 + (i % 3 == 0 ? 0x400 : 0)));
    return s;
}

TEST(Scramble, RoundTripsEveryModeAndLength)
{
    const char16_t* keys[] = {nullptr, u"ab", u"a long key text beyond fourteen units"};
    for (uint16_t mode : {1, 2, 3}) {
        for (const char16_t* key : keys) {
            for (std::size_t n = 0; n <= 9; ++n) {
                std::u16string text = sample(n);
                text += u"\r\n";   // line ends inside the units too
                std::u16string work = text;
                cryptScramble(work.data(), work.size(), mode, key);
                if (mode == 3) {
                    EXPECT_NE(work, text) << "mode 3 must change the text, n=" << n;
                }
                cryptUnscramble(work.data(), work.size(), mode, key);
                EXPECT_EQ(work, text) << "mode " << mode << " n " << n;
            }
        }
    }
}

TEST(Scramble, ModesInDetail)
{
    std::u16string t = u"a\r\nb";
    cryptScramble(t.data(), t.size(), VO_CRYPT_INVERT_TEXT, nullptr);
    EXPECT_EQ(t, (std::u16string{static_cast<char16_t>(~u'a'), u'\r', u'\n', static_cast<char16_t>(~u'b')}));
    t = u"a\r";
    cryptScramble(t.data(), t.size(), VO_CRYPT_INVERT, nullptr);
    EXPECT_EQ(t, (std::u16string{static_cast<char16_t>(~u'a'), static_cast<char16_t>(~u'\r')}));
    t = u"abc";
    cryptScramble(t.data(), t.size(), 7, nullptr);   // unknown mode: unchanged
    EXPECT_EQ(t, u"abc");

    // One unit is only combined with the first key word.
    std::u16string one = u"A";
    cryptScramble(one.data(), 1, VO_CRYPT_BLOCK, u"\x0005");
    EXPECT_EQ(one[0], static_cast<char16_t>(u'A' ^ 5));

    // A key text decides the result; texts that agree on the first four
    // units give the same result, since only k0..k3 enter the cipher.
    std::u16string a = u"secret", b = a, c = a;
    cryptScramble(a.data(), a.size(), VO_CRYPT_BLOCK, u"keyAxxxx");
    cryptScramble(b.data(), b.size(), VO_CRYPT_BLOCK, u"keyAyyyy");
    cryptScramble(c.data(), c.size(), VO_CRYPT_BLOCK, u"keyB");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    // With an odd count the last pair is (last, first): the last unit also
    // changes the first unit of the result.
    std::u16string p = u"abc", q = u"abd";
    cryptScramble(p.data(), 3, VO_CRYPT_BLOCK, nullptr);
    cryptScramble(q.data(), 3, VO_CRYPT_BLOCK, nullptr);
    EXPECT_NE(p[0], q[0]);
    EXPECT_EQ(p[1], q[1]);   // the first pair's second unit is not touched again
}

TEST(Scramble, StoredFormRoundTrips)
{
    VoErrorListScope scope;
    for (std::size_t n = 0; n <= 9; ++n) {
        std::u16string password = sample(n);
        VoStringW stored;
        ASSERT_EQ(cryptStorePassword(password.data(), n, stored, nullptr), VO_OK);
        std::u16string s(stored.terminated());
        ASSERT_EQ(s.size(), 1 + 4 * n);
        EXPECT_EQ(s[0], VO_CRYPT_STORED_MARK);
        EXPECT_TRUE(cryptIsStoredPassword(s.data(), s.size()));
        for (std::size_t i = 1; i < s.size(); ++i)
            EXPECT_TRUE((s[i] >= u'0' && s[i] <= u'9') || (s[i] >= u'A' && s[i] <= u'F'));

        // The digits are each scrambled unit's bytes, low byte first.
        std::u16string units;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char b[2];
            ASSERT_EQ(hexDecodeW(b, s.data() + 1 + 4 * i, 4), VO_OK);
            units.push_back(static_cast<char16_t>(b[0] | (b[1] << 8)));
        }
        cryptUnscramble(units.data(), n, VO_CRYPT_BLOCK, nullptr);
        EXPECT_EQ(units, password);

        VoStringW plain;
        ASSERT_EQ(cryptReadStoredPassword(s.data(), s.size(), plain, nullptr), VO_OK);
        EXPECT_EQ(std::u16string(plain.terminated()), password);

        // Storing a stored value keeps it.
        VoStringW again;
        ASSERT_EQ(cryptStorePassword(s.data(), s.size(), again, nullptr), VO_OK);
        EXPECT_EQ(std::u16string(again.terminated()), s);
    }
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(Scramble, StoredFormReadErrors)
{
    VoErrorListScope scope;
    VoStringW out;
    // Clear text is used unchanged.
    ASSERT_EQ(cryptReadStoredPassword(u"plain", 5, out, nullptr), VO_OK);
    EXPECT_EQ(std::u16string(out.terminated()), u"plain");
    ASSERT_EQ(cryptReadStoredPassword(u"", 0, out, nullptr), VO_OK);
    EXPECT_EQ(std::u16string(out.terminated()), u"");

    const std::u16string bad[] = {
        u"\u00FF123",         // three digits
        u"\u00FF12345",       // five digits
        u"\u00FF12G4",        // a bad digit
        u"\u00FF1234 678",    // a blank
        std::u16string(u"\u00FF12\0" u"4", 5),   // a zero unit inside
    };
    for (const std::u16string& v : bad) {
        EXPECT_EQ(cryptReadStoredPassword(v.data(), v.size(), out, nullptr), VO_FAIL);
        EXPECT_EQ(voLastErrorNumber(), VO_MSG_BAD_HEX_DIGIT);
        scope.list().clear();
    }
    // The marker alone is an empty password.
    ASSERT_EQ(cryptReadStoredPassword(u"\u00FF", 1, out, nullptr), VO_OK);
    EXPECT_EQ(out.length(), 0u);
}

// Stored forms written before the key became a setting; they must read
// back unchanged under the built-in key.
struct Kept {
    const char16_t* password;
    const char16_t* stored;
};
const Kept kKept[] = {
    {u"s3cr;t \u00E9", u"\u00FFC32DE3E38FFF515669D31E337B88F7BA"},
    {u"tsp", u"\u00FFDF99D991A2B7"},
    {u"A", u"\u00FFE428"},
};

TEST(Scramble, StoredFormUnderTheBuiltInKeyIsKept)
{
    for (const Kept& k : kKept) {
        std::u16string password(k.password), stored(k.stored);
        VoStringW out;
        ASSERT_EQ(cryptReadStoredPassword(stored.data(), stored.size(), out, nullptr), VO_OK);
        EXPECT_EQ(std::u16string(out.terminated()), password);
        ASSERT_EQ(cryptStorePassword(password.data(), password.size(), out, nullptr), VO_OK);
        EXPECT_EQ(std::u16string(out.terminated()), stored);
    }
}

TEST(Scramble, StoredFormUnderAKeyText)
{
    VoErrorListScope scope;
    const char16_t* keys[] = {u"site key 2026", u"k", u"long key text beyond fourteen units"};
    for (const Kept& k : kKept) {
        std::u16string password(k.password);
        for (const char16_t* key : keys) {
            VoStringW stored;
            ASSERT_EQ(cryptStorePassword(password.data(), password.size(), stored, key), VO_OK);
            std::u16string s(stored.terminated());
            EXPECT_NE(s, std::u16string(k.stored)) << "a key text must change the stored form";
            ASSERT_EQ(s.size(), 1 + 4 * password.size());   // the same format
            VoStringW plain;
            ASSERT_EQ(cryptReadStoredPassword(s.data(), s.size(), plain, key), VO_OK);
            EXPECT_EQ(std::u16string(plain.terminated()), password);

            // Under another key the form reads back as some other text (or
            // fails), never as the password.
            for (const char16_t* other : {static_cast<const char16_t*>(nullptr), u"another key"}) {
                VoStringW wrong;
                VoStatus st = cryptReadStoredPassword(s.data(), s.size(), wrong, other);
                EXPECT_TRUE(st == VO_FAIL || std::u16string(wrong.terminated()) != password);
            }
        }
    }
    EXPECT_EQ(scope.list().count(), 0u);
}

} // namespace
