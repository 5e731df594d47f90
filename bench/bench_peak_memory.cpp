// Peak memory of the list's big steps, each in a process of its own (its
// ru_maxrss), on all cores and on two (the child pinned to cores 0 and 1,
// as `taskset -c 0,1` does):
//   load M3U   a playlist of N distinct files (in-process: TAudioFiles)
//   load tree  the same N files as a folder tree
//   copy       trackferry-cli PLAYLIST TARGET: N zero-byte files into an
//              empty folder beside the sources
//   dry run    trackferry-cli --dry-run PLAYLIST TARGET of N files where
//              about half fit (a tmpfs target of that size, as root), with
//              its wall time against the load of the same playlist
// The aims: a copy of 1M files under 400 MB, and a 1M dry run within 2x its
// load. Prints figures and ratios; never fails on them.
// The fixtures go below $TF_BENCH_DIR (default: the temp folder) and are kept
// for the next run. Files are empty, or sparse, so they cost inodes, not
// bytes.
// $TF_BENCH_CLI names another trackferry-cli to run (a build to compare).
// Usage: bench_peak_memory [N...]   (default 100000, five rounds; `bench_peak_memory
// 100000 1000000` adds the 1M case in one round: about 3 M inodes on that
// disk, its fixture made once in a few minutes, then some 2 minutes a run)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;

namespace {

using bench::PeakOf;
using bench::TPeak;

constexpr int kFilesPerFolder = 1000;
constexpr std::int64_t kSizedBytes = 4096;  // one unit on the dry run's tmpfs

// The program itself, its output thrown away; exits with its status.
[[noreturn]] void Exec(const std::vector<std::string>& args) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("execv");
    ::_exit(127);
}

// N files in folders of a thousand, each of `size` bytes as a hole, and the
// playlist naming them all. Made once; a stamp says it is whole.
void MakeFixture(const std::string& tree, const std::string& playlist, int count, std::int64_t size) {
    const std::string stamp = playlist + ".done";
    if (fs::exists(stamp)) return;
    fs::remove_all(tree);
    std::printf("  making %d files under %s ...\n", count, tree.c_str());
    std::fflush(stdout);
    std::ofstream m3u(playlist, std::ios::binary | std::ios::trunc);
    for (int n = 0; n < count; ++n) {
        const std::string folder = tree + "/Artist " + std::to_string(n / (kFilesPerFolder * 10)) + "/Album " +
                                   std::to_string(n / kFilesPerFolder % 10);
        if (n % kFilesPerFolder == 0) fs::create_directories(folder);
        const std::string path = folder + "/" + std::to_string(n % kFilesPerFolder) + " - Track " + std::to_string(n) + ".mp3";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || (size > 0 && ::ftruncate(fd, size) != 0)) throw std::runtime_error("cannot make " + path);
        ::close(fd);
        m3u << path << '\n';
    }
    m3u.close();
    if (!m3u) throw std::runtime_error("cannot write " + playlist);
    std::ofstream(stamp) << count << '\n';
}

void Load(const std::string& dir, const std::string& source, bool tree) {
    TLog log;
    TSettings settings(dir + "/Trackferry.ini", false);
    TAudioFiles list(log, settings);
    if (tree)
        list.LoadDirectory(source);
    else
        list.LoadPlaylist(source);
    if (list.Count() == 0) throw std::runtime_error("nothing loaded from " + source);
}

void Row(const char* what, const TPeak& all, const TPeak& two, const std::string& note = "") {
    std::printf("  %-10s %7ld MB %8.2f s   | %7ld MB %8.2f s   %s\n", what, all.Mb, all.Seconds, two.Mb, two.Seconds,
                note.c_str());
}

std::string Ratio(const char* what, double a, double b) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2fx", what, b > 0 ? a / b : 0.0);
    return text;
}

// The median of the rounds' figures: peak and wall time each.
TPeak Median(std::vector<TPeak> rounds) {
    const auto middle = [&](auto field) {
        std::sort(rounds.begin(), rounds.end(), [&](const TPeak& a, const TPeak& b) { return field(a) < field(b); });
        return field(rounds[rounds.size() / 2]);
    };
    TPeak median;
    median.Mb = static_cast<long>(middle([](const TPeak& p) { return static_cast<double>(p.Mb); }));
    // A round that failed shows.
    for (const TPeak& round : rounds)
        if (round.Mb < 0) median.Mb = -1;
    median.Seconds = middle([](const TPeak& p) { return p.Seconds; });
    return median;
}

