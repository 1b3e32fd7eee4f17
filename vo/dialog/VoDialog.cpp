// Dialog requests handed to the installed dialog host; the window model of
// dialogs, pages and sheets, and the control access procedures use.
#include "vo/dialog/VoDialog.h"
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "vo/os/VoLibrary.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoString.h"

#include <atomic>
#include <cstring>

namespace {

// Models dialogs as plain data and passes requests to show them to one installed host, whose
// pointer is the shared state here. voMakeDialogWindow fills a window with controls from a
// resource template; messages then go through send to the window's procedure, which reaches the
// controls by id through the access functions. A sheet makes a page's window when the page is
// first activated, and pages answer its notifications through messageResult, where nonzero
// refuses. A host must be installed before a request can show anything.
std::atomic<VoDialogHost*> g_host{nullptr};

VoDialogWindow* asWindow(VoWindow window)
{
    return static_cast<VoDialogWindow*>(window);
}

// The result points into the window's controls vector, so adding a control can invalidate it.
VoDialogControl* control(VoWindow window, uint16_t id)
{
    return window != nullptr ? asWindow(window)->find(id) : nullptr;
}

std::size_t copyOut(const std::u16string& text, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    // One unit is kept for the terminator: "Hello" into a buffer of 4 units copies 3 and places
    // the zero at index 3.
    std::size_t n = text.size() < units - 1 ? text.size() : units - 1;
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

void addButton(VoDialogWindow* window, uint16_t id, const char16_t* text)
{
    VoDialogControl c;
    c.id = id;
    c.kind = WDASE_CTL_BUTTON;
    c.text = text;
    window->controls.push_back(std::move(c));
}

} // namespace

// ---------------------------------------------------------------------------
// Windows.

VoDialogWindow::VoDialogWindow(int kind_, const WdaseResDialog* layout_, VoDialogProc procedure_,
                               intptr_t parameter_, VoDialogWindow* parent_)
    : kind(kind_), layout(layout_), procedure(procedure_), parameter(parameter_), parent(parent_)
{
}

VoDialogWindow::~VoDialogWindow() = default;

intptr_t VoDialogWindow::send(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return procedure != nullptr ? procedure(this, message, wParam, lParam) : 0;
}

VoDialogSheet::VoDialogSheet(VoDialogWindow* owner) : VoDialogWindow(VO_WINDOW_SHEET, nullptr, nullptr, 0, owner)
{
    // The buttons are ordinary controls, so find sees them and voSheetAddButton can refuse an id
    // already taken.
    addButton(this, VO_IDOK, u"OK");
    addButton(this, VO_IDCANCEL, u"Cancel");
    addButton(this, VO_SHEET_APPLY, u"Apply");
}

// The sheet owns its page windows. VoSheetPage holds a raw pointer, so clearing the vector alone
// would not free them.
VoDialogSheet::~VoDialogSheet()
{
    for (VoSheetPage& p : pages)
        delete p.window;
}

// Works in a fixed order: the old page is asked to leave, the new window is made if needed, then
// active changes and the new page is told. A return of false leaves active as it was.
bool VoDialogSheet::activate(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= pages.size())
        return false;
    if (VoDialogWindow* old = activePage()) {
        if (index == active)
            return true;
        VoNotify leave{this, VO_PSN_KILLACTIVE};
        // Cleared first, because a procedure that ignores the notification leaves the field alone
        // and an earlier refusal would count again.
        old->messageResult = 0;
        old->send(VO_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&leave));
        if (old->messageResult != 0)
            return false;
    }
    VoSheetPage& page = pages[static_cast<std::size_t>(index)];
    if (page.window == nullptr) {
        page.window = voMakeDialogWindow(VO_WINDOW_PAGE, page.templateId, page.procedure, page.parameter, this);
        if (page.window == nullptr)
            return false;
        // Sent once per page, right after its window is made, so the procedure can set up its
        // controls before the first PSN_SETACTIVE.
        page.window->send(VO_WM_INITDIALOG, 0, page.parameter);
    }
    // Set before the notification, so that activePage already gives the new page while its
    // procedure runs.
    active = index;
    VoNotify show{this, VO_PSN_SETACTIVE};
    page.window->send(VO_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&show));
    return true;
}

