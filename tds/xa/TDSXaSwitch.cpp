// The exported XA functions and the switch record, the registry of
// TDSXaConn they search by rmid and thread, and the XA trace file.
#include "tds/xa/TDSXa.h"

#include "vo/VoError.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

VoArrayPVoid g_registry;
VoCriticalSection g_registryLock;
// Written once under g_traceOpenLock, read by every entry point.
std::atomic<std::FILE*> g_traceFile{nullptr};
VoCriticalSection g_traceOpenLock;
TDSXaSwitch g_switch;
std::atomic<const TDSXaTraceHooks*> g_traceHooks{nullptr};
std::atomic<bool> g_traceSettingsGiven{false};

// The longest open string shown in a trace line.
constexpr std::size_t kShownOpenString = 512;

class RegistryGuard {
public:
    RegistryGuard() : m_entered(g_registryLock.enter()) {}
    ~RegistryGuard()
    {
        if (m_entered)
            g_registryLock.leave();
    }

private:
    bool m_entered;
};

void traceEntering(const char* name, const char* openString, int rmid)
{
    if (g_traceFile == nullptr)
        return;
    char masked[kShownOpenString + 1];
    xaMaskOpenString(openString, masked, sizeof masked);
    xaTraceLine("%s: Entering with xa_info = '%s' and rmid = %i", name, masked, rmid);
}

// The connection an entry point works on, for the length of the call: its
// use count raised (xa_close cannot delete it meanwhile) and its operation
// lock held (threads of control that share it go one at a time). With
// ownOnly, only the connection the thread's own xa_open made (or a
// driver's that nobody opened) is taken: the one xa_open reopens and
// xa_close closes.
class ConnectionUse {
public:
    ConnectionUse(const char* entry, int rmid, bool ownOnly = false)
    {
        const uint32_t me = voCurrentThreadId();
        if (ownOnly) {
            RegistryGuard hold;
            const int i = xaFindConnectionIndex(rmid, me);
            if (i >= 0) {
                m_c = static_cast<TDSXaConn*>(g_registry.at(static_cast<uint32_t>(i)));
                ++m_c->uses;
            }
        } else {
            m_c = xaUseConnection(rmid, me);
        }
        if (m_c != nullptr) {
            m_entered = m_c->operationLock().enter();
            // Closed by another thread while this one waited for it.
            if (m_c->retired) {
                leave();
                m_c = nullptr;
            }
        }
        if (m_c == nullptr && entry != nullptr)
            xaTraceLine("%s: No Connection Object Found!", entry);
    }
    ~ConnectionUse() { leave(); }
    ConnectionUse(const ConnectionUse&) = delete;
    ConnectionUse& operator=(const ConnectionUse&) = delete;
    TDSXaConn* get() const { return m_c; }

private:
    void leave()
    {
        if (m_c == nullptr)
            return;
        if (m_entered)
            m_c->operationLock().leave();
        m_entered = false;
        xaReleaseConnection(m_c);
        m_c = nullptr;
    }
    TDSXaConn* m_c = nullptr;
    bool m_entered = false;
};

// The open's lines through the trace library (set up by the open itself).
void traceOpen(TDSXaConn* c, int rmid, long flags, const char* openString, int rc)
{
    if (!c->tracing())
        return;
    char masked[kShownOpenString + 1];
    xaMaskOpenString(openString, masked, sizeof masked);
    c->traceEntry("xa_open", "rmid: %d  flags: 0x%08lx  connstr: %.512s", rmid, flags, masked);
    c->traceExit("xa_open", rc);
}

// A session for the operations that need one; false (traced) when it
// cannot be logged in.
bool recoverySession(TDSXaConn* c)
{
    if (c->createRecoveryConnection() == 0)
        return true;
    xaTraceLine("createRecoveryConnection Failed!");
    c->traceLine("Error creating recovery connection");
    return false;
}

