/*
 * Plans, writes and clears away the playlists on a target, working from the record found there.
 * WritePlaylists reads the record, has PlannedPlaylists turn its entries into named lists, then
 * goes folder by folder, writing first and removing stale files after. What may be replaced or
 * removed is settled by a file's text and not by its name alone: FormatPlaylist puts a marker at
 * the head and IsOwnPlaylistText looks for it. TOwnFiles reckons beforehand how many such files a
 * set of songs brings, so its sums must follow the same rules as AddSplit.
 */
#include "core/copy/uPlaylists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core/copy/uTargetFs.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Ends without a line break, as either the break or the backslash tag comes next. Changing it
// would make playlists already on targets pass for the user's own.
constexpr std::string_view kOwnStart = "#EXTM3U\r\n#EXTTRACKFERRY:playlist=1";
constexpr std::string_view kBackslashTag = ",paths=backslash";
constexpr std::string_view kHere = "./";
constexpr const char* kTopName = "Trackferry";
// A playlist of a stick's worth of entries stays far below it.
constexpr std::int64_t kMaxPlaylistBytes = std::int64_t{64} << 20;

// Pads with zeros on the left, so Digits(3, 2) is "03"; a number wider than `width` is not cut.
std::string Digits(std::size_t n, std::size_t width) {
    std::string text = std::to_string(n);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// `entries` under `base` in `folder`: one playlist, or numbered parts of at
// most `most` entries each.
void AddSplit(std::vector<TPlaylistFile>& out, const std::string& folder, const std::string& base,
              const std::vector<std::string>& entries, const TLayout& layout) {
    const std::string name = base + PlaylistExtension(layout);
    // 0 means no limit, and a negative limit turns into a huge one here, which comes to the same.
    const auto most = static_cast<std::size_t>(layout.MaxPlaylistEntries);
    if (most == 0 || entries.size() <= most) {
        out.push_back({folder, ShortenedName(name, layout.MaxNameLength), entries});
        return;
    }
    // Rounded up: 250 entries at 100 each make (250 + 99) / 100 = 3 parts, the last with entries
    // 200 to 249.
    const std::size_t parts = (entries.size() + most - 1) / most;
    const std::size_t width = std::to_string(parts).size();
    for (std::size_t part = 0; part < parts; ++part) {
        const auto from = entries.begin() + static_cast<std::ptrdiff_t>(part * most);
        const auto to = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), (part + 1) * most));
        out.push_back({folder, ShortenedName(name, layout.MaxNameLength, " " + Digits(part + 1, width)),
                       std::vector<std::string>(from, to)});
    }
}

std::string FolderOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

const char* RecordFileNameFor(const TLayout& layout) {
    if (layout.Playlist == TPlaylistKind::None || layout.MaxPlaylistEntries > 0) return kHiddenRecordName;
    return layout.Playlist == TPlaylistKind::M3u8 ? kRecordFileNameM3u8 : kRecordFileName;
}

bool RecordIsPlaylist(const TLayout& layout) {
    // The string_view makes this compare the texts; two plain char pointers would be compared as
    // addresses.
    return RecordFileNameFor(layout) != std::string_view(kHiddenRecordName);
}

const char* PlaylistExtension(const TLayout& layout) {
    return layout.Playlist == TPlaylistKind::M3u8 ? ".m3u8" : ".m3u";
}

bool WritesOwnPlaylists(const TLayout& layout) {
    // Album playlists count whatever Playlist says, even None.
    return layout.PlaylistPerAlbum || (layout.Playlist != TPlaylistKind::None && layout.MaxPlaylistEntries > 0);
}

// Gives the folder each entry lies in directly, in order of first appearance: "A/B/x.mp3" yields
// "A/B" but not "A".
std::vector<std::string> RecordFolders(const std::vector<TRecordEntry>& entries) {
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const TRecordEntry& entry : entries) {
        std::string folder = FolderOf(entry.Name);
        if (!folder.empty() && seen.insert(folder).second) folders.push_back(std::move(folder));
    }
    return folders;
}

