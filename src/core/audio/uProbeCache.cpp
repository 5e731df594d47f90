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
    void Number(std::uint64_t v) { platform::AppendVarUint(Out, v); }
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
    bool Number(std::uint64_t& v) { return platform::ReadVarUint(In, At, v); }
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

// The texts many entries share, each written once and named by its place.
class TTextTable {
public:
    std::uint64_t IndexOf(const std::string& text) {
        const auto [it, added] = Index.emplace(text, Texts.size());
        if (added) Texts.push_back(&it->first);
        return it->second;
    }
    void WriteTo(TWriter& out) const {
        out.Number(Texts.size());
        for (const std::string* t : Texts) out.Text(*t);
    }

private:
    std::map<std::string, std::uint64_t> Index;
    std::vector<const std::string*> Texts;
};

// Negative sizes and times never come from stat; a key that had one would
// not survive the unsigned varints, so it is left out.
bool Storable(const TFileKey& key, const TAudioInfo& i) {
    return key.Size >= 0 && key.MTimeSec >= 0 && key.MTimeNsec >= 0 && i.SampleRate >= 0 && i.Channels >= 0 &&
           i.BitRate >= 0 && i.CoverWidth >= 0 && i.CoverHeight >= 0 && i.CoverBytes >= 0 && i.TagBytes >= 0;
}

// An entry's probe, after its key.
void WriteInfo(TWriter& out, const TAudioInfo& i, TTextTable& texts) {
    out.Number((i.Readable ? kReadable : 0) | (i.Vbr ? kVbr : 0) | (i.HasCoverArt ? kCover : 0) |
               (i.Loudness.Measured ? kLoudness : 0));
    out.Number(texts.IndexOf(i.Container));
    out.Number(texts.IndexOf(i.CodecName));
    out.Number(static_cast<std::uint64_t>(i.Codec));
    out.Number(static_cast<std::uint64_t>(i.AacProfile));
    out.Number(static_cast<std::uint64_t>(i.SampleRate));
    out.Number(static_cast<std::uint64_t>(i.Channels));
    out.Number(static_cast<std::uint64_t>(i.BitRate));
    out.Double(i.Duration);
    out.Number(static_cast<std::uint64_t>(i.CoverWidth));
    out.Number(static_cast<std::uint64_t>(i.CoverHeight));
    out.Number(static_cast<std::uint64_t>(i.CoverBytes));
    out.Number(static_cast<std::uint64_t>(i.TagBytes));
    out.Text(i.Error);
    out.Text(i.AlbumKey);
    if (i.Loudness.Measured) {
        out.Double(i.Loudness.IntegratedLufs);
        out.Double(i.Loudness.TruePeakDbtp);
        out.Double(i.Loudness.Seconds);
    }
}

// What WriteInfo wrote, its texts named in `texts`; false for anything
// that does not read as such.
bool ReadInfo(TReader& in, const std::vector<std::string>& texts, TAudioInfo& i) {
    std::uint64_t flags, container, codecName, codec, aac;
    if (!in.Number(flags) || !in.Number(container) || !in.Number(codecName) || !in.Number(codec) ||
        !in.Number(aac) || !in.NumberAs(i.SampleRate) || !in.NumberAs(i.Channels) || !in.NumberAs(i.BitRate) ||
        !in.Double(i.Duration) || !in.NumberAs(i.CoverWidth) || !in.NumberAs(i.CoverHeight) ||
        !in.NumberAs(i.CoverBytes) || !in.NumberAs(i.TagBytes) || !in.Text(i.Error) || !in.Text(i.AlbumKey))
        return false;
    if ((flags & kLoudness) != 0 && (!in.Double(i.Loudness.IntegratedLufs) || !in.Double(i.Loudness.TruePeakDbtp) ||
                                     !in.Double(i.Loudness.Seconds)))
        return false;
    i.Loudness.Measured = (flags & kLoudness) != 0;
    if (container >= texts.size() || codecName >= texts.size() ||
        codec > static_cast<std::uint64_t>(TAudioCodec::Other) || aac > static_cast<std::uint64_t>(TAacProfile::Other))
        return false;
    i.Readable = (flags & kReadable) != 0;
    i.Vbr = (flags & kVbr) != 0;
    i.HasCoverArt = (flags & kCover) != 0;
    i.Container = texts[container];
    i.CodecName = texts[codecName];
    i.Codec = static_cast<TAudioCodec>(codec);
    i.AacProfile = static_cast<TAacProfile>(aac);
    return true;
}

// What the bytes around the entries say: ours and whole, of an older
// format (not damaged, only old), or damaged.
enum class TFrame { Good, Old, Damaged };