void RowOf(const std::vector<TPeak> (&load)[2], const std::vector<TPeak> (&tree)[2],
           const std::vector<TPeak> (&copy)[2], const std::vector<TPeak> (&dry)[2], bool half) {
    const TPeak l[2] = {Median(load[0]), Median(load[1])};
    const TPeak c[2] = {Median(copy[0]), Median(copy[1])};
    const TPeak d[2] = {Median(dry[0]), Median(dry[1])};
    Row("load M3U", l[0], l[1]);
    Row("load tree", Median(tree[0]), Median(tree[1]));
    Row("copy", c[0], c[1],
        Ratio("peak against the load's", double(c[0].Mb), double(l[0].Mb)) + ", " +
            Ratio("on 2 cores", double(c[1].Mb), double(l[1].Mb)));
    Row("dry run", d[0], d[1],
        Ratio("time against the load's", d[0].Seconds, l[0].Seconds) + ", " +
            Ratio("on 2 cores", d[1].Seconds, l[1].Seconds) + (half ? ", about half fit" : ", all fit (no tmpfs)"));
}

void RunSize(const std::string& base, const std::string& program, int count) {
    const std::string dir = base + "/peak-" + std::to_string(count);
    fs::create_directories(dir);
    const std::string empty = dir + "/empty.m3u";
    const std::string sized = dir + "/sized.m3u";
    MakeFixture(dir + "/empty", empty, count, 0);
    MakeFixture(dir + "/sized", sized, count, kSizedBytes);
    // The program beside its fixture: its ini and log.txt stay there.
    const std::string cli = dir + "/trackferry-cli";
    fs::copy_file(program, cli, fs::copy_options::overwrite_existing);

    // Room for about half the sized files; without a mount, all fit.
    const std::string roomy = dir + "/half";
    fs::create_directories(roomy);
    const std::string size = "size=" + std::to_string(static_cast<std::int64_t>(count) / 2 * kSizedBytes + (8 << 20));
    const bool half = ::mount("tmpfs", roomy.c_str(), "tmpfs", 0, size.c_str()) == 0;

    // Rounds alternate the cases; the medians are printed. A load first
    // warms the caches for everyone alike.
    const int rounds = count <= 200000 ? 5 : 1;
    std::printf("%d files, median of %d round(s)   all cores     |  taskset -c 0,1\n", count, rounds);
    PeakOf([&] { Load(dir, sized, false); }, false);
    std::vector<TPeak> load[2], tree[2], copy[2], dry[2];
    for (int round = 0; round < rounds; ++round)
        for (int two = 0; two < 2; ++two) {
            load[two].push_back(PeakOf([&] { Load(dir, sized, false); }, two != 0));
            tree[two].push_back(PeakOf([&] { Load(dir, dir + "/sized", true); }, two != 0));
            const std::string target = dir + "/target";
            fs::remove_all(target);
            fs::create_directories(target);
            copy[two].push_back(PeakOf([&] { Exec({cli, empty, target}); }, two != 0));
            fs::remove_all(target);
            // The removal's writeback is not the next case's.
            ::sync();
            dry[two].push_back(PeakOf([&] { Exec({cli, "--dry-run", sized, roomy}); }, two != 0));
        }
    RowOf(load, tree, copy, dry, half);
    if (half) ::umount(roomy.c_str());
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts.push_back(100000);
    const char* env = std::getenv("TF_BENCH_DIR");
    const std::string base = std::string(env != nullptr ? env : fs::temp_directory_path().string()) + "/tf-bench-peak";
    // Another build of the program may stand in, to compare.
    const char* program = std::getenv("TF_BENCH_CLI");
    std::printf("peak resident size (ru_maxrss of a child) and wall time, %d cores\n", platform::ProcessorCount());
    for (const int count : counts) {
        if (count <= 0) continue;
        RunSize(base, program != nullptr ? program : TRACKFERRY_CLI, count);
    }
    return 0;
}
