// Temporary odbcinst.ini/odbc.ini for tests that go through the unixODBC
// Driver Manager: registers driver modules and data sources, points
// ODBCSYSINI, ODBCINSTINI and ODBCINI at the files, and restores it all.
// The Driver Manager reads its configuration once per process, so a test
// program makes one fixture with every driver and data source it needs
// before its first Driver Manager call (see shared()).
#pragma once

#include <string>
#include <vector>

class OdbcIniFixture {
public:
    // Name under which the first driver is registered.
    static constexpr const char* kDriverName = "Wendrel ASE";

    // driverPath defaults to the build's libwdase.so.
    explicit OdbcIniFixture(std::string driverPath = defaultDriverPath());
    ~OdbcIniFixture();
    OdbcIniFixture(const OdbcIniFixture&) = delete;
    OdbcIniFixture& operator=(const OdbcIniFixture&) = delete;

    // Registers one more driver module under a name of its own, with extra
    // "Key = Value" lines in its section.
    void addDriver(const std::string& name, const std::string& path, const std::vector<std::string>& lines = {});
    // Adds a data source with extra "Key = Value" lines, for the given
    // driver name (the first driver by default).
    void addDataSource(const std::string& name, const std::vector<std::string>& lines = {},
                       const std::string& driverName = kDriverName);

    const std::string& directory() const { return m_dir; }
    // True when the files were written and the variables set.
    bool ready() const { return m_ready; }

    // The build directory (WDASE_BUILD_DIR, else the configured one).
    static std::string buildDir();
    static std::string defaultDriverPath();
    // The build's test module: the framework with the in-memory fake driver.
    static std::string fakeDriverPath();

private:
    void writeFiles();
    void setVariable(const char* name, const std::string& value);

    std::string m_dir;
    std::string m_drivers;
    std::string m_dataSources;
    bool m_ready = false;
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};
