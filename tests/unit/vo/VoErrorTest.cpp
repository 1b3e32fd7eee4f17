// Errors and error lists: posting and parameters, counts and the
// out-of-memory mark, single-error lists, the static errors, the diagnostic
// order, moving and copying lists.
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Templates and SQLSTATE strings by number, as the resource library holds
// them.
struct Text {
    uint32_t id;
    const char16_t* text;
};
// Text 102 opens with a blank because a test appends it to a message that is already there.
const Text kTexts[] = {
    {2, u"01000"},         {4, u"01004"},          {27, u"08S01"},
    {60, u"HY000"},        {61, u"HY001"},         {70, u"42000"},
    {100, u"Table %s1 in %s2"},
    {101, u"Syntax error near %s1."},
    {102, u" Column %s1 of %d2"},
    {103, u"Value %s1"},
    {104, u"plain"},
};

// Looks the number up in kTexts and answers the length without the closing zero. The capacity must
// be at least 1, since the zero is written even when no character fits.
std::size_t testSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    for (const Text& t : kTexts) {
        if (t.id != id)
            continue;
        std::size_t n = 0;
        // Keeps one place free for the closing zero: "plain" with a capacity of 4 is cut to "pla"
        // and answers 3.
        while (t.text[n] != 0 && n + 1 < capacity) {
            buffer[n] = t.text[n];
            ++n;
        }
        buffer[n] = 0;
        return n;
    }
    // An unknown number leaves the buffer unwritten and answers 0, the case
    // MissingTextComesOutEmpty goes through with 9999.
    return 0;
}

// Makes its own list the current one for the length of a test, so the free functions such as
// voPostError() act on it. Tests that need no current list, or one of another kind, use plain TEST
// instead.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        voSetMessageSource(testSource);
        ASSERT_EQ(list.pushCurrent(), VO_OK);
    }
    void TearDown() override
    {
        // Popping must give back this very list, so a test that pushed another list and forgot to
        // pop it fails here.
        EXPECT_EQ(VoErrorList::popCurrent(), &list);
        voSetMessageSource(nullptr);
    }
    // Copies the text into a string so that comparisons go by content; two char16_t pointers would
    // be compared by address.
    static std::u16string text(VoError* e) { return std::u16string(e->getTextW()); }

    VoErrorList list;
};

TEST_F(ErrorTest, PostedErrorTakesParametersInOrder)
{
    // Each call answers the error itself, and each parameter fills the next open placeholder, so
    // "T1" goes to %s1 and "db" to %s2.
    VoError* e = voPostError(100)->addParamW(u"T1")->addParamW(u"db");
    ASSERT_FALSE(e->isStatic());
    EXPECT_EQ(text(e), u"Table T1 in db");
    EXPECT_EQ(e->messageNumber(), 100);
    EXPECT_FALSE(e->isWarning());
    EXPECT_EQ(e->row(), -1);
    EXPECT_EQ(e->column(), -1);
    EXPECT_EQ(e->owner(), &list);
    EXPECT_EQ(list.errorCount(), 1u);
    EXPECT_EQ(voLastError(), e);
    EXPECT_EQ(voLastErrorNumber(), 100);
    EXPECT_STREQ(e->getText(), "Table T1 in db");

    VoError* w = voPostWarning(103)->addParamUnsigned(7);
    EXPECT_TRUE(w->isWarning());
    // An unsigned parameter does not fill a %s placeholder; the %d2 of text 102 does take one, as
    // a later test shows.
    EXPECT_EQ(text(w), u"Value %s1");
    EXPECT_EQ(list.warningCount(), 1u);
    EXPECT_EQ(list.summary(), 1);
}

TEST_F(ErrorTest, MissingTextComesOutEmpty)
{
    VoError* e = voPostError(9999);
    EXPECT_EQ(text(e), u"");
    EXPECT_EQ(e->messageNumber(), 9999);
    EXPECT_EQ(list.count(), 1u);
}

