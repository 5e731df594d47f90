// Loading a 100,000-file tree and a 100,000-entry M3U, next to
// `find TREE -type f -printf '%s %p\n'` on the same tree in the same run:
// warm, and with the page cache dropped before every run (as root). Rounds
// alternate the peers; medians of the rounds and their ratios are printed,
// with the process's peak memory. Never fails on time.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

namespace {

constexpr int kFolders = 40;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 250;  // 40 * 10 * 250 = 100,000 files
constexpr int kWarmRounds = 7;
constexpr int kColdRounds = 5;

void MakeTree(const std::string& tree, const std::string& playlist) {
    std::ofstream m3u(playlist, std::ios::binary);
    m3u << "#EXTM3U\r\n";
    const std::string payload(1000, 'x');
    int n = 0;
    for (int f = 0; f < kFolders; ++f) {
        for (int s = 0; s < kSubFolders; ++s) {
            const std::string folder = tree + "/Artist " + std::to_string(f) + "/Album " + std::to_string(s);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
                const std::string path =
                    folder + "/" + std::to_string(i) + " - Track number " + std::to_string(n) + ".mp3";
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) throw std::runtime_error("cannot create " + path);
                const size_t size = static_cast<size_t>(n % 997) + 1;
                if (::write(fd, payload.data(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("write");
                ::close(fd);
                m3u << "#EXTINF:" << n << ",x\r\n" << path << "\r\n";
            }
        }
    }
    if (!m3u) throw std::runtime_error("cannot write " + playlist);
}

double PeakMb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall and processor seconds of each round.
struct TRounds {
    std::vector<double> Wall, Cpu;
    void Measure(const std::function<void()>& work, int who) {
        const double cpu0 = bench::CpuSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        work();
        Wall.push_back(bench::Seconds(start));
        Cpu.push_back(bench::CpuSeconds(who) - cpu0);
    }
};

void Row(const char* what, const TRounds& t, const TRounds& peer, const std::string& note = "") {
    std::printf("  %-30s %8.1f ms  %6.2fx  | %8.1f ms  %6.2fx   %s\n", what, Median(t.Wall) * 1000,
                Median(t.Wall) / Median(peer.Wall), Median(t.Cpu) * 1000, Median(t.Cpu) / Median(peer.Cpu),
                note.c_str());
}

bool DropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

}  // namespace

int main() {
    testsupport::TempDir fixture;
    const std::string tree = fixture.path() + "/tree";
    const std::string playlist = fixture.path() + "/all.m3u";
    std::printf("making %d files under %s ...\n", kFolders * kSubFolders * kFilesPerFolder, tree.c_str());
    MakeTree(tree, playlist);

    TLog log;
    TSettings settings(fixture.path() + "/Trackferry.ini", false);
    TAudioFiles list(log, settings);

    const std::string findCommand = "find '" + tree + "' -type f -printf '%s %p\\n' > /dev/null";
    const auto runFind = [&] {
        if (std::system(findCommand.c_str()) != 0) throw std::runtime_error("find failed");
    };
    int count = 0;
    const auto loadTree = [&](int threads) {
        return [&, threads] {
            list.Clear();
            list.SetLoadThreads(threads);
            list.LoadDirectory(tree);
            count = list.Count();
        };
    };
    const auto loadList = [&] {
        list.Clear();
        list.SetLoadThreads(0);
        list.LoadPlaylist(playlist);
        count = list.Count();
    };
    runFind();  // warm the caches for everyone alike

    // Rounds interleave the peers, so that whatever else the machine is
    // doing weighs on each alike.
    std::printf("warm, median of %d rounds (%d processors)   wall      ratio   |   cpu        ratio\n", kWarmRounds,
                platform::ProcessorCount());
    TRounds find, treeLoad, listLoad, save;
    const std::vector<int> sweep{1, 2, 4, 8, 16};
    std::vector<TRounds> bySweep(sweep.size());
    for (int round = 0; round < kWarmRounds; ++round) {
        find.Measure(runFind, RUSAGE_CHILDREN);
        treeLoad.Measure(loadTree(0), RUSAGE_SELF);
        listLoad.Measure(loadList, RUSAGE_SELF);
        for (size_t i = 0; i < sweep.size(); ++i) bySweep[i].Measure(loadTree(sweep[i]), RUSAGE_SELF);
        save.Measure([&] { list.SavePlaylist(fixture.path() + "/saved.m3u"); }, RUSAGE_SELF);
    }
    Row("find -printf '%s %p'", find, find);
    Row("LoadDirectory", treeLoad, find, std::to_string(count) + " entries");
    Row("LoadPlaylist (M3U)", listLoad, find);
    for (size_t i = 0; i < sweep.size(); ++i)
        Row(("LoadDirectory, " + std::to_string(sweep[i]) + " thread(s)").c_str(), bySweep[i], find);
    Row("SavePlaylist (M3U)", save, find);

    if (!DropCaches()) {
        std::printf("cold: skipped, the page cache can be dropped only as root\n");
    } else {
        std::printf("cold (page cache dropped before each run), median of %d rounds\n", kColdRounds);
        TRounds coldFind, coldTree, coldList;
        for (int round = 0; round < kColdRounds; ++round) {
            DropCaches();
            coldFind.Measure(runFind, RUSAGE_CHILDREN);
            DropCaches();
            coldTree.Measure(loadTree(0), RUSAGE_SELF);
            DropCaches();
            coldList.Measure(loadList, RUSAGE_SELF);
        }
        Row("find -printf '%s %p'", coldFind, coldFind);
        Row("LoadDirectory", coldTree, coldFind);
        Row("LoadPlaylist (M3U)", coldList, coldFind);
    }
    std::printf("peak memory (ru_maxrss): %.1f MB\n", PeakMb());
    return 0;
}
