#include "core/platform/Volume.h"

#include "core/platform/FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::string UuidFromDisk(const std::string& source) {
    char wanted[PATH_MAX];
    if (::realpath(source.c_str(), wanted) == nullptr) return {};
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = std::string("/dev/disk/by-uuid/") + entry->d_name;
        char target[PATH_MAX];
        if (::realpath(link.c_str(), target) != nullptr && std::string(target) == wanted) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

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
        const bool under =
            realPath == point || point == "/" ||
            (realPath.rfind(point, 0) == 0 && realPath.size() > point.size() && realPath[point.size()] == '/');
        if (!under || (found && point.size() <= bestPoint.size())) return;
        found = true;
        bestPoint = point;
        bestRoot = mount.Root;
        bestSource = mount.Source;
    });
    if (!found) return "mount:" + realPath;
    std::string inside = realPath.substr(bestPoint == "/" ? 0 : bestPoint.size());
    std::string path = bestRoot == "/" ? inside : bestRoot + inside;
    if (path.empty()) path = "/";
    if (bestSource.rfind("/dev/", 0) != 0) return "mount:" + realPath;
    const std::string uuid = uuidOf != nullptr ? uuidOf(bestSource) : std::string();
    return uuid.empty() ? "dev:" + bestSource + path : "uuid:" + uuid + path;
}

std::string VolumeIdentity(const std::string& folder) {
    char real[PATH_MAX];
    struct stat st {};
    if (::realpath(folder.c_str(), real) == nullptr || ::stat(real, &st) != 0) return {};
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    return ChooseVolumeIdentity(MountInfoText(), device, real, UuidFromDisk);
}

}  // namespace platform
