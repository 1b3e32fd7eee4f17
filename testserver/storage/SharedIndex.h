// The storage file's write-ahead log index kept in this process's memory
// for all of its storage connections (SharedIndex.cpp).
#pragma once

#include <string>

namespace ts {

// Makes the storage engine's default file system one whose files keep
// their log index here; false (the engine's own kept) when it cannot.
// Called once, after the engine's configuration and before any open.
bool useSharedIndex();
// Claims a storage file for this process to its end; false when another
// process has it open.
bool holdStorageFile(const std::string& path);

} // namespace ts
