// Open-addressing hash table of entry pointers.
#include "vo/containers/VoSet.h"

#include <limits>

namespace {

constexpr uint16_t kLoadPercent = 75;
constexpr uint16_t kGrowthPercent = 25;
constexpr uint32_t kGoldenRatio = 0x9E3779B9u;

} // namespace

VoSet::VoSet()
    : m_size(0), m_count(0), m_loadPercent(kLoadPercent), m_growthPercent(kGrowthPercent), m_highWater(0)
{
}

VoSet::~VoSet() = default;

uint32_t VoSet::slotIndex(uint32_t hash, uint32_t size)
{
    return size == 0 ? 0 : (hash * kGoldenRatio) % size;
}

uint32_t VoSet::limit() const
{
    return static_cast<uint32_t>(uint64_t{m_loadPercent} * m_size / 100);
}

VoStatus VoSet::slotsFor(uint64_t target, uint16_t load, uint32_t* size)
{
    uint64_t slots = target * 100 / (load != 0 ? load : kLoadPercent) + 1;
    if (slots >= std::numeric_limits<uint32_t>::max()) {
        ramNoMemory();
        return VO_FAIL;
    }
    *size = static_cast<uint32_t>(slots);
    return VO_OK;
}

uint32_t VoSet::findSlot(const void* key) const
{
    return probe(hashKey(key), [this, key](const void* stored) { return isEqual(stored, key); });
}

VoStatus VoSet::initialize(uint32_t n)
{
    uint32_t newSize = 0;
    if (slotsFor(n, m_loadPercent, &newSize) != VO_OK)
        return VO_FAIL;
    if (m_count != 0) {
        // Entries stored for another size must be placed anew; the table
        // always keeps at least one slot free.
        if (newSize <= m_count)
            newSize = m_count + 1;
        return rehash(newSize);
    }
    if (newSize > m_table.capacity() && m_table.grow(newSize - m_table.capacity(), true) != VO_OK)
        return VO_FAIL;
    m_size = newSize;
    return VO_OK;
}

void VoSet::reset()
{
    m_table.setSize(0);
    m_size = 0;
    m_count = 0;
    m_highWater = 0;
    m_loadPercent = kLoadPercent;
    m_growthPercent = kGrowthPercent;
}

VoStatus VoSet::resize(uint32_t target)
{
    uint32_t newSize = 0;
    if (slotsFor(target, m_loadPercent, &newSize) != VO_OK)
        return VO_FAIL;
    if (newSize <= m_count)
        newSize = m_count + 1;
    return rehash(newSize);
}

// Moves every entry into a new zeroed table of newSize slots. The new table
// is built beside the old one, so a failed allocation leaves the set intact.
VoStatus VoSet::rehash(uint32_t newSize)
{
    VoArrayPVoid fresh;
    if (fresh.allocate(newSize) != VO_OK)
        return VO_FAIL;
    uint32_t oldCapacity = m_table.capacity();
    uint32_t oldSize = m_size;
    m_table.swapContents(fresh);
    m_size = newSize;
    for (uint32_t i = 0; i < oldCapacity && i < oldSize; ++i) {
        void* entry = fresh.at(i);
        if (entry == nullptr)
            continue;
        // Stored entries are distinct, so each goes to the first empty slot
        // of its probe.
        uint32_t slot = probe(hashKey(entry), [](const void*) { return false; });
        m_table.setAt(slot, entry);
    }
    return VO_OK;
}

VoStatus VoSet::insert(void* entry, void** replaced)
{
    if (replaced != nullptr)
        *replaced = nullptr;
    if (m_size == 0 && initialize(0) != VO_OK)
        return VO_FAIL;
    uint32_t slot = findSlot(entry);
    if (slot == NO_SLOT) {
        // A full table (possible only after a failed growth): grow first.
        if (resize(m_count + 1) != VO_OK)
            return VO_FAIL;
        slot = findSlot(entry);
    }
    void* old = m_table.at(slot);
    m_table.setAt(slot, entry);
    if (old != nullptr) {
        if (replaced != nullptr)
            *replaced = old;
        return VO_OK;
    }
    ++m_count;
    uint32_t lim = limit();
    if (m_count > lim) {
        uint64_t target = uint64_t{m_growthPercent} * lim / 100 + lim + 1;
        if (target > std::numeric_limits<uint32_t>::max() || resize(static_cast<uint32_t>(target)) != VO_OK) {
            if (target > std::numeric_limits<uint32_t>::max())
                ramNoMemory();
            // The entry was the last one placed, so no other probe passes
            // through its slot: taking it out restores the table exactly.
            m_table.setAt(slot, nullptr);
            --m_count;
            return VO_FAIL;
        }
    }
    if (m_count > m_highWater)
        m_highWater = m_count;
    return VO_OK;
}
