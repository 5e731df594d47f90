// Refreshing a stick week after week, run as a user's script runs it:
// `trackferry --refresh LIBRARY STICK`, on a small tmpfs and on an exFAT
// image. Skipped, with the reason, where neither can be mounted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "AudioFixtures.h"
#include "FileSystemImage.h"
#include "Mounts.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/copy/uTargetRecord.h"
#include "core/run/uCheck.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A stick: a folder with a file system of its own, mounted for the test.
class Stick {
public:
    virtual ~Stick() = default;
    virtual std::string Mount() const = 0;
    std::string operator/(const std::string& name) const { return Mount() + "/" + name; }
};

class TmpfsStick : public Stick {
public:
    explicit TmpfsStick(std::int64_t bytes) : mount_(dir_.path(), bytes) {}
    bool Ok() const { return mount_.Ok; }
    const std::string& Error() const { return mount_.Error; }
    std::string Mount() const override { return dir_.path(); }

private:
    TempDir dir_;
    testsupport::TmpfsMount mount_;
};

class ExfatStick : public Stick {
public:
    ExfatStick() : image_(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10) {}
    bool Ok() const { return image_.Ready(); }
    const std::string& Error() const { return image_.Error(); }
    std::string Mount() const override { return image_.Mount(); }

private:
    FileSystemImage image_;
};

std::set<std::string> AudioOn(const Stick& stick) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(stick.Mount()))
        if (e.path().extension() == ".mp3") names.insert(e.path().filename().string());
    return names;
}

bool Has(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class RefreshRuns : public ::testing::TestWithParam<const char*> {
protected:
    // A stick about a third of the library's size: the library is
    // `files` files of `size` bytes.
    // Null when none can be made here, with `why` saying so.
    std::unique_ptr<Stick> MakeStick(int& files, size_t& size, std::string& why) {
        if (std::string(GetParam()) == "tmpfs") {
            auto stick = std::make_unique<TmpfsStick>(3 << 20);  // 2 MiB free once the reserve is kept
            if (!stick->Ok()) return why = stick->Error(), nullptr;
            files = 60, size = 100000;
            return stick;
        }
        why = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!why.empty()) return nullptr;
        auto stick = std::make_unique<ExfatStick>();
        if (!stick->Ok()) return why = stick->Error(), nullptr;
        files = 300, size = 120000;  // a 128 KiB cluster each; about 95 fit
        return stick;
    }
};

}  // namespace

