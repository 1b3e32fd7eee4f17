// Editors that rewrite an owned string in place while reading it from left
// to right: output at the start of the buffer, then a gap, then the unread
// rest.
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <cstring>

namespace {

// Extra room a widened gap gets beyond the need, so that a rewrite does not
// reallocate on every write.
constexpr std::size_t kGapSlack = 512;

} // namespace

VoReplaceStringW::VoReplaceStringW(VoStringW* target)
    : VoSubStringW(target->text(), target->length()), m_target(target)
{
}

VoReplaceStringW::~VoReplaceStringW()
{
    writeBack();
}

void VoReplaceStringW::advance(uint32_t n)
{
    if (n > m_length)
        n = m_length;
    m_text += n;
    m_length -= n;
    m_read += n;
}

VoStatus VoReplaceStringW::widenGap(std::size_t n, const char16_t** text, VoStringW* aside)
{
    // A text inside the target's buffer is found again after the move: the
    // output and the gap stay where they are, the unread rest moves up. A
    // text that straddles the start of the unread rest is copied aside.
    const char16_t* buffer = m_target->text();
    const char16_t* t = *text;
    bool inside = buffer != nullptr && t >= buffer && t < buffer + m_target->capacity();
    auto offset = inside ? static_cast<std::size_t>(t - buffer) : 0;
    if (inside && offset < m_read && offset + n > m_read) {
        if (aside->assign(t, n) != VO_OK)
            return VO_FAIL;
        *text = aside->text();
        inside = false;
    }
    std::size_t delta = n + kGapSlack;
    std::size_t used = std::size_t{m_read} + m_length;
    m_target->setLength(static_cast<uint32_t>(used));
    if (m_target->ensureCapacity(used + delta) != VO_OK)
        return VO_FAIL;
    char16_t* grown = m_target->buffer();
    if (m_length != 0)
        std::memmove(grown + m_read + delta, grown + m_read, std::size_t{m_length} * sizeof(char16_t));
    if (inside)
        *text = grown + offset + (offset >= m_read ? delta : 0);
    m_read += static_cast<uint32_t>(delta);
    m_text = grown + m_read;
    return VO_OK;
}

VoStatus VoReplaceStringW::append(const char16_t* text, std::size_t count)
{
    if (m_target == nullptr) {
        voPostError(2716);
        return VO_FAIL;
    }
    if (count == 0)
        return VO_OK;
    VoStringW aside;
    if (m_read - m_write < count && widenGap(count, &text, &aside) != VO_OK)
        return VO_FAIL;
    std::memmove(m_target->buffer() + m_write, text, count * sizeof(char16_t));
    m_write += static_cast<uint32_t>(count);
    return VO_OK;
}

VoStatus VoReplaceStringW::appendQuoted(const char16_t* text, std::size_t count, char16_t quoteChar)
{
    if (m_target == nullptr) {
        voPostError(2716);
        return VO_FAIL;
    }
    // Put the text back at the head of the unread rest, then stream it
    // through the gap with quotes doubled: safe wherever the text lay.
    VoStringW aside;
    if (m_read - m_write < count && widenGap(count, &text, &aside) != VO_OK)
        return VO_FAIL;
    m_read -= static_cast<uint32_t>(count);
    m_length += static_cast<uint32_t>(count);
    m_text = m_target->buffer() + m_read;
    if (count != 0)
        std::memmove(m_text, text, count * sizeof(char16_t));
    if (append(&quoteChar, 1) != VO_OK)
        return VO_FAIL;
    for (std::size_t done = 0; done < count;) {
        std::size_t units = wcsCharUnits(m_text, m_text + (count - done));
        if (append(m_text, units) != VO_OK)
            return VO_FAIL;
        if (units == 1 && m_text[0] == quoteChar && append(&quoteChar, 1) != VO_OK)
            return VO_FAIL;
        advance(static_cast<uint32_t>(units));
        done += units;
    }
    return append(&quoteChar, 1);
}

VoStatus VoReplaceStringW::keep(uint32_t n)
{
    if (n > m_length)
        n = m_length;
    if (m_target == nullptr) {
        voPostError(2716);
        return VO_FAIL;
    }
    if (m_write != m_read && n != 0)
        std::memmove(m_target->buffer() + m_write, m_text, std::size_t{n} * sizeof(char16_t));
    m_write += n;
    advance(n);
    return VO_OK;
}

void VoReplaceStringW::rewind(uint32_t n)
{
    if (m_target == nullptr || n >= m_write)
        return;
    uint32_t back = m_write - n;
    char16_t* buffer = m_target->buffer();
    // The units move up to lie right before the unread rest; memmove
    // copes with the overlap when the gap is narrower than they are.
    if (m_write != m_read)
        std::memmove(buffer + m_read - back, buffer + n, std::size_t{back} * sizeof(char16_t));
    m_read -= back;
    m_length += back;
    m_text = buffer + m_read;
    m_write = n;
}

void VoReplaceStringW::replaceChar(char16_t unit)
{
    if (m_target == nullptr || m_length == 0)
        return;
    // The unit read leaves a gap of at least one, so the write always fits.
    advance(1);
    m_target->buffer()[m_write++] = unit;
}

VoStatus VoReplaceStringW::appendString(const char16_t* text)
{
    return append(text, text != nullptr ? wcsLen(text) : 0);
}

void VoReplaceStringW::writeBack()
{
    if (m_target == nullptr)
        return;
    char16_t* buffer = m_target->buffer();
    std::size_t length = std::size_t{m_write} + m_length;
    if (m_write != m_read) {
        if (m_length != 0)
            std::memmove(buffer + m_write, buffer + m_read, std::size_t{m_length} * sizeof(char16_t));
        m_target->setLength(static_cast<uint32_t>(length));
        if (m_target->ownsBuffer())
            m_target->fitCapacity();
    } else {
        m_target->setLength(static_cast<uint32_t>(length));
    }
    m_target->terminated();
    m_target = nullptr;
    m_text = nullptr;
    m_length = 0;
}

VoReplaceString::~VoReplaceString()
{
    if (m_target == nullptr)
        return;
    char* buffer = m_target->buffer();
    std::size_t length = std::size_t{m_write} + m_length;
    if (m_write != m_read) {
        if (m_length != 0)
            std::memmove(buffer + m_write, buffer + m_read, m_length);
        m_target->setLength(static_cast<uint32_t>(length));
        if (m_target->ownsBuffer())
            m_target->fitCapacity();
    } else {
        m_target->setLength(static_cast<uint32_t>(length));
    }
    m_target->terminated();
}
