#include "core/copy/uCopyEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/Platform.h"
#include "core/copy/uCopyAhead.h"
#include "core/copy/uCopyPlan.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uLayout.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uPlaylists.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"

namespace {

// A failure of one file; caught per file, never leaves the run.
struct CopyError {
    std::string Message;
    int Err = 0;            // the errno behind it, when there is one
    bool Creating = false;  // the copy could not even be begun in the folder
};

std::string Reason(int err) { return std::generic_category().message(err); }

[[noreturn]] void ThrowSystem(int err) { throw CopyError{Reason(err), err}; }

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The target itself says no to writing, whatever the file.
bool RefusesWrites(int err) { return err == EROFS || err == EACCES || err == EPERM; }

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

TCopyEngine::TCopyEngine(TReport report, ICopyObserver& observer)
    : Log(report.GetLog()), Observer(observer), Unattended(report.IsUnattended()),
      NoKernel(std::make_unique<TNoKernelCopy>()) {}

TCopyEngine::~TCopyEngine() {
    StopCopyingAhead();
    DiscardPending();
}

void TCopyEngine::AddProgress(std::int64_t from, std::int64_t to, std::int64_t size) {
    State.CurrentFilePos = to;
    State.AllFilesPos += BlockKb(to, size) - BlockKb(from, size);
}

bool TCopyEngine::EventDue() {
    if (EventMs <= 0) return true;
    const std::int64_t now = NowMs();
    if (now - LastEventMs < EventMs) return false;
    LastEventMs = now;
    return true;
}

void TCopyEngine::Step(TCopyStep step) {
    if (StepHook) StepHook(step);
}

void TCopyEngine::Fail(TQueued& queued, const std::string& message) {
    queued.Kind = Outcome::Failed;
    queued.Message = message;
    if (!Unattended) Observer.ShowError(message);
}

void TCopyEngine::Refuse(TQueued& queued, int err) {
    Refused = true;
    queued.Kind = Outcome::Refused;
    queued.Err = err;
    if (!Unattended)
        Observer.ShowError(platform::FormatText(txt::TargetRefusesWrites, {queued.Source, Reason(err)}));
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

TCopyEngine::TQueued TCopyEngine::CopyOneFile(const std::string& source, const std::string& name, std::int64_t size,
                                              std::uint64_t device, platform::TFd* supplied) {
    TQueued queued(Outcome::Copied, source, name);
    queued.Size = size;
    const std::int64_t allFilesPos = State.AllFilesPos;
    try {
        // Non-blocking, so a source swapped for a FIFO meanwhile cannot hang us.
        const platform::TFd in(supplied != nullptr ? std::move(*supplied) : platform::TFd(platform::OpenForRead(source)));
        if (in.get() < 0) ThrowSystem(-in.get());

        // The copy in progress: a dot-file in the target folder, so a killed
        // run never leaves a half file under the real name and folder scans
        // skip it.
        platform::TTempFile out;
        if (const int err = out.CreateAt(PartsFolder(), kPartPrefix, kPartSuffix))
            throw CopyError{Reason(err), err, true};
        AnyCreated = true;
        State.CurrentFileMax = size;
        State.CurrentFilePos = 0;
        if (EventDue()) Observer.ProgressChanged(State);

        bool kernel = !NoKernel->Has(device);
        const int end = CopyWhole(in.get(), out.Fd(), size, ChunkBytes, kernel, Buffer,
                                  [this, size](std::int64_t from, std::int64_t to) {
                                      AddProgress(from, to, size);
                                      if (EventDue()) {
                                          Observer.ProgressChanged(State);
                                          Observer.ProcessEvents();
                                      }
                                  });
        // Refused, or nothing at all from a file that has bytes: many FUSE
        // file systems. The buffer takes over for the device.
        if (!kernel) NoKernel->Add(device);
        // Shrunk or grown since it was measured: no silently short copy.
        if (end == kSourceChanged) throw CopyError{txt::SourceChanged};
        if (end != 0) ThrowSystem(end);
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
        // A target that refuses its very first file refuses them all.
        if (e.Creating && !AnyCreated && RefusesWrites(e.Err)) {
            Refuse(queued, e.Err);
            return queued;
        }
        // The room may be held by later files copied ahead: they go, and
        // this one is tried again, as it would have been copied in its turn.
        if ((e.Err == ENOSPC || e.Err == EDQUOT) && AheadPool && supplied == nullptr) {
            StopCopyingAhead();
            State.AllFilesPos = allFilesPos;
            return CopyOneFile(source, name, size, device);
        }
        Fail(queued, e.Message);
    }
    return queued;
}

void TCopyEngine::CopyAheadUpTo(const std::vector<TPlacedFile>& placed, std::size_t end) {
    if (!AheadPool) return;
    end = std::min(end, placed.size());
    // Whole stretches only, but for the list's last files.
    if (AheadNext + kAheadStretch > end && end < placed.size()) return;
    std::shared_ptr<TAheadStretch> stretch;
    const auto handOver = [&] {
        if (!stretch) return;
        Ahead.push_back(stretch);
        AheadPool->Submit(std::move(stretch), true);
        stretch.reset();
    };
    for (; AheadNext < end; ++AheadNext) {
        const TPlacedFile& file = placed[AheadNext];
        if (file.NoRoom || !Planner->MayTake(*file.Source, file.Folder)) continue;
        // One source per name: a later one of the same name waits for its turn.
        std::string name = AdaptFileName(platform::FileNamePart(*file.Source), Fs.WindowsNames);
        if (!file.Folder.empty()) name = file.Folder + '/' + name;
        if (!AheadNames.insert(NameKey(name, Fs.WindowsNames)).second) continue;
        if (!stretch) {
            stretch = std::make_shared<TAheadStretch>();
            stretch->FolderFd = FolderFd.get();
            stretch->PartsFd = PartsFolder();
            // Copies staged in a folder of their own keep the entry order;
            // elsewhere they are made unnamed, off the folder's lock.
            stretch->Unnamed = PartsName.empty() && !UnnamedRefused;
            stretch->UnnamedRefused = &UnnamedRefused;
            stretch->Limit = std::min({kAheadMaxBytes, Fs.MaxFileSize, static_cast<std::int64_t>(ChunkBytes)});
            stretch->Chunk = ChunkBytes;
            stretch->NoKernel = NoKernel.get();
            stretch->Held = &AheadHeld;
            stretch->Budget = kAheadBytes;
            stretch->Files.reserve(kAheadStretch);
        }
        TAheadFile& ahead = stretch->Files.emplace_back();
        ahead.Index = AheadNext;
        ahead.Source = *file.Source;
        if (!file.Folder.empty()) ahead.LookFirst = std::move(name);
        if (stretch->Files.size() == kAheadStretch) handOver();
    }
    handOver();
}

TAheadFile* TCopyEngine::TakeAhead(std::size_t index) {
    while (!Ahead.empty() && Ahead.front()->Files.back().Index < index) {
        // Their turns are past: their names keep no later source waiting.
        for (const TAheadFile& f : Ahead.front()->Files)
            AheadNames.erase(NameKey(
                f.LookFirst.empty() ? AdaptFileName(platform::FileNamePart(f.Source), Fs.WindowsNames) : f.LookFirst,
                Fs.WindowsNames));
        Ahead.pop_front();
    }
    if (Ahead.empty()) return nullptr;
    TAheadStretch& stretch = *Ahead.front();
    const auto file = std::find_if(stretch.Files.begin(), stretch.Files.end(),
                                   [index](const TAheadFile& f) { return f.Index >= index; });
    if (file == stretch.Files.end() || file->Index != index) return nullptr;
    // Run here when no thread has taken it yet.
    if (!stretch.Awaited) AheadPool->Await(Ahead.front());
    stretch.Awaited = true;
    // Used now or thrown away with its stretch: no longer held either way.
    if (file->Copied) AheadHeld -= file->St.Size;
    return &*file;
}

void TCopyEngine::StopCopyingAhead() {
    // The threads first: nothing is written once the copies made ahead go.
    AheadPool.reset();
    Ahead.clear();
    AheadNext = 0;
    AheadNames.clear();
    AheadHeld = 0;
}

TCopyEngine::TQueued TCopyEngine::TakeCopiedAhead(TAheadFile& ahead, const std::string& source,
                                                  const std::string& name) {
    TQueued queued(Outcome::Copied, source, name);
    const std::int64_t size = ahead.St.Size;
    queued.Size = size;
    AnyCreated = true;
    State.CurrentFileMax = size;
    State.CurrentFilePos = 0;
    if (EventDue()) Observer.ProgressChanged(State);
    std::int64_t done = 0;
    for (const std::int64_t got : ahead.Moved) {
        AddProgress(done, done + got, size);
        done += got;
        if (EventDue()) {
            Observer.ProgressChanged(State);
            Observer.ProcessEvents();
        }
    }
    queued.Temp = std::move(ahead.Temp);
    return queued;
}

void TCopyEngine::Enqueue(TQueued queued) {
    if (queued.Kind == Outcome::Copied) {
        if (PendingNames.empty()) PendingSince = NowMs();
        PendingNames.insert(NameKey(queued.Name, Fs.WindowsNames));
        PendingBytes += queued.Size;
    }
    Queue.push_back(std::move(queued));
    if (PendingNames.empty() || static_cast<int>(PendingNames.size()) >= kBatchFiles || PendingBytes >= kBatchBytes ||
        NowMs() - PendingSince >= kBatchMs)
        Commit();
}

void TCopyEngine::ListBatch() {
    std::vector<TRecordEntry> entries = KeptEntries;
    entries.insert(entries.end(), PlacedEntries.begin(), PlacedEntries.end());
    for (TQueued& queued : Queue) {
        if (queued.Kind != Outcome::Copied) continue;
        // Renaming keeps a file's size and time: the entry is the one the
        // name will have.
        platform::TFileStat st;
        if (queued.Temp.Stat(st) != 0 || !IsRecordPath(queued.Name) || IsRecordFileName(queued.Name) ||
            queued.Name.find_first_of("\r\n") != std::string::npos)
            continue;
        queued.Entry = {queued.Name, st.Size, st.MTimeSec, st.MTimeNsec};
        entries.push_back(queued.Entry);
    }
    try {
        TTargetRecord(FolderFd.get(), Folder, nullptr, RecordFileNameFor(Layout))
            .WriteEntries(entries, RecordProfile, BackslashPaths());
    } catch (const std::system_error&) {
        // The record written at the end says why it cannot be written.
    }
}

void TCopyEngine::Commit() {
    // The whole batch reaches the device with one sync before any of its
    // copies gets its name.
    const TQueued* last = nullptr;
    for (const TQueued& queued : Queue)
        if (queued.Kind == Outcome::Copied) last = &queued;
    int err = 0;
    if (last != nullptr && !Lost) {
        // Names are given only in the folder the run opened.
        if (!TargetStillThere()) {
            LoseTarget();
        } else {
            LastCheckMs = NowMs();
            err = BatchSyncer ? BatchSyncer(FolderFd.get()) : platform::SyncFileSystem(FolderFd.get());
            if (err == 0 && Fs.FuseBlock) {
                platform::TFd file(platform::OpenForReadAt(last->Temp.Folder(), last->Temp.Name()));
                err = file.get() < 0 ? -file.get() : platform::SyncFile(file.get());
            }
        }
    }
    if (err != 0 && TargetGone(err)) LoseTarget();
    const bool naming = last != nullptr && err == 0 && !Lost;
    if (naming) {
        Step(TCopyStep::Synced);
        // A run killed while the names are given leaves copies the record
        // already knows.
        if (WriteRecord) ListBatch();
        Step(TCopyStep::Listed);
        PlugFolder();
    }
    bool missed = false;
    {
        // The batch's lines reach the log file together.
        TLog::TBatch batch(Log);
        for (TQueued& queued : Queue) {
            if (queued.Kind == Outcome::Copied && err != 0 && !Lost) {
                queued.Temp.Discard();
                Fail(queued, Reason(err));
            }
            const bool copy = queued.Kind == Outcome::Copied;
            Resolve(queued);
            if (copy && queued.Kind != Outcome::Copied) missed = true;
        }
    }
    // A copy that did not get its name comes off the record again.
    if (naming && WriteRecord && missed && !Lost) {
        std::vector<TRecordEntry> entries = KeptEntries;
        entries.insert(entries.end(), PlacedEntries.begin(), PlacedEntries.end());
        try {
            TTargetRecord(FolderFd.get(), Folder, nullptr, RecordFileNameFor(Layout))
            .WriteEntries(entries, RecordProfile, BackslashPaths());
        } catch (const std::system_error&) {
        }
    }
    Queue.clear();
    PendingNames.clear();
    PendingBytes = 0;
}

int TCopyEngine::CommitCopy(TQueued& queued) {
    const std::size_t slash = queued.Name.rfind('/');
    // Holding the target's lock, the run alone gives names there, and the
    // planner found this one free: a FUSE lookup per file is spared.
    if (slash == std::string::npos)
        return queued.Temp.CommitNoReplace(queued.Name, NoReplace, FolderFd.get(), TargetLocked);
    // Named in its own folder, reached part by part: a link put in the way
    // since the folder was made leads nowhere else.
    const platform::TFd sub(platform::OpenFolderBeneath(FolderFd.get(), std::string_view(queued.Name).substr(0, slash)));
    if (sub.get() < 0) return -sub.get() == ELOOP ? ENOTDIR : -sub.get();
    return queued.Temp.CommitNoReplace(queued.Name.substr(slash + 1), NoReplace, sub.get(), TargetLocked);
}

void TCopyEngine::Resolve(TQueued& queued) {
    if (queued.Kind == Outcome::Copied) {
        // The copy gets its name only if nothing has that name by then. One
        // that is not placed goes with its dot-file, before anything is shown.
        const int err = Lost ? 0 : CommitCopy(queued);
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
        } else {
            if (WriteRecord && !queued.Entry.Name.empty()) PlacedEntries.push_back(queued.Entry);
            Step(TCopyStep::Placed);
        }
        // Only a name someone else took stays taken.
        if (queued.Kind != Outcome::Copied && queued.Kind != Outcome::AlreadyLocated && Planner)
            Planner->Release(queued.Name);
    }
    const std::string destination = Folder + queued.Name;
    switch (queued.Kind) {
        case Outcome::Copied:
            ++Result.Copied;
            Result.CopiedNames.push_back(queued.Name);
            if (queued.Levelled) ++Result.Levelled;
            if (queued.Note.empty()) {
                Log.Add(platform::FormatText(txt::CopiedTo, {destination}));
            } else {
                ++(queued.FromCache ? Result.FromCache : Result.Converted);
                if (!queued.Warning.empty()) Log.Add(queued.Warning);
                Log.Add(platform::FormatText(txt::ConvertedTo, {destination, queued.Note}));
            }
            if (const int left = queued.Temp.TempNameLeft())
                Log.Add(platform::FormatText(txt::TempNameLeft, {Folder + queued.Temp.LeftName(), std::strerror(left)}));
            break;
        case Outcome::AlreadyLocated:
            ++Result.AlreadyLocated;
            if (RefreshKept && RefreshKept(queued.Name))
                ++KeptLocated;
            else
                Log.Add(platform::FormatText(txt::AlreadyAtTarget, {destination}));
            break;
        case Outcome::SameFile:
            ++Result.SameFile;
            Log.Add(platform::FormatText(txt::SameFileLeftOut, {queued.Source, queued.Message}));
            break;
        case Outcome::NotFound:
            ++Result.NotFound;
            Log.AddError(platform::FormatText(txt::SourceDidNotExist, {queued.Source}));
            break;
        case Outcome::Failed:
            ++Result.Failed;
            Log.AddError(platform::FormatText(queued.Note.empty() ? txt::CopyingError : txt::ConvertingError,
                                              {queued.Source, queued.Message}));
            break;
        case Outcome::Refused:
            ++Result.Failed;
            Log.AddError(platform::FormatText(txt::TargetRefusesWrites, {queued.Source, Reason(queued.Err)}));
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
    TTargetRecord record(FolderFd.get(), Folder, &Log, RecordFileNameFor(Layout));
    // Read as the run began, before the batches were listed in it.
    record.ReportProblem(Previous);
    try {
        RecordedEntries = record.Write(Result.CopiedNames, Previous, RecordProfile, BackslashPaths());
        Step(TCopyStep::Recorded);
    } catch (const std::system_error& e) {
        // The files stay; without a record a refresh just leaves them be.
        Log.AddError(platform::FormatText(txt::RecordNotWritten, {record.RecordPath(), e.code().message()}));
        // Put in order as far as it is known.
        RecordedEntries = KeptEntries;
        RecordedEntries.insert(RecordedEntries.end(), PlacedEntries.begin(), PlacedEntries.end());
    }
}

void TCopyEngine::PutInOrder() {
    std::vector<std::string> order;
    if (WriteRecord) {
        for (const TRecordEntry& entry : RecordedEntries) order.push_back(entry.Name);
    } else {
        order = Result.CopiedNames;
    }
    // Each folder the run wrote to, and every folder above it: a folder's
    // entries are its files and subfolders, in the order the record first
    // reaches them.
    std::vector<std::string> folders{""};
    std::unordered_map<std::string, std::vector<std::string>> children;
    std::unordered_map<std::string, std::unordered_set<std::string>> seen;
    std::unordered_set<std::string> written{""};
    for (const std::string& name : Result.CopiedNames)
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (written.insert(name.substr(0, slash)).second) folders.push_back(name.substr(0, slash));
    for (const std::string& name : order) {
        size_t start = 0;
        for (;;) {
            const size_t slash = name.find('/', start);
            const std::string folder = start == 0 ? std::string() : name.substr(0, start - 1);
            const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (written.count(folder) != 0 && seen[folder].insert(part).second) children[folder].push_back(part);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    // The deepest first: a folder moved while its parent is re-packed keeps
    // its own order.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& f) { return f.empty() ? 0 : 1 + std::count(f.begin(), f.end(), '/'); };
        return depth(a) > depth(b);
    });
    for (const std::string& folder : folders) {
        // Copies wait under their temporary names in the target folder
        // itself, so a folder made now got nothing but its entries, in order.
        if (MadeFolders.count(folder) != 0) continue;
        platform::TFd sub;
        if (!folder.empty()) {
            sub = platform::TFd(platform::OpenFolderBeneath(FolderFd.get(), folder));
            if (sub.get() < 0) {
                Log.AddError(platform::FormatText(txt::OrderNotKept, {Folder + folder, Reason(-sub.get())}));
                continue;
            }
        }
        const std::string shown = folder.empty() ? Folder : Folder + folder + '/';
        const int fd = folder.empty() ? FolderFd.get() : sub.get();
        // exFAT tells from the device where each entry lies, so only what is
        // out of place moves.
        TSlotReader readSlots;
        if (Fs.Entries == TFolderEntries::Exfat)
            readSlots = [fd](TFolderSlots& slots) {
                std::string problem;
                return ReadExfatFolderOf(fd, slots, problem);
            };
        const TRepackResult repack = RepackFolder(
            fd, children[folder],
            [this] {
                Step(TCopyStep::Moved);
                // A window stays painted through a large folder.
                if (EventDue()) Observer.ProcessEvents();
            },
            readSlots);
        for (const auto& stranded : repack.Stranded)
            Log.AddError(platform::FormatText(txt::RepackStranded,
                                              {shown + stranded.Name, stranded.Reason, shown + repack.Staging}));
        if (!repack.Done && repack.Stranded.empty())
            Log.AddError(platform::FormatText(txt::OrderNotKept, {shown, repack.Problem}));
    }
}

bool TCopyEngine::BackslashPaths() const {
    // Only where no name can hold a '\' is it read back as a separator.
    return Layout.BackslashPaths && Fs.WindowsNames;
}

std::string ICopySupplier::LandedName(std::size_t, const std::string& source) const {
    return platform::FileNamePart(source);
}

std::unique_ptr<TOnTarget> TCopyEngine::OnTarget() const {
    if (FolderError != 0 ||
        (Layout.Folders == TFolderScheme::Flat && KeptEntries.empty() && Layout.MaxFiles == 0))
        return nullptr;
    auto there = std::make_unique<TOnTarget>(
        OnTargetOf(FolderFd.get(), KeptEntries, Fs.WindowsNames, {}, Fs.MaxNameLength));
    if (Supplier != nullptr) {
        there->LandedKey = [this](std::size_t index, const std::string& source) {
            return NameKey(AdaptFileName(Supplier->LandedName(index, source), Fs.WindowsNames), Fs.WindowsNames);
        };
        there->LandedSize = [this](std::size_t index, const std::string& source) {
            return Supplier->LandedSize(index, source);
        };
    }
    return there;
}

void TCopyEngine::MakePartsFolder() {
    PartsFd.reset();
    Plugs.clear();
    PartsName.clear();
    // On FAT and exFAT a new entry takes the first free slots its name fits.
    // Copies made and renamed beside their final names would leave such gaps
    // for the next names, out of turn; made in a folder of their own, each
    // name lands behind the one before.
    if (FolderError != 0 || !Fs.EntryOrder) return;
    const std::string name = StagingPartsName(platform::ProcessId());
    if (platform::MakeFolderAt(FolderFd.get(), name) != 0) return;
    PartsFd = platform::TFd(platform::OpenFolderAt(FolderFd.get(), name.c_str()));
    if (PartsFd.get() < 0) {
        PartsFd.reset();
        platform::RemoveFolderAt(FolderFd.get(), name);
        return;
    }
    PartsName = name;
}

void TCopyEngine::PlugFolder() {
    // On exFAT the gaps a record written anew or songs removed left in the
    // target folder are filled first: the batch's names land behind the last
    // entry, in their order, and the re-order finds nothing to move.
    if (PartsName.empty() || Fs.Entries != TFolderEntries::Exfat) return;
    TFolderSlots slots;
    std::string problem;
    if (ReadExfatFolderOf(FolderFd.get(), slots, problem)) PlugFreeRuns(FolderFd.get(), slots, Plugs);
}

void TCopyEngine::RemovePartsFolder() {
    for (const std::string& plug : Plugs) platform::UnlinkAt(FolderFd.get(), plug);
    Plugs.clear();
    if (PartsName.empty()) return;
    PartsFd.reset();
    // Not empty only when a copy could not be removed: the next run puts
    // it back among the leftovers.
    platform::RemoveFolderAt(FolderFd.get(), PartsName);
    PartsName.clear();
}

int TCopyEngine::MakeSubfolder(const std::string& subfolder) {
    if (subfolder.empty() || ReadyFolders.count(subfolder) != 0) return 0;
    for (size_t end = subfolder.find('/');; end = subfolder.find('/', end + 1)) {
        const std::string path = subfolder.substr(0, end);
        if (ReadyFolders.count(path) == 0) {
            // Made and opened part by part beneath the target, never through
            // a link: a file or a link in the way is no folder.
            std::vector<std::string> made;
            const platform::TFd sub(platform::OpenFolderBeneath(FolderFd.get(), path, true, &made));
            MadeFolders.insert(made.begin(), made.end());
            if (sub.get() < 0) return -sub.get() == ELOOP ? ENOTDIR : -sub.get();
            // What a killed re-pack left aside there is back before names are given.
            if (Fs.EntryOrder) RestoreStaged(sub.get(), TargetLocked);
            ReadyFolders.insert(path);
        }
        if (end == std::string::npos) return 0;
    }
}

TCopyResult TCopyEngine::Run(const std::vector<std::string>& sources, const std::string& targetPath,
                             std::int64_t total) {
    return Run(TSourceRefs(sources), targetPath, total);
}

TCopyResult TCopyEngine::Run(const TSourceRefs& sources, const std::string& targetPath, std::int64_t total) {
    if (targetPath.empty()) throw std::invalid_argument("TCopyEngine::Run: no target folder");
    DiscardPending();
    Folder = platform::WithTrailingSeparator(targetPath);
    Result = TCopyResult{};
    KeptLocated = 0;
    State = TCopyProgress{};
    State.FileCount = static_cast<int>(sources.size());
    State.AllFilesMax = total / 1024;
    Lost = false;
    Refused = false;
    AnyCreated = false;
    NoReplace = platform::TNoReplaceSupport();
    NoKernel->Clear();
    EventMs = EventInterval >= 0 ? EventInterval : (Unattended ? kQuietEventMs : 0);
    LastEventMs = NowMs() - EventMs;
    // Every name is made, looked up and given relative to this one handle.
    FolderFd = GivenFolder >= 0 ? platform::DuplicateFd(GivenFolder) : platform::OpenFolder(Folder);
    FolderError = FolderFd.get() < 0 ? -FolderFd.get() : 0;
    platform::TFileStat folderStat;
    if (FolderError == 0) FolderError = platform::StatFd(FolderFd.get(), folderStat);
    FolderId = folderStat.Id;
    LastCheckMs = NowMs();
    Fs = ClassifyFileSystem(!FileSystemTypeOverride.empty() ? FileSystemTypeOverride
                            : FolderError == 0    ? platform::FileSystemTypeOf(FolderFd.get())
                                                  : platform::FileSystemType(Folder));
    Fs.MaxNameLength = Layout.MaxNameLength;
    // What a re-pack killed on the way left aside is back before anything
    // is looked up.
    if (FolderError == 0 && Fs.EntryOrder) RestoreStaged(FolderFd.get(), TargetLocked);
    MakePartsFolder();
    Planner = std::make_unique<TCopyPlanner>(FolderError == 0 ? FolderFd.get() : -1, Folder, Fs);
    ReadyFolders.clear();
    MadeFolders.clear();
    Previous = TRecord();
    KeptEntries.clear();
    PlacedEntries.clear();
    RecordedEntries.clear();
    // Folders place a song that stays where it is, record or not this time.
    if (FolderError == 0 && (WriteRecord || Layout.Folders != TFolderScheme::Flat)) {
        // Read before the first batch is listed in it; its lines are logged
        // where the record is written, as they always were.
        const TTargetRecord record(FolderFd.get(), Folder, nullptr, RecordFileNameFor(Layout));
        Previous = PreviousRecord ? *PreviousRecord : record.Read();
        KeptEntries = record.Kept(Previous);
    }
    // A supplier hands its files in the list's order: the layout's folders
    // apply, its play order is the list's.
    TLayout layout = Layout;
    if (Supplier != nullptr) layout.Order = TPlayOrder::List;
    const std::unique_ptr<TOnTarget> there = OnTarget();
    const std::vector<TPlacedFile> placed = PlaceFiles(sources, layout, Fs.WindowsNames, there.get(), SongTags);
    Planner->Expect(placed, there.get());
    Observer.ProgressChanged(State);

    // Nobody watches the bars move file by file: small files are copied on
    // a few threads ahead of their turn. A daemon's file system (FUSE) takes
    // its writes one by one, and a supplier's files are made in turn.
    StopCopyingAhead();
    UnnamedRefused = false;
    const unsigned cores = std::thread::hardware_concurrency();
    const int threads = AheadThreads >= 0 ? AheadThreads
                        : EventMs > 0 && cores > 1 ? static_cast<int>(std::min(kAheadThreads, cores))
                                                   : 0;
    if (threads > 0 && Supplier == nullptr && FolderError == 0 && !Fs.Fuse)
        AheadPool = std::make_unique<TLoadPool>(threads + 1);

    if (Supplier != nullptr)
        Supplier->SetTargetCheck([this] { return FolderError == 0 && !TargetStillThere(); });
    for (size_t i = 0; i < placed.size() && !Lost && !Refused; ++i) {
        if (Observer.AbortRequested()) break;
        const std::string& source = *placed[i].Source;
        CopyAheadUpTo(placed, i + kAheadFiles);
        TSupplied supplied;
        if (Supplier != nullptr) {
            supplied = Supplier->Supply(i, source);
            if (Supplier->TargetLost()) {
                LoseTarget();
                break;
            }
            if (supplied.Kind == TSupplied::TKind::Dropped) continue;
        }
        const bool converted = supplied.Kind == TSupplied::TKind::Converted;
        State.FileIndex = static_cast<int>(i);
        State.FileName = platform::FileNamePart(source);
        Observer.FileStarted(State);
        if (EventDue()) Observer.ProcessEvents();
        // A pulled stick is found here, or at the latest before any name is
        // given: until then copies go only into the folder opened.
        if (FolderError == 0 && NowMs() - LastCheckMs >= kTargetCheckMs) {
            LastCheckMs = NowMs();
            if (!TargetStillThere()) {
                LoseTarget();
                break;
            }
        }

        if (supplied.Kind == TSupplied::TKind::Failed) {
            TQueued failed(Outcome::NotFound, source, {});
            failed.Note = supplied.Note;  // its line says it was converting
            // One line and the row's mark, never a box per song: the
            // summary names them all.
            failed.Kind = Outcome::Failed;
            failed.Message = supplied.Error;
            Enqueue(std::move(failed));
            continue;
        }
        TAheadFile* const ahead = TakeAhead(i);
        TCopyDecision decision;
        if (placed[i].NoRoom) {
            decision = Planner->NoRoom(source);
        } else if (ahead && ahead->Copied) {
            // Taken as the source is at its turn: one gone or changed since
            // its copy was made is dealt with as if nothing had been made.
            platform::TFileStat now;
            const int err = platform::StatPath(source, now);
            if (err != 0 || now.Id != ahead->St.Id || now.Size != ahead->St.Size ||
                now.MTimeSec != ahead->St.MTimeSec || now.MTimeNsec != ahead->St.MTimeNsec) {
                ahead->Copied = false;
                ahead->Temp.Discard();
            }
            decision = Planner->Decide(source, placed[i].Folder, err, now, placed[i].Staying);
        } else if (converted) {
            platform::TFileStat st;
            platform::TFileStat sourceSt;
            decision = Planner->DecideAs(supplied.Name, supplied.Size,
                                         platform::StatFd(supplied.File.get(), st) == 0 ? st.Id.Device : 0,
                                         placed[i].Folder, source,
                                         platform::StatPath(source, sourceSt) == 0 ? sourceSt.Id : platform::TFileId{},
                                         placed[i].Staying);
        } else if (IsCopyableName(platform::FileNamePart(source))) {
            platform::TFileStat st;
            const int err = platform::StatPath(source, st);
            decision = Planner->Decide(source, placed[i].Folder, err, st, placed[i].Staying);
        }
        TQueued queued(Outcome::NotFound, source, decision.Name);
        if (decision.Verdict != TCopyVerdict::NotFound && FolderError != 0) {
            if (!AnyCreated && RefusesWrites(FolderError))
                Refuse(queued, FolderError);
            else
                Fail(queued, Reason(FolderError));
        } else if (decision.Verdict == TCopyVerdict::TooLarge) {
            // Not one byte is written: the file system cannot hold it.
            State.AllFilesPos += decision.Size / 1024;
            if (EventDue()) Observer.ProgressChanged(State);
            Fail(queued, platform::FormatText(txt::TooLargeForTarget, {Fs.Type}));
        } else if (decision.Verdict == TCopyVerdict::NoRoom) {
            State.AllFilesPos += decision.Size / 1024;
            if (EventDue()) Observer.ProgressChanged(State);
            Fail(queued, PastLimitText(placed[i].Limit, Layout));
        } else if (decision.Verdict == TCopyVerdict::AlreadyLocated || decision.Verdict == TCopyVerdict::SameFile) {
            State.AllFilesPos += decision.Size / 1024;
            if (EventDue()) Observer.ProgressChanged(State);
            queued.Kind = decision.Verdict == TCopyVerdict::SameFile ? Outcome::SameFile : Outcome::AlreadyLocated;
            queued.Message = decision.SameAs;
        } else if (decision.Verdict == TCopyVerdict::Copy) {
            if (const int err = MakeSubfolder(placed[i].Folder)) {
                if (TargetGone(err)) {
                    LoseTarget();
                    queued.Kind = Outcome::Dropped;
                } else if (!AnyCreated && RefusesWrites(err)) {
                    Refuse(queued, err);
                } else {
                    Fail(queued, Reason(err));
                }
                Planner->Release(decision.Name);
            } else if (ahead && ahead->Copied) {
                queued = TakeCopiedAhead(*ahead, source, decision.Name);
            } else {
                // Not copied ahead, or that failed: copied now, where its
                // error, if any, is told.
                queued = CopyOneFile(source, decision.Name, decision.Size, decision.Device,
                                     converted ? &supplied.File : nullptr);
                if (queued.Kind != Outcome::Copied) Planner->Release(decision.Name);
            }
        }
        // Its line names what it became; one that could not be written is a copying error.
        if (queued.Kind == Outcome::Copied) {
            queued.Note = supplied.Note;
            queued.Warning = std::move(supplied.Warning);
            queued.FromCache = supplied.FromCache;
            queued.Levelled = supplied.Levelled;
        }
        Enqueue(std::move(queued));
    }
    StopCopyingAhead();
    Commit();
    RemovePartsFolder();
    if (KeptLocated > 0) Log.Add(platform::FormatText(txt::RefreshKeptLocated, {std::to_string(KeptLocated)}));
    if (WriteRecord && FolderError == 0 && !Lost) WriteTargetRecord();
    // Players on FAT and exFAT play the folder in its directory order.
    if (Fs.EntryOrder && Result.Copied > 0 && !Lost) {
        if (TargetStillThere())
            PutInOrder();
        else
            LoseTarget();
    }
    if (Result.Copied > 0 && !Lost) SyncTarget();
    FolderFd.reset();
    Planner.reset();

    // The last figures, which a quiet run may not have passed on yet.
    if (EventMs > 0) Observer.ProgressChanged(State);
    Observer.RunEnded();
    Result.TargetLost = Lost;
    Result.TargetRefused = Refused;
    Result.Aborted = Observer.AbortRequested() || Lost || Refused;
    Result.Summary = platform::FormatText(
        Lost      ? txt::CopyStoppedTargetLost
        : Refused ? txt::CopyStoppedTargetRefused
        : Result.Aborted ? txt::CopyAborted
                         : txt::CopyFinished,
        {std::to_string(Result.Copied), std::to_string(Result.AlreadyLocated), std::to_string(Result.NotFound)});
    if (RefreshKept) {
        Result.Summary += platform::FormatText(txt::RefreshRemovedCount,
                                               {std::to_string(RefreshRemoved), std::to_string(RefreshStayed)});
    }
    // Failures are never hidden behind a summary that reads like success.
    if (Result.Failed > 0)
        Result.Summary += platform::FormatText(txt::CopyFailedCount, {std::to_string(Result.Failed)});
    if (Supplier != nullptr)
        Result.Summary += platform::FormatText(txt::CopyConvertedCount, {std::to_string(Result.Converted),
                                                                         std::to_string(Result.FromCache)});
    if (Supplier != nullptr && Supplier->Levels())
        Result.Summary += platform::FormatText(txt::CopyLevelledCount, {std::to_string(Result.Levelled)});
    Log.Add(Result.Summary);
    const std::string tail = SummaryTail ? SummaryTail() : std::string();
    if (!Unattended) Observer.ShowMessage(tail.empty() ? Result.Summary : Result.Summary + "\n" + tail);
    return Result;
}
