#include "core/run/uFillRun.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include "core/copy/uDryRun.h"
#include "core/copy/uLeftovers.h"
#include "core/log/Errors.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uSource.h"

namespace {

// The hourglass, or whatever the host shows for long work, for a scope.
class TBusy {
public:
    explicit TBusy(IFillObserver& observer) : Observer(observer) { Observer.Busy(true); }
    ~TBusy() { Observer.Busy(false); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    IFillObserver& Observer;
};

// The copy's view of its host, with the run's stop requests added: a signal
// stops the copy before its next file as the host's Abort does, and is
// heard between the blocks of a long file.
class TStoppableCopy : public ICopyObserver {
public:
    TStoppableCopy(ICopyObserver& shown, TStopRequests& stop) : Shown(shown), Stop(stop) {}
    bool AbortRequested() override { return Stop.Poll() || Shown.AbortRequested(); }
    void ProcessEvents() override {
        Stop.Poll();
        Shown.ProcessEvents();
    }
    void FileStarted(const TCopyProgress& progress) override { Shown.FileStarted(progress); }
    void ProgressChanged(const TCopyProgress& progress) override { Shown.ProgressChanged(progress); }
    void RunEnded() override { Shown.RunEnded(); }
    void ShowError(const std::string& text) override { Shown.ShowError(text); }
    void ShowMessage(const std::string& text) override { Shown.ShowMessage(text); }

private:
    ICopyObserver& Shown;
    TStopRequests& Stop;
};

}  // namespace

int FillExitStatus(bool copyReached, int errorLines, int stopSignal) {
    if (stopSignal != 0) return 128 + stopSignal;
    if (!copyReached) return 2;
    return errorLines > 0 ? 1 : 0;
}

// What a command of the window holds while it runs: the target folder and
// its lock, let go of however the command ends, and a refresh's plan.
class TFillRun::THold {
public:
    explicit THold(TFillRun& run) : Run(run) {
        Run.Lost = false;
    }
    ~THold() {
        Run.Refreshing.reset();
        Run.LetGoOfTarget();
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

private:
    TFillRun& Run;
};

TFillRun::TFillRun(TCoreObjects& core, IFillObserver& observer, TFillOptions options)
    : Core(core), Observer(observer), Options(options) {
    Core.Log.SetSink([this](const std::string& line) { Observer.LogLine(line); });
    // Every load of the list, the run's and the window's own, tells its
    // count and ends at a stop between its entries.
    Core.AudioFiles.SetLoadWatch({[this](int added) { Observer.Loading(added); }, [this] { return Core.Stop.Poll(); }});
}

TFillRun::~TFillRun() {
    LetGoOfTarget();
    Core.AudioFiles.SetLoadWatch({});
    Core.Log.SetSink(nullptr);
}

int TFillRun::ExitStatus() const {
    return FillExitStatus(CopyReached, Core.Log.ErrorCount(), Core.Stop.GetSignal());
}

void TFillRun::Fail(const std::string& message) const {
    LogThenRaise(Core.Log, Core.Unattended, message);
}

bool TFillRun::StopRequested() { return Core.Stop.PollNow(); }

template <class Body>
bool TFillRun::Step(Body&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        Core.Log.AddError(e.what());
    } catch (...) {
        Core.Log.AddError(txt::UnknownError);
    }
    return false;
}

// ---------------------------------------------------------------- the target held

bool TFillRun::HoldTarget() {
    if (Core.Target.IsOpen()) return true;
    const int err = Core.Target.Open();
    if (err == ESTALE) return TargetLost();
    if (err == ENOENT || err == ENOTDIR) return Fail(txt::TargetDoesNotExist), false;
    if (err != 0) throw std::system_error(err, std::generic_category(), Core.Target.GetPath());
    if (!Lock()) {
        Core.Target.Close();
        return false;
    }
    RemoveLeftovers();
    return true;
}

void TFillRun::LetGoOfTarget() {
    TargetLock.Release();
    Core.Target.Close();
}

bool TFillRun::GoingOn() {
    if (Core.Stop.Poll()) return false;
    if (Core.Target.StillThere()) return true;
    NoteTargetLost();
    return false;
}

void TFillRun::NoteTargetLost() {
    if (Lost) return;
    Lost = true;
    Core.Log.AddError(platform::FormatText(txt::TargetLost, {Core.Target.GetPath()}));
}

bool TFillRun::TargetLost() {
    NoteTargetLost();
    if (!Core.Unattended) throw TError(platform::FormatText(txt::TargetLost, {Core.Target.GetPath()}));
    return false;
}

// ---------------------------------------------------------------- the unattended run

void TFillRun::Run(const std::string& source, const std::string& target) {
    Ran = true;
    // A stop asked before the run is logged now, and ends the load at once.
    StopRequested();
    bool ready = false;
    {
        TBusy busy(Observer);
        // A source that failed to load leaves nothing to check or copy; the
        // target is still looked at, so the log tells about both.
        const bool loaded = Step([&] { Load(source); });
        if (!StopRequested()) {
            const bool targetSet = Step([&] { TakeTarget(target); });
            const bool hasFiles = loaded && Core.AudioFiles.IsLoaded();
            if (Options.Refresh && targetSet && Core.Target.IsSet() && !hasFiles)
                Core.Log.Add(txt::RefreshLeftAsItWas);
            bool prepared = false;
            ready = hasFiles && targetSet && Core.Target.IsSet() && !StopRequested() && Step([&] {
                        if (Options.Refresh) {
                            prepared = PrepareRefresh();
                        } else {
                            Check();
                            prepared = true;
                        }
                    }) && prepared;
        }
        Step([&] { Observer.ListChanged(); });
    }
    if (ready && !StopRequested()) Step([&] { CopyOrList(); });
    LetGoOfTarget();
}

void TFillRun::Load(const std::string& source) {
    // An empty source has no folder: the current one stays.
    const TBaseFolder base = source.empty() ? TBaseFolder() : TryMakeFolderCurrent(source);
    LoadSource(Core.AudioFiles, source, base);
}

void TFillRun::TakeTarget(const std::string& target) {
    // A folder that cannot be opened is not held; choosing it says why, or
    // the copy's checks do.
    if (platform::IsDirectory(target) && Core.Target.Open(target) == 0) {
        if (!Lock()) {
            Core.Target.Close();
            return;
        }
        RemoveLeftovers();
    }
    ChooseTarget(target);
}

bool TFillRun::Lock() {
    switch (TargetLock.Take(Core.Target.FolderFd())) {
        case TTargetLock::TState::InUse:
            // Another run is filling it: no target, so nothing is checked or copied.
            Fail(txt::TargetInUse);
            return false;
        case TTargetLock::TState::Failed:
            Core.Log.AddError(platform::FormatText(txt::TargetNotLocked, {TargetLock.GetReason()}));
            break;
        case TTargetLock::TState::Held:
            break;
    }
    return true;
}

void TFillRun::RemoveLeftovers() {
    // Only while no other run writes there; a dry run touches nothing.
    if (!TargetLock.IsHeld() || Options.DryRun) return;
    const int removed = ::RemoveLeftovers(Core.Target.FolderFd());
    if (removed > 0) Core.Log.Add(platform::FormatText(txt::LeftoversRemoved, {std::to_string(removed)}));
}

void TFillRun::ChooseTarget(const std::string& target) { Core.Target.SetPath(target); }

// ---------------------------------------------------------------- refresh

bool TFillRun::PrepareRefresh() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet), false;
    if (!HoldTarget()) return false;
    PlanRefresh();
    // The new fill first, as if every file that may go had gone.
    Check();
    if (Core.AudioFiles.CheckedCount() == 0) {
        // Nothing to put in their place: nothing goes. The copy's checks
        // say why nothing is copied.
        Core.Log.Add(txt::RefreshLeftAsItWas);
        return true;
    }
    if (!ChooseRemovals()) return false;
    TBusy busy(Observer);
    return Remove();
}

