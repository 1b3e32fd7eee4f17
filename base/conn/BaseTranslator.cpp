// Loading and calling the translation library.
#include "base/conn/BaseTranslator.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <dlfcn.h>

namespace {

// Error indexes and message numbers used below. The index-112 error is posted with message number
// 0, so its text comes from the index itself.
constexpr uint16_t kIndexGeneral = 60;
constexpr uint16_t kIndexNoTranslator = 112;
constexpr uint16_t kMsgTranslatorFailed = 6024;
constexpr uint16_t kMsgLengthChanged = 6025;
constexpr int16_t kMessageBuffer = 512;

// An error by error index with a message number (0: the index's own text).
VoError* postIndexed(uint16_t errorIndex, uint16_t message)
{
    // Returns an object even without a current list, because translate chains calls onto the
    // result without testing it.
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return voFallbackError();
    char16_t text[VO_MESSAGE_MAX];
    // Without a message number the text is found from the index: index 112 loads message 112 + 149
    // = 261.
    voLoadMessageW(message != 0 ? message : errorIndex + 149u, text, VO_MESSAGE_MAX);
    return voAddError(list->newErrorW(message, text, 0, errorIndex, 0));
}

} // namespace

BaseTranslator::~BaseTranslator()
{
    unloadTranslationLibrary();
}

void BaseTranslator::unloadTranslationLibrary()
{
    // The entry points lie inside the module, so they are cleared with it; a second call then does
    // nothing.
    if (m_module != nullptr)
        dlclose(m_module);
    m_module = nullptr;
    m_toDriver = nullptr;
    m_toDataSource = nullptr;
}

VoStatus BaseTranslator::loadTranslationLibrary(const char16_t* fileName)
{
    unloadTranslationLibrary();
    if (fileName == nullptr || fileName[0] == 0)
        return VO_OK;
    char name[BOS_MAX_NAME];
    {
        // A name the system cannot take is a library that cannot be loaded.
        VoErrorListScope quiet;
        if (bosToSystemName(fileName, name, sizeof(name)) != VO_OK)
            name[0] = 0;
    }
    // RTLD_NOW resolves every symbol here, so a library with missing dependencies fails at load
    // and not during a later translation.
    if (name[0] != 0)
        m_module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (m_module != nullptr) {
        m_toDriver = reinterpret_cast<TranslateFn>(dlsym(m_module, "SQLDataSourceToDriver"));
        m_toDataSource = reinterpret_cast<TranslateFn>(dlsym(m_module, "SQLDriverToDataSource"));
    }
    // A failed dlopen ends up here too, since the unload above left both pointers null.
    if (m_toDriver == nullptr || m_toDataSource == nullptr) {
        unloadTranslationLibrary();
        postIndexed(kIndexNoTranslator, 0);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseTranslator::translate(TranslateFn entry, int16_t sqlType, void* buffer, int32_t length)
{
    if (entry == nullptr)
        return VO_OK;
    unsigned char message[kMessageBuffer] = {};
    int16_t messageLength = 0;
    // Preset to the input length, so a library that does not set it counts as having kept the
    // length.
    int32_t outLength = length;
    int ok = entry(m_option, sqlType, buffer, length, buffer, length, &outLength, message,
                   kMessageBuffer, &messageLength);
    if (ok == 0 || messageLength != 0) {
        // A library that answers FALSE has not translated the value, with or
        // without saying why.
        int16_t n = messageLength < 0 ? 0 : messageLength >= kMessageBuffer ? kMessageBuffer - 1 : messageLength;
        // The reported length is clamped to the buffer first: 600 becomes 511, a negative one 0,
        // so the terminator stays inside.
        message[n] = 0;
        postIndexed(kIndexGeneral, kMsgTranslatorFailed)
            ->setEncoding(VO_ENC_ANSI)
            ->addParam(reinterpret_cast<const char*>(message));
        return VO_FAIL;
    }
    // Values are translated in place and the caller gets no new length back, so a different length
    // is a failure.
    if (outLength != length) {
        postIndexed(kIndexGeneral, kMsgLengthChanged);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseTranslator::dataSourceToDriver(int16_t sqlType, void* buffer, int32_t length)
{
    return translate(m_toDriver, sqlType, buffer, length);
}

VoStatus BaseTranslator::driverToDataSource(int16_t sqlType, void* buffer, int32_t length)
{
    return translate(m_toDataSource, sqlType, buffer, length);
}
