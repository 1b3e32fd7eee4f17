// The per-owner pool of idle converters.
#include "vo/charset/VoConverterCache.h"

#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

// Lends converters to a caller and keeps returned ones for reuse, since opening one is the costly
// step. acquire looks up the code page's entry, pops an idle converter or opens a new one, and
// release pushes it back or closes it. getCharSizes reads the sizes stored in the same entries and
// may itself add an entry with one idle converter. A converter on loan is held in no slot, so the
// destructor closes idle ones only and callers must release theirs first.
VoConverterCache::~VoConverterCache()
{
    closeAll();
}

// Compares numbers exactly, so a negative code page and its absolute value get separate entries.
VoConverterCache::Entry* VoConverterCache::find(int32_t codePage)
{
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].codePage == codePage)
            return &m_entries[i];
    return nullptr;
}

const VoConverterCache::Entry* VoConverterCache::find(int32_t codePage) const
{
    return const_cast<VoConverterCache*>(this)->find(codePage);
}

uint32_t VoConverterCache::idleCount(int32_t codePage) const
{
    const Entry* entry = find(codePage);
    return entry != nullptr ? entry->idle : 0;
}

// The context is freed after the converter: closing still calls back.
void VoConverterCache::discard(UConverter* converter, VoSubstitutionContext* context)
{
    if (converter != nullptr)
        ucnv_close(converter);
    delete context;
}

UConverter* VoConverterCache::open(int32_t codePage, VoSubstitutionContext** context,
                                   bool postOpenFailure)
{
    *context = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = voOpenCodePageConverter(codePage, &err);
    if (converter == nullptr) {
        if (postOpenFailure)
            voPostOpenFailure(codePage, err);
        return nullptr;
    }
    // Without a mode the context stays null, and callers must accept a null context beside a valid
    // converter.
    if (m_mode == 0)
        return converter;
    VoSubstitutionContext* ctx = new VoSubstitutionContext;
    if (ctx == nullptr) {   // out of memory posted
        ucnv_close(converter);
        return nullptr;
    }
    ctx->mode = m_mode;
    err = voInstallSubstitution(converter, ctx);
    if (U_FAILURE(err)) {
        if (voPostIcuStatus(err) == VO_OK)
            voPostConversionStatus(VO_CONV_FAILED);
        discard(converter, ctx);
        return nullptr;
    }
    *context = ctx;
    return converter;
}

UConverter* VoConverterCache::acquire(int32_t codePage, VoSubstitutionContext** context)
{
    VoSubstitutionContext* unused = nullptr;
    if (context == nullptr)
        context = &unused;
    *context = nullptr;
    Entry* entry = find(codePage);
    bool fresh = false;
    if (entry == nullptr) {
        if (m_count == m_capacity)
            return open(codePage, context, true);   // not cached
        // The next entry counts as used only once a converter opens for it.
        entry = &m_entries[m_count];
        *entry = Entry();
        // The slot lies just past the counted entries, so find cannot see it yet; if the open
        // fails, the next new code page overwrites it.
        entry->codePage = codePage;
        fresh = true;
    }
    // idle is both the count and the next free slot: with 2 idle it drops to 1 and slot 1 is
    // handed out, the last one returned.
    if (entry->idle > 0) {
        --entry->idle;
        *context = entry->contexts[entry->idle];
        UConverter* converter = entry->converters[entry->idle];
        // Clearing the slot leaves the caller as sole owner of the pair.
        entry->converters[entry->idle] = nullptr;
        entry->contexts[entry->idle] = nullptr;
        return converter;
    }
    UConverter* converter = open(codePage, context, true);
    // An existing entry already has its sizes, so only a new one is measured and counted.
    if (converter != nullptr && fresh) {
        entry->maxBytes = static_cast<uint32_t>(ucnv_getMaxCharSize(converter));
        entry->minBytes = static_cast<uint32_t>(ucnv_getMinCharSize(converter));
        ++m_count;
    }
    return converter;
}

VoStatus VoConverterCache::release(int32_t codePage, UConverter* converter,
                                   VoSubstitutionContext* context)
{
    // A context can arrive without a converter and is still freed here.
    if (converter == nullptr) {
        delete context;
        return VO_OK;
    }
    Entry* entry = find(codePage);
    // With 3 already idle, a fourth returned converter falls through to discard.
    if (entry != nullptr && entry->idle < kIdlePerEntry) {
        // The flag is cleared so the next borrower does not see substitutions from earlier text.
        if (context != nullptr)
            context->substituted = 0;
        entry->converters[entry->idle] = converter;
        entry->contexts[entry->idle] = context;
        ++entry->idle;
        return VO_OK;
    }
    discard(converter, context);
    return VO_OK;
}

void VoConverterCache::getCharSizes(int32_t codePage, uint32_t* maxBytes, uint32_t* minBytes)
{
    uint32_t maxSize = 2, minSize = 1;
    // Maps -1013 to 1013, for example; INT32_MIN is left alone because negating it overflows.
    int32_t number = (codePage < 0 && codePage != INT32_MIN) ? -codePage : codePage;
    if (number == VO_CP_UTF16BE || number == VO_CP_UTF16LE || number == VO_CP_UTF16) {
        // UTF-16 is answered as 2 and 2 without opening a converter or using an entry.
        minSize = 2;
    } else if (const Entry* entry = find(codePage)) {
        maxSize = entry->maxBytes;
        minSize = entry->minBytes;
    } else if (m_count == m_capacity) {
        // With the table full, the converter serves only for measuring, and each such call opens
        // one again.
        UErrorCode err = U_ZERO_ERROR;
        UConverter* converter = voOpenCodePageConverter(codePage, &err);
        if (converter != nullptr) {
            maxSize = static_cast<uint32_t>(ucnv_getMaxCharSize(converter));
            minSize = static_cast<uint32_t>(ucnv_getMinCharSize(converter));
            ucnv_close(converter);
        }
    } else {
        // A new entry, its first converter kept idle.
        VoSubstitutionContext* context = nullptr;
        UConverter* converter = open(codePage, &context, false);
        if (converter != nullptr) {
            // The count rises only after a successful open: with 2 entries, slot 2 is filled and
            // the count becomes 3.
            Entry& entry = m_entries[m_count++];
            entry = Entry();
            entry.codePage = codePage;
            entry.maxBytes = maxSize = static_cast<uint32_t>(ucnv_getMaxCharSize(converter));
            entry.minBytes = minSize = static_cast<uint32_t>(ucnv_getMinCharSize(converter));
            entry.converters[0] = converter;
            entry.contexts[0] = context;
            entry.idle = 1;
        }
    }
    if (maxBytes != nullptr)
        *maxBytes = maxSize;
    if (minBytes != nullptr)
        *minBytes = minSize;
}

void VoConverterCache::closeAll()
{
    for (uint32_t i = 0; i < m_count; ++i) {
        Entry& entry = m_entries[i];
        for (uint32_t j = 0; j < entry.idle; ++j) {
            discard(entry.converters[j], entry.contexts[j]);
            entry.converters[j] = nullptr;
            entry.contexts[j] = nullptr;
        }
        // The code page and sizes remain, so getCharSizes still answers without opening, and a
        // second closeAll finds nothing to close.
        entry.idle = 0;
    }
}
