/*
 * Works out whether each list entry lands as it is, converted or nowhere, and at what size, and
 * keeps that current as readings, profiles and copies change. Track hands new entries to a batch's
 * prober, whose callback queues their places in Results; Update and Await pass them to Take, which
 * has Land judge the reading and writes the size to the list. Places, Landings, Levelling and
 * Claims are indexed by EntryId, and Forget drops them together. The callback touches only
 * Results, under ResultsLock; the other members used here have no lock of this class, so its
 * methods belong to one thread.
 */
#include "core/run/uListAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/audio/uMp3Gain.h"
#include "core/audio/uMp3Retag.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

namespace {

// How often a wait hands over to the host.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// Estimates stay above what lands by design; these bound how far below an
// estimate a conversion can come. MP3 at a constant bitrate is counted
// frame by frame, so only the tags and the re-encoded cover can come out
// smaller; FFmpeg's AAC encoder spends less than its bitrate on plain music.
constexpr double kMp3Below = 0.02;
// 64 KiB taken off on top of the share, which alone would be little on a short song.
constexpr std::int64_t kMp3BelowBytes = 64 << 10;
constexpr double kAacBelow = 0.5;

// LandingOf returns a reference, so its answer for an entry it does not hold must outlive the
// call.
const TLanding kUnknown{};

}  // namespace

// An MP3 estimate of 5,000,000 bytes gives 4,900,000 less 65,536, so 4,834,464; another format
// gives 2,500,000. An MP3 estimate of 60,000 would fall below zero and gives 0.
std::int64_t ConvertedSizeAtLeast(const TConversion& to, std::int64_t estimate) {
    const double below = to.Format == TOutputFormat::Mp3 ? kMp3Below : kAacBelow;
    const std::int64_t bytes = to.Format == TOutputFormat::Mp3 ? kMp3BelowBytes : 0;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(static_cast<double>(estimate) * (1.0 - below)) - bytes);
}

// An empty path or folder leaves that cache out. A failure to load or open one is logged, and the
// object is still made.
TListAudio::TListAudio(TProfile profile, TLog& log, std::int64_t cacheCapBytes)
    : Current(std::move(profile)),
      Log(log),
      Probes(TProbeCache::DefaultPath()),
      Conversions(TConversionCache::DefaultFolder(), cacheCapBytes) {
    if (!Probes.FilePath().empty()) {
        std::string line;
        if (!Probes.Load(&line) && !line.empty()) {
            Log.AddError(line);
            ProbeSaveSaid = true;  // what kept it from being read likely keeps it from being written
        }
    }
    if (!Conversions.Folder().empty()) {
        const int err = Conversions.Open();
        // Gates the later uses of Conversions: Land, ReportCache and ConversionCache all look at
        // it first.
        CacheOpen = err == 0;
        if (err != 0) Log.AddError(platform::FormatText(txt::CacheUnusable, {Conversions.Folder(), std::strerror(err)}));
    }
}

// The probers go first because they hold a callback that locks ResultsLock and a pointer to
// Probes. ResultsLock is declared after Batches, so left to the members' own order it would be
// destroyed before them. Saving last also keeps what they read up to the stop.
TListAudio::~TListAudio() {
    for (TBatch& batch : Batches) batch.Prober->Stop();
    Batches.clear();
    SaveProbes();
}

void TListAudio::SaveProbes() {
    // Only what lasts was kept; a cache that cannot be written costs a
    // second reading next time, nothing more: said once.
    if (Probes.FilePath().empty()) return;
    const int err = Probes.Save();
    if (err != 0 && !ProbeSaveSaid) {
        ProbeSaveSaid = true;
        Log.AddError(platform::FormatText(txt::ProbeCacheNotSaved, {Probes.FilePath(), std::strerror(err)}));
    }
}

void TListAudio::ReportCache() {
    if (CacheOpen)
        for (const std::string& line : Conversions.TakeLines()) Log.AddError(line);
}

