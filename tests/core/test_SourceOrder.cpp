// The play order the sources give: a playlist's own order, a folder's files
// album by album by disc and track, else by name in natural order; whatever
// order the list has been sorted into, and with a profile that converts the
// order the stick's record (its copy order) holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/audio/uTags.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "core/run/uSourceOrder.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::TFixtureFormat;
using testsupport::WriteFile;

namespace {

TEST(SourceOrder, NaturalCompareTakesNumbersByValueAndFoldersFirst) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"2 Song.mp3", "10 Song.mp3", -1},
        {"Track 9.mp3", "Track 10.mp3", -1},
        {"02.mp3", "2.mp3", -1},  // equal numbers: one order all the same
        {"b.mp3", "A.mp3", 1},    // case folded
        {"a.mp3", "a.mp3", 0},
        // Folder by folder: "Album 2"'s songs before "Album 10"'s, and a
        // folder's songs together before a name that sorts between by bytes.
        {"Album 2/z.mp3", "Album 10/a.mp3", -1},
        {"A/x.mp3", "A b.mp3", -1},
        {"A/x.mp3", "A/B/y.mp3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int got = NaturalCompare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        const int back = NaturalCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TTags Tagged(const std::string& album, int disc, int track, const std::string& albumArtist = "") {
    TTags t;
    t.Album = album;
    t.AlbumArtist = albumArtist;
    t.Disc = disc;
    t.Track = track;
    return t;
}

