// The security provider of Kerberos logins as the login sees it: an adapter
// over the runtime's security services, and the factory to install.
#pragma once

#include "tds/TDSLogin.h"

class VoSecurityServices;

// Hands the login's target and token steps to a runtime provider it owns.
class TDSSecurityKerberos : public TDSSecurityServices {
public:
    // Takes ownership of services (not null).
    explicit TDSSecurityKerberos(VoSecurityServices* services) : m_services(services) {}
    ~TDSSecurityKerberos() override;
    TDSSecurityKerberos(const TDSSecurityKerberos&) = delete;
    TDSSecurityKerberos& operator=(const TDSSecurityKerberos&) = delete;

    int setTarget(const char* servicePrincipalName) override;
    int nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t room,
                  uint32_t* outputLength, int* continueNeeded) override;

private:
    VoSecurityServices* m_services;
};

// The factory for tdsSetSecurityFactory: the Kerberos provider of the
// security library name (a GSS-API library; null for the system's default
// Kerberos). Null after posting when none can be made.
TDSSecurityServices* tdsCreateKerberosSecurity(const char* securityLibraryName);

// Installs tdsCreateKerberosSecurity as the login's factory; answers the
// previous one.
TDSSecurityFactory tdsInstallKerberosSecurity();
