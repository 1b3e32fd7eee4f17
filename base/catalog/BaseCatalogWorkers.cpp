// The catalog workers of the framework's statement: the start of a catalog
// call, argument normalisation, the declaration of the result columns, the
// reading of the driver's rows into row records, their post-fixes, filters
// and order.
#include "base/catalog/BaseCatalog.h"
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/conn/BaseInfoTable.h"
#include "base/diag/BaseError.h"
#include "base/stmt/BaseRecord.h"
#include "base/sql/BaseDescribe.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/text/VoChar.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// Runs the ODBC catalog functions on a statement and turns the driver's rows into the result set
// the application fetches. A fill method begins the call, makes a result object of a numbered
// kind, normalises its arguments into forms kept in that object, and starts the driver's query,
// usually through runWorker. The rows are then read through a column map, corrected by kind,
// filtered, appended and sorted behind a cursor. The statement's asynchronous flag steers the
// steps: a repeated call skips the setup and goes on with the stored result. SQLColumns and
// SQLSpecialColumns may run nested catalog calls on the same statement, with their own result put
// aside meanwhile.
constexpr uint16_t ERR_INVALID_CURSOR_STATE = 44;  // 24000
constexpr uint16_t ERR_BAD_SQL_TYPE = 63;          // HY004
constexpr uint32_t MSG_NAME_TOO_LONG = 6016;       // 6016 catalog ... 6020 procedure
constexpr uint32_t MSG_NO_TYPE_TABLE = 6190;

// Name kinds by their SQLGetInfo length item.
enum : uint16_t { KIND_CATALOG = 34, KIND_SCHEMA = 32, KIND_PROCEDURE = 33, KIND_TABLE = 35, KIND_COLUMN = 30 };

// The name-length limits of this data source.
uint32_t nameLimit(uint16_t kind)
{
    // The limit is held against the query form in UTF-16 units, after enclosing quotes are gone,
    // so a catalog name of 30 units passes and one of 31 fails.
    return kind == KIND_CATALOG ? 30 : kind == KIND_COLUMN ? 255 : 255;
}

// The five messages are consecutive, so a table name gives 6016 + 2 = 6018. A kind without a case
// of its own, here KIND_PROCEDURE, takes the last one, 6020.
uint32_t tooLongMessage(uint16_t kind)
{
    switch (kind) {
    case KIND_CATALOG: return MSG_NAME_TOO_LONG;
    case KIND_SCHEMA: return MSG_NAME_TOO_LONG + 1;
    case KIND_TABLE: return MSG_NAME_TOO_LONG + 2;
    case KIND_COLUMN: return MSG_NAME_TOO_LONG + 3;
    default: return MSG_NAME_TOO_LONG + 4;
    }
}

// Works both ways in normalizeArgument: as the escape an application may put before '%' or '_',
// and as the one added there so that the '%' and '_' of a literal name do not act as wildcards.
constexpr char16_t kEscape = u'\\';

