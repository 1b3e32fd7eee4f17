// The server-specific connection (SybConnection): its keyword settings
// (SybConnSettings), its server addresses (SybServerAddress) and the connect,
// login and disconnect hooks it plugs into the framework's connection.
#pragma once

#include "base/baseconn.h"
#include "syb/syb.h"
#include "vo/VoArray.h"
#include "vo/VoObject.h"

#include <cstdint>

class SybTDSClientAPI;

// One server address: "host,port" and the protocol kind (0 TCP, 2 TLS,
// 1 named pipes).
struct SybServerAddress {
    char address[SYB_ADDRESS_ROOM];
    uint32_t protocol;
};

// The server-specific keyword values of the last connect.
class SybConnSettings : public VoObject {
public:
    SybConnSettings() = default;
    ~SybConnSettings() override;
    SybConnSettings(const SybConnSettings&) = delete;
    SybConnSettings& operator=(const SybConnSettings&) = delete;

    // Frees every owned text and returns every field to its starting value.
    void clear();

    char16_t* applicationName = nullptr;
    char16_t* charset = nullptr;
    uint32_t serverCodePage = 0;
    char16_t* workStationId = nullptr;
    char16_t* language = nullptr;
    int32_t packetSize = 0;
    char16_t* networkLibraryName = nullptr;
    char16_t* networkAddress = nullptr;
};

class SybConnection : public BaseConnection {
public:
    explicit SybConnection(BaseEnv* env);
    ~SybConnection() override;

    VoStatus readDriverAttributesW(VoValueParserW* parsed) override;
    VoStatus connectToServer() override;
    VoStatus disconnectFromServer() override;
    VoStatus promptConnectW(SQLHWND window, SQLUSMALLINT completion, VoValueParserW* parsed) override;
    VoStatus driverGetInfo(SQLUSMALLINT infoType, void* value, uint32_t* kind) override;
    // The text of a message number from the resource library.
    VoStatus getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer) override;

    // Logs the session in with the connection's settings; 0 or 1.
    VoStatus logIn(SybTDSClientAPI* target);

    SybConnSettings settings;
    uint32_t serverVersion = 0;
    SybTDSClientAPI* session = nullptr;
    // Address records (ramAlloc blocks), owned until disconnect.
    VoArrayPVoid addresses;
    VoArrayPVoid failoverAddresses;

private:
    // Reads one text keyword into a field (replacing its value).
    VoStatus readText(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                      const char16_t* defaultValue, char16_t** field);
    VoStatus addAddress(VoArrayPVoid& list, const char16_t* text);
    void freeAddresses();
};

// The factory the module installs.
BaseConnection* sybCreateConnection(BaseEnv* env);
