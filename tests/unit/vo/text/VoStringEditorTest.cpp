// Editors that rewrite an owned string in place while reading it.
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string text(const VoStringW& s)
{
    return std::u16string(s.text() == nullptr ? u"" : s.text(), s.length());
}

// Rewrites every '?' as "@p<n>" and copies everything else through the
// editor, the way the statement rewrites use it.
void numberMarkers(VoStringW& target)
{
    VoReplaceStringW editor(&target);
    int n = 0;
    while (editor.length() != 0) {
        if (editor.text()[0] == u'?') {
            std::u16string marker = u"@p" + std::u16string(1, static_cast<char16_t>(u'0' + ++n));
            ASSERT_EQ(editor.append(marker.data(), marker.size()), VO_OK);
        } else {
            // The source is the editor's own unread rest.
            ASSERT_EQ(editor.append(editor.text(), 1), VO_OK);
        }
        editor.advance(1);
    }
}

TEST(ReplaceStringW, RewritesInPlaceAndWritesBack)
{
    VoErrorListScope scope;
    VoStringW s;
    ASSERT_EQ(s.assign(u"select ? from t where a = ? and b = ?"), VO_OK);
    numberMarkers(s);
    EXPECT_EQ(text(s), u"select @p1 from t where a = @p2 and b = @p3");
    EXPECT_EQ(s.capacity(), s.length() + 1u);  // fitted on write-back
    EXPECT_EQ(s.text()[s.length()], 0);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(ReplaceStringW, GapWidensByTheNeedPlusSlack)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"abc"), VO_OK);
    VoReplaceStringW editor(&s);
    ASSERT_EQ(editor.append(u"XY", 2), VO_OK);
    EXPECT_EQ(editor.writeOffset(), 2u);
    EXPECT_EQ(editor.readOffset(), 2u + 512u);
    EXPECT_GE(s.capacity(), 3u + 2u + 512u + 1u);
    EXPECT_EQ(std::u16string(editor.text(), editor.length()), u"abc");
    ASSERT_EQ(editor.append(u"Z", 1), VO_OK);  // fits in the gap: no move
    EXPECT_EQ(editor.readOffset(), 514u);
    editor.writeBack();
    EXPECT_EQ(text(s), u"XYZabc");
    EXPECT_EQ(editor.target(), nullptr);
}

TEST(ReplaceStringW, AppendFromTheOutputAlreadyWritten)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"ab"), VO_OK);
    {
        VoReplaceStringW editor(&s);
        ASSERT_EQ(editor.append(editor.text(), 2), VO_OK);  // unread rest, moved by the widening
        editor.advance(2);
        // The output written so far doubles itself, longer than the gap.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(editor.append(s.text(), editor.writeOffset()), VO_OK);
    }
    EXPECT_EQ(s.length(), 2048u);
    EXPECT_EQ(text(s), [] {
        std::u16string t;
        for (int i = 0; i < 1024; ++i)
            t += u"ab";
        return t;
    }());
}

TEST(ReplaceStringW, AppendQuotedFromItsOwnBuffer)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"it's \U0001F600 x"), VO_OK);
    {
        VoReplaceStringW editor(&s);
        // Quote the first word, read straight from the unread rest.
        ASSERT_EQ(editor.appendQuoted(editor.text(), 4, u'\''), VO_OK);
        editor.advance(4);
        ASSERT_EQ(editor.append(editor.text(), 1), VO_OK);
        editor.advance(1);
        ASSERT_EQ(editor.appendQuoted(editor.text(), 2, u'"'), VO_OK);
        editor.advance(2);
        ASSERT_EQ(editor.appendQuoted(s.text(), 6, u'\''), VO_OK);  // from the output
    }
    EXPECT_EQ(text(s), u"'it''s' \"\U0001F600\"'''it''''s' x");
}

TEST(ReplaceStringW, ReadTextNotWrittenIsDropped)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"unchanged"), VO_OK);
    uint32_t capacity = s.capacity();
    {
        VoReplaceStringW editor(&s);  // nothing read, nothing written
    }
    EXPECT_EQ(text(s), u"unchanged");
    EXPECT_EQ(s.capacity(), capacity);
    {
        VoReplaceStringW editor(&s);
        editor.advance(2);
        ASSERT_EQ(editor.append(u"X", 1), VO_OK);
        editor.advance(100);  // clamped to what is left
        EXPECT_EQ(editor.length(), 0u);
    }
    EXPECT_EQ(text(s), u"X");
    VoReplaceString narrow;  // built without a target: nothing to write back
}

TEST(ReplaceStringW, TargetNotOwnedCannotWidenTheGap)
{
    VoErrorListScope scope;
    char16_t storage[8] = {u'a', u'b', u'c'};
    VoStringW s;
    s.borrowBuffer(storage, 8, 3);
    {
        VoReplaceStringW editor(&s);
        EXPECT_EQ(editor.append(u"x", 1), VO_FAIL);
        ASSERT_EQ(scope.list().count(), 1u);
        EXPECT_EQ(scope.list().element(0)->messageNumber(), 2716);
    }
    EXPECT_EQ(text(s), u"abc");
}

} // namespace
