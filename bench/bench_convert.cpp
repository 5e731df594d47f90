// Converts the same songs (FLAC, 44.1 kHz stereo, tagged) to MP3 CBR 192k
// with the conversion pool and with the ffmpeg command-line tool run one
// process per core (one thread each), in the same run, and prints songs per
// second, the ratio of the times (pool / ffmpeg) and a warm run (every song
// from the conversion cache) against a cold one. Each output is written to a
// target folder, as a fill does. Best of three rounds.
// The fixture goes below $TF_BENCH_DIR (default: the temp folder).
// Usage: bench_convert [songs [seconds]]   (defaults 16 and 30)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "BenchSupport.h"
#include "core/audio/uConversionCache.h"
#include "core/audio/uConversionPool.h"
#include "core/platform/Platform.h"

namespace fs = std::filesystem;

namespace {

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// What the fill's writer does with each output: reads it and writes it
// into the target folder.
void Drain(TConversionPool& pool, const std::string& target, int expectFromCache) {
    TConverted item;
    std::vector<char> buffer(256 << 10);
    int fromCache = 0;
    while (pool.Next(item) == TConversionPool::TWait::Ready) {
        if (!item.Ok()) throw std::runtime_error("conversion failed: " + item.Error);
        fromCache += item.FromCache ? 1 : 0;
        const std::string to = target + "/" + std::to_string(item.Index) + ".mp3";
        FILE* out = std::fopen(to.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot write " + to);
        for (std::int64_t n; (n = item.Read(buffer.data(), buffer.size())) > 0;)
            std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out);
        std::fclose(out);
    }
    if (expectFromCache >= 0 && fromCache != expectFromCache) throw std::runtime_error("unexpected cache use");
}

void RunPool(const std::vector<std::string>& songs, TConversionCache* cache, const std::string& target,
             int expectFromCache) {
    Fresh(target);
    TConversionPool pool(TConversion{}, cache, 0);
    pool.Add(songs);
    pool.CloseInput();
    Drain(pool, target, expectFromCache);
}

// xargs -P: at most `processes` ffmpeg runs at a time, one song each.
void RunFfmpeg(const std::vector<std::string>& songs, const std::string& target, int processes) {
    Fresh(target);
    std::size_t next = 0;
    int running = 0;
    while (next < songs.size() || running > 0) {
        while (running < processes && next < songs.size()) {
            const std::string out = target + "/" + std::to_string(next) + ".mp3";
            std::vector<std::string> args{"ffmpeg", "-nostdin", "-v",          "error",      "-threads", "1",
                                          "-i",     songs[next], "-map",       "0:a",        "-c:a",     "libmp3lame",
                                          "-b:a",   "192k",      "-id3v2_version", "3",       "-write_id3v1", "1",
                                          "-y",     out};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
                throw std::runtime_error("cannot start ffmpeg");
            ++running;
            ++next;
        }
        int status = 0;
        if (::waitpid(-1, &status, 0) > 0) {
            --running;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 16;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
    // The cores this process may run on (taskset narrows them), as the pool counts.
    const int cores = platform::ProcessorCount();
    const char* base = std::getenv("TF_BENCH_DIR");
    const std::string root = (fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                              ("trackferry-bench-convert-" + std::to_string(::getpid())))
                                 .string();
    Fresh(root);
    if (bench::Spawn({"sh", "-c", "ffmpeg -version >/dev/null 2>&1"}) != 0) {
        std::printf("ffmpeg not found: bench/run.sh installs it\n");
        return 0;
    }
    std::vector<std::string> songs;
    for (int i = 0; i < count; ++i) {
        const std::string path = root + "/song" + std::to_string(i) + ".flac";
        testsupport::MakeAudio(path, testsupport::TFixtureFormat::Flac,
                               {.Seconds = seconds, .Frequency = 220.0 + 10 * i});
        testsupport::TFixtureTags tags;
        tags.Title = "Song " + std::to_string(i);
        tags.Artist = "Bench";
        tags.Album = "Figures";
        tags.Track = i + 1;
        tags.TrackGain = "-6.50 dB";
        testsupport::WriteTags(path, tags);
        songs.push_back(path);
    }
    const std::string target = root + "/target";
    const std::string cacheDir = root + "/cache";

    bench::Timing pool, poolNoCache, ffmpeg, warm;
    for (int round = 0; round < 3; ++round) {
        // Cold: an empty cache each round, so every song is converted and kept.
        fs::remove_all(cacheDir);
        TConversionCache cache(cacheDir);
        if (cache.Open() != 0) throw std::runtime_error("cannot open the cache");
        pool.Measure([&] { RunPool(songs, &cache, target, 0); }, RUSAGE_SELF);
        warm.Measure([&] { RunPool(songs, &cache, target, count); }, RUSAGE_SELF);
        poolNoCache.Measure([&] { RunPool(songs, nullptr, target, 0); }, RUSAGE_SELF);
        ffmpeg.Measure([&] { RunFfmpeg(songs, target, cores); }, RUSAGE_CHILDREN);
    }
    fs::remove_all(root);

    const double audio = count * seconds;
    std::printf("fixture: %d songs x %.0f s FLAC 44.1 kHz stereo, to MP3 CBR 192k, %d cores\n", count, seconds, cores);
    const auto line = [&](const char* what, const bench::Timing& t) {
        std::printf("%-46s %7.2f songs/s  %6.2f s wall  %6.2f s cpu  %5.0fx real time\n", what, count / t.wall, t.wall,
                    t.cpu, audio / t.wall);
    };
    line("pool, cold (converted, kept in the cache):", pool);
    line("pool, no cache:", poolNoCache);
    line("ffmpeg, one process per core:", ffmpeg);
    line("pool, warm (every song from the cache):", warm);
    std::printf("ratio pool cold / ffmpeg (wall):   %.2f   (aim <= 1.0)\n", pool.wall / ffmpeg.wall);
    std::printf("ratio pool cold / ffmpeg (cpu):    %.2f\n", pool.cpu / ffmpeg.cpu);
    std::printf("ratio pool no cache / ffmpeg:      %.2f\n", poolNoCache.wall / ffmpeg.wall);
    std::printf("ratio warm / cold:                 %.3f\n", warm.wall / pool.wall);
    return 0;
}
