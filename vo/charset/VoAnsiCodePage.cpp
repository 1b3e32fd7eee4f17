// The process-wide ANSI code page: chosen once from the locale's codeset and
// described by small tables (lead bytes, character lengths, single-byte upper
// case and classes) built from the Unicode library's converter for it.
#include "vo/text/VoChar.h"
#include "vo/os/VoProcess.h"

#include <pthread.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Bit flags: they combine in one cls entry per byte, so test them with &, not with ==.
enum : uint8_t { CLS_SPACE = 1, CLS_ALPHA = 2, CLS_DIGIT = 4 };

// One finished description of a code page. It is filled in before install() publishes it and is
// not changed afterwards, which is why readers can use it without a lock. Changing the code page
// means building another facade, not editing this one.
struct AnsiFacade {
    AnsiFacade* older = nullptr;    // facades replaced by tests stay alive here
    // Tells each thread whether its cached converter still belongs to this facade; makeFacade
    // gives every facade it builds a new number.
    uint64_t generation = 0;
    uint32_t windowsCodePage = 65001;
    char converterName[64] = "UTF-8";
    bool utf8 = true;
    bool gb18030 = false;           // 4-byte forms: lead byte then an ASCII digit
    uint32_t maxCharSize = 3;
    uint8_t charLen[256] = {};      // length of a character by its first byte
    // Holds the byte itself where no single-byte upper case exists, so a lookup can be stored back
    // without a check.
    uint8_t upper[256] = {};
    uint8_t cls[256] = {};
};

// Null until the first question; facade() then fills it in. Written only through install(), with
// g_facadeLock held.
std::atomic<AnsiFacade*> g_facade{nullptr};
std::atomic<uint64_t> g_generation{0};
// Serialises building and installing. It is not recursive, so code running under it must not call
// facade(), which may take it again.
std::mutex g_facadeLock;
[[maybe_unused]] const bool g_facadeLockRenewed = voRenewInChild(g_facadeLock);

// Locale codesets and Windows code pages, by normalised codeset name
// (upper case, '-' and '_' dropped).
struct CodesetRow {
    const char* codeset;
    uint32_t windowsCodePage;
};
// The names must be spelled as normaliseCodeset leaves them, or the strcmp never matches:
// "ANSI_X3.4-1968" becomes "ANSIX3.41968", with its dot kept. The plain ASCII names map to 65001,
// so such a locale gets UTF-8.
const CodesetRow kCodesets[] = {
    {"UTF8", 65001},      {"ANSIX3.41968", 65001}, {"ASCII", 65001},     {"USASCII", 65001},
    {"ISO88591", 28591},  {"ISO88592", 28592},     {"ISO88593", 28593},  {"ISO88594", 28594},
    {"ISO88595", 28595},  {"ISO88596", 28596},     {"ISO88597", 28597},  {"ISO88598", 28598},
    {"ISO88599", 28599},  {"ISO885913", 28603},    {"ISO885915", 28605}, {"KOI8R", 20866},
    {"KOI8U", 21866},     {"SJIS", 932},           {"SHIFTJIS", 932},    {"WINDOWS31J", 932},
    {"EUCJP", 51932},     {"GBK", 936},            {"GB2312", 20936},    {"EUCCN", 20936},
    {"GB18030", 54936},   {"BIG5", 950},           {"BIG5HKSCS", 950},   {"EUCKR", 51949},
    {"UHC", 949},         {"EUCTW", 51950},        {"TIS620", 874},
};

// Converter names by Windows code page for the ones whose name is not
// "windows-<number>".
struct NameRow {
    uint32_t windowsCodePage;
    const char* converter;
};
// Numbers left out here, such as 932 or 1252, take the "windows-<number>" form in
// converterNameFor.
const NameRow kConverterNames[] = {
    {65001, "UTF-8"},      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {20866, "KOI8-R"},     {21866, "KOI8-U"},     {51932, "EUC-JP"},      {20936, "GB2312"},
    {54936, "GB18030"},    {51949, "EUC-KR"},     {51950, "EUC-TW"},
};

