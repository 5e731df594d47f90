#pragma once
#include <string>
#include <vector>

// The program's one log: append-only lines kept in memory, saved as log.txt.
class TLog {
public:
    void Add(const std::string& message);
    void AddError(const std::string& message);

    // The log's own list; callers only read it.
    const std::vector<std::string>& GetLines() const { return Lines; }

    // Writes log.txt in the data folder (beside the executable).
    void SaveToFile() const;
    // Writes all lines, each ended by CR LF, replacing the file. Throws
    // std::system_error naming the path and the system's reason.
    void SaveToFile(const std::string& path) const;

private:
    void Append(const char* separator, const std::string& message);
    std::vector<std::string> Lines;
};
