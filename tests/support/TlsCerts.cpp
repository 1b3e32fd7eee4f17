// Throwaway certificates made with the openssl command line, and an
// in-process TLS echo server over the run-time bound TLS library.
#include "tests/support/TlsCerts.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Configuration of the command line tool: the extensions of each kind of
// certificate.
const char kConfig[] =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = placeholder\n"
    "[ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:localhost,IP:127.0.0.1\n"
    "[cn_only_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "extendedKeyUsage = serverAuth\n"
    "[long_name_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:localhost.example\n"
    "[san_other_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:db.example\n"
    "[no_sign_ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,digitalSignature\n"
    "[client_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "extendedKeyUsage = clientAuth\n";

// Runs one openssl command through the shell and takes exit status 0 as success. The tool's own
// output is thrown away, so the error text is the full command line, which can be repeated by
// hand.
bool run(const std::string& command, std::string* error)
{
    std::string full = "openssl " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0)
        return true;
    if (error != nullptr)
        *error = "failed: " + full;
    return false;
}

// The one set of certificates of the process, made by the first successful get() and deleted at
// exit.
TlsCerts* g_certs = nullptr;
std::mutex g_certsLock;

// Runs at normal process exit through atexit. Deleting the object also removes its folder, so
// pointers and paths taken from get() are of no use afterwards.
void removeCerts()
{
    if (g_certs != nullptr) {
        delete g_certs;
        g_certs = nullptr;
    }
}

} // namespace

// The folder name is empty when make() failed before creating one; then there is nothing to
// remove.
TlsCerts::~TlsCerts()
{
    if (!dir.empty())
        std::system(("rm -rf '" + dir + "'").c_str());
}

// Makes the certificates once and shares them: the lock is held during the whole of make(), so a
// second thread waits and gets the same object. A failure is not remembered; the half-filled
// folder goes with the deleted object and the next call tries again. The object stays owned here,
// callers must not delete it.
const TlsCerts* TlsCerts::get(std::string* error)
{
    std::lock_guard<std::mutex> hold(g_certsLock);
    if (g_certs != nullptr)
        return g_certs;
    auto* certs = new TlsCerts();
    if (!certs->make(error)) {
        delete certs;
        return nullptr;
    }
    g_certs = certs;
    // Reached once in the process, because g_certs stays set from here until the exit handler
    // clears it.
    std::atexit(removeCerts);
    return g_certs;
}

