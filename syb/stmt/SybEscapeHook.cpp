// The connection's escape hook: the server's form of each clause the
// framework finds, for the connected server's version.
#include "syb/conn/SybConnection.h"
#include "syb/stmt/SybEscape.h"

VoStatus SybConnection::convertEscapeW(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind,
                                       uint16_t functionId)
{
    return sybTranslateEscape(editor, contentLength, kind, functionId, serverVersion, this);
}
