// The server driver's catalog hooks: each catalog function is answered by
// one call of a catalog stored procedure of the server, sent as a remote
// procedure call with named VARCHAR parameters. Names reach the server only
// as parameter values or, for the catalog, as the operand of the database
// switch (which delimits or refuses it); they are never pasted into SQL.
#include "syb/SybStatement.h"

#include "base/BaseError.h"
#include "base/catalog/BaseCatalog.h"
#include "syb/SybConnection.h"
#include "syb/SybTDSClientAPI.h"
#include "tds/TDSCMDStatement.h"
#include "tds/TDSDataFmtToken.h"
#include "vo/VoError.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns each catalog request into one stored procedure call and leaves its result open for the
// framework to read. Most hooks only fill an array of named arguments from the names in the
// catalog result and pass it to catalogRpc, which checks that the connection is free, switches the
// database, queues the call and runs it up to the first result. Requests that need no server, or
// whose catalog the server refuses, set noServerResult and succeed. Two pieces of state outlast a
// call: the connection's mark that its database was switched, and the statement's mark that
// ANSINULL is off, which catalogCallEnded undoes. Type information is the exception, built row by
// row from a table of the connection.
constexpr uint8_t KIND_LANGUAGE = 0x21;
constexpr uint8_t KIND_DBRPC = 0xE6;
constexpr uint16_t RPC_WITH_PARAMS = 0x0002;
constexpr uint8_t TDS_VARCHAR = 39;
constexpr int32_t ERR_NO_PROCEDURE = 2812;
constexpr int32_t ERR_NULL_NOT_ALLOWED = 515;

// One named parameter; value null passes no value.
struct RpcArg {
    const char16_t* name;
    const char16_t* value;
};

// Counts UTF-16 units up to the zero, not characters; null counts as length 0.
std::size_t unitsOf(const char16_t* t)
{
    std::size_t n = 0;
    while (t != nullptr && t[n] != 0)
        ++n;
    return n;
}

bool errorsQueued()
{
    // With no current list there is nothing to report, which counts as no errors.
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

// Whether the current list holds an error with one of the native numbers.
bool holdsNative(int32_t a, int32_t b)
{
    VoErrorList* list = VoErrorList::current();
    // A caller that looks for a single number passes it twice.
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
    // An exact comparison, case included. The length test comes first, so memcmp never reads past
    // the shorter name, and two empty names are equal without touching their pointers.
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
        // While no switch is in force, a request for the connection's own database needs no round
        // trip. Once switched, the session is somewhere else and the name has to be sent even if
        // it matches.
        if (c->catalogDatabaseSwitched == 0 && sameName(catalog, c->currentDatabase))
            return VO_OK;
        if (c->useDatabase(s->session(), catalog) != VO_OK) {
            // The refusal is reported as an empty result, so its errors must go: left in the list
            // they would make a later step look failed.
            clearCurrentErrors();
            *answered = false;
            return VO_OK;
        }
        c->catalogDatabaseSwitched = 1;
        return VO_OK;
    }
    // Runs for a call without a catalog after one that had switched. With the connection on
    // "sales", a call for "hr" switches and sets the mark; the next call without a catalog goes
    // back to "sales" and clears it. This relies on currentDatabase still naming the connection's
    // own database.
    if (c->catalogDatabaseSwitched != 0 && c->currentDatabase.length() != 0) {
        if (c->useDatabase(s->session(), c->currentDatabase.terminated()) != VO_OK)
            return VO_FAIL;
        // Cleared only after the switch back has worked, so that after a failure the next call
        // tries again.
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
        // Names and values are converted through the same serverText member, so each result is
        // copied out before the next conversion overwrites it.
        if (s->setServerText(args[i].name, unitsOf(args[i].name)) != VO_OK)
            return VO_FAIL;
        std::string name(s->serverText, s->serverTextLength);
        // Stays empty when the argument has no value. The test on args[i].value below, not this
        // string, tells a null parameter from an empty one.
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
        // Parameters are numbered from 1. A null data pointer marks a parameter without a value,
        // while an empty string is sent as a real pointer with length 0.
        int rc = session->tdsParam(count, i + 1, s->command, &f, TDS_VARCHAR,
                                   args[i].value != nullptr ? value.data() : nullptr,
                                   static_cast<uint32_t>(value.size()), 0);
        if (rc != 0)
            return VO_FAIL;
        s->command->parameterCount = count;
    }
    // The procedure name is converted last, because the command below reads it straight from
    // serverText.
    if (s->setServerText(procedure, unitsOf(procedure)) != VO_OK)
        return VO_FAIL;
    s->command->fetchMode = TDS_FETCH_INLINE;
    int rc = session->tdsCommand(s->command, s->serverText, s->serverTextLength, KIND_DBRPC,
                                 count != 0 ? RPC_WITH_PARAMS : 0, 0);
    // A return code that is not negative is not enough: an error already in the current list also
    // fails the call. Anyone who retries must therefore clear the list first.
    return rc < 0 || errorsQueued() ? VO_FAIL : VO_OK;
}

