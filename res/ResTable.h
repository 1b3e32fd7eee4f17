// Layout of the generated string table of the resource library: entries
// sorted by number, each pointing at zero-terminated UTF-16 units in a pool.
#pragma once

struct ResEntry {
    unsigned number;
    unsigned offset;
    unsigned length;
};

// The entry of `number` in a table sorted by number, or null.
inline const ResEntry* resFindEntry(const ResEntry* entries, unsigned count, unsigned number)
{
    unsigned lo = 0;
    unsigned hi = count;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (entries[mid].number < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && entries[lo].number == number ? &entries[lo] : nullptr;
}

extern const char16_t g_resPool[];
extern const ResEntry g_resEntries[];
extern const unsigned g_resEntryCount;

// The same layout for the SQLSTATE strings and the framework's default
// texts that the runtime carries itself, for when the library is missing.
extern const char16_t g_fallbackPool[];
extern const ResEntry g_fallbackEntries[];
extern const unsigned g_fallbackEntryCount;
