#include "core/copy/uCopyEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/platform/Platform.h"
#include "core/copy/uLeftovers.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"

namespace {

// A failure of one file; caught per file, never leaves the run.
struct CopyError {
    std::string Message;
    int Err = 0;  // the errno behind it, when there is one
};

std::string Reason(int err) { return std::generic_category().message(err); }

[[noreturn]] void ThrowSystem(int err) { throw CopyError{Reason(err), err}; }

// Reads until `want` bytes are in or the file ends.
size_t ReadFull(int fd, char* buffer, size_t want) {
    size_t got = 0;
    if (const int err = platform::ReadFull(fd, buffer, want, got)) ThrowSystem(err);
    return got;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {
// The overall bar's kilobytes for the first `pos` bytes of a file of `size`:
// each whole block of 2049 bytes counts 2, the file's last, short block
// counts its bytes / 1024 once it is done; a block under way counts nothing.
std::int64_t BlockKb(std::int64_t pos, std::int64_t size) {
    constexpr std::int64_t block = TCopyEngine::kBlockSize;
    std::int64_t kb = (pos / block) * (block / 1024);
    if (pos == size) kb += (pos % block) / 1024;
    return kb;
}
}  // namespace

void TCopyEngine::AddProgress(std::int64_t from, std::int64_t to, std::int64_t size) {
    State.CurrentFilePos = to;
    State.AllFilesPos += BlockKb(to, size) - BlockKb(from, size);
}

void TCopyEngine::Fail(TQueued& queued, const std::string& message) {
    queued.Kind = Outcome::Failed;
    queued.Message = message;
    if (!Unattended) Observer.ShowError(message);
}

bool TCopyEngine::TargetStillThere() const {
    platform::TFileStat now;
    return platform::StatPath(Folder, now) == 0 && now.Id == FolderId;
}

bool TCopyEngine::TargetGone(int err) const {
    if (err == ENOTCONN || err == ENODEV || err == ESTALE || err == ENXIO) return true;
    return err != 0 && !TargetStillThere();
}

void TCopyEngine::LoseTarget() {
    if (Lost) return;
    Lost = true;
    const std::string message = platform::FormatText(txt::TargetLost, {Folder});
    Log.AddError(message);
    if (!Unattended) Observer.ShowError(message);
}

TCopyEngine::TQueued TCopyEngine::CopyOneFile(const std::string& source, const std::string& name) {
    TQueued queued(Outcome::Copied, source, name);
    try {
        // Non-blocking, so a source swapped for a FIFO meanwhile cannot hang us.
        const platform::TFd in(platform::OpenForRead(source));
        if (in.get() < 0) ThrowSystem(-in.get());
        platform::TFileStat st;
        if (const int err = platform::StatFd(in.get(), st)) ThrowSystem(err);
        if (!st.Regular) {
            queued.Kind = Outcome::NotFound;
            return queued;
        }

        // The copy in progress: a dot-file in the target folder, so a killed
        // run never leaves a half file under the real name and folder scans
        // skip it.
        platform::TTempFile out;
        if (const int err = out.CreateAt(FolderFd.get(), kPartPrefix, kPartSuffix)) ThrowSystem(err);
        const std::int64_t size = st.Size;
        State.CurrentFileMax = size;
        State.CurrentFilePos = 0;
        Observer.ProgressChanged(State);

        const auto chunk = static_cast<size_t>(ChunkBytes);
        if (Buffer.size() < chunk) Buffer.resize(chunk);
        std::int64_t done = 0;
        while (done < size) {
            const auto want =
                static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), size - done));
            const size_t got = ReadFull(in.get(), Buffer.data(), want);
            // Shrunk since it was measured: no silently short copy.
            if (got == 0) throw CopyError{txt::SourceChanged};
            if (const int err = out.Write(Buffer.data(), got)) ThrowSystem(err);
            AddProgress(done, done + static_cast<std::int64_t>(got), size);
            done += static_cast<std::int64_t>(got);
            Observer.ProgressChanged(State);
            Observer.ProcessEvents();
        }
        if (const int err = platform::StatFd(in.get(), st)) ThrowSystem(err);
        if (st.Size != size) throw CopyError{txt::SourceChanged};
        // A large file starts on its way to the device now, so the batch's one
        // sync finds little left to write; for small files the early starts
        // would cost more than they save.
        if (size >= kWriteOutFrom) platform::StartWriteOut(out.Fd());
        // A daemon that is not on a block device is reached only by an fsync
        // of each file.
        if (Fs.Fuse && !Fs.FuseBlock)
            if (const int err = out.Sync()) ThrowSystem(err);
        if (const int err = out.Close()) ThrowSystem(err);
        queued.Temp = std::move(out);
    } catch (const CopyError& e) {
        if (TargetGone(e.Err)) {
            LoseTarget();
            queued.Kind = Outcome::Dropped;
            return queued;
        }
        Fail(queued, e.Message);
    }
    return queued;
}

