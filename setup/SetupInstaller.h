// The ODBC installer's data-source calls, bound at run time from
// libodbcinst. A call whose library or entry cannot be bound counts as
// having returned FALSE (or 0).
#pragma once

#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>

bool setupValidDsn(const char16_t* name);
bool setupWriteDsnToIni(const char16_t* name, const char16_t* driver);
bool setupRemoveDsnFromIni(const char16_t* name);
// Whether odbc.ini holds a data source of that name (a section with keys).
bool setupDataSourceExists(const char16_t* name);
// Hands a reason for a refused request to the installer, which answers it
// through SQLInstallerError (code: an ODBC_ERROR_... value).
void setupPostInstallerError(uint32_t code, const char16_t* text);
bool setupWriteProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                             const char16_t* file);
// The whole value of a key (the buffer grows until nothing is cut); the
// default when the key is missing. Answers the units read (0 when the
// installer gave nothing).
std::size_t setupGetProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  VoStringW& out, const char16_t* file);
// The installer's translator dialog: name and DLL buffers hold the current
// choice and get the new one; lengths in and out. FALSE when cancelled or
// not available.
bool setupGetTranslator(void* window, char16_t* name, uint16_t nameMax, uint16_t* nameLength, char16_t* dll,
                        uint16_t dllMax, uint16_t* dllLength, uint32_t* option);