bool VoDialogSheet::apply()
{
    // A page leaving with bad input keeps the sheet where it is.
    if (VoDialogWindow* current = activePage()) {
        VoNotify leave{this, VO_PSN_KILLACTIVE};
        current->messageResult = 0;
        current->send(VO_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&leave));
        if (current->messageResult != 0)
            return false;
    }
    for (VoSheetPage& p : pages) {
        // A page that was never shown has no window and so no edits to apply.
        if (p.window == nullptr)
            continue;
        VoNotify note{this, VO_PSN_APPLY};
        p.window->messageResult = 0;
        p.window->send(VO_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&note));
        // The first refusal ends the loop: later pages are not asked, and changed keeps its value.
        if (p.window->messageResult != 0)
            return false;
    }
    changed = false;
    return true;
}

// A refused apply leaves ended and result untouched, so the sheet stays open on the user's input.
bool VoDialogSheet::ok()
{
    if (!apply())
        return false;
    ended = true;
    result = 1;
    return true;
}

void VoDialogSheet::cancel()
{
    for (VoSheetPage& p : pages) {
        if (p.window == nullptr)
            continue;
        // Pages cannot refuse a cancel, so messageResult is neither cleared nor read here.
        VoNotify note{this, VO_PSN_RESET};
        p.window->send(VO_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&note));
    }
    ended = true;
    result = 0;
}

// Replaces the base version because a sheet has no procedure of its own. Button commands return 1
// when accepted and 0 when a page refused; messages other than commands and changed marks return
// 0.
intptr_t VoDialogSheet::send(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == VO_PSM_CHANGED) {
        changed = true;
        return 0;
    }
    if (message == VO_PSM_UNCHANGED) {
        changed = false;
        return 0;
    }
    if (message != VO_WM_COMMAND)
        return 0;
    // The low word is the control id; the notification in the high word is not looked at, but a
    // forwarded command still carries it in wParam.
    uint16_t id = voLoWord(wParam);
    if (id == VO_SHEET_APPLY)
        return apply() ? 1 : 0;
    if (id == VO_IDOK)
        return ok() ? 1 : 0;
    if (id == VO_IDCANCEL) {
        cancel();
        return 1;
    }
    VoDialogWindow* page = activePage();
    return page != nullptr ? page->send(message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// The host.

int VoDialogHost::propertySheet(VoDialogSheet*)
{
    // The default for a host that cannot run sheets; callers see the same -1 as with no host.
    return -1;
}

int VoDialogHost::openFileName(VoWindow, const char16_t*, const char16_t*, uint32_t, char16_t*, std::size_t)
{
    return 0;
}

void voSetDialogHost(VoDialogHost* host)
{
    // The release store pairs with the acquire load in voDialogHost, so a thread that sees the
    // pointer also sees the host's earlier initialisation.
    g_host.store(host, std::memory_order_release);
}

VoDialogHost* voDialogHost()
{
    return g_host.load(std::memory_order_acquire);
}

const WdaseResDialog* voDialogTemplate(uint32_t templateId)
{
    using DialogFn = const WdaseResDialog* (*)(unsigned);
    // The template function is found by name in the resource module at run time, so DialogFn must
    // match the signature of the exported function.
    auto find = reinterpret_cast<DialogFn>(bosGetProcAddress(voResourceModule(), WDASE_RES_SYM_DIALOG));
    return find != nullptr ? find(templateId) : nullptr;
}

VoDialogWindow* voMakeDialogWindow(int kind, uint32_t templateId, VoDialogProc procedure, intptr_t parameter,
                                   VoDialogWindow* parent)
{
    const WdaseResDialog* layout = voDialogTemplate(templateId);
    auto* window = new VoDialogWindow(kind, layout, procedure, parameter, parent);
    if (window == nullptr || layout == nullptr)
        return window;
    window->controls.reserve(layout->controlCount);
    for (unsigned i = 0; i < layout->controlCount; ++i) {
        const WdaseResControl& l = layout->controls[i];
        VoDialogControl c;
        c.id = l.id;
        c.kind = l.kind;
        // Points into the resource library's table without copying it, so the template must
        // outlive the window.
        c.layout = &l;
        const char16_t* text = l.text != nullptr ? l.text : u"";
        // A list's template text holds its items separated by newlines: "A\nB\n" gives "A" and
        // "B", as a final newline adds no empty item, while "A\n\nB" keeps the empty one in the
        // middle.
        if (l.kind == WDASE_CTL_COMBO || l.kind == WDASE_CTL_LIST) {
            std::u16string items(text);
            std::size_t start = 0;
            while (start < items.size()) {
                std::size_t end = items.find(u'\n', start);
                if (end == std::u16string::npos)
                    end = items.size();
                c.items.push_back(items.substr(start, end - start));
                start = end + 1;
            }
        } else if (l.kind != WDASE_CTL_EDIT && l.kind != WDASE_CTL_PASSWORD) {
            c.text = text;
        }
        window->controls.push_back(std::move(c));
    }
    return window;
}

int dllDialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter)
{
    // Read once into a local, so the null test and the call use the same pointer even if the host
    // is replaced meanwhile.
    VoDialogHost* host = voDialogHost();
    if (host == nullptr) {
        voPostError(VO_MSG_DIALOG_NOT_CREATED);
        voSetLastErrorMessage(VO_MSG_NO_DIALOG_HOST);
        return 1;
    }
    // -1 is the host's sign for a dialog that could not be created, so a procedure must not end
    // its dialog with that value.
    if (host->dialogBox(parent, templateId, procedure, parameter) == -1) {
        voPostError(VO_MSG_DIALOG_NOT_CREATED);
        return 1;
    }
    return 0;
}

