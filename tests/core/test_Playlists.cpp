#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/log/Errors.h"
#include "ListFixture.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/run/uSource.h"
#include "core/settings/uSettings.h"

namespace {
class PlaylistTest : public testsupport::ListTest {
protected:
    std::string Playlist(const std::string& name, const std::string& text) {
        testsupport::WriteFile(dir / name, text);
        return dir / name;
    }
};
}  // namespace

TEST_F(PlaylistTest, LoadsEntriesRecordsLocationAndLogs) {
    const std::string a = Make("a.mp3", 10);
    const std::string m3u = Playlist("list.m3u", "#EXTM3U\r\n" + a + "\r\nmissing.mp3\r\n");
    list.LoadPlaylist(m3u);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).FilePath, a);
    EXPECT_TRUE(list.At(0).Found);
    EXPECT_FALSE(list.At(1).Found);
    EXPECT_EQ(list.GetLocations(), std::vector<std::string>{m3u});
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Looking for .mp3 .ogg .wav .wma files.",
                                                    "Error: File does not exists " + (dir / "missing.mp3") + ".",
                                                    "Playlist " + m3u + " loaded."}));
}

TEST_F(PlaylistTest, ExistenceIsCheckedBeforeFormat) {
    Make("list.txt");
    std::filesystem::create_directory(dir / "folder.m3u");
    ASSERT_EQ(::mkfifo((dir / "pipe.m3u").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.m3u8").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.pls");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing.txt", "Playlist does not exists."},
        {dir / "missing.m3u", "Playlist does not exists."},
        {dir / "folder.m3u", "Playlist does not exists."},
        // Never opened, so it cannot block; a device is never read.
        {dir / "pipe.m3u", "File " + (dir / "pipe.m3u") + " cannot be read: it is not a regular file."},
        {dir / "pipe.m3u8", "File " + (dir / "pipe.m3u8") + " cannot be read: it is not a regular file."},
        {dir / "zero.pls", "File " + (dir / "zero.pls") + " cannot be read: it is not a regular file."},
        {dir / "list.txt", "Playlist format not supported."},
        {"", "Playlist does not exists."},
    };
    for (const bool unattended : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            log = TLog();
            TAudioFiles& files = unattended ? quiet : list;
            if (unattended)
                EXPECT_NO_THROW(files.LoadPlaylist(c.path));
            else
                EXPECT_THROW(
                    {
                        try {
                            files.LoadPlaylist(c.path);
                        } catch (const TError& e) {
                            EXPECT_EQ(std::string(e.what()), c.message);
                            throw;
                        }
                    },
                    TError);
            EXPECT_EQ(Messages(), std::vector<std::string>{"Error: " + c.message});  // no "Looking for" line
        }
    }
    EXPECT_EQ(list.Count() + quiet.Count(), 0);
    EXPECT_FALSE(list.IsLoaded() || quiet.IsLoaded());
}

TEST_F(PlaylistTest, ExtensionPicksTheReaderInAnyLetterCase) {
    const std::string a = Make("a.mp3");
    Playlist("x.M3U", a + "\n");
    Playlist("x.Pls", "File1=" + a + "\n");
    Playlist("x.wPL", " <media src=\"" + a + "\"/>\n");
    for (const char* name : {"x.M3U", "x.Pls", "x.wPL"}) {
        list.Clear();
        list.LoadPlaylist(dir / name);
        ASSERT_EQ(list.Count(), 1) << name;
        EXPECT_EQ(list.At(0).FilePath, a);
    }
}

TEST_F(PlaylistTest, LinesBreakAtCrLfLfAndCrAndEndAtNul) {
    Make("a.mp3");
    Make("b.mp3");
    Make("c.mp3");
    Make("d.mp3");
    Make("e.mp3");
    Playlist("mixed.m3u", "a.mp3\r\nb.mp3\nc.mp3\rd.mp3\n\r\n\re.mp3");  // no break at the end
    list.LoadPlaylist(dir / "mixed.m3u");
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{dir / "a.mp3", dir / "b.mp3", dir / "c.mp3",
                                                            dir / "d.mp3", dir / "e.mp3"}));

    list.Clear();
    Playlist("nul.m3u", std::string("a.mp3\nb.mp3\0\nc.mp3\n", 19));
    list.LoadPlaylist(dir / "nul.m3u");
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{dir / "a.mp3", dir / "b.mp3"}));

    // No trimming: a blank after the extension fails the filter, one before
    // it stays part of the name.
    list.Clear();
    Playlist("blanks.m3u", "a.mp3 \n b.mp3\n");
    list.LoadPlaylist(dir / "blanks.m3u");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.At(0).FilePath, dir / " b.mp3");
    EXPECT_FALSE(list.At(0).Found);
}

