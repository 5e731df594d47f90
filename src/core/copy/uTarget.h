#pragma once
#include <cstdint>
#include <string>

#include "core/log/uReport.h"
#include "core/model/uSpace.h"

class TLog;

// The folder the checked files are copied into.
class TTarget {
public:
    // Every line goes to the report's log, which outlives the target.
    explicit TTarget(TReport report) : Log(report.GetLog()), Unattended(report.IsUnattended()) {}

    bool IsUnattended() const { return Unattended; }
    // Must name an existing directory; stored with one trailing separator.
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return Path; }
    bool IsSet() const { return !Path.empty(); }
    // Bytes free for the user on the target's volume less 1 MiB, never below
    // 0; 0 without a target or when the query fails. Asked afresh each call.
    std::int64_t AvailableSpace() const;
    // The available space with the target's allocation unit and the largest
    // file its file system holds, as the fills and the copy's check count.
    TSpace Space() const;
    void Clear();

private:
    std::string Path;
    TLog& Log;
    const bool Unattended;
};
