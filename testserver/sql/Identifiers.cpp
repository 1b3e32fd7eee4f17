// Names are case-sensitive, as under the server's default binary sort
// order: a table or column named in another case than it was created with
// is not found. The storage engine ignores the case of names, so each
// statement's names are checked against the names as created before it
// runs.
#include "testserver/sql/Commands.h"
#include "testserver/sql/CommandFamilies.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <atomic>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace ts {

namespace {

// Bumped by every statement that may change the tables or their columns;
// a session rebuilds its copy of the names when it moved.
std::atomic<uint64_t> g_schemaEpoch{1};

std::string folded(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names as created: tables by folded name with their spelling (tables
// that differ only in case cannot exist in the storage engine), and per
// table (by folded name) its columns, by folded name with their spellings.
struct NameSet {
    uint64_t epoch = 0;
    std::unordered_map<std::string, std::string> tables;
    std::unordered_map<std::string, std::unordered_map<std::string, std::unordered_set<std::string>>> columns;
};

void addColumns(sqlite3* db, const char* sql, const std::string* table, NameSet& n)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        if (table != nullptr) sqlite3_bind_text(st, 1, table->data(), static_cast<int>(table->size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int c = table != nullptr ? 0 : 1;
            const std::string owner = table != nullptr ? *table : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            n.columns[folded(owner)][folded(name)].insert(std::move(name));
        }
    }
    sqlite3_finalize(st);
}

void loadNames(sqlite3* db, NameSet& n)
{
    n.tables.clear();
    n.columns.clear();
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> views;
    const char* q = "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite%'";
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) == "view")
                views.push_back(name);
            n.tables.emplace(folded(name), std::move(name));
        }
    }
    sqlite3_finalize(st);
    addColumns(db, "SELECT table_name, col_name FROM tds_columns", nullptr, n);
    // A view's columns as the storage describes them (a view that no longer
    // compiles has none).
    for (const std::string& v : views) addColumns(db, "SELECT name FROM pragma_table_info(?1)", &v, n);
}

bool isNameToken(const std::vector<SqlToken>& tk, std::size_t k, bool quotedIdentifiers)
{
    const SqlToken& t = tk[k];
    if (t.kind == SqlToken::Bracketed || (t.kind == SqlToken::Quoted && quotedIdentifiers)) return true;
    if (t.kind != SqlToken::Word) return false;
    // Function names and type names in convert and cast are not checked,
    // nor aliases after AS.
    if (k + 1 < tk.size() && tk[k + 1].text == "(") return false;
    if (k > 0 && tk[k - 1].is("AS")) return false;
    // A qualifier ("a.id") may be an alias of either case.
    if (k + 1 < tk.size() && tk[k + 1].text == "." && !(k + 2 < tk.size() && tk[k + 2].text == ".")) return false;
    // An alias written after its expression ("select x ID", "from t T")
    // follows a value or a name that is not a keyword.
    if (k > 0) {
        const SqlToken& p = tk[k - 1];
        if (p.kind == SqlToken::String || p.kind == SqlToken::Number || p.text == ")") return false;
        if ((p.kind == SqlToken::Word || p.kind == SqlToken::Bracketed) && !isReservedWord(p.text)) return false;
    }
    return true;
}

} // namespace

bool isStorageOnlyKeyword(const SqlToken& t)
{
    // The storage engine's keywords, less the server's reserved words and
    // the words both grammars use alike (joins, escape, cast, collate).
    static const std::unordered_set<std::string> words = [] {
        static const char* const kShared[] = {"escape", "left", "right", "inner", "outer", "cross", "full", "cast",
                                              "collate", "except", "recursive", "current_date", "current_time",
                                              "current_timestamp"};
        std::unordered_set<std::string> out;
        for (int i = 0, n = sqlite3_keyword_count(); i < n; i++) {
            const char* z = nullptr;
            int len = 0;
            if (sqlite3_keyword_name(i, &z, &len) != SQLITE_OK) continue;
            std::string w = folded(std::string_view(z, static_cast<std::size_t>(len)));
            if (isReservedWord(w)) continue;
            bool shared = false;
            for (const char* s : kShared) shared = shared || w == s;
            if (!shared) out.insert(w);
        }
        return out;
    }();
    if (t.kind != SqlToken::Word || t.text.size() > 20) return false;
    return words.count(folded(t.text)) != 0;
}

