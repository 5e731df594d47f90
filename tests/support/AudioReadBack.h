#pragma once
// Reading converted files back as a player would: libavformat for what the
// container says, a full decode for how many samples really come out, and
// a walk over an MP3's frame headers. Link the test with `tf_test_audio`.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TReadBack {
    bool Opened = false;
    std::string Format;  // libavformat's short name
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int Profile = FF_PROFILE_UNKNOWN;
    std::int64_t BitRate = 0;  // the stream's, bits per second
    int SampleRate = 0;
    int Channels = 0;
    double Seconds = 0;             // as the container tells it
    std::int64_t DecodedSamples = 0;  // per channel, as the decoder gives them (priming trimmed)
    int DecodeErrors = 0;
};

// What libavformat and libavcodec make of the file at `path`.
inline TReadBack ReadBack(const std::string& path) {
    TReadBack read;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return read;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return read;
    }
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        avformat_close_input(&ctx);
        return read;
    }
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    read.Opened = true;
    read.Format = ctx->iformat->name;
    read.Codec = par->codec_id;
    read.Profile = par->profile;
    read.BitRate = par->bit_rate;
    read.SampleRate = par->sample_rate;
    read.Channels = par->ch_layout.nb_channels;
    read.Seconds = ctx->duration > 0 ? static_cast<double>(ctx->duration) / AV_TIME_BASE : 0;

    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, par);
    dec->pkt_timebase = ctx->streams[index]->time_base;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
        const auto drain = [&] {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                read.DecodedSamples += frame->nb_samples;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(ctx, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(dec, packet) < 0) ++read.DecodeErrors;
            av_packet_unref(packet);
            drain();
        }
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return read;
}

// An MP3's frames as their headers tell them, from the first frame after an
// ID3v2 tag up to an ID3v1 tag or the end.
struct TMp3Frames {
    bool Walked = false;  // every byte up to the end belongs to a frame (or ID3v1)
    std::vector<int> BitRatesKbps;  // per frame, the info frame included
    std::vector<int> SampleRates;
    int MpegVersion = 0;  // 1 for MPEG-1
    int Layer = 0;
    std::string InfoTag;  // "Info" (CBR) or "Xing" (VBR) in the first frame; empty: none
    bool LameTag = false;  // the LAME extension after it
    bool HasId3v1 = false;
};

inline TMp3Frames WalkMp3(std::string_view bytes) {
    TMp3Frames out;
    std::size_t pos = 0;
    if (bytes.size() >= 10 && bytes.substr(0, 3) == "ID3") {
        const auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
        pos = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
    }
    std::size_t end = bytes.size();
    if (end >= 128 && bytes.substr(end - 128, 3) == "TAG") {
        out.HasId3v1 = true;
        end -= 128;
    }
    static const int kBitRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    bool first = true;
    while (pos + 4 <= end) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return out;
        const int version = (h[1] >> 3) & 3;  // 3: MPEG-1
        const int layer = (h[1] >> 1) & 3;    // 1: layer III
        const int bitrate = kBitRates[h[2] >> 4];
        const int rate = kRates[(h[2] >> 2) & 3];
        const int padding = (h[2] >> 1) & 1;
        if (version != 3 || layer != 1 || bitrate == 0 || rate == 0) return out;
        out.MpegVersion = 1;
        out.Layer = 3;
        const std::size_t length = 144 * bitrate * 1000 / rate + padding;
        if (first) {
            const std::string_view frame = bytes.substr(pos, length);
            for (const char* tag : {"Info", "Xing"})
                if (const auto at = frame.find(tag); at != std::string_view::npos && at < 64) {
                    out.InfoTag = tag;
                    out.LameTag = frame.find("LAME") != std::string_view::npos || frame.find("Lavc") != std::string_view::npos ||
                                  frame.find("Lavf") != std::string_view::npos;
                }
            first = false;
        }
        out.BitRatesKbps.push_back(bitrate);
        out.SampleRates.push_back(rate);
        pos += length;
    }
    out.Walked = pos == end;
    return out;
}

}  // namespace testsupport
