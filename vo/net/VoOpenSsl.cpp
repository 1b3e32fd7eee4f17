// The entry-name tables of the TLS and crypto libraries, as data.
#include "vo/net/VoOpenSsl.h"

namespace {

// Each row pairs an entry's name as text with its slot, so SSL_new becomes {"SSL_new",
// VO_SSL_SSL_new}; names and slots expand from one list and stay in step.
#define VO_TLS_NAME_ROW(name) {#name, VO_SSL_##name},
const VoEntryName kSslNames[] = {VO_SSL_ENTRIES(VO_TLS_NAME_ROW)};
#undef VO_TLS_NAME_ROW
#define VO_TLS_NAME_ROW(name) {#name, VO_CRYPTO_##name},
const VoEntryName kCryptoNames[] = {VO_CRYPTO_ENTRIES(VO_TLS_NAME_ROW)};
#undef VO_TLS_NAME_ROW

const VoEntryTable kSslTable = {kSslNames, VO_SSL_ENTRY_COUNT};
const VoEntryTable kCryptoTable = {kCryptoNames, VO_CRYPTO_ENTRY_COUNT};

// A row count that differs from the slot enum stops the build.
static_assert(sizeof kSslNames / sizeof kSslNames[0] == VO_SSL_ENTRY_COUNT);
static_assert(sizeof kCryptoNames / sizeof kCryptoNames[0] == VO_CRYPTO_ENTRY_COUNT);

} // namespace

const VoEntryTable& voSslEntryTable()
{
    return kSslTable;
}

const VoEntryTable& voCryptoEntryTable()
{
    return kCryptoTable;
}