void TFillRun::PlanRefresh() {
    TRefresh refresh;
    refresh.Record.emplace(Core.Target.FolderFd(), Core.Target.GetPath(), &Core.Log);
    refresh.Previous = refresh.Record->Read();
    refresh.Fs = ClassifyFileSystem(Core.Target.FileSystemType());
    refresh.Plan = PlanRemovals(refresh.Record->FolderFd(), refresh.Previous, Core.Target.Space().Unit);
    refresh.Recorded = refresh.Plan.RemoveCount;
    refresh.Freed = refresh.Plan.FreedBytes;
    refresh.KeptEntries = refresh.Recorded;
    Refreshing = std::move(refresh);
}

bool TFillRun::ChooseRemovals() {
    TRefresh& refresh = *Refreshing;
    const bool windowsNames = refresh.Fs.WindowsNames;
    std::unordered_set<std::string> checked;
    for (const TAudioFile& file : Core.AudioFiles.GetFiles())
        if (file.Checked)
            checked.insert(NameKey(AdaptFileName(platform::FileNamePart(file.FilePath), windowsNames), windowsNames));
    // What the checked files need against the room there is now.
    const TBudget budget = ReadBudget(Core.Target, true, refresh.KeptEntries, 0);
    const std::int64_t checkedAgain = LimitRemovals(refresh.Plan, checked, windowsNames, budget.Space.Available,
                                                    budget.Needed(Core.AudioFiles));
    // Asked once, before anything is removed; a run that asks nobody does not.
    if (!Core.Unattended && refresh.Plan.RemoveCount > 0 && !Observer.ConfirmRefresh(refresh.Plan.RemoveCount))
        return false;
    refresh.Freed = checkedAgain;
    if (Options.DryRun) {
        refresh.Freed += refresh.Plan.FreedBytes;
        refresh.KeptEntries = refresh.Recorded - refresh.Plan.RemoveCount;
        for (const TPlannedFile& file : refresh.Plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove)
                refresh.Leaving.insert(NameKey(file.Entry.Name, windowsNames));
    }
    return true;
}

