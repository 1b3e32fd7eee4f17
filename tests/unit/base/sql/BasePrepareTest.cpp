// Prepare, positioned statements, describing and binding, through the
// exported functions with a fake driver statement that records what its
// prepare hook receives and describes a scripted result.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "base/sql/BaseSqlText.h"
#include "base/basedesc.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// One scripted result column, copied field by field into an IRD record by describe(). A null name
// or baseName leaves that name unset, which is how the tests make unnamed columns.
struct Column {
    int16_t type;
    SQLLEN length;
    int16_t precision;
    int16_t scale;
    const char16_t* name;
    const char16_t* baseName;
    int32_t key;
    int16_t searchable;
    uint16_t flags;
};

// Stands in for a driver's statement. Its prepare hooks record the text the framework hands over,
// and describe() fills the IRD from columns, either during the prepare or when the framework asks
// through describeResult().
class DescribingStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;

    VoStatus driverPrepareW(BaseSqlStringW& text) override
    {
        // Recorded before the asynchronous branch, so a prepare that is resumed once leaves two
        // entries, one for each call of the hook.
        prepared.emplace_back(text.text() != nullptr ? text.text() : u"", text.length());
        if (asyncPrepares > 0) {
            --asyncPrepares;
            // Returning VO_OK with FLAG_ASYNC set is how the hook says it is still running. The
            // call that finishes has to clear the flag again, or the statement would go on looking
            // busy.
            flags |= FLAG_ASYNC;
            return VO_OK;
        }
        flags &= ~FLAG_ASYNC;
        if (describeAtPrepare)
            return describe();
        return VO_OK;
    }
    VoStatus driverPrepare(const char* text, int32_t length) override
    {
        // The length has to be a real byte count here; a negative value such as SQL_NTS would
        // become a huge size in the cast.
        narrowPrepared.assign(text != nullptr ? text : "", static_cast<std::size_t>(length));
        return VO_OK;
    }
    VoStatus describeResult() override
    {
        // Counts only descriptions asked for on demand. The prepare hook calls describe() directly
        // and leaves this number alone.
        ++describes;
        return describe();
    }
    VoStatus describe()
    {
        // The records must exist before the loop looks them up. Column i of the vector goes to
        // record i + 1, since column numbers start at 1.
        if (ird->resizeToRecord(static_cast<int32_t>(columns.size())) != VO_OK)
            return VO_FAIL;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            auto* r = dynamic_cast<BaseIRDRecord*>(ird->record(static_cast<int32_t>(i + 1)));
            r->conciseType = c.type;
            r->length = c.length;
            r->octetLength = c.length;
            r->precision = c.precision;
            r->scale = c.scale;
            r->flags = c.flags;
            r->nullable = SQL_NULLABLE;
            if (c.name != nullptr)
                r->setName(c.name);
            if (c.baseName != nullptr)
                r->setBaseColumnName(c.baseName);
            r->keyColumn = c.key;
            r->searchable = c.searchable;
        }
        resultColumnCount = static_cast<uint16_t>(columns.size());
        // Marks the IRD as filled, together with the column count. This is what lets later calls
        // use the description without asking for it again.
        flags |= FLAG_DESCRIBED;
        return VO_OK;
    }

    std::vector<Column> columns;
    std::vector<std::u16string> prepared;
    std::string narrowPrepared;
    int describes = 0;
    // Number of coming prepare calls that answer "still executing"; each such call takes one off.
    int asyncPrepares = 0;
    bool describeAtPrepare = false;
};

// Makes every statement of the connection a DescribingStatement, which the casts in the fixture
// rely on.
class DescribingConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    BaseStatement* allocStatement() override { return new DescribingStatement(this); }
    // Every clause is written back as its content.
    VoStatus convertEscapeW(VoReplaceStringW* editor, uint32_t n, uint16_t, uint16_t) override
    {
        // Keeping all n units makes the hook neutral, so the driver text shows only what the
        // framework itself removed, such as the braces and the call keyword.
        return editor->keep(n);
    }
};

BaseConnection* describingFactory(BaseEnv* env)
{
    return new DescribingConnection(env);
}

// Passes a UTF-16 literal to the API, whose input arguments are not const. It relies on SQLWCHAR
// being 16 bits wide. Never use the result as an output buffer: writing to a literal is undefined.
SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

// The first two columns are marked as keys and kX is not, so a positioned statement over all three
// should search by id and name only.
const Column kId{SQL_INTEGER, 4, 10, 0, u"id", nullptr, 1, SQL_PRED_BASIC, 0};
const Column kName{SQL_VARCHAR, 20, 20, 0, u"name", nullptr, 1, SQL_PRED_CHAR, 0};
const Column kX{SQL_INTEGER, 4, 10, 0, u"x", nullptr, 0, SQL_PRED_BASIC, 0};

