// Conversions between UTF-16 and code pages over the Unicode library's
// converters, their diagnostics, and the converter context VoCharConv.
#include "vo/charset/VoCharConv.h"

#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace {

// SQLSTATE ids (resource strings) of the conversion diagnostics.
constexpr uint16_t kStateTruncated = 4;   // 01004
constexpr uint16_t kStateChanged = 2;     // 01000
constexpr uint16_t kStateGeneral = 60;    // HY000

// Message posted when the substitution callback cannot be installed.
constexpr uint16_t kMsgGeneral = 4;

// Units swapped through the stack at a time for a byte-swapped source.
constexpr std::size_t kScratchUnits = 256;

// The library takes lengths as int32_t. A count above INT32_MAX is cut to it, so a huge target is
// simply used in part instead of turning into a negative length.
inline int32_t clampToInt32(std::size_t n)
{
    return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// Converts source into [*target, limit), flushing after the last unit. A
// swapped source is swapped chunk by chunk into scratch space, so the
// caller's buffer stays as it is. *consumed counts the source units taken.
void fromUnicodeStream(UConverter* converter, char** target, const char* limit,
                       const char16_t* source, std::size_t units, bool swapped,
                       std::size_t* consumed, UErrorCode* err)
{
    if (!swapped) {
        // An unswapped source goes through in one call with flush set. The library moves s
        // forward, so the distance from source is the number of units taken, also when the target
        // fills early.
        const UChar* s = source;
        ucnv_fromUnicode(converter, target, limit, &s, source + units, nullptr, true, err);
        *consumed = static_cast<std::size_t>(s - source);
        return;
    }
    char16_t scratch[kScratchUnits];
    std::size_t done = 0;
    for (;;) {
        // A source of 600 units runs as 256, 256 and 88. An empty source still makes one call with
        // n = 0, which flushes the converter.
        std::size_t n = std::min(units - done, kScratchUnits);
        tzwSwapBytes(scratch, source + done, n);
        const UChar* s = scratch;
        // Flush is set only for the final chunk. A surrogate pair split across a chunk border is
        // then held in the converter and joined with the next chunk, where an early flush would
        // report the first half as malformed.
        bool last = done + n == units;
        ucnv_fromUnicode(converter, target, limit, &s, scratch + n, nullptr, last, err);
        // On overflow s may stop inside the chunk, so done advances by what was taken and not by
        // n. Bytes of a character already taken but not fitting stay inside the converter, and a
        // following call without a reset delivers them first.
        done += static_cast<std::size_t>(s - scratch);
        if (U_FAILURE(*err) || last)
            break;
    }
    *consumed = done;
}

} // namespace

// ---------------------------------------------------------------------------
// Callback and diagnostics

extern "C" void voFromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args,
                                      const UChar* units, int32_t length, UChar32 codePoint,
                                      UConverterCallbackReason reason, UErrorCode* err)
{
    // The library hands the context back as const, but substituted is written here, so the const
    // has to come off.
    auto* ctx = static_cast<VoSubstitutionContext*>(const_cast<void*>(context));
    // Only unassigned, illegal and irregular input are conversion events;
    // reset, close and clone pass straight through.
    // A character the set's supplement writes is no substitution.
    if (reason == UCNV_UNASSIGNED && voSupplementWrite(args, codePoint, err))
        return;
    // This relies on the library's order of reasons: unassigned, illegal and irregular come first,
    // then reset, close and clone.
    if (reason <= UCNV_IRREGULAR) {
        if (ctx->mode == VO_CONV_MODE_ERROR)
            return;   // the error stands and ends the conversion
        // Ignore mode still calls the previous callback below, so the substitute is written all
        // the same. Only the flag stays clear, and afterFromUnicode then has no change to report.
        if (ctx->mode != VO_CONV_MODE_IGNORE)
            ctx->substituted = 1;
    }
    if (ctx->previous != nullptr)
        ctx->previous(ctx->previousContext, args, units, length, codePoint, reason, err);
}

// The converter keeps the address of context and calls back with it on conversion, reset and
// close, so context must outlive the converter. The callback that was in place before is stored in
// context, which is how voFromUnicodeCallback can pass events on to it.
UErrorCode voInstallSubstitution(UConverter* converter, VoSubstitutionContext* context)
{
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, voFromUnicodeCallback, context, &context->previous,
                          &context->previousContext, &err);
    return err;
}

// Codes without a case of their own split by sign: other warnings count as done, other errors as
// failed. An unassigned character left standing (U_INVALID_CHAR_FOUND) therefore gives
// VO_CONV_FAILED, while an illegal one gives VO_CONV_CHANGED.
VoConvStatus voStatusFromIcu(UErrorCode err)
{
    switch (err) {
    case U_ZERO_ERROR:
        return VO_CONV_DONE;
    // This code is only a warning to the library: the text filled the target to its last unit and
    // left no room for the terminating zero. It is ranked as truncation here, whereas
    // voPostIcuStatus lets it pass.
    case U_STRING_NOT_TERMINATED_WARNING:
    case U_BUFFER_OVERFLOW_ERROR:
        return VO_CONV_TRUNCATED;
    case U_ILLEGAL_CHAR_FOUND:
        return VO_CONV_CHANGED;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        return VO_CONV_DAMAGED;
    case U_FILE_ACCESS_ERROR:
        return VO_CONV_UNAVAILABLE;
    default:
        return U_FAILURE(err) ? VO_CONV_FAILED : VO_CONV_DONE;
    }
}

