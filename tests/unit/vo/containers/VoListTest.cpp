// Circular singly and doubly linked lists: order, cursor walks, removal
// (including nodes of no list or of another list) and deleting all nodes.
#include "vo/containers/VoList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks two circular lists whose links live inside the nodes, so a node can be in one list at a
// time and appending it again is refused. Each list keeps a cursor that first, next and rewind
// move, and the walk helpers turn a full pass into a string that shows the order. Nodes are mostly
// stack objects; only the deleteAll test hands heap nodes to a list.
int g_deleted = 0;

struct Node : VoNode {
    explicit Node(char n) : name(n) {}
    char name;
};

// Stack nodes raise the counter too when they go out of scope, so a test that reads it must reset
// it first.
struct DNode : VoDNode {
    explicit DNode(char n) : name(n) {}
    ~DNode() override { ++g_deleted; }
    char name;
};

// The last node links back to the first, so the loop ends only because next returns null after the
// last node instead of wrapping round. The walk moves the list's own cursor.
std::string walk(VoList& l)
{
    std::string s;
    for (VoNode* n = l.first(); n != nullptr; n = l.next())
        s += static_cast<Node*>(n)->name;
    return s;
}

std::string walk(VoDList& l)
{
    std::string s;
    for (VoDNode* n = l.first(); n != nullptr; n = l.next())
        s += static_cast<DNode*>(n)->name;
    return s;
}

TEST(VoList, AppendsInOrderAndWalksByCursor)
{
    VoList l;
    EXPECT_EQ(l.first(), nullptr);
    // Declared after the list, the nodes are destroyed before it, so the list's destructor must
    // not touch them.
    Node a('a'), b('b'), c('c');
    EXPECT_TRUE(l.append(&a));
    EXPECT_EQ(a.next(), &a);   // a single node links to itself
    EXPECT_TRUE(l.append(&b));
    EXPECT_TRUE(l.append(&c));
    EXPECT_FALSE(l.append(&b));   // already linked
    EXPECT_EQ(walk(l), "abc");
    EXPECT_EQ(l.count(), 3u);
    EXPECT_EQ(l.last(), &c);
    EXPECT_EQ(c.next(), &a);
    EXPECT_EQ(l.at(0), &a);
    EXPECT_EQ(l.at(2), &c);
    EXPECT_EQ(l.at(3), nullptr);
    EXPECT_EQ(l.cursor(), nullptr);
}

TEST(VoList, RemoveRelinksFromAnyPosition)
{
    struct Case {
        char removed;
        const char* left;
        char last;
    };
    // Removing 'a' changes the head, 'b' only joins its neighbours, and 'c' makes its predecessor
    // 'b' the last node.
    const Case cases[] = {{'a', "bc", 'c'}, {'b', "ac", 'c'}, {'c', "ab", 'b'}};
    for (const Case& k : cases) {
        VoList l;
        Node a('a'), b('b'), c('c');
        for (Node* n : {&a, &b, &c})
            l.append(n);
        Node* target = k.removed == 'a' ? &a : (k.removed == 'b' ? &b : &c);
        l.at(1);
        EXPECT_TRUE(l.remove(target)) << k.removed;
        EXPECT_EQ(target->next(), nullptr);
        EXPECT_EQ(walk(l), k.left) << k.removed;
        EXPECT_EQ(static_cast<Node*>(l.last())->name, k.last);
        EXPECT_EQ(l.count(), 2u);
    }
}

TEST(VoList, RemovingTheOnlyNodeEmptiesTheListAndClearsTheCursor)
{
    VoList l;
    Node a('a');
    l.append(&a);
    l.first();
    EXPECT_TRUE(l.remove(&a));
    EXPECT_EQ(l.count(), 0u);
    EXPECT_EQ(l.last(), nullptr);
    EXPECT_EQ(l.cursor(), nullptr);
    EXPECT_EQ(l.first(), nullptr);
}

TEST(VoList, RemoveOfANodeNotInTheListChangesNothing)
{
    VoList l, other;
    Node a('a'), b('b'), stranger('s'), elsewhere('e');
    l.append(&a);
    l.append(&b);
    other.append(&elsewhere);
    EXPECT_FALSE(l.remove(&stranger));
    // A lone node in another list links to itself, so a non-null link does not prove membership
    // here. The node must be looked for in this list, and its own list stays intact.
    EXPECT_FALSE(l.remove(&elsewhere));
    EXPECT_FALSE(l.remove(nullptr));
    VoList empty;
    EXPECT_FALSE(empty.remove(&a));
    EXPECT_EQ(walk(l), "ab");
    EXPECT_EQ(l.count(), 2u);
    EXPECT_EQ(other.count(), 1u);
    EXPECT_EQ(elsewhere.next(), &elsewhere);
}

TEST(VoDList, AppendRemoveAndRewind)
{
    VoDList l;
    DNode a('a'), b('b'), c('c');
    EXPECT_EQ(l.append(&a), &a);
    EXPECT_EQ(l.append(&b), &b);
    EXPECT_EQ(l.append(&c), &c);
    EXPECT_EQ(l.append(&b), nullptr);   // already linked
    EXPECT_EQ(walk(l), "abc");
    EXPECT_EQ(a.prev(), &c);
    EXPECT_EQ(c.next(), &a);
    // Rewinding puts the cursor on the last node, and the circular link then makes the next step
    // land on the head.
    EXPECT_EQ(l.rewind(), &c);
    EXPECT_EQ(l.next(), &a);   // the step after rewinding yields the head
    EXPECT_EQ(l.next(), &b);
    // The cursor stands on 'b' at this point, so removing it must clear the cursor, or the next
    // step would start from an unlinked node.
    EXPECT_EQ(l.remove(&b), &b);
    EXPECT_EQ(l.cursor(), nullptr);
    EXPECT_EQ(b.next(), nullptr);
    EXPECT_EQ(b.prev(), nullptr);
    EXPECT_EQ(l.remove(&b), nullptr);   // no longer linked
    EXPECT_EQ(walk(l), "ac");
    EXPECT_EQ(l.remove(&c), &c);
    EXPECT_EQ(l.last(), &a);
    EXPECT_EQ(l.remove(&a), &a);
    EXPECT_EQ(l.count(), 0u);
    EXPECT_EQ(l.head(), nullptr);
    EXPECT_EQ(l.rewind(), nullptr);
    EXPECT_EQ(l.next(), nullptr);
}

TEST(VoDList, DeleteAllDeletesEveryNode)
{
    g_deleted = 0;
    VoDList l;
    // deleteAll deletes the nodes, so they have to come from new.
    for (char n : std::string("wxyz"))
        l.append(new DNode(n));
    l.deleteAll();
    EXPECT_EQ(g_deleted, 4);
    EXPECT_EQ(l.count(), 0u);
    EXPECT_EQ(l.head(), nullptr);
}

} // namespace
