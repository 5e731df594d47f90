#include "core/audio/uProbeCache.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include <xxhash.h>

#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/platform/TempFile.h"
#include "core/platform/Text.h"

// The file: a header (magic, our format's version, libavformat's version),
// a table of the texts many entries share (containers, codec names), the
// entries, and the 64-bit XXH3 of all that. Numbers are little-endian
// base-128 varints; the duration is the 8 bytes of its double.
namespace {
// A cache for millions of files stays far below this; a bigger file is no cache of ours.
constexpr std::int64_t kMaxCacheBytes = std::int64_t{1} << 30;

constexpr char kMagic[8] = {'T', 'F', 'P', 'R', 'O', 'B', 'E', '\0'};
// Raised whenever the probe reads a field differently, or entries are
// known another way, so old entries go.
constexpr std::uint64_t kFormatVersion = 3;

std::uint64_t Hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

class TWriter {
public:
    void Raw(const void* p, std::size_t n) { Out.append(static_cast<const char*>(p), n); }
    void Number(std::uint64_t v) {
        while (v >= 0x80) {
            Out += static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        Out += static_cast<char>(v);
    }
    void Text(std::string_view s) {
        Number(s.size());
        Out.append(s);
    }
    // Who the file is and how it was: the key an entry is found and checked by.
    void Key(const TFileKey& key) {
        Number(key.Device);
        Number(key.Inode);
        Number(static_cast<std::uint64_t>(key.Size));
        Number(static_cast<std::uint64_t>(key.MTimeSec));
        Number(static_cast<std::uint64_t>(key.MTimeNsec));
    }
    void Double(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) Out += static_cast<char>(bits >> (8 * i));
    }
    std::string Out;
};

class TReader {
public:
    explicit TReader(std::string_view in) : In(in) {}
    bool Raw(void* p, std::size_t n) {
        if (In.size() - At < n) return false;
        std::memcpy(p, In.data() + At, n);
        At += n;
        return true;
    }
    bool Number(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (At >= In.size()) return false;
            const auto c = static_cast<unsigned char>(In[At++]);
            v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if ((c & 0x80) == 0) return true;
        }
        return false;
    }
    template <typename T>
    bool NumberAs(T& out) {
        std::uint64_t v;
        if (!Number(v)) return false;
        out = static_cast<T>(v);
        return static_cast<std::uint64_t>(out) == v;
    }
    bool Text(std::string& s) {
        std::uint64_t n;
        if (!Number(n) || In.size() - At < n) return false;
        s.assign(In.data() + At, n);
        At += n;
        return true;
    }
    bool Key(TFileKey& key) {
        return Number(key.Device) && Number(key.Inode) && NumberAs(key.Size) && NumberAs(key.MTimeSec) &&
               NumberAs(key.MTimeNsec);
    }
    bool Double(double& d) {
        unsigned char b[8];
        if (!Raw(b, 8)) return false;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        std::memcpy(&d, &bits, 8);
        return true;
    }
    bool AtEnd() const { return At == In.size(); }

private:
    std::string_view In;
    std::size_t At = 0;
};

constexpr std::uint64_t kReadable = 1, kVbr = 2, kCover = 4, kLoudness = 8;

}  // namespace

int ReadFileKey(const std::string& path, TFileKey& out) {
    platform::TFileStat st;
    if (const int err = platform::StatPath(path, st)) return err;
    out = {st.Size, st.MTimeSec, st.MTimeNsec, st.Id.Inode, st.Id.Device};
    return 0;
}

TProbeCache::TProbeCache(std::string filePath) : Path(std::move(filePath)) {}

std::string TProbeCache::DefaultPath() {
    const std::string folder = platform::UserCacheDir();
    return folder.empty() ? folder : folder + "probes.bin";
}

bool TProbeCache::Load(std::string* line) {
    std::string bytes;
    const int err = Path.empty() ? ENOENT : platform::ReadWhole(Path, bytes, kMaxCacheBytes);
    if (err != 0) {
        // Missing is the first run's cache; anything else is said.
        if (line != nullptr && err != ENOENT)
            *line = platform::FormatText(txt::ProbeCacheUnreadable, {Path, platform::ReadFailureText(err, kMaxCacheBytes)});
        LoadBytes({});
        return false;
    }
    return LoadBytes(bytes, line);
}

