#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "StickFixture.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"
#include "core/copy/uTargetRecord.h"

namespace fs = std::filesystem;
using testsupport::Messages;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The second name starts with '#', which a playlist reader takes for a comment, so it needs the
// "./" in front. Both nanosecond values end in zeros, which a writer must not trim. The format and
// damage tests hold these names and numbers as literal text, so a change here has to be made there
// too.
const std::vector<TRecordEntry> kSample = {
    {"First Song.mp3", 4213760, 1718031722, 120000000},
    {"#2 Hit.mp3", 3977216, 1718031724, 340000000},
};

// The fixture base is built before the members, so stick is already set when record is initialised
// from it.
class RecordTest : public ::testing::Test, protected testsupport::StickFixture {
protected:
    // Files on the stick named as given, each with its own bytes.
    std::vector<std::string> PutFiles(const std::vector<std::string>& names) {
        // Sizes grow by 37 from 100: three names give 100, 137 and 174 bytes. An entry that got
        // the size of its neighbour would therefore not compare equal. Each call starts at 100
        // again.
        int i = 0;
        for (const auto& name : names) Put(name, std::string(static_cast<size_t>(100 + i++ * 37), 'x'));
        return names;
    }
    // Collects what a write leaves under its temporary name. An empty result after Write means the
    // temporary file was renamed or removed; the kill tests expect to find one here.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const auto& name : Names())
            if (name.starts_with(".trackferry-") && name.ends_with(".part")) out.push_back(name);
        return out;
    }

    // Has to stay above record, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the log outlives its user.
    TLog log;
    TTargetRecord record{stick, &log};
};

}  // namespace

TEST(RecordFormat, TextIsAnExtendedM3UWithCrLf) {
    // The title after #EXTINF is the name without its extension and without the "./", while the
    // name line is the one a player opens. Time is seconds, a dot and nine digits of nanoseconds.
    EXPECT_EQ(FormatRecord(kSample),
              "#EXTM3U\r\n"
              "#EXTTRACKFERRY:record=1,files=2\r\n"
              "#EXTTRACKFERRY:size=4213760,mtime=1718031722.120000000\r\n"
              "#EXTINF:-1,First Song\r\n"
              "First Song.mp3\r\n"
              "#EXTTRACKFERRY:size=3977216,mtime=1718031724.340000000\r\n"
              "#EXTINF:-1,#2 Hit\r\n"
              "./#2 Hit.mp3\r\n");
    // No entries still gives a header and a count of 0, so an empty record differs from an empty
    // file, which counts as damaged.
    EXPECT_EQ(FormatRecord({}), "#EXTM3U\r\n#EXTTRACKFERRY:record=1,files=0\r\n");
}

// A name that starts with a blank is written behind "./", as one starting
// with '#' is: some players strip a leading blank and miss the file.
TEST(RecordFormat, ANameStartingWithABlankIsWrittenBehindDotSlash) {
    const std::vector<TRecordEntry> entries = {{" blank.mp3", 1, 2, 3}, {"\ttab.mp3", 4, 5, 6}, {"in side.mp3", 7, 8, 9}};
    const std::string text = FormatRecord(entries);
    EXPECT_NE(text.find("\r\n./ blank.mp3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n./\ttab.mp3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nin side.mp3\r\n"), std::string::npos) << text;
    const TRecord read = ParseRecord(text);
    ASSERT_EQ(read.State, TRecordState::Found) << read.Problem;
    EXPECT_EQ(read.Entries, entries);
}

TEST(RecordFormat, RoundTripsEveryKindOfEntry) {
    // Names that could be mistaken for the format itself have to come back unchanged. Those that
    // already begin with "./" matter most: the reader takes off the "./" that was put before a
    // '#', so a name's own "./" must not be lost the same way. The numbers cover zero, a time
    // before 1970, one nanosecond and the largest 64-bit values.
    const std::vector<TRecordEntry> entries = {
        {"plain.mp3", 0, 0, 0},
        {"a, b; c = d.ogg", 1, 1, 999999999},
        {"#starts with a hash", 2, -86400, 5},  // before 1970, no extension
        {".hidden.wav", 3, 4102444800, 10000000},
        {"Mötley Crüe – Ünïcödé.mp3", INT64_MAX, INT64_MAX, 1},
        {"  blanks around  ", 5, 6, 7},
        {"#EXTINF:-1,fake.mp3", 8, 9, 10},
        {"./dot-slash.mp3", 11, 12, 13},
        {"././two dot-slashes.mp3", 11, 12, 13},
        {"same.mp3", 14, 15, 16},
        {"same.mp3", 14, 15, 16},  // a repeat is kept as written
    };
    const TRecord read = ParseRecord(FormatRecord(entries));
    ASSERT_EQ(read.State, TRecordState::Found) << read.Problem;
    EXPECT_EQ(read.Entries, entries);
}

