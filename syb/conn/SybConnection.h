// The server-specific connection (SybConnection): its keyword settings
// (SybConnSettings), its server addresses (SybServerAddress), the socket
// settings its sessions read (SybSocketOwner), and the connect, login,
// post-login set-up, attribute, transaction and extra-session hooks it plugs
// into the framework's connection.
#pragma once

#include "vo/dialog/VoDialog.h"

#include "base/baseconn.h"
#include "syb/syb.h"
#include "syb/stmt/SybCursorShapes.h"
#include "vo/net/BaseSocket.h"
#include "vo/containers/VoArray.h"
#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstdint>
#include <string>
#include <vector>

class SybTDSClientAPI;
class SybConnection;
class TDSCMDStatement;
class TDSClientAPI;
class TDSXaConn;
class SybCallBound;

// One server address: "host,port" and the protocol kind.
enum : uint32_t {
    SYB_PROTOCOL_TCP = 0,
    SYB_PROTOCOL_NAMED_PIPES = 1,
    SYB_PROTOCOL_TLS = 2,
};
struct SybServerAddress {
    char address[SYB_ADDRESS_ROOM];
    uint32_t protocol;
};
// A new TCP address record (ramFree) holding units of text as UTF-8; null
// after posting out of memory or an address too long for its room.
SybServerAddress* sybNewServerAddress(const char16_t* text, std::size_t units);

// Room of the fixed narrow texts of the settings, terminator included.
constexpr uint32_t SYB_NAME_ROOM = 256;

// What the connection sets in the framework's flag words. First word: the
// cancel takes no connection lock (bit 10), the framework skips its own
// pre-checks of SQLExecute and SQLExecDirect (bit 16), {?= call} reaches the
// driver's escape translation with its return value (bit 24), and bits 23
// and 25; the distributed-transaction model chooses the XA protocol (bit 31)
// or native enlistment (bit 30). Second word: asynchronous execution (bit 13).
constexpr uint32_t SYB_CONN_FIRST_WORD = (1u << 10) | (1u << 16) | (1u << 23) | BASE_CONN_DRIVER_RETURN_VALUE | (1u << 25);
constexpr uint32_t SYB_CONN_NATIVE_ENLIST = 1u << 30;
constexpr uint32_t SYB_CONN_XA_PROTOCOL = 1u << 31;
constexpr uint32_t SYB_CONN2_ASYNC = 1u << 13;

// The bits of the SybaseWorkArounds setting (SybConnSettings::sybaseWorkArounds).
// bit 0: the server's messages of a statement that gave a row or output
// values keep their severity (they are not made warnings).
constexpr uint32_t SYB_SWA_KEEP_MESSAGE_SEVERITY = 1u << 0;

// The server-specific keyword values of the last connect. Texts are owned
// UTF-16 copies (null when absent) unless said otherwise.
class SybConnSettings : public VoObject {
public:
    SybConnSettings();
    ~SybConnSettings() override;
    SybConnSettings(const SybConnSettings&) = delete;
    SybConnSettings& operator=(const SybConnSettings&) = delete;

    // Frees every owned text and returns every field to its starting value.
    void clear();

