#pragma once
// A small target whose free space is known to the page: a tmpfs of a given
// size mounted on a temporary folder, unmounted when the object goes. Needs
// root; Missing() says why it cannot be made, so a test can skip.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TestSupport.h"

namespace testsupport {

class SmallStick {
public:
    // A tmpfs of `bytes` (rounded up to pages by the kernel).
    explicit SmallStick(long long bytes) {
        if (::geteuid() != 0) {
            Why = "not root: mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", Dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            Mounted = true;
        else
            Why = std::string("mount tmpfs: ") + std::strerror(errno);
    }
    ~SmallStick() {
        if (Mounted) ::umount2(Dir.path().c_str(), MNT_DETACH);
    }
    SmallStick(const SmallStick&) = delete;
    SmallStick& operator=(const SmallStick&) = delete;

    // Empty when the stick is mounted; otherwise why not.
    const std::string& Missing() const { return Why; }
    // Mounts it again read-only, as a stick with its write switch on. 0 or errno.
    int MakeReadOnly() const {
        return ::mount(nullptr, Dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0 : errno;
    }
    const std::string& Mount() const { return Dir.path(); }
    std::string operator/(const std::string& name) const { return Dir / name; }

private:
    TempDir Dir;
    bool Mounted = false;
    std::string Why;
};

}  // namespace testsupport
