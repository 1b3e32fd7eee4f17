// The close of a read-only cursor read forward to its end (its last fetch
// answer shorter than the rows asked) is kept back and goes with the
// session's next request: at the front of the next cursor declaration, or
// alone just before any other request (another statement's, a commit). A
// cursor closed before its rows ended is closed at once. Against the
// project's test server through the driver's exports, the server's log
// showing when each close arrived and the rows what the application sees.
#include "tests/support/LoggedServerSuite.h"
#include "tests/support/ServerLog.h"
#include "tests/support/TdsProxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

class SybCursorClose : public LoggedServerSuite {
protected:
    static void SetUpTestSuite()
    {
        startLoggedServer("wdase-curclose");
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(loggedString())) << h.error();
        SQLHSTMT s = h.newStatement();
        for (const char* text : {"create table keyed (id int not null, name varchar(20) not null)",
                                 "insert into keyed values (1, 'one')\ninsert into keyed values (2, 'two')\n"
                                 "insert into keyed values (3, 'three')",
                                 "create table other (n int not null)"})
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, text))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        h.close();
    }
    static void TearDownTestSuite() { stopLoggedServer(); }
    static std::string appString(const std::string& app) { return loggedString(";APP=" + app); }
    // Connects h as app through proxy, started in front of the server (it
    // counts the requests).
    static void connectThrough(TdsProxy& proxy, OdbcHandles& h, const std::string& app)
    {
        ASSERT_TRUE(proxy.start(loggedPort()));
        ASSERT_TRUE(h.driverConnect("NetworkAddress=127.0.0.1," + std::to_string(proxy.port()) + ";UID=sa;PWD=;APP=" +
                                    app))
            << h.error();
    }
    static void timeout(SQLHSTMT s, intptr_t seconds)
    {
        SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }
    // The session's commands so far, each shortened to its first word (a
    // CURCLOSE, a CURDECLARE ...) or, for language text, the text itself.
    static std::string commands(const std::string& app)
    {
        std::string out;
        for (const std::string& line : sessionCommandLines(logPath(), app)) {
            const std::string word = line.substr(0, line.find(' '));
            if (word == "CURCLOSE" || word == "CURDECLARE" || word == "CURFETCH")
                out += word + " ";
            else if (word == "LANGUAGE" || line.find("insert") != std::string::npos ||
                     line.find("commit") != std::string::npos)
                out += "[" + line + "] ";
        }
        return out;
    }
    // Executes text on s, fetches up to want rows and answers their names.
    static std::string read(SQLHSTMT s, const std::string& text, int want)
    {
        std::string out;
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, text)))
            return "execute failed: " + messages(s);
        for (int k = 0; k < want; ++k) {
            char name[32] = {};
            SQLLEN length = 0;
            if (SQLFetch(s) != SQL_SUCCESS)
                break;
            SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length);
            out += std::string(name) + " ";
        }
        return out;
    }
};

