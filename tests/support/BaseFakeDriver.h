// A server-less driver for framework tests: a connection whose driver hooks
// connect, disconnect and answer in memory, installed through the
// framework's connection factory. Used by unit tests and by the test build
// of the driver module.
#pragma once

#include "base/baseconn.h"
#include "vo/text/VoValueParser.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

class FakeConnection : public BaseConnection {
public:
    explicit FakeConnection(BaseEnv* env) : BaseConnection(env)
    {
        flags2 |= BASE_CONN2_WORKS_IN_UTF16;
    }

    // Attributes reaching the driver's hook are recorded (attribute and
    // value, in order) and then handled by the framework, so that tests see
    // the framework's path and what it handed on.
    VoStatus driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override
    {
        attributesSet.push_back({attribute, reinterpret_cast<uintptr_t>(value)});
        return BaseConnection::driverSetConnectAttr(attribute, value, length);
    }

    // Transactions: counted, and the end can be made to fail.
    VoStatus beginTransaction() override
    {
        ++transactionsBegun;
        return VO_OK;
    }
    VoStatus endTransaction(SQLSMALLINT completionType) override
    {
        endedWith.push_back(completionType);
        if (failEndTransaction) {
            baseConnPostError(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        return VO_OK;
    }

    // The isolation levels of the fake server: read committed by default,
    // and the three levels it offers.
    VoStatus attributeInfoNumber(SQLUSMALLINT infoType, SQLUINTEGER* value) override
    {
        if (infoType == SQL_DEFAULT_TXN_ISOLATION) {
            *value = SQL_TXN_READ_COMMITTED;
            return VO_OK;
        }
        if (infoType == SQL_TXN_ISOLATION_OPTION) {
            *value = SQL_TXN_READ_UNCOMMITTED | SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE;
            return VO_OK;
        }
        return BaseConnection::attributeInfoNumber(infoType, value);
    }

    // The driver's one keyword: HOST (short HST), the "server" to reach.
    VoStatus readDriverAttributesW(VoValueParserW* parsed) override
    {
        ++attributeReads;
        char16_t* value = nullptr;
        if (readKeyword(parsed, u"HST", u"HOST", u"", &value, nullptr, 0) != VO_OK)
            return VO_FAIL;
        VoStatus st = host.assign(value != nullptr ? value : u"");
        ramFree(value);
        return st;
    }

    VoStatus connectToServer() override
    {
        if (failConnect) {
            baseConnPostError(21);   // client unable to establish connection
            return VO_FAIL;
        }
        connected = true;
        ++connects;
        packetSizeAtLogin = packetSize;
        return VO_OK;
    }

    VoStatus disconnectFromServer() override
    {
        if (connected)
            ++disconnects;
        connected = false;
        return VO_OK;
    }

    // No dialog: the connect goes straight on.
    VoStatus promptConnectW(SQLHWND, SQLUSMALLINT, VoValueParserW*) override { return finishConnect(); }

    VoStatus driverGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength) override
    {
        if (attribute == SQL_ATTR_CONNECTION_DEAD && dead) {
            SQLUINTEGER answer = SQL_CD_TRUE;
            std::memcpy(value, &answer, sizeof answer);
            return VO_OK;
        }
        return BaseConnection::driverGetConnectAttr(attribute, value, bufferLength, stringLength);
    }

    // The one escape this driver knows, and a place for a test to wait
    // inside a call.
    VoStatus translateEscapes(VoStringW& text) override
    {
        if (insideCall)
            insideCall();
        return text.replaceAll(u"{fn NOW()}", u"getdate()");
    }

    const BaseBrowseKeyword* browseKeywords(uint32_t* count) override
    {
        static const BaseBrowseKeyword rows[] = {
            {u"HOST", u"HST", u"Server", BASE_BROWSE_TEXT, 0, nullptr},
            {u"UID", u"LOGONID", u"Login ID", BASE_BROWSE_TEXT, 0, nullptr},
            {u"DATABASE", u"DB", u"Database", BASE_BROWSE_LIST, 1, u"master,tempdb"},
        };
        *count = 3;
        return rows;
    }

    VoStatus onEnterCall() override
    {
        if (failEnterHook) {
            baseConnPostError(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        return VO_OK;
    }

    // The reset before a pooled reuse can be made to fail with an error
    // index (27: communication link failure).
    VoStatus resetForReuse() override
    {
        if (failReset != 0) {
            baseConnPostError(failReset);
            return VO_FAIL;
        }
        return BaseConnection::resetForReuse();
    }

    struct AttributeSet {
        SQLINTEGER attribute;
        uintptr_t value;
    };
    std::vector<AttributeSet> attributesSet;
    uint32_t packetSizeAtLogin = 0;
    int transactionsBegun = 0;
    std::vector<SQLSMALLINT> endedWith;
    bool failEndTransaction = false;
    VoStringW host;
    bool connected = false;
    bool failConnect = false;
    bool failEnterHook = false;
    bool dead = false;
    uint16_t failReset = 0;
    int connects = 0;
    int disconnects = 0;
    int attributeReads = 0;
    std::function<void()> insideCall;
};

inline BaseConnection* fakeConnectionFactory(BaseEnv* env)
{
    return new FakeConnection(env);
}
