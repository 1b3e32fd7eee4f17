// Reading, listing and rewriting INI profile files line by line.
#include "vo/profile/VoProfileFile.h"

#include "vo/text/VoChar.h"
#include "vo/text/VoStr.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of the file: [begin, end) without its line end; next is where
// the following line starts.
struct Line {
    // OTHER covers blank lines and comments. It stays the kind unless nextLine finds a section or
    // key, so callers that look only for SECTION and ENTRY pass over such lines.
    enum Kind { OTHER, SECTION, ENTRY };
    Kind kind = OTHER;
    std::size_t begin = 0, end = 0, next = 0;
    // All offsets index the loaded text and copy nothing, so a Line is usable only while that text
    // stays unchanged.
    std::size_t nameBegin = 0, nameEnd = 0;     // section or key name
    std::size_t valueBegin = 0, valueEnd = 0;   // entry value
};

bool isBlank(char c)
{
    // Counting '\r' as a blank lets files with CRLF line ends parse without a special case: it is
    // trimmed off names and values.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void trim(const char* t, std::size_t& b, std::size_t& e)
{
    while (b < e && isBlank(t[b]))
        ++b;
    while (e > b && isBlank(t[e - 1]))
        --e;
}

// Cuts the line that starts at pos; false at the end of the text.
bool nextLine(const char* t, std::size_t n, std::size_t pos, Line& line)
{
    if (pos >= n)
        return false;
    line = Line{};
    line.begin = pos;
    std::size_t e = pos;
    while (e < n && t[e] != '\n')
        ++e;
    line.end = e;
    // Past the '\n', or n when the text ends without one. Either way next is greater than pos, so
    // the loops that step by line.next come to an end.
    line.next = e < n ? e + 1 : n;
    std::size_t b = pos;
    std::size_t end = e;
    trim(t, b, end);
    // A ';' or '#' marks a comment only as the first non-blank character; in "a=1 ;x" the value is
    // "1 ;x".
    if (b == end || t[b] == ';' || t[b] == '#')
        return true;
    if (t[b] == '[') {
        std::size_t close = b + 1;
        // Text after the first ']' is ignored, and a header without one takes the rest of the line
        // as its name: "[abc" names the section "abc".
        while (close < end && t[close] != ']')
            ++close;
        line.kind = Line::SECTION;
        line.nameBegin = b + 1;
        line.nameEnd = close;
        trim(t, line.nameBegin, line.nameEnd);
        return true;
    }
    std::size_t eq = b;
    // The first '=' separates, so "a=b=c" has the key "a" and the value "b=c". A line without '='
    // is an entry with the whole line as its name and an empty value.
    while (eq < end && t[eq] != '=')
        ++eq;
    line.kind = Line::ENTRY;
    line.nameBegin = b;
    line.nameEnd = eq;
    trim(t, line.nameBegin, line.nameEnd);
    line.valueBegin = eq < end ? eq + 1 : end;
    line.valueEnd = end;
    trim(t, line.valueBegin, line.valueEnd);
    return true;
}

bool nameIs(const char* t, std::size_t b, std::size_t e, const char* name)
{
    // A null name matches nothing, so a read with a null section or key finds no entry.
    return name != nullptr && strEqualNoCaseN(t + b, e - b, name, strLen(name)) != 0;
}

enum Load { LOADED, MISSING, FAILED };

// The whole file; empty when it is missing or cannot be read.
Load loadFile(const char* path, VoString& text)
{
    text.setLength(0);
    if (path == nullptr || path[0] == 0)
        return FAILED;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // The two failures are kept apart for write: a missing file may be created, while one that
    // exists but cannot be opened must not be replaced.
    if (fd < 0)
        return errno == ENOENT ? MISSING : FAILED;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) <= VoProfileFile::kMaxFileBytes &&
              text.ensureCapacity(static_cast<std::size_t>(st.st_size)) == VO_OK;
    std::size_t have = 0;
    while (ok) {
        std::size_t room = text.capacity() - 1 - have;
        if (room == 0) {
            // A full buffer does not prove the end of the file; only a read of 0 bytes does. The
            // file may also have grown since fstat, so the size limit is tested again before
            // growing.
            if (have >= VoProfileFile::kMaxFileBytes || text.ensureCapacity(have + 4096) != VO_OK) {
                ok = false;
                break;
            }
            continue;
        }
        ssize_t got = ::read(fd, text.buffer() + have, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // After a failed read the part already loaded is dropped, so callers that ignore the result
    // see an empty text, not half a file.
    text.setLength(ok ? static_cast<uint32_t>(have) : 0);
    return ok ? LOADED : FAILED;
}

bool writeAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        // A write may take fewer bytes than asked, so the loop goes on with the rest.
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Replaces the file by the text through a temporary file beside it (a
// symbolic link is followed, so the link stays).
bool saveFile(const char* path, const VoString& text)
{
    char target[PATH_MAX];
    const char* real = ::realpath(path, target) != nullptr ? target : path;
    VoString temp;
    // The temporary file has to be in the target's own folder, because rename cannot move a file
    // between file systems.
    if (temp.assign(real, strLen(real)) != VO_OK || temp.append(".XXXXXX", 7) != VO_OK)
        return false;
    // mkstemp replaces the X's in place, so from here on temp holds the name actually created,
    // which rename and unlink use below.
    int fd = ::mkstemp(const_cast<char*>(temp.terminated()));
    if (fd < 0)
        return false;
    struct stat st {};
    // mkstemp creates the file readable and writable by its owner alone; an existing file's
    // permission bits are carried over, while a new profile keeps the narrow ones.
    if (::stat(real, &st) == 0)
        (void)::fchmod(fd, st.st_mode & 07777);
    bool ok = writeAll(fd, text.text(), text.length());
    // close stands first so that it runs even after a failed write; its own result counts too,
    // since some write errors are reported only there.
    ok = ::close(fd) == 0 && ok;
    // The rename swaps the file in one step: a reader opening the path gets the old text or the
    // new one, never a partly written file.
    if (ok && ::rename(temp.text(), real) == 0)
        return true;
    ::unlink(temp.text());
    return false;
}

bool appendLine(VoString& out, const char* a, std::size_t an, const char* b, std::size_t bn,
                const char* c, std::size_t cn)
{
    return out.append(a, an) == VO_OK && out.append(b, bn) == VO_OK && out.append(c, cn) == VO_OK &&
           out.append('\n') == VO_OK;
}

// The rewritten text of a write: see VoProfileFile::write.
bool rewrite(const VoString& in, const char* section, const char* key, const char* value, VoString& out)
{
    const char* t = in.text();
    std::size_t n = in.length();
    // A deletion starts with keyDone set, which turns off both the insertion of an entry and the
    // adding of a missing section.
    bool inTarget = false, sectionSeen = false, keyDone = key == nullptr || value == nullptr;
    std::size_t insertAt = 0;   // in out: after the target section's last entry or header
    auto insertEntry = [&]() {
        // The text after insertAt is copied out before out is cut, then put back behind the new
        // entry. Setting y=2 in "[A]", "x=1", blank line, "[B]" thus places it right after "x=1",
        // and the blank line stays before "[B]".
        VoString tail;
        if (tail.append(out.text() + insertAt, out.length() - insertAt) != VO_OK)
            return false;
        out.setLength(static_cast<uint32_t>(insertAt));
        if (!appendLine(out, key, strLen(key), "=", 1, value, strLen(value)))
            return false;
        keyDone = true;
        return out.append(tail.text(), tail.length()) == VO_OK;
    };
    Line line;
    for (std::size_t pos = 0; nextLine(t, n, pos, line); pos = line.next) {
        if (line.kind == Line::SECTION) {
            // The target section ends here without the key, so the entry is added before this
            // header is copied.
            if (inTarget && !keyDone && !insertEntry())
                return false;
            inTarget = nameIs(t, line.nameBegin, line.nameEnd, section);
            sectionSeen = sectionSeen || inTarget;
            if (inTarget && key == nullptr)
                continue;   // the section goes, with every line up to the next one
        } else if (inTarget && key == nullptr) {
            continue;
        } else if (inTarget && line.kind == Line::ENTRY && nameIs(t, line.nameBegin, line.nameEnd, key)) {
            // With "k=1" and "k=2" in the section, writing 3 turns the first into "k=3" and drops
            // the second. This also holds across a repeated section of the same name, as keyDone
            // is not reset.
            if (value == nullptr || keyDone)
                continue;   // deleted, or a later duplicate of the key replaced
            if (!appendLine(out, key, strLen(key), "=", 1, value, strLen(value)))
                return false;
            keyDone = true;
            insertAt = out.length();
            continue;
        }
        // Untouched lines are copied byte for byte with their line ends, so comments, spacing and
        // quotes survive a rewrite.
        if (out.append(t + line.begin, line.next - line.begin) != VO_OK)
            return false;
        if (line.next == n && line.end == n && out.append('\n') != VO_OK)
            return false;   // the last line had no line end
        // Blank lines and comments do not move the insertion point, so those trailing a section
        // stay behind a new entry.
        if (inTarget && line.kind != Line::OTHER)
            insertAt = out.length();
    }
    // The target was the last section, so no following header triggered the insertion.
    if (inTarget && !keyDone && !insertEntry())
        return false;
    // The copied text ends in a line end by now, so the extra '\n' leaves one blank line before
    // the new section; an empty file gets none.
    if (!sectionSeen && !keyDone) {
        if (out.length() > 0 && out.append('\n') != VO_OK)
            return false;
        if (!appendLine(out, "[", 1, section, strLen(section), "]", 1) ||
            !appendLine(out, key, strLen(key), "=", 1, value, strLen(value)))
            return false;
    }
    return true;
}

} // namespace

int VoProfileFile::read(const char* path, const char* section, const char* key, VoString& value)
{
    VoString text;
    if (loadFile(path, text) != LOADED)
        return 0;
    const char* t = text.text();
    bool inTarget = false;
    Line line;
    for (std::size_t pos = 0; nextLine(t, text.length(), pos, line); pos = line.next) {
        if (line.kind == Line::SECTION) {
            // The search goes on through later sections of the same name; the first matching key
            // in file order wins.
            inTarget = nameIs(t, line.nameBegin, line.nameEnd, section);
            continue;
        }
        if (!inTarget || line.kind != Line::ENTRY || !nameIs(t, line.nameBegin, line.nameEnd, key))
            continue;
        std::size_t b = line.valueBegin, e = line.valueEnd;
        // The length test keeps a lone quote from counting as both ends of a pair. Only the outer
        // pair goes: "'a'" in double quotes gives 'a' with its single quotes.
        if (e - b >= 2 && (t[b] == '"' || t[b] == '\'') && t[e - 1] == t[b]) {
            ++b;
            --e;
        }
        value.setLength(0);
        if (value.append(t + b, e - b) != VO_OK)
            return 0;
        value.terminated();
        return 1;
    }
    return 0;
}

VoStatus VoProfileFile::listSections(const char* path, VoString& names)
{
    names.setLength(0);
    VoString text;
    // The result can be ignored: any failure leaves the text empty, which gives an empty list and
    // VO_OK.
    loadFile(path, text);
    const char* t = text.text();
    Line line;
    for (std::size_t pos = 0; nextLine(t, text.length(), pos, line); pos = line.next) {
        if (line.kind != Line::SECTION)
            continue;
        // Sections "A" and "B" give the four bytes A, 0, B, 0; the closing second zero of a list
        // is not added here. A name that occurs twice is listed twice.
        if (names.append(t + line.nameBegin, line.nameEnd - line.nameBegin) != VO_OK ||
            names.append('\0') != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

VoStatus VoProfileFile::listKeys(const char* path, const char* section, VoString& names)
{
    names.setLength(0);
    VoString text;
    loadFile(path, text);
    const char* t = text.text();
    bool inTarget = false;
    Line line;
    for (std::size_t pos = 0; nextLine(t, text.length(), pos, line); pos = line.next) {
        if (line.kind == Line::SECTION) {
            // Assigned at each header, so a different section ends the listing and a repeated one
            // resumes it.
            inTarget = nameIs(t, line.nameBegin, line.nameEnd, section);
        } else if (inTarget && line.kind == Line::ENTRY) {
            if (names.append(t + line.nameBegin, line.nameEnd - line.nameBegin) != VO_OK ||
                names.append('\0') != VO_OK)
                return VO_FAIL;
        }
    }
    return VO_OK;
}

namespace {

// Holds an exclusive lock on the folder of a profile file for one whole
// update (load, rewrite, rename), so that two writers, in this process or
// another, never lose each other's change. A folder that cannot be opened
// leaves the update unlocked.
class FolderLock {
public:
    // The folder is locked, not the file, because saveFile's rename puts a new file under the
    // name: a lock on the old one would not hold off a writer that opens the new one. Links are
    // resolved first so that writers coming through different links meet at the same folder.
    explicit FolderLock(const char* path)
    {
        char target[PATH_MAX];
        const char* real = ::realpath(path, target) != nullptr ? target : path;
        const char* slash = std::strrchr(real, '/');
        // For a file directly under the root the slash itself is kept ("/x.ini" gives "/"); a bare
        // name gives the current folder.
        std::string folder = slash == nullptr ? std::string(".") : std::string(real, slash == real ? 1 : slash - real);
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        // Closing the descriptor also releases the lock, as it is the only one for this open.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace

int VoProfileFile::write(const char* path, const char* section, const char* key, const char* value)
{
    if (path == nullptr || path[0] == 0 || section == nullptr)
        return 0;
    // Taken before the load and held until return: a lock taken only around the save would let two
    // writers start from the same old text.
    FolderLock lock(path);
    VoString in;
    Load load = loadFile(path, in);
    if (load == FAILED)
        return 0;   // never replace a file that could not be read
    if (load == MISSING && (key == nullptr || value == nullptr))
        return 1;   // nothing to delete
    VoString out;
    if (!rewrite(in, section, key, value, out))
        return 0;
    return saveFile(path, out) ? 1 : 0;
}
