// The playlists the unit reads: the stick playlist named and encoded as the
// profile says, the record kept readable wherever it lies, a playlist per
// album folder, long playlists split into parts, and --check of all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/copy/uPlaylists.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TFixtureFormat;
using testsupport::WriteFile;

namespace {

struct Quiet : IFillObserver {};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> RecordNames(const std::vector<TRecordEntry>& entries) {
    std::vector<std::string> names;
    for (const TRecordEntry& entry : entries) names.push_back(entry.Name);
    return names;
}

class UnitPlaylistsTest : public ::testing::Test, protected testsupport::TOwnHome {
protected:
    void SetUp() override {
        platform::SetDataDirOverride(data.path());
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\n");
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    void Profile(const std::string& name, const std::string& layout) {
        WriteFile(home / ("config/trackferry/profiles/" + name + ".ini"), "[Plays mp3]\n[Layout]\n" + layout);
    }
    // Three short songs in one folder, one of them with a name that is not ASCII.
    std::string FlatLibrary(int count = 3) {
        fs::create_directories(work / "flat");
        const std::string bytes =
            ReadFile(testsupport::MakeAudio(work / "one.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.2}));
        for (int i = 0; i < count; ++i)
            WriteFile(work / ("flat/" + (i == 0 ? std::string("Caf\xC3\xA9") : "Song " + std::to_string(i)) + ".mp3"),
                      bytes + std::to_string(i));
        return work / "flat";
    }
    // Two albums by two artists whose songs share their names; track order
    // differs from name order in the first.
    std::string Albums() {
        const struct {
            const char* file;
            const char* artist;
            const char* album;
            int track;
        } songs[] = {{"a/Intro.mp3", "Alpha", "First", 2},
                     {"a/Song.mp3", "Alpha", "First", 1},
                     {"b/Intro.mp3", "Beta", "Second", 1},
                     {"b/Song.mp3", "Beta", "Second", 2}};
        for (const auto& song : songs) {
            const std::string path = work / ("albums/" + std::string(song.file));
            fs::create_directories(fs::path(path).parent_path());
            testsupport::MakeAudio(path, TFixtureFormat::Mp3Cbr,
                                   {.Seconds = 0.2, .Frequency = 300.0 + 50 * song.track});
            testsupport::TFixtureTags tags;
            tags.Artist = song.artist;
            tags.Album = song.album;
            tags.Track = song.track;
            testsupport::WriteTags(path, tags);
        }
        return work / "albums";
    }
    // `count` small songs, `perAlbum` to an album, each album its own artist's.
    std::string ManyAlbums(int count, int perAlbum) {
        const std::string one = testsupport::MakeAudio(work / "one.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.1});
        for (int i = 0; i < count; ++i) {
            const std::string album = "Album " + std::to_string(i / perAlbum);
            const std::string path = work / ("many/" + album + "/Song " + std::to_string(i) + ".mp3");
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file(one, path);
            testsupport::TFixtureTags tags;
            tags.Artist = "Artist " + std::to_string(i / perAlbum);
            tags.Album = album;
            tags.Track = i % perAlbum + 1;
            testsupport::WriteTags(path, tags);
        }
        return work / "many";
    }
    // The layout of a profile written by Profile().
    TLayout LayoutOf(const std::string& name) {
        TProfile profile;
        std::string error;
        EXPECT_TRUE(LoadProfile(name, profile, error)) << error;
        return profile.Layout;
    }
    // Every file a unit that counts other files sees, dot-files too.
    static std::size_t FilesSeen(const std::string& stick) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(stick)) files += entry.is_regular_file() ? 1 : 0;
        return files;
    }
    int Run(const std::string& source, const std::string& target, const std::string& profile, bool refresh = false) {
        fs::create_directories(target);
        TCoreObjects core(true);
        TFillOptions options;
        options.Profile = profile;
        options.Refresh = refresh;
        TFillRun run(core, observer, options);
        run.Run(source, target);
        messages = MessageTexts(core.Log);
        return run.ExitStatus();
    }
    std::vector<std::string> Check(const std::string& target, const std::string& profile, int& status) {
        std::vector<std::string> lines;
        status = CheckTarget(target, profile, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    // The playlists and records at the stick's top, sorted.
    static std::vector<std::string> TopLists(const std::string& stick) {
        std::vector<std::string> out;
        for (const std::string& name : Names(stick))
            if (IsPlaylistName(name) || name == kHiddenRecordName) out.push_back(name);
        return out;
    }
    static std::vector<std::string> Entries(const std::string& path) { return PlaylistEntries(ReadFile(path)); }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
    Quiet observer;
    std::vector<std::string> messages;
};

}  // namespace

// Each Playlist value: what lands at the stick's top, where the record is,
// and that a refresh and --check with the same profile find it. The names
// stay the bytes the file system holds (UTF-8 here), with no byte-order mark.
TEST_F(UnitPlaylistsTest, EachPlaylistKindLandsAsItsUnitReadsItAndARefreshFindsTheRecord) {
    const struct {
        const char* value;
        std::vector<std::string> top;
        const char* record;
    } cases[] = {{"m3u", {"Trackferry.m3u"}, kRecordFileName},
                 {"m3u8", {"Trackferry.m3u8"}, kRecordFileNameM3u8},
                 {"none", {".trackferry-record"}, kHiddenRecordName}};
    const std::string source = FlatLibrary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Profile(c.value, std::string("Playlist = ") + c.value + "\n");
        const std::string stick = work / (std::string("stick-") + c.value);
        ASSERT_EQ(Run(source, stick, c.value), 0) << testing::PrintToString(messages);
        EXPECT_EQ(TopLists(stick), c.top);
        const std::string text = ReadFile(stick + "/" + c.record);
        EXPECT_EQ(text.rfind("#EXTM3U\r\n#EXTTRACKFERRY:record=1,files=3,profile=" + std::string(c.value) + "\r\n", 0),
                  0u)
            << text;
        EXPECT_NE(text.find("\r\nCaf\xC3\xA9.mp3\r\n"), std::string::npos) << text;
        const TRecord record = TTargetRecord(stick).Read();
        EXPECT_TRUE(record.IsFound());
        EXPECT_EQ(record.Place, c.record);

        ASSERT_EQ(Run(source, stick, c.value, true), 0) << testing::PrintToString(messages);
        for (const std::string& m : messages) EXPECT_EQ(m.find("is missing"), std::string::npos) << m;
        EXPECT_EQ(TopLists(stick), c.top);
        EXPECT_EQ(TTargetRecord(stick).Read().Entries.size(), 3u);
        int status = -1;
        const auto lines = Check(stick, c.value, status);
        EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);
    }
}

// A stick filled before, with Trackferry.m3u, refreshed by a profile that
// wants m3u8: the old record is found (nothing copied twice), the new one
// is Trackferry.m3u8 and the old one goes. Checked with the old profile, the
// stick now lacks the playlist that profile's unit reads.
TEST_F(UnitPlaylistsTest, ARecordInAnotherPlaceIsFoundAndMoved) {
    const std::string source = FlatLibrary();
    Profile("old", "Playlist = m3u\n");
    Profile("new", "Playlist = m3u8\n");
    const std::string stick = work / "stick";
    ASSERT_EQ(Run(source, stick, "old"), 0) << testing::PrintToString(messages);
    const std::vector<TRecordEntry> before = TTargetRecord(stick).Read().Entries;
    ASSERT_EQ(Run(source, stick, "new", true), 0) << testing::PrintToString(messages);
    EXPECT_EQ(TopLists(stick), std::vector<std::string>{"Trackferry.m3u8"}) << testing::PrintToString(messages);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Finished copying 0 file(s). 3 File(s) already located at the target");
    })) << testing::PrintToString(messages);
    EXPECT_EQ(TTargetRecord(stick).Read().Entries, before);
    int status = -1;
    const auto lines = Check(stick, "old", status);
    EXPECT_EQ(status, kCheckFound);
    EXPECT_TRUE(Contains(lines, "Playlist missing: " + stick + "/Trackferry.m3u")) << testing::PrintToString(lines);
}

