#pragma once
// Shared by the copy benchmarks: fixtures of random bytes, running a peer
// command, and timing.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace bench