// Returns a new[] array of n + 1 units ending in a zero unit, which the caller then owns. On
// failure the diagnostic is already posted, so callers just pass the failure on. With n of 0 the
// result is an empty text and not null; namesNothing depends on that difference between an empty
// and an omitted name.
char16_t* copyUnits(const char16_t* t, std::size_t n)
{
    auto* c = new (std::nothrow) char16_t[n + 1];
    if (c == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    // The source may be the data() of an empty vector, which can be null, and memcpy must not be
    // given a null pointer even for zero bytes.
    if (n != 0)
        std::memcpy(c, t, n * sizeof(char16_t));
    c[n] = 0;
    return c;
}

// Counts UTF-16 units, so a surrogate pair counts as 2. The text must not be null and must end in
// a zero unit; callers test for null first.
std::size_t unitsOf(const char16_t* t)
{
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

// The application's argument: text (null for NULL) and its length in units.
struct RawArg {
    const char16_t* text;
    int32_t length;
};

// Settles the ODBC length conventions: SQL_NTS is replaced by the counted length, and another
// negative length, or SQL_NTS with a null text, becomes 0. A null text can keep a positive length,
// so test text before using length. With an explicit length the text need not be terminated, so
// readers have to go by length.
RawArg rawOf(BaseInStringW& a)
{
    RawArg r{a.appText(), a.lengthArgument()};
    if (r.text != nullptr && r.length == SQL_NTS)
        r.length = static_cast<int32_t>(unitsOf(r.text));
    if (r.length < 0)
        r.length = 0;
    return r;
}

// An omitted (null) argument is not empty here. The enumeration shapes of SQLTables rest on this:
// a null schema means no restriction, while a zero-length one is part of the special request.
bool isEmptyArg(BaseInStringW& a)
{
    RawArg r = rawOf(a);
    return r.text != nullptr && r.length == 0;
}

// Matches just the single unit '%'. A text such as "%%" or " %" does not count and goes through as
// an ordinary pattern.
bool isPercentArg(BaseInStringW& a)
{
    RawArg r = rawOf(a);
    return r.text != nullptr && r.length == 1 && r.text[0] == u'%';
}

// The statement re-enters a catalog call that runs asynchronously: the
// application calls the function again while the driver's query executes.
bool resuming(const BaseStatement* s)
{
    // The flag means two things by place: tested on entry, the call continues an earlier one;
    // tested after the driver's hook, the query is still running and the application has to call
    // again.
    return (s->flags & BaseStatement::FLAG_ASYNC) != 0;
}

// Makes the result set of a call the statement's catalog result.
BaseCatalogResult* makeResult(BaseStatement* s, uint32_t kind)
{
    // An asynchronous call that is resumed goes on with its result set.
    if (resuming(s) && s->catalogInfo != nullptr && s->catalogInfo->kind == kind)
        return static_cast<BaseCatalogResult*>(s->catalogInfo);
    // The kind numbers are used as bare values further down: 0 type info, 1 column privileges, 2
    // columns, 3 foreign keys, 4 primary keys, 5 procedure columns, 6 procedures, 7 special
    // columns, 8 statistics, 9 table privileges, 10 tables.
    auto* rs = new BaseCatalogResult(s, kind);
    if (rs == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    // The statement owns its result, and replacing it here ends the life of the old one with its
    // rows. A nested call must therefore take a result it wants to keep off the statement
    // beforehand.
    delete s->catalogInfo;
    s->catalogInfo = rs;
    return rs;
}

// Reads one column of the driver's current row as UTF-16 text into a
// buffer that grows to the value's length; present false for NULL.
VoStatus readText(BaseStatement* s, uint16_t column, std::vector<char16_t>& buffer, bool* present, std::size_t* units)
{
    *present = false;
    *units = 0;
    // wideCodePage belongs to the whole connection, not to this read. The loop below leaves by
    // break and not by return, so the saved value is put back after failures too; a new early
    // return would leave the setting changed.
    int32_t savedWide = s->connection->wideCodePage;
    s->connection->wideCodePage = 1014;
    VoStatus st = VO_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A repeated SQLGetData on one column goes on after the part already delivered. The reset
        // makes the second attempt start at the beginning of the value again.
        s->resetGetDataState();
        SQLLEN indicator = 0;
        auto bytes = static_cast<SQLLEN>(buffer.size() * sizeof(char16_t));
        BaseOutString out(buffer.data(), bytes, &indicator, nullptr);
        VoErrorList* list = VoErrorList::current();
        // Marks the diagnostics that existed before this attempt, so that a cut read removes just
        // the entries it added itself.
        uint32_t before = list != nullptr ? list->count() : 0;
        st = s->driverGetData(column, SQL_C_WCHAR, out);
        if (st != VO_OK)
            break;
        if (indicator == SQL_NULL_DATA)
            break;
        *present = true;
        // The indicator gives the full length in bytes, and 2 more are needed for the terminator.
        // With a buffer of 256 units (512 bytes) and a value of 300 units the indicator is 600;
        // 602 exceeds 512, so the buffer grows to 600 / 2 + 2 = 302 units and the second read
        // fits. Growth happens on the first attempt only, which bounds the loop.
        if (indicator >= 0 && indicator + 2 > bytes && attempt == 0) {
            // Cut: drop the truncation warning, grow and read it again.
            while (list != nullptr && list->count() > before) {
                VoError* e = list->takeLast();
                if (e != nullptr && !e->isStatic())
                    delete e;
            }
            try {
                buffer.resize(static_cast<std::size_t>(indicator) / 2 + 2);
            } catch (const std::bad_alloc&) {
                voPostOutOfMemory();
                st = VO_FAIL;
                break;
            }
            continue;
        }
        // A negative indicator that is not SQL_NULL_DATA, such as SQL_NO_TOTAL, gives zero units.
        // The clamp that follows keeps the count inside the buffer with one unit left for the
        // terminator, and it needs a buffer that is not empty.
        std::size_t n = indicator >= 0 ? static_cast<std::size_t>(indicator) / 2 : 0;
        if (n >= buffer.size())
            n = buffer.size() - 1;
        *units = n;
        break;
    }
    s->connection->wideCodePage = savedWide;
    s->resetGetDataState();
    return st;
}

// sqlType picks the C type: SQL_INTEGER is fetched as 32 bits, anything else as 16 bits and then
// widened. NULL is a success with *present false and *value left untouched, so callers have to
// test present before using the value.
VoStatus readNumber(BaseStatement* s, uint16_t column, int16_t sqlType, bool* present, int32_t* value)
{
    *present = false;
    SQLLEN indicator = 0;
    int32_t v32 = 0;
    int16_t v16 = 0;
    bool wide = sqlType == SQL_INTEGER;
    BaseOutString out(wide ? static_cast<void*>(&v32) : static_cast<void*>(&v16), static_cast<SQLLEN>(wide ? 4 : 2),
                      &indicator, nullptr);
    s->resetGetDataState();
    if (s->driverGetData(column, wide ? SQL_C_SLONG : SQL_C_SSHORT, out) != VO_OK)
        return VO_FAIL;
    s->resetGetDataState();
    if (indicator == SQL_NULL_DATA)
        return VO_OK;
    *present = true;
    *value = wide ? v32 : v16;
    return VO_OK;
}

// Reads server column from into result column to, typed by the result's
// column table.
VoStatus readInto(BaseStatement* s, BaseCatalogResult* rs, BaseCatalogRow* row, uint16_t from, uint16_t to,
                  uint16_t serverColumns, std::vector<char16_t>& buffer)
{
    // A map entry of 0 means that no server column feeds this result column. A server result with
    // fewer columns than the map names is accepted as well: the columns past its end stay unset
    // and fixRow may derive some of them.
    if (from == 0 || from > serverColumns)
        return VO_OK;
    // Result columns are numbered from 1 as in ODBC, while the column table is indexed from 0.
    const BaseCatalogColumnDef& def = rs->columns[to - 1];
    bool present = false;
    if (def.sqlType == SQL_VARCHAR || def.sqlType == SQL_CHAR) {
        std::size_t n = 0;
        if (readText(s, from, buffer, &present, &n) != VO_OK)
            return VO_FAIL;
        if (!present)
            return VO_OK;
        // Trailing blanks of fixed-width server texts are not part of a name.
        while (n > 0 && buffer[n - 1] == u' ')
            --n;
        return row->setText(to, buffer.data(), n);
    }
    int32_t v = 0;
    // A number the server sends as text: leading blanks skipped, the text
    // NULL (any case) is NULL, digits are the number.
    const BaseRecord* described = s->ird != nullptr ? s->ird->record(from) : nullptr;
    // Without a record the type is 0, which matches none of the character types below, so the
    // column goes straight to readNumber.
    int16_t serverType = described != nullptr ? described->conciseType : 0;
    if (serverType == SQL_VARCHAR || serverType == SQL_CHAR || serverType == SQL_WVARCHAR || serverType == SQL_WCHAR) {
        std::size_t n = 0;
        if (readText(s, from, buffer, &present, &n) != VO_OK)
            return VO_FAIL;
        if (!present)
            return VO_OK;
        std::size_t i = 0;
        while (i < n && buffer[i] == u' ')
            ++i;
        std::size_t end = n;
        while (end > i && buffer[end - 1] == u' ')
            --end;
        static const char16_t kNull[] = u"NULL";
        if (end - i == 4) {
            // Clearing bit 0x20 folds an ASCII letter to upper case: 'n' (0x6E) becomes 'N'
            // (0x4E). For "  null " the blanks leave i = 2 and end = 6, the four units compare
            // equal, and the column stays unset, which is NULL.
            bool isNullText = true;
            for (std::size_t k = 0; k < 4; ++k)
                isNullText = isNullText && (buffer[i + k] & ~0x20) == kNull[k];
            if (isNullText)
                return VO_OK;
        }
        // For "-12" the sign is noted and stepped over, the digits build 12, and -12 is stored. A
        // sign alone leaves i equal to end, so digits starts false and the text goes on to the
        // driver's conversion.
        bool negative = i < end && buffer[i] == u'-';
        if (i < end && (buffer[i] == u'-' || buffer[i] == u'+'))
            ++i;
        int64_t number = 0;
        bool digits = i < end;
        for (; i < end && digits; ++i) {
            digits = buffer[i] >= u'0' && buffer[i] <= u'9';
            number = number * 10 + (buffer[i] - u'0');
            // Testing the range after every digit stops the loop long before the 64-bit number
            // could overflow. The limit applies to the magnitude, so both "2147483648" and
            // "-2147483648" are left to the driver's conversion.
            digits = digits && number <= INT32_MAX;
        }
        if (digits) {
            row->setNumber(to, static_cast<int32_t>(negative ? -number : number));
            return VO_OK;
        }
        // Not a number: the driver's conversion reports it.
    }
    if (readNumber(s, from, def.sqlType, &present, &v) != VO_OK)
        return VO_FAIL;
    if (present)
        row->setNumber(to, v);
    return VO_OK;
}

// Turns the ODBC 2 codes 9, 10 and 11 into the ODBC 3 codes 91, 92 and 93 by adding 82. A column
// that is not present is left alone, and running it twice changes nothing more. It has to come
// before code that tests for SQL_TYPE_DATE to SQL_TYPE_TIMESTAMP.
void mapDateCodes(BaseCatalogRow* row, uint16_t column)
{
    BaseCatalogValue& v = row->at(column);
    if (!v.present)
        return;
    if (v.number == SQL_DATE || v.number == SQL_TIME || v.number == SQL_TIMESTAMP)
        v.number += 82;
}

// Two NULL names are equal, but NULL and an empty text are not. Rows whose catalog or schema is
// NULL thus still count as belonging to the same table when ordinals are numbered.
bool sameText(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return baseCatalogCompareText(a, b) == 0;
}

// Decides for SQLColumns whether CHAR_OCTET_LENGTH applies to a type; for the other types fixRow
// makes that column NULL.
bool isCharOrBinary(int32_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

} // namespace

VoStatus baseCatalogReadServerText(BaseStatement* s, uint16_t column, std::vector<char16_t>& buffer, bool* present,
                                   std::size_t* units)
{
    // readText takes the buffer's size less one as its upper bound, which would wrap around for an
    // empty buffer. The 256 units are just a start; readText enlarges the buffer for a longer
    // value, and a caller that reuses it keeps the gain.
    if (buffer.size() < 2) {
        try {
            buffer.resize(256);
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
    }
    return readText(s, column, buffer, present, units);
}

VoStatus baseCatalogReadServerNumber(BaseStatement* s, uint16_t column, bool* present, int32_t* value)
{
    // SQL_INTEGER selects the 32-bit read, so the caller gets the full range whatever type the
    // result column has.
    return readNumber(s, column, SQL_INTEGER, present, value);
}

// Prepares the statement for a catalog call: an open cursor is an error
// unless the call may close it, as an execution may.
static VoStatus beginCatalogCall(BaseStatement* s)
{
    // A continued call must not reset anything, since its query is still running and its result
    // object and normalised names are needed again.
    if (resuming(s))
        return VO_OK;
    const bool closeFirst = s->closesOpenCursorBeforeExecution();
    if (s->state == BASE_STMT_CURSOR_OPEN) {
        if (!closeFirst) {
            baseStmtPost(ERR_INVALID_CURSOR_STATE);
            return VO_FAIL;
        }
        if (s->resetStatement(0, 0) != VO_OK)
            return VO_FAIL;
    }
    // A statement that is merely allocated needs no reset. One in another state, for example
    // prepared, loses what it holds before the catalog call takes it over.
    if (s->state != BASE_STMT_ALLOCATED && s->resetStatement(0, 0) != VO_OK)
        return VO_FAIL;
    // Dropping the old result already here means that a call failing on its arguments, before
    // makeResult is reached, leaves no rows of an earlier call behind.
    delete s->catalogInfo;
    s->catalogInfo = nullptr;
    s->textOrigin = BASE_TEXT_CATALOG;
    return VO_OK;
}

// Normalises one name argument into its query form and, for a pattern
// argument, its pattern form.
static VoStatus normalizeArgument(BaseStatement* s, BaseInStringW& arg, uint16_t kind, char16_t** query,
                                  char16_t** pattern)
{
    // A resumed call keeps the forms it normalised on its first entry.
    if (resuming(s))
        return VO_OK;
    *query = nullptr;
    if (pattern != nullptr)
        *pattern = nullptr;
    bool metadataId = s->options.metadataId();
    RawArg r = rawOf(arg);
    if (r.text == nullptr) {
        // Without SQL_ATTR_METADATA_ID a null argument means no restriction, and both forms stay
        // null. With it null is an error, except for a column name during SQLSpecialColumns:
        // deriveBestRowId calls fillColumns with a null column name and has to get through.
        if (!metadataId || (kind == KIND_COLUMN && s->apiFunction == SQL_API_SQLSPECIALCOLUMNS))
            return VO_OK;
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return VO_FAIL;
    }
    const char16_t* t = r.text;
    std::size_t n = static_cast<std::size_t>(r.length);
    // Under SQL_ATTR_METADATA_ID the argument is an identifier whose surrounding blanks do not
    // count, so " T1 " becomes "T1" and a text of blanks becomes length 0. In the other mode
    // blanks are kept as part of the value.
    if (metadataId) {
        while (n > 0 && *t == u' ') {
            ++t;
            --n;
        }
        while (n > 0 && t[n - 1] == u' ')
            --n;
    }
    // A lone '%' matches every name, so it is treated like an omitted argument and both forms stay
    // null. An argument without a pattern form does not get here and keeps '%' as a literal name.
    if (pattern != nullptr && !metadataId && n == 1 && t[0] == u'%')
        return VO_OK;
    // Work copy, large enough for escapes put before every '%' and '_'.
    std::vector<char16_t> w;
    try {
        w.reserve(2 * n + 1);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    // A name in the connection's quote characters loses them and keeps its
    // case; a blank quote character means names cannot be quoted. Under
    // SQL_ATTR_METADATA_ID other names fold as the server's identifiers
    // do, unless the server keeps their case (SQL_IC_SENSITIVE).
    char16_t quote = baseIdentifierQuote(s->connection);
    uint32_t identifierCase = 0;
    if (metadataId && baseInfoNumber(s->connection, SQL_IDENTIFIER_CASE, &identifierCase) != VO_OK)
        return VO_FAIL;
    // At least two units are needed, or a single quote character would serve as opening and
    // closing quote at once.
    bool quoted = quote != u' ' && n >= 2 && t[0] == quote && t[n - 1] == quote;
    if (quoted) {
        // A quoted name is literal: under SQL_ATTR_METADATA_ID its '%' and
        // '_' are plain characters of a pattern argument too.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (metadataId && pattern != nullptr && (t[i] == u'%' || t[i] == u'_'))
                w.push_back(kEscape);
            w.push_back(t[i]);
            // A doubled quote inside a quoted name stands for one. In "a""b" (6 units) the quote
            // at index 2 is copied, the one at 3 is skipped, and the result is a"b. The test i + 2
            // < n keeps the closing quote from being taken as the second half of a pair.
            if (t[i] == quote && i + 2 < n && t[i + 1] == quote)
                ++i;
        }
    } else {
        // Folding needs SQL_ATTR_METADATA_ID, and only SQL_IC_LOWER folds downwards; the other
        // folding modes go to upper case. Just the ASCII letters are changed, other letters stay
        // as given.
        bool fold = metadataId && identifierCase != SQL_IC_SENSITIVE;
        bool lower = identifierCase == SQL_IC_LOWER;
        for (std::size_t i = 0; i < n; ++i) {
            // In this mode an unquoted name is an identifier and not a pattern, so a '_' in it
            // must match only itself: T_1 goes into the work copy as T\_1.
            if (metadataId && pattern != nullptr && (t[i] == u'%' || t[i] == u'_'))
                w.push_back(kEscape);
            char16_t c = t[i];
            if (fold && !lower && c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
            else if (fold && lower && c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
            w.push_back(c);
        }
    }
    std::vector<char16_t> q;
    std::vector<char16_t> p;
    // For an argument without a pattern form, and for the catalog of SQLTables, no escapes are
    // resolved and both forms take the work copy as it stands.
    bool escapes = pattern != nullptr && !(kind == KIND_CATALOG && s->apiFunction == SQL_API_SQLTABLES);
    if (escapes) {
        for (std::size_t i = 0; i < w.size(); ++i) {
            // The query form loses the escapes and the pattern form keeps those that matter. A\_B%
            // gives the query A_B% and the pattern A\_B%; A\B gives AB in both, because the
            // backslash protects nothing there. A backslash at the very end has no unit after it
            // and is copied as a plain one.
            if (w[i] == kEscape && i + 1 < w.size()) {
                char16_t next = w[i + 1];
                q.push_back(next);
                if (next == u'%' || next == u'_' || next == kEscape)
                    p.push_back(kEscape);
                p.push_back(next);
                ++i;
                continue;
            }
            q.push_back(w[i]);
            p.push_back(w[i]);
        }
    } else {
        q = w;
        p = w;
    }
    // The query form is measured and not the pattern form, so that escapes written for matching do
    // not push a name over the limit.
    if (q.size() > nameLimit(kind)) {
        VoStringW shown;
        shown.append(q.data(), static_cast<uint32_t>(q.size()));
        VoError* e = basePostError(BASE_ERR_BAD_LENGTH, static_cast<uint16_t>(tooLongMessage(kind)));
        if (e != nullptr)
            e->addParamW(shown.terminated())->addParamUnsigned(nameLimit(kind));
        return VO_FAIL;
    }
    // Under the upper-case workaround a name that was not quoted is sent,
    // and its rows matched, in upper case (a quoted name keeps its case).
    const bool upper = !quoted && (s->connection->workarounds & BASE_WA_UPPER_CATALOG_NAMES) != 0;
    *query = copyUnits(q.data(), q.size());
    if (*query == nullptr)
        return VO_FAIL;
    if (upper)
        wcsToUpper(*query);
    if (pattern != nullptr) {
        *pattern = copyUnits(p.data(), p.size());
        if (*pattern == nullptr)
            return VO_FAIL;
        if (upper)
            wcsToUpper(*pattern);
    }
    return VO_OK;
}

// Declares the result columns of the result set in the IRD; records the
// driver's own query described past them go (SQL_DESC_COUNT is the result
// set's column count, as SQLNumResultCols says).
static VoStatus describeCatalogColumns(BaseStatement* s, BaseCatalogResult* rs)
{
    // This runs before the query and again in endCatalogCall, because the driver's query describes
    // its own columns in the same records in between. Keep it repeatable.
    if (s->ensureDescriptorRecords(rs->columnCount, 1) != VO_OK)
        return VO_FAIL;
    if (s->ird->count() > rs->columnCount && s->ird->resizeToRecord(rs->columnCount) != VO_OK)
        return VO_FAIL;
    bool ansi = s->connection->ansiApplication != 0;
    for (uint16_t n = 1; n <= rs->columnCount; ++n) {
        const BaseCatalogColumnDef& d = rs->columns[n - 1];
        BaseRecord* r = s->ird->record(n);
        if (r == nullptr)
            return VO_FAIL;
        if (r->setName(d.name) != VO_OK)
            return VO_FAIL;
        // Applications that are not ANSI see the text columns as wide types. The octet length then
        // doubles, for example 128 characters take 256 bytes, while length and precision stay in
        // characters.
        int16_t type = d.sqlType;
        if (!ansi && type == SQL_VARCHAR)
            type = SQL_WVARCHAR;
        else if (!ansi && type == SQL_CHAR)
            type = SQL_WCHAR;
        r->conciseType = type;
        r->length = d.length;
        r->octetLength = type == SQL_WVARCHAR || type == SQL_WCHAR ? d.length * 2 : d.length;
        r->precision = static_cast<int16_t>(d.length);
        r->scale = 0;
        r->nullable = d.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
        // The record may still carry the sign attribute of a column the driver described earlier,
        // so it is cleared along with the other fields being overwritten.
        r->flags &= static_cast<uint16_t>(~BaseRecord::FLAG_UNSIGNED);
    }
    s->flags |= BaseStatement::FLAG_DESCRIBED;
    s->resultColumnCount = rs->columnCount;
    s->normalizeColumnSizes();
    return VO_OK;
}

// Used after the driver's query and once more when the collected rows replace the driver's result.
// A name is generated only for a result that has columns and has no cursor name yet, so a name
// that is already set is kept.
static VoStatus finishCatalogQuery(BaseStatement* s)
{
    if (s->setExecutedState() != VO_OK)
        return VO_FAIL;
    if (s->resultColumnCount != 0 && s->cursorName() == nullptr)
        return s->generateCursorName();
    return VO_OK;
}

// The end of a call: the driver's result done, the columns declared again,
// the rows ordered, the cursor open over them.
static VoStatus endCatalogCall(BaseStatement* s, BaseCatalogResult* rs, bool readServer)
{
    // The driver's result has to end before the columns are declared again and the cursor is
    // opened over the collected rows. Without a server query there is nothing to end, and the
    // caller passes false.
    if (readServer && s->resetExecution(0) != VO_OK)
        return VO_FAIL;
    if (describeCatalogColumns(s, rs) != VO_OK)
        return VO_FAIL;
    if (rs->rows.size() >= 2)
        rs->sortRows();
    // The enumerations of SQLTables keep a single column of each server row, so rows for different
    // tables can come out identical. Only this kind drops repeats.
    if (rs->kind == 10)
        rs->removeDuplicates();
    rs->currentRow = 0;
    s->textOrigin = BASE_TEXT_CATALOG;
    return finishCatalogQuery(s);
}

// COLUMN_SIZE and NUM_PREC_RADIX by the rules SQLDescribeCol and
// SQLGetTypeInfo follow: the sizes of the integer types, the floating
// types' precision in bits or digits (ReportBinaryPrecision), no radix
// for types without one (radixColumn 0: the result has no radix).
static void applyTypeRules(BaseCatalogResult* rs, BaseCatalogRow* row, uint16_t typeColumn, uint16_t sizeColumn,
                           uint16_t radixColumn)
{
    // Without a data type there is no rule to apply, and the size and radix stay as the server
    // gave them.
    if (!row->at(typeColumn).present)
        return;
    auto t = static_cast<int16_t>(row->at(typeColumn).number);
    const bool binary = baseReportsBinaryPrecision(rs->owner->connection);
    if (row->at(sizeColumn).present)
        row->setNumber(sizeColumn, columnSizeForSqlType(t, row->at(sizeColumn).number, 2, binary));
    if (radixColumn == 0)
        return;
    BaseCatalogValue& radix = row->at(radixColumn);
    int16_t r = precRadixForSqlType(t, radix.present ? static_cast<int16_t>(radix.number) : 0, binary);
    // Both 0 and 32767 mean that the type has no radix, and the column becomes NULL. A missing
    // radix goes into the rule as 0, so the type alone decides then.
    if (r == 32767 || r == 0)
        row->setNull(radixColumn);
    else
        row->setNumber(radixColumn, r);
}

// Post-fixes of one row by kind; answers false when the row is dropped.
// Extra rows (privilege expansion) are appended by the caller.
static bool fixRow(BaseCatalogResult* rs, BaseCatalogRow* row, uint32_t* tableOrdinal, const BaseCatalogRow* previous)
{
    switch (rs->kind) {
    case 2: {  // SQLColumns
        mapDateCodes(row, 5);
        // A reference into the row, not a copy: the steps below read type.number after the Unicode
        // names may have changed column 5. The type has to be final before columns 14 to 16 are
        // derived from it.
        BaseCatalogValue& type = row->at(5);
        if (type.present && type.number == 35)
            type.number = SQL_VARCHAR;
        // The server's Unicode types by their names.
        if (const char16_t* name = row->at(6).text) {
            if (sameText(name, u"unichar"))
                row->setNumber(5, SQL_WCHAR);
            else if (sameText(name, u"univarchar"))
                row->setNumber(5, SQL_WVARCHAR);
            else if (sameText(name, u"unitext"))
                row->setNumber(5, SQL_WLONGVARCHAR);
        }
        // BUFFER_LENGTH of an exact numeric is its precision plus a sign and a decimal point, so
        // DECIMAL(10,2) gives 12. It is taken from the server's COLUMN_SIZE, before applyTypeRules
        // may rewrite that column.
        if (type.present && (type.number == SQL_NUMERIC || type.number == SQL_DECIMAL) && row->at(7).present)
            row->setNumber(8, row->at(7).number + 2);
        // Numbers the columns in arrival order, which needs the rows of one table to come
        // together. The counter is a fallback: a nonzero ORDINAL_POSITION from the server is kept.
        bool sameTable = previous != nullptr && sameText(previous->at(1).text, row->at(1).text) &&
                         sameText(previous->at(2).text, row->at(2).text) &&
                         sameText(previous->at(3).text, row->at(3).text);
        *tableOrdinal = sameTable ? *tableOrdinal + 1 : 1;
        if (!row->at(17).present || row->at(17).number == 0)
            row->setNumber(17, static_cast<int32_t>(*tableOrdinal));
        int32_t t = type.number;
        // SQL_DATA_TYPE holds the verbose type and SQL_DATETIME_SUB its subcode. A timestamp, 93,
        // gives SQL_DATETIME here and 93 - 90 = 3 in column 15; a type that is no date or time
        // keeps its code and has a NULL subcode.
        row->setNumber(14, t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP ? SQL_DATETIME : t);
        if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
            row->setNumber(15, t - 90);
        else
            row->setNull(15);
        // CHAR_OCTET_LENGTH is filled from BUFFER_LENGTH for character and binary types when the
        // server left it out, and is removed when the server sent one for another type.
        if (!row->at(16).present) {
            if (isCharOrBinary(t) && row->at(8).present)
                row->setNumber(16, row->at(8).number);
        } else if (!isCharOrBinary(t)) {
            row->setNull(16);
        }
        // IS_NULLABLE follows NULLABLE when the server gives no text: 0 is NO, 1 is YES, and
        // another value, such as 2 for unknown, gives the empty text.
        if (row->at(18).text == nullptr && row->at(11).present)
            row->setText(18, row->at(11).number == 0 ? u"NO" : row->at(11).number == 1 ? u"YES" : u"");
        row->setNull(13);
        // Comes last because it can rewrite COLUMN_SIZE, from which BUFFER_LENGTH was computed
        // above, and because it needs the final data type.
        applyTypeRules(rs, row, 5, 7, 10);
        return true;
    }
    case 3:  // SQLForeignKeys: SQL_RESTRICT of the server is SQL_NO_ACTION
        // Columns 10 and 11 are UPDATE_RULE and DELETE_RULE. A rule the server left NULL is not
        // touched.
        for (uint16_t c : {uint16_t{10}, uint16_t{11}})
            if (row->at(c).present && row->at(c).number == SQL_RESTRICT)
                row->at(c).number = SQL_NO_ACTION;
        return true;
    case 5: {  // SQLProcedureColumns
        mapDateCodes(row, 6);
        // SQL_DATA_TYPE, SQL_DATETIME_SUB and CHAR_OCTET_LENGTH by DATA_TYPE.
        auto t = static_cast<int16_t>(row->at(6).number);
        if (row->at(6).present) {
            row->setNumber(15, baseCatalogVerboseType(t));
            // The subcode is the distance from the group's base: 93 gives 3, and the interval code
            // 110 gives 10. Other types leave column 16 unset.
            if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
                row->setNumber(16, t - 90);
            else if (t >= 101 && t <= 113)
                row->setNumber(16, t - 100);
        }
        if (!row->at(17).present && row->at(6).present && baseIsCharacterOrBinaryType(t) &&
            (row->at(8).present || row->at(9).present))
            row->setNumber(17, octetLengthForSqlType(t, row->at(8).number, static_cast<int16_t>(row->at(10).number),
                                                     row->at(9).number));
        applyTypeRules(rs, row, 6, 8, 11);
        return true;
    }
    case 6: {  // SQLProcedures: group number 1 is not part of the name
        BaseCatalogValue& name = row->at(3);
        // "p;1" is shown as "p", while "p;2" keeps its number. If the application's own name holds
        // a ';' nothing is cut, since the row is compared with that name afterwards and would no
        // longer match.
        if (name.text != nullptr && (rs->names[2] == nullptr || std::char_traits<char16_t>::find(
                                                                    rs->names[2], unitsOf(rs->names[2]), u';') == nullptr)) {
            for (char16_t* c = name.text; *c != 0; ++c)
                if (*c == u';' && c[1] < u'2') {
                    *c = 0;
                    break;
                }
        }
        for (uint16_t c = 4; c <= 6; ++c)
            row->setNull(c);
        row->setNumber(8, SQL_PT_FUNCTION);
        return true;
    }
    case 7:  // SQLSpecialColumns
        mapDateCodes(row, 3);
        applyTypeRules(rs, row, 3, 5, 0);
        // numbers[0] holds the identifier type of the call. SCOPE has a meaning for a best row
        // identifier; for row version columns ODBC leaves it NULL.
        if (rs->numbers[0] == SQL_ROWVER)
            row->setNull(1);
        else
            row->setNumber(1, SQL_SCOPE_SESSION);
        row->setNumber(8, SQL_PC_NOT_PSEUDO);
        return true;
    case 8:  // SQLStatistics: SQL_INDEX_UNIQUE drops non-unique index rows
        // NON_UNIQUE of 1 marks the rows to drop. The table statistics row describes the table and
        // no index, so it stays, and so does a row whose NON_UNIQUE is NULL.
        if (rs->numbers[0] == SQL_INDEX_UNIQUE && row->at(4).present && row->at(4).number == 1 &&
            !(row->at(7).present && row->at(7).number == SQL_TABLE_STAT))
            return false;
        return true;
    case 1:  // SQLColumnPrivileges: the owner's grants come from the system
        // Columns 2, 6 and 5 are the schema, the grantee and the grantor. Where schema and grantee
        // agree, the grantee is the owner and the grantor is replaced.
        if (row->at(2).text != nullptr && row->at(6).text != nullptr && sameText(row->at(2).text, row->at(6).text))
            row->setText(5, u"_SYSTEM");
        return true;
    default: return true;
    }
}

// Appends a row and, for a privilege "ALL", one row per privilege.
static VoStatus appendWithExpansion(BaseCatalogResult* rs, BaseCatalogRow* row)
{
    // PRIVILEGE is column 7 of the column privileges and column 6 of the table privileges. For the
    // other kinds 0 means that the row is appended unchanged.
    uint16_t privilege = rs->kind == 1 ? 7 : rs->kind == 9 ? 6 : 0;
    if (privilege == 0 || row->at(privilege).text == nullptr || !sameText(row->at(privilege).text, u"ALL"))
        return rs->append(row);
    static const char16_t* const kColumn[] = {u"SELECT", u"INSERT", u"UPDATE", u"REFERENCES"};
    static const char16_t* const kTable[] = {u"SELECT", u"INSERT", u"UPDATE", u"REFERENCES", u"DELETE"};
    const char16_t* const* names = rs->kind == 1 ? kColumn : kTable;
    std::size_t count = rs->kind == 1 ? 4 : 5;
    // The clones take the names from index 1 on and the row itself takes names[0] last. One "ALL"
    // row of a table thus becomes five, arriving as INSERT, UPDATE, REFERENCES, DELETE and SELECT;
    // the sort at the end of the call settles the final order.
    for (std::size_t i = 1; i < count; ++i) {
        BaseCatalogRow* extra = row->clone();
        if (extra == nullptr || extra->setText(privilege, names[i]) != VO_OK || rs->append(extra) != VO_OK) {
            delete row;
            return VO_FAIL;
        }
    }
    if (row->setText(privilege, names[0]) != VO_OK) {
        delete row;
        return VO_FAIL;
    }
    return rs->append(row);
}

// The rows of a table-privilege row in the flag layout: one per flag set,
// in the order SELECT, INSERT, UPDATE, DELETE.
static VoStatus appendFlagPrivileges(BaseCatalogResult* rs, BaseCatalogRow* row, uint32_t flags)
{
    static const char16_t* const kNames[] = {u"SELECT", u"INSERT", u"UPDATE", u"DELETE"};
    // The row itself is used for the highest flag and clones for the lower ones, which keeps the
    // arrival order. For flags 0xB last is 3: clones are appended for SELECT and INSERT, bit 2 is
    // passed over, and the row becomes DELETE. With no flag set last stays -1 and the row is
    // appended as it is.
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if ((flags & (1u << i)) != 0)
            last = i;
    for (int i = 0; i < last; ++i) {
        if ((flags & (1u << i)) == 0)
            continue;
        BaseCatalogRow* extra = row->clone();
        if (extra == nullptr || extra->setText(6, kNames[i]) != VO_OK || rs->append(extra) != VO_OK) {
            delete extra;
            delete row;
            return VO_FAIL;
        }
    }
    if (last >= 0 && row->setText(6, kNames[last]) != VO_OK) {
        delete row;
        return VO_FAIL;
    }
    return rs->append(row);
}

// The row loop: every row of the driver's result into a row record.
// map[i] is the server column read into result column i + 1 (0: none).
static VoStatus readServerRows(BaseStatement* s, BaseCatalogResult* rs, const uint16_t* map)
{
    uint16_t serverColumns = 0;
    if (s->visibleResultColumns(&serverColumns) != VO_OK)
        return VO_FAIL;
    // One buffer serves the texts of all rows and columns. readText may enlarge it and the new
    // size stays, so a long value costs a second read once and not on each row.
    std::vector<char16_t> buffer;
    try {
        buffer.resize(3002);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    uint32_t tableOrdinal = 0;
    uint32_t procOrdinal = 0;
    BaseCatalogRow* previous = nullptr;
    // Older servers list table privileges as flags (the driver's fix-up
    // tells): one row per privilege.
    bool flagLayout = false;
    for (;;) {
        uint16_t noMore = 0;
        if (s->driverFetchNext(&noMore) != VO_OK)
            return VO_FAIL;
        if (noMore != 0)
            return VO_OK;
        auto* row = new (std::nothrow) BaseCatalogRow;
        if (row == nullptr) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
        if (rs->kind == 8) {
            row->setNumber(11, -1);
            row->setNull(11);
        }
        uint32_t privilegeFlags = 0;
        flagLayout = false;
        for (uint16_t c = 1; c <= rs->columnCount; ++c) {
            if (readInto(s, rs, row, map[c - 1], c, serverColumns, buffer) != VO_OK) {
                delete row;
                return VO_FAIL;
            }
        }
        // The driver's own correction sees the values as read, before the common rules of fixRow.
        // It can also leave the privilege flags in the row that are tested next, so it must stay
        // ahead of that test.
        if (s->fixCatalogRow(*row, serverColumns) != VO_OK) {
            delete row;
            return VO_FAIL;
        }
        // The driver reads older servers' table privileges as flags.
        if (rs->kind == 9 && (row->privilegeFlags & BaseCatalogRow::PRIVILEGE_FLAGS) != 0) {
            flagLayout = true;
            privilegeFlags = row->privilegeFlags & 0xFu;
        }
        // The filter comes after the fixes because it has to compare the final names, for instance
        // a procedure name without its group number. A row dropped here does not become previous,
        // so previous stays the last row that was kept.
        if (!fixRow(rs, row, &tableOrdinal, previous) || !rs->matchesArgs(*row)) {
            delete row;
            continue;
        }
        if (rs->kind == 5) {
            // Procedure columns are numbered per procedure; a return value
            // has ordinal 0 and uses up no number.
            bool same = previous != nullptr && sameText(previous->at(1).text, row->at(1).text) &&
                        sameText(previous->at(2).text, row->at(2).text) &&
                        sameText(previous->at(3).text, row->at(3).text);
            // For a return value followed by two parameters the counter goes to 1, is taken back
            // to 0 for the return value, and then numbers the parameters 1 and 2. The next
            // procedure starts at 1 again. A nonzero ordinal from the server is kept, except that
            // a return value is set to 0.
            procOrdinal = same || previous == nullptr ? procOrdinal + 1 : 1;
            if (!row->at(18).present || row->at(18).number == 0)
                row->setNumber(18, static_cast<int32_t>(procOrdinal));
            if (row->at(5).present && row->at(5).number == SQL_RETURN_VALUE) {
                --procOrdinal;
                row->setNumber(18, 0);
            }
            if (row->at(19).text == nullptr)
                row->setText(19, !row->at(12).present ? u"" : row->at(12).number == 0 ? u"NO"
                                                          : row->at(12).number == 1 ? u"YES" : u"");
        }
        // Only borrowed: once appended the row belongs to the result, and previous merely points
        // at it for the comparison with the next row.
        previous = row;
        if (flagLayout) {
            // One row per privilege the flags grant (a row without any
            // keeps a NULL privilege).
            if (appendFlagPrivileges(rs, row, privilegeFlags) != VO_OK)
                return VO_FAIL;
            previous = rs->rows.empty() ? nullptr : rs->rows.back();
            continue;
        }
        if (appendWithExpansion(rs, row) != VO_OK)
            return VO_FAIL;
        if (rs->kind == 1 || rs->kind == 9)
            previous = rs->rows.empty() ? nullptr : rs->rows.back();
    }
}

namespace {

// The state word an asynchronous call leaves while the driver's query runs.
constexpr uintptr_t kStateQuery = 1;

// Identity column maps: server column n into result column n.
const uint16_t kStraight[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// SQLProcedures: 1, 2, 3, 7, 8.
const uint16_t kProceduresMap[8] = {1, 2, 3, 0, 0, 0, 7, 8};
// SQLProcedureColumns: 1 to 13, ORDINAL_POSITION from the server's column
// 20; COLUMN_DEF is NULL, columns 15 to 17 and IS_NULLABLE are derived.
const uint16_t kProcColsMap[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 0, 0, 0, 20, 0};

// A null name stays a null text with length 0, so the driver's hook can still tell an omitted name
// from an empty one.
BaseInStringW viewOf(const char16_t* t)
{
    return BaseInStringW(t, t != nullptr ? static_cast<int32_t>(unitsOf(t)) : 0);
}

} // namespace

// A schema, table, procedure or column name given with length 0 matches
// only the empty name, which no object has: the call asks the server
// nothing (a zero-length value would reach it as NULL, every name).
static bool namesNothing(const BaseCatalogResult* rs)
{
    for (std::size_t i = 0; i < 6; ++i) {
        // Slot 0 is the catalog of each kind. Slot 3 is the foreign key table's catalog for kind 3
        // but a column name elsewhere, so it is exempt for that kind only. An empty catalog does
        // not stop the query.
        bool catalogSlot = i == 0 || (rs->kind == 3 && i == 3);
        if (!catalogSlot && rs->names[i] != nullptr && rs->names[i][0] == 0)
            return true;
    }
    return false;
}

// The common order of a call after its result set is made and its
// arguments normalised: declare, run the driver's query, read its rows.
template <typename Hook>
static VoStatus runWorkerBody(BaseStatement* s, BaseCatalogResult* rs, const uint16_t* map, Hook&& hook)
{
    // Takes back the state word pushed when the previous entry left the query running, so pushes
    // and pops stay paired. Columns and names were settled on the first entry and are not touched
    // again.
    if (resuming(s))
        s->popAsyncArg();
    else if (describeCatalogColumns(s, rs) != VO_OK)
        return VO_FAIL;
    else if (namesNothing(rs))
        rs->noServerResult = true;
    // noServerResult is looked at twice because the hook may set it itself, as the one of
    // fillSpecialColumns does when the driver has no answer. The call then ends with an empty
    // result and no rows are fetched.
    if (!rs->noServerResult && hook() != VO_OK)
        return VO_FAIL;
    // The driver left its query executing: the application calls again.
    if (resuming(s))
        return s->pushAsyncArg(kStateQuery);
    if (rs->noServerResult)
        return endCatalogCall(s, rs, false);
    // The driver's result has to be in the executed state before its rows can be fetched.
    // endCatalogCall later ends it and does the same for the collected rows.
    if (finishCatalogQuery(s) != VO_OK)
        return VO_FAIL;
    if (readServerRows(s, rs, map) != VO_OK)
        return VO_FAIL;
    return endCatalogCall(s, rs, true);
}

// Wraps runWorkerBody so that catalogCallEnded is run when the call is over, after a failure as
// well as after a success, but not while the query is still executing. If that step fails, an
// otherwise good call fails too.
template <typename Hook>
static VoStatus runWorker(BaseStatement* s, BaseCatalogResult* rs, const uint16_t* map, Hook&& hook)
{
    VoStatus st = runWorkerBody(s, rs, map, hook);
    // While the query executes the call's own settings stay in force.
    if (st == VO_OK && resuming(s))
        return st;
    if (s->catalogCallEnded() != VO_OK)
        st = VO_FAIL;
    return st;
}

// The base has nothing to undo. runWorker calls it at the end of a call, which is the place to
// take back settings made for the catalog query.
VoStatus BaseStatement::catalogCallEnded()
{
    return VO_OK;
}

// The base leaves the row as it was read. readServerRows calls it for each row with the server's
// column count, before the common rules run.
VoStatus BaseStatement::fixCatalogRow(BaseCatalogRow&, uint16_t)
{
    return VO_OK;
}

// SQLTables keeps the order of runWorkerBody but writes it out, because it has to recognise the
// enumeration shapes, parse the table types, and may build its rows without fetching.
// catalogCallEnded and namesNothing are not used on this path.
VoStatus BaseStatement::fillTables(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                   BaseInStringW& tableType)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    BaseCatalogResult* rs = makeResult(this, 10);
    if (rs == nullptr)
        return VO_FAIL;
    // Kept from entry, since after catalogTables the same flag tells something else, namely
    // whether the query is still running.
    bool resumed = resuming(this);
    if (resumed)
        popAsyncArg();
    else if (isPercentArg(catalog) && isEmptyArg(schema) && isEmptyArg(table))
        rs->enumeration = 2;
    else if (isEmptyArg(catalog) && isPercentArg(schema) && isEmptyArg(table))
        rs->enumeration = 1;
    else if (isEmptyArg(catalog) && isEmptyArg(schema) && isEmptyArg(table) && isPercentArg(tableType))
        rs->enumeration = 3;
    // In an enumeration the '%' and the empty texts form the request itself and are not names.
    // Nothing is normalised then, and the names passed on stay null.
    if (rs->enumeration == 0 && !resumed) {
        if (normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], &rs->patterns[0]) != VO_OK ||
            normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], &rs->patterns[1]) != VO_OK ||
            normalizeArgument(this, table, KIND_TABLE, &rs->names[2], &rs->patterns[2]) != VO_OK)
            return VO_FAIL;
        // Table types: a list of names, each possibly in single quotes;
        // every type for the nested list of SQLColumns.
        RawArg r = rawOf(tableType);
        if (catalogNestedTables) {
            rs->tableTypes = 32;
        } else if (r.text == nullptr || r.length == 0) {
            // No list means every type of the table below: 1 + 2 + 4 + 8 + 16 + 128 + 256 = 0x19F.
            // A new type needs its bit here and in the mask tested for enumeration 3.
            rs->tableTypes = 0x19F;
        } else {
            static const struct {
                const char16_t* name;
                uint32_t flag;
            } kTypes[] = {{u"TABLE", 1},   {u"VIEW", 2},    {u"SYSTEM TABLE", 4},        {u"ALIAS", 8},
                          {u"SYNONYM", 16}, {u"GLOBAL TEMPORARY", 128}, {u"LOCAL TEMPORARY", 256}};
            std::size_t i = 0, n = static_cast<std::size_t>(r.length);
            // For "'TABLE', VIEW" the first pass stops at the comma at index 7 and strips the
            // quotes, which sets flag 1. The second skips the blank, takes VIEW and sets flag 2,
            // so the flags add 3. A comma between quotes does not end an item.
            while (i < n) {
                while (i < n && r.text[i] == u' ')
                    ++i;
                std::size_t start = i;
                bool inQuote = false;
                while (i < n && (inQuote || r.text[i] != u',')) {
                    if (r.text[i] == u'\'')
                        inQuote = !inQuote;
                    ++i;
                }
                std::size_t end = i;
                while (end > start && r.text[end - 1] == u' ')
                    --end;
                if (end - start >= 2 && r.text[start] == u'\'' && r.text[end - 1] == u'\'') {
                    ++start;
                    --end;
                }
                for (const auto& e : kTypes) {
                    std::size_t len = unitsOf(e.name);
                    // The comparison is exact in length and case, so "table" sets no flag. A type
                    // that is not listed is passed over without an error.
                    if (len == end - start && std::memcmp(e.name, r.text + start, len * 2) == 0)
                        rs->tableTypes |= e.flag;
                }
                ++i;
            }
        }
    }
    // The driver's hook gets the columns already declared, as in runWorkerBody, and a resumed call
    // still has them.
    if (!resumed && describeCatalogColumns(this, rs) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]);
    if (catalogTables(c, sc, t, tableType) != VO_OK)
        return VO_FAIL;
    if (resuming(this))
        return pushAsyncArg(kStateQuery);
    // Taken when the type flags are set by the time the driver's hook has returned. Without flags
    // the types come from the server's rows, read below through column 4 alone.
    if (rs->enumeration == 3 && (rs->tableTypes & 0x19Fu) != 0) {
        // The types the driver names, without a server query.
        static const struct {
            uint32_t flag;
            const char16_t* name;
        } kOrder[] = {{1, u"TABLE"}, {4, u"SYSTEM TABLE"}, {16, u"SYNONYM"}, {2, u"VIEW"},
                      {8, u"ALIAS"}, {128, u"GLOBAL TEMPORARY"}, {256, u"LOCAL TEMPORARY"}};
        for (const auto& e : kOrder) {
            if ((rs->tableTypes & e.flag) == 0)
                continue;
            auto* row = new (std::nothrow) BaseCatalogRow;
            if (row == nullptr || row->setText(4, e.name) != VO_OK || rs->append(row) != VO_OK) {
                delete row;
                voPostOutOfMemory();
                return VO_FAIL;
            }
        }
        return endCatalogCall(this, rs, !rs->noServerResult);
    }
    if (rs->noServerResult)
        return endCatalogCall(this, rs, false);
    if (finishCatalogQuery(this) != VO_OK)
        return VO_FAIL;
    // Enumerations read only their own column.
    uint16_t map[5] = {1, 2, 3, 4, 5};
    // A zero in the map leaves that result column NULL, as ODBC wants for the columns an
    // enumeration does not list. Enumeration 2 keeps TABLE_CAT, 1 keeps TABLE_SCHEM and 3 keeps
    // TABLE_TYPE.
    if (rs->enumeration == 2) {
        map[1] = map[2] = map[3] = map[4] = 0;
    } else if (rs->enumeration == 1) {
        map[0] = map[2] = map[3] = map[4] = 0;
    } else if (rs->enumeration == 3) {
        map[0] = map[1] = map[2] = map[4] = 0;
    }
    if (readServerRows(this, rs, map) != VO_OK)
        return VO_FAIL;
    return endCatalogCall(this, rs, true);
}

// Answers false only if the column query found rows and the names can mean just one table. A null
// name is open, and so is one holding '%' or '_'. With rows found, DBO and ORDERS give false,
// while ORD_RS gives true. The query form has lost its escapes, so a literal '_' counts as open
// too, which costs no more than a further table list.
bool baseColumnsNeedFallback(bool found, const char16_t* schemaQuery, const char16_t* tableQuery,
                             bool serverHasSchemas)
{
    auto exact = [](const char16_t* t) {
        if (t == nullptr)
            return false;
        for (; *t != 0; ++t)
            if (*t == u'%' || *t == u'_')
                return false;
        return true;
    };
    return !(found && exact(tableQuery) && (!serverHasSchemas || exact(schemaQuery)));
}

std::vector<std::u16string> baseColumnsFallbackTables(const std::vector<BaseCatalogRow*>& listed,
                                                      const std::vector<BaseCatalogRow*>& found)
{
    // A table is its three names, each NULL (empty) or a text, joined with
    // a separator no name holds.
    auto key = [](const BaseCatalogRow& r) {
        std::u16string k;
        for (uint16_t c = 1; c <= 3; ++c) {
            // The mark keeps NULL and an empty name apart. The names NULL, dbo and T1 give '-', 0,
            // "+dbo", 0, "+T1", 0, where 0 is a zero unit.
            k += r.at(c).text != nullptr ? u"+" : u"-";
            if (r.at(c).text != nullptr)
                k += r.at(c).text;
            k += char16_t(0);
        }
        return k;
    };
    std::vector<std::u16string> known, out;
    for (const BaseCatalogRow* r : listed)
        known.push_back(key(*r));
    for (const BaseCatalogRow* r : found) {
        if (r->at(3).text == nullptr)
            continue;
        std::u16string k = key(*r);
        if (std::find(known.begin(), known.end(), k) != known.end())
            continue;
        // Adding the new key to the known ones makes a table that is listed several times come out
        // once. The order of the table list is kept.
        known.push_back(k);
        out.push_back(std::move(k));
    }
    return out;
}

// Builds the text that lets a table's columns be read from a query's description. Catalog db,
// schema dbo and table T give SELECT * FROM db.dbo.T, apart from the delimiters. With a catalog
// but no schema the separator is written twice, as in db..T, so that the catalog is not read as a
// schema.
VoStatus baseColumnsDescribeQuery(const std::u16string& catalog, const std::u16string& schema,
                                  const std::u16string& table, bool quotedIdentifiers, char16_t separator,
                                  VoStringW& text)
{
    auto name = [&](const std::u16string& part) {
        return baseAppendIdentifier(text, part.data(), part.size(), quotedIdentifiers) == VO_OK;
    };
    static const char16_t kSelect[] = u"SELECT * FROM ";
    bool ok = text.assign(kSelect, sizeof kSelect / sizeof kSelect[0] - 1) == VO_OK;
    if (ok && !catalog.empty())
        ok = name(catalog) && text.append(separator) == VO_OK;
    if (ok && !schema.empty())
        ok = name(schema) && text.append(u'.') == VO_OK;
    else if (ok && !catalog.empty())
        ok = text.append(separator) == VO_OK;
    return ok && name(table) ? VO_OK : VO_FAIL;
}

// Splits a fallback table key back into its names.
static void tableNames(const std::u16string& key, std::u16string names[3])
{
    // Reverses the key. For '-', 0, "+dbo", 0, "+T1", 0 the zero units are found at 1, 6 and 10,
    // and at + 1 skips the mark, giving "", "dbo" and "T1". NULL and empty names both come back
    // empty. The key must hold three parts.
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = key.find(char16_t(0), at);
        names[i] = key.substr(at + 1, end - at - 1);
        at = end + 1;
    }
}

