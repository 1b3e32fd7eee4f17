// Message templates: parameters replace their numbered placeholders; text
// inserted by a parameter is never searched for placeholders again.
#include "vo/text/VoParamString.h"

#include <cstring>

namespace {

// Counts units up to the terminating zero, so text must not be null; addString tests for null
// before it calls here.
std::size_t wcsLength(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Decimal digits of value into out (at least 10 units); answers the count.
std::size_t formatUnsigned(uint32_t value, char16_t* out)
{
    // Ten digits are enough for the largest value, 4294967295. The loop yields the lowest digit
    // first, so the copy afterwards reverses them: 120 is collected as 0, 2, 1.
    char16_t digits[10];
    std::size_t n = 0;
    // The test stands at the end so that 0 still gives one digit.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

// "%s" or "%d", then 'x' from 10 on, then the number: "%s1", "%sx10".
std::size_t buildPlaceholder(char kind, uint16_t number, char16_t* out)
{
    std::size_t n = 0;
    out[n++] = u'%';
    out[n++] = static_cast<char16_t>(kind);
    // Without the 'x', parameter 1's "%s1" would match the front of "%s12"; as "%sx12" it does
    // not.
    if (number >= 10)
        out[n++] = u'x';
    n += formatUnsigned(number, out + n);
    return n;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

VoParamStringW::VoParamStringW() = default;

VoParamStringW::~VoParamStringW()
{
    ramFree(m_ranges);
}

void VoParamStringW::dropRanges()
{
    // Only the count goes back to zero; the array and its capacity stay for the next ranges.
    m_rangeCount = 0;
    m_rangedLength = 0;
}

// Common end of the setters: numbering restarts; the mark follows the result.
VoStatus VoParamStringW::afterSet(VoStatus st)
{
    m_paramCount = 0;
    dropRanges();
    // dropRanges left the mark at 0. It must equal the length again, or the next parameter would
    // take the text as changed from outside.
    m_rangedLength = m_length;
    if (st == VO_OK)
        m_paramFlags &= ~FLAG_FAILED;
    else
        m_paramFlags |= FLAG_FAILED;
    return st;
}

VoStatus VoParamStringW::setTemplate(const char16_t* text)
{
    // The old text is dropped before the new one is copied, so text must not point into it.
    freeBuffer();
    return afterSet(assign(text != nullptr ? text : u""));
}

VoStatus VoParamStringW::setTemplateNarrow(const char* text, uint32_t encoding)
{
    freeBuffer();
    if (text == nullptr)
        text = "";
    // For UTF-16 the count is in units and ends at a zero unit. strlen would stop early, at the
    // zero byte inside a unit such as 'A'.
    std::size_t count = 0;
    if (encoding == VO_ENC_UTF16)
        count = wcsLength(reinterpret_cast<const char16_t*>(text));
    else
        count = std::strlen(text);
    return afterSet(assignNarrow(text, count, static_cast<int32_t>(encoding)));
}

VoStatus VoParamStringW::setTemplateConverted(const char* text, UConverter* converter)
{
    freeBuffer();
    if (text == nullptr)
        text = "";
    return afterSet(assignConverted(text, std::strlen(text), converter));
}

VoStatus VoParamStringW::setTemplateCodePage(const char* text, int32_t codePage)
{
    freeBuffer();
    if (text == nullptr)
        text = "";
    return afterSet(assignCodePage(text, std::strlen(text), codePage));
}

VoStatus VoParamStringW::appendTemplate(const char16_t* text, std::size_t length)
{
    if (text == nullptr || length == 0)
        return VO_OK;
    // A length other than the mark means the text was changed by other means, and the recorded
    // ranges may no longer lie on inserted text.
    if (m_length != m_rangedLength)
        dropRanges();
    // Appending moves nothing before it, so the ranges stay valid. The new text is not recorded as
    // a range, which leaves its placeholders open to later parameters.
    VoStatus st = append(text, length);
    m_rangedLength = m_length;
    return st;
}

// Records [start, start + length) as inserted text at range index slot after
// shifting the ranges from slot on by shift units.
VoStatus VoParamStringW::noteInserted(std::size_t start, std::size_t length,
                                      std::ptrdiff_t shift, std::size_t slot)
{
    // In "%s2 and %s1" the first parameter "Bob" gets the range [8, 11). "Alice" then replaces
    // "%s2" with a shift of 5 - 3 = 2, so that range becomes [10, 13) and [0, 5) goes in before
    // it.
    for (uint32_t i = static_cast<uint32_t>(slot); i < m_rangeCount; ++i) {
        m_ranges[2 * i] = static_cast<uint32_t>(m_ranges[2 * i] + shift);
        m_ranges[2 * i + 1] = static_cast<uint32_t>(m_ranges[2 * i + 1] + shift);
    }
    if (length == 0)
        return VO_OK;
    // replaceEvery has already made room for one more range, so this move stays inside the array.
    std::memmove(m_ranges + 2 * (slot + 1), m_ranges + 2 * slot,
                 (m_rangeCount - slot) * 2 * sizeof(uint32_t));
    m_ranges[2 * slot] = static_cast<uint32_t>(start);
    m_ranges[2 * slot + 1] = static_cast<uint32_t>(start + length);
    ++m_rangeCount;
    return VO_OK;
}

// Replaces every placeholder of the next parameter, left to right, in the
// template's own text only: inserted ranges are stepped over, and a
// placeholder that would reach into one is no placeholder.
VoStatus VoParamStringW::insertParam(char kind, const char16_t* with, std::size_t withLength)
{
    // The number is used up before anything can fail, so later parameters keep their places.
    // Strings and numbers share the count: a number added second fills "%d2", not "%d1".
    ++m_paramCount;
    char16_t placeholder[16];
    std::size_t phLength = buildPlaceholder(kind, m_paramCount, placeholder);
    if (with == nullptr)
        withLength = 0;
    if (m_length != m_rangedLength)
        dropRanges();
    // A parameter taken from this very text would move under the edits.
    char16_t* ownCopy = nullptr;
    if (withLength != 0 && m_text != nullptr && with >= m_text && with < m_text + m_capacity) {
        ownCopy = ramDupWcsN(with, withLength);
        if (ownCopy == nullptr) {
            m_paramFlags |= FLAG_FAILED;
            return VO_FAIL;
        }
        with = ownCopy;
    }
    VoStatus st = replaceEvery(placeholder, phLength, with, withLength);
    ramFree(ownCopy);
    return st;
}

VoStatus VoParamStringW::replaceEvery(const char16_t* placeholder, std::size_t phLength,
                                      const char16_t* with, std::size_t withLength)
{
    std::size_t pos = 0;
    std::size_t slot = 0; // first range that ends after pos
    while (m_text != nullptr && pos + phLength <= m_length) {
        // Ranges are ascending and pos never goes back, so slot only has to move forward.
        while (slot < m_rangeCount && m_ranges[2 * slot + 1] <= pos)
            ++slot;
        if (slot < m_rangeCount && m_ranges[2 * slot] <= pos) {
            pos = m_ranges[2 * slot + 1];
            continue;
        }
        // With "%s%s1" and a first parameter "2" the text reads "%s2", but its '2' is the range
        // [2, 3). The second parameter must not take that for its placeholder.
        bool reachesInserted = slot < m_rangeCount && m_ranges[2 * slot] < pos + phLength;
        if (reachesInserted ||
            std::memcmp(m_text + pos, placeholder, phLength * sizeof(char16_t)) != 0) {
            // A surrogate pair is stepped over whole, so that pos stays on a character boundary.
            pos += (isHighSurrogate(m_text[pos]) && pos + 1 < m_length) ? 2 : 1;
            continue;
        }
        // Room for the range is made before the text is edited; a failure after the edit would
        // leave inserted text unrecorded and open to later parameters.
        if (withLength != 0 && m_rangeCount == m_rangeCapacity) {
            uint32_t grown = m_rangeCapacity == 0 ? 4 : m_rangeCapacity * 2;
            if (ramRealloc(&m_ranges, std::size_t{grown} * 2 * sizeof(uint32_t)) != VO_OK) {
                m_paramFlags |= FLAG_FAILED;
                return VO_FAIL;
            }
            m_rangeCapacity = grown;
        }
        // Lengths are kept in 32 bits; this test keeps the sum from wrapping.
        if (withLength > UINT32_MAX - 1 - m_length) {
            ramNoMemory();
            m_paramFlags |= FLAG_FAILED;
            return VO_FAIL;
        }
        if (replace(static_cast<uint32_t>(pos), static_cast<uint32_t>(phLength),
                    withLength != 0 ? with : nullptr, withLength) != VO_OK) {
            m_paramFlags |= FLAG_FAILED;
            m_rangedLength = m_length;
            return VO_FAIL;
        }
        noteInserted(pos, withLength,
                     static_cast<std::ptrdiff_t>(withLength) - static_cast<std::ptrdiff_t>(phLength),
                     slot);
        m_rangedLength = m_length;
        // Going on behind the inserted text keeps a parameter that contains its own placeholder
        // from being replaced endlessly. For an empty parameter pos stays, and the text that moved
        // up is read next.
        pos += withLength;
    }
    return VO_OK;
}

VoStatus VoParamStringW::addString(const char16_t* text)
{
    return insertParam('s', text, text == nullptr ? 0 : wcsLength(text));
}

VoStatus VoParamStringW::addStringN(const char16_t* text, std::size_t length)
{
    return insertParam('s', text, length);
}

VoStatus VoParamStringW::addStringW(const VoStringW& text)
{
    return insertParam('s', text.text(), text.length());
}

VoStatus VoParamStringW::addNumber(uint32_t value)
{
    // Room for ten digits; addSigned needs one unit more for the '-'.
    char16_t digits[12];
    std::size_t n = formatUnsigned(value, digits);
    return insertParam('d', digits, n);
}

VoStatus VoParamStringW::addSigned(int32_t value)
{
    char16_t digits[12];
    std::size_t n = 0;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        digits[n++] = u'-';
        // Negating as unsigned also works for the lowest value, -2147483648, whose magnitude does
        // not fit an int32_t.
        magnitude = 0u - magnitude;
    }
    n += formatUnsigned(magnitude, digits + n);
    return insertParam('d', digits, n);
}

VoParamString::VoParamString(int32_t codePage) : VoString(codePage) {}

VoParamString::~VoParamString() = default;
