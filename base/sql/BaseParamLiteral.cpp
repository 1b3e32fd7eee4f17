// Literal substitution: parameter values written into the statement text in
// place of their markers, for drivers that send the text with its values.
// Every value is converted and re-formatted by its SQL type first, so that
// no application text can reach the statement except as a quoted literal.
#include "base/sql/BaseParam.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "base/conv/BaseConvFromC.h"
#include "vo/text/VoString.h"

#include <cstring>

using namespace basesql;

namespace {

// Escape kinds of the literals the driver writes.
constexpr uint16_t kEscTime = 0;
constexpr uint16_t kEscDate = 1;
constexpr uint16_t kEscTimestamp = 2;
// Interval kinds follow the order of the SQL interval types from SQL_INTERVAL_YEAR (101) on:
// SQL_INTERVAL_DAY (103) gives 8 + 2 = 10 and SQL_INTERVAL_MINUTE_TO_SECOND (113) gives 20, just
// below kEscBinary.
constexpr uint16_t kEscIntervalFirst = 8;
constexpr uint16_t kEscBinary = 21;
constexpr uint16_t kEscBit = 22;
// Error index of a value that is not a valid number (22018).
constexpr uint16_t kErrBadCharacterValue = 41;

// Only the ASCII digits count; digits of other scripts are refused, whatever the locale.
bool isDigitUnit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Checks number text and writes it in a canonical form: an optional minus,
// digits, an optional point with digits, and (when allowed) an exponent.
// Anything else is refused, so only these characters reach the statement.
bool canonicalNumber(const char16_t* text, std::size_t n, bool exponentAllowed, VoStringW& out)
{
    // The result is appended, so out must be empty on entry. After a refusal it may hold the part
    // read so far and must not be used. For example " +12.50 " gives "12.50", while "12 50" is
    // refused at the final test.
    std::size_t i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    while (n > i && text[n - 1] == u' ')
        --n;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        // A plus is dropped and a minus kept, so "+5" becomes "5".
        if (text[i] == u'-' && out.append(u'-') != VO_OK)
            return false;
        ++i;
    }
    std::size_t digits = 0;
    while (i < n && isDigitUnit(text[i])) {
        if (out.append(text[i++]) != VO_OK)
            return false;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        if (out.append(u'.') != VO_OK)
            return false;
        ++i;
        while (i < n && isDigitUnit(text[i])) {
            if (out.append(text[i++]) != VO_OK)
                return false;
            ++digits;
        }
    }
    // Digits on either side of the point will do: "5." and ".5" pass, but a lone sign or point
    // does not.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent letter is written in upper case whichever way it came; a caller that adds
        // an exponent itself relies on this.
        if (!exponentAllowed || out.append(u'E') != VO_OK)
            return false;
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            if (out.append(text[i++]) != VO_OK)
                return false;
        std::size_t expDigits = 0;
        while (i < n && isDigitUnit(text[i])) {
            if (out.append(text[i++]) != VO_OK)
                return false;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Whatever is left over after the number makes the whole text invalid, so "1;x" fails here
    // although "1" was already appended.
    return i == n;
}

// A GUID as text: 8-4-4-4-12 hexadecimal digits.
bool validGuid(const char16_t* t, std::size_t n)
{
    if (n != 36)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // The dashes follow 8, 4, 4 and 4 digits, which puts them at indexes 8, 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char16_t c = t[i];
        bool hex = isDigitUnit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

// Whether text holds an escape clause: a brace or the vendor form "--(*".
bool holdsEscapeClause(const char16_t* t, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] == u'{')
            return true;
        if (i + 3 < n && t[i] == u'-' && t[i + 1] == u'-' && t[i + 2] == u'(' && t[i + 3] == u'*')
            return true;
    }
    return false;
}

bool isDateTimeType(int16_t s)
{
    return s == SQL_TYPE_DATE || s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP;
}

bool isCharacterSqlType(int16_t s)
{
    return isCharType(s) || s == SQL_LONGVARCHAR || s == SQL_WLONGVARCHAR;
}