// Fills a fresh temporary folder with keys and certificates, then sets the path members. The steps
// are chained so that the first failing openssl command stops the rest and leaves its command line
// in error.
bool TlsCerts::make(std::string* error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tlscertsXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a closing
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        if (error != nullptr)
            *error = "cannot make a temporary folder";
        return false;
    }
    // Set before any command runs, so that the destructor removes the folder even when a later
    // step fails.
    dir = name.data();
    const std::string d = dir + "/";
    const std::string cnf = d + "openssl.cnf";
    std::ofstream(cnf) << kConfig;
    // Makes an unencrypted P-256 private key. The passwords come in only later, for the PKCS#12
    // files and the encrypted copy of the client key.
    auto key = [&](const std::string& file) {
        return run("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + file + "'", error);
    };
    // Makes a key and a self-signed authority certificate, stem.key and stem.pem, valid for two
    // days.
    auto root = [&](const std::string& stem, const char* subject) {
        return key(d + stem + ".key") &&
               run("req -config '" + cnf + "' -x509 -new -key '" + d + stem + ".key' -subj '" + subject +
                       "' -days 2 -extensions ca_ext -out '" + d + stem + ".pem'",
                   error);
    };
    // Raised before each use, so the first leaf gets 101, the next 102, and no two leaves of one
    // authority share a serial number.
    int serial = 100;
    // Makes a key, a signing request and a certificate signed by the named authority. The files
    // ca.pem and ca.key must already exist under that authority's stem. The extensions are given
    // at the signing step, since x509 -req takes them from -extfile and not from the request.
    auto leaf = [&](const std::string& stem, const char* subject, const char* ext, const std::string& ca) {
        return key(d + stem + ".key") &&
               run("req -config '" + cnf + "' -new -key '" + d + stem + ".key' -subj '" + subject +
                       "' -out '" + d + stem + ".csr'",
                   error) &&
               run("x509 -req -in '" + d + stem + ".csr' -CA '" + d + ca + ".pem' -CAkey '" + d + ca +
                       ".key' -set_serial " + std::to_string(++serial) + " -days 2 -extfile '" + cnf +
                       "' -extensions " + ext + " -out '" + d + stem + ".pem'",
                   error);
    };
    // The order matters: both roots come before the leaves they sign, and no-sign-ca, itself a
    // leaf of ca, comes before under-no-sign. The conversions at the end need the finished ca and
    // client files. The variants differ from the plain server certificate in one respect each,
    // such as the signer or the names, so a test can tell which check refused it.
    bool ok = root("ca", "/CN=Test Root") && root("other-ca", "/CN=Other Root") &&
              leaf("server", "/CN=localhost", "server_ext", "ca") &&
              leaf("other-server", "/CN=localhost", "server_ext", "other-ca") &&
              leaf("cn-only", "/CN=LocalHost", "cn_only_ext", "ca") &&
              leaf("long-name", "/CN=someone else", "long_name_ext", "ca") &&
              leaf("client", "/CN=test client", "client_ext", "ca") &&
              leaf("san-other", "/CN=localhost", "san_other_ext", "ca") &&
              leaf("no-sign-ca", "/CN=No Signing Rights", "no_sign_ca_ext", "ca") &&
              leaf("under-no-sign", "/CN=localhost", "server_ext", "no-sign-ca") &&
              run("x509 -in '" + d + "ca.pem' -outform DER -out '" + d + "ca.der'", error) &&
              run("x509 -in '" + d + "client.pem' -outform DER -out '" + d + "client.der'", error) &&
              run("pkcs12 -export -nokeys -in '" + d + "ca.pem' -passout pass:" + kTrustPassword +
                      " -out '" + d + "trust.p12'",
                  error) &&
              run("pkcs12 -export -in '" + d + "client.pem' -inkey '" + d + "client.key' -passout pass:" +
                      kClientP12Password + " -out '" + d + "client.p12'",
                  error) &&
              run("pkey -in '" + d + "client.key' -aes256 -passout pass:" + kKeyPassword + " -out '" + d +
                      "client-enc.key'",
                  error);
    // A certificate whose validity ended long ago: the request tool cannot
    // date one in the past, the signing tool can (with its own small
    // database in the folder).
    if (ok) {
        // The smallest setup the ca command accepts here: a policy that asks only for a common
        // name, and a database in the same folder. Each temporary stream is closed at the end of
        // its statement, so the files are complete before openssl reads them.
        std::ofstream(d + "expired.cnf") << "[ca]\ndefault_ca = expired_ca\n[expired_ca]\n"
                                            "database = " << d << "index.txt\nnew_certs_dir = " << d << "\n"
                                            "serial = " << d << "serial\ndefault_md = sha256\npolicy = any\n"
                                            "unique_subject = no\n[any]\ncommonName = supplied\n";
        // Creates the empty database file, which the ca command expects to find.
        std::ofstream(d + "index.txt").flush();
        std::ofstream(d + "serial") << "1000\n";
        // Signed by the same root and with the same extensions as the server certificate, so the
        // one-day validity in the past is what sets it apart.
        ok = key(d + "expired.key") &&
             run("req -config '" + cnf + "' -new -key '" + d + "expired.key' -subj /CN=localhost -out '" + d +
                     "expired.csr'",
                 error) &&
             run("ca -batch -notext -config '" + d + "expired.cnf' -cert '" + d + "ca.pem' -keyfile '" + d +
                     "ca.key' -startdate 20200101000000Z -enddate 20200102000000Z -extfile '" + cnf +
                     "' -extensions server_ext -in '" + d + "expired.csr' -out '" + d + "expired.pem'",
                 error);
    }
    if (!ok)
        return false;
    // PEM files can simply be joined: the client certificate followed by its private key gives one
    // file that holds both.
    std::system(("cat '" + d + "client.pem' '" + d + "client.key' > '" + d + "client-combined.pem'").c_str());
    // The leaf must come first and its issuer after it, the order in which
    // SSL_CTX_use_certificate_chain_file reads a chain.
    std::system(("cat '" + d + "under-no-sign.pem' '" + d + "no-sign-ca.pem' > '" + d + "under-no-sign-chain.pem'")
                    .c_str());
    std::system(("cat '" + d + "client.pem' '" + d + "client-enc.key' > '" + d + "client-enc.pem'").c_str());
    // The paths are filled in only after every openssl command has succeeded.
    caPem = d + "ca.pem";
    caDer = d + "ca.der";
    caKey = d + "ca.key";
    trustP12 = d + "trust.p12";
    otherCaPem = d + "other-ca.pem";
    serverPem = d + "server.pem";
    serverKey = d + "server.key";
    otherServerPem = d + "other-server.pem";
    otherServerKey = d + "other-server.key";
    cnOnlyPem = d + "cn-only.pem";
    cnOnlyKey = d + "cn-only.key";
    longNamePem = d + "long-name.pem";
    longNameKey = d + "long-name.key";
    sanOtherPem = d + "san-other.pem";
    sanOtherKey = d + "san-other.key";
    noSignChainPem = d + "under-no-sign-chain.pem";
    noSignChainKey = d + "under-no-sign.key";
    expiredPem = d + "expired.pem";
    expiredKey = d + "expired.key";
    clientPem = d + "client.pem";
    clientKey = d + "client.key";
    clientCombined = d + "client-combined.pem";
    clientEncrypted = d + "client-enc.pem";
    clientP12 = d + "client.p12";
    clientDer = d + "client.der";
    return true;
}

