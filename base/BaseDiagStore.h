// Diagnostics kept by each handle until the full error lists replace them:
// records by error index and message number, read back with their SQLSTATE
// and the prefixed message text from the resource library.
#pragma once

#include "vo/VoObject.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

class BaseDiagStore : public VoObject {
public:
    // Records beyond this are dropped; the count of dropped ones is kept.
    static constexpr int kCapacity = 16;

    BaseDiagStore() = default;

    void clear();
    // Adds a record; message number 0 means the default text of the index.
    void post(uint16_t errorIndex, uint32_t messageNumber, bool warning);
    void postError(uint16_t errorIndex, uint32_t messageNumber = 0) { post(errorIndex, messageNumber, false); }
    void postWarning(uint16_t errorIndex, uint32_t messageNumber = 0) { post(errorIndex, messageNumber, true); }

    int count() const { return m_count; }
    bool hasErrors() const;
    bool hasOnlyWarnings() const;
    bool hasErrorIndex(uint16_t errorIndex) const;

    // SQLGetDiagRecW and SQLGetDiagFieldW for this list.
    SQLRETURN getDiagRec(SQLSMALLINT record, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                         SQLWCHAR* message, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) const;
    SQLRETURN getDiagField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                           SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) const;

    // ODBC function number of the call running on the handle.
    uint16_t functionNumber = 0;

    // The calling thread's current list: posting below an entry lands there.
    void pushCurrent();
    void popCurrent();
    static BaseDiagStore* current();

private:
    struct Record {
        uint16_t errorIndex;
        bool warning;
        uint32_t messageNumber;
    };
    // Full text of a record (prefix and message) into buffer of units; the
    // full length is returned.
    int formatText(const Record& r, char16_t* buffer, int units) const;
    void sqlStateOf(const Record& r, char16_t state[6]) const;

    Record m_records[kCapacity] = {};
    int m_count = 0;
    int m_dropped = 0;
    BaseDiagStore* m_previous = nullptr;
};

// Replaces an ODBC 3 SQLSTATE (5 units) by its ODBC 2 form; the function
// number decides 07009.
void baseOdbc2SqlStateW(char16_t* state, uint16_t functionNumber);
