// What statements and descriptors read from their connection, its handle
// and its environment, gathered in one place; and the posting of the
// statement and descriptor code.
#include "base/basestmt.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/baseconn.h"
#include "base/conn/BaseBufferedEvent.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/VoError.h"

namespace {

// Second flag word: the driver's types -97 to -95 count as character types.
constexpr uint32_t kFlag2DriverTypesCharacter = 0x200;

// On the handle's list while a call runs on it. A list of the runtime's
// kind takes the record with its text and parameter; the plain handle
// lists keep the numbers.
template <typename List>
void postOnCurrent(uint16_t errorIndex, uint32_t messageNumber, bool warning, const char16_t* parameter)
{
    if constexpr (std::is_base_of_v<VoErrorList, List>) {
        VoErrorList* list = VoErrorList::current();
        if (list == nullptr)
            return;
        char16_t text[VO_MESSAGE_MAX];
        voLoadMessageW(messageNumber != 0 ? messageNumber : errorIndex + 149u, text, VO_MESSAGE_MAX);
        VoError* e = voAddError(list->newErrorW(static_cast<uint16_t>(messageNumber), text, warning ? 1 : 0,
                                                errorIndex, 0));
        if (parameter != nullptr)
            e->addParamW(parameter);
    } else {
        (void)parameter;
        List* list = List::current();
        if (list != nullptr)
            list->post(errorIndex, messageNumber, warning);
    }
}

template <typename List>
void noMemoryOnCurrent()
{
    if constexpr (std::is_base_of_v<VoErrorList, List>) {
        voPostOutOfMemory();
    } else {
        List* list = List::current();
        if (list != nullptr && !baseListHasErrorIndex(*list, BASE_ERR_NO_MEMORY))
            list->post(BASE_ERR_NO_MEMORY, 0, false);
    }
}

} // namespace

void baseStmtPost(uint16_t errorIndex, uint32_t messageNumber, bool warning, const char16_t* parameter)
{
    postOnCurrent<BaseHandleList>(errorIndex, messageNumber, warning, parameter);
}

void baseStmtNoMemory()
{
    noMemoryOnCurrent<BaseHandleList>();
}

uint32_t baseThreadModel(const BaseConnection* c)
{
    return c != nullptr ? c->threadModel : static_cast<uint32_t>(BASE_THREAD_PER_CONNECTION);
}

bool baseHandleRecordsOwner(const BaseConnection* c)
{
    if (c == nullptr || c->handle == nullptr)
        return false;
    BaseHandleLock* lock = baseHandleLockOf(c->handle);
    return lock != nullptr && lock->ownerThread() != BASE_NO_OWNER_THREAD;
}

bool baseOdbc2Behaviour(const BaseConnection* c)
{
    return c != nullptr && c->env != nullptr && c->env->odbc2Behaviour != 0;
}

uint32_t baseFailoverMode(const BaseConnection* c)
{
    return c != nullptr ? c->failoverMode : 0;
}

bool baseFailoverGivenUp(const BaseConnection* c)
{
    return c != nullptr && c->handle != nullptr && c->handle->failoverStopped != 0;
}

bool baseInTransaction(const BaseConnection* c)
{
    return c != nullptr && (c->flags2 & BASE_CONN2_IN_TRANSACTION) != 0;
}

VoStatus baseReconnectForStatement(BaseConnection* c, BaseStatement* statement)
{
    BaseStubConnection* handle = c != nullptr ? c->handle.get() : nullptr;
    if (handle == nullptr || handle->failoverStopped != 0)
        return VO_FAIL;
    VoLockGuard hold(handle->failoverLock);
    if (handle->currentConnection != c)
        return VO_FAIL;
    handle->statementInReconnect = statement;
    VoStatus reconnected = handle->reconnect();
    handle->statementInReconnect = nullptr;
    // A replay that left this statement behind does not undo the reconnect:
    // the statement reports what it could not bring back.
    return handle->currentConnection != c ? VO_OK : reconnected;
}

bool baseDtcEnlisted(const BaseConnection* c)
{
    return c != nullptr && (c->dtcState == BASE_DTC_ENLISTED || c->dtcState == BASE_DTC_XA);
}

