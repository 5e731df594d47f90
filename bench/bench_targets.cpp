// Copies onto the targets users have, with the copy engine and with cp +
// sync in the same run, and prints the times and their ratio:
//   20,000 files of 50 KB onto ext4 (the temp folder) and onto an exFAT image,
//   200 files of 5 MiB onto an exFAT image.
// The exFAT images need root, loop devices and FUSE; without them those
// cases print why they were left out.
// Usage: bench_targets [small-files [big-files]]   (defaults 20000 and 200)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FileSystemImage.h"
#include "TestSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/log/uLog.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;

namespace {

struct Fixture {
    std::vector<std::string> Files;
    std::int64_t Total = 0;
};

Fixture MakeFixture(const std::string& dir, int count, size_t size) {
    Fixture f;
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        f.Files.push_back(dir + "/t" + std::to_string(i) + ".mp3");
        bench::WriteFixture(f.Files.back(), size, static_cast<unsigned>(i));
        f.Total += static_cast<std::int64_t>(size);
    }
    return f;
}

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    bench::Spawn({"sync"});
}

double Engine(const Fixture& f, const std::string& target) {
    Fresh(target);
    // A log as the program keeps one: a line per file is part of the run.
    TLog log;
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    const auto start = std::chrono::steady_clock::now();
    const TCopyResult r = engine.Run(f.Files, target, f.Total);
    const double s = bench::Seconds(start);
    if (r.Copied != static_cast<int>(f.Files.size())) throw std::runtime_error("the engine did not copy every file");
    return s;
}

// cp takes the sources in slices, so no argument list grows too long.
double CpSync(const Fixture& f, const std::string& target, bool flushDaemon) {
    Fresh(target);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < f.Files.size(); at += 2000) {
        std::vector<std::string> args{"cp", "--"};
        args.insert(args.end(), f.Files.begin() + static_cast<long>(at),
                    f.Files.begin() + static_cast<long>(std::min(at + 2000, f.Files.size())));
        args.push_back(target + "/");
        if (bench::Spawn(args) != 0) throw std::runtime_error("cp failed");
    }
    if (bench::Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    // A daemon such as exfat-fuse keeps the allocation in memory until a
    // file is fsynced: the engine has it write that out too.
    if (flushDaemon &&
        bench::Spawn(
            {"sync", f.Files.empty() ? target : target + "/" + fs::path(f.Files.back()).filename().string()}) != 0)
        throw std::runtime_error("sync failed");
    return bench::Seconds(start);
}

void Report(const char* what, const Fixture& f, double engine, double cp, double cpFlush) {
    const double mb = static_cast<double>(f.Total) / 1e6;
    std::printf("%s\n", what);
    std::printf("  engine:                        %7.2f s  %7.1f MB/s\n", engine, mb / engine);
    std::printf("  cp + sync:                     %7.2f s  %7.1f MB/s\n", cp, mb / cp);
    if (cpFlush > 0) std::printf("  cp + sync + fsync of a file:   %7.2f s  %7.1f MB/s\n", cpFlush, mb / cpFlush);
    std::printf("  ratio engine / (cp + sync): %.2f\n", engine / cp);
    if (cpFlush > 0) std::printf("  ratio engine / (cp + sync + fsync of a file): %.2f\n", engine / cpFlush);
    std::fflush(stdout);
}

// Each on the same target, the peers first, then the engine, then all
// again; the better of each.
void Compare(const char* what, const Fixture& f, const std::string& target, bool daemon) {
    double engine = 1e9, cp = 1e9, cpFlush = daemon ? 1e9 : 0;
    for (int round = 0; round < 2; ++round) {
        cp = std::min(cp, CpSync(f, target + "/cp", false));
        fs::remove_all(target + "/cp");
        if (daemon) {
            cpFlush = std::min(cpFlush, CpSync(f, target + "/cp", true));
            fs::remove_all(target + "/cp");
        }
        engine = std::min(engine, Engine(f, target + "/engine"));
        fs::remove_all(target + "/engine");
    }
    Report(what, f, engine, cp, cpFlush);
}

void OnExfat(const char* what, const Fixture& f, long long imageBytes, long long cluster) {
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!missing.empty()) {
        std::printf("%s\n  left out: %s\n", what, missing.c_str());
        return;
    }
    FileSystemImage stick(FileSystemImage::Kind::Exfat, imageBytes, cluster);
    if (!stick.Ready()) {
        std::printf("%s\n  left out: %s\n", what, stick.Error().c_str());
        return;
    }
    Compare(what, f, stick.Mount(), true);
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int big = argc > 2 ? std::atoi(argv[2]) : 200;
    testsupport::TempDir root;
    const Fixture smallFiles = MakeFixture(root / "small", small, 50 * 1000);
    const Fixture bigFiles = MakeFixture(root / "big", big, 5u << 20);
    std::printf("fixtures in %s\n", root.path().c_str());

    if (small > 0)
        Compare((std::to_string(small) + " x 50 KB onto " + root.path() + " (the temp folder's file system)").c_str(),
                smallFiles, root / "out", false);
    if (small > 0)
        OnExfat((std::to_string(small) + " x 50 KB onto an exFAT image, 32 KiB clusters").c_str(), smallFiles,
                (static_cast<long long>(small) * 65536 * 5) / 4 + (64ll << 20), 32 << 10);
    if (big > 0)
        OnExfat((std::to_string(big) + " x 5 MiB onto an exFAT image, 128 KiB clusters").c_str(), bigFiles,
                static_cast<long long>(big) * (6ll << 20) + (64ll << 20), 128 << 10);
    return 0;
}
