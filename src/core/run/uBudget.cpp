#include "core/run/uBudget.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

#include "core/audio/uTags.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uPlaylists.h"
#include "core/copy/uTarget.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

namespace {

// Names shorter than this still get this much room in the record: a name
// is adapted on the target, and the record holds it as it lands.
constexpr std::int64_t kShortestNameRoom = 255;
constexpr std::int64_t kMaxNameUnits = 255;
// A numbered folder's name: a few digits, as many as a 64-bit count has.
constexpr std::int64_t kNumberedNameUnits = 20;
// The longest name a temporary file of the copy or the record gets: the
// prefix, a process id, '-', a 64-bit counter, the suffix.
constexpr std::int64_t kLongestTempName =
    static_cast<std::int64_t>(kPartPrefix.size() + 10 + 1 + 20 + kPartSuffix.size());

// A converted file's name takes ".mp3" or ".m4a" for its own extension,
// which the filter knows as a dot and at least one letter.
constexpr std::int64_t kConvertedNameGrowth = 2;

std::int64_t NameBytes(const TAudioFile& file) {
    // The file name part's length, without making it.
    const std::size_t slash = file.FilePath.rfind(platform::kSeparator);
    return static_cast<std::int64_t>(slash == std::string::npos ? file.FilePath.size()
                                                                : file.FilePath.size() - slash - 1);
}

// Each file as its own size.
struct TOwnSizes {
    std::int64_t operator()(const TAudioFile& file) const { return file.FileSize; }
    std::int64_t NameGrowth() const { return 0; }
};
// Each file as the list counts it on the target; negative: lands nowhere.
struct TListSizes {
    const TAudioFiles& Files;
    std::int64_t operator()(const TAudioFile& file) const { return Files.SizeOnTarget(file); }
    std::int64_t NameGrowth() const { return Files.UsesSizesOnTarget() ? kConvertedNameGrowth : 0; }
};

// What a file may land as: found, landing somewhere, and not too large for
// the target.
template <typename Sizes>
bool Lands(const TAudioFile& file, const TSpace& space, const Sizes& sizes) {
    const std::int64_t size = sizes(file);
    return file.Found && size >= 0 && space.Holds(size);
}

template <typename Sizes>
std::int64_t FillReserveOf(const TBudget& budget, const std::vector<TAudioFile>& files, const Sizes& sizes) {
    const TSpace& space = budget.Space;
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    std::int64_t longest = 0;
    std::int64_t found = 0;
    for (const auto& f : files) {
        // A song located at the target gets no new name there.
        if (!Lands(f, space, sizes) || (space.Located && space.Located(f))) continue;
        ++found;
        smallest = std::min(smallest, std::max<std::int64_t>(space.Taken(sizes(f)), 1));
        longest = std::max(longest, NameBytes(f) + sizes.NameGrowth());
    }
    const std::int64_t entry = FolderEntryBytes(NameUnitsBound(longest), budget.Entries);
    const auto reserveFor = [&](std::int64_t count) { return budget.Reserve(count, longest, count * entry); };
    // As many files as could fit beside the reserve for that many: the
    // fewest `fit` for which the room left holds no more than `fit` files.
    // The room left shrinks as `fit` grows, so the first one is found by
    // halving.
    const auto fitsBeside = [&](std::int64_t fit) {
        return std::min(found, std::max<std::int64_t>(0, space.Available - reserveFor(fit)) / smallest + 1) <= fit;
    };
    std::int64_t low = 0;
    std::int64_t high = found == 0 ? 0 : std::min(found, space.Available / smallest + 1);
    while (low < high) {
        const std::int64_t mid = low + (high - low) / 2;
        if (fitsBeside(mid))
            high = mid;
        else
            low = mid + 1;
    }
    return reserveFor(low);
}

}  // namespace

std::int64_t NameUnitsBound(std::int64_t nameBytes) { return std::min(nameBytes, kMaxNameUnits); }

