// Kerberos logins: the security-session tokens of the login message and the
// service side of the GSS-API exchange. The GSS-API library is loaded by
// name when the first Kerberos login or the start-up check needs it, so a
// server without a keytab runs where no Kerberos is installed.
#include "testserver/protocol/Kerberos.h"

#include "testserver/sql/DataTypes.h"
#include "testserver/protocol/TokenWriter.h"

#include <dlfcn.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace ts {

namespace {

// The security-session message of the login: MSG status 1 (parameters
// follow), id 11, and the mechanism identifier 1.3.6.1.4.1.897.4.6.6 in DER.
constexpr uint32_t kSecurityMessageId = 11;
// Compared whole against the mechanism parameter in securitySessionToken, so the client's bytes
// have to match from the tag and length in front of the identifier to its end.
const uint8_t kMechanism[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x87, 0x01, 0x04, 0x06, 0x06};
// The parameters' types: two integers, the mechanism, the token, an integer.
const uint8_t kParameterTypes[] = {T_INTN, T_INTN, T_VARBINARY, T_LONGBINARY, T_INTN};
// The Kerberos V5 mechanism, 1.2.840.113554.1.2.2.
const uint8_t kKerberosMechanism[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};

// The slots take their types from the header's declarations through decltype, which evaluates
// nothing and so needs no link to the library. They are null until gss() fills them; callers test
// loaded before they use one.
struct GssLibrary {
    decltype(&gss_acquire_cred_from) acquireFrom = nullptr;
    decltype(&gss_accept_sec_context) accept = nullptr;
    decltype(&gss_inquire_context) inquire = nullptr;
    decltype(&gss_display_name) displayName = nullptr;
    decltype(&gss_display_status) displayStatus = nullptr;
    decltype(&gss_release_name) releaseName = nullptr;
    decltype(&gss_release_buffer) releaseBuffer = nullptr;
    decltype(&gss_release_cred) releaseCred = nullptr;
    decltype(&gss_delete_sec_context) deleteContext = nullptr;
    // True only when all nine functions were found.
    bool loaded = false;
};

// The static is initialised once, even when several sessions arrive together, and its result stays
// for the life of the process: a failed load is not tried again.
const GssLibrary& gss()
{
    static const GssLibrary lib = [] {
        GssLibrary l;
        // The handle is never closed, because the function pointers taken from it stay in use.
        // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a login.
        void* h = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return l;
        auto bind = [h](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
            return slot != nullptr;
        };
        // A plain & evaluates every bind, where && would stop at the first missing name.
        l.loaded = bind(l.acquireFrom, "gss_acquire_cred_from") & bind(l.accept, "gss_accept_sec_context") &
                   bind(l.inquire, "gss_inquire_context") & bind(l.displayName, "gss_display_name") &
                   bind(l.displayStatus, "gss_display_status") & bind(l.releaseName, "gss_release_name") &
                   bind(l.releaseBuffer, "gss_release_buffer") & bind(l.releaseCred, "gss_release_cred") &
                   bind(l.deleteContext, "gss_delete_sec_context");
        return l;
    }();
    return lib;
}

// The library's texts for a major and a minor status.
std::string statusText(const GssLibrary& lib, OM_uint32 major, OM_uint32 minor)
{
    // A status code can have several texts. The library hands out one per call and keeps its place
    // in context, which must start at 0 for each code and is 0 again after the last. Two texts for
    // the major code and one for the minor give "a; b; c".
    std::string text;
    auto add = [&](OM_uint32 code, int type) {
        OM_uint32 context = 0;
        do {
            OM_uint32 ignored = 0;
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            // A code that cannot be displayed ends its loop and keeps the texts gathered so far.
            if (GSS_ERROR(lib.displayStatus(&ignored, code, type, GSS_C_NO_OID, &context, &b))) break;
            if (!text.empty()) text += "; ";
            text.append(static_cast<const char*>(b.value), b.length);
            lib.releaseBuffer(&ignored, &b);
        } while (context != 0);
    };
    add(major, GSS_C_GSS_CODE);
    if (minor != 0) add(minor, GSS_C_MECH_CODE);
    return text;
}

// Returns an empty text for no name or a failed display; acceptKerberosLogin takes an empty
// principal as a refusal.
std::string nameText(const GssLibrary& lib, gss_name_t name)
{
    std::string text;
    OM_uint32 minor = 0;
    gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
    if (name != GSS_C_NO_NAME && !GSS_ERROR(lib.displayName(&minor, name, &b, nullptr))) {
        text.assign(static_cast<const char*>(b.value), b.length);
        lib.releaseBuffer(&minor, &b);
    }
    return text;
}

// A principal without its realm (the text before the last '@').
std::string withoutRealm(const std::string& principal)
{
    // "user@REALM" gives "user", "a@b@REALM" gives "a@b", and a name without '@' comes back
    // unchanged. "@REALM" gives an empty text, which the login check refuses.
    std::size_t at = principal.rfind('@');
    return at == std::string::npos ? principal : principal.substr(0, at);
}

// Acceptor credentials from the keytab: any of its keys (the service is
// checked against the ticket afterwards, so the realm need not be known).
bool acquire(const GssLibrary& lib, const KerberosSettings& settings, gss_cred_id_t& cred, std::string& why)
{
    // The element only points into settings.keytab, so the settings must outlive the call below.
    gss_key_value_element_desc element = {"keytab", settings.keytab.c_str()};
    gss_key_value_set_desc store = {1, &element};
    OM_uint32 minor = 0;
    // GSS_C_NO_NAME is what leaves the choice of key open. On success the caller owns cred and has
    // to release it.
    OM_uint32 major = lib.acquireFrom(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT,
                                      &store, &cred, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        why = "no acceptor credentials from " + settings.keytab + ": " + statusText(lib, major, minor);
        cred = GSS_C_NO_CREDENTIAL;
        return false;
    }
    return true;
}

} // namespace

