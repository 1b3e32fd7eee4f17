// The connection's side of distributed transactions: the xa_info string
// for the coordinator, the enlistment that registers the connection's own
// session under the resource-manager id, the enlistment of a transaction
// manager's XA connection (-K1, -K2) in the driver connection, the native
// enlistment, and the driver's own XA trace file.
#include "syb/conn/SybConnection.h"

#include "base/base.h"
#include "base/conn/BaseDtc.h"
#include "base/conn/BaseStubConnection.h"
#include "base/diag/BaseError.h"
#include "base/diag/BaseResource.h"
#include "base/diag/BaseTrace.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/xa/TDSXa.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

enum : uint16_t {
    MSG_NO_XA_CONNECTION = 1235,
    MSG_DELAYED_START = 1232,
    MSG_TRACE_FILE = 1233,
    MSG_ALREADY_ENLISTED = 1234,
    MSG_NAMED_PIPES = 1244,
    MSG_XA_INFO_ROOM = 1258,
    MSG_DTC_FAILED = 900,
};

// A UTF-16 text with each unit cut to its low byte, as the xa_info carries it.
std::string lowBytes(const VoStringW& text)
{
    std::string out;
    out.reserve(text.length());
    for (uint32_t i = 0; i < text.length(); ++i)
        out += static_cast<char>(text.text()[i] & 0xFF);
    return out;
}

char* copyOut(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The xa_info as the coordinator gets it: every -K option with its value
// becomes -KMSDTC, so that the coordinator's own opens share one session
// for all threads. It may be longer than the text it replaces.
std::string dtcXaInfo(const char* xaInfo)
{
    std::string out;
    for (const char* p = xaInfo; *p != 0;) {
        if (p[0] == '-' && p[1] == 'K') {
            out += "-KMSDTC";
            p += 2;
            while (*p != 0 && *p != ' ')
                ++p;
            continue;
        }
        out += *p++;
    }
    return out;
}

std::string dataSourceOf(const SybConnection* c)
{
    return c->dataSourceName.length() != 0 ? lowBytes(c->dataSourceName) : std::string("Default");
}

// The driver's trace library for the XA layer's connections.
void* traceOpen(const char* file, const char* library, uint16_t options)
{
    auto* context = new (std::nothrow) BaseTraceContext();
    if (context == nullptr)
        return nullptr;
    baseEnableTrace(context, 2, file, static_cast<int32_t>(std::strlen(file)), library,
                    static_cast<int32_t>(std::strlen(library)));
    if (context->tracingOn == 0 || context->entries == nullptr) {
        baseUnloadTraceDll(context);
        delete context;
        return nullptr;
    }
    static char empty[1] = {0};
    if (context->entries->traceInit != nullptr)
        context->entries->traceInit(0, empty);
    if (context->entries->setTraceLevel != nullptr)
        context->entries->setTraceLevel(options);
    return context;
}

void traceClose(void* context)
{
    auto* c = static_cast<BaseTraceContext*>(context);
    baseUnloadTraceDll(c);
    delete c;
}

void traceLineOf(void* context, int kind, const char* function, const char* text)
{
    auto* c = static_cast<BaseTraceContext*>(context);
    if (kind == 0)
        baseTraceEntry(c, function, "%s", text);
    else if (kind == 1)
        baseTraceExit(c, function, "%s", text);
    else
        baseTraceData(c, function, "%s", text);
}

void traceSettings(int32_t* level, char* file, std::size_t fileRoom, char* library, std::size_t libraryRoom,
                   uint16_t* options)
{
    const BaseTraceSettings s = baseTraceSettings();
    *level = s.trace;
    *options = s.options;
    std::snprintf(file, fileRoom, "%s", s.file);
    std::snprintf(library, libraryRoom, "%s", s.library);
}

const TDSXaTraceHooks kTraceHooks = {traceOpen, traceClose, traceLineOf, traceSettings};

// From the module's load on, the XA layer traces through the driver's
// trace library.
struct TraceHooksRegistration {
    TraceHooksRegistration() { xaSetTraceHooks(&kTraceHooks); }
    ~TraceHooksRegistration() { xaSetTraceHooks(nullptr); }
} g_traceHooksRegistration;

} // namespace

