// Paged temporary file with its write-back page cache.
#include "vo/file/VoTmpFile.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <cerrno>
#include <cstring>

namespace {

// Serves byte ranges by cutting them at page boundaries and copying each piece through a cache
// slot that wayFor picks. On a miss, wayFor first writes the slot's old page to the file if it is
// dirty, then loads the wanted page, so the file is created only at the first write-back and small
// contents may stay in memory. A write has to come before the first read, because only write
// allocates the cache. The public read, write and reset take the lock; the private helpers rely on
// it being held.
constexpr uint16_t kMsgNoFile = 1507;

// Gives 1 for 0 and 1. Comparing with n / 2 keeps p from overflowing: for 7, p goes 1, 2, 4 and
// stops because 4 > 3. The result must be a power of two, since m_sets - 1 serves as the mask that
// picks a page's set.
uint32_t roundDownPowerOfTwo(uint32_t n)
{
    uint32_t p = 1;
    while (p <= n / 2)
        p *= 2;
    return p;
}

} // namespace

// Holds the object's lock for a call (nothing when built without locking).
class VoTmpFile::Hold {
public:
    explicit Hold(VoTmpFile& file) : m_file(file) { m_file.m_lock.enter(); }
    ~Hold() { m_file.m_lock.leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    VoTmpFile& m_file;
};

VoTmpFile::VoTmpFile(uint32_t cacheBytes, int noLock)
    : m_sets(roundDownPowerOfTwo(cacheBytes / SET_BYTES))
{
    m_lock.setNoLock(noLock != 0);
}

VoTmpFile::~VoTmpFile()
{
    reset(0);
}

void VoTmpFile::reset(int keepCache)
{
    Hold hold(*this);
    // The table goes even when the cache memory stays, so no old page counts as held. Dirty pages
    // are discarded, not written back, and reads fail until the next write builds a new table.
    ramFree(m_table);
    m_table = nullptr;
    if (keepCache == 0) {
        ramFree(m_cache);
        m_cache = nullptr;
    }
    dropFile();
    m_pagesInFile = 0;
}

void VoTmpFile::dropFile()
{
    if (m_name == nullptr)
        return;
    // Failures here lose nothing the caller still wants; keep them off the
    // caller's list.
    VoErrorListScope quiet;
    bosCloseFile(m_handle);
    bosDeleteFileA(m_name);
    ramFree(m_name);
    m_name = nullptr;
    m_handle = 0;
}

bool VoTmpFile::cachesPage(uint32_t page) const
{
    if (m_table == nullptr)
        return false;
    const CacheSet& set = m_table[page & (m_sets - 1)];
    return ((set.flags & VALID0) != 0 && set.page[0] == page) ||
           ((set.flags & VALID1) != 0 && set.page[1] == page);
}

bool VoTmpFile::pageDirty(uint32_t page) const
{
    if (m_table == nullptr)
        return false;
    const CacheSet& set = m_table[page & (m_sets - 1)];
    return ((set.flags & VALID0) != 0 && set.page[0] == page && (set.flags & DIRTY0) != 0) ||
           ((set.flags & VALID1) != 0 && set.page[1] == page && (set.flags & DIRTY1) != 0);
}

VoStatus VoTmpFile::allocateCache()
{
    if (m_cache == nullptr) {
        m_cache = static_cast<uint8_t*>(ramAlloc(static_cast<std::size_t>(m_sets) * SET_BYTES));
        if (m_cache == nullptr)
            return VO_FAIL;
    }
    if (m_table == nullptr) {
        m_table = static_cast<CacheSet*>(ramAlloc(m_sets * sizeof(CacheSet)));
        if (m_table == nullptr)
            return VO_FAIL;
        // Zero flags mark both ways empty. The cache memory needs no clearing, because a slot is
        // filled by loadPage or by a whole-page write before it is read.
        std::memset(m_table, 0, m_sets * sizeof(CacheSet));
    }
    return VO_OK;
}

VoStatus VoTmpFile::openFile()
{
    if (m_handle != 0)
        return VO_OK;
    if (m_name == nullptr) {
        m_name = static_cast<char*>(ramAlloc(BOS_MAX_PATH + 1));
        if (m_name == nullptr)
            return VO_FAIL;
        if (bosOpenFileA(m_name, BOS_CREATE | BOS_TEMP_NAME, &m_handle) != VO_OK) {
            ramFree(m_name);
            m_name = nullptr;
            return VO_FAIL;
        }
        return VO_OK;
    }
    return bosOpenFileA(m_name, BOS_READWRITE, &m_handle);
}

VoStatus VoTmpFile::writePage(uint32_t page, const uint8_t* data)
{
    if (openFile() != VO_OK)
        return VO_FAIL;
    uint64_t at = static_cast<uint64_t>(page) * PAGE_SIZE;
    if (bosWriteFile(m_handle, bosOffsetLow(at), bosOffsetHigh(at), data, PAGE_SIZE) != VO_OK)
        return VO_FAIL;
    // Evictions reach the file in any page order. Writing page 5 first makes the count 6, and
    // pages 0 to 4 are then a gap in the file that reads as zeros.
    if (page >= m_pagesInFile)
        m_pagesInFile = page + 1;
    return VO_OK;
}

VoStatus VoTmpFile::loadPage(uint32_t page, uint8_t* data)
{
    // A page the file has no place for yet holds zeros, never the bytes of
    // whatever page used the cache slot before.
    if (page >= m_pagesInFile) {
        std::memset(data, 0, PAGE_SIZE);
        return VO_OK;
    }
    if (openFile() != VO_OK)
        return VO_FAIL;
    uint64_t at = static_cast<uint64_t>(page) * PAGE_SIZE;
    uint32_t got = 0;
    if (bosReadFile(m_handle, bosOffsetLow(at), bosOffsetHigh(at), data, PAGE_SIZE, &got) != VO_OK)
        return VO_FAIL;
    // After a short read, the rest of the slot would still show the evicted page's bytes.
    if (got < PAGE_SIZE)
        std::memset(data + got, 0, PAGE_SIZE - got);
    return VO_OK;
}

// Needs both cache blocks allocated. The returned pointer holds only until a later call evicts the
// page, so callers copy at once.
VoStatus VoTmpFile::wayFor(uint32_t page, bool forWrite, bool wholePage, uint8_t** data)
{
    uint32_t index = page & (m_sets - 1);
    CacheSet& set = m_table[index];
    static constexpr uint32_t kValid[2] = {VALID0, VALID1};
    static constexpr uint32_t kDirty[2] = {DIRTY0, DIRTY1};
    int way;
    if ((set.flags & VALID0) != 0 && set.page[0] == page) {
        way = 0;
    } else if ((set.flags & VALID1) != 0 && set.page[1] == page) {
        way = 1;
    } else {
        // The way not used last is the victim; an untouched set fills way 1 first. With 4 sets,
        // pages 1, 5 and 9 share set 1: page 1 takes way 1, page 5 way 0, and page 9 evicts page
        // 1.
        way = (set.flags & WAY1_LAST) != 0 ? 0 : 1;
        uint8_t* slot = wayData(index, way);
        if ((set.flags & kValid[way]) != 0 && (set.flags & kDirty[way]) != 0) {
            // A failed write-back gives the page's content up.
            set.flags &= ~kDirty[way];
            if (writePage(set.page[way], slot) != VO_OK)
                return VO_FAIL;
        }
        // Cleared before loading, so a failed load leaves the slot empty instead of passing
        // half-overwritten bytes off as the old page.
        set.flags &= ~kValid[way];
        if (!wholePage && loadPage(page, slot) != VO_OK)
            return VO_FAIL;
        set.page[way] = page;
        set.flags |= kValid[way];
    }
    if (forWrite)
        set.flags |= kDirty[way];
    if (way == 0)
        set.flags &= ~WAY1_LAST;
    else
        set.flags |= WAY1_LAST;
    *data = wayData(index, way);
    return VO_OK;
}

VoStatus VoTmpFile::read(uint32_t offset, void* target, uint32_t length)
{
    Hold hold(*this);
    if (m_table == nullptr || m_cache == nullptr) {
        voPostError(kMsgNoFile);
        return VO_FAIL;
    }
    // Kept in 64 bits so that offset plus length can pass 4 GiB without wrapping to page 0.
    uint64_t at = offset;
    uint8_t* to = static_cast<uint8_t*>(target);
    uint32_t left = length;
    while (left > 0) {
        uint32_t page = static_cast<uint32_t>(at / PAGE_SIZE);
        uint32_t inPage = static_cast<uint32_t>(at % PAGE_SIZE);
        // The piece ends at the page boundary or at the end of the request: 100 bytes at offset
        // 2000 become 48 from page 0 and 52 from page 1.
        uint32_t n = PAGE_SIZE - inPage < left ? PAGE_SIZE - inPage : left;
        uint8_t* data;
        if (wayFor(page, false, false, &data) != VO_OK)
            return VO_FAIL;
        std::memcpy(to, data + inPage, n);
        to += n;
        at += n;
        left -= n;
    }
    return VO_OK;
}

VoStatus VoTmpFile::write(uint32_t offset, const void* source, uint32_t length)
{
    Hold hold(*this);
    // Runs even for length 0, so an empty write is enough to make later reads succeed.
    if (allocateCache() != VO_OK)
        return VO_FAIL;
    uint64_t at = offset;
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint32_t left = length;
    while (left > 0) {
        uint32_t page = static_cast<uint32_t>(at / PAGE_SIZE);
        uint32_t inPage = static_cast<uint32_t>(at % PAGE_SIZE);
        uint32_t n = PAGE_SIZE - inPage < left ? PAGE_SIZE - inPage : left;
        uint8_t* data;
        // A piece is a full page only when it starts at the page boundary, and then the old
        // content need not be loaded. A partial piece needs it, or the bytes around the piece
        // would be lost.
        if (wayFor(page, true, n == PAGE_SIZE, &data) != VO_OK)
            return VO_FAIL;
        std::memcpy(data + inPage, from, n);
        from += n;
        at += n;
        left -= n;
    }
    return VO_OK;
}
