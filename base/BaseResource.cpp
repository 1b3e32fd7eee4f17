// Finding, loading and reading the resource library libwdaseR.so beside the
// driver module: the driver's file name with "R" before its extension.
#include "base/BaseResource.h"
#include "res/wdaseR.h"

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace {

using LoadStringFn = int (*)(unsigned, char16_t*, int);
using VersionFn = int (*)();

// Loads the companion library once, counts its users and reads strings from it.
// baseResourceAcquire works out the path, checks the library's version and keeps its string
// function for baseResourceString, until the matching last baseResourceRelease unloads it. This
// lock guards all the variables below; it is not recursive, so a function holding it must not call
// another that takes it.
std::mutex g_lock;
void* g_library = nullptr;
// Above zero exactly while g_library and g_loadString are set.
int g_references = 0;
LoadStringFn g_loadString = nullptr;
// An empty string means that no override is in force and the module's own path is used.
char g_overridePath[PATH_MAX] = "";
char g_modulePath[PATH_MAX] = "";

// Library name for a driver file: "dir/libx.so" gives "dir/libxR.so";
// false for a file name without a dot.
bool companionName(const char* driverPath, char* out, std::size_t size)
{
    const char* slash = std::strrchr(driverPath, '/');
    const char* name = slash != nullptr ? slash + 1 : driverPath;
    // Searched in the file name only, so a dot in a directory name is not taken for an extension.
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return false;
    std::size_t stem = static_cast<std::size_t>(dot - driverPath);
    std::size_t ext = std::strlen(dot);
    // Counts the stem, the added R, the extension and the terminator; a name that does not fit is
    // refused, not cut.
    if (stem + 1 + ext + 1 > size)
        return false;
    std::memcpy(out, driverPath, stem);
    out[stem] = 'R';
    std::memcpy(out + stem + 1, dot, ext + 1);
    return true;
}

void* openCompanion(const char* driverPath)
{
    char path[PATH_MAX];
    if (!companionName(driverPath, path, sizeof path))
        return nullptr;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* slash = std::strrchr(path, '/');
        // The bare name makes dlopen use the system's library search instead of the driver's
        // directory.
        if (slash != nullptr)
            lib = dlopen(slash + 1, RTLD_NOW | RTLD_LOCAL);
    }
    return lib;
}

} // namespace

const char* baseModulePath()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Looked up from this function's own address and then cached. A failed lookup leaves the path
    // empty and is tried again next time. The returned pointer is to static storage and must not
    // be freed.
    if (g_modulePath[0] == 0) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&baseModulePath), &info) != 0 && info.dli_fname != nullptr) {
            std::strncpy(g_modulePath, info.dli_fname, sizeof g_modulePath - 1);
            g_modulePath[sizeof g_modulePath - 1] = 0;
        }
    }
    return g_modulePath;
}

void baseResourceSetModulePath(const char* driverPath)
{
    // Affects only the next acquire that loads; a library already in use stays. Null removes the
    // override.
    std::lock_guard<std::mutex> hold(g_lock);
    std::strncpy(g_overridePath, driverPath != nullptr ? driverPath : "", sizeof g_overridePath - 1);
    g_overridePath[sizeof g_overridePath - 1] = 0;
}

VoStatus baseResourceAcquire()
{
    // Fetched before locking because baseModulePath takes the same lock.
    const char* module = baseModulePath();
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_references > 0) {
        ++g_references;
        return VO_OK;
    }
    void* lib = openCompanion(g_overridePath[0] != 0 ? g_overridePath : module);
    if (lib == nullptr)
        return VO_FAIL;
    auto version = reinterpret_cast<VersionFn>(dlsym(lib, WDASE_RES_SYM_VERSION));
    auto load = reinterpret_cast<LoadStringFn>(dlsym(lib, WDASE_RES_SYM_LOAD));
    // The version is checked before the library is published, and a mismatch closes it again. A
    // failed acquire adds no reference and must not be paired with a release.
    if (version == nullptr || load == nullptr || version() != WDASE_RES_API_VERSION) {
        dlclose(lib);
        return VO_FAIL;
    }
    g_library = lib;
    g_loadString = load;
    g_references = 1;
    return VO_OK;
}

void baseResourceRelease()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_references == 0)
        return;
    if (--g_references == 0) {
        // Cleared under the lock with the unload, so later string requests return 0 instead of
        // calling into unmapped code.
        g_loadString = nullptr;
        dlclose(g_library);
        g_library = nullptr;
    }
}

int baseResourceString(unsigned number, char16_t* buffer, int units)
{
    if (buffer == nullptr || units <= 0)
        return 0;
    buffer[0] = 0;
    // Held during the call as well, so the library cannot be unloaded while it is copying the
    // text.
    std::lock_guard<std::mutex> hold(g_lock);
    return g_loadString != nullptr ? g_loadString(number, buffer, units) : 0;
}
