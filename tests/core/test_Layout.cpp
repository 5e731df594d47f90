// Laying a fill out for players that stop at so many files in a folder:
// play order, numbered and Artist/Album folders, the record's paths, a
// refresh that cleans up the folders it made, and --check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/audio/uTags.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uDryRun.h"
#include "core/copy/uLayout.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A zero in any of the three limits means no limit, so Numbered(10) opens as many folders as the
// songs need and Numbered(0) never leaves the root.
TLayout Numbered(int songs, int folders = 0, int depth = 0) {
    TLayout layout;
    layout.Folders = TFolderScheme::Numbered;
    layout.SongsPerFolder = songs;
    layout.FoldersPerLevel = folders;
    layout.MaxDepth = depth;
    return layout;
}

TLayout Capped(TLayout layout, int maxFolders) {
    layout.MaxFolders = maxFolders;
    return layout;
}

// Each file holds its own name as text, so a copy that landed in the wrong place shows up by its
// content. The files are not audio, in spite of their suffix.
std::vector<std::string> Paths(const std::string& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir + "/song " + std::to_string(i) + ".mp3");
        WriteFile(paths.back(), "song " + std::to_string(i));
    }
    return paths;
}

// Reads the record back from the stick rather than from the engine, and keeps its order, so a
// comparison checks the order of the entries as well as their names.
std::vector<std::string> RecordNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : TTargetRecord(dir).Read().Entries) names.push_back(entry.Name);
    return names;
}

