// A unit's limits on a real exFAT stick: a fill of long, alike names within
// the files, folders and name length the unit sees, which --check then finds
// nothing on; and a stick filled by hand past each limit, which --check
// names limit by limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "AudioFixtures.h"
#include "FileSystemImage.h"
#include "LogSupport.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/copy/uTargetFs.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Three folders of ten would hold 30 songs, so the limit of 25 files is reached first. The text
// ends with a newline inside [Layout], which lets a test append more layout keys directly.
constexpr const char* kProfile =
    "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 10\nMax_Folders = 3\nMax_Files = 25\n"
    "Max_Name_Length = 20\n";

// Gives each test a freshly mounted exFAT image, a data folder with its own ini and a work folder
// with the profile. A skip or failed assertion in SetUp keeps the test body from running, so the
// bodies use `stick` without a null check.
class ExfatUnitLimits : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, 8 << 20, 4096);
        ASSERT_TRUE(stick->Ready()) << stick->Error();
        platform::SetDataDirOverride(data.path());
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\n");
        WriteFile(work / "limits.ini", kProfile);
    }
    // Runs after a skipped SetUp too, where it clears an override that was never set. Without it,
    // later tests in the same process would keep pointing at a deleted folder.
    void TearDown() override { platform::SetDataDirOverride(""); }

    // Checks the stick in this process and returns the reported lines in order, with the result
    // code in `status`. A profile that fails to load is recorded as a failure, but the check still
    // runs.
    std::vector<std::string> Check(const std::string& profileFile, int& status) const {
        TProfile profile;
        std::string error;
        EXPECT_TRUE(LoadProfile(profileFile, profile, error)) << error;
        std::vector<std::string> lines;
        status = CheckTarget(stick->Mount(), profile, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    testsupport::CwdGuard cwd;
    TempDir data;
    TempDir work;
    // Declared last, so destroyed first: the image goes before the folders and the guard above. It
    // stays null when SetUp skips.
    std::unique_ptr<FileSystemImage> stick;
};

}  // namespace

TEST_F(ExfatUnitLimits, AFillWithinTheLimitsChecksClean) {
    // 100 songs with names of 40 characters and more, ten to each start of 20.
    const std::string bytes = testsupport::ReadFile(
        testsupport::MakeAudio(work / "one.mp3", testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.2}));
    for (int group = 0; group < 10; ++group)
        for (int song = 0; song < 10; ++song) {
            // The group digit is the 22nd character, so cut to 20 characters all 100 names are
            // alike except for case. The fill has to tell them apart within the limit.
            const std::string name = (group % 2 == 0 ? "Greatest Hits Volume " : "GREATEST HITS VOLUME ") +
                                     std::to_string(group) + " - Song number " + std::to_string(song) + ".mp3";
            // Appending the name gives each song different bytes, so no two are the same file
            // under two names.
            WriteFile(work / ("music/" + name), bytes + name);
        }
    TCoreObjects core(true);
    IFillObserver observer;
    TFillOptions options;
    options.Profile = work / "limits.ini";
    TFillRun run(core, observer, options);
    run.Run(work / "music", stick->Mount());
    const auto messages = testsupport::MessageTexts(core.Log);
    std::size_t songs = 0;
    std::set<std::string> folders;
    std::set<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(stick->Mount())) {
        if (!e.is_regular_file() || e.path().extension() != ".mp3") continue;
        ++songs;
        const std::string name = e.path().filename().string();
        // The extension counts too: with ".mp3", 16 characters are left for the rest of the name.
        EXPECT_LE(NameChars(name), 20u) << name;
        // A song lying in the root would add "." here and count as a folder.
        folders.insert(fs::relative(e.path().parent_path(), stick->Mount()).string());
        // The key is made from the path below the mount, so only a clash inside one folder fails;
        // insert reports false for a key already seen.
        EXPECT_TRUE(keys.insert(NameKey(fs::relative(e.path(), stick->Mount()).string(), true)).second) << name;
    }
    EXPECT_EQ(songs, 25u) << testing::PrintToString(messages);
    EXPECT_LE(folders.size(), 3u);
    // A live exfat-fuse mount lists its cache: the order is read afresh.
    ASSERT_TRUE(stick->Remount());
    int status = -1;
    const auto lines = Check(work / "limits.ini", status);
    EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);
    EXPECT_EQ(testsupport::RunProgram({"--profile", work / "limits.ini", "--check", stick->Mount()}).Status, 0);
}

TEST_F(ExfatUnitLimits, CheckNamesEachLimitAStickPasses) {
    // Starting at 100 keeps each number at three digits. All 30 names are 40 characters long and
    // share their first 20, "A song whose title r".
    for (int i = 0; i < 30; ++i)
        WriteFile(stick->Mount() + "/A song whose title runs long, no " + std::to_string(100 + i) + ".mp3", "x");
    WriteFile(stick->Mount() + "/._A song whose title runs long, no 100.mp3", "apple");
    fs::create_directories(stick->Mount() + "/.Trashes");
    WriteFile(work / "strict.ini", std::string(kProfile) + "Counts_Other_Files = yes\nFile_System = fat32\n");
    ASSERT_TRUE(stick->Remount());
    int status = -1;
    const auto lines = Check(work / "strict.ini", status);
    EXPECT_EQ(status, kCheckFound);
    const std::string root = stick->Mount() + "/";
    const auto has = [&](const std::string& start) {
        // Matches on the start of a line, so an expectation can leave out a tail that varies, such
        // as the songs not seen.
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_EQ(has("Folder " + root + " holds 30 files, more than 10."), 1) << testing::PrintToString(lines);
    // With Counts_Other_Files on, the 30 songs, the "._" file and .Trashes make 32.
    EXPECT_EQ(has("Target " + root + " holds 32 songs, more than the 25 the unit sees; it will not see "), 1);
    EXPECT_EQ(has("Name longer than the 20 characters the unit reads: "), 30);
    // The first of the 30 names has nothing before it to clash with, which leaves 29.
    EXPECT_EQ(has("Names one to the unit once shortened to 20 characters: "), 29);
    EXPECT_EQ(has("Counts against the unit's file limit but is no song: " + root + "._A song"), 1);
    EXPECT_EQ(has("Counts against the unit's file limit but is no song: " + root + ".Trashes"), 1);
    EXPECT_EQ(has("Target " + root + " is on fuseblk; profile " + (work / "strict.ini") + " takes FAT32 only."), 1);
    EXPECT_EQ(testsupport::RunProgram({"--profile", work / "strict.ini", "--check", stick->Mount()}).Status, 1);
    // The image is a whole loop device: its mount is found, and no
    // partition lies beside it.
    const platform::TPartitions partitions = platform::PartitionsBeside(stick->Mount());
    EXPECT_TRUE(partitions.Known);
    EXPECT_TRUE(partitions.Device.starts_with("/dev/loop")) << partitions.Device;
    EXPECT_TRUE(partitions.Others.empty());
    EXPECT_EQ(has("Target " + root + " is on /dev/"), 0);
    // The same stick for a unit that reads exFAT and counts only songs:
    // the file system and the other files are no finding.
    WriteFile(work / "exfat.ini", std::string(kProfile) + "File_System = exfat\n");
    // The long names still give findings under this profile, so the test looks only for the two
    // kinds that must be gone and leaves `status` unchecked.
    const auto plain = Check(work / "exfat.ini", status);
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                            [](const std::string& l) {
                                return l.find(" is on ") != std::string::npos || l.starts_with("Counts against");
                            }),
              0)
        << testing::PrintToString(plain);
}