// ---------------------------------------------------------------------------
// The driver's XA trace file.

VoStatus SybConnection::openXaTraceFile()
{
    const char* options = settings.xaOpenStringParametersNarrow;
    if (options == nullptr || xaTraceFile != nullptr)
        return VO_OK;
    const char* option = std::strstr(options, "-L");
    if (option == nullptr)
        option = std::strstr(options, "-l");
    if (option == nullptr)
        return VO_OK;
    const char* p = option + 2;
    while (*p == ' ')
        ++p;
    std::size_t length = 0;
    while (p[length] != 0 && p[length] != ' ' && p[length] != '-')
        ++length;
    if (length == 0 || length > 1000)
        return VO_OK;
    const std::string path = std::string(p, length) + ".driver";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        if (fd >= 0)
            ::close(fd);
        baseConnPostError(BASE_ERR_GENERAL, MSG_TRACE_FILE);
        return VO_FAIL;
    }
    xaWriteTraceHeader(file);
    xaTraceFile = file;
    return VO_OK;
}

VoStatus SybConnection::writeXaTrace(const char* format, ...)
{
    if (settings.xaOpenStringParametersNarrow == nullptr)
        return VO_OK;
    if (xaTraceFile == nullptr && openXaTraceFile() != VO_OK)
        return VO_FAIL;
    va_list args;
    va_start(args, format);
    xaWriteTraceLineV(xaTraceFile, format, args);
    va_end(args);
    return VO_OK;
}

void SybConnection::closeXaTraceFile()
{
    if (xaTraceFile != nullptr)
        std::fclose(xaTraceFile);
    xaTraceFile = nullptr;
}

// ---------------------------------------------------------------------------
// The settings an enlistment changes.

void SybConnection::enterEnlistedSettings()
{
    // A second enlistment in a row keeps the values saved by the first.
    if (!enlistSettingsSaved) {
        savedSelectMethod = settings.selectMethod;
        savedOptimizePrepare = settings.optimizePrepare;
        enlistSettingsSaved = true;
    }
    if (session != nullptr) {
        session->fetchModeDefault = 1;
        session->prepareOption = 2;
    }
    settings.selectMethod = 1;
    settings.optimizePrepare = 2;
}

void SybConnection::leaveEnlistedSettings()
{
    if (!enlistSettingsSaved)
        return;
    settings.selectMethod = savedSelectMethod;
    settings.optimizePrepare = savedOptimizePrepare;
    if (session != nullptr) {
        session->fetchModeDefault = savedSelectMethod;
        session->prepareOption = savedOptimizePrepare;
    }
    enlistSettingsSaved = false;
}

// ---------------------------------------------------------------------------
// Enlistment through the coordinator's XA protocol.

VoStatus SybConnection::GetXAStr(char** xaInfo, char** xaLibrary, std::size_t* xaInfoSize)
{
    *xaInfo = *xaLibrary = nullptr;
    if (xaInfoSize != nullptr)
        *xaInfoSize = 0;
    const std::string r = std::to_string(xaResourceManagerId() != 0 ? xaResourceManagerId()
                                                                       : static_cast<int32_t>(baseXaRmIdCounter()));
    std::string info;
    const uint32_t index = session != nullptr ? session->primaryIndex : 0;
    if (const auto* a = static_cast<const SybServerAddress*>(addresses.at(index)); a != nullptr && index < addresses.count()) {
        if (a->protocol == SYB_PROTOCOL_NAMED_PIPES) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_NAMED_PIPES);
            return VO_FAIL;
        }
        info += " -A";
        info += a->address;
        info += " -WWinsock";
    }
    if (userId.length() != 0)
        info += " -U" + lowBytes(userId);
    if (password.length() != 0)
        info += " -P" + lowBytes(password);
    if (settings.tightlyCoupledTransactions != 0)
        info += " -O1";
    if (settings.xaOpenStringParametersNarrow != nullptr) {
        info += " ";
        info += settings.xaOpenStringParametersNarrow;
    }
    info += " -N" + dataSourceOf(this);
    info += " -KMSDTC" + r;
    // Room for the coordinator's form as well: passXaInfoToDtc rewrites the
    // text in place, and that form may be the longer one.
    std::string rewritten = dtcXaInfo(info.c_str());
    const std::size_t size = std::max(info.size(), rewritten.size()) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (text != nullptr)
        std::memcpy(text, info.c_str(), info.size() + 1);
    std::memset(info.data(), 0, info.size());
    std::memset(rewritten.data(), 0, rewritten.size());
    if (text == nullptr)
        return VO_FAIL;
    char masked[1200];
    xaMaskOpenString(text, masked, sizeof masked);
    if (writeXaTrace("GetXAStr returned xa_info: '%s'.", masked) != VO_OK) {
        std::free(text);
        return VO_FAIL;
    }
    char* library = copyOut(baseModulePath());
    if (library == nullptr || writeXaTrace("GetXAStr returned xa_lib: '%s'.", library) != VO_OK) {
        std::free(text);
        std::free(library);
        return VO_FAIL;
    }
    *xaInfo = text;
    *xaLibrary = library;
    if (xaInfoSize != nullptr)
        *xaInfoSize = size;
    return VO_OK;
}

