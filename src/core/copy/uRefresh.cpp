/*
 * Takes the songs an earlier run copied off the target again, going by its record. PlanRemovals
 * gives each entry a verdict, and LimitRemovals can cut the plan down to the room and the number
 * of files needed. ListRemovals then only logs the plan, while CarryOutRemovals deletes, checking
 * each file once more just before. Folders left empty go last. PreviousNames and WereOnTarget tell
 * which source files have a namesake in the record.
 */
#include "core/copy/uRefresh.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

#include "core/copy/uPlaylists.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/log/uLogTexts.h"
#include "core/log/uLog.h"

namespace {

// Only a file still just as recorded may be removed; each other state maps to a verdict that
// leaves it alone. Used for the plan and again at the deletion, so both judge alike.
TRemovalVerdict Classify(int folderFd, const TRecordEntry& entry) {
    switch (CheckEntry(folderFd, entry)) {
        case TEntryState::AsRecorded:
            return TRemovalVerdict::Remove;
        case TEntryState::Changed:
            return TRemovalVerdict::Changed;
        case TEntryState::NotAFile:
            return TRemovalVerdict::NotAFile;
        case TEntryState::Gone:
            return TRemovalVerdict::Gone;
        case TEntryState::NotInFolder:
            break;
    }
    return TRemovalVerdict::NotInFolder;
}

// The line for a file that stays; none for one to remove.
void LogKept(TLog* log, const std::string& path, TRemovalVerdict verdict) {
    if (log == nullptr) return;
    // Repeated and Stays get no line: the first entry of the name has spoken for the file, and a
    // file that stays by plan is no surprise.
    switch (verdict) {
        case TRemovalVerdict::Remove:
        case TRemovalVerdict::Repeated:
        case TRemovalVerdict::Stays:
            break;
        case TRemovalVerdict::Changed:
            log->Add(platform::FormatText(txt::KeptChanged, {path}));
            break;
        case TRemovalVerdict::NotAFile:
            log->Add(platform::FormatText(txt::KeptNotAFile, {path}));
            break;
        case TRemovalVerdict::Gone:
            log->Add(platform::FormatText(txt::GoneSinceCopied, {path}));
            break;
        case TRemovalVerdict::NotInFolder:
            log->Add(platform::FormatText(txt::KeptNotInFolder, {path}));
            break;
    }
}

// The subfolders the record's files lay in, once nothing is left in them:
// the deepest first, so a parent empties with its last subfolder. A folder
// that holds anything at all, a user's file or a hidden one, is not
// removable, and stays.
void RemoveEmptiedFolders(int folderFd, const TRemovalPlan& plan) {
    std::set<std::string> folders;
    for (const TPlannedFile& file : plan.Files) {
        // A name that is no proper record path must not lead to folders being removed.
        if (!IsRecordPath(file.Entry.Name)) continue;
        // Takes in each parent as well: "A/B/x.mp3" gives "A" and "A/B".
        for (size_t slash = file.Entry.Name.find('/'); slash != std::string::npos;
             slash = file.Entry.Name.find('/', slash + 1))
            folders.insert(file.Entry.Name.substr(0, slash));
    }
    std::vector<std::string> deepestFirst(folders.begin(), folders.end());
    // The number of slashes is the depth, so "A/B" is tried before "A".
    std::stable_sort(deepestFirst.begin(), deepestFirst.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& folder : deepestFirst) {
        // Never through a link, on the way or at the end.
        bool real = true;
        // Checks each step of the path from the top: for "A/B" first "A", then "A/B". At the end
        // `find` gives npos, and substr then takes the whole path.
        for (size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
            platform::TFileStat st;
            if (platform::StatAt(folderFd, folder.substr(0, end), st) != 0 || !st.Directory) real = false;
            if (!real || end == std::string::npos) break;
        }
        if (!real) continue;
        // The album's playlists go with its last song.
        RemovePlaylistsLeftAlone(folderFd, folder);
        platform::RemoveFolderAt(folderFd, folder);
    }
}

}  // namespace

