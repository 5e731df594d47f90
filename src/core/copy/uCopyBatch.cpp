#include "core/copy/uCopyBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/copy/uCopyPlan.h"
#include "core/copy/uCopySupplier.h"
#include "core/copy/uCopyTarget.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uMissingSource.h"
#include "core/copy/uPlaylists.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

namespace {
std::string Reason(int err) { return std::generic_category().message(err); }
}  // namespace

TBatchCommitter::TBatchCommitter(TLog& log, TCopyTarget& target, const TCopyOptions& options, TCopyResult& result,
                                 std::function<void(const std::string&)> showError, TCopyClock clock)
    : Log(log), Target(target), Options(options), Result(result), ShowError(std::move(showError)),
      Clock(std::move(clock)) {}

void TBatchCommitter::Begin(TRecord previous, std::vector<TRecordEntry> kept, TCopyPlanner* planner) {
    Discard();
    Planner = planner;
    KeptLocated = 0;
    Previous = std::move(previous);
    KeptEntries = std::move(kept);
    PlacedEntries.clear();
    RecordedEntries.clear();
    SourceOf.clear();
}

void TBatchCommitter::Step(TCopyStep step) const {
    if (Options.StepHook) Options.StepHook(step);
}

TTargetRecord TBatchCommitter::Record(TLog* log) const {
    return TTargetRecord(Target.Fd(), Target.Folder(), log, RecordFileNameFor(Options.Layout));
}

bool TBatchCommitter::BackslashPaths() const {
    // Only where no name can hold a '\' is it read back as a separator.
    return Options.Layout.BackslashPaths && Target.Fs().WindowsNames;
}

void TBatchCommitter::Fail(TQueuedCopy& queued, const std::string& message) {
    queued.Kind = TCopyOutcome::Failed;
    queued.Message = message;
    ShowError(message);
}

void TBatchCommitter::Enqueue(TQueuedCopy queued) {
    if (queued.Kind == TCopyOutcome::Copied) {
        if (PendingNames.empty()) PendingSince = Clock();
        PendingNames.insert(NameKey(queued.Name, Target.Fs().WindowsNames));
        PendingBytes += queued.Size;
    }
    Queue.push_back(std::move(queued));
    // On FUSE exfat-fuse walks the folder the copies wait in for each of
    // them: fewer to a batch keep that walk short, and a sync costs little
    // more than the bytes it writes.
    int most = Options.BatchFiles > 0 ? Options.BatchFiles : kBatchFiles;
    if (Target.Fs().Fuse) most = std::min(most, kFuseBatchFiles);
    if (PendingNames.empty() || static_cast<int>(PendingNames.size()) >= most ||
        PendingBytes >= MostBytes(Target.Fs(), Options) || Clock() - PendingSince >= kBatchMs)
        Commit();
}

void TBatchCommitter::BeforeNewFolder() {
    if (!Target.Fs().Fuse || !Target.Staged()) return;
    const int most = std::min(Options.BatchFiles > 0 ? Options.BatchFiles : kBatchFiles, kFuseBatchFiles);
    if (2 * static_cast<int>(PendingNames.size()) >= most) Commit();
}

std::int64_t TBatchCommitter::MostBytes(const TTargetFs& fs, const TCopyOptions& options) {
    if (options.BatchBytes > 0) return options.BatchBytes;
    return fs.Fuse ? kFuseBatchBytes : kBatchBytes;
}

void TBatchCommitter::Discard() {
    Queue.clear();
    PendingNames.clear();
    PendingBytes = 0;
    CommitFolder.reset();
    CommitFolderName.clear();
}

int TBatchCommitter::SyncBatch(const TQueuedCopy& last) {
    // Names are given only in the folder the run opened.
    if (!Target.StillThereBeforeNaming()) return 0;
    int err = Options.BatchSyncer ? Options.BatchSyncer(Target.Fd()) : platform::SyncFileSystem(Target.Fd());
    if (err == 0 && Target.Fs().FuseBlock) {
        platform::TFd file(platform::OpenForReadAt(last.Temp.Folder(), last.Temp.Name()));
        err = file.get() < 0 ? -file.get() : platform::SyncFile(file.get());
    }
    return err;
}

void TBatchCommitter::ListBatch() {
    std::vector<TRecordEntry> entries = KeptEntries;
    entries.insert(entries.end(), PlacedEntries.begin(), PlacedEntries.end());
    for (TQueuedCopy& queued : Queue) {
        if (queued.Kind != TCopyOutcome::Copied) continue;
        // Renaming keeps a file's size and time: the entry is the one the
        // name will have.
        if (!IsRecordPath(queued.Name) || IsRecordFileName(queued.Name) ||
            queued.Name.find_first_of("\r\n") != std::string::npos || !EntryOf(queued))
            continue;
        entries.push_back(queued.Entry);
    }
    try {
        Record().WriteEntries(entries, Options.RecordProfile, BackslashPaths());
    } catch (const std::system_error&) {
        // The record written at the end says why it cannot be written.
    }
}

