// Catalog result sets: column tables, row records, ordering, filters and
// the reading of the result by fetch and get-data.
#include "base/catalog/BaseCatalog.h"
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/conn/BaseInfoTable.h"
#include "vo/VoError.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr int16_t V = SQL_VARCHAR;
constexpr int16_t S = SQL_SMALLINT;
constexpr int16_t I = SQL_INTEGER;

// An entry's position, counted from 1, is the ODBC column number that sorting, filtering and
// getData use as a literal. Inserting or moving an entry in any of these tables means changing
// those literals as well, for example column 2 here, DATA_TYPE, which is both the sort key of kind
// 0 and a code getData remaps.
const BaseCatalogColumnDef kTypeInfo[] = {
    {u"TYPE_NAME", V, false, 128}, {u"DATA_TYPE", S, false, 0}, {u"COLUMN_SIZE", I, true, 0},
    {u"LITERAL_PREFIX", V, true, 128}, {u"LITERAL_SUFFIX", V, true, 128}, {u"CREATE_PARAMS", V, true, 128},
    {u"NULLABLE", S, false, 0}, {u"CASE_SENSITIVE", S, false, 0}, {u"SEARCHABLE", S, false, 0},
    {u"UNSIGNED_ATTRIBUTE", S, true, 0}, {u"FIXED_PREC_SCALE", S, false, 0}, {u"AUTO_UNIQUE", S, true, 0},
    {u"LOCAL_TYPE_NAME", V, true, 128}, {u"MINIMUM_SCALE", S, true, 0}, {u"MAXIMUM_SCALE", S, true, 0},
    {u"SQL_DATA_TYPE", S, false, 0}, {u"SQL_DATETIME_SUB", S, true, 0}, {u"NUM_PREC_RADIX", I, true, 0},
    {u"INTERVAL_PRECISION", S, true, 0}};
const BaseCatalogColumnDef kColPrivs[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, false, 128},
    {u"COLUMN_NAME", V, false, 128}, {u"GRANTOR", V, true, 128}, {u"GRANTEE", V, false, 128},
    {u"PRIVILEGE", V, false, 128}, {u"IS_GRANTABLE", V, true, 3}};
const BaseCatalogColumnDef kColumns[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, false, 128},
    {u"COLUMN_NAME", V, false, 128}, {u"DATA_TYPE", S, false, 0}, {u"TYPE_NAME", V, false, 128},
    {u"COLUMN_SIZE", I, true, 0}, {u"BUFFER_LENGTH", I, true, 0}, {u"DECIMAL_DIGITS", S, true, 0},
    {u"NUM_PREC_RADIX", S, true, 0}, {u"NULLABLE", S, false, 0}, {u"REMARKS", V, true, 254},
    {u"COLUMN_DEF", V, true, 254}, {u"SQL_DATA_TYPE", S, false, 0}, {u"SQL_DATETIME_SUB", S, true, 0},
    {u"CHAR_OCTET_LENGTH", I, true, 0}, {u"ORDINAL_POSITION", I, false, 0}, {u"IS_NULLABLE", V, true, 254}};
// Columns 10 and 11, the update and delete rules, are the ones getData rewrites for ODBC 2
// applications.
const BaseCatalogColumnDef kForeignKeys[] = {
    {u"PKTABLE_CAT", V, true, 128}, {u"PKTABLE_SCHEM", V, true, 128}, {u"PKTABLE_NAME", V, false, 128},
    {u"PKCOLUMN_NAME", V, false, 128}, {u"FKTABLE_CAT", V, true, 128}, {u"FKTABLE_SCHEM", V, true, 128},
    {u"FKTABLE_NAME", V, false, 128}, {u"FKCOLUMN_NAME", V, false, 128}, {u"KEY_SEQ", S, false, 0},
    {u"UPDATE_RULE", S, true, 0}, {u"DELETE_RULE", S, true, 0}, {u"FK_NAME", V, true, 128},
    {u"PK_NAME", V, true, 128}, {u"DEFERRABILITY", S, true, 0}};
const BaseCatalogColumnDef kPrimaryKeys[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, false, 128},
    {u"COLUMN_NAME", V, false, 128}, {u"KEY_SEQ", S, false, 0}, {u"PK_NAME", V, true, 128}};
