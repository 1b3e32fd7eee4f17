// The server driver's catalog hooks: each catalog function is answered by
// one call of a catalog stored procedure of the server, sent as a remote
// procedure call with named VARCHAR parameters. Names reach the server as
// parameter values, as the operand of the database switch, or in the query
// for a procedure's source text; in SQL text only through the quoting
// helper (delimited identifiers, literals), never pasted.
#include "syb/stmt/SybStatement.h"

#include "base/diag/BaseError.h"
#include "base/catalog/BaseCatalog.h"
#include "base/sql/BaseSqlQuote.h"
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSDataFmtToken.h"
#include "vo/VoError.h"
#include "vo/text/VoSqlComment.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint16_t RPC_WITH_PARAMS = 0x0002;
constexpr uint8_t TDS_VARCHAR = 39;
constexpr int32_t ERR_NO_PROCEDURE = 2812;
constexpr int32_t ERR_NULL_NOT_ALLOWED = 515;

// One named parameter; value null passes no value.
struct RpcArg {
    const char16_t* name;
    const char16_t* value;
};

std::size_t unitsOf(const char16_t* t)
{
    std::size_t n = 0;
    while (t != nullptr && t[n] != 0)
        ++n;
    return n;
}

bool errorsQueued()
{
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

// Whether the current list holds an error with one of the native numbers.
bool holdsNative(int32_t a, int32_t b)
{
    VoErrorList* list = VoErrorList::current();
    for (uint32_t i = 0; list != nullptr && i < list->count(); ++i) {
        int32_t n = list->element(i)->nativeCode();
        if (n == a || n == b)
            return true;
    }
    return false;
}

void clearCurrentErrors()
{
    if (VoErrorList* list = VoErrorList::current())
        list->clear();
}

bool sameName(const char16_t* a, const VoStringW& b)
{
    std::size_t n = unitsOf(a);
    return n == b.length() && (n == 0 || std::memcmp(a, b.text(), n * sizeof(char16_t)) == 0);
}

} // namespace

// The database switch of a catalog call: to the call's catalog, or back to
// the connection's database. answered is false when the server refused the
// catalog: the call then has an empty result and no diagnostic.
static VoStatus switchCatalog(SybStatement* s, const char16_t* catalog, bool* answered)
{
    *answered = true;
    SybConnection* c = s->sybConnection();
    if (catalog != nullptr && catalog[0] != 0) {
        if (c->catalogDatabaseSwitched == 0 && sameName(catalog, c->currentDatabase))
            return VO_OK;
        if (c->useDatabase(s->session(), catalog) != VO_OK) {
            clearCurrentErrors();
            *answered = false;
            return VO_OK;
        }
        c->catalogDatabaseSwitched = 1;
        return VO_OK;
    }
    if (c->catalogDatabaseSwitched != 0 && c->currentDatabase.length() != 0) {
        if (c->useDatabase(s->session(), c->currentDatabase.terminated()) != VO_OK)
            return VO_FAIL;
        c->catalogDatabaseSwitched = 0;
    }
    return VO_OK;
}

// Queues the procedure call with its parameters on the statement's command.
static VoStatus queueRpc(SybStatement* s, const char16_t* procedure, const RpcArg* args, int count)
{
    SybTDSClientAPI* session = s->session();
    s->command->parameterCount = count;
    for (int i = 0; i < count; ++i) {
        if (s->setServerText(args[i].name, unitsOf(args[i].name)) != VO_OK)
            return VO_FAIL;
        std::string name(s->serverText, s->serverTextLength);
        std::string value;
        if (args[i].value != nullptr) {
            if (s->setServerText(args[i].value, unitsOf(args[i].value)) != VO_OK)
                return VO_FAIL;
            value.assign(s->serverText, s->serverTextLength);
        }
        TDSParamFormat f;
        f.name = name.c_str();
        f.nameLength = static_cast<uint32_t>(name.size());
        f.status = 0;
        f.userType = 0;
        f.length = 255;
        f.datatype = TDS_VARCHAR;
        int rc = session->tdsParam(count, i + 1, s->command, &f, TDS_VARCHAR,
                                   args[i].value != nullptr ? value.data() : nullptr,
                                   static_cast<uint32_t>(value.size()), 0);
        if (rc != 0)
            return VO_FAIL;
        s->command->parameterCount = count;
    }
    if (s->setServerText(procedure, unitsOf(procedure)) != VO_OK)
        return VO_FAIL;
    s->command->fetchMode = TDS_FETCH_INLINE;
    int rc = session->tdsCommand(s->command, s->serverText, s->serverTextLength, TDS_TOKEN_DBRPC,
                                 count != 0 ? RPC_WITH_PARAMS : 0, 0);
    return rc < 0 || errorsQueued() ? VO_FAIL : VO_OK;
}

// The application calls a catalog function again while its procedure call
// executes asynchronously.
static bool resumingQuery(const SybStatement* s)
{
    return (s->flags & SYB_STMT_ASYNC_RUNNING) != 0 && s->activeAsync != nullptr;
}

