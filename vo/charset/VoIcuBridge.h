// The owned strings' one way into the character-set layer: conversion of
// narrow text to UTF-16 through an open converter or one opened for a
// code-page number.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

struct UConverter;

enum VoBridgeResult : int {
    VO_BRIDGE_OK = 0,      // *written units are in the target (no terminator)
    VO_BRIDGE_FAILED = 1,  // the failure has been posted
    VO_BRIDGE_SHORT = 2,   // target too small: *written is the units needed
};

// Converts count bytes through converter, or, when it is null, through a
// converter opened (and closed again) for codePage; a number without a
// converter posts 2739 with the number, other failures their conversion
// diagnostics.
VoBridgeResult voBridgeToUnicode(UConverter* converter, int32_t codePage, const char* bytes,
                                 std::size_t count, char16_t* target, std::size_t capacity,
                                 std::size_t* written);
