// Converting one file: every kind of source comes out as an MP3 (or AAC in
// .m4a) a car or a phone plays, of the right length, with its tags and cover.
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <sys/stat.h>

#include <cmath>
#include <set>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "JpegSupport.h"
#include "TestSupport.h"
#include "core/audio/uConverter.h"
#include "core/audio/uTags.h"
#include "core/platform/FileSystem.h"

using testsupport::TFixtureFormat;
using testsupport::TempDir;

namespace {

const TConversion kCar{};  // MP3 CBR 192 kbit/s, ≤ 48 kHz, ID3v2.3 + ID3v1, cover ≤ 300 px
const TConversion kPhone{TOutputFormat::Aac, 256, 48000, TTagFormat::Mp4, 300};

std::string Converted(const std::string& source, const TConversion& conversion, const std::string& to) {
    std::string bytes;
    const TConvertResult result = TConverter(conversion).Convert(source, bytes);
    EXPECT_TRUE(result.Ok()) << source << ": " << result.Error;
    testsupport::WriteFile(to, bytes);
    return bytes;
}

struct TSourceCase {
    const char* Name;
    TFixtureFormat Format;
    testsupport::TToneSpec Spec;
    int Rate;      // what the output should be at
    int Channels;
};

// The sources a library holds, and the rate and channels each should land at.
const TSourceCase kSources[] = {
    {"flac", TFixtureFormat::Flac, {.Seconds = 3}, 44100, 2},
    {"opus", TFixtureFormat::Opus, {.Seconds = 3}, 48000, 2},
    {"vorbis", TFixtureFormat::Vorbis, {.Seconds = 3}, 44100, 2},
    {"aac", TFixtureFormat::AacLc, {.Seconds = 3}, 44100, 2},
    {"he_aac", TFixtureFormat::HeAac, {.Seconds = 3}, 44100, 2},
    {"alac", TFixtureFormat::Alac, {.Seconds = 3}, 44100, 2},
    {"wav", TFixtureFormat::Wav, {.Seconds = 3}, 44100, 2},
    {"aiff_24bit", TFixtureFormat::Aiff, {.Seconds = 3, .Bits = 24}, 44100, 2},
    {"wavpack", TFixtureFormat::WavPack, {.Seconds = 3}, 44100, 2},
    {"flac_96k", TFixtureFormat::Flac, {.Seconds = 3, .SampleRate = 96000, .Bits = 24}, 48000, 2},
    {"flac_88k2", TFixtureFormat::Flac, {.Seconds = 3, .SampleRate = 88200}, 44100, 2},
    {"flac_mono", TFixtureFormat::Flac, {.Seconds = 3, .Channels = 1}, 44100, 1},
    {"flac_22k05", TFixtureFormat::Flac, {.Seconds = 3, .SampleRate = 22050}, 44100, 2},
    {"wav_32k", TFixtureFormat::Wav, {.Seconds = 3, .SampleRate = 32000}, 48000, 2},
    {"wav_5_1", TFixtureFormat::Wav, {.Seconds = 3, .Channels = 6}, 44100, 2},
    {"mp3_vbr_48k", TFixtureFormat::Mp3Vbr, {.Seconds = 3, .SampleRate = 48000}, 48000, 2},
};

}  // namespace

class ConvertEachSource : public testing::TestWithParam<TSourceCase> {};

// Each kind of source becomes an MP3 of CBR 192k frames, MPEG-1 layer III
// throughout, with an Info frame so players know its length, at the rate and
// channels the car takes; it decodes to as many samples as the source holds.
TEST_P(ConvertEachSource, ToMp3ACarPlays) {
    const TSourceCase& c = GetParam();
    TempDir dir;
    const std::string source =
        testsupport::MakeAudio(dir / (std::string("in.") + testsupport::ExtensionOf(c.Format)), c.Format, c.Spec);
    const testsupport::TReadBack in = testsupport::ReadBack(source);
    ASSERT_TRUE(in.Opened);

    const std::string bytes = Converted(source, kCar, dir / "out.mp3");
    const testsupport::TReadBack out = testsupport::ReadBack(dir / "out.mp3");
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Format, "mp3");
    EXPECT_EQ(out.Codec, AV_CODEC_ID_MP3);
    EXPECT_EQ(out.BitRate, 192000);
    EXPECT_EQ(out.SampleRate, c.Rate);
    EXPECT_EQ(out.Channels, c.Channels);
    EXPECT_EQ(out.DecodeErrors, 0);

    const testsupport::TMp3Frames frames = testsupport::WalkMp3(bytes);
    EXPECT_TRUE(frames.Walked);
    EXPECT_EQ(frames.InfoTag, "Info");
    EXPECT_TRUE(frames.LameTag);
    ASSERT_FALSE(frames.BitRatesKbps.empty());
    EXPECT_EQ(std::count(frames.BitRatesKbps.begin(), frames.BitRatesKbps.end(), 192),
              static_cast<long>(frames.BitRatesKbps.size()));
    EXPECT_EQ(std::count(frames.SampleRates.begin(), frames.SampleRates.end(), c.Rate),
              static_cast<long>(frames.SampleRates.size()));

    // The length: nothing lost or added beyond a resampler's rounding, the
    // encoder's delay and padding trimmed by the LAME info a decoder reads.
    // The frame count alone (what the container tells) holds them, so it is
    // at most two frames longer.
    const double expected = static_cast<double>(in.DecodedSamples) * c.Rate / in.SampleRate;
    EXPECT_NEAR(static_cast<double>(out.DecodedSamples), expected, 2.0);
    EXPECT_NEAR(out.Seconds, expected / c.Rate, 2 * 1152.0 / c.Rate);
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertEachSource, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<TSourceCase>& param) { return std::string(param.param.Name); });

