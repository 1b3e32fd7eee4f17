// Growable arrays of pointer-sized words.
#include "vo/containers/VoArray.h"

#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr uint32_t kDefaultGrowthStep = 16;

// Null from here means that the allocation failed. Both callers that build an owned buffer rely on
// the zeroed slots, since a walk over the capacity takes a null slot as empty.
void** newZeroedSlots(uint32_t n)
{
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(void*);
    auto* slots = static_cast<void**>(ramAlloc(bytes));
    if (slots != nullptr)
        std::memset(slots, 0, bytes == 0 ? 1 : bytes);
    return slots;
}

} // namespace

// With count and capacity both 0, the first insertAt finds the array full and grows it by the
// step, to 16 slots.
VoArray::VoArray()
    : m_buffer(nullptr), m_capacity(0), m_count(0), m_growthStep(kDefaultGrowthStep), m_flags(0)
{
}

VoArray::~VoArray()
{
    // Elements go before the buffer, because deleteAll reads its pointers out of the slots.
    if ((m_flags & VO_ARRAY_OWNS_ELEMENTS) != 0)
        deleteAll();
    if ((m_flags & VO_ARRAY_OWNS_BUFFER) != 0)
        ramFree(m_buffer);
}

// A walk over the capacity also visits slots past the count, so these must be null or hold live
// elements. The zeroing in grow and setSize and the clearing in removeAt keep that rule.
uint32_t VoArray::walkLength() const
{
    return (m_flags & VO_ARRAY_WALK_CAPACITY) != 0 ? m_capacity : m_count;
}

VoStatus VoArray::allocate(uint32_t n)
{
    // The new buffer is obtained before the old one is touched, so a failure leaves the array as
    // it was. Elements of the old buffer are neither copied nor destroyed.
    void** slots = newZeroedSlots(n);
    if (slots == nullptr)
        return VO_FAIL;
    if ((m_flags & VO_ARRAY_OWNS_BUFFER) != 0)
        ramFree(m_buffer);
    m_buffer = slots;
    m_capacity = n;
    // A count of 5 becomes 3 for n = 3, but stays 5 for n = 8 and then covers null slots.
    if (m_count > n)
        m_count = n;
    m_flags |= VO_ARRAY_OWNS_BUFFER;
    return VO_OK;
}

VoStatus VoArray::grow(uint32_t step, bool keep)
{
    // The sum is made in 64 bits so that an overflow shows instead of wrapping. From capacity 10,
    // step 16 gives 26 and step 0 gives 20; from capacity 0, step 0 gives 1.
    uint64_t wanted = step != 0 ? uint64_t{m_capacity} + step
                                : (m_capacity != 0 ? uint64_t{m_capacity} * 2 : 1);
    if (wanted > std::numeric_limits<uint32_t>::max()) {
        ramNoMemory();
        return VO_FAIL;
    }
    auto newCapacity = static_cast<uint32_t>(wanted);
    // Only an owned buffer may be resized in place; a borrowed one is copied below and left to its
    // owner.
    if (keep && (m_flags & VO_ARRAY_OWNS_BUFFER) != 0 && m_buffer != nullptr) {
        void** slots = m_buffer;
        if (ramRealloc(&slots, static_cast<std::size_t>(newCapacity) * sizeof(void*)) != VO_OK)
            return VO_FAIL;
        std::memset(slots + m_capacity, 0,
                    static_cast<std::size_t>(newCapacity - m_capacity) * sizeof(void*));
        m_buffer = slots;
        m_capacity = newCapacity;
        return VO_OK;
    }
    void** slots = newZeroedSlots(newCapacity);
    if (slots == nullptr)
        return VO_FAIL;
    // Without keep the count still stays as it is, so the slots under it now read as null.
    if (keep && m_capacity != 0)
        std::memcpy(slots, m_buffer, static_cast<std::size_t>(m_capacity) * sizeof(void*));
    if ((m_flags & VO_ARRAY_OWNS_BUFFER) != 0)
        ramFree(m_buffer);
    m_buffer = slots;
    m_capacity = newCapacity;
    m_flags |= VO_ARRAY_OWNS_BUFFER;
    return VO_OK;
}