// Sends the queued command and reads up to its first result.
static VoStatus runQueued(SybStatement* s)
{
    int rc = s->session()->sendCommand(s->command);
    if (rc < 0)
        return VO_FAIL;
    // The server's result stays described: the framework reads its rows
    // through it and declares the catalog columns again at the end.
    uint16_t noResult = 0;
    if (s->readResults(&noResult, 0, 0) != VO_OK)
        return VO_FAIL;
    // Zero when the reply brought no result set, so that a column count from an earlier result is
    // not taken for this one.
    s->catalogColumnCount = noResult == 0 ? s->resultColumnCount : 0;
    return errorsQueued() ? VO_FAIL : VO_OK;
}

// The common course of a hook: busy check, command, database switch, call.
static VoStatus catalogRpc(SybStatement* s, const char16_t* catalog, const char16_t* procedure, const RpcArg* args,
                           int count)
{
    BaseCatalogResult* rs = baseCatalogResult(s);
    // The check comes before the database switch, since the switch itself uses the connection and
    // would disturb a reply still being read.
    if (s->checkConnectionBusy() != VO_OK || s->ensureCommand() != VO_OK)
        return VO_FAIL;
    bool answered = true;
    if (switchCatalog(s, catalog, &answered) != VO_OK)
        return VO_FAIL;
    if (!answered) {
        // Nothing was queued: the command goes, as after a finished reply.
        delete s->command;
        s->command = nullptr;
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
    // Once the fallback has happened, or where the alternate procedures are not in use, the
    // standard one is called directly.
    if (c->useAlternateMetadataActive == 0)
        return catalogRpc(s, catalog, standard, args, count);
    if (catalogRpc(s, catalog, alternate, args, count) == VO_OK)
        return VO_OK;
    // Only these errors mean that the other procedure is worth a try; any other failure is
    // returned with its diagnostics kept. Without foreign keys the same number is passed twice, so
    // 515 then counts as a real failure.
    if (!holdsNative(ERR_NO_PROCEDURE, foreignKeys ? ERR_NULL_NOT_ALLOWED : ERR_NO_PROCEDURE))
        return VO_FAIL;
    // The order matters from here on. The errors are read above before they are cleared; they are
    // cleared before the second call, which would otherwise fail on them; and the old reply is
    // dropped so that the busy check finds the connection free.
    c->useAlternateMetadataActive = 0;
    clearCurrentErrors();
    s->discardReply();
    if (s->command != nullptr)
        s->command->reset();
    return catalogRpc(s, catalog, standard, args, count);
}

static const char16_t* tableOrAll(const char16_t* t)
{
    // Null means that no name was given and becomes the pattern that matches every table. An empty
    // name is passed on as it is.
    return t != nullptr ? t : u"%";
}

VoStatus SybStatement::catalogTables(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW& tableType)
{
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
        // The three kinds are only marked here; the rows come from the framework and not from a
        // server reply.
        rs->tableTypes |= 1u | 2u | 4u;
        rs->noServerResult = true;
        return VO_OK;
    }
    // A null catalog makes the call run in the connection's own database, after a switch back if
    // an earlier call had moved away.
    if (rs->enumeration == 2)
        return catalogRpc(this, nullptr, u"sp_databases", nullptr, 0);
    if (rs->enumeration == 1) {
        if (checkConnectionBusy() != VO_OK || ensureCommand() != VO_OK)
            return VO_FAIL;
        // Sent as a language command and not as a procedure call, so its arguments are positional.
        // The text is a constant and holds nothing from the application.
        static const char16_t kText[] = u"sp_tables '', '%', '', ''";
        if (setServerText(kText, unitsOf(kText)) != VO_OK)
            return VO_FAIL;
        command->fetchMode = TDS_FETCH_INLINE;
        if (session()->tdsCommand(command, serverText, serverTextLength, KIND_LANGUAGE, 0, 0) < 0)
            return errorsQueued() ? VO_FAIL : VO_OK;
        return runQueued(this);
    }
    // A schema or table name given but empty names nothing.
    const char16_t* schema = rs->names[1];
    // Null and empty differ here: null places no restriction, while an empty name can match
    // nothing and saves the round trip.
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
    // The list TABLE, 'VIEW' becomes 'TABLE','VIEW'. The first item ends at the comma and gets
    // quotes; the second starts after the skipped blank and is copied whole because it already has
    // them.
    for (std::size_t i = 0; i < n;) {
        while (i < n && list[i] == u' ')
            ++i;
        std::size_t start = i;
        bool inQuote = false;
        // A comma inside quotes belongs to the item and does not end it.
        while (i < n && (inQuote || list[i] != u',')) {
            if (list[i] == u'\'')
                inQuote = !inQuote;
            ++i;
        }
        std::size_t end = i;
        while (end > start && list[end - 1] == u' ')
            --end;
        // Items that are empty or only blanks are dropped, so "TABLE,,VIEW" gives two types and no
        // stray comma.
        if (end > start) {
            if (types.length() != 0 && types.append(u',') != VO_OK)
                return VO_FAIL;
            if (list[start] == u'\'') {
                if (types.append(list + start, static_cast<uint32_t>(end - start)) != VO_OK)
                    return VO_FAIL;
            } else {
                if (types.append(u'\'') != VO_OK)
                    return VO_FAIL;
                // A quote inside a bare item is doubled, so that it stays part of the item's text
                // and does not end it: O'X becomes 'O''X'.
                for (std::size_t k = start; k < end; ++k) {
                    if (types.append(list[k]) != VO_OK || (list[k] == u'\'' && types.append(u'\'') != VO_OK))
                        return VO_FAIL;
                }
                if (types.append(u'\'') != VO_OK)
                    return VO_FAIL;
            }
        }
        // Steps over the comma. After the last item this goes one past the end, which the loop
        // condition allows for.
        ++i;
    }
    RpcArg args[4] = {{u"@table_name", tableOrAll(table)},
                      {u"@table_owner", schema},
                      {u"@table_qualifier", rs->names[0]},
                      {u"@table_type", types.length() != 0 ? types.terminated() : nullptr}};
    // With no type left after the parsing, the fourth argument is not sent at all, and the
    // procedure applies its own default.
    return catalogRpc(this, rs->names[0], u"sp_tables", args, types.length() != 0 ? 4 : 3);
}

