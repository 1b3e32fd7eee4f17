// The framework's calls on the process-wide resource library of the
// runtime, and the driver module's own file name.
#include "base/diag/BaseResource.h"
#include "vo/os/VoLibrary.h"
#include "vo/VoResourceModule.h"

#include <climits>
#include <mutex>

VoStatus baseResourceAcquire()
{
    return voTaskAcquire();
}

void baseResourceRelease()
{
    voTaskTerm();
}

int baseResourceString(unsigned number, char16_t* buffer, int units)
{
    if (buffer == nullptr || units <= 0)
        return 0;
    return static_cast<int>(voResourceStringW(number, buffer, static_cast<std::size_t>(units)));
}

const char* baseModulePath()
{
    static char path[PATH_MAX];
    static std::once_flag once;
    std::call_once(once, [] { bosGetModuleFileName(voOwnModule(), path, sizeof path); });
    return path;
}

void baseResourceSetModulePath(const char* driverPath)
{
    voSetResourceDriverPath(driverPath);
}
