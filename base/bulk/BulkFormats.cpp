// Bulk column types, the configuration file reader and the bulk log lines.
#include "base/bulk/BulkFormats.h"

#include "base/diag/BaseError.h"
#include "vo/VoError.h"
#include "vo/charset/VoCodePage.h"
#include "vo/file/VoFile.h"
#include "vo/xml/VoXml.h"

#include <cstdio>
#include <cstring>

namespace {

// The type names and codes, one row each; the writer writes the first row
// of a code. Codes the writer maps onto another row are in kWriterAliases.
constexpr BulkTypeRow kTypes[] = {
    {"CHAR", 1, BulkGroup::Character},
    {"VARCHAR", 12, BulkGroup::Character},
    {"LONGVARCHAR", -1, BulkGroup::LongCharacter},
    {"UNICODE_CHAR", -8, BulkGroup::Character},
    {"UNICODE_VARCHAR", -9, BulkGroup::Character},
    {"UNICODE_LONGVARCHAR", -10, BulkGroup::LongCharacter},
    {"XML_TEXT", 133, BulkGroup::LongCharacter},
    {"BINARY", -2, BulkGroup::ByteString},
    {"VARBINARY", -3, BulkGroup::ByteString},
    {"LONGVARBINARY", -4, BulkGroup::LongByteString},
    {"XML_BINARY", 132, BulkGroup::LongByteString},
    {"BIT", -7, BulkGroup::Other},
    {"TINYINT", -26, BulkGroup::Other},
    {"UNSIGNED_TINYINT", -28, BulkGroup::Other},
    {"SMALLINT", -15, BulkGroup::Other},
    {"UNSIGNED_SMALLINT", -17, BulkGroup::Other},
    {"INTEGER", -16, BulkGroup::Other},
    {"UNSIGNED_INTEGER", -18, BulkGroup::Other},
    {"BIGINT", -25, BulkGroup::Other},
    {"UNSIGNED_BIGINT", -27, BulkGroup::Other},
    {"DECIMAL", 3, BulkGroup::Decimal},
    {"SINGLE_PRECISION", 7, BulkGroup::Other},
    {"DOUBLE_PRECISION", 8, BulkGroup::Other},
    {"DECFLOAT_16", 129, BulkGroup::Other},
    {"DECFLOAT_34", 130, BulkGroup::Other},
    {"GUID", -11, BulkGroup::Other},
    {"DATE", 9, BulkGroup::Other},
    {"TIME", 10, BulkGroup::Fraction},
    {"DATETIME", 11, BulkGroup::Fraction},
    {"DATETIME_WITH_TZ", 131, BulkGroup::Fraction},
    {"INTERVAL_YEAR", 101, BulkGroup::Other},
    {"INTERVAL_MONTH", 102, BulkGroup::Other},
    {"INTERVAL_DAY", 103, BulkGroup::Other},
    {"INTERVAL_HOUR", 104, BulkGroup::Other},
    {"INTERVAL_MINUTE", 105, BulkGroup::Other},
    {"INTERVAL_SECOND", 106, BulkGroup::Fraction},
    {"INTERVAL_YEAR_TO_MONTH", 107, BulkGroup::Other},
    {"INTERVAL_DAY_TO_HOUR", 108, BulkGroup::Other},
    {"INTERVAL_DAY_TO_MINUTE", 109, BulkGroup::Other},
    {"INTERVAL_DAY_TO_SECOND", 110, BulkGroup::Fraction},
    {"INTERVAL_HOUR_TO_MINUTE", 111, BulkGroup::Other},
    {"INTERVAL_HOUR_TO_SECOND", 112, BulkGroup::Fraction},
    {"INTERVAL_MINUTE_TO_SECOND", 113, BulkGroup::Fraction},
};

// Codes the writer writes under another type's name.
constexpr struct {
    // A code that callers may pass; it is replaced by writtenAs before the type table is searched.
    // No target in this list is itself a source code, so one pass over the rows is enough and
    // their order does not matter. A new row must keep that property.
    int32_t code;
    int32_t writtenAs;
} kWriterAliases[] = {{-28, -26}, {-17, -15}, {-18, -16}, {-27, -25}, {2, 3}, {6, 7}, {91, 9}, {92, 10}, {93, 11}};

// Stands in for the file name in messages when the configuration comes from memory.
const char16_t* kFile = u"file";

// Copies a counted run of characters into a terminated string, which the message parameters need.
// A null pointer gives an empty string, whatever the length.
std::u16string ownText(const char16_t* text, uint32_t length)
{
    return text != nullptr ? std::u16string(text, length) : std::u16string();
}

// Posts the structure error with a source position and returns VO_FAIL, so a caller can end with
// it in one statement. Callers that carry on with the next attribute or column ignore the result
// and count the fault themselves.
VoStatus structureFault(uint32_t position)
{
    basePostError(60, BULK_MSG_CONFIG_STRUCTURE)->addParamUnsigned(position);
    return VO_FAIL;
}

// The match is exact: case counts, and an attribute with a namespace prefix never matches. Lengths
// are compared first, so the character comparison stays inside both strings.
bool attributeIs(const VoXmlAttribute* a, const char16_t* name)
{
    std::size_t n = std::char_traits<char16_t>::length(name);
    return a->prefix() == nullptr && a->nameLength() == n &&
           std::char_traits<char16_t>::compare(a->name(), name, n) == 0;
}

// A decimal number of the attribute; false when it is none.
bool readNumber(const VoXmlAttribute* a, bool isSigned, int64_t* out)
{
    const char16_t* v = a->value();
    uint32_t n = a->valueLength();
    uint32_t i = 0;
    bool negative = false;
    // A sign is accepted for signed numbers alone; for the others it fails the digit test below.
    if (isSigned && i < n && (v[i] == u'-' || v[i] == u'+'))
        negative = v[i++] == u'-';
    // Catches an empty value as well as a lone sign.
    if (i == n)
        return false;
    int64_t value = 0;
    for (; i < n; ++i) {
        if (v[i] < u'0' || v[i] > u'9')
            return false;
        value = value * 10 + (v[i] - u'0');
        // Testing after each digit keeps the value small enough that the next multiplication by
        // ten cannot overflow 64 bits, however long the input is. The signed limit is one above
        // the largest positive value so that -2147483648 can pass.
        if (value > (isSigned ? 2147483648LL : 4294967295LL))
            return false;
    }
    value = negative ? -value : value;
    // Rejects a positive 2147483648, which the limit in the loop let through. *out is written
    // after this last test, so a failed call leaves it untouched.
    if (isSigned && value > 2147483647LL)
        return false;
    *out = value;
    return true;
}

// Bits of the attributes a column was given.
enum : uint32_t {
    // Length and precision have separate bits although both fill col.length, so the group checks
    // can tell which of the two was given.
    A_TYPE = 1, A_LENGTH = 2, A_PRECISION = 4, A_SCALE = 8, A_SOURCE = 16, A_SIDE = 32, A_NULLABLE = 64,
};

// Reads one column element; its faults are posted and counted in *faults.
void readColumn(VoXmlNode* element, uint32_t ordinal, int32_t tableCodePage, BulkColumnRecord& col,
                uint32_t* faults)
{
    col.ordinal = ordinal;
    col.name = ownText(element->text(), element->textLength());
    // Points into col.name, which must therefore stay unchanged until this function returns.
    const char16_t* name = col.name.c_str();
    uint32_t seen = 0;
    uint32_t cursor = 0;
    for (VoXmlAttribute* a = element->firstAttribute(&cursor); a != nullptr; a = element->nextAttribute(&cursor)) {
        std::u16string value = ownText(a->value(), a->valueLength());
        // Sets the bit on first use, before the value is checked. An attribute with a bad value
        // thus still counts as given and is not reported as missing as well. A repeat is posted
        // and counted, and the first value stays.
        auto twice = [&](uint32_t bit, const char16_t* label) {
            if ((seen & bit) == 0) {
                seen |= bit;
                return false;
            }
            basePostError(60, BULK_MSG_CONFIG_TWICE)->addParamW(label)->addParamW(name);
            ++*faults;
            return true;
        };
        if (attributeIs(a, u"datatype")) {
            if (twice(A_TYPE, u"datatype"))
                continue;
            // The shortest name in the table is BIT, so a value under three characters cannot
            // match and the lookup is skipped.
            const BulkTypeRow* row = a->valueLength() >= 3 ? bulkTypeByName(a->value(), a->valueLength()) : nullptr;
            if (row == nullptr) {
                basePostError(60, BULK_MSG_CONFIG_TYPE)->addParamW(value.c_str())->addParamW(name);
                ++*faults;
                continue;
            }
            col.typeCode = row->code;
            col.group = row->group;
        } else if (attributeIs(a, u"length") || attributeIs(a, u"precision")) {
            bool isLength = attributeIs(a, u"length");
            uint32_t bit = isLength ? A_LENGTH : A_PRECISION;
            uint32_t other = isLength ? A_PRECISION : A_LENGTH;
            if (twice(bit, isLength ? u"length" : u"precision"))
                continue;
            // Both attributes would land in col.length, so the second one is refused, whichever
            // order they come in.
            if ((seen & other) != 0) {
                basePostError(60, BULK_MSG_CONFIG_LENGTH_PRECISION)
                    ->addParamW(isLength ? u"length" : u"precision")
                    ->addParamW(isLength ? u"precision" : u"length")
                    ->addParamW(name);
                ++*faults;
                continue;
            }
            // Read as unsigned with a ceiling of 4294967295, so the cast to 32 bits below loses
            // nothing.
            int64_t n = 0;
            if (!readNumber(a, false, &n)) {
                structureFault(a->sourceOffset());
                ++*faults;
                continue;
            }
            col.length = static_cast<uint32_t>(n);
        } else if (attributeIs(a, u"scale")) {
            if (twice(A_SCALE, u"scale"))
                continue;
            // Signed, so a negative scale is accepted here as long as it fits 32 bits.
            int64_t n = 0;
            if (!readNumber(a, true, &n)) {
                structureFault(a->sourceOffset());
                ++*faults;
                continue;
            }
            col.scale = static_cast<int32_t>(n);
        } else if (attributeIs(a, u"sourcecodepage") || attributeIs(a, u"externalfilecodepage")) {
            bool source = attributeIs(a, u"sourcecodepage");
            if (twice(source ? A_SOURCE : A_SIDE, source ? u"sourcecodepage" : u"externalfilecodepage"))
                continue;
            // The record is filled after this lookup succeeds, so an unknown name leaves both the
            // code page and its text as they were.
            int32_t cp = bulkCodePageFromName(a->value(), a->valueLength());
            if (cp == VO_CP_UNKNOWN) {
                basePostError(60, BULK_MSG_CONFIG_CODEPAGE)->addParamW(value.c_str())->addParamW(name);
                ++*faults;
                continue;
            }
            (source ? col.sourceCodePageText : col.sideCodePageText) = value;
            (source ? col.sourceCodePage : col.sideCodePage) = cp;
        } else if (attributeIs(a, u"nullable")) {
            if (twice(A_NULLABLE, u"nullable"))
                continue;
            // Lower-case true and false are the two accepted spellings; 1, 0 or TRUE count as a
            // fault.
            if (value == u"true") {
                col.nullable = 1;
            } else if (value == u"false") {
                col.nullable = 0;
            } else {
                basePostError(60, BULK_MSG_CONFIG_NULLABLE)
                    ->addParamW(value.c_str())
                    ->addParamW(u"nullable")
                    ->addParamW(name);
                ++*faults;
            }
        } else {
            // An unknown attribute, or a known name with a prefix, gives a warning and does not
            // fail the read.
            std::u16string attribute = ownText(a->name(), a->nameLength());
            basePostWarning(2, BULK_MSG_CONFIG_IGNORED)->addParamW(attribute.c_str())->addParamW(name);
        }
    }
    // Without a datatype there is no group to check the other attributes against, so the function
    // ends here, and the default for the side code page is not applied either.
    if ((seen & A_TYPE) == 0) {
        if (col.typeCode == 0) {
            basePostError(60, BULK_MSG_CONFIG_MISSING)->addParamW(u"datatype")->addParamW(name);
            ++*faults;
        }
        return;
    }
    // What the group takes; what it does not is dropped with a warning.
    auto drop = [&](uint32_t bit, const char16_t* label) {
        // Nothing is said about an attribute that was not given. For one that was, the stored
        // value is reset along with its bit, so the record ends up as if the attribute had been
        // left out.
        if ((seen & bit) == 0)
            return;
        basePostWarning(2, BULK_MSG_CONFIG_IGNORED)->addParamW(label)->addParamW(name);
        seen &= ~bit;
        switch (bit) {
        case A_LENGTH: case A_PRECISION: col.length = 0; break;
        case A_SCALE: col.scale = 0; break;
        case A_SOURCE: col.sourceCodePage = 0; col.sourceCodePageText.clear(); break;
        case A_SIDE: col.sideCodePage = 0; col.sideCodePageText.clear(); break;
        default: break;
        }
    };
    // Posts and counts a missing attribute but does not stop, so a column lacking both precision
    // and scale gets two messages.
    auto require = [&](bool present, const char16_t* label) {
        if (!present) {
            basePostError(60, BULK_MSG_CONFIG_MISSING)->addParamW(label)->addParamW(name);
            ++*faults;
        }
    };
    switch (col.group) {
    case BulkGroup::Character:
    case BulkGroup::ByteString:
        // A precision fills the length field, yet the length is still missing.
        require((seen & A_LENGTH) != 0, u"length");
        drop(A_SCALE, u"scale");
        break;
    case BulkGroup::LongCharacter:
    case BulkGroup::LongByteString:
        // Length and precision share one field, but at most one was accepted, so clearing it for
        // either bit loses nothing that is needed.
        drop(A_LENGTH, u"length");
        drop(A_PRECISION, u"precision");
        drop(A_SCALE, u"scale");
        break;
    case BulkGroup::Decimal:
        // For a decimal the precision is kept in col.length: precision 9 with scale 2 gives length
        // 9 and scale 2. A length given instead does not satisfy this check.
        require((seen & A_PRECISION) != 0, u"precision");
        require((seen & A_SCALE) != 0, u"scale");
        drop(A_SOURCE, u"sourcecodepage");
        drop(A_SIDE, u"externalfilecodepage");
        break;
    case BulkGroup::Fraction:
        drop(A_LENGTH, u"length");
        drop(A_PRECISION, u"precision");
        // Scale is the one attribute of these that the group keeps, and it must be given.
        require((seen & A_SCALE) != 0, u"scale");
        drop(A_SOURCE, u"sourcecodepage");
        drop(A_SIDE, u"externalfilecodepage");
        break;
    case BulkGroup::Other:
        drop(A_LENGTH, u"length");
        drop(A_PRECISION, u"precision");
        drop(A_SCALE, u"scale");
        drop(A_SOURCE, u"sourcecodepage");
        drop(A_SIDE, u"externalfilecodepage");
        break;
    }
    // Without a code page of its own for the side file, a character column takes its source code
    // page, or else the table's. The table value has already been through the UTF-16 mapping in
    // readDocument, so a big-endian table arrives here as VO_CP_UTF16LE.
    if ((col.group == BulkGroup::Character || col.group == BulkGroup::LongCharacter) && (seen & A_SIDE) == 0)
        col.sideCodePage = col.sourceCodePage != 0 ? col.sourceCodePage : tableCodePage;
}

// The file's own faults name it: fileName, or "file" for a document given
// as text.
VoStatus readDocument(VoXmlDocument& document, BulkConfiguration& out, const char16_t* fileName)
{
    // The result is filled in as the document is read, so after a failure it may hold some
    // columns; use it only when the status is VO_OK.
    out.columns.clear();
    out.codePage = 0;
    out.swapBytes = false;
    VoXmlNode* root = document.root();
    if (root == nullptr)
        return structureFault(0);
    if (root->nameLength() != 5 || std::char_traits<char16_t>::compare(root->name(), u"table", 5) != 0)
        return structureFault(root->sourceOffset());
    bool haveCodePage = false;
    uint32_t cursor = 0;
    for (VoXmlAttribute* a = root->firstAttribute(&cursor); a != nullptr; a = root->nextAttribute(&cursor)) {
        // Other attributes of the table element are passed over without a warning, unlike those of
        // a column.
        if (!attributeIs(a, u"codepage"))
            continue;
        if (haveCodePage) {
            basePostError(60, BULK_MSG_CONFIG_TWICE)->addParamW(u"codepage")->addParamW(fileName);
            return VO_FAIL;
        }
        haveCodePage = true;
        out.codePageText = ownText(a->value(), a->valueLength());
        out.codePage = bulkCodePageFromName(a->value(), a->valueLength());
        if (out.codePage == VO_CP_UNKNOWN) {
            basePostError(60, BULK_MSG_CONFIG_CODEPAGE)->addParamW(out.codePageText.c_str())->addParamW(fileName);
            return VO_FAIL;
        }
    }
    // The code page is mandatory because columns fall back on it.
    if (!haveCodePage)
        return structureFault(root->sourceOffset());
    // Both UTF-16 variants are stored as little-endian, and swapBytes alone records that the data
    // is big-endian. Plain UTF-16 is taken as little-endian with no swap. codePageText keeps the
    // spelling from the document.
    if (out.codePage == VO_CP_UTF16BE) {
        out.codePage = VO_CP_UTF16LE;
        out.swapBytes = true;
    } else if (out.codePage == VO_CP_UTF16) {
        out.codePage = VO_CP_UTF16LE;
    }
    cursor = 0;
    VoXmlNode* row = root->firstChild(&cursor);
    // The table must hold exactly one child, named row in lower case. The fault points at that
    // child if there is one, otherwise at the table.
    if (root->childCount() != 1 || row == nullptr || row->nameLength() != 3 ||
        std::char_traits<char16_t>::compare(row->name(), u"row", 3) != 0)
        return structureFault(row != nullptr ? row->sourceOffset() : root->sourceOffset());
    if (row->childCount() == 0)
        return structureFault(row->sourceOffset());
    uint32_t faults = 0;
    try {
        // Sized once before the loop, one record per child, so the references taken below stay
        // valid. Running out of memory becomes a posted error and a failed status instead of an
        // exception.
        out.columns.resize(row->childCount());
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    cursor = 0;
    uint32_t ordinal = 0;
    for (VoXmlNode* element = row->firstChild(&cursor); element != nullptr; element = row->nextChild(&cursor)) {
        BulkColumnRecord& col = out.columns[ordinal];
        // Ordinals count from 1 while the vector counts from 0: columns[0] gets ordinal 1. The
        // increment comes before the name check, so a nameless column still uses up its position.
        ++ordinal;
        if (element->text() == nullptr || element->textLength() == 0) {
            // The element's text is the column name, so an empty one is a fault. The loop goes on,
            // and a single read reports the faults of all columns.
            structureFault(element->sourceOffset());
            ++faults;
            continue;
        }
        readColumn(element, ordinal, out.codePage, col, &faults);
    }
    return faults == 0 ? VO_OK : VO_FAIL;
}

void writeText(uint32_t file, const char* text, std::size_t n, VoStatus* st)
{
    // The status is sticky: after one failed write, later calls with the same status do nothing. A
    // run of calls can therefore be checked once at the end. Writing goes on from the current file
    // position.
    if (*st == VO_OK && n != 0 && bosWriteFile(file, BOS_CURRENT, BOS_CURRENT, text, static_cast<uint32_t>(n)) != VO_OK)
        *st = VO_FAIL;
}

} // namespace

// Each character may match in either case independently, so IaNa matches too. No terminator is
// looked for; the caller must make sure that all three strings have n characters.
int matchesEitherCase(const char* text, const char* upper, const char* lower, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] != upper[i] && text[i] != lower[i])
            return 0;
    return 1;
}

