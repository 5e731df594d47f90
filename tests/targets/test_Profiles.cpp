// A car stick filled for real: a library of FLAC, Opus, Vorbis, AAC, ALAC,
// MP3 and WAV songs onto an exFAT image that holds about half of it, with
// --profile car, by the built program. Skipped, with the reason, where the
// machine cannot make an exFAT image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "FileSystemImage.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/audio/uConversionCache.h"
#include "core/audio/uConverter.h"
#include "core/audio/uProfile.h"
#include "core/audio/uTags.h"
#include "core/copy/uTarget.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/model/uSpace.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TFixtureFormat;

namespace {

constexpr long long kCluster = 4096;

struct TSong {
    std::string Path;
    std::string Stem;
    bool Mp3 = false;
    double Seconds = 0;
};

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class CarStick : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
    }

    // Three songs of each format, tagged, 6 to 14 seconds long.
    void MakeLibrary() {
        const struct {
            TFixtureFormat Format;
            const char* Stem;
        } formats[] = {
            {TFixtureFormat::Flac, "flac"}, {TFixtureFormat::Opus, "opus"}, {TFixtureFormat::Vorbis, "vorbis"},
            {TFixtureFormat::AacLc, "aac"}, {TFixtureFormat::Alac, "alac"}, {TFixtureFormat::Mp3Cbr, "mp3"},
            {TFixtureFormat::Wav, "wav"},
        };
        int n = 0;
        for (const auto& f : formats) {
            for (int i = 0; i < 3; ++i, ++n) {
                TSong song;
                song.Stem = std::string(f.Stem) + "-" + std::to_string(i);
                song.Path = music / (song.Stem + "." + testsupport::ExtensionOf(f.Format));
                song.Mp3 = f.Format == TFixtureFormat::Mp3Cbr;
                song.Seconds = 6.0 + (n * 7 % 9);
                testsupport::MakeAudio(song.Path, f.Format,
                                       {.Seconds = song.Seconds, .Frequency = 200.0 + 40.0 * n});
                testsupport::TFixtureTags tags;
                tags.Title = "Title " + song.Stem;
                tags.Artist = "Artist " + std::to_string(n);
                testsupport::WriteTags(song.Path, tags);
                Songs.push_back(song);
            }
        }
    }
    testsupport::ProgramRun Fill(const std::vector<std::string>& args) {
        testsupport::ProgramLaunch launch;
        launch.Ini = "[Trackferry]\nFilter_Files=.mp3;.flac;.opus;.ogg;.m4a;.wav\n";
        launch.Env = {"XDG_CACHE_HOME=" + cacheHome.path(), "XDG_CONFIG_HOME=" + (cacheHome / "config")};
        return testsupport::RunProgram(args, launch);
    }
    // What a song lands at: its own size if the car plays it, else its
    // conversion's, which the fill left in the cache or which is made now.
    std::int64_t SizeThatLands(const TSong& song) {
        if (song.Mp3) return static_cast<std::int64_t>(fs::file_size(song.Path));
        const TConversion car = CarProfile().ConvertTo;
        const std::string cached = cacheHome / "trackferry/converted/" + TConversionCache::KeyOf(song.Path, car);
        if (fs::exists(cached)) return static_cast<std::int64_t>(fs::file_size(cached));
        std::string bytes;
        EXPECT_TRUE(TConverter(car).Convert(song.Path, bytes).Ok()) << song.Path;
        return static_cast<std::int64_t>(bytes.size());
    }

    TempDir music;
    TempDir cacheHome;
    std::vector<TSong> Songs;
};

}  // namespace

