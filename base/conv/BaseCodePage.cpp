// Code-page conversion of counted character data: same code page copied,
// UTF-16 byte orders swapped directly, everything else through the cache's
// converters in chunks of UTF-16 held on the stack.
#include "base/conv/BaseCodePage.h"

#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

#include <climits>
#include <cstring>
#include <optional>

namespace {

constexpr std::size_t kChunk = 1000;  // UTF-16 units per pass through the converters

// A negative code page number means the same page as its positive one: -37 gives 37. INT32_MIN has
// no positive counterpart, and negating it would overflow, so it passes unchanged.
int32_t absCodePage(int32_t codePage)
{
    return (codePage < 0 && codePage != INT32_MIN) ? -codePage : codePage;
}

// The two forms whose byte order is given by the number itself. Their units can be copied or
// swapped directly, so no converter is borrowed for them.
bool isUtf16Direct(int32_t number)
{
    return number == VO_CP_UTF16LE || number == VO_CP_UTF16BE;
}

// A range test: it relies on the UTF-16 code page numbers lying between VO_CP_UTF16BE and
// VO_CP_UTF16. It also takes in forms that isUtf16Direct refuses and that therefore go through a
// converter.
bool isUtf16Any(int32_t number)
{
    return number >= VO_CP_UTF16BE && number <= VO_CP_UTF16;
}

// The first half of a surrogate pair. When it is the last unit kept of a cut text, its second half
// was lost and it has to go as well.
bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

// The unit is put together from single bytes, so the buffer needs no alignment and the host's byte
// order plays no part. Bytes D8 3D read as big-endian give 0xD83D.
char16_t unitAt(const void* bytes, std::size_t index, bool bigEndian)
{
    const uint8_t* b = static_cast<const uint8_t*>(bytes) + index * 2;
    return bigEndian ? static_cast<char16_t>((b[0] << 8) | b[1]) : static_cast<char16_t>(b[0] | (b[1] << 8));
}

void swapUnits(void* target, const void* source, std::size_t units)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* t = static_cast<uint8_t*>(target);
    for (std::size_t k = 0; k < units; ++k) {
        // Both bytes are read before either is written, so swapping a buffer onto itself works.
        uint8_t a = s[2 * k], b = s[2 * k + 1];
        t[2 * k] = b;
        t[2 * k + 1] = a;
    }
}

