// Reading tokens from replies: lengths by token byte, refused bytes, pooled
// objects that take the layout of the byte read, rows, pushed-back tokens,
// length caps and truncated bodies of every class.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSClientAPI.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tdstest;

class ReadTokenTest : public PairFixture {
protected:
    // Sends one reply message and reads one token from it.
    int readOne(const Bytes& payload, TDSToken*& t)
    {
        writeAll(peer, packet(4, 1, payload));
        return comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr);
    }
    // Drains what is left of the current reply.
    void drain() { comm().skipToEndOfMessage(); }
};

Bytes withLength(uint8_t b, int width, const Bytes& body)
{
    Bytes t = {b};
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < width; ++i)
        t.push_back(static_cast<uint8_t>(n >> (8 * i)));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

TEST_F(ReadTokenTest, BodiesByLengthField)
{
    // One ROWFMT2 column: a 255-byte label, empty catalog, schema and table
    // and a 28-byte name, INT4: 300 body bytes.
    const Bytes rowfmt2 = cat({{1, 0, 255}, Bytes(255, 'L'), {0, 0, 0, 28}, Bytes(28, 'n'),
                               {0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0}});
    struct Case { const char* name; Bytes wire; uint8_t b; uint32_t body; int header; };
    const std::vector<Case> cases = {
        {"DONE, no length field", {0xFD, 0x10, 0, 0, 0, 5, 0, 0, 0}, 0xFD, 8, 1},
        {"RETURNSTATUS", {0x79, 1, 0, 0, 0}, 0x79, 4, 1},
        {"MSG, 1-byte length", withLength(0x65, 1, {1, 11, 0}), 0x65, 3, 2},
        {"ROWFMT2, 4-byte length", withLength(0x61, 4, rowfmt2), 0x61, 300, 5},
        {"DYNAMIC2, 4-byte length", withLength(0x62, 4, Bytes{0x20, 0, 2, 'S', '1'}), 0x62, 5, 5},
        {"ORDERBY2, 4-byte length", withLength(0x22, 4, Bytes(6, 2)), 0x22, 6, 5},
        {"EVENTNOTICE", withLength(0xA2, 2, Bytes(4, 3)), 0xA2, 4, 3},
        {"ENVCHANGE", withLength(0xE3, 2, Bytes{1, 1, 'a', 0}), 0xE3, 4, 3},
        {"an accepted byte without a class, read into the caller's token", withLength(0x2A, 1, {5}), 0x2A, 1, 2},
    };
    for (const Case& c : cases) {
        TDSToken own;
        TDSToken* t = c.b == 0x2A ? &own : nullptr;
        ASSERT_EQ(readOne(c.wire, t), 0) << c.name;
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->tokenByte(), c.b) << c.name;
        EXPECT_EQ(t->bodyLength(), c.body) << c.name;
        EXPECT_EQ(t->headerSize(), c.header) << c.name;
        // The buffer holds the token exactly as it came off the wire.
        EXPECT_EQ(Bytes(t->buffer(), t->buffer() + t->wireLength()), c.wire) << c.name;
        if (t != &own)
            t->release();
        drain();
    }
}

TEST_F(ReadTokenTest, RefusedBytesDiscardTheMessage)
{
    for (uint8_t b : {uint8_t{0x90}, uint8_t{0x40}, uint8_t{0x05}, uint8_t{0x2A}}) {
        TDSToken* t = nullptr;
        writeAll(peer, cat({packet(4, 0, Bytes{b, 1, 2, 3}), packet(4, 1, Bytes{4, 5})}));
        EXPECT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), -1) << std::hex << int(b);
        EXPECT_EQ(t, nullptr);
        TDSErrorRecord* r = findError(session, TDS_ERR_MALFORMED_TOKEN);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nativeError(), b);
        session.errors().clear();
        // The session ended: on a fresh one the next message reads cleanly.
        reviveAfterFault();
        ASSERT_EQ(readOne({0xFD, 0, 0, 0, 0, 0, 0, 0, 0}, t), 0);
        EXPECT_EQ(t->tokenByte(), 0xFD);
        t->release();
    }
}

TEST_F(ReadTokenTest, ARecycledServerMessageTakesTheLayoutOfTheByteRead)
{
    Bytes error = {1, 0, 0, 0, 1, 16, 2, 0, 'n', 'o', 0, 0, 0, 0};
    Bytes eed = {1, 0, 0, 0, 1, 16, 5, 'Z', 'Z', '0', '0', '0', 0, 0, 0, 2, 0, 'n', 'o', 0, 0, 0, 0};
    TDSToken* t = nullptr;
    ASSERT_EQ(readOne(withLength(0xAA, 2, error), t), 0);
    TDSToken* first = t;
    t->release(); // back to pool 20
    t = nullptr;
    ASSERT_EQ(readOne(withLength(0xAB, 2, error), t), 0);
    EXPECT_EQ(t, first);
    EXPECT_EQ(t->tokenByte(), TDS_TOKEN_INFO);
    t->release();
    t = nullptr;
    ASSERT_EQ(readOne(withLength(0xE5, 2, eed), t), 0);
    EXPECT_EQ(t, first);
    EXPECT_EQ(t->tokenByte(), TDS_TOKEN_EED);
    TDSServerMessage m;
    ASSERT_EQ(tdsParseServerMessage(t->tokenByte(), t->bodyStart(), t->bodyLength(), &m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.text), m.textLength), "no");
    t->release();

    // ALTCONTROL is read into the CONTROL class.
    t = nullptr;
    ASSERT_EQ(readOne(withLength(0xAF, 2, {1, 'x'}), t), 0);
    EXPECT_EQ(t->tokenByte(), TDS_TOKEN_ALTCONTROL);
    EXPECT_EQ(t->poolIndex(), TDS_CLASS_CONTROL);
    t->release();
    EXPECT_EQ(comm().poolCount(TDS_CLASS_CONTROL), 1u);
}