void TListAudio::SetProfile(TAudioFiles& files, TProfile profile) {
    // Asked before Current is replaced, because Levels looks at Current.
    const bool measured = Levels();
    Current = std::move(profile);
    if (Levels() && !measured) {
        // Levelling now: every file read again (the cache answers) and measured.
        Forget();
        Track(files);
        return;
    }
    // Folder covers are looked up afresh for the new landings.
    Covers.clear();
    for (std::size_t id = 0; id < Places.size(); ++id) {
        const TPlace place = Places[id];
        // Entries not taken yet are left alone: Update lands them later, by then under the new
        // profile. The others land anew from the reading already held, without opening the prober
        // again, and a conversion that failed under the old profile is judged again too.
        if (place.Batch < 0 || Landings[id].Kind == TLandingKind::Unknown) continue;
        const bool reported = Landings[id].Reported;
        Take(files, place.Batch, place.Index);
        Landings[id].Reported = reported;
    }
}

// Ids from Tracked up to the list's next id are new. With Tracked 10 and a next id of 14, the
// found entries among 10 to 13 form one batch.
void TListAudio::Track(TAudioFiles& files) {
    const std::int32_t next = files.NextEntryId();
    if (next < Tracked) Forget();  // emptied and loaded again meanwhile
    if (next == Tracked) return;
    TBatch batch;
    std::vector<std::string> paths;
    for (const TAudioFile& f : files.GetFiles()) {
        // A row not found still gets its slots below, but its place keeps batch -1, so it stays
        // Unknown and is never waited for.
        if (f.EntryId < Tracked || !f.Found) continue;
        batch.Ids.push_back(f.EntryId);
        batch.Sizes.push_back(f.FileSize);
        paths.push_back(f.FilePath);
    }
    Places.resize(static_cast<std::size_t>(next));
    Landings.resize(static_cast<std::size_t>(next));
    Tracked = next;
    if (paths.empty()) return;
    const auto batchIndex = static_cast<std::int32_t>(Batches.size());
    // Ids, Sizes and paths were filled together, so index i means the same file in the batch and
    // in its prober.
    for (std::size_t i = 0; i < batch.Ids.size(); ++i)
        Places[static_cast<std::size_t>(batch.Ids[i])] = {batchIndex, static_cast<std::int32_t>(i)};
    batch.Prober = std::make_unique<TProber>(std::move(paths), Probes.FilePath().empty() ? nullptr : &Probes);
    batch.Prober->MeasureLoudness(Levels());
    // Runs on the reading threads, so it only queues. It captures the batch's index, not its
    // address, since Batches moves its elements as it grows. It is set before Start so that no
    // result is missed.
    batch.Prober->OnResult([this, batchIndex](std::size_t index, const TAudioInfo&) {
        std::lock_guard guard(ResultsLock);
        Results.push_back({batchIndex, static_cast<std::int32_t>(index)});
    });
    batch.Prober->Start();
    Batches.push_back(std::move(batch));
}

void TListAudio::Forget() {
    for (TBatch& batch : Batches) batch.Prober->Stop();
    Batches.clear();
    {
        // Emptied only after the probers are gone: a late result would name a batch index that the
        // next Track gives to other files.
        std::lock_guard guard(ResultsLock);
        Results.clear();
    }
    Places.clear();
    NotAudioTaken.clear();
    Landings.clear();
    Claims.clear();
    Covers.clear();
    Levelling.clear();
    Albums.clear();
    Tracked = 0;
}

std::size_t TListAudio::Done() const {
    std::size_t done = 0;
    for (const TBatch& batch : Batches) done += batch.Prober->Done();
    return done;
}

std::size_t TListAudio::Total() const {
    std::size_t total = 0;
    for (const TBatch& batch : Batches) total += batch.Prober->Count();
    return total;
}

bool TListAudio::Update(TAudioFiles& files) {
    std::vector<TPlace> taken;
    {
        // Swapped out so that the lock is held for a moment only, and the readers can go on
        // queueing while Take works.
        std::lock_guard guard(ResultsLock);
        taken.swap(Results);
    }
    for (const TPlace& place : taken)
        if (place.Batch < static_cast<std::int32_t>(Batches.size())) Take(files, place.Batch, place.Index);
    // Written when the last reading has been taken, not after each result.
    if (!taken.empty() && !Reading()) SaveProbes();
    return !taken.empty();
}

