// Token-byte tables, the token buffer, the bounds-checked cursor and the
// free pools.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCursor.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using tdstest::Bytes;

// The header length of a built token, written out from the rules.
int expectedHeader(int b)
{
    // The count includes the token byte itself, so 0xA6 gives 1 + 2 = 3. It describes built tokens
    // and can differ from the wire rule below: 0xFD gets 3 here, but its length field has width 0.
    if (b == 0)
        return 0;
    if ((b >= 0xC0 && b <= 0xDF) || b == 0x71 || b == 0x21)
        return 1;
    if (b == 0x65)
        return 2;
    if (b == 0x20 || b == 0x23 || b == 0x61 || b == 0x62 || b == 0x79)
        return 5;
    return 3;
}

// The length field of a byte on the wire, by ranges of bytes.
int expectedWidth(int b, TDSLengthKind* kind)
{
    // The high nibble alone settles the fixed-length bytes: 0x79 >> 4 is 7 and 0xFD >> 4 is 0xF,
    // so neither carries a length field.
    int row = b >> 4;
    bool fixed = row == 0x3 || row == 0x7 || row == 0xB || row == 0xF;
    if (fixed) {
        *kind = TDS_LEN_FIXED;
        return 0;
    }
    if ((b >= 0x80 && b <= 0x8F) || (b >= 0xA0 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF)) {
        *kind = TDS_LEN_2;
        return 2;
    }
    // The 0x2 and 0x6 rows split inside the nibble: the first four bytes have a 4-byte length, the
    // other twelve a 1-byte one, so 0x23 gives 4 and 0x24 gives 1.
    if ((b >= 0x20 && b <= 0x23) || (b >= 0x60 && b <= 0x63)) {
        *kind = TDS_LEN_4;
        return 4;
    }
    if ((b >= 0x24 && b <= 0x2F) || (b >= 0x64 && b <= 0x6F)) {
        *kind = TDS_LEN_1;
        return 1;
    }
    // Rows have width 0 like the fixed tokens but a kind of their own, so a width of 0 alone does
    // not tell how a token ends.
    if (b >= 0xC0 && b <= 0xDF) {
        *kind = TDS_LEN_ROW;
        return 0;
    }
    *kind = TDS_LEN_ERROR;
    // What is left are the rows 0x0, 0x1, 0x4, 0x5 and 0x9. Their width is 0 too; only the kind
    // marks them as errors.
    return 0;
}

TEST(TDSTokenTables, HeaderLengthAndLengthFieldForEveryByte)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        EXPECT_EQ(TDSToken::headerLength(byte), expectedHeader(b)) << std::hex << b;
        TDSLengthKind kind;
        // This call also fills kind, so it has to come before the comparison of the kinds.
        int width = expectedWidth(b, &kind);
        EXPECT_EQ(tdsLengthKind(byte), kind) << std::hex << b;
        EXPECT_EQ(tdsLengthFieldWidth(byte), width) << std::hex << b;
    }
    // Fixed lengths of the fixed-length tokens.
    EXPECT_EQ(tdsFixedTokenLength(0x71), 1u);
    // The expected lengths follow bits 2 and 3 of the byte, as 1 << ((b >> 2) & 3): 0x78 gives 1
    // << 2 = 4 and 0xFD gives 1 << 3 = 8.
    EXPECT_EQ(tdsFixedTokenLength(0x78), 4u);
    EXPECT_EQ(tdsFixedTokenLength(0x79), 4u);
    EXPECT_EQ(tdsFixedTokenLength(0x7C), 8u);
    EXPECT_EQ(tdsFixedTokenLength(0xFD), 8u);
    EXPECT_EQ(tdsFixedTokenLength(0xFE), 8u);
    EXPECT_EQ(tdsFixedTokenLength(0xFF), 8u);
}

