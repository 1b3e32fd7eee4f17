// How often a text holds another, for tests that count what a log, a trace
// or a file holds.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// The occurrences of what in text, each counted from the end of the last
// (none for an empty what).
inline int countOf(const std::string& text, const std::string& what)
{
    if (what.empty())
        return 0;
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace testsupport