// Ignores case for the letters A to Z, while digits and underscores must match exactly. The result
// points into the constant table, so it stays valid and must not be freed; null means an unknown
// name.
const BulkTypeRow* bulkTypeByName(const char16_t* name, std::size_t length)
{
    for (const BulkTypeRow& row : kTypes) {
        std::size_t n = std::strlen(row.name);
        if (n != length)
            continue;
        std::size_t i = 0;
        for (; i < n; ++i) {
            char16_t upper = static_cast<char16_t>(row.name[i]);
            // Adding 32 turns an ASCII capital into its small letter, such as C (67) into c (99).
            char16_t lower = upper >= u'A' && upper <= u'Z' ? static_cast<char16_t>(upper + 32) : upper;
            if (name[i] != upper && name[i] != lower)
                break;
        }
        if (i == n)
            return &row;
    }
    return nullptr;
}

// Not the exact reverse of the lookup by name: UNSIGNED_TINYINT reads as -28, but -28 maps to -26
// here and gives the TINYINT row. Code 2 has no row of its own and gives DECIMAL through its
// alias. Null means the code is unknown.
const BulkTypeRow* bulkTypeByCode(int32_t code)
{
    for (const auto& alias : kWriterAliases)
        if (alias.code == code)
            code = alias.writtenAs;
    for (const BulkTypeRow& row : kTypes)
        if (row.code == code)
            return &row;
    return nullptr;
}

