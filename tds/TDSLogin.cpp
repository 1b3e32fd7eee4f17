// Login and logout of a session: the login record, the capability request,
// the walk over the primary and failover addresses, the reading of the login
// answer with its negotiation replies, the security-session exchange, and
// logout.
#include "tds/TDSLogin.h"
#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/TDSPasswordEncryption.h"
#include "vo/VoError.h"
#include "vo/text/VoNumber.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// Text fields of the login record: offset, width, offset of the length byte.
struct LoginField {
    uint16_t at;
    uint16_t width;
    uint16_t lengthAt;
};
constexpr LoginField kHostField{0, 30, 30};
constexpr LoginField kUserField{31, 30, 61};
constexpr LoginField kPasswordField{62, 30, 92};
constexpr LoginField kProcessField{93, 30, 123};
constexpr LoginField kApplicationField{140, 30, 170};
constexpr LoginField kServerField{171, 30, 201};
constexpr LoginField kProgramField{462, 10, 472};
constexpr LoginField kLanguageField{480, 30, 510};
constexpr LoginField kCharsetField{525, 30, 555};
constexpr LoginField kPacketSizeField{557, 6, 563};

// Bytes 124 to 129: byte order of 2-byte and 4-byte integers, character,
// floating-point and date representation, and a 1.
constexpr uint16_t REPRESENTATION_AT = 124;
constexpr uint8_t kRepresentation[] = {3, 1, 6, 10, 9, 1};
// Remote-password block: server name length (0), password length, the
// password, and the length of the block.
constexpr uint16_t REMOTE_PASSWORD_LENGTH_AT = 203;
constexpr uint16_t REMOTE_PASSWORD_AT = 204;
constexpr uint16_t REMOTE_BLOCK_LENGTH_AT = 457;
constexpr uint16_t TDS_VERSION_AT = 458;
constexpr uint16_t PROGRAM_VERSION_AT = 473;
constexpr uint16_t FLOAT4_AT = 478;
constexpr uint16_t DATE4_AT = 479;
constexpr uint16_t LANGUAGE_NOTICE_AT = 511;
constexpr uint16_t SECURITY_AT = 514;
constexpr uint16_t HA_AT = 516;
constexpr uint16_t HA_ID_AT = 517;

constexpr uint8_t FLOAT4_REPRESENTATION = 13;
constexpr uint8_t DATE4_REPRESENTATION = 17;

// TDS version bytes by requested version; any other value sends 4.6.0.0.
struct VersionBytes {
    int32_t version;
    uint8_t bytes[4];
};
constexpr VersionBytes kVersions[] = {
    {5100, {5, 1, 0, 0}},
    {5000, {5, 0, 0, 0}},
    {4950, {4, 9, 5, 0}},
};
constexpr uint8_t kOtherVersion[4] = {4, 6, 0, 0};

constexpr char PROGRAM_NAME[] = "HALVORNSEN";
constexpr char PROGRAM_NAME_4X[] = "OLEDB";

// Server messages the login reads by number.
enum : int32_t {
    MSG_DEFAULT_LANGUAGE_KEPT = 4017,
    MSG_PACKET_SIZE_TOO_LARGE = 4024,
    MSG_DATABASE_CHANGED = 5701,
    MSG_LANGUAGE_CHANGED = 5703,
};

// LOGINACK status values.
enum : uint8_t {
    LOGINACK_REFUSED = 6,
    LOGINACK_NEGOTIATE = 7,
    LOGINACK_SECURITY_MASK = 0x7F,
};

// DONE statuses that end a login answer successfully.
constexpr uint16_t kLoginDoneSuccess[] = {0x00, 0x01, 0x04, 0x08, 0x10, 0x20, 0x40};

// The security-session exchange: MSG id 11 with parameters, its format of
// five parameters, and the mechanism identifier 1.3.6.1.4.1.897.4.6.6.
constexpr uint16_t SECURITY_MSG_ID = 11;
constexpr uint8_t kSecurityFormat[] = {
    0x05, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, TDS_INTN, 0x04, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, TDS_INTN, 0x04, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, TDS_VARBINARY, 0xFF, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, TDS_LONGBINARY, 0xFF, 0xFF, 0xFF, 0x7F, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, TDS_INTN, 0x04, 0x00,
};
constexpr uint8_t kSecurityMechanism[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04,
                                          0x01, 0x87, 0x01, 0x04, 0x06, 0x06};
constexpr uint32_t SECURITY_FIRST_VALUE = 50;

// Largest PARAMS row of a security login answer that is read.
constexpr uint32_t SECURITY_PARAMS_MAX = 64u * 1024u;

std::atomic<TDSSecurityFactory> g_securityFactory{nullptr};

// Puts a text, cut to the field's width, and its length byte.
void putText(uint8_t* record, const LoginField& f, const char* text)
{
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > f.width)
        n = f.width;
    if (n != 0)
        std::memcpy(record + f.at, text, n);
    record[f.lengthAt] = static_cast<uint8_t>(n);
}