TEST_F(PlaylistTest, LinesLongerThanAReadBlockComeOutWhole) {
    // Lines and CR LF pairs that straddle the reader's block boundaries.
    const std::string a = Make("a.mp3");
    std::string text;
    for (const size_t pad : {262140u, 262141u, 262142u, 262143u, 262144u, 700000u}) {
        text += "#EXT" + std::string(pad, 'x') + "\r\n";
        text += a + "\r\n";
    }
    list.LoadPlaylist(Playlist("long.m3u", text));
    EXPECT_EQ(list.GetFilePaths(), std::vector<std::string>(6, a));
}

TEST_F(PlaylistTest, M3uSkipsEveryLineHoldingExt) {
    const std::string a = Make("a.mp3");
    Make("#EXTRA/b.mp3");
    Make("#ext/c.mp3");
    const std::string text = "#EXTM3U\n#EXTINF:12,Title\n" + a + "\n#EXTRA/b.mp3\n#ext/c.mp3\n\n# comment\n";
    list.LoadPlaylist(Playlist("list.m3u", text));
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{a, dir / "#ext/c.mp3"}));  // "#EXT" matches case
}

TEST_F(PlaylistTest, PlsTakesFileKeysAfterTheFirstEquals) {
    Make("a.mp3");
    Make("b.mp3");
    Make("x=y.mp3");
    const std::string text =
        "[playlist]\n"
        "File2=b.mp3\n"
        "Title2=Song\n"
        "File1=a.mp3\n"
        "file3=a.mp3\n"    // lower-case key: taken
        " FILE4 = a.mp3\n"  // blanks before the key and around the "=": taken
        "File5=\n"         // nothing behind the "="
        "File6=x=y.mp3\n"  // only the first "=" splits
        "FileNoEquals.mp3\n"
        "NumberOfEntries=6\n";
    list.LoadPlaylist(Playlist("list.pls", text));
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{dir / "b.mp3", dir / "a.mp3", dir / "a.mp3", dir / "a.mp3",
                                                            dir / "x=y.mp3"}));
}

TEST_F(PlaylistTest, WplTakesEveryMediaMarkerWhereverItStands) {
    const std::string a = Make("a.mp3");
    Make("b&c.mp3");
    Make("q\".mp3");
    Make("caf\xC3\xA9.mp3");
    const std::string text =
        "<?wpl version=\"1.0\"?>\n"
        "<smil><body><seq>\n"
        "      <media src=\"a.mp3\"/>\n"                      // leading blanks: taken
        "<media src=\"a.mp3\"/>\n"                            // marker at the first character: taken
        " <media src='a.mp3'/>\n"                             // single quotes
        " <media tid=\"{1}\" src=\"a.mp3\"/>\n"               // another attribute first
        " <media src=\"a.mp3\n"                               // no closing quote
        " <media src=\"b&AMP;c.mp3\"/>\n"                     // entities in any case
        " <media src=\"q&amp;quot;.mp3\"/><media src=\"a.mp3\"/>\n"  // each marker counts
        " <media src=\"caf\xC3\xA9.mp3\"/>\n"                 // UTF-8
        " <media src=\"caf\xE9x.mp3\"/>\n"                    // malformed UTF-8: value dropped
        " <media src=\"&lt;x.mp3\"/>\n"
        "</seq></body></smil>\n";
    list.LoadPlaylist(Playlist("list.wpl", text));
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{a, a, dir / "b&c.mp3", dir / "q\".mp3", a,
                                                            dir / "caf\xC3\xA9.mp3", dir / "&lt;x.mp3"}));
    EXPECT_EQ(list.CheckedCount(), 6);
    // Only the missing &lt; file is logged; the malformed value says nothing.
    EXPECT_EQ(Messages().size(), 3u);
}

