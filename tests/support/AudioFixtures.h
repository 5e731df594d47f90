#pragma once
// Audio fixtures made by the tests themselves: a short tone (sine plus a
// little noise) encoded with libavcodec/libavformat, tags and cover art
// written with TagLib. Link the test with `tf_test_audio`.
//
//   testsupport::TempDir dir;
//   auto flac = testsupport::MakeAudio(dir / "a.flac", testsupport::TFixtureFormat::Flac,
//                                      {.Seconds = 0.5, .SampleRate = 96000});
//   testsupport::TFixtureTags tags;
//   tags.Title = "Song";
//   tags.Cover = testsupport::MakeCoverJpeg(64, 64);
//   testsupport::WriteTags(flac, tags);
//
// Every function throws std::runtime_error when a step fails.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <filesystem>
#include <utility>
#include <vector>

namespace testsupport {

enum class TFixtureFormat {
    Mp3Cbr,   // .mp3, libmp3lame CBR, Info header
    Mp3Vbr,   // .mp3, libmp3lame VBR (-V), Xing header
    AacLc,    // .m4a, FFmpeg's AAC encoder, AAC-LC
    HeAac,    // .m4a, HE-AAC as the container tells it (see MakeAudio)
    Flac,     // .flac
    Opus,     // .opus (Ogg), libopus, always 48 kHz
    Vorbis,   // .ogg, libvorbis
    Alac,     // .m4a, ALAC
    Wav,      // .wav, PCM little-endian
    Aiff,     // .aiff, PCM big-endian
    WavPack,  // .wv, FFmpeg's WavPack encoder
};

struct TToneSpec {
    double Seconds = 1.0;
    int SampleRate = 44100;
    int Channels = 2;
    int BitRateKbps = 0;   // 0: the format's usual rate (MP3 128, AAC 128, Opus 96, Vorbis 128); lossy only
    int VbrQuality = 4;    // Mp3Vbr: LAME's -V
    int Bits = 16;         // lossless and PCM: 16 or 24
    double Frequency = 440;
    double LevelDb = 0;  // the tone made louder or quieter by this much (0: as ever)
};

struct TFixtureTags {
    std::string Title, Artist, Album, AlbumArtist, Date, Genre;
    int Track = 0, TrackTotal = 0, Disc = 0, DiscTotal = 0;
    std::string TrackGain, TrackPeak, AlbumGain, AlbumPeak;  // ReplayGain, e.g. "-6.50 dB", "0.988"
    std::string Cover;  // the front cover's bytes (JPEG, PNG, GIF or BMP); empty: none
    bool Id3v23 = false;  // MP3, WAV, AIFF: ID3v2.3 instead of TagLib's v2.4
    bool Id3v1 = false;   // MP3: an ID3v1 tag at the end as well
};

namespace audiofixtures_detail {

inline void Check(int err, const char* what) {
    if (err < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        throw std::runtime_error(std::string(what) + ": " + buf);
    }
}

struct TCodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TOutputFree {
    void operator()(AVFormatContext* f) const {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

struct TFormatPlan {
    const char* Encoder;
    const char* Muxer;
    int DefaultKbps;  // 0: lossless or PCM
};

inline TFormatPlan PlanOf(TFixtureFormat format, int bits) {
    switch (format) {
        case TFixtureFormat::Mp3Cbr:
        case TFixtureFormat::Mp3Vbr: return {"libmp3lame", "mp3", 128};
        case TFixtureFormat::AacLc: return {"aac", "ipod", 128};
        case TFixtureFormat::HeAac: return {"aac", "ipod", 64};
        case TFixtureFormat::Flac: return {"flac", "flac", 0};
        case TFixtureFormat::Opus: return {"libopus", "ogg", 96};
        case TFixtureFormat::Vorbis: return {"libvorbis", "ogg", 128};
        case TFixtureFormat::Alac: return {"alac", "ipod", 0};
        case TFixtureFormat::Wav: return {bits == 24 ? "pcm_s24le" : "pcm_s16le", "wav", 0};
        case TFixtureFormat::Aiff: return {bits == 24 ? "pcm_s24be" : "pcm_s16be", "aiff", 0};
        case TFixtureFormat::WavPack: return {"wavpack", "wv", 0};
    }
    throw std::runtime_error("unknown fixture format");
}

// The sample format to feed the encoder: 16-bit where it takes it (32-bit
// for 24-bit sources), else float.
inline AVSampleFormat PickSampleFormat(const AVCodec* codec, int bits) {
    const AVSampleFormat* fmts = codec->sample_fmts;
    if (fmts == nullptr) return AV_SAMPLE_FMT_S16;
    const AVSampleFormat wanted[] = {bits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16,
                                     bits == 24 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32,
                                     AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P,
                                     AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT};
    for (AVSampleFormat w : wanted)
        for (const AVSampleFormat* f = fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == w) return w;
    return fmts[0];
}

// Sine plus a little noise, the same for every run (a fixed generator).
class TTone {
public:
    TTone(double frequency, int sampleRate, double levelDb = 0)
        : Step(2 * M_PI * frequency / sampleRate), Scale(levelDb == 0 ? 1.0 : std::pow(10.0, levelDb / 20.0)) {}
    double Next(int channel) {
        Seed = Seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(Seed >> 8) / (1 << 24) - 0.5) * 0.05;
        return Scale * (0.5 * std::sin(Phase + channel * 0.3) + noise);
    }
    void Advance() { Phase += Step; }

private:
    double Step;
    double Scale;
    double Phase = 0;
    std::uint32_t Seed = 12345;
};

inline void FillFrame(AVFrame* frame, TTone& tone, int channels) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = tone.Next(c);
            const int plane = planar ? c : 0;
            const int at = planar ? i : i * channels + c;
            switch (fmt) {
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<std::int16_t*>(frame->data[plane])[at] = static_cast<std::int16_t>(v * 32767);
                    break;
                case AV_SAMPLE_FMT_S32:
                case AV_SAMPLE_FMT_S32P: {
                    // 24 significant bits, the low byte clear, as decoders deliver them.
                    reinterpret_cast<std::int32_t*>(frame->data[plane])[at] = static_cast<std::int32_t>(v * 8388607) * 256;
                    break;
                }
                case AV_SAMPLE_FMT_FLT:
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[plane])[at] = static_cast<float>(v); break;
                default: throw std::runtime_error("fixture: unexpected sample format");
            }
        }
        tone.Advance();
    }
}