bool TBatchCommitter::EntryOf(TQueuedCopy& queued) {
    // A copy waiting in a folder this run makes, as the device has it: no
    // request to the daemon.
    const std::size_t slash = queued.Name.rfind('/');
    std::int64_t size = 0, sec = 0;
    if (slash != std::string::npos && queued.Temp.Folder() == Target.WaitingFd(queued.Name.substr(0, slash)) &&
        Target.FreshEntry(queued.Name.substr(0, slash), queued.Temp.Name(), size, sec) && size == queued.Size) {
        queued.Entry = {queued.Name, size, sec, 0};
        return true;
    }
    platform::TFileStat st;
    if (queued.Temp.Stat(st) != 0) return false;
    queued.Entry = {queued.Name, st.Size, st.MTimeSec, st.MTimeNsec};
    return true;
}

void TBatchCommitter::Relist() {
    std::vector<TRecordEntry> entries = KeptEntries;
    entries.insert(entries.end(), PlacedEntries.begin(), PlacedEntries.end());
    try {
        Record().WriteEntries(entries, Options.RecordProfile, BackslashPaths());
    } catch (const std::system_error&) {
    }
}

void TBatchCommitter::Commit() {
    // The whole batch reaches the device with one sync before any of its
    // copies gets its name.
    const TQueuedCopy* last = nullptr;
    for (const TQueuedCopy& queued : Queue)
        if (queued.Kind == TCopyOutcome::Copied) last = &queued;
    const int err = last != nullptr && !Target.Lost() ? SyncBatch(*last) : 0;
    if (err != 0 && Target.Gone(err)) Target.Lose();
    const bool naming = last != nullptr && err == 0 && !Target.Lost();
    if (naming) {
        Step(TCopyStep::Synced);
        // A run killed while the names are given leaves copies the record
        // already knows.
        if (Options.WriteRecord) ListBatch();
        Step(TCopyStep::Listed);
        Target.Plug();
    }
    bool missed = false;
    {
        // The batch's lines reach the log file together.
        TLog::TBatch batch(Log);
        for (TQueuedCopy& queued : Queue) {
            if (queued.Kind == TCopyOutcome::Copied && err != 0 && !Target.Lost()) {
                queued.Temp.Discard();
                Fail(queued, Reason(err));
            }
            const bool copy = queued.Kind == TCopyOutcome::Copied;
            if (copy) Name(queued);
            Resolve(queued);
            if (copy && queued.Kind != TCopyOutcome::Copied) missed = true;
        }
    }
    // A copy that did not get its name comes off the record again.
    if (naming && Options.WriteRecord && missed && !Target.Lost()) Relist();
    Discard();
    Target.DropFresh();
    if (naming) Target.RenewParts();
}

int TBatchCommitter::CommitCopy(TQueuedCopy& queued) {
    const std::size_t slash = queued.Name.rfind('/');
    // Holding the target's lock, the run alone gives names there, and the
    // planner found this one free: a FUSE lookup per file is spared.
    if (slash == std::string::npos)
        return queued.Temp.CommitNoReplace(queued.Name, Target.NoReplace(), Target.Fd(), Target.Locked());
    const std::string folder = queued.Name.substr(0, slash);
    // A copy waiting in the hidden folder of a folder this run makes goes
    // into place with it. Should something have taken the folder's name,
    // each copy goes in on its own, never over a name.
    bool free = Target.Locked();
    if (const int waiting = Target.WaitingFd(folder); waiting >= 0) {
        const int err = Target.PlaceFresh(folder);
        if (err == 0 && queued.Temp.Folder() == waiting) {
            queued.Temp.MovedAlong();
            return 0;
        }
        if (err != 0 && err != EEXIST) return err;
        free = free && err == 0;
    }
    // Named in its own folder, reached part by part: a link put in the way
    // since the folder was made leads nowhere else. It stays open for the
    // batch's next copy named there: a layout fills one folder after
    // another, and on FUSE each opening is two requests to the daemon.
    if (CommitFolder.get() < 0 || CommitFolderName != folder) {
        CommitFolder = platform::TFd(platform::OpenFolderBeneath(Target.Fd(), folder));
        CommitFolderName.assign(folder);
        if (const int err = -CommitFolder.get(); err > 0) {
            CommitFolder.reset();
            CommitFolderName.clear();
            return err == ELOOP ? ENOTDIR : err;
        }
    }
    return queued.Temp.CommitNoReplace(queued.Name.substr(slash + 1), Target.NoReplace(), CommitFolder.get(), free);
}

void TBatchCommitter::Name(TQueuedCopy& queued) {
    // The copy gets its name only if nothing has that name by then. One
    // that is not placed goes with its dot-file, before anything is shown.
    const bool lost = Target.Lost();
    const int err = lost ? 0 : CommitCopy(queued);
    queued.Temp.Discard();
    if (lost) {
        queued.Kind = TCopyOutcome::Dropped;
    } else if (err == EEXIST) {
        queued.Kind = TCopyOutcome::AlreadyLocated;
    } else if (err != 0) {
        if (Target.Gone(err)) {
            Target.Lose();
            queued.Kind = TCopyOutcome::Dropped;
        } else {
            Fail(queued, Reason(err));
        }
    } else {
        if (Options.WriteRecord && !queued.Entry.Name.empty()) PlacedEntries.push_back(queued.Entry);
        Step(TCopyStep::Placed);
    }
    // Only a name someone else took stays taken.
    if (queued.Kind != TCopyOutcome::Copied && queued.Kind != TCopyOutcome::AlreadyLocated && Planner)
        Planner->Release(queued.Name);
}

