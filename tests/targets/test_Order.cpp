// The order a stick plays in: players on FAT and exFAT play a folder's files
// in the order their entries lie on the volume. Read after unmounting and
// mounting again, since a live exfat-fuse mount lists from its cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "FileSystemImage.h"
#include "TestSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/run/uCheck.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Names of mixed lengths: from one name slot on the volume to several.
std::vector<std::string> SongNames(int count, int first, unsigned seed) {
    static const char* const words[] = {"City",  "Echo", "Nightfall", "Über", "a",    "Long Way Home",
                                        "Rain",  "x",    "Ünïcödé",   "Fire", "Blue", "Paper Planes and Other Things"};
    std::mt19937 gen(seed);
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
        std::string name = std::to_string(i);
        for (auto w = gen() % 7; w > 0; --w) name += std::string(" ") + words[gen() % std::size(words)];
        names.push_back(name + ".mp3");
    }
    std::shuffle(names.begin(), names.end(), gen);  // list order is not name order
    return names;
}

// The folder's names as readdir gives them.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The folder's names sorted, against `songs` and the record: what a stick
// holding exactly those lists.
std::vector<std::string> SortedListing(const std::string& dir) {
    std::vector<std::string> there = Listing(dir);
    std::sort(there.begin(), there.end());
    return there;
}
std::vector<std::string> SongsAndRecord(std::vector<std::string> songs) {
    songs.push_back(kRecordFileName);
    std::sort(songs.begin(), songs.end());
    return songs;
}

std::vector<std::string> RecordNames(const std::string& dir) {
    const TRecord record = TTargetRecord(dir).Read();
    std::vector<std::string> names;
    for (const auto& entry : record.Entries) names.push_back(entry.Name);
    return names;
}

// The names of `wanted` in the order the folder lists them.
std::vector<std::string> InListingOrder(const std::string& dir, const std::vector<std::string>& wanted) {
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    std::vector<std::string> out;
    for (const auto& name : Listing(dir))
        if (keep.count(name) != 0) out.push_back(name);
    return out;
}

class ExfatOrder : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, 32 << 20, 4096);
        ASSERT_TRUE(stick->Ready()) << stick->Error();
    }
    std::vector<std::string> Sources(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& name : names) {
            paths.push_back(src / name);
            WriteFile(paths.back(), std::string(1000 + paths.size() % 500, static_cast<char>('a' + paths.size() % 26)));
        }
        return paths;
    }
    // Taken as FAT32, where the folder is not read from the device: the whole
    // folder is re-packed, as a fill does wherever that cannot be read.
    static constexpr const char* kWholeRepack = "vfat";
    TCopyResult Copy(const std::vector<std::string>& sources, const std::function<void(TCopyStep)>& hook = {},
                     const std::string& type = {}) {
        TCopyEngine engine(TReport(log, true), observer);
        if (!type.empty()) engine.Options().FileSystemType = type;
        engine.Options().WriteRecord = true;
        if (hook) engine.Options().StepHook = hook;
        return engine.Run(sources, stick->Mount(), 0);
    }

    // A copy in batches of `batchFiles` (ended by count alone), killed as
    // it gives its `killAt`-th name; the killed run's pid.
    pid_t CopyKilledWhileNaming(const std::vector<std::string>& sources, int batchFiles, int killAt,
                                const TLayout& layout = {}) {
        const pid_t child = ::fork();
        if (child == 0) {
            TCopyEngine engine(TReport(log, true), observer);
            engine.Options().WriteRecord = true;
            engine.Options().Layout = layout;
            engine.Options().BatchFiles = batchFiles;
            engine.Options().Clock = [] { return std::int64_t{0}; };
            int placed = 0;
            engine.Options().StepHook = [&](TCopyStep step) {
                if (step == TCopyStep::Placed && ++placed == killAt) ::raise(SIGKILL);
            };
            engine.Run(sources, stick->Mount(), 0);
            ::_exit(0);
        }
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return child;
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run was not stopped while it gave names";
        return child;
    }

    std::unique_ptr<FileSystemImage> stick;
    TempDir src;
    TLog log;
    ICopyObserver observer;
};

}  // namespace

