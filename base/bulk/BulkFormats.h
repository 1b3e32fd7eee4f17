// The bulk transfer files' shared contract: the column type names and their
// attribute groups, the configuration file that describes a data file, and
// the lines of the bulk log.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VoErrorList;

// Message numbers of the bulk files.
enum : uint16_t {
    BULK_MSG_DATA_SYNTAX = 6124,       // offset, data file name
    BULK_MSG_CONFIG_STRUCTURE = 6138,  // position in the file
    BULK_MSG_CONFIG_TYPE = 6140,       // value, column
    BULK_MSG_CONFIG_CODEPAGE = 6143,   // value, "file" or column
    BULK_MSG_CONFIG_IGNORED = 6144,    // attribute, column (warning)
    BULK_MSG_CONFIG_MISSING = 6145,    // attribute, column
    BULK_MSG_CONFIG_TWICE = 6146,      // attribute, column
    BULK_MSG_CONFIG_LENGTH_PRECISION = 6147,
    BULK_MSG_CONFIG_NULLABLE = 6148,   // value, "nullable", column
    BULK_MSG_LOAD_WARNINGS = 6166,
    BULK_MSG_LOAD_ERRORS = 6167,
    BULK_MSG_BYTE_ORDER_MARK = 6169,
    BULK_MSG_ROW_SHORT = 6132,
    BULK_MSG_SEEK = 30041,
    BULK_MSG_BAD_TABLE_NAME = 6182,
    BULK_MSG_SIDE_NOT_REGULAR = 6185,  // side file name
    BULK_MSG_TOO_MANY_COLUMNS = 6186,  // table name, its columns, the limit
    BULK_MSG_EXPORT_CODEPAGE = 6187,   // code page
    BULK_MSG_ROW_TOO_LONG = 6188,      // the row's bytes, the limit
};

// Which column attributes a type takes.
enum class BulkGroup : uint8_t { Character, LongCharacter, ByteString, LongByteString, Decimal, Fraction, Other };

struct BulkTypeRow {
    const char* name;
    int32_t code;
    BulkGroup group;
};

// The type of a name (matched in either case, character by character), or
// null when none.
const BulkTypeRow* bulkTypeByName(const char16_t* name, std::size_t length);
// The row the writer uses for a bulk type code; null for an unknown code.
const BulkTypeRow* bulkTypeByCode(int32_t code);
// 1 when every one of the n bytes of text equals the byte at the same
// position in upper or in lower.
int matchesEitherCase(const char* text, const char* upper, const char* lower, std::size_t n);
// A configuration code-page name as a number: the character-set names, and
// "IANA<n>" as the export writes for a code page without one; VO_CP_UNKNOWN
// when it names none.
int32_t bulkCodePageFromName(const char16_t* name, std::size_t length);

// One configured column.
struct BulkColumnRecord {
    std::u16string name;
    int32_t typeCode = 0;
    BulkGroup group = BulkGroup::Other;
    uint32_t length = 0;
    int32_t scale = 0;
    std::u16string sourceCodePageText;
    int32_t sourceCodePage = 0;
    std::u16string sideCodePageText;
    int32_t sideCodePage = 0;
    int32_t nullable = 2;
    uint32_t ordinal = 0;
};

// A read configuration file.
struct BulkConfiguration {
    std::u16string codePageText;
    int32_t codePage = 0;
    bool swapBytes = false;
    std::vector<BulkColumnRecord> columns;
};

// Reads and checks a configuration file; every column fault is posted
// before it answers VO_FAIL.
VoStatus bulkReadConfiguration(const char16_t* fileName, BulkConfiguration& out);
// The same over a document in memory (the fuzz target's way in).
VoStatus bulkReadConfigurationText(const char* text, std::size_t length, BulkConfiguration& out);
// The configuration name belonging to a data file: its name less a trailing
// ".csv" (any case, names longer than four characters) plus ".xml".
std::u16string bulkDefaultConfigName(const char16_t* dataFile);

// -- The bulk log.
// "/*-----Load Started: YYYY-MM-DD hh:mm:ss------------------------------*/"
// and CR LF into buffer (at least 80 bytes); its length. Written to the
// file when logFile is not 0.
VoStatus writeBulkLogHeader(uint32_t logFile, char* buffer, uint32_t* length, int isLoad);
// The row diagnostics from firstIndex on; write failures are ignored.
void writeBulkRowErrors(uint32_t logFile, uint32_t firstIndex, VoErrorList* list);
// The three totals lines; VO_FAIL as soon as a write fails.
VoStatus writeBulkLogTotals(uint32_t logFile, int64_t rowsRead, int64_t rowsDone, int isLoad);

// Whether a table name is one identifier, or two or three joined by dots
// (the middle one may be empty), each plain or in double quotes or
// brackets; only such a name goes into the statements the bulk operations
// write.
bool bulkIsValidTableName(const char16_t* name, uint32_t length);
