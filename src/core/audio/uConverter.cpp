#include "core/audio/uConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/audio/uAv.h"
#include "core/audio/uAvIo.h"
#include "core/audio/uCoverArt.h"
#include "core/audio/uTags.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/platform/Process.h"
#include "core/platform/Text.h"

namespace {

struct FormatOutputFree {
    void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
struct FifoFree {
    void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
struct IoFree {
    void operator()(AVIOContext* p) const {
        av_freep(&p->buffer);
        avio_context_free(&p);
    }
};
struct DictFree {
    void operator()(AVDictionary* p) const { av_dict_free(&p); }
};
using TInputPtr = av::TInput;
using TOutputPtr = std::unique_ptr<AVFormatContext, FormatOutputFree>;
using TCodecPtr = av::TCodec;
using TSwrPtr = av::TSwr;
using TFramePtr = av::TFrame;
using TPacketPtr = av::TPacket;
using TFifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using TIoPtr = std::unique_ptr<AVIOContext, IoFree>;

std::string AvError(int err) { return av::ErrorText(err); }

const char* EncoderName(TOutputFormat format) { return format == TOutputFormat::Mp3 ? "libmp3lame" : "aac"; }
const char* MuxerName(TOutputFormat format) { return format == TOutputFormat::Mp3 ? "mp3" : "ipod"; }

// Writes where the muxer stands in the output file, from `Base` on (an
// MP3's ID3v2 tag goes before), and seeks back as it fills in the MP3 info
// frame or the MP4 index at the end: nothing of the output stays in memory.
struct TFdSink {
    int Fd = -1;
    std::int64_t Base = 0;
    std::int64_t Pos = 0;
    std::int64_t End = 0;

    static int Write(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<TFdSink*>(opaque);
        if (const int err = platform::WriteAt(self->Fd, reinterpret_cast<const char*>(data),
                                              static_cast<std::size_t>(size), self->Base + self->Pos);
            err != 0)
            return AVERROR(err);
        self->Pos += size;
        self->End = std::max(self->End, self->Pos);
        return size;
    }
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<TFdSink*>(opaque);
        std::int64_t to = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return self->End;
            case SEEK_SET: to = offset; break;
            case SEEK_CUR: to = self->Pos + offset; break;
            case SEEK_END: to = self->End + offset; break;
            default: return AVERROR(EINVAL);
        }
        if (to < 0) return AVERROR(EINVAL);
        self->Pos = to;
        return to;
    }
};

// Samples of a decoded frame the resampler takes at a time: a stop is seen
// between two such slices, however long the one packet the source holds.
constexpr int kSliceSamples = 8192;

int Interrupted(void* opaque) {
    const auto* stop = static_cast<const TStopCheck*>(opaque);
    return *stop && (*stop)() ? 1 : 0;
}

// A result that carries its reason up through the steps below.
struct TStep {
    TConvertStatus Status = TConvertStatus::Done;
    std::string Error;
    explicit operator bool() const { return Status == TConvertStatus::Done; }
};
TStep Fail(std::string reason) { return {TConvertStatus::Failed, std::move(reason)}; }
TStep FailAv(const char* what, int err) {
    if (err == AVERROR_EXIT) return {TConvertStatus::Aborted, {}};
    return Fail(platform::FormatText(what, {AvError(err)}));
}

// A levelled file's ReplayGain says what is left to do after the gain it
// got, so a player that reads it does not level it twice. "-6.52 dB" after
// -6 dB becomes "-0.52 dB"; a peak scales with the gain.
void ShiftGainText(std::string& text, double gainDb) {
    if (text.empty()) return;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v)) return;
    char out[32];
    std::snprintf(out, sizeof out, "%.2f dB", v - gainDb);
    text = out;
}
void ShiftPeakText(std::string& text, double gainDb) {
    if (text.empty()) return;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v) || v < 0) return;
    char out[32];
    std::snprintf(out, sizeof out, "%.6f", v * std::pow(10.0, gainDb / 20.0));
    text = out;
}
void LevelledReplayGain(TTags& tags, double gainDb) {
    ShiftGainText(tags.TrackGain, gainDb);
    ShiftGainText(tags.AlbumGain, gainDb);
    ShiftPeakText(tags.TrackPeak, gainDb);
    ShiftPeakText(tags.AlbumPeak, gainDb);
}

