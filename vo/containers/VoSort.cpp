// In-place record sort by up to 64 keys, and the locale text compare.
#include "vo/containers/VoSort.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"

#include <cstring>

namespace {

// Ranges of at most this many records take the median of three.
constexpr uint32_t kMedianOfThreeSpan = 151;
constexpr std::size_t kLocalText = 512;

// A terminated copy of a counted text: in the local buffer when it fits,
// else allocated; an allocation failure leaves an empty text.
class TerminatedText {
public:
    TerminatedText(const char* text, std::size_t length)
    {
        char* target = m_local;
        if (length >= kLocalText) {
            m_heap = static_cast<char*>(ramAlloc(length + 1));
            target = m_heap;
            if (target == nullptr) {
                m_local[0] = 0;
                m_text = m_local;
                return;
            }
        }
        if (length != 0)
            std::memcpy(target, text, length);
        target[length] = 0;
        m_text = target;
    }
    ~TerminatedText() { ramFree(m_heap); }
    TerminatedText(const TerminatedText&) = delete;
    TerminatedText& operator=(const TerminatedText&) = delete;
    const char* text() const { return m_text; }

private:
    char m_local[kLocalText];
    char* m_heap = nullptr;
    const char* m_text = nullptr;
};

int16_t signOf(int value)
{
    return static_cast<int16_t>(value < 0 ? -1 : (value > 0 ? 1 : 0));
}

// Key by key in the order added; the first that differs decides.
int16_t compareFields(const VoSort::Key* keys, uint16_t keyCount, const unsigned char* ra,
                      const unsigned char* rb)
{
    for (uint16_t k = 0; k < keyCount; ++k) {
        const VoSort::Key& key = keys[k];
        const unsigned char* fa = ra + key.offset;
        const unsigned char* fb = rb + key.offset;
        int16_t c;
        if ((key.flags & VO_SORT_OBJECT) != 0) {
            VoObject* oa = nullptr;
            VoObject* ob = nullptr;
            if (key.length >= sizeof(VoObject*)) {
                std::memcpy(&oa, fa, sizeof oa);
                std::memcpy(&ob, fb, sizeof ob);
            }
            // A missing object orders before any object.
            if (oa == nullptr || ob == nullptr)
                c = static_cast<int16_t>((oa != nullptr) - (ob != nullptr));
            else
                c = signOf(oa->compare(ob));
        } else if ((key.flags & VO_SORT_LOCALE_TEXT) != 0) {
            c = signOf(strCompareLocaleN(reinterpret_cast<const char*>(fa), key.length,
                                         reinterpret_cast<const char*>(fb), key.length));
        } else {
            c = signOf(memCompare(fa, fb, key.length));
        }
        if (c != 0)
            return (key.flags & VO_SORT_DESCENDING) != 0 ? static_cast<int16_t>(-c) : c;
    }
    return 0;
}

// The records and keys of one sort, as plain data for the inner loops.
struct SortView {
    unsigned char* single;   // the only block, or null
    unsigned char** blocks;
    uint32_t perBlock;
    std::size_t recordSize;
    const VoSort::Key* keys;
    uint16_t keyCount;

