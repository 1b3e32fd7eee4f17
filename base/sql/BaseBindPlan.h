// The bind plan of a block fetch: what the fetch needs of each bound column,
// made once for a binding and a result and kept until either changes, so
// that the rows of a rowset are filled without walking the descriptor
// records, building an output string per value or stepping the records'
// pointers row by row.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

class BaseDescriptor;

// One bound column.
struct BaseBindPlanColumn {
    // Row 0 of the column's arrays, the bind offset applied. indicator is
    // null when it is the length cell (or not bound).
    char* data = nullptr;
    SQLLEN* length = nullptr;
    SQLLEN* indicator = nullptr;
    // Bytes one row moves the data and the length and indicator cells.
    SQLLEN dataStep = 0;
    SQLLEN cellStep = 0;
    // The buffer length the conversions see (whole UTF-16 units for wide
    // text).
    SQLLEN bufferLength = 0;
    uint16_t column = 0;
    int16_t cType = 0;
    int8_t terminatorWidth = 1;
    // The driver's routine for the column's server type and C type; 0 is
    // the general conversion, which every value may also fall back to.
    uint8_t writer = 0;
    // What the driver's routine reads of the column's description.
    int16_t scale = 0;
    uint32_t padTo = 0;
};

struct BaseBindPlan {
    BaseBindPlanColumn* columns = nullptr;   // owned; grown, never shrunk
    uint16_t count = 0;
    uint16_t capacity = 0;
    bool valid = false;
    // What the plan was made for: any change makes it again.
    const BaseDescriptor* ard = nullptr;
    uint32_t ardGeneration = 0;
    SQLULEN bindType = 0;
    SQLULEN arraySize = 0;
    SQLLEN* offsetPtr = nullptr;
    SQLLEN offset = 0;
    uint32_t resultGeneration = 0;
    uint16_t lastBound = 0;
    int32_t wideCodePage = 0;
    // The driver's settings its routines depend on (code pages, flags).
    uint64_t driverKey = 0;
};
