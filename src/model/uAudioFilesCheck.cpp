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
// Sorting works on a permutation: each entry's key is read once into a small
// item, the items are sorted, then the entries are moved into that order in
// one pass. No string is copied. Every sort below is stable, which gives
// exactly the order of a bubble sort that only swaps strictly greater
// neighbours.
struct Item {
    std::uint64_t chunk;  // the part of the key compared at this step
    std::int32_t index;   // position in the list before the sort
};

void SortOnChunk(std::vector<Item>::iterator first, std::vector<Item>::iterator last) {
    std::stable_sort(first, last, [](const Item& a, const Item& b) { return a.chunk < b.chunk; });
}

// Eight bytes of the key from `at` on, big-endian, padded with zero bytes, so
// that comparing chunks compares the bytes as unsigned values.
std::uint64_t ChunkAt(std::string_view key, size_t at) {
    std::uint64_t chunk = 0;
    for (size_t i = at; i < at + 8; ++i) chunk = (chunk << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return chunk;
}

// Stable ordinal sort of the items of [first, last) on their text keys, all
// of which agree on their first `depth` bytes. Comparing whole strings would
// chase a pointer per comparison into a million scattered strings; this
// compares eight bytes at a time held in the items and only goes deeper into
// the groups that are still tied (most-significant-digit first).
void SortOnText(std::vector<Item>::iterator first, std::vector<Item>::iterator last, size_t depth,
                const std::vector<std::string_view>& keys) {
    const auto key = [&keys](const Item& item) { return keys[static_cast<size_t>(item.index)]; };
    if (last - first < 16) {
        std::stable_sort(first, last, [&](const Item& a, const Item& b) {
            return key(a).substr(std::min(depth, key(a).size())) < key(b).substr(std::min(depth, key(b).size()));
        });
        return;
    }
    for (;;) {
        bool tied = true, longer = false;
        for (auto it = first; it != last; ++it) {
            it->chunk = ChunkAt(key(*it), depth);
            tied = tied && it->chunk == first->chunk;
            longer = longer || key(*it).size() > depth + 8;
        }
        if (!tied) break;
        if (!longer) {
            // Equal but for trailing zero bytes: the shorter comes first.
            std::stable_sort(first, last, [&](const Item& a, const Item& b) { return key(a).size() < key(b).size(); });
            return;
        }
        depth += 8;  // a shared stretch, such as a common folder
    }
    SortOnChunk(first, last);
    for (auto run = first; run != last;) {
        auto end = std::find_if(run, last, [&](const Item& item) { return item.chunk != run->chunk; });
        if (end - run > 1) SortOnText(run, end, depth + 8, keys);
        run = end;
    }
}

template <typename TextOf>
std::vector<Item> TextOrder(const std::vector<TAudioFile>& files, TextOf textOf) {
    std::vector<std::string_view> keys;
    keys.reserve(files.size());
    for (const auto& f : files) keys.push_back(textOf(f));
    std::vector<Item> items(files.size());
    for (size_t i = 0; i < items.size(); ++i) items[i].index = static_cast<std::int32_t>(i);
    SortOnText(items.begin(), items.end(), 0, keys);
    return items;
}

std::vector<Item> SizeOrder(const std::vector<TAudioFile>& files) {
    std::vector<Item> items(files.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Flipping the sign bit orders signed sizes as unsigned numbers.
        items[i].chunk = static_cast<std::uint64_t>(files[i].FileSize) ^ (std::uint64_t{1} << 63);
        items[i].index = static_cast<std::int32_t>(i);
    }
    SortOnChunk(items.begin(), items.end());
    return items;
}

void MoveIntoOrder(std::vector<TAudioFile>& files, const std::vector<Item>& order) {
    std::vector<TAudioFile> sorted;
    sorted.reserve(files.size());
    for (const auto& item : order) sorted.push_back(std::move(files[static_cast<size_t>(item.index)]));
    files.swap(sorted);
}
}  // namespace

void TAudioFiles::LogChecked(const char* pattern) {
    ChecksChanged();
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
    if (!CheckIndex(index)) return;
    TAudioFile& f = Files[static_cast<size_t>(index)];
    if (f.Checked != value && CheckedTotalsValid) {
        CheckedCountTotal += value ? 1 : -1;
        CheckedSizeTotal += value ? f.FileSize : -f.FileSize;
    }
    f.Checked = value;
}

void TAudioFiles::InvertChecked() {
    for (auto& f : Files) f.Checked = !f.Checked;
    ChecksChanged();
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
    if (Files.size() < 2) return;
    // Titles and paths are compared as unsigned bytes, shorter prefix first;
    // our paths are UTF-8, so this is the order of their code points.
    // The text keys view into the entries' strings: they are done with
    // before the entries move.
    switch (key) {
        case TSortKey::skFileName:
            MoveIntoOrder(Files, TextOrder(Files, [](const TAudioFile& f) { return f.Title(); }));
            break;
        case TSortKey::skFilePath:
            MoveIntoOrder(Files, TextOrder(Files, [](const TAudioFile& f) { return std::string_view(f.FilePath); }));
            break;
        case TSortKey::skFileSize:
            MoveIntoOrder(Files, SizeOrder(Files));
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
