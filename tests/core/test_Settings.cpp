#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/log/Errors.h"
#include "core/log/uLog.h"
#include "TestSupport.h"
#include "core/settings/uMisc.h"
#include "core/settings/uSettings.h"

using Items = std::vector<std::string>;

TEST(Split, Table) {
    // Blanks end an item as the delimiter does, and blanks next to a delimiter merge with it: .Wma
    // ;;.wav gives .Wma, one empty item and .wav. Three delimiters alone give four empty items,
    // while blank text gives none. A quote at the start of an item protects blanks and delimiters
    // up to the closing quote or the end of the text; a doubled quote inside stands for one.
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
    for (const auto& [text, expected] : cases) EXPECT_EQ(Split(';', text), expected) << '[' << text << ']';
}

// Gives each test a temporary folder of its own. The ini does not exist at first, so a test either
// writes it or lets the TSettings constructor create it.
class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Built from dir, which must stay declared above it, as members are initialised in that order.
    std::string ini = dir / "Trackferry.ini";
};

TEST_F(SettingsTest, FilterParsingTable) {
    struct Case {
        const char* filter;
        Items entries;
        const char* list;
    };
    // Sorting ignores case: .wav comes before .Wma, where byte order would put the capital first.
    // Entries that differ only in case count as one and the first spelling stays. Empty items are
    // dropped. GetExtensionList puts a blank before each entry, so an empty filter gives an empty
    // string. A missing dot or a * is accepted here; SetUserFilterText is the stricter way in.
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
    // The ;; in the filter leaves no empty entry that a file without extension could match.
    EXPECT_FALSE(settings.IsAccepted(""));
    EXPECT_FALSE(settings.IsAccepted("mp3"));
    // The * is no wildcard, and an entry without its dot does not equal an extension that has one.
    settings.SetFilterText("*.mp3;mp3");
    EXPECT_FALSE(settings.IsAccepted(".mp3"));
}

TEST_F(SettingsTest, MissingIniIsCreatedWithTheDefault) {
    TSettings settings(ini);
    EXPECT_EQ(settings.GetFilterText(), ".mp3;.wma;.wav;.ogg");
    // The new file holds the filter alone, without Write_Playlist or Profile.
    EXPECT_EQ(testsupport::ReadFile(ini), "[Trackferry]\nFilter_Files=.mp3;.wma;.wav;.ogg\n");
}

TEST_F(SettingsTest, IniWithoutKeyGivesDefaultAndStaysUnchanged) {
    const std::string original = "[Other]\nkey=value\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    // The default stays in memory here: the constructor writes a missing file, but not a missing
    // key.
    EXPECT_EQ(settings.GetFilterText(), ".mp3;.wma;.wav;.ogg");
    EXPECT_EQ(testsupport::ReadFile(ini), original);
}

TEST_F(SettingsTest, StoredValueIsReadAsTypedAndCutAt2047) {
    testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.flac; .MP3\n");
    EXPECT_EQ(TSettings(ini).GetFilterText(), ".flac; .MP3");
    const std::string longValue = ".a;" + std::string(3000, 'b');
    testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=" + longValue + "\n");
    // Of the 3003 characters the first 2047 are kept: the three of .a; and 2044 of the b.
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
    EXPECT_EQ(testsupport::ReadFile(ini), "[Other]\nkey=value\n[Trackferry]\nFilter_Files=.ogg;.flac\nExtra=1\n");
    EXPECT_EQ(TSettings(ini).GetFilterText(), ".ogg;.flac");
}

