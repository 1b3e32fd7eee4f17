// The buffer logic the owned strings of both widths share (VoStringW in
// UTF-16 units, VoString in bytes): growth, copies, appends and in-place
// replacement, written once over the unit type. Only the string sources
// include it; the strings make it their friend.
#pragma once

#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vostring {

// Longest text a string may hold, leaving room for a terminator and for the
// growth arithmetic.
constexpr std::size_t kMaxUnits = std::numeric_limits<uint32_t>::max() / 4;

template <class Char>
inline bool within(const Char* p, const Char* buffer, std::size_t units)
{
    return buffer != nullptr && p >= buffer && p < buffer + units;
}

inline VoStatus tooLong()
{
    ramNoMemory();
    return VO_FAIL;
}

// A view's length, or false (posted) when it does not fit in 32 bits.
inline bool fitsView(std::size_t length)
{
    if (length <= std::numeric_limits<uint32_t>::max())
        return true;
    tooLong();
    return false;
}

inline std::size_t unitsOf(const char* text)
{
    return strLen(text);
}
inline std::size_t unitsOf(const char16_t* text)
{
    return wcsLen(text);
}

} // namespace vostring

struct VoStringOps {
    static constexpr std::size_t kMaxUnits = vostring::kMaxUnits;

    // Frees an owned buffer of the string, wiped first when it holds a
    // secret.
    template <class S>
    static void freeOwned(S& s)
    {
        if (!s.m_ownsBuffer || s.m_text == nullptr)
            return;
        if (s.m_wipes != 0)
            memWipe(s.m_text, std::size_t{s.m_capacity} * sizeof(*s.m_text));
        ramFree(s.m_text);
    }

    // Installs a new owned buffer in place of the old one.
    template <class S, class Char>
    static void install(S& s, Char* buffer, std::size_t cap, std::size_t len)
    {
        freeOwned(s);
        s.m_text = buffer;
        s.m_capacity = static_cast<uint32_t>(cap);
        s.m_length = static_cast<uint32_t>(len);
        s.m_ownsBuffer = 1;
    }

    // Frees an owned buffer; the string is empty and owns its next one.
    template <class S>
    static void release(S& s)
    {
        freeOwned(s);
        s.m_text = nullptr;
        s.m_length = 0;
        s.m_capacity = 0;
        s.m_ownsBuffer = 1;
    }

    template <class S>
    static void setLength(S& s, uint32_t length)
    {
        if (s.m_capacity == 0)
            length = 0;
        else if (length >= s.m_capacity)
            length = s.m_capacity - 1;
        s.m_length = length;
    }

    // A terminated copy of counted units in a new owned buffer; on failure
    // the string is left empty.
    template <class S, class Char>
    static VoStatus assign(S& s, const Char* text, std::size_t length)
    {
        if (length > kMaxUnits) {
            s.freeBuffer();
            return vostring::tooLong();
        }
        auto* buffer = static_cast<Char*>(ramAlloc((length + 1) * sizeof(Char)));
        if (buffer == nullptr) {
            s.freeBuffer();
            return VO_FAIL;
        }
        if (length != 0)
            std::memcpy(buffer, text, length * sizeof(Char));
        buffer[length] = 0;
        install(s, buffer, length + 1, length);
        return VO_OK;
    }

    // A new empty buffer of capacity + 1 units.
    template <class S>
    static VoStatus reserve(S& s, std::size_t capacity)
    {
        using Char = std::remove_pointer_t<decltype(s.m_text)>;
        if (capacity > kMaxUnits)
            return vostring::tooLong();
        auto* buffer = static_cast<Char*>(ramAlloc((capacity + 1) * sizeof(Char)));
        if (buffer == nullptr)
            return VO_FAIL;
        buffer[0] = 0;
        install(s, buffer, capacity + 1, 0);
        return VO_OK;
    }

