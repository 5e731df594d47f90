#include "core/copy/uTargetRecord.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "core/copy/uLeftovers.h"
#include "core/log/uLogTexts.h"
#include "core/log/uLog.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kFormatTag = "#EXTTRACKFERRY:record=1,files=";
constexpr std::string_view kProfileTag = ",profile=";
// How every record begins, whatever its format line holds.
constexpr std::string_view kRecordStart = "#EXTM3U\r\n#EXTTRACKFERRY:record=";
// Names below folders with '\' between the folders (written on FAT and
// exFAT only, where no name holds one).
constexpr std::string_view kBackslashTag = ",paths=backslash";
// Room the bound keeps for a profile's name.
constexpr std::int64_t kProfileRoom =
    static_cast<std::int64_t>(kBackslashTag.size() + kProfileTag.size()) + 255;
constexpr std::string_view kSizeTag = "#EXTTRACKFERRY:size=";
constexpr std::string_view kMTimeTag = ",mtime=";
constexpr std::string_view kTitleTag = "#EXTINF:-1,";
constexpr std::string_view kInfoTag = "#EXTINF:";
constexpr std::string_view kHere = "./";
constexpr int kNsecDigits = 9;
// Far above any stick's worth of entries; a bigger file is not ours.
constexpr std::int64_t kMaxRecordBytes = std::int64_t{64} << 20;

// Leading zeros keep the fraction's value: 5000000 ns gives "005000000". The reader refuses any
// other length, so `nsec` must lie within 0 to 999999999.
std::string NineDigits(std::int64_t nsec) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nsec));
    return buf;
}

// The name without its extension, as players would show it.
std::string_view TitleOf(std::string_view name) {
    // Folders go first, so a dot in a folder's name is not taken for the extension: "Vol.
    // 1/Song.mp3" gives "Song". A name whose only dot leads it stays whole.
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// A whole field as a number; nothing before or after it.
template <typename Int>
bool ParseNumber(std::string_view text, Int& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for `Int` sets `ec`; text left over, as in "12x", leaves `end` short of
    // the end.
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads one size and time line: "size=4096,mtime=1700000000.005000000" after the tag gives 4096
// bytes, 1700000000 s and 5000000 ns. On false `entry` may be partly filled, so the caller must
// drop it.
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
    // The sign is looked at here because "-12345678" has nine characters too and would parse as a
    // number. The seconds may be negative, for times before 1970.
    if (nsec.size() != kNsecDigits || nsec.front() == '-') return false;
    return ParseNumber(size, entry.Size) && entry.Size >= 0 && ParseNumber(mtime.substr(0, dot), entry.MTimeSec) &&
           ParseNumber(nsec, entry.MTimeNsec);
}

// The record returned has no entries, so a damaged file gives a caller nothing to remove or keep.
TRecord Damaged(std::string problem) {
    TRecord record;
    record.State = TRecordState::Damaged;
    record.Problem = std::move(problem);
    return record;
}

// `lineIndex` counts from 0, the message from 1.
std::string LineProblem(const char* what, size_t lineIndex) {
    return std::string(what) + " in line " + std::to_string(lineIndex + 1);
}

[[noreturn]] void ThrowWrite(int err, const std::string& path) {
    throw std::system_error(err, std::generic_category(), "Cannot write " + path);
}

// Gives the finished record its name: without replacing when there is no
// record yet, a rename over it (one step) when there is. A name taken by
// something that is not a plain file is left alone. 0 or errno.
int Place(platform::TTempFile& temp, int folderFd, const std::string& name) {
    platform::TFileStat st;
    int err = platform::StatAt(folderFd, name, st);
    if (err == ENOENT) {
        platform::TNoReplaceSupport support;
        err = temp.CommitNoReplace(name, support);
        if (err != EEXIST) return err;
        err = platform::StatAt(folderFd, name, st);
    }
    if (err != 0) return err;
    if (!st.Regular) return st.Directory ? EISDIR : EEXIST;
    return temp.CommitReplacing(name);
}

}  // namespace

bool IsRecordFileName(std::string_view name) {
    return name == kRecordFileName || name == kRecordFileNameM3u8 || name == kHiddenRecordName;
}

