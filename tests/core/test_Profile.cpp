// Target profiles: the built-ins, what they play, a user's profile files and
// the one error line a bad file gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "TestSupport.h"
#include "core/audio/uProfile.h"
#include "core/platform/Platform.h"

namespace {

// Exercises target profiles from three sides: the built-in ones, profiles parsed from INI text and
// profiles loaded by name or path. The audio descriptions are filled in by hand, so no sound file
// is decoded; they go to Plays, which tells whether a target takes a file as it is, and to
// MadeByConversion, which tells whether a file looks like the profile's own output. Several tests
// parse into one TProfile more than once and so depend on a successful parse replacing the old
// contents and a failed one leaving them alone. The loading tests write real files to a temporary
// folder and change the working folder and environment behind guards.
TAudioInfo Info(TAudioCodec codec, const char* container, int rate = 44100, int channels = 2, int kbps = 192,
                bool vbr = false, TAacProfile aac = TAacProfile::None) {
    TAudioInfo info;
    // Set here because the rows built with this helper stand for files that could be read; the
    // unreadable case is built without it.
    info.Readable = true;
    info.Codec = codec;
    info.Container = container;
    info.SampleRate = rate;
    info.Channels = channels;
    // The tables speak of kbps, as profile limits do, while TAudioInfo holds bits per second: 192
    // becomes 192000.
    info.BitRate = kbps * 1000;
    info.Vbr = vbr;
    info.AacProfile = aac;
    return info;
}

}  // namespace

TEST(Profile, BuiltInsHoldWhatTheirTargetsPlay) {
    const TProfile copy = CopyProfile();
    EXPECT_EQ(copy.Name, "copy");
    EXPECT_FALSE(copy.Converts);

    const TProfile car = CarProfile();
    EXPECT_EQ(car.Name, "car");
    EXPECT_TRUE(car.Converts);
    EXPECT_EQ(car.ConvertTo.Format, TOutputFormat::Mp3);
    EXPECT_EQ(car.ConvertTo.BitRateKbps, 192);
    EXPECT_EQ(car.ConvertTo.MaxSampleRate, 48000);
    EXPECT_EQ(car.ConvertTo.Tags, TTagFormat::Id3v23WithV1);
    EXPECT_EQ(car.ConvertTo.CoverMaxPx, 300);
    EXPECT_EQ(car.Layout.SongsPerFolder, 255);
    EXPECT_EQ(car.Layout.MaxDepth, 8);
    // The play order also steers loudness: with Level Auto, Source order makes LevelsByAlbum true,
    // so car takes the album's gain.
    EXPECT_EQ(car.Layout.Order, TPlayOrder::Source);
    EXPECT_EQ(car.Layout.MaxFiles, 0);

    // A disc-era unit: what car plays, within its limits, no cover.
    const TProfile basic = CarBasicProfile();
    EXPECT_EQ(basic.Name, "car-basic");
    EXPECT_EQ(basic.Plays.size(), 1u);
    EXPECT_EQ(basic.Plays.front().Codec, TAudioCodec::Mp3);
    EXPECT_EQ(basic.ConvertTo.CoverMaxPx, 0);
    EXPECT_EQ(basic.Layout.SongsPerFolder, 255);
    EXPECT_EQ(basic.Layout.MaxFiles, 255);
    EXPECT_EQ(basic.Layout.MaxFolders, 100);
    EXPECT_EQ(basic.Layout.MaxDepth, 8);
    EXPECT_EQ(basic.Layout.MaxNameLength, 31);
    EXPECT_EQ(basic.Layout.FileSystem, TUnitFileSystem::Fat32);

    const TProfile phone = PhoneProfile();
    EXPECT_EQ(phone.Name, "phone");
    EXPECT_EQ(phone.ConvertTo.Format, TOutputFormat::Aac);
    EXPECT_EQ(phone.ConvertTo.BitRateKbps, 256);
    // The tags go with the format: AAC gets Mp4 tags, just as the parser picks them when a file
    // sets Format = aac and no Tags.
    EXPECT_EQ(phone.ConvertTo.Tags, TTagFormat::Mp4);
    EXPECT_EQ(phone.Layout.Order, TPlayOrder::Source);
    // Copy keeps the list's order, unlike car and phone, which follow the sources.
    EXPECT_EQ(CopyProfile().Layout.Order, TPlayOrder::List);
    EXPECT_EQ(ConversionLabel(phone.ConvertTo), "AAC 256k");
    // Wrapped in std::string so that characters are compared; EXPECT_EQ on two bare char pointers
    // would compare addresses.
    EXPECT_EQ(std::string(ConvertedExtension(car.ConvertTo)), ".mp3");
    // Car stereos ignore ReplayGain; phones read it, and copy changes nothing.
    EXPECT_EQ(car.Loudness, (TLevelling{TLoudnessLevel::Auto, -16, -1}));
    EXPECT_EQ(phone.Loudness.Level, TLoudnessLevel::Off);
    EXPECT_EQ(copy.Loudness.Level, TLoudnessLevel::Off);
}

