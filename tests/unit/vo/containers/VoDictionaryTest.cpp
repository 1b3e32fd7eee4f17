// Dictionaries: case-blind hashes with exact or case-blind equality,
// ownership of keys and values, insertion-order dictionaries.
#include "vo/containers/VoDictionary.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the hashed and the insertion-ordered dictionaries, mainly for how keys match and who
// deletes keys and values. The test keys and values share one deletion counter, so an entry given
// up in full adds two to it. Tests that read the counter reset it first, and read it while their
// stack objects are still alive, as those count too when they go. Clearing a dictionary deletes
// its contents, while destroying it does not, so tests with heap objects call clear before the
// end.
int g_deleted = 0;

struct Value : VoObject {
    explicit Value(int v) : value(v) {}
    ~Value() override { ++g_deleted; }
    int value;
};

struct Key : VoSubStringW {
    explicit Key(const char16_t* text) : VoSubStringW(text) {}
    ~Key() override { ++g_deleted; }
};

// The base takes a length, so it is measured here and the text must end in a null character.
struct NarrowKey : VoSubString {
    explicit NarrowKey(const char* text) : VoSubString(text, std::char_traits<char>::length(text)) {}
    ~NarrowKey() override { ++g_deleted; }
};

// The -1 for null makes a missed lookup fail as a plain mismatch instead of a crash. No value
// stored in these tests is negative, so the two cannot be confused.
int valueOf(VoObject* v) { return v != nullptr ? static_cast<Value*>(v)->value : -1; }

bool failAll(std::size_t) { return true; }

TEST(VoDictionaryW, HashIsCaseBlindAndEqualityExactByDefault)
{
    VoSubPtrKeyW lower(new Key(u"server"), nullptr);
    VoSubPtrKeyW upper(new Key(u"SERVER"), nullptr);
    EXPECT_EQ(lower.hash(), upper.hash());
    EXPECT_FALSE(lower.equals(&upper));
    EXPECT_TRUE(lower.equalsNoCase(&upper));
    lower.deleteContents();
    upper.deleteContents();

    VoDictionaryW d;
    ASSERT_EQ(d.add(new Key(u"Server"), new Value(1)), VO_OK);
    EXPECT_EQ(valueOf(d.lookup(VoSubStringW(u"Server"))), 1);
    EXPECT_EQ(d.lookup(VoSubStringW(u"SERVER")), nullptr);
    EXPECT_EQ(d.lookup(VoSubStringW(u"Other")), nullptr);
    // The flag can change after entries were added: the hash ignores case anyway, so "SERVER"
    // reaches the entry stored as "Server" and only the comparison differs.
    d.setFlags(VoDictionaryW::FLAG_NO_CASE);
    EXPECT_EQ(valueOf(d.lookup(VoSubStringW(u"SERVER"))), 1);
    d.clear();
}

TEST(VoDictionaryW, CaseBlindDictionaryReplacesAnEntryDifferingInCase)
{
    g_deleted = 0;
    VoDictionaryW d;
    d.setFlags(VoDictionaryW::FLAG_NO_CASE);
    ASSERT_EQ(d.add(new Key(u"uid"), new Value(1)), VO_OK);
    ASSERT_EQ(d.add(new Key(u"UID"), new Value(2)), VO_OK);
    EXPECT_EQ(d.count(), 1u);
    EXPECT_EQ(g_deleted, 2);   // the replaced entry's key and value
    EXPECT_EQ(valueOf(d.lookup(VoSubStringW(u"Uid"))), 2);
    d.clear();
    EXPECT_EQ(g_deleted, 4);
    EXPECT_EQ(d.count(), 0u);
    EXPECT_EQ(d.lookup(VoSubStringW(u"uid")), nullptr);
}

TEST(VoDictionaryW, ReplacingWithTheSameObjectsKeepsThem)
{
    g_deleted = 0;
    VoDictionaryW d;
    Key* key = new Key(u"k");
    Value* value = new Value(3);
    ASSERT_EQ(d.add(key, value), VO_OK);
    // The second add finds an equal entry holding these same two objects. Deleting them as
    // replaced would leave the entry pointing at freed memory, so the counter must stay at 0.
    ASSERT_EQ(d.add(key, value), VO_OK);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(valueOf(d.lookup(VoSubStringW(u"k"))), 3);
    d.clear();
    EXPECT_EQ(g_deleted, 2);
}

TEST(VoDictionaryW, DestructorLeavesKeysAndValues)
{
    g_deleted = 0;
    // Key and value live on the stack and outlast the dictionary, so a destructor that deleted
    // them would also show up in the counter.
    Key key(u"a");
    Value value(1);
    {
        VoDictionaryW d;
        ASSERT_EQ(d.add(&key, &value), VO_OK);
    }
    EXPECT_EQ(g_deleted, 0);
}

