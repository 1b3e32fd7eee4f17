// TDSXaConn: the open string, the connection's sessions, the DTM procedure
// call and its answer, the XID text form and the DTM connection check.
#include "tds/xa/TDSXa.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSLogin.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSDBRPCToken.h"
#include "vo/VoError.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The longest server address copied from an open string.
constexpr uint32_t kAddressMax = 1023;
// The longest text of a DTM procedure's @name and of a recovery row.
constexpr uint32_t kNameTextMax = 255;

// Position in this text is the 6-bit value of a character: '0' is 0, 'a' is 10, 'A' is 36, '@' is
// 62 and '#' is 63. encodeXidBytes and alphabetIndex share it, so a changed order makes XID texts
// already stored on a server unreadable. Neither '_' nor ':' occurs in it, which lets splitXidText
// use them as separators.
const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#";

// Gives -1 for a character outside the alphabet.
int alphabetIndex(char c)
{
    // strchr also finds the terminating zero, so without the test a zero character would come back
    // as index 64, one past the 6-bit range.
    const char* p = c != 0 ? std::strchr(kAlphabet, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - kAlphabet) : -1;
}

// One row per operation, found by op in tdsExecuteDtmRpc. Several operations share a server
// procedure and differ in their flags alone: Commit sends 0x6000 and CommitOnePhase 0x6020 to the
// same name. An operation without a row makes the call fail before anything is sent.
struct DtmProcedure {
    TDSDtmOp op;
    const char* name;
    int32_t flags;
    bool optionAdds;  // -O1 adds 0x80000
};

// The DTM procedures and their @flags.
const DtmProcedure kProcedures[] = {
    {TDSDtmOp::Begin, "$beginSybDtmXact", 0x10, true},
    {TDSDtmOp::Attach, "$attachSybDtmXact", 0, true},
    {TDSDtmOp::AttachNoWait, "$attachSybDtmXact", 0x2, true},
    {TDSDtmOp::Detach, "$detachSybDtmXact", 0, false},
    {TDSDtmOp::Status, "$statusSybDtmXact", 0, false},
    {TDSDtmOp::Forget, "$forgetSybDtmXact", 0, false},
    {TDSDtmOp::Prepare, "$prepareSybDtmXact", 0x6000, false},
    {TDSDtmOp::Commit, "$commitSybDtmXact", 0x6000, false},
    {TDSDtmOp::CommitOnePhase, "$commitSybDtmXact", 0x6020, false},
    {TDSDtmOp::Rollback, "$rollbackSybDtmXact", 0x6000, false},
    {TDSDtmOp::Abort, "$rollbackSybDtmXact", 0x100, false},
};

// Added to the row's flags when the open string gave -O1 and the row allows it: Begin then sends
// 0x80010 and AttachNoWait 0x80002.
constexpr int32_t kTightlyCoupledFlag = 0x80000;
constexpr int32_t kBeginMode = 0x30000;

// The session options the DTM connection check sets: option, argument.
const uint8_t kCheckOptions[][2] = {{17, 0}, {25, 0}, {15, 0}, {16, 1}, {26, 1}, {8, 3}};

// Two XIDs name one branch: equal format ids, lengths and bytes (the data
// past the lengths is the caller's and may hold anything).
bool sameXid(const TDSXid& a, const TDSXid& b)
{
    if (a.formatID != b.formatID || a.gtridLength != b.gtridLength || a.bqualLength != b.bqualLength)
        return false;
    // The lengths are equal at this point, so one sum serves both sides. The range test keeps
    // memcmp inside the data array even when the caller's lengths are out of range; such XIDs
    // count as different.
    const long n = a.gtridLength + a.bqualLength;
    return n >= 0 && n <= TDS_XID_DATA_SIZE && std::memcmp(a.data, b.data, static_cast<std::size_t>(n)) == 0;
}

// Takes the pointer by reference and clears it, so a field can be freed again, or refilled by a
// repeated option, without a dangling value.
void freeText(char*& text)
{
    std::free(text);
    text = nullptr;
}

