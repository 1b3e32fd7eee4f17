// Shared pieces of the fuzz targets: the resource library beside the
// program (so posted errors are formatted as the driver formats them) and
// the reading of every error an input posted.
#pragma once

#include "vo/VoError.h"

#include <cstddef>
#include <cstdint>

// Formats every error and warning of the list (the message templates with
// their parameters are part of what an input reaches) and clears it.
void fuzzDrainErrors(VoErrorList& list);

// Aborts with the text when a property of the reader does not hold, so the
// fuzzer keeps the input that broke it.
[[noreturn]] void fuzzFail(const char* what);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
