#include "core/audio/uProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/audio/uMpegAudio.h"
#include "core/audio/uProbeCache.h"
#include "core/audio/uAv.h"
#include "core/audio/uProfile.h"
#include "core/audio/uTags.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

// How much of a file the reading of a stream may take when the header did
// not tell enough: the first packets, not the whole file.
constexpr std::int64_t kProbeBytes = 256 * 1024;
// The start of an MP3's audio read for its header frame and first frames.
constexpr int kMp3StartBytes = 16 * 1024;

// Failures that say nothing of a file's content, only of reaching it now.
bool IsAccessError(int err) {
    for (const int e : {EACCES, EPERM, EIO, ENOENT, ENOTDIR, EISDIR, ENXIO, ENODEV, ETIMEDOUT, ESTALE, ENOMEM, EMFILE,
                        ENFILE, EAGAIN, EINTR})
        if (err == AVERROR(e)) return true;
    return false;
}

TAudioCodec CodecOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3: return TAudioCodec::Mp3;
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM: return TAudioCodec::Aac;
        case AV_CODEC_ID_FLAC: return TAudioCodec::Flac;
        case AV_CODEC_ID_OPUS: return TAudioCodec::Opus;
        case AV_CODEC_ID_VORBIS: return TAudioCodec::Vorbis;
        case AV_CODEC_ID_ALAC: return TAudioCodec::Alac;
        case AV_CODEC_ID_WAVPACK: return TAudioCodec::WavPack;
        case AV_CODEC_ID_APE: return TAudioCodec::Ape;
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_WMAVOICE: return TAudioCodec::Wma;
        default: break;
    }
    // The plain sample formats sit in one block of ids.
    if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return TAudioCodec::Pcm;
    return TAudioCodec::Other;
}