// Queues one parameter of a procedure call. count is the total the call will have and number the
// 1-based place of this one; length is the declared size of the type and valueLength the bytes of
// this value. A result other than 0 means the parameter was not queued.
int queueParam(TDSClientAPI* s, TDSCMDStatement* c, int count, int number, const char* name, uint8_t datatype,
               uint32_t length, const void* value, uint32_t valueLength)
{
    TDSParamFormat f;
    f.name = name;
    f.length = length;
    f.datatype = datatype;
    return s->tdsParam(count, number, c, &f, datatype, value, valueLength, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// The session of this layer.

TDSXaClientAPI::TDSXaClientAPI(TDSXaConn* owner) : TDSClientAPI(nullptr), m_owner(owner) {}

TDSXaClientAPI::~TDSXaClientAPI() = default;

void TDSXaClientAPI::handleServerMessages(int kind)
{
    // Server messages on the layer's own sessions are dropped (written to
    // the trace first); the answer of each procedure tells what happened.
    (void)kind;
    if (m_owner->tracing())
        m_owner->traceErrors("handleServerMessages");
    errors().clear();
}

// Copies the login values from the owner into this session. tdsXaConnect runs it before initialize
// and tdsConnect, so a missing address or a refused network library ends the attempt before any
// connection is tried.
int TDSXaClientAPI::prepareSession()
{
    if (m_owner->m_user != nullptr && setText(&userName, m_owner->m_user) != VO_OK)
        return -1;
    if (setText(&password, m_owner->m_password != nullptr ? m_owner->m_password : "") != VO_OK)
        return -1;
    if (m_owner->m_address == nullptr || m_owner->m_address[0] == 0)
        return -1;
    // The comparison is exact: other library names are not refused here and have no effect on the
    // address that is added below.
    if (m_owner->m_networkLibrary != nullptr && std::strcmp(m_owner->m_networkLibrary, "NamedPipes") == 0) {
        m_owner->traceLine("tdsXaConnect: named pipes are not available");
        return -1;
    }
    if (addPrimaryAddress(m_owner->m_address) != VO_OK)
        return -1;
    packetSizeSetting = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Construction and the open string.

TDSXaConn::TDSXaConn() = default;

// Releases in order of dependence: the scan with its command and session, then this connection's
// own session, then the command and the texts.
TDSXaConn::~TDSXaConn()
{
    if (m_traceContext != nullptr && xaTraceHooks() != nullptr)
        xaTraceHooks()->close(m_traceContext);
    m_traceContext = nullptr;
    if (m_scan != nullptr) {
        // The command goes before the session it is attached to. Clearing the pointer keeps
        // closeConnection and the scan's own destructor from touching it again.
        delete m_scan->m_command;
        m_scan->m_command = nullptr;
        m_scan->closeConnection();
        delete m_scan;
    }
    if (m_opened != 0)
        closeConnection();
    // closeConnection has already deleted and cleared the command if it ran with a session. This
    // line covers a command attached to a driver's session, which is left alone here.
    delete m_command;
    freeText(m_name);
    freeText(m_tmText);
    freeText(m_user);
    if (m_password != nullptr)
        std::memset(m_password, 0, std::strlen(m_password));
    freeText(m_password);
    freeText(m_address);
    freeText(m_networkLibrary);
    freeText(m_traceLibrary);
    freeText(m_traceFileName);
}

// Copies length bytes and adds the terminator, so the source need not end there. The caller owns
// the result and releases it with freeText; null means that memory ran out.
char* TDSXaConn::copyText(const char* text, uint32_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// A value ends at a space followed by '-' or at the end of the text, so it may hold single spaces
// and dashes: in "-Umy user -Ppw" the user is "my user". A value that itself contains " -" is cut
// at that place.
const char* xaOptionValueEnd(const char* text)
{
    const char* p = text;
    while (*p != 0 && !(*p == ' ' && p[1] == '-'))
        ++p;
    return p;
}

// Walks the string once with p; each branch must move p forward or the loop would not end. A
// repeated option replaces the earlier value. An unknown letter after '-' returns -1, and the
// fields read before it keep their new values. A null text is accepted and changes nothing.
int TDSXaConn::parseOpenString(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p != 0) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (*p != '-') {
            // Stray characters are traced and stepped over one by one, so "abc" between options
            // gives three trace lines and parsing goes on.
            traceLine("Invalid Option in xa_open string: %c", *p);
            ++p;
            continue;
        }
        const char letter = p[1];
        // A lone '-' at the end of the string is accepted as the end of the options.
        if (letter == 0)
            return 0;
        const char* value = p + 2;
        // The letters that store a text share one path through this pointer; those that need other
        // treatment leave it null and reach the second switch.
        char** field = nullptr;
        switch (letter) {
        case 'N': field = &m_name; break;
        case 'U': field = &m_user; break;
        case 'P': field = &m_password; break;
        case 'A': field = &m_address; break;
        case 'W': field = &m_networkLibrary; break;
        case 'K': field = &m_tmText; break;
        default: break;
        }
        if (field != nullptr) {
            const char* end = xaOptionValueEnd(value);
            uint32_t length = static_cast<uint32_t>(end - value);
            // Only the copy is shortened. p still moves to the real end of the value, so the cut
            // part is not read as further options.
            if (letter == 'A' && length > kAddressMax)
                length = kAddressMax;
            freeText(*field);
            *field = copyText(value, length);
            if (*field == nullptr)
                return -1;
            if (letter == 'K') {
                // "MSDTC" is compared as a prefix, so text may follow it, while "1" and "2" must
                // match completely. With other texts m_kind keeps the value it had.
                if (std::strncmp(m_tmText, "MSDTC", 5) == 0)
                    m_kind = TDS_XA_TM_SHARED;
                else if (std::strcmp(m_tmText, "1") == 0)
                    m_kind = TDS_XA_TM_ENLIST;
                else if (std::strcmp(m_tmText, "2") == 0)
                    m_kind = TDS_XA_TM_DELAYED;
            }
            p = end;
            continue;
        }
        switch (letter) {
        case 'S':
            // This value is skipped and, unlike the others, ends at the first space even when no
            // '-' follows.
            p = value;
            while (*p != 0 && *p != ' ')
                ++p;
            continue;
        case 'O':
            m_optionFlag = *value == '1' ? 1 : 0;
            // The option has a one-character argument. At the end of the string p stays on the
            // terminator, so that the loop stops there.
            p = *value != 0 ? value + 1 : value;
            continue;
        case 'L':
        case 'l':
            p = xaOptionValueEnd(value);
            continue;
        case 'T':
        case 't': {
            const char which = *value;
            const char* rest = which != 0 ? value + 1 : value;
            if (which == 'D' || which == 'd') {
                const char digit = *rest;
                // "-TD3" stores the trace library and "-TD6" has its value stepped over without
                // being kept. With another digit p stays right after the 'D', and the remaining
                // characters are treated as stray ones.
                if (digit == '3' || digit == '6') {
                    const char* v = rest + 1;
                    const char* end = xaOptionValueEnd(v);
                    if (digit == '3') {
                        freeText(m_traceLibrary);
                        m_traceLibrary = copyText(v, static_cast<uint32_t>(end - v));
                    }
                    p = end;
                } else {
                    p = rest;
                }
            } else if (which == 'F' || which == 'f') {
                const char* end = xaOptionValueEnd(rest);
                freeText(m_traceFileName);
                m_traceFileName = copyText(rest, static_cast<uint32_t>(end - rest));
                xaMarkTraceSettingsGiven();
                p = end;
            } else if (which == 'L' || which == 'l') {
                // Characters other than '1' and '2' set level 0. setupTrace opens the hook's log
                // at level 2 alone.
                m_traceLevel = *rest == '1' ? 1 : *rest == '2' ? 2 : 0;
                p = *rest != 0 ? rest + 1 : rest;
            } else {
                traceLine("Invalid option in xa_open string: T%c", which);
                p = rest;
            }
            continue;
        }
        default:
            traceLine("Invalid Option in xa_open string: -%c", letter);
            return -1;
        }
    }
    return 0;
}

void TDSXaConn::traceLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    xaWriteTraceLineV(m_traceFile, format, args);
    va_end(args);
}

// Returns 1 when a trace context is open afterwards and 0 otherwise. It may be called again with
// changed settings, as each tdsXaDtmOpen does.
int TDSXaConn::setupTrace()
{
    const TDSXaTraceHooks* hooks = xaTraceHooks();
    if (hooks == nullptr)
        return 0;
    if (m_traceContext != nullptr) {
        // The former context is closed before its pointer is replaced, since a repeated open would
        // otherwise leave the earlier log open.
        hooks->close(m_traceContext);
        m_traceContext = nullptr;
    }
    // Level 2 loads the library and opens its log; any other level traces
    // nothing through it.
    if (m_traceLevel == 2 && m_traceFileName != nullptr && m_traceFileName[0] != 0 && m_traceLibrary != nullptr &&
        m_traceLibrary[0] != 0)
        m_traceContext = hooks->open(m_traceFileName, m_traceLibrary, m_traceOptions != 0 ? m_traceOptions : 3);
    return m_traceContext != nullptr ? 1 : 0;
}

namespace {

// Common end of traceEntry and traceData, with kind 0 for entry and 2 for data; traceExit calls
// the hook itself with kind 1. The line is formatted here, so the hook gets finished text of at
// most 1023 characters and longer lines are cut. Without a context nothing is formatted.
void hookLine(void* context, int kind, const char* function, const char* format, va_list args)
{
    const TDSXaTraceHooks* hooks = xaTraceHooks();
    if (context == nullptr || hooks == nullptr)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    hooks->line(context, kind, function, text);
}

} // namespace

void TDSXaConn::traceEntry(const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    hookLine(m_traceContext, 0, function, format, args);
    va_end(args);
}

void TDSXaConn::traceData(const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    hookLine(m_traceContext, 2, function, format, args);
    va_end(args);
}

void TDSXaConn::traceExit(const char* function, int rc)
{
    if (m_traceContext == nullptr)
        return;
    // The pending errors are written before the return code, so in the log they stand above the
    // exit line they explain.
    traceErrors(function);
    const TDSXaTraceHooks* hooks = xaTraceHooks();
    char text[32];
    std::snprintf(text, sizeof text, "rc = %d", rc);
    if (hooks != nullptr)
        hooks->line(m_traceContext, 1, function, text);
}

void TDSXaConn::traceXid(const char* function, const TDSXid* xid)
{
    if (m_traceContext == nullptr)
        return;
    if (xid == nullptr) {
        traceData(function, "xid: NULL");
        return;
    }
    // The mask keeps the hexadecimal form to eight digits where long has 64 bits: -1 is shown as
    // 0xffffffff (-1).
    traceData(function, "xid->formatID: 0x%08lx (%ld)", static_cast<unsigned long>(xid->formatID) & 0xFFFFFFFFul,
              xid->formatID);
    traceData(function, "xid->gtrid_length: %ld", xid->gtridLength);
    traceData(function, "xid->bqual_length: %ld", xid->bqualLength);
    // Only lengths the XID can hold are read.
    if (xid->gtridLength < 0 || xid->gtridLength > TDS_XID_PART_MAX || xid->bqualLength < 0 ||
        xid->bqualLength > TDS_XID_PART_MAX)
        return;
    // Each byte takes three characters, two digits and a space. snprintf also writes a terminator,
    // which the next byte overwrites; the extra element holds the last one. A full XID of 128
    // bytes needs 385.
    char hex[3 * TDS_XID_DATA_SIZE + 1];
    const int n = static_cast<int>(xid->gtridLength + xid->bqualLength);
    for (int i = 0; i < n; ++i)
        std::snprintf(hex + 3 * i, 4, "%02x ", static_cast<unsigned char>(xid->data[i]));
    hex[3 * n] = 0;
    traceData(function, "xid->data: %s", hex);
}

// Writes the oldest record of each of the session's two lists, then the entries of the current
// ODBC error list. It only reads, so the records remain for whoever reports them.
void TDSXaConn::traceErrors(const char* function)
{
    if (m_traceContext == nullptr)
        return;
    if (m_session != nullptr) {
        for (int32_t warnings : {0, 1})
            if (TDSErrorRecord* r = m_session->errors().oldestRecord(warnings)) {
                const char* text = r->getMessageText();
                traceData(function, "TDS: %s", text != nullptr ? text : "");
            }
    }
    if (VoErrorList* list = VoErrorList::current())
        for (uint32_t i = 0; i < list->count(); ++i)
            if (VoError* e = list->element(i)) {
                const char* text = e->getText();
                traceData(function, "ODBC: %s", text != nullptr ? text : "");
            }
}

// Hands out a copy of the XID kept by setPendingXid. A null pointer is ignored in both methods, so
// a null XID there leaves the stored one as it was.
void TDSXaConn::getXid(TDSXid* out) const
{
    if (out != nullptr)
        *out = m_pendingXid;
}

void TDSXaConn::setPendingXid(const TDSXid* xid)
{
    if (xid != nullptr)
        m_pendingXid = *xid;
}

// ---------------------------------------------------------------------------
// Open and close.

int TDSXaConn::tdsXaDtmOpen(const char* text, int rmid, long flags)
{
    traceLine("tdsXaDtmOpen: Entering...");
    // The result is kept and not acted on yet, because the trace settings read so far are still
    // put to use below.
    const int parsed = parseOpenString(text);
    // Without a -TF in any open string of the process, the driver's ODBC
    // trace settings stand for the connection's own.
    const TDSXaTraceHooks* hooks = xaTraceHooks();
    if (!xaTraceSettingsGiven() && hooks != nullptr && hooks->odbcSettings != nullptr) {
        // The buffers start zeroed, so strlen below finds an end even if the hook writes nothing
        // into them.
        char file[256] = {};
        char library[256] = {};
        int32_t level = 0;
        uint16_t options = 0;
        hooks->odbcSettings(&level, file, sizeof file, library, sizeof library, &options);
        m_traceLevel = level;
        m_traceOptions = options;
        freeText(m_traceFileName);
        freeText(m_traceLibrary);
        m_traceFileName = copyText(file, static_cast<uint32_t>(std::strlen(file)));
        m_traceLibrary = copyText(library, static_cast<uint32_t>(std::strlen(library)));
    }
    // This must follow both the parsing and the ODBC settings, since it reads the level, library
    // and file name they leave behind.
    setupTrace();
    // A nonzero m_rmid means an earlier open or setClientAPI has already bound this connection.
    // Such an open makes no new login; it runs the server check if that has not been run yet.
    if (m_rmid != 0) {
        if (m_checked == 0 && tdsCheckDtmConnection() != 0)
            return -1;
        traceLine("tdsXaDtmOpen: Existing m_RmId, returning.");
        return parsed;
    }
    if (m_kind == TDS_XA_TM_SHARED) {
        // Noted before the call because tdsXaConnect returns 0 both for a session that was already
        // there and for a new login. Without it, a driver's session would be marked as ours and
        // logged out at close.
        const bool hadSession = m_session != nullptr;
        const int rc = tdsXaConnect();
        if (rc >= 0) {
            traceLine("tdsXaDtmOpen: tdsXaConnect Succeeded.");
            // Only a session this layer logged in is its to log out.
            if (!hadSession)
                m_opened = 1;
        } else {
            traceLine("tdsXaDtmOpen: tdsXaConnect Failed!");
        }
        m_rmid = rmid;
        // The association belongs to the thread of control that opened it:
        // another thread's xa_open of the rmid gets one of its own.
        m_threadId = voCurrentThreadId();
        return rc < 0 ? TDS_XAER_RMERR : 0;
    }
    // The other kinds make no connection here. Their session arrives later through setClientAPI,
    // or createRecoveryConnection logs one in.
    m_rmid = rmid;
    m_startFlags = flags;
    m_threadId = voCurrentThreadId();
    return parsed;
}

// Ends a session this layer logged in and leaves a driver's session untouched. The result is 0 in
// both cases.
int TDSXaConn::tdsXaDtmClose(const char*, int, long)
{
    traceLine("tdsXaDtmClose: Entering...");
    if (m_opened != 0) {
        traceLine("tdsXaDtmClose: DTCConnection being closed.");
        closeConnection();
    } else {
        traceLine("tdsXaDtmClose: DTC did not open connection.");
    }
    return 0;
}

// Logs in a session unless there is one. It does not set m_opened: callers must do that after a
// new login, or closeConnection will not log the session out. On failure the half-made session is
// deleted and m_session stays null.
int TDSXaConn::tdsXaConnect()
{
    if (m_session != nullptr)
        return 0;
    auto* s = new TDSXaClientAPI(this);
    if (s == nullptr)
        return -1;
    if (s->prepareSession() != 0 || s->initialize() != 0 || s->tdsConnect(1, 0) != 0) {
        delete s;
        return -1;
    }
    m_session = s;
    return 0;
}

// Drops the command and the session and, when m_opened is set, also logs out and deletes the
// session. A driver's session is merely forgotten. Calling it again does nothing, and m_rmid and
// m_checked are kept.
int TDSXaConn::closeConnection()
{
    if (m_session == nullptr)
        return 0;
    // The command is attached to the session and has to be reset and deleted while that session
    // still exists.
    if (m_command != nullptr) {
        m_command->reset();
        delete m_command;
        m_command = nullptr;
    }
    if (m_opened != 0) {
        tdsLogout(*m_session);
        delete m_session;
    }
    m_session = nullptr;
    m_opened = 0;
    return 0;
}

// Provides a session and a command for recovery, using the present session if there is one.
// Returns 0 when both are ready.
int TDSXaConn::createRecoveryConnection()
{
    if (m_session == nullptr) {
        if (tdsXaConnect() < 0) {
            traceLine("createRecoveryConnection: tdsXaConnect Failed!");
            return -1;
        }
        // Set before setClientAPI, which would otherwise take the session for a driver's and clear
        // m_driverSessionLost.
        m_opened = 1;
        setClientAPI(m_rmid, m_session);
    }
    return ensureCommand();
}

// Creates the command on first need and reuses it afterwards, so callers reset it before each
// request. It fails when there is no session.
int TDSXaConn::ensureCommand()
{
    if (m_session == nullptr)
        return -1;
    if (m_command == nullptr) {
        m_command = new TDSCMDStatement();
        if (m_command == nullptr)
            return -1;
        m_command->attach(m_session);
    }
    return 0;
}

// Binds the connection to a session, or to none when it is null. The previous session is neither
// logged out nor deleted here, so a session of this layer's own must go through closeConnection
// first.
int TDSXaConn::setClientAPI(int rmid, TDSClientAPI* session)
{
    m_rmid = rmid;
    // A command works on the session it was attached to. It is kept if the session is the same;
    // otherwise it goes, and ensureCommand makes a new one for the new session.
    if (m_command != nullptr && m_command->session() != session) {
        traceLine("setClientAPI:deleting m_poCommand since clientAPI changed");
        delete m_command;
        m_command = nullptr;
    }
    m_session = session;
    // A driver connection's session given (an enlistment) ends the loss; a
    // session of this layer's own (recovery) does not.
    if (session != nullptr && m_opened == 0)
        m_driverSessionLost = false;
    return 0;
}

// ---------------------------------------------------------------------------
// The XID text form.

int TDSXaConn::encodeXidBytes(const uint8_t* bytes, int count, char* out, uint32_t room)
{
    uint32_t n = 0;
    // Counts a character even when there is no room to store it, so the length after the loop
    // tells whether the whole text fitted. One place is kept free for the terminator.
    auto put = [&](uint32_t v) {
        if (n + 1 < room)
            out[n] = kAlphabet[v & 63];
        ++n;
    };
    for (int i = 0; i < count; i += 3) {
        const int left = count - i;
        const uint32_t v = (static_cast<uint32_t>(bytes[i]) << 16) | (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (left > 2 ? bytes[i + 2] : 0);
        put(v >> 18);
        put(v >> 12);
        if (left > 1)
            put(v >> 6);
        if (left > 2)
            put(v);
    }
    if (room != 0)
        out[n < room ? n : room - 1] = 0;
    return n < room ? static_cast<int>(n) : -1;
}

// Reverse of encodeXidBytes: "0g83" gives 01 02 03 and "#M" gives ff. Returns the number of bytes,
// 0 for an empty text, or -1 for a bad character or too little room. Bytes written before a
// failure stay in out.
int TDSXaConn::parseXid(const char* text, uint32_t length, uint8_t* out, uint32_t room)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        const uint32_t group = length - i < 4 ? length - i : 4;
        // One character carries 6 bits, less than a byte, so the encoder does not produce such a
        // rest.
        if (group == 1)
            return -1;
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            // Places missing from a short last group count as zero bits, so the shifts below are
            // the same for groups of two, three and four.
            int d = k < group ? alphabetIndex(text[i + k]) : 0;
            if (d < 0)
                return -1;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        const uint32_t bytes = group - 1;
        // Checked before the group is stored, so nothing is written past room.
        if (n + bytes > room)
            return -1;
        out[n++] = static_cast<uint8_t>(v >> 16);
        if (bytes > 1)
            out[n++] = static_cast<uint8_t>(v >> 8);
        if (bytes > 2)
            out[n++] = static_cast<uint8_t>(v);
    }
    return static_cast<int>(n);
}

