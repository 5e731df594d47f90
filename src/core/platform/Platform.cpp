#include "core/platform/Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

bool HasDrive(std::string_view path) { return !path.empty() && path.front() == kSeparator; }

std::string FileNamePart(std::string_view path) {
    const auto pos = path.rfind(kSeparator);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string FolderPart(std::string_view path) {
    const auto pos = path.rfind(kSeparator);
    if (pos == std::string_view::npos) return {};
    if (pos == 0) return "/";
    return std::string(path.substr(0, pos));
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string LowerExtension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    if (path.find(kSeparator, dot) != std::string_view::npos) return {};
    return AsciiLower(path.substr(dot));
}

std::string WithTrailingSeparator(const std::string& path) {
    if (!path.empty() && path.back() == kSeparator) return path;
    return path + kSeparator;
}

std::string ResolveAgainst(const std::string& base, const std::string& path) {
    if (HasDrive(path)) return path;
    return WithTrailingSeparator(base) + path;
}

std::string CurrentDir() {
    std::vector<char> buf(4096);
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
    return WithTrailingSeparator(installBinDir) == exeDir || exeDir == "/usr/bin/" || exeDir == "/usr/local/bin/" ||
           exeDir == "/bin/";
}
}  // namespace

std::string ChooseDataDir(const std::string& exeDir, bool exeDirWritable, const std::string& installBinDir,
                          const char* xdgConfigHome, const char* home) {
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
    static const std::string dir = [] {
        const std::string exe = ExeDir();
        std::string chosen = ChooseDataDir(exe, ::access(exe.c_str(), W_OK) == 0, TF_INSTALL_BINDIR,
                                           std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
        if (chosen != exe) {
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
    if (!DataDirOverride().empty()) return DataDir() + fileName;
    const std::string exe = ExeDir();
    return ChooseSettingsDir(exe, IsRegularFile(exe + fileName), TF_INSTALL_BINDIR, DataDir()) + fileName;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t FreeSpace(const std::string& folder) {
    TVolumeSpace volume;
    return VolumeSpace(folder, volume) == 0 ? volume.Free : -1;
}

std::string LongTimeText() {
    // The locale's own time format; setlocale(LC_ALL, "") is made once at start
    // by the program body.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, "%X", &local);
    return std::string(buf, n);
}

std::string GroupThousands(std::int64_t value) {
    const bool negative = value < 0;
    // Work on the unsigned magnitude so INT64_MIN is safe.
    std::uint64_t magnitude = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (size_t i = lead; i < digits.size(); i += 3) {
        out.push_back('.');
        out.append(digits, i, 3);
    }
    return negative ? "-" + out : out;
}

std::string SizeKb(std::int64_t bytes) { return GroupThousands(bytes / 1024); }

namespace {
// Asked for every file a copy names; a child process forgets its parent's.
std::atomic<long> cachedPid{0};
void ForgetPid() { cachedPid = 0; }
}  // namespace

long ProcessId() {
    long pid = cachedPid;
    if (pid == 0) {
        [[maybe_unused]] static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
        pid = static_cast<long>(::getpid());
        cachedPid = pid;
    }
    return pid;
}

std::uint32_t UserId() { return static_cast<std::uint32_t>(::geteuid()); }

bool ProcessExists(long pid) {
    // Signal 0 only asks; EPERM: it runs, but is someone else's.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::mt19937& Rng() {
    static std::mt19937 generator;
    return generator;
}

void SeedRng(std::uint32_t seed) { Rng().seed(seed); }

void SeedRngFromClock() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    SeedRng(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu));
}

}  // namespace platform

namespace platform {
void TFd::reset(int fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = fd;
}

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadWhole(const std::string& path, std::string& bytes) {
    bytes.clear();
    const TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    char block[65536];
    for (;;) {
        const std::int64_t n = ReadSome(fd.get(), block, sizeof block);
        if (n <= 0) return static_cast<int>(-n);
        bytes.append(block, static_cast<size_t>(n));
    }
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}
}  // namespace platform
