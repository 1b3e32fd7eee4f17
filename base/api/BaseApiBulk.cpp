// The frame of the bulk entry points: handle tag check, the connection's call
// bracket, string forms, and the bulk diagnostic reader with its narrow
// conversion.
#include "base/api/BaseApi.h"
#pragma GCC visibility push(default)
#include "base/api/BaseBulkApi.h"
#pragma GCC visibility pop

#include <unicode/ustring.h>

#include <cstring>

namespace {

// The wide code page under which the W entry points take and return real UTF-16. They compare the
// connection's wideCodePage with it, and any other value sends them down the 8-bit conversion
// path.
constexpr int32_t kUtf16LE = 1014;
// Size of the UTF-16 buffer a diagnostic message is read into, in units and including the
// terminator. The UTF-8 scratch buffer is sized from it, so the two grow together.
constexpr int kScratchUnits = 2048;

// A bulk operation on the connection behind a tagged handle, inside the
// connection's call bracket (which turns an exception into HY001 or HY000).
// A handle without a connection answers 08003; a failure that posted
// nothing reads as a general error, so that every SQL_ERROR carries a
// record.
template <class Operation>
SQLRETURN bulkCall(SQLHDBC hdbc, uint16_t functionNumber, Operation&& operation)
{
    // The tag test comes before the cast, because nothing may be read through the pointer as a
    // handle until both tag words match. No record is posted on this path, since there is no
    // handle to hold one.
    if (!BaseStubConnection::hasHandleTag(hdbc))
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(hdbc);
    BaseConnection* c = stub->currentConnection;
    if (c == nullptr) {
        // Old records go first, so the 08003 is the only one the application finds afterwards.
        stub->diagnostics.clear();
        stub->diagnostics.postError(BASE_ERR_CONNECTION_NOT_OPEN);
        return SQL_ERROR;
    }
    return baseConnectionCall(c, functionNumber, [&](BaseConnection* k) {
        const SQLRETURN r = operation(k);
        // Checked after the operation but still inside the bracket. This covers helpers that only
        // report failure, such as widenAll returning false or callLoad turning a status into
        // SQL_ERROR. A more specific record already posted is kept, and the general one is not
        // added to it.
        if (r == SQL_ERROR && !k->diagnostics().hasErrors())
            basePostError(BASE_ERR_GENERAL, 0);
        return r;
    });
}

const char16_t* asUtf16(const SQLWCHAR* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

// The UTF-16 copies LoadTableFromFile works on; each is null when not given.
struct WideArgs {
    // All five start as null, so the destructor sees only null or a finished copy, even when
    // widening stops half way.
    char16_t* text[5] = {};
    ~WideArgs()
    {
        for (char16_t* t : text)
            ramFree(t);
    }
};

// Fills out in the order of in. A null argument stays null, so the loader can tell a file that was
// not given from one with an empty name. On false the copies made so far remain in out, whose
// destructor releases them.
bool widenAll(BaseConnection* c, SQLCHAR* const in[5], WideArgs& out)
{
    for (int i = 0; i < 5; ++i) {
        if (in[i] == nullptr)
            continue;
        out.text[i] = c->convertToWide(reinterpret_cast<const char*>(in[i]), -1);
        if (out.text[i] == nullptr)
            return false;
    }
    return true;
}

// The array order is table, data file, configuration file, log file, discard file; both load entry
// points must build it that way. The loader takes the numbers in between: n1 and n2 follow the
// data file, n3 to n5 follow the discard file. Any status but VO_OK becomes SQL_ERROR, and
// bulkCall then sees to it that a record exists.
SQLRETURN callLoad(BaseConnection* c, char16_t* const s[5], SQLINTEGER n1, SQLINTEGER n2, SQLINTEGER n3,
                   SQLINTEGER n4, SQLINTEGER n5)
{
    return c->loadTableFromFile(s[0], s[1], n1, n2, s[2], s[3], s[4], n3, n4, n5) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

// Copies a UTF-16 message as UTF-8 into a byte buffer, cut at a character
// boundary; the full converted length is returned, -1 when it cannot be
// converted.
int narrowMessage(const char16_t* text, int units, SQLCHAR* out, int bytes, bool* cut)
{
    // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
    // units. 2048 * 3 + 4 = 6148 bytes therefore hold whatever readConverted passes in.
    char scratch[kScratchUnits * 3 + 4];
    int32_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(scratch, sizeof scratch, &n, text, units, &status);
    // An unpaired surrogate, for example, makes the conversion fail. The output buffer and cut are
    // then left as they were.
    if (U_FAILURE(status))
        return -1;
    *cut = false;
    // With no buffer or no room, only the length is worked out and cut stays false, so a pure
    // length query gives no truncation warning.
    if (out != nullptr && bytes > 0) {
        int copy = n;
        if (copy > bytes - 1) {
            copy = bytes - 1;
            // Steps back while the first byte left out is a continuation byte (10xxxxxx), so no
            // character is split. Example: "aé" is 61 C3 A9; with bytes = 3, copy starts at 2,
            // where A9 is a continuation byte, and drops to 1, where C3 is not. The result is "a"
            // and a zero byte, while 3 is returned as the full length.
            while (copy > 0 && (static_cast<unsigned char>(scratch[copy]) & 0xC0) == 0x80)
                --copy;
            *cut = true;
        }
        std::memcpy(out, scratch, static_cast<std::size_t>(copy));
        out[copy] = 0;
    }
    return n;
}

// The record is read in UTF-16 and the message converted into 8-bit text
// (the narrow form, and the W form under a wide code page other than
// UTF-16); the SQLSTATE is copied one byte per character.
SQLRETURN readConverted(BaseStubConnection* stub, SQLSMALLINT recordNumber, SQLCHAR* sqlState,
                        SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT bufferLength, SQLSMALLINT* textLength)
{
    // Five characters of SQLSTATE and the terminator.
    char16_t state[6] = {};
    char16_t text[kScratchUnits];
    SQLSMALLINT units = 0;
    SQLRETURN r = stub->diagnostics.getDiagRec(recordNumber, reinterpret_cast<SQLWCHAR*>(state), nativeError,
                                               reinterpret_cast<SQLWCHAR*>(text), kScratchUnits, &units);
    // No data and errors go back before any of the caller's text or state buffers is written here.
    if (!SQL_SUCCEEDED(r))
        return r;
    // Skipped when neither text nor length is wanted, so a message that cannot be converted fails
    // only a call that asked for it.
    if (message != nullptr || textLength != nullptr) {
        bool cut = false;
        // The reported length may be that of the whole message, beyond what the buffer holds. It
        // is limited to 2047, the last unit being the terminator: a message of 3000 units is
        // converted from its first 2047, and the length returned is that part's length in UTF-8
        // bytes.
        int n = narrowMessage(text, units < kScratchUnits ? units : kScratchUnits - 1, message, bufferLength, &cut);
        if (n < 0)
            return SQL_ERROR;
        if (textLength != nullptr)
            *textLength = static_cast<SQLSMALLINT>(n);
        if (cut)
            r = SQL_SUCCESS_WITH_INFO;
    }
    if (sqlState != nullptr) {
        // The mapping works on the UTF-16 state in place, so it has to come before the copy to
        // single bytes.
        if (stub->env->odbc2Behaviour)
            baseOdbc2SqlStateW(state, stub->diagnostics.functionNumber);
        // Six bytes are written, terminator included, so the caller's buffer must have room for
        // them.
        for (int i = 0; i < 6; ++i)
            sqlState[i] = static_cast<SQLCHAR>(state[i]);
    }
    return r;
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API ExportTableToFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* fileName,
                                                SQLINTEGER codePage, SQLINTEGER number1, SQLINTEGER number2,
                                                SQLCHAR* logFile)
{
    // Each name travels as a narrow and wide pair of arguments. This form fills the narrow one and
    // passes null for the wide one; ExportTableToFileW does the reverse.
    return bulkCall(hdbc, BASE_API_EXPORT_TABLE, [&](BaseConnection* c) {
        return c->exportTable(reinterpret_cast<char*>(tableName), nullptr, reinterpret_cast<char*>(fileName),
                              nullptr, codePage, number1, number2, reinterpret_cast<char*>(logFile), nullptr);
    });
}

BASE_EXPORT SQLRETURN SQL_API ExportTableToFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* fileName,
                                                 SQLINTEGER codePage, SQLINTEGER number1, SQLINTEGER number2,
                                                 SQLWCHAR* logFile)
{
    return bulkCall(hdbc, BASE_API_EXPORT_TABLE, [&](BaseConnection* c) {
        return c->exportTable(nullptr, asUtf16(tableName), nullptr, asUtf16(fileName), codePage, number1, number2,
                              nullptr, asUtf16(logFile));
    });
}

BASE_EXPORT SQLRETURN SQL_API ValidateTableFromFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* configFile,
                                                    SQLCHAR* messages, SQLINTEGER messagesSize,
                                                    SQLINTEGER* messageCount)
{
    return bulkCall(hdbc, BASE_API_VALIDATE_TABLE, [&](BaseConnection* c) {
        return c->validateTableFromFile(reinterpret_cast<char*>(tableName), nullptr,
                                        reinterpret_cast<char*>(configFile), nullptr, messages, messagesSize,
                                        messageCount);
    });
}

BASE_EXPORT SQLRETURN SQL_API ValidateTableFromFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* configFile,
                                                     SQLWCHAR* messages, SQLINTEGER messagesSize,
                                                     SQLINTEGER* messageCount)
{
    // Only the names are told apart by form. The message buffer, its size and the count pointer go
    // on exactly as the caller gave them.
    return bulkCall(hdbc, BASE_API_VALIDATE_TABLE, [&](BaseConnection* c) {
        return c->validateTableFromFile(nullptr, asUtf16(tableName), nullptr, asUtf16(configFile), messages,
                                        messagesSize, messageCount);
    });
}

