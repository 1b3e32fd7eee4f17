// Reading a test server's command log (--log): the whole file, the commands
// of the session that logged in with a given application name, and the
// commands of every session that start with a given word.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines after "SPID " of the sessions whose LOGIN line names the
// application, one command a line.
inline std::string sessionCommands(const std::string& logPath, const std::string& app)
{
    std::istringstream in(readWholeFile(logPath));
    std::string line, spid, out;
    while (std::getline(in, line)) {
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string id = line.substr(0, blank), rest = line.substr(blank + 1);
        if (rest.rfind("LOGIN ", 0) == 0) {
            spid = rest.find("app=" + app + " ") != std::string::npos ? id : (id == spid ? "" : spid);
            continue;
        }
        if (!spid.empty() && id == spid)
            out += rest + "\n";
    }
    return out;
}

// The commands of every session that start with prefix, each without its
// session id, in the order logged.
inline std::vector<std::string> loggedCommands(const std::string& logPath, const std::string& prefix)
{
    std::istringstream in(readWholeFile(logPath));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(blank + 1));
    }
    return lines;
}

// The same commands, one an element.
inline std::vector<std::string> sessionCommandLines(const std::string& logPath, const std::string& app)
{
    std::istringstream in(sessionCommands(logPath, app));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
