#pragma once
// What a copy run would do, without doing it: the same rules as the copy
// engine, nothing written.
#include <cstdint>
#include <string>
#include <vector>

class TLog;

struct TDryRunResult {
    int Files = 0;           // files that would be copied
    std::int64_t Bytes = 0;  // and their size
    int AlreadyLocated = 0;
    int NotFound = 0;
};

// For each source, in order, logs "Would copy <source>.", or the line the run
// would log for a name already at the target or a source that is not there;
// then the total. `targetPath` is the target folder.
TDryRunResult DryRun(const std::vector<std::string>& sources, const std::string& targetPath, TLog* log);
