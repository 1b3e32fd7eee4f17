// The server's character-set names and their code pages, one table sorted
// by name and searched by binary search.
#include "syb/conn/SybCharsets.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

struct CharsetRow {
    const char* name;  // lower case, as the server names it
    int32_t codePage;  // IANA number (private numbers from 2000000000)
};

// Sorted by name (byte order of the lower-case names).
constexpr CharsetRow kCharsets[] = {
    {"big5", 2026},     {"cp1250", 2250},   {"cp1251", 2251},   {"cp1252", 2252},   {"cp1253", 2253},
    {"cp1254", 2254},   {"cp1255", 2255},   {"cp1256", 2256},   {"cp1257", 2257},   {"cp1258", 2258},
    {"cp437", 2011},    {"cp850", 2009},    {"cp852", 2010},    {"cp855", 2046},    {"cp857", 2047},
    {"cp858", 2089},    {"cp860", 2048},    {"cp864", 2051},    {"cp866", 2086},    {"cp869", 2054},
    {"cp874", 2000000038}, {"cp932", 2024}, {"cp936", 113},     {"cp949", 2000000036}, {"cp950", 2026},
    {"eucgb", 2025},    {"eucjis", 18},     {"eucksc", 38},     {"gb18030", 114},   {"iso15", 111},
    {"iso88592", 5},    {"iso88595", 8},    {"iso88596", 9},    {"iso88597", 10},   {"iso88598", 11},
    {"iso88599", 12},   {"iso_1", 4},       {"koi8", 2084},     {"mac", 2027},      {"roman8", 2004},
    {"sjis", 2024},      {"tis620", 2259},   {"utf8", 106},
};

// Compares a row's name with the given text, A-Z folded to lower case.
int compareName(const char* row, const char* name, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        const auto r = static_cast<unsigned char>(row[i]);
        if (r != c)
            return r < c ? -1 : 1;
        if (r == 0)
            return 0;
    }
    return row[length] == 0 ? 0 : 1;
}

} // namespace

int32_t sybCodePageOfCharset(const char* name, std::size_t length)
{
    if (name == nullptr)
        return 0;
    // Blanks the server pads a name with are not part of it.
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0))
        --length;
    std::size_t low = 0, high = std::size(kCharsets);
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        const int c = compareName(kCharsets[mid].name, name, length);
        if (c == 0)
            return kCharsets[mid].codePage;
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return 0;
}