// The further tables of SQLColumns: those the nested table list names and
// the column query missed are described by a query on each; a table that
// cannot be prepared or described is left out silently.
static VoStatus columnsFallback(BaseStatement* s, BaseCatalogResult* columns, BaseInStringW& catalog,
                                BaseInStringW& schema, BaseInStringW& table)
{
    // The columns result is taken off the statement first, because the nested call deletes
    // whatever result the statement holds. restore deletes the nested result and puts this one
    // back, so each way out of the try block has to go through it.
    s->catalogInfo = nullptr;
    auto restore = [&](VoStatus st) {
        delete s->catalogInfo;
        s->catalogInfo = columns;
        return st;
    };
    std::vector<std::u16string> added;
    try {
        BaseInStringW noTypes(static_cast<const char16_t*>(nullptr), 0);
        // Tells fillTables to list tables of all types. It has to be cleared on each way out, the
        // exception path included, or a later SQLTables call on this statement would ignore its
        // type list.
        s->catalogNestedTables = true;
        VoStatus st = s->resetStatement(0, 0) == VO_OK ? s->fillTables(catalog, schema, table, noTypes) : VO_FAIL;
        s->catalogNestedTables = false;
        if (st != VO_OK)
            return restore(VO_FAIL);
        // The keys are copies and must be made now: the rows of the nested result do not survive
        // the restore below.
        added = baseColumnsFallbackTables(columns->rows, baseCatalogResult(s)->rows);
        if (s->resetStatement(0, 0) != VO_OK)
            return restore(VO_FAIL);
    } catch (const std::bad_alloc&) {
        s->catalogNestedTables = false;
        voPostOutOfMemory();
        return restore(VO_FAIL);
    }
    restore(VO_OK);
    for (const std::u16string& key : added) {
        std::u16string names[3];
        try {
            tableNames(key, names);
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
        // A name no delimited identifier can hold cannot be described.
        const bool quotedIdentifiers = baseSessionQuotesIdentifiers(s->connection);
        bool writable = true;
        for (int i = 0; i < 3; ++i)
            writable = writable && (names[i].empty() || baseIdentifierFault(names[i].data(), names[i].size(),
                                                                             quotedIdentifiers) == BASE_NAME_OK);
        if (!writable || names[2].empty())
            continue;
        VoStringW text;
        if (baseColumnsDescribeQuery(names[0], names[1], names[2], quotedIdentifiers, u'.', text) != VO_OK)
            return VO_FAIL;
        VoErrorList* list = VoErrorList::current();
        uint32_t before = list != nullptr ? list->count() : 0;
        // Put aside again while the statement is reset and prepared for the next table, and put
        // back at the end of the round, so that the rows collected so far stay out of reach of
        // those steps.
        s->catalogInfo = nullptr;
        BaseSqlStringW sql(text.text(), static_cast<int32_t>(text.length()));
        uint16_t count = 0;
        s->textOrigin = BASE_TEXT_PREPARE;
        // The query is prepared but not run; its description is all that is needed. The first step
        // that fails skips the rest, and the table then adds no rows.
        bool described = s->resetStatement(0, 0) == VO_OK && s->callPrepareHook(sql) == VO_OK &&
                         s->visibleResultColumns(&count) == VO_OK;
        for (uint16_t n = 1; described && n <= count; ++n) {
            const BaseRecord* r = s->ird != nullptr ? s->ird->record(n) : nullptr;
            if (r == nullptr)
                break;
            auto* row = new (std::nothrow) BaseCatalogRow;
            const auto* ixd = static_cast<const BaseIXDRecord*>(r);
            const char16_t* shown = ixd->displayName();
            char16_t typeName[130];
            ixd->getTypeName(s->connection, typeName, 130);
            int16_t t = r->conciseType;
            bool sized = baseIsCharacterOrBinaryType(t) || t == SQL_GUID;
            if (row == nullptr ||
                (!names[0].empty() && row->setText(1, names[0].c_str()) != VO_OK) ||
                (!names[1].empty() && row->setText(2, names[1].c_str()) != VO_OK) ||
                row->setText(3, names[2].c_str()) != VO_OK || row->setText(4, shown != nullptr ? shown : u"") != VO_OK ||
                row->setText(6, typeName) != VO_OK) {
                delete row;
                s->catalogInfo = columns;
                voPostOutOfMemory();
                return VO_FAIL;
            }
            // These rows do not pass through fixRow, so the columns it would derive, 14 and 16 to
            // 18, are set here from the descriptor record.
            row->setNumber(5, t);
            // Character, binary and GUID types take their size from the length, others from the
            // precision: VARCHAR(40) gives 40 in columns 7 and 16, while DECIMAL(10,2) gives 10 in
            // column 7 and no octet length.
            row->setNumber(7, sized ? static_cast<int32_t>(r->length) : r->precision);
            if (sized)
                row->setNumber(16, static_cast<int32_t>(r->length));
            row->setNumber(9, r->scale);
            row->setNumber(8, 0);
            row->setNumber(10, 0);
            row->setNumber(11, r->nullable);
            row->setNumber(14, baseCatalogVerboseType(t));
            row->setNumber(17, n);
            row->setText(18, r->nullable == SQL_NO_NULLS ? u"NO" : r->nullable == SQL_NULLABLE ? u"YES" : u"");
            // The nested table list was restricted by table only. The application's column pattern
            // is applied here, and a row that does not match is still owned by this loop and is
            // deleted.
            if (columns->matchesArgs(*row)) {
                if (columns->append(row) != VO_OK) {
                    s->catalogInfo = columns;
                    return VO_FAIL;
                }
            } else {
                delete row;
            }
        }
        // The diagnostics of a table that could not be described go.
        while (!described && list != nullptr && list->count() > before)
            voDropLastError();
        s->resetStatement(0, 0);
        s->catalogInfo = columns;
    }
    // The statement was reset after the last table, so no driver result is left to end. The old
    // and new rows are sorted together.
    return endCatalogCall(s, columns, false);
}

VoStatus BaseStatement::fillColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                    BaseInStringW& column)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    BaseCatalogResult* rs = makeResult(this, 2);
    if (rs == nullptr ||
        normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], &rs->patterns[1]) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], &rs->patterns[2]) != VO_OK ||
        normalizeArgument(this, column, KIND_COLUMN, &rs->names[3], &rs->patterns[3]) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]),
                  co = viewOf(rs->names[3]);
    VoStatus st = runWorker(this, rs, kStraight, [&] { return catalogColumns(c, sc, t, co); });
    // While the query is still running the rows are not complete, so the fallback waits for the
    // entry that finishes the call.
    if (st != VO_OK || resuming(this))
        return st;
    // The shapes of the SQLTables enumerations look no further.
    if ((isPercentArg(catalog) && isEmptyArg(schema) && isEmptyArg(table)) ||
        (isEmptyArg(catalog) && isPercentArg(schema) && isEmptyArg(table)))
        return VO_OK;
    // The schema limit is 255, so the last argument is true here and the schema counts: a call
    // with a null schema and the table T1 goes on to the fallback even when rows were found.
    if (!baseColumnsNeedFallback(!rs->rows.empty(), rs->names[1], rs->names[2], nameLimit(KIND_SCHEMA) != 0))
        return VO_OK;
    // The nested calls and the describing run to their end at once.
    uint32_t async = options.asyncEnable;
    options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
    st = columnsFallback(this, rs, catalog, schema, table);
    // Put back after success and failure alike, because the option belongs to the application.
    options.asyncEnable = async;
    return st;
}

