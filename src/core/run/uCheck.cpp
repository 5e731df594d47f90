#include "core/run/uCheck.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/audio/uProbe.h"
#include "core/audio/uTags.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uExfatFolder.h"
#include "core/copy/uLayout.h"
#include "core/copy/uPlaylists.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/copy/uWorkNames.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

std::string Reason(int err) { return std::generic_category().message(err); }

class TChecker {
public:
    TChecker(const std::string& target, const TProfile& profile, const std::function<void(const std::string&)>& say,
             const TTargetFs& fs)
        : Root(platform::WithTrailingSeparator(target)), Profile(profile), Say(say), Fs(fs) {}

    int Findings = 0;

    void Find(const std::string& line) {
        ++Findings;
        Say(line);
    }

    // A folder being walked: its listing and how far the walk is in it.
    struct TLevel {
        platform::TFd Owned;  // below the target: opened here
        int Fd = -1;
        std::string Rel;
        int Depth = 0;
        platform::TFolderListing Listing;
        std::size_t Next = 0;
        int Files = 0;
        int Folders = 0;
    };

    // The target and the folders below it, down to kMaxTargetDepth levels:
    // one level at a time on a stack of its own, each folder's findings
    // once all below it are done. Each folder's listing in directory order
    // goes to `Listings`.
    void Walk(int rootFd) {
        std::vector<TLevel> stack;
        Enter(stack, platform::TFd(), rootFd, "", 0);
        while (!stack.empty()) {
            TLevel& level = stack.back();
            if (level.Next == level.Listing.Entries.size()) {
                Done(level.Rel, level.Depth, level.Files, level.Folders);
                stack.pop_back();
                continue;
            }
            const std::string name = level.Listing.Name(level.Listing.Entries[level.Next++]);
            if (name == "." || name == "..") continue;
            Listings[level.Rel].push_back(name);
            Visit(stack, level, name);  // may enter a folder: `level` is not used past here
        }
    }

    void Enter(std::vector<TLevel>& stack, platform::TFd owned, int fd, std::string rel, int depth) {
        TLevel level;
        level.Owned = std::move(owned);
        level.Fd = fd;
        level.Rel = std::move(rel);
        level.Depth = depth;
        if (const int err = platform::ListFolder(level.Fd, level.Listing)) {
            Find(platform::FormatText(txt::CheckCannotRead, {Shown(level.Rel), Reason(err)}));
            return;
        }
        stack.push_back(std::move(level));
    }

    // One entry of the folder on top of the stack.
    void Visit(std::vector<TLevel>& stack, TLevel& level, const std::string& name) {
        const std::string path = level.Rel.empty() ? name : level.Rel + '/' + name;
        platform::TFileStat st;
        if (IsStagingName(name)) {
            if (platform::StatAt(level.Fd, name, st) == 0 && st.Directory) Staging(level.Fd, level.Rel, name);
            return;
        }
        // A copy that never got its name still takes its room on the stick.
        if (IsLeftoverName(name)) {
            if (platform::StatAt(level.Fd, name, st) == 0 && st.Regular)
                Find(platform::FormatText(txt::CheckPartLeft, {Shown(path)}));
            return;
        }
        // Hidden: a run's own dot-files, a system's folders; no player shows them.
        if (name.starts_with('.')) return;
        if (AdaptFileName(name, true) != name) Find(platform::FormatText(txt::CheckNameRefused, {Shown(path)}));
        if (platform::StatAt(level.Fd, name, st) != 0) return;
        if (st.Directory)
            EnterFolder(stack, level, name, path);
        else if (st.Regular && level.Rel.empty() && IsRecordFileName(name))
            LookAtPlaylist(level.Fd, level.Rel, name);  // the record, or a playlist of its name
        else if (st.Regular)
            CheckFile(level, name, path);
    }

