// The TLS client socket (VoSSLSock): a TCP socket whose byte stream runs
// through a session of the run-time bound TLS library, with certificate and
// key loading, peer verification and the host-name check.
#pragma once

#include "vo/net/VoOpenSsl.h"
#include "vo/net/VoTCPIP.h"

#include <openssl/types.h>

struct stack_st_X509;
struct bio_method_st;

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>

// Message numbers of the TLS sockets.
enum : uint16_t {
    VO_MSG_TLS_HANDSHAKE = 7527,        // the handshake failed
    VO_MSG_TLS_VERIFY_OTHER = 7528,     // an unlisted verification result
    VO_MSG_TLS_HANDSHAKE_TIMEOUT = 7529,
    VO_MSG_TLS_LIBRARY = 7530,          // a library cannot be bound or initialised
    VO_MSG_TLS_NO_METHOD = 7531,        // no client method, or no context
    VO_MSG_TLS_TRUST_STORE = 7532,      // validation without a usable trust store
    VO_MSG_TLS_IO = 7533,               // a TLS read or write failed
    VO_MSG_TLS_VERIFY_BASE = 7532,      // + a verification code 2..32
    VO_MSG_TLS_VERIFY_APPLICATION = 7565,
    VO_MSG_TLS_KEY_STORE = 7566,
    VO_MSG_TLS_HOST_NAME = 7568,
    VO_MSG_TLS_HOST_NAME_NAMED = 6266,  // the same, naming the certificate's names and the expected one
    VO_MSG_TLS_TRUST_STORE_FILE = 6267, // a trust store that cannot be read, named
};

// Option bits a caller may add (VoSock::addTlsOptions): the low twelve bits
// ask for the TLS library's full set of workarounds for peers' known bugs,
// which is given to the library as its own SSL_OP_ALL.
constexpr uint32_t VO_TLS_OPTIONS_WORKAROUNDS = 0xFFF;

// Protocol codes (set from the connection's encryption method).
enum : int32_t {
    VO_TLS_PROTOCOL_SSL2 = 0,   // not offered by the library: refused
    VO_TLS_PROTOCOL_SSL3 = 1,   // pinned to SSL 3.0
    VO_TLS_PROTOCOL_TLS1 = 2,   // pinned to TLS 1.0
    VO_TLS_PROTOCOL_ANY = 3,    // negotiate the best version both sides have
    VO_TLS_PROTOCOL_UNSET = 4,  // as 3
};

// Pieces in which data go to the TLS library.
constexpr std::size_t VO_TLS_CHUNK = 16300;

// Host-name setting that stands for the host of the address being connected.
constexpr const char VO_TLS_SERVER_NAME_MARK[] = "#SERVERNAME#";

// Verification result that stands for a host-name mismatch.
constexpr int VO_TLS_HOST_MISMATCH = 50;

// Verification result (the crypto library's code) → 1 accepted, 0 refused;
// the message number is set for every result but 0.
int voTlsVerifyMessage(long result, uint16_t* message);

// Password callback of the TLS library: copies the key password (user data)
// into the buffer, at most size - 1 bytes and a terminator.
extern "C" int voTlsPasswordCallback(char* buffer, int size, int rwflag, void* userData);
// Verification callback: asks the socket whose handshake runs on this thread.
extern "C" int voTlsVerifyCallback(int preverified, X509_STORE_CTX* context);

class VoSSLSock : public VoTCPIP {
public:
    VoSSLSock();
    ~VoSSLSock() override;

    // Set-up (once per socket), TCP connect, handshake. 0 or -1.
    int connect(const char* hostSpec) override;
    // Shuts the session down and frees it, then closes the TCP connection.
    int close() override;
    // Writes every byte; the out-of-band flag has no effect. 0, -2 or -1.
    int send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs) override;
    // 0, -2 (read time-out), -3 (alternate time-out) or -1.
    int receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate) override;
    // The records of the TLS layer itself (tickets, alerts) are no reply
    // bytes: this socket cannot tell.
    bool inputWaiting() override { return false; }
    // Frees the session without a shutdown, then the TCP detach.
    void detach() override;
    void addTlsOptions(uint32_t bits) override;

    // Settings given by the socket holder. The first three replace earlier
    // copies; VO_FAIL (out of memory posted) when a copy cannot be made.
    VoStatus setTrustStore(const char* file, const char* password);
    VoStatus setKeyStore(const char* file, const char* password, const char* keyPassword);
    VoStatus setHostNameInCertificate(const char* name);
    // A non-empty name, cut to 260 characters, replaces the default library.
    void setSslLibName(const char* name);
    void setCryptoLibName(const char* name);
    void setValidate(int32_t on) { m_validate = on; }
    int32_t validate() const { return m_validate; }
    void setProtocolCode(int32_t code) { m_protocolCode = code; }
    int32_t protocolCode() const { return m_protocolCode; }
    // Option bits of the TLS library given to the context.
    uint64_t options() const { return m_options; }
    void setHandshakeTimeout(uint32_t seconds, uint32_t microseconds)
    {
        m_handshakeSec = seconds;
        m_handshakeUsec = microseconds;
    }

    const char* trustStore() const { return m_trustStore; }
    const char* keyStore() const { return m_keyStore; }
    const char* hostNameInCertificate() const { return m_hostNameInCert; }
    const char* sslLibName() const { return m_sslLibGiven ? m_sslLibName : nullptr; }
    const char* cryptoLibName() const { return m_cryptoLibGiven ? m_cryptoLibName : nullptr; }
    bool sessionActive() const { return m_sessionActive != 0; }
    bool hasContext() const { return m_context != nullptr; }
    // Protocol version the session runs ("TLSv1.3"); null without a session.
    const char* sessionProtocol();

    // The host name the certificate must carry for this connection: the
    // setting, the connected host for "#SERVERNAME#" or when no name is set.
    // Empty when verification is off.
    void expectedHostName(char* out, std::size_t room) const;
    // 0 when the certificate carries the expected name and the library's
    // verification result is OK; the library's result when the name matched;
    // 50 when it did not.
    long checkHostName();
    // Adds one name of the server's certificate to the ones kept for the
    // host-name message.
    void notePeerName(const unsigned char* text, int length);

    // Used by the verification callback.
    int verifyPeer(int preverified, X509_STORE_CTX* context);

