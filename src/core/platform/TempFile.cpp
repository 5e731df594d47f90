#include "core/platform/TempFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace platform {

namespace {
// One counter for the whole process: two writers in one folder never try
// the same name.
std::atomic<std::uint64_t> NextNumber{0};
constexpr int kMaxAttempts = 100;

// Unnamed files held open across the process: each takes a descriptor
// until it is named, so they may take only part of the limit; beyond it,
// files are made with names.
std::atomic<long> UnnamedHeld{0};

long UnnamedLimit() {
    static const long limit = [] {
        rlimit lim {};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0L;
        // A fill holds thousands of copies between two batch syncs.
        constexpr rlim_t kWanted = 65536;
        if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < kWanted) {
            rlimit raised = lim;
            raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? kWanted : std::min(lim.rlim_max, kWanted);
            if (raised.rlim_cur > lim.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
        }
        const rlim_t cur = lim.rlim_cur == RLIM_INFINITY ? kWanted : std::min(lim.rlim_cur, kWanted);
        return static_cast<long>(cur / 2);
    }();
    return limit;
}

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTTY; }

// Where no rename keeps a name: look, then rename. One race remains: a file
// given the same name by another program between the look and the rename
// would be replaced. Only a writer racing us for the very same name in the
// very same folder within that instant can lose a file that way.
int LookThenMove(int from, const std::string& fromName, int into, const std::string& name, bool knownFree) {
    if (!knownFree) {
        TFileStat st;
        const int err = StatAt(into, name, st);
        if (err == 0) return EEXIST;
        if (err != ENOENT) return err;
    }
    return MoveAt(from, fromName, into, name);
}
}  // namespace

int MoveNoReplace(int from, const std::string& fromName, int into, const std::string& name, TNoReplaceSupport& support,
                  bool knownFree) {
    if (support.Rename) {
        const int err = MoveNoReplaceAt(from, fromName, into, name);
        if (!Unsupported(err)) return err;  // 0, or EEXIST among them: the name is taken
        support.Rename = false;
    }
    return LookThenMove(from, fromName, into, name, knownFree);
}

TTempFile::TTempFile(TTempFile&& other) noexcept
    : OwnedFolder(std::move(other.OwnedFolder)),
      FolderFd(std::exchange(other.FolderFd, -1)),
      File(std::move(other.File)),
      TempName(std::exchange(other.TempName, std::string())),
      TargetName(std::exchange(other.TargetName, std::string())),
      ModeError(other.ModeError),
      UnlinkError(other.UnlinkError),
      Left(std::move(other.Left)),
      Anonymous(std::exchange(other.Anonymous, false)) {}

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
    if (this != &other) {
        Discard();
        OwnedFolder = std::move(other.OwnedFolder);
        FolderFd = std::exchange(other.FolderFd, -1);
        File = std::move(other.File);
        TempName = std::exchange(other.TempName, std::string());
        TargetName = std::exchange(other.TargetName, std::string());
        ModeError = other.ModeError;
        UnlinkError = other.UnlinkError;
        Left = std::move(other.Left);
        Anonymous = std::exchange(other.Anonymous, false);
    }
    return *this;
}

int TTempFile::CreateAt(int folder, std::string_view prefix, std::string_view suffix) {
    Discard();
    ModeError = 0;
    UnlinkError = 0;
    Left.clear();
    const std::string stem = std::string(prefix) + std::to_string(ProcessId()) + "-";
    for (int attempt = 0;; ++attempt) {
        std::string name = stem + std::to_string(NextNumber++) + std::string(suffix);
        const int fd = CreateNewAt(folder, name);
        if (fd >= 0) {
            FolderFd = folder;
            File.reset(fd);
            TempName = std::move(name);
            return 0;
        }
        if (-fd != EEXIST || attempt >= kMaxAttempts) return -fd;
    }
}

int TTempFile::CreateNamedAt(int folder, const std::string& name) {
    Discard();
    ModeError = 0;
    UnlinkError = 0;
    Left.clear();
    const int fd = CreateNewAt(folder, name);
    if (fd < 0) return -fd;
    FolderFd = folder;
    File.reset(fd);
    TempName = name;
    return 0;
}

int TTempFile::CreateUnnamedAt(int folder) {
    Discard();
    ModeError = 0;
    UnlinkError = 0;
    Left.clear();
    if (UnnamedHeld.fetch_add(1) >= UnnamedLimit()) {
        --UnnamedHeld;
        return ENFILE;
    }
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        --UnnamedHeld;
        return err;
    }
    FolderFd = folder;
    File.reset(fd);
    Anonymous = true;
    return 0;
}

