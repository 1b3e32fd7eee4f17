// File layer: opening, reading, writing, seeking and deleting files through
// handles (descriptor + 1), paths, file kind, size and date, local time.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class VoError;

// Open flags of bosOpenFileA / bosOpenFileW.
enum : uint32_t {
    BOS_CREATE = 0x1,              // new or truncated file, read and write
    BOS_READWRITE = 0x2,           // open: read and write (else read only)
    BOS_CREATE_MISSING = 0x4,      // open: create the file when missing
    BOS_SEARCH_PATH = 0x10,        // open: try each folder of PATH
    BOS_EXCLUSIVE = 0x20,          // create: fail when the file exists
    BOS_TEMP_NAME = 0x40,          // generate a temporary name first
    BOS_TEMP_OTHER_DRIVE = 0x80,   // as BOS_TEMP_NAME (no drives here)
    BOS_DENY_WRITE = 0x800,        // sharing modes: accepted, not enforced
    BOS_DENY_ALL = 0x1000,
    BOS_APPEND = 0x4000,           // open: append
    BOS_PLAIN_OPEN = 0x20000000,   // a file created this way is read-only
    BOS_DELETE_ON_CLOSE = 0x40000000,
};

// Both offset halves at this value: the current position (no seek).
constexpr uint32_t BOS_CURRENT = 0xFFFFFFFFu;
inline uint32_t bosOffsetLow(uint64_t offset) { return static_cast<uint32_t>(offset); }
inline uint32_t bosOffsetHigh(uint64_t offset) { return static_cast<uint32_t>(offset >> 32); }

// Characters a name buffer must hold for a generated temporary name, and
// the file names and paths the layer builds.
constexpr std::size_t BOS_MAX_PATH = 260;
// Working buffers for names handed to the system (bytes or units).
constexpr std::size_t BOS_MAX_NAME = 4096;

// Kinds of bosFileKindA / bosFileKindW.
enum : int { BOS_KIND_MISSING = 0, BOS_KIND_FILE = 1, BOS_KIND_FOLDER = 2, BOS_KIND_READONLY = 4 };

// Posts the error of a runtime error number (errno), with the file name
// where the message takes one; a null name is taken as empty text.
VoError* bosPostFileErrorA(int error, const char* name);
VoError* bosPostFileErrorW(int error, const char16_t* name);

// A UTF-16 name in the bytes the system takes (the ANSI code page, no
// character substituted); VO_FAIL, posted, when it has no such form or does
// not fit capacity bytes.
VoStatus bosToSystemName(const char16_t* name, char* out, std::size_t capacity);

// Opens or creates a file; the handle is 0 on failure. With BOS_TEMP_NAME
// the name buffer (at least BOS_MAX_PATH characters) receives the name.
VoStatus bosOpenFileA(char* name, uint32_t flags, uint32_t* handle);
VoStatus bosOpenFileW(char16_t* name, uint32_t flags, uint32_t* handle);

VoStatus bosReadFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                     void* buffer, uint32_t count, uint32_t* bytesRead);
// Writes in chunks of at most 65534 bytes.
VoStatus bosWriteFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                      const void* buffer, uint32_t count);
// Writes UTF-16 text as UTF-8 (utf8 nonzero) or in the ANSI code page.
VoStatus bosWriteTextW(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                       const char16_t* text, uint32_t units, int utf8);
// New position, or -1 on failure (nothing posted). Origin 0 start,
// 1 current, 2 end.
int64_t bosSeekFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh, int origin);
// Nonzero on success; nothing posted.
int bosFlushFile(uint32_t handle);
// Handle 0 gives VO_OK.
VoStatus bosCloseFile(uint32_t handle);

// A missing file counts as deleted.
VoStatus bosDeleteFileA(const char* name);
VoStatus bosDeleteFileW(const char16_t* name);
VoStatus bosRenameFile(const char16_t* oldName, const char16_t* newName);
VoStatus bosTruncateFileA(const char* name, uint64_t length);

// 1 for an existing file that is not a folder; nothing posted.
int bosFileExistsA(const char* name);
int bosFileExistsW(const char16_t* name);
int bosFileKindA(const char* name);
int bosFileKindW(const char16_t* name);
// The first file matching the name (which may be a pattern): its 64-bit
// size and last-write date as "MM/DD/YYYY" (at least 11 characters; the W
// form up to 64 units). VO_FAIL (1509 posted) when nothing matches.
VoStatus bosGetFileSizeDateA(const char* name, char* dateText, uint64_t* size);
VoStatus bosGetFileSizeDateW(const char16_t* name, char16_t* dateText, uint64_t* size);

// Makes a path absolute in place and folds each "/../" with the folder
// before it. The buffer holds capacity characters; VO_FAIL (1512) when the
// result would not fit. oemUpper has no meaning here.
VoStatus bosFullPathA(char* path, int oemUpper, std::size_t capacity = BOS_MAX_PATH);
VoStatus bosFullPathW(char16_t* path, std::size_t capacity = BOS_MAX_PATH);
// Joins folder and file name (an absolute file name ignores the folder),
// trims trailing blanks and a lone trailing ".", adds "." and the default
// extension to a file part without a dot, and makes the result absolute.
// The output holds BOS_MAX_PATH units.
VoStatus bosMakePath(char16_t* path, const char16_t* folder, const char16_t* fileName,
                     const char16_t* defaultExtension);
// Copies a name into a working buffer of BOS_MAX_NAME characters. Names are
// case-sensitive here, so upperCase changes nothing.
VoStatus bosPrepareFileNameA(const char* name, char* buffer, int upperCase);
VoStatus bosPrepareFileNameW(const char16_t* name, char16_t* buffer, int upperCase);

// The current directory into a buffer of BOS_MAX_PATH characters; its
// length, 0 (and an empty text) on failure. Nothing posted.
std::size_t bosGetCurrentDirA(int ignored, char* buffer);
std::size_t bosGetCurrentDirW(int ignored, char16_t* buffer);
// The same, with a '/' appended when asked and missing.
std::size_t bosGetCurrentFolderA(char* buffer, int addSeparator);
// Day, month, year, hour, minute, second, millisecond.
void bosGetLocalTime(uint16_t out[7]);

// Appends one unit and a terminator.
void wcsAppendChar(char16_t* text, char16_t unit);
// 1 when the two texts are equal.
int strEquals(const char* a, const char* b);
// Upper case of a lower-case ASCII letter; other characters unchanged.
char strToUpperChar(char c);
