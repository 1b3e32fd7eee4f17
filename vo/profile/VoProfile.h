// Profile strings: reading and writing keys of "ODBC.INI", "ODBCINST.INI"
// (through the ODBC installer library, bound at run time) and of profile
// files, in the manner of the private-profile calls; the integer readers of
// the installer profiles.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Where a profile lives (voMapProfileW).
enum VoProfileRoute : int {
    // A registry key. There is no registry here: reads find nothing and
    // give the default, writes give the registry's failure results.
    VO_PROFILE_REGISTRY = 0,
    VO_PROFILE_FILE = 1,          // a real profile file
    VO_PROFILE_ODBC_INI = 2,      // "ODBC.INI" through the installer library
    VO_PROFILE_ODBCINST_INI = 3,  // "ODBCINST.INI" through the installer library
};

// Roots of registry key paths.
enum VoRegistryRoot : int {
    VO_HKEY_NONE = 0,
    VO_HKEY_LOCAL_MACHINE = 1,
    VO_HKEY_CURRENT_USER = 2,
};

// Units of a registry key path with its terminator.
constexpr std::size_t VO_PROFILE_KEY_PATH = 261;
// Listings of sections and keys hold at most this many units (bytes in the
// narrow forms), each name followed by a zero, the list by a second zero.
constexpr std::size_t VO_PROFILE_LIST_UNITS = 2048;

// Routes a profile by the last part of its file name (after the last '/'
// or '\'): "ODBC.INI" and "ODBCINST.INI" go to the installer and
// "CONTROL.INI" to the registry, case kept; a leading part of one of these
// names ("ODBC") selects it. Other names are files, or, when allowed,
// registry paths that begin with "HKEY_LOCAL_MACHINE\" or
// "HKEY_CURRENT_USER\". root and keyPath (VO_PROFILE_KEY_PATH units) may be
// null.
int voMapProfileW(VoRegistryRoot* root, char16_t* keyPath, const char16_t* fileName,
                  int allowRegistryPath);
int voMapProfileA(VoRegistryRoot* root, char* keyPath, const char* fileName, int allowRegistryPath);

// Reads a key of a section into the buffer: at most bufferUnits - 1 units,
// always terminated (a pair is never cut), the default when the key is
// missing. A null or empty section lists the section names, a null or empty
// key the key names of the section: each name followed by a zero, the list
// by a second zero; a list that does not fit is cut with its last two units
// zero. Answers the units placed, without the terminator (the last zero of
// a list); bufferUnits - 2 for a list that was cut. A buffer of 0 units is
// left alone; nothing is posted.
std::size_t voGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                       const char16_t* defaultValue, char16_t* buffer,
                                       std::size_t bufferUnits, const char16_t* fileName,
                                       int allowRegistryPath);
// Writes key=value in a section: a null value deletes the key (through the
// installer an empty one stores an empty value), a null or empty key the
// section. Through the installer or a file: nonzero on success. A registry
// route: 0 on success (so a value write fails with 1; a delete finds
// nothing and gives 0).
int voWritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const char16_t* fileName, int allowRegistryPath);
// The same in the bytes of the ANSI code page; lists and the buffer count
// bytes.
std::size_t voGetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::size_t bufferBytes, const char* fileName,
                                       int allowRegistryPath);
int voWritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                 const char* fileName, int allowRegistryPath);

// Loads the installer library once and binds its profile entries; true when
// it is loaded. Tried again on later calls while it fails. Runs under the
// profile lock.
bool voLoadOdbcInstLibrary();
// Frees it (module unload).
void voFreeOdbcInstLibrary();

// Narrow reads of "ODBC.INI" and "ODBCINST.INI" through the installer's
// narrow entry (the default when it is missing) → length.
std::size_t voGetOdbcIniString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::size_t size);
std::size_t voGetOdbcInstIniString(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, std::size_t size);
// Integers of those profiles: the default when the key is absent; leading
// blanks, an optional '-', then decimal digits up to the first other
// character (none give 0).
int32_t voGetOdbcIniInt(const char* section, const char* key, int32_t defaultValue);
int32_t voGetOdbcInstIniInt(const char* section, const char* key, int32_t defaultValue);
// The number rule of those readers on a text read with the default "&": a
// text that starts with '&' gives the default.
int32_t voParseProfileInt(const char* text, int32_t defaultValue);

// Deletes a registry key with everything below it. There is no registry:
// answers 2 (the key was not found).
using VoRegistryKey = void*;
int bosDeleteRegistryTreeW(VoRegistryKey openKey, const char16_t* subkeyName);
int bosDeleteRegistryTreeA(VoRegistryKey openKey, const char* subkeyName);

// 1 when both counted texts have the same length and the same units.
int wcsEqualN(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB);
// 2 when the unit there is a high surrogate, else 1.
std::size_t wcsCharLength(const char16_t* position);
