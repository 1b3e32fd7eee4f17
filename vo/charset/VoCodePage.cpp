// Code-page number tables and their lookups, and the search for a
// connection's application code page in its connection string and profiles.
#include "vo/charset/VoCodePage.h"

#include "vo/text/VoChar.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <atomic>
#include <iterator>

namespace {

// Converter names by number: the IANA registry's name, or the name the
// Unicode library opens where they differ; private numbers from 2000000000.
const VoCodePageNameRow kConverterNames[] = {
    {3, "US-ASCII"}, {4, "ISO_8859-1:1987"}, {5, "ISO_8859-2:1987"}, {6, "ISO_8859-3:1988"},
    {7, "ISO_8859-4:1988"}, {8, "ISO_8859-5:1988"}, {9, "ISO_8859-6:1987"}, {10, "ISO_8859-7:1987"},
    {11, "ISO_8859-8:1988"}, {12, "ISO_8859-9"}, {13, "ISO-8859-10"}, {14, "ISO_6937-2-add"},
    {15, "JIS_X0201"}, {16, "JIS_Encoding"}, {17, "ibm-942_P120-2000"},
    {18, "Extended_UNIX_Code_Packed_Format_for_Japanese"},
    {19, "Extended_UNIX_Code_Fixed_Width_for_Japanese"}, {20, "BS_4730"}, {21, "SEN_850200_C"},
    {22, "IT"}, {23, "ES"}, {24, "DIN_66003"}, {25, "NS_4551-1"}, {26, "NF_Z_62-010"},
    {27, "ISO-10646-UTF-1"}, {28, "ISO_646.basic:1983"}, {29, "INVARIANT"},
    {30, "ISO_646.irv:1983"}, {31, "NATS-SEFI"}, {32, "NATS-SEFI-ADD"}, {33, "NATS-DANO"},
    {34, "NATS-DANO-ADD"}, {35, "SEN_850200_B"}, {36, "ibm-1363_P11B-2000"}, {37, "ISO-2022-KR"},
    {38, "EUC-KR"}, {39, "ISO-2022-JP"}, {40, "ISO-2022-JP-2"}, {41, "JIS_C6220-1969-jp"},
    {42, "JIS_C6220-1969-ro"}, {43, "PT"}, {44, "greek7-old"}, {45, "latin-greek"},
    {46, "NF_Z_62-010_(1973)"}, {47, "Latin-greek-1"}, {48, "ISO_5427"}, {49, "JIS_C6226-1978"},
    {50, "BS_viewdata"}, {51, "INIS"}, {52, "INIS-8"}, {53, "INIS-cyrillic"}, {54, "ISO_5427:1981"},
    {55, "ISO_5428:1980"}, {56, "GB_1988-80"}, {57, "GB_2312-80"}, {58, "NS_4551-2"},
    {59, "videotex-suppl"}, {60, "PT2"}, {61, "ES2"}, {62, "MSZ_7795.3"}, {63, "JIS_C6226-1983"},
    {64, "greek7"}, {65, "ASMO_449"}, {66, "iso-ir-90"}, {67, "JIS_C6229-1984-a"},
    {68, "JIS_C6229-1984-b"}, {69, "JIS_C6229-1984-b-add"}, {70, "JIS_C6229-1984-hand"},
    {71, "JIS_C6229-1984-hand-add"}, {72, "JIS_C6229-1984-kana"}, {73, "ISO_2033-1983"},
    {74, "ANSI_X3.110-1983"}, {75, "T.61-7bit"}, {76, "T.61-8bit"}, {77, "ECMA-cyrillic"},
    {78, "CSA_Z243.4-1985-1"}, {79, "CSA_Z243.4-1985-2"}, {80, "CSA_Z243.4-1985-gr"},
    {81, "ISO_8859-6-E"}, {82, "ISO_8859-6-I"}, {83, "T.101-G2"}, {84, "ISO_8859-8-E"},
    {85, "ISO_8859-8-I"}, {86, "CSN_369103"}, {87, "JUS_I.B1.002"}, {88, "IEC_P27-1"},
    {89, "JUS_I.B1.003-serb"}, {90, "JUS_I.B1.003-mac"}, {91, "greek-ccitt"}, {92, "NC_NC00-10:81"},
    {93, "ISO_6937-2-25"}, {94, "GOST_19768-74"}, {95, "ISO_8859-supp"}, {96, "ISO_10367-box"},
    {97, "latin-lap"}, {98, "JIS_X0212-1990"}, {99, "DS_2089"}, {100, "us-dk"}, {101, "dk-us"},
    {102, "KSC5636"}, {103, "UNICODE-1-1-UTF-7"}, {104, "ISO-2022-CN"}, {105, "ISO-2022-CN-EXT"},
    {106, "UTF-8"}, {109, "ISO-8859-13"}, {110, "ISO-8859-14"}, {111, "ISO-8859-15"},
    {112, "ISO-8859-16"}, {113, "GBK"}, {114, "GB18030"}, {1000, "ISO-10646-UCS-2"},
    {1001, "ISO-10646-UCS-4"}, {1002, "ISO-10646-UCS-Basic"}, {1003, "ISO-10646-Unicode-Latin1"},
    {1004, "ISO-10646-J-1"}, {1005, "ISO-Unicode-IBM-1261"}, {1006, "ISO-Unicode-IBM-1268"},
    {1007, "ISO-Unicode-IBM-1276"}, {1008, "ISO-Unicode-IBM-1264"}, {1009, "ISO-Unicode-IBM-1265"},
    {1010, "UNICODE-1-1"}, {1011, "SCSU"}, {1012, "UTF-7"}, {1013, "UTF-16BE"}, {1014, "UTF-16LE"},
    {1015, "UTF-16LE"}, {1016, "CESU-8"}, {1017, "UTF-32"}, {1018, "UTF-32BE"}, {1019, "UTF-32LE"},
    {1020, "BOCU-1"}, {2000, "ISO-8859-1-Windows-3.0-Latin-1"},
    {2001, "ISO-8859-1-Windows-3.1-Latin-1"}, {2002, "ISO-8859-2-Windows-Latin-2"},
    {2003, "ISO-8859-9-Windows-Latin-5"}, {2004, "hp-roman8"}, {2005, "Adobe-Standard-Encoding"},
    {2006, "Ventura-US"}, {2007, "Ventura-International"}, {2008, "DEC-MCS"}, {2009, "IBM850"},
    {2010, "IBM852"}, {2011, "IBM437"}, {2012, "PC8-Danish-Norwegian"}, {2013, "IBM862"},
    {2014, "PC8-Turkish"}, {2015, "IBM-Symbols"}, {2016, "cp838"}, {2017, "HP-Legal"},
    {2018, "HP-Pi-font"}, {2019, "HP-Math8"}, {2020, "Adobe-Symbol-Encoding"}, {2021, "HP-DeskTop"},
    {2022, "Ventura-Math"}, {2023, "Microsoft-Publishing"}, {2024, "ibm-943_P15A-2003"},
    {2025, "GB2312"}, {2026, "Big5"}, {2027, "macintosh"}, {2028, "IBM037"}, {2029, "IBM038"},
    {2030, "IBM273"}, {2031, "IBM274"}, {2032, "IBM275"}, {2033, "IBM277"}, {2034, "IBM278"},
    {2035, "IBM280"}, {2036, "IBM281"}, {2037, "IBM284"}, {2038, "IBM285"}, {2039, "IBM290"},
    {2040, "IBM297"}, {2041, "IBM420"}, {2042, "IBM423"}, {2043, "IBM424"}, {2044, "IBM500"},
    {2045, "IBM851"}, {2046, "IBM855"}, {2047, "IBM857"}, {2048, "IBM860"}, {2049, "IBM861"},
    {2050, "IBM863"}, {2051, "IBM864"}, {2052, "IBM865"}, {2053, "IBM868"}, {2054, "IBM869"},
    {2055, "IBM870"}, {2056, "IBM871"}, {2057, "IBM880"}, {2058, "IBM891"}, {2059, "IBM903"},
    {2060, "IBM904"}, {2061, "IBM905"}, {2062, "IBM918"}, {2063, "IBM1026"}, {2064, "EBCDIC-AT-DE"},
    {2065, "EBCDIC-AT-DE-A"}, {2066, "EBCDIC-CA-FR"}, {2067, "EBCDIC-DK-NO"},
    {2068, "EBCDIC-DK-NO-A"}, {2069, "EBCDIC-FI-SE"}, {2070, "EBCDIC-FI-SE-A"}, {2071, "EBCDIC-FR"},
    {2072, "EBCDIC-IT"}, {2073, "EBCDIC-PT"}, {2074, "EBCDIC-ES"}, {2075, "EBCDIC-ES-A"},
    {2076, "EBCDIC-ES-S"}, {2077, "EBCDIC-UK"}, {2078, "EBCDIC-US"}, {2079, "UNKNOWN-8BIT"},
    {2080, "MNEMONIC"}, {2081, "MNEM"}, {2082, "VISCII"}, {2083, "VIQR"}, {2084, "KOI8-R"},
    {2085, "HZ-GB-2312"}, {2086, "IBM866"}, {2087, "IBM775"}, {2088, "KOI8-U"}, {2089, "IBM00858"},
    {2090, "IBM00924"}, {2091, "cpibm1140"}, {2092, "cpibm1141"}, {2093, "cpibm1142"},
    {2094, "cpibm1143"}, {2095, "cpibm1144"}, {2096, "cpibm1145"}, {2097, "cpibm1146"},
    {2098, "cpibm1147"}, {2099, "cpibm1148"}, {2100, "cpibm1149"}, {2101, "ibm-1375_P100-2003"},
    {2102, "IBM1047"}, {2103, "PTCP154"}, {2250, "windows-1250"}, {2251, "windows-1251"},
    {2252, "windows-1252"}, {2253, "windows-1253"}, {2254, "windows-1254"}, {2255, "windows-1255"},
    {2256, "windows-1256"}, {2257, "windows-1257"}, {2258, "windows-1258"}, {2259, "TIS620"},
    {4971, "ibm-4971"}, {2000000000, ""}, {2000000001, "UNICONV_CID_DECKANJI"},
    {2000000002, "UNICONV_CID_EUCGB"}, {2000000003, "UNICONV_CID_MACCYR"},
    {2000000004, "UNICONV_CID_MACEE"}, {2000000005, "UNICONV_CID_MACGRK"},
    {2000000006, "UNICONV_CID_MACTURK"}, {2000000007, "UNICONV_CID_GREEK8"},
    {2000000008, "UNICONV_CID_TURKISH8"}, {2000000009, "UNICONV_CID_EUCKSC"},
    {2000000010, "UNICONV_CID_MACTHAI"}, {2000000011, "UNICONV_CID_ROMAN9"},
    {2000000012, "UNICONV_CID_MACEURO"}, {2000000036, "windows-949"},
    {2000000038, "windows-874-2000"}, {2000000300, "ibm-16684"}, {2000000737, "UNICONV_CID_CP737"},
    {2000000775, "UNICONV_CID_CP775"}, {2000000833, "ibm-933_P110-1995"}, {2000000834, "ibm-834"},
    {2000000835, "ibm-835"}, {2000000837, "UNICONV_CID_CP837"}, {2000000856, "ibm-856"},
    {2000000862, "ibm-862"}, {2000000874, "ibm-1161_P100-1999"}, {2000000875, "ibm-875"},
    {2000000930, "ibm-930"}, {2000000933, "ibm-933"}, {2000000935, "ibm-935"},
    {2000000937, "ibm-937"}, {2000000939, "ibm-939"}, {2000000943, "ibm-943_P14A-2000"},
    {2000000950, "ibm-1370_P100-1999"}, {2000000954, "UNICONV_CID_CP954"}, {2000001025, "ibm-1025"},
    {2000001027, "ibm-5123"}, {2000001159, "ibm-1159"}, {2000001250, "ibm-1250_P100-1995"},
    {2000001386, "ibm-1386"}, {2000001388, "ibm-1388"}, {2000001399, "ibm-1399"},
    {2000002024, "windows-932-2000"}, {2000005026, "ibm-1390"}, {2000005037, "solaris-eucJP-2_7"},
    {2000005038, "solaris-eucJP-2_8"}, {2000005039, "td_ebcdic"}, {2000005040, "td_ebcdic037_0e"},
    {2000005041, "td_ebcdic273_0e"}, {2000005042, "td_ebcdic277_0e"},
    {2000005043, "td_hangulebcdic933_1ii"}, {2000005044, "td_hangulksc5601_2r4"},
    {2000005045, "td_kanjiebcdic5026_0i"}, {2000005046, "td_kanjiebcdic5035_0i"},
    {2000005047, "td_kanjieuc_0u"}, {2000005048, "td_kanjisjis_0s"},
    {2000005049, "td_katakanaebcdic"}, {2000005050, "td_latin1252_0a"},
    {2000005051, "td_latin1_0a"}, {2000005052, "td_latin9_0a"}, {2000005053, "td_schebcdic935_2ij"},
    {2000005054, "td_schgb2312_1t0"}, {2000005055, "td_tchbig5_1r0"},
    {2000005056, "td_tchebcdic937_3ib"}, {2000010001, "mysql_armscii8"}, {2000010002, "mysql_big5"},
    {2000010003, "mysql_cp850"}, {2000010004, "mysql_cp852"}, {2000010005, "mysql_cp866"},
    {2000010006, "mysql_cp932"}, {2000010007, "mysql_cp1250"}, {2000010008, "mysql_cp1251"},
    {2000010009, "mysql_cp1256"}, {2000010010, "mysql_cp1257"}, {2000010011, "mysql_dec8"},
    {2000010012, "mysql_eucjpms"}, {2000010013, "mysql_euckr"}, {2000010014, "mysql_gb2312"},
    {2000010015, "mysql_gbk"}, {2000010016, "mysql_geostd8"}, {2000010017, "mysql_greek"},
    {2000010018, "mysql_hebrew"}, {2000010019, "mysql_hp8"}, {2000010020, "mysql_keybcs2"},
    {2000010021, "mysql_koi8r"}, {2000010022, "mysql_koi8u"}, {2000010023, "mysql_latin1"},
    {2000010024, "mysql_latin2"}, {2000010025, "mysql_latin5"}, {2000010026, "mysql_latin7"},
    {2000010027, "mysql_macce"}, {2000010028, "mysql_macroman"}, {2000010029, "mysql_sjis"},
    {2000010030, "mysql_swe7"}, {2000010031, "mysql_tis620"}, {2000010032, "mysql_ujis"},
};

// Preferred names by number: the name written where a character-set name
// goes into a file.
const VoCodePageNameRow kPreferredNames[] = {
    {3, "us-ascii"}, {4, "iso-8859-1"}, {5, "iso-8859-2"}, {6, "iso-8859-3"}, {7, "iso-8859-4"},
    {8, "iso-8859-5"}, {10, "iso-8859-7"}, {11, "iso-8859-8"}, {12, "iso-8859-9"},
    {17, "Shift_JIS"}, {18, "euc-jp"}, {37, "iso-2022-kr"}, {38, "euc-kr"}, {39, "iso-2022-jp"},
    {106, "UTF-8"}, {109, "iso-8859-13"}, {111, "iso-8859-15"}, {113, "GBK"}, {1013, "UTF-16BE"},
    {1014, "UTF-16LE"}, {2009, "IBM850"}, {2010, "IBM852"}, {2011, "IBM437"}, {2025, "gb2312"},
    {2026, "Big5"}, {2027, "MACINTOSH"}, {2028, "IBM037"}, {2030, "IBM273"}, {2033, "IBM277"},
    {2034, "IBM278"}, {2035, "IBM280"}, {2037, "IBM284"}, {2038, "IBM285"}, {2039, "IBM290"},
    {2040, "IBM297"}, {2041, "IBM420"}, {2043, "IBM424"}, {2044, "IBM500"}, {2046, "IBM855"},
    {2047, "IBM857"}, {2048, "IBM860"}, {2049, "IBM861"}, {2050, "IBM863"}, {2051, "IBM864"},
    {2052, "IBM865"}, {2054, "IBM869"}, {2055, "IBM870"}, {2056, "IBM871"}, {2063, "IBM1026"},
    {2084, "koi8-r"}, {2085, "hz-gb-2312"}, {2086, "IBM866"}, {2087, "IBM775"}, {2089, "IBM00858"},
    {2091, "IBM01140"}, {2092, "IBM01141"}, {2093, "IBM01142"}, {2094, "IBM01143"},
    {2095, "IBM01144"}, {2096, "IBM01145"}, {2097, "IBM01146"}, {2098, "IBM01147"},
    {2099, "IBM01148"}, {2100, "IBM01149"}, {2250, "windows-1250"}, {2251, "windows-1251"},
    {2252, "windows-1252"}, {2253, "windows-1253"}, {2254, "windows-1254"}, {2255, "windows-1255"},
    {2256, "windows-1256"}, {2257, "windows-1257"}, {2258, "windows-1258"},
    {2000000036, "KS_C_5601"}, {2000000038, "windows-874"}, {2000000862, "IBM862"},
    {2000000943, "IBM-943_P14A-2000"}, {2000005026, "IBM-5026"},
};

// Numbers by preferred name, sorted with A-Z folded to lower case.
const VoNameCodePageRow kPreferredNumbers[] = {
    {"Big5", 2026}, {"euc-jp", 18}, {"euc-kr", 38}, {"gb2312", 2025}, {"GBK", 113},
    {"hz-gb-2312", 2085}, {"IBM-4396", 2000000930}, {"IBM-5026", 2000005026},
    {"IBM-5035", 2000000939}, {"IBM-939", 2000000939}, {"IBM-943_P14A-2000", 2000000943},
    {"IBM00858", 2089}, {"IBM01140", 2091}, {"IBM01141", 2092}, {"IBM01142", 2093},
    {"IBM01143", 2094}, {"IBM01144", 2095}, {"IBM01145", 2096}, {"IBM01146", 2097},
    {"IBM01147", 2098}, {"IBM01148", 2099}, {"IBM01149", 2100}, {"IBM037", 2028}, {"IBM1026", 2063},
    {"IBM273", 2030}, {"IBM277", 2033}, {"IBM278", 2034}, {"IBM280", 2035}, {"IBM284", 2037},
    {"IBM285", 2038}, {"IBM290", 2039}, {"IBM297", 2040}, {"IBM420", 2041}, {"IBM424", 2043},
    {"IBM437", 2011}, {"IBM500", 2044}, {"IBM775", 2087}, {"IBM850", 2009}, {"IBM852", 2010},
    {"IBM855", 2046}, {"IBM857", 2047}, {"IBM860", 2048}, {"IBM861", 2049}, {"IBM862", 2000000862},
    {"IBM863", 2050}, {"IBM864", 2051}, {"IBM865", 2052}, {"IBM866", 2086}, {"IBM869", 2054},
    {"IBM870", 2055}, {"IBM871", 2056}, {"iso-2022-jp", 39}, {"iso-2022-kr", 37}, {"iso-8859-1", 4},
    {"iso-8859-13", 109}, {"iso-8859-15", 111}, {"iso-8859-2", 5}, {"iso-8859-3", 6},
    {"iso-8859-4", 7}, {"iso-8859-5", 8}, {"iso-8859-7", 10}, {"iso-8859-8", 11},
    {"iso-8859-9", 12}, {"koi8-r", 2084}, {"KS_C_5601", 2000000036}, {"MACINTOSH", 2027},
    {"Shift_JIS", 17}, {"us-ascii", 3}, {"UTF-16BE", 1013}, {"UTF-16LE", 1014}, {"UTF-8", 106},
    {"windows-1250", 2250}, {"windows-1251", 2251}, {"windows-1252", 2252}, {"windows-1253", 2253},
    {"windows-1254", 2254}, {"windows-1255", 2255}, {"windows-1256", 2256}, {"windows-1257", 2257},
    {"windows-1258", 2258}, {"windows-874", 2000000038},
};

// Numbers by converter name, sorted with A-Z folded to lower case.
const VoNameCodePageRow kConverterNumbers[] = {
    {"Adobe-Standard-Encoding", 2005}, {"Adobe-Symbol-Encoding", 2020}, {"ANSI_X3.110-1983", 74},
    {"ASMO_449", 65}, {"Big5", 2026}, {"BOCU-1", 1020}, {"BS_4730", 20}, {"BS_viewdata", 50},
    {"CESU-8", 1016}, {"cp838", 2016}, {"cpibm1140", 2091}, {"cpibm1141", 2092},
    {"cpibm1142", 2093}, {"cpibm1143", 2094}, {"cpibm1144", 2095}, {"cpibm1145", 2096},
    {"cpibm1146", 2097}, {"cpibm1147", 2098}, {"cpibm1148", 2099}, {"cpibm1149", 2100},
    {"CSA_Z243.4-1985-1", 78}, {"CSA_Z243.4-1985-2", 79}, {"CSA_Z243.4-1985-gr", 80},
    {"CSN_369103", 86}, {"DEC-MCS", 2008}, {"DIN_66003", 24}, {"dk-us", 101}, {"DS_2089", 99},
    {"EBCDIC-AT-DE", 2064}, {"EBCDIC-AT-DE-A", 2065}, {"EBCDIC-CA-FR", 2066},
    {"EBCDIC-DK-NO", 2067}, {"EBCDIC-DK-NO-A", 2068}, {"EBCDIC-ES", 2074}, {"EBCDIC-ES-A", 2075},
    {"EBCDIC-ES-S", 2076}, {"EBCDIC-FI-SE", 2069}, {"EBCDIC-FI-SE-A", 2070}, {"EBCDIC-FR", 2071},
    {"EBCDIC-IT", 2072}, {"EBCDIC-PT", 2073}, {"EBCDIC-UK", 2077}, {"EBCDIC-US", 2078},
    {"ECMA-cyrillic", 77}, {"ES", 23}, {"ES2", 61}, {"EUC-KR", 38},
    {"Extended_UNIX_Code_Fixed_Width_for_Japanese", 19},
    {"Extended_UNIX_Code_Packed_Format_for_Japanese", 18}, {"GB18030", 114}, {"GB2312", 2025},
    {"GB_1988-80", 56}, {"GB_2312-80", 57}, {"GBK", 113}, {"GOST_19768-74", 94},
    {"greek-ccitt", 91}, {"greek7", 64}, {"greek7-old", 44}, {"HP-DeskTop", 2021},
    {"HP-Legal", 2017}, {"HP-Math8", 2019}, {"HP-Pi-font", 2018}, {"hp-roman8", 2004},
    {"HZ-GB-2312", 2085}, {"ibm-1025_P100-1995", 2000001025}, {"ibm-1159", 2000001159},
    {"ibm-1161_P100-1999", 2000000874}, {"ibm-1250_P100-1995", 2000001250},
    {"ibm-1363_P11B-2000", 36}, {"ibm-1370_P100-1999", 2000000950}, {"ibm-1375_P100-2003", 2101},
    {"ibm-1386", 2000001386}, {"ibm-1390", 2000005026}, {"ibm-1399", 2000001399},
    {"ibm-16684", 2000000300}, {"ibm-4971", 4971}, {"ibm-5123", 2000001027},
    {"ibm-834", 2000000834}, {"ibm-835", 2000000835}, {"ibm-856", 2000000856},
    {"ibm-862", 2000000862}, {"ibm-875", 2000000875}, {"ibm-930", 2000000930},
    {"ibm-933", 2000000933}, {"ibm-933_P110-1995", 2000000833}, {"ibm-935", 2000000935},
    {"ibm-937", 2000000937}, {"ibm-939", 2000000939}, {"ibm-942_P120-2000", 17},
    {"ibm-943_P14A-2000", 2000000943}, {"ibm-943_P15A-2003", 2024}, {"IBM-Symbols", 2015},
    {"IBM00858", 2089}, {"IBM00924", 2090}, {"IBM037", 2028}, {"IBM038", 2029}, {"IBM1026", 2063},
    {"IBM1047", 2102}, {"IBM273", 2030}, {"IBM274", 2031}, {"IBM275", 2032}, {"IBM277", 2033},
    {"IBM278", 2034}, {"IBM280", 2035}, {"IBM281", 2036}, {"IBM284", 2037}, {"IBM285", 2038},
    {"IBM290", 2039}, {"IBM297", 2040}, {"IBM420", 2041}, {"IBM423", 2042}, {"IBM424", 2043},
    {"IBM437", 2011}, {"IBM500", 2044}, {"IBM775", 2087}, {"IBM850", 2009}, {"IBM851", 2045},
    {"IBM852", 2010}, {"IBM855", 2046}, {"IBM857", 2047}, {"IBM860", 2048}, {"IBM861", 2049},
    {"IBM862", 2013}, {"IBM863", 2050}, {"IBM864", 2051}, {"IBM865", 2052}, {"IBM866", 2086},
    {"IBM868", 2053}, {"IBM869", 2054}, {"IBM870", 2055}, {"IBM871", 2056}, {"IBM880", 2057},
    {"IBM891", 2058}, {"IBM903", 2059}, {"IBM904", 2060}, {"IBM905", 2061}, {"IBM918", 2062},
    {"IEC_P27-1", 88}, {"INIS", 51}, {"INIS-8", 52}, {"INIS-cyrillic", 53}, {"INVARIANT", 29},
    {"ISO-10646-J-1", 1004}, {"ISO-10646-UCS-2", 1000}, {"ISO-10646-UCS-4", 1001},
    {"ISO-10646-UCS-Basic", 1002}, {"ISO-10646-Unicode-Latin1", 1003}, {"ISO-10646-UTF-1", 27},
    {"ISO-2022-CN", 104}, {"ISO-2022-CN-EXT", 105}, {"ISO-2022-JP", 39}, {"ISO-2022-JP-2", 40},
    {"ISO-2022-KR", 37}, {"ISO-8859-1-Windows-3.0-Latin-1", 2000},
    {"ISO-8859-1-Windows-3.1-Latin-1", 2001}, {"ISO-8859-10", 13}, {"ISO-8859-13", 109},
    {"ISO-8859-14", 110}, {"ISO-8859-15", 111}, {"ISO-8859-16", 112},
    {"ISO-8859-2-Windows-Latin-2", 2002}, {"ISO-8859-9-Windows-Latin-5", 2003}, {"iso-ir-90", 66},
    {"ISO-Unicode-IBM-1261", 1005}, {"ISO-Unicode-IBM-1264", 1008}, {"ISO-Unicode-IBM-1265", 1009},
    {"ISO-Unicode-IBM-1268", 1006}, {"ISO-Unicode-IBM-1276", 1007}, {"ISO_10367-box", 96},
    {"ISO_2033-1983", 73}, {"ISO_5427", 48}, {"ISO_5427:1981", 54}, {"ISO_5428:1980", 55},
    {"ISO_646.basic:1983", 28}, {"ISO_646.irv:1983", 30}, {"ISO_6937-2-25", 93},
    {"ISO_6937-2-add", 14}, {"ISO_8859-1:1987", 4}, {"ISO_8859-2:1987", 5}, {"ISO_8859-3:1988", 6},
    {"ISO_8859-4:1988", 7}, {"ISO_8859-5:1988", 8}, {"ISO_8859-6-E", 81}, {"ISO_8859-6-I", 82},
    {"ISO_8859-6:1987", 9}, {"ISO_8859-7:1987", 10}, {"ISO_8859-8-E", 84}, {"ISO_8859-8-I", 85},
    {"ISO_8859-8:1988", 11}, {"ISO_8859-9", 12}, {"ISO_8859-supp", 95}, {"IT", 22},
    {"JIS_C6220-1969-jp", 41}, {"JIS_C6220-1969-ro", 42}, {"JIS_C6226-1978", 49},
    {"JIS_C6226-1983", 63}, {"JIS_C6229-1984-a", 67}, {"JIS_C6229-1984-b", 68},
    {"JIS_C6229-1984-b-add", 69}, {"JIS_C6229-1984-hand", 70}, {"JIS_C6229-1984-hand-add", 71},
    {"JIS_C6229-1984-kana", 72}, {"JIS_Encoding", 16}, {"JIS_X0201", 15}, {"JIS_X0212-1990", 98},
    {"JUS_I.B1.002", 87}, {"JUS_I.B1.003-mac", 90}, {"JUS_I.B1.003-serb", 89}, {"KOI8-R", 2084},
    {"KOI8-U", 2088}, {"KSC5636", 102}, {"latin-greek", 45}, {"Latin-greek-1", 47},
    {"latin-lap", 97}, {"macintosh", 2027}, {"Microsoft-Publishing", 2023}, {"MNEM", 2081},
    {"MNEMONIC", 2080}, {"MSZ_7795.3", 62}, {"mysql_armscii8", 2000010001},
    {"mysql_big5", 2000010002}, {"mysql_cp1250", 2000010007}, {"mysql_cp1251", 2000010008},
    {"mysql_cp1256", 2000010009}, {"mysql_cp1257", 2000010010}, {"mysql_cp850", 2000010003},
    {"mysql_cp852", 2000010004}, {"mysql_cp866", 2000010005}, {"mysql_cp932", 2000010006},
    {"mysql_dec8", 2000010011}, {"mysql_eucjpms", 2000010012}, {"mysql_euckr", 2000010013},
    {"mysql_gb2312", 2000010014}, {"mysql_gbk", 2000010015}, {"mysql_geostd8", 2000010016},
    {"mysql_greek", 2000010017}, {"mysql_hebrew", 2000010018}, {"mysql_hp8", 2000010019},
    {"mysql_keybcs2", 2000010020}, {"mysql_koi8r", 2000010021}, {"mysql_koi8u", 2000010022},
    {"mysql_latin1", 2000010023}, {"mysql_latin2", 2000010024}, {"mysql_latin5", 2000010025},
    {"mysql_latin7", 2000010026}, {"mysql_macce", 2000010027}, {"mysql_macroman", 2000010028},
    {"mysql_sjis", 2000010029}, {"mysql_swe7", 2000010030}, {"mysql_tis620", 2000010031},
    {"mysql_ujis", 2000010032}, {"NATS-DANO", 33}, {"NATS-DANO-ADD", 34}, {"NATS-SEFI", 31},
    {"NATS-SEFI-ADD", 32}, {"NC_NC00-10:81", 92}, {"NF_Z_62-010", 26}, {"NF_Z_62-010_(1973)", 46},
    {"NS_4551-1", 25}, {"NS_4551-2", 58}, {"PC8-Danish-Norwegian", 2012}, {"PC8-Turkish", 2014},
    {"PT", 43}, {"PT2", 60}, {"PTCP154", 2103}, {"SCSU", 1011}, {"SEN_850200_B", 35},
    {"SEN_850200_C", 21}, {"solaris-eucJP-2_7", 2000005037}, {"solaris-eucJP-2_8", 2000005038},
    {"T.101-G2", 83}, {"T.61-7bit", 75}, {"T.61-8bit", 76}, {"td_ebcdic", 2000005039},
    {"td_ebcdic037_0e", 2000005040}, {"td_ebcdic273_0e", 2000005041},
    {"td_ebcdic277_0e", 2000005042}, {"td_hangulebcdic933_1ii", 2000005043},
    {"td_hangulksc5601_2r4", 2000005044}, {"td_kanjiebcdic5026_0i", 2000005045},
    {"td_kanjiebcdic5035_0i", 2000005046}, {"td_kanjieuc_0u", 2000005047},
    {"td_kanjisjis_0s", 2000005048}, {"td_katakanaebcdic", 2000005049},
    {"td_latin1252_0a", 2000005050}, {"td_latin1_0a", 2000005051}, {"td_latin9_0a", 2000005052},
    {"td_schebcdic935_2ij", 2000005053}, {"td_schgb2312_1t0", 2000005054},
    {"td_tchbig5_1r0", 2000005055}, {"td_tchebcdic937_3ib", 2000005056}, {"TIS620", 2259},
    {"UNICODE-1-1", 1010}, {"UNICODE-1-1-UTF-7", 103}, {"UNICONV_CID_CP737", 2000000737},
    {"UNICONV_CID_CP775", 2000000775}, {"UNICONV_CID_CP837", 2000000837},
    {"UNICONV_CID_CP954", 2000000954}, {"UNICONV_CID_DECKANJI", 2000000001},
    {"UNICONV_CID_EUCGB", 2000000002}, {"UNICONV_CID_EUCKSC", 2000000009},
    {"UNICONV_CID_GREEK8", 2000000007}, {"UNICONV_CID_MACCYR", 2000000003},
    {"UNICONV_CID_MACEE", 2000000004}, {"UNICONV_CID_MACEURO", 2000000012},
    {"UNICONV_CID_MACGRK", 2000000005}, {"UNICONV_CID_MACTHAI", 2000000010},
    {"UNICONV_CID_MACTURK", 2000000006}, {"UNICONV_CID_ROMAN9", 2000000011},
    {"UNICONV_CID_TURKISH8", 2000000008}, {"UNKNOWN-8BIT", 2079}, {"US-ASCII", 3}, {"us-dk", 100},
    {"UTF-16BE", 1013}, {"UTF-16LE", 1014}, {"UTF-32", 1017}, {"UTF-32BE", 1018},
    {"UTF-32LE", 1019}, {"UTF-7", 1012}, {"UTF-8", 106}, {"Ventura-International", 2007},
    {"Ventura-Math", 2022}, {"Ventura-US", 2006}, {"videotex-suppl", 59}, {"VIQR", 2083},
    {"VISCII", 2082}, {"windows-1250", 2250}, {"windows-1251", 2251}, {"windows-1252", 2252},
    {"windows-1253", 2253}, {"windows-1254", 2254}, {"windows-1255", 2255}, {"windows-1256", 2256},
    {"windows-1257", 2257}, {"windows-1258", 2258}, {"windows-874-2000", 2000000038},
    {"windows-932-2000", 2000002024}, {"windows-949", 2000000036},
};

// Numbers by the older AppCodePage values. Rows stay as stored data sources
// know them, 874 among them.
const VoCodePageNumberRow kAppCodePages[] = {
    {-1, 1015}, {0, 3}, {1, 4}, {2, 2009}, {3, 2011}, {4, 2004}, {5, 2027}, {6, 17}, {7, 18},
    {9, 2025}, {11, 2024}, {12, 5}, {13, 8}, {14, 9}, {15, 10}, {16, 11}, {17, 12}, {18, 13},
    {19, 6}, {20, 7}, {21, 111}, {32, 2084}, {33, 2259}, {34, 2026}, {37, 2028}, {42, 109},
    {43, 110}, {273, 2030}, {277, 2033}, {278, 2034}, {284, 2037}, {285, 2038}, {290, 2039},
    {297, 2040}, {420, 2041}, {424, 2043}, {500, 2044}, {852, 2010}, {855, 2046}, {857, 2047},
    {860, 2048}, {861, 2049}, {863, 2050}, {864, 2051}, {865, 2052}, {869, 2054}, {870, 2055},
    {871, 2056}, {874, 111}, {921, 109}, {923, 111}, {932, 17}, {936, 113}, {949, 36}, {950, 2026},
    {954, 18}, {1006, 2053}, {1026, 2063}, {1047, 2102}, {1140, 2091}, {1141, 2092}, {1142, 2093},
    {1143, 2094}, {1144, 2095}, {1145, 2096}, {1146, 2097}, {1147, 2098}, {1148, 2099},
    {1149, 2100}, {1250, 2250}, {1251, 2251}, {1252, 2252}, {1253, 2253}, {1254, 2254},
    {1255, 2255}, {1256, 2256}, {1257, 2257}, {1258, 2258},
};

// Numbers by Windows code page. 862 and 949 take the numbers the rest of
// the driver names them by (the preferred names IBM862 and KS_C_5601, the
// export dialog's list); 949 is also the Windows form of the Korean code
// page (windows-949), which the IANA number 36 does not open.
const VoCodePageNumberRow kWindowsCodePages[] = {
    {37, 2028}, {437, 2011}, {500, 2044}, {708, 9}, {710, 9}, {775, 2087}, {850, 2009}, {852, 2010},
    {855, 2046}, {857, 2047}, {858, 2089}, {860, 2048}, {861, 2049}, {862, 2000000862}, {863, 2050},
    {864, 2051}, {865, 2052}, {866, 2086}, {869, 2054}, {870, 2055}, {874, 2000000038}, {932, 2024},
    {936, 113}, {949, 2000000036}, {950, 2026}, {1026, 2063}, {1047, 2102}, {1140, 2091}, {1141, 2092},
    {1142, 2093}, {1143, 2094}, {1144, 2095}, {1145, 2096}, {1146, 2097}, {1147, 2098},
    {1148, 2099}, {1149, 2100}, {1200, 1014}, {1201, 1013}, {1250, 2250}, {1251, 2251},
    {1252, 2252}, {1253, 2253}, {1254, 2254}, {1255, 2255}, {1256, 2256}, {1257, 2257},
    {1258, 2258}, {1361, 36}, {20127, 3}, {20936, 2025}, {28591, 4}, {28592, 5}, {28593, 6},
    {28594, 7}, {28595, 8}, {28596, 9}, {28597, 10}, {28598, 11}, {28599, 12}, {28605, 111},
    {38598, 11}, {50220, 39}, {50221, 40}, {50225, 37}, {50227, 104}, {50229, 105}, {51932, 18},
    {51936, 2025}, {51949, 38}, {54936, 114}, {65000, 1012}, {65001, 106},
};

// Names the Unicode library uses for numbers whose own names it lacks in
// common data builds; tried after the preferred name.
const VoCodePageNameRow kConverterAliases[] = {
    {17, "ibm-942_P12A-1999"}, {36, "ibm-1363_P11B-1998"}, {2101, "ibm-1375_P100-2008"},
    {2000000943, "ibm-943_P130-1999"}, {2000002024, "ibm-943_P15A-2003"},
};

// Pairs a table with its row count. N is deduced from the array type, so adding or removing a row
// changes the count by itself and the searches cannot run past the end. It takes an array only: a
// plain pointer does not match the parameter.
template <typename Row, std::size_t N>
constexpr VoCodePageTable<Row> tableOf(const Row (&rows)[N])
{
    // The rows are arrays at namespace scope, so the pointer handed out here stays valid for the
    // whole run of the program.
    return {rows, N};
}

// Stands in for a profile reader until a real one is set. It hands back the caller's default, so a
// lookup that passes kProfileAbsent gets kProfileAbsent and takes the key for missing. With it in
// both places, voAppCodePageFromProfiles goes straight on to the ANSI code page.
int32_t noProfileValue(const char*, const char*, int32_t defaultValue)
{
    return defaultValue;
}

// Readers of the two profiles, shared by the whole process. They start at noProfileValue and
// voSetProfileIntReaders turns a null into noProfileValue as well, so neither holds null and the
// lookups call them without a check. Each pointer is loaded and stored whole, but the two are
// separate atomics and do not change as a pair.
std::atomic<VoProfileIntReader> g_odbcIniReader{noProfileValue};
std::atomic<VoProfileIntReader> g_odbcInstIniReader{noProfileValue};

// Integer readers answer this when a key is absent; -1 also counts as absent.
constexpr int32_t kProfileAbsent = -666666;

} // namespace