// ---------------------------------------------------------------------------
// The echo server's binding of the TLS library's server side.

namespace {

// Pointers to the library's functions, looked up at run time so that the program need not be
// linked with it. The headers still give the types: each member has the name and the signature of
// the function it stands for. The SERVER_ENTRIES list both declares the members and drives the
// lookup in loadServerLib, so a new function is added in that one list.
struct ServerLib {
    bool loaded = false;
// The leading :: picks the header's global function, not the member of the same name being
// declared.
#define SERVER_ENTRY(name) decltype(&::name) name = nullptr;
#define SERVER_ENTRIES(X)                                                                   \
    X(OPENSSL_init_ssl) X(TLS_server_method) X(SSL_CTX_new) X(SSL_CTX_free)                 \
    X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file)                    \
    X(SSL_CTX_load_verify_locations) X(SSL_CTX_set_verify) X(SSL_CTX_set_num_tickets)       \
    X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_set_bio) X(SSL_accept) X(SSL_read)           \
    X(SSL_write) X(SSL_shutdown) X(SSL_get_error) X(BIO_new) X(BIO_s_mem) X(BIO_write)      \
    X(BIO_read) X(BIO_ctrl) X(BIO_new_socket)
    SERVER_ENTRIES(SERVER_ENTRY)
};

// Shared by all echo servers in the process. It is filled under g_libLock and only read once
// loaded is set.
ServerLib g_lib;
std::mutex g_libLock;

// Loads both libraries and resolves every entry, once for the process. The handles are not closed,
// because the resolved pointers are used until the process ends.
bool loadServerLib(std::string* error)
{
    std::lock_guard<std::mutex> hold(g_libLock);
    if (g_lib.loaded)
        return true;
    void* ssl = ::dlopen("libssl.so.3", RTLD_NOW);
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW);
    if (ssl == nullptr || crypto == nullptr) {
        if (error != nullptr)
            *error = "cannot load the TLS library";
        return false;
    }
