// The entry-name table of a GSS-API library, as data, and the mapping of its
// status codes onto messages.
#include "vo/net/VoGssApi.h"

#include "vo/VoError.h"

namespace {

#define VO_GSS_NAME_ROW(name) {#name, VO_GSS_##name},
const VoEntryName kGssNames[] = {VO_GSS_ENTRIES(VO_GSS_NAME_ROW)};
#undef VO_GSS_NAME_ROW

const VoEntryTable kGssTable = {kGssNames, VO_GSS_ENTRY_COUNT};

static_assert(sizeof kGssNames / sizeof kGssNames[0] == VO_GSS_ENTRY_COUNT);

// Calling errors (bits 24-31 of a major status) with messages of their own.
constexpr uint16_t kCallingMessages[] = {
    0,
    VO_MSG_GSS_CALL_INACCESSIBLE_READ,
    VO_MSG_GSS_CALL_INACCESSIBLE_WRITE,
    VO_MSG_GSS_CALL_BAD_STRUCTURE,
};
constexpr uint32_t kCallingKnown = sizeof kCallingMessages / sizeof kCallingMessages[0];
// Routine errors (bits 16-23) 1 to this number have messages of their own.
constexpr uint32_t kRoutineKnown = 18;

// The minor status as a Kerberos error: the text the resource library holds
// for it, or a plain number when it is no Kerberos error or has no text.
void postMinor(uint32_t minor)
{
    const auto code = static_cast<int32_t>(minor);
    const int64_t offset = static_cast<int64_t>(code) - VO_KERBEROS_ERROR_BASE;
    if (offset >= 1 && offset <= VO_KERBEROS_ERROR_LAST) {
        char16_t text[VO_MESSAGE_MAX];
        voLoadMessageW(VO_MSG_KERBEROS_TEXT_BASE + static_cast<uint32_t>(offset), text, VO_MESSAGE_MAX);
        if (text[0] != 0 && !(text[0] >= u'0' && text[0] <= u'9')) {
            voPostError(VO_MSG_GSS_KERBEROS)->addParamW(text);
            return;
        }
    }
    voPostError(VO_MSG_GSS_MINOR)->addParamSigned(code);
}

} // namespace

const VoEntryTable& voGssEntryTable()
{
    return kGssTable;
}

int voGssStatusToError(uint32_t major, uint32_t minor)
{
    if (major == 0)
        return 0;
    const uint32_t calling = (major >> 24) & 0xFFu;
    const uint32_t routine = (major >> 16) & 0xFFu;
    if (calling != 0) {
        if (calling < kCallingKnown)
            voPostError(kCallingMessages[calling]);
        else
            voPostError(VO_MSG_GSS_CALLING_OTHER)->addParamSigned(static_cast<int32_t>(calling));
    }
    if (routine != 0) {
        if (routine > kRoutineKnown) {
            voPostError(VO_MSG_GSS_ROUTINE_OTHER)
                ->addParamSigned(static_cast<int32_t>(routine))
                ->addParamSigned(static_cast<int32_t>(minor));
            return 1;
        }
        voPostError(static_cast<uint16_t>(VO_MSG_GSS_ROUTINE_BASE + routine));
    }
    // Supplementary bits alone report progress, not failure, whatever the
    // mechanism left in the minor status.
    if (calling == 0 && routine == 0)
        return 0;
    if (minor != 0)
        postMinor(minor);
    return 1;
}
