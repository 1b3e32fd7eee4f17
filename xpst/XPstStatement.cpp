// The statement side of the XML recordset: reads every row of the open
// result from its first into the temporary store, has the writer produce the
// files and puts the statement back on the row it stood on. The layer
// registers itself with the framework when the module loads.
#include "xpst/XPstPersist.h"

#include "base/conn/BaseKeywords.h"
#include "base/stmt/BaseRecord.h"
#include "base/BaseString.h"
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BasePersist.h"
#include "vo/charset/VoCharConv.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <cstring>

namespace {

constexpr uint32_t kMinLongColumnBuffer = 80;
constexpr int32_t kUtf16LeCodePage = 1014;

// Length of the longest prefix of n bytes that ends on a whole UTF-8
// character.
std::size_t completeUtf8(const uint8_t* s, std::size_t n)
{
    std::size_t i = n;
    std::size_t back = 0;
    while (i > 0 && back < 4 && (s[i - 1] & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return n;
    uint8_t lead = s[i - 1];
    std::size_t need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    return back + 1 >= need ? n : i - 1;
}

bool isServerUnicode(const char16_t* typeName)
{
    if (typeName == nullptr)
        return false;
    const char16_t* const names[] = {u"unichar", u"univarchar"};
    for (const char16_t* n : names) {
        std::size_t i = 0;
        while (n[i] != 0 && typeName[i] == n[i])
            ++i;
        if (n[i] == 0 && typeName[i] == 0)
            return true;
    }
    return false;
}

struct ColumnsGuard {
    XPstColumn* columns = nullptr;
    uint16_t count = 0;
    ~ColumnsGuard() { xpstFreeColumns(columns, count); }
};

// Moves one column of the current row into the value buffer and stores it.
// Text is read as UTF-16 whatever the column's type and the settings (the
// driver hands unichar, univarchar and described-as-Unicode varchar over
// as UTF-16 in any case) and written as UTF-8, cut at the value buffer's
// size on a whole character.
VoStatus storeColumn(BaseStatement* s, const XPstColumn& column, uint16_t number, uint8_t* buffer,
                     SQLLEN bufferLength, std::size_t valueRoom, XPstTempData* store)
{
    int16_t cType = xpstCTypeForSqlType(column.sqlType, column.isUnsigned);
    const bool text = cType == SQL_C_CHAR;
    if (text)
        cType = SQL_C_WCHAR;
    SQLLEN length = 0;
    BaseOutString out(buffer, text ? bufferLength : static_cast<SQLLEN>(valueRoom), &length, nullptr);
    if (text)
        out.setTerminatorWidth(2);
    s->resetGetDataState();
    BaseConnection* c = s->connection;
    int32_t savedWide = c->wideCodePage;
    c->wideCodePage = kUtf16LeCodePage;
    VoStatus moved = s->transferColumn(number, cType, out, 0, 0);
    c->wideCodePage = savedWide;
    if (moved != VO_OK)
        return VO_FAIL;
    if (length == SQL_NULL_DATA)
        return xpstAddTempValue(store, nullptr, -1) == 0 ? VO_OK : VO_FAIL;
    SQLLEN room = out.dataRoom(cType);
    std::size_t n = length == SQL_NO_TOTAL || length > room ? static_cast<std::size_t>(room)
                                                             : static_cast<std::size_t>(length < 0 ? 0 : length);
    if (!text)
        return xpstAddTempValue(store, buffer, static_cast<int32_t>(n)) == 0 ? VO_OK : VO_FAIL;
    std::size_t units = n / 2;
    const auto* wide = reinterpret_cast<const char16_t*>(buffer);
    // A value cut in the middle of a surrogate pair loses the lone half.
    if (units > 0 && wide[units - 1] >= 0xD800 && wide[units - 1] <= 0xDBFF)
        --units;
    if (units == 0)
        return xpstAddTempValue(store, "", 0) == 0 ? VO_OK : VO_FAIL;
    VoStringW wideText;
    if (wideText.assign(wide, units) != VO_OK)
        return VO_FAIL;
    const char* utf8 = wideText.toNarrow(VO_ENC_UTF8);
    if (utf8 == nullptr)
        return VO_FAIL;
    std::size_t bytes = std::strlen(utf8);
    if (bytes > valueRoom)
        bytes = completeUtf8(reinterpret_cast<const uint8_t*>(utf8), valueRoom);
    return xpstAddTempValue(store, utf8, static_cast<int32_t>(bytes)) == 0 ? VO_OK : VO_FAIL;
}

// Reads every row from the first; *rows receives the number read.
VoStatus readRows(BaseStatement* s, const XPstColumn* columns, uint16_t count, XPstTempData* store, uint32_t* rows)
{
    *rows = 0;
    BaseConnection* c = s->connection;
    int64_t keyword = c->keywords.number(BASE_KW_STATICCURSORLONGCOLBUFFLEN);
    uint32_t longBuffer = keyword < kMinLongColumnBuffer ? kMinLongColumnBuffer
                          : keyword > 0x10000000   ? 0x10000000u
                                                   : static_cast<uint32_t>(keyword);
    // Values take up to 3 x the column buffer size in UTF-8; text is read
    // as UTF-16 first, two bytes a unit.
    std::size_t size = 3 * static_cast<std::size_t>(longBuffer) + 1;
    std::size_t wideSize = 2 * size + 2;
    auto* buffer = static_cast<uint8_t*>(ramAlloc(wideSize));
    if (buffer == nullptr) {
        basePostError(BASE_ERR_GENERAL, XPST_MSG_NO_MEMORY);
        return VO_FAIL;
    }
    SQLULEN fetched = 0;
    uint16_t noData = 0;
    VoStatus st = s->fetchRowset(SQL_FETCH_FIRST, 1, 1, 3, &fetched, &noData);
    while (st == VO_OK && noData == 0 && fetched != 0) {
        for (uint16_t i = 0; i < count && st == VO_OK; ++i)
            st = storeColumn(s, columns[i], static_cast<uint16_t>(i + 1), buffer, static_cast<SQLLEN>(wideSize),
                             size - 1, store);
        if (st != VO_OK)
            break;
        ++*rows;
        st = s->fetchRowset(SQL_FETCH_NEXT, static_cast<SQLLEN>(*rows), 1, 3, &fetched, &noData);
    }
    ramFree(buffer);
    return st;
}

// Keeps what the row reads change: the rowset position, its statuses and
// the extended-fetch mark; the column moves are off while it lives.
class PositionKeeper {
public:
    explicit PositionKeeper(BaseStatement* s)
        : m_s(s), m_rowsetStart(s->rowsetStart), m_previous(s->previousRowsetSize), m_index(s->currentRowIndex),
          m_last(s->lastRowsetSize), m_valid(s->rowStatusValid), m_flags(s->flags & BaseStatement::FLAG_EXTENDED_FETCH),
          m_options(s->options.optionFlags)
    {
        if (s->rowStatusBuffer != nullptr && m_valid > 0) {
            m_statuses = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<std::size_t>(m_valid) * sizeof(SQLUSMALLINT)));
            if (m_statuses != nullptr)
                std::memcpy(m_statuses, s->rowStatusBuffer, static_cast<std::size_t>(m_valid) * sizeof(SQLUSMALLINT));
        }
        s->options.optionFlags &= ~BaseStatementOptions::OPT_RETRIEVE_DATA;
    }
    ~PositionKeeper() { ramFree(m_statuses); }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

    VoStatus restore(SQLLEN remembered)
    {
        BaseStatement* s = m_s;
        VoStatus st = VO_OK;
        const bool cached = s->clientCursor && s->options.cursorType == SQL_CURSOR_STATIC &&
                            (baseCursorCapabilities(s->connection, SQL_CURSOR_STATIC) & basesql::CAP_CLIENT_STATIC) != 0;
        if (!cached) {
            // The driver's own cursor goes back to the row by a fetch.
            SQLULEN fetched = 0;
            uint16_t noData = 0;
            st = s->fetchRowset(SQL_FETCH_ABSOLUTE, remembered, 1, 3, &fetched, &noData);
        }
        s->options.optionFlags = m_options;
        s->rowsetStart = m_rowsetStart;
        s->previousRowsetSize = m_previous;
        s->currentRowIndex = m_index;
        s->lastRowsetSize = m_last;
        s->flags = (s->flags & ~BaseStatement::FLAG_EXTENDED_FETCH) | m_flags;
        if (m_statuses != nullptr && s->rowStatusBuffer != nullptr && s->rowStatusCapacity >= m_valid) {
            std::memcpy(s->rowStatusBuffer, m_statuses, static_cast<std::size_t>(m_valid) * sizeof(SQLUSMALLINT));
            s->rowStatusValid = m_valid;
        }
        s->resetGetDataState();
        return st;
    }

private:
    BaseStatement* m_s;
    SQLLEN m_rowsetStart;
    SQLULEN m_previous;
    SQLULEN m_index;
    SQLULEN m_last;
    SQLULEN m_valid;
    uint32_t m_flags;
    uint32_t m_options;
    SQLUSMALLINT* m_statuses = nullptr;
};

// Whether c may start (start) or continue an XML name without a prefix:
// XML 1.0's NameStartChar and NameChar, the colon left out.
bool isXmlNameChar(uint32_t c, bool start)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
        return true;
    if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
        (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
        (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
        (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF))
        return true;
    if (start)
        return false;
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           c == 0x203F || c == 0x2040;
}

VoStatus appendEscapedUnit(VoStringW& out, uint32_t c)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    char16_t form[10] = {u'_', u'x'};
    std::size_t n = 2;
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        form[n++] = kHex[(c >> shift) & 0xF];
    form[n++] = u'_';
    return out.append(form, n);
}