TEST(SourceOrder, AFolderPlaysAlbumByAlbumByDiscAndTrack) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, TTags>> files;  // as the file system lists them
        std::vector<std::string> order;
    } cases[] = {
        {"tracks over names, discs first",
         {{"A/c.mp3", Tagged("One", 2, 1)}, {"A/a.mp3", Tagged("One", 1, 2)}, {"A/b.mp3", Tagged("One", 0, 1)}},
         {"A/b.mp3", "A/a.mp3", "A/c.mp3"}},
        {"albums where their folders sort, untagged by natural name",
         {{"Loose/10 x.mp3", {}},
          {"Band/Two/1.mp3", Tagged("Two", 0, 2)},
          {"Loose/2 y.mp3", {}},
          {"Band/One/1.mp3", Tagged("One", 0, 3)},
          {"Band/Two/2.mp3", Tagged("Two", 0, 1)},
          {"Band/One/2.mp3", Tagged("One", 0, 1)}},
         {"Band/One/2.mp3", "Band/One/1.mp3", "Band/Two/2.mp3", "Band/Two/1.mp3", "Loose/2 y.mp3", "Loose/10 x.mp3"}},
        {"one title in two folders is two albums",
         {{"X/Hits/1.mp3", Tagged("Hits", 0, 2)},
          {"Y/Hits/1.mp3", Tagged("Hits", 0, 1)},
          {"X/Hits/2.mp3", Tagged("Hits", 0, 1)},
          {"Y/Hits/2.mp3", Tagged("Hits", 0, 2)}},
         {"X/Hits/2.mp3", "X/Hits/1.mp3", "Y/Hits/1.mp3", "Y/Hits/2.mp3"}},
        {"an album artist keeps an album whole across folders (CD1, CD2)",
         {{"Box/CD2/1.mp3", Tagged("Box", 2, 1, "Band")},
          {"Box/CD1/2.mp3", Tagged("Box", 1, 2, "Band")},
          {"Box/CD1/1.mp3", Tagged("Box", 1, 1, "Band")}},
         {"Box/CD1/1.mp3", "Box/CD1/2.mp3", "Box/CD2/1.mp3"}},
        {"songs without a track number after the album's numbered ones",
         {{"A/z.mp3", Tagged("One", 0, 0)}, {"A/y.mp3", Tagged("One", 0, 5)}, {"A/a.mp3", Tagged("One", 0, 0)}},
         {"A/y.mp3", "A/a.mp3", "A/z.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        std::vector<TTags> tags;
        for (const auto& [path, t] : c.files) {
            paths.push_back("/music/" + path);
            tags.push_back(t);
        }
        std::vector<std::string> got;
        for (const std::size_t i : FolderPlayOrder(paths, tags)) got.push_back(paths[i].substr(7));
        EXPECT_EQ(got, c.order);
    }
}

struct Quiet : IFillObserver {};

class SourceOrderRun : public ::testing::Test, protected testsupport::TOwnHome {
protected:
    void SetUp() override {
        platform::SetDataDirOverride(data.path());
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.m3u\n");
        // Made out of order, so the folder does not list them in play order;
        // sizes unlike their order, so a sort on size scrambles them.
        Song("Band/Second/a.mp3", "Second", 0, 2, 0.2);
        Song("Band/First/10 Ten.mp3", "First", 1, 10, 0.5);
        Song("Loose/10 x.mp3", "", 0, 0, 0.3);
        Song("Band/First/1 One.mp3", "First", 2, 1, 0.2);
        Song("Band/Second/b.mp3", "Second", 0, 1, 0.6);
        Song("Band/First/9 Nine.mp3", "First", 1, 9, 0.4);
        Song("Loose/2 y.mp3", "", 0, 0, 0.7);
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    void Song(const std::string& path, const std::string& album, int disc, int track, double seconds) {
        const std::string file = work / ("music/" + path);
        fs::create_directories(fs::path(file).parent_path());
        testsupport::MakeAudio(file, TFixtureFormat::Mp3Cbr, {.Seconds = seconds});
        if (album.empty()) return;
        testsupport::TFixtureTags tags;
        tags.Album = album;
        tags.Artist = "Band";
        tags.Disc = disc;
        tags.Track = track;
        testsupport::WriteTags(file, tags);
    }
    std::vector<std::string> Recorded(const std::string& stick) const {
        std::vector<std::string> names;
        for (const auto& entry : TTargetRecord(stick).Read().Entries) names.push_back(entry.Name);
        return names;
    }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
    Quiet observer;
};

const std::vector<std::string> kAlbumOrder = {"9 Nine.mp3", "10 Ten.mp3", "1 One.mp3", "b.mp3",
                                              "a.mp3",      "2 y.mp3",    "10 x.mp3"};

// The run from the command line, and the window's way: the list sorted on
// size, Check Maximal, then copied. Both land in the sources' order with
// the car profile; "list" is the list as it stands.
TEST_F(SourceOrderRun, TheCarPlaysAFoldersAlbumsInOrder) {
    {
        TCoreObjects core(true);
        TFillOptions options;
        options.Profile = "car";
        TFillRun run(core, observer, options);
        fs::create_directories(work / "stick");
        run.Run(work / "music", work / "stick");
        EXPECT_EQ(run.ExitStatus(), 0) << testing::PrintToString(testsupport::MessageTexts(core.Log));
        EXPECT_EQ(Recorded(work / "stick"), kAlbumOrder);
    }
    for (const char* order : {"", "list"}) {
        SCOPED_TRACE(order);
        TCoreObjects core(false);
        TFillOptions options;
        options.Profile = "car";
        options.Order = order;
        TFillRun run(core, observer, options);
        core.AudioFiles.LoadDirectory(work / "music");
        run.ListLoaded();
        const auto listed = [&] {
            std::vector<std::string> names;
            for (const TAudioFile& file : core.AudioFiles.GetFiles())
                names.push_back(platform::FileNamePart(file.FilePath));
            return names;
        };
        const std::string stick = work / ("window-" + std::string(order));
        fs::create_directories(stick);
        core.Target.SetPath(stick);
        core.AudioFiles.SortOnFileSize();
        core.AudioFiles.CheckMaximal(run.FillSpace());
        ASSERT_EQ(core.AudioFiles.CheckedCount(), 7);
        const std::vector<std::string> bySize = listed();
        ASSERT_NE(bySize, kAlbumOrder);
        run.CopyCheckedFiles();
        EXPECT_EQ(Recorded(stick), *order == '\0' ? kAlbumOrder : bySize);
    }
}

// A playlist plays in its own order whatever its songs' tags say; a folder
// loaded after it follows it, in its albums' order.
TEST_F(SourceOrderRun, APlaylistKeepsItsOrderAndLoadsFollowEachOther) {
    WriteFile(work / "music/list.m3u", "Band/First/1 One.mp3\nLoose/10 x.mp3\nBand/First/9 Nine.mp3\n");
    TCoreObjects core(false);
    TFillOptions options;
    options.Profile = "car";
    TFillRun run(core, observer, options);
    core.AudioFiles.LoadPlaylist(work / "music/list.m3u", TBaseFolder(work / "music/"));
    core.AudioFiles.LoadDirectory(work / "music/Band/Second");
    run.ListLoaded();
    core.AudioFiles.SortOnFileName();
    core.AudioFiles.CheckAll(true);
    fs::create_directories(work / "stick");
    core.Target.SetPath(work / "stick");
    run.CopyCheckedFiles();
    EXPECT_EQ(Recorded(work / "stick"),
              (std::vector<std::string>{"1 One.mp3", "10 x.mp3", "9 Nine.mp3", "b.mp3", "a.mp3"}));
}

}  // namespace
