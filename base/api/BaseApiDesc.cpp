// Exported descriptor functions: each calls one operation of the
// descriptor object under rule R, counted on the gate of what the
// descriptor belongs to.
#include "base/api/BaseApi.h"

namespace {

// A descriptor call is counted in on the gate of its statement (for the
// statement's own descriptors) or of its connection for its whole span, so
// that a free or a disconnect from another thread is refused while it runs.
// A statement's descriptor is refused with HY010 while another thread's
// call has entered that statement (running, or waiting for its lock): that
// call reads and writes the descriptor's records.
template <typename Operation>
SQLRETURN descriptorCall(BaseDescriptor* d, Operation&& operation)
{
    BaseStatement* s = d->statement;
    BaseCallGatePass pass(s != nullptr ? s->callGate : d->connection->callGate);
    if (!pass.passed())
        return SQL_INVALID_HANDLE;
    if (s != nullptr && s->callGate.inFlight() > 1) [[unlikely]] {
        d->diagnostics.clear();
        d->diagnostics.postError(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    return baseRepeatR(operation);
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle)
{
    if (SourceDescHandle == nullptr || TargetDescHandle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* target = baseDescriptorOf(TargetDescHandle);
    BaseDescriptor* source = baseDescriptorOf(SourceDescHandle);
    return descriptorCall(target, [&] { return target->copyDesc(source); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return descriptorCall(d, [&] { return d->getDescField(iRecord, iField, rgbValue, cbValueMax, pcbValue); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC handle, SQLSMALLINT iRecord, SQLWCHAR* szName,
                                             SQLSMALLINT cbNameMax, SQLSMALLINT* pcbName, SQLSMALLINT* pfType,
                                             SQLSMALLINT* pfSubType, SQLLEN* pLength, SQLSMALLINT* pPrecision,
                                             SQLSMALLINT* pScale, SQLSMALLINT* pNullable)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return descriptorCall(d, [&] {
        return d->getDescRec(iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength, pPrecision, pScale,
                             pNullable);
    });
}

BASE_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC handle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                               SQLPOINTER Value, SQLINTEGER BufferLength)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return descriptorCall(d, [&] { return d->setDescField(RecNumber, FieldIdentifier, Value, BufferLength); });
}

BASE_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                            SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                            SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                            SQLLEN* Indicator)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return descriptorCall(d, [&] {
        return d->setDescRec(RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength, Indicator);
    });
}
