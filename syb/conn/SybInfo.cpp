// The driver's SQLGetInfo table, the answers it gives from the server's
// information, the connection's settings and the session, the type table
// and the server information read at connect, the module's version exports,
// and the installation of the driver into the framework when the module
// loads.
#include "base/diag/BaseError.h"
#include "base/conn/BaseInfoTable.h"
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/syb.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSCapability.h"
#include "tds/token/TDSDataFmtToken.h"

#include <cstdio>
#include <cstring>
#include <string>

// Loading the module creates one static object that hands the framework the info table and the
// connection factory. Table rows marked as driver rows carry no answer of their own and are
// settled by driverGetInfo, from settings, session fields, a query, or the rows that
// loadServerInfo kept from sp_server_info. Those rows sit in one text buffer with an array of
// offsets beside it, and serverInfoValue searches them and converts a value when it is first asked
// for. So loadServerInfo has to run before any answer that rests on them. buildTypeInfoTable
// likewise reads the session's capability flags and maxCharLength, and builds its rows from fixed
// templates.
const char16_t sybDriverVersionW[] = u"01.00.0000 (B0001, U0001)";
const char sybDriverVersion[] = "01.00.0000 (B0001, U0001)";

extern "C" {
// C linkage keeps the exported names unmangled, and the visibility attribute exports them even if
// the module is built with hidden symbols. The texts have static storage, so a caller must not
// free them.
__attribute__((visibility("default"))) const char* getFileVersionString()
{
    return sybDriverVersion;
}
__attribute__((visibility("default"))) const char16_t* getFileVersionStringW()
{
    return sybDriverVersionW;
}
__attribute__((visibility("default"))) const char* getCompanyNameString()
{
    return "Wendrel";
}
}

