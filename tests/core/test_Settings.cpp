#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Errors.h"
#include "TestSupport.h"
#include "uMisc.h"
#include "uSettings.h"

using Items = std::vector<std::string>;

TEST(Split, Table) {
    const std::pair<const char*, Items> cases[] = {
        {".mp3;.wma;.wav;.ogg", {".mp3", ".wma", ".wav", ".ogg"}},
        {".MP3; .Wma ;;.wav", {".MP3", ".Wma", "", ".wav"}},
        {".mp3 .wma", {".mp3", ".wma"}},
        {";a", {"", "a"}},
        {"a;", {"a", ""}},
        {"a; ", {"a"}},  // the delimiter is not the last character here: no empty item
        {";;;", {"", "", "", ""}},
        {"", {}},
        {"   \t\r\n", {}},
        {"\"a b;c\";d", {"a b;c", "d"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open to end", {"open to end"}},
        {"x\"y", {"x\"y"}},  // a quote inside an item is ordinary
        {"a\tb\nc", {"a", "b", "c"}},
    };
    for (const auto& [text, expected] : cases) {
        Items list{"stale"};
        Split(';', text, &list);
        EXPECT_EQ(list, expected) << '[' << text << ']';
    }
    EXPECT_THROW(Split(';', "a", nullptr), std::logic_error);
}

class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string ini = dir / "Trackferry.ini";
};

TEST_F(SettingsTest, FilterParsingTable) {
    struct Case {
        const char* filter;
        Items entries;
        const char* list;
    };
    const Case cases[] = {
        {".mp3;.wma;.wav;.ogg", {".mp3", ".ogg", ".wav", ".wma"}, " .mp3 .ogg .wav .wma"},
        {".MP3; .Wma ;;.wav", {".MP3", ".wav", ".Wma"}, " .MP3 .wav .Wma"},
        {".mp3 .wma", {".mp3", ".wma"}, " .mp3 .wma"},
        {".mp3;.MP3", {".mp3"}, " .mp3"},
        {"", {}, ""},
        {";;;", {}, ""},
        {"   ", {}, ""},
        {"mp3", {"mp3"}, " mp3"},
        {"*.mp3", {"*.mp3"}, " *.mp3"},
        {"\".a b;c\"", {".a b;c"}, " .a b;c"},
    };
    TSettings settings(ini);
    for (const auto& c : cases) {
        settings.SetFilterText(c.filter);
        EXPECT_EQ(settings.GetExtensions(), c.entries) << c.filter;
        EXPECT_EQ(settings.GetExtensionList(), c.list) << c.filter;
        EXPECT_EQ(settings.GetFilterText(), c.filter);
    }
}

TEST_F(SettingsTest, IsAcceptedComparesWholeEntriesIgnoringCase) {
    TSettings settings(ini);
    settings.SetFilterText(".MP3; .Wma ;;.wav");
    EXPECT_TRUE(settings.IsAccepted(".mp3"));
    EXPECT_TRUE(settings.IsAccepted(".wma"));
    EXPECT_TRUE(settings.IsAccepted(".wav"));
    EXPECT_FALSE(settings.IsAccepted(".ogg"));
    EXPECT_FALSE(settings.IsAccepted(""));
    EXPECT_FALSE(settings.IsAccepted("mp3"));
    settings.SetFilterText("*.mp3;mp3");
    EXPECT_FALSE(settings.IsAccepted(".mp3"));
}

TEST_F(SettingsTest, MissingIniIsCreatedWithTheDefault) {
    TSettings settings(ini);
    EXPECT_EQ(settings.GetFilterText(), ".mp3;.wma;.wav;.ogg");
    const std::string content = testsupport::ReadFile(ini);
    EXPECT_NE(content.find("[Trackferry]"), std::string::npos) << content;
    EXPECT_NE(content.find("Filter_Files = .mp3;.wma;.wav;.ogg"), std::string::npos) << content;
}

TEST_F(SettingsTest, IniWithoutKeyGivesDefaultAndStaysUnchanged) {
    const std::string original = "[Other]\nkey=value\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    EXPECT_EQ(settings.GetFilterText(), ".mp3;.wma;.wav;.ogg");
    EXPECT_EQ(testsupport::ReadFile(ini), original);
}

TEST_F(SettingsTest, StoredValueIsReadAsTypedAndCutAt2047) {
    testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.flac; .MP3\n");
    EXPECT_EQ(TSettings(ini).GetFilterText(), ".flac; .MP3");
    const std::string longValue = ".a;" + std::string(3000, 'b');
    testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=" + longValue + "\n");
    EXPECT_EQ(TSettings(ini).GetFilterText(), longValue.substr(0, 2047));
}

TEST_F(SettingsTest, SaveKeepsOtherSectionsAndSettersDoNotWrite) {
    testsupport::WriteFile(ini, "[Other]\nkey=value\n[Trackferry]\nFilter_Files=.mp3\nExtra=1\n");
    TSettings settings(ini);
    settings.SetFilterText(".ogg");
    settings.SetDefault();
    EXPECT_NE(testsupport::ReadFile(ini).find("Filter_Files=.mp3"), std::string::npos);
    settings.SetFilterText(".ogg;.flac");
    settings.Save();
    const std::string content = testsupport::ReadFile(ini);
    EXPECT_NE(content.find("Filter_Files = .ogg;.flac"), std::string::npos) << content;
    EXPECT_NE(content.find("key = value"), std::string::npos) << content;
    EXPECT_NE(content.find("Extra = 1"), std::string::npos) << content;
    EXPECT_EQ(TSettings(ini).GetFilterText(), ".ogg;.flac");
}

TEST_F(SettingsTest, UnwritableIniRaisesUnableToWrite) {
    const std::string path = dir / "no-such-folder/Trackferry.ini";
    try {
        TSettings settings(path);
        FAIL() << "no error";
    } catch (const TError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    TSettings inMemory(path, false);
    inMemory.SetFilterText(".x");
    EXPECT_THROW(inMemory.Save(), TError);
    EXPECT_EQ(inMemory.GetFilterText(), ".x");
}

TEST_F(SettingsTest, WritePlaylistIsOffUnlessTheIniSaysOn) {
    const std::pair<const char*, bool> cases[] = {
        {"[Trackferry]\nFilter_Files=.mp3\n", false},
        {"[Other]\nWrite_Playlist=1\n", false},
        {"[Trackferry]\nWrite_Playlist=1\n", true},
        {"[Trackferry]\nWrite_Playlist = 1 \n", true},
        {"[Trackferry]\nWrite_Playlist=0\n", false},
        {"[Trackferry]\nWrite_Playlist=\n", false},
        {"[Trackferry]\nWrite_Playlist=maybe\n", false},
    };
    for (const auto& [text, on] : cases) {
        testsupport::WriteFile(ini, text);
        TSettings settings(ini);
        EXPECT_EQ(settings.GetWritePlaylist(), on) << text;
        EXPECT_EQ(testsupport::ReadFile(ini), text);  // reading never adds the key
    }
}

TEST_F(SettingsTest, WritePlaylistIsWrittenOnlyBySave) {
    const std::string original = "[Other]\nkey=value\n[Trackferry]\nFilter_Files=.mp3\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    settings.SetWritePlaylist(true);
    EXPECT_TRUE(settings.GetWritePlaylist());
    EXPECT_EQ(testsupport::ReadFile(ini), original);
    settings.Save();
    std::string content = testsupport::ReadFile(ini);
    EXPECT_NE(content.find("Write_Playlist = 1"), std::string::npos) << content;
    EXPECT_NE(content.find("Filter_Files = .mp3"), std::string::npos) << content;
    EXPECT_NE(content.find("key = value"), std::string::npos) << content;
    EXPECT_TRUE(TSettings(ini).GetWritePlaylist());

    settings.SetWritePlaylist(false);
    settings.Save();
    content = testsupport::ReadFile(ini);
    EXPECT_NE(content.find("Write_Playlist = 0"), std::string::npos) << content;
    EXPECT_FALSE(TSettings(ini).GetWritePlaylist());

    // A new ini file starts with it off.
    const std::string fresh = dir / "fresh.ini";
    EXPECT_FALSE(TSettings(fresh).GetWritePlaylist());
    EXPECT_NE(testsupport::ReadFile(fresh).find("Write_Playlist = 0"), std::string::npos);
}
