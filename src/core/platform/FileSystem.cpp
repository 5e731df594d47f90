#include "core/platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>  // renameat2
#include <fstream>
#include <functional>
#include <sstream>

namespace platform {

namespace {
void Fill(const struct stat& st, TFileStat& out) {
    out.Id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    out.Regular = S_ISREG(st.st_mode);
    out.Directory = S_ISDIR(st.st_mode);
    out.Owner = static_cast<std::uint32_t>(st.st_uid);
    out.Group = static_cast<std::uint32_t>(st.st_gid);
    out.Mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    out.Size = static_cast<std::int64_t>(st.st_size);
    out.MTimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.MTimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

int Result(int rc) { return rc == 0 ? 0 : errno; }

// A descriptor, or -errno.
int Descriptor(int fd) { return fd >= 0 ? fd : -errno; }

TEntryType TypeOf(unsigned char type) {
    switch (type) {
        case DT_REG:
            return TEntryType::Regular;
        case DT_DIR:
            return TEntryType::Directory;
        case DT_LNK:
            return TEntryType::Link;
        case DT_UNKNOWN:
            return TEntryType::Unknown;
        default:
            return TEntryType::Other;
    }
}

int Fill(const struct statvfs& vfs, TVolumeSpace& out) {
    out.Free = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
    out.Unit = unit > 0 ? unit : 1;
    return 0;
}

// A mount point as mountinfo writes it: blanks, tabs, newlines and
// backslashes as three-digit octal escapes.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool IsUnder(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") return !path.empty() && path.front() == '/';
    return path.substr(0, mountPoint.size()) == mountPoint &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The path with every link followed, or the path itself where it leads nowhere.
std::string RealPathOr(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string real = resolved != nullptr ? resolved : path;
    ::free(resolved);
    return real;
}
}  // namespace

static_assert(kCurrentFolder == AT_FDCWD);

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t FreeSpace(const std::string& folder) {
    TVolumeSpace volume;
    return VolumeSpace(folder, volume) == 0 ? volume.Free : -1;
}

int CheckRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    return S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
}

int ReadWholeFd(int fd, std::string& bytes, std::int64_t limit) {
    bytes.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;  // the system's own words say it best
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    if (st.st_size > limit) return kTooLarge;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char block[65536];
    for (;;) {
        // The file may grow while it is read: the limit holds all the same.
        const std::int64_t room = limit - static_cast<std::int64_t>(bytes.size());
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(room + 1, sizeof block));
        const std::int64_t n = ReadSome(fd, block, want);
        if (n < 0) {
            bytes.clear();
            return static_cast<int>(-n);
        }
        if (n == 0) return 0;
        if (n > room) {
            bytes.clear();
            return kTooLarge;
        }
        bytes.append(block, static_cast<size_t>(n));
    }
}

int ReadWhole(const std::string& path, std::string& bytes, std::int64_t limit) {
    bytes.clear();
    const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    return ReadWholeFd(fd.get(), bytes, limit);
}

int ReadWholeAt(int folder, const std::string& name, std::string& bytes, std::int64_t limit, TLink link) {
    bytes.clear();
    const int fd = OpenForReadAt(folder, name.c_str(), link);
    if (fd < 0) return -fd;
    const TFd file(fd);
    return ReadWholeFd(file.get(), bytes, limit);
}

std::string ReadFailureText(int err, std::int64_t limit) {
    if (err == kNotRegularFile) return "it is not a regular file";
    if (err == kTooLarge) return "it is larger than " + std::to_string(limit) + " bytes";
    return std::strerror(err);
}

TCredentials CurrentCredentials() {
    TCredentials who;
    who.User = static_cast<std::uint32_t>(::geteuid());
    who.Groups.push_back(static_cast<std::uint32_t>(::getegid()));
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) who.Groups.push_back(static_cast<std::uint32_t>(groups[static_cast<size_t>(i)]));
    }
    return who;
}

bool MayRead(const TFileStat& st, const TCredentials& who) {
    if (who.User == 0) return true;
    // The first class that matches decides, as the kernel checks them.
    if (st.Owner == who.User) return (st.Mode & S_IRUSR) != 0;
    for (const std::uint32_t group : who.Groups)
        if (group == st.Group) return (st.Mode & S_IRGRP) != 0;
    return (st.Mode & S_IROTH) != 0;
}

int MemoryFile(std::string_view bytes) {
    TFd fd(::memfd_create("trackferry", MFD_CLOEXEC));
    if (fd.get() < 0) return -errno;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) < 0) return -errno;
    return fd.release();
}

TFd OpenFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    return TFd(fd >= 0 ? fd : -errno);
}

TFd DuplicateFd(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return TFd(copy >= 0 ? copy : -errno);
}

