#include "core/run/uFillRun.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "core/audio/uProfile.h"
#include "core/copy/uDryRun.h"
#include "core/copy/uLayout.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uPlaylists.h"
#include "core/log/Errors.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"
#include "core/audio/uProbeCache.h"
#include "core/audio/uRating.h"
#include "core/audio/uTags.h"
#include "core/run/uCheck.h"
#include "core/run/uChoose.h"
#include "core/run/uConvertPlan.h"
#include "core/run/uConvertingCopy.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uListAudio.h"
#include "core/run/uSource.h"
#include "core/run/uSourceOrder.h"

namespace {

// The copy's view of its host, with the run's stop requests added: a signal
// stops the copy before its next file as the host's Abort does, and is
// heard between the blocks of a long file.
class TStoppableCopy : public IConvertingObserver {
public:
    TStoppableCopy(IConvertingObserver& shown, TStopRequests& stop) : Shown(shown), Stop(stop) {}
    bool AbortRequested() override { return Stop.Poll() || Shown.AbortRequested(); }
    void ProcessEvents() override {
        Stop.Poll();
        Shown.ProcessEvents();
    }
    void FileStarted(const TCopyProgress& progress) override { Shown.FileStarted(progress); }
    void ProgressChanged(const TCopyProgress& progress) override { Shown.ProgressChanged(progress); }
    void RunEnded() override { Shown.RunEnded(); }
    void ConversionsChanged(int converted, int toConvert) override { Shown.ConversionsChanged(converted, toConvert); }
    void ConvertingNow(const std::vector<TConvertingSong>& songs) override { Shown.ConvertingNow(songs); }
    void ShowError(const std::string& text) override { Shown.ShowError(text); }
    void ShowMessage(const std::string& text) override { Shown.ShowMessage(text); }

private:
    IConvertingObserver& Shown;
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
    : Core(core), Observer(observer), Options(options), Layout(options.Layout) {
    // The flush first: the lines logged before the run reach the sink, and
    // standard output, as it is attached.
    Core.Log.SetSinkFlush([this] { Observer.LogLinesDone(); });
    Core.Log.SetSink([this](const std::string& line) { Observer.LogLine(line); });
    // Every load of the list, the run's and the window's own, tells its
    // count and ends at a stop between its entries: a signal's, or the host's.
    Core.AudioFiles.SetLoadWatch({[this](int added) { Observer.Loading(added); },
                                  [this] { return Core.Stop.Poll() || Observer.LoadStopRequested(); }});
    // A profile named on the command line decides what a load takes before
    // it is loaded: every profile but "copy" converts.
    if (!Options.Profile.empty()) Core.Settings.SetProfileConverts(Options.Profile != kDefaultProfile);
}

TFillRun::~TFillRun() {
    LetGoOfTarget();
    Core.AudioFiles.SetLoadWatch({});
    Core.AudioFiles.SetLandedNames(nullptr);
    Core.Log.SetSink(nullptr);
    Core.Log.SetSinkFlush(nullptr);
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

bool TFillRun::TakeRemountedTarget() {
    if (!Core.Target.TakeRemounted()) return false;
    Lost = false;
    Core.Log.Add(platform::FormatText(txt::TargetRemounted, {Core.Target.GetPath()}));
    return true;
}

bool TFillRun::HoldTarget() {
    if (Core.Target.IsOpen()) return true;
    TakeRemountedTarget();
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
    LeftOutReported = false;
    // A stop asked before the run is logged now, and ends the load at once.
    StopRequested();
    // A refresh that takes its profile from the stick reads the stick's
    // record only while it holds the target, and only once what a killed
    // re-order set aside (the record among it) is back.
    if (Options.Refresh && Options.Profile.empty()) HoldTargetFirst(target);
    // A profile that cannot be had is its one error line; nothing starts.
    if (!ChooseProfile(target)) {
        LetGoOfTarget();
        return;
    }
    bool ready = false;
    {
        TBusy busy(Observer);
        // A source that failed to load leaves nothing to check or copy; the
        // target is still looked at, so the log tells about both.
        const bool loaded = Step([&] {
            Load(source);
            Probe();
        });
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
    // A run that copied nothing still says what it left out.
    if (ready) Step([&] { ReportLeftOut(); });
    LetGoOfTarget();
}

void TFillRun::HoldTargetFirst(const std::string& target) {
    if (target.empty() || !platform::IsDirectory(target) || Core.Target.Open(target) != 0) return;
    HeldFirst = target;
    // Another run at work there is said when the target is taken.
    if (TargetLock.Take(Core.Target.FolderFd()) == TTargetLock::TState::InUse) {
        Core.Target.Close();
        return;
    }
    if (!TargetLock.IsHeld())
        Core.Log.AddError(platform::FormatText(txt::TargetNotLocked, {TargetLock.GetReason()}));
    RemoveLeftovers();
}

bool TFillRun::ChooseProfile(const std::string& target) {
    std::string name = Options.Profile;
    if (name.empty() && Options.Refresh && Core.Target.IsOpen()) {
        // The stick says what it was filled for, by a name, never a path of
        // this computer; its record is read again, with its lines, when the
        // refresh plans.
        const TRecord record = TTargetRecord(Core.Target.FolderFd(), target).Read();
        // Filled for what, the stick no longer says: a guess would fill it
        // for another unit from now on.
        if ((record.State == TRecordState::Damaged || record.State == TRecordState::Unreadable) &&
            !record.HeaderIntact) {
            Core.Log.AddError(platform::FormatText(
                record.State == TRecordState::Damaged ? txt::RefreshRecordDamaged : txt::RefreshRecordUnreadable,
                {platform::WithTrailingSeparator(target) + record.Place, record.Problem}));
            return false;
        }
        if (!record.Profile.empty()) {
            if (!IsProfileName(record.Profile)) {
                const std::string folder = UserProfileFolder();
                Core.Log.AddError(platform::FormatText(
                    txt::RecordProfileRefused,
                    {record.Profile, folder.empty() ? "~/.config/trackferry/profiles" : folder}));
                return false;
            }
            name = record.Profile;
        }
    }
    if (name.empty()) name = Core.Settings.GetProfile();
    TProfile profile;
    std::string error;
    if (!LoadProfile(name, profile, error)) {
        Core.Log.AddError(error);
        return false;
    }
    ProfileFixed = true;
    UseProfile(name, profile);
    return true;
}

void TFillRun::Probe() {
    if (ListAudio) ListAudio->Track(Core.AudioFiles);
}

void TFillRun::Load(const std::string& source) {
    // An empty source has no folder: the current one stays.
    const TBaseFolder base = source.empty() ? TBaseFolder() : TryMakeFolderCurrent(source);
    LoadSource(Core.AudioFiles, source, base);
}

void TFillRun::TakeTarget(const std::string& target) {
    // A folder that cannot be opened is not held; choosing it says why, or
    // the copy's checks do. One held from the start stays held.
    if (!Core.Target.IsOpen() && platform::IsDirectory(target) && Core.Target.Open(target) == 0) {
        if (!Lock()) {
            Core.Target.Close();
            return;
        }
        RemoveLeftovers();
    }
    ChooseTarget(target);
    // Said, not refused: the user may know the unit better than its profile.
    if (Core.Target.IsSet())
        if (const std::string line = FileSystemNotTaken(txt::FillFileSystemNotTaken, Core.Target.GetPath(),
                                                        ClassifyFileSystem(Core.Target.FileSystemType()),
                                                        CopyLayout().FileSystem, ProfileName);
            !line.empty())
            Core.Log.Add(line);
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
    // What a killed re-order set aside comes back first, in the record's
    // order, before anything reads the record or copies there.
    const TStagingRestored staged =
        RestoreTargetStaging(Core.Target.FolderFd(), ClassifyFileSystem(Core.Target.FileSystemType()).EntryOrder);
    const std::string root = platform::WithTrailingSeparator(Core.Target.IsSet() ? Core.Target.GetPath() : HeldFirst);
    for (std::size_t i = 0; i < staged.Folders.size(); ++i)
        Core.Log.Add(platform::FormatText(txt::StagingRestored,
                                          {std::to_string(staged.Counts[i]),
                                           staged.Folders[i].empty() ? root : root + staged.Folders[i] + '/'}));
    for (const auto& problem : staged.Problems)
        Core.Log.AddError(platform::FormatText(
            txt::OrderNotKept, {problem.Folder.empty() ? root : root + problem.Folder + '/', problem.Reason}));
    const int removed = staged.Removed + ::RemoveLeftovers(Core.Target.FolderFd());
    if (removed > 0) Core.Log.Add(platform::FormatText(txt::LeftoversRemoved, {std::to_string(removed)}));
}

void TFillRun::ChooseTarget(const std::string& target) { Core.Target.SetPath(target); }

// ---------------------------------------------------------------- refresh

bool TFillRun::PrepareRefresh() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet), false;
    if (!HoldTarget()) return false;
    PlanRefresh();
    if (Refreshing->Previous.State == TRecordState::Missing) {
        const std::string path = Refreshing->Record->RecordPath();
        // The window's checks are the user's: a refresh that knows nothing
        // to remove leaves them. A plug-in run fills a new stick all the same.
        if (!Ran) return Fail(platform::FormatText(txt::RefreshNoRecord, {path})), false;
        Core.Log.Add(platform::FormatText(txt::RefreshNoRecordFills, {path}));
    }
    // The new fill first, as if every file that may go had gone.
    const TListMarks before = KeepListMarks();
    Check();
    if (Core.AudioFiles.CheckedCount() == 0) {
        // Nothing to put in their place: nothing goes. The copy's checks
        // say why nothing is copied.
        Core.Log.Add(txt::RefreshLeftAsItWas);
        Refreshing->Stayed = static_cast<int>(Refreshing->Recorded);
        return true;
    }
    if (!ChooseRemovals()) return PutBackListMarks(before), false;
    TBusy busy(Observer);
    return Remove();
}

void TFillRun::PlanRefresh() {
    TRefresh refresh;
    refresh.Record.emplace(Core.Target.FolderFd(), Core.Target.GetPath(), &Core.Log, RecordFileNameFor(CopyLayout()));
    refresh.Previous = refresh.Record->Read();
    refresh.Fs = ClassifyFileSystem(Core.Target.FileSystemType());
    refresh.Plan = PlanRemovals(refresh.Record->FolderFd(), refresh.Previous, Core.Target.Space().Unit);
    refresh.Recorded = refresh.Plan.RemoveCount;
    refresh.Freed = refresh.Plan.FreedBytes;
    refresh.KeptEntries = refresh.Recorded;
    Refreshing = std::move(refresh);
}

TFillRun::TListMarks TFillRun::KeepListMarks() const {
    TListMarks marks{{}, LeftOut};
    for (const TAudioFile& file : Core.AudioFiles.GetFiles()) marks.Checked.push_back(file.Checked ? 1 : 0);
    return marks;
}

void TFillRun::PutBackListMarks(const TListMarks& marks) {
    for (std::size_t i = 0; i < marks.Checked.size() && i < Core.AudioFiles.GetFiles().size(); ++i)
        Core.AudioFiles.SetChecked(static_cast<int>(i), marks.Checked[i] != 0);
    LeftOut = marks.LeftOut;
}

std::unordered_set<std::string> TFillRun::LocatedKeys(const std::unordered_set<std::string>& leaving,
                                                     std::size_t& pastUnitFiles) const {
    const bool windowsNames = Refreshing->Fs.WindowsNames;
    std::unordered_set<std::string> located;
    pastUnitFiles = 0;
    const TPlanRows rows = RowsToPlan(true);
    for (const TPlannedCopy& planned : PlanCopy(rows.Files, Core.Target.FolderFd(), Core.Target.GetPath(),
                                                Refreshing->Fs, rows.Layout, leaving, true, SongTagsOf)) {
        if (planned.Decision.Verdict == TCopyVerdict::AlreadyLocated)
            located.insert(NameKey(platform::FileNamePart(planned.Decision.Name), windowsNames));
        pastUnitFiles += planned.Decision.Verdict == TCopyVerdict::NoRoom && planned.Limit == TPastLimit::Files ? 1 : 0;
    }
    return located;
}

// The copy's budget as its room check will count it once the planned
// removals are done.
TBudget TFillRun::BudgetAfterRemovals() {
    TRefresh& refresh = *Refreshing;
    const std::int64_t freed = refresh.Freed;
    const std::int64_t kept = refresh.KeptEntries;
    refresh.Freed = refresh.Plan.FreedBytes;
    refresh.KeptEntries = refresh.Recorded - refresh.Plan.RemoveCount;
    TBudget budget = Budget(true);
    refresh.Freed = freed;
    refresh.KeptEntries = kept;
    return budget;
}

std::int64_t TFillRun::RoomShortAfterRemovals() {
    const TBudget budget = BudgetAfterRemovals();
    return budget.Needed(Core.AudioFiles) - budget.Space.Available;
}

// The fill chose as if every recorded file might go. With those that stay,
// the last new songs that no longer fit are left out here, before anything
// is removed, rather than the copy refusing them all once it has.
void TFillRun::LeaveOutPastRoom() {
    TAudioFiles& list = Core.AudioFiles;
    for (int round = 0; round < 16; ++round) {
        const TBudget budget = BudgetAfterRemovals();
        std::int64_t shortBy = budget.Needed(list) - budget.Space.Available;
        if (shortBy <= 0) return;
        const std::vector<TAudioFile>& files = list.GetFiles();
        for (std::size_t i = files.size(); i-- > 0 && shortBy > 0;) {
            const TAudioFile& file = files[i];
            if (!file.Checked || (budget.Space.Located && budget.Space.Located(file))) continue;
            shortBy -= std::max<std::int64_t>(1, budget.Space.TakenBy(file, list.SizeOnTarget(file)));
            list.SetChecked(static_cast<int>(i), false);
        }
        DecideLeftOut(budget.Space);
    }
}

bool TFillRun::ChooseRemovals() {
    TRefresh& refresh = *Refreshing;
    const bool windowsNames = refresh.Fs.WindowsNames;
    // The songs checked again, by the names they have there, as the copy's
    // own plan finds them: never another album's song of the same name,
    // whose room the fill counted on. Songs the unit would not see beside
    // all that is there: as many old ones go.
    std::size_t pastUnitFiles = 0;
    std::unordered_set<std::string> checked = LocatedKeys({}, pastUnitFiles);
    // What the checked files need against the room there is now.
    TBudget budget = ReadBudget(Core.Target, true, refresh.KeptEntries, 0);
    budget.Layout = Layout;
    const std::int64_t needed = budget.Needed(Core.AudioFiles);
    const TRemovalPlan whole = refresh.Plan;
    // With the others gone the copy's plan may place a song anew that it
    // found there beside them: such a song needs its room, and the file
    // kept for it may go. Each round keeps fewer, so it ends. The copy
    // checks the room again once the removals are done, with the sizes it
    // lands the songs at: what that check would miss goes as well, or the
    // refresh would remove and then copy nothing.
    std::int64_t missing = 0;
    int removedBefore = -1;
    for (;;) {
        refresh.Plan = whole;
        LimitRemovals(refresh.Plan, checked, windowsNames, Core.Target.RoomPastReserve(), needed + missing,
                      pastUnitFiles);
        std::unordered_set<std::string> leaving;
        for (const TPlannedFile& file : refresh.Plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove) leaving.insert(NameKey(file.Entry.Name, windowsNames));
        std::size_t past = 0;
        const std::unordered_set<std::string> located = LocatedKeys(leaving, past);
        std::unordered_set<std::string> still;
        for (const std::string& key : checked)
            if (located.count(key) != 0) still.insert(key);
        if (still.size() != checked.size()) {
            checked = std::move(still);
            continue;
        }
        const std::int64_t shortBy = RoomShortAfterRemovals();
        if (shortBy <= 0 || refresh.Plan.RemoveCount == removedBefore) break;
        removedBefore = refresh.Plan.RemoveCount;
        missing += shortBy;
    }
    LeaveOutPastRoom();
    // Asked once, before anything is removed; a run that asks nobody does not.
    if (!Core.Unattended && refresh.Plan.RemoveCount > 0 && !Observer.ConfirmRefresh(refresh.Plan.RemoveCount))
        return false;
    // The songs checked again stay: the copy's budget finds them located,
    // taking no room, so their room is never counted free on top.
    refresh.Freed = 0;
    if (Options.DryRun) {
        refresh.Freed = refresh.Plan.FreedBytes;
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
    refresh.Removed = result.Removed;
    refresh.Stayed = result.Kept;
    if (Lost) return TargetLost();
    return !result.Stopped;
}

void TFillRun::TellRefresh(TCopyOptions& options) const {
    if (!Refreshing || !Refreshing->Previous.IsFound()) return;
    const bool windowsNames = Refreshing->Fs.WindowsNames;
    auto keys = std::make_shared<std::unordered_set<std::string>>();
    for (const TRecordEntry& entry : Refreshing->Previous.Entries) keys->insert(NameKey(entry.Name, windowsNames));
    options.RefreshKept = [keys, windowsNames](const std::string& name) {
        return keys->count(NameKey(name, windowsNames)) != 0;
    };
    options.RefreshRemoved = Refreshing->Removed;
    options.RefreshStayed = Refreshing->Stayed;
    // Kept and new songs play as one fill of them all, not the kept first.
    options.RecordOrder = PlayRank();
}

TRecordRank TFillRun::PlayRank() const {
    auto bySource = std::make_shared<std::unordered_map<std::string, std::int64_t>>();
    auto byName = std::make_shared<std::unordered_map<std::string, std::int64_t>>();
    const bool windowsNames = Refreshing->Fs.WindowsNames;
    const TPlanRows rows = RowsToPlan(false);
    std::int64_t place = 0;
    for (const TPlannedCopy& planned : PlanCopy(rows.Files, Core.Target.FolderFd(), Core.Target.GetPath(),
                                                Refreshing->Fs, rows.Layout, {}, true, SongTagsOf)) {
        if (planned.Index >= rows.Files.size()) continue;
        bySource->emplace(rows.Files[planned.Index].Path(), place);
        if (planned.Decision.Verdict == TCopyVerdict::AlreadyLocated)
            byName->emplace(NameKey(planned.Decision.Name, windowsNames), place);
        ++place;
    }
    return [bySource, byName, windowsNames](const std::string& name, const std::string& source) -> std::int64_t {
        if (const auto found = bySource->find(source); !source.empty() && found != bySource->end())
            return found->second;
        const auto found = byName->find(NameKey(name, windowsNames));
        return found == byName->end() ? -1 : found->second;
    };
}

TCopyOptions TFillRun::CopyOptions(bool record, const std::optional<TRecord>& previous) const {
    TCopyOptions options;
    options.WriteRecord = record;
    options.PreviousRecord = previous;
    TellRefresh(options);
    options.Layout = CopyLayout();
    options.SongTags = SongTagsOf;
    // Into the folder held since the target was taken, never into whatever
    // its path leads to now.
    options.TargetFolder = Core.Target.FolderFd();
    options.TargetLocked = TargetLock.IsHeld();
    return options;
}

void TFillRun::RefreshTarget() {
    if (!Core.AudioFiles.IsLoaded()) return Fail(txt::PlaylistNotSet);
    if (!TargetChosen()) return;
    // However it ends, the next copy is an ordinary one again.
    LeftOutReported = false;
    THold hold(*this);
    if (PrepareRefresh()) CopyOrList();
}

// ---------------------------------------------------------------- check and room

bool TFillRun::WritesRecord() const {
    // A profile's fill is always on record, so a refresh can follow it.
    return Refreshing.has_value() || RecordAlways || Core.Settings.GetWritePlaylist();
}

TBudget TFillRun::Budget(bool checkedOnly) const {
    TBudget budget = ReadBudget(Core.Target, WritesRecord(), Refreshing ? Refreshing->KeptEntries : -1,
                                Refreshing ? Refreshing->Freed : 0, &Core.Log);
    budget.Layout = Layout;
    // A window's fill runs without the folder held: it is looked at once here.
    platform::TFd looked;
    if (!Core.Target.IsOpen() && Core.Target.IsSet()) looked = platform::OpenFolder(Core.Target.GetPath());
    const int folderFd = Core.Target.IsOpen() ? Core.Target.FolderFd() : looked.get();
    const TLayout unitLayout = CopyLayout();
    if (!HoldsAnySong(folderFd)) {
        budget.Space.MaxFiles = UnitFileRoom(unitLayout, folderFd, 0, 0);
        return budget;
    }
    // The copy's own plan says which rows it would write nothing for.
    const TPlanRows rows = RowsToPlan(checkedOnly);
    // In a refresh the recorded songs that may go are counted free by the
    // refresh itself, whether they go or stay.
    std::unordered_set<std::string> leaving;
    if (Refreshing)
        for (const TPlannedFile& file : Refreshing->Plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove) leaving.insert(NameKey(file.Entry.Name, Refreshing->Fs.WindowsNames));
    const std::size_t located = MarkLocated(budget, rows.Files, rows.Ids, folderFd, Core.Target.GetPath(),
                                            ClassifyFileSystem(Core.Target.FileSystemType()), rows.Layout, leaving,
                                            WritesRecord());
    budget.Space.MaxFiles = UnitFileRoom(unitLayout, folderFd, located, leaving.size());
    return budget;
}

void TFillRun::UncheckPastUnitFiles() {
    const TLayout layout = CopyLayout();
    if (layout.MaxFiles <= 0 || !layout.CountsOtherFiles || !Core.Target.IsSet()) return;
    platform::TFd looked;
    if (!Core.Target.IsOpen()) looked = platform::OpenFolder(Core.Target.GetPath());
    const int folderFd = Core.Target.IsOpen() ? Core.Target.FolderFd() : looked.get();
    if (folderFd < 0) return;
    const TPlanRows rows = RowsToPlan(true);
    std::unordered_set<std::int32_t> past;
    for (const TPlannedCopy& planned :
         PlanCopy(rows.Files, folderFd, Core.Target.GetPath(), ClassifyFileSystem(Core.Target.FileSystemType()),
                  rows.Layout, LeavingKeys(), WritesRecord(), SongTagsOf))
        if (planned.Decision.Verdict == TCopyVerdict::NoRoom && planned.Limit == TPastLimit::Files &&
            planned.Index < rows.Ids.size())
            past.insert(rows.Ids[planned.Index]);
    if (past.empty()) return;
    HeldBackForUnit = true;
    TAudioFiles& files = Core.AudioFiles;
    for (int i = 0; i < files.Count(); ++i)
        if (files.At(i).Checked && past.count(files.At(i).EntryId) != 0) files.SetChecked(i, false);
}

void TFillRun::MarkLocatedItems(std::vector<TCopyItem>& planned, const std::vector<TCopyItem>& candidates) const {
    // Placed as the copy is handed them, the candidates after the plan, at
    // the sizes the copy places them by: a candidate may take the song there
    // a planned one was found under without them, and that one is written.
    TLayout layout = CopyLayout();
    layout.Order = TPlayOrder::List;
    std::vector<TPlanFile> files;
    files.reserve(planned.size() + candidates.size());
    for (const std::vector<TCopyItem>* items : {static_cast<const std::vector<TCopyItem>*>(&planned), &candidates})
        for (const TCopyItem& item : *items) {
            TPlanFile file = PlanFileOf(item);
            file.Size = item.Size;
            file.ExactSize = item.Exact;
            files.push_back(std::move(file));
        }
    for (TCopyItem& item : planned) item.Located = false;
    for (const TPlannedCopy& copy :
         PlanCopy(files, Core.Target.FolderFd(), Core.Target.GetPath(),
                  ClassifyFileSystem(Core.Target.FileSystemType()), layout, LeavingKeys(), WritesRecord(), SongTagsOf))
        if (copy.Index < planned.size())
            planned[copy.Index].Located = copy.Decision.Verdict == TCopyVerdict::AlreadyLocated ||
                                          copy.Decision.Verdict == TCopyVerdict::SameFile;
}

void TFillRun::DropCandidatesPastUnitFiles(const std::vector<TCopyItem>& planned, std::vector<TCopyItem>& fresh) const {
    TLayout layout = CopyLayout();
    if (layout.MaxFiles <= 0 || !layout.CountsOtherFiles || fresh.empty() || !Core.Target.IsOpen()) return;
    layout.Order = TPlayOrder::List;  // as the copy is handed them: the plan, then the candidates
    std::vector<TPlanFile> files;
    files.reserve(planned.size() + fresh.size());
    for (const TCopyItem& item : planned) files.push_back(PlanFileOf(item));
    for (const TCopyItem& item : fresh) files.push_back(PlanFileOf(item));
    std::vector<char> past(fresh.size(), 0);
    for (const TPlannedCopy& copy :
         PlanCopy(files, Core.Target.FolderFd(), Core.Target.GetPath(),
                  ClassifyFileSystem(Core.Target.FileSystemType()), layout, LeavingKeys(), WritesRecord(), SongTagsOf))
        if (copy.Decision.Verdict == TCopyVerdict::NoRoom && copy.Limit == TPastLimit::Files &&
            copy.Index >= planned.size() && copy.Index < files.size())
            past[copy.Index - planned.size()] = 1;
    std::size_t i = 0;
    std::erase_if(fresh, [&](const TCopyItem&) { return past[i++] != 0; });
}

std::unordered_set<std::string> TFillRun::LeavingKeys() const {
    std::unordered_set<std::string> leaving;
    if (Refreshing)
        for (const TPlannedFile& file : Refreshing->Plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove)
                leaving.insert(NameKey(file.Entry.Name, Refreshing->Fs.WindowsNames));
    return leaving;
}

void TFillRun::LookAtTarget() {
    OnTargetNow = nullptr;
    if (!Core.Target.IsSet() || !Core.AudioFiles.IsLoaded() || !Core.Target.StillThere()) return;
    platform::TFd looked;
    if (!Core.Target.IsOpen()) looked = platform::OpenFolder(Core.Target.GetPath());
    const int folderFd = Core.Target.IsOpen() ? Core.Target.FolderFd() : looked.get();
    if (folderFd < 0 || !HoldsAnySong(folderFd)) return;
    const TPlanRows rows = RowsToPlan(false);
    auto there = std::make_shared<std::unordered_set<std::int32_t>>();
    for (const TPlannedCopy& planned :
         PlanCopy(rows.Files, folderFd, Core.Target.GetPath(), ClassifyFileSystem(Core.Target.FileSystemType()),
                  rows.Layout, {}, WritesRecord(), SongTagsOf))
        if (planned.Decision.Verdict == TCopyVerdict::AlreadyLocated && planned.Index < rows.Ids.size())
            there->insert(rows.Ids[planned.Index]);
    if (!there->empty()) OnTargetNow = [there](const TAudioFile& file) { return there->count(file.EntryId) != 0; };
}

TFillRun::TPlanRows TFillRun::RowsToPlan(bool checkedOnly) const {
    TPlanRows rows;
    rows.Layout = CopyLayout();
    if (ListAudio) {
        for (const TCopyItem& item : PlannedItems(checkedOnly, false)) {
            rows.Files.push_back(PlanFileOf(item));
            // A levelled MP3 lands with its undo tag: at that size, as the dry run plans it.
            if (item.Kind == TLandingKind::AsItIs && item.Mp3Steps != 0) rows.Files.back().Size = item.Size;
            rows.Ids.push_back(item.Id);
        }
        rows.Layout.Order = TPlayOrder::List;  // the items are in play order already
        return rows;
    }
    // In the order the copy is given them.
    const TAudioFiles& files = Core.AudioFiles;
    std::vector<char> taken(files.GetFiles().size());
    for (std::size_t i = 0; i < taken.size(); ++i)
        taken[i] = files.GetFiles()[i].Found && (!checkedOnly || files.GetFiles()[i].Checked);
    std::vector<std::size_t> order;
    if (rows.Layout.Order == TPlayOrder::Source) {
        order = InSourceOrder(files, taken);
    } else {
        for (std::size_t i = 0; i < taken.size(); ++i)
            if (taken[i]) order.push_back(i);
    }
    for (const std::size_t i : order) {
        const TAudioFile& file = files.GetFiles()[i];
        TPlanFile planned;
        planned.Held = &file.FilePath;
        platform::TFileStat st;
        st.Regular = true;
        st.Size = file.FileSize;
        st.Id = file.Id;
        planned.Stat = st;
        rows.Files.push_back(std::move(planned));
        rows.Ids.push_back(file.EntryId);
    }
    return rows;
}

TSpace TFillRun::FillSpace() {
    if (!EnsureProfile() || !ListAudio) return Budget(false).FillSpace(Core.AudioFiles.GetFiles());
    // A fill that cannot know its sizes fills nothing.
    if (!AwaitSizes(false)) return TSpace{};
    for (const TAudioFile& file : Core.AudioFiles.GetFiles())
        if (file.Found) ListAudio->ReportNotAudio(file);
    return Budget(false).FillSpace(Core.AudioFiles);
}

void TFillRun::Check() {
    HeldBackForUnit = false;
    const TSpace space = FillSpace();
    if (Refreshing) {
        // What it holds, row by row: albums share their songs' names.
        const std::vector<char> there = RowsOnTarget();
        const std::vector<int> off = OffTargetFor();
        CheckChosen(space, there, off);
        // New to the target: never on it, as far as its history tells.
        int chosen = 0;
        int fresh = 0;
        for (std::size_t i = 0; i < there.size() && i < Core.AudioFiles.GetFiles().size(); ++i)
            if (Core.AudioFiles.GetFiles()[i].Checked) {
                ++chosen;
                fresh += there[i] == 0 && (i >= off.size() || off[i] == 0) ? 1 : 0;
            }
        Core.Log.Add(platform::FormatText(txt::RefreshNewSongs, {std::to_string(fresh), std::to_string(chosen)}));
    } else {
        CheckChosen(space, {}, Choice() == TFillChoice::Favourites ? OffTargetFor() : std::vector<int>());
    }
    UncheckPastUnitFiles();
    DecideLeftOut(space);
    // A conversion whose estimate alone is more than the fill can take is
    // never checked: its line says why.
    if (ListAudio)
        for (const TAudioFile& file : Core.AudioFiles.GetFiles())
            if (file.Found && !file.Checked) ListAudio->ReportTooLarge(file, space.Available);
    Observer.ListChanged();
}

bool TFillRun::TargetChosen() {
    if (!Core.Target.IsSet() && !Core.Unattended) Observer.AskForTarget();
    return Core.Target.IsSet();
}

bool TFillRun::CheckRoom() {
    TAudioFiles& files = Core.AudioFiles;
    TTarget& target = Core.Target;
    if (!files.IsLoaded()) return Fail(txt::PlaylistNotSet), false;
    if (files.CheckedCount() == 0) return Fail(txt::NoFilesChecked), false;
    if (!TargetChosen()) return false;
    if (!platform::IsDirectory(target.GetPath())) return Fail(txt::TargetDoesNotExist), false;
    if (!EnsureProfile() || (ListAudio && !AwaitSizes(true))) return false;
    // From here on the copy reaches the folder chosen, or nothing at all.
    if (!HoldTarget()) return false;
    if (!target.StillThere()) return TargetLost();
    const TBudget budget = Budget(true);
    const std::int64_t needed = budget.Needed(files);
    if (budget.Space.Available < needed)
        return Fail(platform::FormatText(txt::NotEnoughSpace,
                                         {platform::SizeKb(needed), platform::SizeKb(budget.Space.Available)})),
               false;
    return true;
}

// ---------------------------------------------------------------- copy

void TFillRun::CopyCheckedFiles() {
    LeftOutReported = false;
    THold hold(*this);
    CopyOrList();
}

void TFillRun::CopyOrList() {
    // What a refresh kept is known now: the songs chosen beside it may be past the unit's files.
    if (Refreshing) UncheckPastUnitFiles();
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
    const auto sources = std::make_shared<const TSourceRefs>(ListAudio ? TSourceRefs(0) : CheckedInCopyOrder());
    Observer.HostCopy({[&](IConvertingObserver& shown) {
        if (ListAudio) return ConvertAndCopy(shown, record, previous);
        TStoppableCopy observer(shown, Core.Stop);
        TCopyOptions options = CopyOptions(record, previous);
        options.SummaryTail = [this] {
            // The checked rows were all taken; the others keep the reason the fill gave them.
            std::vector<char> checked;
            for (const TAudioFile& file : Core.AudioFiles.GetFiles()) checked.push_back(file.Checked ? 1 : 0);
            DecideLeftOut(TSpace{}, checked);
            return ReportLeftOut();
        };
        TCopyEngine engine(Core.Report(), observer, std::move(options));
        const TCopyResult result = engine.Run(*sources, Core.Target.GetPath(), Core.AudioFiles.CheckedSize());
        // Nothing could be written: the run never reached a copy.
        if (result.TargetRefused) CopyReached = false;
    }, sources});
    WriteUnitPlaylists();
    NoteHistory();
    if (ListAudio) Observer.ListChanged();
    Observer.StatusChanged();
}

void TFillRun::ListDryRun() {
    // The files the copy would be given, placed and decided as it would.
    const std::unordered_set<std::string> leaving = Refreshing ? Refreshing->Leaving : std::unordered_set<std::string>();
    if (ListAudio)
        return ListConversions(*ListAudio, PlannedItems(true, true), Core.Target.GetPath(), Core.Log, leaving,
                               CopyLayout(), WritesRecord());
    DryRun(CheckedInCopyOrder(), Core.Target.GetPath(), Core.Log, leaving, CopyLayout(), WritesRecord(), SongTagsOf);
}

// ---------------------------------------------------------------- profiles and conversions

bool TFillRun::EnsureProfile() {
    if (ProfileFixed) return true;
    const std::string name = Options.Profile.empty() ? Core.Settings.GetProfile() : Options.Profile;
    const std::string& level = !Options.Level.empty() ? Options.Level : Core.Settings.GetLevel();
    if (ProfileLoaded && name == ProfileName && level == ProfileLevel) return true;
    TProfile profile;
    std::string error;
    if (!LoadProfile(name, profile, error)) return Fail(error), false;
    UseProfile(name, profile);
    return true;
}

std::string TFillRun::UnitStatus() const {
    std::int64_t most = MostSongs(Layout);
    if (most < 0) return {};
    // A unit that counts other files counts the record and its playlists too.
    if (Layout.CountsOtherFiles && Layout.MaxFiles > 0)
        most = std::min(
            most, static_cast<std::int64_t>(SongsBesideOwnFiles(Layout, static_cast<std::size_t>(Layout.MaxFiles))));
    const auto checked = static_cast<std::size_t>(Core.AudioFiles.CheckedCount());
    std::string status = platform::FormatText(txt::StatusUnitFiles, {std::to_string(checked), std::to_string(most)});
    if (Layout.MaxFolders > 0 && Layout.Folders == TFolderScheme::Numbered) {
        std::vector<char> noRoom;
        std::unordered_set<std::string> folders;
        for (const std::string& folder : NumberedFolders(checked, Layout, &noRoom))
            for (std::size_t slash = 0; !folder.empty() && slash != std::string::npos;) {
                slash = folder.find('/', slash + 1);
                folders.insert(folder.substr(0, slash));
            }
        status += "  " + platform::FormatText(txt::StatusUnitFolders, {std::to_string(folders.size()),
                                                                       std::to_string(Layout.MaxFolders)});
    }
    return status;
}

TLayout TFillRun::CopyLayout() const {
    TLayout layout = Layout;
    const std::string& order = !Options.Order.empty() ? Options.Order : Core.Settings.GetPlayOrder();
    // A value not known (an ini written by hand) leaves the layout's order.
    if (!order.empty()) PlayOrderNamed(order, layout.Order);
    // Whole albums play as albums unless an order was asked for.
    else if (Choice() == TFillChoice::Albums && layout.Order == TPlayOrder::List)
        layout.Order = TPlayOrder::AlbumTrack;
    return layout;
}

TFillChoice TFillRun::Choice() const {
    TFillChoice choice = ProfileChoice;
    const std::string& named = !Options.Choose.empty() ? Options.Choose : Core.Settings.GetFillChoice();
    // A value not known (an ini written by hand) leaves the profile's.
    if (!named.empty()) FillChoiceNamed(named, choice);
    return choice;
}

namespace {

std::string PlainPath(const std::string& path) {
    std::string plain = std::filesystem::path(path).lexically_normal().generic_string();
    if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    return plain;
}

}  // namespace

std::string TFillRun::HistoryKey(const TAudioFile& file, const std::vector<std::string>& roots) {
    // Albums share their songs' names, never their paths; below the folder
    // loaded, a library moved or mounted elsewhere keeps its history.
    const std::string path = PlainPath(file.FilePath);
    std::size_t widest = std::string::npos;
    for (const std::string& root : roots)
        if (root.size() < widest && path.size() > root.size() + 1 && path.starts_with(root) &&
            (root == "/" || path[root.size()] == '/'))
            widest = root.size();
    if (widest == std::string::npos) return path;
    return path.substr(widest == 1 ? 1 : widest + 1);
}

std::vector<std::string> TFillRun::HistoryRoots() const {
    std::vector<std::string> roots;
    for (const std::string& location : Core.AudioFiles.GetLocations()) {
        const std::string whole =
            platform::HasDrive(location) ? location : platform::ResolveAgainst(platform::CurrentDir(), location);
        if (PlaylistFormatOf(whole) != TPlaylistFormat::None)
            roots.push_back(PlainPath(platform::FolderPart(whole)));
        else if (platform::IsDirectory(whole))
            roots.push_back(PlainPath(whole));
    }
    return roots;
}

std::vector<char> TFillRun::RowsOnTarget() const {
    const auto& files = Core.AudioFiles.GetFiles();
    std::vector<char> there(files.size(), 0);
    if (!Core.Target.IsSet() || Core.Target.FolderFd() < 0) return there;
    std::unordered_map<std::int32_t, std::size_t> rowOf;
    for (std::size_t i = 0; i < files.size(); ++i) rowOf.emplace(files[i].EntryId, i);
    TPlanRows rows = RowsToPlan(false);
    // Only which rows are there counts: no shuffle drawn for it.
    if (rows.Layout.Order == TPlayOrder::Shuffled) rows.Layout.Order = TPlayOrder::List;
    for (const TPlannedCopy& planned :
         PlanCopy(rows.Files, Core.Target.FolderFd(), Core.Target.GetPath(),
                  ClassifyFileSystem(Core.Target.FileSystemType()), rows.Layout, {}, true, SongTagsOf))
        if (planned.Decision.Verdict == TCopyVerdict::AlreadyLocated && planned.Index < rows.Ids.size())
            if (const auto row = rowOf.find(rows.Ids[planned.Index]); row != rowOf.end()) there[row->second] = 1;
    return there;
}

std::vector<int> TFillRun::OffTargetFor() {
    if (!Core.Target.IsSet()) return {};
    // Read again for each fill: the window's target may have changed since.
    History = TStickHistory::Of(Core.Target.GetPath(), &Core.Log);
    if (History->Fills() == 0) return {};
    const std::vector<std::string> roots = HistoryRoots();
    const auto& files = Core.AudioFiles.GetFiles();
    std::vector<int> off(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].Found) off[i] = History->OffFor(HistoryKey(files[i], roots));
    return off;
}

void TFillRun::WriteUnitPlaylists() {
    if (!CopyReached || Lost || !WritesRecord() || !Core.Target.IsSet() || Core.Target.FolderFd() < 0) return;
    // A refresh's removals may have emptied folders whose playlists go too.
    const std::vector<std::string> former =
        Refreshing ? RecordFolders(Refreshing->Previous.Entries) : std::vector<std::string>();
    WritePlaylists(Core.Target.FolderFd(), Core.Target.GetPath(), CopyLayout(), former, Core.Log);
}

void TFillRun::NoteHistory() {
    if (Options.DryRun || !CopyReached || !WritesRecord() || !Core.Target.IsSet() || Core.Target.FolderFd() < 0)
        return;
    const TRecord record = TTargetRecord(Core.Target.FolderFd(), Core.Target.GetPath()).Read();
    if (!record.IsFound()) return;
    History = TStickHistory::Of(Core.Target.GetPath(), nullptr);
    if (History->Path().empty()) return;
    // The rows whose songs the stick holds now, each by its own source.
    const std::vector<std::string> roots = HistoryRoots();
    const std::vector<char> there = RowsOnTarget();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < there.size(); ++i)
        if (there[i]) keys.push_back(HistoryKey(Core.AudioFiles.GetFiles()[i], roots));
    History->Add(keys);
    if (const int err = History->Save(); err != 0)
        Core.Log.Add(platform::FormatText(txt::HistoryNotWritten, {History->Path(), std::strerror(err)}));
}

void TFillRun::CheckChosen(const TSpace& space, const std::vector<char>& wasThere, const std::vector<int>& offFor) {
    TAudioFiles& files = Core.AudioFiles;
    const TFillChoice choice = Choice();
    if (choice == TFillChoice::Random) {
        if (!wasThere.empty() && !offFor.empty()) {
            // Never on the target first, then the longest off, and what it
            // held last time last.
            std::vector<int> tiers(files.GetFiles().size());
            for (std::size_t i = 0; i < tiers.size(); ++i) {
                const int off = i < offFor.size() ? offFor[i] : 0;
                const bool there = i < wasThere.size() && wasThere[i] != 0;
                tiers[i] = there ? History->Fills() + 1 : off == 0 ? 0 : History->Fills() + 1 - off;
            }
            files.CheckInTiers(space, tiers);
        } else if (wasThere.empty()) {
            files.CheckRandom(space);
        } else {
            files.CheckRandom(space, wasThere);
        }
        return;
    }
    // Ratings are read only for a fill that weighs them.
    TProbeCache cache(TProbeCache::DefaultPath());
    cache.Load();
    const std::vector<int> stars = ReadListRatings(files, &cache);
    cache.Save();
    const TRatingCount count = CountRatings(files, stars);
    if (choice == TFillChoice::Favourites) {
        Core.Log.Add(platform::FormatText(txt::ChoosingFavourites,
                                          {std::to_string(count.Rated), std::to_string(count.Unrated)}));
        std::vector<double> weights(stars.size());
        for (std::size_t i = 0; i < stars.size(); ++i)
            weights[i] = FavouriteWeight(stars[i], i < wasThere.size() && wasThere[i] != 0 ? 1
                                                   : i < offFor.size()                    ? offFor[i]
                                                                                          : 0);
        files.CheckWeighted(space, weights, txt::FavouritesChecked);
        return;
    }
    std::vector<std::string> keys(stars.size());
    for (int i = 0; i < files.Count(); ++i)
        if (files.Lands(files.At(i))) keys[static_cast<std::size_t>(i)] = AlbumKeyOf(files.At(i).FilePath);
    const std::vector<TAlbumRows> albums = GroupAlbums(files, keys, stars);
    Core.Log.Add(platform::FormatText(txt::ChoosingAlbums, {std::to_string(albums.size()), std::to_string(count.Rated),
                                                            std::to_string(count.Unrated)}));
    std::vector<std::vector<int>> groups;
    for (const std::size_t i : AlbumDrawOrder(albums)) groups.push_back(albums[i].Rows);
    std::int64_t left = 0;
    int refused = 0;
    const int taken = files.CheckWholeGroups(space, groups, left, refused);
    if (refused > 0)
        Core.Log.Add(platform::FormatText(txt::NoWholeAlbumFits, {platform::SizeKb(left), std::to_string(taken)}));
    files.LogCheckedSize(txt::AlbumsChecked);
}

TSourceRefs TFillRun::CheckedInCopyOrder() const {
    const TAudioFiles& files = Core.AudioFiles;
    const auto& rows = files.GetFiles();
    TSourceRefs paths(static_cast<std::size_t>(files.CheckedCount()));
    if (CopyLayout().Order != TPlayOrder::Source) {
        for (const TAudioFile& file : rows)
            if (file.Checked) paths.Add(file.FilePath);
        return paths;
    }
    std::vector<char> checked(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) checked[i] = rows[i].Checked;
    for (const std::size_t i : InSourceOrder(files, checked)) paths.Add(rows[i].FilePath);
    return paths;
}

void TFillRun::UseProfile(const std::string& name, const TProfile& profile) {
    ProfileName = name;
    ProfileLevel = !Options.Level.empty() ? Options.Level : Core.Settings.GetLevel();
    ProfileLoaded = true;
    ProfileChoice = profile.Choice;
    // What a load takes follows the profile.
    Core.Settings.SetProfileConverts(profile.Converts);
    RecordAlways = profile.Converts || profile.Name != kDefaultProfile;
    // The profile's folders and play order, unless the caller chose a layout.
    if (Options.Layout == TLayout{}) Layout = profile.Layout;
    TAudioFiles& files = Core.AudioFiles;
    if (!profile.Converts) {
        // Nothing is read and every file counts as itself, as ever.
        ListAudio.reset();
        files.UseSizesOnTarget(false);
        files.SetLengths(nullptr);
        return;
    }
    // The list levels as the run was asked, by the order the copy plays in.
    TProfile listed = profile;
    listed.Layout.Order = CopyLayout().Order;
    const std::string& level = !Options.Level.empty() ? Options.Level : Core.Settings.GetLevel();
    if (!level.empty()) LevelNamed(level, listed.Loudness.Level);  // a value not known leaves the profile's
    if (ListAudio) {
        ListAudio->SetProfile(files, listed);
    } else {
        ListAudio = std::make_unique<TListAudio>(listed, Core.Log,
                                                 std::int64_t{Core.Settings.GetCacheCapGiB()} << 30);
        files.UseSizesOnTarget(true);
        files.SetLandedNames([this](const TAudioFile& file) { return ListAudio->LandedName(file); });
        files.SetLengths([this](const TAudioFile& file) -> std::int64_t {
            const double seconds = ListAudio ? ListAudio->LandingOf(file).Seconds : -1;
            return seconds < 0 ? -1 : std::llround(seconds);
        });
    }
    ListAudio->Track(files);
}

void TFillRun::ListLoaded() {
    if (EnsureProfile() && ListAudio) ListAudio->Track(Core.AudioFiles);
}

bool TFillRun::ApplyFilter() {
    EnsureProfile();
    return Core.AudioFiles.ApplyFilter();
}

void TFillRun::ListCleared() {
    if (ListAudio) ListAudio->Forget();
    LeftOut.Clear();
}

// ---------------------------------------------------------------- what was left out

void TFillRun::DecideLeftOut(const TSpace& space, const std::vector<char>& decided) {
    const TAudioFiles& files = Core.AudioFiles;
    // A fill that checked all the unit sees left the rest out for that.
    std::int64_t unitSees = -1;
    if (space.MaxFiles >= 0) {
        std::int64_t checked = 0;
        for (const TAudioFile& file : files.GetFiles()) checked += file.Checked ? 1 : 0;
        if (checked >= space.MaxFiles || HeldBackForUnit) unitSees = MostSongs(CopyLayout());
    }
    LeftOut.Decide(
        files, decided, [&](const TAudioFile& file) { return !files.Lands(file); },
        [&](const TAudioFile& file) { return !space.Holds(files.SizeOnTarget(file)); }, unitSees,
        [&](const TAudioFile& file) { return ListAudio && ListAudio->LandingOf(file).ConvertFailed; });
}

void TFillRun::FillDecided(const TSpace& space) { DecideLeftOut(space); }

std::string TFillRun::ReportLeftOut() {
    if (LeftOutReported) return {};
    LeftOutReported = true;
    // Said once: the next command's own lines are its own.
    struct TForget {
        std::unordered_set<std::int32_t>& Said;
        ~TForget() { Said.clear(); }
    } forget{LeftOutSaid};
    // A conversion passed over for its estimate has its own line.
    std::string summary = LeftOut.Report(Core.AudioFiles, Core.Log, [this](const TAudioFile& file) {
        if (LeftOutSaid.count(file.EntryId) != 0) return true;
        if (!ListAudio) return false;
        const TLanding& landing = ListAudio->LandingOf(file);
        return landing.Kind == TLandingKind::Converted && landing.Reported;
    });
    // The box names the songs that would not convert; the log has a line each.
    const auto failed = LeftOut.ConvertFailed(Core.AudioFiles);
    if (!failed.empty()) {
        constexpr std::size_t kNamed = 10;
        summary += std::string("\n") + txt::ConvertFailedList;
        for (std::size_t i = 0; i < failed.size() && i < kNamed; ++i)
            summary += "\n" + platform::FileNamePart(failed[i]->FilePath);
        if (failed.size() > kNamed)
            summary += "\n" + platform::FormatText(txt::ConvertFailedMore, {std::to_string(failed.size() - kNamed)});
    }
    return summary;
}

bool TFillRun::TakeProbes() {
    if (!ListAudio || !ListAudio->Update(Core.AudioFiles)) return false;
    // A file the probe cannot read is left out at once, with its reason,
    // not kept checked until a copy passes it over.
    const std::vector<std::int32_t> notAudio = ListAudio->TakeNotAudio();
    if (notAudio.empty()) return true;
    const std::unordered_set<std::int32_t> ids(notAudio.begin(), notAudio.end());
    const auto& files = Core.AudioFiles.GetFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (ids.count(files[i].EntryId) == 0 || !files[i].Found) continue;
        if (files[i].Checked) Core.AudioFiles.SetChecked(static_cast<int>(i), false);
        LeftOut.Set(files[i], TLeftOut::NotAudio);
    }
    return true;
}

