// Copies two shapes of audio files onto ext4 with the copy engine as an
// unattended run uses it, with `cp` + `sync -f` (the files named, as the
// engine gets them), with `cp -r` + `sync -f` (the folder, as the program
// gets it) and with the whole program where it is built (`trackferry SRC
// TGT`, load included), in the same run: five rounds, the order alternating,
// the target emptied and synced before each copy; prints the medians and the
// ratios. Then counts the system calls per small file with strace -f -c.
// The fixtures go below $TF_BENCH_DIR (default: the temp folder), the copies
// beside them. Where that is not ext4, and the bench runs as root, an ext4
// image is made, mounted on a loop device for the run and removed after.
// Usage: bench_copy [big-files [small-files]]   (defaults 200 x 5 MiB, 20000 x 50 KB)
//        bench_copy --copy LIST TARGET           (one copy of the files LIST names, for strace)
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

struct Shape {
    std::string Name;
    std::string Folder;
    std::vector<std::string> Files;
    std::int64_t Total = 0;
};

Shape MakeShape(const std::string& name, const std::string& folder, int count, size_t size) {
    Shape shape{name, folder, {}, 0};
    for (int i = 0; i < count; ++i) {
        const std::string dir = folder + "/album" + std::to_string(i % 20);
        fs::create_directories(dir);
        shape.Files.push_back(dir + "/track" + std::to_string(i) + ".mp3");
        bench::WriteFixture(shape.Files.back(), size, static_cast<unsigned>(i));
        shape.Total += static_cast<std::int64_t>(size);
    }
    return shape;
}

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    bench::Spawn({"sync"});
}

// Each copy's processor time (user and system, every thread or child of
// it) goes into the vector given.
double Engine(const Shape& shape, const std::string& target, const std::string& logPath, std::vector<double>& cpu) {
    Fresh(target);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    const TCopyResult r = bench::CopyAsTheRunDoes(shape.Files, target, shape.Total, logPath);
    cpu.push_back(bench::CpuSeconds(RUSAGE_SELF) - cpu0);
    const double s = bench::Seconds(start);
    if (r.Copied != static_cast<int>(shape.Files.size())) throw std::runtime_error("the engine did not copy every file");
    return s;
}

