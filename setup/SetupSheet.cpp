// The setup property sheet and its pages: the page protocol they share,
// each page's rules for which controls apply, Test Connect and help.
#include "setup/SetupSheet.h"
#include "setup/BaseSetup.h"
#include "setup/SetupBulk.h"
#include "setup/SetupText.h"
#include "setup/TestConnect.h"
#include "vo/VoResourceModule.h"
#include "vo/dialog/VoDialogHelp.h"
#include "vo/os/VoLibrary.h"
#include "vo/profile/VoProfile.h"

#include <odbcinst.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Runs the data source setup as a sheet of nine pages and keeps controls that exclude each other
// from being usable together. runSetupSheet puts a SetupSheetState on its stack, and each page
// attaches the BaseSetup to its window at init, through which later messages find both. Pages pass
// their messages to setupPageCommon first and treat only what it leaves; the About page does its
// own handling. The flag state->valid carries the result of the last read or save from the command
// that set it to the notification that answers the sheet. Saving is done by the General page
// alone.
constexpr uint16_t kTestConnectButton = 876;

// Null until the page's init message has attached the setup, so callers must test the result.
BaseSetup* setupOf(VoWindow window)
{
    return static_cast<BaseSetup*>(winGetHandleProp(window));
}

// Also null when the setup is not running in a sheet, since runSetupSheet clears sheetState at its
// end.
SetupSheetState* stateOf(VoWindow window)
{
    BaseSetup* setup = setupOf(window);
    return setup != nullptr ? setup->sheetState : nullptr;
}

void enable(VoWindow window, std::initializer_list<uint16_t> ids, bool on)
{
    for (uint16_t id : ids)
        voEnableDlgItem(window, id, on);
}

// Acts as if the control had been clicked. Callers read state->valid right afterwards, so the
// message has to be handled before this returns.
void command(VoWindow window, uint16_t id)
{
    voSendMessage(window, VO_WM_COMMAND, voMakeCommand(id, VO_BN_CLICKED), 0);
}

// Two units hold one character and the terminator, which is enough to tell an empty field from a
// filled one.
bool hasText(VoWindow window, uint16_t id)
{
    char16_t first[2];
    return winGetDlgItemTextW(window, id, first, 2) != 0;
}

// List entries begin with their number, as in "1 - Partial", so the first character identifies the
// choice. With nothing selected the answer is false for every c.
bool selectionBeginsWith(VoWindow window, uint16_t id, char16_t c)
{
    char16_t text[64];
    return voComboGetSelectedText(window, id, text, 64) != 0 && text[0] == c;
}

// Whether an add-on library of the driver's family loads: "TZ" + the kind +
// two letters of the module's base name, or the other family's fixed name.
bool addOnLoads(const char* kind, const char* otherFamilyName)
{
    char path[1024] = {0};
    if (bosGetModuleFileName(voResourceModule(), path, sizeof path) == 0 || path[0] == 0)
        return false;
    const char* slash = std::strrchr(path, '/');
    std::string base(slash != nullptr ? slash + 1 : path);
    // Cut at the first dot, so "name.so.1" becomes "name".
    std::size_t dot = base.find('.');
    if (dot != std::string::npos)
        base.resize(dot);
    std::string name;
    if (base.size() >= 2 && (base[0] == 'P' || base[0] == 'p') && (base[1] == 'X' || base[1] == 'x')) {
        name = otherFamilyName;
    } else {
        // Takes the two characters before the last one: base "abcdef" gives "de", and kind "SSL"
        // then makes "TZSSLde.so". A base shorter than four characters gives its first two.
        std::string tail = base.size() < 4 ? base.substr(0, 2) : base.substr(base.size() - 3, 2);
        name = std::string("TZ") + kind + tail + ".so";
    }
    VoErrorListScope quiet;
    VoModule lib = bosLoadLibraryA(name.c_str(), 0);
    if (lib == nullptr)
        return false;
    // Only whether it loads matters here, so the library is released at once.
    bosFreeLibrary(lib);
    return true;
}

// ---------------------------------------------------------------------------
// The page protocol.

bool initPage(VoWindow window, intptr_t lParam)
{
    auto* setup = reinterpret_cast<BaseSetup*>(lParam);
    winSetHandleProp(window, setup);
    if (SetupSheetState* state = setup->sheetState)
        state->sheetWindow = voGetParentWindow(window);
    return setup->fillControls(window) == VO_OK;
}

