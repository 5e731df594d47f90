#pragma once
// How a fill lays its files out on the target: the play order first, then
// the folder each file goes into. Players that do not sort play a folder in
// its directory order and stop at so many files in a folder, so many folders
// in a level, so many levels: a profile's TLayout says how much.
//
// Folders are named relative to the target with '/' between them, as the
// record names its files; an empty folder is the target itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/uTargetLayout.h"
#include "core/copy/uTargetRecord.h"

// Which of the unit's limits a file is past.
enum class TPastLimit : std::uint8_t {
    None,
    Folders,      // the songs the folders the layout allows hold
    Files,        // Max_Files
    FolderCount,  // Max_Folders
};

// The reason a copy's line gives for a file past `limit`.
std::string PastLimitText(TPastLimit limit, const TLayout& layout);

// Paths held elsewhere (a list's rows, a plan's files), by reference and in
// order: placing, planning and copying a million rows holds no second copy
// of their paths. The strings must stay where they are while it is used.
// Made from a list of paths or filled one by one; never from braces, so a
// braced list of paths still means a vector of them.
class TSourceRefs {
public:
    explicit TSourceRefs(std::size_t capacity) { Refs.reserve(capacity); }
    explicit TSourceRefs(const std::vector<std::string>& paths);
    void Add(const std::string& path) { Refs.push_back(&path); }
    std::size_t size() const { return Refs.size(); }
    bool empty() const { return Refs.empty(); }
    const std::string& operator[](std::size_t i) const { return *Refs[i]; }

private:
    std::vector<const std::string*> Refs;
};

// A text most placed files leave empty, held as one pointer: a fill of a
// million files into the target's top folder keeps no million empty
// strings. It reads as a const std::string&, empty when unset.
class TSparseText {
public:
    TSparseText() = default;
    TSparseText(std::string text) { *this = std::move(text); }  // NOLINT: reads as the string it holds
    TSparseText(const TSparseText& other) : Text(other.Text ? std::make_unique<std::string>(*other.Text) : nullptr) {}
    TSparseText(TSparseText&&) noexcept = default;
    TSparseText& operator=(const TSparseText& other) { return *this = TSparseText(other); }
    TSparseText& operator=(TSparseText&&) noexcept = default;
    TSparseText& operator=(std::string text) {
        if (text.empty())
            Text.reset();
        else if (Text)
            *Text = std::move(text);
        else
            Text = std::make_unique<std::string>(std::move(text));
        return *this;
    }

    bool empty() const { return !Text; }
    void clear() { Text.reset(); }
    const std::string& str() const { return Text ? *Text : Empty(); }
    operator const std::string&() const { return str(); }  // NOLINT: reads as the string it holds

    friend std::string operator+(const TSparseText& a, char b) { return a.str() + b; }
    friend std::string operator+(const TSparseText& a, const std::string& b) { return a.str() + b; }
    friend bool operator==(const TSparseText& a, const std::string& b) { return a.str() == b; }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::unique_ptr<std::string> Text;
};

struct TPlacedFile {
    // Its source, one of those given, which it points to.
    const std::string* Source = nullptr;
    TSparseText Folder;     // relative to the target; empty: the target itself
    bool NoRoom = false;    // beyond what the folders the layout allows can hold
    TPastLimit Limit = TPastLimit::None;  // with NoRoom: which limit
    std::uint32_t Index = 0;  // the source's place among those given
    // The song an earlier fill left that this source is: its file name in
    // Folder ("01 Intro (2).mp3"); empty when it is none.
    TSparseText Staying;
};

// The sources in the order they are to be copied and played: as listed, in
// one shuffle (from platform::Rng(), so a seed repeats it) that keeps each
// artist's songs apart (the album artist, else the first artist), or by album, then
// disc and track number as the files' tags say; files without an album tag
// follow, in list order among themselves. In the sources' order (Source)
// they stay as given: the caller, who knows the sources, has put them so.
// `tagsOf` reads a source's tags (unset: no source has any).
std::vector<std::string> InPlayOrder(const std::vector<std::string>& sources, TPlayOrder order,
                                     const TSongTagsReader& tagsOf = {});
// The same order as the sources' places: the first to copy, the next...
std::vector<std::size_t> PlayOrderOf(const TSourceRefs& sources, TPlayOrder order, const TSongTagsReader& tagsOf = {});

// The numbered folder of each of `count` files in copy order: none while they
// fit one folder; else "01", "02"… (padded so they sort), nested as deep as
// FoldersPerLevel asks, within MaxDepth. Files past what those folders hold
// get no folder and are marked (NoRoom in PlaceFiles).
std::vector<std::string> NumberedFolders(std::size_t count, const TLayout& layout, std::vector<char>* noRoom = nullptr);

