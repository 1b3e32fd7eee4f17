// The registration of the setup code's services and the framework's calls
// through them.
#include "base/conn/BaseSetup.h"
#include "vo/text/VoScramble.h"

#include <atomic>

namespace {

// Null until registration; the pointer is not owned, so replacing it deletes nothing.
std::atomic<BaseSetupServices*> g_services{nullptr};

} // namespace

void baseSetSetupServices(BaseSetupServices* services)
{
    // Pairs with the acquire load in baseSetupServices: a thread that sees the new pointer also
    // sees the object's construction finished.
    g_services.store(services, std::memory_order_release);
}

BaseSetupServices* baseSetupServices()
{
    return g_services.load(std::memory_order_acquire);
}

int32_t baseMessageBox(SQLHWND owner, const char16_t* text, const char16_t* caption, uint32_t style)
{
    BaseSetupServices* services = baseSetupServices();
    if (services == nullptr)
        return BASE_BOX_FAILED;
    // Null text or caption becomes an empty string, so an implementation of the service gets no
    // null from here.
    return services->messageBox(owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", style);
}

VoStatus baseStorePasswordForm(const char16_t* password, std::size_t units, VoStringW& out,
                               const char16_t* keyText)
{
    // Needs no registered services, unlike the message box, so it works before registration too.
    return cryptStorePassword(password, units, out, keyText);
}

VoStatus baseReadPasswordForm(const char16_t* value, std::size_t units, VoStringW& out, const char16_t* keyText)
{
    return cryptReadStoredPassword(value, units, out, keyText);
}
