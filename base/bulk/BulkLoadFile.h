// BulkLoadFile: the reader of a bulk data file for loading. It checks the
// configuration file, opens the log and discard files, and delivers the data
// file's values one field at a time in pieces of at most one block, reading
// the file only in blocks of the caller's size.
#pragma once

#include "base/bulk/BulkFormats.h"
#include "vo/VoObject.h"

#include <cstdint>
#include <string>
#include <vector>

class BulkLoadFile {
public:
    BulkLoadFile();
    virtual ~BulkLoadFile();
    BulkLoadFile(const BulkLoadFile&) = delete;
    BulkLoadFile& operator=(const BulkLoadFile&) = delete;

    // Prepares the object for reading. An empty (not null) configFile means
    // no configuration: the system ANSI code page and no columns; null takes
    // the name derived from the data file. A null dataFile opens no data
    // file (the configuration alone). 0 or 1, posted.
    VoStatus openForLoad(const char16_t* dataFile, const char16_t* configFile, const char16_t* logFile,
                         const char16_t* discardFile, uint32_t blockKB);

    // The next value, or its next piece when *more is set on input. value
    // points into the reader's buffers until the next call; length is in
    // bytes. On output *more is 1 when the value continues, *isNull 1 for
    // NULL, *codePage the value's code page (0: raw bytes). At the end of
    // the data value is null. 0 or 1 (6124, 6169 or a file error posted).
    virtual VoStatus readField(const uint8_t** value, uint32_t* length, int* more, int* isNull, int32_t* codePage);

    // Passes over n rows, counted as skipped.
    VoStatus skipRows(uint32_t n);
    // Passes over the rest of the current row (nothing when the last value
    // ended it); more is the caller's pending piece flag.
    VoStatus skipThroughRowEnd(int more);
    // Appends the data file's bytes [from, to) to the discard file; nothing
    // without one. The read position is kept.
    VoStatus copyRangeToDiscardFile(uint64_t from, uint64_t to);
    VoStatus writeLoadTotals(int64_t rowsRead, int64_t rowsLoaded);
    VoStatus closeFiles();

    // The state a caller reads.
    uint32_t fieldIndex = 0;       // 1-based field of the value last delivered
    uint32_t columnCount = 0;      // configured columns (the load may set it)
    uint32_t serverColumnCount = 65535;
    uint32_t rowsCounted = 0;      // rows whose first value was delivered
    uint32_t rowsSkipped = 0;
    int quoted = 0;                // the value last delivered was quoted
    bool rowEnded = false;         // the value last delivered ended its row
    bool atEnd = false;            // the data has ended
    uint64_t rowStart = 0;         // byte offset of the current row's start
    uint64_t nextRowStart = 0;     // byte offset just past the last line end
    int32_t codePage = 0;          // the data file's
    bool wide = false;             // UTF-16 data
    uint32_t logFile = 0;
    uint32_t discardFile = 0;
    BulkConfiguration config;
    const std::u16string& dataFileName() const { return m_dataName; }

protected:
    // The column record of a field number; null beyond the configuration.
    const BulkColumnRecord* columnOf(uint32_t field) const;

private:
    // Units of the window: one byte, or one UTF-16 unit.
    uint32_t unitAt(uint32_t i) const;
    uint32_t unitBytes() const { return wide ? 2u : 1u; }
    uint64_t byteOffsetOf(uint32_t i) const { return (m_windowStart + i) * unitBytes(); }
    // At least n units from the position in the window, or all that is
    // left; the window slides by whole blocks. 0 or 1.
    VoStatus ensure(uint32_t n);
    VoStatus readBlockInto(uint32_t at);
    VoStatus firstRead();
    VoStatus dataFault(uint32_t at);
    // Blanks, tabs and comments; line ends too where a row begins. 0 or 1.
    VoStatus skipFiller(bool rowBegins, bool* sawLineEnd);
    // After a value: blanks or tabs, then a comma, a line end or the end.
    VoStatus finishField();
    VoStatus readQuoted(const uint8_t** value, uint32_t* length, int* more);
    VoStatus readUnquoted(const uint8_t** value, uint32_t* length, int* more, bool first);
    VoStatus openSideFile(uint32_t nameAt, uint32_t nameUnits);
    VoStatus readSidePiece(const uint8_t** value, uint32_t* length, int* more);
    bool matchesAt(uint32_t at, const char* upper, const char* lower, uint32_t n) const;

    std::u16string m_dataName;
    uint32_t m_dataFile = 0;
    uint32_t m_sideFile = 0;
    uint32_t m_blockBytes = 0;
    uint32_t m_blockUnits = 0;
    // Two blocks of the file back to back; m_windowStart is the unit offset
    // of the first, always a whole block.
    std::vector<uint8_t> m_window;
    uint32_t m_windowUnits = 0;
    uint64_t m_windowStart = 0;
    uint32_t m_position = 0;
    uint64_t m_fileOffset = 0;
    bool m_fileEnded = false;
    bool m_started = false;
    bool m_skipping = false;
    // A value is being delivered in pieces: 1 quoted, 2 unquoted, 3 side file.
    int m_pieceKind = 0;
    std::vector<uint8_t> m_unescape;
    std::vector<uint8_t> m_side;
    int32_t m_sideCodePage = 0;
    uint32_t m_sideHeld = 0;
    bool m_fromSide = false;
};
