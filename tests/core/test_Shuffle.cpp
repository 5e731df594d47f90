#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "core/copy/uShuffle.h"

namespace {

std::vector<std::string> Mix(const std::vector<std::pair<std::string, int>>& counts) {
    std::vector<std::string> artists;
    for (const auto& [artist, n] : counts)
        for (int i = 0; i < n; ++i) artists.push_back(artist);
    return artists;
}

bool IsPermutation(const std::vector<std::size_t>& order, std::size_t n) {
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    return sorted == all;
}

}  // namespace

// Where the mix allows it no artist plays twice in a row; where it does
// not, the fewest neighbours there can be (the artist with most songs, m of
// n, needs m - (n - m) - 1 of them at least).
TEST(Shuffle, ArtistsApartWhereverTheMixAllows) {
    struct Case {
        const char* Name;
        std::vector<std::string> Artists;
        std::size_t Fewest;
    } cases[] = {
        {"ten of ten", Mix({{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}, {"e", 10}, {"f", 10}, {"g", 10}, {"h", 10}, {"i", 10}, {"j", 10}}), 0},
        {"half and half", Mix({{"a", 5}, {"b", 5}}), 0},
        {"just possible", Mix({{"a", 6}, {"b", 3}, {"c", 2}}), 0},
        {"one too many", Mix({{"a", 7}, {"b", 3}, {"c", 2}}), 1},
        {"mostly one", Mix({{"a", 20}, {"b", 2}, {"c", 1}}), 16},
        {"one artist", Mix({{"a", 4}}), 3},
        {"unknown artists", Mix({{"", 6}, {"b", 3}}), 0},
        {"nothing", {}, 0},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        for (int round = 0; round < 50; ++round) {
            const auto order = ShuffleArtistsApart(c.Artists, rng);
            ASSERT_TRUE(IsPermutation(order, c.Artists.size())) << c.Name;
            ASSERT_EQ(SameArtistNeighbours(c.Artists, order), c.Fewest) << c.Name << " round " << round;
        }
    }
}

// Still a shuffle: every song turns up at the start about as often as any
// other, and orders do not repeat.
TEST(Shuffle, KeepingArtistsApartStillShuffles) {
    const auto artists = Mix({{"a", 4}, {"b", 4}, {"c", 4}, {"d", 4}});
    std::mt19937 rng(11);
    std::map<std::size_t, int> firsts;
    std::set<std::vector<std::size_t>> orders;
    const int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        const auto order = ShuffleArtistsApart(artists, rng);
        ++firsts[order.front()];
        orders.insert(order);
    }
    ASSERT_EQ(firsts.size(), artists.size());
    for (const auto& [song, n] : firsts) EXPECT_NEAR(n, rounds / 16.0, rounds / 16.0 * 0.35) << song;
    EXPECT_GT(orders.size(), static_cast<std::size_t>(rounds * 0.99));
}
