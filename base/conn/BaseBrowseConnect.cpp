// SQLBrowseConnect: pairs gathered over several calls until the driver's
// browse keywords are all known, each level answering with the keywords
// still missing.
#include "base/baseconn.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoValueParser.h"

#include <cstring>

namespace {

// Runs SQLBrowseConnect as a dialogue over several calls. Each call parses its input into pairs,
// merges them into the parser kept in browseState, and has browseMissing list the keywords that
// still lack a value. While something needed is missing, the call returns SQL_NEED_DATA and
// browseState stays for the next one. Once nothing is, the accumulated pairs go to the wide or the
// narrow attribute connect, browseState is deleted and the connection flags change over. A step
// that fails after the state was set up ends in closeConnection and SQL_ERROR.
constexpr uint16_t kIndexConnectionInUse = 22;   // 08002

std::size_t measured(const SQLWCHAR* text, int32_t length)
{
    if (text == nullptr)
        return 0;
    // Any negative length other than SQL_NTS counts as 0, since the cast would otherwise turn it
    // into a huge size.
    if (length != SQL_NTS)
        return length < 0 ? 0 : static_cast<std::size_t>(length);
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

std::size_t unitsOf(const char16_t* text)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// The caller owns the parser and must delete it. browseConnect passes an empty view for the
// accumulator and the call's text for a level.
VoValueParserW* newParser(const VoSubStringW& text)
{
    auto* parser = new VoValueParserW(text, u';', nullptr, 0);
    if (parser == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    if (parser->addWordChars(u"_.()") != VO_OK || parser->parse() != VO_OK) {
        delete parser;
        return nullptr;
    }
    return parser;
}

// Adds every pair of the level's input to the accumulated pairs; a key given
// again takes the new value.
VoStatus addPairs(VoValueParserW& from, VoValueParserW& into)
{
    for (uint32_t i = 0; i < from.pairCount(); ++i) {
        const VoSubStringW* key = from.keyAt(i);
        const VoSubStringW* value = from.valueAt(i);
        // Values go in without their quotes, and a key without a value gets an empty one. A
        // failure midway leaves the pairs already merged in place.
        VoStringW plain;
        if (value != nullptr && VoValueParserW::unquoteValue(*value, plain) != VO_OK)
            return VO_FAIL;
        if (into.setValue(key->text(), key->length(), plain.text(), plain.length(), nullptr, 0) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

} // namespace

// The keywords of the driver's browse table that no source gives yet, in
// the browse form "[*]KEY:Prompt=?;" or "KEY:Prompt={a,b};"; *missing is
// set when a required one is among them or only the password is unknown.
VoStatus BaseConnection::browseMissing(VoValueParserW& accumulated, VoStringW& out, bool* missing)
{
    *missing = false;
    uint32_t count = 0;
    const BaseBrowseKeyword* rows = browseKeywords(&count);
    for (uint32_t i = 0; i < count; ++i) {
        const BaseBrowseKeyword& row = rows[i];
        char16_t* value = nullptr;
        if (readKeyword(&accumulated, row.shortKeyword, row.keyword, nullptr, &value, nullptr, 0) != VO_OK)
            return VO_FAIL;
        // The lookup is made just to learn whether a source gives the keyword, so the answer is
        // taken before the text is freed.
        bool known = value != nullptr;
        ramFree(value);
        if (known)
            continue;
        // An optional keyword is still listed, but does not hold up the connect.
        if (row.optional == 0)
            *missing = true;
        VoStringW values;
        if (row.kind == BASE_BROWSE_LIST && row.values != nullptr) {
            if (values.assign(row.values) != VO_OK)
                return VO_FAIL;
        } else if (browseValueList(row, values) != VO_OK) {
            return VO_FAIL;
        }
        // A required row with keyword K, prompt P and no values gives "K:P=?;", and an optional
        // one with the values a,b gives "*K:P={a,b};". The chain stops at the first append that
        // fails.
        bool ok = (row.optional == 0 || out.append(u'*') == VO_OK) &&
                  out.append(row.keyword, unitsOf(row.keyword)) == VO_OK && out.append(u':') == VO_OK &&
                  out.append(row.prompt, unitsOf(row.prompt)) == VO_OK && out.append(u'=') == VO_OK;
        if (ok && values.isEmpty())
            ok = out.append(u'?') == VO_OK;
        else if (ok)
            ok = out.append(u'{') == VO_OK && out.append(values.text(), values.length()) == VO_OK &&
                 out.append(u'}') == VO_OK;
        if (!ok || out.append(u';') != VO_OK)
            return VO_FAIL;
    }
    // Asked just when no required keyword is missing, so the password comes as a level of its own
    // after the others.
    if (!*missing && password.isEmpty() && !accumulated.hasKey(u"PWD") && !accumulated.hasKey(u"PASSWORD")) {
        *missing = true;
        if (out.append(u"PWD:Password=?;", 15) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

SQLRETURN BaseConnection::browseConnect(SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                                        SQLSMALLINT* outLength)
{
    if (withoutDriver()) {
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    // No state means the first call of a dialogue, and the test for an existing connection is made
    // there alone; later calls go on with the pairs they find.
    if (browseState == nullptr) {
        if ((flags & BASE_CONN_NOT_CONNECTED) == 0) {
            baseConnPostError(kIndexConnectionInUse);
            return SQL_ERROR;
        }
        browseState = new BaseBrowseState;
        // The lines below need the accumulator, so a state without one is deleted and the pointer
        // cleared; the next call then starts a new dialogue.
        if (browseState == nullptr || (browseState->accumulated = newParser(VoSubStringW())) == nullptr) {
            if (browseState != nullptr)
                baseConnPostError(BASE_ERR_NO_MEMORY);
            delete browseState;
            browseState = nullptr;
            return SQL_ERROR;
        }
    }
    VoValueParserW& accumulated = *browseState->accumulated;

    VoStringW input;
    VoValueParserW* level = nullptr;
    // The first failure ends the chain, so level may still be null at the delete below, which then
    // does nothing.
    bool ok = input.assign(in != nullptr ? reinterpret_cast<const char16_t*>(in) : u"", measured(in, inLength)) ==
                  VO_OK &&
              (level = newParser(VoSubStringW(input.text(), input.length()))) != nullptr &&
              addPairs(*level, accumulated) == VO_OK;
    delete level;
    // User and password of an earlier level are dropped before the accumulated pairs are read
    // again. The wipe has to come before freeBuffer and covers the whole capacity, as a longer
    // earlier text may reach past the current length.
    userId.freeBuffer();
    if (password.buffer() != nullptr)
        memWipe(password.buffer(), password.capacity() * sizeof(char16_t));
    password.freeBuffer();
    VoStringW dsn;
    if (ok) {
        const VoSubStringW* view = accumulated.getValue(u"DSN");
        ok = view == nullptr || (VoValueParserW::unquoteValue(*view, dsn) == VO_OK &&
                                 setDataSourceName(dsn.text(), dsn.length()) == VO_OK);
    }
    VoStringW pairs;
    ok = ok && accumulated.buildString(pairs) == VO_OK &&
         readGenericKeywords(pairs.text(), pairs.length(), &accumulated, 1) == VO_OK;
    VoStringW answer;
    bool missing = false;
    ok = ok && browseMissing(accumulated, answer, &missing) == VO_OK;
    // browseState is kept here, which is what makes the next call continue this dialogue.
    if (ok && missing) {
        ++browseState->level;
        basePutConnectText(answer.text(), answer.length(), out, outMax, outLength);
        return SQL_NEED_DATA;
    }

    if (ok && worksInUtf16()) {
        ok = connectWithAttributesW(&accumulated) == VO_OK;
    } else if (ok) {
        VoString narrowText;
        VoValueParser* narrow = toNarrowParser(&accumulated, narrowText);
        ok = narrow != nullptr && connectWithAttributes(narrow) == VO_OK;
        delete narrow;
    }
    // The answer may still list optional keywords although nothing was missing; it is emptied to
    // take the completed connect string.
    answer.setLength(0);
    if (ok) {
        // DSN leaves the pairs and is appended from dataSourceName, so that it stands once in the
        // string, with the name the connection holds.
        accumulated.removeKey(u"DSN");
        ok = accumulated.buildString(answer) == VO_OK;
    }
    if (ok && !dataSourceName.isEmpty())
        ok = baseAppendConnectPair(answer, u"DSN", dataSourceName.text(), dataSourceName.length()) == VO_OK &&
             answer.append(u';') == VO_OK;
    if (!ok) {
        closeConnection();
        return SQL_ERROR;
    }
    if (failoverMode != 0)
        saveConnectStringOnHandle(answer);
    // With the state gone and the not-connected flag cleared, another browse call gets 08002 as
    // long as that flag stays clear.
    delete browseState;
    browseState = nullptr;
    flags &= ~BASE_CONN_NOT_CONNECTED;
    flags |= BASE_CONN_CONNECTED;
    basePutConnectText(answer.text(), answer.length(), out, outMax, outLength);
    return SQL_SUCCESS;
}