const uint8_t* versionBytes(int32_t version)
{
    for (const VersionBytes& v : kVersions)
        if (v.version == version)
            return v.bytes;
    return kOtherVersion;
}

bool isForm4x(int32_t version)
{
    return version == 4000 || version == 4200;
}

const char* addressAt(VoArrayPVoid& list, uint32_t index)
{
    return index < list.count() ? static_cast<const char*>(list.at(index)) : nullptr;
}

// A token whose buffer is the wire bytes themselves (no header of its own).
TDSToken* rawToken(const uint8_t* bytes, uint32_t length, uint8_t packetType)
{
    auto* t = new TDSToken();
    if (t == nullptr)
        return nullptr;
    if (t->setBodyLength(length) != 0) {
        delete t;
        return nullptr;
    }
    std::memcpy(t->bodyStart(), bytes, length);
    t->setPacketType(packetType);
    return t;
}

// Sends a token and answers 0, or the negative result of the send.
int sendOne(TDSCommunication& comm, TDSToken* token)
{
    int rc = comm.sendToken(token);
    return rc < 0 ? rc : 0;
}

void releaseToken(TDSToken*& token)
{
    if (token != nullptr) {
        token->setHeld(0);
        token->release();
        token = nullptr;
    }
}

// How one login attempt ended.
enum class Outcome {
    Success,
    Failed,
    RetrySmaller, // the server asked for smaller packets: again on the same address
};

// One login attempt on the current address: steps from opening the socket to
// the end of the login answer.
class LoginAttempt : public VoObject {
public:
    LoginAttempt(TDSClientAPI& session, int useFailoverList, bool utf8)
        : m_s(session), m_comm(session.communication()), m_useFailover(useFailoverList),
          m_utf8(utf8)
    {
    }
    ~LoginAttempt() override { releaseNegotiation(); }

    Outcome run();

private:
    int sendLogin();
    int runSecurityExchange();
    Outcome readAnswer();
    TDSMSGToken* negotiation() const { return dynamic_cast<TDSMSGToken*>(m_s.negotiationMessage); }
    int readParams(TDSToken* params);
    int readSecurityParams(TDSToken* params);
    int handleMessage(TDSToken* token);
    int handleLoginAck(TDSToken* token);
    int answerNegotiation();
    bool answerEnded() const;
    void releaseNegotiation();
    Outcome fail();

    TDSClientAPI& m_s;
    TDSCommunication& m_comm;
    int m_useFailover;
    bool m_utf8;
    bool m_security = false;
    bool m_accepted = false;      // a LOGINACK accepted the login
    bool m_refused = false;       // a LOGINACK refused it
    bool m_negotiate = false;     // the LOGINACK announced a negotiation
    bool m_retrySmaller = false;  // the server asked for a smaller default packet size
    bool m_languageKept = false;  // message 4017 arrived
    bool m_drained = false;       // the rest of the answer needs no draining
    bool m_awaitingAnswer = true; // the next token starts a new answer message
    int m_negotiations = 0;
};

Outcome LoginAttempt::fail()
{
    if (!m_drained && m_comm.socket() != nullptr)
        m_comm.skipToEndOfMessage();
    m_comm.setLoginSplitMode(0);
    m_comm.closeSocket();
    m_s.state &= ~TDS_STATE_LOGGED_IN;
    m_s.setServerCapability(nullptr);
    releaseNegotiation();
    return Outcome::Failed;
}

// The negotiation message goes with the PARAMFMT and PARAMS it holds.
void LoginAttempt::releaseNegotiation()
{
    if (TDSMSGToken* msg = negotiation()) {
        for (TDSToken* t : {msg->paramFormat(), msg->paramData()})
            if (t != nullptr)
                t->setHeld(0);
        msg->clear();
    }
    releaseToken(m_s.negotiationMessage);
}

Outcome LoginAttempt::run()
{
    uint32_t startTime = 0;
    if (m_comm.openSocket(&startTime, m_useFailover) != 0) {
        m_drained = true;
        return fail();
    }
    BaseSocket* holder = m_comm.socketHolder();
    holder->setPhase(BASE_SOCK_PHASE_LOGIN);
    BaseSocketOwner* owner = m_s.connection();
    if (owner != nullptr && (owner->connectionFlags() & BASE_CONN_LOGIN_TIMEOUT) != 0)
        m_comm.socket()->setReadTimeout(owner->loginTimeoutSeconds(), 0);

    int rc = sendLogin();
    m_comm.setLoginSplitMode(0);
    Outcome outcome = Outcome::Failed;
    if (rc == 0) {
        outcome = readAnswer();
    } else {
        m_drained = true; // nothing was answered yet
    }
    holder = m_comm.socketHolder();
    if (holder != nullptr) {
        holder->setPhase(BASE_SOCK_PHASE_NONE);
        if (m_comm.socket() != nullptr)
            m_comm.socket()->setReadTimeout(0, 0);
    }
    if (outcome == Outcome::Success) {
        releaseNegotiation();
        return outcome;
    }
    Outcome failed = fail();
    return outcome == Outcome::RetrySmaller ? outcome : failed;
}

