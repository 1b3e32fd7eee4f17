// A throwaway Kerberos realm for tests: its own KDC on a loopback port, a
// user and a service principal, the service's keytab and the user's ticket
// cache, all in a temporary folder; and the service side that accepts a token.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class KerberosKdc {
public:
    KerberosKdc() = default;
    ~KerberosKdc();
    KerberosKdc(const KerberosKdc&) = delete;
    KerberosKdc& operator=(const KerberosKdc&) = delete;

    // Creates the realm (random master password, random principal keys),
    // starts the KDC and points this process's Kerberos environment at it:
    // KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME (empty until kinitUser),
    // KRB5_KTNAME (the service keytab) and no replay cache. The service is a
    // principal name without realm, such as "dataserver/localhost". False with
    // the reason in error().
    bool start(const std::string& service = "dataserver/localhost");
    // Adds another service principal (name without realm) and writes its key
    // into the given keytab (added to the keys already there), or into a
    // keytab of its own in the folder; answers the keytab's path, or empty
    // with the reason in error().
    std::string addService(const std::string& service, const std::string& keytab = "");
    // Obtains the user's ticket-granting ticket into the ticket cache.
    bool kinitUser();
    // Removes the ticket cache: no credentials.
    void destroyTickets();
    // Stops the KDC (by its process id), restores the environment and
    // removes the folder. Also done by the destructor.
    void stop();

    bool running() const { return m_kdcPid > 0; }
    const std::string& realm() const { return m_realm; }
    const std::string& folder() const { return m_dir; }
    // "user@REALM" and "service@REALM".
    std::string userPrincipal() const { return m_user + "@" + m_realm; }
    std::string servicePrincipal() const { return m_service + "@" + m_realm; }
    const std::string& service() const { return m_service; }
    const std::string& ticketCache() const { return m_ccache; }
    const std::string& serviceKeytab() const { return m_serviceKeytab; }
    int port() const { return m_port; }
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& what);
    bool writeConfig();
    bool createRealm();
    bool startKdc();
    bool waitForKdc();
    // Runs a tool with its output in the folder's log and the text (if any)
    // on its standard input; true on exit status 0.
    bool run(const std::vector<std::string>& argv, const std::string* input = nullptr);
    void setEnv(const char* name, const std::string& value);
    void restoreEnv();

    std::string m_dir;
    std::string m_realm = "WDASE.TEST";
    std::string m_user = "tester";
    std::string m_service;
    std::string m_ccache;
    std::string m_serviceKeytab;
    std::string m_userKeytab;
    std::string m_error;
    int m_port = 0;
    pid_t m_kdcPid = -1;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_savedEnv;
};

// What the service side made of a first token.
struct KerberosAcceptance {
    bool accepted = false;
    bool continueNeeded = false;
    std::string clientName;     // the client's principal, "user@REALM"
    std::string error;          // the library's status text when not accepted
};

// Accepts a client's first token with the service keytab named by
// KRB5_KTNAME, through the system's GSS-API library.
KerberosAcceptance kerberosAcceptToken(const uint8_t* token, std::size_t length);
