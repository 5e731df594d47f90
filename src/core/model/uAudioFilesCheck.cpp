// Checking (also to fill a given space) and sorting.
#include <algorithm>
#include <random>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/platform/Platform.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"

namespace {
// Sorting works on a permutation: each entry's key is read once into a small
// item, the items are sorted, then the entries are moved into that order in
// one pass. No string is copied. Every sort below is stable, which gives
// exactly the order of a bubble sort that only swaps strictly greater
// neighbours.
struct Item {
    std::uint64_t Chunk;  // the part of the key compared at this step
    std::int32_t Index;   // position in the list before the sort
};

void SortOnChunk(std::vector<Item>::iterator first, std::vector<Item>::iterator last) {
    std::stable_sort(first, last, [](const Item& a, const Item& b) { return a.Chunk < b.Chunk; });
}

// Eight bytes of the key from `at` on, big-endian, padded with zero bytes, so
// that comparing chunks compares the bytes as unsigned values.
std::uint64_t ChunkAt(std::string_view key, size_t at) {
    std::uint64_t chunk = 0;
    for (size_t i = at; i < at + 8; ++i)
        chunk = (chunk << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return chunk;
}

// Stable ordinal sort of the items of [first, last) on their text keys, all
// of which agree on their first `depth` bytes. Comparing whole strings would
// chase a pointer per comparison into a million scattered strings; this
// compares eight bytes at a time held in the items and only goes deeper into
// the groups that are still tied (most-significant-digit first).
void SortOnText(std::vector<Item>::iterator first, std::vector<Item>::iterator last, size_t depth,
                const std::vector<std::string_view>& keys) {
    const auto key = [&keys](const Item& item) { return keys[static_cast<size_t>(item.Index)]; };
    if (last - first < 16) {
        std::stable_sort(first, last, [&](const Item& a, const Item& b) {
            return key(a).substr(std::min(depth, key(a).size())) < key(b).substr(std::min(depth, key(b).size()));
        });
        return;
    }
    for (;;) {
        bool tied = true, longer = false;
        for (auto it = first; it != last; ++it) {
            it->Chunk = ChunkAt(key(*it), depth);
            tied = tied && it->Chunk == first->Chunk;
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
        auto end = std::find_if(run, last, [&](const Item& item) { return item.Chunk != run->Chunk; });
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
    for (size_t i = 0; i < items.size(); ++i) items[i].Index = static_cast<std::int32_t>(i);
    SortOnText(items.begin(), items.end(), 0, keys);
    return items;
}

template <typename SizeOf>
std::vector<Item> SizeOrder(const std::vector<TAudioFile>& files, SizeOf sizeOf) {
    std::vector<Item> items(files.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Flipping the sign bit orders signed sizes as unsigned numbers.
        items[i].Chunk = static_cast<std::uint64_t>(sizeOf(files[i])) ^ (std::uint64_t{1} << 63);
        items[i].Index = static_cast<std::int32_t>(i);
    }
    SortOnChunk(items.begin(), items.end());
    return items;
}

// At most one row of a fill per file: a second row of it would be left out
// by the copy and fill nothing. Two files of one name both land (the copy
// numbers the second). A file is told by its device and inode (a playlist
// beside its own folder, lists/../music/x beside music/x), or by its path
// where it has none.
class TOnePerFile {
public:
    // False when the row's file is taken already; otherwise it is taken
    // now. The views point into the rows, which stay where they are for the
    // fill.
    bool Take(const TAudioFile& f) {
        const bool hasId = f.Id.Device != 0 || f.Id.Inode != 0;
        if (hasId ? Ids.count(f.Id) != 0 : Paths.count(f.FilePath) != 0) return false;
        if (hasId)
            Ids.insert(f.Id);
        else
            Paths.insert(f.FilePath);
        return true;
    }

private:
    struct TIdHash {
        size_t operator()(const platform::TFileId& id) const {
            return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device);
        }
    };
    std::unordered_set<platform::TFileId, TIdHash> Ids;
    std::unordered_set<std::string_view> Paths;
};

void MoveIntoOrder(std::vector<TAudioFile>& files, const std::vector<Item>& order) {
    std::vector<TAudioFile> sorted;
    sorted.reserve(files.size());
    for (const auto& item : order) sorted.push_back(std::move(files[static_cast<size_t>(item.Index)]));
    files.swap(sorted);
}
}  // namespace

void TAudioFiles::LogChecked(const char* pattern) {
    ChecksChanged();
    Log.Add(platform::FormatText(pattern, {platform::SizeKb(CheckedSize())}));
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
        const std::int64_t size = SizesOn ? std::max<std::int64_t>(SizeOnTarget(f), 0) : f.FileSize;
        CheckedCountTotal += value ? 1 : -1;
        CheckedSizeTotal += value ? size : -size;
    }
    f.Checked = value;
}

void TAudioFiles::InvertChecked() {
    for (auto& f : Files) f.Checked = !f.Checked;
    ChecksChanged();
}

bool TAudioFiles::PrepareFill(const TSpace& space, bool sortOnSize) {
    // Everything fits when one row of every file does; those rows are
    // checked, the same as checking the found files where no file is
    // listed twice.
    TOnePerFile once;
    std::vector<char> first(Files.size(), 0);
    std::int64_t taken = 0;
    std::int64_t count = 0;
    bool allHeld = true;
    for (size_t i = 0; i < Files.size(); ++i) {
        const TAudioFile& f = Files[i];
        // A file that lands nowhere is passed over, as one not found is.
        if (!Lands(f) || !once.Take(f)) continue;
        first[i] = 1;
        allHeld = allHeld && space.SeesMore(count++);
        const std::int64_t size = SizeOnTarget(f);
        allHeld = allHeld && space.Holds(size);
        taken += space.TakenBy(f, size);
    }
    if (allHeld && taken <= space.Available) {
        for (size_t i = 0; i < Files.size(); ++i) Files[i].Checked = first[i] != 0;
        LogChecked(txt::AllFoundChecked);
        return false;
    }
    CheckAll(false);
    if (sortOnSize && !SortedOnSize) SortOnFileSize();
    return true;
}

void TAudioFiles::CheckMaximal(const TSpace& space) {
    if (PrepareFill(space, true)) {
        TOnePerFile once;
        std::int64_t sum = 0;
        std::int64_t count = 0;
        for (auto& f : Files) {
            if (!space.SeesMore(count)) break;
            const std::int64_t size = SizeOnTarget(f);
            if (!space.Holds(size)) continue;
            // Not-found entries are tested too; their size 0 never stops the walk.
            const std::int64_t taken = space.TakenBy(f, size);
            if (Lands(f) && sum + taken <= space.Available && !once.Take(f)) continue;  // a second row of a file
            if (sum + taken > space.Available) break;
            if (f.Found && size >= 0) {
                f.Checked = true;
                sum += taken;
                ++count;
            }
        }
    }
    LogChecked(txt::MaximalChecked);
}

void TAudioFiles::CheckMinimal(const TSpace& space) {
    if (PrepareFill(space, true)) {
        TOnePerFile once;
        std::int64_t sum = 0;
        std::int64_t count = 0;
        for (auto it = Files.rbegin(); it != Files.rend() && space.SeesMore(count); ++it) {
            const std::int64_t size = SizeOnTarget(*it);
            const std::int64_t taken = space.TakenBy(*it, size);
            if (Lands(*it) && space.Holds(size) && sum + taken <= space.Available && once.Take(*it)) {
                it->Checked = true;
                sum += taken;
                ++count;
            }
        }
    }
    LogChecked(txt::MinimalChecked);
}

void TAudioFiles::CheckRandom(const TSpace& space, const std::vector<char>& wasThere) {
    if (PrepareFill(space, false)) {
        // Files the target did not hold last time come first in the pool.
        std::vector<TRndAudioFile> pool;
        size_t fresh = 0;
        for (const bool previous : {false, true}) {
            for (size_t i = 0; i < Files.size(); ++i) {
                const bool there = i < wasThere.size() && wasThere[i] != 0;
                const std::int64_t size = SizeOnTarget(Files[i]);
                if (there == previous && Lands(Files[i]) && space.Holds(size))
                    pool.push_back({static_cast<std::int32_t>(i), space.TakenBy(Files[i], size)});
            }
            if (!previous) fresh = pool.size();
        }
        // Drawing uniformly from the files not yet drawn is a uniformly
        // random order of all of them: a Fisher-Yates shuffle made one step
        // ahead of the walk gives that order without removing from the pool.
        // The fresh files and the others are each drawn that way, in turn.
        std::mt19937& rng = platform::Rng();
        TOnePerFile once;
        std::int64_t sum = 0;
        std::int64_t count = 0;
        const auto n = static_cast<std::uint32_t>(pool.size());
        for (std::uint32_t i = 0; i < n && space.SeesMore(count); ++i) {
            const std::uint32_t last = i < fresh ? static_cast<std::uint32_t>(fresh) - 1 : n - 1;
            std::uniform_int_distribution<std::uint32_t> pick(i, last);
            std::swap(pool[i], pool[pick(rng)]);
            const TRndAudioFile& drawn = pool[i];
            // The pool holds the room each takes; a song located at the
            // target takes none and is always kept.
            const std::int64_t taken = drawn.FileSize;
            const TAudioFile& file = Files[static_cast<size_t>(drawn.Index)];
            const bool located = space.Located && space.Located(file);
            if ((located || sum + taken < space.Available) && once.Take(Files[static_cast<size_t>(drawn.Index)])) {
                Files[static_cast<size_t>(drawn.Index)].Checked = true;
                sum += taken;
                ++count;
            }
        }
    }
    LogChecked(txt::RandomChecked);
}

std::int64_t TAudioFiles::CheckedSpace(const TSpace& space) const {
    std::int64_t taken = 0;
    for (const auto& f : Files) {
        const std::int64_t size = SizeOnTarget(f);
        if (f.Checked && size >= 0 && space.Holds(size)) taken += space.TakenBy(f, size);
    }
    return taken;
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
            if (SizesOn)
                MoveIntoOrder(Files, SizeOrder(Files, [this](const TAudioFile& f) { return SizeOnTarget(f); }));
            else
                MoveIntoOrder(Files, SizeOrder(Files, [](const TAudioFile& f) { return f.FileSize; }));
            break;
    }
}

void TAudioFiles::SortOnFileName() {
    Sort(TSortKey::skFileName);
    SortedOnSize = false;
    Log.Add(txt::SortedOnName);
}

void TAudioFiles::SortOnFilePath() {
    Sort(TSortKey::skFilePath);
    SortedOnSize = false;
    Log.Add(txt::SortedOnPath);
}

void TAudioFiles::SortOnFileSize() {
    Sort(TSortKey::skFileSize);
    SortedOnSize = true;
    Log.Add(txt::SortedOnSize);
}