VoStatus BaseStatement::fillPrimaryKeys(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    // The table name is required here. Null is an error whatever SQL_ATTR_METADATA_ID says, and
    // does not mean every table as it can in SQLColumns.
    if (table.appText() == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return VO_FAIL;
    }
    BaseCatalogResult* rs = makeResult(this, 4);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], nullptr) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], nullptr) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]);
    return runWorker(this, rs, kStraight, [&] { return catalogPrimaryKeys(c, sc, t); });
}

VoStatus BaseStatement::fillForeignKeys(BaseInStringW& pkCatalog, BaseInStringW& pkSchema, BaseInStringW& pkTable,
                                        BaseInStringW& fkCatalog, BaseInStringW& fkSchema, BaseInStringW& fkTable)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    BaseCatalogResult* rs = makeResult(this, 3);
    // Slots 0 to 2 hold the primary key table and 3 to 5 the foreign key table. namesNothing
    // counts on this order when it exempts slot 3 as a catalog. No pattern forms are made, so '%'
    // is a literal unit here.
    BaseInStringW* in[6] = {&pkCatalog, &pkSchema, &pkTable, &fkCatalog, &fkSchema, &fkTable};
    const uint16_t kinds[6] = {KIND_CATALOG, KIND_SCHEMA, KIND_TABLE, KIND_CATALOG, KIND_SCHEMA, KIND_TABLE};
    if (rs == nullptr)
        return VO_FAIL;
    for (int i = 0; i < 6; ++i)
        if (normalizeArgument(this, *in[i], kinds[i], &rs->names[i], nullptr) != VO_OK)
            return VO_FAIL;
    BaseInStringW a = viewOf(rs->names[0]), b = viewOf(rs->names[1]), c = viewOf(rs->names[2]),
                  d = viewOf(rs->names[3]), e = viewOf(rs->names[4]), f = viewOf(rs->names[5]);
    return runWorker(this, rs, kStraight, [&] { return catalogForeignKeys(a, b, c, d, e, f); });
}

