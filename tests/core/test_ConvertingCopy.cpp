// The copy of a profile that converts: conversions handed to the copy engine
// in list order, the plan's last file left out when conversions come out
// larger than estimated, the room left topped up only with what exactly
// fits, a file that does not decode reported once, and an abort that leaves
// nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/audio/uConverter.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/run/uConvertingCopy.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::TempDir;
using testsupport::TFixtureFormat;

namespace {

constexpr std::int64_t kUnit = 4096;

struct Host : IConvertingObserver {
    std::function<bool()> Abort;
    int Events = 0;
    int Converted = -1, ToConvert = -1;
    bool AbortRequested() override { return Abort && Abort(); }
    std::function<void()> OnEvents;
    void ProcessEvents() override {
        ++Events;
        if (OnEvents) OnEvents();
    }
    TCopyProgress Last;
    std::vector<TCopyProgress> All;  // every report, FileStarted and ProgressChanged
    std::vector<std::vector<TConvertingSong>> Converting;
    void ProgressChanged(const TCopyProgress& progress) override {
        Last = progress;
        All.push_back(progress);
    }
    void FileStarted(const TCopyProgress& progress) override {
        ++FilesStarted;
        All.push_back(progress);
    }
    void ConvertingNow(const std::vector<TConvertingSong>& songs) override { Converting.push_back(songs); }
    int FilesStarted = 0;
    void ConversionsChanged(int converted, int toConvert) override {
        Converted = converted;
        ToConvert = toConvert;
    }
};

class ConvertingCopyTest : public ::testing::Test {
protected:
    ConvertingCopyTest() { fs::create_directories(target); }

    // A FLAC song of `seconds`, and the size its MP3 comes to.
    std::string Song(const std::string& name, double seconds, double frequency = 440) {
        const std::string path = music / name;
        testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = seconds, .Frequency = frequency});
        std::string bytes;
        EXPECT_TRUE(TConverter(audio.Profile().ConvertTo).Convert(path, bytes).Ok());
        exact[path] = static_cast<std::int64_t>(bytes.size());
        return path;
    }
    TCopyItem Converted(std::int32_t id, const std::string& path, std::int64_t size) {
        TCopyItem item;
        item.Id = id;
        item.Source = path;
        item.Name = fs::path(path).stem().string() + ".mp3";
        item.Kind = TLandingKind::Converted;
        item.Size = size;
        item.AtLeast = ConvertedSizeAtLeast(audio.Profile().ConvertTo, size);
        return item;
    }
    TCopyResult Copy(TConvertingCopy& copy) {
        TCopyEngine engine(TReport(log, true), copy);
        engine.Options().Supplier = &copy;
        return engine.Run(copy.Sources(), target, copy.PlannedBytes());
    }
    static std::int64_t Taken(std::int64_t size) { return WholeUnits(size, kUnit); }
    std::int64_t TakenOnTarget() const {
        std::int64_t taken = 0;
        for (const auto& e : fs::directory_iterator(target)) taken += Taken(static_cast<std::int64_t>(e.file_size()));
        return taken;
    }
    bool Logged(const std::string& text) const {
        const auto texts = MessageTexts(log);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    TempDir home;
    testsupport::EnvGuard cacheHome{"XDG_CACHE_HOME", (home / "cache").c_str()};
    TempDir music;
    TempDir out;
    const std::string target = out / "stick";
    TLog log;
    // The items here carry no gain: the car's levelling is not what these cases are about.
    static TProfile Unlevelled() {
        TProfile car = CarProfile();
        car.Loudness.Level = TLoudnessLevel::Off;
        return car;
    }
    TListAudio audio{Unlevelled(), log, std::int64_t{1} << 30};
    Host host;
    TSpace space{0, kUnit};
    std::map<std::string, std::int64_t> exact;
};

}  // namespace