TEST_F(PlaylistTest, WplUtf8Validation) {
    struct Case {
        std::string value;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"plain.mp3", true},
        {"\xC3\xA9.mp3", true},
        {"\xE2\x82\xAC.mp3", true},          // three bytes
        {"\xF0\x9F\x8E\xB5.mp3", true},      // beyond 16 bits: kept as it is
        {"\xC3.mp3", false},                 // lead byte without its continuation
        {"\xE2\x82.mp3", false},             // continuation missing
        {"\x80.mp3", false},                 // stray continuation byte
        {"\xFF.mp3", false},
        {"\xC0\xAF.mp3", false},              // '/' in an overlong form
        {"\xE0\x80\xAF.mp3", false},          // the same in three bytes
        {"\xED\xA0\x80.mp3", false},          // a surrogate
        {"\xF4\x90\x80\x80.mp3", false},      // beyond U+10FFFF
    };
    std::string text;
    for (const auto& c : cases) text += " <media src=\"" + c.value + "\"/>\n";
    list.LoadPlaylist(Playlist("utf8.wpl", text));
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.kept) expected.push_back(dir / c.value);
    EXPECT_EQ(list.GetFilePaths(), expected);
}

TEST(DecodeXmlEntities, ThreeEntitiesInTheirOrder) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a&amp;b", "a&b"},
        {"a&AMP;b&Amp;c", "a&b&c"},
        {"&quot;x&QUOT;", "\"x\""},
        {"it&apos;s", "it's"},
        {"&amp;quot;", "\""},        // decoded twice: the ampersand comes before the quote
        {"&amp;apos;", "&apos;"},    // the apostrophe comes first, so this one stays
        {"&amp;amp;", "&amp;"},
        {"&lt;&gt;&#39;", "&lt;&gt;'"},           // numeric references are decoded
        {"&#97;&#x62;&#X63;&#xE9;&#8364;", "abc\xC3\xA9\xE2\x82\xAC"},
        {"&amp;#97;", "&#97;"},                    // decoded before the ampersand
        {"&#0; &#xD800; &#x110000; &#; &#x; &#12", "&#0; &#xD800; &#x110000; &#; &#x; &#12"},
        {"&amp", "&amp"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeXmlEntities(c.in), c.out) << c.in;
}

TEST_F(PlaylistTest, EmptyOrUtf16PlaylistStillCountsAsLoaded) {
    const std::string empty = Playlist("empty.m3u", "");
    // "a.mp3" in UTF-16 LE with a byte-order mark: the first NUL ends the text.
    const std::string utf16 = Playlist("wide.pls", std::string("\xFF\xFE" "F\0i\0l\0e\0" "1\0=\0a\0.\0m\0p\0" "3\0", 24));
    Make("a.mp3");
    list.LoadPlaylist(empty);
    list.LoadPlaylist(utf16);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetLocations(), (std::vector<std::string>{empty, utf16}));
    EXPECT_EQ(Messages().back(), "Playlist " + utf16 + " loaded.");
}

TEST_F(PlaylistTest, LoadingTwiceAddsTwice) {
    const std::string a = Make("a.mp3", 5);
    const std::string m3u = Playlist("list.m3u", a + "\n");
    list.LoadPlaylist(m3u);
    list.LoadPlaylist(m3u);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTotalSize(), 10);
    EXPECT_EQ(list.GetLocation(), "Multiple locations");
}

TEST_F(PlaylistTest, RelativeEntriesFollowTheCurrentDirectory) {
    Make("sub/a.mp3");
    const std::string m3u = Playlist("sub/list.m3u", "a.mp3\n");
    list.LoadPlaylist(m3u);  // the current directory is not the playlist's
    EXPECT_FALSE(list.At(0).Found);
    platform::SetCurrentDir(dir / "sub");
    list.LoadPlaylist(m3u);
    EXPECT_TRUE(list.At(1).Found);
    EXPECT_EQ(list.At(1).FilePath, dir / "sub/a.mp3");
}

// The base handed in is what relative paths join, whatever the current
// directory is; full paths stay as they are.
TEST_F(PlaylistTest, RelativePathsResolveAgainstTheBaseGiven) {
    const std::string a = Make("sub/a.mp3");
    const std::string m3u = Playlist("lists/list.m3u", "a.mp3\n" + a + "\n");
    const std::string pls = Playlist("lists/list.pls", "[playlist]\nFile1=a.mp3\n");
    const std::string wpl = Playlist("lists/list.wpl", "  <media src=\"a.mp3\"/>\n");
    platform::SetCurrentDir("/");
    for (const std::string& playlist : {m3u, pls, wpl}) list.LoadPlaylist(playlist, dir / "sub");
    list.LoadDirectory("sub", dir.path());
    list.AddFile("sub/a.mp3", dir.path());
    list.AddFile(a, dir / "elsewhere");
    ASSERT_EQ(list.Count(), 7);
    for (const TAudioFile& f : list.GetFiles()) {
        EXPECT_EQ(f.FilePath, a);
        EXPECT_TRUE(f.Found);
    }
    EXPECT_EQ(list.GetLocations().back(), "sub/");  // the folder as it was given
}