// A focusId of 0 means the page has no preferred control.
void finishInit(int page, VoWindow window)
{
    SetupSheetState* state = stateOf(window);
    if (state != nullptr && state->pages[page].focusId != 0)
        voSetDlgFocus(window, state->pages[page].focusId);
}

void runTestConnect(VoWindow window)
{
    BaseSetup* setup = setupOf(window);
    SetupSheetState* state = stateOf(window);
    if (setup == nullptr || state == nullptr)
        return;
    // Every made page applies, and the General page saves the data source.
    command(state->sheetWindow, VO_SHEET_APPLY);
    char16_t text[VO_RESOURCE_STRING_UNITS];
    char16_t caption[VO_RESOURCE_STRING_UNITS];
    // Without both texts a success could not be told to the user, so no connection is tried.
    if (winLoadResourceStringW(text, 20169) == 0 || winLoadResourceStringW(caption, 20168) == 0)
        return;
    {
        TestConnectContext context(setup);
        // Only a result of 1 brings up the message here. The block ends the context before the
        // sheet's state is touched again.
        if (testConnect(context, TEST_CONNECT | TEST_DISCONNECT) == 1)
            voMessageBoxW(nullptr, text, caption, VO_MB_OK);
    }
    // The Apply above may have left valid at 0, which would hold the user on the page at the next
    // KILLACTIVE.
    state->valid = 1;
}

// General, Security, Failover and Connection share the interfaces-file
// rule: an interfaces file names the server, so the address fields and the
// directory service give way, and the reverse.
void addressRule(VoWindow window, bool init, bool fromInterfacesFile)
{
    // With 363, 364 and 335 all empty, everything is open. With only 335 filled, 334 and 335 stay
    // open and the rest closes. As soon as 363 or 364 has text, the code below closes 334, 335 and
    // the 353 to 356 group.
    if (!hasText(window, 363) && !hasText(window, 364)) {
        if (hasText(window, 335)) {
            enable(window, {334, 335}, true);
            enable(window, {363, 364, 356, 355, 353, 354}, false);
        } else {
            enable(window, {334, 335, 363, 364, 356, 355, 353, 354}, true);
        }
        return;
    }
    enable(window, {356, 355, 353, 354, 334, 335}, false);
    // On opening, a stored value in 335 gives way to 363 or 364, and 337 is left as it is.
    if (init) {
        winSetDlgItemTextW(window, 335, u"");
        return;
    }
    if (fromInterfacesFile) {
        voEnableDlgItem(window, 337, false);
        winSetDlgItemTextW(window, 335, u"");
    }
    enable(window, {363, 364}, true);
}

// Choice 4 opens 384 and 385 and closes 301; any other choice, or none, does the reverse.
void authenticationRule(VoWindow window)
{
    bool kerberos = selectionBeginsWith(window, 383, u'4');
    enable(window, {384, 385}, kerberos);
    voEnableDlgItem(window, 301, !kerberos);
}

void translatorCommand(VoWindow window)
{
    BaseSetup* setup = setupOf(window);
    if (setup == nullptr || setup->selectTranslator(window) == VO_OK)
        return;
    // A failure that left no error record passes without a message.
    if (VoError* error = voLastError()) {
        char16_t caption[VO_RESOURCE_STRING_UNITS];
        winLoadResourceStringW(caption, 20170);
        voMessageBoxW(window, error->getTextW(), caption, 0x2030);
    }
}

// Only a choice beginning with 0 turns the mode off; an empty selection counts as on.
void failoverModeRule(VoWindow window)
{
    bool modeOn = !selectionBeginsWith(window, 395, u'0');
    enable(window, {396, 397}, modeOn);
}

} // namespace

