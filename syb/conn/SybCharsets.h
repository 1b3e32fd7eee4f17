// The server's character-set names (those "sp_default_charset" and the
// login's character-set field use) and the code pages they are.
#pragma once

#include <cstddef>
#include <cstdint>

// The IANA code-page number of a server character-set name (ASCII, any
// case), 0 when the driver knows no code page for it.
int32_t sybCodePageOfCharset(const char* name, std::size_t length);