// Truncation and changed characters post a warning and still return VO_OK. A caller that must know
// about them has to look at the diagnostics, because the return value only tells of failures.
VoStatus voPostConversionStatus(VoConvStatus status)
{
    switch (status) {
    case VO_CONV_DONE:
        return VO_OK;
    case VO_CONV_TRUNCATED:
        voPostWarning(VO_MSG_CONV_TRUNCATED)->setSqlStateId(kStateTruncated);
        return VO_OK;
    case VO_CONV_CHANGED:
        voPostWarning(VO_MSG_CONV_CHANGED)->setSqlStateId(kStateChanged);
        return VO_OK;
    case VO_CONV_DAMAGED:
        voPostError(VO_MSG_CONV_DAMAGED)->setSqlStateId(kStateGeneral);
        return VO_FAIL;
    case VO_CONV_UNAVAILABLE:
        voPostError(VO_MSG_CONV_UNAVAILABLE)->setSqlStateId(kStateGeneral);
        return VO_FAIL;
    default:
        voPostError(VO_MSG_CONV_FAILED)->setSqlStateId(kStateGeneral);
        return VO_FAIL;
    }
}

// Warnings of the library (negative codes) are no failure and post nothing.
VoStatus voPostIcuStatus(UErrorCode err)
{
    if (U_SUCCESS(err))
        return VO_OK;
    switch (err) {
    case U_BUFFER_OVERFLOW_ERROR:
        return voPostConversionStatus(VO_CONV_TRUNCATED);
    case U_ILLEGAL_CHAR_FOUND:
        return voPostConversionStatus(VO_CONV_CHANGED);
    case U_FILE_ACCESS_ERROR:
        return voPostConversionStatus(VO_CONV_UNAVAILABLE);
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        return voPostConversionStatus(VO_CONV_DAMAGED);
    default:
        return voPostConversionStatus(VO_CONV_FAILED);
    }
}

// ---------------------------------------------------------------------------
// Opening converters

namespace {

// The error code is cleared first because library calls do nothing when handed a code that already
// holds a failure. That lets voOpenCodePageConverter try one name after another with the same err.
// A null name opens the library's default converter.
UConverter* openByName(const char* name, UErrorCode* err)
{
    *err = U_ZERO_ERROR;
    return ucnv_open(name, err);
}

// Characters of a set's published mapping that the library's table lacks:
// each is written and read as the set's bytes.
struct SupplementRow {
    // Must lie in the basic plane, since supplementToUnicode writes it as a single UTF-16 unit.
    UChar32 codePoint;
    uint8_t bytes[2];
    // Number of bytes in use, 1 or 2. The rest of the array is zero and is not compared or
    // written.
    uint8_t length;
};
struct Supplement {
    // Positive number of the set; voOpenCodePageConverter drops the sign before it searches here.
    int32_t codePage;
    const SupplementRow* rows;
    std::size_t count;
};

// roman8: no-break space, the modifier grave, the lira sign, the macron, the
// degree sign, micro and the em dash.
constexpr SupplementRow kRoman8[] = {
    {0x00A0, {0xA0}, 1}, {0x02CB, {0xA9}, 1}, {0x20A4, {0xAF}, 1}, {0x00AF, {0xB0}, 1},
    {0x00B0, {0xB3}, 1}, {0x00B5, {0xF3}, 1}, {0x2014, {0xF6}, 1},
};
// cp437: micro.
constexpr SupplementRow kCp437[] = {{0x00B5, {0xE6}, 1}};
// cp852: the not sign.
constexpr SupplementRow kCp852[] = {{0x00AC, {0xAA}, 1}};
// eucksc: the euro and the registered sign of the 1998 edition.
constexpr SupplementRow kEucKsc[] = {{0x20AC, {0xA2, 0xE6}, 2}, {0x00AE, {0xA2, 0xE7}, 2}};

// supplementNames keeps its names under the same indexes as these entries, and
// supplementOfConverter turns an index found there into an entry here.
constexpr Supplement kSupplements[] = {
    {2004, kRoman8, std::size(kRoman8)},
    {2011, kCp437, std::size(kCp437)},
    {2010, kCp852, std::size(kCp852)},
    {38, kEucKsc, std::size(kEucKsc)},
};

const Supplement* supplementOf(int32_t number)
{
    for (const Supplement& s : kSupplements)
        if (s.codePage == number)
            return &s;
    return nullptr;
}

// The library's names of the supplemented sets' converters, read once: a
// converter is told by its name, whatever callbacks and contexts it has.
const std::string* supplementNames()
{
    static std::string names[std::size(kSupplements)];
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kSupplements); ++i) {
            UErrorCode err = U_ZERO_ERROR;
            const char* name = voCodePageConverterName(kSupplements[i].codePage);
            UConverter* c = name != nullptr ? ucnv_open(name, &err) : nullptr;
            // The name is the library's own for the converter, which can differ from the alias
            // used to open it. It is copied into the string before the converter is closed.
            const char* internal = c != nullptr && U_SUCCESS(err) ? ucnv_getName(c, &err) : nullptr;
            if (internal != nullptr && U_SUCCESS(err))
                names[i] = internal;
            if (c != nullptr)
                ucnv_close(c);
        }
    });
    return names;
}