// Stops at '@', so a locale modifier is dropped, and cuts a long name to size - 1 characters to
// leave room for the terminator. "iso-8859-1" gives "ISO88591".
void normaliseCodeset(const char* in, char* out, std::size_t size)
{
    std::size_t k = 0;
    for (; *in != 0 && *in != '@' && k + 1 < size; ++in) {
        char c = *in;
        if (c == '-' || c == '_')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out[k++] = c;
    }
    out[k] = 0;
}

// Windows number of a codeset name; 0 when unknown. "CP1252", "WINDOWS-1252"
// and "IBM850" give their number.
uint32_t windowsFromCodeset(const char* codeset)
{
    char norm[64];
    normaliseCodeset(codeset, norm, sizeof norm);
    // The table goes first because "WINDOWS31J" also begins with a prefix tested below, where its
    // final 'J' would make the result 0.
    for (const CodesetRow& row : kCodesets)
        if (std::strcmp(row.codeset, norm) == 0)
            return row.windowsCodePage;
    const char* digits = nullptr;
    if (std::strncmp(norm, "CP", 2) == 0)
        digits = norm + 2;
    else if (std::strncmp(norm, "WINDOWS", 7) == 0)
        digits = norm + 7;
    else if (std::strncmp(norm, "IBM", 3) == 0)
        digits = norm + 3;
    if (digits == nullptr || *digits == 0)
        return 0;
    uint32_t n = 0;
    for (const char* p = digits; *p != 0; ++p) {
        // The bound is tested before the multiplication, so n cannot exceed 1000009 and cannot
        // wrap. Any character that is not a digit makes the whole name unknown.
        if (*p < '0' || *p > '9' || n > 100000)
            return 0;
        n = n * 10 + static_cast<uint32_t>(*p - '0');
    }
    return n;
}

// The codeset part of a locale name ("ja_JP.SJIS@x" gives "SJIS"); "C",
// "POSIX" and names without a codeset give "UTF-8".
const char* localeCodeset(const char* locale, char* buffer, std::size_t size)
{
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr)
        return "UTF-8";
    std::size_t k = 0;
    for (const char* p = dot + 1; *p != 0 && *p != '@' && k + 1 < size; ++p)
        buffer[k++] = *p;
    buffer[k] = 0;
    // The result is either a literal or the caller's buffer, so it must not outlive that buffer. A
    // dot with nothing after it, as in "ja_JP.@x", counts as no codeset.
    return k == 0 ? "UTF-8" : buffer;
}

// Reads the environment itself, so a locale set with setlocale has no influence. The first
// variable that is not empty wins, in the usual order of precedence for the character type
// category.
const char* environmentLocale()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0)
            return value;
    }
    return "C";
}

// With the stop callbacks a bad byte or character is reported as an error. The default callbacks
// would put in a substitute and report success, and the probes below could not tell a lead byte or
// an unmappable character. The caller closes the converter.
UConverter* openStrict(const char* name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &err);
    if (U_FAILURE(err))
        return nullptr;
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    return conv;
}

// Converts bytes to UTF-16 strictly; the number of units, or -1 when the
// bytes are incomplete (truncated) and -2 when they are invalid.
int32_t probeToUnicode(UConverter* conv, const char* bytes, int32_t n, UChar* out, int32_t cap)
{
    // The previous probe may have ended in the middle of a character, and those bytes would
    // otherwise be joined to this one.
    ucnv_resetToUnicode(conv);
    UErrorCode err = U_ZERO_ERROR;
    UChar* target = out;
    const char* source = bytes;
    // The flush argument is true so that an unfinished character at the end is reported as
    // truncated instead of being kept for a next call.
    ucnv_toUnicode(conv, &target, out + cap, &source, bytes + n, nullptr, true, &err);
    if (err == U_TRUNCATED_CHAR_FOUND)
        return -1;
    if (U_FAILURE(err))
        return -2;
    return static_cast<int32_t>(target - out);
}

