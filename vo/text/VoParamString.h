// Message templates: UTF-16 text with numbered placeholders (%s1..%s9,
// %sx10.., %d1..%d9, %dx10..) filled by parameters added in order.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>

struct UConverter;

// The owned UTF-16 text of VoStringW with a parameter count and a failure
// mark. Change the text through the members below: they keep track of which
// units were inserted by parameters.
class VoParamStringW : public VoStringW {
public:
    enum : uint32_t { FLAG_FAILED = 1u << 0 };

    VoParamStringW();
    ~VoParamStringW() override;
    VoParamStringW(const VoParamStringW&) = delete;
    VoParamStringW& operator=(const VoParamStringW&) = delete;

    // Setting a template drops the text and restarts parameter numbering.
    VoStatus setTemplate(const char16_t* text);
    VoStatus setTemplateNarrow(const char* text, uint32_t encoding);
    VoStatus setTemplateConverted(const char* text, UConverter* converter);
    VoStatus setTemplateCodePage(const char* text, int32_t codePage);

    // Next parameter; each call uses up a number even when it fails.
    VoStatus addString(const char16_t* text);      // null: placeholders removed
    VoStatus addStringN(const char16_t* text, std::size_t length);
    VoStatus addStringW(const VoStringW& text);
    VoStatus addNumber(uint32_t value);
    VoStatus addSigned(int32_t value);

    // Appends text whose placeholders later parameters may fill.
    VoStatus appendTemplate(const char16_t* text, std::size_t length);

    uint16_t paramCount() const { return m_paramCount; }
    void resetParamCount() { m_paramCount = 0; }
    bool failed() const { return (m_paramFlags & FLAG_FAILED) != 0; }
    uint32_t paramFlags() const { return m_paramFlags; }

private:
    VoStatus insertParam(char kind, const char16_t* with, std::size_t withLength);
    VoStatus replaceEvery(const char16_t* placeholder, std::size_t phLength,
                          const char16_t* with, std::size_t withLength);
    VoStatus noteInserted(std::size_t start, std::size_t length, std::ptrdiff_t shift,
                          std::size_t slot);
    void dropRanges();
    VoStatus afterSet(VoStatus st);

    // Ranges [start, end) of inserted parameter text, ascending; never
    // searched for placeholders again. They hold for a text of
    // m_rangedLength units; a text changed behind their back drops them.
    uint32_t* m_ranges = nullptr;
    uint32_t m_rangedLength = 0;
    uint32_t m_rangeCount = 0;
    uint32_t m_rangeCapacity = 0;
    uint16_t m_paramCount = 0;
    uint32_t m_paramFlags = 0;
};

// The narrow twin: an owned narrow string in an encoding id with the same
// count and mark; no parameters are added to it.
class VoParamString : public VoString {
public:
    enum : uint32_t { FLAG_FAILED = 1u << 0 };

    explicit VoParamString(int32_t codePage);
    ~VoParamString() override;

    uint16_t paramCount() const { return m_paramCount; }
    bool failed() const { return (m_paramFlags & FLAG_FAILED) != 0; }

private:
    uint16_t m_paramCount = 0;
    uint32_t m_paramFlags = 0;
};