// With 19 entries this table fills BASE_CATALOG_MAX_COLUMNS exactly. BaseCatalogRow::at does not
// check its index, so a longer table needs a larger constant first.
const BaseCatalogColumnDef kProcColumns[] = {
    {u"PROCEDURE_CAT", V, true, 128}, {u"PROCEDURE_SCHEM", V, true, 128}, {u"PROCEDURE_NAME", V, false, 128},
    {u"COLUMN_NAME", V, false, 128}, {u"COLUMN_TYPE", S, false, 0}, {u"DATA_TYPE", S, false, 0},
    {u"TYPE_NAME", V, false, 128}, {u"COLUMN_SIZE", I, true, 0}, {u"BUFFER_LENGTH", I, true, 0},
    {u"DECIMAL_DIGITS", S, true, 0}, {u"NUM_PREC_RADIX", S, true, 0}, {u"NULLABLE", S, false, 0},
    {u"REMARKS", V, true, 254}, {u"COLUMN_DEF", V, true, 254}, {u"SQL_DATA_TYPE", S, false, 0},
    {u"SQL_DATETIME_SUB", S, true, 0}, {u"CHAR_OCTET_LENGTH", I, true, 0}, {u"ORDINAL_POSITION", I, false, 0},
    {u"IS_NULLABLE", V, true, 254}};
const BaseCatalogColumnDef kProcedures[] = {
    {u"PROCEDURE_CAT", V, true, 128}, {u"PROCEDURE_SCHEM", V, true, 128}, {u"PROCEDURE_NAME", V, false, 128},
    {u"NUM_INPUT_PARAMS", I, true, 0}, {u"NUM_OUTPUT_PARAMS", I, true, 0}, {u"NUM_RESULT_SETS", I, true, 0},
    {u"REMARKS", V, true, 254}, {u"PROCEDURE_TYPE", S, true, 0}};
const BaseCatalogColumnDef kSpecial[] = {
    {u"SCOPE", S, true, 0}, {u"COLUMN_NAME", V, false, 128}, {u"DATA_TYPE", S, false, 0},
    {u"TYPE_NAME", V, false, 128}, {u"COLUMN_SIZE", I, true, 0}, {u"BUFFER_LENGTH", I, true, 0},
    {u"DECIMAL_DIGITS", S, true, 0}, {u"PSEUDO_COLUMN", S, true, 0}};
// Column 7, TYPE, decides whether a row is the table-statistic row, and both compareKeys and
// getData test it. Column 10 is the SQL_CHAR entry that oneByteSortOrder is about.
const BaseCatalogColumnDef kStatistics[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, false, 128},
    {u"NON_UNIQUE", S, true, 0}, {u"INDEX_QUALIFIER", V, true, 128}, {u"INDEX_NAME", V, true, 128},
    {u"TYPE", S, false, 0}, {u"ORDINAL_POSITION", S, true, 0}, {u"COLUMN_NAME", V, true, 128},
    {u"ASC_OR_DESC", SQL_CHAR, true, 1}, {u"CARDINALITY", I, true, 0}, {u"PAGES", I, true, 0},
    {u"FILTER_CONDITION", V, true, 128}};
const BaseCatalogColumnDef kTablePrivs[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, false, 128},
    {u"GRANTOR", V, true, 128}, {u"GRANTEE", V, false, 128}, {u"PRIVILEGE", V, false, 128},
    {u"IS_GRANTABLE", V, true, 3}};
const BaseCatalogColumnDef kTables[] = {
    {u"TABLE_CAT", V, true, 128}, {u"TABLE_SCHEM", V, true, 128}, {u"TABLE_NAME", V, true, 128},
    {u"TABLE_TYPE", V, true, 128}, {u"REMARKS", V, true, 254}};

struct ColumnTable {
    const BaseCatalogColumnDef* columns;
    uint16_t count;
};

// Takes the array by reference so that N is deduced from it; the count therefore follows the table
// when entries are added or removed.
template <std::size_t N>
constexpr ColumnTable table(const BaseCatalogColumnDef (&c)[N])
{
    return {c, static_cast<uint16_t>(N)};
}