// Sends the queued command and reads up to its first result. With
// SQL_ATTR_ASYNC_ENABLE on the reply is left unread and the call resumes
// here when the application calls again.
static VoStatus runQueued(SybStatement* s)
{
    switch (s->asyncResume()) {
    case SybStatement::ASYNC_STILL_EXECUTING:
        return VO_OK;  // still executing
    case SybStatement::ASYNC_FAILED:
        return VO_FAIL;
    case SybStatement::ASYNC_REPLY_ARRIVED:
        break;  // the reply arrived: read it
    default: {
        s->armAsync();
        int rc = s->session()->sendCommand(s->command);
        if (rc < 0) {
            s->disarmAsync();
            return VO_FAIL;
        }
        if (s->asyncSent() != 0)
            return VO_OK;
        break;
    }
    }
    // The server's result stays described: the framework reads its rows
    // through it and declares the catalog columns again at the end.
    uint16_t noResult = 0;
    if (s->readResults(&noResult, 0, SybStatement::READ_AFTER_EXECUTE) != VO_OK)
        return VO_FAIL;
    s->catalogColumnCount = noResult == 0 ? s->resultColumnCount : 0;
    return errorsQueued() ? VO_FAIL : VO_OK;
}

// The common course of a hook: busy check, command, database switch, call.
static VoStatus catalogRpc(SybStatement* s, const char16_t* catalog, const char16_t* procedure, const RpcArg* args,
                           int count)
{
    if (resumingQuery(s))
        return runQueued(s);
    BaseCatalogResult* rs = baseCatalogResult(s);
    if (s->checkConnectionBusy() != VO_OK || s->ensureCommand() != VO_OK)
        return VO_FAIL;
    bool answered = true;
    if (switchCatalog(s, catalog, &answered) != VO_OK)
        return VO_FAIL;
    if (!answered) {
        // Nothing was queued: the command goes, as after a finished reply.
        s->deleteCommand();
        if (rs != nullptr)
            rs->noServerResult = true;
        return VO_OK;
    }
    if (queueRpc(s, procedure, args, count) != VO_OK)
        return VO_FAIL;
    return runQueued(s);
}

// The alternate procedure first while the connection uses them; a server
// without it (2812, for foreign keys also 515) falls back to the standard
// one for the rest of the connection.
static VoStatus catalogRpcWithFallback(SybStatement* s, const char16_t* catalog, const char16_t* alternate,
                                       const char16_t* standard, const RpcArg* args, int count, bool foreignKeys)
{
    SybConnection* c = s->sybConnection();
    if (c->useAlternateMetadataActive == 0)
        return catalogRpc(s, catalog, standard, args, count);
    if (catalogRpc(s, catalog, alternate, args, count) == VO_OK)
        return VO_OK;
    if (!holdsNative(ERR_NO_PROCEDURE, foreignKeys ? ERR_NULL_NOT_ALLOWED : ERR_NO_PROCEDURE))
        return VO_FAIL;
    c->useAlternateMetadataActive = 0;
    clearCurrentErrors();
    s->discardReply();
    if (s->command != nullptr)
        s->command->reset();
    return catalogRpc(s, catalog, standard, args, count);
}

static const char16_t* tableOrAll(const char16_t* t)
{
    return t != nullptr ? t : u"%";
}

VoStatus SybStatement::catalogTables(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW& tableType)
{
    if (resumingQuery(this))
        return runQueued(this);
    BaseCatalogResult* rs = baseCatalogResult(this);
    if (rs == nullptr)
        return VO_FAIL;
    // The nested table list of SQLColumns and the table-type enumeration
    // need no server call.
    if ((rs->tableTypes & 32u) != 0) {
        rs->noServerResult = true;
        return VO_OK;
    }
    if (rs->enumeration == 3) {
        rs->tableTypes |= 1u | 2u | 4u;
        rs->noServerResult = true;
        return VO_OK;
    }
    if (rs->enumeration == 2)
        return catalogRpc(this, nullptr, u"sp_databases", nullptr, 0);
    if (rs->enumeration == 1) {
        if (checkConnectionBusy() != VO_OK || ensureCommand() != VO_OK)
            return VO_FAIL;
        static const char16_t kText[] = u"sp_tables '', '%', '', ''";
        if (setServerText(kText, unitsOf(kText)) != VO_OK)
            return VO_FAIL;
        command->fetchMode = TDS_FETCH_INLINE;
        if (session()->tdsCommand(command, serverText, serverTextLength, TDS_TOKEN_LANGUAGE, 0, 0) < 0)
            return errorsQueued() ? VO_FAIL : VO_OK;
        return runQueued(this);
    }
    // A schema or table name given but empty names nothing.
    const char16_t* schema = rs->names[1];
    const char16_t* table = rs->names[2];
    if ((schema != nullptr && schema[0] == 0) || (table != nullptr && table[0] == 0)) {
        rs->noServerResult = true;
        return VO_OK;
    }
    // The type list as the server takes it: each item in single quotes.
    VoStringW types;
    const char16_t* list = tableType.appText();
    std::size_t n = 0;
    if (list != nullptr)
        n = tableType.lengthArgument() == SQL_NTS ? unitsOf(list)
                                                  : static_cast<std::size_t>(std::max(0, tableType.lengthArgument()));
    for (std::size_t i = 0; i < n;) {
        while (i < n && list[i] == u' ')
            ++i;
        std::size_t start = i;
        bool inQuote = false;
        while (i < n && (inQuote || list[i] != u',')) {
            if (list[i] == u'\'')
                inQuote = !inQuote;
            ++i;
        }
        std::size_t end = i;
        while (end > start && list[end - 1] == u' ')
            --end;
        if (end > start) {
            if (types.length() != 0 && types.append(u',') != VO_OK)
                return VO_FAIL;
            // An item the application quoted is written again from its
            // inner text, so that every item is one literal.
            VoStringW item;
            const VoSubStringW given(list + start, end - start);
            const bool quoted = end - start >= 2 && list[start] == u'\'' && list[end - 1] == u'\'';
            if ((quoted ? given.unquoteTo(item) : item.assign(given.text(), given.length())) != VO_OK ||
                baseAppendLiteral(types, item.text(), item.length()) != VO_OK)
                return VO_FAIL;
        }
        ++i;
    }
    RpcArg args[4] = {{u"@table_name", tableOrAll(table)},
                      {u"@table_owner", schema},
                      {u"@table_qualifier", rs->names[0]},
                      {u"@table_type", types.length() != 0 ? types.terminated() : nullptr}};
    return catalogRpc(this, rs->names[0], u"sp_tables", args, types.length() != 0 ? 4 : 3);
}