TEST_F(ErrorTest, FallbackIgnoresEverything)
{
    // Posting functions answer this shared record when there is nothing to hand out, which lets
    // callers chain calls without a null check. As everyone shares it, no setter may leave a
    // trace: after setRow(3) the row is still 0.
    VoError* fb = voFallbackError();
    EXPECT_EQ(fb->addParamW(u"a"), fb);
    EXPECT_EQ(fb->addParam("b"), fb);
    EXPECT_EQ(fb->addParamSigned(-1), fb);
    EXPECT_EQ(fb->addParamUnsigned(1), fb);
    EXPECT_EQ(fb->appendTextW(u"x"), VO_OK);
    fb->setSqlState("42000")->setSqlStateId(4)->setRow(3)->setNativeCode(5);
    fb->demoteToWarning();
    EXPECT_EQ(text(fb), u"");
    EXPECT_STREQ(fb->getText(), "");
    EXPECT_EQ(fb->sqlStateText()[0], 0);
    EXPECT_EQ(fb->sqlStateId(), 0);
    EXPECT_EQ(fb->row(), 0);
    EXPECT_EQ(fb->nativeCode(), 0);
    EXPECT_EQ(fb->flags(), VoError::FLAG_STATIC | VoError::FLAG_FROZEN);
    EXPECT_EQ(fb->messageNumber(), 0);
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(ErrorTest, LastErrorFunctionsAnswerFallbackWhenEmpty)
{
    EXPECT_EQ(voLastError(), voFallbackError());
    EXPECT_EQ(voLastErrorNumber(), 0);
    EXPECT_EQ(voAppendLastErrorText("x"), voFallbackError());
    EXPECT_EQ(voAppendLastErrorTextW(u"x"), voFallbackError());
    EXPECT_EQ(voSetLastErrorMessage(101), voFallbackError());
    EXPECT_EQ(voSetErrorMessageAt(101, 0), voFallbackError());
    // Dropping from an empty list must change neither the counts nor the fallback record.
    voDropLastError();
    EXPECT_EQ(text(voFallbackError()), u"");
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.errorCount(), 0u);
}

TEST_F(ErrorTest, StaticOutOfMemoryErrorIgnoresAppends)
{
    voPostOutOfMemory();
    VoError* oom = voLastError();
    ASSERT_EQ(oom, voOutOfMemoryError());
    EXPECT_EQ(voAppendLastErrorText(" more"), oom);
    EXPECT_EQ(voAppendLastErrorTextW(u" more"), oom);
    EXPECT_EQ(voSetLastErrorMessage(101), oom);
    EXPECT_EQ(oom->addParamW(u"p"), oom);
    oom->setSqlState(u"42000");
    EXPECT_EQ(text(oom), u"Out Of Memory");
    EXPECT_STREQ(oom->getText(), "Out Of Memory");
    EXPECT_EQ(oom->messageNumber(), VO_MSG_OUT_OF_MEMORY);
    // Five characters of SQLSTATE and a closing zero.
    char16_t state[6];
    oom->resolveSqlState(state);
    EXPECT_EQ(std::u16string(state), u"HY001");
    // The static record itself never carries text.
    EXPECT_EQ(oom->message().length(), 0u);
}

TEST_F(ErrorTest, OutOfMemoryMarkCountedOnceAndTakesNoSlot)
{
    voPostError(104);
    voPostOutOfMemory();
    voPostOutOfMemory();
    // One posted error plus one mark make 2, although out of memory was posted twice. The mark
    // counts as an error but is no record, so count() stays at 1.
    EXPECT_EQ(list.errorCount(), 2u);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_TRUE(list.outOfMemoryPending());
    EXPECT_EQ(list.peekLast(), voOutOfMemoryError());
    EXPECT_TRUE(list.outOfMemoryPending());

    // The mark comes out ahead of the records. It is the static error, so it must not be deleted,
    // unlike the record taken next.
    EXPECT_EQ(list.takeFirst(), voOutOfMemoryError());
    EXPECT_FALSE(list.outOfMemoryPending());
    EXPECT_EQ(list.errorCount(), 1u);
    VoError* e = list.takeFirst();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->messageNumber(), 104);
    // Taking a record ends the list's ownership: its owner is null and the caller has to delete
    // it.
    EXPECT_EQ(e->owner(), nullptr);
    EXPECT_EQ(list.errorCount(), 0u);
    delete e;
    EXPECT_EQ(list.takeFirst(), nullptr);
}

