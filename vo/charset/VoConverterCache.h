// A small pool of idle converters per code page, kept by one connection or
// statement for its text conversions.
#pragma once

#include "vo/charset/VoCharConv.h"

#include <cstdint>

// Up to 8 code pages with up to 3 idle converters each. A converter handed
// out by acquire belongs to the caller until release takes it back; a code
// page beyond the eighth gets a fresh converter every time, which release
// closes. Entries stay once made. Used under its owner's lock only.
class VoConverterCache : public VoObject {
public:
    static constexpr uint32_t kEntries = 8;
    static constexpr uint32_t kIdlePerEntry = 3;

    VoConverterCache() = default;
    ~VoConverterCache() override;
    VoConverterCache(const VoConverterCache&) = delete;
    VoConverterCache& operator=(const VoConverterCache&) = delete;

    // 0 installs no callback: characters without a mapping are substituted
    // silently. Applies to converters opened afterwards.
    void setCallbackMode(int32_t mode) { m_mode = mode; }
    int32_t callbackMode() const { return m_mode; }

    // An open converter, and (with a callback mode) the context whose
    // substituted flag tells the caller of substitutions; null after posting
    // the error.
    UConverter* acquire(int32_t codePage, VoSubstitutionContext** context);
    // Takes a converter back (or closes it, and frees its context, when its
    // entry is full or missing). Always VO_OK.
    VoStatus release(int32_t codePage, UConverter* converter, VoSubstitutionContext* context);
    // Largest and smallest bytes per character; 2 and 1 when no converter
    // can be had (nothing posted).
    void getCharSizes(int32_t codePage, uint32_t* maxBytes, uint32_t* minBytes);
    // Closes every idle converter; the entries stay.
    void closeAll();

    // For inspection.
    uint32_t entryCount() const { return m_count; }
    uint32_t idleCount(int32_t codePage) const;

private:
    struct Entry {
        int32_t codePage = 0;
        uint32_t maxBytes = 0;
        uint32_t minBytes = 0;
        uint32_t idle = 0;
        UConverter* converters[kIdlePerEntry] = {};
        VoSubstitutionContext* contexts[kIdlePerEntry] = {};
    };

    Entry* find(int32_t codePage);
    const Entry* find(int32_t codePage) const;
    // Opens a converter, with its callback context when a mode is set; posts
    // and gives null on failure.
    UConverter* open(int32_t codePage, VoSubstitutionContext** context, bool postOpenFailure);
    static void discard(UConverter* converter, VoSubstitutionContext* context);

    uint32_t m_count = 0;
    uint32_t m_capacity = kEntries;
    Entry m_entries[kEntries];
    int32_t m_mode = 0;
};