bool TProbeCache::LoadBytes(std::string_view bytes, std::string* line) {
    std::lock_guard<std::mutex> guard(Lock);
    Entries.clear();
    Dirty = false;
    const auto damaged = [&] {
        if (line != nullptr) *line = platform::FormatText(txt::ProbeCacheDamaged, {Path});
        return false;
    };
    if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return damaged();
    const std::string_view body(bytes.data(), bytes.size() - 8);
    std::uint64_t stored = 0;
    for (int i = 0; i < 8; ++i)
        stored |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[bytes.size() - 8 + i])) << (8 * i);
    // A file of the version before hashed another way: not damaged, only old.
    TReader head(body.substr(sizeof kMagic));
    std::uint64_t headVersion = 0;
    if (head.Number(headVersion) && headVersion < kFormatVersion) return false;
    if (stored != Hash(body)) return damaged();

    TReader in(body.substr(sizeof kMagic));
    std::uint64_t version = 0, library = 0, textCount = 0, entryCount = 0;
    if (!in.Number(version) || version != kFormatVersion || !in.Number(library)) return damaged();
    if (library != avformat_version()) return false;  // another libavformat may read files otherwise
    // Past the hash, a bad field is a bug of the writer, or a forgery: either way nothing is taken.
    if (!in.Number(textCount) || textCount > body.size()) return damaged();
    std::vector<std::string> texts(textCount);
    for (auto& t : texts)
        if (!in.Text(t)) return damaged();
    if (!in.Number(entryCount) || entryCount > body.size()) return damaged();
    std::unordered_map<TId, TEntry, TIdHash> entries;
    entries.reserve(entryCount);
    for (std::uint64_t n = 0; n < entryCount; ++n) {
        TEntry e;
        TAudioInfo& i = e.Info;
        std::uint64_t flags, container, codecName, codec, aac;
        if (!in.Key(e.Key) || !in.Number(flags) ||
            !in.Number(container) ||
            !in.Number(codecName) || !in.Number(codec) || !in.Number(aac) || !in.NumberAs(i.SampleRate) ||
            !in.NumberAs(i.Channels) || !in.NumberAs(i.BitRate) || !in.Double(i.Duration) ||
            !in.NumberAs(i.CoverWidth) || !in.NumberAs(i.CoverHeight) || !in.NumberAs(i.CoverBytes) ||
            !in.NumberAs(i.TagBytes) || !in.Text(i.Error) || !in.Text(i.AlbumKey))
            return damaged();
        if ((flags & kLoudness) != 0 && (!in.Double(i.Loudness.IntegratedLufs) || !in.Double(i.Loudness.TruePeakDbtp) ||
                                         !in.Double(i.Loudness.Seconds)))
            return damaged();
        i.Loudness.Measured = (flags & kLoudness) != 0;
        if (container >= texts.size() || codecName >= texts.size() ||
            codec > static_cast<std::uint64_t>(TAudioCodec::Other) ||
            aac > static_cast<std::uint64_t>(TAacProfile::Other))
            return damaged();
        i.Readable = (flags & kReadable) != 0;
        i.Vbr = (flags & kVbr) != 0;
        i.HasCoverArt = (flags & kCover) != 0;
        i.Container = texts[container];
        i.CodecName = texts[codecName];
        i.Codec = static_cast<TAudioCodec>(codec);
        i.AacProfile = static_cast<TAacProfile>(aac);
        const TId id = IdOf(e.Key);
        entries[id] = std::move(e);
    }
    std::uint64_t ratingCount = 0;
    if (!in.Number(ratingCount) || ratingCount > body.size()) return damaged();
    std::unordered_map<TId, TRatingEntry, TIdHash> ratings;
    for (std::uint64_t n = 0; n < ratingCount; ++n) {
        TRatingEntry r;
        std::uint64_t stars = 0;
        if (!in.Key(r.Key) || !in.Number(stars) || stars > 5)
            return damaged();
        r.Stars = static_cast<int>(stars);
        ratings[IdOf(r.Key)] = r;
    }
    if (!in.AtEnd()) return damaged();
    Entries = std::move(entries);
    Ratings = std::move(ratings);
    return true;
}

