// Copies onto an exFAT stick (an image on a loop device, mounted with
// exfat-fuse), with the copy engine as an unattended run uses it and with
// cp + sync in the same run: five rounds, the order alternating, a fresh
// image for every copy, medians:
//   20,000 files of 50 KB and 200 files of 5 MiB.
// Then what keeping the directory order costs there, per 1,000 files, for
// the two ways of keeping it: copies staged in a hidden folder and moved
// into place in order, and re-packing the folder at the end (what the
// engine does); and whether each keeps the order on a fresh stick and after
// songs were removed (read back after unmounting and mounting again).
// The images need root, loop devices and FUSE; without them each case says
// why it was left out.
// The engine's line also says what followed its record (the folder put in
// order and the last sync), as a share of its run, how many entries the
// re-order moved, and whether the folder lists in copy order after a remount.
// For two cores: taskset -c 0,1 bench_targets ... (bench_targets_2cores.sh).
// Then a car fill: MP3s into the car profile's numbered folders of 255
// (copied as they are, as the car plays them), against cp -r of the same
// folders + sync.
// Usage: bench_targets [small-files [big-files [order-files [car-songs]]]]
//        (defaults 20000, 200, 1000, 5000)
//        bench_targets --once SOURCE-FOLDER TARGET [car]: one engine copy,
//        the car profile's folders with "car", to look at with strace or perf
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "BenchSupport.h"
#include "FileSystemImage.h"
#include "TestSupport.h"
#include "core/audio/uProfile.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;

namespace {

// BENCH_ROUNDS sets fewer (or more) for a quick look.
const int kRounds = std::getenv("BENCH_ROUNDS") != nullptr ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 5;

struct Fixture {
    std::vector<std::string> Files;
    std::int64_t Total = 0;
};

Fixture MakeFixture(const std::string& dir, const std::vector<std::string>& names, size_t size) {
    Fixture f;
    fs::create_directories(dir);
    for (size_t i = 0; i < names.size(); ++i) {
        f.Files.push_back(dir + "/" + names[i]);
        bench::WriteFixture(f.Files.back(), size, static_cast<unsigned>(i));
        f.Total += static_cast<std::int64_t>(size);
    }
    return f;
}

std::vector<std::string> PlainNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("t" + std::to_string(i) + ".mp3");
    return names;
}

// Names of mixed lengths, from one name slot on the volume to several.
std::vector<std::string> SongNames(int count, int first) {
    static const char* const words[] = {"City", "Echo", "Nightfall", "Über", "a", "Long Way Home", "Rain", "x",
                                        "Paper Planes and Other Things"};
    std::mt19937 gen(static_cast<unsigned>(first) + 1);
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
        std::string name = std::to_string(i);
        for (auto w = gen() % 6; w > 0; --w) name += std::string(" ") + words[gen() % std::size(words)];
        names.push_back(name + ".mp3");
    }
    std::shuffle(names.begin(), names.end(), gen);
    return names;
}

// The engine's copy; `reorder` gets the time from the record written to the
// end (the folder put in order, the last sync) and `moved` the entries the
// re-order moved.
// With `layout`, the files go into its folders, as a fill with a profile
// that lays them out; `copied` gets the names they landed under.
double Engine(const Fixture& f, const std::string& target, const std::string& logPath, double* reorder = nullptr,
              int* moved = nullptr, const TLayout* layout = nullptr, std::vector<std::string>* copied = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    auto recorded = start;
    int moves = 0;
    const auto hook = [&](TCopyStep step) {
        if (step == TCopyStep::Recorded) recorded = std::chrono::steady_clock::now();
        if (step == TCopyStep::Moved) ++moves;
    };
    const TCopyResult r = bench::CopyAsTheRunDoes(f.Files, target, f.Total, logPath, hook, true, layout);
    const double s = bench::Seconds(start);
    if (reorder != nullptr) *reorder = s - std::chrono::duration<double>(recorded - start).count();
    if (moved != nullptr) *moved = moves;
    if (copied != nullptr) *copied = r.CopiedNames;
    if (r.Copied != static_cast<int>(f.Files.size()))
        throw std::runtime_error("the engine copied " + std::to_string(r.Copied) + " of " +
                                 std::to_string(f.Files.size()) + " files: " + r.Summary);
    return s;
}