// Answers the messages the pages have in common. When *handled comes back false the message is
// still the page's own to treat, which is also the case for a window without a setup or sheet
// state. page indexes state->pages.
intptr_t setupPageCommon(int page, VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         bool* handled)
{
    *handled = true;
    SetupSheetState* state = stateOf(window);
    BaseSetup* setup = setupOf(window);
    if (state == nullptr || setup == nullptr) {
        *handled = false;
        return 0;
    }
    if (message == VO_WM_NOTIFY) {
        auto* note = reinterpret_cast<const VoNotify*>(lParam);
        switch (note->code) {
        case VO_PSN_SETACTIVE:
            // Recorded because other pages need it: APPLY reaches the General page through its
            // window, and control 356 there reaches the Connection page. The entry stays null
            // until that page has been active.
            if (page <= SETUP_PAGE_PERFORMANCE)
                state->pages[page].window = window;
            state->valid = 1;
            voSendMessage(state->sheetWindow, VO_PSM_CHANGED, reinterpret_cast<uintptr_t>(window), 0);
            return 1;
        case VO_PSN_KILLACTIVE:
            // As in a Windows property sheet, 0 lets the page go and 1 keeps it. The controls are
            // not read here; the answer is what the last read or save left in valid.
            voSetMessageResult(window, state->valid == 1 ? 0 : 1);
            return 1;
        case VO_PSN_APPLY:
            // The General page reads and saves in one step through its OK command.
            if (page == SETUP_PAGE_GENERAL) {
                command(window, VO_IDOK);
            } else {
                // VO_IDCANCEL cancels nothing here: on these pages it is the command that reads
                // the controls into the setup. Only when that read succeeds is the General page
                // told to save, so rejected input never starts a save from here.
                command(window, VO_IDCANCEL);
                if (state->valid == 1)
                    command(state->pages[SETUP_PAGE_GENERAL].window, VO_IDOK);
            }
            voSetMessageResult(window, state->valid == 1 ? 0 : 1);
            return 1;
        case VO_PSN_RESET:
            // The sheet is being abandoned, so an earlier rejected value must no longer block it.
            state->valid = 1;
            return 1;
        case VO_PSN_HELP:
            // The help button, the help key and the context menu all end in command 9 below.
            command(window, 9);
            return 1;
        default:
            *handled = false;
            return 0;
        }
    }
    if (message == VO_WM_HELP || message == VO_WM_CONTEXTMENU) {
        command(window, 9);
        return 1;
    }
    if (message == VO_WM_COMMAND) {
        uint16_t id = voLoWord(wParam);
        // The General page reads its controls while saving and the About page does not come
        // through here, so both are left out.
        if (id == VO_IDCANCEL && page != SETUP_PAGE_GENERAL && page != SETUP_PAGE_ABOUT) {
            state->valid = setup->readControls(window) == VO_OK ? 1 : 0;
            return 0;
        }
        if (id == 9) {
            // A page without a topic still counts the command as handled.
            if (state->pages[page].helpTopic != nullptr)
                voDisplayHelpW(setup->driverDescription, state->pages[page].helpTopic, "ODBC");
            return 1;
        }
        // The button sits on the sheet rather than on a page, so whichever page receives its
        // command runs the test.
        if (id == kTestConnectButton) {
            runTestConnect(window);
            return 0;
        }
    }
    *handled = false;
    return 0;
}

// ---------------------------------------------------------------------------
// Pages.

intptr_t setupGeneralPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        char16_t label[VO_RESOURCE_STRING_UNITS];
        // Leaving here means the setup was never attached, so setupOf stays null and the page
        // ignores later messages.
        if (winLoadResourceStringW(label, 20167) == 0)
            return 1;
        voSheetAddButton(voGetParentWindow(window), kTestConnectButton, label);
        if (!initPage(window, lParam))
            return 1;
        BaseSetup* setup = setupOf(window);
        // Without the LDAP add-on these controls could have no effect, so they are hidden rather
        // than greyed.
        if (!addOnLoads("LDAP", "PXODLDAP.so"))
            for (uint16_t id : {355, 353, 354, 357, 358, 356, 359})
                voShowDlgItem(window, id, false);
        // Has to follow initPage, because the rule looks at the text already in the fields.
        addressRule(window, true, false);
        // Only a new data source gets these presets; an existing one keeps its stored values.
        // AltDefaults is read from the driver's entry and counts as 0 when missing, so 315 stays
        // at "1 - Partial" unless the entry asks for "2 - Full".
        if (setup->request == SETUP_ADD) {
            setup->setValueByControl(315, u"1 - Partial");
            std::string driver = voDialogUtf8(setup->driverDescription);
            if (voGetOdbcInstIniInt(driver.c_str(), "AltDefaults", 0) != 0) {
                setup->setValueByControl(316, u"1 - Direct");
                setup->setValueByControl(315, u"2 - Full");
            }
        }
        finishInit(SETUP_PAGE_GENERAL, window);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_GENERAL, window, message, wParam, lParam, &handled);
    if (handled || message != VO_WM_COMMAND)
        return r;
    BaseSetup* setup = setupOf(window);
    SetupSheetState* state = stateOf(window);
    if (setup == nullptr || state == nullptr)
        return 0;
    uint16_t id = voLoWord(wParam);
    switch (id) {
    // Sent by the APPLY handling of this page and of the others, which then read the outcome from
    // valid.
    case VO_IDOK:
        state->valid = setup->checkAndSave(window) == VO_OK ? 1 : 0;
        return 0;
    case 401:
        // The sheet's OK button is usable only while 401 has text. Notifications other than a
        // change are ignored.
        if (voHiWord(wParam) == VO_EN_CHANGE)
            voEnableDlgItem(state->sheetWindow, VO_IDOK, hasText(window, 401));
        return 0;
    case 356: {
        bool on = voIsDlgButtonChecked(window, 356);
        // The checkbox swaps two groups: checked opens 353 to 355 and closes 334, 335 and 337,
        // unchecked the reverse.
        enable(window, {355, 353, 354}, on);
        enable(window, {334, 335, 337}, !on);
        // The Connection page may not have been opened yet, in which case there is no window to
        // change.
        if (VoWindow connection = state->pages[SETUP_PAGE_CONNECTION].window)
            voEnableDlgItem(connection, 352, !on);
        // The switch takes effect at once: Apply makes the pages read their controls and the data
        // source is saved.
        command(state->sheetWindow, VO_SHEET_APPLY);
        return 0;
    }
    case 363:
    case 364:
        // Passing true makes text in 363 or 364 clear 335 and close 337.
        addressRule(window, false, true);
        addressRule(window, false, false);
        return 0;
    case 335:
        // With false the rule does not clear 335, so text is not wiped from the field while it is
        // being edited.
        addressRule(window, false, false);
        return 0;
    default:
        return 0;
    }
}

