#include "core/copy/uLayout.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "core/copy/uCopyPlan.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uPlaylists.h"
#include "core/copy/uShuffle.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr const char* kUnknownArtist = "Unknown Artist";
constexpr const char* kUnknownAlbum = "Unknown Album";

// Only ASCII letters change; other bytes pass through, so titles that differ only in É and é sort
// as two albums.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Pads but never cuts: 7 at width 2 gives 07, while 120 at width 2 stays 120.
std::string Padded(std::size_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

int Width(std::size_t highest) { return std::max<int>(2, static_cast<int>(std::to_string(highest).size())); }

std::string FolderPart(const std::string& text, const char* unknown, bool windowsNames) {
    if (text.find_first_not_of(" .") == std::string::npos) return unknown;
    // One tag, one folder, whatever the file system keeps: a separator or
    // a NUL in it can neither nest folders nor climb out of the target.
    std::string one = text;
    for (char& c : one)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    std::string name = AdaptFileName(one, windowsNames);
    // A part that is all dots, or nothing left, names no folder of its own.
    if (!IsCopyableName(name) || name.find_first_not_of('.') == std::string::npos) return unknown;
    return name;
}

}  // namespace

std::string PastLimitText(TPastLimit limit, const TLayout& layout) {
    switch (limit) {
        case TPastLimit::Files:
            return platform::FormatText(txt::UnitSeesFiles, {std::to_string(layout.MaxFiles)});
        case TPastLimit::FolderCount:
            return platform::FormatText(txt::UnitSeesFolders, {std::to_string(layout.MaxFolders)});
        case TPastLimit::None:
        case TPastLimit::Folders:
            break;
    }
    return txt::NoRoomInFolders;
}

std::string StayingKey(const std::string& key, int maxNameLength) {
    if (maxNameLength <= 0) return key;
    const std::size_t dot = key.rfind('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? key.size() : dot;
    const std::string extension = key.substr(at);
    // " (999)" is the longest number a name takes.
    const int stemChars = std::max(1, maxNameLength - static_cast<int>(NameChars(extension)) - 6);
    return NameKey(ShortenedName(key.substr(0, at), stemChars) + extension, true);
}

bool IsSongName(std::string_view name) {
    static constexpr std::string_view kSongs[] = {".mp3", ".m4a", ".aac", ".flac", ".ogg", ".oga", ".opus",
                                                  ".wav", ".wma", ".aif", ".aiff", ".wv", ".ape", ".mp2",
                                                  ".mpc", ".m4b", ".alac", ".dsf"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = Lower(name.substr(dot));
    return std::find(std::begin(kSongs), std::end(kSongs), extension) != std::end(kSongs);
}

TTargetCount CountOnTarget(int folderFd) {
    TTargetCount count;
    struct TLevel {
        platform::TFd Owned;
        int Fd;
        std::string Rel;
        int Depth;
    };
    std::vector<TLevel> stack;
    stack.push_back({platform::TFd(), folderFd, std::string(), 0});
    while (!stack.empty()) {
        TLevel level = std::move(stack.back());
        stack.pop_back();
        platform::TFolderListing listing;
        if (level.Fd < 0 || platform::ListFolder(level.Fd, listing) != 0) continue;
        for (const auto& entry : listing.Entries) {
            const std::string name = listing.Name(entry);
            if (name == "." || name == "..") continue;
            const bool record = level.Rel.empty() && IsRecordFileName(name);
            if (!record && (name.starts_with(".trackferry") || IsStagingName(name))) continue;
            const std::string path = level.Rel.empty() ? name : level.Rel + '/' + name;
            platform::TFileStat st;
            if (platform::StatAt(level.Fd, name, st) != 0) continue;
            if (record) {
                // The unit sees the record as it sees any file; the fill rewrites it.
                count.Records += st.Regular ? 1 : 0;
                count.Others += st.Regular ? 1 : 0;
                continue;
            }
            if (st.Directory) {
                // A system's own folder is the unit's to count, not to walk into.
                const bool system = name.starts_with('.') || name == "System Volume Information";
                if (system) {
                    ++count.Others;
                    count.OtherNames.push_back(path);
                    continue;
                }
                ++count.Folders;
                if (level.Depth + 1 > kMaxTargetDepth) continue;
                platform::TFd sub(platform::OpenFolderAt(level.Fd, name.c_str()));
                const int fd = sub.get();
                if (fd >= 0) stack.push_back({std::move(sub), fd, path, level.Depth + 1});
            } else if (st.Regular) {
                if (!name.starts_with('.') && IsSongName(name)) {
                    ++count.Songs;
                } else if (IsPlaylistName(name) && ReadOwnPlaylist(level.Fd, name)) {
                    // The program's own playlist: the unit counts it, but it is no stray file.
                    ++count.Others;
                    ++count.Playlists;
                } else {
                    ++count.Others;
                    count.OtherNames.push_back(path);
                }
            }
        }
    }
    return count;
}

TSourceRefs::TSourceRefs(const std::vector<std::string>& paths) {
    Refs.reserve(paths.size());
    for (const std::string& path : paths) Refs.push_back(&path);
}

namespace {

// Artists apart: folders fill in this order, so no two songs of one artist
// meet within a folder or across its boundary either.
std::vector<std::size_t> ShuffledOrder(const TSourceRefs& sources, const TSongTagsReader& tagsOf) {
    std::vector<std::string> artists;
    artists.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) artists.push_back(Lower(tagsOf(sources[i]).Artist));
    return ShuffleArtistsApart(artists, platform::Rng());
}

std::vector<std::size_t> AlbumTrackOrder(const TSourceRefs& sources, const TSongTagsReader& tagsOf) {
    struct TKey {
        bool Tagged;
        std::string Album;
        int Disc;
        int Track;
    };
    std::vector<TKey> keys;
    keys.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TSongTags tags = tagsOf(sources[i]);
        // Two albums of one title by different artists stay apart.
        keys.push_back({!tags.Album.empty(), Lower(tags.Album) + '\0' + Lower(tags.Artist), tags.Disc, tags.Track});
    }
    std::vector<std::size_t> index(sources.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        const TKey& x = keys[a];
        const TKey& y = keys[b];
        if (x.Tagged != y.Tagged) return x.Tagged;
        if (!x.Tagged) return false;  // list order among the untagged
        if (x.Album != y.Album) return x.Album < y.Album;
        if (x.Disc != y.Disc) return x.Disc < y.Disc;
        return x.Track < y.Track;
    });
    return index;
}

}  // namespace

