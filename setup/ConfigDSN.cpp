// The setup's exports: ConfigDSN and ConfigDSNW for the installer,
// ODBCINSTGetProperties for unixODBC's configuration tools, and the
// services the framework calls (SAVEFILE, message boxes) with the dialog
// host chosen when the module loads.
#include "base/conn/BaseSetup.h"
#include "setup/BaseSetup.h"
#include "setup/SetupHosts.h"
#include "setup/SetupSheet.h"
#include "vo/dialog/VoDialog.h"
#include "vo/text/VoChar.h"

#include <odbcinst.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#define SETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Bytes of a narrow attribute list the setup looks at: far more than the
// units it reads, so a list is never cut before its double zero here.
constexpr std::size_t kNarrowListLimit = 65536;

int runConfigDsn(VoWindow window, uint16_t request, const char16_t* driver, const char16_t* attributes,
                 VoStringW* output)
{
    if (request < SETUP_ADD || request > SETUP_REMOVE)
        return 0;
    BaseSetup setup(window, request, driver, attributes, sybSetupAttributes, sybSetupAttributeCount);
    setup.setOutputString(output);
    int show = 0;
    if (setup.parseAttributes(&show) == 0) {
        setup.reportRefusal();
        return 0;
    }
    if (show == 0)
        return 1;
    return runSetupSheet(setup);
}

class SetupServices : public BaseSetupServices {
public:
    VoStatus saveFileDataSource(SQLHWND window, const char16_t* driver, const char16_t* attributes,
                                VoStringW& outConnect) override
    {
        return runConfigDsn(window, SETUP_ADD, driver, attributes, &outConnect) == 1 ? VO_OK : VO_FAIL;
    }
    int32_t messageBox(SQLHWND owner, const char16_t* text, const char16_t* caption, uint32_t style) override
    {
        return voMessageBoxW(owner, text, caption, style);
    }
};

SetupServices g_services;

// The services and the dialog host are there from the module's load on.
struct SetupRegistration {
    SetupRegistration()
    {
        baseSetSetupServices(&g_services);
        setupInstallDialogHost();
    }
    ~SetupRegistration()
    {
        setupRemoveDialogHost();
        baseSetSetupServices(nullptr);
    }
} g_registration;

// A narrow list (its code page the process's) as UTF-16 with its double zero.
bool widenList(const char* list, VoStringW& out)
{
    out.setLength(0);
    // The pairs end where a zero follows a zero (or the list starts with one).
    std::size_t end = 0;
    while (end < kNarrowListLimit && !(list[end] == 0 && (end == 0 || list[end - 1] == 0)))
        ++end;
    for (std::size_t start = 0; start < end;) {
        std::size_t stop = start;
        while (stop < end && list[stop] != 0)
            ++stop;
        VoStringW piece;
        if (piece.assignNarrow(list + start, stop - start, VO_ENC_ANSI) != VO_OK ||
            out.append(piece.text(), piece.length()) != VO_OK || out.append(u'\0') != VO_OK)
            return false;
        start = stop + 1;
    }
    return out.append(u'\0') == VO_OK && out.append(u'\0') == VO_OK;
}

char* duplicate(const std::string& text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The prompt data of a list: the pointer array and its strings in one
// block, so that the installer's single free releases it all.
char** promptList(const std::vector<std::string>& items)
{
    std::size_t bytes = sizeof(char*) * (items.size() + 1);
    for (const std::string& s : items)
        bytes += s.size() + 1;
    auto** block = static_cast<char**>(std::malloc(bytes));
    if (block == nullptr)
        return nullptr;
    char* text = reinterpret_cast<char*>(block + items.size() + 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        block[i] = text;
        std::memcpy(text, items[i].c_str(), items[i].size() + 1);
        text += items[i].size() + 1;
    }
    block[items.size()] = nullptr;
    return block;
}

// The properties the installer puts at the head of the list itself before
// it asks the setup for the rest: the node it hands over is the last of
// them, so the ones before it cannot be walked and are named here.
constexpr const char* kInstallerProperties[] = {"Name", "Description", "Driver"};

bool propertyNamed(HODBCINSTPROPERTY given, const std::string& name)
{
    for (const char* own : kInstallerProperties)
        if (strcasecmp(own, name.c_str()) == 0)
            return true;
    for (HODBCINSTPROPERTY p = given; p != nullptr; p = p->pNext)
        if (strcasecmp(p->szName, name.c_str()) == 0)
            return true;
    return false;
}

} // namespace

SETUP_EXPORT BOOL ConfigDSNW(HWND window, WORD request, LPCWSTR driver, LPCWSTR attributes)
{
    return runConfigDsn(window, request, reinterpret_cast<const char16_t*>(driver),
                        reinterpret_cast<const char16_t*>(attributes), nullptr) == 1
               ? 1
               : 0;
}

SETUP_EXPORT BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes)
{
    VoStringW wideDriver;
    VoStringW wideList;
    const char* d = driver != nullptr ? driver : "";
    if (wideDriver.assignNarrow(d, std::strlen(d), VO_ENC_ANSI) != VO_OK ||
        (attributes != nullptr && !widenList(attributes, wideList)))
        return 0;
    return runConfigDsn(window, request, wideDriver.terminated(), attributes != nullptr ? wideList.text() : nullptr,
                        nullptr) == 1
               ? 1
               : 0;
}

// The data-source form of unixODBC's tools: one property per row of the
// setup attribute table, with its default and choices, appended after the
// node given (the last of the installer's own). Passwords are left out:
// those tools store what is typed in clear.
SETUP_EXPORT int ODBCINSTGetProperties(HODBCINSTPROPERTY last)
{
    if (last == nullptr)
        return ODBCINST_ERROR;
    HODBCINSTPROPERTY first = last;
    while (last->pNext != nullptr)
        last = last->pNext;
    for (uint16_t i = 0; i < sybSetupAttributeCount; ++i) {
        const BaseSetupAttribute& a = sybSetupAttributes[i];
        if (a.kind == SETUP_KIND_PASSWORD || a.kind == SETUP_KIND_HIDDEN)
            continue;
        std::string name = voDialogUtf8(a.key);
        if (propertyNamed(first, name))
            continue;
        auto* p = static_cast<HODBCINSTPROPERTY>(std::calloc(1, sizeof(ODBCINSTPROPERTY)));
        if (p == nullptr)
            return ODBCINST_ERROR;
        std::strncpy(p->szName, name.c_str(), INI_MAX_PROPERTY_NAME);
        std::strncpy(p->szValue, voDialogUtf8(a.defaultValue).c_str(), INI_MAX_PROPERTY_VALUE);
        std::vector<std::string> items;
        if (a.kind == SETUP_KIND_LIST) {
            setupForEachChoice(a.choices, [&items](const char16_t* item, std::size_t n) {
                items.push_back(voDialogUtf8(std::u16string(item, n)));
            });
        } else if (a.kind == SETUP_KIND_CHECK) {
            items = {"0", "1"};
        }
        p->nPromptType = items.empty() ? ODBCINST_PROMPTTYPE_TEXTEDIT : ODBCINST_PROMPTTYPE_LISTBOX;
        if (!items.empty())
            p->aPromptData = promptList(items);
        std::string help = name;
        if (a.shortKey[0] != 0)
            help += " (short form " + voDialogUtf8(a.shortKey) + ")";
        p->pszHelp = duplicate(help);
        last->pNext = p;
        last = p;
    }
    return ODBCINST_SUCCESS;
}
