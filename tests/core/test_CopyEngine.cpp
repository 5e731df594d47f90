#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

#include "LogSupport.h"
#include "Mounts.h"
#include "TestSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uDryRun.h"
#include "core/copy/uLeftovers.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"

namespace fs = std::filesystem;
using testsupport::Messages;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Stands in for the window: records what it is asked to show and lets a test
// act while the run processes events.
struct Recorder : ICopyObserver {
    bool Abort = false;
    std::function<void()> OnEvents;
    std::function<void()> OnStarted;
    std::vector<std::string> Errors, Messages, Started;
    int Events = 0, Ended = 0;

    bool AbortRequested() override { return Abort; }
    void ProcessEvents() override {
        ++Events;
        if (OnEvents) OnEvents();
    }
    void FileStarted(const TCopyProgress& p) override {
        Started.push_back(std::to_string(p.FileIndex + 1) + "/" + std::to_string(p.FileCount) + " " + p.FileName);
        if (OnStarted) OnStarted();
    }
    void RunEnded() override { ++Ended; }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
};

// Repeats 23 consecutive characters from the seed on, a to w by default. A 2049-byte block is not
// a multiple of 23 (the remainder is 2), so neighbouring blocks differ and a block that is lost,
// repeated or swapped shows up in the comparison.
std::string Bytes(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

struct Fixture {
    TempDir dir;
    std::string src = dir / "src";
    std::string target = dir / "target";
    TLog log;
    Recorder observer;
    TCopyEngine engine;
    // The run's clock, moved only by the test once UseTestClock is called.
    std::int64_t nowMs = 1000000;
    explicit Fixture(bool unattended = false) : engine(TReport(log, unattended), observer) {
        fs::create_directories(src);
        fs::create_directories(target);
    }
    void UseTestClock() {
        engine.Options().Clock = [this] { return nowMs; };
    }
    std::string Source(const std::string& name, const std::string& content) {
        WriteFile(src + "/" + name, content);
        return src + "/" + name;
    }
    std::string Target(const std::string& name) const { return target + "/" + name; }
};

// Starts with the three characters " - " that Messages puts before each log line. The observer
// gets the text without them, hence the + 3 where the two are compared.
const char* const kFinished111 =
    " - Finished copying 1 file(s). 1 File(s) already located at the target and 1 could not be found.";

}  // namespace