// Saving rewrites our key's line alone: the user's other lines, their
// spacing, comments, blank lines and the file's line ends stay as they were.
TEST_F(SettingsTest, SaveChangesOnlyItsOwnLine) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // A rewritten line loses the blanks around = and gets the key's own spelling, but keeps its
    // indent. An added line follows the section's last key, before the blank line, and takes the
    // file's line end, or LF in a file that has none. An unfinished last line is ended first when
    // something is added after it, but not when it is the key itself. Every copy of a repeated key
    // is changed, so it does not matter which one is read. A byte order mark stays in front and
    // does not hide the header.
    const Case cases[] = {
        {"CR LF file", "[Other]\r\nFoo=bar\r\n[Trackferry]\r\nFilter_Files = .mp3\r\nExtra=1\r\n",
         "[Other]\r\nFoo=bar\r\n[Trackferry]\r\nFilter_Files=.ogg\r\nExtra=1\r\n"},
        {"LF file with comments and blank lines",
         "; mine\n\n[Other]\n  Foo = bar  \n\n[Trackferry]\n# old: .wav\nFilter_Files=.mp3\n",
         "; mine\n\n[Other]\n  Foo = bar  \n\n[Trackferry]\n# old: .wav\nFilter_Files=.ogg\n"},
        {"key missing: added after the section's last key", "[Trackferry]\r\nExtra = 1\r\n\r\n[Other]\r\nFoo=bar\r\n",
         "[Trackferry]\r\nExtra = 1\r\nFilter_Files=.ogg\r\n\r\n[Other]\r\nFoo=bar\r\n"},
        {"empty section", "[Trackferry]\r\n[Other]\r\n", "[Trackferry]\r\nFilter_Files=.ogg\r\n[Other]\r\n"},
        {"section missing: added at the end", "[Other]\r\nFoo=bar\r\n",
         "[Other]\r\nFoo=bar\r\n[Trackferry]\r\nFilter_Files=.ogg\r\n"},
        {"no line end after the last line", "[Other]\nFoo=bar", "[Other]\nFoo=bar\n[Trackferry]\nFilter_Files=.ogg\n"},
        {"last line is the key", "[Trackferry]\r\nFilter_Files=.mp3", "[Trackferry]\r\nFilter_Files=.ogg"},
        {"empty file", "", "[Trackferry]\nFilter_Files=.ogg\n"},
        {"names in any case, indented key", "[ trackferry ]\n  FILTER_FILES=.mp3\n",
         "[ trackferry ]\n  Filter_Files=.ogg\n"},
        {"same key in another section, and commented out",
         "[Other]\nFilter_Files=x\n[Trackferry]\n;Filter_Files=.wav\nFilter_Files=.mp3\n",
         "[Other]\nFilter_Files=x\n[Trackferry]\n;Filter_Files=.wav\nFilter_Files=.ogg\n"},
        {"repeated key and section: every copy", "[Trackferry]\nFilter_Files=.a\n[Trackferry]\nFilter_Files=.b\n",
         "[Trackferry]\nFilter_Files=.ogg\n[Trackferry]\nFilter_Files=.ogg\n"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Trackferry]\r\nFilter_Files=.mp3\r\n",
         "\xEF\xBB\xBF[Trackferry]\r\nFilter_Files=.ogg\r\n"},
        {"byte order mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Trackferry]\nFilter_Files=.ogg\n"},
        {"a '[' left open at the end would swallow a header after it", "[Other]\r\nFoo=bar\r\n[\r\n",
         "[Other]\r\nFoo=bar\r\n[Trackferry]\r\nFilter_Files=.ogg\r\n[\r\n"},
        {"a header without ']' ends the section", "[Trackferry]\nExtra=1\n[Other\nFoo=bar\n",
         "[Trackferry]\nExtra=1\nFilter_Files=.ogg\n[Other\nFoo=bar\n"},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(ini, c.before);
        TSettings settings(ini);
        settings.SetFilterText(".ogg");
        settings.Save();
        // The exact comparison also shows that Save adds no Write_Playlist or Profile key while
        // these are unset.
        EXPECT_EQ(testsupport::ReadFile(ini), c.after) << c.what;
        // Reading back proves that the line landed where the parser looks for it, which a stray [
        // could prevent.
        EXPECT_EQ(TSettings(ini).GetFilterText(), ".ogg") << c.what;
    }
}

// The file is replaced whole or not at all, and keeps its permissions.
TEST_F(SettingsTest, SaveReplacesTheFileAtomically) {
    testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\n");
    ::chmod(ini.c_str(), 0640);
    TSettings settings(ini);
    settings.SetFilterText(".ogg");
    settings.Save();
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // A new file put in the old one's place would commonly get mode 0644, so 0640 shows that the
    // mode was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "a temporary file was left";
}

