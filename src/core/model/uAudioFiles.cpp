#include "core/model/uAudioFiles.h"

#include <algorithm>

#include "core/log/Errors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/log/uLogTexts.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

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

TBaseFolder TBaseFolder::Pinned() const { return Named ? *this : TBaseFolder(platform::CurrentDir()); }

bool TAudioFiles::CheckIndex(int index) const {
    if (index >= 0 && index < Count()) return true;
    LogThenRaise(Log, Unattended, txt::IndexOutOfBounds);
    return false;
}

void TAudioFiles::AppendEntry(std::string filePath, bool found, std::int64_t size, const platform::TFileId& id) {
    TAudioFile entry;
    entry.FilePath = std::move(filePath);
    entry.EntryId = NextId++;
    if (found) {
        entry.FileSize = size;
        entry.Id = id;
        entry.Checked = true;
        entry.Found = true;
        TotalSize += size;
    } else {
        Log.AddError(platform::FormatText(txt::FileDoesNotExist, {entry.FilePath}));
    }
    Files.push_back(std::move(entry));
    ChecksChanged();
}

void TAudioFiles::LoadFile(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    AddFile(path, base);
    Locations.push_back(base.Resolve(path));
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
    FolderLoads.clear();
    SortedOnSize = false;
    NextId = 0;
    SizesById.clear();
    SizesById.shrink_to_fit();
}

std::int32_t TAudioFiles::FolderLoadOf(std::int32_t id) const {
    const auto after = std::upper_bound(FolderLoads.begin(), FolderLoads.end(), id,
                                        [](std::int32_t value, const auto& load) { return value < load.first; });
    if (after == FolderLoads.begin()) return -1;
    const auto& load = *std::prev(after);
    return id < load.second ? load.first : -1;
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
    if (at >= SizesById.size()) SizesById.resize(at + 1, kSizeNotSet);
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

std::string TAudioFiles::GetLocation() const {
    if (Locations.empty()) return {};
    if (Locations.size() == 1) return Locations.front();
    return txt::MultipleLocations;
}