// cp takes the sources in slices, so no argument list grows too long.
double CpSync(const Shape& shape, const std::string& target, std::vector<double>& cpu) {
    Fresh(target);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = bench::CpuSeconds(RUSAGE_CHILDREN);
    for (size_t at = 0; at < shape.Files.size(); at += 2000) {
        std::vector<std::string> args{"cp", "--"};
        args.insert(args.end(), shape.Files.begin() + static_cast<long>(at),
                    shape.Files.begin() + static_cast<long>(std::min(at + 2000, shape.Files.size())));
        args.push_back(target + "/");
        if (bench::Spawn(args) != 0) throw std::runtime_error("cp failed");
    }
    if (bench::Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    cpu.push_back(bench::CpuSeconds(RUSAGE_CHILDREN) - cpu0);
    return bench::Seconds(start);
}

// The whole folder, its subfolders made as cp -r makes them.
double CpRecursiveSync(const Shape& shape, const std::string& target, std::vector<double>& cpu) {
    Fresh(target);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = bench::CpuSeconds(RUSAGE_CHILDREN);
    if (bench::Spawn({"cp", "-r", "--", shape.Folder + "/.", target + "/"}) != 0) throw std::runtime_error("cp -r failed");
    if (bench::Spawn({"sync", "-f", target}) != 0) throw std::runtime_error("sync failed");
    cpu.push_back(bench::CpuSeconds(RUSAGE_CHILDREN) - cpu0);
    return bench::Seconds(start);
}

constexpr long kExt4Magic = 0xEF53;

bool IsExt4(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kExt4Magic;
}

// An ext4 image on a loop device, for as long as the bench runs.
struct Ext4Image {
    std::string Image, Mount;
    bool Ok = false;
    Ext4Image(const std::string& dir, long long bytes) : Image(dir + "/ext4.img"), Mount(dir + "/ext4") {
        if (::geteuid() != 0) return;
        fs::create_directories(Mount);
        Ok = bench::Spawn({"truncate", "-s", std::to_string(bytes), Image}) == 0 &&
             bench::Spawn({"mkfs.ext4", "-q", "-F", Image}) == 0 &&
             bench::Spawn({"mount", "-o", "loop", Image, Mount}) == 0;
    }
    ~Ext4Image() {
        if (Ok) bench::Spawn({"umount", Mount});
        std::error_code ignored;
        fs::remove(Image, ignored);
        fs::remove(Mount, ignored);
    }
};

#ifdef TF_BENCH_PROGRAM
// The program as a script starts it: a portable copy in a folder of its
// own, no display; it loads the folder, checks what fits and copies.
double Program(const std::string& exe, const Shape& shape, const std::string& target) {
    Fresh(target);
    const auto start = std::chrono::steady_clock::now();
    const int status = bench::Spawn({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "sh",
                                     "-c", "exec \"$0\" \"$1\" \"$2\" >/dev/null 2>&1", exe, shape.Folder, target});
    const double s = bench::Seconds(start);
    if (status != 0) throw std::runtime_error("the program ended with " + std::to_string(status));
    return s;
}
#endif

void PrintCalls(const char* what, const bench::CallCount& count, double files) {
    if (count.Total == 0) {
        std::printf("%s: strace could not run\n", what);
        return;
    }
    std::printf("%s: %.1f system calls per file (%ld in all)\n", what, static_cast<double>(count.Total) / files,
                count.Total);
    for (size_t i = 0; i < count.Calls.size() && i < 10; ++i)
        std::printf("    %-18s %6.2f per file\n", count.Calls[i].first.c_str(),
                    static_cast<double>(count.Calls[i].second) / files);
}

int CopyList(const std::string& list, const std::string& target) {
    std::ifstream in(list);
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);) files.push_back(line);
    const TCopyResult r = bench::CopyAsTheRunDoes(files, target, 0, target + ".log");
    return r.Copied == static_cast<int>(files.size()) ? 0 : 1;
}

