// Even loudness on a real car stick: a library mastered from about -28 to
// -8 LUFS, filled onto an exFAT image with --profile car alone, lands so
// that FFmpeg's own ebur128 filter finds every file at the target, none past
// the peak limit, and the MP3 the car plays keeps its frames. Skipped, with
// the reason, where the machine cannot make an exFAT image or has no ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "FileSystemImage.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/audio/uMp3Gain.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TFixtureFormat;

namespace {

struct TReference {
    bool Read = false;
    double Lufs = 0;
    double PeakDbtp = 0;
};

// What the ffmpeg command's ebur128 filter says of a file: its summary's
// integrated loudness and true peak.
TReference Ebur128(const std::string& path) {
    TReference out;
    const std::string command = "ffmpeg -hide_banner -nostats -nostdin -i '" + path +
                                "' -af ebur128=peak=true -f null - 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> line{};
    bool summary = false, lufs = false, peak = false;
    while (fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        const std::string text = line.data();
        if (text.find("Summary:") != std::string::npos) summary = true;
        if (!summary) continue;
        if (const auto at = text.find("I:"); at != std::string::npos && !lufs)
            lufs = std::sscanf(text.c_str() + at + 2, "%lf", &out.Lufs) == 1;
        if (const auto at = text.find("Peak:"); at != std::string::npos && !peak)
            peak = std::sscanf(text.c_str() + at + 5, "%lf", &out.PeakDbtp) == 1;
    }
    out.Read = lufs && peak;
    return out;
}

class LevelledStick : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg command";
    }
    testsupport::ProgramRun Fill(const std::vector<std::string>& args) {
        testsupport::ProgramLaunch launch;
        launch.Ini = "[Trackferry]\nFilter_Files=.mp3;.flac;.opus;.m4a\n";
        launch.Env = {"XDG_CACHE_HOME=" + cacheHome.path(), "XDG_CONFIG_HOME=" + (cacheHome / "config")};
        return testsupport::RunProgram(args, launch);
    }
    TempDir music;
    TempDir cacheHome;
};

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST_F(LevelledStick, EverySongPlaysAtTheTargetLoudness) {
    // The tone at 0 dB reads about -7 LUFS: these span about -28 to -8.
    const struct {
        const char* Name;
        TFixtureFormat Format;
        double LevelDb;
    } songs[] = {
        {"quiet.flac", TFixtureFormat::Flac, -21},
        {"loud.opus", TFixtureFormat::Opus, -1.5},
        {"mid.m4a", TFixtureFormat::AacLc, -8},
        {"hot.mp3", TFixtureFormat::Mp3Cbr, -1.5},
        {"soft.mp3", TFixtureFormat::Mp3Cbr, -14},
    };
    std::map<std::string, double> mastered;
    for (const auto& s : songs) {
        const std::string path = music / s.Name;
        testsupport::MakeAudio(path, s.Format, {.Seconds = 8, .LevelDb = s.LevelDb});
        mastered[fs::path(s.Name).stem().string() + ".mp3"] = Ebur128(path).Lufs;
    }
    EXPECT_LT(mastered["quiet.mp3"], -26);
    EXPECT_GT(mastered["loud.mp3"], -10);

    FileSystemImage stick(FileSystemImage::Kind::Exfat, 64 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    const auto first = Fill({"--profile", "car", music.path(), stick.Mount()});
    ASSERT_EQ(first.Status, 0) << testing::PrintToString(first.Messages);
    EXPECT_TRUE(Has(first.Messages, "Finished copying 5 file(s). 0 File(s) already located at the target and 0 could "
                                    "not be found. 3 file(s) converted, 0 taken from the cache. 5 file(s) levelled."))
        << testing::PrintToString(first.Messages);
    for (const auto& [name, before] : mastered) {
        SCOPED_TRACE(name);
        const TReference landed = Ebur128(stick / name);
        ASSERT_TRUE(landed.Read);
        const bool mp3 = name == "hot.mp3" || name == "soft.mp3";
        EXPECT_NEAR(landed.Lufs, -16, mp3 ? 1.5 : 1.0) << "mastered at " << before;
        EXPECT_LE(landed.PeakDbtp, -1.0);
    }
    // The MP3s the car plays: their frames and every byte but the gain
    // fields as they were, the undo item after them.
    for (const char* name : {"hot.mp3", "soft.mp3"}) {
        SCOPED_TRACE(name);
        const std::string source = ReadFile(music / name), landed = ReadFile(stick / name);
        ASSERT_EQ(landed.size(), source.size() + kMp3GainUndoTagBytes);
        const auto before = testsupport::WalkMp3(source), after = testsupport::WalkMp3(landed.substr(0, source.size()));
        EXPECT_TRUE(after.Walked);
        EXPECT_EQ(after.BitRatesKbps.size(), before.BitRatesKbps.size());
        EXPECT_NEAR(testsupport::ReadBack(stick / name).Seconds, testsupport::ReadBack(music / name).Seconds, 0.001);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < source.size(); ++i) differ += source[i] != landed[i] ? 1 : 0;
        EXPECT_LT(differ, before.BitRatesKbps.size() * 8) << "only the side info's gain fields";
    }

    // A second fill onto a fresh stick converts nothing and lands the same bytes.
    FileSystemImage fresh(FileSystemImage::Kind::Exfat, 64 << 20, 4096);
    ASSERT_TRUE(fresh.Ready()) << fresh.Error();
    const auto second = Fill({"--profile", "car", music.path(), fresh.Mount()});
    ASSERT_EQ(second.Status, 0) << testing::PrintToString(second.Messages);
    EXPECT_TRUE(Has(second.Messages, "Finished copying 5 file(s). 0 File(s) already located at the target and 0 "
                                     "could not be found. 0 file(s) converted, 3 taken from the cache. 5 file(s) "
                                     "levelled."))
        << testing::PrintToString(second.Messages);
    for (const auto& [name, before] : mastered) EXPECT_EQ(ReadFile(fresh / name), ReadFile(stick / name)) << name;

    // --level off: the MP3s byte for byte, as without levelling.
    FileSystemImage plain(FileSystemImage::Kind::Exfat, 64 << 20, 4096);
    ASSERT_TRUE(plain.Ready()) << plain.Error();
    const auto off = Fill({"--profile", "car", "--level", "off", music.path(), plain.Mount()});
    ASSERT_EQ(off.Status, 0) << testing::PrintToString(off.Messages);
    for (const char* name : {"hot.mp3", "soft.mp3"}) EXPECT_EQ(ReadFile(plain / name), ReadFile(music / name)) << name;
}

