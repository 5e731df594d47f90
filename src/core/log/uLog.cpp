#include "core/log/uLog.h"

#include <system_error>

#include "core/platform/FileSystem.h"
#include "core/log/uLogTexts.h"

namespace {
constexpr const char* kLineEnd = "\r\n";

[[noreturn]] void Fail(int err, const std::string& path) {
    throw std::system_error(err, std::generic_category(), "Cannot write " + path);
}

void Write(int fd, const std::string& bytes, const std::string& path) {
    if (const int err = platform::WriteAll(fd, bytes.data(), bytes.size())) Fail(err, path);
}

// Replaces the file at `path`; the descriptor, or it throws naming the path.
platform::TFd OpenReplacing(const std::string& path, bool append) {
    platform::TFd file(platform::OpenForWriting(path, append));
    if (file.get() < 0) Fail(-file.get(), path);
    return file;
}

// Every line, each ended by CR LF. Gathered into large chunks: a million
// lines must not mean a million writes.
void WriteLines(int fd, const std::vector<std::string>& lines, const std::string& path) {
    std::string chunk;
    chunk.reserve(1 << 20);
    for (const std::string& line : lines) {
        chunk += line;
        chunk += kLineEnd;
        if (chunk.size() >= (1 << 20)) {
            Write(fd, chunk, path);
            chunk.clear();
        }
    }
    Write(fd, chunk, path);
}
}  // namespace

void TLog::Append(const char* separator, const std::string& message) {
    std::string line = platform::LongTimeText();
    line += separator;
    line += message;
    Lines.push_back(std::move(line));
    const std::string& added = Lines.back();
    if (HasFile()) {
        if (BatchDepth > 0) {
            Held += added;
            Held += kLineEnd;
        } else {
            // One write per line: what reached the kernel survives a kill.
            const std::string bytes = added + kLineEnd;
            if (platform::WriteAll(File.get(), bytes.data(), bytes.size()) != 0) File.reset();
        }
    }
    if (Sink) Sink(added);
}

void TLog::WriteHeld() {
    if (HasFile() && !Held.empty() && platform::WriteAll(File.get(), Held.data(), Held.size()) != 0) File.reset();
    Held.clear();
}

void TLog::Add(const std::string& message) { Append(txt::InfoSeparator, message); }

void TLog::AddError(const std::string& message) {
    ++Errors;
    Append(txt::ErrorSeparator, message);
}

void TLog::StartFile(const std::string& path) {
    platform::TFd file = OpenReplacing(path, true);
    WriteLines(file.get(), Lines, path);
    File = std::move(file);
    Held.clear();  // written with the rest
}

void TLog::StopFile() {
    File.reset();
    Held.clear();
}

void TLog::SaveToFile() const { SaveToFile(platform::DataDir() + txt::LogFileName); }

void TLog::SaveToFile(const std::string& path) const {
    platform::TFd file = OpenReplacing(path, false);
    WriteLines(file.get(), Lines, path);
    if (const int err = platform::CloseFd(file)) Fail(err, path);
}