int MakeFolders(const std::string& path) {
    if (path.empty()) return ENOENT;
    std::string at;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        at = path.substr(0, i);
        if (at.empty()) continue;
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int OpenFolderAt(int folder, const char* name) {
    return Descriptor(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

int OpenFolderBeneath(int folder, std::string_view relative, bool make, std::vector<std::string>* made) {
    TFd at(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (at.get() < 0) return -errno;
    if (relative.empty()) return at.release();
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string part(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (part.empty() || part == "." || part == "..") return -EINVAL;
        if (make) {
            if (::mkdirat(at.get(), part.c_str(), 0777) == 0) {
                if (made != nullptr) made->emplace_back(relative.substr(0, slash));
            } else if (errno != EEXIST) {
                return -errno;
            }
        }
        TFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (next.get() < 0) return -errno;
        at = std::move(next);
        if (slash == std::string_view::npos) return at.release();
        start = slash + 1;
    }
}

int StatAt(int folder, const char* name, TFileStat& out, TLink link) {
    struct stat st {};
    if (::fstatat(folder, name, &st, link == TLink::Followed ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
    Fill(st, out);
    return 0;
}

int StatFd(int fd, TFileStat& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    Fill(st, out);
    return 0;
}

int StatPath(const std::string& path, TFileStat& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    Fill(st, out);
    return 0;
}

int CreateNewAt(int folder, const std::string& name) {
    return Descriptor(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

int OpenForReadAt(int folder, const char* name, TLink link) {
    const int follow = link == TLink::Followed ? 0 : O_NOFOLLOW;
    return Descriptor(::openat(folder, name, O_RDONLY | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int OpenForRead(const std::string& path) {
    return Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int OpenForWriting(const std::string& path, bool append) {
    return Descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0), 0644));
}

int OpenForAppendKept(const std::string& path) {
    return Descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
}

int TruncateFd(int fd) {
    while (::ftruncate(fd, 0) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

std::int64_t ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

std::int64_t CopyRange(int in, int out, std::size_t size) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

int AnonymousFile(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -errno;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            folder + "/.trackferry-anon-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int made = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0) {
            if (errno == EEXIST) continue;
            return -errno;
        }
        ::unlink(name.c_str());
        return made;
    }
    return -EEXIST;
}

int ReadFull(int fd, char* buffer, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
        const std::int64_t n = ReadSome(fd, buffer + got, want - got);
        if (n < 0) return static_cast<int>(-n);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int SeekTo(int fd, std::int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int ListFolder(int folder, TFolderListing& out) {
    // A stream of its own, so the caller's descriptor stays open and theirs.
    const int dup = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return errno;
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        const int err = errno;
        ::close(dup);
        return err;
    }
    // The copy shares the position of the caller's descriptor.
    ::rewinddir(dir);
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        out.Entries.push_back({out.Names.size(), TypeOf(entry->d_type)});
        out.Names.append(entry->d_name);
        out.Names.push_back('\0');
    }
    ::closedir(dir);
    return err;
}

bool MatchesPattern(const std::string& pattern, const char* name) { return ::fnmatch(pattern.c_str(), name, 0) == 0; }

int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to) {
    return Result(::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE));
}

int RenameAt(int folder, const std::string& from, const std::string& to) {
    return Result(::renameat(folder, from.c_str(), folder, to.c_str()));
}

int MoveNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return Result(::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE));
}

int MoveAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return Result(::renameat(fromFolder, from.c_str(), toFolder, to.c_str()));
}

int MakeFolderAt(int folder, const std::string& name) { return Result(::mkdirat(folder, name.c_str(), 0777)); }

int RemoveFolderAt(int folder, const std::string& name) {
    return Result(::unlinkat(folder, name.c_str(), AT_REMOVEDIR));
}

int LinkAt(int folder, const std::string& from, const std::string& to) {
    return Result(::linkat(folder, from.c_str(), folder, to.c_str(), 0));
}

int LinkAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return Result(::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0));
}

int UnlinkAt(int folder, const std::string& name) { return Result(::unlinkat(folder, name.c_str(), 0)); }

int SyncFile(int fd) { return Result(::fsync(fd)); }

namespace {
void Times(std::int64_t ns, timespec (&times)[2]) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(ns % 1000000000);
}
}  // namespace

int SetModifiedTime(int fd, std::int64_t ns) {
    timespec times[2];
    Times(ns, times);
    return Result(::futimens(fd, times));
}

int SetModifiedTimeAt(int folder, const std::string& name, std::int64_t ns) {
    timespec times[2];
    Times(ns, times);
    return Result(::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int SyncFileSystem(int fd) { return Result(::syncfs(fd)); }

void StartWriteOut(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::string FollowLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    ::free(resolved);
    return target;
}

int OpenLockFile(const std::string& path) {
    return Descriptor(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
}

int LockNoWait(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void Unlock(int fd) { ::flock(fd, LOCK_UN); }

int CloseFd(TFd& fd) {
    const int raw = fd.release();
    if (raw < 0) return 0;
    // A close interrupted by a signal has still closed the descriptor.
    if (::close(raw) != 0 && errno != EINTR) return errno;
    return 0;
}

int VolumeSpace(const std::string& folder, TVolumeSpace& out) {
    struct statvfs vfs {};
    if (folder.empty()) return ENOENT;
    if (::statvfs(folder.c_str(), &vfs) != 0) return errno;
    return Fill(vfs, out);
}

int VolumeSpaceOf(int fd, TVolumeSpace& out) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return errno;
    return Fill(vfs, out);
}

void ForEachMount(std::string_view mountinfo, const std::function<void(const TMountLine&)>& each) {
    while (!mountinfo.empty()) {
        const auto eol = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, eol);
        mountinfo = eol == std::string_view::npos ? std::string_view() : mountinfo.substr(eol + 1);
        std::istringstream fields{std::string(line)};
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        const auto dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        std::istringstream tail{std::string(line.substr(dash + 3))};
        TMountLine mount;
        if (!(tail >> mount.Type)) continue;
        std::string source;
        tail >> source;
        mount.Device = std::move(dev);
        mount.Root = Unescape(root);
        mount.Point = Unescape(point);
        mount.Source = Unescape(source);
        each(mount);
    }
}

std::string MountInfoText() {
    std::ifstream in("/proc/self/mountinfo");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FileSystemTypeIn(std::string_view mountinfo, unsigned major, unsigned minor, std::string_view realPath) {
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    std::string byDevice, byPath;
    size_t longest = 0;
    ForEachMount(mountinfo, [&](const TMountLine& mount) {
        // Later lines are mounted over earlier ones: the last match counts.
        if (mount.Device == device) byDevice = mount.Type;
        if (IsUnder(realPath, mount.Point) && mount.Point.size() >= longest) {
            longest = mount.Point.size();
            byPath = mount.Type;
        }
    });
    return byDevice.empty() ? byPath : byDevice;
}

namespace {
std::string TypeOfDevice(const struct stat& st, const std::string& path) {
    return FileSystemTypeIn(MountInfoText(), ::major(st.st_dev), ::minor(st.st_dev), RealPathOr(path));
}
}  // namespace

std::string FileSystemType(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return TypeOfDevice(st, path);
}

std::string FileSystemTypeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    // The folder's own path, as the kernel knows it now.
    return TypeOfDevice(st, "/proc/self/fd/" + std::to_string(fd));
}

TPartitions PartitionsBeside(const std::string& path) {
    TPartitions found;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return found;
    const std::string real = RealPathOr(path);
    const std::string device = std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
    std::string byDevice, byPath;
    size_t longest = 0;
    ForEachMount(MountInfoText(), [&](const TMountLine& mount) {
        if (mount.Source.empty()) return;
        if (mount.Device == device) byDevice = mount.Source;
        if (IsUnder(real, mount.Point) && mount.Point.size() >= longest) {
            longest = mount.Point.size();
            byPath = mount.Source;
        }
    });
    const std::string source = byDevice.empty() ? byPath : byDevice;
    if (source.rfind("/dev/", 0) != 0) return found;
    const std::string devPath = RealPathOr(source);
    const std::string name = devPath.substr(devPath.rfind('/') + 1);
    const std::string sys = "/sys/class/block/" + name;
    struct stat sysSt {};
    if (name.empty() || ::stat(sys.c_str(), &sysSt) != 0) return found;
    found.Known = true;
    found.Device = "/dev/" + name;
    const auto isPartition = [](const std::string& folder) {
        struct stat p {};
        return ::stat((folder + "/partition").c_str(), &p) == 0;
    };
    if (!isPartition(sys)) return found;  // the whole disk: no partition beside it
    char* disk = ::realpath((sys + "/..").c_str(), nullptr);
    const std::string diskPath = disk != nullptr ? disk : std::string();
    ::free(disk);
    DIR* folder = diskPath.empty() ? nullptr : ::opendir(diskPath.c_str());
    if (folder == nullptr) return found;
    std::vector<std::string> others;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string part = entry->d_name;
        if (part == name || part.front() == '.' || !isPartition(diskPath + "/" + part)) continue;
        others.push_back("/dev/" + part);
    }
    ::closedir(folder);
    std::sort(others.begin(), others.end());
    found.Others = std::move(others);
    return found;
}

bool MountSourceIn(std::string_view mountinfo, std::string_view realPath, std::string& source, std::string& inside) {
    size_t longest = 0;
    bool found = false;
    ForEachMount(mountinfo, [&](const TMountLine& mount) {
        // Later lines are mounted over earlier ones: the last match counts.
        if (mount.Source.empty() || !IsUnder(realPath, mount.Point) || mount.Point.size() < longest) return;
        longest = mount.Point.size();
        found = true;
        source = mount.Source;
        std::string below(realPath.substr(mount.Point == "/" ? 1 : mount.Point.size()));
        while (!below.empty() && below.front() == '/') below.erase(0, 1);
        inside = mount.Root == "/" ? below : mount.Root.substr(1) + (below.empty() ? "" : "/" + below);
    });
    return found;
}

bool MountSourceOf(int fd, std::string& source, std::string& inside) {
    char* resolved = ::realpath(("/proc/self/fd/" + std::to_string(fd)).c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string real = resolved;
    ::free(resolved);
    return MountSourceIn(MountInfoText(), real, source, inside);
}

TMountWatch::TMountWatch() : Fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

}  // namespace platform
