#pragma once
// Small helpers shared by the tests: a temporary folder removed on exit, a
// guard that restores the current directory, and file helpers.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// A program of the build, which puts it beside the test's own executable.
// Found when the test runs, so no build folder's path is compiled in and
// another checkout's build reuses the compiled test.
inline std::string BuiltProgram(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A folder in memory (tmpfs) where the machine has one to write in, else
// the temporary folder: for fixtures of many folders, where a disk's journal
// costs seconds and tests nothing.
inline std::filesystem::path MemoryFolder() {
    const char* shm = "/dev/shm";
    std::error_code ec;
    if (std::filesystem::is_directory(shm, ec) && ::access(shm, W_OK | X_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
        std::string tmpl = (under / "trackferry-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        Path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Restore permissions a test may have taken away, then remove.
        for (auto it = std::filesystem::recursive_directory_iterator(Path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return Path; }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }

private:
    std::string Path;
};

class CwdGuard {
public:
    CwdGuard() : Saved(std::filesystem::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        std::filesystem::current_path(Saved, ec);
    }

private:
    std::filesystem::path Saved;
};

// The id of a process that has ended: no live process has it.
inline pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Sets an environment variable (nullptr: unsets it) for the guard's life.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : Name(name) {
        if (const char* old = std::getenv(name)) {
            Old = old;
            HadOld = true;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvGuard() { HadOld ? ::setenv(Name, Old.c_str(), 1) : ::unsetenv(Name); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* Name;
    std::string Old;
    bool HadOld = false;
};

// A user of the test's own: the run's settings and caches go below `home`,
// never into the real user's folders.
struct TOwnHome {
    TempDir home;
    EnvGuard cacheHome{"XDG_CACHE_HOME", (home / "cache").c_str()};
    EnvGuard configHome{"XDG_CONFIG_HOME", (home / "config").c_str()};
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
