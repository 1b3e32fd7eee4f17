// The small table of SQLGetInfo answers and the list of supported functions
// that serve the Driver Manager until the full information tables exist.
#pragma once

#include "base/base.h"

// Answers one information type; connection may be null (before connecting).
// Items not in the table post "optional feature not implemented".
SQLRETURN baseAnswerInfo(BaseConnection* connection, BaseErrorList& list, SQLUSMALLINT infoType,
                         SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);

// SQLGetFunctions over the functions the module exports.
SQLRETURN baseAnswerFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
