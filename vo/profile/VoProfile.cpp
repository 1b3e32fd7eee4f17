// Profile strings: routing by profile name, the installer library binding,
// reads and writes through the installer or a profile file, the delivery of
// values and lists into callers' buffers, and the integer readers.
//
// The installer is called through its narrow entries with text in the ANSI
// code page: its UTF-16 entries narrow every unit to one byte on the way in
// and widen bytes one by one on the way out, which loses any text beyond
// ASCII. The UTF-16 entries are bound too and used only when the narrow
// ones are missing.
#include "vo/profile/VoProfile.h"

#include "vo/text/VoChar.h"
#include "vo/charset/VoCodePage.h"
#include "vo/profile/VoProfileFile.h"
#include "vo/profile/VoProfileSnapshot.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"

#include <atomic>
#include <dlfcn.h>

namespace {

using GetA = int (*)(const char*, const char*, const char*, char*, int, const char*);
using GetW = int (*)(const char16_t*, const char16_t*, const char16_t*, char16_t*, int, const char16_t*);
using PutA = int (*)(const char*, const char*, const char*, const char*);
using PutW = int (*)(const char16_t*, const char16_t*, const char16_t*, const char16_t*);

constexpr const char* kInstallerLibrary = "libodbcinst.so.2";

// Bound installer entries; binding and freeing run under the profile lock,
// calls read the entries without it. Every call into the installer runs
// under the installer lock: its profile functions work in static buffers of
// their own, so two threads inside them at once (concurrent connects) would
// read each other's values.
struct Installer {
    void* handle = nullptr;
    std::atomic<GetA> getA{nullptr};
    std::atomic<GetW> getW{nullptr};
    std::atomic<PutA> putA{nullptr};
    std::atomic<PutW> putW{nullptr};
};
Installer g_installer;

// The separate binding of the integer readers: the library and its narrow
// read entry, made on first use. It stays loaded until the process ends:
// closing it from an exit handler could pull it away from exit handlers
// that still read settings.
struct StartBinding {
    void* handle = nullptr;
    GetA getA = nullptr;
    StartBinding()
    {
        handle = ::dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            getA = reinterpret_cast<GetA>(::dlsym(handle, "SQLGetPrivateProfileString"));
    }
};

StartBinding& startBinding()
{
    static StartBinding binding;
    return binding;
}

// The application code page reads the installer profiles through these.
struct ReaderInstaller {
    ReaderInstaller() { voSetProfileIntReaders(voGetOdbcIniInt, voGetOdbcInstIniInt); }
};
ReaderInstaller g_readerInstaller;

// ---------------------------------------------------------------------------
// Routing

template <typename Ch> struct Known;
template <> struct Known<char16_t> {
    static constexpr const char16_t* list = u"ODBC.INI ODBCINST.INI CONTROL.INI";
    static constexpr const char16_t* hklm = u"HKEY_LOCAL_MACHINE";
    static constexpr const char16_t* hkcu = u"HKEY_CURRENT_USER";
};
template <> struct Known<char> {
    static constexpr const char* list = "ODBC.INI ODBCINST.INI CONTROL.INI";
    static constexpr const char* hklm = "HKEY_LOCAL_MACHINE";
    static constexpr const char* hkcu = "HKEY_CURRENT_USER";
};

struct KnownName {
    std::size_t offset;   // where the name begins in the list
    VoProfileRoute route;
    VoRegistryRoot root;
    const char* keyPath;
};
const KnownName kKnownNames[] = {
    {0, VO_PROFILE_ODBC_INI, VO_HKEY_CURRENT_USER, "SOFTWARE\\ODBC\\ODBC.INI\\"},
    {9, VO_PROFILE_ODBCINST_INI, VO_HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
    {22, VO_PROFILE_REGISTRY, VO_HKEY_CURRENT_USER, "Control Panel\\"},
};

template <typename Ch>
std::size_t lengthOf(const Ch* t)
{
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

// First occurrence of what (m units) in text; npos when absent.
template <typename Ch>
std::size_t findIn(const Ch* text, const Ch* what, std::size_t m)
{
    std::size_t n = lengthOf(text);
    for (std::size_t i = 0; m <= n && i + m <= n; ++i) {
        std::size_t k = 0;
        while (k < m && text[i + k] == what[k])
            ++k;
        if (k == m)
            return i;
    }
    return static_cast<std::size_t>(-1);
}

template <typename Ch>
bool startsWith(const Ch* text, const Ch* prefix)
{
    while (*prefix != 0)
        if (*text++ != *prefix++)
            return false;
    return true;
}

template <typename Ch, typename Src>
void copyPath(Ch* out, const Src* text)
{
    if (out == nullptr)
        return;
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < VO_PROFILE_KEY_PATH; ++i)
        out[i] = static_cast<Ch>(text[i]);
    out[i] = 0;
}

template <typename Ch>
int mapProfile(VoRegistryRoot* root, Ch* keyPath, const Ch* fileName, int allowRegistryPath)
{
    if (root != nullptr)
        *root = VO_HKEY_NONE;
    if (keyPath != nullptr)
        keyPath[0] = 0;
    if (fileName == nullptr || fileName[0] == 0)
        return VO_PROFILE_FILE;
    const Ch* last = fileName;
    for (const Ch* p = fileName; *p != 0; ++p)
        if (*p == '\\' || *p == '/')
            last = p + 1;
    std::size_t m = lengthOf(last);
    // The installer's two names, as nearly every read gives them, are found
    // where the search would find them; any other name is searched for.
    const auto isListedAt = [last](std::size_t offset, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            if (last[k] != Known<Ch>::list[offset + k])
                return false;
        return true;
    };
    std::size_t at = static_cast<std::size_t>(-1);
    if (m == 8 && isListedAt(0, 8))
        at = 0;
    else if (m == 12 && isListedAt(9, 12))
        at = 9;
    else if (m != 0)
        at = findIn(Known<Ch>::list, last, m);
    for (const KnownName& k : kKnownNames) {
        if (k.offset != at)
            continue;
        if (root != nullptr)
            *root = k.root;
        copyPath(keyPath, k.keyPath);
        return k.route;
    }
    if (allowRegistryPath == 0)
        return VO_PROFILE_FILE;
    const Ch* slash = fileName;
    while (*slash != 0 && *slash != '\\')
        ++slash;
    if (*slash == 0)
        return VO_PROFILE_FILE;
    VoRegistryRoot r = startsWith(fileName, Known<Ch>::hklm)   ? VO_HKEY_LOCAL_MACHINE
                       : startsWith(fileName, Known<Ch>::hkcu) ? VO_HKEY_CURRENT_USER
                                                               : VO_HKEY_NONE;
    if (r == VO_HKEY_NONE)
        return VO_PROFILE_FILE;
    if (root != nullptr)
        *root = r;
    copyPath(keyPath, slash + 1);
    return VO_PROFILE_REGISTRY;
}

bool isInstallerRoute(int route)
{
    return route == VO_PROFILE_ODBC_INI || route == VO_PROFILE_ODBCINST_INI;
}

const char* installerName(int route)
{
    return route == VO_PROFILE_ODBC_INI ? "ODBC.INI" : "ODBCINST.INI";
}

// ---------------------------------------------------------------------------
// Text conversion between UTF-16 and the ANSI code page

// A narrow copy in the ANSI code page; null stays null. A short text of
// ASCII under a UTF-8 code page (section, key and file names as a rule) is
// its own bytes and is kept in place.
struct Narrow {
    VoString text;
    char ascii[128];
    bool isNull = true;
    bool inPlace = false;
    const char* get() { return isNull ? nullptr : inPlace ? ascii : text.terminated(); }
};

bool toNarrow(const char16_t* w, Narrow& out)
{
    out.isNull = w == nullptr;
    if (w == nullptr)
        return true;
    if (voAnsiIsUtf8()) {
        std::size_t i = 0;
        while (i + 1 < sizeof out.ascii && w[i] != 0 && w[i] < 0x80) {
            out.ascii[i] = static_cast<char>(w[i]);
            ++i;
        }
        if (w[i] == 0) {
            out.ascii[i] = 0;
            out.inPlace = true;
            return true;
        }
    }
    std::size_t n = wcsLen(w);
    std::size_t cap = n * voAnsiMaxCharSize() + 1;
    if (out.text.reserve(cap) != VO_OK)
        return false;
    std::size_t written = 0;
    if (voAnsiFromUnicode(w, n, out.text.buffer(), cap, &written) != VO_OK)
        return false;
    out.text.setLength(static_cast<uint32_t>(written));
    return true;
}

bool toWide(const char* a, std::size_t n, VoStringW& out)
{
    out.setLength(0);
    if (n == 0)
        return true;
    if (out.capacity() < n + 1 && out.reserve(n) != VO_OK)
        return false;
    // ASCII under a UTF-8 code page widens unit by unit.
    bool ascii = voAnsiIsUtf8();
    for (std::size_t i = 0; ascii && i < n; ++i)
        ascii = static_cast<unsigned char>(a[i]) < 0x80;
    if (ascii) {
        for (std::size_t i = 0; i < n; ++i)
            out.buffer()[i] = static_cast<char16_t>(a[i]);
        out.setLength(static_cast<uint32_t>(n));
        return true;
    }
    std::size_t written = 0;
    if (voAnsiToUnicode(a, n, out.buffer(), n, &written) != VO_OK)
        return false;
    out.setLength(static_cast<uint32_t>(written));
    return true;
}

// ---------------------------------------------------------------------------
// Reading: the answer of a route, then its delivery into the caller's buffer

// A value (found or not), or a list of names each followed by a zero byte,
// in the ANSI code page.
struct Answer {
    bool list = false;
    bool found = false;
    bool cut = false;   // the source could not give the whole list
    VoString text;
};

// Given to the installer as the default, to tell a missing key from a
// value: no real value consists of these control characters.
constexpr const char* kMissing = "\x01\x02\x03\x04\x05\x06\x07\x08";
constexpr std::size_t kMaxValueBytes = 1u << 20;

int callGet(const char* section, const char* key, const char* def, char* out, std::size_t size,
            const char* file)
{
    VoLockGuard serialise(voInstallerLock());
    if (GetA getA = g_installer.getA.load(std::memory_order_acquire))
        return getA(section, key, def, out, static_cast<int>(size), file);
    GetW getW = g_installer.getW.load(std::memory_order_acquire);
    if (getW == nullptr)
        return -1;
    // Only when the narrow entry is missing: through the UTF-16 entry.
    VoStringW s, k, d, f, buf;
    auto wide = [](const char* a, VoStringW& w) { return a == nullptr || toWide(a, strLen(a), w); };
    if (!wide(section, s) || !wide(key, k) || !wide(def, d) || !wide(file, f) || buf.reserve(size) != VO_OK)
        return -1;
    int r = getW(section != nullptr ? s.terminated() : nullptr, key != nullptr ? k.terminated() : nullptr,
                 d.terminated(), buf.buffer(), static_cast<int>(size), f.terminated());
    if (r < 0)
        return -1;
    std::size_t units = static_cast<std::size_t>(r) < size ? static_cast<std::size_t>(r) + 1 : size;
    std::size_t written = 0;
    if (voAnsiFromUnicode(buf.text(), units, out, size, &written) != VO_OK)
        return -1;
    out[written < size ? written : size - 1] = 0;
    return static_cast<int>(written > 0 ? written - 1 : 0);
}

void readInstaller(int route, const char* section, const char* key, std::size_t unitsWanted, Answer& a)
{
    std::size_t size = a.list ? VO_PROFILE_LIST_UNITS * voAnsiMaxCharSize() + 2
                              : unitsWanted * voAnsiMaxCharSize() + 8;
    if (size > kMaxValueBytes)
        size = kMaxValueBytes;
    // Inside a connect's read scope: the held answer.
    bool held = false;
    if (voProfileSnapshotRead(installerName(route), section, key, size, callGet, kMissing, a.text, &held)) {
        a.found = held && !a.list;
        return;
    }
    // The installer writes straight into the answer's buffer (one byte
    // more than size for a terminator).
    if (a.text.reserve(size) != VO_OK)
        return;
    char* out = a.text.buffer();
    out[0] = 0;
    int r = callGet(section, key, a.list ? "" : kMissing, out, size, installerName(route));
    if (r < 0)
        return;
    if (!a.list) {
        std::size_t n = 0;
        while (n < size && out[n] != 0)
            ++n;
        if (n == strLen(kMissing) && memEqual(out, kMissing, n))
            return;
        a.text.setLength(static_cast<uint32_t>(n));
        a.found = true;
        return;
    }
    std::size_t used = static_cast<std::size_t>(r) < size ? static_cast<std::size_t>(r) : size - 1;
    a.cut = used + 2 >= size;
    // The names up to the first empty one, each followed by a zero.
    std::size_t end = 0;
    for (std::size_t i = 0; i < used && out[i] != 0;) {
        std::size_t n = 0;
        while (i + n < used && out[i + n] != 0)
            ++n;
        out[i + n] = 0;
        i += n + 1;
        end = i;
    }
    a.text.setLength(static_cast<uint32_t>(end));
}

void readFile(const char* path, const char* section, const char* key, Answer& a)
{
    if (!a.list) {
        a.found = VoProfileFile::read(path, section, key, a.text) != 0;
        return;
    }
    if (section == nullptr)
        VoProfileFile::listSections(path, a.text);
    else
        VoProfileFile::listKeys(path, section, a.text);
}

bool isEmpty(const char* t) { return t == nullptr || t[0] == 0; }

// The answer of the profile a route names (the registry answers nothing).
void readRoute(int route, const char* section, const char* key, const char* fileName,
               std::size_t unitsWanted, Answer& a)
{
    // No section has an empty name: such a read finds nothing (only a null
    // section lists the sections).
    if (section != nullptr && section[0] == 0) {
        a.list = false;
        return;
    }
    if (section == nullptr || isEmpty(key))
        key = nullptr;
    a.list = key == nullptr;
    if (isInstallerRoute(route)) {
        if (voLoadOdbcInstLibrary())
            readInstaller(route, section, key, unitsWanted, a);
    } else if (route == VO_PROFILE_FILE) {
        readFile(fileName, section, key, a);
    }
}

// Delivery in UTF-16 units or in bytes.
struct WideOut {
    using Ch = char16_t;
    using String = VoStringW;
    static bool name(const char* a, std::size_t n, VoStringW& out) { return toWide(a, n, out); }
    // A value of ASCII under a UTF-8 code page widens unit by unit into the
    // buffer (at most size - 1 units, terminated); false for any other.
    static bool direct(const VoString& value, char16_t* buffer, std::size_t size, std::size_t* placed)
    {
        const char* t = value.text();
        const std::size_t n = value.length();
        if (!voAnsiIsUtf8())
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(t[i]) >= 0x80)
                return false;
        const std::size_t k = n < size ? n : size - 1;
        for (std::size_t i = 0; i < k; ++i)
            buffer[i] = static_cast<char16_t>(t[i]);
        buffer[k] = 0;
        *placed = k;
        return true;
    }
    static std::size_t copyBounded(char16_t* buffer, std::size_t size, const char16_t* text)
    {
        return static_cast<std::size_t>(wcsCopyBounded(buffer, size, text) - buffer);
    }
};
struct NarrowOut {
    using Ch = char;
    using String = VoString;
    static bool name(const char* a, std::size_t n, VoString& out)
    {
        out.setLength(0);
        return out.append(a, n) == VO_OK;
    }
    // The bytes as they are, cut as the copy of a name would cut them.
    static bool direct(VoString& value, char* buffer, std::size_t size, std::size_t* placed)
    {
        *placed = copyBounded(buffer, size, value.terminated());
        return true;
    }
    static std::size_t copyBounded(char* buffer, std::size_t size, const char* text)
    {
        return static_cast<std::size_t>(strCopyBounded(buffer, size, text) - buffer);
    }
};

template <typename Out, typename Ch = typename Out::Ch>
std::size_t deliverList(const Answer& a, const Ch* def, Ch* buffer, std::size_t size);

template <typename Out, typename Ch = typename Out::Ch>
std::size_t deliver(Answer& a, const Ch* def, Ch* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    if (a.list)
        return deliverList<Out>(a, def, buffer, size);
    static const Ch empty[1] = {0};
    if (!a.found)
        return Out::copyBounded(buffer, size, def != nullptr ? def : empty);
    std::size_t placed = 0;
    if (Out::direct(a.text, buffer, size, &placed))
        return placed;
    typename Out::String value;
    if (!Out::name(a.text.text(), a.text.length(), value))
        return Out::copyBounded(buffer, size, def != nullptr ? def : empty);
    return Out::copyBounded(buffer, size, value.terminated());
}

template <typename Out, typename Ch>
std::size_t deliverList(const Answer& a, const Ch* def, Ch* buffer, std::size_t size)
{
    // The names go into a listing buffer of fixed size; a name that would
    // leave no room for the list's final zero stops the listing.
    // Filled as far as the names go; the rest is cleared only when it is
    // handed out.
    Ch listing[VO_PROFILE_LIST_UNITS];
    std::size_t used = 0;
    bool full = a.cut;
    typename Out::String name;
    const char* t = a.text.text();
    std::size_t length = a.text.length();
    for (std::size_t i = 0; i < length;) {
        std::size_t n = 0;
        while (i + n < length && t[i + n] != 0)
            ++n;
        if (!Out::name(t + i, n, name))
            return 0;
        i += n + 1;
        if (used + name.length() + 1 >= VO_PROFILE_LIST_UNITS) {
            full = true;
            break;
        }
        memCopy(listing + used, name.text(), name.length() * sizeof(Ch));
        listing[used + name.length()] = 0;
        used += name.length() + 1;
    }
    listing[used < VO_PROFILE_LIST_UNITS ? used : VO_PROFILE_LIST_UNITS - 1] = 0;
    static const Ch empty[1] = {0};
    if (!full && used == 0)
        return Out::copyBounded(buffer, size, def != nullptr ? def : empty);
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    if (!full) {
        std::size_t total = used + 1;   // with the list's final zero
        if (total <= size) {
            memCopy(buffer, listing, total * sizeof(Ch));
            return used;
        }
        memCopy(buffer, listing, size * sizeof(Ch));
        buffer[size - 2] = buffer[size - 1] = 0;
        return size - 2;
    }
    std::size_t copied = size < VO_PROFILE_LIST_UNITS ? size : VO_PROFILE_LIST_UNITS;
    if (used < copied)
        memZero(listing + used, (copied - used) * sizeof(Ch));
    memCopy(buffer, listing, copied * sizeof(Ch));
    buffer[copied - 2] = buffer[copied - 1] = 0;
    return copied - 2;
}

// ---------------------------------------------------------------------------
// Writing

// A line break in a section name, a key or a value would start a new line of
// the profile, and with it a key or a section of its own.
bool hasLineBreak(const char* text)
{
    for (const char* p = text; p != nullptr && *p != 0; ++p)
        if (*p == '\r' || *p == '\n')
            return true;
    return false;
}

int writeRoute(int route, const char* section, const char* key, const char* value, const char* fileName)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return 0;
    if (isEmpty(key))
        key = nullptr;
    if (isInstallerRoute(route) && voLoadOdbcInstLibrary()) {
        if (isEmpty(section))
            return 0;
        // What a connect's reads held of the profile is read anew.
        voProfileSnapshotForget();
        VoLockGuard serialise(voInstallerLock());
        if (PutA putA = g_installer.putA.load(std::memory_order_acquire))
            return putA(section, key, value, installerName(route)) != 0 ? 1 : 0;
        if (PutW putW = g_installer.putW.load(std::memory_order_acquire)) {
            VoStringW s, k, v, f;
            if (!toWide(section, strLen(section), s) || (key != nullptr && !toWide(key, strLen(key), k)) ||
                (value != nullptr && !toWide(value, strLen(value), v)) ||
                !toWide(installerName(route), strLen(installerName(route)), f))
                return 0;
            return putW(s.terminated(), key != nullptr ? k.terminated() : nullptr,
                        value != nullptr ? v.terminated() : nullptr, f.terminated()) != 0
                       ? 1
                       : 0;
        }
    }
    if (route == VO_PROFILE_FILE)
        return isEmpty(section) ? 0 : VoProfileFile::write(fileName, section, key, value);
    // The registry: a value cannot be stored; deleting finds nothing.
    return key != nullptr && !isEmpty(value) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Integer readers

std::size_t readStartBinding(const char* file, const char* section, const char* key, const char* def,
                             char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    if (def == nullptr)
        def = "";
    GetA getA = startBinding().getA;
    if (getA == nullptr)
        return static_cast<std::size_t>(strCopyBounded(buffer, size, def) - buffer);
    // Inside a connect's read scope: the held answer of a key.
    if (section != nullptr && key != nullptr && voProfileReadScopeActive() && voLoadOdbcInstLibrary()) {
        VoString held;
        bool found = false;
        if (voProfileSnapshotRead(file, section, key, 1024, callGet, kMissing, held, &found))
            return static_cast<std::size_t>(
                       strCopyBounded(buffer, size, found ? held.terminated() : def) - buffer);
    }
    char value[1024];
    value[0] = 0;
    int r = 0;
    {
        VoLockGuard serialise(voInstallerLock());
        r = getA(section, key, def, value, static_cast<int>(sizeof(value)), file);
    }
    if (r < 0)
        value[0] = 0;
    value[sizeof(value) - 1] = 0;
    return static_cast<std::size_t>(strCopyBounded(buffer, size, value) - buffer);
}

} // namespace

