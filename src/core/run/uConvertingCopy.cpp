#include "core/run/uConvertingCopy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "core/audio/uMp3Gain.h"
#include "core/audio/uMp3Retag.h"
#include "core/audio/uTags.h"
#include "core/copy/uCopyPlan.h"
#include "core/copy/uDryRun.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr std::size_t kNotInPool = std::numeric_limits<std::size_t>::max();
// How long a wait for a conversion goes before the host is heard again.
constexpr auto kWaitSlice = std::chrono::milliseconds(30);
// How often the target is looked at while a conversion is waited for.
constexpr auto kTargetCheck = std::chrono::milliseconds(250);


}  // namespace

TConvertingCopy::TConvertingCopy(TListAudio& audio, TLog& log, IConvertingObserver& shown, const TSpace& space,
                                 std::int64_t room, std::vector<TCopyItem> planned, std::vector<TCopyItem> candidates,
                                 int threads)
    : Audio(audio),
      Log(log),
      Shown(shown),
      Space(space),
      Room(room),
      Planned(std::move(planned)),
      Candidates(std::move(candidates)),
      Pool(audio.Profile().ConvertTo, audio.ConversionCache(), threads),
      Note(ConversionName(audio.Profile().ConvertTo)) {
    PoolIndex.assign(Planned.size() + Candidates.size(), kNotInPool);
    Dropped.assign(Planned.size(), 0);
    std::size_t added = 0;
    for (std::size_t i = 0; i < Planned.size(); ++i) {
        const TCopyItem& item = Planned[i];
        if (!item.Located) {
            PlannedRest += Space.Taken(item.Size);
            PlannedTotal += item.Size;
        }
        if (item.Kind != TLandingKind::Converted) continue;
        Pool.Add(item.Source, item.GainDb);
        PoolEstimate.push_back(item.Size);
        PoolIndex[i] = added++;
        ++ToConvert;
    }
    RestBytes = PlannedTotal;
    PlannedKept = static_cast<int>(Planned.size());
}

std::vector<std::string> TConvertingCopy::Sources() const {
    std::vector<std::string> sources;
    sources.reserve(Planned.size() + Candidates.size());
    for (const TCopyItem& item : Planned) sources.push_back(item.Source);
    for (const TCopyItem& item : Candidates) sources.push_back(item.Source);
    return sources;
}

std::string TConvertingCopy::LandedName(std::size_t index, const std::string& source) const {
    if (index < Planned.size()) return Planned[index].Name;
    if (index - Planned.size() < Candidates.size()) return Candidates[index - Planned.size()].Name;
    return ICopySupplier::LandedName(index, source);
}

std::int64_t TConvertingCopy::LandedSize(std::size_t index, const std::string&) const {
    const TCopyItem* item = index < Planned.size()                      ? &Planned[index]
                            : index - Planned.size() < Candidates.size() ? &Candidates[index - Planned.size()]
                                                                         : nullptr;
    return item != nullptr && item->Exact ? item->Size : -1;
}

TSupplied TConvertingCopy::Supply(std::size_t index, const std::string&) {
    TSupplied supplied;
    supplied.Kind = TSupplied::TKind::Dropped;
    if (Stopped) return supplied;
    // Shown before a conversion is waited for, so the count is there from the start.
    ReportConversions();
    Next = TLanding{};
    supplied = index < Planned.size() ? SupplyPlanned(index) : SupplyCandidate(index);
    if (supplied.Kind == TSupplied::TKind::Own || supplied.Kind == TSupplied::TKind::Failed)
        Landings[index] = std::move(Next);
    // An entry the cache would not hand out is said before the file's own line.
    Audio.ReportCache();
    if (supplied.Kind != TSupplied::TKind::Dropped) ++Started;
    NextConverted = supplied.Kind == TSupplied::TKind::Own;
    // The conversion just handed counts at its exact size.
    if (supplied.Kind == TSupplied::TKind::Own) CountConverting();
    ReportConversions();
    return supplied;
}

