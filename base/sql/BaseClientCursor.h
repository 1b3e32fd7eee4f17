// The client-side scrollable cursor cache: when the driver has no static
// cursor of its own, the whole result is read once through the driver's
// forward-only fetch into the statement's five work files, and positioning
// and column reads are answered from them.
#pragma once

#include "base/basestmt.h"
#include "vo/containers/VoBitArray.h"

#include <cstdint>

// Work files of the cache, by index into BaseStatement::tempFiles.
enum : uint32_t {
    BASE_CC_VALUES = 0,    // the value bytes of every entry in entry order
    BASE_CC_LENGTHS = 1,   // 4 bytes an entry: length in bytes, -1 for NULL
    BASE_CC_OFFSETS = 2,   // 4 bytes an entry: where the value starts
    BASE_CC_CLASSES = 3,   // 4 bytes an entry: the value class
    BASE_CC_CUTS = 4,      // 1 byte an entry: 1 when cut to the buffer size
};

// Message of the warning on a value cut when it was cached.
constexpr uint32_t BASE_MSG_CACHED_VALUE_CUT = 6096;

class BaseClientCursor {
public:
    BaseClientCursor() = default;
    ~BaseClientCursor();
    BaseClientCursor(const BaseClientCursor&) = delete;
    BaseClientCursor& operator=(const BaseClientCursor&) = delete;

    // A buffer of at least n bytes, kept for the next use; null after
    // posting out of memory.
    uint8_t* buffer(uint32_t n);

    // Rows cached by the last filling; valid only while filled is set.
    SQLULEN rows = 0;
    bool filled = false;
    // Columns of each cached row and the column buffer size in force.
    uint16_t columns = 0;
    uint32_t columnBufferSize = 4096;
    // Where the next value bytes go in the values file.
    uint32_t valuesEnd = 0;

    // Rows this cursor deleted (SQLSetPos SQL_DELETE): they stay deleted
    // for every later fetch and refresh of the cached result.
    VoStatus markDeleted(SQLULEN row);
    bool isDeleted(SQLULEN row) const
    {
        return row >= 1 && row <= UINT32_MAX && m_deleted.test(static_cast<uint32_t>(row - 1));
    }
    void forgetDeletions();

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    VoBitArray m_deleted;
};

// How a column of a SQL type is read and kept: the C type it is read in,
// the value class it is stored in, and whether it is text in the wide
// (2) or application (1) code page, 0 for other data.
struct BaseCacheForm {
    int16_t readCType;
    uint16_t valueClass;
    int textKind;
};
BaseCacheForm baseCacheFormFor(int16_t defaultCType, bool isUnsigned);