// Indexed by catalog kind, so the order must stay in step with kKeys and with the kind numbers
// tested in compareKeys, matchesArgs and getData.
const ColumnTable kTables11[] = {table(kTypeInfo),    table(kColPrivs),    table(kColumns),
                                 table(kForeignKeys), table(kPrimaryKeys), table(kProcColumns),
                                 table(kProcedures),  table(kSpecial),     table(kStatistics),
                                 table(kTablePrivs),  table(kTables)};

// Counts UTF-16 units up to the terminator, so a surrogate pair counts as two. The text must not
// be null.
std::size_t unitsOf(const char16_t* t)
{
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

// The copy is one unit longer than the text for the terminator, so the source need not be
// terminated when its length is given. The caller owns the result and must free it with delete[].
char16_t* duplicate(const char16_t* text, std::size_t units)
{
    auto* copy = new (std::nothrow) char16_t[units + 1];
    if (copy == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    std::memcpy(copy, text, units * sizeof(char16_t));
    copy[units] = 0;
    return copy;
}

// Folds only ASCII letters, for example 'a' (97) to 'A' (65). Accented and other letters stay as
// they are and so match only themselves.
char16_t fold(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Code point rank of a unit: surrogates (U+D800-DFFF) after U+E000-FFFF.
uint32_t rank(char16_t u)
{
    // Moves U+E000-FFFF down to D800-F7FF, and the next test moves the surrogates up to F800-FFFF.
    // The two ranges swap places without overlapping, so different units never get the same rank.
    if (u >= 0xE000)
        return u - 0x800u;
    if (u >= 0xD800)
        return u + 0x2000u;
    return u;
}

// A total order over two values of a text key: NULL before any text.
int compareTextKey(const BaseCatalogValue& a, const BaseCatalogValue& b, bool codeUnits)
{
    // A value counts as NULL if either the flag or the text is missing, so a number stored in a
    // text column also sorts as NULL.
    bool an = !a.present || a.text == nullptr, bn = !b.present || b.text == nullptr;
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    // Plain unit order differs from code point order only where surrogates meet U+E000-FFFF: the
    // unit D83D sorts before E000 here, but after it in baseCatalogCompareText.
    if (codeUnits) {
        const char16_t* x = a.text;
        const char16_t* y = b.text;
        while (*x != 0 && *x == *y) {
            ++x;
            ++y;
        }
        return *x == *y ? 0 : (*x < *y ? -1 : 1);
    }
    return baseCatalogCompareText(a.text, b.text);
}

// NULL sorts before any number. Two NULLs go on to compare their stored numbers, which are equal
// when both come from setNull or were never set, since number is then 0.
int compareNumberKey(const BaseCatalogValue& a, const BaseCatalogValue& b)
{
    if (a.present != b.present)
        return a.present ? 1 : -1;
    return a.number == b.number ? 0 : (a.number < b.number ? -1 : 1);
}

// Puts the return value first, then the parameters, then result columns. Input, output and
// input-output parameters share rank 2, so among them the ordinal position decides and they stay
// in declaration order.
int columnTypeRank(int32_t type)
{
    switch (type) {
    case SQL_RETURN_VALUE: return 1;
    case SQL_PARAM_INPUT:
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_OUTPUT: return 2;
    case SQL_RESULT_COL: return 3;
    default: return 4;
    }
}

// The ordering keys of a kind: positive column numbers are text keys,
// negative ones number keys; 0 ends the list.
const int kKeys[11][8] = {
    {-2, 0},                     // SQLGetTypeInfo: DATA_TYPE as reported
    {4, 7, 0},                   // SQLColumnPrivileges
    {1, 2, 3, -17, 0},           // SQLColumns
    {1, 2, 3, 5, 6, 7, -9, 0},   // SQLForeignKeys
    {-5, 0},                     // SQLPrimaryKeys
    {1, 2, 3, 0},                // SQLProcedureColumns (then rank, ordinal)
    {1, 2, 3, 0},                // SQLProcedures
    {-1, 0},                     // SQLSpecialColumns
    {0},                         // SQLStatistics: below
    {1, 2, 3, 6, 0},             // SQLTablePrivileges
    {4, 1, 2, 3, 0},             // SQLTables (TABLE_TYPE by code unit)
};

// Compares by the function's keys only (no arrival tie-break).
int compareKeys(uint32_t kind, const BaseCatalogRow& a, const BaseCatalogRow& b, uint16_t nullCollation)
{
    if (kind == 8) {
        // The table-statistic row (TYPE 0), whose index columns are NULL,
        // comes where the server's NULLs sort (SQL_NULL_COLLATION): last
        // when they sort high or at the end, else first.
        bool as = a.at(7).present && a.at(7).number == SQL_TABLE_STAT;
        bool bs = b.at(7).present && b.at(7).number == SQL_TABLE_STAT;
        bool last = nullCollation == SQL_NC_HIGH || nullCollation == SQL_NC_END;
        // Exactly one of the two is the statistic row here. With SQL_NC_LOW, last is false, so if
        // a is that row, as != last holds and -1 puts it first; with SQL_NC_HIGH the same row
        // gives 1 and goes last.
        if (as != bs)
            return as != last ? -1 : 1;
        // From here both rows are of the same sort, and the keys are NON_UNIQUE, TYPE,
        // INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION, in that order.
        if (int c = compareNumberKey(a.at(4), b.at(4)))
            return c;
        if (int c = compareNumberKey(a.at(7), b.at(7)))
            return c;
        if (int c = compareTextKey(a.at(5), b.at(5), false))
            return c;
        if (int c = compareTextKey(a.at(6), b.at(6), false))
            return c;
        return compareNumberKey(a.at(8), b.at(8));
    }
    for (const int* k = kKeys[kind]; *k != 0; ++k) {
        // The sign picks the comparison and is then dropped: in the SQLColumns list, 3 compares
        // column 3 as text and -17 compares column 17 as a number. Only TABLE_TYPE of SQLTables is
        // compared by code unit.
        int c = *k > 0 ? compareTextKey(a.at(static_cast<uint16_t>(*k)), b.at(static_cast<uint16_t>(*k)),
                                        kind == 10 && *k == 4)
                       : compareNumberKey(a.at(static_cast<uint16_t>(-*k)), b.at(static_cast<uint16_t>(-*k)));
        if (c != 0)
            return c;
    }
    // The list in kKeys cannot express a ranked key, so COLUMN_TYPE (5) is ranked here, after
    // catalog, schema and name have compared equal, and ORDINAL_POSITION (18) settles the rest.
    if (kind == 5) {
        int ra = columnTypeRank(a.at(5).number), rb = columnTypeRank(b.at(5).number);
        if (ra != rb)
            return ra < rb ? -1 : 1;
        return compareNumberKey(a.at(18), b.at(18));
    }
    return 0;
}

bool isNumericType(int16_t t)
{
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER ||
           t == SQL_BIGINT || t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE;
}

} // namespace

const BaseCatalogColumnDef* baseCatalogColumns(uint32_t kind, uint16_t* count)
{
    // An unknown kind gets a count of 0 along with the null table, so getData refuses every column
    // before it would touch the table.
    if (kind > 10) {
        *count = 0;
        return nullptr;
    }
    *count = kTables11[kind].count;
    return kTables11[kind].columns;
}

int baseCatalogCompareText(const char16_t* a, const char16_t* b)
{
    // Testing only a for the terminator is enough: if b ends first, the units differ and the loop
    // stops there.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    // The terminator has rank 0, below every other unit, so a text sorts before its own
    // extensions: "AB" comes before "ABC".
    return rank(*a) < rank(*b) ? -1 : 1;
}

bool baseCatalogPatternMatch(const char16_t* text, const char16_t* pattern, char16_t escape, bool caseSensitive)
{
    // Trailing blanks of both texts are ignored.
    std::size_t tn = unitsOf(text), pn = unitsOf(pattern);
    while (tn > 0 && text[tn - 1] == u' ')
        --tn;
    // A blank directly after the escape character is kept, because dropping it would leave the
    // escape alone at the end, where it would be taken as a literal character.
    while (pn > 0 && pattern[pn - 1] == u' ' && !(pn >= 2 && escape != 0 && pattern[pn - 2] == escape))
        --pn;
    // Iterative match with one back-track point for the last '%'.
    std::size_t t = 0, p = 0, starP = SIZE_MAX, starT = 0;
    // Each '%' is first tried as an empty run and lengthened by one unit on each later mismatch.
    // For text "ABCBD" and pattern "A%BD", the first B matches but C fails against D; the run
    // grows to "BC", then "BD" matches and the text ends.
    while (t < tn) {
        if (p < pn && pattern[p] == u'%') {
            // Overwrites any earlier back-track point. That loses no match, because whatever an
            // earlier '%' could absorb by growing, this later one can absorb too.
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pn) {
            char16_t pc = pattern[p];
            std::size_t step = 1;
            bool any = pc == u'_';
            // An escaped '%' never gets this far as a wildcard, since the test above sees the
            // escape character first. An escape at the very end of the pattern has nothing to
            // protect and is compared as itself.
            if (escape != 0 && pc == escape && p + 1 < pn) {
                pc = pattern[p + 1];
                step = 2;
                any = false;
            }
            char16_t tc = text[t];
            if (any || (caseSensitive ? pc == tc : fold(pc) == fold(tc))) {
                p += step;
                ++t;
                continue;
            }
        }
        // Without an earlier '%' there is nothing to lengthen, so the first mismatch is final.
        // Running out of pattern while text remains comes here as well.
        if (starP == SIZE_MAX)
            return false;
        p = starP;
        t = ++starT;
    }
    // The text is used up, so only '%' may remain, each matching an empty run: "AB" matches "AB%%"
    // but not "AB_".
    while (p < pn && pattern[p] == u'%')
        ++p;
    return p == pn;
}

// ---------------------------------------------------------------------------
// Rows.

BaseCatalogRow::~BaseCatalogRow()
{
    // Each row owns its texts, which come from duplicate; deleting a null pointer does nothing, so
    // number and NULL columns need no test.
    for (BaseCatalogValue& v : values)
        delete[] v.text;
}

VoStatus BaseCatalogRow::setText(uint16_t column, const char16_t* text, std::size_t units)
{
    BaseCatalogValue& v = at(column);
    // The old text is freed before the new one is copied, so the argument must not point into this
    // same column. If the copy fails, the column is left NULL.
    delete[] v.text;
    v.text = nullptr;
    v.present = false;
    if (text == nullptr)
        return VO_OK;
    v.text = duplicate(text, units);
    if (v.text == nullptr)
        return VO_FAIL;
    // An empty text is still a value: with units 0 the copy holds just the terminator and present
    // is true, unlike a null pointer, which makes the column NULL.
    v.present = true;
    return VO_OK;
}

VoStatus BaseCatalogRow::setText(uint16_t column, const char16_t* text)
{
    return setText(column, text, text != nullptr ? unitsOf(text) : 0);
}

void BaseCatalogRow::setNumber(uint16_t column, int32_t value)
{
    BaseCatalogValue& v = at(column);
    // A column holds either a text or a number. Clearing text matters to clone, which checks it
    // first and would otherwise copy the old text and lose the number.
    delete[] v.text;
    v.text = nullptr;
    v.number = value;
    v.present = true;
}

void BaseCatalogRow::setNull(uint16_t column)
{
    BaseCatalogValue& v = at(column);
    delete[] v.text;
    v.text = nullptr;
    v.number = 0;
    v.present = false;
}

BaseCatalogRow* BaseCatalogRow::clone() const
{
    auto* copy = new (std::nothrow) BaseCatalogRow;
    if (copy == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    // Walks all the slots, not just those of one catalog kind, because a row does not know its
    // kind. Unset columns are skipped, as a new row already has them as NULL.
    for (uint16_t c = 1; c <= BASE_CATALOG_MAX_COLUMNS; ++c) {
        const BaseCatalogValue& v = at(c);
        if (v.text != nullptr) {
            if (copy->setText(c, v.text) != VO_OK) {
                // setText has already posted the error, and the destructor frees the texts copied
                // so far.
                delete copy;
                return nullptr;
            }
        } else if (v.present) {
            copy->setNumber(c, v.number);
        }
    }
    // The copy keeps the arrival number of its source only until it is given to append, which
    // assigns a new one.
    copy->sequence = sequence;
    copy->odbc3Type = odbc3Type;
    return copy;
}

// ---------------------------------------------------------------------------
// Result sets.

BaseCatalogResult::BaseCatalogResult(BaseStatement* statement, uint32_t catalogKind)
    : BaseCatalogInfoW(catalogKind), owner(statement)
{
    columns = baseCatalogColumns(catalogKind, &columnCount);
    // Read once at creation, so a result keeps one behaviour for its whole life. Without a
    // statement it is false.
    odbc2 = statement != nullptr && baseOdbc2Behaviour(statement->connection);
}

BaseCatalogResult::~BaseCatalogResult()
{
    // The vector holds plain pointers, so the rows must be deleted one by one; the argument texts
    // below must have been allocated with new[].
    for (BaseCatalogRow* r : rows)
        delete r;
    for (int i = 0; i < 6; ++i) {
        delete[] names[i];
        delete[] patterns[i];
    }
}

VoStatus BaseCatalogResult::append(BaseCatalogRow* row)
{
    try {
        // Grows in steps of 512 rows. Reserving before the row is stored means a failure leaves
        // the vector and nextSequence unchanged, so the row can be deleted without a dangling
        // entry.
        if (rows.capacity() == rows.size())
            rows.reserve(rows.size() + 512);
        row->sequence = nextSequence++;
        rows.push_back(row);
        return VO_OK;
    } catch (const std::bad_alloc&) {
        delete row;
        voPostOutOfMemory();
        return VO_FAIL;
    }
}

void BaseCatalogResult::sortRows()
{
    uint32_t k = kind;
    uint16_t nulls = nullCollation;
    // Moves the pointers, not the rows. Rows with equal keys fall back to sequence and so keep the
    // order in which they were appended.
    std::stable_sort(rows.begin(), rows.end(), [k, nulls](const BaseCatalogRow* a, const BaseCatalogRow* b) {
        int c = compareKeys(k, *a, *b, nulls);
        return c != 0 ? c < 0 : a->sequence < b->sequence;
    });
}

// Compares each row only with the last one kept, so sortRows must have run first to bring equal
// rows together. For keys A, A, B the second A is deleted, B moves to index 1 and the size becomes
// 2.
void BaseCatalogResult::removeDuplicates()
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (out > 0 && compareKeys(kind, *rows[out - 1], *rows[i], nullCollation) == 0) {
            delete rows[i];
            continue;
        }
        rows[out++] = rows[i];
    }
    // The slots cut off hold pointers that were either moved down or deleted above, so nothing
    // leaks.
    rows.resize(out);
}

// Names match case-sensitively when the server keeps the case of the
// names the application gives (SQL_IC_SENSITIVE for unquoted names when
// names cannot be quoted, for quoted names otherwise); identifiers under
// SQL_ATTR_METADATA_ID match ignoring case.
bool BaseCatalogResult::caseSensitive() const
{
    // The answer is kept after the first call, since the filter runs for each row and the
    // information need not be asked for again. It must be settled before METADATA_ID changes, as
    // it is not read a second time.
    if (caseSensitive_ < 0) {
        bool sensitive = false;
        if (owner != nullptr && owner->connection != nullptr && !owner->options.metadataId()) {
            uint16_t item = baseIdentifierQuote(owner->connection) == u' ' ? SQL_IDENTIFIER_CASE
                                                                          : SQL_QUOTED_IDENTIFIER_CASE;
            uint32_t identifierCase = 0;
            // If the information cannot be read, matching ignores case, which lets more rows
            // through rather than fewer.
            sensitive = baseInfoNumber(owner->connection, item, &identifierCase) == VO_OK &&
                        identifierCase == SQL_IC_SENSITIVE;
        }
        caseSensitive_ = sensitive ? 1 : 0;
    }
    return caseSensitive_ == 1;
}

bool BaseCatalogResult::matchesArgs(const BaseCatalogRow& row) const
{
    bool sensitive = caseSensitive();
    // Pairs an argument slot with the result column it filters. An absent pattern accepts every
    // row, but a given one rejects a NULL column, even when the pattern is just "%".
    auto test = [&](int slot, uint16_t column) {
        const char16_t* p = patterns[slot];
        if (p == nullptr)
            return true;
        const BaseCatalogValue& v = row.at(column);
        return v.text != nullptr && baseCatalogPatternMatch(v.text, p, u'\\', sensitive);
    };
    switch (kind) {
    case 1: return test(3, 4);
    case 5: return test(1, 2) && test(2, 3) && test(3, 4);
    case 6: return test(1, 2) && test(2, 3);
    case 9: return test(1, 2) && test(2, 3);
    case 2: return test(1, 2) && test(2, 3) && test(3, 4);
    case 10: {
        // The enumeration forms of SQLTables list schemas, catalogs or types rather than tables,
        // so the name and type filters do not apply.
        if (enumeration != 0)
            return true;
        if (!test(1, 2) || !test(2, 3))
            return false;
        if ((tableTypes & 32u) != 0)
            return true;
        const char16_t* t = row.at(4).text;
        if (t == nullptr)
            return true;
        static const struct {
            const char16_t* name;
            uint32_t flag;
        } kTypes[] = {{u"TABLE", 1},   {u"VIEW", 2},    {u"SYSTEM TABLE", 4},        {u"ALIAS", 8},
                      {u"SYNONYM", 16}, {u"GLOBAL TEMPORARY", 128}, {u"LOCAL TEMPORARY", 256}};
        // With tableTypes 3, a "TABLE" or "VIEW" row stays and a "SYNONYM" row goes. The type must
        // match exactly, case included; a type not in this list is kept.
        for (const auto& e : kTypes)
            if (baseCatalogCompareText(t, e.name) == 0)
                return (tableTypes & e.flag) != 0;
        return true;
    }
    // A requested type of 0 stands for all types; otherwise the comparison uses the row's ODBC 3
    // type, not the reported DATA_TYPE.
    case 0: return numbers[0] == 0 || row.odbc3Type == numbers[0];
    default: return true;
    }
}

VoStatus BaseCatalogResult::nextRow(uint16_t* status)
{
    // currentRow counts from 1, and 0 is the place before the first row. After the last row it
    // stays there and only the status changes, so a further getData still reads that row.
    if (currentRow < rows.size()) {
        ++currentRow;
        *status = 0;
    } else {
        *status = 1;
    }
    return VO_OK;
}

VoStatus BaseCatalogResult::setRow(SQLULEN row, uint16_t* status)
{
    // Row 0 is accepted and puts the position before the first row, so that nextRow then gives row
    // 1. A number past the end leaves the position as it was.
    if (row <= rows.size()) {
        currentRow = static_cast<uint32_t>(row);
        *status = 0;
    } else {
        *status = 3;
    }
    return VO_OK;
}

VoStatus BaseCatalogResult::getData(uint16_t column, int16_t cType, BaseOutString& target)
{
    // A row must have been reached through nextRow or setRow first; these tests also protect the
    // unchecked indexing below.
    if (column == 0 || column > columnCount || currentRow == 0 || currentRow > rows.size()) {
        baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    const BaseCatalogRow& row = *rows[currentRow - 1];
    const BaseCatalogColumnDef& def = columns[column - 1];
    bool text = def.sqlType == SQL_VARCHAR || def.sqlType == SQL_CHAR;
    if (cType == SQL_C_DEFAULT)
        cType = text ? (owner->connection->ansiApplication != 0 ? SQL_C_CHAR : SQL_C_WCHAR)
                     : (def.sqlType == SQL_SMALLINT ? SQL_C_SSHORT : SQL_C_SLONG);
    const BaseCatalogValue& v = row.at(column);
    bool isNull = !v.present || (text && v.text == nullptr);
    // The index columns of the table-statistic row are NULL whatever it holds.
    if (kind == 8 && row.at(7).present && row.at(7).number == SQL_TABLE_STAT &&
        (column == 4 || column == 5 || column == 6 || column == 8 || column == 9 || column == 10 || column == 13))
        isNull = true;
    if (isNull) {
        // Only character targets have a terminator width: 1 for SQL_C_CHAR, 2 for SQL_C_WCHAR when
        // the wide code page is 1014, and 0 for number types.
        int width = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? (owner->connection->wideCodePage == 1014 ? 2 : 1) : 0;
        return target.putNull(width);
    }
    if (text) {
        if (kind == 8 && column == 10 && oneByteSortOrder(cType, target, v.text)) {
            const auto first = static_cast<uint8_t>(v.text[0] & 0xFF);  // UTF-16LE: the low byte
            return target.putBytes(&first, 1, 1, 1);
        }
        // The length is passed in bytes, without the terminator: "TABLE" gives 10.
        return owner->convertColumnToC(column, cType, target, v.text, unitsOf(v.text) * sizeof(char16_t), 1, 1014);
    }
    // Works on a copy, so the remapping below does not change the stored row and reading the
    // column again gives the same result.
    int32_t number = v.number;
    // ODBC 2 applications see the ODBC 2 date and time codes and the ODBC 2
    // foreign-key rules (SQL_RESTRICT for SQL_NO_ACTION), on both rules.
    if (odbc2) {
        bool dataType = (kind == 2 && column == 5) || (kind == 5 && column == 6) || (kind == 7 && column == 3) ||
                        (kind == 0 && column == 2);
        // Maps 91, 92 and 93 to 9, 10 and 11, the ODBC 2 codes for date, time and timestamp. Other
        // types pass unchanged.
        if (dataType && number >= SQL_TYPE_DATE && number <= SQL_TYPE_TIMESTAMP)
            number -= 82;
        if (kind == 3 && (column == 10 || column == 11) && (number == SQL_RESTRICT || number == SQL_NO_ACTION))
            number = SQL_RESTRICT;
    }
    // Narrowed to a real 16-bit variable first, so that the address and size handed to the
    // conversion describe the same two bytes.
    if (def.sqlType == SQL_SMALLINT) {
        auto n16 = static_cast<int16_t>(number);
        return owner->convertColumnToC(column, cType, target, &n16, sizeof n16, 5, 0);
    }
    return owner->convertColumnToC(column, cType, target, &number, sizeof number, 7, 0);
}

// The workaround for applications that read SQLStatistics' one-character
// ASC_OR_DESC as UTF-16 into a buffer of two bytes: they get the
// character's first byte and a zero byte, length 1, in place of an empty
// text cut with a truncation warning. Only where the C type's code page is
// UTF-16 (SQL_C_WCHAR under the wide code page 1014, SQL_C_CHAR under an
// application code page 1014).
bool BaseCatalogResult::oneByteSortOrder(int16_t cType, const BaseOutString& target, const char16_t* value) const
{
    const BaseConnection* c = owner->connection;
    // The value must be exactly one character long, and the buffer exactly two bytes, which has no
    // room for a UTF-16 character and its terminator.
    if ((c->workarounds2 & BASE_WA2_ONE_BYTE_SORT_ORDER) == 0 || target.bufferLength() != 2 ||
        target.buffer() == nullptr || value[0] == 0 || value[1] != 0)
        return false;
    return (cType == SQL_C_WCHAR && c->wideCodePage == 1014) ||
           (cType == SQL_C_CHAR && c->applicationCodePage == 1014);
}

BaseCatalogResult* baseCatalogResult(BaseStatement* statement)
{
    // The cast is not checked at run time, so catalogInfo must be null or point to a
    // BaseCatalogResult.
    return static_cast<BaseCatalogResult*>(statement->catalogInfo);
}

// Numbers of the type-info rules that columns derived from the type use.
int16_t baseCatalogVerboseType(int16_t t)
{
    // The concise codes 91 to 93 become SQL_DATETIME and 101 to 113 become SQL_INTERVAL; the
    // subtype is lost here and has to be reported separately.
    if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (t >= 101 && t <= 113)
        return SQL_INTERVAL;
    return t;
}

bool baseCatalogIsNumeric(int16_t t)
{
    return isNumericType(t);
}

void baseCatalogLiteralAffixes(uint32_t workarounds2, const char16_t** prefix, const char16_t** suffix)
{
    // A null prefix leaves both values alone, so a type without literal affixes still reports
    // NULL.
    if ((workarounds2 & BASE_WA2_BRACE_LITERALS) == 0 || *prefix == nullptr)
        return;
    // The prefix must match in full, case and blank included. The replacements are string
    // literals, so the caller must not free what it gets back.
    for (const char16_t* escape : {u"{ts '", u"{t '", u"{d '"}) {
        if (baseCatalogCompareText(*prefix, escape) == 0) {
            *prefix = u"{";
            *suffix = u"}";
            return;
        }
    }
}
