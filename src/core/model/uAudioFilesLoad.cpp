// Loading playlists (M3U, PLS, WPL) and folder trees. The files are looked
// at on every core (TLoadPool); the list is built here, on the loading
// thread, in the order a one-by-one load gives, and its lines with it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <cctype>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/Errors.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/model/uAudioFiles.h"
#include "core/model/uLoadPool.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Names looked at per task: enough to make a task worth its hand-over, few
// enough that a large folder is shared out.
constexpr size_t kChunkEntries = 64;
// How far a playlist is read ahead of the list, in tasks.
constexpr size_t kMaxChunksAhead = 1024;
// How many items of a folder walk the threads may hold that the list has
// not taken: past it they wait, and the loading thread takes what it needs
// itself.
constexpr std::int64_t kMaxItemsAhead = 16384;
// A playlist line is kept up to this many bytes (many paths' worth, for
// WPL's markup and entities); a longer one is cut, keeping its last bytes.
constexpr size_t kLineHead = 64 * 1024;
constexpr size_t kLineTail = 256;
// Folders kept open for the *at calls; past this, names go by full path.
constexpr int kMaxOpenFolders = 256;
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

constexpr std::string_view kMediaMarker = "<media src=\"";

std::filesystem::filesystem_error FileError(const char* what, const std::string& path, int err) {
    return std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// The stop a load's watch asked for, carried out of the readers and the walk.
struct TLoadStop {};

int LoadThreadsFor(int asked) {
    if (asked > 0) return asked;
    // Beyond the cores: on a share or a slow stick a thread mostly waits.
    return std::clamp(4 * platform::ProcessorCount(), 4, 32);
}

// ------------------------------------------------------------------ probing

// What AddFile finds at a name: a regular file with its size and who it is,
// or nothing it can use.
struct TProbe {
    bool Found = false;
    std::int64_t Size = 0;
    platform::TFileId Id;
    int OpenError = 0;  // a regular file that cannot be opened for reading
    bool NotAFile = false;  // something is there, but no regular file
};

// A regular file is found with what its stat says. Only where its
// permission bits refuse us is it opened, to learn for sure: a stat is one
// call where an open, its stat and its close are three.
template <typename Open>
TProbe FromStat(const platform::TFileStat& st, const platform::TCredentials& who, Open open) {
    TProbe probe;
    probe.NotAFile = !st.Regular;
    if (!st.Regular) return probe;
    platform::TFileStat seen = st;
    if (!platform::MayRead(st, who)) {
        const platform::TFd file(open());
        if (file.get() < 0) {
            probe.OpenError = -file.get();
            return probe;
        }
        if (const int err = platform::StatFd(file.get(), seen)) {
            probe.OpenError = err;
            return probe;
        }
        probe.NotAFile = !seen.Regular;
        if (!seen.Regular) return probe;  // changed under us
    }
    probe.Found = true;
    probe.Size = seen.Size;
    probe.Id = seen.Id;
    return probe;
}

TProbe ProbePath(const std::string& path, const platform::TCredentials& who, int* statError = nullptr) {
    platform::TFileStat st;
    const int err = platform::StatPath(path, st);
    if (statError != nullptr) *statError = err;
    if (err != 0) return {};
    return FromStat(st, who, [&] { return platform::OpenForRead(path); });
}

// A playlist made on Windows names `..\Music\x.mp3`. Where nothing has the
// entry's literal name, the same entry with '/' for '\' is tried, so a name
// that really holds a backslash still wins. Empty: no backslash.
std::string WindowsAlternative(std::string_view entry, const TBaseFolder& base) {
    if (entry.find('\\') == std::string_view::npos) return {};
    std::string alternative(entry);
    std::replace(alternative.begin(), alternative.end(), '\\', '/');
    return base.Resolve(alternative);
}

// A playlist entry, resolved (and its alternative): what AddFile finds, and
// whether that was at the alternative.
TProbe ProbeEntry(const std::string& path, const std::string& alternative, const platform::TCredentials& who,
                  bool& atAlternative) {
    int err = 0;
    const TProbe probe = ProbePath(path, who, &err);
    atAlternative = false;
    if (probe.Found || probe.OpenError != 0 || alternative.empty() || (err != ENOENT && err != ENOTDIR)) return probe;
    const TProbe other = ProbePath(alternative, who);
    if (!other.Found && other.OpenError == 0) return probe;
    atAlternative = true;
    return other;
}

// --------------------------------------------------------- playlist lines

// One playlist line as a reader gets it. A line longer than kLineHead is
// cut: its start is kept with its last bytes and where a watched text first
// stands in it, so a line of any length costs little memory.
struct TLine {
    std::string_view Text;  // the line, or a cut line's first kLineHead bytes
    bool Cut = false;
    std::string_view Tail;  // a cut line's last bytes
    size_t WatchAt = std::string_view::npos;  // a cut line: where the watched text first begins
    size_t Length = 0;
    int Number = 0;  // from 1
};

// A line being gathered across read blocks.
class TLineBuilder {
public:
    explicit TLineBuilder(std::string_view watch) : Watch(watch) {}

    bool Pending() const { return Length > 0; }

    void Add(std::string_view part) {
        if (!Cut) {
            const size_t room = kLineHead - Head.size();
            if (part.size() <= room) {
                Head.append(part);
                Length += part.size();
                return;
            }
            Head.append(part.substr(0, room));
            Length += room;
            part.remove_prefix(room);
            Cut = true;
            WatchAt = Watch.empty() ? std::string_view::npos : std::string_view(Head).find(Watch);
            Seam = Head.substr(Head.size() - std::min(Head.size(), SeamSize()));
            Tail = Head.substr(Head.size() - std::min(Head.size(), kLineTail));
        }
        if (WatchAt == std::string_view::npos && !Watch.empty()) Look(part);
        if (part.size() >= kLineTail) {
            Tail.assign(part.substr(part.size() - kLineTail));
        } else {
            Tail.append(part);
            if (Tail.size() > kLineTail) Tail.erase(0, Tail.size() - kLineTail);
        }
        Length += part.size();
    }

    TLine Line(int number) const {
        TLine line;
        line.Text = Head;
        line.Cut = Cut;
        if (Cut) {
            line.Tail = Tail;
            line.WatchAt = WatchAt;
        }
        line.Length = Length;
        line.Number = number;
        return line;
    }

    void Clear() {
        Head.clear();
        Tail.clear();
        Seam.clear();
        Cut = false;
        Length = 0;
        WatchAt = std::string_view::npos;
    }

private:
    size_t SeamSize() const { return Watch.empty() ? 0 : Watch.size() - 1; }

    // The watched text in `part`, which follows Length bytes of the line, or
    // across the seam before it.
    void Look(std::string_view part) {
        std::string across = Seam;
        across.append(part.substr(0, std::min(part.size(), SeamSize())));
        size_t at = across.find(Watch);
        if (at != std::string::npos) {
            WatchAt = Length - Seam.size() + at;
        } else if ((at = part.find(Watch)) != std::string_view::npos) {
            WatchAt = Length + at;
        }
        if (part.size() >= SeamSize()) {
            Seam.assign(part.substr(part.size() - SeamSize()));
        } else {
            Seam.append(part);
            Seam.erase(0, Seam.size() - std::min(Seam.size(), SeamSize()));
        }
    }

    std::string_view Watch;
    std::string Head;
    std::string Tail;
    std::string Seam;  // the last bytes of a cut line, where the watched text may begin
    bool Cut = false;
    size_t Length = 0;
    size_t WatchAt = std::string_view::npos;
};

// Hands every line of a playlist file to onLine, in order. The text ends at
// the first NUL byte; lines break at CR LF, a lone LF and a lone CR; a break
// at the very end adds no empty line. The file is read in blocks, and a
// line is kept only up to kLineHead bytes, so neither a large playlist nor
// one huge line ever sits in memory.
template <typename OnLine>
void ForEachLine(const std::string& path, std::string_view watch, OnLine&& onLine) {
    // O_NONBLOCK: a FIFO slipped in under the playlist's name must not hang us.
    platform::TFd file(platform::OpenForRead(path));
    if (file.get() < 0) throw FileError("Cannot open playlist", path, -file.get());
    platform::TFileStat st;
    if (const int err = platform::StatFd(file.get(), st)) throw FileError("Cannot read playlist", path, err);
    if (!st.Regular) throw FileError("Cannot read playlist", path, st.Directory ? EISDIR : EINVAL);

    std::vector<char> block(256 * 1024);
    TLineBuilder carry(watch);  // a line that runs past a block
    int number = 0;
    bool afterCr = false;  // the last break was a CR: an LF right behind it belongs to it
    // A line that lies whole in the block goes out as it is.
    const auto emit = [&](std::string_view part) {
        if (!carry.Pending() && part.size() <= kLineHead) {
            TLine line;
            line.Text = part;
            line.Length = part.size();
            line.Number = ++number;
            onLine(line);
            return;
        }
        carry.Add(part);
        onLine(carry.Line(++number));
        carry.Clear();
    };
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
            const std::string_view part(start, static_cast<size_t>(p - start));
            if (c == '\0') {
                if (carry.Pending() || !part.empty()) emit(part);
                return;
            }
            emit(part);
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
        carry.Add(std::string_view(start, static_cast<size_t>(end - start)));
    }
    if (carry.Pending()) onLine(carry.Line(++number));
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

// Windows code page 1252, 0x80 to 0x9F; the bytes above stand for U+00A0
// to U+00FF. The five bytes the code page leaves out keep their C1 code.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string FromCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char b : text) {
        const auto c = static_cast<unsigned char>(b);
        if (c < 0x80)
            out += b;
        else
            AppendUtf8(out, c < 0xA0 ? kCp1252High[c - 0x80] : char32_t{c});
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file:// URI as the path it names: "file:///a%20b.mp3",
// "file://localhost/a.mp3" and "file:/a.mp3" name /a b.mp3 and /a.mp3.
// Anything else, a URI of another host included, comes back as it is; so
// does one whose escapes would make a NUL.
std::string FromFileUri(std::string_view entry) {
    if (entry.size() < 6 || platform::AsciiLower(entry.substr(0, 5)) != "file:") return std::string(entry);
    std::string_view rest = entry.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::string(entry);
        const std::string host = platform::AsciiLower(rest.substr(0, slash));
        if (!host.empty() && host != "localhost") return std::string(entry);
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::string(entry);
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        int high = 0;
        int low = 0;
        if (rest[i] == '%' && i + 2 < rest.size() && (high = HexDigit(rest[i + 1])) >= 0 &&
            (low = HexDigit(rest[i + 2])) >= 0) {
            if (high == 0 && low == 0) return std::string(entry);
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// A numeric character reference at text[i] ("&#97;", "&#x61;"): its
// character appended and its length, or 0 when none stands there.
size_t NumericReference(const std::string& text, size_t i, std::string& out) {
    if (text.compare(i, 2, "&#") != 0) return 0;
    size_t j = i + 2;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    char32_t code = 0;
    const size_t digits = j;
    for (; j < text.size() && j - digits < 8; ++j) {
        const int d = hex ? HexDigit(text[j]) : (text[j] >= '0' && text[j] <= '9' ? text[j] - '0' : -1);
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (j == digits || j >= text.size() || text[j] != ';') return 0;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    AppendUtf8(out, code);
    return j + 1 - i;
}

std::string DecodeNumericReferences(const std::string& text) {
    if (text.find("&#") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t used = NumericReference(text, i, out)) {
            i += used;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The line every loader writes before it starts.
void LogLookingFor(TLog& log, const TSettings& settings) {
    log.Add(platform::FormatText(txt::LookingFor, {settings.GetExtensionList()}));
}

namespace {
// "http://…", "https://…", "ftp://…": a scheme of letters, then "://".
bool IsWebAddress(std::string_view path) {
    const std::size_t colon = path.find("://");
    if (colon == std::string_view::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(path[i])) && path[i] != '+' && path[i] != '-') return false;
    return true;
}
}  // namespace

// -------------------------------------------------------------- playlist work

// Playlist entries in their order, looked at by one task.
class TEntryChunk : public TLoadPool::TTask {
public:
    struct TJob {
        std::string Path;         // resolved; after the run, where the file was found
        std::string Alternative;  // with '/' for '\'; empty: none
        std::string Message;      // not empty: an error line in the entries' place
        bool WebAddress = false;  // no file here: kept as written, not found
        TProbe Probe;
    };

    explicit TEntryChunk(std::shared_ptr<const platform::TCredentials> who) : Who(std::move(who)) {
        Jobs.reserve(kChunkEntries);
    }

    void Run(TLoadPool& pool) override {
        for (TJob& job : Jobs) {
            if (pool.Cancelled()) return;
            if (!job.Message.empty() || job.WebAddress) continue;
            bool atAlternative = false;
            job.Probe = ProbeEntry(job.Path, job.Alternative, *Who, atAlternative);
            if (atAlternative) job.Path = std::move(job.Alternative);
        }
    }

    std::vector<TJob> Jobs;

private:
    std::shared_ptr<const platform::TCredentials> Who;
};

// ------------------------------------------------------------ folder walk

struct TWalkShared {
    TWalkShared(const std::string& pattern, const TSettings& filter, platform::TCredentials who, int mostAhead)
        : Pattern(pattern),
          EveryName(pattern == "*.*" || pattern == "*"),
          Filter(filter),
          Who(std::move(who)),
          MostAhead(mostAhead > 0 ? mostAhead : kMaxItemsAhead) {}
    const std::string Pattern;  // the file part of the scan's pattern
    const bool EveryName;
    const TSettings Filter;  // a copy: the threads never touch the program's own
    const platform::TCredentials Who;
    mutable std::atomic<int> OpenFolders{0};
    // Items the threads found that the list has not taken yet, and how many
    // they may: past that a folder is left to the loading thread.
    mutable std::atomic<std::int64_t> Ahead{0};
    const std::int64_t MostAhead;
    const std::thread::id Loader = std::this_thread::get_id();
};

// An open folder, shared by the tasks that look into it and closed with the
// last of them.
struct TFolderHandle {
    TFolderHandle(platform::TFd fd, std::atomic<int>& count) : Fd(std::move(fd)), Count(count) { ++Count; }
    ~TFolderHandle() { --Count; }
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    platform::TFd Fd;
    std::atomic<int>& Count;
};

// The folders from the top of the walk down to one: a link back to any of
// them is not entered again.
struct TChain {
    platform::TFileId Id;
    std::shared_ptr<const TChain> Up;
};

bool OnChain(const TChain* chain, const platform::TFileId& id) {
    for (; chain != nullptr; chain = chain->Up.get())
        if (chain->Id == id) return true;
    return false;
}

class TChunkTask;

// A folder: opened (unless it leads back up the walk), listed, and cut into
// chunks of names.
class TFolderTask : public TLoadPool::TTask {
public:
    TFolderTask(std::shared_ptr<const TWalkShared> shared, std::string dir, std::shared_ptr<TFolderHandle> parent,
                std::string name, std::shared_ptr<const TChain> up)
        : Shared(std::move(shared)),
          Dir(std::move(dir)),
          Parent(std::move(parent)),
          Name(std::move(name)),
          Up(std::move(up)) {}
    // The top of a walk, opened and listed already.
    TFolderTask(std::shared_ptr<const TWalkShared> shared, std::string dir, platform::TFd opened,
                platform::TFolderListing listing)
        : Shared(std::move(shared)), Dir(std::move(dir)), Opened(std::move(opened)), Listing(std::move(listing)) {
        Listed = true;
    }

    void Run(TLoadPool& pool) override;

    std::vector<std::shared_ptr<TChunkTask>> Chunks;
    // Left by a thread to the loading thread, which runs it again.
    bool Deferred = false;

private:
    std::shared_ptr<const TWalkShared> Shared;
    std::string Dir;  // with its trailing separator
    std::shared_ptr<TFolderHandle> Parent;  // null: open by full path
    std::string Name;
    std::shared_ptr<const TChain> Up;
    platform::TFd Opened;
    platform::TFolderListing Listing;
    bool Listed = false;
};

// What the walk found at one name.
struct TWalkItem {
    bool Entry = false;  // accepted: an entry of the list
    std::string Path;
    TProbe Probe;
    std::shared_ptr<TFolderTask> Folder;  // a folder walked right after the entry
};

class TChunkTask : public TLoadPool::TTask {
public:
    TChunkTask(std::shared_ptr<const TWalkShared> shared, std::shared_ptr<TFolderHandle> folder,
               std::shared_ptr<const platform::TFolderListing> listing, std::shared_ptr<const std::string> dir,
               std::shared_ptr<const TChain> chain, size_t begin, size_t end)
        : Shared(std::move(shared)),
          Folder(std::move(folder)),
          Listing(std::move(listing)),
          Dir(std::move(dir)),
          Chain(std::move(chain)),
          Begin(begin),
          End(end) {}

    void Run(TLoadPool& pool) override {
        using platform::TEntryType;
        using platform::TLink;
        const int base = Folder ? Folder->Fd.get() : platform::kCurrentFolder;
        const platform::TCredentials& who = Shared->Who;
        std::vector<std::shared_ptr<TFolderTask>> folders;
        for (size_t i = Begin; i < End && !pool.Cancelled(); ++i) {
            const auto& entry = Listing->Entries[i];
            const char* name = Listing->Name(entry);
            if (name[0] == '.') continue;
            if (!Shared->EveryName && !platform::MatchesPattern(Shared->Pattern, name)) continue;
            TWalkItem item;
            item.Path.assign(*Dir).append(name);
            // *at calls go by the open folder where there is one, else by full path.
            const char* rel = Folder ? name : item.Path.c_str();
            {
                const std::string extension = platform::LowerExtension(name);
                item.Entry = Shared->Filter.IsAccepted(extension);
                if (!item.Entry && entry.Type != TEntryType::Directory && Shared->Filter.IsPassedOver(extension))
                    ++Passed[extension];
            }

            bool isFolder = entry.Type == TEntryType::Directory;
            platform::TFileStat st;
            if (item.Entry && entry.Type == TEntryType::Regular) {
                if (platform::StatAt(base, rel, st, TLink::NotFollowed) == 0)
                    item.Probe = FromStat(st, who, [&] { return platform::OpenForReadAt(base, rel, TLink::NotFollowed); });
            } else if (item.Entry || entry.Type == TEntryType::Link || entry.Type == TEntryType::Unknown) {
                // Links and unknown types are looked at to see whether they lead to a folder.
                const bool statOk = platform::StatAt(base, rel, st, TLink::Followed) == 0;
                isFolder = statOk && st.Directory;
                if (item.Entry && statOk)
                    item.Probe = FromStat(st, who, [&] { return platform::OpenForReadAt(base, rel, TLink::Followed); });
            }
            if (isFolder) {
                item.Folder = std::make_shared<TFolderTask>(Shared, item.Path + '/', Folder, name, Chain);
                folders.push_back(item.Folder);
            }
            if (item.Entry || item.Folder) Items.push_back(std::move(item));
        }
        Shared->Ahead += static_cast<std::int64_t>(Items.size());
        // Handed in last to first: the pool takes the first one next.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) pool.Submit(*it);
        Folder.reset();
    }

    std::vector<TWalkItem> Items;
    // Files a profile that converts could take, left out by the filter.
    std::map<std::string, int> Passed;

private:
    std::shared_ptr<const TWalkShared> Shared;
    std::shared_ptr<TFolderHandle> Folder;  // null: names go by full path
    std::shared_ptr<const platform::TFolderListing> Listing;
    std::shared_ptr<const std::string> Dir;
    std::shared_ptr<const TChain> Chain;
    size_t Begin;
    size_t End;
};

void TFolderTask::Run(TLoadPool& pool) {
    // Far enough ahead of the list: the walk goes no deeper until the list
    // catches up, and the loading thread lists the folder in its turn.
    if (std::this_thread::get_id() != Shared->Loader && Shared->Ahead.load() > Shared->MostAhead) {
        Deferred = true;
        return;
    }
    platform::TFd own;
    if (Listed) {
        own = std::move(Opened);
    } else {
        own = platform::TFd(Parent ? platform::OpenFolderAt(Parent->Fd.get(), Name.c_str())
                                   : platform::OpenFolderAt(platform::kCurrentFolder, Dir.c_str()));
        Parent.reset();
        if (own.get() < 0) return;  // cannot be read: passed over in silence
    }
    platform::TFileStat self;
    if (platform::StatFd(own.get(), self) != 0 || OnChain(Up.get(), self.Id)) return;
    // What cannot be read lists nothing, or what it listed before the error.
    if (!Listed) platform::ListFolder(own.get(), Listing);
    auto chain = std::make_shared<const TChain>(TChain{self.Id, std::move(Up)});

    std::shared_ptr<TFolderHandle> handle;
    if (Shared->OpenFolders.load() < kMaxOpenFolders)
        handle = std::make_shared<TFolderHandle>(std::move(own), Shared->OpenFolders);
    else
        own.reset();
    const auto listing = std::make_shared<const platform::TFolderListing>(std::move(Listing));
    const auto dir = std::make_shared<const std::string>(std::move(Dir));
    const size_t count = listing->Entries.size();
    for (size_t begin = 0; begin < count; begin += kChunkEntries)
        Chunks.push_back(std::make_shared<TChunkTask>(Shared, handle, listing, dir, chain, begin,
                                                      std::min(count, begin + kChunkEntries)));
    for (auto it = Chunks.rbegin(); it != Chunks.rend(); ++it) pool.Submit(*it);
}

}  // namespace

// ------------------------------------------------------------- one load

// One load on the loading thread: its pool, its count of entries and its
// watch. The list is changed here only.
class TLoadRun {
public:
    explicit TLoadRun(TAudioFiles& list)
        : List(list),
          Pool(LoadThreadsFor(list.LoadThreads)),
          Who(std::make_shared<const platform::TCredentials>(platform::CurrentCredentials())),
          NextProgress(Clock::now() + kProgressEvery) {
        Pool.SetPoll([this] { return StopNow(); });
    }

    // The entry at `path`, as a task found it.
    void Append(std::string path, const TProbe& probe) {
        Tick();
        if (probe.OpenError != 0) throw FileError("Cannot open file", path, probe.OpenError);
        List.AppendEntry(std::move(path), probe.Found, probe.Size, probe.Id, probe.NotAFile);
        ++Added;
    }

    void PassOver(const std::string& extension) { ++List.PassedOver[extension]; }

    void AddError(const std::string& message) {
        Tick();
        List.Log.AddError(message);
    }

    // Between items: a stop asked for leaves the load.
    void Tick() {
        if (StopNow()) throw TLoadStop{};
    }

    // The watch hears the count now and then, and is asked whether to stop.
    bool StopNow() {
        if (List.Watch.Progress) {
            const auto now = Clock::now();
            if (now >= NextProgress) {
                NextProgress = now + kProgressEvery;
                List.Watch.Progress(Added);
            }
        }
        return List.Watch.StopRequested && List.Watch.StopRequested();
    }

    void Await(const std::shared_ptr<TLoadPool::TTask>& task) {
        if (!Pool.Await(task)) throw TLoadStop{};
    }
    // A folder a thread left to this one is listed here.
    void AwaitFolder(const std::shared_ptr<TFolderTask>& folder) {
        Await(folder);
        if (!folder->Deferred) return;
        folder->Deferred = false;
        folder->Run(Pool);
    }

    void Finish() {
        if (List.Watch.Progress) List.Watch.Progress(Added);
    }

    // The walk below the opened top folder, depth first, each folder in the
    // order it lists.
    void Walk(std::string dir, const std::string& pattern, platform::TFd top, platform::TFolderListing listing);

    TAudioFiles& List;
    TLoadPool Pool;
    std::shared_ptr<const platform::TCredentials> Who;
    int Added = 0;

private:
    Clock::time_point NextProgress;
};

void TLoadRun::Walk(std::string dir, const std::string& pattern, platform::TFd top, platform::TFolderListing listing) {
    const auto shared = std::make_shared<const TWalkShared>(pattern, List.Settings, *Who, List.WalkAhead);
    auto first = std::make_shared<TFolderTask>(shared, std::move(dir), std::move(top), std::move(listing));

    struct TFrame {
        std::shared_ptr<TFolderTask> Folder;
        size_t Chunk = 0;
        size_t Item = 0;
    };
    AwaitFolder(first);
    std::vector<TFrame> frames{{std::move(first)}};
    while (!frames.empty()) {
        TFrame& frame = frames.back();
        auto& chunks = frame.Folder->Chunks;
        if (frame.Chunk == chunks.size()) {
            frames.pop_back();
            continue;
        }
        std::shared_ptr<TChunkTask>& chunk = chunks[frame.Chunk];
        if (frame.Item == 0) Await(chunk);
        if (frame.Item == chunk->Items.size()) {
            for (const auto& [extension, count] : chunk->Passed) List.PassedOver[extension] += count;
            shared->Ahead -= static_cast<std::int64_t>(chunk->Items.size());
            chunk.reset();  // done with: its names need no memory any more
            ++frame.Chunk;
            frame.Item = 0;
            continue;
        }
        TWalkItem& item = chunk->Items[frame.Item++];
        std::shared_ptr<TFolderTask> below = std::move(item.Folder);
        if (item.Entry)
            Append(std::move(item.Path), item.Probe);
        else
            Tick();
        if (below) {
            AwaitFolder(below);
            frames.push_back({std::move(below)});
        }
    }
}

namespace {

// A playlist's entries on their way to the list: gathered into chunks that
// the pool looks at, taken back in order.
class TPlaylistFeed {
public:
    TPlaylistFeed(TLoadRun& run, const TBaseFolder& base, const TSettings& filter)
        : Run(run), Base(base.Pinned()), Filter(filter) {}

    // An entry's text, from a line that is not cut. A file:// URI names
    // its path. With `codePage`, a text that is not UTF-8 is read in the
    // Windows code page; a file of that very name is still found.
    void Entry(const TLine& line, std::string_view text, bool codePage = false) {
        if (text.size() > platform::LongestPath()) {
            TooLong(line, text);
            return;
        }
        std::string raw;
        if (codePage && !platform::IsWellFormedUtf8(text)) {
            raw = text;
            const std::string path = FromFileUri(FromCp1252(text));
            if (!Accepted(path)) return;
            TEntryChunk::TJob& job = Job();
            job.Path = Base.Resolve(path);
            job.Alternative = Base.Resolve(FromFileUri(raw));
            Filled();
            return;
        }
        const std::string path = FromFileUri(text);
        if (!Accepted(path)) return;
        TEntryChunk::TJob& job = Job();
        if (IsWebAddress(path)) {
            job.Path = path;
            job.WebAddress = true;
            Filled();
            return;
        }
        job.Path = Base.Resolve(path);
        job.Alternative = WindowsAlternative(path, Base);
        Filled();
    }

    // A line too long to hold a path: one short error line in its place.
    // Where the entry's end is known, an extension the filter drops keeps
    // it silent, as for any other line.
    void TooLong(const TLine& line, std::optional<std::string_view> entryEnd) {
        if (entryEnd && !Accepted(*entryEnd)) return;
        Job().Message = platform::FormatText(
            txt::LineTooLong, {std::to_string(line.Number), platform::GroupThousands(static_cast<std::int64_t>(line.Length))});
        Filled();
    }

    // Every entry to the list, in order.
    void Finish() {
        if (Filling) Pending.push_back(std::move(Filling));  // looked at here: no hand-over
        while (!Pending.empty()) TakeFront();
        Run.Finish();
    }

private:
    bool Accepted(std::string_view entry) {
        const std::string extension = platform::LowerExtension(entry);
        if (Filter.IsAccepted(extension)) return true;
        if (Filter.IsPassedOver(extension)) Run.PassOver(extension);
        return false;
    }

    TEntryChunk::TJob& Job() {
        if (!Filling) Filling = std::make_shared<TEntryChunk>(Run.Who);
        return Filling->Jobs.emplace_back();
    }

    void Filled() {
        if (Filling->Jobs.size() < kChunkEntries) return;
        Run.Pool.Submit(Filling, true);
        Pending.push_back(std::move(Filling));
        while (!Pending.empty() && (Pending.size() > kMaxChunksAhead || Run.Pool.IsDone(*Pending.front()))) TakeFront();
    }

    void TakeFront() {
        const std::shared_ptr<TEntryChunk> chunk = std::move(Pending.front());
        Pending.pop_front();
        Run.Await(chunk);
        for (TEntryChunk::TJob& job : chunk->Jobs) {
            if (!job.Message.empty()) {
                Run.AddError(job.Message);
            } else {
                Run.Append(std::move(job.Path), job.Probe);
            }
        }
    }

    TLoadRun& Run;
    const TBaseFolder Base;
    const TSettings& Filter;
    std::shared_ptr<TEntryChunk> Filling;
    std::deque<std::shared_ptr<TEntryChunk>> Pending;
};

}  // namespace

std::string DecodeXmlEntities(const std::string& text) {
    std::string out = ReplaceNoCase(DecodeNumericReferences(text), "&apos;", '\'');
    out = ReplaceNoCase(out, "&amp;", '&');
    return ReplaceNoCase(out, "&quot;", '"');
}

void TAudioFiles::AddFile(const std::string& path, const TBaseFolder& base) {
    if (const std::string extension = platform::LowerExtension(path); !Settings.IsAccepted(extension)) {
        if (Settings.IsPassedOver(extension)) ++PassedOver[extension];
        return;
    }
    // A web address is no file here: its row keeps it as written, not found.
    if (IsWebAddress(path)) {
        AppendEntry(path, false, 0, {});
        return;
    }
    std::string resolved = base.Resolve(path);
    std::string alternative = WindowsAlternative(path, base);
    bool atAlternative = false;
    const TProbe probe = ProbeEntry(resolved, alternative, platform::CurrentCredentials(), atAlternative);
    if (atAlternative) resolved = std::move(alternative);
    if (probe.OpenError != 0) throw FileError("Cannot open file", resolved, probe.OpenError);
    AppendEntry(std::move(resolved), probe.Found, probe.Size, probe.Id, probe.NotAFile);
}

TPlaylistFormat PlaylistFormatOf(const std::string& path) {
    const std::string ext = platform::LowerExtension(path);
    if (ext == ".m3u" || ext == ".m3u8") return TPlaylistFormat::M3U;
    if (ext == ".pls") return TPlaylistFormat::PLS;
    if (ext == ".wpl") return TPlaylistFormat::WPL;
    return TPlaylistFormat::None;
}

void TAudioFiles::LoadPlaylist(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    // Anything but a regular file (a folder, a FIFO, a device) is never read.
    if (!platform::IsRegularFile(path)) {
        // A FIFO or a device there, or a path that cannot be looked up (too
        // long, a folder closed to us): its reason, not "missing". A folder
        // is no file at all.
        platform::TFileStat st;
        const int err = platform::StatPath(path, st);
        if ((err == 0 && !st.Directory) || (err != 0 && err != ENOENT && err != ENOTDIR))
            LogThenRaise(
                Log, Unattended,
                platform::FormatText(txt::FileNotAFile,
                                     {path, platform::ReadFailureText(err == 0 ? platform::kNotRegularFile : err, 0)}));
        else
            LogThenRaise(Log, Unattended, txt::PlaylistDoesNotExist);
        return;
    }
    void (TAudioFiles::*reader)(const std::string&, const TBaseFolder&) = nullptr;
    switch (PlaylistFormatOf(path)) {
        case TPlaylistFormat::M3U: reader = &TAudioFiles::ReadM3U; break;
        case TPlaylistFormat::PLS: reader = &TAudioFiles::ReadPLS; break;
        case TPlaylistFormat::WPL: reader = &TAudioFiles::ReadWPL; break;
        case TPlaylistFormat::None: break;
    }
    if (reader == nullptr) {
        LogThenRaise(Log, Unattended, txt::PlaylistFormatNotSupported);
        return;
    }
    LogLookingFor(Log, Settings);
    PassedOver.clear();
    LoadedWith = Settings.GetExtensionList();
    const int before = Count();
    (this->*reader)(path, base);
    LogPassedOver();
    if (Stopped) {
        LogStopped(Count() - before);
        return;
    }
    AddLocation(path, TSourceKind::Playlist,
                platform::HasDrive(path) ? path : platform::ResolveAgainst(platform::CurrentDir(), path), base);
    Log.Add(platform::FormatText(txt::PlaylistLoaded, {path}));
}

// Each reader ends early when the load's watch asks it to stop; LoadPlaylist
// then says so.
void TAudioFiles::ReadM3U(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    TLoadRun run(*this);
    TPlaylistFeed feed(run, base, Settings);
    // An .m3u8 is UTF-8 throughout; an .m3u may be in the Windows code page.
    const bool codePage = platform::LowerExtension(path) != ".m3u8";
    try {
        ForEachLine(path, "#EXT", [&](const TLine& line) {
            run.Tick();
            if (!line.Cut) {
                std::string_view text = line.Text;
                if (line.Number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
                if (text.find("#EXT") == std::string_view::npos) feed.Entry(line, text, codePage);
            } else if (line.WatchAt == std::string_view::npos) {
                feed.TooLong(line, line.Tail);
            }
        });
        feed.Finish();
    } catch (const TLoadStop&) {
        Stopped = true;
    }
}

void TAudioFiles::ReadPLS(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    TLoadRun run(*this);
    TPlaylistFeed feed(run, base, Settings);
    try {
        ForEachLine(path, "=", [&](const TLine& line) {
            run.Tick();
            // Keys in any letter case; blanks around the key and the '=' are none of it.
            const auto blank = [](char c) { return c == ' ' || c == '\t'; };
            std::string_view text = line.Text;
            while (!text.empty() && blank(text.front())) text.remove_prefix(1);
            if (platform::AsciiLower(text.substr(0, 4)) != "file") return;
            const auto eq = text.find('=');
            if (line.Cut) {
                // The path runs to the end of the line: past anything a path can be.
                if (line.WatchAt != std::string_view::npos) feed.TooLong(line, line.Tail);
            } else if (eq != std::string_view::npos) {
                std::string_view value = text.substr(eq + 1);
                while (!value.empty() && blank(value.front())) value.remove_prefix(1);
                feed.Entry(line, value);
            }
        });
        feed.Finish();
    } catch (const TLoadStop&) {
        Stopped = true;
    }
}

void TAudioFiles::ReadWPL(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    TLoadRun run(*this);
    TPlaylistFeed feed(run, base, Settings);
    try {
        ForEachLine(path, kMediaMarker, [&](const TLine& line) {
            run.Tick();
            // Every media element of the line counts, at its start too: a
            // playlist written without indentation, or on one line, loses none.
            std::size_t from = 0;
            for (bool first = true;; first = false) {
                const auto marker = line.Text.find(kMediaMarker, from);
                if (marker == std::string_view::npos) {
                    // A cut line's marker may stand past what was kept of it.
                    if (first && line.Cut && line.WatchAt != std::string_view::npos) feed.TooLong(line, std::nullopt);
                    return;
                }
                const std::string_view rest = line.Text.substr(marker + kMediaMarker.size());
                const auto quote = rest.find('"');
                if (quote == std::string_view::npos) {
                    if (line.Cut) feed.TooLong(line, std::nullopt);  // the value runs past what was kept
                    return;  // no closing quote: an empty value
                }
                from = marker + kMediaMarker.size() + quote + 1;
                const std::string_view value = rest.substr(0, quote);
                // Our strings are UTF-8 bytes already, so decoding a WPL value
                // means making sure it is well formed; a malformed one counts
                // as empty.
                if (!platform::IsWellFormedUtf8(value)) continue;
                feed.Entry(line, DecodeXmlEntities(std::string(value)));
            }
        });
        feed.Finish();
    } catch (const TLoadStop&) {
        Stopped = true;
    }
}

void TAudioFiles::LoadDirectory(const std::string& path, const TBaseFolder& base) {
    Stopped = false;
    // An empty path names no folder, not the base itself.
    if (path.empty() || !platform::IsDirectory(base.Resolve(path))) {
        LogThenRaise(Log, Unattended, txt::DirectoryDoesNotExist);
        return;
    }
    // The location and the log keep the folder as it was given.
    const std::string dir = platform::WithTrailingSeparator(path);
    // A source that cannot be read at all is said so. Folders below it that
    // cannot be read are passed over in silence: sticks and system drives
    // hold many.
    const std::string resolved = base.Resolve(dir);
    platform::TFd top(platform::OpenFolderAt(platform::kCurrentFolder, resolved.c_str()));
    platform::TFolderListing listing;
    const int err = top.get() < 0 ? -top.get() : platform::ListFolder(top.get(), listing);
    if (err != 0) {
        LogThenRaise(Log, Unattended,
                     platform::FormatText(txt::DirectoryUnreadable, {dir, std::generic_category().message(err)}));
        return;
    }
    LogLookingFor(Log, Settings);
    PassedOver.clear();
    LoadedWith = Settings.GetExtensionList();
    const int before = Count();
    const std::int32_t firstId = NextId;
    {
        TLoadRun run(*this);
        try {
            run.Walk(resolved, "*.*", std::move(top), std::move(listing));
            run.Finish();
        } catch (const TLoadStop&) {
            Stopped = true;
        }
    }
    LogPassedOver();
    // What a stopped load added is kept, and is a folder's all the same.
    if (NextId > firstId) FolderLoads.push_back({firstId, NextId, firstId});
    if (Stopped) {
        LogStopped(Count() - before);
        return;
    }
    AddLocation(dir, TSourceKind::Folder, resolved, base);
    Log.Add(platform::FormatText(txt::DirectoryLoaded, {dir}));
}

void TAudioFiles::ScanDirectory(const std::string& pattern, const TBaseFolder& base) {
    Stopped = false;
    const auto cut = pattern.rfind(platform::kSeparator);
    if (cut == std::string::npos) return;
    // The walk goes by the resolved folder, so entry paths come out as
    // AddFile would resolve them.
    const std::string dir = base.Resolve(pattern.substr(0, cut + 1));
    if (!platform::IsDirectory(dir)) return;
    platform::TFd top(platform::OpenFolderAt(platform::kCurrentFolder, dir.c_str()));
    if (top.get() < 0) return;
    platform::TFolderListing listing;
    platform::ListFolder(top.get(), listing);
    TLoadRun run(*this);
    try {
        run.Walk(dir, pattern.substr(cut + 1), std::move(top), std::move(listing));
        run.Finish();
    } catch (const TLoadStop&) {
        Stopped = true;
    }
}

void TAudioFiles::LogPassedOver() {
    for (const auto& [extension, count] : PassedOver)
        Log.Add(platform::FormatText(txt::PassedOver, {std::to_string(count), extension, extension}));
    PassedOver.clear();
}