// Gathers what CheckTarget reports line by line. The closing summary is one of those lines, so a
// target with no findings still gives one.
std::vector<std::string> Check(const std::string& target, const TProfile& profile, int& status) {
    std::vector<std::string> lines;
    status = CheckTarget(target, profile, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

}  // namespace

TEST(NumberedFolders, SpreadInCopyOrderWithinTheLimits) {
    struct Case {
        const char* what;
        std::size_t count;
        TLayout layout;
        std::map<std::size_t, std::string> folderOf;  // file index → its folder
        std::size_t noRoom;
    };
    const Case cases[] = {
        {"no limit stays flat", 600, Numbered(0), {{0, ""}, {599, ""}}, 0},
        {"a full folder stays flat", 255, Numbered(255), {{254, ""}}, 0},
        {"one over", 256, Numbered(255, 0, 8), {{0, "01"}, {254, "01"}, {255, "02"}}, 0},
        {"three digits sort", 1000, Numbered(10), {{0, "001"}, {99, "010"}, {999, "100"}}, 0},
        {"nested when a level is full", 30, Numbered(2, 3), {{0, "01/01/01"}, {5, "01/01/03"}, {6, "01/02/01"},
                                                              {28, "02/02/03"}, {29, "02/02/03"}}, 0},
        {"depth caps what fits", 1000, Numbered(10, 5, 2), {{0, "01/01"}, {249, "05/05"}, {250, ""}}, 750},
        {"one folder per level: no deeper", 5, Numbered(2, 1, 3), {{0, "01"}, {1, "01"}, {2, ""}}, 3},
        // The unit's folders in all: every level's count.
        {"three folders in all", 100, Capped(Numbered(10), 3), {{0, "01"}, {29, "03"}, {30, ""}}, 70},
        {"nested folders count too", 30, Capped(Numbered(2, 3, 2), 6),
         {{0, "01/01"}, {5, "01/03"}, {6, "02/01"}, {7, "02/01"}, {8, ""}}, 22},
        {"within the cap nothing changes", 20, Capped(Numbered(10), 3), {{0, "01"}, {19, "02"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> noRoom;
        const std::vector<std::string> folders = NumberedFolders(c.count, c.layout, &noRoom);
        ASSERT_EQ(folders.size(), c.count);
        for (const auto& [index, folder] : c.folderOf) EXPECT_EQ(folders[index], folder) << index;
        EXPECT_EQ(static_cast<std::size_t>(std::count(noRoom.begin(), noRoom.end(), 1)), c.noRoom);
        // Copy order is folder order, and no folder holds more than the limit.
        std::map<std::string, int> sizes;
        for (std::size_t i = 0; i < c.count; ++i)
            if (!noRoom[i]) ++sizes[folders[i]];
        for (const auto& [folder, size] : sizes)
            if (c.layout.SongsPerFolder > 0 && !folder.empty()) {
                EXPECT_LE(size, c.layout.SongsPerFolder) << folder;
            }
        std::vector<std::string> placed;
        for (std::size_t i = 0; i < c.count; ++i)
            if (!noRoom[i]) placed.push_back(folders[i]);
        EXPECT_TRUE(std::is_sorted(placed.begin(), placed.end()));
    }
}

TEST(PlayOrder, ListShuffledAndAlbumTrack) {
    TempDir dir;
    using testsupport::TFixtureTags;
    const auto tagged = [&](const std::string& name, const char* album, int disc, int track) {
        const std::string path = dir / name;
        testsupport::MakeAudio(path, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.1});
        TFixtureTags tags;
        tags.Album = album;
        tags.Artist = "Band";
        tags.Disc = disc;
        tags.Track = track;
        if (*album != '\0') testsupport::WriteTags(path, tags);
        return path;
    };
    // In list order: two albums mixed, tracks out of order, two untagged files.
    const std::vector<std::string> list = {
        tagged("b2.mp3", "Beta", 1, 2),   tagged("loose1.mp3", "", 0, 0), tagged("a3.mp3", "Alpha", 1, 3),
        tagged("b1.mp3", "Beta", 1, 1),   tagged("a1.mp3", "Alpha", 1, 1), tagged("loose2.mp3", "", 0, 0),
        tagged("a2d2.mp3", "Alpha", 2, 1),
    };
    EXPECT_EQ(InPlayOrder(list, TPlayOrder::List), list);
    const auto names = [](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(platform::FileNamePart(p));
        return out;
    };
    EXPECT_EQ(names(InPlayOrder(list, TPlayOrder::AlbumTrack, SongTagsOf)),
              (std::vector<std::string>{"a1.mp3", "a3.mp3", "a2d2.mp3", "b1.mp3", "b2.mp3", "loose1.mp3", "loose2.mp3"}));

    // Placed in that order, each file refers to its source where the caller
    // holds it, by its place there: nothing is copied.
    TLayout byTrack;
    byTrack.Order = TPlayOrder::AlbumTrack;
    const std::vector<TPlacedFile> placed = PlaceFiles(TSourceRefs(list), byTrack, false);
    std::vector<std::string> placedNames;
    for (const TPlacedFile& file : placed) {
        ASSERT_LT(file.Index, list.size());
        EXPECT_EQ(file.Source, &list[file.Index]);
        placedNames.push_back(platform::FileNamePart(*file.Source));
    }
    EXPECT_EQ(placedNames, names(InPlayOrder(list, TPlayOrder::AlbumTrack)));
    // A plan in that order names each row once, a row given twice too.
    std::vector<std::string> twice = list;
    twice.push_back(list[2]);
    TempDir target;
    TLog log;
    const TDryRunResult dry = DryRun(twice, target.path(), log, {}, {}, byTrack);
    std::vector<std::size_t> rows;
    for (const TPlannedCopy& planned : dry.Plan) rows.push_back(planned.Index);
    std::sort(rows.begin(), rows.end());
    std::vector<std::size_t> all(twice.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(rows, all);
    EXPECT_EQ(dry.SameFile, 1);
    EXPECT_EQ(dry.Files, static_cast<int>(list.size()));

    std::vector<std::string> many;
    for (int i = 0; i < 50; ++i) many.push_back("/x/" + std::to_string(i));
    platform::SeedRng(5);
    const std::vector<std::string> once = InPlayOrder(many, TPlayOrder::Shuffled);
    EXPECT_NE(once, many);
    EXPECT_TRUE(std::is_permutation(once.begin(), once.end(), many.begin()));
    platform::SeedRng(5);
    EXPECT_EQ(InPlayOrder(many, TPlayOrder::Shuffled), once) << "one seed, one shuffle";

    // Artist/Album folders from the tags, adapted as names are; none: Unknown.
    const std::string odd = dir / "odd.mp3";
    testsupport::MakeAudio(odd, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.1});
    TFixtureTags tags;
    tags.Artist = "AC/DC";
    tags.Album = "What? Now:";
    testsupport::WriteTags(odd, tags);
    EXPECT_EQ(ArtistAlbumFolder(SongTagsOf(odd), true), "AC_DC/What_ Now_");
    EXPECT_EQ(ArtistAlbumFolder(SongTagsOf(list[1]), true), "Unknown Artist/Unknown Album");
    // Where names keep every byte, a separator or dots still make
    // one name each, never a path.
    const struct {
        std::string artist, album, folder;
    } kept[] = {
        {"AC/DC", "What? Now:", "AC_DC/What? Now:"},
        {"../../x", "..", ".._.._x/Unknown Album"},
        {"a\\b", "...", "a_b/Unknown Album"},
        {".", "/", "Unknown Artist/_"},
    };
    for (const auto& c : kept) {
        tags.Artist = c.artist;
        tags.Album = c.album;
        testsupport::WriteTags(odd, tags);
        EXPECT_EQ(ArtistAlbumFolder(SongTagsOf(odd), false), c.folder) << c.artist;
    }

    // An album over the limit goes on in a folder beside it.
    TLayout byAlbum;
    byAlbum.Folders = TFolderScheme::ArtistAlbum;
    byAlbum.SongsPerFolder = 2;
    std::vector<std::string> folders;
    for (const TPlacedFile& file : PlaceFiles({list[1], list[5], list[1], list[5], list[1]}, byAlbum, true))
        folders.push_back(file.Folder);
    const std::string unknown = "Unknown Artist/Unknown Album";
    EXPECT_EQ(folders, (std::vector<std::string>{unknown, unknown, unknown + " (2)", unknown + " (2)", unknown + " (3)"}));
}

// The layout reads no file itself: the order and the Artist/Album folders
// are what the reader it is given says, and without one no song has tags.
TEST(PlayOrder, TagsComeFromTheReaderTheLayoutIsGiven) {
    const std::map<std::string, TSongTags> tags = {
        {"/none/b1.mp3", {"Band", "Beta", 1, 1}},
        {"/none/loose.mp3", {}},
        {"/none/a2.mp3", {"Band", "Alpha", 1, 2}},
        {"/none/a1.mp3", {"Band", "Alpha", 1, 1}},
    };
    const std::vector<std::string> list = {"/none/b1.mp3", "/none/loose.mp3", "/none/a2.mp3", "/none/a1.mp3"};
    const TSongTagsReader reader = [&](const std::string& source) { return tags.at(source); };
    TLayout layout;
    layout.Folders = TFolderScheme::ArtistAlbum;
    layout.Order = TPlayOrder::AlbumTrack;
    const auto placed = [&](const TSongTagsReader& tagsOf) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const TPlacedFile& file : PlaceFiles(list, layout, false, nullptr, tagsOf))
            out.emplace_back(platform::FileNamePart(*file.Source), file.Folder);
        return out;
    };
    const std::string unknown = "Unknown Artist/Unknown Album";
    EXPECT_EQ(placed(reader), (std::vector<std::pair<std::string, std::string>>{
                                  {"a1.mp3", "Band/Alpha"}, {"a2.mp3", "Band/Alpha"}, {"b1.mp3", "Band/Beta"},
                                  {"loose.mp3", unknown}}));
    EXPECT_EQ(placed({}), (std::vector<std::pair<std::string, std::string>>{
                              {"b1.mp3", unknown}, {"loose.mp3", unknown}, {"a2.mp3", unknown}, {"a1.mp3", unknown}}));
}

// What the run hands the layout: the album artist before the artist, and
// nothing of a file named as MP3 that starts as none (TagLib would search
// all of it), though a tag waits at its end.
TEST(PlayOrder, SongTagsOfAFile) {
    TempDir dir;
    const std::string song = dir / "song.mp3";
    testsupport::MakeAudio(song, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.1});
    testsupport::TFixtureTags tags;
    tags.Artist = "Guest";
    tags.AlbumArtist = "Band";
    tags.Album = "Alpha";
    tags.Disc = 2;
    tags.Track = 3;
    testsupport::WriteTags(song, tags);
    const TSongTags read = SongTagsOf(song);
    EXPECT_EQ(read.Artist, "Band");
    EXPECT_EQ(read.Album, "Alpha");
    EXPECT_EQ(read.Disc, 2);
    EXPECT_EQ(read.Track, 3);

    std::string v1(128, '\0');
    v1.replace(0, 3, "TAG");
    v1.replace(33, 4, "Band");
    v1.replace(63, 5, "Alpha");
    const std::string junk = dir / "junk.mp3";
    WriteFile(junk, std::string(4096, 'x') + v1);
    ASSERT_FALSE(ReadTags(junk).Album.empty()) << "the fixture's tag is one TagLib reads";
    EXPECT_TRUE(SongTagsOf(junk).Album.empty());
    EXPECT_TRUE(SongTagsOf(dir / "missing.mp3").Artist.empty());
}

