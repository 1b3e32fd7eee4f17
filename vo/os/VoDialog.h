// Modal dialogs and message boxes of the resource library's templates, run
// by a dialog host that the setup layer installs. Without a host a dialog
// request fails with a diagnostic saying so, and nothing is shown.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

using VoWindow = void*;
// A dialog procedure: (dialog, message, first and second message words).
using VoDialogProc = intptr_t (*)(VoWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Messages of the dialog layer.
constexpr uint16_t VO_MSG_DIALOG_NOT_CREATED = 9999;
constexpr uint16_t VO_MSG_NO_DIALOG_HOST = 9998;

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
};

// Installs the host (null removes it); the caller keeps ownership.
void voSetDialogHost(VoDialogHost* host);
VoDialogHost* voDialogHost();

// 0 whatever the dialog ended with (callers learn the choice through the
// parameter object), or 1 after posting 9999 when it cannot be created;
// without a host the text of 9998 follows.
int dllDialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter);
// A message box through the host; 0 when there is none.
int voMessageBoxW(VoWindow owner, const char16_t* text, const char16_t* title, uint32_t flags);
