// The capability request of a login and the server capability bits a session
// keeps from the server's CAPABILITY token.
#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSControlToken.h"
#include "tds/TDSErrorHandler.h"

// Bits 93 and 94 (0x60 in the first byte) ask for bigdatetime and bigtime.
const uint8_t tdsLoginRequestBitmap[TDS_CAPABILITY_BITMAP_SIZE] = {
    0x60, 0x09, 0x01, 0x87, 0xE9, 0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16,
};

const uint8_t tdsLoginResponseBitmap[TDS_CAPABILITY_BITMAP_SIZE] = {};

// The index here is the index into serverCapabilityFlags, so an entry added or moved must change
// the TDS_SCAP_ values and TDS_SERVER_CAPABILITY_WORDS with it.
const int tdsServerCapabilityBits[13] = {59, 65, 83, 71, 72, 66, 80, 61, 62, 63, 51, 93, 94};

int tdsBuildCapabilityToken(TDSClientAPI& session, const uint8_t* request, const uint8_t* response,
                            TDSToken** out)
{
    // One bitmap may be null, not both; this exit leaves *out untouched, while later failures
    // leave it null.
    if (out == nullptr || (request == nullptr && response == nullptr)) {
        session.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_ERR_INVALID;
    }
    *out = nullptr;
    TDSToken* t = session.communication().createToken(TDS_CLASS_CAPABILITY, TDS_TOKEN_CAPABILITY);
    if (t == nullptr)
        return -2;
    // This reference passes to the caller through *out; the failure path below gives it back.
    t->addRef();
    // A token of another class yields null here and is answered with -2, like a failed creation.
    auto* capability = dynamic_cast<TDSCapabilityToken*>(t);
    int rc = capability != nullptr
                 ? capability->setBitmaps(TDS_CAP_REQUEST, request, TDS_CAP_RESPONSE, response)
                 : -2;
    if (rc != 0) {
        t->release();
        return rc;
    }
    *out = t;
    return 0;
}

uint32_t tdsHasServerCapability(const TDSClientAPI& session, int bit)
{
    const auto* capability = dynamic_cast<const TDSCapabilityToken*>(session.serverCapability);
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (capability == nullptr || bit < 0 || capability->hasRequestBit(static_cast<uint32_t>(bit)) == 0)
        return 0;
    // Bit 93 gives 0x20 (93 % 8 = 5), so callers test for non-zero, not for 1.
    return 1u << (bit % 8);
}

// The words are a snapshot: setServerCapability does not refresh them, so this must run again
// after the token changes.
void tdsStoreServerCapabilityFlags(TDSClientAPI& session)
{
    // The token looked at once for every flag.
    const auto* capability = dynamic_cast<const TDSCapabilityToken*>(session.serverCapability);
    for (int i = 0; i < TDS_SERVER_CAPABILITY_WORDS; ++i) {
        const int bit = tdsServerCapabilityBits[i];
        // Each word is overwritten, with 0 where the bit is missing, so nothing from an earlier
        // login survives.
        session.serverCapabilityFlags[i] =
            capability == nullptr || bit < 0 || capability->hasRequestBit(static_cast<uint32_t>(bit)) == 0
                ? 0
                : 1u << (bit % 8);
    }
}