// For players that want Windows paths: '\' between the folders, said on the
// record line so the next run reads the names back with '/'.
TEST(RecordFormat, BackslashPathsAreSaidAndReadBack) {
    const std::vector<TRecordEntry> entries = {{"01/02/First Song.mp3", 1, 2, 3}, {"top.mp3", 4, 5, 6}};
    const std::string text = FormatRecord(entries, "car", true);
    EXPECT_EQ(text,
              "#EXTM3U\r\n"
              "#EXTTRACKFERRY:record=1,files=2,paths=backslash,profile=car\r\n"
              "#EXTTRACKFERRY:size=1,mtime=2.000000003\r\n"
              "#EXTINF:-1,First Song\r\n"
              "01\\02\\First Song.mp3\r\n"
              "#EXTTRACKFERRY:size=4,mtime=5.000000006\r\n"
              "#EXTINF:-1,top\r\n"
              "top.mp3\r\n");
    const TRecord read = ParseRecord(text);
    ASSERT_EQ(read.State, TRecordState::Found) << read.Problem;
    EXPECT_EQ(read.Entries, entries);
    EXPECT_EQ(read.Profile, "car");
    EXPECT_LE(static_cast<std::int64_t>(text.size()), RecordSizeBound({"01/02/First Song.mp3", "top.mp3"}));
}

TEST(RecordFormat, DamagedTextsAreNoRecord) {
    const std::string good = FormatRecord(kSample);
    // Changes the first match only. Throwing when nothing matches keeps a case from quietly
    // testing the undamaged text after the format or kSample has changed.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto pos = text.find(from);
        if (pos == std::string::npos) throw std::logic_error("no " + from);
        return text.replace(pos, from.size(), to);
    };
    // Each text differs from a good record in one place. substr(9) drops "#EXTM3U" and its CR LF,
    // 7 + 2 characters. The NUL case passes the length 14 (5 + 1 + 8), since a plain C string
    // would end at the NUL. "First Song.mp3" matches the name line and not the #EXTINF line, which
    // has no extension.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"no header", good.substr(9)},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"header in lower case", replaced("#EXTM3U", "#extm3u")},
        {"LF line ends", replaced("\r\n#EXTINF:-1,First", "\n#EXTINF:-1,First")},
        {"lone CR", replaced("First Song.mp3", "First\rSong.mp3")},
        {"NUL in a name", replaced("First Song.mp3", std::string("First\0Song.mp3", 14))},
        {"no record line", replaced("#EXTTRACKFERRY:record=1,files=2\r\n", "")},
        {"another format", replaced("record=1", "record=2")},
        {"count too high", replaced("files=2", "files=3")},
        {"count too low", replaced("files=2", "files=1")},
        {"count not a number", replaced("files=2", "files=two")},
        {"negative size", replaced("size=4213760", "size=-4213760")},
        {"size with a letter", replaced("size=4213760", "size=42l3760")},
        {"size with a plus", replaced("size=4213760", "size=+4213760")},
        {"size too big", replaced("size=4213760", "size=99999999999999999999")},
        {"empty size", replaced("size=4213760", "size=")},
        {"no time", replaced(",mtime=1718031722.120000000", "")},
        {"time without nanoseconds", replaced("1718031722.120000000", "1718031722")},
        {"eight nanosecond digits", replaced("1718031722.120000000", "1718031722.12000000")},
        {"ten nanosecond digits", replaced("1718031722.120000000", "1718031722.1200000000")},
        {"negative nanoseconds", replaced("1718031722.120000000", "1718031722.-20000000")},
        {"time with a blank", replaced("1718031722.120000000", "1718031722. 20000000")},
        {"no #EXTINF", replaced("#EXTINF:-1,First Song", "#EXT:-1,First Song")},
        {"name line missing", replaced("First Song.mp3\r\n", "")},
        {"empty name line", replaced("First Song.mp3", "")},
        {"name is only ./", replaced("First Song.mp3", "./")},
        {"name line is a comment", replaced("./#2 Hit.mp3", "#2 Hit.mp3")},
        {"a blank line", replaced("First Song.mp3\r\n", "First Song.mp3\r\n\r\n")},
        {"entry without its comment",
         replaced("#EXTTRACKFERRY:size=4213760,mtime=1718031722.120000000\r\n", "#EXTINF:-1,x\r\n")},
        {"trailing text", good + "extra.mp3\r\n"},
    };
    // Entries must be empty even where the fault comes late: with trailing text, both entries are
    // well formed before the damage shows, and still none may be handed out.
    for (const auto& [what, text] : cases) {
        const TRecord read = ParseRecord(text);
        EXPECT_EQ(read.State, TRecordState::Damaged) << what;
        EXPECT_TRUE(read.Entries.empty()) << what;
        EXPECT_FALSE(read.Problem.empty()) << what;
    }
}