// Takes the same path to the credentials as a login does, then gives them back at once; each login
// acquires its own.
bool kerberosReady(const KerberosSettings& settings, std::string& why)
{
    const GssLibrary& lib = gss();
    if (!lib.loaded) {
        why = "libgssapi_krb5.so.2 cannot be loaded";
        return false;
    }
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (!acquire(lib, settings, cred, why)) return false;
    OM_uint32 minor = 0;
    lib.releaseCred(&minor, &cred);
    return true;
}

// The tokens are accepted in this one order. The token is filled before the last checks, so its
// content counts only when the result is true.
bool securitySessionToken(const uint8_t* afterRecord, std::size_t length, Bytes& token, std::string& why)
{
    ByteReader r(afterRecord, length);
    if (r.u8() != TOK_CAPABILITY) {
        why = "no capability token";
        return false;
    }
    // The capability content is jumped over unread; the two-byte length is read first, so the skip
    // starts behind it.
    r.skip(r.u16());
    // MSG: length, status 1, id 11.
    if (r.u8() != TOK_MSG) {
        why = "no security-session message";
        return false;
    }
    std::size_t n = r.u8();
    // The message gets a reader of its own, held to its declared length and to what is left, so
    // its fields cannot run into the next token. The bytes 03 01 0B 00 give n = 3, status 1 and id
    // 11.
    ByteReader msg(r.here(), std::min(n, r.left()));
    r.skip(n);
    uint32_t status = msg.u8(), id = msg.u16();
    if (!msg.ok() || status != 1 || id != kSecurityMessageId) {
        why = "not a security-session message";
        return false;
    }
    // PARAMFMT: the five parameters' types.
    if (r.u8() != TOK_PARAMFMT) {
        why = "no parameter format";
        return false;
    }
    n = r.u16();
    ByteReader fmt(r.here(), std::min(n, r.left()));
    r.skip(n);
    std::vector<uint8_t> types;
    // The client's count is not trusted to bound the loop: it stops after six types, one more than
    // expected, which is enough for the size check below to refuse. A count of 3 ends with three
    // types and is refused there too.
    for (uint32_t count = fmt.u16(); fmt.ok() && types.size() < count && types.size() <= sizeof kParameterTypes;) {
        fmt.skip(fmt.u8());  // name
        fmt.u8();            // status
        fmt.u32();           // user type
        uint8_t type = static_cast<uint8_t>(fmt.u8());
        // The long binary type has a four-byte maximum length, the others a single byte.
        fmt.skip(type == T_LONGBINARY ? 4 : 1);  // length information
        fmt.skip(fmt.u8());  // locale
        types.push_back(type);
    }
    // The sizes are compared first, so memcmp never reads past the collected types.
    if (!fmt.ok() || types.size() != sizeof kParameterTypes ||
        std::memcmp(types.data(), kParameterTypes, sizeof kParameterTypes) != 0) {
        why = "unexpected parameter format";
        return false;
    }
    // PARAMS: 50, 1, the mechanism, the token, 1.
    if (r.u8() != TOK_PARAMS) {
        why = "no parameters";
        return false;
    }
    // An integer value has the length 4; any other length fails the reader.
    auto integer = [&r]() {
        std::size_t k = r.u8();
        // Skipping one byte more than is left cannot succeed, so it sets the sticky failed flag
        // that r.ok() reports below.
        return k == 4 ? r.u32() : (r.skip(r.left() + 1), 0u);
    };
    // Declarators are evaluated from left to right, so the values are read in wire order.
    const uint32_t first = integer(), second = integer();
    Bytes mechanism = r.bytes(r.u8());
    uint32_t tokenLength = r.u32();
    // The reader checks the length before it allocates, so a huge claimed length yields an empty
    // token and a failed reader.
    token = r.bytes(tokenLength);
    // Read for its length only; the value is not compared.
    integer();
    if (!r.ok() || first != 50 || second != 1) {
        why = "malformed parameters";
        return false;
    }
    if (mechanism.size() != sizeof kMechanism || std::memcmp(mechanism.data(), kMechanism, sizeof kMechanism) != 0) {
        why = "unknown security mechanism";
        return false;
    }
    if (token.empty()) {
        why = "empty security token";
        return false;
    }
    return true;
}

