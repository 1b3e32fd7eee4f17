// Growable arrays of pointer-sized words: object pointers, raw C-heap blocks,
// unsigned and signed sizes.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Bits of VoArray::flags().
enum : uint32_t {
    // Elements are owned: objects deleted (raw blocks freed, for VoArrayPVoid)
    // when the array is destroyed.
    VO_ARRAY_OWNS_ELEMENTS = 0x1,
    // Whole-array walks (deleteAll, freeAll) run over the capacity.
    VO_ARRAY_WALK_CAPACITY = 0x2,
    // The buffer was allocated by the array and is freed by it.
    VO_ARRAY_OWNS_BUFFER = 0x4,
};

// Array of pointer-sized slots. Elements that are objects are stored as
// VoObject pointers (convert a derived pointer to VoObject* before storing).
// Indexes past the count are ignored by the removing operations; an insert
// past the count appends.
class VoArray : public VoObject {
public:
    VoArray();
    ~VoArray() override;
    VoArray(const VoArray&) = delete;
    VoArray& operator=(const VoArray&) = delete;

    // A new zeroed, owned buffer of n slots (an old owned one is freed);
    // the count is kept, cut to n when larger.
    VoStatus allocate(uint32_t n);
    // Adds step slots (step 0 doubles, 1 when empty), keeping the elements or
    // starting from a zeroed buffer. On failure nothing changes.
    VoStatus grow(uint32_t step, bool keep);
    // Capacity and count become n; 0 frees an owned buffer. New slots are
    // zeroed. A buffer not owned is never resized: a larger n copies it into
    // an owned buffer.
    VoStatus setSize(uint32_t n);
    VoStatus insertAt(void* value, uint32_t index);
    VoStatus append(void* value) { return insertAt(value, m_count); }
    // Removes the slot; the element is not destroyed.
    void removeAt(uint32_t index);
    // Deletes the object (when not null), then removes the slot.
    void removeAndDeleteAt(uint32_t index);
    // Frees the raw block with ramFree, then removes the slot.
    void freeAt(uint32_t index);
    // Deletes every object that is not null over the count (or the capacity,
    // VO_ARRAY_WALK_CAPACITY), zeroing the slots; count 0.
    void deleteAll();
    // The same with ramFree.
    void freeAll();
    // Exchanges buffers, sizes and flags with another array.
    void swapContents(VoArray& other);

    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    // Sets the count, cut to the capacity.
    void setCount(uint32_t n) { m_count = n <= m_capacity ? n : m_capacity; }
    uint32_t growthStep() const { return m_growthStep; }
    void setGrowthStep(uint32_t step) { m_growthStep = step; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }

    // Slot contents; null past the capacity. setAt ignores such an index.
    void* at(uint32_t index) const { return index < m_capacity ? m_buffer[index] : nullptr; }
    VoObject* objectAt(uint32_t index) const { return static_cast<VoObject*>(at(index)); }
    void setAt(uint32_t index, void* value)
    {
        if (index < m_capacity)
            m_buffer[index] = value;
    }
    void** buffer() const { return m_buffer; }

protected:
    void** m_buffer;
    uint32_t m_capacity;
    uint32_t m_count;
    uint32_t m_growthStep;
    uint32_t m_flags;

private:
    uint32_t walkLength() const;
};

// Raw C-heap pointers; owned ones are freed with ramFree.
class VoArrayPVoid : public VoArray {
public:
    VoArrayPVoid() = default;
    ~VoArrayPVoid() override;
};

// Unsigned sizes (never owned).
class VoArrayVOSIZE_T : public VoArray {
public:
    VoArrayVOSIZE_T() = default;
    ~VoArrayVOSIZE_T() override;
    std::size_t sizeAt(uint32_t index) const { return reinterpret_cast<std::size_t>(at(index)); }
    VoStatus insertSizeAt(std::size_t value, uint32_t index)
    {
        return insertAt(reinterpret_cast<void*>(value), index);
    }
    VoStatus appendSize(std::size_t value) { return insertSizeAt(value, m_count); }
    void setSizeAt(uint32_t index, std::size_t value) { setAt(index, reinterpret_cast<void*>(value)); }
};

// Signed sizes (never owned).
class VoArrayVOSSIZE_T : public VoArray {
public:
    VoArrayVOSSIZE_T() = default;
    ~VoArrayVOSSIZE_T() override;
    std::ptrdiff_t sizeAt(uint32_t index) const { return reinterpret_cast<std::ptrdiff_t>(at(index)); }
    VoStatus insertSizeAt(std::ptrdiff_t value, uint32_t index)
    {
        return insertAt(reinterpret_cast<void*>(value), index);
    }
    VoStatus appendSize(std::ptrdiff_t value) { return insertSizeAt(value, m_count); }
    void setSizeAt(uint32_t index, std::ptrdiff_t value) { setAt(index, reinterpret_cast<void*>(value)); }
};
