#pragma once
// File operations relative to an open folder, and what the system tells of
// the file system behind it. Calls answer with 0 or the errno of the
// failure, so callers decide which failure matters.
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform.h"

namespace platform {

// Who a file or folder is: the device and inode, as stat gives them.
struct TFileId {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFileId&) const = default;
};

struct TFileStat {
    TFileId Id;
    bool Regular = false;
    bool Directory = false;
    bool Link = false;
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;
};

// Opens a folder for the *At calls below. The descriptor is -1 on failure,
// with errno set.
TFd OpenFolder(const std::string& path);

// Looks `name` up in the folder; links are not followed. 0 or errno.
int StatAt(int folder, const std::string& name, TFileStat& out);
int StatFd(int fd, TFileStat& out);
// Who `path` names now, following links. 0 or errno.
int IdOfPath(const std::string& path, TFileId& out);

// Creates `name` in the folder as a new file for writing; fails with EEXIST
// when the name is taken. The descriptor, or -errno.
int CreateNewAt(int folder, const std::string& name);
// Opens an existing regular file in the folder for reading, links not
// followed. The descriptor, or -errno.
int OpenForReadAt(int folder, const std::string& name);

// Renames within the folder only when nothing has the new name: 0, EEXIST,
// or EINVAL / ENOSYS / EOPNOTSUPP where the file system has no such rename.
int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to);
// A plain rename within the folder, replacing what has the new name.
int RenameAt(int folder, const std::string& from, const std::string& to);
// A second name for a file: 0, EEXIST, or EPERM / EOPNOTSUPP where the file
// system has no hard links.
int LinkAt(int folder, const std::string& from, const std::string& to);
int UnlinkAt(int folder, const std::string& name);

// Writes everything of the file to the device. 0 or errno.
int SyncFile(int fd);
// Writes everything of the file system holding `fd` to the device.
int SyncFileSystem(int fd);
// Starts writing the file's data out without waiting; only a hint.
void StartWriteOut(int fd);
// Closes and reports the close's error (some file systems report a failed
// write only there).
int CloseFd(TFd& fd);

// What `statvfs` says of the folder: the bytes an unprivileged user may
// still write and the size of one allocation unit (f_frsize). 0 or errno.
struct TVolumeSpace {
    std::int64_t Free = 0;
    std::int64_t Unit = 1;
};
int VolumeSpace(const std::string& folder, TVolumeSpace& out);

// The type of the file system that holds `path` ("ext4", "vfat", "fuseblk",
// "fuse.sshfs"…), from /proc/self/mountinfo; empty when it cannot be told.
std::string FileSystemType(const std::string& path);

// The type of the mount in `mountinfo` (the text of /proc/self/mountinfo)
// that holds a file on device `major`:`minor` at `realPath`: the mount of
// that device, or failing that the one whose mount point is the longest
// leading part of the path.
std::string FileSystemTypeIn(std::string_view mountinfo, unsigned major, unsigned minor, std::string_view realPath);

}  // namespace platform