// One conversion: the decoder's side, the resampler, the encoder and the
// muxer writing into memory. The output side is made when the first samples
// are decoded, from what they really are (HE-AAC, say, decodes at twice the
// rate its header gives).
class TJob {
public:
    TJob(const TConversion& conversion, const TStopCheck& stop, const TConvertProgressHook& progress)
        : Conversion(conversion),
          Gain(static_cast<float>(std::pow(10.0, conversion.GainDb / 20.0))),
          CallersStop(stop),
          Progress(progress),
          Stop([this] { return AskStop(); }) {}

    // Whether memory ran out where no exception may pass (inside the
    // libraries' callbacks).
    bool OutOfMemory() const { return RanOut; }

    TStep Run(const std::string& source, int out) {
        Sink.Fd = out;
        if (TStep step = OpenInput(source); !step) return step;
        const TRawTags raw = RawTagsOf(*Input, StreamIndex);
        Tags = ReadTagsFd(SourceFd.get(), source, &raw);
        if (Conversion.GainDb != 0) LevelledReplayGain(Tags, Conversion.GainDb);
        const TCoverFit fitted = CoverFor(Picture, source, Conversion.CoverMaxPx);
        if (!fitted.Why.empty()) CoverLine = platform::FormatText(txt::CoverPassedOver, {source, fitted.Why});
        const std::string& cover = fitted.Jpeg;
        if (Conversion.Tags == TTagFormat::Id3v23WithV1) {
            // The tag is known before the frames: written ahead of them, so
            // the file is never moved to make room for it.
            const std::string head = Mp3TagHead(Tags, cover, Conversion.UnicodeText);
            if (const int err = platform::WriteAt(out, head.data(), head.size(), 0); err != 0)
                return Fail(platform::FormatText(txt::ConvertCannotWrite, {std::strerror(err)}));
            Sink.Base = static_cast<std::int64_t>(head.size());
        }
        if (TStep step = Pump(); !step) return step;
        if (TStep step = Finish(); !step) return step;
        Size = Sink.Base + Sink.End;
        if (Conversion.Tags == TTagFormat::Id3v23WithV1) {
            const std::string tail = Mp3TagTail(Tags);
            if (const int err = platform::WriteAt(out, tail.data(), tail.size(), Size); err != 0)
                return Fail(platform::FormatText(txt::ConvertCannotWrite, {std::strerror(err)}));
            Size += static_cast<std::int64_t>(tail.size());
        } else {
            if (!WriteMp4Tags(out, Tags, cover)) return Fail(txt::ConvertTagsFailed);
            platform::TFileStat st;
            if (const int err = platform::StatFd(out, st); err != 0)
                return Fail(platform::FormatText(txt::ConvertCannotWrite, {std::strerror(err)}));
            Size = st.Size;
        }
        return {};
    }

    std::int64_t OutputSize() const { return Size; }
    // A cover passed over: its line.
    std::string CoverLine;

private:
    // The caller's check, asked from the libraries' callbacks too: nothing
    // may be thrown through their C frames.
    bool AskStop() {
        try {
            return CallersStop && CallersStop();
        } catch (const std::bad_alloc&) {
            RanOut = true;
            return true;
        }
    }
    bool Stopped() const { return Stop(); }

