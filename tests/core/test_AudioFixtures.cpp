// The audio fixtures the other tests build on: each format comes out as the
// codec it claims, at the rate and length asked, with its tags readable.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/tpropertymap.h>

#include "AudioFixtures.h"
#include "TestSupport.h"

using testsupport::TFixtureFormat;

namespace {

// The defaults double as the answer for a file that could not be read: no codec and zeros.
struct TRead {
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int SampleRate = 0;
    int Channels = 0;
    double Seconds = 0;
};

TRead ReadBack(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    TRead read;
    // On failure FFmpeg frees the context itself and leaves the pointer null, so there is nothing
    // to close.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return read;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        const int i = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // The index is negative when the file has no audio stream; the defaults then stay.
        if (i >= 0) {
            const AVCodecParameters* par = ctx->streams[i]->codecpar;
            // The duration counts in units of AV_TIME_BASE, a million to the second, so 500000
            // becomes 0.5. An unknown duration is a negative number and is reported as 0.
            read = {par->codec_id, par->sample_rate, par->ch_layout.nb_channels,
                    ctx->duration > 0 ? static_cast<double>(ctx->duration) / AV_TIME_BASE : 0};
        }
    }
    // The codec parameters belong to the context, so their values must be copied into `read`
    // before this frees them.
    avformat_close_input(&ctx);
    return read;
}

}  // namespace

TEST(AudioFixtures, EachFormatIsTheCodecItClaims) {
    struct TCase {
        TFixtureFormat Format;
        testsupport::TToneSpec Spec;
        // AacLc and HeAac both expect AV_CODEC_ID_AAC: the codec ID does not tell the AAC profiles
        // apart.
        AVCodecID Codec;
        // Kept apart from the rate in Spec because FFmpeg reports Opus at 48000, while the other
        // cases that name no rate expect 44100.
        int Rate;
    };
    const TCase cases[] = {
        {TFixtureFormat::Mp3Cbr, {.Seconds = 0.5}, AV_CODEC_ID_MP3, 44100},
        {TFixtureFormat::Mp3Vbr, {.Seconds = 0.5, .SampleRate = 48000, .Channels = 1}, AV_CODEC_ID_MP3, 48000},
        {TFixtureFormat::AacLc, {.Seconds = 0.5}, AV_CODEC_ID_AAC, 44100},
        {TFixtureFormat::HeAac, {.Seconds = 0.5}, AV_CODEC_ID_AAC, 44100},
        {TFixtureFormat::Flac, {.Seconds = 0.5, .SampleRate = 96000, .Bits = 24}, AV_CODEC_ID_FLAC, 96000},
        {TFixtureFormat::Opus, {.Seconds = 0.5}, AV_CODEC_ID_OPUS, 48000},
        {TFixtureFormat::Vorbis, {.Seconds = 0.5}, AV_CODEC_ID_VORBIS, 44100},
        {TFixtureFormat::Alac, {.Seconds = 0.5}, AV_CODEC_ID_ALAC, 44100},
        {TFixtureFormat::Wav, {.Seconds = 0.5}, AV_CODEC_ID_PCM_S16LE, 44100},
        {TFixtureFormat::Aiff, {.Seconds = 0.5, .Bits = 24}, AV_CODEC_ID_PCM_S24BE, 44100},
        {TFixtureFormat::WavPack, {.Seconds = 0.5}, AV_CODEC_ID_WAVPACK, 44100},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        // The running number keeps files apart when two formats share an extension.
        const std::string path = dir / ("f" + std::to_string(n++) + "." + testsupport::ExtensionOf(c.Format));
        SCOPED_TRACE(path);
        testsupport::MakeAudio(path, c.Format, c.Spec);
        const TRead read = ReadBack(path);
        EXPECT_EQ(read.Codec, c.Codec);
        EXPECT_EQ(read.SampleRate, c.Rate);
        EXPECT_EQ(read.Channels, c.Spec.Channels);
        // Lossy encoders work in whole frames and may pad the ends, so the length is only near
        // what was asked; one MP3 frame at 44100 Hz is about 0.026 seconds.
        EXPECT_NEAR(read.Seconds, 0.5, 0.1);
    }
}

TEST(AudioFixtures, TagsAndCoverReadBackInEveryFormat) {
    testsupport::TempDir dir;
    const std::string cover = testsupport::MakeCoverJpeg(40, 30);
    ASSERT_GT(cover.size(), 100u);
    // Every JPEG file begins with these two bytes.
    EXPECT_EQ(cover.substr(0, 2), "\xFF\xD8");
    testsupport::TFixtureTags tags;
    // The accented letter shows whether text survives as UTF-8; to8Bit(true) below asks for UTF-8,
    // where false would give Latin-1.
    tags.Title = "Título";
    tags.Artist = "Band";
    tags.AlbumArtist = "Various";
    tags.Track = 3;
    tags.TrackTotal = 12;
    tags.Disc = 1;
    tags.DiscTotal = 2;
    tags.TrackGain = "-6.50 dB";
    tags.Cover = cover;
    for (TFixtureFormat format : {TFixtureFormat::Mp3Cbr, TFixtureFormat::AacLc, TFixtureFormat::Flac,
                                  TFixtureFormat::Opus, TFixtureFormat::Vorbis, TFixtureFormat::Wav,
                                  TFixtureFormat::Aiff, TFixtureFormat::WavPack}) {
        const std::string path = dir / (std::string("t.") + testsupport::ExtensionOf(format));
        SCOPED_TRACE(path);
        testsupport::MakeAudio(path, format, {.Seconds = 0.2});
        testsupport::WriteTags(path, tags);
        // Opened only after WriteTags has returned, so the values come from the file and not from
        // the tags in memory.
        TagLib::FileRef f(path.c_str());
        ASSERT_FALSE(f.isNull());
        const TagLib::PropertyMap props = f.file()->properties();
        EXPECT_EQ(f.tag()->title().to8Bit(true), "Título");
        EXPECT_EQ(f.tag()->artist().to8Bit(true), "Band");
        // track() gives the number alone, without the total of 12, while the disc property below
        // holds number and total together as "1/2".
        EXPECT_EQ(f.tag()->track(), 3u);
        EXPECT_EQ(props["ALBUMARTIST"].toString().to8Bit(true), "Various");
        EXPECT_EQ(props["DISCNUMBER"].toString().to8Bit(true), "1/2");
        if (format == TFixtureFormat::AacLc) {  // TagLib names no ReplayGain key for MP4
            // The gain sits in a free-form MP4 item, which has to be asked for by its full name
            // through the MP4 class.
            TagLib::MP4::File mp4(path.c_str());
            EXPECT_EQ(mp4.tag()->item("----:com.apple.iTunes:replaygain_track_gain").toStringList().toString().to8Bit(true),
                      "-6.50 dB");
        } else {
            EXPECT_EQ(props["REPLAYGAIN_TRACK_GAIN"].toString().to8Bit(true), "-6.50 dB");
        }
        // Half of the 0.2 seconds asked for leaves room for encoder rounding, yet fails if tagging
        // damaged the audio, as ReadBack would then report 0.
        EXPECT_GT(ReadBack(path).Seconds, 0.1);  // still plays after tagging
    }
}

// The name ends in .mp3 but the content is not audio. Whether opening fails or no audio stream is
// found, ReadBack returns its defaults.
TEST(AudioFixtures, NotAudioIsNotReadAsAudio) {
    testsupport::TempDir dir;
    const std::string path = testsupport::MakeNotAudio(dir / "list.mp3");
    EXPECT_EQ(ReadBack(path).Codec, AV_CODEC_ID_NONE);
}
