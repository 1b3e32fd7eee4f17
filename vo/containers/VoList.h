// Circular singly and doubly linked lists whose nodes are the objects
// themselves; the lists do not own their nodes.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

class VoList;
class VoDList;

class VoNode : public VoObject {
public:
    VoNode() = default;
    VoNode(const VoNode&) = delete;
    VoNode& operator=(const VoNode&) = delete;
    // The following node; in a list the last node's next is the head. Null
    // while the node is in no list.
    VoNode* next() const { return m_next; }

private:
    friend class VoList;
    VoNode* m_next = nullptr;
};

class VoList : public VoObject {
public:
    VoList() = default;
    VoList(const VoList&) = delete;
    VoList& operator=(const VoList&) = delete;

    // Adds the node as the last one; false for a null or linked node.
    bool append(VoNode* node);
    // Takes the node out; false, with nothing changed, when the node is not
    // in this list.
    bool remove(VoNode* node);
    // Cursor walks: first() puts the cursor on the head; next() moves it on
    // and answers null once it stood on the last node; at() puts it on the
    // node at an index from the head. Each answers the cursor's node.
    VoNode* first();
    VoNode* next();
    VoNode* at(uint32_t index);

    VoNode* head() const { return m_last != nullptr ? m_last->m_next : nullptr; }
    VoNode* last() const { return m_last; }
    VoNode* cursor() const { return m_cursor; }
    uint32_t count() const { return m_count; }
    bool contains(const VoNode* node) const;

private:
    VoNode* m_last = nullptr;
    uint32_t m_count = 0;
    VoNode* m_cursor = nullptr;
};

class VoDNode : public VoObject {
public:
    VoDNode() = default;
    VoDNode(const VoDNode&) = delete;
    VoDNode& operator=(const VoDNode&) = delete;
    VoDNode* next() const { return m_next; }
    VoDNode* prev() const { return m_prev; }
    // Whether the node is in a list (its links are set).
    bool isLinked() const { return m_next != nullptr; }

private:
    friend class VoDList;
    VoDNode* m_next = nullptr;
    VoDNode* m_prev = nullptr;
};

class VoDList : public VoObject {
public:
    VoDList() = default;
    VoDList(const VoDList&) = delete;
    VoDList& operator=(const VoDList&) = delete;

    // After the last node, before the head; answers the node, or null when it
    // is null or already linked.
    VoDNode* append(VoDNode* node);
    // Unlinks the node and answers it; null, with nothing changed, for a node
    // that is not linked.
    VoDNode* remove(VoDNode* node);
    // Cursor on the last node, so that the next step yields the head.
    VoDNode* rewind();
    // Cursor walks as in VoList: next() answers null once the cursor stood on
    // the last node, except straight after rewind().
    VoDNode* first();
    VoDNode* next();
    // Takes the head out and deletes it until the list is empty.
    void deleteAll();

    VoDNode* head() const { return m_last != nullptr ? m_last->m_next : nullptr; }
    VoDNode* last() const { return m_last; }
    VoDNode* cursor() const { return m_cursor; }
    void setCursor(VoDNode* node)
    {
        m_cursor = node;
        m_rewound = false;
    }
    uint32_t count() const { return m_count; }

private:
    VoDNode* m_last = nullptr;
    uint32_t m_count = 0;
    VoDNode* m_cursor = nullptr;
    bool m_rewound = false;
};