// A column's name as the element name of its values: each character XML
// cannot carry in a name (a blank, a colon, a leading digit, a lone
// surrogate) in the _xHHHH_ form of SQL's mapping of names to XML, and an
// underscore before an x as _x005F_ so the form reads back unambiguously. A
// column without a name is named by its position, _1 for the first.
char16_t* xmlElementName(const char16_t* name, uint16_t position)
{
    VoStringW out;
    const std::size_t n = name != nullptr ? tzwStrlen(name) : 0;
    VoStatus st = VO_OK;
    if (n == 0) {
        char16_t digits[8];
        std::size_t k = 0;
        for (uint32_t v = position; v != 0 || k == 0; v /= 10)
            digits[k++] = static_cast<char16_t>(u'0' + v % 10);
        st = out.append(u"_", 1);
        while (st == VO_OK && k > 0)
            st = out.append(&digits[--k], 1);
    }
    for (std::size_t i = 0; i < n && st == VO_OK;) {
        uint32_t c = name[i];
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            units = 2;
        }
        const bool lone = c >= 0xD800 && c <= 0xDFFF;
        if (c == '_' && i + 1 < n && name[i + 1] == u'x')
            st = appendEscapedUnit(out, c);
        else if (lone || !isXmlNameChar(c, i == 0))
            st = appendEscapedUnit(out, c);
        else
            st = out.append(name + i, units);
        i += units;
    }
    return st == VO_OK ? ramDupWcsN(out.text(), out.length()) : nullptr;
}

