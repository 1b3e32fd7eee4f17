// The held answers of the installer's profile reads and the check of its
// files that keeps them valid.
//
// Each answer (a key's value, or a section's key names) is asked of the
// installer once and held under the file, section and key it answers;
// nothing is asked ahead, so a section of many keys costs no more than the
// keys read of it. The installer's files are found through its own
// entries (the user's and the system's data-source files, its driver file
// in the system folder, a driver file in the user's home), resolved again
// when the environment that names them changes, and marked by device,
// inode, size and change times; the configuration mode (user, system or
// both) is part of the mark. Any change drops every held answer.
#include "vo/profile/VoProfileSnapshot.h"

#include "vo/text/VoStr.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr const char* kInstallerLibrary = "libodbcinst.so.2";
// unixODBC's file-name buffers: FILENAME_MAX + 1 and some.
constexpr std::size_t kPathBytes = 4096 + 64;
// Values are read whole into a buffer of this size; a longer one (the
// installer's lines are shorter) is never held.
constexpr std::size_t kValueBytes = 4096;
constexpr std::size_t kListBytes = 32768;
// Beyond this many answers the held ones are dropped and gathered anew.
constexpr std::size_t kMaxHeld = 1024;

// The installer's entries that name its files. They are the library's own
// (not part of the ODBC installer interface): without them nothing is held.
struct FileEntries {
    void* handle = nullptr;
    int (*userIni)(char*, int) = nullptr;
    int (*systemIni)(char*, int) = nullptr;
    char* (*systemPath)(char*) = nullptr;
    char* (*systemName)(char*) = nullptr;
    char* (*userPath)(char*) = nullptr;
    int (*configMode)(unsigned short*) = nullptr;
    bool complete = false;

    FileEntries()
    {
        handle = ::dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        userIni = reinterpret_cast<int (*)(char*, int)>(::dlsym(handle, "_odbcinst_UserINI"));
        systemIni = reinterpret_cast<int (*)(char*, int)>(::dlsym(handle, "_odbcinst_SystemINI"));
        systemPath = reinterpret_cast<char* (*)(char*)>(::dlsym(handle, "odbcinst_system_file_path"));
        systemName = reinterpret_cast<char* (*)(char*)>(::dlsym(handle, "odbcinst_system_file_name"));
        userPath = reinterpret_cast<char* (*)(char*)>(::dlsym(handle, "odbcinst_user_file_path"));
        configMode = reinterpret_cast<int (*)(unsigned short*)>(::dlsym(handle, "SQLGetConfigMode"));
        complete = userIni != nullptr && systemIni != nullptr && systemPath != nullptr && systemName != nullptr &&
                   userPath != nullptr && configMode != nullptr;
    }
};

// Stays loaded until the process ends, as the integer readers' binding.
FileEntries& fileEntries()
{
    static FileEntries entries;
    return entries;
}

