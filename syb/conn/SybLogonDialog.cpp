// The logon dialog of a prompted connect: server address, user id,
// password and database, remembered in the data source's profile section
// (never the password), and the connect made from inside the dialog.
#include "syb/conn/SybConnection.h"
#include "base/diag/BaseError.h"
#include "vo/dialog/VoDialogHelp.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoStr.h"

#include <cstring>
#include <string>

namespace {

// Runs a modal logon form for one SybConnection. The dialog procedure receives the connection with
// the init message, parks it as a window property and finds it again from there on each command.
// The fields are filled from the connection; OK copies them back in order (user id, address,
// password, database) and connects while the window is still open. A failure at any step leaves
// the form up for another try. Success and Cancel both end the dialog with 1, so the connection's
// logonConnected tells them apart.
constexpr std::size_t kFieldUnits = 1024;

// Null before initDialog has stored the connection and after the property is removed; the dialog
// procedure then ignores commands.
SybConnection* connectionOf(VoWindow window)
{
    return static_cast<SybConnection*>(winGetHandleProp(window));
}

const char16_t* sectionOf(SybConnection& c)
{
    return c.dataSourceName.isEmpty() ? u"DEFAULT" : c.dataSourceName.terminated();
}

void setButtons(VoWindow window, bool on)
{
    for (uint16_t id : {1, 2, 9})
        voEnableDlgItem(window, id, on);
}

// The typed address as the connection's first server address.
VoStatus replaceFirstAddress(SybConnection& c, const char16_t* text, std::size_t units)
{
    // The new record is built before the old one is touched, so a failure here leaves the present
    // address in place. Replacing entry 0 also keeps repeated tries from piling up addresses.
    SybServerAddress* record = sybNewServerAddress(text, units);
    if (record == nullptr)
        return VO_FAIL;
    if (c.addresses.count() != 0) {
        ramFree(c.addresses.at(0));
        c.addresses.removeAt(0);
    }
    if (c.addresses.insertAt(record, 0) != VO_OK) {
        // The list did not take the record, so it is still owned here.
        ramFree(record);
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    return VO_OK;
}

void initDialog(VoWindow window, SybConnection& c)
{
    winSetHandleProp(window, &c);
    // Every limit is well below kFieldUnits, so a typed value fits the buffer logon reads it into.
    voLimitDlgItemText(window, 334, 20);
    voLimitDlgItemText(window, 335, 128);
    voLimitDlgItemText(window, 301, 30);
    voLimitDlgItemText(window, 302, 30);
    voLimitDlgItemText(window, 304, 80);
    voLimitDlgItemText(window, 351, 255);

    char16_t databases[2048];
    voGetPrivateProfileStringW(sectionOf(c), u"Databases", u"", databases, 2048, u"ODBC.INI", 0);
    // Splits a comma-separated list, skipping blanks before each name: "master, pubs" adds
    // "master" and "pubs". An empty entry ends the list, so "a,,b" adds only "a".
    for (const char16_t* p = databases; *p != 0;) {
        while (*p == u' ' || *p == u'\t')
            ++p;
        const char16_t* start = p;
        while (*p != 0 && *p != u',')
            ++p;
        if (p == start)
            break;
        voComboAddString(window, 304, std::u16string(start, static_cast<std::size_t>(p - start)).c_str());
        if (*p == u',')
            ++p;
    }
    voComboAddString(window, 334, u"Winsock");
    voComboAddString(window, 334, u"NamedPipes");

    // The focus moves on to what is still to be typed; later checks override earlier ones. With an
    // address and a user id known but no password, it ends on 302, the password.
    uint16_t focus = 334;
    if (c.addresses.count() != 0) {
        auto* first = static_cast<SybServerAddress*>(c.addresses.at(0));
        VoStringW text;
        if (text.assignNarrow(first->address, std::strlen(first->address), 3) == VO_OK)
            winSetDlgItemTextW(window, 335, text.terminated());
        winSetDlgItemTextW(window, 334, first->protocol == SYB_PROTOCOL_NAMED_PIPES ? u"NamedPipes" : u"Winsock");
        focus = 301;
    }
    if (!c.userId.isEmpty()) {
        winSetDlgItemTextW(window, 301, c.userId.terminated());
        focus = 302;
    }
    if (!c.currentDatabase.isEmpty()) {
        winSetDlgItemTextW(window, 304, c.currentDatabase.terminated());
        focus = 302;
    }
    if (c.settings.authenticationMethod != 4) {
        if (c.password.text() != nullptr && !c.password.isEmpty()) {
            winSetDlgItemTextW(window, 302, c.password.terminated());
            focus = 304;
        }
    } else {
        // Method 4 takes no user id or password here, so the focus must leave those fields before
        // they are disabled.
        focus = 335;
        disableDlgItem(window, 301);
        disableDlgItem(window, 302);
    }
    voSetDlgFocus(window, focus);
}

// OK: the typed values go into the connection (and the profile, when the
// data source allows it), then the connect runs.
void logon(VoWindow window, SybConnection& c)
{
    bool save = c.settings.disableConnectionInfoSave == 0;
    // Off until the attempt ends, so that a second OK or a Cancel cannot arrive during the
    // connect.
    setButtons(window, false);
    const char16_t* section = sectionOf(c);
    char16_t text[kFieldUnits];

    std::size_t n = winGetDlgItemTextW(window, 301, text, kFieldUnits);
    if (save)
        voWritePrivateProfileStringW(section, u"LogonID", text, u"ODBC.INI", 0);
    VoStatus st = n != 0 ? c.userId.assign(text, n) : c.setUserIdA(nullptr, 0);
    if (st == VO_OK) {
        n = winGetDlgItemTextW(window, 335, text, kFieldUnits);
        // The address stays out of the profile when an interfaces file server name is set, though
        // it is still used for this connect.
        if (save && c.settings.interfacesFileServerName == nullptr)
            voWritePrivateProfileStringW(section, u"NetworkAddress", text, u"ODBC.INI", 0);
        st = replaceFirstAddress(c, text, n);
    }
    if (st == VO_OK) {
        n = winGetDlgItemTextW(window, 302, text, kFieldUnits);
        // The password typed before does not stay in freed memory.
        if (c.password.buffer() != nullptr)
            memWipe(c.password.buffer(), c.password.capacity() * sizeof(char16_t));
        if (n != 0)
            st = c.password.assign(text, n);
        else
            c.password.freeBuffer();
        // The buffer is reused for the database name, which would overwrite only the start of the
        // password.
        memWipe(text, sizeof text);
    }
    if (st == VO_OK) {
        n = winGetDlgItemTextW(window, 304, text, kFieldUnits);
        if (save)
            voWritePrivateProfileStringW(section, u"Database", text, u"ODBC.INI", 0);
        st = c.currentDatabase.assign(text, n);
    }
    if (st == VO_OK)
        st = c.finishConnect();
    // Reached from whichever step failed first, since each later one is skipped once st is not
    // VO_OK.
    if (st != VO_OK) {
        setButtons(window, true);
        showThreadErrors(window);
        return;
    }
    // Warnings of the connect are shown too.
    BaseErrorList* list = BaseErrorList::current();
    if (list != nullptr && list->count() != 0)
        showThreadErrors(window);
    c.logonConnected = 1;
    winRemoveHandleProp(window);
    voEndDialog(window, 1);
}

} // namespace

void disableDlgItem(VoWindow window, uint16_t id)
{
    voEnableDlgItem(window, id, false);
}

void enableDlgItem(VoWindow window, uint16_t id)
{
    voEnableDlgItem(window, id, true);
}

void showThreadErrors(VoWindow window)
{
    if (BaseErrorList* list = BaseErrorList::current())
        list->showMessageBox(window);
}

intptr_t LogonDlgProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        initDialog(window, *reinterpret_cast<SybConnection*>(lParam));
        // Zero keeps the dialog manager from replacing the focus initDialog has set.
        return 0;
    }
    if (message != VO_WM_COMMAND)
        return 0;
    SybConnection* c = connectionOf(window);
    if (c == nullptr)
        return 0;
    switch (voLoWord(wParam)) {
    case VO_IDOK:
        logon(window, *c);
        return 1;
    case VO_IDCANCEL:
        winRemoveHandleProp(window);
        voEndDialog(window, 1);
        return 1;
    case 9: {
        // The driver's section of odbcinst.ini is the one the data source names.
        char16_t driver[256];
        voGetPrivateProfileStringW(sectionOf(*c), u"Driver", u"", driver, 256, u"ODBC.INI", 0);
        voDisplayHelpW(driver, "syblogon", "ODBC");
        return 1;
    }
    default:
        return 0;
    }
}
