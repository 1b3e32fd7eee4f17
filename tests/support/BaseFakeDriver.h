// A server-less driver for framework tests: a connection that connects and
// disconnects in memory, installed through the framework's connection
// factory. Used by unit tests and by the test build of the driver module.
#pragma once

#include "base/baseconn.h"

#include <cstring>

class FakeConnection : public BaseConnection {
public:
    using BaseConnection::BaseConnection;

    SQLRETURN connect(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) override
    {
        enterConnectionCall(SQL_API_SQLCONNECT);
        connected = true;
        ++connects;
        return leaveConnectionCall(SQL_SUCCESS);
    }

    SQLRETURN driverConnect(SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                            SQLSMALLINT* outLength, SQLUSMALLINT) override
    {
        enterConnectionCall(SQL_API_SQLDRIVERCONNECT);
        int n = in == nullptr ? 0 : inLength;
        if (outLength != nullptr)
            *outLength = static_cast<SQLSMALLINT>(n);
        if (out != nullptr && outMax > 0) {
            int copy = n < outMax ? n : outMax - 1;
            std::memcpy(out, in, static_cast<std::size_t>(copy) * sizeof(SQLWCHAR));
            out[copy] = 0;
        }
        connected = true;
        ++connects;
        return leaveConnectionCall(SQL_SUCCESS);
    }

    SQLRETURN disconnect() override
    {
        enterConnectionCall(SQL_API_SQLDISCONNECT);
        connected = false;
        return leaveConnectionCall(SQL_SUCCESS);
    }

    SQLRETURN setConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) override
    {
        enterConnectionCall(SQL_API_SQLSETCONNECTATTR);
        return leaveConnectionCall(SQL_SUCCESS);
    }

    bool connected = false;
    int connects = 0;
};

inline BaseConnection* fakeConnectionFactory(BaseEnv* env)
{
    return new FakeConnection(env);
}