// Length of a character starting with a lead byte: the shortest of 2, 3 or
// 4 bytes of typical trail bytes that makes a complete character.
uint8_t probeLeadLength(UConverter* conv, unsigned char lead)
{
    static const unsigned char trails[][3] = {{0xA1, 0, 0}, {0x40, 0, 0}, {0xA1, 0xA1, 0}, {0x30, 0x81, 0x30}};
    static const int32_t trailCount[] = {1, 1, 2, 3};
    for (int t = 0; t < 4; ++t) {
        char bytes[4] = {static_cast<char>(lead)};
        for (int k = 0; k < trailCount[t]; ++k)
            bytes[1 + k] = static_cast<char>(trails[t][k]);
        UChar out[4];
        if (probeToUnicode(conv, bytes, 1 + trailCount[t], out, 4) != -1)
            return static_cast<uint8_t>(1 + trailCount[t]);
    }
    // Reached when every trial still came back incomplete.
    return 2;
}

// Fills in class and upper case for one byte above ASCII. Bytes that are not exactly one UTF-16
// unit on their own keep the defaults set by buildTables. The charLen table must already be
// complete, since the upper-case byte found is checked against it.
void buildSingleByte(AnsiFacade* f, UConverter* conv, unsigned b)
{
    char byte = static_cast<char>(b);
    UChar u[4];
    int32_t n = probeToUnicode(conv, &byte, 1, u, 4);
    if (n != 1 || U16_IS_SURROGATE(u[0]))
        return;
    UChar32 cp = u[0];
    // u_isWhitespace leaves out the no-break space, so byte 0xA0 of windows-1252 is not a space
    // here.
    if (u_isWhitespace(cp))
        f->cls[b] |= CLS_SPACE;
    if (u_isalpha(cp))
        f->cls[b] |= CLS_ALPHA;
    UChar32 up = u_toupper(cp);
    // The way back converts a single UTF-16 unit, so a code point above 0xFFFF cannot be handled.
    if (up == cp || up > 0xFFFF)
        return;
    UChar upUnit = static_cast<UChar>(up);
    char back[8];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(conv);
    int32_t m = ucnv_fromUChars(conv, back, sizeof back, &upUnit, 1, &err);
    // Only a one-byte result is accepted, so upper-casing never changes a text's length. In
    // windows-1252, 0xE9 becomes U+00E9, then U+00C9, then 0xC9. In ISO-8859-1, 0xFF has the upper
    // case U+0178, which that set lacks; the strict converter fails and the byte stays as it is.
    if (U_SUCCESS(err) && m == 1 && f->charLen[static_cast<unsigned char>(back[0])] == 1)
        f->upper[b] = static_cast<uint8_t>(back[0]);
}

void buildTables(AnsiFacade* f, UConverter* conv)
{
    // Defaults for every byte: length 1, ASCII letters upper-cased, no class. The later steps only
    // change the bytes they know more about.
    for (unsigned b = 0; b < 256; ++b) {
        f->charLen[b] = 1;
        f->upper[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
        f->cls[b] = 0;
    }
    for (unsigned b = 0; b < 128; ++b) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D))
            f->cls[b] |= CLS_SPACE;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            f->cls[b] |= CLS_ALPHA;
        if (b >= '0' && b <= '9')
            f->cls[b] |= CLS_DIGIT;
    }
    if (f->utf8) {
        for (unsigned b = 0xC0; b < 256; ++b)
            f->charLen[b] = static_cast<uint8_t>(utf8LeadLen(static_cast<unsigned char>(b)));
        // In UTF-8 no byte from 0x80 up is a character alone, so those bytes keep no class and are
        // their own upper case. Trail bytes 0x80 to 0xBF keep length 1.
        return;
    }
    if (f->maxCharSize > 1) {
        for (unsigned b = 0x80; b < 256; ++b) {
            char byte = static_cast<char>(b);
            UChar u[4];
            // A byte that is incomplete alone is a lead byte. One that converts or is invalid
            // keeps length 1.
            if (probeToUnicode(conv, &byte, 1, u, 4) == -1)
                f->charLen[b] = probeLeadLength(conv, static_cast<unsigned char>(b));
        }
    }
    // A separate loop, because buildSingleByte looks up charLen for other bytes, which must all be
    // settled by then.
    for (unsigned b = 0x80; b < 256; ++b)
        if (f->charLen[b] == 1)
            buildSingleByte(f, conv, b);
}

