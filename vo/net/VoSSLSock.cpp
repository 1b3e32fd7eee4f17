// The TLS client socket over the run-time bound TLS and crypto libraries:
// set-up, store loading, handshake with peer verification and host-name
// check, and the chunked reads and writes.
#include "vo/net/VoSSLSock.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/os/VoThread.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

// Both macros name the members m_ssl and m_crypto, so they work inside VoSSLSock's own methods;
// code outside passes a binding to VO_CRYPTO_CALL itself.
#define SSLCALL(name) VO_SSL_CALL(m_ssl, name)
#define CRYPTOCALL(name) VO_CRYPTO_CALL(m_crypto, name)

namespace {

// SQLSTATE 08001 marks a connection that could not be established, 08S01 a link that failed once
// in use.
const char kStateConnect[] = "08001";
constexpr uint16_t STATE_ID_CONNECT = 21;
const char kStateLink[] = "08S01";
constexpr uint16_t STATE_ID_LINK = 27;

// voTlsVerifyMessage adds a verification code straight to a message number, and checkHostName
// returns its mismatch mark among the library's own codes. Both depend on these values.
static_assert(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT == 2 && X509_V_ERR_KEYUSAGE_NO_CERTSIGN == 32 &&
              X509_V_ERR_APPLICATION_VERIFICATION == VO_TLS_HOST_MISMATCH,
              "verification codes as the message map expects them");

// The socket whose library call runs on this thread: the library's callbacks
// (verification, channel reads and writes) run inside that call.
thread_local VoSSLSock* t_tlsSocket = nullptr;

// Marks a socket as current for the length of a scope. The previous one is put back rather than
// cleared, so a nested TLS call on the same thread leaves the outer call's callbacks with their
// socket.
class CurrentSocket {
public:
    explicit CurrentSocket(VoSSLSock* s) : m_previous(t_tlsSocket) { t_tlsSocket = s; }
    ~CurrentSocket() { t_tlsSocket = m_previous; }

private:
    VoSSLSock* m_previous;
};

bool isEmpty(const char* s)
{
    return s == nullptr || *s == '\0';
}

// Frees a copy; secrets are wiped first.
void dropText(char** text)
{
    if (*text == nullptr)
        return;
    // explicit_bzero, unlike memset, is not dropped by the compiler although the memory is freed
    // right after.
    explicit_bzero(*text, std::strlen(*text));
    ramFree(*text);
    *text = nullptr;
}

// The new copy is made before the old text is dropped, so running out of memory leaves the old
// setting in force. A null text clears the setting.
VoStatus copyText(char** target, const char* text)
{
    char* copy = nullptr;
    if (text != nullptr && (copy = ramDupStr(text)) == nullptr)
        return VO_FAIL;
    dropText(target);
    *target = copy;
    return VO_OK;
}

// An empty name changes nothing, so a default or an earlier name stays in use. A longer name is
// cut to VO_LIBRARY_NAME_MAX bytes; out needs one byte more for the terminator.
void copyName(const char* name, char* out, bool* given)
{
    if (isEmpty(name))
        return;
    std::size_t n = std::strlen(name);
    if (n > VO_LIBRARY_NAME_MAX)
        n = VO_LIBRARY_NAME_MAX;
    std::memcpy(out, name, n);
    out[n] = '\0';
    *given = true;
}

} // namespace