// A source below folders deeper than a path may reach: its line says why it
// cannot be read, where "did not exists" would send the user looking for it.
TEST(CopyEngine, ASourcePathTooLongToLookUpSaysSo) {
    Fixture f;
    std::string deep = f.src;
    int folder = ::open(f.src.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    while (deep.size() <= PATH_MAX) {
        const std::string part(200, 'd');
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        deep += "/" + part;
    }
    const int song = ::openat(folder, "a.mp3", O_WRONLY | O_CREAT, 0644);
    ::close(folder);
    ASSERT_GE(song, 0);
    ASSERT_EQ(::write(song, "abc", 3), 3);
    ::close(song);
    const std::string source = deep + "/a.mp3";
    const std::string line = "Error: File " + source + " cannot be read: " + std::strerror(ENAMETOOLONG) + ".";

    const TCopyResult r = f.engine.Run({source}, f.target + "/", 15000);
    EXPECT_EQ(r.NotFound, 1);
    ASSERT_FALSE(Messages(f.log).empty());
    EXPECT_EQ(Messages(f.log)[0], " - " + line);
    TLog dry;
    EXPECT_EQ(DryRun({source}, f.target, dry).NotFound, 1);
    ASSERT_FALSE(Messages(dry).empty());
    EXPECT_EQ(Messages(dry)[0], " - " + line);
    EXPECT_TRUE(Names(f.target).empty());
    // The fixture's folder goes with what is below it.
    std::error_code ec;
    std::filesystem::remove_all(f.src + "/" + std::string(200, 'd'), ec);
}

// The three sources take the three ways a file can go without failing: copied, already there, and
// gone. Each adds one to its own counter and writes one line, in list order.
TEST(CopyEngine, CopiesSkipsExistingAndCountsMissingWithOneLineEach) {
    Fixture f;
    const std::string a = f.Source("a.mp3", Bytes(5000));
    const std::string b = f.Source("b.mp3", Bytes(5000, 'b'));
    const std::string c = f.src + "/c.mp3";  // checked but gone
    WriteFile(f.Target("b.mp3"), "theirs");

    // The target is given with a slash at its end, while the expected lines have a single slash
    // before the name. The planned 15000 bytes include the missing file, as a plan made before it
    // vanished would.
    const TCopyResult r = f.engine.Run({a, b, c}, f.target + "/", 15000);

    EXPECT_EQ(Messages(f.log), (std::vector<std::string>{
                                   " - Copied to " + f.Target("a.mp3") + ".",
                                   " - File not copied, " + f.Target("b.mp3") + " already located at target.",
                                   " - Error: Source " + c + " did not exists.",
                                   kFinished111,
                               }));
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.AlreadyLocated, 1);
    EXPECT_EQ(r.NotFound, 1);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(ReadFile(f.Target("a.mp3")), Bytes(5000));
    EXPECT_EQ(ReadFile(f.Target("b.mp3")), "theirs");  // never overwritten
    EXPECT_EQ(Names(f.target), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(f.observer.Started, (std::vector<std::string>{"1/3 a.mp3", "2/3 b.mp3", "3/3 c.mp3"}));
    EXPECT_EQ(f.observer.Messages, (std::vector<std::string>{kFinished111 + 3}));
    EXPECT_TRUE(f.observer.Errors.empty());
    EXPECT_EQ(f.observer.Ended, 1);
    // Overall bar: 5000 bytes copied in blocks (2+2+0) plus the skipped 5000 / 1024.
    EXPECT_EQ(f.engine.Progress().AllFilesMax, 15000 / 1024);
    // 5000 bytes are blocks of 2049, 2049 and 902, which count 2, 2 and 0. The skipped file adds
    // 5000 / 1024 = 4 in one go, from the size of its source and not of the 6-byte file on the
    // target. The missing one adds nothing, so the bar ends at 8 of 14.
    EXPECT_EQ(f.engine.Progress().AllFilesPos, 4 + 4);
}

// Two songs that would take one name both land: the second under the next
// numbered name, and its line names that. The same file reached twice lands
// once, with a line for the row left out. A name the target holds is the
// song located there, never replaced, and a copy of the same list again
// finds every song where the first put it.
TEST(CopyEngine, SongsOfOneNameAllLandTheSameFileOnce) {
    const struct {
        const char* what;
        const char* type;      // the file system the names follow
        const char* second;    // the second song's name in the sources
        const char* already;   // a file on the target before the run; none: null
        std::vector<std::pair<std::string, std::string>> landed;  // name, content
        int copied, located;
    } cases[] = {
        {"two folders", "ext4", "two/x.mp3", nullptr, {{"x.mp3", "first"}, {"x (2).mp3", "second"}}, 2, 0},
        {"letter case where it does not count", "vfat", "two/X.MP3", nullptr,
         {{"x.mp3", "first"}, {"X (2).MP3", "second"}}, 2, 0},
        {"letter case where it counts", "ext4", "two/X.MP3", nullptr, {{"x.mp3", "first"}, {"X.MP3", "second"}}, 2, 0},
        {"the name on the target already", "ext4", "two/x.mp3", "x.mp3",
         {{"x.mp3", "theirs"}, {"x (2).mp3", "second"}}, 1, 1},
        // As an earlier copy of the two songs left them.
        {"the numbered name on the target", "ext4", "two/x.mp3", "x (2).mp3",
         {{"x.mp3", "first"}, {"x (2).mp3", "theirs"}}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.engine.Options().FileSystemType = c.type;
        const std::string first = f.Source("one/x.mp3", "first");
        const std::string second = f.Source(c.second, "second");
        if (c.already != nullptr) WriteFile(f.Target(c.already), "theirs");
        // The first song again, by another path: one file, landing once.
        const std::string again = f.src + "/two/../one/x.mp3";
        const TCopyResult r = f.engine.Run({first, second, again}, f.target, 17);
        EXPECT_EQ(r.Copied, c.copied);
        EXPECT_EQ(r.AlreadyLocated, c.located);
        EXPECT_EQ(r.SameFile, 1);
        std::vector<std::string> names;
        for (const auto& [name, content] : c.landed) {
            names.push_back(name);
            EXPECT_EQ(ReadFile(f.Target(name)), content) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Names(f.target), names);
        const std::vector<std::string> lines = Messages(f.log);
        ASSERT_EQ(lines.size(), 4u);
        const auto& [secondName, secondContent] = c.landed.back();
        EXPECT_EQ(lines[1], secondContent == "second"
                                ? " - Copied to " + f.Target(secondName) + "."
                                : " - File not copied, " + f.Target(secondName) + " already located at target.");
        EXPECT_EQ(lines[2], " - File " + again + " left out: it is the same file as " + first + ".");

        // The same list again: every song is where it was put.
        f.log = TLog();
        const TCopyResult next = f.engine.Run({first, second, again}, f.target, 17);
        EXPECT_EQ(next.Copied, 0);
        EXPECT_EQ(next.AlreadyLocated, 2);
        EXPECT_EQ(Names(f.target), names);
    }
}

TEST(CopyEngine, EmptyListAndEmptyFile) {
    Fixture f;
    // An empty list is a complete run: it still gives a summary, both in the result and as the
    // last log line.
    TCopyResult r = f.engine.Run({}, f.target, 0);
    EXPECT_EQ(r.Summary,
              "Finished copying 0 file(s). 0 File(s) already located at the target and 0 could not be found.");
    EXPECT_EQ(Messages(f.log).back(), " - " + r.Summary);

    // An empty file has no block to write, so a loop over blocks alone would not show that the
    // file was made. It has to exist on the target and count as copied, with both bars at 0.
    r = f.engine.Run({f.Source("empty.mp3", "")}, f.target, 0);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_TRUE(fs::is_regular_file(f.Target("empty.mp3")));
    EXPECT_EQ(fs::file_size(f.Target("empty.mp3")), 0u);
    EXPECT_EQ(f.engine.Progress().AllFilesPos, 0);
    EXPECT_EQ(f.engine.Progress().CurrentFilePos, 0);
}

// The overall bar moves by n / 1024 per 2049-byte block, whatever size the
// reads and writes have; events are processed before each file and after
// each block (block by block) or each stretch of blocks.
class CopyProgress : public ::testing::TestWithParam<int> {};

TEST_P(CopyProgress, OverallBarMovesByBlockBytesDividedBy1024) {
    const struct {
        size_t size;
        std::int64_t kb;
    } cases[] = {
        {0, 0},    {1023, 0}, {1024, 1},
        {2049, 2}, {2050, 2}, {3072, 2},
        {3073, 3}, {4098, 4}, {2 * 262272 + 1500, 256 * 2 + 1},  // across 128-block reads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Fixture f;
        f.engine.Options().BlocksPerIo = GetParam();
        const std::string content = Bytes(c.size);
        f.engine.Run({f.Source("t.mp3", content)}, f.target, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(f.engine.Progress().AllFilesPos, c.kb);
        EXPECT_EQ(f.engine.Progress().AllFilesMax, static_cast<std::int64_t>(c.size) / 1024);
        EXPECT_EQ(f.engine.Progress().CurrentFilePos, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(f.engine.Progress().CurrentFileMax, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(ReadFile(f.Target("t.mp3")), content);
        const int blocks = static_cast<int>((c.size + 2048) / 2049);
        const int stretches = (blocks + GetParam() - 1) / GetParam();
        EXPECT_EQ(f.observer.Events, 1 + stretches);
    }
}

// 1 gives an event per block, 3 does not divide the block counts evenly and so leaves partly
// filled stretches, and the default is what a normal run uses.
INSTANTIATE_TEST_SUITE_P(BlocksPerIo, CopyProgress, ::testing::Values(1, 3, TCopyEngine::kDefaultBlocksPerIo));

TEST(CopyEngine, AbortIsHonouredBeforeTheNextFile) {
    const struct {
        int abortDuring;
        int copied;
        std::vector<std::string> names;
    } cases[] = {
        {0, 1, {"0.mp3"}},
        {2, 3, {"0.mp3", "1.mp3", "2.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.abortDuring);
        Fixture f;
        f.engine.Options().BlocksPerIo = 1;
        std::vector<std::string> sources;
        for (int i = 0; i < 3; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(10000)));
        f.observer.OnEvents = [&] {
            const TCopyProgress& p = f.engine.Progress();
            if (p.FileIndex == c.abortDuring && p.CurrentFilePos > 0) f.observer.Abort = true;
        };
        const TCopyResult r = f.engine.Run(sources, f.target, 30000);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Copied, c.copied);
        EXPECT_EQ(Names(f.target), c.names);  // the file begun is finished
        EXPECT_EQ(ReadFile(f.Target(c.names.back())), Bytes(10000));
        EXPECT_EQ(Messages(f.log).size(), static_cast<size_t>(c.copied) + 1);
        EXPECT_EQ(Messages(f.log).back(), " - Copying was aborted, " + std::to_string(c.copied) +
                                              " file(s) were copied. 0 File(s) already located at the target and "
                                              "0 could not be found.");
    }
}

TEST(CopyEngine, NonFilesAndDotNamesAreNotFoundAndNothingLandsOutsideTheTarget) {
    Fixture f;
    fs::create_directories(f.src + "/sub");
    ASSERT_EQ(::mkfifo((f.src + "/pipe.mp3").c_str(), 0644), 0);  // opening it would hang
    // The first three have no file name of their own: they end in a dot name or in a slash. The
    // pipe and /dev/zero can be opened but are not regular files, and reading /dev/zero would
    // never end.
    const std::vector<std::string> sources = {
        f.src + "/sub/..", f.src + "/sub/", f.src + "/sub/.", f.src + "/pipe.mp3", "", "/dev/zero"};
    const TCopyResult r = f.engine.Run(sources, f.target, 0);
    EXPECT_EQ(r.NotFound, static_cast<int>(sources.size()));
    EXPECT_EQ(r.Copied + r.AlreadyLocated + r.Failed, 0);
    EXPECT_TRUE(Names(f.target).empty());
    // A name of ".." joined to the target would land in this folder, so it is checked along with
    // the target itself.
    EXPECT_EQ(Names(f.dir.path()), (std::vector<std::string>{"src", "target"}));
    EXPECT_EQ(Messages(f.log)[0], " - Error: Source " + f.src + "/sub/.. did not exists.");
}

namespace {
// A real failing write: the process may not write files beyond `limit` bytes.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so files the test prepares must be written before an
    // instance is made.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default this signal ends the process. While it is ignored, a write beyond the limit
        // fails with EFBIG instead, and that is the error the engine is meant to meet.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lim.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit goes back before the signal handler does. The other way round, there would be a
    // moment in which a write beyond the limit could kill the test process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};
}  // namespace

TEST(CopyEngine, FailedCopyIsNotCountedAndLeavesNothingBehind) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        Fixture f(unattended);
        const std::string a = f.Source("a.mp3", Bytes(1000));
        const std::string big = f.Source("big.mp3", Bytes(3 << 20));
        const std::string c = f.Source("c.mp3", Bytes(2000));
        TCopyResult r;
        {
            // Made after the sources, since big.mp3 with its 3 MiB could not be written under a
            // limit of 1 MiB. The braces end the limit before the results are checked.
            const FileSizeLimit limit(1 << 20);
            r = f.engine.Run({a, big, c}, f.target, (3 << 20) + 3000);
        }
        // The system's own text for the error, so the expected line follows the platform's
        // wording.
        const std::string reason = std::generic_category().message(EFBIG);
        EXPECT_EQ(Messages(f.log), (std::vector<std::string>{
                                       " - Copied to " + f.Target("a.mp3") + ".",
                                       " - Error: Copying " + big + ": " + reason + ".",
                                       " - Copied to " + f.Target("c.mp3") + ".",
                                       " - Finished copying 2 file(s). 0 File(s) already located at the target "
                                       "and 0 could not be found. 1 file(s) could not be copied.",
                                   }));
        EXPECT_EQ(r.Copied, 2);
        EXPECT_EQ(r.Failed, 1);
        EXPECT_EQ(Names(f.target), (std::vector<std::string>{"a.mp3", "c.mp3"}));  // no half file, no dot-file
        // The log is the same in both modes; only the boxes differ. An attended run shows the bare
        // reason for the failed file and then the summary, an unattended one shows neither.
        if (unattended) {
            EXPECT_TRUE(f.observer.Errors.empty());
            EXPECT_TRUE(f.observer.Messages.empty());
        } else {
            EXPECT_EQ(f.observer.Errors, std::vector<std::string>{reason});
            // The window's summary box says it too.
            EXPECT_EQ(f.observer.Messages, std::vector<std::string>{r.Summary});
            EXPECT_EQ(" - " + r.Summary, Messages(f.log).back());
        }
    }
}

// The sync that makes a batch durable fails: none of its copies gets a
// name, each says why (or the target is gone, once), and no dot-file stays.
TEST(CopyEngine, AFailedBatchSyncNamesNoCopyOfTheBatch) {
    const struct {
        int err;
        bool lost;
    } cases[] = {{EIO, false}, {ENOSPC, false}, {ENODEV, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::generic_category().message(c.err));
        Fixture f;
        const std::string a = f.Source("a.mp3", Bytes(3000));
        const std::string b = f.Source("b.mp3", Bytes(3000, 'b'));
        int syncs = 0;
        f.engine.Options().BatchSyncer = [&](int) { return ++syncs, c.err; };
        const TCopyResult r = f.engine.Run({a, b}, f.target, 6000);
        EXPECT_EQ(syncs, 1) << "one sync for the batch";
        EXPECT_TRUE(Names(f.target).empty()) << "no name given, no dot-file left";
        EXPECT_EQ(r.Copied, 0);
        const std::string reason = std::generic_category().message(c.err);
        std::vector<std::string> expected;
        if (c.lost) {
            expected = {" - Error: Target location " + f.target + "/ is no longer available, copying stopped.",
                        " - Copying stopped: the target location is no longer available. 0 file(s) were copied, "
                        "0 File(s) already located at the target and 0 could not be found."};
        } else {
            expected = {" - Error: Copying " + a + ": " + reason + ".", " - Error: Copying " + b + ": " + reason + ".",
                        " - Finished copying 0 file(s). 0 File(s) already located at the target and 0 could not be "
                        "found. 2 file(s) could not be copied."};
        }
        EXPECT_EQ(Messages(f.log), expected);
        EXPECT_EQ(r.TargetLost, c.lost);
        EXPECT_EQ(r.Failed, c.lost ? 0 : 2);
    }
}

TEST(CopyEngine, FullTargetFailsOnlyTheFileThatDoesNotFit) {
    Fixture f;
    const std::string mnt = f.dir / "small";
    // Of 1024 KiB, a.mp3 takes 600 and leaves at most 424. b.mp3 with 600 does not fit, and c.mp3
    // with 300 fits only if the half-written b.mp3 has been removed first.
    testsupport::TmpfsMount small(mnt, 1 << 20);
    if (!small.Ok) GTEST_SKIP() << small.Error;
    const std::string a = f.Source("a.mp3", Bytes(600 << 10));
    const std::string b = f.Source("b.mp3", Bytes(600 << 10, 'b'));
    const std::string c = f.Source("c.mp3", Bytes(300 << 10, 'c'));
    const TCopyResult r = f.engine.Run({a, b, c}, mnt, 1500 << 10);
    const std::string reason = std::generic_category().message(ENOSPC);
    EXPECT_EQ(Messages(f.log), (std::vector<std::string>{
                                   " - Copied to " + mnt + "/a.mp3.",
                                   " - Error: Copying " + b + ": " + reason + ".",
                                   " - Copied to " + mnt + "/c.mp3.",
                                   " - Finished copying 2 file(s). 0 File(s) already located at the target and "
                                   "0 could not be found. 1 file(s) could not be copied.",
                               }));
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(f.observer.Errors, std::vector<std::string>{reason});
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"a.mp3", "c.mp3"}));
    EXPECT_EQ(ReadFile(mnt + "/c.mp3"), Bytes(300 << 10, 'c'));
}

