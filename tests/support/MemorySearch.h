// A search of the process's own memory for a text, in UTF-8 and in UTF-16,
// freed heap included: every readable mapping is read through
// /proc/self/mem, so that freed blocks are read as they stand, past the
// allocator's checks. Under AddressSanitizer a hit inside a heap block
// (live or freed) is told apart by the module that allocated it.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

struct MemoryHit {
    const unsigned char* address;
    bool wide;            // the UTF-16 form
    std::string module;   // the module whose code allocated the heap block; empty when none is known
    bool stack = false;   // inside the main thread's stack mapping
};

struct MemorySearch {
    std::vector<MemoryHit> hits;
    std::size_t bytesRead = 0;

    // The hits inside heap blocks that code of a module whose file name
    // holds `module` allocated.
    std::size_t allocatedBy(const std::string& module) const
    {
        return static_cast<std::size_t>(std::count_if(hits.begin(), hits.end(), [&](const MemoryHit& h) {
            return h.module.find(module) != std::string::npos;
        }));
    }
    // The hits inside heap blocks, live or freed.
    std::size_t inHeap() const
    {
        return static_cast<std::size_t>(
            std::count_if(hits.begin(), hits.end(), [](const MemoryHit& h) { return !h.module.empty(); }));
    }
    // The hits on the main thread's stack, live frames or the dead ones
    // below them.
    std::size_t inStack() const
    {
        return static_cast<std::size_t>(std::count_if(hits.begin(), hits.end(), [](const MemoryHit& h) { return h.stack; }));
    }
    std::string describe() const
    {
        std::string all;
        for (const MemoryHit& h : hits) {
#if defined(__SANITIZE_ADDRESS__)
            if (std::getenv("WDASE_DESCRIBE_HITS") != nullptr)
                __asan_describe_address(const_cast<unsigned char*>(h.address));
#endif
            char line[160];
            std::snprintf(line, sizeof line, "%p %s %s\n", static_cast<const void*>(h.address),
                          h.wide ? "UTF-16" : "UTF-8",
                          h.stack ? "(stack)" : h.module.empty() ? "(no heap block)" : h.module.c_str());
            all += line;
        }
        return all;
    }
};

namespace memory_search_detail {

// The module of the first frame of the block's allocation stack that is no
// allocator's (the sanitizer runtime, the C library).
inline std::string allocatingModule(const void* address)
{
#if defined(__SANITIZE_ADDRESS__)
    void* frames[32];
    int thread = 0;
    const std::size_t n = __asan_get_alloc_stack(const_cast<void*>(address), frames, 32, &thread);
    for (std::size_t i = 0; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        const std::string name = info.dli_fname;
        if (name.find("libasan") != std::string::npos || name.find("libc.so") != std::string::npos ||
            name.find("libstdc++") != std::string::npos)
            continue;
        return name;
    }
    return n > 0 ? std::string("(allocator)") : std::string();
#else
    (void)address;
    return std::string();
#endif
}

// The main thread's stack mapping, [from, to); zeros when none is found.
inline void stackRange(unsigned long long* from, unsigned long long* to)
{
    *from = *to = 0;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("[stack]") != std::string::npos) {
            std::sscanf(line.c_str(), "%llx-%llx", from, to);
            return;
        }
}

} // namespace memory_search_detail

// Reads every readable mapping of the process (the sanitizer's shadow and
// the kernel's pages left out) in chunks through /proc/self/mem, each chunk
// followed by `overlap` bytes of the next, and hands each to visit(bytes,
// length, address of the first byte, chunk size, the reading buffer); a hit
// that starts in the overlap is met again in the next chunk. The bytes read.
template <typename Visit>
std::size_t readEveryMapping(std::size_t overlap, Visit&& visit)
{
    std::size_t bytesRead = 0;
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    if (mem < 0)
        return bytesRead;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<unsigned char> buffer(kChunk + overlap);
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) != 3 || perms[0] != 'r')
            continue;
        // Reservations of terabytes (the sanitizer's shadow) hold no heap.
        if (end - start > (1ull << 32) || line.find("[vvar") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        for (unsigned long long at = start; at < end; at += kChunk) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<unsigned long long>(end - at, kChunk + overlap));
            const ssize_t got = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            bytesRead += static_cast<std::size_t>(got);
            visit(static_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got), at, kChunk,
                  static_cast<const std::vector<unsigned char>&>(buffer));
        }
    }
    ::close(mem);
    return bytesRead;
}

// Every copy of text (UTF-8) and of its UTF-16 form (ASCII text widened)
// in readable memory, but the search's own.
inline MemorySearch searchMemory(const std::string& text)
{
    MemorySearch found;
    unsigned long long stackFrom = 0, stackTo = 0;
    memory_search_detail::stackRange(&stackFrom, &stackTo);
    std::string wide;
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    found.bytesRead = readEveryMapping(wide.size(), [&](const unsigned char* b, std::size_t length,
                                                        unsigned long long at, std::size_t chunk,
                                                        const std::vector<unsigned char>& buffer) {
        for (const std::string* needle : {&text, static_cast<const std::string*>(&wide)}) {
            for (const unsigned char* p = b; p + needle->size() <= b + length;) {
                const void* hit = ::memmem(p, static_cast<std::size_t>(b + length - p), needle->data(), needle->size());
                if (hit == nullptr)
                    break;
                const auto* h = static_cast<const unsigned char*>(hit);
                const std::size_t offset = static_cast<std::size_t>(h - b);
                if (offset < chunk) {
                    const auto* address = reinterpret_cast<const unsigned char*>(at + offset);
                    // The search's own buffer is no copy.
                    if (!(address >= buffer.data() && address < buffer.data() + buffer.size()) &&
                        !(address >= reinterpret_cast<const unsigned char*>(needle->data()) &&
                          address < reinterpret_cast<const unsigned char*>(needle->data()) + needle->size()))
                        found.hits.push_back({address, needle == &wide, memory_search_detail::allocatingModule(address),
                                              at + offset >= stackFrom && at + offset < stackTo});
                }
                p = h + 1;
            }
        }
    });
    return found;
}