TEST_F(SettingsTest, UnwritableIniRaisesUnableToWrite) {
    const std::string path = dir / "no-such-folder/Trackferry.ini";
    try {
        // The constructor throws because the ini is missing and cannot be created in a folder that
        // does not exist.
        TSettings settings(path);
        FAIL() << "no error";
    } catch (const TError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // With false the constructor accepts the same path without writing; the error waits for Save,
    // and the value set in memory survives it.
    TSettings inMemory(path, false);
    inMemory.SetFilterText(".x");
    EXPECT_THROW(inMemory.Save(), TError);
    EXPECT_EQ(inMemory.GetFilterText(), ".x");
}

TEST_F(SettingsTest, WritePlaylistIsOffUnlessTheIniSaysOn) {
    // The key counts only in the [Trackferry] section, and blanks around its name and value are
    // ignored. A missing, empty or unknown value such as maybe means off, with no error.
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
    EXPECT_NE(content.find("Write_Playlist=1"), std::string::npos) << content;
    EXPECT_NE(content.find("Filter_Files=.mp3"), std::string::npos) << content;
    EXPECT_NE(content.find("key=value"), std::string::npos) << content;
    EXPECT_TRUE(TSettings(ini).GetWritePlaylist());

    // Once the key is in the file, switching off writes 0 rather than removing the line.
    settings.SetWritePlaylist(false);
    settings.Save();
    content = testsupport::ReadFile(ini);
    EXPECT_NE(content.find("Write_Playlist=0"), std::string::npos) << content;
    EXPECT_FALSE(TSettings(ini).GetWritePlaylist());

    // A new ini file starts with it off, and without the key.
    const std::string fresh = dir / "fresh.ini";
    EXPECT_FALSE(TSettings(fresh).GetWritePlaylist());
    EXPECT_EQ(testsupport::ReadFile(fresh).find("Write_Playlist"), std::string::npos);
}

TEST_F(SettingsTest, ProfileIsCopyUntilChangedAndWrittenOnlyOnceChanged) {
    // Blanks around the value are cut but the one inside the path stays. An empty value counts as
    // no value and gives copy.
    const std::pair<const char*, const char*> cases[] = {
        {"[Trackferry]\nFilter_Files=.mp3\n", "copy"},
        {"[Other]\nProfile=car\n", "copy"},
        {"[Trackferry]\nProfile=car\n", "car"},
        {"[Trackferry]\nProfile = /home/u/old car.ini \n", "/home/u/old car.ini"},
        {"[Trackferry]\nProfile=\n", "copy"},
    };
    for (const auto& [text, profile] : cases) {
        testsupport::WriteFile(ini, text);
        EXPECT_EQ(TSettings(ini).GetProfile(), profile) << text;
        EXPECT_EQ(testsupport::ReadFile(ini), text);  // reading never adds the key
    }

    // Saving with the default leaves the key out; once changed it stays.
    const std::string original = "[Trackferry]\nFilter_Files=.mp3\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original);
    settings.SetProfile("phone");
    EXPECT_EQ(testsupport::ReadFile(ini), original);  // the setter does not write
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original + "Profile=phone\n");
    // Equal to the default again, but it must be written: leaving the line alone would bring phone
    // back on the next load.
    settings.SetProfile("copy");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original + "Profile=copy\n");
    EXPECT_EQ(TSettings(ini).GetProfile(), "copy");

    // Default (the filter's reset) leaves the profile alone.
    settings.SetProfile("car");
    settings.SetDefault();
    EXPECT_EQ(settings.GetProfile(), "car");
}

// The play order is the profile's (empty) until one is chosen, and the key
// is written only once it has been.
TEST_F(SettingsTest, PlayOrderIsTheProfilesUntilChosen) {
    const std::string original = "[Trackferry]\nFilter_Files=.mp3\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    EXPECT_EQ(settings.GetPlayOrder(), "");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original);
    settings.SetPlayOrder("shuffled");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original + "Play_Order=shuffled\n");
    EXPECT_EQ(TSettings(ini).GetPlayOrder(), "shuffled");
    settings.SetPlayOrder("");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original + "Play_Order=\n");
    EXPECT_EQ(TSettings(ini).GetPlayOrder(), "");
}

TEST_F(SettingsTest, LevelIsTheProfilesUntilChosen) {
    const std::string original = "[Trackferry]\nFilter_Files=.mp3\n";
    testsupport::WriteFile(ini, original);
    TSettings settings(ini);
    EXPECT_EQ(settings.GetLevel(), "");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original);
    settings.SetLevel("off");
    settings.Save();
    EXPECT_EQ(testsupport::ReadFile(ini), original + "Level=off\n");
    EXPECT_EQ(TSettings(ini).GetLevel(), "off");
}

