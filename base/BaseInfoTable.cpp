// SQLGetInfo answers the Driver Manager asks for, as data, and
// SQLGetFunctions over the exported functions.
#include "base/BaseInfoTable.h"
#include "base/BaseResource.h"
#include "base/baseconn.h"

#include <cstring>

namespace {

// Answers SQLGetInfo and SQLGetFunctions from two constant tables. An information request is
// looked up by type in kInfoRows, and the row's Kind decides where the answer comes from: the row
// itself, the resource library, or the driver's file name. Text of every origin goes through
// putText, so length reporting and truncation follow one rule. Function queries scan
// kExportedFunctions and shape the result as a bitmap, a 100-element array or a single flag.
// Nothing here changes shared state; diagnostics go to the list the caller passes in.
enum class Kind { U16, U32, Text, Message, DriverFile };

// One answer. The kind selects which field counts: number holds the value for U16 and U32 and the
// resource string number for Message, text is read for Text alone, and DriverFile uses neither.
struct InfoRow {
    SQLUSMALLINT type;
    Kind kind;
    SQLUINTEGER number;
    const char16_t* text;
};

constexpr unsigned kMsgDriverName = 20101;
constexpr uint16_t kWarnTruncated = 4;

// Sorted by information type.
const InfoRow kInfoRows[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, Kind::U16, 0, nullptr},
    {SQL_MAX_CONCURRENT_ACTIVITIES, Kind::U16, 0, nullptr},
    {SQL_DRIVER_NAME, Kind::DriverFile, 0, nullptr},
    {SQL_DRIVER_VER, Kind::Text, 0, u"01.00.0000"},
    {SQL_SEARCH_PATTERN_ESCAPE, Kind::Text, 0, u"\\"},
    {SQL_DBMS_NAME, Kind::Message, kMsgDriverName, nullptr},
    {SQL_CURSOR_COMMIT_BEHAVIOR, Kind::U16, SQL_CB_PRESERVE, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, Kind::U16, SQL_CB_PRESERVE, nullptr},
    {SQL_DATA_SOURCE_READ_ONLY, Kind::Text, 0, u"N"},
    {SQL_IDENTIFIER_QUOTE_CHAR, Kind::Text, 0, u" "},
    {SQL_DRIVER_ODBC_VER, Kind::Text, 0, u"03.52"},
};

// The values are used directly as bit positions and array indexes in baseAnswerFunctions, so an
// added identifier must fit the ODBC 3 bitmap of 250 words of 16 bits, that is, stay below 4000.
const SQLUSMALLINT kExportedFunctions[] = {
    SQL_API_SQLALLOCHANDLE, SQL_API_SQLBINDCOL, SQL_API_SQLBINDPARAMETER, SQL_API_SQLBROWSECONNECT,
    SQL_API_SQLBULKOPERATIONS, SQL_API_SQLCANCEL, SQL_API_SQLCLOSECURSOR, SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLCOLUMNS, SQL_API_SQLCONNECT, SQL_API_SQLCOPYDESC,
    SQL_API_SQLDESCRIBECOL, SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLDISCONNECT, SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLENDTRAN, SQL_API_SQLEXECDIRECT, SQL_API_SQLEXECUTE, SQL_API_SQLEXTENDEDFETCH,
    SQL_API_SQLFETCH, SQL_API_SQLFETCHSCROLL, SQL_API_SQLFOREIGNKEYS, SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT, SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETCURSORNAME, SQL_API_SQLGETDATA,
    SQL_API_SQLGETDESCFIELD, SQL_API_SQLGETDESCREC, SQL_API_SQLGETDIAGFIELD, SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETENVATTR, SQL_API_SQLGETFUNCTIONS, SQL_API_SQLGETINFO, SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLGETTYPEINFO, SQL_API_SQLMORERESULTS, SQL_API_SQLNATIVESQL, SQL_API_SQLNUMPARAMS,
    SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLPARAMDATA, SQL_API_SQLPREPARE, SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLPROCEDURES, SQL_API_SQLPUTDATA, SQL_API_SQLROWCOUNT,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETCURSORNAME, SQL_API_SQLSETDESCFIELD, SQL_API_SQLSETDESCREC,
    SQL_API_SQLSETENVATTR, SQL_API_SQLSETPOS, SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLSTATISTICS, SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLTABLES,
};

// A linear scan that does not rely on the table's order; with two rows of the same type the first
// would win.
const InfoRow* findRow(SQLUSMALLINT type)
{
    for (const InfoRow& row : kInfoRows)
        if (row.type == type)
            return &row;
    return nullptr;
}