TEST(CopyEngine, SourceChangingWhileCopiedIsAnErrorNotAShortCopy) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"shrinks", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3000), 0); }},
        {"grows", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 30000), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.engine.Options().BlocksPerIo = 1;
        const std::string a = f.Source("a.mp3", Bytes(20000));
        bool changed = false;
        f.observer.OnEvents = [&] {
            if (!changed && f.engine.Progress().CurrentFilePos > 0) c.change(a), changed = true;
        };
        const TCopyResult r = f.engine.Run({a}, f.target, 20000);
        EXPECT_EQ(r.Copied, 0);
        EXPECT_EQ(r.Failed, 1);
        EXPECT_EQ(Messages(f.log)[0], " - Error: Copying " + a + ": File changed while copying.");
        EXPECT_TRUE(Names(f.target).empty());
    }
}

TEST(CopyEngine, NameTakenWhileCopyingCountsAsAlreadyLocated) {
    Fixture f;
    f.engine.Options().BlocksPerIo = 1;
    const std::string a = f.Source("a.mp3", Bytes(10000));
    f.observer.OnEvents = [&] {
        if (f.engine.Progress().CurrentFilePos > 0 && !fs::exists(f.Target("a.mp3")))
            WriteFile(f.Target("a.mp3"), "theirs");
    };
    const TCopyResult r = f.engine.Run({a}, f.target, 10000);
    EXPECT_EQ(r.Copied, 0);
    EXPECT_EQ(r.AlreadyLocated, 1);
    EXPECT_EQ(ReadFile(f.Target("a.mp3")), "theirs");
    EXPECT_EQ(Names(f.target), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(Messages(f.log)[0], " - File not copied, " + f.Target("a.mp3") + " already located at target.");
}

TEST(CopyEngine, TargetThatCannotBeWrittenFailsEachFileAndTheRunEnds) {
    Fixture f;
    const std::string a = f.Source("a.mp3", "aa");
    const std::string b = f.Source("b.mp3", "bb");
    // The folder does not exist and the run does not create it. A missing folder is an error of
    // each file, so the second file is tried as well and the summary still comes, unlike a target
    // that refuses writes.
    const TCopyResult r = f.engine.Run({a, b}, f.dir / "gone", 4);
    const std::string reason = std::generic_category().message(ENOENT);
    EXPECT_EQ(Messages(f.log), (std::vector<std::string>{
                                   " - Error: Copying " + a + ": " + reason + ".",
                                   " - Error: Copying " + b + ": " + reason + ".",
                                   " - Finished copying 0 file(s). 0 File(s) already located at the target and "
                                   "0 could not be found. 2 file(s) could not be copied.",
                               }));
    EXPECT_EQ(f.observer.Errors.size(), 2u);
    EXPECT_EQ(f.observer.Messages.size(), 1u);
    EXPECT_FALSE(fs::exists(f.dir / "gone"));
}

TEST(CopyEngine, AbortedSummaryNamesTheFailuresToo) {
    Fixture f(true);
    const std::string a = f.Source("a.mp3", "aa");
    const std::string b = f.Source("b.mp3", "bb");
    // The first event comes before the first file is copied, and that file is still tried. It
    // fails for want of a folder and is counted, while b.mp3 is not begun.
    f.observer.OnEvents = [&] { f.observer.Abort = true; };  // during the first file
    const TCopyResult r = f.engine.Run({a, b}, f.dir / "gone", 4);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(Messages(f.log).back(),
              " - Copying was aborted, 0 file(s) were copied. 0 File(s) already located at the target and 0 could "
              "not be found. 1 file(s) could not be copied.");
}

// Sizes beyond 31 bits: a sparse source with marks at both ends, copied into
// memory-backed space so the test writes no disk.
TEST(CopyEngine, FileBeyond2GiBIsCopiedWhole) {
    // 2 GiB plus 2050 bytes, above what a signed 32-bit number holds and not a whole number of
    // blocks.
    constexpr std::int64_t size = (std::int64_t{2} << 30) + 2049 + 1;
    struct statvfs vfs {};
    // Asks for 512 MiB beyond the copy itself, so that the test does not fill memory-backed space
    // the rest of the system uses. The source takes almost none, as it is sparse.
    if (::statvfs("/dev/shm", &vfs) != 0 ||
        static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize) < size + (512 << 20))
        GTEST_SKIP() << "not enough room in /dev/shm";
    // mkdtemp writes the folder's real name over the X characters, so the string has to be
    // writable.
    std::string root = "/dev/shm/trackferry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    // Clears the folder even when an ASSERT leaves the test early. Otherwise gigabytes would stay
    // in memory after the test.
    struct Remove {
        std::string path;
        ~Remove() { fs::remove_all(path); }
    } remove{root};
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/target");
    const std::string source = root + "/src/huge.wav";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Writing one byte at the start and one at the very end leaves a hole between them. The
        // two marks show that offsets beyond 31 bits are neither cut nor wrapped.
        ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
        ASSERT_EQ(::pwrite(fd, "Z", 1, size - 1), 1);
        ::close(fd);
    }
    TLog log;
    Recorder observer;
    TCopyEngine engine(log, observer);
    const TCopyResult r = engine.Run({source}, root + "/target", size);
    fs::remove(source);
    const std::string copy = root + "/target/huge.wav";
    ASSERT_EQ(r.Copied, 1);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(copy)), size);
    char first = 0, last = 0;
    const int fd = ::open(copy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(::pread(fd, &last, 1, size - 1), 1);
    ::close(fd);
    EXPECT_EQ(first, 'A');
    EXPECT_EQ(last, 'Z');
    EXPECT_EQ(engine.Progress().CurrentFilePos, size);
    // The size is 1048065 whole blocks and 513 bytes, so the bar ends at 1048065 * 2 + 0 =
    // 2096130.
    EXPECT_EQ(engine.Progress().AllFilesPos, (size / 2049) * 2 + (size % 2049) / 1024);
}