    TStep OpenInput(const std::string& source) {
        // Opened without waiting and taken only as a regular file: a source
        // swapped for a FIFO since its probe cannot hang the converter.
        const int fd = platform::OpenForRead(source);
        if (fd < 0) return Fail(platform::FormatText(txt::ConvertCannotOpen, {std::strerror(-fd)}));
        SourceFd.reset(fd);
        if (const int err = platform::CheckRegular(fd); err != 0)
            return Fail(platform::FormatText(txt::ConvertCannotOpen, {platform::ReadFailureText(err, 0)}));
        Reader.Fd = fd;
        Reader.Stop = &Stop;
        SourceIo = NewFdReadIo(Reader);
        AVFormatContext* format = SourceIo ? avformat_alloc_context() : nullptr;
        if (format == nullptr) return Fail(AvError(AVERROR(ENOMEM)));
        format->pb = SourceIo.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->interrupt_callback = {Interrupted, const_cast<TStopCheck*>(&Stop)};
        if (const int err = avformat_open_input(&format, source.c_str(), nullptr, nullptr); err < 0)
            return FailAv(txt::ConvertCannotOpen, err);
        Input.reset(format);
        if (const int err = FindStreamInfo(*format); err < 0)
            return FailAv(txt::ConvertCannotOpen, err);
        const AVCodec* decoder = nullptr;
        StreamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (StreamIndex == AVERROR_DECODER_NOT_FOUND) {
            const AVCodecDescriptor* d = avcodec_descriptor_get(format->streams[0]->codecpar->codec_id);
            return Fail(platform::FormatText(txt::ConvertNoDecoder, {d != nullptr ? d->name : "?"}));
        }
        if (StreamIndex < 0) return Fail(txt::ConvertNoAudio);
        // The picture has been read with the header already; nothing else
        // of other streams is wanted.
        if (const int front = FrontCoverStream(*format); front >= 0)
            Picture.assign(reinterpret_cast<const char*>(format->streams[front]->attached_pic.data),
                           static_cast<std::size_t>(format->streams[front]->attached_pic.size));
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != StreamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        Decoder.reset(avcodec_alloc_context3(decoder));
        if (!Decoder) return Fail(AvError(AVERROR(ENOMEM)));
        AVStream* stream = format->streams[StreamIndex];
        if (const int err = avcodec_parameters_to_context(Decoder.get(), stream->codecpar); err < 0)
            return FailAv(txt::ConvertCannotDecode, err);
        Decoder->pkt_timebase = stream->time_base;
        Decoder->thread_count = 1;  // one conversion per core already
        if (const int err = avcodec_open2(Decoder.get(), decoder, nullptr); err < 0)
            return FailAv(txt::ConvertCannotDecode, err);
        return {};
    }

    TStep OpenOutput(const AVFrame& first) {
        const AVCodec* encoder = avcodec_find_encoder_by_name(EncoderName(Conversion.Format));
        if (encoder == nullptr) return Fail(platform::FormatText(txt::ConvertNoEncoder, {EncoderName(Conversion.Format)}));
        Encoder.reset(avcodec_alloc_context3(encoder));
        if (!Encoder) return Fail(AvError(AVERROR(ENOMEM)));
        // Float where the encoder takes it: nothing clips on the way.
        AVSampleFormat sampleFormat = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        for (const AVSampleFormat* f = encoder->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP) sampleFormat = *f;
        const int rate = ConvertedSampleRate(Conversion, first.sample_rate);
        Encoder->sample_fmt = sampleFormat;
        Encoder->sample_rate = rate;
        av_channel_layout_default(&Encoder->ch_layout, ConvertedChannels(first.ch_layout.nb_channels));
        Encoder->bit_rate = static_cast<std::int64_t>(Conversion.BitRateKbps) * 1000;
        Encoder->time_base = {1, rate};
        Encoder->thread_count = 1;

        const AVOutputFormat* muxer = av_guess_format(MuxerName(Conversion.Format), nullptr, nullptr);
        AVFormatContext* out = nullptr;
        if (const int err = avformat_alloc_output_context2(&out, muxer, nullptr, nullptr); err < 0)
            return FailAv(txt::ConvertCannotEncode, err);
        Output.reset(out);
        if (out->oformat->flags & AVFMT_GLOBALHEADER) Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int err = avcodec_open2(Encoder.get(), encoder, nullptr); err < 0)
            return FailAv(txt::ConvertCannotEncode, err);