void TBatchCommitter::Resolve(TQueuedCopy& queued) {
    ICopySupplier* const supplier = queued.Supplied ? Options.Supplier : nullptr;
    if (Options.RecordOrder && (queued.Kind == TCopyOutcome::Copied || queued.Kind == TCopyOutcome::AlreadyLocated))
        SourceOf.emplace(queued.Name, queued.Source);
    const std::string destination = Target.Folder() + queued.Name;
    switch (queued.Kind) {
        case TCopyOutcome::Copied:
            ++Result.Copied;
            Result.CopiedNames.push_back(queued.Name);
            if (supplier == nullptr || !supplier->Landed(queued.Index, destination))
                Log.Add(platform::FormatText(txt::CopiedTo, {destination}));
            if (const int left = queued.Temp.TempNameLeft())
                Log.Add(platform::FormatText(txt::TempNameLeft,
                                             {Target.Folder() + queued.Temp.LeftName(), std::strerror(left)}));
            break;
        case TCopyOutcome::AlreadyLocated:
            ++Result.AlreadyLocated;
            if (Options.RefreshKept && Options.RefreshKept(queued.Name))
                ++KeptLocated;
            else
                Log.Add(platform::FormatText(txt::AlreadyAtTarget, {destination}));
            break;
        case TCopyOutcome::SameFile:
            ++Result.SameFile;
            Log.Add(platform::FormatText(txt::SameFileLeftOut, {queued.Source, queued.Message}));
            break;
        case TCopyOutcome::NotFound:
            ++Result.NotFound;
            Log.AddError(MissingSourceLine(queued.Source));
            break;
        case TCopyOutcome::Failed: {
            ++Result.Failed;
            std::string line = supplier ? supplier->FailedLine(queued.Index, queued.Source, queued.Message) : "";
            Log.AddError(line.empty() ? platform::FormatText(txt::CopyingError, {queued.Source, queued.Message}) : line);
            break;
        }
        case TCopyOutcome::Refused:
            ++Result.Failed;
            Log.AddError(platform::FormatText(txt::TargetRefusesWrites, {queued.Source, Reason(queued.Err)}));
            break;
        case TCopyOutcome::Dropped:
            break;
    }
}

void TBatchCommitter::LogKeptLocated() const {
    if (KeptLocated > 0) Log.Add(platform::FormatText(txt::RefreshKeptLocated, {std::to_string(KeptLocated)}));
}

void TBatchCommitter::WriteRecord() {
    TTargetRecord record = Record(&Log);
    // Read as the run began, before the batches were listed in it; a
    // record the caller read has had its line.
    if (!Options.PreviousRecord) record.ReportProblem(Previous);
    try {
        // In play order, what stays is stat'ed again; the copies are taken
        // as they were listed.
        RecordedEntries = Options.RecordOrder ? record.Write(NamesInPlayOrder(), TRecord(), Options.RecordProfile,
                                                             BackslashPaths(), PlacedEntries)
                                              : record.Write(Result.CopiedNames, Previous, Options.RecordProfile,
                                                             BackslashPaths(), PlacedEntries);
        Step(TCopyStep::Recorded);
    } catch (const std::system_error& e) {
        // The files stay; without a record a refresh just leaves them be.
        Log.AddError(platform::FormatText(txt::RecordNotWritten, {record.RecordPath(), e.code().message()}));
        // Put in order as far as it is known.
        RecordedEntries = KeptEntries;
        RecordedEntries.insert(RecordedEntries.end(), PlacedEntries.begin(), PlacedEntries.end());
    }
}

std::vector<std::string> TBatchCommitter::NamesInPlayOrder() const {
    std::vector<std::string> names;
    names.reserve(KeptEntries.size() + Result.CopiedNames.size());
    for (const TRecordEntry& entry : KeptEntries) names.push_back(entry.Name);
    names.insert(names.end(), Result.CopiedNames.begin(), Result.CopiedNames.end());
    std::vector<std::int64_t> rank(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto source = SourceOf.find(names[i]);
        rank[i] = Options.RecordOrder(names[i], source == SourceOf.end() ? std::string() : source->second);
    }
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rank[a] < rank[b];  // no place known (-1): first, as they were on record
    });
    std::vector<std::string> ordered;
    ordered.reserve(names.size());
    for (const std::size_t i : order) ordered.push_back(std::move(names[i]));
    return ordered;
}

std::vector<std::string> TBatchCommitter::Order() const {
    if (!Options.WriteRecord) return Result.CopiedNames;
    std::vector<std::string> order;
    order.reserve(RecordedEntries.size());
    for (const TRecordEntry& entry : RecordedEntries) order.push_back(entry.Name);
    return order;
}