// Whether a converter name holds a lower-case word, ASCII case ignored.
bool nameHas(const char* name, const char* word)
{
    char lower[64];
    std::size_t k = 0;
    for (; name[k] != 0 && k + 1 < sizeof lower; ++k)
        lower[k] = static_cast<char>(name[k] >= 'A' && name[k] <= 'Z' ? name[k] + 32 : name[k]);
    lower[k] = 0;
    return std::strstr(lower, word) != nullptr;
}

// Returns a literal from the table or the caller's buffer, so the result is valid only as long as
// that buffer.
const char* converterNameFor(uint32_t windowsCodePage, char* buffer, std::size_t size)
{
    for (const NameRow& row : kConverterNames)
        if (row.windowsCodePage == windowsCodePage)
            return row.converter;
    std::snprintf(buffer, size, "windows-%u", windowsCodePage);
    return buffer;
}

// A facade for a Windows code page number, or for a converter name when the
// number is 0; null when the Unicode library cannot open it.
AnsiFacade* makeFacade(uint32_t windowsCodePage, const char* name)
{
    char nameBuffer[64];
    if (windowsCodePage != 0)
        name = converterNameFor(windowsCodePage, nameBuffer, sizeof nameBuffer);
    UConverter* conv = openStrict(name);
    if (conv == nullptr && windowsCodePage != 0) {
        // A second spelling for numbers whose "windows-" name does not open: 850 is tried as
        // "windows-850", then as "cp850". It overwrites the buffer that name may point to, which
        // is fine as the first name is no longer needed.
        std::snprintf(nameBuffer, sizeof nameBuffer, "cp%u", windowsCodePage);
        name = nameBuffer;
        conv = openStrict(name);
    }
    if (conv == nullptr)
        return nullptr;
    auto* f = new (std::nothrow) AnsiFacade;
    if (f == nullptr) {
        ucnv_close(conv);
        return nullptr;
    }
    f->windowsCodePage = windowsCodePage;
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(conv, &err);
    std::snprintf(f->converterName, sizeof f->converterName, "%s", name);
    f->utf8 = ucnv_getType(conv) == UCNV_UTF8;
    // UTF-8 opened by name still reports 65001; any other converter opened by name keeps 0 as its
    // number.
    if (f->utf8 && windowsCodePage == 0)
        f->windowsCodePage = 65001;
    f->gb18030 = U_SUCCESS(err) && canonical != nullptr && nameHas(canonical, "gb18030");
    f->maxCharSize = static_cast<uint32_t>(ucnv_getMaxCharSize(conv));
    if (f->maxCharSize > 4)
        f->maxCharSize = 4;
    buildTables(f, conv);
    ucnv_close(conv);
    // Numbers start at 1, so a built facade never matches the 0 in a thread's fresh converter
    // record.
    f->generation = ++g_generation;
    return f;
}

// Tries the Windows number, then the codeset name as the locale spells it, then UTF-8.
// "en_US.ISO-8859-1" gives 28591 and opens "ISO-8859-1" at the first step. Null only if UTF-8
// fails as well.
AnsiFacade* facadeFromEnvironment()
{
    char buffer[64];
    const char* codeset = localeCodeset(environmentLocale(), buffer, sizeof buffer);
    uint32_t number = windowsFromCodeset(codeset);
    AnsiFacade* f = makeFacade(number, codeset);
    if (f == nullptr && number != 0)
        f = makeFacade(0, codeset);
    if (f == nullptr)
        f = makeFacade(65001, nullptr);
    return f;
}

// Call with g_facadeLock held, which is why the relaxed load is enough. The release store pairs
// with the acquire load in facade(), so a reader that sees the pointer also sees the filled
// tables. The replaced facade is linked, not freed, because other threads may still be reading it.
void install(AnsiFacade* f)
{
    f->older = g_facade.load(std::memory_order_relaxed);
    g_facade.store(f, std::memory_order_release);
}