int32_t bulkCodePageFromName(const char16_t* name, std::size_t length)
{
    char narrow[64];
    // One byte is kept for the terminator, so names of up to 63 characters fit.
    if (name == nullptr || length == 0 || length >= sizeof narrow)
        return VO_CP_UNKNOWN;
    for (std::size_t i = 0; i < length; ++i) {
        // Limiting the name to ASCII makes the narrowing cast exact, and refusing zero keeps the
        // narrow string from ending early.
        if (name[i] == 0 || name[i] > 0x7E)
            return VO_CP_UNKNOWN;
        narrow[i] = static_cast<char>(name[i]);
    }
    narrow[length] = 0;
    // The export names a code page without a character-set name by its number.
    if (length > 4 && matchesEitherCase(narrow, "IANA", "iana", 4)) {
        int64_t n = 0;
        for (std::size_t i = 4; i < length; ++i) {
            // The test comes before the multiplication, so n stays at or below 2147483649; the
            // range check after the loop rejects what is still too large for 32 bits.
            if (narrow[i] < '0' || narrow[i] > '9' || n > 2147483647 / 10)
                return VO_CP_UNKNOWN;
            n = n * 10 + (narrow[i] - '0');
        }
        // Zero is refused, so IANA0 is unknown while iana37 gives 37.
        return n > 0 && n <= 2147483647 ? static_cast<int32_t>(n) : VO_CP_UNKNOWN;
    }
    return voCodePageFromName(narrow);
}

