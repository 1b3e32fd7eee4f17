// Pool key, pooling decisions of the connect exports, and the seam to the
// pool manager. No pool manager exists in this build, so every pooled
// connect opens a connection of its own and nothing is kept for reuse.
#include "base/BasePool.h"

#include <cstring>

namespace {

int measure(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr)
        return 0;
    if (length != SQL_NTS)
        return length < 0 ? 0 : length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

int decimalUnits(int n, char16_t* out)
{
    char16_t digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < d; ++i)
        out[i] = digits[d - 1 - i];
    return d;
}

char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool sameKeyword(const SQLWCHAR* text, int units, const char16_t* keyword)
{
    int n = 0;
    while (keyword[n] != 0)
        ++n;
    if (n != units)
        return false;
    for (int i = 0; i < n; ++i)
        if (foldAscii(text[i]) != foldAscii(keyword[i]))
            return false;
    return true;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

char16_t* basePoolKey(const SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength, const SQLWCHAR* user,
                      SQLSMALLINT userLength, const SQLWCHAR* password, SQLSMALLINT passwordLength)
{
    const SQLWCHAR* fields[3] = {dataSource, user, password};
    int lengths[3] = {measure(dataSource, dataSourceLength), measure(user, userLength),
                      measure(password, passwordLength)};
    std::size_t total = 1;
    for (int len : lengths)
        total += static_cast<std::size_t>(len) + 12;
    auto* key = static_cast<char16_t*>(ramAlloc(total * sizeof(char16_t)));
    if (key == nullptr) {
        if (BaseErrorList* list = BaseErrorList::current())
            list->postError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at += static_cast<std::size_t>(decimalUnits(lengths[i], key + at));
        key[at++] = u':';
        if (lengths[i] > 0)
            std::memcpy(key + at, fields[i], static_cast<std::size_t>(lengths[i]) * sizeof(char16_t));
        at += static_cast<std::size_t>(lengths[i]);
    }
    key[at] = 0;
    return key;
}

bool baseConnectStringValue(const SQLWCHAR* text, int units, const char16_t* keyword, const SQLWCHAR** value,
                            int* valueUnits)
{
    int i = 0;
    while (i < units) {
        while (i < units && (isBlank(text[i]) || text[i] == u';'))
            ++i;
        int keyStart = i;
        while (i < units && text[i] != u'=' && text[i] != u';')
            ++i;
        int keyEnd = i;
        while (keyEnd > keyStart && isBlank(text[keyEnd - 1]))
            --keyEnd;
        if (i >= units || text[i] != u'=')
            continue;
        ++i;
        while (i < units && isBlank(text[i]))
            ++i;
        int valueStart = i;
        int valueEnd;
        if (i < units && text[i] == u'{') {
            valueStart = ++i;
            // A closing brace is doubled inside a braced value.
            while (i < units && !(text[i] == u'}' && (i + 1 >= units || text[i + 1] != u'}')))
                i += text[i] == u'}' ? 2 : 1;
            valueEnd = i < units ? i : units;
            if (i < units)
                ++i;
            while (i < units && text[i] != u';')
                ++i;
        } else {
            while (i < units && text[i] != u';')
                ++i;
            valueEnd = i;
            while (valueEnd > valueStart && isBlank(text[valueEnd - 1]))
                --valueEnd;
        }
        if (sameKeyword(text + keyStart, keyEnd - keyStart, keyword)) {
            *value = text + valueStart;
            *valueUnits = valueEnd - valueStart;
            return true;
        }
    }
    return false;
}

// Data-source profiles are not read in this build: "Pooling" takes its
// default, "0".
bool baseDataSourcePools(const SQLWCHAR*, SQLSMALLINT)
{
    return false;
}

bool baseDriverConnectPools(const SQLWCHAR* text, int units, SQLUSMALLINT completion)
{
    if (completion != SQL_DRIVER_NOPROMPT || text == nullptr)
        return false;
    const SQLWCHAR* value;
    int n;
    if (baseConnectStringValue(text, units, u"Pooling", &value, &n) ||
        baseConnectStringValue(text, units, u"POOL", &value, &n))
        return !(n == 1 && value[0] == u'0');
    if (baseConnectStringValue(text, units, u"DSN", &value, &n))
        return baseDataSourcePools(value, static_cast<SQLSMALLINT>(n));
    return false;
}

SQLRETURN basePoolGet(BaseStubConnection*, const char16_t*)
{
    return BASE_POOL_OPEN_NEW;
}

VoStatus basePoolPut(BaseConnection*, const char16_t*)
{
    return VO_OK;
}