std::int64_t TBudget::Reserve(std::int64_t files, std::int64_t longestName, std::int64_t entryBytes) const {
    std::int64_t reserve = 0;
    if (WritesRecord)
        reserve += Space.Taken(RecordSizeBound(files + KeptEntries, std::max(longestName, kShortestNameRoom)));
    if (Entries != TFolderEntries::NotCounted) {
        // The copies wait under temporary names a batch at a time, and the
        // record is written beside itself: their entries stand there too.
        const std::int64_t tempEntry = FolderEntryBytes(kLongestTempName, Entries);
        std::int64_t folder = entryBytes + std::min<std::int64_t>(files, TCopyEngine::kBatchFiles) * tempEntry;
        if (WritesRecord)
            folder += FolderEntryBytes(static_cast<std::int64_t>(kLongestRecordName),
                                       Entries) +
                      tempEntry;
        reserve += Space.Taken(folder);
    }
    // A new folder takes a unit at least, and its entries are rounded up to
    // units apart from the others'; its name stands in the folder above.
    if (const std::int64_t folders = NewFolders(files)) {
        const std::int64_t nameUnits = Layout.Folders == TFolderScheme::Numbered ? kNumberedNameUnits : kMaxNameUnits;
        reserve += folders * Space.Taken(1);
        if (Entries != TFolderEntries::NotCounted) reserve += Space.Taken(folders * FolderEntryBytes(nameUnits, Entries));
    }
    if (WritesRecord && WritesOwnPlaylists(Layout)) reserve += PlaylistsReserve(files, longestName);
    return reserve;
}

std::int64_t TBudget::PlaylistsReserve(std::int64_t files, std::int64_t longestName) const {
    // The unit's playlists name every file again; each part and each new
    // album folder's playlist takes a unit of its own.
    const std::int64_t all = files + KeptEntries;
    std::int64_t playlists = Layout.PlaylistPerAlbum ? NewFolders(files) : 0;
    if (Layout.MaxPlaylistEntries > 0) playlists += all / Layout.MaxPlaylistEntries + 1;
    return Space.Taken(RecordSizeBound(all, std::max(longestName, kShortestNameRoom))) + playlists * Space.Taken(1);
}

std::int64_t TBudget::NewFolders(std::int64_t files) const {
    if (files <= 0) return 0;
    switch (Layout.Folders) {
        case TFolderScheme::Flat:
            return 0;
        case TFolderScheme::Numbered: {
            const std::int64_t perFolder = Layout.SongsPerFolder;
            if (perFolder <= 0 || files + KeptEntries <= perFolder) return 0;
            // One more than the new files fill: the first may go into a
            // folder the songs that stay leave room in, or into a new one.
            const std::int64_t leaves = (files + perFolder - 1) / perFolder + 1;
            // Levels above the leaves hold at most as many folders again.
            return Layout.FoldersPerLevel > 1 ? 2 * leaves : leaves;
        }
        case TFolderScheme::ArtistAlbum:
            // An artist and an album for every file, at the most.
            return 2 * files;
    }
    return 0;
}

std::int64_t TBudget::FillReserve(const std::vector<TAudioFile>& files) const {
    return FillReserveOf(*this, files, TOwnSizes());
}

std::int64_t TBudget::FillReserve(const TAudioFiles& files) const {
    return FillReserveOf(*this, files.GetFiles(), TListSizes{files});
}

TSpace TBudget::FillSpace(const TAudioFiles& files) const {
    TSpace space = Space;
    space.Available = std::max<std::int64_t>(0, Space.Available - FillReserve(files));
    return space;
}

TSpace TBudget::FillSpace(const std::vector<TAudioFile>& files) const {
    TSpace space = Space;
    space.Available = std::max<std::int64_t>(0, Space.Available - FillReserve(files));
    return space;
}

std::int64_t TBudget::Needed(const TAudioFiles& files) const {
    std::int64_t count = 0;
    std::int64_t longest = 0;
    std::int64_t entries = 0;
    if (WritesRecord || Entries != TFolderEntries::NotCounted) {
        const TListSizes sizes{files};
        for (const auto& f : files.GetFiles()) {
            if (!f.Checked || !Lands(f, Space, sizes) || (Space.Located && Space.Located(f))) continue;
            ++count;
            const std::int64_t bytes = NameBytes(f) + sizes.NameGrowth();
            longest = std::max(longest, bytes);
            entries += FolderEntryBytes(NameUnitsBound(bytes), Entries);
        }
    }
    return files.CheckedSpace(Space) + Reserve(count, longest, entries);
}

