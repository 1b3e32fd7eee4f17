// Placeholders of the cursor, dynamic and attention commands that the
// command, results and fetch code call: each refuses with the library's
// invalid-argument error until those commands are built. The file that
// builds them takes the place of this one.
#include "tds/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSErrorHandler.h"

namespace {

int notBuilt(TDSClientAPI& session)
{
    session.postError(TDS_ERR_INVALID, 0, nullptr, 0);
    return TDS_FAIL;
}

} // namespace

int TDSClientAPI::tdsCursor(TDSCMDStatement*, uint8_t, const char*, uint32_t, const char*, uint32_t, uint8_t,
                            uint8_t, int)
{
    return notBuilt(*this);
}

int TDSClientAPI::tdsCursorFetch(TDSCMDStatement*, const char*, uint32_t, uint8_t, int32_t, int, int)
{
    return notBuilt(*this);
}

int TDSClientAPI::tdsDynamic(TDSCMDStatement*, uint8_t, const char*, int)
{
    return notBuilt(*this);
}

int TDSClientAPI::tdsCancel(TDSCMDStatement*)
{
    return notBuilt(*this);
}