std::vector<std::size_t> PlayOrderOf(const TSourceRefs& sources, TPlayOrder order, const TSongTagsReader& tagsOf) {
    const TSongTagsReader tagsOfSource = [&tagsOf](const std::string& source) {
        return tagsOf ? tagsOf(source) : TSongTags{};
    };
    if (order == TPlayOrder::Shuffled) return ShuffledOrder(sources, tagsOfSource);
    if (order == TPlayOrder::AlbumTrack) return AlbumTrackOrder(sources, tagsOfSource);
    std::vector<std::size_t> index(sources.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    return index;
}

std::vector<std::string> InPlayOrder(const std::vector<std::string>& sources, TPlayOrder order,
                                     const TSongTagsReader& tagsOf) {
    std::vector<std::string> ordered;
    ordered.reserve(sources.size());
    for (const std::size_t i : PlayOrderOf(TSourceRefs(sources), order, tagsOf)) ordered.push_back(sources[i]);
    return ordered;
}

namespace {

// The numbered folders `count` files in copy order fill, in order: none
// while they fit one folder. Fewer than they need when the limits allow no
// more.
std::vector<std::string> NumberedLeaves(std::size_t count, const TLayout& layout) {
    const auto perFolder = static_cast<std::size_t>(std::max(layout.SongsPerFolder, 0));
    if (perFolder == 0 || count <= perFolder) return {};
    const std::size_t leaves = (count + perFolder - 1) / perFolder;
    const auto perLevel = static_cast<std::size_t>(std::max(layout.FoldersPerLevel, 0));
    const auto maxDepth = static_cast<std::size_t>(std::max(layout.MaxDepth, 0));
    // The fewest levels that hold every leaf, within the depth allowed.
    std::size_t depth = 1;
    std::size_t room = perLevel == 0 ? leaves : perLevel;  // leaves the levels hold
    while (room < leaves && perLevel > 1 && (maxDepth == 0 || depth < maxDepth)) {
        ++depth;
        room = room > SIZE_MAX / perLevel ? SIZE_MAX : room * perLevel;
    }
    std::size_t used = std::min(leaves, room);
    // The unit's folders in all, those of every level: the most leaves they allow.
    if (layout.MaxFolders > 0) {
        const auto folders = [&](std::size_t n) {
            std::size_t total = 0;
            for (std::size_t level = 0, span = 1; level < depth; ++level) {
                total += (n + span - 1) / span;
                if (perLevel != 0) span = span > SIZE_MAX / perLevel ? SIZE_MAX : span * perLevel;
            }
            return total;
        };
        const auto most = static_cast<std::size_t>(layout.MaxFolders);
        std::size_t low = 0, high = used;
        while (low < high) {
            const std::size_t mid = low + (high - low + 1) / 2;
            if (folders(mid) <= most)
                low = mid;
            else
                high = mid - 1;
        }
        used = low;
    }
    // Each level's numbers are as wide as the most that level has.
    std::vector<int> widths(depth);
    std::size_t span = 1;  // leaves under one folder of the level below
    for (std::size_t level = depth; level-- > 0;) {
        const std::size_t most = level == 0 ? (used + span - 1) / span : std::min(perLevel, (used + span - 1) / span);
        widths[level] = Width(most);
        if (perLevel != 0) span = span > SIZE_MAX / perLevel ? SIZE_MAX : span * perLevel;
    }
    std::vector<std::string> leafNames(used);
    for (std::size_t leaf = 0; leaf < used; ++leaf) {
        std::vector<std::size_t> digits(depth, 0);
        std::size_t rest = leaf;
        for (std::size_t level = depth; level-- > 1;) {
            digits[level] = rest % perLevel;
            rest /= perLevel;
        }
        digits[0] = rest;
        std::string name;
        for (std::size_t level = 0; level < depth; ++level) {
            if (level > 0) name += '/';
            name += Padded(digits[level] + 1, widths[level]);
        }
        leafNames[leaf] = std::move(name);
    }
    return leafNames;
}

// Numbered folders for the files at `newFiles` (the rest stay where they
// are), counting `total` songs in all; a folder holds what it holds now
// (`filesIn`) and the new files up to the limit.
void PlaceNumbered(std::vector<TPlacedFile>& placed, const std::vector<std::size_t>& newFiles, std::size_t total,
                   const TLayout& layout, const std::function<std::size_t(const std::string&)>& filesIn) {
    const std::vector<std::string> leaves = NumberedLeaves(total, layout);
    if (leaves.empty() && layout.MaxFolders > 0 && layout.SongsPerFolder > 0 &&
        total > static_cast<std::size_t>(layout.SongsPerFolder)) {
        for (const std::size_t i : newFiles) {
            placed[i].NoRoom = true;
            placed[i].Limit = TPastLimit::FolderCount;
        }
        return;
    }
    if (leaves.empty()) return;  // one folder holds them: the target itself
    TLayout unbounded = layout;
    unbounded.MaxFolders = 0;
    const bool cut = layout.MaxFolders > 0 && NumberedLeaves(total, unbounded).size() > leaves.size();
    const auto perFolder = static_cast<std::size_t>(layout.SongsPerFolder);
    std::size_t leaf = 0;
    std::size_t room = 0;
    bool roomKnown = false;
    for (const std::size_t i : newFiles) {
        while (leaf < leaves.size()) {
            if (!roomKnown) {
                const std::size_t now = filesIn ? filesIn(leaves[leaf]) : 0;
                room = now >= perFolder ? 0 : perFolder - now;
                roomKnown = true;
            }
            if (room > 0) break;
            ++leaf;
            roomKnown = false;
        }
        if (leaf == leaves.size()) {
            placed[i].NoRoom = true;
            placed[i].Limit = cut ? TPastLimit::FolderCount : TPastLimit::Folders;
            continue;
        }
        placed[i].Folder = leaves[leaf];
        --room;
    }
}

// Artist/Album folders; an album over the songs a folder may hold goes on
// in "Album (2)", "Album (3)"… beside it.
void PlaceByAlbum(std::vector<TPlacedFile>& placed, const std::vector<std::size_t>& newFiles, const TLayout& layout,
                  bool windowsNames, const std::function<std::size_t(const std::string&)>& filesIn,
                  const TSongTagsReader& tagsOf) {
    const auto perFolder = static_cast<std::size_t>(std::max(layout.SongsPerFolder, 0));
    std::unordered_map<std::string, std::size_t> held;  // files in a folder, with those placed so far
    // The folders the fill's songs lie in, each level's counted once.
    std::unordered_set<std::string> folders;
    const auto foldersOf = [](const std::string& path, std::unordered_set<std::string>& into) {
        for (std::size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
            into.insert(path.substr(0, slash));
            if (slash == std::string::npos) return;
        }
    };
    for (const TPlacedFile& file : placed)
        if (!file.Staying.empty() && !file.Folder.empty()) foldersOf(file.Folder, folders);
    for (const std::size_t i : newFiles) {
        const std::string album = ArtistAlbumFolder(tagsOf ? tagsOf(*placed[i].Source) : TSongTags{}, windowsNames);
        std::string folder = album;
        for (int part = 2; perFolder > 0; ++part) {
            auto found = held.find(folder);
            if (found == held.end()) found = held.emplace(folder, filesIn ? filesIn(folder) : 0).first;
            if (found->second < perFolder) {
                ++found->second;
                break;
            }
            folder = album + " (" + std::to_string(part) + ")";
        }
        if (layout.MaxFolders > 0) {
            std::unordered_set<std::string> more = folders;
            foldersOf(folder, more);
            if (more.size() > static_cast<std::size_t>(layout.MaxFolders)) {
                if (held.count(folder) != 0 && held[folder] > 0) --held[folder];
                placed[i].NoRoom = true;
                placed[i].Limit = TPastLimit::FolderCount;
                continue;
            }
            folders.swap(more);
        }
        placed[i].Folder = std::move(folder);
    }
}

}  // namespace

std::vector<std::string> NumberedFolders(std::size_t count, const TLayout& layout, std::vector<char>* noRoom) {
    std::vector<TPlacedFile> placed(count);
    std::vector<std::size_t> all(count);
    std::iota(all.begin(), all.end(), std::size_t{0});
    PlaceNumbered(placed, all, count, layout, {});
    std::vector<std::string> folders(count);
    if (noRoom != nullptr) noRoom->assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        folders[i] = placed[i].Folder.str();
        if (noRoom != nullptr) (*noRoom)[i] = placed[i].NoRoom ? 1 : 0;
    }
    return folders;
}