    void EnterFolder(std::vector<TLevel>& stack, TLevel& level, const std::string& name, const std::string& path) {
        ++level.Folders;
        FolderPaths.push_back(path);
        if (level.Depth + 1 > kMaxTargetDepth) {
            Find(platform::FormatText(txt::CheckTooDeepToWalk, {Shown(path), std::to_string(kMaxTargetDepth)}));
            return;
        }
        platform::TFd sub(platform::OpenFolderAt(level.Fd, name.c_str()));
        const int subFd = sub.get();
        if (subFd < 0) {
            Find(platform::FormatText(txt::CheckCannotRead, {Shown(path), Reason(-subFd)}));
            return;
        }
        const int depth = level.Depth + 1;
        Enter(stack, std::move(sub), subFd, path, depth);  // `level` is not used past here
    }

    void CheckFile(TLevel& level, const std::string& name, const std::string& path) {
        // A folder's songs: the program's own playlists count in Max_Files only.
        const bool playlist = LookAtPlaylist(level.Fd, level.Rel, name);
        if (!playlist) ++level.Files;
        if (IsSongName(name)) SongPaths.push_back(path);
        if (Profile.ReadsTagsStrictly && Profile.ConvertTo.Tags == TTagFormat::Id3v23WithV1 &&
            platform::AsciiLower(name).ends_with(".mp3"))
            CheckTags(level.Fd, name, path);
        Names[level.Rel].push_back(name);
        if (Profile.Converts && !playlist && !PlaysOrMade(ProbeFile(Root + path)))
            Find(platform::FormatText(txt::CheckNotPlayed, {Profile.Name, Shown(path)}));
    }

    // What the profile's own fill converted plays on the target too.
    bool PlaysOrMade(const TAudioInfo& info) const { return Plays(Profile, info) || MadeByConversion(Profile, info); }

    void CheckRecord(int fd) {
        const TRecord record = TTargetRecord(fd, Root, nullptr, RecordFileNameFor(Profile.Layout)).Read();
        const std::string place = Root + (record.Place.empty() ? kRecordFileName : record.Place);
        if (record.State == TRecordState::Damaged)
            Find(platform::FormatText(txt::CheckRecordDamaged, {place, record.Problem}));
        if (record.State == TRecordState::Unreadable)
            Find(platform::FormatText(txt::CheckRecordUnreadable, {place, record.Problem}));
        std::vector<TRecordEntry> there;
        if (record.IsFound())
            for (const TRecordEntry& entry : record.Entries)
                if (CheckEntry(fd, entry) != TEntryState::Gone) there.push_back(entry);
        CheckPlaylists(fd, record, there);
        if (!record.IsFound()) return;
        std::vector<std::string> present;
        for (const TRecordEntry& entry : record.Entries) {
            const TEntryState state = CheckEntry(fd, entry);
            if (state == TEntryState::Gone && IsStaged(entry.Name)) continue;  // named with its staging folder
            if (state == TEntryState::Gone)
                Find(platform::FormatText(txt::CheckRecordedMissing, {Root + entry.Name}));
            else if (state == TEntryState::Changed || state == TEntryState::NotAFile)
                Find(platform::FormatText(txt::CheckRecordedChanged, {Root + entry.Name}));
            // A name leading out of the folder, or through a link: a refresh
            // keeps it, and nothing of the program's is there.
            else if (state == TEntryState::NotInFolder)
                Find(platform::FormatText(txt::CheckRecordedElsewhere, {Root + entry.Name}));
            if (state != TEntryState::Gone && state != TEntryState::NotInFolder) present.push_back(entry.Name);
        }
        if (Fs.EntryOrder) CheckOrder(fd, present);
    }

