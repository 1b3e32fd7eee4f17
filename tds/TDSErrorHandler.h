// Protocol errors of a TDS session: the library's error codes, the error
// records (TDSErrorRecord) and the per-session lists of errors and warnings
// (TDSErrorHandler) that the session's reporting hook empties.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>
#include <atomic>
#include <mutex>

class TDSToken;

// Library error codes. Their texts are messages of the same numbers.
enum : int32_t {
    TDS_ERR_DEAD_SESSION = 1302,     // operation on a dead session
    TDS_ERR_NO_MEMORY = 1310,        // packet buffers cannot be allocated; the fallback record
    TDS_ERR_SERVER_MESSAGE = 1311,   // a server message; the record carries its token
    TDS_ERR_PACKET_LENGTH = 1314,    // reply packet length out of range; native = the length
    TDS_ERR_LOGIN_REFUSED = 1320,    // the server refused the login
    TDS_ERR_INVALID = 1321,          // missing or invalid argument, token, format or buffer
    TDS_ERR_EXEC_IMMEDIATE = 1322,   // execute-immediate of a dynamic statement with parameters
    TDS_ERR_UNEXPECTED_FETCH = 1323, // unexpected token at fetch
    TDS_ERR_NO_DATA_TOKEN = 1325,    // no format or data token for get-data
    TDS_ERR_PACKET_TYPE_10 = 1326,   // reply packet of type 10
    TDS_ERR_PACKET_TYPE = 1327,      // reply packet of an unknown type; native = the type
    TDS_ERR_MALFORMED_TOKEN = 1328,  // token byte unknown, length too large, body cut short or malformed; native = the byte
    TDS_ERR_PACKET_SIZE = 1329,      // the server announced a packet size the session cannot use; native = the size
    TDS_ERR_NO_COLUMN_START = 1330,  // missing column start in a buffered row
    TDS_ERR_INVALID_PARAM = 1331,    // invalid parameter value
    TDS_ERR_NO_ADDRESS = 1333,       // no address at the current index of the address list
    TDS_ERR_OTHER_SERVER = 1334,     // connected to another server than before; native text = host
    TDS_ERR_FAILOVER_EXHAUSTED = 1336, // every failover address failed; native text = host
    TDS_ERR_TRANSACTION_ABORTED = 1340, // the server aborted the open transaction
    TDS_ERR_NO_PRINCIPAL = 1341,     // security login without a service principal name
    TDS_ERR_LANGUAGE_ROOM = 1342,    // no room for a LANGUAGE token header; native = free bytes
    TDS_ERR_OTHER_PROCESS = 1348,    // the session was opened by another process (before a fork)
    TDS_ERR_FAILURE_WITHOUT_MESSAGE = 1349, // a DONE with its error bit and no server message before it
    TDS_ERR_UNREQUESTED_DATA = 1350, // the server sent bytes after a reply had ended, with no request out
    TDS_ERR_VALUE_TOO_LONG = 1352,   // a value longer than its format's declared length; native text = the column
    TDS_ERR_BAD_COLUMN_LENGTH = 1351, // a received format declared a length its column's datatype never has; native text = the column
    TDS_ERR_CURSOR_ID_TAKEN = 1353,  // a cursor answered with the id of another open cursor of the session; native = the id
    TDS_ERR_READ_AHEAD_LOST = 6780,  // the query time-out cut a cursor's fetch answer read ahead: its rows are lost
    TDS_ERR_REPLY_READ_AWAY = 7160,  // a later request of the session read the reply to its end before its command did: its results are lost
};

// Kinds of a record.
enum : int32_t {
    TDS_KIND_ERROR = 0,
    TDS_KIND_INFO = 1,      // a server message of class below 11
    TDS_KIND_NUMBER_0 = 2,  // a server message numbered 0
};

// Native error number meaning "none".
constexpr int32_t TDS_NO_NATIVE_ERROR = 999999999;

// A server message (EED, ERROR or INFO) read out of its token body. Texts
// point into the body; a null text has length 0.
struct TDSServerMessage {
    int32_t number = 0;
    uint8_t state = 0;
    uint8_t messageClass = 0;
    const uint8_t* sqlState = nullptr; // EED only
    uint8_t sqlStateLength = 0;
    uint8_t status = 0;                // EED only
    uint16_t transactionState = 0;     // EED only
    const uint8_t* text = nullptr;
    uint16_t textLength = 0;
    const uint8_t* serverName = nullptr;
    uint8_t serverNameLength = 0;
    const uint8_t* procedureName = nullptr;
    uint8_t procedureNameLength = 0;
    uint16_t line = 0;
};

