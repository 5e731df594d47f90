#include "core/run/uFillRun.h"

#include <exception>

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

TFillRun::TFillRun(TCoreObjects& core, IFillObserver& observer, TFillOptions options)
    : Core(core), Observer(observer), Options(options) {
    Core.Log.SetSink([this](const std::string& line) { Observer.LogLine(line); });
}

TFillRun::~TFillRun() { Core.Log.SetSink(nullptr); }

int TFillRun::ExitStatus() const {
    return FillExitStatus(CopyReached, Core.Log.ErrorCount(), Core.Stop.GetSignal());
}

void TFillRun::Fail(const std::string& message) const {
    LogThenRaise(Core.Log, Core.Unattended, message);
}

bool TFillRun::StopRequested() { return Core.Stop.Poll(); }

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

// ---------------------------------------------------------------- the unattended run

void TFillRun::Run(const std::string& source, const std::string& target) {
    Ran = true;
    // A stop asked before the run is logged now; the copy then stops before
    // its first file, so the run still ends with its summary.
    StopRequested();
    bool ready = false;
    {
        TBusy busy(Observer);
        // A source that failed to load leaves nothing to check or copy; the
        // target is still looked at, so the log tells about both.
        const bool loaded = Step([&] { Load(source); });
        StopRequested();
        const bool targetSet = Step([&] {
            if (!Lock(target)) return;
            RemoveLeftovers(target);
            ChooseTarget(target);
        });
        StopRequested();
        ready = loaded && targetSet && Core.AudioFiles.IsLoaded() && Core.Target.IsSet() && Step([&] {
                    if (Options.Refresh)
                        PrepareRefresh();
                    else
                        Check();
                });
        Step([&] { Observer.ListChanged(); });
    }
    StopRequested();
    if (ready) Step([&] { CopyOrList(); });
}

void TFillRun::Load(const std::string& source) {
    // An empty source has no folder: the current one stays.
    const TBaseFolder base = source.empty() ? TBaseFolder() : TryMakeFolderCurrent(source);
    LoadSource(Core.AudioFiles, source, base);
}

bool TFillRun::Lock(const std::string& target) {
    if (!platform::IsDirectory(target)) return true;  // choosing it says why not
    switch (TargetLock.Take(target)) {
        case TTargetLock::TState::InUse:
            // Another run is filling it: no target, so nothing is checked or copied.
            Core.Log.AddError(txt::TargetInUse);
            return false;
        case TTargetLock::TState::Failed:
            Core.Log.AddError(platform::FormatText(txt::TargetNotLocked, {TargetLock.GetReason()}));
            break;
        case TTargetLock::TState::Held:
            break;
    }
    return true;
}

void TFillRun::RemoveLeftovers(const std::string& target) {
    // Only while no other run writes there; a dry run touches nothing.
    if (!TargetLock.IsHeld() || Options.DryRun) return;
    const int removed = ::RemoveLeftovers(target);
    if (removed > 0) Core.Log.Add(platform::FormatText(txt::LeftoversRemoved, {std::to_string(removed)}));
}

void TFillRun::ChooseTarget(const std::string& target) { Core.Target.SetPath(target); }

// ---------------------------------------------------------------- refresh

bool TFillRun::PrepareRefresh() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet), false;
    if (!PlanRefresh()) return false;
    TBusy busy(Observer);
    Remove();
    Check();
    return true;
}

bool TFillRun::PlanRefresh() {
    TRefresh refresh;
    const std::string& folder = Core.Target.GetPath();
    refresh.Record.emplace(folder, &Core.Log);
    refresh.Previous = refresh.Record->Read();
    refresh.Fs = ClassifyFileSystem(platform::FileSystemType(folder));
    refresh.Plan = PlanRemovals(refresh.Record->FolderFd(), refresh.Previous, Core.Target.Space().Unit);
    // Asked once, before anything is removed; a run that asks nobody does not.
    if (!Core.Unattended && refresh.Plan.RemoveCount > 0 && !Observer.ConfirmRefresh(refresh.Plan.RemoveCount))
        return false;
    Refreshing = std::move(refresh);
    return true;
}

void TFillRun::Remove() {
    TRefresh& refresh = *Refreshing;
    if (Options.DryRun) {
        ListRemovals(*refresh.Record, refresh.Plan);
        refresh.Freed = refresh.Plan.FreedBytes;
        for (const TPlannedFile& file : refresh.Plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove)
                refresh.Leaving.insert(NameKey(file.Entry.Name, refresh.Fs.WindowsNames));
    } else {
        // What could not be removed stays on the record.
        refresh.KeptEntries = CarryOutRemovals(*refresh.Record, refresh.Plan).Failed;
    }
}

void TFillRun::RefreshTarget() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet);
    if (!Core.Target.IsSet()) Observer.AskForTarget();
    if (!Core.Target.IsSet()) return;
    // However it ends, the next copy is an ordinary one again.
    struct TEnd {
        std::optional<TRefresh>& Refreshing;
        ~TEnd() { Refreshing.reset(); }
    } end{Refreshing};
    if (PrepareRefresh()) CopyOrList();
}

// ---------------------------------------------------------------- check and room

bool TFillRun::WritesRecord() const { return Refreshing.has_value() || Core.Settings.GetWritePlaylist(); }

TBudget TFillRun::Budget() const {
    return ReadBudget(Core.Target, WritesRecord(), Refreshing ? Refreshing->KeptEntries : -1,
                      Refreshing ? Refreshing->Freed : 0, &Core.Log);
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
    const TBudget budget = Budget();
    const std::int64_t needed = budget.Needed(files);
    if (budget.Space.Available < needed)
        return Fail(platform::FormatText(txt::NotEnoughSpace,
                                         {platform::SizeKb(needed), platform::SizeKb(budget.Space.Available)})),
               false;
    return true;
}

// ---------------------------------------------------------------- copy

void TFillRun::CopyCheckedFiles() { CopyOrList(); }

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
