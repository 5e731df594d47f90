// Loading playlists (M3U, PLS, WPL) and folder trees.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log/Errors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/settings/uSettings.h"

namespace {

// Thrown at a stop point when the load's watch asks it to stop.
struct TLoadStop {};

std::filesystem::filesystem_error FileError(const char* what, const std::string& path, int err) {
    return std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Hands every line of a playlist file to onLine, in order. The text ends at
// the first NUL byte; lines break at CR LF, a lone LF and a lone CR; a break
// at the very end adds no empty line. The file is read in blocks, so a large
// playlist never sits in memory twice.
template <typename OnLine>
void ForEachLine(const std::string& path, OnLine&& onLine) {
    // O_NONBLOCK: a FIFO slipped in under the playlist's name must not hang us.
    platform::TFd file(platform::OpenForRead(path));
    if (file.get() < 0) throw FileError("Cannot open playlist", path, -file.get());
    platform::TFileStat st;
    if (const int err = platform::StatFd(file.get(), st)) throw FileError("Cannot read playlist", path, err);
    if (!st.Regular) throw FileError("Cannot read playlist", path, st.Directory ? EISDIR : EINVAL);

    std::vector<char> block(256 * 1024);
    std::string carry;     // the start of a line that runs past a block
    bool afterCr = false;  // the last break was a CR: an LF right behind it belongs to it
    for (;;) {
        const std::int64_t got = platform::ReadSome(file.get(), block.data(), block.size());
        if (got < 0) throw FileError("Cannot read playlist", path, static_cast<int>(-got));
        if (got == 0) break;
        const char* p = block.data();
        const char* const end = p + got;
        if (afterCr && *p == '\n') ++p;
        afterCr = false;
        const char* start = p;
        while (p < end) {
            const char c = *p;
            if (c != '\r' && c != '\n' && c != '\0') {
                ++p;
                continue;
            }
            std::string_view line(start, static_cast<size_t>(p - start));
            if (!carry.empty()) {
                carry.append(line);
                line = carry;
            }
            if (c == '\0') {
                if (!line.empty()) onLine(line);
                return;
            }
            onLine(line);
            carry.clear();
            ++p;
            if (c == '\r') {
                if (p == end) {
                    afterCr = true;
                } else if (*p == '\n') {
                    ++p;
                }
            }
            start = p;
        }
        carry.append(start, static_cast<size_t>(end - start));
    }
    if (!carry.empty()) onLine(std::string_view(carry));
}

// Our strings are UTF-8 bytes already, so decoding a WPL value means making
// sure it is well formed. A sequence cut short or a missing continuation byte
// spoils the whole value. Four-byte sequences (beyond 16 bits) are kept.
bool IsWellFormedUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        size_t more = 0;
        if (lead < 0x80)
            continue;
        else if ((lead & 0xE0) == 0xC0)
            more = 1;
        else if ((lead & 0xF0) == 0xE0)
            more = 2;
        else if ((lead & 0xF8) == 0xF0)
            more = 3;
        else
            return false;  // a stray continuation byte or no lead byte at all
        for (; more > 0; --more, ++i)
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// Replaces every `entity` (lower case, ASCII) in any letter case.
std::string ReplaceNoCase(const std::string& text, std::string_view entity, char replacement) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&' && text.size() - i >= entity.size() &&
            platform::AsciiLower(std::string_view(text).substr(i, entity.size())) == entity) {
            out.push_back(replacement);
            i += entity.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The line every loader writes before it starts.
void LogLookingFor(TLog& log, const TSettings& settings) {
    log.Add(platform::FormatText(txt::LookingFor, {settings.GetExtensionList()}));
}

constexpr std::string_view kMediaMarker = "<media src=\"";

// ---------------------------------------------------------------- folder walk

// Past this depth a folder's descriptor is closed once its listing is read,
// so a very deep tree cannot run out of descriptors; such folders are then
// looked into by full path.
constexpr int kKeepOpenDepth = 64;

// What AddFile would find for an entry: a regular file, opened for its size.
struct Probe {
    bool Found = false;
    std::int64_t Size = 0;
    int OpenError = 0;  // a regular file that cannot be opened
};

// Opens the entry as AddFile does. An entry listed as a regular file needs no
// stat of its own first: the open, and the fstat of the open file, tell. A
// failed open is checked against stat so that what does not exist (or is no
// regular file) stays "not found", as AddFile would have it.
Probe ProbeEntry(int base, const char* rel, platform::TEntryType type, const platform::TFileStat* statted) {
    using platform::TLink;
    Probe probe;
    if (statted != nullptr && !statted->Regular) return probe;
    const platform::TFd file(platform::OpenForReadAt(
        base, rel, type == platform::TEntryType::Regular ? TLink::NotFollowed : TLink::Followed));
    if (file.get() < 0) {
        platform::TFileStat st;
        if (statted != nullptr || (platform::StatAt(base, rel, st, TLink::Followed) == 0 && st.Regular))
            probe.OpenError = -file.get();
        return probe;
    }
    platform::TFileStat opened;
    if (const int err = platform::StatFd(file.get(), opened)) {
        probe.OpenError = err;
        return probe;
    }
    if (!opened.Regular) return probe;  // changed under us
    probe.Found = true;
    probe.Size = opened.Size;
    return probe;
}

// Walks a tree depth first, in the order the file system lists each folder.
// For every entry whose extension is accepted, onAccepted(path, probe) is
// called before that entry's own subtree (if it is a folder) is walked.
// Folders that cannot be read are passed over in silence; a link back to a
// folder on the current walk is not entered again. stop() is called before
// every entry; it may end the walk by throwing.
template <typename IsAccepted, typename OnAccepted, typename StopPoint>
class TreeWalker {
public:
    TreeWalker(std::string pattern, IsAccepted isAccepted, OnAccepted onAccepted, StopPoint stop)
        : Pattern(std::move(pattern)), AcceptsName(isAccepted), HandleAccepted(onAccepted), Stop(stop) {}

    void Walk(platform::TFd own, const std::string& dir, int depth) {
        using platform::TEntryType;
        platform::TFileStat self;
        if (platform::StatFd(own.get(), self) != 0) return;
        OnPath.push_back(self.Id);
        struct PopOnExit {
            std::vector<platform::TFileId>& v;
            ~PopOnExit() { v.pop_back(); }
        } pop{OnPath};

        // The whole listing first; what cannot be read lists nothing.
        platform::TFolderListing listing;
        platform::ListFolder(own.get(), listing);
        if (depth >= kKeepOpenDepth) own.reset();

        std::string full;
        for (const auto& entry : listing.Entries) {
            Stop();
            const char* name = listing.Name(entry);
            if (name[0] == '.') continue;
            if (!Matches(name)) continue;
            full.assign(dir).append(name);
            // *at calls go by the open folder where we have one, else by full path.
            const int base = own.get() >= 0 ? own.get() : platform::kCurrentFolder;
            const char* rel = own.get() >= 0 ? name : full.c_str();

            const bool accepted = AcceptsName(name);
            if (accepted && entry.Type == TEntryType::Regular) {
                HandleAccepted(full, ProbeEntry(base, rel, entry.Type, nullptr));
                continue;
            }
            // Links and unknown types are looked at to see whether they lead to a folder.
            platform::TFileStat st;
            bool isDir = entry.Type == TEntryType::Directory;
            if (accepted || entry.Type == TEntryType::Link || entry.Type == TEntryType::Unknown) {
                const bool statOk = platform::StatAt(base, rel, st, platform::TLink::Followed) == 0;
                isDir = statOk && st.Directory;
                if (accepted) HandleAccepted(full, statOk ? ProbeEntry(base, rel, entry.Type, &st) : Probe{});
            }
            if (isDir) Enter(base, rel, full, depth);
        }
    }

private:
    bool Matches(const char* name) const {
        if (Pattern == "*.*" || Pattern == "*") return true;
        return platform::MatchesPattern(Pattern, name);
    }

    void Enter(int base, const char* rel, const std::string& full, int depth) {
        platform::TFd folder(platform::OpenFolderAt(base, rel));
        if (folder.get() < 0) return;
        platform::TFileStat st;
        if (platform::StatFd(folder.get(), st) != 0 || std::find(OnPath.begin(), OnPath.end(), st.Id) != OnPath.end())
            return;
        Walk(std::move(folder), full + '/', depth + 1);
    }

    std::string Pattern;
    IsAccepted AcceptsName;
    OnAccepted HandleAccepted;
    StopPoint Stop;
    std::vector<platform::TFileId> OnPath;
};

}  // namespace

void TAudioFiles::StopPoint() const {
    if (Watch.StopRequested && Watch.StopRequested()) throw TLoadStop{};
}

template <class Body>
bool TAudioFiles::Stoppable(Body&& body) {
    Stopped = false;
    const size_t before = Files.size();
    try {
        body();
        return true;
    } catch (const TLoadStop&) {
        Stopped = true;
        Log.Add(platform::FormatText(txt::LoadAborted, {std::to_string(Files.size() - before)}));
        return false;
    }
}

std::string DecodeXmlEntities(const std::string& text) {
    std::string out = ReplaceNoCase(text, "&apos;", '\'');
    out = ReplaceNoCase(out, "&amp;", '&');
    return ReplaceNoCase(out, "&quot;", '"');
}

void TAudioFiles::LoadPlaylist(const std::string& path, const TBaseFolder& base) {
    // Anything but a regular file (a folder, a FIFO, a device) is never read.
    if (!platform::IsRegularFile(path)) {
        LogThenRaise(Log, Unattended, txt::PlaylistDoesNotExist);
        return;
    }
    const std::string ext = platform::LowerExtension(path);
    void (TAudioFiles::*reader)(const std::string&, const TBaseFolder&) = nullptr;
    if (ext == ".m3u")
        reader = &TAudioFiles::ReadM3U;
    else if (ext == ".pls")
        reader = &TAudioFiles::ReadPLS;
    else if (ext == ".wpl")
        reader = &TAudioFiles::ReadWPL;
    if (reader == nullptr) {
        LogThenRaise(Log, Unattended, txt::PlaylistFormatNotSupported);
        return;
    }
    LogLookingFor(Log, Settings);
    if (!Stoppable([&] { (this->*reader)(path, base); })) return;
    Locations.push_back(path);
    Log.Add(platform::FormatText(txt::PlaylistLoaded, {path}));
}

void TAudioFiles::ReadM3U(const std::string& path, const TBaseFolder& base) {
    ForEachLine(path, [this, &base](std::string_view line) {
        StopPoint();
        if (line.find("#EXT") == std::string_view::npos) AddFile(std::string(line), base);
    });
}

void TAudioFiles::ReadPLS(const std::string& path, const TBaseFolder& base) {
    ForEachLine(path, [this, &base](std::string_view line) {
        StopPoint();
        if (line.substr(0, 4) != "File") return;
        const auto eq = line.find('=');
        if (eq != std::string_view::npos) AddFile(std::string(line.substr(eq + 1)), base);
    });
}

void TAudioFiles::ReadWPL(const std::string& path, const TBaseFolder& base) {
    ForEachLine(path, [this, &base](std::string_view line) {
        StopPoint();
        const auto marker = line.find(kMediaMarker);
        if (marker == std::string_view::npos || marker == 0) return;
        const std::string_view rest = line.substr(marker + kMediaMarker.size());
        const auto quote = rest.find('"');
        if (quote == std::string_view::npos) return;  // no closing quote: an empty value
        const std::string_view value = rest.substr(0, quote);
        if (!IsWellFormedUtf8(value)) return;  // malformed: the value counts as empty
        AddFile(DecodeXmlEntities(std::string(value)), base);
    });
}

void TAudioFiles::LoadDirectory(const std::string& path, const TBaseFolder& base) {
    // An empty path names no folder, not the base itself.
    if (path.empty() || !platform::IsDirectory(base.Resolve(path))) {
        LogThenRaise(Log, Unattended, txt::DirectoryDoesNotExist);
        return;
    }
    LogLookingFor(Log, Settings);
    // The location and the log keep the folder as it was given.
    const std::string dir = platform::WithTrailingSeparator(path);
    if (!Stoppable([&] { ScanDirectory(dir + "*.*", base); })) return;
    Locations.push_back(dir);
    Log.Add(platform::FormatText(txt::DirectoryLoaded, {dir}));
}

void TAudioFiles::ScanDirectory(const std::string& pattern, const TBaseFolder& base) {
    const auto cut = pattern.rfind(platform::kSeparator);
    if (cut == std::string::npos) return;
    // The walk goes by the resolved folder, so entry paths come out as
    // AddFile would resolve them.
    const std::string dir = base.Resolve(pattern.substr(0, cut + 1));
    const std::string filePart = pattern.substr(cut + 1);
    if (!platform::IsDirectory(dir)) return;

    platform::TFd folder = platform::OpenFolder(dir);
    if (folder.get() < 0) return;

    const auto isAccepted = [this](std::string_view name) {
        return Settings.IsAccepted(platform::LowerExtension(name));
    };
    // AddFile for an entry met during the walk, with the probe made there.
    const auto onAccepted = [this](const std::string& path, const Probe& probe) {
        if (probe.OpenError != 0) throw FileError("Cannot open file", path, probe.OpenError);
        AppendEntry(path, probe.Found, probe.Size);
    };
    const auto stop = [this] { StopPoint(); };
    TreeWalker<decltype(isAccepted), decltype(onAccepted), decltype(stop)> walker(filePart, isAccepted, onAccepted,
                                                                                   stop);
    walker.Walk(std::move(folder), dir, 0);
}