// Whether a closed cursor's close has reached the server yet, and what the
// next request looks like on the wire: a table of cases, each on a session
// of its own.
TEST_F(SybCursorClose, AnEndedCursorsCloseTravelsWithTheNextRequest)
{
    struct Case {
        const char* app;
        const char* query;
        int fetch;             // rows the application fetches before its close
        const char* rows;      // the names it reads
        bool deferred;         // no CURCLOSE at the server right after the close
        const char* next;      // what the application does next
        const char* more = ""; // more of the connection string
    };
    const Case cases[] = {
        // One row of a key: the answer (one row of the 50 asked) ended it.
        {"ccnext", "select id, name from keyed where id = 2", 1, "two ", true, "select again"},
        {"ccother", "select id, name from keyed where id = 3", 1, "three ", true, "other statement"},
        {"cccommit", "select id, name from keyed where id = 1", 1, "one ", true, "commit"},
        // All three rows fetched, and rows left unread in an ended answer.
        {"ccall", "select id, name from keyed order by id", 3, "one two three ", true, "select again"},
        {"ccpart", "select id, name from keyed order by id", 1, "one ", true, "other statement"},
        // No row fetched: the rows the first fetch (sent with the open)
        // brought ended the cursor, or (two rows a fetch) did not, and the
        // close goes now.
        {"ccnone", "select id, name from keyed order by id", 0, "", true, "select again"},
        {"ccnone2", "select id, name from keyed order by id", 0, "", false, "select again", ";ArraySize=2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.app);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(appString(k.app) + k.more)) << h.error();
        const bool transaction = std::string(k.next) == "commit";
        if (transaction) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
        }
        SQLHSTMT s = h.newStatement();
        const std::string rows = read(s, k.query, k.fetch);
        EXPECT_EQ(rows, k.rows);
        ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << messages(s);
        const std::string closed = commands(k.app);
        EXPECT_EQ(closed.find("CURCLOSE") == std::string::npos, k.deferred) << closed;

        const std::string next = k.next;
        if (next == "select again") {
            EXPECT_EQ(read(s, "select id, name from keyed where id = 1", 2), "one ");
            EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
            // The first cursor's close arrived once, before the second
            // cursor's declaration.
            const std::string all = commands(k.app);
            const std::size_t close = all.find("CURCLOSE");
            ASSERT_NE(close, std::string::npos) << all;
            EXPECT_EQ(all.find("CURCLOSE", close + 1), std::string::npos) << all;
            EXPECT_LT(close, all.rfind("CURDECLARE")) << all;
            // The second cursor's one-row answer goes with its open; its
            // SQL_NO_DATA takes one fetch more, which finds the end (an
            // answer shorter than the count asked does not end the rows:
            // the count may already be a later request's, grown).
            std::size_t fetches = 0;
            for (std::size_t at = all.find("CURFETCH", all.rfind("CURDECLARE")); at != std::string::npos;
                 at = all.find("CURFETCH", at + 1))
                ++fetches;
            EXPECT_EQ(fetches, 2u) << all;
        } else {
            SQLHSTMT t = h.newStatement();
            if (next == "other statement") {
                ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(t, "insert into other values (7)"))) << messages(t);
                SQLLEN count = 0;
                EXPECT_EQ(SQLRowCount(t, &count), SQL_SUCCESS);
                EXPECT_EQ(count, 1);
            } else {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT)));
            }
            const std::string all = commands(k.app);
            // The close went before the other request, alone.
            const std::size_t close = all.find("CURCLOSE");
            ASSERT_NE(close, std::string::npos) << all;
            EXPECT_NE(all.find('[', close), std::string::npos) << all;
            // The first statement runs again on the session as before.
            EXPECT_EQ(read(s, "select id, name from keyed where id = 2", 1), "two ");
            EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
        }
        h.close();
    }
}

} // namespace

namespace {

// Reads every row of a bound two-column result (an int and a text) as
// "id:text " items.
std::string readBound(SQLHSTMT s)
{
    std::string out;
    SQLINTEGER id = 0;
    char text[64] = {};
    SQLLEN idLength = 0, textLength = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength);
    SQLBindCol(s, 2, SQL_C_CHAR, text, sizeof text, &textLength);
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS)
        out += std::to_string(id) + ":" + text + " ";
    if (rc != SQL_NO_DATA)
        out += "fetch " + std::to_string(rc);
    SQLCloseCursor(s);
    SQLFreeStmt(s, SQL_UNBIND);
    return out;
}

