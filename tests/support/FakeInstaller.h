// The stand-in installer library (tests/support/installer), loaded under
// the installer's soname before the code under test binds its calls, and
// its own entries for the tests.
#pragma once

#include <dlfcn.h>

namespace testsupport {

inline void* fakeInstaller()
{
    static void* lib = dlopen(WDASE_BINARY_DIR "/tests/support/installer/libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL);
    return lib;
}

template <typename F>
F fakeInstallerCall(const char* name)
{
    return reinterpret_cast<F>(dlsym(fakeInstaller(), name));
}

} // namespace testsupport