// A converter borrowed from the cache for one call; always reset and given
// back, so no converter state outlives the call.
class Lease {
public:
    Lease(VoConverterCache* cache, int32_t codePage) : m_cache(cache), m_codePage(codePage)
    {
        // The converter may be null, so each user tests get() before converting. The context comes
        // with the converter and goes back with it in the destructor.
        m_converter = cache->acquire(codePage, &m_context);
    }
    ~Lease()
    {
        if (m_converter != nullptr) {
            ucnv_reset(m_converter);
            m_cache->release(m_codePage, m_converter, m_context);
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    UConverter* get() const { return m_converter; }
    // Whether the substitution callback replaced a character; clears the record.
    bool takeSubstituted()
    {
        // Without a context there is no record to read, and the answer is that nothing was
        // replaced.
        if (m_context == nullptr || m_context->substituted == 0)
            return false;
        m_context->substituted = 0;
        return true;
    }

private:
    VoConverterCache* m_cache;
    int32_t m_codePage;
    UConverter* m_converter = nullptr;
    VoSubstitutionContext* m_context = nullptr;
};

// A converter error that is not a full target. Illegal or unmappable input
// that stopped the converter is an error here: the text would be cut.
VoStatus postConverterError(UErrorCode err)
{
    if (err == U_ILLEGAL_CHAR_FOUND || err == U_INVALID_CHAR_FOUND || err == U_TRUNCATED_CHAR_FOUND)
        return voPostConversionStatus(VO_CONV_FAILED);
    // VO_OK here means that voPostIcuStatus did not take the code for a failure. The general
    // conversion failure is posted then, so the VO_FAIL returned has a message behind it.
    if (voPostIcuStatus(err) == VO_OK)
        return voPostConversionStatus(VO_CONV_FAILED);
    return VO_FAIL;
}

// Reads a source of any code page as UTF-16, chunk by chunk.
class Utf16Reader {
public:
    Utf16Reader(int32_t number, const void* source, std::size_t bytes, UConverter* converter)
        : m_number(number), m_converter(converter)
    {
        // Which pointer gets set decides how next() reads: m_units for direct copying or swapping,
        // m_narrow for the converter. Halving the byte count drops an odd last byte of a UTF-16
        // source.
        if (isUtf16Direct(number)) {
            m_units = static_cast<const uint8_t*>(source);
            m_unitCount = bytes / 2;
        } else {
            m_narrow = static_cast<const char*>(source);
            m_narrowEnd = m_narrow + bytes;
        }
    }
    // Fills units (up to kChunk); *last is set when the source is used up
    // and the converter holds nothing more. VO_FAIL after posting.
    VoStatus next(char16_t* units, std::size_t* count, bool* last)
    {
        if (m_units != nullptr) {
            // 2500 units come out as 1000, 1000 and 500, the last flag being set with the third
            // pass. The flag depends on the position alone, so an exact 2000 units ends with the
            // second pass and no empty one follows.
            std::size_t n = m_unitCount - m_at < kChunk ? m_unitCount - m_at : kChunk;
            // The units handed out are meant to be in the host's order. The plain copy of a
            // little-endian source presumes a little-endian host.
            if (m_number == VO_CP_UTF16BE)
                swapUnits(units, m_units + m_at * 2, n);
            else
                std::memcpy(units, m_units + m_at * 2, n * 2);
            m_at += n;
            *count = n;
            *last = m_at == m_unitCount;
            return VO_OK;
        }
        UChar* t = reinterpret_cast<UChar*>(units);
        UErrorCode err = U_ZERO_ERROR;
        // The whole rest of the source is offered each time with flush set, so an incomplete last
        // character shows up as an error. The converter moves m_narrow forward, and the next call
        // goes on from there.
        ucnv_toUnicode(m_converter, &t, t + kChunk, &m_narrow, m_narrowEnd, nullptr, 1, &err);
        *count = static_cast<std::size_t>(t - reinterpret_cast<UChar*>(units));
        // A full chunk is the normal way for a long text to pause. What did not fit waits in the
        // converter or in the source, so this pass is not the last.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            *last = false;
            return VO_OK;
        }
        if (U_FAILURE(err))
            return postConverterError(err);
        *last = true;
        return VO_OK;
    }

private:
    int32_t m_number;
    UConverter* m_converter;
    const uint8_t* m_units = nullptr;
    std::size_t m_unitCount = 0;
    std::size_t m_at = 0;
    const char* m_narrow = nullptr;
    const char* m_narrowEnd = nullptr;
};

// Into a UTF-16 target from a narrow source. With a null target only the
// length is measured.
VoStatus narrowToUtf16(int32_t from, const void* source, std::size_t sourceBytes, int32_t to, void* target,
                       std::size_t capacity, std::size_t* length, bool* truncated, VoConverterCache* cache)
{
    // One lease serves the whole loop, because the converter carries output that did not fit from
    // one pass to the next.
    Lease lease(cache, from);
    if (lease.get() == nullptr)
        return VO_FAIL;
    const char* s = static_cast<const char*>(source);
    const char* end = s + sourceBytes;
    // Room is counted in whole units, so an odd last byte of the target stays unused. Measuring
    // gets SIZE_MAX, which keeps it from ending as truncated and so from looking for a surrogate
    // in the null target below.
    std::size_t roomUnits = target != nullptr ? capacity / 2 : SIZE_MAX;
    std::size_t written = 0;
    char16_t chunk[kChunk];
    for (;;) {
        // A target of 2500 bytes holds 1250 units: the first pass may write 1000, the second 250.
        std::size_t limit = roomUnits - written < kChunk ? roomUnits - written : kChunk;
        // Reached when the target has no room for even one unit, such as a capacity of 1 byte. A
        // target that fills up during conversion leaves the loop further down.
        if (limit == 0) {
            UErrorCode pendingErr = U_ZERO_ERROR;
            *truncated = s < end || ucnv_toUCountPending(lease.get(), &pendingErr) > 0;
            break;
        }
        UChar* t = reinterpret_cast<UChar*>(chunk);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(lease.get(), &t, t + limit, &s, end, nullptr, 1, &err);
        std::size_t n = static_cast<std::size_t>(t - reinterpret_cast<UChar*>(chunk));
        // Each chunk is written out in the target's byte order; when measuring, only its length
        // counts.
        if (target != nullptr) {
            uint8_t* at = static_cast<uint8_t*>(target) + written * 2;
            if (to == VO_CP_UTF16BE)
                swapUnits(at, chunk, n);
            else
                std::memcpy(at, chunk, n * 2);
        }
        written += n;
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // An overflow with the target full means that text is left over. A text that fills the
            // target exactly ends without an overflow and is not marked truncated. An overflow
            // with room left only means that the chunk was full.
            if (written == roomUnits) {
                *truncated = true;
                break;
            }
            continue;
        }
        if (U_FAILURE(err))
            return postConverterError(err);
        break;
    }
    // A pair is never cut in two.
    if (*truncated && written > 0 && isHighSurrogate(unitAt(target, written - 1, to == VO_CP_UTF16BE)))
        --written;
    *length = written * 2;
    return VO_OK;
}

