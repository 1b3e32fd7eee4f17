// The driver's SQLGetInfo table and the installation of the driver into the
// framework when the module loads.
#include "base/BaseInfoTable.h"
#include "syb/SybConnection.h"
#include "syb/syb.h"

const char16_t sybDriverVersionW[] = u"01.00.0000 (B0001, U0001)";

namespace {

// Sorted by info type; the server-dependent items are answered by the
// connection.
const BaseInfoRow kSybInfoRows[] = {
    {SQL_DRIVER_VER, 0, BASE_INFO_DRIVER, nullptr},
    {SQL_DBMS_NAME, 0, BASE_INFO_DRIVER, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, 0, BASE_INFO_DRIVER, nullptr},
};

const BaseInfoTable kSybInfoTable = {
    static_cast<uint16_t>(sizeof kSybInfoRows / sizeof kSybInfoRows[0]), nullptr, kSybInfoRows};

struct InstallDriver {
    InstallDriver()
    {
        baseSetDriverInfoTable(&kSybInfoTable);
        baseSetConnectionFactory(sybCreateConnection);
    }
} g_installDriver;

} // namespace