TSupplied TConvertingCopy::SupplyPlanned(std::size_t index) {
    TSupplied dropped;
    dropped.Kind = TSupplied::TKind::Dropped;
    const TCopyItem& item = Planned[index];
    if (Dropped[index]) return dropped;
    if (!item.Located) {
        PlannedRest -= Space.Taken(item.Size);
        RestBytes -= item.Size;
    }

    TSupplied supplied;
    std::int64_t size = item.Size;
    if (item.Kind == TLandingKind::Converted) {
        TConverted out;
        if (!Await(PoolIndex[index], out)) return dropped;
        if (!out.Ok()) {
            --ToConvert;
            if (out.Status == TConvertStatus::Failed) Failed(item, out.Error);
            supplied.Kind = TSupplied::TKind::Failed;
            Next.Note = Note;
            supplied.Error = out.Error;
            return supplied;
        }
        Exact.emplace_back(item.Id, out.Size);
        supplied = Hand(item, out);
        if (supplied.Kind == TSupplied::TKind::Failed) return supplied;
        size = supplied.Size;
    }
    // A song located at the target is written nowhere and takes no room.
    if (item.Located) {
        HandedOn(item, 0);
        return supplied;
    }
    if (item.Kind == TLandingKind::AsItIs && (item.Mp3Steps != 0 || RetagsMp3(Audio.Profile(), item.Source))) {
        supplied = LevelledMp3(item);
        if (supplied.Kind == TSupplied::TKind::Failed) return supplied;
        size = supplied.Size;
    }
    // Conversions larger than their estimates: the plan's last files go,
    // before this one does.
    const std::int64_t taken = Space.Taken(size);
    while (Used + taken + PlannedRest > Room && DropLast(index)) {
    }
    if (Used + taken > Room) {
        Dropped[index] = 1;
        LeaveOut(item);
        return dropped;
    }
    Used += taken;
    HandedOn(item, size);
    return supplied;
}

TSupplied TConvertingCopy::SupplyCandidate(std::size_t index) {
    TSupplied dropped;
    dropped.Kind = TSupplied::TKind::Dropped;
    const std::size_t place = index - Planned.size();
    const TCopyItem& item = Candidates[place];
    if (Space.Taken(item.AtLeast) > Left() || (item.Exact && Space.Taken(item.Size) > Left())) return dropped;

    TSupplied supplied;
    std::int64_t size = item.Size;
    if (item.Kind == TLandingKind::Converted) {
        // This one and the next few that could fit convert side by side.
        if (PoolIndex[index] == kNotInPool) {
            int ahead = std::max(1, Pool.Threads());
            for (std::size_t next = place; next < Candidates.size() && ahead > 0; ++next) {
                const TCopyItem& c = Candidates[next];
                const std::size_t at = Planned.size() + next;
                if (c.Kind != TLandingKind::Converted || PoolIndex[at] != kNotInPool ||
                    Space.Taken(c.AtLeast) > Left() || (c.Exact && Space.Taken(c.Size) > Left()))
                    continue;
                PoolIndex[at] = Pool.Add(c.Source, c.GainDb);
                PoolEstimate.resize(PoolIndex[at] + 1, 0);
                PoolEstimate[PoolIndex[at]] = c.Size;
                --ahead;
            }
        }
        TConverted out;
        if (!Await(PoolIndex[index], out)) return dropped;
        if (!out.Ok()) {
            if (out.Status == TConvertStatus::Failed) Failed(item, out.Error);
            supplied.Kind = TSupplied::TKind::Failed;
            Next.Note = Note;
            supplied.Error = out.Error;
            return supplied;
        }
        Exact.emplace_back(item.Id, out.Size);
        if (Space.Taken(out.Size) > Left()) return dropped;
        supplied = Hand(item, out);
        if (supplied.Kind == TSupplied::TKind::Failed) return supplied;
        size = supplied.Size;
        ++ToConvert;
    } else if (Space.Taken(size) > Left()) {
        return dropped;
    } else if (item.Mp3Steps != 0 || RetagsMp3(Audio.Profile(), item.Source)) {
        supplied = LevelledMp3(item);
        if (supplied.Kind == TSupplied::TKind::Failed) return supplied;
        size = supplied.Size;
    }
    Used += Space.Taken(size);
    ToppedUpIds.push_back(item.Id);
    HandedOn(item, size);
    return supplied;
}