TEST_F(PlaylistTest, BadInputLoadsWhatItCan) {
    const std::string a = Make("a.mp3");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);

    // Binary noise with a playlist extension.
    std::mt19937 rng(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 255 + 1);  // no NUL, so all of it is read
    for (const char* name : {"noise.m3u", "noise.pls", "noise.wpl"}) EXPECT_NO_THROW(list.LoadPlaylist(Playlist(name, noise)));

    // A FIFO and a name longer than PATH_MAX listed as entries; a 50 MB
    // line. The two long ones are no paths: each is passed over with one
    // short line.
    list.Clear();
    log = TLog();
    const std::string tooLong = std::string(PATH_MAX + 10, 'n') + ".mp3";
    const std::string huge = std::string(50 * 1024 * 1024, 'h') + ".mp3";
    list.LoadPlaylist(Playlist("odd.m3u", "pipe.mp3\n" + tooLong + "\n" + huge + "\r\n" + a + "\n"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_FALSE(list.At(0).Found);
    EXPECT_TRUE(list.At(1).Found);
    EXPECT_TRUE(list.IsLoaded());
    const auto lines = Messages();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Error: Playlist line 2 is longer than any path (4.110 bytes) and was passed over.");
    EXPECT_EQ(lines[3], "Error: Playlist line 3 is longer than any path (52.428.804 bytes) and was passed over.");
}

TEST_F(PlaylistTest, FileSystemErrorsLeaveTheLoadWithoutALocation) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
    const std::string a = Make("a.mp3");
    const std::string locked = Make("locked.mp3");
    ::chmod(locked.c_str(), 0);
    const std::string m3u = Playlist("list.m3u", a + "\n" + locked + "\n" + a + "\n");
    // File-system errors leave whatever the flag says.
    try {
        quiet.LoadPlaylist(m3u);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1(), locked);
    }
    EXPECT_EQ(quiet.Count(), 1);  // what came before stays
    EXPECT_FALSE(quiet.IsLoaded());

    quiet.Clear();
    ::chmod(m3u.c_str(), 0);
    try {
        quiet.LoadPlaylist(m3u);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1(), m3u);
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    EXPECT_FALSE(quiet.IsLoaded());
    EXPECT_EQ(Messages().back(), "Looking for .mp3 .ogg .wav .wma files.");
}

