// The connection handle the application holds: diagnostics, attributes set
// before connecting, and the list of its physical connections.
#pragma once

#include "base/base.h"

// Tag words at the start of a connection handle, checked by the bulk
// exports: the characters "vqrn" (first one in the high byte), then a
// fixed pattern.
constexpr uint32_t BASE_HANDLE_TAG_1 = 0x7671726Eu;
constexpr uint32_t BASE_HANDLE_TAG_2 = 0xDD1E1C64u;

class BaseStubConnection : public VoObject {
public:
    explicit BaseStubConnection(BaseEnv* env);
    ~BaseStubConnection() override;

    // Appends a physical connection and makes it current; always 0.
    VoStatus attach(BaseConnection* connection);
    void detach(BaseConnection* connection);

    // Connection attribute and info calls made before any connection object
    // exists.
    SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    SQLRETURN getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                      SQLSMALLINT* stringLength);

    // Bracket of the calls the handle answers itself.
    void enterCall(uint16_t functionNumber);
    SQLRETURN leaveCall(SQLRETURN result);

    // Whether a pointer given as a connection handle carries both tag words.
    static bool hasHandleTag(const void* handle);

    uint32_t handleTag[2];
    BaseEnv* env;
    BaseConnection* currentConnection = nullptr;
    BaseConnection* firstConnection = nullptr;
    BaseDiagStore diagnostics;
    uint8_t ansiApplication = 0;
};
