// Copies onto a real exFAT file system: an image on a loop device, mounted
// with exfat-fuse, as users' sticks and SD cards are. Skipped, with the
// reason, where the machine cannot make one (not root, no loop devices, no
// FUSE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "FileSystemImage.h"
#include "LogSupport.h"
#include "ProgramRun.h"
#include "TempFileTable.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uLeftovers.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"
#include "core/copy/uTarget.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::MessageTexts;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Observer : ICopyObserver {
    std::function<void()> OnEvents;
    void ProcessEvents() override {
        if (OnEvents) OnEvents();
    }
};

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

bool AnyError(const std::vector<std::string>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const std::string& m) { return m.rfind("Error: ", 0) == 0; });
}

class ExfatTarget : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
    }
    // A 16 MiB exFAT with 128 KiB clusters, unless asked otherwise.
    std::unique_ptr<FileSystemImage> Stick(long long bytes = 16 << 20, long long cluster = 128 << 10) {
        auto stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, bytes, cluster);
        EXPECT_TRUE(stick->Ready()) << stick->Error();
        return stick;
    }
    std::string Source(const std::string& name, const std::string& content) {
        WriteFile(src / name, content);
        return src / name;
    }

    TempDir src;
    TLog log;
    Observer observer;
};

}  // namespace

TEST_F(ExfatTarget, UnattendedRunCopiesEveryFileByteForByteOntoTheDevice) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    for (unsigned i = 0; i < 12; ++i) Source("track" + std::to_string(i) + ".mp3", Bytes(50000 + i * 37000, i));

    const auto messages = testsupport::RunProgram({src.path(), stick->Mount()}).Messages;
    EXPECT_FALSE(AnyError(messages));
    EXPECT_NE(
        std::find(messages.begin(), messages.end(),
                  "Finished copying 12 file(s). 0 File(s) already located at the target and 0 could not be found."),
        messages.end());
    // What the run left is on the device itself: a copy of the image, taken
    // while the stick is still mounted, holds every file whole.
    FileSystemImage copy(FileSystemImage::Kind::Exfat, stick->Image());
    ASSERT_TRUE(copy.Ready()) << copy.Error();
    for (unsigned i = 0; i < 12; ++i) {
        const std::string name = "track" + std::to_string(i) + ".mp3";
        EXPECT_EQ(ReadFile(*stick / name), Bytes(50000 + i * 37000, i)) << name;
        EXPECT_EQ(ReadFile(copy / name), Bytes(50000 + i * 37000, i)) << name << " on the device";
    }
    EXPECT_EQ(Names(stick->Mount()).size(), 12u) << "no temporary file left";
}

// 200 files of 60,000 bytes "fit" 13 MB in bytes; on 128 KiB clusters only
// about half of them do. The fill counts clusters, so every checked file lands.
TEST_F(ExfatTarget, RandomFillOfSmallFilesCopiesEveryCheckedFile) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    for (unsigned i = 0; i < 200; ++i) Source("s" + std::to_string(i) + ".mp3", Bytes(60000, i));

    const auto messages = testsupport::RunProgram({src.path(), stick->Mount()}).Messages;
    EXPECT_FALSE(AnyError(messages)) << "no disk-full line";
    const auto names = Names(stick->Mount());
    EXPECT_GT(names.size(), 90u);
    EXPECT_LT(names.size(), 110u);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Finished copying " + std::to_string(names.size()) +
                            " file(s). 0 File(s) already located at the target and 0 could not be found."),
              messages.end());
    for (const auto& name : names) EXPECT_EQ(fs::file_size(*stick / name), 60000u) << name;
}

