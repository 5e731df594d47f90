#include "core/copy/uCopyTarget.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "core/copy/uEntryOrder.h"
#include "core/copy/uExfatFolder.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Paths.h"
#include "core/platform/Platform.h"

namespace {

std::string Reason(int err) { return std::generic_category().message(err); }

// A folder's depth below the target: 0 for the target itself.
long Depth(const std::string& folder) {
    return folder.empty() ? 0 : 1 + std::count(folder.begin(), folder.end(), '/');
}

}  // namespace

void TCopyTarget::Open(const std::string& path, const TCopyOptions& options) {
    Path = platform::WithTrailingSeparator(path);
    TargetLocked = options.TargetLocked;
    IsLost = false;
    NoReplaceSupport = platform::TNoReplaceSupport();
    Ready.clear();
    Made.clear();
    FolderFd = options.TargetFolder >= 0 ? platform::DuplicateFd(options.TargetFolder) : platform::OpenFolder(Path);
    FolderError = FolderFd.get() < 0 ? -FolderFd.get() : 0;
    platform::TFileStat folderStat;
    if (FolderError == 0) FolderError = platform::StatFd(FolderFd.get(), folderStat);
    FolderId = folderStat.Id;
    LastCheckMs = Clock();
    FsInfo = ClassifyFileSystem(!options.FileSystemType.empty() ? options.FileSystemType
                                : FolderError == 0              ? platform::FileSystemTypeOf(FolderFd.get())
                                                                : platform::FileSystemType(Path));
    FsInfo.MaxNameLength = options.Layout.MaxNameLength;
    // What a re-pack killed on the way left aside is back before anything
    // is looked up.
    if (FolderError == 0 && FsInfo.EntryOrder) RestoreStaged(FolderFd.get(), TargetLocked);
    MakePartsFolder();
}

bool TCopyTarget::StillThere() const {
    platform::TFileStat now;
    return platform::StatPath(Path, now) == 0 && now.Id == FolderId;
}

bool TCopyTarget::Gone(int err) const {
    if (err == ENOTCONN || err == ENODEV || err == ESTALE || err == ENXIO) return true;
    return err != 0 && !StillThere();
}

void TCopyTarget::Lose() {
    if (IsLost) return;
    IsLost = true;
    const std::string message = platform::FormatText(txt::TargetLost, {Path});
    Log.AddError(message);
    ShowError(message);
}

bool TCopyTarget::StillThereNow() {
    // A pulled stick is found here, or at the latest before any name is
    // given: until then copies go only into the folder opened.
    if (FolderError != 0 || Clock() - LastCheckMs < kCheckMs) return true;
    return StillThereBeforeNaming();
}

bool TCopyTarget::StillThereBeforeNaming() {
    LastCheckMs = Clock();
    if (StillThere()) return true;
    Lose();
    return false;
}

void TCopyTarget::MakePartsFolder() {
    Nests.clear();
    Parts.reset();
    Plugs.clear();
    PartsName.clear();
    // On FAT and exFAT a new entry takes the first free slots its name fits.
    // Copies made and renamed beside their final names would leave such gaps
    // for the next names, out of turn; made in a folder of their own, each
    // name lands behind the one before.
    if (FolderError != 0 || !FsInfo.EntryOrder) return;
    OpenPartsFolder();
}

void TCopyTarget::OpenPartsFolder() {
    const std::string name = StagingPartsName(platform::ProcessId());
    if (platform::MakeFolderAt(FolderFd.get(), name) != 0) return;
    Parts = platform::TFd(platform::OpenFolderAt(FolderFd.get(), name.c_str()));
    if (Parts.get() < 0) {
        Parts.reset();
        platform::RemoveFolderAt(FolderFd.get(), name);
        return;
    }
    PartsName = name;
}

int TCopyTarget::NextCopyFd() {
    if (PartsName.empty() || !FsInfo.Fuse) return PartsFd();
    if (Nests.empty() || NestCopies >= kNestFiles) {
        const std::string name = StagingNestName(platform::ProcessId(), ++NestsMade);
        if (platform::MakeFolderAt(Parts.get(), name) != 0)
            return Nests.empty() ? PartsFd() : Nests.back().second.get();
        platform::TFd nest(platform::OpenFolderAt(Parts.get(), name.c_str()));
        if (nest.get() < 0) {
            platform::RemoveFolderAt(Parts.get(), name);
            return Nests.empty() ? PartsFd() : Nests.back().second.get();
        }
        Nests.emplace_back(name, std::move(nest));
        NestCopies = 0;
    }
    ++NestCopies;
    return Nests.back().second.get();
}

void TCopyTarget::DropNests() {
    // Not empty only when a copy could not be removed: the staging folder
    // then stays too, for the next run to put back.
    for (auto& [name, fd] : Nests) {
        fd.reset();
        platform::RemoveFolderAt(Parts.get(), name);
    }
    Nests.clear();
    NestCopies = 0;
}

void TCopyTarget::RenewParts() {
    if (PartsName.empty() || !FsInfo.Fuse) return;
    DropNests();
    Parts.reset();
    if (platform::RemoveFolderAt(FolderFd.get(), PartsName) != 0) {
        Parts = platform::TFd(platform::OpenFolderAt(FolderFd.get(), PartsName.c_str()));
        if (Parts.get() < 0) {
            Parts.reset();
            PartsName.clear();
        }
        return;
    }
    PartsName.clear();
    OpenPartsFolder();
}

