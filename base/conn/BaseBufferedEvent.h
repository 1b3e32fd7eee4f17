// The log of events recorded on a physical connection while failover is on
// (connection attributes, connects, statement attributes and statement
// states), replayed onto a replacement connection after a failover.
#pragma once

#include "vo/containers/VoList.h"

#include <sql.h>

#include <cstdint>

class BaseBufferedEvent : public VoDNode {
public:
    enum Kind : uint32_t {
        KIND_CONNECT_ATTR = 0,
        KIND_CONNECTED = 1,
        KIND_STMT_ATTR = 2,
        KIND_STMT_STATE = 3,
    };
    // Replay levels of a statement-state event.
    enum Level : int32_t { LEVEL_ALLOCATED = 1, LEVEL_PREPARED = 2, LEVEL_EXECUTED = 3, LEVEL_CURSOR_OPEN = 4 };

    // ownsValue: value is a UTF-16 copy (ramFree) that the event frees.
    BaseBufferedEvent(uint32_t kind, int32_t attributeOrLevel, SQLPOINTER value, void* target, SQLINTEGER length,
                      bool ownsValue);
    ~BaseBufferedEvent() override;
    BaseBufferedEvent(const BaseBufferedEvent&) = delete;
    BaseBufferedEvent& operator=(const BaseBufferedEvent&) = delete;

    uint32_t kind;
    int32_t attributeOrLevel;
    SQLPOINTER value;
    void* target;
    SQLINTEGER length;
    uintptr_t replayData = 0;
    bool ownsValue;
};

// A connection's events, oldest first; the list owns them.
class BaseEventList : public VoDList {
public:
    BaseEventList() = default;
    ~BaseEventList() override;

    // Appends a new event; null after posting out of memory (an owned value
    // is then freed).
    BaseBufferedEvent* record(uint32_t kind, int32_t attributeOrLevel, SQLPOINTER value, void* target,
                              SQLINTEGER length = 0, bool ownsValue = false);
    // Deletes every event whose target is the object; the cursor stays on
    // a node still in the list.
    void dropEventsFor(const void* target);
    void clear() { deleteAll(); }
    // Puts an event of this list last; takes one out and deletes it.
    void moveToEnd(BaseBufferedEvent* event);
    void drop(BaseBufferedEvent* event);
    // The event at an index from the oldest; null past the end.
    BaseBufferedEvent* eventAt(uint32_t index) const;
    // Index of the first connected event, -1 when there is none.
    int32_t firstConnectedIndex() const;
};
