// Loading the companion resource library with its reference count, the
// process-wide instance that message texts come from, and reading texts.
#include "vo/VoResourceModule.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/os/VoThread.h"
#include "res/ResTable.h"
#include "res/wdaseR.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using LoadStringFn = int (*)(unsigned, char16_t*, int);
using VersionFn = int (*)();

// The process-wide library: its holders, its handle and text reader. It is
// loaded on the first question for a text or for the module while it has
// holders (most connections never read a text: an environment made and
// freed for each connection would load and free it each time), and freed
// with the last holder. The lock also covers every read, so a text is never
// read from a library that another thread is freeing.
struct ResourceState {
    VoModule handle = nullptr;
    int32_t references = 0;   // holders (voTaskAcquire)
    int32_t loads = 0;        // the handle's own count: 1 while loaded
    bool loadFailed = false;  // not found for the current holders
    char lookedFor[PATH_MAX] = "";  // the companion's path, once a load failed
    LoadStringFn loadString = nullptr;
    char driverPath[PATH_MAX] = "";
};

ResourceState g_state;

// Kept to the end of the process: texts may be read while it ends.
VoCriticalSection& resourceLock()
{
    alignas(VoCriticalSection) static unsigned char storage[sizeof(VoCriticalSection)];
    static VoCriticalSection* lock = new (storage) VoCriticalSection;
    return *lock;
}

LoadStringFn readerOf(VoModule module)
{
    auto version = reinterpret_cast<VersionFn>(bosGetProcAddress(module, WDASE_RES_SYM_VERSION));
    if (version == nullptr || version() != WDASE_RES_API_VERSION)
        return nullptr;
    return reinterpret_cast<LoadStringFn>(bosGetProcAddress(module, WDASE_RES_SYM_LOAD));
}

// Loads one candidate file and keeps it only when it is a resource library
// of this interface's version.
VoModule openCompanion(const char* file)
{
    VoModule m = bosLoadLibraryA(file, 0);
    if (m != nullptr && readerOf(m) == nullptr) {
        bosFreeLibrary(m);
        m = nullptr;
    }
    return m;
}

// "dir/libx.so" gives "libxR.so" (with dropLastChar "libR.so"); false for a
// name without a dot or one that does not fit.
bool companionName(const char* fileName, int dropLastChar, char* out, std::size_t size)
{
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr)
        return false;
    std::size_t stem = static_cast<std::size_t>(dot - fileName);
    if (dropLastChar != 0 && stem > 0)
        --stem;
    std::size_t ext = std::strlen(dot);
    if (stem + 1 + ext + 1 > size)
        return false;
    std::memcpy(out, fileName, stem);
    out[stem] = 'R';
    std::memcpy(out + stem + 1, dot, ext + 1);
    return true;
}

// The companion of a driver file: its bare name, and its path in the
// driver's folder ("" when the driver names no folder or the path does not
// fit). False when the driver's path cannot be split or its name has no dot.
bool companionPaths(const char* driverPath, int dropLastChar, char* path, std::size_t pathSize, char* name,
                    std::size_t nameSize)
{
    char folder[PATH_MAX];
    char fileName[PATH_MAX];
    if (voSplitPath(driverPath, folder, fileName, sizeof folder) != 0 ||
        !companionName(fileName, dropLastChar, name, nameSize))
        return false;
    path[0] = 0;
    const std::size_t f = std::strlen(folder);
    const std::size_t n = std::strlen(name);
    if (f > 0 && f + 1 + n + 1 <= pathSize) {
        std::memcpy(path, folder, f);
        path[f] = '/';
        std::memcpy(path + f + 1, name, n + 1);
    }
    return true;
}

// The companion file the loader looked for, for the built-in note: its path
// beside the driver, else its bare name.
void noteLookedFor()
{
    char driver[PATH_MAX] = "";
    if (g_state.driverPath[0] != 0)
        std::snprintf(driver, sizeof driver, "%s", g_state.driverPath);
    else if (bosGetModuleFileName(voOwnModule(), driver, sizeof driver) == 0)
        driver[0] = 0;
    char path[PATH_MAX];
    char name[PATH_MAX];
    const char* shown = "libwdaseR.so";
    if (driver[0] != 0 && companionPaths(driver, 0, path, sizeof path, name, sizeof name))
        shown = path[0] != 0 ? path : name;
    std::snprintf(g_state.lookedFor, sizeof g_state.lookedFor, "%s", shown);
}

// Under the resource lock, with the library missing: the SQLSTATE strings
// and the framework's default texts built into the runtime, and for every
// other message the library has a note that names it and the file its text
// is in, so that no diagnostic comes with an empty text or without its
// SQLSTATE. A number the library does not have stays empty, as it would.
std::size_t builtInText(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    const ResEntry* found = resFindEntry(g_fallbackEntries, g_fallbackEntryCount, id);
    if (found == nullptr)
        return 0;
    const ResEntry& entry = *found;
    if (entry.length != 0) {
        std::size_t n = entry.length < capacity - 1 ? entry.length : capacity - 1;
        std::memcpy(buffer, g_fallbackPool + entry.offset, n * sizeof(char16_t));
        buffer[n] = 0;
        return n;
    }
    char note[sizeof g_state.lookedFor + 80];
    int length = std::snprintf(note, sizeof note, "Message %u (its text is in %s, which could not be loaded)",
                               static_cast<unsigned>(id), g_state.lookedFor);
    if (length < 0)
        return 0;
    // The path is the file system's UTF-8.
    UErrorCode err = U_ZERO_ERROR;
    int32_t units = 0;
    const int32_t room = capacity - 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity - 1);
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(buffer), room, &units, note, -1, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR)
        units = 0;
    if (units > room)
        units = room;
    buffer[units] = 0;
    return static_cast<std::size_t>(units);
}

