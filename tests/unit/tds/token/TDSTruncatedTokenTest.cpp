// Every token class the reader makes: the class the factory gives each
// class index, and a valid body of each cut at every length, which must
// answer -1 (or parse, where the cut falls between whole list entries)
// without reading past the body; each body sits in a buffer of exactly its
// size, so AddressSanitizer sees any overrun.
#include "tests/unit/tds/TDSTokenTestFeed.h"

#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/token/TDSNameToken.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using namespace tokentest;

// A null pointer gives false, since dynamic_cast of null is null. An object of a class derived
// from T also gives true, so the table proves what a token can be used as, not its exact class.
template <typename T>
bool is(TDSToken* t)
{
    return dynamic_cast<T*>(t) != nullptr;
}

TEST(TDSTokenFactoryTest, EachClassIndexMakesItsClass)
{
    // The token byte an object reports may differ from the byte it was made for, which is why the
    // table holds both. 0xAF makes a TDSControlToken that reports 0xAE, and 0xA2 makes a
    // TDSEventNoticeToken that reports 0x00.
    struct Case {
        uint8_t b;
        std::function<bool(TDSToken*)> check;
        uint8_t constructedWith;
    };
    const std::vector<Case> cases = {
        {0xEC, is<TDSDataFmtToken>, 0xEC}, {0x20, is<TDSDataFmtToken>, 0x20}, {0xEE, is<TDSDataFmtToken>, 0xEE},
        {0x61, is<TDSDataFmtToken>, 0x61}, {0xA1, is<TDSDataFmtToken>, 0xA1}, {0x22, is<TDSOrderBy2Token>, 0x22},
        {0x62, is<TDSDynamic2Token>, 0x62}, {0x65, is<TDSMSGToken>, 0x65}, {0x78, is<TDSOffsetToken>, 0x78},
        {0x79, is<TDSReturnStatusToken>, 0x79}, {0x83, is<TDSCURInfoToken>, 0x83}, {0xA0, is<TDSCOLNameToken>, 0xA0},
        {0xA2, is<TDSEventNoticeToken>, 0x00}, {0xA4, is<TDSTabNameToken>, 0xA4}, {0xA5, is<TDSCOLInfoToken>, 0xA5},
        {0xA6, is<TDSOptionCMDToken>, 0xA6}, {0xA7, is<TDSALTNameToken>, 0xA7}, {0xA8, is<TDSAltFmtToken>, 0xA8},
        {0xA9, is<TDSOrderByToken>, 0xA9}, {0xAA, is<TDSEEDToken>, 0xAA}, {0xAB, is<TDSEEDToken>, 0xAB},
        {0xE5, is<TDSEEDToken>, 0xE5}, {0xAC, is<TDSReturnValueToken>, 0xAC}, {0xAD, is<TDSLoginAckToken>, 0xAD},
        {0xAE, is<TDSControlToken>, 0xAE}, {0xAF, is<TDSControlToken>, 0xAE}, {0xE2, is<TDSCapabilityToken>, 0xE2},
        {0xE3, is<TDSENVChangeToken>, 0xE3}, {0xE7, is<TDSDynamicToken>, 0xE7}, {0xFD, is<TDSDoneToken>, 0xFD},
        {0xFE, is<TDSDoneToken>, 0xFE}, {0xFF, is<TDSDoneToken>, 0xFF}, {0x82, is<TDSCURFetchToken>, 0x82},
    };
    for (const Case& c : cases) {
        TokenPtr t(tdsNewToken(tdsPoolClassIndex(c.b), c.b));
        // An assertion, because the next two checks go through t. The cast to int makes the
        // message show a number; a uint8_t would be printed as a character.
        ASSERT_NE(t, nullptr) << std::hex << int(c.b);
        EXPECT_TRUE(c.check(t.get())) << std::hex << int(c.b);
        EXPECT_EQ(t->tokenByte(), c.constructedWith) << std::hex << int(c.b);
    }
    // The index for no class and the index just past the last class must both give null, even
    // though 0xFD itself is a byte the table above accepts.
    EXPECT_EQ(tdsNewToken(TDS_CLASS_NONE, 0xFD), nullptr);
    EXPECT_EQ(tdsNewToken(TDS_CLASS_COUNT, 0xFD), nullptr);
}

struct BodyCase {
    uint8_t b;
    Bytes body;
    std::set<std::size_t> validCuts; // lengths below the whole that parse (list boundaries)
};

