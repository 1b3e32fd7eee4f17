// Data sources: the byte streams that long values are read from, over one
// memory buffer, over the chunks of a multi-memory sink, or over the buffer
// and file of a temporary-file sink.
#pragma once

#include "vo/containers/VoArray.h"
#include "vo/stream/VoDataSink.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class VoDataSource : public VoObject {
public:
    // Frees what the source owns.
    virtual VoStatus release() = 0;
    // Back to the start (a multi-memory source also forgets its data).
    virtual VoStatus reset() = 0;
    // Back to the start, keeping the data.
    virtual VoStatus rewind() = 0;
    // Copies the next bytes; moreFollows tells whether bytes remain.
    virtual VoStatus read(void* target, uint32_t maxBytes, uint32_t* bytesCopied,
                          int* moreFollows) = 0;
    // The next stored piece without copying; a used-up source answers
    // null, 0 and 0.
    virtual VoStatus nextChunk(void** pointer, uint32_t* length, int* moreFollows) = 0;
    // Prepares the source for reuse; a pool keeps it only when this gives 0.
    virtual VoStatus close() = 0;

    uint32_t kind() const { return m_kind; }

protected:
    explicit VoDataSource(uint32_t kind) : m_kind(kind) {}

    uint32_t m_kind;
};

class VoMemorySource : public VoDataSource {
public:
    VoMemorySource();
    ~VoMemorySource() override;

    // Gives the source its data; an owned buffer is freed by the source.
    void setBuffer(void* buffer, uint32_t length, bool owned);
    // Reads what a memory sink holds (not owned).
    void attach(const VoMemorySink& sink);

    VoStatus release() override;
    VoStatus reset() override;
    VoStatus rewind() override;
    VoStatus read(void* target, uint32_t maxBytes, uint32_t* bytesCopied, int* moreFollows) override;
    // The unread rest of the buffer in one piece, no more.
    VoStatus nextChunk(void** pointer, uint32_t* length, int* moreFollows) override;
    VoStatus close() override;

    uint32_t length() const { return m_length; }

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_length = 0;
    uint32_t m_owned = 0;
    uint32_t m_position = 0;
};

class VoMultiMemorySource : public VoDataSource {
public:
    explicit VoMultiMemorySource(uint32_t chunkSize);
    ~VoMultiMemorySource() override;

    // Takes over the chunks and total of a multi-memory sink, which is left
    // empty; the chunk size becomes the sink's.
    void attach(VoMultiMemorySink& sink);

    VoStatus release() override;
    VoStatus reset() override;
    VoStatus rewind() override;
    VoStatus read(void* target, uint32_t maxBytes, uint32_t* bytesCopied, int* moreFollows) override;
    VoStatus nextChunk(void** pointer, uint32_t* length, int* moreFollows) override;
    VoStatus close() override;

    uint32_t chunkSize() const { return m_chunkSize; }
    uint64_t totalLength() const { return m_total; }

private:
    uint32_t usedChunks() const;

    uint32_t m_chunkSize;
    uint32_t m_counter = 0;
    uint64_t m_position = 0;
    uint64_t m_total = 0;
    VoArrayPVoid m_chunks;
};

// A value that fits its buffer is read from the buffer; a longer one from
// the file, block by block through the buffer.
class VoTmpFileSource : public VoDataSource {
public:
    explicit VoTmpFileSource(uint32_t bufferSize);
    ~VoTmpFileSource() override;

    // Reads what a temporary-file sink wrote: its buffer and file are lent
    // (they stay the sink's) and the buffer size becomes the sink's, so that
    // "all in the buffer" agrees with whether the sink spilled.
    VoStatus attach(VoTmpFileSink& sink);

    VoStatus release() override;
    // reset and rewind both go back to the start and seek the file there.
    VoStatus reset() override;
    VoStatus rewind() override;
    VoStatus read(void* target, uint32_t maxBytes, uint32_t* bytesCopied, int* moreFollows) override;
    VoStatus nextChunk(void** pointer, uint32_t* length, int* moreFollows) override;
    VoStatus close() override;

    uint32_t bufferSize() const { return m_bufferSize; }
    uint64_t totalLength() const { return m_total; }
    bool isLent() const { return m_lent != 0; }

private:
    VoStatus loadBlock(uint64_t block);
    VoStatus seekStart();

    uint8_t* m_buffer = nullptr;
    uint32_t m_bufferSize;
    uint64_t m_total = 0;
    uint64_t m_counter = 0;
    uint64_t m_position = 0;
    uint32_t m_handle = 0;
    uint32_t m_lent = 0;
    // Block of the file the buffer holds; none after a reset.
    static constexpr uint64_t kNoBlock = ~static_cast<uint64_t>(0);
    uint64_t m_loadedBlock = kNoBlock;
};
