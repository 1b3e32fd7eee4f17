// The server-specific descriptors and the description of result columns
// from the row formats the server sends.
#include "syb/fetch/SybDescriptor.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/fetch/SybTypeMap.h"
#include "base/conv/BaseCodePage.h"
#include "base/sql/BaseSqlText.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSNameToken.h"
#include "vo/text/VoStr.h"

#include <cstring>
#include <mutex>
#include <utility>

// ---------------------------------------------------------------------------
// Records and descriptors.

SybIRDRecord::SybIRDRecord(BaseDescriptor* owner) : BaseIRDRecord(owner)
{
    conciseType = SQL_WVARCHAR;
}

SybIRDRecord::~SybIRDRecord()
{
    ramFree(valueBuffer);
}

VoStatus SybIRDRecord::copyFrom(const BaseRecord* source)
{
    if (BaseIRDRecord::copyFrom(source) != VO_OK)
        return VO_FAIL;
    if (const auto* s = dynamic_cast<const SybIRDRecord*>(source)) {
        tdsType = s->tdsType;
        wireLength = s->wireLength;
        userType = s->userType;
        codePage = s->codePage;
        character = s->character;
        fixedFlag = s->fixedFlag;
    }
    return VO_OK;
}

VoStatus SybIRDRecord::allocateValueBuffer(uint32_t n)
{
    if (n == 0)
        n = 1;
    auto* made = static_cast<uint8_t*>(ramAlloc(n));
    if (made == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    std::memset(made, 0, n);
    ramFree(valueBuffer);
    valueBuffer = made;
    valueCapacity = n;
    valueLength = 0;
    return VO_OK;
}

VoStatus SybIRDRecord::extendValueBuffer(uint32_t n)
{
    if (valueBuffer == nullptr)
        return allocateValueBuffer(n);
    if (valueCapacity >= n)
        return VO_OK;
    if (ramRealloc(&valueBuffer, n) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    valueCapacity = n;
    return VO_OK;
}

VoStatus SybIRDRecord::allocateEagerBuffer(uint32_t wireLength)
{
    return allocateValueBuffer(wireLength < EAGER_VALUE_MAX ? wireLength : EAGER_VALUE_MAX);
}

VoStatus SybIRDRecord::growValueBuffer(uint32_t n)
{
    if (valueBuffer != nullptr && valueCapacity >= n)
        return VO_OK;
    return allocateValueBuffer(n);
}

// ---------------------------------------------------------------------------
// The key of a description.

SybDescribeKey::~SybDescribeKey()
{
    ramFree(m_kept);
    ramFree(m_made);
}

bool SybDescribeKey::append(const void* bytes, uint32_t n)
{
    if (m_madeCapacity - m_madeLength < n) {
        uint64_t wanted = uint64_t{m_madeLength} + n;
        if (wanted > UINT32_MAX / 2)
            return false;
        auto capacity = static_cast<uint32_t>(wanted < 256 ? 256 : wanted * 2);
        if (ramRealloc(&m_made, capacity) != VO_OK)
            return false;
        m_madeCapacity = capacity;
    }
    if (n != 0)
        std::memcpy(m_made + m_madeLength, bytes, n);
    m_madeLength += n;
    return true;
}

bool SybDescribeKey::make(const TDSDataFmtToken* format, const void* settings, uint32_t settingsLength)
{
    m_madeLength = 0;
    const uint8_t byte = format->tokenByte();
    const uint32_t body = format->bodyLength();
    const TDSCOLNameToken* names = format->columnNames();
    const uint32_t namesBody = names != nullptr ? names->bodyLength() : UINT32_MAX;
    return append(settings, settingsLength) && append(&byte, 1) && append(&body, sizeof body) &&
           append(format->bodyStart(), format->bodyStart() != nullptr ? body : 0) &&
           append(&namesBody, sizeof namesBody) &&
           (names == nullptr || append(names->bodyStart(), names->bodyStart() != nullptr ? namesBody : 0));
}

bool SybDescribeKey::sameAsKept() const
{
    return m_keptValid && m_keptLength == m_madeLength && std::memcmp(m_kept, m_made, m_madeLength) == 0;
}

void SybDescribeKey::keep()
{
    std::swap(m_kept, m_made);
    std::swap(m_keptLength, m_madeLength);
    std::swap(m_keptCapacity, m_madeCapacity);
    m_keptValid = true;
}

SybIRD::~SybIRD() = default;

VoStatus SybIRD::newRecord(SQLSMALLINT, BaseRecord** record)
{
    auto* made = new SybIRDRecord(this);
    *record = made;
    if (made == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    made->conciseType = SQL_WVARCHAR;
    made->valueLength = 0;
    return VO_OK;
}

SybIPD::~SybIPD() = default;
SybCofC::~SybCofC() = default;

VoStatus SybStatement::createIRD(BaseDescriptor** descriptor)
{
    *descriptor = new SybIRD(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus SybStatement::createIPD(BaseDescriptor** descriptor)
{
    *descriptor = new SybIPD(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus SybStatement::createCofC(BaseDescriptor** descriptor)
{
    *descriptor = new SybCofC(connection, this);
    if (*descriptor == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Type information shared by the records of every statement: one entry per
// type name, made once.

namespace {

struct SharedTypeInfo {
    const char16_t* name;
    const char16_t* prefix;
    const char16_t* suffix;
    BaseTypeInfo info;
};

SharedTypeInfo g_typeInfos[] = {
    {u"char", u"'", u"'", {}},          {u"nchar", u"'", u"'", {}},
    {u"varchar", u"'", u"'", {}},       {u"nvarchar", u"'", u"'", {}},
    {u"text", u"'", u"'", {}},          {u"unichar", u"'", u"'", {}},
    {u"univarchar", u"'", u"'", {}},    {u"unitext", u"'", u"'", {}},
    {u"binary", u"0x", nullptr, {}},    {u"varbinary", u"0x", nullptr, {}},
    {u"image", u"0x", nullptr, {}},     {u"timestamp", u"0x", nullptr, {}},
    {u"tinyint", nullptr, nullptr, {}}, {u"smallint", nullptr, nullptr, {}},
    {u"int", nullptr, nullptr, {}},     {u"bigint", nullptr, nullptr, {}},
    {u"unsigned smallint", nullptr, nullptr, {}}, {u"unsigned int", nullptr, nullptr, {}},
    {u"unsigned bigint", nullptr, nullptr, {}},   {u"bit", nullptr, nullptr, {}},
    {u"real", nullptr, nullptr, {}},    {u"float", nullptr, nullptr, {}},
    {u"decimal", nullptr, nullptr, {}}, {u"numeric", nullptr, nullptr, {}},
    {u"money", u"$", nullptr, {}},      {u"smallmoney", u"$", nullptr, {}},
    {u"datetime", u"'", u"'", {}},      {u"smalldatetime", u"'", u"'", {}},
    {u"date", u"'", u"'", {}},          {u"time", u"'", u"'", {}},
};

std::once_flag g_typeInfoOnce;

char16_t* copyText(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    auto* out = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (out != nullptr)
        std::memcpy(out, text, (n + 1) * sizeof(char16_t));
    return out;
}

const BaseTypeInfo* sharedTypeInfo(const char16_t* name)
{
    std::call_once(g_typeInfoOnce, [] {
        for (SharedTypeInfo& t : g_typeInfos) {
            t.info.setTypeName(t.name);
            t.info.literalPrefix = copyText(t.prefix);
            t.info.literalSuffix = copyText(t.suffix);
        }
    });
    const std::size_t n = std::char_traits<char16_t>::length(name) + 1;
    for (SharedTypeInfo& t : g_typeInfos)
        if (t.name == name ||
            (t.name[0] == name[0] && std::char_traits<char16_t>::compare(t.name, name, n) == 0))
            return &t.info;
    return nullptr;
}

// A counted text of the server's code page as a new UTF-16 text; names are
// short, so plain ASCII is widened directly.
char16_t* serverTextToWide(const uint8_t* text, uint32_t length, int32_t codePage, VoConverterCache* cache)
{
    bool ascii = true;
    for (uint32_t i = 0; i < length && ascii; ++i)
        ascii = text[i] < 0x80;
    if (ascii) {
        auto* out = static_cast<char16_t*>(ramAlloc((length + 1) * sizeof(char16_t)));
        if (out == nullptr)
            return nullptr;
        for (uint32_t i = 0; i < length; ++i)
            out[i] = text[i];
        out[length] = 0;
        return out;
    }
    char16_t* out = nullptr;
    std::size_t units = 0;
    if (baseConvertToWide(codePage, reinterpret_cast<const char*>(text), length, &out, &units, cache) != VO_OK)
        return nullptr;
    return out;
}

// A column's name or qualifier in UTF-16 for a record's setter, which
// copies it: ASCII of a usual length widened on the frame, anything else
// converted on the heap. A statement made for each query describes its
// result anew each time, five names a column.
class WideName {
public:
    WideName(const uint8_t* text, uint32_t length, int32_t codePage, VoConverterCache* cache)
    {
        bool ascii = length < kRoom;
        for (uint32_t i = 0; i < length && ascii; ++i)
            ascii = text[i] < 0x80;
        if (ascii) {
            for (uint32_t i = 0; i < length; ++i)
                room[i] = text[i];
            room[length] = 0;
            text_ = room;
        } else {
            heap = serverTextToWide(text, length, codePage, cache);
            text_ = heap;
        }
    }
    ~WideName() { ramFree(heap); }
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;
    // Null when the conversion found no memory.
    const char16_t* get() const { return text_; }

private:
    static constexpr uint32_t kRoom = 128;
    char16_t room[kRoom];
    char16_t* heap = nullptr;
    const char16_t* text_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Describing the result columns.

namespace {

SybTypeMapContext mapContext(SybStatement* s)
{
    SybTypeMapContext cx;
    SybConnection* c = s->sybConnection();
    cx.unicodeRule = s->settings.describeUtf8AsUnicode && c->hasUnicodeCharset() != 0;
    cx.wideForm = c->wideForm;
    cx.wideCodePage = c->wideCodePage;
    cx.wideCharSize = c->wideCharSize;
    cx.columnSizeAsCharacter = s->settings.columnSizeAsCharacter;
    cx.truncateTimeFractions = s->settings.truncateTimeFractions;
    cx.serverVersion = c->serverVersion;
    return cx;
}

// The code page of the session's text: UTF-8 when the session speaks it,
// else the one its character set gave at connect, else the application's.
int32_t serverCodePage(SybStatement* s)
{
    SybConnection* c = s->sybConnection();
    if (c->serverTextEncoding() == 3)
        return 106;
    const uint32_t cp = c->sybSettings().serverCodePage;
    return cp != 0 ? static_cast<int32_t>(cp) : c->applicationCodePage;
}

// Sets the IRD record of one column from the mapping.
VoStatus applyColumnType(SybStatement* s, SybIRDRecord* r, const SybColumnType& t, bool updatableUnknown,
                         bool takenBack = false)
{
    r->conciseType = t.sqlType;
    r->length = t.columnSize;
    r->octetLength = t.octetLength;
    r->precision = t.precision;
    r->scale = t.scale;
    r->intervalCode = t.intervalCode;
    r->searchable = t.searchable;
    r->updatable = t.updatable >= 0 ? t.updatable : (updatableUnknown ? SQL_ATTR_READWRITE_UNKNOWN : SQL_ATTR_READONLY);
    r->flags |= t.flags;
    r->userType = t.userType;
    r->character = t.character;
    r->fixedFlag = t.fixedFlag ? 1 : 0;
    if (t.codePage != 0)
        r->codePage = t.codePage;
    if (t.redescribe && (s->flags2 & SYB_F2_REDESCRIBED) == 0)
        s->flags2 |= SYB_F2_REDESCRIBE | SYB_F2_REDESCRIBED;
    // A record taken back still shares the entry of its type's name.
    if (t.typeName != nullptr && takenBack && r->typeInfo != nullptr && !r->ownsTypeInfo &&
        r->typeInfo->typeName != nullptr && wcsEqual(r->typeInfo->typeName, t.typeName))
        return VO_OK;
    if (t.typeName != nullptr) {
        const BaseTypeInfo* shared = sharedTypeInfo(t.typeName);
        if (shared != nullptr)
            r->shareTypeInfo(shared);
        else if (r->setTypeName(t.typeName) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    return VO_OK;
}

} // namespace

// Whether the described records are those of the row format: the same
// columns with the same datatypes and lengths.
bool SybStatement::recordsMatchFormat(TDSDataFmtToken* format)
{
    uint16_t count = format->getColumnCount();
    if (count != resultColumnCount)
        return false;
    const int described = ird->count();
    for (uint32_t i = 1; i <= count; ++i) {
        auto* r = static_cast<int>(i) <= described ? dynamic_cast<SybIRDRecord*>(ird->record(i)) : nullptr;
        if (r == nullptr || format->setCurrentColumn(i) == 0)
            return false;
        if (r->tdsType != format->getColumnType() || r->wireLength != format->getColumnLength())
            return false;
    }
    return true;
}

namespace {

// The label and the name the row format itself carries for its current
// column (null and 0 when it has none: the protocol library's getters read a
// missing one as "NULL", which must not become the column's name).
const uint8_t* ownLabel(const TDSDataFmtToken* format, uint32_t* length)
{
    *length = 0;
    const TDSColumnFormat* f = format->currentColumnFormat();
    if (f == nullptr || f->labelLength == nullptr || *f->labelLength == 0 || f->label == nullptr)
        return nullptr;
    *length = *f->labelLength;
    return f->label;
}

const uint8_t* ownName(const TDSDataFmtToken* format, uint16_t column, uint32_t* length)
{
    *length = 0;
    if (TDSCOLNameToken* names = format->columnNames()) {
        uint8_t n = 0;
        const uint8_t* text = names->name(column, &n);
        if (text == nullptr || n == 0)
            return nullptr;
        *length = n;
        return text;
    }
    const TDSColumnFormat* f = format->currentColumnFormat();
    if (f == nullptr || f->nameLength == nullptr || *f->nameLength == 0 || f->name == nullptr)
        return nullptr;
    *length = *f->nameLength;
    return f->name;
}

// The label (else the name) is the column's name and label; an unnamed
// column has empty ones, as ODBC has it (SQL_DESC_UNNAMED then answers
// SQL_UNNAMED).
VoStatus setNames(SybIRDRecord* r, const uint8_t* label, uint32_t labelLength, const uint8_t* name,
                  uint32_t nameLength, int32_t codePage, VoConverterCache* cache)
{
    const uint8_t* shown = labelLength != 0 ? label : name;
    uint32_t shownLength = labelLength != 0 ? labelLength : nameLength;
    static const uint8_t kNone[] = {0};
    if (shown == nullptr || shownLength == 0) {
        shown = kNone;
        shownLength = 0;
    }
    const WideName text(shown, shownLength, codePage, cache);
    if (text.get() == nullptr || r->setName(text.get()) != VO_OK || r->setLabel(text.get()) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    if (name != nullptr && nameLength != 0) {
        const WideName base(name, nameLength, codePage, cache);
        if (base.get() == nullptr || r->setBaseColumnName(base.get()) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    } else if (r->setBaseColumnName(u"") != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus setQualifier(SybIRDRecord* r, VoStatus (BaseIRDRecord::*setter)(const char16_t*), const uint8_t* text,
                      uint32_t length, int32_t codePage, VoConverterCache* cache)
{
    if (text == nullptr || length == 0)
        return (r->*setter)(u"") == VO_OK ? VO_OK : (baseStmtNoMemory(), VO_FAIL);
    const WideName wide(text, length, codePage, cache);
    const VoStatus st = wide.get() != nullptr ? (r->*setter)(wide.get()) : VO_FAIL;
    if (st != VO_OK)
        baseStmtNoMemory();
    return st;
}

} // namespace

VoStatus SybStatement::describeColumnsFrom(TDSToken* token)
{
    bool refresh = false;
    auto* format = dynamic_cast<TDSDataFmtToken*>(token);
    if (format != nullptr && format->getColumnCount() > SYB_MAX_ODBC_COLUMNS) {
        // The protocol counts columns to 65,535; ODBC counts them in a
        // SQLSMALLINT. Such a result cannot be described or fetched.
        basePostError(BASE_ERR_GENERAL, SYB_MSG_TOO_MANY_COLUMNS)->addParamUnsigned(format->getColumnCount());
        return VO_FAIL;
    }
    if (ird->count() != 0 && !runningCatalog()) {
        if ((flags2 & SYB_F2_REDESCRIBE) == 0) {
            // Described before (at the prepare): the rows are read by those
            // records, so a result whose columns come in other types or
            // lengths (a "select ?" described before its parameter was
            // known) is described anew.
            if (format == nullptr || recordsMatchFormat(format))
                return VO_OK;
        } else {
            refresh = true;
            flags2 &= ~SYB_F2_REDESCRIBE;
        }
    }
    if (format == nullptr) {
        markNoColumns();
        return VO_OK;
    }
    uint16_t count = format->getColumnCount();
    markDescribed();
    resultColumnCount = count;
    if (runningCatalog() && catalogColumnCount != 0 && catalogColumnCount < count)
        resultColumnCount = count = catalogColumnCount;
    const SybTypeMapContext cx = mapContext(this);
    const int32_t codePage = serverCodePage(this);
    const bool unknownUpdatable = !(!settings.reportUnknownForUpdatable && (sybFlags & SF_RPC) != 0);
    // A result whose row format and names come in the same bytes as the
    // last one's, under the same settings, takes back the records that
    // description made (set aside when the statement was reset): its names
    // and value buffers stay; every other field is set again below, so what
    // anything did to them since does not carry over.
    bool reuse = false;
    bool keyMade = false;
    if (!refresh && !runningCatalog() && count > 0 && ird->count() == 0) {
        const uint32_t key[] = {cx.unicodeRule ? 1u : 0u,
                                cx.wideForm,
                                static_cast<uint32_t>(cx.wideCodePage),
                                cx.wideCharSize,
                                cx.columnSizeAsCharacter ? 1u : 0u,
                                cx.truncateTimeFractions ? 1u : 0u,
                                cx.serverVersion,
                                static_cast<uint32_t>(codePage),
                                unknownUpdatable ? 1u : 0u};
        keyMade = describedFrom.make(format, key, sizeof key);
        reuse = keyMade && describedFrom.sameAsKept() && ird->recordsMade() == describedFrom.recordsMade &&
                ird->unparkRecords(count);
    }
    if (!reuse) {
        describedFrom.forget();
        ird->dropParkedRecords();
    }
    if (count > 0 && ensureDescriptorRecords(count, 1) != VO_OK)
        return VO_FAIL;
    if (!refresh && ird->count() > count && ird->resizeToRecord(count) != VO_OK)
        return VO_FAIL;
    bool keepable = keyMade && !reuse;
    for (uint32_t i = 1; i <= count; ++i) {
        auto* r = dynamic_cast<SybIRDRecord*>(ird->record(i));
        if (r == nullptr || format->setCurrentColumn(i) == 0) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        r->flags = 0;
        r->tdsType = format->getColumnType();
        r->wireLength = format->getColumnLength();
        r->codePage = codePage;
        r->userType = format->getUserType();
        if (!refresh && !runningCatalog() && !reuse) {
            uint32_t labelLength = 0;
            uint32_t nameLength = 0;
            const uint8_t* label = ownLabel(format, &labelLength);
            const uint8_t* name = ownName(format, i, &nameLength);
            if (setNames(r, label, labelLength, name, nameLength, codePage, &converterCache) != VO_OK)
                return VO_FAIL;
            uint32_t n = 0;
            const TDSColumnFormat* cf = format->currentColumnFormat();
            bool wide = format->tokenByte() == TDS_TOKEN_ROWFMT2;
            const uint8_t* t = wide && cf != nullptr && cf->table != nullptr ? format->getTableName(&n) : nullptr;
            if (setQualifier(r, &BaseIRDRecord::setTableName, t, t != nullptr ? n : 0, codePage, &converterCache) !=
                VO_OK)
                return VO_FAIL;
            t = wide && cf != nullptr && cf->catalog != nullptr ? format->getCatalogName(&n) : nullptr;
            if (setQualifier(r, &BaseIRDRecord::setCatalogName, t, t != nullptr ? n : 0, codePage,
                             &converterCache) != VO_OK)
                return VO_FAIL;
            t = wide && cf != nullptr && cf->schema != nullptr ? format->getSchemaName(&n) : nullptr;
            if (setQualifier(r, &BaseIRDRecord::setSchemaName, t, t != nullptr ? n : 0, codePage, &converterCache) !=
                VO_OK)
                return VO_FAIL;
        }
        uint32_t status = format->getColumnStatus();
        r->nullable = (status & TDS_COLUMN_NULLABLE) != 0 ? SQL_NULLABLE : SQL_NO_NULLS;
        if ((status & TDS_COLUMN_IDENTITY) != 0)
            r->flags |= BaseRecord::FLAG_AUTO_UNIQUE;
        // The server marks the column as part of the row's key (browse
        // mode, cursors over a uniquely indexed table); positioned updates
        // and deletes of a static cursor locate their row by it.
        r->keyColumn = (status & TDS_COLUMN_KEY) != 0 ? 1 : 0;
        SybColumnType t;
        if (sybMapTdsType(r->tdsType, r->userType, r->wireLength, format->getColumnPrecision(),
                          format->getColumnScale(), false, cx, &t)) {
            // A column described again later is not taken back as it is.
            keepable = keepable && !t.redescribe;
            if (applyColumnType(this, r, t, unknownUpdatable, reuse) != VO_OK)
                return VO_FAIL;
        } else {
            // An unmapped column keeps the fields a new record starts with.
            keepable = false;
        }
        if (!refresh && !tdsIsTextPointerType(r->tdsType)) {
            if (reuse) {
                r->valueLength = 0;
                r->peekedValue = nullptr;
            } else if (r->allocateEagerBuffer(r->wireLength) != VO_OK) {
                return VO_FAIL;
            }
        }
    }
    if (keepable) {
        describedFrom.keep();
        describedFrom.recordsMade = ird->recordsMade();
    }
    if ((sybFlags & SF_RPC) != 0)
        return VO_OK;
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}

VoStatus SybStatement::describeComputeRow()
{
    TDSComputeContainer* compute =
        command != nullptr ? command->findComputeContainer(command->currentComputeId) : nullptr;
    auto* format = compute != nullptr ? dynamic_cast<TDSAltFmtToken*>(compute->altFmtToken()) : nullptr;
    if (format == nullptr) {
        markNoColumns();
        return VO_OK;
    }
    uint16_t count = format->columnCount();
    markDescribed();
    resultColumnCount = count;
    if (count > 0 && ensureDescriptorRecords(count, 1) != VO_OK)
        return VO_FAIL;
    if (ird->count() > count && ird->resizeToRecord(count) != VO_OK)
        return VO_FAIL;
    const SybTypeMapContext cx = mapContext(this);
    const int32_t codePage = serverCodePage(this);
    for (uint32_t i = 1; i <= count; ++i) {
        auto* r = dynamic_cast<SybIRDRecord*>(ird->record(i));
        const TDSAltColumnFormat* cf = format->column(i - 1);
        if (r == nullptr || cf == nullptr || cf->datatype == nullptr) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        format->setCurrentColumn(i);
        r->flags = 0;
        r->tdsType = *cf->datatype;
        int fixed = tdsFixedTypeLength(r->tdsType);
        r->wireLength = cf->length != nullptr ? (tdsFormatClass(r->tdsType) == TDS_FMT_TEXT ||
                                                         tdsFormatClass(r->tdsType) == TDS_FMT_LONG
                                                     ? tdsGetInt4(cf->length)
                                                     : *cf->length)
                                              : static_cast<uint32_t>(fixed);
        r->userType = cf->userType != nullptr ? tdsGetInt4(cf->userType) : 0;
        r->codePage = codePage;
        const uint8_t* name = nullptr;
        uint32_t nameLength = 0;
        if (TDSALTNameToken* names = format->altName()) {
            uint8_t n = 0;
            name = names->name(i, &n);
            nameLength = n;
        }
        if (setNames(r, nullptr, 0, name, nameLength, codePage, &converterCache) != VO_OK)
            return VO_FAIL;
        r->nullable = SQL_NULLABLE;
        SybColumnType t;
        if (sybMapTdsType(r->tdsType, r->userType, r->wireLength, cf->precision != nullptr ? *cf->precision : 0,
                          cf->scale != nullptr ? *cf->scale : 0, true, cx, &t)) {
            if (applyColumnType(this, r, t, settings.reportUnknownForUpdatable) != VO_OK)
                return VO_FAIL;
        }
        if (!tdsIsTextPointerType(r->tdsType) && r->allocateEagerBuffer(r->wireLength) != VO_OK)
            return VO_FAIL;
    }
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}

VoStatus SybStatement::describeResult()
{
    if ((flags & FLAG_DESCRIBED) != 0)
        return VO_OK;
    // A prepared statement whose prepare described its first result and
    // whose description went since (closed after a later result) is
    // described by the row format that prepare read.
    if (preparedFormat != nullptr && textOrigin == BASE_TEXT_PREPARE && state == BASE_STMT_PREPARED &&
        (flags & (FLAG_ASYNC | SYB_STMT_ASYNC_RUNNING)) == 0)
        return describeColumnsFrom(preparedFormat);
    // A text executed directly whose results are over (read to their end
    // or closed) is no prepared statement: it has no columns, and it is
    // not run again to describe them.
    if (state == BASE_STMT_ALLOCATED && textOrigin != BASE_TEXT_PREPARE && textOrigin != BASE_TEXT_CATALOG &&
        (flags & (FLAG_ASYNC | SYB_STMT_ASYNC_RUNNING)) == 0) {
        markNoColumns();
        return VO_OK;
    }
    // At prepare time the text is the copy the prepare hook kept.
    uint32_t n = 0;
    const char16_t* t = describeText;
    if (t != nullptr)
        n = static_cast<uint32_t>(std::char_traits<char16_t>::length(t));
    else
        t = statementText(&n);
    BaseSqlStringW text(t != nullptr ? t : u"", static_cast<int32_t>(n));
    uint32_t type = text.classifyStatement();
    uint16_t markers = parameterCount;
    if (type == BASE_SQL_SELECT && markers == 0) {
        // Without parameters the query runs now; the execution that follows
        // takes its results as they stand, and the records the run posted
        // (an error of its first statement, demoted before the result that
        // follows it) are the execution's, not the describe's.
        VoErrorList* list = VoErrorList::current();
        const uint32_t before = list != nullptr ? list->count() : 0;
        if (driverExecute() != VO_OK) {
            forgetDescribedRun();
            discardReply();
            return VO_FAIL;
        }
        if ((flags & SYB_STMT_ASYNC_RUNNING) == 0) {
            sybFlags |= SF_FMTONLY;
            keepDescribedRecords(list, before);
        }
        return VO_OK;
    }
    if (type == BASE_SQL_SELECT) {
        // The no-rows form of the query describes its columns.
        VoStringW noRows;
        if (text.makeNoRowsQuery(noRows) != VO_OK)
            return VO_FAIL;
        // A SELECT INTO (or an assignment) gives the client a count, no
        // columns: run, even without rows, it would make its table.
        BaseSqlStringW asked(noRows.text(), static_cast<int32_t>(noRows.length()));
        if (asked.selectGivesNoRows()) {
            markNoColumns();
            return hasErrors() != 0 ? VO_FAIL : VO_OK;
        }
        // A request of its own: it waits for no other statement's reply (a
        // session of its own under autocommit, else refused). It carries
        // none of the statement's parameters (an execution's count of them
        // stays on the command).
        if (checkConnectionBusy() != VO_OK || ensureCommand() != VO_OK)
            return VO_FAIL;
        command->parameterCount = 0;
        SybConnection* c = sybConnection();
        std::size_t bytes = 0;
        char* narrow = c->toServerText(noRows.text(), noRows.length(), &bytes);
        if (narrow == nullptr)
            return VO_FAIL;
        SybTDSClientAPI* s = session();
        int rc = s->tdsCommand(command, narrow, static_cast<uint32_t>(bytes), 33, 0, 1);
        VoStatus st = VO_OK;
        if (rc != TDS_END && rc != TDS_ROW && rc != TDS_MORE_RESULTS)
            st = VO_FAIL;
        if (st == VO_OK && describeColumns() != VO_OK)
            st = VO_FAIL;
        discardReply();
        ramFree(narrow);
        command->reset();
        deleteCommand();
        if (st != VO_OK)
            return VO_FAIL;
        return hasErrors() != 0 ? VO_FAIL : VO_OK;
    }
    markNoColumns();
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}

int32_t SybStatement::resultColumnCodePage(const BaseRecord* record)
{
    const auto* r = dynamic_cast<const SybIRDRecord*>(record);
    return r != nullptr && r->codePage != 0 ? r->codePage : BaseStatement::resultColumnCodePage(record);
}