bool TConvertingCopy::Await(std::size_t poolIndex, TConverted& out) {
    for (;;) {
        if (Shown.AbortRequested()) {
            Pool.Abort();
            Stopped = true;
            return false;
        }
        TConverted next;
        switch (Pool.Next(next, kWaitSlice)) {
            case TConversionPool::TWait::Pending:
                // A stick pulled while songs convert stops the run at once.
                if (TargetGone && std::chrono::steady_clock::now() - LastTargetCheck >= kTargetCheck) {
                    LastTargetCheck = std::chrono::steady_clock::now();
                    if (TargetGone()) {
                        Lost = true;
                        Pool.Abort();
                        Stopped = true;
                        return false;
                    }
                }
                Tick();
                Shown.ProcessEvents();
                continue;
            case TConversionPool::TWait::Finished:
                Stopped = true;
                return false;
            case TConversionPool::TWait::Ready:
                break;
        }
        // A file left out meanwhile was converted all the same: it waits in
        // the cache for another time.
        if (next.Index < poolIndex) continue;
        out = std::move(next);
        return true;
    }
}

TSupplied TConvertingCopy::LevelledMp3(const TCopyItem& item) {
    TSupplied supplied;
    supplied.Kind = TSupplied::TKind::Failed;
    const int in = platform::OpenForRead(item.Source);
    if (in < 0) {
        supplied.Error = std::strerror(-in);
        return supplied;
    }
    platform::TFd source(in);
    if (const int err = platform::CheckRegular(in); err != 0) {
        supplied.Error = std::strerror(err);
        return supplied;
    }
    const std::string folder = Audio.ConversionCache() != nullptr ? Audio.ConversionCache()->Folder() : "";
    const int fd = platform::AnonymousFile(folder.empty() ? std::string("/tmp") : folder);
    if (fd < 0) {
        supplied.Error = std::strerror(-fd);
        return supplied;
    }
    platform::TFd out(fd);
    std::int64_t written = 0;
    int err = item.Mp3Steps != 0 ? LevelMp3(in, fd, item.Mp3Steps, written) : 0;
    // Its ReplayGain tags say what is left to do, so no player levels twice.
    if (err == 0 && item.Mp3Steps != 0 && !ShiftMp3ReplayGain(fd, item.Mp3Steps * kMp3GainStepExactDb)) err = EIO;
    // A unit that reads tags strictly gets them as it reads them.
    if (err == 0 && RetagsMp3(Audio.Profile(), item.Source))
        err = RetagMp3(item.Mp3Steps != 0 ? fd : in, item.Source, Audio.Profile().ConvertTo,
                       folder.empty() ? std::string("/tmp") : folder, out);
    platform::TFileStat st;
    if (err == 0) err = platform::StatFd(out.get(), st);
    if (err == 0) written = st.Size;
    if (err == 0) err = platform::SeekTo(out.get(), 0);
    if (err != 0) {
        supplied.Error = std::strerror(err);
        return supplied;
    }
    // Lands as a copy: its line says "Copied", the summary counts it levelled.
    supplied.Kind = TSupplied::TKind::Own;
    supplied.Name = item.Name;
    supplied.File = std::move(out);
    supplied.Size = written;
    Next.Levelled = item.Mp3Steps != 0;
    return supplied;
}

