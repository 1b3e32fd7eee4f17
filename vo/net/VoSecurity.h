// Security services of network logins: the providers that produce the token a
// Kerberos login presents, and the factory that picks one by kind or by a
// named GSS-API library.
#pragma once

#include "vo/net/VoGssApi.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Messages of the security services.
enum : uint16_t {
    VO_MSG_TOKEN_TOO_LARGE = 2766,      // %d1 token length, %d2 room
    VO_MSG_NO_PRINCIPAL = 2767,
    VO_MSG_SECURITY_UNAVAILABLE = 2792, // %s1 the provider
};

// Provider kinds of voCreateSecurityServices. Any kind other than LSA and
// Negotiate makes the Kerberos provider; the protocol library passes 0.
enum VoSecurityKind : int {
    VO_SECURITY_KERBEROS = 0,
    VO_SECURITY_LSA_KERBEROS = 2,
    VO_SECURITY_NEGOTIATE = 3,
};

// A security provider: lives for one login, is given the server's service
// principal name, and hands out the tokens of the exchange. Not shared
// between threads.
class VoSecurityServices : public VoObject {
public:
    ~VoSecurityServices() override = default;
    VoSecurityServices(const VoSecurityServices&) = delete;
    VoSecurityServices& operator=(const VoSecurityServices&) = delete;

    // The service principal name, each byte widened to one unit, goes to
    // setTargetW. 0, or 1 (posted: 2767 for none).
    virtual int setTarget(const char* servicePrincipalName);
    virtual int setTargetW(const char16_t* servicePrincipalName) = 0;
    // One step of the exchange: the server's token (none for the first step)
    // in, the next token out into room bytes, its length and whether the
    // exchange goes on (either out argument may be null). 0, or 1 (posted:
    // 2767 without a target, 2766 when the token does not fit).
    virtual int nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t room, uint32_t* outputLength, int* continueNeeded) = 0;

protected:
    VoSecurityServices() = default;
};

// Kerberos through a GSS-API library bound at run time by name. Every call
// into the library holds the process-wide GSS-API lock.
class VoGSServices : public VoSecurityServices {
public:
    VoGSServices() = default;
    ~VoGSServices() override;

    // The library's file name (UTF-8), copied; null for the default
    // library. Before the first target only. VO_FAIL (posted) out of memory.
    VoStatus setLibrary(const char* fileName);
    const char* library() const { return m_library != nullptr ? m_library : VO_GSS_DEFAULT_LIBRARY; }

    // The name is imported as a Kerberos principal name: each unit cut to
    // its low byte. Binds the library first (2733 or 2734 on failure).
    int setTargetW(const char16_t* servicePrincipalName) override;
    int nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t room,
                  uint32_t* outputLength, int* continueNeeded) override;

private:
    int bind();
    // Imports the name text, with the Kerberos principal name type or the
    // library's default one. 0 or 1 (posted).
    int importName(bool kerberosNameType);
    // Under the GSS-API lock: releases the security context and the name.
    void releaseContext();
    void releaseName();

    VoGSSCallMapper m_binding;
    void* m_credential = nullptr;   // never acquired: the default credential is used
    void* m_name = nullptr;         // the imported target name
    void* m_context = nullptr;      // the security context
    char* m_library = nullptr;      // null for the default library
    char* m_nameText = nullptr;
    uint32_t m_nameLength = 0;
    uint32_t m_requestFlags = 0;
};

// The Kerberos provider of kind 0. On this system the Kerberos token of the
// logon session's credentials comes from the default GSS-API library.
class VoSSPIServices : public VoGSServices {
public:
    VoSSPIServices() = default;
};

// Providers that this system does not offer: each target and token step
// answers 2792 ("not available"), after 2767 for a missing target.
class VoUnavailableServices : public VoSecurityServices {
public:
    int setTargetW(const char16_t* servicePrincipalName) override;
    int nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t room,
                  uint32_t* outputLength, int* continueNeeded) override;

protected:
    explicit VoUnavailableServices(const char* provider) : m_provider(provider) {}

private:
    int postUnavailable() const;
    const char* m_provider;
};

// Kerberos service tickets read from the logon session's ticket store.
class VoLSAServices : public VoUnavailableServices {
public:
    VoLSAServices() : VoUnavailableServices("LSA Kerberos") {}
};

// Negotiate (NTLM) tokens.
class VoNTLM : public VoUnavailableServices {
public:
    VoNTLM() : VoUnavailableServices("Negotiate") {}
};

// A new provider. A GSS-API library name given (even an empty one) makes a
// VoGSServices for it; otherwise the kind decides (VoSecurityKind). Null
// after posting: out of memory, or for the narrow form a name that cannot be
// converted (2737, "HY000").
VoSecurityServices* voCreateSecurityServicesW(const char16_t* gssLibrary, int kind);
VoSecurityServices* voCreateSecurityServices(const char* gssLibrary, int kind);