struct FileMark {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileMark& o) const
    {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileMark markOf(const std::string& path)
{
    FileMark m;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return m;
    m.present = true;
    m.device = st.st_dev;
    m.inode = st.st_ino;
    m.size = st.st_size;
    m.modified = st.st_mtim;
    m.changed = st.st_ctim;
    return m;
}

constexpr int kFiles = 4;

struct Held {
    bool found = false;
    std::string text;
};

// Everything under g_lock.
struct Store {
    // The environment the file names were resolved under, and the names.
    std::string environment;
    std::string paths[kFiles];
    bool marked = false;
    unsigned short mode = 0;
    FileMark marks[kFiles];
    std::unordered_map<std::string, Held> held;
    std::string key;   // the look-up key, reused
};

std::mutex g_lock;
Store g_store;

thread_local int t_depth = 0;
thread_local bool t_active = false;

void wipe(std::string& s)
{
    if (!s.empty())
        std::memset(&s[0], 0, s.size());
}

void dropHeld(Store& s)
{
    // Values may be stored passwords: wiped before they are freed.
    for (auto& [name, h] : s.held)
        wipe(h.text);
    s.held.clear();
}

void appendEnvironment(std::string& out, const char* name)
{
    const char* v = std::getenv(name);
    out += v != nullptr ? '=' : '-';
    if (v != nullptr)
        out += v;
    out += '\n';
}

constexpr const char* kEnvironmentNames[] = {"ODBCINI", "ODBCSYSINI", "ODBCINSTINI", "ODBCSEARCH", "HOME"};

// Whether the environment is still the one a text of appendEnvironment's
// lines and the user number describes, read in place: the usual answer of
// every outermost scope costs no text built.
bool sameEnvironment(const std::string& stored)
{
    const char* at = stored.c_str();
    const char* const end = at + stored.size();
    for (const char* name : kEnvironmentNames) {
        const char* v = std::getenv(name);
        if (at == end || *at != (v != nullptr ? '=' : '-'))
            return false;
        ++at;
        if (v != nullptr) {
            const std::size_t n = std::strlen(v);
            if (static_cast<std::size_t>(end - at) < n || std::memcmp(at, v, n) != 0)
                return false;
            at += n;
        }
        if (at == end || *at != '\n')
            return false;
        ++at;
    }
    // The user number's decimal digits, last first.
    char digits[24];
    std::size_t n = 0;
    unsigned long uid = static_cast<unsigned long>(::getuid());
    do {
        digits[n++] = static_cast<char>('0' + uid % 10);
        uid /= 10;
    } while (uid != 0);
    if (static_cast<std::size_t>(end - at) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (at[i] != digits[n - 1 - i])
            return false;
    return true;
}

// The installer's file names for the environment as it is now.
bool resolvePaths(Store& s, const FileEntries& e)
{
    if (!s.paths[0].empty() && sameEnvironment(s.environment))
        return true;
    std::string environment;
    for (const char* name : kEnvironmentNames)
        appendEnvironment(environment, name);
    environment += std::to_string(static_cast<unsigned long>(::getuid()));
    char buffer[kPathBytes];
    std::string paths[kFiles];
    buffer[0] = 0;
    if (e.userIni(buffer, 0) == 0)
        return false;
    paths[0] = buffer;
    buffer[0] = 0;
    if (e.systemIni(buffer, 0) == 0)
        return false;
    paths[1] = buffer;
    char name[kPathBytes];
    buffer[0] = name[0] = 0;
    const char* folder = e.systemPath(buffer);
    const char* file = e.systemName(name);
    if (folder == nullptr || file == nullptr)
        return false;
    paths[2] = std::string(folder) + "/" + file;
    buffer[0] = 0;
    const char* home = e.userPath(buffer);
    if (home != nullptr && home[0] != 0)
        paths[3] = std::string(home) + "/.odbcinst.ini";
    s.environment = std::move(environment);
    for (int i = 0; i < kFiles; ++i)
        s.paths[i] = std::move(paths[i]);
    return true;
}

// Checks the installer's files once for an outermost scope: false when
// they cannot be named (nothing is held then).
bool checkFiles()
{
    FileEntries& e = fileEntries();
    if (!e.complete)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    Store& s = g_store;
    if (!resolvePaths(s, e)) {
        s.marked = false;
        dropHeld(s);
        return false;
    }
    unsigned short mode = 0;
    e.configMode(&mode);
    FileMark marks[kFiles];
    bool same = s.marked && mode == s.mode;
    for (int i = 0; i < kFiles; ++i) {
        marks[i] = markOf(s.paths[i]);
        same = same && marks[i] == s.marks[i];
    }
    if (same)
        return true;
    dropHeld(s);
    s.mode = mode;
    for (int i = 0; i < kFiles; ++i)
        s.marks[i] = marks[i];
    s.marked = true;
    return true;
}

} // namespace

VoProfileReadScope::VoProfileReadScope()
{
    if (t_depth++ != 0)
        return;
    // Out of memory holds nothing: the reads go to the installer.
    try {
        t_active = checkFiles();
    } catch (...) {
        t_active = false;
    }
}

VoProfileReadScope::~VoProfileReadScope()
{
    if (--t_depth == 0)
        t_active = false;
}

bool voProfileReadScopeActive()
{
    return t_active;
}

namespace {

bool heldRead(const char* file, const char* section, const char* key, std::size_t size, VoInstallerRead read,
              const char* missing, VoString& text, bool* found)
{
    if (!t_active || file == nullptr || section == nullptr || section[0] == 0 || size < 2)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    Store& s = g_store;
    if (!s.marked)
        return false;
    std::string& k = s.key;
    k.assign(file);
    k += '\0';
    k += section;
    k += '\0';
    if (key != nullptr)
        k += key;
    else
        k += '\1';   // no key name holds this byte alone: the listing
    auto it = s.held.find(k);
    if (it == s.held.end()) {
        if (s.held.size() >= kMaxHeld)
            dropHeld(s);
        Held h;
        const std::size_t bytes = key != nullptr ? kValueBytes : kListBytes;
        std::string buffer(bytes, '\0');
        const int r = read(section, key, key != nullptr ? missing : "", &buffer[0], bytes, file);
        if (r < 0)
            return false;
        if (key != nullptr) {
            const std::size_t n = strnlen(buffer.data(), bytes);
            // A value that fills the buffer may have been cut: not held.
            if (n + 1 >= bytes) {
                wipe(buffer);
                return false;
            }
            h.found = std::strcmp(buffer.c_str(), missing) != 0;
            if (h.found)
                h.text.assign(buffer.data(), n);
        } else {
            const std::size_t used = static_cast<std::size_t>(r) < bytes ? static_cast<std::size_t>(r) : bytes - 1;
            if (used + 2 >= bytes)
                return false;
            // The names up to the first empty one, each followed by a zero.
            std::size_t end = 0;
            for (std::size_t i = 0; i < used && buffer[i] != 0;) {
                std::size_t n = 0;
                while (i + n < used && buffer[i + n] != 0)
                    ++n;
                i += n + 1;
                end = i;
            }
            h.found = true;
            h.text.assign(buffer.data(), end);
        }
        wipe(buffer);
        it = s.held.emplace(k, std::move(h)).first;
    }
    const Held& h = it->second;
    if (key == nullptr) {
        // A listing that would be cut in the caller's buffer is the
        // installer's to cut.
        if (h.text.size() + 2 >= size)
            return false;
        if (text.assign(h.text.data(), h.text.size()) != VO_OK)
            return false;
        *found = true;
        return true;
    }
    if (!h.found)
        return true;
    // As the installer fills a buffer of size bytes: at most size - 1.
    const std::size_t n = h.text.size() < size ? h.text.size() : size - 1;
    if (text.assign(h.text.data(), n) != VO_OK)
        return false;
    *found = true;
    return true;
}

} // namespace

bool voProfileSnapshotRead(const char* file, const char* section, const char* key, std::size_t size,
                           VoInstallerRead read, const char* missing, VoString& text, bool* found)
{
    *found = false;
    try {
        return heldRead(file, section, key, size, read, missing, text, found);
    } catch (...) {
        return false;   // out of memory: asked of the installer
    }
}

void voProfileSnapshotForget()
{
    std::lock_guard<std::mutex> hold(g_lock);
    dropHeld(g_store);
    g_store.marked = false;
}