class LayoutCopy : public ::testing::Test {
protected:
    TCopyResult Copy(const std::vector<std::string>& sources, const TLayout& layout) {
        ICopyObserver observer;
        TCopyEngine engine(TReport(log, true), observer);
        engine.Options().WriteRecord = true;
        engine.Options().Layout = layout;
        return engine.Run(sources, stick.path(), 0);
    }
    TRemovalResult RemoveRecorded() {
        const TTargetRecord target(stick.path(), &log);
        return CarryOutRemovals(target, PlanRemovals(target.FolderFd(), target.Read(), 1));
    }

    TempDir src;
    TempDir stick;
    TLog log;
};

// Numbered folders on a copy: the record names each file by its path with
// '/', a refresh removes the recorded files and the folders it emptied, and
// keeps a folder that holds a user's file.
TEST_F(LayoutCopy, NumberedFoldersRecordedAndCleanedUp) {
    const std::vector<std::string> sources = Paths(src.path(), 7);
    const TCopyResult result = Copy(sources, Numbered(3));
    ASSERT_EQ(result.Copied, 7);
    EXPECT_EQ(RecordNames(stick.path()),
              (std::vector<std::string>{"01/song 0.mp3", "01/song 1.mp3", "01/song 2.mp3", "02/song 3.mp3",
                                        "02/song 4.mp3", "02/song 5.mp3", "03/song 6.mp3"}));
    EXPECT_EQ(ReadFile(stick / "02/song 4.mp3"), "song 4");
    const std::string record = ReadFile(stick / kRecordFileName);
    // The title line carries the bare song name while the path line below it carries the folder.
    // The leading line break makes sure the match starts at the beginning of a line.
    EXPECT_NE(record.find("\r\n#EXTINF:-1,song 3\r\n02/song 3.mp3\r\n"), std::string::npos) << record;

    // A second copy of the same list: every name is there already.
    EXPECT_EQ(Copy(sources, Numbered(3)).AlreadyLocated, 7);

    int status = -1;
    TProfile profile;
    profile.Layout = Numbered(3);
    // The single line is the summary; any finding would add another.
    EXPECT_EQ(Check(stick.path(), profile, status).size(), 1u);
    EXPECT_EQ(status, kCheckAllWell);

    WriteFile(stick / "02/mine.mp3", "the user's");
    const TRemovalResult removed = RemoveRecorded();
    EXPECT_EQ(removed.Removed, 7);
    EXPECT_FALSE(fs::exists(stick / "01"));
    EXPECT_FALSE(fs::exists(stick / "03"));
    EXPECT_EQ(ReadFile(stick / "02/mine.mp3"), "the user's") << "a folder holding anything else stays";

    // Flat again when the list fits one folder: the user's folder is passed by.
    ASSERT_EQ(Copy({sources[0], sources[1]}, Numbered(3)).Copied, 2);
    // Two songs fit the limit of 3, so they go to the root although folder 02 is still there.
    EXPECT_EQ(RecordNames(stick.path()), (std::vector<std::string>{"song 0.mp3", "song 1.mp3"}));
}

