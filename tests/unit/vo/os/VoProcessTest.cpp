// The module's one fork count and its child hooks: a child of fork() sees
// the count moved on and every hook run once, in order; the parent sees
// neither.
#include "vo/os/VoProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_trail = 0;
void first() { g_trail = g_trail * 10 + 1; }
void second() { g_trail = g_trail * 10 + 2; }

TEST(VoProcess, AChildSeesTheCountMovedOnAndEveryHookRunOnceInOrder)
{
    ASSERT_TRUE(voOnForkChild(first));
    ASSERT_TRUE(voOnForkChild(second));
    EXPECT_FALSE(voOnForkChild(nullptr));
    const uint32_t before = voProcessGeneration();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit status 0 only when the child saw both.
        _exit(voProcessGeneration() == before + 1 && g_trail == 12 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's count or hooks were wrong";
    EXPECT_EQ(voProcessGeneration(), before);
    EXPECT_EQ(g_trail, 0);
}

} // namespace