BASE_EXPORT SQLRETURN SQL_API LoadTableFromFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* dataFile,
                                                SQLINTEGER number1, SQLINTEGER number2, SQLCHAR* configFile,
                                                SQLCHAR* logFile, SQLCHAR* discardFile, SQLINTEGER number3,
                                                SQLINTEGER number4, SQLINTEGER number5)
{
    // The return type is spelled out because SQL_ERROR is a plain int and callLoad returns
    // SQLRETURN; the compiler could not deduce one type from both.
    return bulkCall(hdbc, BASE_API_LOAD_TABLE, [&](BaseConnection* c) -> SQLRETURN {
        SQLCHAR* const in[5] = {tableName, dataFile, configFile, logFile, discardFile};
        // Lives until callLoad has returned, so the loader can use the copies throughout the load;
        // they are freed on each way out, exceptions included.
        WideArgs wide;
        if (!widenAll(c, in, wide))
            return SQL_ERROR;
        return callLoad(c, wide.text, number1, number2, number3, number4, number5);
    });
}

// Strings pass unchanged in the application's usual UTF-16LE; under any
// other wide code page they hold 8-bit text and are converted as the
// narrow form's are.
BASE_EXPORT SQLRETURN SQL_API LoadTableFromFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* dataFile,
                                                 SQLINTEGER number1, SQLINTEGER number2, SQLWCHAR* configFile,
                                                 SQLWCHAR* logFile, SQLWCHAR* discardFile, SQLINTEGER number3,
                                                 SQLINTEGER number4, SQLINTEGER number5)
{
    return bulkCall(hdbc, BASE_API_LOAD_TABLE, [&](BaseConnection* c) -> SQLRETURN {
        // Tested inside the bracket, on the connection the load runs on. The casts below change
        // only the pointer type; widenAll does the actual conversion.
        if (c->wideCodePage != kUtf16LE) {
            SQLCHAR* const in[5] = {
                reinterpret_cast<SQLCHAR*>(tableName), reinterpret_cast<SQLCHAR*>(dataFile),
                reinterpret_cast<SQLCHAR*>(configFile), reinterpret_cast<SQLCHAR*>(logFile),
                reinterpret_cast<SQLCHAR*>(discardFile)};
            WideArgs wide;
            if (!widenAll(c, in, wide))
                return SQL_ERROR;
            return callLoad(c, wide.text, number1, number2, number3, number4, number5);
        }
        // No copies here: the loader reads the application's own strings, and null arguments stay
        // null.
        char16_t* const s[5] = {
            reinterpret_cast<char16_t*>(tableName), reinterpret_cast<char16_t*>(dataFile),
            reinterpret_cast<char16_t*>(configFile), reinterpret_cast<char16_t*>(logFile),
            reinterpret_cast<char16_t*>(discardFile)};
        return callLoad(c, s, number1, number2, number3, number4, number5);
    });
}