// Estimates a few kilobytes short on every song: the plan's last song is
// left out with its line, the rest land in list order (the MP3 among them
// byte for byte), and what landed keeps to the room.
TEST_F(ConvertingCopyTest, LeavesOutThePlansLastFileWhenConversionsComeOutLarger) {
    const std::string a = Song("a.flac", 1.0), c = Song("c.flac", 0.8, 330), d = Song("d.flac", 2.0, 550);
    const std::string mp3 = music / "b.mp3";
    testsupport::MakeAudio(mp3, TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
    TCopyItem asItIs;
    asItIs.Id = 1;
    asItIs.Source = mp3;
    asItIs.Name = "b.mp3";
    asItIs.Size = asItIs.AtLeast = static_cast<std::int64_t>(fs::file_size(mp3));
    asItIs.Exact = true;
    std::vector<TCopyItem> plan = {Converted(0, a, exact[a] - 6000), asItIs, Converted(2, c, exact[c] - 6000),
                                   Converted(3, d, exact[d] - 6000)};
    std::int64_t room = 0;
    for (const auto& item : plan) room += Taken(item.Size);

    TConvertingCopy copy(audio, log, host, space, room, plan, {});
    const TCopyResult result = Copy(copy);

    EXPECT_EQ(testsupport::Names(target), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(result.CopiedNames, (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_TRUE(Logged("File " + d + " left out: the converted files took more room than estimated."));
    EXPECT_EQ(copy.LeftOut(), (std::vector<std::int32_t>{3}));
    EXPECT_LE(TakenOnTarget(), room);
    EXPECT_EQ(testsupport::ReadFile(target + "/b.mp3"), testsupport::ReadFile(mp3));
    EXPECT_TRUE(Logged("Converted to " + target + "/a.mp3 (MP3 192 kbps)."));
    EXPECT_TRUE(Logged("Copied to " + target + "/b.mp3."));
    EXPECT_TRUE(Logged("Finished copying 3 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 2 file(s) converted, 0 taken from the cache."));
    EXPECT_EQ(host.Converted, 2);
    EXPECT_EQ(host.ToConvert, 2);
    // The bars count what lands: three files, and the bytes on the target.
    std::int64_t landed = 0;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        landed += static_cast<std::int64_t>(fs::file_size(target + "/" + name));
    EXPECT_EQ(host.Last.FileCount, 3);
    EXPECT_EQ(host.Last.AllFilesMax, landed / 1024);
    EXPECT_NEAR(static_cast<double>(host.Last.AllFilesPos), static_cast<double>(landed / 1024), 3.0);
}

// While the first song converts, nothing lands, yet the overall bar moves
// and the song is told with how far it is; the bar never goes back, ends
// full, and the songs converting are told empty at the end.
TEST_F(ConvertingCopyTest, TheBarMovesWhileSongsConvert) {
    const std::string a = Song("a.flac", 40.0), b = Song("b.flac", 10.0, 330);
    const std::vector<TCopyItem> plan = {Converted(0, a, exact[a]), Converted(1, b, exact[b])};
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30, plan, {}, 1);
    copy.SetTickInterval(std::chrono::milliseconds(0));
    Copy(copy);

    ASSERT_EQ(host.FilesStarted, 2);
    std::int64_t before = -1, beforeFirstFile = 0;
    bool fileSeen = false;
    for (const TCopyProgress& p : host.All) {
        EXPECT_GE(p.AllFilesPos, before);
        EXPECT_LE(p.AllFilesPos, p.AllFilesMax);
        before = p.AllFilesPos;
        if (!fileSeen && p.FileName.empty()) beforeFirstFile = p.AllFilesPos;
        fileSeen = fileSeen || !p.FileName.empty();
    }
    // Half the first song's work is its conversion.
    EXPECT_GT(beforeFirstFile, 0);
    EXPECT_EQ(host.Last.AllFilesPos, host.Last.AllFilesMax);
    bool midway = false;
    for (const auto& songs : host.Converting)
        for (const TConvertingSong& song : songs) {
            EXPECT_TRUE(song.Source == a || song.Source == b);
            midway = midway || (song.Source == a && song.Fraction() > 0 && song.Fraction() < 1);
        }
    EXPECT_TRUE(midway);
    ASSERT_FALSE(host.Converting.empty());
    EXPECT_TRUE(host.Converting.back().empty());
}

// A stick pulled while the first song converts: the run stops there, not
// after the conversion, and says the stick went, not that it was aborted.
TEST_F(ConvertingCopyTest, APulledStickStopsTheRunWhileASongConverts) {
    const std::string a = Song("a.flac", 40.0), b = Song("b.flac", 40.0, 330);
    fs::create_directories(target);
    bool pulled = false;
    host.OnEvents = [&] {
        if (pulled) return;
        pulled = true;
        fs::remove_all(target);
    };
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30,
                         {Converted(0, a, exact[a]), Converted(1, b, exact[b])}, {}, 1);
    const TCopyResult result = Copy(copy);
    ASSERT_TRUE(pulled);
    EXPECT_TRUE(result.TargetLost);
    EXPECT_TRUE(copy.TargetLost());
    EXPECT_EQ(copy.ConversionsMade(), 0);  // the first song's conversion was stopped, not waited for
    EXPECT_EQ(host.FilesStarted, 0);
    EXPECT_TRUE(Logged("Error: Target location " + target + "/ is no longer available, copying stopped."))
        << testing::PrintToString(MessageTexts(log));
    EXPECT_TRUE(Logged("Copying stopped: the target location is no longer available. 0 file(s) were copied, 0 File(s) "
                       "already located at the target and 0 could not be found. 0 file(s) converted, 0 taken from "
                       "the cache."))
        << testing::PrintToString(MessageTexts(log));
}

// Room for the plan and one more song: the long candidate is never
// converted (it could not fit at its least), the next one lands, and the one
// after it, converted side by side, is left out as its exact size does not
// fit what is left; no candidate left out would fit.
TEST_F(ConvertingCopyTest, TopsUpWithCandidatesWhoseExactSizeFits) {
    const std::string planned = Song("planned.flac", 1.0);
    const std::string longOne = music / "long.flac";
    testsupport::MakeAudio(longOne, TFixtureFormat::Flac, {.Seconds = 6.0});
    const std::string fits = Song("fits.flac", 1.2, 300), tooBig = Song("toobig.flac", 1.0, 600);
    const std::int64_t room = Taken(exact[planned]) + Taken(exact[fits]) + Taken(exact[tooBig]) / 2;

    std::vector<TCopyItem> candidates = {Converted(1, longOne, 170000), Converted(2, fits, exact[fits] + 900),
                                         Converted(3, tooBig, exact[tooBig] + 900)};
    TConvertingCopy copy(audio, log, host, space, room, {Converted(0, planned, exact[planned] + 900)}, candidates);
    Copy(copy);

    EXPECT_EQ(testsupport::Names(target), (std::vector<std::string>{"fits.mp3", "planned.mp3"}));
    EXPECT_EQ(copy.ToppedUp(), (std::vector<std::int32_t>{2}));
    EXPECT_LE(TakenOnTarget(), room);
    EXPECT_GT(Taken(exact[tooBig]), room - TakenOnTarget());
    // Converted only where it could have fitted.
    EXPECT_FALSE(audio.ConversionCache()->KnownSize(TConversionCache::KeyOf(longOne, audio.Profile().ConvertTo)));
    EXPECT_TRUE(audio.ConversionCache()->KnownSize(TConversionCache::KeyOf(tooBig, audio.Profile().ConvertTo)));
}

// A file that does not decode: one error line naming it and why, counted
// as not copied; the songs around it land.
TEST_F(ConvertingCopyTest, AFileThatDoesNotDecodeIsOneErrorLine) {
    const std::string a = Song("a.flac", 0.5);
    const std::string broken = music / "broken.flac";
    testsupport::MakeNotAudio(broken);
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30,
                         {Converted(0, broken, 30000), Converted(1, a, exact[a])}, {});
    const TCopyResult result = Copy(copy);

    EXPECT_EQ(result.Failed, 1);
    EXPECT_EQ(testsupport::Names(target), (std::vector<std::string>{"a.mp3"}));
    const auto texts = MessageTexts(log);
    const auto errors = std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.rfind("Error: Converting " + broken + ": ", 0) == 0;
    });
    EXPECT_EQ(errors, 1) << testing::PrintToString(texts);
    EXPECT_EQ(log.ErrorCount(), 1);
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 0 File(s) already located at the target and 0 could not be "
                       "found. 1 file(s) could not be copied. 1 file(s) converted, 0 taken from the cache."));
}

