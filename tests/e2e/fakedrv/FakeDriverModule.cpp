// Test build of the driver module: the framework with the in-memory fake
// driver installed, so connects succeed through the Driver Manager.
#include "tests/support/BaseFakeDriver.h"

namespace {

struct InstallFakeDriver {
    InstallFakeDriver() { baseSetConnectionFactory(fakeConnectionFactory); }
} g_install;

} // namespace
