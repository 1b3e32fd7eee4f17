// Application strings at the API: input views that copy only when they must
// (BaseInStringW, BaseInString), the output buffer descriptor that applies
// ODBC's truncation and NULL rules (BaseOutString), and a few small shared
// helpers of the framework.
#pragma once

#include "vo/text/VoString.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sql.h>
#include <sqlext.h>

// A view of an application's UTF-16 input text. A null text has length 0,
// SQL_NTS measures up to the NUL, any other negative length is taken as 0.
// The application's text is never written or freed; a copy is made where a
// terminated form is needed and the text is counted.
class BaseInStringW : public VoStringW {
public:
    BaseInStringW(const char16_t* text, int32_t length);
    BaseInStringW(const SQLWCHAR* text, int32_t length)
        : BaseInStringW(reinterpret_cast<const char16_t*>(text), length)
    {
    }
    ~BaseInStringW() override;

    // Hands the caller a terminated buffer it owns (ramFree) and leaves the
    // view empty. VO_FAIL after out of memory.
    VoStatus takeBuffer(char16_t** buffer);
    // The unit at index of a terminated form of the text; null after out of
    // memory.
    char16_t* terminatedAt(uint32_t index);
    // A terminated form; never writes into the application's text.
    const char16_t* terminated();

    const char16_t* appText() const { return m_appText; }
    int32_t lengthArgument() const { return m_lengthArgument; }
    bool viewsAppText() const { return m_ownsBuffer == 0 && m_text == m_appText; }

    // Set by the escape-clause finder when the text holds several
    // statements.
    uint32_t severalStatements() const { return m_severalStatements; }
    void setSeveralStatements(uint32_t flag) { m_severalStatements = flag; }

private:
    VoStatus makeOwnedCopy();

    const char16_t* m_appText;
    int32_t m_lengthArgument;
    uint32_t m_severalStatements = 0;
};

// A view of an application's narrow input text (lengths in bytes).
class BaseInString : public VoString {
public:
    BaseInString(const char* text, int32_t length);
    BaseInString(const SQLCHAR* text, int32_t length)
        : BaseInString(reinterpret_cast<const char*>(text), length)
    {
    }
    ~BaseInString() override;

    // A terminated form; never writes into the application's text.
    const char* terminated();

    const char* appText() const { return m_appText; }
    int32_t lengthArgument() const { return m_lengthArgument; }
    bool viewsAppText() const { return m_ownsBuffer == 0 && m_text == m_appText; }

private:
    const char* m_appText;
    int32_t m_lengthArgument;
};

// An application's output buffer with its length and indicator targets. At
// most one length target is used: the 32-bit one, else the 16-bit one, else
// the 64-bit one. Truncation posts warning index 4 (01004) and the length
// target still receives the full length; NULL without any target to show it
// is error index 33.
class BaseOutString : public VoObject {
public:
    BaseOutString() = default;
    BaseOutString(void* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length, int mode = 1);
    // nullFlag receives 1 for NULL and 0 otherwise.
    BaseOutString(void* buffer, SQLINTEGER bufferLength, SQLINTEGER* length, SQLINTEGER* nullFlag,
                  int mode = 1);
    // The SQLLEN forms of the descriptors and SQLGetData: indicator is the
    // application's indicator when it is separate from the length target and
    // receives SQL_NULL_DATA for NULL and 0 otherwise.
    // Inline: SQLGetData and every bound column's move make one.
    BaseOutString(void* buffer, SQLLEN bufferLength, SQLLEN* length, SQLLEN* indicator, int mode = 1)
        : m_buffer(buffer),
          m_bufferLength(bufferLength > INT32_MAX   ? INT32_MAX
                         : bufferLength < INT32_MIN ? INT32_MIN
                                                    : static_cast<int32_t>(bufferLength)),
          m_length64(length), m_indicator(indicator != length ? indicator : nullptr), m_mode(mode)
    {
    }
    BaseOutString(const BaseOutString&) = default;
    BaseOutString& operator=(const BaseOutString&) = default;

    // SQL_NULL_DATA to the length target, the NULL flags set, and the first
    // one to three bytes of the buffer zeroed by the character width.
    VoStatus putNull(int charWidth);
    // n UTF-16 units and a two-byte terminator; the length target receives
    // n. A cut keeps whole units and never splits a surrogate pair.
    VoStatus putWideChars(const char16_t* text, std::size_t n);
    VoStatus putWideString(const char16_t* text);
    // The same with the length reported in bytes.
    VoStatus putWideStringAsBytes(const char16_t* text);
    // n bytes and, when asked, a terminator of 1 to 3 zero bytes.
    VoStatus putBytes(const void* data, std::size_t n, int terminate, int terminatorWidth);
    // As putBytes; with swap the two bytes of each 16-bit unit are exchanged
    // (an odd last byte is copied as it is).
    VoStatus putBytesSwapped(const void* data, std::size_t n, int terminate, int terminatorWidth,
                             int swap);

