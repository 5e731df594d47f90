// How a fill chooses: favourites by their stars, whole albums, and the
// shuffled play order that keeps artists apart. Each weighting is checked
// over many seeded fills, with a tolerance a correct fill meets and a
// uniform one does not.
#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "AudioFixtures.h"
#include "LogSupport.h"
#include "SmallStick.h"
#include "TestSupport.h"
#include "core/audio/uProbeCache.h"
#include "core/audio/uRating.h"
#include "core/copy/uShuffle.h"
#include "core/copy/uStickHistory.h"
#include "core/log/uLog.h"
#include "core/platform/Platform.h"
#include "core/platform/Volume.h"
#include "core/run/uChoose.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

struct Quiet : IFillObserver {
    void LogLine(const std::string&) override {}
};

// A library of short MP3s made from one encoded tone, each tagged as asked.
class Library {
public:
    explicit Library(const std::string& folder) : Folder(folder) {
        fs::create_directories(folder);
        Base = testsupport::MakeAudio(folder + "/.base.mp3", testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
    }
    ~Library() { fs::remove(Base); }
    // `popm` 0: unrated.
    std::string Song(const std::string& name, const std::string& artist, const std::string& album, int track,
                     int popm) {
        const std::string path = Folder + "/" + name;
        fs::copy_file(Base, path, fs::copy_options::overwrite_existing);
        testsupport::TFixtureTags tags;
        tags.Title = name;
        tags.Artist = artist;
        tags.Album = album;
        tags.Track = track;
        testsupport::WriteTags(path, tags);
        if (popm != 0) {
            TagLib::MPEG::File f(path.c_str());
            auto* frame = new TagLib::ID3v2::PopularimeterFrame();
            frame->setEmail("player@example.org");
            frame->setRating(popm);
            f.ID3v2Tag(true)->addFrame(frame);
            f.save();
        }
        Largest = std::max<long long>(Largest, static_cast<long long>(fs::file_size(path)));
        return path;
    }
    // A stick that holds about `songs` of these.
    long long StickFor(int songs) const { return 1048576 + (songs * ((Largest + 4095) / 4096) + 2) * 4096; }

    std::string Folder;
    std::string Base;
    long long Largest = 0;
};

class ChooseTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDataDirOverride(data.path()); }
    void TearDown() override { platform::SetDataDirOverride(""); }

    // One unattended run; the messages it logged.
    std::vector<std::string> Run(const std::string& source, const std::string& target, TFillOptions options) {
        TCoreObjects core(true);
        Quiet quiet;
        TFillRun run(core, quiet, std::move(options));
        run.Run(source, target);
        return testsupport::MessageTexts(core.Log);
    }
    // The names copied, in copy order, relative to `target`.
    static std::vector<std::string> Copied(const std::vector<std::string>& messages, const std::string& target) {
        std::vector<std::string> names;
        const std::string prefix = "Copied to " + target + "/";
        for (const std::string& m : messages)
            if (m.rfind(prefix, 0) == 0) names.push_back(m.substr(prefix.size(), m.size() - prefix.size() - 1));
        return names;
    }
    static void Empty(const std::string& folder) {
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    }

    TempDir data;
    TempDir work;
    TempDir cache;
    testsupport::EnvGuard cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
    testsupport::CwdGuard cwd;
};

}  // namespace