VoStatus BaseStatement::fillStatistics(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                       uint16_t unique, uint16_t)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    if (table.appText() == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return VO_FAIL;
    }
    BaseCatalogResult* rs = makeResult(this, 8);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], nullptr) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], nullptr) != VO_OK)
        return VO_FAIL;
    // fixRow reads this value to drop the rows of non-unique indexes, so it has to be set before
    // the rows are read.
    rs->numbers[0] = static_cast<int16_t>(unique);
    uint32_t nulls = SQL_NC_LOW;
    // The collation is asked for on the first entry only; a resumed call keeps the one stored
    // then. If it cannot be had, the result keeps the setting it was made with and the call goes
    // on.
    if (!resuming(this) && baseInfoNumber(connection, SQL_NULL_COLLATION, &nulls) == VO_OK)
        rs->nullCollation = static_cast<uint16_t>(nulls);
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]);
    return runWorker(this, rs, kStraight, [&] { return catalogStatistics(c, sc, t, unique); });
}

// The best row identifier from a unique index: the statistics of the
// table (unique indexes, in index order) and its columns, run in turn on
// this statement while the special-columns result waits aside. An index
// qualifies when every one of its columns is described with a TYPE_NAME
// and, unless nullable columns are allowed, none is nullable; the first
// qualifying index gives the rows.
static VoStatus deriveBestRowId(BaseStatement* s, BaseInStringW& catalog, BaseInStringW& schema,
                                BaseInStringW& table, uint16_t nullable)
{
    // The special-columns result is taken off the statement because the nested fillStatistics and
    // fillColumns delete the result they find there. Until restore has run, a failure must leave
    // through it.
    BaseCatalogResult* special = baseCatalogResult(s);
    s->catalogInfo = nullptr;
    // One column of one unique index. described and usable are judged by column, but an index
    // qualifies only as a whole, so a column that the column list does not mention rules out its
    // index through the initial false.
    struct Candidate {
        std::u16string index;
        std::u16string column;
        bool described = false;
        bool usable = true;
        int32_t dataType = 0, size = 0, length = 0, digits = 0;
        bool sizePresent = false, lengthPresent = false, digitsPresent = false;
        std::u16string typeName;
    };
    std::vector<Candidate> found;
    auto restore = [&](VoStatus st) {
        delete s->catalogInfo;
        s->catalogInfo = special;
        return st;
    };
    try {
        if (s->resetStatement(0, 0) != VO_OK ||
            s->fillStatistics(catalog, schema, table, SQL_INDEX_UNIQUE, SQL_QUICK) != VO_OK)
            return restore(VO_FAIL);
        for (const BaseCatalogRow* r : baseCatalogResult(s)->rows) {
            // Rows without an index or column name, such as the table statistics row, cannot be
            // part of a row identifier.
            if (r->at(6).text == nullptr || r->at(9).text == nullptr)
                continue;
            Candidate k;
            // The texts are copied because the statistics rows are gone once the statement is
            // reset for the next nested call.
            k.index = r->at(6).text;
            k.column = r->at(9).text;
            found.push_back(std::move(k));
        }
        if (s->resetStatement(0, 0) != VO_OK)
            return restore(VO_FAIL);
        if (!found.empty()) {
            BaseInStringW noColumn(static_cast<const char16_t*>(nullptr), 0);
            if (s->fillColumns(catalog, schema, table, noColumn) != VO_OK)
                return restore(VO_FAIL);
            for (const BaseCatalogRow* r : baseCatalogResult(s)->rows) {
                if (r->at(4).text == nullptr)
                    continue;
                // A column may belong to several indexes, so the search goes on after a match and
                // fills in each candidate with that name.
                for (Candidate& k : found) {
                    if (k.column != r->at(4).text)
                        continue;
                    k.described = r->at(6).text != nullptr && r->at(6).text[0] != 0;
                    if (k.described)
                        k.typeName = r->at(6).text;
                    k.dataType = r->at(5).number;
                    k.sizePresent = r->at(7).present;
                    k.size = r->at(7).number;
                    k.lengthPresent = r->at(8).present;
                    k.length = r->at(8).number;
                    k.digitsPresent = r->at(9).present;
                    k.digits = r->at(9).number;
                    // A nullability of 2, unknown, is treated like nullable, since uniqueness
                    // could then not be relied on for NULLs. When the caller allows nullable
                    // columns the test is skipped.
                    if (nullable != SQL_NULLABLE && r->at(11).present && r->at(11).number != 0)
                        k.usable = false;
                }
            }
            if (s->resetStatement(0, 0) != VO_OK)
                return restore(VO_FAIL);
        }
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return restore(VO_FAIL);
    }
    restore(VO_OK);
    // The first index all of whose columns qualify.
    const std::u16string* chosen = nullptr;
    // With index A on x (nullable) and y, and index B on z, A fails at both its entries because x
    // is not usable, and B is chosen at the third. The pointer refers into found, which must not
    // change from here on.
    for (std::size_t i = 0; i < found.size() && chosen == nullptr; ++i) {
        bool ok = true;
        for (const Candidate& k : found)
            if (k.index == found[i].index)
                ok = ok && k.described && k.usable;
        if (ok)
            chosen = &found[i].index;
    }
    if (chosen != nullptr) {
        for (const Candidate& k : found) {
            if (k.index != *chosen)
                continue;
            auto* row = new (std::nothrow) BaseCatalogRow;
            if (row == nullptr || row->setText(2, k.column.c_str()) != VO_OK ||
                row->setText(4, k.typeName.c_str()) != VO_OK) {
                delete row;
                voPostOutOfMemory();
                return VO_FAIL;
            }
            row->setNumber(1, SQL_SCOPE_SESSION);
            row->setNumber(3, k.dataType);
            if (k.sizePresent)
                row->setNumber(5, k.size);
            if (k.lengthPresent)
                row->setNumber(6, k.length);
            if (k.digitsPresent)
                row->setNumber(7, k.digits);
            row->setNumber(8, SQL_PC_NOT_PSEUDO);
            if (special->append(row) != VO_OK)
                return VO_FAIL;
        }
    }
    // The chosen index's columns stay in index order: no sort.
    if (describeCatalogColumns(s, special) != VO_OK)
        return VO_FAIL;
    // These are the remaining steps of endCatalogCall, written out because that function would
    // sort the rows. If no index qualified, the same steps open a cursor over an empty result.
    special->currentRow = 0;
    s->textOrigin = BASE_TEXT_CATALOG;
    return finishCatalogQuery(s);
}

