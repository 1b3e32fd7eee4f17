// The companion resource library libwdaseR.so found beside the driver
// module, reference-counted, and the module's own file name.
#pragma once

#include "vo/VoObject.h"

// Loads the resource library on the first call; each call counts once.
VoStatus baseResourceAcquire();
void baseResourceRelease();
// Text of resource string `number` into buffer (units with terminator);
// units copied, 0 and an empty buffer when missing or not loaded.
int baseResourceString(unsigned number, char16_t* buffer, int units);
// Path of the file that holds the driver module.
const char* baseModulePath();
// Names the driver file whose companion library is looked for, in place of
// the module's own (programs that link the framework statically).
void baseResourceSetModulePath(const char* driverPath);