// The weights: one to five by the stars, unrated as three, and a song off the
// target longer weighs more, one never on it most.
TEST(FavouriteWeight, StarsTimesRotation) {
    EXPECT_DOUBLE_EQ(FavouriteWeight(5, 0), 5.0);
    EXPECT_DOUBLE_EQ(FavouriteWeight(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(FavouriteWeight(kUnrated, 0), 3.0);
    EXPECT_LT(FavouriteWeight(4, 1), FavouriteWeight(4, 2));
    EXPECT_LT(FavouriteWeight(4, 2), FavouriteWeight(4, 0));
}

// The draw by weight, on a plain list: over many seeded fills of 10 rows of
// 100 (20 for each weight 1..5), a weight-5 row is taken about five times as
// often as a weight-1 row (a uniform fill gives 1), and each fill ends as
// tight as the random fill: no row left out would still fit.
TEST(CheckWeighted, TakesRowsByWeightAndFillsTight) {
    TempDir dir;
    TLog log;
    TSettings settings{dir / "Trackferry.ini", false};
    TAudioFiles files(TReport(log, true), settings);
    std::vector<double> weights;
    for (int i = 0; i < 100; ++i) {
        const std::string path = dir / ("s" + std::to_string(i) + ".mp3");
        testsupport::WriteFile(path, std::string(static_cast<size_t>(900 + 10 * (i % 7)), 'x'));
        files.AddFile(path);
        weights.push_back(1 + i % 5);
    }
    std::map<int, int> taken;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        platform::SeedRng(seed);
        const TSpace space(9500);
        files.CheckWeighted(space, weights, "%s");
        std::int64_t sum = 0;
        std::int64_t smallestLeft = std::numeric_limits<std::int64_t>::max();
        for (int i = 0; i < files.Count(); ++i) {
            if (files.At(i).Checked) {
                sum += files.At(i).FileSize;
                ++taken[static_cast<int>(weights[static_cast<size_t>(i)])];
            } else {
                smallestLeft = std::min(smallestLeft, files.At(i).FileSize);
            }
        }
        ASSERT_LT(sum, space.Available);
        ASSERT_GE(sum + smallestLeft, space.Available) << "a row left out would fit, seed " << seed;
    }
    const double ratio = static_cast<double>(taken[5]) / taken[1];
    EXPECT_GT(ratio, 3.8) << taken[5] << " / " << taken[1];
    EXPECT_LT(ratio, 6.5) << taken[5] << " / " << taken[1];
    EXPECT_GT(taken[3], taken[2]);
    EXPECT_GT(taken[4], taken[3]);
}

// Half the songs five stars, half one star, onto a stick holding 20: over ten
// seeded fills at least 70 % of what landed is five-star (a random fill
// lands about half). The run says what it read.
TEST_F(ChooseTest, FavouritesLandFiveStarSongsMostly) {
    Library lib(work / "music");
    for (int i = 0; i < 50; ++i) lib.Song("r5-" + std::to_string(i) + ".mp3", "A" + std::to_string(i), "", 0, 255);
    for (int i = 0; i < 50; ++i) lib.Song("r1-" + std::to_string(i) + ".mp3", "B" + std::to_string(i), "", 0, 1);
    testsupport::SmallStick stick(lib.StickFor(20));
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    int five = 0;
    int all = 0;
    for (std::uint32_t fill = 0; fill < 10; ++fill) {
        Empty(stick.Mount());
        platform::SeedRng(77 + fill);
        TFillOptions options;
        options.Choose = "favourites";
        const std::vector<std::string> messages = Run(work / "music", stick.Mount(), options);
        if (fill == 0) {
            EXPECT_NE(std::find(messages.begin(), messages.end(),
                                "Choosing favourites: 100 songs rated, 0 unrated taken as three stars."),
                      messages.end())
                << testing::PrintToString(messages);
        }
        const std::vector<std::string> landed = Copied(messages, stick.Mount());
        EXPECT_GE(landed.size(), 15u) << testing::PrintToString(messages);
        for (const std::string& name : landed) five += name.rfind("r5-", 0) == 0 ? 1 : 0;
        all += static_cast<int>(landed.size());
    }
    EXPECT_GE(five * 100, all * 70) << five << " of " << all;
    // The ratings were kept, by what each file is, for the next fill.
    TProbeCache kept(TProbeCache::DefaultPath());
    ASSERT_TRUE(kept.Load());
    TFileKey key;
    int stars = 0;
    ASSERT_EQ(ReadFileKey(work / "music/r5-3.mp3", key), 0);
    EXPECT_TRUE(kept.FindRating(key, stars));
    EXPECT_EQ(stars, 5);
}

// A rating in the probe cache holds while its file is as it was, and comes
// back from the file; a file changed since is read again.
TEST(ProbeCacheRatings, KeptByTheFileAsItWas) {
    TempDir dir;
    TFileKey key{4000, 1700000000, 5, 77, 9};
    {
        TProbeCache cache(dir / "probes.bin");
        cache.PutRating(key, 4);
        TFileKey other = key;
        other.Inode = 78;
        cache.PutRating(other, kUnrated);
        ASSERT_EQ(cache.Save(), 0);
    }
    TProbeCache cache(dir / "probes.bin");
    ASSERT_TRUE(cache.Load());
    int stars = -1;
    EXPECT_TRUE(cache.FindRating(key, stars));
    EXPECT_EQ(stars, 4);
    TFileKey other = key;
    other.Inode = 78;
    EXPECT_TRUE(cache.FindRating(other, stars));
    EXPECT_EQ(stars, kUnrated);
    TFileKey changed = key;
    changed.MTimeNsec = 6;
    EXPECT_FALSE(cache.FindRating(changed, stars));
}

// The dry run shows the choice and how many songs were unrated; the command
// line's choice goes over the settings', and the settings' over the profile's.
TEST_F(ChooseTest, DryRunSaysTheChoiceAndTheCommandLineWins) {
    Library lib(work / "music");
    lib.Song("a.mp3", "A", "", 0, 255);
    lib.Song("b.mp3", "B", "", 0, 0);
    lib.Song("c.mp3", "C", "", 0, 0);
    fs::create_directories(work / "stick");
    const auto said = [&](const std::string& choose, const std::string& ini) {
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\n" + ini);
        TFillOptions options;
        options.DryRun = true;
        options.Choose = choose;
        const std::vector<std::string> messages = Run(work / "music", work / "stick", options);
        std::string choosing;
        for (const std::string& m : messages)
            if (m.rfind("Choosing", 0) == 0) choosing = m;
        return choosing;
    };
    const std::string favourites = "Choosing favourites: 1 songs rated, 2 unrated taken as three stars.";
    EXPECT_EQ(said("favourites", ""), favourites);
    EXPECT_EQ(said("", "Fill_Choice=favourites\n"), favourites);
    EXPECT_EQ(said("random", "Fill_Choice=favourites\n"), "");
    EXPECT_EQ(said("", "Fill_Choice=albums\n").rfind("Choosing whole albums: ", 0), 0u);
    EXPECT_EQ(said("", "Fill_Choice=best\n"), "");  // not known: the profile's, random
    EXPECT_TRUE(fs::is_empty(work / "stick"));
}

// Ten albums of eight songs onto a stick holding about 25: only whole albums
// land, at least three, each in track order; the fill says where it stopped.
TEST_F(ChooseTest, AlbumsLandWholeInTrackOrder) {
    Library lib(work / "music");
    for (int album = 0; album < 10; ++album)
        for (int track = 1; track <= 8; ++track) {
            // Named against track order, so the list's order is not the album's.
            const std::string name = "al" + std::to_string(album) + "-" + std::to_string(9 - track) + ".mp3";
            lib.Song(name, "Band " + std::to_string(album), "Album " + std::to_string(album), track, 0);
        }
    testsupport::SmallStick stick(lib.StickFor(25));
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        Empty(stick.Mount());
        platform::SeedRng(seed);
        TFillOptions options;
        options.Choose = "albums";
        const std::vector<std::string> messages = Run(work / "music", stick.Mount(), options);
        const std::vector<std::string> landed = Copied(messages, stick.Mount());
        std::map<std::string, std::vector<int>> tracks;  // album: its tracks in copy order
        std::vector<std::string> albumOrder;
        for (const std::string& name : landed) {
            const std::string album = name.substr(0, name.find('-'));
            if (albumOrder.empty() || albumOrder.back() != album) albumOrder.push_back(album);
            tracks[album].push_back(9 - std::stoi(name.substr(name.find('-') + 1)));
        }
        EXPECT_GE(tracks.size(), 3u) << testing::PrintToString(messages);
        EXPECT_EQ(albumOrder.size(), tracks.size()) << "an album's songs apart: " << testing::PrintToString(landed);
        for (const auto& [album, order] : tracks) EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << album;
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.rfind("No whole album left fits the ", 0) == 0;
        })) << testing::PrintToString(messages);
    }
}

