// Capabilities of a login: the request bitmap the client sends, the CAPABILITY
// token that carries it, and the server capability bits a session keeps from
// the server's answer.
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

class TDSClientAPI;

// Bytes of each bitmap the client sends (bits 0 to 95).
constexpr uint32_t TDS_CAPABILITY_BITMAP_SIZE = 12;

// Request bits of the microsecond datatypes: with them the server sends
// bigdatetime and bigtime columns as BIGDATETIMEN and BIGTIMEN, without
// them as datetime and time (rounded to 1/300 second).
constexpr int TDS_CAP_REQ_BIGDATETIME = 93;
constexpr int TDS_CAP_REQ_BIGTIME = 94;

// Type bytes of the bitmaps of a CAPABILITY token.
enum : uint8_t {
    TDS_CAP_REQUEST = 1,
    TDS_CAP_RESPONSE = 2,
};

// The request bitmap sent at login; byte TDS_CAP_SMALL_PACKET_BYTE gains
// 0x80 (bit 79) for a session that asks for 512-byte packets (packet-size
// setting 0).
extern const uint8_t tdsLoginRequestBitmap[TDS_CAPABILITY_BITMAP_SIZE];
constexpr uint32_t TDS_CAP_SMALL_PACKET_BYTE = TDS_CAPABILITY_BITMAP_SIZE - 1 - 79 / 8;
constexpr uint8_t TDS_CAP_SMALL_PACKET_FLAG = 0x80;
// The response bitmap: nothing refused. Sent only on a UTF8 session.
extern const uint8_t tdsLoginResponseBitmap[TDS_CAPABILITY_BITMAP_SIZE];

// Request bits of the server that the session keeps after each login, one
// word each, in the order of TDSClientAPI::serverCapabilityFlags.
enum : int {
    TDS_SCAP_WIDE_TOKENS = 0,  // bit 59: PARAMFMT2, CURDECLARE2 and DYNAMIC2 are understood
    TDS_SCAP_BIT_65 = 1,
    TDS_SCAP_LONG_NAMES = 2,   // bit 83
    TDS_SCAP_DATE = 3,         // bit 71
    TDS_SCAP_TIME = 4,         // bit 72
    TDS_SCAP_UNICHAR = 5,      // bit 66
    TDS_SCAP_UNITEXT = 6,      // bit 80
    TDS_SCAP_UINT2 = 7,        // bit 61
    TDS_SCAP_UINT4 = 8,        // bit 62
    TDS_SCAP_UINT8 = 9,        // bit 63
    TDS_SCAP_BIGINT = 10,      // bit 51
    TDS_SCAP_BIGDATETIME = 11, // bit 93
    TDS_SCAP_BIGTIME = 12,     // bit 94
};
// The request bit of each word above.
extern const int tdsServerCapabilityBits[13];

// A new CAPABILITY token holding one reference, with the request bitmap (type
// 1) and, when given, the response bitmap (type 2). 0; 1321 (posted) when out
// or both bitmaps are missing; -2 out of memory; else the answer of
// TDSCapabilityToken::setBitmaps.
int tdsBuildCapabilityToken(TDSClientAPI& session, const uint8_t* request, const uint8_t* response,
                            TDSToken** out);
// Non-zero (the bit's mask within its byte) when the bit is set in the
// request bitmap of the server's CAPABILITY token; 0 without one.
uint32_t tdsHasServerCapability(const TDSClientAPI& session, int bit);
// Fills the session's server capability words from its server CAPABILITY
// token (all 0 without one).
void tdsStoreServerCapabilityFlags(TDSClientAPI& session);