VoStatus SybStatement::catalogColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // A NULL schema is every schema: without an owner the procedure would
    // look only at the user's own and the database owner's tables.
    RpcArg args[4] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", tableOrAll(rs->names[1])},
                      {u"@table_qualifier", rs->names[0]},
                      {u"@column_name", rs->names[3]}};
    return catalogRpc(this, rs->names[0], u"sp_columns", args, 4);
}

VoStatus SybStatement::catalogPrimaryKeys(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    RpcArg args[3] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
                      {u"@table_qualifier", rs->names[0]}};
    return catalogRpcWithFallback(this, rs->names[0], u"sp_odbc_primarykey", u"sp_pkeys", args, 3, false);
}

VoStatus SybStatement::catalogForeignKeys(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&,
                                          BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    RpcArg args[6] = {{u"@pktable_name", rs->names[2]}, {u"@pktable_owner", rs->names[1]},
                      {u"@pktable_qualifier", rs->names[0]}, {u"@fktable_name", rs->names[5]},
                      {u"@fktable_owner", rs->names[4]}, {u"@fktable_qualifier", rs->names[3]}};
    const char16_t* catalog = rs->names[0] != nullptr ? rs->names[0] : rs->names[3];
    return catalogRpcWithFallback(this, catalog, u"sp_odbc_fkeys", u"sp_fkeys", args, 6, true);
}

VoStatus SybStatement::catalogStatistics(BaseInStringW&, BaseInStringW&, BaseInStringW&, uint16_t)
{
    if (resumingQuery(this))
        return runQueued(this);
    BaseCatalogResult* rs = baseCatalogResult(this);
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    // ANSINULL off for the procedure's comparisons; the end of the call
    // (catalogCallEnded) turns it on again on every path.
    if (sybConnection()->runSessionQuery(session(), "set ANSINULL off", 1, nullptr, nullptr, nullptr, this) != VO_OK)
        return VO_FAIL;
    catalogAnsiNullOff = true;
    RpcArg args[4] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
                      {u"@table_qualifier", rs->names[0]},
                      {u"@is_unique", rs->numbers[0] == SQL_INDEX_UNIQUE ? u"Y" : u"N"}};
    return catalogRpc(this, rs->names[0], u"sp_statistics", args, 4);
}

VoStatus SybStatement::catalogCallEnded()
{
    if (!catalogAnsiNullOff)
        return VO_OK;
    catalogAnsiNullOff = false;
    // What is left of the procedure's reply goes first: the wire must be
    // free for the option.
    discardReply();
    // The option is read synchronously even when the call it ends was
    // asynchronous (and then abandoned).
    SybTDSClientAPI* s = session();
    TDSAsyncCall* saved = s != nullptr ? s->asyncCall : nullptr;
    if (s != nullptr)
        s->asyncCall = nullptr;
    VoStatus st = sybConnection()->runSessionQuery(s, "set ANSINULL on", 1, nullptr, nullptr, nullptr, this);
    if (s != nullptr)
        s->asyncCall = saved;
    return st;
}

VoStatus SybStatement::catalogSpecialColumns(uint16_t identifierType, BaseInStringW&, BaseInStringW&,
                                             BaseInStringW&, uint16_t, uint16_t nullable, uint16_t* flag)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    if (nullable == SQL_NO_NULLS) {
        *flag = 1;
        return VO_OK;
    }
    *flag = 0;
    RpcArg args[4] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
                      {u"@table_qualifier", rs->names[0]},
                      {u"@col_type", identifierType == SQL_BEST_ROWID ? u"R" : u"V"}};
    return catalogRpc(this, rs->names[0], u"sp_special_columns", args, 4);
}