// Two albums sharing track names, each in its artist's folder: each gets
// its own playlist, in track order, naming only its own songs; the record
// stays the stick playlist; --check finds nothing, the playlists counted as
// the unit's other files but not as stray ones.
TEST_F(UnitPlaylistsTest, EachAlbumFolderGetsItsPlaylistInTrackOrder) {
    Profile("albums",
            "Folder_Scheme = artist-album\nPlay_Order = album-track\nPlaylist_Per_Album = yes\n"
            "Counts_Other_Files = yes\nMax_Files = 7\n");
    const std::string stick = work / "stick";
    ASSERT_EQ(Run(Albums(), stick, "albums"), 0) << testing::PrintToString(messages);
    EXPECT_EQ(Entries(stick + "/Alpha/First/First.m3u"), (std::vector<std::string>{"Song.mp3", "Intro.mp3"}));
    EXPECT_EQ(Entries(stick + "/Beta/Second/Second.m3u"), (std::vector<std::string>{"Intro.mp3", "Song.mp3"}));
    EXPECT_EQ(
        ReadFile(stick + "/Beta/Second/Second.m3u"),
        "#EXTM3U\r\n#EXTTRACKFERRY:playlist=1\r\n#EXTINF:-1,Intro\r\nIntro.mp3\r\n#EXTINF:-1,Song\r\nSong.mp3\r\n");
    EXPECT_EQ(TopLists(stick), std::vector<std::string>{"Trackferry.m3u"});
    EXPECT_EQ(RecordNames(TTargetRecord(stick).Read().Entries),
              (std::vector<std::string>{"Alpha/First/Song.mp3", "Alpha/First/Intro.mp3", "Beta/Second/Intro.mp3",
                                        "Beta/Second/Song.mp3"}));
    int status = -1;
    auto lines = Check(stick, "albums", status);
    EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);

    // Four songs, two playlists and the record are the seven files the unit sees.
    Profile("fewer",
            "Folder_Scheme = artist-album\nPlaylist_Per_Album = yes\nCounts_Other_Files = yes\nMax_Files = 6\n");
    lines = Check(stick, "fewer", status);
    EXPECT_EQ(status, kCheckFound);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Target "); }),
              1)
        << testing::PrintToString(lines);
}

