/*
 * Decodes a song with FFmpeg, turns its frames into interleaved floats for libebur128, and works
 * out gains from the figures. Run opens the input and the decoder, Decode drives packets and
 * frames through them, and Add builds the meter and the converter at the first frame and reuses
 * them afterwards. Loudness and peaks are read from the meter once decoding has ended without an
 * error. AlbumLoudness and GainToTarget are plain arithmetic on finished figures and open no file.
 */
#include "core/audio/uLoudness.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/audio/uAv.h"
#include "core/audio/uCoverArt.h"
#include "core/platform/FileSystem.h"

namespace {

struct StateFree {
    // ebur128_destroy wants the address of the pointer so that it can null it; the parameter is a
    // local copy, which serves for that.
    void operator()(ebur128_state* p) const { ebur128_destroy(&p); }
};
using TState = std::unique_ptr<ebur128_state, StateFree>;

TLoudnessResult Failed(std::string why) {
    TLoudnessResult out;
    out.Error = std::move(why);
    return out;
}

class TMeter {
public:
    // Both arguments are kept by reference, so they must outlive the meter; MeasureLoudness runs a
    // temporary meter inside one expression, while its own parameters still live.
    TMeter(const std::string& path, const std::function<bool()>& stop) : Path(path), Stop(stop) {}