// The shuffled play order keeps artists apart in the stick's order, flat and
// across numbered folders; where one artist has most of the songs, as few
// neighbours as the mix allows.
TEST_F(ChooseTest, ShuffledOrderKeepsArtistsApart) {
    struct Case {
        const char* Name;
        std::vector<int> SongsPerArtist;
        int SongsPerFolder;
        std::size_t Neighbours;  // the fewest the mix allows
    } cases[] = {
        {"ten by ten, flat", std::vector<int>(10, 10), 0, 0},
        {"ten by ten, folders of seven", std::vector<int>(10, 10), 7, 0},
        {"eight of one, two of another", {8, 2}, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string music =
            work / (std::string("music-") + std::to_string(c.SongsPerFolder) + std::to_string(c.SongsPerArtist.size()));
        Library lib(music);
        std::map<std::string, std::string> artistOf;
        for (std::size_t a = 0; a < c.SongsPerArtist.size(); ++a)
            for (int s = 0; s < c.SongsPerArtist[a]; ++s) {
                const std::string name = "a" + std::to_string(a) + "s" + std::to_string(s) + ".mp3";
                lib.Song(name, "Artist " + std::to_string(a), "", 0, 0);
                artistOf[name] = "Artist " + std::to_string(a);
            }
        const std::string stick = work / (std::string("stick-") + c.Name);
        fs::create_directories(stick);
        platform::SeedRng(5);
        TFillOptions options;
        options.Order = "shuffled";
        if (c.SongsPerFolder > 0) {
            options.Layout.Folders = TFolderScheme::Numbered;
            options.Layout.SongsPerFolder = c.SongsPerFolder;
        }
        const std::vector<std::string> landed = Copied(Run(music, stick, options), stick);
        ASSERT_EQ(landed.size(), artistOf.size());
        // The log's order is the copy's, which is the folders' reading order.
        std::vector<std::string> artists;
        std::vector<std::size_t> order;
        std::set<std::string> folders;
        for (const std::string& path : landed) {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) folders.insert(path.substr(0, slash));
            artists.push_back(artistOf.at(path.substr(slash == std::string::npos ? 0 : slash + 1)));
            order.push_back(order.size());
        }
        if (c.SongsPerFolder > 0) {
            EXPECT_GT(folders.size(), 1u);
        }
        EXPECT_EQ(SameArtistNeighbours(artists, order), c.Neighbours) << testing::PrintToString(landed);
    }
}

