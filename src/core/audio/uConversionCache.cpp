#include "core/audio/uConversionCache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/audio/uConverter.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"

namespace {

constexpr const char* kTempPrefix = ".tmp-";
constexpr const char* kTempSuffix = ".part";
// Bumped whenever what a conversion writes changes for the same settings.
constexpr const char* kKeyVersion = "trackferry-conversion 1";

// Two independent 64-bit FNV-1a hashes, forwards and backwards: 128 bits, so
// two keys of one cache never meet by chance.
std::uint64_t Fnv(std::string_view text, bool backwards) {
    std::uint64_t h = backwards ? 0x84222325cbf29ce4ull : 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < text.size(); ++i) {
        h ^= static_cast<unsigned char>(backwards ? text[text.size() - 1 - i] : text[i]);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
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
    platform::TFileStat st;
    if (platform::StatPath(source, st) != 0 || !st.Regular) return {};
    std::string text = kKeyVersion;
    for (const std::string& part :
         {source, std::to_string(st.Size), std::to_string(st.MTimeSec), std::to_string(st.MTimeNsec),
          std::to_string(st.Id.Device), std::to_string(st.Id.Inode),
          std::to_string(static_cast<int>(conversion.Format)), std::to_string(conversion.BitRateKbps),
          std::to_string(conversion.MaxSampleRate), std::to_string(static_cast<int>(conversion.Tags)),
          std::to_string(conversion.CoverMaxPx), EncoderVersion(conversion.Format)}) {
        text += '\n';
        text += part;
    }
    return Hex(Fnv(text, false)) + Hex(Fnv(text, true)) + ConvertedExtension(conversion);
}

TConversionCache::TConversionCache(std::string folder, std::int64_t capBytes)
    : Path(platform::WithTrailingSeparator(folder)), Cap(std::max<std::int64_t>(capBytes, 0)) {}

int TConversionCache::Open() {
    if (const int err = platform::MakeFolders(Path)) return err;
    platform::TFd folder = platform::OpenFolder(Path);
    if (folder.get() < 0) return errno;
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
    found.Size = st.Size;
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
    if (!found.Ok()) return std::nullopt;
    return found.Size;
}

std::optional<std::int64_t> TConversionCache::KnownSize(const std::string& key) const {
    std::lock_guard guard(Lock);
    const auto it = Entries.find(key);
    if (it == Entries.end()) return std::nullopt;
    return it->second.Size;
}

TCachedFile TConversionCache::Find(const std::string& key) { return OpenEntry(key, true); }

TCachedFile TConversionCache::Store(const std::string& key, std::string_view bytes) {
    return StoreFrom(key, static_cast<std::int64_t>(bytes.size()), [&](platform::TTempFile& temp) {
        return temp.Write(bytes.data(), bytes.size());
    });
}

TCachedFile TConversionCache::Store(const std::string& key, int fd, std::int64_t size) {
    return StoreFrom(key, size, [&](platform::TTempFile& temp) {
        std::int64_t done = 0;
        std::vector<char> buffer;
        bool inKernel = true;
        while (done < size) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20));
            const std::int64_t n = inKernel ? platform::CopyRangeFrom(fd, done, temp.Fd(), want) : -EXDEV;
            if (n > 0) continue;
            if (n == 0) return EIO;  // shorter than it was said to be
            inKernel = false;
            // No copy in the kernel between these two: through a buffer.
            buffer.resize(want);
            const std::int64_t got = platform::ReadAt(fd, buffer.data(), want, done);
            if (got <= 0) return got == 0 ? EIO : static_cast<int>(-got);
            if (const int err = temp.Write(buffer.data(), static_cast<std::size_t>(got)); err != 0) return err;
            done += got;
        }
        return 0;
    });
}

TCachedFile TConversionCache::StoreFrom(const std::string& key, std::int64_t size,
                                        const std::function<int(platform::TTempFile&)>& write) {
    TCachedFile stored;
    if (!IsEntryName(key)) {
        stored.Error = EINVAL;
        return stored;
    }
    int folder = -1;
    {
        std::lock_guard guard(Lock);
        folder = FolderFd.get();
    }
    if (folder < 0) {
        stored.Error = EBADF;
        return stored;
    }
    // The long part, written and made durable, runs unlocked.
    platform::TTempFile temp;
    int err = temp.CreateAt(folder, kTempPrefix, kTempSuffix);
    if (err == 0) err = write(temp);
    if (err == 0) err = temp.Sync();
    if (err != 0) {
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
    stored.Size = size;
    Learn(key, stored.Size, used);
    EvictOverCap();
    return stored;
}

std::int64_t TConversionCache::TotalBytes() const {
    std::lock_guard guard(Lock);
    return Total;
}

std::size_t TConversionCache::EntryCount() const {
    std::lock_guard guard(Lock);
    return Entries.size();
}