// Writes the login record and the capability token, and with a security
// session the security exchange. 0 or a failure.
int LoginAttempt::sendLogin()
{
    TDSToken* record = nullptr;
    int rc = tdsBuildLoginRecord(m_s, m_s.requestedTdsVersion, &record, m_useFailover);
    if (rc != 0)
        return -1;
    m_s.loginRecordBuilt = 1;
    m_security = m_s.securitySession != 0 && !isForm4x(m_s.requestedTdsVersion);
    const int32_t savedSetting = m_s.packetSizeSetting;
    if (m_security)
        m_s.packetSizeSetting = 1; // 512-byte packets for the rest of the login
    rc = m_comm.writeToken(record);
    if (record != nullptr)
        record->release();
    if (rc == 0) {
        uint8_t request[TDS_CAPABILITY_BITMAP_SIZE];
        std::memcpy(request, tdsLoginRequestBitmap, sizeof request);
        if (m_s.packetSizeSetting == 0)
            request[TDS_CAP_SMALL_PACKET_BYTE] |= TDS_CAP_SMALL_PACKET_FLAG;
        TDSToken* capability = nullptr;
        rc = tdsBuildCapabilityToken(m_s, request, m_utf8 ? tdsLoginResponseBitmap : nullptr,
                                     &capability);
        if (rc == 0) {
            if (!m_security)
                capability->setSendFlags(TDS_STATUS_EOM);
            rc = sendOne(m_comm, capability);
        }
    }
    if (rc == 0 && m_security)
        rc = runSecurityExchange();
    m_s.packetSizeSetting = savedSetting;
    return rc == 0 ? 0 : -1;
}

