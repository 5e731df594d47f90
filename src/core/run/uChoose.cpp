#include "core/run/uChoose.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

#include "core/audio/uProbeCache.h"
#include "core/audio/uRating.h"
#include "core/audio/uTags.h"
#include "core/platform/Platform.h"

double FavouriteWeight(int stars, int offFor) {
    const int counted = stars >= 1 && stars <= 5 ? stars : kUnratedStars;
    // Never on the target: the stars alone; on it one fill ago: half of them,
    // rising towards the whole the longer it has been off.
    const double rotation = offFor <= 0 ? 1.0 : static_cast<double>(offFor) / (offFor + 1);
    return counted * rotation;
}

std::string AlbumKeyOf(const std::string& path) {
    const TTags tags = TagsWorthReading(path) ? ReadTags(path) : TTags{};
    if (tags.Album.empty()) return std::string("\x01") + platform::FolderPart(path);
    std::string artist = tags.AlbumArtist;
    if (artist.empty() && !tags.Artists.empty()) artist = tags.Artists.front();
    // Two albums of one title by different artists stay apart.
    return platform::AsciiLower(tags.Album) + '\0' + platform::AsciiLower(artist);
}

std::vector<TAlbumRows> GroupAlbums(const TAudioFiles& files, const std::vector<std::string>& albums,
                                    const std::vector<int>& stars) {
    std::vector<TAlbumRows> grouped;
    std::unordered_map<std::string, std::size_t> at;
    for (int i = 0; i < files.Count(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        if (!files.Lands(files.At(i)) || row >= albums.size()) continue;
        const auto [it, added] = at.emplace(albums[row], grouped.size());
        if (added) grouped.push_back({albums[row], {}, 0});
        grouped[it->second].Rows.push_back(i);
    }
    for (TAlbumRows& album : grouped) {
        double sum = 0;
        for (const int row : album.Rows) {
            const int s =
                static_cast<std::size_t>(row) < stars.size() ? stars[static_cast<std::size_t>(row)] : kUnrated;
            sum += s >= 1 && s <= 5 ? s : kUnratedStars;
        }
        album.MeanStars = sum / static_cast<double>(album.Rows.size());
    }
    return grouped;
}

std::vector<std::size_t> AlbumDrawOrder(const std::vector<TAlbumRows>& albums) {
    // An exponential draw of rate `weight` for each: smallest first is a
    // draw by weight without putting back.
    std::mt19937& rng = platform::Rng();
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::pair<double, std::size_t>> keyed;
    for (std::size_t i = 0; i < albums.size(); ++i)
        keyed.emplace_back(-std::log(1.0 - unit(rng)) / std::max(albums[i].MeanStars, 1.0), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> order;
    for (const auto& [key, i] : keyed) order.push_back(i);
    return order;
}

std::vector<int> ReadListRatings(const TAudioFiles& files, TProbeCache* cache) {
    std::vector<int> stars(static_cast<std::size_t>(files.Count()), kUnrated);
    for (int i = 0; i < files.Count(); ++i) {
        if (!files.Lands(files.At(i))) continue;
        const std::string& path = files.At(i).FilePath;
        TFileKey key;
        const bool keyed = cache != nullptr && ReadFileKey(path, key) == 0;
        int& out = stars[static_cast<std::size_t>(i)];
        if (keyed && cache->FindRating(key, out)) continue;
        out = ReadRating(path);
        if (keyed) cache->PutRating(key, out);
    }
    return stars;
}

TRatingCount CountRatings(const TAudioFiles& files, const std::vector<int>& stars) {
    TRatingCount count;
    for (int i = 0; i < files.Count(); ++i) {
        if (!files.Lands(files.At(i))) continue;
        const int s = static_cast<std::size_t>(i) < stars.size() ? stars[static_cast<std::size_t>(i)] : kUnrated;
        (s == kUnrated ? count.Unrated : count.Rated) += 1;
    }
    return count;
}