TEST(RecordFormat, ARecordCutShortAnywhereIsDamaged) {
    const std::string good = FormatRecord(kSample);
    // Tries each shorter length, from 0 up to the text without its final LF. A cut right after the
    // first entry leaves only well-formed lines; there the count files=2 gives the damage away.
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(ParseRecord(good.substr(0, length)).State, TRecordState::Damaged) << length << " bytes";
    EXPECT_EQ(ParseRecord(good).State, TRecordState::Found);
}

TEST(RecordFormat, SizeBoundHoldsForTheWidestNumbers) {
    // "#x" and "./y" are the names that may need a prefix, and 255 bytes is the usual longest file
    // name on Linux.
    const std::vector<std::string> names = {"#x", "./y", std::string(255, 'n'), "plain.mp3"};
    std::vector<TRecordEntry> widest;
    // INT64_MIN is the longest time in text, 20 characters with its minus sign, against 19 digits
    // for INT64_MAX.
    for (const auto& name : names) widest.push_back({name, INT64_MAX, INT64_MIN, 999999999});
    // The bound may be too high but not too low, or a record could turn out larger than what was
    // reckoned for it.
    EXPECT_GE(RecordSizeBound(names), static_cast<std::int64_t>(FormatRecord(widest).size()));
    EXPECT_GE(RecordSizeBound({}), static_cast<std::int64_t>(FormatRecord({}).size()));
}

TEST_F(RecordTest, WriteReadsSizeAndTimeBackFromTheTarget) {
    // The names are not in alphabetical order, so a record that sorted them would fail the
    // comparison below.
    const auto names = PutFiles({"b.mp3", "a.mp3", "#c.ogg", "with blank.wav"});
    // Gives one file a time apart from the others, so a Write that noted the moment of writing
    // instead of the file's own time is caught.
    ShiftTime(OnStick("a.mp3"), -3600);
    const std::vector<TRecordEntry> written = record.Write(names);

    std::vector<TRecordEntry> expected;
    for (const auto& name : names) expected.push_back(EntryOf(name, OnStick(name)));
    EXPECT_EQ(written, expected);  // in copy order, as stat gives them
    const TRecord read = record.Read();
    ASSERT_EQ(read.State, TRecordState::Found) << read.Problem;
    EXPECT_EQ(read.Entries, expected);
    EXPECT_EQ(ReadFile(OnStick("Trackferry.m3u")), FormatRecord(expected));
    // The list is compared whole, so it also shows that reading a good record back logs nothing.
    EXPECT_EQ(Messages(log),
              std::vector<std::string>{" - Record " + stick + "/Trackferry.m3u written with 4 file(s)."});
    EXPECT_TRUE(Leftovers().empty());
}