// A cursor whose statement's last cursor had no long columns sends its
// first fetch with its open: the fetch by the cursor's name follows the
// open in the server's log. Whatever another statement sends between the
// execute and the first fetch, the rows are the same; a result that brings
// long values after all is opened again and read a row at a time.
TEST_F(SybCursorClose, TheFirstFetchGoesWithTheOpenAndItsRowsWaitForTheApplication)
{
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(appString("ccfirst"))) << h.error();
    SQLHSTMT s = h.newStatement();
    SQLHSTMT t = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(t, "create table longs (id int not null, v text null)")));
    ASSERT_TRUE(SQL_SUCCEEDED(
        OdbcHandles::execDirect(t, "insert into longs values (1, 'first')\ninsert into longs values (2, 'second')")));
    struct Step {
        const char* query;
        const char* between; // another statement's text before the first fetch
        const char* rows;
    };
    const Step steps[] = {
        {"select id, name from keyed where id = 1", nullptr, "1:one "},
        {"select id, name from keyed order by id", "insert into other values (8)", "1:one 2:two 3:three "},
        {"select id, name from keyed where id = 99", "insert into other values (9)", ""},
        {"select id, v from longs order by id", "select count(*) from other", "1:first 2:second "},
        {"select id, name from keyed where id = 3", nullptr, "3:three "},
        {"select id, name from keyed where id = 2", "select count(*) from other", "2:two "},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.query);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, k.query))) << messages(s);
        if (k.between != nullptr) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(t, k.between))) << messages(t);
            while (SQLFetch(t) == SQL_SUCCESS) {
            }
            SQLCloseCursor(t);
        }
        EXPECT_EQ(readBound(s), k.rows);
    }
    // After the first cursor, each plain cursor's fetch went by its name
    // right after its open; the long one's too, then it was opened again.
    // (Every session of the connection: each line of the log is "SPID text".)
    std::vector<std::string> opens;
    std::istringstream log(readWholeFile(logPath()));
    std::set<std::string> spids;
    std::map<std::string, bool> afterOpen;
    for (std::string line; std::getline(log, line);) {
        const std::string spid = line.substr(0, line.find(' '));
        const std::string rest = line.substr(spid.size() + 1);
        if (rest.rfind("LOGIN ", 0) == 0 && rest.find("app=ccfirst ") != std::string::npos)
            spids.insert(spid);
        if (spids.count(spid) == 0)
            continue;
        if (afterOpen[spid])
            opens.push_back(rest.substr(0, rest.find(' ', 9)));
        afterOpen[spid] = rest.rfind("CUROPEN", 0) == 0;
    }
    std::string seen;
    for (const std::string& o : opens)
        seen += o + "; ";
    EXPECT_GE(opens.size(), 7u) << seen;
    std::size_t byName = 0;
    for (const std::string& o : opens)
        byName += o.rfind("CURFETCH name=", 0) == 0 ? 1 : 0;
    EXPECT_GE(byName, 5u) << seen;
    h.close();
}

// A prepared SELECT's read-only cursor is declared on the statement's
// dynamic statement at each execution, so that the text is sent once (with
// the prepare) whatever the parameters; a NULL, a statement prepared again
// and an updatable cursor (declared on the text) all read the rows a fresh
// statement reads.
TEST_F(SybCursorClose, APreparedSelectsCursorIsDeclaredOnItsDynamicStatement)
{
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(appString("ccdyn"))) << h.error();
    SQLHSTMT s = h.newStatement();
    auto prepare = [&](const char* text) {
        ASSERT_EQ(OdbcHandles::prepare(s, text), SQL_SUCCESS) << messages(s);
    };
    SQLINTEGER key = 0;
    SQLLEN keyLength = 0;
    auto bindNumber = [&] {
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength);
    };
    auto run = [&](SQLINTEGER k) {
        key = k;
        keyLength = 0;
        if (!SQL_SUCCEEDED(SQLExecute(s)))
            return "execute failed: " + messages(s);
        return readBound(s);
    };
    prepare("select id, name from keyed where id = ?");
    bindNumber();
    EXPECT_EQ(run(1), "1:one ");
    EXPECT_EQ(run(3), "3:three ");
    EXPECT_EQ(run(99), "");
    keyLength = SQL_NULL_DATA;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << messages(s);
    EXPECT_EQ(readBound(s), "");
    EXPECT_EQ(run(2), "2:two ");
    // Another text on the same handle: its own dynamic statement.
    prepare("select id, name from keyed where id > ? order by id");
    bindNumber();
    EXPECT_EQ(run(1), "2:two 3:three ");
    EXPECT_EQ(run(2), "3:three ");
    // An updatable cursor is declared on the text.
    SQLSetStmtAttrW(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    prepare("select id, name from keyed where id = ?");
    bindNumber();
    EXPECT_EQ(run(3), "3:three ");
    h.close();
    int prepares = 0, onDynamic = 0, onText = 0;
    std::string seen;
    for (const std::string& line : sessionCommandLines(logPath(), "ccdyn")) {
        if (line.rfind("DYNAMIC PREPARE", 0) == 0)
            ++prepares;
        if (line.rfind("CURDECLARE", 0) != 0)
            continue;
        seen += line + "\n";
        const bool text = line.find("select") != std::string::npos;
        onText += text ? 1 : 0;
        onDynamic += !text && line.find("options=0x09") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(prepares, 3) << seen;
    EXPECT_EQ(onDynamic, 7) << seen;
    EXPECT_EQ(onText, 1) << seen;
}

} // namespace