// Replaces a .csv ending, in any case, with .xml and appends .xml to other names: data.CSV gives
// data.xml, data.txt gives data.txt.xml. A name that is just .csv has nothing before the ending
// and becomes .csv.xml.
std::u16string bulkDefaultConfigName(const char16_t* dataFile)
{
    std::u16string name = dataFile != nullptr ? dataFile : u"";
    std::size_t n = name.size();
    if (n > 4 && name[n - 4] == u'.' && (name[n - 3] | 0x20) == u'c' && (name[n - 2] | 0x20) == u's' &&
        (name[n - 1] | 0x20) == u'v')
        name.resize(n - 4);
    return name + u".xml";
}

VoStatus bulkReadConfiguration(const char16_t* fileName, BulkConfiguration& out)
{
    // Opened first, so a missing file fails with the file layer's error.
    std::u16string name = fileName != nullptr ? fileName : u"";
    uint32_t handle = 0;
    if (bosOpenFileW(name.data(), 0, &handle) != VO_OK)
        return VO_FAIL;
    // The handle served only to test that the file opens; the parser is given the name, not the
    // handle.
    bosCloseFile(handle);
    VoXmlDocument document;
    if (document.parseFile(name.c_str()) != VO_OK)
        return VO_FAIL;
    return readDocument(document, out, name.c_str());
}

