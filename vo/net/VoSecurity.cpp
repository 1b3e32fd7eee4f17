// The security providers of network logins: Kerberos through a GSS-API
// library, the providers this system does not offer, and the factory.
#include "vo/net/VoSecurity.h"

#include "vo/text/VoChar.h"
#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"
#include "vo/os/VoThread.h"

#include <gssapi/gssapi.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>

namespace {

// SQLSTATE of the security diagnostics that carry one: HY000 and HYC00.
constexpr uint16_t kStateGeneral = 60;
constexpr uint16_t kStateNotImplemented = 102;

// The Kerberos principal name form, object identifier 1.2.840.113554.1.2.2.1.
unsigned char kKerberosNameTypeBytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02, 0x01};
gss_OID_desc kKerberosNameType = {sizeof kKerberosNameTypeBytes, kKerberosNameTypeBytes};

// The count is in UTF-16 units, not characters: a surrogate pair counts as two. The text must not
// be null and must end with a zero unit.
std::size_t unitCount(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// A principal name in UTF-8, as GSS-API names are: every character kept
// (an unpaired surrogate becomes U+FFFD). Null after posting out of memory.
char* utf8Copy(const char16_t* text, std::size_t units, std::size_t* bytes)
{
    // Three bytes per unit cover the worst case: a lone unit or U+FFFD takes at most 3 bytes, and
    // a surrogate pair takes 4 for its two units. Five units, for example, reserve 16 bytes with
    // the terminator.
    char* out = static_cast<char*>(ramAlloc(units * 3 + 1));
    if (out == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    // The same substituting encoder as the string's narrow copy.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8WithSub(out, static_cast<int32_t>(units * 3 + 1), &n, reinterpret_cast<const UChar*>(text),
                       static_cast<int32_t>(units), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) {
        ramFree(out);
        voPostOutOfMemory();
        return nullptr;
    }
    // The terminator has room because n is at most units * 3; it is not counted in the reported
    // length.
    out[n] = 0;
    *bytes = static_cast<std::size_t>(n);
    return out;
}

// The class keeps the library's handles as void pointers; these three casts give back the types
// that the GSS-API calls take.
gss_name_t asName(void* p) { return static_cast<gss_name_t>(p); }
gss_ctx_id_t asContext(void* p) { return static_cast<gss_ctx_id_t>(p); }
gss_cred_id_t asCredential(void* p) { return static_cast<gss_cred_id_t>(p); }

// A library name that cannot be converted: 2737 with the converter's status.
void postNameConversion(UErrorCode status)
{
    VoError* e = voPostError(VO_MSG_CONV_FAILED)->setSqlState("HY000")->setSqlStateId(kStateGeneral);
    char text[48];
    std::snprintf(text, sizeof text, "Unable to open. Error: %d", static_cast<int>(status));
    e->appendText(text);
}

// A UTF-16 library name as the UTF-8 file name the loader takes. Null after
// posting.
char* libraryFileName(const char16_t* name)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* units = reinterpret_cast<const UChar*>(name);
    // A first pass without a buffer only measures, so the overflow status is its normal outcome.
    // Unlike utf8Copy this conversion is strict: an unpaired surrogate fails instead of being
    // replaced.
    u_strToUTF8(nullptr, 0, &length, units, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        postNameConversion(status);
        return nullptr;
    }
    auto* out = static_cast<char*>(ramAlloc(static_cast<std::size_t>(length) + 1));
    if (out == nullptr)
        return nullptr;
    // ICU functions do nothing when handed a failure status, so the overflow left by the measuring
    // pass must be cleared before the real conversion.
    status = U_ZERO_ERROR;
    u_strToUTF8(out, length + 1, nullptr, units, -1, &status);
    if (U_FAILURE(status)) {
        ramFree(out);
        postNameConversion(status);
        return nullptr;
    }
    return out;
}

