// The connection's escape hook: the server's form of each clause the
// framework finds, for the connected server's version.
#include "syb/conn/SybConnection.h"
#include "syb/stmt/SybEscape.h"
#include "base/sql/BaseEscape.h"

VoStatus SybConnection::convertEscapeW(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind,
                                       uint16_t functionId)
{
    return sybTranslateEscape(editor, contentLength, kind, functionId, serverVersion, this);
}

bool SybConnection::escapeWrap(uint16_t kind, uint16_t functionId, const char16_t* content, uint32_t available,
                               BaseEscapeWrap* wrap)
{
    return sybEscapeWrap(kind, functionId, content, available, serverVersion, wrap);
}