TEST_F(ErrorTest, DropLastErrorTakesTheMarkFirst)
{
    voPostError(104);
    voPostOutOfMemory();
    voDropLastError();
    EXPECT_FALSE(list.outOfMemoryPending());
    EXPECT_EQ(list.count(), 1u);
    voDropLastError();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.errorCount(), 0u);
}

TEST_F(ErrorTest, TakeAtCountChangesNothing)
{
    voPostError(104);
    voPostWarning(104);
    // Valid indexes end at count() - 1, so with two records index 2 gives null and leaves all
    // counts alone.
    EXPECT_EQ(list.take(2), nullptr);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.errorCount(), 1u);
    EXPECT_EQ(list.warningCount(), 1u);
    VoError* w = list.take(1);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isWarning());
    EXPECT_EQ(list.warningCount(), 0u);
    delete w;
}

TEST(ErrorListSingle, RefusesFurtherRecords)
{
    // A limit of 0 as second argument makes a list that refuses further records once it holds an
    // error.
    VoErrorList single(nullptr, 0);
    ASSERT_EQ(single.pushCurrent(), VO_OK);
    VoError* first = voPostError(104);
    EXPECT_EQ(first->owner(), &single);
    EXPECT_EQ(voPostError(104), voFallbackError());
    EXPECT_EQ(voPostWarning(104), voFallbackError());
    EXPECT_EQ(single.count(), 1u);
    EXPECT_EQ(single.errorCount(), 1u);
    EXPECT_EQ(single.warningCount(), 0u);
    // Out of memory adds its mark; the real error stays.
    voPostOutOfMemory();
    EXPECT_EQ(single.count(), 1u);
    EXPECT_EQ(single.element(0), first);
    // The record and the mark: the mark needs no slot, so even a full list can take it.
    EXPECT_EQ(single.errorCount(), 2u);
    EXPECT_TRUE(single.outOfMemoryPending());
    EXPECT_EQ(voPostWarning(104), voFallbackError());
    EXPECT_EQ(single.count(), 1u);
    EXPECT_EQ(VoErrorList::popCurrent(), &single);
}

TEST(ErrorListSingle, WarningsOnlyStillAcceptAnError)
{
    VoErrorList single(nullptr, 0);
    ASSERT_EQ(single.pushCurrent(), VO_OK);
    // A warning does not use up the list's one error, so the error posted after it is still stored
    // and both records are counted.
    voPostWarning(104);
    VoError* e = voPostError(104);
    EXPECT_NE(e, voFallbackError());
    EXPECT_EQ(single.count(), 2u);
    EXPECT_EQ(single.summary(), 1);
    EXPECT_EQ(VoErrorList::popCurrent(), &single);
}

// Fails every allocation while armed.
bool g_failAll = false;
// Has no effect while g_failAll is false, so a test can install the hook first and choose the
// exact calls that run without memory.
bool failAll(std::size_t)
{
    return g_failAll;
}