    // Bytes of the buffer that may hold data of a C type. The small members
    // below are inline: every converted value calls them.
    int32_t dataRoom(SQLSMALLINT cType) const
    {
        if (m_bufferLength < 1)
            return 0;
        if (cType == SQL_C_CHAR)
            return m_bufferLength - 1;
        if (cType == SQL_C_WCHAR) {
            if (m_terminatorWidth == 2)
                return m_bufferLength <= 2 ? 0 : m_bufferLength - 2;
            return m_bufferLength - 1;
        }
        return m_bufferLength;
    }
    // Stores n into the length target in use (nothing when there is none);
    // any n but SQL_NULL_DATA clears a separate indicator.
    void setLength(int64_t n)
    {
        // A length is that of a value: an indicator kept apart from the
        // length must not keep a NULL mark from an earlier row.
        if (n != SQL_NULL_DATA)
            setNotNull();
        if (m_length32 != nullptr)
            *m_length32 = static_cast<SQLINTEGER>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
        else if (m_length16 != nullptr)
            *m_length16 = static_cast<SQLSMALLINT>(n > SHRT_MAX ? SHRT_MAX : n < SHRT_MIN ? SHRT_MIN : n);
        else if (m_length64 != nullptr)
            *m_length64 = static_cast<SQLLEN>(n);
    }
    // width zero bytes at a byte position, moved back to fit the buffer.
    void putTerminator(int32_t position, int width)
    {
        if (m_buffer == nullptr || m_bufferLength <= 0 || width <= 0)
            return;
        int32_t count = width > 3 ? 3 : width;
        int32_t at = position;
        if (at < 0 || static_cast<int64_t>(at) + count > m_bufferLength)
            at = m_bufferLength - count;
        if (at < 0) {
            at = 0;
            count = m_bufferLength;
        }
        zeroBytes(at, count);
    }
    // Element i of the array behind the length target; -1 without one.
    int32_t lengthAt(uint32_t index) const;

    void* buffer() const { return m_buffer; }
    int32_t bufferLength() const { return m_bufferLength; }
    int mode() const { return m_mode; }
    int terminatorWidth() const { return m_terminatorWidth; }
    void setTerminatorWidth(int width) { m_terminatorWidth = width; }
    // Narrows the buffer that conversions may fill (SQL_ATTR_MAX_LENGTH).
    void setBufferLength(int32_t n) { m_bufferLength = n; }
    bool hasLengthTarget() const { return m_length32 || m_length16 || m_length64; }

private:
    void setNotNull()
    {
        if (m_nullFlag != nullptr)
            *m_nullFlag = 0;
        if (m_indicator != nullptr)
            *m_indicator = 0;
    }
    // A terminator's one to three bytes are stored as they are, without a
    // call of the C library.
    void zeroBytes(int32_t at, int32_t count)
    {
        if (m_buffer == nullptr || count <= 0)
            return;
        auto* b = static_cast<uint8_t*>(m_buffer) + at;
        if (count <= 3) {
            b[0] = 0;
            if (count > 1)
                b[1] = 0;
            if (count > 2)
                b[2] = 0;
            return;
        }
        std::memset(b, 0, static_cast<std::size_t>(count));
    }
    VoStatus copyOut(const void* data, std::size_t n, int terminate, int terminatorWidth, bool swap);

    void* m_buffer = nullptr;
    int32_t m_bufferLength = 0;
    SQLSMALLINT* m_length16 = nullptr;
    SQLINTEGER* m_length32 = nullptr;
    SQLLEN* m_length64 = nullptr;
    SQLINTEGER* m_nullFlag = nullptr;
    SQLLEN* m_indicator = nullptr;
    int m_mode = 1;
    int m_terminatorWidth = 1;
};

// ---------------------------------------------------------------------------
// Small shared helpers.

// n zeroed bytes (at least 1); null after posting out of memory.
void* baseCalloc(std::size_t n);
// A 16-bit value as decimal text with a NUL; the length of the text. The
// buffer holds at least 7 bytes.
std::size_t baseFormatShort(char* buffer, int16_t value);
std::size_t baseFormatUShort(char* buffer, uint16_t value);
// Interval SQL or C type 101 to 113 to its interval code 1 to 13 (YEAR ...
// MINUTE TO SECOND); 0 for any other type.
int baseIntervalCode(int type);
// 2 when the big-endian UTF-16 unit at the pointer is a high surrogate,
// else 1.
int baseUtf16BEUnits(const void* pointer);
// The text of a message in the ANSI code page into a 512-byte buffer;
// empty when the resource library lacks it.
void baseMessageTextA(char* buffer, uint32_t messageNumber);