int LoginAttempt::runSecurityExchange()
{
    const char* principal = m_s.servicePrincipalName;
    if (principal == nullptr || principal[0] == '\0') {
        m_s.postError(TDS_ERR_NO_PRINCIPAL, 0, nullptr, 0);
        return -1;
    }
    TDSSecurityFactory factory = g_securityFactory.load();
    TDSSecurityServices* services = factory != nullptr ? factory(m_s.securityLibraryName) : nullptr;
    if (services == nullptr) {
        m_s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    int rc = -1;
    auto* token = static_cast<uint8_t*>(ramAlloc(TDS_SECURITY_TOKEN_MAX));
    uint32_t length = 0;
    int continueNeeded = 0;
    if (token != nullptr && services->setTarget(principal) == 0 &&
        services->nextToken(nullptr, 0, token, TDS_SECURITY_TOKEN_MAX, &length, &continueNeeded) == 0 &&
        length <= TDS_SECURITY_TOKEN_MAX)
        rc = tdsExchangeSecuritySession(m_s, services, token, length, TDS_PKT_LOGIN);
    if (token != nullptr) {
        std::memset(token, 0, TDS_SECURITY_TOKEN_MAX);
        ramFree(token);
    }
    delete services;
    return rc;
}

// The answer message was read to its end: a DONE should have ended it.
bool LoginAttempt::answerEnded() const
{
    return m_comm.packetLength() != 0 && (m_comm.currentPacketStatus() & TDS_STATUS_EOM) != 0 &&
           m_comm.readPosition() >= m_comm.payloadPresent();
}

// Step through the login answer token by token until its DONE.
Outcome LoginAttempt::readAnswer()
{
    for (;;) {
        // An answer without its DONE must not wait for a message that the
        // server will never send.
        if (!m_awaitingAnswer && answerEnded()) {
            m_s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(-1);
            m_drained = true;
            return Outcome::Failed;
        }
        TDSToken* t = nullptr;
        if (m_comm.readToken(TDS_TIMEOUT_DEFAULT, t, nullptr) != 0 || t == nullptr)
            return Outcome::Failed;
        m_awaitingAnswer = false;
        int rc = 0;
        switch (t->tokenByte()) {
        case TDS_TOKEN_MSG:
            releaseNegotiation();
            m_s.negotiationMessage = t;
            break;
        case TDS_TOKEN_PARAMFMT:
            if (TDSMSGToken* msg = negotiation())
                msg->setParamFormat(t);
            else
                t->release();
            break;
        case TDS_TOKEN_PARAMS:
            rc = m_security ? readSecurityParams(t) : readParams(t);
            if (TDSMSGToken* msg = negotiation())
                msg->setParamData(t);
            else
                t->release();
            break;
        case TDS_TOKEN_EED:
        case TDS_TOKEN_ERROR:
        case TDS_TOKEN_INFO:
            rc = handleMessage(t);
            break;
        case TDS_TOKEN_LOGINACK:
            rc = handleLoginAck(t);
            break;
        case TDS_TOKEN_CAPABILITY:
            m_s.setServerCapability(t);
            break;
        case TDS_TOKEN_ENVCHANGE:
            rc = m_s.handleEnvChange(t);
            t->release();
            if (rc != 0) {
                m_comm.skipToEndOfMessage();
                m_drained = true;
                return Outcome::Failed;
            }
            break;
        case TDS_TOKEN_EVENTNOTICE:
            t->release();
            break;
        case TDS_TOKEN_DONE: {
            auto* done = dynamic_cast<TDSDoneToken*>(t);
            const bool ok = done != nullptr && done->body() != nullptr;
            const uint16_t status = ok ? done->status() : 0;
            t->release();
            if (!ok)
                return Outcome::Failed;
            if ((status & TDS_DONE_ERROR) != 0) {
                // The rest of a refused answer is not read.
                m_drained = true;
                if (m_retrySmaller && m_s.packetSizeSetting > 1) {
                    --m_s.packetSizeSetting;
                    return Outcome::RetrySmaller;
                }
                return m_languageKept && m_accepted && !m_refused ? Outcome::Success : Outcome::Failed;
            }
            bool success = false;
            for (uint16_t s : kLoginDoneSuccess)
                success = success || status == s;
            if (success)
                m_s.failoverState &= ~TDS_FAILOVER_SIZE_BY_DEFAULT;
            if (m_negotiate) {
                m_negotiate = false;
                if (answerNegotiation() != 0)
                    return Outcome::Failed;
                m_awaitingAnswer = true;
                break;
            }
            // Only an accepted LOGINACK logs in, whatever the DONE says.
            return success && m_accepted && !m_refused ? Outcome::Success : Outcome::Failed;
        }
        default:
            t->release();
            return Outcome::Failed;
        }
        if (rc != 0)
            return Outcome::Failed;
    }
}

// The PARAMS row of a login answer without a security session: one length
// byte and that many bytes, which are also the HA session id (at most its 6
// bytes are kept).
int LoginAttempt::readParams(TDSToken* params)
{
    const bool outer = m_comm.withinItem();
    m_comm.setWithinItem(true);
    uint8_t length = 0;
    uint32_t got = 0;
    int rc = m_comm.readBytes(TDS_TIMEOUT_DEFAULT, 1, &length, &got, nullptr);
    if (rc == 0 && got != 1)
        rc = -1;
    if (rc == 0 && params->setBodyLength(1u + length) != 0)
        rc = -2;
    if (rc == 0) {
        uint8_t* body = params->bodyStart();
        body[0] = length;
        rc = m_comm.readBytes(TDS_TIMEOUT_DEFAULT, length, body + 1, &got, nullptr);
        if (rc == 0 && got != length)
            rc = -1;
        if (rc == 0) {
            std::memset(m_s.haSessionId, 0, sizeof m_s.haSessionId);
            std::size_t keep = length < sizeof m_s.haSessionId ? length : sizeof m_s.haSessionId;
            std::memcpy(m_s.haSessionId, body + 1, keep);
            params->setBodyStart();
        }
    }
    m_comm.setWithinItem(outer);
    if (rc == -1)
        m_s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(TDS_TOKEN_PARAMS);
    return rc;
}

// Reads count bytes of the reply into a growing buffer. 0, -1 or -2.
int readInto(TDSCommunication& comm, uint8_t*& buffer, uint32_t& used, uint32_t& capacity,
             uint32_t count)
{
    if (count > SECURITY_PARAMS_MAX - used)
        return -1;
    if (used + count > capacity) {
        uint32_t grown = capacity != 0 ? capacity : 64;
        while (grown < used + count)
            grown *= 2;
        auto* p = static_cast<uint8_t*>(ramAlloc(grown));
        if (p == nullptr)
            return -2;
        if (used != 0)
            std::memcpy(p, buffer, used);
        ramFree(buffer);
        buffer = p;
        capacity = grown;
    }
    uint32_t got = 0;
    int rc = comm.readBytes(TDS_TIMEOUT_DEFAULT, count, buffer + used, &got, nullptr);
    if (rc != 0)
        return rc;
    if (got != count)
        return -1;
    used += count;
    return 0;
}

// The PARAMS row of a security login answer: one value per column of the
// PARAMFMT before it, each read by its datatype's length class.
int LoginAttempt::readSecurityParams(TDSToken* params)
{
    TDSMSGToken* msg = negotiation();
    auto* format = dynamic_cast<TDSDataFmtToken*>(msg != nullptr ? msg->paramFormat() : nullptr);
    if (format == nullptr) {
        m_s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    uint8_t* row = nullptr;
    uint32_t used = 0;
    uint32_t capacity = 0;
    int rc = 0;
    const bool outer = m_comm.withinItem();
    m_comm.setWithinItem(true);
    const uint32_t columns = format->getColumnCount();
    for (uint32_t i = 0; rc == 0 && i < columns; ++i) {
        const TDSColumnFormat* column = format->column(i);
        const uint8_t type = column != nullptr && column->datatype != nullptr ? *column->datatype : 0;
        uint32_t prefix = 0;
        uint32_t valueLength = 0;
        switch (tdsFormatClass(type)) {
        case TDS_FMT_FIXED:
            valueLength = static_cast<uint32_t>(tdsFixedTypeLength(type));
            break;
        case TDS_FMT_VAR1:
        case TDS_FMT_DECIMAL:
            prefix = 1;
            break;
        case TDS_FMT_LONG:
            prefix = 4;
            break;
        default:
            rc = -1; // text and image values carry more than a length
            break;
        }
        if (rc == 0 && prefix != 0) {
            const uint32_t at = used;
            rc = readInto(m_comm, row, used, capacity, prefix);
            if (rc == 0)
                valueLength = prefix == 4 ? tdsGetInt4(row + at) : row[at];
        }
        if (rc == 0)
            rc = readInto(m_comm, row, used, capacity, valueLength);
    }
    m_comm.setWithinItem(outer);
    if (rc == 0 && params->setBodyLength(used) != 0)
        rc = -2;
    if (rc == 0) {
        if (used != 0)
            std::memcpy(params->bodyStart(), row, used);
        params->setBodyStart();
    }
    if (row != nullptr) {
        std::memset(row, 0, capacity);
        ramFree(row);
    }
    if (rc == -1)
        m_s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(TDS_TOKEN_PARAMS);
    return rc;
}

// A server message of the login answer: some are dropped or read as signals,
// the others posted with their token.
int LoginAttempt::handleMessage(TDSToken* token)
{
    auto* eed = dynamic_cast<TDSEEDToken*>(token);
    if (eed == nullptr || !eed->parsed()) {
        m_s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(token->tokenByte());
        token->release();
        return -1;
    }
    switch (eed->messageNumber()) {
    case MSG_DATABASE_CHANGED:
    case MSG_LANGUAGE_CHANGED:
        break;
    case MSG_DEFAULT_LANGUAGE_KEPT:
        m_languageKept = true;
        m_s.postError(TDS_ERR_SERVER_MESSAGE, 0, token, 0);
        break;
    case MSG_PACKET_SIZE_TOO_LARGE:
        if ((m_s.failoverState & TDS_FAILOVER_SIZE_BY_DEFAULT) != 0) {
            m_retrySmaller = true;
            break;
        }
        [[fallthrough]];
    default:
        if (!m_retrySmaller)
            m_s.postError(TDS_ERR_SERVER_MESSAGE, 0, token, 0);
        break;
    }
    token->release();
    return 0;
}

int LoginAttempt::handleLoginAck(TDSToken* token)
{
    auto* ack = dynamic_cast<TDSLoginAckToken*>(token);
    const uint8_t* version = ack != nullptr ? ack->tdsVersion() : nullptr;
    const uint8_t* program = ack != nullptr ? ack->programVersion() : nullptr;
    uint8_t status = ack != nullptr ? ack->status() : 0;
    if (version == nullptr || program == nullptr) {
        m_s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(token->tokenByte());
        token->release();
        return -1;
    }
    if (m_security)
        status &= LOGINACK_SECURITY_MASK;
    switch (status) {
    case 0:
    case 1:
    case 5:
    case LOGINACK_NEGOTIATE:
        std::memcpy(m_s.tdsVersion, version, 4);
        std::memcpy(m_s.serverProgramVersion, program, 4);
        m_s.state |= TDS_STATE_LOGGED_IN;
        m_s.markOwnedByThisProcess();
        m_accepted = true;
        if ((m_s.failoverState & TDS_FAILOVER_SIZE_BY_DEFAULT) != 0)
            m_s.savePacketSize(m_s.packetSizeSetting);
        if (status == LOGINACK_NEGOTIATE)
            m_negotiate = true;
        break;
    case LOGINACK_REFUSED:
        m_refused = true;
        if (!m_retrySmaller)
            m_s.postError(TDS_ERR_LOGIN_REFUSED, 0, nullptr, 0);
        break;
    default:
        break; // 2, 3, 4 and above 7 say nothing about the login
    }
    token->release();
    return 0;
}

// The server asked for the encrypted password: answer its challenge.
int answerPasswordChallenge(TDSClientAPI& session, TDSToken* message, TDSToken* format, TDSToken* params)
{
    auto* encryption = new TDSStringEncryption();
    if (encryption == nullptr)
        return -2;
    int rc = tdsEncryptPassword(*encryption, session, message, format, params);
    delete encryption;
    return rc;
}

// The reply to a negotiation the LOGINACK announced: the encrypted password,
// or the negotiation tokens sent back as received and a DONE.
int LoginAttempt::answerNegotiation()
{
    TDSMSGToken* msg = negotiation();
    if (msg == nullptr || ++m_negotiations > TDS_LOGIN_NEGOTIATION_MAX) {
        m_s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    int rc = 0;
    if (m_s.encryptPassword != 0 && m_s.password != nullptr && m_s.password[0] != '\0' &&
        msg->status() == 1 && msg->messageId() == TDS_MSG_ID_ENCRYPTED_PASSWORD) {
        rc = answerPasswordChallenge(m_s, msg, msg->paramFormat(), msg->paramData());
    } else {
        TDSToken* tokens[] = {msg, msg->paramFormat(), msg->paramData()};
        for (TDSToken* t : tokens) {
            if (t == nullptr || rc != 0)
                continue;
            t->setHeld(1);
            rc = sendOne(m_comm, t);
        }
        if (rc == 0) {
            auto* done = new TDSDoneToken(TDS_TOKEN_DONE);
            if (done == nullptr || done->setDone(0, 0, 0) != 0) {
                delete done;
                rc = -2;
            } else {
                done->setSendFlags(TDS_STATUS_EOM);
                rc = sendOne(m_comm, done);
            }
        }
    }
    releaseNegotiation();
    return rc;
}

// Whether the connect's login time-out has run out.
bool connectTimeIsUp(TDSClientAPI& s)
{
    const BaseSocketOwner* owner = s.connection();
    const uint64_t deadline = owner != nullptr ? owner->connectDeadlineMs() : 0;
    return deadline != 0 && baseSocketClockMs() >= deadline;
}

// Moves to the next address after a failed attempt. False when the addresses
// are exhausted (1336 posted when the failover list ran out).
bool nextAddress(TDSClientAPI& s, int& useFailover)
{
    VoArrayPVoid& primary = s.primaryAddresses();
    VoArrayPVoid& failover = s.failoverAddresses();
    if (useFailover == 0) {
        if (s.primaryIndex + 1 < primary.count()) {
            ++s.primaryIndex;
            return true;
        }
        if (failover.count() != 0) {
            useFailover = 1;
            s.failoverState &= ~TDS_FAILOVER_CONNECTED;
            return true;
        }
        return false;
    }
    if (s.failoverIndex + 1 < failover.count()) {
        ++s.failoverIndex;
        return true;
    }
    char host[256];
    tdsAddressHost(addressAt(failover, failover.count() - 1), host, sizeof host);
    s.postError(TDS_ERR_FAILOVER_EXHAUSTED, 0, nullptr, 0)->setNativeErrorText(host);
    return false;
}

void postServerChange(TDSClientAPI& s, const char* address, int announce)
{
    char host[256];
    tdsAddressHost(address, host, sizeof host);
    s.postError(TDS_ERR_OTHER_SERVER, 0, nullptr, announce != 0 ? TDS_KIND_INFO : TDS_KIND_ERROR)
        ->setNativeErrorText(host);
}

} // namespace

// ---------------------------------------------------------------------------

TDSSecurityFactory tdsSetSecurityFactory(TDSSecurityFactory factory)
{
    return g_securityFactory.exchange(factory);
}

std::size_t tdsAddressHost(const char* address, char* out, std::size_t room)
{
    if (out == nullptr || room == 0)
        return 0;
    out[0] = '\0';
    if (address == nullptr)
        return 0;
    const char* begin = address;
    const char* end = nullptr;
    if (address[0] == '\\' && address[1] == '\\') {
        begin = address + 2;
        end = std::strchr(begin, '\\');
    } else {
        end = std::strchr(address, ',');
    }
    if (end == nullptr)
        end = begin + std::strlen(begin);
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    std::size_t n = static_cast<std::size_t>(end - begin);
    if (n > room - 1)
        n = room - 1;
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return n;
}

std::size_t tdsLoginPacketSizeText(int32_t setting, char out[8])
{
    // The buffers are made for packetSizeOfSetting; never ask for more.
    const uint32_t held = TDSCommunication::packetSizeOfSetting(setting);
    uint64_t wanted = 512;
    if (setting < 0)
        wanted = held;
    else if (setting >= 1 && setting <= 511)
        wanted = static_cast<uint64_t>(setting) * 512;
    else if (setting > 511)
        wanted = static_cast<uint64_t>(setting) / 512 * 512;
    if (wanted < 512)
        wanted = 512;
    if (wanted > held)
        wanted = held;
    const std::size_t n = strFormatU64(out, 7, wanted);
    std::size_t length = n > kPacketSizeField.width ? kPacketSizeField.width : n;
    out[length] = '\0';
    return length;
}

int tdsBuildLoginRecord(TDSClientAPI& s, int32_t requestedVersion, TDSToken** out, int useFailoverList)
{
    if (out == nullptr) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_ERR_INVALID;
    }
    *out = nullptr;
    const bool form4x = isForm4x(requestedVersion);
    const bool security = !form4x && s.securitySession != 0;
    if (!security && (s.userName == nullptr || s.userName[0] == '\0')) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    VoArrayPVoid& list = useFailoverList != 0 ? s.failoverAddresses() : s.primaryAddresses();
    const char* address = addressAt(list, useFailoverList != 0 ? s.failoverIndex : s.primaryIndex);
    if (useFailoverList == 0 && address == nullptr)
        return -1;
    // The password travels in the record unless a security session or the
    // encryption handshake carries it; then it must fit its field.
    const bool clearPassword = form4x || (!security && s.encryptPassword == 0);
    const std::size_t passwordLength = s.password != nullptr ? std::strlen(s.password) : 0;
    if (clearPassword && passwordLength > TDS_LOGIN_FIELD_WIDTH) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%u", static_cast<unsigned>(TDS_LOGIN_FIELD_WIDTH));
        s.postError(TDS_ERR_PASSWORD_TOO_LONG, 0, nullptr, 0)->setNativeErrorText(limit);
        return -1;
    }
    if (s.packetSizeSetting < 0) {
        s.packetSizeSetting = 10;
        s.failoverState |= TDS_FAILOVER_SIZE_BY_DEFAULT;
    }
    auto* t = new TDSToken();
    if (t == nullptr)
        return -2;
    const uint32_t size = form4x ? TDS_LOGIN_RECORD_SIZE_4X : TDS_LOGIN_RECORD_SIZE;
    if (t->setBodyLength(size) != 0) {
        delete t;
        return -2;
    }
    t->setPacketType(TDS_PKT_LOGIN);
    t->setSecret();
    uint8_t* r = t->bodyStart();
    std::memset(r, 0, size);

    char text[32];
    putText(r, kHostField, s.hostName);
    putText(r, kUserField, security ? nullptr : s.userName);
    if (clearPassword)
        putText(r, kPasswordField, s.password);
    if (form4x)
        std::snprintf(text, sizeof text, "%08x", static_cast<int>(getpid()));
    else
        text[strFormatU64(text, sizeof text - 1, static_cast<uint64_t>(getpid()))] = '\0';
    putText(r, kProcessField, text);
    std::memcpy(r + REPRESENTATION_AT, kRepresentation, sizeof kRepresentation);
    putText(r, kApplicationField, s.applicationName);
    tdsAddressHost(address, text, sizeof text);
    putText(r, kServerField, text);
    r[FLOAT4_AT] = FLOAT4_REPRESENTATION;
    r[DATE4_AT] = DATE4_REPRESENTATION;
    putText(r, kLanguageField, s.language);
    if (form4x) {
        putText(r, kProgramField, PROGRAM_NAME_4X);
        r[LANGUAGE_NOTICE_AT] = 1;
    } else {
        if (clearPassword && passwordLength != 0) {
            r[REMOTE_PASSWORD_LENGTH_AT] = static_cast<uint8_t>(passwordLength);
            std::memcpy(r + REMOTE_PASSWORD_AT, s.password, passwordLength);
            r[REMOTE_BLOCK_LENGTH_AT] = static_cast<uint8_t>(passwordLength + 2);
        }
        const uint8_t* version = versionBytes(requestedVersion);
        std::memcpy(r + TDS_VERSION_AT, version, 4);
        putText(r, kProgramField, PROGRAM_NAME);
        std::memcpy(r + PROGRAM_VERSION_AT, version, 4);
        r[SECURITY_AT] = security ? TDS_SECURITY_SESSION
                                  : (s.encryptPassword != 0 ? TDS_SECURITY_ENCRYPTED_PASSWORD : 0);
        if (useFailoverList == 0) {
            r[HA_AT] = s.failoverAddresses().count() != 0 ? TDS_HA_FAILOVER_LIST : TDS_HA_NONE;
        } else if (s.loginRecordBuilt == 0) {
            r[HA_AT] = TDS_HA_RESUME_FIRST;
        } else {
            r[HA_AT] = TDS_HA_RESUME;
            std::memcpy(r + HA_ID_AT, s.haSessionId, TDS_HA_SESSION_ID_SIZE);
        }
        putText(r, kCharsetField, s.charset);
        tdsLoginPacketSizeText(s.packetSizeSetting, text);
        putText(r, kPacketSizeField, text);
    }
    *out = t;
    return 0;
}

