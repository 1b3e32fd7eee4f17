// The interfaces file reader over any text: the first line names the server
// looked up, the rest is the file. Every address it answers is read whole.
#include "tests/fuzz/FuzzSupport.h"

#include "syb/conn/SybConnection.h"
#include "syb/conn/SybInterfaces.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* eol = static_cast<const char*>(std::memchr(text, '\n', size));
    std::size_t nameLength = eol != nullptr ? static_cast<std::size_t>(eol - text) : size;
    std::string server(text, nameLength);
    if (server.find('\0') != std::string::npos)
        return 0;
    std::size_t skip = eol != nullptr ? nameLength + 1 : nameLength;

    VoErrorListScope scope;
    VoArrayPVoid primary, failover;
    VoStatus st = sybParseInterfaces(text + skip, size - skip, server.c_str(), primary, failover);
    for (VoArrayPVoid* list : {&primary, &failover}) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            auto* a = static_cast<SybServerAddress*>(list->at(i));
            if (a == nullptr || ::strnlen(a->address, sizeof a->address) == sizeof a->address)
                fuzzFail("an address without its end");
        }
    }
    if (st != VO_OK && scope.list().count() == 0 && !scope.list().outOfMemoryPending())
        fuzzFail("a failure with no error posted");
    primary.freeAll();
    failover.freeAll();
    fuzzDrainErrors(scope.list());
    return 0;
}