std::uint32_t Be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Reads `size` bytes at `offset` through the demuxer's own reader.
std::string ReadAt(AVIOContext* pb, std::int64_t offset, int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    if (avio_seek(pb, offset, SEEK_SET) < 0) return {};
    const int got = avio_read(pb, reinterpret_cast<unsigned char*>(bytes.data()), size);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// MP3: the header frame (Xing, Info, VBRI) and the frames after it tell the
// rate, the bitrate mode and the length without reading the stream.
bool ReadMp3(AVFormatContext* ctx, std::int64_t fileSize, TAudioInfo& info) {
    std::int64_t offset = 0;
    for (;;) {  // tags may stand one after the other
        const std::string head = ReadAt(ctx->pb, offset, 10);
        const std::int64_t tag = Id3v2TagSize(reinterpret_cast<const unsigned char*>(head.data()), head.size());
        if (tag == 0) break;
        offset += tag;
    }
    const std::string bytes = ReadAt(ctx->pb, offset, kMp3StartBytes);
    TMp3Start start;
    if (!ReadMp3Start(bytes, start)) return false;
    info.SampleRate = start.First.SampleRate;
    info.Channels = start.First.Channels;
    info.Vbr = start.Vbr || start.BitRatesDiffer;
    const int spf = start.First.SamplesPerFrame;
    if (start.Frames > 0) {
        std::int64_t samples = start.Frames * spf;
        std::int64_t added = 0;
        if (LameGap(std::string_view(bytes).substr(start.FrameOffset), added) && added < samples) samples -= added;
        info.Duration = static_cast<double>(samples) / info.SampleRate;
    }
    const std::int64_t audioBytes = start.Bytes > 0 ? start.Bytes : fileSize - offset - static_cast<std::int64_t>(start.FrameOffset);
    if (!info.Vbr) {
        info.BitRate = static_cast<std::int64_t>(start.First.BitRateKbps) * 1000;
        if (info.Duration <= 0 && info.BitRate > 0) info.Duration = static_cast<double>(audioBytes) * 8 / static_cast<double>(info.BitRate);
    } else if (info.Duration > 0) {
        info.BitRate = static_cast<std::int64_t>(static_cast<double>(audioBytes) * 8 / info.Duration);
    }
    return true;
}

// FLAC: its STREAMINFO block (the stream's extradata) holds rate, channels
// and the count of samples.
void ReadFlac(const AVCodecParameters* par, TAudioInfo& info) {
    if (par->extradata == nullptr || par->extradata_size < 18) return;
    const std::uint8_t* p = par->extradata + 10;
    info.SampleRate = static_cast<int>((p[0] << 12) | (p[1] << 4) | (p[2] >> 4));
    info.Channels = ((p[2] >> 1) & 7) + 1;
    const std::int64_t samples = (static_cast<std::int64_t>(p[3] & 0x0F) << 32) | Be32(p + 4);
    if (samples > 0 && info.SampleRate > 0) info.Duration = static_cast<double>(samples) / info.SampleRate;
}

const char* Meta(const AVDictionary* a, const AVDictionary* b, const char* key) {
    if (const AVDictionaryEntry* e = av_dict_get(a, key, nullptr, 0)) return e->value;
    if (const AVDictionaryEntry* e = av_dict_get(b, key, nullptr, 0)) return e->value;
    return nullptr;
}

std::string AlbumKeyOf(const AVDictionary* file, const AVDictionary* stream) {
    const char* album = Meta(file, stream, "album");
    if (album == nullptr || *album == '\0') return {};
    const char* by = nullptr;
    for (const char* key : {"album_artist", "albumartist", "album artist", "artist"})
        if (by = Meta(file, stream, key); by != nullptr && *by != '\0') break;
    return std::string(by != nullptr ? by : "") + '\n' + album;
}

// What the tags a conversion carries take as ID3v2.3 frames, rendered as
// TagLib renders them (its header and padding left out).
std::int32_t TagBytesOf(const AVDictionary* file, const AVDictionary* stream) {
    PrepareTagLib();
    TagLib::PropertyMap map;
    const auto take = [&](const char* property, std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (const char* v = Meta(file, stream, key); v != nullptr && *v != '\0') {
                map.replace(property, TagLib::StringList(TagLib::String(v, TagLib::String::UTF8)));
                return v;
            }
        return static_cast<const char*>(nullptr);
    };
    take("TITLE", {"title"});
    take("ARTIST", {"artist"});
    take("ALBUM", {"album"});
    take("ALBUMARTIST", {"album_artist", "albumartist", "album artist"});
    take("DATE", {"date", "year"});
    take("GENRE", {"genre"});
    const auto numbered = [&](const char* property, const char* key, std::initializer_list<const char*> totals) {
        const char* n = Meta(file, stream, key);
        if (n == nullptr || *n == '\0') return;
        std::string value = n;
        if (value.find('/') == std::string::npos)
            for (const char* t : totals)
                if (const char* total = Meta(file, stream, t); total != nullptr && *total != '\0') {
                    value += '/';
                    value += total;
                    break;
                }
        map.replace(property, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    };
    numbered("TRACKNUMBER", "track", {"tracktotal", "totaltracks"});
    numbered("DISCNUMBER", "disc", {"disctotal", "totaldiscs"});
    for (const char* gain : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                             "REPLAYGAIN_ALBUM_PEAK"})
        take(gain, {gain});
    if (map.isEmpty()) return 0;
    static const unsigned emptySize = TagLib::ID3v2::Tag().render(TagLib::ID3v2::v3).size();
    TagLib::ID3v2::Tag tag;
    tag.setProperties(map);
    const unsigned size = tag.render(TagLib::ID3v2::v3).size();
    return size > emptySize ? static_cast<std::int32_t>(size - emptySize) : 0;
}

// The front cover among the pictures a file holds (the first when none
// says it is the front), with its size.
void ReadCover(const AVFormatContext* ctx, TAudioInfo& info) {
    const int front = FrontCoverStream(*ctx);
    if (front < 0) return;
    const AVPacket& picture = ctx->streams[front]->attached_pic;
    info.HasCoverArt = true;
    info.CoverBytes = picture.size;
    ReadPictureSize(std::string_view(reinterpret_cast<const char*>(picture.data), static_cast<size_t>(picture.size)),
                    info.CoverWidth, info.CoverHeight);
}

bool ParametersKnown(const TAudioInfo& info) {
    return info.SampleRate > 0 && info.Channels > 0 && info.Duration > 0;
}

// Opens `path` for probing, or says in `info` why not; `lasting` false when
// the failure says nothing of the content.
av::TInput OpenToProbe(const std::string& path, TAudioInfo& info, bool& lasting) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        info.Error = av::ErrorText(AVERROR(ENOMEM));
        return nullptr;
    }
    raw->probesize = kProbeBytes;
    raw->max_analyze_duration = AV_TIME_BASE;
    if (const int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); err < 0) {
        // A demuxer that took the file for its own and then found nothing
        // it could read says "invalid argument", or "end of file" on a short
        // one: the file's content is at fault.
        info.Error = av::ErrorText(err == AVERROR(EINVAL) || err == AVERROR_EOF ? AVERROR_INVALIDDATA : err);
        lasting = !IsAccessError(err);
        return nullptr;  // the context is freed by the failed open
    }
    return av::TInput(raw);
}

