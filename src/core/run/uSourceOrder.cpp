#include "core/run/uSourceOrder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/audio/uTags.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One name part: digit runs by value, the rest byte by byte with ASCII case folded.
int CompareNamePart(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            std::size_t ae = ai, be = bj;
            while (ae < a.size() && IsDigit(a[ae])) ++ae;
            while (be < b.size() && IsDigit(b[be])) ++be;
            // Without leading zeros the longer run is the larger number.
            if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
            if (const int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); c != 0) return c;
            i = ae;
            j = be;
            continue;
        }
        const auto x = static_cast<unsigned char>(platform::AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(platform::AsciiLower(b[j]));
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string_view NextPart(std::string_view& path) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return part;
}

std::string Lower(const std::string& text) { return platform::AsciiLower(text); }

// The tags of every path, read on a few threads: a folder of thousands of
// songs on a slow stick or share mostly waits.
std::vector<TTags> ReadAllTags(const std::vector<std::string>& paths) {
    std::vector<TTags> tags(paths.size());
    const std::size_t threads =
        std::min<std::size_t>(paths.size() / 16 + 1, static_cast<std::size_t>(std::max(1, platform::ProcessorCount())));
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) tags[i] = ReadTags(paths[i]);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return tags;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
    std::string_view x = a, y = b;
    while (!x.empty() && !y.empty()) {
        if (const int c = CompareNamePart(NextPart(x), NextPart(y)); c != 0) return c;
    }
    if (!x.empty()) return 1;
    if (!y.empty()) return -1;
    // Alike but for case or leading zeros: still one order.
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

std::vector<std::size_t> FolderPlayOrder(const std::vector<std::string>& paths, const std::vector<TTags>& tags) {
    const std::size_t n = paths.size();
    std::vector<std::size_t> byName(n);
    std::iota(byName.begin(), byName.end(), std::size_t{0});
    std::sort(byName.begin(), byName.end(),
              [&](std::size_t a, std::size_t b) { return NaturalCompare(paths[a], paths[b]) < 0; });
    std::vector<std::size_t> nameRank(n);
    for (std::size_t r = 0; r < n; ++r) nameRank[byName[r]] = r;

    // An album is its title and album artist; without an album artist, its
    // title within one folder (a compilation's artists differ per song).
    // Files without an album tag go by their folder.
    std::vector<std::string> album(n);
    for (std::size_t i = 0; i < n; ++i) {
        const TTags& t = tags[i];
        const std::string folder = platform::FolderPart(paths[i]);
        if (t.Album.empty())
            album[i] = "f" + folder;
        else
            album[i] = "a" + Lower(t.Album) + '\0' + (t.AlbumArtist.empty() ? '\1' + folder : Lower(t.AlbumArtist));
    }
    // Albums come where their first file comes by name.
    std::unordered_map<std::string, std::size_t> albumRank;
    for (const std::size_t i : byName) albumRank.emplace(album[i], albumRank.size());

    const auto number = [](int value) { return value > 0 ? value : INT_MAX; };
    std::vector<std::size_t> order = byName;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::size_t ra = albumRank[album[a]], rb = albumRank[album[b]];
        if (ra != rb) return ra < rb;
        if (!tags[a].Album.empty()) {
            // No disc number: the first disc.
            const int da = std::max(tags[a].Disc, 1), db = std::max(tags[b].Disc, 1);
            if (da != db) return da < db;
            const int ta = number(tags[a].Track), tb = number(tags[b].Track);
            if (ta != tb) return ta < tb;
        }
        return nameRank[a] < nameRank[b];
    });
    return order;
}

std::vector<std::size_t> InSourceOrder(const TAudioFiles& files, const std::vector<char>& taken) {
    const auto& all = files.GetFiles();
    // Each entry's place: its load (a playlist entry is a load of its own,
    // by its EntryId), then its rank within a folder's load.
    std::vector<std::pair<std::int64_t, std::size_t>> place(all.size());
    std::map<std::int32_t, std::vector<std::size_t>> folders;
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!taken.empty() && (i >= taken.size() || !taken[i])) continue;
        chosen.push_back(i);
        const std::int32_t load = files.FolderLoadOf(all[i].EntryId);
        if (load < 0)
            place[i] = {all[i].EntryId, 0};
        else
            folders[load].push_back(i);
    }
    for (const auto& [load, members] : folders) {
        std::vector<std::string> paths;
        paths.reserve(members.size());
        for (const std::size_t i : members) paths.push_back(all[i].FilePath);
        const std::vector<std::size_t> order = FolderPlayOrder(paths, ReadAllTags(paths));
        for (std::size_t r = 0; r < order.size(); ++r) place[members[order[r]]] = {load, r};
    }
    std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
    return chosen;
}