// [Loudness] keys, read and refused; auto takes the album's gain only where
// albums play whole and in order.
TEST(Profile, LoudnessKeys) {
    // Shared by all the parses below, so a value left over from an earlier one would show.
    TProfile p;
    std::string error;
    // The section is in lower case on purpose: names match whatever their case. The target takes
    // fractions, here -14.5.
    ASSERT_TRUE(ParseProfile("[loudness]\nLevel = Album\nTarget_LUFS = -14.5\nTrue_Peak_dBTP = -2\n", "p.ini", p, error))
        << error;
    EXPECT_EQ(p.Loudness, (TLevelling{TLoudnessLevel::Album, -14.5, -2}));
    // Parsed into the same p, which still holds Album, -14.5 and -2. The check that follows passes
    // only if a parse starts from the defaults and does not merge into what was there.
    ASSERT_TRUE(ParseProfile("[Convert]\nFormat = aac\n", "p.ini", p, error)) << error;
    EXPECT_EQ(p.Loudness, TLevelling{});  // a user's profile levels only when it says so

    const std::pair<const char*, const char*> bad[] = {
        {"[Loudness]\nLevel = loud\n", "Profile p.ini, line 2: Level = loud is not off, track, album or auto."},
        {"[Loudness]\nTarget_LUFS = -50\n", "Profile p.ini, line 2: Target_LUFS = -50 is not a loudness from -40 to -5 LUFS."},
        {"[Loudness]\nTarget_LUFS = -16dB\n",
         "Profile p.ini, line 2: Target_LUFS = -16dB is not a loudness from -40 to -5 LUFS."},
        {"[Loudness]\nTrue_Peak_dBTP = 1\n", "Profile p.ini, line 2: True_Peak_dBTP = 1 is not a peak from -9 to 0 dBTP."},
        {"[Loudness]\nTrue_Peak_dBTP = nan\n",
         "Profile p.ini, line 2: True_Peak_dBTP = nan is not a peak from -9 to 0 dBTP."},
        {"[Loudness]\nGain = 3\n", "Profile p.ini, line 2: unknown key Gain in [Loudness]."},
    };
    for (const auto& [text, expected] : bad) {
        EXPECT_FALSE(ParseProfile(text, "p.ini", p, error)) << text;
        // Compared whole, so a parse must replace the error text of the row before and not add to
        // it.
        EXPECT_EQ(error, expected) << text;
    }

    // Only Auto looks at the play order: Source and AlbumTrack give the album's gain, Shuffled and
    // List the track's. Album and Track hold against the order, which is why Album is paired with
    // Shuffled and Track with Source.
    const struct {
        TLoudnessLevel Level;
        TPlayOrder Order;
        bool Album;
    } choices[] = {
        {TLoudnessLevel::Auto, TPlayOrder::Source, true},     {TLoudnessLevel::Auto, TPlayOrder::AlbumTrack, true},
        {TLoudnessLevel::Auto, TPlayOrder::Shuffled, false},  {TLoudnessLevel::Auto, TPlayOrder::List, false},
        {TLoudnessLevel::Album, TPlayOrder::Shuffled, true},  {TLoudnessLevel::Track, TPlayOrder::Source, false},
    };
    for (const auto& c : choices)
        EXPECT_EQ(LevelsByAlbum(TLevelling{c.Level, -16, -1}, c.Order), c.Album)
            << LevelName(c.Level) << " " << PlayOrderName(c.Order);
    // The minus is the typographic sign U+2212, not a hyphen, and the gain is rounded to one
    // decimal: -3.46 becomes 3.5 with that sign before it.
    EXPECT_EQ(GainText(-3.46), "\u22123.5 dB");
    EXPECT_EQ(GainText(2), "+2.0 dB");
    // The sign is decided after rounding: -0.01 rounds to zero and must show neither a minus nor a
    // plus.
    EXPECT_EQ(GainText(-0.01), "0.0 dB");
}