namespace {

// The kind says which part of a row counts: the number for U16 and U32, the text for TXT, and
// neither for DRV, where the connection is asked.
constexpr uint32_t U16 = BASE_INFO_U16;
constexpr uint32_t U32 = BASE_INFO_U32;
constexpr uint32_t TXT = BASE_INFO_TEXT;
constexpr uint32_t DRV = BASE_INFO_DRIVER;

// The literals join into one text, so each line but the last has to end in a comma. Without the
// one after controlrow, the list would hold the single word controlrowdata_pgs.
const char16_t kKeywords[] =
    u"arith_overflow,break,browse,bulk,char_convert,checkpoint,clustered,commit,compute,confirm,controlrow,"
    u"data_pgs,database,dbcc,disk,dummy,dump,endtran,errlvl,errorexit,exit,fillfactor,holdlock,identity_insert,"
    u"if,kill,lineno,load,mirror,mirrorexit,noholdlock,nonclustered,numeric_truncation,offsets,once,over,perm,"
    u"permanent,plan,print,proc,processexit,raiserror,read,readtext,reconfigure,replace,reserved_pgs,return,"
    u"role,rowcnt,rowcount,rule,save,setuser,shared,shutdown,some,statistics,stripe,syb_identity,syb_restree,"
    u"syb_terminate,temp,textsize,tran,trigger,truncate,tsequal,used_pgs,user_option,waitfor,while,writetext";

// Sorted by info type; the server-dependent items are answered by the
// connection.
const BaseInfoRow kSybInfoRows[] = {
    {SQL_MAX_CONCURRENT_ACTIVITIES, 0, DRV, nullptr},
    {SQL_DRIVER_VER, 0, DRV, nullptr},
    {SQL_SERVER_NAME, 0, DRV, nullptr},
    {SQL_ODBC_SQL_CONFORMANCE, 0, U16, nullptr},
    {SQL_DATABASE_NAME, 0, DRV, nullptr},
    {SQL_DBMS_NAME, 0, DRV, nullptr},
    {SQL_DBMS_VER, 0, DRV, nullptr},
    {SQL_ACCESSIBLE_TABLES, 0, DRV, nullptr},
    {SQL_ACCESSIBLE_PROCEDURES, 0, DRV, nullptr},
    {SQL_PROCEDURES, 0, TXT, u"Y"},
    {SQL_CURSOR_COMMIT_BEHAVIOR, 0, DRV, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, 0, DRV, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, 0, DRV, nullptr},
    {SQL_EXPRESSIONS_IN_ORDERBY, 0, TXT, u"Y"},
    {SQL_IDENTIFIER_CASE, 0, DRV, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR, 0, DRV, nullptr},
    {SQL_MAX_COLUMN_NAME_LEN, 0, DRV, nullptr},
    {SQL_MAX_CURSOR_NAME_LEN, 18, U16, nullptr},
    {SQL_MAX_SCHEMA_NAME_LEN, 0, DRV, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, 30, U16, nullptr},
    {SQL_MAX_CATALOG_NAME_LEN, 0, DRV, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, 0, DRV, nullptr},
    {SQL_MULT_RESULT_SETS, 0, DRV, nullptr},
    {SQL_SCHEMA_TERM, 0, DRV, nullptr},
    {SQL_CATALOG_TERM, 0, DRV, nullptr},
    {SQL_SCROLL_OPTIONS, 0x1, U32, nullptr},
    {SQL_TABLE_TERM, 0, DRV, nullptr},
    {SQL_TXN_CAPABLE, 0, DRV, nullptr},
    {SQL_USER_NAME, 0, DRV, nullptr},
    {SQL_CONVERT_FUNCTIONS, 0x1, U32, nullptr},
    {SQL_NUMERIC_FUNCTIONS, 0x7FFFFF, U32, nullptr},
    {SQL_STRING_FUNCTIONS, 0x6FEDD, U32, nullptr},
    {SQL_SYSTEM_FUNCTIONS, 0x7, U32, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, 0x1FDFD, U32, nullptr},
    {SQL_CONVERT_BINARY, 0x42D19, U32, nullptr},
    {SQL_CONVERT_BIT, 0x3D79, U32, nullptr},
    {SQL_CONVERT_CHAR, 0x63F7D, U32, nullptr},
    {SQL_CONVERT_DATE, 0x0, U32, nullptr},
    {SQL_CONVERT_DECIMAL, 0x3D7D, U32, nullptr},
    {SQL_CONVERT_DOUBLE, 0x3D7D, U32, nullptr},
    {SQL_CONVERT_FLOAT, 0x317D, U32, nullptr},
    {SQL_CONVERT_INTEGER, 0x3D7D, U32, nullptr},
    {SQL_CONVERT_LONGVARCHAR, 0x101, U32, nullptr},
    {SQL_CONVERT_REAL, 0x317D, U32, nullptr},
    {SQL_CONVERT_SMALLINT, 0x3D7D, U32, nullptr},
    {SQL_CONVERT_TIMESTAMP, 0x20D01, U32, nullptr},
    {SQL_CONVERT_TINYINT, 0x3D7D, U32, nullptr},
    {SQL_CONVERT_VARBINARY, 0x42D19, U32, nullptr},
    {SQL_CONVERT_VARCHAR, 0x63F7D, U32, nullptr},
    {SQL_CONVERT_LONGVARBINARY, 0xC00, U32, nullptr},
    {SQL_TXN_ISOLATION_OPTION, 0, DRV, nullptr},
    {SQL_INTEGRITY, 0, TXT, u"Y"},
    {SQL_GETDATA_EXTENSIONS, 0xB, U32, nullptr},
    {SQL_NULL_COLLATION, SQL_NC_LOW, U16, nullptr},
    {SQL_ALTER_TABLE, 0xA9049, U32, nullptr},
    {SQL_COLUMN_ALIAS, 0, TXT, u"Y"},
    {SQL_GROUP_BY, 3, U16, nullptr},
    {SQL_KEYWORDS, 0, TXT, kKeywords},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, 0, TXT, u"N"},
    {SQL_SPECIAL_CHARACTERS, 0, TXT, u"#@"},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, 16, U16, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, 0, DRV, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, 16, U16, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, 0, DRV, nullptr},
    {SQL_MAX_ROW_SIZE, 0, DRV, nullptr},
    // Login and user names hold at most 30 characters.
    {SQL_MAX_USER_NAME_LEN, 30, U16, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS, 0x1FF, U32, nullptr},
    {SQL_TIMEDATE_DIFF_INTERVALS, 0x1FF, U32, nullptr},
    {SQL_NEED_LONG_DATA_LEN, 0, TXT, u"Y"},
    {SQL_OJ_CAPABILITIES, 0, DRV, nullptr},
    {SQL_BATCH_SUPPORT, 0xC, U32, nullptr},
    {SQL_CREATE_TABLE, 0x3E01, U32, nullptr},
    {SQL_CREATE_VIEW, 0, DRV, nullptr},
    // The server's GRANT and REVOKE forms; DROP TABLE and DROP VIEW come
    // from the framework's table (1 and 1).
    {SQL_SQL92_GRANT, 0x3E01, U32, nullptr},
    {SQL_SQL92_REVOKE, 0x30A0, U32, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, 0x0, U32, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, 0x0, U32, nullptr},
    {1011, 0, TXT, u""},
    {1012, 0, TXT, u""},
    {1013, 0, TXT, u"HOLDLOCK"},
    {1014, 0, TXT, u""},
    {1015, 0, TXT, u"#_"},
    {1016, 0, TXT, u"$#_0123456789"},
    {1018, 0, TXT, u"#_"},
    {1019, 0, TXT, u"$#_0123456789"},
    {1022, 0, U16, nullptr},
    {1024, 1, U16, nullptr},
    {1026, 2, U16, nullptr},
    {SQL_DESCRIBE_PARAMETER, 0, DRV, nullptr},
    {SQL_MAX_IDENTIFIER_LEN, 0, DRV, nullptr},
    {SQL_ASYNC_MODE, 0, DRV, nullptr},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0, DRV, nullptr},
};

// The row count is computed from the array, so a new row needs no second change here. It has to
// fit in 16 bits.
const BaseInfoTable kSybInfoTable = {
    static_cast<uint16_t>(sizeof kSybInfoRows / sizeof kSybInfoRows[0]), nullptr, kSybInfoRows};

// The constructor does its work during static initialisation, before any connection can be asked
// for. The table is passed by address and therefore has to stay at namespace scope.
struct InstallDriver {
    InstallDriver()
    {
        baseSetDriverInfoTable(&kSybInfoTable);
        baseSetConnectionFactory(sybCreateConnection);
    }
} g_installDriver;