// Builds format id in hexadecimal, gtrid, bqual and name: format id 1, gtrid 01 02 03, bqual ff
// and name "srv" give "1_0g83_#M_:srv". Returns the length, or -1 for lengths out of range or a
// text that does not fit; a cut text is not accepted, as it could name another branch.
int TDSXaConn::formatXid(const TDSXid* xid, const char* name, char* out, uint32_t room)
{
    if (xid == nullptr || xid->gtridLength < 0 || xid->bqualLength < 0 || xid->gtridLength > TDS_XID_PART_MAX ||
        xid->bqualLength > TDS_XID_PART_MAX)
        return -1;
    // A part of 64 bytes encodes to 86 characters, 21 full groups and a rest of two, so 96 leaves
    // room for the terminator.
    char gtrid[96];
    char bqual[96];
    const auto* data = reinterpret_cast<const uint8_t*>(xid->data);
    const int g = static_cast<int>(xid->gtridLength);
    if (encodeXidBytes(data, g, gtrid, sizeof gtrid) < 0 ||
        encodeXidBytes(data + g, static_cast<int>(xid->bqualLength), bqual, sizeof bqual) < 0)
        return -1;
    // The cast to 32 bits makes format id -1 print as ffffffff and not as sixteen digits where
    // long has 64 bits. splitXidText accepts at most eight.
    const int n = std::snprintf(out, room, "%lx_%s_%s_:%s", static_cast<unsigned long>(static_cast<uint32_t>(xid->formatID)),
                                gtrid, bqual, name != nullptr ? name : "");
    return n >= 0 && static_cast<uint32_t>(n) < room ? n : -1;
}