// The phone's conversion: AAC-LC in an MP4 (.m4a) container, 256 kbit/s,
// the length kept to the sample by the edit list (FFmpeg's decoder trims
// the priming by it, not the padding of the last frame).
TEST(Converter, ToAacLcInM4a) {
    struct TCase {
        TFixtureFormat Format;
        testsupport::TToneSpec Spec;
        int Rate, Channels;
    };
    const TCase cases[] = {
        {TFixtureFormat::Alac, {.Seconds = 3}, 44100, 2},
        {TFixtureFormat::Flac, {.Seconds = 3, .SampleRate = 96000, .Bits = 24}, 48000, 2},
        {TFixtureFormat::Wav, {.Seconds = 3, .Channels = 1}, 44100, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testsupport::ExtensionOf(c.Format) + std::to_string(c.Spec.SampleRate));
        TempDir dir;
        const std::string source =
            testsupport::MakeAudio(dir / (std::string("in.") + testsupport::ExtensionOf(c.Format)), c.Format, c.Spec);
        const testsupport::TReadBack in = testsupport::ReadBack(source);
        Converted(source, kPhone, dir / "out.m4a");
        const testsupport::TReadBack out = testsupport::ReadBack(dir / "out.m4a");
        ASSERT_TRUE(out.Opened);
        EXPECT_NE(out.Format.find("m4a"), std::string::npos) << out.Format;
        EXPECT_EQ(out.Codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(out.Profile, FF_PROFILE_AAC_LOW);
        EXPECT_EQ(out.SampleRate, c.Rate);
        EXPECT_EQ(out.Channels, c.Channels);
        if (c.Channels == 2) {
            EXPECT_NEAR(static_cast<double>(out.BitRate), 256000.0, 256000.0 * 0.1);
        }
        const double expected = static_cast<double>(in.DecodedSamples) * c.Rate / in.SampleRate;
        EXPECT_NEAR(out.Seconds, expected / c.Rate, 0.001);
        EXPECT_GE(static_cast<double>(out.DecodedSamples), expected - 2);
        EXPECT_LT(static_cast<double>(out.DecodedSamples), expected + 1024);
    }
}

// The same source converted twice gives the same bytes: what the cache
// keeps is what a conversion would give.
TEST(Converter, SameSourceSameBytes) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "a.flac", TFixtureFormat::Flac, {.Seconds = 2});
    testsupport::TFixtureTags tags;
    tags.Title = "Twice";
    tags.Cover = testsupport::MakeCoverJpeg(400, 400);
    testsupport::WriteTags(source, tags);
    for (const TConversion& conversion : {kCar, kPhone}) {
        std::string first, second;
        ASSERT_TRUE(TConverter(conversion).Convert(source, first).Ok());
        ASSERT_TRUE(TConverter(conversion).Convert(source, second).Ok());
        EXPECT_EQ(first, second);
    }
}

// What cannot be decoded gives a reason and no output; the source is left
// as it was.
TEST(Converter, DamagedSourceGivesAReasonAndNoOutput) {
    TempDir dir;
    const std::string good = testsupport::MakeAudio(dir / "good.flac", TFixtureFormat::Flac, {.Seconds = 3});
    const std::string whole = testsupport::ReadFile(good);

    std::string garbled = whole;  // the frames after the first half second overwritten
    for (std::size_t i = garbled.size() / 6; i < garbled.size(); ++i) garbled[i] = static_cast<char>(i * 7919 >> 3);
    testsupport::WriteFile(dir / "garbled.flac", garbled);
    testsupport::WriteFile(dir / "header_only.flac", whole.substr(0, 200));
    testsupport::MakeNotAudio(dir / "list.flac");
    testsupport::WriteFile(dir / "empty.mp3", "");

    struct TCase {
        const char* Name;
        const char* ReasonStart;
    };
    const TCase cases[] = {
        {"garbled.flac", "Decoding failed ("},
        {"header_only.flac", "Not readable as audio (End of file)"},
        {"list.flac", "No audio stream"},
        {"empty.mp3", "Not readable as audio ("},
        {"missing.flac", "Not readable as audio (No such file or directory)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / c.Name;
        const std::string before = testsupport::ReadFile(path);
        std::string out = "old";
        const TConvertResult result = TConverter(kCar).Convert(path, out);
        EXPECT_EQ(result.Status, TConvertStatus::Failed);
        EXPECT_TRUE(result.Error.starts_with(c.ReasonStart)) << result.Error;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(testsupport::ReadFile(path), before);
    }
}

// The stop check is asked often enough that a stop lands within a second:
// at least every tenth of a second of audio, and once it says stop the
// conversion ends at once, without output.
TEST(Converter, StopCheckIsAskedOftenAndStops) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "long.flac", TFixtureFormat::Flac, {.Seconds = 20});
    int asked = 0;
    std::string out;
    ASSERT_TRUE(TConverter(kCar).Convert(source, out, [&] { return ++asked, false; }).Ok());
    EXPECT_GE(asked, 200);

    for (const int stopAt : {1, 5, asked / 2}) {
        int calls = 0;
        const TConvertResult result = TConverter(kCar).Convert(source, out, [&] { return ++calls >= stopAt; });
        EXPECT_EQ(result.Status, TConvertStatus::Aborted) << stopAt;
        EXPECT_TRUE(out.empty());
    }
}

