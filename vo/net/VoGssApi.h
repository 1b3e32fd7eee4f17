// The run-time binding of a GSS-API library (Kerberos tokens for security
// logins): its entry table, the binding, and the mapping of GSS-API status
// codes onto the system's messages.
#pragma once

#include "vo/os/VoLibrary.h"

#include <cstdint>

// The GSS-API library used when a connection names none (MIT Kerberos).
constexpr const char VO_GSS_DEFAULT_LIBRARY[] = "libgssapi_krb5.so.2";

// Entries of a GSS-API library. A library binds only when every one resolves.
#define VO_GSS_ENTRIES(X)                                                   \
    X(gss_import_name) X(gss_acquire_cred) X(gss_init_sec_context)          \
    X(gss_delete_sec_context) X(gss_release_buffer) X(gss_release_cred)     \
    X(gss_release_name)

#define VO_GSS_SLOT_ENUM(name) VO_GSS_##name,
enum VoGssSlot : uint32_t { VO_GSS_ENTRIES(VO_GSS_SLOT_ENUM) VO_GSS_ENTRY_COUNT };
#undef VO_GSS_SLOT_ENUM

const VoEntryTable& voGssEntryTable();

// The binding of a GSS-API library.
class VoGSSCallMapper : public UtlLibCallMapper {
public:
    VoGSSCallMapper() { setTable(&voGssEntryTable()); }
};

// A call through a binding, typed by the library's own declaration of the
// entry; the file that uses it includes <gssapi/gssapi.h>. Every call is made
// while holding voGssApiLock().
//     VO_GSS_CALL(m_binding, gss_release_name)(&minor, &name)
#define VO_GSS_CALL(binding, name) \
    (reinterpret_cast<decltype(&::name)>((binding).entry(VO_GSS_##name)))

// Messages of the GSS-API status map.
enum : uint16_t {
    VO_MSG_GSS_CALL_INACCESSIBLE_READ = 2740,
    VO_MSG_GSS_CALL_INACCESSIBLE_WRITE = 2741,
    VO_MSG_GSS_CALL_BAD_STRUCTURE = 2742,
    // 2743 to 2760: routine errors 1 (bad mechanism) to 18 (name not a
    // mechanism name), 2742 + the routine error number.
    VO_MSG_GSS_ROUTINE_BASE = 2742,
    VO_MSG_GSS_NO_CRED = 2749,
    VO_MSG_GSS_FAILURE = 2755,
    VO_MSG_GSS_CALLING_OTHER = 2761,   // %d1 calling-error bits
    VO_MSG_GSS_ROUTINE_OTHER = 2762,   // %d1 routine-error bits, %d2 minor status
    VO_MSG_GSS_KERBEROS = 2763,        // %s1 the Kerberos error's text
    VO_MSG_GSS_MINOR = 2764,           // %d1 minor status
};

// Kerberos error codes as minor statuses: the table's base, and the range of
// codes whose texts the resource library holds at VO_MSG_KERBEROS_TEXT_BASE
// plus the code's offset.
constexpr int32_t VO_KERBEROS_ERROR_BASE = -1765328384;
constexpr int32_t VO_KERBEROS_ERROR_LAST = 239;
constexpr uint16_t VO_MSG_KERBEROS_TEXT_BASE = 7600;

// GSS-API major status parts.
constexpr uint32_t VO_GSS_ROUTINE_BAD_NAMETYPE = 0x00030000u;
constexpr uint32_t VO_GSS_CONTINUE_NEEDED = 0x00000001u;

// Posts the diagnostics of a major and minor status. 0 when the major status
// holds no calling or routine error (supplementary bits such as
// continue-needed are not errors), else 1.
int voGssStatusToError(uint32_t major, uint32_t minor);
