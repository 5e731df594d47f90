#include "core/copy/uCopyPlan.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>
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
    if (!Leaving.empty() && Leaving.count(key) != 0) return false;
    // Below a subfolder: looked up there; a file system that ignores case
    // finds any spelling itself.
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
        if (MadeFolders != nullptr && MadeFolders->count(name.substr(0, slash)) != 0) return false;
        platform::TFileStat st;
        if (FolderFd >= 0) return platform::StatAt(FolderFd, name, st) == 0;
        return platform::Exists(Folder + name);
    }
    if (Listed && !Present.empty() && Present.count(key) != 0) return true;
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
    const std::size_t slash = source.rfind(platform::kSeparator);
    const std::string_view name =
        slash == std::string::npos ? std::string_view(source) : std::string_view(source).substr(slash + 1);
    if (!IsCopyableName(name) || statErr != 0 || !st.Regular) return {};
    // The file is already where it would land (a target inside the folder
    // loaded): copying it would only make a numbered twin of it each fill.
    std::string own = OwnName(source, st);
    if (!own.empty() && own == (subfolder.empty() ? std::string() : subfolder + '/') + FitName(name, Fs)) {
        TCopyDecision decision;
        decision.Verdict = TCopyVerdict::AlreadyLocated;
        decision.Size = st.Size;
        decision.Device = st.Id.Device;
        decision.Name = std::move(own);
        return decision;
    }
    return DecideAs(name, st.Size, st.Id.Device, subfolder, source, st.Id, staying);
}

std::string TCopyPlanner::OwnName(const std::string& source, const platform::TFileStat& st) const {
    if (source.size() <= Folder.size() || source.compare(0, Folder.size(), Folder) != 0) return {};
    std::string name = source.substr(Folder.size());
    // One a refresh removes first is not there for the copy.
    if (!Leaving.empty() && Leaving.count(NameKey(name, Fs.FoldsCase())) != 0) return {};
    platform::TFileStat there;
    const int err = FolderFd >= 0 ? platform::StatAt(FolderFd, name, there) : platform::StatPath(Folder + name, there);
    if (err != 0 || !there.Regular || there.Id != st.Id) return {};
    return name;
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
    if (Taken.Contains(key)) return true;
    return !(Listed && subfolder.empty() && Present.count(key) != 0 && Leaving.count(key) == 0);
}

TCopyDecision TCopyPlanner::DecideAs(std::string_view name, std::int64_t size, std::uint64_t device,
                                     const std::string& subfolder, const std::string& source,
                                     const platform::TFileId& id, const std::string& staying) {
    TCopyDecision decision;
    if (!IsCopyableName(name)) return decision;
    decision.Size = size;
    decision.Device = device;
    const bool known = id.Device != 0 || id.Inode != 0;
    if (known) {
        if (const TFileSlot* found = FindFile(id)) {
            decision.Verdict = TCopyVerdict::SameFile;
            if (found->Source != nullptr) decision.SameAs = *found->Source;
            return decision;
        }
    }
    const std::string prefix = subfolder.empty() ? std::string() : subfolder + '/';
    decision.Name = prefix.empty() ? FitName(name, Fs) : prefix + FitName(name, Fs);
    if (size > Fs.MaxFileSize) {
        decision.Verdict = TCopyVerdict::TooLarge;
        return decision;
    }
    decision.Verdict = TCopyVerdict::NotFound;
    // The song an earlier fill left: under the name it has there.
    if (!staying.empty()) {
        const std::string candidate = prefix + staying;
        const std::string key = NameKey(candidate, Fs.FoldsCase());
        if (Taken.Insert(key)) {
            decision.Name = candidate;
            decision.Verdict = InFolder(candidate, key) ? TCopyVerdict::AlreadyLocated : TCopyVerdict::Copy;
        }
    }
    // Another song of the run took the name: this one takes the first
    // numbered name no song of the run took or is. A name the folder holds
    // is the song located there, never replaced; one an earlier fill left
    // for another song is passed over.
    // The first name is the one made above; a key is the name itself where
    // the unit does not fold case.
    std::string numbered;
    std::string folded;
    for (int n = 1; n <= kMostOfOneName && decision.Verdict == TCopyVerdict::NotFound; ++n) {
        // Under a name length the number takes the stem's last characters.
        if (n > 1) numbered = prefix + FitName(name, Fs, n);
        const std::string& candidate = n == 1 ? decision.Name : numbered;
        const std::string& key = Fs.FoldsCase() ? (folded = NameKey(candidate, true)) : candidate;
        if (Taken.Contains(key) || (!Claimed.empty() && Claimed.count(key) != 0)) continue;
        const bool there = InFolder(candidate, key);
        if (there && !Recorded.empty() && Recorded.count(key) != 0) continue;
        Taken.InsertNew(key);
        if (n > 1) decision.Name = std::move(numbered);
        decision.Verdict = there ? TCopyVerdict::AlreadyLocated : TCopyVerdict::Copy;
    }
    if (known && decision.Verdict != TCopyVerdict::NotFound) AddFile(id, source.empty() ? nullptr : &source);
    return decision;
}

