// Open-addressing hash table of entry pointers with a 75 % load limit;
// derived classes say how entries hash and match.
#pragma once

#include "vo/containers/VoArray.h"

#include <cstdint>

class VoSet : public VoObject {
public:
    // findSlot's answer when the table has no slot to offer.
    static constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;

    VoSet();

    // Stores the entry. An equal entry already stored is replaced: it is
    // handed back through *replaced (null otherwise) and the count stays. On
    // VO_FAIL (out of memory while growing) the entry is not in the set and
    // the table is as before.
    VoStatus insert(void* entry, void** replaced = nullptr);
    // Slot of the stored entry equal to the key entry, or of the empty slot
    // where the probe ended; NO_SLOT when the table has no slots.
    uint32_t findSlot(const void* key) const;
    // The entry in a slot; null for an empty slot or NO_SLOT.
    void* entryAt(uint32_t slot) const { return slot < m_size ? m_table.at(slot) : nullptr; }
    // Home slot of a hash: golden-ratio multiply, then modulo the size.
    static uint32_t slotIndex(uint32_t hash, uint32_t size);

    uint32_t size() const { return m_size; }
    uint32_t count() const { return m_count; }
    uint32_t highWater() const { return m_highWater; }
    uint16_t loadPercent() const { return m_loadPercent; }
    uint16_t growthPercent() const { return m_growthPercent; }
    // Most entries the current size holds before the next insert grows it.
    uint32_t limit() const;

    virtual uint32_t hashKey(const void* entry) const = 0;
    virtual bool isEqual(const void* stored, const void* key) const = 0;

protected:
    // Destroys the table; entries are not deleted.
    ~VoSet() override;
    // Sizes the table for n entries: n * 100 / load + 1 slots. Entries
    // already stored are placed anew for that size.
    VoStatus initialize(uint32_t n);
    // Frees the table; count, size and high-water 0, load 75, growth 25.
    void reset();
    // Grows for a target count of entries (t * 100 / load + 1 slots).
    VoStatus resize(uint32_t target);
    // Next slot of a probe: one down, wrapping from 0 to size - 1.
    uint32_t probeNext(uint32_t slot) const { return slot == 0 ? m_size - 1 : slot - 1; }
    // Walks the probe of a hash; answers the first slot that is empty or
    // whose entry matches (when match is given), NO_SLOT after a full round.
    template <typename Match>
    uint32_t probe(uint32_t hash, Match match) const
    {
        if (m_size == 0)
            return NO_SLOT;
        uint32_t slot = slotIndex(hash, m_size);
        for (uint32_t step = 0; step < m_size; ++step) {
            void* stored = m_table.at(slot);
            if (stored == nullptr || match(stored))
                return slot;
            slot = probeNext(slot);
        }
        return NO_SLOT;
    }

    VoArrayPVoid m_table;
    uint32_t m_size;
    uint32_t m_count;
    uint16_t m_loadPercent;
    uint16_t m_growthPercent;
    uint32_t m_highWater;

private:
    VoStatus rehash(uint32_t newSize);
    static VoStatus slotsFor(uint64_t target, uint16_t load, uint32_t* size);
};