TEST_F(ErrorTest, ErrorThatCannotBeAddedIsDeletedAndMarked)
{
    // Fills the array to the point where one more record forces it to grow. Should the list's
    // growth steps change, this number must follow, or the allocation under test is not reached.
    for (int i = 0; i < 16; ++i)
        voPostError(104);
    ASSERT_EQ(list.count(), 16u);
    // Created before the hook is armed, so that only adding it can fail, not making it.
    VoError* e = list.newErrorW(104, u"extra", 0, 0, 0);
    ASSERT_NE(e, nullptr);
    ramSetFailHook(failAll);
    g_failAll = true;
    VoError* got = voAddError(e);   // the array cannot grow
    g_failAll = false;
    ramSetFailHook(nullptr);
    EXPECT_EQ(got, voFallbackError());
    EXPECT_EQ(list.count(), 16u);
    EXPECT_TRUE(list.outOfMemoryPending());
    // The 16 stored errors and the out-of-memory mark.
    EXPECT_EQ(list.errorCount(), 17u);
    // LeakSanitizer reports the record if it was not deleted.
}

TEST_F(ErrorTest, FailedCreationGivesFallbackAndMark)
{
    ramSetFailHook(failAll);
    g_failAll = true;
    // With no memory for the record, voPostError() answers the fallback, and both chained calls
    // then act on that without harm.
    VoError* e = voPostError(100)->addParamW(u"x")->addParamW(u"y");
    g_failAll = false;
    ramSetFailHook(nullptr);
    EXPECT_EQ(e, voFallbackError());
    EXPECT_TRUE(list.outOfMemoryPending());
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(voLastError(), voOutOfMemoryError());
}

TEST_F(ErrorTest, SecondMessageNumbersItsPlaceholdersFromOne)
{
    voPostError(101)->addParamW(u"FROM");
    // The second message is appended to the same error, yet its %s1 takes the next parameter
    // although the first message had a %s1 of its own. Placeholders are thus counted per message,
    // and the text appended below starts again from %s1 as well.
    VoError* e = voSetLastErrorMessage(102)->addParamW(u"c1")->addParamUnsigned(3);
    EXPECT_EQ(text(e), u"Syntax error near FROM. Column c1 of 3");
    EXPECT_EQ(voAppendLastErrorText(" (%s1)")->addParam("again"), e);
    EXPECT_EQ(text(e), u"Syntax error near FROM. Column c1 of 3 (again)");
}

TEST_F(ErrorTest, SetErrorMessageAtAppendsToThatError)
{
    voPostError(104);
    voPostError(103);
    VoError* e = voSetErrorMessageAt(102, 0);
    EXPECT_EQ(e, list.element(0));
    // Goes to the error at index 0, not to the last one. No parameters follow, so the placeholders
    // stay in the text.
    EXPECT_EQ(text(e), u"plain Column %s1 of %d2");
    EXPECT_EQ(voSetErrorMessageAt(102, 2), voFallbackError());
}

TEST_F(ErrorTest, DemoteAndPromoteMoveCounts)
{
    VoError* a = voPostError(104);
    voPostError(104);
    voPostError(104);
    a->demoteToWarning();
    // The second demotion must do nothing; moving the counts again would give 1 error and 2
    // warnings in place of 2 and 1.
    a->demoteToWarning();
    EXPECT_EQ(list.errorCount(), 2u);
    EXPECT_EQ(list.warningCount(), 1u);
    a->promoteToError();
    EXPECT_EQ(list.errorCount(), 3u);
    EXPECT_EQ(list.warningCount(), 0u);
    list.demoteFrom(0);       // errors after index 0
    EXPECT_FALSE(list.element(0)->isWarning());
    EXPECT_TRUE(list.element(1)->isWarning());
    EXPECT_TRUE(list.element(2)->isWarning());
    EXPECT_EQ(list.summary(), 1);
    EXPECT_TRUE(list.hasErrors());
    list.element(0)->demoteToWarning();
    EXPECT_TRUE(list.hasOnlyWarnings());
    // The summary is 3 when only warnings are left, and 1 as long as there is any error, with
    // warnings beside it or not.
    EXPECT_EQ(list.summary(), 3);
}