TSupplied TConvertingCopy::Hand(const TCopyItem& item, TConverted& out) {
    TSupplied supplied;
    if (out.File.get() < 0) {
        supplied.Kind = TSupplied::TKind::Failed;
        Next.Note = Note;
        supplied.Error = std::generic_category().message(EBADF);
        return supplied;
    }
    supplied.Kind = TSupplied::TKind::Own;
    supplied.Name = item.Name;
    supplied.File = std::move(out.File);
    supplied.Size = out.Size;
    Next.Note = Note;
    Next.Warning = std::move(out.Warning);
    Next.FromCache = out.FromCache;
    Next.Levelled = item.GainDb != 0;
    return supplied;
}

void TConvertingCopy::Failed(const TCopyItem& item, const std::string& error) {
    // Out of memory or room for the output: the run's trouble, not the file's.
    const std::string cannotWrite(txt::ConvertCannotWrite);
    const bool lasting = error != txt::ConvertOutOfMemory &&
                         error.compare(0, cannotWrite.find('%'), cannotWrite, 0, cannotWrite.find('%')) != 0;
    FailureList.push_back({item.Id, error, lasting});
}

bool TConvertingCopy::DropLast(std::size_t index) {
    for (std::size_t j = Planned.size(); j-- > index + 1;) {
        if (Dropped[j] || Planned[j].Located) continue;
        Dropped[j] = 1;
        PlannedRest -= Space.Taken(Planned[j].Size);
        RestBytes -= Planned[j].Size;
        LeaveOut(Planned[j]);
        return true;
    }
    return false;
}

void TConvertingCopy::LeaveOut(const TCopyItem& item) {
    --PlannedKept;
    if (item.Kind == TLandingKind::Converted) --ToConvert;
    LeftOutIds.push_back(item.Id);
    Log.Add(platform::FormatText(txt::LeftOutNoRoom, {item.Source}));
}

void TConvertingCopy::HandedOn(const TCopyItem& item, std::int64_t size) {
    LandedBytes += size;
    if (item.Kind == TLandingKind::Converted) ++ConvertedCount;
}

bool TConvertingCopy::Landed(std::size_t index, const std::string& destination) {
    const auto landing = Landings.find(index);
    if (landing == Landings.end()) return false;
    const TLanding& it = landing->second;
    if (it.Levelled) ++LandedLevelled;
    // An MP3 levelled as it is lands as a copy: its line says "Copied".
    if (it.Note.empty()) return false;
    ++(it.FromCache ? LandedFromCache : LandedConverted);
    if (!it.Warning.empty()) Log.Add(it.Warning);
    Log.Add(platform::FormatText(txt::ConvertedTo, {destination, it.Note}));
    return true;
}

std::string TConvertingCopy::FailedLine(std::size_t index, const std::string& source, const std::string& why) const {
    const auto landing = Landings.find(index);
    if (landing == Landings.end() || landing->second.Note.empty()) return {};
    return platform::FormatText(txt::ConvertingError, {source, why});
}

std::string TConvertingCopy::SummaryTail() const {
    std::string tail =
        platform::FormatText(txt::CopyConvertedCount, {std::to_string(LandedConverted), std::to_string(LandedFromCache)});
    if (Levels()) tail += platform::FormatText(txt::CopyLevelledCount, {std::to_string(LandedLevelled)});
    return tail;
}

void TConvertingCopy::ReportConversions() {
    if (ToConvert > 0 || ConvertedCount > 0) Shown.ConversionsChanged(ConvertedCount, std::max(ToConvert, ConvertedCount));
}

void TConvertingCopy::CountConverting() {
    const std::vector<TConvertingSong> songs = Pool.Converting();
    std::int64_t bytes = Pool.Progress().BytesOut;
    for (const TConvertingSong& song : songs)
        if (song.Index < PoolEstimate.size())
            bytes += static_cast<std::int64_t>(song.Fraction() * static_cast<double>(PoolEstimate[song.Index]));
    ConvertingBytes = bytes;
    if (!songs.empty() || SongsShown) Shown.ConvertingNow(songs);
    SongsShown = !songs.empty();
}

