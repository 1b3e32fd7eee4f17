// Data sinks: the byte streams that long values and parameter pieces are
// written into, in memory, in a growing array of chunks, or in a buffer that
// spills into a temporary file.
#pragma once

#include "vo/containers/VoArray.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Kinds of sinks and sources; driver-defined kinds lie above these.
enum : uint32_t { VO_DATA_MEMORY = 1, VO_DATA_MULTI_MEMORY = 2, VO_DATA_TMP_FILE = 3 };

// Sizes the connection's factories give the multi-memory chunks and the
// temporary-file source.
constexpr uint32_t VO_DATA_CHUNK_SIZE = 0x100000;
constexpr uint32_t VO_DATA_TMP_SOURCE_SIZE = 0x10000;

class VoDataSink : public VoObject {
public:
    // Frees the sink's buffers and files.
    virtual VoStatus release() = 0;
    // Write positions back to 0.
    virtual VoStatus reset() = 0;
    // As reset, and releases the data where the kind says so.
    virtual VoStatus clear() = 0;
    // Appends bytes; moreFollows 0 marks the last piece of a value.
    virtual VoStatus write(const void* source, uint32_t length, int moreFollows) = 0;
    // Room to write into directly; commit then accounts for what was
    // written there.
    virtual VoStatus getBuffer(void** buffer, uint32_t* room, int* moreFlag) = 0;
    virtual VoStatus commit(uint32_t bytes, int flag) = 0;
    // Prepares the sink for reuse; a pool keeps it only when this gives 0.
    virtual VoStatus discard() = 0;

    uint32_t kind() const { return m_kind; }
    // A lent sink belongs to someone else and is never pooled by a receiver.
    bool isLent() const { return m_lent != 0; }
    void setLent(bool lent) { m_lent = lent ? 1 : 0; }

protected:
    explicit VoDataSink(uint32_t kind) : m_kind(kind) {}

    uint32_t m_lent = 0;
    uint32_t m_kind;
};

// One buffer; bytes that do not fit are dropped and the truncated flag set.
class VoMemorySink : public VoDataSink {
public:
    VoMemorySink();
    // Over a buffer the sink does not own.
    VoMemorySink(void* buffer, uint32_t size);
    ~VoMemorySink() override;

    // Points the sink at another buffer, clearing position and flags.
    void setBuffer(void* buffer, uint32_t size, bool owned = false);

    VoStatus release() override;
    VoStatus reset() override;
    VoStatus clear() override;
    VoStatus write(const void* source, uint32_t length, int moreFollows) override;
    // Always the whole buffer from its start, flag 0.
    VoStatus getBuffer(void** buffer, uint32_t* room, int* moreFlag) override;
    // Advances the position; the flag becomes the truncated flag.
    VoStatus commit(uint32_t bytes, int flag) override;
    // Forgets a buffer it does not own; position and flags cleared.
    VoStatus discard() override;

    uint8_t* buffer() const { return m_buffer; }
    uint32_t size() const { return m_size; }
    uint32_t position() const { return m_position; }
    bool truncated() const { return m_truncated != 0; }

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    uint32_t m_owned = 0;
    uint32_t m_truncated = 0;
};

// Equal-size chunks; byte p lies in chunk p / chunkSize at p % chunkSize,
// whether it came through write or through getBuffer and commit.
class VoMultiMemorySink : public VoDataSink {
public:
    explicit VoMultiMemorySink(uint32_t chunkSize);
    ~VoMultiMemorySink() override;

    VoStatus release() override;
    // Keeps the chunks for the next value.
    VoStatus reset() override;
    VoStatus clear() override;
    VoStatus write(const void* source, uint32_t length, int moreFollows) override;
    // The room left in the current chunk (a whole new chunk when it is full
    // or there is none), flag 1.
    VoStatus getBuffer(void** buffer, uint32_t* room, int* moreFlag) override;
    // At most the room last handed out is counted.
    VoStatus commit(uint32_t bytes, int flag) override;
    VoStatus discard() override;

    uint32_t chunkSize() const { return m_chunkSize; }
    uint64_t totalLength() const { return m_total; }
    uint32_t chunkIndex() const { return m_index; }
    uint32_t chunkOffset() const { return m_offset; }
    uint32_t chunksHeld() const { return m_chunks.count(); }
    uint8_t* chunk(uint32_t index) const { return static_cast<uint8_t*>(m_chunks.at(index)); }

    // Gives every chunk and the total to a reader and leaves the sink
    // empty. target must hold no chunks.
    void handOverChunks(VoArrayPVoid& target, uint64_t* total);

private:
    VoStatus ensureChunk(uint32_t index);
    void advance(uint32_t n);
    void freeChunks();

    uint32_t m_chunkSize;
    uint32_t m_index = 0;
    uint32_t m_offset = 0;
    uint64_t m_total = 0;
    uint32_t m_handedRoom = 0;
    VoArrayPVoid m_chunks;
};

// A buffer that spills into a temporary file once a value outgrows it. The
// file holds bytes [0, fileBytes) of the value and the buffer the rest; the
// file outlives discard as an empty file that the next spill reuses.
class VoTmpFileSink : public VoDataSink {
public:
    explicit VoTmpFileSink(uint32_t bufferSize);
    ~VoTmpFileSink() override;

    VoStatus release() override;
    VoStatus reset() override;
    VoStatus clear() override;
    VoStatus write(const void* source, uint32_t length, int moreFollows) override;
    VoStatus getBuffer(void** buffer, uint32_t* room, int* moreFlag) override;
    VoStatus commit(uint32_t bytes, int flag) override;
    // Closes the file and truncates it to 0 bytes.
    VoStatus discard() override;

    uint32_t bufferSize() const { return m_bufferSize; }
    uint64_t totalLength() const { return m_total; }
    uint32_t position() const { return m_position; }
    const char* fileName() const { return m_name; }
    bool fileOpen() const { return m_handle != 0; }

    // Makes the value readable and lends it out: a value that fits the
    // buffer is all in the buffer (handle 0); a longer one is all in the
    // file, whose open handle is positioned at its start. Buffer and file
    // stay the sink's.
    VoStatus lendForReading(uint8_t** buffer, uint32_t* bufferSize, uint64_t* total,
                            uint32_t* handle);

private:
    VoStatus ensureBuffer();
    VoStatus openFile();
    VoStatus closeFile();
    VoStatus toFile(const void* data, uint32_t n);
    // The buffered tail goes to the file, which is then closed.
    VoStatus finish();

    uint8_t* m_buffer = nullptr;
    uint32_t m_bufferSize;
    uint32_t m_position = 0;
    uint64_t m_total = 0;
    uint64_t m_fileBytes = 0;
    uint32_t m_handle = 0;
    char* m_name = nullptr;
};
