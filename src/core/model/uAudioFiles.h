#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/uReport.h"
#include "core/model/uSpace.h"
#include "core/platform/FileSystem.h"

class TLog;
class TSettings;

// One loaded audio file. Paths are kept as the bytes they are.
class TAudioFile {
public:
    // The fields run from the widest down, so a row packs tight: a list
    // holds a million of them.
    std::string FilePath;
    std::int64_t FileSize = 0;
    // Who the file is (device and inode) when it was found: two rows of one
    // file share it.
    platform::TFileId Id;
    // The entry's number in the order it was added since the list was last
    // cleared: it stays with the entry through sorts and deletions, so what
    // is known about a file elsewhere can be kept by it.
    std::int32_t EntryId = 0;
    bool Checked = false;
    bool Found = false;
    // Not found because what is there is no regular file (a FIFO, a folder).
    bool NotAFile = false;

    // The file name part without its last four characters; empty for an entry
    // whose file was not found. Derived from FilePath so a million entries do
    // not carry a second copy of every name.
    std::string_view Title() const;
};

enum class TSortKey { skFilePath, skFileName, skFileSize };

// The playlist formats the loader reads, told by the path's extension
// (.m3u, .m3u8, .pls, .wpl, in any case).
enum class TPlaylistFormat { None, M3U, PLS, WPL };
TPlaylistFormat PlaylistFormatOf(const std::string& path);

// Used inside CheckRandom only: one candidate.
struct TRndAudioFile {
    std::int32_t Index = 0;
    std::int64_t FileSize = 0;
};

// Replaces numeric character references (&#97; &#x61;), then &apos; &amp;
// &quot; (in that order, any letter case).
std::string DecodeXmlEntities(const std::string& text);

// The folder a load resolves relative paths against: a playlist's entries,
// a folder named without a leading separator. Named by the caller, or, made
// without one, the process's current directory, asked each time a relative
// path needs it.
class TBaseFolder {
public:
    TBaseFolder() = default;
    TBaseFolder(std::string folder) : Folder(std::move(folder)), Named(true) {}
    // `path` itself when it has a leading separator; otherwise the path
    // behind the folder, nothing normalised.
    std::string Resolve(const std::string& path) const;
    // The same folder, the current directory asked once now: what a load
    // resolves its many entries against.
    TBaseFolder Pinned() const;

private:
    std::string Folder;
    bool Named = false;
};

// What a long load tells while it runs, and how it is stopped. Both are
// called on the thread that called the load, between entries and while it
// waits for the other threads; neither may start another load or change the
// list.
struct TLoadWatch {
    // The entries this load has added so far: every twentieth of a second,
    // and once more when it is done.
    std::function<void(int added)> Progress;
    // Asked before every entry and every few milliseconds while waiting, so
    // it must be cheap; true ends the load with the line "Loading was
    // aborted, %d file(s) were loaded.", the entries added so far kept and no
    // location recorded.
    std::function<bool()> StopRequested;
};

// The list of loaded audio files.
class TAudioFiles {
public:
    // Every line goes to the report's log; `settings` is the extension
    // filter. Both outlive the list.
    TAudioFiles(TReport report, const TSettings& settings)
        : Log(report.GetLog()), Settings(settings), Unattended(report.IsUnattended()) {}

    bool IsUnattended() const { return Unattended; }

    // --- the list itself
    void AddFile(const std::string& path, const TBaseFolder& base = {});
    void Clear();
    void Delete(int index);
    // Removes the entries at the given indexes (any order, duplicates
    // ignored) in one pass; the same result as deleting them one by one from
    // the highest index down. Any index outside the list fails like Delete
    // and nothing is removed.
    void DeleteMany(std::vector<int> indexes);
    int Count() const { return static_cast<int>(Files.size()); }
    int CheckedCount() const;
    std::int64_t CheckedSize() const;
    bool IsChecked(int index) const;
    std::vector<std::string> GetFilePaths() const;
    std::vector<std::string> GetCheckedFilePaths() const;
    std::string GetLocation() const;
    bool IsLoaded() const { return !Locations.empty(); }

    const TAudioFile& At(int index) const { return Files[static_cast<size_t>(index)]; }
    const std::vector<TAudioFile>& GetFiles() const { return Files; }
    std::int64_t GetTotalSize() const { return TotalSize; }
    bool IsSortedOnSize() const { return SortedOnSize; }
    const std::vector<std::string>& GetLocations() const { return Locations; }

