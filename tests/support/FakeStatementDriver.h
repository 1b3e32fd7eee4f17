// A fake driver statement for framework tests: its execution answers from a
// script (classification, affected rows, result columns, diagnostics), it
// can fail to make its descriptors, and its failover check can be told to
// ask for a repeat. Installed through the connection factory like the fake
// connection it derives from.
#pragma once

#include "base/basestmt.h"
#include "tests/support/BaseFakeDriver.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class FakeStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;

    // What one scripted execution leaves behind.
    struct Script {
        uint32_t statementType = BASE_SQL_SELECT;
        int32_t rowsAffected = 0;
        uint16_t resultColumns = 0;
        int warnings = 0;
        int errors = 0;
        SQLRETURN result = SQL_SUCCESS;
    };

    SQLRETURN executeStatement() override { return scripted(SQL_API_SQLEXECUTE); }
    SQLRETURN execDirect(SQLWCHAR*, SQLINTEGER) override { return scripted(SQL_API_SQLEXECDIRECT); }
    SQLRETURN paramData(SQLPOINTER*) override { return scripted(SQL_API_SQLPARAMDATA); }
    SQLRETURN fetch() override { return scripted(SQL_API_SQLFETCH); }
    SQLRETURN prepare(SQLWCHAR*, SQLINTEGER) override
    {
        textOrigin = BASE_TEXT_PREPARE;
        setState(BASE_STMT_PREPARED);
        return SQL_SUCCESS;
    }

    // Inside the call bracket, as every operation.
    SQLRETURN scripted(uint16_t)
    {
        ++calls;
        if (duringCall)
            duringCall();
        statementType = script.statementType;
        rowsAffected = script.rowsAffected;
        resultColumnCount = script.resultColumns;
        for (int i = 0; i < script.warnings; ++i)
            baseStmtWarn(BASE_WARN_GENERAL);
        for (int i = 0; i < script.errors; ++i)
            baseStmtPost(failureIndex);
        return script.result;
    }

    VoStatus createIRD(BaseDescriptor** descriptor) override
    {
        if (failDescriptors) {
            *descriptor = nullptr;
            baseStmtNoMemory();
            return VO_FAIL;
        }
        return BaseStatement::createIRD(descriptor);
    }

    int failoverAfterCall(SQLRETURN* result) override
    {
        if (askRepeat)
            return 1;
        return BaseStatement::failoverAfterCall(result);
    }

    int32_t enterHook2() override { return enterHookResult; }
    int32_t leaveHook2() override { return leaveHookResult; }
    // The hooks of an enlisted connection count their calls.
    int32_t enterHook() override { ++enlistedEnters; return 0; }
    int32_t leaveHook() override { ++enlistedLeaves; return 0; }
    int enlistedEnters = 0;
    int enlistedLeaves = 0;
    // The two hooks above are overridden: the call bracket is to call them.
    const bool hooksArmed = (callHooksArmed = true);

    Script script;
    uint16_t failureIndex = BASE_ERR_GENERAL;
    bool failDescriptors = false;
    bool askRepeat = false;
    int32_t enterHookResult = 0;
    int32_t leaveHookResult = 0;
    int calls = 0;
    // Runs inside the scripted call, after the entry.
    std::function<void()> duringCall;
};

// Settings the next statements of a FakeStatementConnection start with.
struct FakeStatementSettings {
    bool failDescriptors = false;
    // Answers SQLProcedureColumns on every statement (SQLDescribeParam asks
    // it on a statement of its own): rows of (DATA_TYPE, COLUMN_SIZE,
    // BUFFER_LENGTH, DECIMAL_DIGITS, NULLABLE, ORDINAL_POSITION).
    std::vector<std::array<int32_t, 6>> procedureColumns;
    std::vector<std::u16string> procedureNames;      // qualifier.owner.name asked for
};

inline FakeStatementSettings& fakeStatementSettings()
{
    static FakeStatementSettings settings;
    return settings;
}

class FakeStatementConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    BaseStatement* allocStatement() override
    {
        auto* s = new FakeStatement(this);
        if (s != nullptr)
            s->failDescriptors = fakeStatementSettings().failDescriptors;
        return s;
    }
};

inline BaseConnection* fakeStatementConnectionFactory(BaseEnv* env)
{
    return new FakeStatementConnection(env);
}

// ---------------------------------------------------------------------------
// A test fixture over the exported layer: an environment and a connected
// connection handle of the fake statement driver, and the diagnostics of a
// handle as SQLSTATEs.
#include "base/diag/BaseResource.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class FakeStatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeStatementConnectionFactory);
        fakeStatementSettings() = FakeStatementSettings{};
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                              nullptr, 0, nullptr, 0),
                  SQL_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    FakeStatement* newStatement()
    {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<FakeStatement*>(h);
    }
