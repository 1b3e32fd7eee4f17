// Test Connect: a real connection through the driver's own ODBC functions
// with a connection string built from the setup's values, every
// diagnostic shown in a message box.
#pragma once

#include "vo/dialog/VoDialog.h"
#include "vo/text/VoString.h"

#include <sql.h>

class BaseSetup;

enum : uint32_t { TEST_CONNECT = 1, TEST_DISCONNECT = 2 };
enum : uint32_t { TEST_CONNECT_CANCELLED = 1 };

class TestConnectContext {
public:
    explicit TestConnectContext(BaseSetup* setup);
    ~TestConnectContext();
    TestConnectContext(const TestConnectContext&) = delete;
    TestConnectContext& operator=(const TestConnectContext&) = delete;

    // 1 when both handles exist, 0 after showing the diagnostics.
    int allocHandles();
    // 1, or 0 when a free failed (its diagnostics shown); both cleared.
    int freeHandles();

    BaseSetup* setup;
    VoWindow ownerWindow;
    SQLHENV environment = nullptr;
    SQLHDBC connection = nullptr;
    VoStringW connectString;
    uint32_t flags = 0;
};

// The connection string: "DSN=name;" when the setup asks for it, else
// "DRIVER={description};", then every row with a value except the keys
// that would make the test try other servers. VO_FAIL on out of memory or a
// stored password that does not decode.
VoStatus buildTestConnectString(TestConnectContext& context);
// The diagnostics of the connection handle, else of the environment, one
// box each.
void showTestConnectErrors(TestConnectContext& context);
// flags TEST_CONNECT, TEST_DISCONNECT or both: 1 on success, 0 on failure.
int testConnect(TestConnectContext& context, uint32_t flags);
