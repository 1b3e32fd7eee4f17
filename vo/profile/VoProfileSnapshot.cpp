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
#include "vo/os/VoThread.h"

#include "vo/text/VoStr.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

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

// One section of a data-source file: its name and its keys with their
// values, in the file's order, as views of the file's text (held in the
// store beside them).
struct IniKey {
    std::string_view name;
    std::string_view value;
};
struct IniSection {
    std::string_view name;
    uint64_t folded = 0;   // nameHash of the name
    // The section's lines (after its name's), read into keys when the
    // section is first asked for.
    std::string_view body;
    bool keysRead = false;
    std::vector<IniKey> keys;
};

struct Held {
    bool found = false;
    std::string text;
};

// Everything under voProfileSnapshotLock() (which fork() waits for: a
// thread of the parent inside it at the fork would leave the store half
// changed for the child).
struct Store {
    // The environment the file names were resolved under, and the names.
    std::string environment;
    std::string paths[kFiles];
    bool marked = false;
    unsigned short mode = 0;
    FileMark marks[kFiles];
    std::unordered_map<std::string, Held> held;
    std::string key;   // the look-up key, reused
    // The data-source files as this snapshot read them itself, once for
    // all their sections (see parseDataSources).
    bool parsed = false;
    bool parsedUsable = false;
    std::string texts[2];
    std::vector<IniSection> sections;
};

Store g_store;

thread_local int t_depth = 0;
thread_local bool t_active = false;

// The whole buffer, not only the text: a moved-from short text keeps its
// bytes in place with a length of 0.
void wipe(std::string& s)
{
    std::memset(s.data(), 0, s.capacity());
}