VoStatus VoArray::setSize(uint32_t n)
{
    bool owned = (m_flags & VO_ARRAY_OWNS_BUFFER) != 0;
    if (n == 0) {
        if (owned) {
            ramFree(m_buffer);
            m_buffer = nullptr;
        }
        m_capacity = 0;
        m_count = 0;
        return VO_OK;
    }
    // A borrowed buffer is shrunk by moving the limits alone: from capacity 10, n = 4 puts slots 4
    // to 9 out of reach of at() and setAt() while their contents stay.
    if (!owned && m_buffer != nullptr && n <= m_capacity) {
        m_capacity = n;
        m_count = n;
        return VO_OK;
    }
    // Shrinking cuts off the slots past n without destroying the elements in them.
    if (owned && m_buffer != nullptr) {
        void** slots = m_buffer;
        if (ramRealloc(&slots, static_cast<std::size_t>(n) * sizeof(void*)) != VO_OK)
            return VO_FAIL;
        if (n > m_capacity)
            std::memset(slots + m_capacity, 0, static_cast<std::size_t>(n - m_capacity) * sizeof(void*));
        m_buffer = slots;
    } else {
        // No buffer yet, or one that belongs to someone else and is too small.
        void** slots = newZeroedSlots(n);
        if (slots == nullptr)
            return VO_FAIL;
        // A buffer that gets here is borrowed and smaller than n, so its whole capacity fits into
        // the new one.
        if (m_buffer != nullptr && m_capacity != 0)
            std::memcpy(slots, m_buffer, static_cast<std::size_t>(m_capacity) * sizeof(void*));
        m_buffer = slots;
        m_flags |= VO_ARRAY_OWNS_BUFFER;
    }
    m_capacity = n;
    // The count rises with the capacity, so a later append lands behind the new null slots and has
    // to grow the array.
    m_count = n;
    return VO_OK;
}

VoStatus VoArray::insertAt(void* value, uint32_t index)
{
    // Room is made before anything moves, so a failed grow leaves the elements in place.
    if (m_count == m_capacity && grow(m_growthStep, true) != VO_OK)
        return VO_FAIL;
    if (index > m_count)
        index = m_count;
    // The ranges overlap, hence memmove. With count 5 and index 2, slots 2 to 4 move to 3 to 5.
    if (index < m_count)
        std::memmove(m_buffer + index + 1, m_buffer + index,
                     static_cast<std::size_t>(m_count - index) * sizeof(void*));
    m_buffer[index] = value;
    ++m_count;
    return VO_OK;
}

void VoArray::removeAt(uint32_t index)
{
    if (index >= m_count)
        return;
    // With count 5 and index 1, slots 2 to 4 move to 1 to 3; for the last index nothing moves.
    std::memmove(m_buffer + index, m_buffer + index + 1,
                 static_cast<std::size_t>(m_count - index - 1) * sizeof(void*));
    --m_count;
    // The vacated slot is cleared so that a walk over the capacity never
    // meets the moved element twice.
    m_buffer[m_count] = nullptr;
}

void VoArray::removeAndDeleteAt(uint32_t index)
{
    if (index >= m_count)
        return;
    // The slot must hold a VoObject pointer, as the delete goes through that type. A raw block
    // belongs to freeAt instead.
    delete static_cast<VoObject*>(m_buffer[index]);
    removeAt(index);
}

void VoArray::freeAt(uint32_t index)
{
    if (index >= m_count)
        return;
    ramFree(m_buffer[index]);
    removeAt(index);
}

void VoArray::deleteAll()
{
    uint32_t n = walkLength();
    for (uint32_t i = 0; i < n; ++i) {
        auto* element = static_cast<VoObject*>(m_buffer[i]);
        // The slot is cleared before the delete, so a destructor that looks into this array does
        // not meet the object being destroyed.
        m_buffer[i] = nullptr;
        delete element;
    }
    m_count = 0;
}

void VoArray::freeAll()
{
    // The length is taken once, before the count is reset; the buffer and its capacity stay for
    // reuse.
    uint32_t n = walkLength();
    for (uint32_t i = 0; i < n; ++i) {
        ramFree(m_buffer[i]);
        m_buffer[i] = nullptr;
    }
    m_count = 0;
}

void VoArray::swapContents(VoArray& other)
{
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    std::swap(m_growthStep, other.m_growthStep);
    // The ownership bits travel with the buffer they describe, so each buffer is still freed by
    // exactly the array that now holds it.
    std::swap(m_flags, other.m_flags);
}

// The blocks have to be freed here, because the base destructor runs next and would delete them as
// objects. freeAll leaves null slots and count 0, so deleteAll then finds nothing.
VoArrayPVoid::~VoArrayPVoid()
{
    if ((m_flags & VO_ARRAY_OWNS_ELEMENTS) != 0)
        freeAll();
}

// Sizes are not objects: the element-owning bit never applies to them.
VoArrayVOSIZE_T::~VoArrayVOSIZE_T()
{
    m_flags &= ~uint32_t{VO_ARRAY_OWNS_ELEMENTS};
}

// Clearing the bit here takes effect before the base destructor tests it, which would otherwise
// delete the stored numbers as if they were object pointers.
VoArrayVOSSIZE_T::~VoArrayVOSSIZE_T()
{
    m_flags &= ~uint32_t{VO_ARRAY_OWNS_ELEMENTS};
}
