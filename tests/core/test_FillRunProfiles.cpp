// The fill run with a target profile, as a run from the command line meets
// it: the profile chosen before anything starts, what the target plays
// copied as it is, the rest converted, files that are no audio passed over
// once, conversions kept for the next fill, the stick's record naming its
// profile for the next refresh, and "copy" reading nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "LogSupport.h"
#include "SmallStick.h"
#include "TestSupport.h"
#include "core/audio/uConversionCache.h"
#include "core/audio/uLoudness.h"
#include "core/audio/uMp3Gain.h"
#include "core/audio/uProbeCache.h"
#include "core/copy/uTargetLock.h"
#include "core/copy/uTargetRecord.h"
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

class FillRunProfileTest : public ::testing::Test, protected testsupport::TOwnHome {
protected:
    void SetUp() override {
        platform::SetDataDirOverride(data.path());
        Settings("");
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    // Trackferry.ini taking the formats of the library, with `more` lines.
    void Settings(const std::string& more) {
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac;.opus;.wav;.m4a\n" + more);
    }
    // FLAC, Opus, WAV and an MP3 the car plays, and a ".mp3" that is no audio.
    std::string Library() {
        fs::create_directories(work / "music");
        testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 0.6});
        testsupport::MakeAudio(work / "music/b.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
        testsupport::MakeAudio(work / "music/c.opus", TFixtureFormat::Opus, {.Seconds = 0.4});
        testsupport::MakeAudio(work / "music/d.wav", TFixtureFormat::Wav, {.Seconds = 0.3, .SampleRate = 96000});
        testsupport::MakeNotAudio(work / "music/broken.mp3");
        return work / "music";
    }
    int Run(const std::string& source, const std::string& target, TFillOptions options = {}) {
        fs::create_directories(target);
        TCoreObjects core(true);
        TFillRun run(core, observer, options);
        run.Run(source, target);
        messages = MessageTexts(core.Log);
        return run.ExitStatus();
    }
    long Count(const std::string& prefix) const {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    }
    bool Logged(const std::string& text) const { return Count(text) > 0; }
    static TFillOptions Car() {
        TFillOptions options;
        options.Profile = "car";
        return options;
    }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
    Quiet observer;
    std::vector<std::string> messages;
};

}  // namespace

// A profile that cannot be had: its one error line, and nothing else
// happens — no load, no target, no copy.
TEST_F(FillRunProfileTest, ABadProfileIsOneErrorLineAndNothingStarts) {
    const std::string source = Library();
    WriteFile(home / "config/trackferry/profiles/van.ini", "[Convert]\nBitrate = 100\n");
    const struct {
        const char* profile;
        std::string line;
    } cases[] = {
        {"bus", "Error: Profile bus not found: the built-in profiles are copy, car, car-basic and phone, your own go in " +
                    (home / "config/trackferry/profiles") + "."},
        {"van", "Error: Profile " + (home / "config/trackferry/profiles/van.ini") +
                    ", line 2: Bitrate = 100 is not an MP3 bitrate (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, "
                    "192, 224, 256 or 320)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        TFillOptions options;
        options.Profile = c.profile;
        EXPECT_EQ(Run(source, work / "stick", options), 2);
        EXPECT_EQ(messages, std::vector<std::string>{c.line});
        EXPECT_TRUE(fs::is_empty(work / "stick"));
    }
}

// With "car" unlevelled: the MP3 lands byte for byte, everything else as MP3 192 kbps
// with its line, the file that is no audio is passed over with one line.
// A second fill onto an empty stick converts nothing and lands the same
// bytes.
TEST_F(FillRunProfileTest, CarFillConvertsWhatTheCarDoesNotPlayThenTakesItFromTheCache) {
    // Levelling off: the car's MP3 as it is (the levelled fill has its own case).
    TFillOptions car = Car();
    car.Level = "off";
    const std::string source = Library();
    const std::vector<std::string> landed = {"a.mp3", "b.mp3", "c.mp3", "d.mp3"};
    EXPECT_EQ(Run(source, work / "stick", car), 1);  // the error line of the file that is no audio
    std::vector<std::string> onStick = landed;
    onStick.insert(onStick.begin(), "Trackferry.m3u");  // a profile's fill is always on record
    EXPECT_EQ(Names(work / "stick"), onStick);
    EXPECT_EQ(ReadFile(work / "stick/b.mp3"), ReadFile(work / "music/b.mp3"));
    for (const char* name : {"a", "c", "d"}) {
        EXPECT_TRUE(Logged("Converted to " + (work / "stick/") + name + ".mp3 (MP3 192 kbps).")) << name;
        const auto read = testsupport::ReadBack(work / ("stick/" + std::string(name) + ".mp3"));
        EXPECT_EQ(read.Codec, AV_CODEC_ID_MP3) << name;
        EXPECT_LE(read.SampleRate, 48000) << name;
    }
    EXPECT_TRUE(Logged("Copied to " + (work / "stick/b.mp3") + "."));
    EXPECT_EQ(Count("Error: File " + (work / "music/broken.mp3") + " passed over: it cannot be read as audio ("), 1);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 3 file(s) converted, 0 taken from the cache."));

    EXPECT_EQ(Run(source, work / "second", car), 1);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 0 file(s) converted, 3 taken from the cache."));
    for (const std::string& name : landed)
        EXPECT_EQ(ReadFile(work / ("second/" + name)), ReadFile(work / ("stick/" + name))) << name;
}

// Two songs that land under one name (a.flac, and a.opus in a folder below)
// both land, the second under a numbered name, and nothing is "already
// located".
TEST_F(FillRunProfileTest, SongsLandingUnderOneNameBothLand) {
    fs::create_directories(work / "music/more");
    testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 0.4});
    testsupport::MakeAudio(work / "music/more/a.opus", TFixtureFormat::Opus, {.Seconds = 0.4});
    testsupport::MakeAudio(work / "music/b.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.3});
    EXPECT_EQ(Run(work / "music", work / "stick", Car()), 0) << testing::PrintToString(messages);
    EXPECT_EQ(Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "a (2).mp3", "a.mp3", "b.mp3"}));
    EXPECT_EQ(Count("Converted to " + (work / "stick/a.mp3")), 1);
    EXPECT_EQ(Count("Converted to " + (work / "stick/a (2).mp3")), 1);
    EXPECT_TRUE(Logged("Finished copying 3 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 2 file(s) converted, 0 taken from the cache."))
        << testing::PrintToString(messages);
}