int TProbeCache::Save() {
    TWriter out;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Dirty) return 0;
        // Negative sizes and times never come from stat; a key that had one
        // would not survive the unsigned varints, so it is left out.
        const auto storable = [](const TEntry& e) {
            return e.Key.Size >= 0 && e.Key.MTimeSec >= 0 && e.Key.MTimeNsec >= 0 && e.Info.SampleRate >= 0 &&
                   e.Info.Channels >= 0 && e.Info.BitRate >= 0 && e.Info.CoverWidth >= 0 && e.Info.CoverHeight >= 0 &&
                   e.Info.CoverBytes >= 0 && e.Info.TagBytes >= 0;
        };
        std::map<std::string, std::uint64_t> textIndex;
        std::vector<const std::string*> texts;
        const auto indexOf = [&](const std::string& t) {
            const auto [it, added] = textIndex.emplace(t, texts.size());
            if (added) texts.push_back(&it->first);
            return it->second;
        };
        TWriter entries;
        std::uint64_t count = 0;
        for (const auto& [id, e] : Entries) {
            if (!storable(e)) continue;
            const TAudioInfo& i = e.Info;
            ++count;
            entries.Key(e.Key);
            entries.Number((i.Readable ? kReadable : 0) | (i.Vbr ? kVbr : 0) | (i.HasCoverArt ? kCover : 0) |
                           (i.Loudness.Measured ? kLoudness : 0));
            entries.Number(indexOf(i.Container));
            entries.Number(indexOf(i.CodecName));
            entries.Number(static_cast<std::uint64_t>(i.Codec));
            entries.Number(static_cast<std::uint64_t>(i.AacProfile));
            entries.Number(static_cast<std::uint64_t>(i.SampleRate));
            entries.Number(static_cast<std::uint64_t>(i.Channels));
            entries.Number(static_cast<std::uint64_t>(i.BitRate));
            entries.Double(i.Duration);
            entries.Number(static_cast<std::uint64_t>(i.CoverWidth));
            entries.Number(static_cast<std::uint64_t>(i.CoverHeight));
            entries.Number(static_cast<std::uint64_t>(i.CoverBytes));
            entries.Number(static_cast<std::uint64_t>(i.TagBytes));
            entries.Text(i.Error);
            entries.Text(i.AlbumKey);
            if (i.Loudness.Measured) {
                entries.Double(i.Loudness.IntegratedLufs);
                entries.Double(i.Loudness.TruePeakDbtp);
                entries.Double(i.Loudness.Seconds);
            }
        }
        out.Raw(kMagic, sizeof kMagic);
        out.Number(kFormatVersion);
        out.Number(avformat_version());
        out.Number(texts.size());
        for (const std::string* t : texts) out.Text(*t);
        out.Number(count);
        out.Out += entries.Out;
        TWriter ratings;
        std::uint64_t rated = 0;
        for (const auto& [id, r] : Ratings) {
            if (r.Key.Size < 0 || r.Key.MTimeSec < 0 || r.Key.MTimeNsec < 0 || r.Stars < 0) continue;
            ++rated;
            ratings.Key(r.Key);
            ratings.Number(static_cast<std::uint64_t>(r.Stars));
        }
        out.Number(rated);
        out.Out += ratings.Out;
        Dirty = false;
    }
    const std::uint64_t hash = Hash(out.Out);
    for (int i = 0; i < 8; ++i) out.Out += static_cast<char>(hash >> (8 * i));

    const auto failed = [this](int err) {
        std::lock_guard<std::mutex> guard(Lock);
        Dirty = true;  // still to be written
        return err;
    };
    if (Path.empty()) return failed(ENOENT);
    if (const int err = platform::MakeFolders(platform::FolderPart(Path))) return failed(err);
    platform::TTempFile file;
    int err = file.CreateBeside(Path);
    if (err == 0) err = file.Write(out.Out);
    if (err == 0) err = file.CommitReplacing();
    return err == 0 ? 0 : failed(err);
}

bool TProbeCache::Find(const TFileKey& key, TAudioInfo& out) const {
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = Entries.find(IdOf(key));
    if (it == Entries.end() || !(it->second.Key == key)) return false;
    out = it->second.Info;
    return true;
}

void TProbeCache::Put(const TFileKey& key, const TAudioInfo& info) {
    std::lock_guard<std::mutex> guard(Lock);
    Entries[IdOf(key)] = TEntry{key, info};
    Dirty = true;
}

bool TProbeCache::FindRating(const TFileKey& key, int& stars) const {
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = Ratings.find(IdOf(key));
    if (it == Ratings.end() || !(it->second.Key == key)) return false;
    stars = it->second.Stars;
    return true;
}

void TProbeCache::PutRating(const TFileKey& key, int stars) {
    std::lock_guard<std::mutex> guard(Lock);
    Ratings[IdOf(key)] = TRatingEntry{key, stars};
    Dirty = true;
}

std::size_t TProbeCache::Count() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Entries.size();
}
