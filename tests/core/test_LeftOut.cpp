// Every row a fill does not take keeps why, and the log says it: a line per
// file (a count line past a bound), then one summary line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "LogSupport.h"
#include "SmallStick.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "core/run/uLeftOut.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class LeftOutTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDataDirOverride(data.path()); }
    void TearDown() override { platform::SetDataDirOverride(""); }

    std::string Song(const std::string& name, std::size_t size = 3000) {
        const std::string path = work / name;
        WriteFile(path, std::string(size, 'a'));
        return path;
    }
    int Row(const TAudioFiles& files, const std::string& name, int from = 0) const {
        for (int i = from; i < files.Count(); ++i)
            if (platform::FileNamePart(files.At(i).FilePath) == name) return i;
        return -1;
    }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
};

// Each reason from what is known of a row, in the order they are tried;
// taken rows lose the reason an earlier fill gave them; the lines name each
// file (the same file by the row taken), the summary counts each reason.
TEST_F(LeftOutTest, EachRowLeftOutKeepsItsReasonAndTheLogSaysItOnce) {
    TLog log;
    TSettings settings(data / "Trackferry.ini", false);
    TAudioFiles files(TReport(log, true), settings);
    for (const char* name : {"taken.mp3", "full.mp3", "huge.mp3", "noise.mp3"}) files.AddFile(Song(name));
    files.AddFile(work / "taken.mp3");  // the same file again
    files.AddFile(work / "gone.mp3");
    // Something there, but no file to read: said as such, not as missing.
    ASSERT_EQ(::mkfifo((work / "pipe.mp3").c_str(), 0644), 0);
    fs::create_directory(work / "folder.mp3");
    files.AddFile(work / "pipe.mp3");
    files.AddFile(work / "folder.mp3");
    ASSERT_EQ(files.Count(), 8);
    const std::vector<std::string> loaded = MessageTexts(log);
    EXPECT_EQ(std::vector<std::string>(loaded.end() - 3, loaded.end()),
              (std::vector<std::string>{
                  "Error: File does not exists " + (work / "gone.mp3") + ".",
                  "Error: File " + (work / "pipe.mp3") + " cannot be read: it is not a regular file.",
                  "Error: File " + (work / "folder.mp3") + " cannot be read: it is not a regular file.",
              }));
    files.CheckAll(false);
    files.SetChecked(Row(files, "taken.mp3"), true);
    const int again = Row(files, "taken.mp3", Row(files, "taken.mp3") + 1);
    ASSERT_GT(again, 0);

    TLeftOutList leftOut;
    const auto named = [&](const char* name) {
        return [&, name](const TAudioFile& f) { return platform::FileNamePart(f.FilePath) == name; };
    };
    leftOut.Decide(files, {}, named("noise.mp3"), named("huge.mp3"));
    const struct {
        int row;
        TLeftOut reason;
    } cases[] = {
        {Row(files, "taken.mp3"), TLeftOut::None},
        {Row(files, "full.mp3"), TLeftOut::NoRoom},
        {Row(files, "huge.mp3"), TLeftOut::TooLarge},
        {Row(files, "noise.mp3"), TLeftOut::NotAudio},
        {again, TLeftOut::Duplicate},
        {Row(files, "gone.mp3"), TLeftOut::NotFound},
        {Row(files, "pipe.mp3"), TLeftOut::NotAFile},
        {Row(files, "folder.mp3"), TLeftOut::NotAFile},
    };
    for (const auto& c : cases) EXPECT_EQ(leftOut.Of(files.At(c.row)), c.reason) << files.At(c.row).FilePath;

    const std::size_t before = log.GetLines().size();
    EXPECT_EQ(leftOut.Report(files, log),
              "Left out: 1 did not fit, 1 cannot be read as audio, 1 too large for the file system, 1 the same file "
              "as one taken.");
    std::vector<std::string> said = MessageTexts(log);
    said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "File " + (work / "huge.mp3") + " left out: it is too large for the target's file system.",
                        "File " + (work / "taken.mp3") + " left out: it is the same file as " + (work / "taken.mp3") +
                            ", already taken.",
                        "File " + (work / "full.mp3") + " left out: it did not fit on the target.",
                        "Left out: 1 did not fit, 1 cannot be read as audio, 1 too large for the file system, 1 the "
                        "same file as one taken.",
                    }));

    // A later fill takes it: no reason stands. Only the rows it decided change.
    files.SetChecked(Row(files, "full.mp3"), true);
    std::vector<char> decided(static_cast<std::size_t>(files.Count()));
    decided[static_cast<std::size_t>(Row(files, "full.mp3"))] = 1;
    leftOut.Decide(files, decided, {}, {});
    EXPECT_EQ(leftOut.Of(files.At(Row(files, "full.mp3"))), TLeftOut::None);
    EXPECT_EQ(leftOut.Of(files.At(Row(files, "huge.mp3"))), TLeftOut::TooLarge);
}

