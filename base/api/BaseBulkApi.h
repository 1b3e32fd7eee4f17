// Prototypes of the bulk entry points that applications call directly on
// the driver's connection handle (SQLGetInfo SQL_DRIVER_HDBC gives it).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives three bulk operations and a diagnostics reader C linkage, each in a narrow and a W form,
// since C names cannot be overloaded. Export, validate and load each have a virtual core of the
// same purpose on BaseConnection, which a server-specific driver can override. The export core
// takes every string as a narrow and a wide pointer, the form not given being null.
SQLRETURN SQL_API ExportTableToFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* fileName, SQLINTEGER codePage,
                                    SQLINTEGER number1, SQLINTEGER number2, SQLCHAR* logFile);
SQLRETURN SQL_API ExportTableToFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* fileName, SQLINTEGER codePage,
                                     SQLINTEGER number1, SQLINTEGER number2, SQLWCHAR* logFile);
SQLRETURN SQL_API ValidateTableFromFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* configFile, SQLCHAR* messages,
                                        SQLINTEGER messagesSize, SQLINTEGER* messageCount);
// The connection's core takes messages as an untyped SQLPOINTER, so the character width shows only
// in these two signatures.
SQLRETURN SQL_API ValidateTableFromFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* configFile,
                                         SQLWCHAR* messages, SQLINTEGER messagesSize, SQLINTEGER* messageCount);
// The load core accepts UTF-16 strings only, so narrow arguments must be widened before they reach
// it.
SQLRETURN SQL_API LoadTableFromFile(SQLHDBC hdbc, SQLCHAR* tableName, SQLCHAR* dataFile, SQLINTEGER number1,
                                    SQLINTEGER number2, SQLCHAR* configFile, SQLCHAR* logFile, SQLCHAR* discardFile,
                                    SQLINTEGER number3, SQLINTEGER number4, SQLINTEGER number5);
// C linkage leaves parameter types out of the symbol, so reordering these would still link with
// existing callers and misread their arguments.
SQLRETURN SQL_API LoadTableFromFileW(SQLHDBC hdbc, SQLWCHAR* tableName, SQLWCHAR* dataFile, SQLINTEGER number1,
                                     SQLINTEGER number2, SQLWCHAR* configFile, SQLWCHAR* logFile,
                                     SQLWCHAR* discardFile, SQLINTEGER number3, SQLINTEGER number4,
                                     SQLINTEGER number5);
// Takes the same parameters, in the same order, as SQLGetDiagRec.
SQLRETURN SQL_API GetBulkDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recordNumber,
                                 SQLCHAR* sqlState, SQLINTEGER* nativeError, SQLCHAR* message,
                                 SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
SQLRETURN SQL_API GetBulkDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recordNumber,
                                  SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* message,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* textLength);

#ifdef __cplusplus
}
#endif
