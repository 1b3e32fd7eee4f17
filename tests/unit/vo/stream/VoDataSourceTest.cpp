// Data sinks and sources: each pairing round-trips values of sizes around
// its buffer boundaries, written whole, in pieces or through the direct
// buffer, read in pieces or by chunks, before and after a reset; plus the
// memory sink's truncation and the temporary-file sink's spill rules.
#include "vo/stream/VoDataSink.h"
#include "vo/stream/VoDataSource.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Fills a sink with a known byte pattern, hands the result to the matching source and compares
// what comes back. makePairing builds the two ends, writeValue feeds the sink, attach connects
// them, and readAll or chunksAll drains the source. The order matters: the sink is emptied before
// each value, attached only after its last write, and the source is put back to its start before
// each new pass. An error list scope is opened first in every test, so reported messages can be
// counted afterwards. The small B puts several boundaries inside values of under a hundred bytes.
constexpr uint32_t B = 16;   // chunk and buffer size of the pairings below

// Byte i is seed + i * 11 modulo 256, so seed 1 gives 1, 12, 23. As 11 is odd, the bytes repeat
// only after 256, and within a shorter value a swapped, lost or doubled block shows up as a
// mismatch.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 11);
    return v;
}

enum class WriteMode { Whole, Pieces, Direct };

// Writes the value: in one piece, in random pieces, or through getBuffer
// and commit (short commits, mixed with ordinary writes).
void writeValue(VoDataSink& sink, const std::vector<uint8_t>& value, WriteMode mode,
                std::mt19937& rng)
{
    // Counts the bytes the sink has accepted. The ASSERT macros leave only this helper, which must
    // return void for them to compile; the caller goes on, with the test already marked as failed.
    std::size_t at = 0;
    if (mode == WriteMode::Whole) {
        // The last argument is nonzero while more bytes follow, so a value written in one call
        // passes 0. An empty value still makes this one call.
        ASSERT_EQ(sink.write(value.data(), static_cast<uint32_t>(value.size()), 0), VO_OK);
        return;
    }
    // The end is tested at the bottom, so an empty value also goes through once and the sink gets
    // its closing flag of 0.
    while (true) {
        std::size_t left = value.size() - at;
        // Roughly two passes in three go through the sink's own buffer. The mode is tested first,
        // so Pieces draws no random number here.
        bool direct = mode == WriteMode::Direct && rng() % 3 != 0;
        if (direct) {
            void* room = nullptr;
            uint32_t size = 0;
            int flag = 0;
            ASSERT_EQ(sink.getBuffer(&room, &size, &flag), VO_OK);
            // Without any room n would be 0 on every direct pass and the value would not advance.
            ASSERT_GT(size, 0u);
            // The draw is 1 to 19, deliberately able to exceed a 16-byte buffer, and is then
            // limited by the room and the bytes left: 40 left, room 16 and a draw of 19 give 16. n
            // is 0 only for an empty value.
            std::size_t n = std::min<std::size_t>({left, size, 1 + rng() % (B + 3)});
            if (n != 0)
                std::memcpy(room, value.data() + at, n);
            at += n;
            // at has already moved on, so the flag turns 0 exactly with the commit that completes
            // the value.
            ASSERT_EQ(sink.commit(static_cast<uint32_t>(n), at < value.size() ? 1 : 0), VO_OK);
        } else {
            // The draw is 0 to 33, so one write can cross two 16-byte boundaries, and a write of
            // no bytes in mid-value is covered too.
            std::size_t n = std::min<std::size_t>(left, rng() % (2 * B + 2));
            // Here at has not moved yet, hence at + n in the flag. A zero-length piece in
            // mid-value still passes 1.
            ASSERT_EQ(sink.write(value.data() + at, static_cast<uint32_t>(n),
                                 at + n < value.size() ? 1 : 0), VO_OK);
            at += n;
        }
        if (at == value.size())
            break;
    }
}

