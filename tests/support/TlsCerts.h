// Throwaway certificates for TLS tests (a trusted and an untrusted CA, server
// and client certificates in PEM, DER and PKCS#12), made with the openssl
// command line in a temporary folder, and a small in-process TLS echo server.
#pragma once

#include "vo/VoObject.h"

#include <atomic>
#include <string>
#include <thread>

// The files, made once per test program and removed at its end. Passwords
// are the fixed test values below.
class TlsCerts : public VoObject {
public:
    // Makes the set on first use; null (with the reason) when the command
    // line tool fails.
    static const TlsCerts* get(std::string* error = nullptr);

    std::string dir;
    std::string caPem, caDer, caKey;         // the trusted root
    std::string trustP12;                    // the root in PKCS#12, no key
    std::string otherCaPem;                  // a root nobody trusts
    std::string serverPem, serverKey;        // CN and DNS "localhost", IP 127.0.0.1
    std::string otherServerPem, otherServerKey; // the same names, signed by the other root
    std::string cnOnlyPem, cnOnlyKey;        // CN "LocalHost", no subjectAltName
    std::string longNamePem, longNameKey;    // DNS "localhost.example" only
    std::string sanOtherPem, sanOtherKey;    // CN "localhost" but DNS "db.example" only
    std::string noSignChainPem, noSignChainKey; // "localhost" under an issuer without keyCertSign
    std::string expiredPem, expiredKey;      // "localhost" under the root, valid only in 2020
    std::string clientPem, clientKey;        // client certificate and key, signed by the root
    std::string clientCombined;              // certificate and key in one PEM file
    std::string clientEncrypted;             // certificate and an encrypted key
    std::string clientP12;                   // certificate and key in PKCS#12
    std::string clientDer;                   // the certificate alone in DER

    static constexpr const char* kTrustPassword = "trust-pw";
    static constexpr const char* kClientP12Password = "p12-pw";
    static constexpr const char* kKeyPassword = "key-pw";

    ~TlsCerts() override;

private:
    TlsCerts() = default;
    bool make(std::string* error);
};

// What the echo server does with each connection.
struct TlsEchoOptions {
    std::string cert;       // PEM certificate chain of the server
    std::string key;        // its key
    std::string clientCa;   // when set, a client certificate signed by it is required
    bool wrapped = false;   // the handshake travels inside PRELOGIN packets
    bool silent = false;    // accept the connection and never answer
};

// A TLS echo server on 127.0.0.1 in a thread of the test program: it serves
// one connection after the other, sending back every byte it reads. The TLS
// library is bound at run time, as the driver binds it.
class TlsEchoServer : public VoObject {
public:
    TlsEchoServer() = default;
    ~TlsEchoServer() override;
    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    bool start(const TlsEchoOptions& options, std::string* error = nullptr);
    void stop();
    int port() const { return m_port; }
    std::string hostSpec(const char* host = "localhost") const;
    // Connections whose handshake completed, and bytes read from silent
    // connections (raw bytes, before any TLS).
    int handshakes() const { return m_handshakes.load(); }
    long silentBytes() const { return m_silentBytes.load(); }

private:
    void serve();
    void serveOne(int fd);

    TlsEchoOptions m_options;
    void* m_context = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_current{-1};
    std::atomic<int> m_handshakes{0};
    std::atomic<long> m_silentBytes{0};
};
