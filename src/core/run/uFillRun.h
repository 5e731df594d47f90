#pragma once
// The fill run, without any window: from a source to the summary and the
// exit status. The window's Copy Checked Files and Refresh Target and the
// unattended run all go through it, and it talks to whoever hosts it (a
// window, or standard output) through one observer.
//
// The unattended run's steps, in order, each a method of its own so a new
// step lands between two others:
//   ChooseProfile → Load → Probe → TakeTarget (the folder opened once: Lock →
//   RemoveLeftovers → ChooseTarget) → (refresh: PlanRefresh →) Check →
//   (refresh: ChooseRemovals → Remove) → CheckRoom → Copy or ListDryRun (the
//   engine writes the record and the summary) → ExitStatus.
// A stop request ends the run at the next item of whatever step it is in
// (the load, the removals, the copy) and the run then ends.
// With a profile that converts, the fills and the copy's check count what
// lands on the target (waiting for the files they need to be read), and the
// copy converts on its way.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/copy/uStickHistory.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uLayout.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetLock.h"
#include "core/copy/uTargetRecord.h"
#include "core/run/uBudget.h"
#include "core/run/uConvertPlan.h"
#include "core/run/uConvertingCopy.h"
#include "core/run/uLeftOut.h"

class TCoreObjects;
class TListAudio;
struct TProfile;

// A copy its host shows and runs: `Run` reports to the observer it is
// handed; `Sources` are the paths of its files in the order it takes them
// (its progress's FileIndex), the list's own by reference; null or empty
// where the copy does not tell them.
struct THostedCopy {
    std::function<void(IConvertingObserver&)> Run;
    std::shared_ptr<const TSourceRefs> Sources;
};

// What a run asks of whoever hosts it. The progress of the copy and the
// host's own stop request (Abort) come through IConvertingObserver; signals reach
// the run through TStopRequests, which the run polls itself.
class IFillObserver : public IConvertingObserver {
public:
    // Each log line, as it is added.
    virtual void LogLine(const std::string&) {}
    // The lines so far are all there is for now (after each line, or after
    // a batch of copies' lines): a host that gathers them shows them now.
    virtual void LogLinesDone() {}
    // Long work begins or ends.
    virtual void Busy(bool) {}
    // A load has added `added` entries so far: now and then while it runs,
    // and once when it is done.
    virtual void Loading(int /*added*/) {}
    // Asked between a load's entries and every few milliseconds while it
    // waits, so it must be cheap: true ends that load as a stop signal would,
    // without counting as one. A window hears its user here.
    virtual bool LoadStopRequested() { return false; }
    // The list's check marks changed; the target's room may have too.
    virtual void ListChanged() {}
    // The target or its room changed.
    virtual void StatusChanged() {}
    // Questions, never asked by a run that asks nobody. The user may choose
    // a target now (or none).
    virtual void AskForTarget() {}
    // Whether a refresh may remove the `files` the last copy wrote; No
    // unless answered.
    virtual bool ConfirmRefresh(int /*files*/) { return false; }
    // Runs `copy`, which reports its progress to the observer it is handed.
    // A window shows itself and runs it from there; by default it runs at
    // once, reporting here.
    virtual void HostCopy(const THostedCopy& copy) { copy.Run(*this); }
    // The run waits for files to be read: `done` of `total`. Called every
    // few milliseconds while it waits, and once more when the wait is over,
    // so a host can show it and stay responsive; false gives the wait up.
    virtual bool Waiting(std::size_t /*done*/, std::size_t /*total*/) { return true; }
};

// Whatever the host shows for long work (the window's hourglass) for the
// life of the guard; taken back also when the work fails.
class TBusy {
public:
    explicit TBusy(IFillObserver& host) : Host(host) { Host.Busy(true); }
    ~TBusy() { Host.Busy(false); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    IFillObserver& Host;
};

// What the command line asked of the run.
struct TFillOptions {
    // Log and check as the run would, list what it would copy, copy nothing.
    bool DryRun = false;
    // Remove what the program copied to the target last time, then fill it
    // anew, preferring files that were not there.
    bool Refresh = false;
    // The target profile's name or file; empty: the target's own (for a
    // refresh, as its record names it), else the settings'.
    std::string Profile;
    // Play order and folders on the target; flat in list order unless a
    // profile says otherwise.
    TLayout Layout;
    // "source", "list", "shuffled" or "album-track" over the layout's play order;
    // empty: the settings' (Play_Order), else the layout's.
    std::string Order;
    // "off", "track", "album" or "auto" over the profile's levelling; empty:
    // the settings' (Level), else the profile's.
    std::string Level;
    // "random", "favourites" or "albums"; empty: the settings' (Fill_Choice),
    // else the profile's.
    std::string Choose;
};

// The exit status of an unattended run: 128 + the signal that stopped it;
// 2 when it never reached the copy (or the dry run's list), or the target
// refused the copy's first file; 1 when it did, but error lines were
// logged; 0 otherwise.
int FillExitStatus(bool copyReached, int errorLines, int stopSignal);

class TFillRun {
public:
    // Every log line goes to `observer` from here on, until the run goes.
    TFillRun(TCoreObjects& core, IFillObserver& observer, TFillOptions options = {});
    ~TFillRun();
    TFillRun(const TFillRun&) = delete;
    TFillRun& operator=(const TFillRun&) = delete;

