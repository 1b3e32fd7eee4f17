// The server half of a Kerberos login: the security-session tokens that
// follow the client's capability token in the login message, and the
// acceptance of the client's ticket with the service's keytab through the
// system's GSS-API library.
#pragma once

#include "testserver/protocol/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ts {

// Login record security byte of a security-session (Kerberos) login.
constexpr uint8_t kSecuritySessionLogin = 16;

// Where the service's keys are and which service it is.
struct KerberosSettings {
    std::string keytab;   // keytab file; empty: Kerberos logins are refused
    std::string service;  // "name/host" or "name/host@REALM"; empty: any key of the keytab
};

// What a Kerberos login proved.
struct KerberosIdentity {
    std::string principal;  // the client's principal, "user@REALM"
    std::string user;       // the login user: the principal without its realm
    std::string service;    // the service principal the ticket was for
};

// Checks at start-up that the GSS-API library loads and the keytab gives
// acceptor credentials. False with the reason.
bool kerberosReady(const KerberosSettings& settings, std::string& why);

// The security token of a security-session login: the bytes that follow the
// login record (the capability token, then MSG id 11, its PARAMFMT and the
// PARAMS with the mechanism and the token). False with the reason when the
// tokens are missing, malformed or name another mechanism.
bool securitySessionToken(const uint8_t* afterRecord, std::size_t length, Bytes& token, std::string& why);

// Accepts the client's first token with the service's keytab. False with the
// reason when no keytab is set, the token is refused, the service differs or
// the exchange would need another round.
bool acceptKerberosLogin(const KerberosSettings& settings, const Bytes& token, KerberosIdentity& who,
                         std::string& why);

} // namespace ts