// The top's playlist or its parts come first, then the albums in the order the record first
// reaches them. Without entries nothing is planned, so playlists from an earlier run become stale.
std::vector<TPlaylistFile> PlannedPlaylists(const TLayout& layout, const std::vector<TRecordEntry>& entries) {
    std::vector<TPlaylistFile> out;
    if (layout.Playlist != TPlaylistKind::None && layout.MaxPlaylistEntries > 0 && !entries.empty()) {
        std::vector<std::string> all;
        for (const TRecordEntry& entry : entries) all.push_back(entry.Name);
        AddSplit(out, "", kTopName, all, layout);
    }
    if (!layout.PlaylistPerAlbum) return out;
    std::vector<std::string> folders;
    std::unordered_map<std::string, std::vector<std::string>> songs;
    for (const TRecordEntry& entry : entries) {
        const std::string folder = FolderOf(entry.Name);
        if (folder.empty()) continue;  // the top's songs are the stick playlist's
        auto& list = songs[folder];
        // An empty list means the folder is new. The separate vector keeps the record's order,
        // which the unordered map would lose.
        if (list.empty()) folders.push_back(folder);
        // One more than the folder's length drops the slash too: "A/B/01.mp3" becomes "01.mp3".
        list.push_back(entry.Name.substr(folder.size() + 1));
    }
    for (const std::string& folder : folders) {
        const auto slash = folder.rfind('/');
        AddSplit(out, folder, slash == std::string::npos ? folder : folder.substr(slash + 1), songs[folder], layout);
    }
    return out;
}

std::string FormatPlaylist(const std::vector<std::string>& entries, bool backslashPaths) {
    std::string text;
    text.append(kOwnStart);
    if (backslashPaths) text.append(kBackslashTag);
    text.append(kCrLf);
    for (const std::string& name : entries) {
        // A line break inside a name would split it into two entries, so such a name is left out.
        if (name.empty() || name.find_first_of("\r\n") != std::string::npos) continue;
        AppendPlaylistEntry(text, name, backslashPaths);
    }
    return text;
}

bool IsOwnPlaylistText(std::string_view text) {
    if (!text.starts_with(kOwnStart)) return false;
    text.remove_prefix(kOwnStart.size());
    // What follows the marker is tested as well, so a second line ending in "playlist=12" is not
    // taken for the program's.
    return text.starts_with(kCrLf) || text.starts_with(std::string(kBackslashTag) + std::string(kCrLf));
}

// Undoes what FormatPlaylist does to names, and takes lines ending in LF alone as well as CR LF. A
// last line without a break counts too.
std::vector<std::string> PlaylistEntries(std::string_view text) {
    std::vector<std::string> entries;
    bool backslash = false;
    for (std::size_t start = 0, lineNo = 0; start < text.size(); ++lineNo) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only the second line may switch the separators. Elsewhere a backslash is taken as part
        // of the name.
        if (lineNo == 1 && line.starts_with("#EXTTRACKFERRY:"))
            backslash = line.find(kBackslashTag) != std::string_view::npos;
        // Must come before "./" is stripped: "./#1 Hit.mp3" passes here as an entry and then
        // becomes "#1 Hit.mp3", while a bare "#1 Hit.mp3" is a comment.
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with(kHere)) line.remove_prefix(kHere.size());
        if (line.empty()) continue;
        std::string name(line);
        if (backslash) std::replace(name.begin(), name.end(), '\\', '/');
        entries.push_back(std::move(name));
    }
    return entries;
}

bool IsPlaylistName(std::string_view name) {
    const std::string lower = platform::AsciiLower(name);
    return lower.size() > 4 && (lower.ends_with(".m3u") || lower.ends_with(".m3u8"));
}

// `entries` is filled only on success and otherwise left as it was. A file that can't be read
// within the size limit counts as not the program's, so callers leave it alone.
bool ReadOwnPlaylist(int folderFd, const std::string& name, std::vector<std::string>* entries) {
    std::string text;
    if (platform::ReadWholeAt(folderFd, name, text, kMaxPlaylistBytes) != 0 || !IsOwnPlaylistText(text)) return false;
    if (entries != nullptr) *entries = PlaylistEntries(text);
    return true;
}