    // The unattended run: every step from loading `source` to the copy's
    // summary. A step that fails is logged and the run goes on to its end.
    void Run(const std::string& source, const std::string& target);
    bool HasRun() const { return Ran; }
    int ExitStatus() const;

    // The window's commands: the copy's checks, then the copy of the checked
    // files; and a refresh of the target.
    void CopyCheckedFiles();
    void RefreshTarget();
    // A target is set, or the host, asked now, chose one (a run that asks
    // nobody asks no one); false when there is none.
    bool TargetChosen();
    // The room a fill may take on the target now, counting each file as it
    // lands there (waiting for the files to be read first).
    TSpace FillSpace();

    // --- what the files are, for a profile that converts
    // Files were added to the list: they are read on every core from now on.
    void ListLoaded();
    // The list was emptied.
    void ListCleared();
    // The settings changed: the list follows the extensions now in force
    // (TAudioFiles::ApplyFilter); true when it changed.
    bool ApplyFilter();
    // Takes what was read since into the list; true when anything changed.
    bool TakeProbes();
    // Null with a profile that converts nothing.
    const TListAudio* Audio() const { return ListAudio.get(); }
    // What the unit sees of the checked files where the profile sets its
    // limits ("Files: 812 of 999", "Folders: 3 of 100"); empty without.
    std::string UnitStatus() const;
    // The rows the copy's own plan would write nothing for: on the target
    // already. Looked at again by LookAtTarget, when the target or the list
    // changes; until then the last look holds.
    void LookAtTarget();
    bool OnTarget(const TAudioFile& file) const { return OnTargetNow && OnTargetNow(file); }

    // --- what the last fill left out
    // Why the row was not taken; None for a row taken or not decided.
    TLeftOut LeftOutOf(const TAudioFile& file) const { return LeftOut.Of(file); }
    // The window's Check Random: the fill the command line, the settings or
    // the profile choose (random, favourites or whole albums), into `space`.
    void CheckChosen(const TSpace& space) { CheckChosen(space, {}); }
    // How fills choose now.
    TFillChoice Choice() const;

    // Another file system mounted where the target was is taken as the
    // target, with its line; true when it was.
    bool TakeRemountedTarget();
    // A fill of the window's checked or left out every row, within `space`.
    void FillDecided(const TSpace& space);
    // The user set the row's mark by hand: no fill's reason stands for it.
    void CheckedByHand(const TAudioFile& file) { LeftOut.Set(file, TLeftOut::None); }

private:
    class THold;