// May run more than once for an entry, from Update, Await and SetProfile. A place whose file is
// not read yet is left as it is.
void TListAudio::Take(TAudioFiles& files, std::int32_t batchIndex, std::int32_t index) {
    TBatch& batch = Batches[static_cast<std::size_t>(batchIndex)];
    const auto at = static_cast<std::size_t>(index);
    if (!batch.Prober->IsKnown(at)) return;
    const std::int32_t id = batch.Ids[at];
    TLanding& landing = Landings[static_cast<std::size_t>(id)];
    // Land returns a fresh landing, so the mark is carried over; otherwise the entry's line would
    // be logged again.
    const bool reported = landing.Reported;
    // Comes before Land, which takes the gain from the album figure this song is now part of. It
    // also grows Levelling to hold the id.
    JoinAlbum(files, id, batch.Prober->Path(at), batch.Prober->Info(at));
    // Set only after JoinAlbum, which takes a batch of 0 or more as a sign that the song has
    // already joined.
    Levelling[static_cast<std::size_t>(id)].Batch = batchIndex;
    Levelling[static_cast<std::size_t>(id)].Index = index;
    landing = Land(batch.Prober->Path(at), batch.Sizes[at], batch.Prober->Info(at), id);
    landing.Reported = reported;
    if (landing.Kind == TLandingKind::NotAudio && !landing.ConvertFailed) NotAudioTaken.push_back(id);
    if (landing.BadLength) {
        if (Claims.size() <= static_cast<std::size_t>(id)) Claims.resize(static_cast<std::size_t>(id) + 1);
        Claims[static_cast<std::size_t>(id)] = {batch.Prober->Info(at).Duration, batch.Sizes[at]};
    }
    files.SetSizeOnTarget(id, landing.Size);
}

void TListAudio::JoinAlbum(TAudioFiles& files, std::int32_t id, const std::string& path, const TAudioInfo& info) {
    if (Levelling.size() <= static_cast<std::size_t>(id)) Levelling.resize(static_cast<std::size_t>(id) + 1);
    TLevelled& own = Levelling[static_cast<std::size_t>(id)];
    const bool known = own.Batch >= 0;
    own.Loudness = info.Loudness;
    // A song joins once; a second call only refreshes its loudness. Joining twice would count it
    // double in the album's figure.
    if (known || !info.Loudness.Measured || info.AlbumKey.empty()) return;
    // The folder is part of the key, so albums with the same key in two folders are levelled
    // apart.
    own.Album = platform::FolderPart(path) + '\n' + info.AlbumKey;
    std::vector<std::int32_t>& album = Albums[own.Album];
    album.push_back(id);
    // Albums are gathered even when songs are levelled one by one, so SetProfile can switch to
    // album levelling without measuring again.
    if (!LevelsByAlbum(Current.Loudness, Current.Layout.Order)) return;
    // The album's figure moved: its songs known before land anew.
    for (const std::int32_t other : album) {
        if (other == id) continue;
        const TLevelled& l = Levelling[static_cast<std::size_t>(other)];
        if (l.Batch < 0) continue;
        TLanding& landing = Landings[static_cast<std::size_t>(other)];
        const bool reported = landing.Reported;
        const TProber& prober = *Batches[static_cast<std::size_t>(l.Batch)].Prober;
        const auto at = static_cast<std::size_t>(l.Index);
        // Each song that joins lands all earlier ones anew: for an album of ten that makes 45
        // extra landings, but the sizes fit the album's figure as known so far.
        landing = Land(prober.Path(at), Batches[static_cast<std::size_t>(l.Batch)].Sizes[at], prober.Info(at), other);
        landing.Reported = reported;
        files.SetSizeOnTarget(other, landing.Size);
    }
}

