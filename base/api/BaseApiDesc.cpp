// Exported descriptor functions: each runs one operation of the descriptor
// object in the descriptor call bracket.
#include "base/api/BaseApi.h"
#include "base/stmt/BaseDescriptorCall.h"

// Routes the ODBC descriptor calls to methods of the BaseDescriptor behind the handle. A null
// handle is answered with SQL_INVALID_HANDLE before baseDescriptorOf sees it, since there is then
// no descriptor to post a record on. The work itself is a lambda given to baseDescriptorCall with
// the function's API number, and the lambda's result comes back through it. SQLCopyDesc is the one
// call with two descriptors: it tests the source first and then runs in the target's bracket.
BASE_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle)
{
    if (SourceDescHandle == nullptr || TargetDescHandle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* target = baseDescriptorOf(TargetDescHandle);
    BaseDescriptor* source = baseDescriptorOf(SourceDescHandle);
    // The source's records are read: refused too while an asynchronous
    // execution or data at execution uses them, with the record on the
    // source (as the Driver Manager answers).
    if (baseDescriptorUsedAsynchronously(source) || baseDescriptorUsedByDataAtExecution(source)) [[unlikely]]
        return baseDescriptorCall(source, SQL_API_SQLCOPYDESC, [] {
            // No list is named here: the bracket entered for the source, not the target, decides
            // which handle the sequence error is read from.
            baseStmtPost(BASE_ERR_SEQUENCE);
            return SQLRETURN(SQL_ERROR);
        });
    return baseDescriptorCall(target, SQL_API_SQLCOPYDESC, [&] { return target->copyDesc(source); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return baseDescriptorCall(d, SQL_API_SQLGETDESCFIELD,
                              [&] { return d->getDescField(iRecord, iField, rgbValue, cbValueMax, pcbValue); });
}

// ODBC counts cbNameMax in characters, while cbValueMax of SQLGetDescFieldW is in bytes. Both pass
// on unconverted, so the methods behind them receive different units.
BASE_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC handle, SQLSMALLINT iRecord, SQLWCHAR* szName,
                                             SQLSMALLINT cbNameMax, SQLSMALLINT* pcbName, SQLSMALLINT* pfType,
                                             SQLSMALLINT* pfSubType, SQLLEN* pLength, SQLSMALLINT* pPrecision,
                                             SQLSMALLINT* pScale, SQLSMALLINT* pNullable)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return baseDescriptorCall(d, SQL_API_SQLGETDESCREC, [&] {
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
    return baseDescriptorCall(d, SQL_API_SQLSETDESCFIELD,
                              [&] { return d->setDescField(RecNumber, FieldIdentifier, Value, BufferLength); });
}

// Has no W suffix because no argument is text. Data, StringLength and Indicator are deferred in
// ODBC: the application keeps them valid after this call returns.
BASE_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                            SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                            SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                            SQLLEN* Indicator)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = baseDescriptorOf(handle);
    return baseDescriptorCall(d, SQL_API_SQLSETDESCREC, [&] {
        return d->setDescRec(RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength, Indicator);
    });
}