// A narrow library name in the ANSI code page as UTF-16. Null after posting.
char16_t* libraryNameW(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(voAnsiConverterName(), &status);
    if (converter == nullptr || U_FAILURE(status)) {
        if (converter != nullptr)
            ucnv_close(converter);
        postNameConversion(status);
        return nullptr;
    }
    const int32_t bytes = static_cast<int32_t>(std::strlen(name));
    // Measures first, as libraryFileName does; the overflow status is cleared below so that the
    // second call really converts.
    int32_t units = ucnv_toUChars(converter, nullptr, 0, name, bytes, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
        status = U_ZERO_ERROR;
    char16_t* out = nullptr;
    if (U_SUCCESS(status)) {
        out = static_cast<char16_t*>(ramAlloc((static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
        if (out != nullptr)
            ucnv_toUChars(converter, reinterpret_cast<UChar*>(out), units + 1, name, bytes, &status);
    }
    // Closed before the status is looked at, so the success path and the failure path both give
    // the converter back.
    ucnv_close(converter);
    if (U_FAILURE(status)) {
        ramFree(out);
        postNameConversion(status);
        return nullptr;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// VoSecurityServices

int VoSecurityServices::setTarget(const char* servicePrincipalName)
{
    if (servicePrincipalName == nullptr) {
        voPostError(VO_MSG_NO_PRINCIPAL);
        return 1;
    }
    char16_t* wide = ramDupStrToWcsN(servicePrincipalName, std::strlen(servicePrincipalName));
    if (wide == nullptr)
        return 1;
    int rc = setTargetW(wide);
    // Freed whether or not the target was accepted, so an override of setTargetW must copy what it
    // wants to keep.
    ramFree(wide);
    return rc;
}

// ---------------------------------------------------------------------------
// VoGSServices

VoGSServices::~VoGSServices()
{
    // The handles are made only through the binding, so an unbound object has none to release. The
    // lock is taken once here because releaseContext and releaseName expect the caller to hold it.
    if (m_binding.bound()) {
        VoLockGuard hold(voGssApiLock());
        releaseContext();
        if (m_credential != nullptr) {
            OM_uint32 minor = 0;
            gss_cred_id_t credential = asCredential(m_credential);
            VO_GSS_CALL(m_binding, gss_release_cred)(&minor, &credential);
            m_credential = nullptr;
        }
        releaseName();
    }
    ramFree(m_library);
    ramFree(m_nameText);
}

VoStatus VoGSServices::setLibrary(const char* fileName)
{
    char* copy = nullptr;
    // The copy is made before the old name is freed, so running out of memory leaves the previous
    // library name in place.
    if (fileName != nullptr && (copy = ramDupStr(fileName)) == nullptr)
        return VO_FAIL;
    ramFree(m_library);
    m_library = copy;
    return VO_OK;
}

int VoGSServices::bind()
{
    // Once bound, the object stays with its library, which is why a later setLibrary has no effect
    // on the calls. This early return also lets setTargetW and nextToken both call bind freely.
    if (m_binding.bound())
        return 0;
    const char* file = library();
    // The registry refuses an empty or overlong name without a word; the
    // caller still learns which library could not be loaded.
    if (file[0] == 0 || m_binding.setLibraryName(file) != 0) {
        voPostError(VO_MSG_LIBRARY_NOT_LOADED)->addParam(file);
        return 1;
    }
    return m_binding.bindShared();
}

// Does nothing without a context, so it may be called repeatedly. Otherwise the binding must be
// bound, since the release goes through it. The cleared handle makes the next nextToken start a
// new exchange.
void VoGSServices::releaseContext()
{
    if (m_context == nullptr)
        return;
    OM_uint32 minor = 0;
    gss_ctx_id_t context = asContext(m_context);
    VO_GSS_CALL(m_binding, gss_delete_sec_context)(&minor, &context, GSS_C_NO_BUFFER);
    m_context = nullptr;
}

void VoGSServices::releaseName()
{
    if (m_name == nullptr)
        return;
    OM_uint32 minor = 0;
    gss_name_t name = asName(m_name);
    VO_GSS_CALL(m_binding, gss_release_name)(&minor, &name);
    m_name = nullptr;
}

int VoGSServices::importName(bool kerberosNameType)
{
    OM_uint32 major;
    OM_uint32 minor = 0;
    {
        VoLockGuard hold(voGssApiLock());
        // The old name goes first, and the new handle starts as GSS_C_NO_NAME. If the library
        // makes no name, m_name stays null and nextToken refuses to run.
        releaseName();
        gss_buffer_desc text = {m_nameLength, m_nameText};
        gss_name_t name = GSS_C_NO_NAME;
        major = VO_GSS_CALL(m_binding, gss_import_name)(&minor, &text,
                                                         kerberosNameType ? &kKerberosNameType : GSS_C_NO_OID,
                                                         &name);
        m_name = name;
    }
    // The status is turned into an error after the lock's scope has ended.
    return voGssStatusToError(major, minor);
}

int VoGSServices::setTargetW(const char16_t* servicePrincipalName)
{
    if (servicePrincipalName == nullptr) {
        voPostError(VO_MSG_NO_PRINCIPAL);
        return 1;
    }
    const std::size_t units = unitCount(servicePrincipalName);
    std::size_t bytes = 0;
    // Converted before anything is changed, so a failure here keeps the earlier name text, context
    // and imported name.
    char* copy = utf8Copy(servicePrincipalName, units, &bytes);
    if (copy == nullptr)
        return 1;
    ramFree(m_nameText);
    m_nameText = copy;
    m_nameLength = static_cast<uint32_t>(bytes);
    // Binding must come before the context release and the import, as both call through the bound
    // library.
    if (bind() != 0)
        return 1;
    // A context belongs to the target it was made for.
    {
        VoLockGuard hold(voGssApiLock());
        releaseContext();
    }
    // The Kerberos name type is tried first; nextToken falls back to the library's default type if
    // the mechanism rejects it.
    return importName(true);
}

int VoGSServices::nextToken(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t room, uint32_t* outputLength, int* continueNeeded)
{
    if (m_name == nullptr) {
        voPostError(VO_MSG_NO_PRINCIPAL);
        return 1;
    }
    if (bind() != 0)
        return 1;
    gss_buffer_desc in = GSS_C_EMPTY_BUFFER;
    if (input != nullptr && inputLength != 0) {
        in.length = inputLength;
        in.value = const_cast<uint8_t*>(input);
    }
    bool reimported = false;
    // Runs at most twice: the second pass happens only after the name was imported again, and
    // reimported prevents a third.
    for (;;) {
        OM_uint32 major;
        OM_uint32 minor = 0;
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        int rc = 0;
        {
            VoLockGuard hold(voGssApiLock());
            gss_ctx_id_t context = asContext(m_context);
            major = VO_GSS_CALL(m_binding, gss_init_sec_context)(
                &minor, asCredential(m_credential), &context, asName(m_name), GSS_C_NO_OID, m_requestFlags,
                0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, nullptr, nullptr);
            // Stored even when the call failed, so that a context the library did create is still
            // released later.
            m_context = context;
            if (out.length != 0 && (output == nullptr || out.length > room)) {
                // Only noted here, so that the library's buffer is released first and a GSS-API
                // error takes precedence. A 1500-byte token with room for 1024 copies nothing and
                // is posted below with both numbers.
                rc = 2;
            } else if (out.length != 0 && (major & 0xFFFF0000u) == 0) {
                // The upper 16 bits of the major status hold the errors; the lower ones are
                // supplementary, so a token that comes with "continue needed" is still copied.
                std::memcpy(output, out.value, out.length);
            }
            // gss_release_buffer resets the descriptor, so the length is saved and put back for
            // the checks and the result after the lock.
            const std::size_t length = out.length;
            if (out.value != nullptr) {
                OM_uint32 ignored = 0;
                VO_GSS_CALL(m_binding, gss_release_buffer)(&ignored, &out);
            }
            out.length = length;
        }
        // A library that does not know the Kerberos name type gets the name
        // once more in its own default form.
        if (!reimported && (major & 0x00FF0000u) == VO_GSS_ROUTINE_BAD_NAMETYPE) {
            reimported = true;
            // importName takes the GSS-API lock itself, and the block above has already let go of
            // it. The retry presents the same input token again.
            if (importName(false) != 0)
                return 1;
            continue;
        }
        if (voGssStatusToError(major, minor) != 0)
            return 1;
        if (rc == 2) {
            voPostError(VO_MSG_TOKEN_TOO_LARGE)
                ->addParamUnsigned(static_cast<uint32_t>(out.length))
                ->addParamUnsigned(room);
            return 1;
        }
        // The out arguments are written only on success. A length of 0 then means that this step
        // has no token to send.
        if (outputLength != nullptr)
            *outputLength = static_cast<uint32_t>(out.length);
        if (continueNeeded != nullptr)
            *continueNeeded = (major & VO_GSS_CONTINUE_NEEDED) != 0 ? 1 : 0;
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Providers this system does not offer

int VoUnavailableServices::postUnavailable() const
{
    voPostError(VO_MSG_SECURITY_UNAVAILABLE)->setSqlStateId(kStateNotImplemented)->addParam(m_provider);
    return 1;
}

int VoUnavailableServices::setTargetW(const char16_t* servicePrincipalName)
{
    if (servicePrincipalName == nullptr) {
        voPostError(VO_MSG_NO_PRINCIPAL);
        return 1;
    }
    return postUnavailable();
}

int VoUnavailableServices::nextToken(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*, int*)
{
    // The answer does not depend on a target, as setTargetW never accepts one.
    return postUnavailable();
}

// ---------------------------------------------------------------------------
// The factory

VoSecurityServices* voCreateSecurityServicesW(const char16_t* gssLibrary, int kind)
{
    // A library name overrides the kind, so kind 3 with a name still makes a VoGSServices. An
    // empty name is accepted here and fails only when the first target calls bind.
    if (gssLibrary != nullptr) {
        char* file = libraryFileName(gssLibrary);
        if (file == nullptr)
            return nullptr;
        auto* services = new VoGSServices();
        // setLibrary keeps its own copy, so the converted name is freed below on success and
        // failure alike.
        if (services != nullptr && services->setLibrary(file) != VO_OK) {
            delete services;
            services = nullptr;
        }
        ramFree(file);
        return services;
    }
    // Creating an LSA or Negotiate provider succeeds; the "not available" error comes with its
    // first target or token step.
    switch (kind) {
    case VO_SECURITY_LSA_KERBEROS:
        return new VoLSAServices();
    case VO_SECURITY_NEGOTIATE:
        return new VoNTLM();
    default:
        return new VoSSPIServices();
    }
}

VoSecurityServices* voCreateSecurityServices(const char* gssLibrary, int kind)
{
    // Null is passed on unconverted because it means "choose by kind", while any other name goes
    // from the ANSI code page through UTF-16 to the UTF-8 that the loader takes.
    if (gssLibrary == nullptr)
        return voCreateSecurityServicesW(nullptr, kind);
    char16_t* wide = libraryNameW(gssLibrary);
    if (wide == nullptr)
        return nullptr;
    VoSecurityServices* services = voCreateSecurityServicesW(wide, kind);
    ramFree(wide);
    return services;
}
