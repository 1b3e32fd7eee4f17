// Login and logout of a session. Until the login record and capability
// exchange are built, a connect attempt fails, so a broken connection with a
// failover list ends with the session marked dead.
#include "tds/TDSClientAPI.h"

int TDSClientAPI::tdsConnect(int, int)
{
    return -1;
}
