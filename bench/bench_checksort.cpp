// Checking and sorting a million entries. Prints figures; never fails on time.
//
// The million entries are 4,000 real (sparse) files reached through 250
// symbolic links to their folder, so every entry has its own path while the
// disk holds only a few thousand files. Titles and sizes repeat 250 times.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Print(const char* what, double seconds, const char* note = "") {
    if (seconds < 0.01)
        std::printf("  %-50s %10.3f ms %s\n", what, seconds * 1e3, note);
    else
        std::printf("  %-50s %10.3f s  %s\n", what, seconds, note);
}

std::string RandomName(std::mt19937& gen) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789";
    std::string name;
    const size_t length = 6 + gen() % 20;
    for (size_t i = 0; i < length; ++i) name += letters[gen() % (sizeof letters - 1)];
    return name;
}

}  // namespace

int main() {
    constexpr int kFiles = 4000, kLinks = 250;
    testsupport::TempDir scratch;
    std::mt19937 gen(12345);
    platform::SeedRng(777);

    std::filesystem::create_directories(scratch.path() + "/real");
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back(RandomName(gen) + "-" + std::to_string(i) + ".mp3");
        const std::string path = scratch.path() + "/real/" + names.back();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(100000 + gen() % 12000000)) != 0) return 1;
        ::close(fd);
    }
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(kFiles) * kLinks);
    for (int l = 0; l < kLinks; ++l) {
        char link[16];
        std::snprintf(link, sizeof link, "l%03d", l);
        std::filesystem::create_directory_symlink(scratch.path() + "/real", scratch.path() + "/" + link);
        for (const auto& name : names) paths.push_back(scratch.path() + "/" + link + "/" + name);
    }
    std::shuffle(paths.begin(), paths.end(), gen);

    TLog log;
    TSettings settings(scratch.path() + "/Trackferry.ini", false);
    TAudioFiles list(log, settings);

    std::printf("bench_checksort: %zu entries\n", paths.size());
    Print("AddFile, all entries (set-up)", Seconds([&] {
              for (const auto& p : paths) list.AddFile(p);
          }));
    if (list.Count() != static_cast<int>(paths.size())) return 1;
    const std::int64_t available = list.GetTotalSize() / 2;

    std::printf("sorts (each from the previous order):\n");
    const double byName = Seconds([&] { list.SortOnFileName(); });
    Print("SortOnFileName (from load order)", byName);
    const double byPath = Seconds([&] { list.SortOnFilePath(); });
    Print("SortOnFilePath (from name order)", byPath);
    const double bySize = Seconds([&] { list.SortOnFileSize(); });
    Print("SortOnFileSize (from path order)", bySize);
    const double bySizeAgain = Seconds([&] { list.SortOnFileSize(); });
    Print("SortOnFileSize (already in order)", bySizeAgain);

    // Peers: the standard stable sort on bare copies of the keys.
    std::vector<std::int64_t> sizes;
    for (const auto& f : list.GetFiles()) sizes.push_back(f.FileSize);
    std::shuffle(sizes.begin(), sizes.end(), gen);
    const double peerSize = Seconds([&] { std::stable_sort(sizes.begin(), sizes.end()); });
    char note[96];
    std::snprintf(note, sizeof note, "(SortOnFileSize / this = %.1f)", bySize / peerSize);
    Print("peer: std::stable_sort of bare int64 sizes", peerSize, note);
    std::vector<std::string> pathCopy = paths;
    const double peerPath = Seconds([&] { std::stable_sort(pathCopy.begin(), pathCopy.end()); });
    std::snprintf(note, sizeof note, "(SortOnFilePath / this = %.2f)", byPath / peerPath);
    Print("peer: std::stable_sort of std::string paths", peerPath, note);
    pathCopy = {};

    std::printf("fills (available = half the total):\n");
    list.SortOnFilePath();
    Print("CheckMaximal, not sorted on size (sorts)", Seconds([&] { list.CheckMaximal(available); }));
    Print("CheckMaximal, sorted on size", Seconds([&] { list.CheckMaximal(available); }));
    list.SortOnFilePath();
    Print("CheckMinimal, not sorted on size (sorts)", Seconds([&] { list.CheckMinimal(available); }));
    Print("CheckMinimal, sorted on size", Seconds([&] { list.CheckMinimal(available); }));
    Print("CheckRandom", Seconds([&] { list.CheckRandom(available); }));
    Print("CheckAll(true)", Seconds([&] { list.CheckAll(true); }));
    Print("CheckFound", Seconds([&] { list.CheckFound(); }));
    Print("InvertChecked", Seconds([&] { list.InvertChecked(); }));

    std::printf("queries (mean of 20 calls):\n");
    list.CheckRandom(available);
    std::int64_t sink = 0;
    // The first call after a change walks the list; later ones are kept in step.
    double walked = 0;
    for (int i = 0; i < 20; ++i) {
        list.InvertChecked();
        walked += Seconds([&] { sink += list.CheckedSize(); });
    }
    Print("CheckedSize, first call after a change (walks)", walked / 20);
    Print("CheckedSize, again", Seconds([&] {
                                    for (int i = 0; i < 20; ++i) sink += list.CheckedSize();
                                }) / 20);
    list.InvertChecked();
    Print("CheckedCount, first call after a change (walks)", Seconds([&] { sink += list.CheckedCount(); }));
    Print("Count", Seconds([&] {
                       for (int i = 0; i < 20; ++i) sink += list.Count();
                   }) / 20);

    // What the plain algorithms would cost: measured on small lists, scaled
    // by n^2 to the million.
    std::printf("for comparison, the O(n^2) ways, scaled from a small run:\n");
    const size_t n = list.GetFiles().size();
    {
        constexpr size_t small = 10000;
        std::vector<std::int64_t> keys(sizes.begin(), sizes.begin() + small);
        std::shuffle(keys.begin(), keys.end(), gen);
        const double t = Seconds([&] {
            for (bool swapped = true; swapped;) {
                swapped = false;
                for (size_t i = 0; i + 1 < keys.size(); ++i)
                    if (keys[i] > keys[i + 1]) {
                        std::swap(keys[i], keys[i + 1]);
                        swapped = true;
                    }
            }
        });
        std::snprintf(note, sizeof note, "(%.0f s at %zu entries)", t * double(n) * double(n) / (small * small), n);
        Print("bubble sort of 10,000 sizes", t, note);
    }
    {
        constexpr size_t small = 20000;
        std::vector<TRndAudioFile> pool;
        for (size_t i = 0; i < small; ++i) pool.push_back({static_cast<std::int32_t>(i), sizes[i]});
        std::int64_t sum = 0;
        const double t = Seconds([&] {
            while (!pool.empty()) {
                std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
                const auto k = pick(platform::Rng());
                sum += pool[k].FileSize;
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
            }
        });
        sink += sum;
        std::snprintf(note, sizeof note, "(%.0f s at %zu entries)", t * double(n) * double(n) / (small * small), n);
        Print("draw-and-remove pool of 20,000", t, note);
    }
    std::printf("(checksum %lld, log lines %zu)\n", static_cast<long long>(sink % 1000), log.GetLines().size());
    return 0;
}
