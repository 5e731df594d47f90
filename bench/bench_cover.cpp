// What fitting one cover to the car's 300 px costs in memory and time, for
// pictures at the pixel limit and above it, beside its peer in the same run:
// decoding the same picture whole, as a decoder without our row-at-a-time
// scaler does. Each figure is the peak resident size of a child process that
// does only that one thing, less that of a child that does nothing.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "JpegSupport.h"
#include "core/audio/uCoverArt.h"

namespace {

// A PNG of a soft gradient, made with libavcodec.
std::string MakePng(int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = {1, 25};
    enc->compression_level = 1;
    std::string out;
    if (avcodec_open2(enc, codec, nullptr) >= 0) {
        AVFrame* frame = av_frame_alloc();
        frame->width = width;
        frame->height = height;
        frame->format = enc->pix_fmt;
        av_frame_get_buffer(frame, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 3;
                p[0] = static_cast<std::uint8_t>(x * 255 / width);
                p[1] = static_cast<std::uint8_t>(y * 255 / height);
                p[2] = 90;
            }
        AVPacket* packet = av_packet_alloc();
        if (avcodec_send_frame(enc, frame) >= 0 && avcodec_receive_packet(enc, packet) >= 0)
            out.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&enc);
    return out;
}

struct TFigure {
    double PeakMb = 0;
    double Ms = 0;
};

// Runs `what` in a child; its peak resident size and time.
TFigure InChild(const std::function<void()>& what) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        what();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, ms};
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_QUIET);
    const unsigned char colour[3] = {200, 30, 90};
    const int side = 4896;  // 23.97 million pixels: just within the limit
    std::printf("making pictures of %d x %d...\n", side, side);
    const std::string png = MakePng(side, side);
    const std::string baseline = testsupport::MakeJpeg(side, side, false, false, colour);
    const std::string progressive = testsupport::MakeJpeg(side, side, true, false, colour);
    std::string huge = MakePng(64, 64);
    for (int i = 0; i < 2; ++i) {  // the header says 16000 x 16000
        huge[static_cast<std::size_t>(16 + 4 * i)] = 0;
        huge[static_cast<std::size_t>(17 + 4 * i)] = 0;
        huge[static_cast<std::size_t>(18 + 4 * i)] = 0x3E;
        huge[static_cast<std::size_t>(19 + 4 * i)] = static_cast<char>(0x80);
    }
    const TFigure idle = InChild([] {});
    std::printf("idle child: %.0f MB\n", idle.PeakMb);
    const struct {
        const char* Name;
        const std::string& Bytes;
    } cases[] = {{"PNG", png}, {"baseline JPEG", baseline}, {"progressive JPEG", progressive}};
    for (const auto& c : cases) {
        const TFigure fit = InChild([&] {
            if (FitCover(c.Bytes, 300).Jpeg.empty()) std::printf("  (no cover)\n");
        });
        const TFigure whole = InChild([&] {
            if (DecodeImage(c.Bytes).Empty()) std::printf("  (not decoded)\n");
        });
        std::printf(
            "%-17s %6.1f MB file: fitted %6.1f MB in %5.0f ms; decoded whole %6.1f MB in %5.0f ms; ratio %.1fx\n",
            c.Name, static_cast<double>(c.Bytes.size()) / 1e6, fit.PeakMb - idle.PeakMb, fit.Ms,
            whole.PeakMb - idle.PeakMb, whole.Ms,
            (whole.PeakMb - idle.PeakMb) / std::max(1.0, fit.PeakMb - idle.PeakMb));
    }
    std::string why;
    const TFigure refused = InChild([&] { why = FitCover(huge, 300).Why; });
    std::printf("PNG declaring 16000 x 16000 (%zu bytes): %.1f MB in %.1f ms, refused\n", huge.size(),
                refused.PeakMb - idle.PeakMb, refused.Ms);
    return 0;
}
