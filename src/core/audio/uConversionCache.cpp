#include "core/audio/uConversionCache.h"

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "core/audio/uConverter.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "core/platform/Text.h"

namespace {

constexpr const char* kTempPrefix = ".tmp-";
constexpr const char* kTempSuffix = ".part";
// Bumped whenever what a conversion writes, or how a source is known,
// changes for the same settings.
// 3: ID3v1 texts transliterated to ASCII.
constexpr const char* kKeyVersion = "trackferry-conversion 3";

// An entry's header: magic, the header's version, the length of the
// conversion's bytes and the 128-bit XXH3 of the entry's name and those
// bytes. The name in the hash makes an entry copied over another one's name
// fail, even at the same size.
constexpr char kEntryMagic[8] = {'T', 'F', 'C', 'O', 'N', 'V', '\r', '\n'};
constexpr std::uint32_t kEntryVersion = 1;
constexpr std::int64_t kHeaderBytes = 8 + 4 + 4 + 8 + 16;
static_assert(kHeaderBytes == TConversionCache::kEntryHeaderBytes);
// Pieces an entry is read and written in.
constexpr std::size_t kChunk = 1 << 20;

std::string Hex(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
    return out;
}

void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

std::uint64_t GetLe(const char* in, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

// The hash of an entry's name and bytes, fed piece by piece.
class TEntryHash {
public:
    explicit TEntryHash(std::string_view name) : State(XXH3_createState(), XXH3_freeState) {
        if (!State) throw std::bad_alloc();
        XXH3_128bits_reset(State.get());
        Add(name);
    }
    void Add(std::string_view bytes) { XXH3_128bits_update(State.get(), bytes.data(), bytes.size()); }
    XXH128_hash_t Digest() const { return XXH3_128bits_digest(State.get()); }

private:
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> State;
};

std::string Header(std::int64_t size, const XXH128_hash_t& hash) {
    std::string out(kEntryMagic, sizeof kEntryMagic);
    PutLe(out, kEntryVersion, 4);
    PutLe(out, 0, 4);
    PutLe(out, static_cast<std::uint64_t>(size), 8);
    PutLe(out, hash.high64, 8);
    PutLe(out, hash.low64, 8);
    return out;
}

// An entry's name: 32 hex digits and the output's extension.
bool IsEntryName(std::string_view name) {
    if (name.size() != 36 || name[32] != '.') return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return name.substr(32) == ".mp3" || name.substr(32) == ".m4a";
}

// ".tmp-<pid>-<n>.part": the pid of the process writing it.
long TempOwner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return -1;
    name.remove_prefix(std::string_view(kTempPrefix).size());
    long pid = 0;
    std::size_t i = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) pid = pid * 10 + (name[i] - '0');
    return i > 0 && i < name.size() && name[i] == '-' ? pid : -1;
}

std::int64_t Nanoseconds(const platform::TFileStat& st) { return st.MTimeSec * 1000000000 + st.MTimeNsec; }

}  // namespace

std::string TConversionCache::DefaultFolder() {
    const std::string base = platform::UserCacheDir();
    return base.empty() ? std::string() : base + "converted/";
}

std::string TConversionCache::KeyOf(const std::string& source, const TConversion& conversion) {
    // What the file is, not the path it was reached by: a playlist's
    // "../Music/a.flac" and the folder's own path are one entry.
    platform::TFileStat st;
    if (platform::StatPath(source, st) != 0 || !st.Regular) return {};
    std::string text = kKeyVersion;
    for (const std::string& part :
         {std::to_string(st.Id.Device), std::to_string(st.Id.Inode), std::to_string(st.Size),
          std::to_string(st.MTimeSec), std::to_string(st.MTimeNsec),
          std::to_string(static_cast<int>(conversion.Format)), std::to_string(conversion.BitRateKbps),
          std::to_string(conversion.MaxSampleRate), std::to_string(static_cast<int>(conversion.Tags)),
          std::to_string(conversion.CoverMaxPx), EncoderVersion(conversion.Format),
          std::string(conversion.UnicodeText ? "utf-16" : "latin-1")}) {
        text += '\n';
        text += part;
    }
    // Levelled: another entry than the plain one, which keeps its old key.
    if (conversion.GainDb != 0) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "\ngain %.1f", conversion.GainDb);
        text += gain;
    }
    const XXH128_hash_t hash = XXH3_128bits(text.data(), text.size());
    return Hex(hash.high64) + Hex(hash.low64) + ConvertedExtension(conversion);
}