// An AudioSpecificConfig that signals HE-AAC explicitly: SBR over an AAC-LC
// core at half the output rate.
inline std::vector<std::uint8_t> HeAacConfig(int coreRate, int channels) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    auto indexOf = [&](int rate) {
        for (int i = 0; i < 13; ++i)
            if (rates[i] == rate) return i;
        throw std::runtime_error("fixture: HE-AAC rate");
    };
    std::uint32_t bits = 0;
    int used = 0;
    auto put = [&](std::uint32_t value, int count) {
        bits = (bits << count) | value;
        used += count;
    };
    put(5, 5);                                         // object type: SBR
    put(static_cast<std::uint32_t>(indexOf(coreRate)), 4);
    put(static_cast<std::uint32_t>(channels), 4);
    put(static_cast<std::uint32_t>(indexOf(coreRate * 2)), 4);  // output rate
    put(2, 5);                                         // core: AAC-LC
    put(0, 3);                                         // GASpecificConfig: 1024 frames, no core coder, no extension
    bits <<= 32 - used;
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

inline TagLib::ByteVector Bytes(const std::string& s) {
    return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size()));
}

inline TagLib::PropertyMap TextProperties(const TFixtureTags& t) {
    TagLib::PropertyMap map;
    auto set = [&](const char* key, const std::string& value) {
        if (!value.empty()) map.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    };
    auto pair = [](int n, int total) {
        if (n == 0) return std::string();
        return total > 0 ? std::to_string(n) + "/" + std::to_string(total) : std::to_string(n);
    };
    set("TITLE", t.Title);
    set("ARTIST", t.Artist);
    set("ALBUM", t.Album);
    set("ALBUMARTIST", t.AlbumArtist);
    set("DATE", t.Date);
    set("GENRE", t.Genre);
    set("TRACKNUMBER", pair(t.Track, t.TrackTotal));
    set("DISCNUMBER", pair(t.Disc, t.DiscTotal));
    set("REPLAYGAIN_TRACK_GAIN", t.TrackGain);
    set("REPLAYGAIN_TRACK_PEAK", t.TrackPeak);
    set("REPLAYGAIN_ALBUM_GAIN", t.AlbumGain);
    set("REPLAYGAIN_ALBUM_PEAK", t.AlbumPeak);
    return map;
}

