// Protocol error records and the session's error and warning lists.
#include "tds/TDSErrorHandler.h"
#include "tds/command/TDSCursor.h"
#include "tds/TDSToken.h"
#include "vo/VoError.h"

#include <cstdio>
#include <cstring>
#include <new>

// Decodes server messages from token bodies, wraps each protocol error in a record, and keeps a
// session's records in two linked lists, errors and warnings. Posting pushes a new record at the
// head of its list, so every list runs newest first and the oldest record is found at the tail. A
// record holds a reference on its token and decodes the message text from it only when asked. List
// links and the error count change together under one lock, while records taken off are deleted
// after it is released.
int tdsParseServerMessage(uint8_t tokenByte, const uint8_t* body, uint32_t length,
                          TDSServerMessage* out)
{
    if (tokenByte != TDS_TOKEN_EED && tokenByte != TDS_TOKEN_ERROR && tokenByte != TDS_TOKEN_INFO)
        return -1;
    // Filled locally and copied to the caller at the end, so a body cut short leaves *out
    // untouched.
    TDSServerMessage m;
    TDSCursor c(body, length);
    bool ok = c.readI32(&m.number) && c.readU8(&m.state) && c.readU8(&m.messageClass);
    // The longer form carries SQL state, status and transaction state between the class and the
    // text; for the other two tokens these keep their zero defaults.
    if (ok && tokenByte == TDS_TOKEN_EED)
        ok = c.readCountedU8(&m.sqlState, &m.sqlStateLength) && c.readU8(&m.status) &&
             c.readU16(&m.transactionState);
    ok = ok && c.readCountedU16(&m.text, &m.textLength) &&
         c.readCountedU8(&m.serverName, &m.serverNameLength) &&
         c.readCountedU8(&m.procedureName, &m.procedureNameLength) && c.readU16(&m.line);
    if (!ok)
        return -1;
    *out = m;
    return 0;
}

// ---------------------------------------------------------------------------

TDSErrorRecord::TDSErrorRecord(int32_t warning, int32_t code, TDSToken* token)
    : m_code(code), m_token(token), m_warning(warning)
{
    if (token == nullptr)
        return;
    // This reference is taken even when the body does not parse, as the destructor releases any
    // token it finds. It keeps the body alive for getMessageText, which parses it again later.
    token->addRef();
    TDSServerMessage m;
    if (tdsParseServerMessage(token->tokenByte(), token->bodyStart(), token->bodyLength(), &m) == 0) {
        // Class 10 gives INFO and class 11 gives ERROR. Number 0 then overrides either, and a body
        // that does not parse leaves the default, ERROR.
        m_kind = m.messageClass < 11 ? TDS_KIND_INFO : TDS_KIND_ERROR;
        if (m.number == 0)
            m_kind = TDS_KIND_NUMBER_0;
    }
}

TDSErrorRecord::TDSErrorRecord(FrozenTag) : m_code(TDS_ERR_NO_MEMORY), m_frozen(true) {}

TDSErrorRecord::~TDSErrorRecord()
{
    ramFree(m_messageText);
    ramFree(m_nativeText);
    if (m_token != nullptr)
        m_token->release();
}

TDSErrorRecord* TDSErrorRecord::fallback()
{
    // Static, so it is there when allocation fails. It is shared by all sessions and belongs to no
    // list: callers must not delete it.
    static TDSErrorRecord record{FrozenTag{}};
    return &record;
}

void TDSErrorRecord::setKind(int32_t kind)
{
    if (!m_frozen)
        m_kind = kind;
}

void TDSErrorRecord::setNativeError(int32_t number)
{
    if (!m_frozen)
        m_nativeError = number;
}

const char* TDSErrorRecord::getMessageText()
{
    if (m_messageText != nullptr || m_token == nullptr || m_frozen)
        return m_messageText;
    TDSServerMessage m;
    if (tdsParseServerMessage(m_token->tokenByte(), m_token->bodyStart(), m_token->bodyLength(), &m) != 0)
        return nullptr;
    // The text in the body has a length but no terminator, hence one byte more: 5 bytes of text
    // take 6.
    m_messageText = static_cast<char*>(ramAlloc(static_cast<std::size_t>(m.textLength) + 1));
    if (m_messageText == nullptr)
        return nullptr;
    // An empty text may have a null pointer, which memcpy must not be given even for zero bytes.
    if (m.textLength != 0)
        std::memcpy(m_messageText, m.text, m.textLength);
    m_messageText[m.textLength] = '\0';
    return m_messageText;
}

const char* TDSErrorRecord::getNativeErrorText()
{
    if (m_nativeText != nullptr || m_nativeError == TDS_NO_NATIVE_ERROR || m_frozen)
        return m_nativeText;
    char text[16];
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    std::snprintf(text, sizeof text, "%i", m_nativeError);
    m_nativeText = ramDupStr(text);
    return m_nativeText;
}

int TDSErrorRecord::setNativeErrorText(const char* text)
{
    if (m_frozen)
        return 0;
    // Copied before the old text is freed: a failed copy keeps the old text, and the argument may
    // be that old text itself.
    char* copy = ramDupStr(text != nullptr ? text : "");
    if (copy == nullptr)
        return -2;
    ramFree(m_nativeText);
    m_nativeText = copy;
    return 0;
}

// ---------------------------------------------------------------------------

TDSErrorHandler::TDSErrorHandler() = default;

