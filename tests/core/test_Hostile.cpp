// Hostile names and shapes of input, end to end through the core: loading a
// tree, loading a playlist, saving, and copying. Nothing may crash or hang,
// every byte of a name survives, and nothing is written outside the target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ListFixture.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/copy/uCopyEngine.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"
#include "core/copy/uTarget.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {
class HostileTest : public testsupport::ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        fs::create_directories(tree);
        fs::create_directories(target);
    }
    std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> TargetNames() const { return testsupport::Names(target); }

    const std::string tree = dir / "tree";
    const std::string target = dir / "target";
};

// Names that have broken programs before: every one must load, copy and keep
// its exact bytes.
const std::vector<std::string>& OddNames() {
    static const std::vector<std::string> names = {
        "-rf.mp3",  // looks like an option
        "--help.mp3",
        "two\nlines.mp3",         // newline
        "carriage\rreturn.mp3",   // CR
        "bad-\xff\xfe-utf8.mp3",  // not UTF-8
        "tab\tand space .mp3",
        "quote\"and'apos.mp3",
        "100%s %d.mp3",                  // format markers
        std::string(251, 'L') + ".mp3",  // 255 bytes: the longest name allowed
    };
    return names;
}
}  // namespace

TEST_F(HostileTest, OddNamesLoadFromATreeAndCopyByteForByte) {
    std::vector<std::string> expected;
    for (size_t i = 0; i < OddNames().size(); ++i) {
        WriteFile(tree + "/" + OddNames()[i], std::string(i + 1, 'x'));
        expected.push_back(tree + "/" + OddNames()[i]);
    }
    list.LoadDirectory(tree);
    EXPECT_EQ(Sorted(list.GetFilePaths()), Sorted(expected));
    EXPECT_EQ(list.CheckedCount(), static_cast<int>(OddNames().size()));

    struct Quiet : ICopyObserver {
    } observer;
    TCopyEngine engine(TReport(log, true), observer);
    const TCopyResult r = engine.Run(list.GetCheckedFilePaths(), target + "/", list.CheckedSize());
    EXPECT_EQ(r.Copied, static_cast<int>(OddNames().size()));
    EXPECT_EQ(TargetNames(), Sorted(OddNames()));
    for (size_t i = 0; i < OddNames().size(); ++i)
        EXPECT_EQ(ReadFile(target + "/" + OddNames()[i]), std::string(i + 1, 'x')) << OddNames()[i];
}

TEST_F(HostileTest, OddNamesAsPlaylistEntriesAndTheSavedPlaylist) {
    std::string m3u;
    for (const auto& name : OddNames()) {
        WriteFile(tree + "/" + name, "abc");
        // A line break inside a name cannot be written as one M3U line.
        if (name.find_first_of("\r\n") == std::string::npos) m3u += "tree/" + name + "\r\n";
    }
    WriteFile(dir / "odd.m3u", m3u);
    list.LoadPlaylist(dir / "odd.m3u");
    ASSERT_EQ(list.Count(), static_cast<int>(OddNames().size()) - 2);
    for (int i = 0; i < list.Count(); ++i) EXPECT_TRUE(list.At(i).Found) << list.At(i).FilePath;

    list.SavePlaylist(dir / "again.m3u");
    TAudioFiles reloaded(log, settings);
    reloaded.LoadPlaylist(dir / "again.m3u");
    EXPECT_EQ(reloaded.GetFilePaths(), list.GetFilePaths());
}

TEST_F(HostileTest, TreeAThousandLevelsDeepLoadsWithoutCrashOrHang) {
    // Paths far beyond PATH_MAX: made level by level from inside.
    testsupport::CwdGuard back;
    platform::SetCurrentDir(tree);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(::mkdir("level-of-a-deep-tree", 0755), 0) << i;
        ASSERT_EQ(::chdir("level-of-a-deep-tree"), 0) << i;
        if (i % 100 == 99) std::ofstream("track.mp3") << "x";
    }
    platform::SetCurrentDir(dir.path());
    WriteFile(tree + "/top.mp3", "top");
    list.LoadDirectory(tree);
    // The shallow file is always found; the deep ones, whose full paths exceed
    // what the system takes, load as entries without crashing the walk.
    const auto paths = list.GetFilePaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), tree + "/top.mp3"), paths.end());
    EXPECT_TRUE(list.IsLoaded());
    for (const auto& p : paths) EXPECT_EQ(platform::FileNamePart(p).back(), '3');
    // rm walks relative to open folders, so it can remove what no full path reaches.
    EXPECT_EQ(std::system(("rm -rf '" + tree + "'").c_str()), 0);
}

