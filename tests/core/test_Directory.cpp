/*
 * Loads small folder trees made on disk through LoadDirectory and checks which entries come out,
 * in what order, which of them count as found, and what is logged or raised. Each test builds its
 * files below tree with Make, loads them, then reads the entries back from the list and the log
 * lines from Messages(). Two lists write to the same log: list raises TError on a failed load,
 * while quiet only logs it. Tests compare sorted paths, or pick an entry by its path, where the
 * order in which a folder is listed could vary.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/Errors.h"
#include "ListFixture.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "Unprivileged.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;

namespace {
class DirectoryTest : public testsupport::ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        fs::create_directory(tree);
    }
    // Files go into the tree that the tests load.
    std::string Make(const std::string& name, size_t size = 3) {
        // Names such as "sub/b.OGG" come here with no folder made first, so the tests rely on
        // WriteFile creating missing parents.
        testsupport::WriteFile(tree + "/" + name, std::string(size, 'a'));
        return tree + "/" + name;
    }

    // Only the path is set here; the folder itself appears in SetUp. The initializer reads dir, a
    // base member, which is constructed before this one.
    const std::string tree = dir / "tree";
};

// The expected walk, from the standard library's own directory listing.
void ExpectedWalk(const std::string& folder, std::vector<std::string>& out) {
    // Listing order is unspecified, so the expected list has to come from the folder itself and
    // not from a sorted or typed-in one. Links to folders are followed with no loop check, so use
    // this only on trees without links.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') continue;
        const std::string path = folder + "/" + name;
        const std::string ext = platform::LowerExtension(name);
        // The entry is added before the descent, so a folder named like an audio file comes ahead
        // of its own contents.
        if (ext == ".mp3" || ext == ".ogg" || ext == ".wav" || ext == ".wma") out.push_back(path);
        if (entry.is_directory()) ExpectedWalk(path, out);
    }
}
}  // namespace

TEST_F(DirectoryTest, TrailingSeparatorIsOptional) {
    Make("a.mp3", 10);
    Make("sub/b.OGG", 20);
    Make("notes.txt");
    list.LoadDirectory(tree);
    list.LoadDirectory(tree + "/");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.At(0).FilePath, list.At(2).FilePath);
    EXPECT_EQ(list.At(1).FilePath, list.At(3).FilePath);
    // Loading the same folder twice adds its entries twice: (10 + 20) x 2 = 60. The 3 bytes of
    // notes.txt are not counted.
    EXPECT_EQ(list.GetTotalSize(), 60);
    EXPECT_EQ(list.GetLocations(), std::vector<std::string>(2, tree + "/"));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Looking for .mp3 .ogg .wav .wma files.",
                                                    "Directory " + tree + "/ loaded.",
                                                    "Looking for .mp3 .ogg .wav .wma files.",
                                                    "Directory " + tree + "/ loaded."}));
}

TEST_F(DirectoryTest, NoDirectoryFailsUnderTheConvention) {
    const std::string file = Make("a.mp3");
    // A missing path, a regular file and an empty path all fail with the same message.
    for (const std::string& path : {dir / "missing", file, std::string()}) {
        // A fresh log each round leaves exactly two lines to compare, one from list and one from
        // quiet.
        log = TLog();
        EXPECT_THROW(list.LoadDirectory(path), TError) << path;
        EXPECT_NO_THROW(quiet.LoadDirectory(path));
        EXPECT_EQ(Messages(), std::vector<std::string>(2, "Error: Directory does not exists."));
    }
    EXPECT_EQ(list.Count() + quiet.Count(), 0);
    EXPECT_FALSE(list.IsLoaded() || quiet.IsLoaded());
}

TEST_F(DirectoryTest, EmptyDirectoryStillCountsAsLoaded) {
    list.LoadDirectory(tree);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetLocation(), tree + "/");
    EXPECT_EQ(Messages().back(), "Directory " + tree + "/ loaded.");
}

TEST_F(DirectoryTest, DotNamesAreSkippedWithEverythingBelow) {
    Make(".hidden/a.mp3");
    Make(".b.mp3");
    Make("sub/.c.mp3");
    Make("sub/.deeper/d.mp3");
    const std::string e = Make("sub/e.mp3");
    list.LoadDirectory(tree);
    // Of the five files only e has no dot name anywhere on its path below tree; sub itself is
    // still entered.
    EXPECT_EQ(list.GetFilePaths(), std::vector<std::string>{e});
}

TEST_F(DirectoryTest, FolderNamedLikeAnAudioFileIsAnEntryAndIsScanned) {
    const std::string inside = Make("album.mp3/track.mp3");
    list.LoadDirectory(tree);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).FilePath, tree + "/album.mp3");
    EXPECT_FALSE(list.At(0).Found);
    EXPECT_EQ(list.At(1).FilePath, inside);
    EXPECT_TRUE(list.At(1).Found);
    EXPECT_EQ(Messages()[1], "Error: File " + tree + "/album.mp3 cannot be read: it is not a regular file.");
}

TEST_F(DirectoryTest, DepthFirstInTheOrderTheFolderIsListed) {
    for (const char* name : {"a.mp3", "B/x.mp3", "B/y.wav", "B/C/z.ogg", "B/C/w.wma", "d.mp3", "E/f.mp3",
                             "E/g.txt", "h.wav", "i.mp3", "J/K/L/k.mp3"})
        Make(name);
    std::vector<std::string> expected;
    ExpectedWalk(tree, expected);
    list.LoadDirectory(tree);
    EXPECT_EQ(list.GetFilePaths(), expected);
    // Eleven files are made and E/g.txt is left out. The fixed count also guards against both
    // walks missing the same file.
    EXPECT_EQ(list.Count(), 10);
}

TEST_F(DirectoryTest, LinksAreFollowedButALoopIsNotEnteredAgain) {
    const std::string x = Make("a/x.mp3");
    fs::create_directory_symlink("..", tree + "/a/up");        // back to the tree: a loop
    fs::create_directory_symlink(tree + "/a", tree + "/b");    // a second way into a: followed
    fs::create_symlink(x, tree + "/a/link.mp3");               // a link to a file counts as the file
    fs::create_symlink(tree + "/nowhere", tree + "/dangling.mp3");
    // Opening a FIFO for reading waits until a writer appears, so a load that opened this one
    // would hang the test.
    ASSERT_EQ(::mkfifo((tree + "/pipe.mp3").c_str(), 0644), 0);  // must not block
    list.LoadDirectory(tree);
    std::vector<std::string> found, missing;
    for (const auto& f : list.GetFiles()) (f.Found ? found : missing).push_back(f.FilePath);
    std::sort(found.begin(), found.end());
    std::sort(missing.begin(), missing.end());
    // a and b are the same folder, yet both are listed: a folder is refused only while the walk is
    // already inside it, not because it was seen before. That is why nothing shows up below a/up
    // or b/up, which both lead back to tree.
    EXPECT_EQ(found, (std::vector<std::string>{tree + "/a/link.mp3", tree + "/a/x.mp3", tree + "/b/link.mp3",
                                               tree + "/b/x.mp3"}));
    EXPECT_EQ(missing, (std::vector<std::string>{tree + "/dangling.mp3", tree + "/pipe.mp3"}));
    EXPECT_TRUE(list.IsLoaded());
}

TEST_F(DirectoryTest, SelfLoopEnds) {
    Make("x.mp3");
    fs::create_directory_symlink(".", tree + "/again.mp3");  // a link to itself, named like audio
    list.LoadDirectory(tree);
    std::vector<std::string> paths = list.GetFilePaths();
    std::sort(paths.begin(), paths.end());
    // The link is an entry because of its name, but it is not entered, so there is no
    // again.mp3/x.mp3.
    EXPECT_EQ(paths, (std::vector<std::string>{tree + "/again.mp3", tree + "/x.mp3"}));
}

TEST_F(DirectoryTest, RelativeDirectoryGivesPathsAgainstTheCurrentDirectory) {
    Make("sub/a.mp3");
    // This works only while the current directory is dir, the parent of tree. The entries get
    // absolute paths, but the location stays as given, plus a slash.
    list.LoadDirectory("tree");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.At(0).FilePath, tree + "/sub/a.mp3");
    EXPECT_TRUE(list.At(0).Found);
    EXPECT_EQ(list.GetLocation(), "tree/");
}

TEST_F(DirectoryTest, OddNamesAndDeepTrees) {
    const std::string newline = Make("two\nlines.mp3", 4);
    std::string deep = "d";
    for (int i = 0; i < 150; ++i) deep += "/d";  // deeper than the folders kept open
    const std::string bottom = Make(deep + "/bottom.mp3", 5);
    const std::string after = Make("z/after.mp3", 6);
    list.LoadDirectory(tree);
    std::vector<std::string> paths = list.GetFilePaths();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{newline, bottom, after};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(list.GetTotalSize(), 15);
}

TEST_F(DirectoryTest, UnreadableFolderIsPassedOverUnreadableFileEndsTheLoad) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
    const std::string a = Make("open/a.mp3");
    Make("closed/b.mp3");
    ::chmod((tree + "/closed").c_str(), 0);
    list.LoadDirectory(tree);
    EXPECT_EQ(list.GetFilePaths(), std::vector<std::string>{a});
    // The two lines are "Looking for" and "loaded".
    EXPECT_EQ(Messages().size(), 2u);  // nothing said about the closed folder

    // A folder that can be listed but not searched: its files cannot be
    // looked at, so they are not found, as AddFile would have them.
    list.Clear();
    const std::string listed = Make("listonly/c.mp3");
    ::chmod((tree + "/listonly").c_str(), 0444);
    list.LoadDirectory(tree);
    ASSERT_EQ(list.Count(), 2);
    // Either folder may be listed first, so the index is looked up; with two entries, 1 - at is
    // the other one.
    const int at = list.At(0).FilePath == listed ? 0 : 1;
    EXPECT_EQ(list.At(at).FilePath, listed);
    EXPECT_FALSE(list.At(at).Found);
    EXPECT_TRUE(list.At(1 - at).Found);
    ::chmod((tree + "/listonly").c_str(), 0755);

    const std::string locked = Make("open/locked.mp3");
    ::chmod(locked.c_str(), 0);
    try {
        quiet.LoadDirectory(tree);  // file-system errors leave whatever the flag says
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        // Unlike a folder that cannot be entered, a regular file that cannot be opened stops the
        // load, and the exception carries its path.
        EXPECT_EQ(e.path1(), locked);
    }
    EXPECT_FALSE(quiet.IsLoaded());
}

// A source folder that cannot be read is said so in one line naming it and
// the reason, under the failure convention, and nothing counts as loaded.
// Folders below a readable source that cannot be read stay silent.
TEST_F(DirectoryTest, UnreadableSourceFolderIsSaidSoOnce) {
    Make("closed/a.mp3");
    const std::string open = Make("open/b.mp3");
    Make("open/shut/c.mp3");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(tree.c_str(), 0755);
    ::chmod((tree + "/open").c_str(), 0755);
    ::chmod((tree + "/closed").c_str(), 0);
    ::chmod((tree + "/open/shut").c_str(), 0);
    // Permissions do not bind root, so the loads run unprivileged. The folders above are opened to
    // 0755 first so that another user can reach them. Results are gathered into one string and
    // compared after the call returns.
    const std::string got = testsupport::AsUnprivileged([&] {
        std::string out;
        quiet.LoadDirectory(tree + "/closed");
        out += (quiet.IsLoaded() ? "loaded\n" : "not loaded\n");
        quiet.LoadDirectory(tree + "/open");
        out += (quiet.IsLoaded() ? "loaded\n" : "not loaded\n");
        for (const auto& path : quiet.GetFilePaths()) out += path + "\n";
        // The log is copied before list loads, so the last failure shows up only through its
        // exception.
        for (const auto& line : Messages()) out += line + "\n";
        try {
            list.LoadDirectory(tree + "/closed");
        } catch (const TError& e) {
            out += std::string("raised: ") + e.what() + "\n";
        }
        return out;
    });
    const std::string closed = "Directory " + tree + "/closed/ cannot be read (Permission denied).";
    // The closed source fails before any "Looking for" line is logged. The log puts "Error: "
    // before the text, while what() gives it bare. Nothing mentions open/shut.
    EXPECT_EQ(got, "not loaded\nloaded\n" + open + "\nError: " + closed + "\nLooking for .mp3 .ogg .wav .wma files.\n" +
                       "Directory " + tree + "/open/ loaded.\nraised: " + closed + "\n");
}
