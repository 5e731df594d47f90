#pragma once
// The copy for a profile that converts. The files the target plays go as
// they are; the others are converted by one converter per core (the cache
// answering for what was converted before) and handed to the copy engine,
// the one writer, in list order.
//
// It keeps to the target's room with the sizes that land: when conversions
// come out larger than estimated, the last file of the plan is left out
// rather than the disk run full; after the plan, candidates top up what room
// is left, each written only when its exact size fits, and only converted
// when it could fit at all.
#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/audio/uConversionPool.h"
#include "core/copy/uCopyEngine.h"
#include "core/run/uConvertingObserver.h"
#include "core/model/uSpace.h"
#include "core/copy/uCopyPlan.h"
#include "core/run/uListAudio.h"

class TLog;

// A file the copy may write.
struct TCopyItem {
    std::int32_t Id = 0;
    std::string Source;
    std::string Name;  // the name it lands under, before the target adapts it
    TLandingKind Kind = TLandingKind::AsItIs;  // AsItIs or Converted
    std::int64_t Size = 0;     // on the target, as planned
    std::int64_t AtLeast = 0;  // what it takes at the least
    bool Exact = false;
    double GainDb = 0;  // Converted: levelling in the conversion
    int Mp3Steps = 0;   // AsItIs: an MP3's global gain moved by these steps as it lands
    // The plan found its song on the target already: it takes no room.
    bool Located = false;
};

// Both what the engine writes from and how it reports: it passes the
// engine's reports on to the host, with the files counted as they land, and
// says the lines of the conversions that land.
class TConvertingCopy : public ICopySupplier, public ICopyObserver {
public:
    // `room`: what the files may take on the target in all, each in whole
    // units of `space`. `shown` is the host's view of the copy, heard while
    // a conversion is waited for. `planned` are the checked files in list
    // order; `candidates` top up the room the plan leaves, in their order.
    TConvertingCopy(TListAudio& audio, TLog& log, IConvertingObserver& shown, const TSpace& space, std::int64_t room,
                    std::vector<TCopyItem> planned, std::vector<TCopyItem> candidates, int threads = 0);

    // How often, at most, the songs converting and the bar are told while
    // a conversion is waited for.
    void SetTickInterval(std::chrono::milliseconds interval) { TickInterval = interval; }

    // What the engine is to walk: the plan, then the candidates.
    std::vector<std::string> Sources() const;
    // The bytes the plan lands, as planned.
    std::int64_t PlannedBytes() const { return PlannedTotal; }

    TSupplied Supply(std::size_t index, const std::string& source) override;
    // An MP3 levelled without decoding, into a file without a name.
    TSupplied LevelledMp3(const TCopyItem& item);
    std::string LandedName(std::size_t index, const std::string& source) const override;
    std::int64_t LandedSize(std::size_t index, const std::string& source) const override;
    // A conversion that landed: its line names what it became.
    bool Landed(std::size_t index, const std::string& destination) override;
    std::string FailedLine(std::size_t index, const std::string& source, const std::string& why) const override;
    // The conversions made now and taken from the cache, and the files levelled.
    std::string SummaryTail() const override;
    void SetTargetCheck(std::function<bool()> gone) override { TargetGone = std::move(gone); }
    bool TargetLost() const override { return Lost; }
    // Conversions made by this copy (kept in the cache when there is one),
    // and of them those that landed.
    int ConversionsMade() const { return Pool.Progress().Converted; }
    int ConversionsLanded() const { return ConvertedCount; }
    // Whether the copy levels loudness: the summary then counts the files levelled.
    bool Levels() const { return Audio.Profile().Converts && Audio.Profile().Loudness.Level != TLoudnessLevel::Off; }

    // After the copy: the planned files left out for want of room, the
    // candidates written, and the exact sizes of the conversions handed on.
    const std::vector<std::int32_t>& LeftOut() const { return LeftOutIds; }
    const std::vector<std::int32_t>& ToppedUp() const { return ToppedUpIds; }
    const std::vector<std::pair<std::int32_t, std::int64_t>>& ExactSizes() const { return Exact; }
    // The conversions that failed, with why, in the order tried.
    struct TFailure {
        std::int32_t Id = 0;
        std::string Error;
        bool Lasting = false;  // the source is at fault, not the run
    };
    const std::vector<TFailure>& Failures() const { return FailureList; }

