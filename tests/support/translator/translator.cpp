// A translation library for the tests. The translation option picks what it
// does: 0 translates (upper case to the driver, lower case back), 1 reports
// a message, 2 answers FALSE without a message, 3 changes the length.
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

// Both exported entry points end here: they pass their arguments through unchanged and differ only
// in toUpper, which is true towards the driver and false on the way back. The lengths are preset,
// so each option changes only what it needs to. No state is kept between calls; the option alone
// decides the outcome.
int translate(uint32_t option, void* in, int32_t inLength, void* out, int32_t outMax,
              int32_t* outLength, unsigned char* message, int16_t messageMax,
              int16_t* messageLength, bool toUpper)
{
    *outLength = inLength;
    *messageLength = 0;
    switch (option) {
    case 0: {
        const unsigned char* from = static_cast<const unsigned char*>(in);
        unsigned char* to = static_cast<unsigned char*>(out);
        // Stops at the shorter of the two lengths: 10 bytes into room for 4 write 4, while
        // *outLength still says 10.
        for (int32_t i = 0; i < inLength && i < outMax; ++i)
            to[i] = static_cast<unsigned char>(toUpper ? std::toupper(from[i]) : std::tolower(from[i]));
        return 1;
    }
    case 1: {
        // A non-zero *messageLength marks this outcome, since the return value is 1 as in a
        // translation.
        int n = std::snprintf(reinterpret_cast<char*>(message), static_cast<std::size_t>(messageMax),
                              "cannot translate %d bytes", static_cast<int>(inLength));
        *messageLength = static_cast<int16_t>(n);
        return 1;
    }
    case 2:
        return 0;
    // Any other option, 3 included, reports one byte less, 5 as 4, and writes nothing to out.
    default:
        *outLength = inLength - 1;
        return 1;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
SQLDataSourceToDriver(uint32_t option, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                      int32_t* outLength, unsigned char* message, int16_t messageMax, int16_t* messageLength)
{
    return translate(option, in, inLength, out, outMax, outLength, message, messageMax, messageLength, true);
}

extern "C" __attribute__((visibility("default"))) int
SQLDriverToDataSource(uint32_t option, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                      int32_t* outLength, unsigned char* message, int16_t messageMax, int16_t* messageLength)
{
    return translate(option, in, inLength, out, outMax, outLength, message, messageMax, messageLength, false);
}
