// The dialog layer: dialogs, property sheets, message boxes and file
// dialogs built from the resource library's templates, run by a dialog host
// that the setup layer installs. A dialog is a model (its controls' texts,
// states and lists) driven by the same procedures whatever shows it: the
// headless host runs them from a script, the GTK host renders the model as
// real windows. Without a host a dialog request fails with a diagnostic
// saying so, and nothing is shown.
#pragma once

#include "res/wdaseR.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using VoWindow = void*;
// A dialog procedure: (dialog, message, first and second message words).
using VoDialogProc = intptr_t (*)(VoWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Messages of the dialog layer.
constexpr uint16_t VO_MSG_DIALOG_NOT_CREATED = 9999;
constexpr uint16_t VO_MSG_NO_DIALOG_HOST = 9998;

// Window messages a procedure receives (the numbers of the same messages
// elsewhere, so that procedures read familiarly).
constexpr uint32_t VO_WM_NOTIFY = 0x004E;
constexpr uint32_t VO_WM_HELP = 0x0053;
constexpr uint32_t VO_WM_CONTEXTMENU = 0x007B;
constexpr uint32_t VO_WM_INITDIALOG = 0x0110;
constexpr uint32_t VO_WM_COMMAND = 0x0111;
// Notifications in the high word of a command's wParam.
constexpr uint16_t VO_BN_CLICKED = 0;
constexpr uint16_t VO_CBN_SELCHANGE = 1;
constexpr uint16_t VO_EN_KILLFOCUS = 0x0200;
constexpr uint16_t VO_EN_CHANGE = 0x0300;
// Property-sheet notifications (VoNotify::code) and messages to the sheet.
constexpr int32_t VO_PSN_SETACTIVE = -200;
constexpr int32_t VO_PSN_KILLACTIVE = -201;
constexpr int32_t VO_PSN_APPLY = -202;
constexpr int32_t VO_PSN_RESET = -203;
constexpr int32_t VO_PSN_HELP = -205;
constexpr uint32_t VO_PSM_CHANGED = 0x0400 + 104;
constexpr uint32_t VO_PSM_UNCHANGED = 0x0400 + 109;
// The command of the sheet's Apply button.
constexpr uint16_t VO_SHEET_APPLY = 0x3021;
// Message-box styles and answers used by the dialogs.
constexpr uint32_t VO_MB_OK = 0;
constexpr uint32_t VO_MB_OKCANCEL = 1;
constexpr int VO_IDOK = 1;
constexpr int VO_IDCANCEL = 2;
// File-dialog flags.
constexpr uint32_t VO_OFN_FILEMUSTEXIST = 0x1000;

// The lParam of VO_WM_NOTIFY.
struct VoNotify {
    VoWindow from;
    int32_t code;
};

inline uint16_t voLoWord(uintptr_t w) { return static_cast<uint16_t>(w & 0xFFFF); }
inline uint16_t voHiWord(uintptr_t w) { return static_cast<uint16_t>((w >> 16) & 0xFFFF); }
inline uintptr_t voMakeCommand(uint16_t id, uint16_t notification)
{
    return static_cast<uintptr_t>(id) | (static_cast<uintptr_t>(notification) << 16);
}

// One control of a dialog: what it shows and how it stands.
struct VoDialogControl {
    uint16_t id = 0;
    uint16_t kind = WDASE_CTL_LABEL;
    const WdaseResControl* layout = nullptr;
    std::u16string text;                 // edit text, label, or the selected item of a list
    std::vector<std::u16string> items;   // combo boxes and lists
    int selected = -1;
    uint32_t limit = 0;                  // text limit for typing, 0 none
    bool enabled = true;
    bool visible = true;
    bool checked = false;
};

enum VoWindowKind : int { VO_WINDOW_DIALOG = 0, VO_WINDOW_PAGE = 1, VO_WINDOW_SHEET = 2 };

// A dialog, a page of a sheet, or the sheet itself. Hosts read and change
// the controls, then tell the procedure through send(); procedures reach
// the controls through the functions below.
class VoDialogWindow : public VoObject {
public:
    VoDialogWindow(int kind, const WdaseResDialog* layout, VoDialogProc procedure, intptr_t parameter,
                   VoDialogWindow* parent);
    ~VoDialogWindow() override;

    // The control with that id (never id 0), or null.
    VoDialogControl* find(uint16_t id)
    {
        if (id == 0)
            return nullptr;
        for (VoDialogControl& c : controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    // Delivers a message to the window's procedure.
    virtual intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam);

    int kind;
    const WdaseResDialog* layout;
    VoDialogProc procedure;
    intptr_t parameter;
    VoDialogWindow* parent;          // the owner of a dialog, the sheet of a page
    void* handleProperty = nullptr;  // the window property "Handle"
    std::vector<VoDialogControl> controls;
    bool ended = false;
    intptr_t endValue = 0;
    intptr_t messageResult = 0;      // a page's answer to a notification
    uint16_t focus = 0;
    void* view = nullptr;            // the host's own state for the window
};

struct VoSheetPage {
    std::u16string title;
    uint32_t templateId = 0;
    VoDialogProc procedure = nullptr;
    intptr_t parameter = 0;
    VoDialogWindow* window = nullptr;   // made when the page is first shown
};

// A property sheet: its pages, made when first shown, and the sheet's own
// buttons (OK 1, Cancel 2, Apply, and those pages add) as its controls.
class VoDialogSheet : public VoDialogWindow {
public:
    explicit VoDialogSheet(VoDialogWindow* owner);
    ~VoDialogSheet() override;

    // Shows page index: the active page must agree to be left; the new one
    // is made (WM_INITDIALOG) when it is shown first. False when refused.
    virtual bool activate(int index);
    // Every made page gets PSN_APPLY; true when all accept.
    virtual bool apply();
    // OK: apply and end when accepted. Cancel: PSN_RESET to every made page
    // and end.
    virtual bool ok();
    virtual void cancel();
    VoDialogWindow* activePage() { return active >= 0 ? pages[static_cast<std::size_t>(active)].window : nullptr; }
    // The sheet's Apply command, its changed marks and its buttons (a button
    // command goes to the active page).
    intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    std::u16string caption;
    std::vector<VoSheetPage> pages;
    int active = -1;
    bool changed = false;
    int result = 0;   // 1 ended with OK, 0 cancelled
};

// What runs the dialogs. The host picks the owner window (the active one,
// or the parent when the active one is not its child) and gives the focus
// back afterwards.
class VoDialogHost : public VoObject {
public:
    // Runs the template's dialog modally with the procedure and parameter;
    // the dialog's end value, or -1 when it cannot be created.
    virtual intptr_t dialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure,
                               intptr_t parameter) = 0;
    // Shows a message box; the button chosen, 0 when it cannot be shown.
    virtual int messageBox(VoWindow owner, const char16_t* text, const char16_t* title, uint32_t flags) = 0;
    // Runs a sheet whose pages are set until it ends: 1 after OK, 0 after
    // Cancel, -1 when it cannot be shown.
    virtual int propertySheet(VoDialogSheet* sheet);
    // Asks for a file name: buffer (units, terminator included) starts as the
    // proposed name and gets the chosen one; 1 when chosen, 0 when cancelled.
    // filter holds pairs of description and pattern, each ended by a zero,
    // the list by a second zero.
    virtual int openFileName(VoWindow owner, const char16_t* title, const char16_t* filter, uint32_t flags,
                             char16_t* buffer, std::size_t units);
};

// Installs the host (null removes it); the caller keeps ownership.
void voSetDialogHost(VoDialogHost* host);
VoDialogHost* voDialogHost();

// The resource library's template, or null.
const WdaseResDialog* voDialogTemplate(uint32_t templateId);
// A window made from a template: its controls with their first texts and
// lists. Null (out of memory posted) when it cannot be made; a missing
// template gives a window without controls.
VoDialogWindow* voMakeDialogWindow(int kind, uint32_t templateId, VoDialogProc procedure, intptr_t parameter,
                                   VoDialogWindow* parent);

// 0 whatever the dialog ended with (callers learn the choice through the
// parameter object), or 1 after posting 9999 when it cannot be created;
// without a host the text of 9998 follows.
int dllDialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter);
// A message box through the host; 0 when there is none.
int voMessageBoxW(VoWindow owner, const char16_t* text, const char16_t* title, uint32_t flags);
// Runs a sheet through the host (see VoDialogHost::propertySheet); -1
// without a host.
int voPropertySheet(VoDialogSheet* sheet);
// A file dialog through the host; 0 without one.
int voGetOpenFileNameW(VoWindow owner, const char16_t* title, const char16_t* filter, uint32_t flags,
                       char16_t* buffer, std::size_t units);

