#include "core/copy/uTargetLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/platform/FileSystem.h"

std::string TTargetLock::LockFolder(const char* runtimeDir) {
    if (runtimeDir != nullptr && platform::HasDrive(runtimeDir) && platform::IsDirectory(runtimeDir))
        return platform::WithTrailingSeparator(runtimeDir);
    return "/tmp/";
}

TTargetLock::TState TTargetLock::Take(const std::string& target) {
    Release();
    Reason.clear();
    platform::TFileStat folder;
    int err = 0;
    if (target.empty())
        err = ENOENT;
    else if (const int statErr = platform::StatPath(target, folder))
        err = statErr;
    else if (!folder.Directory)
        err = ENOTDIR;
    if (err != 0) {
        Reason = target + ": " + std::strerror(err);
        return TState::Failed;
    }
    // The user's id is part of the name: in a shared /tmp no one else can
    // take or spoil our lock by making the file first.
    char name[96];
    std::snprintf(name, sizeof name, "trackferry-%lu-%llx-%llx.lock", static_cast<unsigned long>(platform::UserId()),
                  static_cast<unsigned long long>(folder.Id.Device), static_cast<unsigned long long>(folder.Id.Inode));
    LockPath = LockFolder(std::getenv("XDG_RUNTIME_DIR")) + name;

    // A holder that lets go removes the file; one that opened it just before
    // may then lock a file that is no longer there. Only the file at the
    // name counts, so that case tries again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link, never truncated, never written: it only
        // carries the lock.
        platform::TFd fd(platform::OpenLockFile(LockPath));
        if (fd.get() < 0) {
            Reason = LockPath + ": " + std::strerror(-fd.get());
            return TState::Failed;
        }
        platform::TFileStat st;
        if (platform::StatFd(fd.get(), st) != 0 || !st.Regular || st.Owner != platform::UserId()) {
            Reason = LockPath + ": " + std::strerror(EPERM);
            return TState::Failed;
        }
        if (const int locked = platform::LockNoWait(fd.get())) {
            if (locked == EWOULDBLOCK) return TState::InUse;
            Reason = LockPath + ": " + std::strerror(locked);
            return TState::Failed;
        }
        platform::TFileStat named;
        if (platform::StatAt(platform::kCurrentFolder, LockPath, named) == 0 && named.Id == st.Id) {
            Fd = std::move(fd);
            return TState::Held;
        }
    }
    Reason = LockPath + ": " + std::strerror(EAGAIN);
    return TState::Failed;
}

void TTargetLock::Release() {
    if (Fd.get() < 0) return;
    // Removed while still held, so no one takes the old file meanwhile.
    platform::UnlinkAt(platform::kCurrentFolder, LockPath);
    Fd.reset();
}
