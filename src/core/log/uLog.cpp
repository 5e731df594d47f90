#include "core/log/uLog.h"

#include <algorithm>
#include <cerrno>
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

// Runs writing their logs into one folder at once take turns for log.txt.
constexpr int kNumberedLogs = 99;

// "log.txt" as "log.N.txt": the number before the name's extension.
std::string Numbered(const std::string& path, int n) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::string number = "." + std::to_string(n);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// The file at `path`, emptied and locked for this log; where another run
// holds that lock, the first numbered one that is free. A file system that
// has no locks gets the file unlocked, as it always did. Throws naming the
// path when no file can be made.
platform::TFd Claim(const std::string& path, std::string& claimed) {
    for (int n = 0; n <= kNumberedLogs; ++n) {
        const std::string candidate = n == 0 ? path : Numbered(path, n);
        platform::TFd file(platform::OpenForAppendKept(candidate));
        if (file.get() < 0) Fail(-file.get(), candidate);
        if (platform::LockNoWait(file.get()) == EWOULDBLOCK) continue;
        // Only now is it ours to empty.
        if (const int cut = platform::TruncateFd(file.get())) Fail(cut, candidate);
        claimed = candidate;
        return file;
    }
    Fail(EWOULDBLOCK, path);
}

// Every line, each ended by CR LF. Gathered into large chunks: a million
// lines must not mean a million writes.
void WriteLines(int fd, const TLogLines& lines, const std::string& path) {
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

std::string EscapeForLog(std::string_view message) {
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
    if (std::all_of(message.begin(), message.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return std::string(message);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(message.size() + 16);
    const auto escape = [&](std::string_view bytes) {
        for (const char b : bytes) {
            const auto c = static_cast<unsigned char>(b);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    };
    while (!message.empty()) {
        const auto c = static_cast<unsigned char>(message.front());
        if (plain(c)) {
            out += message.front();
            message.remove_prefix(1);
            continue;
        }
        const platform::TUtf8Char ch = platform::DecodeUtf8(message);
        if (ch.Bytes == 0) {
            escape(message.substr(0, 1));
            message.remove_prefix(1);
        } else {
            const bool control = ch.Code < 0x20 || (ch.Code >= 0x7F && ch.Code < 0xA0);
            if (control)
                escape(message.substr(0, ch.Bytes));
            else
                out.append(message.substr(0, ch.Bytes));
            message.remove_prefix(ch.Bytes);
        }
    }
    return out;
}

void TLog::Append(const char* separator, const std::string& message) {
    std::string line = platform::LongTimeText();
    line += separator;
    line += EscapeForLog(message);
    Lines.push_back(line);
    const std::string& added = Lines.back();
    int failed = 0;
    if (HasFile()) {
        if (BatchDepth > 0) {
            Held += added;
            Held += kLineEnd;
        } else {
            // One write per line: what reached the kernel survives a kill.
            const std::string bytes = added + kLineEnd;
            failed = platform::WriteAll(File.get(), bytes.data(), bytes.size());
        }
    }
    if (Sink) {
        Sink(added);
        Sunk = Lines.size();
    }
    if (BatchDepth == 0 && SinkFlush) SinkFlush();
    if (failed != 0) LiveFileFailed(failed);
}

void TLog::WriteHeld() {
    int failed = 0;
    if (HasFile() && !Held.empty()) failed = platform::WriteAll(File.get(), Held.data(), Held.size());
    Held.clear();
    if (SinkFlush) SinkFlush();
    if (failed != 0) LiveFileFailed(failed);
}

void TLog::LiveFileFailed(int err) {
    // The live file stops; the lines stay here and the save writes them all.
    File.reset();
    Held.clear();
    Add(platform::FormatText(txt::LiveLogStopped, {LivePath, std::error_code(err, std::generic_category()).message()}));
}

void TLog::SetSink(TSink sink) {
    Sink = std::move(sink);
    if (!Sink || Sunk == Lines.size()) return;
    while (Sunk < Lines.size()) Sink(Lines[Sunk++]);
    if (SinkFlush) SinkFlush();
}

void TLog::Add(const std::string& message) { Append(txt::InfoSeparator, message); }

void TLog::AddError(const std::string& message) {
    ++Errors;
    Append(txt::ErrorSeparator, message);
}

void TLog::StartFile(const std::string& path) {
    std::string claimed;
    platform::TFd file = Claim(path, claimed);
    WriteLines(file.get(), Lines, claimed);
    File = std::move(file);
    Held.clear();  // written with the rest
    LiveAsked = path;
    LivePath = claimed;
    if (claimed != path) Add(platform::FormatText(txt::LogFileInUse, {path, claimed}));
}

void TLog::StopFile() {
    File.reset();
    LiveAsked.clear();
    LivePath.clear();
    Held.clear();
}

void TLog::SaveToFile() const { SaveToFile(platform::DataDir() + txt::LogFileName); }

void TLog::SaveToFile(const std::string& path) const {
    if (HasFile() && path == LiveAsked) {
        // Our own live file, still locked: written anew in place.
        if (const int err = platform::TruncateFd(File.get())) Fail(err, LivePath);
        WriteLines(File.get(), Lines, LivePath);
        return;
    }
    std::string claimed;
    platform::TFd file = Claim(path, claimed);
    WriteLines(file.get(), Lines, claimed);
    if (const int err = platform::CloseFd(file)) Fail(err, claimed);
}
