#pragma once
// The playlists the unit reads, beside the record. They are made from the
// record after a copy (never during it), so they name exactly the files
// that landed, in the order they play:
//
// - Playlist = m3u (the default): the record Trackferry.m3u is the unit's
//   playlist, as it always was; m3u8: the record is Trackferry.m3u8; none:
//   the record is the dot-file ".trackferry-record" and the unit sees no
//   playlist at the top.
// - Max_Playlist_Entries = N: the record lies in the dot-file, as it is
//   never cut, and the unit gets Trackferry.m3u (or .m3u8) when it holds N
//   entries at most, else "Trackferry 1.m3u", "Trackferry 2.m3u", … of N
//   entries each (numbers padded to one width: "Trackferry 01.m3u" from ten
//   parts on, so they sort as they play).
// - Playlist_Per_Album = yes: each folder that holds songs gets a playlist
//   named after it ("Artist/Album/Album.m3u"), its songs in the record's
//   order, split the same way ("Album 1.m3u", …). With Playlist = none they
//   are .m3u.
//
// These playlists are extended M3U in the record's shape (CR LF, no
// byte-order mark, names as the file system holds them, "./" before a name
// a player would misread), with a second line "#EXTTRACKFERRY:playlist=1"
// that tells them from the user's own: only a file that carries it is ever
// replaced or removed. Each fill rewrites them and removes those no longer
// wanted (a folder whose songs went, parts past the new count, a record
// left in another place). They are not songs and not the record; the
// unit's file count takes them as other files.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/copy/uTargetRecord.h"
#include "core/model/uTargetLayout.h"

class TLog;

// The record's file name for this layout (see above).
const char* RecordFileNameFor(const TLayout& layout);
// Whether the record itself is the unit's playlist at the top.
bool RecordIsPlaylist(const TLayout& layout);
// ".m3u8" for m3u8, else ".m3u".
const char* PlaylistExtension(const TLayout& layout);
// Whether the layout gives the unit playlists besides the record.
bool WritesOwnPlaylists(const TLayout& layout);

// One playlist the layout asks for.
struct TPlaylistFile {
    std::string Folder;                // relative to the target, '/' between; "" the target
    std::string Name;                  // in that folder
    std::vector<std::string> Entries;  // relative to Folder, '/' between folders
};

// The playlists besides the record for the record's entries, in order.
std::vector<TPlaylistFile> PlannedPlaylists(const TLayout& layout, const std::vector<TRecordEntry>& entries);

// A playlist's text; with `backslashPaths`, '\' between the folders.
std::string FormatPlaylist(const std::vector<std::string>& entries, bool backslashPaths);
// Whether the text is one of the program's own playlists.
bool IsOwnPlaylistText(std::string_view text);
// The names a playlist of the program (or a record) lists, '/' between
// the folders, in order.
std::vector<std::string> PlaylistEntries(std::string_view text);
// Reads `name` in the folder: true when it is one of the program's
// playlists, with its entries.
bool ReadOwnPlaylist(int folderFd, const std::string& name, std::vector<std::string>* entries = nullptr);
// A name with a playlist's extension (.m3u, .m3u8).
bool IsPlaylistName(std::string_view name);

struct TPlaylistsDone {
    int Written = 0;  // files written anew (one already as wanted is left)
    int Removed = 0;
};

// Writes the playlists the layout asks for from the record read in the
// target, and removes the program's playlists no longer wanted in the
// target, in the folders the record reaches and in `formerFolders` (those
// the record reached before the run). A record found in another place than
// the layout's is removed once the one in its own place is there. Problems
// are lines in `log`; one line says what was done, when anything was.
TPlaylistsDone WritePlaylists(int targetFd, const std::string& target, const TLayout& layout,
                              const std::vector<std::string>& formerFolders, TLog& log);

// Removes the program's playlists from the folder `folder` below the open
// target when they are all it holds, so the folder can go with its songs.
void RemovePlaylistsLeftAlone(int targetFd, const std::string& folder);

// The program's own files a fill leaves for the unit to count beside its
// songs: the record, wherever it lies, and the playlists the layout asks
// for, as songs are put in folders ("" the target itself) or taken out.
class TOwnFiles {
public:
    explicit TOwnFiles(const TLayout& layout) : Layout(layout) {}
    void Add(const std::string& folder, std::size_t songs = 1);
    void Remove(const std::string& folder, std::size_t songs = 1);
    std::size_t Count() const;

private:
    std::size_t Lists(std::size_t entries) const;

    TLayout Layout;
    std::size_t Songs = 0;
    std::size_t AlbumLists = 0;
    std::unordered_map<std::string, std::size_t> InFolder;
};

// The most songs that fit `files` the unit counts beside the record and the
// playlists at the top (album playlists, which depend on the folders, are
// the copy's to count).
std::size_t SongsBesideOwnFiles(const TLayout& layout, std::size_t files);

// The folders below the target that the entries lie in, each once.
std::vector<std::string> RecordFolders(const std::vector<TRecordEntry>& entries);
