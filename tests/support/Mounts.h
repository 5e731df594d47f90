#pragma once
// Mounts a test makes for itself, undone when it ends. They need root (or a
// user namespace); a test checks Ok and skips with the reason otherwise.

#include <sys/mount.h>

#include <string>

namespace testsupport {

// Makes `path` a read-only mount of itself for as long as it lives.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(const std::string& path) : Path(path) {
        Ok = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (Ok) ReadOnly();
    }
    ~ReadOnlyBind() {
        if (Ok) ::umount2(Path.c_str(), MNT_DETACH);
    }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
    void ReadOnly() const { ::mount(nullptr, Path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr); }
    void Writable() const { ::mount(nullptr, Path.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr); }
    bool Ok = false;

private:
    std::string Path;
};

}  // namespace testsupport
