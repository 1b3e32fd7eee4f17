// The connection handle: tag words, diagnostics, its list of physical
// connections, and the calls it answers before a connection object exists.
#include "base/baseconn.h"
#include "base/BaseInfoTable.h"

#include <cstddef>
#include <cstring>

// Keeps the environment as a plain pointer and uses it again in the destructor, so it must not be
// null and has to outlive this handle.
BaseStubConnection::BaseStubConnection(BaseEnv* environment) : handleTag{BASE_HANDLE_TAG_1, BASE_HANDLE_TAG_2}, env(environment)
{
    env->addConnection(this);
}

BaseStubConnection::~BaseStubConnection()
{
    // The handle owns its connections. detach moves firstConnection on, which ends the loop, and
    // unlinks each one before it is deleted.
    while (firstConnection != nullptr) {
        BaseConnection* c = firstConnection;
        detach(c);
        delete c;
    }
    env->removeConnection(this);
    // hasHandleTag accepts a handle only while both words hold their constants, so they are
    // cleared at the end.
    handleTag[0] = 0;
    handleTag[1] = 0;
}

VoStatus BaseStubConnection::attach(BaseConnection* connection)
{
    connection->nextInHandle = nullptr;
    // Walking by the address of the link makes the empty list an ordinary case: the new connection
    // is stored in firstConnection itself.
    BaseConnection** tail = &firstConnection;
    while (*tail != nullptr)
        tail = &(*tail)->nextInHandle;
    *tail = connection;
    currentConnection = connection;
    connection->handle = this;
    connection->env = env;
    // The flag is copied at this moment. setConnectAttr below changes only the handle's own value,
    // so it has to be set before attaching.
    connection->ansiApplication = ansiApplication;
    return VO_OK;
}

// Unlinks without deleting, so the caller owns the connection afterwards. One that is not in the
// list changes nothing there.
void BaseStubConnection::detach(BaseConnection* connection)
{
    for (BaseConnection** link = &firstConnection; *link != nullptr; link = &(*link)->nextInHandle) {
        if (*link == connection) {
            *link = connection->nextInHandle;
            connection->nextInHandle = nullptr;
            break;
        }
    }
    // No other connection is chosen in its place, so there may be none current while the list
    // still has entries.
    if (currentConnection == connection)
        currentConnection = nullptr;
}

void BaseStubConnection::enterCall(uint16_t functionNumber)
{
    // Diagnostics are cleared on entry and not on leaving, so they can be read until the next call
    // begins. Every enterCall needs one leaveCall to undo the push.
    diagnostics.clear();
    diagnostics.functionNumber = functionNumber;
    diagnostics.pushCurrent();
}

SQLRETURN BaseStubConnection::leaveCall(SQLRETURN result)
{
    // Only plain success is changed; errors and other results pass through as they are.
    if (result == SQL_SUCCESS && diagnostics.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    diagnostics.popCurrent();
    return result;
}

// Only the ANSI-application flag is kept here for now; other attributes set
// before connecting are refused rather than dropped.
SQLRETURN BaseStubConnection::setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    enterCall(SQL_API_SQLSETCONNECTATTR);
    if (attribute == SQL_ATTR_ANSI_APP) {
        // The attribute's value travels in the pointer argument itself, so it is converted and not
        // dereferenced.
        ansiApplication = reinterpret_cast<SQLLEN>(value) == SQL_AA_TRUE ? 1 : 0;
        return leaveCall(SQL_SUCCESS);
    }
    diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveCall(SQL_ERROR);
}

SQLRETURN BaseStubConnection::getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength)
{
    enterCall(SQL_API_SQLGETINFO);
    // The null first argument stands for the connection object, which this handle answers without;
    // errors go to the handle's own diagnostics.
    return leaveCall(baseAnswerInfo(nullptr, diagnostics, infoType, value, bufferLength, stringLength));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
bool BaseStubConnection::hasHandleTag(const void* handle)
{
    if (handle == nullptr)
        return false;
    uint32_t tag[2];
    // Copies the words by offset, so the memory is not used as an object before its tags are known
    // to match. It must still be readable up to the end of the tags.
    std::memcpy(tag, static_cast<const char*>(handle) + offsetof(BaseStubConnection, handleTag), sizeof tag);
    return tag[0] == BASE_HANDLE_TAG_1 && tag[1] == BASE_HANDLE_TAG_2;
}
#pragma GCC diagnostic pop