// Into a narrow target from any source through UTF-16. With a null target
// only the length is measured (through scratch space, posting nothing).
VoStatus toNarrow(int32_t from, const void* source, std::size_t sourceBytes, int32_t to, void* target,
                  std::size_t capacity, std::size_t* length, bool* truncated, VoConverterCache* cache)
{
    Lease out(cache, to);
    if (out.get() == nullptr)
        return VO_FAIL;
    // Left empty for a UTF-16 source of known byte order, which the reader handles itself. It is
    // declared before the reader, which uses its converter until the end of the function.
    std::optional<Lease> in;
    if (!isUtf16Direct(from)) {
        in.emplace(cache, from);
        if (in->get() == nullptr)
            return VO_FAIL;
    }
    Utf16Reader reader(from, source, sourceBytes, in ? in->get() : nullptr);
    bool measure = target == nullptr;
    // Each pass is converted into scratch space first, with the source
    // offset of every byte, so that a cut keeps only whole characters.
    constexpr std::size_t kScratch = kChunk * 4 + 64;
    char scratch[kScratch];
    int32_t offsets[kScratch];
    char* o = static_cast<char*>(target);
    // Not used when measuring, where there is no target to take a limit from.
    char* limit = measure ? nullptr : o + capacity;
    std::size_t counted = 0;
    char16_t units[kChunk];
    for (;;) {
        std::size_t n = 0;
        bool last = false;
        if (reader.next(units, &n, &last) != VO_OK)
            return VO_FAIL;
        const UChar* u = reinterpret_cast<const UChar*>(units);
        const UChar* uEnd = u + n;
        // Drains one chunk of units: the converter moves u forward, and the loop repeats as long
        // as the scratch space was too small for the output.
        for (;;) {
            char* so = scratch;
            UErrorCode err = U_ZERO_ERROR;
            // Flush is set for the last chunk only. A surrogate pair split between two chunks is
            // held in the converter until its second half arrives; flushing earlier would turn the
            // first half into an error or a substitution.
            ucnv_fromUnicode(out.get(), &so, scratch + kScratch, &u, uEnd, measure ? nullptr : offsets,
                             last ? 1 : 0, &err);
            if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
                return postConverterError(err);
            std::size_t produced = static_cast<std::size_t>(so - scratch);
            if (measure) {
                counted += produced;
            } else {
                // offsets[room] names the source unit of the first byte that does not fit. Bytes
                // before it with the same offset belong to the same character and are dropped too.
                // With room 4 and offsets 0 0 1 1 1, keep goes from 4 to 2.
                std::size_t room = static_cast<std::size_t>(limit - o);
                if (produced > room) {
                    std::size_t keep = room;
                    while (keep > 0 && offsets[keep - 1] == offsets[room])
                        --keep;
                    std::memcpy(o, scratch, keep);
                    o += keep;
                    *truncated = true;
                    *length = static_cast<std::size_t>(o - static_cast<char*>(target));
                    // The rest of the source is not read once the target is full. The length
                    // already set covers the whole characters stored.
                    return VO_OK;
                }
                std::memcpy(o, scratch, produced);
                o += produced;
            }
            // Anything but an overflow means that this chunk has been taken up completely, so the
            // next one may be read into units.
            if (err != U_BUFFER_OVERFLOW_ERROR)
                break;
        }
        if (last)
            break;
    }
    if (measure) {
        *length = counted;
        return VO_OK;
    }
    *length = static_cast<std::size_t>(o - static_cast<char*>(target));
    // Reached only for a text that was stored in full, since measuring and cutting have returned
    // above. The call still succeeds, with the changed characters reported through the posted
    // status.
    if (out.takeSubstituted())
        voPostConversionStatus(VO_CONV_CHANGED);
    return VO_OK;
}