// A unit that counts other files counts the program's own as well: the
// record, the album playlists and the parts. A first fill and a refresh of
// randomly chosen songs leave it no more files than it sees (and hold back
// no more than a song with the playlists that go with it), with no copy
// refused, and --check agrees.
TEST_F(UnitPlaylistsTest, OwnFilesCountAgainstTheUnitsFilesFromTheFirstFill) {
    const std::string source = ManyAlbums(100, 10);
    const struct {
        const char* name;
        const char* layout;
        std::size_t leeway;  // files a last song may take with it: its album's playlist, a part at the top
    } cases[] = {
        {"albums", "Playlist_Per_Album = yes\n", 1},
        {"parts", "Playlist_Per_Album = yes\nMax_Playlist_Entries = 4\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile(c.name, std::string("Folder_Scheme = artist-album\nPlay_Order = album-track\nCounts_Other_Files = yes\n"
                                    "Max_Files = 40\n") +
                            c.layout);
        const std::string stick = work / (std::string("stick-") + c.name);
        for (const bool refresh : {false, true}) {
            SCOPED_TRACE(refresh ? "refresh" : "first fill");
            ASSERT_EQ(Run(source, stick, c.name, refresh), 0) << testing::PrintToString(messages);
            const std::size_t seen = FilesSeen(stick);
            EXPECT_LE(seen, 40u) << testing::PrintToString(messages);
            EXPECT_GE(seen, 40u - c.leeway) << testing::PrintToString(messages);
            // Songs, the playlists for them and the record are all there is.
            const TRecord record = TTargetRecord(stick).Read();
            const std::vector<TPlaylistFile> lists = PlannedPlaylists(LayoutOf(c.name), record.Entries);
            EXPECT_EQ(record.Entries.size() + lists.size() + 1, seen);
            int status = -1;
            const auto lines = Check(stick, c.name, status);
            EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);
        }
    }
}

