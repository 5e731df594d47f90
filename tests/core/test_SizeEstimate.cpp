// Sizes on the target: a file played counts its own size, a file to convert
// an estimate, checked here against real encodings made with libavcodec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "core/audio/uMpegAudio.h"
#include "core/audio/uProbe.h"
#include "core/audio/uSizeEstimate.h"

using testsupport::TFixtureFormat;

namespace {

// The frames of an MP3 file, its header frame included.
std::int64_t CountFrames(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto at = static_cast<std::size_t>(Id3v2TagSize(p, bytes.size()));
    std::int64_t frames = 0;
    TMp3Frame f;
    while (at + 4 <= bytes.size() && ReadMp3Frame(p + at, f)) {
        ++frames;
        at += static_cast<std::size_t>(f.Bytes);
    }
    return frames;
}

}  // namespace

TEST(SizeEstimate, Mp3FrameCountIsLames) {
    testsupport::TempDir dir;
    // Around LAME's thresholds: a frame's worth, its delay, half a frame left.
    for (const std::int64_t samples : {1LL, 575LL, 576LL, 577LL, 1152LL, 2000LL, 44100LL, 100000LL, 132300LL}) {
        const std::string mp3 = testsupport::MakeAudio(
            dir / "n.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = (static_cast<double>(samples) + 0.5) / 44100, .BitRateKbps = 192});
        EXPECT_EQ(CountFrames(testsupport::ReadFile(mp3)), Mp3FramesFor(samples) + 1) << samples;
    }
}

TEST(SizeEstimate, Mp3EstimateIsWithinAFewFramesOfARealEncoding) {
    testsupport::TempDir dir;
    const TConversion to = CarProfile().ConvertTo;
    testsupport::TFixtureTags tags;
    tags.Title = "Ein schönes Lied";
    tags.Artist = "Die Band";
    tags.Album = "Das Album";
    tags.AlbumArtist = "Verschiedene";
    tags.Date = "2001";
    tags.Genre = "Pop";
    tags.Track = 4;
    tags.TrackTotal = 12;
    tags.Disc = 1;
    tags.DiscTotal = 2;
    tags.TrackGain = "-7.12 dB";
    tags.TrackPeak = "0.977";
    struct TCase {
        const char* Name;
        TFixtureFormat Format;
        testsupport::TToneSpec Spec;
        int CoverPx;  // 0: none
    };
    const TCase cases[] = {
        {"a.flac", TFixtureFormat::Flac, {.Seconds = 7.3}, 300},
        {"b.flac", TFixtureFormat::Flac, {.Seconds = 3.1, .SampleRate = 48000, .Channels = 1}, 0},
        {"c.flac", TFixtureFormat::Flac, {.Seconds = 4.0, .SampleRate = 96000, .Bits = 24}, 250},
        {"d.opus", TFixtureFormat::Opus, {.Seconds = 5.5}, 200},
        {"e.m4a", TFixtureFormat::AacLc, {.Seconds = 2.2, .SampleRate = 22050}, 0},
        {"f.wav", TFixtureFormat::Wav, {.Seconds = 0.4}, 0},
    };
    const double frameBytes = Mp3AverageFrameBytes(1, 192, 44100);
    double worst = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = testsupport::MakeAudio(dir / c.Name, c.Format, c.Spec);
        tags.Cover = c.CoverPx > 0 ? testsupport::MakeCoverJpeg(c.CoverPx, c.CoverPx) : "";
        testsupport::WriteTags(source, tags);
        const TAudioInfo info = ProbeFile(source);
        ASSERT_TRUE(info.Readable) << info.Error;
        const std::int64_t estimate = EstimateMp3Size(to, info);
        EXPECT_EQ(SizeOnTarget(CarProfile(), info, 12345), estimate);

        // What the conversion makes: the same length at the rate and
        // channels it writes, CBR 192k, ID3v2.3 with the same tags and
        // cover, and ID3v1.
        const int rate = ConvertedSampleRate(to, info.SampleRate);
        const std::string real = testsupport::MakeAudio(
            dir / (std::string(c.Name) + ".mp3"), TFixtureFormat::Mp3Cbr,
            {.Seconds = c.Spec.Seconds + 0.25 / rate, .SampleRate = rate, .Channels = ConvertedChannels(c.Spec.Channels), .BitRateKbps = 192});
        testsupport::TFixtureTags written = tags;
        written.Id3v23 = true;
        written.Id3v1 = true;
        testsupport::WriteTags(real, written);
        const auto realSize = static_cast<std::int64_t>(testsupport::ReadFile(real).size());
        const double errorFrames = static_cast<double>(estimate - realSize) / frameBytes;
        std::printf("[ estimate ] %s: estimated %lld, real %lld bytes, error %+lld bytes (%+.2f frames)\n", c.Name,
                    static_cast<long long>(estimate), static_cast<long long>(realSize),
                    static_cast<long long>(estimate - realSize), errorFrames);
        EXPECT_LE(std::abs(errorFrames), 3.0);
        worst = std::max(worst, std::abs(errorFrames));
    }
    RecordProperty("WorstErrorFrames", std::to_string(worst));
}