std::string ArtistAlbumFolder(const TSongTags& tags, bool windowsNames) {
    return FolderPart(tags.Artist, kUnknownArtist, windowsNames) + '/' +
           FolderPart(tags.Album, kUnknownAlbum, windowsNames);
}

TOnTarget OnTargetOf(int folderFd, const std::vector<TRecordEntry>& staying, bool windowsNames,
                     const std::unordered_set<std::string>& leaving, int maxNameLength) {
    TOnTarget there;
    there.MaxNameLength = maxNameLength;
    for (const TRecordEntry& entry : staying) {
        if (leaving.count(NameKey(entry.Name, windowsNames)) != 0) continue;
        const std::size_t slash = entry.Name.rfind('/');
        // Songs of one name are known by it, each once, in record order: the
        // second is "01 Intro (2).mp3".
        const std::string name = platform::FileNamePart(entry.Name);
        there.Staying[StayingKey(NameKey(UnnumberedName(name), windowsNames), maxNameLength)].push_back(
            {slash == std::string::npos ? std::string() : entry.Name.substr(0, slash), name, entry.Size, entry.MTimeSec,
             entry.MTimeNsec});
        ++there.StayingCount;
    }
    there.LandedKey = [windowsNames](std::size_t, const std::string& source) {
        return NameKey(AdaptFileName(platform::FileNamePart(source), windowsNames), windowsNames);
    };
    // A copy lands at its source's size.
    there.LandedSize = [](std::size_t, const std::string& source) -> std::int64_t {
        platform::TFileStat st;
        return platform::StatPath(source, st) == 0 && st.Regular ? st.Size : -1;
    };
    const std::size_t leavingCount = leaving.size();
    there.OtherFiles = [folderFd, leavingCount, stayingCount = there.StayingCount](const TLayout& layout) {
        const TTargetCount count = CountOnTarget(folderFd);
        const std::size_t onRecord = stayingCount + leavingCount;
        // The program's own files go or are made anew: the fill counts those it leaves.
        return (count.Songs > onRecord ? count.Songs - onRecord : 0) +
               (layout.CountsOtherFiles ? count.Others - count.Own() : 0);
    };
    there.FilesIn = [folderFd, windowsNames, leaving](const std::string& folder) {
        const platform::TFd sub(platform::OpenFolderAt(folderFd, folder.c_str()));
        platform::TFolderListing listing;
        if (sub.get() < 0 || platform::ListFolder(sub.get(), listing) != 0) return std::size_t{0};
        std::size_t files = 0;
        for (const auto& entry : listing.Entries) {
            const char* name = listing.Name(entry);
            if (name[0] == '.' || entry.Type == platform::TEntryType::Directory) continue;
            if (!leaving.empty() && leaving.count(NameKey(folder + '/' + name, windowsNames)) != 0) continue;
            // The folder's own playlist is no song of it: Max_Files counts it, not Songs_Per_Folder.
            if (IsPlaylistName(name) && ReadOwnPlaylist(sub.get(), name)) continue;
            ++files;
        }
        return files;
    };
    return there;
}