// Compares the converter's internal name with the stored ones and gives null for sets without a
// supplement. Both lookups below accept that null and then find nothing, so callers need no test
// of their own.
const Supplement* supplementOfConverter(const UConverter* converter)
{
    UErrorCode err = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter, &err);
    if (U_FAILURE(err) || name == nullptr)
        return nullptr;
    const std::string* names = supplementNames();
    // Empty names are skipped, as they stand for sets whose converter could not be opened.
    for (std::size_t i = 0; i < std::size(kSupplements); ++i)
        if (!names[i].empty() && names[i] == name)
            return &kSupplements[i];
    return nullptr;
}

const SupplementRow* supplementFor(const Supplement* s, UChar32 codePoint)
{
    for (std::size_t i = 0; s != nullptr && i < s->count; ++i)
        if (s->rows[i].codePoint == codePoint)
            return &s->rows[i];
    return nullptr;
}

const SupplementRow* supplementForBytes(const Supplement* s, const char* bytes, int32_t length)
{
    // Length is compared before the bytes, so a lone 0xA2 does not match a two-byte row. For
    // eucksc the pair 0xA2 0xE6 with length 2 finds the row of U+20AC.
    for (std::size_t i = 0; s != nullptr && i < s->count; ++i)
        if (s->rows[i].length == static_cast<uint8_t>(length) && std::memcmp(s->rows[i].bytes, bytes, s->rows[i].length) == 0)
            return &s->rows[i];
    return nullptr;
}

// Set by voOpenCodePageConverter on supplemented sets, so a converter used without
// voFromUnicodeCallback writes the extra characters too. Whatever the supplement lacks goes to the
// library's substitution.
extern "C" void supplementFromUnicode(const void*, UConverterFromUnicodeArgs* args, const UChar* units,
                                      int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                                      UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED && voSupplementWrite(args, codePoint, err))
        return;
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, codePoint, reason, err);
}

extern "C" void supplementToUnicode(const void*, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                                    UConverterCallbackReason reason, UErrorCode* err)
{
    // Both reasons are looked up, since bytes missing from the library's table can be reported as
    // unassigned or as illegal.
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL) {
        if (const SupplementRow* row = supplementForBytes(supplementOfConverter(args->converter), bytes, length)) {
            *err = U_ZERO_ERROR;
            const UChar unit = static_cast<UChar>(row->codePoint);
            // The error code had to be cleared above, because the write does nothing while the
            // failure that led to this callback still stands.
            ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
            return;
        }
    }
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, bytes, length, reason, err);
}

} // namespace

// True means the character was taken care of, even if the write itself overflowed; *err then holds
// the result of the write. On false *err is left alone, so the original error stands for the
// caller to handle.
bool voSupplementWrite(UConverterFromUnicodeArgs* args, UChar32 codePoint, UErrorCode* err)
{
    const SupplementRow* row = supplementFor(supplementOfConverter(args->converter), codePoint);
    if (row == nullptr)
        return false;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, reinterpret_cast<const char*>(row->bytes), row->length, 0, err);
    return true;
}

// Only looks the bytes up and leaves the converter's state as it is.
bool voSupplementReads(const UConverter* converter, const char* bytes, int32_t length)
{
    return supplementForBytes(supplementOfConverter(converter), bytes, length) != nullptr;
}