const AVStream* FirstAudioStream(const AVFormatContext& ctx) {
    for (unsigned i = 0; i < ctx.nb_streams; ++i)
        if (ctx.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return ctx.streams[i];
    return nullptr;
}

// What the stream's header says: codec, rate, channels, bitrate, length.
void ReadStreamHeader(const AVStream& audio, TAudioInfo& info) {
    const AVCodecParameters* par = audio.codecpar;
    info.Codec = CodecOf(par->codec_id);
    info.CodecName = avcodec_get_name(par->codec_id);
    info.SampleRate = par->sample_rate;
    info.Channels = par->ch_layout.nb_channels;
    info.BitRate = par->bit_rate;
    if (audio.duration != AV_NOPTS_VALUE && audio.duration > 0)
        info.Duration = static_cast<double>(audio.duration) * av_q2d(audio.time_base);
}

// What each codec's own header tells beyond that, and whether it varies its rate.
void ReadCodecHeader(AVFormatContext* ctx, const AVCodecParameters* par, std::int64_t fileSize, TAudioInfo& info) {
    switch (info.Codec) {
        case TAudioCodec::Mp3:
            // Frames found late (junk after the tags) are left to the
            // stream reading below.
            ReadMp3(ctx, fileSize, info);
            break;
        case TAudioCodec::Flac: ReadFlac(par, info); break;
        case TAudioCodec::Aac:
            info.AacProfile = ctx->iformat->name == std::string_view(kMp4Container)
                                  ? AacProfileOf(par->extradata, par->extradata_size)
                                  : TAacProfile::None;
            break;
        default: break;
    }
    // Lossy codecs but MP3 and AAC vary their rate; the lossless ones all do.
    info.Vbr = info.Vbr || info.Codec == TAudioCodec::Opus || info.Codec == TAudioCodec::Vorbis ||
               info.Codec == TAudioCodec::Flac || info.Codec == TAudioCodec::Alac ||
               info.Codec == TAudioCodec::WavPack || info.Codec == TAudioCodec::Ape;
}

// Where the header told too little: the first packets read for what is
// missing. False when the rate or the channels are still not known.
bool ReadMissingParameters(AVFormatContext& ctx, const AVCodecParameters* par, TAudioInfo& info) {
    if (ParametersKnown(info)) return true;
    if (FindStreamInfo(ctx) >= 0) {
        if (info.SampleRate <= 0) info.SampleRate = par->sample_rate;
        if (info.Channels <= 0) info.Channels = par->ch_layout.nb_channels;
        if (info.Duration <= 0 && ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0)
            info.Duration = static_cast<double>(ctx.duration) / AV_TIME_BASE;
        if (info.BitRate <= 0) info.BitRate = par->bit_rate > 0 ? par->bit_rate : ctx.bit_rate;
    }
    return info.SampleRate > 0 && info.Channels > 0;
}

// An AAC stream outside MP4 says its profile only in its parameters.
void AacProfileFromParameters(const AVCodecParameters* par, TAudioInfo& info) {
    if (info.Codec != TAudioCodec::Aac || info.AacProfile != TAacProfile::None) return;
    if (par->profile == FF_PROFILE_AAC_LOW) info.AacProfile = TAacProfile::Lc;
    else if (par->profile == FF_PROFILE_AAC_HE) info.AacProfile = TAacProfile::He;
    else if (par->profile == FF_PROFILE_AAC_HE_V2) info.AacProfile = TAacProfile::HeV2;
}

}  // namespace