// Each conversion tells how far it is, in decoded time of the song's
// length, whatever the container says it in, up to the end.
TEST(Converter, TellsDecodedTimeOfTotal) {
    TempDir dir;
    for (const TFixtureFormat format :
         {TFixtureFormat::Flac, TFixtureFormat::Opus, TFixtureFormat::Vorbis, TFixtureFormat::AacLc,
          TFixtureFormat::Mp3Cbr, TFixtureFormat::Wav}) {
        const std::string source = testsupport::MakeAudio(
            dir / ("song" + std::to_string(static_cast<int>(format)) + ".x"), format, {.Seconds = 6});
        std::vector<std::pair<std::int64_t, std::int64_t>> told;
        std::string out;
        ASSERT_TRUE(TConverter(kCar)
                        .Convert(source, out, {}, [&](std::int64_t done, std::int64_t total) {
                            told.emplace_back(done, total);
                        })
                        .Ok())
            << source;
        ASSERT_GE(told.size(), 20u) << source;
        for (std::size_t i = 1; i < told.size(); ++i) {
            EXPECT_GE(told[i].first, told[i - 1].first) << source;
            EXPECT_EQ(told[i].second, told[0].second) << source;
        }
        EXPECT_NEAR(static_cast<double>(told[0].second), 6e6, 0.15e6) << source;
        EXPECT_LT(told.front().first, 1e6) << source;
        EXPECT_NEAR(static_cast<double>(told.back().first), static_cast<double>(told.back().second), 0.15e6)
            << source;
    }
}

// ---- tags and cover art ----------------------------------------------

namespace {

testsupport::TFixtureTags FullTags() {
    testsupport::TFixtureTags t;
    t.Title = "Über den Wolken";
    t.Artist = "Reinhard Mey";
    t.Album = "Mein achtel Lorbeerblatt";
    t.AlbumArtist = "Various Artists";
    t.Date = "1974";
    t.Genre = "Chanson";
    t.Track = 3;
    t.TrackTotal = 12;
    t.Disc = 1;
    t.DiscTotal = 2;
    t.TrackGain = "-6.52 dB";
    t.TrackPeak = "0.988235";
    t.AlbumGain = "-7.10 dB";
    t.AlbumPeak = "1.000000";
    return t;
}

std::string Text(TagLib::ID3v2::Tag* tag, const char* id) {
    const auto& frames = tag->frameListMap()[id];
    return frames.isEmpty() ? std::string() : frames.front()->toString().to8Bit(true);
}

std::string UserText(TagLib::ID3v2::Tag* tag, const char* description) {
    auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, description);
    return frame == nullptr || frame->fieldList().size() < 2 ? std::string() : frame->fieldList()[1].to8Bit(true);
}

std::string Mp4Text(TagLib::MP4::Tag* tag, const char* name) {
    const TagLib::MP4::Item item = tag->item(name);
    return item.isValid() && !item.toStringList().isEmpty() ? item.toStringList().front().to8Bit(true) : std::string();
}

}  // namespace