// The stick remembers: a fill with "car" writes the profile into its record,
// and a refresh without --profile fills as a car fill: the songs that stay
// are found under the names their conversions have, and only the song it
// never converted is converted.
TEST_F(FillRunProfileTest, ARefreshTakesTheProfileTheStickWasFilledWith) {
    const std::string source = Library();
    Settings("Write_Playlist=1\n");
    Run(source, work / "stick", Car());
    EXPECT_EQ(TTargetRecord(work / "stick").Read().Profile, "car");

    testsupport::MakeAudio(work / "music/e.flac", TFixtureFormat::Flac, {.Seconds = 0.3});
    TFillOptions refresh;
    refresh.Refresh = true;
    Run(source, work / "stick", refresh);
    EXPECT_TRUE(Logged("4 file(s) the refresh kept already located at the target."));
    EXPECT_TRUE(Logged("Converted to " + (work / "stick/e.mp3") + " (MP3 192 kbps)."));
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 4 File(s) already located at the target and 0 could not be "
                       "found. The refresh removed 0 file(s) copied here last time, 4 stayed. 1 file(s) converted, 0 "
                       "taken from the cache."))
        << testing::PrintToString(messages);
    EXPECT_EQ(Names(work / "stick"),
              (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
    EXPECT_EQ(TTargetRecord(work / "stick").Read().Profile, "car");
}

// A record cut short below its header still says what the stick was filled
// for: the refresh converts as before, says the record is damaged once, and
// the record it writes names the profile again. One cut within its header
// says nothing of it: the refresh stops with one line and touches nothing.
TEST_F(FillRunProfileTest, ADamagedRecordKeepsTheProfileItsHeaderNamesOrStopsTheRefresh) {
    const std::string source = Library();
    const fs::path record = work / "stick/Trackferry.m3u";
    TFillOptions refresh;
    refresh.Refresh = true;
    for (const bool headerIntact : {true, false}) {
        SCOPED_TRACE(headerIntact ? "cut below the header" : "cut within the header");
        fs::remove_all(work / "stick");
        Run(source, work / "stick", Car());
        const std::string text = ReadFile(record);
        ASSERT_NE(text.find("profile=car\r\n"), std::string::npos);
        const std::size_t cut = headerIntact ? text.size() - 5 : text.find("files=") + 4;
        WriteFile(record, text.substr(0, cut));
        const std::vector<std::string> before = Names(work / "stick");
        const std::string damaged = "Error: Record " + record.string() + " is damaged (it does not end with a whole line)";

        const int status = Run(source, work / "stick", refresh);
        if (headerIntact) {
            EXPECT_EQ(Count(damaged + "; nothing is removed."), 1) << testing::PrintToString(messages);
            EXPECT_EQ(Count("Error: "), 2);  // and the file that is no audio
            EXPECT_FALSE(fs::exists(work / "stick/a.flac"));  // converted as the car needs, not copied raw
            EXPECT_EQ(TTargetRecord(work / "stick").Read().Profile, "car");
            continue;
        }
        EXPECT_EQ(status, 2);
        EXPECT_EQ(messages, std::vector<std::string>{damaged +
                                                     " and does not say which profile filled the target; nothing "
                                                     "was done. Give the profile with --profile."});
        EXPECT_EQ(Names(work / "stick"), before);
        EXPECT_EQ(ReadFile(record), text.substr(0, cut));
    }
}

// A refresh keeps the play order of a fill of all its songs: album by album,
// each in track order, whether a song stayed from last time or is new, and
// whatever number its name got.
TEST_F(FillRunProfileTest, ARefreshPlaysKeptAndNewSongsAlbumByAlbum) {
    const auto song = [&](const std::string& path, const std::string& album, int track, double seconds) {
        const std::string file = work / ("music/" + path);
        fs::create_directories(fs::path(file).parent_path());
        testsupport::MakeAudio(file, TFixtureFormat::Mp3Cbr, {.Seconds = seconds});
        testsupport::TFixtureTags tags;
        tags.Album = album;
        tags.Artist = "Band";
        tags.Track = track;
        testsupport::WriteTags(file, tags);
    };
    const auto recorded = [&] {
        std::vector<std::string> names;
        for (const auto& entry : TTargetRecord(work / "stick").Read().Entries) names.push_back(entry.Name);
        return names;
    };
    TFillOptions car = Car();
    car.Level = "off";
    song("A One/02 Song.mp3", "One", 2, 0.3);
    song("B Two/01 Intro.mp3", "Two", 1, 0.4);
    song("C Three/01 Intro.mp3", "Three", 1, 0.5);
    ASSERT_EQ(Run(work / "music", work / "stick", car), 0) << testing::PrintToString(messages);
    ASSERT_EQ(recorded(), (std::vector<std::string>{"02 Song.mp3", "01 Intro.mp3", "01 Intro (2).mp3"}));

    song("A One/01 Intro.mp3", "One", 1, 0.6);
    song("B Two/02 Song.mp3", "Two", 2, 0.7);
    TFillOptions refresh;
    refresh.Refresh = true;
    refresh.Level = "off";
    ASSERT_EQ(Run(work / "music", work / "stick", refresh), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("3 file(s) the refresh kept already located at the target.")) << testing::PrintToString(messages);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"01 Intro (3).mp3", "02 Song.mp3", "01 Intro.mp3",
                                                    "02 Song (2).mp3", "01 Intro (2).mp3"}));
}

