// The throwaway Kerberos realm of the tests: configuration files, the realm's
// database made with the administration tools, a KDC process on a free
// loopback port, and the service side of a token exchange.
#include "tests/support/KerberosKdc.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Absolute paths: start() tests each one with access() before it creates anything, and spawn()
// hands them to execv(), which does no PATH search.
const char kKdb5Util[] = "/usr/sbin/kdb5_util";
const char kKadminLocal[] = "/usr/sbin/kadmin.local";
const char kKrb5Kdc[] = "/usr/sbin/krb5kdc";
const char kKinit[] = "/usr/bin/kinit";

// How long the KDC may take to listen, and to stop after SIGTERM.
constexpr int kStartMillis = 5000;
// Both limits are counted in 10 ms sleeps: stop() polls up to 200 times before it turns to
// SIGKILL, waitForKdc() up to 500 times.
constexpr int kStopMillis = 2000;

// Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
// ns. A signal can cut the sleep short, which the polling loops tolerate as they test their
// condition again.
void sleepMillis(long ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// A random text for the master password.
bool randomText(std::string& out)
{
    unsigned char bytes[24];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    // A short read counts as failure, so a password is never made from fewer than 24 random bytes.
    if (n != static_cast<ssize_t>(sizeof bytes))
        return false;
    // Two digits per byte, high half first: 0xa7 gives "a7", and 24 bytes give 48 characters. Hex
    // digits hold no newline, which would end the answer early at the tool's prompt.
    static const char hex[] = "0123456789abcdef";
    out.clear();
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return true;
}

// A loopback port that is free for TCP and UDP at the moment of asking.
int freePort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (tcp < 0)
            return 0;
        // Port 0 lets the kernel choose. getsockname() then writes the chosen port back into the
        // same address, which the UDP bind below reuses.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        // The TCP socket stays open while UDP is tried, so both are held on the same number at
        // once. If UDP is taken there, the next round asks for a new port; after 20 rounds the
        // answer is 0.
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool udpFree = udp >= 0 && port != 0 && bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (udp >= 0)
            close(udp);
        close(tcp);
        if (udpFree)
            return port;
    }
    return 0;
}

