// Array of objects kept in the order of their compare operation, with equal
// objects in insertion order; or, in append mode, in insertion order and
// sorted on demand.
#pragma once

#include "vo/containers/VoArray.h"

class VoSortedArray : public VoArray {
public:
    // Bits of the ordering word: either one puts the array in append mode.
    enum : uint32_t { ORDER_APPEND = 0x1, ORDER_APPEND_ALT = 0x2, ORDER_APPEND_MASK = 0x3 };

    VoSortedArray();
    ~VoSortedArray() override;

    // Appends in append mode or when empty; otherwise inserts after the last
    // element that compares equal, or at the insertion point.
    VoStatus insert(VoObject* element);
    // Binary search by the element's compare against stored ones. Found:
    // true with the index of an equal element. Not found: false with the
    // insertion point.
    bool search(const VoObject* element, uint32_t* index) const;
    // Last index of the run of elements equal to the element at index.
    uint32_t endOfRun(uint32_t index) const;
    // Sorts all elements by their compare operation.
    VoStatus sort();
    // Deletes and removes each element that compares equal to the one before.
    void removeDuplicates();

    uint32_t ordering() const { return m_ordering; }
    void setOrdering(uint32_t ordering) { m_ordering = ordering; }
    bool appendMode() const { return (m_ordering & ORDER_APPEND_MASK) != 0; }
    void setAppendMode(bool on)
    {
        m_ordering = on ? (m_ordering | ORDER_APPEND) : (m_ordering & ~uint32_t{ORDER_APPEND_MASK});
    }

protected:
    uint32_t m_ordering = 0;
};