// These accessors give other code a view of the file-local tables. The binary searches below
// depend on the row order: ascending by number or key, or by name under strCompareAsciiNoCase. A
// new row has to go in at its sorted place, and its key must be unique, since a search returns
// whichever equal row it hits first.
VoCodePageTable<VoCodePageNameRow> voConverterNameTable() { return tableOf(kConverterNames); }
VoCodePageTable<VoCodePageNameRow> voPreferredNameTable() { return tableOf(kPreferredNames); }
// Numbers by name are separate arrays from names by number, so a code page added to one direction
// is not found in the other until it has a row there too. Several names may share a number:
// IBM-5035 and IBM-939 both give 2000000939.
VoCodePageTable<VoNameCodePageRow> voPreferredNumberTable() { return tableOf(kPreferredNumbers); }
// The way back from a name need not return the number one started from. 1014 and 1015 both have
// the converter name UTF-16LE, but that name has a single row here, which gives 1014.
VoCodePageTable<VoNameCodePageRow> voConverterNumberTable() { return tableOf(kConverterNumbers); }
VoCodePageTable<VoCodePageNumberRow> voAppCodePageTable() { return tableOf(kAppCodePages); }
VoCodePageTable<VoCodePageNumberRow> voWindowsCodePageTable() { return tableOf(kWindowsCodePages); }
VoCodePageTable<VoCodePageNameRow> voConverterAliasTable() { return tableOf(kConverterAliases); }

