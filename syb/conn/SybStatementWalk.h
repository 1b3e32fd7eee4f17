// A walk over a connection's statements that looks at each one's command
// while a call of another thread may free it.
#pragma once

#include "base/baseconn.h"
#include "base/basestmt.h"
#include "base/stmt/BaseCallEntry.h"
#include "syb/stmt/SybStatement.h"
#include "vo/os/VoThread.h"

#include <algorithm>
#include <vector>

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
        baseAtCallPoint(s, SYB_POINT_WALKED);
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

// Runs act(statement) once on each statement for which match(statement)
// holds, one at a time, each counted in while act runs outside the list
// lock (act may send requests and read replies, which may walk the list
// again). The first act that fails ends the walk with VO_FAIL.
template <typename Match, typename Act>
VoStatus sybForEachStatementCountedIn(BaseConnection* connection, Match&& match, Act&& act)
{
    std::vector<const BaseStatement*> done;
    for (;;) {
        BaseStatement* s = sybFindStatementCountedIn(connection, [&](BaseStatement* t) {
            return std::find(done.begin(), done.end(), t) == done.end() && match(t);
        });
        if (s == nullptr)
            return VO_OK;
        const VoStatus st = act(s);
        s->callGate.leave();
        if (st != VO_OK)
            return st;
        done.push_back(s);
    }
}
