// The translation library an application may name for a connection: loaded
// by file name, called to translate values in place in either direction.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

class BaseTranslator : public VoObject {
public:
    // The two entry points every translation library exports.
    using TranslateFn = int (*)(uint32_t option, int16_t sqlType, void* in, int32_t inLength,
                                void* out, int32_t outMax, int32_t* outLength,
                                unsigned char* message, int16_t messageMax, int16_t* messageLength);

    BaseTranslator() = default;
    ~BaseTranslator() override;
    BaseTranslator(const BaseTranslator&) = delete;
    BaseTranslator& operator=(const BaseTranslator&) = delete;

    // Unloads any library, then loads the named one; a library that cannot
    // be loaded or lacks an entry point posts error index 112. An empty or
    // null name only unloads.
    VoStatus loadTranslationLibrary(const char16_t* fileName);
    void unloadTranslationLibrary();

    // Translate the buffer in place; nothing without a library. A failure
    // the library reports (its result FALSE or a message) posts message 6024
    // with the message; a changed length posts 6025 (both error index 60).
    VoStatus dataSourceToDriver(int16_t sqlType, void* buffer, int32_t length);
    VoStatus driverToDataSource(int16_t sqlType, void* buffer, int32_t length);

    uint32_t option() const { return m_option; }
    void setOption(uint32_t option) { m_option = option; }
    bool loaded() const { return m_module != nullptr; }

private:
    VoStatus translate(TranslateFn entry, int16_t sqlType, void* buffer, int32_t length);

    void* m_module = nullptr;
    uint32_t m_option = 0;
    TranslateFn m_toDriver = nullptr;
    TranslateFn m_toDataSource = nullptr;
};