// The figures; a failure on the way still unmounts and removes the image.
int Bench(int big, int small) {
    const char* base = std::getenv("TF_BENCH_DIR");
    std::string where = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    std::string imageDir = where + "/trackferry-bench-image-XXXXXX";
    std::unique_ptr<Ext4Image> image;
    if (!IsExt4(where)) {
        if (::mkdtemp(imageDir.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        // The fixtures, a copy and room to spare.
        const long long bytes = (static_cast<long long>(big) * (5 << 20) + static_cast<long long>(small) * 60000) * 3 +
                                (256ll << 20);
        image = std::make_unique<Ext4Image>(imageDir, bytes);
        if (image->Ok) {
            where = image->Mount;
            std::printf("%s is not ext4: the bench runs on an ext4 image mounted at %s\n",
                        (base != nullptr ? base : fs::temp_directory_path().c_str()), where.c_str());
        } else {
            std::printf("warning: %s is not ext4 and no ext4 image could be mounted (needs root): the figures are "
                        "for its own file system\n", where.c_str());
        }
    }
    std::string root = where + "/trackferry-bench-copy-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("file system of the target: %s\n", IsExt4(root) ? "ext4" : "not ext4");
    std::printf("making the fixtures in %s ...\n", root.c_str());
    std::fflush(stdout);
    const std::vector<Shape> shapes = {
        MakeShape(std::to_string(big) + " x 5 MiB", root + "/big", big, 5u << 20),
        MakeShape(std::to_string(small) + " x 50 KB", root + "/small", small, 50u * 1000),
    };
    const std::string out = root + "/out";
    const std::string logPath = root + "/log.txt";
    std::string exe;
#ifdef TF_BENCH_PROGRAM
    exe = root + "/program/trackferry";
    fs::create_directories(root + "/program");
    fs::copy_file(testsupport::BuiltProgram("trackferry"), exe);
#endif

    for (const Shape& shape : shapes) {
        if (shape.Files.empty()) continue;
        std::vector<double> engine, cp, cpRecursive, program;
        std::vector<double> engineCpu, cpCpu, cpRecursiveCpu;
        for (int round = 0; round < kRounds; ++round) {
            // Alternating: whoever went first last round goes last now.
            const auto runEngine = [&] { engine.push_back(Engine(shape, out, logPath, engineCpu)); };
            const auto runCp = [&] { cp.push_back(CpSync(shape, out, cpCpu)); };
            const auto runCpRecursive = [&] { cpRecursive.push_back(CpRecursiveSync(shape, out, cpRecursiveCpu)); };
            const auto runProgram = [&] {
#ifdef TF_BENCH_PROGRAM
                program.push_back(Program(exe, shape, out));
#endif
            };
            if (round % 2 == 0) {
                runEngine(), runCp(), runProgram(), runCpRecursive();
            } else {
                runCpRecursive(), runProgram(), runCp(), runEngine();
            }
        }
        const double mb = static_cast<double>(shape.Total) / 1e6;
        std::printf("%s onto %s (%.0f MB), median of %d rounds (range):\n", shape.Name.c_str(), out.c_str(), mb,
                    kRounds);
        std::printf("  engine, as the unattended run copies: %6.2f s (%s)  %7.1f MB/s\n", bench::Median(engine),
                    bench::Range(engine).c_str(), mb / bench::Median(engine));
        std::printf("  cp + sync -f:                         %6.2f s (%s)  %7.1f MB/s\n", bench::Median(cp),
                    bench::Range(cp).c_str(), mb / bench::Median(cp));
        std::printf("  cp -r SRC/. TGT + sync -f:            %6.2f s (%s)  %7.1f MB/s\n", bench::Median(cpRecursive),
                    bench::Range(cpRecursive).c_str(), mb / bench::Median(cpRecursive));
        if (!program.empty())
            std::printf("  trackferry SRC TGT, load included:    %6.2f s (%s)\n", bench::Median(program),
                        bench::Range(program).c_str());
        std::printf("  ratio engine / (cp + sync):  %.2f\n", bench::Median(engine) / bench::Median(cp));
        // The lock fights of threads show as processor time at the same wall time.
        const double files = static_cast<double>(shape.Files.size());
        std::printf("  CPU per file: engine %.1f us, cp %.1f us, cp -r %.1f us; ratio engine / cp %.2f\n",
                    bench::Median(engineCpu) / files * 1e6, bench::Median(cpCpu) / files * 1e6,
                    bench::Median(cpRecursiveCpu) / files * 1e6, bench::Median(engineCpu) / bench::Median(cpCpu));
        if (!program.empty()) {
            std::printf("  ratio program / (cp + sync): %.2f\n", bench::Median(program) / bench::Median(cp));
            std::printf("  ratio program / (cp -r + sync): %.2f\n",
                        bench::Median(program) / bench::Median(cpRecursive));
        }
        std::fflush(stdout);
    }

    // System calls per small file: the copy alone, and the whole program.
    const Shape& smallFiles = shapes[1];
    if (!smallFiles.Files.empty()) {
        const std::string list = root + "/small.list";
        {
            std::ofstream listFile(list);
            for (const auto& file : smallFiles.Files) listFile << file << '\n';
        }
        const double files = static_cast<double>(smallFiles.Files.size());
        Fresh(out);
        const std::string self = fs::read_symlink("/proc/self/exe");
        PrintCalls("engine, as the unattended run copies",
                   bench::CountCalls({self, "--copy", list, out}, root + "/strace-engine.txt"), files);
#ifdef TF_BENCH_PROGRAM
        Fresh(out);
        PrintCalls("trackferry SRC TGT, load and check included",
                   bench::CountCalls({"sh", "-c",
                                      "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" \"$1\" "
                                      "\"$2\" >/dev/null 2>&1",
                                      exe, smallFiles.Folder, out},
                                     root + "/strace-program.txt"),
                   files);
#endif
    }
    fs::remove_all(root);
    image.reset();
    if (imageDir.find("XXXXXX") == std::string::npos) fs::remove(imageDir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--copy") return CopyList(argv[2], argv[3]);
    try {
        return Bench(argc > 1 ? std::atoi(argv[1]) : 200, argc > 2 ? std::atoi(argv[2]) : 20000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_copy: %s\n", e.what());
        return 1;
    }
}
