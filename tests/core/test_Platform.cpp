#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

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