// A line longer than any path is passed over with one short line, in its
// place among the entries' lines; a line the format ignores, or whose entry
// the filter drops, stays silent as before.
TEST_F(PlaylistTest, LinesLongerThanAnyPathArePassedOver) {
    const std::string a = Make("a.mp3");
    const std::string pathy(PATH_MAX, 'p');         // with an extension, longer than the longest path
    const std::string kept(PATH_MAX - 1 - 4, 'k');  // with ".mp3", as long as a path may be
    const std::string huge(300 * 1024, 'h');        // past what a line keeps
    std::string entities(1000, 'x');                // long as written, short once decoded
    for (int i = 0; i < 700; ++i) entities += "&amp;";
    const auto passed = [](int line, size_t bytes) {
        return "Error: Playlist line " + std::to_string(line) + " is longer than any path (" +
               platform::GroupThousands(static_cast<std::int64_t>(bytes)) + " bytes) and was passed over.";
    };
    const auto gone = [&](const std::string& name) { return "Error: File does not exists " + (dir / name) + "."; };
    // How each format writes an entry.
    const std::map<std::string, std::function<std::string(const std::string&)>> entry = {
        {"m3u", [](const std::string& p) { return p; }},
        {"pls", [](const std::string& p) { return "File9=" + p; }},
        {"wpl", [](const std::string& p) { return "  <media src=\"" + p + "\"/>"; }},
    };
    struct Case {
        const char* what;
        std::string format;
        std::string text;
        std::vector<std::string> lines;  // between "Looking for" and "loaded"
        int entries;                     // before a.mp3, which ends every playlist
    };
    const std::vector<Case> cases = {
        {"M3U path", "m3u", "gone.mp3\n" + pathy + ".mp3\n", {gone("gone.mp3"), passed(2, PATH_MAX + 4)}, 1},
        {"M3U longest path", "m3u", kept + ".mp3\n", {gone(kept + ".mp3")}, 1},
        {"M3U cut line", "m3u", huge + ".mp3\n", {passed(1, huge.size() + 4)}, 0},
        {"M3U not audio", "m3u", pathy + ".txt\n" + huge + ".txt\n", {}, 0},
        {"M3U long #EXT lines", "m3u", "#EXTINF:1," + huge + "\n" + huge + "#EXT.mp3\n", {}, 0},
        {"PLS", "pls", "File1=" + pathy + ".mp3\nFile2=" + huge + ".mp3\n",
         {passed(1, 6 + PATH_MAX + 4), passed(2, 6 + huge.size() + 4)}, 0},
        {"PLS key past what is kept", "pls", "File" + huge + "=x.mp3\n", {passed(1, 4 + huge.size() + 6)}, 0},
        {"WPL", "wpl", "  <media src=\"" + pathy + ".mp3\"/>\n", {passed(1, 14 + PATH_MAX + 7)}, 0},
        {"WPL counts the decoded path", "wpl", "  <media src=\"" + entities + ".mp3\"/>\n",
         {gone(std::string(1000, 'x') + std::string(700, '&') + ".mp3")}, 1},
        {"WPL entry, then a huge line", "wpl", "  <media src=\"a.mp3\" junk=\"" + huge + "\"/>\n", {}, 1},
        {"WPL marker past what is kept", "wpl", "  " + huge + "<media src=\"x.mp3\"/>\n",
         {passed(1, 2 + huge.size() + 20)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log = TLog();
        list.Clear();
        const std::string playlist = Playlist("list." + c.format, c.text + entry.at(c.format)(a) + "\n");
        list.LoadPlaylist(playlist);
        std::vector<std::string> expected{"Looking for .mp3 .ogg .wav .wma files."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("Playlist " + playlist + " loaded.");
        EXPECT_EQ(Messages(), expected);
        ASSERT_EQ(list.Count(), c.entries + 1);
        EXPECT_EQ(list.At(c.entries).FilePath, a);
    }
}

namespace {
// The process's peak or present resident memory, in kB, from /proc/self/status.
long StatusKb(const char* key) {
    const std::string status = testsupport::ReadFile("/proc/self/status");
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + std::string(key).size()));
}
long PeakKb() { return StatusKb("VmHWM:"); }
}  // namespace

// A playlist of one 50 MB line takes memory in proportion to a path, not
// to the line: the peak grows by a few blocks, not by the line many times.
TEST_F(PlaylistTest, OneHugeLineCostsLittleMemory) {
    // Written in blocks, so the test itself never holds the line.
    {
        std::ofstream out(dir / "huge.m3u", std::ios::binary);
        const std::string block(1 << 20, 'h');
        for (int i = 0; i < 50; ++i) out << block;
        out << ".mp3\r\n";
    }
    // Writing 5 resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakKb();
    if (before <= 0 || before > StatusKb("VmRSS:") + 1024) GTEST_SKIP() << "the peak cannot be reset here";
    list.LoadPlaylist(dir / "huge.m3u");
    const long growth = PeakKb() - before;
    std::printf("peak memory grew by %ld kB\n", growth);
    EXPECT_LT(growth, 16 * 1024);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Messages()[1], "Error: Playlist line 1 is longer than any path (52.428.804 bytes) and was passed over.");
}