// The "Artist/Album" folder of a file with these tags, each part adapted to
// the target's names as a copy's name is.
std::string ArtistAlbumFolder(const TSongTags& tags, bool windowsNames);

// What a fill into folders meets on the target: the songs an earlier fill
// put there that stay, and how full each folder is now. Without it every
// folder counts as empty.
struct TOnTarget {
    // A song that stays: its folder, its file name, its size and time on record.
    struct TSong {
        std::string Folder;
        std::string Name;
        std::int64_t Size = 0;
        std::int64_t MTimeSec = 0;
        std::int64_t MTimeNsec = 0;
    };
    // The songs that stay, by the NameKey of their file name without its
    // number (UnnumberedName), in record order.
    std::unordered_map<std::string, std::vector<TSong>> Staying;
    std::size_t StayingCount = 0;
    // The files on the target, besides the songs that stay, that count
    // against the layout's Max_Files: songs not on record, and with
    // Counts_Other_Files every other file. Unset: none.
    std::function<std::size_t(const TLayout& layout)> OtherFiles;
    // The unit's name length (0: none): staying songs are known by the
    // start of their names, which a shortened and numbered name keeps.
    int MaxNameLength = 0;
    // The NameKey of the file name `sources[index]` lands under.
    std::function<std::string(std::size_t index, const std::string& source)> LandedKey;
    // The exact size `sources[index]` lands at; -1 where it is not known
    // (a conversion not made yet). Unset: not known for any.
    std::function<std::int64_t(std::size_t index, const std::string& source)> LandedSize;
    // How many files a folder (relative to the target) holds now.
    std::function<std::size_t(const std::string& folder)> FilesIn;
    // The target folder's path, ending with '/': the tags of a song that
    // stays are read there. Empty: they are not read.
    std::string Place;
};

// What the open target folder holds for a fill: `staying`, the record's
// entries still as written, less those whose NameKey (their path) is in
// `leaving` (what a dry refresh would remove first); files are counted as a
// player counts them: every one but hidden ones. Each source lands under
// its own file name, adapted as the target adapts names.
TOnTarget OnTargetOf(int folderFd, const std::vector<TRecordEntry>& staying, bool windowsNames,
                     const std::unordered_set<std::string>& leaving = {}, int maxNameLength = 0);

// The key a song that stays is known by: `key` (a NameKey without its
// number) as it is, or under a name length the start of its stem that a
// shortened, numbered name still holds, and its extension, case folded.
std::string StayingKey(const std::string& key, int maxNameLength);

// The most songs the layout places in all: Max_Files, and with numbered
// folders what the folders Max_Folders, Folders_Per_Level and Depth allow
// hold; -1 for no limit.
std::int64_t MostSongs(const TLayout& layout);

// What a target holds that a unit counts: songs (by their extension),
// other files (hidden ones too: "._" files, .DS_Store), and folders below
// the target. The record, wherever it lies, and this program's playlists
// are other files too (uPlaylists.h); its passing dot-files (a copy's part
// files) are not counted.
struct TTargetCount {
    std::size_t Songs = 0;
    std::size_t Others = 0;
    std::size_t Folders = 0;
    std::vector<std::string> OtherNames;  // relative paths, in walk order; not the program's own
    std::size_t Playlists = 0;            // the program's own playlists, among Others
    std::size_t Records = 0;              // files at the top under a record's name, among Others
    // The program's own files among Others, which a fill removes or writes anew.
    std::size_t Own() const { return Playlists + Records; }
};
TTargetCount CountOnTarget(int folderFd);
// Whether a file name is a song's by its extension.
bool IsSongName(std::string_view name);

// Play order, then folders. Flat places every file in the target itself, in
// list order when the order is List: a copy without a profile stays as it was.
// With folders and `there`, a song that stays on the target is placed where
// it is (so it is found there, not copied again), and the others fill the
// room the numbered folders have left, counted for all the songs there will
// be, in copy order. Of songs sharing a name, a source whose exact size is
// known is the song that stays at that size, or a new one; the others take
// the songs of their name left over, in order. A song that stays is never
// a source of another artist or album: not in Artist/Album folders the
// source would not get, nor in numbered folders with tags that name another
// (read from there->Place). The play order and Artist/Album folders take the tags
// `tagsOf` reads (unset: none).
std::vector<TPlacedFile> PlaceFiles(const TSourceRefs& sources, const TLayout& layout, bool windowsNames,
                                    const TOnTarget* there = nullptr, const TSongTagsReader& tagsOf = {});
// The same for paths given as they are; the placed files point into them.
std::vector<TPlacedFile> PlaceFiles(const std::vector<std::string>& sources, const TLayout& layout, bool windowsNames,
                                    const TOnTarget* there = nullptr, const TSongTagsReader& tagsOf = {});