TAudioInfo ProbeFile(const std::string& path) {
    bool lasting = false;
    return ProbeFile(path, lasting);
}

TAudioInfo ProbeFile(const std::string& path, bool& lasting) {
    av::Quiet();
    TAudioInfo info;
    // Only a failure to open says nothing of the file's content (no right
    // to read it, a share gone): what the content says holds until it changes.
    lasting = true;
    const av::TInput ctx = OpenToProbe(path, info, lasting);
    if (!ctx) return info;
    info.Container = ctx->iformat->name;

    const AVStream* audio = FirstAudioStream(*ctx);
    if (audio == nullptr) {
        info.Error = txt::ProbeNoAudioStream;
        return info;
    }
    const AVCodecParameters* par = audio->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) {
        info.Error = txt::ProbeUnknownCodec;
        return info;
    }
    ReadStreamHeader(*audio, info);
    const std::int64_t fileSize = ctx->pb != nullptr ? avio_size(ctx->pb) : -1;
    ReadCodecHeader(ctx.get(), par, fileSize, info);
    if (!ReadMissingParameters(*ctx, par, info)) {
        info.Error = txt::ProbeNoParameters;
        return info;
    }
    AacProfileFromParameters(par, info);
    if (info.BitRate <= 0 && info.Duration > 0 && fileSize > 0)
        info.BitRate = static_cast<std::int64_t>(static_cast<double>(fileSize) * 8 / info.Duration);

    ReadCover(ctx.get(), info);
    info.TagBytes = TagBytesOf(ctx->metadata, audio->metadata);
    info.AlbumKey = AlbumKeyOf(ctx->metadata, audio->metadata);
    info.Readable = true;
    return info;
}

std::string FolderCoverPath(const std::string& songPath) {
    const std::string folder = platform::FolderPart(songPath);
    const std::string base = folder.empty() ? std::string() : platform::WithTrailingSeparator(folder);
    for (const std::string& name : CoverCandidates(songPath))
        if (platform::IsRegularFile(base + name)) return base + name;
    return {};
}

bool ReadCoverFile(const std::string& path, int& width, int& height, std::int64_t& bytes) {
    platform::TFd fd(platform::OpenForRead(path));
    if (fd.get() < 0) return false;
    platform::TFileStat st;
    if (platform::StatFd(fd.get(), st) != 0 || !st.Regular) return false;
    // The frame header stands after the JPEG's tables: its first 64 KiB hold it.
    std::string head(static_cast<size_t>(std::min<std::int64_t>(st.Size, 64 * 1024)), '\0');
    std::size_t got = 0;
    if (platform::ReadFull(fd.get(), head.data(), head.size(), got) != 0) return false;
    head.resize(got);
    if (!ReadPictureSize(head, width, height)) return false;
    bytes = st.Size;
    return true;
}

// --- TProber

