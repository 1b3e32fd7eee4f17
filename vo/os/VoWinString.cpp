// The ANSI-platform flag: settled once; two threads settling it at once
// write the same value.
#include "vo/os/VoWinString.h"

#include <atomic>

namespace {

std::atomic<int> g_platform{VO_PLATFORM_UNKNOWN};

} // namespace

void winCheckPlatform()
{
    g_platform.store(VO_PLATFORM_UTF16, std::memory_order_release);
}

int winPlatformFlag()
{
    int flag = g_platform.load(std::memory_order_acquire);
    if (flag == VO_PLATFORM_UNKNOWN) {
        winCheckPlatform();
        flag = g_platform.load(std::memory_order_acquire);
    }
    return flag;
}
