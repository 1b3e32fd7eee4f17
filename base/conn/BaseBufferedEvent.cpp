// Events of a connection's failover log and the list that keeps them.
#include "base/conn/BaseBufferedEvent.h"

// Keeps the ordered log of what happened on a connection. record builds an event and appends it,
// and the other list methods find, move or delete events by target, pointer or index. Ownership
// runs through both classes: the list deletes its events, and an event frees its value when
// ownsValue is set, so a caller that hands over a value must not free it.
BaseBufferedEvent::BaseBufferedEvent(uint32_t k, int32_t a, SQLPOINTER v, void* t, SQLINTEGER l, bool owns)
    : kind(k), attributeOrLevel(a), value(v), target(t), length(l), ownsValue(owns)
{
}

BaseBufferedEvent::~BaseBufferedEvent()
{
    if (ownsValue)
        ramFree(value);
}

BaseEventList::~BaseEventList()
{
    deleteAll();
}

BaseBufferedEvent* BaseEventList::record(uint32_t kind, int32_t attributeOrLevel, SQLPOINTER value, void* target,
                                         SQLINTEGER length, bool ownsValue)
{
    auto* e = new BaseBufferedEvent(kind, attributeOrLevel, value, target, length, ownsValue);
    if (e == nullptr) {
        if (ownsValue)
            ramFree(value);
        return nullptr;
    }
    append(e);
    return e;
}

void BaseEventList::dropEventsFor(const void* target)
{
    uint32_t n = count();
    VoDNode* node = head();
    // The count is taken beforehand and the following node before the removal, because both change
    // once a node is unlinked.
    for (uint32_t i = 0; i < n && node != nullptr; ++i) {
        VoDNode* following = node->next();
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->target == target) {
            // The cursor moves while the node still has its neighbours; a sole event leaves none
            // to move to.
            if (cursor() == node)
                setCursor(count() > 1 ? node->prev() : nullptr);
            remove(node);
            delete e;
        }
        node = following;
    }
}

void BaseEventList::moveToEnd(BaseBufferedEvent* event)
{
    if (event != nullptr && event != last() && remove(event) != nullptr)
        append(event);
}

void BaseEventList::drop(BaseBufferedEvent* event)
{
    if (event != nullptr && remove(event) != nullptr)
        delete event;
}

BaseBufferedEvent* BaseEventList::eventAt(uint32_t index) const
{
    if (index >= count())
        return nullptr;
    VoDNode* node = head();
    // The index is below count() here, so the walk needs no null test.
    for (uint32_t i = 0; i < index; ++i)
        node = node->next();
    return static_cast<BaseBufferedEvent*>(node);
}

int32_t BaseEventList::firstConnectedIndex() const
{
    uint32_t n = count();
    VoDNode* node = head();
    for (uint32_t i = 0; i < n; ++i, node = node->next()) {
        if (static_cast<BaseBufferedEvent*>(node)->kind == BaseBufferedEvent::KIND_CONNECTED)
            return static_cast<int32_t>(i);
    }
    return -1;
}
