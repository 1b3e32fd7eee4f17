// Block temporary store over two memory blocks and a delete-on-close file.
#include "vo/file/VoBlkTmpFile.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"
#include "vo/net/VoSock.h"

#include <cerrno>
#include <cstring>

namespace {

// Keeps an append-only byte stream that can also be patched, read back, sent to a socket and cut
// short. Offsets run through three adjoining areas: the file from 0 to m_fileLength, then the
// other block, then the current block, where new bytes go. When the current block is full, spill()
// moves the older block to the file and reuses it. Reads, writes and sends walk the areas in that
// order, advancing one offset and a remaining count. File reads may pass through a one-block read
// buffer, which has to match the file wherever it claims to hold bytes.
constexpr uint16_t kMsgStoreError = 7504;

VoStatus postStoreError(const char* what)
{
    voPostError(kMsgStoreError)->addParam(what);
    return VO_FAIL;
}

uint64_t smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

} // namespace

// A size of 0 becomes 1, because append() could never make room in an empty block and truncate()
// divides by the size.
BlkTmpFile::BlkTmpFile(uint32_t blockSize) : m_blockSize(blockSize != 0 ? blockSize : 1) {}

BlkTmpFile::~BlkTmpFile()
{
    clear();
    // clear() keeps the blocks for reuse, so they are released separately here.
    ramFree(m_blocks[0].data);
    ramFree(m_blocks[1].data);
    ramFree(m_readBuffer);
}

VoStatus BlkTmpFile::allocate(uint16_t byteOrder)
{
    m_byteOrder = byteOrder;
    // Any nonzero byteOrder makes appendOrdered() reverse integers; raw appends are not affected.
    m_swap = byteOrder != 0;
    for (Block& block : m_blocks)
        if (ramRealloc(&block.data, m_blockSize) != VO_OK)
            return VO_FAIL;
    return VO_OK;
}

// Empties the store but keeps the blocks and an open file. With m_fileLength at 0, later spills
// overwrite that file from its start.
void BlkTmpFile::reset()
{
    for (Block& block : m_blocks) {
        block.used = 0;
        block.start = 0;
    }
    m_current = 0;
    m_length = 0;
    m_appended = 0;
    m_fileLength = 0;
    m_readOffset = 0;
    m_readLength = 0;
}

void BlkTmpFile::clear()
{
    reset();
    if (m_handle != 0) {
        VoErrorListScope quiet;
        bosCloseFile(m_handle);
        m_handle = 0;
    }
    ramFree(m_name);
    m_name = nullptr;
}

VoStatus BlkTmpFile::writeFile(uint64_t at, const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        // Transfers take a 32-bit count, so large ones go in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        uint32_t piece = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
        if (bosWriteFile(m_handle, bosOffsetLow(at), bosOffsetHigh(at), data, piece) != VO_OK)
            return VO_FAIL;
        at += piece;
        data += piece;
        n -= piece;
    }
    return VO_OK;
}

VoStatus BlkTmpFile::readFile(uint64_t at, uint8_t* data, std::size_t n)
{
    while (n > 0) {
        uint32_t piece = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
        uint32_t got = 0;
        if (bosReadFile(m_handle, bosOffsetLow(at), bosOffsetHigh(at), data, piece, &got) != VO_OK)
            return VO_FAIL;
        if (got != piece) {
            // The file lost bytes it was given.
            bosPostFileErrorA(EIO, m_name);
            return VO_FAIL;
        }
        at += piece;
        data += piece;
        n -= piece;
    }
    return VO_OK;
}