namespace {

// Writes and removes in one folder; `wanted` are this folder's playlists.
class TFolderPlaylists {
public:
    // Borrows the descriptor, the log and the counts, which must all outlive it. Call Write for
    // each playlist of the folder before RemoveStale, which spares only the names Write has seen.
    TFolderPlaylists(int fd, bool top, std::string shown, TLog& log, TPlaylistsDone& done)
        : Fd(fd), Top(top), Shown(std::move(shown)), Log(log), Done(done) {}

    void Write(const TPlaylistFile& file, bool backslashPaths) {
        // Noted before anything can fail, so RemoveStale spares the file even when it was not
        // rewritten.
        Keep.insert(file.Name);
        const std::string text = FormatPlaylist(file.Entries, backslashPaths);
        std::string there;
        const int err = platform::ReadWholeAt(Fd, file.Name, there, kMaxPlaylistBytes);
        // Spares the device a needless write and keeps the file out of the count.
        if (err == 0 && there == text) return;  // as wanted already
        // Ours to replace: a playlist of the program's, or at the top a
        // record left where the playlist goes now.
        const bool ours = err == 0 && (IsOwnPlaylistText(there) ||
                                       (Top && IsRecordFileName(file.Name) && ParseRecord(there).IsFound()));
        // Only a missing file or one of ours may be written over. Any other read error also counts
        // as a taken name, since the content could not be checked.
        if (err != ENOENT && !ours) {
            Log.Add(platform::FormatText(txt::PlaylistNameTaken, {Shown + file.Name}));
            return;
        }
        std::string leftName;
        int leftErr = 0;
        if (const int failed = WriteFileSafely(Fd, file.Name, text, leftName, leftErr)) {
            Log.AddError(platform::FormatText(txt::PlaylistNotWritten, {Shown + file.Name, std::strerror(failed)}));
            return;
        }
        // The playlist itself is in place here; only a temporary file could not be cleared away,
        // so this is a plain line and not an error.
        if (leftErr != 0) Log.Add(platform::FormatText(txt::TempNameLeft, {Shown + leftName, std::strerror(leftErr)}));
        ++Done.Written;
    }

    // The program's playlists here that are not kept; at the top, records
    // in another place than `recordName`.
    void RemoveStale(const std::string* recordName) {
        platform::TFolderListing listing;
        if (platform::ListFolder(Fd, listing) != 0) return;
        for (const auto& entry : listing.Entries) {
            const std::string name = listing.Name(entry);
            if (Keep.count(name) != 0) continue;
            bool stale = false;
            // Only the top folder gets a `recordName`. A record under another record name is
            // removed by its content, even where its name has no playlist extension.
            if (recordName != nullptr && IsRecordFileName(name) && name != *recordName) {
                std::string text;
                stale = platform::ReadWholeAt(Fd, name, text, kMaxPlaylistBytes) == 0 &&
                        (ParseRecord(text).IsFound() || IsOwnPlaylistText(text));
            } else if (IsPlaylistName(name)) {
                // A playlist without the marker is the user's and stays.
                stale = ReadOwnPlaylist(Fd, name);
            }
            if (stale && platform::UnlinkAt(Fd, name) == 0) ++Done.Removed;
        }
    }

private:
    int Fd;
    bool Top;
    std::string Shown;
    TLog& Log;
    TPlaylistsDone& Done;
    std::unordered_set<std::string> Keep;
};

}  // namespace

TPlaylistsDone WritePlaylists(int targetFd, const std::string& target, const TLayout& layout,
                              const std::vector<std::string>& formerFolders, TLog& log) {
    TPlaylistsDone done;
    const std::string root = platform::WithTrailingSeparator(target);
    const std::string recordName = RecordFileNameFor(layout);
    const TRecord record = TTargetRecord(targetFd, root, nullptr, recordName).Read();
    // Without the record in its place nothing is known to be ours to replace.
    if (!record.IsFound() || record.Place != recordName) return done;
    const std::vector<TPlaylistFile> planned = PlannedPlaylists(layout, record.Entries);
    // "" sorts first, so the top is done before the folders below it, and a folder named by both
    // sources is visited once.
    std::set<std::string> folders{""};
    for (const std::string& folder : RecordFolders(record.Entries)) folders.insert(folder);
    // Folders that have lost their songs get no playlist planned, but must be visited for their
    // old ones to go.
    for (const std::string& folder : formerFolders) folders.insert(folder);
    for (const std::string& folder : folders) {
        // TFd closes what it holds, so the top gets a duplicate and the caller's descriptor stays
        // open.
        const platform::TFd fd(folder.empty() ? platform::DuplicateFd(targetFd).release()
                                              : platform::OpenFolderBeneath(targetFd, folder));
        if (fd.get() < 0) continue;  // gone with its songs
        TFolderPlaylists here(fd.get(), folder.empty(), folder.empty() ? root : root + folder + '/', log, done);
        // Album entries are bare file names with no folder part, so only the top's playlists have
        // separators to turn.
        for (const TPlaylistFile& file : planned)
            if (file.Folder == folder) here.Write(file, folder.empty() && layout.BackslashPaths);
        // Comes after all the writes, when the names to keep are complete.
        here.RemoveStale(folder.empty() ? &recordName : nullptr);
    }
    if (done.Written > 0 || done.Removed > 0)
        log.Add(platform::FormatText(txt::PlaylistsWritten,
                                     {root, std::to_string(done.Written), std::to_string(done.Removed)}));
    return done;
}