TEST_F(ErrorTest, CursorWalks)
{
    VoError* a = voPostError(104);
    VoError* b = voPostError(104);
    VoError* c = voPostError(104);
    EXPECT_EQ(list.first(), a);
    EXPECT_EQ(list.next(), b);
    EXPECT_EQ(list.next(), c);
    EXPECT_EQ(list.next(), nullptr);
    // Reading by index also sets the cursor, so the next() after it goes on from index 1 to c.
    EXPECT_EQ(list.at(1), b);
    EXPECT_EQ(list.next(), c);
    // The last record moves to the front and the others shift back by one: a, b, c becomes c, a,
    // b.
    list.moveLastTo(0);
    EXPECT_EQ(list.element(0), c);
    EXPECT_EQ(list.element(1), a);
    EXPECT_EQ(list.element(2), b);
}

TEST_F(ErrorTest, ClearDeletesAndResets)
{
    voPostError(104);
    voPostWarning(104);
    voPostOutOfMemory();
    voClearErrors();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.errorCount(), 0u);
    EXPECT_EQ(list.warningCount(), 0u);
    EXPECT_FALSE(list.outOfMemoryPending());
    EXPECT_FALSE(voThreadHasErrors());
    voPostWarning(104);
    // A lone warning is enough for this function to answer true, unlike hasErrors(), which looks
    // apart from warnings.
    EXPECT_TRUE(voThreadHasErrors());
}

TEST_F(ErrorTest, MoveAllCarriesTheMarkOnce)
{
    VoErrorList other;
    ASSERT_EQ(other.pushCurrent(), VO_OK);
    voPostError(104);
    voPostWarning(103);
    voPostOutOfMemory();
    ASSERT_EQ(VoErrorList::popCurrent(), &other);
    // With the other list popped, the fixture's list is current again and receives this mark, so
    // both lists carry one when they are joined.
    voPostOutOfMemory();   // this list already has a mark
    list.moveAllFrom(other);
    EXPECT_EQ(other.count(), 0u);
    EXPECT_EQ(other.errorCount(), 0u);
    EXPECT_EQ(other.warningCount(), 0u);
    EXPECT_FALSE(other.outOfMemoryPending());
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.errorCount(), 2u);   // one error and the mark
    EXPECT_EQ(list.warningCount(), 1u);
    // Moved records must name their new list as owner, because they now belong to it and no longer
    // to the emptied one.
    EXPECT_EQ(list.element(0)->owner(), &list);
}

TEST_F(ErrorTest, CopyAllMakesNewRecords)
{
    VoErrorList other;
    ASSERT_EQ(other.pushCurrent(), VO_OK);
    voPostError(103)->addParamW(u"v")->setSqlStateId(70)->setNativeCode(12)->setSqlState("XX000");
    voPostOutOfMemory();
    ASSERT_EQ(VoErrorList::popCurrent(), &other);
    list.copyAllFrom(other);
    // Copying leaves the source as it was, its record and its mark included; moveAllFrom() empties
    // it.
    EXPECT_EQ(other.count(), 1u);
    EXPECT_TRUE(other.outOfMemoryPending());
    ASSERT_EQ(list.count(), 1u);
    EXPECT_TRUE(list.outOfMemoryPending());
    EXPECT_EQ(list.errorCount(), 2u);
    VoError* copy = list.element(0);
    EXPECT_NE(copy, other.element(0));
    EXPECT_EQ(text(copy), u"Value v");
    EXPECT_EQ(copy->sqlStateId(), 70);
    EXPECT_EQ(copy->nativeCode(), 12);
    EXPECT_EQ(copy->sqlStateText()[0], 0);   // the explicit text is not copied
}

TEST_F(ErrorTest, AddingAStaticErrorLeavesItOutOfTheList)
{
    // A static error cannot belong to a list, so adding it sets the mark instead and answers the
    // fallback. Its owner stays null.
    EXPECT_EQ(voAddError(voOutOfMemoryError()), voFallbackError());
    EXPECT_TRUE(list.outOfMemoryPending());
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(voOutOfMemoryError()->owner(), nullptr);
    // Removes the mark, so the zero count below shows that adding null records nothing at all.
    list.clear();
    EXPECT_EQ(voAddError(nullptr), voFallbackError());
    EXPECT_EQ(list.errorCount(), 0u);
}

