// Privileges granted on tables, views and procedures (tds_grants).
#include "testserver/catalogue/Catalogue.h"

#include <sqlite3.h>

namespace ts {

bool actionGranted(sqlite3* db, const std::string& object, int uid, const std::string& action)
{
    // (Asked for each table a statement of another user names: a kept query.)
    // The user's own grant or public's (uid 0), each one look-up of the key:
    // a list of the two (uid IN ...) would build a temporary table at every
    // call, and with it take the storage engine's process-wide page-cache
    // lock that every session's statement meets.
    sqlite3_stmt* q = keptQuery(db, "SELECT EXISTS (SELECT 1 FROM tds_grants WHERE object = ?1 AND uid = ?2"
                                    " AND action = ?3) OR EXISTS (SELECT 1 FROM tds_grants WHERE object = ?1"
                                    " AND uid = 0 AND action = ?3)");
    if (q == nullptr) return false;
    sqlite3_bind_text(q, 1, object.data(), static_cast<int>(object.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 2, uid);
    sqlite3_bind_text(q, 3, action.data(), static_cast<int>(action.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) != 0;
    finishQuery(db, q);
    return found;
}

void setGrant(sqlite3* db, const std::string& object, int uid, const std::string& action, int grantor, bool on)
{
    sqlite3_stmt* q = nullptr;
    const char* sql = on ? "INSERT OR REPLACE INTO tds_grants VALUES (?1, ?2, ?3, ?4)"
                         : "DELETE FROM tds_grants WHERE object = ?1 AND uid = ?2 AND action = ?3";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, object.data(), static_cast<int>(object.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(q, 2, uid);
        sqlite3_bind_text(q, 3, action.data(), static_cast<int>(action.size()), SQLITE_TRANSIENT);
        if (on) sqlite3_bind_int(q, 4, grantor);
        sqlite3_step(q);
    }
    sqlite3_finalize(q);
}

std::vector<GrantRow> grantsOn(sqlite3* db, const std::string& object)
{
    std::vector<GrantRow> rows;
    sqlite3_stmt* q = nullptr;
    const char* sql = "SELECT uid, action, grantor FROM tds_grants WHERE object = ?1 ORDER BY uid, action";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, object.data(), static_cast<int>(object.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int(q, 0), reinterpret_cast<const char*>(sqlite3_column_text(q, 1)),
                            sqlite3_column_int(q, 2)});
    }
    sqlite3_finalize(q);
    return rows;
}

} // namespace ts