    template <class S>
    static VoStatus setCapacity(S& s, std::size_t capacity)
    {
        using Char = std::remove_pointer_t<decltype(s.m_text)>;
        if (!s.m_ownsBuffer) {
            voPostError(2716);
            return VO_FAIL;
        }
        if (capacity < std::size_t{s.m_length} + 1)
            capacity = std::size_t{s.m_length} + 1;
        if (capacity > kMaxUnits + 1)
            return vostring::tooLong();
        if (s.m_wipes != 0) {
            // A moved secret leaves no copy behind in the old block.
            auto* buffer = static_cast<Char*>(ramAlloc(capacity * sizeof(Char)));
            if (buffer == nullptr)
                return VO_FAIL;
            const std::size_t keep = std::min<std::size_t>(s.m_capacity, capacity);
            if (s.m_text != nullptr && keep != 0)
                std::memcpy(buffer, s.m_text, keep * sizeof(Char));
            freeOwned(s);
            s.m_text = buffer;
        } else if (ramRealloc(&s.m_text, capacity * sizeof(Char)) != VO_OK) {
            return VO_FAIL;
        }
        s.m_capacity = static_cast<uint32_t>(capacity);
        return VO_OK;
    }

    template <class S>
    static VoStatus ensureCapacity(S& s, std::size_t units)
    {
        if (units < s.m_capacity)
            return VO_OK;
        if (units > kMaxUnits)
            return vostring::tooLong();
        return s.setCapacity(units + 1);
    }

    template <class S, class Char>
    static VoStatus append(S& s, Char ch)
    {
        if (s.ensureCapacity(std::size_t{s.m_length} + 1) != VO_OK)
            return VO_FAIL;
        s.m_text[s.m_length++] = ch;
        return VO_OK;
    }

    template <class S, class Char>
    static VoStatus append(S& s, const Char* text, std::size_t length)
    {
        if (length == 0)
            return VO_OK;
        if (length > kMaxUnits)
            return vostring::tooLong();
        // The text may lie in this string's own buffer, which growing moves.
        bool own = vostring::within(text, s.m_text, s.m_capacity);
        std::size_t offset = own ? static_cast<std::size_t>(text - s.m_text) : 0;
        if (s.ensureCapacity(std::size_t{s.m_length} + length) != VO_OK)
            return VO_FAIL;
        if (own)
            text = s.m_text + offset;
        std::memmove(s.m_text + s.m_length, text, length * sizeof(Char));
        s.m_length += static_cast<uint32_t>(length);
        return VO_OK;
    }

    // Replaces count units at start by text (length 0 with a text: its
    // NUL-terminated length; null with 0 deletes the range); terminated.
    template <class S, class Char>
    static VoStatus replace(S& s, uint32_t start, uint32_t count, const Char* text, std::size_t length)
    {
        if (text != nullptr && length == 0)
            length = vostring::unitsOf(text);
        if (text == nullptr)
            length = 0;
        if (start > s.m_length)
            start = s.m_length;
        if (count > s.m_length - start)
            count = s.m_length - start;
        if (length > kMaxUnits)
            return vostring::tooLong();
        // A replacement taken from this string's own buffer is copied aside
        // first, since the tail move may overwrite it.
        S copy;
        if (length != 0 && vostring::within(text, s.m_text, s.m_capacity)) {
            if (copy.assign(text, length) != VO_OK)
                return VO_FAIL;
            text = copy.text();
        }
        std::size_t newLength = std::size_t{s.m_length} - count + length;
        if (newLength + 1 > s.m_capacity && s.setCapacity(newLength + 1) != VO_OK)
            return VO_FAIL;
        std::size_t tail = s.m_length - start - count;
        if (length != count && tail != 0)
            std::memmove(s.m_text + start + length, s.m_text + start + count, tail * sizeof(Char));
        if (length != 0)
            std::memcpy(s.m_text + start, text, length * sizeof(Char));
        s.m_length = static_cast<uint32_t>(newLength);
        s.m_text[s.m_length] = 0;
        return VO_OK;
    }
};
