// UTF-16 views (VoSubStringW) and owned UTF-16 strings (VoStringW).
#include "vo/text/VoString.h"
#include "vo/VoError.h"
#include "vo/charset/VoIcuBridge.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoStringOps.h"

#include <unicode/ustring.h>

#include <cstring>
#include <limits>

using vostring::fitsView;
using vostring::kMaxUnits;
using vostring::tooLong;
using vostring::within;

char16_t* ramDupSubStringW(const VoSubStringW& view)
{
    return ramDupWcsN(view.text(), view.length());
}

// --- VoSubStringW ----------------------------------------------------------

VoSubStringW::VoSubStringW(const char16_t* text, std::size_t length)
{
    set(text, length);
}

// A null pointer gives an empty view; the test comes first so that wcsLen never sees the null.
VoSubStringW::VoSubStringW(const char16_t* text)
{
    set(text, text == nullptr ? 0 : wcsLen(text));
}

VoSubStringW::~VoSubStringW() = default;

// A refused length clears the view, so a caller that ignores the status finds it empty, not still
// showing the previous text.
VoStatus VoSubStringW::set(const char16_t* text, std::size_t length)
{
    if (!fitsView(length)) {
        m_text = nullptr;
        m_length = 0;
        return VO_FAIL;
    }
    // The cast drops const because the same member serves VoStringW, which writes through it. The
    // methods of the view itself only read.
    m_text = const_cast<char16_t*>(text);
    m_length = static_cast<uint32_t>(length);
    return VO_OK;
}

// "Not found" is reported as m_length, so callers test the result with < m_length. The early
// return also covers an empty view, whose text pointer may be null.
uint32_t VoSubStringW::find(char16_t ch, uint32_t start) const
{
    if (start >= m_length)
        return m_length;
    const char16_t* hit = wcsFindCharN(m_text + start, m_length - start, ch);
    // The hit points into the whole text, so subtracting m_text, not the search start, gives an
    // index from the beginning: in "abcab", searching 'a' from 1 gives 3.
    return hit == nullptr ? m_length : static_cast<uint32_t>(hit - m_text);
}

uint32_t VoSubStringW::find(const char16_t* text, uint32_t start) const
{
    if (start >= m_length)
        return m_length;
    const char16_t* hit = wcsFindStrN(m_text + start, m_length - start, text, wcsLen(text));
    return hit == nullptr ? m_length : static_cast<uint32_t>(hit - m_text);
}