void dropHeld(Store& s)
{
    // Values may be stored passwords: wiped before they are freed.
    for (auto& [name, h] : s.held)
        wipe(h.text);
    s.held.clear();
    s.sections.clear();
    for (std::string& text : s.texts) {
        wipe(text);
        text.clear();
    }
    s.parsed = false;
    s.parsedUsable = false;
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
    VoLockGuard hold(voProfileSnapshotLock());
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


// ---------------------------------------------------------------------------
// The data-source files read here, once for all their sections.
//
// The installer parses a whole file for every answer it gives, so the first
// connect of a process, which asks a dozen answers, pays a dozen parses of
// odbc.ini however many other data sources it holds. The snapshot reads the
// user's and the system's data-source files itself instead, once, and
// answers every key of every section from that reading, as the installer
// answers them: sections and keys found whatever their case, names and
// values without their leading and trailing blanks, a key with no value
// answered empty, the first of two keys of one name, and in the "both"
// configuration mode the user's file first, a section of the system's
// file only when the user's has none of that name. Only files written
// plainly are read so (a line a comment, a section name in brackets, or a
// key, an equals sign and a value; every key inside a section; no name
// twice; no carriage return, control character or very long line): in any
// other file the installer's own reading decides, and every answer is
// asked of it as before.

constexpr std::size_t kParsedLineMax = 900;
constexpr long kParsedFileMax = 1 << 20;
// unixODBC's configuration modes.
constexpr unsigned short kModeBoth = 0;
constexpr unsigned short kModeUser = 1;
constexpr unsigned short kModeSystem = 2;

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// A hash of a name with its ASCII letters folded to lower case: names that
// sameName finds equal hash the same.
uint64_t nameHash(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

std::string_view trimmed(const char* from, const char* to)
{
    while (from < to && (*from == ' ' || *from == '\t'))
        ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t'))
        --to;
    return std::string_view(from, static_cast<std::size_t>(to - from));
}

// A file's whole text into text; false when it cannot be read whole. A
// missing file is empty. The file may hold passwords: it is read straight
// into the text, with no stdio buffer or stack chunk in between, and a
// text outgrown on the way is wiped before it goes.
bool readWhole(const std::string& path, std::string& text)
{
    wipe(text);
    text.clear();
    if (path.empty())
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {};
    std::size_t room = 4096;
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < kParsedFileMax)
        room = static_cast<std::size_t>(st.st_size) + 1;
    std::string into(room, '\0');
    std::size_t have = 0;
    bool failed = false;
    for (;;) {
        if (have == into.size()) {
            if (into.size() >= static_cast<std::size_t>(kParsedFileMax)) {
                failed = true;
                break;
            }
            std::string larger(into.size() * 2, '\0');
            std::memcpy(&larger[0], into.data(), have);
            wipe(into);
            into.swap(larger);
        }
        const ssize_t n = ::read(fd, &into[have], into.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed || have >= static_cast<std::size_t>(kParsedFileMax)) {
        wipe(into);
        return false;
    }
    // The text keeps its buffer (no copy): only its length is cut.
    into.resize(have);
    text.swap(into);
    wipe(into);
    return true;
}

// Whether a line holds a control character other than a tab (or DEL):
// eight bytes at a time, a byte at a time only where one may be.
bool hasControl(const char* from, const char* to)
{
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (to - from >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, from, 8);
        const uint64_t low = (w - 0x20 * ones) & ~w & highs;   // a byte below 0x20
        const uint64_t del = ((w ^ 0x7F * ones) - ones) & ~(w ^ 0x7F * ones) & highs;
        if ((low | del) != 0)
            break;
        from += 8;
    }
    for (; from < to; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

// The key of a key line (its trimmed text whole), or an empty view when
// the line is not a key, an equals sign and a value.
std::string_view keyOf(std::string_view whole, std::size_t* eq)
{
    *eq = whole.find('=');
    if (*eq == std::string_view::npos)
        return {};
    const std::string_view key = trimmed(whole.data(), whole.data() + *eq);
    return key.empty() || key[0] == '[' ? std::string_view() : key;
}

// One line of a file: its section (a header starts one) or a line of the
// current section, whose form readKeys checks when the section is asked
// for; false when it is not written plainly.
bool checkLine(const char* line, const char* stop, const char* textEnd, std::vector<IniSection>& sections)
{
    if (static_cast<std::size_t>(stop - line) > kParsedLineMax)
        return false;
    const char* p = line;
    while (p < stop && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == stop || line[0] == '#' || line[0] == ';')
        return true;
    if (*p != '[') {
        // A line of a section: read as a key when its section is asked for
        // (readKeys judges it then). Before the first section only blank
        // lines and comments are plain.
        return !sections.empty();
    }
    const std::string_view whole = trimmed(p, stop);
    if (p != line || whole.size() < 2 || whole.back() != ']' || hasControl(line, stop))
        return false;
    const std::string_view name = trimmed(whole.data() + 1, whole.data() + whole.size() - 1);
    if (name.empty())
        return false;
    for (const char c : name)
        if (c == '[' || c == ']')
            return false;
    const uint64_t folded = nameHash(name);
    if (!sections.empty())
        sections.back().body = std::string_view(sections.back().body.data(),
                                                static_cast<std::size_t>(line - sections.back().body.data()));
    sections.emplace_back();
    IniSection& made = sections.back();
    made.name = name;
    made.folded = folded;
    const char* next = stop < textEnd ? stop + 1 : stop;
    made.body = std::string_view(next, static_cast<std::size_t>(textEnd - next));
    return true;
}

// A section's keys from its lines (checked already); false when a key comes
// twice (the installer's to judge).
bool readKeys(IniSection& section)
{
    if (section.keysRead)
        return true;
    const char* at = section.body.data();
    const char* const end = at + section.body.size();
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (stop == nullptr)
            stop = end;
        if (hasControl(at, stop))
            return false;
        const std::string_view whole = trimmed(at, stop);
        const bool comment = at[0] == '#' || at[0] == ';';
        at = stop < end ? stop + 1 : end;
        if (whole.empty() || comment)
            continue;
        // A comment not at the start of its line, or a line that is not a
        // key, an equals sign and a value: the installer's to judge.
        std::size_t eq = 0;
        const std::string_view key = whole[0] == '#' || whole[0] == ';' ? std::string_view() : keyOf(whole, &eq);
        if (key.empty())
            return false;
        for (const IniKey& other : section.keys)
            if (sameName(other.name, key))
                return false;
        section.keys.push_back({key, trimmed(whole.data() + eq + 1, whole.data() + whole.size())});
    }
    section.keysRead = true;
    return true;
}

// A file's text into its sections; false when it is not written plainly.
bool parseText(const std::string& text, std::vector<IniSection>& out)
{
    // The installer reads a file line by line, each line apart: a control
    // character matters only in the lines read here for an answer (the
    // section names and the keys of the sections asked for, checked where
    // they are read); a carriage return or a zero byte anywhere leaves the
    // whole file to the installer.
    if (std::memchr(text.data(), '\r', text.size()) != nullptr ||
        std::memchr(text.data(), '\0', text.size()) != nullptr)
        return false;
    const char* at = text.data();
    const char* const end = at + text.size();
    out.reserve(64);
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (stop == nullptr)
            stop = end;
        if (!checkLine(at, stop, end, out))
            return false;
        at = stop < end ? stop + 1 : end;
    }
    // No section name twice (whatever its case): the names' hashes sorted,
    // the names of equal hashes compared.
    std::vector<std::pair<uint64_t, std::size_t>> hashes;
    hashes.reserve(out.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        hashes.emplace_back(out[k].folded, k);
    std::sort(hashes.begin(), hashes.end());
    for (std::size_t k = 1; k < hashes.size(); ++k)
        for (std::size_t j = k; j-- > 0 && hashes[j].first == hashes[k].first;)
            if (sameName(out[hashes[k].second].name, out[hashes[j].second].name))
                return false;
    return true;
}

// The data-source files of the configuration mode, read once per mark of
// the files: false when they are not to be read here.
bool parseDataSources(Store& s)
{
    if (s.parsed)
        return s.parsedUsable;
    s.parsed = true;
    s.parsedUsable = false;
    if (s.mode != kModeBoth && s.mode != kModeUser && s.mode != kModeSystem)
        return false;
    std::vector<IniSection> user, system;
    if ((s.mode != kModeSystem && (!readWhole(s.paths[0], s.texts[0]) || !parseText(s.texts[0], user))) ||
        (s.mode != kModeUser && (!readWhole(s.paths[1], s.texts[1]) || !parseText(s.texts[1], system))))
        return false;
    const std::size_t mine = user.size();
    for (IniSection& section : system) {
        bool shadowed = false;
        for (std::size_t k = 0; k < mine; ++k) {
            if (user[k].folded != section.folded)
                continue;
            if (user[k].name == section.name)
                shadowed = true;
            else if (sameName(user[k].name, section.name))
                return false;   // names that differ in case alone: the installer's to judge
        }
        if (!shadowed)
            user.push_back(std::move(section));
    }
    s.sections = std::move(user);
    s.parsedUsable = true;
    return true;
}

// An answer of "ODBC.INI" from the files read here; false when it is the
// installer's to give.
bool parsedAnswer(Store& s, const char* section, const char* key, Held& h)
{
    if (!parseDataSources(s))
        return false;
    const IniSection* found = nullptr;
    const uint64_t folded = nameHash(section);
    for (IniSection& each : s.sections)
        if (each.folded == folded && sameName(each.name, section)) {
            if (!readKeys(each))
                return false;
            found = &each;
            break;
        }
    if (key != nullptr) {
        h.found = false;
        if (found != nullptr)
            for (const IniKey& each : found->keys)
                if (sameName(each.name, key)) {
                    if (each.value.size() + 1 >= kValueBytes)
                        return false;
                    h.found = true;
                    h.text.assign(each.value.data(), each.value.size());
                    break;
                }
        return true;
    }
    // The names, each followed by a zero.
    h.found = true;
    h.text.clear();
    if (found != nullptr)
        for (const IniKey& each : found->keys) {
            h.text.append(each.name.data(), each.name.size());
            h.text += '\0';
        }
    return h.text.size() + 2 < kListBytes;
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
    if (--t_depth != 0)
        return;
    if (!t_active)
        return;
    t_active = false;
    // Nothing read of the files outlives the connect that read it: their
    // text and the answers held (a data source's password among them) are
    // wiped and dropped, and the next connect reads the files again. The
    // files' marks stay.
    VoLockGuard hold(voProfileSnapshotLock());
    dropHeld(g_store);
}

bool voProfileReadScopeActive()
{
    return t_active;
}

namespace {

bool answer(const Held& h, const char* key, std::size_t size, VoString& text, bool* found);

bool heldRead(const char* file, const char* section, const char* key, std::size_t size, VoInstallerRead read,
              const char* missing, VoString& text, bool* found)
{
    if (!t_active || file == nullptr || section == nullptr || section[0] == 0 || size < 2)
        return false;
    VoLockGuard hold(voProfileSnapshotLock());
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
        // The data sources' answers from the files read here, when they are.
        if (std::strcmp(file, "ODBC.INI") == 0 && parsedAnswer(s, section, key, h)) {
            it = s.held.emplace(k, std::move(h)).first;
            wipe(h.text);
            return answer(it->second, key, size, text, found);
        }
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
        wipe(h.text);
    }
    return answer(it->second, key, size, text, found);
}

// A held answer into the caller's text, as the installer fills a buffer of
// size bytes; false when the installer is to answer (a listing it would cut).
bool answer(const Held& h, const char* key, std::size_t size, VoString& text, bool* found)
{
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
    VoLockGuard hold(voProfileSnapshotLock());
    dropHeld(g_store);
    g_store.marked = false;
}
