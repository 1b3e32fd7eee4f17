// The TLS branch of the socket holder. The TLS socket classes are not part
// of this build yet, so a connection that asks for TLS is refused here with
// the TLS library error, never silently downgraded to plain TCP.
#include "vo/BaseSocket.h"
#include "vo/VoError.h"

namespace {
// "The TLS library cannot be loaded or initialised" with SQLSTATE 08001.
constexpr uint16_t MSG_TLS_LIBRARY = 7530;
constexpr uint16_t STATE_ID_CONNECT = 21;
} // namespace

VoStatus BaseSocket::configureTls(const char*, const char*, const char*, const char*,
                                  const char*, const char*, int32_t, const char*,
                                  const char*, uint16_t)
{
    voPostError(MSG_TLS_LIBRARY)->setSqlState("08001")->setSqlStateId(STATE_ID_CONNECT);
    return VO_FAIL;
}