// The sign of codePage plays no part in the choice: -2004 and 2004 open the same set. INT32_MIN
// has no positive counterpart and is kept as it is. The caller owns the returned converter and
// must close it; on null, *err tells the reason.
UConverter* voOpenCodePageConverter(int32_t codePage, UErrorCode* err)
{
    int32_t number = (codePage < 0 && codePage != INT32_MIN) ? -codePage : codePage;
    if (number == 0)
        return openByName(nullptr, err);
    const char* name = voCodePageConverterName(number);
    // A number without a name is reported like a missing converter, so voPostOpenFailure names the
    // code page in its message.
    if (name == nullptr || name[0] == 0) {
        *err = U_FILE_ACCESS_ERROR;
        return nullptr;
    }
    UConverter* converter = openByName(name, err);
    // Data builds differ in the names they carry: try the preferred name and
    // the library's alias of the same number before giving up.
    const char* alternates[] = {voLookupNumberToName(voPreferredNameTable().rows,
                                                     voPreferredNameTable().count, number),
                                voCodePageAliasName(number)};
    // Only a missing converter leads on to the next name. Success or a failure of another kind
    // ends the search, and openByName renews *err at each try, so the last try decides.
    for (const char* alt : alternates) {
        if (*err != U_FILE_ACCESS_ERROR)
            break;
        if (alt != nullptr && alt[0] != 0)
            converter = openByName(alt, err);
    }
    if (U_FAILURE(*err)) {
        if (converter != nullptr)
            ucnv_close(converter);
        return nullptr;
    }
    // The callbacks go in before the converter is handed out. voInstallSubstitution, if called
    // later, stores supplementFromUnicode as its previous callback and puts its own in front.
    if (supplementOf(number) != nullptr) {
        // The set's published characters the library's table lacks.
        UErrorCode set = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter, supplementFromUnicode, nullptr, nullptr, nullptr, &set);
        ucnv_setToUCallBack(converter, supplementToUnicode, nullptr, nullptr, nullptr, &set);
    }
    return converter;
}

// Returns VO_FAIL on every path. The parameter added to the message is the code page as the caller
// gave it, sign included.
VoStatus voPostOpenFailure(int32_t codePage, UErrorCode err)
{
    if (err == U_FILE_ACCESS_ERROR) {
        voPostError(VO_MSG_CONV_UNAVAILABLE)->setSqlStateId(kStateGeneral)->addParamSigned(codePage);
        return VO_FAIL;
    }
    // No converter came, so this is a failure even where the code alone
    // would only warn.
    if (voPostIcuStatus(err) == VO_OK)
        voPostConversionStatus(VO_CONV_FAILED);
    return VO_FAIL;
}

// Same as voOpenCodePageConverter, with the error already posted when null comes back. The caller
// closes the converter.
UConverter* voOpenCodePageConverterPosted(int32_t codePage)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = voOpenCodePageConverter(codePage, &err);
    if (converter == nullptr)
        voPostOpenFailure(codePage, err);
    return converter;
}

// ---------------------------------------------------------------------------
// UTF-16 helpers

void tzwSwapBytes(char16_t* target, const char16_t* source, std::size_t units)
{
    // Four units at a time through 64-bit words, then the rest one by one.
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    std::size_t i = 0;
    // Seven units take one round here and three in the loop below. Copying through memcpy puts no
    // alignment demand on either buffer, and each word is read before it is written, so target and
    // source may be the same buffer.
    for (; i + 4 <= units; i += 4) {
        uint64_t w;
        std::memcpy(&w, source + i, sizeof w);
        // Exchanges the two bytes inside each 16-bit lane without moving units among themselves,
        // so the result is the same on hosts of either byte order.
        w = ((w & kLow) << 8) | ((w >> 8) & kLow);
        std::memcpy(target + i, &w, sizeof w);
    }
    for (; i < units; ++i) {
        char16_t u = source[i];
        // The shift works on int and leaves bits above 16, which the cast removes: 0x20AC gives
        // 0xAC20.
        target[i] = static_cast<char16_t>((u << 8) | (u >> 8));
    }
}

