// Array of objects kept in compare order, or appended and sorted on demand.
#include "vo/containers/VoSortedArray.h"
#include "vo/containers/VoSort.h"

// Keeps an array of objects in compare order by placing each new element through a binary search.
// insert takes a position from search, moves past equal elements with endOfRun and puts the
// element there. Append mode skips that work, so search and removeDuplicates then need a sort
// first.
VoSortedArray::VoSortedArray() = default;

VoSortedArray::~VoSortedArray() = default;

VoStatus VoSortedArray::insert(VoObject* element)
{
    if (appendMode() || m_count == 0)
        return append(element);
    uint32_t index = 0;
    // search may stop anywhere inside a run of equals, so the run's end is looked up to keep
    // equals in insertion order.
    if (search(element, &index))
        index = endOfRun(index) + 1;
    return insertAt(element, index);
}

bool VoSortedArray::search(const VoObject* element, uint32_t* index) const
{
    *index = 0;
    if (m_count == 0 || element->compare(objectAt(0)) < 0)
        return false;
    int64_t lo = 0;
    int64_t hi = int64_t{m_count} - 1;
    int64_t mid = 0;
    int16_t c = 0;
    // The last probe fixes the insertion point: 25 among 10, 20, 30 probes 20, then 30, and ends
    // with c < 0 and mid 2, giving index 2.
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        c = element->compare(objectAt(static_cast<uint32_t>(mid)));
        if (c == 0) {
            *index = static_cast<uint32_t>(mid);
            return true;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    *index = static_cast<uint32_t>(c < 0 ? mid : mid + 1);
    return false;
}

uint32_t VoSortedArray::endOfRun(uint32_t index) const
{
    if (index >= m_count)
        return index;
    const VoObject* element = objectAt(index);
    while (index + 1 < m_count && element->compare(objectAt(index + 1)) == 0)
        ++index;
    return index;
}

VoStatus VoSortedArray::sort()
{
    if (m_count < 2)
        return VO_OK;
    VoSort sorter(sizeof(VoObject*));
    if (sorter.addKey(VO_SORT_OBJECT, 0, sizeof(VoObject*)) != VO_OK)
        return VO_FAIL;
    sorter.setRecords(m_count, m_buffer);
    return sorter.sort();
}

void VoSortedArray::removeDuplicates()
{
    uint32_t i = 1;
    while (i < m_count) {
        VoObject* before = objectAt(i - 1);
        VoObject* element = objectAt(i);
        // After a removal i stays, since the next element now has that index.
        if (before != nullptr && element != nullptr && before->compare(element) == 0)
            removeAndDeleteAt(i);
        else
            ++i;
    }
}
