// Handle diagnostics until the full error lists exist: posting, the thread's
// current list, and SQLGetDiagRecW/SQLGetDiagFieldW over the records.
#include "base/BaseDiagStore.h"
#include "base/BaseResource.h"

#include <cstring>

namespace {

// Head of a per-thread chain of active lists. pushCurrent() and popCurrent() maintain it, linking
// through each list's m_previous.
thread_local BaseDiagStore* t_current = nullptr;

constexpr unsigned kDefaultTextOffset = 149;
constexpr unsigned kMsgDriverName = 20101;
constexpr uint16_t kIndexGeneralError = 60;
constexpr int kTextUnits = 512;
const char16_t kVendorPrefix[] = u"[Wendrel][ODBC ";
const char16_t kDriverSuffix[] = u" driver]";

// Appends up to n units and returns the new end. room is the end index of the buffer, not the
// space left: with at 10, room 12 and n 5, two units are copied and 12 comes back. No terminator
// is written.
int appendText(char16_t* out, int at, int room, const char16_t* text, int n)
{
    for (int i = 0; i < n && at < room; ++i)
        out[at++] = text[i];
    return at;
}

int unitsOf(const char16_t* text)
{
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Copies a UTF-16 string field into a byte-sized buffer: whole when it fits
// with its terminator, else cut; the byte length of the whole text is given.
SQLRETURN putStringField(const char16_t* text, SQLPOINTER value, SQLSMALLINT bufferLength,
                         SQLSMALLINT* stringLength)
{
    int n = unitsOf(text);
    // The full length is given in bytes even when the copy is cut: a five-unit SQLSTATE reports
    // 10.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(2 * n);
    // Bytes become whole units, so an odd last byte is unused. For a five-unit text, 12 bytes give
    // room for 6 and it fits with its terminator; 10 bytes give room for 5, so 4 units are copied
    // and the result is SQL_SUCCESS_WITH_INFO.
    int room = bufferLength > 0 ? bufferLength / 2 : 0;
    if (value == nullptr || room < 1)
        return n == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    auto* out = static_cast<char16_t*>(value);
    int copy = n < room ? n : room - 1;
    std::memcpy(out, text, static_cast<std::size_t>(copy) * sizeof(char16_t));
    out[copy] = 0;
    return copy < n ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The byte copy works for an application buffer of any alignment. T decides how many bytes are
// written, 4 for SQLINTEGER, and the caller's buffer length plays no part for numbers.
template <typename T>
SQLRETURN putNumberField(T number, SQLPOINTER value, SQLSMALLINT* stringLength)
{
    if (value != nullptr)
        std::memcpy(value, &number, sizeof number);
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(sizeof number);
    return SQL_SUCCESS;
}

} // namespace

// Resetting the counts is enough, since readers stop at m_count. The link to the previous current
// list is untouched, so a list may be cleared while it is current.
void BaseDiagStore::clear()
{
    m_count = 0;
    m_dropped = 0;
}

void BaseDiagStore::post(uint16_t errorIndex, uint32_t messageNumber, bool warning)
{
    // A full list keeps its earliest records and counts the later ones in m_dropped.
    if (m_count == kCapacity) {
        ++m_dropped;
        return;
    }
    m_records[m_count++] = Record{errorIndex, warning, messageNumber};
}

bool BaseDiagStore::hasErrors() const
{
    for (int i = 0; i < m_count; ++i)
        if (!m_records[i].warning)
            return true;
    return false;
}

// False for an empty list, so a call without records keeps its plain SQL_SUCCESS when it is left.
bool BaseDiagStore::hasOnlyWarnings() const
{
    return m_count > 0 && !hasErrors();
}

// Warnings are skipped even when their index matches, so this asks whether the call failed with
// that error.
bool BaseDiagStore::hasErrorIndex(uint16_t errorIndex) const
{
    for (int i = 0; i < m_count; ++i)
        if (!m_records[i].warning && m_records[i].errorIndex == errorIndex)
            return true;
    return false;
}

// There is one m_previous per list, so a list must be popped before it is pushed again. A second
// push would overwrite the link and make the list its own predecessor.
void BaseDiagStore::pushCurrent()
{
    m_previous = t_current;
    t_current = this;
}

void BaseDiagStore::popCurrent()
{
    // The thread's pointer goes back just when this list is on top; a list pushed later and still
    // active stays current.
    if (t_current == this)
        t_current = m_previous;
    m_previous = nullptr;
}

BaseDiagStore* BaseDiagStore::current()
{
    return t_current;
}

void BaseDiagStore::sqlStateOf(const Record& r, char16_t state[6]) const
{
    char16_t buffer[8];
    // A usable state has exactly 5 units. If the record's own string has another length, the
    // general error's string is tried, then the fixed HY000. The buffer holds more than 5 units
    // plus terminator, so a longer string can be told apart.
    if (baseResourceString(r.errorIndex, buffer, 8) != 5 &&
        baseResourceString(kIndexGeneralError, buffer, 8) != 5)
        std::memcpy(buffer, u"HY000", sizeof(u"HY000"));
    std::memcpy(state, buffer, 5 * sizeof(char16_t));
    state[5] = 0;
}

int BaseDiagStore::formatText(const Record& r, char16_t* buffer, int units) const
{
    char16_t text[kTextUnits];
    // A record without its own message number uses the text belonging to its error index: index 60
    // gives 60 + 149 = 209.
    unsigned number = r.messageNumber != 0 ? r.messageNumber : r.errorIndex + kDefaultTextOffset;
    int n = baseResourceString(number, text, kTextUnits);
    // Without a text the whole message is empty and its length 0; the driver prefix is not shown
    // alone.
    if (n == 0) {
        if (units > 0)
            buffer[0] = 0;
        return 0;
    }
    char16_t name[128];
    int nameUnits = baseResourceString(kMsgDriverName, name, 128);
    // The length returned is that of the uncut message. The fixed parts have 15 and 8 units, so a
    // 10-unit name and a 20-unit text give 15 + 10 + 8 + 20 = 53.
    int prefixUnits = unitsOf(kVendorPrefix) + nameUnits + unitsOf(kDriverSuffix);
    // With no units to fill, the length is still computed and buffer is not touched, so it may be
    // null.
    if (units <= 0)
        return n + prefixUnits;
    // One unit is held back for the terminator. The appends below stop at room, so text that is
    // too long is cut at the end.
    int room = units - 1;
    int at = appendText(buffer, 0, room, kVendorPrefix, unitsOf(kVendorPrefix));
    at = appendText(buffer, at, room, name, nameUnits);
    at = appendText(buffer, at, room, kDriverSuffix, unitsOf(kDriverSuffix));
    at = appendText(buffer, at, room, text, n);
    buffer[at] = 0;
    return n + prefixUnits;
}

SQLRETURN BaseDiagStore::getDiagRec(SQLSMALLINT record, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                                    SQLWCHAR* message, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* textLength) const
{
    // Records count from 1. Zero and negative numbers are errors, while a number past the last
    // record gives SQL_NO_DATA, which ends an application's reading loop.
    if (record < 1)
        return SQL_ERROR;
    if (record > m_count)
        return SQL_NO_DATA;
    const Record& r = m_records[record - 1];
    if (sqlState != nullptr)
        sqlStateOf(r, reinterpret_cast<char16_t*>(sqlState));
    if (nativeError != nullptr)
        *nativeError = 0;
    // bufferLength counts characters here, while getDiagField() takes bytes. A null message or a
    // length of 0 or less turns the call into a length query.
    int units = message != nullptr && bufferLength > 0 ? bufferLength : 0;
    int full = formatText(r, reinterpret_cast<char16_t*>(message), units);
    if (textLength != nullptr)
        *textLength = static_cast<SQLSMALLINT>(full);
    // For a 53-unit message, a buffer of 54 holds it with the terminator; with 53, 53 > 52 holds
    // and SQL_SUCCESS_WITH_INFO reports the cut. A null message pointer does not count as a cut.
    return message != nullptr && full > 0 && full > units - 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN BaseDiagStore::getDiagField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) const
{
    // Record 0 addresses the header, which can be read even when there are no records. Just the
    // header fields listed here are answered.
    if (record == 0) {
        switch (field) {
        case SQL_DIAG_NUMBER: return putNumberField<SQLINTEGER>(m_count, value, stringLength);
        case SQL_DIAG_ROW_COUNT: return putNumberField<SQLLEN>(0, value, stringLength);
        case SQL_DIAG_CURSOR_ROW_COUNT: return putNumberField<SQLLEN>(0, value, stringLength);
        case SQL_DIAG_DYNAMIC_FUNCTION: return putStringField(u"", value, bufferLength, stringLength);
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE: return putNumberField<SQLINTEGER>(0, value, stringLength);
        default: return SQL_ERROR;
        }
    }
    // The header was handled above, so record - 1 is a valid index after this check.
    if (record < 0 || record > m_count)
        return SQL_NO_DATA;
    const Record& r = m_records[record - 1];
    switch (field) {
    case SQL_DIAG_SQLSTATE: {
        char16_t state[6];
        sqlStateOf(r, state);
        return putStringField(state, value, bufferLength, stringLength);
    }
    case SQL_DIAG_NATIVE: return putNumberField<SQLINTEGER>(0, value, stringLength);
    case SQL_DIAG_MESSAGE_TEXT: {
        // The additional 256 units leave room for the prefix: 15 and 8 fixed units plus a name
        // from a 128-unit buffer make at most 151.
        char16_t text[kTextUnits + 256];
        formatText(r, text, kTextUnits + 256);
        return putStringField(text, value, bufferLength, stringLength);
    }
    case SQL_DIAG_CLASS_ORIGIN: {
        char16_t state[6];
        sqlStateOf(r, state);
        // States of class IM, such as IM002, are defined by ODBC itself; the others are attributed
        // to ISO 9075.
        bool odbc = state[0] == u'I' && state[1] == u'M';
        return putStringField(odbc ? u"ODBC 3.0" : u"ISO 9075", value, bufferLength, stringLength);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN: return putStringField(u"ISO 9075", value, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return putStringField(u"", value, bufferLength, stringLength);
    // In ODBC, -1 here and for the column means that the record belongs to no particular row or
    // column.
    case SQL_DIAG_ROW_NUMBER: return putNumberField<SQLLEN>(-1, value, stringLength);
    case SQL_DIAG_COLUMN_NUMBER: return putNumberField<SQLINTEGER>(-1, value, stringLength);
    default: return SQL_ERROR;
    }
}

namespace {

// Both strings hold a five-character SQLSTATE; lookups compare odbc3, and odbc2 replaces it.
struct StateMap {
    const char16_t* odbc3;
    const char16_t* odbc2;
};

// ODBC 3 SQLSTATEs whose ODBC 2 form is not found by the class rules.
const StateMap kOdbc2States[] = {
    {u"01S07", u"01004"}, {u"42000", u"37000"}, {u"07002", u"S1002"}, {u"07005", u"24000"},
    {u"07008", u"S1000"}, {u"22007", u"22008"}, {u"22018", u"22005"}, {u"HY007", u"S1010"},
    {u"HY020", u"S1011"}, {u"HY018", u"70100"}, {u"HY024", u"S1009"},
};

// Compares the five state characters, 10 bytes, and ignores what follows, so a terminator is not
// needed.
bool sameState(const char16_t* a, const char16_t* b)
{
    return std::memcmp(a, b, 5 * sizeof(char16_t)) == 0;
}

} // namespace

// Rewrites the state in place and leaves anything after its five characters alone. The table is
// searched before the class rules because its entries are exceptions: HY007 must become S1010,
// while the rule for HY would give S1007.
void baseOdbc2SqlStateW(char16_t* state, uint16_t functionNumber)
{
    for (const StateMap& m : kOdbc2States) {
        if (sameState(state, m.odbc3)) {
            std::memcpy(state, m.odbc2, 5 * sizeof(char16_t));
            return;
        }
    }
    // This state depends on the function that raised it: SQLBindParameter gives S1093 and
    // SQLGetData gives S1002. For functions not named here it stays 07009. The 10 bytes copied are
    // five UTF-16 units.
    if (sameState(state, u"07009")) {
        switch (functionNumber) {
        case SQL_API_SQLBINDPARAMETER:
        case SQL_API_SQLDESCRIBEPARAM: std::memcpy(state, u"S1093", 10); break;
        case SQL_API_SQLBINDCOL:
        case SQL_API_SQLCOLATTRIBUTE:
        case SQL_API_SQLFETCH:
        case SQL_API_SQLGETDATA:
        case SQL_API_SQLFETCHSCROLL: std::memcpy(state, u"S1002", 10); break;
        default: break;
        }
        return;
    }
    // The class rules keep the tail of the state: HY000 becomes S1000 and 42S02 becomes S0002.
    // States of other classes are left as they are.
    if (state[0] == u'H' && state[1] == u'Y') {
        state[0] = u'S';
        state[1] = u'1';
    } else if (state[0] == u'4' && state[1] == u'2' && state[2] == u'S') {
        state[0] = u'S';
        state[1] = u'0';
        state[2] = u'0';
    }
}