// Takes the same path as the file reader once parsed, so both apply the same rules; only the name
// in the messages differs.
VoStatus bulkReadConfigurationText(const char* text, std::size_t length, BulkConfiguration& out)
{
    VoXmlDocument document;
    if (document.parseText(text, length) != VO_OK)
        return VO_FAIL;
    return readDocument(document, out, kFile);
}

// The buffer must have room for 80 bytes. The text and its length, without the terminator, are
// handed back even when logFile is 0; the status then stays VO_OK because nothing is written.
VoStatus writeBulkLogHeader(uint32_t logFile, char* buffer, uint32_t* length, int isLoad)
{
    uint16_t t[7];
    bosGetLocalTime(t);
    // The time array holds day, month and year in that order, so the indexes run backwards to
    // print year-month-day.
    int n = std::snprintf(buffer, 80, "/*-----%s Started: %04u-%02u-%02u %02u:%02u:%02u------------------------------*/\r\n",
                          isLoad != 0 ? "Load" : "Export", t[2], t[1], t[0], t[3], t[4], t[5]);
    *length = n > 0 ? static_cast<uint32_t>(n) : 0;
    VoStatus st = VO_OK;
    if (logFile != 0)
        writeText(logFile, buffer, *length, &st);
    return st;
}

// Logs the list from firstIndex on, so a caller can skip entries it has already logged. Nothing is
// returned: a failed write does not reach the caller.
void writeBulkRowErrors(uint32_t logFile, uint32_t firstIndex, VoErrorList* list)
{
    if (logFile == 0 || list == nullptr)
        return;
    VoStatus st = VO_OK;
    // The out-of-memory condition is kept apart from the numbered elements, so it is written first
    // and regardless of firstIndex. A fixed text is used if there is no error object for it.
    if (list->outOfMemoryPending()) {
        VoError* oom = list->outOfMemoryError();
        const char* text = oom != nullptr ? oom->getText() : "Out Of Memory";
        writeText(logFile, "*!*!*", 5, &st);
        writeText(logFile, text, std::strlen(text), &st);
        writeText(logFile, "\r\n", 2, &st);
    }
    char line[96];
    for (uint32_t i = firstIndex; i < list->count(); ++i) {
        VoError* e = list->element(i);
        if (e == nullptr)
            continue;
        // The prefix needs at most 48 characters even with the longest numbers, so it fits the
        // line. The message text is written separately and can have any length.
        int n = std::snprintf(line, sizeof line, "Row: %d; column: %d; %s: ", e->row(), e->column(),
                              e->isWarning() ? "warning" : "error");
        // Reset for each entry, so a failed write cuts short one line but does not silence the
        // entries after it.
        st = VO_OK;
        writeText(logFile, line, static_cast<std::size_t>(n), &st);
        const char* text = e->getText();
        writeText(logFile, text, std::strlen(text), &st);
        writeText(logFile, "\r\n", 2, &st);
    }
}

