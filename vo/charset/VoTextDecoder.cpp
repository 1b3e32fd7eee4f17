// The piece-by-piece decoder of long text values: UTF-16 bytes paired
// across pieces, other code pages through a converter that keeps a cut
// character, and the replacement of what the code page cannot read.
#include "vo/charset/VoTextDecoder.h"

#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// UTF-16 units a buffer takes; on the stack, so no piece allocates.
constexpr std::size_t kUnits = 2048;
constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }

} // namespace

VoTextDecoder::~VoTextDecoder()
{
    close();
}

void VoTextDecoder::close()
{
    // The converter calls its callback as it closes, so it goes while the
    // decoder, the callback's context, is still whole.
    if (m_converter != nullptr)
        ucnv_close(m_converter);
    m_converter = nullptr;
    m_previous = nullptr;
    m_previousContext = nullptr;
    m_open = false;
}

void VoTextDecoder::onToUnicode(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                                int32_t length, UConverterCallbackReason reason, UErrorCode* err)
{
    auto* decoder = static_cast<VoTextDecoder*>(const_cast<void*>(context));
    // Unassigned, illegal and irregular input are replacements; reset,
    // close and clone only pass through.
    if (reason <= UCNV_IRREGULAR &&
        !voSupplementReads(args->converter, bytes, length))
        decoder->m_replacedNow = true;
    if (decoder->m_previous != nullptr)
        decoder->m_previous(decoder->m_previousContext, args, bytes, length, reason, err);
}

VoStatus VoTextDecoder::open(int32_t codePage)
{
    close();
    m_codePage = codePage;
    if (codePage == VO_CP_UTF16LE || codePage == VO_CP_UTF16 || codePage == VO_CP_UTF16BE) {
        m_bigEndian = codePage == VO_CP_UTF16BE;
        m_open = true;
        beginValue();
        return VO_OK;
    }
    UErrorCode err = U_ZERO_ERROR;
    m_converter = voOpenCodePageConverter(codePage, &err);
    if (m_converter == nullptr)
        return voPostOpenFailure(codePage, err);
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(m_converter, onToUnicode, this, &m_previous, &m_previousContext, &err);
    if (U_FAILURE(err)) {
        voPostIcuStatus(err);
        close();
        return VO_FAIL;
    }
    m_open = true;
    beginValue();
    return VO_OK;
}

void VoTextDecoder::beginValue()
{
    m_oddByte = -1;
    m_highSurrogate = 0;
    m_replaced = false;
    m_replacedNow = false;
    if (m_converter != nullptr)
        ucnv_resetToUnicode(m_converter);
}

std::size_t VoTextDecoder::takeCarry(char16_t* units)
{
    if (m_highSurrogate == 0)
        return 0;
    units[0] = m_highSurrogate;
    m_highSurrogate = 0;
    return 1;
}

VoStatus VoTextDecoder::emit(char16_t* units, std::size_t count, bool more, SinkCall call, void* sink)
{
    if (more && count > 0 && isHighSurrogate(units[count - 1]))
        m_highSurrogate = units[--count];
    return count == 0 ? VO_OK : call(sink, units, count);
}

void VoTextDecoder::afterReplacement()
{
    if (!m_replacedNow)
        return;
    m_replacedNow = false;
    if (!m_replaced)
        voPostConversionStatus(VO_CONV_CHANGED);
    m_replaced = true;
}

VoStatus VoTextDecoder::decodeInto(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink)
{
    if (!m_open) {
        voPostConversionStatus(VO_CONV_FAILED);
        return VO_FAIL;
    }
    return m_converter == nullptr ? decodeUtf16(bytes, n, last, call, sink)
                                  : decodeCodePage(bytes, n, last, call, sink);
}

VoStatus VoTextDecoder::decodeUtf16(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink)
{
    char16_t units[kUnits];
    const bool swap = m_bigEndian != (std::endian::native == std::endian::big);
    for (;;) {
        std::size_t k = takeCarry(units);
        if (m_oddByte >= 0 && n > 0) {
            const auto a = static_cast<uint8_t>(m_oddByte), b = *bytes++;
            --n;
            m_oddByte = -1;
            units[k++] = m_bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
        }
        // Whole units in one copy, turned to the machine's order.
        const std::size_t whole = std::min(kUnits - k, n / 2);
        if (whole != 0) {
            std::memcpy(units + k, bytes, whole * 2);
            if (swap)
                tzwSwapBytes(units + k, units + k, whole);
            k += whole;
            bytes += whole * 2;
            n -= whole * 2;
        }
        if (n == 1) {
            m_oddByte = *bytes++;
            n = 0;
        }
        const bool more = n > 0 || !last;
        // A byte left at the value's end is no unit: it goes, and the value
        // says something was lost.
        if (!more && m_oddByte >= 0) {
            m_oddByte = -1;
            m_replacedNow = true;
            afterReplacement();
        }
        if (emit(units, k, more, call, sink) != VO_OK)
            return VO_FAIL;
        if (n == 0)
            return VO_OK;
    }
}

VoStatus VoTextDecoder::decodeCodePage(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink)
{
    char16_t units[kUnits];
    const char* s = reinterpret_cast<const char*>(bytes);
    const char* const end = s + n;
    int stalls = 0;
    for (;;) {
        std::size_t k = takeCarry(units);
        UChar* t = reinterpret_cast<UChar*>(units + k);
        const char* const from = s;
        UErrorCode err = U_ZERO_ERROR;
        // One unit stays free for the replacement a stopping converter
        // leaves to its caller.
        ucnv_toUnicode(m_converter, &t, reinterpret_cast<UChar*>(units + kUnits - 1), &s, end, nullptr,
                       last ? 1 : 0, &err);
        const std::size_t before = k;
        k = static_cast<std::size_t>(reinterpret_cast<char16_t*>(t) - units);
        afterReplacement();
        const bool full = err == U_BUFFER_OVERFLOW_ERROR;
        // The decoder's callback replaces, so the converter stops only where
        // another callback was put in; the sequence it stopped at is behind
        // it and the rest of the value still to read.
        const bool stopped = U_FAILURE(err) && voStatusFromIcu(err) == VO_CONV_CHANGED;
        if (U_FAILURE(err) && !full && !stopped) {
            voPostIcuStatus(err);
            return VO_FAIL;
        }
        if (stopped) {
            // A converter that stops again without reading on would never
            // end the value.
            stalls = s == from && k == before ? stalls + 1 : 0;
            if (stalls > 1) {
                voPostConversionStatus(VO_CONV_FAILED);
                return VO_FAIL;
            }
            units[k++] = kReplacement;
            m_replacedNow = true;
            afterReplacement();
        }
        const bool done = !full && !stopped;
        if (emit(units, k, !(last && done), call, sink) != VO_OK)
            return VO_FAIL;
        if (done)
            return VO_OK;
    }
}
