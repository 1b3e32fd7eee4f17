// Load and unload of the driver module: on Linux the module's constructor
// and destructor. The destructor also runs at process exit, which cannot be
// told apart from an unload, so every step here is safe in both cases.
#include "base/BaseDll.h"
#include "base/BaseResource.h"

#include <unicode/uclean.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

const char* const g_baseProfileName = "ODBC.INI";

namespace {

std::atomic<bool> g_attached{false};

} // namespace

bool baseDllAttached()
{
    return g_attached.load();
}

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
// alone; ICU is shared with the application and is never cleaned up.
void baseDllDetach()
{
    g_attached.store(false);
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