// A fill onto folders an earlier fill made: the songs still there are found
// where they are, and the new ones go where the folders have room left,
// counting a user's file as a player does.
TEST_F(LayoutCopy, NewSongsFillTheRoomTheFoldersHaveLeft) {
    const std::vector<std::string> sources = Paths(src.path(), 11);
    ASSERT_EQ(Copy({sources.begin(), sources.begin() + 7}, Numbered(3)).Copied, 7);
    fs::remove(stick / "01/song 1.mp3");
    fs::remove(stick / "02/song 4.mp3");
    WriteFile(stick / "03/mine.mp3", "the user's");

    // A dry run says what the copy then does.
    const TDryRunResult dry = DryRun(sources, stick.path(), log, {}, {}, Numbered(3));
    EXPECT_EQ(dry.AlreadyLocated, 5);
    EXPECT_EQ(dry.Files, 6);
    const TCopyResult result = Copy(sources, Numbered(3));
    EXPECT_EQ(result.AlreadyLocated, 5);
    EXPECT_EQ(result.Copied, 6);
    std::vector<std::string> names = RecordNames(stick.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01/song 0.mp3", "01/song 1.mp3", "01/song 2.mp3", "02/song 3.mp3",
                                               "02/song 4.mp3", "02/song 5.mp3", "03/song 6.mp3", "03/song 7.mp3",
                                               "04/song 10.mp3", "04/song 8.mp3", "04/song 9.mp3"}));
    std::map<std::string, int> perFolder;
    for (const auto& e : fs::recursive_directory_iterator(stick.path()))
        if (e.is_regular_file()) ++perFolder[fs::relative(e.path().parent_path(), stick.path()).string()];
    for (const auto& [folder, files] : perFolder)
        if (folder != ".") {
            EXPECT_LE(files, 3) << folder;
        }
}