// Reads the handle's records without going through bulkCall, which on a handle without a
// connection would clear the very records being asked for. A 08003 posted there can therefore be
// read here, in plain UTF-16, as no connection means no other code page.
BASE_EXPORT SQLRETURN SQL_API GetBulkDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recordNumber,
                                              SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* message,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* textLength)
{
    if (handleType != SQL_HANDLE_DBC || handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    if (c != nullptr && c->wideCodePage != kUtf16LE)
        return readConverted(stub, recordNumber, reinterpret_cast<SQLCHAR*>(sqlState), nativeError,
                             reinterpret_cast<SQLCHAR*>(message), bufferLength, textLength);
    SQLRETURN r = stub->diagnostics.getDiagRec(recordNumber, sqlState, nativeError, message, bufferLength,
                                               textLength);
    // Only a successful read has filled sqlState, so only then is there a state to map to its ODBC
    // 2 form.
    if (SQL_SUCCEEDED(r) && sqlState != nullptr && stub->env->odbc2Behaviour)
        baseOdbc2SqlStateW(reinterpret_cast<char16_t*>(sqlState), stub->diagnostics.functionNumber);
    return r;
}

// Converts whatever the connection's wide code page is, so the message is UTF-8 and bufferLength
// counts bytes. It works without a current connection too.
BASE_EXPORT SQLRETURN SQL_API GetBulkDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recordNumber,
                                             SQLCHAR* sqlState, SQLINTEGER* nativeError, SQLCHAR* message,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* textLength)
{
    if (handleType != SQL_HANDLE_DBC || handle == nullptr)
        return SQL_INVALID_HANDLE;
    return readConverted(baseStubOf(handle), recordNumber, sqlState, nativeError, message, bufferLength, textLength);
}