TEST(VoDictionaryW, ManyKeysAreAllFound)
{
    VoDictionaryW d;
    // Static storage starts zeroed, so the unit after the three digits ends each name. For
    // example, 257 gives "k257".
    static char16_t names[300][8];
    for (int i = 0; i < 300; ++i) {
        names[i][0] = u'k';
        names[i][1] = static_cast<char16_t>(u'0' + i / 100);
        names[i][2] = static_cast<char16_t>(u'0' + i / 10 % 10);
        names[i][3] = static_cast<char16_t>(u'0' + i % 10);
        ASSERT_EQ(d.add(new VoSubStringW(names[i]), new Value(i)), VO_OK);
    }
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(valueOf(d.lookup(VoSubStringW(names[i]))), i);
    d.clear();
}

TEST(VoDictionaryW, FailedAddLeavesKeyAndValueWithTheCaller)
{
    VoErrorListScope scope;
    g_deleted = 0;
    VoDictionaryW d;
    Key key(u"a");
    Value value(1);
    ramSetFailHook(failAll);
    // The status is saved and the hook removed before any check, so no check can leave the test
    // with allocation still failing.
    VoStatus st = d.add(&key, &value);
    ramSetFailHook(nullptr);
    EXPECT_EQ(st, VO_FAIL);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(d.count(), 0u);
    EXPECT_TRUE(scope.list().outOfMemoryPending());
}

TEST(VoSeqDictionaryW, KeepsInsertionOrderAndFollowsTheCaseFlag)
{
    g_deleted = 0;
    VoSeqDictionaryW d;
    EXPECT_EQ(d.caseFlag(), 0u);
    ASSERT_EQ(d.add(new Key(u"DSN"), new Value(1)), VO_OK);
    ASSERT_EQ(d.add(new Key(u"UID"), new Value(2)), VO_OK);
    ASSERT_EQ(d.add(new Key(u"PWD"), new Value(3)), VO_OK);
    EXPECT_EQ(d.indexOf(VoSubStringW(u"UID")), 1u);
    EXPECT_EQ(d.indexOf(VoSubStringW(u"uid")), 3u);   // the count: absent
    EXPECT_FALSE(d.contains(VoSubStringW(u"uid")));
    d.setCaseFlag(1);
    EXPECT_EQ(d.indexOf(VoSubStringW(u"uid")), 1u);
    EXPECT_TRUE(d.keyAt(2)->equals(VoSubStringW(u"PWD")));
    EXPECT_EQ(valueOf(d.valueAt(0)), 1);
    EXPECT_EQ(d.keyAt(3), nullptr);
    EXPECT_EQ(d.valueAt(3), nullptr);

    Value stray(10);
    // Setting a value never adds an entry: an absent key gives false and the stray value stays
    // with the caller.
    EXPECT_FALSE(d.setValueOf(VoSubStringW(u"SERVER"), &stray));
    EXPECT_EQ(d.count(), 3u);
    VoObject* old = d.valueAt(1);
    EXPECT_TRUE(d.setValueOf(VoSubStringW(u"Uid"), new Value(9)));
    EXPECT_EQ(valueOf(d.valueAt(1)), 9);
    EXPECT_EQ(g_deleted, 0);               // the old value is the caller's
    delete old;

    // Running total: the old value deleted above makes 1, this entry's key and value make 3, and
    // the two entries left for clear make 7.
    d.removeAt(0);                         // key and value deleted
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(d.count(), 2u);
    EXPECT_TRUE(d.keyAt(0)->equals(VoSubStringW(u"UID")));
    d.removeAt(7);                         // ignored
    d.clear();                             // both keys and both values
    EXPECT_EQ(g_deleted, 7);
    EXPECT_EQ(d.count(), 0u);
}

TEST(VoSeqDictionary, NarrowKeysMatchExactlyOrCaseBlind)
{
    g_deleted = 0;
    VoSeqDictionary d;
    ASSERT_EQ(d.add(new NarrowKey("Driver"), new Value(1)), VO_OK);
    ASSERT_EQ(d.add(new NarrowKey("Server"), new Value(2)), VO_OK);
    EXPECT_EQ(d.indexOf(VoSubString("Server", 6)), 1u);
    EXPECT_EQ(d.indexOf(VoSubString("SERVER", 6)), 2u);
    // A prefix of a stored key is no match, so this too returns the count, 2, which stands for
    // absent.
    EXPECT_EQ(d.indexOf(VoSubString("Serve", 5)), 2u);
    d.setCaseFlag(1);
    EXPECT_EQ(d.indexOf(VoSubString("SERVER", 6)), 1u);
    EXPECT_EQ(d.keyAt(0)->length(), 6u);
    Value v(5);
    EXPECT_FALSE(d.setValueOf(VoSubString("x", 1), &v));
    d.clear();
    EXPECT_EQ(g_deleted, 4);
}

TEST(VoSeqDictionaryW, DestructorDeletesEntriesOnly)
{
    g_deleted = 0;
    Key key(u"a");
    Value value(1);
    {
        VoSeqDictionaryW d;
        ASSERT_EQ(d.add(&key, &value), VO_OK);
    }
    // Read before key and value leave their scope, so a count above 0 could only come from the
    // dictionary's destructor.
    EXPECT_EQ(g_deleted, 0);
}

} // namespace