// Counting stops at a zero unit, so asking for the zero unit itself gives 0. The result saturates:
// 70000 occurrences are reported as 65535, not wrapped to 4464.
uint16_t VoSubStringW::countChar(char16_t ch) const
{
    std::size_t n = 0;
    for (uint32_t i = 0; i < m_length && m_text[i] != 0; ++i)
        if (m_text[i] == ch)
            ++n;
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

bool VoSubStringW::contains(char16_t ch) const
{
    return m_length != 0 && find(ch, 0) < m_length;
}

bool VoSubStringW::equals(const VoSubStringW& other) const
{
    // Lengths are compared first, so memcmp reads no further than both texts reach, and it is
    // skipped for two empty views because their pointers may be null.
    return m_length == other.m_length &&
           (m_length == 0 || std::memcmp(m_text, other.m_text, m_length * sizeof(char16_t)) == 0);
}

bool VoSubStringW::equalsNoCase(const char16_t* text, std::size_t length) const
{
    return wcsEqualNoCaseN(m_text, m_length, text, length) != 0;
}

// The cast is unchecked: other must be null or really a VoSubStringW. Any view orders after null.
int16_t VoSubStringW::compare(const VoObject* other) const
{
    const auto* o = static_cast<const VoSubStringW*>(other);
    if (o == nullptr)
        return 1;
    return wcsCompareNoCaseN(m_text, m_length, o->m_text, o->m_length);
}

// Texts that differ only after the sixth unit share a hash, so equal hashes still need a
// comparison. Upper-casing works on the local copy and leaves the viewed text unchanged.
uint32_t VoSubStringW::hashNoCase() const
{
    // One unit beyond the six hashed, so a pair cut at the sixth unit is
    // still upper-cased as a whole.
    char16_t units[7];
    std::size_t n = m_length < 7 ? m_length : 7;
    for (std::size_t i = 0; i < n; ++i)
        units[i] = m_text[i];
    wcsToUpperN(units, n);
    uint32_t hash = 0;
    // Each unit is shifted three bits further than the one before: "ab" becomes "AB" and gives 65
    // + (66 << 3) = 593, the same as "AB" itself.
    for (std::size_t i = 0; i < n && i < 6; ++i)
        hash += static_cast<uint32_t>(units[i]) << (3 * i);
    return hash;
}

VoStatus VoSubStringW::unquoteTo(VoStringW& target) const
{
    // Text without matching first and last units is appended as it stands, quotes included, and is
    // not treated as an error.
    if (m_length < 2 || m_text[0] != m_text[m_length - 1])
        return target.append(m_text, m_length);
    // The view may lie in the target's own buffer, which growing moves.
    VoStringW copy;
    const char16_t* src = m_text;
    if (within(src, target.text(), target.capacity())) {
        if (copy.assign(m_text, m_length) != VO_OK)
            return VO_FAIL;
        src = copy.text();
    }
    // Room is made for the whole inner text, the most the loop can write, since undoubling only
    // shortens it. The loop then writes without checks of its own.
    if (target.ensureCapacity(std::size_t{target.length()} + m_length - 2) != VO_OK)
        return VO_FAIL;
    // The first unit, whatever it is, serves as the quote character.
    char16_t quote = src[0];
    char16_t* out = target.buffer() + target.length();
    uint32_t end = m_length - 1;  // the closing quote
    std::size_t k = 0;
    // For 'a''b' the loop copies a, turns the two inner quotes at 2 and 3 into one, copies b and
    // stops before the closing quote at 5, leaving a'b. A single inner quote is copied unchanged.
    for (uint32_t i = 1; i < end;) {
        char16_t u = src[i];
        // Both cases consume two units: a doubled quote writes one of them, a surrogate pair
        // writes both. Requiring i + 1 < end keeps the closing quote from being taken as the
        // second unit.
        if ((u == quote && i + 1 < end && src[i + 1] == quote) ||
            (wcsIsHighSurrogate(u) && i + 1 < end)) {
            out[k++] = u;
            if (u != quote)
                out[k++] = src[i + 1];
            i += 2;
        } else {
            out[k++] = u;
            ++i;
        }
    }
    target.setLength(target.length() + static_cast<uint32_t>(k));
    return VO_OK;
}

// --- VoStringW: buffer -----------------------------------------------------

VoStringW::VoStringW(VoStringW&& other) noexcept
    : VoSubStringW(other), m_capacity(other.m_capacity), m_narrow(other.m_narrow),
      m_ownsBuffer(other.m_ownsBuffer), m_wipes(other.m_wipes)
{
    // The base copy has left both objects pointing at one buffer. Unless the source lets go of it
    // and of the narrow copy, both destructors would free them.
    other.m_text = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
    other.m_narrow = nullptr;
    // The source ends as an empty owning string, even if it had borrowed its buffer, so it can be
    // filled again.
    other.m_ownsBuffer = 1;
}

VoStringW& VoStringW::operator=(VoStringW&& other) noexcept
{
    // Without this test, moving a string onto itself would free the buffer it is about to keep.
    if (this != &other) {
        freeBuffer();
        freeNarrow();
        // The flag is merged, not copied: a string once marked for wiping stays marked whatever is
        // moved into it. The old buffers are released before this, under the target's own setting.
        m_wipes |= other.m_wipes;
        m_text = other.m_text;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_narrow = other.m_narrow;
        m_ownsBuffer = other.m_ownsBuffer;
        other.m_text = nullptr;
        other.m_length = 0;
        other.m_capacity = 0;
        other.m_narrow = nullptr;
        other.m_ownsBuffer = 1;
    }
    return *this;
}

VoStringW::~VoStringW()
{
    VoStringOps::freeOwned(*this);
    // The narrow copy is a separate allocation owned by the string even when the text buffer is
    // borrowed.
    freeNarrow();
}

void VoStringW::freeNarrow()
{
    if (m_narrow != nullptr && m_wipes != 0)
        memWipe(m_narrow, strLen(m_narrow));
    ramFree(m_narrow);
    // toNarrow frees the old copy first and may then fail without storing a new one; a stale
    // pointer here would be freed a second time by the destructor.
    m_narrow = nullptr;
}

void VoStringW::setLength(uint32_t length)
{
    VoStringOps::setLength(*this, length);
}

// The terminator goes just past the text, which relies on capacity being at least length + 1. A
// borrowed buffer is written to as well. The pointer is good only until the buffer is replaced or
// freed.
const char16_t* VoStringW::terminated()
{
    if (m_text == nullptr)
        return u"";
    m_text[m_length] = 0;
    return m_text;
}

VoStatus VoStringW::assign(const char16_t* text)
{
    return assign(text, text == nullptr ? 0 : wcsLen(text));
}

VoStatus VoStringW::assign(const char16_t* text, std::size_t length)
{
    return VoStringOps::assign(*this, text, length);
}

VoStatus VoStringW::reserve(std::size_t capacity)
{
    return VoStringOps::reserve(*this, capacity);
}

VoStatus VoStringW::setCapacity(std::size_t capacity)
{
    return VoStringOps::setCapacity(*this, capacity);
}

VoStatus VoStringW::ensureCapacity(std::size_t units)
{
    return VoStringOps::ensureCapacity(*this, units);
}

VoStatus VoStringW::fitCapacity()
{
    // One unit beyond the length is the least capacity allowed, as it holds the terminator.
    return setCapacity(std::size_t{m_length} + 1);
}

void VoStringW::adoptBuffer(char16_t* buffer, uint32_t capacity, uint32_t length)
{
    VoStringOps::install(*this, buffer, capacity, length);
}

void VoStringW::borrowBuffer(char16_t* buffer, uint32_t capacity, uint32_t length)
{
    VoStringOps::install(*this, buffer, capacity, length);
    // With the flag cleared, replaceAll copies its result back into this buffer instead of
    // installing a new one, and refuses a result that does not fit.
    m_ownsBuffer = 0;
}

void VoStringW::freeBuffer()
{
    VoStringOps::release(*this);
}

// --- VoStringW: narrow text in -----------------------------------------------

VoStatus VoStringW::assignNarrow(const char* bytes, std::size_t count, int32_t encoding)
{
    // Here count is in units, not bytes: a count of 4 reads 8 bytes.
    if (encoding == VO_ENC_UTF16)
        return assign(reinterpret_cast<const char16_t*>(bytes), count);
    // Half the limit, because the ANSI branch allows two units per byte and the resulting length
    // must still be within kMaxUnits.
    if (count > kMaxUnits / 2) {
        freeBuffer();
        return tooLong();
    }
    if (encoding == VO_ENC_ANSI) {
        // A character cut off by the end of the bytes is dropped.
        std::size_t complete = 0;
        // Walks whole characters to find how many bytes can be converted. With 'a' followed by a
        // lone lead byte, complete stops at 1 and only 'a' is converted.
        while (complete < count) {
            auto lead = static_cast<unsigned char>(bytes[complete]);
            std::size_t len = 1;
            // With a single byte left, the length is taken as 2 without calling voAnsiCharLen,
            // which would have to look past the end. The check below then ends the loop.
            if (lead >= 0x80 && voAnsiIsLeadByte(lead))
                len = count - complete < 2 ? 2 : voAnsiCharLen(bytes + complete);
            if (len > count - complete)
                break;
            complete += len;
        }
        std::size_t cap = 2 * count + 1;
        auto* buffer = static_cast<char16_t*>(ramAlloc(cap * sizeof(char16_t)));
        if (buffer == nullptr) {
            freeBuffer();
            return VO_FAIL;
        }
        std::size_t written = 0;
        // When no complete character remains the converter is not called; written stays 0 and the
        // string becomes empty, which counts as success.
        if (complete != 0 && voAnsiToUnicode(bytes, complete, buffer, cap - 1, &written) != VO_OK) {
            ramFree(buffer);
            freeBuffer();
            voPostError(2737);
            return VO_FAIL;
        }
        buffer[written] = 0;
        VoStringOps::install(*this, buffer, cap, written);
        return VO_OK;
    }
    // UTF-8 never yields more UTF-16 units than it has bytes (one byte gives one unit, four bytes
    // give two), so count + 1 always holds the text and its terminator.
    auto* buffer = static_cast<char16_t*>(ramAlloc((count + 1) * sizeof(char16_t)));
    if (buffer == nullptr) {
        freeBuffer();
        return VO_FAIL;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(count + 1), &units,
                  bytes, static_cast<int32_t>(count), &err);
    if (U_FAILURE(err)) {
        ramFree(buffer);
        freeBuffer();
        voPostError(2737)->setSqlStateId(4)->setSqlState("01004");
        return VO_FAIL;
    }
    buffer[units] = 0;
    VoStringOps::install(*this, buffer, count + 1, static_cast<std::size_t>(units));
    return VO_OK;
}

// Converts through the bridge into a new buffer, growing it once when the
// converter needs more units than bytes.
static VoStatus convertInto(UConverter* converter, int32_t codePage,
                            const char* bytes, std::size_t count, char16_t** out,
                            std::size_t* cap, std::size_t* units)
{
    *cap = count + 1;
    // The first try assumes one unit per byte. If that is too small, *units must hold the number
    // needed: 10 bytes get 11 units, and a report of 14 makes the second buffer 15.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* buffer = static_cast<char16_t*>(ramAlloc(*cap * sizeof(char16_t)));
        if (buffer == nullptr)
            return VO_FAIL;
        // The converter is told of one unit less than allocated, which leaves a place for the
        // terminator written on success.
        VoBridgeResult r =
            voBridgeToUnicode(converter, codePage, bytes, count, buffer, *cap - 1, units);
        if (r == VO_BRIDGE_OK) {
            buffer[*units] = 0;
            *out = buffer;
            return VO_OK;
        }
        ramFree(buffer);
        if (r == VO_BRIDGE_FAILED)
            return VO_FAIL;
        *cap = *units + 1;
    }
    voPostError(2737);
    return VO_FAIL;
}