// The second refresh copies only songs that were not there; of last
// week's it removes the oldest first and only as many as the new ones need
// room for, so what stays of them is the newest on record.
TEST_P(RefreshRuns, TwoRefreshesShareNoFileAndLeaveTheUsersOwnFiles) {
    int files = 0;
    size_t size = 0;
    std::string why;
    const auto stick = MakeStick(files, size, why);
    if (!stick) GTEST_SKIP() << "cannot mount a " << GetParam() << " stick here: " << why;
    TempDir library;
    for (int i = 0; i < files; ++i)
        WriteFile(library / ("song" + std::to_string(i) + ".mp3"), std::string(size, static_cast<char>('a' + i % 26)));
    WriteFile(*stick / "mine.mp3", "the user's own");

    const auto first = testsupport::RunProgram({"--refresh", library.path(), stick->Mount()});
    EXPECT_EQ(first.Status, 0);
    std::set<std::string> week1 = AudioOn(*stick);
    week1.erase("mine.mp3");
    ASSERT_GT(week1.size(), static_cast<size_t>(files / 5));
    ASSERT_LT(week1.size(), static_cast<size_t>(files / 2));
    // The record is a playlist of what was copied, relative to itself.
    const std::string record = ReadFile(*stick / "Trackferry.m3u");
    for (const auto& name : week1) EXPECT_NE(record.find("\r\n" + name + "\r\n"), std::string::npos) << name;
    EXPECT_EQ(record.find("mine.mp3"), std::string::npos);
    std::vector<std::string> order;  // as recorded: the oldest first
    for (const auto& entry : TTargetRecord(stick->Mount()).Read().Entries) order.push_back(entry.Name);
    ASSERT_EQ(order.size(), week1.size());

    // One copied file changed since: it is the user's now.
    const std::string changed = order.front();
    WriteFile(*stick / changed, "edited");

    const auto second = testsupport::RunProgram({"--refresh", library.path(), stick->Mount()});
    EXPECT_EQ(second.Status, 0);
    std::set<std::string> week2 = AudioOn(*stick);
    week2.erase("mine.mp3");
    week2.erase(changed);
    EXPECT_GT(week2.size(), static_cast<size_t>(files / 5));
    std::set<std::string> stayed;
    for (const auto& name : week2)
        if (week1.count(name) != 0) stayed.insert(name);
    EXPECT_LT(stayed.size(), week1.size() / 10) << "last week's songs make room for new ones";
    for (size_t i = 1; i < order.size() - stayed.size(); ++i) EXPECT_EQ(stayed.count(order[i]), 0u) << order[i];
    for (const auto& m : second.Messages) {
        if (m.rfind("Copied to ", 0) != 0) continue;
        EXPECT_EQ(week1.count(fs::path(m.substr(10, m.size() - 11)).filename()), 0u) << m;
    }
    EXPECT_EQ(ReadFile(*stick / "mine.mp3"), "the user's own");
    EXPECT_EQ(ReadFile(*stick / changed), "edited");
    EXPECT_TRUE(Has(second.Messages, "Kept " + stick->Mount() + "/" + changed + ": it changed since it was copied."));
    EXPECT_TRUE(Has(second.Messages, "Removed " + stick->Mount() + "/" + order[1] + ", copied here last time."));
    // No temporary file left behind.
    for (const auto& e : fs::directory_iterator(stick->Mount()))
        EXPECT_NE(e.path().filename().string().rfind(".trackferry-", 0), 0u) << e.path();
}

TEST_P(RefreshRuns, DryRefreshListsAndChangesNothing) {
    int files = 0;
    size_t size = 0;
    std::string why;
    const auto stick = MakeStick(files, size, why);
    if (!stick) GTEST_SKIP() << "cannot mount a " << GetParam() << " stick here: " << why;
    TempDir library;
    for (int i = 0; i < files; ++i) WriteFile(library / ("song" + std::to_string(i) + ".mp3"), std::string(size, 'x'));
    ASSERT_EQ(testsupport::RunProgram({"--refresh", library.path(), stick->Mount()}).Status, 0);
    const std::set<std::string> before = AudioOn(*stick);
    const std::string record = ReadFile(*stick / "Trackferry.m3u");

    const auto dry = testsupport::RunProgram({"--dry-run", "--refresh", library.path(), stick->Mount()});
    EXPECT_EQ(dry.Status, 0);
    EXPECT_EQ(AudioOn(*stick), before);
    EXPECT_EQ(ReadFile(*stick / "Trackferry.m3u"), record);
    // The oldest on record goes first.
    const std::string oldest = TTargetRecord(stick->Mount()).Read().Entries.at(0).Name;
    EXPECT_TRUE(Has(dry.Messages, "Would remove " + stick->Mount() + "/" + oldest + ", copied here last time."));
    // With the files it would remove counted free, it would copy about as many again.
    const auto total = std::find_if(dry.Messages.begin(), dry.Messages.end(),
                                    [](const std::string& m) { return m.rfind("Dry run: ", 0) == 0; });
    ASSERT_NE(total, dry.Messages.end());
    EXPECT_EQ(total->find("Dry run: 0 file(s)"), std::string::npos) << *total;
}

INSTANTIATE_TEST_SUITE_P(Sticks, RefreshRuns, ::testing::Values("tmpfs", "exfat"));

