// The call bracket of an environment operation, and of an operation of a
// connection handle that has no connection yet: the one way the exports
// run them.
#pragma once

#include "base/conn/BaseConnectionCall.h"

// The entry (the environment's entry of the lock table, the handle's list
// cleared and made current), the operation, which answers its status and
// has no exit of its own, and the exit (warnings alone answer
// SQL_SUCCESS_WITH_INFO); an exception becomes HY001 or HY000. A second try
// when the operation asks for it (BASE_RETRY). Handle is BaseEnv or
// BaseStubConnection.
template <typename Handle, typename Operation>
SQLRETURN baseHandleCall(Handle* h, uint16_t f, Operation&& operation)
{
    return baseRepeatR([&] {
        h->enterCall(f);
        return h->leaveCall(baseCaught(operation));
    });
}
