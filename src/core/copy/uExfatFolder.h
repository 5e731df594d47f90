#pragma once
// Where a folder's entries lie on an exFAT volume, read from the device.
//
// A live exfat-fuse mount lists a folder from its own memory, newest first,
// so only the volume itself tells the order a player sees. The re-order
// reads it to move only what is out of place.
#include <cstdint>
#include <string>
#include <vector>

struct TFolderSlots {
    struct TEntry {
        std::string Name;          // UTF-8
        std::uint32_t Slot = 0;    // its first 32-byte entry in the folder
        std::uint32_t Count = 0;   // how many entries it takes
        std::uint32_t GapBefore = 0;  // the longest free run since the entry before it
        std::uint64_t Size = 0;       // a file's bytes
        // When it was last written, in whole seconds since 1970 (UTC), as
        // the entry says; unknown where the entry gives no offset from UTC.
        std::int64_t MTimeSec = 0;
        bool MTimeKnown = false;
    };
    std::vector<TEntry> Entries;  // in the order they lie
    struct TFree {
        std::uint32_t Slot = 0;
        std::uint32_t Count = 0;
    };
    std::vector<TFree> Free;  // the free runs before the last entry, in order
};

// Reads the folder `inside` ("Music/A", "" for the top) of the exFAT volume
// on the open device or image `deviceFd`. False, with `problem` said, when
// the volume is no exFAT or does not hold that folder as asked; bytes from
// a stick never read out of bounds nor loop.
bool ReadExfatFolder(int deviceFd, const std::string& inside, TFolderSlots& out, std::string& problem);

// The same for the open folder `folderFd`, through the device its mount
// comes from; false where that cannot be read (no such device, no right).
bool ReadExfatFolderOf(int folderFd, TFolderSlots& out, std::string& problem);

// How many 32-byte entries a name takes in an exFAT folder.
std::uint32_t ExfatEntryCount(const std::string& utf8Name);