// Works in two passes: names are gathered first, and a single foreign entry, a subfolder included,
// ends it before anything is deleted.
void RemovePlaylistsLeftAlone(int targetFd, const std::string& folder) {
    const platform::TFd fd(platform::OpenFolderBeneath(targetFd, folder));
    platform::TFolderListing listing;
    if (fd.get() < 0 || platform::ListFolder(fd.get(), listing) != 0) return;
    std::vector<std::string> own;
    for (const auto& entry : listing.Entries) {
        const std::string name = listing.Name(entry);
        if (name == "." || name == "..") continue;
        if (!IsPlaylistName(name) || !ReadOwnPlaylist(fd.get(), name)) return;  // something else stays
        own.push_back(name);
    }
    for (const std::string& name : own) platform::UnlinkAt(fd.get(), name);
}

// Must agree with AddSplit on how many files it makes: none without entries, one without a limit,
// else rounded up.
std::size_t TOwnFiles::Lists(std::size_t entries) const {
    if (entries == 0) return 0;
    const auto most = static_cast<std::size_t>(std::max(Layout.MaxPlaylistEntries, 0));
    return most == 0 || entries <= most ? 1 : (entries + most - 1) / most;
}

void TOwnFiles::Add(const std::string& folder, std::size_t songs) {
    Songs += songs;
    if (!Layout.PlaylistPerAlbum || folder.empty()) return;
    std::size_t& held = InFolder[folder];
    // Swaps the folder's old share for its new one, which saves a recount of all folders. With a
    // limit of 100, the 101st song turns 1 list into 2.
    AlbumLists = AlbumLists - Lists(held) + Lists(held + songs);
    held += songs;
}

void TOwnFiles::Remove(const std::string& folder, std::size_t songs) {
    Songs -= std::min(Songs, songs);
    if (!Layout.PlaylistPerAlbum || folder.empty()) return;
    std::size_t& held = InFolder[folder];
    // Clamped, as the sizes are unsigned and taking out more than is held would wrap round to a
    // huge number.
    const std::size_t left = held - std::min(held, songs);
    AlbumLists = AlbumLists - Lists(held) + Lists(left);
    held = left;
}

std::size_t TOwnFiles::Count() const {
    // The record is one file wherever it lies; parts at the top come beside it.
    const bool parts = Layout.Playlist != TPlaylistKind::None && Layout.MaxPlaylistEntries > 0;
    // Without a limit the record is itself the playlist at the top, or there is none, so the 1
    // covers it.
    return 1 + (parts ? Lists(Songs) : 0) + AlbumLists;
}

// Starts with songs in all places and takes them out one by one until songs and own files fit. For
// 100 files and a limit of 30, 96 songs need 4 parts and the record, 101 in all; 95 need the same
// 5 and fit. With no room for even one song the answer is 0.
std::size_t SongsBesideOwnFiles(const TLayout& layout, std::size_t files) {
    TOwnFiles own(layout);
    std::size_t songs = files;
    own.Add("", songs);
    while (songs > 0 && songs + own.Count() > files) {
        // Keeps `own` in step with `songs`; the number of parts falls as the songs do.
        own.Remove("");
        --songs;
    }
    return songs;
}