// Counts units up to the terminating zero, which is not included. The text must not be null and
// must be terminated.
std::size_t tzwStrlen(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Low-level conversions

VoConvStatus voConvertFromUnicode(char* target, std::size_t targetBytes, const char16_t* source,
                                  std::size_t sourceUnits, std::size_t* bytesWritten,
                                  std::size_t* unitsConsumed, UConverter* converter,
                                  int sourceSwapped)
{
    // Both counts start at zero and are stored on every path, so after refused arguments the
    // caller reads 0 and not stale values.
    std::size_t written = 0, consumed = 0;
    VoConvStatus status = VO_CONV_FAILED;
    if (target != nullptr && targetBytes != 0 && source != nullptr && converter != nullptr) {
        // Each conversion stands alone: nothing a cut-off one left behind
        // may lead the next.
        ucnv_resetFromUnicode(converter);
        UErrorCode err = U_ZERO_ERROR;
        char* t = target;
        // The whole target is offered here, without a byte kept back for a terminator.
        fromUnicodeStream(converter, &t, target + targetBytes, source, sourceUnits,
                          sourceSwapped != 0, &consumed, &err);
        written = static_cast<std::size_t>(t - target);
        status = err == U_STRING_NOT_TERMINATED_WARNING ? VO_CONV_TRUNCATED
                 : U_FAILURE(err)                       ? voStatusFromIcu(err)
                                                        : VO_CONV_DONE;
        // The terminator is written only where room is left, also after an error. Four bytes of
        // output in a four-byte target give VO_CONV_DONE with no zero at the end, so callers must
        // go by the byte count.
        if (written < targetBytes)
            target[written] = 0;
    }
    if (bytesWritten != nullptr)
        *bytesWritten = written;
    if (unitsConsumed != nullptr)
        *unitsConsumed = consumed;
    return status;
}

// Writes what fits, terminates it, and reports the length the whole text needs, which can exceed
// targetBytes. "ABCDEF" into 4 bytes of a single-byte set leaves "ABC" and a zero, reports 6 and
// returns VO_CONV_TRUNCATED. A null target with size 0 only measures.
VoConvStatus voConvertFromUnicodeString(char* target, std::size_t targetBytes,
                                        const char16_t* source, std::size_t sourceUnits,
                                        std::size_t* bytesWritten, UConverter* converter,
                                        int sourceSwapped)
{
    std::size_t full = 0;
    VoConvStatus status = VO_CONV_FAILED;
    bool usable = converter != nullptr && (target != nullptr || targetBytes == 0) &&
                  (source != nullptr || sourceUnits == 0);
    if (usable) {
        // Clears up to the width of the widest character at the end of the target. The conversion
        // may overwrite all of it but the last byte, which capacity leaves out, so a nonempty
        // target ends in a zero byte even when the conversion fails.
        std::size_t tail = std::min<std::size_t>(ucnv_getMaxCharSize(converter), targetBytes);
        if (tail != 0)
            std::memset(target + targetBytes - tail, 0, tail);
        std::size_t capacity = targetBytes > 0 ? targetBytes - 1 : 0;
        bool swapped = sourceSwapped != 0;
        // Gives the pointer arithmetic below a real array to work on when the source is null and
        // empty.
        if (source == nullptr)
            source = u"";
        ucnv_resetFromUnicode(converter);
        // Starting from overflow sends a target with no capacity straight into the measuring loop,
        // as if it had been filled already.
        UErrorCode err = U_BUFFER_OVERFLOW_ERROR;   // a target without room
        std::size_t consumed = 0;
        std::size_t written = 0;
        if (capacity > 0) {
            err = U_ZERO_ERROR;
            char* t = target;
            fromUnicodeStream(converter, &t, target + capacity, source, sourceUnits, swapped,
                              &consumed, &err);
            written = static_cast<std::size_t>(t - target);
        }
        full = written;
        // The outcome of the real write is kept apart, since the measuring loop reuses err and
        // normally ends with success.
        UErrorCode first = err;
        // Past the end of the target, the rest is only measured.
        while (err == U_BUFFER_OVERFLOW_ERROR) {
            err = U_ZERO_ERROR;
            char discard[256];
            char* d = discard;
            std::size_t more = 0;
            // The converter is not reset between passes. Bytes it still holds from the character
            // that did not fit come out first and are counted, so full is the exact length of the
            // text.
            fromUnicodeStream(converter, &d, discard + sizeof discard, source + consumed,
                              sourceUnits - consumed, swapped, &more, &err);
            consumed += more;
            full += static_cast<std::size_t>(d - discard);
        }
        if (capacity == 0 && full == 0)
            first = U_ZERO_ERROR;   // nothing to write, nothing cut
        // If the rest measured well, the result of the real write stands, such as the overflow. An
        // error found past the cut replaces it.
        if (U_SUCCESS(err))
            err = first;
        status = U_FAILURE(err) ? voStatusFromIcu(err) : VO_CONV_DONE;
        if (status == VO_CONV_DONE || status == VO_CONV_TRUNCATED || status == VO_CONV_CHANGED) {
            // For a target of size 0 written is 0 as well, so a null target is not touched.
            if (written < targetBytes)
                target[written] = 0;
        }
        // Drops shift state and held bytes, so a later user of the same converter starts afresh.
        ucnv_resetFromUnicode(converter);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = full;
    return status;
}

VoConvStatus voConvertToUnicode(char16_t* target, std::size_t targetUnits, const char* source,
                                std::size_t sourceBytes, std::size_t* unitsWritten,
                                std::size_t* bytesConsumed, UConverter* converter, int swapOutput)
{
    std::size_t written = 0, consumed = 0;
    VoConvStatus status = VO_CONV_FAILED;
    if (target != nullptr && targetUnits != 0 && source != nullptr && converter != nullptr) {
        ucnv_resetToUnicode(converter);
        UErrorCode err = U_ZERO_ERROR;
        UChar* t = target;
        const char* s = source;
        // Flush is set, so the source counts as complete text. Bytes of an unfinished last
        // character are handled as malformed input and not held for a later call.
        ucnv_toUnicode(converter, &t, target + targetUnits, &s, source + sourceBytes, nullptr,
                       true, &err);
        written = static_cast<std::size_t>(t - target);
        consumed = static_cast<std::size_t>(s - source);
        bool unterminated = err == U_STRING_NOT_TERMINATED_WARNING;
        status = unterminated ? VO_CONV_TRUNCATED : voStatusFromIcu(err);
        // The comparison relies on the numeric order of VoConvStatus. After a failure, or when the
        // library reports a missing terminator, the units written so far stay unterminated and
        // unswapped.
        if (!unterminated && status <= VO_CONV_CHANGED) {
            if (written < targetUnits)
                target[written] = 0;
            // Swapping comes last because the library writes units in host order. Only the written
            // units are swapped; the terminator is zero in both orders.
            if (swapOutput != 0)
                tzwSwapBytes(target, target, written);
        }
    }
    if (unitsWritten != nullptr)
        *unitsWritten = written;
    if (bytesConsumed != nullptr)
        *bytesConsumed = consumed;
    return status;
}

// Needs no converter. VO_CONV_NTS stands for a source ending in a zero byte; other negative
// lengths and those above INT32_MAX are refused, since the library takes an int32_t.
VoConvStatus voConvertFromUtf8(char16_t* target, std::size_t targetUnits, const char* source,
                               std::ptrdiff_t sourceBytes, std::size_t* unitsWritten,
                               int swapOutput)
{
    std::size_t written = 0;
    VoConvStatus status = VO_CONV_FAILED;
    bool lengthOk = sourceBytes >= 0 || sourceBytes == VO_CONV_NTS;
    if (target != nullptr && targetUnits != 0 && source != nullptr && lengthOk &&
        sourceBytes <= INT32_MAX) {
        int32_t capacity = clampToInt32(targetUnits);
        int32_t length = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(target, capacity, &length, source,
                      sourceBytes == VO_CONV_NTS ? -1 : static_cast<int32_t>(sourceBytes), &err);
        // On overflow the library returns the length it would have needed. With room for 4 units
        // and 10 needed, length is 10 and written becomes 4.
        written = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                        static_cast<std::size_t>(capacity));
        if (U_FAILURE(err)) {
            status = voStatusFromIcu(err);
        } else if (err == U_STRING_NOT_TERMINATED_WARNING) {
            // The text fit exactly but its terminator did not, so a caller needs one unit more
            // than the text to get VO_CONV_DONE. Output on this path is not swapped.
            status = VO_CONV_TRUNCATED;
        } else {
            status = VO_CONV_DONE;
            if (written < targetUnits)
                target[written] = 0;
            if (swapOutput != 0)
                tzwSwapBytes(target, target, written);
        }
    }
    if (unitsWritten != nullptr)
        *unitsWritten = written;
    return status;
}

// Converts the codes 0 to 127 and expects the same 128 bytes back. An EBCDIC set fails on the
// values, a UTF-16 one on the count. The converter is reset before and after, so this must not be
// called in the middle of a conversion.
bool voWritesAsciiAsIs(UConverter* converter)
{
    char16_t units[128];
    for (char16_t u = 0; u < 128; ++u)
        units[u] = u;
    // Four bytes for each character plus a little spare keep wider sets from overflowing, so they
    // fail on the count.
    char out[128 * 4 + 4];
    std::size_t written = 0;
    // A null converter makes this call return VO_CONV_FAILED, so the answer is false.
    const VoConvStatus status =
        voConvertFromUnicode(out, sizeof out, units, 128, &written, nullptr, converter, 0);
    if (converter != nullptr)
        ucnv_resetFromUnicode(converter);
    bool same = status == VO_CONV_DONE && written == 128;
    for (std::size_t i = 0; same && i < 128; ++i)
        same = static_cast<unsigned char>(out[i]) == i;
    return same;
}

// ---------------------------------------------------------------------------
// Complete characters at the end of a buffer

std::size_t voUtf8CompleteLength(const char* buffer, std::size_t length)
{
    if (length == 0)
        return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer);
    // Back over at most three continuation bytes to the last lead byte.
    std::size_t start = length - 1;
    // A UTF-8 character has at most three continuation bytes, so the search is bounded, and start
    // > 0 keeps it inside the buffer.
    for (int back = 0; back < 3 && start > 0 && (b[start] & 0xC0) == 0x80; ++back)
        --start;
    unsigned lead = b[start];
    std::size_t need;
    if (lead < 0x80)
        need = 1;
    else if (lead >= 0xC0 && lead < 0xE0)
        need = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        need = 3;
    else if (lead >= 0xF0 && lead < 0xF8)
        need = 4;
    else
        return length;   // no lead byte in reach: nothing to complete
    // For 41 E2 82 start is 1 and need is 3; 1 + 3 exceeds the length of 3, so 1 is returned and
    // the two last bytes wait for more input. For 41 C3 A9 the end is reached exactly and the full
    // 3 is returned.
    return start + need <= length ? length : start;
}