// A dry run names what it would convert and the size it would land at, and
// writes nothing, in the cache neither.
TEST_F(FillRunProfileTest, DryRunListsWhatWouldBeConverted) {
    const std::string source = Library();
    TFillOptions options = Car();
    options.DryRun = true;
    EXPECT_EQ(Run(source, work / "stick", options), 1);
    // The car levels: the loud tone would be turned down.
    EXPECT_EQ(Count("Would convert " + (work / "music/a.flac") + " to MP3 192 kbps, \u2212"), 1);
    EXPECT_TRUE(Logged("Would copy " + (work / "music/b.mp3") + ", levelled \u2212"));  // the MP3 the car plays
    EXPECT_EQ(Count("Would convert "), 3);
    EXPECT_EQ(Count("Dry run: 4 file(s) (="), 1);
    EXPECT_TRUE(fs::is_empty(work / "stick"));
    EXPECT_FALSE(fs::exists(home / "cache/trackferry/converted") && !fs::is_empty(home / "cache/trackferry/converted"));
}

// "copy", the default: nothing is read from the files and nothing lands in
// the cache; the log is that of every copy before profiles.
TEST_F(FillRunProfileTest, CopyReadsNothing) {
    const std::string source = Library();
    EXPECT_EQ(Run(source, work / "stick"), 0);
    EXPECT_FALSE(fs::exists(home / "cache"));
    EXPECT_EQ(Names(work / "stick"), (std::vector<std::string>{"a.flac", "b.mp3", "broken.mp3", "c.opus", "d.wav"}));
    EXPECT_EQ(Count("Copied to "), 5);
    EXPECT_EQ(Count("Converted"), 0);
    EXPECT_TRUE(Logged("Finished copying 5 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found."));
}

// A profile's folders shape the fill, and a refresh keeps them: the songs
// that stay are found where they are (none copied a second time into the
// folder the list's new order would give it), and the new ones fill the
// room the folders have left, never past the profile's limit.
TEST_F(FillRunProfileTest, TheProfilesFoldersHoldThroughARefresh) {
    Settings("Write_Playlist=1\n");
    WriteFile(home / "config/trackferry/profiles/pairs.ini",
              "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 2\n");
    fs::create_directories(work / "music");
    const std::string bytes = ReadFile(testsupport::MakeAudio(work / "one.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.2}));
    std::string playlist;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        WriteFile(work / ("music/" + std::string(name) + ".mp3"), bytes + name);
        if (std::string(name) != "f") playlist += std::string(name) + ".mp3\n";
    }
    WriteFile(work / "music/first.m3u", playlist);
    TFillOptions options;
    options.Profile = "pairs";
    ASSERT_EQ(Run(work / "music/first.m3u", work / "stick", options), 0) << testing::PrintToString(messages);
    const auto recorded = [&] {
        std::vector<std::string> names;
        for (const auto& entry : TTargetRecord(work / "stick").Read().Entries) names.push_back(entry.Name);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(recorded(), (std::vector<std::string>{"01/a.mp3", "01/b.mp3", "02/c.mp3", "02/d.mp3", "03/e.mp3"}));

    // The new song first in the list: laid out afresh, a would go to 01
    // beside f, b to 02, and so on, each a copy of a song already there.
    WriteFile(work / "music/second.m3u", "f.mp3\n" + playlist);
    TFillOptions refresh;
    refresh.Refresh = true;
    ASSERT_EQ(Run(work / "music/second.m3u", work / "stick", refresh), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 5 File(s) already located at the target and 0 could not be "
                       "found."))
        << testing::PrintToString(messages);
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"01/a.mp3", "01/b.mp3", "02/c.mp3", "02/d.mp3", "03/e.mp3", "03/f.mp3"}));
    std::vector<std::string> onStick;
    for (const auto& e : fs::recursive_directory_iterator(work / "stick"))
        if (e.is_regular_file() && e.path().filename() != kRecordFileName)
            onStick.push_back(fs::relative(e.path(), work / "stick").string());
    std::sort(onStick.begin(), onStick.end());
    EXPECT_EQ(onStick, recorded()) << "every song once, each where the record says";
}