namespace {

// Whether two tags name the same: either unset, or alike but for letter
// case. A '?' stands for a letter a unit's 8-bit tags could not hold.
bool SameTag(const std::string& source, const std::string& staying) {
    if (source.empty() || staying.empty() || staying.find('?') != std::string::npos) return true;
    return NameKey(source, true) == NameKey(staying, true);
}

// The Artist/Album folder `album`, or one it goes on in ("Album (2)").
bool IsAlbumFolder(const std::string& folder, const std::string& album) {
    if (folder == album) return true;
    if (!folder.starts_with(album + " (") || !folder.ends_with(')')) return false;
    const std::string_view part(folder.data() + album.size() + 2, folder.size() - album.size() - 3);
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tags of a file by its path, size and time: a refresh plans its copy
// several times over, and each read of a stick's file is slow. A file
// changed since is read again.
TSongTags CachedTags(const std::string& path, std::int64_t size, std::int64_t sec, std::int64_t nsec,
                     const TSongTagsReader& tagsOf) {
    static std::mutex guard;
    static std::unordered_map<std::string, TSongTags> known;
    constexpr std::size_t kMost = 1 << 16;
    const std::string key =
        path + '\n' + std::to_string(size) + '\n' + std::to_string(sec) + '.' + std::to_string(nsec);
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (const auto found = known.find(key); found != known.end()) return found->second;
    }
    TSongTags tags = tagsOf(path);
    const std::lock_guard<std::mutex> lock(guard);
    if (known.size() >= kMost) known.clear();
    known.emplace(key, tags);
    return tags;
}

// Which of the songs that stay a source may be: those of its name, except
// those another artist's or album's. Each source's tags and each staying
// song's are read once, and only when a name is shared.
class TStayingMatch {
public:
    TStayingMatch(const std::vector<TPlacedFile>& placed, const TOnTarget& there, const TLayout& layout,
                  bool windowsNames, const TSongTagsReader& tagsOf)
        : Placed(placed), There(there), Layout(layout), WindowsNames(windowsNames), TagsOf(tagsOf) {}

