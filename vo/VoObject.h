// Root class of every object, the status convention, and the C-heap
// allocation and duplication functions that report out of memory themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

class VoSubStringW;

// Outcome of an internal operation. On VO_FAIL the error has already been
// posted on the calling thread's current error list; pass it on unchanged.
enum VoStatus : int { VO_OK = 0, VO_FAIL = 1 };

// Root of every class. Objects live on the C heap: a failed allocation posts
// out of memory and the new-expression yields null instead of throwing.
class VoObject {
public:
    virtual ~VoObject();
    // Order against another object of the same class: -1, 0 or 1.
    virtual int16_t compare(const VoObject* other) const;

    static void* operator new(std::size_t size) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete[](void* block) noexcept;
    // Placement forms, for objects built inside other storage.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

// Allocation. A request for 0 bytes is served as 1 byte; failure posts out
// of memory and returns null (or VO_FAIL, leaving the old block in place).
void* ramAlloc(std::size_t bytes);
void* ramMalloc(std::size_t bytes);
// A block of zeros; a large one is not written to make it so (fresh pages
// are zero), so its untouched part costs no memory.
void* ramAllocZero(std::size_t bytes);
VoStatus ramRealloc(void** block, std::size_t bytes);
void ramFree(void* block);
void ramNoMemory();

// Typed convenience over ramRealloc for pointer variables of any type.
template <typename T>
inline VoStatus ramRealloc(T** block, std::size_t bytes)
{
    void* p = *block;
    VoStatus st = ramRealloc(&p, bytes);
    *block = static_cast<T*>(p);
    return st;
}

// A spare: the memory of an array an object empties, kept for the object's
// next use of that array so that an object reused at every call (a pooled
// token, a statement) makes no heap allocation each time. Room counts the
// array's units. A spare holds at most RAM_SPARE_BYTES_MAX bytes: a wide or
// long array's memory goes back to the heap.
constexpr std::size_t RAM_SPARE_BYTES_MAX = 4096;

// Moves block to the spare when keep, its bytes are at most
// RAM_SPARE_BYTES_MAX and it holds more than the spare (whose block is then
// freed); else frees block. block and room are empty after.
template <typename T, typename C>
inline void ramToSpare(T*& block, C& room, std::size_t bytes, T*& spare, C& spareRoom, bool keep)
{
    if (block == nullptr)
        return;
    if (keep && bytes <= RAM_SPARE_BYTES_MAX && room > spareRoom) {
        ramFree(spare);
        spare = block;
        spareRoom = room;
    } else {
        ramFree(block);
    }
    block = nullptr;
    room = 0;
}

// A block for need units: the spare's when it holds that many (its room in
// room, the spare then empty), else a new one of bytes (room need). Null
// when out of memory (posted; room 0).
template <typename T, typename C>
inline T* ramFromSpare(T*& spare, C& spareRoom, std::size_t need, std::size_t bytes, C& room)
{
    if (spare != nullptr && spareRoom >= need) {
        T* block = spare;
        room = spareRoom;
        spare = nullptr;
        spareRoom = 0;
        return block;
    }
    T* block = static_cast<T*>(ramAlloc(bytes));
    room = block != nullptr ? static_cast<C>(need) : C{0};
    return block;
}

// Writes n units of text and a terminator into block (room for n + 1);
// block.
inline char16_t* ramCopyWcsN(char16_t* block, const char16_t* text, std::size_t n)
{
    if (n != 0)
        std::memcpy(block, text, n * sizeof(char16_t));
    block[n] = 0;
    return block;
}

// Duplicates; each new block belongs to the caller (ramFree) and ends in a
// zero. Counts whose byte size would overflow fail as out of memory.
char* ramDupStr(const char* text);
char16_t* ramDupWcs(const char16_t* text);
char16_t* ramDupWcsN(const char16_t* text, std::size_t n);
char16_t* ramDupWcsNClamped(const char16_t* text, std::ptrdiff_t n);
char16_t* ramDupSubStringW(const VoSubStringW& view);
char16_t* ramDupStrToWcsN(const char* text, std::size_t n);
char16_t* ramDupStrToWcsNClamped(const char* text, std::ptrdiff_t n);
char* ramDupWcsToStrN(const char16_t* text, std::size_t n);
char* ramDupWcsToStr(const char16_t* text);

// Test hook: when set, each allocation asks it first and fails when it
// answers true. Production code never sets it.
using RamFailHook = bool (*)(std::size_t bytes);
void ramSetFailHook(RamFailHook hook);
