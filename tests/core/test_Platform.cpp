#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>

#include "core/copy/uTargetFs.h"
#include "core/platform/Platform.h"
#include "core/platform/Process.h"
#include "TestSupport.h"

using namespace platform;

TEST(Platform, PathRules) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* ext;
        bool absolute;
    };
    const Case cases[] = {
        {"/music/list.m3u", "list.m3u", "/music", ".m3u", true},
        {"/list.m3u", "list.m3u", "/", ".m3u", true},
        {"list.M3U", "list.M3U", "", ".m3u", false},
        {"sub/a.Mp3", "a.Mp3", "sub", ".mp3", false},
        {"/a.b/c", "c", "/a.b", "", true},  // a separator after the dot: no extension
        {"/music/", "", "/music", "", true},
        {"noext", "noext", "", "", false},
        {"", "", "", "", false},
        {"/x/.hidden", ".hidden", "/x", ".hidden", true},
        {"/x/song.ÄÖ", "song.ÄÖ", "/x", ".ÄÖ", true},  // only A to Z fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNamePart(c.path), c.name);
        EXPECT_EQ(FolderPart(c.path), c.folder);
        EXPECT_EQ(LowerExtension(c.path), c.ext);
        EXPECT_EQ(HasDrive(c.path), c.absolute);
    }
    EXPECT_EQ(ResolveAgainst("/music", "a.mp3"), "/music/a.mp3");
    EXPECT_EQ(ResolveAgainst("/", "a.mp3"), "/a.mp3");
    EXPECT_EQ(ResolveAgainst("/music", "../x/a.mp3"), "/music/../x/a.mp3");  // not normalised
    EXPECT_EQ(ResolveAgainst("/music", "/abs/a.mp3"), "/abs/a.mp3");
    EXPECT_EQ(WithTrailingSeparator("/m"), "/m/");
    EXPECT_EQ(WithTrailingSeparator("/m/"), "/m/");
}

// One reading of UTF-8 for every part of the program: the playlist loader
// and the target's names refuse the same sequences.
TEST(Platform, Utf8CharactersAndWhatIsRefused) {
    const struct {
        const char* bytes;
        char32_t code;  // of the first character
        size_t length;  // 0: not well formed
    } cases[] = {
        {"a", U'a', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC3\xA9", 0xE9, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},           // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3},           // just above them
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\x80", 0, 0},                     // overlong NUL
        {"\xC1\xBF", 0, 0},                     // overlong, two bytes
        {"\xE0\x9F\xBF", 0, 0},                // overlong, three bytes
        {"\xF0\x8F\xBF\xBF", 0, 0},            // overlong, four bytes
        {"\xED\xA0\x80", 0, 0},                // U+D800
        {"\xED\xBF\xBF", 0, 0},                // U+DFFF
        {"\xF4\x90\x80\x80", 0, 0},            // U+110000
        {"\xF7\xBF\xBF\xBF", 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0},        // five bytes
        {"\x80", 0, 0},                         // a stray continuation byte
        {"\xFF", 0, 0},
        {"\xC3", 0, 0},                         // cut short
        {"\xE2\x82", 0, 0},
        {"\xE2\x28\xA1", 0, 0},                // not a continuation byte
    };
    for (const auto& c : cases) {
        const std::string bytes = c.bytes;
        SCOPED_TRACE(testing::PrintToString(bytes));
        const TUtf8Char got = DecodeUtf8(bytes);
        EXPECT_EQ(got.Bytes, c.length);
        if (c.length != 0) {
            EXPECT_EQ(static_cast<std::uint32_t>(got.Code), static_cast<std::uint32_t>(c.code));
        }
        const bool wellFormed = c.length == bytes.size();
        EXPECT_EQ(IsWellFormedUtf8("x" + bytes + "y"), wellFormed);
        // A tag's text keeps what is well formed, the rest becomes U+FFFD.
        const std::string repaired = RepairedUtf8("x" + bytes + "y");
        if (wellFormed) {
            EXPECT_EQ(repaired, "x" + bytes + "y");
        } else {
            EXPECT_TRUE(IsWellFormedUtf8(repaired));
            EXPECT_TRUE(repaired.starts_with("x\uFFFD") && repaired.ends_with("\uFFFDy")) << repaired;
        }
        // A name on FAT keeps a character only where the loader would.
        const std::string name = "x" + bytes + "y.mp3";
        EXPECT_EQ(AdaptFileName(name, true) == name, wellFormed);
    }
    EXPECT_TRUE(IsWellFormedUtf8(""));
}

// The one ASCII fold: A to Z only, every other byte as it is.
TEST(Platform, AsciiFoldTouchesOnlyAToZ) {
    EXPECT_EQ(AsciiLower("AbZ@[`{\xC3\x84\xC3\xA4"), "abz@[`{\xC3\x84\xC3\xA4");
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {".MP3", ".mp3", 0}, {".mp3", ".OGG", -1}, {".Wav", ".wa", 1}, {"", "", 0},
        {"_", "a", -1},  // '_' (0x5F) sorts before 'a', though after 'A'
        {"\xC3\x84", "\xC3\xA4", -1},  // Ä and ä stay apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int order = AsciiCompareNoCase(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        const int back = AsciiCompareNoCase(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
    }
}