TConversionCache::TConversionCache(std::string folder, std::int64_t capBytes)
    : Path(platform::WithTrailingSeparator(folder)), Cap(std::max<std::int64_t>(capBytes, 0)) {}

int TConversionCache::Open() {
    if (const int err = platform::MakeFolders(Path)) return err;
    platform::TFd folder = platform::OpenFolder(Path);
    if (folder.get() < 0) return -folder.get();
    {
        // A folder that takes no new file is no cache: better said now than
        // at every conversion.
        platform::TTempFile trial;
        if (const int err = trial.CreateAt(folder.get(), kTempPrefix, kTempSuffix)) return err;
    }
    std::lock_guard guard(Lock);
    FolderFd = std::move(folder);
    Rescan();
    EvictOverCap();
    return 0;
}

// What the folder holds now: other processes share it. Temporary files of
// runs that are gone are removed on the way.
void TConversionCache::Rescan() {
    platform::TFolderListing listing;
    if (platform::ListFolder(FolderFd.get(), listing) != 0) return;
    Entries.clear();
    Total = 0;
    for (const auto& e : listing.Entries) {
        const std::string name = listing.Name(e);
        const long owner = TempOwner(name);
        if (owner > 0 && owner != platform::ProcessId() && !platform::ProcessExists(owner)) {
            platform::UnlinkAt(FolderFd.get(), name);
            continue;
        }
        if (!IsEntryName(name)) continue;
        platform::TFileStat st;
        if (platform::StatAt(FolderFd.get(), name, st) == 0 && st.Regular) Learn(name, st.Size, Nanoseconds(st));
    }
}

std::int64_t TConversionCache::CapBytes() const {
    std::lock_guard guard(Lock);
    return Cap;
}

void TConversionCache::SetCapBytes(std::int64_t capBytes) {
    std::lock_guard guard(Lock);
    Cap = std::max<std::int64_t>(capBytes, 0);
    EvictOverCap();
}

// Now, as a modification time; never the same twice in this process, so the
// order of uses stays exact where the clock is coarse.
std::int64_t TConversionCache::UseTime() {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    LastUse = std::max(now, LastUse + 1);
    return LastUse;
}

void TConversionCache::Learn(const std::string& name, std::int64_t size, std::int64_t used) {
    Forget(name);
    Entries[name] = {size, used};
    Total += size;
    LastUse = std::max(LastUse, used);
}

void TConversionCache::Forget(const std::string& name) {
    const auto it = Entries.find(name);
    if (it == Entries.end()) return;
    Total -= it->second.Size;
    Entries.erase(it);
}

void TConversionCache::EvictOverCap() {
    if (Total <= Cap || FolderFd.get() < 0) return;
    Rescan();  // what others added or dropped counts too
    std::vector<std::pair<std::int64_t, std::string>> byUse;
    for (const auto& [name, entry] : Entries) byUse.emplace_back(entry.Used, name);
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [used, name] : byUse) {
        if (Total <= Cap) break;
        platform::UnlinkAt(FolderFd.get(), name);
        Forget(name);
    }
}

TCachedFile TConversionCache::OpenEntry(const std::string& key, bool use) {
    TCachedFile found;
    if (!IsEntryName(key)) return found;
    std::lock_guard guard(Lock);
    if (FolderFd.get() < 0) return found;
    platform::TFd file(platform::OpenForReadAt(FolderFd.get(), key));
    platform::TFileStat st;
    if (file.get() < 0 || platform::StatFd(file.get(), st) != 0 || !st.Regular) {
        Forget(key);  // not there, or dropped by another process
        return found;
    }
    found.File = std::move(file);
    found.Size = st.Size - kHeaderBytes;
    std::int64_t used = Nanoseconds(st);
    if (use) {
        used = UseTime();
        platform::SetModifiedTimeAt(FolderFd.get(), key, used);
    }
    Learn(key, st.Size, used);
    return found;
}

