#pragma once
// What the file system behind a target allows: which names, how large a
// file, and how its data is made durable.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// How the target's folder keeps its names, for the room new names take: a
// folder on FAT or exFAT is a file of 32-byte entries that grows by whole
// clusters of the free space.
enum class TFolderEntries {
    NotCounted,  // names are kept apart from the room files take (ext4, tmpfs…)
    Exfat,       // a file entry, a stream entry, a name entry per 15 UTF-16 units
    Fat,         // a short entry, a long-name entry per 13 UTF-16 units
};

struct TTargetFs {
    std::string Type;  // as the system names it: "ext4", "vfat", "fuseblk", "fuse.sshfs"…
    // FAT, exFAT and NTFS: names holding " * / : < > ? \ | or a control
    // character are refused, trailing dots and spaces are lost, a name holds
    // at most 255 UTF-16 units, and letter case does not tell names apart.
    bool WindowsNames = false;
    // FAT32 cannot hold a file of 4 GiB or more.
    std::int64_t MaxFileSize = std::numeric_limits<std::int64_t>::max();
    // Served by a daemon: a sync of the file system does not reach it.
    bool Fuse = false;
    // A daemon on a block device (exFAT, NTFS): a sync of the file system
    // flushes the device, and an fsync of any one file has the daemon write
    // out what it keeps in memory.
    bool FuseBlock = false;
    TFolderEntries Entries = TFolderEntries::NotCounted;
    // FAT and exFAT (fuseblk serves them): players play a folder in the
    // order its entries lie on the volume, and a new entry takes the first
    // free slots big enough for its name, wherever they are.
    bool EntryOrder = false;
    // The unit's own limit on a name's characters, with its extension
    // (0: none). A unit that cuts names tells them apart without regard to
    // letter case, whatever the file system does.
    int MaxNameLength = 0;
    bool FoldsCase() const { return WindowsNames || MaxNameLength > 0; }
};

TTargetFs ClassifyFileSystem(std::string_view type);

// How many folder levels below the target a walk of it goes down; what lies
// deeper is passed over with a line. No player reaches that far, and a tree
// made to be deeper (by hand or by a fault) cannot exhaust the walk.
inline constexpr int kMaxTargetDepth = 128;

// Bytes of folder entries a name of `nameUnits` UTF-16 units takes.
std::int64_t FolderEntryBytes(std::int64_t nameUnits, TFolderEntries entries);

// Whether a source's file name part can name a copy at all: not empty, not
// "." or "..", so no copy can land outside the target folder.
bool IsCopyableName(std::string_view name);

// The name a file gets on the target: unchanged unless `windowsNames`; then
// every refused character (and every byte that is not UTF-8) becomes '_',
// trailing dots and spaces are dropped, and a name longer than 255 UTF-16
// units is shortened in its stem, keeping the extension.
std::string AdaptFileName(std::string_view name, bool windowsNames);

// `name` within `maxChars` characters (0: as it is) with `suffix` before its
// extension: the stem is cut at its end, the extension and the suffix kept,
// and blanks and dots left at the cut dropped.
std::string ShortenedName(std::string_view name, int maxChars, std::string_view suffix = {});

// The name a file gets on the target `fs`: adapted, then shortened to its
// unit's name length; with `number` > 1 the number " (n)" is fitted in.
std::string FitName(std::string_view name, const TTargetFs& fs, int number = 1);

// The characters (code points) of a UTF-8 name; a byte that is not UTF-8
// counts as one.
std::size_t NameChars(std::string_view name);

// A key under which two names are the same file on the target.
std::string NameKey(std::string_view name, bool windowsNames);