// The bytes converted (through the converter, else the code page) into a new
// buffer of the string; the string is empty after a failure.
static VoStatus assignThrough(VoStringW& s, UConverter* converter, int32_t codePage, const char* bytes,
                              std::size_t count)
{
    if (count > kMaxUnits / 2) {
        s.freeBuffer();
        return tooLong();
    }
    char16_t* buffer = nullptr;
    std::size_t cap = 0;
    std::size_t units = 0;
    if (convertInto(converter, codePage, bytes, count, &buffer, &cap, &units) != VO_OK) {
        s.freeBuffer();
        return VO_FAIL;
    }
    // The string keeps its old buffer until the conversion has succeeded; from here the new one
    // belongs to it.
    VoStringOps::install(s, buffer, cap, units);
    return VO_OK;
}

VoStatus VoStringW::assignConverted(const char* bytes, std::size_t count, UConverter* converter)
{
    return assignThrough(*this, converter, 0, bytes, count);
}

VoStatus VoStringW::assignCodePage(const char* bytes, std::size_t count, int32_t codePage)
{
    return assignThrough(*this, nullptr, codePage, bytes, count);
}

// --- VoStringW: edits ------------------------------------------------------

VoStatus VoStringW::append(char16_t ch)
{
    return VoStringOps::append(*this, ch);
}