void TCopyEngine::Enqueue(TQueued queued) {
    if (queued.Kind == Outcome::Copied) {
        if (PendingNames.empty()) PendingSince = NowMs();
        PendingNames.insert(NameKey(queued.Name, Fs.WindowsNames));
        PendingBytes += State.CurrentFileMax;
    }
    Queue.push_back(std::move(queued));
    if (PendingNames.empty() || static_cast<int>(PendingNames.size()) >= kBatchFiles || PendingBytes >= kBatchBytes ||
        NowMs() - PendingSince >= kBatchMs)
        Commit();
}

void TCopyEngine::Commit() {
    // The whole batch reaches the device with one sync before any of its
    // copies gets its name.
    const TQueued* last = nullptr;
    for (const TQueued& queued : Queue)
        if (queued.Kind == Outcome::Copied) last = &queued;
    int err = 0;
    if (last != nullptr && !Lost) {
        err = platform::SyncFileSystem(FolderFd.get());
        if (err == 0 && Fs.FuseBlock) {
            platform::TFd file(platform::OpenForReadAt(FolderFd.get(), last->Temp.Name()));
            err = file.get() < 0 ? -file.get() : platform::SyncFile(file.get());
        }
    }
    if (err != 0 && TargetGone(err)) LoseTarget();
    for (TQueued& queued : Queue) {
        if (queued.Kind == Outcome::Copied && err != 0 && !Lost) {
            queued.Temp.Discard();
            Fail(queued, Reason(err));
        }
        Resolve(queued);
    }
    Queue.clear();
    PendingNames.clear();
    PendingBytes = 0;
}

void TCopyEngine::Resolve(TQueued& queued) {
    if (queued.Kind == Outcome::Copied) {
        // The copy gets its name only if nothing has that name by then. One
        // that is not placed goes with its dot-file, before anything is shown.
        const int err = Lost ? 0 : queued.Temp.CommitNoReplace(queued.Name, NoReplace);
        queued.Temp.Discard();
        if (Lost) {
            queued.Kind = Outcome::Dropped;
        } else if (err == EEXIST) {
            queued.Kind = Outcome::AlreadyLocated;
        } else if (err != 0) {
            if (TargetGone(err)) {
                LoseTarget();
                queued.Kind = Outcome::Dropped;
            } else {
                Fail(queued, Reason(err));
            }
        }
    }
    const std::string destination = Folder + queued.Name;
    switch (queued.Kind) {
        case Outcome::Copied:
            ++Result.Copied;
            Result.CopiedNames.push_back(queued.Name);
            Log.Add(platform::FormatText(txt::CopiedTo, {destination}));
            break;
        case Outcome::AlreadyLocated:
            ++Result.AlreadyLocated;
            Log.Add(platform::FormatText(txt::AlreadyAtTarget, {destination}));
            break;
        case Outcome::NotFound:
            ++Result.NotFound;
            Log.AddError(platform::FormatText(txt::SourceDidNotExist, {queued.Source}));
            break;
        case Outcome::Failed:
            ++Result.Failed;
            Log.AddError(platform::FormatText(txt::CopyingError, {queued.Source, queued.Message}));
            break;
        case Outcome::Dropped:
            break;
    }
}

void TCopyEngine::DiscardPending() {
    Queue.clear();  // the dot-files go with their entries
    PendingNames.clear();
    PendingBytes = 0;
}

