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
    ReadyFolders.clear();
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
    Fresh.clear();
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
    DropFresh();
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

bool TCopyTarget::MakeFresh(const std::string& folder) {
    if (PartsName.empty() || !FsInfo.Fuse) return false;
    // Only a folder that is not there: one that is keeps its own order.
    if (-platform::TFd(platform::OpenFolderBeneath(FolderFd.get(), folder)).get() != ENOENT) return false;
    const std::string name = StagingFreshName(platform::ProcessId(), ++FreshMade);
    if (platform::MakeFolderAt(Parts.get(), name) != 0) return false;
    platform::TFd fd(platform::OpenFolderAt(Parts.get(), name.c_str()));
    if (fd.get() < 0) {
        platform::RemoveFolderAt(Parts.get(), name);
        return false;
    }
    TFresh& fresh = Fresh[folder];
    fresh.Staging = name;
    fresh.Fd = std::move(fd);
    Made.insert(folder);
    return true;
}

int TCopyTarget::FreshFd(const std::string& folder) const {
    const auto it = Fresh.find(folder);
    return it != Fresh.end() && it->second.Placed < 0 ? it->second.Fd.get() : -1;
}

int TCopyTarget::WaitingFd(const std::string& folder) const {
    const auto it = Fresh.find(folder);
    return it != Fresh.end() ? it->second.Fd.get() : -1;
}

int TCopyTarget::PlaceFresh(const std::string& folder) {
    const auto it = Fresh.find(folder);
    if (it == Fresh.end()) return 0;
    TFresh& fresh = it->second;
    if (fresh.Placed >= 0) return fresh.Placed;
    const std::size_t slash = folder.rfind('/');
    const std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    platform::TFd parent;
    if (slash != std::string::npos) {
        parent = platform::TFd(platform::OpenFolderBeneath(FolderFd.get(), folder.substr(0, slash)));
        if (parent.get() < 0) return fresh.Placed = -parent.get();
    }
    const int into = slash == std::string::npos ? FolderFd.get() : parent.get();
    // A rename onto an empty folder replaces it: unless the run holds the
    // target, which it found without that name, it looks again.
    const int err = platform::MoveNoReplace(Parts.get(), fresh.Staging, into, leaf, NoReplaceSupport, TargetLocked);
    if (err != 0) Made.erase(folder);
    return fresh.Placed = err;
}

bool TCopyTarget::FreshEntry(const std::string& folder, const std::string& name, std::int64_t& size,
                             std::int64_t& sec) {
    const auto it = Fresh.find(folder);
    if (it == Fresh.end() || it->second.Placed >= 0 || FsInfo.Entries != TFolderEntries::Exfat) return false;
    TFresh& fresh = it->second;
    if (!fresh.Read) {
        // exfat-fuse writes a file's entry when the file is closed and gives
        // its time in whole seconds from it.
        fresh.Read = true;
        TFolderSlots slots;
        std::string problem;
        if (ReadExfatFolderOf(fresh.Fd.get(), slots, problem))
            for (const TFolderSlots::TEntry& entry : slots.Entries)
                if (entry.MTimeKnown)
                    fresh.OnDevice.emplace(entry.Name,
                                           std::pair{static_cast<std::int64_t>(entry.Size), entry.MTimeSec});
    }
    const auto found = fresh.OnDevice.find(name);
    if (found == fresh.OnDevice.end()) return false;
    size = found->second.first;
    sec = found->second.second;
    return true;
}

void TCopyTarget::DropFresh() {
    for (auto& [folder, fresh] : Fresh) {
        fresh.Fd.reset();
        if (fresh.Placed == 0) continue;
        // Empty by now, its copies discarded; not empty only when one could
        // not be removed, and then the next run's clean-up takes it.
        platform::RemoveFolderAt(Parts.get(), fresh.Staging);
        ReadyFolders.erase(folder);
        Made.erase(folder);
    }
    Fresh.clear();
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
    DropFresh();
    DropNests();
    Parts.reset();
    // Not empty only when a copy could not be removed: the next run puts
    // it back among the leftovers.
    platform::RemoveFolderAt(FolderFd.get(), PartsName);
    PartsName.clear();
}

int TCopyTarget::MakeSubfolder(const std::string& subfolder) {
    if (subfolder.empty() || ReadyFolders.count(subfolder) != 0) return 0;
    for (size_t end = subfolder.find('/');; end = subfolder.find('/', end + 1)) {
        const std::string path = subfolder.substr(0, end);
        if (ReadyFolders.count(path) == 0 && end == std::string::npos && MakeFresh(path)) {
            ReadyFolders.insert(path);
            return 0;
        }
        if (ReadyFolders.count(path) == 0) {
            // Made and opened part by part beneath the target, never through
            // a link: a file or a link in the way is no folder.
            std::vector<std::string> made;
            const platform::TFd sub(platform::OpenFolderBeneath(FolderFd.get(), path, true, &made));
            Made.insert(made.begin(), made.end());
            if (sub.get() < 0) return -sub.get() == ELOOP ? ENOTDIR : -sub.get();
            // What a killed re-pack left aside there is back before names are given.
            if (FsInfo.EntryOrder) RestoreStaged(sub.get(), TargetLocked);
            ReadyFolders.insert(path);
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