int tdsExchangeSecuritySession(TDSClientAPI& s, TDSSecurityServices* services, const uint8_t* token,
                               uint32_t length, uint8_t packetType)
{
    if (services == nullptr)
        return -1;
    if (token == nullptr)
        length = 0;
    TDSCommunication& comm = s.communication();
    uint8_t msg[5] = {TDS_TOKEN_MSG, 3, 1};
    tdsPutInt2(msg + 3, SECURITY_MSG_ID);
    uint8_t format[3 + sizeof kSecurityFormat] = {0xEC};
    tdsPutInt2(format + 1, sizeof kSecurityFormat);
    std::memcpy(format + 3, kSecurityFormat, sizeof kSecurityFormat);

    // PARAMS: 50, 1, the mechanism, the security token, 1.
    const uint32_t paramsLength = 1 + 5 + 5 + 1 + sizeof kSecurityMechanism + 4 + length + 5;
    auto* params = static_cast<uint8_t*>(ramAlloc(paramsLength));
    if (params == nullptr)
        return -2;
    uint8_t* p = params;
    *p++ = TDS_TOKEN_PARAMS;
    auto putInt = [&p](uint32_t value) {
        *p++ = 4;
        tdsPutInt4(p, value);
        p += 4;
    };
    putInt(SECURITY_FIRST_VALUE);
    putInt(1);
    *p++ = static_cast<uint8_t>(sizeof kSecurityMechanism);
    std::memcpy(p, kSecurityMechanism, sizeof kSecurityMechanism);
    p += sizeof kSecurityMechanism;
    tdsPutInt4(p, length);
    p += 4;
    if (length != 0)
        std::memcpy(p, token, length);
    p += length;
    putInt(1);

    TDSToken* tokens[3] = {rawToken(msg, sizeof msg, packetType),
                           rawToken(format, sizeof format, packetType),
                           rawToken(params, paramsLength, packetType)};
    std::memset(params, 0, paramsLength);
    ramFree(params);
    int rc = 0;
    for (TDSToken*& t : tokens)
        if (t == nullptr)
            rc = -2;
    if (rc == 0) {
        tokens[2]->setSendFlags(TDS_STATUS_EOM);
        for (TDSToken*& t : tokens) {
            TDSToken* sent = t;
            t = nullptr;
            if (rc == 0)
                rc = sendOne(comm, sent);
            else
                sent->release();
        }
    }
    for (TDSToken* t : tokens)
        if (t != nullptr)
            t->release();
    return rc;
}