// A first fill, then a refresh-like second copy after songs were removed
// (gaps of every size) and the user added a file: each time the record's
// songs lie in the record's order, the user's files anywhere between.
TEST_F(ExfatOrder, FillAndSecondCopyAfterRemovalsPlayInTheRecordsOrder) {
    WriteFile(*stick / "mine.mp3", "the user's own");
    WriteFile(*stick / "Podcasts/episode 1.mp3", "a folder of the user's");
    const std::vector<std::string> first = SongNames(600, 0, 7);
    const TCopyResult r1 = Copy(Sources(first));
    ASSERT_EQ(r1.Copied, 600);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    const std::vector<std::string> recorded1 = RecordNames(stick->Mount());
    EXPECT_EQ(recorded1, first) << "the record follows the list";
    EXPECT_EQ(InListingOrder(stick->Mount(), recorded1), recorded1);
    EXPECT_EQ(ReadFile(*stick / "mine.mp3"), "the user's own");
    EXPECT_EQ(ReadFile(*stick / "Podcasts/episode 1.mp3"), "a folder of the user's");
    EXPECT_EQ(Listing(stick->Mount()).size(), 603u) << "the songs, the record and the user's; no staging left";

    // Every third song and a run of forty go; the user adds a file.
    for (size_t i = 0; i < first.size(); ++i)
        if (i % 3 == 0 || (i >= 200 && i < 240)) fs::remove(*stick / first[i]);
    WriteFile(*stick / "mine too.mp3", "another of the user's");
    const std::vector<std::string> second = SongNames(150, 1000, 8);
    const TCopyResult r2 = Copy(Sources(second));
    ASSERT_EQ(r2.Copied, 150);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    const std::vector<std::string> recorded2 = RecordNames(stick->Mount());
    ASSERT_EQ(recorded2.size(), 600u - 200u - 27u + 150u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), recorded2.end() - 150)) << "new songs last, in list order";
    EXPECT_EQ(InListingOrder(stick->Mount(), recorded2), recorded2);
    EXPECT_EQ(ReadFile(*stick / "mine too.mp3"), "another of the user's");
}

// Copies named batch by batch: each batch's names land behind the last,
// nothing of the run's own stays, and the record says what the stick holds
// after a remount.
TEST_F(ExfatOrder, ACopyInManyBatchesKeepsTheOrderAndLeavesNothingOfItsOwn) {
    const std::vector<std::string> names = SongNames(300, 0, 11);
    const std::vector<std::string> sources = Sources(names);
    TCopyEngine engine(TReport(log, true), observer);
    engine.Options().WriteRecord = true;
    engine.Options().BatchFiles = 40;
    int batches = 0;
    engine.Options().StepHook = [&](TCopyStep step) { batches += step == TCopyStep::Synced; };
    ASSERT_EQ(engine.Run(sources, stick->Mount(), 0).Copied, 300);
    EXPECT_GE(batches, 8);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    EXPECT_EQ(RecordNames(stick->Mount()), names);
    EXPECT_EQ(InListingOrder(stick->Mount(), names), names);
    EXPECT_EQ(Listing(stick->Mount()).size(), 301u) << "the songs and the record; no staging, no dot-file";
    for (size_t i = 0; i < names.size(); i += 37) EXPECT_EQ(ReadFile(*stick / names[i]), ReadFile(sources[i]));
    const platform::TFd folder = platform::OpenFolder(stick->Mount());
    const TRecord record = TTargetRecord(folder.get(), stick->Mount()).Read();
    ASSERT_EQ(record.Entries.size(), 300u);
    for (const TRecordEntry& entry : record.Entries)
        EXPECT_EQ(CheckEntry(folder.get(), entry), TEntryState::AsRecorded) << entry.Name;
}

