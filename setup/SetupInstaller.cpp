// Binding of the installer's data-source calls (libodbcinst, UTF-16 forms).
#include "setup/SetupInstaller.h"
#include "vo/os/VoLibrary.h"
#include "vo/profile/VoProfile.h"
#include "vo/os/VoThread.h"

#include <mutex>

namespace {

using Wide = const char16_t*;
struct InstallerCalls {
    int (*validDsn)(Wide) = nullptr;
    int (*writeDsn)(Wide, Wide) = nullptr;
    int (*removeDsn)(Wide) = nullptr;
    short (*postError)(uint32_t, Wide) = nullptr;
    int (*getTranslator)(void*, char16_t*, uint16_t, uint16_t*, char16_t*, uint16_t, uint16_t*, uint32_t*) = nullptr;
};

const InstallerCalls& calls()
{
    static InstallerCalls bound;
    static std::once_flag once;
    std::call_once(once, [] {
        // The Driver Manager has the library loaded already when it calls the
        // setup; the module stays loaded for the process.
        VoModule lib = bosLoadLibraryA("libodbcinst.so.2", 0);
        if (lib == nullptr)
            lib = bosLoadLibraryA("libodbcinst.so", 0);
        if (lib == nullptr)
            return;
        auto bind = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(bosGetProcAddress(lib, name));
        };
        bind(bound.validDsn, "SQLValidDSNW");
        bind(bound.writeDsn, "SQLWriteDSNToIniW");
        bind(bound.removeDsn, "SQLRemoveDSNFromIniW");
        bind(bound.postError, "SQLPostInstallerErrorW");
        bind(bound.getTranslator, "SQLGetTranslatorW");
    });
    return bound;
}

} // namespace

bool setupValidDsn(const char16_t* name)
{
    VoLockGuard serialise(voInstallerLock());
    return calls().validDsn != nullptr && calls().validDsn(name) != 0;
}

bool setupWriteDsnToIni(const char16_t* name, const char16_t* driver)
{
    VoLockGuard serialise(voInstallerLock());
    return calls().writeDsn != nullptr && calls().writeDsn(name, driver) != 0;
}

bool setupRemoveDsnFromIni(const char16_t* name)
{
    VoLockGuard serialise(voInstallerLock());
    return calls().removeDsn != nullptr && calls().removeDsn(name) != 0;
}

bool setupDataSourceExists(const char16_t* name)
{
    if (name == nullptr || name[0] == 0)
        return false;
    // The section's key names: none when there is no such data source.
    char16_t keys[VO_PROFILE_LIST_UNITS];
    return voGetPrivateProfileStringW(name, nullptr, u"", keys, VO_PROFILE_LIST_UNITS, u"ODBC.INI", 0) != 0 &&
           keys[0] != 0;
}

void setupPostInstallerError(uint32_t code, const char16_t* text)
{
    VoLockGuard serialise(voInstallerLock());
    if (calls().postError != nullptr)
        calls().postError(code, text != nullptr ? text : u"");
}

// Profile values go through the runtime library's profile calls, so that
// they are written in the same encoding the driver reads them with (the
// installer's own UTF-16 calls keep only the low byte of each unit).
bool setupWriteProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                             const char16_t* file)
{
    return voWritePrivateProfileStringW(section, key, value, file, 0) != 0;
}

std::size_t setupGetProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  VoStringW& out, const char16_t* file)
{
    out.setLength(0);
    // A value that fills the buffer may have been cut: read again with more.
    for (std::size_t units = 256; units <= 65536; units *= 2) {
        if (out.reserve(units) != VO_OK)
            return 0;
        std::size_t n = voGetPrivateProfileStringW(section, key, defaultValue, out.buffer(), units + 1, file, 0);
        if (n < units) {
            out.setLength(static_cast<uint32_t>(n));
            return n;
        }
    }
    out.setLength(0);
    return 0;
}

// The installer's translator dialog waits for the user, so it runs outside
// the installer lock: held across it, every other thread's installer call
// (each connect's profile reads, another setup's save) would wait until the
// dialog is closed. What the dialog lists it reads through the installer's
// profile reader, which serialises its readers itself; the choice comes back
// in the caller's buffers and is written later, under the lock, with the
// data source.
bool setupGetTranslator(void* window, char16_t* name, uint16_t nameMax, uint16_t* nameLength, char16_t* dll,
                        uint16_t dllMax, uint16_t* dllLength, uint32_t* option)
{
    return calls().getTranslator != nullptr &&
           calls().getTranslator(window, name, nameMax, nameLength, dll, dllMax, dllLength, option) != 0;
}