// 100 songs, a stick holding 20, five refreshes in a row: the history makes
// them go round the library before a song comes back, so nearly every song
// has been on the stick; the summary says how many were new to it. Without
// the history file (removed) a refresh still runs, only preferring less.
TEST_F(ChooseTest, RefreshesGoRoundTheLibrary) {
    for (int i = 0; i < 100; ++i)
        testsupport::WriteFile(work / ("music/song " + std::to_string(i) + ".mp3"), std::string(8000, 'a'));
    testsupport::SmallStick stick(1048576 + (20 * 2 + 7) * 4096);
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    std::set<std::string> held;
    for (std::uint32_t refresh = 0; refresh < 5; ++refresh) {
        platform::SeedRng(11 + refresh);
        TFillOptions options;
        options.Refresh = true;
        const std::vector<std::string> messages = Run(work / "music", stick.Mount(), options);
        const std::vector<std::string> landed = Copied(messages, stick.Mount());
        EXPECT_GE(landed.size(), 18u) << testing::PrintToString(messages);
        held.insert(landed.begin(), landed.end());
        if (refresh > 0) {
            const std::string summary = std::to_string(landed.size()) + " of the " + std::to_string(landed.size()) +
                                        " songs this refresh chose are new to the target.";
            EXPECT_NE(std::find(messages.begin(), messages.end(), summary), messages.end())
                << testing::PrintToString(messages);
        }
    }
    EXPECT_GE(held.size(), 95u);

    // The history gone: the next refresh still fills, and starts one anew.
    fs::remove_all(data / "history");
    TFillOptions refresh;
    refresh.Refresh = true;
    const std::vector<std::string> messages = Run(work / "music", stick.Mount(), refresh);
    EXPECT_GE(Copied(messages, stick.Mount()).size(), 18u) << testing::PrintToString(messages);
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "history"), fs::directory_iterator()), 1);
}

// Albums share their songs' names: the history knows each song by its path
// below the folder loaded, so three albums' "04 Outro" are three songs, and
// a refresh that adds two of them says they are new, though a song of their
// name is on the stick. A history written with names for keys is read
// without a word; its songs count as never held.
TEST_F(ChooseTest, SongsSharingANameAreToldApartInTheHistory) {
    fs::create_directories(work / "stick");
    const auto outro = [&](const std::string& album, std::size_t size) {
        testsupport::WriteFile(work / ("music/" + album + "/04 Outro.mp3"), std::string(size, album[0]));
    };
    TFillOptions refresh;
    refresh.Refresh = true;
    outro("A", 3000);
    Run(work / "music", work / "stick", refresh);
    const std::vector<std::string> history = testsupport::Names(data / "history");
    ASSERT_EQ(history.size(), 1u);
    const std::string file = data / ("history/" + history.front());

    outro("B", 4000);
    outro("C", 5000);
    std::vector<std::string> messages = Run(work / "music", work / "stick", refresh);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "2 of the 3 songs this refresh chose are new to the target."),
              messages.end())
        << testing::PrintToString(messages);
    const std::string text = testsupport::ReadFile(file);
    EXPECT_EQ(text.rfind("#TRACKFERRY-HISTORY:2\n", 0), 0u) << text;
    for (const char* key : {"\n1\tA/04 Outro.mp3\n", "\n2\tA/04 Outro.mp3\n", "\n2\tB/04 Outro.mp3\n",
                            "\n2\tC/04 Outro.mp3\n"})
        EXPECT_EQ(text.find(key) != std::string::npos, std::string(key).find('2') != std::string::npos) << key << text;

    // As an older program wrote it: keyed by the landed name.
    const std::string identity = text.substr(text.find("identity\t"), text.find("\nfills") - text.find("identity\t"));
    testsupport::WriteFile(file, "#TRACKFERRY-HISTORY:1\n" + identity + "\nfills\t2\n2\t04 outro.mp3\n");
    outro("D", 6000);
    messages = Run(work / "music", work / "stick", refresh);
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("history") != std::string::npos;
    })) << testing::PrintToString(messages);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "1 of the 4 songs this refresh chose are new to the target."),
              messages.end())
        << testing::PrintToString(messages);
    EXPECT_NE(testsupport::ReadFile(file).find("fills\t3\n"), std::string::npos) << "the old file's fills count on";
}