// --check of the playlists: one missing, one naming a file that is not
// there, one longer than the unit takes; each a line, each a finding.
TEST_F(UnitPlaylistsTest, CheckNamesEachPlaylistFault) {
    Profile("albums", "Folder_Scheme = artist-album\nPlaylist_Per_Album = yes\n");
    const std::string stick = work / "stick";
    ASSERT_EQ(Run(Albums(), stick, "albums"), 0) << testing::PrintToString(messages);
    const std::string first = stick + "/Alpha/First/First.m3u";
    const std::string second = stick + "/Beta/Second/Second.m3u";
    const std::string firstText = ReadFile(first);
    const std::string secondText = ReadFile(second);

    // Entries that leave the stick, by a climb or a link, are not there either.
    fs::remove(second);
    fs::create_directory_symlink("/etc", stick + "/Alpha/First/up");
    WriteFile(first, firstText + "Gone.mp3\r\n../../../etc/passwd\r\nup/passwd\r\n");
    int status = -1;
    auto lines = Check(stick, "albums", status);
    EXPECT_EQ(status, kCheckFound);
    EXPECT_TRUE(Contains(lines, "Playlist missing: " + second)) << testing::PrintToString(lines);
    for (const char* entry : {"Gone.mp3", "../../../etc/passwd", "up/passwd"})
        EXPECT_TRUE(Contains(lines, "Playlist " + first + " names a file that is not there: " + entry))
            << testing::PrintToString(lines);
    EXPECT_EQ(lines.size(), 5u) << testing::PrintToString(lines);  // and the total
    fs::remove(stick + "/Alpha/First/up");

    WriteFile(first, firstText);
    WriteFile(second, secondText);
    Profile("short", "Folder_Scheme = artist-album\nPlaylist_Per_Album = yes\nMax_Playlist_Entries = 1\n");
    lines = Check(stick, "short", status);
    EXPECT_EQ(status, kCheckFound);
    EXPECT_TRUE(Contains(lines, "Playlist " + first + " holds 2 entries, more than the 1 the unit reads."))
        << testing::PrintToString(lines);
    EXPECT_TRUE(
        Contains(lines, "Playlist " + stick + "/Trackferry.m3u holds 4 entries, more than the 1 the unit reads."))
        << testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "Playlist missing: " + stick + "/Alpha/First/First 1.m3u"))
        << testing::PrintToString(lines);
}

// --check with no profile named judges a stick's playlists by the profile
// its record names, as a refresh would fill it again; the default's own
// playlist is then not missing.
TEST_F(UnitPlaylistsTest, CheckWithoutAProfileTakesTheRecordsPlaylists) {
    const std::string source = FlatLibrary(3);
    const struct {
        const char* name;
        const char* layout;
    } cases[] = {{"none", "Playlist = none\n"}, {"parts", "Max_Playlist_Entries = 2\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile(c.name, c.layout);
        const std::string stick = work / (std::string("stick-") + c.name);
        ASSERT_EQ(Run(source, stick, c.name), 0) << testing::PrintToString(messages);
        int status = -1;
        auto lines = Check(stick, "", status);
        EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);
        // Named, the default profile is taken at its word.
        lines = Check(stick, kDefaultProfile, status);
        EXPECT_TRUE(Contains(lines, "Playlist missing: " + stick + "/Trackferry.m3u")) << testing::PrintToString(lines);
    }
}