std::optional<std::int64_t> TConversionCache::CachedSize(const std::string& key) {
    const TCachedFile found = OpenEntry(key, true);
    if (!found.Ok() || found.Size < 0) return std::nullopt;
    return found.Size;
}

std::optional<std::int64_t> TConversionCache::KnownSize(const std::string& key) const {
    std::lock_guard guard(Lock);
    const auto it = Entries.find(key);
    if (it == Entries.end() || it->second.Size < kHeaderBytes) return std::nullopt;
    return it->second.Size - kHeaderBytes;
}

TCachedFile TConversionCache::Find(const std::string& key, const std::string& source) {
    TCachedFile found = OpenEntry(key, true);
    if (!found.Ok()) return found;
    const std::string wrong = Verify(key, found);
    if (wrong.empty()) return found;
    // Never handed out: the caller converts anew and stores it again. Only
    // this file goes, not one another run has just stored under the name.
    platform::TFileStat held, named;
    const bool same = platform::StatFd(found.File.get(), held) == 0;
    std::lock_guard guard(Lock);
    if (FolderFd.get() >= 0 && same && platform::StatAt(FolderFd.get(), key, named) == 0 && named.Id == held.Id)
        platform::UnlinkAt(FolderFd.get(), key);
    Forget(key);
    Lines.push_back(platform::FormatText(txt::CacheEntryRemoved, {source.empty() ? Path + key : source, wrong}));
    TCachedFile none;
    return none;
}

std::string TConversionCache::Verify(const std::string& key, TCachedFile& found) const {
    const int fd = found.File.get();
    std::string header(static_cast<std::size_t>(kHeaderBytes), '\0');
    std::size_t got = 0;
    if (const int err = platform::ReadFull(fd, header.data(), header.size(), got)) return std::strerror(err);
    if (got < header.size() || std::memcmp(header.data(), kEntryMagic, sizeof kEntryMagic) != 0 ||
        GetLe(header.data() + 8, 4) != kEntryVersion)
        return txt::CacheEntryNoHeader;
    const auto length = static_cast<std::int64_t>(GetLe(header.data() + 16, 8));
    if (length != found.Size)
        return platform::FormatText(txt::CacheEntryLength, {std::to_string(found.Size), std::to_string(length)});
    TEntryHash hash(key);
    std::vector<char> buffer(kChunk);
    std::int64_t read = 0;
    for (;;) {
        const std::int64_t n = platform::ReadSome(fd, buffer.data(), buffer.size());
        if (n < 0) return std::strerror(static_cast<int>(-n));
        if (n == 0) break;
        hash.Add({buffer.data(), static_cast<std::size_t>(n)});
        read += n;
    }
    const XXH128_hash_t sum = hash.Digest();
    if (read != length)
        return platform::FormatText(txt::CacheEntryLength, {std::to_string(read), std::to_string(length)});
    if (sum.high64 != GetLe(header.data() + 24, 8) || sum.low64 != GetLe(header.data() + 32, 8))
        return txt::CacheEntryHash;
    if (const int err = platform::SeekTo(fd, kHeaderBytes)) return std::strerror(err);
    return {};
}

TCachedFile TConversionCache::Store(const std::string& key, std::string_view bytes) {
    return Keep(key, static_cast<std::int64_t>(bytes.size()),
                [&](platform::TTempFile& temp, std::string& header, bool&) {
                    TEntryHash hash(key);
                    hash.Add(bytes);
                    header = Header(static_cast<std::int64_t>(bytes.size()), hash.Digest());
                    return temp.Write(bytes.data(), bytes.size());
                });
}