// The play order a user asks for, from the settings or the command line,
// lands on the stick: with "copy", and with a profile that converts, whose
// copy hands its files on in the order it is given them.
TEST_F(FillRunProfileTest, ThePlayOrderAskedForIsTheCopysOrder) {
    testsupport::MakeAlbumTracks(work / "music", {{"x.mp3", 3}, {"y.mp3", 1}, {"z.mp3", 2}});
    WriteFile(work / "music/list.m3u", "x.mp3\ny.mp3\nz.mp3\n");
    WriteFile(home / "config/trackferry/profiles/plays-mp3.ini", "[Plays mp3]\n");
    const struct {
        const char* profile;
        const char* settingsOrder;
        const char* order;
    } cases[] = {{"", "album-track", ""}, {"plays-mp3", "shuffled", "album-track"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Settings("Write_Playlist=1\nPlay_Order=" + std::string(c.settingsOrder) + "\n");
        TFillOptions options;
        options.Profile = c.profile;
        options.Order = c.order;
        const std::string stick = work / ("stick-" + std::string(c.profile));
        ASSERT_EQ(Run(work / "music/list.m3u", stick, options), 0) << testing::PrintToString(messages);
        std::vector<std::string> recorded;
        for (const auto& entry : TTargetRecord(stick).Read().Entries) recorded.push_back(entry.Name);
        EXPECT_EQ(recorded, (std::vector<std::string>{"y.mp3", "z.mp3", "x.mp3"}));
    }
}

// A profile of a user's own that only lays the files out converts them all
// (it names nothing the target plays as it is); what it converted to is
// what the target plays, so its own check finds nothing of the fill's.
TEST_F(FillRunProfileTest, AProfileThatPlaysNothingNamedFindsItsOwnFillPlayable) {
    const std::string source = Library();
    fs::remove(work / "music/broken.mp3");
    WriteFile(home / "config/trackferry/profiles/tree.ini", "[Layout]\nFolder_Scheme = flat\n");
    TFillOptions options;
    options.Profile = "tree";
    ASSERT_EQ(Run(source, work / "stick", options), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Converted to " + (work / "stick/b.mp3") + " (MP3 192 kbps)."));
    std::vector<std::string> lines;
    EXPECT_EQ(CheckTarget(work / "stick", "tree", [&](const std::string& line) { lines.push_back(line); }), 0)
        << testing::PrintToString(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Checked " + (work / "stick/") + " for profile tree: 0 finding(s)."}));
}

// Once a profile that converts has read the files, Save Playlist writes each
// one's length in whole seconds; a file that is no audio has none (-1).
TEST_F(FillRunProfileTest, SavedPlaylistCarriesTheLengthsRead) {
    fs::create_directories(work / "music");
    testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 2.4});
    testsupport::MakeAudio(work / "music/b.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 1.6});
    testsupport::MakeNotAudio(work / "music/c.mp3");
    fs::create_directories(work / "stick");
    TCoreObjects core(true);
    TFillRun run(core, observer, Car());
    run.Run(work / "music", work / "stick");
    core.AudioFiles.SortOnFileName();
    core.AudioFiles.SavePlaylist(work / "out.m3u");
    EXPECT_EQ(ReadFile(work / "out.m3u"), "#EXTM3U\r\n#EXTINF:2,a\r\n" + (work / "music/a.flac") +
                                              "\r\n#EXTINF:2,b\r\n" + (work / "music/b.mp3") +
                                              "\r\n#EXTINF:-1,c\r\n" + (work / "music/c.mp3") + "\r\n");
}

// The dry run and the real run decide each file alike on a stick that holds
// songs in the profile's folders already, with songs of one name beside
// each other: line for line, the dry run says what the copy then does
// ("Would convert" where the copy converts, "Would copy" where it copies,
// the same line for a song located there), and the copy writes every song
// once.
TEST_F(FillRunProfileTest, DryRunAndCopyAgreeFileByFileOnAStickWithSongsInFolders) {
    Settings("Write_Playlist=1\n");
    WriteFile(home / "config/trackferry/profiles/pairs.ini",
              "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 2\nPlay_Order = list\n");
    for (const char* album : {"A", "B", "C"}) fs::create_directories(work / ("music/" + std::string(album)));
    testsupport::MakeAudio(work / "music/A/01 Intro.flac", TFixtureFormat::Flac, {.Seconds = 0.3});
    testsupport::MakeAudio(work / "music/B/01 Intro.opus", TFixtureFormat::Opus, {.Seconds = 0.3});
    testsupport::MakeAudio(work / "music/A/02 Song.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.3});
    testsupport::MakeAudio(work / "music/B/02 Song.wav", TFixtureFormat::Wav, {.Seconds = 0.2});
    testsupport::MakeAudio(work / "music/C/01 Intro.wav", TFixtureFormat::Wav, {.Seconds = 0.2, .Frequency = 660});
    testsupport::MakeAudio(work / "music/C/03 End.flac", TFixtureFormat::Flac, {.Seconds = 0.2});
    const std::string first = "A/01 Intro.flac\nB/01 Intro.opus\nA/02 Song.mp3\nB/02 Song.wav\n";
    WriteFile(work / "music/first.m3u", first);
    // The new song of a name the stick holds two of comes first.
    WriteFile(work / "music/second.m3u", "C/01 Intro.wav\n" + first + "C/03 End.flac\n");

    // The lines that say what becomes of each file.
    const auto fileLines = [&] {
        std::vector<std::string> out;
        for (const std::string& m : messages)
            if ((m.starts_with("Would ") && !m.starts_with("Would remove")) || m.starts_with("Converted to ") ||
                m.starts_with("Copied to ") || m.starts_with("File "))
                out.push_back(m);
        return out;
    };
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "a refresh" : "a fill");
        const std::string stick = work / (refresh ? "refreshed" : "filled");
        TFillOptions options;
        options.Profile = "pairs";
        ASSERT_EQ(Run(work / "music/first.m3u", stick, options), 0) << testing::PrintToString(messages);
        options.Refresh = refresh;
        options.DryRun = true;
        ASSERT_EQ(Run(work / "music/second.m3u", stick, options), 0) << testing::PrintToString(messages);
        std::vector<std::string> dry = fileLines();
        EXPECT_EQ(Count("Dry run: 2 file(s) (="), 1) << testing::PrintToString(messages);
        // The songs a refresh keeps: the dry run names each, the copy counts them in one line.
        if (refresh)
            std::erase_if(dry, [](const std::string& m) { return m.ends_with(" already located at target."); });
        options.DryRun = false;
        ASSERT_EQ(Run(work / "music/second.m3u", stick, options), 0) << testing::PrintToString(messages);
        const std::vector<std::string> real = fileLines();
        ASSERT_FALSE(real.empty());
        EXPECT_EQ(real.front(), "Converted to " + stick + "/03/01 Intro.mp3 (MP3 192 kbps).") << "the new song";
        EXPECT_TRUE(Logged(std::string("Finished copying 2 file(s). 4 File(s) already located at the target and 0 "
                                       "could not be found.") +
                           (refresh ? " The refresh removed 0 file(s) copied here last time, 4 stayed." : "")))
            << testing::PrintToString(messages);
        EXPECT_EQ(Logged("4 file(s) the refresh kept already located at the target."), refresh);

        ASSERT_EQ(dry.size(), real.size()) << testing::PrintToString(dry) << testing::PrintToString(real);
        for (size_t i = 0; i < dry.size(); ++i) {
            if (dry[i].starts_with("Would convert "))
                EXPECT_TRUE(real[i].starts_with("Converted to ")) << dry[i] << " / " << real[i];
            else if (dry[i].starts_with("Would copy "))
                EXPECT_TRUE(real[i].starts_with("Copied to ")) << dry[i] << " / " << real[i];
            else
                EXPECT_EQ(dry[i], real[i]);
        }
        // Every song once, where the record says: the second of a name in a
        // folder is numbered.
        std::vector<std::string> recorded;
        for (const auto& entry : TTargetRecord(stick).Read().Entries) recorded.push_back(entry.Name);
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, (std::vector<std::string>{"01/01 Intro (2).mp3", "01/01 Intro.mp3", "02/02 Song (2).mp3",
                                                      "02/02 Song.mp3", "03/01 Intro.mp3", "03/03 End.mp3"}));
        std::vector<std::string> onStick;
        for (const auto& e : fs::recursive_directory_iterator(stick))
            if (e.is_regular_file() && e.path().filename() != kRecordFileName)
                onStick.push_back(fs::relative(e.path(), stick).string());
        std::sort(onStick.begin(), onStick.end());
        EXPECT_EQ(onStick, recorded);
    }
}