void TCopyTarget::Plug() {
    // On exFAT the gaps a record written anew or songs removed left in the
    // target folder are filled first: the batch's names land behind the last
    // entry, in their order, and the re-order finds nothing to move.
    if (PartsName.empty() || FsInfo.Entries != TFolderEntries::Exfat) return;
    TFolderSlots slots;
    std::string problem;
    if (ReadExfatFolderOf(FolderFd.get(), slots, problem)) PlugFreeRuns(FolderFd.get(), slots, Plugs);
}

void TCopyTarget::Unstage() {
    for (const std::string& plug : Plugs) platform::UnlinkAt(FolderFd.get(), plug);
    Plugs.clear();
    if (PartsName.empty()) return;
    DropNests();
    Parts.reset();
    // Not empty only when a copy could not be removed: the next run puts
    // it back among the leftovers.
    platform::RemoveFolderAt(FolderFd.get(), PartsName);
    PartsName.clear();
}

int TCopyTarget::MakeSubfolder(const std::string& subfolder) {
    if (subfolder.empty() || Ready.count(subfolder) != 0) return 0;
    for (size_t end = subfolder.find('/');; end = subfolder.find('/', end + 1)) {
        const std::string path = subfolder.substr(0, end);
        if (Ready.count(path) == 0) {
            // Made and opened part by part beneath the target, never through
            // a link: a file or a link in the way is no folder.
            std::vector<std::string> made;
            const platform::TFd sub(platform::OpenFolderBeneath(FolderFd.get(), path, true, &made));
            Made.insert(made.begin(), made.end());
            if (sub.get() < 0) return -sub.get() == ELOOP ? ENOTDIR : -sub.get();
            // What a killed re-pack left aside there is back before names are given.
            if (FsInfo.EntryOrder) RestoreStaged(sub.get(), TargetLocked);
            Ready.insert(path);
        }
        if (end == std::string::npos) return 0;
    }
}

void TCopyTarget::Sync(const std::string& last) {
    // The names themselves, then everything else of the file system.
    int err = platform::SyncFile(FolderFd.get());
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = 0;  // folders that cannot be synced alone
    if (err == 0) err = platform::SyncFileSystem(FolderFd.get());
    if (err == 0 && FsInfo.Fuse && !last.empty()) {
        platform::TFd file(platform::OpenForReadAt(FolderFd.get(), last));
        if (file.get() >= 0) err = platform::SyncFile(file.get());
    }
    if (err != 0) Log.AddError(platform::FormatText(txt::TargetNotFlushed, {Path, Reason(err)}));
}

void TCopyTarget::PutInOrder(const std::vector<std::string>& order, const std::vector<std::string>& copied,
                             const std::function<void()>& moved) {
    // Each folder the run wrote to, and every folder above it: a folder's
    // entries are its files and subfolders, in the order the record first
    // reaches them.
    std::vector<std::string> folders{""};
    std::unordered_map<std::string, std::vector<std::string>> children;
    std::unordered_map<std::string, std::unordered_set<std::string>> seen;
    std::unordered_set<std::string> written{""};
    for (const std::string& name : copied)
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (written.insert(name.substr(0, slash)).second) folders.push_back(name.substr(0, slash));
    for (const std::string& name : order) {
        for (size_t start = 0;;) {
            const size_t slash = name.find('/', start);
            const std::string folder = start == 0 ? std::string() : name.substr(0, start - 1);
            const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (written.count(folder) != 0 && seen[folder].insert(part).second) children[folder].push_back(part);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    // The deepest first: a folder moved while its parent is re-packed keeps
    // its own order.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
    for (const std::string& folder : folders) {
        // Copies wait under their temporary names in the target folder
        // itself, so a folder made now got nothing but its entries, in order.
        if (Made.count(folder) == 0) PutFolderInOrder(folder, children[folder], moved);
    }
}

void TCopyTarget::PutFolderInOrder(const std::string& folder, const std::vector<std::string>& entries,
                                   const std::function<void()>& moved) {
    platform::TFd sub;
    if (!folder.empty()) {
        sub = platform::TFd(platform::OpenFolderBeneath(FolderFd.get(), folder));
        if (sub.get() < 0) {
            Log.AddError(platform::FormatText(txt::OrderNotKept, {Path + folder, Reason(-sub.get())}));
            return;
        }
    }
    const std::string shown = folder.empty() ? Path : Path + folder + '/';
    const int fd = folder.empty() ? FolderFd.get() : sub.get();
    // exFAT tells from the device where each entry lies, so only what is
    // out of place moves.
    TSlotReader readSlots;
    if (FsInfo.Entries == TFolderEntries::Exfat)
        readSlots = [fd](TFolderSlots& slots) {
            std::string problem;
            return ReadExfatFolderOf(fd, slots, problem);
        };
    const TRepackResult repack = RepackFolder(fd, entries, moved, readSlots);
    for (const auto& stranded : repack.Stranded)
        Log.AddError(platform::FormatText(txt::RepackStranded,
                                          {shown + stranded.Name, stranded.Reason, shown + repack.Staging}));
    if (!repack.Done && repack.Stranded.empty())
        Log.AddError(platform::FormatText(txt::OrderNotKept, {shown, repack.Problem}));
}
