// The connection handle the application holds: diagnostics, attributes set
// before connecting, the list of its physical connections with their event
// logs, and the failover reconnect and replay.
#pragma once

#include "base/base.h"
#include "base/conn/BaseBufferedEvent.h"
#include "base/stmt/BaseCallEntry.h"
#include "vo/containers/VoArray.h"
#include "vo/containers/VoList.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"

// Tag words at the start of a connection handle, checked by the bulk
// exports: the characters "vqrn" (first one in the high byte), then a
// fixed pattern.
constexpr uint32_t BASE_HANDLE_TAG_1 = 0x7671726Eu;
constexpr uint32_t BASE_HANDLE_TAG_2 = 0xDD1E1C64u;

// An attribute set on the handle before a connection exists; applied to
// each connection when it is made or connected.
class BaseBufferedAttr : public VoObject {
public:
    // ownsValue: value is a UTF-16 copy (ramFree) that the record frees.
    BaseBufferedAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, bool ownsValue);
    ~BaseBufferedAttr() override;
    BaseBufferedAttr(const BaseBufferedAttr&) = delete;
    BaseBufferedAttr& operator=(const BaseBufferedAttr&) = delete;

    SQLINTEGER attribute;
    SQLPOINTER value;
    SQLINTEGER length;
    uint32_t flag = 0;
    bool ownsValue;
};

class BaseStubConnection : public VoNode {
public:
    explicit BaseStubConnection(BaseEnv* env);
    ~BaseStubConnection() override;

    // Appends a physical connection and makes it current; always 0.
    VoStatus attach(BaseConnection* connection);
    // Takes it out of the list with its event log; the current pointer is
    // cleared when it was current.
    void detach(BaseConnection* connection);

    // The connection string kept for reconnects; 1 when out of memory.
    VoStatus saveConnectString(const VoSubStringW& text);
    VoStatus saveConnectStringW(const char16_t* text);
    // Attribute 1069: the length in bytes or SQL_NTS; an empty text frees
    // the value kept. SQL_ERROR when out of memory or for a bad length.
    SQLRETURN setAttribute1069(const char16_t* text, SQLINTEGER length);

    // SQLSetConnectAttr before a connection object exists: the attribute
    // is kept in the handle's buffer (one entry per attribute).
    SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    SQLRETURN getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                      SQLSMALLINT* stringLength);
    // The buffered entry of an attribute; null when none.
    const BaseBufferedAttr* bufferedAttribute(SQLINTEGER attribute) const;
    uint32_t bufferedCount() const { return bufferedAttributes.count(); }
    // Applies the buffered attributes that belong to a phase (connected 0
    // before the login, 1 after it) to a connection, on the current list:
    // a failure leaves warning 109 and its own diagnostic as a warning and
    // drops the entry. withEvents also applies the connection's recorded
    // attribute events present when the walk starts.
    void applyBufferedAttributes(BaseConnection* connection, int connected, bool withEvents);

    // Bracket of the calls the handle answers itself, run only by
    // baseHandleCall (base/conn/BaseHandleCall.h).
    void enterCall(uint16_t functionNumber);
    SQLRETURN leaveCall(SQLRETURN result);

    // Whether a pointer given as a connection handle carries both tag words.
    static bool hasHandleTag(const void* handle);

    // The event log of one of the handle's connections, made on first use;
    // null for a connection not in the list or when out of memory.
    BaseEventList* eventsOf(BaseConnection* connection);
    // Drops the events of a target (a statement being freed) from the log
    // of every connection of the handle.
    void dropEventsFor(const void* target);

    // Makes and connects a replacement connection; 0, or 1 with the object
    // made so far (or null) in *out.
    VoStatus openReplacement(BaseConnection** out);
    // Switches the handle to a replacement connection and replays the old
    // one's events onto it; 1 when none could be opened (27/6175 posted on
    // the current list) or a replay failed.
    VoStatus reconnect();
    // After a failed call on one of the handle's connections: reconnects
    // when the call's list holds a communication link failure and replaces
    // its contents by the failover notice. The result is not changed.
    void failoverCheck(BaseConnection* connection, SQLRETURN result);

    // Notes an attribute whose replay did not hold; after the reconnect the
    // handle and the statements on the new connection warn of it at their
    // next call.
    void noteReplayFailure(SQLINTEGER attribute);

    // The owner check lets the calling thread pass the handle lock while a
    // replay runs calls on its behalf.
    void setOwnerToCallingThread();
    void clearOwner();
    bool ownedByCallingThread() const;

    uint32_t handleTag[2];
    BaseEnv* env;
    BaseConnection* currentConnection = nullptr;
    // Every physical connection of the handle, linked through nextInHandle.
    BaseConnection* firstConnection = nullptr;
    BaseErrorList diagnostics;
    uint8_t ansiApplication = 0;
    char16_t* attribute1069 = nullptr;
    // BaseBufferedAttr objects in the order they were set.
    VoArray bufferedAttributes;
    uint32_t nextServerIndex = 0;
    uint16_t standbyReady = 0;
    uint16_t reconnecting = 0;
    // The lock of thread model 1 with its owner check: while the check is
    // set, the owner thread passes it.
    BaseHandleLock handleLock;
    VoCriticalSection failoverLock;
    BaseStatement* statementInReconnect = nullptr;
    uint32_t failoverStopped = 0;
    VoStringW* savedConnectString = nullptr;

private:
    void link(BaseConnection* connection);
    void warnOfReplayFailures();
    void markStatements(BaseConnection* connection, bool lost);
    VoStatus applyOne(BaseConnection* connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);

    // One event log per connection of the handle.
    VoList m_eventLogs;
    // Attributes whose replay failed during the running reconnect.
    VoArrayVOSSIZE_T m_failedReplays;
};

inline BaseCallHandle& BaseCallHandle::operator=(BaseStubConnection* handle)
{
    m_handle = handle;
    const uint32_t bits = handle == nullptr                    ? BASE_CALL_NO_HANDLE
                          : handle->handleLock.ownerRecorded() ? BASE_CALL_OWNER
                                                               : 0u;
    uint32_t old = m_states.load(std::memory_order_relaxed);
    while (!m_states.compare_exchange_weak(old, (old & ~(BASE_CALL_NO_HANDLE | BASE_CALL_OWNER)) | bits,
                                           std::memory_order_relaxed))
        ;
    return *this;
}

// For the connection and statement code: the events of a connection live
// with its handle. Recording needs a handle (null without one or when out of
// memory); the other calls do nothing then.
BaseBufferedEvent* baseRecordEvent(BaseConnection* connection, uint32_t kind, int32_t attributeOrLevel,
                                   SQLPOINTER value, void* target, SQLINTEGER length = 0, bool ownsValue = false);
BaseEventList* baseEventListOf(BaseConnection* connection);
void baseDropEventsFor(BaseConnection* connection, const void* target);
void baseClearEvents(BaseConnection* connection);
// Replays the events [first, end) of a log onto a connection (-1: from the
// oldest, to the end); 1 when any replay failed. A connection attribute
// that cannot be set again is not counted: the handle warns of it at its
// next call.
int baseReplayEvents(BaseConnection* connection, BaseEventList* log, int32_t first, int32_t end);
// Sets one attribute on a connection without a call bracket, posting on
// the current list (buffered attributes, replayed attribute events).
VoStatus baseApplyConnectAttr(BaseConnection* connection, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER length);
// The failover check that the connection exit runs: only with failover on
// and not stopped for the handle.
void baseFailoverCheck(BaseConnection* connection, SQLRETURN result);
