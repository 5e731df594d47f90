// Even loudness: measuring a library on every core with libebur128, as the
// probes do, against FFmpeg's command-line ebur128 filter run one process
// per core on the same songs; then a levelled car fill against an
// unlevelled one, cold (empty caches) and warm (the caches of the cold run,
// a fresh target). Prints times and ratios; never fails on time.
#include <algorithm>
#include <atomic>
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
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::TFixtureFormat;

namespace {

// A multiple of four, so each of the four formats gets twelve songs.
constexpr int kSongs = 48;
constexpr double kSeconds = 30;

struct Quiet : IFillObserver {};

std::vector<std::string> MakeLibrary(const std::string& dir) {
    // Paired by index with the extensions below, so a format added or moved here needs the same
    // change there and in the i % 4 that picks from both.
    const TFixtureFormat formats[] = {TFixtureFormat::Flac, TFixtureFormat::Mp3Cbr, TFixtureFormat::Opus,
                                      TFixtureFormat::AacLc};
    const char* ext[] = {"flac", "mp3", "opus", "m4a"};
    std::vector<std::string> paths;
    for (int i = 0; i < kSongs; ++i) {
        const std::string path = dir + "/" + std::to_string(i) + "." + ext[i % 4];
        // Pitch and level vary with the index, so the songs differ in loudness: song 21 is an MP3
        // at 473 Hz and -1 dB, song 39 an AAC at 707 Hz and -19 dB.
        testsupport::MakeAudio(path, formats[i % 4],
                               {.Seconds = kSeconds, .Frequency = 200.0 + 13.0 * i, .LevelDb = -static_cast<double>(i % 20)});
        paths.push_back(path);
    }
    return paths;
}

// Each path through `ffmpeg -af ebur128=peak=true`, one process per core at a time.
void MeasureWithFfmpeg(const std::vector<std::string>& paths) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < static_cast<unsigned>(platform::ProcessorCount()); ++t)
        workers.emplace_back([&] {
            // The atomic post-increment hands each index to exactly one worker, so a core that
            // finishes early takes the next song. A worker stops at the first index past the end.
            for (std::size_t i; (i = next++) < paths.size();)
                bench::Spawn({"sh", "-c",
                              "ffmpeg -hide_banner -nostats -nostdin -i '" + paths[i] +
                                  "' -af ebur128=peak=true -f null - >/dev/null 2>&1"});
        });
    // The workers hold references to next and paths, so they must end before this returns; it also
    // puts every song inside the caller's timing.
    for (auto& w : workers) w.join();
}

// Empties the target first, so a warm run has to land every song again and gains only from the
// caches. True when the run ended with status 0.
bool Fill(const std::string& source, const std::string& target, const char* level) {
    fs::remove_all(target);
    fs::create_directories(target);
    TCoreObjects core(true);
    Quiet observer;
    TFillOptions options;
    options.Profile = "car";
    options.Level = level;
    TFillRun run(core, observer, options);
    run.Run(source, target);
    return run.ExitStatus() == 0;
}

}  // namespace

int main() {
    testsupport::TempDir root;
    const std::string music = root / "music";
    fs::create_directories(music);
    const std::vector<std::string> paths = MakeLibrary(music);
    std::printf("fixture: %d songs of %.0f s (FLAC, MP3, Opus, AAC), %u cores\n", kSongs, kSeconds,
                static_cast<unsigned>(platform::ProcessorCount()));

    bench::Timing ours, theirs;
    for (int round = 0; round < 2; ++round) {
        // Our measuring runs on threads of this process, hence RUSAGE_SELF; ffmpeg's cpu time is
        // spent in child processes and is read with RUSAGE_CHILDREN.
        ours.Measure(
            [&] {
                TProber prober(paths, nullptr);
                prober.MeasureLoudness(true);
                prober.Start();
                // Start alone would leave the measuring in progress; waiting inside the lambda
                // makes the time cover all songs.
                prober.Wait();
            },
            RUSAGE_SELF);
        if (bench::Spawn({"sh", "-c", "command -v ffmpeg >/dev/null"}) == 0)
            theirs.Measure([&] { MeasureWithFfmpeg(paths); }, RUSAGE_CHILDREN);
    }
    std::printf("measuring: ours %.2f s wall (%.2f s cpu)", ours.wall, ours.cpu);
    // Without an ffmpeg command theirs is never measured and its wall time keeps its huge starting
    // value, which this test detects.
    if (theirs.wall < 1e29)
        std::printf(", ffmpeg ebur128 per process %.2f s wall (%.2f s cpu): ours takes %.2fx the wall time\n",
                    theirs.wall, theirs.cpu, ours.wall / theirs.wall);
    else
        std::printf(", no ffmpeg command to compare with\n");

    const std::string data = root / "data";
    fs::create_directories(data);
    testsupport::WriteFile(data + "/Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac;.opus;.m4a\n");
    platform::SetDataDirOverride(data);
    testsupport::EnvGuard configHome("XDG_CONFIG_HOME", (root / "config").c_str());
    for (const char* level : {"off", "auto"}) {
        // A cache folder per level, so the cold "auto" fill can't profit from what the "off" fills
        // stored.
        const std::string cache = root / (std::string("cache-") + level);
        testsupport::EnvGuard cacheHome("XDG_CACHE_HOME", cache.c_str());
        const auto cold = std::chrono::steady_clock::now();
        const bool coldOk = Fill(music, root / "stick", level);
        const double coldSeconds = bench::Seconds(cold);
        // Both times include emptying the target, which for this fill holds the songs of the cold
        // one.
        const auto warm = std::chrono::steady_clock::now();
        const bool warmOk = Fill(music, root / "stick", level);
        std::printf("car fill, --level %-4s: cold %.2f s%s, warm %.2f s%s\n", level, coldSeconds,
                    coldOk ? "" : " (failed)", bench::Seconds(warm), warmOk ? "" : " (failed)");
    }
    platform::SetDataDirOverride("");
    return 0;
}