int voMessageBoxW(VoWindow owner, const char16_t* text, const char16_t* title, uint32_t flags)
{
    VoDialogHost* host = voDialogHost();
    return host != nullptr ? host->messageBox(owner, text, title, flags) : 0;
}

int voPropertySheet(VoDialogSheet* sheet)
{
    VoDialogHost* host = voDialogHost();
    return host != nullptr ? host->propertySheet(sheet) : -1;
}

int voGetOpenFileNameW(VoWindow owner, const char16_t* title, const char16_t* filter, uint32_t flags,
                       char16_t* buffer, std::size_t units)
{
    VoDialogHost* host = voDialogHost();
    return host != nullptr ? host->openFileName(owner, title, filter, flags, buffer, units) : 0;
}

// ---------------------------------------------------------------------------
// Controls.

bool voDlgItemExists(VoWindow window, uint16_t id)
{
    return control(window, id) != nullptr;
}

std::size_t winGetDlgItemTextW(VoWindow window, uint16_t id, char16_t* buffer, std::size_t units)
{
    VoDialogControl* c = control(window, id);
    if (c == nullptr) {
        // The buffer is terminated even without a control, so callers can use it without testing
        // the result.
        if (buffer != nullptr && units != 0)
            buffer[0] = 0;
        return 0;
    }
    return copyOut(c->text, buffer, units);
}

std::size_t winGetDlgItemTextA(VoWindow window, uint16_t id, char* buffer, std::size_t bytes)
{
    if (buffer == nullptr || bytes == 0)
        return 0;
    buffer[0] = 0;
    VoDialogControl* c = control(window, id);
    if (c == nullptr)
        return 0;
    std::string text = voDialogUtf8(c->text);
    std::size_t n = text.size() < bytes - 1 ? text.size() : bytes - 1;
    // Cut before a continuation byte so that no character is split.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    // For the bytes 61 C3 A9 and a buffer of 3, n starts at 2; byte 2 is a continuation, so n
    // drops to 1 and just "a" is copied.
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}

std::string voDialogUtf8(const std::u16string& t)
{
    VoStringW wide;
    if (wide.assign(t.data(), t.size()) != VO_OK)
        return std::string();
    const char* narrow = wide.toNarrow(VO_ENC_UTF8);
    // Copied into a string because narrow comes from wide, which is destroyed on return. The copy
    // ends at the first zero byte.
    return narrow != nullptr ? std::string(narrow) : std::string();
}