TLanding TListAudio::Land(const std::string& path, std::int64_t size, const TAudioInfo& info, std::int32_t id) {
    TLanding landing;
    if (!info.Readable) {
        landing.Kind = TLandingKind::NotAudio;
        landing.Size = -1;
        landing.Exact = true;
        landing.Reason = info.Error;
        return landing;
    }
    // A length of zero or less leaves Seconds at -1, not known.
    if (info.Duration > 0) landing.Seconds = info.Duration;
    // The figure the gain is taken from: the song's, or its album's.
    TLoudness loudness = info.Loudness;
    if (Levels() && static_cast<std::size_t>(id) < Levelling.size() &&
        LevelsByAlbum(Current.Loudness, Current.Layout.Order)) {
        const TLevelled& own = Levelling[static_cast<std::size_t>(id)];
        if (const auto album = Albums.find(own.Album); !own.Album.empty() && album != Albums.end()) {
            std::vector<TLoudness> songs;
            // Takes in the members read so far, so the figure can move until the album's last song
            // is known.
            for (const std::int32_t member : album->second) songs.push_back(Levelling[static_cast<std::size_t>(member)].Loudness);
            loudness = AlbumLoudness(songs);
        }
    }
    // A figure of -70 LUFS or less gets no gain: against a target of -14 it would ask for 56 dB or
    // more.
    const bool measured = Levels() && loudness.Measured && loudness.IntegratedLufs > -70.0;
    if (Plays(Current, info)) {
        landing.Kind = TLandingKind::AsItIs;
        landing.Exact = true;
        landing.Size = landing.AtLeast = size;
        // Its tags rewritten as the unit reads them: the size it lands at.
        if (RetagsMp3(Current, path))
            if (const std::int64_t retagged = RetaggedMp3Size(path, Current.ConvertTo); retagged >= 0)
                landing.Size = landing.AtLeast = retagged;
        // A file copied as it is can be levelled here only as MP3, through its global gain; files
        // of other codecs keep their level.
        if (measured && info.Codec == TAudioCodec::Mp3) {
            const TLevelling& l = Current.Loudness;
            landing.Mp3Steps =
                Mp3GainSteps(l.TargetLufs - loudness.IntegratedLufs, l.TruePeakDbtp - loudness.TruePeakDbtp);
            // One step is a factor of 2 to the power 0.25, about 1.505 dB, so -2 steps give about
            // -3.01 dB.
            landing.GainDb = landing.Mp3Steps * 20 * std::log10(std::pow(2.0, 0.25));
            landing.Levelled = landing.Mp3Steps != 0;
            // Added to the size after retagging, where that applied, as both changes land in the
            // same file.
            if (landing.Levelled) landing.Size = landing.AtLeast = landing.Size + kMp3GainUndoTagBytes;
        }
        return landing;
    }
    landing.Kind = TLandingKind::Converted;
    // A copy, as the gain set below is this song's own; the cache key and the estimate are both
    // taken from it.
    TConversion to = Current.ConvertTo;
    if (measured) {
        // Tenths of a dB: below what anyone hears, and the cache key stays the same run to run.
        const double gain = GainToTarget(loudness, Current.Loudness.TargetLufs, Current.Loudness.TruePeakDbtp);
        landing.GainDb = to.GainDb = std::round(gain * 10) / 10;
        // A gain of -0.04 rounds to -0, which equals 0 but keeps its sign; setting it gives the
        // same value as no gain.
        if (landing.GainDb == 0) landing.GainDb = to.GainDb = 0;  // no -0
        landing.Levelled = landing.GainDb != 0;
    }
    if (CacheOpen) {
        const std::string key = TConversionCache::KeyOf(path, to);
        // An empty key finds nothing and falls through to the estimate. A hit is the size of an
        // earlier conversion, so neither estimate nor BadLength is needed.
        if (const auto cached = key.empty() ? std::nullopt : Conversions.KnownSize(key)) {
            landing.Exact = true;
            landing.Size = landing.AtLeast = *cached;
            return landing;
        }
    }
    landing.Size = EstimateConvertedSize(to, info, info.HasCoverArt ? nullptr : FolderCover(path));
    landing.AtLeast = ConvertedSizeAtLeast(to, landing.Size);
    landing.BadLength = ClaimsMoreThanItHolds(info, size);
    return landing;
}

