/*
 * Keeps the list of audio files a run works on, with their check marks, sizes and the sources they
 * came from. Each load appends rows and records its source, so a changed filter can read the same
 * sources again into a second list and merge that into this one. Rows get rising ids that stay
 * with them when rows move or go; folder loads and sizes on the target are looked up by id, not by
 * position. Total size is kept up to date on each change, while the checked totals are computed on
 * demand and cached.
 */
#include "core/model/uAudioFiles.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "core/log/Errors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/log/uLogTexts.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

// The result points into FilePath, so it holds only as long as the row and its path stay
// unchanged. A file that was not found has no title.
std::string_view TAudioFile::Title() const {
    if (!Found) return {};
    std::string_view name(FilePath);
    const auto pos = name.rfind(platform::kSeparator);
    if (pos != std::string_view::npos) name.remove_prefix(pos + 1);
    if (name.size() <= 4) return {};
    name.remove_suffix(4);
    return name;
}

std::string TBaseFolder::Resolve(const std::string& path) const {
    if (platform::HasDrive(path)) return path;
    return platform::ResolveAgainst(Named ? Folder : platform::CurrentDir(), path);
}

// Without a named folder the base follows the current directory; pinning fixes the one current at
// this call, so a later reload resolves relative paths as the first load did.
TBaseFolder TBaseFolder::Pinned() const { return Named ? *this : TBaseFolder(platform::CurrentDir()); }

// Attended, a bad index leaves by exception; unattended it is logged and false comes back, so
// callers must still return on false.
bool TAudioFiles::CheckIndex(int index) const {
    if (index >= 0 && index < Count()) return true;
    LogThenRaise(Log, Unattended, txt::IndexOutOfBounds);
    return false;
}

void TAudioFiles::AppendEntry(std::string filePath, bool found, std::int64_t size, const platform::TFileId& id,
                              bool notAFile) {
    TAudioFile entry;
    entry.FilePath = std::move(filePath);
    // Ids only rise between two calls of Clear, which keeps the ranges in FolderLoads sorted for
    // the search in FolderLoadOf.
    entry.EntryId = NextId++;
    if (found) {
        entry.FileSize = size;
        entry.Id = id;
        entry.Checked = true;
        entry.Found = true;
        TotalSize += size;
    } else if (notAFile) {
        entry.NotAFile = true;
        Log.AddError(platform::FormatText(
            txt::FileNotAFile, {entry.FilePath, platform::ReadFailureText(platform::kNotRegularFile, 0)}));
    } else {
        // A missing file is logged but still gets its row, unchecked by this code and not counted
        // in TotalSize.
        Log.AddError(platform::FormatText(txt::FileDoesNotExist, {entry.FilePath}));
    }
    Files.push_back(std::move(entry));
    ChecksChanged();
}

void TAudioFiles::LoadFile(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    PassedOver.clear();
    // Remembered so that ApplyFilter can tell whether the filter has changed since the load, and
    // which extensions are new.
    LoadedWith = Settings.GetExtensionList();
    AddFile(path, base);
    LogPassedOver();
    const std::string resolved = base.Resolve(path);
    AddLocation(resolved, TSourceKind::File, resolved, base);
}

void TAudioFiles::AddLocation(std::string location, TSourceKind kind, std::string opened, const TBaseFolder& base) {
    // Locations and Sources grow together: ReloadSources uses one index for both.
    Locations.push_back(std::move(location));
    Sources.push_back({kind, std::move(opened), base.Pinned()});
}

namespace {
// Splits on blanks and skips empty items, so " .mp3  .wma" gives ".mp3" and ".wma".
std::vector<std::string> ListItems(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size();) {
        const size_t blank = list.find(' ', at);
        const size_t end = blank == std::string::npos ? list.size() : blank;
        if (end > at) out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}
}  // namespace

void TAudioFiles::ReloadSources(TAudioFiles& fresh) const {
    fresh.Watch = Watch;
    fresh.LoadThreads = LoadThreads;
    fresh.WalkAhead = WalkAhead;
    for (size_t i = 0; i < Locations.size() && !fresh.Stopped; ++i) {
        try {
            const TSource& source = Sources[i];
            switch (source.Kind) {
                case TSourceKind::Playlist: fresh.LoadPlaylist(source.Opened, source.Base); break;
                case TSourceKind::Folder: fresh.LoadDirectory(source.Opened, source.Base); break;
                case TSourceKind::File: fresh.LoadFile(source.Opened, source.Base); break;
            }
        } catch (const std::exception& e) {
            // A source that fails is logged and the next one is still read. Its old rows are not
            // lost, as MergeReloaded keeps rows that the reload did not give.
            Log.AddError(e.what());
        }
    }
}