// A new UTF-16 copy as the answer (kind 3).
VoStatus answerText(BaseInfoValue* answer, uint32_t* kind, const char16_t* text, std::size_t n)
{
    // The length is counted in UTF-16 units and the source needs no terminator, as one is added to
    // the copy. An empty text still gives an allocated one-unit string, not null.
    auto* copy = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
        // On this path neither the answer nor its kind has been touched.
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    std::memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    // The copy is not freed here: it goes out with the answer.
    answer->pointer = copy;
    *kind = BASE_INFO_TEXT;
    return VO_OK;
}

// For terminated text. The pointer must not be null, which is why callers put u"" in place of a
// missing text.
VoStatus answerText(BaseInfoValue* answer, uint32_t* kind, const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return answerText(answer, kind, text, n);
}

VoStatus answerNarrow(BaseInfoValue* answer, uint32_t* kind, const char* text, std::size_t n)
{
    // The widened text lives only until the return, so it has to go through answerText, which
    // makes the copy that outlasts it.
    VoStringW wide;
    if (wide.assignNarrow(text, n, 1) != VO_OK)
        return VO_FAIL;
    return answerText(answer, kind, wide.text() != nullptr ? wide.text() : u"", wide.length());
}

// It cannot fail, and returns a status only so that a case can return its result directly. The
// number is stored in 32 bits for both widths; the kind tells the reader which one is meant.
VoStatus answerNumber(BaseInfoValue* answer, uint32_t* kind, uint32_t number, uint32_t numberKind)
{
    answer->number = number;
    *kind = numberKind;
    return VO_OK;
}

} // namespace

namespace {

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass as
// less than 0x80. An empty text counts as ASCII.
bool allAscii(const char* text, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

// Finds a value by its exact, case-sensitive name; the first match wins. The result belongs to the
// entry, so the caller must not delete it, and it ends with the entry. Null means that an error
// has been posted.
const VoStringW* SybConnection::serverInfoValue(const char* name)
{
    const std::size_t n = std::strlen(name);
    // A name in ASCII reads the same in every server text encoding: the
    // bytes as they came are compared.
    const char* text = serverInfoText.text();
    for (uint32_t i = 0; i < serverInfoCount && text != nullptr; ++i) {
        SybServerInfoEntry& e = serverInfo[i];
        // Lengths are compared first, since the kept names have no terminator and a shorter stored
        // name would let memcmp run on into its value.
        if (e.nameLength != n || std::memcmp(text + e.nameOffset, name, n) != 0 || !allAscii(name, n))
            continue;
        // Values from all-ASCII rows arrive here unconverted. The first request converts and
        // stores the text, and later requests return the same object.
        if (e.value == nullptr) {
            auto* value = new VoStringW;
            if (value == nullptr || value->assignNarrow(text + e.valueOffset, e.valueLength,
                                                        static_cast<int32_t>(serverInfoEncoding)) != VO_OK) {
                // The entry still holds null at this point, so a later request tries the
                // conversion again.
                delete value;
                baseConnPostError(BASE_ERR_NO_MEMORY);
                return nullptr;
            }
            value->terminated();
            e.value = value;
        }
        return e.value;
    }
    // The name is widened only to be shown in the message. If even that fails, the error is posted
    // without it.
    VoStringW shown;
    if (shown.assignNarrow(name, n, 1) == VO_OK)
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_SERVER_INFO_MISSING, shown.terminated());
    else
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_SERVER_INFO_MISSING);
    return nullptr;
}