TEST(SizeEstimate, M4aEstimateIsAboveARealEncodingAndNearIt) {
    testsupport::TempDir dir;
    const TConversion to = PhoneProfile().ConvertTo;
    for (const double seconds : {1.0, 20.0}) {
        const std::string source = testsupport::MakeAudio(dir / "s.wav", TFixtureFormat::Wav, {.Seconds = seconds});
        testsupport::TFixtureTags tags;
        tags.Title = "Song";
        tags.Artist = "Band";
        testsupport::WriteTags(source, tags);
        const TAudioInfo info = ProbeFile(source);
        ASSERT_TRUE(info.Readable) << info.Error;
        const std::int64_t estimate = EstimateM4aSize(to, info);
        const std::string real = testsupport::MakeAudio(dir / "r.m4a", TFixtureFormat::AacLc, {.Seconds = seconds, .BitRateKbps = 256});
        testsupport::WriteTags(real, tags);
        const auto realSize = static_cast<std::int64_t>(testsupport::ReadFile(real).size());
        std::printf("[ estimate ] AAC %.0f s: estimated %lld, real %lld bytes, error %+.2f %%\n", seconds,
                    static_cast<long long>(estimate), static_cast<long long>(realSize),
                    100.0 * static_cast<double>(estimate - realSize) / static_cast<double>(realSize));
        EXPECT_GE(estimate, realSize) << seconds;
        EXPECT_LE(estimate, realSize + realSize * 3 / 100 + 8192) << seconds;
    }
}

TEST(SizeEstimate, PlayedFilesCountTheirOwnSize) {
    TAudioInfo mp3;
    mp3.Readable = true;
    mp3.Codec = TAudioCodec::Mp3;
    mp3.Container = "mp3";
    mp3.SampleRate = 44100;
    mp3.Channels = 2;
    mp3.BitRate = 320000;
    mp3.Duration = 200;
    TAudioInfo flac = mp3;
    flac.Codec = TAudioCodec::Flac;
    flac.Container = "flac";
    flac.BitRate = 1000000;
    TAudioInfo unreadable;
    unreadable.Error = "no audio stream";

    EXPECT_EQ(SizeOnTarget(CopyProfile(), flac, 25000000), 25000000);
    EXPECT_EQ(SizeOnTarget(CopyProfile(), unreadable, 777), 777);  // "copy" reads nothing
    EXPECT_EQ(SizeOnTarget(CarProfile(), mp3, 8000000), 8000000);
    EXPECT_EQ(SizeOnTarget(CarProfile(), unreadable, 777), 0);
    // 200 s of FLAC as MP3 192k: 4.8 MB and a little, far below its own size.
    const std::int64_t converted = SizeOnTarget(CarProfile(), flac, 25000000);
    EXPECT_NEAR(static_cast<double>(converted), 200 * 192000 / 8.0, 20000);
    EXPECT_EQ(SizeOnTarget(PhoneProfile(), flac, 25000000), 25000000);  // the phone plays it
    flac.SampleRate = 96000;
    EXPECT_NEAR(static_cast<double>(SizeOnTarget(PhoneProfile(), flac, 25000000)), 200 * 256000 / 8.0 * 1.02, 200000);
}

TEST(SizeEstimate, CoverIsKeptScaledOrLeftOut) {
    const TConversion car = CarProfile().ConvertTo;
    EXPECT_EQ(EstimateCoverBytes(car, {300, 300, 40000}), 40000);  // fits: kept
    EXPECT_EQ(EstimateCoverBytes(car, {}), 0);
    const std::int64_t scaled = EstimateCoverBytes(car, {1200, 1200, 400000});
    EXPECT_GT(scaled, 20000);
    EXPECT_LT(scaled, 45000);
    EXPECT_LE(EstimateCoverBytes(car, {1200, 600, 9000}), 11000);  // never much more than the source
    TConversion none = car;
    none.CoverMaxPx = 0;
    EXPECT_EQ(EstimateCoverBytes(none, {300, 300, 40000}), 0);

    // A picture beside the file counts when the file holds none.
    TAudioInfo info;
    info.Readable = true;
    info.Codec = TAudioCodec::Flac;
    info.SampleRate = 44100;
    info.Channels = 2;
    info.Duration = 10;
    const TCoverSize folder{200, 200, 30000};
    EXPECT_EQ(EstimateMp3Size(car, info, &folder) - EstimateMp3Size(car, info), 30000 + 24);
    info.HasCoverArt = true;
    info.CoverWidth = info.CoverHeight = 100;
    info.CoverBytes = 5000;
    EXPECT_EQ(EstimateMp3Size(car, info, &folder) - EstimateMp3Size(car, info, nullptr), 0);
}

// A length is taken as the header's lie when the file's bytes could not
// hold it at 2 kbps; the lowest rates real speech and music use stay clear.
TEST(SizeEstimate, ALengthTheFileCannotHoldIsToldApart) {
    const struct {
        bool Readable;
        double Seconds;
        std::int64_t Bytes;
        bool Claims;
    } cases[] = {
        {true, 36000, 200 << 10, true},                 // a short FLAC whose header says 10 hours
        {true, 36000, std::int64_t{2} << 30, false},    // a real 10-hour FLAC
        {true, 3600, 6000 / 8 * 3600, false},           // an hour of Opus at 6 kbps
        {true, 60, 0, true},                            // nothing at all behind a header
        {true, 0, 1000, false},                         // no length known
        {false, 36000, 1000, false},                    // no audio: no estimate either
    };
    for (const auto& c : cases) {
        TAudioInfo info;
        info.Readable = c.Readable;
        info.Duration = c.Seconds;
        EXPECT_EQ(ClaimsMoreThanItHolds(info, c.Bytes), c.Claims) << c.Seconds << " s in " << c.Bytes;
    }
}