    // --- the steps
    // The profile the command line, the target's record (a refresh) or the
    // settings name; false, after its one error line, when it cannot be had.
    // Opens and locks the target before anything else, for a refresh that
    // reads its profile from the stick's record.
    void HoldTargetFirst(const std::string& target);
    bool ChooseProfile(const std::string& target);
    // Makes the source's folder current and loads it; a stop ends the load.
    void Load(const std::string& source);
    // Starts reading what was loaded, when the profile converts.
    void Probe();
    // Opens the target folder, once for the whole run, takes its lock,
    // removes what killed runs left there and chooses it.
    void TakeTarget(const std::string& target);
    // False (after logging) when another run holds the target.
    bool Lock();
    void RemoveLeftovers();
    void ChooseTarget(const std::string& target);
    // A refresh up to its copy: the fill planned first, then only what it
    // needs removed. False when there is nothing to go on with (the user
    // said No, a stop, the target lost).
    bool PrepareRefresh();
    // Reads the record and what of it may go.
    void PlanRefresh();
    // Narrows the removals to what the fill needs; asks first where anyone
    // is asked. False when the user said No.
    bool ChooseRemovals();
    TBudget BudgetAfterRemovals();
    std::int64_t RoomShortAfterRemovals();
    void LeaveOutPastRoom();
    // The names (NameKey) the copy's plan finds the checked songs under
    // there, with `leaving` gone; `pastUnitFiles`: how many the unit would
    // not see.
    std::unordered_set<std::string> LocatedKeys(const std::unordered_set<std::string>& leaving,
                                                std::size_t& pastUnitFiles) const;
    // The rows' checks and left-out marks, kept while a refresh asks, so a
    // No leaves the list as it was before the refresh.
    struct TListMarks {
        std::vector<char> Checked;
        TLeftOutList LeftOut;
    };
    TListMarks KeepListMarks() const;
    void PutBackListMarks(const TListMarks& marks);
    // Removes what the plan names, or in a dry run lists it. False when a
    // stop or the target's going away ended it.
    bool Remove();
    // Tells a refresh's copy which songs it kept, its counts, and the play
    // order its record takes.
    void TellRefresh(TCopyOptions& options) const;
    // Each song's place in the play order of every row that lands, as a fill
    // of them all would give it: by its source, and for a song the target
    // keeps, by its name there.
    TRecordRank PlayRank() const;
    // The options both copies share: the record, the refresh, the layout,
    // the target folder held.
    TCopyOptions CopyOptions(bool record, const std::optional<TRecord>& previous) const;
    // The random fill of the room the budget leaves.
    void Check();
    // The chosen fill; `wasThere` marks what the target held last time.
    // `offFor` (empty: no history) says for each row how many fills ago its
    // song was last on the target, 0 never.
    void CheckChosen(const TSpace& space, const std::vector<char>& wasThere, const std::vector<int>& offFor = {});
    // The target's history, for each row: what TStickHistory::OffFor says;
    // empty when the target has none.
    std::vector<int> OffTargetFor();
    // The key each row's song is known by in the target's history: its
    // path below the widest of `roots` it lies in (HistoryRoots), else its
    // whole path, made plain.
    static std::string HistoryKey(const TAudioFile& file, const std::vector<std::string>& roots);
    // The folders the list was loaded from: each folder loaded, and each
    // playlist's own folder.
    std::vector<std::string> HistoryRoots() const;
    // Which rows' songs the target holds now, as the copy's own plan finds
    // them (by the record, where there is one), one mark a row.
    std::vector<char> RowsOnTarget() const;
    // After a copy that wrote the record: the songs on it join the history.
    void NoteHistory();
    // The unit's playlists, from the record the copy wrote.
    void WriteUnitPlaylists();
    // The copy's checks; false (after logging) when the copy cannot run.
    bool CheckRoom();
    // The copy, or a dry run's list, after its checks.
    void CopyOrList();
    void Copy();
    // The copy of a profile that converts, reporting to `shown`.
    void ConvertAndCopy(IConvertingObserver& shown, bool record, const std::optional<TRecord>& previous);
    // The rows the top-up chooses from.
    TTopUpInput TopUpInput(bool topUp, std::int64_t maxFiles) const;
    // The list after a copy that converts: failures marked, the files left
    // out unchecked, those topped up checked; `decided` says which rows.
    void ShowConvertOutcome(const TConvertingCopy& copy, std::vector<char>& decided);
    void ListDryRun();