namespace {
std::size_t SlotOf(const platform::TFileId& id, std::size_t mask) {
    const std::uint64_t h = (id.Inode * 0x9E3779B97F4A7C15ull) ^ (id.Device * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(h ^ (h >> 31)) & mask;
}
}  // namespace

const TCopyPlanner::TFileSlot* TCopyPlanner::FindFile(const platform::TFileId& id) const {
    if (FileTable.empty()) return nullptr;
    const std::size_t mask = FileTable.size() - 1;
    for (std::size_t at = SlotOf(id, mask);; at = (at + 1) & mask) {
        if (FileTable[at] == kNoFile) return nullptr;
        if (Files[FileTable[at]].Id == id) return &Files[FileTable[at]];
    }
}

void TCopyPlanner::AddFile(const platform::TFileId& id, const std::string* source) {
    if ((Files.size() + 1) * 4 > FileTable.size() * 3) {
        // Half full at most once grown.
        std::size_t size = 16;
        while (size < (Files.size() + 1) * 2) size *= 2;
        FileTable.assign(size, kNoFile);
        for (std::size_t n = 0; n < Files.size(); ++n) Place(Files[n].Id, static_cast<std::uint32_t>(n));
    }
    Place(id, static_cast<std::uint32_t>(Files.size()));
    Files.push_back({id, source});
}

void TCopyPlanner::Place(const platform::TFileId& id, std::uint32_t number) {
    const std::size_t mask = FileTable.size() - 1;
    std::size_t at = SlotOf(id, mask);
    while (FileTable[at] != kNoFile) at = (at + 1) & mask;
    FileTable[at] = number;
}

void TCopyPlanner::Release(const std::string& name) { Taken.Erase(NameKey(name, Fs.FoldsCase())); }

namespace {

// What the target holds that the layout places around: the songs an earlier
// fill left (from the record, when the layout has folders or `readRecord`);
// null when there is nothing to know.
std::unique_ptr<TOnTarget> StayingOnTarget(const std::vector<TPlanFile>& files, int folderFd,
                                           const std::string& folder, const TTargetFs& fs, const TLayout& layout,
                                           const std::unordered_set<std::string>& leaving, bool readRecord) {
    if (folderFd < 0 || (!readRecord && layout.Folders == TFolderScheme::Flat)) return nullptr;
    const TTargetRecord record(folderFd, folder);
    const std::vector<TRecordEntry> kept = record.Kept(record.Read());
    if (layout.Folders == TFolderScheme::Flat && kept.empty()) return nullptr;
    auto there = std::make_unique<TOnTarget>(OnTargetOf(folderFd, kept, fs.WindowsNames, leaving, fs.MaxNameLength));
    if (!folder.empty()) there->Place = folder.back() == '/' ? folder : folder + '/';
    // In list order a file's place is its index: a song that lands under
    // another name is looked for under that one.
    if (layout.Order == TPlayOrder::List)
        there->LandedKey = [&files, windowsNames = fs.WindowsNames](std::size_t index, const std::string& source) {
            const std::string& name = files[index].Name;
            return NameKey(AdaptFileName(name.empty() ? platform::FileNamePart(source) : name, windowsNames),
                           windowsNames);
        };
    there->LandedSize = [&files, order = layout.Order](std::size_t index, const std::string& source) -> std::int64_t {
        // Out of list order the index is the play order's: the source's own size.
        if (order != TPlayOrder::List) index = files.size();
        if (index < files.size() && files[index].Size >= 0) return files[index].ExactSize ? files[index].Size : -1;
        if (index < files.size() && files[index].Stat) return files[index].Stat->Size;
        platform::TFileStat st;
        return platform::StatPath(source, st) == 0 && st.Regular ? st.Size : -1;
    };
    return there;
}

// A source measured: what stat gave, or the errno of the stat that failed.
struct TMeasured {
    int Err = 0;
    platform::TFileStat St;
};

// The files of the plan's next stretch that nothing knows yet are measured
// on a few threads while the stretch before is decided: a stat mostly waits
// on the file system, and a plan of a million files would wait for each.
class TMeasureAhead {
public:
    TMeasureAhead(const std::vector<TPlanFile>& files, const std::vector<TPlacedFile>& placed)
        : Files(files), Placed(placed), Threads(std::clamp(2 * platform::ProcessorCount(), 1, 16)) {}
    ~TMeasureAhead() { Join(); }
    TMeasureAhead(const TMeasureAhead&) = delete;
    TMeasureAhead& operator=(const TMeasureAhead&) = delete;

