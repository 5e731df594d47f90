// Checking (also to fill a given space) and sorting.
#include <algorithm>
#include <random>
#include <string_view>
#include <utility>

#include "Platform.h"
#include "uAudioFiles.h"
#include "uConstants.h"
#include "uLog.h"

namespace {
// Sorts a permutation of the entries on a key taken once per entry, then
// moves the entries into that order: a million entries cost one pass of
// moves, and no string is copied. std::stable_sort keeps equal keys in their
// order, which is exactly what a bubble sort that only swaps strictly
// greater neighbours produces.
template <typename Key, typename KeyOf>
void SortEntries(std::vector<TAudioFile>& files, KeyOf keyOf) {
    if (files.size() < 2) return;
    std::vector<std::pair<Key, std::int32_t>> order;
    order.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) order.emplace_back(keyOf(files[i]), static_cast<std::int32_t>(i));
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The keys may view into the entries' strings: they are not looked at
    // once the entries start to move.
    std::vector<TAudioFile> sorted;
    sorted.reserve(files.size());
    for (const auto& item : order) sorted.push_back(std::move(files[static_cast<size_t>(item.second)]));
    files.swap(sorted);
}
}  // namespace

void TAudioFiles::LogChecked(const char* pattern) const {
    if (Log != nullptr) Log->Add(platform::FormatText(pattern, {platform::SizeKb(CheckedSize())}));
}

void TAudioFiles::CheckAll(bool value) {
    for (auto& f : Files) f.Checked = value;
    LogChecked(value ? txt::AllChecked : txt::AllUnchecked);
}

void TAudioFiles::CheckFound() {
    for (auto& f : Files) f.Checked = f.Found;
    LogChecked(txt::AllFoundChecked);
}

void TAudioFiles::SetChecked(int index, bool value) {
    if (CheckIndex(index)) Files[static_cast<size_t>(index)].Checked = value;
}

void TAudioFiles::InvertChecked() {
    for (auto& f : Files) f.Checked = !f.Checked;
}

bool TAudioFiles::PrepareFill(std::int64_t available, bool sortOnSize) {
    if (TotalSize <= available) {
        CheckFound();
        return false;
    }
    CheckAll(false);
    if (sortOnSize && !SortedOnSize) SortOnFileSize();
    return true;
}

void TAudioFiles::CheckMaximal(std::int64_t available) {
    if (PrepareFill(available, true)) {
        std::int64_t sum = 0;
        for (auto& f : Files) {
            // Not-found entries are tested too; their size 0 never stops the walk.
            if (sum + f.FileSize > available) break;
            if (f.Found) {
                f.Checked = true;
                sum += f.FileSize;
            }
        }
    }
    LogChecked(txt::MaximalChecked);
}

void TAudioFiles::CheckMinimal(std::int64_t available) {
    if (PrepareFill(available, true)) {
        std::int64_t sum = 0;
        for (auto it = Files.rbegin(); it != Files.rend(); ++it) {
            if (it->Found && sum + it->FileSize <= available) {
                it->Checked = true;
                sum += it->FileSize;
            }
        }
    }
    LogChecked(txt::MinimalChecked);
}

void TAudioFiles::CheckRandom(std::int64_t available) {
    if (PrepareFill(available, false)) {
        std::vector<TRndAudioFile> pool;
        for (size_t i = 0; i < Files.size(); ++i)
            if (Files[i].Found) pool.push_back({static_cast<std::int32_t>(i), Files[i].FileSize});
        // Drawing uniformly from the files not yet drawn is a uniformly
        // random order of all of them: a Fisher-Yates shuffle made one step
        // ahead of the walk gives that order without removing from the pool.
        std::mt19937& rng = platform::Rng();
        std::int64_t sum = 0;
        const auto n = static_cast<std::uint32_t>(pool.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uniform_int_distribution<std::uint32_t> pick(i, n - 1);
            std::swap(pool[i], pool[pick(rng)]);
            const TRndAudioFile& drawn = pool[i];
            if (sum + drawn.FileSize < available) {
                Files[static_cast<size_t>(drawn.Index)].Checked = true;
                sum += drawn.FileSize;
            }
        }
    }
    LogChecked(txt::RandomChecked);
}

void TAudioFiles::Sort(TSortKey key) {
    // std::string_view compares through char_traits<char>, which orders bytes
    // as unsigned values, shorter prefix first: the ordinal order we want for
    // titles and for UTF-8 paths alike.
    switch (key) {
        case TSortKey::skFileName:
            SortEntries<std::string_view>(Files, [](const TAudioFile& f) { return f.Title(); });
            break;
        case TSortKey::skFilePath:
            SortEntries<std::string_view>(Files, [](const TAudioFile& f) { return std::string_view(f.FilePath); });
            break;
        case TSortKey::skFileSize:
            SortEntries<std::int64_t>(Files, [](const TAudioFile& f) { return f.FileSize; });
            break;
    }
}

void TAudioFiles::SortOnFileName() {
    Sort(TSortKey::skFileName);
    SortedOnSize = false;
    if (Log != nullptr) Log->Add(txt::SortedOnName);
}

void TAudioFiles::SortOnFilePath() {
    Sort(TSortKey::skFilePath);
    SortedOnSize = false;
    if (Log != nullptr) Log->Add(txt::SortedOnPath);
}

void TAudioFiles::SortOnFileSize() {
    Sort(TSortKey::skFileSize);
    SortedOnSize = true;
    if (Log != nullptr) Log->Add(txt::SortedOnSize);
}
