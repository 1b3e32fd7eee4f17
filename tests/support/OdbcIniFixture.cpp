// Temporary Driver Manager configuration for tests.
#include "tests/support/OdbcIniFixture.h"

#include "tests/support/ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Builds a private Driver Manager configuration and points the process's environment at it for the
// fixture's lifetime. The driver and data source sections accumulate as text in memory, and each
// addition rewrites both ini files in full. The constructor needs its directory before it changes
// a variable; the destructor puts the variables back, then removes the files and the directory.
bool writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors in flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

std::string driverSection(const std::string& name, const std::string& path, const std::vector<std::string>& lines)
{
    std::string section = "[" + name + "]\nDescription = ODBC driver for Adaptive Server Enterprise\nDriver = " +
                          path + "\nSetup = " + path + "\n";
    for (const std::string& l : lines)
        section += l + "\n";
    return section + "\n";
}

} // namespace

std::string OdbcIniFixture::buildDir()
{
    const char* env = std::getenv("WDASE_BUILD_DIR");
    // An empty variable counts as unset.
    if (env != nullptr && env[0] != 0)
        return env;
#ifdef WDASE_BINARY_DIR
    return WDASE_BINARY_DIR;
#else
    return ".";
#endif
}

std::string OdbcIniFixture::defaultDriverPath()
{
    return buildDir() + "/libwdase.so";
}

std::string OdbcIniFixture::fakeDriverPath()
{
    return buildDir() + "/fakedrv/libwdase.so";
}

OdbcIniFixture::OdbcIniFixture(std::string driverPath) : m_drivers(driverSection(kDriverName, driverPath, {}))
{
    // A folder of its own inside the process's scratch directory, which goes
    // when the process ends: fixtures held in statics that are never
    // destroyed leave nothing behind.
    std::string pattern = testsupport::scratchDirectory("wdase-odbc") + "/ini-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. When it fails, m_dir stays empty, no variable is
    // changed and ready() stays false.
    if (mkdtemp(pattern.data()) == nullptr)
        return;
    m_dir = pattern;
    setVariable("ODBCSYSINI", m_dir);
    setVariable("ODBCINSTINI", "odbcinst.ini");
    setVariable("ODBCINI", m_dir + "/odbc.ini");
    writeFiles();
}

OdbcIniFixture::~OdbcIniFixture()
{
    // Newest first, so that a variable saved twice would end with its oldest value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->had)
            setenv(it->name.c_str(), it->value.c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
    if (!m_dir.empty()) {
        std::remove((m_dir + "/odbcinst.ini").c_str());
        std::remove((m_dir + "/odbc.ini").c_str());
        // rmdir removes only an empty directory, hence the files before it.
        rmdir(m_dir.c_str());
    }
}

void OdbcIniFixture::setVariable(const char* name, const std::string& value)
{
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer from getenv; the
    // flag tells an unset variable from an empty one.
    m_saved.push_back(Saved{name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
}

void OdbcIniFixture::addDriver(const std::string& name, const std::string& path,
                               const std::vector<std::string>& lines)
{
    m_drivers += driverSection(name, path, lines);
    writeFiles();
}

void OdbcIniFixture::addDataSource(const std::string& name, const std::vector<std::string>& lines,
                                   const std::string& driverName)
{
    m_dataSources += "[" + name + "]\nDriver = " + driverName + "\n";
    for (const std::string& l : lines)
        m_dataSources += l + "\n";
    m_dataSources += "\n";
    writeFiles();
}

void OdbcIniFixture::writeFiles()
{
    // The check of m_dir comes first, as an empty one would place the files in the root directory.
    m_ready = !m_dir.empty() && writeText(m_dir + "/odbcinst.ini", m_drivers) &&
              writeText(m_dir + "/odbc.ini", m_dataSources);
}