// Reads until the source clears its more flag and returns the bytes joined. EXPECT is used because
// ASSERT cannot return from a function that yields a value.
std::vector<uint8_t> readAll(VoDataSource& source, uint32_t piece)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(piece);
    // The limit keeps a source that never clears more from hanging the run. The longest value read
    // here, 250 bytes, stays far below it even byte by byte.
    for (int guard = 0; guard < 10000; ++guard) {
        uint32_t n = 0;
        int more = 0;
        EXPECT_EQ(source.read(buf.data(), piece, &n, &more), VO_OK);
        // A read may deliver less than piece, so only the n bytes reported are taken; the rest of
        // buf is left from earlier reads.
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (!more)
            break;
    }
    return out;
}

// Joins the chunks like readAll does, but notes each length so the caller can check where the
// boundaries fell. One more call after the end checks that the source stays finished.
std::vector<uint8_t> chunksAll(VoDataSource& source, std::vector<uint32_t>* lengths)
{
    std::vector<uint8_t> out;
    for (int guard = 0; guard < 10000; ++guard) {
        void* p = nullptr;
        uint32_t n = 0;
        int more = 0;
        EXPECT_EQ(source.nextChunk(&p, &n, &more), VO_OK);
        // An empty value may give no chunk at all; leaving here keeps a length of 0 out of the
        // list.
        if (n == 0 && p == nullptr)
            break;
        lengths->push_back(n);
        const uint8_t* bytes = static_cast<const uint8_t*>(p);
        out.insert(out.end(), bytes, bytes + n);
        if (!more)
            break;
    }
    // The three start with values a finished source must not return, so the check below proves
    // that the call overwrote them.
    void* p = &out;
    uint32_t n = 1;
    int more = 1;
    EXPECT_EQ(source.nextChunk(&p, &n, &more), VO_OK);
    EXPECT_TRUE(p == nullptr && n == 0 && more == 0) << "a used-up source answers nothing";
    return out;
}

// The source is declared after the sink and is therefore destroyed before it. Returning the struct
// by value moves the vector, which keeps its heap storage, so the pointer held by the memory sink
// stays good.
struct Pairing {
    const char* name;
    std::unique_ptr<VoDataSink> sink;
    std::unique_ptr<VoDataSource> source;
    std::vector<uint8_t> memory;   // the memory sink's buffer
};

// valueSize matters only to the memory pairing, whose buffer is made exactly that long so nothing
// is truncated.
Pairing makePairing(int kind, std::size_t valueSize)
{
    Pairing p;
    if (kind == VO_DATA_MEMORY) {
        p.name = "memory";
        // The vector gets its final size before its data pointer is handed out; a later resize
        // could move the storage.
        p.memory.resize(valueSize);
        p.sink.reset(new VoMemorySink(p.memory.data(), static_cast<uint32_t>(valueSize)));
        p.source.reset(new VoMemorySource());
    } else if (kind == VO_DATA_MULTI_MEMORY) {
        p.name = "multi-memory";
        p.sink.reset(new VoMultiMemorySink(B));
        // Built with a size other than the sink's; the source takes over the sink's chunk size
        // when it is attached.
        p.source.reset(new VoMultiMemorySource(VO_DATA_CHUNK_SIZE));
    } else {
        p.name = "temporary file";
        p.sink.reset(new VoTmpFileSink(B));
        // The factories' source size differs from the sink's on purpose.
        p.source.reset(new VoTmpFileSource(VO_DATA_TMP_SOURCE_SIZE));
    }
    return p;
}

// The casts rely on makePairing having put sink and source of the same kind together. Only the
// temporary-file attach passes a status on; the two in-memory branches report VO_OK themselves.
VoStatus attach(Pairing& p)
{
    switch (p.sink->kind()) {
    case VO_DATA_MEMORY:
        static_cast<VoMemorySource*>(p.source.get())->attach(*static_cast<VoMemorySink*>(p.sink.get()));
        return VO_OK;
    case VO_DATA_MULTI_MEMORY:
        static_cast<VoMultiMemorySource*>(p.source.get())
            ->attach(*static_cast<VoMultiMemorySink*>(p.sink.get()));
        return VO_OK;
    default:
        return static_cast<VoTmpFileSource*>(p.source.get())
            ->attach(*static_cast<VoTmpFileSink*>(p.sink.get()));
    }
}

