// The TDS session object: construction and reset, the call bracket
// (checkAlive, finishCall), environment changes, the server version text and
// generated names.
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/command/TDSCursor.h"
#include "vo/VoError.h"
#include "vo/os/VoProcess.h"
#include "vo/text/VoStr.h"

#include <cstdio>
#include <cstring>

namespace {

// ENVCHANGE entry types.
enum : uint8_t {
    ENV_DATABASE = 1,
    ENV_LANGUAGE = 2,
    ENV_CHARSET = 3,
    ENV_PACKET_SIZE = 4,
};

// Longest decimal text of a packet size that is read at all.
constexpr uint8_t PACKET_SIZE_TEXT_MAX = 10;

char* dupCounted(const uint8_t* text, std::size_t length)
{
    char* copy = static_cast<char*>(ramAlloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A decimal text of digits only; false for anything else or a value that
// does not fit the text limit.
bool parseDecimal(const uint8_t* text, uint8_t length, uint32_t* value)
{
    if (length == 0 || length > PACKET_SIZE_TEXT_MAX)
        return false;
    uint64_t v = 0;
    for (uint8_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    if (v > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A part of the version text: "00" for 0, else the decimal value.
void versionPart(uint8_t value, char out[8])
{
    if (value == 0)
        std::snprintf(out, 8, "00");
    else
        std::snprintf(out, 8, "%u", static_cast<unsigned>(value));
}

} // namespace

TDSClientAPI::TDSClientAPI(BaseSocketOwner* connection) : m_connection(connection)
{
    markOwnedByThisProcess();
    m_comm.setSession(this);
    m_primary.setFlags(m_primary.flags() | VO_ARRAY_OWNS_ELEMENTS);
    m_failover.setFlags(m_failover.flags() | VO_ARRAY_OWNS_ELEMENTS);
}

TDSClientAPI::~TDSClientAPI()
{
    reset();
    letGoOfParentsErrors();
    m_errors.clear();
}

int TDSClientAPI::initialize()
{
    m_comm.setSession(this);
    return m_comm.allocateBuffers() == 0 ? 0 : -2;
}

int TDSClientAPI::onConnectionDead()
{
    return 0;
}

int TDSClientAPI::savePacketSize(int32_t)
{
    return 0;
}

TDSReadWatch* TDSClientAPI::newCancelWorker()
{
    return new TDSCancelWorkerThread(this);
}

void TDSClientAPI::freeText(char** field)
{
    if (*field == nullptr)
        return;
    // Login texts include the password: wipe before giving the memory back.
    memWipe(*field, std::strlen(*field));
    ramFree(*field);
    *field = nullptr;
}

VoStatus TDSClientAPI::setText(char** field, const char* text)
{
    char* copy = nullptr;
    if (text != nullptr) {
        copy = ramDupStr(text);
        if (copy == nullptr)
            return VO_FAIL;
    }
    freeText(field);
    *field = copy;
    return VO_OK;
}

static VoStatus appendAddress(VoArrayPVoid& list, const char* address)
{
    char* copy = ramDupStr(address != nullptr ? address : "");
    if (copy == nullptr)
        return VO_FAIL;
    if (list.append(copy) != VO_OK) {
        ramFree(copy);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus TDSClientAPI::addPrimaryAddress(const char* address)
{
    return appendAddress(m_primary, address);
}

VoStatus TDSClientAPI::addFailoverAddress(const char* address)
{
    return appendAddress(m_failover, address);
}

void TDSClientAPI::reset()
{
    resetConnection();
    failoverState = 0;
    freeText(&userName);
    freeText(&password);
    freeText(&applicationName);
    freeText(&hostName);
    freeText(&language);
    freeText(&charset);
    freeText(&databaseName);
}

bool TDSClientAPI::noteCursorId(const void* holder, const void* key, uint32_t id)
{
    if (id == 0) {
        // The cursor is gone on the server: every note of it goes (the
        // commands that share it read its answers apart).
        for (std::size_t i = heldCursors.size(); i-- > 0;)
            if (heldCursors[i].key == key || heldCursors[i].holder == holder) {
                heldCursors[i] = heldCursors.back();
                heldCursors.pop_back();
            }
        return true;
    }
    for (const HeldCursor& h : heldCursors)
        if (h.id == id && h.key != key)
            return false;
    for (HeldCursor& h : heldCursors)
        if (h.holder == holder) {
            h = HeldCursor{id, key, holder};
            return true;
        }
    heldCursors.push_back(HeldCursor{id, key, holder});
    return true;
}

void TDSClientAPI::resetConnection()
{
    // A new connection's cursors have ids of their own.
    heldCursors.clear();
    tdscmd::forgetReadAhead(*this);
    if (TDSToken* stale = m_comm.pushedBackToken()) {
        m_comm.pushBackToken(nullptr);
        stale->release();
    }
    m_comm.reset();
    state = 0;
    setServerCapability(nullptr);
    if (negotiationMessage != nullptr) {
        negotiationMessage->release();
        negotiationMessage = nullptr;
    }
    if (cancelWorker != nullptr) {
        cancelWorker->stop();
        delete cancelWorker;
        cancelWorker = nullptr;
    }
    timeoutLock.enter();
    attentionSent = 0;
    attentionPending = 0;
    timedOut = 0;
    workerWaitExpired = 0;
    reading = 0;
    timeoutLock.leave();
}

bool TDSClientAPI::ownedByThisProcess() const
{
    return m_processGeneration == voProcessGeneration();
}

void TDSClientAPI::markOwnedByThisProcess()
{
    m_processGeneration = voProcessGeneration();
    m_errorsGeneration = m_processGeneration;
}

// On a session of the parent's, the first time in this process: what a
// call of the parent's left there is let go, its records (never this
// process's to report; their list and its lock as a thread of the parent
// may have left them) and a report it held back while it read its closes'
// answers, which would keep this process's records from reaching its calls.
void TDSClientAPI::letGoOfParentsErrors()
{
    if (ownedByThisProcess() || m_errorsGeneration == voProcessGeneration())
        return;
    m_errorsGeneration = voProcessGeneration();
    m_errors.abandonInChild();
    reportHeld = 0;
}

int TDSClientAPI::checkAlive()
{
    if (!ownedByThisProcess()) {
        // Nothing is sent or read here; the link stays the parent's.
        letGoOfParentsErrors();
        state |= TDS_STATE_DEAD;
        postError(TDS_ERR_OTHER_PROCESS, 0, nullptr, 0);
        return -1;
    }
    if ((state & TDS_STATE_DEAD) != 0) {
        postError(TDS_ERR_DEAD_SESSION, 0, nullptr, 0);
        return -1;
    }
    return 0;
}

int TDSClientAPI::finishCall()
{
    // The report runs only when something was collected: the row path
    // calls this for every fetch and column.
    if (m_errors.hasErrors() && reportHeld == 0)
        handleServerMessages(0);
    return 0;
}

TDSErrorRecord* TDSClientAPI::postError(int32_t code, int32_t warning, TDSToken* token, int32_t kind)
{
    return m_errors.postError(code, warning, token, kind);
}

TDSErrorRecord* TDSClientAPI::postProtocolFault(int32_t code)
{
    TDSErrorRecord* record = m_errors.postError(code, 0, nullptr, 0);
    loseSession();
    return record;
}

void TDSClientAPI::markAttentionSent()
{
    attentionPending = 1;
    attentionSentMs = baseSocketClockMs();
    attentionSpentMs = 0;
}

void TDSClientAPI::loseSession()
{
    tdscmd::forgetReadAhead(*this);
    // Nothing of a reply is pending on a link that is gone.
    state = (state | TDS_STATE_DEAD) & ~TDS_STATE_RESULTS_PENDING;
    m_comm.dropLink();
}

void TDSClientAPI::setServerCapability(TDSToken* token)
{
    if (serverCapability != nullptr)
        serverCapability->release();
    serverCapability = token;
}

int TDSClientAPI::ensureCancelWorker()
{
    if (cancelWorker != nullptr)
        return 0;
    VoErrorList* list = VoErrorList::current();
    bool oomBefore = list != nullptr && list->outOfMemoryPending();
    cancelWorker = newCancelWorker();
    if (cancelWorker == nullptr && list != nullptr && !oomBefore && list->outOfMemoryPending())
        return -1;
    return 0;
}

int TDSClientAPI::handleEnvChange(TDSToken* envChange)
{
    if (envChange == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    TDSCursor c = envChange->bodyCursor();
    while (!c.atEnd()) {
        uint8_t type = 0;
        const uint8_t* value = nullptr;
        const uint8_t* old = nullptr;
        uint8_t valueLength = 0;
        uint8_t oldLength = 0;
        if (!c.readU8(&type) || !c.readCountedU8(&value, &valueLength) || !c.readCountedU8(&old, &oldLength)) {
            postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(TDS_TOKEN_ENVCHANGE);
            return -1;
        }
        // Servers add kinds of change: one this library does not know, laid
        // out as every change is, is passed over.
        if (type < ENV_DATABASE || type > ENV_PACKET_SIZE)
            continue;
        if (type == ENV_PACKET_SIZE) {
            uint32_t bytes = 0;
            if (!parseDecimal(value, valueLength, &bytes) || bytes < 512 || bytes > TDS_MAX_PACKET_SIZE) {
                postError(TDS_ERR_PACKET_SIZE, 0, nullptr, 0)
                    ->setNativeError(static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes));
                return -1;
            }
            // The buffers follow the size announced, not its 512-byte units.
            if (bytes != m_comm.packetSize() || bytes != m_comm.receiveCapacity() / m_comm.receivePacketCount()) {
                int rc = m_comm.changePacketSize(bytes);
                if (rc != 0)
                    return rc;
            }
            packetSizeSetting = static_cast<int32_t>(bytes / 512);
            continue;
        }
        char* copy = dupCounted(value, valueLength);
        if (copy == nullptr)
            return -2;
        char** field = type == ENV_DATABASE ? &databaseName : type == ENV_LANGUAGE ? &language : &charset;
        freeText(field);
        *field = copy;
    }
    return 0;
}

int TDSClientAPI::getServerVersion(char* text, std::size_t room, double* number)
{
    const uint8_t a = serverProgramVersion[0];
    const uint8_t b = serverProgramVersion[1];
    const uint8_t c = serverProgramVersion[2];
    const uint8_t d = serverProgramVersion[3];
    unsigned minor = b == 0 ? 0 : (b < 10 ? b * 10u : b);
    if (number != nullptr) {
        double scale = minor >= 100 ? 1000.0 : 100.0;
        *number = a + minor / scale;
    }
    if (text == nullptr || room == 0)
        return 0;
    char minorText[8];
    if (b == 0)
        std::snprintf(minorText, sizeof minorText, "00");
    else
        std::snprintf(minorText, sizeof minorText, "%u", minor);
    char cText[8];
    char dText[8];
    versionPart(c, cText);
    versionPart(d, dText);
    std::snprintf(text, room, "%u.%s.%s%s", static_cast<unsigned>(a), minorText, cText, dText);
    return 0;
}

void TDSClientAPI::makeName(char name[10])
{
    static const char digits[] = "0123456789ABCDEF";
    uint32_t n = nameCounter;
    name[0] = 'S';
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = static_cast<uint8_t>(n >> (8 * i));
        name[1 + 2 * i] = digits[byte >> 4];
        name[2 + 2 * i] = digits[byte & 0x0F];
    }
    name[9] = '\0';
    ++nameCounter;
}