TEST(ErrorNoList, PostingWithoutCurrentListIsHarmless)
{
    ASSERT_EQ(VoErrorList::current(), nullptr);
    EXPECT_EQ(voPostError(104), voFallbackError());
    voPostOutOfMemory();
    EXPECT_EQ(voLastError(), voFallbackError());
    voDropLastError();
    voClearErrors();
    EXPECT_FALSE(voThreadHasErrors());
    EXPECT_EQ(VoErrorList::popCurrent(), nullptr);
}

TEST(ErrorListStack, PushAndPopNest)
{
    // Only the address is used, to tell whose list is current; the list does not take ownership of
    // it.
    int ownerA = 0;
    VoErrorList a(&ownerA);
    VoErrorList b;
    ASSERT_EQ(a.pushCurrent(), VO_OK);
    EXPECT_EQ(VoErrorList::currentOwner(), &ownerA);
    ASSERT_EQ(b.pushCurrent(), VO_OK);
    EXPECT_EQ(VoErrorList::current(), &b);
    // The current list is also what slot 0 of the thread holds.
    EXPECT_EQ(voGetThreadSlot(0), &b);
    voPostError(1);
    EXPECT_EQ(VoErrorList::popCurrent(), &b);
    EXPECT_EQ(VoErrorList::current(), &a);
    voPostError(2);
    EXPECT_EQ(VoErrorList::popCurrent(), &a);
    EXPECT_EQ(VoErrorList::current(), nullptr);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
    EXPECT_EQ(a.element(0)->messageNumber(), 2);
    EXPECT_EQ(b.element(0)->messageNumber(), 1);
}

// ---------------------------------------------------------------------------
// Diagnostic order

struct Diag {
    // A row of -1 means that no row was set.
    int32_t row;
    const char* state;      // explicit SQLSTATE text, or null
    uint16_t stateId;
    bool warning;
};

// The list owns the record after add(); the pointer answered is only for looking at it and must
// not be deleted. The third argument of newErrorW() is 1 for a warning.
VoError* make(VoErrorList& l, const Diag& d, uint16_t number)
{
    VoError* e = l.newErrorW(number, u"", d.warning ? 1 : 0, d.stateId, 0);
    e->setRow(d.row);
    if (d.state != nullptr)
        e->setSqlState(d.state);
    EXPECT_EQ(l.add(e), VO_OK);
    return e;
}

// Posts the records in order (numbered 1..n), sorts, answers the numbers.
std::vector<int> sorted(VoErrorList& l, const std::vector<Diag>& diags)
{
    // The message number is the record's place in the input, counted from 1, so it still tells
    // which record is which after sorting.
    for (std::size_t i = 0; i < diags.size(); ++i)
        make(l, diags[i], static_cast<uint16_t>(i + 1));
    EXPECT_EQ(l.sort(), VO_OK);
    std::vector<int> order;
    for (uint32_t i = 0; i < l.count(); ++i)
        order.push_back(l.element(i)->messageNumber());
    return order;
}

TEST_F(ErrorTest, OrderPutsLinkFailureFirst)
{
    EXPECT_EQ(sorted(list, {{-1, "01000", 0, true}, {-1, "08S01", 0, false},
                            {-1, "42000", 0, false}}),
              (std::vector<int>{2, 3, 1}));
}