const AnsiFacade& facade()
{
    AnsiFacade* f = g_facade.load(std::memory_order_acquire);
    if (f != nullptr)
        return *f;
    std::lock_guard<std::mutex> guard(g_facadeLock);
    // Another thread may have installed a facade while this one waited for the lock.
    f = g_facade.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = facadeFromEnvironment();
        if (f == nullptr) {
            static AnsiFacade fallback;  // UTF-8 without converter data
            for (unsigned b = 0; b < 256; ++b) {
                fallback.charLen[b] = static_cast<uint8_t>(utf8LeadLen(static_cast<unsigned char>(b)));
                fallback.upper[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
                fallback.cls[b] = static_cast<uint8_t>(
                    (b == ' ' || (b >= 9 && b <= 13) ? CLS_SPACE : 0) |
                    (((b | 32) >= 'a' && (b | 32) <= 'z') ? CLS_ALPHA : 0) |
                    (b >= '0' && b <= '9' ? CLS_DIGIT : 0));
            }
            f = &fallback;
        }
        install(f);
    }
    return *f;
}

// Each thread keeps one converter for the current facade, with the default
// substitution callbacks (as the system conversions of the ANSI code page).
// The thread_local is trivially destructible on purpose (one with a
// destructor keeps the module loaded for the thread's life); the converter
// is closed at thread exit through a thread key, which goes with the module.
struct ThreadConverter {
    uint64_t generation;
    UConverter* conv;
};
// The converter belongs to this thread alone, so it is used without a lock.
thread_local ThreadConverter t_converter = {0, nullptr};

void closeThreadConverter(void* converter)
{
    if (converter != nullptr)
        ucnv_close(static_cast<UConverter*>(converter));
    // Code that runs later in the same thread's exit and converts text then opens a new converter
    // instead of using the closed one.
    t_converter.conv = nullptr;
}

struct ConverterExitKey {
    pthread_key_t key{};
    bool made = false;
    ConverterExitKey() { made = pthread_key_create(&key, closeThreadConverter) == 0; }
    ~ConverterExitKey()
    {
        // Once the key is deleted, threads that end later no longer call closeThreadConverter,
        // whose code may be gone with the module.
        if (made)
            pthread_key_delete(key);
    }
};
ConverterExitKey g_converterExit;

// Returns this thread's converter, reopened when the facade's generation has changed since it was
// cached. A switch of code page thus reaches each thread at its next conversion. The pointer stays
// owned here; callers must not close it.
UConverter* ansiConverter()
{
    const AnsiFacade& f = facade();
    if (t_converter.conv != nullptr && t_converter.generation == f.generation)
        return t_converter.conv;
    if (t_converter.conv != nullptr)
        ucnv_close(t_converter.conv);
    UErrorCode err = U_ZERO_ERROR;
    t_converter.conv = ucnv_open(f.converterName, &err);
    if (U_FAILURE(err))
        t_converter.conv = nullptr;
    t_converter.generation = f.generation;
    // Replaces the old pointer, already closed above, so that thread exit does not close it again.
    // After a failed open this stores null, for which the exit hook is not called.
    if (g_converterExit.made)
        pthread_setspecific(g_converterExit.key, t_converter.conv);
    return t_converter.conv;
}

} // namespace

// Each of these getters fetches the facade anew, so two calls in a row can describe different code
// pages if one is installed between them.
uint32_t voAnsiCodePage() { return facade().windowsCodePage; }
const char* voAnsiConverterName() { return facade().converterName; }
uint32_t voAnsiMaxCharSize() { return facade().maxCharSize; }
bool voAnsiIsUtf8() { return facade().utf8; }
bool voAnsiIsLeadByte(unsigned char byte) { return facade().charLen[byte] > 1; }
unsigned char voAnsiToUpper(unsigned char byte) { return facade().upper[byte]; }
bool voAnsiIsSpace(unsigned char byte) { return (facade().cls[byte] & CLS_SPACE) != 0; }
bool voAnsiIsAlpha(unsigned char byte) { return (facade().cls[byte] & CLS_ALPHA) != 0; }
bool voAnsiIsDigit(unsigned char byte) { return (facade().cls[byte] & CLS_DIGIT) != 0; }

// The length in bytes of the character at position, which must point to readable text. The second
// byte is read only after a lead byte.
uint32_t voAnsiCharLen(const char* position)
{
    const AnsiFacade& f = facade();
    auto lead = static_cast<unsigned char>(position[0]);
    uint32_t n = f.charLen[lead];
    if (n == 1)
        return 1;
    auto second = static_cast<unsigned char>(position[1]);
    // A lead byte right before the terminator counts as one byte, so that a caller stepping by the
    // result does not jump over the end.
    if (second == 0)
        return 1;
    // The table holds one length per lead byte, but in GB18030 the second byte decides: 0x81 0x30
    // starts a four-byte character, while 0x81 0xA1 is a two-byte one.
    if (f.gb18030 && second >= '0' && second <= '9')
        return 4;
    return n;
}