// Whatever a source keeps its tags in, the MP3 carries them as ID3v2.3 (with
// ReplayGain as TXXX frames) plus ID3v1, and the cover as a baseline JPEG of
// at most 300 × 300.
TEST(ConverterTags, KeptInMp3FromEveryTagKind) {
    const TFixtureFormat formats[] = {TFixtureFormat::Flac,   TFixtureFormat::Opus,  TFixtureFormat::Vorbis,
                                      TFixtureFormat::AacLc,  TFixtureFormat::Alac,  TFixtureFormat::Mp3Vbr,
                                      TFixtureFormat::Wav,    TFixtureFormat::Aiff,  TFixtureFormat::WavPack};
    testsupport::TFixtureTags tags = FullTags();
    tags.Cover = testsupport::MakeCoverJpeg(640, 480);
    for (const TFixtureFormat format : formats) {
        SCOPED_TRACE(testsupport::ExtensionOf(format));
        TempDir dir;
        const std::string source =
            testsupport::MakeAudio(dir / (std::string("in.") + testsupport::ExtensionOf(format)), format, {.Seconds = 1});
        testsupport::WriteTags(source, tags);
        const std::string before = testsupport::ReadFile(source);
        const std::string bytes = Converted(source, kCar, dir / "out.mp3");
        EXPECT_EQ(testsupport::ReadFile(source), before);  // the source is never written
        EXPECT_NE(bytes.find("TYER"), std::string::npos);
        EXPECT_EQ(bytes.find("TDRC"), std::string::npos);
        const testsupport::TMp3Frames frames = testsupport::WalkMp3(bytes);  // the tags around the frames, not in them
        EXPECT_TRUE(frames.Walked);
        EXPECT_TRUE(frames.HasId3v1);
        EXPECT_EQ(frames.InfoTag, "Info");

        TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
        ASSERT_TRUE(mp3.hasID3v2Tag());
        TagLib::ID3v2::Tag* id3 = mp3.ID3v2Tag();
        EXPECT_EQ(id3->header()->majorVersion(), 3u);
        EXPECT_EQ(Text(id3, "TIT2"), tags.Title);
        EXPECT_EQ(Text(id3, "TPE1"), tags.Artist);
        EXPECT_EQ(Text(id3, "TALB"), tags.Album);
        EXPECT_EQ(Text(id3, "TPE2"), tags.AlbumArtist);
        EXPECT_EQ(Text(id3, "TRCK"), "3/12");
        EXPECT_EQ(Text(id3, "TPOS"), "1/2");
        EXPECT_EQ(Text(id3, "TDRC"), "1974");  // TagLib reads v2.3's TYER as TDRC
        EXPECT_EQ(Text(id3, "TCON"), tags.Genre);
        EXPECT_EQ(UserText(id3, "REPLAYGAIN_TRACK_GAIN"), tags.TrackGain);
        EXPECT_EQ(UserText(id3, "REPLAYGAIN_TRACK_PEAK"), tags.TrackPeak);
        EXPECT_EQ(UserText(id3, "REPLAYGAIN_ALBUM_GAIN"), tags.AlbumGain);
        EXPECT_EQ(UserText(id3, "REPLAYGAIN_ALBUM_PEAK"), tags.AlbumPeak);

        ASSERT_TRUE(mp3.hasID3v1Tag());
        EXPECT_EQ(mp3.ID3v1Tag()->title().to8Bit(true), "Uber den Wolken");  // ID3v1 holds ASCII
        EXPECT_EQ(mp3.ID3v1Tag()->year(), 1974u);
        EXPECT_EQ(mp3.ID3v1Tag()->track(), 3u);

        const auto pictures = id3->frameListMap()["APIC"];
        ASSERT_EQ(pictures.size(), 1u);
        auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
        EXPECT_EQ(apic->mimeType(), "image/jpeg");
        EXPECT_EQ(apic->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        const auto jpeg = testsupport::JpegHeader(std::string(apic->picture().data(), apic->picture().size()));
        EXPECT_TRUE(jpeg.Baseline);
        EXPECT_EQ(jpeg.Width, 300);
        EXPECT_EQ(jpeg.Height, 225);
    }
}

// A disc-era unit reads ISO-8859-1 only: car-basic writes each ID3v2.3 text
// in it where the text fits, UTF-16 only where it does not, and ID3v1 as a
// transliteration; Tag_Text = unicode writes UTF-16 throughout.
TEST(ConverterTags, TextsAsTheUnitReadsThem) {
    TempDir dir;
    testsupport::TFixtureTags tags = FullTags();
    tags.Artist = "\xD0\xA7\xD0\xB0\xD0\xB9\xD0\xBA\xD0\xBE\xD0\xB2\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";  // Cyrillic, 10 letters
    tags.Album = "Stra\xC3\x9F" "e \xE2\x80\x93 Caf\xC3\xA9 \xC5\x81\xC3\xB3" "d\xC5\xBA";
    tags.Cover = testsupport::MakeCoverJpeg(64, 64);
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    testsupport::WriteTags(source, tags);
    TConversion basic = CarBasicProfile().ConvertTo;
    basic.CoverMaxPx = 300;  // the picture's description is looked at too
    for (const bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "unicode" : "latin1");
        basic.UnicodeText = unicode;
        Converted(source, basic, dir / "out.mp3");
        TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
        ASSERT_TRUE(mp3.hasID3v2Tag());
        const auto encoding = [&](const char* id) {
            const auto& frames = mp3.ID3v2Tag()->frameListMap()[id];
            EXPECT_FALSE(frames.isEmpty()) << id;
            return frames.isEmpty() ? TagLib::String::Latin1
                                    : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front())->textEncoding();
        };
        const TagLib::String::Type fitting = unicode ? TagLib::String::UTF16 : TagLib::String::Latin1;
        EXPECT_EQ(encoding("TIT2"), fitting);
        EXPECT_EQ(encoding("TALB"), TagLib::String::UTF16) << "a dash and an L with stroke";
        EXPECT_EQ(encoding("TPE1"), TagLib::String::UTF16);
        EXPECT_EQ(Text(mp3.ID3v2Tag(), "TPE1"), tags.Artist);
        EXPECT_EQ(Text(mp3.ID3v2Tag(), "TIT2"), tags.Title);
        const auto pictures = mp3.ID3v2Tag()->frameListMap()["APIC"];
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front())->textEncoding(), fitting);
        ASSERT_TRUE(mp3.hasID3v1Tag());
        EXPECT_EQ(mp3.ID3v1Tag()->title().to8Bit(true), "Uber den Wolken");
        EXPECT_EQ(mp3.ID3v1Tag()->artist().to8Bit(true), "??????????");
        EXPECT_EQ(mp3.ID3v1Tag()->album().to8Bit(true), "Strasse - Cafe Lodz");
    }
    // car-basic leaves the cover out.
    Converted(source, CarBasicProfile().ConvertTo, dir / "bare.mp3");
    TagLib::MPEG::File bare((dir / "bare.mp3").c_str());
    ASSERT_TRUE(bare.hasID3v2Tag());
    EXPECT_TRUE(bare.ID3v2Tag()->frameListMap()["APIC"].isEmpty());
}

// The phone's .m4a carries them as MP4 atoms, ReplayGain as iTunes' freeform
// replaygain_* items.
TEST(ConverterTags, KeptInM4a) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 1});
    testsupport::TFixtureTags tags = FullTags();
    tags.Cover = testsupport::MakeCoverJpeg(1200, 1200);
    testsupport::WriteTags(source, tags);
    Converted(source, kPhone, dir / "out.m4a");

    TagLib::MP4::File m4a((dir / "out.m4a").c_str());
    ASSERT_TRUE(m4a.isValid());
    TagLib::MP4::Tag* tag = m4a.tag();
    EXPECT_EQ(Mp4Text(tag, "\251nam"), tags.Title);
    EXPECT_EQ(Mp4Text(tag, "\251ART"), tags.Artist);
    EXPECT_EQ(Mp4Text(tag, "\251alb"), tags.Album);
    EXPECT_EQ(Mp4Text(tag, "aART"), tags.AlbumArtist);
    EXPECT_EQ(Mp4Text(tag, "\251day"), tags.Date);
    EXPECT_EQ(Mp4Text(tag, "\251gen"), tags.Genre);
    EXPECT_EQ(tag->item("trkn").toIntPair().first, 3);
    EXPECT_EQ(tag->item("trkn").toIntPair().second, 12);
    EXPECT_EQ(tag->item("disk").toIntPair().first, 1);
    EXPECT_EQ(tag->item("disk").toIntPair().second, 2);
    EXPECT_EQ(Mp4Text(tag, "----:com.apple.iTunes:replaygain_track_gain"), tags.TrackGain);
    EXPECT_EQ(Mp4Text(tag, "----:com.apple.iTunes:replaygain_track_peak"), tags.TrackPeak);
    EXPECT_EQ(Mp4Text(tag, "----:com.apple.iTunes:replaygain_album_gain"), tags.AlbumGain);
    EXPECT_EQ(Mp4Text(tag, "----:com.apple.iTunes:replaygain_album_peak"), tags.AlbumPeak);
    const auto covers = tag->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers.front().format(), TagLib::MP4::CoverArt::JPEG);
    const auto jpeg = testsupport::JpegHeader(std::string(covers.front().data().data(), covers.front().data().size()));
    EXPECT_TRUE(jpeg.Baseline);
    EXPECT_EQ(jpeg.Width, 300);
    EXPECT_EQ(jpeg.Height, 300);
}