// A history file is outside input: one that is damaged, cut short or not a
// history counts as none, with a line naming it; one written for another
// volume counts as none, without a word.
TEST(StickHistory, ReadsWhatItWroteAndNothingElse) {
    TempDir dir;
    const std::string path = dir / "h.txt";
    TStickHistory history = TStickHistory::At(path, "uuid:1/", nullptr);
    EXPECT_EQ(history.Fills(), 0);
    history.Add({"a.mp3", "b.mp3"});
    history.Add({"b.mp3", "c.mp3", "bad\nkey"});
    ASSERT_EQ(history.Save(), 0);
    TLog log;
    const TStickHistory read = TStickHistory::At(path, "uuid:1/", &log);
    EXPECT_EQ(read.Fills(), 2);
    EXPECT_EQ(read.OffFor("a.mp3"), 2);
    EXPECT_EQ(read.OffFor("b.mp3"), 1);
    EXPECT_EQ(read.OffFor("d.mp3"), 0);
    EXPECT_EQ(TStickHistory::At(path, "uuid:2/", &log).Fills(), 0);
    EXPECT_TRUE(log.GetLines().empty());

    const std::string good = testsupport::ReadFile(path);
    const std::string cases[] = {"", "#TRACKFERRY-HISTORY:1\nfills\tmany\n", good + "x\n", "not a history\n",
                                 good + "-3\tz.mp3\n"};
    for (const std::string& text : cases) {
        testsupport::WriteFile(path, text);
        TLog said;
        EXPECT_EQ(TStickHistory::At(path, "uuid:1/", &said).Fills(), 0) << text;
        ASSERT_EQ(said.GetLines().size(), 1u) << text;
        EXPECT_NE(testsupport::MessageTexts(said).front().find("every song counts as never on it"), std::string::npos);
    }
    fs::remove(path);
    fs::create_directory(path);  // no plain file
    TLog said;
    EXPECT_EQ(TStickHistory::At(path, "uuid:1/", &said).Fills(), 0);
    EXPECT_EQ(said.GetLines().size(), 1u);
}

// The volume a folder is on, from the mount table: a device's UUID where the
// system knows one, the device otherwise, the folder itself for a volume
// without a device; a bind mount and a mount below another are told apart by
// the longest mount point.
TEST(VolumeIdentity, FromTheMountTable) {
    const std::string table =
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 8:17 / /media/stick rw - exfat /dev/sdb1 rw\n"
        "31 22 8:17 /Music /mnt/music\\040box rw - exfat /dev/sdb1 rw\n"
        "40 22 0:50 / /tmp/small rw - tmpfs tmpfs rw\n"
        "41 22 8:33 / /media/card rw - vfat /dev/sdc1 rw\n";
    const auto uuid = [](const std::string& source) {
        return source == "/dev/sdb1" ? std::string("6A1F-02C3") : std::string();
    };
    struct Case {
        std::string Device, Path, Identity;
    } cases[] = {
        {"8:17", "/media/stick", "uuid:6A1F-02C3/"},
        {"8:17", "/media/stick/Car", "uuid:6A1F-02C3/Car"},
        {"8:17", "/mnt/music box/Car", "uuid:6A1F-02C3/Music/Car"},
        {"8:1", "/home/me/stick", "dev:/dev/sda1/home/me/stick"},
        {"8:33", "/media/card/x", "dev:/dev/sdc1/x"},
        {"0:50", "/tmp/small/a", "mount:/tmp/small/a"},
        {"9:9", "/elsewhere", "mount:/elsewhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ChooseVolumeIdentity(table, c.Device, c.Path, +uuid), c.Identity) << c.Path;
    EXPECT_FALSE(platform::VolumeIdentity("/").empty());
    EXPECT_TRUE(platform::VolumeIdentity("/no/such/folder").empty());
}
