// Load and unload of the driver module: on Linux the module's constructor
// and destructor. The destructor also runs at process exit, which cannot be
// told apart from an unload, so every step here is safe in both cases.
#include "base/api/BaseDll.h"
#include "base/conn/BasePool.h"
#include "base/diag/BaseResource.h"
#include "vo/VoError.h"
#include "vo/os/VoLibrary.h"

#include <unicode/uclean.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

const char* const g_baseProfileName = "ODBC.INI";

namespace {

std::atomic<bool> g_attached{false};

} // namespace

bool baseDllAttached()
{
    return g_attached.load();
}

namespace {

// Kept to the end of the process, so that code running while the module
// unloads can still take them.
VoCriticalSection& keptLock(int which)
{
    alignas(VoCriticalSection) static unsigned char storage[2][sizeof(VoCriticalSection)];
    static VoCriticalSection* locks[2] = {new (storage[0]) VoCriticalSection,
                                          new (storage[1]) VoCriticalSection};
    return *locks[which];
}

} // namespace

VoCriticalSection& baseEnvironmentLock()
{
    return keptLock(0);
}

VoCriticalSection& baseMessagePrefixLock()
{
    return keptLock(1);
}

namespace {
// Made at load, before any thread can race to make them.
[[maybe_unused]] VoCriticalSection* const g_staticLocks[2] = {&baseEnvironmentLock(), &baseMessagePrefixLock()};
} // namespace

void baseWriteAssertsLoadLine()
{
    const char* name = std::getenv("VO_ASSERTS_FILE");
    if (name == nullptr || name[0] == 0)
        return;
    FILE* f = std::fopen(name, "a");
    if (f == nullptr)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "\n";
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr) {
        text[0] = '\n';
        text[1] = 0;
    }
    std::fprintf(f, "--- %s", text);
    std::fclose(f);
}

// The character-type locale is left to the application: the library never
// changes the process locale. Thread records are made lazily on first use.
void baseDllAttach()
{
    baseModulePath();
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    baseWriteAssertsLoadLine();
    g_attached.store(true);
}

// Objects that belong to handles the application still holds are left
// alone; ICU is shared with the application and is never cleaned up. The
// libraries bound at run time are freed with their mappers.
void baseDllDetach()
{
    // The pool manager owns connections of its own: its thread stops and
    // they are closed before the module goes.
    basePoolShutdown();
    g_attached.store(false);
    voLibraryRegistryTerm();
    // The thread records go with the module; threads that end after it must
    // not call into it.
    voThreadListTerm();
}

namespace {

__attribute__((constructor)) void moduleLoad()
{
    baseDllAttach();
}

__attribute__((destructor)) void moduleUnload()
{
    baseDllDetach();
}

} // namespace
