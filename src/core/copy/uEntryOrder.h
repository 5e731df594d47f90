#pragma once
// Keeping a folder's directory order on FAT and exFAT, where players play a
// folder's files in the order their entries lie on the volume.
//
// A new entry there takes the first free slots big enough for its name.
// Copies renamed into place, a record written anew and songs removed leave
// such slots all over a folder, so a fill lands in an order of its own.
// Re-packing moves every entry of the folder out into a hidden staging
// folder and back: with nothing left behind there is no gap to fill, so
// each entry comes back after the one before, the chosen ones last and in
// their order.
//
// The staging folder itself takes slots while it is there, wherever a gap
// let it in. So once everything is out it moves into a second one, made
// then, and one placeholder file fills what it left in front of that. All
// three names take the fewest slots a name can, so no gap a song's name
// could fill is left before them.
//
// Where the volume itself tells where each entry lies (exFAT, read from
// the device), only the entries from the first one out of place on go out
// and back, and none when the folder is in order. What that leaves is read
// again; a folder still out of order then gets the whole re-pack.
//
// A killed re-pack leaves entries in its staging folder; RestoreStaged puts
// them back.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/copy/uExfatFolder.h"
#include "core/copy/uWorkNames.h"

struct TRepackResult {
    bool Done = false;     // the folder is in the order asked for
    std::string Problem;   // what kept it from that, when it is not
    // Entries that could not come back (a name taken meanwhile), and why;
    // they wait in Staging.
    struct TStranded {
        std::string Name;
        std::string Reason;
    };
    std::vector<TStranded> Stranded;
    std::string Staging;
    int Moved = 0;  // entries that went out and came back
};

// Reads where the folder's entries lie now; false when it cannot be told.
using TSlotReader = std::function<bool(TFolderSlots&)>;

// Re-packs the open folder: entries not named in `ordered` first, in the
// order the folder lists them, then those of `ordered`, in its order. Never
// replaces a name. `step` is called after each move. With `readSlots`, moves
// only what is out of place.
TRepackResult RepackFolder(int folderFd, const std::vector<std::string>& ordered,
                           const std::function<void()>& step = {}, const TSlotReader& readSlots = {});

// Fills each free run of the folder in `slots` a name could take with
// placeholders of its size, so the next names land behind the last entry;
// their names are added to `plugs`. Stops at the first that cannot be made.
void PlugFreeRuns(int folderFd, const TFolderSlots& slots, std::vector<std::string>& plugs);

// Puts back, without replacing a name, what re-packs that were killed left
// in the folder's staging folders, and removes those and their placeholders.
// Returns how many entries went back. A staging folder whose process runs is
// taken as another run at work, unless `targetLocked`: the caller holds the
// target's lock, so no other run is there and its number means nothing (a
// reboot, a stick from another computer).
// The copies a killed run left waiting are removed instead; `removed`, when
// given, has their number added.
int RestoreStaged(int folderFd, bool targetLocked = false, int* removed = nullptr);