bool TFillRun::AwaitSizes(bool checkedOnly) {
    ListAudio->Track(Core.AudioFiles);
    return ListAudio->Await(
        Core.AudioFiles, [checkedOnly](const TAudioFile& file) { return !checkedOnly || file.Checked; },
        [this](std::size_t done, std::size_t total) { return !StopRequested() && Observer.Waiting(done, total); });
}

void TFillRun::MarkLandedNames(std::vector<char>& there) const {
    if (!ListAudio) return;
    std::unordered_set<std::string> keys;
    for (const auto& name : PreviousNames(Refreshing->Previous)) keys.insert(NameKey(name, Refreshing->Fs.WindowsNames));
    const auto& files = Core.AudioFiles.GetFiles();
    for (size_t i = 0; i < files.size() && i < there.size(); ++i)
        if (ListAudio->LandingOf(files[i]).Kind == TLandingKind::Converted)
            there[i] = keys.count(NameKey(AdaptFileName(ListAudio->LandedName(files[i]), Refreshing->Fs.WindowsNames),
                                          Refreshing->Fs.WindowsNames)) != 0;
}

TCopyItem TFillRun::ItemOf(const TAudioFile& file) const {
    const TLanding& landing = ListAudio->LandingOf(file);
    TCopyItem it;
    it.Id = file.EntryId;
    it.Source = file.FilePath;
    it.Name = ListAudio->LandedName(file);
    it.Kind = landing.Kind == TLandingKind::Converted ? TLandingKind::Converted : TLandingKind::AsItIs;
    it.Size = std::max<std::int64_t>(Core.AudioFiles.SizeOnTarget(file), 0);
    it.Exact = landing.Kind != TLandingKind::Converted || landing.Exact;
    it.AtLeast = it.Exact ? it.Size : landing.AtLeast;
    it.GainDb = landing.GainDb;
    it.Mp3Steps = landing.Mp3Steps;
    return it;
}