TEST(Profile, PlaysDecidesCopyOrConvert) {
    const TProfile car = CarProfile(), phone = PhoneProfile(), copy = CopyProfile();
    // Built without Info, so it has no codec, container or rate of its own, just an error text.
    TAudioInfo unreadable;
    unreadable.Error = "not audio";
    // There is no column for copy, since it is expected to take all the rows, even the unreadable
    // one.
    struct TCase {
        const char* What;
        TAudioInfo File;
        bool Car, Phone;
    };
    // Neighbouring rows differ in one property to show which rule decides. MP3 passes in its own
    // container but not in WAV; six channels are too many for car but not for phone; FLAC passes
    // on phone at 48000 Hz and fails at 96000 Hz; AAC passes in MP4 and fails in ADTS.
    const TCase cases[] = {
        {"MP3 CBR", Info(TAudioCodec::Mp3, "mp3"), true, true},
        {"MP3 VBR", Info(TAudioCodec::Mp3, "mp3", 44100, 2, 245, true), true, true},
        {"MP3 320k", Info(TAudioCodec::Mp3, "mp3", 48000, 2, 320), true, true},
        {"MP3 mono 32 kHz", Info(TAudioCodec::Mp3, "mp3", 32000, 1, 64), true, true},
        {"MP3 in WAV", Info(TAudioCodec::Mp3, "wav"), false, false},
        {"MP3 5.1", Info(TAudioCodec::Mp3, "mp3", 48000, 6), false, true},
        {"AAC-LC in m4a", Info(TAudioCodec::Aac, kMp4Container, 44100, 2, 256, false, TAacProfile::Lc), false, true},
        {"HE-AAC in m4a", Info(TAudioCodec::Aac, kMp4Container, 44100, 2, 64, false, TAacProfile::He), false, true},
        {"AAC in ADTS", Info(TAudioCodec::Aac, "aac", 44100, 2, 128, false, TAacProfile::Lc), false, false},
        {"FLAC 44.1", Info(TAudioCodec::Flac, "flac", 44100, 2, 900), false, true},
        {"FLAC 48", Info(TAudioCodec::Flac, "flac", 48000, 2, 900), false, true},
        {"FLAC 96", Info(TAudioCodec::Flac, "flac", 96000, 2, 2500), false, false},
        {"Opus", Info(TAudioCodec::Opus, "ogg", 48000, 2, 96), false, true},
        {"Vorbis", Info(TAudioCodec::Vorbis, "ogg", 44100, 2, 160, true), false, true},
        {"ALAC", Info(TAudioCodec::Alac, kMp4Container, 44100, 2, 800), false, false},
        {"WAV", Info(TAudioCodec::Pcm, "wav", 44100, 2, 1411), false, false},
        {"WavPack", Info(TAudioCodec::WavPack, "wv"), false, false},
        {"unreadable", unreadable, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Plays(car, c.File), c.Car) << c.What;
        EXPECT_EQ(Plays(phone, c.File), c.Phone) << c.What;
        EXPECT_TRUE(Plays(copy, c.File)) << c.What;
    }
}