// One valid body per parsing class.
std::vector<BodyCase> validBodies()
{
    // Shared end of the 0xE5, 0xAA and 0xAB bodies: a two-byte count, low byte first, before
    // "msg", and one-byte counts before "sv" and "pr". A changed text needs its count changed with
    // it, or the whole body no longer parses.
    const Bytes eedTail = cat({{3, 0}, text("msg"), {2}, text("sv"), {2}, text("pr"), {7, 0}});
    // The third member lists the cuts that still parse. The 0xA0 body has entries of 2, 1 and 3
    // bytes, so cuts at 0, 2 and 3 leave whole entries. The 0xA7 body opens with two bytes that
    // must be there, so its first valid cut is 2 and not 0. The full length is not listed, because
    // the loop that reads the set stops one short of it.
    return {
        {0xFD, {0x10, 0, 0, 0, 5, 0, 0, 0}, {}},
        {0xFE, {0x00, 0, 0, 0, 0, 0, 0, 0}, {}},
        {0xFF, {0x11, 0, 0, 0, 1, 0, 0, 0}, {}},
        {0x79, {1, 0, 0, 0}, {}},
        {0x65, {1, 1, 0}, {}},
        {0xE5, cat({{1, 0, 0, 0, 2, 10, 5}, text("01000"), {0, 0, 0}, eedTail}), {}},
        {0xAA, cat({{1, 0, 0, 0, 2, 16}, eedTail}), {}},
        {0xAB, cat({{1, 0, 0, 0, 2, 0}, eedTail}), {}},
        {0xE3, cat({{1, 2}, text("db"), {1}, text("m"), {4, 3}, text("512"), {0}}), {0, 6}},
        {0xAD, cat({{5, 5, 0, 0, 0, 3}, text("srv"), {1, 2, 3, 4}}), {}},
        {0xE2, {1, 2, 0xAA, 0xBB, 2, 1, 0xCC}, {0, 4}},
        {0xA6, {1, 2, 2, 'o', 'n'}, {}},
        {0xAC, cat({{2}, text("@x"), {1, 0, 0, 0, 0, 0x27, 10, 3}, text("abc")}), {}},
        {0xAE, {1, 'a', 2, 'b', 'c'}, {0, 2}},
        {0xAF, {1, 'a'}, {0}},
        {0xA0, {1, 'a', 0, 2, 'b', 'c'}, {0, 2, 3}},
        {0xA4, {2, 't', '1'}, {0}},
        {0xA7, {9, 0, 1, 'a', 2, 'b', 'c'}, {2, 4}},
        {0xEE, {2, 0, 1, 'a', 0, 0, 0, 0, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0x23, 0, 1, 0, 0, 1, 0, 't', 0}, {}},
        {0x61, {1, 0, 1, 'c', 1, 's', 1, 't', 1, 'l', 1, 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 9, 10, 2, 1, 'x'}, {}},
        {0xEC, {1, 0, 2, '@', 'a', 0, 0, 0, 0, 0, 0x26, 4, 0}, {}},
        {0x20, {1, 0, 2, '@', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0xE1, 0, 1, 0, 0, 0}, {}},
        {0xA1, {7, 0, 0, 0, 0x38, 2, 0, 0, 0, 0x27, 30}, {0, 5}},
        {0xA8, {1, 0, 2, 0x4D, 1, 0, 0, 0, 0, 0x26, 4, 0, 0x4B, 2, 0, 0, 0, 0, 0x6A, 5, 9, 0, 1, 'x', 2, 1, 2}, {}},
        {0x83, {0, 0, 0, 0, 2, 'c', '1', 1, 0x20, 0, 5, 0, 0, 0}, {}},
        {0xE7, {0x01, 0x00, 0x02, 'S', '1', 0x03, 0x00, 'a', 'b', 'c'}, {}},
        {0x62, {0x01, 0x00, 0x02, 'S', '1', 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, {}},
    };
}

TEST(TDSTruncatedTokenTest, EveryCutBodyFailsWithoutOverrun)
{
    for (const BodyCase& c : validBodies()) {
        {
            // The whole body goes first, on a token of its own: if it did not parse, a -1 from a
            // shortened body would prove nothing about the cut.
            TokenPtr whole = newTokenFor(c.b);
            ASSERT_NE(whole, nullptr) << std::hex << int(c.b);
            ASSERT_EQ(feed(*whole, c.b, c.body), 0) << std::hex << int(c.b) << " whole body";
        }
        for (std::size_t cut = 0; cut < c.body.size(); ++cut) {
            // Each cut gets a new token, so nothing a former parse left in its fields can change
            // the result.
            TokenPtr t = newTokenFor(c.b);
            Bytes part(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(cut));
            // With the 0xAE body {1, 'a', 2, 'b', 'c'}, cut 2 leaves one whole entry and expects
            // 0, while cut 3 leaves a count of 2 with no bytes behind it and expects -1.
            const int expected = c.validCuts.count(cut) != 0 ? 0 : -1;
            EXPECT_EQ(feed(*t, c.b, part), expected) << std::hex << int(c.b) << std::dec << " cut at " << cut;
        }
    }
}

// Lengths that claim more than the body holds: each is checked before it is
// stepped over or allocated for.
TEST(TDSTruncatedTokenTest, LengthsThatJumpPastTheEnd)
{
    struct Case {
        // Shown on failure in place of the token byte, which would not tell the cases apart: 0xEE
        // alone is used by three of them.
        const char* name;
        uint8_t b;
        Bytes body;
    };
    // In the COLNAME case the entry {1, 'a'} is whole, then 0xFF claims 255 bytes where none are
    // left. The refused datatype is the one case without an oversized length: there the type byte
    // 0x24 itself must end the parse with the same -1.
    const std::vector<Case> cases = {
        {"format count the body cannot hold", 0xEE, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x38, 0}},
        {"wide format count", 0x61, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0}},
        {"format name length", 0xEC, {1, 0, 200, 'a', 0, 0, 0, 0, 0, 0x38, 0}},
        {"format locale length", 0xEC, {1, 0, 0, 0, 0, 0, 0, 0, 0x38, 9}},
        {"text table-name length", 0xEE, {1, 0, 0, 0, 0, 0, 0, 0, 0x23, 0, 1, 0, 0, 0xFF, 0xFF, 't', 0}},
        {"refused datatype in a format", 0xEE, {1, 0, 0, 0, 0, 0, 0, 0, 0x24, 0}},
        {"COLNAME entry", 0xA0, {1, 'a', 0xFF}},
        {"TABNAME entry", 0xA4, {3, 'a'}},
        {"ALTNAME entry", 0xA7, {1, 0, 2, 'a'}},
        {"ENVCHANGE new value", 0xE3, {1, 200, 'a', 0}},
        {"EED message length", 0xE5, {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0xFF, 0xFF, 'm'}},
        {"LOGINACK program name", 0xAD, {5, 5, 0, 0, 0, 50, 's', 1, 2, 3, 4}},
        {"CAPABILITY bitmap", 0xE2, {1, 11, 1, 2, 3}},
        {"RETURNVALUE name", 0xAC, {9, '@', 'x'}},
        {"RETURNVALUE value", 0xAC, {0, 0, 0, 0, 0, 0, 0xAF, 0, 1, 0, 0, 0, 1, 0, 0, 'a'}},
        {"CONTROL format", 0xAE, {4, 'a'}},
        {"OPTIONCMD argument", 0xA6, {1, 2, 3, 'o'}},
        {"CURINFO name", 0x83, {0, 0, 0, 0, 30, 'c', 1, 0, 0}},
        {"ALTFMT locale", 0xA8, {1, 0, 1, 0x4D, 1, 0, 0, 0, 0, 0x38, 40, 0}},
        {"ALTFMT by-list", 0xA8, {1, 0, 1, 0x4D, 1, 0, 0, 0, 0, 0x38, 0, 5, 1}},
        {"DYNAMIC id", 0xE7, {0x02, 0x00, 0x09, 'S'}},
    };
    for (const Case& c : cases) {
        TokenPtr t = newTokenFor(c.b);
        EXPECT_EQ(feed(*t, c.b, c.body), -1) << c.name;
    }
}

