// CRC-32 (reflected, polynomial 0xEDB88320) without the usual inversions:
// used as the hash of statements and pooled connections.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a running value over count bytes; start with 0.
uint32_t voCrc32(uint32_t initial, const void* bytes, std::size_t count);