int WriteFileSafely(int folderFd, const std::string& name, const std::string& text, std::string& leftName,
                    int& leftErr) {
    // A dot-file named as the copy names its own, so whatever cleans up
    // after a killed copy finds it too; removed unless placed.
    platform::TTempFile temp;
    int err = temp.CreateAt(folderFd, kPartPrefix, kPartSuffix);
    if (err == 0)
        err = platform::ReplaceFile(temp, text, [folderFd, &name](platform::TTempFile& file) {
            return Place(file, folderFd, name);
        });
    leftErr = temp.TempNameLeft();
    if (leftErr != 0) leftName = temp.LeftName();
    return err;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find(platform::kSeparator) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool IsRecordPath(std::string_view name) {
    // Each part between slashes must be a plain name of its own. "a/b.mp3" passes; "/a", "a//b"
    // and "a/" fail on an empty part, "a/../b" on the "..".
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        if (!IsPlainName(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

namespace {
// Every folder on the way to `name` is a folder, not a link that leads elsewhere.
int ParentsAreFolders(int folderFd, const std::string& name) {
    platform::TFileStat st;
    // For "a/b/c.mp3" this looks at "a", then "a/b"; the last part is left to the caller. A name
    // without a slash has nothing to check and gives 0.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (const int err = platform::StatAt(folderFd, name.substr(0, slash), st)) return err;
        if (!st.Directory) return ENOTDIR;
    }
    return 0;
}
}  // namespace

TEntryState CheckEntry(int folderFd, const TRecordEntry& entry) {
    if (!IsRecordPath(entry.Name) || IsRecordFileName(entry.Name)) return TEntryState::NotInFolder;
    platform::TFileStat st;
    if (const int err = ParentsAreFolders(folderFd, entry.Name))
        return err == ENOENT ? TEntryState::Gone : TEntryState::NotInFolder;
    if (const int err = platform::StatAt(folderFd, entry.Name, st))
        return err == ENOENT ? TEntryState::Gone : TEntryState::NotInFolder;
    if (!st.Regular) return TEntryState::NotAFile;
    if (st.Size != entry.Size || st.MTimeSec != entry.MTimeSec || st.MTimeNsec != entry.MTimeNsec)
        return TEntryState::Changed;
    return TEntryState::AsRecorded;
}

namespace {
// Widest numbers: 19 digits of size, a sign and 19 digits of seconds.
constexpr std::int64_t kPerEntry =
    static_cast<std::int64_t>(kSizeTag.size() + 19 + kMTimeTag.size() + 20 + 1 + kNsecDigits + kTitleTag.size() +
                              kHere.size() + 3 * kCrLf.size());
// The 20 is the widest file count: 64 bits without a sign take at most 20 digits.
constexpr std::int64_t kFrame =
    static_cast<std::int64_t>(kHeader.size() + kFormatTag.size() + 20 + 2 * kCrLf.size()) + kProfileRoom;
}  // namespace

// An upper bound, not the exact size. A name counts twice, since the title line holds part of it
// again: a 12-byte name adds at most 95 + 24 = 119 bytes. A field added to FormatRecord must be
// added to kPerEntry or kFrame too.
std::int64_t RecordSizeBound(const std::vector<std::string>& names) {
    std::int64_t bytes = kFrame;
    for (const auto& name : names) bytes += kPerEntry + 2 * static_cast<std::int64_t>(name.size());
    return bytes;
}

// The same bound before the names are known, taking each as long as the longest. `longestName` is
// in bytes, not UTF-16 units.
std::int64_t RecordSizeBound(std::int64_t count, std::int64_t longestName) {
    return kFrame + count * (kPerEntry + 2 * longestName);
}

std::string FormatRecord(const std::vector<TRecordEntry>& entries, const std::string& profile, bool backslashPaths) {
    std::string text;
    text.reserve(64 + entries.size() * 160);
    text.append(kHeader).append(kCrLf);
    text.append(kFormatTag).append(std::to_string(entries.size()));
    if (backslashPaths) text.append(kBackslashTag);
    if (!profile.empty() && profile.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
        text.append(kProfileTag).append(profile);
    text.append(kCrLf);
    for (const TRecordEntry& e : entries) {
        text.append(kSizeTag).append(std::to_string(e.Size));
        text.append(kMTimeTag).append(std::to_string(e.MTimeSec)).append(".").append(NineDigits(e.MTimeNsec));
        text.append(kCrLf);
        AppendPlaylistEntry(text, e.Name, backslashPaths);
    }
    return text;
}

namespace {

// The record line after its tag: the file count, the paths' separator and
// the profile; false (with `problem`) when it is not the program's.
struct TRecordLine {
    std::size_t Count = 0;
    bool BackslashPaths = false;
    std::string Profile;
};
bool ParseRecordLine(std::string_view counted, TRecordLine& line, std::string& problem) {
    if (const auto at = counted.find(kProfileTag); at != std::string_view::npos) {
        line.Profile = std::string(counted.substr(at + kProfileTag.size()));
        counted = counted.substr(0, at);
        if (line.Profile.empty()) return problem = "an empty profile name", false;
    }
    line.BackslashPaths = counted.ends_with(kBackslashTag);
    if (line.BackslashPaths) counted.remove_suffix(kBackslashTag.size());
    if (!ParseNumber(counted, line.Count)) return problem = "a malformed file count", false;
    return true;
}

TRecord ParseWholeRecord(std::string_view text) {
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
    TRecordLine head;
    std::string problem;
    if (!ParseRecordLine(lines[1].substr(kFormatTag.size()), head, problem)) return Damaged(problem);
    const std::size_t count = head.Count;
    if ((lines.size() - 2) % 3 != 0 || (lines.size() - 2) / 3 != count)
        return Damaged("it holds " + std::to_string(lines.size() - 2) + " entry lines for " + std::to_string(count) +
                       " file(s)");

    TRecord record;
    record.State = TRecordState::Found;
    record.HeaderIntact = true;
    record.Profile = std::move(head.Profile);
    record.Entries.reserve(count);
    for (size_t i = 2; i < lines.size(); i += 3) {
        TRecordEntry entry;
        if (!ParseMeta(lines[i], entry)) return Damaged(LineProblem("a malformed size and time", i));
        if (!lines[i + 1].starts_with(kInfoTag)) return Damaged(LineProblem("no #EXTINF", i + 1));
        std::string_view name = lines[i + 2];
        if (name.starts_with(kHere)) name.remove_prefix(kHere.size());
        if (name.empty() || lines[i + 2].starts_with('#')) return Damaged(LineProblem("no file name", i + 2));
        entry.Name = std::string(name);
        if (head.BackslashPaths) std::replace(entry.Name.begin(), entry.Name.end(), '\\', '/');
        record.Entries.push_back(std::move(entry));
    }
    return record;
}

}  // namespace

TRecord ParseRecord(std::string_view text) {
    TRecord record = ParseWholeRecord(text);
    if (record.IsFound()) return record;
    // A record damaged further down (cut short by a pulled stick) may still
    // say in its first two whole lines what it was filled for.
    const std::size_t first = text.find(kCrLf);
    if (first == std::string_view::npos || text.substr(0, first) != kHeader) return record;
    const std::size_t start = first + kCrLf.size();
    const std::size_t end = text.find(kCrLf, start);
    if (end == std::string_view::npos) return record;
    const std::string_view line = text.substr(start, end - start);
    TRecordLine head;
    std::string problem;
    if (!line.starts_with(kFormatTag) || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        !ParseRecordLine(line.substr(kFormatTag.size()), head, problem))
        return record;
    record.HeaderIntact = true;
    record.Profile = std::move(head.Profile);
    return record;
}

TTargetRecord::TTargetRecord(const std::string& folder, TLog* log, std::string recordName)
    : Owned(platform::OpenFolder(folder)),
      Fd(Owned.get()),
      FolderPath(platform::WithTrailingSeparator(folder)),
      Log(log),
      RecordName(std::move(recordName)) {
    if (Fd < 0) throw std::system_error(-Fd, std::generic_category(), "Cannot open " + folder);
}

TTargetRecord::TTargetRecord(int folderFd, const std::string& folder, TLog* log, std::string recordName)
    : Fd(folderFd), FolderPath(platform::WithTrailingSeparator(folder)), Log(log), RecordName(std::move(recordName)) {}

TRecord TTargetRecord::Read() const {
    bool begins = false;
    TRecord record = ReadPlace(RecordName, &begins);
    // Only a record counts elsewhere, and a playlist in the record's own
    // place (or anything else that is no record) lets one elsewhere count.
    for (const char* other : {kRecordFileName, kRecordFileNameM3u8, kHiddenRecordName}) {
        if (begins) break;
        if (other == RecordName) continue;
        TRecord there = ReadPlace(other, &begins);
        if (begins) record = std::move(there);
    }
    ReportProblem(record);
    return record;
}

TRecord TTargetRecord::ReadPlace(const std::string& name, bool* beginsAsRecord) const {
    TRecord record;
    const auto unreadable = [&](std::string problem) {
        record.State = TRecordState::Unreadable;
        record.Problem = std::move(problem);
    };
    // Not through a link, never hanging on a FIFO in its place, and only
    // as much as a record can hold.
    std::string text;
    const int err = platform::ReadWholeAt(Fd, name, text, kMaxRecordBytes);
    if (err == ENOENT) return record;  // Missing: nothing to say
    if (err == ELOOP)
        unreadable("it is a symbolic link");
    else if (err == platform::kNotRegularFile || err == EISDIR)
        unreadable("it is no plain file");
    else if (err == platform::kTooLarge)
        record = Damaged("it is too large");
    else if (err != 0)
        unreadable(std::generic_category().message(err));
    else
        record = ParseRecord(text);
    if (beginsAsRecord != nullptr)
        *beginsAsRecord = err == 0 && text.starts_with(kRecordStart);
    record.Place = name;
    return record;
}

void TTargetRecord::ReportProblem(const TRecord& record) const {
    if (Log == nullptr) return;
    const std::string path = record.Place.empty() ? RecordPath() : FolderPath + record.Place;
    if (record.State == TRecordState::Unreadable)
        Log->AddError(platform::FormatText(txt::RecordUnreadable, {path, record.Problem}));
    else if (record.State == TRecordState::Damaged)
        Log->AddError(platform::FormatText(txt::RecordDamaged, {path, record.Problem}));
}

std::vector<TRecordEntry> TTargetRecord::Kept(const TRecord& previous) const {
    std::vector<TRecordEntry> entries;
    std::unordered_set<std::string_view> seen;
    // A name's first entry speaks for its file, as it does for the refresh:
    // one the refresh kept as changed is not kept on record by a later entry.
    for (const TRecordEntry& entry : previous.Entries)
        if (seen.insert(entry.Name).second && CheckEntry(Fd, entry) == TEntryState::AsRecorded)
            entries.push_back(entry);
    return entries;
}

std::vector<TRecordEntry> TTargetRecord::Write(const std::vector<std::string>& names, const TRecord& previous,
                                               const std::string& profile, bool backslashPaths,
                                               const std::vector<TRecordEntry>& measured) const {
    std::vector<TRecordEntry> entries = Kept(previous);
    entries.reserve(entries.size() + names.size());
    std::unordered_set<std::string> seen;
    for (const TRecordEntry& entry : entries) seen.insert(entry.Name);
    std::unordered_map<std::string_view, const TRecordEntry*> known;
    known.reserve(measured.size());
    for (const TRecordEntry& entry : measured) known.emplace(entry.Name, &entry);
    for (const std::string& name : names) {
        if (name.find_first_of("\r\n") != std::string::npos) {
            if (Log != nullptr) Log->Add(platform::FormatText(txt::RecordLeftOutLineBreak, {FolderPath + name}));
            continue;
        }
        const auto it = known.find(name);
        platform::TFileStat st;
        if (it != known.end() && IsRecordPath(name) && !IsRecordFileName(name)) {
            st.Size = it->second->Size;
            st.MTimeSec = it->second->MTimeSec;
            st.MTimeNsec = it->second->MTimeNsec;
        } else if (!IsRecordPath(name) || IsRecordFileName(name) || ParentsAreFolders(Fd, name) != 0 ||
                   platform::StatAt(Fd, name, st) != 0 || !st.Regular) {
            if (Log != nullptr) Log->Add(platform::FormatText(txt::RecordLeftOutNotThere, {FolderPath + name}));
            continue;
        }
        if (!seen.insert(name).second) continue;
        entries.push_back({name, st.Size, st.MTimeSec, st.MTimeNsec});
    }

    WriteEntries(entries, profile, backslashPaths);
    if (Log != nullptr)
        Log->Add(platform::FormatText(txt::RecordWritten, {RecordPath(), std::to_string(entries.size())}));
    return entries;
}

void TTargetRecord::WriteEntries(const std::vector<TRecordEntry>& entries, const std::string& profile,
                                 bool backslashPaths) const {
    const std::string text = FormatRecord(entries, profile, backslashPaths);
    const std::string recordPath = RecordPath();
    std::string leftName;
    int leftErr = 0;
    const int err = WriteFileSafely(Fd, RecordName, text, leftName, leftErr);
    if (err != 0) ThrowWrite(err, recordPath);
    if (leftErr != 0 && Log != nullptr)
        Log->Add(platform::FormatText(txt::TempNameLeft, {FolderPath + leftName, std::strerror(leftErr)}));
    platform::SyncFile(Fd);  // best effort: the new name itself on the device
}

void AppendPlaylistEntry(std::string& text, std::string_view name, bool backslashPaths) {
    text.append(kTitleTag).append(TitleOf(name)).append(kCrLf);
    // "#..." would read as a comment, and some players strip a leading
    // blank; "./" marks the one the reader takes off.
    if (name.starts_with('#') || name.starts_with(kHere) || name.starts_with(' ') || name.starts_with('\t'))
        text.append(kHere);
    const std::size_t at = text.size();
    text.append(name);
    if (backslashPaths) std::replace(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '/', '\\');
    text.append(kCrLf);
}