VoStatus SybStatement::catalogProcedures(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // The name up to its group number.
    VoStringW name;
    const char16_t* p = rs->names[2];
    std::size_t n = 0;
    while (p != nullptr && p[n] != 0 && p[n] != u';' && n < 511)
        ++n;
    if (name.append(p != nullptr ? p : u"", static_cast<uint32_t>(n)) != VO_OK)
        return VO_FAIL;
    RpcArg args[3] = {{u"@sp_name", name.terminated()}, {u"@sp_owner", rs->names[1]}, {u"@sp_qualifier", rs->names[0]}};
    return catalogRpc(this, rs->names[0], u"sp_stored_procedures", args, 3);
}

// A text of the source appended with the length the compiler measures.
template <std::size_t N>
static bool appendText(VoStringW& q, const char16_t (&t)[N])
{
    return q.append(t, N - 1) == VO_OK;
}

// The query for the source text of a procedure (its name up to the group
// number, owned by the schema's user or the current user); false, with
// nothing posted, when the catalog cannot be delimited.
static bool procedureTextQuery(VoStringW& q, const char16_t* catalog, const char16_t* schema,
                               const char16_t* procedure, bool quotedIdentifiers)
{
    const bool qualified = catalog != nullptr && catalog[0] != 0;
    if (qualified && baseIdentifierFault(catalog, unitsOf(catalog), quotedIdentifiers) != BASE_NAME_OK)
        return false;
    auto table = [&](const auto& name) {
        if (qualified && (baseAppendIdentifier(q, catalog, quotedIdentifiers) != VO_OK || !appendText(q, u"..")))
            return false;
        return appendText(q, name);
    };
    std::size_t n = 0;
    while (procedure[n] != 0 && procedure[n] != u';')
        ++n;
    if (!appendText(q, u"select c.text from ") || !table(u"syscomments") || !appendText(q, u" c, ") ||
        !table(u"sysobjects") || !appendText(q, u" o where o.id = c.id and o.name = ") ||
        baseAppendLiteral(q, procedure, n) != VO_OK || !appendText(q, u" and o.uid = user_id("))
        return false;
    if (schema != nullptr && schema[0] != 0 && baseAppendLiteral(q, schema, unitsOf(schema)) != VO_OK)
        return false;
    return appendText(q, u") order by c.colid");
}

VoStatus SybStatement::collectQueryText(const char16_t* query, std::string& out)
{
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    SybTDSClientAPI* target = session();
    TDSCMDStatement* own = nullptr;
    if (target == nullptr || target->createCommand(&own) != 0 || own == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    own->attach(target);
    own->fetchMode = TDS_FETCH_INLINE;
    VoStatus st = setServerText(query, unitsOf(query));
    std::string text;
    if (st == VO_OK)
        text.assign(serverText, serverTextLength);
    int rc = st == VO_OK ? target->tdsExecute(own, text.c_str()) : -1;
    std::vector<char> buffer(4096);
    while (st == VO_OK && rc >= 0 && rc != TDS_END) {
        if (rc == TDS_ROW) {
            while ((rc = target->tdsFetch(own, 0, 0)) == TDS_ROW) {
                auto* format = static_cast<TDSDataFmtToken*>(own->getFormatToken(1, 0));
                uint8_t type = format != nullptr ? format->getColumnType() : 0;
                // Character columns only: the source text.
                uint32_t got = 0;
                if ((type != 39 && type != 47 && type != 175) ||
                    target->tdsGetData(own, 1, buffer.data(), static_cast<uint32_t>(buffer.size()), &got) < 0) {
                    st = VO_FAIL;
                    break;
                }
                try {
                    out.append(buffer.data(), std::min<std::size_t>(got, buffer.size()));
                } catch (const std::bad_alloc&) {
                    voPostOutOfMemory();
                    st = VO_FAIL;
                    break;
                }
            }
            if (st != VO_OK || rc < 0)
                break;
        }
        // The rows of this result are read (or it had none): the next one.
        rc = target->tdsResults(own, 0);
    }
    // What is left of the reply goes before the private command.
    for (int rounds = 0; rc >= 0 && rc != TDS_END && rounds < 100000; ++rounds) {
        if (rc == TDS_ROW) {
            while ((rc = target->tdsFetch(own, 0, 0)) == TDS_ROW) {
            }
            if (rc < 0)
                break;
        }
        rc = target->tdsResults(own, 0);
    }
    delete own;
    return rc < 0 ? VO_FAIL : st;
}

VoStatus SybStatement::catalogProcedureColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // The procedure's source text, for the parameter directions: only for a
    // named procedure without patterns. A failing query is not an error of
    // the call: its diagnostics are dropped, the text stays empty and the
    // directions come from the server's rows.
    auto hasPercent = [](const char16_t* t) {
        for (; t != nullptr && *t != 0; ++t)
            if (*t == u'%')
                return true;
        return false;
    };
    if (!resumingQuery(this)) {
        procedureText.clear();
        if (sybConnection()->sybSettings().enableSpColumnTypes == 1 && rs->names[2] != nullptr &&
            !hasPercent(rs->names[0]) && !hasPercent(rs->names[1]) && !hasPercent(rs->names[2])) {
            VoStringW query;
            if (procedureTextQuery(query, rs->names[0], rs->names[1], rs->names[2],
                                   baseSessionQuotesIdentifiers(sybConnection()))) {
                VoErrorList* list = VoErrorList::current();
                uint32_t before = list != nullptr ? list->count() : 0;
                if (collectQueryText(query.terminated(), procedureText) != VO_OK)
                    procedureText.clear();
                while (list != nullptr && list->count() > before) {
                    VoError* e = list->takeLast();
                    if (e != nullptr && !e->isStatic())
                        delete e;
                }
            }
        }
    }
    RpcArg args[4];
    int count = 0;
    if (rs->names[2] != nullptr)
        args[count++] = {u"@procedure_name", rs->names[2]};
    args[count++] = {u"@procedure_owner", rs->names[1]};
    args[count++] = {u"@procedure_qualifier", rs->names[0]};
    if (rs->names[3] != nullptr)
        args[count++] = {u"@column_name", rs->names[3]};
    return catalogRpc(this, rs->names[0], u"sp_sproc_columns", args, count);
}