    unsigned char* at(uint32_t i) const
    {
        if (single != nullptr)
            return single + static_cast<std::size_t>(i) * recordSize;
        return blocks[i / perBlock] + static_cast<std::size_t>(i % perBlock) * recordSize;
    }
    int16_t cmp(uint32_t a, uint32_t b) const { return compareFields(keys, keyCount, at(a), at(b)); }
    void swap(uint32_t a, uint32_t b) const
    {
        if (a != b)
            memSwap(at(a), at(b), recordSize);
    }
    void order(uint32_t a, uint32_t b) const
    {
        if (cmp(a, b) > 0)
            swap(a, b);
    }
};

struct Range {
    uint32_t lo;
    uint32_t hi;
};

// Four records at any positions into ascending order.
void sortFourAt(const SortView& v, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    v.order(a, b);
    v.order(c, d);
    if (v.cmp(b, c) <= 0)
        return;
    if (v.cmp(a, d) < 0) {
        v.order(a, c);
        v.order(b, d);
        v.swap(b, c);
    } else {
        v.swap(a, c);
        v.swap(b, d);
    }
}

// Comparison networks for ranges of 2 to 4 records.
void sortSmall(const SortView& v, uint32_t lo, uint32_t hi)
{
    switch (hi - lo) {
    case 1:
        v.order(lo, hi);
        break;
    case 2:
        v.order(lo, lo + 1);
        if (v.cmp(lo + 1, hi) > 0) {
            v.swap(lo + 1, hi);
            v.order(lo, lo + 1);
        }
        break;
    case 3:
        sortFourAt(v, lo, lo + 1, lo + 2, hi);
        break;
    default:
        break;
    }
}

// Places the pivot and answers its position; *first is the first record the
// partition looks at. Records before *first are not above the pivot and
// records after the pivot's position are not below it.
uint32_t choosePivot(const SortView& v, uint32_t lo, uint32_t hi, uint32_t* first)
{
    uint32_t n = hi - lo;
    uint32_t mid = lo + n / 2;
    if (n < kMedianOfThreeSpan) {
        v.order(lo, mid);
        v.order(mid, hi);
        v.order(lo, mid);
        v.swap(mid, hi - 1);
        *first = lo + 1;
        return hi - 1;
    }
    // Median of medians: samples at a quarter, the middle and three quarters.
    uint32_t q = n / 2;
    v.swap(lo + q / 2, lo + 1);
    v.swap(lo + q / 2 + q, hi - 1);
    sortFourAt(v, lo, lo + 1, hi - 1, hi);
    v.order(lo + 1, mid);
    v.order(mid, hi - 1);
    v.order(lo + 1, mid);
    v.swap(mid, hi - 2);
    *first = lo + 2;
    return hi - 2;
}

// Partitions [first, pivot) around the record at pivot and moves the pivot
// to its final place, which is returned. Records equal to the pivot stop
// both scans, so runs of equal records split evenly.
uint32_t partition(const SortView& v, uint32_t first, uint32_t pivot)
{
    const unsigned char* p = v.at(pivot);
    uint32_t i = first;
    uint32_t j = pivot;
    for (;;) {
        while (i < j && compareFields(v.keys, v.keyCount, v.at(i), p) < 0)
            ++i;
        while (j > i && compareFields(v.keys, v.keyCount, v.at(j - 1), p) > 0)
            --j;
        if (j - i <= 1)
            break;
        v.swap(i, j - 1);
        ++i;
        --j;
    }
    v.swap(i, pivot);
    return i;
}

// Iterative quicksort. The larger part of each partition waits on the stack
// and the loop goes on with the smaller one, so the stack never holds more
// than about log2(count) ranges.
VoStatus runQuickSort(const SortView& v, uint32_t lo, uint32_t hi)
{
    Range stack[VoSort::STACK_RANGES];
    uint32_t top = 0;
    for (;;) {
        if (hi > lo) {
            if (hi - lo < 4) {
                sortSmall(v, lo, hi);
            } else {
                uint32_t start = 0;
                uint32_t pivot = choosePivot(v, lo, hi, &start);
                uint32_t p = partition(v, start, pivot);
                uint32_t leftCount = p - lo;
                uint32_t rightCount = hi - p;
                bool leftLarger = leftCount > rightCount;
                Range left{lo, p - 1};
                Range right{p + 1, hi};
                Range larger = leftLarger ? left : right;
                Range smaller = leftLarger ? right : left;
                if ((leftLarger ? leftCount : rightCount) >= 2) {
                    if (top == VoSort::STACK_RANGES) {
                        voPostError(VO_MSG_SORT_STACK_FULL);
                        return VO_FAIL;
                    }
                    stack[top++] = larger;
                }
                if ((leftLarger ? rightCount : leftCount) >= 2) {
                    lo = smaller.lo;
                    hi = smaller.hi;
                    continue;
                }
            }
        }
        if (top == 0)
            return VO_OK;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
    }
}

} // namespace

