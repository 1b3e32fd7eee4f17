// The statement text's one-pass readers against the scanner over any text:
// the token reader gives the scanner's general reader's tokens (pushBacks
// included) and the leading words give the scanner's classification; the
// clause scan and the several-statements check then read the text. The
// first byte picks the quote characters and where tokens are read again;
// each further byte is a UTF-16 unit: ASCII as it is, the others one of
// the units past ASCII that make the readers hand over.
#include "tests/fuzz/FuzzSupport.h"

#include "base/basestmt.h"
#include "base/sql/BaseSqlText.h"

#include <iterator>
#include <string>

namespace {

constexpr char16_t kWide[] = {
    u'\u00e9', u'\u017f', u'\u212a', u'\u3000', u'\u00a0', u'\u0662', u'\u0301', 0xD800,
    0xDC00,    u'\u00df', u'\u0130', u'\u2028', u'\uff08', u'\u00b5', 0xD835,   0xDFCE,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char16_t quoteSets[][3] = {{u'\'', u'"', u'`'}, {u'\'', 0, 0}, {u'[', u'a', u'('}, {0, 0, 0}};
    const char16_t* quotes = quoteSets[data[0] & 3];
    const uint32_t again = (data[0] >> 2) & 7;
    std::u16string text;
    for (std::size_t i = 1; i < size; ++i)
        text += data[i] < 0x80 ? static_cast<char16_t>(data[i]) : kWide[data[i] & 15];
    const auto n = static_cast<uint32_t>(text.size());

    VoErrorListScope scope;
    {
        BaseSqlTokens quick(text.data(), n, quotes);
        BaseSqlTokens general(text.data(), n, quotes, true);
        VoTokenW a;
        VoTokenW b;
        for (uint32_t k = 0;; ++k) {
            quick.next(a);
            general.next(b);
            if (a.type() != b.type() || a.start() != b.start() || a.text() != b.text() || a.length() != b.length())
                fuzzFail("one-pass token differs from the scanner's");
            if (a.type() == VO_TOKEN_END)
                break;
            if (k > 2 * n + 2)
                fuzzFail("the token reader does not reach the end");
            if (again != 0 && k % again == 0 && (k / again) % 2 == 1) {
                quick.pushBack(a);
                general.pushBack(b);
            }
        }
        BaseSqlStringW one(text.data(), static_cast<int32_t>(n));
        BaseSqlStringW scanned(text.data(), static_cast<int32_t>(n));
        one.setQuoteChars(quotes[0], quotes[1], quotes[2]);
        scanned.setQuoteChars(quotes[0], quotes[1], quotes[2]);
        if (one.classifyStatement() != scanned.classifyByScanner() || one.objectKind != scanned.objectKind ||
            one.firstKeyword.text() != scanned.firstKeyword.text() ||
            one.firstKeyword.length() != scanned.firstKeyword.length() ||
            one.secondKeyword.text() != scanned.secondKeyword.text() ||
            one.secondKeyword.length() != scanned.secondKeyword.length())
            fuzzFail("one-pass classification differs from the scanner's");
        uint16_t hidden = 0;
        (void)one.scanClauses(BASE_SCAN_MARKERS | BASE_SCAN_EVERY_WORD | BASE_SCAN_ORDER_BY, &hidden);
        (void)scanned.holdsSeveralStatements();
    }
    fuzzDrainErrors(scope.list());
    return 0;
}