VoStatus SybStatement::catalogTablePrivileges(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    RpcArg args[3] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
                      {u"@table_qualifier", rs->names[0]}};
    return catalogRpc(this, rs->names[0], u"sp_table_privileges", args, 3);
}

VoStatus SybStatement::catalogColumnPrivileges(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    RpcArg args[3] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
                      {u"@table_qualifier", rs->names[0]}};
    return catalogRpc(this, rs->names[0], u"sp_column_privileges", args, 3);
}

// SQLGetTypeInfo's rows from the connection's type table; without a table
// the call fails (the framework posts the diagnostic).
VoStatus SybStatement::typeInfoHook(int16_t dataType)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    uint32_t count = 0;
    const SybTypeInfoRow* table = sybConnection()->typeInfo(&count);
    if (rs == nullptr || table == nullptr || count == 0)
        return VO_FAIL;
    char16_t message[256];
    for (uint32_t u = 0; u < count; ++u) {
        const SybTypeInfoRow& e = table[u];
        if (dataType != 0 && e.sqlType != dataType)
            continue;
        auto* row = new (std::nothrow) BaseCatalogRow;
        if (row == nullptr) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
        VoStatus st = row->setText(1, e.typeName);
        row->setNumber(2, e.sqlType);
        row->setNumber(3, static_cast<int32_t>(e.columnSize));
        const char16_t* prefix = e.literalPrefix;
        const char16_t* suffix = e.literalSuffix;
        baseCatalogLiteralAffixes(connection->workarounds2, &prefix, &suffix);
        if (st == VO_OK && prefix != nullptr)
            st = row->setText(4, prefix);
        if (st == VO_OK && suffix != nullptr)
            st = row->setText(5, suffix);
        if (st == VO_OK && e.createParams != 0) {
            baseDriverMessage(connection, e.createParams, message, 256);
            st = row->setText(6, message);
        }
        row->setNumber(7, e.nullable);
        row->setNumber(8, (e.flags & 4u) != 0 ? 1 : 0);
        row->setNumber(9, e.searchable);
        row->setNumber(10, (e.flags & 1u) != 0 ? 1 : 0);
        row->setNumber(11, (e.flags & 8u) != 0 ? 1 : 0);
        row->setNumber(12, (e.flags & 16u) != 0 ? 1 : 0);
        if (st == VO_OK && e.localTypeName != 0) {
            baseDriverMessage(connection, e.localTypeName, message, 256);
            st = row->setText(13, message);
        }
        row->setNumber(14, static_cast<int16_t>(e.minimumScale));
        row->setNumber(15, static_cast<int16_t>(e.maximumScale));
        row->setNumber(19, static_cast<int16_t>(e.intervalPrecision));
        row->odbc3Type = e.sqlType;
        if (st != VO_OK) {
            delete row;
            return VO_FAIL;
        }
        if (rs->append(row) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Column fix-ups of the catalog rows.

int32_t sybCatalogOctetLength(int16_t dataType, int32_t serverSize, int32_t serverLength, const char16_t* typeName,
                              uint32_t wideForm, int32_t wideCodePage, uint8_t wideCharSize, bool* isNull)
{
    *isNull = false;
    switch (dataType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: return serverLength;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY: break;
    default: *isNull = true; return 0;
    }
    int32_t size = serverSize;
    if (wideForm == 0 || typeName == nullptr)
        return size;
    auto startsWith = [](const char16_t* t, const char16_t* p) {
        for (; *p != 0; ++t, ++p)
            if (*t != *p)
                return false;
        return true;
    };
    bool utf8Forms = wideForm == 1 || wideForm == 2;
    if (typeName[0] == u'u') {
        bool uni = startsWith(typeName, u"uni");
        if (utf8Forms)
            return wideCodePage == 106 && uni ? (size > 1431655764 ? INT32_MAX : size / 2 * 3) : size;
        return wideCharSize == 2 || !uni ? size : size / 2;
    }
    const char16_t* rest = typeName;
    if (*rest == u'n')
        ++rest;
    if (startsWith(rest, u"var"))
        rest += 3;
    // sysname and longsysname are the server's varchar types of names.
    bool names = startsWith(typeName, u"sysname") || startsWith(typeName, u"longsysname");
    if ((!startsWith(rest, u"char") && !names) || !utf8Forms)
        return size;
    if (wideCodePage == 106)
        return size > 715827882 ? INT32_MAX : size * 3;
    if (wideCodePage == 1014)
        return size > 1073741823 ? INT32_MAX : size * 2;
    return size;
}

namespace {

void upperAscii(std::string& t)
{
    for (char& c : t)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
}

// Tabs outside quotes become blanks; comments (-- to the end of the line,
// /* ... */, nested as the server reads them) outside quotes are removed.
void blankTabsAndComments(std::string& t)
{
    std::string out;
    out.reserve(t.size());
    char quote = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quote != 0) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '\t') {
            out += ' ';
        } else if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
            while (i < t.size() && t[i] != '\n')
                ++i;
            if (i < t.size())
                out += '\n';
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            // Block comments nest, as the server reads them.
            i = voSqlCommentEnd(t.data(), i, t.size()) - 1;
        } else {
            out += c;
        }
    }
    t.swap(out);
}

