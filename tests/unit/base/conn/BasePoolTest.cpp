// The pool key and the pooling decisions of the connect exports.
#include "base/conn/BasePool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reinterprets the literal in place without a copy, so SQLWCHAR has to be a 16-bit unit like
// char16_t and the pointer lives only as long as the text passed in.
const SQLWCHAR* w(const char16_t* text)
{
    return reinterpret_cast<const SQLWCHAR*>(text);
}

// Takes the key over from basePoolKey, copies it and frees it, so the tests can compare plain
// strings. A null key becomes "<null>": two failed calls would then compare equal and break the
// EXPECT_NE checks instead of passing unseen.
std::u16string key(const char16_t* dsn, const char16_t* user, const char16_t* password)
{
    char16_t* k = basePoolKey(w(dsn), SQL_NTS, w(user), SQL_NTS, w(password), SQL_NTS);
    std::u16string s = k != nullptr ? std::u16string(k) : u"<null>";
    ramFree(k);
    return s;
}

TEST(BasePool, KeysOfDifferentCredentialsDiffer)
{
    // Each pair would give one key if the fields were only joined by ";".
    struct Pair {
        const char16_t* a[3];
        const char16_t* b[3];
    } pairs[] = {
        {{u"ds", u"a;b", u"c"}, {u"ds", u"a", u"b;c"}},
        {{u"ds;x", u"u", u"p"}, {u"ds", u"x;u", u"p"}},
        {{u"ds", u"", u"p;"}, {u"ds", u";p", u""}},
        {{u"ds", u"1:u", u"p"}, {u"ds", u"1", u":up"}},
    };
    // Joined by ";", the first pair would read "ds;a;b;c" on both sides. With each field's length
    // in front it is "2:ds3:a;b1:c" against "2:ds1:a3:b;c", which differ before hashing.
    for (const Pair& p : pairs)
        EXPECT_NE(key(p.a[0], p.a[1], p.a[2]), key(p.b[0], p.b[1], p.b[2]));
    EXPECT_EQ(key(u"ds", u"u", u"p"), key(u"ds", u"u", u"p"));
    // A digest in hexadecimal (SHA-256 of "2:ds1:u1:p" as UTF-16): no
    // credential in clear.
    EXPECT_EQ(key(u"ds", u"u", u"p"), u"d0e4a2033f3f49cecb0d01eb06e1c35f03672a668f9661019fc7dea284a96f2c");
    std::u16string k = key(u"ds", u"u", u"secret-password");
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find(u"secret"), std::u16string::npos);
    // Explicit lengths win over the literal's end: 2 units of "dsXX" are "ds". A null user of
    // length 0 has to give the same key as an empty string.
    char16_t* counted = basePoolKey(w(u"dsXX"), 2, nullptr, 0, w(u"pw"), 2);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(std::u16string(counted), key(u"ds", u"", u"pw"));
    ramFree(counted);
}

TEST(BasePool, KeyAllocationFailureIsNull)
{
    ramSetFailHook([](std::size_t) { return true; });
    char16_t* k = basePoolKey(w(u"ds"), SQL_NTS, nullptr, 0, nullptr, 0);
    // The hook is removed before the check, so a failed expectation cannot leave allocation
    // failing for the tests that follow.
    ramSetFailHook(nullptr);
    EXPECT_EQ(k, nullptr);
}

TEST(BasePool, DriverConnectPoolsOnlyWhenAskedWithoutPrompt)
{
    // Names match in any letter case with blanks around them, and POOL works like Pooling. Any
    // completion but SQL_DRIVER_NOPROMPT rules pooling out, and a "Pooling=1" inside a braced
    // password is part of that value, not a keyword.
    struct Case {
        const char16_t* text;
        SQLUSMALLINT completion;
        bool pools;
    } cases[] = {
        {u"DSN=x;Pooling=1", SQL_DRIVER_NOPROMPT, true},
        {u"DSN=x;pooling=yes", SQL_DRIVER_NOPROMPT, true},
        {u"DSN=x; POOL = 0 ", SQL_DRIVER_NOPROMPT, false},
        {u"DSN=x;POOL=1", SQL_DRIVER_NOPROMPT, true},
        {u"DSN=x;Pooling=1", SQL_DRIVER_COMPLETE, false},
        {u"DSN=x", SQL_DRIVER_NOPROMPT, false},
        {u"PWD={a;Pooling=1};DSN=x", SQL_DRIVER_NOPROMPT, false},
        {u"", SQL_DRIVER_NOPROMPT, false},
    };
    for (const Case& c : cases) {
        std::u16string t(c.text);
        EXPECT_EQ(baseDriverConnectPools(w(c.text), static_cast<int>(t.size()), c.completion), c.pools)
            << std::string(t.begin(), t.end());
    }
}

TEST(BasePool, ConnectStringValues)
{
    // The braced value holds a ";" and a doubled "}}", so finding UID afterwards shows that the
    // scan ends the value at the single closing brace.
    std::u16string t = u"DSN = my ds ;PWD={x;}}y};UID=u";
    const SQLWCHAR* v = nullptr;
    int n = 0;
    ASSERT_TRUE(baseConnectStringValue(w(t.c_str()), static_cast<int>(t.size()), u"dsn", &v, &n));
    // Values come back as pointer and length, so n must bound the string. Blanks around the value
    // are dropped, the inner one stays.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v), n), u"my ds");
    ASSERT_TRUE(baseConnectStringValue(w(t.c_str()), static_cast<int>(t.size()), u"PWD", &v, &n));
    // The outer braces go but the doubled brace is returned as written; undoubling it is left to
    // the caller.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v), n), u"x;}}y");
    ASSERT_TRUE(baseConnectStringValue(w(t.c_str()), static_cast<int>(t.size()), u"UID", &v, &n));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v), n), u"u");
    // A name has to match whole: DS is only a prefix of DSN and finds nothing.
    EXPECT_FALSE(baseConnectStringValue(w(t.c_str()), static_cast<int>(t.size()), u"DS", &v, &n));
}

} // namespace
