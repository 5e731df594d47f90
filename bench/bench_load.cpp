// Loading a 100,000-file tree and a 100,000-entry M3U, next to
// `find TREE -type f -printf '%s %p\n'` on the same tree in the same run.
// Prints times, ratios and the process's peak memory; never fails on time.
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

#include "BenchSupport.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace {

constexpr int kFolders = 40;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 250;  // 40 * 10 * 250 = 100,000 files
constexpr int kRounds = 5;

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
    runFind();  // warm the caches for everyone alike

    // Rounds interleave the three, so that whatever else the machine is
    // doing weighs on each alike; the best round of each counts.
    int treeCount = 0, listCount = 0;
    bench::Timing find, treeLoad, listLoad, save;
    for (int round = 0; round < kRounds; ++round) {
        find.Measure(runFind, RUSAGE_CHILDREN);
        treeLoad.Measure(
            [&] {
                list.Clear();
                list.LoadDirectory(tree);
                treeCount = list.Count();
            },
            RUSAGE_SELF);
        listLoad.Measure(
            [&] {
                list.Clear();
                list.LoadPlaylist(playlist);
                listCount = list.Count();
            },
            RUSAGE_SELF);
    }
    for (int round = 0; round < kRounds; ++round)
        save.Measure([&] { list.SavePlaylist(fixture.path() + "/saved.m3u"); }, RUSAGE_SELF);

    std::printf("best of %d rounds        wall        ratio   |   cpu        ratio\n", kRounds);
    const auto row = [&](const char* what, const bench::Timing& t, const char* extra) {
        std::printf("%-22s %8.1f ms  %6.2fx  | %8.1f ms  %6.2fx   %s\n", what, t.wall * 1000, t.wall / find.wall,
                    t.cpu * 1000, t.cpu / find.cpu, extra);
    };
    row("find -printf '%s %p'", find, "");
    row("LoadDirectory", treeLoad, (std::to_string(treeCount) + " entries").c_str());
    row("LoadPlaylist (M3U)", listLoad, (std::to_string(listCount) + " entries").c_str());
    row("SavePlaylist (M3U)", save, "");
    std::printf("peak memory (ru_maxrss): %.1f MB\n", PeakMb());
    return 0;
}