VoStatus BaseStatement::fillSpecialColumns(uint16_t identifierType, BaseInStringW& catalog, BaseInStringW& schema,
                                           BaseInStringW& table, uint16_t scope, uint16_t nullable)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    if (table.appText() == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return VO_FAIL;
    }
    BaseCatalogResult* rs = makeResult(this, 7);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], nullptr) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], nullptr) != VO_OK)
        return VO_FAIL;
    // fixRow reads numbers[0] to tell row version columns from a best row identifier, so the
    // request is stored before the worker runs.
    rs->numbers[0] = static_cast<int16_t>(identifierType);
    rs->numbers[1] = static_cast<int16_t>(scope);
    rs->numbers[2] = static_cast<int16_t>(nullable);
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]);
    bool derive = false;
    VoStatus st = runWorker(this, rs, kStraight, [&] {
        uint16_t notAnswered = 0;
        if ((connection->workarounds & BASE_WA_DERIVE_ROW_ID) != 0)
            notAnswered = 1;
        else if (catalogSpecialColumns(identifierType, c, sc, t, scope, nullable, &notAnswered) != VO_OK)
            return VO_FAIL;
        // Setting noServerResult makes runWorkerBody end with an empty result and no fetch. Only a
        // best row identifier can be derived from an index; a request for row version columns
        // stays empty. derive is read once the worker has returned.
        if (notAnswered != 0) {
            rs->noServerResult = true;
            derive = identifierType == SQL_BEST_ROWID;
        }
        return VO_OK;
    });
    if (st != VO_OK || !derive)
        return st;
    // The nested calls of the derivation run to their end at once.
    uint32_t async = options.asyncEnable;
    options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
    st = deriveBestRowId(this, catalog, schema, table, nullable);
    options.asyncEnable = async;
    return st;
}