public:
    // The SQLSTATEs of a handle's records, in order (any test may read them).
    static std::vector<std::u16string> states(SQLSMALLINT type, SQLHANDLE h)
    {
        std::vector<std::u16string> out;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, nullptr, 0, &len)))
                break;
            out.emplace_back(reinterpret_cast<char16_t*>(state));
        }
        return out;
    }
    static std::u16string firstState(SQLSMALLINT type, SQLHANDLE h)
    {
        std::vector<std::u16string> s = states(type, h);
        return s.empty() ? u"none" : s.front();
    }

protected:
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

// ---------------------------------------------------------------------------
// A recording fake driver statement: the framework's own execution, fetch
// and SQLGetData run over it, and its driver hooks record what reaches them
// (prepared texts, every parameter value sent, every execution) and answer
// from a script (result columns and rows, row counts per execution, a set
// that fails, an asynchronous first execution, more results). Shared by the
// framework's statement tests; others may add to it.
#include "base/conv/BaseConvToC.h"
#include "base/sql/BaseSqlText.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct FakeColumn {
    std::u16string name;
    int16_t sqlType = SQL_VARCHAR;
    SQLLEN size = 30;
    int16_t digits = 0;
};

// One value of a fake row: NULL, an integer (SQL_INTEGER columns) or bytes
// (text in UTF-8 for character columns, raw bytes for binary ones).
struct FakeValue {
    bool isNull = false;
    int32_t number = 0;
    std::string bytes;
    static FakeValue null() { FakeValue v; v.isNull = true; return v; }
    static FakeValue of(int32_t n) { FakeValue v; v.number = n; return v; }
    static FakeValue of(std::string s) { FakeValue v; v.bytes = std::move(s); return v; }
};

// Texts prepared and values sent by every recording statement, auxiliary
// statements of the framework included (tests clear it).
struct RecordingLog {
    std::vector<std::u16string> prepared;
    std::vector<std::pair<uint16_t, std::string>> sent;   // parameter, value bytes (NULL: "<null>")
};
inline RecordingLog& recordingLog()
{
    static RecordingLog log;
    return log;
}

class RecordingStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;

    struct Sent {
        SQLULEN set;
        uint16_t parameter;
        SQLLEN length;
        std::string bytes;   // the value's bytes (empty for NULL)
    };
    struct Execution {
        SQLULEN set;
        std::u16string text;   // the text prepared
    };

    // -- Script.
    std::vector<FakeColumn> columns;                 // result columns of a SELECT
    std::vector<std::vector<FakeValue>> rows;
    std::vector<SQLLEN> rowCounts;                   // per execution; 1 when not given
    int failExecutionOfSet = -1;                     // 0-based set whose execute fails
    bool failEveryExecution = false;                 // every set's execute fails
    int failSendOfParameter = -1;                    // parameter whose send fails
    int failSendOfSet = -1;                          // ... only in this 0-based set (-1: every set)
    std::u16string failSendText;                     // text of the send error (empty: none)
    bool asyncOnce = false;                          // the first execute leaves FLAG_ASYNC set
    bool batch = false;                              // preExecute asks for one batch
    int moreResults = 0;                             // further results after the first
    bool blockInExecute = false;                     // driverExecute waits for driverCancel
    bool holdAfterCancel = false;                    // ... and then for releaseExecute()
    bool holdInCancel = false;                       // driverCancel waits for releaseCancel()
    bool substitute = false;                         // values go into the text as literals
    std::vector<std::u16string> executedTexts;       // sqlText at each execution (substitute)

    // -- Record.
    std::vector<std::u16string> prepared;
    std::vector<Sent> sent;
    std::vector<Execution> executions;
    int executeCalls = 0;
    int fetchNextCalls = 0;
    int rowStatusCalls = 0;
    int getDataCalls = 0;
    std::atomic<int> cancels{0};
    std::atomic<bool> insideExecute{false};
    std::atomic<bool> insideCancel{false};

    VoStatus driverPrepareW(BaseSqlStringW& text) override
    {
        prepared.emplace_back(text.text() != nullptr ? text.text() : u"", text.length());
        recordingLog().prepared.push_back(prepared.back());
        m_text = prepared.back();
        if (statementType == BASE_SQL_SELECT && !columns.empty()) {
            if (ird->resizeToRecord(static_cast<int32_t>(columns.size())) != VO_OK)
                return VO_FAIL;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                BaseRecord* r = ird->record(static_cast<int32_t>(i + 1));
                const FakeColumn& c = columns[i];
                r->conciseType = c.sqlType;
                r->length = c.size;
                r->octetLength = c.size;
                r->precision = static_cast<int16_t>(c.sqlType == SQL_INTEGER ? 10 : c.size);
                r->scale = c.digits;
                r->nullable = SQL_NULLABLE;
                r->setName(c.name.c_str());
            }
            resultColumnCount = static_cast<uint16_t>(columns.size());
            flags |= FLAG_DESCRIBED;
        }
        return VO_OK;
    }

    int32_t preExecute() override { return batch ? 1 : 0; }

    VoStatus sendParamData(uint16_t parameter, void* data, SQLLEN length, int) override
    {
        if (static_cast<int>(parameter) == failSendOfParameter &&
            (failSendOfSet < 0 || static_cast<int>(currentParamSet) == failSendOfSet)) {
            VoError* e = basePostError(BASE_ERR_GENERAL, 0);
            if (e != nullptr && !failSendText.empty())
                e->appendTextW(failSendText.c_str());
            return VO_FAIL;
        }
        if (substitute && substituteParameterLiterals(parameter, data, length) != VO_OK)
            return VO_FAIL;
        Sent s{currentParamSet, parameter, length, {}};
        if (data != nullptr && length > 0)
            s.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
        else if (data != nullptr && length == SQL_NTS)
            s.bytes = static_cast<const char*>(data);
        sent.push_back(s);
        recordingLog().sent.emplace_back(parameter, data == nullptr ? std::string("<null>") : s.bytes);
        return VO_OK;
    }

    VoStatus driverExecute() override
    {
        ++executeCalls;
        if (asyncOnce && (flags & FLAG_ASYNC) == 0 && !m_asyncGiven) {
            m_asyncGiven = true;
            flags |= FLAG_ASYNC;
            return VO_OK;
        }
        flags &= ~FLAG_ASYNC;
        if (blockInExecute) {
            std::unique_lock<std::mutex> lock(m_mutex);
            insideExecute = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return cancels.load() > 0 && !holdAfterCancel; });
            insideExecute = false;
            baseStmtPost(BASE_ERR_CANCELLED);
            return VO_FAIL;
        }
        if (static_cast<int>(currentParamSet) == failExecutionOfSet || failEveryExecution) {
            baseStmtPost(43);   // 23000: integrity constraint violation
            return VO_FAIL;
        }
        executions.push_back({currentParamSet, m_text});
        if (substitute)
            executedTexts.emplace_back(sqlText.text() != nullptr ? sqlText.text() : u"", sqlText.length());
        m_row = 0;
        return VO_OK;
    }

    VoStatus driverRowCount(SQLLEN* count) override
    {
        std::size_t i = executions.empty() ? 0 : executions.size() - 1;
        *count = i < rowCounts.size() ? rowCounts[i] : 1;
        return VO_OK;
    }

    VoStatus driverMoreResults(uint16_t* noMore) override
    {
        *noMore = moreResults > 0 ? 0 : 1;
        if (moreResults > 0) {
            --moreResults;
            m_row = 0;
        }
        return VO_OK;
    }

    VoStatus driverFetchNext(uint16_t* noMore) override
    {
        ++fetchNextCalls;
        *noMore = m_row >= rows.size() ? 1 : 0;
        if (*noMore == 0)
            ++m_row;   // m_row is the 1-based current row
        return VO_OK;
    }

    VoStatus driverRowStatus(SQLULEN row, uint16_t* status, int) override
    {
        ++rowStatusCalls;
        if (row >= 1 && row <= rows.size()) {
            m_row = row;
            *status = SQL_ROW_SUCCESS;
        } else {
            *status = SQL_ROW_NOROW;
        }
        return VO_OK;
    }

    VoStatus driverGetData(uint16_t column, int16_t cType, BaseOutString& out) override
    {
        ++getDataCalls;
        if (m_row == 0 || m_row > rows.size() || column == 0 || column > columns.size()) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        const FakeValue& v = rows[m_row - 1][column - 1];
        if (v.isNull)
            return convertColumnToC(column, cType, out, nullptr, 0, BASE_VC_CHAR, 106);
        if (columns[column - 1].sqlType == SQL_INTEGER)
            return convertColumnToC(column, cType, out, &v.number, sizeof v.number, BASE_VC_INT32, 0);
        bool binary = columns[column - 1].sqlType == SQL_VARBINARY || columns[column - 1].sqlType == SQL_BINARY ||
                      columns[column - 1].sqlType == SQL_LONGVARBINARY;
        return convertColumnToC(column, cType, out, v.bytes.data(), v.bytes.size(),
                                binary ? BASE_VC_BINARY : BASE_VC_CHAR, 106);
    }

    // The catalog rows of the procedure's parameters.
    class ProcedureRows : public BaseCatalogInfoW {
    public:
        explicit ProcedureRows(const std::vector<std::array<int32_t, 6>>& r) : BaseCatalogInfoW(5), rows(r) {}
        VoStatus nextRow(uint16_t* status) override
        {
            *status = at < rows.size() ? 0 : 1;
            if (*status == 0)
                ++at;
            return VO_OK;
        }
        VoStatus getData(uint16_t column, int16_t cType, BaseOutString& out) override
        {
            static const uint16_t kColumns[6] = {6, 8, 9, 10, 12, 18};
            for (int k = 0; k < 6; ++k) {
                if (kColumns[k] != column)
                    continue;
                int32_t v = rows[at - 1][k];
                if (cType == SQL_C_SHORT) {
                    auto s = static_cast<int16_t>(v);
                    out.setLength(2);
                    return out.putBytes(&s, 2, 0, 0);
                }
                return out.putBytes(&v, 4, 0, 0);
            }
            return out.putNull(0);
        }
        std::vector<std::array<int32_t, 6>> rows;
        std::size_t at = 0;
    };

    VoStatus fillProcedureColumns(BaseInStringW& catalog, BaseInStringW& schema, BaseInStringW& procedure,
                                  BaseInStringW&) override
    {
        auto text = [](BaseInStringW& s) { return std::u16string(s.text() != nullptr ? s.text() : u"", s.length()); };
        FakeStatementSettings& shared = fakeStatementSettings();
        shared.procedureNames.push_back(text(catalog) + u"." + text(schema) + u"." + text(procedure));
        delete catalogInfo;
        catalogInfo = new ProcedureRows(shared.procedureColumns);
        return VO_OK;
    }

    VoStatus getUserName(VoStringW& name) override { return name.assign(u"tester"); }

    VoStatus driverCancel() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++cancels;
        insideCancel = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return !holdInCancel; });
        insideCancel = false;
        return VO_OK;
    }

    // Lets a cancel held inside the driver return.
    void releaseCancel()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        holdInCancel = false;
        m_cv.notify_all();
    }

    // Waits until a held cancel is inside the driver (true) or the time is up.
    bool waitInsideCancel(int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return insideCancel.load(); });
    }

    // Lets a blocked execute that holds after the cancel return.
    void releaseExecute()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        holdAfterCancel = false;
        m_cv.notify_all();
    }

    // Waits until a blocked execute has started (true) or the time is up.
    bool waitInsideExecute(int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return insideExecute.load(); });
    }

    // The values sent for one set, in parameter order.
    std::vector<Sent> sentForSet(SQLULEN set) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.set == set)
                out.push_back(s);
        return out;
    }