// Bytes to keep of a cut text so that no character is split.
std::size_t wholeCharacters(int32_t number, const uint8_t* text, std::size_t n, VoConverterCache* cache)
{
    if (n == 0)
        return 0;
    if (isUtf16Any(number)) {
        // An odd last byte is half a unit and goes first; after that a lone first half of a pair
        // goes. Six bytes whose third unit is 0xD83D leave 4.
        n &= ~static_cast<std::size_t>(1);
        if (n >= 2 && isHighSurrogate(unitAt(text, n / 2 - 1, number == VO_CP_UTF16BE)))
            n -= 2;
        return n;
    }
    if (number == VO_CP_UTF8)
        return voUtf8CompleteLength(reinterpret_cast<const char*>(text), n);
    uint32_t maxBytes = 0, minBytes = 0;
    cache->getCharSizes(number, &maxBytes, &minBytes);
    // With a fixed character size the remainder is cut off: 10 bytes in a page of 4-byte
    // characters leave 8.
    if (maxBytes == minBytes && maxBytes > 0)
        return n - n % maxBytes;
    // A multi-byte code page: the converter tells how many bytes of a last
    // character are still pending.
    Lease lease(cache, number);
    std::size_t complete = n;
    // When no converter can be had or the check fails, the length is returned as it came in, so
    // the caller keeps the cut made by bytes.
    if (lease.get() == nullptr ||
        voCompleteCharLength(lease.get(), number, reinterpret_cast<const char*>(text), n, &complete) != VO_OK)
        return n;
    return complete;
}

// The terminator is one smallest character of the page in zero bytes. A page for which the cache
// gives a size of 0 is treated as having single-byte characters.
uint32_t terminatorWidth(int32_t number, VoConverterCache* cache)
{
    if (isUtf16Any(number))
        return 2;
    uint32_t maxBytes = 0, minBytes = 0;
    cache->getCharSizes(number, &maxBytes, &minBytes);
    return minBytes == 0 ? 1 : minBytes;
}

} // namespace