TDSErrorHandler::~TDSErrorHandler()
{
    clear();
}

void TDSErrorHandler::clear()
{
    TDSErrorRecord* lists[2];
    {
        // The lists are only detached under the lock; the deletes, which also release tokens, run
        // after it so that posting threads are not held up.
        std::lock_guard<std::mutex> guard(m_lock);
        lists[0] = m_errors;
        lists[1] = m_warnings;
        m_errors = nullptr;
        m_warnings = nullptr;
        m_errorCount.store(0, std::memory_order_release);
    }
    for (TDSErrorRecord* r : lists) {
        while (r != nullptr) {
            TDSErrorRecord* next = r->m_next;
            delete r;
            r = next;
        }
    }
}

void TDSErrorHandler::abandonInChild()
{
    // Built over the old mutex without unlocking or destroying it, since the thread that held it
    // does not exist in the child.
    new (&m_lock) std::mutex();
    m_errors = nullptr;
    m_warnings = nullptr;
    m_errorCount.store(0, std::memory_order_release);
}

TDSErrorRecord* TDSErrorHandler::newRecord(int32_t warning, int32_t code, TDSToken* token)
{
    return new TDSErrorRecord(warning, code, token);
}

TDSErrorRecord* TDSErrorHandler::postError(int32_t code, int32_t warning, TDSToken* token, int32_t kind)
{
    TDSErrorRecord* r = newRecord(warning, code, token);
    if (r == nullptr)
        return TDSErrorRecord::fallback();
    // Zero means "keep the kind read from the token", so TDS_KIND_ERROR, which is 0, cannot be
    // forced from here.
    if (kind != 0)
        r->m_kind = kind;
    std::lock_guard<std::mutex> guard(m_lock);
    TDSErrorRecord** head = headOf(warning);
    r->m_next = *head;
    *head = r;
    // Only errors are counted. Each path that unlinks an error must lower the count under the same
    // lock, or hasErrors would give a wrong answer.
    if (warning == 0)
        m_errorCount.fetch_add(1, std::memory_order_release);
    return r;
}

TDSErrorRecord* TDSErrorHandler::oldestRecord(int32_t warnings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    TDSErrorRecord* r = *headOf(warnings);
    while (r != nullptr && r->m_next != nullptr)
        r = r->m_next;
    return r;
}

int TDSErrorHandler::takeOldestRecord(int32_t warnings)
{
    TDSErrorRecord* victim;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        TDSErrorRecord** link = headOf(warnings);
        if (*link == nullptr)
            return 0;
        // Stops with link at the pointer that leads to the last record, which is the head itself
        // for a list of one, so clearing *link unlinks it in both cases.
        while ((*link)->m_next != nullptr)
            link = &(*link)->m_next;
        victim = *link;
        *link = nullptr;
        if (warnings == 0)
            m_errorCount.fetch_sub(1, std::memory_order_release);
    }
    delete victim;
    return 1;
}

void TDSErrorHandler::takeAllOldestFirst(int32_t warnings, void (*report)(void* context, TDSErrorRecord* r),
                                         void* context)
{
    TDSErrorRecord* oldest = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        TDSErrorRecord** head = headOf(warnings);
        uint32_t n = 0;
        // The list runs newest first: turned round as it is taken.
        for (TDSErrorRecord* r = *head; r != nullptr; ++n) {
            TDSErrorRecord* next = r->m_next;
            // With C, B, A in the list and A posted first, the loop leaves A, B, C.
            r->m_next = oldest;
            oldest = r;
            r = next;
        }
        *head = nullptr;
        if (warnings == 0)
            m_errorCount.fetch_sub(n, std::memory_order_release);
    }
    // Runs without the lock, so report may post to this handler. Such records go to the emptied
    // list and wait for the next call.
    while (oldest != nullptr) {
        TDSErrorRecord* r = oldest;
        oldest = r->m_next;
        // The record is handed over detached, so its next() gives null.
        r->m_next = nullptr;
        report(context, r);
        delete r;
    }
}

TDSErrorRecord* TDSErrorHandler::newestRecord(int32_t warnings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return *headOf(warnings);
}

uint32_t TDSErrorHandler::count(int32_t warnings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t n = 0;
    for (TDSErrorRecord* r = *headOf(warnings); r != nullptr; r = r->m_next)
        ++n;
    return n;
}

void TDSErrorHandler::dropPostedAfter(const TDSErrorRecord* lastError, const TDSErrorRecord* lastWarning,
                                      bool serverMessagesOnly)
{
    TDSErrorRecord* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int32_t warnings = 0; warnings < 2; ++warnings) {
            const TDSErrorRecord* last = warnings != 0 ? lastWarning : lastError;
            // Newest first: the records after the mark stand before it.
            for (TDSErrorRecord** link = headOf(warnings); *link != nullptr && *link != last;) {
                TDSErrorRecord* r = *link;
                // Records of the library's own codes stay linked and are stepped over, while
                // server messages behind them are still removed.
                if (serverMessagesOnly && r->m_code != TDS_ERR_SERVER_MESSAGE) {
                    link = &r->m_next;
                    continue;
                }
                *link = r->m_next;
                r->m_next = dropped;
                dropped = r;
                if (warnings == 0)
                    m_errorCount.fetch_sub(1, std::memory_order_release);
            }
        }
    }
    while (dropped != nullptr) {
        TDSErrorRecord* next = dropped->m_next;
        delete dropped;
        dropped = next;
    }
}