namespace {

// A statement made for each query (as most scripts do): its first cursor
// sends its first fetch with its open when its columns are expected plain,
// so a one-row query takes one request; a first cursor whose columns turn
// out long is opened again and read a row at a time, every value whole.
// The requests are counted by a proxy between the driver and the server.
TEST_F(SybCursorClose, AStatementForEachQueryTakesOneRequestForARowOfPlainColumns)
{
    TdsProxy proxy;
    OdbcHandles h;
    ASSERT_NO_FATAL_FAILURE(connectThrough(proxy, h, "ccnew"));
    // Three rows of 100 KB texts and images, in many packets each.
    auto longValue = [](int id, bool image) {
        std::string v(100000, static_cast<char>(image ? id : 'a' + id));
        for (std::size_t i = 0; i < v.size(); i += 997)
            v[i] = static_cast<char>(image ? i : '0' + i % 10);
        return v;
    };
    {
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(
            OdbcHandles::execDirect(s, "create table bigs (id int not null, t text null, b image null)")));
        ASSERT_EQ(OdbcHandles::prepare(s, "insert into bigs values (?, ?, ?)"), SQL_SUCCESS) << messages(s);
        for (int id = 1; id <= 3; ++id) {
            std::string text = longValue(id, false), bytes = longValue(id, true);
            SQLINTEGER key = id;
            SQLLEN keyLength = 0, textLength = SQLLEN(text.size()), bytesLength = SQLLEN(bytes.size());
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength);
            SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0, text.data(), 0,
                             &textLength);
            SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, bytes.size(), 0,
                             bytes.data(), 0, &bytesLength);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << messages(s);
        }
        SQLFreeStmt(s, SQL_RESET_PARAMS);
    }
    // Reads a long column of the current row in pieces of 7,000 bytes.
    auto pieces = [](SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT type) {
        std::string value;
        char piece[7001];
        SQLLEN length = 0;
        SQLRETURN rc;
        // A character piece ends with its terminating null.
        const SQLLEN size = type == SQL_C_CHAR ? 7001 : 7000;
        while ((rc = SQLGetData(s, column, type, piece, size, &length)) == SQL_SUCCESS_WITH_INFO ||
               rc == SQL_SUCCESS) {
            value.append(piece, length == SQL_NO_TOTAL || length >= size ? 7000 : length);
            if (rc == SQL_SUCCESS)
                break;
        }
        return value;
    };
    struct Query {
        const char* text;
        SQLULEN rowset;     // SQL_ATTR_ROW_ARRAY_SIZE
        const char* rows;   // "id:name " of a plain query; empty for the long one
        long requests;      // from the execution to the close, 0: not checked
    };
    const Query queries[] = {
        // The connection's first cursor, and new statements after it.
        {"select id, name from keyed where id = 2", 1, "2:two ", 1},
        {"select id, name from keyed where id = 3", 1, "3:three ", 1},
        {"select id, name from keyed order by id", 3, "1:one 2:two 3:three ", 0},
        // Long columns where plain ones were expected: opened again and read
        // a row at a time; then a plain text after it, and the long text
        // again (known long: one row a fetch from its declaration).
        {"select id, t, b from bigs order by id", 1, "", 0},
        {"select id, name from keyed where id = 2", 1, "2:two ", 1},
        {"select id, t, b from bigs order by id", 1, "", 0},
        // A text not seen yet goes by the connection's last cursor, which
        // had long columns: its fetch goes apart, once.
        {"select id, name from keyed where id = 1", 1, "1:one ", 2},
        {"select id, name from keyed where id + 0 = 3", 1, "3:three ", 1},
    };
    std::vector<long> counts;
    for (const Query& q : queries) {
        SCOPED_TRACE(q.text);
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &s), SQL_SUCCESS);
        if (q.rowset > 1)
            SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(q.rowset), 0);
        const long before = proxy.requests();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, q.text))) << messages(s);
        if (*q.rows != 0 && q.rowset == 1) {
            // One row, as a script's fetchone takes it, then the close.
            SQLINTEGER id = 0;
            char name[32] = {};
            SQLLEN idLength = 0, nameLength = 0;
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
            SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &idLength);
            SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
            EXPECT_EQ(std::to_string(id) + ":" + name + " ", q.rows);
            EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
        } else if (*q.rows != 0) {
            SQLINTEGER ids[3] = {};
            char names[3][32] = {};
            SQLLEN idLengths[3] = {}, nameLengths[3] = {};
            SQLULEN fetched = 0;
            SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
            SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths);
            SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths);
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
            std::string rows;
            for (SQLULEN i = 0; i < fetched; ++i)
                rows += std::to_string(ids[i]) + ":" + names[i] + " ";
            EXPECT_EQ(rows, q.rows);
            EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
            EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
        } else {
            for (int id = 1; id <= 3; ++id) {
                SCOPED_TRACE(id);
                ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
                SQLINTEGER got = 0;
                SQLLEN gotLength = 0;
                SQLGetData(s, 1, SQL_C_SLONG, &got, 0, &gotLength);
                EXPECT_EQ(got, id);
                EXPECT_TRUE(pieces(s, 2, SQL_C_CHAR) == longValue(id, false));
                EXPECT_TRUE(pieces(s, 3, SQL_C_BINARY) == longValue(id, true));
            }
            EXPECT_EQ(SQLFetch(s), SQL_NO_DATA) << messages(s);
            EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        counts.push_back(proxy.requests() - before);
        if (q.requests != 0) {
            EXPECT_EQ(counts.back(), q.requests);
        }
    }
    // The long text's second cursor sent no fetch to give up, nor rows
    // per fetch it would have to take back.
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_LT(counts[5] + 1, counts[3]);
    h.close();
    proxy.stop();
}

} // namespace

