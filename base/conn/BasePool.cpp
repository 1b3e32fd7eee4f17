// The driver's connection pool: the pool key, the pooling decisions of the
// connect exports, and the process-wide pool manager with its maintenance
// thread.
#include "base/conn/BaseConnectionCall.h"
#include "base/conn/BasePool.h"
#include "base/conn/BaseStubConnection.h"
#include "base/baseconn.h"
#include "vo/text/VoCrc32.h"
#include "vo/os/VoProcess.h"
#include "vo/profile/VoProfile.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#include <cstring>

namespace {

int decimalUnits(int n, char16_t* out)
{
    char16_t digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < d; ++i)
        out[i] = digits[d - 1 - i];
    return d;
}

char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool sameKeyword(const SQLWCHAR* text, int units, const char16_t* keyword)
{
    int n = 0;
    while (keyword[n] != 0)
        ++n;
    if (n != units)
        return false;
    for (int i = 0; i < n; ++i)
        if (foldAscii(text[i]) != foldAscii(keyword[i]))
            return false;
    return true;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

namespace {

// SHA-256 of a byte string (FIPS 180-4), for pool keys that must not hold
// a password.
class Sha256 {
public:
    void update(const unsigned char* data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            m_block[m_used++] = data[i];
            if (m_used == 64) {
                compress();
                m_used = 0;
            }
        }
        m_bits += static_cast<uint64_t>(n) * 8;
    }
    void finish(unsigned char out[32])
    {
        uint64_t bits = m_bits;
        unsigned char pad = 0x80;
        update(&pad, 1);
        unsigned char zero = 0;
        while (m_used != 56)
            update(&zero, 1);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        update(length, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<unsigned char>(m_h[i] >> (24 - 8 * j));
        std::memset(m_block, 0, sizeof m_block);
    }

private:
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress()
    {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(m_block[4 * i]) << 24 | static_cast<uint32_t>(m_block[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(m_block[4 * i + 2]) << 8 | m_block[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char m_block[64] = {};
    std::size_t m_used = 0;
    uint64_t m_bits = 0;
};

} // namespace

namespace {

// The finished digest as a new 64-unit hexadecimal key; null after posting.
char16_t* hexKey(Sha256& digest)
{
    auto* key = static_cast<char16_t*>(ramAlloc(65 * sizeof(char16_t)));
    if (key == nullptr) {
        if (BaseErrorList* list = BaseErrorList::current())
            list->postError(BASE_ERR_NO_MEMORY);
        unsigned char discard[32];
        digest.finish(discard);
        return nullptr;
    }
    unsigned char hash[32];
    digest.finish(hash);
    static const char16_t hex[] = u"0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        key[2 * i] = hex[hash[i] >> 4];
        key[2 * i + 1] = hex[hash[i] & 0xF];
    }
    key[64] = 0;
    std::memset(hash, 0, sizeof hash);
    return key;
}

void feedField(Sha256& digest, const SQLWCHAR* text, int units)
{
    char16_t prefix[13];
    int n = decimalUnits(units, prefix);
    prefix[n++] = u':';
    digest.update(reinterpret_cast<const unsigned char*>(prefix), static_cast<std::size_t>(n) * 2);
    if (units > 0)
        digest.update(reinterpret_cast<const unsigned char*>(text), static_cast<std::size_t>(units) * 2);
}

} // namespace

// The digest of the three fields, each fed as its length in decimal, ':'
// and its UTF-16 units, so that no choice of texts makes two different
// triples give the same input; the key is the digest in hexadecimal and
// holds no credential in clear.
char16_t* basePoolKey(const SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength, const SQLWCHAR* user,
                      SQLSMALLINT userLength, const SQLWCHAR* password, SQLSMALLINT passwordLength)
{
    Sha256 digest;
    feedField(digest, dataSource, baseTextUnits(dataSource, dataSourceLength));
    feedField(digest, user, baseTextUnits(user, userLength));
    feedField(digest, password, baseTextUnits(password, passwordLength));
    return hexKey(digest);
}

// A connection string is fed after the marker "S" so that it can never
// give the input of a three-field key (which begins with a digit).
char16_t* basePoolKeyOfString(const SQLWCHAR* text, int units)
{
    Sha256 digest;
    const char16_t marker = u'S';
    digest.update(reinterpret_cast<const unsigned char*>(&marker), 2);
    feedField(digest, text, text != nullptr && units > 0 ? units : 0);
    return hexKey(digest);
}

bool baseConnectStringValue(const SQLWCHAR* text, int units, const char16_t* keyword, const SQLWCHAR** value,
                            int* valueUnits)
{
    int i = 0;
    while (i < units) {
        while (i < units && (isBlank(text[i]) || text[i] == u';'))
            ++i;
        int keyStart = i;
        while (i < units && text[i] != u'=' && text[i] != u';')
            ++i;
        int keyEnd = i;
        while (keyEnd > keyStart && isBlank(text[keyEnd - 1]))
            --keyEnd;
        if (i >= units || text[i] != u'=')
            continue;
        ++i;
        while (i < units && isBlank(text[i]))
            ++i;
        int valueStart = i;
        int valueEnd;
        if (i < units && text[i] == u'{') {
            valueStart = ++i;
            // A closing brace is doubled inside a braced value.
            while (i < units && !(text[i] == u'}' && (i + 1 >= units || text[i + 1] != u'}')))
                i += text[i] == u'}' ? 2 : 1;
            valueEnd = i < units ? i : units;
            if (i < units)
                ++i;
            while (i < units && text[i] != u';')
                ++i;
        } else {
            while (i < units && text[i] != u';')
                ++i;
            valueEnd = i;
            while (valueEnd > valueStart && isBlank(text[valueEnd - 1]))
                --valueEnd;
        }
        if (sameKeyword(text + keyStart, keyEnd - keyStart, keyword)) {
            *value = text + valueStart;
            *valueUnits = valueEnd - valueStart;
            return true;
        }
    }
    return false;
}

// The "Pooling" key of the data source's section, read into a 9-unit
// buffer like every short profile value.
bool baseDataSourcePools(const SQLWCHAR* dataSource, SQLSMALLINT length)
{
    int n = baseTextUnits(dataSource, length);
    if (n <= 0 || n > 255)
        return false;
    char16_t name[256];
    std::memcpy(name, dataSource, static_cast<std::size_t>(n) * sizeof(char16_t));
    name[n] = 0;
    char16_t value[9] = {};
    voGetPrivateProfileStringW(name, u"Pooling", u"0", value, 9, u"ODBC.INI", 0);
    return value[0] == u'1';
}

bool baseDriverConnectPools(const SQLWCHAR* text, int units, SQLUSMALLINT completion)
{
    if (completion != SQL_DRIVER_NOPROMPT || text == nullptr)
        return false;
    const SQLWCHAR* value;
    int n;
    if (baseConnectStringValue(text, units, u"Pooling", &value, &n) ||
        baseConnectStringValue(text, units, u"POOL", &value, &n))
        return !(n == 1 && value[0] == u'0');
    if (baseConnectStringValue(text, units, u"DSN", &value, &n))
        return baseDataSourcePools(value, static_cast<SQLSMALLINT>(n));
    return false;
}


// ---------------------------------------------------------------------------
// Clock.

int64_t BasePoolClock::nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BasePoolClock::sleepMilliseconds(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

BasePoolClock g_realClock;
std::atomic<BasePoolClock*> g_clock{&g_realClock};

BasePoolClock& poolClock()
{
    return *g_clock.load(std::memory_order_acquire);
}

// Communication link failure.
constexpr uint16_t kErrLinkFailure = 27;
// How long shutdown waits for the maintenance thread to acknowledge.
constexpr auto kShutdownBound = std::chrono::seconds(10);

uint32_t keyId(const char16_t* key)
{
    return voCrc32(0, key, 64 * sizeof(char16_t));
}

void markPooled(BaseConnection* c, int32_t poolIndex, int32_t slotIndex)
{
    c->pooledMark = 1;
    c->poolIndex = poolIndex;
    c->slotIndex = slotIndex;
}

void clearPooled(BaseConnection* c)
{
    c->pooledMark = 0;
    c->poolIndex = -1;
    c->slotIndex = -1;
}

} // namespace

void basePoolSetClock(BasePoolClock* c)
{
    g_clock.store(c != nullptr ? c : &g_realClock, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Pool.

BaseConnPool::BaseConnPool(uint32_t reset, int32_t idle, int32_t max, int32_t min)
    : resetOnReuse(reset), idleTimeout(idle), maximum(max), minimum(min)
{
}

BaseConnPool::~BaseConnPool()
{
    delete[] slots;
}

VoStatus BaseConnPool::allocateSlots()
{
    if (maximum < 1)
        return VO_FAIL;
    slots = new (std::nothrow) PoolSlot[static_cast<std::size_t>(maximum)];
    return slots != nullptr ? VO_OK : VO_FAIL;
}

// ---------------------------------------------------------------------------
// Manager.

BaseConnPoolManager::BaseConnPoolManager() = default;

BaseConnPoolManager::~BaseConnPoolManager()
{
    for (int32_t i = 0; i < m_poolCount; ++i)
        delete m_pools[i];
    delete[] m_pools;
}

int BaseConnPoolManager::start(bool withThread)
{
    m_pools = new (std::nothrow) BaseConnPool*[16];
    if (m_pools == nullptr)
        return -1;
    m_poolCapacity = 16;
    if (!withThread)
        return 0;
    m_threadState = 0;
    VoThreadHandle handle = nullptr;
    utlThreadCreate(&BaseConnPoolManager::maintenanceThread, this, &handle);
    if (utlThreadFailed(handle) != 0) {
        m_threadState = 2;
        return -1;
    }
    m_thread = handle;
    return 0;
}

int32_t BaseConnPoolManager::poolCount()
{
    VoLockGuard guard(m_lock);
    return m_poolCount;
}

BaseConnPool* BaseConnPoolManager::poolAt(int32_t index)
{
    VoLockGuard guard(m_lock);
    return index >= 0 && index < m_poolCount ? m_pools[index] : nullptr;
}

// Ids first, keys only on equal ids: two keys with one CRC are two pools.
int32_t BaseConnPoolManager::findPool(const char16_t* key, uint32_t id)
{
    for (int32_t i = 0; i < m_poolCount; ++i)
        if (m_pools[i]->id == id && std::memcmp(m_pools[i]->key, key, 64 * sizeof(char16_t)) == 0)
            return i;
    return -1;
}

int16_t BaseConnPoolManager::getConnection(BaseStubConnection* handle, int32_t* poolIndex, int32_t* slotIndex,
                                           const char16_t* key)
{
    uint32_t id = keyId(key);
    m_lock.enter();
    int32_t pi = findPool(key, id);
    if (pi < 0) {
        m_lock.leave();
        return BASE_POOL_NONE_IDLE;
    }
    *poolIndex = pi;
    BaseConnPool* pool = m_pools[pi];
    // Half-seconds slept in this call, against the wait limit.
    int64_t slept = 0;
    const int64_t limit = static_cast<int64_t>(pool->waitLimit) * 2;
    auto waitFor = [&](uint32_t halves) {
        if (limit != 0 && slept + halves > limit)
            return false;
        m_lock.leave();
        poolClock().sleepMilliseconds(500 * halves);
        m_lock.enter();
        slept += halves;
        return true;
    };
    for (;;) {
        bool timedOut = false;
        while (pool->inUse >= pool->maximum) {
            if (!waitFor(1)) {
                timedOut = true;
                break;
            }
        }
        if (timedOut)
            break;
        // Idle connections first; then an empty slot, or an idle retired
        // one, for a new connect.
        for (int32_t n = 0; n < 2 * pool->maximum; ++n) {
            int32_t i = n % pool->maximum;
            PoolSlot& slot = pool->slots[i];
            if (slot.reserved != 0 || slot.inUse != 0)
                continue;
            bool open = slot.connection != nullptr && slot.close == 0;
            if (open != (n < pool->maximum))
                continue;
            if (!open) {
                // An empty slot, or an idle one retired: the caller connects
                // into it (the retired connection is closed here first).
                BaseConnection* retired = slot.close != 0 ? slot.connection : nullptr;
                if (retired != nullptr) {
                    clearPooled(retired);
                    slot = PoolSlot{};
                    --pool->total;
                }
                slot.reserved = 1;
                *slotIndex = i;
                m_lock.leave();
                if (retired != nullptr)
                    closeConnection(retired);
                return BASE_POOL_NONE_IDLE;
            }
            BaseConnection* c = slot.connection;
            slot.inUse = 1;
            ++pool->inUse;
            if (pool->resetOnReuse != 0) {
                // The reset runs outside the manager lock: the slot is
                // already taken, and the driver's calls may take locks of
                // their own.
                m_lock.leave();
                VoStatus reset;
                {
                    // The reset posts on the handle that asked, in its
                    // environment (an idle connection has neither).
                    c->handle = handle;
                    c->env = handle->env;
                    BaseErrorListScope scope(handle->diagnostics);
                    reset = c->resetForReuse();
                }
                m_lock.enter();
                bool failed = reset != VO_OK || handle->diagnostics.hasErrors();
                if (failed) {
                    c->handle = nullptr;
                    c->env = nullptr;
                }
                if (handle->diagnostics.hasErrorIndex(kErrLinkFailure)) {
                    handle->diagnostics.clear();
                    slot.inUse = 0;
                    slot.close = 1;
                    --pool->inUse;
                    continue;
                }
                if (failed) {
                    if (!handle->diagnostics.hasErrors())
                        handle->diagnostics.postError(BASE_ERR_GENERAL);
                    slot.inUse = 0;
                    slot.close = 1;
                    --pool->inUse;
                    m_lock.leave();
                    return -1;
                }
            }
            // Handing out.
            slot.lastUse = poolClock().nowSeconds();
            handle->attach(c);
            markPooled(c, pi, i);
            int16_t result = 0;
            if (pool->diagnostics.hasOnlyWarnings()) {
                handle->diagnostics.copyAllFrom(pool->diagnostics);
                result = 1;
            }
            m_lock.leave();
            // A connection found dead on its first call is reconnected by
            // failover and the call repeated: the handle keeps a connect
            // string for that (the pool key is a digest and cannot serve).
            VoStringW reconnect;
            reconnect.wipeWhenFreed();
            if (c->connectStringForReuse(reconnect) == VO_OK)
                handle->saveConnectString(VoSubStringW(reconnect.text(), reconnect.length()));
            if (!reconnect.isEmpty())
                std::memset(const_cast<char16_t*>(reconnect.text()), 0, reconnect.length() * sizeof(char16_t));
            c->poolReuseRetry = 1;
            c->poolReuseRequests = c->sessionRequestCount();
            c->failoverMode = 1;
            {
                BaseErrorListScope scope(handle->diagnostics);
                baseRecordEvent(c, BaseBufferedEvent::KIND_CONNECTED, 0, nullptr, nullptr);
                // What this handle set before connecting applies to the
                // connection it now holds.
                handle->applyBufferedAttributes(c, 1, false);
            }
            if (result == 0 && handle->diagnostics.warningCount() != 0)
                result = 1;
            return result;
        }
        // No slot could be taken (all reserved by connects under way): the
        // sleep counts against the wait limit too.
        if (!waitFor(2))
            break;
    }
    handle->diagnostics.clear();
    handle->diagnostics.postError(VO_ERR_TIMED_OUT);
    m_lock.leave();
    return -1;
}

int BaseConnPoolManager::putConnection(BaseStubConnection* handle, int32_t poolIndex, int32_t slotIndex,
                                       const char16_t* key, const BasePoolCredentials& credentials)
{
    BaseConnection* c = handle->currentConnection;
    if (c == nullptr)
        return 1;
    int64_t now = poolClock().nowSeconds();
    m_lock.enter();
    bool made = false;
    if (poolIndex < 0) {
        uint32_t id = keyId(key);
        poolIndex = findPool(key, id);
        if (poolIndex >= 0) {
            // Another connect made the pool meanwhile: any free place.
            BaseConnPool* pool = m_pools[poolIndex];
            slotIndex = -1;
            for (int32_t i = 0; i < pool->maximum && slotIndex < 0; ++i)
                if (pool->slots[i].connection == nullptr && pool->slots[i].reserved == 0)
                    slotIndex = i;
            if (slotIndex < 0) {
                m_lock.leave();
                return 1;
            }
            pool->slots[slotIndex].reserved = 1;
        } else {
            const BaseConnKeywords& kw = c->keywords;
            auto* pool = new BaseConnPool(kw.number(BASE_KW_CONNECTIONRESET) != 0 ? 1u : 0u,
                                          static_cast<int32_t>(kw.number(BASE_KW_LOADBALANCETIMEOUT)),
                                          static_cast<int32_t>(kw.number(BASE_KW_MAXPOOLSIZE)),
                                          static_cast<int32_t>(kw.number(BASE_KW_MINPOOLSIZE)));
            // A MaxPoolSize below 1 leaves no slot: the connection is not pooled.
            if (pool == nullptr || pool->allocateSlots() != VO_OK) {
                delete pool;
                m_lock.leave();
                return 1;
            }
            if (m_poolCount == m_poolCapacity) {
                auto* grown = new (std::nothrow) BaseConnPool*[static_cast<std::size_t>(m_poolCapacity) * 2];
                if (grown == nullptr) {
                    delete pool;
                    m_lock.leave();
                    return 1;
                }
                std::memcpy(grown, m_pools, sizeof(BaseConnPool*) * static_cast<std::size_t>(m_poolCount));
                delete[] m_pools;
                m_pools = grown;
                m_poolCapacity *= 2;
            }
            std::memcpy(pool->key, key, 64 * sizeof(char16_t));
            pool->keyLength = 64;
            pool->id = id;
            pool->waitLimit = c->loginTimeout;
            poolIndex = m_poolCount;
            m_pools[m_poolCount++] = pool;
            slotIndex = 0;
            made = true;
        }
    }
    BaseConnPool* pool = poolIndex < m_poolCount ? m_pools[poolIndex] : nullptr;
    if (pool == nullptr || slotIndex < 0 || slotIndex >= pool->maximum) {
        m_lock.leave();
        return 1;
    }
    PoolSlot& slot = pool->slots[slotIndex];
    slot.connection = c;
    slot.inUse = 1;
    slot.reserved = 0;
    slot.close = 0;
    slot.lastUse = now;
    ++pool->total;
    ++pool->inUse;
    pool->diagnostics.copyAllFrom(handle->diagnostics);
    markPooled(c, poolIndex, slotIndex);
    m_lock.leave();
    if (made && pool->minimum > 1)
        preOpen(handle, poolIndex, credentials);
    return 0;
}

// The connections of MinPoolSize beyond the first, each into a slot
// reserved for it, connected outside the manager lock with a handle of its
// own; one that fails to connect is deleted, never kept.
void BaseConnPoolManager::preOpen(BaseStubConnection* handle, int32_t poolIndex,
                                  const BasePoolCredentials& credentials)
{
    m_lock.enter();
    BaseConnPool* pool = m_pools[poolIndex];
    int32_t last = pool->minimum < pool->maximum ? pool->minimum : pool->maximum;
    for (int32_t i = 1; i < last; ++i)
        if (pool->slots[i].connection == nullptr)
            pool->slots[i].reserved = 1;
    m_lock.leave();
    bool stop = false;
    for (int32_t i = 1; i < last; ++i) {
        BaseConnection* c = nullptr;
        if (!stop && (handle->env->createConnection(&c, 0) != SQL_SUCCESS || c == nullptr)) {
            c = nullptr;
            stop = true;
        }
        SQLRETURN r = SQL_ERROR;
        if (c != nullptr) {
            BaseStubConnection own(nullptr);
            c->handle = &own;
            if (credentials.driverConnect)
                r = baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection* k) {
                    return k->driverConnect(nullptr, credentials.text, credentials.textLength, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT);
                });
            else
                r = baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLCONNECT, [&](BaseConnection* k) {
                    return k->connect(credentials.dataSource, credentials.dataSourceLength, credentials.user,
                                      credentials.userLength, credentials.password, credentials.passwordLength);
                });
            if (!SQL_SUCCEEDED(r)) {
                BaseErrorListScope scope(own.diagnostics);
                delete c;
                c = nullptr;
            } else {
                c->handle = nullptr;
                c->env = nullptr;
            }
        }
        VoLockGuard guard(m_lock);
        PoolSlot& slot = pool->slots[i];
        slot.reserved = 0;
        if (c != nullptr) {
            slot.connection = c;
            slot.inUse = 0;
            slot.close = 0;
            slot.lastUse = poolClock().nowSeconds();
            ++pool->total;
            markPooled(c, poolIndex, i);
        }
    }
}

void BaseConnPoolManager::cancelReservation(int32_t poolIndex, int32_t slotIndex)
{
    VoLockGuard guard(m_lock);
    if (poolIndex < 0 || poolIndex >= m_poolCount || slotIndex < 0 || slotIndex >= m_pools[poolIndex]->maximum)
        return;
    PoolSlot& slot = m_pools[poolIndex]->slots[slotIndex];
    if (slot.connection == nullptr)
        slot.reserved = 0;
}

namespace {

PoolSlot* slotOf(BaseConnPool** pools, int32_t count, const BaseConnection* c, BaseConnPool** pool)
{
    if (c->poolIndex < 0 || c->poolIndex >= count)
        return nullptr;
    BaseConnPool* p = pools[c->poolIndex];
    if (c->slotIndex < 0 || c->slotIndex >= p->maximum || p->slots[c->slotIndex].connection != c)
        return nullptr;
    *pool = p;
    return &p->slots[c->slotIndex];
}

} // namespace

bool BaseConnPoolManager::slotClosing(const BaseConnection* c)
{
    VoLockGuard guard(m_lock);
    BaseConnPool* pool = nullptr;
    PoolSlot* slot = slotOf(m_pools, m_poolCount, c, &pool);
    return slot == nullptr || slot->close != 0;
}

void BaseConnPoolManager::giveBack(BaseStubConnection* handle, BaseConnection* c)
{
    m_lock.enter();
    BaseConnPool* pool = nullptr;
    PoolSlot* slot = slotOf(m_pools, m_poolCount, c, &pool);
    if (slot == nullptr || slot->close != 0) {
        m_lock.leave();
        closePooled(handle, c);
        return;
    }
    slot->inUse = 0;
    slot->reserved = 0;
    slot->lastUse = poolClock().nowSeconds();
    --pool->inUse;
    c->endPoolReuseRetry();
    handle->detach(c);
    // Idle, the connection belongs to the pool alone: the environment it
    // was made in may be freed before it is used again.
    c->handle = nullptr;
    c->env = nullptr;
    m_lock.leave();
}

SQLRETURN BaseConnPoolManager::closePooled(BaseStubConnection* handle, BaseConnection* c)
{
    forget(c);
    // The disconnect that decided to close keeps its diagnostics (why the
    // connection is not pooled) in front of those of the close itself.
    BaseErrorList earlier;
    earlier.moveAllFrom(handle->diagnostics);
    SQLRETURN r = baseDisconnectCall(c);
    BaseErrorList closing;
    closing.moveAllFrom(handle->diagnostics);
    const bool refused = r == SQL_ERROR && closing.hasErrorIndex(BASE_ERR_SEQUENCE);
    handle->diagnostics.moveAllFrom(earlier);
    handle->diagnostics.moveAllFrom(closing);
    if (refused)
        return r;
    handle->detach(c);
    delete c;
    return r;
}

namespace {

// Error index of an open transaction at disconnect (25000).
constexpr uint16_t kIndexTransactionState = 45;

// The disconnect was refused: another thread's call is inside one of the
// connection's statements.
bool refusedForCallsInFlight(SQLRETURN r, const BaseStubConnection* stub)
{
    return r == SQL_ERROR && stub->diagnostics.hasErrorIndex(BASE_ERR_SEQUENCE);
}

// The lock that the calls of c's handle take, held for a scope while the
// disconnect moves the handle's records (another thread's call may clear or
// post on that list meanwhile); none with no connection left.
class HandleListHold {
public:
    explicit HandleListHold(BaseConnection* c)
        : m_lock(c != nullptr ? c->threadModelLock(nullptr) : nullptr), m_held(m_lock != nullptr && m_lock->enter())
    {
    }
    ~HandleListHold()
    {
        if (m_held)
            m_lock->leave();
    }
    HandleListHold(const HandleListHold&) = delete;
    HandleListHold& operator=(const HandleListHold&) = delete;

private:
    VoCriticalSection* m_lock;
    bool m_held;
};

// The handle's list made the records of the disconnects that answered: those
// kept aside, then the last one's when it answered too (any other's go),
// sorted.
void putBackAnswered(BaseStubConnection* stub, BaseErrorList& kept, bool lastAnswers)
{
    HandleListHold hold(stub->currentConnection != nullptr ? stub->currentConnection : stub->firstConnection);
    BaseErrorList& list = stub->diagnostics;
    if (lastAnswers)
        kept.moveAllFrom(list);
    list.VoErrorList::clear();
    list.moveAllFrom(kept);
    list.sort();
}

} // namespace

// The disconnect of the current connection and a refusal (another
// thread's call runs on a connection) answer for SQLDisconnect, a refusal
// before anything else; the disconnects of the handle's other connections
// answer for nothing. Each connection's bracket starts the handle's list
// afresh, so the records of a call that answers are kept aside while
// another connection's call is still to come, and the list ends with the
// records of the calls that answered, in their order.
SQLRETURN baseDisconnectHandle(BaseStubConnection* stub)
{
    BaseConnPoolManager* pool = basePoolManager(false);
    SQLRETURN result = SQL_SUCCESS;
    BaseErrorList kept;
    bool keptAny = false;
    bool lastAnswers = false;
    BaseConnection* c = stub->firstConnection;
    while (c != nullptr) {
        BaseConnection* next = c->nextInHandle;
        const bool current = c == stub->currentConnection;
        SQLRETURN r = SQL_SUCCESS;
        if (c->pooledMark != 0 && pool != nullptr) {
            if (current && !pool->slotClosing(c)) {
                r = baseDisconnectCall(c);
                if (!SQL_SUCCEEDED(r)) {
                    if (!stub->diagnostics.hasErrorIndex(kIndexTransactionState) && !refusedForCallsInFlight(r, stub))
                        pool->closePooled(stub, c);
                } else if (c->autocommit == 0 || c->sessionLost != 0) {
                    pool->closePooled(stub, c);
                } else {
                    pool->giveBack(stub, c);
                }
            } else {
                r = pool->closePooled(stub, c);
            }
        } else {
            r = baseDisconnectCall(c);
            if (!current && !refusedForCallsInFlight(r, stub)) {
                stub->detach(c);
                delete c;
            }
        }
        lastAnswers = current || refusedForCallsInFlight(r, stub);
        if (lastAnswers && result != SQL_ERROR)
            result = r;
        if (lastAnswers && next != nullptr) {
            HandleListHold hold(next);
            kept.moveAllFrom(stub->diagnostics);
            keptAny = true;
        }
        c = next;
    }
    if (keptAny)
        putBackAnswered(stub, kept, lastAnswers);
    return result;
}

void BaseConnPoolManager::forget(BaseConnection* c)
{
    VoLockGuard guard(m_lock);
    BaseConnPool* pool = nullptr;
    PoolSlot* slot = slotOf(m_pools, m_poolCount, c, &pool);
    if (slot != nullptr) {
        if (slot->inUse != 0)
            --pool->inUse;
        --pool->total;
        *slot = PoolSlot{};
    }
    clearPooled(c);
}

int BaseConnPoolManager::retirePool(int32_t poolIndex)
{
    VoLockGuard guard(m_lock);
    if (poolIndex < 0 || poolIndex >= m_poolCount)
        return -1;
    BaseConnPool* pool = m_pools[poolIndex];
    for (int32_t i = 0; i < pool->maximum; ++i)
        if (pool->slots[i].connection != nullptr)
            pool->slots[i].close = 1;
    return 0;
}

int BaseConnPoolManager::retireAllPools()
{
    int32_t n = poolCount();
    for (int32_t i = 0; i < n; ++i)
        if (retirePool(i) != 0)
            return -1;
    return 0;
}

void BaseConnPoolManager::statistics(const BaseConnection* c, SQLINTEGER out[6])
{
    VoLockGuard guard(m_lock);
    out[0] = 1;
    for (int i = 1; i < 6; ++i)
        out[i] = 0;
    BaseConnPool* pool = nullptr;
    if (c->pooledMark == 0 || slotOf(m_pools, m_poolCount, c, &pool) == nullptr)
        return;
    out[1] = pool->total;
    out[2] = pool->inUse;
    out[3] = pool->total - pool->inUse;
    out[4] = pool->minimum;
    out[5] = pool->maximum;
}

int32_t BaseConnPoolManager::maximumOf(const BaseConnection* c)
{
    VoLockGuard guard(m_lock);
    BaseConnPool* pool = nullptr;
    if (c->pooledMark == 0 || slotOf(m_pools, m_poolCount, c, &pool) == nullptr)
        return -1;
    return pool->maximum;
}

// The connection is no longer in any slot: it is disconnected with a
// handle of its own for its diagnostics, then deleted.
void BaseConnPoolManager::closeConnection(BaseConnection* c)
{
    BaseStubConnection own(nullptr);
    clearPooled(c);
    c->handle = &own;
    baseDisconnectCall(c);
    BaseErrorListScope scope(own.diagnostics);
    delete c;
}

void BaseConnPoolManager::sweep(int64_t now)
{
    int32_t pools = poolCount();
    for (int32_t p = 0; p < pools; ++p) {
        m_lock.enter();
        BaseConnPool* pool = m_pools[p];
        for (int32_t i = 0; i < pool->maximum; ++i) {
            PoolSlot& slot = pool->slots[i];
            if (slot.connection == nullptr || slot.inUse != 0 || slot.reserved != 0)
                continue;
            if (slot.close == 0) {
                if (pool->idleTimeout == 0 || now - slot.lastUse <= pool->idleTimeout)
                    continue;
                if (pool->total <= pool->minimum)
                    continue;
            }
            BaseConnection* c = slot.connection;
            slot = PoolSlot{};
            --pool->total;
            m_lock.leave();
            closeConnection(c);
            m_lock.enter();
        }
        m_lock.leave();
    }
}

void BaseConnPoolManager::maintenanceThread(void* manager)
{
    static_cast<BaseConnPoolManager*>(manager)->maintenanceLoop();
}

// Sweeps every maintenance period until shutdown asks it to stop; the wait
// between sweeps ends at once when asked.
void BaseConnPoolManager::maintenanceLoop()
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    while (m_threadState == 0) {
        int64_t began = poolClock().nowSeconds();
        lock.unlock();
        sweep(began);
        lock.lock();
        int64_t took = poolClock().nowSeconds() - began;
        if (took >= maintenancePeriod)
            continue;
        m_stateChanged.wait_for(lock, std::chrono::seconds(maintenancePeriod - took),
                                [this] { return m_threadState != 0; });
    }
    m_threadState = 2;
    m_stateChanged.notify_all();
}

int BaseConnPoolManager::shutdown()
{
    bool stopped = true;
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        if (m_threadState == 0) {
            m_threadState = 1;
            m_stateChanged.notify_all();
            stopped = m_stateChanged.wait_for(lock, kShutdownBound, [this] { return m_threadState == 2; });
        }
    }
    if (m_thread != nullptr) {
        if (stopped) {
            utlThreadJoin(m_thread);
        } else {
            // The thread is stuck in a disconnect past the bound: it is let
            // go rather than waited for without end.
            m_thread->detach();
            delete m_thread;
        }
        m_thread = nullptr;
    }
    VoLockGuard guard(m_lock);
    for (int32_t p = 0; p < m_poolCount; ++p) {
        BaseConnPool* pool = m_pools[p];
        for (int32_t i = 0; i < pool->maximum; ++i) {
            PoolSlot& slot = pool->slots[i];
            BaseConnection* c = slot.connection;
            slot = PoolSlot{};
            if (c == nullptr)
                continue;
            // A connection a handle holds stays the handle's, unpooled.
            if (c->handle != nullptr) {
                clearPooled(c);
                continue;
            }
            m_lock.leave();
            closeConnection(c);
            m_lock.enter();
        }
        delete pool;
    }
    m_poolCount = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// The process-wide manager.

namespace {

std::mutex g_poolLock;
std::atomic<BaseConnPoolManager*> g_manager{nullptr};
std::atomic<bool> g_forkHandlerSet{false};
// The parent's manager as a child of a fork keeps it, untouched.
BaseConnPoolManager* g_parentManager = nullptr;

// In the child of a fork the parent's pool is not the child's: its
// maintenance thread did not come along and its sessions are the parent's
// sockets. The child forgets the manager without touching it (a LOGOUT
// from the child would end the parent's session), so that its exit is
// immediate and a pooled connect of its own starts a pool of its own. The
// lock may have been held by another thread of the parent at the fork.
void forgetPoolInChild()
{
    g_parentManager = g_manager.exchange(nullptr, std::memory_order_relaxed);
    new (&g_poolLock) std::mutex();
}

} // namespace

BaseConnPoolManager* basePoolManager(bool create)
{
    BaseConnPoolManager* m = g_manager.load(std::memory_order_acquire);
    if (m != nullptr || !create)
        return m;
    if (!g_forkHandlerSet.exchange(true))
        voOnForkChild(forgetPoolInChild);
    std::lock_guard<std::mutex> guard(g_poolLock);
    m = g_manager.load(std::memory_order_acquire);
    if (m != nullptr)
        return m;
    m = new BaseConnPoolManager();
    if (m == nullptr)
        return nullptr;
    if (m->start() != 0) {
        m->shutdown();
        delete m;
        return nullptr;
    }
    g_manager.store(m, std::memory_order_release);
    return m;
}

void basePoolShutdown()
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    BaseConnPoolManager* m = g_manager.exchange(nullptr, std::memory_order_acq_rel);
    if (m == nullptr)
        return;
    m->shutdown();
    delete m;
}

int baseTextUnits(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr)
        return 0;
    if (length != SQL_NTS)
        return length < 0 ? 0 : length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}