TEST(TDSTokenTables, ClassIndexes)
{
    struct Case { uint8_t b; uint32_t cls; };
    // Classes 20 and 23 are listed for more than one byte (0xAA, 0xAB and 0xE5; 0xAE and 0xAF), so
    // a class index cannot be turned back into a byte without further input.
    const Case cases[] = {
        {0xEC, 1}, {0x20, 2}, {0xEE, 3}, {0x61, 4}, {0xA1, 5}, {0x22, 6}, {0x62, 7},
        {0x65, 8}, {0x78, 9}, {0x79, 10}, {0x83, 11}, {0xA0, 12}, {0xA2, 13}, {0xA4, 14},
        {0xA5, 15}, {0xA6, 16}, {0xA7, 17}, {0xA8, 18}, {0xA9, 19}, {0xAA, 20}, {0xAB, 20},
        {0xE5, 20}, {0xAC, 21}, {0xAD, 22}, {0xAE, 23}, {0xAF, 23}, {0xD3, 24}, {0xCA, 25},
        {0xD7, 26}, {0xD1, 27}, {0xE2, 28}, {0xE3, 29}, {0xE7, 30}, {0xFD, 31}, {0xFE, 32},
        {0xFF, 33}, {0x82, 34}, {0x21, 35},
    };
    std::set<int> listed;
    for (const Case& c : cases) {
        listed.insert(c.b);
        EXPECT_EQ(tdsPoolClassIndex(c.b), c.cls) << std::hex << int(c.b);
        // 0x21 and 0x82 have a pool class (35 and 34) but no receive class: the two lookups differ
        // for these bytes alone.
        uint32_t receive = (c.b == 0x21 || c.b == 0x82) ? 0 : c.cls;
        EXPECT_EQ(tdsReceiveClassIndex(c.b), receive) << std::hex << int(c.b);
    }
    // The bytes outside the table must give 0 in both lookups, so a class added for a new byte
    // fails here until the table lists it.
    for (int b = 0; b < 256; ++b) {
        if (listed.count(b) == 0) {
            EXPECT_EQ(tdsPoolClassIndex(static_cast<uint8_t>(b)), 0u) << std::hex << b;
            EXPECT_EQ(tdsReceiveClassIndex(static_cast<uint8_t>(b)), 0u) << std::hex << b;
        }
    }
    // Classes that serve several bytes are built with the byte asked for.
    EXPECT_EQ(tdsClassTokenByte(TDS_CLASS_EED, 0xAB), 0xAB);
    // This class answers 0xAE even when asked for 0xAF, although both bytes map to class 23.
    EXPECT_EQ(tdsClassTokenByte(TDS_CLASS_CONTROL, 0xAF), 0xAE);
    EXPECT_EQ(tdsClassTokenByte(TDS_CLASS_DONEPROC, 0xFE), 0xFE);
    // A byte that does not belong to the class falls back to the class's own byte.
    EXPECT_EQ(tdsClassTokenByte(TDS_CLASS_ENVCHANGE, 0x00), 0xE3);
}

TEST(TDSTokenTables, AcceptedBytes)
{
    const std::set<int> accepted = {
        0x20, 0x21, 0x22, 0x23, 0x2A, 0x60, 0x61, 0x62, 0x64, 0x65, 0x78, 0x79, 0x7C,
        0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6,
        0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xCA, 0xD1, 0xD3, 0xD7,
        0xE0, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xEE, 0xFD, 0xFE, 0xFF};
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(tdsIsAcceptedTokenByte(static_cast<uint8_t>(b)), accepted.count(b) == 1) << std::hex << b;
    // Every byte with a receive class is accepted.
    for (int b = 0; b < 256; ++b) {
        // The reverse does not hold: 0x7C, for one, is accepted and has class 0, so acceptance
        // must not be taken to mean that a token object can be made.
        if (tdsReceiveClassIndex(static_cast<uint8_t>(b)) != 0) {
            EXPECT_TRUE(tdsIsAcceptedTokenByte(static_cast<uint8_t>(b))) << std::hex << b;
        }
    }
}

