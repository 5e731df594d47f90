#pragma once
// Removing what the program copied to the target last time, as its record
// names it. Only a file that is still exactly what was written goes: a
// regular file directly in the target folder, with the recorded size and
// modification time. Links are never followed, the folder is never left,
// and a name the record does not hold is never touched.
//
// Planning and removing are apart, so a dry run can show the plan and change
// nothing, and a window can ask before anything goes.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/uAudioFiles.h"
#include "core/model/uSpace.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"

enum class TRemovalVerdict {
    Remove,       // still exactly as written
    Changed,      // a regular file, but its size or time differs
    NotAFile,     // a link, folder or other non-regular thing now
    Gone,         // nothing of that name any more
    NotInFolder,  // the record's name is no plain name of the folder
    Repeated,     // a name given again: its first entry speaks for the file
    Stays,        // still as written, but the new fill needs neither its room nor its name
};

struct TPlannedFile {
    TRecordEntry Entry;
    TRemovalVerdict Verdict = TRemovalVerdict::Remove;
};

struct TRemovalPlan {
    std::vector<TPlannedFile> Files;  // in record order
    int RemoveCount = 0;
    std::int64_t RemoveBytes = 0;  // sizes of the files to remove
    std::int64_t FreedBytes = 0;   // the same, each rounded up to the allocation unit
    std::int64_t AllocationUnit = 1;
};

struct TRemovalResult {
    int Removed = 0;
    int Kept = 0;    // staying, changed or no plain file any more (gone ones are not counted)
    int Failed = 0;  // the unlink itself failed
    std::int64_t FreedBytes = 0;
    bool Stopped = false;  // ended before the last file, as asked
};

// What removing the files of `record` would do, looked at in the folder now;
// `allocationUnit` is the target's (TTarget::Space), for the room freed.
// A record that was not found plans nothing. Changes nothing, logs nothing.
TRemovalPlan PlanRemovals(int folderFd, const TRecord& record, std::int64_t allocationUnit);

// For a dry run: logs what would be removed and what kept, and the total.
void ListRemovals(const TTargetRecord& target, const TRemovalPlan& plan);

// Narrows the plan to what a new fill needs: a file the fill checked again
// (its file name, as NameKey gives it, in `checkedKeys`, whichever folder
// it is in) stays where it is; of
// the others the oldest go first (by the time each was recorded with, the
// record's order among equal times), and only until
// `available` and the room they free reach `needed`, and at least `files`
// of them have gone (room in the files the unit sees). The rest stay.
// Returns the room of the files that stay because they were checked again,
// in whole units: room the copy counts free, as they need no copy.
std::int64_t LimitRemovals(TRemovalPlan& plan, const std::unordered_set<std::string>& checkedKeys, bool windowsNames,
                           std::int64_t available, std::int64_t needed, std::size_t files = 0);

// Removes the planned files, looking at each once more right before it goes
// (one that changed since the plan stays). Logs each removal, each file kept
// and a summary. `goOn`, when given, is asked before each file; false ends
// the removals there (their summary is still logged).
TRemovalResult CarryOutRemovals(const TTargetRecord& target, const TRemovalPlan& plan,
                                const std::function<bool()>& goOn = {});

// The names in the previous record, for a fill that prefers what was not on
// the target last time. Empty unless the record was found.
std::unordered_set<std::string> PreviousNames(const TRecord& record);

// Marks the entries of `files` whose name on the target (as the copy would
// adapt it) is one of `names`: the files the target held last time.
std::vector<char> WereOnTarget(const std::vector<TAudioFile>& files, const std::unordered_set<std::string>& names,
                               const TTargetFs& fs);