// cp takes the sources in slices, so no argument list grows too long. A
// daemon such as exfat-fuse keeps the allocation in memory until a file is
// fsynced: with `flushDaemon` cp's copy is made as durable as the engine's.
double CpSync(const Fixture& f, const std::string& target, bool flushDaemon) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < f.Files.size(); at += 2000) {
        std::vector<std::string> args{"cp", "--"};
        args.insert(args.end(), f.Files.begin() + static_cast<long>(at),
                    f.Files.begin() + static_cast<long>(std::min(at + 2000, f.Files.size())));
        args.push_back(target + "/");
        if (bench::Spawn(args) != 0) throw std::runtime_error("cp failed");
    }
    if (bench::Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    if (flushDaemon && !f.Files.empty() &&
        bench::Spawn({"sync", target + "/" + fs::path(f.Files.back()).filename().string()}) != 0)
        throw std::runtime_error("sync failed");
    return bench::Seconds(start);
}

// Processor seconds the exfat-fuse daemon serving `mount` has used so
// far; 0 when it cannot be found. The daemon serves every request alone,
// so its share tells whether a copy waits on it.
double DaemonCpu(const std::string& mount) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find("mount.exfat-fuse") == std::string::npos || line.find(" " + mount + " ") == std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name
        if (words.size() < 13) return 0;
        return (std::atof(words[11].c_str()) + std::atof(words[12].c_str())) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// cp -r of a tree laid out as the engine lays out the fill, into the
