// Where the connect exports meet connection pooling: whether a connect
// pools, the pool key, and the calls into the pool manager.
#pragma once

#include "base/base.h"

// A key that names one set of credentials unambiguously: each field is
// written as its length in decimal, ':', then its units, so no choice of
// texts can make two different triples give the same key. Lengths of
// SQL_NTS are measured. A new block (ramFree), or null after posting.
char16_t* basePoolKey(const SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength, const SQLWCHAR* user,
                      SQLSMALLINT userLength, const SQLWCHAR* password, SQLSMALLINT passwordLength);

// The value of a keyword in a connection string of keyword=value pairs
// separated by ';' (a value may be braced), case-blind on the keyword.
// False when the keyword is absent.
bool baseConnectStringValue(const SQLWCHAR* text, int units, const char16_t* keyword, const SQLWCHAR** value,
                            int* valueUnits);

// Whether a data source asks for pooling through its "Pooling" key.
bool baseDataSourcePools(const SQLWCHAR* dataSource, SQLSMALLINT length);

// Whether SQLDriverConnectW with this string and completion pools.
bool baseDriverConnectPools(const SQLWCHAR* text, int units, SQLUSMALLINT completion);

// Asks the pool for an idle connection for the handle under the key: the
// handle then holds it, or BASE_POOL_OPEN_NEW asks the caller to connect
// a new one itself.
SQLRETURN basePoolGet(BaseStubConnection* handle, const char16_t* key);
// Registers a freshly connected connection with the pool under the key.
VoStatus basePoolPut(BaseConnection* connection, const char16_t* key);

// A connect that asked for pooling, now that it ran unpooled: a success
// gets warning 01000 (message 6182) on the handle and becomes
// SQL_SUCCESS_WITH_INFO; any other result is returned as it is.
SQLRETURN basePoolRefused(BaseStubConnection* handle, SQLRETURN result);