VoStatus SybConnection::passXaInfoToDtc(char* xaInfo, std::size_t xaInfoSize)
{
    // The rewrite goes back only when it fits the caller's buffer whole: an
    // open string cut short would name other options.
    const std::string out = dtcXaInfo(xaInfo);
    if (out.size() >= xaInfoSize) {
        baseConnPostError(BASE_ERR_GENERAL, MSG_XA_INFO_ROOM);
        return VO_FAIL;
    }
    std::memcpy(xaInfo, out.c_str(), out.size() + 1);
    char masked[1200];
    xaMaskOpenString(xaInfo, masked, sizeof masked);
    writeXaTrace("Passing this xa_info string to DTC: '%s'", masked);
    return VO_OK;
}

VoStatus SybConnection::xaEnlist()
{
    if (openXaTraceFile() != VO_OK)
        return VO_FAIL;
    writeXaTrace("XA transaction Enlist.");
    enterEnlistedSettings();
    if ((flags & SYB_CONN_XA_PROTOCOL) == 0)
        return VO_OK;
    if (xaConn == nullptr) {
        xaConn = new TDSXaConn();
        if (xaConn == nullptr) {
            writeXaTrace("Unable to allocate new TDS Connection.");
            return VO_FAIL;
        }
    }
    // Registered with the id of the xa_info this enlistment opens: the
    // coordinator's xa_start and xa_end find it and run on this session.
    xaConn->setClientAPI(xaResourceManagerId(), session);
    return xaRegisterConnection(xaConn) ? VO_OK : VO_FAIL;
}

VoStatus SybConnection::xaUnEnlist()
{
    writeXaTrace("XA transaction UnEnlist.");
    leaveEnlistedSettings();
    closeXaTraceFile();
    return VO_OK;
}

void SybConnection::releaseXaConnection()
{
    if (xaConn != nullptr) {
        xaUnregisterConnection(xaConn);
        xaConn->setClientAPI(0, nullptr);
        delete xaConn;
        xaConn = nullptr;
    }
    std::free(enlistedDataSource);
    enlistedDataSource = nullptr;
    closeXaTraceFile();
}

// ---------------------------------------------------------------------------
// A transaction manager's XA connection (-K1, -K2) enlisted in this one.

namespace {

// The first registered connection of a -K1 or -K2 transaction manager
// that the thread opened, whose name equals the data source name ignoring
// case; with bound, only one that has a session. (A shared connection a
// thread opened works on a session of its own: it is never enlisted.)
TDSXaConn* findByName(uint32_t thread, const std::string& name, bool bound)
{
    VoLockGuard hold(xaRegistryLock());
    VoArrayPVoid& r = xaRegistry();
    for (uint32_t i = 0; i < r.count(); ++i) {
        auto* c = static_cast<TDSXaConn*>(r.at(i));
        const char* n = c->getName() != nullptr ? c->getName() : "";
        if (c->getThreadId() == thread && c->kind() != TDS_XA_TM_SHARED && strcasecmp(n, name.c_str()) == 0 &&
            (!bound || c->session() != nullptr))
            return c;
    }
    return nullptr;
}

} // namespace

