// Loading libraries through the dynamic loader, module file names, and the
// registry of call mappers shared by every binding of a library and table.
#include "vo/os/VoLibrary.h"
#include "vo/containers/VoArray.h"
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "vo/os/VoThread.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Mappers bound so far; made on first use, emptied at unload.
VoArray* g_registry = nullptr;

// Fails on null text, a zero size, malformed UTF-16, or when the result and its terminating null
// do not both fit.
bool utf16ToUtf8(const char16_t* text, char* out, std::size_t size)
{
    if (text == nullptr || size == 0)
        return false;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The -1 makes ICU stop at the terminating null. A result that fills the buffer exactly still
    // counts as success for ICU, with only a warning: 5 bytes into a 5-byte buffer leave no
    // terminator, so the checks below refuse it.
    u_strToUTF8(out, static_cast<int32_t>(size), &length, reinterpret_cast<const UChar*>(text), -1, &status);
    return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING &&
           static_cast<std::size_t>(length) < size;
}

VoModule openLibrary(const char* file)
{
    // RTLD_NOW makes an unresolvable function fail the load here instead of at its first call;
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

// The file name of the program itself (its link map carries no name).
std::size_t programFileName(char* buffer, std::size_t size)
{
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    // readlink writes no terminator and cuts a long path silently, so a count equal to size may be
    // a cut path and also leaves no room for the null.
    if (n <= 0 || static_cast<std::size_t>(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    return static_cast<std::size_t>(n);
}

} // namespace

VoModule bosLoadLibraryA(const char* name, int fromDriverFolder)
{
    if (name == nullptr || name[0] == 0)
        return nullptr;
    if (fromDriverFolder == 0)
        return openLibrary(name);
    char folder[PATH_MAX];
    if (voSplitModulePath(voResourceModule(), folder, nullptr, sizeof folder) != 0)
        return nullptr;
    // An empty folder means the path had no slash. With "." the joined name still contains one, so
    // dlopen takes it as a path and does not search for it.
    if (folder[0] == 0)
        std::memcpy(folder, ".", 2);
    std::size_t f = std::strlen(folder);
    std::size_t n = std::strlen(name);
    char path[PATH_MAX];
    // Folder, slash, name and null: a folder of 10 and a name of 8 characters need 20 bytes.
    if (f + 1 + n + 1 > sizeof path)
        return nullptr;
    std::memcpy(path, folder, f);
    path[f] = '/';
    std::memcpy(path + f + 1, name, n + 1);
    return openLibrary(path);
}

VoModule bosLoadLibraryW(const char16_t* name, int fromDriverFolder)
{
    char narrow[PATH_MAX];
    if (!utf16ToUtf8(name, narrow, sizeof narrow))
        return nullptr;
    return bosLoadLibraryA(narrow, fromDriverFolder);
}

void bosFreeLibrary(VoModule module)
{
    // The own-module tag is no dlopen handle, so it must not reach dlclose.
    if (module != nullptr && module != voOwnModule())
        dlclose(module);
}

void* bosGetProcAddress(VoModule module, const char* entryName)
{
    // A null handle is RTLD_DEFAULT to glibc's dlsym, which would search the global scope and
    // could return an entry of some unrelated library.
    if (module == nullptr || module == voOwnModule() || entryName == nullptr)
        return nullptr;
    return dlsym(module, entryName);
}

namespace {
// Stands for this library's own module: it is never opened through the
// loader, so that nothing keeps it from unloading.
char g_ownModuleTag;
} // namespace

VoModule voOwnModule()
{
    return &g_ownModuleTag;
}

std::size_t bosGetModuleFileName(VoModule module, char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (module == nullptr)
        return 0;
    const char* name = nullptr;
    if (module == voOwnModule()) {
        Dl_info info{};
        // The address of a function compiled into this library lets dladdr find the object that
        // contains it.
        if (dladdr(reinterpret_cast<void*>(&voOwnModule), &info) != 0)
            name = info.dli_fname;
    } else {
        struct link_map* map = nullptr;
        // The link map and its name belong to the loader; the name is copied out below and never
        // freed.
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
            return 0;
        name = map->l_name;
    }
    // A name without a slash does not say where the file lies, so the link to the running
    // executable is read instead.
    if (name == nullptr || name[0] == 0 || std::strchr(name, '/') == nullptr)
        return programFileName(buffer, size);
    // A name the loader kept relative is made absolute.
    char absolute[PATH_MAX];
    if (name[0] != '/') {
        if (realpath(name, absolute) == nullptr)
            return programFileName(buffer, size);
        name = absolute;
    }
    std::size_t n = std::strlen(name);
    // The buffer is still empty from the start of the call, so a name that does not fit is never
    // returned cut.
    if (n >= size)
        return 0;
    std::memcpy(buffer, name, n + 1);
    return n;
}

std::size_t winGetModuleFileNameW(VoModule module, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    buffer[0] = 0;
    char narrow[PATH_MAX];
    if (bosGetModuleFileName(module, narrow, sizeof narrow) == 0)
        return 0;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(units), &length, narrow, -1, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
        static_cast<std::size_t>(length) >= units) {
        // A failed conversion may have written part of the name; it is wiped so that 0 comes with
        // an empty string.
        buffer[0] = 0;
        return 0;
    }
    return static_cast<std::size_t>(length);
}

// "/usr/lib/a.so" gives "/usr/lib" and "a.so"; "a.so" gives an empty folder; "/a.so" gives "/" and
// "a.so".
int voSplitPath(const char* path, char* folder, char* fileName, std::size_t size)
{
    if (path == nullptr || path[0] == 0)
        return 1;
    std::size_t n = std::strlen(path);
    // Checking the whole path once covers both outputs, since neither part is longer than it.
    if (n >= size)
        return 1;
    const char* slash = std::strrchr(path, '/');
    std::size_t cut = slash != nullptr ? static_cast<std::size_t>(slash - path) : 0;
    if (folder != nullptr) {
        std::memcpy(folder, path, cut);
        folder[cut] = 0;
        if (slash == path)
            std::memcpy(folder, "/", 2);
    }
    if (fileName != nullptr) {
        const char* name = slash != nullptr ? slash + 1 : path;
        std::memcpy(fileName, name, std::strlen(name) + 1);
    }
    return 0;
}

int voSplitModulePath(VoModule module, char* folder, char* fileName, std::size_t size)
{
    char path[PATH_MAX];
    if (bosGetModuleFileName(module, path, sizeof path) == 0)
        return 1;
    return voSplitPath(path, folder, fileName, size);
}

// ---------------------------------------------------------------------------
// CallMapper

CallMapper::~CallMapper()
{
    // Also the cleanup after a failed load(), which leaves the library open and the slots
    // allocated.
    ramFree(m_slots);
    bosFreeLibrary(m_module);
}

int CallMapper::setLibraryName(const char* name)
{
    if (m_module != nullptr || m_loaded || name == nullptr)
        return 1;
    std::size_t n = std::strlen(name);
    if (n > VO_LIBRARY_NAME_MAX)
        return 1;
    std::memcpy(m_name, name, n + 1);
    return 0;
}

int CallMapper::resolve(const char* entryName, uint32_t slot)
{
    if (m_module == nullptr || m_table == nullptr || m_slots == nullptr || slot >= m_table->count)
        return 1;
    void* address = bosGetProcAddress(m_module, entryName);
    if (address == nullptr) {
        voPostError(VO_MSG_ENTRY_NOT_FOUND)->addParam(entryName)->addParam(m_name);
        return 1;
    }
    m_slots[slot] = address;
    return 0;
}

int CallMapper::load()
{
    // A load that failed on an entry keeps m_module set, so the same object cannot be loaded
    // again; bindShared() deletes it.
    if (m_loaded || m_module != nullptr || m_table == nullptr)
        return 1;
    m_module = bosLoadLibraryA(m_name, 0);
    if (m_module == nullptr) {
        voPostError(VO_MSG_LIBRARY_NOT_LOADED)->addParam(m_name);
        return 1;
    }
    // Slots are numbered below the entry count: with three entries, one naming slot 3 is refused
    // by resolve() and fails the whole load.
    m_slots = static_cast<void**>(ramAlloc(m_table->count * sizeof(void*)));
    if (m_slots == nullptr)
        return 1;
    std::memset(m_slots, 0, m_table->count == 0 ? 1 : m_table->count * sizeof(void*));
    for (uint32_t i = 0; i < m_table->count; ++i) {
        if (resolve(m_table->entries[i].name, m_table->entries[i].slot) != 0)
            return 1;
    }
    m_loaded = true;
    return 0;
}

// ---------------------------------------------------------------------------
// UtlLibCallMapper and the registry

// The mapper belongs to the registry, which outlives every binding.
UtlLibCallMapper::~UtlLibCallMapper() = default;

// A name set after binding changes nothing until bindShared() succeeds; entry() keeps serving from
// the earlier mapper.
int UtlLibCallMapper::setLibraryName(const char* name)
{
    if (name == nullptr)
        return 1;
    std::size_t n = std::strlen(name);
    if (n > VO_LIBRARY_NAME_MAX)
        return 1;
    std::memcpy(m_name, name, n + 1);
    return 0;
}

// File names are compared exactly: the file system tells case apart.
int UtlLibCallMapper::bindShared()
{
    if (m_name[0] == 0 || m_table == nullptr)
        return 1;
    // Held across search, load and append, so two threads binding the same library cannot both
    // miss it and load it twice.
    VoLockGuard hold(voLibraryRegistryLock());
    if (g_registry == nullptr) {
        g_registry = new VoArray();
        if (g_registry == nullptr)
            return 1;
    }
    for (uint32_t i = 0; i < g_registry->count(); ++i) {
        auto* m = static_cast<CallMapper*>(g_registry->objectAt(i));
        // Tables are compared by address: two tables with equal contents get separate mappers.
        if (m->table() == m_table && std::strcmp(m->libraryName(), m_name) == 0) {
            m_mapper = m;
            return 0;
        }
    }
    auto* m = new CallMapper();
    if (m == nullptr)
        return 1;
    m->setTable(m_table);
    // A mapper that fails never enters the registry, so a later bind tries the load afresh.
    if (m->setLibraryName(m_name) != 0 || m->load() != 0) {
        delete m;
        return 1;
    }
    if (g_registry->append(static_cast<VoObject*>(m)) != VO_OK) {
        delete m;
        return 1;
    }
    m_mapper = m;
    return 0;
}

uint32_t voLibraryRegistryCount()
{
    VoLockGuard hold(voLibraryRegistryLock());
    return g_registry != nullptr ? g_registry->count() : 0;
}

// Bindings keep plain pointers to their mappers, which are not cleared here, so none may be used
// afterwards. A later bindShared() starts a new registry.
void voLibraryRegistryTerm()
{
    VoLockGuard hold(voLibraryRegistryLock());
    if (g_registry == nullptr)
        return;
    g_registry->deleteAll();
    delete g_registry;
    g_registry = nullptr;
}
