#pragma once
// Who a volume is, as lasting as the system tells it: what a program keeps
// about one stick finds it again at its next mount, wherever it is mounted.
#include <string>

namespace platform {

// "uuid:<UUID>/<path inside the volume>" for a folder on a device with a
// file system UUID (/dev/disk/by-uuid, else a FAT or exFAT boot sector's
// serial where the device can be read), "dev:<device>/<path>" for one on a
// device without, and "mount:<folder>" where the volume has no device (a
// tmpfs, a network share): then the folder itself is all that tells it.
// Empty when the folder cannot be looked at.
std::string VolumeIdentity(const std::string& folder);

// The rule behind it, without touching the system: the mountinfo text, the
// folder's device as "major:minor", its real path, and the UUID of a device
// (empty: none known).
std::string ChooseVolumeIdentity(const std::string& mountinfo, const std::string& device, const std::string& realPath,
                                 std::string (*uuidOf)(const std::string& source));

// The volume serial in the boot sector of a FAT or exFAT device (or image
// file) `path`, written as udev names it ("6A1F-02C3"); empty for another
// file system or what cannot be read. Systems without udev (containers, NAS
// boxes) have no /dev/disk/by-uuid, and one device name serves every stick.
std::string BootSectorSerial(const std::string& path);

}  // namespace platform