intptr_t setupAdvancedPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        finishInit(SETUP_PAGE_ADVANCED, window);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_ADVANCED, window, message, wParam, lParam, &handled);
    // 318 is left over by the common part and opens the translator choice.
    if (!handled && message == VO_WM_COMMAND && voLoWord(wParam) == 318)
        translatorCommand(window);
    return r;
}

intptr_t setupSecurityPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        // Only the closing half of authenticationRule is applied on opening; the other controls
        // keep the state they have.
        if (!selectionBeginsWith(window, 383, u'4'))
            enable(window, {384, 385}, false);
        else
            voEnableDlgItem(window, 301, false);
        // Two levels: 388 decides about 392, and 392 about 389 to 391. With 388 at 1 and 392
        // unchecked, only 392 stays usable.
        if (!selectionBeginsWith(window, 388, u'1'))
            enable(window, {389, 390, 391, 392}, false);
        else if (!voIsDlgButtonChecked(window, 392))
            enable(window, {389, 390, 391}, false);
        finishInit(SETUP_PAGE_SECURITY, window);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_SECURITY, window, message, wParam, lParam, &handled);
    if (handled || message != VO_WM_COMMAND)
        return r;
    switch (voLoWord(wParam)) {
    case 383:
        authenticationRule(window);
        break;
    case 388:
        enable(window, {389, 390, 391, 392}, selectionBeginsWith(window, 388, u'1'));
        break;
    case 392:
        enable(window, {389, 390, 391}, voIsDlgButtonChecked(window, 392));
        break;
    default:
        break;
    }
    return 0;
}

intptr_t setupConnectionPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        // 351 belongs to checkbox 352 and follows it. Without the SSL add-on the whole group
        // disappears.
        if (addOnLoads("SSL", "PXODSSL.so")) {
            voEnableDlgItem(window, 351, voIsDlgButtonChecked(window, 352));
        } else {
            for (uint16_t id : {360, 352, 361, 351})
                voShowDlgItem(window, id, false);
        }
        finishInit(SETUP_PAGE_CONNECTION, window);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_CONNECTION, window, message, wParam, lParam, &handled);
    if (handled || message != VO_WM_COMMAND)
        return r;
    switch (voLoWord(wParam)) {
    // 369 switches between two groups: on opens 370 to 376 and closes 314 and the SSL controls,
    // off does the opposite.
    case 369: {
        bool on = voIsDlgButtonChecked(window, 369);
        enable(window, {370, 371, 372, 373, 374, 375, 376}, on);
        enable(window, {314, 360, 352, 361, 351}, !on);
        if (on)
            voCheckDlgButton(window, 370, true);
        break;
    }
    case 370:
        // While 369 is on, 370 cannot be cleared: a click that unchecks it is undone here.
        if (voIsDlgButtonChecked(window, 369))
            voCheckDlgButton(window, 370, true);
        break;
    case 352:
        voEnableDlgItem(window, 351, voIsDlgButtonChecked(window, 352));
        break;
    case 383:
        authenticationRule(window);
        break;
    case 318:
        translatorCommand(window);
        break;
    default:
        break;
    }
    return 0;
}

