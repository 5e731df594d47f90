#pragma once
// What the list's files are as audio, and what each becomes on the target,
// for a profile that converts. The files are read on every core after each
// load (the probe cache answers for those read before); as each is known,
// the list is given its size on the target, which the fills and the copy's
// check count: the file's own size when the target plays it, the
// conversion's exact size once the conversion cache holds it, an estimate
// before that. All of it is asked from one thread (the window's, or the
// run's); only the reading runs on others.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/uConversionCache.h"
#include "core/audio/uProbe.h"
#include "core/audio/uProbeCache.h"
#include "core/audio/uProfile.h"
#include "core/audio/uSizeEstimate.h"
#include "core/model/uAudioFiles.h"

class TLog;

enum class TLandingKind : std::uint8_t {
    Unknown,    // not read yet (or not found)
    AsItIs,     // the target plays it: copied byte for byte
    Converted,  // converted to the profile's format
    NotAudio,   // cannot be read as audio: lands nowhere
};

// What one entry becomes on the target.
struct TLanding {
    TLandingKind Kind = TLandingKind::Unknown;
    bool Exact = false;     // Size is what lands, not an estimate
    bool Reported = false;  // NotAudio, or passed over for its size: its line is in the log
    bool BadLength = false;  // Converted: the estimate comes from a length the file cannot hold
    bool ConvertFailed = false;  // NotAudio: a copy tried to convert it and could not
    std::int64_t Size = 0;     // bytes on the target; -1: none
    std::int64_t AtLeast = 0;  // what it takes at the least (Size when exact)
    std::string Reason;        // NotAudio: why
    double Seconds = -1;       // the song's length as read; negative: not known
    // Levelling: the gain it gets, 0 when not levelled; an MP3 the target
    // plays, in whole steps of its global gain (Mp3Steps), its undo tag
    // counted in Size.
    bool Levelled = false;
    double GainDb = 0;
    int Mp3Steps = 0;
};

class TListAudio {
public:
    // Called every few milliseconds while the run waits for files to be read:
    // `done` of `total`; false gives up the wait.
    using TWaiting = std::function<bool(std::size_t done, std::size_t total)>;

    // The probe cache and the conversion cache of the user's cache home;
    // lines go to `log`.
    TListAudio(TProfile profile, TLog& log, std::int64_t cacheCapBytes);
    // Stops reading; keeps what was read in the probe cache.
    ~TListAudio();
    TListAudio(const TListAudio&) = delete;
    TListAudio& operator=(const TListAudio&) = delete;

    const TProfile& Profile() const { return Current; }
    // Another profile that converts: what is known is looked at anew.
    void SetProfile(TAudioFiles& files, TProfile profile);

    // Starts reading the found entries added to `files` since the last call.
    void Track(TAudioFiles& files);
    // The list was emptied: nothing known stays.
    void Forget();
    // Takes what was read since the last call into the list. True when
    // anything changed.
    bool Update(TAudioFiles& files);
    // The entries (by EntryId) found unreadable as audio since the last call.
    std::vector<std::int32_t> TakeNotAudio() { return std::exchange(NotAudioTaken, {}); }
    // Waits until every found entry that `needed` selects is known, reading
    // those no reader has taken yet right here. False when `waiting` gave up.
    bool Await(TAudioFiles& files, const std::function<bool(const TAudioFile&)>& needed, const TWaiting& waiting);

    // Files read (or found in the probe cache) of those to read.
    std::size_t Done() const;
    std::size_t Total() const;
    bool Reading() const { return Done() < Total(); }

    const TLanding& LandingOf(const TAudioFile& file) const;
    // The name the file lands under, before the target adapts it: its own, or
    // with the conversion's extension.
    std::string LandedName(const TAudioFile& file) const;
    // The one line for a file that cannot be read as audio, once per entry.
    void ReportNotAudio(const TAudioFile& file);
    // The one line for a file to convert that a fill passes over because its
    // estimate alone is more than `room`, the most the fill can take, once
    // per entry. Nothing for a file whose size is exact or that fits.
    void ReportTooLarge(const TAudioFile& file, std::int64_t room);
    // The conversion of `file` is in the cache now (the copy made it): its
    // exact size from here on.
    void Converted(TAudioFiles& files, const TAudioFile& file, std::int64_t size);

    // The copy could not convert `file` (its line is in the log): it lands
    // nowhere from here on. `lasting`: the file itself is at fault, so it is
    // not tried again, in later runs too, until it changes.
    void ConversionFailed(TAudioFiles& files, const TAudioFile& file, const std::string& why, bool lasting);
    // Null when the cache folder cannot be made or written to (its line
    // is in the log).
    TConversionCache* ConversionCache() { return CacheOpen ? &Conversions : nullptr; }
    // Adds the conversion cache's lines (an entry removed, a conversion it
    // could not keep) to the log; from the thread that owns the log.
    void ReportCache();

private:
    struct TBatch {
        std::vector<std::int32_t> Ids;
        std::vector<std::int64_t> Sizes;
        std::unique_ptr<TProber> Prober;
    };
    // Where an entry's reading is: its batch and place in it.
    struct TPlace {
        std::int32_t Batch = -1;
        std::int32_t Index = -1;
    };
    void Take(TAudioFiles& files, std::int32_t batch, std::int32_t index);
    TLanding Land(const std::string& path, std::int64_t size, const TAudioInfo& info, std::int32_t id);
    // Takes the song's loudness into its album, and lands anew the album's
    // songs whose gain that changed.
    void JoinAlbum(TAudioFiles& files, std::int32_t id, const std::string& path, const TAudioInfo& info);
    bool Levels() const { return Current.Converts && Current.Loudness.Level != TLoudnessLevel::Off; }
    struct TLevelled {
        TLoudness Loudness;
        std::string Album;  // folder and album key; empty: none
        std::int32_t Batch = -1, Index = -1;
    };
    std::vector<TLevelled> Levelling;  // by Id
    std::map<std::string, std::vector<std::int32_t>> Albums;
    struct TClaim {
        double Duration = 0;
        std::int64_t FileSize = 0;
    };
    std::vector<TClaim> Claims;  // by Id: what a BadLength estimate came from
    const TCoverSize* FolderCover(const std::string& path);
    void SaveProbes();

    TProfile Current;
    TLog& Log;
    TProbeCache Probes;
    TConversionCache Conversions;
    bool CacheOpen = false;
    bool ProbeSaveSaid = false;
    std::vector<TBatch> Batches;
    std::vector<TPlace> Places;      // by Id
    std::vector<TLanding> Landings;  // by Id
    std::int32_t Tracked = 0;        // Ids below this are read or being read
    std::map<std::string, std::optional<TCoverSize>> Covers;  // by folder

    // Results as the readers hand them over, taken by Update.
    mutable std::mutex ResultsLock;
    std::vector<TPlace> Results;
    std::vector<std::int32_t> NotAudioTaken;
};

// The least a conversion can come to against its estimate: the room a
// top-up must have before converting a file is worth it.
std::int64_t ConvertedSizeAtLeast(const TConversion& to, std::int64_t estimate);
