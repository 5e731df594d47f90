/*
 * Turns a folder into a text that names its volume and the place inside it. VolumeIdentity
 * resolves the folder and its device number, then ChooseVolumeIdentity picks the matching mount
 * and builds the text. For a source under /dev/ it calls back to UuidFromDisk, which searches the
 * by-uuid links and falls back on BootSectorSerial. An empty UUID is no failure there: the device
 * name takes its place.
 */
#include "core/platform/Volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/platform/Bytes.h"
#include "core/platform/FileSystem.h"

namespace platform {

namespace {

std::string UuidFromDisk(const std::string& source) {
    char wanted[PATH_MAX];
    // Both sides of the comparison below are resolved paths, since the by-uuid entries are links
    // and the source may be one too.
    if (::realpath(source.c_str(), wanted) == nullptr) return {};
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr) return BootSectorSerial(wanted);
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = std::string("/dev/disk/by-uuid/") + entry->d_name;
        char target[PATH_MAX];
        if (::realpath(link.c_str(), target) != nullptr && std::string(target) == wanted) {
            // Copied into a string because the entry belongs to the directory stream, which is
            // closed before the return.
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found.empty() ? BootSectorSerial(wanted) : found;
}

}  // namespace

std::string BootSectorSerial(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; fstat then refuses both kinds.
    const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return {};
    unsigned char sector[512];
    if (::pread(fd.get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) return {};
    // The signature is checked before the names, so a sector without it gives no serial.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return {};
    // Where each kind keeps its serial: exFAT by its name, FAT32 and FAT12/16
    // behind an extended boot signature (0x29).
    std::size_t at = 0;
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
        at = 100;
    else if (std::memcmp(sector + 82, "FAT32   ", 8) == 0 && sector[66] == 0x29)
        at = 67;
    else if (std::memcmp(sector + 54, "FAT1", 4) == 0 && sector[38] == 0x29)
        at = 39;
    else
        return {};
    const std::uint32_t serial = Le32(sector + at);
    char text[16];
    // High half first: 0x6A1F02C3 is written as 6A1F-02C3.
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

std::string ChooseVolumeIdentity(const std::string& mountinfo, const std::string& device, const std::string& realPath,
                                 std::string (*uuidOf)(const std::string& source)) {
    // The mount of the folder's device whose mount point is the longest
    // start of its path (a bind mount shows one device twice).
    std::string bestPoint;
    std::string bestRoot;
    std::string bestSource;
    bool found = false;
    ForEachMount(mountinfo, [&](const TMountLine& mount) {
        if (mount.Source.empty() || mount.Device != device) return;
        const std::string& point = mount.Point;
        // The '/' after the mount point must be there, or /media/stick would also claim
        // /media/stick2.
        const bool under =
            realPath == point || point == "/" ||
            (realPath.rfind(point, 0) == 0 && realPath.size() > point.size() && realPath[point.size()] == '/');
        // Among mount points of equal length the first one listed stays.
        if (!under || (found && point.size() <= bestPoint.size())) return;
        found = true;
        bestPoint = point;
        bestRoot = mount.Root;
        bestSource = mount.Source;
    });
    if (!found) return "mount:" + realPath;
    // For the mount point "/" nothing is cut, as its only character is also the path's leading
    // slash.
    std::string inside = realPath.substr(bestPoint == "/" ? 0 : bestPoint.size());
    // A bind mount shows a subfolder of the volume, so its root goes in front: root /sub at /mnt/a
    // turns /mnt/a/Music into /sub/Music.
    std::string path = bestRoot == "/" ? inside : bestRoot + inside;
    // Happens when the folder is itself the mount point of the volume's root.
    if (path.empty()) path = "/";
    if (bestSource.rfind("/dev/", 0) != 0) return "mount:" + realPath;
    const std::string uuid = uuidOf != nullptr ? uuidOf(bestSource) : std::string();
    return uuid.empty() ? "dev:" + bestSource + path : "uuid:" + uuid + path;
}

std::string VolumeIdentity(const std::string& folder) {
    char real[PATH_MAX];
    struct stat st {};
    if (::realpath(folder.c_str(), real) == nullptr || ::stat(real, &st) != 0) return {};
    // Must have the same "major:minor" form as the mount lines, since the two are compared as
    // text.
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    return ChooseVolumeIdentity(MountInfoText(), device, real, UuidFromDisk);
}

}  // namespace platform