// stick's top folder; with `flushDaemon` a file of the last folder is
// fsynced too, as above.
double CpTreeSync(const std::string& tree, const std::string& lastFile, const std::string& target, bool flushDaemon) {
    const auto start = std::chrono::steady_clock::now();
    if (bench::Spawn({"cp", "-r", "--", tree + "/.", target + "/"}) != 0) throw std::runtime_error("cp -r failed");
    if (bench::Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    if (flushDaemon && bench::Spawn({"sync", target + "/" + lastFile}) != 0) throw std::runtime_error("sync failed");
    return bench::Seconds(start);
}

// Whether each folder of the stick lists its entries in the order the copy
// made them (`copied`, in copy order, with their folders), the record aside.
bool ListsInCopyOrder(const std::string& mount, const std::vector<std::string>& copied) {
    std::map<std::string, std::vector<std::string>> wanted;
    std::map<std::string, std::set<std::string>> seen;
    for (const std::string& name : copied) {
        for (size_t start = 0;;) {
            const size_t slash = name.find('/', start);
            const std::string folder = start == 0 ? std::string() : name.substr(0, start - 1);
            const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (seen[folder].insert(part).second) wanted[folder].push_back(part);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    for (const auto& [folder, names] : wanted) {
        std::vector<std::string> listed;
        for (const auto& e : fs::directory_iterator(folder.empty() ? mount : mount + "/" + folder))
            if (e.path().filename() != kRecordFileName) listed.push_back(e.path().filename().string());
        if (listed != names) return false;
    }
    return true;
}

// What the engine is measured against: cp into one folder, or cp -r of the
// same layout (made from the engine's first copy, as links to the sources).
struct Peer {
    const char* Name = "cp + sync";
    const TLayout* Layout = nullptr;  // the engine's layout; cp -r of it when set
    std::string Tree;                 // cp -r's source tree, made once
    std::string LastFile;             // a file of the tree's last folder
};

void MakeTree(const Fixture& f, const std::vector<std::string>& copied, Peer& peer) {
    for (size_t i = 0; i < copied.size() && i < f.Files.size(); ++i) {
        const fs::path to = fs::path(peer.Tree) / copied[i];
        fs::create_directories(to.parent_path());
        fs::create_hard_link(f.Files[i], to);
    }
    if (!copied.empty()) peer.LastFile = copied.back();
}

// Each copy onto a stick made afresh, so none meets a folder an earlier
// copy grew: exfat-fuse looks names up one by one along a folder's list.
void Compare(const std::string& what, const Fixture& f, long long imageBytes, long long cluster,
             const std::string& logPath, Peer peer = {}) {
    std::printf("%s\n", what.c_str());
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!missing.empty()) {
        std::printf("  left out: %s\n", missing.c_str());
        return;
    }
    std::string problem;
    std::vector<double> engine, cp, cpFlush, engineDaemon, cpDaemon, cpFlushDaemon;
    const auto onFreshStick = [&](std::vector<double>& times, const std::function<double(const std::string&)>& copy) {
        FileSystemImage stick(FileSystemImage::Kind::Exfat, imageBytes, cluster);
        if (!stick.Ready()) {
            problem = stick.Error();
            return;
        }
        bench::Spawn({"sync"});
        const double daemon = DaemonCpu(stick.Mount());
        times.push_back(copy(stick.Mount()));
        (&times == &cp ? cpDaemon : cpFlushDaemon).push_back(DaemonCpu(stick.Mount()) - daemon);
    };
    std::vector<double> repack, share;
    int moved = 0;
    bool inOrder = true;
    const auto runEngine = [&] {
        FileSystemImage stick(FileSystemImage::Kind::Exfat, imageBytes, cluster);
        if (!stick.Ready()) {
            problem = stick.Error();
            return;
        }
        bench::Spawn({"sync"});
        double reorder = 0;
        int moves = 0;
        std::vector<std::string> copied;
        const double daemon = DaemonCpu(stick.Mount());
        engine.push_back(Engine(f, stick.Mount(), logPath, &reorder, &moves, peer.Layout, &copied));
        engineDaemon.push_back(DaemonCpu(stick.Mount()) - daemon);
        repack.push_back(reorder);
        share.push_back(reorder / engine.back());
        moved = std::max(moved, moves);
        if (peer.Layout != nullptr && peer.LastFile.empty()) MakeTree(f, copied, peer);
        // The order as a player reads it, off the volume.
        if (!stick.Remount()) {
            problem = stick.Error();
            return;
        }
        if (!ListsInCopyOrder(stick.Mount(), copied)) inOrder = false;
    };
    const auto cpTo = [&](const std::string& mount, bool flush) {
        return peer.Layout != nullptr ? CpTreeSync(peer.Tree, peer.LastFile, mount, flush) : CpSync(f, mount, flush);
    };
    const auto runCp = [&] { onFreshStick(cp, [&](const std::string& m) { return cpTo(m, false); }); };
    const auto runCpFlush = [&] { onFreshStick(cpFlush, [&](const std::string& m) { return cpTo(m, true); }); };
    for (int round = 0; round < kRounds && problem.empty(); ++round) {
        if (round % 2 == 0)
            runEngine(), runCp(), runCpFlush();
        else
            runCpFlush(), runCp(), runEngine();
    }
    if (!problem.empty()) {
        std::printf("  left out: %s\n", problem.c_str());
        return;
    }
    const double mb = static_cast<double>(f.Total) / 1e6;
    std::printf("  engine (order kept):           %7.2f s (%s)  %7.1f MB/s  daemon %.2f s of processor\n",
                bench::Median(engine), bench::Range(engine).c_str(), mb / bench::Median(engine),
                bench::Median(engineDaemon));
    std::printf("    after the record (the folder put in order, the last sync): %.2f s (%s), %.1f %% of the "
                "run; at most %d entries moved; in order after a remount: %s\n",
                bench::Median(repack), bench::Range(repack).c_str(), 100 * bench::Median(share), moved,
                inOrder ? "yes" : "NO");
    std::printf("  %-30s %7.2f s (%s)  %7.1f MB/s  daemon %.2f s of processor\n",
                (std::string(peer.Name) + ":").c_str(), bench::Median(cp), bench::Range(cp).c_str(),
                mb / bench::Median(cp), bench::Median(cpDaemon));
    std::printf("  %-30s %7.2f s (%s)  %7.1f MB/s  daemon %.2f s of processor\n",
                (std::string(peer.Name) + " + fsync of a file:").c_str(), bench::Median(cpFlush),
                bench::Range(cpFlush).c_str(), mb / bench::Median(cpFlush), bench::Median(cpFlushDaemon));
    std::printf("  ratio engine / (%s): %.2f; engine / (%s + fsync of a file): %.2f\n", peer.Name,
                bench::Median(engine) / bench::Median(cp), peer.Name, bench::Median(engine) / bench::Median(cpFlush));
    std::fflush(stdout);
}

// The names of `wanted` in the order the folder lists them.
std::vector<std::string> Listed(const std::string& dir, const std::vector<std::string>& wanted) {
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (keep.count(e.path().filename().string()) != 0) out.push_back(e.path().filename().string());
    return out;
}

// The other way: each copy written into a hidden staging folder on the
// target, the batch synced, then moved into the folder in order (looking
// first: exfat-fuse has no rename that keeps a name). No re-pack.
double Staged(const std::vector<std::string>& sources, const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    const platform::TFd dir = platform::OpenFolder(folder);
    platform::MakeFolderAt(dir.get(), ".staging");
    const platform::TFd staging(platform::OpenFolderAt(dir.get(), ".staging"));
    std::vector<char> buffer(1 << 18);
    for (const auto& source : sources) {
        const platform::TFd in(platform::OpenForRead(source));
        platform::TFd out(platform::CreateNewAt(staging.get(), platform::FileNamePart(source)));
        size_t got = 0;
        while (platform::ReadFull(in.get(), buffer.data(), buffer.size(), got) == 0 && got > 0)
            platform::WriteAll(out.get(), buffer.data(), got);
        platform::CloseFd(out);
    }
    platform::SyncFileSystem(dir.get());
    for (const auto& source : sources) {
        const std::string name = platform::FileNamePart(source);
        platform::TFileStat st;
        if (platform::StatAt(dir.get(), name, st) != 0) platform::MoveAt(staging.get(), name, dir.get(), name);
    }
    platform::RemoveFolderAt(dir.get(), ".staging");
    platform::SyncFileSystem(dir.get());
    return bench::Seconds(start);
}

double Repacked(const std::vector<std::string>& sources, const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    TLog log;
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    engine.Options().WriteRecord = true;
    engine.Run(sources, folder, 0);
    return bench::Seconds(start);
}

double RepackedInFolders(const std::vector<std::string>& sources, const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    TLog log;
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    engine.Options().WriteRecord = true;
    TLayout layout;
    layout.Folders = TFolderScheme::Numbered;
    layout.SongsPerFolder = 255;  // as the car profile
    layout.MaxDepth = 8;
    engine.Options().Layout = layout;
    engine.Run(sources, folder, 0);
    return bench::Seconds(start);
}

void OrderCost(int count, const std::string& root) {
    std::printf("keeping the directory order on exFAT (4 KiB clusters), %d songs of 4 KB, names of mixed lengths\n",
                count);
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!missing.empty()) {
        std::printf("  left out: %s\n", missing.c_str());
        return;
    }
    const std::vector<std::string> firstNames = SongNames(count, 0), laterNames = SongNames(count / 5, count);
    const Fixture first = MakeFixture(root + "/order-first", firstNames, 4000);
    const Fixture later = MakeFixture(root + "/order-later", laterNames, 4000);
    const long long image = static_cast<long long>(count) * 3 * 8192 + (32ll << 20);
    struct Way {
        const char* name;
        double (*copy)(const std::vector<std::string>&, const std::string&);
    } ways[] = {{"staged and moved in order", Staged}, {"re-packed at the end (the engine)", Repacked}};
    for (const Way& way : ways) {
        std::vector<double> fills, repacks;
        bool freshInOrder = true, refreshedInOrder = true;
        for (int round = 0; round < 3; ++round) {
            FileSystemImage stick(FileSystemImage::Kind::Exfat, image, 4096);
            if (!stick.Ready()) {
                std::printf("  left out: %s\n", stick.Error().c_str());
                return;
            }
            fills.push_back(way.copy(first.Files, stick.Mount()));
            if (way.copy == Repacked) {
                // What the re-pack alone costs: once more over the finished folder.
                const platform::TFd dir = platform::OpenFolder(stick.Mount());
                const auto start = std::chrono::steady_clock::now();
                RepackFolder(dir.get(), firstNames);
                platform::SyncFileSystem(dir.get());
                repacks.push_back(bench::Seconds(start));
            }
            stick.Remount();
            freshInOrder = freshInOrder && Listed(stick.Mount(), firstNames) == firstNames;
            // A refresh-like second copy: every third song gone, new ones added.
            std::vector<std::string> kept;
            for (size_t i = 0; i < firstNames.size(); ++i)
                if (i % 3 == 0)
                    fs::remove(stick / firstNames[i]);
                else
                    kept.push_back(firstNames[i]);
            way.copy(later.Files, stick.Mount());
            stick.Remount();
            std::vector<std::string> wanted = kept;
            wanted.insert(wanted.end(), laterNames.begin(), laterNames.end());
            refreshedInOrder = refreshedInOrder && Listed(stick.Mount(), wanted) == wanted;
        }
        std::printf("  %-34s fill %.2f s (%s); in order: fresh %s, after removals %s\n", way.name,
                    bench::Median(fills), bench::Range(fills).c_str(), freshInOrder ? "yes" : "NO",
                    refreshedInOrder ? "yes" : "NO");
        if (!repacks.empty())
            std::printf("  %-34s the re-pack alone: %.3f s (%s), %.3f s per 1,000 files\n", "", bench::Median(repacks),
                        bench::Range(repacks).c_str(), bench::Median(repacks) * 1000.0 / count);
    }
    // The same fill laid out in numbered folders of 255, each folder re-packed.
    std::vector<double> foldered;
    for (int round = 0; round < 3; ++round) {
        FileSystemImage stick(FileSystemImage::Kind::Exfat, image, 4096);
        if (!stick.Ready()) break;
        foldered.push_back(RepackedInFolders(first.Files, stick.Mount()));
    }
    if (!foldered.empty())
        std::printf("  %-34s fill %.2f s (%s), %.3f s per 1,000 files\n", "in folders of 255 (the engine)",
                    bench::Median(foldered), bench::Range(foldered).c_str(), bench::Median(foldered) * 1000.0 / count);
    std::fflush(stdout);
}

}  // namespace

