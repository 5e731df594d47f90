// Filling to what the unit can see: its files, folders and name length in
// all, as a fill, the copy and --check count them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "TestSupport.h"
#include "core/audio/uTags.h"
#include "core/copy/uLayout.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TFixtureFormat;
using testsupport::WriteFile;

namespace {

struct Quiet : IFillObserver {};

constexpr const char* kLimitsProfile =
    "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 10\nMax_Folders = 3\nMax_Files = 25\n"
    "Max_Name_Length = 20\n";

class UnitLimitsTest : public ::testing::Test, protected testsupport::TOwnHome {
protected:
    void SetUp() override {
        platform::SetDataDirOverride(data.path());
        WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\n");
        WriteFile(home / "config/trackferry/profiles/limits.ini", kLimitsProfile);
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    // 100 songs of 40 characters and more, ten to a start of 20 or more
    // characters, two of those starts told apart only by letter case.
    std::string Library() {
        fs::create_directories(work / "music");
        const std::string bytes =
            ReadFile(testsupport::MakeAudio(work / "one.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.2}));
        for (int group = 0; group < 10; ++group) {
            const std::string start =
                group == 9 ? "GREATEST HITS VOLUME 1 " : "Greatest Hits Volume " + std::to_string(group) + " ";
            for (int song = 0; song < 10; ++song) {
                const std::string name = start + "- Song number " + std::to_string(song) + " (remastered).mp3";
                WriteFile(work / ("music/" + name), bytes + name);
            }
        }
        return work / "music";
    }
    int Run(const std::string& source, const std::string& target, TFillOptions options) {
        fs::create_directories(target);
        TCoreObjects core(true);
        TFillRun run(core, observer, options);
        run.Run(source, target);
        messages = MessageTexts(core.Log);
        return run.ExitStatus();
    }
    long Count(const std::string& prefix) const {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    }
    static std::vector<std::string> Check(const std::string& target, const std::string& profile, int& status) {
        std::vector<std::string> lines;
        status = CheckTarget(target, profile, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    // The songs on the stick, by folder.
    std::map<std::string, std::vector<std::string>> Songs(const std::string& stick) const {
        std::map<std::string, std::vector<std::string>> songs;
        for (const auto& e : fs::recursive_directory_iterator(stick))
            if (e.is_regular_file() && e.path().extension() == ".mp3")
                songs[fs::relative(e.path().parent_path(), stick).string()].push_back(e.path().filename().string());
        return songs;
    }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
    Quiet observer;
    std::vector<std::string> messages;
};

}  // namespace

// A stick that holds them all in bytes: the unit's file count, folder count
// and name length bound the fill; the record keeps the names as written, so
// a refresh finds every song and --check finds nothing.
TEST_F(UnitLimitsTest, AFillKeepsToTheFilesFoldersAndNamesTheUnitSees) {
    TFillOptions options;
    options.Profile = "limits";
    ASSERT_EQ(Run(Library(), work / "stick", options), 0) << testing::PrintToString(messages);
    const auto songs = Songs(work / "stick");
    std::size_t total = 0;
    std::set<std::string> folded;
    for (const auto& [folder, names] : songs) {
        EXPECT_LE(names.size(), 10u) << folder;
        total += names.size();
        for (const std::string& name : names) {
            EXPECT_LE(NameChars(name), 20u) << name;
            EXPECT_TRUE(name.ends_with(".mp3")) << name;
            EXPECT_TRUE(folded.insert(NameKey(folder + '/' + name, true)).second) << "one name twice: " << name;
        }
    }
    EXPECT_EQ(total, 25u);
    EXPECT_LE(songs.size(), 3u);
    EXPECT_EQ(songs.count("."), 0u) << "25 songs need folders of 10";
    EXPECT_EQ(Count("File "), 75) << testing::PrintToString(messages);
    EXPECT_EQ(Count("Left out: 75 past the unit's file limit."), 1) << testing::PrintToString(messages);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("File ") && m.ends_with(" left out: the unit sees at most 25 files.");
    }));
    // The record names every song under the name it has on the stick.
    std::set<std::string> recorded;
    for (const auto& entry : TTargetRecord(work / "stick").Read().Entries) recorded.insert(entry.Name);
    EXPECT_EQ(recorded.size(), 25u);
    for (const auto& [folder, names] : songs)
        for (const std::string& name : names) EXPECT_EQ(recorded.count(folder + '/' + name), 1u) << name;

    int status = -1;
    const auto lines = Check(work / "stick", "limits", status);
    EXPECT_EQ(status, kCheckAllWell) << testing::PrintToString(lines);

    // A refresh that keeps them all finds every one where it is.
    TFillOptions again;
    again.Refresh = true;
    ASSERT_EQ(Run(work / "music", work / "stick", again), 0) << testing::PrintToString(messages);
    EXPECT_EQ(Songs(work / "stick"), songs);
    EXPECT_EQ(Check(work / "stick", "limits", status).size(), 1u);
    EXPECT_EQ(status, kCheckAllWell);
}

// Thirty songs in one folder with names of 40 characters: each limit the
// stick passes is one line, and --check exits 1.
TEST_F(UnitLimitsTest, CheckNamesEachLimitAStickPasses) {
    fs::create_directories(work / "stick");
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(100 + i);
        WriteFile(work / ("stick/A song whose title runs long, no " + n + ".mp3"), n);
    }
    WriteFile(work / "stick/._A song whose title runs long, no 100.mp3", "apple");
    WriteFile(work / "stick/.DS_Store", "apple");
    fs::create_directories(work / "stick/System Volume Information");
    WriteFile(home / "config/trackferry/profiles/strict.ini",
              std::string(kLimitsProfile) + "Counts_Other_Files = yes\nFile_System = fat32\n");
    int status = -1;
    const auto lines = Check(work / "stick", "strict", status);
    EXPECT_EQ(status, kCheckFound);
    const std::string root = work / "stick/";
    const auto has = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_EQ(has("Folder " + root + " holds 30 files, more than 10."), 1) << testing::PrintToString(lines);
    // 30 songs and 3 other files, the first 22 songs seen.
    EXPECT_EQ(has("Target " + root + " holds 33 songs, more than the 25 the unit sees; it will not see " + root +
                  "A song whose title runs long, no "),
              1)
        << testing::PrintToString(lines);
    EXPECT_EQ(has("Name longer than the 20 characters the unit reads: "), 30);
    // Every one shortens to "A song whose tit.mp3".
    EXPECT_EQ(has("Names one to the unit once shortened to 20 characters: "), 29);
    EXPECT_EQ(has("Counts against the unit's file limit but is no song: "), 3);
    EXPECT_EQ(has("Target " + root + " is on "), 1) << "a temporary folder is no FAT32";
    EXPECT_EQ(has("Target " + root + " holds 1 folders"), 0) << "one folder is within 3";
}

// Tags the unit will not read: ID3v2.4 where it reads 2.3, and texts it
// cannot show where it shows ISO-8859-1 alone. A tag as car-basic writes it
// is no finding; a profile that says nothing of tags looks at none.
TEST_F(UnitLimitsTest, CheckNamesTagsTheUnitWillNotRead) {
    fs::create_directories(work / "stick");
    TTags latin;
    latin.Title =
        "\xC3\x9C"
        "ber den Wolken";
    TTags cyrillic;
    cyrillic.Title = "\xD0\xA7\xD0\xB0\xD0\xB9\xD0\xBA\xD0\xB0";
    WriteFile(work / "stick/01 Fine.mp3", Mp3TagHead(latin, "") + "frames");
    WriteFile(work / "stick/02 Cyrillic.mp3", Mp3TagHead(cyrillic, "") + "frames");
    WriteFile(work / "stick/03 Unicode.mp3", Mp3TagHead(latin, "", true) + "frames");
    const std::string v24 =
        testsupport::MakeAudio(work / "stick/04 Newer.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.2});
    testsupport::TFixtureTags tags;
    tags.Title = "Newer";
    testsupport::WriteTags(v24, tags);
    ASSERT_EQ(ReadFile(v24).substr(0, 4), std::string("ID3\x04"));
    const std::string root = work / "stick/";
    const auto tagLines = [&](const std::string& profile) {
        int status = -1;
        std::vector<std::string> lines;
        for (const std::string& line : Check(work / "stick", profile, status))
            if (line.starts_with("Tag")) lines.push_back(line);
        std::sort(lines.begin(), lines.end());  // in directory order
        return lines;
    };
    // TagLib writes the newer tag's texts in UTF-8.
    EXPECT_EQ(tagLines("car-basic"),
              (std::vector<std::string>{
                  "Tag text not in ISO-8859-1, which the unit shows alone: " + root + "02 Cyrillic.mp3",
                  "Tag text not in ISO-8859-1, which the unit shows alone: " + root + "03 Unicode.mp3",
                  "Tag text not in ISO-8859-1, which the unit shows alone: " + root + "04 Newer.mp3",
                  "Tag the unit will not read: ID3v2.4 in " + root + "04 Newer.mp3",
              }));
    EXPECT_TRUE(tagLines("car").empty());
    WriteFile(home / "config/trackferry/profiles/wide.ini", "[Convert]\nTag_Text = unicode\n");
    EXPECT_EQ(tagLines("wide"),
              (std::vector<std::string>{"Tag the unit will not read: ID3v2.4 in " + root + "04 Newer.mp3"}));
}

// The dry run takes the songs the copy takes and leaves out the rest with
// the same lines.
TEST_F(UnitLimitsTest, DryRunAndCopyLeaveOutTheSameSongs) {
    const std::string music = Library();
    const auto leftOut = [&] {
        std::vector<std::string> out;
        for (const std::string& m : messages)
            if (m.starts_with("File ")) out.push_back(m);
        return out;
    };
    TFillOptions options;
    options.Profile = "limits";
    options.DryRun = true;
    platform::SeedRng(7);
    ASSERT_EQ(Run(music, work / "stick", options), 0) << testing::PrintToString(messages);
    const std::vector<std::string> dry = leftOut();
    EXPECT_EQ(Count("Would copy "), 25);
    EXPECT_EQ(Count("Dry run: 25 file(s) (="), 1) << testing::PrintToString(messages);
    options.DryRun = false;
    platform::SeedRng(7);
    ASSERT_EQ(Run(music, work / "stick", options), 0) << testing::PrintToString(messages);
    EXPECT_EQ(Count("Copied to "), 25);
    EXPECT_EQ(leftOut(), dry);
    EXPECT_EQ(dry.size(), 75u);
    // A profile that names no file system says nothing of it.
    for (const std::string& m : messages) EXPECT_EQ(m.find(" only. The fill goes on"), std::string::npos) << m;
}

namespace {
// Where an MP3's frames lie: past its ID3v2 tag, before an ID3v1 tag.
std::string FramesOf(const std::string& bytes) {
    std::size_t begin = 0;
    if (bytes.compare(0, 3, "ID3") == 0) {
        const auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
        begin = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
    }
    std::size_t end = bytes.size();
    if (end >= begin + 128 && bytes.compare(end - 128, 3, "TAG") == 0) end -= 128;
    return bytes.substr(begin, end - begin);
}
}  // namespace

// MP3s the unit plays as they are land with their tags as it reads them:
// ID3v2.3 in ISO-8859-1 and an ID3v1 tail in ASCII, as conversions get; the
// frames untouched unless levelled. The fill's own stick passes --check, and
// the dry run counts the bytes the copy lands.
TEST_F(UnitLimitsTest, Mp3sCopiedAsTheyAreGetTheTagsTheUnitReads) {
    fs::create_directories(work / "music");
    testsupport::TFixtureTags accented;
    accented.Title = "\xC3\x9C" "ber den Wolken";
    accented.Artist = "\xC3\x84rzte";
    accented.Track = 1;
    accented.Id3v1 = true;  // an ID3v1 tag of its own, to be replaced
    testsupport::TFixtureTags plain;
    plain.Title = "Plain";
    plain.Track = 2;
    const std::string one = testsupport::MakeAudio(work / "music/01 Uber.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
    const std::string two = testsupport::MakeAudio(work / "music/02 Plain.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
    testsupport::WriteTags(one, accented);
    testsupport::WriteTags(two, plain);
    ASSERT_EQ(ReadFile(one).substr(0, 4), std::string("ID3\x04"));
    for (const std::string level : {"off", "track"}) {
        SCOPED_TRACE(level);
        const std::string stick = work / ("stick-" + level);
        TFillOptions options;
        options.Profile = "car-basic";
        options.Level = level;
        options.DryRun = true;
        ASSERT_EQ(Run(work / "music", stick, options), 0) << testing::PrintToString(messages);
        std::string dryTotal;
        for (const std::string& m : messages)
            if (m.starts_with("Dry run: ")) dryTotal = m;
        options.DryRun = false;
        ASSERT_EQ(Run(work / "music", stick, options), 0) << testing::PrintToString(messages);
        // The profile's unit reads FAT32 alone: said once at the start, and the fill goes on.
        const auto notTaken = [&](const std::string& m) {
            return m.starts_with("Target " + stick + "/ is on ") &&
                   m.ends_with("; profile car-basic takes FAT32 only. The fill goes on: the unit may not read the stick.");
        };
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(), notTaken), 1) << testing::PrintToString(messages);
        std::map<std::string, std::string> landed;
        std::int64_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(stick))
            if (e.is_regular_file() && e.path().extension() == ".mp3") {
                landed[e.path().filename().string()] = ReadFile(e.path());
                bytes += static_cast<std::int64_t>(e.file_size());
            }
        ASSERT_EQ(landed.size(), 2u) << testing::PrintToString(messages);
        for (const auto& [name, file] : landed) {
            SCOPED_TRACE(name);
            EXPECT_EQ(file.substr(0, 4), std::string("ID3\x03"));
            ASSERT_GE(file.size(), 128u);
            EXPECT_EQ(file.compare(file.size() - 128, 3, "TAG"), 0);
        }
        const std::string& uber = landed["01 Uber.mp3"];
        EXPECT_EQ(uber.substr(uber.size() - 125, 15), "Uber den Wolken");
        EXPECT_EQ(uber.substr(uber.size() - 95, 5), "Arzte");
        EXPECT_NE(uber.find("\xDC" "ber den Wolken"), std::string::npos) << "the ID3v2.3 title in ISO-8859-1";
        if (level == "off") {
            EXPECT_EQ(std::hash<std::string>{}(FramesOf(uber)), std::hash<std::string>{}(FramesOf(ReadFile(one))));
            EXPECT_EQ(FramesOf(landed["02 Plain.mp3"]), FramesOf(ReadFile(two)));
            EXPECT_EQ(dryTotal, "Dry run: 2 file(s) (=" + platform::SizeKb(bytes) +
                                    " kb) would be copied, nothing was copied.");
        }
        int status = -1;
        for (const std::string& line : Check(stick, "car-basic", status))
            EXPECT_FALSE(line.starts_with("Tag")) << line;
    }
}
