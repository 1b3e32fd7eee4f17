// Process-wide state of the driver module set when it is loaded, the static
// locks of the framework, and the load and unload steps (the module's
// constructor and destructor).
#pragma once

#include "vo/os/VoThread.h"

// The profile in which data-source sections are read.
extern const char* const g_baseProfileName;

// True between the module's load and unload steps.
bool baseDllAttached();

// The load and unload steps; the module runs them itself, tests may call
// them to repeat a load within one process image.
void baseDllAttach();
void baseDllDetach();

// Appends "--- " and the current local time (asctime form, ending in a
// newline) to the file that VO_ASSERTS_FILE names, when it names one.
void baseWriteAssertsLoadLine();

// Static locks made before the module's load step: the environment count
// and lock table, and the one-time widening of the message prefix.
VoCriticalSection& baseEnvironmentLock();
VoCriticalSection& baseMessagePrefixLock();
