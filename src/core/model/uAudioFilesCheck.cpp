// Checking (also to fill a given space) and sorting.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>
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
// where it has none. One flat table of row numbers, open addressing: a fill
// of a million rows makes no allocation per row and frees one block.
class TOnePerFile {
public:
    // The rows stay where they are for the fill.
    explicit TOnePerFile(const std::vector<TAudioFile>& rows) : Rows(rows) {
        std::size_t size = 16;
        while (size < rows.size() * 2) size *= 2;
        Slots.assign(size, kEmpty);
    }

    // False when the row's file is taken already; otherwise it is taken now.
    bool Take(const TAudioFile& f) { return TakeOrFind(f) == RowOf(f); }
    // The first row taken of the row's file: the row itself when its file
    // is taken now.
    std::uint32_t TakeOrFind(const TAudioFile& f) {
        const std::uint32_t row = RowOf(f);
        const std::size_t mask = Slots.size() - 1;
        for (std::size_t at = HashOf(f) & mask;; at = (at + 1) & mask) {
            if (Slots[at] == kEmpty) {
                Slots[at] = row;
                return row;
            }
            if (SameFile(Rows[Slots[at]], f)) return Slots[at];
        }
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::uint32_t RowOf(const TAudioFile& f) const { return static_cast<std::uint32_t>(&f - Rows.data()); }
    static bool HasId(const TAudioFile& f) { return f.Id.Device != 0 || f.Id.Inode != 0; }
    static std::size_t HashOf(const TAudioFile& f) {
        if (!HasId(f)) return std::hash<std::string_view>()(f.FilePath);
        const std::uint64_t h = (f.Id.Inode * 0x9E3779B97F4A7C15ull) ^ (f.Id.Device * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    static bool SameFile(const TAudioFile& a, const TAudioFile& b) {
        if (HasId(a) != HasId(b)) return false;
        return HasId(a) ? a.Id == b.Id : a.FilePath == b.FilePath;
    }

    const std::vector<TAudioFile>& Rows;
    std::vector<std::uint32_t> Slots;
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

bool TAudioFiles::PrepareFill(const TSpace& space, bool sortOnSize, std::vector<std::uint32_t>* firstRows) {
    // Everything fits when one row of every file does; those rows are
    // checked, the same as checking the found files where no file is
    // listed twice.
    TOnePerFile once(Files);
    std::vector<char> first(Files.size(), 0);
    if (firstRows != nullptr) firstRows->assign(Files.size(), 0);
    std::int64_t taken = 0;
    std::int64_t count = 0;
    bool allHeld = true;
    for (size_t i = 0; i < Files.size(); ++i) {
        const TAudioFile& f = Files[i];
        // A file that lands nowhere is passed over, as one not found is.
        if (!Lands(f)) continue;
        const std::uint32_t firstRow = once.TakeOrFind(f);
        if (firstRows != nullptr) (*firstRows)[i] = firstRow;
        if (firstRow != i) continue;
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
        TOnePerFile once(Files);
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
        TOnePerFile once(Files);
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
    std::vector<int> tiers(wasThere.size());
    for (size_t i = 0; i < wasThere.size(); ++i) tiers[i] = wasThere[i] != 0 ? 1 : 0;
    CheckInTiers(space, tiers);
}

void TAudioFiles::CheckInTiers(const TSpace& space, const std::vector<int>& tiers) {
    // Each landing row's first row of its file: a file is drawn once by
    // that row's mark, with no second table of the files.
    std::vector<std::uint32_t> firstRows;
    if (PrepareFill(space, false, &firstRows)) {
        // The pool in tiers, the lowest first.
        std::vector<int> order;
        for (size_t i = 0; i < tiers.size(); ++i) order.push_back(tiers[i]);
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
        if (order.empty() || order.front() != 0) order.insert(order.begin(), 0);
        std::vector<TRndAudioFile> pool;
        std::vector<std::uint32_t> tierEnd;  // for each place in the pool: its tier's last place
        for (const int tier : order) {
            const size_t from = pool.size();
            for (size_t i = 0; i < Files.size(); ++i) {
                const int own = i < tiers.size() ? tiers[i] : 0;
                const std::int64_t size = SizeOnTarget(Files[i]);
                if (own == tier && Lands(Files[i]) && space.Holds(size))
                    pool.push_back({static_cast<std::int32_t>(i), space.TakenBy(Files[i], size)});
            }
            tierEnd.resize(pool.size(), pool.size() > from ? static_cast<std::uint32_t>(pool.size()) - 1 : 0);
        }
        // Drawing uniformly from the files not yet drawn is a uniformly
        // random order of all of them: a Fisher-Yates shuffle made one step
        // ahead of the walk gives that order without removing from the pool.
        // Each tier is drawn that way, in turn.
        std::mt19937& rng = platform::Rng();
        std::vector<char> drawnFile(Files.size(), 0);
        std::int64_t sum = 0;
        std::int64_t count = 0;
        const auto n = static_cast<std::uint32_t>(pool.size());
        for (std::uint32_t i = 0; i < n && space.SeesMore(count); ++i) {
            std::uniform_int_distribution<std::uint32_t> pick(i, tierEnd[i]);
            std::swap(pool[i], pool[pick(rng)]);
            const TRndAudioFile& drawn = pool[i];
            // The pool holds the room each takes; a song located at the
            // target takes none and is always kept.
            const std::int64_t taken = drawn.FileSize;
            const TAudioFile& file = Files[static_cast<size_t>(drawn.Index)];
            const bool located = space.Located && space.Located(file);
            char& fileDrawn = drawnFile[firstRows[static_cast<size_t>(drawn.Index)]];
            if ((located || sum + taken < space.Available) && fileDrawn == 0) {
                fileDrawn = 1;
                Files[static_cast<size_t>(drawn.Index)].Checked = true;
                sum += taken;
                ++count;
            }
        }
    }
    LogChecked(txt::RandomChecked);
}

void TAudioFiles::CheckWeighted(const TSpace& space, const std::vector<double>& weights, const char* pattern) {
    if (PrepareFill(space, false)) {
        // Each file's key is an exponential draw of rate `weight`: taking the
        // smallest key first, again and again, is drawing by weight from
        // what is left, without putting back.
        struct TKeyed {
            double Key;
            std::size_t Index;
        };
        std::vector<TKeyed> pool;
        std::mt19937& rng = platform::Rng();
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (std::size_t i = 0; i < Files.size(); ++i) {
            const std::int64_t size = SizeOnTarget(Files[i]);
            if (!Lands(Files[i]) || !space.Holds(size)) continue;
            const double weight = i < weights.size() && weights[i] > 0 ? weights[i] : 1e-9;
            pool.push_back({-std::log(1.0 - unit(rng)) / weight, i});
        }
        std::sort(pool.begin(), pool.end(), [](const TKeyed& a, const TKeyed& b) { return a.Key < b.Key; });
        TOnePerFile once(Files);
        std::int64_t sum = 0;
        std::int64_t count = 0;
        for (const TKeyed& drawn : pool) {
            if (!space.SeesMore(count)) break;
            TAudioFile& file = Files[drawn.Index];
            const std::int64_t taken = space.TakenBy(file, SizeOnTarget(file));
            const bool located = space.Located && space.Located(file);
            if ((located || sum + taken < space.Available) && once.Take(file)) {
                file.Checked = true;
                if (!located) sum += taken;
                ++count;
            }
        }
    }
    LogChecked(pattern);
}

int TAudioFiles::CheckWholeGroups(const TSpace& space, const std::vector<std::vector<int>>& groups,
                                  std::int64_t& left, int& refused) {
    CheckAll(false);
    TOnePerFile once(Files);
    std::int64_t sum = 0;
    int taken = 0;
    std::int64_t count = 0;  // rows checked: the unit sees only so many
    refused = 0;
    for (const std::vector<int>& group : groups) {
        std::int64_t needs = 0;
        std::int64_t rows = 0;
        bool holds = true;
        for (const int index : group) {
            const TAudioFile& file = Files[static_cast<std::size_t>(index)];
            const std::int64_t size = SizeOnTarget(file);
            if (!Lands(file)) continue;
            ++rows;
            holds = holds && space.Holds(size);
            if (!(space.Located && space.Located(file))) needs += space.TakenBy(file, size);
        }
        if (!holds || sum + needs > space.Available || (rows > 0 && !space.SeesMore(count + rows - 1))) {
            ++refused;
            continue;
        }
        for (const int index : group) {
            TAudioFile& file = Files[static_cast<std::size_t>(index)];
            if (Lands(file) && once.Take(file)) file.Checked = true;
        }
        sum += needs;
        count += rows;
        ++taken;
    }
    left = space.Available - sum;
    return taken;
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