// Abort while a long song converts: the copy stops without writing it, and
// neither the target nor the cache keeps anything of it.
TEST_F(ConvertingCopyTest, AbortWhileConvertingLeavesNothingBehind) {
    const std::string longOne = music / "long.flac";
    testsupport::MakeAudio(longOne, TFixtureFormat::Flac, {.Seconds = 120.0});
    host.Abort = [&] { return host.Events > 3; };
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30, {Converted(0, longOne, 3000000)}, {});
    const TCopyResult result = Copy(copy);

    EXPECT_TRUE(result.Aborted);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(audio.ConversionCache()->KnownSize(TConversionCache::KeyOf(longOne, audio.Profile().ConvertTo)));
    for (const auto& e : fs::directory_iterator(TConversionCache::DefaultFolder()))
        ADD_FAILURE() << "left in the cache: " << e.path();
}

// Conversions go through the copy's batches as any copy: each batch is on
// the record (with the profile it was made for) before its files get their
// names, and a FAT folder is put in the record's order at the end.
TEST_F(ConvertingCopyTest, ConversionsAreOnRecordBeforeTheyGetTheirNames) {
    const std::string a = Song("a.flac", 0.5);
    const std::string b = Song("b.flac", 0.4, 660);
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30,
                         {Converted(0, b, exact[b]), Converted(1, a, exact[a])}, {});
    TCopyEngine engine(TReport(log, true), copy);
    engine.Options().Supplier = &copy;
    engine.Options().FileSystemType = "vfat";
    engine.Options().WriteRecord = true;
    engine.Options().RecordProfile = "car";
    std::vector<std::string> named;
    TRecord listed;
    engine.Options().StepHook = [&](TCopyStep step) {
        if (step != TCopyStep::Listed) return;
        listed = TTargetRecord(target).Read();
        for (const auto& name : testsupport::Names(target))
            if (name.front() != '.' && name != kRecordFileName) named.push_back(name);
    };
    const TCopyResult result = engine.Run(copy.Sources(), target, copy.PlannedBytes());

    EXPECT_EQ(result.Copied, 2);
    EXPECT_TRUE(named.empty()) << "named before they were on record: " << testing::PrintToString(named);
    ASSERT_TRUE(listed.IsFound()) << listed.Problem;
    EXPECT_EQ(listed.Profile, "car");
    ASSERT_EQ(listed.Entries.size(), 2u);
    EXPECT_EQ(listed.Entries[0].Name, "b.mp3");
    EXPECT_EQ(listed.Entries[0].Size, exact[b]);
    EXPECT_EQ(listed.Entries[1].Name, "a.mp3");
    EXPECT_EQ(listed.Entries[1].Size, exact[a]);

    const TRecord record = TTargetRecord(target).Read();
    EXPECT_EQ(record.Profile, "car");
    const platform::TFd folder = platform::OpenFolder(target);
    for (const auto& entry : record.Entries) EXPECT_EQ(CheckEntry(folder.get(), entry), TEntryState::AsRecorded);
    EXPECT_TRUE(Logged("Converted to " + target + "/b.mp3 (MP3 192 kbps)."));
}

