// Saving the list as an M3U playlist.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "Platform.h"
#include "uAudioFiles.h"
#include "uConstants.h"
#include "uLog.h"

namespace {

[[noreturn]] void WriteFailed(const std::string& path, int err) {
    throw std::filesystem::filesystem_error("Cannot write playlist", path, std::error_code(err, std::generic_category()));
}

// A file written under a temporary name beside its target and renamed over
// it only when complete: a failure never leaves a cut-off playlist behind.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path) : path_(path), target_(RenameTarget(path)) {
        const std::string folder = platform::FolderPart(target_);
        const std::string prefix = (folder.empty() ? std::string() : platform::WithTrailingSeparator(folder)) + "." +
                                   platform::FileNamePart(target_) + ".tmp-";
        // O_EXCL under a fresh name; the mode follows the umask like any new file.
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            temp_ = prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt > 1000)) WriteFailed(path_, errno);
        }
        // Replacing a file keeps its permissions, as writing into it would.
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 07777);
    }
    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temp_.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void Write(const std::string& bytes) {
        if (const int err = platform::WriteAll(fd_, bytes.data(), bytes.size())) WriteFailed(path_, err);
    }

    void Commit() {
        if (::fsync(fd_) != 0) WriteFailed(path_, errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) WriteFailed(path_, errno);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) WriteFailed(path_, errno);
        committed_ = true;
    }

private:
    // A link named as the playlist is written through, as opening it would.
    static std::string RenameTarget(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return path;
        std::string target(resolved);
        ::free(resolved);
        return target;
    }

    std::string path_;    // as given: named in errors
    std::string target_;  // what the finished file replaces
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void TAudioFiles::SavePlaylist(const std::string& path) {
    if (platform::LowerExtension(path) != ".m3u") {
        Fail(txt::PlaylistFormatNotSupported);
        return;
    }
    WriteM3U(path);
    if (Log != nullptr) Log->Add(platform::FormatText(txt::PlaylistSaved, {path}));
}

void TAudioFiles::WriteM3U(const std::string& path) {
    ReplacingFile file(path);
    std::string chunk = "#EXTM3U\r\n";
    chunk.reserve(1 << 20);
    for (size_t i = 0; i < Files.size(); ++i) {
        const TAudioFile& f = Files[i];
        if (!f.Found) continue;
        // A line break inside a path would turn into lines of their own when
        // the playlist is read back; such an entry cannot be written.
        if (HasLineBreak(f.FilePath)) {
            if (Log != nullptr) Log->AddError(platform::FormatText(txt::PathNotWritableToPlaylist, {f.FilePath}));
            continue;
        }
        chunk += "#EXTINF:";
        chunk += std::to_string(i);
        chunk += ',';
        chunk += f.Title();
        chunk += "\r\n";
        chunk += f.FilePath;
        chunk += "\r\n";
        if (chunk.size() >= (1 << 20)) {
            file.Write(chunk);
            chunk.clear();
        }
    }
    file.Write(chunk);
    file.Commit();
}