TEST(VoDataSourceTest, EveryPairingRoundTripsAroundItsBoundaries)
{
    VoErrorListScope scope;
    // With B = 16 these are 0, 1, 15, 16, 17, 31, 32, 33 and 83: empty, one byte, each side of one
    // and two full chunks, and a longer value with a short tail.
    const std::size_t sizes[] = {0, 1, B - 1, B, B + 1, 2 * B - 1, 2 * B, 2 * B + 1, 5 * B + 3};
    const WriteMode modes[] = {WriteMode::Whole, WriteMode::Pieces, WriteMode::Direct};
    // The fixed seed makes the piece lengths the same on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int kind : {VO_DATA_MEMORY, VO_DATA_MULTI_MEMORY, VO_DATA_TMP_FILE}) {
        for (std::size_t size : sizes) {
            for (WriteMode mode : modes) {
                if (kind == VO_DATA_MEMORY && mode == WriteMode::Direct)
                    continue;   // its direct buffer always starts at 0: below
                Pairing p = makePairing(kind, size);
                // Twice on the same sink: the second value must not see the
                // first one's chunks or file.
                for (int round = 0; round < 2; ++round) {
                    SCOPED_TRACE(std::string(p.name) + " size " + std::to_string(size) + " mode " +
                                 std::to_string(static_cast<int>(mode)) + " round " +
                                 std::to_string(round));
                    // The seed moves by 50 between rounds, so stale bytes cannot pass for new
                    // ones: size 16 starts with 16 in the first round and with 66 in the second.
                    std::vector<uint8_t> value = pattern(size, static_cast<uint8_t>(round * 50 + size));
                    // The first round empties the sink by reset and the second by discard, so both
                    // ways are followed by a full write and read.
                    ASSERT_EQ(round == 0 ? p.sink->reset() : p.sink->discard(), VO_OK);
                    // After discard the memory sink is given its buffer again before it is written
                    // to.
                    if (kind == VO_DATA_MEMORY && round == 1)
                        static_cast<VoMemorySink*>(p.sink.get())
                            ->setBuffer(p.memory.data(), static_cast<uint32_t>(size));
                    writeValue(*p.sink, value, mode, rng);
                    ASSERT_EQ(attach(p), VO_OK);
                    // One attached value is read five times, with pieces just below, at and just
                    // above the chunk size, and with one piece larger than any value.
                    for (uint32_t piece : {1u, B - 1, B, B + 1, 1000u}) {
                        // reset of a multi-memory source empties it.
                        ASSERT_EQ(kind == VO_DATA_MULTI_MEMORY ? p.source->rewind() : p.source->reset(),
                                  VO_OK);
                        EXPECT_EQ(readAll(*p.source, piece), value) << "piece " << piece;
                    }
                    // The piece reads used the source up, so it goes back to the start for the
                    // chunk pass. rewind serves all three kinds, since it keeps the data.
                    ASSERT_EQ(p.source->rewind(), VO_OK);
                    std::vector<uint32_t> lengths;
                    EXPECT_EQ(chunksAll(*p.source, &lengths), value);
                    if (kind != VO_DATA_MEMORY) {
                        // Each chunk but the last must be full: 83 bytes give five of 16 and one
                        // of 3. Writing i + 1 < size() instead of subtracting 1 avoids an unsigned
                        // wrap when an empty value left no lengths.
                        for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
                            EXPECT_EQ(lengths[i], B);
                    }
                    // The source lets go of the value before the next round discards it in the
                    // sink.
                    ASSERT_EQ(p.source->close(), VO_OK);
                }
            }
        }
    }
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(VoDataSourceTest, MemorySinkTruncatesAndHandsOutItsWholeBuffer)
{
    VoErrorListScope scope;
    uint8_t buffer[10];
    VoMemorySink sink(buffer, sizeof(buffer));
    std::vector<uint8_t> value = pattern(15, 1);
    // 15 bytes go into 10. The call still answers VO_OK, so the cut can be seen only through
    // truncated() and the position.
    ASSERT_EQ(sink.write(value.data(), 15, 0), VO_OK);
    EXPECT_EQ(sink.position(), 10u);
    EXPECT_TRUE(sink.truncated());
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), std::vector<uint8_t>(value.begin(), value.begin() + 10));
    void* room = nullptr;
    uint32_t size = 0;
    // Starts at 7 so that the 0 expected below must have been stored by getBuffer.
    int flag = 7;
    ASSERT_EQ(sink.getBuffer(&room, &size, &flag), VO_OK);
    // Though 10 bytes are already written, the buffer is offered from its start and in full. Mixed
    // direct and ordinary writes would overwrite each other, which is why the round-trip test
    // leaves this case out.
    EXPECT_EQ(room, buffer);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(sink.reset(), VO_OK);
    EXPECT_FALSE(sink.truncated());
    ASSERT_EQ(sink.getBuffer(&room, &size, &flag), VO_OK);
    std::memcpy(room, "abcdef", 6);
    // commit sets the length to 6, so the source ends after "abcdef" and the old bytes 6 to 9 do
    // not appear. Pieces of 4 give 4 bytes and then 2.
    ASSERT_EQ(sink.commit(6, 0), VO_OK);
    VoMemorySource source;
    source.attach(sink);
    EXPECT_EQ(readAll(source, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    ASSERT_EQ(sink.commit(0, 1), VO_OK);
    EXPECT_TRUE(sink.truncated()) << "commit's flag is the truncated flag";
}

TEST(VoDataSourceTest, TmpFileSinkSpillsOnlyPastItsBuffer)
{
    VoErrorListScope scope;
    std::vector<uint8_t> exact = pattern(B, 2);
    VoTmpFileSink sink(B);
    ASSERT_EQ(sink.write(exact.data(), B, 0), VO_OK);
    EXPECT_EQ(sink.fileName(), nullptr) << "a value that fits makes no file";

    ASSERT_EQ(sink.reset(), VO_OK);
    std::vector<uint8_t> longer = pattern(B + 1, 3);
    ASSERT_EQ(sink.write(longer.data(), B + 1, 0), VO_OK);
    ASSERT_NE(sink.fileName(), nullptr);
    // The name is copied because it is still needed after release, when the sink has deleted the
    // file.
    std::string name = sink.fileName();
    uint64_t size = 0;
    ASSERT_EQ(bosGetFileSizeDateA(name.c_str(), nullptr, &size), VO_OK);
    // The 17 bytes include the 16 that fitted in the buffer, so a reader finds the whole value in
    // the file.
    EXPECT_EQ(size, B + 1u) << "the file holds every byte";
    // The write carried flag 0, so the value was complete and the sink had closed its file.
    EXPECT_FALSE(sink.fileOpen());

    // discard leaves an empty file that the next spill reuses; release
    // deletes it.
    ASSERT_EQ(sink.discard(), VO_OK);
    ASSERT_EQ(bosGetFileSizeDateA(name.c_str(), nullptr, &size), VO_OK);
    EXPECT_EQ(size, 0u);
    std::vector<uint8_t> third = pattern(3 * B, 4);
    ASSERT_EQ(sink.write(third.data(), 3 * B, 0), VO_OK);
    EXPECT_EQ(std::string(sink.fileName()), name);
    ASSERT_EQ(sink.release(), VO_OK);
    EXPECT_EQ(bosFileExistsA(name.c_str()), 0);
    EXPECT_EQ(scope.list().count(), 0u);
}

// The source reads through a descriptor of its own: when the sink's
// descriptor is closed and its number goes to another file, the source still
// reads the value, never the other file.
TEST(VoDataSourceTest, TmpFileSourceOutlivesTheSinksDescriptor)
{
    VoErrorListScope scope;
    VoTmpFileSink sink(100);
    // 250 bytes do not fit the 100-byte buffer, so the value lies in a file and the source has to
    // read through a descriptor.
    std::vector<uint8_t> value = pattern(250, 6);
    ASSERT_EQ(sink.write(value.data(), 250, 0), VO_OK);
    VoTmpFileSource source(VO_DATA_TMP_SOURCE_SIZE);
    ASSERT_EQ(source.attach(sink), VO_OK);
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint64_t total = 0;
    uint32_t sinkHandle = 0;
    // Called only to learn the sink's handle. It is the descriptor plus 1, so descriptor 5 comes
    // as 6 and 0 can mean no file; hence the - 1 below.
    ASSERT_EQ(sink.lendForReading(&buffer, &size, &total, &sinkHandle), VO_OK);
    ASSERT_NE(sinkHandle, 0u);
    ::close(static_cast<int>(sinkHandle) - 1);
    // open returns the lowest free number, which is normally the one just closed. /dev/zero would
    // deliver zero bytes without end, so a read through the wrong descriptor could not equal the
    // pattern.
    int other = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(other, static_cast<int>(sinkHandle) - 1) << "the number is reused";
    EXPECT_EQ(readAll(source, 64), value);
    ::close(other);
    source.release();
}

TEST(VoDataSourceTest, TmpFileSourceTakesTheSinksBufferSize)
{
    VoErrorListScope scope;
    VoTmpFileSink sink(100);
    VoTmpFileSource source(VO_DATA_TMP_SOURCE_SIZE);
    std::vector<uint8_t> value = pattern(250, 5);
    ASSERT_EQ(sink.write(value.data(), 250, 0), VO_OK);
    ASSERT_EQ(source.attach(sink), VO_OK);
    // attach replaced the size given at construction with the sink's 100, because the source works
    // in the buffer lent by the sink.
    EXPECT_EQ(source.bufferSize(), 100u);
    EXPECT_TRUE(source.isLent());
    // Pieces of exactly the buffer size give each block once, in order.
    std::vector<uint8_t> buf(100);
    std::vector<uint32_t> counts;
    std::vector<uint8_t> back;
    // Starts at 1 so that the first read takes place.
    int more = 1;
    while (more) {
        uint32_t n = 0;
        ASSERT_EQ(source.read(buf.data(), 100, &n, &more), VO_OK);
        counts.push_back(n);
        back.insert(back.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{100, 100, 50}));
    EXPECT_EQ(back, value);
    // After reset, reading again starts at the first block.
    ASSERT_EQ(source.reset(), VO_OK);
    uint32_t n = 0;
    // Only 10 bytes are taken, so the close below happens in mid-value.
    ASSERT_EQ(source.read(buf.data(), 10, &n, &more), VO_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10),
              std::vector<uint8_t>(value.begin(), value.begin() + 10));
    // Closing forgets the lent buffer and file; the sink still owns them.
    ASSERT_EQ(source.close(), VO_OK);
    EXPECT_FALSE(source.isLent());
    ASSERT_EQ(sink.release(), VO_OK);
}

