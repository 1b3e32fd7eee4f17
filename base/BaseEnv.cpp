// The environment object: its call bracket, environment attributes, the
// count of its connection handles, and the factory of physical connections.
#include "base/base.h"
#include "base/baseconn.h"

#include <atomic>
#include <cstring>

namespace {

// Null stands for the framework's own factory. The pointer is atomic, so it can be set on one
// thread while another makes a connection.
std::atomic<BaseConnectionFactory> g_factory{nullptr};

// Private attribute that always reads 1, like SQL_ATTR_OUTPUT_NTS.
constexpr SQLINTEGER kAttrAlwaysOne = 1065;

BaseConnection* frameworkConnection(BaseEnv* env)
{
    return new BaseConnection(env);
}

} // namespace

// Affects connections made afterwards; existing ones keep their type. Passing null brings back the
// framework's own connection.
void baseSetConnectionFactory(BaseConnectionFactory factory)
{
    g_factory.store(factory);
}

BaseConnectionFactory baseConnectionFactory()
{
    BaseConnectionFactory f = g_factory.load();
    // The pointer is loaded once and then tested, so the result is not null even if another thread
    // resets the factory in between.
    return f != nullptr ? f : frameworkConnection;
}

BaseEnv::BaseEnv(uint32_t slot) : lockTableSlot(slot)
{
}

BaseEnv::~BaseEnv() = default;

void BaseEnv::enterCall(uint16_t functionNumber)
{
    diagnostics.clear();
    diagnostics.functionNumber = functionNumber;
    diagnostics.pushCurrent();
}

SQLRETURN BaseEnv::leaveCall(SQLRETURN result)
{
    if (result == SQL_SUCCESS && diagnostics.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    diagnostics.popCurrent();
    return result;
}

SQLRETURN BaseEnv::getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*)
{
    enterCall(SQL_API_SQLGETENVATTR);
    SQLINTEGER answer;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION: answer = odbc2Behaviour ? SQL_OV_ODBC2 : SQL_OV_ODBC3; break;
    case kAttrAlwaysOne:
    case SQL_ATTR_OUTPUT_NTS: answer = 1; break;
    default:
        diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
        return leaveCall(SQL_ERROR);
    }
    // The answer is copied as a 4-byte SQLINTEGER. A null value pointer is accepted and the call
    // still succeeds.
    if (value != nullptr)
        std::memcpy(value, &answer, sizeof answer);
    return leaveCall(SQL_SUCCESS);
}

SQLRETURN BaseEnv::setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    enterCall(SQL_API_SQLSETENVATTR);
    // ODBC passes integer attributes in the pointer argument itself, so value is converted, not
    // dereferenced. Any version other than SQL_OV_ODBC2 selects the ODBC 3 behaviour.
    if (attribute == SQL_ATTR_ODBC_VERSION)
        odbc2Behaviour = reinterpret_cast<SQLLEN>(value) == SQL_OV_ODBC2 ? 1 : 0;
    return leaveCall(SQL_SUCCESS);
}

SQLRETURN BaseEnv::endTran(SQLSMALLINT)
{
    enterCall(SQL_API_SQLTRANSACT);
    diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveCall(SQL_ERROR);
}

VoStatus BaseEnv::initialize()
{
    return VO_OK;
}

void BaseEnv::addConnection(BaseStubConnection*)
{
    ++connectionCount;
}

void BaseEnv::removeConnection(BaseStubConnection*)
{
    // The check keeps the count from going below zero when a removal has no matching addition.
    if (connectionCount > 0)
        --connectionCount;
}

DummyEnv::~DummyEnv() = default;

// On success the caller owns the connection; on failure it receives null. A non-zero noInitialize
// skips initialize(), which the caller then has to run itself.
SQLRETURN DummyEnv::createConnection(BaseConnection** connection, int noInitialize)
{
    diagnostics.clear();
    // The environment's list is current while the factory and initialize() run, so code that posts
    // through BaseDiagStore::current() reaches it.
    diagnostics.pushCurrent();
    BaseConnection* made = baseConnectionFactory()(this);
    SQLRETURN result = SQL_SUCCESS;
    if (made == nullptr) {
        // A factory that returns null may have posted its own reason; the memory error is added
        // just when it has not.
        if (!diagnostics.hasErrors())
            diagnostics.postError(BASE_ERR_NO_MEMORY);
        result = SQL_ERROR;
    } else if (noInitialize == 0 && made->initialize() != VO_OK) {
        // The connection is deleted before the list is popped, so anything its destructor posts to
        // the current list still lands here.
        delete made;
        made = nullptr;
        result = SQL_ERROR;
    }
    *connection = made;
    diagnostics.popCurrent();
    return result;
}