    bool MayBe(std::size_t i, const std::string& key, std::size_t song) {
        // Artist/Album folders tell the album; only numbered folders need the
        // tags on the target; one flat folder keeps one song of a name.
        if (!TagsOf || Layout.Folders == TFolderScheme::Flat) return true;
        if (Layout.Folders == TFolderScheme::Numbered && There.Place.empty()) return true;
        const TSongTags& own = SourceTags(i);
        if (Layout.Folders == TFolderScheme::ArtistAlbum)
            return IsAlbumFolder(There.Staying.at(key)[song].Folder, ArtistAlbumFolder(own, WindowsNames));
        const TSongTags& there = StayingTags(key, song);
        return SameTag(own.Artist, there.Artist) && SameTag(own.Album, there.Album);
    }

private:
    const TSongTags& SourceTags(std::size_t i) {
        auto found = Sources.find(i);
        if (found == Sources.end()) {
            const std::string& source = *Placed[i].Source;
            platform::TFileStat st;
            found = Sources
                        .emplace(i, platform::StatPath(source, st) == 0
                                        ? CachedTags(source, st.Size, st.MTimeSec, st.MTimeNsec, TagsOf)
                                        : TagsOf(source))
                        .first;
        }
        return found->second;
    }
    const TSongTags& StayingTags(const std::string& key, std::size_t song) {
        auto found = Stayers.find({key, song});
        if (found == Stayers.end()) {
            const TOnTarget::TSong& staying = There.Staying.at(key)[song];
            const std::string path =
                There.Place + (staying.Folder.empty() ? std::string() : staying.Folder + '/') + staying.Name;
            found = Stayers
                        .emplace(std::make_pair(key, song),
                                 CachedTags(path, staying.Size, staying.MTimeSec, staying.MTimeNsec, TagsOf))
                        .first;
        }
        return found->second;
    }