TDSXaConn* xaFindConnectionByName(uint32_t thread, const char* name)
{
    return findByName(thread, name != nullptr ? name : "", false);
}

VoStatus SybConnection::enlistInXa()
{
    if (openXaTraceFile() != VO_OK)
        return VO_FAIL;
    writeXaTrace("Enlist in XA transaction.");
    enterEnlistedSettings();
    const std::string name = dataSourceOf(this);
    TDSXaConn* c = xaFindConnectionByName(voCurrentThreadId(), name.c_str());
    if (c == nullptr) {
        writeXaTrace("No XA connection found.  xa_open must be called before an enlist.");
        baseConnPostError(BASE_ERR_GENERAL, MSG_NO_XA_CONNECTION);
        return VO_FAIL;
    }
    // A delayed branch goes to one connection of the environment per data
    // source; the refusal leaves the branch where it is.
    bool taken = c->kind() == TDS_XA_TM_BOUND && c->session() != session;
    if (!taken && c->kind() == TDS_XA_TM_DELAYED && env != nullptr) {
        VoLockGuard hold(env->connectionsLock);
        VoNode* head = env->connections.head();
        for (VoNode* n = head; n != nullptr && !taken;) {
            auto* stub = static_cast<BaseStubConnection*>(n);
            auto* other = dynamic_cast<SybConnection*>(stub->currentConnection);
            taken = other != nullptr && other != this && other->enlistedDataSource != nullptr &&
                    name == other->enlistedDataSource;
            n = n->next();
            if (n == head)
                break;
        }
    }
    if (taken) {
        writeXaTrace("There is already a connection enlisted on this thread.");
        baseConnPostError(BASE_ERR_GENERAL, MSG_ALREADY_ENLISTED);
        return VO_FAIL;
    }
    if (c->opened())
        c->closeConnection();
    c->clearOpened();
    c->setClientAPI(c->getRmId(), session);
    if (c->kind() == TDS_XA_TM_DELAYED) {
        writeXaTrace("IBMMQ detected as TM.");
        std::free(enlistedDataSource);
        enlistedDataSource = copyOut(name);
        c->setKind(TDS_XA_TM_BOUND);
        TDSXid pending{};
        c->getXid(&pending);
        writeXaTrace("Recalling xa_start on the server with XID:%x and RMId:%i", static_cast<unsigned>(pending.formatID),
                     c->getRmId());
        if (c->tdsXaDtmStart(&pending, c->getRmId(), c->getStartFlags()) != 0) {
            baseConnPostError(BASE_ERR_GENERAL, MSG_DELAYED_START);
            writeXaTrace("EnlistInXA: tdsXaDtmStart Failed!");
            return VO_FAIL;
        }
        writeXaTrace("EnlistInXA: tdsXaDtmStart Succeeded.");
    }
    return VO_OK;
}

VoStatus SybConnection::unEnlistInXa()
{
    writeXaTrace("UnEnlist in XA transaction.");
    leaveEnlistedSettings();
    TDSXaConn* c = findByName(voCurrentThreadId(), dataSourceOf(this), true);
    if (c == nullptr)
        return VO_OK;
    c->setClientAPI(c->getRmId(), nullptr);
    if (c->kind() == TDS_XA_TM_BOUND)
        c->setKind(TDS_XA_TM_DELAYED);
    // The data source is free for another connection's delayed branch.
    std::free(enlistedDataSource);
    enlistedDataSource = nullptr;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Native enlistment.

VoStatus SybConnection::nativeOleEnlist(void* transaction)
{
    if (openXaTraceFile() != VO_OK)
        return VO_FAIL;
    if (transaction == nullptr) {
        writeXaTrace("NativeOLE transaction Unenlist.");
        leaveEnlistedSettings();
        return VO_OK;
    }
    writeXaTrace("NativeOLE transaction enlistment.");
    enterEnlistedSettings();
    // The coordinator of this platform exports no transactions to servers:
    // the server cannot join it natively. Use DistributedTransactionModel=0.
    baseConnPostError(BASE_ERR_GENERAL, MSG_DTC_FAILED);
    return VO_FAIL;
}