// Playlists made on Windows name their files with backslashes. Where no
// file has the literal name, the name with '/' for '\' is taken; a name
// that really holds a backslash still wins.
TEST_F(PlaylistTest, WindowsPlaylistsFindTheirFiles) {
    const std::string song = Make("Music/Rock & Roll/Song.mp3", 5);
    const std::string other = Make("Music/other.mp3", 6);
    const std::string literal = Make("lists/odd\\name.mp3", 7);  // a real backslash in a name
    testsupport::WriteFile(dir / "lists/Music/other.mp3", "x");        // not what ..\Music\other.mp3 means
    // As Windows Media Player writes it: a byte order mark, CR LF, markup
    // around every entry, entities, a Windows path that cannot be here.
    const std::string wpl =
        "\xEF\xBB\xBF<?wpl version=\"1.0\"?>\r\n"
        "<smil>\r\n"
        "    <head>\r\n"
        "        <meta name=\"Generator\" content=\"Microsoft Windows Media Player -- 12.0.19041.3636\"/>\r\n"
        "        <meta name=\"ItemCount\" content=\"[#ItemCount]\"/>\r\n"
        "        <author/>\r\n"
        "        <title>Road trip</title>\r\n"
        "    </head>\r\n"
        "    <body>\r\n"
        "        <seq>\r\n"
        "            <media src=\"..\\Music\\Rock &amp; Roll\\Song.mp3\" albumTitle=\"Live\" albumArtist=\"Band\" "
        "trackTitle=\"Song\" trackArtist=\"Band\" duration=\"215000\"/>\r\n"
        "            <media src=\"..\\Music\\other.mp3\" tid=\"{6C3BBE9B-5D1F-4F51-9D89-2B7E7CBAA6E4}\"/>\r\n"
        "            <media src=\"odd\\name.mp3\"/>\r\n"
        "            <media src=\"C:\\Users\\me\\Music\\away.mp3\"/>\r\n"
        "        </seq>\r\n"
        "    </body>\r\n"
        "</smil>\r\n";
    const std::string m3u = "#EXTM3U\r\n..\\Music\\Rock & Roll\\Song.mp3\r\n..\\Music\\other.mp3\r\nodd\\name.mp3\r\n"
                            "C:\\Users\\me\\Music\\away.mp3\r\n";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"road.wpl", wpl}, {"road.m3u", m3u}}) {
        SCOPED_TRACE(name);
        log = TLog();
        list.Clear();
        testsupport::WriteFile(dir / ("lists/" + name), text);
        list.LoadPlaylist(dir / ("lists/" + name), TBaseFolder(dir / "lists"));
        ASSERT_EQ(list.Count(), 4);
        EXPECT_EQ(list.At(0).FilePath, dir / "lists/../Music/Rock & Roll/Song.mp3");
        EXPECT_EQ(list.At(0).FileSize, 5);
        EXPECT_EQ(list.At(1).FileSize, 6);
        EXPECT_EQ(list.At(2).FilePath, literal);
        EXPECT_FALSE(list.At(3).Found);
        EXPECT_EQ(Messages()[1], "Error: File does not exists " + (dir / "lists/C:\\Users\\me\\Music\\away.mp3") + ".");
        EXPECT_EQ(list.CheckedCount(), 3);
    }
    (void)song;
    (void)other;
}