// A completed connect is the sign that the KDC listens. No Kerberos message is sent, and the
// connection is closed at once.
bool canConnect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Starts a program in a session of its own (no terminal: tools read
// passwords from standard input), its output appended to a log and its input
// the given text or nothing. The child dies with the calling thread, so a
// crashed test leaves no KDC behind.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const std::string* input)
{
    // The argument array is built before the fork, so the child need not allocate memory between
    // fork and exec. The pointers borrow from argv, which outlives the execv() call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Close-on-exec matters for the write end: the child inherits a copy of it, and if that
    // survived the exec, the tool would never see the end of its input.
    int feed[2] = {-1, -1};
    if (input != nullptr && pipe2(feed, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork() and prctl(), in which case the death signal
        // would never come. A changed parent id reveals that, and the child leaves by itself.
        if (getppid() != parent)
            _exit(127);
        setsid();
        int in = input != nullptr ? feed[0] : open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        // The copies made by dup2() don't carry close-on-exec, so the program keeps 0, 1 and 2
        // while the pipe's own descriptors close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(args[0], args.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers
        // copied from the test process; run() sees status 127 as failure.
        _exit(127);
    }
    // Also runs when fork() failed, so that both pipe ends are closed before -1 is returned.
    if (input != nullptr) {
        close(feed[0]);
        // A few bytes: the pipe holds them without blocking.
        if (pid > 0 && write(feed[1], input->data(), input->size()) != static_cast<ssize_t>(input->size())) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        // Closing the last write end gives the tool its end of input after the text.
        close(feed[1]);
    }
    return pid;
}

} // namespace

KerberosKdc::~KerberosKdc()
{
    stop();
}

// The reason, with the end of the tools' and the KDC's output: the folder
// that holds the logs is removed when the realm stops.
bool KerberosKdc::fail(const std::string& what)
{
    // Always answers false, so callers can write "return fail(...)". It must run before stop(),
    // which deletes the logs it quotes.
    m_error = what;
    for (const char* log : {"/tools.log", "/krb5kdc.out", "/kdc.log"}) {
        std::ifstream in(m_dir + log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keeps the end, where the tools' last messages stand: a log of 1000 bytes gives "..." and
        // its bytes from 400 on.
        if (text.size() > 600)
            text = "..." + text.substr(text.size() - 600);
        if (!text.empty())
            m_error += std::string("\n") + (log + 1) + ":\n" + text;
    }
    return false;
}

void KerberosKdc::setEnv(const char* name, const std::string& value)
{
    // Only the first value met for a name is kept. Setting a variable twice must not replace the
    // caller's value with one of the realm's own.
    bool saved = false;
    for (const auto& e : m_savedEnv)
        saved = saved || e.first == name;
    if (!saved) {
        const char* old = std::getenv(name);
        // The flag tells an unset variable from an empty one, which restoreEnv() must treat
        // differently. The text is copied because setenv() may invalidate the pointer from
        // getenv().
        m_savedEnv.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    }
    setenv(name, value.c_str(), 1);
}

void KerberosKdc::restoreEnv()
{
    for (const auto& e : m_savedEnv) {
        if (e.second.first)
            setenv(e.first.c_str(), e.second.second.c_str(), 1);
        else
            unsetenv(e.first.c_str());
    }
    // With the list empty, a second stop() changes nothing, and the next start() saves the values
    // of that moment.
    m_savedEnv.clear();
}

bool KerberosKdc::run(const std::vector<std::string>& argv, const std::string* input)
{
    // All tools share one log, opened for appending, so fail() can quote the output of the last
    // ones. The call blocks until the tool ends.
    pid_t pid = spawn(argv, m_dir + "/tools.log", input);
    if (pid < 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool KerberosKdc::writeConfig()
{
    // Called once before the realm is made and again for each port tried. Opening the streams
    // truncates the files, so the paths in the environment stay valid while the port changes. The
    // limit of 1 for UDP makes clients try TCP first, the transport that waitForKdc() probes.
    const std::string port = std::to_string(m_port);
    std::ofstream client(m_dir + "/krb5.conf");
    client << "[libdefaults]\n"
              " default_realm = " << m_realm << "\n"
              " dns_lookup_kdc = false\n"
              " dns_lookup_realm = false\n"
              " dns_canonicalize_hostname = false\n"
              " rdns = false\n"
              " udp_preference_limit = 1\n"
              "[realms]\n " << m_realm << " = {\n  kdc = 127.0.0.1:" << port << "\n }\n"
              "[domain_realm]\n localhost = " << m_realm << "\n";
    std::ofstream kdc(m_dir + "/kdc.conf");
    kdc << "[kdcdefaults]\n"
           " kdc_listen = 127.0.0.1:" << port << "\n"
           " kdc_tcp_listen = 127.0.0.1:" << port << "\n"
           "[realms]\n " << m_realm << " = {\n"
           "  database_name = " << m_dir << "/principal\n"
           "  key_stash_file = " << m_dir << "/stash\n"
           "  acl_file = " << m_dir << "/kadm5.acl\n"
           "  supported_enctypes = aes256-cts:normal\n"
           " }\n"
           "[logging]\n kdc = FILE:" << m_dir << "/kdc.log\n admin_server = FILE:" << m_dir
        << "/kadmin.log\n default = FILE:" << m_dir << "/krb5.log\n";
    // Closing comes before the check because buffered text may be written only then; a full disk
    // would otherwise go unnoticed.
    client.close();
    kdc.close();
    return client.good() && kdc.good();
}

bool KerberosKdc::createRealm()
{
    // The master password goes to the tool's prompt (asked twice) through a
    // pipe, never on a command line or into a file.
    std::string master;
    if (!randomText(master))
        return fail("no random bytes for the master password");
    std::string answers = master + "\n" + master + "\n";
    // The option -s writes the master key to the stash file, which lets the KDC and kadmin.local
    // open the database later without a prompt.
    bool made = run({kKdb5Util, "create", "-s", "-r", m_realm}, &answers);
    // run() has waited for the tool, so the texts are no longer needed. They are overwritten
    // before the result is tested, so that the failing path does it too.
    answers.assign(answers.size(), '\0');
    master.assign(master.size(), '\0');
    if (!made)
        return fail("kdb5_util could not create the realm");
    for (const std::string& principal : {m_user, m_service}) {
        if (!run({kKadminLocal, "-r", m_realm, "-q", "addprinc -randkey " + principal}))
            return fail("kadmin.local could not add " + principal);
    }
    // ktadd gives the principal a new random key as it writes the keytab, so a key exported
    // earlier would stop matching. Here each principal is exported once.
    if (!run({kKadminLocal, "-r", m_realm, "-q", "ktadd -k " + m_serviceKeytab + " " + m_service}) ||
        !run({kKadminLocal, "-r", m_realm, "-q", "ktadd -k " + m_userKeytab + " " + m_user}))
        return fail("kadmin.local could not write the keytabs");
    return true;
}

bool KerberosKdc::waitForKdc()
{
    for (int waited = 0; waited < kStartMillis; waited += 10) {
        int status = 0;
        // Looks for a dead KDC before trying the port, since a process that took the port could
        // answer the connect as well. waitpid() has reaped the child here, so the id is reset;
        // startKdc() must not signal an id that may be reused.
        if (waitpid(m_kdcPid, &status, WNOHANG) == m_kdcPid) {
            m_kdcPid = -1;
            return false;
        }
        if (canConnect(m_port))
            return true;
        sleepMillis(10);
    }
    return false;
}

bool KerberosKdc::startKdc()
{
    // A port taken between asking and binding makes the KDC exit: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (m_port == 0 || !writeConfig())
            return fail("no free loopback port or the configuration cannot be written");
        // The option -n keeps krb5kdc in the foreground. Without it the started process would fork
        // and exit, and m_kdcPid would no longer name the KDC.
        m_kdcPid = spawn({kKrb5Kdc, "-n", "-r", m_realm}, m_dir + "/krb5kdc.out", nullptr);
        if (m_kdcPid < 0)
            return fail("krb5kdc cannot be started");
        if (waitForKdc())
            return true;
        // Still positive only when the KDC ran but did not listen in time. It is killed and reaped
        // before the next attempt overwrites the id.
        if (m_kdcPid > 0) {
            kill(m_kdcPid, SIGKILL);
            waitpid(m_kdcPid, nullptr, 0);
            m_kdcPid = -1;
        }
    }
    return fail("krb5kdc did not start listening");
}

bool KerberosKdc::start(const std::string& service)
{
    // A second start() replaces the earlier realm: its KDC, folder and environment go first.
    stop();
    m_error.clear();
    m_service = service;
    for (const char* tool : {kKdb5Util, kKadminLocal, kKrb5Kdc, kKinit}) {
        if (access(tool, X_OK) != 0)
            return fail(std::string(tool) + " is missing: install krb5-kdc, krb5-admin-server and krb5-user");
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/krbkdc.XXXXXX";
    // mkdtemp() replaces the X characters in place, so it needs a writable buffer with a closing
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return fail("no temporary folder");
    m_dir = name.data();
    m_ccache = "FILE:" + m_dir + "/ccache";
    m_serviceKeytab = m_dir + "/service.keytab";
    m_userKeytab = m_dir + "/user.keytab";
    // The port is not known yet; the tools that make the realm do not need it.
    m_port = 1;
    if (!writeConfig())
        return fail("the configuration cannot be written");
    // Set before createRealm(), because the tools and the KDC inherit this environment and find
    // the realm's files through it.
    setEnv("KRB5_CONFIG", m_dir + "/krb5.conf");
    setEnv("KRB5_KDC_PROFILE", m_dir + "/kdc.conf");
    setEnv("KRB5CCNAME", m_ccache);
    setEnv("KRB5_KTNAME", "FILE:" + m_serviceKeytab);
    setEnv("KRB5RCACHETYPE", "none");
    if (!createRealm() || !startKdc()) {
        std::string why = m_error;
        stop();
        m_error = why;
        return false;
    }
    return true;
}

std::string KerberosKdc::addService(const std::string& service, const std::string& into)
{
    // Only the folder is checked, not the KDC: kadmin.local works on the database files directly.
    if (m_dir.empty()) {
        fail("the realm is not created");
        return "";
    }
    std::string keytab = into;
    if (keytab.empty()) {
        keytab = m_dir + "/";
        // Separators become underscores so that the name stays one file in the folder:
        // "dataserver/localhost" gives "dataserver_localhost.keytab".
        for (char c : service)
            keytab.push_back(c == '/' || c == '@' ? '_' : c);
        keytab += ".keytab";
    }
    if (!run({kKadminLocal, "-r", m_realm, "-q", "addprinc -randkey " + service}) ||
        !run({kKadminLocal, "-r", m_realm, "-q", "ktadd -k " + keytab + " " + service})) {
        fail("kadmin.local could not add " + service);
        return "";
    }
    return keytab;
}

bool KerberosKdc::kinitUser()
{
    // running() only tells that a process id is held; a KDC that died after start() shows up as a
    // failure of kinit instead.
    if (!running())
        return fail("the KDC is not running");
    // The key comes from the user's keytab, so no password is asked for.
    if (!run({kKinit, "-k", "-t", m_userKeytab, "-c", m_ccache, userPrincipal()}))
        return fail("kinit could not obtain a ticket for " + userPrincipal());
    return true;
}

void KerberosKdc::destroyTickets()
{
    // The path is spelled out because m_ccache carries the "FILE:" prefix, which unlink() would
    // take as part of a name. A cache that does not exist is no error.
    if (!m_dir.empty())
        unlink((m_dir + "/ccache").c_str());
}

void KerberosKdc::stop()
{
    // Each step checks whether it has anything to do, so stop() may be called before start() or
    // repeatedly. The KDC ends before the folder goes, as it uses the database and logs in there.
    if (m_kdcPid > 0) {
        kill(m_kdcPid, SIGTERM);
        bool gone = false;
        for (int waited = 0; waited < kStopMillis && !gone; waited += 10) {
            gone = waitpid(m_kdcPid, nullptr, WNOHANG) == m_kdcPid;
            if (!gone)
                sleepMillis(10);
        }
        if (!gone) {
            kill(m_kdcPid, SIGKILL);
            waitpid(m_kdcPid, nullptr, 0);
        }
        m_kdcPid = -1;
    }
    restoreEnv();
    if (!m_dir.empty()) {
        std::error_code ec;
        // The overload with an error code reports a failed removal without throwing
        // filesystem_error, which matters when the destructor calls this.
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

// ---------------------------------------------------------------------------
// The service side, through the system's GSS-API library loaded by name.

namespace {

// decltype takes the exact signatures from the GSS-API header without creating a link dependency
// on the functions. The pointers may be used only when loaded is true.
struct AcceptorLibrary {
    decltype(&gss_accept_sec_context) accept = nullptr;
    decltype(&gss_display_name) displayName = nullptr;
    decltype(&gss_display_status) displayStatus = nullptr;
    decltype(&gss_release_name) releaseName = nullptr;
    decltype(&gss_release_buffer) releaseBuffer = nullptr;
    decltype(&gss_delete_sec_context) deleteContext = nullptr;
    bool loaded = false;
};

const AcceptorLibrary& acceptorLibrary()
{
    // Loaded once, on first use; a failure is remembered too and not tried again. The handle is
    // never closed, as the pointers are needed for the rest of the process.
    static AcceptorLibrary lib = [] {
        AcceptorLibrary l;
        void* h = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return l;
        l.accept = reinterpret_cast<decltype(l.accept)>(dlsym(h, "gss_accept_sec_context"));
        l.displayName = reinterpret_cast<decltype(l.displayName)>(dlsym(h, "gss_display_name"));
        l.displayStatus = reinterpret_cast<decltype(l.displayStatus)>(dlsym(h, "gss_display_status"));
        l.releaseName = reinterpret_cast<decltype(l.releaseName)>(dlsym(h, "gss_release_name"));
        l.releaseBuffer = reinterpret_cast<decltype(l.releaseBuffer)>(dlsym(h, "gss_release_buffer"));
        l.deleteContext = reinterpret_cast<decltype(l.deleteContext)>(dlsym(h, "gss_delete_sec_context"));
        l.loaded = l.accept && l.displayName && l.displayStatus && l.releaseName && l.releaseBuffer &&
                   l.deleteContext;
        return l;
    }();
    return lib;
}

std::string statusText(const AcceptorLibrary& lib, OM_uint32 code, int type)
{
    std::string text;
    // The library yields one message per call and keeps its place in context, which returns to 0
    // after the last. Several messages are joined with "; ", and each buffer is released before
    // the next call.
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(lib.displayStatus(&minor, code, type, GSS_C_NO_OID, &context, &b)))
            break;
        if (!text.empty())
            text += "; ";
        text.append(static_cast<const char*>(b.value), b.length);
        lib.releaseBuffer(&minor, &b);
    } while (context != 0);
    return text;
}

} // namespace

KerberosAcceptance kerberosAcceptToken(const uint8_t* token, std::size_t length)
{
    KerberosAcceptance result;
    const AcceptorLibrary& lib = acceptorLibrary();
    if (!lib.loaded) {
        result.error = "libgssapi_krb5.so.2 cannot be loaded";
        return result;
    }
    OM_uint32 minor = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t client = GSS_C_NO_NAME;
    gss_buffer_desc in = {length, const_cast<uint8_t*>(token)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    // Without an explicit credential the library uses the default keytab, which start() names in
    // KRB5_KTNAME. The null arguments decline the mechanism, the flags, the lifetime and delegated
    // credentials.
    OM_uint32 major = lib.accept(&minor, &context, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                 &client, nullptr, &out, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        // The major code gives the general reason, the minor one the mechanism's own. statusText()
        // keeps a minor status of its own, so the one from accept is still intact here.
        result.error = statusText(lib, major, GSS_C_GSS_CODE) + " / " + statusText(lib, minor, GSS_C_MECH_CODE);
    } else {
        result.accepted = true;
        // This bit is not an error, so a token that needs another round counts as accepted with
        // continueNeeded set.
        result.continueNeeded = (major & GSS_S_CONTINUE_NEEDED) != 0;
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(lib.displayName(&minor, client, &name, nullptr))) {
            result.clientName.assign(static_cast<const char*>(name.value), name.length);
            lib.releaseBuffer(&minor, &name);
        }
    }
    // The reply token is dropped and the context deleted, so each call judges a single token and
    // an exchange cannot be carried on. These releases serve the failing path too.
    if (out.value != nullptr)
        lib.releaseBuffer(&minor, &out);
    if (client != GSS_C_NO_NAME)
        lib.releaseName(&minor, &client);
    if (context != GSS_C_NO_CONTEXT)
        lib.deleteContext(&minor, &context, GSS_C_NO_BUFFER);
    return result;
}
