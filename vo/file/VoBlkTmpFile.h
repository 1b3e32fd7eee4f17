// Block temporary store: append-mostly bytes held in two memory blocks, the
// older flushed to a temporary file when the newer fills up; typed appends,
// overwrites, truncation, reads, and streaming a range to a socket.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class VoSock;

// Always one of two states: (i) the other block is empty and the current
// block starts at the file length; (ii) the other block is full and starts
// at the file length, and the current block starts one block after it.
// Logical bytes [0, file length) are in the file.
class BlkTmpFile : public VoObject {
public:
    explicit BlkTmpFile(uint32_t blockSize);
    ~BlkTmpFile() override;
    BlkTmpFile(const BlkTmpFile&) = delete;
    BlkTmpFile& operator=(const BlkTmpFile&) = delete;

    // Byte order of the typed appends (nonzero: big-endian) and the two
    // block buffers.
    VoStatus allocate(uint16_t byteOrder);

    VoStatus append(const void* source, std::size_t length);
    VoStatus appendByte(uint8_t value);
    VoStatus appendUInt16(uint16_t value);
    VoStatus appendUInt32(uint32_t value);
    VoStatus appendUInt64(uint32_t low, uint32_t high);

    // Overwrites stored bytes; a range running past the end appends the
    // rest. An offset beyond the stored data fails (7504).
    VoStatus writeAt(uint64_t offset, const void* source, std::size_t length);
    // Fails (7504) when the range is not wholly stored.
    VoStatus readAt(uint64_t offset, void* target, std::size_t length);
    // Sends the range through socket->send in order; 7504 after sending
    // what it had when the range is not wholly stored.
    VoStatus writeToWire(uint64_t offset, VoSock* socket, std::size_t length, int flags);
    VoStatus truncate(uint64_t length);

    // Empties the store, keeping the buffers and any file.
    void reset();
    // The same, and closes (so deletes) the file.
    void clear();

    uint64_t length() const { return m_length; }
    uint64_t appendedCount() const { return m_appended; }
    uint64_t fileLength() const { return m_fileLength; }
    uint32_t blockSize() const { return m_blockSize; }
    const char* fileName() const { return m_name; }
    bool hasFile() const { return m_handle != 0; }
    // State of the blocks, for tests: start and used count.
    uint64_t currentStart() const { return m_blocks[m_current].start; }
    uint64_t currentUsed() const { return m_blocks[m_current].used; }
    uint64_t otherUsed() const { return m_blocks[1 - m_current].used; }

private:
    struct Block {
        uint8_t* data;
        uint64_t used;
        uint64_t start;
    };

    VoStatus spill();
    VoStatus writeFile(uint64_t at, const uint8_t* data, std::size_t n);
    VoStatus readFile(uint64_t at, uint8_t* data, std::size_t n);
    // Reads file bytes from at (up to one block, never past the file
    // length) into the read buffer.
    VoStatus fillReadBuffer(uint64_t at);
    VoStatus appendOrdered(const uint8_t* littleEndian, std::size_t n);
    bool inReadBuffer(uint64_t at) const
    {
        return m_readLength != 0 && at >= m_readOffset && at < m_readOffset + m_readLength;
    }

    Block m_blocks[2] = {};
    int m_current = 0;
    uint32_t m_blockSize;
    uint64_t m_length = 0;
    uint64_t m_appended = 0;
    uint32_t m_handle = 0;
    char* m_name = nullptr;
    uint64_t m_fileLength = 0;
    uint8_t* m_readBuffer = nullptr;
    uint64_t m_readOffset = 0;
    uint64_t m_readLength = 0;
    uint16_t m_byteOrder = 0;
    bool m_swap = false;
};