        constexpr int kIoBuffer = 64 << 10;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (buffer == nullptr) return Fail(AvError(AVERROR(ENOMEM)));
        Io.reset(avio_alloc_context(buffer, kIoBuffer, 1, &Sink, nullptr, TFdSink::Write, TFdSink::Seek));
        if (!Io) {
            av_free(buffer);
            return Fail(AvError(AVERROR(ENOMEM)));
        }
        out->pb = Io.get();
        out->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (stream == nullptr) return Fail(AvError(AVERROR(ENOMEM)));
        if (const int err = avcodec_parameters_from_context(stream->codecpar, Encoder.get()); err < 0)
            return FailAv(txt::ConvertCannotEncode, err);
        stream->time_base = Encoder->time_base;
        AVDictionary* options = nullptr;
        if (Conversion.Format == TOutputFormat::Mp3) {
            // Tags are TagLib's to write; the LAME info frame stays, so
            // players know the length and the gapless trim.
            av_dict_set(&options, "id3v2_version", "0", 0);
            av_dict_set(&options, "write_id3v1", "0", 0);
            av_dict_set(&options, "write_xing", "1", 0);
        }
        const int err = avformat_write_header(out, &options);
        DictFree()(options);
        if (err < 0) return FailAv(txt::ConvertCannotEncode, err);