// Has no rules of its own, so the common part's answer is final.
intptr_t setupPerformancePageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        finishInit(SETUP_PAGE_PERFORMANCE, window);
        return 0;
    }
    bool handled = false;
    return setupPageCommon(SETUP_PAGE_PERFORMANCE, window, message, wParam, lParam, &handled);
}

intptr_t setupFailoverPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        // 378 and 337 exclude each other. If both are filled, 378 wins and 337 is closed.
        if (hasText(window, 378)) {
            voEnableDlgItem(window, 337, false);
            voEnableDlgItem(window, 378, true);
        } else if (hasText(window, 337)) {
            enable(window, {378, 395, 396, 397}, false);
            voEnableDlgItem(window, 337, true);
            // 396 and 397 are already closed here, so the mode check below is not needed.
            return 0;
        } else {
            enable(window, {378, 337}, true);
        }
        if (selectionBeginsWith(window, 395, u'0'))
            enable(window, {396, 397}, false);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_FAILOVER, window, message, wParam, lParam, &handled);
    if (handled || message != VO_WM_COMMAND)
        return r;
    switch (voLoWord(wParam)) {
    case 378:
        voEnableDlgItem(window, 337, !hasText(window, 378));
        break;
    case 337:
        if (hasText(window, 337)) {
            enable(window, {378, 395, 396, 397}, false);
        } else {
            // Emptying 337 opens 395 again first; its current choice then decides about 396 and
            // 397.
            enable(window, {378, 395}, true);
            failoverModeRule(window);
        }
        break;
    case 395:
        failoverModeRule(window);
        break;
    default:
        break;
    }
    return 0;
}

intptr_t setupPoolingPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    auto poolControls = [window](bool on) {
        // Relies on the pool controls having consecutive ids, 503 to 513 with both ends included.
        for (uint16_t id = 503; id <= 513; ++id)
            voEnableDlgItem(window, id, on);
    };
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        if (!voIsDlgButtonChecked(window, 502))
            poolControls(false);
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_POOLING, window, message, wParam, lParam, &handled);
    if (!handled && message == VO_WM_COMMAND && voLoWord(wParam) == 502) {
        poolControls(voIsDlgButtonChecked(window, 502));
        // VO_IDCANCEL is the read command of the common part, so the new switch position reaches
        // the setup at once instead of waiting for Apply.
        command(window, VO_IDCANCEL);
    }
    return r;
}

intptr_t setupBulkPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        if (!initPage(window, lParam))
            return 1;
        // Comes after the controls are filled, so that the defaults are not overwritten by that
        // step.
        bulkPageInit();
        return 0;
    }
    bool handled = false;
    intptr_t r = setupPageCommon(SETUP_PAGE_BULK, window, message, wParam, lParam, &handled);
    SetupSheetState* state = stateOf(window);
    // Only real clicks count; other notifications carrying the same control ids must not open a
    // dialog.
    if (!handled && state != nullptr && message == VO_WM_COMMAND && voHiWord(wParam) == VO_BN_CLICKED)
        bulkPageCommand(window, state->sheetWindow, voLoWord(wParam), setupOf(window));
    return r;
}