TEST(Platform, SizeTextGroupsWithFullStops) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},           {1023, "0"},          {1024, "1"},
        {1048576, "1.024"}, {1024LL * 999, "999"}, {1024LL * 1000, "1.000"},
        {1024LL * 1234567, "1.234.567"}, {-2048, "-2"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeKb(bytes), text) << bytes;
    EXPECT_EQ(GroupThousands(LLONG_MIN), "-9.223.372.036.854.775.808");
}

TEST(Platform, FormatTextKeepsPercentSignsOfArguments) {
    EXPECT_EQ(FormatText("File does not exists %s.", {"/a/100%s.mp3"}), "File does not exists /a/100%s.mp3.");
    EXPECT_EQ(FormatText("Progress: %d/%d", {"1", "3"}), "Progress: 1/3");
    EXPECT_EQ(FormatText("no markers", {"x"}), "no markers");
    EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and %s");
}

TEST(Platform, CurrentDirectoryAndFileTests) {
    testsupport::TempDir dir;
    testsupport::CwdGuard guard;
    SetCurrentDir(dir.path());
    EXPECT_EQ(std::filesystem::canonical(CurrentDir()), std::filesystem::canonical(dir.path()));
    EXPECT_THROW(SetCurrentDir(dir / "missing"), std::system_error);

    testsupport::WriteFile(dir / "f.mp3", "abc");
    EXPECT_TRUE(IsRegularFile(dir / "f.mp3"));
    EXPECT_FALSE(IsDirectory(dir / "f.mp3"));
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_FALSE(IsRegularFile(dir.path()));
    EXPECT_FALSE(Exists(dir / "nothing"));
    EXPECT_GT(FreeSpace(dir.path()), 0);
    EXPECT_EQ(FreeSpace(dir / "nothing"), -1);
    EXPECT_EQ(ExeDir().back(), '/');
}

// Bytes from outside are read without waiting, from regular files only, and
// never past their limit: a FIFO, a device or a huge file cannot hang the
// caller or fill its memory.
TEST(Platform, GuardedReadTakesOnlyRegularFilesWithinTheirLimit) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "small.ini", "abc");
    testsupport::WriteFile(dir / "big.ini", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.jpg");
    std::filesystem::create_directory(dir / "folder");

    struct Case {
        std::string name;
        int result;
        std::string text;
    } cases[] = {
        {"small.ini", 0, "abc"},
        {"big.ini", kTooLarge, ""},
        {"fifo", kNotRegularFile, ""},
        {"zero.jpg", kNotRegularFile, ""},
        {"folder", EISDIR, ""},
        {"missing", ENOENT, ""},
        {".", EISDIR, ""},
    };
    const TFd folder = OpenFolder(dir.path());
    for (const auto& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(ReadWhole(dir / c.name, bytes, 10), c.result) << c.name;
        EXPECT_EQ(bytes, c.text) << c.name;
        EXPECT_EQ(ReadWholeAt(folder.get(), c.name, bytes, 10, TLink::Followed), c.result) << c.name;
        EXPECT_EQ(bytes, c.text) << c.name;
    }
    std::string bytes;
    EXPECT_EQ(ReadWholeAt(folder.get(), "zero.jpg", bytes, 10), ELOOP) << "a link is not followed unless asked";
    EXPECT_EQ(ReadWhole(dir / "big.ini", bytes, 100), 0);
    EXPECT_EQ(ReadFailureText(kTooLarge, 10), "it is larger than 10 bytes");
    EXPECT_EQ(ReadFailureText(kNotRegularFile, 10), "it is not a regular file");
}

// A folder below an open one is reached part by part: never above it,
// never through a link, and made on the way only when asked.
TEST(Platform, FoldersBeneathAnOpenFolderAreNeverReachedThroughALinkOrAbove) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "in/a/b");
    std::filesystem::create_directory_symlink(dir / "in/a", dir / "in/link");
    std::filesystem::create_directory_symlink(dir.path(), dir / "in/a/up");
    testsupport::WriteFile(dir / "in/file", "");
    const TFd in = OpenFolder(dir / "in");
    const struct {
        const char* relative;
        bool make;
        int result;  // 0, or the errno
    } cases[] = {
        {"", false, 0},           {"a/b", false, 0},         {"a/b/", false, EINVAL}, {"a//b", false, EINVAL},
        {"./a", false, EINVAL},   {"a/../a", false, EINVAL}, {"..", true, EINVAL},    {"link", false, ENOTDIR},
        {"link/b", true, ENOTDIR},  {"a/up/in", true, ENOTDIR},  {"file/x", true, ENOTDIR}, {"new", false, ENOENT},
    };
    for (const auto& c : cases) {
        const TFd fd(OpenFolderBeneath(in.get(), c.relative, c.make));
        EXPECT_EQ(fd.get() < 0 ? -fd.get() : 0, c.result) << c.relative;
    }
    std::vector<std::string> made;
    const TFd fresh(OpenFolderBeneath(in.get(), "a/new/newer", true, &made));
    EXPECT_GE(fresh.get(), 0);
    EXPECT_EQ(made, (std::vector<std::string>{"a/new", "a/new/newer"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "in/a/new/newer"));
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "in") << "nothing made above";
}

