// The storage file's write-ahead log index in this process's memory.
//
// Every session has a storage connection of its own to the one file, and
// each query begins and ends a read of the log: with the storage engine's
// own index (a file mapped by every connection), each begin and end takes
// the index's one process-wide mutex, walks every connection of the file
// under it, and often locks a byte of the index file with fcntl, whose
// lock every session then waits for in the kernel. Only this process opens
// the storage file while it runs, so the index lives in memory here,
// shared by the connections, with a lock word for each of its lock slots
// (a begin or an end of a read is one atomic change of a slot's word: no
// mutex that all the sessions' reads would meet, and no system call).
//
// Another process opening the file meanwhile could not see this index:
// the index file's byte that tells the storage engine of other processes
// that the index is in use is locked at this process's first open of the
// file and kept locked to its end, so such a process (another server on
// the same file among them) is refused rather than let in beside it.
#include "testserver/storage/SharedIndex.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace ts {

namespace {

// The storage engine's count of lock slots and where the byte that marks
// the index as in use lies in its index file.
constexpr int kSlots = SQLITE_SHM_NLOCK;
constexpr off_t kInUseByte = 120 + SQLITE_SHM_NLOCK;

// A lock slot's word: the number of connections holding it shared, and
// kExclusive while one connection holds it exclusively (which connection,
// its own mask says). Each slot has a cache line of its own: the sessions'
// reads change the read marks' words all the time.
constexpr uint32_t kExclusive = 1u << 31;
struct alignas(64) Slot {
    std::atomic<uint32_t> word{0};
};

struct Index {
    std::mutex m;  // the regions
    std::vector<char*> regions;
    int regionSize = 0;
    Slot slots[kSlots];
    int users = 0;
};

std::mutex g_indexesLock;
std::map<std::string, Index*>& indexes()
{
    static auto* all = new std::map<std::string, Index*>;
    return *all;
}
// The files whose in-use byte this process holds (their index files stay
// open to the process's end: closing one would end the lock).
std::map<std::string, int>& guarded()
{
    static auto* all = new std::map<std::string, int>;
    return *all;
}

// Locks the in-use byte of a file's index file, once; false when another
// process holds it.
bool guard(const std::string& path)
{
    if (guarded().count(path) != 0) return true;
    const int fd = ::open((path + "-shm").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = kInUseByte;
    lk.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lk) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    guarded()[path] = fd;
    return true;
}

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// A file of the storage engine: the base file system's file behind ours.
struct File {
    sqlite3_file base;
    sqlite3_file* real;  // right behind this struct, in the same room
    std::string path;    // empty for a file without a name
    Index* index = nullptr;
    uint16_t sharedMask = 0;
    uint16_t exclusiveMask = 0;
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

uint16_t slotMask(int offset, int n)
{
    return static_cast<uint16_t>(((1u << (offset + n)) - 1) & ~((1u << offset) - 1));
}

// Gives up the connection's locks of the slots of mask.
void unlockSlots(Index& ix, File& f, uint16_t mask)
{
    for (int i = 0; i < kSlots; i++) {
        if (f.sharedMask & mask & (1u << i)) ix.slots[i].word.fetch_sub(1);
        if (f.exclusiveMask & mask & (1u << i)) ix.slots[i].word.fetch_and(~kExclusive);
    }
    f.sharedMask &= static_cast<uint16_t>(~mask);
    f.exclusiveMask &= static_cast<uint16_t>(~mask);
}

// Takes the slots of mask shared; SQLITE_BUSY (and none of them taken)
// when another connection holds one exclusively.
int lockShared(Index& ix, File& f, uint16_t mask)
{
    const uint16_t wanted = static_cast<uint16_t>(mask & ~f.sharedMask);
    for (int i = 0; i < kSlots; i++) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (!(wanted & bit)) continue;
        std::atomic<uint32_t>& w = ix.slots[i].word;
        uint32_t was = w.load();
        do {
            if ((was & kExclusive) && !(f.exclusiveMask & bit)) {
                const uint16_t taken = static_cast<uint16_t>(wanted & (bit - 1));
                for (int k = 0; k < i; k++)
                    if (taken & (1u << k)) ix.slots[k].word.fetch_sub(1);
                f.sharedMask &= static_cast<uint16_t>(~taken);
                return SQLITE_BUSY;
            }
        } while (!w.compare_exchange_weak(was, was + 1));
        f.sharedMask |= bit;
    }
    return SQLITE_OK;
}

// Takes the slots of mask exclusively; SQLITE_BUSY (and none of them
// taken) when another connection holds one in any way.
int lockExclusive(Index& ix, File& f, uint16_t mask)
{
    const uint16_t wanted = static_cast<uint16_t>(mask & ~f.exclusiveMask);
    for (int i = 0; i < kSlots; i++) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (!(wanted & bit)) continue;
        // Free but for this connection's own shared hold.
        uint32_t free = (f.sharedMask & bit) ? 1u : 0u;
        if (!ix.slots[i].word.compare_exchange_strong(free, free | kExclusive)) {
            const uint16_t taken = static_cast<uint16_t>(wanted & (bit - 1));
            for (int k = 0; k < i; k++)
                if (taken & (1u << k)) ix.slots[k].word.fetch_and(~kExclusive);
            f.exclusiveMask &= static_cast<uint16_t>(~taken);
            return SQLITE_BUSY;
        }
        f.exclusiveMask |= bit;
    }
    return SQLITE_OK;
}

