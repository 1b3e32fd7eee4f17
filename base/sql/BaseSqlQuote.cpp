// Delimited identifiers and string literals for the SQL text the driver
// writes itself (SetPos and positioned statements, catalog queries, the
// bulk probe, the database switch, named parameters' names).
#include "base/sql/BaseSqlQuote.h"

#include "base/conn/BaseInfoTable.h"
#include "base/diag/BaseError.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kErrGeneral = 60;  // HY000

bool regularStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'#' || c >= 0x80;
}

bool regularPart(char16_t c)
{
    return regularStart(c) || (c >= u'0' && c <= u'9') || c == u'$' || c == u'@';
}

void postRefused(const char16_t* name, std::size_t n)
{
    VoStringW shown;
    VoError* e = basePostError(kErrGeneral, BASE_MSG_NAME_NOT_DELIMITABLE);
    if (e != nullptr)
        e->addParamW(shown.assign(name, n) == VO_OK ? shown.terminated() : u"");
}

// The end of the delimited part that opens at t[at] ("[" or "\""), past its
// closing delimiter; 0 when it is not closed.
std::size_t delimitedEnd(const char16_t* t, std::size_t n, std::size_t at)
{
    const char16_t close = t[at] == u'[' ? u']' : u'"';
    for (std::size_t i = at + 1; i < n; ++i) {
        if (t[i] != close)
            continue;
        if (close == u'"' && i + 1 < n && t[i + 1] == u'"') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return 0;
}

} // namespace

BaseNameFault baseIdentifierFault(const char16_t* name, std::size_t n, bool quotedIdentifiers)
{
    if (name == nullptr || n == 0)
        return BASE_NAME_EMPTY;
    bool bracket = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (name[i] < 0x20)
            return BASE_NAME_CONTROL;
        bracket = bracket || name[i] == u']';
    }
    return bracket && !quotedIdentifiers ? BASE_NAME_CLOSING_BRACKET : BASE_NAME_OK;
}

VoStatus baseAppendIdentifier(VoStringW& out, const char16_t* name, std::size_t n, bool quotedIdentifiers)
{
    if (baseIdentifierFault(name, n, quotedIdentifiers) != BASE_NAME_OK) {
        postRefused(name, name != nullptr ? n : 0);
        return VO_FAIL;
    }
    const uint32_t before = out.length();
    bool bracketInside = false;
    for (std::size_t i = 0; i < n && !bracketInside; ++i)
        bracketInside = name[i] == u']';
    VoStatus st = bracketInside ? out.appendQuoted(VoSubStringW(name, n), u'"')
                                : (out.append(u'[') == VO_OK && out.append(name, n) == VO_OK ? out.append(u']')
                                                                                             : VO_FAIL);
    if (st != VO_OK)
        out.setLength(before);
    return st;
}

VoStatus baseAppendIdentifier(VoStringW& out, const char16_t* name, bool quotedIdentifiers)
{
    std::size_t n = 0;
    while (name != nullptr && name[n] != 0)
        ++n;
    return baseAppendIdentifier(out, name, n, quotedIdentifiers);
}

VoStatus baseAppendParameterName(VoStringW& out, const char* name, std::size_t n)
{
    bool variable = name != nullptr && n >= 2 && name[0] == '@';
    for (std::size_t i = 1; variable && i < n; ++i) {
        const char c = name[i];
        variable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '$' || c == '#' || c == '@';
    }
    if (!variable) {
        VoError* e = basePostError(kErrGeneral, BASE_MSG_PARAMETER_NAME_NOT_VARIABLE);
        if (e != nullptr) {
            try {
                e->addParam(std::string(name != nullptr ? name : "", name != nullptr ? n : 0).c_str());
            } catch (const std::bad_alloc&) {
                e->addParam("");
            }
        }
        return VO_FAIL;
    }
    const uint32_t before = out.length();
    if (out.ensureCapacity(before + static_cast<uint32_t>(n) + 1) != VO_OK)
        return VO_FAIL;
    for (std::size_t i = 0; i < n; ++i) {
        if (out.append(static_cast<char16_t>(name[i])) != VO_OK) {
            out.setLength(before);
            return VO_FAIL;
        }
    }
    return VO_OK;
}

