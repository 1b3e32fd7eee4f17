// Code-page numbers (IANA MIBenum, private numbers from 2000000000), their
// name tables, and the application code page of a connection.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Code pages with a fixed role. A negative number names the same code page
// as its absolute value, marked as text whose bytes may not be read as ASCII.
constexpr int32_t VO_CP_US_ASCII = 3;
constexpr int32_t VO_CP_ISO_8859_1 = 4;
constexpr int32_t VO_CP_UTF8 = 106;
constexpr int32_t VO_CP_UTF16BE = 1013;
constexpr int32_t VO_CP_UTF16LE = 1014;
constexpr int32_t VO_CP_UTF16 = 1015;        // handled as UTF-16LE
constexpr int32_t VO_CP_WINDOWS_1252 = 2252;
// What the name lookups give for a name the tables lack.
constexpr int32_t VO_CP_UNKNOWN = 2000000000;
// No mapping (0x80000000).
constexpr int32_t VO_CP_NONE = INT32_MIN;

// Rows of the lookup tables; every table is sorted by its first column.
struct VoCodePageNameRow {
    int32_t number;
    const char* name;
};
struct VoNameCodePageRow {
    const char* name;
    int32_t number;
};
struct VoCodePageNumberRow {
    int32_t key;
    int32_t number;
};

// A table and its row count.
template <typename Row>
struct VoCodePageTable {
    const Row* rows;
    std::size_t count;
};

// The tables. Names tables compare names with A-Z folded to lower case.
VoCodePageTable<VoCodePageNameRow> voConverterNameTable();   // number -> converter name
VoCodePageTable<VoCodePageNameRow> voPreferredNameTable();   // number -> preferred name
VoCodePageTable<VoNameCodePageRow> voPreferredNumberTable(); // preferred name -> number
VoCodePageTable<VoNameCodePageRow> voConverterNumberTable(); // converter name -> number
VoCodePageTable<VoCodePageNumberRow> voAppCodePageTable();   // AppCodePage -> number
VoCodePageTable<VoCodePageNumberRow> voWindowsCodePageTable(); // Windows -> number
// Further names the Unicode library knows for a few numbers whose table
// names it cannot open (tried after the preferred name).
VoCodePageTable<VoCodePageNameRow> voConverterAliasTable();

// The three binary searches; absent gives null, VO_CP_UNKNOWN and VO_CP_NONE.
const char* voLookupNumberToName(const VoCodePageNameRow* rows, std::size_t count,
                                 int32_t number);
int32_t voLookupNameToNumber(const VoNameCodePageRow* rows, std::size_t count,
                             const char* name);
int32_t voLookupNumberToNumber(const VoCodePageNumberRow* rows, std::size_t count,
                               int32_t key);

// Compares with A-Z folded to a-z and every other byte as it is: <0, 0, >0.
int strCompareAsciiNoCase(const char* a, const char* b);

// Converter name of a number (empty for VO_CP_UNKNOWN), null when none.
const char* voCodePageConverterName(int32_t codePage);
// Preferred name, else the converter name, else null.
const char* voCodePageIcuName(int32_t codePage);
// Unicode-library alias of a number, null when none.
const char* voCodePageAliasName(int32_t codePage);
// Number of a preferred or converter name; VO_CP_UNKNOWN when neither.
int32_t voCodePageFromName(const char* name);
// Windows code page to number; VO_CP_NONE when none.
int32_t voCodePageFromWindows(int32_t windowsCodePage);
// AppCodePage value to number; VO_CP_NONE when none.
int32_t voCodePageFromAppCodePage(int32_t value);

// ---------------------------------------------------------------------------
// The application code page.

// Reads an integer key of a section of one installer profile, giving
// defaultValue when the key is absent. The profile layer installs the real
// readers; until then both read nothing.
using VoProfileIntReader = int32_t (*)(const char* section, const char* key,
                                       int32_t defaultValue);
// Null restores the reader that finds nothing.
void voSetProfileIntReaders(VoProfileIntReader odbcIni, VoProfileIntReader odbcInstIni);

// From the keys IANAAppCodePage/IACP (a number as it stands) and
// AppCodePage/ACP (mapped through the AppCodePage table) of a UTF-16
// connection string of length units (negative: NUL-terminated). The first
// IANA key with a value decides at once; an AppCodePage key holds until a
// later key replaces it. Without any, the profiles of the data source named
// by the string's first DSN key decide. That name (null when none or when it
// could not be copied) goes to *dataSourceName for voFreeDsnName, when the
// pointer is given.
int32_t voAppCodePageFromConnectString(const char16_t* connectString, std::ptrdiff_t length,
                                       char16_t** dataSourceName);
void voFreeDsnName(char16_t* dataSourceName);
// From the data source's section of "ODBC.INI" (when a name is given), the
// "ODBC" section of "ODBC.INI", the "ODBC" section of "ODBCINST.INI", and at
// last the process's ANSI code page (windows-1252 when that has no number).
int32_t voAppCodePageFromProfiles(const char* dataSourceName);