// With --level album, two songs of one album keep their difference.
TEST_F(LevelledStick, AnAlbumKeepsItsOwnDynamics) {
    testsupport::TFixtureTags tags;
    tags.Artist = "Band";
    tags.Album = "Live";
    for (const auto& [name, level] : {std::pair{"1.flac", -6.0}, std::pair{"2.flac", -13.0}}) {
        testsupport::MakeAudio(music / name, TFixtureFormat::Flac, {.Seconds = 8, .LevelDb = level});
        testsupport::WriteTags(music / name, tags);
    }
    const double apart = Ebur128(music / "1.flac").Lufs - Ebur128(music / "2.flac").Lufs;
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 32 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    const auto run = Fill({"--profile", "car", "--level", "album", music.path(), stick.Mount()});
    ASSERT_EQ(run.Status, 0) << testing::PrintToString(run.Messages);
    const TReference one = Ebur128(stick / "1.mp3"), two = Ebur128(stick / "2.mp3");
    ASSERT_TRUE(one.Read && two.Read);
    EXPECT_NEAR(one.Lufs - two.Lufs, apart, 0.5);
    EXPECT_LT(std::fabs(one.Lufs - -16), std::fabs(Ebur128(music / "1.flac").Lufs - -16));  // brought nearer, as one
}
