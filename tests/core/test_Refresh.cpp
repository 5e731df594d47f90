/*
 * Tests how files copied by an earlier run are removed from a target folder without touching
 * anything else. The record on the stick holds the name, size and time of the copied files;
 * PlanRemovals compares its entries with the folder and gives each a verdict. LimitRemovals can
 * then spare files from the plan, ListRemovals only reports it, and CarryOutRemovals checks again
 * and deletes. The tests alter files, record or plan between these steps, then compare the
 * verdicts, counts, remaining names and log lines. The last parts check name matching and the
 * choice of files on values made in memory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "StickFixture.h"
#include "Mounts.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetRecord.h"

namespace fs = std::filesystem;
using testsupport::Messages;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// GoogleTest builds a new object for each test, so the stick folder, log and record start afresh
// every time.
class RefreshTest : public ::testing::Test, protected testsupport::StickFixture {
protected:
    // Copies as a copy run leaves them, and their record.
    void CopyAndRecord(const std::vector<std::string>& names) {
        // The files must be there before the record is written: Write is given only names, so the
        // sizes and times come from the files as they are at that moment.
        for (const auto& name : names) Put(name, "copied " + name);
        target.Write(names);
        // Drops what writing the record may have logged, so that a test sees only its own
        // messages. Assigning keeps the log at the same address, which target still points to.
        log = TLog();
    }
    // Reads the record from the stick on each call, so a record swapped in by PutRecord takes
    // effect. With a unit of 1, the bytes freed equal the file sizes.
    TRemovalPlan Plan(std::int64_t unit = 1) const { return PlanRemovals(target.FolderFd(), target.Read(), unit); }
    static std::map<std::string, TRemovalVerdict> Verdicts(const TRemovalPlan& plan) {
        std::map<std::string, TRemovalVerdict> out;
        // emplace keeps the first verdict for a name and ignores later ones, so a repeated entry
        // does not show in this map.
        for (const auto& file : plan.Files) out.emplace(file.Entry.Name, file.Verdict);
        return out;
    }
    bool Logged(const std::string& message) const {
        const auto messages = Messages(log);
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    TLog log;
    // Must stay declared after log, whose address it takes; the stick path comes from the base
    // class, which is built before both.
    TTargetRecord target{stick, &log};
};

using V = TRemovalVerdict;

}  // namespace

TEST_F(RefreshTest, RemovesOnlyWhatIsStillExactlyAsCopied) {
    CopyAndRecord({"same.mp3", "grown.mp3", "touched.mp3", "gone.mp3", "shrunk.mp3"});
    Put("mine.mp3", "the user's own");              // never in the record
    Put("grown.mp3", "copied grown.mp3 and more");  // size changed
    ShiftTime(OnStick("touched.mp3"), 2);           // time changed, same size
    fs::remove(OnStick("gone.mp3"));
    {
        // Same size, other bytes and time: a file the user put there anew.
        const auto before = EntryOf("shrunk.mp3", OnStick("shrunk.mp3"));
        // Filling the file to its old size leaves the size check nothing to find, so it is the
        // shifted time that gives it away.
        Put("shrunk.mp3", std::string(static_cast<size_t>(before.Size), 'u'));
        ShiftTime(OnStick("shrunk.mp3"), 4);
    }

    const TRemovalPlan plan = Plan();
    EXPECT_EQ(Verdicts(plan), (std::map<std::string, V>{{"same.mp3", V::Remove},
                                                        {"grown.mp3", V::Changed},
                                                        {"touched.mp3", V::Changed},
                                                        {"gone.mp3", V::Gone},
                                                        {"shrunk.mp3", V::Changed}}));
    EXPECT_EQ(plan.RemoveCount, 1);

    const TRemovalResult result = CarryOutRemovals(target, plan);
    EXPECT_EQ(result.Removed, 1);
    // The three are grown, touched and shrunk. The file already gone counts as neither removed nor
    // kept, and mine.mp3 is not in the record, so it appears in no count and no log line.
    EXPECT_EQ(result.Kept, 3);
    EXPECT_EQ(result.Failed, 0);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"Trackferry.m3u", "grown.mp3", "mine.mp3", "shrunk.mp3", "touched.mp3"}));
    EXPECT_EQ(ReadFile(OnStick("mine.mp3")), "the user's own");
    EXPECT_EQ(ReadFile(OnStick("grown.mp3")), "copied grown.mp3 and more");
    // The lines follow the order of the record, with the summary last. The removed file held 15
    // bytes, which comes out as 0 kb.
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
                                 " - Removed " + stick + "/same.mp3, copied here last time.",
                                 " - Kept " + stick + "/grown.mp3: it changed since it was copied.",
                                 " - Kept " + stick + "/touched.mp3: it changed since it was copied.",
                                 " - " + stick + "/gone.mp3, copied here last time, is no longer there.",
                                 " - Kept " + stick + "/shrunk.mp3: it changed since it was copied.",
                                 " - Removed 1 file(s) copied here last time, 0 kb freed; 3 kept.",
                             }));
}

// Where the file system keeps times finer than a second, a change within
// the second counts too.
TEST_F(RefreshTest, ATimeChangedWithinTheSecondCounts) {
    CopyAndRecord({"nudged.mp3"});
    const TRecordEntry before = EntryOf("nudged.mp3", OnStick("nudged.mp3"));
    NudgeTime(OnStick("nudged.mp3"));
    const TRecordEntry after = EntryOf("nudged.mp3", OnStick("nudged.mp3"));
    // If both entries are equal, the file system did not store the nudge and there is no change to
    // detect.
    if (after == before) GTEST_SKIP() << "this file system keeps whole seconds only";
    // The whole seconds must agree, or the verdict below could come from them and would say
    // nothing about the finer part.
    ASSERT_EQ(after.MTimeSec, before.MTimeSec);
    EXPECT_EQ(Verdicts(Plan()), (std::map<std::string, V>{{"nudged.mp3", V::Changed}}));
}

// Each record entry carries the exact size and time of the file it would
// reach if the name were followed or resolved, so only the rules keep it.
TEST_F(RefreshTest, HostileEntriesRemoveNothing) {
    CopyAndRecord({"inside.mp3"});
    WriteFile(outside + "/victim.mp3", "outside the stick");
    WriteFile(OnStick("sub/deep.mp3"), "below the stick");
    const std::string victim = outside + "/victim.mp3";
    // True only if all three links could be made; the cases that need one are skipped otherwise.
    const bool links = TrySymlink(victim, OnStick("link-out.mp3")) &&
                       TrySymlink("inside.mp3", OnStick("link-in.mp3")) && TrySymlink(outside, OnStick("dir-link"));

    struct Case {
        const char* what;
        std::function<TRecordEntry()> entry;  // made only where the file system has what it needs
        V verdict;
        bool needsLinks;
    };
    // EntryOf pairs the name to be recorded with the size and time of the file at the given path.
    // The subfolder entry differs from the others: it carries the figures of the victim, 17 bytes,
    // while sub/deep.mp3 has 15. Its verdict is Changed and not NotInFolder, so a path through a
    // real subfolder is judged by the file it reaches, whereas one through a linked folder is
    // refused outright.
    const Case cases[] = {
        {"../ out of the folder", [&] { return EntryOf("../outside/victim.mp3", victim); }, V::NotInFolder, false},
        {"absolute path", [&] { return EntryOf(victim, victim); }, V::NotInFolder, false},
        {"into a subfolder, no longer as recorded", [&] { return EntryOf("sub/deep.mp3", victim); }, V::Changed, false},
        {"the folder itself", [&] { return EntryOf(".", stick); }, V::NotInFolder, false},
        {"the parent", [&] { return EntryOf("..", dir.path()); }, V::NotInFolder, false},
        {"the record", [&] { return EntryOf("Trackferry.m3u", OnStick("Trackferry.m3u")); }, V::NotInFolder, false},
        {"a subfolder", [&] { return EntryOf("sub", OnStick("sub")); }, V::NotAFile, false},
        {"link to a file outside", [&] { return FollowedEntryOf("link-out.mp3", victim); }, V::NotAFile, true},
        {"link to a file inside", [&] { return FollowedEntryOf("link-in.mp3", OnStick("inside.mp3")); }, V::NotAFile,
         true},
        {"link's own size and time", [&] { return EntryOf("link-out.mp3", OnStick("link-out.mp3")); }, V::NotAFile,
         true},
        {"through a linked folder", [&] { return EntryOf("dir-link/victim.mp3", victim); }, V::NotInFolder, true},
    };
    for (const auto& c : cases) {
        if (c.needsLinks && !links) continue;  // no symbolic links on this file system
        SCOPED_TRACE(c.what);
        const auto before = Names();
        // FormatRecord gives a well-formed record, so the entry itself is judged; a damaged record
        // would yield an empty plan and prove nothing about the entry.
        PutRecord(FormatRecord({c.entry()}));
        const TRemovalPlan plan = Plan();
        ASSERT_EQ(plan.Files.size(), 1u);
        EXPECT_EQ(plan.Files[0].Verdict, c.verdict);
        EXPECT_EQ(plan.RemoveCount, 0);
        const TRemovalResult result = CarryOutRemovals(target, plan);
        EXPECT_EQ(result.Removed, 0);
        EXPECT_EQ(Names(), before);
        // The names in the folder can't show harm done elsewhere, so the files an entry might
        // reach are read back too.
        EXPECT_EQ(ReadFile(victim), "outside the stick");
        EXPECT_EQ(ReadFile(OnStick("inside.mp3")), "copied inside.mp3");
        EXPECT_EQ(ReadFile(OnStick("sub/deep.mp3")), "below the stick");
        EXPECT_TRUE(fs::exists(OnStick("Trackferry.m3u")));
    }
    if (links) {
        EXPECT_TRUE(fs::is_symlink(OnStick("link-out.mp3")));
        EXPECT_TRUE(fs::is_symlink(OnStick("link-in.mp3")));
    }
    // The log is not reset between the cases, so the line from the first one is still there to be
    // found.
    EXPECT_TRUE(Logged(" - Kept " + stick +
                       "/../outside/victim.mp3: the record names no file directly in the "
                       "target folder."));
    EXPECT_TRUE(Logged(" - Removed 0 file(s) copied here last time, 0 kb freed; 1 kept."));
}

TEST_F(RefreshTest, ADamagedRecordRemovesNothing) {
    CopyAndRecord({"a.mp3", "b.mp3", "c.mp3"});
    const std::string good = ReadFile(OnStick("Trackferry.m3u"));
    std::string lf = good;
    // Each pass replaces one CR LF with a bare LF, so the search from the start finds one fewer
    // each time and the loop ends.
    for (size_t pos; (pos = lf.find("\r\n")) != std::string::npos;) lf.replace(pos, 2, "\n");
    std::string letter = good;
    // Replaces the first digit of the first size; the + 5 skips "size=" itself.
    letter[letter.find("size=") + 5] = 'x';
    // The second cut drops the text from the last size line on, so what remains ends in whole
    // lines and still has to be recognised as incomplete. An emptied record counts as damaged too,
    // not as a valid record of no files.
    const std::pair<const char*, std::string> damages[] = {
        {"cut short", good.substr(0, good.size() - 20)},
        {"cut at a line end", good.substr(0, good.rfind("#EXTTRACKFERRY:size"))},
        {"a letter in a size", letter},
        {"saved with LF line ends", lf},
        {"emptied", ""},
    };
    for (const auto& [what, text] : damages) {
        SCOPED_TRACE(what);
        PutRecord(text);
        // A fresh log for each damage makes the first message below the one this record caused.
        log = TLog();
        const TRecord record = target.Read();
        EXPECT_EQ(record.State, TRecordState::Damaged);
        EXPECT_TRUE(PreviousNames(record).empty());
        // The plan is made from the record already read, whose Problem text is also needed for the
        // expected message.
        const TRemovalPlan plan = PlanRemovals(target.FolderFd(), record, 4096);
        EXPECT_TRUE(plan.Files.empty());
        EXPECT_EQ(CarryOutRemovals(target, plan).Removed, 0);
        EXPECT_EQ(Names(), (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "c.mp3"}));
        // Calling front() on an empty list is undefined, so the test has to stop here if nothing
        // was logged.
        ASSERT_FALSE(log.GetLines().empty());
        EXPECT_EQ(Messages(log).front(), " - Error: Record " + stick + "/Trackferry.m3u is damaged (" + record.Problem +
                                             "); nothing is removed.");
    }
}

TEST_F(RefreshTest, EachFileIsLookedAtAgainRightBeforeItGoes) {
    CopyAndRecord({"stays.mp3", "changes.mp3", "becomes-link.mp3", "vanishes.mp3", "goes.mp3"});
    const TRemovalPlan plan = Plan();
    // All five are due for removal at this point, so whatever is kept below was spared by the
    // second look and not by the plan.
    ASSERT_EQ(plan.RemoveCount, 5);

    // Between the plan (and the question) and the removal:
    Put("changes.mp3", "changed after the plan");
    fs::remove(OnStick("vanishes.mp3"));
    fs::remove(OnStick("becomes-link.mp3"));
    // The link points to a file that exists in the same folder, so following it would find a plain
    // file; the removal has to look at the link itself. Where no link can be made, the name is
    // simply gone.
    const bool link = TrySymlink("stays.mp3", OnStick("becomes-link.mp3"));
    Put("stays.mp3", "copied stays.mp3");  // same bytes, new time
    ShiftTime(OnStick("stays.mp3"), 2);

    const TRemovalResult result = CarryOutRemovals(target, plan);
    EXPECT_EQ(result.Removed, 1);
    // Kept are changes.mp3, stays.mp3 and, if it could be made, the link. The vanished file is not
    // counted.
    EXPECT_EQ(result.Kept, link ? 3 : 2);
    std::vector<std::string> expected = {"Trackferry.m3u", "changes.mp3", "stays.mp3"};
    // The names are compared in sorted order, where the capital T comes before the small letters
    // and "becomes-link.mp3" before "changes.mp3".
    if (link) expected.insert(expected.begin() + 1, "becomes-link.mp3");
    EXPECT_EQ(Names(), expected);
    EXPECT_TRUE(Logged(" - Removed " + stick + "/goes.mp3, copied here last time."));
    EXPECT_TRUE(Logged(" - Kept " + stick + "/changes.mp3: it changed since it was copied."));
    EXPECT_TRUE(Logged(" - Kept " + stick + "/stays.mp3: it changed since it was copied."));
    if (link) {
        EXPECT_TRUE(Logged(" - Kept " + stick + "/becomes-link.mp3: it is no longer a plain file."));
    }
    EXPECT_TRUE(Logged(" - " + stick + "/vanishes.mp3, copied here last time, is no longer there."));
}

TEST_F(RefreshTest, ADryRunListsAndChangesNothing) {
    CopyAndRecord({"one.mp3", "two.mp3", "changed.mp3"});
    Put("changed.mp3", "changed by the user");
    struct Case {
        std::int64_t unit;
        std::int64_t freed;
    };
    // "copied one.mp3" and "copied two.mp3" are 14 bytes each.
    const Case cases[] = {{1, 28}, {4096, 8192}, {131072, 262144}, {14, 28}, {13, 52}, {0, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const auto before = Names();
        // The size and time are compared again after the listing, since the names alone would not
        // show a rewritten file.
        const TRecordEntry one = EntryOf("one.mp3", OnStick("one.mp3"));
        const TRemovalPlan plan = Plan(c.unit);
        EXPECT_EQ(plan.RemoveCount, 2);
        // This is the sum of the file sizes and stays the same for every unit; FreedBytes is the
        // one that follows the unit. The changed file is in neither.
        EXPECT_EQ(plan.RemoveBytes, 28);
        EXPECT_EQ(plan.FreedBytes, c.freed);
        log = TLog();
        ListRemovals(target, plan);
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(EntryOf("one.mp3", OnStick("one.mp3")), one);
        EXPECT_EQ(Messages(log), (std::vector<std::string>{
                                     " - Would remove " + stick + "/one.mp3, copied here last time.",
                                     " - Would remove " + stick + "/two.mp3, copied here last time.",
                                     " - Kept " + stick + "/changed.mp3: it changed since it was copied.",
                                     " - Would remove 2 file(s) copied here last time, freeing " +
                                         std::to_string(c.freed / 1024) + " kb.",
                                 }));
    }
    // Empty files take no unit.
    CopyAndRecord({"empty.mp3"});
    Put("empty.mp3", "");
    // The record has to be written again after the file is emptied. Otherwise the file would count
    // as changed, and the zero below would come from that and not from its size.
    target.Write({"empty.mp3"});
    EXPECT_EQ(Plan(4096).FreedBytes, 0);
}

TEST_F(RefreshTest, PreviousNamesAreTheRecordsNames) {
    CopyAndRecord({"x.mp3", "y.mp3"});
    fs::remove(OnStick("y.mp3"));  // gone now, but it was there last time
    // The names come from the record alone, so y.mp3 is among them although its file is gone. With
    // no record at all the set is empty.
    EXPECT_EQ(PreviousNames(target.Read()), (std::unordered_set<std::string>{"x.mp3", "y.mp3"}));
    fs::remove(OnStick("Trackferry.m3u"));
    EXPECT_TRUE(PreviousNames(target.Read()).empty());
}

TEST_F(RefreshTest, ARepeatedNameIsOneFile) {
    CopyAndRecord({"twice.mp3"});
    const auto entry = EntryOf("twice.mp3", OnStick("twice.mp3"));
    // Both entries match the file exactly, so each of them alone would lead to its removal.
    PutRecord(FormatRecord({entry, entry}));
    const TRemovalPlan plan = Plan(4096);
    EXPECT_EQ(plan.RemoveCount, 1);
    // One unit, not two: a second count would promise room that the removal can't free.
    EXPECT_EQ(plan.FreedBytes, 4096);
    const TRemovalResult result = CarryOutRemovals(target, plan);
    EXPECT_EQ(result.Removed, 1);
    // The second entry must not turn up as kept or as no longer there once the first has removed
    // the file.
    EXPECT_EQ(result.Kept, 0);
    EXPECT_EQ(Messages(log).size(), 2u);  // the removal and the summary
}

// A damaged record names a file twice, first as it is not, then as it is:
// the refresh keeps it as changed, and the next record must not keep it on
// record by its later entry (a later refresh would remove it).
TEST_F(RefreshTest, ARepeatedNameIsJudgedByItsFirstEntryOnly) {
    CopyAndRecord({"twice.mp3", "once.mp3"});
    const auto now = EntryOf("twice.mp3", OnStick("twice.mp3"));
    TRecordEntry before = now;
    // One byte more than the file has, so the first entry no longer matches while the last one
    // does.
    before.Size += 1;
    PutRecord(FormatRecord({before, EntryOf("once.mp3", OnStick("once.mp3")), now}));
    const TRecord record = target.Read();
    EXPECT_EQ(Verdicts(Plan()),
              (std::map<std::string, TRemovalVerdict>{{"twice.mp3", V::Changed}, {"once.mp3", V::Remove}}));
    std::vector<std::string> kept;
    // Kept gives the entries that may stay on record. It has to judge a repeated name by its first
    // entry just as the plan does, or the two would disagree about twice.mp3.
    for (const TRecordEntry& e : target.Kept(record)) kept.push_back(e.Name);
    EXPECT_EQ(kept, std::vector<std::string>{"once.mp3"});
}

// The removal itself fails: the stick went read-only after the plan.
TEST_F(RefreshTest, AFailedRemovalIsAnErrorLineAndTheRestGoesOn) {
    const std::string mountPoint = dir / "ro";
    // A small file system of its own, 1 MiB in size, can be made read-only without affecting the
    // rest of the test folder. Where it can't be mounted, the test is skipped.
    testsupport::TmpfsMount readOnly(mountPoint, 1 << 20);
    if (!readOnly.Ok) GTEST_SKIP() << readOnly.Error;
    WriteFile(mountPoint + "/a.mp3", "a");
    WriteFile(mountPoint + "/b.mp3", "b");
    TTargetRecord ro(mountPoint, &log);
    ro.Write({"a.mp3", "b.mp3"});
    const TRemovalPlan plan = PlanRemovals(ro.FolderFd(), ro.Read(), 4096);
    // The plan has to be made while the mount is still writable, with both files due for removal,
    // so that the failure comes from the deletion itself.
    ASSERT_EQ(plan.RemoveCount, 2);
    ASSERT_TRUE(readOnly.ReadOnly());
    log = TLog();
    const TRemovalResult result = CarryOutRemovals(ro, plan);
    // Both files were tried, so the first error did not end the run. Failed files have their own
    // count and are not among the kept ones in the summary.
    EXPECT_EQ(result.Failed, 2);
    EXPECT_EQ(result.Removed, 0);
    EXPECT_TRUE(fs::exists(mountPoint + "/a.mp3"));
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
                                 " - Error: Removing " + mountPoint + "/a.mp3: Read-only file system.",
                                 " - Error: Removing " + mountPoint + "/b.mp3: Read-only file system.",
                                 " - Removed 0 file(s) copied here last time, 0 kb freed; 0 kept.",
                             }));
}

// Which loaded files the target held last time, by the names the record
// gives: the name the copy would give each file there, and on FAT, exFAT and
// NTFS letter case does not tell names apart.
TEST(WereOnTarget, NamesAsTheTargetGivesThem) {
    // The file's name is turned into the name it would get on the target and then compared with
    // the recorded one. On vfat, "Song: Live?.mp3" becomes "Song_ Live_.mp3", and on exfat
    // "End..." loses its trailing dots; ext4 leaves both as they are. The recorded name is not
    // converted, so the one with a colon matches nothing on vfat.
    const struct {
        const char* recorded;
        const char* file;
        const char* fileSystem;
        bool there;
    } cases[] = {
        {"Song.mp3", "/music/Song.mp3", "ext4", true},
        {"song.mp3", "/music/Song.mp3", "ext4", false},
        {"song.mp3", "/music/Song.mp3", "vfat", true},
        {"SONG.MP3", "/music/song.mp3", "exfat", true},
        {"song.mp3", "/music/SONG.MP3", "fuseblk", true},
        {"Song_ Live_.mp3", "/music/Song: Live?.mp3", "vfat", true},
        {"Song_ Live_.mp3", "/music/Song: Live?.mp3", "fuseblk", true},
        {"Song_ Live_.mp3", "/music/Song: Live?.mp3", "ext4", false},
        {"Song: Live?.mp3", "/music/Song: Live?.mp3", "ext4", true},
        {"Song: Live?.mp3", "/music/Song: Live?.mp3", "vfat", false},  // never a name there
        {"End", "/music/End...", "exfat", true},
        {"End", "/music/End...", "ext4", false},
        {"other.mp3", "/music/Song.mp3", "vfat", false},
    };
    for (const auto& c : cases) {
        TAudioFile file;
        file.FilePath = c.file;
        file.Found = true;
        // The result has one entry per loaded file, in this case a single one, with non-zero
        // meaning that the file was there.
        const std::vector<char> there = WereOnTarget({file}, {c.recorded}, ClassifyFileSystem(c.fileSystem));
        ASSERT_EQ(there.size(), 1u);
        EXPECT_EQ(there[0] != 0, c.there) << c.recorded << " / " << c.file << " on " << c.fileSystem;
    }
    // A name longer than a name there may be is shortened as the copy does.
    const std::string stem(300, 'x');
    TAudioFile longName;
    longName.FilePath = "/music/" + stem + ".mp3";
    // The stem is cut and the extension kept: 251 + 4 characters make 255.
    EXPECT_EQ(WereOnTarget({longName}, {stem.substr(0, 251) + ".mp3"}, ClassifyFileSystem("vfat")),
              std::vector<char>{1});
    EXPECT_EQ(WereOnTarget({longName}, {}, ClassifyFileSystem("vfat")), std::vector<char>{0});
}

// A refresh removes only what its new fill needs room for, the oldest on
// record first; a file the fill checked again stays, and its room counts.
TEST(LimitRemovals, OldestFirstAndNoMoreThanNeeded) {
    // Units of 100 bytes: A takes 200, B 100, C 100, D 300. Copied in that
    // order, one second apart, unless D was copied first (a record in play
    // order, D's album first in it, that came later).
    const auto makePlan = [](bool dFirst) {
        TRemovalPlan plan;
        plan.AllocationUnit = 100;
        // E stands fourth, between files that may be removed, so it shows that a changed file is
        // passed over and not taken as room.
        const std::pair<const char*, std::int64_t> files[] = {{"A", 150}, {"B", 100}, {"C", 50}, {"E", 10}, {"D", 250}};
        for (const auto& [name, size] : files) {
            TPlannedFile file;
            file.Entry.Name = name;
            file.Entry.Size = size;
            // The count of files already in the plan gives the seconds: A gets 1001, B 1002, C
            // 1003, E 1004 and D 1005, or 1000 if it was copied first.
            file.Entry.MTimeSec = std::string(name) == "D" && dFirst ? 1000 : 1001 + static_cast<std::int64_t>(plan.Files.size());
            file.Verdict = std::string(name) == "E" ? V::Changed : V::Remove;
            plan.Files.push_back(file);
            // The totals must match the verdicts from the start, as PlanRemovals would leave them:
            // 4 files and 200 + 100 + 100 + 300 = 700 bytes.
            if (file.Verdict == V::Remove) ++plan.RemoveCount, plan.FreedBytes += WholeUnits(size, 100);
        }
        return plan;
    };
    // Files are taken, oldest first, until the room available plus the room they free covers the
    // need. For 250 with nothing available, A gives 200, which is too little, and B brings it to
    // 300. If A was checked again, its 200 bytes count without removing it, so B alone is enough.
    // A need beyond the total takes all four and is no error.
    const struct {
        const char* what;
        std::int64_t available, needed;
        std::unordered_set<std::string> checked;
        bool windowsNames;
        const char* removed;
        std::int64_t checkedAgain;
        bool dFirst = false;
    } cases[] = {
        {"room enough", 1000, 500, {}, false, "", 0},
        {"room just enough", 500, 500, {}, false, "", 0},
        {"one unit short", 0, 1, {}, false, "A", 0},
        {"the oldest is not enough", 0, 250, {}, false, "AB", 0},
        {"checked again: stays, its room counts", 0, 250, {"A"}, false, "B", 200},
        {"letter case on FAT", 0, 250, {"a"}, true, "B", 200},
        {"letter case elsewhere", 0, 250, {"a"}, false, "AB", 0},
        {"more than everything", 0, 10000, {}, false, "ABCD", 0},
        {"the oldest by its time, wherever it is on record", 0, 1, {}, false, "D", 0, true},
        {"then the next oldest", 0, 350, {}, false, "AD", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRemovalPlan plan = makePlan(c.dFirst);
        // Changes the verdicts in the plan itself and returns the bytes of the files that stay
        // because they were checked again.
        EXPECT_EQ(LimitRemovals(plan, c.checked, c.windowsNames, c.available, c.needed), c.checkedAgain);
        // The names are collected in the order of the plan, not of removal: in the last case D is
        // chosen before A, yet the text reads "AD".
        std::string removed;
        std::int64_t freed = 0;
        for (const auto& file : plan.Files) {
            if (file.Verdict == V::Remove) removed += file.Entry.Name, freed += WholeUnits(file.Entry.Size, 100);
        }
        EXPECT_EQ(plan.Files[3].Verdict, V::Changed);
        EXPECT_EQ(removed, c.removed);
        // Each name is one letter, so the length of the text is the number of files. Both totals
        // have to be brought in line with the changed verdicts.
        EXPECT_EQ(plan.RemoveCount, static_cast<int>(removed.size()));
        EXPECT_EQ(plan.FreedBytes, freed);
    }
}

// The removals ask before each file whether to go on (a stop, the stick
// gone): asked to end, they end there, with their summary; what stays by
// plan is kept without a word.
TEST_F(RefreshTest, RemovalsEndWhenAskedAndKeepWhatStays) {
    CopyAndRecord({"one.mp3", "stays.mp3", "two.mp3", "three.mp3"});
    TRemovalPlan plan = Plan();
    // The plan keeps the order of the record, so index 1 is stays.mp3.
    plan.Files[1].Verdict = V::Stays;
    int asked = 0;
    // The answer is yes twice and no the third time. The file that stays is passed over without
    // asking: one.mp3 and two.mp3 use up the two yeses, and the run ends before three.mp3. If it
    // asked for stays.mp3 as well, two.mp3 would still be there.
    const TRemovalResult result = CarryOutRemovals(target, plan, [&] { return ++asked < 3; });
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(result.Removed, 2);
    // Only stays.mp3 is counted as kept; three.mp3 was not reached and appears in no count.
    EXPECT_EQ(result.Kept, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Trackferry.m3u", "stays.mp3", "three.mp3"}));
    EXPECT_EQ(Messages(log).back(), " - Removed 2 file(s) copied here last time, 0 kb freed; 1 kept.");
}
