// Descriptor objects: the application descriptors (implicit ones of a
// statement and those allocated with SQLAllocHandle) and the implementation
// descriptors a statement makes for itself.
#pragma once

#include "base/base.h"

class BaseRecord : public VoObject {
};

class BaseDescriptor : public VoObject {
public:
    BaseDescriptor(BaseConnection* connection, BaseStatement* statement);
    ~BaseDescriptor() override;

    virtual SQLRETURN copyDesc(BaseDescriptor* source);
    // SQLFreeHandle of an application-allocated descriptor; the export
    // deletes the object when this succeeds.
    virtual SQLRETURN freeHandle();
    virtual SQLRETURN getDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN getDescRec(SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                 SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable);
    virtual SQLRETURN setDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength);
    virtual SQLRETURN setDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                 SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                 SQLLEN* stringLength, SQLLEN* indicator);
    virtual VoStatus newRecord(SQLSMALLINT index, BaseRecord** record);
    virtual VoStatus copyFrom(BaseDescriptor* source);

    // Call bracket of descriptor operations.
    VoStatus enterDescriptorCall(uint16_t functionNumber);
    SQLRETURN leaveDescriptorCall(SQLRETURN result);

    BaseConnection* connection;
    BaseStatement* statement;
    BaseDescriptor* nextDescriptor = nullptr;
    BaseDescriptor* previousDescriptor = nullptr;
    BaseDiagStore diagnostics;

protected:
    SQLRETURN notImplemented(uint16_t functionNumber);
};

// Application descriptors: the statement's implicit ARD and APD and every
// descriptor allocated with SQLAllocHandle.
class BaseAXD : public BaseDescriptor {
public:
    using BaseDescriptor::BaseDescriptor;
};

class BaseAXDWR : public BaseAXD {
public:
    // Allocation kind 0: allocated by the application (linked into the
    // connection's descriptor list); 1: implicit, owned by a statement.
    BaseAXDWR(BaseConnection* connection, BaseStatement* statement, int allocationKind);
    ~BaseAXDWR() override;
    SQLRETURN freeHandle() override;

    int allocationKind;
};

class BaseIXD : public BaseDescriptor {
public:
    using BaseDescriptor::BaseDescriptor;
};

class BaseIRD : public BaseIXD {
public:
    using BaseIXD::BaseIXD;
};

class BaseIRDWR : public BaseIRD {
public:
    using BaseIRD::BaseIRD;
};

class BaseIPD : public BaseIXD {
public:
    using BaseIXD::BaseIXD;
};

class BaseIPDWR : public BaseIPD {
public:
    using BaseIPD::BaseIPD;
};
