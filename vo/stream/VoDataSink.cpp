// Memory, multi-memory and temporary-file data sinks.
#include "vo/stream/VoDataSink.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------
// Memory sink

VoMemorySink::VoMemorySink() : VoDataSink(VO_DATA_MEMORY) {}

VoMemorySink::VoMemorySink(void* buffer, uint32_t size)
    : VoDataSink(VO_DATA_MEMORY), m_buffer(static_cast<uint8_t*>(buffer)), m_size(size)
{
}

VoMemorySink::~VoMemorySink()
{
    // A virtual call made in a destructor runs this class's own version, so an owned buffer is
    // freed here and a borrowed one is left to its owner.
    release();
}

void VoMemorySink::setBuffer(void* buffer, uint32_t size, bool owned)
{
    // Must run before the fields change: release decides by the old m_owned and frees the old
    // m_buffer.
    release();
    m_buffer = static_cast<uint8_t*>(buffer);
    m_size = size;
    m_owned = owned ? 1 : 0;
    m_position = 0;
    m_truncated = 0;
}

VoStatus VoMemorySink::release()
{
    if (m_owned != 0) {
        ramFree(m_buffer);
        m_buffer = nullptr;
        m_size = 0;
        m_owned = 0;
    }
    return VO_OK;
}

VoStatus VoMemorySink::reset()
{
    m_position = 0;
    m_truncated = 0;
    return VO_OK;
}

VoStatus VoMemorySink::clear()
{
    return reset();
}

VoStatus VoMemorySink::write(const void* source, uint32_t length, int)
{
    // With size 10, position 7 and length 5 the room is 3: three bytes are copied, the position
    // ends at 10 and the flag is set. The status is still VO_OK, so a caller learns of the loss
    // only from truncated().
    uint32_t room = m_size - m_position;
    uint32_t n = length < room ? length : room;
    if (n < length)
        m_truncated = 1;
    // Keeps the null buffer of a sink that has none out of memcpy.
    if (n != 0)
        std::memcpy(m_buffer + m_position, source, n);
    m_position += n;
    return VO_OK;
}

VoStatus VoMemorySink::getBuffer(void** buffer, uint32_t* room, int* moreFlag)
{
    *buffer = m_buffer;
    *room = m_size;
    *moreFlag = 0;
    return VO_OK;
}

VoStatus VoMemorySink::commit(uint32_t bytes, int flag)
{
    uint32_t room = m_size - m_position;
    m_position += bytes < room ? bytes : room;
    // Replaces the flag rather than adding to it: a commit with flag 0 clears a truncation noted
    // by an earlier write.
    m_truncated = flag != 0 ? 1 : 0;
    return VO_OK;
}

VoStatus VoMemorySink::discard()
{
    // A pooled sink keeps no pointer into a caller's buffer that may be gone
    // by the time the sink is handed out again.
    if (m_owned == 0) {
        m_buffer = nullptr;
        m_size = 0;
    }
    return reset();
}

// ---------------------------------------------------------------------------
// Multi-memory sink

VoMultiMemorySink::VoMultiMemorySink(uint32_t chunkSize)
    : VoDataSink(VO_DATA_MULTI_MEMORY), m_chunkSize(chunkSize != 0 ? chunkSize : 1)
{
    // The chunk size is at least 1 by now; with chunks of 0 bytes the loop in write would never
    // use up its input.
    m_chunks.setFlags(m_chunks.flags() | VO_ARRAY_OWNS_ELEMENTS);
}

VoMultiMemorySink::~VoMultiMemorySink()
{
    freeChunks();
}

void VoMultiMemorySink::freeChunks()
{
    m_chunks.freeAll();
    m_index = 0;
    m_offset = 0;
    m_total = 0;
    m_handedRoom = 0;
}

VoStatus VoMultiMemorySink::ensureChunk(uint32_t index)
{
    // Chunks kept by reset are found here and reused without allocating.
    while (m_chunks.count() <= index) {
        void* chunk = ramAlloc(m_chunkSize);
        if (chunk == nullptr)
            return VO_FAIL;
        if (m_chunks.append(chunk) != VO_OK) {
            // The array did not take the chunk, so nothing else would free it.
            ramFree(chunk);
            return VO_FAIL;
        }
    }
    return VO_OK;
}

// n must not exceed the room left in the current chunk, since the wrap is found by equality. With
// chunks of 8 and offset 5, n = 3 gives offset 8, which becomes offset 0 of the next chunk; that
// chunk is allocated only when ensureChunk is next asked for it.
void VoMultiMemorySink::advance(uint32_t n)
{
    m_offset += n;
    m_total += n;
    if (m_offset == m_chunkSize) {
        ++m_index;
        m_offset = 0;
    }
}

VoStatus VoMultiMemorySink::release()
{
    freeChunks();
    return VO_OK;
}

VoStatus VoMultiMemorySink::reset()
{
    m_index = 0;
    m_offset = 0;
    m_total = 0;
    m_handedRoom = 0;
    return VO_OK;
}

VoStatus VoMultiMemorySink::clear()
{
    freeChunks();
    return VO_OK;
}