// Reverse of formatXid for a text that needs no terminator. On success name points into the
// caller's text, right after "_:", and may be at its very end when the name is empty. On failure
// name is not set, though xid's data may already be partly overwritten.
bool TDSXaConn::splitXidText(const char* text, uint32_t length, TDSXid* xid, const char** name)
{
    const char* end = text + length;
    const char* a = static_cast<const char*>(std::memchr(text, '_', length));
    // The format id needs one to eight digits; more would overflow the 32 bits gathered below.
    if (a == nullptr || a == text || a - text > 8)
        return false;
    const char* b = static_cast<const char*>(std::memchr(a + 1, '_', static_cast<std::size_t>(end - a - 1)));
    if (b == nullptr)
        return false;
    const char* c = static_cast<const char*>(std::memchr(b + 1, '_', static_cast<std::size_t>(end - b - 1)));
    // The position is compared with the end before c[1] is read, so a text that ends in '_' is not
    // read past its length.
    if (c == nullptr || c + 1 >= end || c[1] != ':')
        return false;
    uint32_t format = 0;
    for (const char* p = text; p < a; ++p) {
        const char ch = *p;
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0)
            return false;
        format = (format << 4) | static_cast<uint32_t>(d);
    }
    // Each part holds at most 64 bytes and both together the 128 of the XID.
    auto* data = reinterpret_cast<uint8_t*>(xid->data);
    const int g = parseXid(a + 1, static_cast<uint32_t>(b - a - 1), data, TDS_XID_PART_MAX);
    if (g < 0)
        return false;
    // The bqual bytes follow the gtrid directly. With g at most 64 and room for 64 more, the
    // writes stay within the 128 bytes of data.
    const int q = parseXid(b + 1, static_cast<uint32_t>(c - b - 1), data + g, TDS_XID_PART_MAX);
    if (q < 0 || g + q > TDS_XID_DATA_SIZE)
        return false;
    // The text form carries the format id as 32 bits: ffffffff is -1.
    xid->formatID = static_cast<int32_t>(format);
    xid->gtridLength = g;
    xid->bqualLength = q;
    *name = c + 2;
    return true;
}