// The first occurrence of word at or after from whose preceding character
// is a blank; npos when none.
std::size_t findAfterBlank(const std::string& t, const char* word, std::size_t from)
{
    for (std::size_t at = t.find(word, from); at != std::string::npos; at = t.find(word, at + 1))
        if (at > 0 && t[at - 1] == ' ')
            return at;
    return std::string::npos;
}

} // namespace

int16_t sybParamDirectionFromText(std::string& text, const std::string& procedure, std::string column, bool inOut)
{
    if (column == "RETURN_VALUE")
        return SQL_RETURN_VALUE;
    blankTabsAndComments(text);
    if (!procedure.empty()) {
        // A procedure group keeps the sources of all its numbers in one
        // text: the source of the requested number is the stretch between
        // the CREATE before its name and the next CREATE.
        std::string name = procedure.substr(0, std::min<std::size_t>(procedure.size(), 255));
        std::size_t semi = name.find(';');
        if (semi != std::string::npos && (semi + 1 >= name.size() || name[semi + 1] < '2')) {
            name[semi] = ' ';
            name.resize(semi + 1);
        }
        upperAscii(text);
        upperAscii(name);
        std::size_t at = text.find(name);
        if (at != std::string::npos) {
            std::size_t a = 0;
            for (std::size_t c = text.find("CREATE", 1); c != std::string::npos && c < at; c = text.find("CREATE", c + 1))
                a = c;
            std::size_t b = text.find("CREATE", std::max(a + 1, at));
            if (b == std::string::npos)
                b = text.size();
            text = text.substr(a, b > a ? b - a - 1 : 0);
        }
    }
    upperAscii(text);
    upperAscii(column);
    if (text.find("OUT") == std::string::npos)
        return SQL_PARAM_INPUT;
    std::size_t name = text.find(column + " ");
    if (name == std::string::npos || column.empty())
        return SQL_PARAM_TYPE_UNKNOWN;
    std::size_t comma = text.find(',', name);
    if (comma == std::string::npos)
        comma = text.size();
    std::size_t type = name + column.size();
    while (type < text.size() && text[type] == ' ')
        ++type;
    // The comma inside the precision and scale of a decimal type.
    for (const char* scaled : {"DECIMAL", "NUMERIC"}) {
        std::size_t d = text.find(scaled, type);
        if (d != std::string::npos && d < comma) {
            std::size_t next = text.find(',', comma + 1);
            comma = next == std::string::npos ? text.size() : next;
            break;
        }
    }
    std::size_t as = findAfterBlank(text, "AS", 0);
    if (as == std::string::npos)
        as = text.size();
    std::size_t out = findAfterBlank(text, "OUT", type);
    if (out == std::string::npos)
        out = text.size();
    if (type < out && out < as && out < comma)
        return inOut ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT;
    return SQL_PARAM_INPUT;
}

namespace {

bool nameIs(const char16_t* t, const char16_t* name)
{
    if (t == nullptr)
        return false;
    std::size_t n = unitsOf(name);
    return unitsOf(t) == n && std::memcmp(t, name, n * sizeof(char16_t)) == 0;
}

// ODBC 3 date and time codes, the server's type 35 as VARCHAR, and with
// DescribeUTF8AsUnicode on a Unicode client character set the wide types.
int32_t mapDataType(int32_t t, bool unicode, bool longText)
{
    if (t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP)
        t += 82;
    else if (longText && t == 35)
        t = SQL_VARCHAR;
    if (unicode)
        t = t == SQL_CHAR ? SQL_WCHAR : t == SQL_VARCHAR ? SQL_WVARCHAR : t == SQL_LONGVARCHAR ? SQL_WLONGVARCHAR : t;
    return t;
}

// Where a catalog result keeps a column's type description: DATA_TYPE,
// TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, CHAR_OCTET_LENGTH
// (0: the result has none).
struct SybTypeColumns {
    uint16_t type, name, size, buffer, digits, octet;
};
const SybTypeColumns kColumnsTypeColumns = {5, 6, 7, 8, 9, 16};
const SybTypeColumns kProcedureTypeColumns = {6, 7, 8, 9, 10, 17};
const SybTypeColumns kSpecialTypeColumns = {3, 4, 5, 6, 7, 0};

} // namespace