int32_t voParseProfileInt(const char* text, int32_t defaultValue)
{
    if (text[0] == '&')
        return defaultValue;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = *p == '-';
    if (negative)
        ++p;
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// ---------------------------------------------------------------------------
// Interfaces

int voMapProfileW(VoRegistryRoot* root, char16_t* keyPath, const char16_t* fileName, int allowRegistryPath)
{
    return mapProfile(root, keyPath, fileName, allowRegistryPath);
}

int voMapProfileA(VoRegistryRoot* root, char* keyPath, const char* fileName, int allowRegistryPath)
{
    return mapProfile(root, keyPath, fileName, allowRegistryPath);
}

namespace {
// Set while the library is loaded: every profile read asks, most without the
// lock. (A library freed while a read runs is no safer with it: the lock is
// not held while the entries are used.)
std::atomic<bool> g_installerLoaded{false};
} // namespace

bool voLoadOdbcInstLibrary()
{
    if (g_installerLoaded.load(std::memory_order_acquire))
        return true;
    VoLockGuard guard(voProfileLock());
    if (g_installer.handle != nullptr)
        return true;
    void* h = ::dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        return false;
    g_installer.getA.store(reinterpret_cast<GetA>(::dlsym(h, "SQLGetPrivateProfileString")));
    g_installer.getW.store(reinterpret_cast<GetW>(::dlsym(h, "SQLGetPrivateProfileStringW")));
    g_installer.putA.store(reinterpret_cast<PutA>(::dlsym(h, "SQLWritePrivateProfileString")));
    g_installer.putW.store(reinterpret_cast<PutW>(::dlsym(h, "SQLWritePrivateProfileStringW")));
    g_installer.handle = h;
    g_installerLoaded.store(true, std::memory_order_release);
    return true;
}

void voFreeOdbcInstLibrary()
{
    VoLockGuard guard(voProfileLock());
    if (g_installer.handle == nullptr)
        return;
    g_installerLoaded.store(false, std::memory_order_release);
    g_installer.getA.store(nullptr);
    g_installer.getW.store(nullptr);
    g_installer.putA.store(nullptr);
    g_installer.putW.store(nullptr);
    ::dlclose(g_installer.handle);
    g_installer.handle = nullptr;
}

std::size_t voGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                       const char16_t* defaultValue, char16_t* buffer,
                                       std::size_t bufferUnits, const char16_t* fileName,
                                       int allowRegistryPath)
{
    if (buffer == nullptr || bufferUnits == 0)
        return 0;
    Answer a;
    Narrow s, k, f;
    int route = voMapProfileW(nullptr, nullptr, fileName, allowRegistryPath);
    if (toNarrow(section, s) && toNarrow(key, k) && toNarrow(fileName, f))
        readRoute(route, s.get(), k.get(), f.get(), bufferUnits, a);
    else
        a.list = section == nullptr || (section[0] != 0 && (key == nullptr || key[0] == 0));
    return deliver<WideOut>(a, defaultValue, buffer, bufferUnits);
}