// In numbered folders an album playlist is no song of its folder: the next
// fill still puts as many songs there as Songs_Per_Folder allows, and
// --check counts the folder's songs alone, whether the unit counts other
// files or not.
TEST_F(UnitPlaylistsTest, ANumberedFoldersPlaylistIsNotOneOfItsSongs) {
    const std::string source = FlatLibrary(3);
    const std::string fourth = source + "/Song 3.mp3";
    for (const char* counts : {"no", "yes"}) {
        SCOPED_TRACE(counts);
        fs::remove(fourth);
        Profile("numbered", std::string("Folder_Scheme = numbered\nSongs_Per_Folder = 2\nPlaylist_Per_Album = yes\n"
                                        "Counts_Other_Files = ") +
                                counts + "\n");
        const std::string stick = work / (std::string("stick-") + counts);
        ASSERT_EQ(Run(source, stick, "numbered"), 0) << testing::PrintToString(messages);
        ASSERT_EQ(Entries(stick + "/02/02.m3u").size(), 1u);
        WriteFile(fourth, ReadFile(work / "one.mp3") + "3");
        ASSERT_EQ(Run(source, stick, "numbered", true), 0) << testing::PrintToString(messages);
        EXPECT_EQ(Entries(stick + "/01/01.m3u").size(), 2u);
        EXPECT_EQ(Entries(stick + "/02/02.m3u").size(), 2u) << testing::PrintToString(messages);
        int status = -1;
        const auto lines = Check(stick, "numbered", status);
        EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);
    }
}

// The files counted for the unit are the files written: the record and
// each playlist PlannedPlaylists makes, as songs come and go.
TEST(OwnFiles, CountWhatThePlaylistsWrittenAre) {
    const char* const folders[] = {"", "A/One", "A/One", "A/One", "B/Two", "", "A/One", "B/Two", "C"};
    const struct {
        TPlaylistKind kind;
        bool perAlbum;
        int most;
    } layouts[] = {{TPlaylistKind::M3u, false, 0}, {TPlaylistKind::None, true, 0}, {TPlaylistKind::M3u8, true, 2},
                   {TPlaylistKind::None, true, 3}, {TPlaylistKind::M3u, false, 1}};
    for (const auto& l : layouts) {
        TLayout layout;
        layout.Playlist = l.kind;
        layout.PlaylistPerAlbum = l.perAlbum;
        layout.MaxPlaylistEntries = l.most;
        SCOPED_TRACE(std::to_string(static_cast<int>(l.kind)) + (l.perAlbum ? " per album, " : ", ") +
                     std::to_string(l.most));
        TOwnFiles own(layout);
        std::vector<TRecordEntry> entries;
        const auto expect = [&] { EXPECT_EQ(own.Count(), PlannedPlaylists(layout, entries).size() + 1) << entries.size(); };
        expect();
        for (std::size_t i = 0; i < std::size(folders); ++i) {
            own.Add(folders[i]);
            const std::string folder = folders[i];
            entries.push_back({(folder.empty() ? "" : folder + "/") + "s" + std::to_string(i) + ".mp3", 1, 0, 0});
            expect();
        }
        while (!entries.empty()) {
            const std::string& name = entries.back().Name;
            own.Remove(name.find('/') == std::string::npos ? std::string() : name.substr(0, name.rfind('/')));
            entries.pop_back();
            expect();
        }
    }
    // The songs a unit of so many files takes beside the record and the parts at the top.
    TLayout parts;
    parts.MaxPlaylistEntries = 2;
    EXPECT_EQ(SongsBesideOwnFiles(parts, 6), 3u);  // 3 songs, 2 parts, the record
    EXPECT_EQ(SongsBesideOwnFiles(TLayout{}, 6), 5u);
    EXPECT_EQ(SongsBesideOwnFiles(TLayout{}, 1), 0u);
    EXPECT_EQ(SongsBesideOwnFiles(TLayout{}, 0), 0u);
}

