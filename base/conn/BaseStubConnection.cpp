// The connection handle: tag words, diagnostics, its list of physical
// connections, the attributes it keeps before a connection exists, and the
// calls it answers itself.
#include "base/baseconn.h"
#include "base/conn/BaseInfoTable.h"
#include "base/conn/BasePool.h"

#include <cstddef>
#include <cstring>
#include <dlfcn.h>

namespace {

// A text kept on the handle, and the warning a buffered attribute leaves
// when it fails at connect.
constexpr SQLINTEGER kAttrHandleText = 1069;
constexpr uint16_t kWarnAttributeFailed = 109;   // IM006
// Pool control and statistics; setting a read-only attribute.
constexpr SQLINTEGER kAttrPoolControl = 1068;
constexpr SQLINTEGER kAttrPoolStats = 1070;
constexpr uint16_t kErrWrongState = 68;          // HY011

std::size_t unitsOf(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// A private copy of a string attribute: SQL_NTS measures it, any other
// length counts bytes. Null with *bad set for a negative count.
char16_t* copyStringValue(SQLPOINTER value, SQLINTEGER length, bool* bad)
{
    *bad = false;
    const auto* text = static_cast<const char16_t*>(value);
    std::ptrdiff_t units;
    if (length == SQL_NTS)
        units = text != nullptr ? static_cast<std::ptrdiff_t>(unitsOf(text)) : 0;
    else
        units = length / 2;
    if (units < 0 || (text == nullptr && units > 0)) {
        *bad = true;
        return nullptr;
    }
    return ramDupWcsN(text != nullptr ? text : u"", static_cast<std::size_t>(units));
}

// The unixODBC Driver Manager keeps a string attribute set before
// connecting with SQL_NTS as narrow text (its own copy of an SQLSetConnectAttr
// value, or an SQLSetConnectAttrW value converted to narrow) and hands that
// buffer unchanged to the driver's SQLSetConnectAttrW when it connects; a
// counted value it keeps and hands on as given. Through it, a handle without
// a connection only ever receives such replays, so their SQL_NTS texts are
// read as narrow (UTF-8), never measured as UTF-16 past their end.
bool driverManagerNarrowsHeldText()
{
    return baseDriverManagerLoaded();
}

// A narrow NUL-terminated text as a private UTF-16 copy; null when it
// cannot be converted or copied.
char16_t* copyNarrowValue(SQLPOINTER value)
{
    const char* text = value != nullptr ? static_cast<const char*>(value) : "";
    VoStringW wide;
    if (wide.assignNarrow(text, std::strlen(text), 3) != VO_OK)
        return nullptr;
    return ramDupWcsN(wide.text() != nullptr ? wide.text() : u"", wide.length());
}

bool isStringAttribute(SQLINTEGER attribute)
{
    return attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG;
}

} // namespace

bool baseDriverManagerLoaded()
{
    // The Driver Manager may be loaded with local symbols (Python modules
    // are): it is looked for by its library name as well.
    static const bool present = [] {
        if (dlsym(RTLD_DEFAULT, "ODBCGetTryWaitValue") != nullptr)
            return true;
        for (const char* name : {"libodbc.so.2", "libodbc.so"}) {
            void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
            if (library == nullptr)
                continue;
            bool found = dlsym(library, "ODBCGetTryWaitValue") != nullptr;
            dlclose(library);
            if (found)
                return true;
        }
        return false;
    }();
    return present;
}

BaseBufferedAttr::BaseBufferedAttr(SQLINTEGER a, SQLPOINTER v, SQLINTEGER l, bool owns)
    : attribute(a), value(v), length(l), ownsValue(owns)
{
}

BaseBufferedAttr::~BaseBufferedAttr()
{
    if (ownsValue)
        ramFree(value);
}

BaseStubConnection::BaseStubConnection(BaseEnv* environment)
    : handleTag{BASE_HANDLE_TAG_1, BASE_HANDLE_TAG_2}, env(environment)
{
    bufferedAttributes.setFlags(bufferedAttributes.flags() | VO_ARRAY_OWNS_ELEMENTS);
    handleLock.belongsTo(this);
    // A handle without environment is the pool's own, for the diagnostics
    // of a connection it opens or closes.
    if (env != nullptr)
        env->addConnection(this);
}

BaseStubConnection::~BaseStubConnection()
{
    // Off the environment's list before its connections go: SQLEndTran on
    // the environment walks that list on another thread (under its lock,
    // which this waits for while an end is under way).
    if (env != nullptr)
        env->removeConnection(this);
    while (firstConnection != nullptr) {
        BaseConnection* c = firstConnection;
        detach(c);
        // A pooled connection leaves its slot before it goes.
        if (c->pooledMark != 0)
            if (BaseConnPoolManager* pool = basePoolManager(false))
                pool->forget(c);
        delete c;
    }
    currentConnection = nullptr;
    while (VoNode* slot = m_eventLogs.head()) {
        m_eventLogs.remove(slot);
        delete slot;
    }
    delete savedConnectString;
    ramFree(attribute1069);
    bufferedAttributes.deleteAll();
    handleTag[0] = 0;
    handleTag[1] = 0;
}

// Under the environment's list lock: SQLEndTran on the environment walks
// these lists, and reads the connection's handle and environment, under it.
void BaseStubConnection::link(BaseConnection* connection)
{
    BaseEnvListHold hold(env);
    connection->nextInHandle = nullptr;
    BaseConnection** tail = &firstConnection;
    while (*tail != nullptr)
        tail = &(*tail)->nextInHandle;
    *tail = connection;
    connection->handle = this;
    connection->env = env;
    connection->ansiApplication = ansiApplication;
    if (ansiApplication != 0)
        connection->flags |= BASE_CONN_ANSI_APP;
    else
        connection->flags &= ~BASE_CONN_ANSI_APP;
}

VoStatus BaseStubConnection::attach(BaseConnection* connection)
{
    link(connection);
    currentConnection = connection;
    return VO_OK;
}

VoStatus BaseStubConnection::saveConnectString(const VoSubStringW& text)
{
    auto* copy = new VoStringW();
    if (copy == nullptr)
        return VO_FAIL;
    copy->wipeWhenFreed();
    if (copy->assign(text.text() != nullptr ? text.text() : u"", text.length()) != VO_OK) {
        delete copy;
        return VO_FAIL;
    }
    delete savedConnectString;
    savedConnectString = copy;
    return VO_OK;
}

VoStatus BaseStubConnection::saveConnectStringW(const char16_t* text)
{
    const char16_t* t = text != nullptr ? text : u"";
    return saveConnectString(VoSubStringW(t, unitsOf(t)));
}

SQLRETURN BaseStubConnection::setAttribute1069(const char16_t* text, SQLINTEGER length)
{
    bool bad = false;
    char16_t* copy = copyStringValue(const_cast<char16_t*>(text), length, &bad);
    if (bad) {
        basePostError(BASE_ERR_BAD_LENGTH, 0);
        return SQL_ERROR;
    }
    if (copy == nullptr)
        return SQL_ERROR;
    ramFree(attribute1069);
    attribute1069 = nullptr;
    if (copy[0] == 0)
        ramFree(copy);
    else
        attribute1069 = copy;
    return SQL_SUCCESS;
}

// A handle without a connection object has no thread model yet: its calls
// take the environment's entry of the lock table, like every environment.
void BaseStubConnection::enterCall(uint16_t functionNumber)
{
    BaseCallLock::enter(this, baseLockTableEntry(BASE_ENV_LOCK_SLOT));
    diagnostics.beginCall(functionNumber);
}

SQLRETURN BaseStubConnection::leaveCall(SQLRETURN result)
{
    SQLRETURN r = diagnostics.endCall(result);
    BaseCallLock::leave(this);
    return r;
}

// SQL_ATTR_ANSI_APP is recorded and answered with an error: that tells the
// Driver Manager the driver behaves alike for ANSI and Unicode programs.
// Attribute 1068 with 1 retires every pool when pooling is in use (other
// values do nothing here); the statistics attribute 1070 is read-only.
SQLRETURN BaseStubConnection::setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength)
{
    if (attribute == SQL_ATTR_ANSI_APP) {
        ansiApplication = reinterpret_cast<SQLLEN>(value) == SQL_AA_TRUE ? 1 : 0;
        basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
        return SQL_ERROR;
    }
    if (attribute == kAttrHandleText)
        return setAttribute1069(static_cast<const char16_t*>(value), stringLength);
    if (attribute == kAttrPoolControl) {
        BaseConnPoolManager* pool = basePoolManager(false);
        if (reinterpret_cast<SQLLEN>(value) == 1 && pool != nullptr)
            pool->retireAllPools();
        return SQL_SUCCESS;
    }
    if (attribute == kAttrPoolStats) {
        basePostError(kErrWrongState, 0);
        return SQL_ERROR;
    }
    bool owns = isStringAttribute(attribute);
    if (owns && stringLength == SQL_NTS && driverManagerNarrowsHeldText()) {
        if ((value = copyNarrowValue(value)) == nullptr)
            return SQL_ERROR;
    } else if (owns) {
        bool bad = false;
        value = copyStringValue(value, stringLength, &bad);
        if (bad)
            basePostError(BASE_ERR_BAD_LENGTH, 0);
        if (value == nullptr)
            return SQL_ERROR;
    }
    auto* entry = new BaseBufferedAttr(attribute, value, stringLength, owns);
    if (entry == nullptr) {
        if (owns)
            ramFree(value);
        return SQL_ERROR;
    }
    for (uint32_t i = 0; i < bufferedAttributes.count(); ++i) {
        if (static_cast<BaseBufferedAttr*>(bufferedAttributes.at(i))->attribute == attribute) {
            bufferedAttributes.removeAndDeleteAt(i);
            break;
        }
    }
    if (bufferedAttributes.append(static_cast<VoObject*>(entry)) != VO_OK) {
        delete entry;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

const BaseBufferedAttr* BaseStubConnection::bufferedAttribute(SQLINTEGER attribute) const
{
    for (uint32_t i = 0; i < bufferedAttributes.count(); ++i) {
        auto* entry = static_cast<const BaseBufferedAttr*>(bufferedAttributes.at(i));
        if (entry->attribute == attribute)
            return entry;
    }
    return nullptr;
}

// Sets one attribute with warning 109 standing ready: kept as a warning
// beside the setting's own diagnostic when it fails, dropped when it holds.
VoStatus BaseStubConnection::applyOne(BaseConnection* connection, SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER length)
{
    VoError* placeholder = basePostWarning(kWarnAttributeFailed, 0);
    if (baseApplyConnectAttr(connection, attribute, value, length) != VO_OK) {
        voLastError()->demoteToWarning();
        return VO_FAIL;
    }
    if (voLastError() == placeholder && !placeholder->isStatic())
        voDropLastError();
    return VO_OK;
}

void BaseStubConnection::applyBufferedAttributes(BaseConnection* connection, int connected, bool withEvents)
{
    for (uint32_t i = 0; i < bufferedAttributes.count();) {
        auto* entry = static_cast<BaseBufferedAttr*>(bufferedAttributes.at(i));
        if (connection->shouldApplyBufferedAttr(connected, entry->attribute) &&
            applyOne(connection, entry->attribute, entry->value, entry->length) != VO_OK) {
            bufferedAttributes.removeAndDeleteAt(i);
            continue;
        }
        ++i;
    }
    BaseEventList* log = withEvents ? eventsOf(connection) : nullptr;
    if (log == nullptr)
        return;
    uint32_t n = log->count();
    VoDNode* node = log->head();
    for (uint32_t i = 0; i < n && node != nullptr; ++i) {
        VoDNode* following = node->next();
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->kind == BaseBufferedEvent::KIND_CONNECT_ATTR &&
            connection->shouldApplyBufferedAttr(connected, e->attributeOrLevel) &&
            applyOne(connection, e->attributeOrLevel, e->value, e->length) != VO_OK) {
            log->remove(e);
            delete e;
        }
        node = following;
    }
}

SQLRETURN BaseStubConnection::getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength)
{
    return baseAnswerInfo(nullptr, diagnostics, infoType, value, bufferLength, stringLength);
}

void BaseStubConnection::setOwnerToCallingThread()
{
    handleLock.setOwner(voCurrentThreadId());
}

void BaseStubConnection::clearOwner()
{
    handleLock.clearOwner();
}

bool BaseStubConnection::ownedByCallingThread() const
{
    return handleLock.ownerPasses();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
bool BaseStubConnection::hasHandleTag(const void* handle)
{
    if (handle == nullptr)
        return false;
    uint32_t tag[2];
    std::memcpy(tag, static_cast<const char*>(handle) + offsetof(BaseStubConnection, handleTag), sizeof tag);
    return tag[0] == BASE_HANDLE_TAG_1 && tag[1] == BASE_HANDLE_TAG_2;
}
#pragma GCC diagnostic pop