// The library's channel callbacks, routed to the socket whose call runs.
struct VoTlsChannelAccess {
    // The thread's current socket serves to reach the crypto binding, without which the channel's
    // data could not be read. The socket returned is the one makeChannel stored in the channel.
    static VoSSLSock* owner(BIO* channel)
    {
        VoSSLSock* s = t_tlsSocket;
        if (s == nullptr)
            return nullptr;
        void* data = VO_CRYPTO_CALL(s->m_crypto, BIO_get_data)(channel);
        return static_cast<VoSSLSock*>(data);
    }
    // Goes through the virtual channelWrite, so a derived socket can put its own framing between
    // the library and the stream. Without a current socket the write fails.
    static int write(BIO* channel, const char* data, int length)
    {
        VoSSLSock* s = owner(channel);
        return s != nullptr ? s->channelWrite(channel, data, length) : -1;
    }
    static int read(BIO* channel, char* buffer, int size)
    {
        VoSSLSock* s = owner(channel);
        return s != nullptr ? s->channelRead(channel, buffer, size) : -1;
    }
    // The library flushes the channel during a handshake and takes a result of 0 as a failed
    // write, so a flush must report 1. Other commands are answered with 0, not supported.
    static long control(BIO*, int command, long, void*)
    {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
};

// Returns 1 when the verification result can be accepted, 0 when it must end the connection. Codes
// 2 to 32 map to the base plus the code: 10 gives base + 10 and 0, while 30 gives base + 30 and 1.
// For X509_V_OK the message is left unset, so callers must not read it then.
int voTlsVerifyMessage(long result, uint16_t* message)
{
    if (result == X509_V_OK)
        return 1;
    if (result >= X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT && result <= X509_V_ERR_KEYUSAGE_NO_CERTSIGN) {
        *message = static_cast<uint16_t>(VO_MSG_TLS_VERIFY_BASE + result);
        // The issuer-matching notes (29 to 31) only explain why a candidate
        // issuer was passed over; a certificate without the right to sign
        // others (32) must not vouch for the server.
        return result >= X509_V_ERR_SUBJECT_ISSUER_MISMATCH && result < X509_V_ERR_KEYUSAGE_NO_CERTSIGN ? 1 : 0;
    }
    *message = result == X509_V_ERR_APPLICATION_VERIFICATION ? VO_MSG_TLS_VERIFY_APPLICATION
                                                              : VO_MSG_TLS_VERIFY_OTHER;
    return 0;
}

// Hands the library the password that handshake() registered as user data. The result is the
// length without the terminator, 0 standing for no password. A password too long for the buffer is
// cut: with size 8, ten characters become seven and a NUL.
extern "C" int voTlsPasswordCallback(char* buffer, int size, int, void* userData)
{
    if (buffer == nullptr || size < 1)
        return 0;
    buffer[0] = '\0';
    if (userData == nullptr)
        return 0;
    const char* password = static_cast<const char*>(userData);
    std::size_t n = std::strlen(password);
    if (n > static_cast<std::size_t>(size - 1))
        n = static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, password, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The library passes no socket of ours, so the thread's current one is used; with none set, the
// certificate is refused.
extern "C" int voTlsVerifyCallback(int preverified, X509_STORE_CTX* context)
{
    VoSSLSock* s = t_tlsSocket;
    return s != nullptr ? s->verifyPeer(preverified, context) : 0;
}

// ---------------------------------------------------------------------------
// Construction and settings

VoSSLSock::VoSSLSock()
{
    m_kind = VO_SOCK_KIND_TLS;
}

// The session goes first because it uses the context and a channel built from the channel method.
// Each library object is freed through its binding, hence the test that the binding still holds.
VoSSLSock::~VoSSLSock()
{
    freeSession(false);
    dropText(&m_trustStore);
    dropText(&m_trustStorePassword);
    dropText(&m_keyStore);
    dropText(&m_keyStorePassword);
    dropText(&m_keyPassword);
    dropText(&m_hostNameInCert);
    dropText(&m_hostSpec);
    if (m_context != nullptr && m_ssl.bound())
        SSLCALL(SSL_CTX_free)(m_context);
    m_context = nullptr;
    // The library clears its own algorithm tables when the process ends;
    // other sockets may still use them.
    if (m_channelMethod != nullptr && m_crypto.bound())
        CRYPTOCALL(BIO_meth_free)(m_channelMethod);
    m_channelMethod = nullptr;
}

// The two copies are made one after the other: when the second fails, the file name has already
// been replaced. The file is not opened until the handshake.
VoStatus VoSSLSock::setTrustStore(const char* file, const char* password)
{
    if (copyText(&m_trustStore, file) != VO_OK || copyText(&m_trustStorePassword, password) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

// As with the trust store, a failure part way leaves the earlier values replaced. The key password
// serves PEM keys through the password callback, the store password the PKCS#12 bundle.
VoStatus VoSSLSock::setKeyStore(const char* file, const char* password, const char* keyPassword)
{
    if (copyText(&m_keyStore, file) != VO_OK || copyText(&m_keyStorePassword, password) != VO_OK ||
        copyText(&m_keyPassword, keyPassword) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

// Null or empty makes expectedHostName fall back to the host of the connect specification.
VoStatus VoSSLSock::setHostNameInCertificate(const char* name)
{
    return copyText(&m_hostNameInCert, name);
}

// Takes effect only before setUpLibraries has bound the library; a binding once made is kept.
void VoSSLSock::setSslLibName(const char* name)
{
    copyName(name, m_sslLibName, &m_sslLibGiven);
}

void VoSSLSock::setCryptoLibName(const char* name)
{
    copyName(name, m_cryptoLibName, &m_cryptoLibGiven);
}

// Bits accumulate in m_options and reach the library in makeContext, so they must be set before
// the first connect. Bits other than the workarounds flag are ignored.
void VoSSLSock::addTlsOptions(uint32_t bits)
{
    if ((bits & VO_TLS_OPTIONS_WORKAROUNDS) != 0)
        m_options |= SSL_OP_ALL;
}

// Null without a session. The session lock keeps the query from running beside a read or write of
// another thread on the same session.
const char* VoSSLSock::sessionProtocol()
{
    if (m_session == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_tlsLock);
    return SSLCALL(SSL_get_version)(m_session);
}

// Messages marked always are posted even when error reporting is off; the rest depend on
// m_reportErrors. A null state leaves the SQLSTATE of the message as voPostError set it.
void VoSSLSock::postTlsError(uint16_t message, const char* state, uint16_t stateId, bool always)
{
    if (!always && m_reportErrors == 0)
        return;
    VoError* e = voPostError(message);
    if (state != nullptr)
        e->setSqlState(state)->setSqlStateId(stateId);
}

// ---------------------------------------------------------------------------
// Library set-up

int VoSSLSock::setUpLibraries()
{
    VoCriticalSection& lock = voTlsLibraryLock();
    bool entered = lock.enter();
    int rc = 0;
    if (m_context == nullptr) {
        const char* cryptoName = m_cryptoLibGiven ? m_cryptoLibName : VO_TLS_DEFAULT_CRYPTO_LIBRARY;
        const char* sslName = m_sslLibGiven ? m_sslLibName : VO_TLS_DEFAULT_SSL_LIBRARY;
        if ((!m_crypto.bound() && (m_crypto.setLibraryName(cryptoName) != 0 || m_crypto.bindShared() != 0)) ||
            (!m_ssl.bound() && (m_ssl.setLibraryName(sslName) != 0 || m_ssl.bindShared() != 0))) {
            // Posted even with reporting off, unlike the initialisation failure below.
            postTlsError(VO_MSG_TLS_LIBRARY, kStateConnect, STATE_ID_CONNECT, true);
            rc = -1;
        } else if (SSLCALL(OPENSSL_init_ssl)(0, nullptr) != 1 || CRYPTOCALL(RAND_poll)() == 0) {
            postTlsError(VO_MSG_TLS_LIBRARY, kStateConnect, STATE_ID_CONNECT, false);
            rc = -1;
        } else {
            CRYPTOCALL(OPENSSL_init_crypto)(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                                OPENSSL_INIT_ADD_ALL_DIGESTS,
                                            nullptr);
            rc = makeContext();
        }
    }
    // The lock is left only when enter() reported that it was taken.
    if (entered)
        lock.leave();
    return rc;
}

// The context for the protocol code: the library's one client method, pinned
// to a single version for the codes that ask for one. The library has no
// SSL 2.0 at all.
int VoSSLSock::makeContext()
{
    // Zero leaves the version to negotiation between the library and the server.
    int pinned = 0;
    uint64_t added = 0;
    switch (m_protocolCode) {
    case VO_TLS_PROTOCOL_SSL3: pinned = SSL3_VERSION; break;
    case VO_TLS_PROTOCOL_TLS1: pinned = TLS1_VERSION; break;
    case VO_TLS_PROTOCOL_ANY:
    case VO_TLS_PROTOCOL_UNSET: added = SSL_OP_NO_SSLv2; break;
    default:
        postTlsError(VO_MSG_TLS_NO_METHOD, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    const SSL_METHOD* method = SSLCALL(TLS_client_method)();
    SSL_CTX* context = method != nullptr ? SSLCALL(SSL_CTX_new)(method) : nullptr;
    if (context == nullptr) {
        postTlsError(VO_MSG_TLS_NO_METHOD, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    // The minimum and maximum are set to the same version, which leaves no other to negotiate.
    // They go through SSL_CTX_ctrl because the library's named setters are macros and export no
    // entry. A library that was built without the version refuses it here.
    if (pinned != 0 &&
        (SSLCALL(SSL_CTX_ctrl)(context, SSL_CTRL_SET_MIN_PROTO_VERSION, pinned, nullptr) != 1 ||
         SSLCALL(SSL_CTX_ctrl)(context, SSL_CTRL_SET_MAX_PROTO_VERSION, pinned, nullptr) != 1)) {
        SSLCALL(SSL_CTX_free)(context);
        postTlsError(VO_MSG_TLS_NO_METHOD, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    m_options |= added;
    SSLCALL(SSL_CTX_set_options)(context, m_options);
    SSLCALL(SSL_CTX_set_default_passwd_cb)(context, voTlsPasswordCallback);
    // Stored only once the context is complete, since setUpLibraries takes a non-null m_context as
    // finished set-up.
    m_context = context;
    return 0;
}

// ---------------------------------------------------------------------------
// Connect and the handshake

VoStatus VoSSLSock::keepHostSpec(const char* hostSpec)
{
    // A null specification keeps the one from an earlier call.
    return hostSpec != nullptr ? copyText(&m_hostSpec, hostSpec) : VO_OK;
}

// Runs in a fixed order: the specification is kept for the host-name check, the libraries are set
// up, TCP connects, then the handshake runs on the open stream. Library trouble thus shows before
// any network traffic.
int VoSSLSock::connect(const char* hostSpec)
{
    if (keepHostSpec(hostSpec) != VO_OK)
        return VO_SOCK_FAIL;
    if (setUpLibraries() != 0)
        return VO_SOCK_FAIL;
    const int tcp = VoTCPIP::connect(hostSpec);
    // A time-out is passed on as such; other TCP failures become VO_SOCK_FAIL.
    if (tcp != VO_SOCK_OK)
        return tcp == VO_SOCK_TIMEOUT ? VO_SOCK_TIMEOUT : VO_SOCK_FAIL;
    // The handshake shares the connect's time-out with the TCP connect.
    const int rc = handshake(m_connectDeadlineMs);
    // A stream whose handshake failed cannot carry data, so the whole socket is closed. The result
    // was saved before, and a time-out stays distinguishable from other failures.
    if (rc != 0) {
        close();
        return rc == VO_SOCK_TIMEOUT ? VO_SOCK_TIMEOUT : VO_SOCK_FAIL;
    }
    return VO_SOCK_OK;
}

// Reads a PKCS#12 bundle and returns 1 when it parsed, 0 otherwise. The outputs are nulled first,
// so a caller can free what is non-null after either result; what is set belongs to the caller. A
// null authorities pointer means the bundle's further certificates are not wanted.
int VoSSLSock::loadPkcs12(const char* file, const char* password, X509** certificate,
                          EVP_PKEY** key, stack_st_X509** authorities)
{
    *certificate = nullptr;
    *key = nullptr;
    if (authorities != nullptr)
        *authorities = nullptr;
    BIO* in = CRYPTOCALL(BIO_new)(CRYPTOCALL(BIO_s_file)());
    if (in == nullptr)
        return 0;
    int done = 0;
    // BIO_read_filename is a macro over this control call. BIO_CLOSE ties the file to the BIO, so
    // freeing the BIO also closes it.
    if (CRYPTOCALL(BIO_ctrl)(in, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                             const_cast<char*>(file)) > 0) {
        PKCS12* bundle = CRYPTOCALL(d2i_PKCS12_bio)(in, nullptr);
        if (bundle != nullptr) {
            done = CRYPTOCALL(PKCS12_parse)(bundle, password, key, certificate, authorities) == 1;
            CRYPTOCALL(PKCS12_free)(bundle);
        }
    }
    CRYPTOCALL(BIO_free)(in);
    return done;
}

// PEM first (a chain, then a single certificate), then DER; the key the same
// way; a file that gives both is done, any other is read as PKCS#12.
int VoSSLSock::loadKeyStore()
{
    const char* file = m_keyStore;
    // The chain form comes first because it also loads intermediate certificates; the
    // single-certificate forms would leave them out. The first success stops the attempts.
    bool haveCert = SSLCALL(SSL_CTX_use_certificate_chain_file)(m_context, file) == 1 ||
                    SSLCALL(SSL_CTX_use_certificate_file)(m_context, file, SSL_FILETYPE_PEM) == 1 ||
                    SSLCALL(SSL_CTX_use_certificate_file)(m_context, file, SSL_FILETYPE_ASN1) == 1;
    bool haveKey = SSLCALL(SSL_CTX_use_PrivateKey_file)(m_context, file, SSL_FILETYPE_PEM) == 1 ||
                   SSLCALL(SSL_CTX_use_PrivateKey_file)(m_context, file, SSL_FILETYPE_ASN1) == 1;
    // Both parts are needed. A PEM file with a certificate but no key goes on to the PKCS#12
    // attempt, does not parse there and fails as a whole.
    if (haveCert && haveKey)
        return 0;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (loadPkcs12(file, m_keyStorePassword, &cert, &key, nullptr) == 0)
        return -1;
    // A bundle may lack either part, so a missing one is skipped; the final check then decides
    // whether the context holds a certificate and key that belong together.
    bool ok = (cert == nullptr || SSLCALL(SSL_CTX_use_certificate)(m_context, cert) == 1) &&
              (key == nullptr || SSLCALL(SSL_CTX_use_PrivateKey)(m_context, key) == 1) &&
              SSLCALL(SSL_CTX_check_private_key)(m_context) != 0;
    // The context took references of its own, so these must be released whether or not it accepted
    // them.
    if (cert != nullptr)
        CRYPTOCALL(X509_free)(cert);
    if (key != nullptr)
        CRYPTOCALL(EVP_PKEY_free)(key);
    return ok ? 0 : -1;
}

// PKCS#12 (its CA certificates become the context's store), else a PEM file
// of certificates, else a single DER certificate.
int VoSSLSock::loadTrustStore()
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    stack_st_X509* authorities = nullptr;
    int rc = -1;
    // From a bundle, its authorities are what gets trusted; its own certificate and key are just
    // freed at the end.
    if (loadPkcs12(m_trustStore, m_trustStorePassword, &cert, &key, &authorities) != 0) {
        auto* list = reinterpret_cast<OPENSSL_STACK*>(authorities);
        // The typed stack functions are inline wrappers with no exported entries, so the generic
        // stack calls are used on a cast pointer.
        int count = list != nullptr ? CRYPTOCALL(OPENSSL_sk_num)(list) : 0;
        rc = 0;
        if (count > 0) {
            X509_STORE* store = CRYPTOCALL(X509_STORE_new)();
            if (store == nullptr) {
                rc = -1;
            } else {
                for (int i = 0; i < count; ++i)
                    CRYPTOCALL(X509_STORE_add_cert)(
                        store, static_cast<X509*>(CRYPTOCALL(OPENSSL_sk_value)(list, i)));
                // The context takes ownership of the store and frees the one it had, so the store
                // must not be freed here.
                SSLCALL(SSL_CTX_set_cert_store)(m_context, store);
            }
        }
        // Frees the stack and its certificates. Those added to the store live on, as the store
        // holds its own references.
        if (list != nullptr)
            CRYPTOCALL(OPENSSL_sk_pop_free)(list, reinterpret_cast<OPENSSL_sk_freefunc>(
                                                      VO_CRYPTO_CALL(m_crypto, X509_free)));
    } else if (SSLCALL(SSL_CTX_load_verify_locations)(m_context, m_trustStore, nullptr) == 1) {
        rc = 0;
    } else {
        BIO* in = CRYPTOCALL(BIO_new)(CRYPTOCALL(BIO_s_file)());
        if (in != nullptr) {
            if (CRYPTOCALL(BIO_ctrl)(in, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, m_trustStore) > 0 &&
                (cert = CRYPTOCALL(d2i_X509_bio)(in, nullptr)) != nullptr) {
                // Here the certificate is added to the store the context already has. That store
                // stays the context's property, and the certificate's reference taken by
                // d2i_X509_bio is released below.
                X509_STORE* store = SSLCALL(SSL_CTX_get_cert_store)(m_context);
                if (store != nullptr && CRYPTOCALL(X509_STORE_add_cert)(store, cert) == 1)
                    rc = 0;
            }
            CRYPTOCALL(BIO_free)(in);
        }
    }
    if (cert != nullptr)
        CRYPTOCALL(X509_free)(cert);
    if (key != nullptr)
        CRYPTOCALL(EVP_PKEY_free)(key);
    return rc;
}

// Needs a context from setUpLibraries and a connected stream. Loads the key and trust stores into
// the context, builds a session over a fresh channel, runs SSL_connect through runTls, then checks
// the peer's name. Returns 0 on success, VO_SOCK_TIMEOUT when the caller's deadline passed, else
// -1. It does not close the socket; callers do that on failure.
int VoSSLSock::handshake(uint64_t deadlineMs)
{
    // A session left from an earlier connect is dropped first, as m_session is overwritten below.
    freeSession(false);
    CRYPTOCALL(ERR_clear_error)();
    // The context keeps this pointer, not a copy, so it is set again for each handshake in case
    // setKeyStore has replaced the text. It must precede loadKeyStore, which may need the
    // password.
    SSLCALL(SSL_CTX_set_default_passwd_cb_userdata)(m_context, isEmpty(m_keyPassword) ? nullptr : m_keyPassword);
    if (!isEmpty(m_keyStore) && loadKeyStore() != 0) {
        postTlsError(VO_MSG_TLS_KEY_STORE, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    if (m_validate != 0) {
        // With SSL_VERIFY_PEER a 0 from the callback aborts the handshake.
        SSLCALL(SSL_CTX_set_verify)(m_context, SSL_VERIFY_PEER, voTlsVerifyCallback);
        // Validation requires a trust store of its own; there is no fallback to the system's
        // certificates.
        if (isEmpty(m_trustStore)) {
            postTlsError(VO_MSG_TLS_TRUST_STORE, kStateConnect, STATE_ID_CONNECT, true);
            return -1;
        }
        if (loadTrustStore() != 0) {
            if (m_reportErrors != 0)
                voPostError(VO_MSG_TLS_TRUST_STORE_FILE)
                    ->addParam(m_trustStore)
                    ->setSqlState(kStateConnect)
                    ->setSqlStateId(STATE_ID_CONNECT);
            return -1;
        }
    } else {
        SSLCALL(SSL_CTX_set_verify)(m_context, SSL_VERIFY_NONE, voTlsVerifyCallback);
    }
    BIO* channel = nullptr;
    m_session = SSLCALL(SSL_new)(m_context);
    // When the channel cannot be made, the session has no BIO yet, so freeing the session is
    // enough.
    if (m_session == nullptr || (channel = makeChannel()) == nullptr) {
        freeSession(false);
        postTlsError(VO_MSG_TLS_HANDSHAKE, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    m_sessionActive = 1;
    // The session takes over the one channel for both directions, and SSL_free releases it later.
    SSLCALL(SSL_set_bio)(m_session, channel, channel);
    SSLCALL(SSL_set_ex_data)(m_session, 0, this);
    int result = 0;
    TlsFailure failure;
    // Two bounds apply: the handshake time-out limits each wait for the descriptor, while
    // deadlineMs limits the whole handshake. A deadline of 0 leaves the first alone.
    TlsOutcome outcome = runTls([this] { return SSLCALL(SSL_connect)(m_session); },
                                WaitLimit{true, m_handshakeSec, m_handshakeUsec, deadlineMs}, true, &result,
                                &failure);
    // Reaching the caller's deadline is reported by the result without a message; running into the
    // handshake's own time-out posts one and counts as a failure.
    if (outcome == TLS_TIMED_OUT && deadlineMs != 0 && VoTCPIP::clockMs() >= deadlineMs)
        return VO_SOCK_TIMEOUT;
    if (outcome == TLS_TIMED_OUT) {
        postTlsError(VO_MSG_TLS_HANDSHAKE_TIMEOUT, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    if (outcome != TLS_DONE) {
        postTlsError(VO_MSG_TLS_HANDSHAKE, kStateConnect, STATE_ID_CONNECT, false);
        return -1;
    }
    if (m_validate == 0)
        return 0;
    // The result mixes three cases: 0, the mismatch mark, or the library's verification code. The
    // mark is tested first because it gets a message that names both sides.
    long check = checkHostName();
    if (check == VO_TLS_HOST_MISMATCH) {
        char expected[VO_TCP_HOST_ROOM];
        expectedHostName(expected, sizeof expected);
        voPostError(VO_MSG_TLS_HOST_NAME_NAMED)
            ->addParam(m_peerNames[0] != 0 ? m_peerNames : "no host name")
            ->addParam(expected)
            ->setSqlState(kStateConnect)
            ->setSqlStateId(STATE_ID_CONNECT);
        return -1;
    }
    uint16_t message = 0;
    // Applies the same rule as the verification callback, so the issuer notes 29 to 31 it let pass
    // do not fail the connection here.
    if (check != 0 && voTlsVerifyMessage(check, &message) == 0) {
        postTlsError(message, kStateConnect, STATE_ID_CONNECT, true);
        return -1;
    }
    return 0;
}

// Decides on one certificate of the chain: 1 continues, 0 ends the handshake. What the library has
// already accepted passes, as does everything when validation is off. Otherwise voTlsVerifyMessage
// judges the error, and a refusal posts its message if reporting is on.
int VoSSLSock::verifyPeer(int preverified, X509_STORE_CTX* context)
{
    if (m_validate == 0 || preverified != 0)
        return 1;
    uint16_t message = 0;
    if (voTlsVerifyMessage(CRYPTOCALL(X509_STORE_CTX_get_error)(context), &message) != 0)
        return 1;
    if (m_reportErrors != 0 && m_session != nullptr &&
        SSLCALL(SSL_get_verify_mode)(m_session) != SSL_VERIFY_NONE)
        voPostError(message)->setSqlState(kStateConnect)->setSqlStateId(STATE_ID_CONNECT);
    return 0;
}

// ---------------------------------------------------------------------------
// The host-name check

void VoSSLSock::expectedHostName(char* out, std::size_t room) const
{
    // Without room for a terminator nothing may be written.
    if (room == 0)
        return;
    out[0] = '\0';
    if (m_validate == 0)
        return;
    if (!isEmpty(m_hostNameInCert) && std::strcmp(m_hostNameInCert, VO_TLS_SERVER_NAME_MARK) != 0) {
        std::size_t n = std::strlen(m_hostNameInCert);
        // The terminator must fit too: a room of 8 holds seven characters.
        if (n < room) {
            std::memcpy(out, m_hostNameInCert, n + 1);
            return;
        }
        // A name that does not fit matches nothing: keep a marker that no
        // certificate carries.
        std::snprintf(out, room, "%s", "\x01");
        return;
    }
    int port = 0;
    // Clears what a failed split may have left in the buffer. The port is not used here.
    if (m_hostSpec == nullptr || !splitHostSpec(m_hostSpec, out, room, &port))
        out[0] = '\0';
}

namespace {

// Whether a name of the certificate equals the expected name as a whole,
// ignoring case; a name holding a NUL matches nothing.
bool nameEquals(const unsigned char* text, int length, const char* expected)
{
    // The text carries its own length and need not end in a NUL, so no string function may be run
    // over it.
    if (text == nullptr || length <= 0 || std::memchr(text, 0, static_cast<std::size_t>(length)) != nullptr)
        return false;
    // The comparison is of whole names, so a wildcard has no special meaning: "*.example.com" does
    // not equal "db.example.com".
    return strEqualNoCaseN(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length),
                           expected, std::strlen(expected), VO_ENC_UTF8) != 0;
}

} // namespace

// Collects the certificate's names for the mismatch message, separated by commas. With "db1"
// present, adding "db2" needs 2 + 3 bytes behind the first 3, and one more for the terminator. A
// name that would not fit is left out whole.
void VoSSLSock::notePeerName(const unsigned char* text, int length)
{
    if (text == nullptr || length <= 0)
        return;
    std::size_t at = std::strlen(m_peerNames);
    const char* separator = at != 0 ? ", " : "";
    std::size_t need = std::strlen(separator) + static_cast<std::size_t>(length);
    if (at + need + 1 > sizeof m_peerNames)
        return;
    std::memcpy(m_peerNames + at, separator, std::strlen(separator));
    at += std::strlen(separator);
    // Shown as text: a byte that is no printable ASCII becomes '?'.
    for (int i = 0; i < length; ++i)
        m_peerNames[at++] = text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?';
    m_peerNames[at] = '\0';
}

// Compares the peer certificate with the expected name, trying alternative names before common
// names. A match yields the library's verification result, which may still be an error code; no
// match or no certificate yields VO_TLS_HOST_MISMATCH.
long VoSSLSock::checkHostName()
{
    char expected[VO_TCP_HOST_ROOM];
    expectedHostName(expected, sizeof expected);
    if (expected[0] == '\0')
        return 0;
    // Names from an earlier handshake must not show in this one's message.
    m_peerNames[0] = '\0';
    // The get1 form returns a reference of our own, released before the return.
    X509* cert = SSLCALL(SSL_get1_peer_certificate)(m_session);
    if (cert == nullptr)
        return VO_TLS_HOST_MISMATCH;
    unsigned char address[16];
    int addressLength = 0;
    // An expected name that parses as an address is also kept in binary, 4 bytes for IPv4 or 16
    // for IPv6, since certificates store addresses that way.
    if (inet_pton(AF_INET, expected, address) == 1)
        addressLength = 4;
    else if (inet_pton(AF_INET6, expected, address) == 1)
        addressLength = 16;
    bool match = false;
    // A certificate with DNS names among its alternative names is matched
    // on those alone; its common name counts only when it has none.
    bool hasDnsNames = false;
    auto* names = static_cast<GENERAL_NAMES*>(
        CRYPTOCALL(X509_get_ext_d2i)(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names != nullptr) {
        auto* list = reinterpret_cast<OPENSSL_STACK*>(names);
        int count = CRYPTOCALL(OPENSSL_sk_num)(list);
        // Stops at the first match. On a mismatch the whole list has been walked, so the message
        // can show the names that were seen.
        for (int i = 0; i < count && !match; ++i) {
            auto* name = static_cast<GENERAL_NAME*>(CRYPTOCALL(OPENSSL_sk_value)(list, i));
            if (name->type == GEN_DNS) {
                hasDnsNames = true;
                notePeerName(CRYPTOCALL(ASN1_STRING_get0_data)(name->d.dNSName),
                             CRYPTOCALL(ASN1_STRING_length)(name->d.dNSName));
                match = nameEquals(CRYPTOCALL(ASN1_STRING_get0_data)(name->d.dNSName),
                                   CRYPTOCALL(ASN1_STRING_length)(name->d.dNSName), expected);
            } else if (name->type == GEN_IPADD && addressLength != 0) {
                // Lengths are compared first, so an IPv4 address is not matched against the start
                // of an IPv6 one. Address entries do not set hasDnsNames: a certificate with these
                // alone is still tried by common name.
                match = CRYPTOCALL(ASN1_STRING_length)(name->d.iPAddress) == addressLength &&
                        std::memcmp(CRYPTOCALL(ASN1_STRING_get0_data)(name->d.iPAddress), address,
                                    static_cast<std::size_t>(addressLength)) == 0;
            }
        }
        CRYPTOCALL(GENERAL_NAMES_free)(names);
    }
    // The subject belongs to the certificate and must not be freed or used after it.
    X509_NAME* subject = CRYPTOCALL(X509_get_subject_name)(cert);
    // A subject may hold several common names. Each search resumes behind the index in at; -1
    // starts at the beginning, and a negative result ends the loop.
    for (int at = -1; !match && !hasDnsNames && subject != nullptr;) {
        at = CRYPTOCALL(X509_NAME_get_index_by_NID)(subject, NID_commonName, at);
        if (at < 0)
            break;
        ASN1_STRING* value = CRYPTOCALL(X509_NAME_ENTRY_get_data)(CRYPTOCALL(X509_NAME_get_entry)(subject, at));
        unsigned char* utf8 = nullptr;
        // The conversion allocates the UTF-8 text and returns its length, or a negative number on
        // failure.
        int length = value != nullptr ? CRYPTOCALL(ASN1_STRING_to_UTF8)(&utf8, value) : -1;
        match = length > 0 && nameEquals(utf8, length, expected);
        if (length > 0)
            notePeerName(utf8, length);
        // OPENSSL_free is a macro over CRYPTO_free, so the exported function is called with the
        // file and line that the macro would supply.
        if (utf8 != nullptr)
            CRYPTOCALL(CRYPTO_free)(utf8, OPENSSL_FILE, OPENSSL_LINE);
    }
    CRYPTOCALL(X509_free)(cert);
    return match ? SSLCALL(SSL_get_verify_result)(m_session) : VO_TLS_HOST_MISMATCH;
}

// ---------------------------------------------------------------------------
// The channel and the call loop

BIO* VoSSLSock::makeChannel()
{
    // The method table is made once for a socket and reused by later handshakes; the destructor
    // frees it, after the sessions whose channels refer to it.
    if (m_channelMethod == nullptr) {
        BIO_METHOD* method = CRYPTOCALL(BIO_meth_new)(BIO_TYPE_SOURCE_SINK, channelName());
        if (method == nullptr)
            return nullptr;
        CRYPTOCALL(BIO_meth_set_write)(method, VoTlsChannelAccess::write);
        CRYPTOCALL(BIO_meth_set_read)(method, VoTlsChannelAccess::read);
        CRYPTOCALL(BIO_meth_set_ctrl)(method, VoTlsChannelAccess::control);
        m_channelMethod = method;
    }
    BIO* channel = CRYPTOCALL(BIO_new)(m_channelMethod);
    if (channel == nullptr)
        return nullptr;
    // This pointer is what VoTlsChannelAccess::owner returns in the callbacks.
    CRYPTOCALL(BIO_set_data)(channel, this);
    // A BIO not marked as initialised is refused by the library's read and write calls.
    CRYPTOCALL(BIO_set_init)(channel, 1);
    return channel;
}

// With these flags SSL_get_error reports WANT_READ or WANT_WRITE instead of a failure, which is
// how runTls learns that it should wait and for what.
void VoSSLSock::channelRetry(BIO* channel, bool reading)
{
    CRYPTOCALL(BIO_set_flags)(channel, (reading ? BIO_FLAGS_READ : BIO_FLAGS_WRITE) | BIO_FLAGS_SHOULD_RETRY);
}

// The descriptor read and written without waiting; no signal on a closed peer.
int VoSSLSock::channelRead(BIO* channel, char* buffer, int size)
{
    // A retry flag left from the last call would make a real error look like a wait.
    CRYPTOCALL(BIO_clear_flags)(channel, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n;
    do {
        // Reading must not block: the call runs under the session lock, and the waiting is done by
        // runTls once that lock is free.
        n = ::recv(m_fd, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        channelRetry(channel, true);
        return -1;
    }
    // A result of 0 means the peer has closed its side. On an error errno stays as recv set it,
    // for runTls to pick up.
    return n < 0 ? -1 : static_cast<int>(n);
}

int VoSSLSock::channelWrite(BIO* channel, const char* data, int length)
{
    CRYPTOCALL(BIO_clear_flags)(channel, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n;
    do {
        // The send may take fewer bytes than offered; the count returned tells the library where
        // to go on.
        n = ::send(m_fd, data, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        channelRetry(channel, false);
        return -1;
    }
    return n < 0 ? -1 : static_cast<int>(n);
}

// Repeats one library call until it succeeds, fails or runs out of time, waiting for the
// descriptor between attempts. The call's positive result goes to result; on TLS_FAILED, failure
// holds the library's error and errno. Without mayWait it returns TLS_WOULD_BLOCK instead of
// waiting.
template <class Call>
VoSSLSock::TlsOutcome VoSSLSock::runTls(Call call, const WaitLimit& limit, bool mayWait, int* result,
                                        TlsFailure* failure, bool readsFirst)
{
    // A read the session holds no bytes for (decrypted or not) needs the
    // descriptor's: it waits for them first instead of after a read that
    // finds none, one system call less a read.
    bool waitFirst = false;
    if (readsFirst && mayWait) {
        std::lock_guard<std::mutex> hold(m_tlsLock);
        waitFirst = m_session != nullptr && SSLCALL(SSL_has_pending)(m_session) == 0;
    }
    short events = POLLIN;
    for (;;) {
        if (!waitFirst) {
            int r;
            int tlsError = SSL_ERROR_NONE;
            int systemError = 0;
            {
                // The lock covers the library call but not the wait, so one thread can write while
                // another waits for data to read.
                std::lock_guard<std::mutex> hold(m_tlsLock);
                // Another thread may have freed the session during the wait, so it is tested again
                // on each pass.
                if (m_session == nullptr) {
                    *failure = TlsFailure{SSL_ERROR_SSL, 0};
                    return TLS_FAILED;
                }
                CurrentSocket current(this);
                // SSL_get_error looks at the thread's error queue, where entries from earlier
                // calls, such as failed store formats, would be taken for this call's.
                CRYPTOCALL(ERR_clear_error)();
                // Zero beforehand, so that an old errno is not reported as this call's.
                errno = 0;
                r = call();
                if (r <= 0) {
                    // Saved before SSL_get_error or the unlock can change it.
                    systemError = errno;
                    tlsError = SSLCALL(SSL_get_error)(m_session, r);
                }
            }
            if (r > 0) {
                *result = r;
                return TLS_DONE;
            }
            if (tlsError != SSL_ERROR_WANT_READ && tlsError != SSL_ERROR_WANT_WRITE) {
                *failure = TlsFailure{tlsError, systemError};
                return TLS_FAILED;
            }
            if (!mayWait)
                return TLS_WOULD_BLOCK;
            // The direction follows the library's request, not the kind of call: a read may need
            // to write first, and a write to read.
            events = tlsError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        }
        // After this wait the call is tried again, unless the deadline branch below asks for
        // another look at the clock.
        waitFirst = false;
        WaitLimit wait = limit;
        bool untilDeadline = false;
        if (limit.deadlineMs != 0) {
            // A timed-out call ends only once its deadline has passed.
            const uint64_t now = VoTCPIP::clockMs();
            if (now >= limit.deadlineMs)
                return TLS_TIMED_OUT;
            const uint64_t left = limit.deadlineMs - now;
            // The limit's own time in milliseconds, rounded up: 2 seconds and 1500 microseconds
            // give 2002.
            const uint64_t own = static_cast<uint64_t>(limit.seconds) * 1000u + (limit.microseconds + 999u) / 1000u;
            // The nearer bound sets the wait. With 1500 ms left and 2002 of its own, the wait
            // becomes 1 second and 500000 microseconds and counts as ending at the deadline.
            untilDeadline = !limit.bounded || left <= own;
            if (untilDeadline)
                wait = WaitLimit{true, static_cast<uint32_t>(left / 1000u), static_cast<uint32_t>(left % 1000u) * 1000u};
        }
        int w = wait.bounded ? waitFor(events, wait.seconds, wait.microseconds) : waitFor(events, UINT32_MAX, 0);
        // An unbounded wait that ends with nothing just tries the call again. One that was cut to
        // the deadline goes back to the clock first, without a call, so an early wake-up leads to
        // another short wait rather than a time-out.
        if (w == 0 && (!wait.bounded || untilDeadline)) {
            waitFirst = untilDeadline;
            continue;
        }
        // The limit's own time ran out in a single wait; it starts anew for each wait, unlike the
        // deadline.
        if (w == 0)
            return TLS_TIMED_OUT;
        if (w < 0) {
            *failure = TlsFailure{SSL_ERROR_SYSCALL, errno};
            return TLS_FAILED;
        }
    }
}

// A system failure gets two messages, the socket error first and then the general TLS one; other
// failures get just the latter.
void VoSSLSock::postIoFailure(int tlsError, int systemError)
{
    if (m_reportErrors == 0)
        return;
    if (tlsError == SSL_ERROR_SYSCALL)
        postSocketError(VO_SOCK_FAIL, systemError);
    voPostError(VO_MSG_TLS_IO)->setSqlState(kStateLink)->setSqlStateId(STATE_ID_LINK);
}

// Frees the session, and with it the channel it owns. It may be called without a session.
void VoSSLSock::freeSession(bool sendShutdown)
{
    if (m_session != nullptr) {
        std::lock_guard<std::mutex> hold(m_tlsLock);
        // SSL_shutdown writes through the channel, whose callbacks need the current socket.
        CurrentSocket current(this);
        if (sendShutdown && m_sessionActive != 0) {
            CRYPTOCALL(ERR_clear_error)();
            // Sends the closing alert at most once and does not wait for the peer's; its result
            // does not matter, as the session is freed next.
            SSLCALL(SSL_shutdown)(m_session);
        }
        SSLCALL(SSL_free)(m_session);
        CRYPTOCALL(ERR_clear_error)();
        m_session = nullptr;
    }
    m_sessionActive = 0;
}

// ---------------------------------------------------------------------------
// Reads, writes, close

int VoSSLSock::send(const void* buffer, std::size_t length, int, uint64_t deadlineMs)
{
    m_timedOut = 0;
    writeTrace(buffer, length, 0, 0, 0);
    clearSendMask();
    if (m_sessionActive == 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        return VO_SOCK_GONE;
    }
    // The deadline bounds the whole send, as on a plain socket: the waits for
    // room share it, and the clock is read only when one is needed. Without
    // one a read time-out in force does, from the send's start.
    WaitLimit limit{false, 0, 0, deadlineMs};
    // The deadline equals the start plus the read time-out, so the time left is at most that
    // time-out and runTls ends on the deadline. With neither bound in force, a send waits as long
    // as it takes.
    if (deadlineMs == 0 && hasReadTimeout()) {
        const uint64_t boundMs = static_cast<uint64_t>(m_readTimeoutSec) * 1000u + (m_readTimeoutUsec + 999u) / 1000u;
        limit = WaitLimit{true, m_readTimeoutSec, m_readTimeoutUsec, VoTCPIP::clockMs() + boundMs};
    }
    const auto* p = static_cast<const char*>(buffer);
    std::size_t left = length;
    while (left > 0) {
        int chunk = static_cast<int>(left < VO_TLS_CHUNK ? left : VO_TLS_CHUNK);
        int written = 0;
        TlsFailure failure;
        // After a wait the library requires the same write to be repeated; p and chunk stay
        // unchanged until it succeeds.
        TlsOutcome outcome = runTls([&] { return SSLCALL(SSL_write)(m_session, p, chunk); }, limit,
                                    true, &written, &failure);
        if (outcome == TLS_TIMED_OUT)
            return VO_SOCK_TIMEOUT;
        if (outcome != TLS_DONE) {
            postIoFailure(failure.tlsError, failure.systemError);
            return VO_SOCK_FAIL;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return VO_SOCK_OK;
}

// The first piece waits for data; later pieces take only what has arrived,
// so a reply that fills a piece exactly never leaves the read waiting for
// data the server will not send.
int VoSSLSock::receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate)
{
    if (received != nullptr)
        *received = 0;
    m_timedOut = 0;
    if (m_sessionActive == 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        return VO_SOCK_GONE;
    }
    if (maximum == 0)
        return VO_SOCK_OK;
    // The alternate time-out replaces the read time-out for this call. Neither has a deadline, so
    // each wait gets the full time.
    WaitLimit limit = alternate != 0 ? WaitLimit{true, m_altTimeoutSec, m_altTimeoutUsec}
                                     : WaitLimit{hasReadTimeout(), m_readTimeoutSec, m_readTimeoutUsec};
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < maximum) {
        std::size_t left = maximum - total;
        int chunk = static_cast<int>(left < VO_TLS_CHUNK ? left : VO_TLS_CHUNK);
        int got = 0;
        TlsFailure failure;
        // Waiting is allowed while nothing has been read. Once total is above 0, a lack of data
        // gives TLS_WOULD_BLOCK, and the loop delivers what it has.
        TlsOutcome outcome = runTls([&] { return SSLCALL(SSL_read)(m_session, out + total, chunk); },
                                    limit, total == 0, &got, &failure, true);
        if (outcome == TLS_DONE) {
            total += static_cast<std::size_t>(got);
            // A short piece ends the read: with room for 100 bytes and 60 returned, the caller
            // gets 60 without another library call.
            if (got < chunk)
                break;
            continue;
        }
        if (total != 0)
            break; // what came is delivered; a failure shows on the next read
        if (outcome == TLS_TIMED_OUT) {
            // With the alternate time-out, running out of time is a separate result and sets
            // m_timedOut; the session is left as it is, so a later read can go on.
            if (alternate != 0) {
                m_timedOut = 1;
                return VO_SOCK_WAIT_TIMEOUT;
            }
            return VO_SOCK_TIMEOUT;
        }
        // An orderly close by the peer ends up here as well, since runTls counts it as a failure.
        postIoFailure(failure.tlsError, failure.systemError);
        return VO_SOCK_FAIL;
    }
    if (received != nullptr)
        *received = total;
    writeTrace(buffer, total, 1, 0, 0);
    return VO_SOCK_OK;
}

int VoSSLSock::close()
{
    // The closing alert needs the descriptor, so the session must go before the TCP close.
    freeSession(true);
    return VoTCPIP::close();
}

// Drops the session without sending the closing alert, so nothing is written to the stream on its
// behalf.
void VoSSLSock::detach()
{
    freeSession(false);
    VoTCPIP::detach();
}
