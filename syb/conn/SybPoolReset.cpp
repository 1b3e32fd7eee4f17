// The reset of a pooled session for its next user (ConnectionReset=1):
// the session options a statement can change go back to a fresh login's,
// and the temporary tables its statements named are dropped, in one batch.
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "base/conn/BaseKeywords.h"
#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlQuote.h"

#include <cstdio>
#include <string_view>

namespace {

// Names of temporary tables kept for one session at most; a session that
// names more keeps the rest until it ends.
constexpr std::size_t kMaxTempTables = 256;
constexpr std::size_t kMaxTempName = 255;

bool tempNameUnit(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'#' || u == u'$' || u == u'@';
}

// The TDS isolation level of an ODBC one, as "set transaction isolation
// level" takes it.
char16_t isolationDigit(SQLUINTEGER odbcLevel)
{
    switch (odbcLevel) {
    case SQL_TXN_READ_UNCOMMITTED: return u'0';
    case SQL_TXN_REPEATABLE_READ: return u'2';
    case SQL_TXN_SERIALIZABLE: return u'3';
    default: return u'1';
    }
}

VoStatus appendText(VoStringW& out, const char16_t* text)
{
    return out.append(text, std::char_traits<char16_t>::length(text));
}

} // namespace

bool SybConnection::resetsForReuse() const
{
    return pooledMark != 0 && keywords.number(BASE_KW_CONNECTIONRESET) != 0;
}

// Every "#name" of the text, whether it creates a table or not: a name
// that is no table of the session costs one test of object_id at the
// reset. Temporary tables that a procedure creates end with it, so only
// the texts the application sends matter. Only names of ASCII letters,
// digits and _ # $ @ are kept, which are written back as they stand.
void SybConnection::noteTempTables(const char16_t* text, std::size_t length)
{
    if (!resetsForReuse() || text == nullptr)
        return;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != u'#' || (i > 0 && tempNameUnit(text[i - 1])))
            continue;
        std::size_t end = i + 1;
        while (end < length && tempNameUnit(text[end]))
            ++end;
        const std::size_t n = end - i;
        const bool plain = end == length || text[end] < 0x80;
        if (n >= 2 && n <= kMaxTempName && plain && tempTableNames.size() < kMaxTempTables) {
            std::u16string_view name(text + i, n);
            bool known = false;
            for (const std::u16string& t : tempTableNames)
                known = known || t == name;
            // Out of memory the name is not kept: the table then stays
            // with the session, as one the driver never saw.
            try {
                if (!known)
                    tempTableNames.emplace_back(name);
            } catch (...) {
            }
        }
        i = end - 1;
    }
}

VoStatus SybConnection::resetSessionOptions()
{
    SQLUINTEGER isolation = SQL_TXN_READ_COMMITTED;
    if (attributeInfoNumber(SQL_DEFAULT_TXN_ISOLATION, &isolation) != VO_OK)
        return VO_FAIL;
    if (isolation == 0)
        isolation = SQL_TXN_READ_COMMITTED;
    VoStringW batch;
    // Options that keep later statements from running come off first.
    bool built = appendText(batch, u"set noexec off\nset parseonly off\n") == VO_OK;
    for (const std::u16string& name : tempTableNames) {
        std::size_t at = 0;
        built = built && appendText(batch, u"if object_id(") == VO_OK &&
                baseAppendLiteral(batch, name.data(), name.size()) == VO_OK &&
                appendText(batch, u") is not null drop table ") == VO_OK &&
                baseAppendWrittenName(batch, name.data(), name.size(), &at, false) == VO_OK && at == name.size() &&
                batch.append(u'\n') == VO_OK;
    }
    char16_t size[16] = {};
    {
        char digits[16] = {};
        const int n = std::snprintf(digits, sizeof digits, "%d", textSize > 0 ? textSize : 0);
        for (int k = 0; k < n; ++k)
            size[k] = static_cast<char16_t>(digits[k]);
    }
    const char16_t level[] = {isolationDigit(isolation), u'\n', 0};
    built = built &&
            appendText(batch, u"set rowcount 0\nset nocount off\nset forceplan off\nset arithabort on\n"
                              u"set arithignore off\nset string_rtruncation off\nset ansinull on\nset chained off\n") ==
                VO_OK &&
            appendText(batch, settings.enableQuotedIdentifiers != 0 ? u"set quoted_identifier on\n"
                                                                    : u"set quoted_identifier off\n") == VO_OK &&
            appendText(batch, u"set textsize ") == VO_OK && appendText(batch, size) == VO_OK &&
            appendText(batch, u"\nset transaction isolation level ") == VO_OK && appendText(batch, level) == VO_OK;
    if (!built) {
        if (!VoErrorList::current() || !VoErrorList::current()->hasErrors())
            baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    if (runConnectionQuery(session, batch.terminated(), 1, nullptr) != VO_OK)
        return VO_FAIL;
    tempTableNames.clear();
    isolationLevel = session->isolationInForce = isolation;
    txnIsolation = isolation;
    return VO_OK;
}
