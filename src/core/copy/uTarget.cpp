#include "core/copy/uTarget.h"

#include "core/log/Errors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/copy/uTargetFs.h"

namespace {
constexpr std::int64_t kReserve = 1048576;

// The free bytes less the reserve, never below 0.
std::int64_t LessReserve(std::int64_t free) { return free > kReserve ? free - kReserve : 0; }
}  // namespace

void TTarget::SetPath(const std::string& path) {
    if (path.empty() || !platform::IsDirectory(path)) {
        LogThenRaise(Log, Unattended, txt::TargetDoesNotExist);
        return;
    }
    Path = platform::WithTrailingSeparator(path);
    Log.Add(platform::FormatText(txt::TargetSelected, {Path, platform::SizeKb(AvailableSpace())}));
}

std::int64_t TTarget::AvailableSpace() const {
    platform::TVolumeSpace volume;
    if (!IsSet() || platform::VolumeSpace(Path, volume) != 0) return 0;
    return LessReserve(volume.Free);
}

TSpace TTarget::Space() const {
    TSpace space;
    if (!IsSet()) return space;
    // One statvfs gives both the free bytes and the unit.
    platform::TVolumeSpace volume;
    if (platform::VolumeSpace(Path, volume) == 0) {
        space.Available = LessReserve(volume.Free);
        space.Unit = volume.Unit;
    }
    const TTargetFs fs = ClassifyFileSystem(platform::FileSystemType(Path));
    space.MaxFileSize = fs.MaxFileSize;
    // Two files whose names land on one name there fill one place.
    space.NameOnTarget = [windowsNames = fs.WindowsNames](std::string_view name) {
        return NameKey(AdaptFileName(name, windowsNames), windowsNames);
    };
    return space;
}

void TTarget::Clear() { Path.clear(); }