TEST(TDSTokenBuffer, WriteHeaderPutsTheLengthInTheByteForm)
{
    struct Case { uint8_t b; Bytes header; };
    const std::vector<Case> cases = {
        {0xA6, {0xA6, 0x05, 0x00}},              // 2-byte length
        {0x65, {0x65, 0x05}},                    // 1-byte length
        {0x62, {0x62, 0x05, 0x00, 0x00, 0x00}},  // 4-byte length
        {0xD1, {0xD1}},                          // none
    };
    for (const Case& c : cases) {
        TDSToken t(c.b);
        ASSERT_EQ(t.setBodyLength(5), 0);
        // The length is little-endian and counts the body alone: 5 becomes 05 00 after 0xA6,
        // without the three header bytes.
        EXPECT_EQ(Bytes(t.buffer(), t.buffer() + c.header.size()), c.header) << std::hex << int(c.b);
        EXPECT_EQ(t.bodyStart(), t.buffer() + c.header.size());
        // Setting the length reserves room for the body but counts only the header as used; the
        // appends in the next test move the count on.
        EXPECT_EQ(t.used(), c.header.size());
    }
    TDSToken headerless;
    // A token built without a byte has a header of length 0, so its body begins at the buffer
    // itself.
    ASSERT_EQ(headerless.setBodyLength(4), 0);
    EXPECT_EQ(headerless.bodyStart(), headerless.buffer());
}

TEST(TDSTokenBuffer, AppendGrowsExactlyAndKeepsWhatWasWritten)
{
    TDSToken t(0xA6);
    ASSERT_EQ(t.setBodyLength(2), 0);
    const uint8_t a[] = {1, 2};
    uint8_t* p = t.appendBytes(nullptr, a, 2);
    ASSERT_NE(p, nullptr);
    // 3 header bytes and the 2 reserved for the body.
    EXPECT_EQ(t.capacity(), 5u);
    const uint8_t more[] = {3, 4, 5};
    // The position to go on from is the one the last call returned. The three bytes do not fit in
    // 5, so the buffer grows to 3 + 2 + 3 = 8, and older pointers into it should not be kept
    // across the call.
    p = t.appendBytes(p, more, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.capacity(), 8u);
    EXPECT_EQ(t.used(), 8u);
    EXPECT_EQ(Bytes(t.bodyStart(), t.bodyStart() + 5), (Bytes{1, 2, 3, 4, 5}));
    // An append of nothing and one without a source answer null as well, so null does not by
    // itself mean that memory ran out.
    EXPECT_EQ(t.appendBytes(nullptr, a, 0), nullptr);
    EXPECT_EQ(t.appendBytes(nullptr, nullptr, 3), nullptr);
    // A position outside the buffer writes nothing.
    uint8_t elsewhere[4];
    EXPECT_EQ(t.appendBytes(elsewhere, a, 2), nullptr);
}

TEST(TDSCursorTest, ReadsStopAtTheEnd)
{
    // Exactly sized heap bytes, so that any overrun trips the sanitizer.
    std::unique_ptr<uint8_t[]> data(new uint8_t[7]{1, 0, 2, 0, 0, 0, 3});
    TDSCursor c(data.get(), 7);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    EXPECT_TRUE(c.readU16(&u16));
    EXPECT_EQ(u16, 1);
    EXPECT_TRUE(c.readU32(&u32));
    EXPECT_EQ(u32, 2u);
    // Six of the seven bytes are gone, so two can't be read.
    EXPECT_FALSE(c.readU16(&u16));
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.remaining(), 1u); // a failed read does not move
    // The failure flag stays a record only: a later read that fits still succeeds.
    EXPECT_TRUE(c.readU8(&u8));
    EXPECT_EQ(u8, 3);
    EXPECT_TRUE(c.atEnd());
    EXPECT_FALSE(c.readU8(&u8));
    EXPECT_EQ(c.take(1), nullptr);
    // Taking zero bytes at the end is valid and gives a non-null position, unlike a take that runs
    // past it.
    EXPECT_NE(c.take(0), nullptr);

    std::unique_ptr<uint8_t[]> counted(new uint8_t[3]{5, 'a', 'b'});
    TDSCursor d(counted.get(), 3);
    const uint8_t* text = nullptr;
    uint8_t len = 0;
    EXPECT_FALSE(d.readCountedU8(&text, &len)); // claims 5, has 2
    // The length byte is given back too, so a failed counted read leaves the cursor where it
    // began.
    EXPECT_EQ(d.offset(), 0u);

    TDSCursor empty(nullptr, 0);
    EXPECT_FALSE(empty.readU8(&u8));
    EXPECT_TRUE(empty.failed());
}