const struct Registration {
    Registration() { baseSetPersistWriter(&xpstPersistStatement); }
} g_registration;

} // namespace

XPstColumn* xpstBuildColumns(BaseStatement* statement, uint16_t count)
{
    auto* columns = static_cast<XPstColumn*>(ramAlloc(sizeof(XPstColumn) * (count == 0 ? 1 : count)));
    if (columns == nullptr) {
        basePostError(BASE_ERR_GENERAL, XPST_MSG_NO_MEMORY);
        return nullptr;
    }
    for (uint16_t i = 0; i < count; ++i) {
        BaseRecord* r = statement->ird != nullptr ? statement->ird->record(i + 1) : nullptr;
        XPstColumn& c = columns[i];
        c = XPstColumn{};
        const char16_t* name = nullptr;
        if (r != nullptr) {
            auto* ixd = static_cast<BaseIXDRecord*>(r);
            name = ixd->displayName();
            c.sqlType = r->conciseType;
            bool exact = r->conciseType == SQL_NUMERIC || r->conciseType == SQL_DECIMAL;
            c.length = exact ? 0 : static_cast<int32_t>(r->length);
            // The server's unichar and univarchar may describe their size in
            // bytes of UTF-16; the schema's length facet and the padding of
            // a value count characters.
            const BaseTypeInfo* info = ixd->typeInfo;
            if (info != nullptr && isServerUnicode(info->typeName) && r->length == r->octetLength &&
                r->length % 2 == 0)
                c.length = static_cast<int32_t>(r->length / 2);
            c.precision = exact ? r->precision : 0;
            c.scale = exact ? r->scale : 0;
            c.nullable = r->nullable;
            c.isUnsigned = (r->flags & BaseRecord::FLAG_UNSIGNED) != 0 ? 1 : 0;
        }
        c.name = xmlElementName(name, static_cast<uint16_t>(i + 1));
        if (c.name == nullptr) {
            xpstFreeColumns(columns, i);
            basePostError(BASE_ERR_GENERAL, XPST_MSG_NO_MEMORY);
            return nullptr;
        }
    }
    return columns;
}

