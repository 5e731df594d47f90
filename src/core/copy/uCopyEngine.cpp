#include "core/copy/uCopyEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/copy/uCopyPlan.h"
#include "core/copy/uLayout.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uPlaylists.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Paths.h"
#include "core/platform/Platform.h"

namespace {

// A failure of one file; caught per file, never leaves the run.
struct CopyError {
    std::string Message;
    int Err = 0;            // the errno behind it, when there is one
    bool Creating = false;  // the copy could not even be begun in the folder
};

std::string Reason(int err) { return std::generic_category().message(err); }

[[noreturn]] void ThrowSystem(int err) { throw CopyError{Reason(err), err}; }

// The target itself says no to writing, whatever the file.
bool RefusesWrites(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// Taken as the source is at its turn: one gone or changed since its copy
// was made ahead is dealt with as if nothing had been made.
bool SameAsCopiedAhead(const platform::TFileStat& now, const TAheadFile& ahead) {
    return now.Id == ahead.St.Id && now.Size == ahead.St.Size && now.MTimeSec == ahead.St.MTimeSec &&
           now.MTimeNsec == ahead.St.MTimeNsec;
}

}  // namespace

std::int64_t SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ICopySupplier::LandedName(std::size_t, const std::string& source) const {
    return platform::FileNamePart(source);
}

TCopyEngine::TCopyEngine(TReport report, ICopyObserver& observer, TCopyOptions options)
    : Log(report.GetLog()), Observer(observer), Unattended(report.IsUnattended()), Opts(std::move(options)),
      Meter(observer, [this] { return Now(); }),
      Target(Log, [this](const std::string& text) { ShowError(text); }, [this] { return Now(); }),
      Committer(Log, Target, Opts, Result, [this](const std::string& text) { ShowError(text); },
                [this] { return Now(); }),
      NoKernel(std::make_unique<TNoKernelCopy>()) {}

TCopyEngine::~TCopyEngine() {
    Ahead.Stop();
    Committer.Discard();
}

std::int64_t TCopyEngine::Now() const { return Opts.Clock ? Opts.Clock() : SteadyClockMs(); }

void TCopyEngine::ShowError(const std::string& text) {
    if (!Unattended) Observer.ShowError(text);
}

void TCopyEngine::Refuse(TQueuedCopy& queued, int err) {
    Refused = true;
    queued.Kind = TCopyOutcome::Refused;
    queued.Err = err;
    ShowError(platform::FormatText(txt::TargetRefusesWrites, {queued.Source, Reason(err)}));
}

void TCopyEngine::Reject(TQueuedCopy& queued, int err) {
    if (!AnyCreated && RefusesWrites(err))
        Refuse(queued, err);
    else
        Committer.Fail(queued, Reason(err));
}

TCopyResult TCopyEngine::Run(const std::vector<std::string>& sources, const std::string& targetPath,
                             std::int64_t total) {
    return Run(TSourceRefs(sources), targetPath, total);
}

TCopyResult TCopyEngine::Run(const TSourceRefs& sources, const std::string& targetPath, std::int64_t total) {
    if (targetPath.empty()) throw std::invalid_argument("TCopyEngine::Run: no target folder");
    const std::vector<TPlacedFile> placed = Begin(sources, targetPath, total);
    StartCopyingAhead();
    if (Opts.Supplier != nullptr)
        Opts.Supplier->SetTargetCheck([this] { return Target.Error() == 0 && !Target.StillThere(); });
    for (std::size_t i = 0; i < placed.size() && !Target.Lost() && !Refused; ++i) {
        if (Observer.AbortRequested() || !CopyInTurn(placed, i)) break;
    }
    Finish();
    Summarise();
    return Result;
}

std::vector<TPlacedFile> TCopyEngine::Begin(const TSourceRefs& sources, const std::string& targetPath,
                                            std::int64_t total) {
    Committer.Discard();
    Result = TCopyResult{};
    Refused = false;
    AnyCreated = false;
    NoKernel->Clear();
    ChunkBytes = Opts.BlocksPerIo > 0 ? Opts.BlocksPerIo * kBlockSize : kDefaultChunkBytes;
    Target.Open(targetPath, Opts);
    const bool open = Target.Error() == 0;
    Planner = std::make_unique<TCopyPlanner>(open ? Target.Fd() : -1, Target.Folder(), Target.Fs());
    Planner->SetMadeFolders(&Target.MadeFolders());
    TRecord previous;
    std::vector<TRecordEntry> kept;
    // Folders place a song that stays where it is, record or not this time.
    if (open && (Opts.WriteRecord || Opts.Layout.Folders != TFolderScheme::Flat)) {
        // Read before the first batch is listed in it; its lines are logged
        // where the record is written, as they always were.
        const TTargetRecord record(Target.Fd(), Target.Folder(), nullptr, RecordFileNameFor(Opts.Layout));
        previous = Opts.PreviousRecord ? *Opts.PreviousRecord : record.Read();
        kept = record.Kept(previous);
    }
    Committer.Begin(std::move(previous), std::move(kept), Planner.get());
    // A supplier hands its files in the list's order: the layout's folders
    // apply, its play order is the list's.
    TLayout layout = Opts.Layout;
    if (Opts.Supplier != nullptr) layout.Order = TPlayOrder::List;
    const std::unique_ptr<TOnTarget> there = OnTarget();
    std::vector<TPlacedFile> placed = PlaceFiles(sources, layout, Target.Fs().WindowsNames, there.get(), Opts.SongTags);
    Planner->Expect(placed, there.get());
    Meter.Start(static_cast<int>(sources.size()), total,
                Opts.EventIntervalMs >= 0 ? Opts.EventIntervalMs : (Unattended ? kQuietEventMs : 0));
    return placed;
}

void TCopyEngine::StartCopyingAhead() {
    // Nobody watches the bars move file by file: small files are copied on
    // a few threads ahead of their turn. A daemon's file system (FUSE) takes
    // its writes one by one, and a supplier's files are made in turn.
    const unsigned cores = static_cast<unsigned>(platform::ProcessorCount());
    int threads = Opts.CopyAheadThreads >= 0                     ? Opts.CopyAheadThreads
                  : Meter.EventMs() > 0 && cores > 1 ? static_cast<int>(std::min(kAheadThreads, cores))
                                                                 : 0;
    if (Opts.Supplier != nullptr || Target.Error() != 0 || Target.Fs().Fuse) threads = 0;
    Ahead.Start(threads, Target, ChunkBytes, *NoKernel, Opts.CopiedAhead);
}

bool TCopyEngine::CopyInTurn(const std::vector<TPlacedFile>& placed, std::size_t index) {
    const TPlacedFile& file = placed[index];
    Ahead.HandOutUpTo(placed, index + TCopyAheadScheduler::kFiles, *Planner);
    TSupplied supplied;
    if (Opts.Supplier != nullptr) {
        supplied = Opts.Supplier->Supply(index, *file.Source);
        if (Opts.Supplier->TargetLost()) {
            Target.Lose();
            return false;
        }
        if (supplied.Kind == TSupplied::TKind::Dropped) return true;
    }
    Meter.Turn(index, *file.Source);
    if (!Target.StillThereNow()) return false;
    if (supplied.Kind == TSupplied::TKind::Failed) {
        // One line and the row's mark, never a box per song: the summary
        // names them all.
        TQueuedCopy failed(TCopyOutcome::Failed, index, *file.Source, {});
        failed.Message = supplied.Error;
        failed.Supplied = true;
        Committer.Enqueue(std::move(failed));
        return true;
    }
    TAheadFile* const ahead = Ahead.Take(index);
    const TCopyDecision decision = Decide(file, ahead, supplied);
    TQueuedCopy queued = Land(index, file, decision, ahead, supplied);
    // A line of the supplier's names what it became; one that could not be
    // written is a copying error.
    queued.Supplied = queued.Kind == TCopyOutcome::Copied && supplied.Kind == TSupplied::TKind::Own;
    Committer.Enqueue(std::move(queued));
    return true;
}

TCopyDecision TCopyEngine::Decide(const TPlacedFile& file, TAheadFile* ahead, const TSupplied& supplied) {
    const std::string& source = *file.Source;
    if (file.NoRoom) return Planner->NoRoom(source);
    if (ahead && ahead->Copied) {
        platform::TFileStat now;
        const int err = platform::StatPath(source, now);
        if (err != 0 || !SameAsCopiedAhead(now, *ahead)) {
            ahead->Copied = false;
            ahead->Temp.Discard();
        }
        return Planner->Decide(source, file.Folder, err, now, file.Staying);
    }
    if (supplied.Kind == TSupplied::TKind::Own) {
        platform::TFileStat st;
        platform::TFileStat sourceSt;
        return Planner->DecideAs(supplied.Name, supplied.Size,
                                 platform::StatFd(supplied.File.get(), st) == 0 ? st.Id.Device : 0, file.Folder,
                                 source, platform::StatPath(source, sourceSt) == 0 ? sourceSt.Id : platform::TFileId{},
                                 file.Staying);
    }
    if (!IsCopyableName(platform::FileNamePart(source))) return {};
    platform::TFileStat st;
    const int err = platform::StatPath(source, st);
    return Planner->Decide(source, file.Folder, err, st, file.Staying);
}

TQueuedCopy TCopyEngine::Land(std::size_t index, const TPlacedFile& file, const TCopyDecision& decision,
                              TAheadFile* ahead, TSupplied& supplied) {
    TQueuedCopy queued(TCopyOutcome::NotFound, index, *file.Source, decision.Name);
    if (decision.Verdict != TCopyVerdict::NotFound && Target.Error() != 0) {
        Reject(queued, Target.Error());
        return queued;
    }
    switch (decision.Verdict) {
        case TCopyVerdict::TooLarge:
            // Not one byte is written: the file system cannot hold it.
            Meter.Pass(decision.Size);
            Committer.Fail(queued, platform::FormatText(txt::TooLargeForTarget, {Target.Fs().Type}));
            break;
        case TCopyVerdict::NoRoom:
            Meter.Pass(decision.Size);
            Committer.Fail(queued, PastLimitText(file.Limit, Opts.Layout));
            break;
        case TCopyVerdict::AlreadyLocated:
        case TCopyVerdict::SameFile:
            Meter.Pass(decision.Size);
            queued.Kind = decision.Verdict == TCopyVerdict::SameFile ? TCopyOutcome::SameFile
                                                                     : TCopyOutcome::AlreadyLocated;
            queued.Message = decision.SameAs;
            break;
        case TCopyVerdict::Copy:
            return Write(index, file, decision, ahead, supplied);
        case TCopyVerdict::NotFound:
            break;
    }
    return queued;
}

TQueuedCopy TCopyEngine::Write(std::size_t index, const TPlacedFile& file, const TCopyDecision& decision,
                               TAheadFile* ahead, TSupplied& supplied) {
    if (!Target.Ready(file.Folder)) Committer.BeforeNewFolder();
    if (const int err = Target.MakeSubfolder(file.Folder)) {
        TQueuedCopy queued(TCopyOutcome::NotFound, index, *file.Source, decision.Name);
        if (Target.Gone(err)) {
            Target.Lose();
            queued.Kind = TCopyOutcome::Dropped;
        } else {
            Reject(queued, err);
        }
        Planner->Release(decision.Name);
        return queued;
    }
    if (ahead && ahead->Copied) return TakeCopiedAhead(*ahead, index, *file.Source, decision.Name);
    // Not copied ahead, or that failed: copied now, where its error, if
    // any, is told.
    TQueuedCopy queued =
        CopyOneFile(index, *file.Source, decision.Name, decision.Size, decision.Device,
                    supplied.Kind == TSupplied::TKind::Own ? &supplied.File : nullptr);
    if (queued.Kind != TCopyOutcome::Copied) Planner->Release(decision.Name);
    return queued;
}

TQueuedCopy TCopyEngine::CopyOneFile(std::size_t index, const std::string& source, const std::string& name,
                                     std::int64_t size, std::uint64_t device, platform::TFd* supplied) {
    TQueuedCopy queued(TCopyOutcome::Copied, index, source, name);
    queued.Size = size;
    const std::int64_t position = Meter.Position();
    try {
        // Non-blocking, so a source swapped for a FIFO meanwhile cannot hang us.
        const platform::TFd in(supplied != nullptr ? std::move(*supplied) : platform::TFd(platform::OpenForRead(source)));
        if (in.get() < 0) ThrowSystem(-in.get());

        // The copy in progress: a dot-file in the target folder, so a killed
        // run never leaves a half file under the real name and folder scans
        // skip it.
        // Bound for a folder this run makes, where that waits hidden: under
        // its own name in it.
        platform::TTempFile out;
        const std::size_t slash = name.rfind('/');
        const int waiting = slash == std::string::npos ? -1 : Target.FreshFd(name.substr(0, slash));
        if (const int err = waiting >= 0 ? out.CreateNamedAt(waiting, name.substr(slash + 1))
                                         : out.CreateAt(Target.NextCopyFd(), kPartPrefix, kPartSuffix))
            throw CopyError{Reason(err), err, true};
        AnyCreated = true;
        Meter.Begin(size);
        bool kernel = !NoKernel->Has(device);
        const int end = CopyWhole(in.get(), out.Fd(), size, ChunkBytes, kernel, Buffer,
                                  [this, size](std::int64_t from, std::int64_t to) { Meter.Moved(from, to, size); });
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
        if (Target.Fs().Fuse && !Target.Fs().FuseBlock)
            if (const int err = out.Sync()) ThrowSystem(err);
        if (const int err = out.Close()) ThrowSystem(err);
        queued.Temp = std::move(out);
    } catch (const CopyError& e) {
        if (Target.Gone(e.Err)) {
            Target.Lose();
            queued.Kind = TCopyOutcome::Dropped;
            return queued;
        }
        // A target that refuses its very first file refuses them all.
        if (e.Creating && !AnyCreated && RefusesWrites(e.Err)) {
            Refuse(queued, e.Err);
            return queued;
        }
        // The room may be held by later files copied ahead: they go, and
        // this one is tried again, as it would have been copied in its turn.
        if ((e.Err == ENOSPC || e.Err == EDQUOT) && Ahead.Active() && supplied == nullptr) {
            Ahead.Stop();
            Meter.Rewind(position);
            return CopyOneFile(index, source, name, size, device);
        }
        Committer.Fail(queued, e.Message);
    }
    return queued;
}

TQueuedCopy TCopyEngine::TakeCopiedAhead(TAheadFile& ahead, std::size_t index, const std::string& source,
                                         const std::string& name) {
    TQueuedCopy queued(TCopyOutcome::Copied, index, source, name);
    const std::int64_t size = ahead.St.Size;
    queued.Size = size;
    AnyCreated = true;
    Meter.Begin(size);
    std::int64_t done = 0;
    for (const std::int64_t got : ahead.Moved) {
        Meter.Moved(done, done + got, size);
        done += got;
    }
    queued.Temp = std::move(ahead.Temp);
    return queued;
}

void TCopyEngine::Finish() {
    Ahead.Stop();
    Committer.Commit();
    Target.Unstage();
    Committer.LogKeptLocated();
    if (Opts.WriteRecord && Target.Error() == 0 && !Target.Lost()) Committer.WriteRecord();
    // Players on FAT and exFAT play the folder in its directory order.
    if (Target.Fs().EntryOrder && Result.Copied > 0 && !Target.Lost() && Target.StillThereBeforeNaming()) {
        Target.PutInOrder(Committer.Order(), Result.CopiedNames, [this] {
            if (Opts.StepHook) Opts.StepHook(TCopyStep::Moved);
            // A window stays painted through a large folder.
            Meter.Events();
        });
    }
    if (Result.Copied > 0 && !Target.Lost())
        Target.Sync(Result.CopiedNames.empty() ? "" : std::string(Result.CopiedNames.back()));
    Target.Close();
    Planner.reset();
    Meter.Finish();
    Observer.RunEnded();
}

void TCopyEngine::Summarise() {
    const bool lost = Target.Lost();
    Result.TargetLost = lost;
    Result.TargetRefused = Refused;
    Result.Aborted = Observer.AbortRequested() || lost || Refused;
    Result.Summary = platform::FormatText(
        lost      ? txt::CopyStoppedTargetLost
        : Refused ? txt::CopyStoppedTargetRefused
        : Result.Aborted ? txt::CopyAborted
                         : txt::CopyFinished,
        {std::to_string(Result.Copied), std::to_string(Result.AlreadyLocated), std::to_string(Result.NotFound)});
    if (Opts.RefreshKept) {
        Result.Summary += platform::FormatText(txt::RefreshRemovedCount, {std::to_string(Opts.RefreshRemoved),
                                                                          std::to_string(Opts.RefreshStayed)});
    }
    // Failures are never hidden behind a summary that reads like success.
    if (Result.Failed > 0)
        Result.Summary += platform::FormatText(txt::CopyFailedCount, {std::to_string(Result.Failed)});
    if (Opts.Supplier != nullptr) Result.Summary += Opts.Supplier->SummaryTail();
    Log.Add(Result.Summary);
    const std::string tail = Opts.SummaryTail ? Opts.SummaryTail() : std::string();
    if (!Unattended) Observer.ShowMessage(tail.empty() ? Result.Summary : Result.Summary + "\n" + tail);
}

std::unique_ptr<TOnTarget> TCopyEngine::OnTarget() const {
    const TLayout& layout = Opts.Layout;
    if (Target.Error() != 0 ||
        (layout.Folders == TFolderScheme::Flat && Committer.Kept().empty() && layout.MaxFiles == 0))
        return nullptr;
    auto there = std::make_unique<TOnTarget>(
        OnTargetOf(Target.Fd(), Committer.Kept(), Target.Fs().WindowsNames, {}, Target.Fs().MaxNameLength));
    there->Place = Target.Folder();
    if (ICopySupplier* const supplier = Opts.Supplier) {
        const bool windowsNames = Target.Fs().WindowsNames;
        there->LandedKey = [supplier, windowsNames](std::size_t index, const std::string& source) {
            return NameKey(AdaptFileName(supplier->LandedName(index, source), windowsNames), windowsNames);
        };
        there->LandedSize = [supplier](std::size_t index, const std::string& source) {
            return supplier->LandedSize(index, source);
        };
    }
    return there;
}