VoStatus BlkTmpFile::fillReadBuffer(uint64_t at)
{
    if (m_readBuffer == nullptr) {
        m_readBuffer = static_cast<uint8_t*>(ramAlloc(m_blockSize));
        if (m_readBuffer == nullptr)
            return VO_FAIL;
    }
    // The caller must pass an offset below m_fileLength, or this unsigned subtraction would wrap.
    // Near the end of the file the buffer is filled only in part.
    uint64_t n = smaller(m_blockSize, m_fileLength - at);
    // Marked empty before reading, since a failed read may have overwritten some of the old bytes.
    m_readLength = 0;
    if (readFile(at, m_readBuffer, static_cast<std::size_t>(n)) != VO_OK)
        return VO_FAIL;
    m_readOffset = at;
    m_readLength = n;
    return VO_OK;
}

// Writes the other block to the end of the file and switches blocks; the
// current block must be full.
VoStatus BlkTmpFile::spill()
{
    Block& current = m_blocks[m_current];
    Block& other = m_blocks[1 - m_current];
    if (other.used != 0) {
        // The file is made only when a block must go to it: bytes that fit
        // the two blocks never touch the disk.
        if (m_handle == 0) {
            if (m_name == nullptr) {
                m_name = static_cast<char*>(ramAlloc(BOS_MAX_PATH + 1));
                if (m_name == nullptr)
                    return VO_FAIL;
            }
            if (bosOpenFileA(m_name, BOS_CREATE | BOS_TEMP_NAME | BOS_DELETE_ON_CLOSE, &m_handle) != VO_OK)
                return VO_FAIL;
        }
        // The other block always begins where the file ends, so its bytes land at their own stream
        // offsets.
        if (writeFile(m_fileLength, other.data, static_cast<std::size_t>(other.used)) != VO_OK)
            return VO_FAIL;
        // Changed only after the write succeeded; a failed spill leaves the bytes in the block and
        // the offsets as they were.
        m_fileLength += other.used;
        other.used = 0;
    }
    // With blocks of 100, the first spill writes nothing and starts the second block at 100. The
    // next puts bytes 0 to 99 in the file and reuses their block from 200.
    other.start = current.start + m_blockSize;
    m_current = 1 - m_current;
    return VO_OK;
}

// Allocates the blocks on first use. If a later spill fails, the bytes already copied stay in the
// store and are counted in its length.
VoStatus BlkTmpFile::append(const void* source, std::size_t length)
{
    if (m_blocks[0].data == nullptr && allocate(m_byteOrder) != VO_OK)
        return VO_FAIL;
    const uint8_t* from = static_cast<const uint8_t*>(source);
    while (length > 0) {
        Block& current = m_blocks[m_current];
        uint64_t room = m_blockSize - current.used;
        if (room == 0) {
            if (spill() != VO_OK)
                return VO_FAIL;
            // The spill has switched blocks, so the current block must be looked up again.
            continue;
        }
        std::size_t n = static_cast<std::size_t>(smaller(room, length));
        std::memcpy(current.data + current.used, from, n);
        current.used += n;
        m_length += n;
        m_appended += n;
        from += n;
        length -= n;
    }
    return VO_OK;
}

VoStatus BlkTmpFile::appendOrdered(const uint8_t* littleEndian, std::size_t n)
{
    uint8_t bytes[8];
    // The value 0x0102 arrives as 02 01 and is stored as 01 02 when swapping. At most 8 bytes fit
    // the local array.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = m_swap ? littleEndian[n - 1 - i] : littleEndian[i];
    return append(bytes, n);
}

VoStatus BlkTmpFile::appendByte(uint8_t value)
{
    return append(&value, 1);
}