// Several artists (Vorbis comments hold one field each) land in ID3v2.3's
// one text, "/" between them as v2.3 has it; Opus's R128 gains count as
// ReplayGain (5 dB apart in reference).
TEST(ConverterTags, SeveralArtistsAndR128) {
    TempDir dir;
    const std::string flac = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 1});
    {
        TagLib::FLAC::File f(flac.c_str());
        f.xiphComment(true)->addField("ARTIST", "Simon");
        f.xiphComment(true)->addField("ARTIST", "Garfunkel", false);
        ASSERT_TRUE(f.save());
    }
    EXPECT_EQ(ReadTags(flac).Artists, (std::vector<std::string>{"Simon", "Garfunkel"}));
    Converted(flac, kCar, dir / "out.mp3");
    TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
    EXPECT_EQ(Text(mp3.ID3v2Tag(), "TPE1"), "Simon/Garfunkel");

    const std::string opus = testsupport::MakeAudio(dir / "in.opus", TFixtureFormat::Opus, {.Seconds = 1});
    {
        TagLib::Ogg::Opus::File f(opus.c_str());
        f.tag()->addField("R128_TRACK_GAIN", "-2944");  // -11.5 dB against -23 LUFS
        f.tag()->addField("R128_ALBUM_GAIN", "256");
        ASSERT_TRUE(f.save());
    }
    const TTags tags = ReadTags(opus);
    EXPECT_EQ(tags.TrackGain, "-6.50 dB");
    EXPECT_EQ(tags.AlbumGain, "6.00 dB");
}

// Without a picture of its own a song takes cover.jpg or folder.jpg from its
// folder, in any letter case; with none, the MP3 has no picture.
TEST(ConverterTags, CoverFromBesideTheFile) {
    struct TCase {
        const char* Beside;  // nullptr: none
        bool Expected;
    };
    const TCase cases[] = {{"cover.jpg", true}, {"Folder.JPG", true}, {"COVER.JPG", true}, {"back.jpg", false},
                           {nullptr, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Beside != nullptr ? c.Beside : "none");
        TempDir dir;
        std::filesystem::create_directory(dir / "album");
        const std::string source = testsupport::MakeAudio(dir / "album/in.flac", TFixtureFormat::Flac, {.Seconds = 1});
        if (c.Beside != nullptr) testsupport::WriteFile(dir / (std::string("album/") + c.Beside), testsupport::MakeCoverJpeg(500, 500));
        Converted(source, kCar, dir / "out.mp3");
        TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
        const auto pictures = mp3.ID3v2Tag()->frameListMap()["APIC"];
        ASSERT_EQ(pictures.size(), c.Expected ? 1u : 0u);
        if (c.Expected) {
            auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
            EXPECT_EQ(testsupport::JpegHeader(std::string(apic->picture().data(), apic->picture().size())).Width, 300);
        }
    }
}

// A cover size of 0 leaves the cover out.
TEST(ConverterTags, NoCoverWhenTheProfileWantsNone) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 1});
    testsupport::TFixtureTags tags;
    tags.Title = "Bare";
    tags.Cover = testsupport::MakeCoverJpeg(100, 100);
    testsupport::WriteTags(source, tags);
    TConversion bare = kCar;
    bare.CoverMaxPx = 0;
    Converted(source, bare, dir / "out.mp3");
    TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
    EXPECT_EQ(Text(mp3.ID3v2Tag(), "TIT2"), "Bare");
    EXPECT_TRUE(mp3.ID3v2Tag()->frameListMap()["APIC"].isEmpty());
}

namespace {
// What the converter writes around the frames: the head before, the tail after.
std::int64_t Mp3TagBytes(const TTags& tags, const std::string& cover) {
    return static_cast<std::int64_t>(Mp3TagHead(tags, cover).size() + Mp3TagTail(tags).size());
}
}  // namespace

// The tags' figure is what the tags really take: a tagged output is an
// untagged one's frames plus exactly that.
TEST(ConverterTags, Mp3TagBytesIsWhatTheTagsTake) {
    TempDir dir;
    const std::string bare = testsupport::MakeAudio(dir / "bare.flac", TFixtureFormat::Flac, {.Seconds = 2});
    const std::string source = dir / "tagged.flac";
    testsupport::WriteFile(source, testsupport::ReadFile(bare));
    testsupport::TFixtureTags tags = FullTags();
    tags.Cover = testsupport::MakeCoverJpeg(640, 640);
    testsupport::WriteTags(source, tags);

    const std::string plain = Converted(bare, kCar, dir / "bare.mp3");
    const std::string tagged = Converted(source, kCar, dir / "tagged.mp3");
    TagLib::MPEG::File mp3((dir / "tagged.mp3").c_str());
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(mp3.ID3v2Tag()->frameListMap()["APIC"].front());
    ASSERT_NE(apic, nullptr);
    const std::string cover(apic->picture().data(), apic->picture().size());

    EXPECT_EQ(Mp3TagBytes(TTags{}, ""), 0);
    EXPECT_EQ(static_cast<std::int64_t>(tagged.size()), static_cast<std::int64_t>(plain.size()) + Mp3TagBytes(ReadTags(source), cover));
}

