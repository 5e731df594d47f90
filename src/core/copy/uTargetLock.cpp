#include "uTargetLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string TTargetLock::LockFolder(const char* runtimeDir) {
    if (runtimeDir != nullptr && platform::HasDrive(runtimeDir) && platform::IsDirectory(runtimeDir))
        return platform::WithTrailingSeparator(runtimeDir);
    return "/tmp/";
}

TTargetLock::TState TTargetLock::Take(const std::string& target) {
    Release();
    Reason.clear();
    struct stat folder {};
    int err = 0;
    if (target.empty())
        err = ENOENT;
    else if (::stat(target.c_str(), &folder) != 0)
        err = errno;
    else if (!S_ISDIR(folder.st_mode))
        err = ENOTDIR;
    if (err != 0) {
        Reason = target + ": " + std::strerror(err);
        return TState::Failed;
    }
    // The user's id is part of the name: in a shared /tmp no one else can
    // take or spoil our lock by making the file first.
    char name[96];
    std::snprintf(name, sizeof name, "trackferry-%lu-%llx-%llx.lock", static_cast<unsigned long>(::geteuid()),
                  static_cast<unsigned long long>(folder.st_dev), static_cast<unsigned long long>(folder.st_ino));
    LockPath = LockFolder(std::getenv("XDG_RUNTIME_DIR")) + name;

    // A holder that lets go removes the file; one that opened it just before
    // may then lock a file that is no longer there. Only the file at the
    // name counts, so that case tries again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link, never truncated, never written: it only
        // carries the lock.
        platform::TFd fd(
            ::open(LockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
        if (fd.get() < 0) {
            Reason = LockPath + ": " + std::strerror(errno);
            return TState::Failed;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            Reason = LockPath + ": " + std::strerror(EPERM);
            return TState::Failed;
        }
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return TState::InUse;
            Reason = LockPath + ": " + std::strerror(errno);
            return TState::Failed;
        }
        struct stat named {};
        if (::lstat(LockPath.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            Fd.reset(fd.release());
            return TState::Held;
        }
    }
    Reason = LockPath + ": " + std::strerror(EAGAIN);
    return TState::Failed;
}

void TTargetLock::Release() {
    if (Fd.get() < 0) return;
    // Removed while still held, so no one takes the old file meanwhile.
    ::unlink(LockPath.c_str());
    Fd.reset();
}
