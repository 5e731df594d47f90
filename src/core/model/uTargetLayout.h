#pragma once
// How a fill lays out its files on the target: the folders, the play order
// and the unit's limits. A profile holds one; the copy places files by it.
#include <functional>
#include <string>
#include <string_view>

// How a fill lays out its files on the target (0: no limit).
enum class TFolderScheme { Flat, Numbered, ArtistAlbum };
// Source: the order the sources give (a playlist's own order; a folder's
// files album by album, by disc and track, else by name in natural order),
// whatever order the list is in.
enum class TPlayOrder { List, Shuffled, AlbumTrack, Source };

// The file systems a unit reads; Any takes what the stick has.
enum class TUnitFileSystem { Any, Fat32, Exfat };

// The playlist the unit reads at the stick's top: Trackferry.m3u (names as
// the file system holds them, as the record has always been),
// Trackferry.m3u8 (UTF-8), or none.
enum class TPlaylistKind { M3u, M3u8, None };

struct TLayout {
    TFolderScheme Folders = TFolderScheme::Flat;
    int SongsPerFolder = 0;
    int FoldersPerLevel = 0;
    int MaxDepth = 0;
    // What the unit sees at most (0: no limit): audio files in all, folders
    // in all (the target itself not counted), characters in a file name
    // with its extension.
    int MaxFiles = 0;
    int MaxFolders = 0;
    int MaxNameLength = 0;
    // Whether files that are not songs count against MaxFiles.
    bool CountsOtherFiles = false;
    TUnitFileSystem FileSystem = TUnitFileSystem::Any;
    TPlayOrder Order = TPlayOrder::List;
    // The record's playlist names files below folders with '\' between
    // them, as some players made for Windows sticks want; on FAT and exFAT
    // only, where no name holds a '\'.
    bool BackslashPaths = false;
    TPlaylistKind Playlist = TPlaylistKind::M3u;
    // A playlist in each album folder too, in the order its songs play.
    bool PlaylistPerAlbum = false;
    // Entries a playlist holds at most (0: no limit); a longer one is split.
    int MaxPlaylistEntries = 0;

    bool operator==(const TLayout&) const = default;
};

// "source", "list", "shuffled", "album-track": the names profiles, the settings and
// the command line give the play orders. False for any other name.
bool PlayOrderNamed(std::string_view name, TPlayOrder& out);
// The name PlayOrderNamed takes back.
std::string_view PlayOrderName(TPlayOrder order);

// What a layout reads of a song's tags: the artist (the album artist, else
// the first artist), the album, the disc and track numbers (0: none).
struct TSongTags {
    std::string Artist;
    std::string Album;
    int Disc = 0;
    int Track = 0;
};
// Reads a source's tags for the layout: given by whoever can read them, so
// placing files needs no tag reader of its own.
using TSongTagsReader = std::function<TSongTags(const std::string& source)>;
