// A target holding 20,000 recorded files: planning their removal (reading
// and checking the record, one stat per file), next to a `find -newer` walk
// that stats the same files and an in-process stat loop, in the same run.
// Then removing them all, next to `find -newer -delete` and an fsync of the
// folder on a twin folder.
// The folders go below the temporary folder ($TMPDIR: point it at a mounted
// stick to measure one). Prints times and ratios; never fails on time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTarget.h"
#include "core/copy/uTargetRecord.h"

namespace {

constexpr int kFiles = 20000;
constexpr int kRounds = 5;
constexpr int kRemovalRounds = 3;

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Audio-like names, small real files (no sparse files on FAT).
std::vector<std::string> MakeFiles(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string payload(4000, 'x');
    std::vector<std::string> names;
    names.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("Artist " + std::to_string(i % 613) + " - Song number " + std::to_string(i) + ".mp3");
        const std::string path = folder + "/" + names.back();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + path);
        const size_t size = static_cast<size_t>(i % 3989) + 1;
        if (::write(fd, payload.data(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("write");
        ::close(fd);
    }
    return names;
}

}  // namespace

int main() {
    testsupport::TempDir scratch;
    const std::string stick = scratch / "stick";
    const std::string twin = scratch / "twin";
    const std::string reference = scratch / "reference";
    testsupport::WriteFile(reference, "");
    {  // older than every file, so find lists them all
        const timespec old[2] = {{0, 0}, {1, 0}};
        ::utimensat(AT_FDCWD, reference.c_str(), old, 0);
    }
    std::printf("making %d files under %s ...\n", kFiles, stick.c_str());
    const std::vector<std::string> names = MakeFiles(stick);
    MakeFiles(twin);

    // The fixture's own writes go out first, so no timing below pays for them.
    Run("sync");

    TLog log;
    TTargetRecord target(stick, &log);
    bench::Timing write;
    write.Measure([&] { target.Write(names); }, RUSAGE_SELF);
    TTarget where(log);
    where.SetPath(stick);
    const std::int64_t unit = where.Space().Unit;

    const std::string find = "find '" + stick + "' -maxdepth 1 -type f -newer '" + reference + "' > /dev/null";
    Run(find);  // warm the caches for everyone alike

    // Rounds interleave the three, so that whatever else the machine is
    // doing weighs on each alike; the best round of each counts.
    bench::Timing findWalk, statLoop, plan, list;
    TRemovalPlan planned;
    int seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        findWalk.Measure([&] { Run(find); }, RUSAGE_CHILDREN);
        statLoop.Measure(
            [&] {
                seen = 0;
                struct stat st {};
                for (const auto& name : names)
                    if (::fstatat(target.FolderFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode))
                        ++seen;
            },
            RUSAGE_SELF);
        plan.Measure([&] { planned = PlanRemovals(target.FolderFd(), target.Read(), unit); }, RUSAGE_SELF);
    }
    for (int round = 0; round < kRounds; ++round)
        list.Measure(
            [&] {
                TLog dryRun;
                TTargetRecord view(target.FolderFd(), stick, &dryRun);
                ListRemovals(view, planned);
            },
            RUSAGE_SELF);

    // Removal empties the folders, so each round fills them anew and records
    // the stick again; the order alternates and the best round of each
    // counts. The removal ends with an fsync of its folder, so the peer's
    // does too (coreutils sync FILE), and each starts with nothing of the
    // other's left to write out.
    bench::Timing remove, findDelete;
    const std::string findDeleteCommand =
        "find '" + twin + "' -maxdepth 1 -type f -newer '" + reference + "' -delete && sync '" + twin + "'";
    TRemovalResult removed;
    const int plannedCount = planned.RemoveCount;
    const std::int64_t plannedFreed = planned.FreedBytes;
    for (int round = 0; round < kRemovalRounds; ++round) {
        if (round > 0) {
            MakeFiles(stick);
            MakeFiles(twin);
            target.Write(names);
            planned = PlanRemovals(target.FolderFd(), target.Read(), unit);
        }
        const auto peer = [&] {
            Run("sync");
            findDelete.Measure([&] { Run(findDeleteCommand); }, RUSAGE_CHILDREN);
        };
        const auto ours = [&] {
            TLog removalLog;
            TTargetRecord remover(target.FolderFd(), stick, &removalLog);
            Run("sync");
            remove.Measure([&] { removed = CarryOutRemovals(remover, planned); }, RUSAGE_SELF);
        };
        if (round % 2 == 0) {
            peer();
            ours();
        } else {
            ours();
            peer();
        }
    }

    std::printf("allocation unit %lld bytes; plan: %d of %d files to remove, %lld kb freed\n",
                static_cast<long long>(unit), plannedCount, kFiles, static_cast<long long>(plannedFreed / 1024));
    std::printf("best of %d rounds                wall        ratio   |   cpu        ratio\n", kRounds);
    const auto row = [](const char* what, const bench::Timing& t, const bench::Timing& peer, const std::string& extra) {
        std::printf("%-30s %8.1f ms  %6.2fx  | %8.1f ms  %6.2fx   %s\n", what, t.wall * 1000, t.wall / peer.wall,
                    t.cpu * 1000, t.cpu / peer.cpu, extra.c_str());
    };
    row("find -newer (peer)", findWalk, findWalk, "");
    row("fstatat loop (peer)", statLoop, findWalk, std::to_string(seen) + " files");
    row("plan: read record + check", plan, findWalk,
        "(" + std::to_string(plan.wall / statLoop.wall).substr(0, 4) + "x the stat loop)");
    row("dry run: list the plan", list, findWalk, "");
    row("write the record", write, findWalk, "(once: " + std::to_string(kFiles) + " stats, fsync, rename)");
    std::printf("best of %d rounds                wall        ratio   |   cpu        ratio\n", kRemovalRounds);
    row("find -delete + sync (peer)", findDelete, findDelete, "");
    row("remove: carry out the plan", remove, findDelete, std::to_string(removed.Removed) + " removed");
    std::printf("planning %s under a second\n", plan.wall < 1.0 ? "is" : "is NOT");
    return 0;
}