// On a FAT-family target names are adapted, and the adapted name is the one
// checked for, copied to and logged; elsewhere names stay as they are.
TEST(CopyEngine, NamesAreAdaptedForWindowsFileSystems) {
    for (const char* type : {"vfat", "ext4"}) {
        SCOPED_TRACE(type);
        Fixture f;
        const bool windows = std::string(type) == "vfat";
        f.engine.Options().FileSystemType = type;
        const std::string a = f.Source("Song: Live?.mp3", "live");
        const std::string b = f.Source("Why?.mp3", "new why");
        const std::string c = f.Source("one/AC|DC.mp3", "first");
        // The same name where case does not count: the second song is numbered.
        const std::string d = f.Source("two/ac|dc.MP3", "second");
        WriteFile(f.Target(windows ? "Why_.mp3" : "Why?.mp3"), "their why");
        const TCopyResult r = f.engine.Run({a, b, c, d}, f.target, 100);
        if (windows) {
            EXPECT_EQ(Messages(f.log),
                      (std::vector<std::string>{
                          " - Copied to " + f.Target("Song_ Live_.mp3") + ".",
                          " - File not copied, " + f.Target("Why_.mp3") + " already located at target.",
                          " - Copied to " + f.Target("AC_DC.mp3") + ".",
                          " - Copied to " + f.Target("ac_dc (2).MP3") + ".",
                          " - Finished copying 3 file(s). 1 File(s) already located at the target "
                          "and 0 could not be found.",
                      }));
            EXPECT_EQ(ReadFile(f.Target("Song_ Live_.mp3")), "live");
            EXPECT_EQ(ReadFile(f.Target("Why_.mp3")), "their why");
            EXPECT_EQ(r.CopiedNames, (std::vector<std::string>{"Song_ Live_.mp3", "AC_DC.mp3", "ac_dc (2).MP3"}));
        } else {
            EXPECT_EQ(Names(f.target),
                      (std::vector<std::string>{"AC|DC.mp3", "Song: Live?.mp3", "Why?.mp3", "ac|dc.MP3"}));
            EXPECT_EQ(r.Copied, 3);
        }
    }
}

// FAT32 holds no file of 4 GiB or more: one clear line, not one byte written.
TEST(CopyEngine, FileTooLargeForFat32FailsWithoutWriting) {
    Fixture f;
    f.engine.Options().FileSystemType = "vfat";
    const std::string huge = f.src + "/huge.wav";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 32), 0);  // sparse: costs nothing
        ::close(fd);
    }
    const std::string small = f.Source("small.mp3", "ok");
    const TCopyResult r = f.engine.Run({huge, small}, f.target, (std::int64_t{1} << 32) + 2);
    EXPECT_EQ(Messages(f.log)[0], " - Error: Copying " + huge +
                                      ": File too large for the target's file system (vfat holds at most 4 GiB - 1 "
                                      "byte per file).");
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(Names(f.target), std::vector<std::string>{"small.mp3"});
}

// Copies are closed as soon as they are written: a low descriptor limit does
// not fail a run of many files.
TEST(CopyEngine, ManyFilesUnderALowDescriptorLimit) {
    Fixture f;
    std::vector<std::string> sources;
    for (int i = 0; i < 200; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(100, static_cast<char>('a' + i % 20))));
    TCopyResult r;
    {
        // The limit is back however the run ends: the tests after this one
        // share the process.
        struct Limit {
            rlimit saved{};
            Limit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
            ~Limit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
        } limit;
        rlimit low = limit.saved;
        // Far below the 200 files of the run, so keeping the copies of a batch open would exhaust
        // it. Only the soft limit changes, which lets the destructor raise it again.
        low.rlim_cur = 32;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        r = f.engine.Run(sources, f.target, 20000);
    }
    EXPECT_EQ(r.Copied, 200);
    EXPECT_EQ(r.Failed, 0);
    EXPECT_EQ(Names(f.target).size(), 200u);
    // The last file of the run, with the seed it was made with: 199 % 20 is 19, so its content
    // starts at 't'.
    EXPECT_EQ(ReadFile(f.Target("199.mp3")), Bytes(100, 'a' + 199 % 20));
}

