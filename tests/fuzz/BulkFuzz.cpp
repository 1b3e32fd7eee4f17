// The bulk load's readers over any bytes: with a first byte 0 the rest is a
// configuration file, read and checked; otherwise the rest is a data file
// read field by field, in pieces, under a fixed configuration of a few
// columns of each kind, with a 1 KB block so values cross blocks. The first
// byte's other bits choose the configuration's code page.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ScratchDir.h"

#include "base/bulk/BulkFormats.h"
#include "base/bulk/BulkLoadFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A private folder of this process for the two files, made once and removed
// when the process ends (libFuzzer ends a timed run with exit()).
const std::string& folder()
{
    static const std::string dir = testsupport::scratchDirectory("wdase-bulkfuzz");
    return dir;
}

bool writeFile(const std::string& path, const uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

const char* const kCodePages[] = {"utf-8", "utf-16le", "utf-16be", "iso-8859-1"};

std::string configuration(uint8_t choice)
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"") + kCodePages[choice % 4] +
           "\">\r\n  <row>\r\n"
           "    <column datatype=\"INTEGER\">i</column>\r\n"
           "    <column datatype=\"VARCHAR\" length=\"10\">v</column>\r\n"
           "    <column datatype=\"LONGVARCHAR\">t</column>\r\n"
           "    <column datatype=\"VARBINARY\" length=\"4\">b</column>\r\n"
           "    <column datatype=\"CHAR\" length=\"4\" nullable=\"0\">c</column>\r\n"
           "    <column datatype=\"DECIMAL\" precision=\"9\" scale=\"2\">d</column>\r\n"
           "  </row>\r\n</table>\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    VoErrorListScope scope;
    if (data[0] == 0) {
        BulkConfiguration config;
        bulkReadConfigurationText(reinterpret_cast<const char*>(data + 1), size - 1, config);
        fuzzDrainErrors(scope.list());
        return 0;
    }
    const std::string dataPath = folder() + "/data.csv";
    const std::string configPath = folder() + "/data.xml";
    const std::string cfg = configuration(data[0]);
    if (!writeFile(dataPath, data + 1, size - 1) ||
        !writeFile(configPath, reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size()))
        return 0;
    const std::u16string d = widen(dataPath), c = widen(configPath);
    BulkLoadFile file;
    if (file.openForLoad(d.c_str(), c.c_str(), nullptr, nullptr, 1) == VO_OK) {
        // Each call delivers a piece or ends a row or the data. Side files
        // named by the data are opened as written and may be endless (a
        // device), so the walk stops after a bound rather than judging it.
        const std::size_t bound = 4 * size + 4096;
        std::size_t calls = 0;
        int more = 0;
        for (;;) {
            const uint8_t* value = nullptr;
            uint32_t length = 0;
            int isNull = 0;
            int32_t codePage = 0;
            if (file.readField(&value, &length, &more, &isNull, &codePage) != VO_OK)
                break;
            if (value == nullptr && isNull == 0 && file.atEnd)
                break;
            if (value != nullptr && length > 0) {
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < length; ++i)
                    sum = sum + value[i];
            }
            if (++calls > bound)
                break;
        }
        file.closeFiles();
    }
    fuzzDrainErrors(scope.list());
    return 0;
}