VoStatus BaseStatement::fillProcedures(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    // fixRow looks into names[2] for a ';' to decide whether the group number is shown, so the
    // procedure name has to stay in that slot.
    BaseCatalogResult* rs = makeResult(this, 6);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], &rs->patterns[1]) != VO_OK ||
        normalizeArgument(this, procedure, KIND_PROCEDURE, &rs->names[2], &rs->patterns[2]) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), p = viewOf(rs->names[2]);
    return runWorker(this, rs, kProceduresMap, [&] { return catalogProcedures(c, sc, p); });
}

VoStatus BaseStatement::fillProcedureColumns(BaseInStringW& catalog, BaseInStringW& schema,
                                             BaseInStringW& procedure, BaseInStringW& column)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    BaseCatalogResult* rs = makeResult(this, 5);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], &rs->patterns[1]) != VO_OK ||
        normalizeArgument(this, procedure, KIND_PROCEDURE, &rs->names[2], &rs->patterns[2]) != VO_OK ||
        normalizeArgument(this, column, KIND_COLUMN, &rs->names[3], &rs->patterns[3]) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), p = viewOf(rs->names[2]),
                  co = viewOf(rs->names[3]);
    // The zero entries of this map leave columns 14 to 17 and 19 unread. fixRow derives 15 to 17,
    // and readServerRows settles the ordinal and IS_NULLABLE, which depend on neighbouring rows or
    // on column 12.
    return runWorker(this, rs, kProcColsMap, [&] { return catalogProcedureColumns(c, sc, p, co); });
}