TEST_F(ReadTokenTest, RowsReuseTheCallersTokenAndPushedBackTokensComeFirst)
{
    writeAll(peer, packet(4, 1, Bytes{0xD1, 0xD1, 0xD3, 7, 0, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0}));
    TDSToken* row = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, row, nullptr), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->tokenByte(), TDS_TOKEN_ROW);
    TDSToken* again = row;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, again, nullptr), 0);
    EXPECT_EQ(again, row); // reused, no body read
    TDSToken* alt = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, alt, nullptr), 0);
    EXPECT_EQ(alt->tokenByte(), TDS_TOKEN_ALTROW);
    EXPECT_EQ(alt->computeId(), 7);
    alt->release();
    row->release();

    // A pushed-back token comes out without touching the socket.
    TDSToken* d = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, d, nullptr), 0);
    comm().pushBackToken(d);
    closePeer();
    TDSToken* back = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, back, nullptr), 0);
    EXPECT_EQ(back, d);
    back->release();
}

TEST_F(ReadTokenTest, ADataTokenIsReusedOnlyForItsOwnByte)
{
    // A ROW token passed in for a PARAMS byte stays a ROW; the PARAMS comes
    // in an object of its own, and the pool never hands one object out twice.
    writeAll(peer, packet(4, 1, Bytes{0xD1, 0xD7, 0xD7}));
    TDSToken* row = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, row, nullptr), 0);
    ASSERT_NE(row, nullptr);
    TDSToken* params = row;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, params, nullptr), 0);
    ASSERT_NE(params, nullptr);
    EXPECT_NE(params, row);
    EXPECT_EQ(row->tokenByte(), TDS_TOKEN_ROW);
    EXPECT_EQ(params->tokenByte(), TDS_TOKEN_PARAMS);
    EXPECT_EQ(params->release(), 0u);
    EXPECT_EQ(row->release(), 0u);
    TDSToken* a = comm().createToken(TDS_CLASS_PARAMS, TDS_TOKEN_PARAMS);
    TDSToken* b = comm().createToken(TDS_CLASS_PARAMS, TDS_TOKEN_PARAMS);
    EXPECT_NE(a, b);
    a->addRef();
    b->addRef();
    a->release();
    b->release();
    drain();
}

TEST_F(ReadTokenTest, FourByteLengthsAreCapped)
{
    TDSToken* t = nullptr;
    Bytes huge = {0x61, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    EXPECT_EQ(readOne(huge, t), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
    EXPECT_EQ(comm().poolCount(TDS_CLASS_ROWFMT2), 1u); // the object went back
}

// Every byte that has a receive class, cut short at each point: in the
// length field, and in the body. The reply ends there, so every read must
// fail cleanly.
TEST_F(ReadTokenTest, TruncatedTokensOfEveryClassFail)
{
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        uint32_t cls = tdsReceiveClassIndex(byte);
        if (cls == 0)
            continue;
        TDSLengthKind kind = tdsLengthKind(byte);
        std::vector<Bytes> cuts;
        if (kind == TDS_LEN_ROW) {
            if (byte != TDS_TOKEN_ALTROW)
                continue; // rows carry no length; their body is read from the format
            cuts.push_back({byte, 1});
        } else if (kind == TDS_LEN_FIXED) {
            cuts.push_back({byte});
            cuts.push_back({byte, 1, 2});
        } else {
            int width = tdsLengthFieldWidth(byte);
            if (width > 1)
                cuts.push_back({byte, 20});
            Bytes body = {byte, 20, 0, 0, 0};
            body.resize(1 + width);
            body.insert(body.end(), {1, 2, 3});
            cuts.push_back(body);
        }
        for (const Bytes& cut : cuts) {
            TDSToken* t = nullptr;
            EXPECT_EQ(readOne(cut, t), -1) << std::hex << b << " cut " << cut.size();
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1) << std::hex << b;
            EXPECT_LE(comm().poolCount(cls), 1u);
            session.errors().clear();
            reviveAfterFault();
        }
    }
}

TEST_F(ReadTokenTest, AReplyThatEndsWhereATokenShouldStart)
{
    TDSToken* t = nullptr;
    writeAll(peer, packet(4, 1, Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    t->release();
    t = nullptr;
    writeAll(peer, packet(4, 1, Bytes{}));
    EXPECT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), -1);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
}

} // namespace