// A stick pulled while a refresh removes last week's songs (the run slowed
// at each removal, the stick lazily unmounted under it): the run ends with
// one line, and nothing lands in the bare mount point left behind.
TEST(RefreshPulled, StickPulledDuringTheRemovalsGetsNothingWrittenElsewhere) {
    if (!FileSystemImage::Missing(FileSystemImage::Kind::Exfat).empty())
        GTEST_SKIP() << FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    TempDir library;
    for (int i = 0; i < 300; ++i)
        WriteFile(library / ("song" + std::to_string(i) + ".mp3"), std::string(120000, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(testsupport::RunProgram({"--refresh", library.path(), stick.Mount()}).Status, 0);

    testsupport::ProgramLaunch slowed;
    slowed.Prefix = {"strace", "-f", "-o", "/dev/null", "-e", "inject=unlinkat:delay_exit=20000"};
    // A sanitizer build's leak check cannot run under a tracer.
    slowed.Env = {"ASAN_OPTIONS=detect_leaks=0"};
    testsupport::RunningProgram second({"--refresh", library.path(), stick.Mount()}, slowed);
    const std::string removed = "Removed " + stick.Mount() + "/";
    ASSERT_TRUE(second.WaitUntil([&] { return second.Out().find(removed) != std::string::npos; })) << second.Out();
    stick.Pull(true);
    const auto run = second.Wait();

    EXPECT_TRUE(fs::is_empty(stick.Mount())) << "nothing in the bare mount point";
    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(Has(run.Messages,
                    "Error: Target location " + stick.Mount() + "/ is no longer available, copying stopped."));
    for (const auto& m : run.Messages) EXPECT_EQ(m.rfind("Copied to", 0), std::string::npos) << m;
}

// A car stick filled from one album, refreshed from another whose song has
// the same name and size: that song lands beside the first, and the stick's
// folder lists them in the record's order, as the car plays them.
TEST(RefreshSameNamedSongs, AnotherAlbumsSongOfOneNameAndSizeLandsBeside) {
    const std::string why = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!why.empty()) GTEST_SKIP() << "cannot mount an exFAT stick here: " << why;
    FileSystemImage image(FileSystemImage::Kind::Exfat, 16 << 20, 4096);
    ASSERT_TRUE(image.Ready()) << image.Error();
    const std::string mount = image.Mount();
    TempDir library;
    const struct {
        const char* path;
        const char* artist;
        const char* album;
    } songs[] = {{"ann/Ann/X/01 Intro.mp3", "Ann", "X"}, {"bob/Bob/Y/01 Intro.mp3", "Bob", "Y"}};
    for (const auto& song : songs) {
        fs::create_directories(fs::path(library / song.path).parent_path());
        testsupport::MakeAudio(library / song.path, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
        testsupport::TFixtureTags tags;
        tags.Artist = song.artist;
        tags.Album = song.album;
        testsupport::WriteTags(library / song.path, tags);
    }
    ASSERT_EQ(fs::file_size(library / songs[0].path), fs::file_size(library / songs[1].path));

    EXPECT_EQ(testsupport::RunProgram({"--profile", "car", library / "ann", mount}).Status, 0);
    const auto refresh = testsupport::RunProgram({"--refresh", library / "bob", mount});
    EXPECT_EQ(refresh.Status, 0);
    EXPECT_TRUE(Has(refresh.Messages, "Copied to " + mount + "/01 Intro (2).mp3."));
    // What is read next comes from the volume, in the order it lies there.
    ASSERT_TRUE(image.Remount()) << image.Error();
    std::set<std::string> artists;
    for (const std::string name : {"01 Intro.mp3", "01 Intro (2).mp3"}) {
        const TagLib::FileRef landed((mount + "/" + name).c_str());
        if (landed.tag() != nullptr) artists.insert(landed.tag()->artist().to8Bit(true));
    }
    EXPECT_EQ(artists, (std::set<std::string>{"Ann", "Bob"}));
    std::vector<std::string> recorded;
    for (const auto& entry : TTargetRecord(mount).Read().Entries) recorded.push_back(entry.Name);
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(mount))
        if (e.path().extension() == ".mp3") listed.push_back(e.path().filename().string());
    EXPECT_EQ(listed, (std::vector<std::string>{"01 Intro.mp3", "01 Intro (2).mp3"}));
    EXPECT_EQ(listed, recorded);
    std::vector<std::string> findings;
    EXPECT_EQ(CheckTarget(mount, "car", [&](const std::string& line) { findings.push_back(line); }), 0);
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.back(), "Checked " + mount + "/ for profile car: 0 finding(s).");
}
