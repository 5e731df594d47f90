#pragma once
// One run per target folder, whoever starts it and whatever its environment:
// the lock is held on the target folder itself (flock on the open folder,
// which local file systems and FUSE mounts keep), so the stick gets nothing
// written. Where the folder's file system keeps no such locks (a network
// share), a file in /tmp named by the user and the folder's device and inode
// carries it instead; the holder removes that file when it lets go, and a
// crashed run's file stays and is simply taken again. Either way the lock
// goes with the process, so a crashed run never keeps it.
#include <string>

#include "core/platform/Platform.h"

class TTargetLock {
public:
    enum class TState { Held, InUse, Failed };

    // Where lock files live when the folder itself cannot carry the lock:
    // the same for every run, whatever its environment says.
    static constexpr const char* kLockFolder = "/tmp/";

    TTargetLock() = default;
    ~TTargetLock() { Release(); }
    TTargetLock(const TTargetLock&) = delete;
    TTargetLock& operator=(const TTargetLock&) = delete;

    // Takes the lock of the open folder `folderFd`, without waiting.
    TState Take(int folderFd);
    // The same for the folder `target` names. Failed says why in `Reason`
    // (no such folder, no lock could be had).
    TState Take(const std::string& target);
    // The lock file alone, for a folder whose file system keeps no locks.
    TState TakeFile(const platform::TFileId& folder);
    bool IsHeld() const { return Fd.get() >= 0; }
    const std::string& GetReason() const { return Reason; }
    // The lock file; empty while the folder itself carries the lock.
    const std::string& GetLockPath() const { return LockPath; }
    void Release();

private:
    platform::TFd Fd;
    bool OnFolder = false;
    std::string Reason;
    std::string LockPath;
};