TEST_F(CarStick, EveryFileThatLandsPlaysInTheCarAndNoSongLeftOutWouldFit) {
    // Unlevelled: the sizes here are the plain conversions' (levelled fills have their own test).
    MakeLibrary();
    // About half of what the library lands at (192 kbps, 24,000 bytes a
    // second), beside the 1 MiB reserve and the 2 MiB or so exFAT keeps for
    // itself on an image this small.
    double seconds = 0;
    for (const TSong& song : Songs) seconds += song.Seconds;
    const long long image = (static_cast<long long>(seconds * 24000 / 2) + (3 << 20)) / (1 << 20) * (1 << 20) + (1 << 20);
    FileSystemImage stick(FileSystemImage::Kind::Exfat, image, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();

    const auto first = Fill({"--profile", "car", "--level", "off", music.path(), stick.Mount()});
    ASSERT_EQ(first.Status, 0) << testing::PrintToString(first.Messages);
    std::vector<std::string> landed = testsupport::Names(stick.Mount());
    // The fill is on record, so a refresh can follow it.
    const auto record = std::find(landed.begin(), landed.end(), "Trackferry.m3u");
    ASSERT_NE(record, landed.end());
    landed.erase(record);
    ASSERT_GT(landed.size(), 3u);
    ASSERT_LT(landed.size(), Songs.size()) << "the stick holds about half of the library";

    std::map<std::string, const TSong*> byStem;
    for (const TSong& song : Songs) byStem[song.Stem] = &song;
    for (const std::string& name : landed) {
        SCOPED_TRACE(name);
        // Nothing but whole MP3s: no temporary file, nothing else.
        ASSERT_EQ(fs::path(name).extension(), ".mp3");
        ASSERT_NE(name.front(), '.');
        const TSong& song = *byStem.at(fs::path(name).stem().string());
        const std::string path = stick / name;
        const auto read = testsupport::ReadBack(path);
        EXPECT_EQ(read.Codec, AV_CODEC_ID_MP3);
        EXPECT_LE(read.BitRate, 320000);
        EXPECT_LE(read.SampleRate, 48000);
        EXPECT_LE(read.Channels, 2);
        EXPECT_EQ(read.DecodeErrors, 0);
        EXPECT_NEAR(read.Seconds, song.Seconds, 0.1);
        if (song.Mp3) {
            EXPECT_EQ(ReadFile(path), ReadFile(song.Path)) << "the car plays it: byte for byte";
        } else {
            EXPECT_EQ(read.BitRate, 192000);
            const TTags tags = ReadTags(path);
            EXPECT_EQ(tags.Title, "Title " + song.Stem);
            EXPECT_EQ(tags.Artists, ReadTags(song.Path).Artists);
        }
    }

    // No song left out would fit the room left (the free space less 1 MiB,
    // less the clusters the folder keeps for new names, less what the fill
    // kept back for its record beyond what the record takes now: at most
    // every song's entry at the longest name).
    TLog log;
    TTarget target(TReport(log, true));
    target.SetPath(stick.Mount());
    const std::int64_t recordKeptBack =
        WholeUnits(RecordSizeBound(static_cast<std::int64_t>(Songs.size()), 255), kCluster) -
        WholeUnits(static_cast<std::int64_t>(fs::file_size(stick / "Trackferry.m3u")), kCluster);
    const std::int64_t left = target.Space().Available - 2 * kCluster - recordKeptBack;
    for (const TSong& song : Songs) {
        if (std::find(landed.begin(), landed.end(), song.Stem + ".mp3") != landed.end()) continue;
        EXPECT_GT(WholeUnits(SizeThatLands(song), kCluster), left) << song.Path << " would fit";
    }
    for (const auto& e : fs::directory_iterator(cacheHome / "trackferry/converted"))
        EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << "a partial cache entry: " << e.path();

    // The same songs onto a fresh stick: nothing converted, the same bytes.
    std::string playlist;
    for (const std::string& name : landed) playlist += byStem.at(fs::path(name).stem().string())->Path + "\n";
    testsupport::WriteFile(music / "landed.m3u", playlist);
    FileSystemImage fresh(FileSystemImage::Kind::Exfat, image, kCluster);
    ASSERT_TRUE(fresh.Ready()) << fresh.Error();
    const auto second = Fill({"--profile", "car", "--level", "off", music / "landed.m3u", fresh.Mount()});
    EXPECT_EQ(second.Status, 0) << testing::PrintToString(second.Messages);
    EXPECT_TRUE(Has(second.Messages, "Finished copying " + std::to_string(landed.size()) + " file(s).")) << testing::PrintToString(second.Messages);
    int converted = 0;
    for (const std::string& name : landed) converted += byStem.at(fs::path(name).stem().string())->Mp3 ? 0 : 1;
    EXPECT_TRUE(Has(second.Messages, "Finished copying " + std::to_string(landed.size()) +
                                         " file(s). 0 File(s) already located at the target and 0 could not be "
                                         "found. 0 file(s) converted, " +
                                         std::to_string(converted) + " taken from the cache."))
        << testing::PrintToString(second.Messages);
    std::vector<std::string> onFresh = landed;
    onFresh.insert(onFresh.begin(), "Trackferry.m3u");
    EXPECT_EQ(testsupport::Names(fresh.Mount()), onFresh);
    for (const std::string& name : landed) EXPECT_EQ(ReadFile(fresh / name), ReadFile(stick / name)) << name;
}

// Three albums whose tracks share their names (one album's in capitals,
// which exFAT takes for the same names) all land on a car stick, each song
// once, the later albums' numbered; a second fill finds every song where
// the first put it.
TEST_F(CarStick, AlbumsSharingTrackNamesAllLand) {
    const TFixtureFormat formats[] = {TFixtureFormat::Flac, TFixtureFormat::Mp3Cbr, TFixtureFormat::Opus};
    std::string playlist;
    for (int album = 1; album <= 3; ++album) {
        for (int track = 1; track <= 5; ++track) {
            const TFixtureFormat format = formats[(album + track) % 3];
            const std::string stem = (album == 3 ? "TRACK 0" : "Track 0") + std::to_string(track);
            const std::string path =
                music / ("Album " + std::to_string(album) + "/" + stem + "." + testsupport::ExtensionOf(format));
            fs::create_directories(fs::path(path).parent_path());
            // Each album's songs are told apart by their length.
            testsupport::MakeAudio(path, format, {.Seconds = 0.6 + 0.3 * album});
            playlist += path + "\n";
        }
    }
    // Two songs whose names differ in the case of a letter beyond ASCII.
    for (const auto& [album, stem] : {std::pair<int, std::string>{1, "\xC3\x89lan"}, {2, "\xC3\xA9lan"}}) {
        const std::string path = music / ("Album " + std::to_string(album) + "/" + stem + ".flac");
        testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = 0.6 + 0.3 * album});
        playlist += path + "\n";
    }
    testsupport::WriteFile(music / "albums.m3u", playlist);
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();

    const auto first = Fill({"--profile", "car", music / "albums.m3u", stick.Mount()});
    ASSERT_EQ(first.Status, 0) << testing::PrintToString(first.Messages);
    EXPECT_TRUE(Has(first.Messages, "Finished copying 17 file(s). 0 File(s) already located at the target"))
        << testing::PrintToString(first.Messages);
    std::vector<std::string> expected;
    for (int track = 1; track <= 5; ++track) {
        const std::string t = std::to_string(track);
        for (const std::string& name : {"Track 0" + t + ".mp3", "Track 0" + t + " (2).mp3", "TRACK 0" + t + " (3).mp3"})
            expected.push_back(name);
    }
    // The songs on the stick, whatever record a fill writes beside them.
    const auto songs = [&] {
        std::vector<std::string> names;
        for (const std::string& name : testsupport::Names(stick.Mount()))
            if (fs::path(name).extension() == ".mp3") names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> sorted = expected;
    sorted.push_back("\xC3\x89lan.mp3");
    sorted.push_back("\xC3\xA9lan (2).mp3");
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(songs(), sorted);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const auto read = testsupport::ReadBack(stick / expected[i]);
        EXPECT_EQ(read.Codec, AV_CODEC_ID_MP3);
        EXPECT_NEAR(read.Seconds, 0.6 + 0.3 * static_cast<double>(i % 3 + 1), 0.1) << "the album's own song";
    }

    const auto second = Fill({"--profile", "car", music / "albums.m3u", stick.Mount()});
    EXPECT_EQ(second.Status, 0) << testing::PrintToString(second.Messages);
    EXPECT_TRUE(Has(second.Messages, "Finished copying 0 file(s). 17 File(s) already located at the target"))
        << testing::PrintToString(second.Messages);
    EXPECT_EQ(songs(), sorted);
}