// Picks the path from the two page numbers once their signs are gone. No terminator is written,
// and a target that is too small is still VO_OK, with the cut flag set. Both result pointers may
// be null, in which case local stores take their place.
VoStatus baseConvertBetweenCodePages(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                                     int32_t targetCodePage, void* target, std::size_t capacity,
                                     std::size_t* targetLength, bool* truncated, VoConverterCache* cache)
{
    std::size_t lengthStore = 0;
    bool truncStore = false;
    std::size_t* length = targetLength != nullptr ? targetLength : &lengthStore;
    bool* cut = truncated != nullptr ? truncated : &truncStore;
    *length = 0;
    *cut = false;
    int32_t from = absCodePage(sourceCodePage);
    int32_t to = absCodePage(targetCodePage);
    // Equal pages are copied and cut by bytes without looking at characters. The terminated
    // variant handles this case itself in order to cut back to a whole character.
    if (from == to) {
        std::size_t n = sourceBytes < capacity ? sourceBytes : capacity;
        // Skipping the copy of nothing allows null pointers for an empty source or target, which
        // memcpy does not.
        if (n > 0)
            std::memcpy(target, source, n);
        *length = n;
        *cut = n < sourceBytes;
        return VO_OK;
    }
    if (sourceBytes == 0)
        return VO_OK;
    // There is text but nowhere to put it: this counts as a cut with length 0 and not as an error.
    // It also keeps a null target from reaching the helpers, which would take it as a request to
    // measure.
    if (capacity == 0 || target == nullptr) {
        *cut = true;
        return VO_OK;
    }
    if (isUtf16Direct(to)) {
        if (isUtf16Direct(from)) {
            // Both sides are rounded down to whole units. Seven source bytes into 5 bytes of room
            // give n = 4, and since 4 is less than 6 the text is marked cut. The odd source byte
            // alone does not count as a cut.
            std::size_t n = (sourceBytes < capacity ? sourceBytes : capacity) & ~static_cast<std::size_t>(1);
            swapUnits(target, source, n / 2);
            *cut = n < (sourceBytes & ~static_cast<std::size_t>(1));
            // The text is already swapped, so its last unit is read in the target's byte order.
            if (*cut && n >= 2 && isHighSurrogate(unitAt(target, n / 2 - 1, to == VO_CP_UTF16BE)))
                n -= 2;
            *length = n;
            return VO_OK;
        }
        return narrowToUtf16(from, source, sourceBytes, to, target, capacity, length, cut, cache);
    }
    return toNarrow(from, source, sourceBytes, to, target, capacity, length, cut, cache);
}

// Follows the same choice of paths as the conversion but passes a null target, so the length is
// that of the uncut result, in bytes and without a terminator. A source that cannot be converted
// fails here as well.
VoStatus baseMeasureConversion(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                               int32_t targetCodePage, std::size_t* length, VoConverterCache* cache)
{
    int32_t from = absCodePage(sourceCodePage);
    int32_t to = absCodePage(targetCodePage);
    bool cut = false;
    *length = 0;
    if (from == to) {
        *length = sourceBytes;
        return VO_OK;
    }
    if (sourceBytes == 0)
        return VO_OK;
    if (isUtf16Direct(to)) {
        // Swapping keeps the length, so no pass over the text is needed; only an odd last byte is
        // left out.
        if (isUtf16Direct(from)) {
            *length = sourceBytes & ~static_cast<std::size_t>(1);
            return VO_OK;
        }
        return narrowToUtf16(from, source, sourceBytes, to, nullptr, 0, length, &cut, cache);
    }
    return toNarrow(from, source, sourceBytes, to, nullptr, 0, length, &cut, cache);
}