VoStatus SybStatement::catalogColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // The names are held by position: 0 catalog, 1 schema, 2 table, 3 column. The hook's own
    // parameters are not used, as the catalog result already has the names.
    RpcArg args[4] = {{u"@table_name", tableOrAll(rs->names[2])},
                      {u"@table_owner", rs->names[1]},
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
    // The last argument is false, so only a missing procedure leads to the standard one.
    return catalogRpcWithFallback(this, rs->names[0], u"sp_odbc_primarykey", u"sp_pkeys", args, 3, false);
}

VoStatus SybStatement::catalogForeignKeys(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&,
                                          BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // Positions 0 to 2 name the primary key table and 3 to 5 the foreign key table. Table names
    // are not replaced by a pattern here: a side that was not given is sent without a value.
    RpcArg args[6] = {{u"@pktable_name", rs->names[2]}, {u"@pktable_owner", rs->names[1]},
                      {u"@pktable_qualifier", rs->names[0]}, {u"@fktable_name", rs->names[5]},
                      {u"@fktable_owner", rs->names[4]}, {u"@fktable_qualifier", rs->names[3]}};
    // One call can run in one database only. The primary key side decides, and the foreign key
    // side is used when the first gave no catalog.
    const char16_t* catalog = rs->names[0] != nullptr ? rs->names[0] : rs->names[3];
    return catalogRpcWithFallback(this, catalog, u"sp_odbc_fkeys", u"sp_fkeys", args, 6, true);
}