// A value typed by hand that its key does not take is one line naming the
// file, the key and the value, and the run goes on as if it were missing;
// every value the key takes, and an empty one, says nothing.
TEST_F(SettingsTest, ValuesTheKeysDoNotTakeAreSaid) {
    struct Case {
        const char* line;
        const char* said;  // empty: nothing said
        int cacheGiB;
    };
    const std::string at = "Settings " + ini + ": ";
    const Case cases[] = {
        {"Play_Order=album", "Play_Order=album is not one of source, list, shuffled or album-track", 10},
        {"Play_Order=Source", "Play_Order=Source is not one of source, list, shuffled or album-track", 10},
        {"Level=loud", "Level=loud is not one of off, track, album or auto", 10},
        {"Fill_Choice=best", "Fill_Choice=best is not one of random, favourites or albums", 10},
        {"Conversion_Cache_GiB=abc", "Conversion_Cache_GiB=abc is not a whole number of GiB; 10 is used.", 10},
        {"Conversion_Cache_GiB=20GB", "Conversion_Cache_GiB=20GB is not a whole number of GiB; 10 is used.", 10},
        {"Conversion_Cache_GiB=-1", "Conversion_Cache_GiB=-1 is not a whole number of GiB; 10 is used.", 10},
        {"Conversion_Cache_GiB=", "Conversion_Cache_GiB= is not a whole number of GiB; 10 is used.", 10},
        {"Conversion_Cache_GiB=0", "", 0},
        {"Conversion_Cache_GiB= 25 ", "", 25},
        {"Conversion_Cache_GiB=99999999999", "", 1 << 20},
        {"Play_Order=", "", 10},
        {"Play_Order=album-track", "", 10},
        {"Level=auto", "", 10},
        {"Fill_Choice=favourites", "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::WriteFile(ini, std::string("[Trackferry]\nFilter_Files=.mp3\n") + c.line + "\n");
        TLog log;
        const TSettings settings(ini, true, &log);
        EXPECT_EQ(settings.GetCacheCapGiB(), c.cacheGiB);
        if (*c.said == '\0') {
            EXPECT_TRUE(log.GetLines().empty()) << log.GetLines().front();
            continue;
        }
        ASSERT_EQ(log.GetLines().size(), 1u);
        const std::string& line = log.GetLines().front();
        EXPECT_NE(line.find(at + c.said), std::string::npos) << line;
        EXPECT_EQ(log.ErrorCount(), 0) << "the run goes on: not an error";
    }
}

// What a user types: commas separate as semicolons do, blanks around an
// extension (quoted ones too) are no part of it, and a filter that would
// take no file at all is refused, the settings left as they were.
TEST_F(SettingsTest, UserFilterIsTrimmedAndOneThatTakesNothingIsRefused) {
    TSettings settings(ini);
    struct Case {
        const char* typed;
        Items entries;  // empty: refused
    };
    // An entry is of use only if it is a dot followed by text without a further dot, since a
    // file's extension starts at its last dot: a file ending in .tar.gz has .gz. One such entry is
    // enough, and the useless mp3 beside .flac is kept.
    const Case cases[] = {
        {".mp3, .flac", {".flac", ".mp3"}},
        {" .mp3 ,.flac ; .ogg,", {".flac", ".mp3", ".ogg"}},
        {"\" .wav \"", {".wav"}},
        {".MP3", {".MP3"}},
        {"mp3, .flac", {".flac", "mp3"}},  // one is enough
        {"mp3, flac", {}},
        {"*.mp3", {}},
        {".", {}},
        {".tar.gz", {}},
        {"", {}},
        {" ; ,", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts a known filter in place, so a refusal can be seen to change nothing and an accepted
        // text to replace it.
        settings.SetFilterText(".ogg");
        if (c.entries.empty()) {
            try {
                settings.SetUserFilterText(c.typed);
                ADD_FAILURE() << "taken";
            } catch (const TError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "This filter accepts no file. Write each extension with its dot, separated by semicolons: "
                          ".mp3;.flac");
            }
            EXPECT_EQ(settings.GetFilterText(), ".ogg");
            EXPECT_EQ(settings.GetExtensions(), Items{".ogg"});
        } else {
            settings.SetUserFilterText(c.typed);
            EXPECT_EQ(settings.GetFilterText(), c.typed);  // kept as typed
            EXPECT_EQ(settings.GetExtensions(), c.entries);
        }
    }
    settings.SetFilterText(".mp3, .flac");
    EXPECT_TRUE(settings.IsAccepted(".flac"));
}
