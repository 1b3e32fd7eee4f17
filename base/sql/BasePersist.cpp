// BaseStatement::persistResultSet: hands the statement to the XML recordset
// writer that registered itself; without one the attribute is not supported.
#include "base/sql/BasePersist.h"

#include "base/basestmt.h"

#include <atomic>

namespace {

std::atomic<BasePersistWriter> g_writer{nullptr};

} // namespace

void baseSetPersistWriter(BasePersistWriter writer)
{
    g_writer.store(writer, std::memory_order_release);
}

VoStatus BaseStatement::persistResultSet(const char16_t* fileName, SQLINTEGER length)
{
    BasePersistWriter writer = g_writer.load(std::memory_order_acquire);
    if (writer == nullptr) {
        baseStmtPost(BASE_ERR_NOT_IMPLEMENTED);
        return VO_FAIL;
    }
    return writer(this, fileName, length);
}
