// File layer over the POSIX file calls: handles are descriptors plus 1, all
// offsets 64-bit inside, names of the W forms passed to the system in the
// ANSI code page.
#include "vo/file/VoFile.h"
#include "vo/os/VoProcess.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <glob.h>
#include <mutex>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>

namespace {

// Runtime error numbers and the messages they post.
struct FileErrorRow {
    // The errno value to match; a number absent from the table below ends up as message 30041 with
    // the errno as its parameter.
    int error;
    uint16_t message;
    // Set when the message has a place for the file name; the posting functions ignore the name
    // they are given when this is false.
    bool takesName;
};
// Searched from the top by findFileError. A new errno needs just a row here, since both
// bosPostFileErrorA and bosPostFileErrorW work from this table.
constexpr FileErrorRow kFileErrors[] = {
    {ENOENT, 1509, true},
    {EBADF, 1507, false},
    {ENOMEM, 1503, false},
    {EACCES, 1508, true},
    {EMFILE, 30045, false},
    {ENAMETOOLONG, 1512, false},
};
constexpr uint16_t kMsgOtherError = 30041;
constexpr uint16_t kMsgCreateFailed = 1501;
constexpr uint16_t kMsgDeleteFailed = 1502;
constexpr uint16_t kMsgNothingWritten = 1506;
constexpr uint16_t kMsgOpenFailed = 30040;
constexpr uint16_t kMsgRenameFailed = 30042;

// Upper limit in bytes for one write call; bosWriteFile splits longer buffers, so 100000 bytes go
// out as 65534 and then 34466.
constexpr uint32_t kWriteChunk = 65534;
// Bytes of stack space bosWriteTextW converts into before it resorts to the heap.
constexpr std::size_t kTextBuffer = 1536;

// Returns null for an errno that has no row, and the callers must then post the general message
// themselves.
const FileErrorRow* findFileError(int error)
{
    for (const FileErrorRow& row : kFileErrors)
        if (row.error == error)
            return &row;
    return nullptr;
}

// Descriptor 0 is a valid file, so the shift by one leaves handle 0 free to mean "no file". Handle
// 0 would give -1 here, which is why the callers test for it first.
int fdOf(uint32_t handle)
{
    return static_cast<int>(handle) - 1;
}

// Both halves must hold the marker; one half alone is an ordinary part of an offset.
bool isCurrent(uint32_t low, uint32_t high)
{
    return low == BOS_CURRENT && high == BOS_CURRENT;
}

// Widens the high half before shifting, as a 32-bit shift by 32 would be undefined. High 1 and low
// 0 give 4294967296; the halves 0xFFFFFFFF and 0xFFFFFFF6 give -10, which bosSeekFile can use to
// move backwards.
int64_t joinOffset(uint32_t low, uint32_t high)
{
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// The encoding is set before the parameter is added because the name is in system bytes, not
// UTF-16. A null name is posted as an empty text.
VoError* postNamed(uint16_t message, const char* name)
{
    return voPostError(message)->setEncoding(VO_ENC_ANSI)->addParam(name != nullptr ? name : "");
}

// ---------------------------------------------------------------------------
// Names of the W forms: UTF-16 to the system's bytes and back.

VoStatus toSystemName(const char16_t* name, char* out, std::size_t capacity)
{
    if (name == nullptr)
        name = u"";
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (voAnsiIsUtf8()) {
        u_strToUTF8(out, static_cast<int32_t>(capacity), &length,
                    reinterpret_cast<const UChar*>(name), -1, &status);
    } else {
        UConverter* conv = ucnv_open(voAnsiConverterName(), &status);
        // The default ICU callback would replace a character the code page lacks, and the name
        // could then denote a different file. Stopping turns such a name into an error instead.
        if (U_SUCCESS(status))
            ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        // ICU calls do nothing once the status holds a failure, but the explicit tests also keep
        // length at 0 when the converter could not be opened.
        if (U_SUCCESS(status))
            length = ucnv_fromUChars(conv, out, static_cast<int32_t>(capacity),
                                     reinterpret_cast<const UChar*>(name), -1, &status);
        if (conv != nullptr)
            ucnv_close(conv);
    }
    // ICU reports a name that exactly fills the buffer as a warning, not a failure, with no
    // terminating zero written. That case counts as too long too, so length stays below capacity
    // and the zero written at the end fits.
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
        (U_SUCCESS(status) && static_cast<std::size_t>(length) >= capacity)) {
        bosPostFileErrorW(ENAMETOOLONG, name);
        return VO_FAIL;
    }
    if (U_FAILURE(status)) {
        // EILSEQ has no row in the error table, so an unconvertible name is posted as 30041 with
        // the errno number and without the name.
        bosPostFileErrorW(EILSEQ, name);
        return VO_FAIL;
    }
    out[length] = 0;
    return VO_OK;
}

// System bytes into UTF-16 (unreadable bytes substituted); VO_FAIL, with
// 1512 posted, when the buffer is too small.
VoStatus fromSystemName(const char* name, char16_t* out, std::size_t capacity)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (voAnsiIsUtf8()) {
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out), static_cast<int32_t>(capacity),
                             &length, name, -1, 0xFFFD, nullptr, &status);
    } else {
        UConverter* conv = ucnv_open(voAnsiConverterName(), &status);
        if (U_SUCCESS(status))
            length = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out),
                                   static_cast<int32_t>(capacity), name, -1, &status);
        if (conv != nullptr)
            ucnv_close(conv);
    }
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
        static_cast<std::size_t>(length) >= capacity) {
        // An overflow, or a result without room for its zero, is posted as ENAMETOOLONG (1512);
        // other ICU failures, such as a converter that does not open, become EILSEQ and so 30041.
        bosPostFileErrorA(U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR ? EILSEQ
                                                                                : ENAMETOOLONG,
                          name);
        // Leaves an empty text rather than a partly converted one, which bosGetCurrentDirW relies
        // on when it returns 0.
        if (capacity > 0)
            out[0] = 0;
        return VO_FAIL;
    }
    out[length] = 0;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Files deleted when their handle is closed: descriptor and name.