    const std::vector<TPlacedFile>& Placed;
    const TOnTarget& There;
    const TLayout& Layout;
    const bool WindowsNames;
    const TSongTagsReader& TagsOf;
    std::unordered_map<std::size_t, TSongTags> Sources;
    std::map<std::pair<std::string, std::size_t>, TSongTags> Stayers;
};

// A song still on the target from an earlier fill is placed where it is,
// whatever the scheme: copied again elsewhere it would be there twice. A
// known size tells the song first; the rest take the song of their own
// name, then what is left of their name. A song of one name and size from
// another album is not it.
void PlaceStaying(std::vector<TPlacedFile>& placed, const TOnTarget& there, const TLayout& layout, bool windowsNames,
                  const TSongTagsReader& tagsOf) {
    // The supplier's index is the list's: a supplier's copy keeps list order.
    std::vector<std::string> keys(placed.size());
    std::vector<std::int64_t> sizes(placed.size(), -1);
    std::unordered_map<std::string, std::vector<char>> taken;  // by key: which songs that stay are claimed
    for (std::size_t i = 0; i < placed.size(); ++i) {
        keys[i] = StayingKey(UnnumberedName(there.LandedKey(i, *placed[i].Source)), there.MaxNameLength);
        const auto found = there.Staying.find(keys[i]);
        if (found == there.Staying.end()) continue;
        taken[keys[i]].resize(found->second.size(), 0);
        if (there.LandedSize) sizes[i] = there.LandedSize(i, *placed[i].Source);
    }
    TStayingMatch match(placed, there, layout, windowsNames, tagsOf);
    const auto claim = [&](std::size_t i, std::size_t song) {
        const TOnTarget::TSong& staying = there.Staying.at(keys[i])[song];
        taken[keys[i]][song] = 1;
        placed[i].Folder = staying.Folder;
        placed[i].Staying = staying.Name;
    };
    enum class TBy { Size, OwnName, Order };
    for (const TBy by : {TBy::Size, TBy::OwnName, TBy::Order})
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const auto found = there.Staying.find(keys[i]);
            if (found == there.Staying.end() || !placed[i].Staying.empty() || (sizes[i] >= 0) != (by == TBy::Size))
                continue;
            const std::string own = by == TBy::OwnName ? there.LandedKey(i, *placed[i].Source) : std::string();
            std::vector<char>& claimed = taken[keys[i]];
            for (std::size_t song = 0; song < found->second.size(); ++song) {
                const TOnTarget::TSong& staying = found->second[song];
                if (claimed[song] || (by == TBy::Size && staying.Size != sizes[i]) ||
                    (by == TBy::OwnName && NameKey(staying.Name, windowsNames) != own) ||
                    !match.MayBe(i, keys[i], song))
                    continue;
                claim(i, song);
                break;
            }
        }
}

// The files that are not staying, in copy order, up to the songs the unit
// sees (those there already count first); the rest are past Max_Files.
std::vector<std::size_t> NewFilesWithin(std::vector<TPlacedFile>& placed, const TLayout& layout,
                                        const TOnTarget* there) {
    std::size_t newRoom = SIZE_MAX;
    if (layout.MaxFiles > 0) {
        std::size_t already = 0;
        if (there != nullptr) {
            for (const TPlacedFile& file : placed) already += file.Staying.empty() ? 0 : 1;
            already = std::max(already, there->StayingCount);
            if (there->OtherFiles) already += there->OtherFiles(layout);
        }
        const auto most = static_cast<std::size_t>(layout.MaxFiles);
        newRoom = most > already ? most - already : 0;
    }
    std::vector<std::size_t> newFiles;
    newFiles.reserve(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].Staying.empty()) continue;
        if (newFiles.size() == newRoom) {
            placed[i].NoRoom = true;
            placed[i].Limit = TPastLimit::Files;
            continue;
        }
        newFiles.push_back(i);
    }
    return newFiles;
}

