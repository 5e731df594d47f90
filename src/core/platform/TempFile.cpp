#include "TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "FileSystem.h"

namespace platform {

namespace {
// One counter for the whole process: two writers in one folder never try
// the same name.
std::atomic<std::uint64_t> NextNumber{0};
constexpr int kMaxAttempts = 100;

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTTY; }
}  // namespace

TTempFile::TTempFile(TTempFile&& other) noexcept
    : ownedFolder_(std::move(other.ownedFolder_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::move(other.fd_)),
      name_(std::exchange(other.name_, std::string())),
      target_(std::exchange(other.target_, std::string())) {}

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
    if (this != &other) {
        Discard();
        ownedFolder_ = std::move(other.ownedFolder_);
        folder_ = std::exchange(other.folder_, -1);
        fd_ = std::move(other.fd_);
        name_ = std::exchange(other.name_, std::string());
        target_ = std::exchange(other.target_, std::string());
    }
    return *this;
}

int TTempFile::CreateAt(int folder, std::string_view prefix, std::string_view suffix) {
    Discard();
    const std::string stem = std::string(prefix) + std::to_string(ProcessId()) + "-";
    for (int attempt = 0;; ++attempt) {
        std::string name = stem + std::to_string(NextNumber++) + std::string(suffix);
        const int fd = CreateNewAt(folder, name);
        if (fd >= 0) {
            folder_ = folder;
            fd_.reset(fd);
            name_ = std::move(name);
            return 0;
        }
        if (-fd != EEXIST || attempt >= kMaxAttempts) return -fd;
    }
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
    ownedFolder_ = std::move(folder);
    target_ = std::move(name);
    struct stat old {};
    if (::fstatat(folder_, target_.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd_.get(), old.st_mode & 07777);
    return 0;
}

int TTempFile::Write(const char* data, std::size_t size) { return WriteAll(fd_.get(), data, size); }

int TTempFile::Sync() { return SyncFile(fd_.get()); }

int TTempFile::Close() { return CloseFd(fd_); }

int TTempFile::Committed() {
    name_.clear();
    return 0;
}

int TTempFile::CommitReplacing(const std::string& name) {
    if (name_.empty()) return EBADF;
    if (const int err = Close()) return err;
    if (const int err = RenameAt(folder_, name_, name)) return err;
    return Committed();
}

int TTempFile::CommitNoReplace(const std::string& name, TNoReplaceSupport& support) {
    if (name_.empty()) return EBADF;
    if (const int err = Close()) return err;
    if (support.Rename) {
        const int err = RenameNoReplaceAt(folder_, name_, name);
        if (err == 0) return Committed();
        if (!Unsupported(err)) return err;  // EEXIST among them: the name is taken
        support.Rename = false;  // exFAT through FUSE, some network file systems
    }
    if (support.Link) {
        // A hard link never replaces a name either.
        const int err = LinkAt(folder_, name_, name);
        if (err == 0) {
            UnlinkAt(folder_, name_);
            return Committed();
        }
        if (!Unsupported(err) && err != EPERM) return err;
        support.Link = false;  // FAT and exFAT have no hard links
    }
    // Neither is there: look, then rename. One race remains: a file given the
    // same name by another program between the look and the rename would be
    // replaced. Only a writer racing us for the very same name in the very
    // same folder within that instant can lose a file that way.
    TFileStat st;
    const int err = StatAt(folder_, name, st);
    if (err == 0) return EEXIST;
    if (err != ENOENT) return err;
    if (const int renamed = RenameAt(folder_, name_, name)) return renamed;
    return Committed();
}

void TTempFile::Discard() {
    fd_.reset();
    if (!name_.empty()) UnlinkAt(folder_, name_);
    name_.clear();
    target_.clear();
    ownedFolder_.reset();
    folder_ = -1;
}

}  // namespace platform