// The magic and the hash after the body; `body` gets the bytes the hash covers.
TFrame CheckFrame(std::string_view bytes, std::string_view& body) {
    if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return TFrame::Damaged;
    body = bytes.substr(0, bytes.size() - 8);
    std::uint64_t stored = 0;
    for (int i = 0; i < 8; ++i)
        stored |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[bytes.size() - 8 + i])) << (8 * i);
    // A file of the version before hashed another way: not damaged, only old.
    TReader head(body.substr(sizeof kMagic));
    std::uint64_t headVersion = 0;
    if (head.Number(headVersion) && headVersion < kFormatVersion) return TFrame::Old;
    return stored == Hash(body) ? TFrame::Good : TFrame::Damaged;
}

// Our format's version and libavformat's, at the start of the body.
TFrame ReadVersions(TReader& in) {
    std::uint64_t version = 0, library = 0;
    if (!in.Number(version) || version != kFormatVersion || !in.Number(library)) return TFrame::Damaged;
    // Another libavformat may read files otherwise.
    return library == avformat_version() ? TFrame::Good : TFrame::Old;
}

bool ReadTexts(TReader& in, std::size_t most, std::vector<std::string>& texts) {
    std::uint64_t count = 0;
    if (!in.Number(count) || count > most) return false;
    texts.resize(count);
    for (auto& t : texts)
        if (!in.Text(t)) return false;
    return true;
}

}  // namespace

int ReadFileKey(const std::string& path, TFileKey& out) {
    platform::TFileStat st;
    if (const int err = platform::StatPath(path, st)) return err;
    out = {st.Size, st.MTimeSec, st.MTimeNsec, st.Id.Inode, st.Id.Device};
    return 0;
}

TProbeCache::TProbeCache(std::string filePath) : Path(std::move(filePath)) {}

// The name is appended without a separator, so the folder has to come with its trailing one.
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
    std::string_view body;
    if (const TFrame frame = CheckFrame(bytes, body); frame != TFrame::Good) return frame == TFrame::Old ? false : damaged();
    TReader in(body.substr(sizeof kMagic));
    if (const TFrame frame = ReadVersions(in); frame != TFrame::Good) return frame == TFrame::Old ? false : damaged();
    // Past the hash, a bad field is a bug of the writer, or a forgery: either way nothing is taken.
    std::vector<std::string> texts;
    std::uint64_t entryCount = 0;
    if (!ReadTexts(in, body.size(), texts) || !in.Number(entryCount) || entryCount > body.size()) return damaged();
    std::unordered_map<TId, TEntry, TIdHash> entries;
    entries.reserve(entryCount);
    for (std::uint64_t n = 0; n < entryCount; ++n) {
        TEntry e;
        if (!in.Key(e.Key) || !ReadInfo(in, texts, e.Info)) return damaged();
        const TId id = IdOf(e.Key);
        entries[id] = std::move(e);
    }
    std::uint64_t ratingCount = 0;
    if (!in.Number(ratingCount) || ratingCount > body.size()) return damaged();
    std::unordered_map<TId, TRatingEntry, TIdHash> ratings;
    for (std::uint64_t n = 0; n < ratingCount; ++n) {
        TRatingEntry r;
        std::uint64_t stars = 0;
        if (!in.Key(r.Key) || !in.Number(stars) || stars > 5) return damaged();
        r.Stars = static_cast<int>(stars);
        ratings[IdOf(r.Key)] = r;
    }
    if (!in.AtEnd()) return damaged();
    Entries = std::move(entries);
    Ratings = std::move(ratings);
    return true;
}

std::string TProbeCache::Serialized() const {
    TTextTable texts;
    TWriter entries;
    std::uint64_t count = 0;
    for (const auto& [id, e] : Entries) {
        if (!Storable(e.Key, e.Info)) continue;
        ++count;
        entries.Key(e.Key);
        WriteInfo(entries, e.Info, texts);
    }
    TWriter ratings;
    std::uint64_t rated = 0;
    for (const auto& [id, r] : Ratings) {
        if (r.Key.Size < 0 || r.Key.MTimeSec < 0 || r.Key.MTimeNsec < 0 || r.Stars < 0) continue;
        ++rated;
        ratings.Key(r.Key);
        ratings.Number(static_cast<std::uint64_t>(r.Stars));
    }
    TWriter out;
    out.Raw(kMagic, sizeof kMagic);
    out.Number(kFormatVersion);
    out.Number(avformat_version());
    texts.WriteTo(out);
    out.Number(count);
    out.Out += entries.Out;
    out.Number(rated);
    out.Out += ratings.Out;
    const std::uint64_t hash = Hash(out.Out);
    for (int i = 0; i < 8; ++i) out.Out += static_cast<char>(hash >> (8 * i));
    return std::move(out.Out);
}

int TProbeCache::Save() {
    std::string bytes;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Dirty) return 0;
        bytes = Serialized();
        Dirty = false;
    }
    const auto failed = [this](int err) {
        std::lock_guard<std::mutex> guard(Lock);
        Dirty = true;  // still to be written
        return err;
    };
    if (Path.empty()) return failed(ENOENT);
    if (const int err = platform::MakeFolders(platform::FolderPart(Path))) return failed(err);
    platform::TTempFile file;
    int err = file.CreateBeside(Path);
    if (err == 0) err = file.Write(bytes);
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