    // --- loading playlists and folders
    // Files are looked at on every core; the list is built in the order a
    // one-by-one load gives, with its lines in the same order.
    void SetLoadWatch(TLoadWatch watch) { Watch = std::move(watch); }
    // Threads a load uses, the caller's own included; 0 picks a number that
    // suits the machine (more than its cores: a stat on a network share or
    // a slow stick mostly waits).
    void SetLoadThreads(int threads) { LoadThreads = threads; }
    // How many files a folder walk's threads may find that the list has not
    // taken (0: a bound that suits any tree): past it they walk no deeper
    // until the list catches up, so a large tree is not held twice.
    void SetWalkAhead(int files) { WalkAhead = files; }
    // The last load ended because its watch asked it to stop.
    bool LoadStopped() const { return Stopped; }
    // Relative entries, and a folder given relative, resolve against `base`.
    void LoadPlaylist(const std::string& path, const TBaseFolder& base = {});
    void ReadM3U(const std::string& path, const TBaseFolder& base);
    void ReadPLS(const std::string& path, const TBaseFolder& base);
    void ReadWPL(const std::string& path, const TBaseFolder& base);
    void LoadDirectory(const std::string& path, const TBaseFolder& base = {});
    // One audio file on its own (dropped on the window), taken as a
    // playlist entry is, and kept as a location of its own.
    void LoadFile(const std::string& path, const TBaseFolder& base = {});
    void ScanDirectory(const std::string& pattern, const TBaseFolder& base);
    // The list follows the extensions now in force (another profile, another
    // filter): rows no longer accepted go; when more is accepted, the
    // sources are read again and what they now give joins in their order,
    // the rows already there kept as they are (checks and all), none twice.
    // False when the list in force is the one the list was loaded with.
    bool ApplyFilter();

    // --- saving
    void SavePlaylist(const std::string& path);
    void WriteM3U(const std::string& path);

    // --- checking and sorting
    void CheckAll(bool value);
    void CheckFound();
    void SetChecked(int index, bool value);
    void InvertChecked();
    // The fills check files up to the space given. With a bare byte count
    // every file counts as its size; with a TSpace as the units it takes on
    // the target, and files the target cannot hold are passed over.
    void CheckMaximal(std::int64_t available) { CheckMaximal(TSpace{available}); }
    void CheckMinimal(std::int64_t available) { CheckMinimal(TSpace{available}); }
    void CheckRandom(std::int64_t available) { CheckRandom(TSpace{available}); }
    void CheckMaximal(const TSpace& space);
    void CheckMinimal(const TSpace& space);
    void CheckRandom(const TSpace& space) { CheckRandom(space, {}); }
    // `wasThere[i]` marks entry i as one the target held last time: the draw
    // takes the other files first, and these only while space is left.
    void CheckRandom(const TSpace& space, const std::vector<char>& wasThere);
    // The same in any number of tiers: `tiers[i]` (0 and up; 0 for an entry
    // past its end) is entry i's, and each tier is drawn, at random, before
    // the next.
    void CheckInTiers(const TSpace& space, const std::vector<int>& tiers);
    // The random fill with a weight for each entry (by index, each above
    // zero): every next file is drawn from those left with a chance in
    // proportion to its weight, and checked while it fits, so it ends as
    // tight as CheckRandom. Logs `pattern` with the checked size.
    void CheckWeighted(const TSpace& space, const std::vector<double>& weights, const char* pattern);
    // Whole groups of entries (by index) in the order given: a group is
    // checked only when every file of it that lands fits in the room left,
    // else none of it. Returns how many groups were taken; `left` gets the
    // room left and `refused` how many groups did not fit.
    // Logs `pattern` with the checked size.
    void LogCheckedSize(const char* pattern) { LogChecked(pattern); }
    int CheckWholeGroups(const TSpace& space, const std::vector<std::vector<int>>& groups, std::int64_t& left,
                         int& refused);
    // What the checked files take on the target: each rounded up to whole
    // units; files the target cannot hold are left out, as they are never
    // written.
    std::int64_t CheckedSpace(const TSpace& space) const;