bool TFillRun::Remove() {
    TRefresh& refresh = *Refreshing;
    if (Options.DryRun) {
        ListRemovals(*refresh.Record, refresh.Plan);
        return true;
    }
    const TRemovalResult result = CarryOutRemovals(*refresh.Record, refresh.Plan, [this] { return GoingOn(); });
    // What could not be removed stays on the record, with what stays anyway.
    refresh.KeptEntries = refresh.Recorded - result.Removed;
    if (Lost) return TargetLost();
    return !result.Stopped;
}

void TFillRun::RefreshTarget() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet);
    if (!Core.Target.IsSet()) Observer.AskForTarget();
    if (!Core.Target.IsSet()) return;
    // However it ends, the next copy is an ordinary one again.
    THold hold(*this);
    if (PrepareRefresh()) CopyOrList();
}

// ---------------------------------------------------------------- check and room

bool TFillRun::WritesRecord() const { return Refreshing.has_value() || Core.Settings.GetWritePlaylist(); }

TBudget TFillRun::Budget() const {
    return ReadBudget(Core.Target, WritesRecord(), Refreshing ? Refreshing->KeptEntries : -1,
                      Refreshing ? Refreshing->Freed : 0);
}

TSpace TFillRun::FillSpace() const { return Budget().FillSpace(Core.AudioFiles.GetFiles()); }

void TFillRun::Check() {
    const TSpace space = FillSpace();
    if (Refreshing)
        Core.AudioFiles.CheckRandom(space, WereOnTarget(Core.AudioFiles.GetFiles(),
                                                        PreviousNames(Refreshing->Previous), Refreshing->Fs));
    else
        Core.AudioFiles.CheckRandom(space);
    Observer.ListChanged();
}

bool TFillRun::CheckRoom() {
    TAudioFiles& files = Core.AudioFiles;
    TTarget& target = Core.Target;
    if (!files.IsLoaded()) return Fail(txt::PlaylistNotSet), false;
    if (files.CheckedCount() == 0) return Fail(txt::NoFilesChecked), false;
    if (!target.IsSet()) {
        if (Core.Unattended) return false;
        Observer.AskForTarget();
    }
    if (!target.IsSet()) return false;
    if (!platform::IsDirectory(target.GetPath())) return Fail(txt::TargetDoesNotExist), false;
    // From here on the copy reaches the folder chosen, or nothing at all.
    if (!HoldTarget()) return false;
    if (!target.StillThere()) return TargetLost();
    const TBudget budget = Budget();
    const std::int64_t needed = budget.Needed(files);
    if (budget.Space.Available < needed)
        return Fail(platform::FormatText(txt::NotEnoughSpace,
                                         {platform::SizeKb(needed), platform::SizeKb(budget.Space.Available)})),
               false;
    return true;
}

// ---------------------------------------------------------------- copy

void TFillRun::CopyCheckedFiles() {
    THold hold(*this);
    CopyOrList();
}

void TFillRun::CopyOrList() {
    if (!CheckRoom()) return;
    CopyReached = true;
    if (Options.DryRun)
        ListDryRun();
    else
        Copy();
}

void TFillRun::Copy() {
    // The engine writes the record after the copies, and the summary.
    const bool record = WritesRecord();
    std::optional<TRecord> previous;
    if (Refreshing) previous = Refreshing->Previous;
    Observer.HostCopy([&](ICopyObserver& shown) {
        TStoppableCopy observer(shown, Core.Stop);
        TCopyEngine engine(Core.Report(), observer);
        engine.SetWriteRecord(record, previous);
        engine.SetLayout(Options.Layout);
        // Into the folder held since the target was taken, never into
        // whatever its path leads to now.
        engine.SetTargetFolder(Core.Target.FolderFd());
        const TCopyResult result =
            engine.Run(Core.AudioFiles.GetCheckedFilePaths(), Core.Target.GetPath(), Core.AudioFiles.CheckedSize());
        // Nothing could be written: the run never reached a copy.
        if (result.TargetRefused) CopyReached = false;
    });
    Observer.StatusChanged();
}

void TFillRun::ListDryRun() {
    DryRun(Core.AudioFiles.GetCheckedFilePaths(), Core.Target.GetPath(), Core.Log, {},
           Refreshing ? Refreshing->Leaving : std::unordered_set<std::string>(), Options.Layout);
}
