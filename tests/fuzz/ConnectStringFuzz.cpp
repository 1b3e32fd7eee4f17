// The connection string reader over any text: the key=value parser as the
// connect reads it, its unquoting of each value, and a value set with a
// separator, braces or quotes in it reading back unchanged. Bytes up to a
// zero byte are the string (each byte one UTF-16 unit, a byte from 0xD8 up
// joined with the next into one unit so surrogates occur), the bytes after
// it the value set for PWD.
#include "tests/fuzz/FuzzSupport.h"

#include "base/conn/BasePool.h"
#include "vo/text/VoString.h"
#include "vo/text/VoValueParser.h"

#include <cstring>
#include <string>

namespace {

constexpr char16_t kWordChars[] = u"_.()";

std::u16string widen(const uint8_t* data, std::size_t size)
{
    std::u16string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] >= 0xD8 && i + 1 < size) {
            out.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
            ++i;
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

std::u16string plain(const VoSubStringW* v)
{
    VoStringW out;
    if (v == nullptr || VoValueParserW::unquoteValue(*v, out) != VO_OK)
        return u"<none>";
    return std::u16string(out.text() != nullptr ? out.text() : u"", out.length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    std::size_t textBytes = zero != nullptr ? static_cast<std::size_t>(zero - data) : size;
    const std::u16string text = widen(data, textBytes);
    const std::u16string value = zero != nullptr ? widen(zero + 1, size - textBytes - 1) : std::u16string();

    VoErrorListScope scope;
    {
        VoValueParserW parser(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
        if (parser.addWordChars(kWordChars) == VO_OK && parser.parse() == VO_OK) {
            for (uint32_t i = 0; i < parser.pairCount(); ++i) {
                const VoSubStringW* k = parser.keyAt(i);
                const VoSubStringW* v = parser.valueAt(i);
                if (k == nullptr || k->text() < text.data() || k->end() > text.data() + text.size())
                    fuzzFail("a key outside the string");
                (void)plain(v);
            }
            // A value set on the parsed pairs reads back as it was given.
            if (zero != nullptr && value.find(u'\0') == std::u16string::npos &&
                parser.setValue(u"PWD", value.data(), u"PASSWORD") == VO_OK) {
                VoStringW built;
                if (parser.buildString(built) == VO_OK) {
                    VoValueParserW again(VoSubStringW(built.text(), built.length()), u';', nullptr, 0);
                    if (again.addWordChars(kWordChars) == VO_OK && again.parse() == VO_OK) {
                        const VoSubStringW* got = nullptr;
                        if (again.getValue(u"PWD", u"PASSWORD", &got) == VO_OK && plain(got) != value)
                            fuzzFail("a value set does not read back unchanged");
                    }
                }
            }
        }
        fuzzDrainErrors(scope.list());
    }
    // The pool's own reading of the Pooling keyword: a value inside the text.
    const SQLWCHAR* found = nullptr;
    int units = 0;
    if (baseConnectStringValue(reinterpret_cast<const SQLWCHAR*>(text.data()), static_cast<int>(text.size()),
                               u"Pooling", &found, &units) &&
        (found < reinterpret_cast<const SQLWCHAR*>(text.data()) || units < 0 ||
         found + units > reinterpret_cast<const SQLWCHAR*>(text.data()) + text.size()))
        fuzzFail("a pool value outside the string");
    fuzzDrainErrors(scope.list());
    return 0;
}
