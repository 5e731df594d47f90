/*
 * Stamps each message with the time and keeps it in memory; a save then rewrites the whole file
 * from the first line, and any system error on the way becomes an exception.
 */
#include "uLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform.h"
#include "uConstants.h"

void TLog::Append(const char* separator, const std::string& message) {
    std::string line = platform::LongTimeText();
    line += separator;
    line += message;
    Lines.push_back(std::move(line));
}

void TLog::Add(const std::string& message) { Append(txt::InfoSeparator, message); }

void TLog::AddError(const std::string& message) { Append(txt::ErrorSeparator, message); }

void TLog::SaveToFile() const { SaveToFile(platform::DataDir() + txt::LogFileName); }

namespace {
[[noreturn]] void Fail(int err, const std::string& path) {
    throw std::system_error(err, std::generic_category(), "Cannot write " + path);
}

void Write(int fd, const std::string& bytes, const std::string& path) {
    if (const int err = platform::WriteAll(fd, bytes.data(), bytes.size())) Fail(err, path);
}
}  // namespace

void TLog::SaveToFile(const std::string& path) const {
    platform::TFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) Fail(errno, path);
    // Gather into large chunks: a million lines must not mean a million writes.
    std::string chunk;
    chunk.reserve(1 << 20);
    for (const std::string& line : Lines) {
        chunk += line;
        chunk += "\r\n";
        // Tested after a whole line is added, so a chunk can exceed 1048576 bytes but never splits
        // a line.
        if (chunk.size() >= (1 << 20)) {
            Write(file.get(), chunk, path);
            chunk.clear();
        }
    }
    // The remainder below the threshold; empty when the log has no lines.
    Write(file.get(), chunk, path);
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(file.release()) != 0) Fail(errno, path);
}
