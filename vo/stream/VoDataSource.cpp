// Memory, multi-memory and temporary-file data sources.
#include "vo/stream/VoDataSource.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

uint64_t smaller(uint64_t a, uint64_t b)
{
    // Ties give b, which is the same value, so the order of the arguments does not matter.
    return a < b ? a : b;
}

} // namespace

// ---------------------------------------------------------------------------
// Memory source

VoMemorySource::VoMemorySource() : VoDataSource(VO_DATA_MEMORY) {}

VoMemorySource::~VoMemorySource()
{
    // During destruction this virtual call resolves to this class's own release, which frees the
    // buffer when the source owns it.
    release();
}

void VoMemorySource::setBuffer(void* buffer, uint32_t length, bool owned)
{
    // Must run before the fields change, since it needs the old pointer and flag to free an owned
    // buffer. A buffer the source already owns must therefore not be passed in again.
    release();
    m_buffer = static_cast<uint8_t*>(buffer);
    m_length = length;
    m_owned = owned ? 1 : 0;
    m_position = 0;
}

void VoMemorySource::attach(const VoMemorySink& sink)
{
    // Pointer and length are taken once. Bytes the sink takes in beyond that length later are not
    // seen, and the buffer must stay valid while the source reads from it.
    setBuffer(sink.buffer(), sink.position(), false);
}

VoStatus VoMemorySource::release()
{
    if (m_owned != 0)
        ramFree(m_buffer);
    // Clearing the pointer and the owned flag makes a second release harmless.
    m_buffer = nullptr;
    m_length = 0;
    m_owned = 0;
    m_position = 0;
    return VO_OK;
}

VoStatus VoMemorySource::reset()
{
    m_position = 0;
    return VO_OK;
}

VoStatus VoMemorySource::rewind()
{
    m_position = 0;
    return VO_OK;
}

VoStatus VoMemorySource::read(void* target, uint32_t maxBytes, uint32_t* bytesCopied,
                              int* moreFollows)
{
    // The comparison keeps the unsigned subtraction from wrapping. With length 10, position 8 and
    // maxBytes 5, n is 2 and moreFollows becomes 0. At the end the answer is 0 bytes with VO_OK,
    // not an error.
    uint32_t n = m_position < m_length ? m_length - m_position : 0;
    if (n > maxBytes)
        n = maxBytes;
    // An empty source may hold a null buffer, which memcpy must not be given even for 0 bytes.
    if (n != 0)
        std::memcpy(target, m_buffer + m_position, n);
    m_position += n;
    *bytesCopied = n;
    *moreFollows = m_position < m_length ? 1 : 0;
    return VO_OK;
}

VoStatus VoMemorySource::nextChunk(void** pointer, uint32_t* length, int* moreFollows)
{
    *moreFollows = 0;
    if (m_position >= m_length) {
        *pointer = nullptr;
        *length = 0;
        return VO_OK;
    }
    *pointer = m_buffer + m_position;
    *length = m_length - m_position;
    // Shares the position with read: after 4 of 10 bytes were read, the chunk is the remaining 6,
    // and both methods then report the end until a rewind.
    m_position = m_length;
    return VO_OK;
}