        Fifo.reset(av_audio_fifo_alloc(sampleFormat, Encoder->ch_layout.nb_channels, 4096));
        if (!Fifo) return Fail(AvError(AVERROR(ENOMEM)));
        Packet.reset(av_packet_alloc());
        if (!Packet) return Fail(AvError(AVERROR(ENOMEM)));
        return {};
    }

    // A resampler from what the decoder gives to what the encoder takes,
    // made again should the source change its format midway (chained Ogg).
    TStep Resampler(const AVFrame& frame) {
        AVChannelLayout in{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels == 0)
            av_channel_layout_default(&in, frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels
                                                                           : Decoder->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &frame.ch_layout);
        const bool same = Swr && frame.format == SwrFormat && frame.sample_rate == SwrRate &&
                          av_channel_layout_compare(&in, &SwrLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&in);
            return {};
        }
        if (Swr) {
            if (TStep step = Resample(nullptr, 0); !step) {
                av_channel_layout_uninit(&in);
                return step;
            }
        }
        SwrContext* swr = nullptr;
        int err = swr_alloc_set_opts2(&swr, &Encoder->ch_layout, Encoder->sample_fmt, Encoder->sample_rate, &in,
                                      static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        Swr.reset(swr);
        // A downmix adds channels up: scaled so that the sum stays within
        // full scale, as the float output would keep it past 1.0 otherwise.
        if (err >= 0 && in.nb_channels > Encoder->ch_layout.nb_channels)
            err = av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
        if (err >= 0) err = swr_init(swr);
        av_channel_layout_uninit(&SwrLayout);
        SwrLayout = in;
        SwrFormat = frame.format;
        SwrRate = frame.sample_rate;
        if (err < 0) return FailAv(txt::ConvertCannotResample, err);
        return {};
    }

    // Resamples a decoded frame a slice at a time, each slice encoded before
    // the next, so neither the queue nor the time to a stop grows with the
    // frame.
    TStep ResampleInSlices(const AVFrame& frame) {
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1;
        const int planes = planar ? channels : 1;
        const std::size_t step = static_cast<std::size_t>(av_get_bytes_per_sample(format)) *
                                 static_cast<std::size_t>(planar ? 1 : channels);
        std::vector<const std::uint8_t*> from(static_cast<std::size_t>(planes));
        for (int done = 0; done < frame.nb_samples; done += kSliceSamples) {
            if (done > 0 && Stopped()) return {TConvertStatus::Aborted, {}};
            const int count = std::min(kSliceSamples, frame.nb_samples - done);
            for (int p = 0; p < planes; ++p)
                from[static_cast<std::size_t>(p)] = frame.extended_data[p] + static_cast<std::size_t>(done) * step;
            if (TStep s = Resample(from.data(), count); !s) return s;
            if (TStep s = Encode(false); !s) return s;
        }
        return {};
    }

    // Resamples `in` samples (nullptr: what the resampler still holds) into
    // the queue of samples waiting for the encoder.
    TStep Resample(const std::uint8_t* const* data, int in) {
        const int room = swr_get_out_samples(Swr.get(), in);
        if (room <= 0) return {};
        if (!Converted) Converted.reset(av_frame_alloc());
        if (!Converted) return Fail(AvError(AVERROR(ENOMEM)));
        AVFrame* conv = Converted.get();
        if (conv->nb_samples < room) {
            av_frame_unref(conv);
            conv->format = Encoder->sample_fmt;
            conv->nb_samples = room;
            av_channel_layout_copy(&conv->ch_layout, &Encoder->ch_layout);
            if (const int err = av_frame_get_buffer(conv, 0); err < 0) return FailAv(txt::ConvertCannotResample, err);
        }
        const int got = swr_convert(Swr.get(), conv->extended_data, room, const_cast<const std::uint8_t**>(data), in);
        if (got < 0) return FailAv(txt::ConvertCannotResample, got);
        if (Gain != 1.0f) ApplyGain(*conv, got);
        if (got > 0 && av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(conv->extended_data), got) < got)
            return Fail(AvError(AVERROR(ENOMEM)));
        return {};
    }

    // Levelling on the float samples, before the encoder: the gain was
    // lowered beforehand so the true peak stays under the profile's limit.
    void ApplyGain(AVFrame& frame, int samples) {
        const auto format = static_cast<AVSampleFormat>(frame.format);
        if (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT) return;
        const bool planar = format == AV_SAMPLE_FMT_FLTP;
        const int channels = frame.ch_layout.nb_channels;
        const int planes = planar ? channels : 1;
        const std::size_t count = static_cast<std::size_t>(samples) * static_cast<std::size_t>(planar ? 1 : channels);
        for (int p = 0; p < planes; ++p) {
            float* x = reinterpret_cast<float*>(frame.extended_data[p]);
            for (std::size_t i = 0; i < count; ++i) x[i] *= Gain;
        }
    }

    // Hands the encoder whole frames from the queue; at the end (`last`)
    // also the short rest.
    TStep Encode(bool last) {
        const int frameSize = Encoder->frame_size > 0 ? Encoder->frame_size : 1152;
        while (av_audio_fifo_size(Fifo.get()) >= frameSize || (last && av_audio_fifo_size(Fifo.get()) > 0)) {
            TFramePtr frame(av_frame_alloc());
            if (!frame) return Fail(AvError(AVERROR(ENOMEM)));
            frame->nb_samples = std::min(frameSize, av_audio_fifo_size(Fifo.get()));
            frame->format = Encoder->sample_fmt;
            frame->sample_rate = Encoder->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &Encoder->ch_layout);
            if (const int err = av_frame_get_buffer(frame.get(), 0); err < 0)
                return FailAv(txt::ConvertCannotEncode, err);
            if (av_audio_fifo_read(Fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples) <
                frame->nb_samples)
                return Fail(AvError(AVERROR(EIO)));
            frame->pts = SamplesOut;
            SamplesOut += frame->nb_samples;
            if (TStep step = Send(frame.get()); !step) return step;
        }
        if (last) return Send(nullptr);
        return {};
    }

    // One frame to the encoder (nullptr: the end), its packets to the muxer.
    TStep Send(const AVFrame* frame) {
        if (const int err = avcodec_send_frame(Encoder.get(), frame); err < 0)
            return FailAv(txt::ConvertCannotEncode, err);
        for (;;) {
            const int err = avcodec_receive_packet(Encoder.get(), Packet.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
            if (err < 0) return FailAv(txt::ConvertCannotEncode, err);
            Packet->stream_index = 0;
            av_packet_rescale_ts(Packet.get(), Encoder->time_base, Output->streams[0]->time_base);
            const int written = av_write_frame(Output.get(), Packet.get());
            av_packet_unref(Packet.get());
            if (written < 0) return FailAv(txt::ConvertCannotEncode, written);
        }
    }

    // Every frame the decoder has ready: resampled, queued, encoded.
    TStep Drain() {
        for (;;) {
            const int err = avcodec_receive_frame(Decoder.get(), Decoded.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
            if (err < 0) return FailAv(txt::ConvertCannotDecode, err);
            if (!Encoder) {
                if (TStep step = OpenOutput(*Decoded); !step) return step;
            }
            TStep step = Resampler(*Decoded);
            if (step) step = ResampleInSlices(*Decoded);
            av_frame_unref(Decoded.get());
            if (!step) return step;
        }
    }

    TStep Pump() {
        Decoded.reset(av_frame_alloc());
        TPacketPtr packet(av_packet_alloc());
        if (!Decoded || !packet) return Fail(AvError(AVERROR(ENOMEM)));
        for (;;) {
            if (Stopped()) return {TConvertStatus::Aborted, {}};
            const int err = av_read_frame(Input.get(), packet.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) return FailAv(txt::ConvertCannotRead, err);
            if (packet->stream_index != StreamIndex) {
                av_packet_unref(packet.get());
                continue;
            }
            if (Progress) TellProgress(*packet);
            const int sent = avcodec_send_packet(Decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) return FailAv(txt::ConvertCannotDecode, sent);
            if (TStep step = Drain(); !step) return step;
        }
        if (const int err = avcodec_send_packet(Decoder.get(), nullptr); err < 0 && err != AVERROR_EOF)
            return FailAv(txt::ConvertCannotDecode, err);
        return Drain();
    }

    void TellProgress(const AVPacket& packet) {
        const AVStream* stream = Input->streams[StreamIndex];
        if (TotalUs < 0) {
            TotalUs = 0;
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                TotalUs = av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
            else if (Input->duration != AV_NOPTS_VALUE && Input->duration > 0)
                TotalUs = Input->duration;
        }
        if (packet.pts == AV_NOPTS_VALUE) return;
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        std::int64_t done = av_rescale_q(packet.pts - start + packet.duration, stream->time_base, AV_TIME_BASE_Q);
        done = std::max<std::int64_t>(done, 0);
        if (TotalUs > 0) done = std::min(done, TotalUs);
        Progress(done, TotalUs);
    }

    TStep Finish() {
        if (!Encoder) return Fail(txt::ConvertNoSamples);
        if (TStep step = Resample(nullptr, 0); !step) return step;
        if (TStep step = Encode(true); !step) return step;
        if (const int err = av_write_trailer(Output.get()); err < 0) return FailAv(txt::ConvertCannotEncode, err);
        avio_flush(Io.get());
        if (Io->error < 0) return FailAv(txt::ConvertCannotEncode, Io->error);
        return {};
    }

    const TConversion& Conversion;
    const float Gain;  // levelling, as a factor on the samples
    const TStopCheck& CallersStop;
    const TConvertProgressHook& Progress;
    std::int64_t TotalUs = -1;  // asked once, at the first packet
    bool RanOut = false;
    const TStopCheck Stop;
    platform::TFd SourceFd;
    TFdReader Reader;
    // Before Input: the demuxer is closed before the reading it goes through.
    TAvIoPtr SourceIo;
    TInputPtr Input;
    TTags Tags;
    std::int64_t Size = 0;
    int StreamIndex = -1;
    TCodecPtr Decoder;
    TCodecPtr Encoder;
    TSwrPtr Swr;
    AVChannelLayout SwrLayout{};
    int SwrFormat = -1;
    int SwrRate = 0;
    TFifoPtr Fifo;
    TFramePtr Decoded;
    TFramePtr Converted;
    TPacketPtr Packet;
    std::int64_t SamplesOut = 0;
    TFdSink Sink;
    // Before Output: the muxer is freed before the sink it writes to.
    TIoPtr Io;
    TOutputPtr Output;
    std::string Picture;

public:
    ~TJob() { av_channel_layout_uninit(&SwrLayout); }
};

std::string EncoderVersionOf(TOutputFormat format) {
    std::string version = std::string(EncoderName(format)) + " lavc " + std::to_string(avcodec_version()) + " lavf " +
                          std::to_string(avformat_version()) + " swr " + std::to_string(swresample_version());
    if (format == TOutputFormat::Mp3) {
        // LAME is loaded with libavcodec; its version moves on its own.
        using TLameVersion = const char* (*)();
        if (auto get = reinterpret_cast<TLameVersion>(platform::LoadedFunction("get_lame_version")))
            version += std::string(" lame ") + get();
    }
    return version;
}
}  // namespace