// A target whose mount goes away mid-run (the stick pulled, the bare mount
// point left behind): one error line, and nothing lands anywhere else.
TEST(CopyEngine, TargetUnmountedMidRunGetsNothingMore) {
    Fixture f;
    const std::string mnt = f.dir / "stick";
    testsupport::TmpfsMount stick(mnt, 4 << 20);
    if (!stick.Ok) GTEST_SKIP() << stick.Error;
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(3000)));
    // Pulled before the fourth file, while the first three wait for their batch.
    bool pulled = false;
    f.observer.OnEvents = [&] {
        if (!pulled && f.engine.Progress().FileIndex == 3) pulled = stick.Unmount();
    };
    const TCopyResult r = f.engine.Run(sources, mnt, 18000);
    EXPECT_TRUE(r.TargetLost);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(Names(mnt).empty()) << "nothing under the bare mount point";
    const auto lines = Messages(f.log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " - Error: Target location " + mnt + "/ is no longer available, copying stopped.");
    EXPECT_EQ(lines[1],
              " - Copying stopped: the target location is no longer available. 0 file(s) were copied, 0 File(s) "
              "already located at the target and 0 could not be found.");
}

// With the record asked for, the run leaves Trackferry.m3u naming what it
// copied, after what an earlier record named and is still as written.
TEST(CopyEngine, RecordOfTheCopyIsWrittenOnlyWhenAskedFor) {
    Fixture f;
    const std::string a = f.Source("a.mp3", "aa");
    const std::string b = f.Source("b.mp3", "bb");
    f.engine.Run({a}, f.target, 2);
    EXPECT_EQ(Names(f.target), std::vector<std::string>{"a.mp3"});  // off: nothing else written

    f.engine.Options().WriteRecord = true;
    f.engine.Run({b}, f.target, 2);
    TRecord record = TTargetRecord(f.target).Read();
    ASSERT_TRUE(record.IsFound());
    ASSERT_EQ(record.Entries.size(), 1u);
    EXPECT_EQ(record.Entries[0].Name, "b.mp3");
    EXPECT_EQ(Messages(f.log).back().find(" - Finished copying 1 file(s)."), 0u);

    const std::string c = f.Source("c.mp3", "cc");
    f.engine.Run({c}, f.target, 2);
    record = TTargetRecord(f.target).Read();
    ASSERT_EQ(record.Entries.size(), 2u);
    EXPECT_EQ(record.Entries[0].Name, "b.mp3");
    EXPECT_EQ(record.Entries[1].Name, "c.mp3");
    EXPECT_EQ(Names(f.target), (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "c.mp3"}));
}

// The kernel copies where source and target share a file system; from
// another one (here memory-backed) the copy goes through the buffer. Bytes,
// bars and lines are the same either way, and so is the check that the
// source did not change.
TEST(CopyEngine, KernelCopyAndBufferedCopyGiveTheSameResult) {
    struct statvfs vfs {};
    if (::statvfs("/dev/shm", &vfs) != 0) GTEST_SKIP() << "no /dev/shm";
    std::string elsewhere = "/dev/shm/trackferry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(elsewhere.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { fs::remove_all(path); }
    } remove{elsewhere};
    const size_t sizes[] = {0, 1, 2049, 262144, 262145, 600000};
    for (const bool sameFileSystem : {true, false}) {
        SCOPED_TRACE(sameFileSystem ? "same file system" : "another file system");
        Fixture f;
        const std::string from = sameFileSystem ? f.src : elsewhere;
        std::vector<std::string> sources;
        std::int64_t total = 0;
        for (const size_t size : sizes) {
            sources.push_back(from + "/" + std::to_string(size) + ".mp3");
            WriteFile(sources.back(), Bytes(size, static_cast<char>('a' + size % 7)));
            total += static_cast<std::int64_t>(size);
        }
        const TCopyResult r = f.engine.Run(sources, f.target, total);
        EXPECT_EQ(r.Copied, static_cast<int>(std::size(sizes)));
        for (const size_t size : sizes)
            EXPECT_EQ(ReadFile(f.Target(std::to_string(size) + ".mp3")), Bytes(size, static_cast<char>('a' + size % 7)))
                << size;
        // 0 + 0 + 2 + 254 + 254 + 584 kilobytes, as block-wise copying counts them.
        EXPECT_EQ(f.engine.Progress().AllFilesPos, 0 + 0 + 2 + 255 + 255 + 585);

        // A source that grows or shrinks while it is copied fails either way.
        for (const off_t changed : {off_t{3000}, off_t{90000}}) {
            Fixture g;
            g.engine.Options().BlocksPerIo = 1;
            const std::string a = from + "/changing.mp3";
            WriteFile(a, Bytes(20000));
            bool done = false;
            g.observer.OnEvents = [&] {
                if (!done && g.engine.Progress().CurrentFilePos > 0) done = ::truncate(a.c_str(), changed) == 0;
            };
            const TCopyResult c = g.engine.Run({a}, g.target, 20000);
            EXPECT_EQ(c.Failed, 1) << changed;
            EXPECT_EQ(Messages(g.log)[0], " - Error: Copying " + a + ": File changed while copying.");
            EXPECT_TRUE(Names(g.target).empty());
        }
    }
}

// Nobody watches an unattended run's bars: the observer hears of progress
// and gets its events at most every few milliseconds, not per file and per
// stretch of blocks. A window gets them as before, and the labels follow
// every file either way. The run's clock moves only as each file starts.
TEST(CopyEngine, UnattendedRunsCallTheObserverAtMostEveryFewMilliseconds) {
    const struct {
        bool unattended;
        int interval;
        int stepMs;  // the clock's move as each file starts
        int events;  // of the 100 files' runs
    } cases[] = {
        {false, -1, 0, 100 * 2},  // before each file, after its one stretch
        {true, 0, 0, 100 * 2},
        {true, -1, 0, 1},  // the clock stands still: only the first is due
        {true, -1, TCopyEngine::kQuietEventMs, 100},
        {true, -1, 2, 34},  // every third file: 0, 3, … 99
        {false, 20, 20, 100},
        {false, 20, 10, 50},  // every second file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unattended) + " " + std::to_string(c.interval) + " " + std::to_string(c.stepMs));
        Fixture f(c.unattended);
        f.UseTestClock();
        f.engine.Options().EventIntervalMs = c.interval;
        f.observer.OnStarted = [&] { f.nowMs += c.stepMs; };
        std::vector<std::string> sources;
        for (int i = 0; i < 100; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(3000)));
        const TCopyResult r = f.engine.Run(sources, f.target, 100 * 3000);
        EXPECT_EQ(r.Copied, 100);
        EXPECT_EQ(f.observer.Started.size(), 100u);
        EXPECT_EQ(f.observer.Events, c.events);
        EXPECT_EQ(f.engine.Progress().AllFilesPos, 100 * 2);
    }
}

// Copies wait for one sync per batch, and the batch's age is what ends most
// batches: a batch is settled once it is kBatchMs old when a file joins it.
TEST(CopyEngine, ABatchEndsWhenItIsOldEnough) {
    const struct {
        const char* what;
        std::int64_t stepMs;  // the clock's move as each file starts
        int syncs;            // of ten files
    } cases[] = {
        {"the clock stands still", 0, 1},
        {"each file a batch's time later", TCopyEngine::kBatchMs, 5},  // two files a batch
        {"just short of it", TCopyEngine::kBatchMs - 1, 4},           // three a batch, the last alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(true);
        f.UseTestClock();
        f.engine.Options().CopyAheadThreads = 0;
        int syncs = 0;
        std::vector<int> named;  // files named at each sync
        f.engine.Options().BatchSyncer = [&](int) { return ++syncs, 0; };
        f.engine.Options().StepHook = [&](TCopyStep step) {
            if (step == TCopyStep::Synced) named.push_back(0);
            if (step == TCopyStep::Placed) ++named.back();
        };
        f.observer.OnStarted = [&] { f.nowMs += c.stepMs; };
        std::vector<std::string> sources;
        for (int i = 0; i < 10; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(100)));
        const TCopyResult r = f.engine.Run(sources, f.target, 1000);
        EXPECT_EQ(r.Copied, 10);
        EXPECT_EQ(syncs, c.syncs);
        EXPECT_EQ(static_cast<int>(named.size()), c.syncs);
        EXPECT_EQ(std::accumulate(named.begin(), named.end(), 0), 10);
    }
}

