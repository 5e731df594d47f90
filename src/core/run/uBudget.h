#pragma once
// Where a target's room goes, worked out in one place for the fills and for
// the copy's check, so a fill that fits is a copy that fits: each file takes
// whole allocation units, the target's record (when the copy writes one)
// takes its units, and on FAT and exFAT every new name takes folder entries,
// the folder growing by whole units of the free space.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/audio/uProfile.h"
#include "core/copy/uCopyPlan.h"
#include "core/copy/uTargetFs.h"
#include "core/model/uAudioFiles.h"
#include "core/model/uSpace.h"

class TLog;
class TTarget;

struct TBudget {
    // Free for the copy (less the 1 MiB reserve, plus what a dry refresh
    // would free), the allocation unit, the largest file the target holds;
    // and the rows whose song is located there already (TSpace::Located),
    // which the copy writes nothing for: they take no room and no reserve.
    TSpace Space;
    TFolderEntries Entries = TFolderEntries::NotCounted;
    bool WritesRecord = false;
    // Entries of the present record that stay on it.
    std::int64_t KeptEntries = 0;
    // The fill's folders: each new one takes whole units of its own.
    TLayout Layout;

    // The room the record and the folder's new names take for `files` new
    // files whose names are at most `longestName` bytes and take
    // `entryBytes` of folder entries together; whole units.
    std::int64_t Reserve(std::int64_t files, std::int64_t longestName, std::int64_t entryBytes) const;
    // The reserve a fill of `files` leaves: for as many of them as could
    // fit at most, each with the longest name. Each file counts as its own
    // size.
    std::int64_t FillReserve(const std::vector<TAudioFile>& files) const;
    // What a fill may take: the space less that reserve.
    TSpace FillSpace(const std::vector<TAudioFile>& files) const;
    // The same, each file counted as the list counts it on the target
    // (TAudioFiles::SizeOnTarget).
    std::int64_t FillReserve(const TAudioFiles& files) const;
    TSpace FillSpace(const TAudioFiles& files) const;
    // What the checked files need: each in whole units, and their reserve.
    std::int64_t Needed(const TAudioFiles& files) const;
    // The most folders the layout makes for `files` new files.
    std::int64_t NewFolders(std::int64_t files) const;
    // Room the playlists beside the record take.
    std::int64_t PlaylistsReserve(std::int64_t files, std::int64_t longestName) const;
};

// Reads the target once. `keptEntries` < 0: the record entries that stay are
// counted from the target's present record; one that cannot be read is said
// in `log`.
TBudget ReadBudget(const TTarget& target, bool writesRecord, std::int64_t keptEntries, std::int64_t freed,
                   TLog* log = nullptr);

// The songs the unit may still be given, as TSpace::MaxFiles counts them:
// what `layout` lets it see, less what the open folder holds that no row
// is (`located` rows are songs there, `leaving` ones a refresh removes
// first). -1: no limit.
std::int64_t UnitFileRoom(const TLayout& layout, int folderFd, std::size_t located, std::size_t leaving);

// Whether the open folder holds anything but hidden files and the record: an
// empty stick, the common case, has no song to find.
bool HoldsAnySong(int folderFd);

// Marks the rows the copy would write nothing for as located in `budget`'s
// space: `files` as the copy would be given them (`ids`: their rows'
// EntryIds), placed and decided in the open folder `folderFd` as the copy
// places and decides them (PlanCopy), a song already there or a second row
// of one file. A folder that holds no song gives none. Returns how many
// rows are located.
std::size_t MarkLocated(TBudget& budget, const std::vector<TPlanFile>& files, const std::vector<std::int32_t>& ids,
                 int folderFd, const std::string& folder, const TTargetFs& fs, const TLayout& layout,
                 const std::unordered_set<std::string>& leaving, bool readRecord);

// Room a fill into `space` leaves for the record it will write: enough for
// as many files as could fit at most, each with the longest name, plus
// `kept` entries carried over, rounded up to the allocation unit.
std::int64_t RecordReserve(const std::vector<TAudioFile>& files, const TSpace& space, std::int64_t kept);

// The UTF-16 units a name may take on the target, at most: never more than
// its bytes, never more than the 255 a name holds there.
std::int64_t NameUnitsBound(std::int64_t nameBytes);
