#pragma once
// The target folder as a copy run holds it: opened once, every name made,
// looked up and given relative to that one handle; the folder where copies
// wait for their names on FAT and exFAT; the subfolders made on the way;
// and whether the target is still the folder opened at the start.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/copy/uCopyOptions.h"
#include "core/copy/uTargetFs.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"

class TLog;

class TCopyTarget {
public:
    // How often, at most, the run looks whether the target's path still
    // leads to the folder it opened; it always looks before names are given.
    static constexpr std::int64_t kCheckMs = 100;

    // `showError` shows a box, where someone watches.
    TCopyTarget(TLog& log, std::function<void(const std::string&)> showError, TCopyClock clock)
        : Log(log), ShowError(std::move(showError)), Clock(std::move(clock)) {}

    // Opens `path` (or the options' open folder), learns its file system,
    // puts back what a killed re-pack left aside and makes the folder
    // copies wait in.
    void Open(const std::string& path, const TCopyOptions& options);
    // Lets go of the folder copies waited in: no copy waits there any more.
    void Unstage();
    // Lets go of the folder.
    void Close() { FolderFd.reset(); }

    const std::string& Folder() const { return Path; }  // ends with a separator
    int Fd() const { return FolderFd.get(); }
    // Why the folder could not be opened; 0 when it was.
    int Error() const { return FolderError; }
    const TTargetFs& Fs() const { return FsInfo; }
    platform::TNoReplaceSupport& NoReplace() { return NoReplaceSupport; }
    bool Locked() const { return TargetLocked; }
    // Where copies are made: the staging folder where there is one.
    int PartsFd() const { return Parts.get() >= 0 ? Parts.get() : FolderFd.get(); }
    bool Staged() const { return !PartsName.empty(); }
    // Where the next copy is made. On FUSE a new folder inside the staging
    // folder every kNestFiles copies: exfat-fuse walks a folder's entries
    // for each name made, looked up or renamed there, so the copies wait in
    // short folders, as short as those they are named in.
    int NextCopyFd();
    static constexpr int kNestFiles = 128;
    // After a batch is named, on FUSE: the staging folder made anew, so
    // exfat-fuse, which finds a name by walking its folder newest first,
    // reaches it before the names the batches gave (it lands in the slots
    // it left). Kept as it is when it is not empty.
    void RenewParts();

    // True while the target's path still leads to the folder opened.
    bool StillThere() const;
    // An errno that means the target itself went away.
    bool Gone(int err) const;
    // The target went away: one line, one box; the run writes nothing more.
    void Lose();
    bool Lost() const { return IsLost; }
    // Looks, at most every kCheckMs, whether the target is still there;
    // false (and lost) when it is not.
    bool StillThereNow();
    // Names are given only in the folder the run opened: looks now.
    bool StillThereBeforeNaming();

    // On exFAT fills the gaps in the folder, so a batch's names land behind
    // its last entry.
    void Plug();
    // Makes the subfolder (relative, '/' between folders) and those above
    // it where missing: 0 or errno. A link on the way is refused.
    int MakeSubfolder(const std::string& subfolder);
    // The subfolders this run made.
    const std::unordered_set<std::string>& MadeFolders() const { return Made; }
    // The names, then the whole file system, on the device; `last` is the
    // last copy, which a FUSE daemon is asked for by name.
    void Sync(const std::string& last);
    // Puts each folder the run wrote to (`copied`) back in `order`, the
    // record's or the list's, so players play it so; `moved` hears each
    // entry moved.
    void PutInOrder(const std::vector<std::string>& order, const std::vector<std::string>& copied,
                    const std::function<void()>& moved);

private:
    void MakePartsFolder();
    void OpenPartsFolder();
    // Removes the folders inside the staging folder, empty once the copies
    // in them were named or discarded.
    void DropNests();
    void PutFolderInOrder(const std::string& folder, const std::vector<std::string>& entries,
                          const std::function<void()>& moved);

    TLog& Log;
    std::function<void(const std::string&)> ShowError;
    TCopyClock Clock;
    std::string Path;
    platform::TFd FolderFd;
    int FolderError = 0;
    platform::TFileId FolderId;
    TTargetFs FsInfo;
    platform::TNoReplaceSupport NoReplaceSupport;
    bool TargetLocked = false;
    bool IsLost = false;
    std::int64_t LastCheckMs = 0;
    // Where copies wait for their names on FAT and exFAT; none elsewhere.
    platform::TFd Parts;
    std::string PartsName;
    std::vector<std::pair<std::string, platform::TFd>> Nests;  // inside Parts, the newest last
    int NestCopies = 0;                                        // made in the newest nest
    int NestsMade = 0;                                         // tags them apart
    std::vector<std::string> Plugs;  // placeholders in the target folder's gaps
    std::unordered_set<std::string> Ready;  // subfolders made or found this run
    // Subfolders this run made: their entries came in one by one, in copy
    // order, with no gap before them, so they are in order as they stand.
    std::unordered_set<std::string> Made;
};