TCachedFile TConversionCache::Store(const std::string& key, int fd, std::int64_t size) {
    return Keep(key, size, [&](platform::TTempFile& temp, std::string& header, bool& sourceFault) {
        sourceFault = true;
        if (size < 0) return EINVAL;
        if (const int err = platform::SeekTo(fd, 0)) return err;
        TEntryHash hash(key);
        std::vector<char> buffer(kChunk);
        for (std::int64_t left = size; left > 0;) {
            std::size_t got = 0;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
            if (const int err = platform::ReadFull(fd, buffer.data(), want, got)) return err;
            if (got < want) return EIO;  // shorter than said
            hash.Add({buffer.data(), got});
            sourceFault = false;
            if (const int err = temp.Write(buffer.data(), got)) return err;
            sourceFault = true;
            left -= static_cast<std::int64_t>(got);
        }
        sourceFault = false;
        header = Header(size, hash.Digest());
        return 0;
    });
}

TCachedFile TConversionCache::StoreFile(const std::string& key, const std::string& path) {
    TCachedFile stored;
    const platform::TFd file(platform::OpenForRead(path));
    platform::TFileStat st;
    if (file.get() < 0) {
        stored.Error = -file.get();
        return stored;
    }
    if (const int err = platform::StatFd(file.get(), st); err != 0 || !st.Regular) {
        stored.Error = err != 0 ? err : EINVAL;
        return stored;
    }
    return Store(key, file.get(), st.Size);
}

TCachedFile TConversionCache::Keep(const std::string& key, std::int64_t size, const TFill& fill) {
    TCachedFile stored;
    if (!IsEntryName(key)) {
        stored.Error = EINVAL;
        return stored;
    }
    int folder = -1;
    {
        std::lock_guard guard(Lock);
        folder = StoringEnded ? -1 : FolderFd.get();
    }
    if (folder < 0) {
        stored.Error = EBADF;
        return stored;
    }
    // The long part, written and made durable, runs unlocked. The header
    // goes in last, once the hash is known.
    platform::TTempFile temp;
    std::string header;
    bool sourceFault = false;
    int err = temp.CreateAt(folder, kTempPrefix, kTempSuffix);
    if (err == 0) err = temp.Write(std::string(static_cast<std::size_t>(kHeaderBytes), '\0'));
    if (err == 0) err = fill(temp, header, sourceFault);
    if (err == 0) err = platform::SeekTo(temp.Fd(), 0);
    if (err == 0) err = temp.Write(header);
    if (err == 0) err = temp.Sync();
    if (err != 0) {
        if (!sourceFault) StoreFailed(err);
        stored.Error = err;
        return stored;
    }
    std::lock_guard guard(Lock);
    const std::int64_t used = UseTime();
    platform::SetModifiedTime(temp.Fd(), used);
    if (err = temp.CommitReplacing(key); err != 0) {
        stored.Error = err;
        return stored;
    }
    const int fd = platform::OpenForReadAt(folder, key);
    if (fd < 0) {
        stored.Error = -fd;
        return stored;
    }
    stored.File.reset(fd);
    if (err = platform::SeekTo(fd, kHeaderBytes); err != 0) {
        stored.File.reset();
        stored.Error = err;
        return stored;
    }
    stored.Size = size;
    Learn(key, size + kHeaderBytes, used);
    EvictOverCap();
    return stored;
}

void TConversionCache::StoreFailed(int err) {
    std::lock_guard guard(Lock);
    if (StoringEnded) return;
    StoringEnded = true;
    Lines.push_back(platform::FormatText(txt::CacheNotKept, {Path, std::strerror(err)}));
}

std::vector<std::string> TConversionCache::TakeLines() {
    std::lock_guard guard(Lock);
    std::vector<std::string> lines;
    lines.swap(Lines);
    return lines;
}

std::int64_t TConversionCache::TotalBytes() const {
    std::lock_guard guard(Lock);
    return Total;
}

std::size_t TConversionCache::EntryCount() const {
    std::lock_guard guard(Lock);
    return Entries.size();
}