protected:
    // Binds the libraries and makes the context, under the TLS library lock.
    int setUpLibraries();
    int makeContext();
    // Keeps a copy of the host specification for the host-name check.
    VoStatus keepHostSpec(const char* hostSpec);
    // Loads the stores, makes the session and runs the TLS handshake: 0, -1
    // after posting, or VO_SOCK_TIMEOUT (not posted) when a deadline was
    // given (VoTCPIP::clockMs, 0 for none) and the handshake outlasted it.
    int handshake(uint64_t deadlineMs = 0);
    void freeSession(bool sendShutdown);
    int loadKeyStore();
    int loadTrustStore();
    int loadPkcs12(const char* file, const char* password, X509** certificate,
                   EVP_PKEY** key, stack_st_X509** authorities);
    // The channel between the session and the TCP stream: a new channel
    // object of this socket's channel kind, owned by the session it is given
    // to; null after posting nothing when the library refuses one.
    BIO* makeChannel();
    // The channel's name and its reads and writes. The channel never blocks:
    // when nothing can move it asks the library to retry, and the caller
    // waits for the descriptor outside the TLS lock.
    virtual const char* channelName() const { return "vosock"; }
    virtual int channelRead(BIO* channel, char* buffer, int size);
    virtual int channelWrite(BIO* channel, const char* data, int length);
    void channelRetry(BIO* channel, bool reading);
    friend struct VoTlsChannelAccess;

    // One TLS call repeated until it completes; waits for the descriptor
    // happen outside the connection's TLS lock, so a send on one thread can
    // go on while another waits for data. A failure's codes are returned to
    // the caller, never kept in the socket, where the other thread's
    // failure could overwrite them before they are reported.
    enum TlsOutcome { TLS_DONE, TLS_FAILED, TLS_TIMED_OUT, TLS_WOULD_BLOCK };
    struct TlsFailure {
        int tlsError = 0;     // the library's error code of the failed call
        int systemError = 0;  // errno of a failed system call
    };
    // Each wait's bound; a deadline (VoTCPIP::clockMs, 0 for none) bounds
    // all the waits of the call together.
    struct WaitLimit {
        bool bounded;
        uint32_t seconds;
        uint32_t microseconds;
        uint64_t deadlineMs = 0;
    };
    template <class Call>
    // A read (readsFirst) that the session holds no bytes for waits for
    // the descriptor before its first call.
    TlsOutcome runTls(Call call, const WaitLimit& limit, bool mayWait, int* result, TlsFailure* failure,
                      bool readsFirst = false);
    // Posts the messages of a failed read or write (7500 first for a failed
    // system call) while errors are reported.
    void postIoFailure(int tlsError, int systemError);
    void postTlsError(uint16_t message, const char* state, uint16_t stateId, bool always);

    VoSSLCallMapper m_ssl;
    VoCryptoCallMapper m_crypto;
    SSL_CTX* m_context = nullptr;
    SSL* m_session = nullptr;
    bio_method_st* m_channelMethod = nullptr;
    uint64_t m_options = 0;
    // Set by the handshake, cleared by close; read by sends and receives.
    std::atomic<int> m_sessionActive{0};
    char* m_trustStore = nullptr;
    char* m_trustStorePassword = nullptr;
    char* m_keyStore = nullptr;
    char* m_keyStorePassword = nullptr;
    char* m_keyPassword = nullptr;
    char* m_hostNameInCert = nullptr;
    char* m_hostSpec = nullptr;
    // The names the server's certificate carries, kept by the host-name
    // check for its message.
    char m_peerNames[256] = {};
    int32_t m_validate = 1;
    int32_t m_protocolCode = VO_TLS_PROTOCOL_UNSET;
    bool m_sslLibGiven = false;
    char m_sslLibName[VO_LIBRARY_NAME_MAX + 1] = {};
    bool m_cryptoLibGiven = false;
    char m_cryptoLibName[VO_LIBRARY_NAME_MAX + 1] = {};
    uint32_t m_handshakeSec = 30;
    uint32_t m_handshakeUsec = 0;
    // Calls into one session never overlap.
    std::mutex m_tlsLock;
};