// Every file also takes entries in its folder: on exFAT a file entry, a
// stream entry and a name entry per 15 UTF-16 units of its name, 32 bytes
// each, and the folder grows by whole clusters. Thousands of tiny files with
// long names outgrow the 1 MiB reserve; the fill counts their entries too, so
// a many-files fill copies every checked file.
TEST_F(ExfatTarget, ManyFilesFillCopiesEveryCheckedFile) {
    auto stick = Stick(12 << 20, 4 << 10);
    if (!stick->Ready()) return;
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        Source(number + std::string(231, 'x') + ".mp3", std::string(100, 'a'));  // 239 characters
    }

    const auto run = testsupport::RunProgram({src.path(), stick->Mount()});
    const auto names = Names(stick->Mount());
    EXPECT_FALSE(AnyError(run.Messages)) << "no disk-full line";
    EXPECT_EQ(run.Status, 0);
    // Not all of them fit: the fill had to choose, and left little unused
    // (about 2,000 files and their names fill the 9.4 MB it may take).
    EXPECT_GT(names.size(), 1900u);
    EXPECT_LT(names.size(), static_cast<size_t>(kFiles));
    EXPECT_NE(std::find(run.Messages.begin(), run.Messages.end(),
                        "Finished copying " + std::to_string(names.size()) +
                            " file(s). 0 File(s) already located at the target and 0 could not be found."),
              run.Messages.end());
}

// Every file twice in the source (music/x and lists/../music/x), and two
// songs whose names differ only in letter case, which exFAT holds as one
// name: the fill checks one row of each, so nothing it chose is "already
// located" and the stick fills up.
TEST_F(ExfatTarget, DuplicateRowsFillTheStick) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    std::string m3u;
    for (unsigned i = 0; i < 250; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        Source("music/" + name, Bytes(100000, i));
        m3u += "../music/" + name + "\r\n" + "../lists/../music/" + name + "\r\n";
    }
    Source("music/Song.mp3", Bytes(100000, 1000));
    Source("other/song.mp3", Bytes(100000, 1001));
    m3u += "../music/Song.mp3\r\n../other/song.mp3\r\n";
    const std::string playlist = Source("lists/all.m3u", m3u);

    const auto messages = testsupport::RunProgram({playlist, stick->Mount()}).Messages;
    EXPECT_FALSE(AnyError(messages));
    const auto names = Names(stick->Mount());
    EXPECT_GT(names.size(), 90u);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Finished copying " + std::to_string(names.size()) +
                            " file(s). 0 File(s) already located at the target and 0 could not be found."),
              messages.end())
        << names.size();
}

TEST_F(ExfatTarget, RefusedNamesAreAdaptedAndNoNameIsEverReplaced) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    WriteFile(*stick / "mine.mp3", "the user's own");
    const std::vector<std::string> sources = {
        Source("Song: Live?.mp3", "a"),       Source("Say \"Hi\" <edit>.ogg", "b"),
        Source("Pipe | star*.wav", "c"),      Source("MINE.MP3", "would replace it where case does not count"),
        Source("late.mp3", Bytes(300000, 7)),
    };
    TCopyEngine engine(log, observer);
    engine.Options().BlocksPerIo = 1;
    // A file of the same name made by someone else while ours is copied.
    bool raced = false;
    observer.OnEvents = [&] {
        if (!raced && engine.Progress().FileName == "late.mp3" && engine.Progress().CurrentFilePos > 0) {
            WriteFile(*stick / "late.mp3", "theirs");
            raced = true;
        }
    };
    const TCopyResult r = engine.Run(sources, stick->Mount(), 300004);
    const std::string at = stick->Mount() + "/";
    EXPECT_EQ(MessageTexts(log), (std::vector<std::string>{
                                     "Copied to " + at + "Song_ Live_.mp3.",
                                     "Copied to " + at + "Say _Hi_ _edit_.ogg.",
                                     "Copied to " + at + "Pipe _ star_.wav.",
                                     "File not copied, " + at + "MINE.MP3 already located at target.",
                                     "File not copied, " + at + "late.mp3 already located at target.",
                                     "Finished copying 3 file(s). 2 File(s) already located at the target and 0 could "
                                     "not be found.",
                                 }));
    EXPECT_EQ(r.CopiedNames, (std::vector<std::string>{"Song_ Live_.mp3", "Say _Hi_ _edit_.ogg", "Pipe _ star_.wav"}));
    EXPECT_EQ(ReadFile(*stick / "Song_ Live_.mp3"), "a");
    EXPECT_EQ(ReadFile(*stick / "mine.mp3"), "the user's own");
    EXPECT_EQ(ReadFile(*stick / "late.mp3"), "theirs");
    EXPECT_EQ(Names(stick->Mount()), (std::vector<std::string>{"Pipe _ star_.wav", "Say _Hi_ _edit_.ogg",
                                                               "Song_ Live_.mp3", "late.mp3", "mine.mp3"}))
        << "no temporary dot-file left";
}