// Only looks and deletes nothing. The plan holds an entry for each one in the record, in the
// record's order, whatever the verdict; without a record it is empty.
TRemovalPlan PlanRemovals(int folderFd, const TRecord& record, std::int64_t allocationUnit) {
    TRemovalPlan plan;
    // An unknown unit becomes 1, so sizes are then counted by the byte.
    plan.AllocationUnit = allocationUnit > 0 ? allocationUnit : 1;
    if (!record.IsFound()) return plan;
    plan.Files.reserve(record.Entries.size());
    // The views point into the record's entries, which stay put while the set lives.
    std::unordered_set<std::string_view> seen;
    seen.reserve(record.Entries.size());
    for (const TRecordEntry& entry : record.Entries) {
        // A name twice is one file: the first entry speaks for it.
        const TRemovalVerdict verdict =
            seen.insert(entry.Name).second ? Classify(folderFd, entry) : TRemovalVerdict::Repeated;
        plan.Files.push_back({entry, verdict});
        // RemoveBytes adds up the files' lengths, FreedBytes the whole units they take on the
        // device, which is what counts for room.
        if (verdict == TRemovalVerdict::Remove) {
            ++plan.RemoveCount;
            plan.RemoveBytes += entry.Size;
            plan.FreedBytes += WholeUnits(entry.Size, plan.AllocationUnit);
        }
    }
    return plan;
}

// Reports the plan's verdicts as they stand, without looking at the files again. Needs a log and
// does nothing without one.
void ListRemovals(const TTargetRecord& target, const TRemovalPlan& plan) {
    TLog* log = target.GetLog();
    if (log == nullptr) return;
    for (const TPlannedFile& file : plan.Files) {
        const std::string path = target.Folder() + file.Entry.Name;
        if (file.Verdict == TRemovalVerdict::Remove)
            log->Add(platform::FormatText(txt::WouldRemoveCopiedLastTime, {path}));
        else
            LogKept(log, path, file.Verdict);
    }
    log->Add(platform::FormatText(txt::WouldRemoveSummary,
                                  {std::to_string(plan.RemoveCount), platform::SizeKb(plan.FreedBytes)}));
}

// Cuts the plan in two steps. Files whose name is among `checkedKeys` stay, and their room is
// added to what is available; of the others, the oldest go until there is room for `needed` bytes
// and at least `files` are to be removed. Returns the room of the files set aside in the first
// step, which the plan's FreedBytes leaves out.
std::int64_t LimitRemovals(TRemovalPlan& plan, const std::unordered_set<std::string>& checkedKeys, bool windowsNames,
                           std::int64_t available, std::int64_t needed, std::size_t files) {
    std::int64_t checkedAgain = 0;
    for (TPlannedFile& file : plan.Files) {
        // The keys must have been made by NameKey with the same `windowsNames`, from names without
        // folders, or nothing will match.
        if (file.Verdict != TRemovalVerdict::Remove ||
            checkedKeys.count(NameKey(platform::FileNamePart(file.Entry.Name), windowsNames)) == 0)
            continue;
        file.Verdict = TRemovalVerdict::Stays;
        checkedAgain += WholeUnits(file.Entry.Size, plan.AllocationUnit);
    }
    available += checkedAgain;
    // PlanRemovals had counted all removable files, so the totals are built anew from those that
    // still go.
    plan.RemoveCount = 0;
    plan.RemoveBytes = 0;
    plan.FreedBytes = 0;
    // The record lists its songs in play order; each one's time on record
    // is when it was copied, so the oldest are those written first.
    std::vector<std::size_t> byAge(plan.Files.size());
    // Positions are sorted instead of the files, so the plan keeps the record's order.
    for (std::size_t i = 0; i < byAge.size(); ++i) byAge[i] = i;
    // Stable, so files with equal times go in the record's order.
    std::stable_sort(byAge.begin(), byAge.end(), [&plan](std::size_t a, std::size_t b) {
        const TRecordEntry& x = plan.Files[a].Entry;
        const TRecordEntry& y = plan.Files[b].Entry;
        return x.MTimeSec != y.MTimeSec ? x.MTimeSec < y.MTimeSec : x.MTimeNsec < y.MTimeNsec;
    });
    for (const std::size_t i : byAge) {
        TPlannedFile& file = plan.Files[i];
        if (file.Verdict != TRemovalVerdict::Remove) continue;
        // Both needs must be met. With 10 available, 30 needed, `files` 1 and three files of 15,
        // the first two go (10, 25, 40) and the third stays.
        if (available >= needed && static_cast<std::size_t>(plan.RemoveCount) >= files) {
            file.Verdict = TRemovalVerdict::Stays;
            continue;
        }
        const std::int64_t freed = WholeUnits(file.Entry.Size, plan.AllocationUnit);
        available += freed;
        ++plan.RemoveCount;
        plan.RemoveBytes += file.Entry.Size;
        plan.FreedBytes += freed;
    }
    return checkedAgain;
}