VoStatus VoStringW::append(const char16_t* text, std::size_t length)
{
    return VoStringOps::append(*this, text, length);
}

VoStatus VoStringW::appendAscii(const char* bytes, std::size_t count)
{
    // Nothing to add succeeds at once, even for a borrowed buffer that is full.
    if (count == 0)
        return VO_OK;
    if (count > kMaxUnits)
        return tooLong();
    if (ensureCapacity(std::size_t{m_length} + count) != VO_OK)
        return VO_FAIL;
    // Going through unsigned char avoids sign extension: byte 0xE9 becomes unit 0x00E9, not
    // 0xFFE9.
    for (std::size_t i = 0; i < count; ++i)
        m_text[m_length + i] = static_cast<unsigned char>(bytes[i]);
    m_length += static_cast<uint32_t>(count);
    return VO_OK;
}

VoStatus VoStringW::replace(uint32_t start, uint32_t count, const char16_t* text, std::size_t length)
{
    return VoStringOps::replace(*this, start, count, text, length);
}

VoStatus VoStringW::replace(const VoSubStringW& range, const char16_t* text, std::size_t length)
{
    // A range that does not start inside this buffer leaves start at the end and count at 0, so
    // the text is appended and nothing is removed.
    uint32_t start = m_length;
    uint32_t count = 0;
    // The extra unit lets an empty view at the very end of the text count as inside.
    if (within(range.text(), m_text, std::size_t{m_length} + 1)) {
        start = static_cast<uint32_t>(range.text() - m_text);
        count = range.length();
    }
    return replace(start, count, text, length);
}