VoStatus baseConvertBetweenCodePagesTerminated(int32_t sourceCodePage, const void* source,
                                               std::size_t sourceBytes, int32_t targetCodePage, void* target,
                                               std::size_t capacity, bool fullLength, std::size_t* targetLength,
                                               bool* truncated, VoConverterCache* cache)
{
    std::size_t lengthStore = 0;
    bool truncStore = false;
    std::size_t* length = targetLength != nullptr ? targetLength : &lengthStore;
    bool* cut = truncated != nullptr ? truncated : &truncStore;
    *length = 0;
    *cut = false;
    int32_t from = absCodePage(sourceCodePage);
    int32_t to = absCodePage(targetCodePage);
    // Found from the target page first, because both the room for text and the bytes cleared
    // behind it depend on it.
    uint32_t w = terminatorWidth(to, cache);
    uint8_t* out = static_cast<uint8_t*>(target);
    // Not even the terminator fits. The target is cleared as far as it goes, and the text counts
    // as cut even when it is empty. The full length is still measured on request, which lets a
    // caller ask for the size needed with a null target.
    if (capacity < w || out == nullptr) {
        *cut = true;
        if (out != nullptr)
            std::memset(out, 0, capacity);
        if (fullLength)
            return baseMeasureConversion(sourceCodePage, source, sourceBytes, targetCodePage, length, cache);
        return VO_OK;
    }
    // The terminator's bytes are set aside up front, so each write at out + n below stays within
    // the capacity.
    std::size_t room = capacity - w;
    std::size_t n = 0;
    // These pairs are handled here because the full length follows from the source size without a
    // second pass. For 10 bytes of a single-byte page and a capacity of 6, 5 are stored; the
    // length reported is 10 with fullLength and 5 without.
    if (from == to || (isUtf16Direct(from) && isUtf16Direct(to))) {
        // Copied (or swapped), then cut back to a whole character.
        std::size_t whole = from == to ? sourceBytes : sourceBytes & ~static_cast<std::size_t>(1);
        n = whole < room ? whole : room;
        if (from == to) {
            if (n > 0)
                std::memcpy(out, source, n);
        } else {
            // The room may be odd even where the source length is even, and half a unit cannot be
            // swapped.
            n &= ~static_cast<std::size_t>(1);
            swapUnits(out, source, n / 2);
        }
        *cut = n < whole;
        // A text that fitted is left as it is, even if its own end is incomplete; only a cut made
        // here is moved back.
        if (*cut)
            n = wholeCharacters(to, out, n, cache);
        std::memset(out + n, 0, w);
        *length = fullLength ? whole : n;
        return VO_OK;
    }
    if (baseConvertBetweenCodePages(sourceCodePage, source, sourceBytes, targetCodePage, out, room, &n, cut, cache) !=
        VO_OK) {
        // A failed conversion may have left part of the text behind, so the target is made an
        // empty string before the failure is returned.
        std::memset(out, 0, w);
        return VO_FAIL;
    }
    std::memset(out + n, 0, w);
    *length = n;
    // The second pass is needed only after a cut; otherwise n is already the full length. The cut
    // flag keeps its value, since measuring does not touch it.
    if (fullLength && *cut)
        return baseMeasureConversion(sourceCodePage, source, sourceBytes, targetCodePage, length, cache);
    return VO_OK;
}

// On success the caller owns *buffer, which comes from ramAlloc; on failure it is null with length
// 0. Negative units mean a text ended by a zero unit, and a null text then counts as empty. The
// length returned leaves out the terminator.
VoStatus baseConvertFromWide(const char16_t* text, std::ptrdiff_t units, int32_t targetCodePage, char** buffer,
                             std::size_t* length, uint32_t largestCharSize, uint32_t terminatorWidth,
                             VoConverterCache* cache)
{
    *buffer = nullptr;
    *length = 0;
    std::size_t count = units < 0 ? (text != nullptr ? tzwStrlen(text) : 0) : static_cast<std::size_t>(units);
    if (largestCharSize == 0)
        largestCharSize = 1;
    // Checked by division before multiplying, since an overflowing product would allocate too
    // little for the text.
    if (count > (SIZE_MAX - terminatorWidth - 1) / largestCharSize) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    std::size_t textRoom = count * largestCharSize;
    std::size_t size = textRoom + terminatorWidth;
    // An empty text with a terminator width of 0 still gets one byte, so that a success is asked
    // of the allocator with a size above zero.
    char* b = static_cast<char*>(ramAlloc(size > 0 ? size : 1));
    if (b == nullptr) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    std::size_t n = 0;
    // No cut flag is requested, so largestCharSize has to cover the most bytes that one UTF-16
    // unit can turn into; a smaller value would shorten the text without notice.
    if (baseConvertBetweenCodePages(VO_CP_UTF16LE, text, count * 2, targetCodePage, b, textRoom, &n, nullptr,
                                    cache) != VO_OK) {
        ramFree(b);
        return VO_FAIL;
    }
    std::memset(b + n, 0, terminatorWidth);
    *buffer = b;
    *length = n;
    return VO_OK;
}

