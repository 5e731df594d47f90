// A car fill through the fill run, as the unattended run makes it, of a
// library of FLAC, Opus, Vorbis, AAC, ALAC, MP3 and WAV songs (tagged, every
// other one with a 600 x 600 cover). Prints:
//  - the whole library onto a folder: cold (empty probe and conversion
//    caches), warm (the caches the cold fill left, an empty folder), and the
//    same library with copy (byte for byte) as the peer;
//  - where the machine can make one, an exFAT image that holds about half
//    of what the library lands at: a cold fill, then the songs that landed
//    onto a fresh image, warm, and whether they landed as the same bytes;
//  - the size estimate against the real sizes: per file (MP3 192k and AAC
//    256k of every song that is not an MP3, by source format) and per fill
//    (the sums over the library).
// Figures only; nothing passes or fails on time. The fixture goes below
// $TF_BENCH_DIR (default: the temp folder).
// Usage: bench_fill [songs per format [seconds]]   (defaults 4 and 30)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "BenchSupport.h"
#include "FileSystemImage.h"
#include "TestSupport.h"
#include "core/audio/uConversionPool.h"
#include "core/audio/uProbe.h"
#include "core/audio/uProfile.h"
#include "core/audio/uSizeEstimate.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::TFixtureFormat;

namespace {

constexpr int kRounds = 2;
constexpr long long kCluster = 32768;

struct TSong {
    std::string Path;
    const char* Format = "";
    bool Mp3 = false;
};

struct Quiet : IFillObserver {};

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

std::vector<TSong> MakeLibrary(const std::string& dir, int perFormat, double seconds) {
    const struct {
        TFixtureFormat Format;
        const char* Name;
    } formats[] = {
        {TFixtureFormat::Flac, "flac"}, {TFixtureFormat::Opus, "opus"}, {TFixtureFormat::Vorbis, "vorbis"},
        {TFixtureFormat::AacLc, "aac"}, {TFixtureFormat::Alac, "alac"}, {TFixtureFormat::Mp3Cbr, "mp3"},
        {TFixtureFormat::Wav, "wav"},
    };
    const std::string cover = testsupport::MakeCoverJpeg(600, 600);
    std::vector<TSong> songs;
    int n = 0;
    for (const auto& f : formats) {
        for (int i = 0; i < perFormat; ++i, ++n) {
            TSong song;
            song.Format = f.Name;
            song.Mp3 = f.Format == TFixtureFormat::Mp3Cbr;
            song.Path = dir + "/" + f.Name + "-" + std::to_string(i) + "." + testsupport::ExtensionOf(f.Format);
            // 0.6 to 1.3 times the length asked for, so the songs differ.
            testsupport::MakeAudio(song.Path, f.Format,
                                   {.Seconds = seconds * (0.6 + 0.1 * (n % 8)), .Frequency = 180.0 + 23.0 * n});
            testsupport::TFixtureTags tags;
            tags.Title = "Song " + std::to_string(n);
            tags.Artist = "Bench";
            tags.Album = f.Name;
            tags.Track = i + 1;
            tags.TrackGain = "-6.50 dB";
            if (n % 2 == 0) tags.Cover = cover;
            testsupport::WriteTags(song.Path, tags);
            songs.push_back(song);
        }
    }
    return songs;
}

// One unattended run of `source` into `target`; false when it ended with
// anything but success.
bool Fill(const std::string& source, const std::string& target, const std::string& profile) {
    TCoreObjects core(true);
    Quiet observer;
    TFillOptions options;
    options.Profile = profile;
    TFillRun run(core, observer, options);
    run.Run(source, target);
    return run.ExitStatus() == 0;
}

std::int64_t FolderBytes(const std::string& dir) {
    std::int64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
    return bytes;
}

// The real size of each song's conversion, by index.
std::vector<std::int64_t> ConvertedSizes(const std::vector<TSong>& songs, const TConversion& to) {
    TConversionPool pool(to, nullptr, 0);
    for (const TSong& song : songs) pool.Add(song.Path);
    pool.CloseInput();
    std::vector<std::int64_t> sizes(songs.size(), 0);
    TConverted item;
    while (pool.Next(item) == TConversionPool::TWait::Ready) {
        if (!item.Ok()) throw std::runtime_error("conversion failed: " + item.Error);
        sizes[item.Index] = item.Size;
    }
    return sizes;
}

void EstimateErrors(const std::vector<TSong>& songs, const char* label, const TConversion& to) {
    std::vector<TSong> converted;
    for (const TSong& song : songs)
        if (!song.Mp3) converted.push_back(song);
    const std::vector<std::int64_t> real = ConvertedSizes(converted, to);
    struct TStats {
        double Sum = 0, Min = 1e9, Max = -1e9, AbsMax = 0;
        int Count = 0;
        void Add(double e) {
            Sum += e;
            Min = std::min(Min, e);
            Max = std::max(Max, e);
            AbsMax = std::max(AbsMax, std::fabs(e));
            ++Count;
        }
    };
    std::map<std::string, TStats> byFormat;
    TStats all;
    std::int64_t estimated = 0, landed = 0;
    for (size_t i = 0; i < converted.size(); ++i) {
        const TAudioInfo info = ProbeFile(converted[i].Path);
        const std::int64_t estimate = EstimateConvertedSize(to, info);
        const double error = 100.0 * static_cast<double>(estimate - real[i]) / static_cast<double>(real[i]);
        byFormat[converted[i].Format].Add(error);
        all.Add(error);
        estimated += estimate;
        landed += real[i];
    }
    std::printf("estimate error per file, %s (estimate - real, %% of real):\n", label);
    for (const auto& [format, s] : byFormat)
        std::printf("  from %-7s %2d files  mean %+6.2f%%  min %+6.2f%%  max %+6.2f%%\n", format.c_str(), s.Count,
                    s.Sum / s.Count, s.Min, s.Max);
    std::printf("  all          %2d files  mean %+6.2f%%  largest |error| %.2f%%\n", all.Count, all.Sum / all.Count,
                all.AbsMax);
    std::printf("estimate error per fill, %s: %lld bytes estimated, %lld real: %+.3f%%\n", label,
                static_cast<long long>(estimated), static_cast<long long>(landed),
                100.0 * static_cast<double>(estimated - landed) / static_cast<double>(landed));
}

}  // namespace

