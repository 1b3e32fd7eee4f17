// File layer: opening and creating (temporary names, PATH search, delete on
// close), chunked writes, 64-bit offsets and sizes, deleting, renaming,
// kinds, paths and the runtime error table.
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, which is also $TMPDIR.
class VoFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp() replaces the six X characters
        // with a unique ending.
        std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/wdase-file-XXXXXX";
        // mkdtemp() writes the name into its argument, so it needs a writable buffer with a
        // terminator.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr) << tmpl;
        m_dir = buf.data();
        const char* old = std::getenv("TMPDIR");
        // Remembers whether the variable existed at all, so TearDown() can tell an unset TMPDIR
        // from an empty one.
        m_hadTmp = old != nullptr;
        if (m_hadTmp)
            m_oldTmp = old;
        // From here on generated temporary names land in the test's own folder, where TearDown()
        // removes them.
        setenv("TMPDIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadTmp)
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        // Full rights on the folder first, as removing entries needs write permission on it.
        // Errors go into ec, so cleanup does not throw.
        fs::permissions(m_dir, fs::perms::all, ec);
        fs::remove_all(m_dir, ec);
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    // Takes a full path, not a name inside the folder, so callers pass it through path() first. An
    // existing file is overwritten.
    void makeFile(const std::string& name, const std::string& content = "x")
    {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // Number of the newest message, or 0 when nothing was posted.
    uint16_t lastMessage()
    {
        uint32_t n = scope.list().count();
        return n != 0 ? scope.list().element(n - 1)->messageNumber() : 0;
    }

    // Collects the messages posted during the test, for lastMessage() and the counts.
    VoErrorListScope scope;
    std::string m_dir;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(VoFileTest, MissingFileOpenPostsItsName)
{
    std::string name = path("missing.txt");
    // The open functions take a writable name, because with BOS_TEMP_NAME they store the generated
    // one in it.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    // Preset to a wrong value, to show that a failed open sets the handle to 0.
    uint32_t handle = 99;
    EXPECT_EQ(bosOpenFileA(buf.data(), 0, &handle), VO_FAIL);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(scope.list().count(), 1u);
    VoError* e = scope.list().element(0);
    EXPECT_EQ(e->messageNumber(), 30040);
}

TEST_F(VoFileTest, PathSearchFindsFileInPathFolder)
{
    fs::create_directory(path("bin"));
    makeFile(path("bin") + "/wdase-probe.txt", "found");
    const char* oldPath = std::getenv("PATH");
    std::string saved = oldPath != nullptr ? oldPath : "";
    // The first folder does not exist, so the search has to go on to the second entry.
    setenv("PATH", ("/nonexistent-folder:" + path("bin")).c_str(), 1);
    char name[BOS_MAX_PATH] = "wdase-probe.txt";
    uint32_t handle = 0;
    // Both opens run and PATH is restored before any check, so a failing assertion cannot leave
    // the changed PATH to later tests.
    VoStatus plain = bosOpenFileA(name, 0, &handle);
    VoStatus searched = bosOpenFileA(name, BOS_SEARCH_PATH, &handle);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(plain, VO_FAIL);
    ASSERT_EQ(searched, VO_OK);
    char data[8] = {};
    uint32_t got = 0;
    // BOS_CURRENT in both offset halves means the current position. Eight bytes are asked for and
    // five exist, so a short read is still a success and got tells the size.
    EXPECT_EQ(bosReadFile(handle, BOS_CURRENT, BOS_CURRENT, data, sizeof(data), &got), VO_OK);
    EXPECT_EQ(std::string(data, got), "found");
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
}

TEST_F(VoFileTest, TemporaryNamesAndDeleteOnClose)
{
    // Left uninitialized, since BOS_TEMP_NAME makes the name an output.
    char name[BOS_MAX_PATH];
    uint32_t handle = 0;
    ASSERT_EQ(bosOpenFileA(name, BOS_TEMP_NAME | BOS_READWRITE, &handle), VO_OK);
    std::string generated = name;
    // rfind() with position 0 tests for a prefix: the name must start with the folder and "/vo".
    EXPECT_EQ(generated.rfind(m_dir + "/vo", 0), 0u) << generated;
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    EXPECT_EQ(bosFileExistsA(name), 1);
    struct stat info;
    ASSERT_EQ(stat(name, &info), 0);
    // The mask 077 picks the rights of group and others, which must all be off.
    EXPECT_EQ(info.st_mode & 077, 0u) << "temporary files are private";

    // A temporary file deleted on close leaves the folder at once (nothing
    // stays behind if the process dies); its handle still reads and writes.
    ASSERT_EQ(bosOpenFileA(name, BOS_DELETE_ON_CLOSE | BOS_TEMP_NAME | BOS_READWRITE, &handle), VO_OK);
    // The first file still exists, so the second call has to find another name.
    EXPECT_NE(generated, std::string(name));
    EXPECT_EQ(bosFileExistsA(name), 0);
    uint32_t moved = 0;
    EXPECT_EQ(bosWriteFile(handle, 0, 0, "data", 4), VO_OK);
    char back[4] = {};
    EXPECT_EQ(bosReadFile(handle, 0, 0, back, 4, &moved), VO_OK);
    EXPECT_EQ(std::string(back, 4), "data");
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    EXPECT_EQ(bosFileExistsA(name), 0);

    char16_t wide[BOS_MAX_PATH];
    ASSERT_EQ(bosOpenFileW(wide, BOS_CREATE | BOS_TEMP_NAME | BOS_DELETE_ON_CLOSE, &handle), VO_OK);
    // A leading slash shows that the wide version also returns an absolute path.
    EXPECT_EQ(wide[0], u'/');
    EXPECT_EQ(bosFileExistsW(wide), 0);
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    EXPECT_EQ(bosFileExistsW(wide), 0);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST_F(VoFileTest, CreateFlags)
{
    std::string name = path("made.bin");
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    uint32_t handle = 0;
    ASSERT_EQ(bosOpenFileA(buf.data(), BOS_CREATE, &handle), VO_OK);
    EXPECT_EQ(bosWriteFile(handle, BOS_CURRENT, BOS_CURRENT, "abc", 3), VO_OK);
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    // Exclusive create of an existing file fails with 1501.
    EXPECT_EQ(bosOpenFileA(buf.data(), BOS_CREATE | BOS_EXCLUSIVE, &handle), VO_FAIL);
    EXPECT_EQ(lastMessage(), 1501);
    // A plain create truncates; a plain-open create is read-only.
    ASSERT_EQ(bosOpenFileA(buf.data(), BOS_CREATE, &handle), VO_OK);
    // Mode 2 seeks to the end and returns that position. Getting 0 proves that the earlier "abc"
    // is gone.
    EXPECT_EQ(bosSeekFile(handle, 0, 0, 2), 0);
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    std::string ro = path("ro.bin");
    std::vector<char> robuf(ro.begin(), ro.end());
    robuf.push_back(0);
    ASSERT_EQ(bosOpenFileA(robuf.data(), BOS_CREATE | BOS_PLAIN_OPEN, &handle), VO_OK);
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
    EXPECT_EQ(bosFileKindA(robuf.data()), BOS_KIND_FILE | BOS_KIND_READONLY);
    // Append and create-when-missing.
    std::string app = path("app.bin");
    std::vector<char> appbuf(app.begin(), app.end());
    appbuf.push_back(0);
    // The first round creates the file and the second finds it and adds to its end, so two writes
    // of 2 bytes give 4.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(bosOpenFileA(appbuf.data(), BOS_READWRITE | BOS_CREATE_MISSING | BOS_APPEND, &handle), VO_OK);
        EXPECT_EQ(bosWriteFile(handle, BOS_CURRENT, BOS_CURRENT, "xy", 2), VO_OK);
        EXPECT_EQ(bosCloseFile(handle), VO_OK);
    }
    uint64_t size = 0;
    EXPECT_EQ(bosGetFileSizeDateA(appbuf.data(), nullptr, &size), VO_OK);
    EXPECT_EQ(size, 4u);
}

// A packet socket keeps the boundary of every write, so the chunks show.
TEST_F(VoFileTest, LargeWriteGoesOutInChunksOf65534)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Room for whole packets of 65534 bytes, since a packet socket sends a message in one piece or
    // not at all.
    int big = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    std::vector<char> data(200000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::vector<std::size_t> sizes;
    std::vector<char> received;
    // Drains the socket while the main thread writes; without a reader the 200000 bytes could fill
    // the buffers and block the write.
    std::thread reader([&] {
        // Larger than the biggest chunk, because recv() drops whatever part of a packet does not
        // fit.
        std::vector<char> packet(70000);
        while (true) {
            ssize_t n = recv(pair[1], packet.data(), packet.size(), 0);
            if (n <= 0)
                break;
            sizes.push_back(static_cast<std::size_t>(n));
            received.insert(received.end(), packet.begin(), packet.begin() + n);
        }
    });
    // A handle is the descriptor plus one, which leaves 0 free to mean no file. BOS_CURRENT is
    // needed because a socket cannot seek.
    VoStatus st = bosWriteFile(static_cast<uint32_t>(pair[0]) + 1, BOS_CURRENT, BOS_CURRENT,
                               data.data(), static_cast<uint32_t>(data.size()));
    // Ends the stream, so the reader's recv() returns 0 and its loop stops. It has to come before
    // join(), which would wait forever otherwise.
    shutdown(pair[0], SHUT_WR);
    // After this the reader is done, and sizes and received can be read without a lock.
    reader.join();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(st, VO_OK);
    // Three full chunks make 196602 bytes, which leaves 3398 for the last.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65534, 65534, 65534, 3398}));
    EXPECT_EQ(received, data);
    // Handle 0 is no open file, yet a write of no bytes succeeds. A read of one byte from handle 0
    // fails with 1507.
    EXPECT_EQ(bosWriteFile(0, 0, 0, "", 0), VO_OK) << "writing nothing succeeds";
}

TEST_F(VoFileTest, SizesAndOffsetsAreSixtyFourBit)
{
    const uint64_t fiveGiB = 5ull << 30;
    // A sparse file of 5 GB: under a smaller file-size limit (ulimit -f) the
    // truncate would end the process with SIGXFSZ.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < fiveGiB + 1)
        GTEST_SKIP() << "the file-size limit (" << limit.rlim_cur << " bytes) is below the 5 GB this test writes";
    std::string name = path("big.bin");
    makeFile(name, "");
    // Truncating beyond the end extends the file; the added range reads as zeros.
    ASSERT_EQ(bosTruncateFileA(name.c_str(), fiveGiB), VO_OK);
    char date[16] = {};
    uint64_t size = 0;
    ASSERT_EQ(bosGetFileSizeDateA(name.c_str(), date, &size), VO_OK);
    EXPECT_EQ(size, fiveGiB);
    // MM/DD/YYYY of the last write, in UTC.
    ASSERT_EQ(std::strlen(date), 10u);
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(date[5], '/');

    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    uint32_t handle = 0;
    ASSERT_EQ(bosOpenFileA(buf.data(), BOS_READWRITE, &handle), VO_OK);
    // Splits into a high half of 1 and a low half of 10, so an offset that lost its high half
    // would become 10.
    const uint64_t at = (4ull << 30) + 10;
    // Lies within the 5 GiB, so the size stays the same for the seek to the end further down.
    EXPECT_EQ(bosWriteFile(handle, bosOffsetLow(at), bosOffsetHigh(at), "high", 4), VO_OK);
    char back[4] = {};
    uint32_t got = 0;
    EXPECT_EQ(bosReadFile(handle, bosOffsetLow(at), bosOffsetHigh(at), back, 4, &got), VO_OK);
    EXPECT_EQ(std::string(back, got), "high");
    // Zeros at offset 10 prove that the write above did not land there through a lost high half.
    EXPECT_EQ(bosReadFile(handle, 10, 0, back, 4, &got), VO_OK);
    EXPECT_EQ(std::string(back, got), std::string(4, '\0')) << "low offset half alone";
    EXPECT_EQ(bosSeekFile(handle, 0, 0, 2), static_cast<int64_t>(fiveGiB));
    // The seek left the position at the end. Reading there succeeds with 0 bytes and is not an
    // error.
    EXPECT_EQ(bosReadFile(handle, BOS_CURRENT, BOS_CURRENT, back, 4, &got), VO_OK);
    EXPECT_EQ(got, 0u) << "at the end";
    // Success is nonzero here, unlike the VoStatus calls around it; handle 0 gives 0.
    EXPECT_NE(bosFlushFile(handle), 0);
    EXPECT_EQ(bosCloseFile(handle), VO_OK);

    char16_t wide[64];
    // Widens each char by itself, which is right only for ASCII paths.
    std::u16string wname(name.begin(), name.end());
    ASSERT_EQ(bosGetFileSizeDateW(wname.c_str(), wide, &size), VO_OK);
    EXPECT_EQ(size, fiveGiB);
    EXPECT_EQ(std::u16string(wide), std::u16string(date, date + 10));
}

TEST_F(VoFileTest, SizeOfPatternAndMissingFile)
{
    makeFile(path("only-1.log"), "12345");
    uint64_t size = 0;
    // The pattern matches a single file, and the size is that of the match.
    EXPECT_EQ(bosGetFileSizeDateA(path("only-*.log").c_str(), nullptr, &size), VO_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(bosGetFileSizeDateA(path("none-*.log").c_str(), nullptr, &size), VO_FAIL);
    // A pattern without a match gives the same message as ENOENT in the error table test.
    EXPECT_EQ(lastMessage(), 1509);
}

TEST_F(VoFileTest, DeleteAndRename)
{
    EXPECT_EQ(bosDeleteFileA(path("never-there").c_str()), VO_OK);
    EXPECT_EQ(scope.list().count(), 0u) << "a missing file is not an error";
    std::string a = path("a.txt");
    makeFile(a);
    EXPECT_EQ(bosDeleteFileA(a.c_str()), VO_OK);
    EXPECT_EQ(bosFileExistsA(a.c_str()), 0);
    fs::create_directory(path("folder"));
    // Only files can be deleted this way. A folder fails with 1502, even an empty one.
    EXPECT_EQ(bosDeleteFileA(path("folder").c_str()), VO_FAIL);
    EXPECT_EQ(lastMessage(), 1502);

    makeFile(a);
    std::string b = path("b.txt");
    std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
    EXPECT_EQ(bosRenameFile(wa.c_str(), wb.c_str()), VO_OK);
    EXPECT_EQ(bosFileExistsW(wb.c_str()), 1);
    EXPECT_EQ(bosFileExistsW(wa.c_str()), 0);
    // The first rename moved the file away, so its source is missing now.
    EXPECT_EQ(bosRenameFile(wa.c_str(), wb.c_str()), VO_FAIL);
    EXPECT_EQ(lastMessage(), 30042);
    EXPECT_EQ(bosDeleteFileW(wb.c_str()), VO_OK);
    EXPECT_EQ(bosFileExistsA(b.c_str()), 0);
}

TEST_F(VoFileTest, KindsAndExistence)
{
    std::string file = path("f.txt");
    std::string ro = path("ro.txt");
    makeFile(file);
    makeFile(ro);
    chmod(ro.c_str(), 0444);
    // A folder has a kind but does not count as existing, because bosFileExistsA() answers for
    // files only.
    struct Case {
        std::string name;
        int kind;
        int exists;
    } cases[] = {
        {file, BOS_KIND_FILE, 1},
        {ro, BOS_KIND_FILE | BOS_KIND_READONLY, 1},
        {m_dir, BOS_KIND_FOLDER, 0},
        {"..", BOS_KIND_FOLDER, 0},
        {path("missing"), BOS_KIND_MISSING, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bosFileKindA(c.name.c_str()), c.kind) << c.name;
        EXPECT_EQ(bosFileExistsA(c.name.c_str()), c.exists) << c.name;
        std::u16string w(c.name.begin(), c.name.end());
        EXPECT_EQ(bosFileKindW(w.c_str()), c.kind) << c.name;
    }
}

TEST_F(VoFileTest, FullPathFoldsParents)
{
    // Each ".." removes the folder before it. In "/a/../../b" the first removes a, and the second
    // has nothing left to remove and stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/../../b", "/../b"},
        {"/x/y", "/x/y"},
    };
    for (const Case& c : cases) {
        char buf[BOS_MAX_PATH];
        // The path is folded in place, so it needs a writable buffer of BOS_MAX_PATH.
        std::strcpy(buf, c.in);
        EXPECT_EQ(bosFullPathA(buf, 0), VO_OK);
        EXPECT_STREQ(buf, c.out) << c.in;
        char16_t wbuf[BOS_MAX_PATH];
        std::u16string w(c.in, c.in + std::strlen(c.in));
        // One more than the length, to copy the terminator too.
        std::memcpy(wbuf, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        EXPECT_EQ(bosFullPathW(wbuf), VO_OK);
        EXPECT_EQ(std::u16string(wbuf), std::u16string(c.out, c.out + std::strlen(c.out)));
    }
    char cwd[BOS_MAX_PATH];
    ASSERT_GT(bosGetCurrentDirA(0, cwd), 0u);
    // A relative path gets the current folder in front before it is folded.
    char rel[BOS_MAX_PATH] = "sub/../file.txt";
    EXPECT_EQ(bosFullPathA(rel, 0), VO_OK);
    // When the current folder is the root it already ends in a slash, so none is added.
    EXPECT_EQ(std::string(rel), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "file.txt");
    char tooLong[BOS_MAX_PATH];
    // BOS_MAX_PATH - 1 characters, the longest text that fits the buffer with its terminator.
    std::memset(tooLong, 'a', sizeof(tooLong) - 1);
    tooLong[sizeof(tooLong) - 1] = 0;
    // Relative: the current directory in front no longer fits.
    EXPECT_EQ(bosFullPathA(tooLong, 0), VO_FAIL);
    EXPECT_EQ(lastMessage(), 1512);
}

TEST_F(VoFileTest, MakePathJoinsAndAddsExtension)
{
    // The extension is added only when the last part of the path has none, so the dot in "a.b/c"
    // does not count. An absolute file name replaces the folder, and trailing dots and spaces are
    // cut, but not from "..".
    struct Case {
        const char16_t* folder;
        const char16_t* file;
        const char16_t* ext;
        const char16_t* out;
    } cases[] = {
        {u"/data", u"out", u"csv", u"/data/out.csv"},
        {u"/data/", u"out.txt", u"csv", u"/data/out.txt"},
        {u"/data", u"/abs/name", u"xml", u"/abs/name.xml"},
        {u"/data", u"trail.  ", nullptr, u"/data/trail"},
        {u"/data", u"sub/..", nullptr, u"/data/sub/.."},
        {nullptr, u"/x/y/../z", u"", u"/x/z"},
        {u"/d", u"a.b/c", u"e", u"/d/a.b/c.e"},
    };
    for (const Case& c : cases) {
        char16_t out[BOS_MAX_PATH];
        ASSERT_EQ(bosMakePath(out, c.folder, c.file, c.ext), VO_OK);
        EXPECT_EQ(std::u16string(out), std::u16string(c.out));
    }
}

TEST_F(VoFileTest, ErrorTableByRuntimeNumber)
{
    struct Case {
        int error;
        uint16_t message;
    } cases[] = {
        {ENOENT, 1509}, {EBADF, 1507}, {ENOMEM, 1503}, {EACCES, 1508},
        {EMFILE, 30045}, {ENAMETOOLONG, 1512}, {EIO, 30041},
    };
    for (const Case& c : cases) {
        // Emptied for each error, so element 0 is the message of this case.
        scope.list().clear();
        bosPostFileErrorA(c.error, "name");
        ASSERT_EQ(scope.list().count(), 1u);
        EXPECT_EQ(scope.list().element(0)->messageNumber(), c.message) << c.error;
    }
    uint32_t got = 0;
    char byte;
    scope.list().clear();
    // Handle 0 is never open, so the read posts the same 1507 as EBADF.
    EXPECT_EQ(bosReadFile(0, 0, 0, &byte, 1, &got), VO_FAIL);
    EXPECT_EQ(lastMessage(), 1507);
    // Closing handle 0 is accepted, so callers may close a handle that a failed open has set to 0.
    EXPECT_EQ(bosCloseFile(0), VO_OK);
    EXPECT_EQ(bosSeekFile(0, 0, 0, 0), -1);
    EXPECT_EQ(bosFlushFile(0), 0);
}

TEST_F(VoFileTest, TextGoesOutInUtf8OrAnsi)
{
    char name[BOS_MAX_PATH];
    uint32_t handle = 0;
    ASSERT_EQ(bosOpenFileA(name, BOS_CREATE | BOS_TEMP_NAME, &handle), VO_OK);
    EXPECT_EQ(bosWriteTextW(handle, BOS_CURRENT, BOS_CURRENT, u"h\u00e9", 2, 1), VO_OK);
    // Longer than the local conversion buffer.
    std::u16string longText(1000, u'\u00e9');
    EXPECT_EQ(bosWriteTextW(handle, BOS_CURRENT, BOS_CURRENT, longText.data(),
                            static_cast<uint32_t>(longText.size()), 1), VO_OK);
    EXPECT_EQ(bosWriteTextW(handle, BOS_CURRENT, BOS_CURRENT, u"ok", 2, 0), VO_OK);
    std::vector<char> back(2100);
    uint32_t got = 0;
    EXPECT_EQ(bosReadFile(handle, 0, 0, back.data(), static_cast<uint32_t>(back.size()), &got), VO_OK);
    // 3 bytes for the first text, 2000 for a thousand two-byte characters and 2 for "ok".
    ASSERT_EQ(got, 3u + 2000u + 2u);
    EXPECT_EQ(std::string(back.data(), 3), "h\xc3\xa9");
    // Starts at the last two-byte character of the long text, so a byte lost or added where its
    // parts join would shift these four.
    EXPECT_EQ(std::string(back.data() + 3 + 1998, 4), "\xc3\xa9ok");
    EXPECT_EQ(bosCloseFile(handle), VO_OK);
}

TEST_F(VoFileTest, SmallTextFunctionsAndTime)
{
    // Appending works in place, so the array needs room for the new character and the terminator.
    char16_t text[8] = u"ab";
    wcsAppendChar(text, u'c');
    EXPECT_EQ(std::u16string(text), u"abc");
    EXPECT_EQ(strEquals("x", "x"), 1);
    EXPECT_EQ(strEquals("x", "y"), 0);
    EXPECT_EQ(strToUpperChar('q'), 'Q');
    EXPECT_EQ(strToUpperChar('Q'), 'Q');
    EXPECT_EQ(strToUpperChar('1'), '1');
    uint16_t now[7];
    bosGetLocalTime(now);
    // The bounds do not depend on when the test runs: element 1 is at most 12, element 2 holds the
    // year and element 6 stays below 1000.
    EXPECT_GE(now[0], 1);
    EXPECT_LE(now[1], 12);
    EXPECT_GE(now[2], 2024);
    EXPECT_LT(now[6], 1000);
    char folder[BOS_MAX_PATH];
    std::size_t n = bosGetCurrentFolderA(folder, 1);
    // Must be checked first, because n - 1 would wrap around for 0 and index far outside folder.
    ASSERT_GT(n, 0u);
    EXPECT_EQ(folder[n - 1], '/');
    char16_t wcwd[BOS_MAX_PATH];
    EXPECT_GT(bosGetCurrentDirW(0, wcwd), 0u);
}

} // namespace
