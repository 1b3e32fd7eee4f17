// The token side of the packet layer: free pools of token objects, the
// length field of each token byte, and reading the next token of a reply.
#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"

#include "vo/os/VoProcess.h"

#include <atomic>
#include <mutex>
#include <new>
#include <typeinfo>

namespace {

bool isRowByte(uint8_t b)
{
    return b == TDS_TOKEN_PARAMS || b == TDS_TOKEN_ROW || b == TDS_TOKEN_KEY;
}

// The row format bytes (ROWFMT2, ROWFMT).
bool isRowFormatByte(uint8_t b)
{
    return b == 0x61 || b == 0xEE;
}

// The shelf: tokens wait there cleared, owned by no packet layer. Its lock
// is taken only when a packet layer resets or finds its own pool empty.
constexpr uint32_t kShelfDepth = 8;
constexpr uint32_t kShelfBufferMax = 4096;

struct Shelf {
    std::mutex lock;
    TDSToken* tokens[TDS_CLASS_COUNT][kShelfDepth] = {};
    // Changed under the lock; read without it to pass an empty class by.
    std::atomic<uint32_t> count[TDS_CLASS_COUNT] = {};
};

// Never destroyed: packet layers may reset while the process ends.
// The type each class's tokens are built with: only such an object goes on
// the shelf (a token made elsewhere and given a class keeps out).
std::atomic<const std::type_info*> g_builtType[TDS_CLASS_COUNT] = {};

// In the child of a fork the lock is made anew: another thread of the
// parent may have held it. What the shelf holds stays usable there (a
// token taken at the fork leaves at most an empty place, passed by).
void renewShelfLockInChild();

Shelf& shelf()
{
    static Shelf* s = [] {
        auto* made = new Shelf;
        voOnForkChild(renewShelfLockInChild);
        return made;
    }();
    return *s;
}

void renewShelfLockInChild()
{
    new (&shelf().lock) std::mutex();
}

TDSToken* takeShelved(uint32_t classIndex)
{
    Shelf& s = shelf();
    if (s.count[classIndex].load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(s.lock);
    const uint32_t n = s.count[classIndex].load(std::memory_order_relaxed);
    if (n == 0)
        return nullptr;
    TDSToken* t = s.tokens[classIndex][n - 1];
    s.tokens[classIndex][n - 1] = nullptr;
    s.count[classIndex].store(n - 1, std::memory_order_relaxed);
    return t;
}

} // namespace

namespace {

// Whether a token may wait on the shelf at all: of a class, holding no
// secret, of a modest buffer and of the type its class is built with.
bool shelvable(uint32_t classIndex, TDSToken* token)
{
    if (token == nullptr || classIndex == TDS_CLASS_NONE || classIndex >= TDS_CLASS_COUNT || token->secret() ||
        token->capacity() > kShelfBufferMax)
        return false;
    const std::type_info* built = g_builtType[classIndex].load(std::memory_order_acquire);
    return built != nullptr && *built == typeid(*token);
}

// Puts a shelvable token on the shelf, whose lock the caller holds; false
// when its class's places are full.
bool shelveLocked(Shelf& s, uint32_t classIndex, TDSToken* token)
{
    const uint32_t n = s.count[classIndex].load(std::memory_order_relaxed);
    if (n >= kShelfDepth)
        return false;
    token->setOwner(nullptr, classIndex);
    s.tokens[classIndex][n] = token;
    s.count[classIndex].store(n + 1, std::memory_order_relaxed);
    return true;
}

} // namespace

bool TDSCommunication::shelveToken(uint32_t classIndex, TDSToken* token)
{
    if (!shelvable(classIndex, token))
        return false;
    Shelf& s = shelf();
    std::lock_guard<std::mutex> hold(s.lock);
    return shelveLocked(s, classIndex, token);
}

void TDSCommunication::shelvePools()
{
    // One hold of the shelf's lock for every pooled token of the packet
    // layer; what does not go on it is deleted after the lock is left.
    // Empty pools take no lock.
    uint32_t pooled = 0;
    for (uint32_t c = 0; c < TDS_CLASS_COUNT; ++c)
        pooled |= m_poolCount[c];
    if (pooled == 0)
        return;
    {
        Shelf& s = shelf();
        std::lock_guard<std::mutex> hold(s.lock);
        for (uint32_t c = 0; c < TDS_CLASS_COUNT; ++c) {
            for (uint32_t i = m_poolCount[c]; i > 0; --i) {
                TDSToken*& slot = m_pools[c][i - 1];
                if (shelvable(c, slot) && shelveLocked(s, c, slot))
                    slot = nullptr;
            }
        }
    }
    for (uint32_t c = 0; c < TDS_CLASS_COUNT; ++c) {
        while (m_poolCount[c] > 0) {
            TDSToken* t = m_pools[c][--m_poolCount[c]];
            m_pools[c][m_poolCount[c]] = nullptr;
            delete t;
        }
    }
}

uint32_t TDSCommunication::shelvedTokens(uint32_t classIndex)
{
    if (classIndex >= TDS_CLASS_COUNT)
        return 0;
    Shelf& s = shelf();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.count[classIndex].load(std::memory_order_relaxed);
}

TDSToken* TDSCommunication::createToken(uint32_t classIndex, uint8_t tokenByte)
{
    if (classIndex == TDS_CLASS_NONE || classIndex >= TDS_CLASS_COUNT)
        return nullptr;
    if (m_poolCount[classIndex] > 0) {
        uint32_t top = --m_poolCount[classIndex];
        TDSToken* t = m_pools[classIndex][top];
        m_pools[classIndex][top] = nullptr;
        t->reinit();
        return t;
    }
    TDSToken* t = takeShelved(classIndex);
    if (t != nullptr) {
        t->setOwner(this, classIndex);
        t->reinit();
        return t;
    }
    t = tdsNewToken(classIndex, tokenByte);
    if (t != nullptr) {
        t->setOwner(this, classIndex);
        if (g_builtType[classIndex].load(std::memory_order_relaxed) == nullptr)
            g_builtType[classIndex].store(&typeid(*t), std::memory_order_release);
    }
    return t;
}

void TDSCommunication::putToken(uint32_t classIndex, TDSToken* token)
{
    if (token == nullptr)
        return;
    if (classIndex != TDS_CLASS_NONE && classIndex < TDS_CLASS_COUNT &&
        m_poolCount[classIndex] < TDS_POOL_DEPTH) {
        token->clear();
        m_pools[classIndex][m_poolCount[classIndex]++] = token;
        return;
    }
    delete token;
}

void TDSCommunication::returnTokenToPool(TDSCommunication* owner, uint32_t classIndex, TDSToken* token)
{
    if (owner != nullptr)
        owner->putToken(classIndex, token);
    else
        delete token;
}

void TDSCommunication::postMalformed(int32_t native)
{
    if (m_session != nullptr)
        m_session->postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(native);
}

int TDSCommunication::readLengthField(uint8_t tokenByte, uint32_t timeoutCode, uint32_t* length,
                                      TDSCommandBase* command)
{
    *length = 0;
    TDSLengthKind kind = tdsLengthKind(tokenByte);
    if (kind == TDS_LEN_FIXED) {
        *length = tdsFixedTokenLength(tokenByte);
        return 0;
    }
    if (kind == TDS_LEN_ROW)
        return 0;
    if (kind == TDS_LEN_ERROR)
        return -1;
    uint32_t width = static_cast<uint32_t>(tdsLengthFieldWidth(tokenByte));
    uint8_t raw[4] = {};
    uint32_t got = 0;
    int rc = readBytes(timeoutCode, width, raw, &got, command);
    if (rc != 0)
        return rc;
    if (got < width) {
        postMalformed(tokenByte);
        return -1;
    }
    *length = tdsGetInt4(raw);
    return 0;
}

void TDSCommunication::rejectToken(uint32_t classIndex, TDSToken* token, bool pooled)
{
    if (pooled)
        putToken(classIndex, token);
}

int TDSCommunication::readToken(uint32_t timeoutCode, TDSToken*& token, TDSCommandBase* command)
{
    if (m_pushedBack != nullptr) {
        token = m_pushedBack;
        m_pushedBack = nullptr;
        return 0;
    }
    uint8_t b = 0;
    uint32_t got = 0;
    m_atTokenStart = true;
    int rc = readBytes(timeoutCode, 1, &b, &got, command);
    m_atTokenStart = false;
    if (rc != 0)
        return rc;
    if (got == 0) {
        postMalformed(-1); // the reply ended where a token should start
        return -1;
    }
    bool outer = m_withinItem;
    m_withinItem = true;
    rc = readTokenBody(timeoutCode, token, command, b);
    m_withinItem = outer;
    return rc;
}

int TDSCommunication::readTokenBody(uint32_t timeoutCode, TDSToken*& token, TDSCommandBase* command,
                                    uint8_t b)
{
    int rc = 0;
    uint32_t got = 0;
    // The caller's data token is reused only for its own byte: a PARAMS read
    // into a ROW token would put one object into two of the command's slots.
    if (token != nullptr && isRowByte(b) && b == token->tokenByte()) {
        token->setReceivedLayout(b, 1);
        return token->restartRow();
    }
    const uint32_t classIndex = tdsReceiveClassIndex(b);
    const bool pooled = classIndex != TDS_CLASS_NONE;
    TDSToken* t = token;
    if (pooled) {
        t = createToken(classIndex, b);
        if (t == nullptr) {
            skipToEndOfMessage();
            return -2;
        }
    }
    if (!tdsIsAcceptedTokenByte(b) || t == nullptr) {
        rejectToken(classIndex, t, pooled);
        postMalformed(b);
        skipToEndOfMessage();
        return -1;
    }
    // The layout follows the byte read, whatever the object was built with.
    const int width = tdsLengthFieldWidth(b);
    t->setReceivedLayout(b, 1 + width);
    if (b == TDS_TOKEN_ALTROW) {
        uint8_t id[2] = {};
        rc = readBytes(timeoutCode, 2, id, &got, command);
        if (rc == 0 && got < 2) {
            postMalformed(b);
            rc = -1;
        }
        if (rc != 0) {
            rejectToken(classIndex, t, pooled);
            return rc;
        }
        t->setComputeId(tdsGetInt2(id));
    }
    if (tdsLengthKind(b) == TDS_LEN_ROW) {
        t->addRef();
        if (pooled)
            token = t;
        return 0;
    }
    uint32_t length = 0;
    rc = readLengthField(b, timeoutCode, &length, command);
    if (rc == 0 && length > TDS_MAX_TOKEN_BODY) {
        postMalformed(b);
        skipToEndOfMessage();
        rc = -1;
    }
    if (rc == 0)
        rc = t->setBodyLength(length);
    if (rc == 0) {
        // The header holds the length bytes as they came off the wire.
        for (int i = 0; i < width; ++i)
            t->buffer()[1 + i] = static_cast<uint8_t>(length >> (8 * i));
        rc = readBytes(timeoutCode, length, t->bodyStart(), &got, command);
        if (rc == 0 && got < length) {
            postMalformed(b);
            rc = -1;
        }
    }
    // A row format the command holds already, byte for byte (a cursor's
    // every fetch answer brings its format again), is taken as it stands
    // rather than parsed again.
    if (rc == 0 && pooled && command != nullptr && isRowFormatByte(b)) {
        if (TDSToken* same = command->heldFormatLike(t)) {
            rejectToken(classIndex, t, pooled);
            same->addRef();
            token = same;
            return 0;
        }
    }
    if (rc == 0) {
        t->setBodyStart();
        rc = t->parse();
        if (rc == -1 && t->parseFault() != nullptr && m_session != nullptr)
            m_session
                ->postProtocolFault(t->parseFaultCode() != 0 ? t->parseFaultCode() : TDS_ERR_BAD_COLUMN_LENGTH)
                ->setNativeErrorText(t->parseFault());
        else if (rc == -1)
            postMalformed(b);
    }
    if (rc != 0) {
        rejectToken(classIndex, t, pooled);
        if (pooled)
            token = nullptr;
        return rc;
    }
    if ((b == TDS_TOKEN_DONE || b == TDS_TOKEN_DONEPROC) && m_session != nullptr && !endsReplyCleanly(t)) {
        rejectToken(classIndex, t, pooled);
        if (pooled)
            token = nullptr;
        return -1;
    }
    t->addRef();
    if (pooled)
        token = t;
    return 0;
}

bool TDSCommunication::endsReplyCleanly(TDSToken* done)
{
    const uint16_t status = static_cast<TDSDoneToken*>(done)->status();
    const bool acknowledges = (status & TDS_DONE_ATTN) != 0;
    // A completion without the more bit ends the reply: its message ends
    // with it. Bytes behind it would be taken for the answer of the next
    // request. While an attention is out its acknowledgement may follow.
    const bool last = (status & TDS_DONE_MORE) == 0;
    const bool messageGoesOn = m_readPos < m_payloadPresent || (m_curStatus & TDS_STATUS_EOM) == 0;
    const bool strayEnd = last && !acknowledges && !m_ackInMessage && !m_skipping && messageGoesOn;
    // Most completions are neither (more follow, or the message ends with
    // them): only the others ask whether an attention is out.
    if (!acknowledges && !strayEnd)
        return true;
    if (acknowledges && m_ackInMessage)
        return true;
    bool pending = false;
    {
        VoLockGuard guard(m_session->timeoutLock);
        pending = m_session->attentionPending != 0;
    }
    if (pending) {
        m_ackInMessage = m_ackInMessage || acknowledges;
        return true;
    }
    // An acknowledgement of an attention never sent, or a reply's end with
    // more of its message behind it: the bytes answer no request of this
    // session, and what follows cannot be placed.
    m_session->postProtocolFault(TDS_ERR_UNREQUESTED_DATA);
    return false;
}