    // --- sizes on the target, for a profile that converts
    // Until these are set, every file counts as its own size. Once they are,
    // the fills, the sort on size, CheckedSize and CheckedSpace count each
    // entry by the size set for its EntryId (its own size while none is); a
    // negative size marks a file that lands nowhere, which the fills pass
    // over as they pass over a file not found. Clear forgets them.
    void UseSizesOnTarget(bool value);
    bool UsesSizesOnTarget() const { return SizesOn; }
    void SetSizeOnTarget(std::int32_t id, std::int64_t size);
    // What the entry takes on the target, before whole units: its own size,
    // or the size set for it; negative when it lands nowhere.
    std::int64_t SizeOnTarget(const TAudioFile& file) const {
        if (!SizesOn || file.EntryId < 0 || static_cast<size_t>(file.EntryId) >= SizesById.size())
            return file.FileSize;
        const std::int64_t size = SizesById[static_cast<size_t>(file.EntryId)];
        return size == kSizeNotSet ? file.FileSize : size;
    }
    // Found, and not marked as landing nowhere.
    bool Lands(const TAudioFile& file) const { return file.Found && SizeOnTarget(file) >= 0; }
    // The name each file lands under, where that is not the name part of its
    // path (a conversion's extension): the fills take one row per name.
    // Cleared when the sizes are no longer used.
    void SetLandedNames(std::function<std::string(const TAudioFile&)> names) { LandedNames = std::move(names); }
    // Each file's length in whole seconds where it is known (read with a
    // profile that converts), else -1: what Save Playlist writes. Unset,
    // every length is -1.
    void SetLengths(std::function<std::int64_t(const TAudioFile&)> lengths) { Lengths = std::move(lengths); }
    // The EntryId the next entry added gets.
    std::int32_t NextEntryId() const { return NextId; }
    // The folder load that added entry `id`: the first EntryId that load
    // gave, or -1 for an entry a playlist named or that was added on its own.
    // A folder's files come in the order the file system lists them, a
    // playlist's in its own: a play order in the sources' order needs to
    // tell them apart.
    std::int32_t FolderLoadOf(std::int32_t id) const;
    void Sort(TSortKey key);
    void SortOnFileName();
    void SortOnFilePath();
    void SortOnFileSize();

private:
    friend class TLoadRun;
    bool CheckIndex(int index) const;
    // The tail of AddFile: appends a found entry (checked, counted in the
    // total) or a not-found one (with its error line).
    void AppendEntry(std::string filePath, bool found, std::int64_t size, const platform::TFileId& id,
                     bool notAFile = false);
    // The end of a load that was stopped: its line, and no location.
    void LogStopped(int added);
    // One line per extension the load passed over that a profile that
    // converts could take; the counts start again.
    void LogPassedOver();
    // The information line of a check operation, filled with CheckedSize in kb.
    void LogChecked(const char* pattern);
    // First steps of the fill operations: when everything fits, CheckFound
    // and false; otherwise uncheck all, sort on size if asked and not sorted
    // yet, and true.
    // With `firstRows`, each landing row's first row of the same file
    // (the list unsorted: for a fill that keeps the order).
    bool PrepareFill(const TSpace& space, bool sortOnSize, std::vector<std::uint32_t>* firstRows = nullptr);

    std::vector<TAudioFile> Files;
    static constexpr std::int64_t kSizeNotSet = std::numeric_limits<std::int64_t>::min();
    std::int32_t NextId = 0;
    bool SizesOn = false;
    std::vector<std::int64_t> SizesById;  // by EntryId; entries not set hold the file's own size
    std::function<std::string(const TAudioFile&)> LandedNames;
    std::function<std::int64_t(const TAudioFile&)> Lengths;
    std::int64_t TotalSize = 0;
    bool SortedOnSize = false;
    std::vector<std::string> Locations;
    // Each folder load's EntryIds: [First, End), in the order they were
    // given, and the load they belong to (Key: its first EntryId). A row a
    // new filter let in later is a range of its own with its folder's Key.
    struct TFolderLoad {
        std::int32_t First;
        std::int32_t End;
        std::int32_t Key;
    };
    std::vector<TFolderLoad> FolderLoads;
    TLog& Log;
    const TSettings& Settings;
    const bool Unattended;
    TLoadWatch Watch;
    int LoadThreads = 0;
    int WalkAhead = 0;
    std::map<std::string, int> PassedOver;  // by extension, this load's
    // How each location was loaded, so ApplyFilter can load it again.
    enum class TSourceKind { Playlist, Folder, File };
    struct TSource {
        TSourceKind Kind;
        std::string Opened;  // the path the load opened, whatever the current folder is now
        TBaseFolder Base;
    };
    std::vector<TSource> Sources;  // one per location
    std::string LoadedWith;        // the extension list in force at the last load
    void AddLocation(std::string location, TSourceKind kind, std::string opened, const TBaseFolder& base);
    // ApplyFilter's steps: the sources loaded again into `fresh`, then its
    // rows merged with those there.
    void ReloadSources(TAudioFiles& fresh) const;
    void MergeReloaded(TAudioFiles& fresh);
    bool Stopped = false;

    // Count and size of the checked entries, worked out in one walk when
    // asked after a change, and kept in step by SetChecked, so a toggled
    // check box does not walk a million entries twice.
    void ChecksChanged() { CheckedTotalsValid = false; }
    void UpdateCheckedTotals() const;
    mutable bool CheckedTotalsValid = false;
    mutable int CheckedCountTotal = 0;
    mutable std::int64_t CheckedSizeTotal = 0;
};