VoStatus BlkTmpFile::appendUInt16(uint16_t value)
{
    const uint8_t le[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return appendOrdered(le, 2);
}

VoStatus BlkTmpFile::appendUInt32(uint32_t value)
{
    uint8_t le[4];
    for (int i = 0; i < 4; ++i)
        le[i] = static_cast<uint8_t>(value >> (8 * i));
    return appendOrdered(le, 4);
}

VoStatus BlkTmpFile::appendUInt64(uint32_t low, uint32_t high)
{
    uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
    uint8_t le[8];
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<uint8_t>(value >> (8 * i));
    return appendOrdered(le, 8);
}

// Overwrites stored bytes and may run on past the end, but can't start beyond it and leave a gap.
// A write that fails midway leaves the earlier areas already changed.
VoStatus BlkTmpFile::writeAt(uint64_t offset, const void* source, std::size_t length)
{
    Block& current = m_blocks[m_current];
    if (offset == current.start + current.used)
        return append(source, length);
    if (offset > m_length)
        return postStoreError(" writeAt outside stored data");
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint64_t at = offset;
    uint64_t left = length;
    if (left > 0 && at < m_fileLength) {
        uint64_t n = smaller(left, m_fileLength - at);
        if (writeFile(at, from, static_cast<std::size_t>(n)) != VO_OK)
            return VO_FAIL;
        // Keep the read buffer equal to the file.
        uint64_t lo = at > m_readOffset ? at : m_readOffset;
        uint64_t hi = smaller(at + n, m_readOffset + m_readLength);
        if (m_readLength != 0 && lo < hi)
            std::memcpy(m_readBuffer + (lo - m_readOffset), from + (lo - at),
                        static_cast<std::size_t>(hi - lo));
        at += n;
        from += n;
        left -= n;
    }
    Block& other = m_blocks[1 - m_current];
    // The used test matters because an empty other block may still carry an old start.
    if (left > 0 && other.used != 0 && at >= other.start && at < other.start + other.used) {
        uint64_t n = smaller(left, other.start + other.used - at);
        std::memcpy(other.data + (at - other.start), from, static_cast<std::size_t>(n));
        at += n;
        from += n;
        left -= n;
    }
    if (left > 0) {
        if (at < current.start)
            return postStoreError(" writeAt outside stored data");
        uint64_t n = smaller(left, current.start + current.used - at);
        std::memcpy(current.data + (at - current.start), from, static_cast<std::size_t>(n));
        from += n;
        left -= n;
        // What passes the end is appended: with 10 bytes stored, 5 bytes written at 8 replace 2
        // and add 3.
        if (left > 0)
            return append(from, static_cast<std::size_t>(left));
    }
    return VO_OK;
}

VoStatus BlkTmpFile::readAt(uint64_t offset, void* target, std::size_t length)
{
    // Written as a subtraction so that a huge length can't wrap around offset + length; the first
    // test keeps the subtraction from going negative.
    if (offset > m_length || length > m_length - offset)
        return postStoreError(" readAt underflow");
    uint8_t* to = static_cast<uint8_t*>(target);
    uint64_t at = offset;
    uint64_t left = length;
    if (left > 0 && at < m_fileLength && inReadBuffer(at)) {
        uint64_t n = smaller(left, m_readOffset + m_readLength - at);
        std::memcpy(to, m_readBuffer + (at - m_readOffset), static_cast<std::size_t>(n));
        at += n;
        to += n;
        left -= n;
    }
    if (left > 0 && at < m_fileLength) {
        uint64_t inFile = m_fileLength - at;
        // A read of up to one block that lies wholly in the file loads the buffer, which then also
        // holds the bytes after it for the next small reads. Longer reads, or those running on
        // into the blocks, go straight to the target and leave the buffer alone.
        if (left <= inFile && left <= m_blockSize) {
            if (fillReadBuffer(at) != VO_OK)
                return VO_FAIL;
            std::memcpy(to, m_readBuffer, static_cast<std::size_t>(left));
            at += left;
            to += left;
            left = 0;
        } else {
            uint64_t n = smaller(left, inFile);
            if (readFile(at, to, static_cast<std::size_t>(n)) != VO_OK)
                return VO_FAIL;
            at += n;
            to += n;
            left -= n;
        }
    }
    const Block& other = m_blocks[1 - m_current];
    if (left > 0 && other.used != 0 && at >= other.start && at < other.start + other.used) {
        uint64_t n = smaller(left, other.start + other.used - at);
        std::memcpy(to, other.data + (at - other.start), static_cast<std::size_t>(n));
        at += n;
        to += n;
        left -= n;
    }
    if (left > 0) {
        const Block& current = m_blocks[m_current];
        if (at < current.start || current.start + current.used - at < left)
            return postStoreError(" readAt underflow");
        std::memcpy(to, current.data + (at - current.start), static_cast<std::size_t>(left));
    }
    return VO_OK;
}

// The range isn't checked beforehand as in readAt(): a length past the stored data is reported
// only after the available bytes have been sent.
VoStatus BlkTmpFile::writeToWire(uint64_t offset, VoSock* socket, std::size_t length, int)
{
    uint64_t at = offset;
    uint64_t left = length;
    // Moves at and left only after a successful send, so the steps below can each pick up where
    // the last one stopped.
    auto send = [&](const uint8_t* data, uint64_t n) {
        if (socket->send(data, static_cast<std::size_t>(n), 0, 0) != 0)
            return false;
        at += n;
        left -= n;
        return true;
    };
    if (left > 0 && at < m_fileLength && inReadBuffer(at)) {
        uint64_t n = smaller(left, m_readOffset + m_readLength - at);
        if (n == left)
            return socket->send(m_readBuffer + (at - m_readOffset), static_cast<std::size_t>(n), 0, 0) ==
                           0
                       ? VO_OK
                       : VO_FAIL;
        if (!send(m_readBuffer + (at - m_readOffset), n))
            return VO_FAIL;
    }
    // File bytes go out through the read buffer a block at a time, so no further memory is needed
    // whatever the length.
    while (left > 0 && at < m_fileLength) {
        if (fillReadBuffer(at) != VO_OK)
            return VO_FAIL;
        if (!send(m_readBuffer, smaller(left, m_readLength)))
            return VO_FAIL;
    }
    const Block& other = m_blocks[1 - m_current];
    if (left > 0 && other.used != 0 && at >= other.start && at < other.start + other.used) {
        if (!send(other.data + (at - other.start), smaller(left, other.start + other.used - at)))
            return VO_FAIL;
    }
    if (left > 0) {
        const Block& current = m_blocks[m_current];
        if (at >= current.start && at < current.start + current.used &&
            !send(current.data + (at - current.start), smaller(left, current.start + current.used - at)))
            return VO_FAIL;
        if (left > 0)
            return postStoreError(" writeToWire underflow");
    }
    return VO_OK;
}

VoStatus BlkTmpFile::truncate(uint64_t length)
{
    // Never extends the store; a length at or past the end succeeds and changes nothing.
    if (length >= m_length)
        return VO_OK;
    Block& current = m_blocks[m_current];
    Block& other = m_blocks[1 - m_current];
    if (length >= current.start) {
        current.used = length - current.start;
    } else if (other.used != 0 && length >= other.start) {
        // The other block becomes the current one, so appending goes on at the cut; the old
        // current block is left empty.
        other.used = length - other.start;
        current.used = 0;
        m_current = 1 - m_current;
    } else {
        // The cut is in the file, so its last partial block returns to memory. With blocks of 100
        // and length 250, keep is 50, the file counts as 200 long and bytes 200 to 249 are read
        // into the current block. The file on disk isn't shortened; later spills overwrite the
        // rest.
        uint64_t keep = length % m_blockSize;
        m_fileLength = length - keep;
        current.start = m_fileLength;
        current.used = 0;
        other.used = 0;
        if (keep != 0 && readFile(m_fileLength, current.data, static_cast<std::size_t>(keep)) != VO_OK) {
            // What was cut off is gone either way; keep the store
            // consistent at the file length.
            m_length = m_appended = m_fileLength;
            m_readLength = 0;
            return VO_FAIL;
        }
        current.used = keep;
    }
    m_length = length;
    m_appended = length;
    // A buffer reaching the new file end is dropped, because spill() will write other bytes there
    // without updating it and later reads would return the old ones.
    if (m_readLength != 0 && m_readOffset + m_readLength >= m_fileLength)
        m_readLength = 0;
    return VO_OK;
}
