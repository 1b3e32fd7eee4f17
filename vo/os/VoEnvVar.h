// Environment variables read into the caller's buffer, narrow and UTF-16.
#pragma once

#include <cstddef>

// The value of a variable in a buffer of size bytes (units for the UTF-16
// form, read as UTF-8), whose first unit is set to 0 first. The buffer is
// handed back when the variable is set, not empty and fits with its
// terminator; otherwise null.
char* bosGetEnvA(const char* name, char* buffer, std::size_t size);
char16_t* bosGetEnvW(const char16_t* name, char16_t* buffer, std::size_t size);