// What a profile converts to plays on its target, whatever [Plays] names;
// anything else of that codec stays the profile's own rules'.
TEST(Profile, WhatTheConversionWritesIsTold) {
    TProfile mp3, aac;
    std::string error;
    // Only a layout key is given, so the conversion stays at its defaults: MP3 at 192 kbps, up to
    // 48000 Hz. With no [Plays] section, Plays itself would refuse MP3 here.
    ASSERT_TRUE(ParseProfile("[Layout]\nFolder_Scheme = flat\n", "mp3", mp3, error)) << error;
    // The lower rate cap separates the two AAC-LC rows: 44100 Hz can be this profile's output,
    // 48000 Hz cannot.
    ASSERT_TRUE(ParseProfile("[Convert]\nFormat = aac\nMax_Sample_Rate = 44100\n", "aac", aac, error)) << error;
    // A file counts as the profile's output only if the conversion could have written it. MP3 at
    // 32000 Hz fails because a 32000 Hz source is converted to 48000 Hz under the default cap, 5.1
    // because output has two channels at most, and VBR and 320 kbps because they don't fit the
    // 192k setting. Mono at 64 kbps still passes, so a lower bit rate alone does not rule a file
    // out.
    const struct {
        const char* What;
        TAudioInfo File;
        bool Mp3, Aac;
    } cases[] = {
        {"MP3 192k 48 kHz", Info(TAudioCodec::Mp3, "mp3", 48000, 2, 192), true, false},
        {"MP3 mono 44.1 kHz 64k", Info(TAudioCodec::Mp3, "mp3", 44100, 1, 64), true, false},
        {"MP3 320k", Info(TAudioCodec::Mp3, "mp3", 48000, 2, 320), false, false},
        {"MP3 VBR", Info(TAudioCodec::Mp3, "mp3", 44100, 2, 160, true), false, false},
        {"MP3 32 kHz", Info(TAudioCodec::Mp3, "mp3", 32000, 2, 128), false, false},
        {"MP3 5.1", Info(TAudioCodec::Mp3, "mp3", 48000, 6, 192), false, false},
        {"AAC-LC 256k 44.1", Info(TAudioCodec::Aac, kMp4Container, 44100, 2, 256, false, TAacProfile::Lc), false, true},
        {"AAC-LC 48 kHz", Info(TAudioCodec::Aac, kMp4Container, 48000, 2, 256, false, TAacProfile::Lc), false, false},
        {"HE-AAC", Info(TAudioCodec::Aac, kMp4Container, 44100, 2, 64, false, TAacProfile::He), false, false},
        {"AAC in ADTS", Info(TAudioCodec::Aac, "aac", 44100, 2, 128, false, TAacProfile::Lc), false, false},
        {"FLAC", Info(TAudioCodec::Flac, "flac", 44100, 2, 900), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MadeByConversion(mp3, c.File), c.Mp3) << c.What;
        EXPECT_EQ(MadeByConversion(aac, c.File), c.Aac) << c.What;
        // Copy converts nothing, so no file can be its output.
        EXPECT_FALSE(MadeByConversion(CopyProfile(), c.File)) << c.What;
    }
}

