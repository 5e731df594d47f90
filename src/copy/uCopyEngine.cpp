#include "uCopyEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Platform.h"
#include "uConstants.h"
#include "uLog.h"

namespace {

// A failure of one file; caught per file, never leaves the run.
struct CopyError {
    std::string Message;
};

[[noreturn]] void ThrowSystem(int err) { throw CopyError{std::generic_category().message(err)}; }

// The copy in progress: a dot-file in the target folder, so a killed run
// never leaves a half file under the real name and folder scans skip it.
// Removed unless released.
class TempFile {
public:
    explicit TempFile(const std::string& folder) {
        static std::uint64_t counter = 0;
        const std::string stem = folder + ".trackferry-" + std::to_string(::getpid()) + "-";
        for (int attempt = 0;; ++attempt) {
            path_ = stem + std::to_string(counter++) + ".part";
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            const int err = errno;
            if (err != EEXIST || attempt >= 100) {
                path_.clear();
                ThrowSystem(err);
            }
        }
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Starts writing the data out now, so the batch's flush finds little left.
    void StartWriteOut() { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }  // only a hint
    // The caller takes over the open file and its removal.
    std::string Release(int& fd) {
        fd = std::exchange(fd_, -1);
        return std::exchange(path_, std::string());
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Reads until `want` bytes are in or the file ends.
size_t ReadFull(int fd, char* buffer, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowSystem(errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void WriteFull(int fd, const char* data, size_t size) {
    if (const int err = platform::WriteAll(fd, data, size)) ThrowSystem(err);
}

enum class Placed { Done, NameTaken };

// Gives the finished copy its name only if nothing has that name by then.
Placed PlaceWithoutReplacing(const std::string& temp, const std::string& destination) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return Placed::Done;
    const int err = errno;
    if (err == EEXIST) return Placed::NameTaken;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) ThrowSystem(err);
    // No such rename here: a hard link never replaces a name either.
    if (::link(temp.c_str(), destination.c_str()) != 0) {
        if (errno == EEXIST) return Placed::NameTaken;
        ThrowSystem(errno);
    }
    ::unlink(temp.c_str());
    return Placed::Done;
}

bool IsCopyableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Best effort: makes the new names themselves durable.
void SyncFolder(const std::string& folder) {
    const platform::TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TCopyEngine::AddBlocks(std::int64_t bytes) {
    // Chunks start on block boundaries, so this is the per-block sum of n / 1024.
    State.CurrentFilePos += bytes;
    State.AllFilesPos += (bytes / kBlockSize) * (kBlockSize / 1024) + (bytes % kBlockSize) / 1024;
}

TCopyEngine::TQueued TCopyEngine::CopyOneFile(const std::string& source, const std::string& destination) {
    TQueued queued(Outcome::Copied, source, destination);
    try {
        // Non-blocking, so a source swapped for a FIFO meanwhile cannot hang us.
        const platform::TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (in.get() < 0) ThrowSystem(errno);
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) ThrowSystem(errno);
        if (!S_ISREG(st.st_mode)) {
            queued.Kind = Outcome::NotFound;
            return queued;
        }

        TempFile out(Folder);
        const std::int64_t size = st.st_size;
        State.CurrentFileMax = size;
        State.CurrentFilePos = 0;
        Observer.ProgressChanged(State);

        const size_t chunk = static_cast<size_t>(BlocksPerIo) * kBlockSize;
        if (Buffer.size() < chunk) Buffer.resize(chunk);
        std::int64_t remaining = size;
        while (remaining > 0) {
            const auto want = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), remaining));
            const size_t got = ReadFull(in.get(), Buffer.data(), want);
            // Shrunk since it was measured: no silently short copy.
            if (got == 0) throw CopyError{txt::SourceChanged};
            WriteFull(out.fd(), Buffer.data(), got);
            remaining -= static_cast<std::int64_t>(got);
            AddBlocks(static_cast<std::int64_t>(got));
            Observer.ProgressChanged(State);
            Observer.ProcessEvents();
        }
        if (::fstat(in.get(), &st) != 0) ThrowSystem(errno);
        if (st.st_size != size) throw CopyError{txt::SourceChanged};
        out.StartWriteOut();
        queued.Temp = out.Release(queued.TempFd);
    } catch (const CopyError& e) {
        queued.Kind = Outcome::Failed;
        queued.Message = e.Message;
        if (!Unattended) Observer.ShowError(e.Message);
    }
    return queued;
}

bool TCopyEngine::IsPending(const std::string& destination) const {
    return std::find(PendingNames.begin(), PendingNames.end(), destination) != PendingNames.end();
}

void TCopyEngine::Enqueue(TQueued queued) {
    if (queued.Kind == Outcome::Copied) {
        if (PendingNames.empty()) PendingSince = NowMs();
        PendingNames.push_back(queued.Destination);
        PendingBytes += State.CurrentFileMax;
    }
    Queue.push_back(std::move(queued));
    if (PendingNames.empty() || static_cast<int>(PendingNames.size()) >= kBatchFiles || PendingBytes >= kBatchBytes ||
        NowMs() - PendingSince >= kBatchMs)
        Commit();
}

void TCopyEngine::Commit() {
    // Write out the whole batch first: the fsyncs that follow then find their
    // data on the device and the file system commits once, not once per file.
    for (const TQueued& queued : Queue)
        if (queued.TempFd >= 0)
            ::sync_file_range(queued.TempFd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    for (TQueued& queued : Queue) Resolve(queued);
    Queue.clear();
    PendingNames.clear();
    PendingBytes = 0;
}

void TCopyEngine::Resolve(TQueued& queued) {
    if (queued.Kind == Outcome::Copied) {
        const std::string temp = std::exchange(queued.Temp, std::string());
        const int fd = std::exchange(queued.TempFd, -1);
        try {
            // The data is on the device before the copy gets its name.
            int err = ::fsync(fd) == 0 ? 0 : errno;
            if (::close(fd) != 0 && err == 0) err = errno;
            if (err != 0) ThrowSystem(err);
            if (PlaceWithoutReplacing(temp, queued.Destination) == Placed::NameTaken) {
                ::unlink(temp.c_str());
                queued.Kind = Outcome::AlreadyLocated;
            }
        } catch (const CopyError& e) {
            ::unlink(temp.c_str());
            queued.Kind = Outcome::Failed;
            queued.Message = e.Message;
            if (!Unattended) Observer.ShowError(e.Message);
        }
    }
    switch (queued.Kind) {
        case Outcome::Copied:
            ++Result.Copied;
            if (Log != nullptr) Log->Add(platform::FormatText(txt::CopiedTo, {queued.Destination}));
            break;
        case Outcome::AlreadyLocated:
            ++Result.AlreadyLocated;
            if (Log != nullptr) Log->Add(platform::FormatText(txt::AlreadyAtTarget, {queued.Destination}));
            break;
        case Outcome::NotFound:
            ++Result.NotFound;
            if (Log != nullptr) Log->AddError(platform::FormatText(txt::SourceDidNotExist, {queued.Source}));
            break;
        case Outcome::Failed:
            ++Result.Failed;
            if (Log != nullptr) Log->AddError(platform::FormatText(txt::CopyingError, {queued.Source, queued.Message}));
            break;
    }
}

void TCopyEngine::DiscardPending() {
    for (const TQueued& queued : Queue) {
        if (queued.TempFd >= 0) ::close(queued.TempFd);
        if (!queued.Temp.empty()) ::unlink(queued.Temp.c_str());
    }
    Queue.clear();
    PendingNames.clear();
    PendingBytes = 0;
}

TCopyResult TCopyEngine::Run(const std::vector<std::string>& sources, const std::string& targetPath,
                             std::int64_t total) {
    if (targetPath.empty()) throw std::invalid_argument("TCopyEngine::Run: no target folder");
    DiscardPending();
    Folder = platform::WithTrailingSeparator(targetPath);
    Result = TCopyResult{};
    State = TCopyProgress{};
    State.FileCount = static_cast<int>(sources.size());
    State.AllFilesMax = total / 1024;
    Observer.ProgressChanged(State);

    for (size_t i = 0; i < sources.size(); ++i) {
        if (Observer.AbortRequested()) break;
        const std::string& source = sources[i];
        State.FileIndex = static_cast<int>(i);
        State.FileName = platform::FileNamePart(source);
        Observer.FileStarted(State);
        Observer.ProcessEvents();

        // Only regular files are copied; a FIFO or device is never opened, and
        // a name like ".." can never lead outside the target folder.
        struct stat st {};
        TQueued queued(Outcome::NotFound, source, {});
        if (IsCopyableName(State.FileName) && ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string destination = Folder + State.FileName;
            if (platform::Exists(destination) || IsPending(destination)) {
                State.AllFilesPos += static_cast<std::int64_t>(st.st_size) / 1024;
                Observer.ProgressChanged(State);
                queued.Kind = Outcome::AlreadyLocated;
                queued.Destination = destination;
            } else {
                queued = CopyOneFile(source, destination);
            }
        }
        Enqueue(std::move(queued));
    }
    Commit();
    if (Result.Copied > 0) SyncFolder(Folder);

    Observer.RunEnded();
    Result.Aborted = Observer.AbortRequested();
    Result.Summary = platform::FormatText(
        Result.Aborted ? txt::CopyAborted : txt::CopyFinished,
        {std::to_string(Result.Copied), std::to_string(Result.AlreadyLocated), std::to_string(Result.NotFound)});
    // Failures are never hidden behind a summary that reads like success.
    if (Result.Failed > 0)
        Result.Summary += platform::FormatText(txt::CopyFailedCount, {std::to_string(Result.Failed)});
    if (Log != nullptr) Log->Add(Result.Summary);
    if (!Unattended) Observer.ShowMessage(Result.Summary);
    return Result;
}