VoStatus VoMultiMemorySink::discard()
{
    freeChunks();
    return VO_OK;
}

VoStatus VoMultiMemorySink::write(const void* source, uint32_t length, int)
{
    const uint8_t* from = static_cast<const uint8_t*>(source);
    // Withdraws room lent by getBuffer: a commit that comes after this write counts nothing.
    m_handedRoom = 0;
    while (length > 0) {
        if (ensureChunk(m_index) != VO_OK)
            return VO_FAIL;
        // With chunks of 8, offset 5 and length 12, the passes copy 3, 8 and 1 bytes and end two
        // chunks further on at offset 1.
        uint32_t room = m_chunkSize - m_offset;
        uint32_t n = length < room ? length : room;
        std::memcpy(chunk(m_index) + m_offset, from, n);
        advance(n);
        from += n;
        length -= n;
    }
    return VO_OK;
}

VoStatus VoMultiMemorySink::getBuffer(void** buffer, uint32_t* room, int* moreFlag)
{
    if (ensureChunk(m_index) != VO_OK)
        return VO_FAIL;
    *buffer = chunk(m_index) + m_offset;
    *room = m_handedRoom = m_chunkSize - m_offset;
    *moreFlag = 1;
    return VO_OK;
}

VoStatus VoMultiMemorySink::commit(uint32_t bytes, int)
{
    advance(bytes < m_handedRoom ? bytes : m_handedRoom);
    // A second commit without a new getBuffer adds 0 bytes.
    m_handedRoom = 0;
    return VO_OK;
}

void VoMultiMemorySink::handOverChunks(VoArrayPVoid& target, uint64_t* total)
{
    *total = m_total;
    // The sink is left with whatever target held, which is why target must be empty: leftover
    // chunks would be written into as if they had this sink's chunk size.
    target.swapContents(m_chunks);
    m_index = 0;
    m_offset = 0;
    m_total = 0;
    m_handedRoom = 0;
}

// ---------------------------------------------------------------------------
// Temporary-file sink

VoTmpFileSink::VoTmpFileSink(uint32_t bufferSize)
    : VoDataSink(VO_DATA_TMP_FILE), m_bufferSize(bufferSize != 0 ? bufferSize : 1)
{
}

VoTmpFileSink::~VoTmpFileSink()
{
    release();
}

VoStatus VoTmpFileSink::ensureBuffer()
{
    // Allocated on first use, then kept through reset and discard until release.
    if (m_buffer == nullptr)
        m_buffer = static_cast<uint8_t*>(ramAlloc(m_bufferSize));
    return m_buffer != nullptr ? VO_OK : VO_FAIL;
}

VoStatus VoTmpFileSink::openFile()
{
    if (m_handle != 0)
        return VO_OK;
    if (m_name == nullptr) {
        m_name = static_cast<char*>(ramAlloc(BOS_MAX_PATH + 1));
        if (m_name == nullptr)
            return VO_FAIL;
        m_name[0] = 0;
    }
    // An empty name asks for a new temporary file. Once the name is filled in, later calls reopen
    // that same file, so bytes spilled before a close stay reachable.
    if (m_name[0] == 0)
        return bosOpenFileA(m_name, BOS_CREATE | BOS_TEMP_NAME, &m_handle);
    return bosOpenFileA(m_name, BOS_READWRITE, &m_handle);
}

VoStatus VoTmpFileSink::closeFile()
{
    uint32_t handle = m_handle;
    // Cleared before the close, so a close that fails is not tried again by discard or release.
    m_handle = 0;
    return bosCloseFile(handle);
}

VoStatus VoTmpFileSink::toFile(const void* data, uint32_t n)
{
    if (openFile() != VO_OK)
        return VO_FAIL;
    // Writes at the explicit offset m_fileBytes, which grows only after success. After a reset it
    // is 0, so the next spill overwrites the file from its start.
    if (bosWriteFile(m_handle, bosOffsetLow(m_fileBytes), bosOffsetHigh(m_fileBytes), data, n) !=
        VO_OK)
        return VO_FAIL;
    m_fileBytes += n;
    return VO_OK;
}

VoStatus VoTmpFileSink::finish()
{
    if (m_position != 0 && toFile(m_buffer, m_position) != VO_OK)
        return VO_FAIL;
    m_position = 0;
    return closeFile();
}

VoStatus VoTmpFileSink::write(const void* source, uint32_t length, int moreFollows)
{
    if (ensureBuffer() != VO_OK)
        return VO_FAIL;
    const uint8_t* from = static_cast<const uint8_t*>(source);
    m_total += length;
    // An exact fit stays in the buffer. With a buffer of 8, position 5 and length 20, 3 bytes fill
    // the buffer and it is written out, two runs of 8 go straight from the source, and 1 byte
    // remains to be buffered.
    while (length > m_bufferSize - m_position) {
        if (m_position != 0) {
            uint32_t top = m_bufferSize - m_position;
            std::memcpy(m_buffer + m_position, from, top);
            if (toFile(m_buffer, m_bufferSize) != VO_OK)
                return VO_FAIL;
            from += top;
            length -= top;
        } else {
            // An empty buffer: a whole buffer's worth goes straight out.
            if (toFile(from, m_bufferSize) != VO_OK)
                return VO_FAIL;
            from += m_bufferSize;
            length -= m_bufferSize;
        }
        m_position = 0;
    }
    bool spilled = m_fileBytes != 0;
    // The last piece of a spilled value skips the buffer when nothing is waiting in it. A value
    // that never spilled stays in memory and opens no file.
    if (moreFollows == 0 && spilled && m_position == 0) {
        if (length != 0 && toFile(from, length) != VO_OK)
            return VO_FAIL;
        return closeFile();
    }
    if (length != 0)
        std::memcpy(m_buffer + m_position, from, length);
    m_position += length;
    if (moreFollows == 0 && spilled)
        return finish();
    return VO_OK;
}