// Entries the copy measured as it named its files are written as they are,
// without a look at each name (a walk of the folder on FUSE); the other
// names are still looked up, and a measured name the record cannot hold
// stays out.
TEST_F(RecordTest, WriteTakesMeasuredEntriesAsTheyAre) {
    const auto names = PutFiles({"measured.mp3", "looked up.mp3"});
    const TRecordEntry measured{"measured.mp3", 4242, 1700000000, 5};
    const TRecordEntry notHeld{"../out.mp3", 1, 1, 0};
    const auto written =
        record.Write({"measured.mp3", "looked up.mp3", "../out.mp3"}, TRecord(), {}, false, {measured, notHeld});
    const std::vector<TRecordEntry> expected{measured, EntryOf("looked up.mp3", OnStick("looked up.mp3"))};
    EXPECT_EQ(written, expected);
    EXPECT_EQ(record.Read().Entries, expected);
}

TEST_F(RecordTest, WriteLeavesOutWhatIsNoFileOfTheFolder) {
    PutFiles({"kept.mp3", "also.mp3"});
    WriteFile(outside + "/out.mp3", "outside");
    WriteFile(OnStick("sub/inner.mp3"), "inner");
    const bool links = TrySymlink(outside + "/out.mp3", OnStick("link.mp3"));
    std::vector<std::string> names = {"kept.mp3",
                                      "missing.mp3",
                                      "sub",
                                      "sub/inner.mp3",
                                      "../outside/out.mp3",
                                      outside + "/out.mp3",
                                      "kept.mp3",
                                      "Trackferry.m3u",
                                      ".",
                                      "..",
                                      "",
                                      "line\nbreak.mp3",
                                      "also.mp3"};
    if (links) names.push_back("link.mp3");
    const auto written = record.Write(names);
    // A file in a folder below the target is recorded by its path.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].Name, "kept.mp3");
    EXPECT_EQ(written[1].Name, "sub/inner.mp3");
    EXPECT_EQ(written[2].Name, "also.mp3");
    const auto messages = Messages(log);
    const auto has = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), " - " + text) != messages.end();
    };
    for (const std::string name : {"missing.mp3", "sub", "../outside/out.mp3", ".", "..", ""})
        EXPECT_TRUE(
            has("File " + stick + "/" + name + " left out of the record: it is no file directly in the target folder."))
            << name;
    // The log shows the line break escaped.
    EXPECT_TRUE(has("File " + stick + "/line\\x0Abreak.mp3 left out of the record: its name holds a line break."));
    if (links) {
        EXPECT_TRUE(
            has("File " + stick + "/link.mp3 left out of the record: it is no file directly in the target folder."));
    }
    EXPECT_TRUE(has("Record " + stick + "/Trackferry.m3u written with 3 file(s)."));
}

TEST_F(RecordTest, WhatWasRecordedBeforeStaysOnRecordWhileItIsUnchanged) {
    PutFiles({"old 1.mp3", "old 2.mp3", "old 3.mp3", "old 4.mp3"});
    record.Write({"old 1.mp3", "old 2.mp3", "old 3.mp3", "old 4.mp3"});
    // 19 bytes in place of 137, so the entry on record no longer matches the file.
    Put("old 2.mp3", "changed by the user");
    fs::remove(OnStick("old 3.mp3"));
    PutFiles({"new.mp3"});
    // A second copy adds new.mp3; old 4.mp3 was a source again and is still there.
    const auto written = record.Write({"new.mp3", "old 4.mp3"}, record.Read());
    std::vector<std::string> names;
    for (const auto& entry : written) names.push_back(entry.Name);
    // Old entries that still match come first, in their old order, then the new names. "old 4.mp3"
    // is in both lists, keeps its earlier place and is not repeated, although the call named it
    // after new.mp3.
    EXPECT_EQ(names, (std::vector<std::string>{"old 1.mp3", "old 4.mp3", "new.mp3"}));
    EXPECT_EQ(record.Read().Entries, written);
}