    // ICopyObserver, passed on to the host.
    bool AbortRequested() override { return Shown.AbortRequested(); }
    void ProcessEvents() override { Shown.ProcessEvents(); }
    void FileStarted(const TCopyProgress& progress) override;
    void ProgressChanged(const TCopyProgress& progress) override;
    void RunEnded() override {
        if (SongsShown) Shown.ConvertingNow({});
        SongsShown = false;
        Shown.RunEnded();
    }
    void ShowError(const std::string& text) override { Shown.ShowError(text); }
    void ShowMessage(const std::string& text) override { Shown.ShowMessage(text); }

private:
    TSupplied SupplyPlanned(std::size_t index);
    TSupplied SupplyCandidate(std::size_t index);
    // Waits for the conversion added as `poolIndex`, keeping the host going.
    // False when the copy was stopped.
    bool Await(std::size_t poolIndex, TConverted& out);
    // Hands a conversion on: from the cache's file, or from memory.
    TSupplied Hand(const TCopyItem& item, TConverted& out);
    // Leaves out the last planned file after `index` still in; false when
    // there is none.
    bool DropLast(std::size_t index);
    void LeaveOut(const TCopyItem& item);
    void HandedOn(const TCopyItem& item, std::int64_t size);
    std::int64_t Left() const { return Room - Used; }
    void ReportConversions();
    TCopyProgress Shown_(const TCopyProgress& progress);
    // While a conversion is waited for: the bars and the songs converting,
    // a few times a second.
    void Tick(bool now = false);
    // The bytes of conversions made or under way, counted for the bar.
    void CountConverting();

    TListAudio& Audio;
    TLog& Log;
    IConvertingObserver& Shown;
    TSpace Space;
    std::int64_t Room;
    std::vector<TCopyItem> Planned;
    std::vector<TCopyItem> Candidates;
    TConversionPool Pool;
    std::string Note;
    std::vector<std::size_t> PoolIndex;  // by place (plan, then candidates); npos: not in the pool
    std::vector<char> Dropped;           // by planned place
    std::int64_t Used = 0;               // whole units of what was handed on
    std::int64_t PlannedRest = 0;        // whole units of the planned files still to come
    std::int64_t PlannedTotal = 0;
    std::int64_t LandedBytes = 0;        // bytes of what was handed on
    std::int64_t RestBytes = 0;          // bytes of the planned files still to come
    int Started = 0;
    int PlannedKept = 0;
    int ConvertedCount = 0;
    int ToConvert = 0;
    bool Stopped = false;
    // The overall bar counts a conversion as half the work of its file and
    // its writing as the other half.
    std::vector<std::int64_t> PoolEstimate;  // by pool index: the size planned
    TCopyProgress LastProgress;              // the engine's, as last told
    bool HaveProgress = false;
    bool WritingConverted = false;           // the file the engine writes now
    bool NextConverted = false;              // the file supplied last
    std::int64_t LastPosKb = 0;
    std::int64_t ConvertedWrittenKb = 0;     // of the engine's position: conversions written
    std::int64_t ConvertingBytes = 0;        // made, or made so far by fraction
    std::int64_t ShownPosKb = 0;             // never goes back
    bool SongsShown = false;
    std::chrono::steady_clock::time_point LastTick{};
    std::chrono::milliseconds TickInterval{200};
    std::function<bool()> TargetGone;
    std::chrono::steady_clock::time_point LastTargetCheck{};
    bool Lost = false;
    std::vector<std::int32_t> LeftOutIds;
    std::vector<std::int32_t> ToppedUpIds;
    std::vector<std::pair<std::int32_t, std::int64_t>> Exact;
    std::vector<TFailure> FailureList;
    // What a file handed on (its bytes, or a failure) lands as, by place.
    struct TLanding {
        std::string Note;     // what it became ("MP3 192 kbps"); empty: a copy
        std::string Warning;  // a line logged before its own (a cover it went without)
        bool FromCache = false;
        bool Levelled = false;  // brought to the profile's loudness
    };
    TLanding Next;  // the file being supplied
    std::unordered_map<std::size_t, TLanding> Landings;
    int LandedConverted = 0;
    int LandedFromCache = 0;
    int LandedLevelled = 0;
    void Failed(const TCopyItem& item, const std::string& error);
};

// The dry run of a profile that converts: for each of the files the copy
// would be given (`planned`, in the order it would be given them), the line
// the copy would give it ("Would copy …", "Would convert … to …, about …
// kb.", a name already there, a source gone), then the total. Each file is
// placed by `layout` and decided as the copy places and decides it; names
// in `leaving` (NameKey) count as free; `readRecord`: the copy writes one.
// A planned item as the copy's plan takes it: a conversion under the name
// and at the size it lands as, a file copied as it is by its source alone.
TPlanFile PlanFileOf(const TCopyItem& item);

void ListConversions(TListAudio& audio, const std::vector<TCopyItem>& planned, const std::string& targetPath,
                     TLog& log, const std::unordered_set<std::string>& leaving, const TLayout& layout,
                     bool readRecord);
