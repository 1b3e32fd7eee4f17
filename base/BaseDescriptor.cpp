// Descriptor objects: call bracket, freeing an application-allocated
// descriptor, and the operations that descriptors and records supply later.
#include "base/basedesc.h"
#include "base/baseconn.h"

// A descriptor has its own diagnostics member, so its calls leave the records of the connection
// and the statement alone.
BaseDescriptor::BaseDescriptor(BaseConnection* owner, BaseStatement* ownerStatement)
    : connection(owner), statement(ownerStatement)
{
}

BaseDescriptor::~BaseDescriptor() = default;

// Opens a call on the descriptor's own list and makes it current for the thread.
// leaveDescriptorCall() must follow on every path, or the thread would keep pointing at this list
// after the call.
VoStatus BaseDescriptor::enterDescriptorCall(uint16_t functionNumber)
{
    diagnostics.clear();
    diagnostics.functionNumber = functionNumber;
    diagnostics.pushCurrent();
    return VO_OK;
}

SQLRETURN BaseDescriptor::leaveDescriptorCall(SQLRETURN result)
{
    // Warnings without an error turn SQL_SUCCESS into SQL_SUCCESS_WITH_INFO; other results are
    // kept.
    if (result == SQL_SUCCESS && diagnostics.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    diagnostics.popCurrent();
    return result;
}

SQLRETURN BaseDescriptor::notImplemented(uint16_t functionNumber)
{
    if (enterDescriptorCall(functionNumber) != VO_OK)
        return leaveDescriptorCall(SQL_ERROR);
    diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveDescriptorCall(SQL_ERROR);
}

SQLRETURN BaseDescriptor::copyDesc(BaseDescriptor*)
{
    return notImplemented(SQL_API_SQLCOPYDESC);
}

// Only descriptors that the application allocated can be freed.
SQLRETURN BaseDescriptor::freeHandle()
{
    // This is the refusing default. BaseAXDWR overrides it and comes back here for descriptors
    // that may not be freed.
    enterDescriptorCall(SQL_API_SQLFREEHANDLE);
    diagnostics.postError(BASE_ERR_AUTO_DESCRIPTOR);
    return leaveDescriptorCall(SQL_ERROR);
}

SQLRETURN BaseDescriptor::getDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    return notImplemented(SQL_API_SQLGETDESCFIELD);
}

SQLRETURN BaseDescriptor::getDescRec(SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                     SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLGETDESCREC);
}

SQLRETURN BaseDescriptor::setDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLSETDESCFIELD);
}

SQLRETURN BaseDescriptor::setDescRec(SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT, SQLSMALLINT,
                                     SQLPOINTER, SQLLEN*, SQLLEN*)
{
    return notImplemented(SQL_API_SQLSETDESCREC);
}

VoStatus BaseDescriptor::newRecord(SQLSMALLINT, BaseRecord** record)
{
    *record = nullptr;
    // The record is posted without opening a call, so it joins those of the call already in
    // progress instead of clearing them.
    diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

VoStatus BaseDescriptor::copyFrom(BaseDescriptor*)
{
    diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

BaseAXDWR::BaseAXDWR(BaseConnection* owner, BaseStatement* ownerStatement, int kind)
    : BaseAXD(owner, ownerStatement), allocationKind(kind)
{
    // Kind 0 marks a descriptor allocated by the application. It goes into the connection's list,
    // so the connection's destructor can delete it if the application has not freed it. Other
    // kinds stay out of that list.
    if (allocationKind == 0)
        connection->linkDescriptor(this);
}

BaseAXDWR::~BaseAXDWR()
{
    // This is the constructor's test again, so link and unlink stay paired as long as
    // allocationKind is not changed. The connection must still exist at this point.
    if (allocationKind == 0)
        connection->unlinkDescriptor(this);
}

SQLRETURN BaseAXDWR::freeHandle()
{
    if (allocationKind == 0) {
        // Success here is just permission: the object is not deleted by this method, and
        // leaveDescriptorCall() still uses its diagnostics. Unlinking happens later, in the
        // destructor.
        enterDescriptorCall(SQL_API_SQLFREEHANDLE);
        return leaveDescriptorCall(SQL_SUCCESS);
    }
    return BaseDescriptor::freeHandle();
}