// Connects through the exported functions with the factory above in place, so that each test has a
// live connection whose workaround bits it can switch. Tests create their statements with
// newStatement() or cursor() and leave them to be freed with the connection.
class Prepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        // Installed before the connect, which is when the driver's own connection is needed.
        baseSetConnectionFactory(describingFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLConnectW(dbc, w(u"dsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        // The application's handle is a stub; the driver's connection hangs behind it once
        // connected. The tests change flags on that one, not on the stub.
        connection = static_cast<BaseStubConnection*>(dbc)->currentConnection;
    }
    void TearDown() override
    {
        // The connection goes before its environment. The factory is global state, so it is reset
        // last to keep later tests from getting this fake.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    DescribingStatement* newStatement()
    {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<DescribingStatement*>(h);
    }
    // A cursor c1 over SELECT ... FOR UPDATE with the given columns.
    DescribingStatement* cursor(std::vector<Column> columns, const char16_t* text = u"SELECT * FROM t FOR UPDATE")
    {
        // The name and the columns are set before the prepare. The cursor is never executed: being
        // prepared, named and FOR UPDATE is enough for another statement to be positioned on it.
        DescribingStatement* c = newStatement();
        c->columns = std::move(columns);
        EXPECT_EQ(SQLSetCursorNameW(c, w(u"c1"), SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(SQLPrepareW(c, w(text), SQL_NTS), SQL_SUCCESS);
        return c;
    }
    static std::u16string firstState(SQLHANDLE h)
    {
        // Five characters of SQLSTATE and the terminator. When there is no record the answer is
        // "none", which cannot be mistaken for a state.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, state, &native, nullptr, 0, &len)))
            return u"none";
        return reinterpret_cast<char16_t*>(state);
    }
    static uint32_t firstMessage(SQLHANDLE h)
    {
        auto* s = static_cast<BaseStatement*>(h);
        // The framework's own message number tells apart failures that share a SQLSTATE. It is
        // read from the statement's error list; 0 means the list is empty.
        const VoError* e = s->errors.count() > 0 ? s->errors.element(0) : nullptr;
        return e != nullptr ? e->messageNumber() : 0;
    }
    static std::u16string parsed(const BaseStatement* s)
    {
        // A missing parsed text and an empty one both give an empty string, so tests that depend
        // on the object check the pointer separately.
        return s->parsedText != nullptr ? std::u16string(s->parsedText->text(), s->parsedText->length())
                                        : std::u16string();
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    BaseConnection* connection = nullptr;
};

// ---------------------------------------------------------------------------
// The prepare core.

TEST_F(Prepare, PrepareHandsTheTranslatedTextToTheDriver)
{
    DescribingStatement* s = newStatement();
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(s->prepared.size(), 1u);
    // The FOR UPDATE OF clause is cut off for the driver and remembered as a flag; the blank
    // before it stays.
    EXPECT_EQ(s->prepared[0], u"SELECT a FROM t WHERE b = ? ");
    EXPECT_EQ(s->state, BASE_STMT_PREPARED);
    EXPECT_NE(s->flags & BaseStatement::FLAG_PREPARED, 0u);
    EXPECT_NE(s->flags & BaseStatement::FLAG_FOR_UPDATE, 0u);
    EXPECT_EQ(s->parameterCount, 1);
    EXPECT_EQ(s->statementType, BASE_SQL_SELECT);
    EXPECT_EQ(parsed(s), u"SELECT a FROM t WHERE b = ? ");
    ASSERT_NE(s->savedSqlText, nullptr);
    // The saved text is the application's own, with the clause still in it, not the translated
    // one.
    EXPECT_EQ(std::u16string(s->savedSqlText), u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a");

    // The same text again: prepared once (cursors survive a commit).
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a"), SQL_NTS), SQL_SUCCESS);
    // Still one entry: the driver was not asked again for an unchanged text.
    EXPECT_EQ(s->prepared.size(), 1u);
    // With bit 14 set, an unchanged text is no longer a reason to skip the driver, and the count
    // goes up to 2.
    connection->workarounds2 |= 1u << 14;
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.size(), 2u);
    connection->workarounds2 &= ~(1u << 14);
    // Another text prepares again, without FOR UPDATE now.
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT 1"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.size(), 3u);
    EXPECT_EQ(s->flags & BaseStatement::FLAG_FOR_UPDATE, 0u);
}

TEST_F(Prepare, MarkersAndCallsAndNoScan)
{
    DescribingStatement* s = newStatement();
    // A return value and one marker: two parameters.
    ASSERT_EQ(SQLPrepareW(s, w(u"{? = call p(?)}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.back(), u" p(?)");
    EXPECT_EQ(s->parameterCount, 2);
    EXPECT_NE(s->flags & BaseStatement::FLAG_RETURN_VALUE, 0u);
    EXPECT_EQ(s->isCall, 3u);
    ASSERT_EQ(SQLPrepareW(s, w(u"INSERT INTO t VALUES (?, '?', ?)"), SQL_NTS), SQL_SUCCESS);
    // The question mark inside the quotes is text, so three marks give two parameters.
    EXPECT_EQ(s->parameterCount, 2);
    ASSERT_NE(s->parsedText, nullptr);
    EXPECT_EQ(s->parsedText->markerCount(), 2u);
    // Offsets count from 0 in the parsed text: the markers stand at 22 and 30, with the quoted one
    // at 26 left out.
    EXPECT_EQ(s->parsedText->markerOffset(1), 30u);
    // NOSCAN: the clause stays, markers are still counted.
    ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT {fn ucase(?)}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.back(), u"SELECT {fn ucase(?)}");
    EXPECT_EQ(s->parameterCount, 1);
}

// A driver that works in the client character set gets narrow text; the
// markers keep their places in the wide text.
TEST_F(Prepare, NarrowPrepareHook)
{
    // Clearing this bit sends the text to driverPrepare instead of driverPrepareW, so the wide
    // list stays empty.
    connection->flags2 &= ~BASE_CONN2_WORKS_IN_UTF16;
    DescribingStatement* s = newStatement();
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT '\u00e9', ? FROM t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_TRUE(s->prepared.empty());
    EXPECT_EQ(s->narrowPrepared, "SELECT '\xc3\xa9', ? FROM t");
    ASSERT_NE(s->parsedText, nullptr);
    // The accented letter is one UTF-16 unit but two bytes in the narrow text. The marker is at 12
    // in the wide text and would be at 13 if bytes were counted.
    EXPECT_EQ(s->parsedText->markerOffset(0), 12u);
    connection->flags2 |= BASE_CONN2_WORKS_IN_UTF16;
}

TEST_F(Prepare, BackquoteWorkarounds)
{
    DescribingStatement* s = newStatement();
    // Bit 17 rewrites double-quoted identifiers with backquotes. It is cleared again before the
    // opposite case, so that the two do not mix.
    connection->workarounds |= 1u << 17;
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT \"a b\" FROM t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.back(), u"SELECT `a b` FROM t");
    connection->workarounds &= ~(1u << 17);
    connection->workarounds2 |= 1u;
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT `a` FROM `t` WHERE b = ?"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.back(), u"SELECT a FROM t WHERE b = ?");
    ASSERT_NE(s->parsedText, nullptr);
    // Removing four backquotes moves the marker from offset 30 to 26, so the offsets must be those
    // of the rewritten text.
    EXPECT_EQ(s->parsedText->markerOffset(0), 26u);
    connection->workarounds2 &= ~1u;
}

TEST_F(Prepare, OpenCursorRefusesPrepare)
{
    DescribingStatement* s = newStatement();
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT 1"), SQL_NTS), SQL_SUCCESS);
    // Sets the state directly, so the rule can be tested without executing and fetching.
    s->state = BASE_STMT_CURSOR_OPEN;
    EXPECT_EQ(SQLPrepareW(s, w(u"SELECT 2"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"24000");
    // Bit 16 lets a prepare go through although a cursor is open.
    connection->workarounds2 |= 1u << 16;
    EXPECT_EQ(SQLPrepareW(s, w(u"SELECT 2"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s->prepared.back(), u"SELECT 2");
    EXPECT_EQ(SQLPrepareW(s, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HY009");
    // SQL_NTS is the only negative length with a meaning; others are refused with HY090.
    EXPECT_EQ(SQLPrepareW(s, w(u"x"), -7), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HY090");
}

TEST_F(Prepare, AsynchronousDriverPrepareResumes)
{
    DescribingStatement* s = newStatement();
    // The first call of the hook reports that it is still running and the second finishes.
    s->asyncPrepares = 1;
    std::u16string text = u"SELECT a FROM t WHERE b = ?";
    EXPECT_EQ(SQLPrepareW(s, w(text.c_str()), SQL_NTS), SQL_STILL_EXECUTING);
    text[7] = u'z';   // the application's buffer may change meanwhile
    EXPECT_EQ(SQLPrepareW(s, w(text.c_str()), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(s->prepared.size(), 2u);
    // The driver sees the old 'a' although the buffer now says 'z': the resumed call works from
    // the text kept at the first call, not from its own argument.
    EXPECT_EQ(s->prepared[1], u"SELECT a FROM t WHERE b = ?");
    EXPECT_EQ(s->state, BASE_STMT_PREPARED);
    // The arguments kept for the resumption are gone once the prepare is complete.
    EXPECT_EQ(s->asyncArgCount(), 0u);
}

// ---------------------------------------------------------------------------
// Positioned statements.

TEST_F(Prepare, PositionedUpdateBecomesKeyedSearch)
{
    DescribingStatement* c = cursor({kId, kName, kX});
    EXPECT_EQ(c->prepared.back(), u"SELECT * FROM t ");
    DescribingStatement* p = newStatement();
    ASSERT_EQ(SQLPrepareW(p, w(u"UPDATE t SET x=? WHERE CURRENT OF c1"), SQL_NTS), SQL_SUCCESS);
    // The CURRENT OF clause becomes a comparison for each key column of the cursor. Column x is
    // left out because it is not marked as a key.
    EXPECT_EQ(parsed(p), u"UPDATE t SET x=? WHERE ([id] =     ?) AND ([name] =     ?)");
    EXPECT_TRUE(p->prepared.empty());   // prepared at execution
    EXPECT_EQ(p->cursorStatement, c);
    EXPECT_EQ(p->positioned, 1u);
    // The text has three markers but the application has to supply just the first. The other two
    // are for the key values and must not show in the parameter count.
    EXPECT_EQ(p->parameterCount, 1);
    EXPECT_NE(p->flags & BaseStatement::FLAG_KEYED_REWRITE, 0u);
    ASSERT_NE(p->parsedText, nullptr);
    ASSERT_EQ(p->parsedText->markerCount(), 3u);
    EXPECT_EQ(p->parsedText->markerOffset(0), 15u);
    // Each key comparison has its operator at a recorded offset and its marker six units later: 29
    // and 35 for id, 50 and 56 for name. The blanks between them are part of the expected layout.
    EXPECT_EQ(p->parsedText->markerOffset(1), 35u);
    EXPECT_EQ(p->parsedText->markerOffset(2), 56u);
    ASSERT_NE(p->cofc, nullptr);
    ASSERT_EQ(p->cofc->records.count(), 2u);
    auto* k0 = dynamic_cast<BaseCofCRecord*>(p->cofc->record(0));
    auto* k1 = dynamic_cast<BaseCofCRecord*>(p->cofc->record(1));
    ASSERT_NE(k0, nullptr);
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(k0->sourceColumn, 1);
    EXPECT_EQ(k0->cType, SQL_C_LONG);
    EXPECT_EQ(k0->bufferLength, 4);
    EXPECT_EQ(k0->operatorOffset, 29u);
    EXPECT_EQ(k0->bound, 1);
    EXPECT_EQ(k1->sourceColumn, 2);
    EXPECT_EQ(k1->conciseType, SQL_VARCHAR);
    EXPECT_EQ(k1->cType, SQL_C_CHAR);
    // Twenty characters and the terminator; the integer key needs just its 4 bytes.
    EXPECT_EQ(k1->bufferLength, 21);
    EXPECT_EQ(k1->operatorOffset, 50u);
    // A searchable-as-character key is compared with "=", never LIKE: the
    // row's own value as a pattern could match other rows.
    EXPECT_EQ(k1->likeComparison, 0);
    EXPECT_EQ(parsed(p).find(u"LIKE"), std::u16string::npos);
}

TEST_F(Prepare, PositionedFailures)
{
    DescribingStatement* p = newStatement();
    // A name that no statement of the connection has may be a cursor
    // declared in SQL: the statement stays as written, for the server.
    EXPECT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF nosuch"), SQL_NTS), SQL_SUCCESS);
    // Its own name is no cursor to position on.
    ASSERT_EQ(SQLSetCursorNameW(p, w(u"itself"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF itself"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(p), u"34000");
    // The statement carries that name itself, so the lookup finds it, but it cannot be positioned
    // on its own row.
    EXPECT_EQ(firstMessage(p), 6036u);

    DescribingStatement* plain = newStatement();
    plain->columns = {kId};
    ASSERT_EQ(SQLSetCursorNameW(plain, w(u"plain"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepareW(plain, w(u"SELECT id FROM t"), SQL_NTS), SQL_SUCCESS);
    // PLAIN finds the cursor named plain, so names are compared without regard to case. It fails
    // with 6037 because that SELECT has no FOR UPDATE.
    EXPECT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF PLAIN"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstMessage(p), 6037u);

    // None of the three can serve to find the row again: the first is no key, the second is marked
    // as one but is 5000 characters long, and the third has a long type.
    Column noKey = kX;
    Column wide = kName;
    wide.length = 5000;
    wide.precision = 5000;
    Column longText{SQL_LONGVARCHAR, 100, 100, 0, u"notes", nullptr, 1, SQL_PRED_CHAR, 0};
    // The returned pointer is not needed; the statements below find the cursor through the
    // connection by its name.
    cursor({noKey, wide, longText});
    EXPECT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF c1"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstMessage(p), 6039u);
    EXPECT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(p), u"42000");
    // CURRENT OF without a name after it is a syntax error, not an unknown cursor.
    EXPECT_EQ(firstMessage(p), 6051u);
}

TEST_F(Prepare, KeyNamesQuotingAndWideBuffers)
{
    connection->workarounds2 |= 1u;   // backquote as the identifier quote
    // Has both a label and a base name. The search must use the base name, since the label need
    // not exist in the table; the backquote inside it stays as it is.
    Column named{SQL_WVARCHAR, 10, 10, 0, u"label", u"we`ird", 1, SQL_PRED_BASIC, 0};
    // Marked as a key but without a name to write into a search, so it is passed over and the
    // other key alone is used.
    Column unnamed{SQL_INTEGER, 4, 10, 0, nullptr, nullptr, 1, SQL_PRED_BASIC, 0};
    cursor({unnamed, named});
    DescribingStatement* p = newStatement();
    ASSERT_EQ(SQLPrepareW(p, w(u"DELETE FROM t WHERE CURRENT OF c1"), SQL_NTS), SQL_SUCCESS);
    // The framework writes its names in the server's own delimiters,
    // whatever the application is told.
    EXPECT_EQ(parsed(p), u"DELETE FROM t WHERE ([we`ird] =     ?)");
    auto* k = dynamic_cast<BaseCofCRecord*>(p->cofc->record(0));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->cType, SQL_C_WCHAR);
    EXPECT_EQ(k->bufferLength, 22);   // (10 + 1) UTF-16 units
    connection->workarounds2 &= ~1u;
    connection->wideCodePage = 106;
    ASSERT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF c1"), SQL_NTS), SQL_SUCCESS);
    // Looked up again, because the second prepare works out the keys anew and the earlier pointer
    // may no longer be valid.
    k = dynamic_cast<BaseCofCRecord*>(p->cofc->record(0));
    EXPECT_EQ(k->bufferLength, 44);   // up to four bytes a character
    connection->wideCodePage = 1014;
}

// A statement freed while another is positioned on it leaves no dangling
// cursor behind.
TEST_F(Prepare, FreedCursorIsForgotten)
{
    DescribingStatement* c = cursor({kId});
    DescribingStatement* p = newStatement();
    ASSERT_EQ(SQLPrepareW(p, w(u"DELETE t WHERE CURRENT OF c1"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(p->cursorStatement, c);
    // The cursor is freed first while p stays alive; from here on c must not be used, and p must
    // have dropped its pointer to it.
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, c), SQL_SUCCESS);
    EXPECT_EQ(p->cursorStatement, nullptr);
    EXPECT_EQ(connection->findStatementByCursorName(VoSubStringW(u"c1")), nullptr);
}

// The lookup walks the statement list while other threads add and free
// statements (THREADCAPABILITY 0 locks only the calling statement).
TEST_F(Prepare, CursorLookupWhileStatementsComeAndGo)
{
    // This statement lives through the whole test, so each lookup has something to find while its
    // neighbours in the list change.
    DescribingStatement* kept = newStatement();
    ASSERT_EQ(SQLSetCursorNameW(kept, w(u"kept"), SQL_NTS), SQL_SUCCESS);
    std::atomic<bool> done{false};
    // The lambda uses the test's locals by reference, so the thread has to be joined before they
    // go. No ASSERT may stand before the join: leaving early would destroy a running thread object
    // and end the process.
    std::thread churn([&] {
        for (int i = 0; i < 3000; ++i) {
            SQLHANDLE h = nullptr;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h) == SQL_SUCCESS)
                SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
        done = true;
    });
    int found = 0;
    while (!done)
        found += connection->findStatementByCursorName(VoSubStringW(u"KEPT")) == kept ? 1 : 0;
    churn.join();
    // At least one lookup must have run while the other thread was at work; otherwise the test
    // would have shown nothing.
    EXPECT_GT(found, 0);
}

// ---------------------------------------------------------------------------
// Describing.

TEST_F(Prepare, DescribeOnDemandAndHiddenColumns)
{
    DescribingStatement* s = newStatement();
    s->columns = {kId, kName, kX};
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT id, name FROM t"), SQL_NTS), SQL_SUCCESS);
    // Preparing alone does not describe the result. The first SQLNumResultCols does, and the
    // second is answered from the filled records.
    EXPECT_EQ(s->describes, 0);
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(s->describes, 1);
    ASSERT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
    EXPECT_EQ(s->describes, 1);
    EXPECT_EQ(SQLNumResultCols(s, nullptr), SQL_SUCCESS);

    // ORDER BY items moved into the select list are hidden.
    connection->workarounds |= 1u << 30;
    DescribingStatement* h = newStatement();
    // The driver describes four columns, the two selected ones and the two added for the ORDER BY.
    h->columns = {kId, kName, kX, kX};
    ASSERT_EQ(SQLPrepareW(h, w(u"SELECT id, name FROM t ORDER BY x, y DESC"), SQL_NTS), SQL_SUCCESS);
    // x and y are appended to the select list as items 3 and 4, and the ORDER BY refers to them by
    // number, with the DESC kept.
    EXPECT_EQ(h->prepared.back(), u"SELECT id, name ,x,y FROM t ORDER BY 3,4 DESC ");
    EXPECT_EQ(h->hiddenColumnCount, 2);
    ASSERT_EQ(SQLNumResultCols(h, &n), SQL_SUCCESS);
    // Four described columns less two hidden ones. Column 4 exists in the IRD but is out of range
    // for the application.
    EXPECT_EQ(n, 2);
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLDescribeColW(h, 4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(h), u"07009");
    // A '*' select list takes no hidden columns.
    ASSERT_EQ(SQLPrepareW(h, w(u"SELECT * FROM t ORDER BY x"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(h->prepared.back(), u"SELECT * FROM t ORDER BY x");
    connection->workarounds &= ~(1u << 30);

    DescribingStatement* none = newStatement();
    ASSERT_EQ(SQLPrepareW(none, w(u"DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLDescribeColW(none, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    // A statement without a result gives 07005, which is different from a bad column number in an
    // existing result (07009).
    EXPECT_EQ(firstState(none), u"07005");
}

TEST_F(Prepare, DescribeColBuffersInCharacters)
{
    DescribingStatement* s = newStatement();
    Column dec{SQL_DECIMAL, 0, 10, -2, u"amount", nullptr, 0, SQL_PRED_BASIC, 0};
    Column unnamed{SQL_DOUBLE, 8, 0, 0, nullptr, nullptr, 0, SQL_PRED_BASIC, 0};
    Column ts{SQL_TYPE_TIMESTAMP, 16, 23, 3, u"stamp", nullptr, 0, SQL_PRED_BASIC, 0};
    s->columns = {kName, dec, unnamed, ts};
    // Fills the IRD during the prepare itself, so the describing calls below find it ready.
    s->describeAtPrepare = true;
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT * FROM t"), SQL_NTS), SQL_SUCCESS);
    SQLWCHAR name[8];
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeColW(s, 1, name, 8, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"name");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    // "amount" needs 7 characters with its terminator: 4 leaves "amo".
    ASSERT_EQ(SQLDescribeColW(s, 2, name, 4, &length, &type, &size, &digits, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(s), u"01004");
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"amo");
    // After a cut the length is still that of the whole name, 6, so the application can tell how
    // large a buffer it needs.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(digits, 0);   // negative DECIMAL scale
    EXPECT_EQ(size, 10u);
    // Exactly six characters and the terminator: the smallest size that gives no warning.
    ASSERT_EQ(SQLDescribeColW(s, 2, name, 7, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // Normalized at prepare: DOUBLE in bits (REPORTBINARYPRECISION's default).
    ASSERT_EQ(SQLDescribeColW(s, 3, name, 8, &length, &type, &size, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(length, 0);
    // The script gives the column precision 0. 53 is the number of significant bits in a DOUBLE.
    EXPECT_EQ(size, 53u);
    connection->workarounds |= 1u << 6;
    ASSERT_EQ(SQLDescribeColW(s, 3, name, 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // With bit 6 set, a column without a name gets one made from its number: column 3 is "C3".
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"C3");
    connection->workarounds &= ~(1u << 6);
    EXPECT_EQ(SQLDescribeColW(s, 1, name, -1, &length, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HY090");
    EXPECT_EQ(SQLDescribeColW(s, 0, name, 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"07009");

    // ODBC 2 applications see the old date and time types.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    // The result was described while the version was still ODBC 3, so the type is translated at
    // the call and not when the record is filled.
    ASSERT_EQ(SQLDescribeColW(s, 4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TIMESTAMP);
}

TEST_F(Prepare, ColAttributeBuffersInBytesAndSqllenNumbers)
{
    DescribingStatement* s = newStatement();
    Column dec{SQL_DECIMAL, 0, 10, 2, u"amount", u"amount_base", 0, SQL_PRED_BASIC, BaseRecord::FLAG_UNSIGNED};
    Column ts{SQL_TYPE_TIMESTAMP, 16, 23, -1, u"stamp", nullptr, 0, SQL_PRED_BASIC, 0};
    Column guid{SQL_GUID, 16, 36, 0, u"g", nullptr, 1, SQL_PRED_BASIC, 0};
    Column unnamed{SQL_INTEGER, 4, 10, 0, nullptr, nullptr, 0, SQL_PRED_BASIC, 0};
    s->columns = {dec, ts, guid, unnamed};
    ASSERT_EQ(SQLPrepareW(s, w(u"SELECT * FROM t"), SQL_NTS), SQL_SUCCESS);

    // Every numeric answer fills the whole SQLLEN.
    struct {
        // One question and its numeric answer. An unsigned DECIMAL(10,2) has length 11, ten digits
        // and the point; a signed one would need a place more. For the timestamp, SQL_DESC_TYPE
        // gives the general SQL_DATETIME and the concise type gives the exact one.
        SQLUSMALLINT column;
        SQLUSMALLINT field;
        SQLLEN expected;
    } numbers[] = {
        {1, SQL_DESC_COUNT, 4},
        {1, SQL_COLUMN_LENGTH, 11},      // unsigned DECIMAL(10,2)
        {1, SQL_DESC_UNSIGNED, SQL_TRUE},
        {1, SQL_DESC_PRECISION, 10},
        {1, SQL_DESC_TYPE, SQL_DECIMAL},
        {2, SQL_DESC_TYPE, SQL_DATETIME},
        {2, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP},
        {2, SQL_DESC_SCALE, 0},          // negative TIMESTAMP scale
        {2, SQL_DESC_UNSIGNED, SQL_TRUE},
        {3, SQL_COLUMN_LENGTH, 16},      // SQL_GUID's octet length
        {3, SQL_COLUMN_PRECISION, 16},
        {3, 1902, 1},
        {4, SQL_DESC_UNNAMED, SQL_UNNAMED},
        {4, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY},
        {4, SQL_DESC_LENGTH, 0},
        {1, SQL_DESC_UNNAMED, SQL_NAMED},
        {1, SQL_DESC_NULLABLE, SQL_NULLABLE},
    };
    for (const auto& c : numbers) {
        SCOPED_TRACE(c.field);
        SQLLEN value;
        // Fills all the bytes with a pattern first. An answer that wrote only two or four of them
        // would leave 0xAB in the rest, and the comparison would fail.
        std::memset(&value, 0xAB, sizeof value);
        ASSERT_EQ(SQLColAttributeW(s, c.column, c.field, nullptr, 0, nullptr, &value), SQL_SUCCESS);
        EXPECT_EQ(value, c.expected);
    }

    // Text answers: lengths in bytes, a cut on a whole unit with 01004.
    SQLWCHAR buffer[16];
    SQLSMALLINT bytes = 0;
    ASSERT_EQ(SQLColAttributeW(s, 1, SQL_DESC_NAME, buffer, sizeof buffer, &bytes, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"amount");
    EXPECT_EQ(bytes, 12);
    // Nine bytes hold four whole units and an odd byte that stays unused, so the text is cut to
    // three characters and the terminator. The length is still that of the whole name, 11
    // characters or 22 bytes.
    ASSERT_EQ(SQLColAttributeW(s, 1, SQL_DESC_BASE_COLUMN_NAME, buffer, 9, &bytes, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(s), u"01004");
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"amo");
    EXPECT_EQ(bytes, 22);
    // Without a buffer only the length is asked for, and that is no truncation: SQL_SUCCESS with
    // 10 bytes for "stamp".
    ASSERT_EQ(SQLColAttributeW(s, 2, SQL_DESC_LABEL, nullptr, 0, &bytes, nullptr), SQL_SUCCESS);
    EXPECT_EQ(bytes, 10);
    ASSERT_EQ(SQLColAttributeW(s, 4, SQL_DESC_NAME, buffer, sizeof buffer, &bytes, nullptr), SQL_SUCCESS);
    // A column without a name gives an empty text and success, not an error.
    EXPECT_EQ(bytes, 0);

    EXPECT_EQ(SQLColAttributeW(s, 5, SQL_DESC_NAME, buffer, sizeof buffer, &bytes, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"07009");
    EXPECT_EQ(SQLColAttributeW(s, 1, 1903, nullptr, 0, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HY091");
    EXPECT_EQ(SQLColAttributeW(s, 1, 4242, nullptr, 0, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HY091");
}

// ---------------------------------------------------------------------------
// Binding.

TEST_F(Prepare, BindAndUnbindRules)
{
    DescribingStatement* s = newStatement();
    SQLINTEGER a = 0;
    char b[8];
    SQL_TIMESTAMP_STRUCT ts;
    SQLLEN ind[3];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &a, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_TYPE_TIMESTAMP, &ts, 3, &ind[2]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, b, sizeof b, &ind[1]), SQL_SUCCESS);
    // Column 2 was bound last, but the field holds the highest bound column and not the latest
    // one.
    EXPECT_EQ(s->lastBoundColumn, 3);
    BaseRecord* r = s->ard->record(3);
    EXPECT_EQ(r->octetLength, 16);   // the buffer length is ignored
    EXPECT_EQ(r->intervalCode, SQL_CODE_TIMESTAMP);
    EXPECT_EQ(r->indicatorPtr, &ind[2]);
    EXPECT_EQ(r->octetLengthPtr, &ind[2]);
    EXPECT_EQ(s->ard->record(2)->octetLength, 8);
    EXPECT_NE(s->flags & BaseStatement::FLAG_BINDINGS_CHANGED, 0u);
    // Unbinding the highest lowers the last bound column.
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_TYPE_TIMESTAMP, nullptr, 0, nullptr), SQL_SUCCESS);
    // Column 2 is still bound, so the mark drops to 2 when column 3 goes. Record 3 stays in the
    // ARD with a null data pointer.
    EXPECT_EQ(s->lastBoundColumn, 2);
    EXPECT_EQ(s->ard->record(3)->dataPtr, nullptr);
    // Binding only notes the address and never writes through it, so the small buffer does no harm
    // as long as nothing is fetched. The length of 1 gives way to 28, the size of the interval
    // structure.
    ASSERT_EQ(SQLBindCol(s, 5, SQL_C_INTERVAL_DAY_TO_SECOND, b, 1, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->ard->record(5)->octetLength, 28);
    EXPECT_EQ(s->ard->record(5)->intervalCode, SQL_CODE_DAY_TO_SECOND);
    // ODBC 2 date types become the ODBC 3 ones.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 4, SQL_C_DATE, b, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->ard->record(4)->conciseType, SQL_C_TYPE_DATE);
    // Three 16-bit fields for year, month and day; the buffer length passed was 0.
    EXPECT_EQ(s->ard->record(4)->octetLength, 6);
    // SQL_UNBIND clears every binding.
    ASSERT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->lastBoundColumn, 0);
    // The records themselves remain after SQL_UNBIND, and each has lost its data pointer.
    for (SQLSMALLINT i = 1; i <= s->ard->count(); ++i)
        EXPECT_EQ(s->ard->record(i)->dataPtr, nullptr);
    EXPECT_EQ(s->flags & BaseStatement::FLAG_BINDINGS_CHANGED, 0u);
    // The bookmark column needs a scrollable cursor.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    // With all masks at zero the connection offers no scrollable cursor, so binding column 0 fails
    // with HYC00 before the bookmark option is looked at.
    for (uint32_t& mask : connection->cursorMasks)
        mask = 0;
    SQLLEN bookmark = 0;
    EXPECT_EQ(SQLBindCol(s, 0, SQL_C_BOOKMARK, &bookmark, 8, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"HYC00");
    connection->cursorMasks[SQL_CURSOR_STATIC] = 1;
    // ... and bookmarks on.
    EXPECT_EQ(SQLBindCol(s, 0, SQL_C_BOOKMARK, &bookmark, 8, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(s), u"07009");
    // Set directly on the statement. Now both conditions hold, a scrollable cursor type and
    // bookmarks switched on, and column 0 can be bound.
    s->options.useBookmarks = SQL_UB_VARIABLE;
    EXPECT_EQ(SQLBindCol(s, 0, SQL_C_BOOKMARK, &bookmark, 8, nullptr), SQL_SUCCESS);
}

} // namespace
