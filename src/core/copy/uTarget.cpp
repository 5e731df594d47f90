#include "core/copy/uTarget.h"

#include <cerrno>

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
    platform::TFileStat st;
    if (IsOpen() ? platform::StatFd(Folder.get(), st) == 0 : platform::StatPath(Path, st) == 0)
        Id = st.Id;
    else
        Id = {};
    Log.Add(platform::FormatText(txt::TargetSelected, {Path, platform::SizeKb(AvailableSpace())}));
}

bool TTarget::StillThere() const {
    platform::TFileStat st;
    return IsSet() && platform::StatPath(Path, st) == 0 && st.Directory && st.Id == Id;
}

bool TTarget::TakeRemounted() {
    if (!IsSet() || Folder.get() >= 0) return false;
    platform::TFileStat st;
    if (platform::StatPath(Path, st) != 0 || !st.Directory || st.Id == Id || st.Id.Device == Id.Device) return false;
    // A mount's root sits on another device than the folder it is mounted
    // on; the bare mount point a pull leaves does not.
    platform::TFileStat parent;
    if (platform::StatPath(Path + "..", parent) != 0 || parent.Id.Device == st.Id.Device) return false;
    Id = st.Id;
    return true;
}

int TTarget::Open() {
    if (!IsSet()) return ENOENT;
    Close();
    platform::TFd folder = platform::OpenFolder(Path);
    if (folder.get() < 0) return -folder.get();
    platform::TFileStat st;
    if (const int err = platform::StatFd(folder.get(), st)) return err;
    if (!(st.Id == Id)) return ESTALE;
    Folder = std::move(folder);
    return 0;
}

int TTarget::Open(const std::string& path) {
    Close();
    platform::TFd folder = platform::OpenFolder(path);
    if (folder.get() < 0) return -folder.get();
    Folder = std::move(folder);
    return 0;
}

void TTarget::Close() { Folder.reset(); }

bool TTarget::ReadVolume(platform::TVolumeSpace& volume) const {
    if (!IsSet()) return false;
    // A held folder is the one chosen; otherwise the path must still lead
    // to it, or the room of whatever took its place would be told.
    if (IsOpen()) return platform::VolumeSpaceOf(Folder.get(), volume) == 0;
    return StillThere() && platform::VolumeSpace(Path, volume) == 0;
}

std::int64_t TTarget::AvailableSpace() const {
    platform::TVolumeSpace volume;
    return ReadVolume(volume) ? LessReserve(volume.Free) : 0;
}

std::int64_t TTarget::RoomPastReserve() const {
    platform::TVolumeSpace volume;
    return ReadVolume(volume) ? volume.Free - kReserve : 0;
}

TSpace TTarget::Space() const {
    TSpace space;
    if (!IsSet()) return space;
    // One statvfs gives both the free bytes and the unit.
    platform::TVolumeSpace volume;
    if (ReadVolume(volume)) {
        space.Available = LessReserve(volume.Free);
        space.Unit = volume.Unit;
    }
    const TTargetFs fs = ClassifyFileSystem(FileSystemType());
    space.MaxFileSize = fs.MaxFileSize;
    // Two files whose names land on one name there fill one place.
    space.NameOnTarget = [windowsNames = fs.WindowsNames](std::string_view name) {
        return NameKey(AdaptFileName(name, windowsNames), windowsNames);
    };
    return space;
}

std::string TTarget::FileSystemType() const {
    return IsOpen() ? platform::FileSystemTypeOf(Folder.get()) : platform::FileSystemType(Path);
}

void TTarget::Clear() {
    Path.clear();
    Id = {};
    Close();
}
