// Probing 10,000 files on every core: cold (an empty probe cache) and warm
// (the cache from the cold run), next to peers in the same run: `ffprobe`
// run once per file on a sample (scaled to the whole), and a plain stat of
// every file (what a warm run cannot go below). Prints times and ratios;
// never fails on time.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "BenchSupport.h"
#include "TestSupport.h"
#include "core/audio/uProbe.h"
#include "core/audio/uProbeCache.h"
#include "core/platform/Platform.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFfprobeSample = 50;
constexpr int kRounds = 2;

using testsupport::TFixtureFormat;

// A few short songs of the usual kinds, tagged and with a cover, each
// copied under many names.
std::vector<std::string> MakeLibrary(const testsupport::TempDir& dir) {
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    testsupport::TFixtureTags tags;
    tags.Title = "A song of some length";
    tags.Artist = "The Band";
    tags.Album = "The Album";
    tags.Track = 3;
    tags.TrackTotal = 11;
    tags.Cover = testsupport::MakeCoverJpeg(300, 300);
    const std::pair<TFixtureFormat, const char*> kinds[] = {
        {TFixtureFormat::Mp3Cbr, "mp3"}, {TFixtureFormat::Mp3Vbr, "mp3"}, {TFixtureFormat::Flac, "flac"},
        {TFixtureFormat::AacLc, "m4a"},  {TFixtureFormat::Vorbis, "ogg"}, {TFixtureFormat::Opus, "opus"},
    };
    std::vector<std::string> sources;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const std::string path = src + "/" + std::to_string(k) + "." + kinds[k].second;
        testsupport::MakeAudio(path, kinds[k].first, {.Seconds = 0.5, .Channels = 1});
        testsupport::WriteTags(path, tags);
        sources.push_back(path);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        const std::string& from = sources[static_cast<std::size_t>(i) % sources.size()];
        const std::string folder = dir / ("lib/" + std::to_string(i / 250));
        if (i % 250 == 0) std::filesystem::create_directories(folder);
        const std::string to = folder + "/" + std::to_string(i) + " - Track" + from.substr(from.rfind('.'));
        std::filesystem::copy_file(from, to);
        paths.push_back(to);
    }
    return paths;
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    const auto made = std::chrono::steady_clock::now();
    const std::vector<std::string> paths = MakeLibrary(dir);
    std::printf("fixture: %d files made in %.1f s; %u cores\n", kFiles, bench::Seconds(made),
                static_cast<unsigned>(platform::ProcessorCount()));

    bench::Timing cold, warm, stat;
    std::size_t probed = 0, fromCache = 0, readable = 0;
    std::uintmax_t cacheBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string cacheFile = dir / ("cache" + std::to_string(round) + "/probes.bin");
        cold.Measure(
            [&] {
                TProbeCache cache(cacheFile);
                cache.Load();
                TProber prober(paths, &cache);
                prober.Start();
                prober.Wait();
                probed = prober.Probed();
                readable = 0;
                for (std::size_t i = 0; i < paths.size(); ++i) readable += prober.Info(i).Readable ? 1 : 0;
                cache.Save();
            },
            RUSAGE_SELF);
        cacheBytes = std::filesystem::file_size(cacheFile);
        warm.Measure(
            [&] {
                TProbeCache cache(cacheFile);
                cache.Load();
                TProber prober(paths, &cache);
                prober.Start();
                prober.Wait();
                fromCache = paths.size() - prober.Probed();
            },
            RUSAGE_SELF);
        stat.Measure(
            [&] {
                struct stat st {};
                for (const auto& p : paths) ::stat(p.c_str(), &st);
            },
            RUSAGE_SELF);
    }

    // The peer: one ffprobe process per file, as a tool would call it.
    bench::Timing ffprobe;
    bool ffprobeRan = true;
    ffprobe.Measure(
        [&] {
            for (int i = 0; i < kFfprobeSample && ffprobeRan; ++i)
                ffprobeRan = bench::Spawn({"ffprobe", "-v", "quiet", "-show_format", "-show_streams", "-o", "/dev/null",
                                           paths[static_cast<std::size_t>(i) * (kFiles / kFfprobeSample)]}) == 0;
        },
        RUSAGE_CHILDREN);
    const double scale = static_cast<double>(kFiles) / kFfprobeSample;

    std::printf("cold (no cache):  %.2f s wall, %.2f s cpu, %.0f files/s; %zu probed, %zu readable\n", cold.wall,
                cold.cpu, kFiles / cold.wall, probed, readable);
    std::printf("warm (cache):     %.3f s wall, %.3f s cpu, %.0f files/s; %zu from the cache; cache file %.0f kB\n",
                warm.wall, warm.cpu, kFiles / warm.wall, fromCache, static_cast<double>(cacheBytes) / 1024);
    std::printf("stat of each:     %.3f s wall\n", stat.wall);
    if (ffprobeRan)
        std::printf("ffprobe per file: %.2f s wall for %d, scaled to %d: %.1f s (one process at a time)\n", ffprobe.wall,
                    kFfprobeSample, kFiles, ffprobe.wall * scale);
    else
        std::printf("ffprobe per file: not run (ffprobe missing or failing)\n");
    if (ffprobeRan)
        std::printf("cpu per file:     ours cold %.2f ms, ours warm %.3f ms, ffprobe %.2f ms\n", 1000 * cold.cpu / kFiles,
                    1000 * warm.cpu / kFiles, 1000 * ffprobe.cpu / kFfprobeSample);
    std::printf("ratio cold/warm: %.1fx   warm/stat: %.1fx", cold.wall / warm.wall, warm.wall / stat.wall);
    if (ffprobeRan) std::printf("   ffprobe(scaled)/cold: %.1fx", ffprobe.wall * scale / cold.wall);
    std::printf("\n");
    return 0;
}