VoStatus VoMemorySource::close()
{
    // Leaves the buffer in place; an owned one is freed by release, setBuffer or the destructor.
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Multi-memory source

VoMultiMemorySource::VoMultiMemorySource(uint32_t chunkSize)
    : VoDataSource(VO_DATA_MULTI_MEMORY), m_chunkSize(chunkSize != 0 ? chunkSize : 1)
{
    m_chunks.setFlags(m_chunks.flags() | VO_ARRAY_OWNS_ELEMENTS);
}

VoMultiMemorySource::~VoMultiMemorySource()
{
    release();
}

void VoMultiMemorySource::attach(VoMultiMemorySink& sink)
{
    release();
    // read and nextChunk locate bytes by dividing by the chunk size, so it has to be the one the
    // sink filled its chunks with.
    m_chunkSize = sink.chunkSize();
    sink.handOverChunks(m_chunks, &m_total);
    // Set again after the hand-over, so ownership does not depend on what that call did to the
    // array's flags.
    m_chunks.setFlags(m_chunks.flags() | VO_ARRAY_OWNS_ELEMENTS);
}

uint32_t VoMultiMemorySource::usedChunks() const
{
    // Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3, and a total of 0 gives 0 chunks.
    return static_cast<uint32_t>((m_total + m_chunkSize - 1) / m_chunkSize);
}

VoStatus VoMultiMemorySource::release()
{
    m_chunks.freeAll();
    m_counter = 0;
    m_position = 0;
    m_total = 0;
    return VO_OK;
}

VoStatus VoMultiMemorySource::reset()
{
    m_counter = 0;
    m_position = 0;
    // With the total at 0, read and nextChunk report the end at once. The chunks themselves stay
    // in the array until release or the next attach; use rewind to read the same data again.
    m_total = 0;
    return VO_OK;
}

VoStatus VoMultiMemorySource::rewind()
{
    m_counter = 0;
    m_position = 0;
    return VO_OK;
}

VoStatus VoMultiMemorySource::read(void* target, uint32_t maxBytes, uint32_t* bytesCopied,
                                   int* moreFollows)
{
    uint64_t n = m_position < m_total ? smaller(maxBytes, m_total - m_position) : 0;
    uint8_t* to = static_cast<uint8_t*>(target);
    uint64_t left = n;
    while (left > 0) {
        uint32_t index = static_cast<uint32_t>(m_position / m_chunkSize);
        uint32_t offset = static_cast<uint32_t>(m_position % m_chunkSize);
        // Chunks are not contiguous, so a copy stops at the chunk's border. With chunk size 4,
        // position 3 and 5 bytes to copy, the pieces are 1 byte from chunk 0 and 4 from chunk 1.
        uint64_t piece = smaller(left, m_chunkSize - offset);
        std::memcpy(to, static_cast<uint8_t*>(m_chunks.at(index)) + offset,
                    static_cast<std::size_t>(piece));
        to += piece;
        m_position += piece;
        left -= piece;
    }
    *bytesCopied = static_cast<uint32_t>(n);
    *moreFollows = m_position < m_total ? 1 : 0;
    return VO_OK;
}

VoStatus VoMultiMemorySource::nextChunk(void** pointer, uint32_t* length, int* moreFollows)
{
    // Progress here is kept in m_counter, apart from the m_position of read. Mixing the two
    // methods without a rewind delivers the same bytes twice.
    uint32_t chunks = usedChunks();
    if (m_counter >= chunks) {
        *pointer = nullptr;
        *length = 0;
        *moreFollows = 0;
        return VO_OK;
    }
    *pointer = m_chunks.at(m_counter);
    // The last chunk holds the remainder: for 10 bytes in chunks of 4 it is 10 - 2 * 4 = 2, and
    // for 8 bytes a full 4.
    bool last = m_counter + 1 == chunks;
    *length = last ? static_cast<uint32_t>(m_total - static_cast<uint64_t>(chunks - 1) * m_chunkSize)
                   : m_chunkSize;
    *moreFollows = last ? 0 : 1;
    ++m_counter;
    return VO_OK;
}

VoStatus VoMultiMemorySource::close()
{
    release();
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Temporary-file source

VoTmpFileSource::VoTmpFileSource(uint32_t bufferSize)
    : VoDataSource(VO_DATA_TMP_FILE), m_bufferSize(bufferSize != 0 ? bufferSize : 1)
{
}

VoTmpFileSource::~VoTmpFileSource()
{
    release();
}

VoStatus VoTmpFileSource::attach(VoTmpFileSink& sink)
{
    release();
    // Results go into locals first, so a failure below leaves the source released and holding
    // nothing of the sink's.
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint64_t total = 0;
    uint32_t handle = 0;
    if (sink.lendForReading(&buffer, &size, &total, &handle) != VO_OK)
        return VO_FAIL;
    // The source reads through a descriptor of its own: the sink may close or
    // reset its file while the source is still reading.
    if (handle != 0) {
        // A handle is the descriptor plus 1, which lets 0 mean "no file" although descriptor 0 is
        // valid. The duplicate is the lowest free descriptor and is closed on exec.
        int fd = ::fcntl(static_cast<int>(handle) - 1, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            bosPostFileErrorA(errno, "");
            return VO_FAIL;
        }
        handle = static_cast<uint32_t>(fd) + 1;
    }
    m_buffer = buffer;
    m_bufferSize = size;
    m_total = total;
    m_handle = handle;
    // Covers the buffer alone: release then skips ramFree but still closes the handle, which is
    // the source's own duplicate.
    m_lent = 1;
    return VO_OK;
}

VoStatus VoTmpFileSource::release()
{
    VoStatus result = VO_OK;
    if (m_lent == 0)
        ramFree(m_buffer);
    // A failed close is reported, yet the fields below are cleared all the same, so the handle is
    // not closed a second time.
    if (m_handle != 0 && bosCloseFile(m_handle) != VO_OK)
        result = VO_FAIL;
    m_buffer = nullptr;
    m_handle = 0;
    m_lent = 0;
    m_total = 0;
    m_counter = 0;
    m_position = 0;
    m_loadedBlock = kNoBlock;
    return result;
}

VoStatus VoTmpFileSource::seekStart()
{
    if (m_handle != 0 && bosSeekFile(m_handle, 0, 0, 0) != 0) {
        bosPostFileErrorA(errno, nullptr);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus VoTmpFileSource::reset()
{
    m_position = 0;
    m_counter = 0;
    // Makes the next file read load its block afresh. The total stays, so unlike the multi-memory
    // source the data can be read again.
    m_loadedBlock = kNoBlock;
    return seekStart();
}

VoStatus VoTmpFileSource::rewind()
{
    return reset();
}

// Block b of the value into the buffer, from its place in the file.
VoStatus VoTmpFileSource::loadBlock(uint64_t block)
{
    // Many small reads within one block cost a single file read.
    if (m_loadedBlock == block)
        return VO_OK;
    uint64_t at = block * m_bufferSize;
    // The last block may be short: with 10 bytes and a buffer of 4, block 2 starts at 8 and wants
    // 2. The block must start below the total, or the subtraction would wrap.
    uint32_t want = static_cast<uint32_t>(smaller(m_bufferSize, m_total - at));
    uint32_t got = 0;
    // Forgotten before the read, because a failed read may leave the buffer partly overwritten and
    // it must not pass for the old block.
    m_loadedBlock = kNoBlock;
    if (bosReadFile(m_handle, bosOffsetLow(at), bosOffsetHigh(at), m_buffer, want, &got) != VO_OK)
        return VO_FAIL;
    // The total promises these bytes, so a short read is an error and not an end of data.
    if (got != want) {
        bosPostFileErrorA(EIO, nullptr);
        return VO_FAIL;
    }
    m_loadedBlock = block;
    return VO_OK;
}

VoStatus VoTmpFileSource::nextChunk(void** pointer, uint32_t* length, int* moreFollows)
{
    *pointer = nullptr;
    *length = 0;
    *moreFollows = 0;
    if (m_counter * m_bufferSize >= m_total)
        return VO_OK;
    uint64_t block = m_counter++;
    // The whole value sits in the buffer and no file is touched. The counter is now 1, so the next
    // call finds 1 * m_bufferSize >= m_total and reports the end.
    if (m_total <= m_bufferSize) {
        *pointer = m_buffer;
        *length = static_cast<uint32_t>(m_total);
        return VO_OK;
    }
    // The chunk handed out is the shared buffer itself, so its content lasts until another block
    // is loaded by this method or by read.
    if (loadBlock(block) != VO_OK)
        return VO_FAIL;
    *pointer = m_buffer;
    *length = static_cast<uint32_t>(smaller(m_bufferSize, m_total - block * m_bufferSize));
    *moreFollows = m_counter * m_bufferSize < m_total ? 1 : 0;
    return VO_OK;
}

VoStatus VoTmpFileSource::read(void* target, uint32_t maxBytes, uint32_t* bytesCopied,
                               int* moreFollows)
{
    *bytesCopied = 0;
    uint64_t n = m_position < m_total ? smaller(maxBytes, m_total - m_position) : 0;
    uint8_t* to = static_cast<uint8_t*>(target);
    if (m_total <= m_bufferSize) {
        if (n != 0)
            std::memcpy(to, m_buffer + m_position, static_cast<std::size_t>(n));
        m_position += n;
    } else {
        uint64_t left = n;
        while (left > 0) {
            uint64_t block = m_position / m_bufferSize;
            uint64_t inBlock = m_position % m_bufferSize;
            // On failure *bytesCopied is still 0, though earlier pieces may already be in the
            // target and m_position has moved past them.
            if (loadBlock(block) != VO_OK)
                return VO_FAIL;
            uint64_t piece = smaller(left, m_bufferSize - inBlock);
            std::memcpy(to, m_buffer + inBlock, static_cast<std::size_t>(piece));
            to += piece;
            m_position += piece;
            left -= piece;
        }
    }
    *bytesCopied = static_cast<uint32_t>(n);
    *moreFollows = m_position < m_total ? 1 : 0;
    return VO_OK;
}

VoStatus VoTmpFileSource::close()
{
    release();
    return VO_OK;
}