int main(int argc, char** argv) {
    const int perFormat = argc > 1 ? std::atoi(argv[1]) : 4;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
    const char* base = std::getenv("TF_BENCH_DIR");
    const std::string root = (fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                              ("trackferry-bench-fill-" + std::to_string(::getpid())))
                                 .string();
    Fresh(root);
    const std::string music = root + "/music";
    const std::string data = root + "/data";
    const std::string cache = root + "/cache";
    Fresh(music);
    Fresh(data);
    testsupport::WriteFile(data + "/Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac;.opus;.ogg;.m4a;.wav\n");
    platform::SetDataDirOverride(data);
    testsupport::EnvGuard cacheHome("XDG_CACHE_HOME", cache.c_str());
    testsupport::EnvGuard configHome("XDG_CONFIG_HOME", (root + "/config").c_str());

    const std::vector<TSong> songs = MakeLibrary(music, perFormat, seconds);
    std::printf("fixture: %zu songs (%d each of FLAC, Opus, Vorbis, AAC, ALAC, MP3, WAV), %.0f s on average, "
                "%u cores\n",
                songs.size(), perFormat, seconds, static_cast<unsigned>(platform::ProcessorCount()));

    // The whole library onto a folder.
    const std::string folder = root + "/folder";
    bench::Timing cold, warm, copy;
    std::int64_t landedBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(cache);
        Fresh(folder);
        cold.Measure([&] { if (!Fill(music, folder, "car")) throw std::runtime_error("the cold fill failed"); },
                     RUSAGE_SELF);
        landedBytes = FolderBytes(folder);
        Fresh(folder);
        warm.Measure([&] { if (!Fill(music, folder, "car")) throw std::runtime_error("the warm fill failed"); },
                     RUSAGE_SELF);
        Fresh(folder);
        copy.Measure([&] { if (!Fill(music, folder, "copy")) throw std::runtime_error("the copy fill failed"); },
                     RUSAGE_SELF);
    }
    const auto line = [](const char* what, const bench::Timing& t) {
        std::printf("%-52s %7.2f s wall  %7.2f s cpu\n", what, t.wall, t.cpu);
    };
    std::printf("the whole library onto a folder, %.1f MB landing (best of %d):\n",
                static_cast<double>(landedBytes) / 1e6, kRounds);
    line("  car, cold (empty probe and conversion caches):", cold);
    line("  car, warm (the caches of the cold fill):", warm);
    line("  copy (byte for byte, nothing read):", copy);
    std::printf("  ratio warm / cold (wall):  %.3f   (aim < 0.333)\n", warm.wall / cold.wall);
    std::printf("  ratio warm / copy (wall):  %.2f\n", warm.wall / copy.wall);

    // A stick that holds about half of it.
    const std::string missing = testsupport::FileSystemImage::Missing(testsupport::FileSystemImage::Kind::Exfat);
    if (!missing.empty()) {
        std::printf("no exFAT image: %s\n", missing.c_str());
    } else {
        const long long image = (landedBytes / 2 + (4 << 20)) / (1 << 20) * (1 << 20);
        fs::remove_all(cache);
        testsupport::FileSystemImage first(testsupport::FileSystemImage::Kind::Exfat, image, kCluster);
        if (!first.Ready()) throw std::runtime_error("exFAT image: " + first.Error());
        bench::Timing stickCold, stickWarm;
        stickCold.Measure([&] { Fill(music, first.Mount(), "car"); }, RUSAGE_SELF);
        const std::vector<std::string> landed = testsupport::Names(first.Mount());
        // The same songs again, by a playlist of their sources.
        std::string playlist;
        for (const std::string& name : landed) {
            if (name == "Trackferry.m3u") continue;
            const std::string stem = fs::path(name).stem().string();
            for (const TSong& song : songs)
                if (fs::path(song.Path).stem().string() == stem) playlist += song.Path + "\n";
        }
        testsupport::WriteFile(root + "/landed.m3u", playlist);
        testsupport::FileSystemImage second(testsupport::FileSystemImage::Kind::Exfat, image, kCluster);
        if (!second.Ready()) throw std::runtime_error("exFAT image: " + second.Error());
        stickWarm.Measure([&] { Fill(root + "/landed.m3u", second.Mount(), "car"); }, RUSAGE_SELF);
        bool same = testsupport::Names(second.Mount()) == landed;
        for (const std::string& name : landed)
            same = same && testsupport::ReadFile(first.Mount() + "/" + name) ==
                               testsupport::ReadFile(second.Mount() + "/" + name);
        std::printf("onto an exFAT image of %lld MiB (clusters of %lld KiB), %zu of %zu songs landed:\n",
                    image >> 20, kCluster >> 10, landed.size(), songs.size());
        line("  car, cold:", stickCold);
        line("  the songs that landed, onto a fresh image, warm:", stickWarm);
        std::printf("  ratio warm / cold (wall):  %.3f   (aim < 0.333); the same bytes: %s\n",
                    stickWarm.wall / stickCold.wall, same ? "yes" : "NO");
    }

    EstimateErrors(songs, "MP3 192k (car)", CarProfile().ConvertTo);
    EstimateErrors(songs, "AAC 256k (phone)", PhoneProfile().ConvertTo);
    platform::SetDataDirOverride("");
    fs::remove_all(root);
    return 0;
}
