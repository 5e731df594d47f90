#pragma once
// A shuffle that keeps artists apart: no two songs of one artist follow each
// other wherever the mix allows it, and where it does not (one artist has
// more than half the songs), as few as the mix allows. Otherwise as random
// as a plain shuffle: each next song is drawn by how many songs of its
// artist are left, among the artists that can come next and still leave an
// order with no neighbours.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

// The order, as indices into `artists` (one key a song; an empty key is an
// artist of its own for each song: nothing is known to keep it apart from).
std::vector<std::size_t> ShuffleArtistsApart(const std::vector<std::string>& artists, std::mt19937& rng);

// Songs of one artist side by side in `order`.
std::size_t SameArtistNeighbours(const std::vector<std::string>& artists, const std::vector<std::size_t>& order);
