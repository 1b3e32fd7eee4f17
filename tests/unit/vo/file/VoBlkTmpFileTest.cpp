// Block temporary store: spills, typed appends in both byte orders,
// overwrites, truncation, reads and sends to a socket, checked against a
// plain byte vector over random runs.
#include "vo/file/VoBlkTmpFile.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"
#include "vo/net/VoSock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A socket that keeps every send, and can be told to fail.
class RecordingSock : public VoSock {
public:
    int connect(const char*) override { return 0; }
    int close() override { return 0; }
    // Appends the bytes in call order, so several sends can be compared with the source as one
    // run. sends tells how many pieces they came in.
    int send(const void* buffer, std::size_t length, int, uint64_t) override
    {
        // Tested before anything is stored, so a failed send leaves bytes and sends unchanged.
        if (failSends)
            return VO_SOCK_FAIL;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        ++sends;
        return 0;
    }
    int receive(void*, std::size_t, std::size_t* received, int) override
    {
        *received = 0;
        return VO_SOCK_FAIL;
    }
    void detach() override {}

    // Everything sent so far, joined without marks between the sends.
    std::vector<uint8_t> bytes;
    int sends = 0;
    bool failSends = false;
};

// Bytes that rise by 7 and wrap at 256. As 7 and 256 share no factor, the values repeat only after
// 256 bytes, so data shifted by less than that does not match.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Number of the newest message in the list, or 0 when the list is empty.
uint16_t lastMessage(VoErrorListScope& scope)
{
    uint32_t n = scope.list().count();
    return n == 0 ? 0 : scope.list().element(n - 1)->messageNumber();
}

TEST(BlkTmpFileTest, TwoAndAHalfBlocksSpillOneBlock)
{
    VoErrorListScope scope;
    const uint32_t B = 1000;
    BlkTmpFile store(B);
    ASSERT_EQ(store.allocate(0), VO_OK);
    std::vector<uint8_t> data = pattern(2500, 3);
    ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
    // With B = 1000, bytes 0 to 999 are in the file, 1000 to 1999 in the other block, and the last
    // 500 in the current block, which starts at 2000.
    EXPECT_EQ(store.fileLength(), B);
    EXPECT_EQ(store.otherUsed(), B);
    EXPECT_EQ(store.currentUsed(), B / 2);
    EXPECT_EQ(store.currentStart(), 2u * B);
    EXPECT_EQ(store.length(), 2500u);
    ASSERT_TRUE(store.hasFile());
    // Copied while the store has its file, because the name is needed again after clear().
    std::string name = store.fileName();
    EXPECT_EQ(bosFileExistsA(name.c_str()), 0) << "the spill file is unlinked once open";
    std::vector<uint8_t> back(2500);
    // One read that crosses all three places: file, other block and current block.
    ASSERT_EQ(store.readAt(0, back.data(), back.size()), VO_OK);
    EXPECT_EQ(back, data);
    store.clear();
    EXPECT_EQ(bosFileExistsA(name.c_str()), 0) << "the file goes when closed";
}

TEST(BlkTmpFileTest, TwoBlocksMakeNoFile)
{
    VoErrorListScope scope;
    const uint32_t B = 1000;
    BlkTmpFile store(B);
    ASSERT_EQ(store.allocate(0), VO_OK);
    std::vector<uint8_t> data = pattern(2 * B, 5);
    // The second round shows that reset() gives back the full room of both blocks, not only a
    // length of 0.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
        EXPECT_FALSE(store.hasFile()) << "bytes that fit the two blocks stay in memory";
        EXPECT_EQ(store.fileLength(), 0u);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(store.readAt(0, back.data(), back.size()), VO_OK);
        EXPECT_EQ(back, data);
        store.reset();
    }
    ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
    // The two blocks are exactly full with 2000 bytes. Byte 2001 needs room, so the 1000 oldest
    // bytes move to the file.
    ASSERT_EQ(store.appendByte(7), VO_OK);
    EXPECT_TRUE(store.hasFile()) << "a byte past the two blocks sends the older to the file";
    EXPECT_EQ(store.fileLength(), B);
}