// Looks once per folder and keeps a miss as well, as an empty optional. The pointer leads into
// Covers and holds until SetProfile or Forget clears it.
const TCoverSize* TListAudio::FolderCover(const std::string& path) {
    const std::string folder = platform::FolderPart(path);
    auto it = Covers.find(folder);
    if (it == Covers.end()) {
        std::optional<TCoverSize> cover;
        const std::string coverPath = FolderCoverPath(path);
        TCoverSize found;
        if (!coverPath.empty() && ReadCoverFile(coverPath, found.Width, found.Height, found.Bytes)) cover = found;
        it = Covers.emplace(folder, cover).first;
    }
    return it->second ? &*it->second : nullptr;
}

bool TListAudio::Await(TAudioFiles& files, const std::function<bool(const TAudioFile&)>& needed,
                       const TWaiting& waiting) {
    Update(files);
    // Every needed entry not taken into the list yet: a reader marks a file
    // known before it hands the result over, so being known is not enough.
    std::vector<TPlace> wanted;
    for (const TAudioFile& f : files.GetFiles()) {
        // Entries added since the last Track have no place yet and are not waited for, so Track
        // comes first.
        if (!f.Found || f.EntryId >= Tracked || !needed(f)) continue;
        const TPlace place = Places[static_cast<std::size_t>(f.EntryId)];
        if (place.Batch >= 0 && Landings[static_cast<std::size_t>(f.EntryId)].Kind == TLandingKind::Unknown)
            wanted.push_back(place);
    }
    auto last = std::chrono::steady_clock::now();
    bool going = true;
    for (const TPlace& place : wanted) {
        if (!going) break;
        // Each wait is one file's reading at most: the host is heard between.
        Batches[static_cast<std::size_t>(place.Batch)].Prober->WaitFor(static_cast<std::size_t>(place.Index));
        // Checked only between files: with readings of 20 ms each, the host is asked after the
        // third, at 60 ms.
        if (std::chrono::steady_clock::now() - last >= kWaitSlice) {
            last = std::chrono::steady_clock::now();
            Update(files);
            // Giving up ends the loop but not the method: what was read by then is still taken and
            // saved below.
            going = !waiting || waiting(Done(), Total());
        }
    }
    Update(files);
    // Taken here, whether or not the readers have handed them over yet.
    for (const TPlace& place : wanted) Take(files, place.Batch, place.Index);
    // Kept now, not only once a later look finds the readers done: the run
    // that waited says here, in its own log, when the cache cannot be written.
    SaveProbes();
    // Reports the final count, and its answer still decides the result. A host that has given up
    // is not asked again.
    if (going && !wanted.empty() && waiting) going = waiting(Done(), Total());
    return going;
}

// The reference leads into Landings and is good only until Track resizes it or Forget clears it.
const TLanding& TListAudio::LandingOf(const TAudioFile& file) const {
    if (file.EntryId < 0 || static_cast<std::size_t>(file.EntryId) >= Landings.size()) return kUnknown;
    return Landings[static_cast<std::size_t>(file.EntryId)];
}

std::string TListAudio::LandedName(const TAudioFile& file) const {
    std::string name = platform::FileNamePart(file.FilePath);
    if (LandingOf(file).Kind != TLandingKind::Converted) return name;
    const auto dot = name.rfind('.');
    // Cuts at the last dot only: "a.b.flac" becomes "a.b" before the new extension. A name whose
    // only dot comes first, as ".song", stays whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name + ConvertedExtension(Current.ConvertTo);
}

