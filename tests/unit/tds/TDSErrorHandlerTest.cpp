// Protocol error records: posting and reporting order, kinds from server
// messages, native texts, the immutable fallback record and posting from two
// threads at once.
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A server message token of a byte (0xE5 EED, 0xAA ERROR, 0xAB INFO).
TDSToken* serverMessage(uint8_t b, int32_t number, uint8_t cls, const std::string& text)
{
    // The number is stored low byte first, so 2601 (0x0A29) becomes 29 0A 00 00. A fixed byte 1
    // and then the class follow it, six bytes in all.
    std::vector<uint8_t> body = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                 static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24), 1, cls};
    // Only an EED has these nine bytes between class and text, so its text length sits at offset
    // 15 instead of 6.
    if (b == 0xE5)
        body.insert(body.end(), {5, '4', '2', '0', '0', '0', 0, 0, 0});
    // Only the low byte of the two-byte length is filled, so a text must stay under 256 bytes.
    body.push_back(static_cast<uint8_t>(text.size()));
    body.push_back(0);
    body.insert(body.end(), text.begin(), text.end());
    body.insert(body.end(), {0, 0, 0, 0});
    auto* t = new TDSToken(b);
    // The body has to be sized before the copy below, which writes that many bytes at bodyStart().
    EXPECT_EQ(t->setBodyLength(static_cast<uint32_t>(body.size())), 0);
    std::memcpy(t->bodyStart(), body.data(), body.size());
    return t;
}

TEST(TDSErrorHandlerTest, RecordsAreReportedInPostingOrder)
{
    TDSErrorHandler h;
    h.postError(1321, 0, nullptr, 0);
    h.postError(1314, 0, nullptr, 0);
    h.postError(1302, 0, nullptr, 0);
    // Posted with warning 1, this record goes to a list of its own: draining list 0 must neither
    // return it nor remove it.
    h.postError(1334, 1, nullptr, 0);
    std::vector<int32_t> order;
    // oldestRecord only looks. The loop advances because each pass takes the record it has just
    // read, and it ends at the null of an empty list.
    while (TDSErrorRecord* r = h.oldestRecord(0)) {
        order.push_back(r->code());
        EXPECT_EQ(h.takeOldestRecord(0), 1);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1321, 1314, 1302}));
    EXPECT_EQ(h.takeOldestRecord(0), 0);
    ASSERT_NE(h.oldestRecord(1), nullptr);
    EXPECT_EQ(h.oldestRecord(1)->code(), 1334);
    EXPECT_EQ(h.oldestRecord(1)->warning(), 1);
}

TEST(TDSErrorHandlerTest, KindsComeFromTheServerMessage)
{
    // A given kind of 0 leaves the choice to the message, by its number and class.
    struct Case { uint8_t b; int32_t number; uint8_t cls; int32_t given; int32_t kind; };
    const Case cases[] = {
        {0xAB, 5701, 10, 0, TDS_KIND_INFO},     // class below 11
        {0xAA, 2601, 14, 0, TDS_KIND_ERROR},
        {0xE5, 0, 16, 0, TDS_KIND_NUMBER_0},    // number 0 whatever the class
        {0xE5, 208, 16, TDS_KIND_INFO, TDS_KIND_INFO}, // a given kind replaces it
    };
    for (const Case& c : cases) {
        TDSErrorHandler h;
        TDSToken* t = serverMessage(c.b, c.number, c.cls, "text");
        // This reference belongs to the test and keeps the token readable after the post. It is
        // given back at the end of the pass.
        t->addRef();
        TDSErrorRecord* r = h.postError(TDS_ERR_SERVER_MESSAGE, 0, t, c.given);
        EXPECT_EQ(r->kind(), c.kind) << c.number;
        EXPECT_EQ(t->refCount(), 2u); // the record holds its own reference
        EXPECT_STREQ(r->getMessageText(), "text");
        t->release();
    }
}

TEST(TDSErrorHandlerTest, NativeErrorTexts)
{
    TDSErrorHandler h;
    TDSErrorRecord* r = h.postError(1314, 0, nullptr, 0);
    EXPECT_EQ(r->getNativeErrorText(), nullptr);
    EXPECT_EQ(r->getNativeErrorText(), nullptr);
    r->setNativeError(42);
    const char* first = r->getNativeErrorText();
    EXPECT_STREQ(first, "42");
    // Comparing pointers shows that the text is made from the number once and then kept.
    EXPECT_EQ(r->getNativeErrorText(), first);
    // A text set explicitly takes precedence over the one made from 42.
    EXPECT_EQ(r->setNativeErrorText("db2.example"), 0);
    EXPECT_STREQ(r->getNativeErrorText(), "db2.example");
    EXPECT_EQ(r->getMessageText(), nullptr); // no server message
}

TEST(TDSErrorHandlerTest, TheFallbackRecordCannotBeChanged)
{
    TDSErrorRecord* f = TDSErrorRecord::fallback();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code(), TDS_ERR_NO_MEMORY);
    EXPECT_TRUE(f->isFrozen());
    // Setters on the frozen record change nothing and report nothing; even setNativeErrorText
    // still answers 0.
    f->setNativeError(7);
    f->setKind(TDS_KIND_INFO);
    EXPECT_EQ(f->setNativeErrorText("host"), 0);
    EXPECT_EQ(f->nativeError(), TDS_NO_NATIVE_ERROR);
    EXPECT_EQ(f->kind(), TDS_KIND_ERROR);
    EXPECT_EQ(f->getNativeErrorText(), nullptr);

    // When no record can be made, posting answers the fallback and queues nothing.
    VoErrorListScope scope;
    TDSErrorHandler h;
    // The handler is constructed before the hook goes in, so only the post meets failing
    // allocations. The hook is removed before the checks.
    ramSetFailHook([](std::size_t) { return true; });
    TDSErrorRecord* r = h.postError(1321, 0, nullptr, TDS_KIND_INFO);
    ramSetFailHook(nullptr);
    EXPECT_EQ(r, f);
    EXPECT_EQ(h.count(0), 0u);
    // The requested info kind must not stick, since the same record is handed out for other
    // failures.
    EXPECT_EQ(f->kind(), TDS_KIND_ERROR);
}

TEST(TDSErrorHandlerTest, TwoThreadsPostAtOnce)
{
    TDSErrorHandler h;
    constexpr int kEach = 5000;
    auto post = [&h](int32_t code, int32_t warning) {
        for (int i = 0; i < kEach; ++i)
            h.postError(code, warning, nullptr, 0);
    };
    // Threads a and b compete for list 0 while c fills list 1. An unguarded update could lose
    // records or counts.
    std::thread a(post, 1321, 0);
    std::thread b(post, 1302, 0);
    std::thread c(post, 1334, 1);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(h.count(0), 2u * kEach);
    EXPECT_EQ(h.count(1), static_cast<uint32_t>(kEach));
    int taken = 0;
    // Draining checks the list itself against its counter: 10000 records must really be there.
    while (h.takeOldestRecord(0) == 1)
        ++taken;
    EXPECT_EQ(taken, 2 * kEach);
}

} // namespace