// exFAT folds the case of every letter, not ASCII alone: another spelling of
// a name on the stick, ASCII or not, is that name, and stays the user's.
TEST_F(ExfatTarget, AnotherSpellingOfANameOnTheStickIsThatName) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    WriteFile(*stick / "Ünïcödé.mp3", "the user's own");
    WriteFile(*stick / "plain.mp3", "the user's too");
    const std::vector<std::string> sources = {Source("üNÏCÖDÉ.mp3", "a"), Source("PLAIN.MP3", "b"),
                                              Source("new.mp3", "c")};
    TCopyEngine engine(log, observer);
    const TCopyResult r = engine.Run(sources, stick->Mount(), 3);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.AlreadyLocated, 2);
    EXPECT_EQ(ReadFile(*stick / "Ünïcödé.mp3"), "the user's own");
    EXPECT_EQ(ReadFile(*stick / "plain.mp3"), "the user's too");
    EXPECT_EQ(Names(stick->Mount()), (std::vector<std::string>{"new.mp3", "plain.mp3", "Ünïcödé.mp3"}));
}

// Neither the rename that keeps a name nor hard links are there: every
// commit that must keep a taken name comes down to the look then rename,
// and keeps it all the same.
TEST_F(ExfatTarget, TemporaryFilesCommitByLookingAndKeepTakenNames) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    testsupport::ExpectCommitTable(stick->Mount());
    const platform::TFd folder = platform::OpenFolder(stick->Mount());
    platform::TTempFile temp;
    ASSERT_EQ(temp.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
    platform::TNoReplaceSupport support;
    EXPECT_EQ(temp.CommitNoReplace("song.mp3", support), 0);
    EXPECT_FALSE(support.Rename);
    EXPECT_FALSE(support.Link);
}

// Pulled mid-run: lazily unmounted (the path shows the bare folder again)
// or its daemon gone (every call fails). Nothing more is written, and
// nothing lands under the bare mount point.
TEST_F(ExfatTarget, StickPulledMidRunGetsNothingMoreAndNothingLandsElsewhere) {
    for (const bool lazy : {true, false}) {
        SCOPED_TRACE(lazy ? "unmounted" : "daemon gone");
        auto stick = Stick();
        if (!stick->Ready()) return;
        TLog runLog;
        std::vector<std::string> sources;
        for (unsigned i = 0; i < 8; ++i) sources.push_back(Source(std::to_string(i) + ".mp3", Bytes(200000, i)));
        TCopyEngine engine(runLog, observer);
        bool pulled = false;
        observer.OnEvents = [&] {
            if (!pulled && engine.Progress().FileIndex == 4) {
                stick->Pull(lazy);
                pulled = true;
            }
        };
        const TCopyResult r = engine.Run(sources, stick->Mount(), 1600000);
        observer.OnEvents = nullptr;
        EXPECT_TRUE(r.TargetLost);
        EXPECT_TRUE(Names(stick->Mount()).empty()) << "nothing under the bare mount point";
        const auto messages = MessageTexts(runLog);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
                  1);
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "Error: Target location " + stick->Mount() + "/ is no longer available, copying stopped."),
                  messages.end());
    }
}

