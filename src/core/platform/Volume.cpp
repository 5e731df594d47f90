#include "core/platform/Volume.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// mountinfo escapes blanks and backslashes in paths as octal.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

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
    std::istringstream lines(mountinfo);
    std::string line;
    std::string bestPoint;
    std::string bestRoot;
    std::string bestSource;
    bool found = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        std::size_t dash = 0;
        while (dash < parts.size() && parts[dash] != "-") ++dash;
        if (parts.size() < 5 || dash + 2 >= parts.size() || parts[2] != device) continue;
        const std::string point = Unescape(parts[4]);
        const bool under =
            realPath == point || point == "/" ||
            (realPath.rfind(point, 0) == 0 && realPath.size() > point.size() && realPath[point.size()] == '/');
        if (!under || (found && point.size() <= bestPoint.size())) continue;
        found = true;
        bestPoint = point;
        bestRoot = Unescape(parts[3]);
        bestSource = Unescape(parts[dash + 2]);
    }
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
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    return ChooseVolumeIdentity(text.str(), device, real, UuidFromDisk);
}

}  // namespace platform