// ---- level, long packets, sources that are not files ------------------

namespace {

// What a decoder makes of a file: its channels, its peak sample (float, 1.0
// full scale) and the pitch of its first channel from its upward zero
// crossings.
struct TLevel {
    int Channels = 0;
    double Peak = 0;
    double Hertz = 0;
};

TLevel DecodedLevel(const std::string& path) {
    TLevel level;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return level;
    avformat_find_stream_info(ctx, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    level.Channels = dec->ch_layout.nb_channels;
    std::int64_t samples = 0, crossings = 0;
    float last = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const int channels = frame->ch_layout.nb_channels;
            const bool planar = av_sample_fmt_is_planar(format) != 0;
            const auto at = [&](int c, int i) -> float {
                const int plane = planar ? c : 0;
                const int k = planar ? i : i * channels + c;
                switch (av_get_packed_sample_fmt(format)) {
                    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(frame->extended_data[plane])[k];
                    case AV_SAMPLE_FMT_S16:
                        return static_cast<float>(reinterpret_cast<const std::int16_t*>(frame->extended_data[plane])[k]) / 32768.0f;
                    case AV_SAMPLE_FMT_S32:
                        return static_cast<float>(reinterpret_cast<const std::int32_t*>(frame->extended_data[plane])[k]) / 2147483648.0f;
                    default: ADD_FAILURE() << "sample format " << format; return 0;
                }
            };
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const float v = at(c, i);
                    level.Peak = std::max(level.Peak, static_cast<double>(std::fabs(v)));
                    if (c == 0) {
                        if (last < 0 && v >= 0) ++crossings;
                        last = v;
                    }
                }
            }
            samples += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    if (samples > 0) level.Hertz = static_cast<double>(crossings) * dec->sample_rate / static_cast<double>(samples);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return level;
}

std::int64_t SizeOf(int fd) {
    platform::TFileStat st;
    return platform::StatFd(fd, st) == 0 ? st.Size : -1;
}

}  // namespace

// A 5.1 source mixed down to stereo never clips: each channel of the
// fixture peaks at 0.525, and all of them added would reach past 1.0. The
// mix keeps the pitch, and both profiles give two channels.
TEST(Converter, DownmixStaysWithinFullScale) {
    TempDir dir;
    const std::string source =
        testsupport::MakeAudio(dir / "surround.wav", TFixtureFormat::Wav, {.Seconds = 2, .Channels = 6});
    const TLevel in = DecodedLevel(source);
    ASSERT_EQ(in.Channels, 6);
    EXPECT_GT(in.Peak, 0.5);
    const struct {
        const TConversion& Conversion;
        const char* Name;
    } cases[] = {{kCar, "out.mp3"}, {kPhone, "out.m4a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Converted(source, c.Conversion, dir / c.Name);
        const TLevel out = DecodedLevel(dir / c.Name);
        EXPECT_EQ(out.Channels, 2);
        EXPECT_LE(out.Peak, 1.0);
        EXPECT_GT(out.Peak, 0.25);  // mixed down, not silenced
        EXPECT_NEAR(out.Hertz, 440.0, 10.0);
    }
}

// A levelled conversion scales the samples by its gain before the encoder,
// in MP3 and in AAC, and its ReplayGain says what is left after it, so a
// player that reads the tags does not apply the gain a second time.
TEST(Converter, GainScalesTheSamplesAndTheReplayGainFollows) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 2});
    testsupport::TFixtureTags tags;
    tags.TrackGain = "-6.50 dB";
    tags.TrackPeak = "0.600000";
    tags.AlbumGain = "-7.00 dB";
    testsupport::WriteTags(source, tags);
    const struct {
        TConversion Conversion;
        const char* Name;
    } cases[] = {{kCar, "out.mp3"}, {kPhone, "out.m4a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string plain = dir / (std::string("plain-") + c.Name), quieter = dir / (std::string("q-") + c.Name);
        Converted(source, c.Conversion, plain);
        TConversion levelled = c.Conversion;
        levelled.GainDb = -6.0206;  // half the amplitude
        Converted(source, levelled, quieter);
        EXPECT_NEAR(DecodedLevel(quieter).Peak / DecodedLevel(plain).Peak, 0.5, 0.03);
        EXPECT_NEAR(DecodedLevel(quieter).Hertz, 440.0, 10.0);
        const TTags before = ReadTags(plain), after = ReadTags(quieter);
        EXPECT_EQ(before.TrackGain, "-6.50 dB");
        EXPECT_EQ(after.TrackGain, "-0.48 dB");
        EXPECT_EQ(after.AlbumGain, "-0.98 dB");
        EXPECT_EQ(after.TrackPeak, "0.300000");
        EXPECT_EQ(after.Title, before.Title);
    }
}