// A new user's library in Artist/Album folders, FLAC and MP3, made in no
// order: with the car profile each album lies on the stick in disc and track
// order, the albums in their folders' order, read after a remount (a live
// exfat-fuse mount lists from its cache).
TEST_F(CarStick, AlbumsLieOnTheStickInTrackOrder) {
    const struct {
        const char* path;
        int disc;
        int track;
        TFixtureFormat format;
    } songs[] = {
        {"Band/Later/Outro.flac", 1, 3, TFixtureFormat::Flac},
        {"Band/Early/Second.mp3", 1, 2, TFixtureFormat::Mp3Cbr},
        {"Band/Later/Opener.mp3", 1, 1, TFixtureFormat::Mp3Cbr},
        {"Band/Early/Bonus.flac", 2, 1, TFixtureFormat::Flac},
        {"Band/Early/First.flac", 1, 1, TFixtureFormat::Flac},
        {"Band/Later/Middle.flac", 1, 2, TFixtureFormat::Flac},
    };
    for (const auto& s : songs) {
        const std::string path = music / s.path;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::MakeAudio(path, s.format, {.Seconds = 0.5});
        testsupport::TFixtureTags tags;
        tags.Artist = "Band";
        tags.Album = fs::path(path).parent_path().filename().string();
        tags.Disc = s.disc;
        tags.Track = s.track;
        testsupport::WriteTags(path, tags);
    }
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    const auto run = Fill({"--profile", "car", music.path(), stick.Mount()});
    ASSERT_EQ(run.Status, 0) << testing::PrintToString(run.Messages);
    ASSERT_TRUE(stick.Remount()) << stick.Error();
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(stick.Mount()))
        if (e.path().filename() != "Trackferry.m3u") listed.push_back(e.path().filename().string());
    EXPECT_EQ(listed, (std::vector<std::string>{"First.mp3", "Second.mp3", "Bonus.mp3", "Opener.mp3", "Middle.mp3",
                                                "Outro.mp3"}));
}