int TTempFile::Stat(TFileStat& out) const {
    if (Anonymous) return StatFd(File.get(), out);
    if (TempName.empty()) return EBADF;
    return StatAt(FolderFd, TempName, out);
}

int TTempFile::CreateBeside(const std::string& path) {
    Discard();
    const std::string target = FollowLink(path);
    const std::string folderPath = FolderPart(target);
    // A handle only for naming files in the folder: no right to read it needed.
    TFd folder(::open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno;
    std::string name = FileNamePart(target);
    if (const int err = CreateAt(folder.get(), "." + name + ".tmp-", "")) return err;
    OwnedFolder = std::move(folder);
    TargetName = std::move(name);
    // Replacing a file keeps its permissions, as writing into it would.
    struct stat old {};
    if (::fstatat(FolderFd, TargetName.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(File.get(), old.st_mode & 07777) != 0)
        ModeError = errno;
    return 0;
}

int TTempFile::Write(const char* data, std::size_t size) { return WriteAll(File.get(), data, size); }

int TTempFile::Sync() { return SyncFile(File.get()); }

int TTempFile::Close() { return Anonymous ? 0 : CloseFd(File); }

int TTempFile::Committed() {
    TempName.clear();
    if (Anonymous) {
        // Named now; the data reached the device before, by the caller's sync.
        File.reset();
        Anonymous = false;
        --UnnamedHeld;
    }
    return 0;
}

int TTempFile::LinkUnnamed(int to, const std::string& name) {
    // A link never replaces a name. By the descriptor where the process may
    // (CAP_DAC_READ_SEARCH, or newer kernels for the file's own opener),
    // else through /proc.
    if (::linkat(File.get(), "", to, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    int err = errno;
    if (err != ENOENT && err != EPERM && err != EINVAL) return err;
    const std::string self = "/proc/self/fd/" + std::to_string(File.get());
    if (::linkat(AT_FDCWD, self.c_str(), to, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    err = errno;
    return err;
}

int TTempFile::CommitReplacing(const std::string& name) {
    if (Anonymous) return EINVAL;  // named only by a link, which never replaces
    if (TempName.empty()) return EBADF;
    if (const int err = Close()) return err;
    if (const int err = RenameAt(FolderFd, TempName, name)) return err;
    return Committed();
}

int TTempFile::CommitNoReplace(const std::string& name, TNoReplaceSupport& support, int into, bool knownFree) {
    const int to = into >= 0 ? into : FolderFd;
    UnlinkError = 0;
    Left.clear();
    if (Anonymous) {
        if (const int err = LinkUnnamed(to, name)) return err;  // EEXIST: the name is taken
        return Committed();
    }
    if (TempName.empty()) return EBADF;
    if (const int err = Close()) return err;
    if (support.Rename) {
        const int err = MoveNoReplaceAt(FolderFd, TempName, to, name);
        if (err == 0) return Committed();
        if (!Unsupported(err)) return err;  // EEXIST among them: the name is taken
        // exFAT through FUSE, some network file systems
        support.Rename = false;
    }
    if (support.Link) {
        // A hard link never replaces a name either.
        const int err = LinkAt(FolderFd, TempName, to, name);
        if (err == 0) {
            // The copy is in place under its name; a temporary name left
            // beside it only takes a folder entry, the data is shared.
            UnlinkError = UnlinkAt(FolderFd, TempName);
            if (UnlinkError != 0) Left = TempName;
            return Committed();
        }
        if (!Unsupported(err) && err != EPERM) return err;
        support.Link = false;  // FAT and exFAT have no hard links
    }
    if (const int renamed = LookThenMove(FolderFd, TempName, to, name, knownFree)) return renamed;
    return Committed();
}

void TTempFile::Discard() {
    File.reset();
    if (Anonymous) {
        // Closed without a name: the file system frees it.
        Anonymous = false;
        --UnnamedHeld;
    }
    if (!TempName.empty()) UnlinkAt(FolderFd, TempName);
    TempName.clear();
    TargetName.clear();
    OwnedFolder.reset();
    FolderFd = -1;
}

int ReplaceFile(TTempFile& file, const TWriteContent& content, const TPlaceFile& place) {
    if (!file.Pending()) return EBADF;
    int err = content([&file](std::string_view piece) { return file.Write(piece); });
    // On the device before it takes the name.
    if (err == 0) err = file.Sync();
    if (err == 0) err = file.Close();
    if (err == 0) err = place ? place(file) : file.CommitReplacing();
    if (err != 0) file.Discard();
    return err;
}

int ReplaceFile(TTempFile& file, std::string_view content, const TPlaceFile& place) {
    return ReplaceFile(file, [content](const TWritePiece& write) { return write(content); }, place);
}

}  // namespace platform
