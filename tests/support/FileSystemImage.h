#pragma once
// A real file system for a test: an image file on a loop device, made with
// the system's own tools and mounted in a temporary folder; unmounted and
// removed again when the object goes. Needs root, loop devices and, for
// exFAT, FUSE; Missing() says what is missing, so a test can skip.
#include <sys/stat.h>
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
    ~FileSystemImage() { Detach(); }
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
            Run("pkill -KILL -f 'mount.exfat-fuse .*" + Device + " '");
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
        // The old daemon lets go of the device a moment after the unmount.
        for (int i = 0; i < 50 && !Mounted; ++i) {
            Mounted = std::system((mount + " >/dev/null 2>&1").c_str()) == 0;
            if (!Mounted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!Mounted) Why = "failed: " + mount;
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
};

}  // namespace testsupport