// A source that holds a minute of audio in one packet: the stop check is
// still asked while its samples are encoded (the output growing between
// two asks), and a stop asked for then ends the conversion long before the
// packet is through.
TEST(Converter, StopIsSeenInsideOneLongPacket) {
    TempDir dir;
    const std::string source = testsupport::MakeOnePacketPcm(dir / "one_packet.mka", 60);
    const platform::TFd whole(platform::AnonymousFile(dir.path()));
    ASSERT_GE(whole.get(), 0);
    std::set<std::int64_t> seenWhileWriting;
    const TConvertResult full = TConverter(kCar).Convert(source, whole.get(), [&] {
        if (const std::int64_t size = SizeOf(whole.get()); size > 0) seenWhileWriting.insert(size);
        return false;
    });
    ASSERT_TRUE(full.Ok()) << full.Error;
    EXPECT_NEAR(static_cast<double>(full.Size), 60 * 192000 / 8.0, 60 * 192000 / 8.0 * 0.02);
    EXPECT_GE(seenWhileWriting.size(), 20u);

    const platform::TFd stopped(platform::AnonymousFile(dir.path()));
    ASSERT_GE(stopped.get(), 0);
    int asked = 0;
    const TConvertResult result = TConverter(kCar).Convert(source, stopped.get(), [&] {
        ++asked;
        return SizeOf(stopped.get()) > 0;  // once output is being written
    });
    EXPECT_EQ(result.Status, TConvertStatus::Aborted);
    EXPECT_LT(SizeOf(stopped.get()), full.Size / 4);
}

// Running out of memory midway fails that one conversion with its line,
// what it held freed; the next conversion goes as if nothing happened. (The
// stop check stands in for the allocation that fails.)
TEST(Converter, OutOfMemoryFailsThatFileAlone) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "a.flac", TFixtureFormat::Flac, {.Seconds = 3});
    const TConverter converter(kCar);
    for (const int failAt : {1, 10}) {
        int asked = 0;
        std::string out;
        const TConvertResult result = converter.Convert(source, out, [&]() -> bool {
            if (++asked == failAt) throw std::bad_alloc();
            return false;
        });
        EXPECT_EQ(result.Status, TConvertStatus::Failed) << failAt;
        EXPECT_EQ(result.Error, "Not enough memory to convert it");
        EXPECT_TRUE(out.empty());
    }
    std::string out;
    EXPECT_TRUE(converter.Convert(source, out).Ok());
    EXPECT_FALSE(out.empty());
}

// A source swapped for a FIFO (or anything else not a plain file) since it
// was looked at is refused at once with a reason; nothing waits for a
// writer that never comes.
TEST(Converter, SourceThatIsNotAFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir / "swapped.flac";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        std::string out;
        const TConvertResult result = TConverter(kCar).Convert(path, out);
        EXPECT_EQ(result.Status, TConvertStatus::Failed);
        EXPECT_EQ(result.Error, "Not readable as audio (it is not a regular file)");
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(ReadTags(path) == TTags{});
    }
}

// ---- totals, genres, compilations, texts that are not UTF-8 -----------

namespace {

// Each source writes its totals, genres and compilation flag its own way.
void TagTheirWay(const std::string& path, TFixtureFormat format) {
    const auto list = [](std::initializer_list<const char*> values) {
        TagLib::StringList l;
        for (const char* v : values) l.append(v);
        return l;
    };
    switch (format) {
        case TFixtureFormat::Wav: {  // RIFF INFO alone
            TagLib::RIFF::WAV::File f(path.c_str());
            f.InfoTag()->setFieldText("INAM", "Info");
            f.InfoTag()->setFieldText("IPRT", "1/5");
            f.InfoTag()->setFieldText("IGNR", "Rock");
            ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::Info));
            break;
        }
        case TFixtureFormat::Flac: {
            TagLib::FLAC::File f(path.c_str());
            auto* x = f.xiphComment(true);
            x->addField("TRACKNUMBER", "1");
            x->addField("TRACKTOTAL", "5");
            x->addField("DISCNUMBER", "2");
            x->addField("DISCTOTAL", "3");
            x->addField("GENRE", "Rock");
            x->addField("GENRE", "Jazz", false);
            x->addField("COMPILATION", "1");
            ASSERT_TRUE(f.save());
            break;
        }
        case TFixtureFormat::Vorbis: {
            TagLib::Ogg::Vorbis::File f(path.c_str());
            f.tag()->addField("TRACKNUMBER", "1");
            f.tag()->addField("TOTALTRACKS", "5");
            f.tag()->addField("DISCNUMBER", "2/3");
            f.tag()->addField("GENRE", "Rock");
            f.tag()->addField("GENRE", "Jazz", false);
            f.tag()->addField("COMPILATION", "1");
            ASSERT_TRUE(f.save());
            break;
        }
        case TFixtureFormat::AacLc: {
            TagLib::MP4::File f(path.c_str());
            f.tag()->setItem("trkn", TagLib::MP4::Item(1, 5));
            f.tag()->setItem("disk", TagLib::MP4::Item(2, 3));
            f.tag()->setItem("\251gen", list({"Rock", "Jazz"}));
            f.tag()->setItem("cpil", TagLib::MP4::Item(true));
            ASSERT_TRUE(f.save());
            break;
        }
        case TFixtureFormat::Mp3Cbr: {  // ID3v2.4: several texts in one frame
            TagLib::MPEG::File f(path.c_str());
            TagLib::PropertyMap map;
            map.replace("TRACKNUMBER", list({"1/5"}));
            map.replace("DISCNUMBER", list({"2/3"}));
            map.replace("GENRE", list({"Rock", "Jazz"}));
            map.replace("COMPILATION", list({"1"}));
            f.ID3v2Tag(true)->setProperties(map);
            ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
            break;
        }
        default: FAIL() << "no way of its own";
    }
}

}  // namespace

