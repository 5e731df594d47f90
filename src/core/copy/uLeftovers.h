#pragma once
// The copy writes each file as a dot-file in the target folder,
// ".trackferry-<pid>-<n>.part", and names it only when it is complete. A run
// that was killed leaves its dot-files behind; the next run that holds the
// target's lock removes them.
#include <string>
#include <string_view>
#include <vector>

#include "core/copy/uWorkNames.h"

// Puts back what a killed re-pack left in its staging folders (RestoreStaged),
// then removes the leftovers directly in `folder`: regular files only, never
// through a link, never in a subfolder. A dot-file whose process still runs
// on this machine is left alone (a window may be copying there). Returns how
// many were removed; a folder that cannot be read gives 0.
int RemoveLeftovers(const std::string& folder);
// The same in the open folder `folderFd`.
int RemoveLeftovers(int folderFd);

// What RestoreTargetStaging did.
struct TStagingRestored {
    int Entries = 0;                   // entries put back
    std::vector<std::string> Folders;  // where (relative to the target; "" is the target)
    std::vector<int> Counts;           // how many went back in each of those
    int Removed = 0;                   // copies a killed run left waiting, removed
    // Folders whose order could not be made the record's again, and why.
    struct TProblem {
        std::string Folder;
        std::string Reason;
    };
    std::vector<TProblem> Problems;
};

// Puts back what killed re-packs left anywhere in the target held open as
// `targetFd`, for a caller holding the target's lock: the target's own
// staging first (the record may wait in it), then that of every folder the
// record names, whether a copy goes there or not. Where `entryOrder` (FAT,
// exFAT) each folder something came back to is re-packed in the record's
// order, deepest first, so it plays as the record says.
TStagingRestored RestoreTargetStaging(int targetFd, bool entryOrder);