// One copy with the engine, of every file in `dir` (in name order) onto
// `target`, for a look with strace or perf at a stick mounted by hand.
// AHEAD_THREADS sets the copy-ahead threads (the engine's choice without),
// BATCH_FILES the most files to a batch, BATCH_BYTES the most bytes.
int CopyOnce(const std::string& dir, const std::string& target, bool car) {
    std::vector<std::string> files;
    std::int64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) total += static_cast<std::int64_t>(fs::file_size(file));
    TLog log;
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    engine.Options().WriteRecord = true;
    engine.Options().TargetLocked = true;
    if (car) engine.Options().Layout = CarProfile().Layout;
    if (const char* threads = std::getenv("AHEAD_THREADS")) engine.Options().CopyAheadThreads = std::atoi(threads);
    if (const char* batch = std::getenv("BATCH_FILES")) engine.Options().BatchFiles = std::atoi(batch);
    if (const char* bytes = std::getenv("BATCH_BYTES")) engine.Options().BatchBytes = std::atoll(bytes);
    const auto start = std::chrono::steady_clock::now();
    const TCopyResult r = engine.Run(files, target, total);
    std::printf("%d of %zu files in %.2f s\n", r.Copied, files.size(), bench::Seconds(start));
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--once") return CopyOnce(argv[2], argv[3], argc > 4);
    const int small = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int big = argc > 2 ? std::atoi(argv[2]) : 200;
    const int ordered = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int car = argc > 4 ? std::atoi(argv[4]) : 5000;
    testsupport::TempDir root;
    std::printf("fixtures in %s\n", root.path().c_str());
    std::fflush(stdout);
    const std::string logPath = root / "log.txt";
    if (small > 0) {
        const Fixture smallFiles = MakeFixture(root / "small", PlainNames(small), 50 * 1000);
        Compare(std::to_string(small) + " x 50 KB onto an exFAT image, 32 KiB clusters", smallFiles,
                (static_cast<long long>(small) * 65536 * 5) / 4 + (64ll << 20), 32 << 10, logPath);
        fs::remove_all(root / "small");
    }
    if (big > 0) {
        const Fixture bigFiles = MakeFixture(root / "big", PlainNames(big), 5u << 20);
        Compare(std::to_string(big) + " x 5 MiB onto an exFAT image, 128 KiB clusters", bigFiles,
                static_cast<long long>(big) * (6ll << 20) + (64ll << 20), 128 << 10, logPath);
        fs::remove_all(root / "big");
    }
    if (car > 0) {
        // One short MP3, the same bytes under every name: with the car
        // profile's layout but no conversion, the copy is what is measured.
        const std::string song = root / "song.mp3";
        testsupport::MakeAudio(song, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 1.0});
        Fixture songs;
        fs::create_directories(root / "car");
        for (const std::string& name : PlainNames(car)) {
            songs.Files.push_back(root / ("car/" + name));
            fs::copy_file(song, songs.Files.back());
            songs.Total += static_cast<std::int64_t>(fs::file_size(song));
        }
        const TLayout layout = CarProfile().Layout;
        Compare(std::to_string(car) + " MP3s of " + std::to_string(fs::file_size(song) / 1000) +
                    " KB in the car profile's folders of 255 onto an exFAT image, 32 KiB clusters",
                songs, (static_cast<long long>(car) * 65536 * 5) / 4 + (64ll << 20), 32 << 10, logPath,
                Peer{"cp -r + sync", &layout, root / "car-tree", ""});
        fs::remove_all(root / "car");
        fs::remove_all(root / "car-tree");
    }
    if (ordered > 0) OrderCost(ordered, root.path());
    return 0;
}
