// Circular singly and doubly linked lists.
#include "vo/containers/VoList.h"

// Each list stores only its last node and closes the chain into a ring, so the head is one step
// past m_last and appending needs no walk. A non-null m_next marks a node as linked: append()
// refuses such a node, and remove() nulls the link so the node can be appended again. Removing the
// node under the cursor clears the cursor, so the next call to next() answers null.
bool VoList::append(VoNode* node)
{
    if (node == nullptr || node->m_next != nullptr)
        return false;
    if (m_last == nullptr) {
        node->m_next = node;
    } else {
        node->m_next = m_last->m_next;
        m_last->m_next = node;
    }
    m_last = node;
    ++m_count;
    return true;
}

bool VoList::contains(const VoNode* node) const
{
    if (node == nullptr || m_last == nullptr)
        return false;
    const VoNode* n = m_last;
    for (uint32_t i = 0; i < m_count; ++i) {
        n = n->m_next;
        if (n == node)
            return true;
    }
    return false;
}

bool VoList::remove(VoNode* node)
{
    if (node == nullptr || m_last == nullptr)
        return false;
    // Find the predecessor, walking from the head; a node never met is not
    // in this list.
    VoNode* before = m_last;
    // With nodes A, B, C the walk starts at C, so A is matched with no step; for a node not in the
    // list, i reaches 3 after one full round.
    uint32_t i = 0;
    while (before->m_next != node) {
        before = before->m_next;
        if (++i >= m_count)
            return false;
    }
    if (node == m_last && node->m_next == node) {
        m_last = nullptr;
    } else {
        before->m_next = node->m_next;
        if (node == m_last)
            m_last = before;
    }
    node->m_next = nullptr;
    --m_count;
    if (m_cursor == node)
        m_cursor = nullptr;
    return true;
}

VoNode* VoList::first()
{
    m_cursor = head();
    return m_cursor;
}

VoNode* VoList::next()
{
    if (m_cursor == nullptr || m_cursor == m_last) {
        m_cursor = nullptr;
        return nullptr;
    }
    m_cursor = m_cursor->m_next;
    return m_cursor;
}

VoNode* VoList::at(uint32_t index)
{
    if (index >= m_count) {
        m_cursor = nullptr;
        return nullptr;
    }
    VoNode* n = m_last->m_next;
    for (uint32_t i = 0; i < index; ++i)
        n = n->m_next;
    m_cursor = n;
    return n;
}

VoDNode* VoDList::append(VoDNode* node)
{
    if (node == nullptr || node->m_next != nullptr)
        return nullptr;
    if (m_last == nullptr) {
        node->m_next = node;
        node->m_prev = node;
    } else {
        // The head is read before m_last->m_next is overwritten, since that link is the only way
        // to it.
        VoDNode* headNode = m_last->m_next;
        node->m_next = headNode;
        node->m_prev = m_last;
        m_last->m_next = node;
        headNode->m_prev = node;
    }
    m_last = node;
    ++m_count;
    return node;
}

VoDNode* VoDList::remove(VoDNode* node)
{
    if (node == nullptr || node->m_next == nullptr || m_last == nullptr)
        return nullptr;
    if (node->m_next == node) {
        // A self-linked node is alone in its ring, so unless it is m_last it belongs to another
        // list.
        if (node != m_last)
            return nullptr;
        m_last = nullptr;
    } else {
        node->m_prev->m_next = node->m_next;
        node->m_next->m_prev = node->m_prev;
        if (node == m_last)
            m_last = node->m_prev;
    }
    node->m_next = nullptr;
    node->m_prev = nullptr;
    --m_count;
    if (m_cursor == node) {
        m_cursor = nullptr;
        m_rewound = false;
    }
    return node;
}

VoDNode* VoDList::rewind()
{
    m_cursor = m_last;
    m_rewound = m_last != nullptr;
    return m_last;
}

VoDNode* VoDList::first()
{
    m_cursor = head();
    m_rewound = false;
    return m_cursor;
}

VoDNode* VoDList::next()
{
    // The flag is consumed by one step. In a one-node list, rewind() then next() yields the node,
    // and the following next() answers null.
    bool fromRewind = m_rewound;
    m_rewound = false;
    if (m_cursor == nullptr || (m_cursor == m_last && !fromRewind)) {
        m_cursor = nullptr;
        return nullptr;
    }
    m_cursor = m_cursor->m_next;
    return m_cursor;
}

void VoDList::deleteAll()
{
    // Unlinking comes before the delete, because remove() still reads the node's links; taking out
    // the sole node nulls m_last and ends the loop.
    while (m_last != nullptr)
        delete remove(m_last->m_next);
}
