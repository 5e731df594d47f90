#include "core/copy/uTargetLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/platform/FileSystem.h"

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
    const platform::TFd fd = err == 0 ? platform::OpenFolder(target) : platform::TFd();
    if (err == 0 && fd.get() < 0) err = -fd.get();
    if (err != 0) {
        Reason = target + ": " + std::strerror(err);
        return TState::Failed;
    }
    return Take(fd.get());
}

TTargetLock::TState TTargetLock::Take(int folderFd) {
    Release();
    Reason.clear();
    platform::TFileStat folder;
    if (const int err = platform::StatFd(folderFd, folder)) {
        Reason = std::strerror(err);
        return TState::Failed;
    }
    // A descriptor of our own, sharing the folder's open file and so its lock.
    platform::TFd fd = platform::DuplicateFd(folderFd);
    if (fd.get() < 0) {
        Reason = std::strerror(-fd.get());
        return TState::Failed;
    }
    const int locked = platform::LockNoWait(fd.get());
    if (locked == EWOULDBLOCK) return TState::InUse;
    if (locked == 0) {
        Fd = std::move(fd);
        OnFolder = true;
        return TState::Held;
    }
    return TakeFile(folder.Id);
}

TTargetLock::TState TTargetLock::TakeFile(const platform::TFileId& folder) {
    Release();
    Reason.clear();
    // The user's id is part of the name: in a shared /tmp no one else can
    // take or spoil our lock by making the file first.
    char name[96];
    std::snprintf(name, sizeof name, "trackferry-%lu-%llx-%llx.lock", static_cast<unsigned long>(platform::UserId()),
                  static_cast<unsigned long long>(folder.Device), static_cast<unsigned long long>(folder.Inode));
    LockPath = std::string(kLockFolder) + name;

    // A holder that lets go removes the file; one that opened it just before
    // may then lock a file that is no longer there. Only the file at the
    // name counts, so that case tries again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link, never truncated, never written: it only
        // carries the lock.
        platform::TFd fd(platform::OpenLockFile(LockPath));
        if (fd.get() < 0) {
            Reason = LockPath + ": " + std::strerror(-fd.get());
            break;
        }
        platform::TFileStat st;
        if (platform::StatFd(fd.get(), st) != 0 || !st.Regular || st.Owner != platform::UserId()) {
            Reason = LockPath + ": " + std::strerror(EPERM);
            break;
        }
        if (const int locked = platform::LockNoWait(fd.get())) {
            LockPath.clear();
            if (locked == EWOULDBLOCK) return TState::InUse;
            Reason = std::string(kLockFolder) + name + ": " + std::strerror(locked);
            return TState::Failed;
        }
        platform::TFileStat named;
        if (platform::StatAt(platform::kCurrentFolder, LockPath, named) == 0 && named.Id == st.Id) {
            Fd = std::move(fd);
            return TState::Held;
        }
        Reason = LockPath + ": " + std::strerror(EAGAIN);
    }
    LockPath.clear();
    return TState::Failed;
}

void TTargetLock::Release() {
    if (Fd.get() < 0) return;
    if (OnFolder) {
        // The folder's other descriptors share the lock: let go of it now.
        platform::Unlock(Fd.get());
    } else {
        // Removed while still held, so no one takes the old file meanwhile.
        platform::UnlinkAt(platform::kCurrentFolder, LockPath);
    }
    Fd.reset();
    OnFolder = false;
    LockPath.clear();
}