// The counterpart of baseConvertFromWide: the caller gets a ramAlloc buffer ending in a zero unit,
// and *units leaves that unit out. Negative bytes mean a text with a terminator.
VoStatus baseConvertToWide(int32_t sourceCodePage, const char* text, std::ptrdiff_t bytes, char16_t** buffer,
                           std::size_t* units, VoConverterCache* cache)
{
    *buffer = nullptr;
    *units = 0;
    std::size_t count = 0;
    if (bytes >= 0) {
        count = static_cast<std::size_t>(bytes);
    } else if (text != nullptr) {
        if (isUtf16Any(absCodePage(sourceCodePage))) {
            // The end of a UTF-16 text is a zero unit, not a zero byte: the bytes 41 00 are the
            // letter A and would stop strlen after one byte. Stepping by two keeps the test on
            // unit boundaries.
            while (text[count] != 0 || text[count + 1] != 0)
                count += 2;
        } else {
            count = std::strlen(text);
        }
    }
    // Keeps count * 2 + 2 from wrapping around in the allocation below.
    if (count > (SIZE_MAX - 2) / 2) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    // Room for one unit per source byte plus the terminator: 10 bytes of text allocate 22.
    char16_t* b = static_cast<char16_t*>(ramAlloc(count * 2 + 2));
    if (b == nullptr) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    std::size_t n = 0;
    if (baseConvertBetweenCodePages(sourceCodePage, text, count, VO_CP_UTF16LE, b, count * 2, &n, nullptr, cache) !=
        VO_OK) {
        ramFree(b);
        return VO_FAIL;
    }
    // n is in bytes and at most count * 2, so the index is at most count, the last unit allocated.
    b[n / 2] = 0;
    *buffer = b;
    *units = n / 2;
    return VO_OK;
}

VoStatus baseWideToClientCharset(int32_t mode, int32_t appCodePage, const char16_t* text, std::ptrdiff_t units,
                                 char** buffer, std::size_t* length, VoConverterCache* cache)
{
    if (mode == BASE_CLIENT_CHARSET_UTF16)
        return baseConvertFromWide(text, units, VO_CP_UTF16LE, buffer, length, 2, 2, cache);
    // Three bytes per unit are enough for UTF-8: a single unit takes up to 3, and a pair takes 4
    // for its two units. Ten units allocate 31 bytes with the terminator.
    if (mode == BASE_CLIENT_CHARSET_UTF8)
        return baseConvertFromWide(text, units, VO_CP_UTF8, buffer, length, 3, 1, cache);
    uint32_t maxBytes = 0, minBytes = 0;
    // The application's page gives its own bounds: the largest character size sets the room per
    // unit, the smallest the terminator width.
    cache->getCharSizes(appCodePage, &maxBytes, &minBytes);
    return baseConvertFromWide(text, units, appCodePage, buffer, length, maxBytes, minBytes, cache);
}

VoStatus baseClientCharsetToWide(int32_t mode, int32_t appCodePage, const char* text, std::ptrdiff_t bytes,
                                 char16_t** buffer, std::size_t* units, VoConverterCache* cache)
{
    // Any mode other than the two named ones means the application's code page, as in
    // baseWideToClientCharset.
    int32_t from = mode == BASE_CLIENT_CHARSET_UTF16 ? VO_CP_UTF16LE
                   : mode == BASE_CLIENT_CHARSET_UTF8 ? VO_CP_UTF8
                                                      : appCodePage;
    return baseConvertToWide(from, text, bytes, buffer, units, cache);
}
