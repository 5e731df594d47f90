#include "core/copy/uCopyPlan.h"

#include <memory>
#include <string_view>
#include <utility>

#include "core/copy/uLayout.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {
bool IsAscii(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Where the extension begins; the end when there is none.
std::size_t ExtensionAt(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Past this many songs of one name something is wrong: the file is not
// copied. Three digits at most: "Live (1999)" is a name, not a number.
constexpr int kMostOfOneName = 999;
}  // namespace

std::string NumberedName(std::string_view name, int n) {
    const std::size_t at = ExtensionAt(name);
    std::string out(name.substr(0, at));
    out += " (" + std::to_string(n) + ')';
    out += name.substr(at);
    return out;
}

std::string UnnumberedName(std::string_view name) {
    const std::size_t at = ExtensionAt(name);
    const std::string_view stem = name.substr(0, at);
    if (stem.size() < 4 || stem.back() != ')') return std::string(name);
    std::size_t open = stem.size() - 1;
    while (open > 0 && stem[open - 1] >= '0' && stem[open - 1] <= '9') --open;
    // " (" and a number from 2 to kMostOfOneName, without a leading zero.
    const std::size_t digits = stem.size() - 1 - open;
    if (open < 2 || digits == 0 || digits > 3 || stem[open - 1] != '(' || stem[open - 2] != ' ' || stem[open] == '0' ||
        (digits == 1 && stem[open] == '1'))
        return std::string(name);
    return std::string(stem.substr(0, open - 2)) + std::string(name.substr(at));
}

TCopyPlanner::TCopyPlanner(int folderFd, std::string folder, const TTargetFs& fs,
                           std::unordered_set<std::string> leaving)
    : FolderFd(folderFd), Folder(platform::WithTrailingSeparator(folder)), Fs(fs), Leaving(std::move(leaving)) {
    // Keys fold letter case wherever the unit does, not only the file system.
    if (Fs.FoldsCase() && !Fs.WindowsNames) {
        std::unordered_set<std::string> folded;
        for (const std::string& key : Leaving) folded.insert(NameKey(key, true));
        Leaving.swap(folded);
    }
    if (FolderFd < 0) return;
    // One listing instead of a lookup per file.
    platform::TFolderListing listing;
    if (platform::ListFolder(FolderFd, listing) != 0) return;
    Present.reserve(listing.Entries.size());
    for (const auto& entry : listing.Entries) {
        const std::string_view name = listing.Name(entry);
        Present.insert(NameKey(name, Fs.FoldsCase()));
        AllAscii = AllAscii && IsAscii(name);
    }
    Listed = true;
}

bool TCopyPlanner::InFolder(const std::string& name, const std::string& key) const {
    if (Leaving.count(key) != 0) return false;
    // Below a subfolder: looked up there; a file system that ignores case
    // finds any spelling itself.
    if (name.find('/') != std::string::npos) {
        platform::TFileStat st;
        if (FolderFd >= 0) return platform::StatAt(FolderFd, name, st) == 0;
        return platform::Exists(Folder + name);
    }
    if (Listed && Present.count(key) != 0) return true;
    // The file systems that ignore letter case fold more than ASCII: only
    // they can tell whether another spelling of the name is there.
    if (Listed && !Fs.WindowsNames) return false;
    // Between names of ASCII alone the listing's fold is theirs too: a
    // lookup per name (a round trip through a FUSE daemon) is spared.
    if (Listed && AllAscii && IsAscii(name)) return false;
    platform::TFileStat st;
    if (FolderFd >= 0) return platform::StatAt(FolderFd, name, st) == 0;
    return platform::Exists(Folder + name);
}

TCopyDecision TCopyPlanner::NoRoom(const std::string& source) {
    TCopyDecision decision;
    platform::TFileStat st;
    if (!IsCopyableName(platform::FileNamePart(source)) || platform::StatPath(source, st) != 0 || !st.Regular)
        return decision;
    decision.Verdict = TCopyVerdict::NoRoom;
    decision.Name = FitName(platform::FileNamePart(source), Fs);
    decision.Size = st.Size;
    return decision;
}

TCopyDecision TCopyPlanner::Decide(const std::string& source, const std::string& subfolder) {
    if (!IsCopyableName(platform::FileNamePart(source))) return {};
    platform::TFileStat st;
    const int err = platform::StatPath(source, st);
    return Decide(source, subfolder, err, st);
}

TCopyDecision TCopyPlanner::Decide(const std::string& source, const std::string& subfolder, int statErr,
                                   const platform::TFileStat& st, const std::string& staying) {
    // Only regular files are copied: a FIFO or device is never opened, and a
    // name like ".." can never lead outside the target folder.
    const std::string name = platform::FileNamePart(source);
    if (!IsCopyableName(name) || statErr != 0 || !st.Regular) return {};
    return DecideAs(name, st.Size, st.Id.Device, subfolder, source, st.Id, staying);
}

void TCopyPlanner::Expect(const std::vector<TPlacedFile>& placed, const TOnTarget* there) {
    if (there == nullptr) return;
    const auto keyOf = [this](const std::string& folder, const std::string& name) {
        return NameKey(folder.empty() ? name : folder + '/' + name, Fs.FoldsCase());
    };
    for (const auto& [key, songs] : there->Staying)
        for (const TOnTarget::TSong& song : songs) Recorded.insert(keyOf(song.Folder, song.Name));
    for (const TPlacedFile& file : placed)
        if (!file.Staying.empty()) Claimed.insert(keyOf(file.Folder, file.Staying));
}

bool TCopyPlanner::MayTake(const std::string& source, const std::string& subfolder) const {
    const std::string name = platform::FileNamePart(source);
    if (!IsCopyableName(name)) return false;
    std::string adapted = FitName(name, Fs);
    if (!subfolder.empty()) adapted = subfolder + '/' + adapted;
    const std::string key = NameKey(adapted, Fs.FoldsCase());
    // Taken by another source: this one goes under a numbered name.
    if (Taken.count(key) != 0) return true;
    return !(Listed && subfolder.empty() && Present.count(key) != 0 && Leaving.count(key) == 0);
}

TCopyDecision TCopyPlanner::DecideAs(const std::string& name, std::int64_t size, std::uint64_t device,
                                     const std::string& subfolder, const std::string& source,
                                     const platform::TFileId& id, const std::string& staying) {
    TCopyDecision decision;
    if (!IsCopyableName(name)) return decision;
    decision.Size = size;
    decision.Device = device;
    const bool known = id.Device != 0 || id.Inode != 0;
    if (known) {
        if (const auto found = Files.find(id); found != Files.end()) {
            decision.Verdict = TCopyVerdict::SameFile;
            decision.Name = found->second.second;
            decision.SameAs = found->second.first;
            return decision;
        }
    }
    const std::string adapted = FitName(name, Fs);
    const std::string prefix = subfolder.empty() ? std::string() : subfolder + '/';
    decision.Name = prefix + adapted;
    if (size > Fs.MaxFileSize) {
        decision.Verdict = TCopyVerdict::TooLarge;
        return decision;
    }
    decision.Verdict = TCopyVerdict::NotFound;
    // The song an earlier fill left: under the name it has there.
    if (!staying.empty()) {
        const std::string candidate = prefix + staying;
        const std::string key = NameKey(candidate, Fs.FoldsCase());
        if (Taken.insert(key).second) {
            decision.Name = candidate;
            decision.Verdict = InFolder(candidate, key) ? TCopyVerdict::AlreadyLocated : TCopyVerdict::Copy;
        }
    }
    // Another song of the run took the name: this one takes the first
    // numbered name no song of the run took or is. A name the folder holds
    // is the song located there, never replaced; one an earlier fill left
    // for another song is passed over.
    for (int n = 1; n <= kMostOfOneName && decision.Verdict == TCopyVerdict::NotFound; ++n) {
        // Under a name length the number takes the stem's last characters.
        const std::string candidate = n == 1 ? decision.Name : prefix + FitName(name, Fs, n);
        const std::string key = NameKey(candidate, Fs.FoldsCase());
        if (Taken.count(key) != 0 || Claimed.count(key) != 0) continue;
        const bool there = InFolder(candidate, key);
        if (there && Recorded.count(key) != 0) continue;
        Taken.insert(key);
        decision.Name = candidate;
        decision.Verdict = there ? TCopyVerdict::AlreadyLocated : TCopyVerdict::Copy;
    }
    if (known && decision.Verdict != TCopyVerdict::NotFound) Files.emplace(id, std::make_pair(source, decision.Name));
    return decision;
}

void TCopyPlanner::Release(const std::string& name) { Taken.erase(NameKey(name, Fs.FoldsCase())); }

std::vector<TPlannedCopy> PlanCopy(const std::vector<TPlanFile>& files, int folderFd, const std::string& folder,
                                   const TTargetFs& targetFs, const TLayout& layout,
                                   const std::unordered_set<std::string>& leaving, bool readRecord,
                                   const TSongTagsReader& tagsOf) {
    TTargetFs fs = targetFs;
    fs.MaxNameLength = layout.MaxNameLength;
    std::vector<std::string> sources;
    sources.reserve(files.size());
    for (const TPlanFile& file : files) sources.push_back(file.Source);
    std::unique_ptr<TOnTarget> there;
    if (folderFd >= 0 && (readRecord || layout.Folders != TFolderScheme::Flat)) {
        const TTargetRecord record(folderFd, folder);
        const std::vector<TRecordEntry> kept = record.Kept(record.Read());
        if (layout.Folders != TFolderScheme::Flat || !kept.empty()) {
            there = std::make_unique<TOnTarget>(OnTargetOf(folderFd, kept, fs.WindowsNames, leaving, fs.MaxNameLength));
            // In list order a file's place is its index: a song that lands
            // under another name is looked for under that one.
            if (layout.Order == TPlayOrder::List)
                there->LandedKey = [&files, &fs](std::size_t index, const std::string& source) {
                    const std::string& name = files[index].Name;
                    return NameKey(AdaptFileName(name.empty() ? platform::FileNamePart(source) : name, fs.WindowsNames),
                                   fs.WindowsNames);
                };
        }
    }
    if (there)
        there->LandedSize = [&files, &layout](std::size_t index, const std::string& source) -> std::int64_t {
            // Out of list order the index is the play order's: the source's own size.
            if (layout.Order != TPlayOrder::List) index = files.size();
            if (index < files.size() && files[index].Size >= 0) return files[index].ExactSize ? files[index].Size : -1;
            if (index < files.size() && files[index].Stat) return files[index].Stat->Size;
            platform::TFileStat st;
            return platform::StatPath(source, st) == 0 && st.Regular ? st.Size : -1;
        };
    std::unique_ptr<TOnTarget> counted;
    const TOnTarget* placing = there.get();
    if (!placing && folderFd >= 0 && layout.MaxFiles > 0) {
        counted = std::make_unique<TOnTarget>(OnTargetOf(folderFd, {}, fs.WindowsNames, leaving, fs.MaxNameLength));
        placing = counted.get();
    }
    const std::vector<TPlacedFile> placed = PlaceFiles(sources, layout, fs.WindowsNames, placing, tagsOf);
    // Back from the play order to the files given: each source's places in turn.
    std::unordered_map<std::string, std::vector<std::size_t>> at;
    for (std::size_t i = files.size(); i-- > 0;) at[files[i].Source].push_back(i);
    TCopyPlanner planner(folderFd, folder, fs, leaving);
    planner.Expect(placed, there.get());
    std::vector<TPlannedCopy> plan;
    plan.reserve(placed.size());
    for (const TPlacedFile& place : placed) {
        std::vector<std::size_t>& indices = at[place.Source];
        TPlannedCopy planned;
        planned.Index = indices.back();
        indices.pop_back();
        planned.Folder = place.Folder;
        planned.Limit = place.Limit;
        const TPlanFile& file = files[planned.Index];
        if (place.NoRoom) {
            planned.Decision = planner.NoRoom(file.Source);
        } else {
            platform::TFileStat st;
            int err = 0;
            if (file.Stat)
                st = *file.Stat;
            else
                err = platform::StatPath(file.Source, st);
            if (file.Name.empty() && file.Size < 0) {
                planned.Decision = planner.Decide(file.Source, place.Folder, err, st, place.Staying);
            } else if (err == 0 && st.Regular) {
                planned.Decision =
                    planner.DecideAs(file.Name.empty() ? platform::FileNamePart(file.Source) : file.Name,
                                     file.Size >= 0 ? file.Size : st.Size, st.Id.Device, place.Folder, file.Source,
                                     st.Id, place.Staying);
            }
        }
        plan.push_back(std::move(planned));
    }
    return plan;
}
