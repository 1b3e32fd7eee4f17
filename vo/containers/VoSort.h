// In-place sort of fixed-size records by up to 64 keys (iterative quicksort
// with comparison networks for short ranges), and the locale text compare.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Key flags.
enum : uint16_t {
    VO_SORT_DESCENDING = 0x1,
    VO_SORT_LOCALE_TEXT = 0x2,   // text in the user locale's collation order
    VO_SORT_OBJECT = 0x8,        // the field holds a VoObject*, ordered by compare
};

// Messages.
constexpr uint16_t VO_MSG_SORT_STACK_FULL = 2709;
constexpr uint16_t VO_MSG_SORT_TOO_MANY_KEYS = 2710;

// Counted narrow texts in the collation order of the process locale
// (LC_COLLATE); negative, 0 or positive.
int strCompareLocaleN(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB);

class VoSort : public VoObject {
public:
    static constexpr uint16_t MAX_KEYS = 64;
    static constexpr uint32_t STACK_RANGES = 200;

    enum : uint32_t {
        FLAG_FREE_BLOCKS = 0x1,
        FLAG_FREE_BUFFER = 0x2,
        FLAG_SORTED = 0x4,
        FLAG_KEYS_ADDED = 0x8,
    };

    explicit VoSort(uint16_t recordSize);
    ~VoSort() override;
    VoSort(const VoSort&) = delete;
    VoSort& operator=(const VoSort&) = delete;

    // VO_FAIL with 2710 posted when 64 keys are already there.
    VoStatus addKey(uint16_t flags, uint32_t offset, uint16_t length);
    // One block holding count records; the block stays the caller's.
    void setRecords(uint32_t count, void* block);
    // Sorts once; a second call does nothing.
    VoStatus sort();

    int16_t compareRecords(const void* a, const void* b) const;
    VoStatus quickSort(uint32_t first, uint32_t last);
    VoStatus sortRange(uint32_t first, uint32_t last, int flag);

    uint32_t recordCount() const { return m_recordCount; }
    uint16_t keyCount() const { return m_keyCount; }
    uint32_t flags() const { return m_flags; }
    unsigned char* record(uint32_t index) const;

    // One sort key: flags, the field's byte offset and length.
    struct Key {
        uint16_t flags;
        uint32_t offset;
        uint16_t length;
    };

private:
    uint32_t m_recordCount = 0;
    uint16_t m_keyCount = 0;
    Key m_keys[MAX_KEYS] = {};
    uint16_t m_recordSize;
    uint32_t m_recordsPerBlock;
    unsigned char** m_blocks = nullptr;
    uint32_t m_blockCount = 0;
    unsigned char* m_singleBlock = nullptr;   // block array of setRecords
    void* m_extraBuffer = nullptr;
    uint32_t m_flags = 0;
};
