// Layout of the generated string table of the resource library: entries
// sorted by number, each pointing at zero-terminated UTF-16 units in a pool.
#pragma once

struct ResEntry {
    unsigned number;
    unsigned offset;
    unsigned length;
};

extern const char16_t g_resPool[];
extern const ResEntry g_resEntries[];
extern const unsigned g_resEntryCount;