std::size_t voGetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::size_t bufferBytes, const char* fileName,
                                       int allowRegistryPath)
{
    if (buffer == nullptr || bufferBytes == 0)
        return 0;
    Answer a;
    readRoute(voMapProfileA(nullptr, nullptr, fileName, allowRegistryPath), section, key, fileName,
              bufferBytes, a);
    return deliver<NarrowOut>(a, defaultValue, buffer, bufferBytes);
}

int voWritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const char16_t* fileName, int allowRegistryPath)
{
    Narrow s, k, v, f;
    int route = voMapProfileW(nullptr, nullptr, fileName, allowRegistryPath);
    if (!toNarrow(section, s) || !toNarrow(key, k) || !toNarrow(value, v) || !toNarrow(fileName, f))
        return route == VO_PROFILE_REGISTRY ? 1 : 0;
    return writeRoute(route, s.get(), k.get(), v.get(), f.get());
}

int voWritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                 const char* fileName, int allowRegistryPath)
{
    return writeRoute(voMapProfileA(nullptr, nullptr, fileName, allowRegistryPath), section, key, value,
                      fileName);
}

std::size_t voGetOdbcIniString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::size_t size)
{
    return readStartBinding("ODBC.INI", section, key, defaultValue, buffer, size);
}

std::size_t voGetOdbcInstIniString(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, std::size_t size)
{
    return readStartBinding("ODBCINST.INI", section, key, defaultValue, buffer, size);
}

int32_t voGetOdbcIniInt(const char* section, const char* key, int32_t defaultValue)
{
    char text[100];
    voGetOdbcIniString(section, key, "&", text, sizeof(text));
    return voParseProfileInt(text, defaultValue);
}

int32_t voGetOdbcInstIniInt(const char* section, const char* key, int32_t defaultValue)
{
    char text[100];
    voGetOdbcInstIniString(section, key, "&", text, sizeof(text));
    return voParseProfileInt(text, defaultValue);
}

int bosDeleteRegistryTreeW(VoRegistryKey, const char16_t*)
{
    return 2;
}

int bosDeleteRegistryTreeA(VoRegistryKey, const char*)
{
    return 2;
}

int wcsEqualN(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB)
{
    if (lengthA != lengthB)
        return 0;
    for (std::size_t i = 0; i < lengthA; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

std::size_t wcsCharLength(const char16_t* position)
{
    return wcsIsHighSurrogate(*position) ? 2 : 1;
}