// The picture's type as a tagger writes it, from its first bytes.
inline const char* PictureMime(const std::string& picture) {
    if (picture.rfind("\x89PNG", 0) == 0) return "image/png";
    if (picture.rfind("GIF8", 0) == 0) return "image/gif";
    if (picture.rfind("BM", 0) == 0) return "image/bmp";
    return "image/jpeg";
}

inline void AddId3Cover(TagLib::ID3v2::Tag* tag, const std::string& jpeg) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(PictureMime(jpeg));
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(Bytes(jpeg));
    tag->addFrame(frame);
}

inline TagLib::FLAC::Picture* FlacPicture(const std::string& jpeg) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setMimeType(PictureMime(jpeg));
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setData(Bytes(jpeg));
    return picture;
}

}  // namespace audiofixtures_detail

// Encodes a tone of `spec` as `format` into `path` (created or replaced) and
// returns `path`. Opus is always 48 kHz. FFmpeg's own AAC encoder writes no
// SBR, so HeAac is an AAC-LC stream at half the rate whose header signals
// HE-AAC (SBR) at the full rate: what a probe reads is HE-AAC, and decoders
// play it as such.
inline std::string MakeAudio(const std::string& path, TFixtureFormat format, const TToneSpec& spec = {}) {
    using namespace audiofixtures_detail;
    av_log_set_level(AV_LOG_ERROR);  // the encoders' chatter is no test output
    const TFormatPlan plan = PlanOf(format, spec.Bits);
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.Encoder);
    if (codec == nullptr) throw std::runtime_error(std::string("fixture: no encoder ") + plan.Encoder);

    int rate = format == TFixtureFormat::Opus ? 48000 : spec.SampleRate;
    if (format == TFixtureFormat::HeAac) rate /= 2;  // the core's rate

    AVFormatContext* rawOut = nullptr;
    Check(avformat_alloc_output_context2(&rawOut, nullptr, plan.Muxer, path.c_str()), "fixture: muxer");
    std::unique_ptr<AVFormatContext, TOutputFree> out(rawOut);

    std::unique_ptr<AVCodecContext, TCodecCtxFree> enc(avcodec_alloc_context3(codec));
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, spec.Channels);
    enc->sample_fmt = PickSampleFormat(codec, spec.Bits);
    enc->time_base = AVRational{1, rate};
    if (spec.Bits == 24) enc->bits_per_raw_sample = 24;
    if (format == TFixtureFormat::Mp3Vbr) {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = spec.VbrQuality * FF_QP2LAMBDA;
    } else if (plan.DefaultKbps > 0) {
        enc->bit_rate = static_cast<std::int64_t>(spec.BitRateKbps > 0 ? spec.BitRateKbps : plan.DefaultKbps) * 1000;
    }
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(enc.get(), codec, nullptr), "fixture: open encoder");

    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (stream == nullptr) throw std::runtime_error("fixture: stream");
    Check(avcodec_parameters_from_context(stream->codecpar, enc.get()), "fixture: parameters");
    stream->time_base = enc->time_base;
    if (format == TFixtureFormat::HeAac) {
        const auto config = HeAacConfig(rate, spec.Channels);
        av_freep(&stream->codecpar->extradata);
        stream->codecpar->extradata =
            static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(stream->codecpar->extradata, config.data(), config.size());
        stream->codecpar->extradata_size = static_cast<int>(config.size());
        stream->codecpar->profile = FF_PROFILE_AAC_HE;
    }

    Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "fixture: create file");
    Check(avformat_write_header(out.get(), nullptr), "fixture: header");

    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    auto drain = [&]() {
        for (;;) {
            const int err = avcodec_receive_packet(enc.get(), packet.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            Check(err, "fixture: encode");
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            Check(av_interleaved_write_frame(out.get(), packet.get()), "fixture: write");
        }
    };

    const std::int64_t total = static_cast<std::int64_t>(spec.Seconds * rate);
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
    TTone tone(spec.Frequency, rate, spec.LevelDb);
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    for (std::int64_t done = 0; done < total;) {
        int n = static_cast<int>(std::min<std::int64_t>(frameSize, total - done));
        // Fixed-size encoders take a short frame only as the last one.
        if (n < frameSize && !(codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)))
            n = frameSize;
        av_frame_unref(frame.get());
        frame->nb_samples = n;
        frame->format = enc->sample_fmt;
        frame->sample_rate = rate;
        Check(av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "fixture: layout");
        Check(av_frame_get_buffer(frame.get(), 0), "fixture: frame");
        FillFrame(frame.get(), tone, spec.Channels);
        frame->pts = done;
        Check(avcodec_send_frame(enc.get(), frame.get()), "fixture: send");
        drain();
        done += n;
    }
    Check(avcodec_send_frame(enc.get(), nullptr), "fixture: flush");
    drain();
    Check(av_write_trailer(out.get()), "fixture: trailer");
    return path;
}

