// Dialog requests: without a host they fail with a diagnostic saying so; a
// host that cannot make the dialog fails the request; any end value of a
// dialog that ran counts as done.
#include "vo/dialog/VoDialog.h"
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stands in for a real dialog host and shows no window. A test sets answer, installs the object
// with voSetDialogHost() and makes a request; dialogBox() and messageBox() record what reached
// them. The fixture below holds the runtime for the suite and removes the host after each test.
class ScriptedHost : public VoDialogHost {
public:
    intptr_t dialogBox(VoWindow parent, uint32_t templateId, VoDialogProc, intptr_t parameter) override
    {
        lastParent = parent;
        lastTemplate = templateId;
        lastParameter = parameter;
        return answer;
    }
    int messageBox(VoWindow, const char16_t* text, const char16_t* title, uint32_t flags) override
    {
        // The texts are copied, so they can be compared after the caller's buffers are gone. Both
        // pointers must be non-null.
        shownText = text;
        shownTitle = title;
        shownFlags = flags;
        return 1;
    }
    intptr_t answer = 0;
    VoWindow lastParent = nullptr;
    uint32_t lastTemplate = 0;
    intptr_t lastParameter = 0;
    std::u16string shownText;
    std::u16string shownTitle;
    uint32_t shownFlags = 0;
};

class Dialog : public ::testing::Test {
protected:
    // Runs once for the whole suite. The task acquired here is given back by TearDownTestSuite().
    static void SetUpTestSuite()
    {
        voSetResourceDriverPath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(voTaskAcquire(), VO_OK);
    }
    static void TearDownTestSuite() { voTaskTerm(); }
    // A host is a local of the test body, so its pointer must not outlive the test. The test
    // without a host also relies on none being set.
    void TearDown() override { voSetDialogHost(nullptr); }
    VoErrorListScope scope;
};

TEST_F(Dialog, WithoutAHostTheRequestFailsSayingSo)
{
    ASSERT_EQ(voDialogHost(), nullptr);
    // The result is a failure flag: 1 when no dialog ran, 0 when one did.
    EXPECT_EQ(dllDialogBox(nullptr, 100, nullptr, 0), 1);
    ASSERT_EQ(scope.list().count(), 1u);
    VoError* e = voLastError();
    EXPECT_EQ(e->messageNumber(), VO_MSG_DIALOG_NOT_CREATED);
    EXPECT_EQ(std::u16string(e->getTextW()), u"The dialog box could not be created: no dialog host is available");
    // A message box without a host returns 0, which differs from the 1 that ScriptedHost answers.
    EXPECT_EQ(voMessageBoxW(nullptr, u"text", u"title", 0), 0);
}

TEST_F(Dialog, TheHostRunsTheDialog)
{
    ScriptedHost host;
    voSetDialogHost(&host);
    // Only the address matters; it serves as a recognizable window handle.
    int parent = 0;
    struct Case {
        intptr_t answer;
        int result;
        uint32_t errors;
    } cases[] = {{1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {-1, 1, 1}};
    for (const Case& c : cases) {
        // Emptied each round, so the count belongs to this case alone.
        scope.list().clear();
        host.answer = c.answer;
        EXPECT_EQ(dllDialogBox(&parent, 7, nullptr, 42), c.result) << c.answer;
        EXPECT_EQ(scope.list().count(), c.errors) << c.answer;
        EXPECT_EQ(host.lastParent, &parent);
        EXPECT_EQ(host.lastTemplate, 7u);
        EXPECT_EQ(host.lastParameter, 42);
    }
    // Left by the last case, whose answer of -1 is the one that counts as not created.
    EXPECT_EQ(voLastError()->messageNumber(), VO_MSG_DIALOG_NOT_CREATED);
    EXPECT_EQ(voMessageBoxW(nullptr, u"text", u"title", 0x2030), 1);
    EXPECT_EQ(host.shownText, u"text");
    EXPECT_EQ(host.shownFlags, 0x2030u);
}

} // namespace