// Tells how much of a buffer can be converted now, leaving a cut last character for the next read.
// On VO_FAIL *completeLength is not set. The converter's decoding state is lost, so it must not be
// in the middle of another text.
VoStatus voCompleteCharLength(UConverter* converter, int32_t codePage, const char* buffer,
                              std::size_t length, std::size_t* completeLength)
{
    if (length == 0) {
        *completeLength = 0;
        return VO_OK;
    }
    int32_t number = codePage < 0 && codePage != INT32_MIN ? -codePage : codePage;
    // UTF-8 is settled from the bytes alone, so the converter may be null here.
    if (number == VO_CP_UTF8) {
        *completeLength = voUtf8CompleteLength(buffer, length);
        return VO_OK;
    }
    if (converter == nullptr || buffer == nullptr)
        return VO_FAIL;
    // In a single-byte set no character can be cut.
    if (ucnv_getMaxCharSize(converter) == 1) {
        *completeLength = length;
        return VO_OK;
    }
    // Decode without flushing: the bytes the converter still holds at the
    // end are the incomplete last character. Lead bytes alone cannot tell,
    // since trail bytes of many code pages share their values.
    ucnv_resetToUnicode(converter);
    UChar scratch[kScratchUnits];
    const char* s = buffer;
    UErrorCode err = U_ZERO_ERROR;
    // The decoded units are thrown away; an overflow only means that scratch is full. s keeps its
    // place, so the next round goes on from there until the buffer is used up or a real error
    // comes.
    do {
        err = U_ZERO_ERROR;
        UChar* t = scratch;
        ucnv_toUnicode(converter, &t, scratch + kScratchUnits, &s, buffer + length, nullptr,
                       false, &err);
    } while (err == U_BUFFER_OVERFLOW_ERROR);
    // In Shift-JIS the bytes 82 A0 83 leave one byte pending, the lead byte 83, so the complete
    // length is 2.
    int32_t pending = U_SUCCESS(err) ? ucnv_toUCountPending(converter, &err) : 0;
    // The pending bytes must go, or they would be put in front of the next text decoded with this
    // converter.
    ucnv_resetToUnicode(converter);
    if (U_FAILURE(err) || pending < 0 || static_cast<std::size_t>(pending) > length)
        return VO_FAIL;
    *completeLength = length - static_cast<std::size_t>(pending);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// VoConverterMap

VoConverterMap::~VoConverterMap()
{
    for (uint32_t i = 0; i < m_count; ++i)
        ucnv_close(m_converters[i]);
    ramFree(m_codePages);
    ramFree(m_converters);
}

VoStatus VoConverterMap::initialize(uint32_t capacity)
{
    // Reserving is optional, because append grows from nothing, and arrays that are already there
    // are kept.
    if (capacity == 0 || m_codePages != nullptr)
        return VO_OK;
    int32_t* codePages = static_cast<int32_t*>(ramAlloc(sizeof(int32_t) * capacity));
    UConverter** converters = static_cast<UConverter**>(ramAlloc(sizeof(UConverter*) * capacity));
    // The members are set only after both allocations worked, so the map does not end up with one
    // array and not the other.
    if (codePages == nullptr || converters == nullptr) {
        ramFree(codePages);
        ramFree(converters);
        return VO_FAIL;
    }
    m_codePages = codePages;
    m_converters = converters;
    m_capacity = capacity;
    return VO_OK;
}

// The key is compared as given, sign included, so 2004 and -2004 get entries of their own although
// they open the same set.
UConverter* VoConverterMap::find(int32_t codePage) const
{
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_codePages[i] == codePage)
            return m_converters[i];
    return nullptr;
}