// A batch is also settled once it holds its bytes, the file that reaches
// them included; on FUSE a batch holds more, as each sync there flushes the
// daemon's device too.
TEST(CopyEngine, ABatchEndsWhenItHoldsItsBytes) {
    const struct {
        const char* what;
        std::int64_t bytes;  // the most to a batch
        int syncs;           // of ten files of 100 bytes
    } cases[] = {
        {"the default holds them all", 0, 1},
        {"three files reach it", 250, 4},
        {"three files fill it exactly", 300, 4},
        {"each file fills it", 100, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(true);
        f.UseTestClock();
        f.engine.Options().CopyAheadThreads = 0;
        f.engine.Options().BatchBytes = c.bytes;
        int syncs = 0;
        f.engine.Options().BatchSyncer = [&](int) { return ++syncs, 0; };
        std::vector<std::string> sources;
        for (int i = 0; i < 10; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(100)));
        const TCopyResult r = f.engine.Run(sources, f.target, 1000);
        EXPECT_EQ(r.Copied, 10);
        EXPECT_EQ(syncs, c.syncs);
    }
    const struct {
        const char* type;
        std::int64_t option;
        std::int64_t most;
    } limits[] = {
        {"ext4", 0, TBatchCommitter::kBatchBytes},
        {"vfat", 0, TBatchCommitter::kBatchBytes},
        {"fuseblk", 0, TBatchCommitter::kFuseBatchBytes},
        {"fuse.sshfs", 0, TBatchCommitter::kFuseBatchBytes},
        {"fuseblk", 4096, 4096},
        {"ext4", 4096, 4096},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(std::string(l.type) + " " + std::to_string(l.option));
        TCopyOptions options;
        options.BatchBytes = l.option;
        EXPECT_EQ(TBatchCommitter::MostBytes(ClassifyFileSystem(l.type), options), l.most);
    }
    static_assert(TBatchCommitter::kFuseBatchBytes > TBatchCommitter::kBatchBytes);
}

using testsupport::ReadOnlyBind;

// A target that refuses writes from the start: one line naming the file and
// the reason, no further attempt, and the result says so. Once files were
// written, a refusal is one file's failure as any other.
TEST(CopyEngine, TargetRefusingWritesStopsAtTheFirstFile) {
    Fixture f;
    const std::string there = f.Source("there.mp3", "x");
    WriteFile(f.Target("there.mp3"), "already");
    const std::string gone = f.src + "/gone.mp3";
    const std::string a = f.Source("a.mp3", "aa");
    const std::string b = f.Source("b.mp3", "bb");
    {
        ReadOnlyBind readOnly(f.target);
        if (!readOnly.Ok) GTEST_SKIP() << readOnly.Error;
        const TCopyResult r = f.engine.Run({there, gone, a, b}, f.target, 6);
        const std::string line = "Cannot write " + a + " to the target location: Read-only file system. Copying stopped.";
        EXPECT_EQ(Messages(f.log), (std::vector<std::string>{
                                       " - File not copied, " + f.Target("there.mp3") + " already located at target.",
                                       " - Error: Source " + gone + " did not exists.",
                                       " - Error: " + line,
                                       " - Copying stopped: the target location refuses writes. 0 file(s) were "
                                       "copied, 1 File(s) already located at the target and 1 could not be found. "
                                       "1 file(s) could not be copied.",
                                   }));
        EXPECT_TRUE(r.TargetRefused);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(f.observer.Errors, std::vector<std::string>{line});
        EXPECT_EQ(f.observer.Started.size(), 3u) << "b.mp3 is not tried";
    }

    // The first two files make a batch that gets its names (the batch's time
    // runs out while the second is copied); the target turns read-only after
    // them.
    Fixture g;
    const std::vector<std::string> sources = {g.Source("1.mp3", "1"), g.Source("2.mp3", "2"), g.Source("3.mp3", "3")};
    ReadOnlyBind later(g.target);
    ASSERT_TRUE(later.Ok);
    later.Writable();  // for now
    g.UseTestClock();
    bool waited = false;
    g.observer.OnEvents = [&] {
        if (g.engine.Progress().FileIndex == 1 && !waited) g.nowMs += TCopyEngine::kBatchMs + 100, waited = true;
        if (g.engine.Progress().FileIndex == 2) later.ReadOnly();
    };
    const TCopyResult r = g.engine.Run(sources, g.target, 0);
    EXPECT_FALSE(r.TargetRefused);
    EXPECT_EQ(r.Copied, 2);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(Messages(g.log)[2], " - Error: Copying " + sources.back() + ": Read-only file system.");
}

// The same for a folder the user may not write to, as a user who is not
// root meets it.
TEST(CopyEngine, TargetWithoutWritePermissionStopsAtTheFirstFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part of the test as another user";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string src = dir / "src";
    const std::string target = dir / "target";
    WriteFile(src + "/a.mp3", "aa");
    WriteFile(src + "/b.mp3", "bb");
    fs::create_directories(target);
    ::chmod(src.c_str(), 0755);
    ::chmod(target.c_str(), 0555);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        TLog log;
        Recorder observer;
        TCopyEngine engine(TReport(log, true), observer);
        const TCopyResult r = engine.Run({src + "/a.mp3", src + "/b.mp3"}, target, 4);
        std::string text;
        for (const auto& line : Messages(log)) text += line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fds[1], text.data(), text.size());
        ::_exit(r.TargetRefused ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text, " - Error: Cannot write " + src + "/a.mp3 to the target location: Permission denied. Copying "
                    "stopped.\n - Copying stopped: the target location refuses writes. 0 file(s) were copied, 0 "
                    "File(s) already located at the target and 0 could not be found. 1 file(s) could not be "
                    "copied.\n");
    EXPECT_TRUE(Names(target).empty());
}

namespace {
// A stick that holds three songs of an earlier run, on record, and a file of
// the user's; six new songs wait to be copied onto it.
struct KilledRunScene {
    TempDir dir;
    std::string src = dir / "src";
    std::string stick = dir / "stick";
    std::vector<std::string> sources;
    std::string type;

    explicit KilledRunScene(std::string fsType) : type(std::move(fsType)) {
        fs::create_directories(stick);
        std::vector<std::string> earlier;
        for (int i = 0; i < 3; ++i) earlier.push_back(Put("old " + std::to_string(i) + ".mp3", 3000 + i));
        for (int i = 0; i < 6; ++i) sources.push_back(Put("new " + std::to_string(i) + ".mp3", 5000 + i));
        WriteFile(stick + "/mine.mp3", "the user's own");
        TLog log;
        ICopyObserver quiet;
        TCopyEngine engine(log, quiet);
        engine.Options().FileSystemType = type;
        engine.Options().WriteRecord = true;
        engine.Run(earlier, stick, 0);
    }
    std::string Put(const std::string& name, size_t size) {
        WriteFile(src + "/" + name, Bytes(size, static_cast<char>('a' + size % 20)));
        return src + "/" + name;
    }
    void Copy(const std::function<void(TCopyStep)>& hook) const {
        TLog log;
        ICopyObserver quiet;
        TCopyEngine engine(TReport(log, true), quiet);
        engine.Options().FileSystemType = type;
        engine.Options().WriteRecord = true;
        engine.Options().StepHook = hook;
        engine.Run(sources, stick, 0);
    }
};
}  // namespace