// ---------------------------------------------------------------------------
// One DTM procedure call.

int TDSXaConn::tdsExecuteDtmRpc(TDSDtmOp op, const TDSXid* xid, int32_t status)
{
    if (ensureCommand() != 0)
        return -1;
    // Clears what the previous request left on the shared command, before the new parameters are
    // queued.
    m_command->reset();
    const DtmProcedure* proc = nullptr;
    for (const DtmProcedure& p : kProcedures)
        if (p.op == op)
            proc = &p;
    if (proc == nullptr)
        return -1;
    int32_t flags = proc->flags;
    if (proc->optionAdds && m_optionFlag != 0)
        flags |= kTightlyCoupledFlag;
    char name[kNameTextMax + 1];
    const int nameLength = formatXid(xid, m_name, name, sizeof name);
    if (nameLength < 0) {
        traceLine("tdsExecuteDtmRpc: the XID does not fit the procedure's name");
        return -1;
    }
    const bool begin = op == TDSDtmOp::Begin;
    const int count = begin ? 4 : 3;
    int n = 1;
    m_command->parameterCount = count;
    const int32_t mode = kBeginMode;
    // The || chain queues in written order and stops at the first failure. n++ keeps the numbers
    // without a gap: Begin sends @name, @mode, @status, @flags as 1 to 4, the others @name,
    // @status, @flags as 1 to 3. The values are locals that live until sendCommand below has
    // returned.
    if (queueParam(m_session, m_command, count, n++, "@name", TDS_VARCHAR, kNameTextMax, name,
                   static_cast<uint32_t>(nameLength)) != 0 ||
        (begin && queueParam(m_session, m_command, count, n++, "@mode", TDS_INTN, 4, &mode, 4) != 0) ||
        queueParam(m_session, m_command, count, n++, "@status", TDS_INTN, 4, &status, 4) != 0 ||
        queueParam(m_session, m_command, count, n++, "@flags", TDS_INTN, 4, &flags, 4) != 0) {
        traceLine("tdsParam() failed");
        return -1;
    }
    m_command->fetchMode = TDS_FETCH_INLINE;
    if (m_session->tdsCommand(m_command, proc->name, TDS_TOKEN_DBRPC, TDS_RPC_HAS_PARAMS, 0) < 0)
        return -1;
    const int rc = m_session->sendCommand(m_command);
    return rc < 0 ? rc : 1;
}