// Track and disc totals, every genre and the compilation flag survive the
// conversion from each source's way of keeping them: "n/m" in ID3v2.3's
// TRCK and TPOS, the genres sharing TCON as v2.3 has one text per frame,
// TCMP for the compilation; in M4A trkn and disk pairs, one ©gen item per
// genre and cpil.
TEST(ConverterTags, TotalsGenresAndCompilationKept) {
    struct TCase {
        TFixtureFormat Format;
        const char* Disc;    // TPOS expected
        const char* Genre;   // TCON expected
        bool Compilation;
    };
    const TCase cases[] = {
        {TFixtureFormat::Wav, "", "Rock", false},
        {TFixtureFormat::Flac, "2/3", "Rock/Jazz", true},
        {TFixtureFormat::Vorbis, "2/3", "Rock/Jazz", true},
        {TFixtureFormat::AacLc, "2/3", "Rock/Jazz", true},
        {TFixtureFormat::Mp3Cbr, "2/3", "Rock/Jazz", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testsupport::ExtensionOf(c.Format));
        TempDir dir;
        const std::string source = testsupport::MakeAudio(
            dir / (std::string("in.") + testsupport::ExtensionOf(c.Format)), c.Format, {.Seconds = 0.5});
        TagTheirWay(source, c.Format);
        Converted(source, kCar, dir / "out.mp3");
        TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
        ASSERT_TRUE(mp3.hasID3v2Tag());
        TagLib::ID3v2::Tag* id3 = mp3.ID3v2Tag();
        EXPECT_EQ(Text(id3, "TRCK"), "1/5");
        EXPECT_EQ(Text(id3, "TPOS"), c.Disc);
        EXPECT_EQ(Text(id3, "TCON"), c.Genre);
        EXPECT_EQ(Text(id3, "TCMP"), c.Compilation ? "1" : "");

        if (c.Format == TFixtureFormat::Wav) continue;
        Converted(source, kPhone, dir / "out.m4a");
        TagLib::MP4::File m4a((dir / "out.m4a").c_str());
        ASSERT_TRUE(m4a.isValid());
        TagLib::MP4::Tag* tag = m4a.tag();
        EXPECT_EQ(tag->item("trkn").toIntPair().first, 1);
        EXPECT_EQ(tag->item("trkn").toIntPair().second, 5);
        EXPECT_EQ(tag->item("disk").toIntPair().second, 3);
        EXPECT_EQ(tag->item("\251gen").toStringList().toString("|").to8Bit(true), "Rock|Jazz");
        EXPECT_TRUE(tag->item("cpil").toBool());
    }
}

// A text holding bytes that are not UTF-8 (a Latin-1 "é" in a Vorbis
// comment) keeps its valid part, the bad byte shown as U+FFFD, where it
// used to be dropped whole; in the converted file too.
TEST(ConverterTags, TextThatIsNotUtf8IsRepaired) {
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    {
        TagLib::FLAC::File f(source.c_str());
        f.xiphComment(true)->addField("TITLE", "Caf# noir");
        f.xiphComment(true)->addField("ARTIST", "Ren# Aubry");
        f.xiphComment(true)->addField("ALBUM", "Fine");
        ASSERT_TRUE(f.save());
    }
    std::string bytes = testsupport::ReadFile(source);
    for (const char* text : {"Caf# noir", "Ren# Aubry"}) {
        const auto at = bytes.find(text);
        ASSERT_NE(at, std::string::npos);
        bytes[at + std::string(text).find('#')] = '\xe9';  // same length: the block stays whole
    }
    testsupport::WriteFile(source, bytes);

    const TTags tags = ReadTags(source);
    EXPECT_EQ(tags.Title, "Caf\uFFFD noir");
    EXPECT_EQ(tags.Artists, std::vector<std::string>{"Ren\uFFFD Aubry"});
    EXPECT_EQ(tags.Album, "Fine");
    Converted(source, kCar, dir / "out.mp3");
    TagLib::MPEG::File mp3((dir / "out.mp3").c_str());
    EXPECT_EQ(Text(mp3.ID3v2Tag(), "TIT2"), "Caf\uFFFD noir");
    EXPECT_EQ(Text(mp3.ID3v2Tag(), "TPE1"), "Ren\uFFFD Aubry");
}

// What another tag reader (mutagen, which we did not write) makes of the
// converted files: the same totals, genres and compilation flag, and the
// MP3's tag is ID3v2.3. Skipped where mutagen is not installed.
TEST(ConverterTags, AnotherReaderSeesTheSameTags) {
    if (std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) GTEST_SKIP() << "no mutagen";
    TempDir dir;
    const std::string source = testsupport::MakeAudio(dir / "in.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    testsupport::TFixtureTags tags = FullTags();
    testsupport::WriteTags(source, tags);
    TagTheirWay(source, TFixtureFormat::Flac);  // genres Rock and Jazz, a compilation
    Converted(source, kCar, dir / "out.mp3");
    Converted(source, kPhone, dir / "out.m4a");
    const std::string script = dir / "read.py";
    testsupport::WriteFile(script, R"(import sys
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
t = ID3(sys.argv[1])
print('v2.%d' % t.version[1], t['TIT2'], t['TRCK'], t['TPOS'], t['TCON'], t['TCMP'], sep='|')
m = MP4(sys.argv[2])
print(m['\xa9nam'][0], m['trkn'][0], m['disk'][0], ','.join(m['\xa9gen']), m['cpil'], sep='|')
)");
    const std::string command = "/usr/bin/python3 " + script + " " + (dir / "out.mp3") + " " + (dir / "out.m4a");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string seen;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) seen += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << seen;
    EXPECT_EQ(seen, "v2.3|" + tags.Title + "|1/5|2/3|Rock/Jazz|1\n" + tags.Title + "|(1, 5)|(2, 3)|Rock,Jazz|True\n");
}