bool baseSessionQuotesIdentifiers(BaseConnection* connection)
{
    return connection != nullptr && baseIdentifierQuote(connection) == u'"';
}

VoStatus baseAppendLiteral(VoStringW& out, const char16_t* text, std::size_t n)
{
    return out.appendQuoted(VoSubStringW(text != nullptr ? text : u"", text != nullptr ? n : 0), u'\'');
}

VoStatus baseAppendLiteral(VoReplaceStringW& editor, const char16_t* text, std::size_t n)
{
    return editor.appendQuoted(text != nullptr ? text : u"", text != nullptr ? n : 0, u'\'');
}

std::size_t baseLiteralSize(const char* text, std::size_t n)
{
    std::size_t size = n + 2;
    for (std::size_t i = 0; i < n; ++i)
        size += text[i] == '\'' ? 1 : 0;
    return size;
}

char* baseWriteLiteral(char* out, const char* text, std::size_t n)
{
    *out++ = '\'';
    // Runs without a quote go in one copy each.
    for (std::size_t i = 0; i < n;) {
        const void* quote = std::memchr(text + i, '\'', n - i);
        const std::size_t end = quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - text) + 1 : n;
        std::memcpy(out, text + i, end - i);
        out += end - i;
        if (quote != nullptr)
            *out++ = '\'';
        i = end;
    }
    *out++ = '\'';
    return out;
}

VoStatus baseAppendLiteral(std::string& out, const char* text, std::size_t n)
{
    try {
        const std::size_t at = out.size();
        out.resize(at + baseLiteralSize(text, n));
        baseWriteLiteral(out.data() + at, text, n);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus baseAppendWrittenName(VoStringW& out, const char16_t* t, std::size_t n, std::size_t* at,
                               bool quotedIdentifiers)
{
    // First the name's extent, so that nothing is written for a name that
    // is cut short.
    std::size_t i = *at;
    std::size_t ends[3] = {};
    std::size_t starts[3] = {};
    int parts = 0;
    for (;;) {
        starts[parts] = i;
        if (i < n && (t[i] == u'[' || t[i] == u'"')) {
            std::size_t end = delimitedEnd(t, n, i);
            if (end == 0)
                return VO_OK;
            i = end;
        } else if (i < n && regularStart(t[i])) {
            while (i < n && regularPart(t[i]))
                ++i;
        } else if (!(parts == 1 && i < n && t[i] == u'.')) {
            // Only a middle part may be empty.
            return VO_OK;
        }
        ends[parts++] = i;
        if (i >= n || t[i] != u'.')
            break;
        // No object name has a fourth part.
        if (parts == 3)
            return VO_OK;
        ++i;
        if (i >= n)
            return VO_OK;
    }
    if (parts == 2 && starts[1] == ends[1])
        return VO_OK;
    const uint32_t before = out.length();
    for (int p = 0; p < parts; ++p) {
        VoStatus st = p > 0 ? out.append(u'.') : VO_OK;
        const std::size_t s = starts[p], e = ends[p];
        if (st == VO_OK && s < e && (t[s] == u'[' || t[s] == u'"')) {
            // A bracketed part's inner text is the name as it is; a quoted
            // one's has its doubled quotes undone.
            VoStringW inner;
            st = t[s] == u'[' ? inner.assign(t + s + 1, e - s - 2) : VoSubStringW(t + s, e - s).unquoteTo(inner);
            if (st == VO_OK)
                st = baseAppendIdentifier(out, inner.text(), inner.length(), quotedIdentifiers);
        } else if (st == VO_OK) {
            st = out.append(t + s, e - s);
        }
        if (st != VO_OK) {
            out.setLength(before);
            return VO_FAIL;
        }
    }
    *at = ends[parts - 1];
    return VO_OK;
}