intptr_t setupAboutPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        auto* setup = reinterpret_cast<BaseSetup*>(lParam);
        winSetHandleProp(window, setup);
        setup->fillAboutPage(window);
        // The page may also run without a sheet, so the state can be missing here and in the
        // messages below.
        if (setup->sheetState != nullptr)
            setup->sheetState->sheetWindow = voGetParentWindow(window);
        using VersionFn = const char16_t* (*)();
        // Looked up by name in the driver's own module. If the function is missing or answers
        // nothing, control 606 keeps its text.
        auto version = reinterpret_cast<VersionFn>(bosGetProcAddress(voOwnModule(), "getFileVersionStringW"));
        if (version != nullptr && version() != nullptr && version()[0] != 0)
            winSetDlgItemTextW(window, 606, version());
        return 0;
    }
    BaseSetup* setup = setupOf(window);
    SetupSheetState* state = stateOf(window);
    if (setup == nullptr)
        return 0;
    IconAnimation& animation = setup->iconAnimation;
    // Raises the flag, then waits for the thread to finish. Harmless when no thread was started,
    // since joinable() is then false.
    auto stopAnimation = [&animation] {
        animation.stop.store(1);
        if (animation.thread.joinable())
            animation.thread.join();
    };
    if (message == VO_WM_NOTIFY) {
        auto* note = reinterpret_cast<const VoNotify*>(lParam);
        switch (note->code) {
        case VO_PSN_SETACTIVE:
            if (state != nullptr) {
                // This page has nothing to save, so the sheet is told that it holds no change.
                voSendMessage(state->sheetWindow, VO_PSM_UNCHANGED, reinterpret_cast<uintptr_t>(window), 0);
                state->valid = 1;
            }
            // Assigning to a std::thread that is still joinable ends the process, so an earlier
            // animation is joined first. The fields and the cleared flag must be set before the
            // new thread starts, as it is handed this same structure.
            stopAnimation();
            animation.resourceModule = voResourceModule();
            animation.pageWindow = window;
            animation.stop.store(0);
            animation.thread = std::thread(winScrollIconsThread, &animation);
            return 1;
        case VO_PSN_RESET:
            if (state != nullptr)
                state->valid = 1;
            stopAnimation();
            return 1;
        case VO_PSN_KILLACTIVE:
            stopAnimation();
            return 1;
        default:
            return 0;
        }
    }
    if (message == VO_WM_COMMAND) {
        uint16_t id = voLoWord(wParam);
        if (id == VO_IDOK || id == VO_IDCANCEL) {
            // Without a sheet the page is a dialog of its own and has to end itself; in a sheet,
            // OK and Cancel are only swallowed.
            if (state == nullptr)
                voEndDialog(window, id);
            return 1;
        }
        if (id == kTestConnectButton && state != nullptr)
            runTestConnect(window);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The sheet.

int runSetupSheet(BaseSetup& setup)
{
    // The rows must stand in the order of the SETUP_PAGE_ constants, since the pages find their
    // help topic, focus control and window by that index.
    static const SetupSheetPage kPages[SETUP_PAGE_COUNT] = {
        {nullptr, 2, 20155, setupGeneralPageProc, "sybgeneral", 401, nullptr},
        {nullptr, 3, 20153, setupAdvancedPageProc, "sybadvanced", 305, nullptr},
        {nullptr, 12, 20171, setupSecurityPageProc, "sybsecurity", 305, nullptr},
        {nullptr, 5, 20154, setupConnectionPageProc, "sybconnection", 305, nullptr},
        {nullptr, 4, 20156, setupPerformancePageProc, "sybperform", 315, nullptr},
        {nullptr, 8, 20159, setupFailoverPageProc, "sybfail", 0, nullptr},
        {nullptr, 13, 20173, setupPoolingPageProc, "sybcpool", 0, nullptr},
        {nullptr, 14, 20174, setupBulkPageProc, "sybbulk", 0, nullptr},
        {nullptr, 10, 20152, setupAboutPageProc, nullptr, 0, nullptr},
    };
    SetupSheetState state;
    // A copy for this run, because the window entries are filled in while the sheet is open.
    for (int i = 0; i < SETUP_PAGE_COUNT; ++i)
        state.pages[i] = kPages[i];
    VoDialogSheet sheet(nullptr);
    char16_t text[VO_RESOURCE_STRING_UNITS];
    winLoadResourceStringW(text, 20160);
    sheet.caption = text;
    for (const SetupSheetPage& p : state.pages) {
        VoSheetPage page;
        winLoadResourceStringW(text, p.titleId);
        page.title = text;
        page.templateId = p.templateId;
        page.procedure = p.procedure;
        page.parameter = reinterpret_cast<intptr_t>(&setup);
        sheet.pages.push_back(std::move(page));
    }
    // Stands in until the first page's init message replaces it with its own parent window.
    state.sheetWindow = &sheet;
    setup.sheetState = &state;
    int result = voPropertySheet(&sheet);
    // The sheet may close while the About page is still animating. The thread has to be joined
    // here, before the setup that holds its data can go away.
    if (setup.iconAnimation.thread.joinable()) {
        setup.iconAnimation.stop.store(1);
        setup.iconAnimation.thread.join();
    }
    // state lives on this stack frame, so the pointer must not outlast the call.
    setup.sheetState = nullptr;
    if (result < 0) {
        // The sheet could not be shown at all (no display, no dialog
        // library): the installer hears why, as for any refused request.
        setup.refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_NO_DIALOG);
        setup.reportRefusal();
        return 0;
    }
    // Only 1 counts as accepted; any other non-negative result, such as 0, is answered as 0
    // without an installer error.
    return result == 1 ? 1 : 0;
}