TEST_F(HostileTest, DevicesAndFifosAreNeverOpened) {
    ASSERT_EQ(::mkfifo((tree + "/pipe.mp3").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", tree + "/zero.mp3");  // a character device behind a link
    WriteFile(tree + "/real.mp3", "r");
    list.LoadDirectory(tree);
    WriteFile(dir / "dev.m3u", "/dev/zero.mp3\ntree/pipe.mp3\ntree/zero.mp3\n");
    list.LoadPlaylist(dir / "dev.m3u");
    int found = 0;
    for (const auto& f : list.GetFiles()) found += f.Found ? 1 : 0;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(list.CheckedSize(), 1);

    // Checked by hand, they still never get copied or opened.
    for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, true);
    struct Quiet : ICopyObserver {
    } observer;
    TCopyEngine engine(TReport(log, true), observer);
    const TCopyResult r = engine.Run(list.GetCheckedFilePaths(), target + "/", list.CheckedSize());
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(TargetNames(), (std::vector<std::string>{"real.mp3"}));
}

TEST_F(HostileTest, CopyNeverWritesOutsideTheTarget) {
    WriteFile(dir / "elsewhere/a.mp3", "a");
    WriteFile(tree + "/sub/b.mp3", "b");
    const std::vector<std::string> sources = {
        tree + "/../elsewhere/a.mp3",  // ".." segments in the folder part
        tree + "/sub/../sub/b.mp3",
        tree + "/sub/..",  // names that are not files
        tree + "/..",
        tree + "/sub/",
    };
    struct Quiet : ICopyObserver {
    } observer;
    TCopyEngine engine(TReport(log, true), observer);
    engine.Run(sources, target + "/", 2);
    EXPECT_EQ(TargetNames(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(testsupport::Names(dir.path()),
              (std::vector<std::string>{"Trackferry.ini", "elsewhere", "target", "tree"}));
    EXPECT_EQ(ReadFile(dir / "elsewhere/a.mp3"), "a");
}

TEST_F(HostileTest, TargetThatIsALinkToAFolder) {
    fs::create_symlink(target, dir / "stick");
    TTarget t(log);
    t.SetPath(dir / "stick");
    EXPECT_EQ(t.GetPath(), dir / "stick/");
    EXPECT_GT(t.AvailableSpace(), 0);
    WriteFile(tree + "/a.mp3", "a");
    struct Quiet : ICopyObserver {
    } observer;
    TCopyEngine engine(TReport(log, true), observer);
    EXPECT_EQ(engine.Run({tree + "/a.mp3"}, t.GetPath(), 1).Copied, 1);
    EXPECT_EQ(ReadFile(target + "/a.mp3"), "a");
    EXPECT_TRUE(fs::is_symlink(dir / "stick"));
}

TEST_F(HostileTest, PlaylistPathThatIsAFolderOrFifo) {
    fs::create_directory(dir / "folder.m3u");
    ASSERT_EQ(::mkfifo((dir / "fifo.m3u").c_str(), 0644), 0);
    quiet.LoadPlaylist(dir / "folder.m3u");
    quiet.LoadPlaylist(dir / "fifo.m3u");  // must not block
    EXPECT_FALSE(quiet.IsLoaded());
    int notExists = 0;
    int notAFile = 0;
    for (const auto& line : log.GetLines()) {
        notExists += line.find("Playlist does not exists.") != std::string::npos;
        notAFile += line.find("fifo.m3u cannot be read: it is not a regular file.") != std::string::npos;
    }
    EXPECT_EQ(notExists, 1);
    EXPECT_EQ(notAFile, 1);
}
