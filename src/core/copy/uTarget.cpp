#include "uTarget.h"

#include "Errors.h"
#include "FileSystem.h"
#include "Platform.h"
#include "uLogTexts.h"
#include "uLog.h"
#include "uTargetFs.h"

namespace {
constexpr std::int64_t kReserve = 1048576;
}

void TTarget::SetPath(const std::string& path) {
    if (path.empty() || !platform::IsDirectory(path)) {
        LogThenRaise(Log, Unattended, txt::TargetDoesNotExist);
        return;
    }
    Path = platform::WithTrailingSeparator(path);
    Log.Add(platform::FormatText(txt::TargetSelected, {Path, platform::SizeKb(AvailableSpace())}));
}

std::int64_t TTarget::AvailableSpace() const {
    if (!IsSet()) return 0;
    const std::int64_t free = platform::FreeSpace(Path);
    if (free < 0) return 0;
    const std::int64_t available = free - kReserve;
    return available < 0 ? 0 : available;
}

TSpace TTarget::Space() const {
    TSpace space;
    space.Available = AvailableSpace();
    if (!IsSet()) return space;
    platform::TVolumeSpace volume;
    if (platform::VolumeSpace(Path, volume) == 0) space.Unit = volume.Unit;
    space.MaxFileSize = ClassifyFileSystem(platform::FileSystemType(Path)).MaxFileSize;
    return space;
}

void TTarget::Clear() {
    Path.clear();
    Unattended = false;
}