// A column's or a parameter's type as SQLDescribeCol describes the same
// type: the wide types by their names, the server's 8-byte float as
// SQL_FLOAT, sizes of the wide types in characters (ColumnSizeAsCharacter),
// BUFFER_LENGTH and CHAR_OCTET_LENGTH of character types in bytes of the
// application's encoding, time without fractions where the setting asks.
static void fixTypeColumns(SybStatement* s, BaseCatalogRow& row, const SybTypeColumns& at, bool unicode)
{
    const SybConnSettings& k = s->sybConnection()->sybSettings();
    BaseCatalogValue& type = row.at(at.type);
    const char16_t* name = row.at(at.name).text;
    bool uniName = nameIs(name, u"unichar") || nameIs(name, u"univarchar") || nameIs(name, u"unitext");
    if (type.present) {
        type.number = mapDataType(type.number, unicode, at.type == kColumnsTypeColumns.type);
        if (type.number == SQL_DOUBLE)
            type.number = SQL_FLOAT;
        if (nameIs(name, u"unichar"))
            type.number = SQL_WCHAR;
        else if (nameIs(name, u"univarchar"))
            type.number = SQL_WVARCHAR;
        else if (nameIs(name, u"unitext"))
            type.number = SQL_WLONGVARCHAR;
    }
    auto t = static_cast<int16_t>(type.present ? type.number : 0);
    bool sizePresent = row.at(at.size).present;
    int32_t serverSize = row.at(at.size).number;
    bool lengthPresent = row.at(at.buffer).present;
    int32_t serverLength = row.at(at.buffer).number;
    int32_t size = serverSize;
    // The setting cuts time's milliseconds; bigtime keeps its six digits.
    if (t == SQL_TYPE_TIME && k.truncateTimeTypeFractions != 0 && !nameIs(name, u"bigtime")) {
        size -= 4;
        if (row.at(at.digits).present)
            row.at(at.digits).number -= 3;
    }
    if (sizePresent && (t == SQL_NUMERIC || t == SQL_DECIMAL))
        row.setNumber(at.buffer, size + 2);
    else if (sizePresent && (t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY))
        row.setNumber(at.buffer, size);
    if (sizePresent)
        row.setNumber(at.size, uniName && s->settings.columnSizeAsCharacter ? size / 2 : size);
    bool octetNull = false;
    const BaseConnection* c = s->connection;
    int32_t octet = sybCatalogOctetLength(t, serverSize, serverLength, name, c->wideForm, c->wideCodePage,
                                          c->wideCharSize, &octetNull);
    bool fromLength = t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_BINARY || t == SQL_VARBINARY;
    if (octetNull || (fromLength ? !lengthPresent : !sizePresent)) {
        if (at.octet != 0)
            row.setNull(at.octet);
        return;
    }
    if (at.octet != 0)
        row.setNumber(at.octet, octet);
    // What SQLGetData transfers of a wide character value: its bytes.
    if (t == SQL_WCHAR || t == SQL_WVARCHAR)
        row.setNumber(at.buffer, octet);
}

// Whether column of the server's catalog result is named name (compared
// without case).
static bool serverColumnNamed(SybStatement* s, uint16_t column, const char* name)
{
    if (s->command == nullptr)
        return false;
    auto* format = static_cast<TDSDataFmtToken*>(s->command->getFormatToken(column, 0));
    if (format == nullptr)
        return false;
    uint32_t n = 0;
    const uint8_t* t = format->getColumnName(&n);
    if (t == nullptr || n != std::strlen(name))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = t[i] >= 'A' && t[i] <= 'Z' ? static_cast<uint8_t>(t[i] + 32) : t[i];
        if (c != static_cast<uint8_t>(name[i]))
            return false;
    }
    return true;
}

