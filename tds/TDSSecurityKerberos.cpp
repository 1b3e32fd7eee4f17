// The Kerberos security provider of the login over the runtime's security
// services.
#include "tds/TDSSecurityKerberos.h"

#include "vo/net/VoSecurity.h"

TDSSecurityKerberos::~TDSSecurityKerberos()
{
    delete m_services;
}

int TDSSecurityKerberos::setTarget(const char* servicePrincipalName)
{
    return m_services->setTarget(servicePrincipalName);
}

int TDSSecurityKerberos::nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t room, uint32_t* outputLength, int* continueNeeded)
{
    return m_services->nextToken(input, inputLength, output, room, outputLength, continueNeeded);
}

TDSSecurityServices* tdsCreateKerberosSecurity(const char* securityLibraryName)
{
    // The login always asks for kind 0: Kerberos, or the named library.
    VoSecurityServices* services = voCreateSecurityServices(securityLibraryName, VO_SECURITY_KERBEROS);
    if (services == nullptr)
        return nullptr;
    auto* adapter = new TDSSecurityKerberos(services);
    if (adapter == nullptr)
        delete services;
    return adapter;
}

TDSSecurityFactory tdsInstallKerberosSecurity()
{
    return tdsSetSecurityFactory(&tdsCreateKerberosSecurity);
}