std::vector<TCopyItem> TFillRun::PlannedItems(bool checkedOnly, bool report) const {
    const TAudioFiles& files = Core.AudioFiles;
    const auto& all = files.GetFiles();
    std::vector<TCopyItem> planned;
    for (const TAudioFile& file : all) {
        if (checkedOnly ? !file.Checked : !files.Lands(file)) continue;
        const TLandingKind kind = ListAudio->LandingOf(file).Kind;
        if (kind == TLandingKind::NotAudio) {
            if (report) ListAudio->ReportNotAudio(file);
            continue;
        }
        if (!checkedOnly && kind == TLandingKind::Unknown) continue;
        planned.push_back(ItemOf(file));
    }
    // The converting copy hands its files on in the order it is given them:
    // the plan goes in the play order.
    const TLayout layout = CopyLayout();
    if (layout.Order == TPlayOrder::Source) {
        std::unordered_set<std::int32_t> ids;
        for (const TCopyItem& it : planned) ids.insert(it.Id);
        std::vector<char> checked(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) checked[i] = ids.count(all[i].EntryId) != 0;
        std::unordered_map<std::int32_t, std::size_t> rank;
        for (const std::size_t i : InSourceOrder(files, checked)) rank.emplace(all[i].EntryId, rank.size());
        std::stable_sort(planned.begin(), planned.end(),
                         [&](const TCopyItem& a, const TCopyItem& b) { return rank[a.Id] < rank[b.Id]; });
    } else if (layout.Order != TPlayOrder::List) {
        std::vector<std::string> sources;
        std::unordered_multimap<std::string, std::size_t> at;
        for (std::size_t i = 0; i < planned.size(); ++i) {
            sources.push_back(planned[i].Source);
            at.emplace(planned[i].Source, i);
        }
        std::vector<TCopyItem> ordered;
        ordered.reserve(planned.size());
        for (const std::string& source : InPlayOrder(sources, layout.Order, SongTagsOf)) {
            const auto found = at.find(source);
            ordered.push_back(std::move(planned[found->second]));
            at.erase(found);
        }
        planned = std::move(ordered);
    }
    return planned;
}