// A run killed at any step of giving its copies their names, or of putting
// the folder in order, leaves a stick whose every song the next run knows:
// once it has cleaned up as a run does, each song there is on the record,
// exactly as it is, and none is half a file.
TEST(CopyEngine, ARunKilledAtAnyStepLeavesEverySongOnRecord) {
    for (const char* type : {"ext4", "vfat"}) {
        SCOPED_TRACE(type);
        std::map<TCopyStep, int> steps;
        // A full run on a scene of its own counts how often each step is reported. The kills below
        // are then aimed at steps known to occur.
        KilledRunScene(type).Copy([&](TCopyStep step) { ++steps[step]; });
        ASSERT_EQ(steps[TCopyStep::Placed], 6);
        // count tells whether the step was seen at all, so it is 0 or 1. Putting the folder in
        // order belongs to vfat alone.
        EXPECT_EQ(steps.count(TCopyStep::Moved), std::string(type) == "vfat" ? 1u : 0u);
        for (const auto& [step, count] : steps) {
            // The first, the middle and the last time the step occurs: for 6 these are 1, 3 and 6.
            // For a step seen once all three are 1 and the same kill is repeated.
            for (const int at : {1, (count + 1) / 2, count}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(step)) + " #" + std::to_string(at));
                // Built before the fork, so that parent and child share the paths and every kill
                // meets an untouched stick. The killed child runs no destructors; the parent
                // clears the folder.
                KilledRunScene scene(type);
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    int seen = 0;
                    scene.Copy([&](TCopyStep now) {
                        // SIGKILL cannot be caught, so no cleanup of the engine runs and the
                        // folder stays as it was at this step. Data already written survives,
                        // since only the process dies and not the system.
                        if (now == step && ++seen == at) ::raise(SIGKILL);
                    });
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                // If the step did not come up often enough, the child would exit with 0 and there
                // would be no interrupted run to check.
                ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before that step";

                RemoveLeftovers(scene.stick);
                const TRecord record = TTargetRecord(scene.stick).Read();
                ASSERT_TRUE(record.IsFound()) << record.Problem;
                const platform::TFd folder = platform::OpenFolder(scene.stick);
                std::map<std::string, TEntryState> onRecord;
                for (const auto& entry : record.Entries) onRecord[entry.Name] = CheckEntry(folder.get(), entry);
                for (const auto& name : Names(scene.stick)) {
                    if (name == kRecordFileName || name == "mine.mp3") continue;
                    // An ASSERT, as the lookup in the next line would otherwise add an entry for a
                    // name that is not on record.
                    ASSERT_EQ(onRecord.count(name), 1u) << name << " is not on record";
                    EXPECT_EQ(onRecord[name], TEntryState::AsRecorded) << name;
                    // Compared with the source of the same name, which proves the song whole and
                    // not merely equal to what the record says of it.
                    EXPECT_EQ(ReadFile(scene.stick + "/" + name), ReadFile(scene.src + "/" + name)) << name;
                }
                EXPECT_EQ(onRecord.count("mine.mp3"), 0u);
                // The loop above only looks at names that are present and would not notice a song
                // that has vanished. The earlier songs are asked for by name, since a killed run
                // must not cost the user any of them.
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(onRecord["old " + std::to_string(i) + ".mp3"], TEntryState::AsRecorded) << i;
            }
        }
    }
}

// An unattended run copies small files on threads ahead of their turn; what
// lands, the lines, their order and the bars are those of a run that copies
// each file in its turn, whatever the list holds and however the target
// fills up.
TEST(CopyEngine, CopiesMadeAheadLandAsCopiesMadeInTurn) {
    struct Outcome {
        std::vector<std::string> lines, names;
        std::map<std::string, std::string> contents;
        std::int64_t kb = 0;
        int copied = 0, located = 0, notFound = 0, failed = 0, sameFile = 0;
        bool operator==(const Outcome&) const = default;
    };
    const struct {
        const char* what;
        std::int64_t room;  // a memory-backed target of this size; 0: the test's folder
    } cases[] = {{"room for all", 0}, {"room for some", 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&](int threads) {
            Fixture f(true);
            f.engine.Options().CopyAheadThreads = threads;
            std::string target = f.target;
            std::unique_ptr<testsupport::TmpfsMount> small;
            if (c.room > 0) {
                target = f.dir / "small";
                small = std::make_unique<testsupport::TmpfsMount>(target, c.room);
                if (!small->Ok) return std::optional<Outcome>();
            }
            std::vector<std::string> sources;
            std::int64_t total = 0;
            for (int i = 0; i < 120; ++i) {
                // Sizes from nothing to past what is copied ahead.
                const size_t size = i == 7 ? (TCopyEngine::kAheadMaxBytes + 5000) : static_cast<size_t>(i * 613 % 60000);
                sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(size, static_cast<char>('a' + i % 20))));
                total += static_cast<std::int64_t>(size);
            }
            fs::create_directories(f.src + "/again");
            WriteFile(f.src + "/again/3.mp3", "the same name again");
            sources.insert(sources.begin() + 10, f.src + "/again/3.mp3");
            sources.insert(sources.begin() + 15, f.src + "/again/../5.mp3");  // a file listed twice
            sources.insert(sources.begin() + 20, f.src + "/gone.mp3");
            ::mkfifo((f.src + "/pipe.mp3").c_str(), 0644);
            sources.insert(sources.begin() + 30, f.src + "/pipe.mp3");
            WriteFile(target + "/40.mp3", "already there");
            const TCopyResult r = f.engine.Run(sources, target, total);
            // Each run has a folder of its own.
            std::vector<std::string> lines = Messages(f.log);
            for (std::string& line : lines)
                for (size_t at; (at = line.find(f.dir.path())) != std::string::npos;)
                    line.replace(at, f.dir.path().size(), "DIR");
            Outcome o{lines, Names(target), {}, f.engine.Progress().AllFilesPos,
                      r.Copied, r.AlreadyLocated, r.NotFound, r.Failed, r.SameFile};
            for (const auto& name : o.names) o.contents[name] = ReadFile(target + "/" + name);
            return std::optional<Outcome>(o);
        };
        const std::optional<Outcome> inTurn = run(0);
        if (!inTurn) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::optional<Outcome> ahead = run(4);
        ASSERT_TRUE(ahead);
        EXPECT_EQ(ahead->lines, inTurn->lines);
        EXPECT_EQ(ahead->names, inTurn->names) << "no dot-file is left either";
        EXPECT_TRUE(*ahead == *inTurn);
        EXPECT_EQ(inTurn->located, 1);
        EXPECT_EQ(inTurn->sameFile, 1);
        EXPECT_EQ(inTurn->notFound, 2);
        if (c.room == 0) {
            EXPECT_EQ(inTurn->contents.at("3 (2).mp3"), "the same name again");
            EXPECT_EQ(inTurn->failed, 0);
        } else {
            EXPECT_GT(inTurn->failed, 0) << "the target filled up";
        }
    }
}

// A run stopped midway throws away what was copied ahead: only the files
// before the stop land, and no dot-file stays.
TEST(CopyEngine, StopLeavesNothingOfTheCopiesMadeAhead) {
    Fixture f(true);
    f.engine.Options().CopyAheadThreads = 4;
    f.engine.Options().EventIntervalMs = 0;
    std::vector<std::string> sources;
    for (int i = 0; i < 400; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(2000)));
    f.observer.OnEvents = [&] {
        if (f.engine.Progress().FileIndex == 20) f.observer.Abort = true;
    };
    const TCopyResult r = f.engine.Run(sources, f.target, 400 * 2000);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Copied, 21);
    std::vector<std::string> copied = r.CopiedNames;
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(Names(f.target), copied);
}

