// Shared by the exported ODBC functions: the prototypes with default
// visibility, and the repeat rule of the calls without a bracket of their
// own. Include it first.
#pragma once

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#pragma GCC visibility pop

#include "base/base.h"
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/conn/BaseConnectionCall.h"

#define BASE_EXPORT extern "C" __attribute__((visibility("default")))

inline BaseEnv* baseEnvOf(SQLHANDLE h) { return static_cast<BaseEnv*>(h); }
inline BaseStubConnection* baseStubOf(SQLHANDLE h) { return static_cast<BaseStubConnection*>(h); }
inline BaseStatement* baseStatementOf(SQLHANDLE h) { return static_cast<BaseStatement*>(h); }
inline BaseDescriptor* baseDescriptorOf(SQLHANDLE h) { return static_cast<BaseDescriptor*>(h); }

// SQLFreeHandle and SQLFreeStmt(SQL_DROP) on a statement: the statement is
// unlinked and destroyed while the lock of its connection's calls is held,
// so that a disconnect or another thread's walk of the statement list never
// meets it half gone. The free's call closes the statement's gate; the
// statement goes once that call is out of its bracket and the calls refused
// since have passed back out.
inline SQLRETURN baseFreeStatement(BaseStatement* s)
{
    VoCriticalSection* lock = s->connection->threadModelLock(nullptr);
    bool held = lock != nullptr && lock->enter();
    bool closed = false;
    SQLRETURN r = baseStatementCall(s, SQL_API_SQLFREESTMT, [&] {
        SQLRETURN dropped = SQL_ERROR;
        try {
            dropped = s->freeStmt(SQL_DROP);
        } catch (...) {
            // The drop failed part way (out of memory) after closing the
            // gate: the handle stays, open to the calls of other threads,
            // which would otherwise wait at the gate for good.
            if (s->callGate.closedByCaller())
                s->callGate.reopen();
            throw;
        }
        closed = s->callGate.closedByCaller();
        return dropped;
    });
    if (closed) {
        s->callGate.drain(0);
        delete s;
        r = SQL_SUCCESS;
    }
    if (held)
        lock->leave();
    return r;
}
