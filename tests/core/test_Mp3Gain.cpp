/*
 * Checks that MP3 loudness can be changed by rewriting gain fields inside the encoded frames,
 * without decoding and encoding again. Fixture files are made on disk, read as bytes and run
 * through the gain editor; source and result are then compared twice, byte by byte against a map
 * of the frames and sample by sample after decoding both. Further tests cover the limits of the
 * gain field, the choice of step count, and the file-level path, where levelling has to come
 * before the ReplayGain tags are shifted on the same output descriptor.
 */
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "core/audio/uAv.h"
#include "core/audio/uMp3Gain.h"
#include "core/audio/uMpegAudio.h"
#include "core/audio/uTags.h"
#include "core/platform/FileSystem.h"

namespace {

using testsupport::TFixtureFormat;

// Every sample the float decoder gives, channels interleaved.
std::vector<float> Decode(const std::string& path) {
    // Each failed setup step returns this still empty, so a caller has to check the size before it
    // trusts a comparison.
    std::vector<float> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    const av::TInput input(format);
    if (avformat_find_stream_info(format, nullptr) < 0) return out;
    // Asked for by name because the loop below reads planar 32-bit floats, one plane per channel;
    // a decoder with integer output would be misread there.
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (codec == nullptr || stream < 0) return out;
    const av::TCodec decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return out;
    const av::TPacket packet(av_packet_alloc());
    const av::TFrame frame(av_frame_alloc());
    // One packet may yield no frame or several, so this receives until the decoder reports that it
    // wants more input or has ended.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < channels; ++c)
                    out.push_back(reinterpret_cast<const float*>(frame->extended_data[c])[i]);
        }
    };
    while (av_read_frame(format, packet.get()) == 0) {
        // Packets of other streams, such as an embedded cover picture, are passed over. The unref
        // that follows runs for those too, since each successful read hands over a new reference.
        if (packet->stream_index == stream) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet tells the decoder that input has ended, so the last drain can collect frames
    // it still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

// Where each frame of audio starts, and how long its header and side
// information are: the only bytes a change of gain may touch.
struct TFrameSpan {
    std::size_t At;
    // Counted from At and including the four header bytes: 32 bytes of side information give 36.
    std::size_t Head;
};
// Hops from frame to frame by each one's own length, starting where ReadMp3Start finds the first.
// The walk ends at the first position that does not parse as a frame or has fewer than four bytes
// left; a file without a start gives an empty list.
std::vector<TFrameSpan> Frames(const std::string& bytes) {
    std::vector<TFrameSpan> out;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    TMp3Start start;
    if (!ReadMp3Start(bytes, start)) return out;
    std::size_t at = start.FrameOffset;
    TMp3Frame f;
    while (at + 4 <= bytes.size() && ReadMp3Frame(data + at, f)) {
        out.push_back({at, 4 + static_cast<std::size_t>(f.SideInfoBytes)});
        at += static_cast<std::size_t>(f.Bytes);
    }
    return out;
}

// Feeds the editor as a stream would. Edit changes the buffer in place and returns how many
// leading bytes are finished; the rest waits in pending for the next piece. With 2000 bytes and a
// chunk of 777, pieces start at 0, 777 and 1554, and the third is marked last. The chunk must be
// above zero or the loop never advances.
std::string Levelled(const std::string& source, int steps, std::size_t chunk, TMp3GainEditor* stats = nullptr) {
    TMp3GainEditor editor(steps);
    std::string out, pending;
    for (std::size_t at = 0; at < source.size(); at += chunk) {
        pending += source.substr(at, chunk);
        const bool last = at + chunk >= source.size();
        const std::size_t done = editor.Edit(reinterpret_cast<unsigned char*>(pending.data()), pending.size(), last);
        out += pending.substr(0, done);
        pending.erase(0, done);
    }
    // Whatever Edit left unfinished after the last piece is still appended, so no source byte is
    // dropped here.
    out += pending;
    // Copies the whole editor out for its counters, replacing the zero-step one the caller had to
    // construct.
    if (stats != nullptr) *stats = editor;
    return out;
}

}  // namespace

