// Views and owned strings in UTF-16 (VoSubStringW, VoStringW) and in narrow
// text with its encoding id (VoSubString, VoString), and the editors that
// rewrite an owned string in place while reading it (VoReplaceStringW,
// VoReplaceString).
#pragma once

#include "vo/text/VoChar.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

struct UConverter;
class VoStringW;
struct VoStringOps;

// A view of someone else's UTF-16 units; need not be NUL-terminated. Its
// comparison slot is the case-blind code-point order used by sorted
// containers and dictionaries. Lengths are 32-bit: a length that does not
// fit is refused (an empty view, and set() fails), never cut.
class VoSubStringW : public VoObject {
public:
    VoSubStringW() = default;
    VoSubStringW(const char16_t* text, std::size_t length);
    explicit VoSubStringW(const char16_t* text);
    VoSubStringW(const VoSubStringW& other) = default;
    VoSubStringW& operator=(const VoSubStringW& other) = default;
    ~VoSubStringW() override;

    // VO_FAIL, posted, and an empty view when the length does not fit.
    VoStatus set(const char16_t* text, std::size_t length);

    const char16_t* text() const { return m_text; }
    uint32_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    const char16_t* end() const { return m_text + m_length; }

    // Index of the first unit ch at or after start, a pair stepped as one
    // character; the length when absent or start is at or past the length.
    uint32_t find(char16_t ch, uint32_t start = 0) const;
    // Index of the first occurrence of a NUL-terminated text at or after
    // start, candidates at character starts; the length when absent.
    uint32_t find(const char16_t* text, uint32_t start = 0) const;
    // Occurrences of a unit up to the length or a zero unit.
    uint16_t countChar(char16_t ch) const;
    bool contains(char16_t ch) const;
    // Same units; two empty views are equal.
    bool equals(const VoSubStringW& other) const;
    bool equalsNoCase(const char16_t* text, std::size_t length) const;
    // Case-blind code-point order, a common prefix ordered by length.
    int16_t compare(const VoObject* other) const override;
    uint32_t hashNoCase() const;
    // Appends this quoted view's inner text, undoubled, to target. The view
    // must start and end with the same quote character.
    VoStatus unquoteTo(VoStringW& target) const;

protected:
    uint32_t m_length = 0;
    char16_t* m_text = nullptr;
};

// An owned, growable UTF-16 string. Capacity is always at least length + 1
// so a terminator fits; the assignments terminate, the appends do not
// (terminated() writes one). A string that does not own its buffer frees
// nothing and refuses to grow (error 2716).
class VoStringW : public VoSubStringW {
public:
    VoStringW() = default;
    VoStringW(const VoStringW&) = delete;
    VoStringW& operator=(const VoStringW&) = delete;
    VoStringW(VoStringW&& other) noexcept;
    VoStringW& operator=(VoStringW&& other) noexcept;
    ~VoStringW() override;

    uint32_t capacity() const { return m_capacity; }
    bool ownsBuffer() const { return m_ownsBuffer != 0; }
    char16_t* buffer() { return m_text; }
    // Sets the length after writing into the buffer (at most capacity - 1).
    void setLength(uint32_t length);
    // The text with a terminator written at the length; "" without buffer.
    const char16_t* terminated();

    VoStatus assign(const char16_t* text);
    VoStatus assign(const char16_t* text, std::size_t length);
    // count bytes in an encoding id: 2 counts UTF-16 units, 1 is the ANSI
    // code page, any other UTF-8 (invalid UTF-8 posts 2737 with "01004").
    VoStatus assignNarrow(const char* bytes, std::size_t count, int32_t encoding);
    // Through an open converter of the Unicode library.
    VoStatus assignConverted(const char* bytes, std::size_t count, UConverter* converter);
    // Through a converter opened for a code-page number (2739 when it has
    // none).
    VoStatus assignCodePage(const char* bytes, std::size_t count, int32_t codePage);
    // New empty buffer of capacity + 1 units.
    VoStatus reserve(std::size_t capacity);
    // Reallocates an owned buffer to capacity units (at least length + 1).
    VoStatus setCapacity(std::size_t capacity);
    VoStatus fitCapacity();
    // Takes over a C-heap buffer (freed with ramFree).
    void adoptBuffer(char16_t* buffer, uint32_t capacity, uint32_t length);
    // Uses a buffer that belongs to someone else: never freed, never grown.
    void borrowBuffer(char16_t* buffer, uint32_t capacity, uint32_t length);
    void freeBuffer();
    // The string holds a secret (a password, a connection string): every
    // buffer it lets go from now on, its narrow copy included, is wiped
    // before it is freed.
    void wipeWhenFreed() { m_wipes = 1; }

