// Side catalogue of the server's tables: the declared type, length,
// precision, scale, nullability, identity and key status of every column,
// kept in the storage database beside the tables, and the list of
// databases. Also turns CREATE TABLE into the storage form.
#pragma once

#include "testserver/sql/DataTypes.h"
#include "testserver/sql/SqlText.h"

#include <sqlite3.h>
#include <string>
#include <vector>

namespace ts {

// A query of fixed text on a storage connection, prepared once for a
// session's connection and kept until its close (Storage.cpp); null when it
// does not prepare. finishQuery resets a kept one for its next use and
// finalizes any other.
sqlite3_stmt* keptQuery(sqlite3* db, const char* sql);
void finishQuery(sqlite3* db, sqlite3_stmt* st);

struct CatalogColumn {
    std::string name;
    DeclaredType type;
};

class Catalogue {
public:
    // Creates the catalogue tables and the standard databases once.
    static bool ensureSchema(sqlite3* db, std::string& error);
    // Columns of a table in declaration order; false when it is unknown.
    static bool lookup(sqlite3* db, const std::string& table, std::vector<CatalogColumn>& out);
    // The same columns as the thread keeps them, without a copy; null when
    // the table is unknown. Valid until the thread's next catalogue call.
    static const std::vector<CatalogColumn>* find(sqlite3* db, const std::string& table);
    static bool store(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols);
    // The column defaults as written (texts[i] for cols[i]; empty: none),
    // the text syscomments shows.
    static bool storeDefaults(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols,
                              const std::vector<std::string>& texts);
    // Adds columns after the table's others, numbered from firstNo.
    static bool append(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols, int firstNo);
    // The columns as the storage holds them now (lookup's own read).
    static bool lookupStored(sqlite3* db, const std::string& table, std::vector<CatalogColumn>& out);
    static void remove(sqlite3* db, const std::string& table);
    static bool databaseExists(sqlite3* db, const std::string& name);
    static bool addDatabase(sqlite3* db, const std::string& name);
};

// The user types (tds_usertypes) as every session resolves them: read
// from the storage when the catalogue is set up, changed by sp_addtype and
// sp_droptype.
void noteUserType(const std::string& name, const UserTypeInfo& info);
void forgetUserType(const std::string& name);

// While one lives on a thread, the rules bound to columns are not checked
// there: a bulk copy checks none, as the server's does not (it fills
// defaults only).
struct RuleChecksSuspended {
    RuleChecksSuspended();
    ~RuleChecksSuspended();
};

// A CREATE TABLE statement taken apart.
struct CreateTablePlan {
    std::string table;
    std::vector<CatalogColumn> columns;
    std::string storageDdl;             // CREATE TABLE for the storage engine
    std::vector<std::string> triggers;  // identity numbering
    std::vector<std::string> defaultTexts;  // per column: its default as written (empty: none)
    // PRIMARY KEY and UNIQUE constraints: their names as declared (empty:
    // the server names them), columns and whether clustered.
    struct KeyConstraint {
        bool primary = false;
        std::string name;
        std::vector<std::string> columns;
        bool clustered = false;
    };
    std::vector<KeyConstraint> keys;
    // Foreign keys declared with a name: the name and the referencing
    // columns (the others the server names itself).
    struct ForeignKey {
        std::string name;
        std::vector<std::string> columns;
    };
    std::vector<ForeignKey> foreignKeys;
};

// Why planCreateTable failed.
struct PlanError {
    enum Kind { Syntax, UnknownType } kind = Syntax;
    std::string near;  // token near the fault, or the type name
};

bool planCreateTable(const SqlStatement& st, const RewriteOptions& opt, CreateTablePlan& plan,
                     PlanError& err);

// The system tables as views (SystemTables.cpp): their DDL, run when the
// catalogue is set up, and their names as a list of SQL literals.
std::string systemTablesSchema();
std::string systemTableNameList();
// Whether the name is a system table or a catalogue object of the server's
// own, which every user may read.
bool publicCatalogObject(const std::string& name);
// The database user a login is: "sa" the owner (dbo, uid 1), any other
// login a user of its own name, added at its first login.
void mapLoginUser(sqlite3* db, const std::string& login, int& uid, std::string& user);
// Owners of tables and views: each belongs to the database user who made it
// (tds_owners; none recorded: the database owner, uid 1).
// The uid of a table's owner.
int tableOwner(sqlite3* db, const std::string& table);
// Whether the name is a table or view of a user (not a system table, nor a
// name the storage engine reads inside one: a common table expression, a
// table-valued function).
bool userObject(sqlite3* db, const std::string& name);
// The database a table or view was made in (master unless recorded), and
// the record of it for one just made.
std::string tableDatabase(sqlite3* db, const std::string& table);
void noteTableDatabase(sqlite3* db, const std::string& table, const std::string& database);
// Records the owner of a table just made.
void noteTableOwner(sqlite3* db, const std::string& table, int uid);
// Whether any table may belong to a user other than the database owner.
bool ownedTablesExist(sqlite3* db);
// Privileges granted on objects (tds_grants): an object's owner holds every
// privilege on it and the database owner passes every check; anyone else
// needs the action (SELECT, INSERT, UPDATE, DELETE, EXECUTE) granted to
// its uid or to public (uid 0).
bool actionGranted(sqlite3* db, const std::string& object, int uid, const std::string& action);
// Grants (on) or revokes (off) one action on an object for one uid.
void setGrant(sqlite3* db, const std::string& object, int uid, const std::string& action, int grantor, bool on);
struct GrantRow {
    int uid = 0;
    std::string action;
    int grantor = 1;
};
// The grants on an object, by grantee uid then action.
std::vector<GrantRow> grantsOn(sqlite3* db, const std::string& object);
// A database user's name by uid (empty when there is none).
std::string userNameOf(sqlite3* db, int uid);
// The uid of a database user by name; false when there is no such user.
bool userUid(sqlite3* db, const std::string& name, int& uid);
// Whether a name as written, with its owner part (empty: none), names the
// table for the session's user: an unqualified name names the user's own
// table or the database owner's, a qualified one the table of that owner.
bool ownerNamesTable(sqlite3* db, const std::string& owner, const std::string& table, int sessionUid);
// The name of the table's unique index on exactly these columns (in key
// order); empty when there is none.
std::string indexNameOf(sqlite3* db, const std::string& table, const std::vector<std::string>& columns);
// Records an index's name as declared and whether it is clustered, for the
// storage index that holds it.
void noteIndex(sqlite3* db, const std::string& table, const std::string& storageIndex, const std::string& name,
               bool clustered);
// After CREATE TABLE ran: names the storage indexes of the plan's key
// constraints, and keeps the names of its foreign keys.
void noteKeyIndexes(sqlite3* db, const CreateTablePlan& plan);

// The storage name of a table: a temporary table ("#name") belongs to the
// session that made it, so its storage name carries the session's id
// (a '@', which no name of the server's SQL holds, then the id); other
// names stay as they are. tableNameOf answers the name a client sees.
std::string storageTableName(const std::string& name, int spid);
std::string tableNameOf(const std::string& storage);
// Drops the temporary tables of a session (spid 0: of every session).
void dropTemporaryTables(sqlite3* db, int spid);
// The storage names of a session's temporary tables (spid 0: of every
// session), and the drop of one of them.
std::vector<std::string> temporaryTablesOf(sqlite3* db, int spid);
void dropTemporaryTable(sqlite3* db, const std::string& storage);

// The temporary tables a procedure's run makes (a stored procedure, or a
// prepared statement, which the server runs as a procedure of its own):
// taken before the body runs, dropNew() drops those of the session that
// were not there then. Only a body that names one can make one.
class TemporaryTablesOfRun {
public:
    TemporaryTablesOfRun(sqlite3* db, int spid, const std::string& body);
    void dropNew();

private:
    sqlite3* db_;
    int spid_;
    bool namesTemporary_;
    std::vector<std::string> before_;
};

// Quotes an identifier for the storage engine.
std::string storageName(const std::string& name);

} // namespace ts
