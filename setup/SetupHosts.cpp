// Choice of the dialog host, and the host that hands the window model to
// the GTK library.
#include "setup/SetupHosts.h"
#include "setup/gtk/wdaseGtk.h"
#include "vo/dialog/VoDialogScript.h"
#include "vo/os/VoLibrary.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Chooses the dialog host of the process and supplies the one that forwards dialogs, sheets,
// message boxes and file choices to a GTK library bound at the first call. Installing asks for a
// script host first and takes the GTK host only when there is no script but a display. With both a
// script and a display, a second GTK instance is kept just to draw the script's snapshots.
// SetupGtkHost makes and deletes the dialog windows itself, and the library only borrows them
// while it runs. Removal undoes what installing left in g_host and g_painter.
class SetupGtkHost : public VoDialogHost {
public:
    intptr_t dialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter) override
    {
        if (!bind())
            return -1;
        VoDialogWindow* window = voMakeDialogWindow(VO_WINDOW_DIALOG, templateId, procedure, parameter,
                                                    static_cast<VoDialogWindow*>(parent));
        // A window without a layout has nothing to show, so it is dropped here and the caller gets
        // -1, as when the library cannot be bound.
        if (window == nullptr || window->layout == nullptr) {
            delete window;
            return -1;
        }
        window->send(VO_WM_INITDIALOG, 0, parameter);
        // The procedure may already end the dialog while it handles its init message; the loop is
        // then skipped and endValue holds the answer.
        if (!window->ended)
            m_runDialog(window);
        intptr_t value = window->endValue;
        delete window;
        return value;
    }
    int messageBox(VoWindow, const char16_t* text, const char16_t* title, uint32_t flags) override
    {
        return bind() ? m_messageBox(text, title, flags) : 0;
    }
    int propertySheet(VoDialogSheet* sheet) override
    {
        // Page 0 has to come up before the library runs the sheet. The -1 is what runSetupSheet
        // reports as a dialog that could not be shown.
        if (!bind() || !sheet->activate(0))
            return -1;
        m_runSheet(sheet);
        return sheet->result;
    }
    int openFileName(VoWindow, const char16_t* title, const char16_t* filter, uint32_t flags, char16_t* buffer,
                     std::size_t units) override
    {
        return bind() ? m_openFile(title, filter, flags, buffer, units) : 0;
    }
    bool snapshot(VoDialogWindow* window, const std::string& path)
    {
        return bind() && m_snapshot != nullptr && m_snapshot(window, path.c_str()) != 0;
    }

private:
    bool bind()
    {
        // Bound once per host object. The early returns also complete the call, so a failed
        // attempt leaves m_ready false for good and is not repeated.
        std::call_once(m_once, [this] {
            char folder[1024] = {0};
            char file[1024] = {0};
            // sizeof folder serves for both buffers, so the two arrays must keep the same size.
            if (voSplitModulePath(voOwnModule(), folder, file, sizeof folder) != 0)
                return;
            std::string path = folder;
            if (!path.empty() && path.back() != '/')
                path += '/';
            path += WDASE_GTK_LIBRARY;
            VoModule lib = bosLoadLibraryA(path.c_str(), 0);
            if (lib == nullptr)
                return;
            auto available = reinterpret_cast<int (*)()>(bosGetProcAddress(lib, "wdaseGtkAvailable"));
            m_runDialog = reinterpret_cast<void (*)(VoDialogWindow*)>(bosGetProcAddress(lib, "wdaseGtkRunDialog"));
            m_runSheet = reinterpret_cast<void (*)(VoDialogSheet*)>(bosGetProcAddress(lib, "wdaseGtkRunSheet"));
            m_messageBox = reinterpret_cast<int (*)(const char16_t*, const char16_t*, uint32_t)>(
                bosGetProcAddress(lib, "wdaseGtkMessageBox"));
            m_openFile = reinterpret_cast<int (*)(const char16_t*, const char16_t*, uint32_t, char16_t*,
                                                  std::size_t)>(bosGetProcAddress(lib, "wdaseGtkOpenFile"));
            m_snapshot = reinterpret_cast<int (*)(VoDialogWindow*, const char*)>(
                bosGetProcAddress(lib, "wdaseGtkSnapshot"));
            // m_snapshot is not required here, which is why snapshot() tests it separately.
            // available() comes last, after its own null test has passed.
            m_ready = available != nullptr && m_runDialog != nullptr && m_runSheet != nullptr &&
                      m_messageBox != nullptr && m_openFile != nullptr && available() != 0;
        });
        return m_ready;
    }

    std::once_flag m_once;
    bool m_ready = false;
    void (*m_runDialog)(VoDialogWindow*) = nullptr;
    void (*m_runSheet)(VoDialogSheet*) = nullptr;
    int (*m_messageBox)(const char16_t*, const char16_t*, uint32_t) = nullptr;
    int (*m_openFile)(const char16_t*, const char16_t*, uint32_t, char16_t*, std::size_t) = nullptr;
    int (*m_snapshot)(VoDialogWindow*, const char*) = nullptr;
};

VoDialogHost* g_host = nullptr;
// Draws the pictures a script asks for, where there is a display.
SetupGtkHost* g_painter = nullptr;

bool hasDisplay()
{
    // A variable that is set but empty counts as no display.
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != 0) || (wayland != nullptr && *wayland != 0);
}

} // namespace

void setupInstallDialogHost()
{
    // A host that is already in place stays, so repeated calls change nothing.
    if (voDialogHost() != nullptr)
        return;
    VoScriptDialogHost* script = VoScriptDialogHost::fromEnvironment();
    g_host = script;
    // The script answers the dialogs while g_painter only draws, so the GTK instance is kept apart
    // from g_host and is not installed as the host.
    if (script != nullptr && hasDisplay()) {
        g_painter = new SetupGtkHost;
        script->setSnapshot([](VoDialogWindow* window, const std::string& path) {
            return g_painter != nullptr && g_painter->snapshot(window, path);
        });
    }
    if (g_host == nullptr && hasDisplay())
        g_host = new SetupGtkHost;
    voSetDialogHost(g_host);
}

void setupRemoveDialogHost()
{
    // Unhooked before it is deleted, so that no dialog reaches a dead host; a host that someone
    // else has installed since is left in place.
    if (g_host != nullptr && voDialogHost() == g_host)
        voSetDialogHost(nullptr);
    delete g_host;
    g_host = nullptr;
    delete g_painter;
    g_painter = nullptr;
}