TEST_F(ErrorTest, OrderByRowThenClassStable)
{
    // The row is compared first: 7 has none and leads, while 1 comes last in spite of its link
    // failure, because it is in row 2. Within row 1 come 6 (08S01), 4 (01S01), then 3, 5 and 10 in
    // posting order, then the warning 2, and last 8 and 9, whose states lie outside the range.
    std::vector<Diag> diags = {
        {2, "08S01", 0, false},   // 1: row 2 after every row 1
        {1, "01000", 0, true},    // 2
        {1, "HY000", 0, false},   // 3
        {1, "01S01", 0, false},   // 4
        {1, "42000", 0, false},   // 5 same class as 3: posting order kept
        {1, "08S01", 0, false},   // 6
        {-1, "01000", 0, true},   // 7: no row sorts first
        {1, "HZ000", 0, false},   // 8: above "HZ"
        {1, "02000", 0, false},   // 9: below "03"
        {1, "03000", 0, false},   // 10: in range
    };
    EXPECT_EQ(sorted(list, diags), (std::vector<int>{7, 6, 4, 3, 5, 10, 2, 8, 9, 1}));
}

// Record 2 has no text, so its id makes it a link failure and it goes first. Record 1 has the same
// id, but its text "42000" takes that rank away.
TEST_F(ErrorTest, OrderUsesExplicitTextOverId)
{
    // Id 27 reads "08S01", but the explicit text wins on either side.
    EXPECT_EQ(sorted(list, {{-1, "42000", 27, false}, {-1, nullptr, 27, false},
                            {-1, nullptr, 0, false}}),
              (std::vector<int>{2, 1, 3}));
}

// Sorting needs a comparison that gives opposite answers when its sides are swapped. Every pair is
// tried both ways, over a mix of texts, ids, rows and warnings.
TEST_F(ErrorTest, OrderIsAntisymmetric)
{
    std::vector<Diag> diags = {
        {-1, "08S01", 0, false}, {-1, "08S01", 0, false}, {-1, "01S01", 0, false},
        {-1, nullptr, 60, false}, {-1, nullptr, 0, false}, {3, "01000", 0, true},
        {-1, nullptr, 2, true},  {-1, "HY000", 0, false},
    };
    // Borrowed pointers; the records belong to the list and are not sorted here.
    std::vector<VoError*> e;
    for (std::size_t i = 0; i < diags.size(); ++i)
        e.push_back(make(list, diags[i], static_cast<uint16_t>(i + 1)));
    for (VoError* a : e) {
        EXPECT_EQ(a->compare(a), 0);
        for (VoError* b : e)
            EXPECT_EQ(a->compare(b), -b->compare(a));
    }
    EXPECT_EQ(e[0]->compare(e[1]), 0);   // both 08S01
    EXPECT_EQ(e[3]->compare(e[7]), 0);   // id 60 and "HY000" read the same
}

TEST_F(ErrorTest, SqlStateResolution)
{
    char16_t state[6];
    // The state is found in three steps: an error with neither text nor id reads HY000, an id is
    // looked up as a text (4 gives 01004), and an explicit text wins over both, cut to five
    // characters.
    VoError* e = voPostError(104);
    e->resolveSqlState(state);
    EXPECT_EQ(std::u16string(state), u"HY000");
    e->setSqlStateId(4);
    e->resolveSqlState(state);
    EXPECT_EQ(std::u16string(state), u"01004");
    e->setSqlState(u"22001-and-more");
    e->resolveSqlState(state);
    EXPECT_EQ(std::u16string(state), u"22001");
}

// ---------------------------------------------------------------------------
// Narrow parameters

TEST_F(ErrorTest, NarrowParameterInUtf8)
{
    VoError* e = voAddError(list.newErrorW(103, u"Value %s1", 0, 0, 0));
    e->addParam("caf\xC3\xA9");
    EXPECT_EQ(text(e), u"Value caf\u00E9");
    EXPECT_STREQ(e->getText(), "Value caf\xC3\xA9");
}