TEST(VoDataSourceTest, MultiMemoryChunksAndReset)
{
    VoErrorListScope scope;
    VoMultiMemorySink sink(B);
    // 40 bytes, which is two full chunks and half of a third.
    std::vector<uint8_t> value = pattern(B * 5 / 2, 6);
    ASSERT_EQ(sink.write(value.data(), static_cast<uint32_t>(value.size()), 0), VO_OK);
    VoMultiMemorySource source(VO_DATA_CHUNK_SIZE);
    source.attach(sink);
    EXPECT_EQ(source.chunkSize(), B);
    EXPECT_EQ(sink.totalLength(), 0u) << "the chunks moved to the source";
    std::vector<uint32_t> lengths;
    std::vector<int> mores;
    for (int i = 0; i < 3; ++i) {
        void* p;
        uint32_t n;
        int more;
        ASSERT_EQ(source.nextChunk(&p, &n, &more), VO_OK);
        lengths.push_back(n);
        mores.push_back(more);
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{B, B, B / 2}));
    // The flag goes to 0 together with the last chunk, so no further call is needed to find the
    // end.
    EXPECT_EQ(mores, (std::vector<int>{1, 1, 0}));
    ASSERT_EQ(source.rewind(), VO_OK);
    EXPECT_EQ(source.totalLength(), value.size()) << "rewind keeps the data";
    ASSERT_EQ(source.reset(), VO_OK);
    EXPECT_EQ(source.totalLength(), 0u) << "reset leaves it empty";
    // Reading the emptied source succeeds at once with no bytes and no more flag.
    EXPECT_EQ(readAll(source, 8), std::vector<uint8_t>());

    // A short commit after a write, then writes: bytes stay in order.
    VoMultiMemorySink direct(B);
    ASSERT_EQ(direct.write("abcde", 5, 1), VO_OK);
    void* room;
    uint32_t size;
    int flag;
    ASSERT_EQ(direct.getBuffer(&room, &size, &flag), VO_OK);
    // The 5 bytes written before occupy the first chunk, so the room offered is the remaining 11
    // and not a new chunk.
    EXPECT_EQ(size, B - 5);
    EXPECT_EQ(flag, 1);
    std::memcpy(room, "fgh", 3);
    ASSERT_EQ(direct.commit(3, 1), VO_OK);
    ASSERT_EQ(direct.write("ijklmnopqrstu", 13, 0), VO_OK);
    // 5 written, 3 committed and 13 written make 21, or one full chunk of 16 and 5 bytes in chunk
    // 1. Had the short commit closed its chunk, the offset would differ.
    EXPECT_EQ(direct.totalLength(), 21u);
    EXPECT_EQ(direct.chunkIndex(), 1u);
    EXPECT_EQ(direct.chunkOffset(), 5u);
    source.attach(direct);
    std::vector<uint8_t> back = readAll(source, 100);
    EXPECT_EQ(std::string(back.begin(), back.end()), "abcdefghijklmnopqrstu");

    // reset keeps the chunks for reuse, but none of the old bytes show.
    VoMultiMemorySink reused(B);
    std::vector<uint8_t> old = pattern(3 * B, 9);
    ASSERT_EQ(reused.write(old.data(), static_cast<uint32_t>(old.size()), 0), VO_OK);
    ASSERT_EQ(reused.reset(), VO_OK);
    EXPECT_EQ(reused.chunksHeld(), 3u);
    ASSERT_EQ(reused.write("new", 3, 0), VO_OK);
    EXPECT_EQ(reused.chunksHeld(), 3u) << "no chunk appended ahead of the new data";
    // The source still holds the previous value when it is attached again; the new chunks must
    // replace the old ones.
    source.attach(reused);
    void* p;
    uint32_t n;
    int more;
    ASSERT_EQ(source.nextChunk(&p, &n, &more), VO_OK);
    EXPECT_EQ(std::string(static_cast<char*>(p), n), "new");
    // Two more chunks are held but unused, and they must not count as data to come.
    EXPECT_EQ(more, 0);
    ASSERT_EQ(source.nextChunk(&p, &n, &more), VO_OK);
    EXPECT_EQ(n, 0u);
}

TEST(VoDataSourceTest, TmpFileSinkReportsFileFailures)
{
    VoErrorListScope scope;
    const char* old = std::getenv("TMPDIR");
    // setenv may invalidate the pointer from getenv, so the text is copied first. Afterwards old
    // serves only to tell an unset variable from an empty one.
    std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", "/nonexistent-wdase-folder", 1);
    VoTmpFileSink sink(B);
    std::vector<uint8_t> value = pattern(3 * B, 1);
    // 48 bytes exceed the 16-byte buffer and force the sink to create its file, which the missing
    // folder prevents.
    VoStatus st = sink.write(value.data(), static_cast<uint32_t>(value.size()), 0);
    // The variable is restored before any check, since a failed ASSERT would return and leave the
    // bad folder to later tests.
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(st, VO_FAIL);
    // Must hold before element(0) is looked at below.
    ASSERT_GE(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), 1501);
}

} // namespace