private:
    std::u16string m_text;
    SQLULEN m_row = 0;
    bool m_asyncGiven = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// The connection of the recording driver, and how tests reach the statements
// it made.
class RecordingConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    BaseStatement* allocStatement() override { return new RecordingStatement(this); }
};

inline BaseConnection* recordingConnectionFactory(BaseEnv* env)
{
    return new RecordingConnection(env);
}

inline RecordingStatement* recordingStatement(SQLHSTMT handle)
{
    return static_cast<RecordingStatement*>(static_cast<BaseStatement*>(handle));
}

// A test fixture over the exported layer with the recording driver: one
// environment, connection and statement from the shared handle fixture.
#include "tests/support/OdbcHandles.h"

class RecordingDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(recordingConnectionFactory);
        ASSERT_TRUE(h.open("dsn", odbcVersion())) << h.error();
        fake = recordingStatement(h.stmt);
    }
    void TearDown() override
    {
        // A statement a test leaves waiting for data at execution keeps its
        // handle and connection (HY010): the exchange is cancelled first.
        if (h.stmt != SQL_NULL_HSTMT)
            SQLCancel(h.stmt);
        h.close();
        baseSetConnectionFactory(nullptr);
    }
    virtual SQLINTEGER odbcVersion() const { return SQL_OV_ODBC3; }
    BaseConnection* connection() const { return fake->connection; }
    // The statement's diagnostics.
    std::string states() const { return OdbcHandles::states(SQL_HANDLE_STMT, h.stmt); }
    std::vector<OdbcDiag> diags() const { return OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt); }
    SQLRETURN exec(const std::string& sql) { return OdbcHandles::execDirect(h.stmt, sql); }
    SQLRETURN prepare(const std::string& sql) { return OdbcHandles::prepare(h.stmt, sql); }

    OdbcHandles h;
    RecordingStatement* fake = nullptr;
};