int tdsLogout(TDSClientAPI& s)
{
    TDSCommunication& comm = s.communication();
    int rc = s.checkAlive();
    if (rc == 0 && (s.state & TDS_STATE_LOGGED_IN) != 0) {
        comm.skipToEndOfMessage();
        auto* t = new TDSLogoutToken();
        if (t == nullptr || t->setOption(0) != 0) {
            delete t;
            rc = -2;
        } else {
            t->setSendFlags(TDS_STATUS_EOM);
            TDSToken* sent = t;
            if (comm.sendToken(sent) > 0) {
                TDSToken* answer = nullptr;
                if (comm.readToken(TDS_TIMEOUT_DEFAULT, answer, nullptr) == 0 && answer != nullptr)
                    answer->release();
            }
        }
    }
    comm.closeSocket();
    s.state &= ~(TDS_STATE_LOGGED_IN | TDS_STATE_RESULTS_PENDING);
    s.finishCall();
    return rc;
}

int TDSClientAPI::tdsConnect(int announce, int useFailoverList)
{
    if (checkAlive() != 0) {
        finishCall();
        return -1;
    }
    const bool utf8 = charset != nullptr && strcasecmp(charset, "UTF8") == 0;
    m_comm.setReconnectAllowed(0);
    loginRecordBuilt = 0;
    // The cursors of an earlier connection (a reconnect after a failure)
    // are gone with it: the new one's ids are its own.
    heldCursors.clear();
    int useFailover = useFailoverList;
    if (m_failover.count() != 0 && (failoverState & TDS_FAILOVER_CONNECTED) != 0 && useFailover != 0)
        useFailover = 0; // a reconnect starts again on the primary list
    // What the primary's attempts posted goes when the failover server takes
    // the connection after them (the addresses of a failover list report
    // nothing of a failed connect either; 1334 tells where the session is).
    VoErrorList* posted = VoErrorList::current();
    const uint32_t postedBefore = posted != nullptr ? posted->count() : 0;
    const int startList = useFailover;
    int result = -1;
    for (;;) {
        // Each attempt starts on a fresh packet layer sized by the setting;
        // a broken socket of an earlier attempt does not doom the next one.
        state &= ~TDS_STATE_DEAD;
        if (TDSToken* stale = m_comm.pushedBackToken()) {
            m_comm.pushBackToken(nullptr);
            stale->release();
        }
        m_comm.reset();
        if (m_comm.allocateBuffers() != 0)
            break;
        LoginAttempt attempt(*this, useFailover, utf8);
        Outcome outcome = attempt.run();
        if (outcome == Outcome::Success) {
            result = 0;
            break;
        }
        if (outcome == Outcome::RetrySmaller)
            continue;
        // The login time-out bounds the connect over the addresses of a
        // list: once it has run out, none of them is left to try. The
        // high-availability failover server has a time of its own, so a
        // primary that never answers does not leave it untried.
        const int listBefore = useFailover;
        if (connectTimeIsUp(*this)) {
            if (useFailover != 0 || m_failover.count() == 0)
                break;
            useFailover = 1;
            failoverState &= ~TDS_FAILOVER_CONNECTED;
        } else if (!nextAddress(*this, useFailover)) {
            break;
        }
        if (useFailover != listBefore)
            if (BaseSocketOwner* owner = connection())
                owner->restartConnectDeadline();
    }
    tdsStoreServerCapabilityFlags(*this);
    if (result == 0) {
        if (useFailover != startList && posted != nullptr && posted == VoErrorList::current())
            while (posted->count() > postedBefore)
                delete posted->take(postedBefore);
        if (useFailover != 0 && (failoverState & TDS_FAILOVER_CONNECTED) == 0) {
            failoverState |= TDS_FAILOVER_CONNECTED;
            postServerChange(*this, addressAt(m_failover, failoverIndex), announce);
        } else if (useFailover == 0 && (failoverState & TDS_FAILOVER_CONNECTED) != 0) {
            failoverState &= ~TDS_FAILOVER_CONNECTED;
            postServerChange(*this, addressAt(m_primary, primaryIndex), announce);
        }
        if (announce == 0)
            onConnectionDead();
    } else {
        state &= ~TDS_STATE_DEAD;
    }
    m_comm.setReconnectAllowed(1);
    finishCall();
    return result;
}