// Looks in libssl first and then in libcrypto, where the BIO functions live, so the list need not
// say which library holds what. The return in the macro leaves loadServerLib itself at the first
// name found in neither.
#define SERVER_RESOLVE(name)                                                        \
    g_lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(ssl, #name));          \
    if (g_lib.name == nullptr)                                                      \
        g_lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(crypto, #name));   \
    if (g_lib.name == nullptr) {                                                    \
        if (error != nullptr)                                                       \
            *error = std::string("missing entry ") + #name;                         \
        return false;                                                               \
    }
    SERVER_ENTRIES(SERVER_RESOLVE)
    g_lib.OPENSSL_init_ssl(0, nullptr);
    // Set last: after a failed lookup it is still false, so the next call resolves everything
    // again.
    g_lib.loaded = true;
    return true;
}

// Sends all n bytes, going on after a partial send or an interrupting signal. MSG_NOSIGNAL turns a
// vanished peer into an error result instead of a SIGPIPE.
bool writeAllFd(int fd, const uint8_t* p, std::size_t n)
{
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Reads exactly n bytes. A peer that closes earlier makes recv answer 0, which counts as a failure
// even when part of the data has come.
bool readAllFd(int fd, uint8_t* p, std::size_t n)
{
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Sends what the session wrote into its memory channel as one PRELOGIN
// packet.
bool flushWrapped(BIO* out, int fd)
{
    // Starts with room for the 8-byte packet header, which is filled in once the length is known.
    // A size still at 8 after the loop means there was nothing to send, and no empty packet goes
    // out.
    std::vector<uint8_t> packet(8);
    uint8_t chunk[4096];
    int n;
    while ((n = g_lib.BIO_read(out, chunk, sizeof chunk)) > 0)
        packet.insert(packet.end(), chunk, chunk + n);
    if (packet.size() == 8)
        return true;
    packet[0] = 0x12;
    packet[1] = 0x01;
    // The length is big-endian and counts the header: 300 bytes of records make 308, written as
    // 0x01 0x34.
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size());
    return writeAllFd(fd, packet.data(), packet.size());
}

// The handshake with records inside PRELOGIN packets both ways, through
// memory channels; afterwards the session talks to the socket directly.
bool acceptWrapped(SSL* session, int fd)
{
    BIO* in = g_lib.BIO_new(g_lib.BIO_s_mem());
    BIO* out = g_lib.BIO_new(g_lib.BIO_s_mem());
    // The session owns both channels from here on, so SSL_free releases them on every failing
    // return below.
    g_lib.SSL_set_bio(session, in, out);
    for (;;) {
        // Works only on what the memory channels hold and never waits for the network. What it
        // writes is sent before its result is looked at, so an alert about a failed handshake
        // still reaches the client.
        int r = g_lib.SSL_accept(session);
        if (!flushWrapped(out, fd))
            return false;
        if (r == 1)
            break;
        // Wanting more input is the one result that goes on: the incoming channel is empty and the
        // next packet must be read. Any other means the handshake failed.
        if (g_lib.SSL_get_error(session, r) != SSL_ERROR_WANT_READ)
            return false;
        uint8_t header[8];
        if (!readAllFd(fd, header, sizeof header) || header[0] != 0x12)
            return false;
        // The reverse of flushWrapped: 0x01 0x34 gives 308, so 300 bytes of payload follow. A
        // length below 8 could not even hold the header, and subtracting 8 would wrap around.
        std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < 8)
            return false;
        std::vector<uint8_t> payload(length - 8);
        if (!payload.empty() && !readAllFd(fd, payload.data(), payload.size()))
            return false;
        g_lib.BIO_write(in, payload.data(), static_cast<int>(payload.size()));
    }
    // SSL_set_bio frees the two memory channels and takes over the new one, which serves both
    // directions. BIO_NOCLOSE leaves the descriptor to serve(), which closes it after the session
    // is gone.
    BIO* direct = g_lib.BIO_new_socket(fd, BIO_NOCLOSE);
    g_lib.SSL_set_bio(session, direct, direct);
    return true;
}

} // namespace

TlsEchoServer::~TlsEchoServer()
{
    stop();
}