// The parts a limit splits a playlist into, named so they sort as they play.
TEST(PlannedPlaylists, SplitIntoNumberedPartsOfTheLimit) {
    const auto entries = [](int n, const std::string& folder) {
        std::vector<TRecordEntry> out;
        for (int i = 0; i < n; ++i) out.push_back({folder + "s" + std::to_string(i) + ".mp3", 1, 0, 0});
        return out;
    };
    const struct {
        int most;
        int count;
        bool perAlbum;
        std::vector<std::pair<std::string, std::size_t>> planned;  // path, entries
    } cases[] = {
        {0, 5, false, {}},
        {5, 5, false, {{"Trackferry.m3u", 5}}},
        {2, 5, false, {{"Trackferry 1.m3u", 2}, {"Trackferry 2.m3u", 2}, {"Trackferry 3.m3u", 1}}},
        {0, 3, true, {{"A/Album/Album.m3u", 3}}},
        {2,
         3,
         true,
         {{"Trackferry 1.m3u", 2}, {"Trackferry 2.m3u", 1}, {"A/Album/Album 1.m3u", 2}, {"A/Album/Album 2.m3u", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.most) + " of " + std::to_string(c.count));
        TLayout layout;
        layout.MaxPlaylistEntries = c.most;
        layout.PlaylistPerAlbum = c.perAlbum;
        std::vector<std::pair<std::string, std::size_t>> planned;
        for (const TPlaylistFile& file : PlannedPlaylists(layout, entries(c.count, c.perAlbum ? "A/Album/" : "")))
            planned.emplace_back(file.Folder.empty() ? file.Name : file.Folder + "/" + file.Name, file.Entries.size());
        EXPECT_EQ(planned, c.planned);
    }
    TLayout many;
    many.MaxPlaylistEntries = 1;
    many.Playlist = TPlaylistKind::M3u8;
    const auto parts = PlannedPlaylists(many, entries(12, ""));
    ASSERT_EQ(parts.size(), 12u);
    EXPECT_EQ(parts.front().Name, "Trackferry 01.m3u8");
    EXPECT_EQ(parts.back().Name, "Trackferry 12.m3u8");
    EXPECT_EQ(parts.back().Entries, std::vector<std::string>{"s11.mp3"});
    // No playlist at the top where the unit is to see none; the albums' still.
    many.Playlist = TPlaylistKind::None;
    many.PlaylistPerAlbum = true;
    EXPECT_TRUE(PlannedPlaylists(many, entries(2, "")).empty());
}

// A playlist split into parts: the record, never cut, lies in the dot-file
// and the parts together name it in order. Each change of the limit leaves
// what the new one wants and removes what it does not, from the record as
// the playlist to one playlist, to parts, and back.
TEST_F(UnitPlaylistsTest, ALongPlaylistIsSplitAndTheRecordIsKeptWhole) {
    const std::string source = FlatLibrary(5);
    Profile("m3u", "Playlist = m3u\n");
    Profile("whole", "Max_Playlist_Entries = 10\n");
    Profile("parts", "Max_Playlist_Entries = 2\n");
    const std::string stick = work / "stick";
    ASSERT_EQ(Run(source, stick, "m3u"), 0) << testing::PrintToString(messages);
    const std::vector<std::string> order = RecordNames(TTargetRecord(stick).Read().Entries);
    ASSERT_EQ(order.size(), 5u);

    ASSERT_EQ(Run(source, stick, "whole", true), 0) << testing::PrintToString(messages);
    EXPECT_EQ(TopLists(stick), (std::vector<std::string>{".trackferry-record", "Trackferry.m3u"}))
        << testing::PrintToString(messages);
    EXPECT_TRUE(IsOwnPlaylistText(ReadFile(stick + "/Trackferry.m3u")));
    EXPECT_EQ(Entries(stick + "/Trackferry.m3u"), order);
    EXPECT_EQ(TTargetRecord(stick).Read().Place, kHiddenRecordName);

    ASSERT_EQ(Run(source, stick, "parts", true), 0) << testing::PrintToString(messages);
    EXPECT_EQ(TopLists(stick), (std::vector<std::string>{".trackferry-record", "Trackferry 1.m3u", "Trackferry 2.m3u",
                                                         "Trackferry 3.m3u"}));
    const TRecord record = TTargetRecord(stick).Read();
    EXPECT_EQ(RecordNames(record.Entries), order);
    std::vector<std::string> joined;
    for (const char* part : {"/Trackferry 1.m3u", "/Trackferry 2.m3u", "/Trackferry 3.m3u"}) {
        const auto names = Entries(stick + part);
        EXPECT_LE(names.size(), 2u);
        joined.insert(joined.end(), names.begin(), names.end());
    }
    EXPECT_EQ(joined, order);
    int status = -1;
    const auto lines = Check(stick, "parts", status);
    EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);

    ASSERT_EQ(Run(source, stick, "m3u", true), 0) << testing::PrintToString(messages);
    EXPECT_EQ(TopLists(stick), std::vector<std::string>{"Trackferry.m3u"});
    EXPECT_EQ(RecordNames(TTargetRecord(stick).Read().Entries), order);
}