// A file the layout has no folder for is an error line, never a copy.
// A link planted on the stick where a folder of the layout goes leads the
// copy nowhere: the song fails with its line, and nothing lands where the
// link points, at either level of Artist/Album.
TEST_F(LayoutCopy, ALinkWhereAFolderGoesIsNotFollowed) {
    const std::vector<std::string> sources = Paths(src.path(), 1);
    TLayout byAlbum;
    byAlbum.Folders = TFolderScheme::ArtistAlbum;
    for (const char* planted : {"Unknown Artist", "Unknown Artist/Unknown Album"}) {
        SCOPED_TRACE(planted);
        TempDir elsewhere;
        fs::remove_all(stick / "Unknown Artist");
        if (std::string(planted).find('/') != std::string::npos) fs::create_directory(stick / "Unknown Artist");
        fs::create_directory_symlink(elsewhere.path(), stick / planted);
        const TCopyResult result = Copy(sources, byAlbum);
        EXPECT_EQ(result.Copied, 0);
        EXPECT_EQ(result.Failed, 1);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_TRUE(fs::is_symlink(stick / planted));
        const std::vector<std::string> lines = testsupport::MessageTexts(log);
        EXPECT_EQ(lines.front(), "Error: Copying " + sources[0] + ": Not a directory.");
    }
}

// A file the layout has no folder for is an error line, never a copy.
TEST_F(LayoutCopy, PastTheLastFolderIsNotCopied) {
    // One folder on one level with 2 songs is all this layout offers, so songs 2, 3 and 4 have no
    // place.
    const TCopyResult result = Copy(Paths(src.path(), 5), Numbered(2, 1, 1));
    EXPECT_EQ(result.Copied, 2);
    EXPECT_EQ(result.Failed, 3);
    EXPECT_EQ(RecordNames(stick.path()), (std::vector<std::string>{"01/song 0.mp3", "01/song 1.mp3"}));
    const auto lines = testsupport::Messages(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        " - Error: Copying " + src / "song 4.mp3" + ": No room left in the folders the profile allows."),
              lines.end());
}

// --check on a stick made wrong: each fault one line, status 1; a target
// that cannot be read, 2.
TEST_F(LayoutCopy, CheckReportsEachFault) {
    const std::vector<std::string> sources = Paths(src.path(), 6);
    ASSERT_EQ(Copy(sources, Numbered(2)).Copied, 6);
    fs::remove(stick / "02/song 2.mp3");
    WriteFile(stick / "01/song 0.mp3", "changed by hand");
    // Songs 4 and 5 already fill folder 03, so this one file causes two findings: the refused
    // colon and a third file where 2 are allowed.
    WriteFile(stick / "03/a:b.mp3", "a name FAT refuses, and one file too many");
    fs::create_directories(stick / "03/x/y");
    WriteFile(stick / "03/x/y/deep.mp3", "too deep");
    WriteFile(stick / ".hidden/z.mp3", "hidden: no player shows it");
    TProfile profile;
    // Stricter than the layout used for the copy: the depth limit of 2 is what makes 03/x/y a
    // finding. Three visible folders at the top are just within the limit.
    profile.Layout = Numbered(2, 3, 2);
    int status = -1;
    const std::vector<std::string> lines = Check(stick.path(), profile, status);
    const std::string root = stick.path() + "/";
    const std::set<std::string> want = {
        "Name refused by FAT and exFAT: " + root + "03/a:b.mp3",
        "Folder " + root + "03 holds 3 files, more than 2.",
        "Folder " + root + "03/x/y lies 3 levels deep, more than 2.",
        "Recorded file missing: " + root + "02/song 2.mp3",
        "Recorded file changed: " + root + "01/song 0.mp3",
        "Checked " + root + " for profile copy: 5 finding(s).",
    };
    // Compared as a set because the order of the findings is not part of the promise; the size
    // check after it catches a line reported twice.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
    EXPECT_EQ(lines.size(), want.size());
    EXPECT_EQ(status, kCheckFound);

    // A profile that converts plays no file that is not audio.
    int carStatus = -1;
    const auto carLines = Check(stick.path(), CarProfile(), carStatus);
    // The name ends in .mp3 but the content is plain text, so the verdict has to come from reading
    // the file.
    EXPECT_NE(std::find(carLines.begin(), carLines.end(), "Not played by profile car: " + root + "02/song 3.mp3"),
              carLines.end());

    EXPECT_EQ(Check(stick / "nothing here", profile, status).size(), 1u);
    EXPECT_EQ(status, kCheckUnreadable);
    std::vector<std::string> said;
    // This overload takes the profile by name. The stick itself can be read here, so the status
    // comes from the unknown profile alone.
    EXPECT_EQ(CheckTarget(stick.path(), std::string("no such profile"), [&](const std::string& l) { said.push_back(l); }),
              kCheckUnreadable);
    EXPECT_EQ(said.size(), 1u);
}

