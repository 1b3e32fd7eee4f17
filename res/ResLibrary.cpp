// Lookup functions exported by the resource library over its generated table.
#include "res/ResTable.h"
#include "res/wdaseR.h"

// Serves strings by number from a sorted, generated table through C functions that share one
// binary search. Returned pointers lead into the constant pool, so a caller must not free them.
#define RES_EXPORT __attribute__((visibility("default")))

namespace {

const ResEntry* findEntry(unsigned number)
{
    return resFindEntry(g_resEntries, g_resEntryCount, number);
}

} // namespace

extern "C" {

RES_EXPORT int wdaseResApiVersion(void)
{
    return WDASE_RES_API_VERSION;
}

RES_EXPORT const char16_t* wdaseResText(unsigned number, size_t* units)
{
    const ResEntry* e = findEntry(number);
    if (units != nullptr)
        *units = e != nullptr ? e->length : 0;
    return e != nullptr ? g_resPool + e->offset : nullptr;
}

RES_EXPORT int wdaseResLoadString(unsigned number, char16_t* buffer, int bufferUnits)
{
    if (buffer == nullptr || bufferUnits <= 0)
        return 0;
    buffer[0] = 0;
    const ResEntry* e = findEntry(number);
    if (e == nullptr)
        return 0;
    unsigned n = e->length;
    // One unit is kept for the terminator: a text of 9 units in a buffer of 5 is cut to 4 units
    // and the zero.
    if (n > static_cast<unsigned>(bufferUnits - 1))
        n = static_cast<unsigned>(bufferUnits - 1);
    const char16_t* text = g_resPool + e->offset;
    for (unsigned i = 0; i < n; ++i)
        buffer[i] = text[i];
    buffer[n] = 0;
    return static_cast<int>(n);
}

RES_EXPORT const char16_t* wdaseResSqlState(unsigned id)
{
    // Messages share the table with the SQLSTATE strings, so the range is checked first: 149 gives
    // null, 148 is looked up.
    if (id >= WDASE_FIRST_MESSAGE_ID)
        return nullptr;
    return wdaseResText(id, nullptr);
}

} // extern "C"