// Prepares the library, the TLS context and the listening socket, and starts the thread last, so
// serve() finds all of them ready. After a failure to listen, the socket and the context stay in
// the members, where stop() releases them.
bool TlsEchoServer::start(const TlsEchoOptions& options, std::string* error)
{
    m_options = options;
    // The library's socket channel writes with write(): a client that has
    // gone must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (!loadServerLib(error))
        return false;
    SSL_CTX* context = g_lib.SSL_CTX_new(g_lib.TLS_server_method());
    if (context == nullptr ||
        g_lib.SSL_CTX_use_certificate_chain_file(context, options.cert.c_str()) != 1 ||
        g_lib.SSL_CTX_use_PrivateKey_file(context, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (context != nullptr)
            g_lib.SSL_CTX_free(context);
        if (error != nullptr)
            *error = "cannot load the server certificate";
        return false;
    }
    // With a client authority given, a client certificate becomes compulsory: a client that sends
    // none, or one that does not verify against it, fails the handshake.
    if (!options.clientCa.empty()) {
        g_lib.SSL_CTX_load_verify_locations(context, options.clientCa.c_str(), nullptr);
        g_lib.SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Tickets would follow the handshake still wrapped; the wrapped test has
    // the client switch to plain records right after it.
    if (options.wrapped)
        g_lib.SSL_CTX_set_num_tickets(context, 0);
    m_context = context;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the zeroed address, so the system picks a free one, and getsockname
    // below reads back which. Binding to the loopback address keeps the server out of reach of
    // other machines.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (error != nullptr)
            *error = "cannot listen";
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Ends the thread before closing the socket and freeing the context, since serve() uses both until
// it returns. The members are reset on the way, so a second call, or one without a start, finds
// nothing left to do.
void TlsEchoServer::stop()
{
    m_stop = true;
    // Shutting down the client's socket wakes the thread out of a blocking read. The descriptor is
    // not closed here, as serve() does that itself.
    int current = m_current.load();
    if (current >= 0)
        ::shutdown(current, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    if (m_context != nullptr)
        g_lib.SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
    m_context = nullptr;
}

// Joins host and port with a comma: "localhost" with port 40123 gives "localhost,40123".
std::string TlsEchoServer::hostSpec(const char* host) const
{
    return std::string(host) + "," + std::to_string(m_port);
}

// Thread body: takes one client at a time and serves it to its end before accepting the next;
// others wait in the listen queue.
void TlsEchoServer::serve()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        // The short wait lets the loop look at m_stop about every 50 ms when no client comes.
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Publish the descriptor first, then look at m_stop; stop() does the two in the opposite
        // order. Whichever comes first, at least one side sees the other and shuts the socket
        // down, so the join cannot hang on a client accepted at that moment.
        m_current = fd;
        if (m_stop)
            ::shutdown(fd, SHUT_RDWR);
        serveOne(fd);
        // Withdrawn before the close, so that a later stop() does not pick up a number the system
        // may have given to another file.
        m_current = -1;
        ::close(fd);
    }
}

// Serves one connection in one of three ways: silent, TLS inside PRELOGIN packets, or plain TLS.
// The caller keeps the descriptor and closes it.
void TlsEchoServer::serveOne(int fd)
{
    // A silent server never answers, not even the handshake, and only counts the bytes that
    // arrive. It ends when the client closes or stop() shuts the socket down.
    if (m_options.silent) {
        uint8_t buffer[512];
        ssize_t n;
        // An interrupted read answers -1; it adds nothing to the count and the loop goes on.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR))
            m_silentBytes += n > 0 ? n : 0;
        return;
    }
    SSL* session = g_lib.SSL_new(static_cast<SSL_CTX*>(m_context));
    if (session == nullptr)
        return;
    bool ok;
    if (m_options.wrapped) {
        ok = acceptWrapped(session, fd);
    } else {
        g_lib.SSL_set_fd(session, fd);
        ok = g_lib.SSL_accept(session) == 1;
    }
    if (ok) {
        // Counts only completed handshakes; a refused client leaves the number unchanged.
        ++m_handshakes;
        std::vector<uint8_t> buffer(65536);
        int n;
        // Echoes each piece as it is read. A result of 0 or less, for a client that closed or a
        // failed session, ends the loop.
        while ((n = g_lib.SSL_read(session, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
            int at = 0;
            // Goes on from where the last write ended. After a failed write at is still below n,
            // which also ends the outer loop.
            while (at < n) {
                int w = g_lib.SSL_write(session, buffer.data() + at, n - at);
                if (w <= 0)
                    break;
                at += w;
            }
            if (at < n)
                break;
        }
        // Sends the closing alert, so the client can tell a proper end from a cut connection. It
        // does not wait for the client's own.
        g_lib.SSL_shutdown(session);
    }
    // Also frees the channels attached to the session, but leaves the socket open for serve() to
    // close.
    g_lib.SSL_free(session);
}