VoStatus VoStringW::replaceAll(const char16_t* text, std::size_t length, const char16_t* with,
                               std::size_t withLength)
{
    // An empty search text must be turned away, because the scan would match it without ever
    // moving forward.
    if (m_length == 0 || text == nullptr || length == 0)
        return VO_OK;
    if (with == nullptr)
        withLength = 0;
    // First pass: count the occurrences in the original text.
    std::size_t hits = 0;
    for (uint32_t pos = 0;;) {
        const char16_t* hit = wcsFindStrN(m_text + pos, m_length - pos, text, length);
        if (hit == nullptr)
            break;
        ++hits;
        // The scan resumes after the whole match, so matches do not overlap: "aa" is found once in
        // "aaa".
        pos = static_cast<uint32_t>(hit - m_text + length);
        if (pos >= m_length)
            break;
    }
    if (hits == 0)
        return VO_OK;
    // Replacing "," by ", " in "a,b,c" gives 5 - 2 * 1 + 2 * 2 = 7. The subtraction cannot go
    // below zero because the matches do not overlap.
    std::size_t newLength = m_length - hits * length + hits * withLength;
    if (withLength > kMaxUnits || newLength > kMaxUnits)
        return tooLong();
    // A borrowed buffer cannot grow, so a result that does not fit is refused before any unit has
    // changed.
    if (!m_ownsBuffer && newLength + 1 > m_capacity) {
        voPostError(2716);
        return VO_FAIL;
    }
    // Second pass: render into a new buffer, so that inserted text is never
    // searched again.
    auto* out = static_cast<char16_t*>(ramAlloc((newLength + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return VO_FAIL;
    std::size_t k = 0;
    uint32_t pos = 0;
    // This scan must step exactly like the counting pass, since the output buffer was sized from
    // that count. The original stays intact meanwhile, so text and with may lie inside it.
    while (pos < m_length) {
        const char16_t* hit = wcsFindStrN(m_text + pos, m_length - pos, text, length);
        auto stop = hit == nullptr ? m_length : static_cast<uint32_t>(hit - m_text);
        std::memcpy(out + k, m_text + pos, (stop - pos) * sizeof(char16_t));
        k += stop - pos;
        if (hit == nullptr)
            break;
        // Skipped for an empty replacement, where with may be null.
        if (withLength != 0)
            std::memcpy(out + k, with, withLength * sizeof(char16_t));
        k += withLength;
        pos = static_cast<uint32_t>(stop + length);
    }
    out[k] = 0;
    // An owning string takes over the new buffer. Otherwise the result, terminator included, is
    // copied back, so the owner's pointer stays valid, and the temporary buffer is freed.
    if (m_ownsBuffer) {
        VoStringOps::install(*this, out, newLength + 1, newLength);
    } else {
        std::memcpy(m_text, out, (newLength + 1) * sizeof(char16_t));
        m_length = static_cast<uint32_t>(newLength);
        ramFree(out);
    }
    return VO_OK;
}

VoStatus VoStringW::replaceAll(const char16_t* text, const char16_t* with)
{
    return replaceAll(text, text == nullptr ? 0 : wcsLen(text), with,
                      with == nullptr ? 0 : wcsLen(with));
}

static std::size_t countUnit(const char16_t* text, std::size_t n, char16_t unit)
{
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == unit)
            ++k;
    return k;
}

VoStatus VoStringW::quote(char16_t quoteChar)
{
    // The output starts one unit earlier than its source and grows with each doubled quote, so
    // writing in place would overwrite units not yet read. The copy is the source instead.
    VoStringW copy;
    if (copy.assign(m_text, m_length) != VO_OK)
        return VO_FAIL;
    // Two enclosing quotes plus one unit for each embedded quote: ab"c needs 4 + 1 + 2 = 7 units.
    std::size_t room = std::size_t{m_length} + countUnit(m_text, m_length, quoteChar) + 2;
    if (ensureCapacity(room) != VO_OK)
        return VO_FAIL;
    char16_t* end = wcsQuoteCopyN(m_text, copy.text(), copy.length(), quoteChar);
    m_length = static_cast<uint32_t>(end - m_text);
    return VO_OK;
}

VoStatus VoStringW::appendQuoted(const VoSubStringW& view, char16_t quoteChar)
{
    VoStringW copy;
    const char16_t* src = view.text();
    // A view into this string's own buffer is copied first, because growing may move that buffer
    // and leave the view pointing at freed memory.
    if (within(src, m_text, m_capacity)) {
        if (copy.assign(src, view.length()) != VO_OK)
            return VO_FAIL;
        src = copy.text();
    }
    std::size_t room = std::size_t{m_length} + view.length() + countUnit(src, view.length(), quoteChar) + 2;
    if (ensureCapacity(room) != VO_OK)
        return VO_FAIL;
    char16_t* end = wcsQuoteCopyN(m_text + m_length, src, view.length(), quoteChar);
    // wcsQuoteCopyN returns the end of what it wrote, so the new length is measured from the start
    // of the whole text, not from the appended part.
    m_length = static_cast<uint32_t>(end - m_text);
    return VO_OK;
}

// The result is never longer than the text, so it is written over it with no allocation and no
// status to report. Fewer than two units cannot hold a pair of quotes and stay unchanged.
void VoStringW::unquote()
{
    if (m_length < 2)
        return;
    char16_t* end = wcsUnquoteCopyN(m_text, m_text, m_length);
    m_length = static_cast<uint32_t>(end - m_text);
}

// --- VoStringW: narrow copy out ----------------------------------------------

const char* VoStringW::toNarrow(int32_t encoding)
{
    // The pointer returned by an earlier call becomes invalid here, even if this call then fails.
    freeNarrow();
    // Three bytes per unit are enough for UTF-8: a single unit needs at most three, a surrogate
    // pair four for its two units. Five units thus get 16 bytes with the terminator.
    std::size_t perUnit = encoding == VO_ENC_UTF8 ? 3 : voAnsiMaxCharSize();
    if (perUnit == 0)
        perUnit = 4;
    std::size_t size = std::size_t{m_length} * perUnit + 1;
    // The converter takes its sizes as int32_t, so a larger buffer is refused before the casts
    // below could cut its size.
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        ramNoMemory();
        return nullptr;
    }
    char* out = static_cast<char*>(ramAlloc(size));
    if (out == nullptr)
        return nullptr;
    std::size_t written = 0;
    VoStatus st = VO_OK;
    if (m_length != 0 && encoding == VO_ENC_UTF8) {
        // Lone surrogates become U+FFFD rather than bytes of their own.
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = 0;
        u_strToUTF8WithSub(out, static_cast<int32_t>(size), &n, reinterpret_cast<const UChar*>(m_text),
                           static_cast<int32_t>(m_length), 0xFFFD, nullptr, &err);
        st = U_FAILURE(err) ? VO_FAIL : VO_OK;
        written = static_cast<std::size_t>(n);
    } else if (m_length != 0) {
        st = voAnsiFromUnicode(m_text, m_length, out, size - 1, &written);
    }
    // A result that fills the buffer completely is treated as a failure too, as it leaves no byte
    // for the terminator.
    if (st != VO_OK || written >= size) {
        ramFree(out);
        voPostError(2737);
        return nullptr;
    }
    // For an empty string neither conversion runs and written is 0, so the caller gets an
    // allocated "" and can take null to mean failure.
    out[written] = 0;
    // The string keeps ownership: the caller must not free the pointer, and must copy the text if
    // it is to outlive the string or the next call.
    m_narrow = out;
    return out;
}