// Takes the index of a file (made when this is the first connection).
Index* attach(const std::string& path)
{
    std::lock_guard<std::mutex> g(g_indexesLock);
    if (!guard(path)) return nullptr;  // another process has the file
    Index*& ix = indexes()[path];
    if (ix == nullptr) ix = new Index;
    ix->users++;
    return ix;
}

void detach(File& f)
{
    Index* ix = f.index;
    if (ix == nullptr) return;
    unlockSlots(*ix, f, slotMask(0, kSlots));
    f.index = nullptr;
    std::lock_guard<std::mutex> g(g_indexesLock);
    if (--ix->users > 0) return;
    // The next connection finds a new index, made again from the log, as
    // the storage engine does when a file's last connection has closed.
    indexes().erase(f.path);
    for (char* r : ix->regions) std::free(r);
    delete ix;
}

int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    File& f = *reinterpret_cast<File*>(file);
    *out = nullptr;
    if (f.path.empty()) return SQLITE_IOERR_SHMOPEN;
    if (f.index == nullptr) {
        f.index = attach(f.path);
        if (f.index == nullptr) return SQLITE_BUSY;
    }
    Index& ix = *f.index;
    std::lock_guard<std::mutex> g(ix.m);
    if (ix.regionSize == 0) ix.regionSize = size;
    if (size != ix.regionSize) return SQLITE_IOERR_SHMSIZE;
    while (static_cast<int>(ix.regions.size()) <= region) {
        if (!extend) return SQLITE_OK;
        char* r = static_cast<char*>(std::calloc(1, static_cast<std::size_t>(size)));
        if (r == nullptr) return SQLITE_IOERR_NOMEM;
        ix.regions.push_back(r);
    }
    *out = ix.regions[static_cast<std::size_t>(region)];
    return SQLITE_OK;
}

int shmLock(sqlite3_file* file, int offset, int n, int flags)
{
    File& f = *reinterpret_cast<File*>(file);
    if (f.index == nullptr || offset < 0 || n < 1 || offset + n > kSlots) return SQLITE_IOERR_SHMLOCK;
    Index& ix = *f.index;
    const uint16_t mask = slotMask(offset, n);
    if (flags & SQLITE_SHM_UNLOCK) {
        unlockSlots(ix, f, mask);
        return SQLITE_OK;
    }
    return (flags & SQLITE_SHM_SHARED) ? lockShared(ix, f, mask) : lockExclusive(ix, f, mask);
}

void shmBarrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

int shmUnmap(sqlite3_file* file, int)
{
    detach(*reinterpret_cast<File*>(file));
    return SQLITE_OK;
}

int fileClose(sqlite3_file* file)
{
    File& f = *reinterpret_cast<File*>(file);
    detach(f);
    int rc = SQLITE_OK;
    if (f.real->pMethods != nullptr) rc = f.real->pMethods->xClose(f.real);
    f.~File();
    return rc;
}

int fileRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return realOf(f)->pMethods->xRead(realOf(f), p, n, at); }
int fileWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    return realOf(f)->pMethods->xWrite(realOf(f), p, n, at);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 n) { return realOf(f)->pMethods->xTruncate(realOf(f), n); }
int fileSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* n) { return realOf(f)->pMethods->xFileSize(realOf(f), n); }
int fileLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int fileReserved(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int fileSector(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int fileDevice(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int fileFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p)
{
    const sqlite3_io_methods* m = realOf(f)->pMethods;
    if (m->iVersion < 3 || m->xFetch == nullptr) {
        *p = nullptr;
        return SQLITE_OK;
    }
    return m->xFetch(realOf(f), at, n, p);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p)
{
    const sqlite3_io_methods* m = realOf(f)->pMethods;
    if (m->iVersion < 3 || m->xUnfetch == nullptr) return SQLITE_OK;
    return m->xUnfetch(realOf(f), at, p);
}

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    File* f = new (file) File;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + ((sizeof(File) + 15) & ~std::size_t{15}));
    std::memset(f->real, 0, static_cast<std::size_t>(g_base->szOsFile));
    int rc = g_base->xOpen(g_base, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
        // The storage engine calls no method of a file whose open failed.
        if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
        f->~File();
        file->pMethods = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB)) f->path = name;
    f->base.pMethods = &g_methods;
    return SQLITE_OK;
}

} // namespace

bool holdStorageFile(const std::string& path)
{
    if (g_base == nullptr) return true;
    std::vector<char> full(static_cast<std::size_t>(g_base->mxPathname) + 1);
    if (g_base->xFullPathname(g_base, path.c_str(), g_base->mxPathname, full.data()) != SQLITE_OK) return false;
    std::lock_guard<std::mutex> g(g_indexesLock);
    return guard(full.data());
}

bool useSharedIndex()
{
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr || g_base->iVersion < 1) return false;
    g_vfs = *g_base;
    g_vfs.zName = "tds-shared-index";
    g_vfs.pNext = nullptr;
    g_vfs.szOsFile = static_cast<int>(((sizeof(File) + 15) & ~std::size_t{15}) + static_cast<std::size_t>(g_base->szOsFile));
    g_vfs.xOpen = vfsOpen;
    g_methods = sqlite3_io_methods{};
    g_methods.iVersion = 3;
    g_methods.xClose = fileClose;
    g_methods.xRead = fileRead;
    g_methods.xWrite = fileWrite;
    g_methods.xTruncate = fileTruncate;
    g_methods.xSync = fileSync;
    g_methods.xFileSize = fileSize;
    g_methods.xLock = fileLock;
    g_methods.xUnlock = fileUnlock;
    g_methods.xCheckReservedLock = fileReserved;
    g_methods.xFileControl = fileControl;
    g_methods.xSectorSize = fileSector;
    g_methods.xDeviceCharacteristics = fileDevice;
    g_methods.xShmMap = shmMap;
    g_methods.xShmLock = shmLock;
    g_methods.xShmBarrier = shmBarrier;
    g_methods.xShmUnmap = shmUnmap;
    g_methods.xFetch = fileFetch;
    g_methods.xUnfetch = fileUnfetch;
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

} // namespace ts