TTopUpInput TFillRun::TopUpInput(bool topUp, std::int64_t maxFiles) const {
    TTopUpInput input;
    input.TopUp = topUp;
    input.MaxFiles = maxFiles;
    if (!topUp) return input;
    const TAudioFiles& files = Core.AudioFiles;
    const auto& all = files.GetFiles();
    std::vector<char> there;
    if (Refreshing) {
        there = WereOnTarget(all, PreviousNames(Refreshing->Previous), Refreshing->Fs);
        MarkLandedNames(there);
    }
    input.Rows.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TAudioFile& file = all[i];
        TConvertRow& row = input.Rows.emplace_back();
        row.Key = file.Id.Device != 0 || file.Id.Inode != 0
                      ? std::to_string(file.Id.Device) + ':' + std::to_string(file.Id.Inode)
                      : '/' + file.FilePath;
        row.Checked = file.Checked;
        row.Candidate = !file.Checked && files.Lands(file) && ListAudio->LandingOf(file).Kind != TLandingKind::Unknown;
        row.WasThere = i < there.size() && there[i];
    }
    return input;
}

void TFillRun::ShowConvertOutcome(const TConvertingCopy& copy, std::vector<char>& decided) {
    TAudioFiles& files = Core.AudioFiles;
    const auto& all = files.GetFiles();
    std::unordered_map<std::int32_t, size_t> byId;
    for (size_t i = 0; i < all.size(); ++i) byId.emplace(all[i].EntryId, i);
    // A song that would not convert lands nowhere: its row says so.
    for (const auto& failure : copy.Failures())
        if (const auto it = byId.find(failure.Id); it != byId.end())
            ListAudio->ConversionFailed(files, all[it->second], failure.Error, failure.Lasting);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].Checked) {
            decided[i] = 1;
            // Checked, but never to land: not taken.
            if (ListAudio->LandingOf(all[i]).Kind == TLandingKind::NotAudio) files.SetChecked(static_cast<int>(i), false);
        }
    const auto each = [&](const std::vector<std::int32_t>& ids, bool check) {
        for (const std::int32_t id : ids)
            if (const auto it = byId.find(id); it != byId.end()) {
                files.SetChecked(static_cast<int>(it->second), check);
                decided[it->second] = 1;
            }
    };
    each(copy.LeftOut(), false);
    each(copy.ToppedUp(), true);
}

