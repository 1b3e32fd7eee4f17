// Dialog requests handed to the installed dialog host.
#include "vo/os/VoDialog.h"
#include "vo/VoError.h"

#include <atomic>

namespace {

// Requests run through one shared host pointer, loaded once per call into a local, so a concurrent
// removal cannot null it between test and use. The release store pairs with the acquire load,
// making the host's earlier setup visible. A removed host must outlive calls still running on it.
std::atomic<VoDialogHost*> g_host{nullptr};

} // namespace

void voSetDialogHost(VoDialogHost* host)
{
    g_host.store(host, std::memory_order_release);
}

VoDialogHost* voDialogHost()
{
    return g_host.load(std::memory_order_acquire);
}

int dllDialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure, intptr_t parameter)
{
    VoDialogHost* host = voDialogHost();
    if (host == nullptr) {
        voPostError(VO_MSG_DIALOG_NOT_CREATED);
        voSetLastErrorMessage(VO_MSG_NO_DIALOG_HOST);
        return 1;
    }
    // Only -1 means failure; an end value of 0 still returns 0 here.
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