// A string answer: UTF-16, lengths in bytes, cut with a warning.
SQLRETURN putText(BaseErrorList& list, const char16_t* text, int units, SQLPOINTER value,
                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    // The full length is reported before any cut and without the terminator, so a caller can pass
    // a null value to learn the size, then allocate that many bytes plus two.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(units * 2);
    if (value == nullptr)
        return SQL_SUCCESS;
    // bufferLength is in bytes, so an odd last byte is dropped and a negative length counts as no
    // room.
    int room = bufferLength > 0 ? bufferLength / 2 : 0;
    // With no room for even a terminator nothing is written to value, and the caller only gets the
    // warning.
    if (room == 0) {
        list.postWarning(kWarnTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    // The comparison is strict because the terminator needs a unit too. For the 10 units of
    // "01.00.0000" and a 12-byte buffer, room is 6, so 5 units and a zero are written while
    // stringLength reports 20.
    int copy = units < room ? units : room - 1;
    auto* out = static_cast<char16_t*>(value);
    std::memcpy(out, text, static_cast<std::size_t>(copy) * 2);
    out[copy] = 0;
    if (copy < units) {
        list.postWarning(kWarnTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

int fileNameToUtf16(const char* path, char16_t* out, int units)
{
    // Only the part after the last slash is kept; a path without a slash is used whole.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    int n = 0;
    // Stops one unit early so that the terminator fits. The cast to unsigned char keeps bytes
    // above 127 from being sign-extended into values such as 0xFFE9.
    while (name[n] != 0 && n < units - 1) {
        out[n] = static_cast<unsigned char>(name[n]);
        ++n;
    }
    out[n] = 0;
    return n;
}

} // namespace

SQLRETURN baseAnswerInfo(BaseConnection* connection, BaseErrorList& list, SQLUSMALLINT infoType,
                         SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    const InfoRow* row = findRow(infoType);
    if (row == nullptr) {
        list.postError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    char16_t text[512];
    switch (row->kind) {
    case Kind::U16: {
        // Narrowed first so that exactly two bytes are written. bufferLength is not consulted for
        // numeric answers, and memcpy puts no alignment demand on the caller's pointer.
        SQLUSMALLINT n = static_cast<SQLUSMALLINT>(row->number);
        if (value != nullptr)
            std::memcpy(value, &n, sizeof n);
        if (stringLength != nullptr)
            *stringLength = sizeof n;
        return SQL_SUCCESS;
    }
    case Kind::U32: {
        SQLUINTEGER n = row->number;
        if (value != nullptr)
            std::memcpy(value, &n, sizeof n);
        if (stringLength != nullptr)
            *stringLength = sizeof n;
        return SQL_SUCCESS;
    }
    case Kind::Text: {
        int n = 0;
        while (row->text[n] != 0)
            ++n;
        return putText(list, row->text, n, value, bufferLength, stringLength);
    }
    case Kind::Message: {
        // When the resource library is not loaded this yields 0 units and an empty text, which
        // putText then delivers as an ordinary empty string.
        int n = baseResourceString(row->number, text, 512);
        return putText(list, text, n, value, bufferLength, stringLength);
    }
    case Kind::DriverFile: {
        // Before a connection exists the module's own path stands in for the connection's driver
        // file name.
        const char* path = connection != nullptr ? connection->getDriverFileName() : baseModulePath();
        int n = fileNameToUtf16(path, text, 512);
        return putText(list, text, n, value, bufferLength, stringLength);
    }
    }
    return SQL_ERROR;
}

SQLRETURN baseAnswerFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    if (supported == nullptr)
        return SQL_ERROR;
    if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        // Sixteen functions share one word: identifier 1001 (SQLAllocHandle) sets bit 9 of word
        // 62, since 1001 = 62 * 16 + 9. This is the layout the SQL_FUNC_EXISTS macro reads.
        for (SQLUSMALLINT f : kExportedFunctions)
            supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
        return SQL_SUCCESS;
    }
    if (functionId == SQL_API_ALL_FUNCTIONS) {
        std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
        // The ODBC 2 form has only 100 elements, so identifiers from 100 up are left out to stay
        // inside the caller's array.
        for (SQLUSMALLINT f : kExportedFunctions)
            if (f < 100)
                supported[f] = SQL_TRUE;
        return SQL_SUCCESS;
    }
    *supported = SQL_FALSE;
    for (SQLUSMALLINT f : kExportedFunctions)
        if (f == functionId)
            *supported = SQL_TRUE;
    return SQL_SUCCESS;
}