TProber::TProber(std::vector<std::string> paths, TProbeCache* cache, int workers)
    : Paths(std::move(paths)),
      Cache(cache),
      Workers(workers > 0 ? workers : platform::ProcessorCount()),
      Infos(Paths.size()),
      States(new std::atomic<unsigned char>[Paths.size()]) {
    for (std::size_t i = 0; i < Paths.size(); ++i) States[i].store(kFree);
}

TProber::~TProber() {
    Stop();
    for (auto& t : Threads)
        if (t.joinable()) t.join();
}

void TProber::Start() {
    av::Quiet();
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(Workers), Paths.size());
    Running = static_cast<int>(count);
    for (std::size_t i = 0; i < count; ++i) Threads.emplace_back([this] { Work(); });
}

void TProber::Stop() {
    // No lock: a callback may call this. A waiter that misses this wake-up
    // is woken by the workers as they end.
    StopFlag = true;
    Changed.notify_all();
}

bool TProber::ShouldStop() {
    if (StopFlag) return true;
    if (StopFn) {
        bool stop;
        {
            std::lock_guard<std::mutex> guard(Lock);
            stop = StopFn();
        }
        if (stop) Stop();
        return stop;
    }
    return false;
}

void TProber::Work() {
    while (!ShouldStop()) {
        const std::size_t index = Next.fetch_add(1);
        if (index >= Paths.size()) break;
        unsigned char expected = kFree;
        if (!States[index].compare_exchange_strong(expected, kTaken)) continue;  // a waiter took it
        Resolve(index);
    }
    std::lock_guard<std::mutex> guard(Lock);
    --Running;
    Changed.notify_all();
}

void TProber::Resolve(std::size_t index) {
    const std::string& path = Paths[index];
    TAudioInfo info;
    TFileKey key;
    const int statError = ReadFileKey(path, key);
    if (statError != 0) {
        info.Error = std::strerror(statError);
    } else {
        bool lasting = true, changed = false;
        if (Cache == nullptr || !Cache->Find(key, info)) {
            info = ProbeFile(path, lasting);
            ++ProbedCount;
            changed = true;
        }
        if (Measure && info.Readable && !info.Loudness.Measured) {
            // Measured once: what a file with no figure got is kept with its probe.
            const TLoudnessResult measured = ::MeasureLoudness(path, [this] { return StopFlag.load(); });
            if (measured.Error.empty()) {
                info.Loudness = measured.Loudness;
                ++MeasuredCount;
                changed = true;
            }
        }
        if (Cache != nullptr && lasting && changed) Cache->Put(key, info);
    }
    Infos[index] = std::move(info);
    States[index].store(kKnown, std::memory_order_release);
    // Counted under the lock: progress comes in order, and Wait returns only
    // after the last file's callbacks.
    std::lock_guard<std::mutex> guard(Lock);
    const std::size_t done = ++DoneCount;
    if (ResultFn) ResultFn(index, Infos[index]);
    if (ProgressFn) ProgressFn(done, Paths.size());
    Changed.notify_all();
}

void TProber::Wait() {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return DoneCount.load() == Paths.size() || Running.load() == 0; });
}

bool TProber::WaitFor(std::size_t index) {
    unsigned char expected = kFree;
    if (!StopFlag && States[index].compare_exchange_strong(expected, kTaken)) Resolve(index);
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [&] {
        const unsigned char state = States[index].load(std::memory_order_acquire);
        return state == kKnown || (state == kFree && (StopFlag || Running.load() == 0));
    });
    return IsKnown(index);
}

std::vector<TAudioInfo> ProbeAll(const std::vector<std::string>& paths, TProbeCache* cache,
                                 const TProber::TProgressFn& progress, const TProber::TStopFn& stop) {
    TProber prober(paths, cache);
    if (progress) prober.OnProgress(progress);
    if (stop) prober.StopWhen(stop);
    prober.Start();
    prober.Wait();
    std::vector<TAudioInfo> infos(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (prober.IsKnown(i)) infos[i] = prober.Info(i);
    return infos;
}
