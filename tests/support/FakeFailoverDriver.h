// A server-less driver whose servers can go down, for the failover tests:
// a connection connects to the first server that is up (from the handle's
// next-server index), keeps its attributes in memory, records its events
// while failover is on, and finds its link failed once its server is down.
// Installed through the framework's connection factory.
#pragma once

#include "base/baseconn.h"
#include "base/basestmt.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

// The servers of the fake driver, process-wide.
struct FakeServers {
    std::vector<std::string> names;
    std::vector<bool> up;
    // Attributes the connections refuse to set (they fail when set again).
    std::vector<SQLINTEGER> refused;
    void reset(std::vector<std::string> list)
    {
        names = std::move(list);
        up.assign(names.size(), true);
        refused.clear();
    }
    void setUp(const std::string& name, bool isUp)
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                up[i] = isUp;
    }
    bool isUp(const std::string& name) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return up[i];
        return false;
    }
};

inline FakeServers& fakeServers()
{
    static FakeServers servers;
    return servers;
}

// Error index of a communication link failure (08S01) and of a client that
// could not connect (08001).
constexpr uint16_t FAKE_ERR_LINK_FAILURE = 27;
constexpr uint16_t FAKE_ERR_CANNOT_CONNECT = 21;
// A private connection attribute that tells a connection to take its
// server down (value 1) or bring every server up again (value 2).
constexpr SQLINTEGER FAKE_ATTR_SERVER_CONTROL = 0x4F00;

class FakeFailoverStatement : public BaseStatement {
public:
    explicit FakeFailoverStatement(BaseConnection* c) : BaseStatement(c)
    {
        if (c->failoverMode != 0 && replayEvents[0] == nullptr)
            baseRecordEvent(c, BaseBufferedEvent::KIND_STMT_STATE, BaseBufferedEvent::LEVEL_ALLOCATED, nullptr,
                            this);
    }
    ~FakeFailoverStatement() override { baseDropEventsFor(connection, this); }

    SQLRETURN setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override
    {
        ++attributeSets;
        attributes[attribute] = reinterpret_cast<SQLLEN>(value);
        if (connection->failoverMode != 0)
            baseRecordEvent(connection, BaseBufferedEvent::KIND_STMT_ATTR, attribute, value, this, length);
        return SQL_SUCCESS;
    }

    // Moves itself onto the new connection, as the statement side of a
    // replay does, and notes the state it was asked to restore.
    VoStatus replayStatement(BaseConnection* c, void*, uint32_t targetState) override
    {
        if (connection != c) {
            savedState = state;
            failoverState = 1;
            connection->unlinkStatement(this);
            c->linkStatement(this);
            connection = c;
            baseRecordEvent(c, BaseBufferedEvent::KIND_STMT_STATE, BaseBufferedEvent::LEVEL_ALLOCATED, nullptr,
                            this);
        }
        replayedStates.push_back(targetState);
        return VO_OK;
    }

    std::map<SQLINTEGER, SQLLEN> attributes;
    int attributeSets = 0;
    std::vector<uint32_t> replayedStates;
};

class FakeFailoverConnection : public BaseConnection {
public:
    using BaseConnection::BaseConnection;

    // The operations run inside the call bracket, as every operation.

    SQLRETURN connect(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) override
    {
        bool ok = login();
        if (ok && failoverMode != 0 && handle != nullptr)
            handle->saveConnectStringW(u"DSN=fake");
        return ok ? SQL_SUCCESS : SQL_ERROR;
    }

    // "FM=n" in the string sets the failover mode, "FP=1" asks for a
    // standby connection (not made by this fake).
    SQLRETURN driverConnect(SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                            SQLSMALLINT* outLength, SQLUSMALLINT) override
    {
        std::u16string text;
        if (in != nullptr) {
            const auto* p = reinterpret_cast<const char16_t*>(in);
            text = inLength == SQL_NTS ? std::u16string(p) : std::u16string(p, static_cast<std::size_t>(inLength));
        }
        if (text.find(u"FM=1") != std::u16string::npos)
            failoverMode = configuredFailoverMode = 1;
        if (text.find(u"FP=1") != std::u16string::npos)
            failoverPreconnect = 1;
        bool ok = login();
        if (ok && failoverMode != 0 && handle != nullptr)
            handle->saveConnectStringW(text.c_str());
        if (ok && out != nullptr && outMax > 0) {
            std::size_t room = static_cast<std::size_t>(outMax) - 1;
            std::size_t n = text.size() < room ? text.size() : room;
            std::memcpy(out, text.data(), n * sizeof(char16_t));
            out[n] = 0;
        }
        if (outLength != nullptr)
            *outLength = static_cast<SQLSMALLINT>(text.size());
        return ok ? SQL_SUCCESS : SQL_ERROR;
    }