// Failed rows are not counted separately but are the difference: 100 read and 97 done gives 3.
// Without a log file there is nothing to do, and that counts as success.
VoStatus writeBulkLogTotals(uint32_t logFile, int64_t rowsRead, int64_t rowsDone, int isLoad)
{
    if (logFile == 0)
        return VO_OK;
    // Lines up the numbers at tab stops of eight. The loaded label has 22 characters, so one tab
    // takes all three lines to column 24. The exported label has 24 and its tab leads to 32, so
    // the shorter labels need two.
    const char* tab = isLoad != 0 ? "\t" : "\t\t";
    char text[256];
    int n = std::snprintf(text, sizeof text,
                          "\r\nNumber of rows read:%s%lld\r\n\r\nNumber of rows %sed:\t%lld\r\n\r\n"
                          "Number of failed rows:%s%lld\r\n",
                          tab, static_cast<long long>(rowsRead), isLoad != 0 ? "load" : "export",
                          static_cast<long long>(rowsDone), tab, static_cast<long long>(rowsRead - rowsDone));
    VoStatus st = VO_OK;
    writeText(logFile, text, static_cast<std::size_t>(n), &st);
    return st;
}

namespace {

bool plainNameChar(char16_t c, bool first)
{
    // These may stand anywhere in an unquoted name; any UTF-16 unit from 0x80 up is accepted
    // without further classification.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'#' || c == u'@' || c >= 0x80)
        return true;
    // Digits and the dollar sign are allowed after the first character, so t1 passes and 1t does
    // not.
    return !first && ((c >= u'0' && c <= u'9') || c == u'$');
}

} // namespace