// A unit that counts other files counts the program's own: the last new
// songs give way until the songs, the other files and the record and
// playlists made for them fit the files it sees.
void HoldBackForOwnFiles(std::vector<TPlacedFile>& placed, const TLayout& layout, const TOnTarget* there) {
    if (layout.MaxFiles <= 0 || !layout.CountsOtherFiles) return;
    TOwnFiles own(layout);
    std::size_t matched = 0;
    std::size_t fresh = 0;
    for (const TPlacedFile& file : placed) {
        matched += file.Staying.empty() ? 0 : 1;
        if (file.Staying.empty() && !file.NoRoom) {
            own.Add(file.Folder);
            ++fresh;
        }
    }
    std::size_t others = 0;
    if (there != nullptr) {
        for (const auto& [key, songs] : there->Staying)
            for (const TOnTarget::TSong& song : songs) own.Add(song.Folder);
        matched = std::max(matched, there->StayingCount);
        if (there->OtherFiles) others = there->OtherFiles(layout);
    }
    const auto most = static_cast<std::size_t>(layout.MaxFiles);
    for (std::size_t i = placed.size(); i-- > 0 && fresh > 0 && matched + others + fresh + own.Count() > most;) {
        TPlacedFile& file = placed[i];
        if (!file.Staying.empty() || file.NoRoom) continue;
        own.Remove(file.Folder);
        --fresh;
        file.NoRoom = true;
        file.Limit = TPastLimit::Files;
        file.Folder.clear();
    }
}

}  // namespace

std::vector<TPlacedFile> PlaceFiles(const TSourceRefs& sources, const TLayout& layout, bool windowsNames,
                                    const TOnTarget* there, const TSongTagsReader& tagsOf) {
    const std::vector<std::size_t> order = PlayOrderOf(sources, layout.Order, tagsOf);
    std::vector<TPlacedFile> placed(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        placed[i].Source = &sources[order[i]];
        placed[i].Index = static_cast<std::uint32_t>(order[i]);
    }
    if (there != nullptr && there->LandedKey && !there->Staying.empty())
        PlaceStaying(placed, *there, layout, windowsNames, tagsOf);
    const std::vector<std::size_t> newFiles = NewFilesWithin(placed, layout, there);
    const auto filesIn = there != nullptr ? there->FilesIn : std::function<std::size_t(const std::string&)>();
    if (layout.Folders == TFolderScheme::Numbered) {
        const std::size_t staying = there != nullptr ? there->StayingCount : 0;
        PlaceNumbered(placed, newFiles, staying + newFiles.size(), layout, filesIn);
    } else if (layout.Folders == TFolderScheme::ArtistAlbum) {
        PlaceByAlbum(placed, newFiles, layout, windowsNames, filesIn, tagsOf);
    }
    HoldBackForOwnFiles(placed, layout, there);
    return placed;
}

std::vector<TPlacedFile> PlaceFiles(const std::vector<std::string>& sources, const TLayout& layout, bool windowsNames,
                                    const TOnTarget* there, const TSongTagsReader& tagsOf) {
    return PlaceFiles(TSourceRefs(sources), layout, windowsNames, there, tagsOf);
}

std::int64_t MostSongs(const TLayout& layout) {
    std::int64_t most = layout.MaxFiles > 0 ? layout.MaxFiles : -1;
    if (layout.Folders == TFolderScheme::Numbered && layout.SongsPerFolder > 0 &&
        layout.MaxFolders > 0) {
        // The leaves a layout of very many songs gets are all it has.
        constexpr std::size_t kMany = std::size_t{1} << 40;
        const std::int64_t held =
            static_cast<std::int64_t>(NumberedLeaves(kMany, layout).size()) *
            layout.SongsPerFolder;
        // No folder at all: the target itself holds one folder's songs.
        const std::int64_t room = std::max<std::int64_t>(held, layout.SongsPerFolder);
        most = most < 0 ? room : std::min(most, room);
    }
    return most;
}