// An XID a branch operation can name (X/Open): not the null XID, a format
// id the branch's 32-bit text form carries, a gtrid of 1 to 64 bytes and a
// bqual of at most 64.
bool xidUsable(const TDSXid* xid)
{
    return xid != nullptr && xid->formatID != -1 && xid->formatID >= INT32_MIN && xid->formatID <= INT32_MAX &&
           xid->gtridLength >= 1 && xid->gtridLength <= TDS_XID_PART_MAX &&
           xid->bqualLength >= 0 && xid->bqualLength <= TDS_XID_PART_MAX;
}

// An unenlisted connection of the calling thread opened before.
bool unenlistedOpen(int rmid, bool sameRmid)
{
    RegistryGuard hold;
    const uint32_t me = voCurrentThreadId();
    for (uint32_t i = 0; i < g_registry.count(); ++i) {
        auto* c = static_cast<TDSXaConn*>(g_registry.at(i));
        if (c->getThreadId() == me && c->session() == nullptr && (!sameRmid || c->getRmId() == rmid)) {
            if (sameRmid)
                c->traceLine("Open, unenlisted connection already present");
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// The trace library's calls.

void xaSetTraceHooks(const TDSXaTraceHooks* hooks)
{
    g_traceHooks.store(hooks);
}

const TDSXaTraceHooks* xaTraceHooks()
{
    return g_traceHooks.load();
}

bool xaTraceSettingsGiven()
{
    return g_traceSettingsGiven.load();
}

void xaMarkTraceSettingsGiven()
{
    g_traceSettingsGiven.store(true);
}

// ---------------------------------------------------------------------------
// Registry.

VoArrayPVoid& xaRegistry()
{
    return g_registry;
}

VoCriticalSection& xaRegistryLock()
{
    return g_registryLock;
}

namespace {

// The registered connection of an rmid for a thread: its own (any kind),
// else a shared one nobody opened, else, with anyShared, a shared one
// another thread opened. The caller holds the lock.
int findIndex(int rmid, uint32_t threadId, bool anyShared)
{
    int unowned = -1, shared = -1;
    for (uint32_t i = 0; i < g_registry.count(); ++i) {
        auto* c = static_cast<TDSXaConn*>(g_registry.at(i));
        if (c->getRmId() != rmid || c->retired)
            continue;
        if (c->getThreadId() == threadId)
            return static_cast<int>(i);
        if (c->kind() != TDS_XA_TM_SHARED)
            continue;
        if (c->getThreadId() == 0 && unowned < 0)
            unowned = static_cast<int>(i);
        else if (shared < 0)
            shared = static_cast<int>(i);
    }
    return unowned >= 0 ? unowned : anyShared ? shared : -1;
}

} // namespace

int xaFindConnectionIndex(int rmid, uint32_t threadId)
{
    return findIndex(rmid, threadId, false);
}

TDSXaConn* xaFindConnection(int rmid, uint32_t threadId)
{
    RegistryGuard hold;
    const int i = findIndex(rmid, threadId, true);
    return i < 0 ? nullptr : static_cast<TDSXaConn*>(g_registry.at(static_cast<uint32_t>(i)));
}

TDSXaConn* xaUseConnection(int rmid, uint32_t threadId)
{
    RegistryGuard hold;
    const int i = findIndex(rmid, threadId, true);
    if (i < 0)
        return nullptr;
    auto* c = static_cast<TDSXaConn*>(g_registry.at(static_cast<uint32_t>(i)));
    ++c->uses;
    return c;
}

void xaReleaseConnection(TDSXaConn* connection)
{
    bool last = false;
    {
        RegistryGuard hold;
        last = --connection->uses == 0 && connection->retired;
    }
    if (last)
        delete connection;
}

bool xaRegisterConnection(TDSXaConn* connection)
{
    RegistryGuard hold;
    for (uint32_t i = 0; i < g_registry.count(); ++i)
        if (g_registry.at(i) == connection)
            return true;
    connection->retired = false;
    return g_registry.append(connection) == VO_OK;
}

void xaUnregisterConnection(TDSXaConn* connection)
{
    for (;;) {
        {
            RegistryGuard hold;
            for (uint32_t i = 0; i < g_registry.count(); ++i)
                if (g_registry.at(i) == connection) {
                    g_registry.removeAt(i);
                    break;
                }
            if (connection->uses == 0)
                return;
        }
        // A transaction manager's thread is still inside an entry point
        // with it: the owner deletes it once that call is done.
        bosSleep(1);
    }
}

// ---------------------------------------------------------------------------
// The trace file.

std::FILE* xaTraceFile()
{
    return g_traceFile;
}

void xaMaskOpenString(const char* text, char* out, std::size_t room)
{
    if (room == 0)
        return;
    std::size_t n = 0;
    auto put = [&](const char* from, const char* to) {
        for (; from < to && n + 1 < room; ++from)
            out[n++] = *from;
    };
    auto toSpace = [](const char* v) {
        while (*v != 0 && *v != ' ')
            ++v;
        return v;
    };
    auto oneChar = [](const char* v) { return *v != 0 ? v + 1 : v; };
    const char* p = text != nullptr ? text : "";
    // Options are found where the parser finds them; past an option the
    // parser refuses the walk goes on, so a -P behind it is masked too.
    while (*p != 0) {
        if (*p != '-' || p[1] == 0) {
            put(p, p + 1);
            ++p;
            continue;
        }
        const char letter = p[1];
        const char* value = p + 2;
        const char* end = value;
        switch (letter) {
        case 'N': case 'U': case 'P': case 'A': case 'W': case 'K': case 'L': case 'l':
            end = xaOptionValueEnd(value);
            break;
        case 'S':
            end = toSpace(value);
            break;
        case 'O':
            end = oneChar(value);
            break;
        case 'T':
        case 't': {
            const char which = *value;
            const char* rest = oneChar(value);
            if ((which == 'D' || which == 'd') && (*rest == '3' || *rest == '6'))
                end = xaOptionValueEnd(rest + 1);
            else if (which == 'F' || which == 'f')
                end = xaOptionValueEnd(rest);
            else if (which == 'L' || which == 'l')
                end = oneChar(rest);
            else
                end = rest;
            break;
        }
        default:
            break;
        }
        put(p, value);
        if (letter == 'P') {
            static const char kStars[] = "****";
            put(kStars, kStars + 4);
        } else {
            put(value, end);
        }
        p = end;
    }
    out[n] = 0;
}

void xaWriteTraceLine(std::FILE* file, const char* text)
{
    if (file == nullptr)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    char line[1400];
    std::snprintf(line, sizeof line, "%d:%u\t%i/%i/%i %i:%i:%i.%i\t%s\r\n", static_cast<int>(getpid()),
                  voCurrentThreadId(), t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(now.tv_usec / 1000), text);
    std::fputs(line, file);
    std::fflush(file);
}

void xaTraceLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    xaWriteTraceLineV(g_traceFile, format, args);
    va_end(args);
}

void xaWriteTraceLineV(std::FILE* file, const char* format, va_list args)
{
    if (file == nullptr)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    xaWriteTraceLine(file, text);
}

void xaTraceXid(const TDSXid* xid)
{
    if (g_traceFile == nullptr || xid == nullptr)
        return;
    char text[2048];
    int n = std::snprintf(text, sizeof text, "\t\t\t\t\t\txid->formatID = %ld\r\n\t\t\t\t\t\txid->gtrid_length = %ld,\txid->data is = ",
                          xid->formatID, xid->gtridLength);
    const int g = xid->gtridLength >= 0 && xid->gtridLength <= TDS_XID_PART_MAX ? static_cast<int>(xid->gtridLength) : 0;
    const int q = xid->bqualLength >= 0 && xid->bqualLength <= TDS_XID_PART_MAX ? static_cast<int>(xid->bqualLength) : 0;
    for (int i = 0; i < g && n < 1900; ++i)
        n += std::snprintf(text + n, sizeof text - n, "%i ", static_cast<signed char>(xid->data[i]));
    n += std::snprintf(text + n, sizeof text - n, "\r\n\t\t\t\t\t\txid->bqual_length = %ld,\txid->data is = ",
                       xid->bqualLength);
    for (int i = 0; i < q && n < 2000; ++i)
        n += std::snprintf(text + n, sizeof text - n, "%i ", static_cast<signed char>(xid->data[g + i]));
    std::snprintf(text + n, sizeof text - n, "\r\n");
    std::fputs(text, g_traceFile);
    std::fflush(g_traceFile);
}

void xaWriteTraceHeader(std::FILE* file)
{
    char dashes[81];
    std::memset(dashes, '-', 80);
    dashes[80] = 0;
    std::fprintf(file, "%s\r\nPID:TID\t\tTime\t\t\tMessage\r\n%s\r\n", dashes, dashes);
    xaWriteTraceLine(file, "Trace File Opened.");
}

int xaOpenTraceFile(const char* openString)
{
    if (openString == nullptr)
        return 0;
    const char* option = nullptr;
    if (openString[0] == '-' && (openString[1] == 'L' || openString[1] == 'l'))
        option = openString;
    else if ((option = std::strstr(openString, " -L")) != nullptr || (option = std::strstr(openString, " -l")) != nullptr)
        ++option;
    if (option == nullptr)
        return 0;
    const char* p = option + 2;
    while (*p == ' ')
        ++p;
    std::size_t length = 0;
    while (p[length] != 0 && p[length] != ' ' && p[length] != '-' && length < 1023)
        ++length;
    if (length == 0)
        return 0;
    char path[1024];
    std::memcpy(path, p, length);
    path[length] = 0;
    VoLockGuard hold(g_traceOpenLock);
    if (g_traceFile != nullptr)
        return 0;
    // The trace may show the server's address and the user: the owner alone
    // reads it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    xaWriteTraceHeader(file);
    g_traceFile = file;
    return 0;
}

namespace {
void fillSwitch();
} // namespace

TDSXaSwitch* xaFillSwitch()
{
    // A transaction manager's threads may each ask for the record while the
    // others call through it: it is written once, the same for all.
    static std::once_flag filled;
    std::call_once(filled, fillSwitch);
    return &g_switch;
}

namespace {

void fillSwitch()
{
    std::memset(g_switch.name, 0, sizeof g_switch.name);
    std::memcpy(g_switch.name, "Halvornsen Sybase Server", 24);
    g_switch.flags = 0;
    g_switch.version = 0;
    g_switch.xa_open_entry = xa_open;
    g_switch.xa_close_entry = xa_close;
    g_switch.xa_start_entry = xa_start;
    g_switch.xa_end_entry = xa_end;
    g_switch.xa_rollback_entry = xa_rollback;
    g_switch.xa_prepare_entry = xa_prepare;
    g_switch.xa_commit_entry = xa_commit;
    g_switch.xa_recover_entry = xa_recover;
    g_switch.xa_forget_entry = xa_forget;
    g_switch.xa_complete_entry = xa_complete;
}

} // namespace

// ---------------------------------------------------------------------------
// The exported functions.

TDS_XA_EXPORT int GetXaSwitch(unsigned long, TDSXaSwitch** out)
{
    TDSXaSwitch* s = xaFillSwitch();
    if (out != nullptr)
        *out = s;
    return 0;
}

TDS_XA_EXPORT TDSXaSwitch* MQStart_()
{
    return xaFillSwitch();
}

TDS_XA_EXPORT int xa_open(char* openString, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    if (g_traceFile == nullptr && xaOpenTraceFile(openString) == 1)
        return TDS_XAER_RMERR;
    traceEntering("xa_open", openString, rmid);
    const char* text = openString != nullptr ? openString : "";
    if (std::strstr(text, "-K1") != nullptr) {
        if (unenlistedOpen(rmid, false)) {
            xaTraceLine("There is already a connection that has been opened, but not enlisted.");
            return TDS_XAER_RMERR;
        }
    } else if (std::strstr(text, "-K2") != nullptr && unenlistedOpen(rmid, true)) {
        xaTraceLine("There is already a connection that has been opened, but not enlisted.");
        return TDS_XAER_RMERR;
    }
    // The thread's own association (or a driver connection's that nobody
    // opened) is opened again; a thread that has none gets its own, with
    // its own session: threads of control never share a session unasked.
    {
        ConnectionUse use(nullptr, rmid, true);
        if (TDSXaConn* c = use.get()) {
            c->setTraceFile(g_traceFile);
            const int rc = c->tdsXaDtmOpen(openString, rmid, flags);
            traceOpen(c, rmid, flags, openString, rc);
            return rc;
        }
    }
    auto* c = new TDSXaConn();
    if (c == nullptr)
        return TDS_XAER_RMERR;
    c->setTraceFile(g_traceFile);
    xaTraceLine("xa_open: New DTC connection.");
    const int rc = c->tdsXaDtmOpen(openString, rmid, flags);
    if (rc != 0) {
        xaTraceLine("xa_open: tdsXaDtmOpen Failed.");
        delete c;
        return rc;
    }
    if (!xaRegisterConnection(c)) {
        delete c;
        return TDS_XAER_RMERR;
    }
    xaTraceLine("xa_open: tdsXaDtmOpen Succeeded.");
    traceOpen(c, rmid, flags, openString, 0);
    return 0;
}

TDS_XA_EXPORT int xa_close(char* closeString, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    traceEntering("xa_close", closeString, rmid);
    int rc;
    {
        ConnectionUse use("xa_close", rmid, true);
        TDSXaConn* c = use.get();
        if (c == nullptr) {
            rc = TDS_XAER_RMERR;
        } else if (c->hasAssociations()) {
            // X/Open: a thread of control closes only when no branch is
            // associated with it (active or suspended); the connection
            // stays open for the xa_end that is due.
            xaTraceLine("xa_close: a transaction branch is still associated, not closing.");
            rc = TDS_XAER_PROTO;
        } else {
            char masked[kShownOpenString + 1];
            xaMaskOpenString(closeString, masked, sizeof masked);
            c->traceEntry("xa_close", "rmid: %d flags: 0x%08lx closestr: %.512s", rmid, flags, masked);
            rc = c->tdsXaDtmClose(closeString, rmid, flags);
            c->traceExit("xa_close", rc);
            xaTraceLine(rc != 0 ? "xa_close: tdsXaDtmClose Failed." : "xa_close: tdsXaDtmClose Succeeded.");
            // A shared connection bound to a driver connection's session
            // belongs to that connection, which deletes it.
            const bool owned = c->opened() || c->kind() != TDS_XA_TM_SHARED || c->session() == nullptr;
            RegistryGuard hold;
            for (uint32_t i = 0; i < g_registry.count(); ++i)
                if (g_registry.at(i) == c) {
                    g_registry.removeAt(i);
                    break;
                }
            // Deleted when the last thread inside an entry point with it
            // (this one included) leaves.
            if (owned)
                c->retired = true;
        }
    }
    xaTraceLine("xa_close: rc = %d", rc);
    if (std::FILE* f = g_traceFile.load())
        std::fflush(f);
    return rc;
}

namespace {

// Before an operation on the connection's session: a lost one is replaced
// (or, the driver's, let go); false (traced) when no new login succeeded.
bool sessionUsable(TDSXaConn* c, const char* entry)
{
    if (c->replaceLostSession() == 0)
        return true;
    xaTraceLine("%s: the session was lost and no new one could be logged in.", entry);
    return false;
}

// The end of a branch's association with the connection, by the answer of
// xa_end: a refused or invalid request leaves it as it was.
void noteEnd(TDSXaConn* c, const TDSXid* xid, long flags, int rc)
{
    if (rc == TDS_XAER_INVAL || rc == TDS_XAER_PROTO)
        return;
    const uint32_t f = static_cast<uint32_t>(flags) & ~TDS_TMASYNC & ~TDS_TMMIGRATE;
    if (rc == TDS_XA_OK && f == TDS_TMSUSPEND)
        c->noteSuspended(xid);
    else
        c->noteDissociated(xid);
}

} // namespace

TDS_XA_EXPORT int xa_start(TDSXid* xid, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    xaTraceLine("xa_start: Entering with rmid = %i, flags = %ld and xid:", rmid, flags);
    xaTraceXid(xid);
    ConnectionUse use("xa_start", rmid);
    TDSXaConn* c = use.get();
    if (c == nullptr)
        return TDS_XAER_RMERR;
    if (!xidUsable(xid)) {
        xaTraceLine("xa_start: the XID is null or its lengths are out of range");
        return TDS_XAER_INVAL;
    }
    if (!sessionUsable(c, "xa_start"))
        return TDS_XAER_RMFAIL;
    // The branch runs on the enlisted driver connection's session only: a
    // session this layer logged in itself (for recovery) would take the
    // branch while the application's statements run outside it.
    if (c->kind() == TDS_XA_TM_ENLIST && c->driverSessionLost() && (c->session() == nullptr || c->opened())) {
        // The enlisted connection's session went with its link: the
        // resource manager failed, until the application enlists a
        // connection again.
        xaTraceLine("xa_start: the enlisted connection's session was lost.");
        return TDS_XAER_RMFAIL;
    }
    if (c->kind() == TDS_XA_TM_ENLIST && (c->session() == nullptr || c->opened())) {
        xaTraceLine("You must be enlisted in a transaction before calling xa_start");
        return TDS_XAER_PROTO;
    }
    c->traceEntry("xa_start", "rmid: %d flags: 0x%08lx", rmid, flags);
    c->traceXid("xa_start", xid);
    if (c->kind() == TDS_XA_TM_DELAYED) {
        c->setPendingXid(xid);
        c->noteAssociated(xid);
        c->traceLine("Delaying xa_start");
        c->traceData("xa_start", "Delaying xa_start");
        c->traceExit("xa_start", 0);
        return 0;
    }
    const int rc = c->tdsXaDtmStart(xid, rmid, flags);
    if (rc == TDS_XA_OK)
        c->noteAssociated(xid);
    xaTraceLine(rc != 0 ? "xa_start: tdsXaDtmStart Failed!" : "xa_start: tdsXaDtmStart Succeeded.");
    c->traceExit("xa_start", rc);
    return rc;
}

TDS_XA_EXPORT int xa_end(TDSXid* xid, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    xaTraceLine("xa_end: Entering with rmid = %i, flags = %ld and xid:", rmid, flags);
    xaTraceXid(xid);
    ConnectionUse use("xa_end", rmid);
    TDSXaConn* c = use.get();
    if (c == nullptr || !xidUsable(xid)) {
        const int rc = c == nullptr ? TDS_XAER_RMERR : TDS_XAER_INVAL;
        xaTraceLine("xa_end: Exiting with rc = %d", rc);
        return rc;
    }
    c->traceEntry("xa_end", "rmid: %d flags: 0x%08lx", rmid, flags);
    c->traceXid("xa_end", xid);
    if (!sessionUsable(c, "xa_end")) {
        noteEnd(c, xid, flags, TDS_XAER_RMFAIL);
        xaTraceLine("xa_end: Exiting with rc = %d", TDS_XAER_RMFAIL);
        return TDS_XAER_RMFAIL;
    }
    bool started = false;
    if (c->kind() == TDS_XA_TM_DELAYED || (c->kind() == TDS_XA_TM_BOUND && c->session() == nullptr)) {
        if (c->createRecoveryConnection() != 0) {
            xaTraceLine("createRecoveryConnection Failed!");
            noteEnd(c, xid, flags, TDS_XAER_RMERR);
            return TDS_XAER_RMERR;
        }
        TDSXid pending{};
        c->getXid(&pending);
        xaTraceLine("Recalling xa_start on the server with XID:%x and RMId:%i", static_cast<unsigned>(pending.formatID),
                    rmid);
        c->traceLine("Force issue of tdsXaDtmStart");
        if (c->tdsXaDtmStart(&pending, rmid, c->getStartFlags()) != 0) {
            xaTraceLine("xa_end: tdsXaDtmStart Failed!");
            c->closeConnection();
            noteEnd(c, xid, flags, TDS_XAER_RMERR);
            return TDS_XAER_RMERR;
        }
        xaTraceLine("xa_end: tdsXaDtmStart Succeeded.");
        started = true;
    }
    const int rc = c->tdsXaDtmEnd(xid, rmid, flags);
    noteEnd(c, xid, flags, rc);
    if (started) {
        c->traceLine("Cleaning up the connection");
        c->closeConnection();
    }
    xaTraceLine("xa_end: Exiting with rc = %d", rc);
    c->traceExit("xa_end", rc);
    return rc;
}

namespace {

using BranchOperation = int (TDSXaConn::*)(const TDSXid*, int, long);

int runWithRecoverySession(const char* entry, const char* entering, TDSXid* xid, int rmid, long flags,
                           BranchOperation op, bool onlyDelayed)
{
    VoErrorListScope diagnostics;
    xaTraceLine(entering, rmid, flags);
    xaTraceXid(xid);
    ConnectionUse use(entry, rmid);
    TDSXaConn* c = use.get();
    if (c == nullptr)
        return TDS_XAER_RMERR;
    if (!xidUsable(xid))
        return TDS_XAER_INVAL;
    c->traceEntry(entry, "rmid: %d flags: 0x%08lx", rmid, flags);
    c->traceXid(entry, xid);
    int rc;
    if (!sessionUsable(c, entry)) {
        rc = TDS_XAER_RMFAIL;
    } else {
        const bool needsSession = !onlyDelayed || ((c->kind() == TDS_XA_TM_DELAYED || c->kind() == TDS_XA_TM_BOUND) &&
                                                   c->session() == nullptr);
        if (needsSession && !recoverySession(c))
            rc = TDS_XAER_RMERR;
        else if (c->session() == nullptr)
            rc = TDS_XAER_PROTO;
        else
            rc = (c->*op)(xid, rmid, flags);
    }
    c->traceExit(entry, rc);
    return rc;
}

} // namespace

TDS_XA_EXPORT int xa_rollback(TDSXid* xid, int rmid, long flags)
{
    return runWithRecoverySession("xa_rollback", "xa_rollback: Entering with rmid = %i flags = %ld and xid:", xid,
                                  rmid, flags, &TDSXaConn::tdsXaDtmRollback, false);
}

TDS_XA_EXPORT int xa_prepare(TDSXid* xid, int rmid, long flags)
{
    return runWithRecoverySession("xa_prepare", "xa_prepare: Entering with rmid = %i, flags = %ld and xid:", xid,
                                  rmid, flags, &TDSXaConn::tdsXaDtmPrepare, true);
}

TDS_XA_EXPORT int xa_commit(TDSXid* xid, int rmid, long flags)
{
    return runWithRecoverySession("xa_commit", "xa_commit: Entering with rmid = %i, flags = %ld and xid:", xid, rmid,
                                  flags, &TDSXaConn::tdsXaDtmCommit, false);
}

TDS_XA_EXPORT int xa_forget(TDSXid* xid, int rmid, long flags)
{
    return runWithRecoverySession("xa_forget", "xa_forget: Entering with rmid = %i flags = %ld and xid:", xid, rmid,
                                  flags, &TDSXaConn::tdsXaDtmForget, false);
}

TDS_XA_EXPORT int xa_recover(TDSXid* xids, long count, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    xaTraceLine("xa_recover: Entering with rmid = %i flags = %ld", rmid, flags);
    ConnectionUse use("xa_recover", rmid);
    TDSXaConn* c = use.get();
    if (c == nullptr)
        return TDS_XAER_RMERR;
    c->traceEntry("xa_recover", "rmid: %d flags: 0x%08lx xids: %p count: %ld", rmid, flags,
                  static_cast<void*>(xids), count);
    int rc = TDS_XAER_RMERR;
    if (!sessionUsable(c, "xa_recover")) {
        rc = TDS_XAER_RMFAIL;
    } else if (recoverySession(c)) {
        rc = c->tdsXaDtmRecover(xids, count, rmid, flags);
        xaTraceLine(rc < 0 ? "xa_recover: tdsXaDtmRecover Failed." : "xa_recover: tdsXaDtmRecover Succeeded.");
    }
    c->traceExit("xa_recover", rc);
    return rc;
}

TDS_XA_EXPORT int xa_complete(int*, int*, int rmid, long flags)
{
    VoErrorListScope diagnostics;
    xaTraceLine("xa_complete: Entering with rmid = %i flags = %ld", rmid, flags);
    ConnectionUse use("xa_complete", rmid);
    TDSXaConn* c = use.get();
    if (c == nullptr || !sessionUsable(c, "xa_complete") || !recoverySession(c))
        return TDS_XAER_RMERR;
    return 0;
}
