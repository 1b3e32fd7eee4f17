// A stand-in installer library: the data-source calls the setup binds, a
// translator dialog that stays open until the test closes it, a record of
// how many calls were inside the library at once, and a profile read that a
// test can hold inside the library's lock.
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

// The profile read, under a lock of the library's own as the installer's
// is: the default for every key. Once fakeInstallerHoldNextRead is called,
// the next read stays inside, its lock held, until fakeInstallerLetReadGo
// (at most a minute); a copy of the process forked meanwhile finds the lock
// held by a thread it does not have.
namespace {
std::mutex g_profileLock;
std::atomic<int> g_holdNext{0};
std::atomic<int> g_holding{0};
std::atomic<int> g_letGo{0};
} // namespace

FAKE_EXPORT int SQLGetPrivateProfileString(const char*, const char*, const char* def, char* out, int size,
                                           const char*)
{
    std::lock_guard<std::mutex> hold(g_profileLock);
    if (g_holdNext.exchange(0) != 0) {
        g_holding.store(1);
        for (int i = 0; i < 60000 && g_letGo.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_holding.store(0);
    }
    int n = 0;
    for (; def != nullptr && def[n] != 0 && n + 1 < size; ++n)
        out[n] = def[n];
    if (size > 0)
        out[n] = 0;
    return n;
}

FAKE_EXPORT void fakeInstallerHoldNextRead()
{
    g_letGo.store(0);
    g_holdNext.store(1);
}
// True once a read is held inside (waits up to the seconds given).
FAKE_EXPORT int fakeInstallerReadHeld(int seconds)
{
    for (int i = 0; i < seconds * 1000 && g_holding.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_holding.load();
}
FAKE_EXPORT void fakeInstallerLetReadGo() { g_letGo.store(1); }
