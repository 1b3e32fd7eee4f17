// Login and logout of a TDS session: the login record, the security-session
// exchange, logout, and the seam through which a security provider (Kerberos
// and other security-service logins) reaches the login.
#pragma once

#include "tds/TDSClientAPI.h"
#include "tds/TDSToken.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Sizes of the login record: TDS 5.0 form and TDS 4.x form.
constexpr uint32_t TDS_LOGIN_RECORD_SIZE = 568;
constexpr uint32_t TDS_LOGIN_RECORD_SIZE_4X = 528;
// Width of the record's text fields and of its password.
constexpr uint32_t TDS_LOGIN_FIELD_WIDTH = 30;
// Largest first security token the login asks a provider for.
constexpr uint32_t TDS_SECURITY_TOKEN_MAX = 4000;
// Negotiation rounds (LOGINACK status 7) one login attempt answers at most.
constexpr int TDS_LOGIN_NEGOTIATION_MAX = 8;

// The password is too long for the login record's password field; native
// text = the largest length in bytes.
constexpr int32_t TDS_ERR_PASSWORD_TOO_LONG = 1343;

// Login record values (bytes 516 and 514).
enum : uint8_t {
    TDS_HA_NONE = 0,
    TDS_HA_FAILOVER_LIST = 1,   // on the primary list, with failover addresses
    TDS_HA_RESUME_FIRST = 5,    // first attempt of a connect on the failover list
    TDS_HA_RESUME = 7,          // later attempts, with the HA session id
    TDS_SECURITY_ENCRYPTED_PASSWORD = 1,
    TDS_SECURITY_SESSION = 16,
};

// A security provider of a security-session login, as the login sees it.
class TDSSecurityServices : public VoObject {
public:
    // The service principal name of the server. 0, or non-zero (posted).
    virtual int setTarget(const char* servicePrincipalName) = 0;
    // One step of the token exchange. 0, or non-zero (posted).
    virtual int nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t room, uint32_t* outputLength, int* continueNeeded) = 0;
};

// Makes the provider of a security library name (null for the default); null
// when none is available, which fails a security login.
using TDSSecurityFactory = TDSSecurityServices* (*)(const char* securityLibraryName);
// Installs the factory the login uses (null: none). Answers the previous one.
TDSSecurityFactory tdsSetSecurityFactory(TDSSecurityFactory factory);

// The host part of an address text: the text before the comma, blanks
// trimmed, or for a text beginning with two backslashes the text up to the
// next backslash. Writes at most room - 1 bytes and a NUL; answers the length.
std::size_t tdsAddressHost(const char* address, char* out, std::size_t room);

// The packet-size text of the login record for a packet-size setting (units
// of 512 bytes, or a byte count above 511), bounded by the packet size the
// session's buffers hold. Writes at most 6 digits and a NUL into out.
std::size_t tdsLoginPacketSizeText(int32_t setting, char out[8]);

// A new login-record token (TDS 5.0 form, or the 4.x form for versions 4000
// and 4200). 0; 1321 (posted) when out is missing; -2 out of memory; -1 when
// there is no user name (without a security session), no primary address
// (when not using the failover list), or a password longer than its field
// (1343 posted).
int tdsBuildLoginRecord(TDSClientAPI& session, int32_t requestedVersion, TDSToken** out,
                        int useFailoverList);

// Sends the security-session tokens (MSG, PARAMFMT, PARAMS with the security
// token) that follow the capability token of a security login. 0, -1 without
// a provider, -2 out of memory, or the send's failure.
int tdsExchangeSecuritySession(TDSClientAPI& session, TDSSecurityServices* services,
                               const uint8_t* token, uint32_t length, uint8_t packetType);

// Logs out and closes the socket. 0, -2 when the LOGOUT token cannot be made,
// or checkAlive's -1 (the socket is closed either way).
int tdsLogout(TDSClientAPI& session);
