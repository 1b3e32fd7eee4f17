// A stand-in installer library: the data-source calls the setup binds, a
// translator dialog that stays open until the test closes it, and a record
// of how many calls were inside the library at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_dialogOpen = false;
bool g_dialogClosed = false;

std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};

// A call that takes a little while, long enough for another thread's call
// to overlap it when nothing keeps them apart.
int busyCall()
{
    const int now = ++g_inside;
    for (int most = g_mostInside.load(); now > most && !g_mostInside.compare_exchange_weak(most, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --g_inside;
    return 1;
}

void copy(const char16_t* from, char16_t* to, uint16_t max, uint16_t* length)
{
    uint16_t n = 0;
    for (; from[n] != 0 && n < max; ++n)
        to[n] = from[n];
    to[n] = 0;
    *length = n;
}

} // namespace

FAKE_EXPORT int SQLValidDSNW(const char16_t*) { return busyCall(); }
FAKE_EXPORT int SQLWriteDSNToIniW(const char16_t*, const char16_t*) { return busyCall(); }
FAKE_EXPORT int SQLRemoveDSNFromIniW(const char16_t*) { return busyCall(); }
FAKE_EXPORT short SQLPostInstallerErrorW(uint32_t, const char16_t*) { return 0; }

// The dialog: open until fakeInstallerCloseDialog (at most a minute), then
// the user's choice.
FAKE_EXPORT int SQLGetTranslatorW(void*, char16_t* name, uint16_t nameMax, uint16_t* nameLength, char16_t* dll,
                                  uint16_t dllMax, uint16_t* dllLength, uint32_t* option)
{
    std::unique_lock<std::mutex> hold(g_lock);
    g_dialogOpen = true;
    g_changed.notify_all();
    g_changed.wait_for(hold, std::chrono::seconds(60), [] { return g_dialogClosed; });
    copy(u"Upper case", name, nameMax, nameLength);
    copy(u"/opt/translators/libupper.so", dll, dllMax, dllLength);
    *option = 7;
    return 1;
}

// True once the dialog is open (waits up to the seconds given).
FAKE_EXPORT int fakeInstallerWaitForDialog(int seconds)
{
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(seconds), [] { return g_dialogOpen; }) ? 1 : 0;
}

FAKE_EXPORT void fakeInstallerCloseDialog()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_dialogClosed = true;
    g_changed.notify_all();
}

// The most calls that were inside the library at one time.
FAKE_EXPORT int fakeInstallerMostAtOnce() { return g_mostInside.load(); }