TEST(Profile, ConvertedRateFollowsTheSourceFamily) {
    // The default conversion caps the rate at 48000 Hz; the two copies below change the cap and
    // nothing else.
    const TConversion to48;
    TConversion to44 = to48;
    to44.MaxSampleRate = 44100;
    TConversion to32 = to48;
    to32.MaxSampleRate = 32000;
    // A source stays in its rate family where the cap allows: 88200 halves to 44100, while 96000
    // and 192000 go down to 48000. Low rates are raised, 22050 to 44100 and 32000 to 48000. A cap
    // below the family's rate wins, so 96000 under a 44100 cap gives 44100. A rate of 0 is treated
    // as 44100.
    const int cases[][4] = {
        // source, ≤ 48 kHz, ≤ 44.1 kHz, ≤ 32 kHz
        {44100, 44100, 44100, 32000}, {48000, 48000, 44100, 32000}, {88200, 44100, 44100, 32000},
        {96000, 48000, 44100, 32000}, {192000, 48000, 44100, 32000}, {22050, 44100, 44100, 32000},
        {32000, 48000, 44100, 32000}, {0, 44100, 44100, 32000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertedSampleRate(to48, c[0]), c[1]) << c[0];
        EXPECT_EQ(ConvertedSampleRate(to44, c[0]), c[2]) << c[0];
        EXPECT_EQ(ConvertedSampleRate(to32, c[0]), c[3]) << c[0];
    }
    // Mono is not widened to stereo; more than two channels are mixed down to two.
    EXPECT_EQ(ConvertedChannels(1), 1);
    EXPECT_EQ(ConvertedChannels(2), 2);
    EXPECT_EQ(ConvertedChannels(6), 2);
}

