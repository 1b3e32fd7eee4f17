// A walk over a connection's statements that looks at each one's command
// while a call of another thread may free it.
#pragma once

#include "base/baseconn.h"
#include "base/basestmt.h"
#include "vo/os/VoThread.h"

// The first of the connection's statements for which match(statement)
// holds, left counted in its calls in flight (the caller counts it out
// with callGate.leave() once done with it), or null. The walk runs under
// the list lock and counts in each statement while it looks at it, so
// that a free of another thread (under any thread model, none taking a
// lock too) is refused rather than destroying it meanwhile; a statement
// whose gate is closed (its free under way) is passed by without waiting,
// as the free may need the list lock held here.
template <typename Match>
BaseStatement* sybFindStatementCountedIn(BaseConnection* connection, Match&& match)
{
    VoLockGuard walk(connection->listLock);
    for (BaseStatement* s = connection->firstStatement; s != nullptr; s = s->nextStatement) {
        if (!s->callGate.enterUnlessClosed())
            continue;
        if (match(s))
            return s;
        s->callGate.leave();
    }
    return nullptr;
}

// The same, for a walk that only looks: whether any statement matches.
template <typename Match>
bool sybAnyStatementMatches(BaseConnection* connection, Match&& match)
{
    BaseStatement* found = sybFindStatementCountedIn(connection, match);
    if (found == nullptr)
        return false;
    found->callGate.leave();
    return true;
}