std::size_t resourceSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    return voResourceStringW(id, buffer, capacity);
}

// Under the resource lock.
void ensureLoaded()
{
    if (g_state.references <= 0 || g_state.handle != nullptr || g_state.loadFailed)
        return;
    const int r = g_state.driverPath[0] != 0
                      ? voLoadResourceModuleFromPath(g_state.driverPath, 0, &g_state.handle, &g_state.loads)
                      : voLoadResourceModule(voOwnModule(), 0, &g_state.handle, &g_state.loads);
    if (r != 0 || g_state.handle == nullptr) {
        g_state.handle = nullptr;
        g_state.loads = 0;
        g_state.loadFailed = true;
        noteLookedFor();
        return;
    }
    g_state.loadString = readerOf(g_state.handle);
}

} // namespace

int voLoadResourceModuleFromPath(const char* driverPath, int dropLastChar, VoModule* handle,
                                 int32_t* referenceCount)
{
    char folder[PATH_MAX];
    char fileName[PATH_MAX];
    if (voSplitPath(driverPath, folder, fileName, sizeof folder) != 0)
        return 1;
    if (*referenceCount > 0) {
        ++*referenceCount;
        return 0;
    }
    *handle = nullptr;
    char path[PATH_MAX];
    char name[PATH_MAX];
    if (!companionPaths(driverPath, dropLastChar, path, sizeof path, name, sizeof name))
        return 1;
    VoModule m = path[0] != 0 ? openCompanion(path) : nullptr;
    if (m == nullptr)
        m = openCompanion(name);
    if (m == nullptr)
        return 1;
    *handle = m;
    ++*referenceCount;
    return 0;
}

int voLoadResourceModule(VoModule driverModule, int dropLastChar, VoModule* handle, int32_t* referenceCount)
{
    char path[PATH_MAX];
    if (bosGetModuleFileName(driverModule, path, sizeof path) == 0)
        return 1;
    return voLoadResourceModuleFromPath(path, dropLastChar, handle, referenceCount);
}

int voFreeResourceModule(VoModule* handle, int32_t* referenceCount)
{
    if (*handle == nullptr || *referenceCount <= 0)
        return 0;
    if (--*referenceCount == 0) {
        bosFreeLibrary(*handle);
        *handle = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The process-wide library

VoStatus voTaskAcquire()
{
    VoLockGuard hold(resourceLock());
    ++g_state.references;
    voSetMessageSource(resourceSource);
    return VO_OK;
}

int voTaskInit()
{
    voTaskAcquire();
    return 1;
}

void voTaskTerm()
{
    VoLockGuard hold(resourceLock());
    if (g_state.references <= 0 || --g_state.references > 0)
        return;
    voFreeResourceModule(&g_state.handle, &g_state.loads);
    g_state.handle = nullptr;
    g_state.loads = 0;
    g_state.loadString = nullptr;
    g_state.loadFailed = false;
}

bool voResourceLoaded()
{
    VoLockGuard hold(resourceLock());
    ensureLoaded();
    return g_state.loadString != nullptr;
}

int32_t voResourceReferences()
{
    VoLockGuard hold(resourceLock());
    return g_state.references;
}

VoModule voResourceModule()
{
    VoLockGuard hold(resourceLock());
    ensureLoaded();
    return g_state.handle != nullptr ? g_state.handle : voOwnModule();
}

void voSetResourceDriverPath(const char* driverPath)
{
    VoLockGuard hold(resourceLock());
    std::size_t n = driverPath != nullptr ? std::strlen(driverPath) : 0;
    if (n >= sizeof g_state.driverPath)
        n = 0;
    std::memcpy(g_state.driverPath, driverPath != nullptr ? driverPath : "", n);
    g_state.driverPath[n] = 0;
    // Another file may be found where the last one was not.
    if (g_state.handle == nullptr)
        g_state.loadFailed = false;
}

// ---------------------------------------------------------------------------
// Texts

std::size_t winLoadStringW(VoModule module, uint32_t id, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    buffer[0] = 0;
    LoadStringFn load = module != nullptr ? readerOf(module) : nullptr;
    if (load == nullptr)
        return 0;
    int capacity = units > INT_MAX ? INT_MAX : static_cast<int>(units);
    int n = load(id, buffer, capacity);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t voResourceStringW(uint32_t id, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    buffer[0] = 0;
    VoLockGuard hold(resourceLock());
    ensureLoaded();
    if (g_state.loadString == nullptr)
        return g_state.loadFailed ? builtInText(id, buffer, units) : 0;
    int capacity = units > INT_MAX ? INT_MAX : static_cast<int>(units);
    int n = g_state.loadString(id, buffer, capacity);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t winLoadResourceStringW(char16_t* buffer, uint32_t id)
{
    return voResourceStringW(id, buffer, VO_RESOURCE_STRING_UNITS);
}

std::size_t winLoadResourceStringA(char* buffer, uint32_t id)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = 0;
    char16_t text[VO_RESOURCE_STRING_UNITS];
    std::size_t units = winLoadResourceStringW(text, id);
    // Shorten by whole characters until the narrow form fits.
    while (units > 0) {
        std::size_t written = 0;
        if (voAnsiFromUnicode(text, units, buffer, VO_RESOURCE_STRING_UNITS - 1, &written) == VO_OK) {
            buffer[written] = 0;
            return written;
        }
        units = wcsPrevIndexClamped(text, units);
    }
    buffer[0] = 0;
    return 0;
}