    TLoudnessResult Run() {
        // Bytes from outside: a FIFO or a device in a song's place is refused
        // before the library opens it.
        {
            const platform::TFd fd(platform::OpenForRead(Path));
            if (fd.get() < 0) return Failed(platform::ReadFailureText(-fd.get(), 0));
            if (const int err = platform::CheckRegular(fd.get())) return Failed(platform::ReadFailureText(err, 0));
        }
        av::Quiet();
        AVFormatContext* format = nullptr;
        // On failure avformat_open_input frees the context itself, so Input takes ownership only
        // once the call has succeeded.
        if (const int err = avformat_open_input(&format, Path.c_str(), nullptr, nullptr); err < 0)
            return Failed(av::ErrorText(err));
        Input.reset(format);
        if (const int err = FindStreamInfo(*format); err < 0) return Failed(av::ErrorText(err));
        const AVCodec* codec = nullptr;
        Stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (Stream < 0 || codec == nullptr) return Failed("no audio stream");
        Decoder.reset(avcodec_alloc_context3(codec));
        if (!Decoder) return Failed(av::ErrorText(AVERROR(ENOMEM)));
        if (const int err = avcodec_parameters_to_context(Decoder.get(), format->streams[Stream]->codecpar); err < 0)
            return Failed(av::ErrorText(err));
        if (const int err = avcodec_open2(Decoder.get(), codec, nullptr); err < 0) return Failed(av::ErrorText(err));
        if (const auto why = Decode(); !why.empty()) return Failed(why);
        // Decode can end without an error and without a single frame, for instance when the
        // packets were all damaged. The meter was never made then, and asking it would use a null
        // state.
        if (!State) return Failed("no audio decoded");

        TLoudnessResult out;
        double lufs = 0;
        if (ebur128_loudness_global(State.get(), &lufs) != EBUR128_SUCCESS) return Failed("not measured");
        double peak = 0;
        for (unsigned c = 0; c < Channels; ++c) {
            double p = 0;
            if (ebur128_true_peak(State.get(), c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
        }
        out.Loudness.Measured = true;
        // libebur128 answers minus infinity when no block passes its gate. That becomes -70, which
        // AlbumLoudness and GainToTarget take for silence.
        out.Loudness.IntegratedLufs = std::isfinite(lufs) ? lufs : -70.0;
        // The meter gives the peak as a linear amplitude: 0.5 becomes about -6.02 dB. Zero has no
        // logarithm, so it is set to -120.
        out.Loudness.TruePeakDbtp = peak > 0 ? 20.0 * std::log10(peak) : -120.0;
        // Frames counts samples per channel, not floats: 441000 at a rate of 44100 are 10 seconds,
        // in mono and stereo alike.
        out.Loudness.Seconds = static_cast<double>(Frames) / Rate;
        return out;
    }

private:
    // Returns an empty text on success, else the reason. After each packet the decoder is emptied
    // of frames before the next packet is read, so it has room to take that one.
    std::string Decode() {
        const av::TPacket packet(av_packet_alloc());
        const av::TFrame frame(av_frame_alloc());
        if (!packet || !frame) return av::ErrorText(AVERROR(ENOMEM));
        bool ended = false;
        while (!ended) {
            if (Stop && Stop()) return "stopped";
            const int read = av_read_frame(Input.get(), packet.get());
            if (read == AVERROR_EOF) {
                ended = true;
                // A null packet starts the draining: the loop below still runs once more and
                // collects the frames the decoder held back. Without it the song's end could be
                // missing from the measure.
                avcodec_send_packet(Decoder.get(), nullptr);
            } else if (read < 0) {
                return av::ErrorText(read);
            } else {
                const bool ours = packet->stream_index == Stream;
                // Packets of other streams are not sent but must still be released below; the
                // frame loop then just finds nothing new.
                const int sent = ours ? avcodec_send_packet(Decoder.get(), packet.get()) : 0;
                av_packet_unref(packet.get());
                // A damaged packet is passed over, as a player passes over it.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return av::ErrorText(sent);
            }
            for (;;) {
                const int got = avcodec_receive_frame(Decoder.get(), frame.get());
                // EAGAIN means the decoder wants another packet, EOF that it is fully drained;
                // neither is a failure.
                if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
                if (got == AVERROR_INVALIDDATA) continue;
                if (got < 0) return av::ErrorText(got);
                const std::string why = Add(*frame);
                av_frame_unref(frame.get());
                if (!why.empty()) return why;
                // One packet may yield many frames, so a stop is looked for here as well as
                // between packets.
                if (Stop && Stop()) return "stopped";
            }
        }
        return {};
    }

    // Each decoded frame as interleaved floats into the meter, made at the
    // first frame for the stream's channels and rate.
    std::string Add(const AVFrame& frame) {
        // The format is taken from the first decoded frame, not from the container's parameters,
        // and everything after it is held to that format.
        if (!State) {
            InChannels = static_cast<unsigned>(frame.ch_layout.nb_channels);
            Rate = static_cast<unsigned>(frame.sample_rate);
            if (InChannels == 0 || Rate == 0) return "no channels";
            // What lands of more than two channels is the stereo a conversion
            // mixes them down to, scaled as the converter scales it: that is
            // what is measured, or the gain would be the 5.1 mix's.
            const bool downmix = InChannels > 2;
            Channels = downmix ? 2 : InChannels;
            State.reset(ebur128_init(Channels, Rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
            if (!State) return av::ErrorText(AVERROR(ENOMEM));
            SwrContext* swr = nullptr;
            AVChannelLayout in{}, out{};
            if (const int copied = av_channel_layout_copy(&in, &frame.ch_layout); copied < 0)
                return av::ErrorText(copied);
            if (downmix) av_channel_layout_default(&out, 2);
            else av_channel_layout_copy(&out, &in);
            // The rate is the same on both sides, so this changes sample format and channel layout
            // but does not resample. Hence a frame's own sample count is room enough for the
            // output.
            int err = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, frame.sample_rate, &in,
                                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
            av_channel_layout_uninit(&in);
            av_channel_layout_uninit(&out);
            // Owned before the errors are looked at, so the converter is freed on each of the
            // returns below.
            Swr.reset(swr);
            // Must be set before swr_init, which builds the mixing matrix. Float output is not
            // scaled down by default; a maximum of 1.0 scales the matrix so that the mix of
            // full-scale channels does not pass full scale.
            if (err >= 0 && downmix) err = av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
            if (err >= 0) err = swr_init(swr);
            if (err < 0) return av::ErrorText(err);
        }
        // The meter and the converter are fixed to the first frame's format; a different one would
        // be misread, so the song is refused.
        if (frame.ch_layout.nb_channels != static_cast<int>(InChannels) || frame.sample_rate != static_cast<int>(Rate))
            return "the channels or the rate change inside the song";
        // The one buffer is reused from frame to frame: 1152 samples of stereo need 2304 floats.
        Samples.resize(static_cast<size_t>(frame.nb_samples) * Channels);
        auto* out = reinterpret_cast<uint8_t*>(Samples.data());
        const int got = swr_convert(Swr.get(), &out, frame.nb_samples, const_cast<const uint8_t**>(frame.extended_data),
                                    frame.nb_samples);
        if (got < 0) return av::ErrorText(got);
        if (ebur128_add_frames_float(State.get(), Samples.data(), static_cast<size_t>(got)) != EBUR128_SUCCESS)
            return "not measured";
        Frames += static_cast<std::int64_t>(got);
        return {};
    }

    const std::string& Path;
    const std::function<bool()>& Stop;
    av::TInput Input;
    av::TCodec Decoder;
    av::TSwr Swr;
    TState State;
    int Stream = -1;
    unsigned InChannels = 0;  // of the source
    unsigned Channels = 0;    // measured
    unsigned Rate = 0;
    std::int64_t Frames = 0;
    std::vector<float> Samples;
};

}  // namespace

TLoudnessResult MeasureLoudness(const std::string& path, const std::function<bool()>& stopRequested) {
    return TMeter(path, stopRequested).Run();
}

// Averages energy, not decibels. 180 s at -10 and 60 s at -20 give (180 * 0.1 + 60 * 0.01) / 240 =
// 0.0775, which is about -11.1 LUFS. The peak is the highest among the songs counted.
TLoudness AlbumLoudness(const std::vector<TLoudness>& songs) {
    double energy = 0, seconds = 0, peak = -120.0;
    for (const TLoudness& song : songs) {
        if (!song.Measured || song.IntegratedLufs <= -70.0 || song.Seconds <= 0) continue;
        energy += song.Seconds * std::pow(10.0, song.IntegratedLufs / 10.0);
        seconds += song.Seconds;
        peak = std::max(peak, song.TruePeakDbtp);
    }
    TLoudness album;
    // No song counted: the album stays unmeasured, and the division below is never by zero.
    if (seconds <= 0) return album;
    album.Measured = true;
    album.IntegratedLufs = 10.0 * std::log10(energy / seconds);
    album.TruePeakDbtp = peak;
    album.Seconds = seconds;
    return album;
}

// The smaller of the wanted gain and the room under the peak limit. A song at -20 LUFS with a peak
// of -3, a target of -14 and a limit of -1 wants 6 dB but gets 2. An unmeasured or silent song
// gets 0, since there is no level to work from.
double GainToTarget(const TLoudness& loudness, double targetLufs, double peakLimitDbtp) {
    if (!loudness.Measured || loudness.IntegratedLufs <= -70.0) return 0;
    const double gain = targetLufs - loudness.IntegratedLufs;
    return std::min(gain, peakLimitDbtp - loudness.TruePeakDbtp);
}