    uint16_t arraySize = 0;
    uint16_t selectUserName = 0;
    char16_t* applicationName = nullptr;
    char16_t* charset = nullptr;
    uint32_t serverCodePage = 0;
    char16_t* workStationId = nullptr;
    char16_t* language = nullptr;
    char16_t* xaOpenStringParameters = nullptr;
    char* xaOpenStringParametersNarrow = nullptr;
    uint16_t encryptPassword = 0;
    uint16_t optimizePrepare = 0;
    uint16_t cursorCacheSize = 0;
    uint16_t selectMethod = 0;
    int32_t packetSize = 0;
    uint16_t returnLastRowCountInProcedures = 0;
    uint16_t skipDmlInBatches = 0;
    uint16_t raiserrorBehavior = 0;
    uint16_t raiserrorPositionBehavior = 0;
    uint16_t printStatusBehavior = 0;
    uint16_t printPositionBehavior = 0;
    uint16_t enableQuotedIdentifiers = 0;
    uint16_t enableDescribeParam = 0;
    uint16_t disableConnectionInfoSave = 0;
    uint16_t enableSpColumnTypes = 0;
    uint16_t describeOutputParamsAsInOut = 0;
    uint16_t disableChainedMode = 0;
    uint16_t transactionMode = 0;
    uint16_t clientTdsVersion = 0;
    uint16_t disableCancelCriticalSection = 0;
    uint16_t tightlyCoupledTransactions = 0;
    uint16_t distributedTransactionModel = 0;
    int32_t maximumParametersAllowedInBatches = 0;
    uint16_t interfacesFileGiven = 0;
    char16_t* interfacesFile = nullptr;
    char16_t* interfacesFileServerName = nullptr;
    char16_t* networkLibraryName = nullptr;
    char16_t* networkAddress = nullptr;
    char16_t* failoverNetworkAddress = nullptr;
    uint16_t truncateTimeTypeFractions = 0;
    uint16_t truncateOversizedColumnValues = 0;
    uint16_t reportUnknownForUpdatable = 0;
    uint16_t describeUtf8AsUnicode = 0;
    uint16_t enableCatalogFunctionsInTransactions = 0;
    uint32_t useAlternateMetadata = 1;
    uint32_t bulkLoadBufferSize = 0;
    uint32_t bulkLoadSendRowSize = 0;
    uint32_t sybaseWorkArounds = 0;
    uint16_t numReceivePackets = 0;
    uint16_t numSendPackets = 0;
    uint16_t authenticationMethod = 0;
    char servicePrincipalName[SYB_NAME_ROOM] = {};
    char logonId[SYB_NAME_ROOM] = {};
    char gssClient[SYB_NAME_ROOM] = {};
};

// The transport settings every session of the connection reads (TLS,
// buffers, keep-alive) and its login time-out. The texts are narrow copies
// of the framework's keyword values, owned here.
class SybSocketOwner : public BaseSocketOwner {
public:
    explicit SybSocketOwner(SybConnection* connection) : m_connection(connection) {}
    ~SybSocketOwner() override;
    SybSocketOwner(const SybSocketOwner&) = delete;
    SybSocketOwner& operator=(const SybSocketOwner&) = delete;

    const BaseSocketSettings& socketSettings() const override { return m_settings; }
    int32_t defaultSendBufferSize() const override;
    int32_t defaultReceiveBufferSize() const override;
    uint32_t connectionFlags() const override;
    uint32_t loginTimeoutSeconds() const override;
    uint64_t connectDeadlineMs() const override;
    void restartConnectDeadline() override;

    // Takes the transport keywords of the last connect; VO_FAIL after
    // posting (out of memory).
    VoStatus load();
    void clear();

private:
    SybConnection* m_connection;
    BaseSocketSettings m_settings;
};

// One "sp_server_info" answer: its name and value as the server sent them,
// in the connection's block of answer text, and the value in UTF-16 once it
// was asked for (an answer wholly in ASCII converts the same in every server
// text encoding, so it waits until then; any other is converted as it
// arrives, so that a text that does not convert fails the connect).
struct SybServerInfoEntry {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t valueOffset;
    uint32_t valueLength;
    VoStringW* value;   // null until converted
};

// One row of the connection's type table (the rows SQLGetTypeInfo reports).
struct SybTypeInfoRow {
    const char16_t* typeName;
    uint16_t localTypeName;      // resource message number, 0 none
    int16_t sqlType;
    uint32_t columnSize;
    const char16_t* literalPrefix;
    const char16_t* literalSuffix;
    uint16_t createParams;       // resource message number, 0 none
    uint16_t nullable;
    uint16_t searchable;
    uint8_t flags;               // 1 unsigned, 4 case sensitive, 8 fixed precision and scale, 16 auto-unique
    uint16_t minimumScale;
    uint16_t maximumScale;
    uint16_t intervalPrecision;
};

// Server text encodings of the framework's clientCharsetMode.
enum : uint32_t {
    SYB_TEXT_CLIENT_CODE_PAGE = 1,
    SYB_TEXT_UTF16 = 2,
    SYB_TEXT_UTF8 = 3,
};