bool acceptKerberosLogin(const KerberosSettings& settings, const Bytes& token, KerberosIdentity& who,
                         std::string& why)
{
    // Tested before gss(), so that a login without a keytab does not load the library.
    if (settings.keytab.empty()) {
        why = "no keytab: Kerberos logins are not served";
        return false;
    }
    const GssLibrary& lib = gss();
    if (!lib.loaded) {
        why = "libgssapi_krb5.so.2 cannot be loaded";
        return false;
    }
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (!acquire(lib, settings, cred, why)) return false;
    OM_uint32 minor = 0, ignored = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t client = GSS_C_NO_NAME, target = GSS_C_NO_NAME;
    gss_OID mech = GSS_C_NO_OID;
    // The buffer type has no const pointer; the token is input only.
    gss_buffer_desc in = {token.size(), const_cast<uint8_t*>(token.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    // From here on there is no early return: every outcome sets why or ok and runs on to the
    // releases at the end.
    OM_uint32 major = lib.accept(&minor, &context, cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &client, &mech, &out,
                                 nullptr, nullptr, nullptr);
    bool ok = false;
    if (GSS_ERROR(major)) {
        why = "ticket refused: " + statusText(lib, major, minor);
    } else if ((major & GSS_S_CONTINUE_NEEDED) != 0) {
        // The login carries one token; another round has no way back.
        why = "the exchange needs another round";
    } else if (mech == GSS_C_NO_OID || mech->length != sizeof kKerberosMechanism ||
               std::memcmp(mech->elements, kKerberosMechanism, sizeof kKerberosMechanism) != 0) {
        why = "not a Kerberos token";
    } else {
        // The identity is filled in before the checks are done, so the caller may use it only when
        // the result is true.
        who.principal = nameText(lib, client);
        if (!GSS_ERROR(lib.inquire(&minor, context, nullptr, &target, nullptr, nullptr, nullptr, nullptr,
                                   nullptr)))
            who.service = nameText(lib, target);
        // A configured "name/host" matches a ticket for "name/host@REALM" in whatever realm, while
        // "name/host@REALM" must match in full. An empty setting skips the comparison.
        const bool withRealm = settings.service.find('@') != std::string::npos;
        if (who.principal.empty() || withoutRealm(who.principal).empty()) {
            why = "no client principal";
        } else if (!settings.service.empty() &&
                   (withRealm ? who.service : withoutRealm(who.service)) != settings.service) {
            why = "ticket for " + who.service + ", not " + settings.service;
        } else {
            who.user = withoutRealm(who.principal);
            ok = true;
        }
    }
    // Only the names copied into who are kept, so the reply token and the context go as well.
    // Those that may never have been set are tested first; cred is certain to be held here.
    if (out.value != nullptr) lib.releaseBuffer(&ignored, &out);
    if (client != GSS_C_NO_NAME) lib.releaseName(&ignored, &client);
    if (target != GSS_C_NO_NAME) lib.releaseName(&ignored, &target);
    if (context != GSS_C_NO_CONTEXT) lib.deleteContext(&ignored, &context, GSS_C_NO_BUFFER);
    lib.releaseCred(&ignored, &cred);
    return ok;
}

} // namespace ts