// A server message body of either form.
Bytes serverMessageBody(bool eed, int32_t number, uint8_t cls, const std::string& text)
{
    // The number goes out lowest byte first: 2601 is 0x0A29, so the body starts 29 0A 00 00.
    Bytes b = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
               static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24), 1, cls};
    if (eed) {
        b.insert(b.end(), {5, 'Z', 'Z', '0', '0', '0', 0, 0, 0});
    }
    // The high byte of the text length is fixed at 0, so the builder serves texts of up to 255
    // bytes.
    b.push_back(static_cast<uint8_t>(text.size()));
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    // The tail is a counted server name, a procedure name of length 0, which the parser reports as
    // null, and the line number 7 in two bytes.
    b.insert(b.end(), {3, 'S', 'R', 'V', 0, 7, 0});
    return b;
}

TEST(TDSServerMessageParse, BothFormsAndEveryTruncation)
{
    for (bool eed : {true, false}) {
        Bytes body = serverMessageBody(eed, 2601, 14, "duplicate key");
        TDSServerMessage m;
        ASSERT_EQ(tdsParseServerMessage(eed ? 0xE5 : 0xAA, body.data(), static_cast<uint32_t>(body.size()), &m), 0);
        EXPECT_EQ(m.number, 2601);
        EXPECT_EQ(m.messageClass, 14);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.text), m.textLength), "duplicate key");
        EXPECT_EQ(m.serverNameLength, 3);
        EXPECT_EQ(m.procedureName, nullptr);
        EXPECT_EQ(m.line, 7);
        EXPECT_EQ(m.sqlStateLength, eed ? 5 : 0);
        // The loop stops short of the full size, so each cut is a true prefix and must be refused,
        // even one that lacks just the last byte of the line number.
        for (std::size_t cut = 0; cut < body.size(); ++cut) {
            // The copy is as long as the cut, so a read past it leaves the allocation; a cut of 0
            // still gets one byte to point at.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[cut == 0 ? 1 : cut]);
            std::memcpy(exact.get(), body.data(), cut);
            EXPECT_EQ(tdsParseServerMessage(eed ? 0xE5 : 0xAB, exact.get(), static_cast<uint32_t>(cut), &m), -1)
                << cut;
        }
    }
    Bytes body = serverMessageBody(false, 1, 1, "x");
    TDSServerMessage m;
    // The body is well formed for 0xAA; the token byte alone makes the parser refuse it.
    EXPECT_EQ(tdsParseServerMessage(0xFD, body.data(), static_cast<uint32_t>(body.size()), &m), -1);
}

// A token class that counts its deletions.
int g_deleted = 0;
class CountedToken : public TDSToken {
public:
    explicit CountedToken(uint8_t b) : TDSToken(b) {}
    ~CountedToken() override { ++g_deleted; }
};

TEST(TDSTokenPools, The257thTokenIsDeleted)
{
    // Declared before the packet layer, so it is destroyed after it.
    VoErrorListScope scope;
    TDSCommunication comm;
    g_deleted = 0;
    for (int i = 0; i < 257; ++i) {
        auto* t = new CountedToken(0xFD);
        // The owner and class decide where the last release sends the token: into that class's
        // pool while it has room. The 257th finds it full and is deleted.
        t->setOwner(&comm, TDS_CLASS_DONE);
        t->addRef();
        EXPECT_EQ(t->release(), 0u);
    }
    EXPECT_EQ(comm.poolCount(TDS_CLASS_DONE), TDS_POOL_DEPTH);
    EXPECT_EQ(g_deleted, 1);
    // Taking from the pool reuses an object and reinitialises it.
    TDSToken* t = comm.createToken(TDS_CLASS_DONE, 0xFD);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(comm.poolCount(TDS_CLASS_DONE), TDS_POOL_DEPTH - 1);
    // A token from the pool comes without a reference, so it is handed back with putToken and not
    // with release.
    EXPECT_EQ(t->refCount(), 0u);
    EXPECT_EQ(t->packetType(), 15);
    EXPECT_EQ(t->owner(), &comm);
    comm.putToken(TDS_CLASS_DONE, t);
    comm.reset();
    EXPECT_EQ(comm.poolCount(TDS_CLASS_DONE), 0u);
    // The one deleted earlier and the 256 the reset removes from the pool.
    EXPECT_EQ(g_deleted, 257);
}