TEST_F(RecordTest, WriteReplacesTheOldRecordWhole) {
    const auto names = PutFiles({"1.mp3", "2.mp3", "3.mp3"});
    record.Write(names);
    // Without an earlier record as second argument nothing is carried over: 1.mp3 and 2.mp3 drop
    // out although both files are still there unchanged.
    record.Write({"3.mp3"});
    const TRecord read = record.Read();
    ASSERT_EQ(read.State, TRecordState::Found);
    EXPECT_EQ(read.Entries, (std::vector<TRecordEntry>{EntryOf("3.mp3", OnStick("3.mp3"))}));
    // A record written over a damaged one is whole again.
    PutRecord("#EXTM3U\r\ngarbage");
    record.Write({"1.mp3", "2.mp3"});
    EXPECT_EQ(record.Read().Entries.size(), 2u);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RecordTest, ANameTakenByAFolderIsLeftAloneAndNothingStays) {
    PutFiles({"1.mp3"});
    // Makes Trackferry.m3u itself a folder with something in it, so no file can be renamed over
    // it. Write has to throw and also take its temporary file away.
    fs::create_directories(OnStick("Trackferry.m3u/inside"));
    EXPECT_THROW(record.Write({"1.mp3"}), std::system_error);
    EXPECT_TRUE(fs::is_directory(OnStick("Trackferry.m3u/inside")));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RecordTest, ReadTellsMissingUnreadableAndDamagedApart) {
    EXPECT_EQ(record.Read().State, TRecordState::Missing);
    EXPECT_TRUE(log.GetLines().empty());  // the first refresh of a stick is nothing to report

    // The first two lines take 9 + 33 = 42 bytes, so 60 bytes end 18 characters into the first
    // entry, in the middle of the word "size".
    PutRecord(FormatRecord(kSample).substr(0, 60));
    TRecord read = record.Read();
    EXPECT_EQ(read.State, TRecordState::Damaged);
    EXPECT_EQ(Messages(log).back(),
              " - Error: Record " + stick + "/Trackferry.m3u is damaged (" + read.Problem + "); nothing is removed.");

    // A good record behind a link, a folder or a FIFO of the record's name is
    // never read (and never hangs).
    fs::remove(OnStick("Trackferry.m3u"));
    // The record behind the link is a good one, so an Unreadable result can only come from the way
    // it is reached. Opening a FIFO for reading normally waits for a writer, which would hang the
    // test.
    WriteFile(outside + "/real.m3u", FormatRecord(kSample));
    std::vector<std::function<bool()>> makers = {
        [&] { return TrySymlink(outside + "/real.m3u", OnStick("Trackferry.m3u")); },
        [&] { return fs::create_directory(OnStick("Trackferry.m3u")); },
        [&] { return ::mkfifo(OnStick("Trackferry.m3u").c_str(), 0644) == 0; },
    };
    for (auto& make : makers) {
        if (!make()) continue;  // not on this file system
        read = record.Read();
        EXPECT_EQ(read.State, TRecordState::Unreadable) << read.Problem;
        EXPECT_TRUE(read.Entries.empty());
        EXPECT_EQ(Messages(log).back(), " - Error: Record " + stick + "/Trackferry.m3u cannot be read (" +
                                            read.Problem + "); nothing is removed.");
        // Frees the name for the next maker. On a link this removes the link itself and not the
        // file behind it.
        fs::remove(OnStick("Trackferry.m3u"));
    }
}

