// Connection-string pairs written by the setup.
#include "setup/SetupText.h"

#include <string>

// Writes the pair piece by piece straight into out, after a first scan has settled whether the
// value needs braces. The first append that fails ends the call with VO_FAIL and leaves the part
// already written in out.
VoStatus setupAppendPair(VoStringW& out, const char16_t* key, const char16_t* value)
{
    std::size_t keyLength = std::char_traits<char16_t>::length(key);
    std::size_t n = std::char_traits<char16_t>::length(value);
    // The length test guards value[n - 1]; an empty value gives key=; without braces.
    bool quote = n != 0 && (value[0] == u' ' || value[n - 1] == u' ');
    for (std::size_t i = 0; i < n && !quote; ++i)
        quote = value[i] == u';' || value[i] == u'{' || value[i] == u'}' || value[i] == u'=';
    if (out.append(key, keyLength) != VO_OK || out.append(u'=') != VO_OK)
        return VO_FAIL;
    if (!quote) {
        if (out.append(value, n) != VO_OK)
            return VO_FAIL;
    } else {
        if (out.append(u'{') != VO_OK)
            return VO_FAIL;
        for (std::size_t i = 0; i < n; ++i) {
            // For example, a}b is written as {a}}b}.
            if (out.append(value[i]) != VO_OK || (value[i] == u'}' && out.append(u'}') != VO_OK))
                return VO_FAIL;
        }
        if (out.append(u'}') != VO_OK)
            return VO_FAIL;
    }
    return out.append(u';');
}