VoStatus BaseStatement::fillColumnPrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table,
                                             BaseInStringW& column)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    if (table.appText() == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return VO_FAIL;
    }
    // Schema and table are literal names here and get no pattern form; the column name alone may
    // be a pattern.
    BaseCatalogResult* rs = makeResult(this, 1);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], nullptr) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], nullptr) != VO_OK ||
        normalizeArgument(this, column, KIND_COLUMN, &rs->names[3], &rs->patterns[3]) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]),
                  co = viewOf(rs->names[3]);
    return runWorker(this, rs, kStraight, [&] { return catalogColumnPrivileges(c, sc, t, co); });
}

VoStatus BaseStatement::fillTablePrivileges(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& table)
{
    if (beginCatalogCall(this) != VO_OK)
        return VO_FAIL;
    // Schema and table may both be patterns, and a null table is accepted outside
    // SQL_ATTR_METADATA_ID, unlike in the column privileges call.
    BaseCatalogResult* rs = makeResult(this, 9);
    if (rs == nullptr || normalizeArgument(this, catalog, KIND_CATALOG, &rs->names[0], nullptr) != VO_OK ||
        normalizeArgument(this, schema, KIND_SCHEMA, &rs->names[1], &rs->patterns[1]) != VO_OK ||
        normalizeArgument(this, table, KIND_TABLE, &rs->names[2], &rs->patterns[2]) != VO_OK)
        return VO_FAIL;
    BaseInStringW c = viewOf(rs->names[0]), sc = viewOf(rs->names[1]), t = viewOf(rs->names[2]);
    return runWorker(this, rs, kStraight, [&] { return catalogTablePrivileges(c, sc, t); });
}

// SQLGetTypeInfo: the rows come from the driver's type table (its
// typeInfoHook appends them); without one the call fails.
VoStatus baseCatalogGetTypeInfo(BaseStatement* s, int16_t dataType)
{
    if (beginCatalogCall(s) != VO_OK)
        return VO_FAIL;
    BaseCatalogResult* rs = makeResult(s, 0);
    if (rs == nullptr)
        return VO_FAIL;
    // The ODBC 2 date and time codes name the ODBC 3 types, for every
    // application (the Driver Manager passes 9, 10 and 11 on as given).
    if (dataType == SQL_DATE || dataType == SQL_TIME || dataType == SQL_TIMESTAMP)
        dataType = static_cast<int16_t>(dataType + 82);
    rs->numbers[0] = dataType;
    VoErrorList* list = VoErrorList::current();
    uint32_t before = list != nullptr ? list->count() : 0;
    // A failing hook may have posted its own diagnostic. The general message is added only if the
    // count did not rise, so the application gets a reason without a second, vaguer one.
    if (s->typeInfoHook(dataType) != VO_OK) {
        if (list == nullptr || list->count() == before)
            basePostError(BASE_ERR_GENERAL, static_cast<uint16_t>(MSG_NO_TYPE_TABLE));
        return VO_FAIL;
    }
    // Derived columns, by the row's ODBC 3 type. Floating types give their
    // precision in bits while ReportBinaryPrecision is on (its default), as
    // SQLDescribeCol does, and in decimal digits while it is off.
    const bool binaryPrecision = baseReportsBinaryPrecision(s->connection);
    // The rows of one DATA_TYPE keep the type table's order (the arrival
    // order breaks ties), or its reverse under the workaround.
    const bool reversed = (s->connection->workarounds2 & BASE_WA2_TYPES_REVERSED) != 0;
    // Kept rows are moved down in place: of three rows with the second dropped, the third goes to
    // index 1 and out ends at 2. Since out never passes i, no unread row is overwritten, and the
    // final resize removes the stale pointers.
    std::size_t out = 0;
    for (std::size_t i = 0; i < rs->rows.size(); ++i) {
        BaseCatalogRow* r = rs->rows[i];
        int16_t t = static_cast<int16_t>(r->at(2).number);
        // The ODBC 3 type is stored before the filter and before column 2 may be turned back into
        // an ODBC 2 code further down, so the derivations below go by t and not by the column.
        r->odbc3Type = t;
        if (!rs->matchesArgs(*r)) {
            delete r;
            continue;
        }
        if (reversed)
            r->sequence = UINT32_MAX - r->sequence;
        if (binaryPrecision && baseFloatPrecision(t, true) != 0)
            r->setNumber(3, baseFloatPrecision(t, true));
        if (r->at(3).present && r->at(3).number == 0)
            r->setNull(3);
        bool numeric = baseCatalogIsNumeric(t);
        // UNSIGNED_ATTRIBUTE and AUTO_UNIQUE_VALUE apply to numeric types, so they are NULL for
        // the rest whatever the type table says.
        if (!numeric) {
            r->setNull(10);
            r->setNull(12);
        }
        // MINIMUM_SCALE and MAXIMUM_SCALE fall into three groups: integers, bit and GUID get 0 for
        // both; decimals, timestamps and intervals keep the type table's values; the others become
        // NULL.
        bool scaled = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP || (t >= 101 && t <= 113);
        bool zero = t == SQL_GUID || t == SQL_BIT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_INTEGER ||
                    t == SQL_SMALLINT;
        // A time type counts as scaled only if the type table gives it a maximum scale above zero
        // or otherwise nonzero, that is, if it has fractional seconds.
        if (t == SQL_TYPE_TIME) {
            scaled = r->at(15).present && r->at(15).number != 0;
        }
        if (zero) {
            r->setNumber(14, 0);
            r->setNumber(15, 0);
        } else if (!scaled) {
            r->setNull(14);
            r->setNull(15);
        }
        r->setNumber(16, baseCatalogVerboseType(t));
        // The datetime subcode counts from 90 and the interval subcode from 100, so 91 gives 1 and
        // 103 gives 3.
        if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
            r->setNumber(17, t - 90);
        else if (t >= 101 && t <= 113)
            r->setNumber(17, t - 100);
        else
            r->setNull(17);
        const int32_t radix = baseReportedRadix(t, binaryPrecision);
        if (radix == 0)
            r->setNull(18);
        else
            r->setNumber(18, radix);
        if (!(t >= 101 && t <= 113))
            r->setNull(19);
        // ODBC 2 applications see (and are ordered by) the ODBC 2 codes.
        if (rs->odbc2 && t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
            r->setNumber(2, t - 82);
        rs->rows[out++] = r;
    }
    rs->rows.resize(out);
    // A known ODBC type the data source lacks, for example 12, succeeds with an empty result. A
    // code outside the known ranges, for example 50, is a bad type, and one below -99 is reported
    // as not implemented.
    if (rs->rows.empty()) {
        bool known = (dataType >= -11 && dataType <= -1) || (dataType >= 1 && dataType <= 8) || dataType == 12 ||
                     (dataType >= 91 && dataType <= 93) || (dataType >= 101 && dataType <= 113);
        if (dataType < -99) {
            baseStmtPost(BASE_ERR_NOT_IMPLEMENTED);
            return VO_FAIL;
        }
        if (!known) {
            baseStmtPost(ERR_BAD_SQL_TYPE);
            return VO_FAIL;
        }
    }
    // The rows came from the type table and no driver query is open, so there is nothing to end
    // before the sort.
    return endCatalogCall(s, rs, false);
}
