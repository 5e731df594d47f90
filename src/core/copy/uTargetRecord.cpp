#include "uTargetRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <system_error>
#include <unordered_set>
#include <utility>

#include "uLogTexts.h"
#include "uLog.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kFormatTag = "#EXTTRACKFERRY:record=1,files=";
constexpr std::string_view kSizeTag = "#EXTTRACKFERRY:size=";
constexpr std::string_view kMTimeTag = ",mtime=";
constexpr std::string_view kTitleTag = "#EXTINF:-1,";
constexpr std::string_view kInfoTag = "#EXTINF:";
constexpr std::string_view kHere = "./";
constexpr int kNsecDigits = 9;
// Far above any stick's worth of entries; a bigger file is not ours.
constexpr std::int64_t kMaxRecordBytes = std::int64_t{64} << 20;

std::string NineDigits(std::int64_t nsec) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nsec));
    return buf;
}

// The name without its extension, as players would show it.
std::string_view TitleOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// A whole field as a number; nothing before or after it.
template <typename Int>
bool ParseNumber(std::string_view text, Int& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseMeta(std::string_view line, TRecordEntry& entry) {
    if (!line.starts_with(kSizeTag)) return false;
    line.remove_prefix(kSizeTag.size());
    const auto comma = line.find(kMTimeTag);
    if (comma == std::string_view::npos) return false;
    const std::string_view size = line.substr(0, comma);
    const std::string_view mtime = line.substr(comma + kMTimeTag.size());
    const auto dot = mtime.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view nsec = mtime.substr(dot + 1);
    if (nsec.size() != kNsecDigits || nsec.front() == '-') return false;
    return ParseNumber(size, entry.Size) && entry.Size >= 0 && ParseNumber(mtime.substr(0, dot), entry.MTimeSec) &&
           ParseNumber(nsec, entry.MTimeNsec);
}

TRecord Damaged(std::string problem) {
    TRecord record;
    record.State = TRecordState::Damaged;
    record.Problem = std::move(problem);
    return record;
}

std::string LineProblem(const char* what, size_t lineIndex) {
    return std::string(what) + " in line " + std::to_string(lineIndex + 1);
}

[[noreturn]] void ThrowWrite(int err, const std::string& path) {
    throw std::system_error(err, std::generic_category(), "Cannot write " + path);
}

// The new record while it is written: a dot-file in the target folder, named
// as the copy names its own, so whatever cleans up after a killed copy finds
// it too. Removed unless placed.
class TempAt {
public:
    explicit TempAt(int folderFd, const std::string& recordPath) : folder_(folderFd) {
        static std::atomic<std::uint64_t> counter{0};
        const std::string stem = ".trackferry-" + std::to_string(::getpid()) + "-";
        for (int attempt = 0;; ++attempt) {
            name_ = stem + std::to_string(counter++) + ".part";
            fd_.reset(::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.get() >= 0) return;
            const int err = errno;
            if (err != EEXIST || attempt >= 100) {
                name_.clear();
                ThrowWrite(err, recordPath);
            }
        }
    }
    ~TempAt() {
        fd_.reset();
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TempAt(const TempAt&) = delete;
    TempAt& operator=(const TempAt&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // Closes the file, reporting close's error (a delayed write error).
    int Close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
    void Placed() { name_.clear(); }

private:
    int folder_;
    platform::TFd fd_;
    std::string name_;
};

// Gives the finished record its name: a no-replace rename when there is no
// record yet, a rename over it (one step) when there is. A name taken by
// something that is not a plain file is left alone.
void Place(int folderFd, const std::string& temp, const std::string& recordPath) {
    struct stat st {};
    bool exists = ::fstatat(folderFd, kRecordFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) ThrowWrite(errno, recordPath);
    if (!exists) {
        if (::renameat2(folderFd, temp.c_str(), folderFd, kRecordFileName, RENAME_NOREPLACE) == 0) return;
        const int err = errno;
        if (err == EEXIST) {
            exists = ::fstatat(folderFd, kRecordFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!exists) ThrowWrite(errno, recordPath);
        } else if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
            // (exFAT through FUSE answers EINVAL: no such rename there.)
            ThrowWrite(err, recordPath);
        }
    }
    if (exists && !S_ISREG(st.st_mode)) ThrowWrite(S_ISDIR(st.st_mode) ? EISDIR : EEXIST, recordPath);
    if (::renameat(folderFd, temp.c_str(), folderFd, kRecordFileName) != 0) ThrowWrite(errno, recordPath);
}

}  // namespace

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find(platform::kSeparator) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

TEntryState CheckEntry(int folderFd, const TRecordEntry& entry) {
    if (!IsPlainName(entry.Name) || entry.Name == kRecordFileName) return TEntryState::NotInFolder;
    struct stat st {};
    if (::fstatat(folderFd, entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? TEntryState::Gone : TEntryState::NotInFolder;
    if (!S_ISREG(st.st_mode)) return TEntryState::NotAFile;
    if (st.st_size != entry.Size || st.st_mtim.tv_sec != entry.MTimeSec || st.st_mtim.tv_nsec != entry.MTimeNsec)
        return TEntryState::Changed;
    return TEntryState::AsRecorded;
}

namespace {
// Widest numbers: 19 digits of size, a sign and 19 digits of seconds.
constexpr std::int64_t kPerEntry =
    static_cast<std::int64_t>(kSizeTag.size() + 19 + kMTimeTag.size() + 20 + 1 + kNsecDigits + kTitleTag.size() +
                              kHere.size() + 3 * kCrLf.size());
constexpr std::int64_t kFrame = static_cast<std::int64_t>(kHeader.size() + kFormatTag.size() + 20 + 2 * kCrLf.size());
}  // namespace

std::int64_t RecordSizeBound(const std::vector<std::string>& names) {
    std::int64_t bytes = kFrame;
    for (const auto& name : names) bytes += kPerEntry + 2 * static_cast<std::int64_t>(name.size());
    return bytes;
}

std::int64_t RecordSizeBound(std::int64_t count, std::int64_t longestName) {
    return kFrame + count * (kPerEntry + 2 * longestName);
}

std::string FormatRecord(const std::vector<TRecordEntry>& entries) {
    std::string text;
    text.reserve(64 + entries.size() * 160);
    text.append(kHeader).append(kCrLf);
    text.append(kFormatTag).append(std::to_string(entries.size())).append(kCrLf);
    for (const TRecordEntry& e : entries) {
        text.append(kSizeTag).append(std::to_string(e.Size));
        text.append(kMTimeTag).append(std::to_string(e.MTimeSec)).append(".").append(NineDigits(e.MTimeNsec));
        text.append(kCrLf);
        text.append(kTitleTag).append(TitleOf(e.Name)).append(kCrLf);
        // "#..." would read as a comment; "./" marks the one the reader takes off.
        if (e.Name.starts_with('#') || e.Name.starts_with(kHere)) text.append(kHere);
        text.append(e.Name).append(kCrLf);
    }
    return text;
}

TRecord ParseRecord(std::string_view text) {
    // Every line, the last one too, ends in CR LF; a lone CR or LF, or a NUL,
    // is not the program's writing.
    if (!text.ends_with(kCrLf)) return Damaged("it does not end with a whole line");
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(kCrLf, start);
        const std::string_view line = text.substr(start, end - start);
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return Damaged(LineProblem("a stray line break or NUL", lines.size()));
        lines.push_back(line);
        start = end + kCrLf.size();
    }

    if (lines[0] != kHeader) return Damaged("no #EXTM3U header");
    if (lines.size() < 2 || !lines[1].starts_with(kFormatTag)) return Damaged("no record line");
    std::size_t count = 0;
    if (!ParseNumber(lines[1].substr(kFormatTag.size()), count)) return Damaged("a malformed file count");
    if ((lines.size() - 2) % 3 != 0 || (lines.size() - 2) / 3 != count)
        return Damaged("it holds " + std::to_string(lines.size() - 2) + " entry lines for " + std::to_string(count) +
                       " file(s)");

    TRecord record;
    record.State = TRecordState::Found;
    record.Entries.reserve(count);
    for (size_t i = 2; i < lines.size(); i += 3) {
        TRecordEntry entry;
        if (!ParseMeta(lines[i], entry)) return Damaged(LineProblem("a malformed size and time", i));
        if (!lines[i + 1].starts_with(kInfoTag)) return Damaged(LineProblem("no #EXTINF", i + 1));
        std::string_view name = lines[i + 2];
        if (name.starts_with(kHere)) name.remove_prefix(kHere.size());
        if (name.empty() || lines[i + 2].starts_with('#')) return Damaged(LineProblem("no file name", i + 2));
        entry.Name = std::string(name);
        record.Entries.push_back(std::move(entry));
    }
    return record;
}

TTargetRecord::TTargetRecord(const std::string& folder, TLog* log)
    : Owned(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      Fd(Owned.get()),
      FolderPath(platform::WithTrailingSeparator(folder)),
      Log(log) {
    if (Fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + folder);
}

TTargetRecord::TTargetRecord(int folderFd, const std::string& folder, TLog* log)
    : Fd(folderFd), FolderPath(platform::WithTrailingSeparator(folder)), Log(log) {}

TRecord TTargetRecord::Read() const {
    TRecord record;
    const auto unreadable = [&](std::string problem) {
        record.State = TRecordState::Unreadable;
        record.Problem = std::move(problem);
    };
    // Not through a link, and never hanging on a FIFO in its place.
    const platform::TFd file(::openat(Fd, kRecordFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0) {
        if (errno == ENOENT) return record;  // Missing: nothing to say
        unreadable(errno == ELOOP ? "it is a symbolic link" : std::generic_category().message(errno));
    } else if (::fstat(file.get(), &st) != 0) {
        unreadable(std::generic_category().message(errno));
    } else if (!S_ISREG(st.st_mode)) {
        unreadable("it is no plain file");
    } else if (st.st_size > kMaxRecordBytes) {
        record = Damaged("it is too large");
    } else {
        std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
        size_t got = 0;
        int err = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        if (err != 0)
            unreadable(std::generic_category().message(err));
        else if (got > static_cast<size_t>(st.st_size))
            record = Damaged("it grew while it was read");
        else
            record = ParseRecord(text);
    }
    if (Log != nullptr) {
        if (record.State == TRecordState::Unreadable)
            Log->AddError(platform::FormatText(txt::RecordUnreadable, {RecordPath(), record.Problem}));
        else if (record.State == TRecordState::Damaged)
            Log->AddError(platform::FormatText(txt::RecordDamaged, {RecordPath(), record.Problem}));
    }
    return record;
}

std::vector<TRecordEntry> TTargetRecord::Write(const std::vector<std::string>& names, const TRecord& previous) const {
    std::vector<TRecordEntry> entries;
    entries.reserve(previous.Entries.size() + names.size());
    std::unordered_set<std::string_view> seen;
    for (const TRecordEntry& entry : previous.Entries)
        if (seen.count(entry.Name) == 0 && CheckEntry(Fd, entry) == TEntryState::AsRecorded) {
            entries.push_back(entry);
            seen.insert(entry.Name);
        }
    for (const std::string& name : names) {
        if (name.find_first_of("\r\n") != std::string::npos) {
            if (Log != nullptr) Log->Add(platform::FormatText(txt::RecordLeftOutLineBreak, {FolderPath + name}));
            continue;
        }
        struct stat st {};
        if (!IsPlainName(name) || name == kRecordFileName ||
            ::fstatat(Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            if (Log != nullptr) Log->Add(platform::FormatText(txt::RecordLeftOutNotThere, {FolderPath + name}));
            continue;
        }
        if (!seen.insert(name).second) continue;
        entries.push_back({name, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                           static_cast<std::int64_t>(st.st_mtim.tv_nsec)});
    }

    const std::string text = FormatRecord(entries);
    const std::string recordPath = RecordPath();
    TempAt temp(Fd, recordPath);
    if (const int err = platform::WriteAll(temp.fd(), text.data(), text.size())) ThrowWrite(err, recordPath);
    // On the device before it takes the record's name.
    if (::fsync(temp.fd()) != 0) ThrowWrite(errno, recordPath);
    if (const int err = temp.Close()) ThrowWrite(err, recordPath);
    Place(Fd, temp.name(), recordPath);
    temp.Placed();
    ::fsync(Fd);  // best effort: the new name itself on the device

    if (Log != nullptr)
        Log->Add(platform::FormatText(txt::RecordWritten, {recordPath, std::to_string(entries.size())}));
    return entries;
}
