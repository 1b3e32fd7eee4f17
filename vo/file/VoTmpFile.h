// Paged temporary file: a random-access byte file in a temporary file, read
// and written in 2048-byte pages through a two-way set-associative
// write-back cache.
#pragma once

#include "vo/VoObject.h"
#include "vo/os/VoThread.h"

#include <cstddef>
#include <cstdint>

class VoTmpFile : public VoObject {
public:
    static constexpr uint32_t PAGE_SIZE = 2048;
    // Bytes of cache per set: two pages.
    static constexpr uint32_t SET_BYTES = 2 * PAGE_SIZE;

    // cacheBytes / 4096 sets, rounded down to a power of two (at least one
    // set). noLock nonzero: callers serialise the use themselves.
    VoTmpFile(uint32_t cacheBytes, int noLock);
    ~VoTmpFile() override;
    VoTmpFile(const VoTmpFile&) = delete;
    VoTmpFile& operator=(const VoTmpFile&) = delete;

    // Bytes never written read as zeros. Reading before the first write
    // fails (1507).
    VoStatus read(uint32_t offset, void* target, uint32_t length);
    VoStatus write(uint32_t offset, const void* source, uint32_t length);
    // Drops the contents and deletes the file; keepCache nonzero keeps the
    // cache memory for the next use.
    void reset(int keepCache);

    uint32_t setCount() const { return m_sets; }
    // Pages [0, pagesInFile) have a place in the file.
    uint32_t pagesInFile() const { return m_pagesInFile; }
    // Name of the backing file; null until a page has been written out.
    const char* fileName() const { return m_name; }
    // Whether the cache holds the page (for tests of the replacement order).
    bool cachesPage(uint32_t page) const;
    bool pageDirty(uint32_t page) const;

private:
    // One set: the pages held by its two ways and their state bits.
    struct CacheSet {
        uint32_t page[2];
        uint32_t flags;
    };
    enum : uint32_t {
        DIRTY0 = 0x1,
        DIRTY1 = 0x2,
        WAY1_LAST = 0x4,   // way 1 used last: way 0 is the next victim
        VALID0 = 0x8,
        VALID1 = 0x10,
    };

    class Hold;
    VoStatus allocateCache();
    // The way of the set that holds page p, loading it on a miss (not when
    // the whole page is about to be overwritten). Marks it used last.
    VoStatus wayFor(uint32_t page, bool forWrite, bool wholePage, uint8_t** data);
    VoStatus writePage(uint32_t page, const uint8_t* data);
    VoStatus loadPage(uint32_t page, uint8_t* data);
    VoStatus openFile();
    void dropFile();
    uint8_t* wayData(uint32_t set, int way) const
    {
        return m_cache + (static_cast<std::size_t>(set) * 2 + way) * PAGE_SIZE;
    }

    uint32_t m_sets;
    uint32_t m_pagesInFile = 0;
    uint32_t m_handle = 0;
    char* m_name = nullptr;
    CacheSet* m_table = nullptr;
    uint8_t* m_cache = nullptr;
    VoCriticalSection m_lock;
};