// A record whose names lead out of the target (damaged, or written by hand):
// --check names each such entry, never looks outside, and says 1.
TEST_F(LayoutCopy, CheckNamesRecordedFilesOutsideTheFolder) {
    ASSERT_EQ(Copy(Paths(src.path(), 2), Numbered(2)).Copied, 2);
    TempDir elsewhere;
    WriteFile(elsewhere / "v.mp3", "precious");
    fs::create_directory_symlink(elsewhere.path(), stick / "link");
    const std::vector<std::string> outside = {"../v.mp3", elsewhere / "v.mp3", "link/v.mp3", "01/../../v.mp3"};
    std::string record = ReadFile(stick / kRecordFileName);
    const std::string count = "files=2";
    ASSERT_NE(record.find(count), std::string::npos) << record;
    record.replace(record.find(count), count.size(), "files=" + std::to_string(2 + outside.size()));
    for (const std::string& name : outside)
        record += "#EXTTRACKFERRY:size=8,mtime=1.000000000\r\n#EXTINF:-1,v\r\n" + name + "\r\n";
    WriteFile(stick / kRecordFileName, record);

    TProfile profile;
    profile.Layout = Numbered(2);
    int status = -1;
    const std::vector<std::string> lines = Check(stick.path(), profile, status);
    const std::string root = stick.path() + "/";
    std::set<std::string> want = {"Checked " + root + " for profile copy: 4 finding(s)."};
    for (const std::string& name : outside) want.insert("Recorded file not in the target folder: " + root + name);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
    EXPECT_EQ(lines.size(), want.size());
    EXPECT_EQ(status, kCheckFound);
    EXPECT_EQ(ReadFile(elsewhere / "v.mp3"), "precious");
}

// A re-order killed on the stick left staging folders, a copy killed its
// waiting folder: --check names each one, and the recorded songs waiting in
// them (a whole folder among them) are not reported missing.
TEST_F(LayoutCopy, CheckNamesAStagingFolderRatherThanItsSongsAsMissing) {
    ASSERT_EQ(Copy(Paths(src.path(), 6), Numbered(2)).Copied, 6);
    fs::create_directories(stick / "02/.tf-1-s/.tf-1-o");
    fs::rename(stick / "02/song 2.mp3", stick / "02/.tf-1-s/.tf-1-o/song 2.mp3");
    fs::rename(stick / "02/song 3.mp3", stick / "02/.tf-1-s/.tf-1-o/song 3.mp3");
    fs::create_directories(stick / ".tf-1-o");
    fs::rename(stick / "03", stick / ".tf-1-o/03");
    // A killed copy's waiting folder: a folder it made, not yet in place.
    fs::create_directories(stick / ".tf-2-t/.tf-2-f1");
    WriteFile(stick / ".tf-2-t/.tf-2-f1/song 6.mp3", "half a song");
    WriteFile(stick / ".tf-2-t/song 7.mp3", "another half");
    int status = -1;
    const std::vector<std::string> lines = Check(stick.path(), TProfile{}, status);
    const std::string root = stick.path() + "/";
    const std::set<std::string> want = {
        "Staging folder " + root +
            "02/.tf-1-s holds 2 entries an interrupted re-ordering set aside; the next fill "
            "puts them back.",
        "Staging folder " + root +
            ".tf-1-o holds 1 entries an interrupted re-ordering set aside; the next fill puts "
            "them back.",
        "Waiting folder " + root +
            ".tf-2-t holds 2 copies a copy that did not finish left; the next fill removes "
            "them.",
        "Checked " + root + " for profile copy: 3 finding(s).",
    };
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want) << testing::PrintToString(lines);
    EXPECT_EQ(status, kCheckFound);
}

