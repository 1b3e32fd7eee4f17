// The framework's access to the companion resource library libwdaseR.so
// found beside the driver module: counted references, texts by number, and
// the module's own file name.
#pragma once

#include "vo/VoObject.h"

// Takes one reference to the resource library, loading it on the first;
// VO_FAIL when it cannot be loaded (no reference is then held).
VoStatus baseResourceAcquire();
// Gives one reference back; at 0 the library is freed.
void baseResourceRelease();
// Text of resource string `number` into buffer (units with terminator);
// units copied, 0 and an empty buffer when missing or not loaded.
int baseResourceString(unsigned number, char16_t* buffer, int units);
// Path of the file that holds the driver module.
const char* baseModulePath();
// Names the driver file whose companion library is looked for, in place of
// the module's own (programs that link the framework statically).
void baseResourceSetModulePath(const char* driverPath);
