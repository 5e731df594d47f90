/*
 * Feeds libavformat from an open descriptor and gathers the tags it finds. ReadRawTags wraps a
 * TFdReader in an AVIOContext, which the demuxer drives through ReadPacket and SeekTo; both share
 * Pos, so a seek only changes where the next read begins. RawTagsOf then merges the format's tags
 * with those of one stream, format values first under a shared key.
 */
#include "core/audio/uAvIo.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstdio>

#include "core/platform/FileSystem.h"
#include "core/platform/Text.h"

namespace {

int ReadPacket(void* opaque, std::uint8_t* data, int size) {
    auto* r = static_cast<TFdReader*>(opaque);
    if (r->Stop != nullptr && *r->Stop && (*r->Stop)()) return AVERROR_EXIT;
    const std::int64_t n = platform::ReadAt(r->Fd, reinterpret_cast<char*>(data), static_cast<std::size_t>(size), r->Pos);
    if (n < 0) return AVERROR(static_cast<int>(-n));
    if (n == 0) return AVERROR_EOF;
    r->Pos += n;
    return static_cast<int>(n);
}

std::int64_t SeekTo(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<TFdReader*>(opaque);
    std::int64_t to = 0;
    // AVSEEK_FORCE is a flag added to whence, so it is masked off; AVSEEK_SIZE asks for the length
    // and leaves Pos alone.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return r->Size;
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = r->Pos + offset; break;
        // With Size 1000, an offset of -128 lands on 872.
        case SEEK_END: to = r->Size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    r->Pos = to;
    return to;
}

void AddAll(TRawTags& raw, const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one back
    // moves on to the next.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        if (e->value != nullptr && e->value[0] != '\0')
            raw[platform::AsciiLower(e->key)].push_back(e->value);
}

}  // namespace

void TAvIoFree::operator()(AVIOContext* p) const {
    // Freed through the context because libavformat may have replaced the buffer first allocated,
    // and avio_context_free does not release it.
    av_freep(&p->buffer);
    avio_context_free(&p);
}

TAvIoPtr NewFdReadIo(TFdReader& reader) {
    platform::TFileStat st;
    if (platform::StatFd(reader.Fd, st) == 0) reader.Size = st.Size;
    constexpr int kBuffer = 64 << 10;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (buffer == nullptr) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &reader, ReadPacket, nullptr, SeekTo);
    // Until a context exists, nothing else owns the buffer.
    if (io == nullptr) av_free(buffer);
    return TAvIoPtr(io);
}

TRawTags RawTagsOf(const AVFormatContext& format, int streamIndex) {
    TRawTags raw;
    AddAll(raw, format.metadata);
    // Ogg keeps its comments with the stream.
    if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < format.nb_streams)
        AddAll(raw, format.streams[streamIndex]->metadata);
    return raw;
}

TRawTags ReadRawTags(int fd, const std::string& name) {
    TFdReader reader{fd, 0, 0, nullptr};
    TAvIoPtr io = NewFdReadIo(reader);
    AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
    if (format == nullptr) return {};
    format->pb = io.get();
    // Keeps avformat_close_input from closing pb, which io owns and frees after the format is
    // gone.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, name.c_str(), nullptr, nullptr) < 0) return {};  // freed on failure
    int stream = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = static_cast<int>(i);
            break;
        }
    TRawTags raw = RawTagsOf(*format, stream);
    avformat_close_input(&format);
    return raw;
}
