#pragma once
#include <stdexcept>
#include <string>

// The one error type of the core's log-then-raise convention. It carries
// exactly the message that was written to the log. File-system failures stay
// std::filesystem::filesystem_error / std::system_error so callers can tell
// them apart.
class TError : public std::runtime_error {
public:
    explicit TError(const std::string& message) : std::runtime_error(message) {}
};