// Takes ownership of the converter only on VO_OK; after a failure the caller still has to close
// it. Duplicates are not looked for, as getConverter calls find first.
VoStatus VoConverterMap::append(int32_t codePage, UConverter* converter)
{
    if (m_count == m_capacity) {
        uint32_t capacity = m_capacity == 0 ? 4 : m_capacity * 2;
        // Capacity goes 4, 8, 16 and so on. Doubling 0x80000000 wraps to 0, which this test
        // catches before too small an array is allocated.
        if (capacity <= m_capacity) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
        int32_t* codePages = static_cast<int32_t*>(ramAlloc(sizeof(int32_t) * capacity));
        UConverter** converters = static_cast<UConverter**>(ramAlloc(sizeof(UConverter*) * capacity));
        if (codePages == nullptr || converters == nullptr) {
            ramFree(codePages);
            ramFree(converters);
            return VO_FAIL;
        }
        if (m_count != 0) {
            std::memcpy(codePages, m_codePages, sizeof(int32_t) * m_count);
            std::memcpy(converters, m_converters, sizeof(UConverter*) * m_count);
        }
        // The old arrays go only after the copy, so a failed allocation above leaves the map as it
        // was. The converters themselves do not move, and pointers handed out earlier stay valid.
        ramFree(m_codePages);
        ramFree(m_converters);
        m_codePages = codePages;
        m_converters = converters;
        m_capacity = capacity;
    }
    m_codePages[m_count] = codePage;
    m_converters[m_count] = converter;
    ++m_count;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// VoCharConv

VoStatus VoCharConv::initialize(uint32_t capacity)
{
    return m_map.initialize(capacity);
}

// The flag is applied to the open converters and remembered for those getConverter opens later.
void VoCharConv::setFallback(int flag)
{
    m_fallback = flag != 0 ? 1 : 0;
    for (uint32_t i = 0; i < m_map.count(); ++i)
        ucnv_setFallback(m_map.converterAt(i), m_fallback != 0);
}

// Looks at the last converter used, then in the map, and opens a new one only when both fail. The
// converter stays the map's, so callers must not close it. On failure *converter is null and an
// error is posted.
VoStatus VoCharConv::getConverter(int32_t codePage, UConverter** converter)
{
    *converter = nullptr;
    if (m_lastConverter != nullptr && codePage == m_lastCodePage) {
        *converter = m_lastConverter;
        return VO_OK;
    }
    UConverter* found = m_map.find(codePage);
    if (found == nullptr) {
        UErrorCode err = U_ZERO_ERROR;
        found = voOpenCodePageConverter(codePage, &err);
        if (found == nullptr)
            return voPostOpenFailure(codePage, err);
        // All converters share m_context, so each installation overwrites the stored previous
        // callback. That works because what voOpenCodePageConverter leaves in place is either the
        // library's substitution or supplementFromUnicode, which ends in the same substitution.
        if (U_FAILURE(voInstallSubstitution(found, &m_context))) {
            voPostError(kMsgGeneral)->appendText(" Unable to set callback");
            ucnv_close(found);
            return VO_FAIL;
        }
        if (m_fallback != 0)
            ucnv_setFallback(found, true);
        if (m_map.append(codePage, found) != VO_OK) {
            ucnv_close(found);
            return VO_FAIL;
        }
    }
    // The shortcut is updated only once everything has worked, so a failed request leaves the
    // earlier pair in use.
    m_lastCodePage = codePage;
    m_lastConverter = found;
    *converter = found;
    return VO_OK;
}

// Gives 0 when no converter can be had; the error is already posted then. The first call for a
// code page opens its converter and keeps it.
uint32_t VoCharConv::maxCharSize(int32_t codePage)
{
    UConverter* converter = nullptr;
    if (getConverter(codePage, &converter) != VO_OK)
        return 0;
    return static_cast<uint32_t>(ucnv_getMaxCharSize(converter));
}

uint32_t VoCharConv::minCharSize(int32_t codePage)
{
    UConverter* converter = nullptr;
    if (getConverter(codePage, &converter) != VO_OK)
        return 0;
    return static_cast<uint32_t>(ucnv_getMinCharSize(converter));
}

// A substitution makes the status 2 whatever else happened. Without one, an
// illegal character could only have stood because the mode makes it an
// error: the output stops there, so the conversion failed.
VoStatus VoCharConv::afterFromUnicode(VoConvStatus status)
{
    // The callback sets the flag and only this method clears it, so each conversion from Unicode
    // has to end here, or its substitution would be reported for the next one. With
    // fromUnicodeString, a substitution in the part that was only measured counts too.
    if (m_context.substituted != 0) {
        m_context.substituted = 0;
        status = VO_CONV_CHANGED;
    } else if (status == VO_CONV_CHANGED) {
        status = VO_CONV_FAILED;
    }
    return voPostConversionStatus(status);
}

VoStatus VoCharConv::fromUnicode(char* target, std::size_t targetBytes, const char16_t* source,
                                 std::size_t sourceUnits, std::size_t* bytesWritten,
                                 std::size_t* unitsConsumed, int32_t codePage, int sourceSwapped)
{
    UConverter* converter = nullptr;
    // Without a converter the output counts are left as the caller had them.
    if (getConverter(codePage, &converter) != VO_OK)
        return VO_FAIL;
    VoConvStatus status = voConvertFromUnicode(target, targetBytes, source, sourceUnits,
                                               bytesWritten, unitsConsumed, converter,
                                               sourceSwapped);
    return afterFromUnicode(status);
}

// Here *bytesWritten is the length the whole text needs, as voConvertFromUnicodeString reports it,
// and can be larger than the target.
VoStatus VoCharConv::fromUnicodeString(char* target, std::size_t targetBytes,
                                       const char16_t* source, std::size_t sourceUnits,
                                       std::size_t* bytesWritten, int32_t codePage,
                                       int sourceSwapped)
{
    UConverter* converter = nullptr;
    if (getConverter(codePage, &converter) != VO_OK)
        return VO_FAIL;
    VoConvStatus status = voConvertFromUnicodeString(target, targetBytes, source, sourceUnits,
                                                     bytesWritten, converter, sourceSwapped);
    return afterFromUnicode(status);
}

VoStatus VoCharConv::toUnicode(char16_t* target, std::size_t targetUnits, const char* source,
                               std::size_t sourceBytes, std::size_t* unitsWritten,
                               std::size_t* bytesConsumed, int32_t codePage, int swapOutput)
{
    UConverter* converter = nullptr;
    if (getConverter(codePage, &converter) != VO_OK)
        return VO_FAIL;
    // The status is posted as it is, because the substitution callback is installed only for the
    // direction from Unicode and m_context has nothing to tell here. An illegal character that
    // stands is therefore posted as a change, where afterFromUnicode would make it a failure.
    return voPostConversionStatus(voConvertToUnicode(target, targetUnits, source, sourceBytes,
                                                     unitsWritten, bytesConsumed, converter,
                                                     swapOutput));
}
