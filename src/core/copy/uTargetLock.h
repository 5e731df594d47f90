#pragma once
// One unattended run per target folder. The lock is a file outside the
// target (the stick gets nothing), named from the folder's device and inode,
// held with flock: it goes with the process, so a crashed run never keeps it.
// The holder removes the file when it lets go; a crashed run's file stays and
// is simply taken again.
#include <string>

#include "core/platform/Platform.h"

class TTargetLock {
public:
    enum class TState { Held, InUse, Failed };

    TTargetLock() = default;
    ~TTargetLock() { Release(); }
    TTargetLock(const TTargetLock&) = delete;
    TTargetLock& operator=(const TTargetLock&) = delete;

    // Takes the lock of the folder `target` names, without waiting. Failed
    // says why in `Reason` (no such folder, no lock file could be made).
    TState Take(const std::string& target);
    bool IsHeld() const { return Fd.get() >= 0; }
    const std::string& GetReason() const { return Reason; }
    const std::string& GetLockPath() const { return LockPath; }
    void Release();

    // Where lock files live: $XDG_RUNTIME_DIR when it names a folder,
    // otherwise /tmp (`runtimeDir` nullptr = unset).
    static std::string LockFolder(const char* runtimeDir);

private:
    platform::TFd Fd;
    std::string Reason;
    std::string LockPath;
};