    // One unit; grows to length + 2 when full.
    VoStatus append(char16_t ch);
    // Counted units; grows to exactly length + n + 1 when short.
    VoStatus append(const char16_t* text, std::size_t length);
    // Counted bytes, each widened to one unit.
    VoStatus appendAscii(const char* bytes, std::size_t count);
    // Replaces count units at start by text (length 0 with a text: its
    // NUL-terminated length; null with 0 deletes the range); terminated.
    VoStatus replace(uint32_t start, uint32_t count, const char16_t* text, std::size_t length);
    // The same for the range a view into this string's own buffer covers.
    VoStatus replace(const VoSubStringW& range, const char16_t* text, std::size_t length);
    // Every occurrence, left to right, in one pass over the original text:
    // text inside an inserted replacement is never looked at again.
    VoStatus replaceAll(const char16_t* text, std::size_t length, const char16_t* with,
                        std::size_t withLength);
    VoStatus replaceAll(const char16_t* text, const char16_t* with);
    // Encloses the text in quote in place, embedded quotes doubled.
    VoStatus quote(char16_t quoteChar);
    VoStatus appendQuoted(const VoSubStringW& view, char16_t quoteChar);
    // Drops the enclosing quotes in place and undoubles embedded ones.
    void unquote();
    // Narrow copy in an encoding id (3 UTF-8, any other the ANSI code page);
    // unmappable units are substituted. The copy stays with the string until
    // the next call. null after posting the failure.
    const char* toNarrow(int32_t encoding);
    // Makes room for units + 1: an owned buffer short of it is grown to
    // exactly that; a buffer not owned posts 2716.
    VoStatus ensureCapacity(std::size_t units);

protected:
    friend struct VoStringOps;

    // Frees the narrow copy (wiped first for a secret).
    void freeNarrow();

    uint32_t m_capacity = 0;
    char* m_narrow = nullptr;
    uint32_t m_ownsBuffer = 1;
    uint32_t m_wipes = 0;
};

// A view of someone else's bytes, with the encoding id of those bytes. A
// length that does not fit in 32 bits is refused, as for the wide view.
class VoSubString : public VoObject {
public:
    VoSubString() = default;
    explicit VoSubString(int32_t codePage);
    VoSubString(const char* text, std::size_t length);
    VoSubString(const char* text, std::size_t length, int32_t codePage);
    VoSubString(const VoSubString& other) = default;
    VoSubString& operator=(const VoSubString& other) = default;
    ~VoSubString() override;

    VoStatus set(const char* text, std::size_t length);
    VoStatus set(const char* text, std::size_t length, int32_t codePage);

    const char* text() const { return m_text; }
    uint32_t length() const { return m_length; }
    uint32_t assignedLength() const { return m_assignedLength; }
    int32_t codePage() const { return m_codePage; }
    bool isEmpty() const { return m_length == 0; }

    // Offset of a byte at or after start, stepping by whole characters;
    // the length when absent.
    uint32_t find(char ch, uint32_t start = 0) const;
    uint32_t find(const char* text, uint32_t start = 0) const;
    bool contains(char ch) const;
    // Case-sensitive order against a NUL-terminated text.
    int16_t compareText(const char* text) const;
    bool equalsNoCase(const char* text, std::size_t length) const;
    int16_t compare(const VoObject* other) const override;
    uint32_t hashNoCase() const;

protected:
    uint32_t m_length = 0;
    uint32_t m_assignedLength = 0;
    char* m_text = nullptr;
    int32_t m_codePage = VO_ENC_ANSI;
};

// An owned, growable narrow string in an encoding id. The replace and
// comment functions terminate after each change; the appends and
// replaceTabs do not.
class VoString : public VoSubString {
public:
    VoString() = default;
    explicit VoString(int32_t codePage);
    VoString(const VoString&) = delete;
    VoString& operator=(const VoString&) = delete;
    VoString(VoString&& other) noexcept;
    VoString& operator=(VoString&& other) noexcept;
    ~VoString() override;

