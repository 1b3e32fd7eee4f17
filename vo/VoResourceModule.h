// The companion resource library (the driver's file name with "R" before its
// extension, found beside the driver): loading with a reference count, the
// process-wide instance, and message texts read from it by number.
#pragma once

#include "vo/os/VoLibrary.h"

#include <cstddef>
#include <cstdint>

// Units of the buffer that winLoadResourceStringW fills, terminator included.
constexpr std::size_t VO_RESOURCE_STRING_UNITS = 512;

// Loads the companion of a driver module: its file name from the last '.'
// becomes "R" and the extension (with dropLastChar the character before the
// dot goes too), first from the driver's folder, then by bare name through
// the system's search order. A count above 0 is only incremented. 0, or 1
// when the path cannot be read, has no dot or neither load works. Nothing is
// posted.
int voLoadResourceModule(VoModule driverModule, int dropLastChar, VoModule* handle,
                         int32_t* referenceCount);
// The same for a driver file given by its path.
int voLoadResourceModuleFromPath(const char* driverPath, int dropLastChar, VoModule* handle,
                                 int32_t* referenceCount);
// Takes one reference back; at 0 the library is freed and the handle cleared.
// Nothing without a handle or a reference. Always 0.
int voFreeResourceModule(VoModule* handle, int32_t* referenceCount);

// The process-wide resource library: one counted holder more or less. The
// library is loaded on the first question for a text, for the module or
// whether it is loaded while there are holders, and freed with the last
// holder; a library that is missing gives the built-in texts below. voTaskInit answers 1;
// voTaskAcquire answers whether this holder was taken (always, now that
// nothing is loaded there), so that only a holder gives it back with
// voTaskTerm.
int voTaskInit();
VoStatus voTaskAcquire();
void voTaskTerm();
// Whether the process-wide library is loaded, and its reference count.
bool voResourceLoaded();
int32_t voResourceReferences();
// Its module: the library once loaded, else this library's own module.
VoModule voResourceModule();
// Names the driver file whose companion is looked for, in place of this
// library's own module (programs that link the framework statically).
// Null or "" restores the module's own file.
void voSetResourceDriverPath(const char* driverPath);

// Text number id of a resource library module into a buffer of units
// (terminator included); the units loaded, 0 and an empty buffer when the
// module lacks it or is not a resource library.
std::size_t winLoadStringW(VoModule module, uint32_t id, char16_t* buffer, std::size_t units);
// Text number id of the process-wide resource library, the same way. When
// the library cannot be loaded, the SQLSTATE strings and the framework's
// default texts come from a copy built into the runtime, and any other
// message the library has as a short note naming it and the missing file.
std::size_t voResourceStringW(uint32_t id, char16_t* buffer, std::size_t units);
// Message text id into a buffer of VO_RESOURCE_STRING_UNITS units.
std::size_t winLoadResourceStringW(char16_t* buffer, uint32_t id);
// The same in the ANSI code page into a buffer of VO_RESOURCE_STRING_UNITS
// bytes; empty when missing. A text that does not fit is cut at a character.
std::size_t winLoadResourceStringA(char* buffer, uint32_t id);