void TFillRun::ConvertAndCopy(IConvertingObserver& shown, bool record, const std::optional<TRecord>& previous) {
    TAudioFiles& files = Core.AudioFiles;
    const TBudget budget = Budget(true);
    // The unattended run tops up what room the plan leaves; a copy of
    // files checked by hand keeps to them.
    const bool topUp = Ran;
    const std::int64_t room = topUp ? budget.FillSpace(files).Available
                                    : budget.Space.Available - (budget.Needed(files) - files.CheckedSpace(budget.Space));
    std::vector<TCopyItem> planned = PlannedItems(true, true);
    const auto& all = files.GetFiles();
    std::vector<TCopyItem> candidates;
    for (const std::size_t i : ChooseTopUp(TopUpInput(topUp, budget.Space.MaxFiles), platform::Rng()))
        candidates.push_back(ItemOf(all[i]));
    DropCandidatesPastUnitFiles(planned, candidates);
    if (budget.Space.Located) MarkLocatedItems(planned, candidates);

    TStoppableCopy stoppable(shown, Core.Stop);
    TConvertingCopy copy(*ListAudio, Core.Log, stoppable, budget.Space, room, std::move(planned),
                         std::move(candidates));
    TCopyOptions options = CopyOptions(record, previous);
    options.RecordProfile = RecordedProfileName(ListAudio->Profile().Name);
    options.Supplier = &copy;

    // The list shows what landed: the files left out unchecked, those topped
    // up checked, conversions at their exact sizes. Known once the copies
    // are done, before the summary, which says what was left out and why.
    std::vector<char> decided(all.size());
    bool outcomeShown = false;
    const auto showOutcome = [&] {
        if (!outcomeShown) ShowConvertOutcome(copy, decided);
        outcomeShown = true;
    };
    options.SummaryTail = [&] {
        showOutcome();
        // A stopped copy's conversions are not lost: said, with a count.
        std::string kept;
        if (const int more = copy.ConversionsMade() - copy.ConversionsLanded();
            more > 0 && ListAudio->ConversionCache() != nullptr) {
            kept = platform::FormatText(txt::ConversionsKept, {std::to_string(more)});
            Core.Log.Add(kept);
        }
        LeftOutSaid.insert(copy.LeftOut().begin(), copy.LeftOut().end());
        DecideLeftOut(budget.Space, decided);
        const std::string leftOut = ReportLeftOut();
        return kept.empty() ? leftOut : leftOut.empty() ? kept : kept + "\n" + leftOut;
    };
    TCopyEngine engine(Core.Report(), copy, std::move(options));
    const TCopyResult result = engine.Run(copy.Sources(), Core.Target.GetPath(), copy.PlannedBytes());
    // Nothing could be written: the run never reached a copy.
    if (result.TargetRefused) CopyReached = false;
    showOutcome();
    std::unordered_map<std::int32_t, size_t> byId;
    for (size_t i = 0; i < all.size(); ++i) byId.emplace(all[i].EntryId, i);
    for (const auto& [id, size] : copy.ExactSizes())
        if (const auto it = byId.find(id); it != byId.end()) ListAudio->Converted(files, all[it->second], size);
}