void TListAudio::ReportNotAudio(const TAudioFile& file) {
    if (file.EntryId < 0 || static_cast<std::size_t>(file.EntryId) >= Landings.size()) return;
    TLanding& landing = Landings[static_cast<std::size_t>(file.EntryId)];
    // ConversionFailed sets Reported itself, so an entry it marked gets no second line here.
    if (landing.Kind != TLandingKind::NotAudio || landing.Reported) return;
    landing.Reported = true;
    Log.AddError(platform::FormatText(txt::NotAudio, {file.FilePath, landing.Reason}));
}

namespace {
// Drops the fraction: 3725.9 becomes 3725 and reads 1:02:05. Hours are not wrapped into days.
std::string HoursMinutesSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}
}  // namespace

void TListAudio::ReportTooLarge(const TAudioFile& file, std::int64_t room) {
    if (file.EntryId < 0 || static_cast<std::size_t>(file.EntryId) >= Landings.size()) return;
    TLanding& landing = Landings[static_cast<std::size_t>(file.EntryId)];
    // Judged by AtLeast, not by the estimate shown: an MP3 estimated at 5,000,000 bytes can come
    // to 4,834,464, so a room of 4,900,000 logs nothing and one of 4,800,000 does.
    if (landing.Kind != TLandingKind::Converted || landing.Exact || landing.Reported || landing.AtLeast <= room)
        return;
    landing.Reported = true;
    // Room can be negative; it is shown as 0.
    const std::string estimate = platform::SizeKb(landing.Size), left = platform::SizeKb(std::max<std::int64_t>(room, 0));
    // With a length the file cannot hold, the line is an error that names the claimed length and
    // the real size, since the estimate rests on that claim.
    if (landing.BadLength && static_cast<std::size_t>(file.EntryId) < Claims.size()) {
        const TClaim& claim = Claims[static_cast<std::size_t>(file.EntryId)];
        Log.AddError(platform::FormatText(txt::PassedOverBadLength, {file.FilePath, HoursMinutesSeconds(claim.Duration),
                                                                     platform::SizeKb(claim.FileSize), estimate, left}));
    } else {
        Log.Add(platform::FormatText(txt::PassedOverTooLarge, {file.FilePath, estimate, left}));
    }
}

void TListAudio::ConversionFailed(TAudioFiles& files, const TAudioFile& file, const std::string& why,
                                  bool lasting) {
    if (file.EntryId < 0 || static_cast<std::size_t>(file.EntryId) >= Landings.size()) return;
    TLanding& landing = Landings[static_cast<std::size_t>(file.EntryId)];
    // Starts from a blank landing so that no gain, length or estimate of the planned conversion
    // stays behind.
    landing = {};
    landing.Kind = TLandingKind::NotAudio;
    landing.Size = -1;
    landing.Exact = true;
    landing.Reason = why;
    landing.Reported = true;
    landing.ConvertFailed = true;
    files.SetSizeOnTarget(file.EntryId, -1);
    // Without `lasting` only this landing changes; the probe cache keeps no trace, so a later run
    // can try again.
    if (!lasting || Probes.FilePath().empty()) return;
    // Kept as what the file is: the next reading finds it unreadable, until
    // its size or time changes.
    TFileKey key;
    // The key is read from the file as it is now; when that fails, nothing is kept and the entry
    // is still marked for this run.
    if (ReadFileKey(file.FilePath, key) != 0) return;
    TAudioInfo info;
    info.Error = why;
    Probes.Put(key, info);
    SaveProbes();
}

void TListAudio::Converted(TAudioFiles& files, const TAudioFile& file, std::int64_t size) {
    // Done before the checks, so the cache's lines reach the log even when the entry is no longer
    // known.
    ReportCache();
    if (file.EntryId < 0 || static_cast<std::size_t>(file.EntryId) >= Landings.size()) return;
    TLanding& landing = Landings[static_cast<std::size_t>(file.EntryId)];
    // An entry judged otherwise meanwhile, by a new profile or a failed conversion, keeps that
    // landing and its size.
    if (landing.Kind != TLandingKind::Converted) return;
    landing.Exact = true;
    landing.Size = landing.AtLeast = size;
    files.SetSizeOnTarget(file.EntryId, size);
}