// Past the bound of one reason, one line counts them; nothing left out says nothing.
TEST_F(LeftOutTest, ManyOfOneReasonAreOneCountLine) {
    TLog log;
    TSettings settings(data / "Trackferry.ini", false);
    TAudioFiles files(TReport(log, true), settings);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) files.AddFile(Song(name));
    TLeftOutList leftOut;
    leftOut.Decide(files, {}, {}, {});
    const std::size_t before = log.GetLines().size();
    EXPECT_EQ(leftOut.Report(files, log), "");
    EXPECT_EQ(log.GetLines().size(), before);

    files.CheckAll(false);
    leftOut.Decide(files, {}, {}, {});
    EXPECT_EQ(leftOut.Report(files, log, {}, 2), "Left out: 3 did not fit.");
    const std::vector<std::string> said = MessageTexts(log);
    EXPECT_EQ(
        std::vector<std::string>(said.end() - 2, said.end()),
        (std::vector<std::string>{"3 file(s) left out: they did not fit on the target.", "Left out: 3 did not fit."}));
}

// The run from the command line onto a stick that holds half of the songs
// names every song it left out, after the copy's summary; one that holds
// them all but meets a song twice names the second row only.
TEST_F(LeftOutTest, AFillNamesEverySongItLeftOut) {
    constexpr std::size_t kSize = 100000;  // 25 pages
    testsupport::SmallStick stick(1048576 + (3 * 25 + 12) * 4096);
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    std::vector<std::string> library;
    for (int i = 1; i <= 6; ++i) library.push_back("0" + std::to_string(i) + ".mp3");
    for (const auto& name : library) Song("music/" + name, kSize);
    struct Quiet : IFillObserver {
    } quiet;
    const auto run = [&](const std::string& source, const std::string& target) {
        TCoreObjects core(true);
        TFillRun fill(core, quiet);
        fill.Run(source, target);
        return MessageTexts(core.Log);
    };

    const std::vector<std::string> said = run(work / "music", stick.Mount());
    std::size_t leftOut = 0;
    for (const auto& name : library) {
        if (fs::exists(stick / name)) continue;
        ++leftOut;
        EXPECT_NE(std::find(said.begin(), said.end(),
                            "File " + (work / ("music/" + name)) + " left out: it did not fit on the target."),
                  said.end())
            << name << testing::PrintToString(said);
    }
    ASSERT_EQ(leftOut, 3u) << testing::PrintToString(said);
    EXPECT_EQ(said.back(), "Left out: 3 did not fit.");
    EXPECT_EQ(said[said.size() - 5].rfind("Finished copying 3 file(s).", 0), 0u) << testing::PrintToString(said);

    WriteFile(work / "music/twice.m3u", "01.mp3\n02.mp3\n01.mp3\n");
    fs::create_directories(work / "roomy");
    const std::vector<std::string> twice = run(work / "music/twice.m3u", work / "roomy");
    EXPECT_EQ(std::vector<std::string>(twice.end() - 2, twice.end()),
              (std::vector<std::string>{"File " + (work / "music/01.mp3") + " left out: it is the same file as " +
                                            (work / "music/01.mp3") + ", already taken.",
                                        "Left out: 1 the same file as one taken."}))
        << testing::PrintToString(twice);
}

}  // namespace
