// A text value's bytes in one code page into UTF-16 piece by piece, for the
// long values of bulk load and bulk export that come in pieces whose ends
// may cut a character.
#pragma once

#include "vo/VoObject.h"

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One decoder serves the values of one code page, one value at a time. What
// a piece leaves unfinished waits for the next: the partial character in the
// converter, the first byte of a UTF-16 unit, a high surrogate, which the
// sink only ever gets together with its low one (or alone at the value's
// end). A sequence the code page cannot read is replaced (U+FFFD, or the
// code page's substitute) and the rest of the value is read; such a value
// posts warning 2736 once. Used under its owner's lock only.
class VoTextDecoder {
public:
    VoTextDecoder() = default;
    ~VoTextDecoder();
    VoTextDecoder(const VoTextDecoder&) = delete;
    VoTextDecoder& operator=(const VoTextDecoder&) = delete;

    // Opens for a code page's bytes: UTF-16LE and UTF-16BE are read unit by
    // unit (VO_CP_UTF16 as UTF-16LE), other code pages through their
    // converter. VO_FAIL after posting why not; the decoder is then closed.
    VoStatus open(int32_t codePage);
    bool isOpen() const { return m_open; }
    int32_t codePage() const { return m_codePage; }
    // The converter (null for UTF-16), for inspection.
    UConverter* converter() const { return m_converter; }

    // Starts a value: nothing of the one before carries over.
    void beginValue();
    // The UTF-16 of n more bytes of the value handed to sink(units, count),
    // which answers VO_OK to go on; last: the value ends with these bytes.
    // VO_FAIL when the sink failed (it has posted why) or the conversion
    // failed (error posted).
    template <class Sink>
    VoStatus decode(const uint8_t* bytes, std::size_t n, bool last, Sink&& sink)
    {
        using Target = std::remove_reference_t<Sink>;
        return decodeInto(bytes, n, last,
                          [](void* s, const char16_t* units, std::size_t count) -> VoStatus {
                              return (*static_cast<Target*>(s))(units, count);
                          },
                          const_cast<void*>(static_cast<const void*>(&sink)));
    }
    // Whether something of the current value was replaced.
    bool replaced() const { return m_replaced; }

private:
    // The converter's callback: notes a replacement, then lets the callback
    // it replaced do it.
    static void onToUnicode(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                            int32_t length, UConverterCallbackReason reason, UErrorCode* err);
    using SinkCall = VoStatus (*)(void* sink, const char16_t* units, std::size_t count);
    VoStatus decodeInto(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink);
    VoStatus decodeUtf16(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink);
    VoStatus decodeCodePage(const uint8_t* bytes, std::size_t n, bool last, SinkCall call, void* sink);
    // The units of one buffer handed on, but a high surrogate at their end
    // kept for the next buffer while more may follow.
    VoStatus emit(char16_t* units, std::size_t count, bool more, SinkCall call, void* sink);
    // Puts what the buffer before kept at the start of the next; the units
    // placed.
    std::size_t takeCarry(char16_t* units);
    // Posts the warning the first time something of a value was replaced.
    void afterReplacement();
    void close();

    int32_t m_codePage = 0;
    bool m_open = false;
    bool m_bigEndian = false;
    UConverter* m_converter = nullptr;
    // The callback the decoder's own one replaced, which does the replacing.
    UConverterToUCallback m_previous = nullptr;
    const void* m_previousContext = nullptr;
    int m_oddByte = -1;
    char16_t m_highSurrogate = 0;
    bool m_replaced = false;
    bool m_replacedNow = false;
};