    // The unit's limits over the whole target, in the order it reads it:
    // folder by folder, each in its directory order.
    void CheckUnit(int rootFd) {
        const TLayout& layout = Profile.Layout;
        const TTargetCount count = CountOnTarget(rootFd);
        if (layout.CountsOtherFiles)
            for (const std::string& other : count.OtherNames) Find(platform::FormatText(txt::CheckNotASong, {Shown(other)}));
        if (layout.MaxFolders > 0 && FolderPaths.size() > static_cast<std::size_t>(layout.MaxFolders))
            Find(platform::FormatText(txt::CheckPastMaxFolders,
                                      {Root, std::to_string(FolderPaths.size()), std::to_string(layout.MaxFolders),
                                       Listed(FolderPaths, static_cast<std::size_t>(layout.MaxFolders))}));
        if (layout.MaxFiles > 0) {
            // Other files the unit counts are seen before the songs past them.
            const std::size_t others = layout.CountsOtherFiles ? count.Others : 0;
            const auto most = static_cast<std::size_t>(layout.MaxFiles);
            if (SongPaths.size() + others > most)
                Find(platform::FormatText(txt::CheckPastMaxFiles,
                                          {Root, std::to_string(SongPaths.size() + others), std::to_string(most),
                                           Listed(SongPaths, most > others ? most - others : 0)}));
        }
        if (layout.MaxNameLength > 0) {
            const auto max = static_cast<std::size_t>(layout.MaxNameLength);
            for (const auto& [folder, names] : Names) {
                std::unordered_map<std::string, std::string> shortened;
                for (const std::string& name : names) {
                    const std::string path = folder.empty() ? name : folder + '/' + name;
                    if (NameChars(name) > max)
                        Find(platform::FormatText(txt::CheckNameTooLong, {std::to_string(max), Shown(path)}));
                    const std::string key = NameKey(ShortenedName(name, layout.MaxNameLength), true);
                    const auto [it, fresh] = shortened.emplace(key, path);
                    if (!fresh)
                        Find(platform::FormatText(txt::CheckNamesShared,
                                                  {std::to_string(max), Shown(it->second), Shown(path)}));
                }
            }
        }
        // A unit that sees its limits sees one partition at most.
        if (layout.FileSystem != TUnitFileSystem::Any) {
            const platform::TPartitions partitions = platform::PartitionsBeside(Root);
            if (partitions.Known && !partitions.Others.empty()) {
                std::string others;
                for (const std::string& other : partitions.Others) others += (others.empty() ? "" : ", ") + other;
                Find(platform::FormatText(txt::CheckOtherPartitions, {Root, partitions.Device, others}));
            }
        }
        if (const std::string line = FileSystemNotTaken(txt::CheckFileSystemNotTaken, Root, Fs, layout.FileSystem, Profile.Name); !line.empty())
            Find(line);
    }

private:
    std::string Shown(const std::string& rel) const { return rel.empty() ? Root : Root + rel; }

    struct TPlaylistSeen {
        std::string Folder;
        std::string Name;
        std::vector<std::string> Entries;
    };

    // Keeps the program's own playlist (or a record the unit reads as one)
    // for CheckPlaylists; true when it is one.
    bool LookAtPlaylist(int fd, const std::string& rel, const std::string& name) {
        if (!IsPlaylistName(name)) return false;
        std::vector<std::string> entries;
        if (!ReadOwnPlaylist(fd, name, &entries)) {
            std::string text;
            if (!rel.empty() || !IsRecordFileName(name) ||
                platform::ReadWholeAt(fd, name, text, std::int64_t{64} << 20) != 0 || !ParseRecord(text).IsFound())
                return false;
            entries = PlaylistEntries(text);
        }
        Playlists.push_back({rel, name, std::move(entries)});
        return true;
    }

    // A playlist's entry names a file below the target, reached without a link.
    static bool IsThere(int fd, const std::string& path) {
        if (!IsRecordPath(path)) return false;
        const auto slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const platform::TFd folder(platform::OpenFolderBeneath(fd, parent));
        platform::TFileStat st;
        return folder.get() >= 0 && platform::StatAt(folder.get(), path.substr(slash + 1), st) == 0 && st.Regular;
    }

