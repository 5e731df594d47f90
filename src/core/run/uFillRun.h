#pragma once
// The fill run, without any window: from a source to the summary and the
// exit status. The window's Copy Checked Files and Refresh Target and the
// unattended run all go through it, and it talks to whoever hosts it (a
// window, or standard output) through one observer.
//
// The unattended run's steps, in order, each a method of its own so a new
// step lands between two others:
//   Load → Lock → RemoveLeftovers → ChooseTarget → (refresh: PlanRefresh →
//   Remove) → Check → CheckRoom → Copy or ListDryRun (the engine writes the
//   record and the summary) → ExitStatus.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/copy/uCopyEngine.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetLock.h"
#include "core/copy/uTargetRecord.h"
#include "core/run/uBudget.h"

class TCoreObjects;

// What a run asks of whoever hosts it. The progress of the copy and the
// host's own stop request (Abort) come through ICopyObserver; signals reach
// the run through TStopRequests, which the run polls itself.
class IFillObserver : public ICopyObserver {
public:
    // Each log line, as it is added.
    virtual void LogLine(const std::string&) {}
    // Long work begins or ends.
    virtual void Busy(bool) {}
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
    virtual void HostCopy(const std::function<void(ICopyObserver&)>& copy) { copy(*this); }
};

// What the command line asked of the run.
struct TFillOptions {
    // Log and check as the run would, list what it would copy, copy nothing.
    bool DryRun = false;
    // Remove what the program copied to the target last time, then fill it
    // anew, preferring files that were not there.
    bool Refresh = false;
    // Play order and folders on the target; flat in list order unless a
    // profile says otherwise.
    TLayout Layout;
};

// The exit status of an unattended run: 128 + the signal that stopped it;
// 2 when it never reached the copy (or the dry run's list); 1 when it did,
// but error lines were logged; 0 otherwise.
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
    // The room a fill may take on the target now.
    TSpace FillSpace() const;

private:
    // --- the steps
    // Makes the source's folder current and loads it.
    void Load(const std::string& source);
    // False when another run holds the target.
    bool Lock(const std::string& target);
    void RemoveLeftovers(const std::string& target);
    void ChooseTarget(const std::string& target);
    // A refresh up to its fill. False when there is nothing to go on with
    // (or the user said No).
    bool PrepareRefresh();
    // Reads the record and plans its removals; asks first where anyone is
    // asked. False when the user said No.
    bool PlanRefresh();
    // Removes what the plan names, or in a dry run lists it.
    void Remove();
    // The random fill of the room the budget leaves.
    void Check();
    // The copy's checks; false (after logging) when the copy cannot run.
    bool CheckRoom();
    // The copy, or a dry run's list, after its checks.
    void CopyOrList();
    void Copy();
    void ListDryRun();

    // --- helpers
    // One step of an unattended run: an error that leaves it is logged, and false.
    template <class Body>
    bool Step(Body&& body);
    // Takes the stop signals that wait, so each is logged when it comes.
    bool StopRequested();
    bool WritesRecord() const;
    TBudget Budget() const;
    void Fail(const std::string& message) const;

    TCoreObjects& Core;
    IFillObserver& Observer;
    TFillOptions Options;
    TTargetLock TargetLock;
    bool Ran = false;
    // The run reached the copy (or the dry run's list).
    bool CopyReached = false;

    // A refresh under way: the record it read and the plan it made.
    struct TRefresh {
        std::optional<TTargetRecord> Record;
        TRecord Previous;
        TTargetFs Fs;
        TRemovalPlan Plan;
        // What a dry run's removals would free, and the names they would.
        std::int64_t Freed = 0;
        std::unordered_set<std::string> Leaving;
        // Entries of the record left on it after the removals.
        std::int64_t KeptEntries = 0;
    };
    std::optional<TRefresh> Refreshing;
};
