// The unit's playlists on a real exFAT image: Trackferry.m3u8 as the record
// and a playlist per album folder, read back from the disk after mounting it
// again, every entry naming a file that is there, after a fill and after a
// refresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "AudioFixtures.h"
#include "FileSystemImage.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/copy/uPlaylists.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class ExfatPlaylists : public ::testing::Test, protected testsupport::TOwnHome {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, 10 << 20, 4096);
        ASSERT_TRUE(stick->Ready()) << stick->Error();
        platform::SetDataDirOverride(data.path());
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\n");
        WriteFile(home / "config/trackferry/profiles/unit.ini",
                  "[Plays mp3]\n[Layout]\nFolder_Scheme = artist-album\nPlay_Order = album-track\n"
                  "Playlist = m3u8\nPlaylist_Per_Album = yes\n");
        // Two albums whose songs share names, one with a name that is not ASCII.
        const char* const tracks[] = {"Intro.mp3", "Caf\xC3\xA9.mp3", "Outro.mp3"};
        for (const char* album : {"First", "Second"})
            for (int i = 0; i < 3; ++i) {
                const std::string path = music / (std::string(album) + "/" + tracks[i]);
                fs::create_directories(fs::path(path).parent_path());
                testsupport::MakeAudio(path, testsupport::TFixtureFormat::Mp3Cbr,
                                       {.Seconds = 0.2, .Frequency = 300.0 + 100 * i});
                testsupport::TFixtureTags tags;
                tags.Artist = "Band";
                tags.Album = album;
                tags.Track = 3 - i;  // track order is not name order
                testsupport::WriteTags(path, tags);
            }
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    int Run(bool refresh, const std::string& profile = "unit") {
        TCoreObjects core(true);
        IFillObserver observer;
        TFillOptions options;
        options.Profile = profile;
        options.Refresh = refresh;
        TFillRun run(core, observer, options);
        run.Run(music.path(), stick->Mount());
        messages = testsupport::MessageTexts(core.Log);
        return run.ExitStatus();
    }

    // Read from the disk: every playlist on the stick, by its path, with its entries.
    std::map<std::string, std::vector<std::string>> Playlists() {
        EXPECT_TRUE(stick->Remount()) << stick->Error();
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& e : fs::recursive_directory_iterator(stick->Mount()))
            if (e.is_regular_file() && IsPlaylistName(e.path().filename().string()))
                out[fs::relative(e.path(), stick->Mount()).string()] = PlaylistEntries(ReadFile(e.path()));
        return out;
    }

    void ExpectPlaylists(const char* when) {
        SCOPED_TRACE(when);
        const auto lists = Playlists();
        const std::vector<std::string> inTrackOrder = {"Outro.mp3", "Caf\xC3\xA9.mp3", "Intro.mp3"};
        ASSERT_EQ(lists.size(), 3u) << ::testing::PrintToString(lists);
        EXPECT_EQ(lists.at("Band/First/First.m3u8"), inTrackOrder);
        EXPECT_EQ(lists.at("Band/Second/Second.m3u8"), inTrackOrder);
        EXPECT_EQ(lists.at("Trackferry.m3u8").size(), 6u);
        for (const auto& [path, entries] : lists) {
            const fs::path folder = fs::path(*stick / path).parent_path();
            for (const std::string& entry : entries)
                EXPECT_TRUE(fs::is_regular_file(folder / entry)) << path << ": " << entry;
        }
        EXPECT_EQ(ReadFile(*stick / "Trackferry.m3u8").substr(0, 9), "#EXTM3U\r\n") << "no byte-order mark";
        EXPECT_EQ(TTargetRecord(stick->Mount()).Read().Place, kRecordFileNameM3u8);
        int status = -1;
        std::vector<std::string> lines;
        status = CheckTarget(stick->Mount(), "unit", [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(status, kCheckAllWell) << ::testing::PrintToString(lines);
    }

    std::unique_ptr<FileSystemImage> stick;
    TempDir data;
    TempDir music;
    testsupport::CwdGuard cwd;
    std::vector<std::string> messages;
};

}  // namespace

TEST_F(ExfatPlaylists, M3u8AndAlbumPlaylistsNameWhatIsThere) {
    ASSERT_EQ(Run(false), 0) << ::testing::PrintToString(messages);
    ExpectPlaylists("after the fill");
    ASSERT_EQ(Run(true), 0) << ::testing::PrintToString(messages);
    ExpectPlaylists("after a refresh");
}

// A unit that counts other files and sees six: the songs, their album
// playlists and the record read back from the disk are no more than that.
TEST_F(ExfatPlaylists, TheRecordAndPlaylistsCountInTheFilesTheUnitSees) {
    WriteFile(home / "config/trackferry/profiles/six.ini",
              "[Plays mp3]\n[Layout]\nFolder_Scheme = artist-album\nPlay_Order = album-track\n"
              "Playlist = m3u8\nPlaylist_Per_Album = yes\nCounts_Other_Files = yes\nMax_Files = 6\n");
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "refresh" : "first fill");
        ASSERT_EQ(Run(refresh, "six"), 0) << ::testing::PrintToString(messages);
        ASSERT_TRUE(stick->Remount()) << stick->Error();
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(stick->Mount())) files += e.is_regular_file() ? 1 : 0;
        // Three songs of one album, or two and one: five or six files with theirs.
        EXPECT_GE(files, 5u);
        EXPECT_LE(files, 6u);
        std::vector<std::string> lines;
        const int status = CheckTarget(stick->Mount(), "six", [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(status, kCheckAllWell) << ::testing::PrintToString(lines);
    }
}