// A cache entry that does not match what was stored (cut short, or another
// song's entry of the same length in its place) never lands: the song is
// converted anew, with one line, and lands as the first fill landed it.
TEST_F(FillRunProfileTest, ACacheEntryThatDoesNotMatchNeverLands) {
    // The entries are looked up by the plain conversion's key.
    TFillOptions car = Car();
    car.Level = "off";
    fs::create_directories(work / "music");
    for (const char* name : {"a", "b", "c"})
        testsupport::MakeAudio(work / ("music/" + std::string(name) + ".flac"), TFixtureFormat::Flac,
                               {.Seconds = 0.5, .Frequency = name[0] == 'a' ? 440.0 : name[0] == 'b' ? 660.0 : 880.0});
    const std::string source = work / "music";
    ASSERT_EQ(Run(source, work / "first", car), 0) << testing::PrintToString(messages);
    const std::string folder = home / "cache/trackferry/converted/";
    const auto entry = [&](const char* name) {
        return folder + TConversionCache::KeyOf(work / ("music/" + std::string(name) + ".flac"), CarProfile().ConvertTo);
    };
    const std::string a = ReadFile(entry("a")), b = ReadFile(entry("b"));
    ASSERT_EQ(a.size(), b.size());  // the same length: only the hash tells them apart
    WriteFile(entry("a"), a.substr(0, a.size() / 2));
    WriteFile(entry("b"), ReadFile(entry("c")));

    ASSERT_EQ(Run(source, work / "second", car), 1) << testing::PrintToString(messages);  // the two lines
    for (const char* name : {"a", "b"})
        EXPECT_EQ(Count("Error: Cached conversion of " + (work / ("music/" + std::string(name) + ".flac")) +
                        " did not match its check ("),
                  1)
            << name << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 3 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 2 file(s) converted, 1 taken from the cache."))
        << testing::PrintToString(messages);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        EXPECT_EQ(ReadFile(work / ("second/" + std::string(name))), ReadFile(work / ("first/" + std::string(name))))
            << name;
    // Stored anew: the third fill takes all three from the cache, without a line.
    ASSERT_EQ(Run(source, work / "third", car), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 3 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 0 file(s) converted, 3 taken from the cache."));
}

// The same song reached by a playlist's "../music/a.flac" and by its folder
// is read and converted once, and kept once in each cache.
TEST_F(FillRunProfileTest, ASongByTwoSpellingsOfItsPathIsReadAndConvertedOnce) {
    fs::create_directories(work / "music");
    fs::create_directories(work / "lists");
    testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    WriteFile(work / "lists/p.m3u", "../music/a.flac\n");
    ASSERT_EQ(Run(work / "lists/p.m3u", work / "first", Car()), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 1 file(s) converted, 0 taken from the cache."));
    ASSERT_EQ(Run(work / "music", work / "second", Car()), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 0 file(s) converted, 1 taken from the cache."))
        << testing::PrintToString(messages);
    EXPECT_EQ(Names(home / "cache/trackferry/converted").size(), 1u);
    TProbeCache probes(home / "cache/trackferry/probes.bin");
    ASSERT_TRUE(probes.Load());
    EXPECT_EQ(probes.Count(), 1u);
}

// A cache that cannot be used is one line each, and the fill goes on
// without it: a FIFO as probes.bin (which must not hang the run), a file
// where the conversion cache's folder goes.
TEST_F(FillRunProfileTest, AnUnusableCacheIsOneLineAndTheFillGoesOn) {
    const std::string source = Library();
    const std::string cache = home / "cache/trackferry/";
    fs::create_directories(cache);
    ASSERT_EQ(::mkfifo((cache + "probes.bin").c_str(), 0600), 0);
    WriteFile(cache + "converted", "not a folder");
    EXPECT_EQ(Run(source, work / "stick", Car()), 1);  // the file that is no audio
    EXPECT_EQ(Names(work / "stick"),
              (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_EQ(Count("Error: Probe cache " + cache + "probes.bin cannot be read (it is not a regular file); it is "
                    "started anew."),
              1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Error: Conversion cache " + cache + "converted/ cannot be used ("), 1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Error: Probe cache"), 1);
    EXPECT_EQ(Count("Error: Conversion cache"), 1);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 3 file(s) converted, 0 taken from the cache."));
    // The FIFO was replaced by a good cache.
    TProbeCache probes(cache + "probes.bin");
    EXPECT_TRUE(probes.Load());
}

// A cache folder that takes no writing (a read-only file system there): one
// line for each cache, and the fill converts without them.
TEST_F(FillRunProfileTest, AReadOnlyCacheFolderIsOneLineEachAndTheFillGoesOn) {
    testsupport::SmallStick readOnly(1 << 20);
    if (!readOnly.Missing().empty()) GTEST_SKIP() << readOnly.Missing();
    fs::create_directories(readOnly / "trackferry");
    ASSERT_EQ(readOnly.MakeReadOnly(), 0);
    testsupport::EnvGuard xdg{"XDG_CACHE_HOME", readOnly.Mount().c_str()};
    const std::string source = Library();
    const std::string cache = readOnly / "trackferry/";
    EXPECT_EQ(Run(source, work / "stick", Car()), 1);
    EXPECT_EQ(Names(work / "stick"),
              (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_EQ(Count("Error: Conversion cache " + cache + "converted/ cannot be used (Read-only file system); the "
                    "run goes on without it."),
              1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Error: Probe cache " + cache + "probes.bin could not be written (Read-only file system); the "
                    "files are read again next time."),
              1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Error: Probe cache"), 1);
    EXPECT_EQ(Count("Error: Conversion cache"), 1);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 3 file(s) converted, 0 taken from the cache."));
}

namespace {
// Makes the FLAC's STREAMINFO claim `samples` samples, whatever it holds.
void ClaimSamples(const std::string& flac, std::uint64_t samples) {
    std::string bytes = ReadFile(flac);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // The total is the low 36 bits of the 8 bytes after the block sizes and frame sizes.
    auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + 4 + 4 + 10;
    p[3] = static_cast<unsigned char>((p[3] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(samples >> (8 * (3 - i)));
    WriteFile(flac, bytes);
}
}  // namespace

// A song whose estimate alone is more than the stick can take is passed
// over with a line saying so; one whose header claims a length its bytes
// cannot hold (a FLAC saying 10 hours) is an error line that says that.
TEST_F(FillRunProfileTest, ASongPassedOverForItsEstimateGetsALine) {
    testsupport::SmallStick stick(2 << 20);
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    fs::create_directories(work / "music");
    testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    testsupport::MakeAudio(work / "music/long.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    ClaimSamples(work / "music/long.flac", 10ull * 3600 * 44100);
    testsupport::MakeAudio(work / "music/big.flac", TFixtureFormat::Flac, {.Seconds = 100, .Channels = 1});
    EXPECT_EQ(Run(work / "music", stick.Mount(), Car()), 1) << testing::PrintToString(messages);
    EXPECT_EQ(Names(stick.Mount()), (std::vector<std::string>{"Trackferry.m3u", "a.mp3"}));
    const auto line = [&](const std::string& name) {
        const std::string start = "File " + (work / ("music/" + name)) + " passed over: ";
        for (const std::string& m : messages)
            if (m.find(start) != std::string::npos) return m;
        return std::string();
    };
    EXPECT_NE(line("long.flac").find("Error: File " + (work / "music/long.flac") +
                                     " passed over: its header claims 10:00:00 of audio in "),
              std::string::npos)
        << line("long.flac");
    EXPECT_NE(line("long.flac").find(" kb, so its conversion is estimated at 843.7"), std::string::npos)
        << line("long.flac");
    EXPECT_EQ(line("big.flac").rfind("File " + (work / "music/big.flac") + " passed over: its conversion is "
                                     "estimated at 2.",
                                     0),
              0u)
        << line("big.flac");
    EXPECT_EQ(Count("File " + (work / "music/big.flac")), 1);
}

// A tag is one folder's name, never a path: an album artist of ../../x on a
// folder that keeps names byte for byte makes a folder of that name inside
// the stick, whether the song is copied as it is or converted on its way.
TEST_F(FillRunProfileTest, ATagThatClimbsWritesNothingOutsideTheTarget) {
    WriteFile(home / "config/trackferry/profiles/albums.ini", "[Plays mp3]\n[Layout]\nFolder_Scheme = artist-album\n");
    const struct {
        TFixtureFormat format;
        const char* file;
        const char* landed;
    } cases[] = {{TFixtureFormat::Mp3Cbr, "song.mp3", "song.mp3"}, {TFixtureFormat::Flac, "song.flac", "song.mp3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path outer = work / "outer";
        fs::remove_all(outer);
        fs::create_directories(outer / "music");
        const std::string song = outer / "music" / c.file;
        testsupport::MakeAudio(song, c.format, {.Seconds = 0.2});
        testsupport::TFixtureTags tags;
        tags.AlbumArtist = "../../x";
        tags.Album = "../..\\up";
        testsupport::WriteTags(song, tags);
        TFillOptions options;
        options.Profile = "albums";
        const fs::path stick = outer / "in/stick";
        ASSERT_EQ(Run(outer / "music", stick, options), 0) << testing::PrintToString(messages);
        std::vector<std::string> outside;
        for (const auto& e : fs::recursive_directory_iterator(outer)) {
            const std::string rel = fs::relative(e.path(), outer).string();
            if (rel != "music" && rel.rfind("music/", 0) != 0 && rel != "in" && rel.rfind("in/stick", 0) != 0)
                outside.push_back(rel);
        }
        EXPECT_EQ(outside, std::vector<std::string>{});
        EXPECT_TRUE(fs::is_regular_file(stick / ".._.._x" / ".._.._up" / c.landed))
            << testing::PrintToString(messages);
    }
}

// A stick names a profile, never a path of this computer. A fill with a
// profile given by its path records the profile's name only; a record whose
// profile= is a path (a FIFO, a device, a host file) is one line, and the
// refresh stops by itself before it reads the path or touches the stick.
// The record is read only once the target is held: while another run holds
// it, the refresh says so and reads nothing there.
TEST_F(FillRunProfileTest, AStickNamesAProfileNeverAPath) {
    const std::string source = Library();
    Settings("Write_Playlist=1\n");
    WriteFile(work / "mine/van.ini", "[Convert]\nBitrate = 128\n");
    TFillOptions byPath;
    byPath.Profile = work / "mine/van.ini";
    ASSERT_EQ(Run(source, work / "stick", byPath), 1) << testing::PrintToString(messages);  // broken.mp3
    const std::string recordPath = work / "stick/Trackferry.m3u";
    const std::string written = ReadFile(recordPath);
    EXPECT_EQ(TTargetRecord(work / "stick").Read().Profile, "van");
    EXPECT_EQ(written.find(work.path()), std::string::npos) << "no local path on the stick";

    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
    const std::vector<std::string> onStick = Names(work / "stick");
    TFillOptions refresh;
    refresh.Refresh = true;
    for (const std::string& hostile : std::vector<std::string>{"/dev/zero", work / "fifo", "/etc/passwd", "../van.ini"}) {
        SCOPED_TRACE(hostile);
        std::string record = written;
        record.replace(record.find(",profile=van") + 9, 3, hostile);
        WriteFile(recordPath, record);
        EXPECT_EQ(Run(source, work / "stick", refresh), 2);
        EXPECT_EQ(messages, std::vector<std::string>{"Error: The target's record names profile " + hostile +
                                                     ", which is neither a built-in profile nor a profile's name in " +
                                                     (home / "config/trackferry/profiles") +
                                                     "; nothing was done. Give the profile with --profile."});
        EXPECT_EQ(Names(work / "stick"), onStick);
        EXPECT_EQ(ReadFile(recordPath), record);
    }

    TTargetLock other;
    ASSERT_EQ(other.Take(work / "stick"), TTargetLock::TState::Held);
    EXPECT_EQ(Run(source, work / "stick", refresh), 2);
    EXPECT_TRUE(Logged("Error: Target location is in use by another run.")) << testing::PrintToString(messages);
    EXPECT_FALSE(Logged("Error: The target's record")) << testing::PrintToString(messages);
}

// What a re-order killed on the stick set aside is put back by the next run
// that holds the target, whatever process has the staging folder's number
// now (PID 1, our parent: a reboot, a stick from another computer):
// - killed in the target's own re-order, the record waits in staging too;
//   a refresh without --profile puts it back before it reads it, so it
//   still fills as a car fill and keeps profile=car;
// - killed in a song folder, the songs there are back before the copy
//   decides, so a run that copies nothing copies none of them again.
TEST_F(FillRunProfileTest, StagingALiveProcessNumbersIsPutBackBeforeTheRunReadsOrCopies) {
    const std::string source = Library();
    Settings("Write_Playlist=1\n");
    ASSERT_EQ(Run(source, work / "stick", Car()), 1) << testing::PrintToString(messages);  // broken.mp3
    const std::vector<std::string> filled = Names(work / "stick");
    fs::create_directories(work / "stick/.tf-1-s/.tf-1-o");
    for (const std::string& name : filled) fs::rename(work / ("stick/" + name), work / ("stick/.tf-1-s/.tf-1-o/" + name));
    WriteFile(work / "stick/.tf-1-p", "");
    TFillOptions refresh;
    refresh.Refresh = true;
    Run(source, work / "stick", refresh);
    EXPECT_TRUE(Logged("Put back " + std::to_string(filled.size()) +
                       " entries an interrupted re-ordering had set aside in " + (work / "stick/") + "."))
        << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("4 file(s) the refresh kept already located at the target."))
        << testing::PrintToString(messages);
    EXPECT_EQ(Names(work / "stick"), filled);
    EXPECT_EQ(TTargetRecord(work / "stick").Read().Profile, "car");

    WriteFile(home / "config/trackferry/profiles/pairs.ini",
              "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 2\n");
    const std::string bytes = ReadFile(work / "music/b.mp3");
    for (const char* name : {"p", "q", "r", "s", "t"}) WriteFile(work / ("songs/" + std::string(name) + ".mp3"), bytes + name);
    TFillOptions pairs;
    pairs.Profile = "pairs";
    ASSERT_EQ(Run(work / "songs", work / "paired", pairs), 0) << testing::PrintToString(messages);
    const std::vector<std::string> second = Names(work / "paired/02");
    ASSERT_EQ(second.size(), 2u);
    const std::string staging = "paired/02/.tf-" + std::to_string(::getppid()) + "-o/";
    fs::create_directories(work / staging);
    for (const std::string& name : second) fs::rename(work / ("paired/02/" + name), work / (staging + name));
    ASSERT_EQ(Run(work / "songs", work / "paired", pairs), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 0 file(s). 5 File(s) already located at the target and 0 could not be "
                       "found. 0 file(s) converted, 0 taken from the cache."))
        << testing::PrintToString(messages);
    EXPECT_EQ(Names(work / "paired/02"), second);
}

// A FLAC whose frames are damaged past its header reads as audio but does
// not convert. Watched by someone, it gets no box of its own: one error
// line, its row unchecked and marked, the summary names it. The next run
// does not try it again; once the file changes, it does.
TEST_F(FillRunProfileTest, ASongThatDoesNotConvertIsOneLineAndIsNotTriedAgainUntilItChanges) {
    struct Watched : IFillObserver {
        std::vector<std::string> Errors, Messages;
        void ShowError(const std::string& text) override { Errors.push_back(text); }
        void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    };
    fs::create_directories(work / "music");
    testsupport::MakeAudio(work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 0.4});
    const std::string bad = testsupport::MakeAudio(work / "music/bad.flac", TFixtureFormat::Flac, {.Seconds = 3});
    std::string bytes = ReadFile(bad);
    for (std::size_t i = bytes.size() / 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    WriteFile(bad, bytes);

    const auto fill = [&](const std::string& stick, Watched& watched) {
        fs::create_directories(stick);
        TCoreObjects core(false);
        TFillRun run(core, watched, Car());
        run.Run(work / "music", stick);
        messages = MessageTexts(core.Log);
        const auto& files = core.AudioFiles.GetFiles();
        const auto row = std::find_if(files.begin(), files.end(), [&](const TAudioFile& f) { return f.FilePath == bad; });
        EXPECT_NE(row, files.end());
        return std::make_pair(row != files.end() && row->Checked, row != files.end() ? run.LeftOutOf(*row) : TLeftOut::None);
    };

    Watched first;
    const auto [checked, why] = fill(work / "stick", first);
    EXPECT_EQ(Count("Error: Converting " + bad + ": "), 1) << testing::PrintToString(messages);
    EXPECT_TRUE(first.Errors.empty()) << testing::PrintToString(first.Errors);
    EXPECT_FALSE(checked);
    EXPECT_EQ(why, TLeftOut::ConvertFailed);
    EXPECT_TRUE(Logged("Left out: 1 could not be converted.")) << testing::PrintToString(messages);
    ASSERT_FALSE(first.Messages.empty());
    EXPECT_NE(first.Messages.back().find("Could not be converted:\nbad.flac"), std::string::npos) << first.Messages.back();
    EXPECT_EQ(Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "a.mp3"}));

    Watched second;
    fill(work / "second", second);
    EXPECT_EQ(Count("Error: Converting " + bad), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(second.Errors.empty());

    // Changed: tried again.
    bytes += "x";
    WriteFile(bad, bytes);
    Watched third;
    fill(work / "third", third);
    EXPECT_EQ(Count("Error: Converting " + bad + ": "), 1) << testing::PrintToString(messages);
}

// Even loudness, the car's default: songs mastered far apart land within
// 1 LU of the target (an MP3 the car plays 1.5, its steps), none past the
// peak limit, the summary counts them, and a second fill onto a fresh stick
// takes every conversion from the cache. --level off lands them as mastered.
TEST_F(FillRunProfileTest, ACarFillLevelsEverySongItConverts) {
    fs::create_directories(work / "music");
    const std::pair<const char*, double> songs[] = {{"loud.flac", 0}, {"quiet.opus", -18}, {"mid.wav", -8}};
    for (const auto& [name, level] : songs)
        testsupport::MakeAudio(work / ("music/" + std::string(name)),
                               std::string(name).ends_with(".flac")   ? TFixtureFormat::Flac
                               : std::string(name).ends_with(".opus") ? TFixtureFormat::Opus
                                                                      : TFixtureFormat::Wav,
                               {.Seconds = 3, .LevelDb = level});
    testsupport::MakeAudio(work / "music/plays.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 1});
    const std::string source = work / "music";

    ASSERT_EQ(Run(source, work / "stick", Car()), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 3 file(s) converted, 0 taken from the cache. 4 file(s) levelled."))
        << testing::PrintToString(messages);
    for (const char* name : {"loud.mp3", "quiet.mp3", "mid.mp3"}) {
        const TLoudness landed = MeasureLoudness(work / ("stick/" + std::string(name))).Loudness;
        ASSERT_TRUE(landed.Measured) << name;
        EXPECT_NEAR(landed.IntegratedLufs, -16, 1) << name;
        EXPECT_LE(landed.TruePeakDbtp, -1 + 0.3) << name;  // the encoder's own overshoot, no more
    }
    // The MP3 the car plays is levelled without decoding: whole steps of its
    // global gain, its frames as they were, the undo item in an APE tag.
    const std::string mp3 = ReadFile(work / "music/plays.mp3"), landed = ReadFile(work / "stick/plays.mp3");
    ASSERT_EQ(landed.size(), mp3.size() + kMp3GainUndoTagBytes);
    const std::string tag = landed.substr(mp3.size());
    EXPECT_TRUE(tag.starts_with("APETAGEX"));
    EXPECT_NE(tag.find("MP3GAIN_UNDO"), std::string::npos);
    const testsupport::TMp3Frames before = testsupport::WalkMp3(mp3), after = testsupport::WalkMp3(landed.substr(0, mp3.size()));
    EXPECT_TRUE(after.Walked);
    EXPECT_EQ(after.BitRatesKbps, before.BitRatesKbps);
    EXPECT_EQ(after.InfoTag, before.InfoTag);
    const double step = 20 * std::log10(std::pow(2.0, 0.25));
    const double moved = MeasureLoudness(work / "stick/plays.mp3").Loudness.IntegratedLufs -
                         MeasureLoudness(work / "music/plays.mp3").Loudness.IntegratedLufs;
    EXPECT_NEAR(moved / step, std::round(moved / step), 0.05);  // whole steps, every sample scaled alike
    EXPECT_NEAR(MeasureLoudness(work / "stick/plays.mp3").Loudness.IntegratedLufs, -16, 1.5);
    EXPECT_TRUE(Logged("Copied to " + (work / "stick/plays.mp3") + "."));

    TFillOptions dry = Car();
    dry.DryRun = true;
    Run(source, work / "dry", dry);
    EXPECT_EQ(Count("Would copy " + (work / "music/plays.mp3") + ", levelled \u2212"), 1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Would convert " + (work / "music/quiet.opus") + " to MP3 192 kbps, +"), 1)
        << testing::PrintToString(messages);

    ASSERT_EQ(Run(source, work / "fresh", Car()), 0) << testing::PrintToString(messages);
    EXPECT_TRUE(Logged("Finished copying 4 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 0 file(s) converted, 3 taken from the cache. 4 file(s) levelled."))
        << testing::PrintToString(messages);

    TFillOptions off = Car();
    off.Level = "off";
    ASSERT_EQ(Run(source, work / "plain", off), 0) << testing::PrintToString(messages);
    EXPECT_EQ(Count("Finished copying 4 file(s)."), 1);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("levelled") != std::string::npos; }),
              0);
    EXPECT_EQ(ReadFile(work / "plain/plays.mp3"), ReadFile(work / "music/plays.mp3"));  // byte for byte
    const double loud = MeasureLoudness(work / "plain/loud.mp3").Loudness.IntegratedLufs;
    const double quiet = MeasureLoudness(work / "plain/quiet.mp3").Loudness.IntegratedLufs;
    EXPECT_NEAR(loud - quiet, 18, 1);
}

// Album levelling keeps an album's own dynamics: its songs get one gain,
// the album's, so a quiet song stays as much quieter as it was mastered;
// track levelling brings each to the target; a dry run names each gain.
TEST_F(FillRunProfileTest, AlbumGainKeepsTheSongsApartTrackGainDoesNot) {
    fs::create_directories(work / "music");
    testsupport::TFixtureTags tags;
    tags.Artist = "Band";
    tags.Album = "Live";
    for (const auto& [name, level] : {std::pair{"1.flac", -4.0}, std::pair{"2.flac", -12.0}}) {
        const std::string path = work / ("music/" + std::string(name));
        testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = 3, .LevelDb = level});
        testsupport::WriteTags(path, tags);
    }
    const std::string source = work / "music";
    const auto apart = [&](const std::string& stick) {
        return MeasureLoudness(stick + "/1.mp3").Loudness.IntegratedLufs -
               MeasureLoudness(stick + "/2.mp3").Loudness.IntegratedLufs;
    };
    TFillOptions album = Car();
    album.Level = "album";
    ASSERT_EQ(Run(source, work / "album", album), 0) << testing::PrintToString(messages);
    EXPECT_NEAR(apart(work / "album"), 8, 0.5);
    // auto in the car's album order is the album's gain too
    ASSERT_EQ(Run(source, work / "auto", Car()), 0) << testing::PrintToString(messages);
    EXPECT_NEAR(apart(work / "auto"), 8, 0.5);

    TFillOptions track = Car();
    track.Level = "track";
    ASSERT_EQ(Run(source, work / "track", track), 0) << testing::PrintToString(messages);
    EXPECT_NEAR(apart(work / "track"), 0, 1);

    track.DryRun = true;
    Run(source, work / "dry", track);
    EXPECT_EQ(Count("Would convert " + (work / "music/2.flac") + " to MP3 192 kbps, +"), 1)
        << testing::PrintToString(messages);
    EXPECT_EQ(Count("Would convert " + (work / "music/1.flac") + " to MP3 192 kbps, \u2212"), 1)
        << testing::PrintToString(messages);
}