// A copy levelled by whole steps decodes to the source's samples scaled by
// 2^(steps/4); it has the source's length and frames, and only the gain bits
// of the side information differ, tags and audio data untouched. The same
// bytes come out however the file streams past.
TEST(Mp3Gain, LevelledCopyIsTheSourceScaledAndNothingElse) {
    testsupport::TempDir dir;
    struct Case {
        const char* Name;
        TFixtureFormat Format;
        int Rate, Channels;
    } cases[] = {
        {"stereo.mp3", TFixtureFormat::Mp3Cbr, 44100, 2},
        {"vbr.mp3", TFixtureFormat::Mp3Vbr, 44100, 2},
        {"mono-mpeg2.mp3", TFixtureFormat::Mp3Cbr, 22050, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = testsupport::MakeAudio(dir / c.Name, c.Format,
                                                        {.Seconds = 1.5, .SampleRate = c.Rate, .Channels = c.Channels});
        testsupport::TFixtureTags tags;
        tags.Title = "Tagged";
        tags.Id3v1 = true;
        testsupport::WriteTags(path, tags);
        const std::string source = testsupport::ReadFile(path);
        const std::vector<float> original = Decode(path);
        ASSERT_GT(original.size(), 1000u);
        const auto frames = Frames(source);
        ASSERT_GT(frames.size(), 10u);

        for (const int steps : {2, -3}) {
            SCOPED_TRACE(steps);
            TMp3GainEditor stats(0);
            const std::string copy = Levelled(source, steps, 100000, &stats);
            ASSERT_EQ(copy.size(), source.size());
            // Leaves room for one walked frame that is not changed.
            EXPECT_GE(stats.FramesChanged(), static_cast<std::int64_t>(frames.size()) - 1);
            EXPECT_EQ(stats.GranulesClamped(), 0);
            EXPECT_EQ(Levelled(source, steps, 777), copy) << "the same bytes in small pieces";
            for (std::size_t i = 0; i < source.size(); ++i) {
                if (source[i] == copy[i]) continue;
                // Stricter than the span itself, as the four header bytes are excluded: a frame at
                // 1000 with a Head of 36 allows changes at 1004 to 1035.
                const bool inSideInfo = std::any_of(frames.begin(), frames.end(), [&](const TFrameSpan& f) {
                    return i >= f.At + 4 && i < f.At + f.Head;
                });
                ASSERT_TRUE(inSideInfo) << "byte " << i << " changed outside a frame's side information";
            }
            testsupport::WriteFile(dir / "copy.mp3", copy);
            const std::vector<float> levelled = Decode(dir / "copy.mp3");
            // Must stop the test on a mismatch, because the loop below indexes both vectors by the
            // original's size.
            ASSERT_EQ(levelled.size(), original.size());
            // Two steps up give about 1.414, three down about 0.595.
            const double factor = std::pow(2.0, steps / 4.0);
            double worst = 0;
            for (std::size_t i = 0; i < original.size(); ++i)
                worst = std::max(worst, std::abs(levelled[i] - original[i] * factor));
            // Full scale is 1.0, so this allows roughly three steps of a 16-bit sample.
            EXPECT_LT(worst, 1e-4);
        }
    }
}

TEST(Mp3Gain, GainsStopAtTheirEndsAndJunkIsLeftAlone) {
    testsupport::TempDir dir;
    const std::string path = testsupport::MakeAudio(dir / "a.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
    const std::string source = testsupport::ReadFile(path);
    TMp3GainEditor stats(0);
    // The gain field has eight bits, 0 to 255, so 300 steps up overshoots from any starting value
    // and has to be clamped.
    const std::string loudest = Levelled(source, 300, 4096, &stats);
    EXPECT_EQ(loudest.size(), source.size());
    EXPECT_GT(stats.GranulesClamped(), 0);

    // Bytes that only look like frames here and there: nothing is taken for one.
    std::string junk(20000, '\0');
    // The last replacement starts at 19982 and ends inside the string, so the junk keeps its 20000
    // bytes.
    for (std::size_t i = 0; i < junk.size(); i += 97) junk.replace(i, 4, "\xFF\xFB\x90\x64", 4);
    TMp3GainEditor none(0);
    EXPECT_EQ(Levelled(junk, 4, 1000, &none), junk);
    EXPECT_EQ(none.FramesChanged(), 0);
}

TEST(Mp3Gain, StepsCrcAndUndoText) {
    // A step is a factor of 2^(1/4), about 1.505 dB. 4.4 dB is 2.92 steps, so 3, or 4.515 dB; with
    // 4.0 dB of headroom that is too much and 2 remain. Negative headroom forces a cut even when
    // the wanted gain is positive.
    struct Case {
        double Gain, Headroom;
        int Steps;
    } cases[] = {
        {4.4, 10, 3},   // nearest step
        {4.4, 4.0, 2},  // the nearest would pass the peak
        {-5.0, 3, -3},  // quieter
        {6.0, -0.5, -1}, // already past the limit: one step down
        {0.7, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Mp3GainSteps(c.Gain, c.Headroom), c.Steps) << c.Gain << " " << c.Headroom;
    const char* check = "123456789";
    // The length is in bits: nine characters of eight.
    EXPECT_EQ(Mp3Crc(reinterpret_cast<const unsigned char*>(check), 72), 0xAEE7);
    EXPECT_EQ(Mp3GainUndoText(3), "+003,+003,N");
    EXPECT_EQ(Mp3GainUndoText(-2), "-002,-002,N");
}

// A levelled copy's ReplayGain tags say what is left to do: the gain applied
// is taken off the gains and the peaks scaled by it, in the tag's own
// version; the audio is the levelled audio, the ID3v1 and undo tags stay.
TEST(Mp3Gain, ReplayGainTagsOfALevelledCopySayWhatIsLeft) {
    testsupport::TempDir dir;
    const std::string path = testsupport::MakeAudio(dir / "song.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 1.0});
    testsupport::TFixtureTags tags;
    tags.Title = "Song";
    tags.TrackGain = "-6.50 dB";
    tags.TrackPeak = "0.500000";
    tags.AlbumGain = "-7.00 dB";
    tags.AlbumPeak = "0.600000";
    tags.Id3v23 = true;
    tags.Id3v1 = true;
    testsupport::WriteTags(path, tags);

    const int steps = -3;
    // About -4.515 dB, so the track gain should end near -1.985 dB and its peak near 0.297.
    const double applied = steps * kMp3GainStepExactDb;
    const platform::TFd in(platform::OpenForRead(path));
    const std::string copy = dir / "copy.mp3";
    // Read and write, as the copy's nameless file is.
    const platform::TFd out(::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(in.get(), 0);
    ASSERT_GE(out.get(), 0);
    std::int64_t written = 0;
    // Has to fill the output first, since the shift below works on the tags already in that file.
    ASSERT_EQ(LevelMp3(in.get(), out.get(), steps, written), 0);
    ASSERT_TRUE(ShiftMp3ReplayGain(out.get(), applied));

    const TTags read = ReadTags(copy);
    EXPECT_EQ(read.Title, "Song");
    // The tag text starts with the number, and stod stops before the unit. The tolerance covers
    // rounding to two decimals, which can be off by 0.005.
    EXPECT_NEAR(std::stod(read.TrackGain), -6.50 - applied, 0.006);
    EXPECT_NEAR(std::stod(read.AlbumGain), -7.00 - applied, 0.006);
    EXPECT_NEAR(std::stod(read.TrackPeak), 0.5 * std::pow(10, applied / 20), 1e-5);
    EXPECT_NEAR(std::stod(read.AlbumPeak), 0.6 * std::pow(10, applied / 20), 1e-5);
    const std::string bytes = testsupport::ReadFile(copy);
    // The byte at offset 3 of an ID3v2 header is its major version.
    EXPECT_EQ(bytes.compare(3, 1, "\x03"), 0) << "still ID3v2.3";
    // An ID3v1 tag is a fixed 128 bytes at the very end of a file.
    EXPECT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0) << "the ID3v1 tag stays last";
    EXPECT_NE(bytes.find("MP3GAIN_UNDO"), std::string::npos);
    const std::vector<float> original = Decode(path), levelled = Decode(copy);
    ASSERT_EQ(levelled.size(), original.size());
    // Samples one value in 97; being odd, the stride alternates between channels when two are
    // interleaved.
    for (std::size_t i = 0; i < original.size(); i += 97)
        EXPECT_NEAR(levelled[i], original[i] * std::pow(2.0, steps / 4.0), 1e-4) << i;
}