std::u16string voDialogUtf16(const std::string& s)
{
    std::u16string out;
    // Enough for any input: one to three bytes yield one unit, four bytes yield two, and a bad
    // byte yields one.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte gets 0 and counts as bad.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool bad = len == 0 || i + len > s.size();
        for (std::size_t k = 1; !bad && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                bad = true;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (bad) {
            out += u'\uFFFD';
            // Just one byte is skipped, so decoding picks up again at the next possible lead byte
            // instead of losing valid text behind the bad one.
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 becomes 0xF600, whose upper ten
            // bits give 0xD83D and lower ten 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

void winSetDlgItemTextW(VoWindow window, uint16_t id, const char16_t* text)
{
    if (VoDialogControl* c = control(window, id)) {
        c->text = text != nullptr ? text : u"";
        // The selection follows the text: the first item that equals it exactly is selected, or
        // none, though the text stays. Items must therefore be added before the text is set.
        if (c->kind == WDASE_CTL_COMBO || c->kind == WDASE_CTL_LIST) {
            c->selected = -1;
            for (std::size_t i = 0; i < c->items.size(); ++i)
                if (c->items[i] == c->text) {
                    c->selected = static_cast<int>(i);
                    break;
                }
        }
    }
}

void voEnableDlgItem(VoWindow window, uint16_t id, bool enable)
{
    if (VoDialogControl* c = control(window, id))
        c->enabled = enable;
}

void voShowDlgItem(VoWindow window, uint16_t id, bool show)
{
    if (VoDialogControl* c = control(window, id))
        c->visible = show;
}

void voCheckDlgButton(VoWindow window, uint16_t id, bool check)
{
    if (VoDialogControl* c = control(window, id))
        c->checked = check;
}

bool voIsDlgButtonChecked(VoWindow window, uint16_t id)
{
    VoDialogControl* c = control(window, id);
    return c != nullptr && c->checked;
}

void voLimitDlgItemText(VoWindow window, uint16_t id, uint32_t limit)
{
    // The limit is just recorded; winSetDlgItemTextW does not shorten text to it.
    if (VoDialogControl* c = control(window, id))
        c->limit = limit;
}

void voComboAddString(VoWindow window, uint16_t id, const char16_t* text)
{
    if (VoDialogControl* c = control(window, id))
        c->items.emplace_back(text != nullptr ? text : u"");
}

int voComboSelectString(VoWindow window, uint16_t id, const char16_t* prefix)
{
    VoDialogControl* c = control(window, id);
    if (c == nullptr || prefix == nullptr)
        return -1;
    std::u16string p(prefix);
    for (std::size_t i = 0; i < c->items.size(); ++i) {
        // compare stops at the item's end, so an item shorter than the prefix never matches. An
        // empty prefix selects the first item.
        if (c->items[i].compare(0, p.size(), p) == 0) {
            c->selected = static_cast<int>(i);
            c->text = c->items[i];
            return c->selected;
        }
    }
    return -1;
}

std::size_t voComboGetSelectedText(VoWindow window, uint16_t id, char16_t* buffer, std::size_t units)
{
    VoDialogControl* c = control(window, id);
    // Checks the index against the list as well, since selected is a public field that a host may
    // change.
    if (c == nullptr || c->selected < 0 || static_cast<std::size_t>(c->selected) >= c->items.size()) {
        if (buffer != nullptr && units != 0)
            buffer[0] = 0;
        return 0;
    }
    return copyOut(c->items[static_cast<std::size_t>(c->selected)], buffer, units);
}

void voSetDlgFocus(VoWindow window, uint16_t id)
{
    if (window != nullptr && control(window, id) != nullptr)
        asWindow(window)->focus = id;
}

// Just marks the window as ended and destroys nothing, so the procedure can go on using it after
// the call.
void voEndDialog(VoWindow window, intptr_t value)
{
    if (window == nullptr)
        return;
    asWindow(window)->ended = true;
    asWindow(window)->endValue = value;
}

intptr_t voSendMessage(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // send is virtual, so a sheet's handle reaches VoDialogSheet::send and its button handling.
    return window != nullptr ? asWindow(window)->send(message, wParam, lParam) : 0;
}

// Called by a page's procedure while it handles a notification; activate and apply read the value
// as soon as send returns.
void voSetMessageResult(VoWindow window, intptr_t value)
{
    if (window != nullptr)
        asWindow(window)->messageResult = value;
}

VoWindow voGetParentWindow(VoWindow window)
{
    return window != nullptr ? asWindow(window)->parent : nullptr;
}

void voSheetAddButton(VoWindow sheet, uint16_t id, const char16_t* text)
{
    // An id already present is ignored, so several pages can ask for the same button.
    if (sheet == nullptr || asWindow(sheet)->kind != VO_WINDOW_SHEET || asWindow(sheet)->find(id) != nullptr)
        return;
    addButton(asWindow(sheet), id, text);
}

void winSetHandleProp(VoWindow window, void* pointer)
{
    if (window != nullptr)
        asWindow(window)->handleProperty = pointer;
}

void* winGetHandleProp(VoWindow window)
{
    return window != nullptr ? asWindow(window)->handleProperty : nullptr;
}

void winRemoveHandleProp(VoWindow window)
{
    // Drops the pointer only; the object it named is not deleted.
    winSetHandleProp(window, nullptr);
}
