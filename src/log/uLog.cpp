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

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno, path);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}
}  // namespace

void TLog::SaveToFile(const std::string& path) const {
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) Fail(errno, path);
    // Gather into large chunks: a million lines must not mean a million writes.
    std::string chunk;
    chunk.reserve(1 << 20);
    for (const std::string& line : Lines) {
        chunk += line;
        chunk += "\r\n";
        if (chunk.size() >= (1 << 20)) {
            WriteAll(file.get(), chunk.data(), chunk.size(), path);
            chunk.clear();
        }
    }
    WriteAll(file.get(), chunk.data(), chunk.size(), path);
    if (::close(file.release()) != 0) Fail(errno, path);
}
