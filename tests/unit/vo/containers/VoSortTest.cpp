// Record sort: small ranges in every order, both pivot strategies, large
// random and adversarial inputs, key kinds and the key limit.
#include "vo/containers/VoSort.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A big-endian key, so byte order is numeric order, and the input position.
struct Rec {
    unsigned char key[4];
    uint32_t index;
};

// Rebuilds the number from its bytes. The upper bytes are widened to uint32_t first, because
// shifting a byte of 0x80 or more by 24 would not fit a signed int.
uint32_t keyOf(const Rec& r)
{
    return (uint32_t{r.key[0]} << 24) | (uint32_t{r.key[1]} << 16) | (uint32_t{r.key[2]} << 8) | r.key[3];
}

// Splits each key with its highest byte first, so 0x01020304 becomes 1, 2, 3, 4. The index
// remembers the input position, which lets sortAndCheck() trace a record back to its key.
std::vector<Rec> records(const std::vector<uint32_t>& keys)
{
    std::vector<Rec> out(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        uint32_t k = keys[i];
        out[i] = Rec{{static_cast<unsigned char>(k >> 24), static_cast<unsigned char>(k >> 16),
                      static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)},
                     static_cast<uint32_t>(i)};
    }
    return out;
}

// Sorts by the key and checks: success, nothing posted, ascending keys,
// and every input record still there once.
void sortAndCheck(const std::vector<uint32_t>& keys)
{
    VoErrorListScope scope;
    std::vector<Rec> recs = records(keys);
    VoSort sorter(sizeof(Rec));
    // The key covers the four key bytes and leaves out index. Records with equal keys may
    // therefore come out in any order, and the checks below accept that.
    ASSERT_EQ(sorter.addKey(0, 0, 4), VO_OK);
    // The sorter works directly in the vector's storage, so recs must not be resized before sort()
    // returns.
    sorter.setRecords(static_cast<uint32_t>(recs.size()), recs.data());
    ASSERT_EQ(sorter.sort(), VO_OK);
    EXPECT_EQ(scope.list().count(), 0u);
    // Plain loops: one assertion per record would dominate the run time.
    std::size_t badOrder = 0;
    std::size_t badRecord = 0;
    // Marks input positions already met. If every record has a valid index and none repeats, the
    // output is a permutation of the input.
    std::vector<bool> seen(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (i > 0 && keyOf(recs[i - 1]) > keyOf(recs[i]))
            ++badOrder;
        uint32_t from = recs[i].index;
        // The range test comes first, because a damaged index would otherwise read outside seen
        // and keys.
        if (from >= recs.size() || seen[from] || keyOf(recs[i]) != keys[from])
            ++badRecord;
        else
            seen[from] = true;
    }
    EXPECT_EQ(badOrder, 0u);
    EXPECT_EQ(badRecord, 0u);
}

TEST(VoSort, NoneOrOneRecordDoesNothing)
{
    sortAndCheck({});
    sortAndCheck({5});
}

TEST(VoSort, TwoToFourRecordsInEveryOrder)
{
    // Each set is listed in ascending order, since next_permutation() starts there and returns
    // false after the last order. {1, 1, 2} gives three distinct orders, {1, 2, 3, 4} gives 24.
    const std::vector<std::vector<uint32_t>> sets = {
        {1, 2}, {1, 1}, {1, 2, 3}, {1, 1, 2}, {1, 2, 2}, {1, 1, 1},
        {1, 2, 3, 4}, {1, 1, 2, 3}, {1, 2, 2, 3}, {1, 2, 3, 3}, {1, 1, 2, 2}, {1, 1, 1, 2}, {7, 7, 7, 7}};
    // Copied by value, because the permutations rearrange keys while sets is const.
    for (std::vector<uint32_t> keys : sets) {
        do {
            sortAndCheck(keys);
        } while (std::next_permutation(keys.begin(), keys.end()));
    }
}

TEST(VoSort, BothSidesOfThePivotStrategyBoundary)
{
    std::mt19937 rng(11);
    // Sizes right around 151 and 152, plus one well below and one well above. Keys range over 0 to
    // 49, so from 150 records on there must be duplicates.
    for (std::size_t n : {5u, 150u, 151u, 152u, 153u, 400u}) {
        std::vector<uint32_t> keys(n);
        for (uint32_t& k : keys)
            k = rng() % 50;
        sortAndCheck(keys);
    }
}

// Builds one input shape per kind. The seed is fixed, so a failing run can be repeated with the
// same keys.
std::vector<uint32_t> pattern(int kind, uint32_t n)
{
    std::vector<uint32_t> keys(n);
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: keys[i] = rng(); break;                          // random
        case 1: keys[i] = i; break;                              // sorted
        case 2: keys[i] = n - i; break;                          // reversed
        case 3: keys[i] = 42; break;                             // all equal
        // With n = 100000 the keys climb from 0 to 49999, then fall from 50000 to 1.
        case 4: keys[i] = i < n / 2 ? i : n - i; break;          // organ pipe
        default: keys[i] = rng() % 3; break;                     // few distinct
        }
    }
    return keys;
}