VoStatus VoTmpFileSink::getBuffer(void** buffer, uint32_t* room, int* moreFlag)
{
    // Flushing a full buffer first means the room handed out is never 0. It may spill a value that
    // then gets no more bytes; lendForReading undoes that.
    if (m_buffer != nullptr && m_position == m_bufferSize) {
        if (toFile(m_buffer, m_bufferSize) != VO_OK)
            return VO_FAIL;
        m_position = 0;
    }
    if (ensureBuffer() != VO_OK)
        return VO_FAIL;
    *buffer = m_buffer + m_position;
    *room = m_bufferSize - m_position;
    *moreFlag = 1;
    return VO_OK;
}

VoStatus VoTmpFileSink::commit(uint32_t bytes, int moreFollows)
{
    uint32_t room = m_buffer != nullptr ? m_bufferSize - m_position : 0;
    uint32_t n = bytes < room ? bytes : room;
    m_position += n;
    m_total += n;
    if (moreFollows == 0 && m_fileBytes != 0)
        return finish();
    return VO_OK;
}

VoStatus VoTmpFileSink::reset()
{
    m_position = 0;
    m_total = 0;
    m_fileBytes = 0;
    return VO_OK;
}

VoStatus VoTmpFileSink::clear()
{
    return reset();
}

VoStatus VoTmpFileSink::discard()
{
    VoStatus result = VO_OK;
    if (m_handle != 0 && closeFile() != VO_OK)
        result = VO_FAIL;
    // Truncation goes by name, after the close. If either step fails the counters are still reset,
    // but the failing status keeps the sink out of a pool.
    if (result == VO_OK && m_name != nullptr && m_name[0] != 0 &&
        bosTruncateFileA(m_name, 0) != VO_OK)
        result = VO_FAIL;
    reset();
    return result;
}

VoStatus VoTmpFileSink::release()
{
    ramFree(m_buffer);
    m_buffer = nullptr;
    VoStatus result = VO_OK;
    // A failure here is only remembered: the name is still freed and the counters reset. The file
    // is closed before it is deleted.
    if (m_handle != 0 && closeFile() != VO_OK)
        result = VO_FAIL;
    if (m_name != nullptr) {
        if (m_name[0] != 0 && bosDeleteFileA(m_name) != VO_OK)
            result = VO_FAIL;
        ramFree(m_name);
        m_name = nullptr;
    }
    reset();
    return result;
}

VoStatus VoTmpFileSink::lendForReading(uint8_t** buffer, uint32_t* bufferSize, uint64_t* total,
                                       uint32_t* handle)
{
    *buffer = nullptr;
    *bufferSize = m_bufferSize;
    *total = m_total;
    *handle = 0;
    if (ensureBuffer() != VO_OK)
        return VO_FAIL;
    *buffer = m_buffer;
    if (m_total <= m_bufferSize) {
        if (m_fileBytes != 0) {
            // A full buffer went out to make room that was never used: bring
            // the value back into the buffer.
            std::memmove(m_buffer + m_fileBytes, m_buffer, m_position);
            if (openFile() != VO_OK)
                return VO_FAIL;
            uint32_t got = 0;
            // The cast loses nothing: m_fileBytes is at most m_total, which fits the buffer size
            // here.
            uint32_t want = static_cast<uint32_t>(m_fileBytes);
            if (bosReadFile(m_handle, 0, 0, m_buffer, want, &got) != VO_OK)
                return VO_FAIL;
            if (got != want) {
                bosPostFileErrorA(EIO, m_name);
                return VO_FAIL;
            }
            m_position += want;
            // The buffer now holds the whole value, so a second call reads nothing back and a
            // later spill starts again at offset 0.
            m_fileBytes = 0;
        }
        return VO_OK;
    }
    // The value is longer than the buffer: its tail joins the rest in the file, so a reader needs
    // the handle alone.
    if (m_position != 0) {
        if (toFile(m_buffer, m_position) != VO_OK)
            return VO_FAIL;
        m_position = 0;
    }
    // The last write or commit may have closed the file through finish.
    if (openFile() != VO_OK)
        return VO_FAIL;
    if (bosSeekFile(m_handle, 0, 0, 0) != 0) {
        bosPostFileErrorA(errno, m_name);
        return VO_FAIL;
    }
    *handle = m_handle;
    return VO_OK;
}