namespace {

// A cursor whose first fetch went with its open and brought no row reaches
// its end without a request of its own: executed directly or prepared, the
// execution is the one request up to SQL_NO_DATA, and the columns stay
// described before and after; beside another statement's unread streamed
// row the end is the same SQL_NO_DATA, never a refusal for the busy
// session. A cursor whose open brought one row gives it at once, beside the
// other statement's row too; its end takes a fetch of its own (a short
// answer does not end a cursor's rows: the count asked may already be a
// later request's, grown), refused there while the other reply holds the
// session.
TEST_F(SybCursorClose, ACursorWhoseRowsCameWithItsOpenEndsWithoutARequest)
{
    TdsProxy proxy;
    OdbcHandles h;
    ASSERT_NO_FATAL_FAILURE(connectThrough(proxy, h, "ccend"));
    auto described = [](SQLHSTMT s) {
        SQLSMALLINT columns = -1, nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLWCHAR name[32] = {};
        if (SQLNumResultCols(s, &columns) != SQL_SUCCESS ||
            SQLDescribeColW(s, 2, name, 32, &nameLength, &type, &size, &digits, &nullable) != SQL_SUCCESS)
            return "not described: " + messages(s);
        std::string narrow;
        for (SQLSMALLINT i = 0; i < nameLength && name[i] != 0; ++i)
            narrow += static_cast<char>(name[i]);
        return std::to_string(columns) + " " + narrow + " " + std::to_string(type);
    };
    const std::string columns = "2 name " + std::to_string(SQL_WVARCHAR);
    struct Case {
        bool prepared;
        bool beside; // another statement's streamed row unread before the fetches
        const char* text;
        const char* rows;
    };
    const Case cases[] = {
        {false, false, "select id, name from keyed where id = 99", ""},
        {false, false, "select id, name from keyed where id = 2", "2:two "},
        {true, false, "select id, name from keyed where id = 0", ""},
        {true, false, "select id, name from keyed where id = 3", "3:three "},
        {false, true, "select id, name from keyed where id = 98", ""},
        {false, true, "select id, name from keyed where id = 1", "1:one "},
        {true, true, "select id, name from keyed where id = 97", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + (k.prepared ? " prepared" : "") + (k.beside ? " beside" : ""));
        SQLHSTMT s = SQL_NULL_HSTMT, other = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &s), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &other), SQL_SUCCESS);
        if (k.prepared) {
            ASSERT_EQ(OdbcHandles::prepare(s, k.text), SQL_SUCCESS) << messages(s);
        }
        const long before = proxy.requests();
        ASSERT_TRUE(SQL_SUCCEEDED(k.prepared ? SQLExecute(s) : OdbcHandles::execDirect(s, k.text))) << messages(s);
        const long executed = proxy.requests();
        EXPECT_EQ(described(s), columns);
        if (k.beside) {
            // A batch streams its rows: its first is read, the rest waits.
            ASSERT_TRUE(SQL_SUCCEEDED(
                OdbcHandles::execDirect(other, "select id, name from keyed order by id select count(*) from other")))
                << messages(other);
            ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << messages(other);
        }
        SQLINTEGER id = 0;
        char name[32] = {};
        SQLLEN idLength = 0, nameLength = 0;
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength);
        SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
        std::string rows;
        SQLRETURN rc;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS)
            rows += std::to_string(id) + ":" + name + " ";
        if (k.beside && *k.rows != 0) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_NE(messages(s).find("Another statement of the connection holds results"), std::string::npos)
                << messages(s);
        } else {
            EXPECT_EQ(rc, SQL_NO_DATA) << messages(s);
        }
        EXPECT_EQ(rows, k.rows);
        EXPECT_EQ(described(s), columns);
        if (!k.beside) {
            EXPECT_EQ(executed - before, 1);
            EXPECT_EQ(proxy.requests() - executed, *k.rows == 0 ? 0 : 1);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, other);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    h.close();
    proxy.stop();
}

} // namespace