// The playlists of folders no longer on the record go; a file the program
// did not write is never replaced nor removed, whatever its name.
TEST(WritePlaylists, RemovesOnlyItsOwnPlaylistsNoLongerWanted) {
    TempDir stick;
    WriteFile(stick / "A/X/s.mp3", "song");
    WriteFile(stick / "B/Y/t.mp3", "song");
    WriteFile(stick / "B/Y/Y.m3u", FormatPlaylist({"t.mp3"}, false));
    WriteFile(stick / "B/Y/mine.m3u", "#EXTM3U\r\nt.mp3\r\n");
    WriteFile(stick / "A/X/X.m3u", "my own list\n");
    TTargetRecord(stick.path()).Write({"A/X/s.mp3"});
    TLayout layout;
    layout.PlaylistPerAlbum = true;
    TLog log;
    const platform::TFd fd = platform::OpenFolder(stick.path());
    const TPlaylistsDone done = WritePlaylists(fd.get(), stick.path(), layout, {"A/X", "B/Y"}, log);
    EXPECT_EQ(done.Written, 0);
    EXPECT_EQ(done.Removed, 1);
    EXPECT_FALSE(fs::exists(stick / "B/Y/Y.m3u"));
    EXPECT_EQ(ReadFile(stick / "B/Y/mine.m3u"), "#EXTM3U\r\nt.mp3\r\n");
    EXPECT_EQ(ReadFile(stick / "A/X/X.m3u"), "my own list\n");
    const auto lines = MessageTexts(log);
    EXPECT_TRUE(Contains(lines, "Playlist " + (stick / "A/X/X.m3u") +
                                    " not written: a file of that name is there, not written by the program."))
        << testing::PrintToString(lines);
}

// A refresh that removes an album's last song removes its folder with the
// playlist in it; a folder that holds a file of the user's stays, and so
// does everything in it until the next playlists are written.
TEST(WritePlaylists, AnAlbumFolderARefreshEmptiesGoesWithItsPlaylist) {
    TempDir stick;
    WriteFile(stick / "A/X/s.mp3", "song");
    WriteFile(stick / "A/X/X.m3u", FormatPlaylist({"s.mp3"}, false));
    WriteFile(stick / "B/Y/t.mp3", "song");
    WriteFile(stick / "B/Y/Y.m3u", FormatPlaylist({"t.mp3"}, false));
    WriteFile(stick / "B/Y/notes.txt", "mine");
    TTargetRecord target(stick.path());
    target.Write({"A/X/s.mp3", "B/Y/t.mp3"});
    const TRemovalPlan plan = PlanRemovals(target.FolderFd(), target.Read(), 1);
    ASSERT_EQ(plan.RemoveCount, 2);
    EXPECT_EQ(CarryOutRemovals(target, plan).Removed, 2);
    EXPECT_FALSE(fs::exists(stick / "A"));
    EXPECT_TRUE(fs::exists(stick / "B/Y/Y.m3u"));
    EXPECT_TRUE(fs::exists(stick / "B/Y/notes.txt"));
}
