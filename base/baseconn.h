// The connection handle the application holds (BaseStubConnection) and the
// physical connection (BaseConnection) whose virtual operations the
// connection exports call.
#pragma once

#include "base/base.h"
#include "base/BaseStubConnection.h"

class BaseConnection : public VoObject {
public:
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // ODBC connection functions, in slot order.
    virtual SQLRETURN browseConnect(SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLength);
    virtual SQLRETURN connect(SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                              SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength);
    virtual SQLRETURN driverConnect(SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
    virtual SQLRETURN disconnect();
    virtual SQLRETURN getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength);
    virtual SQLRETURN getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
    virtual SQLRETURN getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength);
    virtual SQLRETURN nativeSql(SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                SQLINTEGER* outLength);
    virtual SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    virtual SQLRETURN endTran(SQLSMALLINT completionType);
    // Bulk cores; each string comes as a narrow and a wide pointer, the
    // form not given being null.
    virtual SQLRETURN exportTable(const char* table, const char16_t* tableW, const char* file,
                                  const char16_t* fileW, SQLINTEGER codePage, SQLINTEGER number1,
                                  SQLINTEGER number2, const char* log, const char16_t* logW);
    virtual SQLRETURN validateTableFromFile(const char* table, const char16_t* tableW,
                                            const char* config, const char16_t* configW,
                                            SQLPOINTER messages, SQLINTEGER messagesSize,
                                            SQLINTEGER* messageCount);
    // Makes the driver's statement for this connection; null after posting.
    virtual BaseStatement* allocStatement();
    // File name of the driver module, without its folder.
    virtual const char* getDriverFileName();
    // Called right after construction; 0 or 1.
    virtual VoStatus initialize();
    // LoadTableFromFile core with UTF-16 strings; 0 or 1.
    virtual VoStatus loadTableFromFile(const char16_t* table, const char16_t* dataFile,
                                       SQLINTEGER number1, SQLINTEGER number2,
                                       const char16_t* configFile, const char16_t* logFile,
                                       const char16_t* discardFile, SQLINTEGER number3,
                                       SQLINTEGER number4, SQLINTEGER number5);

    // Call bracket of connection operations: the handle's list becomes the
    // thread's current list. Entry returns 0 to go on.
    VoStatus enterConnectionCall(uint16_t functionNumber);
    SQLRETURN leaveConnectionCall(SQLRETURN result);

    // The list that connection-level calls post on: the handle's, or the
    // environment's for a connection without handle.
    BaseDiagStore& diagnostics();

    // Narrow text in the application code page to a new UTF-16 copy
    // (ramFree); null after posting.
    char16_t* convertToWide(const char* text, SQLINTEGER bytes);

    // Statements and application-allocated descriptors of the connection.
    void linkStatement(BaseStatement* statement);
    void unlinkStatement(BaseStatement* statement);
    void linkDescriptor(BaseDescriptor* descriptor);
    void unlinkDescriptor(BaseDescriptor* descriptor);

    BaseEnv* env;
    BaseStubConnection* handle = nullptr;
    BaseConnection* nextInHandle = nullptr;
    BaseStatement* firstStatement = nullptr;
    BaseDescriptor* firstDescriptor = nullptr;
    uint32_t pooledMark = 0;
    uint32_t poolReuseRetry = 0;
    uint32_t failoverMode = 0;
    uint32_t configuredFailoverMode = 0;
    int32_t wideCodePage = 1014;
    int32_t applicationCodePage = 106;
    uint8_t ansiApplication = 0;

protected:
    // Answers an operation that this build does not provide yet.
    SQLRETURN notImplemented(uint16_t functionNumber);
};