    // The measure of placed file `i`, taken in order from 0 up.
    const TMeasured& At(std::size_t i) {
        if (i >= From + Measured.size()) Advance(i);
        return Measured[i - From];
    }

private:
    static constexpr std::size_t kStretch = 16384;
    // The stretch from `from` on becomes the one read; the next is begun.
    void Advance(std::size_t from) {
        const bool ahead = !Helpers.empty() && NextFrom == from;
        if (!ahead) {
            Join();
            Start(from);
        }
        Join();
        Measured.swap(Next);
        From = from;
        if (From + Measured.size() < Placed.size()) Start(From + Measured.size());
    }
    void Start(std::size_t from) {
        NextFrom = from;
        Next.assign(std::min(kStretch, Placed.size() - from), TMeasured{});
        const auto part = [this](std::size_t first, std::size_t step) {
            for (std::size_t k = first; k < Next.size(); k += step) {
                const TPlanFile& file = Files[Placed[NextFrom + k].Index];
                if (!file.Stat && !Placed[NextFrom + k].NoRoom)
                    Next[k].Err = platform::StatPath(file.Path(), Next[k].St);
            }
        };
        const std::size_t threads = Next.size() < 256 ? 1 : static_cast<std::size_t>(Threads);
        for (std::size_t t = 0; t < threads; ++t) Helpers.emplace_back(part, t, threads);
    }
    void Join() {
        for (std::thread& helper : Helpers) helper.join();
        Helpers.clear();
    }

    const std::vector<TPlanFile>& Files;
    const std::vector<TPlacedFile>& Placed;
    const int Threads;
    std::size_t From = 0;
    std::vector<TMeasured> Measured;
    // The stretch being measured, from NextFrom on, by Helpers.
    std::size_t NextFrom = 0;
    std::vector<TMeasured> Next;
    std::vector<std::thread> Helpers;
};

// One file's decision where the layout placed it.
TCopyDecision DecidePlaced(TCopyPlanner& planner, const TPlanFile& file, const TPlacedFile& place,
                           const TMeasured& measured) {
    const std::string& source = file.Path();
    if (place.NoRoom) return planner.NoRoom(source);
    const platform::TFileStat& st = file.Stat ? *file.Stat : measured.St;
    const int err = file.Stat ? 0 : measured.Err;
    if (file.Name.empty() && file.Size < 0) return planner.Decide(source, place.Folder, err, st, place.Staying);
    if (err != 0 || !st.Regular) return {};
    return planner.DecideAs(file.Name.empty() ? platform::FileNamePart(source) : file.Name.str(),
                            file.Size >= 0 ? file.Size : st.Size, st.Id.Device, place.Folder, source, st.Id,
                            place.Staying);
}

}  // namespace

std::vector<TPlannedCopy> PlanCopy(const std::vector<TPlanFile>& files, int folderFd, const std::string& folder,
                                   const TTargetFs& targetFs, const TLayout& layout,
                                   const std::unordered_set<std::string>& leaving, bool readRecord,
                                   const TSongTagsReader& tagsOf) {
    TTargetFs fs = targetFs;
    fs.MaxNameLength = layout.MaxNameLength;
    TSourceRefs sources(files.size());
    for (const TPlanFile& file : files) sources.Add(file.Path());
    const std::unique_ptr<TOnTarget> there = StayingOnTarget(files, folderFd, folder, fs, layout, leaving, readRecord);
    std::unique_ptr<TOnTarget> counted;
    const TOnTarget* placing = there.get();
    if (!placing && folderFd >= 0 && layout.MaxFiles > 0) {
        counted = std::make_unique<TOnTarget>(OnTargetOf(folderFd, {}, fs.WindowsNames, leaving, fs.MaxNameLength));
        placing = counted.get();
    }
    const std::vector<TPlacedFile> placed = PlaceFiles(sources, layout, fs.WindowsNames, placing, tagsOf);
    TCopyPlanner planner(folderFd, folder, fs, leaving);
    planner.Expect(placed, there.get());
    std::vector<TPlannedCopy> plan(placed.size());
    TMeasureAhead measure(files, placed);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        TPlannedCopy& planned = plan[i];
        planned.Index = placed[i].Index;
        planned.Folder = placed[i].Folder;
        planned.Limit = placed[i].Limit;
        planned.Decision = DecidePlaced(planner, files[planned.Index], placed[i], measure.At(i));
    }
    return plan;
}
