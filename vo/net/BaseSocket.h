// The socket holder of one connection attempt (BaseSocket): it chooses the
// transport a connection's settings ask for (plain TCP or TLS), makes the
// socket and hands it the buffer, keep-alive and trace settings.
#pragma once

#include "vo/net/VoSock.h"

#include <cstdint>

// Transport settings of a connection, as its keyword reader left them. The
// texts are narrow, NUL-terminated and owned by the connection; null when
// not given.
struct BaseSocketSettings {
    uint16_t encryptionMethod = 0;         // EncryptionMethod / EM
    const char* trustStore = nullptr;      // TrustStore / TS
    const char* trustStorePassword = nullptr;
    const char* keyStore = nullptr;        // KeyStore / KS
    const char* keyStorePassword = nullptr;
    const char* keyPassword = nullptr;     // KeyPassword / KP
    const char* hostNameInCertificate = nullptr; // HostNameInCertificate / HNIC
    uint16_t validateServerCertificate = 1; // ValidateServerCertificate / VSC
    const char* sslLibName = nullptr;      // SSLLibName / SLN
    const char* cryptoLibName = nullptr;   // CryptoLibName / CLN
    int32_t sendBufferSize = 0;            // SocketSendBufferSize / SSBS
    int32_t receiveBufferSize = 0;         // SocketReceiveBufferSize / SRBS
    int32_t maxReadSize = 0;               // SocketMaxReadSize / SMRS
    uint16_t packetLogging = 0;            // EnablePacketLogging / EPL
    int32_t keepAlive = 0;                 // KeepAlive / KA
    uint32_t lockTableSlot = 17;           // the environment's lock-table slot; 16 wraps TLS in PRELOGIN
};

// Bits of BaseSocketOwner::connectionFlags().
enum : uint32_t {
    BASE_CONN_LOGIN_TIMEOUT = 0x400,  // a login time-out applies
    BASE_CONN_QUERY_TIMEOUT = 0x8000, // a query time-out applies
};

// The connection whose settings a socket holder and the protocol library
// read. The framework's connection implements it.
class BaseSocketOwner : public VoObject {
public:
    virtual const BaseSocketSettings& socketSettings() const = 0;
    // Buffer sizes when the settings leave them 0; below 1 keeps the
    // system's size.
    virtual int32_t defaultSendBufferSize() const { return -1; }
    virtual int32_t defaultReceiveBufferSize() const { return -1; }
    // The connection's flag word (bits above) and its login time-out.
    virtual uint32_t connectionFlags() const { return 0; }
    virtual uint32_t loginTimeoutSeconds() const { return 0; }
    // While a connect is under way with a login time-out: the moment it runs
    // out (baseSocketClockMs), which bounds the TCP connect and every read of
    // the login and the set-up together; 0 otherwise.
    virtual uint64_t connectDeadlineMs() const { return 0; }
    // Starts the connect's login time-out again: the high-availability
    // failover server gets a time of its own once the primary used it up.
    virtual void restartConnectDeadline() {}
};

// Milliseconds of a monotonic clock, for connect deadlines.
uint64_t baseSocketClockMs();

// Time-out state words of the holder (the protocol library sets and reads it).
enum : int32_t {
    BASE_SOCK_PHASE_QUERY = 0,  // a query read is timed
    BASE_SOCK_PHASE_LOGIN = 1,  // a login is timed
    BASE_SOCK_PHASE_NONE = 3,   // no time-out in force
};

class BaseSocket : public VoObject {
public:
    explicit BaseSocket(BaseSocketOwner* connection);
    ~BaseSocket() override;

    // Makes and configures the socket; never connects. VO_OK, or VO_FAIL with
    // the error posted.
    VoStatus createSocket();
    // Makes or reuses the TLS socket and gives it the TLS settings.
    VoStatus configureTls(const char* trustStore, const char* trustStorePassword,
                          const char* keyStore, const char* keyStorePassword,
                          const char* keyPassword, const char* hostNameInCertificate,
                          int32_t validate, const char* sslLibName,
                          const char* cryptoLibName, uint16_t encryptionMethod);
    // Phase 0 and, when the connection's flag word has the query time-out
    // bit, the socket's read time-out in whole seconds.
    void setReadTimeout(uint32_t seconds);
    // Bounds the socket's connect by the owner's login time-out, when one applies.
    void applyConnectTimeout();

    VoSock* socket() const { return m_socket; }
    BaseSocketOwner* connection() const { return m_connection; }
    int32_t phase() const { return m_phase; }
    void setPhase(int32_t phase) { m_phase = phase; }

    // Buffer size asked of the socket for a setting and the connection's
    // default: rounded up to a multiple of 4096, or 0 for the system's size.
    static int32_t wantedBufferSize(int32_t setting, int32_t fallback);

private:
    BaseSocketOwner* m_connection;
    VoSock* m_socket = nullptr;
    uint32_t m_reserved = 0;
    int32_t m_phase = BASE_SOCK_PHASE_NONE;
};