TEST(Profile, FileWithEveryKeyIsRead) {
    // The text also tries what editors and users do to such files: a UTF-8 byte order mark at the
    // start, CRLF and LF line ends mixed, both comment signs, a comment after a value, and names
    // and values in odd case.
    const char* text =
        "\xEF\xBB\xBF; my old car\r\n"
        "[Plays mp3]\r\n"
        "Container = mp3\r\n"
        "max_sample_rate = 44100   ; not 48k\r\n"
        "Max_Channels = 2\r\n"
        "Max_Bitrate = 256\r\n"
        "VBR = no\r\n"
        "\r\n"
        "[plays AAC]\n"
        "Container = m4a\n"
        "AAC_LC_Only = yes\n"
        "# the rest\n"
        "[Convert]\n"
        "Format = aac\n"
        "Bitrate = 160\n"
        "Max_Sample_Rate = 44100\n"
        "Cover_Size = 0\n"
        "[Layout]\n"
        "Songs_Per_Folder = 99\n"
        "Folders_Per_Level = 10\n"
        "Depth = 2\n"
        "Folder_Scheme = artist-album\n"
        "Play_Order = album-track\n"
        "Playlist_Separator = BackSlash\n"
        "Max_Files = 999\n"
        "Max_Folders = 100\n"
        "Max_Name_Length = 31\n"
        "Counts_Other_Files = yes\n"
        "File_System = FAT32\n"
        "Playlist = M3U8\n"
        "Playlist_Per_Album = yes\n"
        "Max_Playlist_Entries = 100\n"
        "Depth =\n"  // empty: left out
        "[fill]\n"
        "Choose = Favourites\n";
    TProfile p;
    std::string error;
    ASSERT_TRUE(ParseProfile(text, "old.ini", p, error)) << error;
    EXPECT_TRUE(p.Converts);
    // An ASSERT, because the checks below index both entries and would read past the end if one
    // were missing. Entries stand in the order of their sections.
    ASSERT_EQ(p.Plays.size(), 2u);
    EXPECT_EQ(p.Plays[0].Codec, TAudioCodec::Mp3);
    EXPECT_EQ(p.Plays[0].Container, "mp3");
    EXPECT_EQ(p.Plays[0].MaxSampleRate, 44100);
    EXPECT_EQ(p.Plays[0].MaxChannels, 2);
    EXPECT_EQ(p.Plays[0].MaxBitRateKbps, 256);
    EXPECT_FALSE(p.Plays[0].AllowVbr);
    EXPECT_EQ(p.Plays[1].Codec, TAudioCodec::Aac);
    // The file says m4a, but the profile holds the container name that TAudioInfo uses; Plays
    // compares the two, so the parser has to translate.
    EXPECT_EQ(p.Plays[1].Container, kMp4Container);
    EXPECT_TRUE(p.Plays[1].AacLcOnly);
    EXPECT_EQ(p.ConvertTo.Format, TOutputFormat::Aac);
    EXPECT_EQ(p.ConvertTo.BitRateKbps, 160);
    EXPECT_EQ(p.ConvertTo.MaxSampleRate, 44100);
    EXPECT_EQ(p.ConvertTo.Tags, TTagFormat::Mp4);  // follows the format
    EXPECT_EQ(p.ConvertTo.CoverMaxPx, 0);
    EXPECT_EQ(p.Layout.SongsPerFolder, 99);
    EXPECT_EQ(p.Layout.FoldersPerLevel, 10);
    // The later empty "Depth =" must not reset this to the default or to 0.
    EXPECT_EQ(p.Layout.MaxDepth, 2);
    EXPECT_EQ(p.Layout.Folders, TFolderScheme::ArtistAlbum);
    EXPECT_EQ(p.Choice, TFillChoice::Favourites);
    EXPECT_EQ(p.Layout.Order, TPlayOrder::AlbumTrack);
    EXPECT_TRUE(p.Layout.BackslashPaths);
    EXPECT_EQ(p.Layout.MaxFiles, 999);
    EXPECT_EQ(p.Layout.MaxFolders, 100);
    EXPECT_EQ(p.Layout.MaxNameLength, 31);
    EXPECT_TRUE(p.Layout.CountsOtherFiles);
    EXPECT_EQ(p.Layout.FileSystem, TUnitFileSystem::Fat32);
    EXPECT_EQ(p.Layout.Playlist, TPlaylistKind::M3u8);
    EXPECT_TRUE(p.Layout.PlaylistPerAlbum);
    EXPECT_EQ(p.Layout.MaxPlaylistEntries, 100);

    // The parsed limits at work, one per line: 48000 Hz exceeds 44100; VBR is refused although 200
    // kbps is within 256; exactly 256 kbps passes, as the limit is inclusive; HE-AAC fails the
    // LC-only rule.
    EXPECT_FALSE(Plays(p, Info(TAudioCodec::Mp3, "mp3", 48000)));
    EXPECT_FALSE(Plays(p, Info(TAudioCodec::Mp3, "mp3", 44100, 2, 200, true)));
    EXPECT_TRUE(Plays(p, Info(TAudioCodec::Mp3, "mp3", 44100, 2, 256)));
    EXPECT_FALSE(Plays(p, Info(TAudioCodec::Aac, kMp4Container, 44100, 2, 64, false, TAacProfile::He)));

    // An empty file converts everything to MP3 192k with ID3v2.3, albums in order.
    ASSERT_TRUE(ParseProfile("", "empty.ini", p, error)) << error;
    EXPECT_TRUE(p.Converts);
    EXPECT_EQ(p.Layout.Order, TPlayOrder::Source);
    // The two entries from the long file above are gone, so an empty text also resets the profile.
    EXPECT_TRUE(p.Plays.empty());
    EXPECT_EQ(p.ConvertTo.BitRateKbps, 192);
    EXPECT_EQ(p.ConvertTo.Tags, TTagFormat::Id3v23WithV1);
    // Plays goes by the [Plays] sections alone. Whether such an MP3 matches the profile's own
    // output is a separate question, answered by MadeByConversion.
    EXPECT_FALSE(Plays(p, Info(TAudioCodec::Mp3, "mp3")));
}

