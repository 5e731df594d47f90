#pragma once
#include <stdexcept>
#include <string>

class TLog;

// The one error type of the core's log-then-raise convention. It carries
// exactly the message that was written to the log. File-system failures stay
// std::filesystem::filesystem_error / std::system_error so callers can tell
// them apart.
class TError : public std::runtime_error {
public:
    explicit TError(const std::string& message) : std::runtime_error(message) {}
};

// The convention itself, decided here alone: writes `message` as an error
// line, then throws TError carrying it unless `unattended` (nobody there to
// be told). Returns, so the caller can stop, only when unattended.
void LogThenRaise(TLog& log, bool unattended, const std::string& message);