TEST(VoSort, HundredThousandRecordsOfEachShape)
{
    for (int kind = 0; kind <= 5; ++kind) {
        // The assertions fail inside sortAndCheck(), so the trace is what tells which kind was
        // being sorted.
        SCOPED_TRACE(kind);
        sortAndCheck(pattern(kind, 100000));
    }
}

TEST(VoSort, DescendingKeysAndFallThroughToTheNextKey)
{
    VoErrorListScope scope;
    struct Two {
        unsigned char first;
        unsigned char second;
    };
    std::vector<Two> r = {{1, 1}, {0, 5}, {1, 3}, {0, 7}, {1, 2}};
    VoSort sorter(sizeof(Two));
    ASSERT_EQ(sorter.addKey(0, 0, 1), VO_OK);
    // The second key decides only between records whose first byte is equal.
    ASSERT_EQ(sorter.addKey(VO_SORT_DESCENDING, 1, 1), VO_OK);
    sorter.setRecords(static_cast<uint32_t>(r.size()), r.data());
    ASSERT_EQ(sorter.sort(), VO_OK);
    // No two records are alike, so this is the one correct order: first ascending, and second
    // descending within each group.
    const Two want[] = {{0, 7}, {0, 5}, {1, 3}, {1, 2}, {1, 1}};
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].first, want[i].first) << i;
        EXPECT_EQ(r[i].second, want[i].second) << i;
    }
    // A second sort does nothing, even when the records changed meanwhile.
    std::swap(r[0], r[4]);
    ASSERT_EQ(sorter.sort(), VO_OK);
    // The swap put {1, 1} in front. Sorting again would have brought {0, 7} back and made this 7.
    EXPECT_EQ(r[0].second, 1);
}

TEST(VoSort, LocaleTextLongerThanTheLocalBuffer)
{
    VoErrorListScope scope;
    struct Text {
        char s[600];
    };
    std::vector<Text> r(3);
    // The text fills the whole record without a terminator, so the compare has to go by the key
    // length. Only the first character differs between records.
    for (Text& t : r)
        std::memset(t.s, 'x', sizeof t.s);
    r[0].s[0] = 'b';
    r[1].s[0] = 'a';
    r[2].s[0] = 'c';
    VoSort sorter(sizeof(Text));
    ASSERT_EQ(sorter.addKey(VO_SORT_LOCALE_TEXT, 0, sizeof(Text)), VO_OK);
    sorter.setRecords(3, r.data());
    ASSERT_EQ(sorter.sort(), VO_OK);
    EXPECT_EQ(r[0].s[0], 'a');
    EXPECT_EQ(r[1].s[0], 'b');
    EXPECT_EQ(r[2].s[0], 'c');
    // A text that is a prefix of the other sorts before it. In the next line only two characters
    // count, so the z is never looked at.
    EXPECT_LT(strCompareLocaleN("ab", 2, "abc", 3), 0);
    EXPECT_EQ(strCompareLocaleN("ab", 2, "abz", 2), 0);
}

struct Num : VoObject {
    explicit Num(int v) : value(v) {}
    // Compares explicitly instead of subtracting, since a difference could overflow or lose its
    // sign in int16_t. The other object must be a Num.
    int16_t compare(const VoObject* other) const override
    {
        int o = static_cast<const Num*>(other)->value;
        return static_cast<int16_t>(value < o ? -1 : (value > o ? 1 : 0));
    }
    int value;
};

TEST(VoSort, ObjectKeysUseTheirCompare)
{
    VoErrorListScope scope;
    Num a(3), b(1), c(2);
    // The records are the pointers themselves. Sorting moves the pointers, while a, b and c stay
    // where they are.
    VoObject* r[] = {&a, &b, &c};
    VoSort sorter(sizeof(VoObject*));
    ASSERT_EQ(sorter.addKey(VO_SORT_OBJECT | VO_SORT_DESCENDING, 0, sizeof(VoObject*)), VO_OK);
    sorter.setRecords(3, r);
    ASSERT_EQ(sorter.sort(), VO_OK);
    EXPECT_EQ(r[0], &a);
    EXPECT_EQ(r[1], &c);
    EXPECT_EQ(r[2], &b);
}

TEST(VoSort, TheSixtyFifthKeyIsRefused)
{
    VoErrorListScope scope;
    // Records of 64 bytes keep the one-byte keys at offsets 0 to 63 inside the record.
    VoSort sorter(64);
    for (uint16_t i = 0; i < 64; ++i)
        ASSERT_EQ(sorter.addKey(0, i, 1), VO_OK);
    EXPECT_EQ(sorter.keyCount(), 64);
    // Offset 0 was accepted before, so only the number of keys can be the reason for the refusal.
    // The count must stay at 64.
    EXPECT_EQ(sorter.addKey(0, 0, 1), VO_FAIL);
    EXPECT_EQ(sorter.keyCount(), 64);
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), VO_MSG_SORT_TOO_MANY_KEYS);
}

} // namespace