TEST(Profile, BadFileGetsOneLineNamingTheKeyAndTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"[Convert]\nBitrate = fast\n", "Profile p.ini, line 2: Bitrate = fast is not a whole number."},
        {"[Convert]\nBitrate = 200\n",
         "Profile p.ini, line 2: Bitrate = 200 is not an MP3 bitrate (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, "
         "224, 256 or 320)."},
        {"[Convert]\nBitrate = 600\nFormat = aac\n",
         "Profile p.ini, line 2: Bitrate = 600 is not an AAC bitrate from 32 to 512."},
        {"[Convert]\nFormat = ogg\n", "Profile p.ini, line 2: Format = ogg is not mp3 or aac."},
        {"[Convert]\nFormat = aac\n\nTags = id3v2.3\n",
         "Profile p.ini, line 4: Tags = id3v2.3 is not mp4, the tags of Format = aac."},
        {"[Convert]\nMax_Sample_Rate = 96000\n",
         "Profile p.ini, line 2: Max_Sample_Rate = 96000 is not 32000, 44100 or 48000."},
        {"[Convert]\nCover_Size = 5000\n", "Profile p.ini, line 2: Cover_Size = 5000 is not a whole number from 0 to 3000."},
        {"[Convert]\nBit_Rate = 192\n", "Profile p.ini, line 2: unknown key Bit_Rate in [Convert]."},
        {"[Plays mp3]\nVBR = sometimes\n", "Profile p.ini, line 2: VBR = sometimes is not yes or no."},
        {"[Plays mp3]\nMax_Bitrate = -1\n", "Profile p.ini, line 2: Max_Bitrate = -1 is not a whole number."},
        {"[Plays mp3]\nAAC_LC_Only = yes\n", "Profile p.ini, line 2: AAC_LC_Only = yes is not meant for [Plays aac] only."},
        {"[Plays mp3]\nContainer = tape\n",
         "Profile p.ini, line 2: Container = tape is not a container (mp3, m4a, ogg, flac, wav, aiff, wv, ape, asf, "
         "aac)."},
        {"; fine\n[Plays mp4]\n", "Profile p.ini, line 2: unknown section [Plays mp4]."},
        {"[Layout]\nFolder_Scheme = tree\n",
         "Profile p.ini, line 2: Folder_Scheme = tree is not flat, numbered or artist-album."},
        {"[Layout]\nPlay_Order = random\n", "Profile p.ini, line 2: Play_Order = random is not source, list, shuffled or album-track."},
        {"[Fill]\nChoose = best\n", "Profile p.ini, line 2: Choose = best is not random, favourites or albums."},
        {"[Fill]\nPlay_Order = list\n", "Profile p.ini, line 2: unknown key Play_Order in [Fill]."},
        {"[Layout]\nPlaylist_Separator = pipe\n",
         "Profile p.ini, line 2: Playlist_Separator = pipe is not slash or backslash."},
        {"[Layout]\nMax_Name_Length = 8\n",
         "Profile p.ini, line 2: Max_Name_Length = 8 is not 0 or a whole number from 12 on."},
        {"[Layout]\nFile_System = ntfs\n", "Profile p.ini, line 2: File_System = ntfs is not any, fat32 or exfat."},
        {"[Layout]\nCounts_Other_Files = some\n", "Profile p.ini, line 2: Counts_Other_Files = some is not yes or no."},
        {"[Layout]\nPlaylist = pls\n", "Profile p.ini, line 2: Playlist = pls is not m3u, m3u8 or none."},
        {"[Layout]\nMax_Playlist_Entries = -5\n",
         "Profile p.ini, line 2: Max_Playlist_Entries = -5 is not a whole number."},
        {"Bitrate = 192\n", "Profile p.ini, line 1: key Bitrate stands before any [section]."},
        {"[Convert]\nBitrate\n", "Profile p.ini, line 2: neither a [section] nor a key = value line."},
        {"[Convert\n", "Profile p.ini, line 1: neither a [section] nor a key = value line."},
    };
    for (const auto& [text, expected] : cases) {
        // Starts from a filled profile for each row, so that a parse writing into it before
        // failing would be noticed.
        TProfile p = CarProfile();
        std::string error;
        EXPECT_FALSE(ParseProfile(text, "p.ini", p, error)) << text;
        EXPECT_EQ(error, expected) << text;
        EXPECT_EQ(p.Name, "car") << text;  // untouched on failure
    }
}

