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
#include <taglib/xiphcomment.h>

#include <cmath>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "JpegSupport.h"
#include "TestSupport.h"
#include "core/audio/uConverter.h"
#include "core/audio/uTags.h"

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
        EXPECT_EQ(mp3.ID3v1Tag()->title().to8Bit(true), tags.Title);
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

// The estimate's figure for our tags is what the tags really take: a tagged
// output is an untagged one's frames plus exactly that.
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