void TAudioFiles::MergeReloaded(TAudioFiles& fresh) {
    // Each row that was there takes the place of the first new row of its
    // path; the others are new rows. Rows the sources no longer give stay,
    // after them. A new row from a folder joins the load of that folder's
    // rows that were there (or, in a folder that gave none, a load of its
    // own), so the play order in the sources' order takes it in its folder.
    std::unordered_map<std::string, std::vector<size_t>> byPath;
    // Filled from the last row to the first, so back() is the earliest row left. A path at rows 2
    // and 5 is stored as 5, 2, and its first new row takes row 2, its second row 5.
    for (size_t i = Files.size(); i-- > 0;) byPath[Files[i].FilePath].push_back(i);
    std::vector<char> kept(Files.size(), 0);
    std::vector<TAudioFile> merged;
    merged.reserve(fresh.Files.size() + Files.size());
    std::unordered_map<std::int32_t, std::int32_t> keyOf;  // fresh folder load → ours
    std::vector<std::pair<size_t, std::int32_t>> joining;  // merged row, its fresh folder load
    for (TAudioFile& file : fresh.Files) {
        // Must be looked up before the id is replaced below, as it is an id of the fresh list.
        const std::int32_t freshLoad = fresh.FolderLoadOf(file.EntryId);
        const auto it = byPath.find(file.FilePath);
        if (it != byPath.end() && !it->second.empty()) {
            const size_t old = it->second.back();
            it->second.pop_back();
            kept[old] = 1;
            const std::int32_t ours = FolderLoadOf(Files[old].EntryId);
            if (freshLoad >= 0 && ours >= 0) keyOf.emplace(freshLoad, ours);
            // The old row is kept rather than the new one, so its id and check mark survive the
            // reload.
            merged.push_back(std::move(Files[old]));
        } else {
            file.EntryId = NextId++;
            if (freshLoad >= 0) joining.emplace_back(merged.size(), freshLoad);
            merged.push_back(std::move(file));
        }
    }
    // Done after the loop, because a folder's first known row may come after its new ones.
    for (const auto& [row, freshLoad] : joining) {
        const std::int32_t id = merged[row].EntryId;
        // An existing key wins; otherwise the first new row's id becomes the key. New rows 40 and
        // 41 of a folder with no known rows both get key 40.
        const std::int32_t key = keyOf.emplace(freshLoad, id).first->second;
        FolderLoads.push_back({id, id + 1, key});
    }
    for (size_t i = 0; i < Files.size(); ++i)
        if (!kept[i]) merged.push_back(std::move(Files[i]));
    Files = std::move(merged);
}

bool TAudioFiles::ApplyFilter() {
    const std::string now = Settings.GetExtensionList();
    if (now == LoadedWith) return false;
    const std::vector<std::string> before = ListItems(LoadedWith);
    LoadedWith = now;
    const auto accepted = [&](const TAudioFile& file) {
        return Settings.IsAccepted(platform::LowerExtension(file.FilePath));
    };
    // Goes before the merge, which would otherwise carry the refused rows over as rows the sources
    // no longer give.
    Files.erase(std::remove_if(Files.begin(), Files.end(), [&](const TAudioFile& f) { return !accepted(f); }),
                Files.end());
    const std::vector<std::string> after = ListItems(now);
    // Only an added extension can bring new files. Going from .mp3 and .wma to .mp3 alone needs no
    // reading, just the removal above.
    const bool gained = std::any_of(after.begin(), after.end(), [&](const std::string& e) {
        return std::none_of(before.begin(), before.end(),
                            [&](const std::string& b) { return platform::AsciiCompareNoCase(b, e) == 0; });
    });
    if (gained && !Locations.empty()) {
        // Read again into a list of its own, which only logs.
        TAudioFiles fresh(TReport(Log, true), Settings);
        ReloadSources(fresh);
        MergeReloaded(fresh);
    }
    // Neither the removal nor the merge adjusts the total, so it is summed anew.
    TotalSize = 0;
    for (const TAudioFile& file : Files)
        if (file.Found) TotalSize += file.FileSize;
    SortedOnSize = false;
    ChecksChanged();
    return true;
}

void TAudioFiles::LogStopped(int added) {
    Log.Add(platform::FormatText(txt::LoadAborted, {std::to_string(added)}));
}

void TAudioFiles::Clear() {
    Files.clear();
    ChecksChanged();
    Files.shrink_to_fit();
    TotalSize = 0;
    Locations.clear();
    Sources.clear();
    LoadedWith.clear();
    FolderLoads.clear();
    SortedOnSize = false;
    // Numbering may restart only because FolderLoads and SizesById are emptied too; entries left
    // there would attach to new rows with the same ids.
    NextId = 0;
    SizesById.clear();
    SizesById.shrink_to_fit();
}