// Accepts one to three parts separated by dots, each plain or in quotes or brackets. Each round of
// the loop consumes one part and then expects the end or a dot. For db..t, part one is db, part
// two is empty, and part three is t and reaches the end.
bool bulkIsValidTableName(const char16_t* name, uint32_t length)
{
    uint32_t i = 0, parts = 0;
    if (name == nullptr || length == 0)
        return false;
    for (;;) {
        ++parts;
        if (i < length && (name[i] == u'"' || name[i] == u'[')) {
            // A part opened by a bracket ends at the closing bracket and one opened by a quote at
            // the next quote, so dots and spaces may stand inside.
            char16_t close = name[i] == u'"' ? u'"' : u']';
            uint32_t start = ++i;
            while (i < length && name[i] != close && name[i] >= 0x20)
                ++i;
            // Refuses a part that is never closed and one with nothing between its marks.
            if (i >= length || i == start)
                return false;
            ++i;
        } else if (i < length && plainNameChar(name[i], true)) {
            while (i < length && plainNameChar(name[i], false))
                ++i;
        } else if (!(parts == 2 && i < length && name[i] == u'.')) {
            // Only the middle part (the owner) may be empty: db..table.
            return false;
        }
        if (i == length)
            return parts <= 3 && name[length - 1] != u'.';
        // Anything but a dot after a part is refused, which includes text right after a closing
        // mark. A dot after the third part would start a fourth.
        if (name[i] != u'.' || parts == 3)
            return false;
        ++i;
    }
}