void TCopyEngine::SyncTarget() {
    // The names themselves, then everything else of the file system.
    int err = platform::SyncFile(FolderFd.get());
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = 0;  // folders that cannot be synced alone
    if (err == 0) err = platform::SyncFileSystem(FolderFd.get());
    if (err == 0 && Fs.Fuse && !Result.CopiedNames.empty()) {
        platform::TFd file(platform::OpenForReadAt(FolderFd.get(), Result.CopiedNames.back()));
        if (file.get() >= 0) err = platform::SyncFile(file.get());
    }
    if (err != 0) Log.AddError(platform::FormatText(txt::TargetNotFlushed, {Folder, Reason(err)}));
}

void TCopyEngine::WriteTargetRecord() {
    TTargetRecord record(FolderFd.get(), Folder, &Log);
    const TRecord previous = PreviousRecord ? *PreviousRecord : record.Read();
    try {
        record.Write(Result.CopiedNames, previous);
    } catch (const std::system_error& e) {
        // The files stay; without a record a refresh just leaves them be.
        Log.AddError(platform::FormatText(txt::RecordNotWritten, {record.RecordPath(), e.code().message()}));
    }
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
    Lost = false;
    NoReplace = platform::TNoReplaceSupport();
    // Every name is made, looked up and given relative to this one handle.
    FolderFd = GivenFolder >= 0 ? platform::DuplicateFd(GivenFolder) : platform::OpenFolder(Folder);
    FolderError = FolderFd.get() < 0 ? errno : 0;
    platform::TFileStat folderStat;
    if (FolderError == 0) FolderError = platform::StatFd(FolderFd.get(), folderStat);
    FolderId = folderStat.Id;
    Fs = ClassifyFileSystem(FileSystemTypeOverride.empty() ? platform::FileSystemType(Folder) : FileSystemTypeOverride);
    Observer.ProgressChanged(State);

    for (size_t i = 0; i < sources.size() && !Lost; ++i) {
        if (Observer.AbortRequested()) break;
        const std::string& source = sources[i];
        State.FileIndex = static_cast<int>(i);
        State.FileName = platform::FileNamePart(source);
        Observer.FileStarted(State);
        Observer.ProcessEvents();
        if (FolderError == 0 && !TargetStillThere()) {
            LoseTarget();
            break;
        }

        // Only regular files are copied; a FIFO or device is never opened, and
        // a name like ".." can never lead outside the target folder.
        platform::TFileStat st;
        TQueued queued(Outcome::NotFound, source, {});
        if (IsCopyableName(State.FileName) && platform::StatPath(source, st) == 0 && st.Regular) {
            const std::int64_t size = st.Size;
            const std::string name = AdaptFileName(State.FileName, Fs.WindowsNames);
            platform::TFileStat existing;
            if (FolderError != 0) {
                queued.Name = name;
                Fail(queued, Reason(FolderError));
            } else if (size <= Fs.MaxFileSize) {
                if (platform::StatAt(FolderFd.get(), name, existing) == 0 ||
                    PendingNames.count(NameKey(name, Fs.WindowsNames)) != 0) {
                    State.AllFilesPos += size / 1024;
                    Observer.ProgressChanged(State);
                    queued.Kind = Outcome::AlreadyLocated;
                    queued.Name = name;
                } else {
                    queued = CopyOneFile(source, name);
                }
            } else {
                // Not one byte is written: the file system cannot hold it.
                State.AllFilesPos += size / 1024;
                Observer.ProgressChanged(State);
                queued.Name = name;
                Fail(queued, platform::FormatText(txt::TooLargeForTarget, {Fs.Type}));
            }
        }
        Enqueue(std::move(queued));
    }
    Commit();
    if (WriteRecord && FolderError == 0 && !Lost) WriteTargetRecord();
    if (Result.Copied > 0 && !Lost) SyncTarget();
    FolderFd.reset();

    Observer.RunEnded();
    Result.TargetLost = Lost;
    Result.Aborted = Observer.AbortRequested() || Lost;
    Result.Summary = platform::FormatText(
        Result.Aborted ? txt::CopyAborted : txt::CopyFinished,
        {std::to_string(Result.Copied), std::to_string(Result.AlreadyLocated), std::to_string(Result.NotFound)});
    // Failures are never hidden behind a summary that reads like success.
    if (Result.Failed > 0)
        Result.Summary += platform::FormatText(txt::CopyFailedCount, {std::to_string(Result.Failed)});
    Log.Add(Result.Summary);
    if (!Unattended) Observer.ShowMessage(Result.Summary);
    return Result;
}