// Upper-cases n bytes in place. One facade is used throughout, so a switch of code page cannot mix
// two tables within a text.
void voAnsiUpperN(char* text, std::size_t n)
{
    const AnsiFacade& f = facade();
    for (std::size_t i = 0; i < n;) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = f.charLen[b];
        if (len == 1) {
            text[i] = static_cast<char>(f.upper[b]);
            ++i;
        } else {
            // Trail bytes must be skipped because they can look like ASCII letters: in code page
            // 932 the pair 0x83 0x61 is one character, and changing 0x61 to 0x41 would make it
            // another. A GB18030 four-byte form passes as two pairs, its third byte being in the
            // lead range too. A character cut off by n simply ends the loop.
            i += len;
        }
    }
}

// The capacity counts UTF-16 units and no terminator is added. On failure, for instance when the
// target is full, *written still tells how many units were stored.
VoStatus voAnsiToUnicode(const char* bytes, std::size_t count, char16_t* target,
                         std::size_t capacity, std::size_t* written)
{
    *written = 0;
    UConverter* conv = ansiConverter();
    if (conv == nullptr)
        return VO_FAIL;
    // Drops what an earlier call may have left in the cached converter, such as output that did
    // not fit its target.
    ucnv_resetToUnicode(conv);
    UErrorCode err = U_ZERO_ERROR;
    UChar* out = reinterpret_cast<UChar*>(target);
    const char* source = bytes;
    ucnv_toUnicode(conv, &out, out + capacity, &source, bytes + count, nullptr, true, &err);
    *written = static_cast<std::size_t>(out - reinterpret_cast<UChar*>(target));
    return U_FAILURE(err) ? VO_FAIL : VO_OK;
}

// The reverse direction, with capacity and *written in bytes. Here too no terminator is added, and
// *written is set on failure as well.
VoStatus voAnsiFromUnicode(const char16_t* text, std::size_t units, char* target,
                           std::size_t capacity, std::size_t* written)
{
    *written = 0;
    UConverter* conv = ansiConverter();
    if (conv == nullptr)
        return VO_FAIL;
    ucnv_resetFromUnicode(conv);
    UErrorCode err = U_ZERO_ERROR;
    char* out = target;
    const UChar* source = reinterpret_cast<const UChar*>(text);
    // Flushing makes every call a complete text, so a surrogate pair must not be split over two
    // calls.
    ucnv_fromUnicode(conv, &out, target + capacity, &source, source + units, nullptr, true, &err);
    *written = static_cast<std::size_t>(out - target);
    return U_FAILURE(err) ? VO_FAIL : VO_OK;
}

// When no converter opens, the facade in use stays in place and VO_FAIL is returned.
VoStatus voSetAnsiCodePage(uint32_t windowsCodePage)
{
    std::lock_guard<std::mutex> guard(g_facadeLock);
    AnsiFacade* f = makeFacade(windowsCodePage, nullptr);
    if (f == nullptr)
        return VO_FAIL;
    install(f);
    return VO_OK;
}

// Takes a codeset name like the one in a locale and tries its Windows number before the name
// itself. The current facade stays when neither opens.
VoStatus voSetAnsiCodePageByName(const char* codeset)
{
    std::lock_guard<std::mutex> guard(g_facadeLock);
    uint32_t number = windowsFromCodeset(codeset);
    AnsiFacade* f = makeFacade(number, codeset);
    if (f == nullptr && number != 0)
        f = makeFacade(0, codeset);
    if (f == nullptr)
        return VO_FAIL;
    install(f);
    return VO_OK;
}

// Reads the locale variables again, so changes made to them since the first use take effect here.
VoStatus voResetAnsiCodePage()
{
    std::lock_guard<std::mutex> guard(g_facadeLock);
    AnsiFacade* f = facadeFromEnvironment();
    if (f == nullptr)
        return VO_FAIL;
    install(f);
    return VO_OK;
}
