#pragma once
// File operations relative to an open folder, and what the system tells of
// the file system behind it. Calls answer with 0 or the errno of the
// failure, so callers decide which failure matters. Calls that open a
// descriptor answer with it, or with -errno: the failure travels in the
// answer, never in errno, which the next call may change.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Descriptors.h"

namespace platform {

// stat() based tests, following links.
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);  // anything at all at that name, not following a link

// Whether a name that is a symbolic link stands for the link itself or for
// what it leads to.
enum class TLink { NotFollowed, Followed };

// The one way to read a file whose bytes come from outside (a cover, a
// profile, a cache, a record, a playlist): opened without waiting, so a FIFO
// cannot hang the caller; taken only when it is a regular file; read only up
// to `limit` bytes. Returns 0, or kNotRegularFile, kTooLarge, or the errno of
// the failure (EISDIR for a folder); ReadFailureText tells any of them in
// words.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kTooLarge = -2;
int ReadWhole(const std::string& path, std::string& bytes, std::int64_t limit);
// The same for a file in an open folder, links not followed unless asked.
int ReadWholeAt(int folder, const std::string& name, std::string& bytes, std::int64_t limit,
                TLink link = TLink::NotFollowed);
// The same for a file already open; the descriptor stays the caller's.
int ReadWholeFd(int fd, std::string& bytes, std::int64_t limit);
// Why a ReadWhole failed, in words: "it is not a regular file", "it is
// larger than N bytes", or strerror's text.
std::string ReadFailureText(int err, std::int64_t limit);
// Whether an open descriptor is a regular file: 0, kNotRegularFile, or errno.
int CheckRegular(int fd);

// Names relative to no open folder are looked up from the current folder
// with this in place of a folder's descriptor.
inline constexpr int kCurrentFolder = -100;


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
    std::uint32_t Owner = 0;  // the user id
    std::uint32_t Group = 0;  // the group id
    std::uint32_t Mode = 0;   // the permission bits (rwx for owner, group, others)
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;
};

// Who this process is to the file system: its effective user and groups.
struct TCredentials {
    std::uint32_t User = 0;
    std::vector<std::uint32_t> Groups;  // the effective group first
};
TCredentials CurrentCredentials();
// Whether the permission bits let `who` read the file. Root reads
// everything. Access lists and security modules may still refuse an open
// the bits allow; a caller that must know opens the file.
bool MayRead(const TFileStat& st, const TCredentials& who);

// Opens a folder for the *At calls below. The descriptor, or -errno (the
// TFd then holds nothing to close).
TFd OpenFolder(const std::string& path);
// A second descriptor of the same open file or folder: it shares the first
// one's position and locks. The descriptor, or -errno.
TFd DuplicateFd(int fd);
// Makes the folder and every missing one above it (rwxr-xr-x less the
// umask). 0, or the errno of the failure.
int MakeFolders(const std::string& path);
// Opens the folder `name` in the folder for reading its listing, following
// a link. The descriptor, or -errno.
int OpenFolderAt(int folder, const char* name);

// Opens the folder `relative` ('/' between its parts) beneath the open
// folder, one part at a time, never through a link and never above it: a
// part that is empty, "." or ".." gives EINVAL, a link or a file in the way
// ENOTDIR (ELOOP on some systems). With `make`, missing parts are made on the way, and `made` (when
// given) gets the relative path of each one made. The descriptor, or -errno;
// an empty `relative` is the folder itself, opened anew.
int OpenFolderBeneath(int folder, std::string_view relative, bool make = false,
                      std::vector<std::string>* made = nullptr);

// Looks `name` up in the folder; links are not followed unless asked. 0 or
// errno.
int StatAt(int folder, const char* name, TFileStat& out, TLink link = TLink::NotFollowed);
inline int StatAt(int folder, const std::string& name, TFileStat& out, TLink link = TLink::NotFollowed) {
    return StatAt(folder, name.c_str(), out, link);
}
int StatFd(int fd, TFileStat& out);
// Looks `path` up, following links. 0 or errno.
int StatPath(const std::string& path, TFileStat& out);