class SybConnection : public BaseConnection {
public:
    explicit SybConnection(BaseEnv* env);
    ~SybConnection() override;

    // ---- Framework hooks.
    BaseStatement* allocStatement() override;
    VoStatus readDriverAttributesW(VoValueParserW* parsed) override;
    VoStatus connectToServer() override;
    VoStatus disconnectFromServer() override;
    VoStatus promptConnectW(SQLHWND window, SQLUSMALLINT completion, VoValueParserW* parsed) override;
    VoStatus getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer) override;
    VoStatus beginTransaction() override;
    // Reads away the describe replies that hold the connection's session;
    // with allRuns, every run a describe kept for an execution as well (the
    // execution runs the text again).
    void dropDescribedReplies(bool allRuns = false);
    VoStatus loadTableFromFile(const char16_t* table, const char16_t* dataFile, SQLINTEGER errorTolerance,
                               SQLINTEGER warningTolerance, const char16_t* configFile, const char16_t* logFile,
                               const char16_t* discardFile, SQLINTEGER loadStart, SQLINTEGER loadCount,
                               SQLINTEGER readBufferKB) override;
    VoStatus endTransaction(SQLSMALLINT completionType) override;
    VoStatus driverGetInfo(SQLUSMALLINT infoType, void* value, uint32_t* kind) override;
    VoStatus driverGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength) override;
    VoStatus driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override;
    VoStatus isFunctionSupported(uint16_t functionNumber, uint16_t* supported) override;
    const BaseBrowseKeyword* browseKeywords(uint32_t* count) override;
    const char16_t* alternateServerKeys() override;
    const char16_t* alternateServerShortKeys() override;
    const char16_t* alternateServerKeyDefaults() override;
    VoStatus resetForReuse() override;
    VoStatus rollbackOpenWork() override;
    // The same on one session of the connection (the main one or one a
    // statement took): nothing is sent when no transaction is open there.
    VoStatus rollbackOpenWorkOn(SybTDSClientAPI* target);
    VoStatus abandonSessions() override;
    uint32_t sessionRequestCount() override;
    // -- Distributed transactions (SybXa.cpp).
    VoStatus GetXAStr(char** xaInfo, char** xaLibrary, std::size_t* xaInfoSize) override;
    VoStatus nativeOleEnlist(void* transaction) override;
    VoStatus xaEnlist() override;
    VoStatus passXaInfoToDtc(char* xaInfo, std::size_t xaInfoSize) override;
    VoStatus xaUnEnlist() override;
    VoStatus enlistInXa() override;
    VoStatus unEnlistInXa() override;
    // -- Escape translation (SybEscape.cpp).
    VoStatus convertEscapeW(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind,
                            uint16_t functionId) override;
    bool escapeWrap(uint16_t kind, uint16_t functionId, const char16_t* content, uint32_t available,
                    BaseEscapeWrap* wrap) override;

    // ---- What the statement side uses.
    // The connection's main session (null when not connected) and its
    // settings of the last connect.
    SybTDSClientAPI* mainSession() const { return session; }
    const SybConnSettings& sybSettings() const { return settings; }
    // The connection runs the server's chained transaction mode.
    bool usesChainedTransactions() const;
    // Extra sessions: the most recently pooled one (null when none); a new
    // one logged in with the connection's settings (null after posting);
    // giving one back (0, or 1 when resetting it failed: it is then kept by
    // the caller); releasing the pool.
    SybTDSClientAPI* takeExtraSession();
    SybTDSClientAPI* newExtraSession();
    VoStatus returnExtraSession(SybTDSClientAPI* extra);
    void releaseExtraSessions();
    // Whether any statement (other than the one given) holds a TDS command
    // whose results are still pending on the wire.
    bool anyStatementHasPendingResults();
    bool otherStatementHasPendingResults(const BaseStatement* statement);
    // Whether a statement other than the one given holds the wire of the
    // session: its reply is still being read there.
    bool sessionHeldByOther(const BaseStatement* statement, const TDSClientAPI* target);
    // Whether a statement's open result survives the end of a transaction
    // on the main session: a server cursor whose fetch replies have been
    // read, or a result read on another session.
    bool resultOutlivesTransaction(BaseStatement* statement);
    VoStatus closeOpenCursors(bool preserve);
    // SQL_CURSOR_COMMIT_BEHAVIOR and SQL_CURSOR_ROLLBACK_BEHAVIOR.
    uint16_t cursorEndBehaviour();
    // A command whose cursor or dynamic statement cannot be closed now,
    // because another statement's reply holds its session, waits here until
    // the session is free again (the command of a full list is let go
    // unsent).
    void parkCommand(TDSCMDStatement* command);
    void releaseParkedCommands();
    // Closes what the parked commands hold on the main session once nothing
    // is under way there: an open cursor holds its locks until then.
    void releaseParkedWhenFree();
    static constexpr uint32_t SYB_PARKED_ROOM = 64;
    TDSCMDStatement* parkedCommands[SYB_PARKED_ROOM] = {};
    uint32_t parkedCount = 0;
    // While connectToServer runs with a login time-out: when it runs out
    // (baseSocketClockMs); 0 otherwise.
    uint64_t connectDeadline = 0;
    // The statement side installs its factory (allocStatement makes its
    // statements) and the reader of a statement's TDS command (null when
    // the statement has none); until then statements are the framework's
    // and none has a command.
    using StatementFactory = BaseStatement* (*)(SybConnection* connection);
    using CommandOfStatement = TDSCMDStatement* (*)(BaseStatement* statement);
    static void setStatementHooks(StatementFactory factory, CommandOfStatement reader);
    // Runs a language command on a session and joins column `column` of
    // every row with "," into out (may be null); 1 when the thread's list
    // holds an error afterwards. With later given, the rows of the first
    // row result go to out and those of every later one to later (a batch
    // of several commands read in one round trip). A bound, when given,
    // is the deadline of the whole call.
    // A query of the driver's own is never written into the reply of a
    // statement still on the wire (its rows would be lost): while another
    // statement's reply holds the session than owner's (a statement that
    // runs it on its own session), it is refused with the diagnostic a
    // second statement's request gets.
    VoStatus runSessionQuery(SybTDSClientAPI* target, const char* text, uint32_t column, VoString* out,
                             VoString* later = nullptr, SybCallBound* bound = nullptr,
                             const BaseStatement* owner = nullptr);
    // Brings a session to the isolation level the application set before
    // its next request (nothing while its wire carries a reply); 0 or 1
    // (posted).
    VoStatus applyIsolation(SybTDSClientAPI* target);
    // Whether a statement other than owner holds the session's wire: its
    // reply is not read to its end yet.
    bool wireHeldByOther(TDSClientAPI* target, const BaseStatement* owner);
    // Posts that refusal and answers true when a statement other than
    // owner holds the session's wire.
    bool refuseWhileSessionHeld(TDSClientAPI* target, const BaseStatement* owner = nullptr);
    // The end of a transaction beside a statement's asynchronous execution
    // whose reply is still to come on the session: refused (HY010) before
    // anything closes, so that a refused end changes nothing.
    bool refuseEndBesideAwaitedReply();
    // Before the end of a transaction: every statement's unread rest of a
    // reply on the session is read away as the statement's close reads it
    // (see the definition). `rowsDropped`: set when rows of a result set
    // went unread with it.
    VoStatus readAwayRestsOnSession(bool* rowsDropped);
    VoStatus readAwayRest(BaseStatement* holder, bool* rowsDropped);
    // The same for a UTF-16 text, converted to the server's code page.
    VoStatus runConnectionQuery(SybTDSClientAPI* target, const char16_t* text, uint32_t column, VoString* out);
    // "use" of one database name, sent as a quoted identifier.
    VoStatus useDatabase(SybTDSClientAPI* target, const char16_t* name);
    // A UTF-16 text in the server's code page, as a new ramAlloc block
    // (length to *bytes when given); null after posting.
    char* toServerText(const char16_t* text, std::size_t length, std::size_t* bytes);
    // Whether the server's character set writes ASCII as ASCII: a text of
    // ASCII only then goes to the server byte for byte as its code units.
    bool asciiGoesAsIs();
    // The code page of the session's texts when its character set gave one
    // other than the application's (else 0: the server text encoding says).
    int32_t sessionTextCodePage() const
    {
        return sessionCharsetDecided && settings.serverCodePage != 0 &&
                       static_cast<int32_t>(settings.serverCodePage) != applicationCodePage
                   ? static_cast<int32_t>(settings.serverCodePage)
                   : 0;
    }
    // The server text encoding (SYB_TEXT_*) in which server texts arrive.
    uint32_t serverTextEncoding() const { return clientCharsetMode == SYB_TEXT_UTF8 ? 3u : 1u; }
    // Server information: the value of an "sp_server_info" attribute by
    // its ASCII name, matched with case (null, after posting 1212, when the
    // server did not send it; after posting out of memory when its text
    // cannot be kept).
    const VoStringW* serverInfoValue(const char* name);
    // The type table made at connect.
    const SybTypeInfoRow* typeInfo(uint32_t* count) const
    {
        *count = typeInfoCount;
        return typeInfoRows;
    }

    // ---- Steps of the connect.
    // Logs a session in with the connection's settings and runs the session
    // options, "use" and the InitializationString; 0 or 1.
    VoStatus logIn(SybTDSClientAPI* target);
    VoStatus buildTypeInfoTable();
    VoStatus loadServerInfo();
    VoStatus runInitializationString(SybTDSClientAPI* target, const char16_t* text);
    // Sends the isolation option (an ODBC level) on a session; 0 or 1
    // (posted; refused while another statement's reply holds it).
    VoStatus setIsolationOption(SybTDSClientAPI* target, uint32_t odbcLevel);
    VoStatus setCurrentCatalog(const char16_t* name);
    // The interfaces file (SybInterfaces.cpp).
    VoStatus locateInterfacesFile();
    VoStatus readInterfacesFile();
    // The commands of the connection's statements on a session let go of it
    // (before the session ends while the statements stay).
    void detachStatementCommands(SybTDSClientAPI* target);
    // Logs a session out with a bounded wait and deletes it.
    static void closeSession(SybTDSClientAPI* target);

    // ---- Members.
    SybConnSettings settings;
    SybSocketOwner socketOwner{this};
    uint32_t useAlternateMetadataActive = 1;
    SybServerInfoEntry* serverInfo = nullptr;
    uint32_t serverInfoCount = 0;
    // The names and values of the answers, one after another, and the
    // server text encoding they arrived in.
    VoString serverInfoText;
    uint32_t serverInfoEncoding = 1;
    uint32_t catalogDatabaseSwitched = 0;
    uint32_t isolationLevel = SQL_TXN_READ_COMMITTED;
    uint32_t serverVersion = 0;
    VoArrayPVoid extraSessions;
    SybTDSClientAPI* session = nullptr;
    // Address records (ramAlloc blocks), owned until disconnect.
    VoArrayPVoid addresses;
    VoArrayPVoid failoverAddresses;
    SybTypeInfoRow* typeInfoRows = nullptr;
    uint32_t typeInfoCount = 0;
    uint32_t maxCharLength = 255;
    uint32_t maxRowLength = 1962;
    uint16_t maxColumnsInTable = 250;
    // The current database (empty when none is known).
    VoStringW currentDatabase;
    // Set by the logon dialog when it connected from inside.
    uint16_t logonConnected = 0;
    // The text size sent at login.
    int32_t textSize = 2147483647;
    // Whether the cursors over the texts last opened had long columns.
    SybCursorShapes cursorShapes;

    // ---- Reset of a pooled session (SybPoolReset.cpp).
    // Whether the connection is pooled with ConnectionReset=1.
    bool resetsForReuse() const;
    // Keeps the "#name" temporary table names of a text sent to the server
    // while the connection resets for reuse.
    void noteTempTables(const char16_t* text, std::size_t length);
    // The session options back to a fresh login's and the kept temporary
    // tables dropped; 0 or 1.
    VoStatus resetSessionOptions();
    std::vector<std::u16string> tempTableNames;

    // ---- Distributed transactions (SybXa.cpp).
    // The driver's XA trace file (null when not open): opened on first need
    // when XAOpenStringParameters names one with -L, a line written with
    // the time; closed by the XA unenlistment.
    VoStatus openXaTraceFile();
    VoStatus writeXaTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void closeXaTraceFile();
    // An enlistment switches to direct selects without server-side
    // prepares; the first of a row of enlistments saves the settings, the
    // unenlistment gives them back.
    void enterEnlistedSettings();
    void leaveEnlistedSettings();
    // At disconnect: the connection's XA connection leaves the registry and
    // goes.
    void releaseXaConnection();
    std::FILE* xaTraceFile = nullptr;
    uint16_t savedSelectMethod = 0;
    uint16_t savedOptimizePrepare = 0;
    bool enlistSettingsSaved = false;
    TDSXaConn* xaConn = nullptr;
    // The data source enlisted with a -K2 transaction manager (null otherwise).
    char* enlistedDataSource = nullptr;

