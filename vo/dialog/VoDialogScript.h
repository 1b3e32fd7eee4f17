// The headless dialog host: runs the real dialog and page procedures on the
// window model and plays a script of user actions on them, writing what
// the user would have seen to a log. Without a script line left, an open
// dialog is cancelled, so nothing ever waits for input.
//
// Script lines (one action each; '#' starts a comment):
//   set ID TEXT       type TEXT into a field (cut to its limit); EN_CHANGE
//   leave ID          the field loses the focus (EN_KILLFOCUS)
//   check ID 0|1      set a check box and click it
//   select ID PREFIX  choose the first list item that begins with PREFIX
//   click ID          press a button (on a sheet: its own or the page's)
//   page N            show page N (0 first) of the sheet
//   apply | ok | cancel   the sheet's buttons, or a dialog's OK and Cancel
//   dump              log every control of the dialog or active page
//   box N             answer the next message box with button N (else OK)
//   file PATH | file-cancel   answer the next file dialog
//   snapshot PATH     save a picture of the dialog or active page, where a
//                     host that draws windows is there (else logged)
// Log lines: "dialog T opened", "dialog T ended V", "sheet opened",
// "page N shown T", "sheet ended ok|cancel", "box CAPTION: TEXT",
// "file TITLE: PATH", "control ID ..." (dump) and "script: ..." for lines
// that could not be played.
#pragma once

#include "vo/dialog/VoDialog.h"

#include <functional>
#include <string>
#include <vector>

class VoScriptDialogHost : public VoDialogHost {
public:
    // logPath, when not empty, gets every log line as it is written.
    explicit VoScriptDialogHost(const std::string& script, std::string logPath = {});

    intptr_t dialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter) override;
    int messageBox(VoWindow owner, const char16_t* text, const char16_t* title, uint32_t flags) override;
    int propertySheet(VoDialogSheet* sheet) override;
    int openFileName(VoWindow owner, const char16_t* title, const char16_t* filter, uint32_t flags,
                     char16_t* buffer, std::size_t units) override;

    const std::string& log() const { return m_log; }
    // What saves a picture of a window to a PNG file (true when saved).
    using Snapshot = std::function<bool(VoDialogWindow*, const std::string&)>;
    void setSnapshot(Snapshot snapshot) { m_snapshot = std::move(snapshot); }
    // A host for WDASE_DIALOG_SCRIPT (a script file, read again whenever a
    // dialog opens with none open) and WDASE_DIALOG_LOG; null when no script
    // is named.
    static VoScriptDialogHost* fromEnvironment();

private:
    void load(const std::string& script);
    void begin();
    // Plays lines on the window until it ends or the script runs out.
    void play(VoDialogWindow* window, VoDialogSheet* sheet);
    void act(VoDialogWindow* window, VoDialogSheet* sheet, const std::string& verb, const std::string& rest);
    void dump(VoDialogWindow* window);
    void write(const std::string& line);

    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    std::vector<int> m_boxAnswers;
    std::vector<std::string> m_fileAnswers;
    std::string m_log;
    std::string m_logPath;
    std::string m_scriptPath;
    Snapshot m_snapshot;
    int m_depth = 0;
};