// Creates `name` in the folder as a new file for writing; fails with EEXIST
// when the name is taken. The descriptor, or -errno.
int CreateNewAt(int folder, const std::string& name);
// Opens a file in the folder for reading, links not followed unless asked;
// never waits (a FIFO in a file's place cannot hang the caller). The
// descriptor, or -errno.
int OpenForReadAt(int folder, const char* name, TLink link = TLink::NotFollowed);
inline int OpenForReadAt(int folder, const std::string& name, TLink link = TLink::NotFollowed) {
    return OpenForReadAt(folder, name.c_str(), link);
}
// Opens `path` for reading, following links, the same way. The descriptor,
// or -errno.
int OpenForRead(const std::string& path);
// Opens `path` for writing from its start: made when missing (rw-r--r--
// less the umask), emptied when there; with `append` every write lands at
// its end. The descriptor, or -errno.
int OpenForWriting(const std::string& path, bool append);

// A file holding `bytes` in memory only, opened for reading from its start;
// the descriptor, or -errno.
int MemoryFile(std::string_view bytes);

// Opens `path` for writing at its end, made when missing (rw-r--r-- less
// the umask) and never emptied: whoever holds its lock decides that. The
// descriptor, or -errno.
int OpenForAppendKept(const std::string& path);
// Cuts the open file to nothing. 0 or errno.
int TruncateFd(int fd);
// Moves up to `size` bytes from `in` to `out` inside the kernel, each from
// its own position, going on after interrupts: the count (0 at the end of
// `in`), or -errno. EXDEV, EOPNOTSUPP, ENOSYS and EINVAL say the pair of
// files cannot be copied this way; read and write then.
std::int64_t CopyRange(int in, int out, std::size_t size);

// Reads what there is, up to `size` bytes, going on after interrupts: the
// count (0 at the end of the file), or -errno.
std::int64_t ReadSome(int fd, char* buffer, std::size_t size);
// Reads at `offset`, the file's own position left as it is: the count, 0 at
// the end, or -errno.
std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset);
// Writes all of `data` at `offset`: 0 or errno.
int WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset);
// A new file for reading and writing in `folder` that has no name, so it is
// gone once closed, even after a kill (where the file system cannot make
// one without a name, one is made and its name removed at once): the
// descriptor, or -errno.
int AnonymousFile(const std::string& folder);
// Reads until `want` bytes are in or the file ends; `got` says how many.
// 0 or errno.
int ReadFull(int fd, char* buffer, std::size_t want, std::size_t& got);
// Puts the file's position at `offset` bytes from its start. 0 or errno.
int SeekTo(int fd, std::int64_t offset);

// What a folder holds, read whole: the names packed in one buffer, each
// ended by a NUL, with the type the listing gives ("." and ".." included).
enum class TEntryType { Regular, Directory, Link, Unknown, Other };
struct TFolderListing {
    struct TEntry {
        std::size_t NameOffset;
        TEntryType Type;
    };
    std::string Names;
    std::vector<TEntry> Entries;

    const char* Name(const TEntry& entry) const { return Names.data() + entry.NameOffset; }
};
// Lists the open folder; the descriptor stays the caller's. 0 or errno.
int ListFolder(int folder, TFolderListing& out);

// Whether a file name matches a shell wildcard pattern ("*.mp3", "a?.*").
bool MatchesPattern(const std::string& pattern, const char* name);

// Renames within the folder only when nothing has the new name: 0, EEXIST,
// or EINVAL / ENOSYS / EOPNOTSUPP where the file system has no such rename.
int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to);
// A plain rename within the folder, replacing what has the new name.
int RenameAt(int folder, const std::string& from, const std::string& to);
// The same two from one open folder into another on the same file system.
int MoveNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
int MoveAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// Makes an empty folder `name` in the folder (rwx for all, less the umask):
// 0, EEXIST or errno.
int MakeFolderAt(int folder, const std::string& name);
// Removes the empty folder `name` from the folder. 0 or errno.
int RemoveFolderAt(int folder, const std::string& name);
// A second name for a file: 0, EEXIST, or EPERM / EOPNOTSUPP where the file
// system has no hard links.
int LinkAt(int folder, const std::string& from, const std::string& to);
int LinkAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
int UnlinkAt(int folder, const std::string& name);