private:
    // Whether the code page's converter writes ASCII as ASCII (probed once
    // per code page): a text of ASCII only then goes to the server as it
    // stands.
    bool writesAsciiAsIs(int32_t codePage);
    int32_t asciiProbedCodePage = 0;
    bool asciiAsIs = false;
    // The session's text takes the code page of the character set it
    // uses: the one the server announced at login, else the one the login
    // named, else the server's default. sessionCharsetDecided is set once a
    // name was taken. A data source with Charset=utf8 or its own
    // application code page keeps the application's code page.
    bool followsSessionCharset() const;
    void adoptSessionCharset(const char* name, std::size_t length);
    bool sessionCharsetDecided = false;

    VoStatus readText(VoValueParserW* parsed, const BaseKeywordName& name, const char16_t* defaultValue,
                      char16_t** field);
    // A number keyword into a field of type T, checked against T's range
    // (or up to `largest` when that is not negative); with cutAtNonDigit the
    // value is cut at its first non-digit first. A value refused is named
    // with its keyword and what it takes (`takes`, else the range).
    template <typename T>
    VoStatus readNumber(VoValueParserW* parsed, const BaseKeywordName& name, const char16_t* defaultValue,
                        T* field, bool cutAtNonDigit = false, int64_t largest = -1,
                        const char16_t* takes = nullptr);
    VoStatus readNarrow(VoValueParserW* parsed, const BaseKeywordName& name, char* field);
    VoStatus readFlag(VoValueParserW* parsed, const BaseKeywordName& name, uint16_t* field);
    // An address of the keyword named into the list; one that is not
    // host,port is refused with a text naming the keyword.
    VoStatus addAddress(VoArrayPVoid& list, const char16_t* text, const char16_t* keyword);
    VoStatus checkSecurityRequests();
    void freeAddresses();
    void freeServerInfo();
    VoStatus setUpAfterLogin();
    // The server's page size and default character set (either may be
    // left out): one batch when both are asked, each alone when that batch
    // fails. VO_FAIL as the query of the page size alone fails.
    VoStatus readPageSizeAndCharset(bool pageSize, bool charset, VoString& pages, VoString& charsetName,
                                    bool* charsetRead);
    VoStatus writeOutputKeywords(VoValueParserW* parsed);
};

// Parses a decimal number with the keyword rules: blanks around it, a
// leading "+" (and "-" when signed); 2702 for an empty or malformed value,
// 2701 for one out of [minimum, maximum]. Posts and answers VO_FAIL.
VoStatus sybParseNumber(const char16_t* text, int64_t minimum, int64_t maximum, int64_t* out);

// The factory the module installs.
BaseConnection* sybCreateConnection(BaseEnv* env);

// The logon dialog (template 1) over a connection given as its parameter;
// it connects from inside and ends with 1 both after a connect and after
// Cancel (logonConnected tells them apart).
intptr_t LogonDlgProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void disableDlgItem(VoWindow window, uint16_t id);
void enableDlgItem(VoWindow window, uint16_t id);
// The calling thread's current diagnostics in one box owned by the window.
void showThreadErrors(VoWindow window);
