// fork() while another thread is inside a profile read in the installer
// library, over a stand-in installer loaded under its soname before the
// profile readers bind it: the library's own lock, held by that thread,
// would stay held in the child for ever, so fork() waits for the read to
// come out, and the child's own reads (a connect's first) answer. So it
// waits for a thread inside the lock of the profile snapshot.
#include "vo/profile/VoProfile.h"
#include "vo/profile/VoProfileSnapshot.h"
#include "vo/os/VoThread.h"

#include "tests/support/FakeInstaller.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using testsupport::fakeInstaller;

template <typename F>
F fakeCall(const char* name)
{
    return testsupport::fakeInstallerCall<F>(name);
}

TEST(VoProfileFork, AForkWaitsForAReadInsideTheInstallerAndTheChildReads)
{
    ASSERT_NE(fakeInstaller(), nullptr) << dlerror();
    using Clock = std::chrono::steady_clock;
    char value[32] = {};
    // Bound once, before the held read.
    ASSERT_EQ(voGetOdbcInstIniInt("ODBC", "AppCodePage", 5), 5);
    fakeCall<void (*)()>("fakeInstallerHoldNextRead")();
    std::thread reading([&] { voGetOdbcInstIniString("ODBC", "Trace", "held", value, sizeof value); });
    ASSERT_EQ(fakeCall<int (*)(int)>("fakeInstallerReadHeld")(30), 1);
    // The read comes out a while after the fork began.
    constexpr auto kHeld = std::chrono::milliseconds(600);
    const auto began = Clock::now();
    std::thread lettingGo([&] {
        std::this_thread::sleep_for(kHeld);
        fakeCall<void (*)()>("fakeInstallerLetReadGo")();
    });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        _exit(voGetOdbcInstIniInt("ODBC", "AppCodePage", 7) == 7 ? 0 : 1);
    }
    const auto forked = Clock::now() - began;
    lettingGo.join();
    reading.join();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung in the installer's lock (signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_GE(forked, kHeld / 2) << "fork() did not wait for the read inside the installer";
    EXPECT_STREQ(value, "held");
}

// fork() while another thread holds the lock of the profile snapshot (a
// connect's reads change the snapshot under it: an answer inserted, the held
// answers dropped): fork() waits for the thread to leave it, so that the
// child never takes over a snapshot half changed (it freed again what the
// parent's thread had freed), and the child's own reads answer.
TEST(VoProfileFork, AForkWaitsForAThreadInsideTheSnapshotsLock)
{
    ASSERT_NE(fakeInstaller(), nullptr) << dlerror();
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(voGetOdbcInstIniInt("ODBC", "AppCodePage", 5), 5);
    constexpr auto kHeld = std::chrono::milliseconds(600);
    std::atomic<int> inside{0};
    std::thread holding([&] {
        VoLockGuard hold(voProfileSnapshotLock());
        inside.store(1);
        std::this_thread::sleep_for(kHeld);
    });
    while (inside.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto began = Clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        VoProfileReadScope scope;
        _exit(voGetOdbcInstIniInt("ODBC", "AppCodePage", 7) == 7 ? 0 : 1);
    }
    const auto forked = Clock::now() - began;
    holding.join();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_GE(forked, kHeld / 2) << "fork() did not wait for the thread inside the snapshot's lock";
}

} // namespace