std::string EncoderVersion(TOutputFormat format) {
    // Asked for every cache key; the libraries do not change while we run.
    static const std::string mp3 = EncoderVersionOf(TOutputFormat::Mp3);
    static const std::string aac = EncoderVersionOf(TOutputFormat::Aac);
    return format == TOutputFormat::Mp3 ? mp3 : aac;
}

TConvertResult TConverter::Convert(const std::string& source, int out, const TStopCheck& stop,
                                   const TConvertProgressHook& progress) const {
    av::Quiet();  // the libraries' chatter would land amid the log
    try {
        TJob job(Conversion, stop, progress);
        TStep step = job.Run(source, out);
        if (job.OutOfMemory()) return {TConvertStatus::Failed, txt::ConvertOutOfMemory, 0, {}};
        return {step.Status, std::move(step.Error), step ? job.OutputSize() : 0,
                step ? std::move(job.CoverLine) : std::string()};
    } catch (const std::bad_alloc&) {
        // What the job held is freed on the way out; the run goes on.
        return {TConvertStatus::Failed, txt::ConvertOutOfMemory, 0, {}};
    }
}

TConvertResult TConverter::Convert(const std::string& source, std::string& out, const TStopCheck& stop,
                                   const TConvertProgressHook& progress) const {
    out.clear();
    std::error_code ec;
    const std::string folder = std::filesystem::temp_directory_path(ec).string();
    const int fd = platform::AnonymousFile(ec ? std::string("/tmp") : folder);
    if (fd < 0) return {TConvertStatus::Failed, platform::FormatText(txt::ConvertCannotWrite, {std::strerror(-fd)}), 0, {}};
    const platform::TFd file(fd);
    TConvertResult result = Convert(source, fd, stop, progress);
    if (!result.Ok()) return result;
    out.resize(static_cast<std::size_t>(result.Size));
    for (std::size_t done = 0; done < out.size();) {
        const std::int64_t n = platform::ReadAt(fd, out.data() + done, out.size() - done, static_cast<std::int64_t>(done));
        if (n <= 0) {
            out.clear();
            return {TConvertStatus::Failed, platform::FormatText(txt::ConvertCannotWrite, {std::strerror(n < 0 ? -static_cast<int>(n) : EIO)}), 0, {}};
        }
        done += static_cast<std::size_t>(n);
    }
    return result;
}
