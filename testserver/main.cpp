// Command line of the TDS test server.
#include "testserver/protocol/Server.h"

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Printed to standard output for --help and to standard error after a bad argument. The text is
// kept by hand, so an option added to the chain in main has to be added here too.
const char* const kUsage =
    "usage: tds-test-server [--port N] [--db FILE|:memory:] [--version 12.0|12.5|15.7|...]\n"
    "       [--charset utf8|iso_1] [--page-size 2048|4096|8192|16384] [--log FILE [--log-params|--log-sessions]]\n"
    "       [--init SQL-FILE] [--user NAME] [--password TEXT] [--server-name NAME] [--encrypt-password]\n"
    "       [--lock-wait-ms N] [--max-packet-size N] [--refuse-packet-size-above N] [--tls-cert PEM --tls-key PEM]\n"
    "       [--keytab FILE [--service NAME/HOST[@REALM]]] (Kerberos logins; the principal is the user)\n"
    "       faults: [--delay-ms N] [--ack-delay-ms N] [--login-delay-ms N] [--row-delay-ms N] [--drop-after-packets N] [--drop-after-rows N]\n"
    "               [--stop-grace-ms N]\n"
    "               [--refuse-login] [--ignore-attention] [--refuse-cap NAME[,NAME...]]\n";

// Accepts a string only if all of it is a decimal number: "80x" fails because end stops at the
// "x", and an empty string because end never moves. Ranges are left to the caller.
bool number(const char* s, long& v)
{
    char* end = nullptr;
    v = std::strtol(s, &end, 10);
    return end && *end == '\0' && end != s;
}

} // namespace

int main(int argc, char** argv)
{
    // Started by a test fixture: stop when the test process ends. (A server
    // started by another program that inherited the variable is not bound.)
    if (const char* parent = std::getenv("TDS_TEST_SERVER_PARENT")) {
        if (std::to_string(::getppid()) == parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The signal is sent only for a parent that dies after the prctl call. If it died just
            // before, no signal would ever come and the server would stay behind, so the parent is
            // compared once more.
            if (std::to_string(::getppid()) != parent) return 1;  // it ended meanwhile
        }
    }
    ts::ServerConfig cfg;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option. It is taken whatever it looks like: "--db --log" sets the path to
        // "--log".
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long n = 0;
        bool ok = true;
        // The order of this chain matters. Options without a value are tested first; then value(v)
        // runs once for all the others, so every branch after it can rely on v being set. An
        // option that takes no value must be added before that test, or it would swallow the next
        // argument.
        if (a == "--help" || a == "-h") { std::cout << kUsage; return 0; }
        else if (a == "--refuse-login") cfg.faults.refuseLogin = true;
        else if (a == "--ignore-attention") cfg.faults.ignoreAttention = true;
        else if (a == "--encrypt-password") cfg.encryptPassword = true;
        else if (a == "--log-params") cfg.logAllParams = true;
        else if (a == "--log-sessions") cfg.logCommands = false;
        else if (!value(v)) ok = false;
        else if (a == "--port") ok = number(v, n) && n >= 0 && n < 65536, cfg.port = static_cast<int>(n);
        else if (a == "--db") cfg.dbPath = v;
        else if (a == "--version") cfg.version = v;
        else if (a == "--charset") { cfg.charset = v; ok = cfg.charset == "utf8" || cfg.charset == "iso_1"; }
        else if (a == "--page-size") {
            // Here and in the other number options the setting is assigned even when the check
            // fails. That has no effect, because a false ok ends the program below before cfg is
            // used.
            ok = number(v, n) && (n == 2048 || n == 4096 || n == 8192 || n == 16384);
            cfg.pageSize = static_cast<int>(n);
        }
        else if (a == "--log") cfg.logPath = v;
        else if (a == "--init") cfg.initPath = v;
        else if (a == "--user") cfg.user = v;
        else if (a == "--password") cfg.password = v;
        else if (a == "--server-name") cfg.serverName = v;
        else if (a == "--max-packet-size") ok = number(v, n) && n >= 512 && n <= 65535, cfg.maxPacketSize = static_cast<int>(n);
        else if (a == "--refuse-packet-size-above")
            ok = number(v, n) && n >= 512 && n <= 65535, cfg.refusePacketSizeAbove = static_cast<int>(n);
        else if (a == "--lock-wait-ms") ok = number(v, n) && n >= -1, cfg.lockWaitMs = n;
        else if (a == "--delay-ms") ok = number(v, n) && n >= 0, cfg.faults.delayMs = static_cast<int>(n);
        else if (a == "--ack-delay-ms") ok = number(v, n) && n >= 0, cfg.faults.ackDelayMs = static_cast<int>(n);
        else if (a == "--login-delay-ms") ok = number(v, n) && n >= 0, cfg.loginDelayMs = static_cast<int>(n);
        else if (a == "--stop-grace-ms") ok = number(v, n) && n >= 0, cfg.stopGraceMs = static_cast<int>(n);
        else if (a == "--row-delay-ms") ok = number(v, n) && n >= 0, cfg.faults.rowDelayMs = static_cast<int>(n);
        else if (a == "--drop-after-packets") ok = number(v, n) && n >= 0, cfg.faults.dropAfterPackets = n;
        else if (a == "--drop-after-rows") ok = number(v, n) && n >= 0, cfg.faults.dropAfterRows = n;
        else if (a == "--refuse-cap") {
            // The list is split at commas, so "a,b" adds two names. Giving the option again adds
            // to the names already there.
            std::stringstream ss(v);
            std::string cap;
            while (std::getline(ss, cap, ',')) cfg.faults.refusedCaps.insert(cap);
        } else if (a == "--tls-cert") {
            cfg.tlsCert = v;
        } else if (a == "--tls-key") {
            cfg.tlsKey = v;
        } else if (a == "--keytab") {
            cfg.kerberos.keytab = v;
        } else if (a == "--service") {
            cfg.kerberos.service = v;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "tds-test-server: bad argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    // Checked after the loop because the options may come in any order. Both or neither must be
    // given; the comparison is true when exactly one is empty.
    if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
        std::cerr << "tds-test-server: --tls-cert and --tls-key go together\n" << kUsage;
        return 2;
    }
    // The reverse is allowed: a keytab without a service passes this check.
    if (!cfg.kerberos.service.empty() && cfg.kerberos.keytab.empty()) {
        std::cerr << "tds-test-server: --service needs --keytab\n" << kUsage;
        return 2;
    }
    std::string why;
    // Asked before the server starts, so a Kerberos setup that cannot work ends with its reason
    // and status 2 instead of failing at a login. Without a keytab the check is skipped.
    if (!cfg.kerberos.keytab.empty() && !ts::kerberosReady(cfg.kerberos, why)) {
        std::cerr << "tds-test-server: " << why << "\n";
        return 2;
    }
    return ts::runServer(cfg);
}