// A refresh that keeps some songs and adds others leaves the stick in the
// play order a fill of them all gives: album by album in track order, the
// kept and the new together, whatever number each name got; read after a
// remount, and in the record alike.
TEST_F(CarStick, ARefreshKeepsTheAlbumsInTrackOrder) {
    const auto song = [&](const std::string& album, const std::string& stem, int track, TFixtureFormat format,
                          double seconds) {
        const std::string path = music / (album + "/" + stem + "." + testsupport::ExtensionOf(format));
        fs::create_directories(fs::path(path).parent_path());
        testsupport::MakeAudio(path, format, {.Seconds = seconds});
        testsupport::TFixtureTags tags;
        tags.Artist = "Band";
        tags.Album = album;
        tags.Track = track;
        testsupport::WriteTags(path, tags);
    };
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    song("A One", "02 Song", 2, TFixtureFormat::Flac, 0.5);
    song("B Two", "01 Intro", 1, TFixtureFormat::Mp3Cbr, 0.6);
    song("C Three", "01 Intro", 1, TFixtureFormat::Flac, 0.7);
    const auto fill = Fill({"--profile", "car", music.path(), stick.Mount()});
    ASSERT_EQ(fill.Status, 0) << testing::PrintToString(fill.Messages);

    song("A One", "01 Intro", 1, TFixtureFormat::Flac, 0.8);
    song("B Two", "02 Song", 2, TFixtureFormat::Mp3Cbr, 0.9);
    const auto refresh = Fill({"--refresh", music.path(), stick.Mount()});
    ASSERT_EQ(refresh.Status, 0) << testing::PrintToString(refresh.Messages);
    ASSERT_TRUE(Has(refresh.Messages, "3 file(s) the refresh kept already located at the target."))
        << testing::PrintToString(refresh.Messages);
    ASSERT_TRUE(stick.Remount()) << stick.Error();
    const std::vector<std::string> playOrder = {"01 Intro (3).mp3", "02 Song.mp3", "01 Intro.mp3", "02 Song (2).mp3",
                                                "01 Intro (2).mp3"};
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(stick.Mount()))
        if (e.path().extension() == ".mp3") listed.push_back(e.path().filename().string());
    EXPECT_EQ(listed, playOrder);
    std::vector<std::string> recorded;
    for (const auto& entry : TTargetRecord(stick.Mount()).Read().Entries) recorded.push_back(entry.Name);
    EXPECT_EQ(recorded, playOrder);
}

