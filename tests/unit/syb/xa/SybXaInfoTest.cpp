// The coordinator's form of the xa_info: every -K option becomes -KMSDTC in
// the caller's buffer, and only within the bytes that buffer has.
#include "tests/support/SybConnectionFixture.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using SybXaInfo = SybConnectionTest;

TEST_F(SybXaInfo, TheRewriteStaysWithinTheCallersBuffer)
{
    const std::string text = " -Nxadsn -K2 -O1";
    const std::string rewritten = " -Nxadsn -KMSDTC -O1";
    struct Case {
        std::size_t size;
        bool fits;
    };
    // A buffer as long as the text itself cannot take the longer rewrite;
    // one with room for it takes it whole.
    for (const Case c : {Case{text.size() + 1, false}, Case{rewritten.size(), false},
                         Case{rewritten.size() + 1, true}}) {
        // Allocated to the size given, so a write past it is caught.
        std::unique_ptr<char[]> buffer(new char[c.size]);
        std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
        VoErrorListScope scope;
        const VoStatus st = conn->passXaInfoToDtc(buffer.get(), c.size);
        if (c.fits) {
            EXPECT_EQ(st, VO_OK);
            EXPECT_EQ(std::string(buffer.get()), rewritten);
            EXPECT_EQ(scope.list().count(), 0u);
        } else {
            EXPECT_EQ(st, VO_FAIL) << c.size;
            // Left as it was, and the failure said.
            EXPECT_EQ(std::string(buffer.get()), text) << c.size;
            VoError* e = scope.list().peekLast();
            ASSERT_NE(e, nullptr) << c.size;
            EXPECT_EQ(e->messageNumber(), 1258) << c.size;
        }
    }
}

} // namespace
