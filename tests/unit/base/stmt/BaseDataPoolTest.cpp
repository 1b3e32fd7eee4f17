// Data-object pools: the objects each kind makes, last-in-first-out reuse,
// the limit of 256 idle objects per kind, lent and borrowed objects, and
// the driver's own kinds.
#include "base/stmt/BaseDataPool.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Incremented by the destructors of the three Counted classes below, so a test can tell a deleted
// object from one the pool kept. The tests share it and nothing resets it between them: a test
// that reads it first sets it to 0, and the values it then expects are running totals.
int g_deleted = 0;

class CountedSink : public VoMemorySink {
public:
    ~CountedSink() override { ++g_deleted; }
};
class CountedSource : public VoMemorySource {
public:
    ~CountedSource() override { ++g_deleted; }
};
class CountedStream : public BaseDataStream {
public:
    ~CountedStream() override { ++g_deleted; }
};
// A sink that cannot be made ready for reuse.
class StuckSink : public CountedSink {
public:
    VoStatus discard() override
    {
        // The failure comes with a posted error, as failing calls do here, so a test that returns
        // this sink has to clear the error list before it can expect an empty one.
        voPostError(1502);
        return VO_FAIL;
    }
};

TEST(BaseDataPoolTest, The257thIdleObjectOfAKindIsDeleted)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    g_deleted = 0;
    // With room for 256 idle sinks, the first 256 returns are kept and the last one is deleted,
    // which takes g_deleted from 0 to 1.
    for (int i = 0; i < 257; ++i)
        pool.returnDataSink(new CountedSink(), VO_DATA_MEMORY);
    EXPECT_EQ(pool.idleSinks(VO_DATA_MEMORY), 256u);
    EXPECT_EQ(g_deleted, 1);
    // The kind argument picks the pool, whatever the object's class: a CountedSource is a
    // VoMemorySource, yet it is counted under VO_DATA_MULTI_MEMORY. The 256 idle sinks take no
    // room from the sources, so again one object is deleted and the total is 2.
    for (int i = 0; i < 257; ++i)
        pool.returnDataSource(new CountedSource(), VO_DATA_MULTI_MEMORY);
    EXPECT_EQ(pool.idleSources(VO_DATA_MULTI_MEMORY), 256u);
    EXPECT_EQ(g_deleted, 2);
    // Streams have a pool for kind 5, while a sink returned as kind 5 further down is deleted at
    // once: the range of pooled kinds differs between streams and sinks.
    for (int i = 0; i < 257; ++i)
        pool.releaseDataStream(new CountedStream(), 5);
    EXPECT_EQ(pool.idleStreams(5), 256u);
    EXPECT_EQ(g_deleted, 3);
    // Kinds without a pool are deleted at once.
    pool.returnDataSink(new CountedSink(), 5);
    pool.returnDataSource(new CountedSource(), 7);
    pool.releaseDataStream(new CountedStream(), 6);
    // Three objects over the limit and three of kinds without a pool make 6. None of the refusals
    // counts as an error, so the list stays empty.
    EXPECT_EQ(g_deleted, 6);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(BaseDataPoolTest, ReuseIsLastInFirstOut)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    VoDataSink* a = pool.createDataSink(VO_DATA_MULTI_MEMORY);
    VoDataSink* b = pool.createDataSink(VO_DATA_MULTI_MEMORY);
    ASSERT_TRUE(a && b);
    pool.returnDataSink(a, VO_DATA_MULTI_MEMORY);
    pool.returnDataSink(b, VO_DATA_MULTI_MEMORY);
    // b went in last and comes out first. These two calls also take both objects out of the pool
    // again, which the deletes below rely on: an object still idle in the pool would be freed
    // twice.
    EXPECT_EQ(pool.createDataSink(VO_DATA_MULTI_MEMORY), b);
    EXPECT_EQ(pool.createDataSink(VO_DATA_MULTI_MEMORY), a);
    delete a;
    delete b;
}

TEST(BaseDataPoolTest, NewObjectsByKind)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    VoDataSink* memory = pool.createDataSink(VO_DATA_MEMORY);
    // The cast checks which class a kind produces. A wrong class gives null, and the assertions
    // stop the test before a size is read through it.
    auto* multi = dynamic_cast<VoMultiMemorySink*>(pool.createDataSink(VO_DATA_MULTI_MEMORY));
    auto* tmp = dynamic_cast<VoTmpFileSink*>(pool.createDataSink(VO_DATA_TMP_FILE));
    ASSERT_NE(dynamic_cast<VoMemorySink*>(memory), nullptr);
    ASSERT_NE(multi, nullptr);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(multi->chunkSize(), 0x100000u);
    EXPECT_EQ(tmp->bufferSize(), 65535u);
    // Affects the temporary-file sink made next; the default of 65535 has been checked on tmp
    // before the change.
    pool.setTmpFileBufferSize(4096);
    auto* tmp2 = dynamic_cast<VoTmpFileSink*>(pool.createDataSink(VO_DATA_TMP_FILE));
    ASSERT_NE(tmp2, nullptr);
    EXPECT_EQ(tmp2->bufferSize(), 4096u);
    auto* multiSource = dynamic_cast<VoMultiMemorySource*>(pool.createDataSource(VO_DATA_MULTI_MEMORY));
    auto* tmpSource = dynamic_cast<VoTmpFileSource*>(pool.createDataSource(VO_DATA_TMP_FILE));
    VoDataSource* memorySource = pool.createDataSource(VO_DATA_MEMORY);
    ASSERT_NE(multiSource, nullptr);
    ASSERT_NE(tmpSource, nullptr);
    ASSERT_NE(dynamic_cast<VoMemorySource*>(memorySource), nullptr);
    EXPECT_EQ(multiSource->chunkSize(), 0x100000u);
    // 0x10000 is 65536, one more than the sink's default of 65535, and the 4096 set for sinks has
    // not reached the source.
    EXPECT_EQ(tmpSource->bufferSize(), 0x10000u);
    // Nothing was returned to the pool, so the test still owns these objects and deletes them
    // through their common base.
    for (VoObject* o : std::vector<VoObject*>{memory, multi, tmp, tmp2, multiSource, tmpSource, memorySource})
        delete o;
    EXPECT_EQ(scope.list().count(), 0u);
}