    SQLRETURN disconnect() override
    {
        flags &= ~BASE_CONN_CONNECTED;
        baseClearEvents(this);
        return SQL_SUCCESS;
    }

    // The fake servers offer read committed and serializable, so that the
    // isolation rules pass when settings are applied or replayed.
    VoStatus attributeInfoNumber(SQLUSMALLINT infoType, SQLUINTEGER* value) override
    {
        if (infoType == SQL_TXN_ISOLATION_OPTION || infoType == SQL_DEFAULT_TXN_ISOLATION) {
            *value = infoType == SQL_DEFAULT_TXN_ISOLATION ? SQL_TXN_READ_COMMITTED
                                                           : SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE;
            return VO_OK;
        }
        return BaseConnection::attributeInfoNumber(infoType, value);
    }

    // Set on the connection and recorded for replay while failover is on.
    SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override
    {
        if (attribute == FAKE_ATTR_SERVER_CONTROL) {
            if (reinterpret_cast<SQLLEN>(value) == 1)
                fakeServers().setUp(server, false);
            else
                fakeServers().up.assign(fakeServers().names.size(), true);
            return SQL_SUCCESS;
        }
        if (baseApplyConnectAttr(this, attribute, value, length) != VO_OK)
            return SQL_ERROR;
        if (failoverMode != 0)
            baseRecordEvent(this, BaseBufferedEvent::KIND_CONNECT_ATTR, attribute, value, this, length);
        return SQL_SUCCESS;
    }

    VoStatus driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) override
    {
        for (SQLINTEGER r : fakeServers().refused) {
            if (r == attribute) {
                basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
                return VO_FAIL;
            }
        }
        attributes[attribute] = reinterpret_cast<SQLLEN>(value);
        return VO_OK;
    }

    SQLRETURN getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length) override
    {
        auto found = attributes.find(attribute);
        if (found == attributes.end()) {
            basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
            return SQL_ERROR;
        }
        auto v = static_cast<SQLUINTEGER>(found->second);
        if (value != nullptr)
            std::memcpy(value, &v, sizeof v);
        if (length != nullptr)
            *length = sizeof v;
        return SQL_SUCCESS;
    }

    // A round trip to the server: a server that went down fails the link.
    SQLRETURN nativeSql(SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                        SQLINTEGER* outLength) override
    {
        ++roundTrips;
        SQLRETURN r = SQL_SUCCESS;
        if (!fakeServers().isUp(server)) {
            basePostError(FAKE_ERR_LINK_FAILURE, 0);
            r = SQL_ERROR;
            baseFailoverCheck(this, r);
        } else {
            std::size_t n = 0;
            if (in != nullptr)
                n = inLength == SQL_NTS ? std::u16string(reinterpret_cast<char16_t*>(in)).size()
                                        : static_cast<std::size_t>(inLength);
            if (outLength != nullptr)
                *outLength = static_cast<SQLINTEGER>(n);
            if (out != nullptr && outMax > 0) {
                std::size_t room = static_cast<std::size_t>(outMax) - 1;
                std::size_t copy = n < room ? n : room;
                std::memcpy(out, in, copy * sizeof(SQLWCHAR));
                out[copy] = 0;
            }
        }
        return r;
    }

    BaseStatement* allocStatement() override { return new FakeFailoverStatement(this); }

    std::string server;
    std::map<SQLINTEGER, SQLLEN> attributes;
    int logins = 0;
    int roundTrips = 0;

private:
    // Connects to the first server that is up, starting at the handle's
    // next-server index, with the buffered attributes of both phases.
    bool login()
    {
        FakeServers& s = fakeServers();
        std::size_t n = s.names.size();
        std::size_t start = handle != nullptr && n != 0 ? handle->nextServerIndex % n : 0;
        if (handle != nullptr)
            handle->applyBufferedAttributes(this, 0, false);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t i = (start + k) % n;
            if (!s.up[i])
                continue;
            server = s.names[i];
            ++logins;
            flags |= BASE_CONN_CONNECTED;
            ramFree(serverDescription);
            serverDescription = ramDupStr(("Server=" + server).c_str());
            std::u16string alternates;
            for (const std::string& name : s.names)
                alternates += (alternates.empty() ? u"" : u",") + std::u16string(name.begin(), name.end());
            alternateServerText.assign(alternates.c_str());
            if (handle != nullptr) {
                handle->nextServerIndex = static_cast<uint32_t>((i + 1) % n);
                handle->applyBufferedAttributes(this, 1, false);
            }
            if (failoverMode != 0)
                baseRecordEvent(this, BaseBufferedEvent::KIND_CONNECTED, 0, nullptr, this);
            return true;
        }
        basePostError(FAKE_ERR_CANNOT_CONNECT, 0);
        return false;
    }
};

inline BaseConnection* fakeFailoverFactory(BaseEnv* env)
{
    return new FakeFailoverConnection(env);
}