// Reads the whole answer of tdsExecuteDtmRpc into m_outcome and returns 0 when rpcret is 0 or 1,
// else -1. It expects one return status and after it, optionally, "@$rpcerror" and "@xactstatus",
// each at most once. Anything else, or a failed read, counts as a broken answer with rpcret -4.
int TDSXaConn::checkRpcReturn()
{
    bool failed = false;
    bool haveStatus = false, haveError = false, haveTran = false;
    int32_t returnStatus = 0, rpcError = 0, tranStatus = 0;
    for (;;) {
        const int rc = m_session->tdsResults(m_command, TDS_RESULTS_FRESH);
        if (rc == TDS_END)
            break;
        if (rc < 0) {
            failed = true;
            break;
        }
        if (rc != TDS_MORE_RESULTS)
            continue;
        const uint8_t last = m_command->lastResultToken;
        if (last == TDS_TOKEN_RETURNSTATUS) {
            if (haveStatus) {
                failed = true;
                break;
            }
            if (auto* t = dynamic_cast<TDSReturnStatusToken*>(m_command->returnStatusToken())) {
                returnStatus = t->value();
                haveStatus = true;
            }
        } else if (last == TDS_TOKEN_PARAMS && haveStatus) {
            auto* format = dynamic_cast<TDSDataFmtToken*>(m_command->receivedParamFormatToken());
            const TDSColumnFormat* column = format != nullptr ? format->column(0) : nullptr;
            int32_t value = 0;
            uint32_t got = 0;
            if (column == nullptr || m_session->tdsFetch(m_command, 0, 0) != TDS_ROW ||
                m_session->tdsGetData(m_command, 1, &value, sizeof value, &got) < 0) {
                failed = true;
                break;
            }
            // The text is taken from the column's name or, without one, its label. It is compared
            // by length and bytes, because the length is stored separately.
            const uint8_t* label = column->name != nullptr ? column->name : column->label;
            const uint8_t* labelLength = column->name != nullptr ? column->nameLength : column->labelLength;
            const std::size_t length = labelLength != nullptr ? *labelLength : 0;
            auto is = [&](const char* want) {
                return label != nullptr && length == std::strlen(want) && std::memcmp(label, want, length) == 0;
            };
            if (is("@$rpcerror") && !haveError) {
                rpcError = value;
                haveError = true;
            } else if (is("@xactstatus") && !haveTran) {
                tranStatus = value;
                haveTran = true;
            } else {
                failed = true;
                break;
            }
            // Reads the rest of this result so that the next tdsResults starts at the following
            // one.
            while (m_session->tdsFetch(m_command, 0, 0) == TDS_ROW) {
            }
        } else if (last == TDS_TOKEN_PARAMS || last == 0) {
            continue;
        } else {
            failed = true;
            break;
        }
    }
    if (failed) {
        m_outcome.rpcret = -4;
        return -1;
    }
    // An error parameter outweighs the return status: rpcret is -3 with a transaction status and
    // -2 without. Otherwise a status of 0 or more with no "@xactstatus" gives rpcret 0, with the
    // status as third value. A status of 3 thus gives {0, 0, 3} and a status of -7 gives {1, -7,
    // -1}.
    if (haveError) {
        m_outcome = haveTran ? TDSXaOutcome{-3, rpcError, tranStatus} : TDSXaOutcome{-2, rpcError, -1};
    } else if (haveStatus && !haveTran) {
        m_outcome = returnStatus >= 0 ? TDSXaOutcome{0, 0, returnStatus} : TDSXaOutcome{1, returnStatus, -1};
    } else if (haveStatus) {
        m_outcome = returnStatus >= 0 ? TDSXaOutcome{1, tranStatus, returnStatus} : TDSXaOutcome{1, returnStatus, tranStatus};
    } else {
        m_outcome = {-5, 0, haveTran ? tranStatus : -1};
    }
    return m_outcome.rpcret == 0 || m_outcome.rpcret == 1 ? 0 : -1;
}