// A run from cron (no XDG_RUNTIME_DIR) and one from the user's service (with
// it) on one stick: the second finds the stick in use, as two runs from one
// environment do.
TEST_F(ExfatTarget, RunsFromDifferentEnvironmentsShareOneLock) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    for (unsigned i = 0; i < 4; ++i) Source("long" + std::to_string(i) + ".mp3", Bytes(1 << 20, i));
    TempDir other;
    WriteFile(other / "y.mp3", "y");
    TempDir runtime;

    testsupport::ProgramLaunch cron;
    cron.Unset = {"XDG_RUNTIME_DIR"};
    // Its first syncs take a second each, so the run still holds the stick
    // when it is held still below, however busy the machine. A sanitizer
    // build's leak check cannot run under a tracer.
    cron.Prefix = {"strace", "-f", "-o", "/dev/null", "-e", "inject=fsync,fdatasync,syncfs:delay_exit=1000000:when=1"};
    cron.Env = {"ASAN_OPTIONS=detect_leaks=0"};
    testsupport::RunningProgram first({src.path(), stick->Mount()}, cron);
    // Held still while it holds the stick.
    ASSERT_TRUE(first.WaitUntil([&] { return first.Out().find("Target location ") != std::string::npos; }))
        << first.Out();
    first.Signal(SIGSTOP);
    ASSERT_FALSE(first.Ended()) << "the first run ended before it was held: " << first.Out();
    testsupport::ProgramLaunch service;
    service.Env = {"XDG_RUNTIME_DIR=" + runtime.path()};
    const auto second = testsupport::RunProgram({other.path(), stick->Mount()}, service);
    first.Signal(SIGCONT);

    EXPECT_EQ(second.Status, 2);
    EXPECT_NE(std::find(second.Messages.begin(), second.Messages.end(),
                        "Error: Target location is in use by another run."),
              second.Messages.end());
    EXPECT_EQ(first.Wait().Status, 0);
    EXPECT_FALSE(fs::exists(*stick / "y.mp3"));
    EXPECT_EQ(Names(stick->Mount()).size(), 4u);
}

// A run killed in the middle of a file leaves at most a dot-file, never a
// part of a file under its real name.
TEST_F(ExfatTarget, KilledRunLeavesNoPartialFileUnderARealName) {
    auto stick = Stick();
    if (!stick->Ready()) return;
    const std::string big = Source("big.mp3", Bytes(6 << 20, 3));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        TLog childLog;
        Observer halting;
        TCopyEngine engine(childLog, halting);
        // Once a part of the file is written the copy says so and stands
        // still, to be killed there.
        halting.OnEvents = [&] {
            if (engine.Progress().CurrentFilePos < (1 << 20)) return;
            if (::write(pipeFds[1], "h", 1) != 1) ::_exit(3);
            for (;;) ::pause();
        };
        engine.Options().BlocksPerIo = 16;
        engine.Run({big}, stick->Mount(), 6 << 20);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char halted = 0;
    const bool told = ::read(pipeFds[0], &halted, 1) == 1;
    ::close(pipeFds[0]);
    // The copy waits in a folder of the run's own.
    bool partWritten = false;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(stick->Mount(), ec))
        if (e.is_regular_file(ec) && e.path().filename().string().front() == '.' && fs::file_size(e.path(), ec) > 0)
            partWritten = true;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(told) << "the copy ended before a part of it was written: " << status;
    EXPECT_TRUE(partWritten);
    EXPECT_FALSE(fs::exists(*stick / "big.mp3")) << "no half file under the real name";
    // The next run takes away the half copy and the folder it waited in.
    EXPECT_EQ(RemoveLeftovers(stick->Mount()), 1);
    for (const auto& e : fs::directory_iterator(stick->Mount()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// FAT32 where the kernel can mount it: names adapt as on exFAT, and a file
// of 4 GiB or more is refused without a byte written.
TEST(Fat32Target, NamesAdaptAndFilesOf4GiBAreRefused) {
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Fat32);
    if (!missing.empty()) GTEST_SKIP() << "no FAT32 image: " << missing;
    FileSystemImage stick(FileSystemImage::Kind::Fat32, 64 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    TempDir src;
    WriteFile(src / "Why?.mp3", "why");
    const std::string huge = src / "huge.wav";
    WriteFile(huge, "");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 32);
    TLog log;
    Observer observer;
    TCopyEngine engine(log, observer);
    const TCopyResult r = engine.Run({src / "Why?.mp3", huge}, stick.Mount(), 3);
    EXPECT_EQ(engine.TargetFs().MaxFileSize, 4294967295LL);
    EXPECT_EQ(r.CopiedNames, std::vector<std::string>{"Why_.mp3"});
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(Names(stick.Mount()), std::vector<std::string>{"Why_.mp3"});
}
