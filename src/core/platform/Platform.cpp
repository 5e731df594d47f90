/*
 * Works out the program's folders and its identity as a process. The Choose functions decide from
 * their arguments alone; DataDir, SettingsPath and the XDG calls feed them the executable's
 * folder, the environment and file tests. An override is looked at on each DataDir call and wins,
 * while the folder chosen without one is settled once and kept. Process id and random generator
 * are state shared by the whole process.
 */
#include "core/platform/Platform.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/platform/FileSystem.h"

namespace platform {

namespace {
std::string& DataDirOverride() {
    static std::string dir;
    return dir;
}
}  // namespace

std::string CurrentDir() {
    std::vector<char> buf(4096);
    // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...); other errors,
    // such as a removed current folder, throw.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

void SetCurrentDir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot change directory to " + dir);
}

std::string ExeDir() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return WithTrailingSeparator(CurrentDir());
        // readlink adds no NUL and cuts a long target silently. A count equal to the buffer size
        // may therefore be a cut path; only a smaller one is known to be whole.
        if (static_cast<size_t>(n) < buf.size()) {
            const std::string exe(buf.data(), static_cast<size_t>(n));
            return WithTrailingSeparator(FolderPart(exe));
        }
        buf.resize(buf.size() * 2);
    }
}

#ifndef TF_INSTALL_BINDIR
#define TF_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {
// The configured install folder, and the system's own program folders for a
// package built with another prefix.
bool IsInstallDir(const std::string& exeDir, const std::string& installBinDir) {
    // Compares text exactly, so `exeDir` must end in its separator; only `installBinDir` gets one
    // added here.
    return WithTrailingSeparator(installBinDir) == exeDir || exeDir == "/usr/bin/" || exeDir == "/usr/local/bin/" ||
           exeDir == "/bin/";
}
}  // namespace

std::string ChooseDataDir(const std::string& exeDir, bool exeDirWritable, const std::string& installBinDir,
                          const char* xdgConfigHome, const char* home) {
    // Being writable is not enough: root can write to /usr/bin/ too, and an installed program must
    // not keep its data there.
    if (exeDirWritable && !IsInstallDir(exeDir, installBinDir)) return exeDir;
    std::string base;
    if (xdgConfigHome != nullptr && HasDrive(xdgConfigHome))
        base = xdgConfigHome;
    else if (home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        return exeDir;  // nowhere better to go
    return WithTrailingSeparator(base) + "Trackferry/";
}

std::string DataDir() {
    if (!DataDirOverride().empty()) return WithTrailingSeparator(DataDirOverride());
    // Runs on the first call without an override; later changes to HOME or XDG_CONFIG_HOME have no
    // effect on the result.
    static const std::string dir = [] {
        const std::string exe = ExeDir();
        std::string chosen = ChooseDataDir(exe, ::access(exe.c_str(), W_OK) == 0, TF_INSTALL_BINDIR,
                                           std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
        if (chosen != exe) {
            // Taking the error code keeps a failed creation from throwing; the path is returned
            // all the same.
            std::error_code ec;
            std::filesystem::create_directories(chosen, ec);
        }
        return chosen;
    }();
    return dir;
}

void SetDataDirOverride(const std::string& dir) { DataDirOverride() = dir; }

std::string ChooseSettingsDir(const std::string& exeDir, bool fileBesideExe, const std::string& installBinDir,
                              const std::string& dataDir) {
    return fileBesideExe && !IsInstallDir(exeDir, installBinDir) ? exeDir : dataDir;
}

std::string SettingsPath(const std::string& fileName) {
    // With an override set, a file beside the executable is not considered.
    if (!DataDirOverride().empty()) return DataDir() + fileName;
    const std::string exe = ExeDir();
    return ChooseSettingsDir(exe, IsRegularFile(exe + fileName), TF_INSTALL_BINDIR, DataDir()) + fileName;
}

std::size_t LongestPath() { return PATH_MAX - 1; }

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors in the affinity mask, so a process pinned to 2 of 8 gets 2. The online
    // count below serves when the mask cannot be had.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::string ChooseXdgHome(const char* xdgValue, const char* home, std::string_view fallback) {
    if (xdgValue != nullptr && HasDrive(xdgValue)) {
        std::string dir = xdgValue;
        while (dir.size() > 1 && dir.back() == kSeparator) dir.pop_back();
        return dir;
    }
    if (home != nullptr && *home != '\0') {
        // A home of "/" is trimmed to nothing, so "/.cache" follows without a doubled separator.
        std::string dir = home;
        while (!dir.empty() && dir.back() == kSeparator) dir.pop_back();
        return dir + std::string(fallback);
    }
    return {};
}

std::string UserConfigHome() { return ChooseXdgHome(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), "/.config"); }

std::string UserCacheHome() { return ChooseXdgHome(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), "/.cache"); }

std::string UserCacheDir() {
    const std::string home = UserCacheHome();
    // An unknown home must stay empty, or the result would be "/trackferry/" at the root.
    return home.empty() ? home : home + "/trackferry/";
}

namespace {
// Asked for every file a copy names; a child process forgets its parent's.
std::atomic<long> cachedPid{0};
void ForgetPid() { cachedPid = 0; }
}  // namespace

long ProcessId() {
    long pid = cachedPid;
    if (pid == 0) {
        // Registered once, and before the id is stored, so that a child forked later starts with 0
        // and asks for its own. Threads racing here store the same value.
        [[maybe_unused]] static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
        pid = static_cast<long>(::getpid());
        cachedPid = pid;
    }
    return pid;
}

std::uint32_t UserId() { return static_cast<std::uint32_t>(::geteuid()); }

// Zero and negative ids address process groups in kill, so they are turned away first.
bool ProcessExists(long pid) {
    // Signal 0 only asks; EPERM: it runs, but is someone else's.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Until seeded it yields the same sequence in every run. Callers share the one object without a
// lock.
std::mt19937& Rng() {
    static std::mt19937 generator;
    return generator;
}

void SeedRng(std::uint32_t seed) { Rng().seed(seed); }

void SeedRngFromClock() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    // Keeps the low 32 bits, the part of the tick count that changes fastest.
    SeedRng(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu));
}

}  // namespace platform
