// The server's character-set names and their code pages: every name the
// table knows has a converter here, names match in any case and without
// the blanks a fixed field pads them with, and a name it lacks gives none.
#include "syb/conn/SybCharsets.h"
#include "vo/charset/VoCodePage.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>

namespace {

struct Case {
    const char* name;
    int32_t codePage;
};

const Case kKnown[] = {
    {"iso_1", 4},     {"ISO_1", 4},     {"cp850", 2009},  {"roman8", 2004}, {"cp1252", 2252}, {"utf8", 106},
    {"UTF8", 106},    {"cp437", 2011},  {"iso15", 111},   {"mac", 2027},    {"sjis", 2024},    {"eucjis", 18},
    {"koi8", 2084},   {"cp1251", 2251}, {"big5", 2026},   {"gb18030", 114}, {"tis620", 2259}, {"iso88592", 5},
    {"cp874", 2000000038}, {"cp949", 2000000036}, {"cp932", 2024}, {"eucksc", 38}, {"iso_1   ", 4},
};

TEST(SybCharsets, KnownNamesHaveConverters)
{
    for (const Case& c : kKnown) {
        SCOPED_TRACE(c.name);
        const int32_t cp = sybCodePageOfCharset(c.name, std::strlen(c.name));
        EXPECT_EQ(cp, c.codePage);
        const char* converterName = voCodePageConverterName(cp);
        ASSERT_NE(converterName, nullptr);
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(converterName, &status);
        EXPECT_TRUE(U_SUCCESS(status) && converter != nullptr) << converterName;
        if (converter != nullptr)
            ucnv_close(converter);
    }
}

TEST(SybCharsets, UnknownNamesGiveNone)
{
    for (const char* name : {"", "iso", "iso_11", "deckanji", "utf", "utf8x", "greek8"})
        EXPECT_EQ(sybCodePageOfCharset(name, std::strlen(name)), 0) << name;
    EXPECT_EQ(sybCodePageOfCharset(nullptr, 0), 0);
    // The length counts, not a terminator.
    EXPECT_EQ(sybCodePageOfCharset("utf8x", 4), 106);
}

} // namespace
