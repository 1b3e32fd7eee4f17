// The driver's TDS session: login values copied from the connection, and the
// session's collected errors reported on the connection's diagnostics.
#include "syb/SybTDSClientAPI.h"
#include "syb/SybConnection.h"
#include "base/BaseError.h"
#include "vo/VoString.h"

#include <cstring>

char* sybNarrowCopy(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    auto* out = static_cast<char*>(ramAlloc(n + 1));
    if (out == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(text[i] & 0xFF);
    out[n] = 0;
    return out;
}

SybTDSClientAPI::SybTDSClientAPI(SybConnection* connection) : TDSClientAPI(nullptr), owner(connection) {}

SybTDSClientAPI::~SybTDSClientAPI() = default;

namespace {

// One record on the thread's current list: its own message, followed for a
// server message by the server's text, with the server's number as native
// code.
void reportRecord(TDSErrorRecord* record, bool warning)
{
    const auto number = static_cast<uint16_t>(record->code());
    VoError* e = warning ? basePostWarning(BASE_ERR_GENERAL, number) : basePostError(BASE_ERR_GENERAL, number);
    if (e == nullptr)
        return;
    const char* serverText = record->getMessageText();
    if (serverText != nullptr && e->appendText(": ") == VO_OK)
        e->appendText(serverText);
    if (record->nativeError() != 0)
        e->setNativeCode(record->nativeError());
}

// A text field of the session set from a UTF-16 value (null: left unset).
int copyText(TDSClientAPI& session, char** field, const char16_t* value)
{
    if (value == nullptr)
        return 0;
    char* narrow = sybNarrowCopy(value);
    if (narrow == nullptr)
        return 1;
    VoStatus st = session.setText(field, narrow);
    ramFree(narrow);
    return st == VO_OK ? 0 : 1;
}

} // namespace

void SybTDSClientAPI::handleServerMessages(int)
{
    for (int warnings = 1; warnings >= 0; --warnings) {
        for (TDSErrorRecord* r = errors().oldestRecord(warnings); r != nullptr; r = errors().oldestRecord(warnings)) {
            reportRecord(r, warnings != 0);
            errors().takeOldestRecord(warnings);
        }
    }
}

int SybTDSClientAPI::copyLoginSettings()
{
    SybConnection& c = *owner;
    if (!c.userId.isEmpty() && copyText(*this, &userName, c.userId.terminated()) != 0)
        return 1;
    if (c.password.text() != nullptr && copyText(*this, &password, c.password.terminated()) != 0)
        return 1;
    if (c.addresses.count() == 0) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NO_ADDRESS);
        return 1;
    }
    for (uint32_t i = 0; i < c.addresses.count(); ++i)
        if (addPrimaryAddress(static_cast<SybServerAddress*>(c.addresses.at(i))->address) != VO_OK)
            return 1;
    for (uint32_t i = 0; i < c.failoverAddresses.count(); ++i)
        if (addFailoverAddress(static_cast<SybServerAddress*>(c.failoverAddresses.at(i))->address) != VO_OK)
            return 1;
    const SybConnSettings& s = c.settings;
    if (copyText(*this, &applicationName, s.applicationName) != 0 || copyText(*this, &language, s.language) != 0 ||
        copyText(*this, &hostName, s.workStationId) != 0 || copyText(*this, &charset, s.charset) != 0)
        return 1;
    packetSizeSetting = s.packetSize;
    return 0;
}