    uint32_t capacity() const { return m_capacity; }
    bool ownsBuffer() const { return m_ownsBuffer != 0; }
    char* buffer() { return m_text; }
    void setLength(uint32_t length);
    const char* terminated();

    // Copy of a NUL-terminated text in an encoding id. The id must be given
    // as a VoEncoding: a plain integer selects the counted form below.
    VoStatus assign(const char* text, VoEncoding codePage);
    // Copy of counted bytes, encoding id 1 or the one given; terminated.
    VoStatus assign(const char* text, std::size_t length);
    VoStatus assign(const char* text, std::size_t length, int32_t codePage);
    VoStatus reserve(std::size_t capacity);
    VoStatus reserve(std::size_t capacity, int32_t codePage);
    VoStatus setCapacity(std::size_t capacity);
    VoStatus fitCapacity();
    void adoptBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length);
    void borrowBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length);
    void freeBuffer();
    // As VoStringW::wipeWhenFreed.
    void wipeWhenFreed() { m_wipes = 1; }

    VoStatus append(char ch);
    VoStatus append(const char* text, std::size_t length);
    VoStatus append(const char* text);
    VoStatus appendBlank();
    VoStatus appendNumber(uint32_t value);
    VoStatus replace(uint32_t start, uint32_t count, const char* text, std::size_t length);
    // Drops "--" line comments (up to, not including, the LF or CR LF that
    // ends them) and "/*...*/" block comments, outside runs quoted by ' or ".
    VoStatus removeComments();
    // Outside runs quoted by q1, q2 or q3 (none when q1 is 0) a run of tabs
    // becomes one blank, trailing tabs disappear.
    VoStatus replaceTabs(char q1, char q2, char q3);
    // Makes room for bytes + 1, as VoStringW::ensureCapacity.
    VoStatus ensureCapacity(std::size_t bytes);

protected:
    friend struct VoStringOps;

    uint32_t m_capacity = 0;
    uint32_t m_ownsBuffer = 1;
    uint32_t m_wipes = 0;
};

// Rewrites a VoStringW in place while reading it from left to right. The
// target's buffer holds the output [0, write offset), a gap, and the unread
// rest [read offset, read offset + view length) that the view describes.
// The user reads from the view and calls advance() for what it has read.
// Destroying the editor (or writeBack) makes the target's text final.
class VoReplaceStringW : public VoSubStringW {
public:
    VoReplaceStringW() = default;
    explicit VoReplaceStringW(VoStringW* target);
    VoReplaceStringW(const VoReplaceStringW&) = delete;
    VoReplaceStringW& operator=(const VoReplaceStringW&) = delete;
    ~VoReplaceStringW() override;

    VoStringW* target() const { return m_target; }
    uint32_t writeOffset() const { return m_write; }
    uint32_t readOffset() const { return m_read; }

    // Writes n units at the write offset; the text may lie in the target's
    // own buffer.
    VoStatus append(const char16_t* text, std::size_t count);
    // Writes quote, the text with quotes doubled (pairs kept whole), quote.
    VoStatus appendQuoted(const char16_t* text, std::size_t count, char16_t quoteChar);
    // Marks n units of the unread rest as read (at most the view's length).
    void advance(uint32_t n);

    // -- Escape-clause editing (statement text rewrites).
    // Passes the next n unread units to the output unchanged.
    VoStatus keep(uint32_t n);
    // The output from offset n up to the write offset becomes unread input
    // again, directly before the unread rest; the write offset becomes n.
    void rewind(uint32_t n);
    // Consumes one unread unit and writes the given unit in its place.
    void replaceChar(char16_t unit);
    // append with a NUL-terminated text.
    VoStatus appendString(const char16_t* text);
    // Sets the target's final text and detaches the editor from it.
    void writeBack();

protected:
    // Widens the gap by n + 512 units; *text, when it lies in the target's
    // buffer, is pointed at its new place (or at a copy kept in aside).
    VoStatus widenGap(std::size_t n, const char16_t** text, VoStringW* aside);

    VoStringW* m_target = nullptr;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
};

// The narrow editor: built without a target; its destructor writes back in
// the same way when a target has been set.
class VoReplaceString : public VoSubString {
public:
    VoReplaceString() = default;
    VoReplaceString(const VoReplaceString&) = delete;
    VoReplaceString& operator=(const VoReplaceString&) = delete;
    ~VoReplaceString() override;

protected:
    VoString* m_target = nullptr;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
};
