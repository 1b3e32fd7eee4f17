// Run-time bound libraries: loading by name or from the driver's folder,
// module file names, and the process-wide registry of call mappers that bind
// a library to a table of entry points once per process.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// A loaded library: the handle the dynamic loader gave out; null for none.
using VoModule = void*;

// Message numbers of the library layer.
constexpr uint16_t VO_MSG_LIBRARY_NOT_LOADED = 2733;   // %1 library
constexpr uint16_t VO_MSG_ENTRY_NOT_FOUND = 2734;      // %1 entry, %2 library

// Longest library name a call mapper keeps, in characters.
constexpr std::size_t VO_LIBRARY_NAME_MAX = 260;

// Loads a library. Without fromDriverFolder the name goes unchanged to the
// system's search order; with it, the file of that name in the folder of the
// resource module (the library's own module before the resource library is
// loaded) is loaded. Null when it cannot be loaded; nothing is posted.
VoModule bosLoadLibraryA(const char* name, int fromDriverFolder);
VoModule bosLoadLibraryW(const char16_t* name, int fromDriverFolder);
void bosFreeLibrary(VoModule module);
// Address of an exported entry; null when the library lacks it.
void* bosGetProcAddress(VoModule module, const char* entryName);

// Stands for the module that holds this library's code (the driver, or the
// program that links it statically): its file name can be read; it is not a
// loader handle, has no entries to look up and is never freed.
VoModule voOwnModule();
// Full file name of a module, narrow (bytes as the file system has them);
// the length, 0 with an empty buffer when unknown or it does not fit.
std::size_t bosGetModuleFileName(VoModule module, char* buffer, std::size_t size);
// The same as UTF-16, read as UTF-8.
std::size_t winGetModuleFileNameW(VoModule module, char16_t* buffer, std::size_t units);
// Splits a module's file name at its last '/'. Either output may be null;
// each must hold the full file name's size. 0 or 1.
int voSplitModulePath(VoModule module, char* folder, char* fileName, std::size_t size);
// The same on a path.
int voSplitPath(const char* path, char* folder, char* fileName, std::size_t size);

// One (entry name, slot) pair of an entry table, and the table of one
// library: constant data.
struct VoEntryName {
    const char* name;
    uint32_t slot;
};
struct VoEntryTable {
    const VoEntryName* entries;
    uint32_t count;
};

// A library loaded with every entry of a table resolved into slots.
class CallMapper : public VoObject {
public:
    CallMapper() = default;
    ~CallMapper() override;
    CallMapper(const CallMapper&) = delete;
    CallMapper& operator=(const CallMapper&) = delete;

    // 1 for a name of 261 characters or more, or once a library is loaded.
    int setLibraryName(const char* name);
    void setTable(const VoEntryTable* table) { m_table = table; }
    // Loads the library and resolves every entry in order; the first
    // failure (2733 library, 2734 entry and library) ends it with 1.
    int load();
    // Resolves one entry into its slot; 1 without a library, for a slot
    // beyond the table, or when the entry is missing (2734 posted).
    int resolve(const char* entryName, uint32_t slot);

    void* entry(uint32_t slot) const { return m_slots != nullptr && m_table != nullptr && slot < m_table->count ? m_slots[slot] : nullptr; }
    const char* libraryName() const { return m_name; }
    const VoEntryTable* table() const { return m_table; }
    bool loaded() const { return m_loaded; }
    VoModule module() const { return m_module; }

private:
    void** m_slots = nullptr;
    VoModule m_module = nullptr;
    char m_name[VO_LIBRARY_NAME_MAX + 1] = {};
    bool m_loaded = false;
    const VoEntryTable* m_table = nullptr;
};

// The binding a user holds: library name, entry table, and the shared
// mapper that serves it once bound. Library kinds derive from it.
class UtlLibCallMapper : public VoObject {
public:
    UtlLibCallMapper() = default;
    ~UtlLibCallMapper() override;
    UtlLibCallMapper(const UtlLibCallMapper&) = delete;
    UtlLibCallMapper& operator=(const UtlLibCallMapper&) = delete;

    // 1 for a null name or one longer than VO_LIBRARY_NAME_MAX.
    int setLibraryName(const char* name);
    void setTable(const VoEntryTable* table) { m_table = table; }
    // Under the registry lock: shares a mapper bound to the same name and
    // table, or loads the library and binds a new one. 0 or 1 (posted).
    int bindShared();

    bool bound() const { return m_mapper != nullptr; }
    void* entry(uint32_t slot) const { return m_mapper != nullptr ? m_mapper->entry(slot) : nullptr; }
    CallMapper* mapper() const { return m_mapper; }
    const char* libraryName() const { return m_name; }

private:
    char m_name[VO_LIBRARY_NAME_MAX + 1] = {};
    const VoEntryTable* m_table = nullptr;
    CallMapper* m_mapper = nullptr;
};

// Number of mappers in the registry (tests).
uint32_t voLibraryRegistryCount();
// Deletes every mapper, freeing its library (module unload).
void voLibraryRegistryTerm();