TRemovalResult CarryOutRemovals(const TTargetRecord& target, const TRemovalPlan& plan,
                                const std::function<bool()>& goOn) {
    TLog* log = target.GetLog();
    const int fd = target.FolderFd();
    TRemovalResult result;
    for (const TPlannedFile& file : plan.Files) {
        // Counted before `goOn` is asked, as nothing is to be done for it.
        if (file.Verdict == TRemovalVerdict::Stays) {
            ++result.Kept;
            continue;
        }
        // Asked before each file that may be touched, so a stop falls between two files. An empty
        // function means no stopping.
        if (goOn && !goOn()) {
            result.Stopped = true;
            break;
        }
        const std::string path = target.Folder() + file.Entry.Name;
        // Looked at again right before it goes: the plan may be old by now.
        TRemovalVerdict verdict = file.Verdict;
        // Only this verdict is checked anew; a file the plan meant to keep is not removed even if
        // it matches the record by now.
        if (verdict == TRemovalVerdict::Remove) verdict = Classify(fd, file.Entry);
        if (verdict == TRemovalVerdict::Remove) {
            const int err = platform::UnlinkAt(fd, file.Entry.Name);
            if (err == 0) {
                ++result.Removed;
                result.FreedBytes += WholeUnits(file.Entry.Size, plan.AllocationUnit);
                if (log != nullptr) log->Add(platform::FormatText(txt::RemovedCopiedLastTime, {path}));
                continue;
            }
            // ENOENT means the file went between the check and the deletion, which is no failure:
            // it falls through and is logged as gone.
            if (err != ENOENT) {
                ++result.Failed;
                if (log != nullptr)
                    log->AddError(
                        platform::FormatText(txt::RemovingError, {path, std::generic_category().message(err)}));
                continue;
            }
            verdict = TRemovalVerdict::Gone;
        }
        // A gone file is not there to be kept, and a repeated name was counted with its first
        // entry.
        if (verdict != TRemovalVerdict::Gone && verdict != TRemovalVerdict::Repeated) ++result.Kept;
        LogKept(log, path, verdict);
    }
    // Also runs after a stop, so folders emptied so far don't linger.
    RemoveEmptiedFolders(fd, plan);
    if (result.Removed > 0) platform::SyncFile(fd);  // best effort: the removals on the device
    if (log != nullptr)
        log->Add(platform::FormatText(
            txt::RemovedSummary,
            {std::to_string(result.Removed), platform::SizeKb(result.FreedBytes), std::to_string(result.Kept)}));
    return result;
}

// Folders are dropped, so "A/B/x.mp3" is held as "x.mp3" and songs of that name in several folders
// make one. Without a record the set is empty.
std::unordered_set<std::string> PreviousNames(const TRecord& record) {
    std::unordered_set<std::string> names;
    if (!record.IsFound()) return names;
    names.reserve(record.Entries.size());
    for (const TRecordEntry& entry : record.Entries) names.insert(platform::FileNamePart(entry.Name));
    return names;
}

// The result runs parallel to `files`, 1 where the name is among `names`. Source names are first
// adapted as for the target, then both sides go through NameKey, so they are compared in one form.
std::vector<char> WereOnTarget(const std::vector<TAudioFile>& files, const std::unordered_set<std::string>& names,
                               const TTargetFs& fs) {
    std::vector<char> there(files.size(), 0);
    if (names.empty()) return there;
    std::unordered_set<std::string> keys;
    for (const auto& name : names) keys.insert(NameKey(name, fs.WindowsNames));
    for (size_t i = 0; i < files.size(); ++i)
        there[i] = keys.count(NameKey(AdaptFileName(platform::FileNamePart(files[i].FilePath), fs.WindowsNames),
                                      fs.WindowsNames)) != 0;
    return there;
}
