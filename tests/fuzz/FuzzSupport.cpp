// The fuzz targets' set-up: the resource library found beside the program,
// loaded once before the first input.
#include "tests/fuzz/FuzzSupport.h"

#include "vo/VoResourceModule.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Points the resource loader at the library in the program's own folder, and gives the targets one
// way to flush posted errors and one to stop on a broken property.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<std::size_t>(n));
        // The + 1 keeps the slash: /t/bin/fuzz becomes /t/bin/libwdase.so.
        path = path.substr(0, path.rfind('/') + 1) + "libwdase.so";
        voSetResourceDriverPath(path.c_str());
        if (voTaskAcquire() != VO_OK)
            std::fprintf(stderr, "no resource library beside %s\n", self);
    }
    return 0;
}

void fuzzDrainErrors(VoErrorList& list)
{
    for (uint32_t i = 0; i < list.count(); ++i) {
        VoError* e = list.element(i);
        if (e != nullptr)
            (void)e->getTextW();
    }
    // A target may drain one list twice; clearing limits the second pass to newer errors.
    list.clear();
}

void fuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}