// The child writes a bigger record than it may: the system kills it with
// SIGXFSZ halfway through the temporary file.
TEST_F(RecordTest, AWriteKilledHalfwayLeavesTheOldRecord) {
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back("track " + std::to_string(i) + ".mp3");
    PutFiles(names);
    record.Write({names.begin(), names.begin() + 3});
    const std::string old = ReadFile(OnStick("Trackferry.m3u"));
    // Writes the full record once just to learn its size, from which the child's limit is taken;
    // the next line puts the short record back.
    const std::string whole = FormatRecord(record.Write(names));  // the size the new one has
    record.Write({names.begin(), names.begin() + 3});
    ASSERT_EQ(ReadFile(OnStick("Trackferry.m3u")), old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // A write that crosses the limit is cut at it, and the next one raises SIGXFSZ. That is
        // why the leftover file has exactly whole.size() / 2 bytes.
        const rlimit half{whole.size() / 2, whole.size() / 2};
        ::setrlimit(RLIMIT_FSIZE, &half);
        // An exception must not travel up into the test framework inside the child. If Write threw
        // instead of being killed, the child would exit normally and the WIFSIGNALED check in the
        // parent would fail.
        try {
            TTargetRecord(stick).Write(names);
        } catch (...) {
        }
        ::_exit(0);  // not reached: the write past the limit is fatal
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(ReadFile(OnStick("Trackferry.m3u")), old);
    const auto leftovers = Leftovers();
    ASSERT_EQ(leftovers.size(), 1u);  // the half-written new record, under its temporary name
    const std::string half = ReadFile(OnStick(leftovers[0]));
    EXPECT_EQ(half.size(), whole.size() / 2);
    EXPECT_EQ(ParseRecord(half).State, TRecordState::Damaged);
}

// A child rewrites the record over and over and is killed at random moments
// inside one of its first few writes (it says when it starts each): each
// time the record is whole, the old one or the new one.
TEST_F(RecordTest, AKilledWriteLeavesTheOldRecordOrTheNewOne) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("song " + std::to_string(i) + ".mp3");
    PutFiles(names);
    const std::vector<std::string> first(names.begin(), names.begin() + 500), second(names.begin() + 500, names.end());
    // A write's length here (the build, the machine's load): the kills fall
    // anywhere within about two of them.
    const auto started = std::chrono::steady_clock::now();
    const auto firstEntries = record.Write(first);
    const auto secondEntries = record.Write(second);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const auto moments = static_cast<std::uint32_t>(std::max<std::int64_t>(span.count(), 100));

    std::mt19937 gen(4711);
    int interrupted = 0;  // rounds whose kill came in the middle of a write
    for (int round = 0; round < 20; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            try {
                const TTargetRecord writer(stick);
                for (bool one = true;; one = !one) {
                    if (::write(pipeFds[1], "w", 1) != 1) break;
                    writer.Write(one ? first : second);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(pipeFds[1]);
        const int writes = 1 + static_cast<int>(gen() % 4);
        int told = 0;
        for (char ack = 0; told < writes && ::read(pipeFds[0], &ack, 1) == 1;) ++told;
        // The moment of the kill inside that write, at random: not a wait.
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % moments));
        ::kill(child, SIGKILL);
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(told, writes) << "round " << round << ": the writer ended early";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        const TRecord read = TTargetRecord(stick).Read();
        ASSERT_EQ(read.State, TRecordState::Found) << "round " << round << ": " << read.Problem;
        ASSERT_TRUE(read.Entries == firstEntries || read.Entries == secondEntries) << "round " << round;
        const auto leftovers = Leftovers();
        if (!leftovers.empty()) ++interrupted;
        for (const auto& leftover : leftovers) fs::remove(OnStick(leftover));
    }
    // The writer does nothing but write, so most kills cut a write short; a
    // run where none did tried nothing.
    EXPECT_GT(interrupted, 0);
}

// What a player does: every line that is no comment names a file relative to
// the playlist's folder. Our own loader reads it the same way.
TEST_F(RecordTest, ThePlaylistPlays) {
    const auto names = PutFiles({"Zebra.mp3", "#1 hit.mp3", "a, b.ogg", "Ünïcödé.wav", "noext"});
    WriteFile(outside + "/decoy.mp3", "x");
    record.Write(names);

    const std::string text = ReadFile(OnStick("Trackferry.m3u"));
    std::vector<std::string> played;
    for (size_t start = 0; start < text.size();) {
        // The search for CR LF must succeed for the last line too; end + 2 then steps over both
        // characters.
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        if (!line.starts_with('#')) played.push_back(line);
        start = end + 2;
    }
    ASSERT_EQ(played.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path resolved = fs::path(stick) / played[i];
        EXPECT_TRUE(fs::is_regular_file(resolved)) << played[i];
        // Compares the files themselves and not their paths, so "./#1 hit.mp3" and "#1 hit.mp3"
        // count as the same.
        EXPECT_TRUE(fs::equivalent(resolved, OnStick(names[i]))) << played[i];
    }

    testsupport::CwdGuard cwd;
    fs::current_path(stick);  // as the program does before it loads a playlist
    TSettings settings(dir / "Trackferry.ini", false);
    settings.SetFilterText(".mp3;.ogg;.wav");
    TLog listLog;
    TAudioFiles list(listLog, settings);
    list.LoadPlaylist(OnStick("Trackferry.m3u"));
    ASSERT_EQ(list.Count(), 4);  // "noext" is no audio file to the filter
    const std::vector<std::string> audio = {"Zebra.mp3", "#1 hit.mp3", "a, b.ogg", "Ünïcödé.wav"};
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_TRUE(list.At(i).Found) << list.At(i).FilePath;
        EXPECT_TRUE(fs::equivalent(list.At(i).FilePath, OnStick(audio[static_cast<size_t>(i)]))) << list.At(i).FilePath;
    }
}