namespace {

// A close that a time-out cuts may leave the cursor on the server (the
// server had not run the close when the attention came): the statement's
// next cursor is declared under a new name and reads its rows, never "a
// cursor with the name ... already exists". Both the close a statement sends
// itself (its cursor not at its end) and the close kept back for the next
// request that another statement's request carries; a prepared statement's
// cursor is still declared on its dynamic statement under the new name. The
// server waits 1.5 s before each reply, the cut requests' time-out is 1 s.
TEST_F(SybCursorClose, ACursorWhoseCloseWasCutIsNeverMetByTheNextDeclaration)
{
    struct Case {
        const char* app;
        bool prepared;
        bool deferred; // the cursor ended: its close goes with another request
    };
    const Case cases[] = {
        {"cccutown", false, false},
        {"cccutownprep", true, false},
        {"cccutkept", false, true},
        {"cccutkeptprep", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.app);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(appString(k.app))) << h.error();
        SQLHSTMT s = h.newStatement();
        SQLHSTMT other = h.newStatement();
        auto delay = [&](int ms) {
            timeout(other, 0);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
                other, "exec sp_testserver 'fault', 'delay_ms', " + std::to_string(ms))))
                << messages(other);
            SQLFreeStmt(other, SQL_CLOSE);
        };
        // An ended cursor (one row of a key) has its close kept back; one
        // fetched on demand (a row limit: nothing read ahead) and not at
        // its end is closed at once.
        const std::string text =
            k.deferred ? "select id, name from keyed where id >= 3" : "select id, name from keyed where id >= 1";
        SQLINTEGER bound = 0;
        if (k.prepared) {
            ASSERT_EQ(OdbcHandles::prepare(s, text.substr(0, text.size() - 1) + "?"), SQL_SUCCESS) << messages(s);
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &bound, 0, nullptr);
        }
        if (!k.deferred)
            SQLSetStmtAttrW(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(100), 0);
        auto execute = [&](SQLINTEGER from) {
            bound = from;
            return k.prepared ? SQLExecute(s) : OdbcHandles::execDirect(s, text);
        };
        ASSERT_TRUE(SQL_SUCCEEDED(execute(k.deferred ? 3 : 1))) << messages(s);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
        delay(1500);
        if (k.deferred) {
            ASSERT_EQ(SQLFetch(s), SQL_NO_DATA) << messages(s);
            ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << messages(s);
            // The kept-back close goes before the other statement's
            // request, and the time-out cuts it there.
            timeout(other, 1);
            OdbcHandles::execDirect(other, "exec sp_testserver 'fault', 'delay_ms', 1500");
            SQLFreeStmt(other, SQL_CLOSE);
        } else {
            timeout(s, 1);
            // The results are gone all the same: the close answers a
            // warning that it was cut.
            EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS_WITH_INFO);
            EXPECT_NE(messages(s).find("]The query time-out ended the cursor's close"), std::string::npos)
                << messages(s);
            timeout(s, 0);
        }
        delay(0);
        // The old cursor may stand on the server: the next ones of the
        // statement read their rows all the same.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(SQL_SUCCEEDED(execute(k.deferred ? 3 : 1))) << i << " " << messages(s);
            EXPECT_EQ(readBound(s), k.deferred ? "3:three " : "1:one 2:two 3:three ") << i;
        }
        h.close();
        if (k.prepared) {
            // Every execution's cursor was declared on the dynamic
            // statement, the last ones under a new name.
            std::set<std::string> names;
            for (const std::string& line : sessionCommandLines(logPath(), k.app)) {
                if (line.rfind("CURDECLARE", 0) != 0)
                    continue;
                EXPECT_EQ(line.find("select"), std::string::npos) << line;
                names.insert(line.substr(0, line.find(' ', std::strlen("CURDECLARE "))));
            }
            EXPECT_EQ(names.size(), 2u);
        }
    }
}

} // namespace