// Folders the run makes wait hidden and get their place in one rename each;
// the record takes their copies' sizes and times from the volume. In time
// zones either side of UTC the record says what a stat through the mount
// says, on the live mount and after a remount, and the folders and their
// songs lie in the record's order.
TEST_F(ExfatOrder, FoldersTheRunMakesLandWholeInOrderAndAsRecorded) {
    const char* const before = std::getenv("TZ");
    const std::string kept = before != nullptr ? before : "";
    for (const char* zone : {"IST-5:30", "NST3:30"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        // Its daemon in that zone.
        stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, 32 << 20, 4096);
        ASSERT_TRUE(stick->Ready()) << stick->Error();
        const std::vector<std::string> names = SongNames(500, 0, 19);
        TCopyEngine engine(TReport(log, true), observer);
        engine.Options().WriteRecord = true;
        engine.Options().Layout.Folders = TFolderScheme::Numbered;
        engine.Options().Layout.SongsPerFolder = 60;
        engine.Options().BatchFiles = 200;  // a folder across batches too
        ASSERT_EQ(engine.Run(Sources(names), stick->Mount(), 0).Copied, 500);
        const auto asRecorded = [&](const char* when) {
            const platform::TFd folder = platform::OpenFolder(stick->Mount());
            const TRecord record = TTargetRecord(folder.get(), stick->Mount()).Read();
            ASSERT_EQ(record.Entries.size(), 500u) << when;
            for (const TRecordEntry& entry : record.Entries) {
                platform::TFileStat st;
                ASSERT_EQ(platform::StatPath(*stick / entry.Name, st), 0) << entry.Name;
                EXPECT_EQ((TRecordEntry{entry.Name, st.Size, st.MTimeSec, st.MTimeNsec}), entry) << when;
                EXPECT_EQ(CheckEntry(folder.get(), entry), TEntryState::AsRecorded) << when << entry.Name;
            }
        };
        asRecorded("on the live mount");
        ASSERT_TRUE(stick->Remount()) << stick->Error();
        asRecorded("after a remount");
        std::string said;
        EXPECT_EQ(CheckTarget(stick->Mount(), CopyProfile(), [&](const std::string& line) { said += line + "\n"; }),
                  kCheckAllWell)
            << said;
        const std::vector<std::string> recorded = RecordNames(stick->Mount());
        std::vector<std::string> top;
        std::map<std::string, std::vector<std::string>> songs;
        for (const std::string& name : recorded) {
            const std::string folder = name.substr(0, name.find('/'));
            if (top.empty() || top.back() != folder) top.push_back(folder);
            songs[folder].push_back(name.substr(folder.size() + 1));
        }
        EXPECT_EQ(top.size(), 9u);
        EXPECT_EQ(InListingOrder(stick->Mount(), top), top);
        for (const auto& [folder, inIt] : songs) EXPECT_EQ(InListingOrder(*stick / folder, inIt), inIt) << folder;
        EXPECT_EQ(Listing(stick->Mount()).size(), top.size() + 1) << "the folders and the record; no staging";
    }
    if (before != nullptr)
        ::setenv("TZ", kept.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A run killed while the folder is put in order leaves entries in its
// staging folder; the next run puts them back, and every song is known.
TEST_F(ExfatOrder, AKillWhileInOrderingLosesNothing) {
    const std::vector<std::string> names = SongNames(40, 0, 9);
    const std::vector<std::string> sources = Sources(names);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int moves = 0;
        Copy(sources, [&](TCopyStep step) {
            if (step == TCopyStep::Moved && ++moves == 30) ::raise(SIGKILL);
        }, kWholeRepack);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not stopped in the middle of its moves";

    RemoveLeftovers(stick->Mount());
    EXPECT_EQ(SortedListing(stick->Mount()), SongsAndRecord(names)) << "every song back, no staging folder left";
    const platform::TFd folder = platform::OpenFolder(stick->Mount());
    const TRecord record = TTargetRecord(stick->Mount()).Read();
    ASSERT_EQ(record.Entries.size(), names.size());
    for (const auto& entry : record.Entries)
        EXPECT_EQ(CheckEntry(folder.get(), entry), TEntryState::AsRecorded) << entry.Name;
}

// Killed while a batch gets its names, its copies still waiting in several
// folders inside the run's waiting folder: the next run's clean-up finds
// them all, nothing of the killed run stays, and the next copy lands every
// song in the list's order, as a remount shows.
TEST_F(ExfatOrder, AKillWhileCopiesWaitInSeveralFoldersLeavesNothingAndTheNextRunCopiesTheRest) {
    const std::vector<std::string> names = SongNames(600, 0, 13);
    const std::vector<std::string> sources = Sources(names);
    const pid_t child = CopyKilledWhileNaming(sources, 300, 450);
    ASSERT_FALSE(HasFailure());
    // The shape the kill left: waiting copies in more than one inner folder.
    const fs::path waiting = *stick / StagingPartsName(child);
    ASSERT_TRUE(fs::is_directory(waiting));
    int nests = 0;
    int waitingCopies = 0;
    for (const auto& nest : fs::directory_iterator(waiting)) {
        EXPECT_TRUE(IsStagingName(nest.path().filename().string())) << nest.path();
        ++nests;
        for (const auto& copy : fs::directory_iterator(nest.path()))
            waitingCopies += IsLeftoverName(copy.path().filename().string());
    }
    EXPECT_GE(nests, 2);
    EXPECT_EQ(waitingCopies, 150);
    ASSERT_TRUE(stick->Remount()) << stick->Error();

    {
        // Removed, not put back: they were never in place.
        const platform::TFd folder = platform::OpenFolder(stick->Mount());
        const TStagingRestored restored = RestoreTargetStaging(folder.get(), true);
        EXPECT_EQ(restored.Entries, 0);
        EXPECT_EQ(restored.Removed + RemoveLeftovers(folder.get()), 150);
    }
    EXPECT_FALSE(fs::exists(waiting));
    EXPECT_EQ(Copy(sources).Copied, 150);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    EXPECT_EQ(SortedListing(stick->Mount()), SongsAndRecord(names)) << "every song, no staging and no dot-file left";
    // The songs named before the kill come first, as listed. A copy made
    // again within the second the killed run listed it matches its entry
    // and may keep that entry's place, so only the record's own order is
    // held against the folder.
    const std::vector<std::string> recorded = RecordNames(stick->Mount());
    ASSERT_EQ(recorded.size(), names.size());
    EXPECT_TRUE(std::equal(names.begin(), names.begin() + 450, recorded.begin()));
    EXPECT_TRUE(std::is_permutation(recorded.begin(), recorded.end(), names.begin()));
    EXPECT_EQ(InListingOrder(stick->Mount(), recorded), recorded);
    for (size_t i = 0; i < names.size(); i += 41) EXPECT_EQ(ReadFile(*stick / names[i]), ReadFile(sources[i]));
}

// Killed while a batch gets its names, in numbered folders the run makes: a
// folder waits hidden with its copies under their own names until its one
// rename. The next run's clean-up removes the waiting folder with its
// copies, puts nothing back and leaves no half folder; the next copy makes
// it, and after a remount the folders lie in order with every song.
TEST_F(ExfatOrder, AKillWhileAFolderTheRunMakesWaitsLeavesNothingAndTheNextRunCopiesTheRest) {
    const std::vector<std::string> names = SongNames(600, 0, 17);
    const std::vector<std::string> sources = Sources(names);
    TLayout layout;
    layout.Folders = TFolderScheme::Numbered;
    layout.SongsPerFolder = 100;
    const pid_t child = CopyKilledWhileNaming(sources, 300, 450, layout);  // two folders to a batch
    ASSERT_FALSE(HasFailure());
    // Killed among the copies of the fifth folder, once it had its place:
    // five folders in place, the sixth waiting with its 100 copies.
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(stick->Mount()))
        if (e.is_directory() && !IsStagingName(e.path().filename().string()))
            folders.push_back(e.path().filename().string());
    EXPECT_EQ(folders.size(), 5u);
    const fs::path waiting = *stick / StagingPartsName(child);
    ASSERT_TRUE(fs::is_directory(waiting));
    int waitingCopies = 0;
    for (const auto& inner : fs::directory_iterator(waiting)) {
        EXPECT_TRUE(IsWaitingName(inner.path().filename().string())) << inner.path();
        for (const auto& copy : fs::directory_iterator(inner.path()))
            waitingCopies += copy.path().extension() == ".mp3";
    }
    EXPECT_EQ(waitingCopies, 100);
    ASSERT_TRUE(stick->Remount()) << stick->Error();

    {
        const platform::TFd folder = platform::OpenFolder(stick->Mount());
        const TStagingRestored restored = RestoreTargetStaging(folder.get(), true);
        EXPECT_EQ(restored.Entries, 0) << "nothing waiting was ever in place";
        EXPECT_EQ(restored.Removed, 100);
        EXPECT_EQ(RemoveLeftovers(folder.get()), 0);
    }
    EXPECT_FALSE(fs::exists(waiting));
    TCopyEngine engine(TReport(log, true), observer);
    engine.Options().WriteRecord = true;
    engine.Options().Layout = layout;
    EXPECT_EQ(engine.Run(sources, stick->Mount(), 0).Copied, 100);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    const std::vector<std::string> recorded = RecordNames(stick->Mount());
    ASSERT_EQ(recorded.size(), names.size());
    std::map<std::string, std::string> sourceOf;
    for (const std::string& source : sources) sourceOf[fs::path(source).filename().string()] = source;
    std::vector<std::string> top;  // the record's folders, as it first reaches them
    for (const std::string& name : recorded) {
        const std::string folder = name.substr(0, name.find('/'));
        if (top.empty() || top.back() != folder) top.push_back(folder);
        ASSERT_EQ(sourceOf.count(fs::path(name).filename().string()), 1u) << name;
        EXPECT_EQ(ReadFile(*stick / name), ReadFile(sourceOf[fs::path(name).filename().string()])) << name;
    }
    EXPECT_EQ(top.size(), 6u);
    EXPECT_EQ(InListingOrder(stick->Mount(), top), top) << "the folders lie in the record's order";
    for (const auto& e : fs::directory_iterator(stick->Mount()))
        EXPECT_FALSE(IsStagingName(e.path().filename().string()) || IsLeftoverName(e.path().filename().string()))
            << e.path();
    std::vector<std::string> inFolder;  // a folder's songs lie in the record's order
    for (const std::string& name : recorded)
        if (name.starts_with(top.back() + "/")) inFolder.push_back(name.substr(top.back().size() + 1));
    EXPECT_EQ(InListingOrder(*stick / top.back(), inFolder), inFolder);
}

// Killed while the entries come back, with its staging folder's number now
// a live process's (PID 1): the next run that holds the stick puts the rest
// back and the folder in the record's order again, though it copies
// nothing, and the order holds after a remount.
TEST_F(ExfatOrder, AfterAKillTheNextRunRestoresTheRecordsOrderThoughItCopiesNothing) {
    const std::vector<std::string> names = SongNames(40, 0, 11);
    const std::vector<std::string> sources = Sources(names);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int moves = 0;
        // 41 entries out, the staging folder once, then 15 of them back.
        Copy(sources, [&](TCopyStep step) {
            if (step == TCopyStep::Moved && ++moves == 41 + 1 + 15) ::raise(SIGKILL);
        }, kWholeRepack);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not stopped while its entries came back";
    const std::string dead = ".tf-" + std::to_string(child) + "-s";
    ASSERT_TRUE(fs::is_directory(*stick / dead));
    fs::rename(*stick / dead, *stick / ".tf-1-s");
    ASSERT_TRUE(stick->Remount()) << stick->Error();

    {
        const platform::TFd folder = platform::OpenFolder(stick->Mount());
        const TStagingRestored restored =
            RestoreTargetStaging(folder.get(), ClassifyFileSystem(platform::FileSystemTypeOf(folder.get())).EntryOrder);
        EXPECT_EQ(restored.Entries, 40 - 15 + 1) << "the record too, moved back first, was out";
        EXPECT_TRUE(restored.Problems.empty());
    }
    EXPECT_EQ(Copy(sources).Copied, 0);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    EXPECT_EQ(SortedListing(stick->Mount()), SongsAndRecord(names)) << "every song back, no staging left";
    const std::vector<std::string> recorded = RecordNames(stick->Mount());
    ASSERT_EQ(recorded.size(), names.size());
    EXPECT_EQ(InListingOrder(stick->Mount(), recorded), recorded);
}

// On exFAT the volume tells where each entry lies: a first fill into one
// folder lands in order and nothing moves, the order holding after a
// remount; a second copy after removals fills their gaps first, so its songs
// land behind the old ones and nothing moves either.
TEST_F(ExfatOrder, AFlatFillMovesOnlyWhatIsOutOfPlace) {
    const std::vector<std::string> first = SongNames(400, 0, 21);
    int moves = 0;
    const auto count = [&](TCopyStep step) {
        if (step == TCopyStep::Moved) ++moves;
    };
    ASSERT_EQ(Copy(Sources(first), count).Copied, 400);
    EXPECT_EQ(moves, 0) << "each name landed behind the one before";
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    EXPECT_EQ(InListingOrder(stick->Mount(), RecordNames(stick->Mount())), first);

    for (size_t i = 0; i < first.size(); i += 5) fs::remove(*stick / first[i]);
    const std::vector<std::string> second = SongNames(60, 1000, 22);
    moves = 0;
    ASSERT_EQ(Copy(Sources(second), count).Copied, 60);
    EXPECT_EQ(moves, 0);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    const std::vector<std::string> recorded = RecordNames(stick->Mount());
    ASSERT_EQ(recorded.size(), 400u - 80u + 60u);
    EXPECT_EQ(InListingOrder(stick->Mount(), recorded), recorded);
}

// --check straight after a fill, on the same live mount, reads the order
// from the volume, as players do: a fill in order gives no order line, and
// a stick whose songs really lie out of order still does.
TEST_F(ExfatOrder, CheckOnTheLiveMountReadsTheOrderFromTheVolume) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back((i < 10 ? "0" : "") + std::to_string(i) + " Song.mp3");
    ASSERT_EQ(Copy(Sources(names)).Copied, 30);
    const auto orderLines = [&] {
        std::vector<std::string> lines;
        CheckTarget(stick->Mount(), CopyProfile(), [&](const std::string& line) {
            if (line.starts_with("Directory order")) lines.push_back(line);
        });
        return lines;
    };
    EXPECT_EQ(orderLines(), std::vector<std::string>{}) << "the daemon lists newest first; the volume is in order";

    // The first two songs written again the other way round: the second
    // takes the first's free slots.
    const std::string first = ReadFile(*stick / names[0]);
    const std::string second = ReadFile(*stick / names[1]);
    fs::remove(*stick / names[0]);
    fs::remove(*stick / names[1]);
    WriteFile(*stick / names[1], second);
    WriteFile(*stick / names[0], first);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    EXPECT_EQ(orderLines(), (std::vector<std::string>{"Directory order of " + stick->Mount() + "/ differs from the "
                                                      "record's: " + names[1] + " lies before " + names[0] + "."}));
}