// A baseline JPEG of w × h pixels (a colour gradient), made with libavcodec.
inline std::string MakeCoverJpeg(int width, int height) {
    using namespace audiofixtures_detail;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) throw std::runtime_error("fixture: no JPEG encoder");
    std::unique_ptr<AVCodecContext, TCodecCtxFree> enc(avcodec_alloc_context3(codec));
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 25};
    Check(avcodec_open2(enc.get(), codec, nullptr), "fixture: open JPEG encoder");
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = enc->pix_fmt;
    Check(av_frame_get_buffer(frame.get(), 0), "fixture: picture");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>((x + y) & 0xff);
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(x * 4);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(y * 4);
        }
    frame->pts = 0;
    Check(avcodec_send_frame(enc.get(), frame.get()), "fixture: JPEG send");
    Check(avcodec_send_frame(enc.get(), nullptr), "fixture: JPEG flush");
    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    Check(avcodec_receive_packet(enc.get(), packet.get()), "fixture: JPEG encode");
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

// Writes `tags` (text with TagLib's property names, and the cover as the
// format keeps pictures) into a file MakeAudio made; the kind is taken from
// the file's extension.
inline void WriteTags(const std::string& path, const TFixtureTags& tags) {
    using namespace audiofixtures_detail;
    const TagLib::PropertyMap text = TextProperties(tags);
    const std::string ext = path.substr(path.find_last_of('.') + 1);
    const auto id3Version = tags.Id3v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    bool saved = false;
    if (ext == "mp3") {
        TagLib::MPEG::File f(path.c_str());
        f.ID3v2Tag(true)->setProperties(text);
        if (!tags.Cover.empty()) AddId3Cover(f.ID3v2Tag(), tags.Cover);
        saved = f.save(tags.Id3v1 ? TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2 : TagLib::MPEG::File::ID3v2,
                       TagLib::File::StripOthers, id3Version);
    } else if (ext == "m4a") {
        TagLib::MP4::File f(path.c_str());
        f.tag()->setProperties(text);
        // TagLib maps no ReplayGain names for MP4: iTunes' freeform atoms, as players write them.
        const std::pair<const char*, const std::string*> gains[] = {{"replaygain_track_gain", &tags.TrackGain},
                                                                    {"replaygain_track_peak", &tags.TrackPeak},
                                                                    {"replaygain_album_gain", &tags.AlbumGain},
                                                                    {"replaygain_album_peak", &tags.AlbumPeak}};
        for (const auto& [name, value] : gains)
            if (!value->empty())
                f.tag()->setItem(std::string("----:com.apple.iTunes:") + name,
                                 TagLib::StringList(TagLib::String(*value, TagLib::String::UTF8)));
        if (!tags.Cover.empty())
            f.tag()->setItem("covr", TagLib::MP4::CoverArtList().append(
                                         TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, Bytes(tags.Cover))));
        saved = f.save();
    } else if (ext == "flac") {
        TagLib::FLAC::File f(path.c_str());
        f.xiphComment(true)->setProperties(text);
        if (!tags.Cover.empty()) f.addPicture(FlacPicture(tags.Cover));
        saved = f.save();
    } else if (ext == "opus" || ext == "ogg") {
        std::unique_ptr<TagLib::Ogg::File> f;
        TagLib::Ogg::XiphComment* comment = nullptr;
        if (ext == "opus") {
            auto* opus = new TagLib::Ogg::Opus::File(path.c_str());
            comment = opus->tag();
            f.reset(opus);
        } else {
            auto* vorbis = new TagLib::Ogg::Vorbis::File(path.c_str());
            comment = vorbis->tag();
            f.reset(vorbis);
        }
        comment->setProperties(text);
        if (!tags.Cover.empty()) comment->addPicture(FlacPicture(tags.Cover));
        saved = f->save();
    } else if (ext == "wav") {
        TagLib::RIFF::WAV::File f(path.c_str());
        f.ID3v2Tag()->setProperties(text);
        if (!tags.Cover.empty()) AddId3Cover(f.ID3v2Tag(), tags.Cover);
        saved = f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, id3Version);
    } else if (ext == "aiff" || ext == "aif") {
        TagLib::RIFF::AIFF::File f(path.c_str());
        f.tag()->setProperties(text);
        if (!tags.Cover.empty()) AddId3Cover(f.tag(), tags.Cover);
        saved = f.save(id3Version);
    } else if (ext == "wv") {
        TagLib::WavPack::File f(path.c_str());
        f.APETag(true)->setProperties(text);
        if (!tags.Cover.empty()) {
            // APE keeps a picture as "name\0bytes" in a binary item.
            TagLib::ByteVector data("cover.jpg", 9);
            data.append('\0');
            data.append(Bytes(tags.Cover));
            TagLib::APE::Item item("Cover Art (Front)", data, true);
            f.APETag()->setItem("Cover Art (Front)", item);
        }
        saved = f.save();
    } else {
        throw std::runtime_error("fixture: no tag writer for " + path);
    }
    if (!saved) throw std::runtime_error("fixture: cannot save tags of " + path);
}

