// Copies a tree of audio-sized files with the copy engine and with cp, in the
// same run, and prints MB/s of each and the ratio of their times.
// The fixture goes below $TF_BENCH_DIR (default: the temp folder), the copies
// below $TF_BENCH_TARGET_DIR (default: beside the fixture).
// Usage: bench_copy [big-files [small-files]]   (defaults 200 and 2000)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/log/uLog.h"

using bench::Seconds;
using bench::Spawn;
using bench::WriteFixture;
namespace fs = std::filesystem;

namespace {

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    Spawn({"sync"});
}

double RunEngine(const std::vector<std::string>& files, const std::string& target, std::int64_t total, int blocks) {
    Fresh(target);
    // A log as the program keeps one: a line per file is part of the run.
    TLog log;
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    if (blocks > 0) engine.SetBlocksPerIo(blocks);
    const auto start = std::chrono::steady_clock::now();
    const TCopyResult r = engine.Run(files, target, total);
    const double s = Seconds(start);
    if (r.Copied != static_cast<int>(files.size())) throw std::runtime_error("engine did not copy every file");
    return s;
}

double RunCp(const std::vector<std::string>& files, const std::string& target, bool sync) {
    Fresh(target);
    std::vector<std::string> args{"cp", "--"};
    args.insert(args.end(), files.begin(), files.end());
    args.push_back(target + "/");
    const auto start = std::chrono::steady_clock::now();
    if (Spawn(args) != 0) throw std::runtime_error("cp failed");
    if (sync && Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int big = argc > 1 ? std::atoi(argv[1]) : 200;
    const int small = argc > 2 ? std::atoi(argv[2]) : 2000;
    const char* base = std::getenv("TF_BENCH_DIR");
    std::string root = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "trackferry-bench-copy-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<std::string> files;
    std::int64_t total = 0;
    for (int i = 0; i < big + small; ++i) {
        const std::string dir = root + "/src/album" + std::to_string(i % 20);
        fs::create_directories(dir);
        const size_t size = i < big ? 5u * 1000 * 1000 : 100u * 1000;
        files.push_back(dir + "/track" + std::to_string(i) + ".mp3");
        WriteFixture(files.back(), size, static_cast<unsigned>(i));
        total += static_cast<std::int64_t>(size);
    }
    const double mb = static_cast<double>(total) / 1e6;
    const char* targetBase = std::getenv("TF_BENCH_TARGET_DIR");
    std::string out =
        targetBase != nullptr ? std::string(targetBase) + "/trackferry-bench-copy-out-XXXXXX" : root + "/out";
    if (targetBase != nullptr ? ::mkdtemp(out.data()) == nullptr : !fs::create_directory(out)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("fixture: %d x 5 MB + %d x 100 KB = %.0f MB in %s, copies in %s\n", big, small, mb, root.c_str(),
                out.c_str());

    // Three rounds, alternating, best of each: the page cache is warm for all.
    double engine = 1e9, engineBlock = 1e9, cp = 1e9, cpSync = 1e9;
    for (int round = 0; round < 3; ++round) {
        engine = std::min(engine, RunEngine(files, out + "/engine", total, 0));
        cp = std::min(cp, RunCp(files, out + "/cp", false));
        cpSync = std::min(cpSync, RunCp(files, out + "/cpsync", true));
        engineBlock = std::min(engineBlock, RunEngine(files, out + "/block", total, 1));
    }
    const std::string chunk = std::to_string(TCopyEngine::kDefaultChunkBytes);
    std::printf("%-44s %8.1f MB/s  %.2f s\n", ("engine, " + chunk + "-byte reads/writes, synced:").c_str(), mb / engine,
                engine);
    std::printf("%-44s %8.1f MB/s  %.2f s\n", "engine, 2049-byte reads/writes, synced:", mb / engineBlock, engineBlock);
    std::printf("%-44s %8.1f MB/s  %.2f s\n", "cp (returns before the data is on disk):", mb / cp, cp);
    std::printf("%-44s %8.1f MB/s  %.2f s\n", "cp + sync -f:", mb / cpSync, cpSync);
    std::printf("ratio engine / cp:               %.2f\n", engine / cp);
    std::printf("ratio engine / (cp + sync):      %.2f\n", engine / cpSync);
    std::printf("ratio 2049-byte engine / cp:     %.2f\n", engineBlock / cp);
    fs::remove_all(out);
    fs::remove_all(root);
    return 0;
}