    // The playlists the unit reads: each the profile asks for is there, no
    // longer than it takes, and names files that are there. The record's
    // own entries are looked at as the record's.
    void CheckPlaylists(int fd, const TRecord& record, const std::vector<TRecordEntry>& there) {
        const TLayout& layout = Profile.Layout;
        const auto most = static_cast<std::size_t>(layout.MaxPlaylistEntries);
        const auto shown = [&](const std::string& folder, const std::string& name) {
            return Root + (folder.empty() ? name : folder + '/' + name);
        };
        std::set<std::pair<std::string, std::string>> found;
        for (const TPlaylistSeen& seen : Playlists) {
            found.insert({seen.Folder, seen.Name});
            if (most > 0 && seen.Entries.size() > most)
                Find(platform::FormatText(txt::CheckPlaylistTooLong, {shown(seen.Folder, seen.Name),
                                                                      std::to_string(seen.Entries.size()),
                                                                      std::to_string(most)}));
            if (seen.Folder.empty() && seen.Name == record.Place) continue;
            for (const std::string& entry : seen.Entries)
                if (!IsThere(fd, seen.Folder.empty() ? entry : seen.Folder + '/' + entry))
                    Find(platform::FormatText(txt::CheckPlaylistEntryMissing, {shown(seen.Folder, seen.Name), entry}));
        }
        // What the profile asks for is known only of a stick it filled.
        if (!record.IsFound()) return;
        if (RecordIsPlaylist(layout) && record.Place != RecordFileNameFor(layout))
            Find(platform::FormatText(txt::CheckPlaylistMissing, {Root + RecordFileNameFor(layout)}));
        for (const TPlaylistFile& file : PlannedPlaylists(layout, there))
            if (found.count({file.Folder, file.Name}) == 0)
                Find(platform::FormatText(txt::CheckPlaylistMissing, {shown(file.Folder, file.Name)}));
    }

    // An MP3's tag as the unit reads it: ID3v2.3 at most, and under
    // Tag_Text = latin1 texts in ISO-8859-1.
    void CheckTags(int fd, const std::string& name, const std::string& path) {
        const TId3v2Look look = LookAtId3v2(fd, name);
        if (look.Major > 3) Find(platform::FormatText(txt::CheckTagVersion, {std::to_string(look.Major), Shown(path)}));
        if (!Profile.ConvertTo.UnicodeText && look.NonLatin1Text)
            Find(platform::FormatText(txt::CheckTagText, {Shown(path)}));
    }

    // The paths from `from` on, a few of them named and the rest counted.
    std::string Listed(const std::vector<std::string>& paths, std::size_t from) const {
        constexpr std::size_t kNamed = 10;
        std::string out;
        std::size_t named = 0;
        for (std::size_t i = from; i < paths.size() && named < kNamed; ++i, ++named) {
            if (!out.empty()) out += ", ";
            out += Shown(paths[i]);
        }
        const std::size_t rest = paths.size() - from - named;
        if (rest > 0) out = platform::FormatText(txt::CheckAndMore, {out, std::to_string(rest)});
        return out + '.';
    }

    // What a folder holds against the profile's limits.
    void Done(const std::string& rel, int depth, int files, int folders) {
        const TLayout& layout = Profile.Layout;
        if (layout.SongsPerFolder > 0 && files > layout.SongsPerFolder)
            Find(platform::FormatText(txt::CheckTooManyFiles,
                                      {Shown(rel), std::to_string(files), std::to_string(layout.SongsPerFolder)}));
        if (layout.FoldersPerLevel > 0 && folders > layout.FoldersPerLevel)
            Find(platform::FormatText(txt::CheckTooManyFolders,
                                      {Shown(rel), std::to_string(folders), std::to_string(layout.FoldersPerLevel)}));
        if (layout.MaxDepth > 0 && depth > layout.MaxDepth)
            Find(platform::FormatText(txt::CheckTooDeep,
                                      {Shown(rel), std::to_string(depth), std::to_string(layout.MaxDepth)}));
    }