void TConvertingCopy::Tick(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - LastTick < TickInterval) return;
    LastTick = at;
    CountConverting();
    if (HaveProgress) Shown.ProgressChanged(Shown_(LastProgress));
}

TCopyProgress TConvertingCopy::Shown_(const TCopyProgress& progress) {
    if (&progress != &LastProgress) {
        LastProgress = progress;
        HaveProgress = true;
        if (WritingConverted) ConvertedWrittenKb += progress.AllFilesPos - LastPosKb;
        LastPosKb = progress.AllFilesPos;
        const auto at = std::chrono::steady_clock::now();
        if (at - LastTick >= TickInterval) {
            LastTick = at;
            CountConverting();
        }
    }
    TCopyProgress shown = progress;
    // The files that land, counted as they start, of those planned (less
    // those left out) and those topped up.
    shown.FileIndex = std::max(Started - 1, 0);
    shown.FileCount = std::max(Started, PlannedKept + static_cast<int>(ToppedUpIds.size()));
    // The bytes that land: what was handed on and what the plan has to come.
    shown.AllFilesMax = (LandedBytes + std::max<std::int64_t>(RestBytes, 0)) / 1024;
    // A conversion is half its file's work, its writing the other half.
    const std::int64_t pos = progress.AllFilesPos - ConvertedWrittenKb / 2 + ConvertingBytes / 2048;
    ShownPosKb = std::clamp<std::int64_t>(pos, ShownPosKb, std::max(shown.AllFilesMax, ShownPosKb));
    shown.AllFilesPos = std::min(ShownPosKb, shown.AllFilesMax);
    return shown;
}

void TConvertingCopy::FileStarted(const TCopyProgress& progress) {
    // Up to here the engine's position moved for the file before this one.
    TCopyProgress shown = Shown_(progress);
    WritingConverted = NextConverted;
    Shown.FileStarted(shown);
}

void TConvertingCopy::ProgressChanged(const TCopyProgress& progress) { Shown.ProgressChanged(Shown_(progress)); }

// ---------------------------------------------------------------- dry run

TPlanFile PlanFileOf(const TCopyItem& item) {
    TPlanFile file;
    file.Source = item.Source;
    if (item.Kind == TLandingKind::Converted) {
        file.Name = item.Name;
        file.Size = item.Size;
        file.ExactSize = item.Exact;
    }
    return file;
}

void ListConversions(TListAudio& audio, const std::vector<TCopyItem>& planned, const std::string& targetPath,
                     TLog& log, const std::unordered_set<std::string>& leaving, const TLayout& layout,
                     bool readRecord) {
    // The copy's own plan: each file placed and decided as the engine does,
    // a conversion under the name and at the size it lands as.
    std::vector<TPlanFile> files;
    files.reserve(planned.size());
    for (const TCopyItem& item : planned) {
        TPlanFile file = PlanFileOf(item);
        if (item.Kind == TLandingKind::Converted && item.GainDb != 0)
            file.Note = ConversionName(audio.Profile().ConvertTo) + ", " + GainText(item.GainDb);
        if (item.Kind == TLandingKind::AsItIs && item.Mp3Steps != 0) {
            // As it is, its gain changed, the undo tag counted in its size.
            file.Size = item.Size;
            file.Note = GainText(item.GainDb);
        }
        if (item.Kind == TLandingKind::AsItIs && RetagsMp3(audio.Profile(), item.Source)) file.Size = item.Size;
        files.push_back(std::move(file));
    }
    // The converting copy hands its files on in the order it is given them.
    TLayout inOrder = layout;
    inOrder.Order = TPlayOrder::List;
    DryRun(files, targetPath, log, leaving, inOrder, readRecord, ConversionName(audio.Profile().ConvertTo),
           SongTagsOf);
}