// Finds the last range starting at or before the id, then checks its end, which is exclusive. With
// ranges 0 to 10 and 15 to 20, id 17 is in the second, while 12 falls in the gap and gives -1.
// Several ranges may share a key.
std::int32_t TAudioFiles::FolderLoadOf(std::int32_t id) const {
    const auto after = std::upper_bound(FolderLoads.begin(), FolderLoads.end(), id,
                                        [](std::int32_t value, const auto& load) { return value < load.First; });
    if (after == FolderLoads.begin()) return -1;
    const auto& load = *std::prev(after);
    return id < load.End ? load.Key : -1;
}

void TAudioFiles::UseSizesOnTarget(bool value) {
    if (SizesOn == value) return;
    SizesOn = value;
    SizesById.clear();
    if (!value) LandedNames = nullptr;
    SortedOnSize = false;
    ChecksChanged();
}

void TAudioFiles::SetSizeOnTarget(std::int32_t id, std::int64_t size) {
    if (!SizesOn || id < 0) return;
    const auto at = static_cast<size_t>(id);
    // Ids can outnumber the rows after deletions; the gaps are filled with kSizeNotSet.
    if (at >= SizesById.size()) SizesById.resize(at + 1, kSizeNotSet);
    // An unchanged size leaves the sort flag and the cached totals valid.
    if (SizesById[at] == size) return;
    SizesById[at] = size;
    // What was sorted on the old size is not sorted on the new one.
    SortedOnSize = false;
    ChecksChanged();
}

void TAudioFiles::Delete(int index) {
    if (!CheckIndex(index)) return;
    TotalSize -= Files[static_cast<size_t>(index)].FileSize;
    Files.erase(Files.begin() + index);
    ChecksChanged();
}

void TAudioFiles::DeleteMany(std::vector<int> indexes) {
    // Once sorted, the first and last index bound all the others, so checking these two is enough.
    // Removing duplicates alone would also need the order.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.empty()) return;
    // A bad index fails the whole call before anything is removed.
    if (!CheckIndex(indexes.front()) || !CheckIndex(indexes.back())) return;
    std::vector<char> drop(Files.size(), 0);
    for (const int i : indexes) drop[static_cast<size_t>(i)] = 1;
    size_t out = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        if (drop[i]) {
            TotalSize -= Files[i].FileSize;
            continue;
        }
        // Closes the gaps in one pass, keeping the order: dropping 1 and 3 of five rows moves 2 to
        // 1 and 4 to 2, and out ends at 3.
        if (out != i) Files[out] = std::move(Files[i]);
        ++out;
    }
    Files.resize(out);
    ChecksChanged();
}

void TAudioFiles::UpdateCheckedTotals() const {
    if (CheckedTotalsValid) return;
    // Without a branch: checked flags in no pattern would mispredict half the time.
    int count = 0;
    std::int64_t total = 0;
    if (SizesOn) {
        for (const auto& f : Files) {
            count += static_cast<int>(f.Checked);
            // Negating the flag gives a mask: 1 becomes -1, all bits set, and keeps the size; 0
            // gives 0. A negative size on the target counts as 0.
            total += std::max<std::int64_t>(SizeOnTarget(f), 0) & -static_cast<std::int64_t>(f.Checked);
        }
    } else {
        for (const auto& f : Files) {
            count += static_cast<int>(f.Checked);
            total += f.FileSize & -static_cast<std::int64_t>(f.Checked);
        }
    }
    CheckedCountTotal = count;
    CheckedSizeTotal = total;
    CheckedTotalsValid = true;
}

int TAudioFiles::CheckedCount() const {
    UpdateCheckedTotals();
    return CheckedCountTotal;
}

std::int64_t TAudioFiles::CheckedSize() const {
    UpdateCheckedTotals();
    return CheckedSizeTotal;
}

// Unattended, an index out of range reads as unchecked.
bool TAudioFiles::IsChecked(int index) const {
    if (!CheckIndex(index)) return false;
    return Files[static_cast<size_t>(index)].Checked;
}

std::vector<std::string> TAudioFiles::GetFilePaths() const {
    std::vector<std::string> paths;
    paths.reserve(Files.size());
    for (const auto& f : Files) paths.push_back(f.FilePath);
    return paths;
}

std::vector<std::string> TAudioFiles::GetCheckedFilePaths() const {
    std::vector<std::string> paths;
    for (const auto& f : Files)
        if (f.Checked) paths.push_back(f.FilePath);
    return paths;
}

// Gives the location itself only when there is exactly one; with more, a fixed text that is no
// path.
std::string TAudioFiles::GetLocation() const {
    if (Locations.empty()) return {};
    if (Locations.size() == 1) return Locations.front();
    return txt::MultipleLocations;
}