TEST_F(ErrorTest, InvalidUtf8ParameterFallsBackToAnsiWithoutStrayError)
{
    // In code page 1252 the byte E9 is the letter U+00E9. As UTF-8 it opens a longer sequence that
    // is missing here, so the first reading must fail.
    ASSERT_EQ(voSetAnsiCodePage(1252), VO_OK);
    VoError* e = voAddError(list.newErrorW(103, u"Value %s1", 0, 0, 0));
    VoError* got = e->addParam("caf\xE9");
    // Reset before the checks, so the setting does not reach other tests.
    voResetAnsiCodePage();
    EXPECT_EQ(got, e);
    EXPECT_EQ(text(e), u"Value caf\u00E9");
    // Only the error itself is in the list: the failed UTF-8 reading must leave neither a record,
    // a warning nor a mark.
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.errorCount(), 1u);
    EXPECT_EQ(list.warningCount(), 0u);
    EXPECT_FALSE(list.outOfMemoryPending());
}

// With e already stored, this list takes no further error, so the fallback must work without room
// for a second record.
TEST(ErrorSingleList, InvalidUtf8ParameterFallsBackInSingleErrorList)
{
    VoErrorList single(nullptr, 0);
    ASSERT_EQ(single.pushCurrent(), VO_OK);
    ASSERT_EQ(voSetAnsiCodePage(1252), VO_OK);
    VoError* e = voAddError(single.newErrorW(103, u"Value %s1", 0, 0, 0));
    e->addParam("caf\xE9");
    voResetAnsiCodePage();
    EXPECT_EQ(std::u16string(e->getTextW()), u"Value caf\u00E9");
    EXPECT_EQ(single.count(), 1u);
    EXPECT_EQ(VoErrorList::popCurrent(), &single);
}

// Fails the next allocation only.
bool g_failOnce = false;
// Disarms itself before failing, so just one allocation is refused. The steps after it, such as
// writing the substitute text, find memory again.
bool failOnce(std::size_t)
{
    if (!g_failOnce)
        return false;
    g_failOnce = false;
    return true;
}

TEST_F(ErrorTest, UnreadableParameterBecomesUnknown)
{
    // Made before the hook is set, so the one refused allocation falls into addParam().
    VoError* e = voAddError(list.newErrorW(103, u"Value %s1", 0, 0, 0));
    ramSetFailHook(failOnce);
    g_failOnce = true;
    e->addParam("abc");
    ramSetFailHook(nullptr);
    EXPECT_EQ(text(e), u"Value <unknown>");
    EXPECT_TRUE(list.outOfMemoryPending());
    EXPECT_EQ(list.count(), 1u);
}

TEST_F(ErrorTest, NarrowParameterOfAString)
{
    VoString s(3);
    // Length 7 counts the six bytes of text and the closing zero of the literal; 3 is the
    // encoding, the same the string was made with.
    ASSERT_EQ(s.assign("na\xC3\xAFve", 7, 3), VO_OK);
    VoError* e = voAddError(list.newErrorW(103, u"Value %s1", 0, 0, 0));
    e->addParamString(s);
    EXPECT_EQ(text(e), u"Value na\u00EFve");
    VoStringW w;
    ASSERT_EQ(w.assign(u"wide"), VO_OK);
    VoError* f = voAddError(list.newErrorW(103, u"Value %s1", 0, 0, 0));
    f->addParamStringW(w);
    EXPECT_EQ(text(f), u"Value wide");
}

TEST_F(ErrorTest, NarrowConstructorsKeepTheirEncoding)
{
    // After the text come the encoding, the warning flag, the SQLSTATE id and the native code, as
    // the checks below read them back. The wide form has no encoding argument.
    VoError* e = voAddError(list.newError(104, "t\xC3\xA9xt %s1", 3, 1, 4, 99));
    EXPECT_TRUE(e->isWarning());
    EXPECT_EQ(e->encoding(), 3u);
    EXPECT_EQ(e->nativeCode(), 99);
    EXPECT_EQ(e->sqlStateId(), 4);
    EXPECT_EQ(text(e), u"t\u00E9xt %s1");
    // Only the warning flag value 1 makes a warning.
    VoError* f = voAddError(list.newErrorW(104, u"x", 2, 0, 0));
    EXPECT_FALSE(f->isWarning());
}

} // namespace
