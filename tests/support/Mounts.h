#pragma once
// Mounts a test makes for itself, undone when it ends. Root makes them
// outright; any other user gets them in a user and mount namespace of the
// test process's own, where the kernel allows one (as `unshare -Urm` does).
// A test checks Ok and skips with Error, which says why it could not.

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

namespace mounts {

// Sets the effective capabilities to CAP_SYS_ADMIN or to none; the permitted
// ones stay. The namespace's capabilities would otherwise let the test
// read its own files whatever their modes say.
inline bool EffectiveAdmin(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t admin = on ? (1u << CAP_SYS_ADMIN) : 0u;
    data[0].effective = admin & data[0].permitted;
    data[1].effective = 0;
    return ::syscall(SYS_capset, &header, data) == 0;
}

inline bool WriteText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Whether this process is in a namespace of its own, entered once: the
// user's own ids kept (the process is no more root than before), with the
// right to mount there. Empty when it is; otherwise why not.
inline const std::string& OwnNamespace() {
    static const std::string why = [] () -> std::string {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("not root, and no user namespace (") + std::strerror(errno) + ")";
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return "not root, and the user namespace's ids cannot be set";
        // Nothing made here reaches the mounts outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("not root, and the mount namespace stays shared (") + std::strerror(errno) + ")";
        EffectiveAdmin(false);
        return {};
    }();
    return why;
}

// mount(2), in the test's own namespace when the process is not root. 0, or
// the reason it failed.
inline std::string Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
                         const char* data) {
    if (::geteuid() == 0) {
        if (::mount(source, target.c_str(), type, flags, data) == 0) return {};
        return std::strerror(errno);
    }
    if (const std::string& why = OwnNamespace(); !why.empty()) return why;
    EffectiveAdmin(true);
    const int rc = ::mount(source, target.c_str(), type, flags, data);
    const int err = errno;
    EffectiveAdmin(false);
    return rc == 0 ? std::string() : std::strerror(err);
}

inline bool Unmount(const std::string& target) {
    const bool root = ::geteuid() == 0;
    if (!root) EffectiveAdmin(true);
    const bool done = ::umount2(target.c_str(), MNT_DETACH) == 0;
    if (!root) EffectiveAdmin(false);
    return done;
}

}  // namespace mounts

// A tmpfs of `bytes` at `where` (made when missing), so free space is known
// to the byte.
class TmpfsMount {
public:
    TmpfsMount(const std::string& where, std::int64_t bytes) : Path(where) {
        std::filesystem::create_directories(Path);
        const std::string options = "size=" + std::to_string(bytes);
        Error = mounts::Mount("tmpfs", Path, "tmpfs", 0, options.c_str());
        Ok = Error.empty();
        if (!Ok) Error = "cannot mount a tmpfs here: " + Error;
    }
    ~TmpfsMount() { Unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Makes it read-only, as a stick that went read-only. Whether it did.
    bool ReadOnly() const {
        return mounts::Mount(nullptr, Path, nullptr, MS_REMOUNT | MS_RDONLY, nullptr).empty();
    }
    // Takes it away now, as a stick pulled out. Whether it went.
    bool Unmount() {
        if (!Ok) return false;
        Ok = !mounts::Unmount(Path);
        return !Ok;
    }
    const std::string& Mount() const { return Path; }

    bool Ok = false;
    std::string Error;  // why it is not mounted

private:
    std::string Path;
};

// Makes `path` a read-only mount of itself for as long as it lives.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(const std::string& path) : Path(path) {
        Error = mounts::Mount(path.c_str(), path, nullptr, MS_BIND, nullptr);
        Ok = Error.empty();
        if (Ok)
            ReadOnly();
        else
            Error = "cannot bind-mount here: " + Error;
    }
    ~ReadOnlyBind() {
        if (Ok) mounts::Unmount(Path);
    }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
    void ReadOnly() const { mounts::Mount(nullptr, Path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr); }
    void Writable() const { mounts::Mount(nullptr, Path, nullptr, MS_REMOUNT | MS_BIND, nullptr); }
    bool Ok = false;
    std::string Error;  // why it is not mounted

private:
    std::string Path;
};

}  // namespace testsupport