    // --- helpers
    // One step of an unattended run: an error that leaves it is logged, and false.
    template <class Body>
    bool Step(Body&& body);
    // Takes the stop signals that wait, so each is logged when it comes.
    bool StopRequested();
    // Opens the chosen target for a command of the window (the unattended
    // run holds it from its start), takes its lock and removes leftovers.
    // False (after logging) when it cannot.
    bool HoldTarget();
    void LetGoOfTarget();
    // No stop, and the target's path still leads to the folder chosen.
    bool GoingOn();
    // The target is no longer the folder chosen: logged once.
    void NoteTargetLost();
    // The same, ending a command: raised where someone is told.
    bool TargetLost();
    bool WritesRecord() const;
    // The target's room, the rows whose songs are there already counted as
    // taking none: of the checked rows (the copy's check), or of every row
    // that lands (a fill's).
    TBudget Budget(bool checkedOnly) const;
    // Unchecks the songs the copy would hold back for the unit's file count
    // once the record and playlists made for the chosen songs are counted.
    void UncheckPastUnitFiles();
    // Drops the top-up candidates the copy would hold back for the same count.
    // Which planned songs the copy will find on the target beside the candidates.
    void MarkLocatedItems(std::vector<TCopyItem>& planned, const std::vector<TCopyItem>& candidates) const;
    void DropCandidatesPastUnitFiles(const std::vector<TCopyItem>& planned, std::vector<TCopyItem>& fresh) const;
    // In a refresh, the recorded songs that may go (NameKeys).
    std::unordered_set<std::string> LeavingKeys() const;
    void Fail(const std::string& message) const;
    // The window's profile, from the settings, loaded again when they name
    // another; false (after Fail) when it cannot be had.
    bool EnsureProfile();
    void UseProfile(const std::string& name, const TProfile& profile);
    // The layout the copy takes: the profile's (or the options'), in the
    // play order the command line or the settings ask for.
    TLayout CopyLayout() const;
    // The checked files' paths in the order the copy takes them: the
    // sources' order when the layout asks for it, else the list's.
    // Views into the list's rows, which do not change while a copy runs.
    TSourceRefs CheckedInCopyOrder() const;
    // Waits until the files the next step needs are read: every found one,
    // or only the checked. False when the wait was given up.
    bool AwaitSizes(bool checkedOnly);
    // Reasons for the rows `decided` marks (every row when empty) left unchecked.
    void DecideLeftOut(const TSpace& space, const std::vector<char>& decided = {});
    // The lines and the summary of what was left out, once per command;
    // returns the summary (empty: nothing left out).
    std::string ReportLeftOut();
    // A refresh's marks of what was on the target, by the names the files land under.
    void MarkLandedNames(std::vector<char>& there) const;
    // The rows the copy would be given (the checked, or every row that
    // lands) as the copy's plan takes them, their EntryIds, and the layout
    // to plan them with.
    struct TPlanRows {
        std::vector<TPlanFile> Files;
        std::vector<std::int32_t> Ids;
        TLayout Layout;
    };
    TPlanRows RowsToPlan(bool checkedOnly) const;
    // With a profile that converts: what the copy is given for a row.
    TCopyItem ItemOf(const TAudioFile& file) const;
    // The checked rows as the converting copy is given them: in the play
    // order, the ones that are no audio said once (`report`) and left out;
    // with `checkedOnly` false, every row that lands.
    std::vector<TCopyItem> PlannedItems(bool checkedOnly, bool report) const;

    TCoreObjects& Core;
    IFillObserver& Observer;
    TFillOptions Options;
    TLayout Layout;  // the copy's: the options' when they name one, else the profile's
    TTargetLock TargetLock;
    std::string HeldFirst;  // the target as given, while held before it is chosen
    std::unique_ptr<TListAudio> ListAudio;
    std::string ProfileName;
    std::string ProfileLevel;  // the level asked for when it was chosen
    bool ProfileLoaded = false;
    TFillChoice ProfileChoice = TFillChoice::Random;
    std::optional<TStickHistory> History;
    bool ProfileFixed = false;  // chosen by the unattended run, not the settings
    bool RecordAlways = false;  // a profile other than copy: the fill writes the record whatever the settings say
    bool Ran = false;
    // The run reached the copy (or the dry run's list).
    bool CopyReached = false;
    // The target's path led elsewhere than the folder chosen.
    bool Lost = false;

    // A refresh under way: the record it read and the plan it made.
    struct TRefresh {
        std::optional<TTargetRecord> Record;
        TRecord Previous;
        TTargetFs Fs;
        TRemovalPlan Plan;
        // The files of the record still as written when it was read.
        std::int64_t Recorded = 0;
        // Room counted free beyond what the file system says: while the
        // fill is planned, all the files that may go; then, in a dry run,
        // what its removals would free.
        std::int64_t Freed = 0;
        // The names a dry run's removals would free.
        std::unordered_set<std::string> Leaving;
        // Entries of the record left on it after the removals.
        std::int64_t KeptEntries = 0;
        // What the removals did: files removed, songs of the record that stayed.
        int Removed = 0;
        int Stayed = 0;
    };
    std::optional<TRefresh> Refreshing;
    std::function<bool(const TAudioFile&)> OnTargetNow;
    TLeftOutList LeftOut;
    bool LeftOutReported = false;
    // Songs were unchecked for the unit's file count (UncheckPastUnitFiles).
    bool HeldBackForUnit = false;
    // Rows left out whose own line the copy gave (by EntryId).
    std::unordered_set<std::int32_t> LeftOutSaid;
};