int strCompareLocaleN(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB)
{
    TerminatedText ta(a, lengthA);
    TerminatedText tb(b, lengthB);
    return std::strcoll(ta.text(), tb.text());
}

VoSort::VoSort(uint16_t recordSize)
    : m_recordSize(recordSize), m_recordsPerBlock(recordSize != 0 ? 65536u / recordSize : 0)
{
}

VoSort::~VoSort()
{
    if ((m_flags & FLAG_FREE_BLOCKS) != 0) {
        for (uint32_t i = 0; i < m_blockCount; ++i)
            ramFree(m_blocks[i]);
    }
    if (m_blocks != &m_singleBlock)
        ramFree(m_blocks);
    if ((m_flags & FLAG_FREE_BUFFER) != 0)
        ramFree(m_extraBuffer);
}

VoStatus VoSort::addKey(uint16_t flags, uint32_t offset, uint16_t length)
{
    if (m_keyCount >= MAX_KEYS) {
        voPostError(VO_MSG_SORT_TOO_MANY_KEYS);
        return VO_FAIL;
    }
    // A field never reaches past its record.
    if (offset >= m_recordSize)
        length = 0;
    else if (length > m_recordSize - offset)
        length = static_cast<uint16_t>(m_recordSize - offset);
    m_keys[m_keyCount++] = Key{flags, offset, length};
    m_flags |= FLAG_KEYS_ADDED;
    return VO_OK;
}

void VoSort::setRecords(uint32_t count, void* block)
{
    if ((m_flags & FLAG_FREE_BLOCKS) != 0) {
        for (uint32_t i = 0; i < m_blockCount; ++i)
            ramFree(m_blocks[i]);
        m_flags &= ~uint32_t{FLAG_FREE_BLOCKS};
    }
    if (m_blocks != &m_singleBlock)
        ramFree(m_blocks);
    m_singleBlock = static_cast<unsigned char*>(block);
    m_blocks = &m_singleBlock;
    m_blockCount = 1;
    m_recordCount = count;
    m_recordsPerBlock = count != 0 ? count : 1;
    m_flags &= ~uint32_t{FLAG_SORTED};
}

unsigned char* VoSort::record(uint32_t index) const
{
    if (m_blockCount == 1)
        return m_singleBlock + static_cast<std::size_t>(index) * m_recordSize;
    return m_blocks[index / m_recordsPerBlock] +
           static_cast<std::size_t>(index % m_recordsPerBlock) * m_recordSize;
}

int16_t VoSort::compareRecords(const void* a, const void* b) const
{
    return compareFields(m_keys, m_keyCount, static_cast<const unsigned char*>(a),
                         static_cast<const unsigned char*>(b));
}

VoStatus VoSort::sort()
{
    if ((m_flags & FLAG_SORTED) != 0)
        return VO_OK;
    if (m_recordCount > 1 && quickSort(0, m_recordCount - 1) != VO_OK)
        return VO_FAIL;
    m_flags |= FLAG_SORTED;
    return VO_OK;
}

VoStatus VoSort::sortRange(uint32_t first, uint32_t last, int)
{
    if (first >= last || last >= m_recordCount)
        return VO_OK;
    return quickSort(first, last);
}

VoStatus VoSort::quickSort(uint32_t first, uint32_t last)
{
    if (last >= m_recordCount)
        return VO_OK;
    SortView view{m_blockCount == 1 ? m_singleBlock : nullptr, m_blocks, m_recordsPerBlock, m_recordSize,
                  m_keys, m_keyCount};
    return runQuickSort(view, first, last);
}
