// A first fill as a new user makes it: no Trackferry.ini, a library made
// with ffmpeg's libraries in Artist/Album folders of FLAC, Opus, AAC and
// ALAC in .m4a, MP3 and WAV whose albums share their track names, and
// `trackferry --profile car LIBRARY STICK` onto a real exFAT image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "AudioFixtures.h"
#include "FileSystemImage.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/audio/uTags.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::TempDir;
using testsupport::TFixtureFormat;

namespace {

struct TSong {
    std::string Path;
    std::string Album;
    int Track = 0;
};

class FirstFill : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        MakeLibrary();
    }

    // Three albums, each "01 Intro", "02 Song", … in a format of its own
    // mix. The names alone would give three songs; the tags say which album.
    void MakeLibrary() {
        const struct {
            const char* Folder;
            const char* Album;
            std::vector<TFixtureFormat> Formats;
        } albums[] = {
            {"Artist A/Album One", "Album One", {TFixtureFormat::Flac, TFixtureFormat::Flac, TFixtureFormat::Opus, TFixtureFormat::Wav}},
            {"Artist A/Album Two", "Album Two", {TFixtureFormat::AacLc, TFixtureFormat::Alac, TFixtureFormat::Mp3Cbr, TFixtureFormat::Flac}},
            {"Artist B/Album Three", "Album Three", {TFixtureFormat::Opus, TFixtureFormat::Mp3Cbr, TFixtureFormat::Alac, TFixtureFormat::AacLc}},
        };
        const char* names[] = {"Intro", "Song", "Ballad", "Outro"};
        int n = 0;
        for (const auto& album : albums) {
            fs::create_directories(music / album.Folder);
            for (size_t i = 0; i < album.Formats.size(); ++i, ++n) {
                TSong song;
                song.Album = album.Album;
                song.Track = static_cast<int>(i) + 1;
                song.Path = music / (std::string(album.Folder) + "/0" + std::to_string(song.Track) + " " + names[i] +
                                     "." + testsupport::ExtensionOf(album.Formats[i]));
                testsupport::MakeAudio(song.Path, album.Formats[i], {.Seconds = 20.0, .Frequency = 220.0 + 30.0 * n});
                testsupport::TFixtureTags tags;
                tags.Title = names[i];
                tags.Artist = fs::path(album.Folder).parent_path().string();
                tags.AlbumArtist = tags.Artist;
                tags.Album = album.Album;
                tags.Track = song.Track;
                tags.TrackTotal = static_cast<int>(album.Formats.size());
                testsupport::WriteTags(song.Path, tags);
                Songs.push_back(song);
            }
        }
    }

    // As a new user starts it: no ini at all, only the cache and the
    // configuration kept out of the user's own.
    testsupport::ProgramRun Fill(const std::vector<std::string>& args) {
        testsupport::ProgramLaunch launch;
        launch.Env = {"XDG_CACHE_HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / "config")};
        return testsupport::RunProgram(args, launch);
    }

    // The audio files on the stick, every folder, in the order the entries
    // lie on the disk (the stick mounted anew).
    static std::vector<std::string> SongsOnDisk(const std::string& root) {
        std::vector<std::string> out;
        std::vector<std::string> folders{root};
        while (!folders.empty()) {
            const std::string folder = folders.front();
            folders.erase(folders.begin());
            for (const auto& e : fs::directory_iterator(folder)) {
                if (e.is_directory()) folders.push_back(e.path());
                else if (e.path().extension() == ".mp3") out.push_back(e.path());
            }
        }
        return out;
    }

    TempDir music;
    TempDir home;
    std::vector<TSong> Songs;
};

std::string Lines(const std::vector<std::string>& lines) { return testing::PrintToString(lines); }

}  // namespace

TEST_F(FirstFill, EverySongLandsAndEachAlbumPlaysInTrackOrder) {
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 32 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();

    const auto run = Fill({"--profile", "car", music.path(), stick.Mount()});
    EXPECT_EQ(run.Status, 0) << Lines(run.Messages);
    ASSERT_TRUE(stick.Remount()) << stick.Error();

    const std::vector<std::string> landed = SongsOnDisk(stick.Mount());
    ASSERT_EQ(landed.size(), Songs.size()) << "every song of the library lands: " << Lines(run.Messages);
    std::map<std::string, std::vector<int>> tracksInDiskOrder;
    std::set<std::pair<std::string, int>> seen;
    for (const std::string& path : landed) {
        const TTags tags = ReadTags(path);
        tracksInDiskOrder[tags.Album].push_back(tags.Track);
        seen.insert({tags.Album, tags.Track});
    }
    EXPECT_EQ(seen.size(), Songs.size()) << "no song twice, none missing";
    for (const auto& [album, tracks] : tracksInDiskOrder)
        EXPECT_TRUE(std::is_sorted(tracks.begin(), tracks.end())) << album << " plays " << testing::PrintToString(tracks);
}

TEST_F(FirstFill, ASmallStickNamesEverySongItLeftOut) {
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 6 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();

    const auto run = Fill({"--profile", "car", music.path(), stick.Mount()});
    EXPECT_LE(run.Status, 1) << Lines(run.Messages);
    ASSERT_TRUE(stick.Remount()) << stick.Error();
    const std::vector<std::string> landed = SongsOnDisk(stick.Mount());
    ASSERT_GT(landed.size(), 0u) << Lines(run.Messages);
    ASSERT_LT(landed.size(), Songs.size()) << "the stick holds only part of the library";

    std::set<std::pair<std::string, int>> onStick;
    for (const std::string& path : landed) {
        const TTags tags = ReadTags(path);
        onStick.insert({tags.Album, tags.Track});
    }
    for (const TSong& song : Songs) {
        if (onStick.count({song.Album, song.Track})) continue;
        const bool named = std::any_of(run.Messages.begin(), run.Messages.end(), [&](const std::string& line) {
            return line.find(song.Path) != std::string::npos;
        });
        EXPECT_TRUE(named) << song.Path << " was left out without a line: " << Lines(run.Messages);
    }
}
