#pragma once
// How a fill chooses its songs beyond the plain random fill: favourites,
// weighted by their stars and by how long they have been off the target,
// and whole albums, weighted by their songs' mean stars.
#include <cstddef>
#include <string>
#include <vector>

#include "core/model/uAudioFiles.h"

// A favourites fill's weight for a song of `stars` (kUnrated counts as
// kUnratedStars), off the target for `offFor` fills: 0 never on it, 1 on
// it at the last fill, and so on. Songs longer off weigh more; one never
// on it weighs its stars alone.
double FavouriteWeight(int stars, int offFor);

// Rows of one album, in the list's order: the album tag with its album
// artist (or first artist), or, with no album tag, the row's folder.
struct TAlbumRows {
    std::string Key;
    std::vector<int> Rows;
    double MeanStars = 0;
};
// `albums[i]`, `stars[i]` for row i of the list; rows that do not land are
// left out.
std::vector<TAlbumRows> GroupAlbums(const TAudioFiles& files, const std::vector<std::string>& albums,
                                    const std::vector<int>& stars);
// The album key GroupAlbums groups by, from a row's path and tags.
std::string AlbumKeyOf(const std::string& path);

// The albums in a random order drawn by weight (their mean stars): each next
// album drawn from those left in proportion to its weight.
std::vector<std::size_t> AlbumDrawOrder(const std::vector<TAlbumRows>& albums);

// Stars (1..5, or kUnrated) of every row of the list that lands; 0 for the
// others. With a cache, what it knows of a file still as it was is taken,
// and what is read joins it.
class TProbeCache;
std::vector<int> ReadListRatings(const TAudioFiles& files, TProbeCache* cache = nullptr);

// Songs rated, unrated (of the rows read).
struct TRatingCount {
    int Rated = 0;
    int Unrated = 0;
};
TRatingCount CountRatings(const TAudioFiles& files, const std::vector<int>& stars);
