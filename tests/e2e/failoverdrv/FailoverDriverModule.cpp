// Test build of the driver module with the fake driver whose servers can go
// down: three servers A, B and C, all up at load.
#include "tests/support/FakeFailoverDriver.h"

namespace {

struct InstallFailoverDriver {
    InstallFailoverDriver()
    {
        fakeServers().reset({"A", "B", "C"});
        baseSetConnectionFactory(fakeFailoverFactory);
    }
} g_install;

} // namespace