// Access to controls for procedures. A control the window lacks reads as
// empty and unchecked, and changes to it do nothing.
bool voDlgItemExists(VoWindow window, uint16_t id);
// The text (at most units - 1 units and a zero) → units placed.
std::size_t winGetDlgItemTextW(VoWindow window, uint16_t id, char16_t* buffer, std::size_t units);
// The text as UTF-8 bytes, cut at a whole character.
std::size_t winGetDlgItemTextA(VoWindow window, uint16_t id, char* buffer, std::size_t bytes);
// A null text clears the control.
void winSetDlgItemTextW(VoWindow window, uint16_t id, const char16_t* text);
void voEnableDlgItem(VoWindow window, uint16_t id, bool enable);
void voShowDlgItem(VoWindow window, uint16_t id, bool show);
void voCheckDlgButton(VoWindow window, uint16_t id, bool check);
bool voIsDlgButtonChecked(VoWindow window, uint16_t id);
void voLimitDlgItemText(VoWindow window, uint16_t id, uint32_t limit);
void voComboAddString(VoWindow window, uint16_t id, const char16_t* text);
// Selects the first item that begins with the text (from the top); the
// index, or -1 when none does (the selection is then unchanged).
int voComboSelectString(VoWindow window, uint16_t id, const char16_t* prefix);
// The selected item's text (empty when none) → units placed.
std::size_t voComboGetSelectedText(VoWindow window, uint16_t id, char16_t* buffer, std::size_t units);
void voSetDlgFocus(VoWindow window, uint16_t id);
void voEndDialog(VoWindow window, intptr_t value);
intptr_t voSendMessage(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void voSetMessageResult(VoWindow window, intptr_t value);
// A page's sheet, a dialog's owner; null for none.
VoWindow voGetParentWindow(VoWindow window);
// Adds a push button to a sheet; its command goes to the active page.
void voSheetAddButton(VoWindow sheet, uint16_t id, const char16_t* text);

// UTF-16 text as UTF-8 and back (unpaired surrogates become U+FFFD).
std::string voDialogUtf8(const std::u16string& text);
std::u16string voDialogUtf16(const std::string& text);

// The window property "Handle": the object a dialog works on.
void winSetHandleProp(VoWindow window, void* pointer);
void* winGetHandleProp(VoWindow window);
void winRemoveHandleProp(VoWindow window);