// Runs one DTM call from request to XA return code: send, read the answer, then let xaStateCheck
// translate m_outcome by the list given. A request that could not be sent skips the reading.
int TDSXaConn::callDtm(TDSDtmOp op, const TDSXid* xid, int32_t status, TDSXaList list)
{
    const int sent = tdsExecuteDtmRpc(op, xid, status);
    const int outcome = sent > 0 ? checkRpcReturn() : (sent < 0 ? sent : -1);
    // A link that went while the request was out leaves its outcome open:
    // the server may have done it or not. The transaction manager learns
    // that the resource manager is unavailable and recovers the branch; it
    // must not read a rollback into it.
    if (outcome != 0 && sessionLost()) {
        traceLine("callDtm: the session was lost, the outcome is not known");
        m_outcome = {-4, 0, -1};
        return TDS_XAER_RMFAIL;
    }
    return xaStateCheck(m_outcome, list, m_optionFlag != 0, outcome);
}

// No session at all does not count as a lost one.
bool TDSXaConn::sessionLost() const
{
    return m_session != nullptr && (m_session->state & TDS_STATE_DEAD) != 0;
}

// Run before work that needs a live session. A result of 0 does not promise one: after a driver's
// session was let go, m_session is null until a new one is given.
int TDSXaConn::replaceLostSession()
{
    if (!sessionLost())
        return 0;
    if (m_opened == 0) {
        // The driver's session: its connection reports the loss to its
        // application, which enlists a new one.
        traceLine("replaceLostSession: the driver connection's session is lost, letting it go");
        setClientAPI(m_rmid, nullptr);
        // Set after setClientAPI; a null session does not clear the flag there, and the next
        // driver session given does.
        m_driverSessionLost = true;
        return 0;
    }
    traceLine("replaceLostSession: the session is lost, logging in again");
    closeConnection();
    if (tdsXaConnect() < 0) {
        traceLine("replaceLostSession: tdsXaConnect Failed!");
        return -1;
    }
    // closeConnection cleared this mark, so it is set again for the new login, and before
    // setClientAPI so that m_driverSessionLost is left alone.
    m_opened = 1;
    setClientAPI(m_rmid, m_session);
    return 0;
}

// Records the XID as active. One already in the table is not entered twice but loses its suspended
// mark, as when a suspended branch is resumed.
void TDSXaConn::noteAssociated(const TDSXid* xid)
{
    for (int i = 0; i < m_associationCount; ++i)
        if (sameXid(m_associations[i].xid, *xid)) {
            m_associations[i].suspended = false;
            return;
        }
    // Keeps the write inside the fixed array; with the table full, a further XID is not recorded.
    if (m_associationCount < kAssociationRoom)
        m_associations[m_associationCount++] = {*xid, false};
}

// Marks a recorded XID and leaves it in the table; an unknown one is ignored.
void TDSXaConn::noteSuspended(const TDSXid* xid)
{
    for (int i = 0; i < m_associationCount; ++i)
        if (sameXid(m_associations[i].xid, *xid))
            m_associations[i].suspended = true;
}

void TDSXaConn::noteDissociated(const TDSXid* xid)
{
    for (int i = 0; i < m_associationCount; ++i)
        if (sameXid(m_associations[i].xid, *xid)) {
            // The last entry fills the gap, so the order is not kept. Removing entry 0 of three
            // moves entry 2 to its place and leaves a count of two.
            m_associations[i] = m_associations[--m_associationCount];
            return;
        }
}

