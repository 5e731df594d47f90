/*
 * Splits and joins paths by looking for separator and dot bytes alone, so doubled separators, "."
 * and ".." pass through as written.
 */
#include "core/platform/Paths.h"

#include "core/platform/Text.h"

namespace platform {

bool HasDrive(std::string_view path) { return !path.empty() && path.front() == kSeparator; }

std::string FileNamePart(std::string_view path) {
    const auto pos = path.rfind(kSeparator);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string FolderPart(std::string_view path) {
    const auto pos = path.rfind(kSeparator);
    if (pos == std::string_view::npos) return {};
    if (pos == 0) return "/";
    return std::string(path.substr(0, pos));
}

std::string LowerExtension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    // A dot in a folder's name is no extension: "/music.d/song" has its last dot at 6 and a
    // separator after it, so the result is empty.
    if (path.find(kSeparator, dot) != std::string_view::npos) return {};
    return AsciiLower(path.substr(dot));
}

std::string WithTrailingSeparator(const std::string& path) {
    if (!path.empty() && path.back() == kSeparator) return path;
    return path + kSeparator;
}

std::string ResolveAgainst(const std::string& base, const std::string& path) {
    if (HasDrive(path)) return path;
    // An empty base counts as the root: "a" becomes "/a".
    return WithTrailingSeparator(base) + path;
}

}  // namespace platform
