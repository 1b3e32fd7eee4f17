// Profile files of our own: INI text of "[section]" lines and "key=value"
// lines, in the bytes of the ANSI code page, read and rewritten whole.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>

// Section and key names compare case-blind; blanks around names and values
// do not count, nor does one pair of like quotes (' or ") around a value.
// Lines that start with ';' or '#' are comments. Nothing is posted: a file
// that cannot be read reads as empty, a failed write returns 0.
class VoProfileFile : public VoObject {
public:
    // Files larger than this are not read.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    // 1 with the value when the key is in the section, else 0.
    static int read(const char* path, const char* section, const char* key, VoString& value);
    // The names of the sections, or of the keys of a section, each followed
    // by a zero byte. A missing section lists nothing.
    static VoStatus listSections(const char* path, VoString& names);
    static VoStatus listKeys(const char* path, const char* section, VoString& names);
    // Sets key=value in the section (the section is added when missing); a
    // null value deletes the key, a null key the whole section. The file is
    // replaced through a temporary file in its folder. Nonzero on success.
    static int write(const char* path, const char* section, const char* key, const char* value);
};