namespace {
// A path as a file:// URI, every byte but the unreserved ones and '/' escaped.
std::string FileUri(const std::string& path, const char* authority = "") {
    static const char* hex = "0123456789ABCDEF";
    std::string out = std::string("file://") + authority;
    for (const char b : path) {
        const auto c = static_cast<unsigned char>(b);
        if (std::isalnum(c) || b == '/' || b == '-' || b == '.' || b == '_' || b == '~') {
            out += b;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

// Playlists as other players write them: file:// URIs in every format, an
// .m3u8, PLS keys in another case, WPL's numeric references.
TEST_F(PlaylistTest, OtherPlayersPlaylistsLoadTheirFiles) {
    const std::string odd = Make("a b \xC3\xA9 #1%.mp3");
    const std::string a = Make("a.mp3");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {"uri.m3u", "#EXTM3U\n" + FileUri(odd) + "\n" + FileUri(a, "localhost") + "\n", {odd, a}},
        {"uri.m3u8", "\xEF\xBB\xBF" + FileUri(a) + "\r\n" + odd + "\r\n", {a, odd}},
        {"uri.pls", "[playlist]\nfile1 = " + FileUri(odd) + "\nFILE2=" + FileUri(a) + "\n", {odd, a}},
        {"uri.wpl", " <media src=\"" + FileUri(odd) + "\"/>\n <media src=\"&#97;.mp&#x33;\"/>\n", {odd, a}},
        // Lower-case escapes, and "file:/path" with no authority.
        {"short.m3u", "file:/" + dir.path().substr(1) + "/a%2emp3\nfile:" + a + "\n", {a, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.Clear();
        log = TLog();
        list.LoadPlaylist(Playlist(c.name, c.text));
        EXPECT_EQ(list.GetFilePaths(), c.paths);
        EXPECT_EQ(list.CheckedCount(), static_cast<int>(c.paths.size())) << testing::PrintToString(Messages());
    }
}

// An M3U written in the Windows code page names é as the one byte 0xE9: it
// finds é.mp3. A file whose name holds that very byte is still found, and
// the line of a file that is missing is valid UTF-8.
TEST_F(PlaylistTest, M3uLineThatIsNotUtf8IsReadInTheWindowsCodePage) {
    const std::string e = Make("\xC3\xA9t\xC3\xA9.mp3");
    const std::string euro = Make("\xE2\x82\xAC.mp3");
    const std::string raw = Make("x\xE8.mp3");
    list.LoadPlaylist(Playlist("win.m3u", "\xE9t\xE9.mp3\r\n\x80.mp3\r\nx\xE8.mp3\r\nmissing\xE9.mp3\r\n"));
    EXPECT_EQ(list.GetFilePaths(),
              (std::vector<std::string>{e, euro, raw, dir / "missing\xC3\xA9.mp3"}));
    EXPECT_EQ(list.CheckedCount(), 3);
    for (const std::string& line : log.GetLines()) EXPECT_TRUE(platform::IsWellFormedUtf8(line)) << line;
    EXPECT_EQ(Messages()[1], "Error: File does not exists " + (dir / "missing\xC3\xA9.mp3."));

    // An .m3u8 is UTF-8: its bytes are taken as they are.
    list.Clear();
    list.LoadPlaylist(Playlist("win.m3u8", "\xE9t\xE9.mp3\nx\xE8.mp3\n"));
    EXPECT_EQ(list.GetFilePaths(), (std::vector<std::string>{dir / "\xE9t\xE9.mp3", raw}));
    EXPECT_EQ(list.CheckedCount(), 1);
}

// A web address in a playlist is no file: its row keeps the address as
// written and is not found, even where a folder of that name exists.
TEST_F(PlaylistTest, AWebAddressStaysAnAddressAndIsNotFound) {
    const std::string a = Make("a.mp3", 10);
    testsupport::WriteFile(dir / "http:/radio.example/stream.mp3", "x");
    const std::string m3u =
        Playlist("list.m3u", "http://radio.example/stream.mp3\nHTTPS://x.example/b.mp3\na.mp3\n");
    std::filesystem::current_path(dir.path());
    list.LoadPlaylist(m3u);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).FilePath, "http://radio.example/stream.mp3");
    EXPECT_FALSE(list.At(0).Found);
    EXPECT_EQ(list.At(1).FilePath, "HTTPS://x.example/b.mp3");
    EXPECT_FALSE(list.At(1).Found);
    EXPECT_EQ(list.At(2).FilePath, a);
    EXPECT_TRUE(list.At(2).Found);
}

// What a dropped path is taken as: one entry only for a file the filter
// takes that is no playlist, whatever the filter says of playlists'
// extensions; a playlist is read, a folder walked.
TEST_F(PlaylistTest, ADropTakesALoneAudioFileAsOneEntryAndAnythingElseAsASource) {
    settings.SetFilterText(".mp3;.m3u;.m3u8;.pls;.wpl");
    const std::string song = Make("song.mp3", 10);
    std::filesystem::create_directories(dir / "album.mp3");
    Make("album.mp3/inside.mp3", 10);
    const std::string m3u = Playlist("LIST.M3U", "song.mp3\n");
    const struct {
        std::string Path;
        bool Lone;
        std::vector<std::string> Loaded;
    } cases[] = {
        {song, true, {song}},
        {m3u, false, {song}},
        {Playlist("list.m3u8", "song.mp3\n"), false, {song}},
        {Playlist("list.pls", "[playlist]\nFile1=song.mp3\nNumberOfEntries=1\n"), false, {song}},
        {dir / "album.mp3", false, {dir / "album.mp3/inside.mp3"}},
        {dir / "gone.mp3", false, {}},
        {Make("notes.txt"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(IsLoneAudioFile(c.Path, settings), c.Lone);
        list.Clear();
        try {
            LoadDropped(list, settings, c.Path, platform::CurrentDir());
        } catch (const std::exception&) {
            // A path that is neither is refused as a playlist: its error says so.
        }
        EXPECT_EQ(list.GetFilePaths(), c.Loaded);
    }
    EXPECT_EQ(PlaylistFormatOf(m3u), TPlaylistFormat::M3U);
    EXPECT_EQ(PlaylistFormatOf(dir / "a.WPL"), TPlaylistFormat::WPL);
    EXPECT_EQ(PlaylistFormatOf(song), TPlaylistFormat::None);
}