// Runs sp_server_info and packs each row's name and value into serverInfoText, with an entry of
// offsets for each row kept. A row that cannot be used is noted and skipped, while reading goes on
// to the end of the answer.
VoStatus SybConnection::loadServerInfo()
{
    // Nothing below frees the old array or sets serverInfoCount back to zero; a repeated load
    // relies on this call for both.
    freeServerInfo();
    if (session == nullptr)
        return VO_FAIL;
    TDSCMDStatement* command = nullptr;
    if (session->createCommand(&command) != 0 || command == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    command->attach(session);
    command->fetchMode = TDS_FETCH_INLINE;
    // A fixed limit on the entries kept. The array does not grow during the load, so the count has
    // to be checked before each store.
    constexpr uint32_t kRoom = 64;
    serverInfo = static_cast<SybServerInfoEntry*>(ramAlloc(kRoom * sizeof(SybServerInfoEntry)));
    if (serverInfo == nullptr || (serverInfoText.capacity() < 2048 && serverInfoText.reserve(2048) != VO_OK)) {
        delete command;
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    // Offsets count from the start of the buffer, so the text must be empty before the first row
    // is placed.
    serverInfoText.setLength(0);
    // Kept in the connection because serverInfoValue converts values long after this load and
    // needs the encoding they came in.
    serverInfoEncoding = serverTextEncoding();
    // This marks a row that could not be kept; the counter below it counts negative results from
    // the command. Only the counter can end the loop.
    bool failed = false;
    int failures = 0;
    int rc = session->tdsCommand(command, "sp_server_info", 230, 0, 1);
    // The outer loop steps through the results of the command and the inner one through the rows
    // of a result. When the inner loop ends, rc holds the fetch's last answer, which the checks
    // below then judge.
    while (rc != TDS_END) {
        if (rc == TDS_ROW) {
            while ((rc = session->tdsFetch(command, 0, 0)) == TDS_ROW) {
                // Name and value are read where they are kept, one behind
                // the other.
                constexpr uint32_t kNameMax = 60, kValueMax = 255;
                // The length moves forward only once a row is accepted. A row given up halfway
                // leaves nothing behind, and the next one is written over it.
                const uint32_t at = serverInfoText.length();
                // Room for the longest possible row is made before reading: 60 + 255 + 1 = 316
                // bytes. With a capacity of 2048, an offset of 1732 still fits, while 1733 needs
                // 2049 and raises the capacity to 3781.
                if (serverInfoText.capacity() < at + kNameMax + kValueMax + 1 &&
                    serverInfoText.setCapacity(at + 2048) != VO_OK) {
                    failed = true;
                    continue;
                }
                // Taken only after the capacity check, as growing the buffer may move it.
                char* name = serverInfoText.buffer() + at;
                char id[11];
                uint32_t idLength = 0, nameLength = 0, valueLength = 0;
                // The first column is read into a scratch buffer and only its failure matters; its
                // content is not used.
                int a = session->tdsGetData(command, 1, id, sizeof id - 1, &idLength);
                int b = session->tdsGetData(command, 2, name, kNameMax, &nameLength);
                // The value starts right behind the name with no separator, so its place is known
                // only after column 2 has been read. The order of these reads cannot change.
                char* value = name + nameLength;
                int c = session->tdsGetData(command, 3, value, kValueMax, &valueLength);
                if (a < 0 || b < 0 || c < 0) {
                    failed = true;
                    continue;
                }
                // Rows beyond the limit are fetched and dropped without counting as a failure, so
                // the answer is still read to its end.
                if (serverInfoCount >= kRoom)
                    continue;
                // Offsets are stored, not pointers, because a later row may make the buffer move.
                // With at 100, a name of 9 bytes and a value of 5, the entry is 100, 9, 109, 5 and
                // the next row starts at 114.
                SybServerInfoEntry e{at, nameLength, at + nameLength, valueLength, nullptr};
                // Name and value lie side by side, so one call checks both. A pure ASCII row keeps
                // a null value and waits for serverInfoValue to convert it.
                if (!allAscii(name, nameLength + valueLength)) {
                    // Converted now, as a text that does not convert fails
                    // the connect; the name only for that check.
                    VoStringW check;
                    e.value = new VoStringW;
                    if (e.value == nullptr ||
                        check.assignNarrow(name, nameLength, static_cast<int32_t>(serverInfoEncoding)) != VO_OK ||
                        e.value->assignNarrow(value, valueLength, static_cast<int32_t>(serverInfoEncoding)) != VO_OK) {
                        // The entry is still a local here and is never stored, so its value has to
                        // be released by hand.
                        delete e.value;
                        failed = true;
                        continue;
                    }
                    e.value->terminated();
                }
                // The text length and the entry count move together, and only for a row that
                // passed every check.
                serverInfoText.setLength(at + nameLength + valueLength);
                serverInfo[serverInfoCount++] = e;
            }
            if (rc == TDS_ROW)
                continue;
        }
        // A negative result does not end the load by itself, as further results may follow. A dead
        // session ends it at once; otherwise the 65th negative result does, which keeps a session
        // that goes on failing from looping forever.
        if (rc < 0 && ((session->state & TDS_STATE_DEAD) != 0 || ++failures > 64))
            break;
        rc = session->tdsResults(command, 0);
    }
    delete command;
    VoErrorList* list = VoErrorList::current();
    // The general message is added only when no error is listed yet, so that a more exact one is
    // not followed by a vague one.
    if (failed && (list == nullptr || !list->hasErrors()))
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_BAD_ANSWER);
    // Success is judged by the error list and not by the flag, so an error posted while the
    // command ran fails the load even if each row was kept.
    return list != nullptr && list->hasErrors() ? VO_FAIL : VO_OK;
}

namespace {

// A template for one type row. SQL type and size are only defaults: buildTypeInfoTable can list
// the same template again under another type or with another size.
struct TypeRowDef {
    const char16_t* name;
    int16_t sqlType;
    uint32_t size;
    const char16_t* prefix;
    const char16_t* suffix;
    uint16_t createParams;
    uint16_t nullable;
    uint16_t searchable;
    // The templates below set 1 on tinyint and the unsigned types, 4 on the character types and 8
    // on the two money types.
    uint8_t flags;
    uint16_t minScale;
    uint16_t maxScale;
    // Different in each template below, which lets buildTypeInfoTable tell bigtime from time
    // although both have SQL type 92.
    uint16_t localName;
};

// The size counts two-byte characters: half of text's 2147483647, rounded down.
const TypeRowDef kUnitext = {u"unitext", -10, 1073741823, u"'", u"'", 0, 1, 1, 4, 0, 0, 20137};
// The 255 here and in unichar is not what gets listed, as buildTypeInfoTable passes half of
// maxCharLength for both.
const TypeRowDef kUnivarchar = {u"univarchar", -9, 255, u"'", u"'", 20109, 1, 3, 4, 0, 0, 20136};
const TypeRowDef kUnichar = {u"unichar", -8, 255, u"'", u"'", 20108, 1, 3, 4, 0, 0, 20135};
const TypeRowDef kBigint = {u"bigint", -5, 19, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20140};
const TypeRowDef kUbigint = {u"unsigned bigint", -5, 20, nullptr, nullptr, 0, 1, 2, 1, 0, 0, 20141};
const TypeRowDef kUint = {u"unsigned int", 4, 10, nullptr, nullptr, 0, 1, 2, 1, 0, 0, 20142};
const TypeRowDef kUsmallint = {u"unsigned smallint", 5, 5, nullptr, nullptr, 0, 1, 2, 1, 0, 0, 20143};
const TypeRowDef kDate = {u"date", 91, 10, u"'", u"'", 0, 1, 3, 0, 0, 0, 20138};
// Twelve characters are hh:mm:ss, a point and three digits.
const TypeRowDef kTime = {u"time", 92, 12, u"'", u"'", 0, 1, 0, 0, 0, 3, 20139};
// Microseconds: the closest forms of ODBC's time and timestamp, so each
// comes first among the rows of its SQL type.
const TypeRowDef kBigtime = {u"bigtime", 92, 15, u"'", u"'", 0, 1, 3, 0, 0, 6, 20145};
// The size is 19 characters of date and time, a point and six digits, 26 in all.
const TypeRowDef kBigdatetime = {u"bigdatetime", 93, 26, u"'", u"'", 0, 1, 3, 0, 0, 6, 20144};
// Ordered by SQL type, and addressed by position in buildTypeInfoTable: 6 is text, 7 char, 14
// float, 16 varchar and 17 sysname. A row put in or moved means changing those numbers, and a new
// row also the fixed 24 in the count there.
const TypeRowDef kBase[] = {
    {u"bit", -7, 1, nullptr, nullptr, 0, 0, 3, 0, 0, 0, 20124},
    {u"tinyint", -6, 3, nullptr, nullptr, 0, 1, 2, 1, 0, 0, 20125},
    {u"image", -4, 2147483647, u"0x", nullptr, 0, 1, 1, 0, 0, 0, 20126},
    {u"varbinary", -3, 255, u"0x", nullptr, 20109, 1, 3, 0, 0, 0, 20127},
    {u"timestamp", -3, 8, u"0x", nullptr, 0, 1, 2, 0, 0, 0, 20119},
    {u"binary", -2, 255, u"0x", nullptr, 20108, 1, 3, 0, 0, 0, 20128},
    {u"text", -1, 2147483647, u"'", u"'", 0, 1, 1, 4, 0, 0, 20134},
    {u"char", 1, 255, u"'", u"'", 20108, 1, 3, 4, 0, 0, 20115},
    {u"numeric", 2, 38, nullptr, nullptr, 20111, 1, 2, 0, 0, 38, 20129},
    {u"decimal", 3, 38, nullptr, nullptr, 20111, 1, 2, 0, 0, 38, 20120},
    {u"money", 3, 19, u"$", nullptr, 0, 1, 2, 8, 4, 4, 20132},
    {u"smallmoney", 3, 10, u"$", nullptr, 0, 1, 2, 8, 4, 4, 20133},
    {u"int", 4, 10, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20122},
    {u"smallint", 5, 5, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20123},
    {u"float", 6, 15, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20121},
    {u"real", 7, 7, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20131},
    {u"varchar", 12, 255, u"'", u"'", 20109, 1, 3, 4, 0, 0, 20116},
    {u"sysname", 12, 30, u"'", u"'", 20109, 1, 3, 4, 0, 0, 20130},
};
// The server's other names of these forms, as SQLColumns reports columns
// declared with them; each is listed after the type it stands beside.
const TypeRowDef kNchar = {u"nchar", 1, 255, u"'", u"'", 20108, 1, 3, 4, 0, 0, 20146};
const TypeRowDef kNvarchar = {u"nvarchar", 12, 255, u"'", u"'", 20109, 1, 3, 4, 0, 0, 20147};
const TypeRowDef kLongsysname = {u"longsysname", 12, 255, u"'", u"'", 0, 1, 3, 4, 0, 0, 20148};
const TypeRowDef kDoublePrecision = {u"double precision", 6, 15, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 20149};
// The same 19 characters as bigdatetime, then a point and three digits, give 23. smalldatetime
// stops at the minutes: yyyy-mm-dd hh:mm is 16.
const TypeRowDef kDatetime = {u"datetime", 93, 23, u"'", u"'", 0, 1, 3, 0, 0, 3, 20117};
const TypeRowDef kSmalldatetime = {u"smalldatetime", 93, 16, u"'", u"'", 0, 1, 3, 0, 0, 0, 20118};

} // namespace

// Builds the type rows in rising order of SQL type, from -10 up to 93. Types that depend on the
// server are listed only when the session's capability flags show them.
VoStatus SybConnection::buildTypeInfoTable()
{
    // When this holds, the character types are listed a second time under the Unicode SQL types.
    // Their ordinary rows stay.
    const bool wide = clientCharsetMode == SYB_TEXT_UTF8 && settings.describeUtf8AsUnicode != 0;
    // Without a session each capability reads as absent, and the table then holds only the fixed
    // rows and, if wide, the second listing.
    auto has = [this](int word) { return session != nullptr && session->serverCapabilityFlags[word] != 0; };
    const bool unichar = has(TDS_SCAP_UNICHAR);
    // The 24 fixed rows are the 18 of kBase, the four other names (nchar, nvarchar, longsysname,
    // double precision), datetime and smalldatetime. The wide listing adds seven, unichar two, and
    // each of the nine capabilities below one, so 42 at most. A row added later has to be counted
    // here too, or the last ones are dropped.
    uint32_t count = 24 + (wide ? 7 : 0) + (unichar ? 2 : 0);
    for (int w : {TDS_SCAP_DATE, TDS_SCAP_TIME, TDS_SCAP_UNITEXT, TDS_SCAP_BIGINT, TDS_SCAP_UINT8, TDS_SCAP_UINT4,
                  TDS_SCAP_UINT2, TDS_SCAP_BIGDATETIME, TDS_SCAP_BIGTIME})
        count += has(w) ? 1 : 0;
    // The old rows go first and the count is cleared before the allocation, so a failure leaves an
    // empty table. Pointers into the old rows are invalid from here on.
    ramFree(typeInfoRows);
    typeInfoCount = 0;
    typeInfoRows = static_cast<SybTypeInfoRow*>(ramAlloc(count * sizeof(SybTypeInfoRow)));
    if (typeInfoRows == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    std::memset(typeInfoRows, 0, count * sizeof(SybTypeInfoRow));
    const uint32_t longest = maxCharLength;
    // SQL type and size are passed apart from the template, so that char, for one, can appear both
    // as 1 and as -8. The bounds check keeps a wrong count from writing past the array.
    auto add = [&](const TypeRowDef& d, int16_t sqlType, uint32_t size) {
        if (typeInfoCount >= count)
            return;
        SybTypeInfoRow& r = typeInfoRows[typeInfoCount++];
        r = {d.name, d.localName, sqlType, size, d.prefix, d.suffix, d.createParams, d.nullable, d.searchable,
             d.flags, d.minScale, d.maxScale, 0};
        // The setting cuts time's milliseconds; bigtime keeps its six digits.
        if (settings.truncateTimeTypeFractions != 0 && sqlType == 92 && d.localName != kBigtime.localName) {
            // The size drops from 12 to 8, which is hh:mm:ss alone.
            r.columnSize = 8;
            r.maximumScale = 0;
        }
    };
    // For char, varchar, binary and varbinary types, 255 stands for the server's own limit and is
    // replaced by it. Other sizes stay, such as sysname's 30 and timestamp's 8.
    auto sized = [&](const TypeRowDef& d) {
        bool stretch = d.size == 255 && (d.sqlType == 1 || d.sqlType == 12 || d.sqlType == -2 || d.sqlType == -3);
        add(d, d.sqlType, stretch ? longest : d.size);
    };
    // The calls from here on are in the order of the finished table, since nothing sorts it
    // afterwards. The types -10, -9 and -8 come before the first row of kBase, which has -7.
    if (has(TDS_SCAP_UNITEXT))
        add(kUnitext, kUnitext.sqlType, kUnitext.size);
    if (wide)
        add(kBase[6], -10, kBase[6].size);
    // Each character takes two bytes, so half the byte limit fits: 255 gives 127.
    if (unichar)
        add(kUnivarchar, kUnivarchar.sqlType, longest / 2);
    if (wide) {
        // Four templates share type -9. varchar and nvarchar take the server's limit, while the
        // two sysname types keep their own sizes.
        add(kBase[16], -9, longest);
        add(kNvarchar, -9, longest);
        add(kBase[17], -9, kBase[17].size);
        add(kLongsysname, -9, kLongsysname.size);
    }
    if (unichar)
        add(kUnichar, kUnichar.sqlType, longest / 2);
    if (wide) {
        add(kBase[7], -8, longest);
        add(kNchar, -8, longest);
    }
    // The rows must be taken by reference: the checks below compare addresses with elements of
    // kBase, and a copy would match none of them.
    for (const TypeRowDef& d : kBase) {
        sized(d);
        if (&d == &kBase[7]) {
            // The second name follows its base type directly, so rows of one SQL type stay
            // together.
            sized(kNchar);
        } else if (&d == &kBase[14]) {
            sized(kDoublePrecision);
        } else if (&d == &kBase[16]) {
            sized(kNvarchar);
        } else if (&d == &kBase[17]) {
            // This goes through add because sized would take its 255 for the replaceable limit and
            // stretch it.
            add(kLongsysname, kLongsysname.sqlType, kLongsysname.size);
        } else if (d.sqlType == -6) {
            // Both bigint types have -5, which belongs between tinyint's -6 and image's -4.
            if (has(TDS_SCAP_BIGINT))
                sized(kBigint);
            if (has(TDS_SCAP_UINT8))
                sized(kUbigint);
        } else if (d.sqlType == 4 && has(TDS_SCAP_UINT4)) {
            // The SQL type is enough to find the place here, as int is the only row of kBase with
            // 4, and smallint the only one with 5.
            sized(kUint);
        } else if (d.sqlType == 5 && has(TDS_SCAP_UINT2)) {
            sized(kUsmallint);
        }
    }
    if (has(TDS_SCAP_DATE))
        sized(kDate);
    if (has(TDS_SCAP_BIGTIME))
        add(kBigtime, kBigtime.sqlType, kBigtime.size);
    if (has(TDS_SCAP_TIME))
        add(kTime, kTime.sqlType, kTime.size);
    if (has(TDS_SCAP_BIGDATETIME))
        sized(kBigdatetime);
    sized(kDatetime);
    sized(kSmalldatetime);
    return VO_OK;
}

// Answers one info type by filling in the value and its kind. A failure is returned as VO_FAIL,
// and most cases then leave value and kind untouched.
VoStatus SybConnection::driverGetInfo(SQLUSMALLINT infoType, void* value, uint32_t* kind)
{
    auto* answer = static_cast<BaseInfoValue*>(value);
    auto fromServer = [&](const char* name) -> VoStatus {
        const VoStringW* v = serverInfoValue(name);
        if (v == nullptr)
            return VO_FAIL;
        return answerText(answer, kind, v->text() != nullptr ? v->text() : u"", v->length());
    };
    // The callers pair the maximum with the width of the answer, 65535 with U16 and 4294967295
    // with U32, so that the narrowing cast below loses nothing.
    auto numberFromServer = [&](const char* name, int64_t maximum, uint32_t numberKind) -> VoStatus {
        const VoStringW* v = serverInfoValue(name);
        if (v == nullptr)
            return VO_FAIL;
        VoStringW copy;
        int64_t n = 0;
        if (copy.assign(v->text() != nullptr ? v->text() : u"", v->length()) != VO_OK ||
            sybParseNumber(copy.terminated(), 0, maximum, &n) != VO_OK)
            return VO_FAIL;
        return answerNumber(answer, kind, static_cast<uint32_t>(n), numberKind);
    };
    switch (infoType) {
    case SQL_MAX_CONCURRENT_ACTIVITIES:
        // ODBC reads 0 as no known limit. The same setting also decides the answer for
        // SQL_ASYNC_MODE.
        return answerNumber(answer, kind, settings.selectMethod != 0 ? 1 : 0, BASE_INFO_U16);
    case SQL_DRIVER_VER:
        return answerText(answer, kind, sybDriverVersionW);
    case SQL_SERVER_NAME: {
        // A server name from the interfaces file takes precedence over any address.
        if (settings.interfacesFileServerName != nullptr)
            return answerText(answer, kind, settings.interfacesFileServerName);
        const SybServerAddress* a = nullptr;
        // The address should be the one in use, so after a failover both the list and the index
        // change. They have to be chosen by the same flag, as an index means nothing in the other
        // list.
        if (session != nullptr) {
            VoArrayPVoid& list = (session->failoverState & TDS_FAILOVER_CONNECTED) != 0 ? failoverAddresses
                                                                                        : addresses;
            uint32_t index = (session->failoverState & TDS_FAILOVER_CONNECTED) != 0 ? session->failoverIndex
                                                                                    : session->primaryIndex;
            if (index < list.count())
                a = static_cast<const SybServerAddress*>(list.at(index));
        }
        // Without a session, or with an index outside its list, the first configured address
        // stands in.
        if (a == nullptr && addresses.count() != 0)
            a = static_cast<const SybServerAddress*>(addresses.at(0));
        if (a == nullptr)
            return answerText(answer, kind, u"");
        if (a->protocol == SYB_PROTOCOL_NAMED_PIPES) {
            baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NAMED_PIPES);
            return VO_FAIL;
        }
        // Only the part before the comma is the name: "dbhost,5000" gives "dbhost". With no comma
        // the whole address is used.
        const char* comma = std::strchr(a->address, ',');
        return answerNarrow(answer, kind, a->address, comma != nullptr ? comma - a->address : std::strlen(a->address));
    }
    case SQL_DATABASE_NAME: {
        // The name the session already holds saves a query; the server is asked only when it is
        // missing or empty.
        if (session != nullptr && session->databaseName != nullptr && session->databaseName[0] != 0)
            return answerNarrow(answer, kind, session->databaseName, std::strlen(session->databaseName));
        // With no session there is nothing to query, so the connection's own record of the
        // database is given, possibly empty.
        if (session == nullptr)
            return answerText(answer, kind, currentDatabase.text() != nullptr ? currentDatabase.text() : u"",
                              currentDatabase.length());
        VoString name;
        if (runSessionQuery(session, "select DB_NAME()", 1, &name) != VO_OK)
            return VO_FAIL;
        return answerNarrow(answer, kind, name.text() != nullptr ? name.text() : "", name.length());
    }
    case SQL_DBMS_NAME:
        return fromServer("DBMS_NAME");
    case SQL_DBMS_VER: {
        char text[32] = "00.00.0000";
        if (session != nullptr) {
            const uint8_t* v = session->serverProgramVersion;
            // Two digits for each of the first three parts, the last two bytes run together: 15,
            // 0, 3, 1 gives "15.00.0301". Without a session the zeros set above are the answer.
            std::snprintf(text, sizeof text, "%02d.%02d.%02d%02d", v[0], v[1], v[2], v[3]);
        }
        return answerNarrow(answer, kind, text, std::strlen(text));
    }
    case SQL_ACCESSIBLE_TABLES:
        return fromServer("ACCESSIBLE_TABLES");
    case SQL_ACCESSIBLE_PROCEDURES:
        return fromServer("ACCESSIBLE_SPROC");
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        return answerNumber(answer, kind, cursorEndBehaviour(), BASE_INFO_U16);
    case SQL_DEFAULT_TXN_ISOLATION:
        return numberFromServer("TX_ISOLATION", 4294967295LL, BASE_INFO_U32);
    case SQL_IDENTIFIER_CASE: {
        const VoStringW* v = serverInfoValue("IDENTIFIER_CASE");
        if (v == nullptr)
            return VO_FAIL;
        VoStringW copy;
        if (copy.assign(v->text() != nullptr ? v->text() : u"", v->length()) != VO_OK)
            return VO_FAIL;
        const char16_t* t = copy.terminated();
        // Six units are compared, so the terminator has to match too and only the exact words
        // count. Any other value, "MIXED" for example, is reported as sensitive.
        uint32_t n = std::char_traits<char16_t>::compare(t, u"UPPER", 6) == 0   ? SQL_IC_UPPER
                     : std::char_traits<char16_t>::compare(t, u"LOWER", 6) == 0 ? SQL_IC_LOWER
                                                                                : SQL_IC_SENSITIVE;
        return answerNumber(answer, kind, n, BASE_INFO_U16);
    }
    case SQL_IDENTIFIER_QUOTE_CHAR:
        // In ODBC a single blank says that quoted identifiers are not supported.
        return answerText(answer, kind, settings.enableQuotedIdentifiers != 0 ? u"\"" : u" ");
    case SQL_MAX_COLUMN_NAME_LEN:
        return numberFromServer("COLUMN_LENGTH", 65535, BASE_INFO_U16);
    case SQL_MAX_SCHEMA_NAME_LEN:
        return numberFromServer("MAX_OWNER_NAME_LENGTH", 65535, BASE_INFO_U16);
    case SQL_MAX_CATALOG_NAME_LEN:
        return numberFromServer("MAX_QUAL_LENGTH", 65535, BASE_INFO_U16);
    case SQL_MAX_TABLE_NAME_LEN:
        return numberFromServer("TABLE_LENGTH", 65535, BASE_INFO_U16);
    case SQL_MULT_RESULT_SETS:
        return fromServer("MULTI_RESULT_SETS");
    case SQL_SCHEMA_TERM:
        return fromServer("OWNER_TERM");
    case SQL_CATALOG_TERM:
        return fromServer("QUALIFIER_TERM");
    case SQL_TABLE_TERM:
        return fromServer("TABLE_TERM");
    case SQL_TXN_CAPABLE:
        return answerNumber(answer, kind, SQL_TC_DML, BASE_INFO_U16);
    case SQL_USER_NAME: {
        // With this setting the server is asked for the user name at each call. Otherwise it is
        // derived from the login without a query.
        if (settings.selectUserName != 0) {
            VoString name;
            if (runSessionQuery(session, "select USER_NAME (-1)", 1, &name) != VO_OK)
                return VO_FAIL;
            return answerNarrow(answer, kind, name.text() != nullptr ? name.text() : "", name.length());
        }
        // The length is tested first, so both units exist when they are read. The match is exact
        // and case-sensitive: "SA" is returned as it stands.
        if (userId.length() == 2 && userId.text()[0] == u's' && userId.text()[1] == u'a')
            return answerText(answer, kind, u"dbo");
        return answerText(answer, kind, userId.text() != nullptr ? userId.text() : u"", userId.length());
    }
    case SQL_TXN_ISOLATION_OPTION:
        return answerNumber(answer, kind,
                            SQL_TXN_READ_UNCOMMITTED | SQL_TXN_READ_COMMITTED | SQL_TXN_REPEATABLE_READ |
                                SQL_TXN_SERIALIZABLE,
                            BASE_INFO_U32);
    case SQL_MAX_COLUMNS_IN_INDEX:
        return answerNumber(answer, kind, serverVersion > SYB_SERVER_11_5_1 ? 31 : 16, BASE_INFO_U16);
    case SQL_MAX_COLUMNS_IN_TABLE:
        return answerNumber(answer, kind, maxColumnsInTable, BASE_INFO_U16);
    case SQL_MAX_ROW_SIZE:
        return answerNumber(answer, kind, maxRowLength, BASE_INFO_U32);
    case SQL_OJ_CAPABILITIES:
        return answerNumber(answer, kind, 121, BASE_INFO_U32);
    case SQL_CREATE_VIEW:
        return answerNumber(answer, kind, 3, BASE_INFO_U32);
    case SQL_DESCRIBE_PARAMETER:
        return answerText(answer, kind, settings.enableDescribeParam != 0 ? u"Y" : u"N");
    case SQL_MAX_IDENTIFIER_LEN:
        return answerNumber(answer, kind,
                            session != nullptr && session->serverCapabilityFlags[TDS_SCAP_LONG_NAMES] != 0 ? 255
                                                                                                          : 30,
                            BASE_INFO_U16);
    case SQL_ASYNC_MODE:
        return answerNumber(answer, kind, settings.selectMethod != 0 ? SQL_AM_STATEMENT : SQL_AM_CONNECTION,
                            BASE_INFO_U32);
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
        return answerNumber(answer, kind, 1, BASE_INFO_U32);
    default:
        // Value and kind stay as the caller set them. A new DRV row in the table therefore needs a
        // case above, or it is reported as answered without an answer.
        return VO_OK;
    }
}