// A copy killed before its name left its dot-file: --check names it, as it
// names a staging folder, and passes over a user's own hidden file.
TEST_F(LayoutCopy, CheckNamesACopyThatNeverGotItsName) {
    ASSERT_EQ(Copy(Paths(src.path(), 4), Numbered(2)).Copied, 4);
    WriteFile(stick / ".trackferry-4242-7.part", "half a song");
    WriteFile(stick / "02/.trackferry-4242-8.part", "another half");
    WriteFile(stick / ".hidden.mp3", "the user's");
    fs::create_directories(stick / ".trackferry-4242-9.part");
    int status = -1;
    const std::vector<std::string> lines = Check(stick.path(), TProfile{}, status);
    const std::string root = stick.path() + "/";
    const std::set<std::string> want = {
        "Temporary file " + root + ".trackferry-4242-7.part left by a copy that did not finish.",
        "Temporary file " + root + "02/.trackferry-4242-8.part left by a copy that did not finish.",
        "Checked " + root + " for profile copy: 2 finding(s).",
    };
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want) << testing::PrintToString(lines);
    EXPECT_EQ(status, kCheckFound);
}

// A tree far deeper than any player goes: --check walks it down to its
// limit, says where it stopped, and ends with its total, not a crash.
TEST(CheckDepth, ATreeTwentyFiveThousandLevelsDeepEndsWithALine) {
    TempDir stick(testsupport::MemoryFolder());
    constexpr int kLevels = 25000;
    {
        platform::TFd at(::open(stick.path().c_str(), O_RDONLY | O_DIRECTORY));
        for (int i = 0; i < kLevels; ++i) {
            ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0);
            at = platform::TFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY));
            ASSERT_GE(at.get(), 0);
        }
    }
    int status = -1;
    const std::vector<std::string> lines = Check(stick.path(), TProfile{}, status);
    std::string deepest = stick.path() + "/d";
    for (int i = 0; i < kMaxTargetDepth; ++i) deepest += "/d";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Folder " + deepest + " lies deeper than " + std::to_string(kMaxTargetDepth) +
                             " levels; what it holds is not checked.",
                         "Checked " + stick.path() + "/ for profile copy: 1 finding(s).",
                     }));
    EXPECT_EQ(status, kCheckFound);
    // Taken down a level at a time from the top: a removal that walks down
    // would hold a folder open per level.
    const platform::TFd top(::open(stick.path().c_str(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < kLevels; ++i) {
        const bool last = i + 1 == kLevels;
        if (!last) {
            ASSERT_EQ(::renameat(top.get(), "d/d", top.get(), "up"), 0);
        }
        ASSERT_EQ(::unlinkat(top.get(), "d", AT_REMOVEDIR), 0);
        if (!last) {
            ASSERT_EQ(::renameat(top.get(), "up", top.get(), "d"), 0);
        }
    }
}

// A placed file's folder and staying name are one pointer, none when empty,
// and a copy is its own: changing it leaves the placed file as it was.
TEST(PlacedFile, FolderAndStayingAreOwnedTextsThatAreNothingWhenEmpty) {
    static_assert(sizeof(TSparseText) == sizeof(void*));
    TPlacedFile file;
    EXPECT_TRUE(file.Folder.empty());
    EXPECT_EQ(file.Folder.str(), "");
    file.Folder = std::string("Artist/Album");
    file.Staying = std::string("01 Intro (2).mp3");
    TPlacedFile copy = file;
    copy.Folder = std::string("Other");
    copy.Staying.clear();
    EXPECT_EQ(file.Folder, std::string("Artist/Album"));
    EXPECT_EQ(file.Folder + '/' + file.Staying.str(), "Artist/Album/01 Intro (2).mp3");
    EXPECT_EQ(copy.Folder.str(), "Other");
    EXPECT_TRUE(copy.Staying.empty());
    copy = file;
    EXPECT_EQ(copy.Staying.str(), "01 Intro (2).mp3");
    copy.Folder = std::string();  // an empty text is none
    EXPECT_TRUE(copy.Folder.empty());
    const std::string& read = file.Folder;
    EXPECT_EQ(read, "Artist/Album");
}

// Songs of one name and size from different albums are different songs: a
// song that stays is taken only by a source of its album, whether the
// folders or the tags on the target tell it.
TEST(StayingSongs, ASongOfOneNameAndSizeFromAnotherAlbumIsNotTheOneThatStays) {
    const std::map<std::string, TSongTags> tagsOfPath = {
        {"/lib/Ann/X/01 Intro.mp3", {"Ann", "X", 0, 1}},       {"/lib/Bob/Y/01 Intro.mp3", {"Bob", "Y", 0, 1}},
        {"/lib/ann/x/01 Intro.mp3", {"ANN", "x", 0, 1}},       {"/lib/Untagged/01 Intro.mp3", {}},
        {"/stick/01/01 Intro.mp3", {"Ann", "X", 0, 1}},        {"/stick/Ann/X/01 Intro.mp3", {"Ann", "X", 0, 1}},
        {"/stick/Ann/X (2)/01 Intro.mp3", {"Ann", "X", 0, 1}},
    };
    const TSongTagsReader tagsOf = [&](const std::string& path) {
        const auto found = tagsOfPath.find(path);
        return found == tagsOfPath.end() ? TSongTags{} : found->second;
    };
    const struct {
        const char* name;
        TFolderScheme scheme;
        std::string stayingFolder;
        std::string place;  // where the staying song's tags are read; empty: not read
        std::string source;
        bool stays;
    } cases[] = {
        {"numbered, tags of another", TFolderScheme::Numbered, "01", "/stick/", "/lib/Bob/Y/01 Intro.mp3", false},
        {"numbered, its own tags", TFolderScheme::Numbered, "01", "/stick/", "/lib/Ann/X/01 Intro.mp3", true},
        {"numbered, tags in other letter case", TFolderScheme::Numbered, "01", "/stick/", "/lib/ann/x/01 Intro.mp3",
         true},
        {"numbered, a source without tags", TFolderScheme::Numbered, "01", "/stick/", "/lib/Untagged/01 Intro.mp3",
         true},
        {"numbered, tags on the target not read", TFolderScheme::Numbered, "01", "", "/lib/Bob/Y/01 Intro.mp3", true},
        {"another album's folder", TFolderScheme::ArtistAlbum, "Ann/X", "", "/lib/Bob/Y/01 Intro.mp3", false},
        {"its own album's folder", TFolderScheme::ArtistAlbum, "Ann/X", "", "/lib/Ann/X/01 Intro.mp3", true},
        {"the folder its album goes on in", TFolderScheme::ArtistAlbum, "Ann/X (2)", "", "/lib/Ann/X/01 Intro.mp3",
         true},
        {"another album's, tags read", TFolderScheme::ArtistAlbum, "Ann/X", "/stick/", "/lib/Bob/Y/01 Intro.mp3",
         false},
    };
    for (const auto& c : cases) {
        TLayout layout;
        layout.Folders = c.scheme;
        layout.SongsPerFolder = 255;
        TOnTarget there = OnTargetOf(-1, {{c.stayingFolder + "/01 Intro.mp3", 24857, 0, 0}}, true);
        there.LandedSize = [](std::size_t, const std::string&) { return std::int64_t{24857}; };
        there.FilesIn = {};
        there.OtherFiles = {};
        there.Place = c.place;
        const std::vector<std::string> sources = {c.source};
        const std::vector<TPlacedFile> placed = PlaceFiles(sources, layout, true, &there, tagsOf);
        ASSERT_EQ(placed.size(), 1u) << c.name;
        EXPECT_EQ(placed[0].Staying.str(), c.stays ? "01 Intro.mp3" : "") << c.name;
        EXPECT_EQ(placed[0].Folder.str() == c.stayingFolder, c.stays) << c.name << ": " << placed[0].Folder.str();
    }
}
