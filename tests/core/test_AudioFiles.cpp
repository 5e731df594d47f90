/*
 * Exercises the audio file list against real files in a scratch folder: what adding, deleting,
 * checking and clearing do to the entries, the totals and the log. Two lists share one log and one
 * filter: `list` throws TError on a bad index, while `quiet`, the unattended one, only logs it.
 * The last test runs random operations and compares the list's totals with a fresh count after
 * each.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <type_traits>

#include "core/log/Errors.h"
#include "ListFixture.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace {
class AudioFilesTest : public testsupport::ListTest {
protected:
    // The guard matters because back() on an empty container is undefined.
    std::string LastLine() const { return log.GetLines().empty() ? "" : log.GetLines().back(); }
};

// Asking inside a template turns a missing member into false instead of a compile error, so a
// static_assert can demand that the member does not exist.
template <class T>
concept TakesALaterLog = requires(T& object, TLog* log) {
    object.SetLog(log);
};
template <class T>
concept TakesLaterSettings = requires(T& object, TSettings* settings) {
    object.SetSettings(settings);
};
}  // namespace

TEST_F(AudioFilesTest, FoundFileIsCheckedWithSizeAndTitle) {
    const std::string path = Make("Song.mp3", 1234);
    list.AddFile(path);
    ASSERT_EQ(list.Count(), 1);
    const TAudioFile& f = list.At(0);
    EXPECT_EQ(f.FilePath, path);
    EXPECT_EQ(f.Title(), "Song");
    EXPECT_EQ(f.FileSize, 1234);
    EXPECT_TRUE(f.Checked);
    EXPECT_TRUE(f.Found);
    EXPECT_EQ(list.GetTotalSize(), 1234);
    EXPECT_EQ(list.CheckedCount(), 1);
    EXPECT_EQ(list.CheckedSize(), 1234);
    EXPECT_TRUE(log.GetLines().empty());  // no line per added file
}

// The three refused paths are an existing file, an empty path and a missing file. None may leave
// an entry or a log line, so the filter has to be asked before the disk.
TEST_F(AudioFilesTest, FilterDecidesBeforeAnything) {
    settings.SetFilterText(".mp3;.flac");
    Make("a.txt", 1);
    list.AddFile(dir / "a.txt");
    list.AddFile("");
    list.AddFile(dir / "missing.wav");  // not accepted: not even logged
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(log.GetLines().empty());
    Make("LOUD.MP3", 5);
    // Accepted although the filter says ".mp3", since extensions are compared without regard to
    // case.
    list.AddFile(dir / "LOUD.MP3");
    EXPECT_EQ(list.Count(), 1);
}

// The cut is four characters whatever the extension's length: "Song.flac" has nine and keeps
// "Song.", while "a.b" has only three and gives an empty title.
TEST_F(AudioFilesTest, TitleCutsExactlyFourCharacters) {
    settings.SetFilterText(".mp3;.flac;.b");
    list.AddFile(Make("Song.flac", 1));
    list.AddFile(Make("a.b", 1));
    list.AddFile(Make("x.mp3", 1));
    EXPECT_EQ(list.At(0).Title(), "Song.");
    EXPECT_EQ(list.At(1).Title(), "");
    EXPECT_EQ(list.At(2).Title(), "x");
}

TEST_F(AudioFilesTest, RelativePathsResolveAgainstTheCurrentDirectory) {
    Make("sub/a.mp3", 3);
    list.AddFile("sub/a.mp3");
    // Climbs out of the scratch folder and back in, so the path is valid but holds a "..".
    list.AddFile("../" + platform::FileNamePart(dir.path()) + "/sub/a.mp3");
    // Moving away after the first two adds shows that a path is made absolute when it is added,
    // not when it is read.
    platform::SetCurrentDir("/");
    list.AddFile("nothing-here.mp3");
    EXPECT_EQ(list.At(0).FilePath, dir / "sub/a.mp3");
    EXPECT_TRUE(list.At(0).Found);
    EXPECT_NE(list.At(1).FilePath.find("/../"), std::string::npos);  // not normalised
    EXPECT_TRUE(list.At(1).Found);
    EXPECT_EQ(list.At(2).FilePath, "/nothing-here.mp3");
}

TEST_F(AudioFilesTest, MissingFileIsLoggedNeverRaised) {
    // Even `list`, which throws on a bad index, must only log a missing file.
    for (TAudioFiles* files : {&list, &quiet}) {
        files->AddFile(dir / "gone.mp3");
        // Comparing from " - " on skips the front of the line, which is not fixed text.
        EXPECT_EQ(LastLine().substr(LastLine().find(" - ")),
                  " - Error: File does not exists " + (dir / "gone.mp3") + ".");
    }
    ASSERT_EQ(list.Count(), 1);
    ASSERT_EQ(quiet.Count(), 1);
    // The missing file still takes a place in the list, but with size 0, no check mark and an
    // empty title, so it adds nothing to the totals.
    EXPECT_FALSE(list.At(0).Found);
    EXPECT_FALSE(list.At(0).Checked);
    EXPECT_EQ(list.At(0).FileSize, 0);
    EXPECT_EQ(list.At(0).Title(), "");
}

TEST_F(AudioFilesTest, NotRegularFilesCountAsNotFound) {
    std::filesystem::create_directory(dir / "folder.mp3");
    // Opening a pipe for reading normally waits for a writer, so an AddFile that did this would
    // hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    list.AddFile(dir / "folder.mp3");
    list.AddFile(dir / "pipe.mp3");  // must not block
    ASSERT_EQ(list.Count(), 2);
    EXPECT_FALSE(list.At(0).Found);
    EXPECT_FALSE(list.At(1).Found);
}

TEST_F(AudioFilesTest, ReadOnlyFileIsFound) {
    const std::string path = Make("ro.mp3", 7);
    ::chmod(path.c_str(), 0444);
    list.AddFile(path);
    EXPECT_TRUE(list.At(0).Found);
    EXPECT_EQ(list.At(0).FileSize, 7);
}

TEST_F(AudioFilesTest, LargeFileGetsItsTrue64BitSize) {
    const std::string path = dir / "big.mp3";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5 GiB is 5368709120, above the 4294967296 values of 32 bits; a size cut to 32 bits would
    // come out as 1073741824.
    const off_t size = 5LL * 1024 * 1024 * 1024;
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse
    ::close(fd);
    list.AddFile(path);
    EXPECT_EQ(list.At(0).FileSize, size);
    EXPECT_EQ(list.CheckedSize(), size);
}

TEST_F(AudioFilesTest, NonUtf8NameKeepsItsBytes) {
    // Neither byte is valid UTF-8 here, so any conversion on the way through the list would change
    // or reject the name.
    const std::string name = std::string("caf\xE9-\xFF.mp3");
    const std::string path = Make(name, 2);
    list.AddFile(path);
    ASSERT_TRUE(list.At(0).Found);
    EXPECT_EQ(list.At(0).FilePath, path);
    EXPECT_EQ(list.GetFilePaths().front(), path);
}

TEST_F(AudioFilesTest, SamePathTwiceCountsTwice) {
    const std::string path = Make("a.mp3", 10);
    list.AddFile(path);
    list.AddFile(path);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTotalSize(), 20);
}

TEST_F(AudioFilesTest, DeleteAndIsCheckedRangeErrors) {
    list.AddFile(Make("a.mp3", 10));
    // With one entry, -1 lies just below the valid range and 1 just above it.
    for (int bad : {-1, 1}) {
        EXPECT_THROW(list.Delete(bad), TError);
        EXPECT_EQ(LastLine().substr(LastLine().find(" - ")), " - Error: Index out of bounds.");
        EXPECT_THROW(list.IsChecked(bad), TError);
    }
    quiet.AddFile(dir / "a.mp3");
    const size_t lines = log.GetLines().size();
    EXPECT_NO_THROW(quiet.Delete(5));
    EXPECT_FALSE(quiet.IsChecked(1));
    // One line for each of the two refused calls; IsChecked answers false for an index it refuses.
    EXPECT_EQ(log.GetLines().size(), lines + 2);
    EXPECT_EQ(quiet.Count(), 1);
    EXPECT_TRUE(quiet.IsChecked(0));
}

TEST_F(AudioFilesTest, DeleteKeepsTotalsAndLocations) {
    list.AddFile(Make("a.mp3", 10));
    list.AddFile(Make("b.mp3", 20));
    list.AddFile(Make("c.mp3", 30));
    list.Delete(1);
    EXPECT_EQ(list.GetTotalSize(), 40);
    EXPECT_EQ(list.At(1).FilePath, dir / "c.mp3");
    // The picks are unsorted and name 1 twice. Each entry must go once, or the total would fall
    // below 0.
    list.DeleteMany({1, 0, 1});
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetTotalSize(), 0);
}

TEST_F(AudioFilesTest, DeleteManyEqualsDeletingOneByOneFromTheTop) {
    for (int i = 0; i < 50; ++i) list.AddFile(Make("f" + std::to_string(i) + ".mp3", static_cast<size_t>(i)));
    TAudioFiles oneByOne(log, settings);
    for (int i = 0; i < 50; ++i) oneByOne.AddFile(dir / ("f" + std::to_string(i) + ".mp3"));
    std::vector<int> picks;
    // Takes 0, 3 and so on up to 48, which is 17 picks; with 49 added, 18 go and 32 stay.
    for (int i = 0; i < 50; i += 3) picks.push_back(i);
    picks.push_back(49);
    // Going from the highest index down keeps the lower ones valid, since a deletion shifts only
    // the entries after it.
    for (auto it = picks.rbegin(); it != picks.rend(); ++it) oneByOne.Delete(*it);
    list.DeleteMany(picks);
    EXPECT_EQ(list.GetFilePaths(), oneByOne.GetFilePaths());
    EXPECT_EQ(list.GetTotalSize(), oneByOne.GetTotalSize());
    // Index 0 is valid and 1000 is not, so all picks must be tested before the first entry is
    // removed.
    EXPECT_THROW(list.DeleteMany({0, 1000}), TError);
    EXPECT_EQ(list.Count(), oneByOne.Count());  // nothing removed
}

TEST_F(AudioFilesTest, PathListsAndCheckedPaths) {
    EXPECT_TRUE(list.GetFilePaths().empty());
    list.AddFile(Make("a.mp3", 1));
    list.AddFile(dir / "missing.mp3");
    list.AddFile(Make("b.mp3", 1));
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{dir / "a.mp3", dir / "missing.mp3", dir / "b.mp3"}));
    EXPECT_EQ(list.GetCheckedFilePaths(), (std::vector<std::string>{dir / "a.mp3", dir / "b.mp3"}));
}

TEST_F(AudioFilesTest, ClearResetsEverythingButLogSettingsAndTheUnattendedFlag) {
    quiet.AddFile(Make("a.mp3", 1));
    quiet.Clear();
    EXPECT_EQ(quiet.Count(), 0);
    EXPECT_EQ(quiet.GetTotalSize(), 0);
    EXPECT_TRUE(quiet.IsUnattended());
    EXPECT_FALSE(quiet.IsLoaded());
    EXPECT_EQ(quiet.GetLocation(), "");
    quiet.AddFile(dir / "missing.mp3");  // still logs through the same log
    EXPECT_NE(LastLine().find("File does not exists"), std::string::npos);
    // On the emptied list any index is out of range; not throwing shows that the unattended flag
    // outlived Clear.
    EXPECT_NO_THROW(quiet.Delete(5));
}

TEST_F(AudioFilesTest, LogAndSettingsAreTheOnesItWasMadeWith) {
    // Nothing can hand a list another log or filter later.
    static_assert(!std::is_default_constructible_v<TAudioFiles>);
    static_assert(!TakesALaterLog<TAudioFiles> && !TakesLaterSettings<TAudioFiles>);
    TLog other;
    // Creates other.ini with the default filter, since the file does not exist yet; the next line
    // changes the filter in memory only.
    TSettings otherSettings(dir / "other.ini");
    otherSettings.SetFilterText(".zzz");
    TAudioFiles second(other, otherSettings);
    list.AddFile(dir / "missing.mp3");
    second.AddFile(dir / "missing.mp3");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(second.Count(), 0);
    // The second list's filter refuses ".mp3" before the file is looked for, so its log stays
    // empty while the first log gets one error.
    EXPECT_TRUE(other.GetLines().empty());
    EXPECT_EQ(log.GetLines().size(), 1u);
}

TEST_F(AudioFilesTest, CheckedTotalsStayTrueThroughEveryChange) {
    for (int i = 0; i < 12; ++i) Make("t" + std::to_string(i) + ".mp3", static_cast<size_t>(100 * (i + 1)));
    // Recounts from the entries themselves, so totals that the list stores and adjusts are held
    // against an independent sum.
    const auto walk = [&] {
        int count = 0;
        std::int64_t size = 0;
        for (const auto& f : list.GetFiles())
            if (f.Checked) {
                ++count;
                size += f.FileSize;
            }
        EXPECT_EQ(list.CheckedCount(), count);
        EXPECT_EQ(list.CheckedSize(), size);
    };
    // CheckRandom draws from the platform's generator. Seeding it apart from the local one, which
    // picks the operations, makes a failing run repeatable.
    platform::SeedRng(3);
    std::mt19937 rng(11);
    long sizes = 0;
    for (int step = 0; step < 400; ++step) {
        const int n = list.Count();
        switch (rng() % 14) {
            case 0:
            case 12:
            // Only t0 to t11 were made, so 12 and 13 name missing files. Three of the fourteen
            // cases add, which lets the list grow.
            case 13: list.AddFile(dir / ("t" + std::to_string(rng() % 14) + ".mp3")); break;  // some missing
            case 1: if (n > 0) list.Delete(static_cast<int>(rng() % n)); break;
            case 2: if (n > 1 && rng() % 2) list.DeleteMany({0, n - 1}); break;
            case 3: if (n > 0) list.SetChecked(static_cast<int>(rng() % n), rng() % 2); break;
            case 4: list.CheckAll(rng() % 2); break;
            case 5: list.CheckFound(); break;
            case 6: list.InvertChecked(); break;
            // Limits run from 0 to 2999 and the files from 100 to 1200 bytes, so a call may meet a
            // list that fits whole or one that must be filled in part.
            case 7: list.CheckMaximal(static_cast<std::int64_t>(rng() % 3000)); break;
            case 8: list.CheckMinimal(static_cast<std::int64_t>(rng() % 3000)); break;
            case 9: list.CheckRandom(static_cast<std::int64_t>(rng() % 3000)); break;
            case 10: list.SortOnFileName(); break;
            // Runs once in 224 steps on average; clearing more often would keep the lists too
            // short to test much.
            case 11: if (rng() % 16 == 0) list.Clear(); break;
        }
        walk();
        sizes += list.Count();
        // SetChecked adjusts the stored totals by the difference only while they are valid, and
        // walk() has just asked for both.
        if (list.Count() > 0) list.SetChecked(0, !list.IsChecked(0));  // a toggle on a known total
        walk();
    }
    EXPECT_GT(sizes, 400 * 5);  // the operations ran on lists of some length
    list.LoadDirectory(dir.path());
    walk();
}
