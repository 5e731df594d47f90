#pragma once
// Shared by the copy benchmarks: fixtures of random bytes, running a peer
// command, and timing.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/copy/uCopyEngine.h"
#include "core/log/uLog.h"
#include "core/platform/FileSystem.h"

extern char** environ;

namespace bench {

inline void WriteFixture(const std::string& path, size_t size, unsigned seed) {
    std::vector<char> data(size);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, size, f) != size || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Runs a command found on the PATH; its exit status, or -1.
inline int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double Seconds(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time, and the processor time spent (by this process, or by the
// children it waited for): on a busy machine the second is the steadier.
struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
    void Measure(const std::function<void()>& work, int who) {
        const double cpu0 = CpuSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        work();
        wall = std::min(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = std::min(cpu, CpuSeconds(who) - cpu0);
    }
};

// The middle of the figures (the mean of the two middle ones for an even count).
inline double Median(std::vector<double> figures) {
    if (figures.empty()) return 0;
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    return n % 2 == 1 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

inline std::string Range(const std::vector<double>& figures) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(figures.begin(), figures.end()),
                  *std::max_element(figures.begin(), figures.end()));
    return text;
}

// The copy as an unattended run makes it: unattended, its log kept in a
// live file and echoed to standard output (here /dev/null), a batch's lines
// in one write.
inline TCopyResult CopyAsTheRunDoes(const std::vector<std::string>& files, const std::string& target,
                                    std::int64_t total, const std::string& logPath,
                                    const std::function<void(TCopyStep)>& hook = {}, bool recordAndLock = false,
                                    const TLayout* layout = nullptr) {
    TLog log;
    const platform::TFd out(platform::OpenForWriting("/dev/null", true));
    std::string held;
    log.SetSink([&held](const std::string& line) { held += line + '\n'; });
    log.SetSinkFlush([&held, fd = out.get()] {
        platform::WriteAll(fd, held.data(), held.size());
        held.clear();
    });
    log.StartFile(logPath);
    ICopyObserver quiet;
    TCopyEngine engine(TReport(log, true), quiet);
    if (hook) engine.Options().StepHook = hook;
    // As a fill run with its record, holding the target's lock.
    if (recordAndLock) {
        engine.Options().WriteRecord = true;
        engine.Options().TargetLocked = true;
    }
    if (layout != nullptr) engine.Options().Layout = *layout;
    return engine.Run(files, target, total);
}

// System calls counted by strace -f -c: the total, and each call by name,
// most frequent first.
struct CallCount {
    long Total = 0;
    std::vector<std::pair<std::string, long>> Calls;
};

// Runs the command under strace -f -c; Total stays 0 when strace cannot run.
inline CallCount CountCalls(const std::vector<std::string>& command, const std::string& summaryPath) {
    std::vector<std::string> args{"strace", "-f", "-c", "-o", summaryPath, "--"};
    args.insert(args.end(), command.begin(), command.end());
    CallCount count;
    if (Spawn(args) != 0) return count;
    std::ifstream in(summaryPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const long calls = std::atol(words[3].c_str());
        if (words.back() == "total")
            count.Total = calls;
        else
            count.Calls.emplace_back(words.back(), calls);
    }
    std::sort(count.Calls.begin(), count.Calls.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return count;
}

struct TPeak {
    long Mb = -1;  // -1: the child failed
    double Seconds = 0;
};

inline void PinToTwoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// Runs `work` in a child (pinned when asked): its peak resident size and
// wall time. The parent's own memory is not counted.
inline TPeak PeakOf(const std::function<void()>& work, bool twoCores) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        if (twoCores) PinToTwoCores();
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  %s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    const bool ok = ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    TPeak peak;
    peak.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok) peak.Mb = usage.ru_maxrss / 1024;
    return peak;
}

}  // namespace bench