TBudget ReadBudget(const TTarget& target, bool writesRecord, std::int64_t keptEntries, std::int64_t freed,
                   TLog* log) {
    TBudget budget;
    budget.Space = target.Space();
    budget.Space.Available += freed;
    budget.Entries = ClassifyFileSystem(target.FileSystemType()).Entries;
    budget.WritesRecord = writesRecord;
    if (writesRecord && keptEntries < 0) {
        keptEntries = 0;
        const std::string recordPath = target.GetPath() + kRecordFileName;
        std::string problem;
        try {
            const TRecord record = target.IsOpen() ? TTargetRecord(target.FolderFd(), target.GetPath()).Read()
                                                   : TTargetRecord(target.GetPath()).Read();
            keptEntries = static_cast<std::int64_t>(record.Entries.size());
            // A damaged record counts as none; one that cannot be read is
            // worth a word.
            if (record.State == TRecordState::Unreadable) problem = record.Problem;
        } catch (const std::system_error& e) {
            problem = e.code().message();
        }
        if (!problem.empty() && log != nullptr)
            log->Add(platform::FormatText(txt::RecordNotCounted, {recordPath, problem}));
    }
    budget.KeptEntries = writesRecord ? keptEntries : 0;
    return budget;
}

bool HoldsAnySong(int folderFd) {
    platform::TFolderListing listing;
    if (folderFd < 0 || platform::ListFolder(folderFd, listing) != 0) return false;
    for (const auto& entry : listing.Entries) {
        const std::string_view name = listing.Name(entry);
        if (!name.empty() && name[0] != '.' && name != kRecordFileName) return true;
    }
    return false;
}

std::int64_t UnitFileRoom(const TLayout& layout, int folderFd, std::size_t located, std::size_t leaving) {
    const std::int64_t most = MostSongs(layout);
    if (most < 0) return -1;
    const TTargetCount count = CountOnTarget(folderFd);
    const std::size_t songs = count.Songs > located + leaving ? count.Songs - located - leaving : 0;
    // The program's own files are made anew for the songs the fill leaves.
    const std::int64_t there =
        static_cast<std::int64_t>(songs + (layout.CountsOtherFiles ? count.Others - count.Own() : 0));
    std::int64_t room = std::max<std::int64_t>(0, most - there);
    if (layout.CountsOtherFiles && layout.MaxFiles > 0) {
        const std::int64_t files = std::max<std::int64_t>(0, layout.MaxFiles - there);
        const auto beside = static_cast<std::int64_t>(SongsBesideOwnFiles(layout, static_cast<std::size_t>(files)));
        room = std::min(room, beside);
    }
    return room;
}

std::size_t MarkLocated(TBudget& budget, const std::vector<TPlanFile>& files, const std::vector<std::int32_t>& ids,
                        int folderFd, const std::string& folder, const TTargetFs& fs, const TLayout& layout,
                        const std::unordered_set<std::string>& leaving, bool readRecord) {
    budget.Space.Located = nullptr;
    if (files.empty() || !HoldsAnySong(folderFd)) return 0;
    auto located = std::make_shared<std::unordered_set<std::int32_t>>();
    for (const TPlannedCopy& planned : PlanCopy(files, folderFd, folder, fs, layout, leaving, readRecord, SongTagsOf)) {
        const TCopyVerdict verdict = planned.Decision.Verdict;
        if ((verdict == TCopyVerdict::AlreadyLocated || verdict == TCopyVerdict::SameFile) && planned.Index < ids.size())
            located->insert(ids[planned.Index]);
    }
    if (located->empty()) return 0;
    budget.Space.Located = [located](const TAudioFile& file) { return located->count(file.EntryId) != 0; };
    return located->size();
}

std::int64_t RecordReserve(const std::vector<TAudioFile>& files, const TSpace& space, std::int64_t kept) {
    TBudget budget;
    budget.Space = space;
    budget.WritesRecord = true;
    budget.KeptEntries = kept;
    return budget.FillReserve(files);
}
