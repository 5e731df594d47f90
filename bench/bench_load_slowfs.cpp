// Loading over a slow file system: a tree of 2,000 files seen through
// slowfs, a FUSE mount that answers every stat a millisecond late, next to
// `find -printf '%s %p\n'` over the same mount in the same run. Rounds
// alternate the peers; medians and the speed-up over find are printed, and
// how soon a stop asked for in the middle of a load ends it. Needs /dev/fuse
// (root); says so and skips without it. Never fails on time.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Time(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return bench::Seconds(start);
}

bool IsMountPoint(const std::string& path) {
    struct stat self {}, parent {};
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// slowfs over `source` at `mount`, in the foreground of a child of ours.
class TSlowMount {
public:
    TSlowMount(const std::string& exe, const std::string& source, const std::string& mount) : Mount(mount) {
        Pid = ::fork();
        if (Pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), source.c_str(), mount.c_str(), "-f", "-o",
                    "use_ino,entry_timeout=0,attr_timeout=0,negative_timeout=0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !IsMountPoint(Mount); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TSlowMount() {
        bench::Spawn({"fusermount", "-u", "-z", Mount});
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    bool Mounted() const { return IsMountPoint(Mount); }

private:
    std::string Mount;
    pid_t Pid = -1;
};

}  // namespace

int main() {
    const std::string exe = platform::ExeDir() + "slowfs";
    if (::access(exe.c_str(), X_OK) != 0) {
        std::printf("skipped: %s was not built (libfuse-dev missing)\n", exe.c_str());
        return 0;
    }
    testsupport::TempDir fixture;
    const std::string source = fixture.path() + "/source";
    const std::string mount = fixture.path() + "/mount";
    std::filesystem::create_directories(mount);
    std::string m3u;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kFilesPerFolder; ++i) {
            std::filesystem::create_directories(source + "/Album " + std::to_string(f));
            const std::string name = "Album " + std::to_string(f) + "/" + std::to_string(i) + " - Track.mp3";
            bench::WriteFixture(source + "/" + name, static_cast<size_t>(i + 1),
                                static_cast<unsigned>(f * kFilesPerFolder + i));
            m3u += mount + "/" + name + "\n";
        }
    bench::WriteFixture(source + "/unused", 1, 0);
    testsupport::WriteFile(fixture.path() + "/all.m3u", m3u);

    TSlowMount slow(exe, source, mount);
    if (!slow.Mounted()) {
        std::printf("skipped: slowfs could not mount (needs /dev/fuse, usually root)\n");
        return 0;
    }

    TLog log;
    TSettings settings(fixture.path() + "/Trackferry.ini", false);
    TAudioFiles list(log, settings);
    const std::string findCommand = "find '" + mount + "' -type f -printf '%s %p\\n' > /dev/null";
    std::vector<double> find, tree, playlist;
    int treeCount = 0, listCount = 0;
    for (int round = 0; round < kRounds; ++round) {
        find.push_back(Time([&] {
            if (std::system(findCommand.c_str()) != 0) throw std::runtime_error("find failed");
        }));
        tree.push_back(Time([&] {
            list.Clear();
            list.LoadDirectory(mount);
            treeCount = list.Count();
        }));
        playlist.push_back(Time([&] {
            list.Clear();
            list.LoadPlaylist(fixture.path() + "/all.m3u");
            listCount = list.Count();
        }));
    }
    const int processors = platform::ProcessorCount();
    std::printf("slow file system (1 ms per stat), %d files, median of %d rounds, %d processors\n",
                kFolders * kFilesPerFolder, kRounds, processors);
    std::printf("  %-24s %9s  %9s  %s\n", "", "wall", "ratio", "faster than find");
    const auto row = [&](const char* what, const std::vector<double>& t, const std::string& note) {
        std::printf("  %-24s %7.0f ms  %8.2fx  %6.1fx   %s\n", what, Median(t) * 1000, Median(t) / Median(find),
                    Median(find) / Median(t), note.c_str());
    };
    row("find -printf '%s %p'", find, "");
    row("LoadDirectory", tree, std::to_string(treeCount) + " entries");
    row("LoadPlaylist (M3U)", playlist, std::to_string(listCount) + " entries");
    std::printf("  aim: faster than find by at least the number of processors (%d)\n", processors);

    // A stop asked for a third of the way in: how long until the load is back.
    std::vector<double> late;
    for (int round = 0; round < kRounds; ++round) {
        list.Clear();
        const auto start = Clock::now();
        const auto stopAt = start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(Median(tree) / 3));
        list.SetLoadWatch({{}, [&] { return Clock::now() >= stopAt; }});
        list.LoadDirectory(mount);
        late.push_back(std::chrono::duration<double>(Clock::now() - stopAt).count());
        list.SetLoadWatch({});
        if (!list.LoadStopped()) std::printf("  (round %d ended before the stop)\n", round);
    }
    std::printf("  stop asked for in the middle of a load: back %.1f ms later (median; worst %.1f ms)\n",
                Median(late) * 1000, *std::max_element(late.begin(), late.end()) * 1000);
    return 0;
}