// A packet layer that resets shelves its cleared tokens for the next one,
// which takes them before it builds any, owned and initialised anew; a
// token with a large buffer is freed instead, and the shelf holds few.
TEST(TDSTokenPools, TokensOfAResetPacketLayerServeTheNextOne)
{
    VoErrorListScope scope;
    const uint32_t c = TDS_CLASS_DONE;
    // The shelf is shared by all packet layers, so tokens left by other tests would upset the
    // counts. A fresh layer has an empty pool and takes from the shelf; plain delete keeps the
    // token from returning to a pool.
    auto drain = [c] {
        TDSCommunication scratch;
        while (TDSCommunication::shelvedTokens(c) > 0)
            delete scratch.createToken(c, TDS_TOKEN_DONE);
    };
    drain();
    std::set<TDSToken*> made;
    {
        TDSCommunication first;
        std::vector<TDSToken*> tokens;
        for (int i = 0; i < 12; ++i) {
            TDSToken* t = first.createToken(c, TDS_TOKEN_DONE);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->setBodyLength(8), 0);
            // The body, length and packet type are made dirty so that the checks on reuse below
            // can tell a reinitialised token from an untouched one.
            std::memset(t->bodyStart(), 0x5A, 8);
            t->setPacketType(4);
            t->addRef();
            tokens.push_back(t);
        }
        // One with a large buffer.
        ASSERT_EQ(tokens[0]->setBodyLength(64 * 1024), 0);
        // Releasing waits until all twelve exist; released one by one, the same object would come
        // back from the pool each time.
        for (TDSToken* t : tokens) {
            made.insert(t);
            EXPECT_EQ(t->release(), 0u);
        }
        EXPECT_EQ(first.poolCount(c), 12u);
        // With its address removed from the set, the large token would fail the lookup below if
        // the shelf had kept it.
        made.erase(tokens[0]);
        first.reset();
        EXPECT_EQ(first.poolCount(c), 0u);
    }
    const uint32_t shelved = TDSCommunication::shelvedTokens(c);
    EXPECT_GE(shelved, 1u);
    EXPECT_LT(shelved, 12u);
    TDSCommunication next;
    std::vector<TDSToken*> taken;
    // The bound is the count read beforehand, since each createToken takes one off the shelf.
    for (uint32_t i = 0; i < shelved; ++i) {
        TDSToken* t = next.createToken(c, TDS_TOKEN_DONE);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(made.count(t), 1u) << "a shelved object";
        EXPECT_EQ(t->owner(), &next);
        EXPECT_EQ(t->refCount(), 0u);
        EXPECT_EQ(t->bodyLength(), 0u);
        EXPECT_EQ(t->packetType(), 15);
        EXPECT_LE(t->capacity(), 4096u);
        taken.push_back(t);
    }
    EXPECT_EQ(TDSCommunication::shelvedTokens(c), 0u);
    for (TDSToken* t : taken)
        next.putToken(c, t);
    next.reset();
    // The reset may shelve these tokens again, so the shelf is emptied for the tests that follow.
    drain();
}

TEST(TDSTokenPools, TokensWithoutOwnerOrClassAreDeleted)
{
    g_deleted = 0;
    auto* t = new CountedToken(0x71);
    t->addRef();
    t->addRef();
    EXPECT_EQ(t->release(), 1u);
    EXPECT_EQ(t->release(), 0u);
    EXPECT_EQ(g_deleted, 1);

    VoErrorListScope scope;
    TDSCommunication comm;
    auto* logout = new CountedToken(0x71); // LOGOUT has no class index
    logout->setOwner(&comm, TDS_CLASS_NONE);
    // No reference was ever taken; releasing at a count of 0 deletes the token as well.
    logout->release();
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(comm.createToken(0, 0x71), nullptr);
    // Classes run from 1 to 35, so 0 and 36 test both sides of the range.
    EXPECT_EQ(comm.createToken(36, 0x71), nullptr);
}

} // namespace