// The text, then the driver's rewrite of it as an escape literal.
VoStatus writeEscape(BaseStatement* st, VoReplaceStringW* editor, const char16_t* text, std::size_t n,
                     uint16_t kind)
{
    // The raw text is appended first and the editor moved back to its start, because the driver's
    // conversion rewrites the n units it finds at that position.
    uint32_t start = editor->writeOffset();
    if (editor->append(text, n) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    editor->rewind(start);
    return st->connection->convertEscapeW(editor, static_cast<uint32_t>(n), kind, 0);
}

// The value as a string literal of the server.
VoStatus writeQuoted(VoReplaceStringW* editor, const char16_t* text, std::size_t n)
{
    if (baseAppendLiteral(*editor, text, n) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus writeBlanked(VoReplaceStringW* editor, const VoStringW& text)
{
    // The blanks keep the number apart from its neighbours: without the first one, "x-?" with the
    // value -5 would become "x--5", and the rest of the line would be read as a comment.
    if (editor->append(u" ", 1) != VO_OK || editor->append(text.text(), text.length()) != VO_OK ||
        editor->append(u" ", 1) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

} // namespace

// Writes the literal of parameter p in place of its marker in sqlText. The editor lives in
// literalEditor between calls and only moves forward, so a statement's parameters must come in
// ascending order, starting with 1. For "a=? AND b=?" the markers are at 2 and 10: the first call
// keeps 2 units and skips the marker, the second has consumed 3 and keeps the 7 units " AND b=".
// Text after the last marker is not handled here.
VoStatus BaseStatement::substituteParameterLiterals(uint16_t p, const void* data, SQLLEN L)
{
    if (parsedText == nullptr || parsedText->text() == nullptr || p == 0) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return VO_FAIL;
    }
    const BaseSqlStringW& parsed = *parsedText;
    const uint32_t total = parsed.length();
    // Parameter 1 begins a new pass: an editor left from an earlier one is dropped and sqlText is
    // filled again from the parsed text, which stays unchanged so that its marker offsets hold for
    // the next execution.
    if (p == 1 || literalEditor == nullptr) {
        delete literalEditor;
        literalEditor = nullptr;
        if (sqlText.assign(parsed.text(), total) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        literalEditor = new VoReplaceStringW(&sqlText);
        if (literalEditor == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    VoReplaceStringW* editor = literalEditor;
    // The return-value marker, when the text still has it, is not written.
    bool returnValue = (flags & FLAG_RETURN_VALUE) != 0;
    // When the return value has a marker of its own, it is marker 0 and parameter 1 is marker 1;
    // otherwise parameter 1 is marker 0.
    uint32_t index = p - 1u + (returnValue && parsed.markerCount() == parameterCount ? 1u : 0u);
    uint32_t consumed = total - editor->length();
    // A marker before the consumed position means a parameter out of order or repeated. The test
    // also keeps the unsigned subtraction below from wrapping.
    if (index >= parsed.markerCount() || parsed.markerOffset(index) < consumed) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return VO_FAIL;
    }
    if (editor->keep(parsed.markerOffset(index) - consumed) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    editor->advance(1);
    // NULL is settled before the descriptor records and data are looked at, since a NULL parameter
    // may have no data pointer.
    if (L == SQL_NULL_DATA)
        return editor->append(u"NULL", 4) == VO_OK ? VO_OK : (baseStmtNoMemory(), VO_FAIL);

    BaseRecord* record = paramImplRecord(p);
    auto* r = dynamic_cast<BaseIPDRecord*>(record);
    BaseRecord* a = r != nullptr ? r->matchingApdRecord() : nullptr;
    if (r == nullptr || a == nullptr || data == nullptr) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return VO_FAIL;
    }
    int16_t c = a->conciseType == SQL_C_DEFAULT ? defaultCTypeForSqlType(r->conciseType, ansiApp(connection))
                                                : a->conciseType;
    int16_t s = r->conciseType;
    // From here on L is a length in bytes: a terminated value is measured, and any other negative
    // length is replaced by the fixed size of the C type.
    if (L == SQL_NTS)
        L = terminatedLength(data, c, connection->wideCodePage);
    if (L < 0)
        L = fixedCTypeSize(c);

    // Character values that may already be escape clauses.
    if (c == SQL_C_CHAR && isDateTimeType(s)) {
        char16_t* wide = connection->convertToWide(static_cast<const char*>(data), static_cast<SQLINTEGER>(L));
        if (wide == nullptr)
            return VO_FAIL;
        std::size_t n = 0;
        while (wide[n] != 0)
            ++n;
        VoStatus st = VO_OK;
        // Text without an escape clause is quoted as it stands and left to the server to
        // interpret. Text with one goes on to the general conversion below, which reads the
        // application's data again, so the wide copy can be freed in both cases.
        bool escape = holdsEscapeClause(wide, n);
        if (!escape)
            st = writeQuoted(editor, wide, n);
        ramFree(wide);
        if (!escape)
            return st;
    } else if (c == SQL_C_WCHAR && connection->wideCodePage == 1014) {
        const auto* w = static_cast<const char16_t*>(data);
        std::size_t n = static_cast<std::size_t>(L) / 2;
        if (isCharacterSqlType(s)) {
            // A length of -1 sets no limit. With a length of 10, a value of 12 units is an error
            // for an ODBC 3 application, while an ODBC 2 application gets a warning and the first
            // 10 units.
            if (r->length != -1 && static_cast<SQLLEN>(n) > r->length) {
                if (!odbc2(connection)) {
                    baseStmtPost(BASE_ERR_STRING_TRUNCATED);
                    return VO_FAIL;
                }
                baseStmtWarn(BASE_WARN_TRUNCATED);
                n = static_cast<std::size_t>(r->length);
            }
            return writeQuoted(editor, w, n);
        }
        if (isDateTimeType(s) && !holdsEscapeClause(w, n))
            return writeQuoted(editor, w, n);
    }

    // Everything else is converted into UTF-16 text first.
    std::size_t capacity = 1024;
    if ((isPieceCType(c)) && L >= 513) {
        bool hex = isBinaryType(s) || s == SQL_LONGVARBINARY;
        // The capacity is in bytes. Character data takes two bytes for each input byte, and binary
        // data written as hexadecimal takes two digits of two bytes each: 600 bytes need 1204 or
        // 2404, the 4 extra included.
        capacity = static_cast<std::size_t>(L) * (hex && c == SQL_C_BINARY ? 4 : 2) + 4;
    }
    auto* buffer = static_cast<char16_t*>(ramAlloc(capacity));
    if (buffer == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    BaseFromCContext context;
    context.odbc2 = odbc2(connection);
    context.appCodePage = connection->applicationCodePage;
    context.wideCodePage = connection->wideCodePage;
    // Under thread model 0 only the calling statement is locked, so it uses its own converter
    // cache; otherwise the connection's cache is shared.
    BaseCacheCodePageHook hook(baseThreadModel(connection) == 0 ? &converterCache : &connection->converterCache);
    context.hook = &hook;
    std::size_t bytes = 0;
    // Two bytes are held back from the conversion for the terminator stored after it.
    VoStatus converted = baseConvertParamLiteral(context, r, 1014, p, data, static_cast<std::size_t>(L),
                                                 BASE_VC_CHAR, buffer, &bytes, capacity - 2);
    if (converted != VO_OK) {
        ramFree(buffer);
        return VO_FAIL;
    }
    std::size_t n = bytes / 2;
    buffer[n] = 0;
    VoStatus st = VO_OK;
    VoStringW number;
    switch (s) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        st = writeQuoted(editor, buffer, n);
        break;
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
        // Exact types take no exponent, so "1E3" for an INTEGER is refused with 22018.
        if (!canonicalNumber(buffer, n, false, number)) {
            postNumbered(kErrBadCharacterValue, 0, p);
            st = VO_FAIL;
        } else {
            st = writeBlanked(editor, number);
        }
        break;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        if (!canonicalNumber(buffer, n, true, number)) {
            postNumbered(kErrBadCharacterValue, 0, p);
            st = VO_FAIL;
            break;
        }
        // A long number without an exponent gets one, so that the server reads it as an
        // approximate literal: "1234567.25" has 10 units and becomes "1234567.25E0", while "3.5"
        // stays. Looking for the capital E is enough, as canonicalNumber writes no other.
        if (number.length() >= 10 && findText(number.text(), u"E") == nullptr && number.append(u"E0", 2) != VO_OK) {
            baseStmtNoMemory();
            st = VO_FAIL;
            break;
        }
        st = writeBlanked(editor, number);
        break;
    case SQL_BIT:
        st = writeEscape(this, editor, buffer, n, kEscBit);
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        st = writeEscape(this, editor, buffer, n, kEscBinary);
        break;
    case SQL_TYPE_DATE:
        st = writeEscape(this, editor, buffer, n, kEscDate);
        break;
    case SQL_TYPE_TIME:
        st = writeEscape(this, editor, buffer, n, kEscTime);
        break;
    case SQL_TYPE_TIMESTAMP:
        st = writeEscape(this, editor, buffer, n, kEscTimestamp);
        break;
    case SQL_GUID:
        // A GUID is written as its quoted text; the check keeps anything but
        // the GUID's own characters out.
        if (n == 38 && buffer[0] == u'{' && buffer[37] == u'}' && validGuid(buffer + 1, 36)) {
            st = writeQuoted(editor, buffer + 1, 36);
        } else if (validGuid(buffer, n)) {
            st = writeQuoted(editor, buffer, n);
        } else {
            postNumbered(kErrBadCharacterValue, 0, p);
            st = VO_FAIL;
        }
        break;
    default:
        if (s >= SQL_INTERVAL_YEAR && s <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            // Intervals go through the driver's interval escapes; a driver
            // without them refuses the value.
            st = writeEscape(this, editor, buffer, n, static_cast<uint16_t>(kEscIntervalFirst + (s - SQL_INTERVAL_YEAR)));
        } else {
            // No literal form: refused rather than dropped.
            VoError* e = basePostError(17, 6011);
            if (e != nullptr)
                e->addParamUnsigned(p)->addParamSigned(c)->addParamSigned(s);
            st = VO_FAIL;
        }
        break;
    }
    // Every case leaves the switch by break, with its result in st, so that the buffer is freed
    // here; a return inside a case would leak it.
    ramFree(buffer);
    return st;
}