// The file a link named `path` leads to, as a full path; `path` itself when
// it is no link or leads nowhere.
std::string FollowLink(const std::string& path);

// A file that only carries a lock (LockNoWait): made for this user alone
// when missing (rw-------), never through a link, never emptied. The
// descriptor, or -errno.
int OpenLockFile(const std::string& path);
// Takes the exclusive lock of the open file (or folder) without waiting; it
// goes with the open file, which every duplicate of the descriptor shares.
// 0, EWOULDBLOCK when another holds it, or errno (a file system that keeps
// no such locks: EOPNOTSUPP, ENOLCK, EBADF, EINVAL…).
int LockNoWait(int fd);
// Lets go of that lock while duplicates of the descriptor stay open.
void Unlock(int fd);

// Writes everything of the file to the device. 0 or errno.
int SyncFile(int fd);
// Sets the file's modification time, in nanoseconds since the epoch. 0 or
// errno.
int SetModifiedTime(int fd, std::int64_t ns);
int SetModifiedTimeAt(int folder, const std::string& name, std::int64_t ns);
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
// Bytes available to an unprivileged user on the volume holding `folder`,
// or -1 when the query fails.
std::int64_t FreeSpace(const std::string& folder);
// The same for the file system holding the open `fd`.
int VolumeSpaceOf(int fd, TVolumeSpace& out);

// The type of the file system that holds `path` ("ext4", "vfat", "fuseblk",
// "fuse.sshfs"…), from /proc/self/mountinfo; empty when it cannot be told.
std::string FileSystemType(const std::string& path);
// The same for the open folder `fd`, whatever its path leads to now.
std::string FileSystemTypeOf(int fd);

// The partitions beside the one that holds `path`, on the same disk, as
// /proc/self/mountinfo and /sys/class/block tell them. Known is false when
// they cannot be told (no device behind the mount: a network share, tmpfs,
// a FUSE daemon without one; or no /sys).
struct TPartitions {
    bool Known = false;
    std::string Device;               // "/dev/sdb1"
    std::vector<std::string> Others;  // "/dev/sdb2"…
};
TPartitions PartitionsBeside(const std::string& path);

// Tells when something is mounted or unmounted: ReadFd becomes ready for an
// exceptional condition (poll's POLLPRI) after every change of this
// process's mount table, and is ready again only after the next change.
class TMountWatch {
public:
    TMountWatch();
    // -1 when the mount table cannot be watched here.
    int ReadFd() const { return Fd.get(); }

private:
    TFd Fd;
};

// One line of /proc/self/mountinfo ("id parent major:minor root mount-point
// options [optional…] - type source super-options"), its paths unescaped;
// Source is empty where the line names none.
struct TMountLine {
    std::string Device;  // major:minor
    std::string Root;    // the folder of the file system mounted there
    std::string Point;   // where it is mounted
    std::string Type;
    std::string Source;
};
// Each mount of a mountinfo text, in the order the lines stand (later ones
// are mounted over earlier ones).
void ForEachMount(std::string_view mountinfo, const std::function<void(const TMountLine&)>& each);
// This process's /proc/self/mountinfo; empty when it cannot be read.
std::string MountInfoText();

// The type of the mount in `mountinfo` (the text of /proc/self/mountinfo)
// that holds a file on device `major`:`minor` at `realPath`: the mount of
// that device, or failing that the one whose mount point is the longest
// leading part of the path.
std::string FileSystemTypeIn(std::string_view mountinfo, unsigned major, unsigned minor, std::string_view realPath);

// Where the mount in `mountinfo` holding `realPath` comes from: its source
// ("/dev/sdb1") and the path's part below the mount ("Music/A", "" at its
// top). False when no mount holds the path.
bool MountSourceIn(std::string_view mountinfo, std::string_view realPath, std::string& source, std::string& inside);
// The same for the open folder `fd`, from /proc/self/mountinfo.
bool MountSourceOf(int fd, std::string& source, std::string& inside);

}  // namespace platform