// A source copied ahead, then changed or removed before its turn, is taken
// as it is at its turn: the new bytes land, a gone one is not found, and
// nothing of the copies made ahead is left.
TEST(CopyEngine, ASourceChangedAfterItsCopyAheadIsTakenAsItIsAtItsTurn) {
    Fixture f(true);
    f.engine.Options().CopyAheadThreads = 4;
    f.engine.Options().EventIntervalMs = 0;
    std::vector<std::string> sources;
    for (int i = 0; i < 40; ++i) sources.push_back(f.Source(std::to_string(i) + ".mp3", Bytes(3000)));
    // The copies made ahead are told as each is made, on the thread that made it.
    std::mutex mutex;
    std::condition_variable made;
    std::set<std::size_t> copiedAhead;
    f.engine.Options().CopiedAhead = [&](std::size_t index) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            copiedAhead.insert(index);
        }
        made.notify_all();
    };
    bool changed = false;
    f.observer.OnEvents = [&] {
        if (changed) return;
        changed = true;
        // Once the copies of both files are made ahead of their turn.
        std::unique_lock<std::mutex> lock(mutex);
        const bool both = made.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return copiedAhead.count(20) != 0 && copiedAhead.count(30) != 0; });
        lock.unlock();
        ASSERT_TRUE(both) << "the copies ahead of files 20 and 30 were never made";
        WriteFile(sources[20], "changed since its copy was made");
        fs::remove(sources[30]);
    };
    const TCopyResult r = f.engine.Run(sources, f.target, 40 * 3000);
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.Copied, 39);
    EXPECT_EQ(r.NotFound, 1);
    EXPECT_EQ(ReadFile(f.Target("20.mp3")), "changed since its copy was made");
    EXPECT_FALSE(fs::exists(f.Target("30.mp3")));
    const auto lines = Messages(f.log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), " - Error: Source " + sources[30] + " did not exists."), lines.end());
    std::vector<std::string> copied = r.CopiedNames;
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(Names(f.target), copied) << "no dot-file is left";
}

// A copy that writes a record knows its songs by it: a new song of a name
// the stick has songs of, listed before them, takes a numbered name of its
// own, and each song already there is found under the name it has, also
// by the dry run.
TEST(CopyEngine, ANewSongOfANameTheRecordHoldsTakesANameOfItsOwn) {
    Fixture f;
    f.engine.Options().WriteRecord = true;
    const std::string one = f.Source("one/x.mp3", "first");
    const std::string two = f.Source("two/x.mp3", "second!");
    ASSERT_EQ(f.engine.Run({one, two}, f.target, 12).Copied, 2);
    const std::string newest = f.Source("new/x.mp3", "the newest song");

    TLog dryLog;
    const TDryRunResult dry = DryRun({newest, one, two}, f.target, dryLog, {}, {}, {}, true);
    f.log = TLog();
    const TCopyResult r = f.engine.Run({newest, one, two}, f.target, 27);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.AlreadyLocated, 2);
    EXPECT_EQ(r.CopiedNames, std::vector<std::string>{"x (3).mp3"});
    EXPECT_EQ(ReadFile(f.Target("x.mp3")), "first");
    EXPECT_EQ(ReadFile(f.Target("x (2).mp3")), "second!");
    EXPECT_EQ(ReadFile(f.Target("x (3).mp3")), "the newest song");
    ASSERT_EQ(dry.Plan.size(), 3u);
    EXPECT_EQ(dry.Plan[0].Decision.Name, "x (3).mp3");
    EXPECT_EQ(dry.Plan[0].Decision.Verdict, TCopyVerdict::Copy);
    EXPECT_EQ(dry.Plan[2].Decision.Name, "x (2).mp3");
    EXPECT_EQ(dry.Plan[2].Decision.Verdict, TCopyVerdict::AlreadyLocated);
}

namespace {

// A supplier that says its own lines for some of its files.
struct LineSupplier : ICopySupplier {
    std::vector<std::string> Said;
    TLog* Log = nullptr;
    TSupplied Supply(std::size_t, const std::string&) override { return TSupplied(); }
    bool Landed(std::size_t index, const std::string& destination) override {
        if (index != 0) return false;
        Log->Add("mine: " + destination);
        return true;
    }
    std::string FailedLine(std::size_t index, const std::string& source, const std::string& why) const override {
        return index == 2 ? "theirs: " + source + " " + why : "";
    }
};

}  // namespace

// The batch committer on its own: a batch's copies get their names and their
// lines in list order, the supplier's files the supplier's lines where it
// has any; a name taken meanwhile is the song located there.
TEST(BatchCommitter, SettlesABatchInListOrderWithTheSuppliersLines) {
    TempDir dir;
    const std::string target = dir / "target";
    fs::create_directories(target);
    TLog log;
    LineSupplier supplier;
    supplier.Log = &log;
    TCopyOptions options;
    options.Supplier = &supplier;
    options.BatchSyncer = [](int) { return 0; };
    std::vector<std::string> boxes;
    const auto show = [&](const std::string& text) { boxes.push_back(text); };
    std::int64_t now = 0;
    TCopyTarget there(log, show, [&] { return now; });
    there.Open(target, options);
    ASSERT_EQ(there.Error(), 0);
    TCopyResult result;
    TBatchCommitter committer(log, there, options, result, show, [&] { return now; });
    committer.Begin({}, {}, nullptr);
    const auto copy = [&](std::size_t index, const std::string& name, bool supplied) {
        TQueuedCopy queued(TCopyOutcome::Copied, index, "/src/" + name, name);
        EXPECT_EQ(queued.Temp.CreateAt(there.PartsFd(), ".part-", ".tmp"), 0);
        EXPECT_EQ(::write(queued.Temp.Fd(), "x", 1), 1);
        EXPECT_EQ(queued.Temp.Close(), 0);
        queued.Size = 1;
        queued.Supplied = supplied;
        committer.Enqueue(std::move(queued));
    };
    const auto failed = [&](std::size_t index, const std::string& name, bool supplied) {
        TQueuedCopy queued(TCopyOutcome::Failed, index, "/src/" + name, {});
        queued.Message = "boom";
        queued.Supplied = supplied;
        committer.Enqueue(std::move(queued));
    };
    copy(0, "a.mp3", true);
    copy(1, "b.mp3", true);
    failed(2, "c.mp3", true);
    failed(3, "d.mp3", false);
    WriteFile(target + "/e.mp3", "taken meanwhile");
    copy(4, "e.mp3", false);
    EXPECT_TRUE(Messages(log).empty()) << "nothing is said before the batch is settled";
    committer.Commit();

    EXPECT_EQ(Messages(log), (std::vector<std::string>{
                                 " - mine: " + target + "/a.mp3",
                                 " - Copied to " + target + "/b.mp3.",
                                 " - Error: theirs: /src/c.mp3 boom",
                                 " - Error: Copying /src/d.mp3: boom.",
                                 " - File not copied, " + target + "/e.mp3 already located at target.",
                             }));
    EXPECT_EQ(result.Copied, 2);
    EXPECT_EQ(result.Failed, 2);
    EXPECT_EQ(result.AlreadyLocated, 1);
    EXPECT_EQ(result.CopiedNames, (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(target + "/e.mp3"), "taken meanwhile");
    there.Unstage();
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a.mp3", "b.mp3", "e.mp3"})) << "no dot-file is left";
    EXPECT_TRUE(boxes.empty()) << "the failures were told before, by whoever found them";
}
