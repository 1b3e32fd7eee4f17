// Test Connect through the driver's own exports (bound inside the module).
#include "setup/TestConnect.h"
#include "setup/BaseSetup.h"
#include "setup/SetupText.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoStr.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace {

// Keys that would send a test to other servers or make it retry, and the
// logon dialog's list of databases, which only the setup and that dialog
// read (the connect would report it as an unused keyword).
const char16_t* const kSkipped[] = {u"ALTERNATESERVERS", u"LOADBALANCING", u"CONNECTIONRETRYCOUNT",
                                    u"CONNECTIONRETRYDELAY", u"DATABASES"};

bool skipped(const char16_t* key)
{
    for (const char16_t* s : kSkipped)
        if (wcsEqualNoCase(key, s))
            return true;
    return false;
}

} // namespace

TestConnectContext::TestConnectContext(BaseSetup* setup_) : setup(setup_), ownerWindow(setup_->ownerWindow) {}

TestConnectContext::~TestConnectContext()
{
    // Does nothing after an earlier release, because freeHandles clears both handles and skips
    // null ones.
    freeHandles();
}

VoStatus buildTestConnectString(TestConnectContext& context)
{
    BaseSetup& s = *context.setup;
    VoStringW& out = context.connectString;
    // Starts from empty, so a context can be used for more than one test.
    out.setLength(0);
    // The name goes through setupAppendPair, so a data source name with a semicolon in it stays
    // one value.
    VoStatus st = s.useDataSourceName != 0
                      ? setupAppendPair(out, u"DSN", s.currentName)
                      : (out.assign(u"DRIVER={") != VO_OK || out.append(s.driverDescription,
                                                                      std::char_traits<char16_t>::length(
                                                                          s.driverDescription)) != VO_OK ||
                         out.append(u"};", 2) != VO_OK)
                            ? VO_FAIL
                            : VO_OK;
    if (st != VO_OK)
        return VO_FAIL;
    for (uint16_t i = 0; i < s.rowCount; ++i) {
        const char16_t* v = s.values[i];
        if (v == nullptr || v[0] == 0 || skipped(s.table[i].key))
            continue;
        // Declared outside the if because v points into its buffer until the pair has been
        // appended below.
        VoStringW plain;
        // Only a password that begins with the stored mark is decoded; one without it is passed on
        // as it stands.
        if (s.table[i].kind == SETUP_KIND_PASSWORD && v[0] == VO_CRYPT_STORED_MARK) {
            if (cryptReadStoredPassword(v, std::char_traits<char16_t>::length(v), plain,
                                        s.passwordKey.keyText()) != VO_OK)
                return VO_FAIL;
            v = plain.terminated();
            // A stored password that decodes to nothing is left out, like an empty row.
            if (v[0] == 0)
                continue;
        }
        if (setupAppendPair(out, s.table[i].key, v) != VO_OK)
            return VO_FAIL;
    }
    out.terminated();
    return VO_OK;
}

void showTestConnectErrors(TestConnectContext& context)
{
    // Type and handle must be chosen by the same test, since ODBC reads the handle according to
    // its type.
    SQLSMALLINT type = context.connection != nullptr ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    SQLHANDLE handle = context.connection != nullptr ? context.connection : context.environment;
    if (handle == nullptr)
        return;
    // ODBC numbers diagnostic records from 1, and SQL_NO_DATA past the last one ends the loop. A
    // text too long for the buffer returns SQL_SUCCESS_WITH_INFO and is still shown, cut to 255
    // characters.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLWCHAR message[256] = {0};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message, 256, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        voMessageBoxW(context.ownerWindow, reinterpret_cast<const char16_t*>(message), u"Test Connect Error", 0x31);
    }
}

int TestConnectContext::allocHandles()
{
    // Without an environment there is no handle to read diagnostics from, so this failure shows no
    // box.
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment) == SQL_ERROR) {
        environment = nullptr;
        return 0;
    }
    // ODBC wants the version set before a connection handle is allocated from the environment. On
    // failure the environment stays allocated, and testConnect releases it.
    if (SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                      SQL_IS_INTEGER) == SQL_ERROR) {
        showTestConnectErrors(*this);
        return 0;
    }
    if (SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection) == SQL_ERROR) {
        // Null makes showTestConnectErrors read the environment, which holds the diagnostics of a
        // failed allocation.
        connection = nullptr;
        showTestConnectErrors(*this);
        return 0;
    }
    return 1;
}

int TestConnectContext::freeHandles()
{
    int result = 1;
    // The connection goes first because ODBC refuses to free an environment that still has one.
    // Its diagnostics are read before the handle is cleared.
    if (connection != nullptr && SQLFreeHandle(SQL_HANDLE_DBC, connection) == SQL_ERROR) {
        showTestConnectErrors(*this);
        result = 0;
    }
    // Cleared even when the free failed, so that an error from the environment below is read from
    // the environment.
    connection = nullptr;
    if (environment != nullptr && SQLFreeHandle(SQL_HANDLE_ENV, environment) == SQL_ERROR) {
        showTestConnectErrors(*this);
        result = 0;
    }
    environment = nullptr;
    return result;
}

// TEST_CONNECT alone leaves the connection open in the context for a later call with
// TEST_DISCONNECT; both together (3) connect and disconnect in one call. Each failure after the
// string is built releases the handles before returning.
int testConnect(TestConnectContext& context, uint32_t flags)
{
    if ((flags & TEST_CONNECT) != 0) {
        if (buildTestConnectString(context) != VO_OK)
            return 0;
        if (context.allocHandles() == 0) {
            context.freeHandles();
            return 0;
        }
        SQLWCHAR out[4096];
        // With SQL_DRIVER_COMPLETE the driver may ask for missing values in a dialog owned by
        // ownerWindow.
        SQLRETURN rc = SQLDriverConnectW(context.connection, static_cast<SQLHWND>(context.ownerWindow),
                                         reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(
                                             context.connectString.terminated())),
                                         static_cast<SQLSMALLINT>(context.connectString.length()), out, 4096,
                                         nullptr, SQL_DRIVER_COMPLETE);
        if (rc == SQL_ERROR) {
            showTestConnectErrors(context);
            context.freeHandles();
            return 0;
        }
        // SQL_NO_DATA, the result when the user cancels that dialog, arrives here. No box is
        // shown; the flag lets the caller tell a cancel from an error, as both return 0.
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            context.flags |= TEST_CONNECT_CANCELLED;
            context.freeHandles();
            return 0;
        }
    }
    if ((flags & TEST_DISCONNECT) == 0)
        return 1;
    // ODBC needs the disconnect before the connection handle can be freed. With no connection this
    // step is skipped and the call still returns 1.
    if (context.connection != nullptr && SQLDisconnect(context.connection) == SQL_ERROR) {
        showTestConnectErrors(context);
        context.freeHandles();
        return 0;
    }
    context.freeHandles();
    return 1;
}