// Every call that opens a descriptor tells its failure in its answer, as
// -errno: a caller that reads errno afterwards may read another call's.
TEST(Platform, DescriptorFactoriesAnswerMinusErrno) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "file", "");
    const TFd folder = OpenFolder(dir.path());
    ASSERT_GE(folder.get(), 0);
    const std::string missing = dir / "missing";
    const struct {
        const char* call;
        std::function<int()> open;
        int error;
    } cases[] = {
        {"OpenFolder missing", [&] { return OpenFolder(missing).release(); }, ENOENT},
        {"OpenFolder file", [&] { return OpenFolder(dir / "file").release(); }, ENOTDIR},
        {"DuplicateFd", [] { return DuplicateFd(INT_MAX).release(); }, EBADF},
        {"OpenFolderAt", [&] { return OpenFolderAt(folder.get(), "file"); }, ENOTDIR},
        {"CreateNewAt", [&] { return CreateNewAt(folder.get(), "file"); }, EEXIST},
        {"OpenForReadAt", [&] { return OpenForReadAt(folder.get(), "missing"); }, ENOENT},
        {"OpenForRead", [&] { return OpenForRead(missing); }, ENOENT},
        {"OpenForWriting", [&] { return OpenForWriting(dir / "missing/x", false); }, ENOENT},
        {"OpenForAppendKept", [&] { return OpenForAppendKept(dir / "missing/x"); }, ENOENT},
        {"OpenLockFile", [&] { return OpenLockFile(dir / "missing/x"); }, ENOENT},
        {"AnonymousFile", [&] { return AnonymousFile(missing); }, ENOENT},
    };
    for (const auto& c : cases) {
        errno = 0;
        const TFd answer(c.open());
        EXPECT_EQ(answer.get(), -c.error) << c.call;
    }
}

TEST(Platform, GeneratorIsInjectable) {
    SeedRng(42);
    const auto a = Rng()();
    SeedRng(42);
    EXPECT_EQ(Rng()(), a);
}

TEST(Platform, DataFolderPortableOrInstalled) {
    struct Case {
        const char* exeDir;
        bool writable;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/tf/", true, "/x/cfg", "/home/u", "/opt/tf/"},          // portable copy
        {"/opt/tf/", false, "/x/cfg", "/home/u", "/x/cfg/Trackferry/"},  // read-only folder
        {"/opt/tf/", false, nullptr, "/home/u", "/home/u/.config/Trackferry/"},
        {"/opt/tf/", false, "relative", "/home/u", "/home/u/.config/Trackferry/"},  // not absolute: ignored
        {"/usr/bin/", true, nullptr, "/root", "/root/.config/Trackferry/"},  // installed, even when writable
        {"/opt/tf/", false, nullptr, nullptr, "/opt/tf/"},
        {"/usr/local/bin/", true, "/x", "/h", "/x/Trackferry/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseDataDir(c.exeDir, c.writable, "/usr/bin", c.xdg, c.home), c.expected) << c.exeDir;
}

// A portable copy reads the settings it carries, even from a folder it
// cannot write to; an installed copy never looks beside itself.
TEST(Platform, SettingsBesideAPortableCopyAreRead) {
    struct Case {
        const char* exeDir;
        bool fileBesideExe;
        const char* dataDir;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/tf/", true, "/x/cfg/Trackferry/", "/opt/tf/"},  // read-only portable copy with its own ini
        {"/opt/tf/", false, "/x/cfg/Trackferry/", "/x/cfg/Trackferry/"},
        {"/opt/tf/", true, "/opt/tf/", "/opt/tf/"},  // writable portable copy
        {"/usr/bin/", true, "/root/.config/Trackferry/", "/root/.config/Trackferry/"},
        {"/usr/local/bin/", true, "/h/.config/Trackferry/", "/h/.config/Trackferry/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseSettingsDir(c.exeDir, c.fileBesideExe, "/usr/bin", c.dataDir), c.expected) << c.exeDir;
}

// The first stop signal is caught into the pipe; a second one ends the
// program at once, whatever it is busy with and whether or not anything took
// the first from the pipe yet (a long load, a removal, a slow stat).
TEST(Platform, SecondStopSignalEndsAtOnceInEveryPhase) {
    for (const int second : {SIGINT, SIGTERM}) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            TStopSignalPipe stops;
            ::raise(SIGTERM);
            const char alive = 'a';
            (void)::write(report[1], &alive, 1);
            ::raise(second);
            ::_exit(0);
        }
        ::close(report[1]);
        char alive = 0;
        EXPECT_EQ(::read(report[0], &alive, 1), 1) << "the first signal is caught";
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the second signal was caught too";
        EXPECT_EQ(WTERMSIG(status), second);
    }
}
