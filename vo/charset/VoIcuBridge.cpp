// Conversion of narrow text to UTF-16 for the owned strings, through the
// character-set layer's converters.
#include "vo/charset/VoIcuBridge.h"
#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"

#include <unicode/ucnv.h>

VoBridgeResult voBridgeToUnicode(UConverter* converter, int32_t codePage, const char* bytes,
                                 std::size_t count, char16_t* target, std::size_t capacity,
                                 std::size_t* written)
{
    *written = 0;
    UConverter* conv = converter != nullptr ? converter : voOpenCodePageConverterPosted(codePage);
    if (conv == nullptr)
        return VO_BRIDGE_FAILED;
    ucnv_resetToUnicode(conv);
    std::size_t units = 0;
    VoConvStatus status = VO_CONV_DONE;
    if (count != 0)
        status = voConvertToUnicode(target, capacity, bytes, count, &units, nullptr, conv, 0);
    if (conv != converter)
        ucnv_close(conv);
    if (status == VO_CONV_TRUNCATED) {
        // No converter makes more than two units of one byte.
        *written = 2 * count + 1;
        if (capacity < *written)
            return VO_BRIDGE_SHORT;
        voPostConversionStatus(VO_CONV_FAILED);
        return VO_BRIDGE_FAILED;
    }
    if (status != VO_CONV_DONE && voPostConversionStatus(status) != VO_OK)
        return VO_BRIDGE_FAILED;
    *written = units;
    return VO_BRIDGE_OK;
}
