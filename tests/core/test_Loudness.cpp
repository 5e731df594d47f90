#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/audio/uLoudness.h"

namespace {

// A 16-bit PCM WAV of sines at a set level, channel by channel (0 dBFS is a
// full-scale sine; below -150 the channel is silent).
std::string WriteSines(const std::string& path, const std::vector<double>& dbfs, double seconds, double hz = 1000,
                       int rate = 48000) {
    const auto channels = static_cast<std::uint16_t>(dbfs.size());
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const double level : dbfs) {
            const double amplitude = level < -150 ? 0 : std::pow(10.0, level / 20.0);
            const double v = amplitude * std::sin(2 * M_PI * hz * i / rate) * 32767.0;
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))));
        }
    return path;
}

}  // namespace

// Figures a meter must give: EBU's own first test signal (a stereo 1 kHz
// sine at -23 dBFS reads -23 LUFS), a level halved reads 6 LU less, true
// peaks of sines are their level, and a low-frequency channel does not count.
TEST(Loudness, MeasuresWhatR128Says) {
    testsupport::TempDir dir;
    const auto reference = MeasureLoudness(WriteSines(dir / "ref.wav", {-23, -23}, 20)).Loudness;
    ASSERT_TRUE(reference.Measured);
    EXPECT_NEAR(reference.IntegratedLufs, -23.0, 0.1);
    EXPECT_NEAR(reference.TruePeakDbtp, -23.0, 0.3);
    EXPECT_NEAR(reference.Seconds, 20.0, 0.01);

    const auto quieter = MeasureLoudness(WriteSines(dir / "quiet.wav", {-29.02, -29.02}, 10)).Loudness;
    EXPECT_NEAR(reference.IntegratedLufs - quieter.IntegratedLufs, 6.02, 0.05);

    const auto loud = MeasureLoudness(WriteSines(dir / "loud.wav", {-0.5, -0.5}, 5, 997)).Loudness;
    EXPECT_NEAR(loud.TruePeakDbtp, -0.5, 0.3);

    // 5.1 with the tone in left and right, and a loud low channel: the figure
    // is that of the stereo a conversion mixes it down to, the low channel
    // left out and the mix scaled to stay within full scale (each side's
    // channels add up to 1 + 2·0.707: 7.65 dB down).
    const auto surround =
        MeasureLoudness(WriteSines(dir / "surround.wav", {-23, -23, -200, -3, -200, -200}, 10)).Loudness;
    ASSERT_TRUE(surround.Measured);
    EXPECT_NEAR(surround.IntegratedLufs, -23.0 - 20 * std::log10(1 + 2 * std::sqrt(0.5)), 0.2);
}

TEST(Loudness, WhatIsNoSongIsRefusedWithoutWaiting) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "list.flac", "this is not audio at all, only words");
    ASSERT_EQ(::mkfifo((dir / "fifo.flac").c_str(), 0600), 0);
    for (const char* name : {"list.flac", "fifo.flac", "missing.flac"}) {
        const auto result = MeasureLoudness(dir / name);
        EXPECT_FALSE(result.Loudness.Measured) << name;
        EXPECT_FALSE(result.Error.empty()) << name;
    }
    // A stop asked for ends the measuring at once.
    const auto stopped = MeasureLoudness(WriteSines(dir / "long.wav", {-20, -20}, 5), [] { return true; });
    EXPECT_FALSE(stopped.Loudness.Measured);
    EXPECT_EQ(stopped.Error, "stopped");
}

TEST(Loudness, AlbumFigureAndGainToTarget) {
    const TLoudness loudSong{true, -10, -1, 100};
    const TLoudness quietSong{true, -20, -12, 100};
    const TLoudness silence{true, -70, -120, 50};
    const TLoudness album = AlbumLoudness({loudSong, quietSong, silence, TLoudness{}});
    ASSERT_TRUE(album.Measured);
    EXPECT_NEAR(album.IntegratedLufs, 10 * std::log10((0.1 + 0.01) / 2), 1e-9);
    EXPECT_EQ(album.TruePeakDbtp, -1);
    EXPECT_EQ(album.Seconds, 200);
    EXPECT_FALSE(AlbumLoudness({silence}).Measured);

    struct Case {
        TLoudness Song;
        double Gain;
    } cases[] = {
        {{true, -28, -10, 1}, 9},    // +12 would pass the peak limit: +9
        {{true, -28, -20, 1}, 12},   // room enough
        {{true, -8, -0.2, 1}, -8},   // louder than the target: turned down
        {{true, -70, -120, 1}, 0},   // silence is left alone
        {{}, 0},                     // not measured: left alone
    };
    for (const Case& c : cases) EXPECT_NEAR(GainToTarget(c.Song, -16, -1), c.Gain, 1e-9) << c.Song.IntegratedLufs;
}