// Orders two NUL-terminated strings with A-Z folded to lower case: negative, zero or positive as a
// sorts before, with or after b. Both must be non-null. The direction of the folding is part of
// the table order: '_' (95) lies between the upper-case and the lower-case letters, so GB_2312-80
// comes before GBK here ('_' 95 against 'k' 107). Folding to upper case would turn that pair round
// and make the searches miss rows.
int strCompareAsciiNoCase(const char* a, const char* b)
{
    // Read as unsigned, bytes above 127 sort after ASCII on every platform, whether plain char is
    // signed or not. Only ASCII letters are folded, so the result does not depend on the locale.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    // For "GBK" against "gb2312" the first two characters are equal after folding, and the third
    // pair gives 107 - 50 = 57, so GBK sorts after gb2312.
    for (;; ++p, ++q) {
        unsigned c = *p, d = *q;
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (d >= 'A' && d <= 'Z')
            d += 'a' - 'A';
        // Stops at the first difference or at the common end. When one string is a prefix of the
        // other, its zero byte differs from the other's character, so the shorter one sorts first
        // and neither string is read past its terminator.
        if (c != d || c == 0)
            return static_cast<int>(c) - static_cast<int>(d);
    }
}

// The searches keep low and high inclusive, as signed indexes.
const char* voLookupNumberToName(const VoCodePageNameRow* rows, std::size_t count,
                                 int32_t number)
{
    // The indexes have to be signed: high becomes -1 for an empty table and when the key sorts
    // before row 0, and that is what ends the loop. An unsigned high would wrap to a huge value
    // and the next read would be out of bounds.
    std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(count) - 1;
    while (low <= high) {
        // Looking up 36 in the five alias rows: low 0 and high 4 give mid 2 (2101, too large), so
        // high becomes 1; mid 0 (17, too small) moves low to 1; mid 1 is the row for 36.
        std::ptrdiff_t mid = (low + high) / 2;
        if (rows[mid].number == number)
            return rows[mid].name;
        // Both branches leave mid itself out of the remaining range, so the range shrinks at every
        // step and the loop ends.
        if (rows[mid].number < number)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // Null means that no row has this number. voCodePageIcuName relies on it to move on to its
    // second table.
    return nullptr;
}

// Finds a name's number regardless of ASCII case, so "gbk" and "GBK" both give 113. The rows must
// be sorted by the same comparison the search uses; an order made by plain strcmp would not do,
// because it puts upper-case letters before lower-case ones.
int32_t voLookupNameToNumber(const VoNameCodePageRow* rows, std::size_t count, const char* name)
{
    // The comparison below dereferences the name at once, so a null is answered here as an unknown
    // name.
    if (name == nullptr)
        return VO_CP_UNKNOWN;
    std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(count) - 1;
    while (low <= high) {
        std::ptrdiff_t mid = (low + high) / 2;
        int c = strCompareAsciiNoCase(rows[mid].name, name);
        if (c == 0)
            return rows[mid].number;
        // A negative result means that the row's name sorts before the wanted one, so the search
        // continues in the upper half. The row has to stay the first argument of the comparison;
        // with the arguments swapped, the halves would be swapped too.
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // A name that is not found answers VO_CP_UNKNOWN, whereas the search by number key below
    // answers VO_CP_NONE. Callers have to test for the constant that belongs to the search they
    // used.
    return VO_CP_UNKNOWN;
}

// Maps a foreign code-page value to the driver's number. Keys are compared as signed values, so
// the -1 row of the AppCodePage table sorts first and is found like the others.
int32_t voLookupNumberToNumber(const VoCodePageNumberRow* rows, std::size_t count, int32_t key)
{
    std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(count) - 1;
    while (low <= high) {
        std::ptrdiff_t mid = (low + high) / 2;
        if (rows[mid].key == key)
            return rows[mid].number;
        if (rows[mid].key < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // VO_CP_NONE lets the callers go on to their next source, as voAppCodePageFromProfiles does
    // after each step.
    return VO_CP_NONE;
}

// The string belongs to the static table: callers must not free it, and it stays valid for the
// whole run. The answer is null for a number without a row, for instance 107, which lies in a gap
// of the table.
const char* voCodePageConverterName(int32_t codePage)
{
    return voLookupNumberToName(kConverterNames, std::size(kConverterNames), codePage);
}

// Prefers the name from the preferred table and falls back to the converter name. 2091 gives
// IBM01140 and not cpibm1140, while 114 has no preferred row and gives GB18030. The answer is null
// when neither table has the number.
const char* voCodePageIcuName(int32_t codePage)
{
    const char* name = voLookupNumberToName(kPreferredNames, std::size(kPreferredNames), codePage);
    return name != nullptr ? name : voCodePageConverterName(codePage);
}

// Null for all but the few numbers in the alias table, so a caller must be ready for there being
// no alias. The sign of the number counts: a negative number matches no row.
const char* voCodePageAliasName(int32_t codePage)
{
    return voLookupNumberToName(kConverterAliases, std::size(kConverterAliases), codePage);
}

// Looks a name up among the preferred names first and then among the converter names; case does
// not matter.
int32_t voCodePageFromName(const char* name)
{
    // The order of the two searches decides names that are in both tables with different numbers.
    // IBM862 is 2000000862 among the preferred names and 2013 among the converter names, so it
    // answers 2000000862 here. A null name comes out of both searches as VO_CP_UNKNOWN.
    int32_t n = voLookupNameToNumber(kPreferredNumbers, std::size(kPreferredNumbers), name);
    if (n != VO_CP_UNKNOWN)
        return n;
    return voLookupNameToNumber(kConverterNumbers, std::size(kConverterNumbers), name);
}

// Takes a Windows code-page number, for example 65001, which gives 106. A number without a row
// answers VO_CP_NONE.
int32_t voCodePageFromWindows(int32_t windowsCodePage)
{
    return voLookupNumberToNumber(kWindowsCodePages, std::size(kWindowsCodePages), windowsCodePage);
}

// Takes an AppCodePage value, which is a numbering of its own, not to be mixed with the Windows
// one even where the keys look alike. 932 gives 17 here but 2024 from voCodePageFromWindows, and
// 874 gives 111 here but 2000000038 there.
int32_t voCodePageFromAppCodePage(int32_t value)
{
    return voLookupNumberToNumber(kAppCodePages, std::size(kAppCodePages), value);
}

// ---------------------------------------------------------------------------
// Application code page from the profiles.

void voSetProfileIntReaders(VoProfileIntReader odbcIni, VoProfileIntReader odbcInstIni)
{
    // A null argument puts noProfileValue back, which keeps the stored pointers callable. The
    // readers are plain functions without a context, and they have to hand back the default they
    // are given when a key is missing, or the search through the sections will stop too early.
    g_odbcIniReader.store(odbcIni != nullptr ? odbcIni : noProfileValue);
    g_odbcInstIniReader.store(odbcInstIni != nullptr ? odbcInstIni : noProfileValue);
}

namespace {

// Tells a configured value from a missing one. As -1 counts as missing, the AppCodePage row for -1
// cannot be reached from a profile; a connection string with ACP=-1 does reach it and gets 1015.
bool profileValuePresent(int32_t value)
{
    return value != kProfileAbsent && value != -1;
}

// IANAAppCodePage as it stands, else AppCodePage when it maps.
int32_t appCodePageFromSection(VoProfileIntReader reader, const char* section)
{
    // An IANAAppCodePage value is already in the driver's own numbering, so it is returned without
    // a lookup, and nothing here checks that a converter exists for it. It also hides an
    // AppCodePage key in the same section.
    int32_t value = reader(section, "IANAAppCodePage", kProfileAbsent);
    if (profileValuePresent(value))
        return value;
    value = reader(section, "AppCodePage", kProfileAbsent);
    // The older value has to be translated: 1252 becomes 2252. A value without a row comes out as
    // VO_CP_NONE, so to the caller the section looks as if it had no setting and the next source
    // is tried.
    if (profileValuePresent(value))
        return voCodePageFromAppCodePage(value);
    return VO_CP_NONE;
}

} // namespace

// Finds the code page when the connection string gives none, going from the most specific source
// to the most general: the data source's own section, the ODBC section of the first profile, the
// ODBC section of the second, the ANSI code page, and finally 1252. The first source that yields a
// number wins. The name may be null or empty, which skips the first source.
int32_t voAppCodePageFromProfiles(const char* dataSourceName)
{
    // Loaded once, so the data source's section and the ODBC section are read through the same
    // reader even if another one is set meanwhile.
    VoProfileIntReader odbcIni = g_odbcIniReader.load();
    int32_t codePage = VO_CP_NONE;
    if (dataSourceName != nullptr && dataSourceName[0] != 0)
        codePage = appCodePageFromSection(odbcIni, dataSourceName);
    if (codePage == VO_CP_NONE)
        codePage = appCodePageFromSection(odbcIni, "ODBC");
    // The second profile is asked for its ODBC section only; the data source's name is not looked
    // up there.
    if (codePage == VO_CP_NONE)
        codePage = appCodePageFromSection(g_odbcInstIniReader.load(), "ODBC");
    // Without any setting the ANSI code page decides. It is a Windows number and has to go through
    // the Windows table: 1250 becomes 2250, for example.
    if (codePage == VO_CP_NONE)
        codePage = voCodePageFromWindows(static_cast<int32_t>(voAnsiCodePage()));
    // Reached when the ANSI code page has no row. 1252 has one, so the function ends with 2252 at
    // the latest and its callers need not handle VO_CP_NONE.
    if (codePage == VO_CP_NONE)
        codePage = voCodePageFromWindows(1252);
    return codePage;
}

// ---------------------------------------------------------------------------
// Application code page from a connection string.

namespace {

// Read position in a connection string. The helpers take it by reference and move pos forward,
// keeping pos <= end; end is one past the last unit. They check against end before each read, so
// the text needs no terminator, and they do not change it.
struct ConnectScan {
    const char16_t* pos;
    const char16_t* end;
};

// Tests a single UTF-16 unit. Tabs and line breaks count as blanks as well as the space, but
// u_isWhitespace leaves out the no-break spaces, so those remain part of a keyword or value.
bool isBlank(char16_t u)
{
    return u_isWhitespace(u) != 0;
}

// May leave pos at end, so callers have to compare the two again before they read a unit.
void skipBlanks(ConnectScan& s)
{
    while (s.pos < s.end && isBlank(*s.pos))
        ++s.pos;
}

// Matches an upper-case ASCII keyword in either case at the position; the
// keyword must end there (a blank, '=', ';' or the end follows). Steps over
// it on a match.
bool wcsMatchKeyword(ConnectScan& s, const char* keyword)
{
    // Works on a copy of the position: after a failed match s.pos is where it was, and the caller
    // can try the next keyword at the same place.
    const char16_t* p = s.pos;
    for (; *keyword != 0; ++keyword, ++p) {
        // The text ran out before the keyword did, as with "DS" at the end of the string when DSN
        // is wanted.
        if (p == s.end)
            return false;
        char16_t upper = static_cast<char16_t>(*keyword);
        // The keyword is the side that gets folded, from upper to lower case ('D' 68 to 'd' 100),
        // so it must be written in capitals. A small letter in it would match only itself.
        char16_t lower = (upper >= 'A' && upper <= 'Z') ? static_cast<char16_t>(upper + 32) : upper;
        if (*p != upper && *p != lower)
            return false;
    }
    // Without this test DSN would also match at the start of a longer key such as DSNAME. It also
    // makes the order in which the caller tries its keywords unimportant, because at most one
    // whole word can match at a position.
    if (p < s.end && *p != u'=' && *p != u';' && !isBlank(*p))
        return false;
    s.pos = p;
    return true;
}

// After a keyword: blanks, '=', blanks, an optional '-', decimal digits.
// VO_CP_NONE without '=' (or for a number beyond 32 bits); 0 without digits.
int32_t wcsParseKeywordNumber(ConnectScan& s)
{
    // For " = 106;" the blanks and the '=' are stepped over, the digits build 1, 10, 106, and pos
    // is left at the ';'. Whatever follows the digits is not looked at here; the caller's
    // skipSegment passes over it.
    skipBlanks(s);
    if (s.pos == s.end || *s.pos != u'=')
        return VO_CP_NONE;
    ++s.pos;
    skipBlanks(s);
    bool negative = false;
    if (s.pos < s.end && *s.pos == u'-') {
        negative = true;
        ++s.pos;
    }
    int64_t value = 0;
    for (; s.pos < s.end && *s.pos >= u'0' && *s.pos <= u'9'; ++s.pos) {
        value = value * 10 + (*s.pos - u'0');
        // Checked after each digit, so value is at most INT32_MAX before the next multiplication
        // and the 64-bit product cannot overflow. 2147483647 is accepted and 2147483648 is not.
        // The test sees the number before its sign, so -2147483648 is refused as well.
        if (value > INT32_MAX)
            return VO_CP_NONE;
    }
    // The range test above makes the cast exact for both signs.
    return static_cast<int32_t>(negative ? -value : value);
}

// Moves to the unit after the segment's ';' (or the end). A value in braces
// may hold ';' of its own.
void skipSegment(ConnectScan& s)
{
    // Starts outside braces, so it must be called with pos outside a braced value: at a segment's
    // start, after its keyword, or after the part of the value already read. In
    // "DRIVER={a;b};DSN=x" the ';' between a and b is passed over and pos ends at the D of DSN.
    bool braced = false;
    for (; s.pos < s.end; ++s.pos) {
        char16_t u = *s.pos;
        // Inside braces only '}' has a meaning; a further '{' is ordinary text. If the brace is
        // not closed, the segment reaches to the end of the string.
        if (braced) {
            if (u == u'}')
                braced = false;
        } else if (u == u'{') {
            braced = true;
        } else if (u == u';') {
            // Stepping over the ';' guarantees that the scan moves on even for an empty segment
            // such as ";;". Without it the caller's loop would stay at the same unit for ever.
            ++s.pos;
            return;
        }
    }
}

// The value of a DSN key, up to the segment's end; null when there is no '='
// or no memory (posted).
char16_t* takeDsnValue(ConnectScan& s)
{
    // The caller has already matched the keyword, so pos is right behind it. For "DSN = Sales ;"
    // the copy holds "Sales", without the blanks on either side, while blanks inside a name are
    // kept.
    skipBlanks(s);
    if (s.pos == s.end || *s.pos != u'=')
        return nullptr;
    ++s.pos;
    skipBlanks(s);
    const char16_t* start = s.pos;
    const char16_t* p = start;
    while (p < s.end && *p != u';')
        ++p;
    // Set before the trailing blanks are trimmed, so pos is at the ';' or the end, and the
    // caller's skipSegment goes on from there to the next key.
    s.pos = p;
    // The comparison with start comes first: for a value that is empty or all blanks it keeps
    // p[-1] from reading in front of the value.
    while (p > start && isBlank(p[-1]))
        --p;
    // The name is a part of a longer string and has no terminator of its own, so it is copied out.
    // The copy passes to the caller, who releases it with ramFree.
    return ramDupWcsN(start, static_cast<std::size_t>(p - start));
}

// The data source's name as UTF-8 for the profile readers; null when it
// cannot be converted.
char* dsnToNarrow(const char16_t* dsn)
{
    int32_t units = u_strlen(dsn);
    // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units, so four per unit is enough. The extra byte is for the terminator: a name of 5 units
    // gets 21 bytes.
    int32_t capacity = units * 4 + 1;
    char* narrow = static_cast<char*>(ramAlloc(static_cast<std::size_t>(capacity)));
    if (narrow == nullptr)
        return nullptr;
    // The library's functions return at once when the code they are given already holds an error,
    // so it has to start as U_ZERO_ERROR.
    UErrorCode err = U_ZERO_ERROR;
    // Fails on text that is not well-formed UTF-16, such as a surrogate without its partner. The
    // length output is not needed, because the result is used as a NUL-terminated string.
    u_strToUTF8(narrow, capacity, nullptr, dsn, units, &err);
    if (U_FAILURE(err)) {
        // The buffer is released here because the null answer leaves the caller nothing to free.
        ramFree(narrow);
        return nullptr;
    }
    return narrow;
}

// Bridges the UTF-16 name from the connection string and the profile search, which wants a narrow
// one. It only borrows dsn; the caller still owns it.
int32_t appCodePageFromDsn(const char16_t* dsn)
{
    if (dsn == nullptr)
        return voAppCodePageFromProfiles(nullptr);
    char* narrow = dsnToNarrow(dsn);
    // When the name could not be converted, narrow is null and the search starts at the ODBC
    // section, as if no data source had been named. The connection still gets a code page.
    int32_t codePage = voAppCodePageFromProfiles(narrow);
    ramFree(narrow);
    return codePage;
}

} // namespace

// Finds the application code page by scanning the string's "key=value;" segments, then falls back
// to the profiles. A negative length means that the string is NUL-terminated. If dataSourceName is
// not null, it receives the name found in the string, or null; the caller then owns it and
// releases it with voFreeDsnName.
int32_t voAppCodePageFromConnectString(const char16_t* connectString, std::ptrdiff_t length,
                                       char16_t** dataSourceName)
{
    // Cleared before any work, so the output has a defined value from the start.
    if (dataSourceName != nullptr)
        *dataSourceName = nullptr;
    char16_t* dsn = nullptr;
    int32_t result = VO_CP_NONE;
    if (connectString != nullptr) {
        std::size_t units = length < 0 ? static_cast<std::size_t>(u_strlen(connectString))
                                       : static_cast<std::size_t>(length);
        // end comes from the length and not from a terminator, so with an explicit length the
        // string may be a part of a longer text.
        ConnectScan s{connectString, connectString + units};
        // Each round handles one segment: leading blanks, a keyword if it is one of those known
        // here, then the rest up to the next ';'. Other keys fall through all the tests and are
        // skipped whole.
        while (s.pos < s.end) {
            skipBlanks(s);
            if (wcsMatchKeyword(s, "IANAAPPCODEPAGE") || wcsMatchKeyword(s, "IACP")) {
                int32_t value = wcsParseKeywordNumber(s);
                // A usable IANA number settles the matter: it replaces an earlier APPCODEPAGE and
                // ends the scan, so "ACP=1252;IACP=106" gives 106. Keys behind it are not read,
                // which includes a DSN, so that name is reported only if it comes before this key.
                if (value != VO_CP_NONE) {
                    result = value;
                    break;
                }
                // An IANA key without a usable number also drops what an earlier APPCODEPAGE gave.
                // The scan goes on, and a later key can still set the result.
                result = VO_CP_NONE;
            } else if (wcsMatchKeyword(s, "APPCODEPAGE") || wcsMatchKeyword(s, "ACP")) {
                // Does not end the scan, because an IANA key further on takes precedence. If the
                // key is repeated, the last one counts, even when its value has no row and sets
                // the result back to VO_CP_NONE.
                result = voCodePageFromAppCodePage(wcsParseKeywordNumber(s));
            } else if (dsn == nullptr && wcsMatchKeyword(s, "DSN")) {
                // The first DSN with a value is kept. The null test in the condition also protects
                // the copy: a second assignment would lose the only pointer to the first one. If
                // takeDsnValue answered null, a later DSN key gets its turn.
                dsn = takeDsnValue(s);
            }
            // Runs after a match as well as without one, since the parsers stop in the middle of
            // the segment or at its ';'. It moves at least one unit forward unless pos is at the
            // end, so the loop comes to an end.
            skipSegment(s);
        }
    }
    // Reached with VO_CP_NONE when the string is null, has no code-page key, or has one without a
    // usable value. A DSN found on the way then selects the profile section; otherwise the general
    // sections decide.
    if (result == VO_CP_NONE)
        result = appCodePageFromDsn(dsn);
    // The copy has exactly one owner on either path. It goes to the caller when there is an output
    // for it and is released here when there is none, but not before the profile search above has
    // used it.
    if (dataSourceName != nullptr)
        *dataSourceName = dsn;
    else
        ramFree(dsn);
    return result;
}

// Counterpart of the name handed out by voAppCodePageFromConnectString. The name comes from the
// ram allocator, so it has to go back through this function and not through free or delete.
void voFreeDsnName(char16_t* dataSourceName)
{
    ramFree(dataSourceName);
}
