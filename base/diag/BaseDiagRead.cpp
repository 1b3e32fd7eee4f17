// Reading a handle's diagnostic list: records by number, the prefixed
// message text, SQLGetDiagRecW and SQLGetDiagFieldW, and the text of every
// record for a message box.
#include "base/diag/BaseError.h"
#include "base/api/BaseDll.h"
#include "base/base.h"
#include "base/baseconn.h"
#include "vo/VoResourceModule.h"

#include <atomic>
#include <cstring>

namespace {

// The vendor part of every message text; widened once and kept.
char g_vendorPrefix[128] = "[Wendrel][ODBC ";
// Stays zeroed until the first call of vendorPrefix() fills it, and is not written again after
// that.
char16_t g_vendorPrefixW[128];
std::atomic<bool> g_vendorPrefixReady{false};

constexpr char16_t kDriverWord[] = u" driver";
constexpr char16_t kConnectionNamePrefix[] = u"Halvornsen ODBC ";
// Holds the longest usual prefix: 127 units of vendor part, 511 of driver name, 7 for " driver", 1
// for the closing bracket, then 511 of DBMS name in its own two brackets make 1159 units. A longer
// DBMS name is cut by appendUnits.
constexpr int32_t kPrefixUnits = 1200;
constexpr int32_t kNameUnits = 512;

int32_t unitsOf(const char16_t* text)
{
    int32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Here room is an absolute end index into out, not the space left: with at 10 and room 12, "abc"
// writes two units and 12 comes back. No terminator is written, so callers pass one less than the
// array size and end the text themselves.
int32_t appendUnits(char16_t* out, int32_t at, int32_t room, const char16_t* text)
{
    for (int32_t i = 0; text[i] != 0 && at < room; ++i)
        out[at++] = text[i];
    return at;
}

// Double-checked: once the flag is set, callers read the widened text without the lock. The
// acquire load pairs with the release store, so whoever sees true also sees the whole buffer.
const char16_t* vendorPrefix()
{
    if (!g_vendorPrefixReady.load(std::memory_order_acquire)) {
        VoLockGuard hold(baseMessagePrefixLock());
        // Looked at again because another thread may have filled the buffer while this one waited.
        // Relaxed is enough here, since the lock already orders the two.
        if (!g_vendorPrefixReady.load(std::memory_order_relaxed)) {
            std::size_t i = 0;
            // The cast goes through unsigned char so that a byte above 0x7F isn't sign-extended:
            // 0xE9 becomes 0x00E9, not 0xFFE9.
            for (; g_vendorPrefix[i] != 0 && i + 1 < sizeof g_vendorPrefixW / sizeof g_vendorPrefixW[0]; ++i)
                g_vendorPrefixW[i] = static_cast<unsigned char>(g_vendorPrefix[i]);
            g_vendorPrefixW[i] = 0;
            g_vendorPrefixReady.store(true, std::memory_order_release);
        }
    }
    return g_vendorPrefixW;
}

// The driver's name: its own message 20112 when it has one, else 20101.
void driverName(BaseConnection* c, char16_t* out)
{
    if (baseDriverText(c, BASE_DIAG_MSG_DRIVER_NAME_OWN, out, kNameUnits) == 0)
        baseDriverText(c, BASE_DIAG_MSG_DRIVER_NAME, out, kNameUnits);
}

// "[Wendrel][ODBC <driver> driver]", then "[<DBMS>]" for a server message
// on a list with a connection.
int32_t buildPrefix(BaseErrorList* list, const VoError* record, char16_t* out)
{
    BaseConnection* c = list != nullptr ? list->connection() : nullptr;
    char16_t name[kNameUnits];
    int32_t at = appendUnits(out, 0, kPrefixUnits - 1, vendorPrefix());
    driverName(c, name);
    at = appendUnits(out, at, kPrefixUnits - 1, name);
    at = appendUnits(out, at, kPrefixUnits - 1, kDriverWord);
    at = appendUnits(out, at, kPrefixUnits - 1, u"]");
    // A nonzero native code is what marks a record as a server message here.
    if (c != nullptr && record->nativeCode() != 0) {
        const char16_t* dbms = c->dbmsName.isEmpty() ? nullptr : c->dbmsName.terminated();
        if (dbms == nullptr) {
            // The name array can be reused, as its first content has already been copied into out.
            // This fallback takes the general driver name and doesn't try the driver's own one
            // first.
            baseDriverText(c, BASE_DIAG_MSG_DRIVER_NAME, name, kNameUnits);
            dbms = name;
        }
        at = appendUnits(out, at, kPrefixUnits - 1, u"[");
        at = appendUnits(out, at, kPrefixUnits - 1, dbms);
        at = appendUnits(out, at, kPrefixUnits - 1, u"]");
    }
    out[at] = 0;
    return at;
}

// A length for a SQLSMALLINT target: a text longer than it counts (a server
// message may run to 65,535 characters) reports the most an even count can
// say, never a negative or wrapped number; the text itself is cut to the
// buffer as any other.
SQLSMALLINT cappedLength(int64_t n)
{
    // 32767 is the largest SQLSMALLINT but odd, and UTF-16 byte counts are even. A text of 40,000
    // units has 80,000 bytes and so reports 32766.
    constexpr int64_t kMost = 32766;
    return static_cast<SQLSMALLINT>(n < 0 ? 0 : n > kMost ? kMost : n);
}

// A string field into a byte-counted buffer: whole with its terminator when
// it fits, else cut to the buffer and SQL_SUCCESS_WITH_INFO. The length
// target gets the whole text's bytes.
SQLRETURN putStringField(const char16_t* text, SQLPOINTER value, SQLSMALLINT bufferLength,
                         SQLSMALLINT* stringLength)
{
    int32_t n = unitsOf(text);
    // Set before the buffer is looked at, so that a caller passing no buffer, or too small a one,
    // still learns the size it needs.
    if (stringLength != nullptr)
        *stringLength = cappedLength(2 * static_cast<int64_t>(n));
    if (value == nullptr)
        return SQL_SUCCESS;
    int32_t half = bufferLength > 0 ? bufferLength / 2 : 0;
    auto* out = static_cast<char16_t*>(value);
    // Strictly less, to leave a unit for the terminator. A five-unit state fits in 12 bytes (half
    // is 6); with 10 bytes (half is 5) four units and the terminator are written. An odd byte
    // count is rounded down.
    if (n < half) {
        std::memcpy(out, text, static_cast<std::size_t>(n) * sizeof(char16_t));
        out[n] = 0;
        return SQL_SUCCESS;
    }
    if (half >= 1) {
        std::memcpy(out, text, static_cast<std::size_t>(half - 1) * sizeof(char16_t));
        out[half - 1] = 0;
    }
    return SQL_SUCCESS_WITH_INFO;
}

// Callers name T explicitly because it fixes how many bytes are written at value. No buffer length
// is checked, so the target must hold a whole T. The memcpy asks no alignment of the caller's
// pointer.
template <typename T>
SQLRETURN putNumberField(T number, SQLPOINTER value, SQLSMALLINT* stringLength)
{
    if (value != nullptr)
        std::memcpy(value, &number, sizeof number);
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(sizeof number);
    return SQL_SUCCESS;
}

// Without a connection or an environment the answer is false, so such lists report ODBC 3 origins.
bool odbc2Environment(BaseConnection* c)
{
    return c != nullptr && c->env != nullptr && c->env->odbc2Behaviour != 0;
}

// Answers the fields of record 0, which belong to the list as a whole. The buffer length matters
// only to the string field; a field not listed here is SQL_ERROR.
SQLRETURN headerField(BaseErrorList& list, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                      SQLSMALLINT* stringLength)
{
    switch (field) {
    case SQL_DIAG_NUMBER:
        return putNumberField<SQLINTEGER>(static_cast<SQLINTEGER>(list.recordCount()), value, stringLength);
    case SQL_DIAG_ROW_COUNT: return putNumberField<SQLLEN>(list.rowCount, value, stringLength);
    case SQL_DIAG_CURSOR_ROW_COUNT: return putNumberField<SQLLEN>(list.cursorRowCount, value, stringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION:
        return putStringField(list.dynamicFunction, value, bufferLength, stringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        return putNumberField<SQLINTEGER>(list.dynamicFunctionCode, value, stringLength);
    default: return SQL_ERROR;
    }
}

// Translates between the byte counts of SQLGetDiagField and the units baseFormatDiagText works in:
// the buffer length is halved on the way in, the text length doubled on the way out.
SQLRETURN messageTextField(BaseErrorList& list, VoError* e, SQLPOINTER value, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength)
{
    char16_t scratch[1];
    auto* out = value != nullptr ? static_cast<char16_t*>(value) : scratch;
    // With no target, a one-unit scratch buffer takes the terminator, so the length is still
    // worked out. The truncation this causes is ignored in the return value.
    int32_t units = value != nullptr ? (bufferLength > 0 ? bufferLength / 2 : 0) : 1;
    int32_t length = 0;
    int truncated = 0;
    baseFormatDiagText(e, &list, out, units, &length, &truncated);
    if (stringLength != nullptr)
        *stringLength = cappedLength(2 * static_cast<int64_t>(length));
    return value != nullptr && truncated != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN nameField(BaseConnection* c, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                    SQLSMALLINT* stringLength)
{
    if (c == nullptr)
        return putStringField(u"", value, bufferLength, stringLength);
    if (field == SQL_DIAG_SERVER_NAME) {
        const char16_t* dsn = c->dataSourceName.isEmpty() ? u"Default" : c->dataSourceName.terminated();
        return putStringField(dsn, value, bufferLength, stringLength);
    }
    // Room for the 16-unit lead, a name of up to 511 units, the 7 units of " driver" and the
    // terminator: 535 of 544.
    char16_t text[kNameUnits + 32];
    char16_t name[kNameUnits];
    driverName(c, name);
    int32_t at = appendUnits(text, 0, kNameUnits + 31, kConnectionNamePrefix);
    at = appendUnits(text, at, kNameUnits + 31, name);
    at = appendUnits(text, at, kNameUnits + 31, kDriverWord);
    text[at] = 0;
    return putStringField(text, value, bufferLength, stringLength);
}

} // namespace

// The buffer must have room for 32 units: at most 31 of text and the terminator.
void baseMessagePrefix(char16_t* buffer)
{
    const char16_t* prefix = vendorPrefix();
    int32_t i = 0;
    for (; prefix[i] != 0 && i < 31; ++i)
        buffer[i] = prefix[i];
    buffer[i] = 0;
}

// Takes the first source that gives a text: the record's explicit state, the message for its state
// id, the general or out-of-memory state message, and last a literal, so that a state comes out
// even when no message can be loaded.
void baseRecordSqlState(const VoError* record, char16_t state[6])
{
    state[0] = 0;
    const char16_t* explicitState = record->sqlStateText();
    char16_t text[16];
    if (explicitState != nullptr && explicitState[0] != 0) {
        std::memcpy(text, explicitState, 6 * sizeof(char16_t));
    } else {
        // Emptied first so that a load which writes nothing still reads as empty and the next
        // source is tried.
        text[0] = 0;
        if (record->sqlStateId() != 0)
            voLoadMessageW(record->sqlStateId(), text, 16);
        if (text[0] == 0)
            voLoadMessageW(record->isOutOfMemory() ? BASE_DIAG_STATE_NO_MEMORY : BASE_DIAG_STATE_GENERAL, text, 16);
        if (text[0] == 0)
            std::memcpy(text, record->isOutOfMemory() ? u"HY001" : u"HY000", 6 * sizeof(char16_t));
    }
    int n = 0;
    // Cuts a longer loaded text to the five units of a SQLSTATE, so state never overruns its six.
    for (; n < 5 && text[n] != 0; ++n)
        state[n] = text[n];
    state[n] = 0;
}

// Writes prefix and message as one text, cut to units, which counts the terminator. *length gets
// the uncut size. *truncated is only ever set to 1, never cleared, so callers start it at 0.
void baseFormatDiagText(VoError* record, BaseErrorList* list, char16_t* buffer, int32_t units, int32_t* length,
                        int* truncated)
{
    const char16_t* text = record->getTextW();
    int32_t n = text != nullptr ? unitsOf(text) : 0;
    // A record without text gives an empty result, without even the prefix.
    if (n == 0) {
        if (buffer != nullptr && units > 0)
            buffer[0] = 0;
        if (length != nullptr)
            *length = 0;
        return;
    }
    char16_t prefix[kPrefixUnits];
    int32_t p = buildPrefix(list, record, prefix);
    BaseConnection* c = list != nullptr ? list->connection() : nullptr;
    uint32_t workarounds = c != nullptr ? c->workarounds : 0;
    int32_t room = n + p;
    // With a prefix of 30, a text of 50 and 41 units, room drops from 80 to 40: the whole prefix
    // and 10 units of text. With 21 units only 20 units of the prefix fit, and none of the text.
    if (room > units - 1) {
        // The workaround silences only the report; the text is cut all the same, and *length still
        // tells the full size.
        if ((workarounds & BASE_WA_NO_TRUNCATION_WARNING) == 0 && truncated != nullptr)
            *truncated = 1;
        room = units - 1;
    }
    if (buffer != nullptr && units > 0) {
        int32_t fromPrefix = p < room ? p : room;
        std::memcpy(buffer, prefix, static_cast<std::size_t>(fromPrefix) * sizeof(char16_t));
        int32_t fromText = room - fromPrefix;
        std::memcpy(buffer + fromPrefix, text, static_cast<std::size_t>(fromText) * sizeof(char16_t));
        buffer[room] = 0;
    }
    if (length != nullptr)
        *length = n + p;
}

// ---------------------------------------------------------------------------
// BaseErrorList reading

VoError* BaseErrorList::getRecord(int32_t recordNumber)
{
    if (recordNumber < 1)
        return nullptr;
    uint32_t index = static_cast<uint32_t>(recordNumber - 1);
    // A pending out-of-memory error is record 1 and pushes the stored ones back by one: record 3
    // is then element 1, where otherwise it is element 2.
    if (outOfMemoryPending()) {
        if (index == 0)
            return outOfMemoryError();
        --index;
    }
    return element(index);
}

SQLRETURN BaseErrorList::getDiagRec(SQLSMALLINT record, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                                    SQLWCHAR* message, SQLSMALLINT bufferLength, SQLSMALLINT* textLength)
{
    // Record 0 is an error here, while getDiagField takes it as the header. bufferLength counts
    // characters, not bytes as there.
    if (record < 1 || bufferLength < 0)
        return SQL_ERROR;
    VoError* e = getRecord(record);
    if (e == nullptr)
        return SQL_NO_DATA;
    if (sqlState != nullptr)
        baseRecordSqlState(e, reinterpret_cast<char16_t*>(sqlState));
    if (nativeError != nullptr) {
        int32_t native = e->nativeCode();
        // A record with neither a native code nor a state id reports its own message number
        // instead. SQL_DIAG_NATIVE in getDiagField gives the native code without this
        // substitution.
        if (native == 0 && e->sqlStateId() == 0)
            native = e->messageNumber();
        *nativeError = native;
    }
    char16_t scratch[1];
    char16_t* out = message != nullptr ? reinterpret_cast<char16_t*>(message) : scratch;
    int32_t units = message != nullptr ? bufferLength : 1;
    int32_t length = 0;
    int truncated = 0;
    baseFormatDiagText(e, this, out, units, &length, &truncated);
    if (textLength != nullptr)
        *textLength = cappedLength(length);
    return message != nullptr && truncated != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN BaseErrorList::getDiagField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    if (record == 0)
        return headerField(*this, field, value, bufferLength, stringLength);
    // Negative record numbers end as SQL_NO_DATA, like numbers with no record behind them.
    VoError* e = record > 0 ? getRecord(record) : nullptr;
    if (e == nullptr)
        return SQL_NO_DATA;
    char16_t state[6];
    switch (field) {
    case SQL_DIAG_SQLSTATE:
        baseRecordSqlState(e, state);
        return putStringField(state, value, bufferLength, stringLength);
    case SQL_DIAG_NATIVE: return putNumberField<SQLINTEGER>(e->nativeCode(), value, stringLength);
    case SQL_DIAG_MESSAGE_TEXT: return messageTextField(*this, e, value, bufferLength, stringLength);
    case SQL_DIAG_CLASS_ORIGIN: {
        baseRecordSqlState(e, state);
        const char16_t* origin = u"ISO 9075";
        // States of class IM are defined by ODBC itself, not by the ISO standard, so their origin
        // follows the ODBC version the environment behaves as.
        if (state[0] == u'I' && state[1] == u'M')
            origin = odbc2Environment(m_connection) ? u"ODBC 2.0" : u"ODBC 3.0";
        return putStringField(origin, value, bufferLength, stringLength);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN: return putStringField(u"ISO 9075", value, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return nameField(m_connection, field, value, bufferLength, stringLength);
    case SQL_DIAG_ROW_NUMBER: return putNumberField<SQLLEN>(e->row(), value, stringLength);
    case SQL_DIAG_COLUMN_NUMBER: return putNumberField<SQLINTEGER>(e->column(), value, stringLength);
    default: return SQL_ERROR;
    }
}

// Measures every record, then writes them into one block, separated by newlines. The caller
// releases the block with ramFree. Success empties the list; a failed allocation returns null and
// leaves the records in place.
char16_t* BaseErrorList::allMessagesText()
{
    uint32_t records = recordCount();
    std::size_t total = 0;
    for (uint32_t r = 1; r <= records; ++r) {
        SQLSMALLINT length = 0;
        SQLRETURN rc = getDiagRec(static_cast<SQLSMALLINT>(r), nullptr, nullptr, nullptr, 0, &length);
        // The 4 spare units cover the newline between records; 1024 is set aside for a record that
        // can't be read. Two records of 100 and 50 units make 158, and a capacity of 222.
        total += SQL_SUCCEEDED(rc) ? static_cast<std::size_t>(length) + 4 : 1024;
    }
    std::size_t capacity = total + 64;
    auto* text = static_cast<char16_t*>(ramAlloc(capacity * sizeof(char16_t)));
    if (text == nullptr)
        return nullptr;
    std::size_t at = 0;
    for (uint32_t r = 1; r <= records; ++r) {
        if (r > 1)
            text[at++] = u'\n';
        std::size_t room = capacity - at;
        // The length parameter is a SQLSMALLINT, so one record is offered at most 32767 units
        // however large the block is.
        SQLSMALLINT give = static_cast<SQLSMALLINT>(room > 32767 ? 32767 : room);
        SQLSMALLINT length = 0;
        SQLRETURN rc = getDiagRec(static_cast<SQLSMALLINT>(r), nullptr, nullptr,
                                  reinterpret_cast<SQLWCHAR*>(text + at), give, &length);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            // A cut record filled all it was given except the terminator. The " ..." mark needs 4
            // units and a terminator, hence the check for 5, and records after the cut one are
            // left out.
            at += static_cast<std::size_t>(give > 0 ? give - 1 : 0);
            if (at + 5 <= capacity)
                at = static_cast<std::size_t>(appendUnits(text, static_cast<int32_t>(at),
                                                          static_cast<int32_t>(capacity - 1), u" ..."));
            break;
        }
        if (rc == SQL_SUCCESS) {
            // A text cut without the warning (WORKAROUNDS) counts what fitted.
            at += static_cast<std::size_t>(length < give ? length : (give > 0 ? give - 1 : 0));
            continue;
        }
        char16_t failed[48] = u"Error getting message ";
        int32_t n = unitsOf(failed);
        char digits[12];
        int d = 0;
        // Digits come out lowest first and are copied back in reverse: record 12 is stored as 2, 1
        // and appended as "12".
        for (uint32_t v = r; v != 0 && d < 11; v /= 10)
            digits[d++] = static_cast<char>('0' + v % 10);
        while (d > 0)
            failed[n++] = static_cast<char16_t>(digits[--d]);
        failed[n] = 0;
        at = static_cast<std::size_t>(appendUnits(text, static_cast<int32_t>(at), static_cast<int32_t>(capacity - 1),
                                                  failed));
    }
    text[at] = 0;
    // Last, because both passes above read the records by number and need them still in the list.
    VoErrorList::clear();
    return text;
}

// Showing the messages also uses them up, since allMessagesText clears the list. When it returns
// null, a fixed text is shown that needs no allocation.
void BaseErrorList::showMessageBox(VoWindow owner)
{
    char16_t title[VO_RESOURCE_STRING_UNITS];
    voLoadMessageW(BASE_DIAG_MSG_TITLE, title, VO_RESOURCE_STRING_UNITS);
    char16_t* text = allMessagesText();
    voMessageBoxW(owner, text != nullptr ? text : u"Out of memory", title, 0x2030);
    ramFree(text);
}