struct DeleteOnClose {
    // The key of the entry. Descriptor numbers are reused by the system, so an entry must leave
    // the list before its descriptor is closed.
    int fd;
    // Absolute name on the ram heap, owned by the list until takeDeleteOnClose hands it to
    // bosCloseFile, which frees it.
    char* name;
};
// Guards the list pointer, its count and its capacity together; adding and taking entries both
// hold it throughout.
std::mutex g_deleteLock;
// Exists for the call its initializer makes at start-up; the value itself is not read.
[[maybe_unused]] const bool g_deleteLockRenewed = voRenewInChild(g_deleteLock);
DeleteOnClose* g_deleteList = nullptr;
std::size_t g_deleteCount = 0;
std::size_t g_deleteCapacity = 0;

// Registers an open file so that bosCloseFile removes its name. When the name cannot be made
// absolute or stored, it is unlinked at once, so the file still goes away, merely earlier.
void rememberDeleteOnClose(int fd, const char* name)
{
    // Kept absolute (and unfolded): the current directory may change before
    // the close.
    char absolute[BOS_MAX_NAME];
    if (name[0] != '/') {
        std::size_t length = std::strlen(name);
        // The sum covers the folder, one separator and the name; using >= keeps one more byte for
        // the terminating zero.
        if (getcwd(absolute, sizeof(absolute)) == nullptr ||
            std::strlen(absolute) + 1 + length >= sizeof(absolute)) {
            unlink(name);
            return;
        }
        std::size_t at = std::strlen(absolute);
        absolute[at++] = '/';
        std::memcpy(absolute + at, name, length + 1);
        name = absolute;
    }
    // The copy is made before the lock is taken, so the list is held only while it is being
    // changed.
    char* copy = ramDupStr(name);
    std::lock_guard<std::mutex> hold(g_deleteLock);
    if (copy != nullptr && g_deleteCount == g_deleteCapacity) {
        // Capacity runs 8, 16, 32 and so on. It is updated only after the reallocation succeeds,
        // so a failure leaves the existing entries and their count valid.
        std::size_t grown = g_deleteCapacity == 0 ? 8 : g_deleteCapacity * 2;
        if (ramRealloc(&g_deleteList, grown * sizeof(DeleteOnClose)) == VO_OK) {
            g_deleteCapacity = grown;
        } else {
            ramFree(copy);
            copy = nullptr;
        }
    }
    if (copy == nullptr) {
        // Without room to remember it the name goes now; the open
        // descriptor keeps the file's data until it is closed.
        unlink(name);
        return;
    }
    g_deleteList[g_deleteCount++] = DeleteOnClose{fd, copy};
}

