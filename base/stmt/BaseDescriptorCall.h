// The call bracket of a descriptor operation, the one way the descriptor
// exports (and SQLFreeHandle on a descriptor) run it.
#pragma once

#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/conn/BaseConnectionCall.h"

// One try of a descriptor operation inside the call bracket: the entry (the
// lock of the thread model, the diagnostics), the operation, which answers
// its status and has no exit of its own, and the exit (an exception becomes
// HY001 or HY000); a second try when the operation asks for it (BASE_RETRY).
template <typename Operation>
SQLRETURN baseDescriptorTry(BaseDescriptor* d, uint16_t f, Operation& operation)
{
    return baseRepeatR([&] {
        if (d->enterDescriptorCall(f) != VO_OK) [[unlikely]]
            return d->leaveDescriptorCall(SQL_ERROR);
        return d->leaveDescriptorCall(baseCaught(operation));
    });
}

// Whether a statement the descriptor serves has an asynchronous execution
// that still executes: its own statement, for a statement's descriptors, or
// any statement that uses an allocated descriptor as its ARD or APD. That
// execution reads and writes the records, so ODBC refuses the descriptor
// functions (HY010) until its end.
inline bool baseDescriptorUsedAsynchronously(BaseDescriptor* d)
{
    if (d->statement != nullptr)
        return d->statement->executesAsynchronously();
    return d->isApplication() && d->connection->explicitDescriptorUsedAsynchronously(d);
}

// Whether a statement the descriptor serves waits for data at execution
// (its own statement, or one that uses an allocated descriptor as its ARD
// or APD): the exchange reads the records until its last SQLParamData, so
// ODBC refuses the descriptor functions (HY010) until then.
inline bool baseDescriptorUsedByDataAtExecution(BaseDescriptor* d)
{
    if (d->statement != nullptr)
        return d->statement->waitsForData();
    return d->isApplication() && d->connection->explicitDescriptorUsedByDataAtExecution(d);
}

// The call counted in on the gate of what the descriptor belongs to (its
// statement, for a statement's own descriptors, or its connection) for its
// whole span, so that a free or a disconnect from another thread is refused
// while it runs, and its tries. A statement's descriptor is refused with
// HY010 while another thread's call has entered that statement (running, or
// waiting for its lock): that call reads and writes the descriptor's
// records; and any descriptor while an asynchronous execution that uses it
// still executes, as ODBC has it.
template <typename Operation>
SQLRETURN baseDescriptorCall(BaseDescriptor* d, uint16_t f, Operation&& operation)
{
    BaseStatement* s = d->statement;
    BaseCallGatePass pass(s != nullptr ? s->callGate : d->connection->callGate);
    if (!pass.passed())
        return SQL_INVALID_HANDLE;
    if ((s != nullptr && s->callGate.inFlight() > 1) || baseDescriptorUsedAsynchronously(d) ||
        baseDescriptorUsedByDataAtExecution(d)) [[unlikely]] {
        d->diagnostics.clear();
        d->diagnostics.postError(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    return baseDescriptorTry(d, f, operation);
}