// Refreshes of a stick that holds a few songs, albums sharing their songs'
// names: each plans only the room there is, whatever it keeps, frees or
// tops up. A song that does not fit is left out, never written to a full
// stick.
TEST_F(CarStick, RefreshesOfASmallStickNeverRunOutOfRoom) {
    const auto song = [&](const std::string& album, const std::string& stem, int track, TFixtureFormat format,
                          double seconds) {
        const std::string path = music / (album + "/" + stem + "." + testsupport::ExtensionOf(format));
        fs::create_directories(fs::path(path).parent_path());
        testsupport::MakeAudio(path, format, {.Seconds = seconds, .Frequency = 300.0 + 20.0 * track});
        testsupport::TFixtureTags tags;
        tags.Artist = "Band";
        tags.Album = album;
        tags.Title = stem;
        tags.Track = track;
        testsupport::WriteTags(path, tags);
    };
    song("One", "01 Intro", 1, TFixtureFormat::Flac, 12);
    song("One", "02 Song", 2, TFixtureFormat::Flac, 12);
    song("One", "03 Ballad", 3, TFixtureFormat::Opus, 12);
    song("One", "04 Outro", 4, TFixtureFormat::Wav, 12);
    song("Two", "01 Intro", 1, TFixtureFormat::AacLc, 12);
    song("Two", "02 Song", 2, TFixtureFormat::AacLc, 12);
    song("Two", "03 Ballad", 3, TFixtureFormat::Mp3Cbr, 12);
    song("Two", "04 Outro", 4, TFixtureFormat::Vorbis, 12);
    song("Three", "01 Intro", 1, TFixtureFormat::Mp3Cbr, 20);
    song("Three", "02 Song", 2, TFixtureFormat::Flac, 12);
    song("Three", "02 Song", 3, TFixtureFormat::Vorbis, 12);
    song("Three", "04 Outro", 4, TFixtureFormat::AacLc, 12);
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 5 << 20, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    const auto fill = Fill({"--profile", "car", music.path(), stick.Mount()});
    ASSERT_EQ(fill.Status, 0) << testing::PrintToString(fill.Messages);
    for (int round = 0; round < 4; ++round) {
        const auto refresh = Fill({"--refresh", music.path(), stick.Mount()});
        EXPECT_EQ(refresh.Status, 0) << "refresh " << round << ": " << testing::PrintToString(refresh.Messages);
        EXPECT_FALSE(std::any_of(refresh.Messages.begin(), refresh.Messages.end(), [](const std::string& line) {
            return line.find("No space left") != std::string::npos || line.rfind("Error", 0) == 0;
        })) << "refresh " << round << ": " << testing::PrintToString(refresh.Messages);
    }
}