    // A staging folder a killed re-order or copy left in the folder `rel`:
    // named once, and what waits in it (in a staging folder inside it too) is
    // known to be there, not missing.
    void Staging(int fd, const std::string& rel, const std::string& name) {
        const platform::TFd staging(platform::OpenFolderAt(fd, name.c_str()));
        std::size_t held = 0;
        std::unordered_set<std::string>& staged = Staged[rel];
        const auto names = [](int folder) {
            std::vector<std::string> out;
            platform::TFolderListing listing;
            if (folder >= 0 && platform::ListFolder(folder, listing) == 0)
                for (const auto& entry : listing.Entries) {
                    std::string part = listing.Name(entry);
                    if (part != "." && part != "..") out.push_back(std::move(part));
                }
            return out;
        };
        for (const std::string& part : names(staging.get())) {
            platform::TFileStat st;
            if (IsStagingName(part) && platform::StatAt(staging.get(), part, st) == 0 && st.Directory) {
                const platform::TFd inner(platform::OpenFolderAt(staging.get(), part.c_str()));
                for (const std::string& innerPart : names(inner.get())) {
                    staged.insert(innerPart);
                    ++held;
                }
                continue;
            }
            staged.insert(part);
            ++held;
        }
        const std::string path = rel.empty() ? name : rel + '/' + name;
        // Copies that waited for their names were never in place: the next fill removes them.
        Find(platform::FormatText(IsWaitingName(name) ? txt::CheckWaiting : txt::CheckStaging,
                                  {Shown(path), std::to_string(held)}));
    }

    // Whether the entry, or a folder on its way, waits in a staging folder.
    bool IsStaged(const std::string& name) const {
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            const auto found = Staged.find(start == 0 ? std::string() : name.substr(0, start - 1));
            if (found != Staged.end() &&
                found->second.count(name.substr(start, slash == std::string::npos ? slash : slash - start)) != 0)
                return true;
            if (slash == std::string::npos) return false;
            start = slash + 1;
        }
    }

    // In each folder, the record's files and the folders that lead to them
    // lie in the order the record first reaches them.
    void CheckOrder(int rootFd, const std::vector<std::string>& names) {
        std::vector<std::string> folders;
        std::unordered_map<std::string, std::vector<std::string>> wanted;
        std::unordered_map<std::string, std::unordered_set<std::string>> seen;
        for (const std::string& name : names) {
            for (size_t start = 0;;) {
                const size_t slash = name.find('/', start);
                const std::string folder = start == 0 ? std::string() : name.substr(0, start - 1);
                const std::string part =
                    name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (wanted.count(folder) == 0) folders.push_back(folder);
                if (seen[folder].insert(part).second) wanted[folder].push_back(part);
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
        }
        for (const std::string& folder : folders) {
            const std::vector<std::string>& want = wanted[folder];
            const std::unordered_set<std::string>& keep = seen[folder];
            std::vector<std::string> listed;
            for (const std::string& name : OrderOf(rootFd, folder))
                if (keep.count(name) != 0) listed.push_back(name);
            const auto [w, l] = std::mismatch(want.begin(), want.end(), listed.begin(), listed.end());
            if (w == want.end() || l == listed.end()) continue;
            Find(platform::FormatText(txt::CheckOrderDiffers, {Shown(folder), *l, *w}));
        }
    }

    // A folder's directory order: read from the device where it can be (a
    // live exfat-fuse mount lists from its own memory, newest first), else
    // the listing the walk got.
    std::vector<std::string> OrderOf(int rootFd, const std::string& folder) {
        if (Fs.Entries != TFolderEntries::Exfat) return Listings[folder];
        platform::TFd fd(platform::DuplicateFd(rootFd));
        for (size_t start = 0; !folder.empty() && fd.get() >= 0;) {
            const size_t slash = folder.find('/', start);
            const std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            fd = platform::TFd(platform::OpenFolderAt(fd.get(), part.c_str()));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        TFolderSlots slots;
        std::string problem;
        if (fd.get() < 0 || !ReadExfatFolderOf(fd.get(), slots, problem)) return Listings[folder];
        std::vector<std::string> names;
        names.reserve(slots.Entries.size());
        for (const TFolderSlots::TEntry& entry : slots.Entries) names.push_back(entry.Name);
        return names;
    }

    std::string Root;
    const TProfile& Profile;
    const std::function<void(const std::string&)>& Say;
    TTargetFs Fs;
    std::unordered_map<std::string, std::vector<std::string>> Listings;
    std::vector<std::string> SongPaths;    // in walk order
    std::vector<std::string> FolderPaths;  // in walk order
    std::map<std::string, std::vector<std::string>> Names;  // the files of each folder
    std::vector<TPlaylistSeen> Playlists;                   // in walk order
    // By folder: the names that wait in its staging folders.
    std::unordered_map<std::string, std::unordered_set<std::string>> Staged;
};

}  // namespace

