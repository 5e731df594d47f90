#include "core/copy/uShuffle.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct TGroups {
    std::vector<std::vector<std::size_t>> Songs;  // each artist's songs left, shuffled
    std::vector<std::size_t> Left;                // how many of each are left
};

TGroups Group(const std::vector<std::string>& artists, std::mt19937& rng) {
    TGroups groups;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < artists.size(); ++i) {
        std::size_t g;
        if (artists[i].empty()) {
            g = groups.Songs.size();
            groups.Songs.emplace_back();
        } else {
            const auto [it, added] = index.emplace(artists[i], groups.Songs.size());
            if (added) groups.Songs.emplace_back();
            g = it->second;
        }
        groups.Songs[g].push_back(i);
    }
    for (auto& songs : groups.Songs) {
        std::shuffle(songs.begin(), songs.end(), rng);
        groups.Left.push_back(songs.size());
    }
    return groups;
}

// Whether `left` songs, the most of one artist `most`, can follow a song of
// `last` with no neighbours: an artist with more than half of an odd count
// must come first, so it cannot be the one just placed.
bool Feasible(std::size_t left, std::size_t most, bool mostIsLast) {
    if (most > (left + 1) / 2) return false;
    return !(left % 2 == 1 && most == (left + 1) / 2 && mostIsLast);
}

}  // namespace

std::vector<std::size_t> ShuffleArtistsApart(const std::vector<std::string>& artists, std::mt19937& rng) {
    TGroups groups = Group(artists, rng);
    std::vector<std::size_t> order;
    order.reserve(artists.size());
    std::size_t left = artists.size();
    std::size_t last = kNone;
    std::vector<double> weights(groups.Left.size());
    while (left > 0) {
        // The most left of one artist, who holds it, and the runner-up.
        std::size_t most = 0, holders = 0, holder = kNone, second = 0;
        for (std::size_t g = 0; g < groups.Left.size(); ++g) {
            const std::size_t n = groups.Left[g];
            if (n > most) {
                second = most;
                most = n;
                holders = 1;
                holder = g;
            } else if (n == most && n > 0) {
                ++holders;
                second = n;
            } else if (n > second) {
                second = n;
            }
        }
        const bool possible = Feasible(left, most, holders == 1 && holder == last);
        std::size_t bestOther = 0;  // the most left of an artist that may come next
        for (std::size_t g = 0; g < groups.Left.size(); ++g)
            if (g != last) bestOther = std::max(bestOther, groups.Left[g]);
        double total = 0;
        for (std::size_t g = 0; g < groups.Left.size(); ++g) {
            weights[g] = 0;
            if (groups.Left[g] == 0 || g == last) continue;
            if (possible) {
                // Taking this artist must leave an order with no neighbours:
                // what is most of one artist then, and whether it is this one.
                const bool onlyMost = holders == 1 && holder == g;
                const std::size_t after = onlyMost ? std::max(most - 1, second) : most;
                const bool afterIsThis = onlyMost && most - 1 > second;
                if (!Feasible(left - 1, after, afterIsThis)) continue;
            } else if (groups.Left[g] != bestOther) {
                // Neighbours cannot all be avoided: the artist with the most
                // songs goes whenever it may, which leaves the fewest.
                continue;
            }
            weights[g] = static_cast<double>(groups.Left[g]);
            total += weights[g];
        }
        std::size_t pick = kNone;
        if (total > 0) {
            std::uniform_real_distribution<double> draw(0, total);
            double at = draw(rng);
            for (std::size_t g = 0; g < weights.size(); ++g) {
                if (weights[g] <= 0) continue;
                pick = g;
                if (at < weights[g]) break;
                at -= weights[g];
            }
        } else {
            pick = last;  // only the artist just placed is left
        }
        order.push_back(groups.Songs[pick][--groups.Left[pick]]);
        last = pick;
        --left;
    }
    return order;
}

std::size_t SameArtistNeighbours(const std::vector<std::string>& artists, const std::vector<std::size_t>& order) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (!artists[order[i]].empty() && artists[order[i]] == artists[order[i - 1]]) ++n;
    return n;
}