// A file that is not audio at all, under whatever name the test wants.
inline std::string MakeNotAudio(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "This is a shopping list, not a song.\nMilk\nBread\n";
    for (int i = 0; i < 200; ++i) out << "line " << i << '\n';
    if (!out) throw std::runtime_error("fixture: cannot write " + path);
    return path;
}

// The usual extension of a format, without the dot.
inline const char* ExtensionOf(TFixtureFormat format) {
    switch (format) {
        case TFixtureFormat::Mp3Cbr:
        case TFixtureFormat::Mp3Vbr: return "mp3";
        case TFixtureFormat::AacLc:
        case TFixtureFormat::HeAac:
        case TFixtureFormat::Alac: return "m4a";
        case TFixtureFormat::Flac: return "flac";
        case TFixtureFormat::Opus: return "opus";
        case TFixtureFormat::Vorbis: return "ogg";
        case TFixtureFormat::Wav: return "wav";
        case TFixtureFormat::Aiff: return "aiff";
        case TFixtureFormat::WavPack: return "wv";
    }
    return "";
}

// Short MP3s of one album ("Album" by "Band"), each named and numbered as
// given, in `folder`: a list whose album-track order is not its own.
inline void MakeAlbumTracks(const std::string& folder, const std::vector<std::pair<std::string, int>>& tracks) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, track] : tracks) {
        const std::string path = folder + "/" + name;
        MakeAudio(path, TFixtureFormat::Mp3Cbr, {.Seconds = 0.2});
        TFixtureTags tags;
        tags.Album = "Album";
        tags.Artist = "Band";
        tags.Track = track;
        WriteTags(path, tags);
    }
}

// A 440 Hz tone as 16-bit stereo PCM in a Matroska file (.mka), all of
// it one packet of `seconds`: what a demuxer hands the decoder in one go.
inline std::string MakeOnePacketPcm(const std::string& path, double seconds) {
    constexpr int kRate = 44100;
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str());
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = kRate;
    stream->codecpar->bits_per_coded_sample = 16;
    av_channel_layout_default(&stream->codecpar->ch_layout, 2);
    stream->time_base = {1, kRate};
    audiofixtures_detail::Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "fixture: open");
    audiofixtures_detail::Check(avformat_write_header(out, nullptr), "fixture: header");
    const int samples = static_cast<int>(seconds * kRate);
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, samples * 4);
    auto* pcm = reinterpret_cast<std::int16_t*>(packet->data);
    for (int i = 0; i < samples; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    packet->pts = packet->dts = 0;
    packet->duration = samples;
    packet->stream_index = stream->index;
    audiofixtures_detail::Check(av_write_frame(out, packet), "fixture: packet");
    av_packet_free(&packet);
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return path;
}


}  // namespace testsupport