TEST(Profile, LoadFindsBuiltInsUserProfilesAndFiles) {
    testsupport::TempDir dir;
    // The working folder belongs to the whole process and is changed further down. Declared after
    // dir, the guard is destroyed before it.
    testsupport::CwdGuard cwd;
    const std::string folder = dir / "profiles";
    testsupport::WriteFile(folder + "/bike.ini", "[Plays opus]\n");
    // A decoy: its 320 would show up below if a built-in name were looked up in the folder.
    testsupport::WriteFile(folder + "/car.ini", "[Convert]\nBitrate = 320\n");
    testsupport::WriteFile(folder + "/bad.ini", "[Convert]\n\nBitrate = lots\n");
    // Lies outside the profiles folder, so it can be reached only by its path.
    testsupport::WriteFile(dir / "elsewhere/van.ini", "[Convert]\nBitrate = 128\n");

    TProfile p;
    std::string error;
    // A bare name stands for a file in the folder, with .ini added; the profile is called by the
    // bare name.
    ASSERT_TRUE(LoadProfile("bike", folder, p, error)) << error;
    EXPECT_EQ(p.Name, "bike");
    ASSERT_EQ(p.Plays.size(), 1u);
    EXPECT_EQ(p.Plays[0].Codec, TAudioCodec::Opus);

    // Built-in names are never read from a file.
    ASSERT_TRUE(LoadProfile("car", folder, p, error)) << error;
    // 192 is the built-in's value; 320 would mean car.ini had been read.
    EXPECT_EQ(p.ConvertTo.BitRateKbps, 192);
    ASSERT_TRUE(LoadProfile("copy", folder, p, error)) << error;
    EXPECT_FALSE(p.Converts);

    // A file by its path, relative or full; its name is the full path.
    ASSERT_TRUE(LoadProfile(dir / "elsewhere/van.ini", folder, p, error)) << error;
    EXPECT_EQ(p.Name, dir / "elsewhere/van.ini");
    EXPECT_EQ(p.ConvertTo.BitRateKbps, 128);
    // The same file is now named relative to the working folder, and the profile must get the same
    // full-path name as before.
    platform::SetCurrentDir(dir.path());
    ASSERT_TRUE(LoadProfile("elsewhere/van.ini", folder, p, error)) << error;
    EXPECT_EQ(p.Name, dir / "elsewhere/van.ini");

    EXPECT_FALSE(LoadProfile("bad", folder, p, error));
    EXPECT_EQ(error, "Profile " + folder + "/bad.ini, line 3: Bitrate = lots is not a whole number.");
    EXPECT_FALSE(LoadProfile("truck", folder, p, error));
    // For a bare name the message lists the built-ins and the folder to use, so adding a built-in
    // means changing this text too.
    EXPECT_EQ(error, "Profile truck not found: the built-in profiles are copy, car, car-basic and phone, your own go in " +
                         folder + ".");
    EXPECT_FALSE(LoadProfile("nowhere/truck.ini", folder, p, error));
    // rfind with position 0 looks only at the start, so this is a "begins with" test that leaves
    // the rest of the message open.
    EXPECT_EQ(error.rfind("Profile nowhere/truck.ini not found", 0), 0u) << error;
}

TEST(Profile, UserProfilesLiveInTheConfigHome) {
    {
        // The block ends this guard's life before the next one sets the same variable.
        testsupport::EnvGuard xdg("XDG_CONFIG_HOME", "/x/cfg");
        EXPECT_EQ(UserProfileFolder(), "/x/cfg/trackferry/profiles");
    }
    {
        testsupport::EnvGuard xdg("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
        // HOME is set as well, so the fallback path does not depend on who runs the test.
        testsupport::EnvGuard home("HOME", "/home/u");
        EXPECT_EQ(UserProfileFolder(), "/home/u/.config/trackferry/profiles");
    }
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "trackferry/profiles/bike.ini", "[Plays opus]\n");
    // Points the config home at the temporary folder, where bike.ini was placed under
    // trackferry/profiles.
    testsupport::EnvGuard xdg("XDG_CONFIG_HOME", dir.path().c_str());
    TProfile p;
    std::string error;
    // Without a folder argument, the lookup goes to the user's profile folder, so this ties
    // LoadProfile to the path checked above.
    EXPECT_TRUE(LoadProfile("bike", p, error)) << error;
}