TEST(BlkTmpFileTest, TypedAppendsInBothByteOrders)
{
    VoErrorListScope scope;
    // Order 0 stores the low byte first, order 1 the high byte first. A single byte is the same in
    // both.
    struct Case {
        uint16_t order;
        std::vector<uint8_t> want;
    } cases[] = {
        {0, {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x07,
             0x0D, 0x0C, 0x0B, 0x0A, 0x14, 0x13, 0x12, 0x11}},
        {1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
             0x11, 0x12, 0x13, 0x14, 0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const Case& c : cases) {
        // With five bytes to a block, the 16-bit value lies on bytes 4 and 5 and the 64-bit value
        // on bytes 7 to 14, so both cross a block edge.
        BlkTmpFile store(5);   // small blocks: values straddle them
        ASSERT_EQ(store.allocate(c.order), VO_OK);
        ASSERT_EQ(store.appendUInt32(0x01020304), VO_OK);
        ASSERT_EQ(store.appendUInt16(0x0506), VO_OK);
        ASSERT_EQ(store.appendByte(0x07), VO_OK);
        // The first argument is the low half. Order 0 writes it first and order 1 writes it last,
        // so the eight bytes form one 64-bit number in either order.
        ASSERT_EQ(store.appendUInt64(0x0A0B0C0D, 0x11121314), VO_OK);
        std::vector<uint8_t> back(c.want.size());
        ASSERT_EQ(store.readAt(0, back.data(), back.size()), VO_OK);
        EXPECT_EQ(back, c.want) << "byte order " << c.order;
    }
}

TEST(BlkTmpFileTest, FailuresArePosted)
{
    VoErrorListScope scope;
    BlkTmpFile store(16);
    ASSERT_EQ(store.allocate(0), VO_OK);
    std::vector<uint8_t> data = pattern(40, 1);
    ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
    uint8_t buf[8];
    // The store holds 40 bytes, so offset 41 is already past the end even for a single byte.
    EXPECT_EQ(store.readAt(41, buf, 1), VO_FAIL);
    EXPECT_EQ(lastMessage(scope), 7504);
    // Cleared between the cases, so lastMessage() cannot report the message of an earlier call.
    scope.list().clear();
    // Starts inside the data, but 36 + 5 is 41, one byte too many. The whole read fails.
    EXPECT_EQ(store.readAt(36, buf, 5), VO_FAIL) << "runs past the end";
    EXPECT_EQ(lastMessage(scope), 7504);
    scope.list().clear();
    // A write may start at the end at the latest. Offset 45 would leave bytes 40 to 44 undefined,
    // so it is refused and the length stays 40.
    EXPECT_EQ(store.writeAt(45, buf, 2), VO_FAIL) << "nothing stored there";
    EXPECT_EQ(lastMessage(scope), 7504);
    EXPECT_EQ(store.length(), 40u);
    scope.list().clear();
    EXPECT_EQ(store.readAt(40, buf, 0), VO_OK) << "an empty range at the end";
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(BlkTmpFileTest, WriteToWire)
{
    VoErrorListScope scope;
    const uint32_t B = 32;
    BlkTmpFile store(B);
    ASSERT_EQ(store.allocate(0), VO_OK);
    // 167 bytes: five full blocks and 7 more, enough to have data in the file as well as in
    // memory.
    std::vector<uint8_t> data = pattern(5 * B + 7, 9);
    ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
    uint8_t buf[10];
    ASSERT_EQ(store.readAt(3, buf, 10), VO_OK);   // fills the read buffer

    // A range wholly in the read buffer goes out in one send.
    RecordingSock one;
    // Bytes 5 to 12 lie within the bytes 3 to 12 that were just read.
    ASSERT_EQ(store.writeToWire(5, &one, 8, 0), VO_OK);
    EXPECT_EQ(one.sends, 1);
    EXPECT_EQ(one.bytes, std::vector<uint8_t>(data.begin() + 5, data.begin() + 13));

    RecordingSock all;
    // Only the joined bytes are compared; how many sends it takes is left open.
    ASSERT_EQ(store.writeToWire(0, &all, data.size(), 0), VO_OK);
    EXPECT_EQ(all.bytes, data);

    // Asking for more than is stored sends what there is, then 7504.
    RecordingSock over;
    // Starts at byte 64 and asks for 167, but only 103 are left. Those go out before the call
    // fails, so a failure does not mean that nothing was sent.
    EXPECT_EQ(store.writeToWire(2 * B, &over, data.size(), 0), VO_FAIL);
    EXPECT_EQ(over.bytes, std::vector<uint8_t>(data.begin() + 2 * B, data.end()));
    EXPECT_EQ(lastMessage(scope), 7504);

    RecordingSock broken;
    // A send that fails makes the whole call fail.
    broken.failSends = true;
    EXPECT_EQ(store.writeToWire(0, &broken, 10, 0), VO_FAIL);
}

TEST(BlkTmpFileTest, TruncateInsideOtherBlockThenSpillTwice)
{
    VoErrorListScope scope;
    const uint32_t B = 64;
    BlkTmpFile store(B);
    ASSERT_EQ(store.allocate(0), VO_OK);
    std::vector<uint8_t> model = pattern(3 * B + 10, 5);
    ASSERT_EQ(store.append(model.data(), model.size()), VO_OK);
    // File [0, B), other [B, 2B)... truncate into the other block.
    uint64_t cut = store.fileLength() + 20;
    ASSERT_EQ(store.truncate(cut), VO_OK);
    model.resize(cut);
    // The 20 bytes that remain are no full block, so the other block must count as empty.
    // Otherwise the next append would treat it as filled.
    EXPECT_EQ(store.otherUsed(), 0u);
    // A different seed makes stale bytes visible: at the cut the old pattern has 17 and the new
    // one starts with 77.
    std::vector<uint8_t> more = pattern(3 * B, 77);
    ASSERT_EQ(store.append(more.data(), more.size()), VO_OK);
    model.insert(model.end(), more.begin(), more.end());
    std::vector<uint8_t> back(model.size());
    ASSERT_EQ(store.readAt(0, back.data(), back.size()), VO_OK);
    EXPECT_EQ(back, model);
}

// Random appends, typed appends, overwrites, reads, sends, truncations and
// resets against a byte vector; small blocks make every path run often.
TEST(BlkTmpFileTest, RandomRunMatchesAVector)
{
    // The order is B & 1, so 16 and 100 run with the low byte first and 257 with the high byte
    // first. B also seeds the generator, which makes each run repeatable.
    for (uint32_t B : {16u, 100u, 257u}) {
        VoErrorListScope scope;
        std::mt19937 rng(B);
        BlkTmpFile store(B);
        ASSERT_EQ(store.allocate(static_cast<uint16_t>(B & 1)), VO_OK);
        std::vector<uint8_t> model;
        auto randomBytes = [&](std::size_t n) {
            std::vector<uint8_t> v(n);
            for (auto& b : v)
                b = static_cast<uint8_t>(rng());
            return v;
        };
        for (int step = 0; step < 3000; ++step) {
            // Out of 100 steps about 30 append, 5 append a typed value, 20 overwrite, 25 read, 8
            // send, 9 truncate and 3 reset.
            uint32_t op = rng() % 100;
            std::size_t len = model.size();
            if (op < 30) {
                // From 0 to 3 * B - 1 bytes, so empty appends and appends over several blocks both
                // occur.
                std::vector<uint8_t> data = randomBytes(rng() % (3 * B));
                ASSERT_EQ(store.append(data.data(), data.size()), VO_OK);
                model.insert(model.end(), data.begin(), data.end());
            } else if (op < 35) {
                uint32_t v = rng();
                ASSERT_EQ(store.appendUInt32(v), VO_OK);
                // Builds the expected bytes by shifting: 24, 16, 8, 0 for the high byte first and
                // 0, 8, 16, 24 for the low byte first.
                for (int i = 0; i < 4; ++i)
                    model.push_back(static_cast<uint8_t>((B & 1) ? v >> (24 - 8 * i) : v >> (8 * i)));
            } else if (op < 55) {
                // The offset may equal the length, in which case the write is a pure append. It
                // never goes beyond, which the store would refuse.
                std::size_t at = len == 0 ? 0 : rng() % (len + 1);
                std::vector<uint8_t> data = randomBytes(rng() % (2 * B + 2));
                ASSERT_EQ(store.writeAt(at, data.data(), data.size()), VO_OK);
                // The write may run past the old end, so the model has to grow before the copy.
                if (model.size() < at + data.size())
                    model.resize(at + data.size());
                std::copy(data.begin(), data.end(), model.begin() + at);
            } else if (op < 80) {
                std::size_t at = len == 0 ? 0 : rng() % (len + 1);
                // At most what is left after at, so the request stays in range and must succeed.
                // Zero bytes is a valid draw.
                std::size_t n = rng() % (len - at + 1);
                std::vector<uint8_t> back(n);
                ASSERT_EQ(store.readAt(at, back.data(), n), VO_OK);
                ASSERT_TRUE(std::equal(back.begin(), back.end(), model.begin() + at))
                    << "read step " << step;
            } else if (op < 88) {
                std::size_t at = len == 0 ? 0 : rng() % (len + 1);
                std::size_t n = rng() % (len - at + 1);
                RecordingSock sock;
                ASSERT_EQ(store.writeToWire(at, &sock, n, 0), VO_OK);
                // The size is compared first, so the byte comparison cannot run past the end of
                // the model.
                ASSERT_TRUE(sock.bytes.size() == n &&
                            std::equal(sock.bytes.begin(), sock.bytes.end(), model.begin() + at))
                    << "send step " << step;
            } else if (op < 97) {
                // Anything from 0 to the full length; the full length must leave the store as it
                // was.
                std::size_t to = len == 0 ? 0 : rng() % (len + 1);
                ASSERT_EQ(store.truncate(to), VO_OK);
                model.resize(to);
            } else {
                store.reset();
                model.clear();
            }
            // These hold after every operation: the length follows the model, the file contains
            // whole blocks only, and it is never longer than the store.
            ASSERT_EQ(store.length(), model.size());
            ASSERT_EQ(store.fileLength() % B, 0u);
            ASSERT_LE(store.fileLength(), store.length());
        }
        std::vector<uint8_t> back(model.size());
        ASSERT_EQ(store.readAt(0, back.data(), back.size()), VO_OK);
        EXPECT_EQ(back, model);
        // Every request was in range, so the whole run must not have posted anything.
        EXPECT_EQ(scope.list().count(), 0u);
    }
}

} // namespace