VoStatus xpstPersistStatement(BaseStatement* s, const char16_t* fileName, int32_t length)
{
    // The name: zero-terminated for a negative length, "InternalError" for
    // 0, else a length in bytes as ODBC gives it for character attributes.
    char16_t* name = nullptr;
    if (length == 0)
        name = ramDupWcs(u"InternalError");
    else if (fileName == nullptr)
        name = nullptr;
    else if (length < 0)
        name = ramDupWcs(fileName);
    else
        name = ramDupWcsN(fileName, static_cast<std::size_t>(length) / 2);
    if (fileName != nullptr && name == nullptr && (length <= 0 || length >= 2)) {
        basePostError(BASE_ERR_GENERAL, XPST_MSG_NO_MEMORY);
        return VO_FAIL;
    }
    XPstPersist* writer = nullptr;
    int r = xpstCreatePersist(name, s->persistMode, &writer);
    ramFree(name);
    if (r != 0)
        return VO_FAIL;

    if (s->describeIfNeeded() != VO_OK) {
        xpstAbortAndFree(writer);
        return VO_FAIL;
    }
    SQLLEN remembered = s->rowsetStart > 0 ? s->currentRowNumber() : 0;
    // The reads must leave the application's bound buffers, its rowset and
    // the row statuses as they are.
    PositionKeeper kept(s);
    bool failed = false;
    ColumnsGuard columns;
    XPstTempData* store = nullptr;
    uint16_t count = s->resultColumnCount;
    columns.columns = xpstBuildColumns(s, count);
    columns.count = columns.columns != nullptr ? count : 0;
    if (columns.columns == nullptr || xpstDefineColumns(writer, columns.columns, count) != 0 ||
        xpstCreateTempData(&store) != 0) {
        failed = true;
    } else {
        uint32_t rows = 0;
        if (readRows(s, columns.columns, count, store, &rows) != VO_OK) {
            failed = true;
        } else {
            s->cachedRowCount = static_cast<SQLLEN>(rows);
            if (xpstWriteRows(writer, store, rows) != 0) {
                failed = true;
            } else {
                int finished = xpstFinishAndFree(writer);
                writer = nullptr;
                failed = finished != 0;
            }
        }
    }
    // Whatever happened: no writer, store or temporary file stays, and the
    // statement goes back to where it stood.
    if (writer != nullptr) {
        // Keep the diagnostics that explain the failure: abort's own clear
        // would empty the list.
        writer->abort();
        delete writer;
    }
    delete store;
    if (kept.restore(remembered) != VO_OK)
        failed = true;
    return failed ? VO_FAIL : VO_OK;
}