bool baseApplicationUsesThreads(const BaseConnection* c)
{
    return c == nullptr || !c->lockingOff();
}

uint32_t baseCursorCapabilities(const BaseConnection* c, uint32_t cursorType)
{
    return c != nullptr && cursorType < 4 ? c->cursorMasks[cursorType] : 0;
}

uint32_t baseWorkarounds(const BaseConnection* c)
{
    return c != nullptr ? c->workarounds : 0;
}

uint32_t baseSecondFlags(const BaseConnection* c)
{
    return c != nullptr ? c->flags2 : 0;
}

bool baseDriverTypesCharacterLike(const BaseConnection* c)
{
    return (baseSecondFlags(c) & kFlag2DriverTypesCharacter) != 0;
}

int32_t baseReportConversionErrors(const BaseConnection* c)
{
    return c != nullptr ? static_cast<int32_t>(c->keywords.number(BASE_KW_REPORTCODEPAGECONVERSIONERRORS)) : 0;
}

const char16_t* baseServerAddressText(const BaseConnection* c)
{
    // The server the connection reached (its entry of the server list).
    if (c == nullptr || c->serverAddressText.text() == nullptr || c->serverAddressText.length() == 0)
        return u"";
    return const_cast<BaseConnection*>(c)->serverAddressText.terminated();
}

const char16_t* baseServerText(const BaseConnection*)
{
    return u"";
}

const BaseStatementOptions* baseStatementDefaults(const BaseConnection* c)
{
    return c != nullptr ? c->statementDefaults : nullptr;
}

BaseDataPool* baseConnectionPool(BaseConnection*)
{
    return nullptr;
}

VoCharConv* baseConnectionConverter(BaseConnection*)
{
    return nullptr;
}

void baseDriverMessage(BaseConnection* c, uint32_t messageNumber, char16_t* buffer, std::size_t units)
{
    if (units == 0)
        return;
    buffer[0] = 0;
    char16_t text[256] = {};
    if (c == nullptr || c->driverMessageW(messageNumber, text) != VO_OK)
        return;
    std::size_t n = 0;
    while (text[n] != 0 && n + 1 < units && n + 1 < sizeof text / sizeof text[0]) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = 0;
}

// The log a statement's events go to: its connection's, or while a replay
// runs, the one of the handle's current connection.
BaseEventList* replayLogOf(BaseConnection* c, const BaseStatement* s)
{
    if (c == nullptr || c->failoverMode == 0 || c->handle == nullptr)
        return nullptr;
    BaseConnection* target = s != nullptr && s->failoverState != BASE_FO_NORMAL && c->handle->currentConnection != nullptr
                                 ? c->handle->currentConnection
                                 : c;
    return baseEventListOf(target);
}

BaseBufferedEvent* baseRecordReplayEvent(BaseConnection* c, BaseStatement* s, uint32_t kind)
{
    BaseEventList* log = replayLogOf(c, s);
    if (log == nullptr)
        return nullptr;
    return log->record(BaseBufferedEvent::KIND_STMT_STATE, static_cast<int32_t>(kind), nullptr, s);
}

void baseMoveReplayEventToEnd(BaseConnection* c, BaseBufferedEvent* event)
{
    if (BaseEventList* log = replayLogOf(c, nullptr))
        log->moveToEnd(event);
}

void baseDropReplayEvent(BaseConnection* c, BaseStatement*, BaseBufferedEvent* event, bool deleteIt)
{
    if (!deleteIt || event == nullptr)
        return;
    BaseEventList* log = replayLogOf(c, nullptr);
    if (log == nullptr)
        return;
    // Only an event still in the log: the driver may have dropped the
    // statement's events already.
    // The list is circular: walk it by its count.
    VoDNode* node = log->head();
    for (uint32_t i = 0, n = log->count(); i < n && node != nullptr; ++i, node = node->next())
        if (node == event) {
            log->drop(event);
            return;
        }
}

BaseStatement* baseFirstStatement(BaseConnection* c)
{
    return c != nullptr ? c->firstStatement : nullptr;
}

BaseStatement* baseNextStatement(BaseStatement* s)
{
    return s->nextStatement;
}