// The arrays a token's first parse allocates: without memory the parse
// answers -2 after out of memory was posted, and leaves nothing behind.
TEST(TDSTruncatedTokenTest, ParsesWithoutMemory)
{
    struct Case {
        uint8_t b;
        Bytes body;
    };
    const std::vector<Case> cases = {
        {0xA0, {1, 'a', 1, 'b'}},
        {0xA7, {1, 0, 1, 'a'}},
        {0xEE, {1, 0, 1, 'a', 0, 0, 0, 0, 0, 0x38, 0}},
        {0xA8, {1, 0, 1, 0x4D, 1, 0, 0, 0, 0, 0x38, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new list for each case, so an out-of-memory mark left by an earlier case cannot
        // satisfy the check below.
        VoErrorListScope errors;
        TokenPtr t = newTokenFor(c.b);
        // The body is put in place while memory is still to be had, so the hook set next meets
        // only what parse() allocates.
        ASSERT_EQ(place(*t, c.b, c.body), 0);
        ramSetFailHook([](std::size_t) { return true; });
        // The result is kept and the hook removed before anything is checked. A check that left
        // the test in between would leave every later allocation failing.
        const int rc = t->parse();
        ramSetFailHook(nullptr);
        EXPECT_EQ(rc, -2) << std::hex << int(c.b);
        EXPECT_TRUE(errors.list().outOfMemoryPending()) << std::hex << int(c.b);
        // This is the same token with the body placed once, so the failed parse must not have used
        // up its input or kept half-built arrays.
        EXPECT_EQ(t->parse(), 0) << std::hex << int(c.b); // and parses once memory is back
    }
}

} // namespace