namespace {

// A cursor whose close an attention cut may stand on the server: the
// session closes it (by its name, with deallocation) ahead of its next
// request, whichever statement makes it, and what the server answers to
// that close reaches no one. Three ways to leave one: the statement's own
// close cut before the server ran it; the same close cut after the server
// ran it (its answer lost: the later close answers "could not be found");
// the close kept back for the next request cut with another statement's
// request. The next request is another statement's: it answers its own
// results with no record, the server's log shows the old cursor's close
// ahead of it, and the cursor is gone from the server.
TEST_F(SybCursorClose, ACursorWhoseCloseWasCutIsClosedWithTheNextRequest)
{
    struct Case {
        const char* app;
        const char* fault; // delay_ms: the request waits; reply_delay_ms: it runs, then its reply waits
        bool deferred;     // the cursor ended: its close goes with another request
    };
    const Case cases[] = {
        {"orcutbefore", "delay_ms", false},
        {"orcutafter", "reply_delay_ms", false},
        {"orcutkept", "delay_ms", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.app);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(appString(k.app))) << h.error();
        SQLHSTMT s = h.newStatement();
        SQLHSTMT other = h.newStatement();
        const std::string fault = std::string("exec sp_testserver 'fault', '") + k.fault + "', ";
        if (!k.deferred)
            SQLSetStmtAttrW(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(100), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            s, k.deferred ? "select id, name from keyed where id >= 3" : "select id, name from keyed where id >= 1")))
            << messages(s);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
        std::string name;
        for (const std::string& line : sessionCommandLines(logPath(), k.app))
            if (line.rfind("CURDECLARE name=", 0) == 0)
                name = line.substr(16, line.find(' ', 16) - 16);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(other, fault + "1500"))) << messages(other);
        SQLFreeStmt(other, SQL_CLOSE);
        if (k.deferred) {
            ASSERT_EQ(SQLFetch(s), SQL_NO_DATA) << messages(s);
            ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << messages(s);
            timeout(other, 1);
            OdbcHandles::execDirect(other, "select count(*) from keyed");
            SQLFreeStmt(other, SQL_CLOSE);
            timeout(other, 0);
        } else {
            timeout(s, 1);
            EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS_WITH_INFO) << messages(s);
        }
        const std::size_t before = sessionCommandLines(logPath(), k.app).size();
        // The next request: the fault's end, another statement's.
        EXPECT_EQ(OdbcHandles::execDirect(other, fault + "0"), SQL_SUCCESS) << messages(other);
        EXPECT_EQ(messages(other), "");
        SQLFreeStmt(other, SQL_CLOSE);
        const std::vector<std::string> lines = sessionCommandLines(logPath(), k.app);
        // Ahead of it, the cut close's cursor is deallocated; where the cut
        // request was another statement's cursor open, that open's cursor
        // too (cut before the server ran it: it never was declared).
        ASSERT_EQ(lines.size(), before + (k.deferred ? 3 : 2));
        EXPECT_EQ(lines[before], "CURCLOSE name=" + name + " deallocate");
        if (k.deferred) {
            EXPECT_EQ(lines[before + 1].rfind("CURCLOSE name=", 0), 0u) << lines[before + 1];
            EXPECT_NE(lines[before + 1], lines[before]);
        }
        EXPECT_NE(lines.back().find("sp_testserver"), std::string::npos) << lines.back();
        // The server holds the cursor no longer.
        EXPECT_EQ(OdbcHandles::execDirect(other, "deallocate cursor " + name), SQL_ERROR);
        EXPECT_NE(messages(other).find("The cursor '" + name + "' could not be found"), std::string::npos)
            << messages(other);
        SQLFreeStmt(other, SQL_CLOSE);
        // And the statement reads a new cursor's rows.
        timeout(s, 0);
        EXPECT_EQ(read(s, "select id, name from keyed where id >= 2", 5), "two three ");
        h.close();
    }
}

} // namespace