// ---------------------------------------------------------------------------
// The DTM connection check.

int TDSXaConn::runLanguage(const char* text)
{
    if (ensureCommand() != 0)
        return -1;
    m_command->reset();
    m_command->fetchMode = TDS_FETCH_INLINE;
    if (m_session->tdsCommand(m_command, text, TDS_TOKEN_LANGUAGE, 0, 0) < 0)
        return -1;
    return m_session->sendCommand(m_command) < 0 ? -1 : 0;
}

// Reads all results and reports what came: 1 for one row with its number in value, 6 for several
// rows with the first one's number, 3 for a result without rows, 0 for no result or an unreadable
// value, and 0xFFFF for a failure. value is set only when a row was read.
int TDSXaConn::readSingleValue(int32_t* value)
{
    int answer = 0;
    bool any = false;
    for (;;) {
        const int rc = m_session->tdsResults(m_command, TDS_RESULTS_FRESH);
        if (rc == TDS_END)
            break;
        if (rc < 0)
            return 0xFFFF;
        if (rc == TDS_ROW) {
            if (any) {
                // Rows of a further result are read and dropped.
                while (m_session->tdsFetch(m_command, 0, 0) == TDS_ROW) {
                }
                continue;
            }
            any = true;
            const int f = m_session->tdsFetch(m_command, 0, 0);
            if (f == TDS_END) {
                answer = 3;
                continue;
            }
            uint32_t got = 0;
            // TDS_LAST_COLUMN is required, so the row must consist of exactly this one column.
            if (f != TDS_ROW || m_session->tdsGetData(m_command, 1, value, 4, &got) != TDS_LAST_COLUMN) {
                answer = 0;
                continue;
            }
            answer = 1;
            // Each further row turns the answer into 6, and the loop also empties the result.
            while (m_session->tdsFetch(m_command, 0, 0) == TDS_ROW)
                answer = 6;
        } else if (rc != 0 && rc != TDS_MORE_RESULTS) {
            answer = 0xFFFF;
        }
    }
    return answer;
}

// Checks in three steps that the server can do DTM work: set the session options, read the 'enable
// DTM' setting, then ask for the status of a branch that should not exist. Returns 0 when usable.
int TDSXaConn::tdsCheckDtmConnection()
{
    // Set before the work, so that tdsXaDtmOpen does not repeat the check whatever its result.
    m_checked = 1;
    if (ensureCommand() != 0)
        return -1;
    for (const auto& o : kCheckOptions) {
        // Each option is a request of its own on the same command, which therefore starts clean
        // every time.
        m_command->reset();
        if (m_session->tdsSetOption(m_command, 1, o[0], 1, &o[1]) < 0)
            return -1;
    }
    int32_t value = 0;
    if (runLanguage("select value from master.dbo.sysconfigures where name = 'enable DTM' ") != 0)
        return TDS_XAER_RMFAIL;
    switch (readSingleValue(&value)) {
    case 0:
        traceLine("tdsCheckDtmConnection: No results returned for DTM configuration status, pre 12.0 ASE?");
        return TDS_XAER_RMERR;
    case 1:
        break;
    case 3:
        traceLine("tdsCheckDtmConnection: No rows for returned for DTM configuration status");
        return TDS_XAER_RMERR;
    // Several rows are not an error here: the value of the first one is judged below.
    case 6:
        traceLine("tdsCheckDtmConnection: Multiple rows returned for DTM configuration status");
        break;
    default:
        traceLine("tdsCheckDtmConnection: Unable to determine DTM configuration status");
        return TDS_XAER_RMFAIL;
    }
    if (value != 1) {
        traceLine("tdsCheckDtmConnection: server %s is not configured for XA DTM use: set \"enable DTM\" to 1.\n"
                  "The user needs the server role dtm_tm_role.",
                  m_name != nullptr ? m_name : "");
        return TDS_XAER_RMERR;
    }
    // A made-up branch of two zero bytes, sent as "ffffffff_00_00_:" and the name. The lengths of
    // 1 give both parts a text.
    TDSXid null{};
    null.formatID = -1;
    null.gtridLength = 1;
    null.bqualLength = 1;
    int rc = callDtm(TDSDtmOp::Status, &null, 0, TDSXaList::ConnectionCheck);
    // "No such branch" is the good answer: the server knew the procedure and let this user run it.
    if (rc == TDS_XAER_NOTA)
        return 0;
    switch (rc) {
    case TDS_XAER_DUPID: traceLine("tdsCheckDtmConnection: Unexpected duplicate ID in connection check"); break;
    case TDS_XAER_RMFAIL: traceLine("tdsCheckDtmConnection: Connection failed after established. Unable to check"); break;
    case TDS_XAER_RMERR:
        traceLine("tdsCheckDtmConnection: Connection not usable for DTM. Check that user has dtm_tm_role on server");
        break;
    default:
        traceLine("Unexpected return value %d when checking connection for usability", rc);
        rc = TDS_XAER_RMFAIL;
        break;
    }
    // Reached for results other than TDS_XAER_NOTA, so these two lines do not appear for a normal
    // check.
    traceLine("Connection check for user %s on server %s", m_user != nullptr ? m_user : "",
              m_address != nullptr ? m_address : "");
    traceLine("Connection check return values: retcode %d, dtm= %d, rpc = %d, status = %d", rc, m_outcome.transtat,
              m_outcome.rpcret, m_outcome.rpcstat);
    // A duplicate ID is traced as unexpected but still shows that the procedure answered, so the
    // connection is accepted.
    return rc == TDS_XAER_DUPID ? 0 : rc;
}