int CheckTarget(const std::string& target, const TProfile& profile, const std::function<void(const std::string&)>& say,
                const std::string& fileSystemType) {
    const std::string root = platform::WithTrailingSeparator(target);
    const platform::TFd folder = platform::OpenFolder(root);
    if (folder.get() < 0) {
        say(platform::FormatText(txt::CheckCannotRead, {root, Reason(-folder.get())}));
        return kCheckUnreadable;
    }
    platform::TFolderListing listing;
    if (const int err = platform::ListFolder(folder.get(), listing)) {
        say(platform::FormatText(txt::CheckCannotRead, {root, Reason(err)}));
        return kCheckUnreadable;
    }
    const TTargetFs fs = ClassifyFileSystem(fileSystemType.empty() ? platform::FileSystemType(root) : fileSystemType);
    TChecker checker(target, profile, say, fs);
    checker.Walk(folder.get());
    checker.CheckUnit(folder.get());
    checker.CheckRecord(folder.get());
    say(platform::FormatText(txt::CheckTotal, {root, profile.Name, std::to_string(checker.Findings)}));
    return checker.Findings > 0 ? kCheckFound : kCheckAllWell;
}

std::string FileSystemNotTaken(const char* text, const std::string& root, const TTargetFs& fs,
                               TUnitFileSystem wanted, const std::string& profileName) {
    const bool fat32 = fs.Entries == TFolderEntries::Fat;
    const bool exfat = fs.Entries == TFolderEntries::Exfat;
    if ((wanted != TUnitFileSystem::Fat32 || fat32) && (wanted != TUnitFileSystem::Exfat || exfat)) return {};
    return platform::FormatText(text, {root, fs.Type.empty() ? std::string("?") : fs.Type, profileName,
                                       wanted == TUnitFileSystem::Fat32 ? "FAT32" : "exFAT"});
}

namespace {

// The playlists a stick was filled with are its record's profile's, as a
// refresh takes them: a stick without playlists is not missing any. A name
// that is not a profile's, or does not load, leaves the default's.
void TakeRecordedPlaylists(const std::string& target, TProfile& profile) {
    TRecord record;
    try {
        record = TTargetRecord(platform::WithTrailingSeparator(target)).Read();
    } catch (const std::system_error&) {
        return;  // a target that cannot be read is the check's to say
    }
    if (!record.IsFound() || record.Profile.empty() || !IsProfileName(record.Profile)) return;
    TProfile recorded;
    std::string error;
    if (!LoadProfile(record.Profile, recorded, error)) return;
    profile.Layout.Playlist = recorded.Layout.Playlist;
    profile.Layout.PlaylistPerAlbum = recorded.Layout.PlaylistPerAlbum;
    profile.Layout.MaxPlaylistEntries = recorded.Layout.MaxPlaylistEntries;
}

}  // namespace

int CheckTarget(const std::string& target, const std::string& profileName,
                const std::function<void(const std::string&)>& say) {
    TProfile profile;
    std::string error;
    if (!LoadProfile(profileName.empty() ? std::string(kDefaultProfile) : profileName, profile, error)) {
        say(error);
        return kCheckUnreadable;
    }
    if (profileName.empty()) TakeRecordedPlaylists(target, profile);
    return CheckTarget(target, profile, say);
}
