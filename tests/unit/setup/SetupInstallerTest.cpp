// The setup's installer calls over a stand-in installer library, loaded
// under the installer's soname before the setup binds its calls: the calls
// of several threads never overlap inside the library, and the translator
// dialog, open for as long as its user takes, holds up no other thread's
// installer call.
#include "setup/SetupInstaller.h"

#include "tests/support/FakeInstaller.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::fakeInstaller;

template <typename F>
F fakeCall(const char* name)
{
    return testsupport::fakeInstallerCall<F>(name);
}

class SetupInstaller : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(fakeInstaller(), nullptr) << dlerror(); }
};

TEST_F(SetupInstaller, CallsOfSeveralThreadsTakeTurnsInTheInstaller)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 3 == 0)
                    setupValidDsn(u"sales");
                else if (t % 3 == 1)
                    setupWriteDsnToIni(u"sales", u"driver");
                else
                    setupRemoveDsnFromIni(u"sales");
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(fakeCall<int (*)()>("fakeInstallerMostAtOnce")(), 1);
}

TEST_F(SetupInstaller, AnOpenTranslatorDialogHoldsUpNoOtherInstallerCall)
{
    auto waitForDialog = fakeCall<int (*)(int)>("fakeInstallerWaitForDialog");
    auto closeDialog = fakeCall<void (*)()>("fakeInstallerCloseDialog");
    ASSERT_NE(waitForDialog, nullptr);
    ASSERT_NE(closeDialog, nullptr);
    char16_t name[64] = {0};
    char16_t dll[261] = {0};
    uint16_t nameLength = 0, dllLength = 0;
    uint32_t option = 0;
    bool chosen = false;
    std::thread user([&] {
        chosen = setupGetTranslator(reinterpret_cast<void*>(1), name, 63, &nameLength, dll, 260, &dllLength, &option);
    });
    const bool opened = waitForDialog(30) != 0;
    // While the user looks at the dialog, another thread validates a name.
    auto other = std::async(std::launch::async, [] { return setupValidDsn(u"sales"); });
    const bool answered = opened && other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    closeDialog();
    user.join();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(answered) << "the installer call waited for the dialog to close";
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(chosen);
    EXPECT_EQ(std::u16string(name, nameLength), u"Upper case");
    EXPECT_EQ(std::u16string(dll, dllLength), u"/opt/translators/libupper.so");
    EXPECT_EQ(option, 7u);
}

} // namespace
