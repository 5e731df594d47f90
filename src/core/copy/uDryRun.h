#pragma once
// What a copy run would do, without doing it: the same rules as the copy
// engine, nothing written.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/uTargetLayout.h"
#include "core/copy/uCopyPlan.h"

class TLog;

struct TDryRunResult {
    int Files = 0;           // files that would be copied
    std::int64_t Bytes = 0;  // and their size
    int AlreadyLocated = 0;
    int SameFile = 0;  // rows of a file an earlier row is
    int NotFound = 0;
    int Failed = 0;  // too large for the target's file system
    // Each file's decision, in copy order.
    std::vector<TPlannedCopy> Plan;
};

// For each source, in order, logs "Would copy <source>.", or the line the run
// would log for a name already at the target, a source that is not there or
// a file the target cannot hold; then the total. `targetPath` is the target
// folder; names are adapted to its file system as the copy would adapt them,
// or to `fileSystemType` when one is given. Names in `leaving` (as NameKey
// gives them) count as free: a refresh removes those files first. `layout`
// orders the sources and places them in subfolders as the copy would (a
// shuffle is a shuffle of its own); `readRecord`: the copy writes a record,
// so it finds the songs that stay from it even without folders; `tagsOf`
// reads the tags the layout needs (unset: none).
TDryRunResult DryRun(const std::vector<std::string>& sources, const std::string& targetPath, TLog& log,
                     const std::string& fileSystemType = {}, const std::unordered_set<std::string>& leaving = {},
                     const TLayout& layout = {}, bool readRecord = false, const TSongTagsReader& tagsOf = {});

// The same for paths held elsewhere (the list's rows), which stay where they
// are until it returns.
TDryRunResult DryRun(const TSourceRefs& sources, const std::string& targetPath, TLog& log,
                     const std::unordered_set<std::string>& leaving, const TLayout& layout, bool readRecord,
                     const TSongTagsReader& tagsOf);

// The same for files that may land as other bytes (TPlanFile): one with a
// name or size of its own is said as "Would convert … to `note`, about … kb".
TDryRunResult DryRun(const std::vector<TPlanFile>& files, const std::string& targetPath, TLog& log,
                     const std::unordered_set<std::string>& leaving, const TLayout& layout, bool readRecord,
                     const std::string& note, const TSongTagsReader& tagsOf);
