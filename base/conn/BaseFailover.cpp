// The connection handle's side of failover: the event log of each of its
// connections, the replay of a log onto a replacement connection, the
// reconnect, and the check that the connection exit runs after a failure.
#include "base/baseconn.h"
#include "base/conn/BaseConnectionCall.h"
#include "base/basestmt.h"

namespace {

// A connection of the handle with its event log.
class EventLogSlot : public VoNode {
public:
    explicit EventLogSlot(BaseConnection* c) : connection(c) {}
    BaseConnection* connection;
    BaseEventList events;
};

// Output buffer of the connect that a reconnect makes, in characters.
constexpr SQLSMALLINT kReconnectOutUnits = 512;

// Statement state a replay restores for the levels allocated, prepared,
// executed and cursor open.
constexpr uint32_t kTargetState[4] = {0, 1, 5, 6};

// Failover states of a statement that a reconnect sets.
constexpr uint32_t kStateReplaying = 1;
constexpr uint32_t kStateReconnected = 4;
constexpr uint32_t kStateNotRestored = 6;
constexpr uint32_t kStateLost = 8;

// Error indexes and messages of a reconnect.
constexpr uint16_t kWarnGeneral = 2;          // 01000
constexpr uint16_t kLinkFailure = 27;         // 08S01
constexpr uint16_t kMsgReconnected = 6174;    // %1 server
constexpr uint16_t kMsgAllServersDown = 6175; // %1 alternate servers
constexpr uint16_t kMsgReplayAttribute = 6179; // %1 attribute

SQLPOINTER copyValue(const BaseBufferedEvent& e)
{
    if (!e.ownsValue || e.value == nullptr)
        return e.value;
    return ramDupWcs(static_cast<const char16_t*>(e.value));
}

// Replays one event; false when the replay counts as failed.
bool replayOne(BaseConnection* c, BaseEventList* log, BaseBufferedEvent& e)
{
    BaseStubConnection* handle = c->handle;
    switch (e.kind) {
    case BaseBufferedEvent::KIND_CONNECT_ATTR:
        if (baseApplyConnectAttr(c, e.attributeOrLevel, e.value, e.length) == VO_OK) {
            SQLPOINTER v = copyValue(e);
            if (v != nullptr || !e.ownsValue)
                baseRecordEvent(c, e.kind, e.attributeOrLevel, v, c, e.length, e.ownsValue);
        } else if (handle != nullptr) {
            handle->noteReplayFailure(e.attributeOrLevel);
        }
        return true;
    case BaseBufferedEvent::KIND_CONNECTED:
        baseRecordEvent(c, e.kind, 0, nullptr, c);
        return true;
    case BaseBufferedEvent::KIND_STMT_ATTR: {
        // A statement that records its settings itself is not recorded twice.
        auto* s = static_cast<BaseStatement*>(e.target);
        BaseEventList* target = baseEventListOf(c);
        uint32_t before = target != nullptr ? target->count() : 0;
        if (handle != nullptr)
            handle->setOwnerToCallingThread();
        SQLRETURN r = s->setStmtAttr(e.attributeOrLevel, e.value, e.length);
        if (handle != nullptr)
            handle->clearOwner();
        if (r == SQL_ERROR)
            return false;
        if (target != nullptr && target->count() == before)
            baseRecordEvent(c, e.kind, e.attributeOrLevel, e.value, s, e.length);
        return true;
    }
    case BaseBufferedEvent::KIND_STMT_STATE: {
        // Rows positioned on are the statement's own to reach again when it
        // repositions; the other levels name the state to restore.
        int32_t level = e.attributeOrLevel;
        if (level < BaseBufferedEvent::LEVEL_ALLOCATED || level > BaseBufferedEvent::LEVEL_CURSOR_OPEN)
            return true;
        auto* s = static_cast<BaseStatement*>(e.target);
        return s->replayStatement(c, log, kTargetState[level - 1]) == VO_OK;
    }
    default: return true;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Event logs of the handle's connections

void BaseStubConnection::detach(BaseConnection* connection)
{
    {
        // Off the list under the environment's list lock, which SQLEndTran
        // on the environment holds while it walks the list.
        BaseEnvListHold hold(env);
        for (BaseConnection** link = &firstConnection; *link != nullptr; link = &(*link)->nextInHandle) {
            if (*link == connection) {
                *link = connection->nextInHandle;
                connection->nextInHandle = nullptr;
                break;
            }
        }
    }
    if (currentConnection == connection)
        currentConnection = nullptr;
    if (diagnostics.connection() == connection)
        diagnostics.setConnection(currentConnection);
    uint32_t n = m_eventLogs.count();
    VoNode* node = m_eventLogs.head();
    for (uint32_t i = 0; i < n; ++i, node = node->next()) {
        auto* slot = static_cast<EventLogSlot*>(node);
        if (slot->connection == connection) {
            m_eventLogs.remove(slot);
            delete slot;
            return;
        }
    }
}

BaseEventList* BaseStubConnection::eventsOf(BaseConnection* connection)
{
    uint32_t n = m_eventLogs.count();
    VoNode* node = m_eventLogs.head();
    for (uint32_t i = 0; i < n; ++i, node = node->next()) {
        auto* slot = static_cast<EventLogSlot*>(node);
        if (slot->connection == connection)
            return &slot->events;
    }
    bool member = false;
    for (BaseConnection* c = firstConnection; c != nullptr; c = c->nextInHandle)
        member = member || c == connection;
    if (!member)
        return nullptr;
    auto* slot = new EventLogSlot(connection);
    if (slot == nullptr)
        return nullptr;
    m_eventLogs.append(slot);
    return &slot->events;
}

void BaseStubConnection::dropEventsFor(const void* target)
{
    uint32_t n = m_eventLogs.count();
    VoNode* node = m_eventLogs.head();
    for (uint32_t i = 0; i < n; ++i, node = node->next())
        static_cast<EventLogSlot*>(node)->events.dropEventsFor(target);
}

BaseBufferedEvent* baseRecordEvent(BaseConnection* connection, uint32_t kind, int32_t attributeOrLevel,
                                   SQLPOINTER value, void* target, SQLINTEGER length, bool ownsValue)
{
    BaseEventList* log = baseEventListOf(connection);
    if (log == nullptr) {
        if (ownsValue)
            ramFree(value);
        return nullptr;
    }
    return log->record(kind, attributeOrLevel, value, target, length, ownsValue);
}

BaseEventList* baseEventListOf(BaseConnection* connection)
{
    if (connection == nullptr || connection->handle == nullptr)
        return nullptr;
    return connection->handle->eventsOf(connection);
}

void baseDropEventsFor(BaseConnection* connection, const void* target)
{
    if (connection != nullptr && connection->handle != nullptr)
        connection->handle->dropEventsFor(target);
}

void baseClearEvents(BaseConnection* connection)
{
    if (BaseEventList* log = baseEventListOf(connection))
        log->clear();
}

// ---------------------------------------------------------------------------
// Replay

// The connection's own setter of the framework's and the driver's
// attributes, without a call bracket.
// Buffered attributes and replayed attribute events go through the same
// rules as a setting made by the application (autocommit, isolation), then
// the driver's hook.
VoStatus baseApplyConnectAttr(BaseConnection* connection, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER length)
{
    return connection->setConnectAttrInternal(attribute, value, length);
}

int baseReplayEvents(BaseConnection* connection, BaseEventList* log, int32_t first, int32_t end)
{
    if (log == nullptr)
        return 0;
    int32_t n = static_cast<int32_t>(log->count());
    int32_t from = first < 0 ? 0 : first;
    int32_t to = end < 0 || end > n ? n : end;
    int failed = 0;
    VoDNode* node = log->head();
    for (int32_t i = 0; i < to && node != nullptr; ++i) {
        VoDNode* following = node->next();
        if (i >= from && !replayOne(connection, log, *static_cast<BaseBufferedEvent*>(node)))
            failed = 1;
        node = following;
    }
    return failed;
}

void BaseStubConnection::noteReplayFailure(SQLINTEGER attribute)
{
    m_failedReplays.appendSize(attribute);
}

// Each attribute that did not hold on the new connection becomes a warning
// that the handle and the statements moved onto it report at their next
// call.
void BaseStubConnection::warnOfReplayFailures()
{
    for (uint32_t i = 0; i < m_failedReplays.count(); ++i) {
        auto attribute = static_cast<int32_t>(m_failedReplays.sizeAt(i));
        diagnostics.deferWarning(kWarnGeneral, kMsgReplayAttribute)->addParamSigned(attribute);
        if (currentConnection == nullptr)
            continue;
        for (BaseStatement* s = currentConnection->firstStatement; s != nullptr; s = s->nextStatement)
            s->errors.deferWarning(kWarnGeneral, kMsgReplayAttribute)->addParamSigned(attribute);
    }
    m_failedReplays.setCount(0);
}

void BaseStubConnection::markStatements(BaseConnection* connection, bool lost)
{
    for (BaseStatement* st = connection->firstStatement; st != nullptr; st = st->nextStatement) {
        if (lost)
            st->failoverState = kStateLost;
        else if (st->failoverState == kStateReplaying)
            st->failoverState = st->savedState < 2 ? kStateReconnected : kStateNotRestored;
    }
}

VoStatus BaseStubConnection::openReplacement(BaseConnection** out)
{
    *out = nullptr;
    BaseConnection* c = nullptr;
    if (env->createConnection(&c, 1) != SQL_SUCCESS || c == nullptr)
        return VO_FAIL;
    *out = c;
    diagnostics.VoErrorList::clear();
    link(c);
    applyBufferedAttributes(c, 0, false);
    BaseEventList* old = currentConnection != nullptr ? eventsOf(currentConnection) : nullptr;
    if (old != nullptr)
        baseReplayEvents(c, old, -1, old->firstConnectedIndex());
    diagnostics.VoErrorList::clear();
    setOwnerToCallingThread();
    char16_t output[kReconnectOutUnits];
    SQLSMALLINT outputLength = 0;
    const char16_t* text = savedConnectString != nullptr ? savedConnectString->terminated() : u"";
    SQLRETURN r = baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection* k) {
        return k->driverConnect(nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS,
                                reinterpret_cast<SQLWCHAR*>(output), kReconnectOutUnits, &outputLength,
                                SQL_DRIVER_NOPROMPT);
    });
    clearOwner();
    return r == SQL_ERROR ? VO_FAIL : VO_OK;
}

VoStatus BaseStubConnection::reconnect()
{
    // A child after fork: the connection is its parent's, whose session goes
    // on; the link failure the child met there (08S01) is its answer, never
    // a reconnect that would log in from the child.
    if (currentConnection != nullptr && !currentConnection->callGate.madeInThisProcess())
        return VO_FAIL;
    reconnecting = 1;
    m_failedReplays.setCount(0);
    BaseConnection* old = currentConnection;
    BaseConnection* replacement = nullptr;
    VoStatus opened;
    if (old != nullptr && old->failoverPreconnect == 1 && standbyReady != 0 &&
        firstConnection != nullptr && firstConnection->nextInHandle != nullptr) {
        replacement = firstConnection->nextInHandle;
        standbyReady = 0;
        opened = VO_OK;
    } else {
        standbyReady = 0;
        opened = openReplacement(&replacement);
    }
    if (opened != VO_OK) {
        if (replacement != nullptr) {
            detach(replacement);
            delete replacement;
        }
        VoError* e = basePostError(kLinkFailure, kMsgAllServersDown)->setSqlState("08S01");
        if (old != nullptr)
            e->addParamStringW(old->alternateServerText);
        else
            e->addParamW(u"");
        if (old != nullptr)
            markStatements(old, true);
        m_failedReplays.setCount(0);
        reconnecting = 0;
        return VO_FAIL;
    }
    currentConnection = replacement;
    // A manual-commit transaction open on the lost server is lost with it.
    if (old != nullptr && old->autocommit == 0 && (old->flags2 & BASE_CONN2_IN_TRANSACTION) != 0)
        replacement->flags2 |= BASE_CONN2_TRANSACTION_LOST;
    int failed = 0;
    BaseEventList* log = old != nullptr ? eventsOf(old) : nullptr;
    if (log != nullptr) {
        int32_t connected = log->firstConnectedIndex();
        if (connected >= 0)
            failed = baseReplayEvents(replacement, log, connected + 1, -1);
    }
    markStatements(replacement, false);
    warnOfReplayFailures();
    reconnecting = 0;
    return failed != 0 ? VO_FAIL : VO_OK;
}

void BaseStubConnection::failoverCheck(BaseConnection* connection, SQLRETURN result)
{
    if (result != SQL_ERROR || !diagnostics.hasErrorIndex(kLinkFailure))
        return;
    VoLockGuard hold(failoverLock);
    if (connection != currentConnection)
        return;
    statementInReconnect = nullptr;
    if (reconnect() != VO_OK)
        return;
    diagnostics.VoErrorList::clear();
    basePostErrorOn(&diagnostics, BASE_ERR_FAILOVER_NOTICE, kMsgReconnected)
        ->addParam(currentConnection->serverDescription != nullptr ? currentConnection->serverDescription : "");
}

void baseFailoverCheck(BaseConnection* connection, SQLRETURN result)
{
    if (connection == nullptr || connection->failoverMode == 0)
        return;
    BaseStubConnection* handle = connection->handle;
    if (handle == nullptr || handle->failoverStopped != 0)
        return;
    handle->failoverCheck(connection, result);
}