// A maker for the driver's own kinds. The owner is the pointer given to setDriverMakers, here the
// test's call counter, so the test can see whether an object was made or came from the pool.
VoDataSink* makeDriverSink(void* owner, uint32_t kind)
{
    ++*static_cast<int*>(owner);
    return kind == 4 ? new CountedSink() : nullptr;
}

TEST(BaseDataPoolTest, DriverKinds)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    // No maker is set yet and the pool has no class of its own for these kinds, so each call
    // returns null and posts one error, three in all.
    EXPECT_EQ(pool.createDataSink(4), nullptr);
    EXPECT_EQ(pool.createDataSource(9), nullptr);
    EXPECT_EQ(pool.createDataStream(0), nullptr);
    ASSERT_EQ(scope.list().count(), 3u);
    EXPECT_EQ(scope.list().element(0)->sqlStateId(), 60);
    scope.list().clear();

    int calls = 0;
    pool.setDriverMakers(&calls, makeDriverSink, nullptr, nullptr);
    VoDataSink* sink = pool.createDataSink(4);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(calls, 1);
    pool.returnDataSink(sink, 4);
    // The idle sink is preferred to the maker: calls stays at 1.
    EXPECT_EQ(pool.createDataSink(4), sink) << "driver kinds below 5 are pooled too";
    EXPECT_EQ(calls, 1);
    delete sink;
}

TEST(BaseDataPoolTest, LentFailingAndStreamParts)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    g_deleted = 0;
    // A sink whose discard fails is deleted, not pooled.
    pool.returnDataSink(new StuckSink(), VO_DATA_MEMORY);
    EXPECT_EQ(pool.idleSinks(VO_DATA_MEMORY), 0u);
    EXPECT_EQ(g_deleted, 1);
    // Removes the error that StuckSink posted, so that the last check of the test covers just the
    // steps below.
    scope.list().clear();

    // A lent sink is someone else's: neither pooled nor deleted.
    CountedSink lent;
    lent.setLent(true);
    // The sink lives on the stack, so a delete by the pool would be fatal, and keeping it would
    // leave a dangling pointer once the test returns.
    pool.returnDataSink(&lent, VO_DATA_MEMORY);
    EXPECT_EQ(pool.idleSinks(VO_DATA_MEMORY), 0u);
    EXPECT_EQ(g_deleted, 1);

    // A stream gives back its parts by their own kinds, except a borrowed
    // source and a lent sink; a stream marked not poolable is deleted.
    CountedSource borrowed;
    auto* stream = new CountedStream();
    // The parts are of classes that do not count, so g_deleted follows the stream alone. They land
    // in the pools of their own kinds, although the stream is released as kind 2.
    stream->source = new VoMultiMemorySource(16);
    stream->sink = new VoTmpFileSink(16);
    pool.releaseDataStream(stream, 2);
    EXPECT_EQ(pool.idleSources(VO_DATA_MULTI_MEMORY), 1u);
    EXPECT_EQ(pool.idleSinks(VO_DATA_TMP_FILE), 1u);
    EXPECT_EQ(pool.idleStreams(2), 1u);
    BaseDataStream* again = pool.createDataStream(2);
    EXPECT_EQ(again, stream);
    // The stream comes back without its old source, which is now idle in the pool and could be
    // handed to someone else.
    EXPECT_EQ(stream->source, nullptr);
    stream->source = &borrowed;
    stream->sourceBorrowed = true;
    stream->sink = &lent;
    stream->notPoolable = true;
    pool.releaseDataStream(stream, 2);
    EXPECT_EQ(pool.idleSources(VO_DATA_MEMORY), 0u);
    EXPECT_EQ(pool.idleStreams(2), 0u);
    // The total rises from 1 to 2. The borrowed source and the lent sink are locals, counted when
    // they are destroyed after this check.
    EXPECT_EQ(g_deleted, 2) << "only the stream itself";
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(BaseDataPoolTest, MemorySinkOverTheCallersBuffer)
{
    VoErrorListScope scope;
    BaseDataPool pool;
    char first[8];
    VoMemorySink* sink = pool.getMemorySink(first, sizeof(first));
    ASSERT_NE(sink, nullptr);
    // Moves the position to 3, so that the 0 expected after reuse shows a reset and not merely an
    // untouched sink.
    ASSERT_EQ(sink->write("abc", 3, 0), VO_OK);
    pool.returnDataSink(sink, VO_DATA_MEMORY);
    char second[4];
    VoMemorySink* again = pool.getMemorySink(second, sizeof(second));
    EXPECT_EQ(again, sink);
    EXPECT_EQ(again->position(), 0u);
    EXPECT_EQ(again->buffer(), reinterpret_cast<uint8_t*>(second));
    EXPECT_EQ(again->size(), 4u);
    // Five bytes for a buffer of four: the write still answers VO_OK, stores "wxyz" and reports
    // the loss through truncated().
    ASSERT_EQ(again->write("wxyz!", 5, 0), VO_OK);
    EXPECT_TRUE(again->truncated());
    // The sink adds no terminator to the full buffer, so the string is built with an explicit
    // length.
    EXPECT_EQ(std::string(second, 4), "wxyz");
    delete again;
}

} // namespace
