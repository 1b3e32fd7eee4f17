#include "tests/support/ScratchDir.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace testsupport {

namespace {

std::mutex& scratchLock()
{
    static std::mutex m;
    return m;
}

// Left to the process's end on purpose (never destroyed): test fixtures
// held in leaked statics may still write into the directories until then.
std::map<std::string, std::string>& scratchDirectories()
{
    static auto* dirs = new std::map<std::string, std::string>;
    return *dirs;
}

// The process that made the directories: a child after fork() that exits
// through exit() leaves them to its parent.
pid_t scratchOwner = 0;

void removeScratchDirectories()
{
    std::lock_guard<std::mutex> g(scratchLock());
    if (::getpid() != scratchOwner) return;
    for (const auto& [prefix, dir] : scratchDirectories()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

} // namespace

std::string scratchDirectory(const char* prefix)
{
    std::lock_guard<std::mutex> g(scratchLock());
    auto& dirs = scratchDirectories();
    auto found = dirs.find(prefix);
    if (found != dirs.end()) return found->second;
    const char* tmp = std::getenv("TMPDIR");
    const std::string name = prefix;
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/" + name +
                          (!name.empty() && name.back() == '_' ? "" : "-") + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "/tmp";
    if (dirs.empty()) {
        scratchOwner = ::getpid();
        std::atexit(removeScratchDirectories);
    }
    dirs.emplace(prefix, pattern);
    return pattern;
}

std::string scratchPath(const char* prefix, const std::string& name)
{
    return scratchDirectory(prefix) + "/" + name;
}

} // namespace testsupport
