// Reading environment variables; a value too long for the buffer counts as
// unset rather than being handed back cut.
#include "vo/os/VoEnvVar.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstdlib>
#include <cstring>

// Both readers look the variable up with getenv and clear the buffer before any other check. The
// narrow one measures the value before copying; the UTF-16 one converts the name to UTF-8 and the
// value back, judging the fit from the conversion's outcome.
char* bosGetEnvA(const char* name, char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return nullptr;
    buffer[0] = 0;
    if (name == nullptr || name[0] == 0)
        return nullptr;
    const char* value = std::getenv(name);
    if (value == nullptr)
        return nullptr;
    std::size_t n = std::strlen(value);
    // With size 4, "abc" fits (3 + 1), while "abcd" returns null with the buffer still empty.
    if (n + 1 > size)
        return nullptr;
    std::memcpy(buffer, value, n + 1);
    return buffer[0] != 0 ? buffer : nullptr;
}

char16_t* bosGetEnvW(const char16_t* name, char16_t* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return nullptr;
    buffer[0] = 0;
    if (name == nullptr || name[0] == 0)
        return nullptr;
    char narrowName[256];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(narrowName, sizeof narrowName, &length, reinterpret_cast<const UChar*>(name), -1, &status);
    // ICU only warns when the output exactly fills the array, yet getenv needs the terminator, so
    // 255 UTF-8 bytes is the longest name.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return nullptr;
    const char* value = std::getenv(narrowName);
    if (value == nullptr)
        return nullptr;
    status = U_ZERO_ERROR;
    int32_t capacity = size > INT_MAX ? INT_MAX : static_cast<int32_t>(size);
    u_strFromUTF8(reinterpret_cast<UChar*>(buffer), capacity, &length, value, -1, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length >= capacity) {
        // A failed conversion may have left part of the value behind, so the first unit is cleared
        // again.
        buffer[0] = 0;
        return nullptr;
    }
    return buffer[0] != 0 ? buffer : nullptr;
}