VoStatus SybStatement::catalogStatistics(BaseInStringW&, BaseInStringW&, BaseInStringW&, uint16_t)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // catalogRpc checks this too, but the option below is sent before it gets there and needs a
    // free connection itself.
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    // ANSINULL off for the procedure's comparisons; the end of the call
    // (catalogCallEnded) turns it on again on every path.
    if (sybConnection()->runSessionQuery(session(), "set ANSINULL off", 1, nullptr) != VO_OK)
        return VO_FAIL;
    // Set only once the option has really been changed, and before the call that may fail, so the
    // end of the call restores exactly what was done.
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
    // Cleared before the work, so the option is sent once for each call even if the query fails or
    // this runs again.
    catalogAnsiNullOff = false;
    // What is left of the procedure's reply goes first: the wire must be
    // free for the option.
    discardReply();
    return sybConnection()->runSessionQuery(session(), "set ANSINULL on", 1, nullptr);
}

VoStatus SybStatement::catalogSpecialColumns(uint16_t identifierType, BaseInStringW&, BaseInStringW&,
                                             BaseInStringW&, uint16_t, uint16_t nullable, uint16_t* flag)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // Answered through the flag alone: no command is queued and no database switch takes place.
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
    // The loop stops at the semicolon, so "myproc;1" is sent as "myproc". The copy is cut at 511
    // units, and a null name gives an empty one.
    while (p != nullptr && p[n] != 0 && p[n] != u';' && n < 511)
        ++n;
    if (name.append(p != nullptr ? p : u"", static_cast<uint32_t>(n)) != VO_OK)
        return VO_FAIL;
    RpcArg args[3] = {{u"@sp_name", name.terminated()}, {u"@sp_owner", rs->names[1]}, {u"@sp_qualifier", rs->names[0]}};
    return catalogRpc(this, rs->names[0], u"sp_stored_procedures", args, 3);
}

VoStatus SybStatement::catalogProcedureColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    BaseCatalogResult* rs = baseCatalogResult(this);
    // The arguments are packed from the front and count grows with them, so two to four are sent
    // and the unset rest of the array is never read. A null procedure or column name is left out
    // altogether, while owner and qualifier are sent even without a value.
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
    // The result object is tested here, before its first use in the loop.
    if (rs == nullptr || table == nullptr || count == 0)
        return VO_FAIL;
    char16_t message[256];
    for (uint32_t u = 0; u < count; ++u) {
        const SybTypeInfoRow& e = table[u];
        // A data type of 0 selects the whole table. A type that matches nothing gives a successful
        // call without rows.
        if (dataType != 0 && e.sqlType != dataType)
            continue;
        auto* row = new (std::nothrow) BaseCatalogRow;
        if (row == nullptr) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
        // From here on st carries the first failure. The later text columns are skipped after one,
        // while the numbers are still set, which does no harm as the row is then deleted.
        VoStatus st = row->setText(1, e.typeName);
        row->setNumber(2, e.sqlType);
        row->setNumber(3, static_cast<int32_t>(e.columnSize));
        if (st == VO_OK && e.literalPrefix != nullptr)
            st = row->setText(4, e.literalPrefix);
        if (st == VO_OK && e.literalSuffix != nullptr)
            st = row->setText(5, e.literalSuffix);
        // The table holds a message number here and not a text; 0 means none, and the column is
        // then left unset. The same holds for the local type name below.
        if (st == VO_OK && e.createParams != 0) {
            baseDriverMessage(connection, e.createParams, message, 256);
            st = row->setText(6, message);
        }
        row->setNumber(7, e.nullable);
        // The four yes-or-no columns come from single bits of flags. A value of 5, for example,
        // sets columns 8 and 10 to 1 and columns 11 and 12 to 0.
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
        // The row is not in the result yet, so it has to be deleted here. Rows added in earlier
        // rounds stay with the result.
        if (st != VO_OK) {
            delete row;
            return VO_FAIL;
        }
        if (rs->append(row) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}