// Reads a server message body in the layout of its token byte (0xE5 EED;
// 0xAA and 0xAB the shorter ERROR and INFO form). 0, or -1 when the byte is
// none of these or the body is cut short.
int tdsParseServerMessage(uint8_t tokenByte, const uint8_t* body, uint32_t length,
                          TDSServerMessage* out);

class TDSErrorRecord : public VoObject {
public:
    // The record takes a reference of its own on the token (may be null).
    TDSErrorRecord(int32_t warning, int32_t code, TDSToken* token);
    ~TDSErrorRecord() override;
    TDSErrorRecord(const TDSErrorRecord&) = delete;
    TDSErrorRecord& operator=(const TDSErrorRecord&) = delete;

    int32_t code() const { return m_code; }
    TDSToken* token() const { return m_token; }
    int32_t warning() const { return m_warning; }
    int32_t kind() const { return m_kind; }
    int32_t nativeError() const { return m_nativeError; }
    TDSErrorRecord* next() const { return m_next; }
    // The shared fallback record ignores every change.
    bool isFrozen() const { return m_frozen; }

    void setKind(int32_t kind);
    void setNativeError(int32_t number);
    // Owned copy of the server message text; null without a token, for a
    // token that is no server message, or when the copy cannot be made.
    const char* getMessageText();
    // The native number as "%i", made once; null while there is none.
    const char* getNativeErrorText();
    // 0, or -2 when the copy cannot be made.
    int setNativeErrorText(const char* text);

    // The static record (code 1310) answered when no record can be made.
    static TDSErrorRecord* fallback();

private:
    friend class TDSErrorHandler;
    struct FrozenTag {};
    explicit TDSErrorRecord(FrozenTag);

    int32_t m_code = 0;
    TDSToken* m_token = nullptr;
    TDSErrorRecord* m_next = nullptr;
    int32_t m_warning = 0;
    int32_t m_kind = TDS_KIND_ERROR;
    char* m_messageText = nullptr;
    char* m_nativeText = nullptr;
    int32_t m_nativeError = TDS_NO_NATIVE_ERROR;
    bool m_frozen = false;
};

// Two lists, errors and warnings, each newest first. The session's reading
// thread and its query time-out worker both post, so every list operation is
// taken under the handler's lock.
class TDSErrorHandler : public VoObject {
public:
    TDSErrorHandler();
    ~TDSErrorHandler() override;
    TDSErrorHandler(const TDSErrorHandler&) = delete;
    TDSErrorHandler& operator=(const TDSErrorHandler&) = delete;

    // Makes a record and queues it; a nonzero kind replaces the record's own.
    // Answers the record, or the fallback record (queued nowhere) when none
    // can be made.
    TDSErrorRecord* postError(int32_t code, int32_t warning, TDSToken* token, int32_t kind);
    // A new record; null after out of memory has been posted.
    TDSErrorRecord* newRecord(int32_t warning, int32_t code, TDSToken* token);
    // First-posted record of a list (0 errors, 1 warnings); null when empty.
    TDSErrorRecord* oldestRecord(int32_t warnings);
    // Removes and deletes it: 1, or 0 when the list was empty.
    int takeOldestRecord(int32_t warnings);
    // Takes every record of a list at once and hands each to report, oldest
    // first, then deletes it: a long list costs its length, not its square
    // (as walking to the oldest record for each one would).
    void takeAllOldestFirst(int32_t warnings, void (*report)(void* context, TDSErrorRecord* r), void* context);
    // Last-posted record of a list, from which next() walks to the oldest.
    // Only the thread that reports may walk while others post.
    TDSErrorRecord* newestRecord(int32_t warnings);
    // Records in a list.
    uint32_t count(int32_t warnings);
    // Removes and deletes the records posted after lastError and
    // lastWarning (each list's newest record at the time, or null when it
    // was empty): the server's messages only, or every record. Only the
    // thread that reports may call it, and nothing may have been reported
    // since the two were taken.
    void dropPostedAfter(const TDSErrorRecord* lastError, const TDSErrorRecord* lastWarning, bool serverMessagesOnly);
    // The error list holds a record (no lock: a hint for the reporting
    // thread, which is the only one that takes records out).
    bool hasErrors() const { return m_errorCount.load(std::memory_order_acquire) != 0; }
    void clear();
    // In the child of a fork, on a session of the parent's: the records of
    // a call of the parent's that was under way at the fork are not the
    // child's, and a thread of the parent may have held the lock then (or
    // been changing a list). Both lists are let go unfreed and the lock is
    // made anew. Once, before any other use in the child.
    void abandonInChild();

private:
    TDSErrorRecord** headOf(int32_t warnings) { return warnings != 0 ? &m_warnings : &m_errors; }

    TDSErrorRecord* m_errors = nullptr;
    TDSErrorRecord* m_warnings = nullptr;
    std::mutex m_lock;
    std::atomic<uint32_t> m_errorCount{0};
};