sqlite3* catalogueReader(SessionState& s)
{
    struct Reader {
        sqlite3* db = nullptr;
        std::string path;
        ~Reader() { close(); }
        void close()
        {
            if (db != nullptr) releaseStatements(db);
            sqlite3_close(db);
            db = nullptr;
        }
    };
    thread_local Reader reader;
    if (reader.path != s.server.storagePath) {
        reader.close();
        reader.path = s.server.storagePath;
    }
    if (reader.db == nullptr) {
        if (sqlite3_open_v2(s.server.storagePath.c_str(), &reader.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(reader.db);
            reader.db = nullptr;
        } else {
            keepStatementsOf(reader.db);  // its catalogue queries, released at its close
        }
    }
    return reader.db;
}

// (Release and acquire: a session that reads the new epoch also finds the
// committed change that moved it.)
void schemaChanged() { g_schemaEpoch.fetch_add(1, std::memory_order_release); }

uint64_t schemaEpoch() { return g_schemaEpoch.load(std::memory_order_acquire); }

bool checkIdentifierCase(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    // The names are read on a connection of their own, outside the
    // session's transaction, so the check takes no snapshot or lock for it
    // (a name the session's open transaction created is just not checked).
    thread_local NameSet names;
    thread_local std::string namesPath;
    sqlite3* db = catalogueReader(cx.s);
    if (!db) return true;
    if (namesPath != cx.s.server.storagePath) {
        names = NameSet();
        namesPath = cx.s.server.storagePath;
    }
    uint64_t epoch = g_schemaEpoch.load(std::memory_order_relaxed);
    if (names.epoch != epoch) {
        loadNames(db, names);
        names.epoch = epoch;
    }
    const std::vector<SqlToken>& tk = st.tokens;
    bool quoted = cx.s.opt.quotedIdentifiers;
    auto refuse = [&](int number, const std::string& name) {
        cx.message(number, {name});
        failure = StmtOutcome();
        failure.status = DONE_ERROR;
        return false;
    };
    // The tables the statement names, as spelled when created: a column is
    // matched against theirs alone.
    std::vector<const std::unordered_map<std::string, std::unordered_set<std::string>>*> named;
    std::string key;
    for (std::size_t k = 0; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (t.kind != SqlToken::Word && t.kind != SqlToken::Bracketed && !(t.kind == SqlToken::Quoted && quoted))
            continue;
        const std::string name = identifierText(t);
        key = folded(name[0] == '#' ? storageTableName(name, cx.s.spid) : name);
        auto found = names.tables.find(key);
        if (found == names.tables.end()) continue;
        if (k > 0 && isNameToken(tk, k, quoted) && found->second != name && name[0] != '#')
            return refuse(MSG_NO_OBJECT, name);
        auto c = names.columns.find(key);
        if (c != names.columns.end()) named.push_back(&c->second);
    }
    for (std::size_t k = 1; k < tk.size() && !named.empty(); k++) {
        if (!isNameToken(tk, k, quoted)) continue;
        std::string name = identifierText(tk[k]);
        if (name.empty() || name[0] == '@' || name[0] == '#') continue;
        key = folded(name);
        if (names.tables.count(key) != 0) continue;
        bool known = false, spelled = false;
        for (const auto* columns : named) {
            auto c = columns->find(key);
            if (c == columns->end()) continue;
            known = true;
            spelled = spelled || c->second.count(name) != 0;
        }
        if (known && !spelled) return refuse(MSG_BAD_COLUMN, name);
    }
    return true;
}

namespace {

// Whether a string at token k stands where the statement wants a name.
bool nameWanted(const std::vector<SqlToken>& tk, std::size_t k, std::size_t listOpen)
{
    const SqlToken& p = tk[k - 1];
    if (p.is("FROM") || p.is("JOIN") || p.is("INTO") || p.is("UPDATE") || p.is("TABLE") || p.is("TRUNCATE"))
        return true;
    if (k == 1 && (p.is("INSERT") || p.is("DELETE"))) return true;
    // A column UPDATE sets: "set name =" or ", name =" at the top level.
    if (tk[0].is("UPDATE") && k + 1 < tk.size() && tk[k + 1].text == "=" && (p.is("SET") || p.text == ",")) {
        int depth = 0;
        for (std::size_t j = 0; j < k; j++) depth += tk[j].text == "(" ? 1 : tk[j].text == ")" ? -1 : 0;
        if (depth == 0) return true;
    }
    // A column of CREATE TABLE or of an insert's column list: first in the
    // list's parentheses or after one of its commas.
    if (listOpen == 0 || (p.text != "(" && p.text != ",")) return false;
    int depth = 0;
    for (std::size_t j = listOpen; j < k; j++) {
        if (tk[j].text == "(") depth++;
        else if (tk[j].text == ")" && --depth == 0) return false;
    }
    return depth == 1;
}

} // namespace

bool stringNameRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // The "(" of the statement's list of columns, if it has one: after the
    // table's name in CREATE TABLE and INSERT [INTO] name.
    std::size_t listOpen = 0;
    std::size_t name = 0;
    if (tk.size() > 3 && tk[0].is("CREATE") && tk[1].is("TABLE")) name = 2;
    else if (tk.size() > 2 && tk[0].is("INSERT")) name = tk[1].is("INTO") ? 2 : 1;
    if (name != 0) {
        std::size_t k = name + 1;
        while (k + 1 < tk.size() && tk[k].text == ".") k += 2;  // db.owner.name
        if (k < tk.size() && tk[k].text == "(") listOpen = k;
    }
    for (std::size_t k = 1; k < tk.size(); k++) {
        if (tk[k].kind != SqlToken::String || !nameWanted(tk, k, listOpen)) continue;
        failure = syntaxError(cx, unquoteString(tk[k]));
        return true;
    }
    return false;
}

} // namespace ts