// The same on a library as a user's is, made with the ffmpeg command: tone
// and noise, so the sizes the conversions land at differ from their
// estimates as real songs' do. The fill chose as if every recorded file
// might go; a refresh that keeps some must leave out what then does not
// fit before it removes anything, never stop with nothing copied.
TEST_F(CarStick, RefreshesOfANoisyLibraryLeaveOutWhatDoesNotFitAndGoOn) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg command";
    struct TSong {
        const char *Folder, *File, *Codec;
        int Track;
    };
    const TSong songs[] = {
        {"A/One", "01 Intro.flac", "-ac 2 -ar 44100 -c:a flac", 1},
        {"A/One", "02 Song.flac", "-ac 2 -ar 96000 -sample_fmt s32 -c:a flac", 2},
        {"A/One", "03 Ballad.opus", "-ac 2 -c:a libopus -b:a 96k", 3},
        {"A/One", "04 Outro.wav", "-ac 2 -c:a pcm_s16le", 4},
        {"A/Two", "01 Intro.m4a", "-ac 2 -c:a aac -b:a 160k", 1},
        {"A/Two", "02 Song.m4a", "-ac 2 -c:a alac", 2},
        {"A/Two", "03 Ballad.mp3", "-ac 2 -c:a libmp3lame -b:a 192k", 3},
        {"A/Two", "04 Outro.ogg", "-ac 2 -c:a libvorbis", 4},
        {"B/Three", "01 Intro.mp3", "-ac 2 -c:a libmp3lame -b:a 320k", 1},
        {"B/Three", "02 Song.flac", "-ac 6 -c:a flac", 2},
        {"B/Three", "02 Song.ogg", "-ac 2 -c:a libvorbis", 3},
        {"B/Three", "04 Outro.m4a", "-ac 2 -c:a aac", 4},
    };
    int n = 0;
    for (const TSong& song : songs) {
        const fs::path folder = fs::path(music.path()) / song.Folder;
        fs::create_directories(folder);
        const std::string album = folder.filename().string();
        const std::string command = "ffmpeg -v error -nostdin -f lavfi -i sine=f=" + std::to_string(237 + 37 * n++) +
                                    ":d=12 -f lavfi -i anoisesrc=d=12:a=0.02 -filter_complex amix=inputs=2 " +
                                    song.Codec + " -metadata artist=Band -metadata album_artist=Band -metadata genre=Rock -metadata date=2001 -metadata album=" + album +
                                    " -metadata track=" + std::to_string(song.Track) + "/4 '" +
                                    (folder / song.File).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A picture in the first song, as a tagger puts it there.
    const std::string first = (fs::path(music.path()) / "A/One/01 Intro.flac").string();
    const std::string cover = (fs::path(music.path()) / "cover.png").string();
    const std::string withCover = first + ".tmp.flac";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=600x600:d=1 -frames:v 1 '" + cover +
                           "' && ffmpeg -v error -nostdin -i '" + first + "' -i '" + cover +
                           "' -map 0:a -map 1 -c copy -disposition:v attached_pic '" + withCover + "'")
                              .c_str()),
              0);
    fs::rename(withCover, first);
    fs::remove(cover);
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 5 << 20, kCluster);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    const auto fill = Fill({"--profile", "car", music.path(), stick.Mount()});
    ASSERT_EQ(fill.Status, 0) << testing::PrintToString(fill.Messages);
    for (int round = 0; round < 10; ++round) {
        const auto refresh = Fill({"--refresh", music.path(), stick.Mount()});
        EXPECT_EQ(refresh.Status, 0) << "refresh " << round << ": " << testing::PrintToString(refresh.Messages);
        EXPECT_FALSE(std::any_of(refresh.Messages.begin(), refresh.Messages.end(), [](const std::string& line) {
            return line.find("Not enough space") != std::string::npos || line.find("No space left") != std::string::npos;
        })) << "refresh " << round << ": " << testing::PrintToString(refresh.Messages);
    }
}
