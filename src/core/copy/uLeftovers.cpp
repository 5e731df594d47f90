#include "uLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Platform.h"

namespace {
constexpr std::string_view kPrefix = ".trackferry-";
constexpr std::string_view kSuffix = ".part";

// Takes a run of decimal digits, not empty, at most `maxDigits` long, off
// the front of `text`.
bool TakeDigits(std::string_view& text, std::string_view& digits, size_t maxDigits) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    digits = text.substr(0, n);
    text.remove_prefix(n);
    return n > 0 && n <= maxDigits;
}

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool IsRunning(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }
}  // namespace

bool IsLeftoverName(std::string_view name, long* pid) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    std::string_view owner;
    std::string_view counter;
    // A process id fits in 10 digits, the 64-bit counter in 20.
    if (!TakeDigits(name, owner, 10) || name.empty() || name.front() != '-') return false;
    name.remove_prefix(1);
    if (!TakeDigits(name, counter, 20) || name != kSuffix) return false;
    if (pid != nullptr) {
        *pid = 0;
        for (const char c : owner) *pid = *pid * 10 + (c - '0');
    }
    return true;
}

int RemoveLeftovers(const std::string& folder) {
    platform::TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) return 0;
    const int fd = folderFd.get();
    const std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
    if (!dir) return 0;
    folderFd.release();  // the stream owns it now
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        long pid = 0;
        if (!IsLeftoverName(entry->d_name, &pid) || IsRunning(pid)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}
