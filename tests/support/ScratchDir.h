// A scratch directory for a test program's files (server logs, data and
// side files, ini files): made once per process under $TMPDIR (or /tmp)
// and removed with everything in it when the process exits, so repeated
// runs of the suite leave nothing behind.
#pragma once

#include <string>

namespace testsupport {

// The process's scratch directory for this prefix ("wdase-bulk" gives
// /tmp/wdase-bulk-XXXXXX); the same path on every call. A prefix that ends
// in '_' takes the random part right after it ("wdasexa_" gives
// /tmp/wdasexa_XXXXXX), for paths that must hold no '-' (an option's value
// in a text of dash-led options).
std::string scratchDirectory(const char* prefix);

// A file's path in that directory.
std::string scratchPath(const char* prefix, const std::string& name);

} // namespace testsupport
