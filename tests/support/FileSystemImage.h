#pragma once
// A real file system for a test: an image file on a loop device, made with
// the system's own tools and mounted in a temporary folder; unmounted and
// removed again when the object goes. Needs root, loop devices and, for
// exFAT, FUSE; Missing() says what is missing, so a test can skip.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

class FileSystemImage {
public:
    enum class Kind { Exfat, Fat32 };

    // What this machine lacks for an image of that kind; empty when it can be made.
    static std::string Missing(Kind kind) {
        if (::geteuid() != 0) return "not root: loop devices and mounts need root";
        if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices (/dev/loop-control)";
        const char* tools = kind == Kind::Exfat ? "losetup mkfs.exfat mount.exfat-fuse umount"
                                                : "losetup mkfs.vfat mount umount";
        for (const std::string& tool : Split(tools))
            if (!Found(tool)) return tool + " is not installed";
        if (kind == Kind::Exfat && ::access("/dev/fuse", F_OK) != 0) return "no FUSE (/dev/fuse)";
        if (kind == Kind::Fat32 && !KernelHas("vfat")) return "the kernel cannot mount vfat";
        return {};
    }

    // An empty file system of `bytes` with clusters of `cluster` bytes.
    FileSystemImage(Kind kind, long long bytes, long long cluster) : ImageKind(kind) {
        ImagePath = Dir / "image";
        MountPoint = Dir / "mnt";
        std::filesystem::create_directories(MountPoint);
        if (!Run("truncate -s " + std::to_string(bytes) + " " + ImagePath)) return;
        const std::string mkfs =
            kind == Kind::Exfat ? "mkfs.exfat -c " + std::to_string(cluster) + " " + ImagePath
                                : "mkfs.vfat -F 32 -S 512 -s " + std::to_string(cluster / 512) + " " + ImagePath;
        if (!Run(mkfs + " >/dev/null")) return;
        Attach();
    }
    // The same file system again, from a copy of an image.
    FileSystemImage(Kind kind, const std::string& imageToCopy) : ImageKind(kind) {
        ImagePath = Dir / "image";
        MountPoint = Dir / "mnt";
        std::filesystem::create_directories(MountPoint);
        if (!Run("cp --sparse=always " + imageToCopy + " " + ImagePath)) return;
        Attach();
    }
    ~FileSystemImage() {
        Detach();
        if (DaemonFd >= 0) ::close(DaemonFd);
    }
    FileSystemImage(const FileSystemImage&) = delete;
    FileSystemImage& operator=(const FileSystemImage&) = delete;

    bool Ready() const { return Mounted; }
    const std::string& Error() const { return Why; }
    const std::string& Mount() const { return MountPoint; }
    const std::string& Image() const { return ImagePath; }
    std::string operator/(const std::string& name) const { return MountPoint + "/" + name; }

    // Takes the file system away under a running copy, as a pulled stick
    // does: `lazy` detaches the mount (open handles keep working, the path
    // shows the bare folder again); otherwise the daemon serving it is
    // killed, and every call on it fails.
    void Pull(bool lazy) {
        if (!Mounted) return;
        if (lazy) {
            Run("umount -l " + MountPoint);
        } else {
            if (DaemonFd >= 0 && ::syscall(SYS_pidfd_send_signal, DaemonFd, SIGKILL, nullptr, 0) == 0)
                WaitForDaemon();
            else
                Why = "no daemon to kill for " + Device;
            Run("umount -l " + MountPoint + " 2>/dev/null");
        }
        Mounted = false;
    }

    // Unmounts and mounts the same device again, so what is read next comes
    // from the volume: a live exfat-fuse mount lists a folder from its
    // cache, newest first, not in the order the entries lie on disk.
    bool Remount() {
        if (!Mounted) return false;
        Unmount();
        const std::string mount = ImageKind == Kind::Exfat ? "mount.exfat-fuse " + Device + " " + MountPoint
                                                       : "mount -t vfat " + Device + " " + MountPoint;
        // The old daemon has let go of the device: it has ended.
        Mounted = Run(mount + " >/dev/null 2>&1");
        if (Mounted) FindDaemon();
        return Mounted;
    }

private:
    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t pos; (pos = text.find(' ', start)) != std::string::npos; start = pos + 1)
            out.push_back(text.substr(start, pos - start));
        out.push_back(text.substr(start));
        return out;
    }
    static bool Found(const std::string& tool) {
        return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
    }
    static bool KernelHas(const std::string& type) {
        std::ifstream in("/proc/filesystems");
        for (std::string line; std::getline(in, line);)
            if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
                (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
                return true;
        return false;
    }
    bool Run(const std::string& command) {
        if (std::system(command.c_str()) == 0) return true;
        Why = "failed: " + command;
        return false;
    }
    std::string Output(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    void Attach() {
        Device = Output("losetup -f --show " + ImagePath);
        if (Device.empty()) {
            Why = "losetup found no free loop device";
            return;
        }
        const std::string mount = ImageKind == Kind::Exfat ? "mount.exfat-fuse " + Device + " " + MountPoint
                                                       : "mount -t vfat " + Device + " " + MountPoint;
        Mounted = Run(mount + " >/dev/null 2>&1");
        if (Mounted) FindDaemon();
    }
    // The FUSE daemon serving the mount is the one process that holds both
    // the device and /dev/fuse open (another test's losetup looks at the
    // device for a moment, but never at /dev/fuse): known by its id, it is
    // killed and waited for by that, and never mistaken for another.
    void FindDaemon() {
        if (DaemonFd >= 0) ::close(DaemonFd);
        DaemonFd = -1;
        if (ImageKind != Kind::Exfat) return;
        std::error_code ec;
        const std::filesystem::path device = std::filesystem::canonical(Device, ec);
        for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string pid = proc.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code gone;  // a process may end while it is looked at
            bool holdsDevice = false, holdsFuse = false;
            for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", gone)) {
                const std::filesystem::path to = std::filesystem::read_symlink(fd.path(), gone);
                holdsDevice = holdsDevice || to == device;
                holdsFuse = holdsFuse || to == "/dev/fuse";
            }
            if (holdsDevice && holdsFuse) {
                // Called by number: this C library's header declares it for C only.
                DaemonFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(std::stol(pid)), 0));
                return;
            }
        }
    }
    // Until the daemon has ended, at most ten seconds.
    void WaitForDaemon() {
        if (DaemonFd < 0) return;
        pollfd ended{DaemonFd, POLLIN, 0};
        ::poll(&ended, 1, 10000);
        ::close(DaemonFd);
        DaemonFd = -1;
    }
    void Unmount() {
        // A daemon may still be closing files: try a while, then let go.
        bool done = false;
        for (int i = 0; i < 50 && !done; ++i) {
            done = std::system(("umount " + MountPoint + " 2>/dev/null").c_str()) == 0;
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!done) std::system(("umount -l " + MountPoint).c_str());
        Mounted = false;
        // The daemon lets go of the device when it ends, a moment after.
        if (done) WaitForDaemon();
    }
    void Detach() {
        if (Mounted) Unmount();
        if (!Device.empty()) {
            // The daemon lets go of the device a moment after the unmount.
            for (int i = 0; i < 50; ++i) {
                if (std::system(("losetup -d " + Device + " 2>/dev/null").c_str()) == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    Kind ImageKind;
    TempDir Dir;
    std::string ImagePath, MountPoint, Device, Why;
    bool Mounted = false;
    int DaemonFd = -1;  // a pidfd: readable once the daemon has ended
};

}  // namespace testsupport
