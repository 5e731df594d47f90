#pragma once
// What every user of FFmpeg's libraries here needs: owners that free what
// the libraries make, the text of an error, and the libraries kept quiet
// (a library's own messages would land in the middle of the log).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace av {

struct InputFree {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct SwrFree {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using TInput = std::unique_ptr<AVFormatContext, InputFree>;
using TCodec = std::unique_ptr<AVCodecContext, CodecFree>;
using TSwr = std::unique_ptr<SwrContext, SwrFree>;
using TFrame = std::unique_ptr<AVFrame, FrameFree>;
using TPacket = std::unique_ptr<AVPacket, PacketFree>;

// av_strerror's text of a libav error code.
std::string ErrorText(int err);
// Sets the libraries' own logging to nothing, once per process.
void Quiet();

}  // namespace av