// A layout's folders hold conversions as they hold copies: each lands in its
// numbered folder under the name it lands as, and the record names it so.
TEST_F(ConvertingCopyTest, ConversionsGoIntoTheLayoutsFolders) {
    const std::string a = Song("a.flac", 0.3);
    const std::string b = Song("b.flac", 0.3, 660);
    TConvertingCopy copy(audio, log, host, space, std::int64_t{1} << 30,
                         {Converted(0, b, exact[b]), Converted(1, a, exact[a])}, {});
    TCopyEngine engine(TReport(log, true), copy);
    engine.Options().Supplier = &copy;
    engine.Options().WriteRecord = true;
    TLayout layout;
    layout.Folders = TFolderScheme::Numbered;
    layout.SongsPerFolder = 1;
    engine.Options().Layout = layout;
    EXPECT_EQ(engine.Run(copy.Sources(), target, copy.PlannedBytes()).Copied, 2);

    EXPECT_EQ(testsupport::ReadFile(target + "/01/b.mp3").size(), static_cast<size_t>(exact[b]));
    EXPECT_EQ(testsupport::ReadFile(target + "/02/a.mp3").size(), static_cast<size_t>(exact[a]));
    const TRecord record = TTargetRecord(target).Read();
    ASSERT_EQ(record.Entries.size(), 2u);
    EXPECT_EQ(record.Entries[0].Name, "01/b.mp3");
    EXPECT_EQ(record.Entries[1].Name, "02/a.mp3");
    EXPECT_TRUE(Logged("Converted to " + target + "/01/b.mp3 (MP3 192 kbps)."));
}