// The server's catalog rows into their ODBC form, by what the connection's
// settings ask: wide types, sizes in characters, time types without
// fractions, octet lengths by the wide form, parameter directions.
VoStatus SybStatement::fixCatalogRow(BaseCatalogRow& row, uint16_t serverColumns)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    if (rs == nullptr)
        return VO_OK;
    const SybConnSettings& k = sybConnection()->sybSettings();
    bool unicode = k.describeUtf8AsUnicode != 0 && connection->hasUnicodeCharset() != 0;
    switch (rs->kind) {
    case 2:  // SQLColumns
        fixTypeColumns(this, row, kColumnsTypeColumns, unicode);
        return VO_OK;
    case 3: {  // SQLForeignKeys: the standard procedure's shorter layout
        uint16_t last = sybConnection()->useAlternateMetadataActive != 0 ? 14 : 11;
        for (uint16_t c = last + 1; c <= 14; ++c)
            row.setNull(c);
        return VO_OK;
    }
    case 4: {  // SQLPrimaryKeys
        uint16_t last = sybConnection()->useAlternateMetadataActive != 0 ? 6 : 5;
        for (uint16_t c = last + 1; c <= 6; ++c)
            row.setNull(c);
        return VO_OK;
    }
    case 7:  // SQLSpecialColumns
        fixTypeColumns(this, row, kSpecialTypeColumns, unicode);
        return VO_OK;
    case 9:  // SQLTablePrivileges: an older server's flags in columns 6 to 9
        if (serverColumns >= 9 && !serverColumnNamed(this, 6, "privilege")) {
            uint32_t granted = BaseCatalogRow::PRIVILEGE_FLAGS;
            for (uint16_t c = 6; c <= 9; ++c) {
                bool present = false;
                int32_t v = 0;
                if (baseCatalogReadServerNumber(this, c, &present, &v) != VO_OK)
                    return VO_FAIL;
                if (present && v == 1)
                    granted |= 1u << (c - 6);
            }
            row.privilegeFlags = granted;
            row.setNull(6);
            row.setNull(7);
        }
        return VO_OK;
    case 5: break;
    default: return VO_OK;
    }
    // SQLProcedureColumns. Older servers put another column fourth: the name
    // is then their fifth column and the direction their fifteenth.
    bool named = serverColumnNamed(this, 4, "column_name");
    std::vector<char16_t> buffer;
    if (!named && serverColumns >= 15) {
        bool present = false;
        std::size_t n = 0;
        int32_t v = 0;
        if (baseCatalogReadServerText(this, 5, buffer, &present, &n) != VO_OK ||
            row.setText(4, present ? buffer.data() : nullptr, n) != VO_OK ||
            baseCatalogReadServerNumber(this, 15, &present, &v) != VO_OK)
            return VO_FAIL;
        if (present)
            row.setNumber(5, v);
        else
            row.setNull(5);
    }
    // The procedure name without the group number 1, unless the
    // application's name holds a group number of its own.
    if (char16_t* p = row.at(3).text; p != nullptr && (rs->names[2] == nullptr || std::char_traits<char16_t>::find(
                                                                                    rs->names[2], unitsOf(rs->names[2]), u';') == nullptr)) {
        for (; *p != 0; ++p)
            if (*p == u';' && p[1] < u'2') {
                *p = 0;
                break;
            }
    }
    // DATA_TYPE: a type the server did not code is known by its name.
    BaseCatalogValue& type = row.at(6);
    if (!type.present || (type.number & 0xFF) == 0) {
        const char16_t* tn = row.at(7).text;
        auto starts = [&](const char16_t* word) {
            for (std::size_t i = 0; i < 7; ++i) {
                char16_t c = tn[i];
                if (c == 0 || (c | 0x20) != word[i])
                    return false;
            }
            return true;
        };
        if (tn != nullptr && starts(u"numeric"))
            row.setNumber(6, SQL_NUMERIC);
        else if (tn != nullptr && starts(u"decimal"))
            row.setNumber(6, SQL_DECIMAL);
    }
    fixTypeColumns(this, row, kProcedureTypeColumns, unicode);
    // COLUMN_TYPE.
    uint16_t spTypes = k.enableSpColumnTypes;
    procedureColumnName.clear();
    // Names in the server code page, converted aside (the statement's
    // command text stays as it is).
    auto toServer = [&](const char16_t* text, std::string& out) {
        std::size_t bytes = 0;
        char* converted = sybConnection()->toServerText(text, unitsOf(text), &bytes);
        if (converted == nullptr)
            return false;
        bool ok = true;
        try {
            out.assign(converted, bytes);
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            ok = false;
        }
        ramFree(converted);
        return ok;
    };
    if (spTypes == 1 && row.at(4).text != nullptr && !toServer(row.at(4).text, procedureColumnName))
        return VO_FAIL;
    BaseCatalogValue& columnType = row.at(5);
    if (columnType.present && columnType.number == SQL_RETURN_VALUE) {
        procedureColumnName.clear();
        return VO_OK;
    }
    bool inOut = k.describeOutputParamsAsInOut == 1;
    if (spTypes == 2 || (spTypes == 1 && procedureText.empty())) {
        // The server's column 22 spells the direction; its length tells it.
        if (serverColumns >= 22) {
            bool present = false;
            std::size_t n = 0;
            if (baseCatalogReadServerText(this, 22, buffer, &present, &n) != VO_OK)
                return VO_FAIL;
            if (!present)
                n = 0;
            int16_t d = n == 2 ? SQL_PARAM_INPUT
                              : n == 3 ? (inOut ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT)
                                       : n == 11 ? SQL_RETURN_VALUE : SQL_PARAM_TYPE_UNKNOWN;
            row.setNumber(5, d);
        }
    } else if (spTypes == 1) {
        std::string procedure;
        if (rs->names[2] != nullptr && !toServer(rs->names[2], procedure))
            return VO_FAIL;
        try {
            row.setNumber(5, sybParamDirectionFromText(procedureText, procedure, procedureColumnName, inOut));
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
    }
    procedureColumnName.clear();
    return VO_OK;
}