// Takes the name remembered for a descriptor (null when none). Taken before
// the descriptor is closed, so that a file opened meanwhile under the same
// number keeps its own entry.
char* takeDeleteOnClose(int fd)
{
    std::lock_guard<std::mutex> hold(g_deleteLock);
    for (std::size_t i = 0; i < g_deleteCount; ++i) {
        if (g_deleteList[i].fd == fd) {
            char* name = g_deleteList[i].name;
            // The last entry fills the gap, so removal needs no shifting and the list keeps no
            // order. For the last entry itself this is a harmless self-assignment.
            g_deleteList[i] = g_deleteList[--g_deleteCount];
            return name;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening.

int openRetrying(const char* name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new empty file named "vo" plus a unique part in $TMPDIR (or /tmp),
// private to the user; the absolute name goes into the buffer of
// BOS_MAX_PATH characters. The descriptor mkostemp opened is handed out in
// *descriptor (never reopened by name: another user could swap in a link
// meanwhile), or closed when descriptor is null.
VoStatus makeTempName(char* name, int* descriptor = nullptr)
{
    if (descriptor != nullptr)
        *descriptor = -1;
    // secure_getenv returns null in a process running with raised privileges, such as a setuid
    // program, which then uses /tmp whatever the variable says.
    const char* dir = secure_getenv("TMPDIR");
    if (dir == nullptr || *dir == 0)
        dir = "/tmp";
    std::size_t dirLength = std::strlen(dir);
    // Drops trailing slashes so the pattern's own slash is the only separator: "/var/tmp//"
    // becomes "/var/tmp". A lone "/" is kept.
    while (dirLength > 1 && dir[dirLength - 1] == '/')
        --dirLength;
    static const char kPattern[] = "/voXXXXXX";
    // Gives the callers a valid empty name to put in their error when the folder is too long and
    // the function leaves here.
    name[0] = 0;
    // sizeof counts the terminating zero, so the pattern takes 10 bytes; with "/tmp" the whole
    // name needs 14.
    if (dirLength + sizeof(kPattern) > BOS_MAX_PATH)
        return VO_FAIL;
    char work[BOS_MAX_PATH];
    std::memcpy(work, dir, dirLength);
    std::memcpy(work + dirLength, kPattern, sizeof(kPattern));
    // mkostemp replaces the six X characters in work with the unique part and creates the file
    // exclusively, so the name must be copied out after this call, not before.
    int fd = mkostemp(work, O_CLOEXEC);
    if (fd < 0) {
        std::memcpy(name, work, std::strlen(work) + 1);
        return VO_FAIL;
    }
    std::memcpy(name, work, std::strlen(work) + 1);
    // A relative TMPDIR gives a relative name, which would stop matching the file after a change
    // of folder. If it cannot be made absolute, the new file is closed and removed so nothing is
    // left behind.
    if (name[0] != '/') {
        VoErrorListScope quiet;
        if (bosFullPathA(name, 0, BOS_MAX_PATH) != VO_OK) {
            close(fd);
            unlink(work);
            return VO_FAIL;
        }
    }
    if (descriptor != nullptr)
        *descriptor = fd;
    else
        close(fd);
    return VO_OK;
}

// Tries the name in each folder of PATH in order and returns the first descriptor that opens.
// Empty entries and joined names that do not fit are skipped; absolute names are not searched for.
// Posts nothing, as openPrepared reports the failure under the original name.
int openInPathFolders(const char* name, int flags, mode_t mode)
{
    const char* path = getenv("PATH");
    if (path == nullptr || name[0] == '/')
        return -1;
    std::size_t nameLength = std::strlen(name);
    char candidate[BOS_MAX_NAME];
    while (*path != 0) {
        const char* end = std::strchr(path, ':');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - path) : std::strlen(path);
        bool slash = length > 0 && path[length - 1] == '/';
        if (length > 0 && length + 1 + nameLength < sizeof(candidate)) {
            std::memcpy(candidate, path, length);
            std::size_t at = length;
            if (!slash)
                candidate[at++] = '/';
            std::memcpy(candidate + at, name, nameLength + 1);
            int fd = openRetrying(candidate, flags, mode);
            if (fd >= 0)
                return fd;
        }
        if (end == nullptr)
            break;
        path = end + 1;
    }
    return -1;
}

// Opens a prepared system name; error texts name the file as given. A
// descriptor already open on the new temporary file is used as it is.
VoStatus openPrepared(const char* name, uint32_t flags, uint32_t* handle, int opened = -1)
{
    // Takes effect only when the open call creates a file, and the process umask still removes
    // bits from it.
    mode_t mode = (flags & BOS_PLAIN_OPEN) != 0 ? 0444 : 0666;
    int fd;
    // The descriptor from makeTempName is already open for reading and writing on an empty file,
    // so the create, access and append flags have no effect on this path.
    if (opened >= 0) {
        fd = opened;
    } else if ((flags & BOS_CREATE) != 0) {
        // Creating empties an existing file of that name, unless BOS_EXCLUSIVE is given, which
        // makes the call fail when the name exists.
        int oflags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        if ((flags & BOS_EXCLUSIVE) != 0)
            oflags |= O_EXCL;
        fd = openRetrying(name, oflags, mode);
        if (fd < 0) {
            postNamed(kMsgCreateFailed, name);
            return VO_FAIL;
        }
    } else {
        int oflags = ((flags & BOS_READWRITE) != 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
        if ((flags & BOS_CREATE_MISSING) != 0)
            oflags |= O_CREAT;
        if ((flags & BOS_APPEND) != 0)
            oflags |= O_APPEND;
        fd = openRetrying(name, oflags, mode);
        // The folders of PATH are tried only after the name as given has failed, so a file in the
        // current folder wins.
        if (fd < 0 && (flags & BOS_SEARCH_PATH) != 0)
            fd = openInPathFolders(name, oflags, mode);
        if (fd < 0) {
            postNamed(kMsgOpenFailed, name);
            return VO_FAIL;
        }
    }
    if ((flags & BOS_DELETE_ON_CLOSE) != 0) {
        // A temporary file goes from the folder at once, so that nothing is
        // left behind even when the process dies; its descriptor keeps the
        // data until it is closed.
        if (opened >= 0)
            unlink(name);
        else
            rememberDeleteOnClose(fd, name);
    }
    *handle = static_cast<uint32_t>(fd) + 1;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Paths, for narrow and UTF-16 text alike.

template <typename C>
std::size_t textLength(const C* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Folds each "/x/../" into "/" (x not itself ".."), repeatedly.
template <typename C>
void foldParents(C* path)
{
    std::size_t length = textLength(path);
    std::size_t at = 0;
    // A match needs four characters from at, so a closing "/.." without a slash after it is left
    // as it stands: "/a/.." is not changed.
    while (at + 3 < length) {
        if (!(path[at] == '/' && path[at + 1] == '.' && path[at + 2] == '.' && path[at + 3] == '/')) {
            ++at;
            continue;
        }
        // A "/../" at the very start has no folder before it to drop and stays.
        if (at == 0) {
            ++at;
            continue;
        }
        std::size_t start = at;
        while (start > 0 && path[start - 1] != '/')
            --start;
        bool parentIsDots = at - start == 2 && path[start] == '.' && path[start + 1] == '.';
        if (start == 0 || parentIsDots) {
            ++at;
            continue;
        }
        // path[start - 1] is the '/' before the folder; keep it, drop
        // "folder/../".
        std::size_t tail = at + 4;
        // Moves the rest down, with its terminating zero. In "/a/b/../c" the match is at 4, start
        // is 3 and tail is 8, so "c" moves to 3 and gives "/a/c" with length 4.
        std::memmove(path + start, path + tail, (length - tail + 1) * sizeof(C));
        length -= tail - start;
        // Goes back to the slash before the dropped folder, since the join may form a new match:
        // "/a/b/../../c" becomes "/a/../c", which folds again from position 2 into "/c".
        at = start - 1;
    }
}

// Makes path absolute in place by putting cwd in front of a relative one, then folds it. Capacity
// counts characters including the terminating zero and is checked before folding, so a name that
// would fit only once folded still fails. On failure path is unchanged.
template <typename C>
VoStatus fullPath(C* path, std::size_t capacity, const C* cwd)
{
    std::size_t length = textLength(path);
    if (path[0] != '/') {
        std::size_t cwdLength = textLength(cwd);
        bool slash = cwdLength > 0 && cwd[cwdLength - 1] == '/';
        std::size_t joined = cwdLength + (slash ? 0 : 1) + length;
        if (joined >= capacity)
            return VO_FAIL;
        // The path moves up before cwd is copied over its old place. With cwd "/tmp" and path
        // "a.txt", joined is 10, the name moves to position 5, "/tmp" fills 0 to 3 and the slash
        // goes to 4.
        std::memmove(path + joined - length, path, (length + 1) * sizeof(C));
        std::memcpy(path, cwd, cwdLength * sizeof(C));
        if (!slash)
            path[cwdLength] = '/';
    } else if (length >= capacity) {
        return VO_FAIL;
    }
    foldParents(path);
    return VO_OK;
}

bool isBlank(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// ---------------------------------------------------------------------------

VoStatus bosToSystemName(const char16_t* name, char* out, std::size_t capacity)
{
    return toSystemName(name, out, capacity);
}

// For names in system bytes. The returned error is the one just posted, so a caller can go on
// adding to it.
VoError* bosPostFileErrorA(int error, const char* name)
{
    const FileErrorRow* row = findFileError(error);
    if (row == nullptr)
        return voPostError(kMsgOtherError)->addParamUnsigned(static_cast<uint32_t>(error));
    if (row->takesName)
        return postNamed(row->message, name);
    return voPostError(row->message);
}

// As bosPostFileErrorA, but the name goes in as UTF-16, so no encoding is set. toSystemName uses
// this form because it still has the original name when the conversion fails.
VoError* bosPostFileErrorW(int error, const char16_t* name)
{
    const FileErrorRow* row = findFileError(error);
    if (row == nullptr)
        return voPostError(kMsgOtherError)->addParamUnsigned(static_cast<uint32_t>(error));
    if (row->takesName)
        return voPostError(row->message)->addParamW(name != nullptr ? name : u"");
    return voPostError(row->message);
}

// With a temporary-name flag, name is output: it receives the generated absolute name and must
// have room for BOS_MAX_PATH characters. Otherwise it is input and is not changed. The handle is 0
// after a failure.
VoStatus bosOpenFileA(char* name, uint32_t flags, uint32_t* handle)
{
    *handle = 0;
    if ((flags & (BOS_TEMP_NAME | BOS_TEMP_OTHER_DRIVE)) != 0) {
        int fd = -1;
        if (makeTempName(name, &fd) != VO_OK) {
            postNamed((flags & BOS_CREATE) != 0 ? kMsgCreateFailed : kMsgOpenFailed, name);
            return VO_FAIL;
        }
        return openPrepared(name, flags, handle, fd);
    }
    char work[BOS_MAX_NAME];
    if (bosPrepareFileNameA(name, work, 1) != VO_OK)
        return VO_FAIL;
    return openPrepared(work, flags, handle);
}

VoStatus bosOpenFileW(char16_t* name, uint32_t flags, uint32_t* handle)
{
    *handle = 0;
    char work[BOS_MAX_NAME];
    if ((flags & (BOS_TEMP_NAME | BOS_TEMP_OTHER_DRIVE)) != 0) {
        char generated[BOS_MAX_PATH];
        int fd = -1;
        if (makeTempName(generated, &fd) != VO_OK) {
            postNamed((flags & BOS_CREATE) != 0 ? kMsgCreateFailed : kMsgOpenFailed, generated);
            return VO_FAIL;
        }
        // The temporary file already exists here, so a name that cannot be handed back means
        // closing and deleting it; the caller would have no way to find it.
        if (fromSystemName(generated, name, BOS_MAX_PATH) != VO_OK) {
            close(fd);
            unlink(generated);
            return VO_FAIL;
        }
        return openPrepared(generated, flags, handle, fd);
    } else if (toSystemName(name, work, sizeof(work)) != VO_OK) {
        return VO_FAIL;
    }
    return openPrepared(work, flags, handle);
}

// Reads until count bytes have arrived or the file ends. Reaching the end is not an error, so
// callers must compare bytesRead with count. Since the descriptor's position moves, a later call
// with BOS_CURRENT in both halves continues where this one stopped.
VoStatus bosReadFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh, void* buffer,
                     uint32_t count, uint32_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (handle == 0) {
        bosPostFileErrorA(EBADF, nullptr);
        return VO_FAIL;
    }
    int fd = fdOf(handle);
    if (!isCurrent(offsetLow, offsetHigh) &&
        lseek(fd, joinOffset(offsetLow, offsetHigh), SEEK_SET) < 0) {
        bosPostFileErrorA(errno, nullptr);
        return VO_FAIL;
    }
    uint32_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, static_cast<char*>(buffer) + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        // bytesRead stays 0 on an error, even if earlier rounds of the loop had put bytes into the
        // buffer.
        if (n < 0) {
            bosPostFileErrorA(errno, nullptr);
            return VO_FAIL;
        }
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    if (bytesRead != nullptr)
        *bytesRead = got;
    return VO_OK;
}

VoStatus bosWriteFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                      const void* buffer, uint32_t count)
{
    // An empty write succeeds before the handle is looked at and does not move the file position.
    if (count == 0)
        return VO_OK;
    if (handle == 0) {
        bosPostFileErrorA(EBADF, nullptr);
        return VO_FAIL;
    }
    int fd = fdOf(handle);
    if (!isCurrent(offsetLow, offsetHigh) &&
        lseek(fd, joinOffset(offsetLow, offsetHigh), SEEK_SET) < 0) {
        bosPostFileErrorA(errno, nullptr);
        return VO_FAIL;
    }
    const char* from = static_cast<const char*>(buffer);
    uint32_t left = count;
    while (left > 0) {
        uint32_t chunk = left < kWriteChunk ? left : kWriteChunk;
        ssize_t n;
        do {
            n = write(fd, from, chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            bosPostFileErrorA(errno, nullptr);
            return VO_FAIL;
        }
        // A short write counts as a failure rather than being continued: none written posts 1506,
        // a part posts 30041 with ENOSPC. The bytes already written remain in the file.
        if (static_cast<uint32_t>(n) < chunk) {
            if (n == 0)
                voPostError(kMsgNothingWritten);
            else
                voPostError(kMsgOtherError)->addParamUnsigned(ENOSPC);
            return VO_FAIL;
        }
        from += n;
        left -= chunk;
    }
    return VO_OK;
}

// Converts the whole text in memory before writing, so a conversion failure leaves the file
// untouched. Characters that cannot be converted are replaced, not refused, unlike those in file
// names.
VoStatus bosWriteTextW(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                       const char16_t* text, uint32_t units, int utf8)
{
    char local[kTextBuffer];
    char* out = local;
    int32_t capacity = static_cast<int32_t>(sizeof(local));
    int32_t length = 0;
    UConverter* conv = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const UChar* source = reinterpret_cast<const UChar*>(text);
    if (utf8 == 0)
        conv = ucnv_open(voAnsiConverterName(), &status);
    // The first pass uses the stack buffer and doubles as the size measurement; the second runs
    // only after an overflow, with a heap buffer of the needed size. A converter that failed to
    // open skips the loop.
    for (int pass = 0; pass < 2 && U_SUCCESS(status); ++pass) {
        if (utf8 != 0)
            u_strToUTF8WithSub(out, capacity, &length, source, static_cast<int32_t>(units), 0xFFFD,
                               nullptr, &status);
        else
            length = ucnv_fromUChars(conv, out, capacity, source, static_cast<int32_t>(units), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        // Too small: the needed size is known now.
        status = U_ZERO_ERROR;
        // The failed pass left the converter in mid-text; without the reset the second pass could
        // start from stale state.
        if (conv != nullptr)
            ucnv_resetFromUnicode(conv);
        capacity = length + 1;
        out = static_cast<char*>(ramAlloc(static_cast<std::size_t>(capacity)));
        if (out == nullptr) {
            if (conv != nullptr)
                ucnv_close(conv);
            return VO_FAIL;
        }
    }
    if (conv != nullptr)
        ucnv_close(conv);
    VoStatus result;
    if (U_FAILURE(status)) {
        bosPostFileErrorA(EILSEQ, nullptr);
        result = VO_FAIL;
    } else {
        result = bosWriteFile(handle, offsetLow, offsetHigh, out, static_cast<uint32_t>(length));
    }
    // Only the second pass replaces the stack buffer, so a differing pointer means heap memory to
    // free, whether or not the write succeeded.
    if (out != local)
        ramFree(out);
    return result;
}

// Origin 1 counts from the current position, 2 from the end and any other value from the start.
// Returns the new position, or -1 without posting an error. Origin 2 with a joined offset of -10
// lands ten bytes before the end.
int64_t bosSeekFile(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh, int origin)
{
    if (handle == 0)
        return -1;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t at = lseek(fdOf(handle), joinOffset(offsetLow, offsetHigh), whence);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

// Returns 1 on success and 0 on failure, not a VoStatus, and posts nothing.
int bosFlushFile(uint32_t handle)
{
    return handle != 0 && fsync(fdOf(handle)) == 0 ? 1 : 0;
}

// Closing handle 0 succeeds, so callers may close a file that was never opened. A remembered name
// is deleted even when close reports an error.
VoStatus bosCloseFile(uint32_t handle)
{
    if (handle == 0)
        return VO_OK;
    int fd = fdOf(handle);
    char* name = takeDeleteOnClose(fd);
    int rc = close(fd);
    // Saved at once, because unlink and ramFree below may change errno.
    int error = errno;
    if (name != nullptr) {
        unlink(name);
        ramFree(name);
    }
    // On Linux the descriptor is released even when close reports EINTR, so that case counts as
    // closed; a retry could hit a file another thread has just opened.
    if (rc != 0 && error != EINTR) {
        bosPostFileErrorA(error, nullptr);
        return VO_FAIL;
    }
    return VO_OK;
}

// Success means that the name is gone afterwards, so deleting a missing file succeeds. The lstat
// check looks at the name itself, so a link left in place counts as still there even if its target
// is missing.
VoStatus bosDeleteFileA(const char* name)
{
    char work[BOS_MAX_NAME];
    if (bosPrepareFileNameA(name, work, 1) != VO_OK)
        return VO_FAIL;
    struct stat info;
    if ((unlink(work) != 0 && errno != ENOENT) || lstat(work, &info) == 0) {
        postNamed(kMsgDeleteFailed, name);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus bosDeleteFileW(const char16_t* name)
{
    char work[BOS_MAX_NAME];
    if (toSystemName(name, work, sizeof(work)) != VO_OK)
        return VO_FAIL;
    return bosDeleteFileA(work);
}

// rename replaces an existing file of the new name and cannot move a file to another file system;
// that case fails and posts 30042 with both names.
VoStatus bosRenameFile(const char16_t* oldName, const char16_t* newName)
{
    char from[BOS_MAX_NAME];
    char to[BOS_MAX_NAME];
    if (toSystemName(oldName, from, sizeof(from)) != VO_OK ||
        toSystemName(newName, to, sizeof(to)) != VO_OK)
        return VO_FAIL;
    if (rename(from, to) != 0) {
        voPostError(kMsgRenameFailed)->addParamW(oldName)->addParamW(newName);
        return VO_FAIL;
    }
    return VO_OK;
}

// Sets the length of an existing file and does not create one. A length beyond the current end
// extends the file with zero bytes.
VoStatus bosTruncateFileA(const char* name, uint64_t length)
{
    if (name == nullptr)
        name = "";
    int fd = openRetrying(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        bosPostFileErrorA(errno, name);
        return VO_FAIL;
    }
    int rc;
    do {
        rc = ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    // Kept for the message below, as close may overwrite errno.
    int error = errno;
    close(fd);
    if (rc != 0) {
        bosPostFileErrorA(error, name);
        return VO_FAIL;
    }
    return VO_OK;
}

// Follows links, so a link to nothing counts as missing. Whatever exists and is not a folder
// counts as a file, devices included. Posts no errors.
int bosFileKindA(const char* name)
{
    if (name == nullptr)
        return BOS_KIND_MISSING;
    if (std::strcmp(name, "..") == 0)
        return BOS_KIND_FOLDER;
    struct stat info;
    if (stat(name, &info) != 0)
        return BOS_KIND_MISSING;
    if (S_ISDIR(info.st_mode))
        return BOS_KIND_FOLDER;
    // Read-only: nobody may write it.
    return (info.st_mode & 0222) == 0 ? BOS_KIND_FILE | BOS_KIND_READONLY : BOS_KIND_FILE;
}

int bosFileKindW(const char16_t* name)
{
    char work[BOS_MAX_NAME];
    VoErrorListScope quiet;
    // A name that cannot be converted is answered as missing rather than reported as a failure.
    if (toSystemName(name, work, sizeof(work)) != VO_OK)
        return BOS_KIND_MISSING;
    return bosFileKindA(work);
}

int bosFileExistsA(const char* name)
{
    // Tests the file bit instead of comparing the whole value, because a read-only file carries a
    // second bit.
    return (bosFileKindA(name) & BOS_KIND_FILE) != 0 ? 1 : 0;
}

int bosFileExistsW(const char16_t* name)
{
    return (bosFileKindW(name) & BOS_KIND_FILE) != 0 ? 1 : 0;
}

// The name may be a pattern such as "*.txt", tried only if no file has that literal name. The date
// is the last change in UTC as month/day/year, for example "03/05/2021" for 5 March. dateText
// needs 11 bytes; either output may be null.
VoStatus bosGetFileSizeDateA(const char* name, char* dateText, uint64_t* size)
{
    if (name == nullptr)
        name = "";
    struct stat info;
    bool found = stat(name, &info) == 0;
    if (!found) {
        // Not a file of that very name: take the first match of the pattern.
        glob_t matches;
        // glob sorts its matches, so the one taken is the first in name order, not the newest.
        if (glob(name, 0, nullptr, &matches) == 0 && matches.gl_pathc > 0)
            found = stat(matches.gl_pathv[0], &info) == 0;
        globfree(&matches);
    }
    if (!found) {
        postNamed(1509, name);
        return VO_FAIL;
    }
    if (size != nullptr)
        *size = static_cast<uint64_t>(info.st_size);
    if (dateText != nullptr) {
        struct tm when;
        time_t stamp = info.st_mtime;
        gmtime_r(&stamp, &when);
        char text[32];
        int n = std::snprintf(text, sizeof(text), "%02i/%02i/%04i", when.tm_mon + 1,
                              when.tm_mday, when.tm_year + 1900);
        // Copies at most ten characters plus the zero, so a year of more than four digits is cut
        // instead of running past the caller's buffer.
        std::memcpy(dateText, text, n > 10 ? 10 : static_cast<std::size_t>(n));
        dateText[n > 10 ? 10 : n] = 0;
    }
    return VO_OK;
}

VoStatus bosGetFileSizeDateW(const char16_t* name, char16_t* dateText, uint64_t* size)
{
    char work[BOS_MAX_NAME];
    if (toSystemName(name, work, sizeof(work)) != VO_OK)
        return VO_FAIL;
    char date[16] = {};
    if (bosGetFileSizeDateA(work, date, size) != VO_OK)
        return VO_FAIL;
    if (dateText != nullptr) {
        std::size_t i = 0;
        for (; date[i] != 0 && i < 63; ++i)
            dateText[i] = static_cast<unsigned char>(date[i]);
        dateText[i] = 0;
    }
    return VO_OK;
}

// Works in place, so path needs room for the joined result, capacity characters in all. The file
// need not exist, since only the text is handled. The unnamed argument is ignored.
VoStatus bosFullPathA(char* path, int, std::size_t capacity)
{
    char cwd[BOS_MAX_NAME];
    if (path[0] != '/' && getcwd(cwd, sizeof(cwd)) == nullptr) {
        bosPostFileErrorA(errno, path);
        return VO_FAIL;
    }
    if (path[0] == '/')
        cwd[0] = 0;
    if (fullPath(path, capacity, static_cast<const char*>(cwd)) != VO_OK) {
        bosPostFileErrorA(ENAMETOOLONG, path);
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus bosFullPathW(char16_t* path, std::size_t capacity)
{
    char16_t cwd[BOS_MAX_NAME];
    cwd[0] = 0;
    if (path[0] != '/') {
        char bytes[BOS_MAX_NAME];
        if (getcwd(bytes, sizeof(bytes)) == nullptr) {
            bosPostFileErrorW(errno, path);
            return VO_FAIL;
        }
        // Here the current folder, not the caller's path, is what failed to convert;
        // fromSystemName has already posted the error.
        if (fromSystemName(bytes, cwd, BOS_MAX_NAME) != VO_OK)
            return VO_FAIL;
    }
    if (fullPath(path, capacity, static_cast<const char16_t*>(cwd)) != VO_OK) {
        bosPostFileErrorW(ENAMETOOLONG, path);
        return VO_FAIL;
    }
    return VO_OK;
}

// Joins folder and file name, tidies the end, adds the default extension if there is none and
// makes the result absolute. path needs BOS_MAX_PATH units and is written only on success, from a
// local copy, so it may be the same buffer as folder or fileName.
VoStatus bosMakePath(char16_t* path, const char16_t* folder, const char16_t* fileName,
                     const char16_t* defaultExtension)
{
    char16_t work[BOS_MAX_PATH];
    std::size_t length = 0;
    std::size_t nameLength = textLength(fileName);
    auto put = [&](const char16_t* text, std::size_t n) {
        // Refuses text that would leave no room for the terminating zero and changes nothing then,
        // so length stays below BOS_MAX_PATH and work can be terminated even after a failure.
        if (length + n >= BOS_MAX_PATH)
            return false;
        std::memcpy(work + length, text, n * sizeof(char16_t));
        length += n;
        return true;
    };
    bool ok = true;
    // An absolute file name makes the folder irrelevant, and an empty folder must not add a slash
    // that would turn a relative name into one under the root.
    if (fileName[0] != '/' && folder != nullptr && folder[0] != 0) {
        std::size_t folderLength = textLength(folder);
        ok = put(folder, folderLength);
        if (ok && folder[folderLength - 1] != '/')
            ok = put(u"/", 1);
    }
    ok = ok && put(fileName, nameLength);
    while (ok && length > 0 && isBlank(work[length - 1]))
        --length;
    work[length] = 0;
    // Finds where the file part begins, so that dots in folder names affect neither the trailing
    // dot nor the extension.
    std::size_t part = length;
    while (part > 0 && work[part - 1] != '/')
        --part;
    // One trailing dot goes, unless the file part is "." or "..".
    std::size_t partLength = length - part;
    if (ok && partLength > 0 && work[length - 1] == '.' &&
        !(partLength == 1) && !(partLength == 2 && work[part] == '.'))
        work[--length] = 0;
    // With extension "txt", "report" and "report." both become "report.txt", the latter having
    // lost its dot above, while "v1.2/report" gets it too since only the file part is searched. An
    // empty file part gets none.
    if (ok && defaultExtension != nullptr && defaultExtension[0] != 0 && length > part) {
        bool hasDot = false;
        for (std::size_t i = part; i < length; ++i)
            hasDot = hasDot || work[i] == '.';
        if (!hasDot)
            ok = put(u".", 1) && put(defaultExtension, textLength(defaultExtension));
    }
    if (!ok) {
        bosPostFileErrorW(ENAMETOOLONG, fileName);
        return VO_FAIL;
    }
    work[length] = 0;
    if (bosFullPathW(work, BOS_MAX_PATH) != VO_OK)
        return VO_FAIL;
    std::memcpy(path, work, (textLength(work) + 1) * sizeof(char16_t));
    return VO_OK;
}

// Copies the name unchanged after a length check; buffer needs BOS_MAX_NAME bytes and may be the
// same as name. A null name becomes empty.
VoStatus bosPrepareFileNameA(const char* name, char* buffer, int)
{
    if (name == nullptr)
        name = "";
    std::size_t length = std::strlen(name);
    if (length >= BOS_MAX_NAME) {
        // The name is left out because the 1512 message does not take one.
        bosPostFileErrorA(ENAMETOOLONG, nullptr);
        return VO_FAIL;
    }
    std::memmove(buffer, name, length + 1);
    return VO_OK;
}

VoStatus bosPrepareFileNameW(const char16_t* name, char16_t* buffer, int)
{
    if (name == nullptr)
        name = u"";
    std::size_t length = textLength(name);
    // Counts UTF-16 units here, not bytes; the later conversion to system bytes can still find the
    // name too long.
    if (length >= BOS_MAX_NAME) {
        bosPostFileErrorW(ENAMETOOLONG, nullptr);
        return VO_FAIL;
    }
    std::memmove(buffer, name, (length + 1) * sizeof(char16_t));
    return VO_OK;
}

// buffer needs BOS_MAX_PATH bytes. A failure gives an empty text and 0, with no error posted.
std::size_t bosGetCurrentDirA(int, char* buffer)
{
    if (getcwd(buffer, BOS_MAX_PATH) == nullptr) {
        buffer[0] = 0;
        return 0;
    }
    return std::strlen(buffer);
}

std::size_t bosGetCurrentDirW(int, char16_t* buffer)
{
    char bytes[BOS_MAX_NAME];
    buffer[0] = 0;
    if (getcwd(bytes, sizeof(bytes)) == nullptr)
        return 0;
    VoErrorListScope quiet;
    if (fromSystemName(bytes, buffer, BOS_MAX_PATH) != VO_OK)
        return 0;
    return textLength(buffer);
}

std::size_t bosGetCurrentFolderA(char* buffer, int addSeparator)
{
    std::size_t length = bosGetCurrentDirA(0, buffer);
    // The root folder already ends in a slash and gets no second one. When the slash would not
    // fit, the folder is returned without it.
    if (length > 0 && addSeparator != 0 && buffer[length - 1] != '/' &&
        length + 1 < BOS_MAX_PATH) {
        buffer[length++] = '/';
        buffer[length] = 0;
    }
    return length;
}

// Fills day, month, year, hour, minute, second and millisecond in that order, in local time. Month
// counts from 1 and year is the full number, unlike the fields of struct tm.
void bosGetLocalTime(uint16_t out[7])
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    out[0] = static_cast<uint16_t>(local.tm_mday);
    out[1] = static_cast<uint16_t>(local.tm_mon + 1);
    out[2] = static_cast<uint16_t>(local.tm_year + 1900);
    out[3] = static_cast<uint16_t>(local.tm_hour);
    out[4] = static_cast<uint16_t>(local.tm_min);
    out[5] = static_cast<uint16_t>(local.tm_sec);
    // Both parts come from the one clock reading, so seconds and milliseconds agree; 987654321
    // nanoseconds give 987.
    out[6] = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

// text must be terminated and have room for one more unit besides its zero.
void wcsAppendChar(char16_t* text, char16_t unit)
{
    std::size_t length = textLength(text);
    text[length] = unit;
    text[length + 1] = 0;
}

// Compares byte by byte, so case matters; neither argument may be null.
int strEquals(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

// Changes only the ASCII letters a to z, whatever the locale, so bytes of multi-byte characters
// pass through unchanged.
char strToUpperChar(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
