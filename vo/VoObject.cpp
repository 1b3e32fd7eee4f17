// Root object and the C-heap allocation and duplication functions.
#include "vo/VoObject.h"
#include "vo/VoError.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Null means no hook is set, and then no allocation is made to fail.
std::atomic<RamFailHook> g_failHook{nullptr};

bool injectedFailure(std::size_t bytes)
{
    // Loaded once, so the test and the call use the same pointer even if another thread clears the
    // hook in between.
    RamFailHook hook = g_failHook.load(std::memory_order_relaxed);
    return hook != nullptr && hook(bytes);
}

// Byte size of n+1 elements of the given size, or 0 when it does not fit.
std::size_t countedSize(std::size_t n, std::size_t unit)
{
    // Even n = 0 gives unit bytes, so 0 is free to mean failure. With a 64-bit size and unit 2 the
    // largest n accepted is 2^63 - 3, which gives 2^64 - 4 bytes.
    if (n >= std::numeric_limits<std::size_t>::max() / unit - 1)
        return 0;
    return (n + 1) * unit;
}

// Counts units, so a surrogate pair counts as two; text must end in a zero unit.
std::size_t wcsLength(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

VoObject::~VoObject() = default;

// Objects of a class that does not override this all compare as equal.
int16_t VoObject::compare(const VoObject*) const
{
    return 0;
}

// Because this is noexcept, the new-expression tests the result and skips the constructor on null.
void* VoObject::operator new(std::size_t size) noexcept
{
    return ramAlloc(size);
}

void* VoObject::operator new[](std::size_t size) noexcept
{
    return ramAlloc(size);
}

void VoObject::operator delete(void* block) noexcept
{
    ramFree(block);
}

void VoObject::operator delete[](void* block) noexcept
{
    ramFree(block);
}

void ramSetFailHook(RamFailHook hook)
{
    g_failHook.store(hook, std::memory_order_relaxed);
}

void ramNoMemory()
{
    voPostOutOfMemory();
}

void* ramAlloc(std::size_t bytes)
{
    // malloc(0) may return null, which would be taken for out of memory. The hook sees the raised
    // size too.
    if (bytes == 0)
        bytes = 1;
    void* block = injectedFailure(bytes) ? nullptr : std::malloc(bytes);
    if (block == nullptr)
        ramNoMemory();
    return block;
}

void* ramAllocZero(std::size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    void* block = injectedFailure(bytes) ? nullptr : std::calloc(1, bytes);
    if (block == nullptr)
        ramNoMemory();
    return block;
}

void* ramMalloc(std::size_t bytes)
{
    return ramAlloc(bytes);
}

VoStatus ramRealloc(void** block, std::size_t bytes)
{
    // realloc to 0 bytes may free the block and return null; the failure path would then leave the
    // caller holding a freed pointer.
    if (bytes == 0)
        bytes = 1;
    void* grown = injectedFailure(bytes) ? nullptr : std::realloc(*block, bytes);
    if (grown == nullptr) {
        ramNoMemory();
        return VO_FAIL;
    }
    *block = grown;
    return VO_OK;
}

void ramFree(void* block)
{
    std::free(block);
}

char* ramDupStr(const char* text)
{
    std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(ramAlloc(n + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// Reads exactly n units, so text needs no terminator and zero units within it are copied as well.
char16_t* ramDupWcsN(const char16_t* text, std::size_t n)
{
    std::size_t bytes = countedSize(n, sizeof(char16_t));
    if (bytes == 0) {
        ramNoMemory();
        return nullptr;
    }
    auto* copy = static_cast<char16_t*>(ramAlloc(bytes));
    return copy != nullptr ? ramCopyWcsN(copy, text, n) : nullptr;
}

char16_t* ramDupWcs(const char16_t* text)
{
    return ramDupWcsN(text, wcsLength(text));
}

char16_t* ramDupWcsNClamped(const char16_t* text, std::ptrdiff_t n)
{
    // Without the clamp, -1 would become a huge count and fail as out of memory; here it gives an
    // empty string.
    return ramDupWcsN(text, n < 0 ? 0 : static_cast<std::size_t>(n));
}

char16_t* ramDupStrToWcsN(const char* text, std::size_t n)
{
    std::size_t bytes = countedSize(n, sizeof(char16_t));
    if (bytes == 0) {
        ramNoMemory();
        return nullptr;
    }
    auto* copy = static_cast<char16_t*>(ramAlloc(bytes));
    if (copy == nullptr)
        return nullptr;
    // Widens each byte by value: 0xE9 becomes 0x00E9, where a signed char would extend to 0xFFE9.
    for (std::size_t i = 0; i < n; ++i)
        copy[i] = static_cast<unsigned char>(text[i]);
    copy[n] = 0;
    return copy;
}

char16_t* ramDupStrToWcsNClamped(const char* text, std::ptrdiff_t n)
{
    return ramDupStrToWcsN(text, n < 0 ? 0 : static_cast<std::size_t>(n));
}

char* ramDupWcsToStrN(const char16_t* text, std::size_t n)
{
    std::size_t bytes = countedSize(n, 1);
    if (bytes == 0) {
        ramNoMemory();
        return nullptr;
    }
    char* copy = static_cast<char*>(ramAlloc(bytes));
    if (copy == nullptr)
        return nullptr;
    // Keeps only the low byte of each unit, with no code page conversion: 0x0141 becomes 0x41.
    for (std::size_t i = 0; i < n; ++i)
        copy[i] = static_cast<char>(text[i] & 0xFF);
    copy[n] = 0;
    return copy;
}

char* ramDupWcsToStr(const char16_t* text)
{
    return ramDupWcsToStrN(text, wcsLength(text));
}
